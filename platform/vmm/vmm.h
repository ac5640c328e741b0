// The simulated virtual machine manager: the services and structures that
// the drivers under vxd/ are written against, run on Linux.
//
// A Machine holds a device table and a list of virtual machines. Devices
// are added before boot(); boot() starts them in ascending init order
// (devices of one init order in the order they were added) with
// Sys_Critical_Init, Device_Init and Init_Complete. After that the machine
// delivers the control messages of VM creation and closing, device focus,
// the reboot notifications and the end of the system, and it serves the
// entry-point query (Int 2Fh AX 1684h) and far calls through the entries it
// gave out.
//
// Device descriptor block (the 3.10 layout, 60 bytes, little-endian):
//
//   offset size field
//        0    4 DDB_Next                0
//        4    2 DDB_SDK_Version
//        6    2 DDB_Req_Device_Number   the device id
//        8    1 DDB_Dev_Major_Version
//        9    1 DDB_Dev_Minor_Version
//       10    2 DDB_Flags
//       12    8 DDB_Name                blank-padded
//       20    4 DDB_Init_Order
//       24    4 DDB_Control_Proc        index into the machine's procedure table
//       28    4 DDB_V86_API_Proc        index, 0 when the device has no V86 API
//       32    4 DDB_PM_API_Proc         index, 0 when the device has no PM API
//       36    4 DDB_V86_API_CSIP
//       40    4 DDB_PM_API_CSIP
//       44    4 DDB_Reference_Data
//       48    4 DDB_Service_Table_Ptr
//       52    4 DDB_Service_Table_Size
//       56    4 DDB_Reserved            0; the machine never reads it
//
// Invariants:
//   1. A procedure field never holds an address: a device's module gives its
//      block with the procedure fields 0, and add_device() writes the
//      indexes of the procedures it put into the machine's table (1-based,
//      0 = none), as a loader fixes up a driver it loads.
//   2. States: built --boot()--> running --Reboot_Processor--> reset
//                                        --Fatal_Error_Handler--> halted
//                                        --shutdown()--> off
//      No device code runs in the reset, halted or off state: every service
//      and every call then does nothing and reports failure.
//   3. The machine is deterministic: the same devices and the same calls
//      give the same log, line for line.
//
// One thread drives a machine; it holds no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::vmm {

struct VxD_Desc_Block {
  uint32_t DDB_Next;
  uint16_t DDB_SDK_Version;
  uint16_t DDB_Req_Device_Number;
  uint8_t DDB_Dev_Major_Version;
  uint8_t DDB_Dev_Minor_Version;
  uint16_t DDB_Flags;
  char DDB_Name[8];
  uint32_t DDB_Init_Order;
  uint32_t DDB_Control_Proc;
  uint32_t DDB_V86_API_Proc;
  uint32_t DDB_PM_API_Proc;
  uint32_t DDB_V86_API_CSIP;
  uint32_t DDB_PM_API_CSIP;
  uint32_t DDB_Reference_Data;
  uint32_t DDB_Service_Table_Ptr;
  uint32_t DDB_Service_Table_Size;
  uint32_t DDB_Reserved;
};
static_assert(sizeof(VxD_Desc_Block) == 60);
static_assert(offsetof(VxD_Desc_Block, DDB_Name) == 12);
static_assert(offsetof(VxD_Desc_Block, DDB_Init_Order) == 20);
static_assert(offsetof(VxD_Desc_Block, DDB_Control_Proc) == 24);
static_assert(offsetof(VxD_Desc_Block, DDB_Service_Table_Size) == 52);

// System control messages.
enum : uint32_t {
  Sys_Critical_Init = 0x00,
  Device_Init = 0x01,
  Init_Complete = 0x02,
  Sys_Critical_Exit = 0x06,
  Create_VM = 0x07,
  VM_Not_Executeable = 0x0B,
  Set_Device_Focus = 0x0F,
  Reboot_Processor = 0x12,
  Device_Reboot_Notify = 0x17,
  Crit_Reboot_Notify = 0x18,
};

// Flags that VM_Not_Executeable carries in EDX.
enum : uint32_t {
  VNE_CreateFail = 0x04,
  VNE_Closed = 0x20,
};

// The carry flag of EFlags.
inline constexpr uint32_t CF_Mask = 0x0001;

using VM_Handle = uint32_t;

// A client's registers as the machine saved them when the client entered
// it (an interrupt or a call through an entry); a device reads and changes
// them to answer the client.
struct Client_Reg_Struc {
  uint32_t Client_EAX = 0;
  uint32_t Client_EBX = 0;
  uint32_t Client_ECX = 0;
  uint32_t Client_EDX = 0;
  uint32_t Client_ESI = 0;
  uint32_t Client_EDI = 0;
  uint32_t Client_EBP = 0;
  uint32_t Client_ESP = 0;
  uint32_t Client_EIP = 0;
  uint32_t Client_EFlags = 0;
  uint16_t Client_CS = 0;
  uint16_t Client_DS = 0;
  uint16_t Client_ES = 0;
  uint16_t Client_FS = 0;
  uint16_t Client_GS = 0;
  uint16_t Client_SS = 0;

  bool carry() const { return (Client_EFlags & CF_Mask) != 0; }
  void set_carry() { Client_EFlags |= CF_Mask; }
  void clear_carry() { Client_EFlags &= ~CF_Mask; }
  bool operator==(const Client_Reg_Struc&) const = default;
};

