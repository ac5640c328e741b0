// The simulated virtual machine manager (vmm.h): device table, init
// rounds, VMs, System_Control, the entry query and calls through entries,
// and the machine's log.
#include "platform/vmm/vmm.h"

#include <algorithm>
#include <cstdio>

namespace plat::vmm {

namespace {

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string control_line(const std::string& device, const Control_Regs& regs) {
  return "control " + device + " " + control_message_name(regs.EAX) + " EBX=" + hex(regs.EBX, 8) +
         " EDX=" + hex(regs.EDX, 8) + " ESI=" + hex(regs.ESI, 8) + " EDI=" + hex(regs.EDI, 8) +
         (regs.carry ? ": carry set" : ": carry clear");
}

std::string regs_line(const Client_Reg_Struc& r) {
  return "EAX=" + hex(r.Client_EAX, 8) + " EBX=" + hex(r.Client_EBX, 8) + " ECX=" + hex(r.Client_ECX, 8) +
         " EDX=" + hex(r.Client_EDX, 8) + " ESI=" + hex(r.Client_ESI, 8) + " EDI=" + hex(r.Client_EDI, 8) +
         " ES=" + hex(r.Client_ES, 4) + " CF=" + (r.carry() ? "1" : "0");
}

constexpr uint8_t Int_Multiplex = 0x2F;
constexpr uint16_t Get_Device_Entry_Point = 0x1684;

}  // namespace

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
  const auto end = name.find_last_not_of(" \0", std::string::npos, 2);
  name.resize(end == std::string::npos ? 0 : end + 1);
  return name;
}

Machine::Machine() { procs_.emplace_back(); }

void Machine::note(std::string line) { log_.push_back(std::move(line)); }

uint32_t Machine::add_procedure(Procedure proc) {
  if (proc.control == nullptr && proc.api == nullptr) return 0;
  procs_.push_back(proc);
  return static_cast<uint32_t>(procs_.size() - 1);
}

