// TVVD's monitor half (tvvd.h): the device block, the control procedure,
// Device_Init with the adapter detection, the command register traps and
// the Int 76h, 13h, 15h and 24h hooks.
//
// Detection reads the BIOS's description in the system VM's first
// megabyte: Int 15h C1h gives the EBDA segment; the 32-bit paragraph value
// at EBDA offset B4h locates the adapter block (low 16 bits 0: none):
//
//   offset size  adapter information block
//        2    2  signature 8EFEh
//        4    1  number of entries
//        6    1  info byte B (top bit cleared)
//        7    1  info byte A
//      16h  50h  the entries; entry byte 5 + 3540h is its command register
//
// Every value read there is the BIOS's, so every offset is checked against
// the megabyte before it is used. The command register of each entry is
// trapped (P for a doubleword or the low word, P + 2 for the high word) and
// Int 76h is hooked once, so that one adapter interrupt gives one record.
// At the interrupt, the last command value is a physical address: the
// command block and the status block it names are reached only through
// _MapPhysToLinear, so a value that names memory the machine does not hold
// gives no record.
#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "vxd/tvvd/tvvd.h"
#include "vxd/tvvd/tvvd_state.h"

namespace vxd {

namespace {

using namespace plat::vmm;
using tvvd::state;

constexpr VxD_Desc_Block TVVD_DDB = device_block(TVVD_Device_ID, 0, 0, "TVVD", 0x70000000);

constexpr uint8_t Int_Disk = 0x13;
constexpr uint8_t Int_System = 0x15;
constexpr uint8_t Int_Critical_Error = 0x24;
constexpr uint8_t Int_Adapter = 0x76;
constexpr uint8_t Int_Video = 0x10;

constexpr uint32_t Ebda_Block_Pointer = 0xB4;
constexpr uint16_t Adapter_Signature = 0x8EFE;
constexpr uint32_t First_Entry = 0x16;
constexpr uint32_t Entry_Bytes = 0x50;
constexpr uint32_t Entry_Port_Byte = 5;
constexpr uint32_t First_Megabyte = 0x100000;

// The command block's parts that the hook reads: its first byte (8 for a
// command whose status the block names) and the status block's physical
// address at offset 16.
constexpr uint8_t Command_With_Status = 8;
constexpr uint32_t Command_Bytes = 20;
constexpr uint32_t Status_Bytes = 18;
constexpr uint32_t Second_Status = 14;
constexpr size_t Record_Status = 14;

constexpr char Low_Port_Text[] = "TVVD: Error! Unable to hook Low Word SCSI Command port\r\n";
constexpr char High_Port_Text[] = "TVVD: Error! Unable to hook SCSI High Word port\r\n";
constexpr char Int76_Text[] = "TVVD: Error! Unable to hook Int 76h\r\n";
constexpr char Low_Port_Fatal[] = "TVVD.386 fatal error (CP 1). System is halted.";
constexpr char High_Port_Fatal[] = "TVVD.386 fatal error (CP 2). System is halted.";

// The bytes at `offset` of a megabyte, or none when they pass its end.
std::span<uint8_t> bytes_at(std::span<uint8_t> megabyte, uint64_t offset, uint32_t n_bytes) {
  if (offset + n_bytes > megabyte.size()) return {};
  return megabyte.subspan(offset, n_bytes);
}

// Int `number` in a nested V86 execution of the VM, from its registers as
// `prepare` changes them; the registers the interrupt returned with, and
// the VM's own restored. None when the nested execution cannot begin.
template <class Prepare>
std::optional<Client_Reg_Struc> nested_int(Machine& machine, VM_Handle vm, uint8_t number, Prepare prepare) {
  Client_Reg_Struc saved;
  machine.Save_Client_State(vm, saved);
  if (!machine.Begin_Nest_V86_Exec(vm)) return std::nullopt;
  Client_Reg_Struc& regs = *machine.client_regs(vm);
  prepare(regs);
  machine.Exec_Int(vm, number);
  const Client_Reg_Struc out = regs;
  machine.End_Nest_Exec(vm);
  machine.Restore_Client_State(vm, saved);
  return out;
}

void set_ah(Client_Reg_Struc& r, uint8_t ah) { r.Client_EAX = (r.Client_EAX & 0xFFFF00FFu) | uint32_t{ah} << 8; }
void set_ax(Client_Reg_Struc& r, uint16_t ax) { r.Client_EAX = (r.Client_EAX & 0xFFFF0000u) | ax; }

void debug_text(Machine& machine, std::string_view text) {
  machine.Out_Debug_String(text);
  machine.Test_Debug_Installed();  // the simulated machine has no debugger to break into
}

// Command register traps: words or a doubleword written at P, words at
// P + 2; any other access halts the machine.
void low_word_trap(Machine& machine, VM_Handle, uint32_t io_type, uint16_t port, uint32_t& data) {
  if (io_type != Word_Output && io_type != Dword_Output) {
    machine.Fatal_Error_Handler(Low_Port_Fatal, EFH_Hang_On_Exit);
    return;
  }
  machine.hardware_io(port, io_type, data);
  uint32_t& command = state().last_command;
  command = io_type == Dword_Output ? data : (command & 0xFFFF0000u) | (data & 0xFFFF);
}

void high_word_trap(Machine& machine, VM_Handle, uint32_t io_type, uint16_t port, uint32_t& data) {
  if (io_type != Word_Output) {
    machine.Fatal_Error_Handler(High_Port_Fatal, EFH_Hang_On_Exit);
    return;
  }
  machine.hardware_io(port, io_type, data);
  uint32_t& command = state().last_command;
  command = (command & 0xFFFF) | (data & 0xFFFF) << 16;
}

// The 18 status bytes of the last command when it ended in error.
std::optional<std::array<uint8_t, Status_Bytes>> error_status(Machine& machine) {
  const uint32_t command_linear = machine._MapPhysToLinear(state().last_command, Command_Bytes, 0);
  const std::span<uint8_t> command = machine.linear_bytes(command_linear, Command_Bytes);
  if (command.empty() || command[0] != Command_With_Status) return std::nullopt;
  const uint32_t status = load32(command, 16);
  for (uint32_t from : {0u, Second_Status}) {
    if (uint64_t{status} + from > 0xFFFFFFFFu) return std::nullopt;
    const uint32_t linear = machine._MapPhysToLinear(status + from, Status_Bytes, 0);
    const std::span<uint8_t> bytes = machine.linear_bytes(linear, Status_Bytes);
    if (bytes.empty()) return std::nullopt;
    if ((bytes[0] & 0xF0) != 0) {
      std::array<uint8_t, Status_Bytes> out;
      std::copy(bytes.begin(), bytes.end(), out.begin());
      return out;
    }
  }
  return std::nullopt;
}

void add_record(const std::array<uint8_t, Status_Bytes>& status) {
  tvvd::State& s = state();
  if (s.ring_index >= tvvd::N_Records) s.ring_index = 0;
  std::array<uint8_t, tvvd::Record_Bytes>& slot = s.ring[s.ring_index];
  std::copy(status.begin(), status.end(), slot.begin() + Record_Status);
  ++s.record_number;
  store16(slot, 0, s.record_number);
  slot[3] = tvvd::Used;
  slot[12] = s.last_drive;
  ++s.ring_index;
}

bool int76_hook(Machine& machine, VM_Handle, Client_Reg_Struc&) {
  tvvd::State& s = state();
  if (s.adapter_present != tvvd::Used) return false;
  const auto status = error_status(machine);
  if (!status) return false;
  add_record(*status);
  const bool routine = load32(s.notify_block, 0) != 0;
  if (s.notify_registered == tvvd::Used && routine)
    machine.Call_Priority_VM_Event(Low_Pri_Device_Boost, s.sys_vm, PEF_Wait_For_STI | PEF_Wait_Not_Crit, 0,
                                   tvvd::notify_event, 0);
  return false;
}

// The size class of a request of n sectors.
size_t size_class(uint8_t n_sectors) {
  constexpr uint8_t bounds[] = {2, 5, 9, 17, 33, 65};
  return static_cast<size_t>(std::count_if(std::begin(bounds), std::end(bounds), [&](uint8_t b) { return n_sectors >= b; }));
}

bool int13_hook(Machine&, VM_Handle, Client_Reg_Struc& client) {
  const uint8_t dl = static_cast<uint8_t>(client.Client_EDX);
  const uint8_t ah = static_cast<uint8_t>(client.Client_EAX >> 8);
  const uint8_t al = static_cast<uint8_t>(client.Client_EAX);
  const uint8_t drive = dl & 0x7F;
  // Hard disks past the table's 32 (A0h and up) go uncounted.
  if ((dl & 0x80) == 0 || (ah != 2 && ah != 3) || drive >= tvvd::N_Drives) return false;
  tvvd::State& s = state();
  s.last_drive = drive;
  tvvd::Drive_Stats& stats = s.stats[drive];
  const bool read = ah == 2;
  (read ? stats.sectors_read : stats.sectors_written) += al;
  ++(read ? stats.reads : stats.writes)[size_class(al)];
  return false;
}

bool int15_hook(Machine&, VM_Handle, Client_Reg_Struc& client) {
  const uint16_t ax = static_cast<uint16_t>(client.Client_EAX);
  return state().use_counter != 0 && (ax == 0x9000 || ax == 0x9100);
}

bool int24_hook(Machine&, VM_Handle vm, Client_Reg_Struc& client) {
  if (state().claimed_vm == 0 || vm != state().claimed_vm) return false;
  client.Client_EAX = (client.Client_EAX & 0xFFFFFF00u) | 3;  // fail
  return true;
}

// Traps and hooks the adapter's command registers; false (with its debug
// text) when one of them cannot be had.
bool trap_entry(Machine& machine, uint16_t port, bool first) {
  if (!machine.Install_IO_Handler(port, low_word_trap)) {
    debug_text(machine, Low_Port_Text);
    return false;
  }
  if (!machine.Install_IO_Handler(static_cast<uint16_t>(port + 2), high_word_trap)) {
    debug_text(machine, High_Port_Text);
    return false;
  }
  if (first && !machine.Hook_V86_Int_Chain(Int_Adapter, int76_hook)) {
    debug_text(machine, Int76_Text);
    return false;
  }
  return true;
}

void detect_adapter(Machine& machine, VM_Handle sys) {
  tvvd::State& s = state();
  const auto ebda = nested_int(machine, sys, Int_System, [](Client_Reg_Struc& r) { set_ah(r, 0xC1); });
  if (!ebda || ebda->carry() || ebda->Client_ES == 0) return;
  const std::span<uint8_t> megabyte = machine.vm_memory(sys);
  const uint64_t ebda_at = uint64_t{ebda->Client_ES} * 16;
  const std::span<uint8_t> pointer = bytes_at(megabyte, ebda_at + Ebda_Block_Pointer, 4);
  if (pointer.empty() || (load32(pointer, 0) & 0xFFFF) == 0) return;
  const uint64_t block_at = ebda_at + uint64_t{load32(pointer, 0)} * 16;
  const std::span<uint8_t> block = bytes_at(megabyte, block_at, First_Entry);
  if (block.empty() || load16(block, 2) != Adapter_Signature) return;
  s.info_a = block[7];
  s.info_b = block[6] & 0x7F;
  s.adapter_present = tvvd::Used;
  for (uint32_t k = 0; k < block[4]; ++k) {
    const std::span<uint8_t> entry = bytes_at(megabyte, block_at + First_Entry + k * Entry_Bytes, Entry_Bytes);
    if (entry.empty() || !trap_entry(machine, static_cast<uint16_t>(Scsi_Port_Base + entry[Entry_Port_Byte]), k == 0)) {
      s.adapter_present = 0;
      return;
    }
  }
}

void hook_or_say(Machine& machine, uint8_t number, V86_Int_Hook hook, std::string_view text) {
  if (!machine.Hook_V86_Int_Chain(number, hook)) debug_text(machine, text);
}

void read_vesa(Machine& machine, VM_Handle sys) {
  const uint32_t area = machine.Allocate_Temp_V86_Data_Area(512);
  if (area == 0) return;
  const auto out = nested_int(machine, sys, Int_Video, [area](Client_Reg_Struc& r) {
    set_ax(r, 0x4F00);
    r.Client_ES = static_cast<uint16_t>(area >> 16);
    r.Client_EDI = (r.Client_EDI & 0xFFFF0000u) | (area & 0xFFFF);
  });
  const std::span<uint8_t> info =
      bytes_at(machine.vm_memory(sys), uint64_t{area >> 16} * 16 + (area & 0xFFFF), tvvd::Vesa_Bytes);
  if (out && static_cast<uint16_t>(out->Client_EAX) == 0x004F && !info.empty())
    std::copy(info.begin(), info.end(), state().vesa.begin());
  machine.Free_Temp_V86_Data_Area();
}

void device_init(Machine& machine, VM_Handle sys) {
  state().sys_vm = sys;
  detect_adapter(machine, sys);
  hook_or_say(machine, Int_Disk, int13_hook, "TVVD: Error! Unable to hook Int 13h\r\n");
  hook_or_say(machine, Int_System, int15_hook, "TVVD: Error! Unable to hook Int 15h\r\n");
  hook_or_say(machine, Int_Critical_Error, int24_hook, "TVVD: Error! Unable to hook Int 24h\r\n");
  read_vesa(machine, sys);
  tvvd::read_video_buffer(machine, sys);
}

}  // namespace

namespace tvvd {

State& state() {
  static State data{};
  return data;
}

void read_video_buffer(Machine& machine, VM_Handle vm) {
  const auto out = nested_int(machine, vm, Int_Video, [](Client_Reg_Struc& r) {
    set_ah(r, 0xFE);
    r.Client_ES = 0xB800;
    r.Client_EDI &= 0xFFFF0000u;
  });
  if (!out) return;
  state().video_segment = out->Client_ES;
  state().video_offset = static_cast<uint16_t>(out->Client_EDI);
}

}  // namespace tvvd

void TVVD_Control(Machine& machine, Control_Regs& regs) {
  tvvd::State& s = state();
  switch (regs.EAX) {
    case Sys_Critical_Init: s = tvvd::State{}; break;  // the device's data starts zero
    case Device_Init: device_init(machine, regs.EBX); break;
    case Create_VM:
      if (s.claim_armed == tvvd::Used) {
        s.claimed_vm = regs.EBX;
        s.claim_armed = 0;
      }
      break;
    case VM_Not_Executeable:
      if (s.claimed_vm != 0 && regs.EBX == s.claimed_vm) s.claimed_vm = 0;
      break;
    case Set_Device_Focus: s.focus_away = regs.EBX == s.sys_vm ? 0 : tvvd::Used; break;
    default: break;
  }
  regs.carry = false;
}

void TVVD_V86_API(Machine&, VM_Handle, Client_Reg_Struc&) {}

const Device_Module& tvvd_module() {
  static const Device_Module module{TVVD_DDB, TVVD_Control, TVVD_V86_API, TVVD_PM_API,
                                    "Torvane Virtual Device  (Version 0.01)"};
  return module;
}

}  // namespace vxd

extern "C" const plat::vmm::Device_Module* vxd_device_module() { return &vxd::tvvd_module(); }
