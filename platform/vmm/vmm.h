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
// Memory. Every VM has its own first megabyte (V86 address seg x 16 + off),
// with a BIOS data area at 400h that the machine sets up when it makes the
// VM (keyboard ring at 41Eh to 43Dh with head 41Ah and tail 41Ch both 1Eh,
// cursors at 450h, active page at 462h). Physical memory is the system VM's
// first megabyte below 100000h (the BIOS and the adapter live there) and
// the ranges add_physical_memory() gives above it. Linear addresses:
//
//   40000000h + handle x 100000h   a VM's first megabyte (its high linear
//                                  address; handles up to 3FFh)
//   C0000000h + physical address   what _MapPhysToLinear gives
//
// Nothing else is held: every access goes through linear_bytes(), which
// gives the bytes only when the whole range is held.
//
// Interrupts. A software interrupt of a client, an adapter interrupt
// reflected into a VM and an Exec_Int of a nested execution run the VM's
// interrupt chain: the hooks of Hook_V86_Int_Chain, the last one hooked
// first, each consuming the interrupt or passing it on, and at the end the
// scripted BIOS (Int 15h C1h gives the EBDA, Int 10h 4F00h the VESA
// controller information, Int 10h FEh the video buffer; whatever reaches
// it is logged). Int 2Fh AX 1684h is the machine's own entry query.
//
// Events of Call_Priority_VM_Event run after the client step that scheduled
// them has ended (never inside a hook or a call), first in first out, in
// their VM; one whose VM has gone is dropped.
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
//   4. A VM's registers stay where they are while the VM lives (a
//      reference from client_regs() outlives the creation of other VMs).
//
// One thread drives a machine; it holds no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// A device's block as it declares it, for SDK 3.10: the procedures, API
// entry points and service table stay 0, as the manager fills or ignores
// them; `name` is blank-padded to eight characters.
constexpr VxD_Desc_Block device_block(uint16_t device_id, uint8_t major, uint8_t minor, std::string_view name,
                                      uint32_t init_order) {
  VxD_Desc_Block b{};
  b.DDB_SDK_Version = 0x030A;
  b.DDB_Req_Device_Number = device_id;
  b.DDB_Dev_Major_Version = major;
  b.DDB_Dev_Minor_Version = minor;
  for (size_t i = 0; i < sizeof b.DDB_Name; ++i) b.DDB_Name[i] = i < name.size() ? name[i] : ' ';
  b.DDB_Init_Order = init_order;
  return b;
}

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

// Kinds of access to a trapped port, as a handler gets them (ECX on a real
// machine): a direction bit and a width, string and repeat bits on top.
enum : uint32_t {
  Byte_Input = 0x00,
  Byte_Output = 0x04,
  Word_Input = 0x08,
  Word_Output = 0x0C,
  Dword_Input = 0x10,
  Dword_Output = 0x14,
  Output = 0x04,
  Word_IO = 0x08,
  Dword_IO = 0x10,
  String_IO = 0x20,
  Rep_IO = 0x40,
};

// Priority boosts and flags of Call_Priority_VM_Event.
enum : uint32_t {
  Low_Pri_Device_Boost = 0x00000010,
  High_Pri_Device_Boost = 0x00001000,
  Critical_Section_Boost = 0x00100000,
  PEF_Wait_For_STI = 0x01,
  PEF_Wait_Not_Crit = 0x02,
};

// Fatal_Error_Handler's flag: stay halted instead of returning to DOS.
inline constexpr uint32_t EFH_Hang_On_Exit = 0x0001;

// What _MapPhysToLinear and Map_Flat give for a range the machine does not
// hold (or a selector it does not know).
inline constexpr uint32_t No_Linear = 0xFFFFFFFF;

