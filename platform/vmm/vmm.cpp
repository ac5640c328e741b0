// The simulated virtual machine manager (vmm.h): device table, init
// rounds, VMs and their memory, System_Control, the entry query and calls
// through entries, port traps, interrupt chains over the scripted BIOS,
// nested execution, events, and the machine's log.
#include "platform/vmm/vmm.h"

#include <algorithm>
#include <cstdio>

namespace plat::vmm {

namespace {

// `digits` is a minimum width and not a limit: a value that needs more is printed in full, so
// 12345h with four digits stays "12345". A 32-bit value needs at most eight digits, which the
// buffer holds with room to spare.
std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Built after the control procedure has returned, so it shows the registers as the device left
// them, the message number included.
std::string control_line(const std::string& device, const Control_Regs& regs) {
  return "control " + device + " " + control_message_name(regs.EAX) + " EBX=" + hex(regs.EBX, 8) +
         " EDX=" + hex(regs.EDX, 8) + " ESI=" + hex(regs.ESI, 8) + " EDI=" + hex(regs.EDI, 8) +
         (regs.carry ? ": carry set" : ": carry clear");
}

// EBP is not part of the line, so a hook that changes nothing else leaves no trace of it in the
// log.
std::string regs_line(const Client_Reg_Struc& r) {
  return "EAX=" + hex(r.Client_EAX, 8) + " EBX=" + hex(r.Client_EBX, 8) + " ECX=" + hex(r.Client_ECX, 8) +
         " EDX=" + hex(r.Client_EDX, 8) + " ESI=" + hex(r.Client_ESI, 8) + " EDI=" + hex(r.Client_EDI, 8) +
         " ES=" + hex(r.Client_ES, 4) + " CF=" + (r.carry() ? "1" : "0");
}

constexpr uint8_t Int_Multiplex = 0x2F;
constexpr uint16_t Get_Device_Entry_Point = 0x1684;

constexpr uint32_t First_Megabyte = 0x100000;
constexpr uint32_t VM_Linear_Base = 0x40000000;
constexpr uint32_t Physical_Linear_Base = 0xC0000000;
// Each VM takes one megabyte of linear space at 40000000h plus its handle times 100000h. The last
// handle, 3FFh, starts at 7FF00000h and ends at 80000000h, well below the window for physical
// memory.
constexpr VM_Handle Last_VM_Handle = 0x3FF;
// The temporary V86 data area of nested executions: 4 KB at 8000:0000 of
// the system VM.
constexpr uint16_t Temp_Area_Segment = 0x8000;
constexpr uint32_t Temp_Area_Bytes = 0x1000;
// The BIOS data area's fields that the machine sets up in every VM.
constexpr uint32_t Bda_Kbd_Head = 0x41A;
constexpr uint32_t Bda_Kbd_Tail = 0x41C;
constexpr uint32_t Bda_Kbd_Start = 0x480;
constexpr uint32_t Bda_Kbd_End = 0x482;
// Offsets of the keyboard ring. Head and tail both start at the first one, which makes the ring
// empty.
constexpr uint16_t Kbd_Ring_First = 0x1E;
constexpr uint16_t Kbd_Ring_End = 0x3E;

// Interrupts and functions the scripted BIOS answers.
constexpr uint8_t Int_Video = 0x10;
constexpr uint8_t Int_System = 0x15;
constexpr uint8_t Get_Ebda = 0xC1;
constexpr uint16_t Vesa_Controller_Info = 0x4F00;
constexpr uint8_t Get_Video_Buffer = 0xFE;
constexpr size_t Vesa_Info_Max = 512;

uint8_t ah_of(const Client_Reg_Struc& r) { return static_cast<uint8_t>(r.Client_EAX >> 8); }
uint16_t ax_of(const Client_Reg_Struc& r) { return static_cast<uint16_t>(r.Client_EAX); }
// Replaces the low half and keeps the upper half of EAX, as a 16-bit register write does.
void set_ax(Client_Reg_Struc& r, uint16_t ax) { r.Client_EAX = (r.Client_EAX & 0xFFFF0000u) | ax; }

// "out 3550h 00009000h (dword)" for the log.
std::string io_text(uint16_t port, uint32_t io_type, uint32_t data) {
  const bool out = (io_type & Output) != 0;
  const int digits = (io_type & Dword_IO) != 0 ? 8 : (io_type & Word_IO) != 0 ? 4 : 2;
  // Cuts the logged value to the access width, so stray upper bits of `data` do not show:
  // 12345678h as a word is logged as 5678h.
  const uint32_t mask = digits == 8 ? 0xFFFFFFFFu : digits == 4 ? 0xFFFFu : 0xFFu;
  std::string text = std::string(out ? "out " : "in ") + hex(port, 4) + "h";
  if (out) text += " " + hex(data & mask, digits) + "h";
  if ((io_type & String_IO) != 0) return text + " (string)";
  if (digits == 8) return text + " (dword)";
  if (digits == 4) return text + " (word)";
  // A byte output carries no width note, because its two digits already show it; an input has no
  // value to show, so it says so.
  return out ? text : text + " (byte)";
}

std::string service_text(Service service, uint32_t which) {
  return service == Service::Install_IO_Handler ? "Install_IO_Handler " + hex(which, 4) + "h"
                                                : "Hook_V86_Int_Chain " + hex(which, 2) + "h";
}

}  // namespace

// An unknown message is given by number, so the log stays readable for messages that have no name
// here.
std::string control_message_name(uint32_t message) {
  switch (message) {
    case Sys_Critical_Init: return "Sys_Critical_Init";
    case Device_Init: return "Device_Init";
    case Init_Complete: return "Init_Complete";
    case Sys_Critical_Exit: return "Sys_Critical_Exit";
    case Create_VM: return "Create_VM";
    case VM_Not_Executeable: return "VM_Not_Executeable";
    case Set_Device_Focus: return "Set_Device_Focus";
    case Reboot_Processor: return "Reboot_Processor";
    case Device_Reboot_Notify: return "Device_Reboot_Notify";
    case Crit_Reboot_Notify: return "Crit_Reboot_Notify";
    default: return "message " + hex(message, 2) + "h";
  }
}

std::string ddb_name(const VxD_Desc_Block& ddb) {
  std::string name(ddb.DDB_Name, sizeof ddb.DDB_Name);
  // The explicit length 2 makes the zero byte part of the set; as a plain C string the set would
  // end after the space. A name that is all padding becomes empty.
  const auto end = name.find_last_not_of(" \0", std::string::npos, 2);
  name.resize(end == std::string::npos ? 0 : end + 1);
  return name;
}

// Entry 0 of the procedure table is a placeholder, so that index 0 can mean "no procedure" in a
// device block and in an entry address.
Machine::Machine() : low_memory_(First_Megabyte, 0) { procs_.emplace_back(); }

void Machine::note(std::string line) { log_.push_back(std::move(line)); }

// Returns the index that stands for the procedure from now on. Entries are not removed, even when
// their device is, so an index keeps its meaning for the life of the machine.
uint32_t Machine::add_procedure(Procedure proc) {
  if (proc.control == nullptr && proc.api == nullptr) return 0;
  procs_.push_back(proc);
  return static_cast<uint32_t>(procs_.size() - 1);
}

// Takes a device while the machine is still being built. The block kept here differs from the one
// passed in: its three procedure fields hold indices into procs_, and an API that the device does
// not have becomes 0.
bool Machine::add_device(const Device_Module& module) {
  const std::string name = ddb_name(module.ddb);
  if (state_ != State::built) {
    note("add " + name + ": refused, the machine has booted");
    return false;
  }
  // The device id must be unique, because find_device and with it the entry query return the first
  // match.
  if (module.control == nullptr || find_device(module.ddb.DDB_Req_Device_Number) != nullptr) {
    note("add " + name + ": refused, " +
         (module.control == nullptr ? std::string("no control procedure") : "device id already present"));
    return false;
  }
  Device device{module.ddb, name};
  device.ddb.DDB_Control_Proc = add_procedure({module.control, nullptr});
  device.ddb.DDB_V86_API_Proc = add_procedure({nullptr, module.v86_api});
  device.ddb.DDB_PM_API_Proc = add_procedure({nullptr, module.pm_api});
  note("add " + name + " id " + hex(device.ddb.DDB_Req_Device_Number, 4) + "h init order " +
       hex(device.ddb.DDB_Init_Order, 8) + "h" +
       (module.description != nullptr ? " \"" + std::string(module.description) + "\"" : std::string()));
  devices_.push_back(device);
  return true;
}

// The gate for everything that describes the hardware. At boot the low memory moves into the
// system VM, so a later description would not reach it.
bool Machine::setup_allowed(std::string_view what) {
  if (state_ == State::built) return true;
  note(std::string(what) + ": refused, the machine has booted");
  return false;
}

bool Machine::set_ebda(uint16_t segment) {
  if (!setup_allowed("EBDA")) return false;
  ebda_ = segment;
  note("BIOS: EBDA at " + hex(segment, 4) + ":0000");
  return true;
}

// Writes the adapter's description where a device looks for it: the EBDA holds at B4h the distance
// to the block in paragraphs, and the block holds a header and one 50h-byte entry per port. With
// the EBDA at 9FC0h and a distance of 10h the block is at 9FD00h.
bool Machine::install_scsi_adapter(const Scsi_Adapter& adapter) {
  if (!setup_allowed("SCSI adapter")) return false;
  const uint32_t ebda = uint32_t{adapter.ebda_segment} * 16;
  const uint64_t block = ebda + uint64_t{adapter.block_paragraphs} * 16;
  const uint64_t block_end = block + 0x16 + adapter.port_bytes.size() * 0x50;
  // Everything is checked before the first write, so a refusal leaves the memory as it was. The
  // count must fit the single byte at offset 4 of the block, hence the limit of FFh.
  if (ebda + 0xB8 > First_Megabyte || block_end > First_Megabyte || adapter.port_bytes.size() > 0xFF) {
    note("SCSI adapter: refused, its block does not fit the first megabyte");
    return false;
  }
  const std::span<uint8_t> low(low_memory_);
  store32(low, ebda + 0xB4, adapter.block_paragraphs);
  store16(low, block + 2, adapter.signature);
  low[block + 4] = static_cast<uint8_t>(adapter.port_bytes.size());
  low[block + 6] = adapter.info_6;
  low[block + 7] = adapter.info_7;
  for (size_t k = 0; k < adapter.port_bytes.size(); ++k) {
    low[block + 0x16 + k * 0x50 + 5] = adapter.port_bytes[k];
    // The port is remembered as well as described, since drive_hardware recognises the command
    // registers by this list.
    adapter_ports_.push_back(static_cast<uint16_t>(Scsi_Port_Base + adapter.port_bytes[k]));
  }
  note("SCSI adapter: block at " + hex(static_cast<uint32_t>(block), 5) + "h, signature " +
       hex(adapter.signature, 4) + "h, entry count " + std::to_string(adapter.port_bytes.size()));
  return set_ebda(adapter.ebda_segment);
}

bool Machine::set_vesa_info(std::span<const uint8_t> info) {
  if (!setup_allowed("VESA information")) return false;
  // Longer information is cut to 512 bytes without a report; a shorter one is kept at its own
  // length, and the BIOS later copies just that much.
  vesa_.assign(info.begin(), info.begin() + static_cast<long>(std::min(info.size(), Vesa_Info_Max)));
  return true;
}

bool Machine::set_video_buffer(uint16_t segment, uint16_t offset) {
  if (!setup_allowed("video buffer")) return false;
  video_buffer_ = {segment, offset};
  return true;
}

bool Machine::add_physical_memory(uint32_t physical, uint32_t n_bytes) {
  // Computed in 64 bits, so a range near the top of the address space cannot wrap round to a small
  // end.
  const uint64_t end = uint64_t{physical} + n_bytes;
  // Two ranges overlap when each starts before the other ends. With 200000h to 201000h held, a
  // range from 200800h is refused, while one from 201000h would be accepted.
  const bool overlaps = std::any_of(high_memory_.begin(), high_memory_.end(), [&](const Memory_Range& r) {
    return physical < r.physical + r.bytes.size() && r.physical < end;
  });
  // The first megabyte belongs to the system VM, so extra memory has to start above it.
  if (physical < First_Megabyte || n_bytes == 0 || end > Physical_Linear_Base || overlaps) {
    note("physical memory " + hex(physical, 8) + "h: refused");
    return false;
  }
  high_memory_.push_back({physical, std::vector<uint8_t>(n_bytes, 0)});
  note("physical memory " + hex(physical, 8) + "h, " + hex(n_bytes, 8) + "h bytes");
  return true;
}

// Arranges for one service call, named by its port or interrupt number, to fail. The entry stays,
// so repeated tries fail as well.
void Machine::fail_service(Service service, uint32_t which) { failing_.insert({service, which}); }

// True when the service must not go on. A machine that is not running refuses silently; an
// arranged failure is logged.
bool Machine::refused(Service service, uint32_t which) {
  if (!running() || failing_.count({service, which}) == 0) return !running();
  note(service_text(service, which) + ": failed");
  return true;
}

bool Machine::send_to(Device& device, Control_Regs& regs) {
  // Cleared before the call, so a procedure that does not touch carry counts as having accepted.
  regs.carry = false;
  procs_[device.ddb.DDB_Control_Proc].control(*this, regs);
  // Logged after the procedure returns, so lines that the procedure causes itself come before its
  // own control line.
  note(control_line(device.name, regs));
  return regs.carry;
}

// Gives one init message to the devices in order. Carry removes the device, and it gets no later
// message; the iterator moves on by itself except after an erase, which already yields the next
// device. A stopped machine ends the round early.
void Machine::init_round(uint32_t message) {
  for (auto it = devices_.begin(); it != devices_.end() && running();) {
    Control_Regs regs{message, sys_vm_, 0, 0, 0, false};
    if (send_to(*it, regs)) {
      note(it->name + " failed " + control_message_name(message) + ": not loaded");
      it = devices_.erase(it);
    } else {
      ++it;
    }
  }
}

// Takes over the memory passed in and writes just the keyboard fields, so what was already placed
// in the system VM's first megabyte survives.
std::unique_ptr<Machine::Vm> Machine::make_vm(VM_Handle handle, Exec_Mode mode, std::vector<uint8_t> memory) {
  auto vm = std::make_unique<Vm>(Vm{handle, mode, {}, std::move(memory)});
  const std::span<uint8_t> m(vm->memory);
  store16(m, Bda_Kbd_Head, Kbd_Ring_First);
  store16(m, Bda_Kbd_Tail, Kbd_Ring_First);
  store16(m, Bda_Kbd_Start, Kbd_Ring_First);
  store16(m, Bda_Kbd_End, Kbd_Ring_End);
  return vm;
}

// Works once, from the built state. The state changes before the init rounds because
// System_Control and the other services do nothing while the machine is not running. The result is
// true even if a device stops the machine during init.
bool Machine::boot() {
  if (state_ != State::built) return false;
  // stable: devices of one init order keep the order they were added in.
  std::stable_sort(devices_.begin(), devices_.end(), [](const Device& a, const Device& b) {
    return a.ddb.DDB_Init_Order < b.ddb.DDB_Init_Order;
  });
  state_ = State::running;
  // Handles count upwards and are not reused, so an old handle of a closed VM cannot come to mean
  // a new one.
  sys_vm_ = next_vm_++;
  focus_vm_ = sys_vm_;
  // The system VM's first megabyte is the one the hardware was described in.
  vms_.push_back(make_vm(sys_vm_, Exec_Mode::pm, std::move(low_memory_)));
  note("boot: system VM " + hex(sys_vm_, 8));
  // Each message goes to all remaining devices before the next one starts, so Device_Init finds
  // the critical init of the others done.
  for (uint32_t message : {Sys_Critical_Init, Device_Init, Init_Complete}) init_round(message);
  return true;
}

void Machine::shutdown() {
  if (!running()) return;
  // A device that sets carry ends this broadcast early but does not prevent the shutdown.
  System_Control(Sys_Critical_Exit, sys_vm_, 0, 0, 0);
  // A device may have halted or reset the machine in the meantime; that state is kept and not
  // overwritten with off.
  if (!running()) return;
  state_ = State::off;
  note("shutdown: the machine has stopped");
}

// Gives copies in the devices' present order, which after boot is init order without those that
// failed. The procedure fields hold table indices, with 0 for none.
std::vector<VxD_Desc_Block> Machine::devices() const {
  std::vector<VxD_Desc_Block> blocks;
  for (const Device& device : devices_) blocks.push_back(device.ddb);
  return blocks;
}

const Machine::Device* Machine::find_device(uint16_t device_id) const {
  for (const Device& device : devices_)
    if (device.ddb.DDB_Req_Device_Number == device_id) return &device;
  return nullptr;
}

// Shares the search of the const version; the cast is sound because this object is not const here.
Machine::Vm* Machine::find_vm(VM_Handle vm) {
  return const_cast<Vm*>(static_cast<const Machine*>(this)->find_vm(vm));
}

const Machine::Vm* Machine::find_vm(VM_Handle vm) const {
  for (const auto& each : vms_)
    if (each->handle == vm) return each.get();
  return nullptr;
}

bool Machine::vm_exists(VM_Handle vm) const { return find_vm(vm) != nullptr; }

std::vector<VM_Handle> Machine::vms() const {
  std::vector<VM_Handle> handles;
  for (const auto& each : vms_) handles.push_back(each->handle);
  return handles;
}

// The pointer leads into the VM and is good until that VM is closed. An unknown handle gives null.
Client_Reg_Struc* Machine::client_regs(VM_Handle vm) {
  Vm* found = find_vm(vm);
  return found != nullptr ? &found->regs : nullptr;
}

bool Machine::set_exec_mode(VM_Handle vm, Exec_Mode mode) {
  Vm* found = find_vm(vm);
  if (found == nullptr) return false;
  found->mode = mode;
  return true;
}

// An unknown handle gives an empty span, which callers use as their test for a missing VM.
std::span<uint8_t> Machine::vm_memory(VM_Handle vm) {
  Vm* found = find_vm(vm);
  return found != nullptr ? std::span<uint8_t>(found->memory) : std::span<uint8_t>();
}

VM_Handle Machine::create_vm() {
  if (!running()) return 0;
  if (next_vm_ > Last_VM_Handle) {
    note("create VM: refused, no linear space left");
    return 0;
  }
  // The handle is spent even if a device refuses the VM, so the next attempt gets a new number.
  const VM_Handle vm = next_vm_++;
  note("create VM " + hex(vm, 8));
  // The devices are asked before the VM is in vms_, so during Create_VM the handle is not yet
  // found by find_vm, and an event queued for it is refused.
  if (System_Control(Create_VM, vm, 0, 0, 0)) {
    // Goes to all devices from the first one, so those that had accepted the VM learn that it will
    // not exist. A true result can also mean that the machine stopped, and then nobody is told.
    if (running()) System_Control(VM_Not_Executeable, vm, VNE_CreateFail, 0, 0);
    note("create VM " + hex(vm, 8) + ": refused");
    return 0;
  }
  if (!running()) return 0;
  // Opened before the VM is added, so events that devices queued during Create_VM run after the VM
  // is in place.
  const Client_Step step(*this);
  vms_.push_back(make_vm(vm, Exec_Mode::v86, std::vector<uint8_t>(First_Megabyte, 0)));
  return vm;
}

// Tells the devices while the VM still exists, so they can reach its registers and memory a last
// time, and removes it afterwards. Carry from a device ends the message early but does not keep
// the VM.
bool Machine::close_vm(VM_Handle vm) {
  if (!running() || vm == sys_vm_ || find_vm(vm) == nullptr) {
    note("close VM " + hex(vm, 8) + ": refused");
    return false;
  }
  // Holds events back until the VM is gone; those meant for it are then dropped by run_events.
  const Client_Step step(*this);
  note("close VM " + hex(vm, 8));
  System_Control(VM_Not_Executeable, vm, VNE_Closed, 0, 0);
  std::erase_if(vms_, [vm](const auto& each) { return each->handle == vm; });
  if (focus_vm_ == vm) focus_vm_ = sys_vm_;
  return true;
}

bool Machine::Close_VM(VM_Handle vm, uint32_t flags, uint32_t timeout_ms) {
  if (!running()) return false;
  note("Close_VM " + hex(vm, 8) + " flags " + hex(flags, 8) + " time-out " + std::to_string(timeout_ms) + " ms");
  return close_vm(vm);
}

bool Machine::set_focus(VM_Handle vm, uint16_t device_id) {
  if (!running() || find_vm(vm) == nullptr) return false;
  const Client_Step step(*this);
  // Moved before the devices are told, so a device that asks for the focus during the message sees
  // the new one. It stays moved even if a device refuses and the result is false.
  if (device_id == 0) focus_vm_ = vm;
  return !System_Control(Set_Device_Focus, vm, device_id, 0, 0);
}

// Sends a message to the devices in order and returns true as soon as one sets carry or the
// machine stops. Each device gets fresh registers, so changes made by one do not reach the next.
bool Machine::System_Control(uint32_t message, VM_Handle vm, uint32_t edx, uint32_t esi, uint32_t edi) {
  if (!running()) return true;
  for (Device& device : devices_) {
    Control_Regs regs{message, vm, edx, esi, edi, false};
    if (send_to(device, regs)) return true;
    if (!running()) return true;
  }
  // The reset happens after every device has had the message, so a device that sets carry prevents
  // it.
  if (message == Reboot_Processor) {
    state_ = State::reset;
    note("reset: the processor is reset, the machine has stopped");
  }
  return false;
}

void Machine::Out_Debug_String(std::string_view text) {
  if (running()) note("debug: " + std::string(text));
}

bool Machine::Test_Debug_Installed() {
  if (running()) note("Test_Debug_Installed: no debugger");
  return false;
}

// Halts the machine but returns to its caller like any function. What the device does afterwards
// has little effect, because the services check running() first.
void Machine::Fatal_Error_Handler(std::string_view text, uint32_t flags) {
  if (!running()) return;
  note("fatal error (flags " + hex(flags, 8) + "): " + std::string(text));
  state_ = State::halted;
  note("halt: the machine has stopped");
}

// Memory.

uint32_t Machine::vm_linear_base(VM_Handle vm) const {
  // VM 2 is at 40200000h. Zero means that there is no such VM and is below the start of VM space,
  // so linear_bytes finds nothing there.
  return vm_exists(vm) ? VM_Linear_Base + vm * First_Megabyte : 0;
}

// Finds a range that lies wholly in one place, either the first megabyte or one added block. A
// range that crosses an end, even into an adjoining block, gives an empty span.
std::span<uint8_t> Machine::physical_bytes(uint32_t physical, uint32_t n_bytes) {
  const uint64_t end = uint64_t{physical} + n_bytes;
  if (end <= First_Megabyte) {
    // Before boot the first megabyte is still in low_memory_; boot moves it into the system VM.
    std::span<uint8_t> low = state_ == State::built ? std::span<uint8_t>(low_memory_) : vm_memory(sys_vm_);
    return low.empty() ? low : low.subspan(physical, n_bytes);
  }
  for (Memory_Range& r : high_memory_)
    if (physical >= r.physical && end <= r.physical + r.bytes.size())
      return std::span<uint8_t>(r.bytes).subspan(physical - r.physical, n_bytes);
  return {};
}

void Machine::log_memory(uint32_t physical, uint32_t n_bytes) {
  const std::span<uint8_t> bytes = physical_bytes(physical, n_bytes);
  std::string line = "memory " + hex(physical, 8) + "h:";
  if (bytes.empty()) line += " not held";
  for (uint8_t b : bytes) line += " " + hex(b, 2);
  note(line);
}

// Splits linear space in two. From C0000000h up an address is physical memory at that distance;
// between 40000000h and there it names a VM and an offset, so 40212350h is VM 2 at 12350h. A range
// may not run on into the next VM.
std::span<uint8_t> Machine::linear_bytes(uint32_t linear, uint32_t n_bytes) {
  if (linear >= Physical_Linear_Base) return physical_bytes(linear - Physical_Linear_Base, n_bytes);
  if (linear < VM_Linear_Base) return {};
  const uint32_t handle = (linear - VM_Linear_Base) / First_Megabyte;
  const uint32_t offset = (linear - VM_Linear_Base) % First_Megabyte;
  const std::span<uint8_t> memory = vm_memory(handle);
  if (memory.empty() || uint64_t{offset} + n_bytes > memory.size()) return {};
  return memory.subspan(offset, n_bytes);
}

// Maps nothing new, since physical memory has a fixed place in linear space; it checks that the
// bytes are held. A length of zero counts as not held, because its span is empty.
uint32_t Machine::_MapPhysToLinear(uint32_t physical, uint32_t n_bytes, uint32_t flags) {
  const bool held = !physical_bytes(physical, n_bytes).empty();
  note("_MapPhysToLinear " + hex(physical, 8) + "h " + hex(n_bytes, 4) + "h flags " + hex(flags, 2) + "h: " +
       (held ? hex(Physical_Linear_Base + physical, 8) + "h" : "not held"));
  return held ? Physical_Linear_Base + physical : No_Linear;
}

bool Machine::set_descriptor(uint16_t selector, uint32_t base, uint32_t limit) {
  // The low three bits of a selector do not choose a descriptor, so 0087h and 0085h both use the
  // entry 0080h. Setting one again replaces it.
  descriptors_[selector & 0xFFF8] = {base, limit};
  note("descriptor " + hex(selector, 4) + "h: base " + hex(base, 8) + "h limit " + hex(limit, 8) + "h");
  return true;
}

// Translates by the VM's present mode: V86 addresses are segment times 16 plus offset, protected
// mode ones go through a descriptor. All the bytes asked for must fit, or the answer is No_Linear.
uint32_t Machine::Map_Flat(VM_Handle vm, uint16_t segment, uint32_t offset, uint32_t n_bytes) {
  const Vm* found = running() ? find_vm(vm) : nullptr;
  if (found == nullptr) return No_Linear;
  // The offset of the last byte, to compare with an inclusive limit. For a length of zero the
  // offset itself must still be valid.
  const uint64_t last = uint64_t{offset} + (n_bytes == 0 ? 0 : n_bytes - 1);
  if (found->mode == Exec_Mode::v86) {
    const uint64_t at = uint64_t{segment} * 16 + offset;
    // Both ends are checked: FFF0h plus 11h bytes leaves the 64 KB segment, and FFFF:0010 is
    // already past the megabyte.
    if (last > 0xFFFF || at + n_bytes > First_Megabyte) return No_Linear;
    return vm_linear_base(vm) + static_cast<uint32_t>(at);
  }
  const auto d = descriptors_.find(segment & 0xFFF8);
  if (d == descriptors_.end() || last > d->second.limit) return No_Linear;
  return d->second.base + offset;
}

// Port traps.

bool Machine::Install_IO_Handler(uint16_t port, IO_Handler handler) {
  // Asked first, so an arranged failure leaves the port free and without a trap.
  if (refused(Service::Install_IO_Handler, port)) return false;
  if (handler == nullptr || !traps_.emplace(port, handler).second) {
    note("Install_IO_Handler " + hex(port, 4) + "h: refused, the port is trapped already");
    return false;
  }
  note("Install_IO_Handler " + hex(port, 4) + "h");
  return true;
}

// For a trap procedure that passes its access on. It goes round the trap table, so the procedure
// does not call itself again.
void Machine::hardware_io(uint16_t port, uint32_t io_type, uint32_t& data) {
  if (!running()) return;
  note(io_text(port, io_type, data) + ": to the hardware");
  drive_hardware(port, io_type, data);
}

// Acts on the port without logging the access, because port_io and hardware_io each log it in
// their own words. Outputs to ports that belong to no adapter have no effect.
void Machine::drive_hardware(uint16_t port, uint32_t io_type, uint32_t& data) {
  if ((io_type & Output) == 0) {
    data = 0xFFFFFFFF;  // nothing drives the bus
    return;
  }
  // The adapter's command register: a doubleword at P, or words at P and P + 2.
  for (uint16_t p : adapter_ports_) {
    if ((io_type & String_IO) != 0 || (port != p && port != p + 2)) continue;
    // Kept per adapter port and created as zero, so the first word written leaves the other half
    // zero.
    uint32_t& command = adapter_command_[p];
    if ((io_type & Dword_IO) != 0 && port == p)
      command = data;
    else if ((io_type & Word_IO) != 0)
      command = port == p ? (command & 0xFFFF0000u) | (data & 0xFFFF) : (command & 0xFFFF) | data << 16;
    else
      continue;
    note("SCSI adapter " + hex(p, 4) + "h: command block at " + hex(command, 8) + "h");
  }
}

// A trapped port belongs to its handler, and the hardware sees the access only if the handler
// passes it on. An input's answer comes back in `data`. False means that there was no running VM
// to do the access.
bool Machine::port_io(VM_Handle vm, uint16_t port, uint32_t io_type, uint32_t& data) {
  if (!running() || find_vm(vm) == nullptr) return false;
  const Client_Step step(*this);
  const auto trap = traps_.find(port);
  if (trap == traps_.end()) {
    note("VM " + hex(vm, 8) + " " + io_text(port, io_type, data) + ": no trap, to the hardware");
    drive_hardware(port, io_type, data);
  } else {
    note("VM " + hex(vm, 8) + " " + io_text(port, io_type, data) + ": trapped");
    trap->second(*this, vm, io_type, port, data);
  }
  return true;
}

// Interrupt chains and the scripted BIOS.

bool Machine::Hook_V86_Int_Chain(uint8_t number, V86_Int_Hook hook) {
  // The newest hook goes to the end of the list, and run_chain walks it from there, so the last
  // one installed is the first asked.
  if (refused(Service::Hook_V86_Int_Chain, number) || hook == nullptr) return false;
  chains_[number].push_back(hook);
  note("Hook_V86_Int_Chain " + hex(number, 2) + "h");
  return true;
}

// False means that the VM disappeared while hooks were still to be asked. Consumed, answered by
// the BIOS and stopped by a hook all count as true.
bool Machine::run_chain(VM_Handle vm, uint8_t number) {
  const auto chain = chains_.find(number);
  if (chain != chains_.end()) {
    // The hook may close VMs: it works on a copy, given back while the VM lives.
    for (auto hook = chain->second.rbegin(); hook != chain->second.rend(); ++hook) {
      Vm* found = find_vm(vm);
      if (found == nullptr) return false;
      Client_Reg_Struc regs = found->regs;
      const bool consumed = (*hook)(*this, vm, regs);
      // After a reset or halt the hook's registers are not given back, since nothing returns to
      // the client.
      if (!running()) return true;
      // Done before `consumed` is looked at, because a hook that consumes the interrupt answers
      // through these registers.
      if (Vm* after = find_vm(vm); after != nullptr) after->regs = regs;
      if (consumed) {
        note("int " + hex(number, 2) + "h: consumed by a hook");
        return true;
      }
    }
  }
  // Searched again, as the last hook may have closed the VM.
  if (Vm* found = find_vm(vm); found != nullptr) bios(*found, number);
  return true;
}

// Answers the few functions that were described before boot. All others return with the registers
// untouched and no "answered" line, so the log tells the two cases apart.
void Machine::bios(Vm& vm, uint8_t number) {
  Client_Reg_Struc& r = vm.regs;
  note("int " + hex(number, 2) + "h: to the BIOS " + regs_line(r));
  if (number == Int_System && ah_of(r) == Get_Ebda) {
    if (ebda_) {
      r.Client_ES = *ebda_;
      r.clear_carry();
    } else {
      // The error code 86h goes into AH and AL is kept, so C100h becomes 8600h with carry set.
      set_ax(r, static_cast<uint16_t>(0x8600 | (ax_of(r) & 0xFF)));
      r.set_carry();
    }
  } else if (number == Int_Video && ax_of(r) == Vesa_Controller_Info && !vesa_.empty()) {
    // ES:DI is a V86 address, so the segment counts 16 bytes each and the upper half of EDI is
    // ignored: 8000:0000 is byte 80000h of the VM.
    const std::span<uint8_t> to =
        linear_bytes(vm_linear_base(vm.handle) + uint32_t{r.Client_ES} * 16 + (r.Client_EDI & 0xFFFF),
                     static_cast<uint32_t>(vesa_.size()));
    if (to.empty()) return;
    std::copy(vesa_.begin(), vesa_.end(), to.begin());
    set_ax(r, 0x004F);
  } else if (number == Int_Video && ah_of(r) == Get_Video_Buffer && video_buffer_) {
    r.Client_ES = video_buffer_->first;
    r.Client_EDI = (r.Client_EDI & 0xFFFF0000u) | video_buffer_->second;
  } else {
    return;
  }
  note("BIOS: answered " + regs_line(r));
}

// Answers in ES:DI with an entry made of the mode's fixed segment and the procedure's index as
// offset, which call_entry later turns back. 0000:0000 means that the device is absent or has no
// API for this mode.
void Machine::entry_query(Vm& vm) {
  Client_Reg_Struc& r = vm.regs;
  const uint16_t device_id = static_cast<uint16_t>(r.Client_EBX);
  const Device* device = find_device(device_id);
  uint16_t segment = 0;
  uint16_t offset = 0;
  if (device != nullptr) {
    const uint32_t proc = vm.mode == Exec_Mode::v86 ? device->ddb.DDB_V86_API_Proc : device->ddb.DDB_PM_API_Proc;
    if (proc != 0) {
      segment = vm.mode == Exec_Mode::v86 ? V86_Entry_Segment : PM_Entry_Selector;
      offset = static_cast<uint16_t>(proc);
    }
  }
  r.Client_ES = segment;
  r.Client_EDI = (r.Client_EDI & 0xFFFF0000u) | offset;
  note("entry query " + hex(device_id, 4) + "h: " + hex(segment, 4) + ":" + hex(offset, 4));
}

bool Machine::soft_int(VM_Handle vm, uint8_t number) {
  Vm* found = running() ? find_vm(vm) : nullptr;
  if (found == nullptr) return false;
  const Client_Step step(*this);
  note("VM " + hex(vm, 8) + " int " + hex(number, 2) + "h " + regs_line(found->regs));
  // The query is answered before the hook chain, so hooks on this interrupt do not see it. AX
  // alone decides; the upper half of EAX may hold anything.
  if (number == Int_Multiplex && static_cast<uint16_t>(found->regs.Client_EAX) == Get_Device_Entry_Point)
    entry_query(*found);
  else
    run_chain(vm, number);
  return true;
}

// An adapter's interrupt goes through the same chain and BIOS, but it is not a client's request,
// so it is not checked for the entry query.
bool Machine::hardware_int(VM_Handle vm, uint8_t number) {
  Vm* found = running() ? find_vm(vm) : nullptr;
  if (found == nullptr) return false;
  const Client_Step step(*this);
  note("VM " + hex(vm, 8) + " adapter interrupt " + hex(number, 2) + "h");
  run_chain(vm, number);
  return true;
}

// Nested execution.

void Machine::Save_Client_State(VM_Handle vm, Client_Reg_Struc& saved) {
  // With an unknown handle `saved` keeps what it had.
  if (const Vm* found = find_vm(vm); found != nullptr) saved = found->regs;
}

void Machine::Restore_Client_State(VM_Handle vm, const Client_Reg_Struc& saved) {
  if (Vm* found = find_vm(vm); found != nullptr) found->regs = saved;
}

// There is one nest for the whole machine, so while one VM has it a second is refused for every
// VM, until End_Nest_Exec. Both kinds start empty and differ here in the logged name.
bool Machine::begin_nest(VM_Handle vm, const char* kind) {
  if (!running() || find_vm(vm) == nullptr || nest_) {
    note(std::string(kind) + " " + hex(vm, 8) + ": refused");
    return false;
  }
  nest_ = Nest{vm, {}, std::nullopt};
  note(std::string(kind) + " " + hex(vm, 8));
  return true;
}

bool Machine::Begin_Nest_V86_Exec(VM_Handle vm) { return begin_nest(vm, "Begin_Nest_V86_Exec"); }
bool Machine::Begin_Nest_Exec(VM_Handle vm) { return begin_nest(vm, "Begin_Nest_Exec"); }

// The common check of the nested services: the nest must be open and belong to this VM. After a
// stop it refuses without a log line.
bool Machine::in_nest(VM_Handle vm, const char* service) {
  if (running() && nest_ && nest_->vm == vm) return true;
  if (running()) note(std::string(service) + " " + hex(vm, 8) + ": refused, no nested execution");
  return false;
}

bool Machine::Exec_Int(VM_Handle vm, uint8_t number) {
  if (!in_nest(vm, "Exec_Int")) return false;
  note("Exec_Int " + hex(number, 2) + "h in VM " + hex(vm, 8));
  return run_chain(vm, number);
}

void Machine::Simulate_Push(VM_Handle vm, uint16_t word) {
  if (in_nest(vm, "Simulate_Push")) nest_->pushed.push_back(word);
}

void Machine::Simulate_Far_Call(VM_Handle vm, uint16_t segment, uint16_t offset) {
  // Notes the target and calls nothing yet; Resume_Exec carries it out. A second far call before
  // that replaces the first.
  if (in_nest(vm, "Simulate_Far_Call")) nest_->far_call = {segment, offset};
}

bool Machine::Resume_Exec(VM_Handle vm) {
  if (!in_nest(vm, "Resume_Exec")) return false;
  // With no call waiting there is nothing to run, and words already pushed stay for a later call.
  if (!nest_->far_call) return true;
  const auto [segment, offset] = *nest_->far_call;
  nest_->far_call.reset();
  // Copied in reverse, since the last word pushed is the top: pushes of 1, 2, 3, 4 give 4, 3, 2,
  // 1. The words are used up even if no routine is found.
  std::vector<uint16_t> stack(nest_->pushed.rbegin(), nest_->pushed.rend());
  nest_->pushed.clear();
  std::string words;
  for (uint16_t w : stack) words += " " + hex(w, 4);
  const std::string where = hex(segment, 4) + ":" + hex(offset, 4);
  if (routines_.count({segment, offset}) == 0) {
    note("far call " + where + " in VM " + hex(vm, 8) + ": no routine there");
    return false;
  }
  note("routine " + where + " in VM " + hex(vm, 8) + " called, stack from the top:" + words);
  routine_calls_.push_back({vm, segment, offset, std::move(stack)});
  return true;
}

void Machine::End_Nest_Exec(VM_Handle vm) {
  if (!in_nest(vm, "End_Nest_Exec")) return;
  // Drops pushed words and a far call that was not resumed together with the nest.
  nest_.reset();
  note("End_Nest_Exec " + hex(vm, 8));
}

void Machine::add_routine(uint16_t segment, uint16_t offset) { routines_.insert({segment, offset}); }

// Returns segment:offset in one doubleword, 80000000h for 8000:0000, and not a linear address.
// Zero means refused: too large, already given out, or the machine is not running.
uint32_t Machine::Allocate_Temp_V86_Data_Area(uint32_t n_bytes) {
  if (!running() || temp_area_out_ || n_bytes > Temp_Area_Bytes) return 0;
  temp_area_out_ = true;
  // The whole area is cleared and not just the bytes asked for, so nothing of an earlier user is
  // left in it.
  std::fill_n(vm_memory(sys_vm_).begin() + uint32_t{Temp_Area_Segment} * 16, Temp_Area_Bytes, uint8_t{0});
  return uint32_t{Temp_Area_Segment} << 16;
}

void Machine::Free_Temp_V86_Data_Area() { temp_area_out_ = false; }

// Events.

bool Machine::Call_Priority_VM_Event(uint32_t boost, VM_Handle vm, uint32_t flags, uint32_t ref_data, Event_Proc proc,
                                     uint32_t timeout_ms) {
  if (!running() || find_vm(vm) == nullptr) return false;
  note("Call_Priority_VM_Event VM " + hex(vm, 8) + " boost " + hex(boost, 8) + "h flags " + hex(flags, 2) +
       "h time-out " + std::to_string(timeout_ms) + " ms");
  // Events run in the order they are queued; boost, flags and time-out go to the log and do not
  // change it. A null procedure is allowed and stands for letting the VM run.
  events_.push_back({vm, ref_data, proc});
  return true;
}

Machine::Client_Step::Client_Step(Machine& machine) : machine_(machine) { ++machine_.depth_; }

// When the outermost step ends, the queued events run. Steps inside it, such as a Close_VM from a
// device's API procedure, only lower the depth, so no event interrupts a call.
Machine::Client_Step::~Client_Step() {
  if (--machine_.depth_ == 0) machine_.run_events();
}

void Machine::run_events() {
  // An event procedure may open steps of its own, and their end leads back here at depth zero. The
  // guard returns at once and the loop already running takes up whatever was added.
  if (running_events_) return;
  running_events_ = true;
  while (running() && !events_.empty()) {
    // Copied and removed before it runs, because the procedure may queue more events.
    const Event event = events_.front();
    events_.pop_front();
    // The VM existed when the event was queued but may have been closed since.
    if (find_vm(event.vm) == nullptr) {
      note("event in VM " + hex(event.vm, 8) + ": dropped, the VM has gone");
      continue;
    }
    note("event in VM " + hex(event.vm, 8) + (event.proc == nullptr ? ": the VM runs" : ": runs"));
    if (event.proc != nullptr) event.proc(*this, event.vm, event.ref_data);
  }
  running_events_ = false;
}

// Carries out a client's call to an address that entry_query gave out. The offset is the
// procedure's index, and the segment must match the VM's present mode, so an entry obtained in V86
// mode is refused after a switch to protected mode.
bool Machine::call_entry(VM_Handle vm, uint16_t segment, uint16_t offset) {
  Vm* found = running() ? find_vm(vm) : nullptr;
  if (found == nullptr) return false;
  const uint16_t entry_segment = found->mode == Exec_Mode::v86 ? V86_Entry_Segment : PM_Entry_Selector;
  const std::string where = hex(segment, 4) + ":" + hex(offset, 4);
  const bool v86 = found->mode == Exec_Mode::v86;
  // Offset 0 is excluded because devices without an API hold 0 and would match it. Searching the
  // loaded devices, and not the procedure table, keeps out control procedures and devices that
  // failed to load.
  const bool is_entry = segment == entry_segment && offset != 0 &&
                        std::any_of(devices_.begin(), devices_.end(), [&](const Device& device) {
                          return (v86 ? device.ddb.DDB_V86_API_Proc : device.ddb.DDB_PM_API_Proc) == offset;
                        });
  if (!is_entry) {
    note("VM " + hex(vm, 8) + " call " + where + ": no entry there");
    return false;
  }
  // Kept open past the copy of the registers and the return line, so events see the finished call.
  const Client_Step step(*this);
  note("VM " + hex(vm, 8) + " call " + where + " " + regs_line(found->regs));
  // The procedure may close VMs; keep the handle, not the pointer, across it.
  Client_Reg_Struc regs = found->regs;
  procs_[offset].api(*this, vm, regs);
  if (!running()) return true;  // reset or halted: nothing returns to the client
  // If the procedure closed its own VM there is nowhere to put the registers; the return line
  // below is still logged from the copy.
  if (Vm* after = find_vm(vm); after != nullptr) after->regs = regs;
  note("VM " + hex(vm, 8) + " return " + regs_line(regs));
  return true;
}

}  // namespace plat::vmm