// The registers of a control message: EAX the message, EBX a VM handle,
// EDX, ESI and EDI its parameters; the procedure answers with carry.
struct Control_Regs {
  uint32_t EAX = 0;
  uint32_t EBX = 0;
  uint32_t EDX = 0;
  uint32_t ESI = 0;
  uint32_t EDI = 0;
  bool carry = false;
};

class Machine;

using Control_Proc = void (*)(Machine& machine, Control_Regs& regs);
// An API procedure: the calling VM (what EBX holds on a real machine) and
// its client registers (what EBP points at).
using Api_Proc = void (*)(Machine& machine, VM_Handle vm, Client_Reg_Struc& client);

// What a driver's module hands the machine: its block (procedure fields 0),
// its procedures (null for an API it does not have) and its description
// text (what a loadable driver carries in its file header).
struct Device_Module {
  VxD_Desc_Block ddb;
  Control_Proc control;
  Api_Proc v86_api;
  Api_Proc pm_api;
  const char* description;
};

// The execution mode of a VM's client.
enum class Exec_Mode { v86, pm };

// Where the machine places the entries it gives out: the offset is the
// index of the API procedure in the machine's table.
inline constexpr uint16_t V86_Entry_Segment = 0xFC00;
inline constexpr uint16_t PM_Entry_Selector = 0x003B;

class Machine {
 public:
  enum class State { built, running, reset, halted, off };

  Machine();

  // Before boot(): false (logged) after boot or for a device id that is
  // already in the table.
  bool add_device(const Device_Module& module);
  // Creates the system VM and starts the devices; a device that answers an
  // init message with carry is taken out of the table. False when the
  // machine had booted already.
  bool boot();
  // Sends Sys_Critical_Exit and ends the machine normally (state off).
  void shutdown();

  State state() const { return state_; }
  bool running() const { return state_ == State::running; }
  const std::vector<std::string>& log() const { return log_; }
  // The blocks of the started devices, in init order.
  std::vector<VxD_Desc_Block> devices() const;

  // VMs. Create_VM goes to every device; one that refuses it (carry) makes
  // the creation fail (0 returned) and every device is told with
  // VM_Not_Executeable (VNE_CreateFail). close_vm sends VM_Not_Executeable
  // (VNE_Closed) and drops the VM; the system VM cannot be closed.
  VM_Handle create_vm();
  bool close_vm(VM_Handle vm);
  bool vm_exists(VM_Handle vm) const;
  std::vector<VM_Handle> vms() const;
  // The VM's client registers and mode (the system VM starts in PM, others
  // in V86). Null for an unknown VM.
  Client_Reg_Struc* client_regs(VM_Handle vm);
  bool set_exec_mode(VM_Handle vm, Exec_Mode mode);
  bool set_focus(VM_Handle vm, uint16_t device_id);

  // A client's software interrupt. Int 2Fh AX 1684h (BX = device id) is the
  // entry query: ES:DI gets the entry of the device's API for the VM's mode,
  // 0:0 when the device is unknown or has no such API. Other interrupts find
  // no handler in this form of the machine (logged).
  bool soft_int(VM_Handle vm, uint8_t number);
  // A port write of the client; no port is trapped in this form of the
  // machine, so it goes to the hardware (logged).
  bool port_out(VM_Handle vm, uint16_t port, uint8_t value);
  // A far call of the client to segment:offset. False when that is no
  // entry of a device of this machine for the VM's mode. A call that resets
  // or halts the machine does not come back: the client's registers stay.
  bool call_entry(VM_Handle vm, uint16_t segment, uint16_t offset);

  // Services of the machine that devices call.
  VM_Handle Get_Sys_VM_Handle() const { return sys_vm_; }
  // Sends the message to every device in init order and returns carry: the
  // first device that answers with carry ends the round. Reboot_Processor,
  // once every device has seen it, resets the machine.
  bool System_Control(uint32_t message, VM_Handle vm, uint32_t edx, uint32_t esi, uint32_t edi);
  void Out_Debug_String(std::string_view text);
  // No debugger is ever present on the simulated machine.
  bool Test_Debug_Installed();
  // Halts the machine with the text; nothing runs after it.
  void Fatal_Error_Handler(std::string_view text, uint32_t flags);

 private:
  struct Device {
    VxD_Desc_Block ddb;
    std::string name;
  };
  struct Vm {
    VM_Handle handle;
    Exec_Mode mode;
    Client_Reg_Struc regs;
  };
  struct Procedure {
    Control_Proc control = nullptr;
    Api_Proc api = nullptr;
  };

  uint32_t add_procedure(Procedure proc);
  bool send_to(Device& device, Control_Regs& regs);
  void init_round(uint32_t message);
  Vm* find_vm(VM_Handle vm);
  const Device* find_device(uint16_t device_id) const;
  void entry_query(Vm& vm);
  void note(std::string line);

  State state_ = State::built;
  std::vector<Device> devices_;
  std::vector<Procedure> procs_;  // index 0 is never used
  std::vector<Vm> vms_;
  VM_Handle sys_vm_ = 0;
  VM_Handle next_vm_ = 1;
  std::vector<std::string> log_;
};

// A control message's name for the log ("Create_VM"), or its number.
std::string control_message_name(uint32_t message);
// The device name of a block, without its blank padding.
std::string ddb_name(const VxD_Desc_Block& ddb);

}  // namespace plat::vmm