// Little-endian loads and stores in the bytes linear_bytes() gives; the
// caller has checked that the span holds them.
inline uint16_t load16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t load32(std::span<const uint8_t> b, size_t at) {
  return load16(b, at) | static_cast<uint32_t>(load16(b, at + 2)) << 16;
}
inline void store16(std::span<uint8_t> b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(std::span<uint8_t> b, size_t at, uint32_t v) {
  store16(b, at, static_cast<uint16_t>(v));
  store16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A trapped port's handler: the access kind, the port and the data (the
// value written, or where an input's value goes).
using IO_Handler = void (*)(Machine& machine, VM_Handle vm, uint32_t io_type, uint16_t port, uint32_t& data);
// A hook of a VM's interrupt chain: true when it consumed the interrupt,
// false to pass it on to the next hook (and at the end to the BIOS).
using V86_Int_Hook = bool (*)(Machine& machine, VM_Handle vm, Client_Reg_Struc& client);
// An event's procedure, run in its VM with the reference data it was
// scheduled with.
using Event_Proc = void (*)(Machine& machine, VM_Handle vm, uint32_t ref_data);

// A SCSI adapter as the machine's BIOS describes it in its extended BIOS
// data area: the paragraph value at EBDA offset B4h names the adapter
// information block (signature at 2, entry count at 4, info bytes at 6 and
// 7, entries of 50h bytes from 16h, each with its command port byte at 5;
// the port is 3540h + that byte).
struct Scsi_Adapter {
  uint16_t ebda_segment = 0x9FC0;
  uint32_t block_paragraphs = 0x10;
  uint16_t signature = 0x8EFE;
  uint8_t info_6 = 0;
  uint8_t info_7 = 0;
  std::vector<uint8_t> port_bytes;
};
inline constexpr uint16_t Scsi_Port_Base = 0x3540;

// A call that reached a routine of routine(): its address and the words on
// its stack from the top (the last one pushed) down.
struct Routine_Call {
  VM_Handle vm;
  uint16_t segment;
  uint16_t offset;
  std::vector<uint16_t> stack;
};

// Services a test can make fail (fail_service), named by the port or the
// interrupt number they are asked for.
enum class Service { Install_IO_Handler, Hook_V86_Int_Chain };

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

  // The hardware and the BIOS, set before boot() (false after it): a SCSI
  // adapter (its EBDA, block and entries written into the system VM's first
  // megabyte; the BIOS gives its EBDA), an EBDA alone, the VESA controller
  // information the BIOS copies (at most 512 bytes; without it Int 10h
  // 4F00h is not answered) and the video buffer Int 10h FEh gives (without
  // it ES:DI come back as they went in).
  bool install_scsi_adapter(const Scsi_Adapter& adapter);
  bool set_ebda(uint16_t segment);
  bool set_vesa_info(std::span<const uint8_t> info);
  bool set_video_buffer(uint16_t segment, uint16_t offset);
  // Physical memory above the first megabyte; false for a range that is
  // not above it or overlaps one it holds.
  bool add_physical_memory(uint32_t physical, uint32_t n_bytes);
  // Makes the named service fail for that port or interrupt number (for the
  // tests of a device's failure paths).
  void fail_service(Service service, uint32_t which);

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
  // Set_Device_Focus to every device; device id 0 (every device) also gives
  // the VM the execution focus.
  bool set_focus(VM_Handle vm, uint16_t device_id);
  // The VM's first megabyte (empty for an unknown VM).
  std::span<uint8_t> vm_memory(VM_Handle vm);
  // The held bytes at a physical address (empty unless all are held), and
  // a log line of them.
  std::span<uint8_t> physical_bytes(uint32_t physical, uint32_t n_bytes);
  void log_memory(uint32_t physical, uint32_t n_bytes);
  // A descriptor of the system VM's table: selector (its table index is
  // what counts, the low three bits are not looked at), linear base, limit.
  bool set_descriptor(uint16_t selector, uint32_t base, uint32_t limit);
  // A routine at segment:offset that a simulated far call reaches; it
  // records the stack it was given (routine_calls()).
  void add_routine(uint16_t segment, uint16_t offset);
  const std::vector<Routine_Call>& routine_calls() const { return routine_calls_; }

  // A client's software interrupt. Int 2Fh AX 1684h (BX = device id) is the
  // entry query: ES:DI gets the entry of the device's API for the VM's mode,
  // 0:0 when the device is unknown or has no such API. Every other
  // interrupt runs the VM's chain.
  bool soft_int(VM_Handle vm, uint8_t number);
  // An adapter interrupt reflected into the VM: the VM's chain.
  bool hardware_int(VM_Handle vm, uint8_t number);
  // A port access of the client (io_type as for an IO_Handler): a trapped
  // port goes to its handler, any other to the hardware.
  bool port_io(VM_Handle vm, uint16_t port, uint32_t io_type, uint32_t& data);
  // A far call of the client to segment:offset. False when that is no
  // entry of a device of this machine for the VM's mode. A call that resets
  // or halts the machine does not come back: the client's registers stay.
  bool call_entry(VM_Handle vm, uint16_t segment, uint16_t offset);

  // Services of the machine that devices call.
  VM_Handle Get_Sys_VM_Handle() const { return sys_vm_; }
  VM_Handle Get_Execution_Focus() const { return focus_vm_; }
  bool Validate_VM_Handle(VM_Handle vm) const { return running() && vm_exists(vm); }
  // Sends the message to every device in init order and returns carry: the
  // first device that answers with carry ends the round. Reboot_Processor,
  // once every device has seen it, resets the machine.
  bool System_Control(uint32_t message, VM_Handle vm, uint32_t edx, uint32_t esi, uint32_t edi);
  void Out_Debug_String(std::string_view text);
  // No debugger is ever present on the simulated machine.
  bool Test_Debug_Installed();
  // Halts the machine with the text; nothing runs after it.
  void Fatal_Error_Handler(std::string_view text, uint32_t flags);
  // Traps a port for every VM; false when it is trapped already (or the
  // test switch says so).
  bool Install_IO_Handler(uint16_t port, IO_Handler handler);
  // What an IO_Handler does to let an access reach the hardware.
  void hardware_io(uint16_t port, uint32_t io_type, uint32_t& data);
  // Adds a hook to the front of every VM's chain of that interrupt.
  bool Hook_V86_Int_Chain(uint8_t number, V86_Int_Hook hook);
  // Nested execution in a VM (one at a time): the client state saved and
  // restored around it, interrupts run through the VM's chain, and words
  // pushed for a simulated far call that Resume_Exec carries out.
  void Save_Client_State(VM_Handle vm, Client_Reg_Struc& saved);
  void Restore_Client_State(VM_Handle vm, const Client_Reg_Struc& saved);
  bool Begin_Nest_V86_Exec(VM_Handle vm);
  bool Begin_Nest_Exec(VM_Handle vm);
  bool Exec_Int(VM_Handle vm, uint8_t number);
  void Simulate_Push(VM_Handle vm, uint16_t word);
  void Simulate_Far_Call(VM_Handle vm, uint16_t segment, uint16_t offset);
  bool Resume_Exec(VM_Handle vm);
  void End_Nest_Exec(VM_Handle vm);
  // A V86 data area of the system VM for a nested execution, as a V86
  // address (segment in the high word, offset in the low); 0 when one is
  // out already or it would be larger than 4 KB.
  uint32_t Allocate_Temp_V86_Data_Area(uint32_t n_bytes);
  void Free_Temp_V86_Data_Area();
  // The linear address of a VM's first megabyte (0 for an unknown VM).
  uint32_t vm_linear_base(VM_Handle vm) const;
  // The held bytes at a linear address, or an empty span when any of them
  // is not held.
  std::span<uint8_t> linear_bytes(uint32_t linear, uint32_t n_bytes);
  uint32_t _MapPhysToLinear(uint32_t physical, uint32_t n_bytes, uint32_t flags);
  // The linear address of segment:offset of the VM's client: in V86 mode
  // in its first megabyte, in PM through the system VM's descriptor table.
  // No_Linear unless all n_bytes lie within the segment's limit.
  uint32_t Map_Flat(VM_Handle vm, uint16_t segment, uint32_t offset, uint32_t n_bytes);
  // Schedules proc (null: an event that only lets the VM run) in the VM.
  bool Call_Priority_VM_Event(uint32_t boost, VM_Handle vm, uint32_t flags, uint32_t ref_data, Event_Proc proc,
                              uint32_t timeout_ms);
  bool Close_VM(VM_Handle vm, uint32_t flags, uint32_t timeout_ms);

 private:
  struct Device {
    VxD_Desc_Block ddb;
    std::string name;
  };
  struct Vm {
    VM_Handle handle;
    Exec_Mode mode;
    Client_Reg_Struc regs;
    std::vector<uint8_t> memory;
  };
  struct Procedure {
    Control_Proc control = nullptr;
    Api_Proc api = nullptr;
  };
  struct Descriptor {
    uint32_t base;
    uint32_t limit;
  };
  struct Event {
    VM_Handle vm;
    uint32_t ref_data;
    Event_Proc proc;
  };
  struct Nest {
    VM_Handle vm;
    std::vector<uint16_t> pushed;
    std::optional<std::pair<uint16_t, uint16_t>> far_call;
  };
  struct Memory_Range {
    uint32_t physical;
    std::vector<uint8_t> bytes;
  };

  uint32_t add_procedure(Procedure proc);
  bool send_to(Device& device, Control_Regs& regs);
  void init_round(uint32_t message);
  Vm* find_vm(VM_Handle vm);
  const Vm* find_vm(VM_Handle vm) const;
  const Device* find_device(uint16_t device_id) const;
  void entry_query(Vm& vm);
  void note(std::string line);
  bool setup_allowed(std::string_view what);
  std::unique_ptr<Vm> make_vm(VM_Handle handle, Exec_Mode mode, std::vector<uint8_t> memory);
  bool refused(Service service, uint32_t which);
  bool run_chain(VM_Handle vm, uint8_t number);
  void bios(Vm& vm, uint8_t number);
  bool begin_nest(VM_Handle vm, const char* kind);
  bool in_nest(VM_Handle vm, const char* service);
  void drive_hardware(uint16_t port, uint32_t io_type, uint32_t& data);
  // Held for the length of a client step; the outermost one runs the events
  // the step scheduled once it ends.
  class Client_Step {
   public:
    explicit Client_Step(Machine& machine);
    ~Client_Step();
    Client_Step(const Client_Step&) = delete;
    Client_Step& operator=(const Client_Step&) = delete;

   private:
    Machine& machine_;
  };
  void run_events();

  State state_ = State::built;
  std::vector<Device> devices_;
  std::vector<Procedure> procs_;  // index 0 is never used
  std::vector<std::unique_ptr<Vm>> vms_;
  VM_Handle sys_vm_ = 0;
  VM_Handle next_vm_ = 1;
  VM_Handle focus_vm_ = 0;
  std::vector<std::string> log_;
  // The system VM's first megabyte, made before boot so that the hardware
  // can be described in it; the system VM takes it over.
  std::vector<uint8_t> low_memory_;
  std::vector<Memory_Range> high_memory_;
  std::optional<uint16_t> ebda_;
  std::vector<uint8_t> vesa_;
  std::optional<std::pair<uint16_t, uint16_t>> video_buffer_;
  std::vector<uint16_t> adapter_ports_;
  std::map<uint16_t, uint32_t> adapter_command_;
  std::set<std::pair<Service, uint32_t>> failing_;
  std::map<uint16_t, IO_Handler> traps_;
  std::map<uint8_t, std::vector<V86_Int_Hook>> chains_;
  std::map<uint16_t, Descriptor> descriptors_;
  std::set<std::pair<uint16_t, uint16_t>> routines_;
  std::vector<Routine_Call> routine_calls_;
  std::optional<Nest> nest_;
  bool temp_area_out_ = false;
  std::deque<Event> events_;
  int depth_ = 0;
  bool running_events_ = false;
};

// A control message's name for the log ("Create_VM"), or its number.
std::string control_message_name(uint32_t message);
// The device name of a block, without its blank padding.
std::string ddb_name(const VxD_Desc_Block& ddb);

}  // namespace plat::vmm