bool Machine::add_device(const Device_Module& module) {
  const std::string name = ddb_name(module.ddb);
  if (state_ != State::built) {
    note("add " + name + ": refused, the machine has booted");
    return false;
  }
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

bool Machine::send_to(Device& device, Control_Regs& regs) {
  regs.carry = false;
  procs_[device.ddb.DDB_Control_Proc].control(*this, regs);
  note(control_line(device.name, regs));
  return regs.carry;
}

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

bool Machine::boot() {
  if (state_ != State::built) return false;
  // stable: devices of one init order keep the order they were added in.
  std::stable_sort(devices_.begin(), devices_.end(), [](const Device& a, const Device& b) {
    return a.ddb.DDB_Init_Order < b.ddb.DDB_Init_Order;
  });
  state_ = State::running;
  sys_vm_ = next_vm_++;
  vms_.push_back({sys_vm_, Exec_Mode::pm, {}});
  note("boot: system VM " + hex(sys_vm_, 8));
  for (uint32_t message : {Sys_Critical_Init, Device_Init, Init_Complete}) init_round(message);
  return true;
}

void Machine::shutdown() {
  if (!running()) return;
  System_Control(Sys_Critical_Exit, sys_vm_, 0, 0, 0);
  if (!running()) return;
  state_ = State::off;
  note("shutdown: the machine has stopped");
}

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

Machine::Vm* Machine::find_vm(VM_Handle vm) {
  for (Vm& each : vms_)
    if (each.handle == vm) return &each;
  return nullptr;
}

bool Machine::vm_exists(VM_Handle vm) const {
  return std::any_of(vms_.begin(), vms_.end(), [vm](const Vm& each) { return each.handle == vm; });
}

std::vector<VM_Handle> Machine::vms() const {
  std::vector<VM_Handle> handles;
  for (const Vm& each : vms_) handles.push_back(each.handle);
  return handles;
}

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

VM_Handle Machine::create_vm() {
  if (!running()) return 0;
  const VM_Handle vm = next_vm_++;
  note("create VM " + hex(vm, 8));
  if (System_Control(Create_VM, vm, 0, 0, 0)) {
    if (running()) System_Control(VM_Not_Executeable, vm, VNE_CreateFail, 0, 0);
    note("create VM " + hex(vm, 8) + ": refused");
    return 0;
  }
  if (!running()) return 0;
  vms_.push_back({vm, Exec_Mode::v86, {}});
  return vm;
}

bool Machine::close_vm(VM_Handle vm) {
  if (!running() || vm == sys_vm_ || find_vm(vm) == nullptr) {
    note("close VM " + hex(vm, 8) + ": refused");
    return false;
  }
  note("close VM " + hex(vm, 8));
  System_Control(VM_Not_Executeable, vm, VNE_Closed, 0, 0);
  std::erase_if(vms_, [vm](const Vm& each) { return each.handle == vm; });
  return true;
}

bool Machine::set_focus(VM_Handle vm, uint16_t device_id) {
  if (!running() || find_vm(vm) == nullptr) return false;
  return !System_Control(Set_Device_Focus, vm, device_id, 0, 0);
}

bool Machine::System_Control(uint32_t message, VM_Handle vm, uint32_t edx, uint32_t esi, uint32_t edi) {
  if (!running()) return true;
  for (Device& device : devices_) {
    Control_Regs regs{message, vm, edx, esi, edi, false};
    if (send_to(device, regs)) return true;
    if (!running()) return true;
  }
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

void Machine::Fatal_Error_Handler(std::string_view text, uint32_t flags) {
  if (!running()) return;
  note("fatal error (flags " + hex(flags, 8) + "): " + std::string(text));
  state_ = State::halted;
  note("halt: the machine has stopped");
}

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
  note("VM " + hex(vm, 8) + " int " + hex(number, 2) + "h " + regs_line(found->regs));
  if (number == Int_Multiplex && static_cast<uint16_t>(found->regs.Client_EAX) == Get_Device_Entry_Point) {
    entry_query(*found);
  } else {
    note("int " + hex(number, 2) + "h: no handler");
  }
  return true;
}

bool Machine::port_out(VM_Handle vm, uint16_t port, uint8_t value) {
  if (!running() || find_vm(vm) == nullptr) return false;
  note("VM " + hex(vm, 8) + " out " + hex(port, 4) + "h " + hex(value, 2) + "h: no trap, to the hardware");
  return true;
}

bool Machine::call_entry(VM_Handle vm, uint16_t segment, uint16_t offset) {
  Vm* found = running() ? find_vm(vm) : nullptr;
  if (found == nullptr) return false;
  const uint16_t entry_segment = found->mode == Exec_Mode::v86 ? V86_Entry_Segment : PM_Entry_Selector;
  const std::string where = hex(segment, 4) + ":" + hex(offset, 4);
  const bool v86 = found->mode == Exec_Mode::v86;
  const bool is_entry = segment == entry_segment && offset != 0 &&
                        std::any_of(devices_.begin(), devices_.end(), [&](const Device& device) {
                          return (v86 ? device.ddb.DDB_V86_API_Proc : device.ddb.DDB_PM_API_Proc) == offset;
                        });
  if (!is_entry) {
    note("VM " + hex(vm, 8) + " call " + where + ": no entry there");
    return false;
  }
  note("VM " + hex(vm, 8) + " call " + where + " " + regs_line(found->regs));
  // The procedure may change the VM list (a VM closed); keep the handle,
  // not the reference, across it.
  Client_Reg_Struc regs = found->regs;
  procs_[offset].api(*this, vm, regs);
  if (!running()) return true;  // reset or halted: nothing returns to the client
  if (Vm* after = find_vm(vm); after != nullptr) after->regs = regs;
  note("VM " + hex(vm, 8) + " return " + regs_line(regs));
  return true;
}

}  // namespace plat::vmm
