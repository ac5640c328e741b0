// The machine's services for devices: port traps, interrupt chains over the
// scripted BIOS, nested execution, memory and its mappings, events, focus,
// and the SCSI adapter that the BIOS describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/vmm/script.h"
#include "platform/vmm/tests/vmm_test_devices.h"
#include "platform/vmm/vmm.h"

namespace plat::vmm {
namespace {

using namespace testing;

// Matches a whole log line at any position; a line that merely contains the text does not count.
bool logged(const Machine& machine, const std::string& line) {
  return std::find(machine.log().begin(), machine.log().end(), line) != machine.log().end();
}

// The lines from the first that starts with `from`.
std::vector<std::string> log_from(const Machine& machine, const std::string& from) {
  const auto& log = machine.log();
  // When no line starts with the text, the iterator is at the end and the result is empty, so
  // callers check the size before they index it.
  auto it = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(from); });
  return std::vector<std::string>(it, log.end());
}

struct Io_Seen {
  uint32_t io_type;
  uint16_t port;
  uint32_t data;
};
// Filled by trap_record and shared by the whole file, so a test clears it before it counts
// entries.
std::vector<Io_Seen> io_seen;

// Records the access before acting on it, so the stored data is what came in and not the answer.
// Inputs are answered here with 5Ah and never reach the hardware; outputs are passed on through
// hardware_io.
void trap_record(Machine& machine, VM_Handle, uint32_t io_type, uint16_t port, uint32_t& data) {
  io_seen.push_back({io_type, port, data});
  if ((io_type & Output) == 0) data = 0x5A;
  else machine.hardware_io(port, io_type, data);
}

TEST(VmmPorts, ATrapGetsEveryAccessKindAndOtherPortsGoToTheHardware) {
  Machine machine;
  ASSERT_TRUE(machine.boot());
  const VM_Handle vm = machine.create_vm();
  ASSERT_TRUE(machine.Install_IO_Handler(0x3550, trap_record));
  EXPECT_FALSE(machine.Install_IO_Handler(0x3550, trap_record)) << "trapped already";
  // The second port fails by arrangement and not because it is taken, which gives a different log
  // line and leaves the port without a trap for the end of this test.
  machine.fail_service(Service::Install_IO_Handler, 0x3552);
  EXPECT_FALSE(machine.Install_IO_Handler(0x3552, trap_record));
  EXPECT_TRUE(logged(machine, "Install_IO_Handler 3552h: failed"));
  io_seen.clear();
  const uint32_t kinds[] = {Byte_Output, Word_Output, Dword_Output, Byte_Input, Word_Input, Dword_Input,
                            String_IO | Byte_Output, Rep_IO | String_IO | Word_Input};
  for (uint32_t kind : kinds) {
    uint32_t data = 0x12345678;
    ASSERT_TRUE(machine.port_io(vm, 0x3550, kind, data));
    // The trap leaves output data alone and replaces input data, so the expected value depends on
    // the Output bit and not on the width.
    EXPECT_EQ(data, (kind & Output) != 0 ? 0x12345678u : 0x5Au) << kind;
  }
  ASSERT_EQ(io_seen.size(), 8u);
  EXPECT_EQ(io_seen[2].io_type, Dword_Output);
  EXPECT_EQ(io_seen[7].io_type, uint32_t{Rep_IO | String_IO | Word_Input});
  // The log cuts the value to the access width: 12345678h written as a word shows as 5678h. The
  // trap itself still gets the full 32 bits.
  EXPECT_TRUE(logged(machine, "VM 00000002 out 3550h 5678h (word): trapped"));
  EXPECT_TRUE(logged(machine, "out 3550h 12345678h (dword): to the hardware"));
  uint32_t data = 0;
  ASSERT_TRUE(machine.port_io(vm, 0x3552, Byte_Input, data));
  EXPECT_EQ(data, 0xFFFFFFFFu) << "nothing drives an untrapped port";
  EXPECT_EQ(machine.log().back(), "VM 00000002 in 3552h (byte): no trap, to the hardware");
  // Still the eight entries of the loop: the read of the port without a trap did not call
  // trap_record.
  EXPECT_EQ(io_seen.size(), 8u);
}

// Hooks that say what they saw in the client's EBP, one letter each.
bool hook_a(Machine&, VM_Handle, Client_Reg_Struc& c) { c.Client_EBP = c.Client_EBP << 8 | 'A'; return false; }
// Shifts its letter in below the earlier ones, so EBP keeps the order of the calls: A then B
// leaves 4142h, B then A would leave 4241h. Consuming depends on AL alone, so AH may hold any
// function number.
bool hook_b(Machine&, VM_Handle, Client_Reg_Struc& c) {
  c.Client_EBP = c.Client_EBP << 8 | 'B';
  return (c.Client_EAX & 0xFF) == 1;  // consumes AL 1
}

TEST(VmmChains, TheLastHookRunsFirstAndAConsumedInterruptNeverReachesTheBios) {
  Machine machine;
  ASSERT_TRUE(machine.boot());
  const VM_Handle vm = machine.create_vm();
  // hook_b goes in first and therefore runs last. That lets hook_a leave its letter even when
  // hook_b consumes the interrupt.
  ASSERT_TRUE(machine.Hook_V86_Int_Chain(0x13, hook_b));
  ASSERT_TRUE(machine.Hook_V86_Int_Chain(0x13, hook_a));
  machine.fail_service(Service::Hook_V86_Int_Chain, 0x24);
  EXPECT_FALSE(machine.Hook_V86_Int_Chain(0x24, hook_a));
  // The reference points into the VM itself, so it sees what the hooks changed, and it stays good
  // because this test closes no VM.
  Client_Reg_Struc& regs = *machine.client_regs(vm);
  struct Case {
    uint8_t number;
    uint32_t eax;
    uint32_t ebp;
    const char* last;
  } cases[] = {
      {0x13, 0x0201, 'A' << 8 | 'B', "int 13h: consumed by a hook"},
      {0x13, 0x0202, 'A' << 8 | 'B', "int 13h: to the BIOS EAX=00000202 EBX=00000000 ECX=00000000 EDX=00000000 "
                                     "ESI=00000000 EDI=00000000 ES=0000 CF=0"},
      {0x24, 0x0001, 0, "int 24h: to the BIOS EAX=00000001 EBX=00000000 ECX=00000000 EDX=00000000 "
                        "ESI=00000000 EDI=00000000 ES=0000 CF=0"},
  };
  for (const Case& c : cases) {
    // EBP must start at zero in every case, or letters of the case before would still be in it.
    regs = Client_Reg_Struc{};
    regs.Client_EAX = c.eax;
    ASSERT_TRUE(machine.soft_int(vm, c.number));
    EXPECT_EQ(regs.Client_EBP, c.ebp) << std::hex << c.eax;
    EXPECT_EQ(machine.log().back(), c.last);
  }
  regs = Client_Reg_Struc{};
  ASSERT_TRUE(machine.hardware_int(vm, 0x13));
  EXPECT_TRUE(logged(machine, "VM 00000002 adapter interrupt 13h"));
  // EAX is zero here, so hook_b does not consume the interrupt, yet both letters show that an
  // adapter interrupt walks the same chain as a software one.
  EXPECT_EQ(regs.Client_EBP, uint32_t{'A' << 8 | 'B'});
}

// The BIOS's answers, asked in a nested execution of the system VM as a
// device asks them.
TEST(VmmBios, NestedInterruptsGetTheEbdaTheVesaInformationAndTheVideoBuffer) {
  // The bytes all differ from one another, so a copy that is shifted or cut short cannot pass the
  // comparison.
  std::vector<uint8_t> vesa(256);
  for (size_t i = 0; i < vesa.size(); ++i) vesa[i] = static_cast<uint8_t>(i ^ 0x5A);
  // The second round describes nothing to the BIOS, so each request must come back unanswered with
  // its registers as the device left them, apart from the error the EBDA request reports.
  for (bool described : {true, false}) {
    Machine machine;
    if (described) {
      ASSERT_TRUE(machine.set_ebda(0x9FC0));
      ASSERT_TRUE(machine.set_vesa_info(vesa));
      ASSERT_TRUE(machine.set_video_buffer(0xB000, 0x0100));
    }
    // The description has to be complete before this line, since the setters refuse once the
    // machine has booted.
    ASSERT_TRUE(machine.boot());
    EXPECT_FALSE(machine.set_ebda(0x9000)) << "after boot";
    const VM_Handle sys = machine.Get_Sys_VM_Handle();
    EXPECT_FALSE(machine.Exec_Int(sys, 0x15)) << "no nested execution yet";
    Client_Reg_Struc saved;
    // The nested calls below overwrite the system VM's client registers, so they are saved before
    // the nest begins and put back after it ends.
    machine.Save_Client_State(sys, saved);
    ASSERT_TRUE(machine.Begin_Nest_V86_Exec(sys));
    EXPECT_FALSE(machine.Begin_Nest_Exec(sys)) << "one at a time";
    Client_Reg_Struc& r = *machine.client_regs(sys);
    r.Client_EAX = 0xC100;
    ASSERT_TRUE(machine.Exec_Int(sys, 0x15));
    // Without an EBDA the BIOS sets carry and leaves ES alone, and ES is still zero from the
    // start.
    EXPECT_EQ(r.carry(), !described);
    EXPECT_EQ(r.Client_ES, described ? 0x9FC0 : 0);
    const uint32_t area = machine.Allocate_Temp_V86_Data_Area(512);
    // The area comes back as segment:offset in one doubleword: 80000000h is 8000:0000, which the
    // next lines split into ES and EDI.
    ASSERT_EQ(area, 0x80000000u);
    EXPECT_EQ(machine.Allocate_Temp_V86_Data_Area(512), 0u) << "one area at a time";
    r.Client_EAX = 0x4F00;
    r.Client_ES = static_cast<uint16_t>(area >> 16);
    r.Client_EDI = area & 0xFFFF;
    ASSERT_TRUE(machine.Exec_Int(sys, 0x10));
    EXPECT_EQ(r.Client_EAX, described ? 0x004Fu : 0x4F00u);
    // 8000:0000 is byte 80000h of the system VM's memory. In the round without a description it
    // must still hold the zeros that the allocation wrote.
    const std::span<uint8_t> copied = machine.vm_memory(sys).subspan(0x80000, 256);
    EXPECT_EQ(std::vector<uint8_t>(copied.begin(), copied.end()), described ? vesa : std::vector<uint8_t>(256, 0));
    machine.Free_Temp_V86_Data_Area();
    r.Client_EAX = 0xFE00;
    r.Client_ES = 0xB800;
    r.Client_EDI = 0;
    ASSERT_TRUE(machine.Exec_Int(sys, 0x10));
    // B800 is what the request passed in, so getting it back means that the BIOS did not answer.
    EXPECT_EQ(r.Client_ES, described ? 0xB000 : 0xB800);
    EXPECT_EQ(r.Client_EDI, described ? 0x100u : 0u);
    machine.End_Nest_Exec(sys);
    machine.Restore_Client_State(sys, saved);
    EXPECT_EQ(r, saved);
  }
}

TEST(VmmMemory, EachVmHasItsFirstMegabyteAndOnlyHeldPhysicalMemoryIsMapped) {
  Machine machine;
  ASSERT_TRUE(machine.add_physical_memory(0x200000, 0x1000));
  EXPECT_FALSE(machine.add_physical_memory(0x200800, 0x1000)) << "overlaps";
  EXPECT_FALSE(machine.add_physical_memory(0x0F0000, 0x1000)) << "inside the first megabyte";
  ASSERT_TRUE(machine.boot());
  const VM_Handle sys = machine.Get_Sys_VM_Handle();
  const VM_Handle vm = machine.create_vm();
  // The four bytes are two little-endian words, the keyboard head at 41Ah and the tail at 41Ch.
  // Both hold 1Eh, so the ring starts empty.
  const std::span<uint8_t> bda = machine.vm_memory(vm).subspan(0x41A, 4);
  EXPECT_EQ(std::vector<uint8_t>(bda.begin(), bda.end()), (std::vector<uint8_t>{0x1E, 0, 0x1E, 0}));
  EXPECT_EQ(machine.vm_linear_base(vm), 0x40200000u);
  machine.vm_memory(vm)[0xFFFFF] = 0x77;
  // VM 2 starts at 40200000h, so its last byte, FFFFFh, is at 402FFFFFh. Writing through one view
  // and reading through the other shows that both reach the same bytes.
  EXPECT_EQ(machine.linear_bytes(0x402FFFFF, 1)[0], 0x77);
  EXPECT_TRUE(machine.linear_bytes(0x402FFFFF, 2).empty()) << "past the VM's megabyte";
  EXPECT_TRUE(machine.linear_bytes(0x40300000, 1).empty()) << "no VM 3";
  machine.vm_memory(sys)[0x9000] = 0x08;
  struct Case {
    uint32_t physical;
    uint32_t n_bytes;
    uint32_t linear;
  } cases[] = {
      {0x9000, 20, 0xC0009000},       {0xFFFF0, 16, 0xC00FFFF0},     {0xFFFF0, 17, No_Linear},
      {0x200000, 0x1000, 0xC0200000}, {0x200FF0, 0x11, No_Linear},   {0x100000, 1, No_Linear},
      {0xFFFFFFF0, 0x20, No_Linear},
  };
  // The refused rows cross an end: FFFF0h plus 17 bytes leaves the first megabyte, and 200FF0h
  // plus 11h leaves the range that ends at 201000h. 100000h lies between the two and belongs to
  // neither.
  for (const Case& c : cases) {
    EXPECT_EQ(machine._MapPhysToLinear(c.physical, c.n_bytes, 0), c.linear) << std::hex << c.physical;
    // The sum wraps for the last row: FFFFFFF0h plus C0000000h is BFFFFFF0h, which lies in the
    // VMs' part of linear space at handle 7FFh. No such VM exists, so the result is empty there
    // too.
    EXPECT_EQ(machine.linear_bytes(c.physical + 0xC0000000u, c.n_bytes).empty(), c.linear == No_Linear);
  }
  EXPECT_EQ(machine.linear_bytes(0xC0009000, 1)[0], 0x08) << "low physical memory is the system VM's";
}

TEST(VmmMapFlat, AddressesAreInsideTheirSegmentOrNone) {
  Machine machine;
  ASSERT_TRUE(machine.boot());
  const VM_Handle sys = machine.Get_Sys_VM_Handle();
  const VM_Handle vm = machine.create_vm();
  // The system VM runs in protected mode, so its rows go through this descriptor, while the rows
  // of the V86 VM are segment arithmetic. The limit is the last valid offset: F0h plus 10h bytes
  // ends at FFh and fits, and one byte more does not.
  ASSERT_TRUE(machine.set_descriptor(0x0087, 0x40108000, 0x00FF));
  struct Case {
    VM_Handle vm;
    uint16_t segment;
    uint32_t offset;
    uint32_t n_bytes;
    uint32_t linear;
  } cases[] = {
      {sys, 0x0087, 0x00, 0x100, 0x40108000}, {sys, 0x0085, 0xF0, 0x10, 0x401080F0},  // RPL bits
      {sys, 0x0087, 0xF0, 0x11, No_Linear},   {sys, 0x0087, 0x100, 0, No_Linear},
      {sys, 0x008F, 0x00, 1, No_Linear},      {vm, 0x1234, 0x0010, 0x20, 0x40212350},
      {vm, 0x1234, 0xFFF0, 0x10, 0x40222330}, {vm, 0x1234, 0xFFF0, 0x11, No_Linear},
      {vm, 0xFFFF, 0x0010, 1, No_Linear},     {7, 0x1234, 0, 1, No_Linear},
  };
  // A V86 address may fail in two ways. FFF0h plus 11h bytes passes the end of the segment, and
  // FFFF:0010 is exactly 100000h, the first byte past the megabyte.
  for (const Case& c : cases)
    EXPECT_EQ(machine.Map_Flat(c.vm, c.segment, c.offset, c.n_bytes), c.linear)
        << std::hex << c.segment << ":" << c.offset << " " << c.n_bytes;
}

// One hexadecimal digit for each event procedure that ran, oldest at the left: 13h means that
// event 1 ran and then event 3.
uint32_t event_refs;
void event_note(Machine& machine, VM_Handle vm, uint32_t ref) {
  event_refs = event_refs << 4 | ref;
  machine.Out_Debug_String("event " + std::to_string(ref) + " in " + std::to_string(vm));
}
// Queues three events from inside a call. The second has no procedure, so it adds a log line but
// no digit to event_refs. EAX chooses whether the call then closes its own VM, with events for
// that VM still waiting.
void api_schedules(Machine& machine, VM_Handle vm, Client_Reg_Struc& client) {
  machine.Call_Priority_VM_Event(Low_Pri_Device_Boost, machine.Get_Sys_VM_Handle(), 3, 1, event_note, 0);
  machine.Call_Priority_VM_Event(High_Pri_Device_Boost, vm, 0, 2, nullptr, 0);
  machine.Call_Priority_VM_Event(Critical_Section_Boost, vm, 0, 3, event_note, 0);
  if (client.Client_EAX == 1) machine.Close_VM(vm, 0, 5000);
  machine.Out_Debug_String("call ends");
}

TEST(VmmEvents, EventsRunAfterTheCallInTheirVmAndOnesOfAClosedVmAreDropped) {
  for (uint32_t close : {0u, 1u}) {
    Machine machine;
    ASSERT_TRUE(machine.add_device(test_device("EVT", 0x0500, 1, answer_clear, api_schedules, nullptr)));
    ASSERT_TRUE(machine.boot());
    const VM_Handle vm = machine.create_vm();
    machine.client_regs(vm)->Client_EAX = close;
    event_refs = 0;
    // Offset 2 is the V86 procedure: entry 0 of the procedure table is a placeholder, and the
    // control procedure of the only device was added as 1.
    ASSERT_TRUE(machine.call_entry(vm, V86_Entry_Segment, 2));
    // With the VM closed, events 2 and 3 are dropped and event 1 remains, because it belongs to
    // the system VM.
    EXPECT_EQ(event_refs, close == 1 ? 0x1u : 0x13u);
    const auto tail = log_from(machine, "debug: call ends");
    ASSERT_GE(tail.size(), 5u);
    // The return line comes before the first event, which shows that the events wait for the
    // outermost call to finish. It is logged even when the call closed its VM.
    EXPECT_TRUE(tail[1].starts_with("VM 00000002 return ")) << tail[1];
    // The events are expected in the order they were queued; the boosts given with them do not
    // reorder them.
    EXPECT_EQ(tail[2], "event in VM 00000001: runs");
    EXPECT_EQ(tail[3], "debug: event 1 in 1");
    EXPECT_EQ(tail[4], close == 1 ? "event in VM 00000002: dropped, the VM has gone" : "event in VM 00000002: the VM runs");
    EXPECT_EQ(logged(machine, "Close_VM 00000002 flags 00000000 time-out 5000 ms"), close == 1);
    EXPECT_TRUE(logged(machine, "Call_Priority_VM_Event VM 00000001 boost 00000010h flags 03h time-out 0 ms"));
  }
}

TEST(VmmEvents, AFarCallOfANestedExecutionGivesTheRoutineTheWordsPushedLastOnTop) {
  Machine machine;
  ASSERT_TRUE(machine.boot());
  const VM_Handle sys = machine.Get_Sys_VM_Handle();
  machine.add_routine(0x0047, 0x0010);
  ASSERT_TRUE(machine.Begin_Nest_Exec(sys));
  // Four separate pushes, so the last word, 4, is at the top of the stack that the routine sees.
  for (uint16_t w : {1, 2, 3, 4}) machine.Simulate_Push(sys, w);
  machine.Simulate_Far_Call(sys, 0x0047, 0x0010);
  EXPECT_TRUE(machine.Resume_Exec(sys));
  // The call is accepted here although nothing is registered at this offset; the missing routine
  // shows when execution resumes.
  machine.Simulate_Far_Call(sys, 0x0047, 0x0012);
  EXPECT_FALSE(machine.Resume_Exec(sys));
  machine.End_Nest_Exec(sys);
  // The failed call leaves no record, so the single entry is the one that found its routine.
  ASSERT_EQ(machine.routine_calls().size(), 1u);
  EXPECT_EQ(machine.routine_calls()[0].stack, (std::vector<uint16_t>{4, 3, 2, 1}));
  EXPECT_TRUE(logged(machine, "routine 0047:0010 in VM 00000001 called, stack from the top: 0004 0003 0002 0001"));
  EXPECT_TRUE(logged(machine, "far call 0047:0012 in VM 00000001: no routine there"));
}

TEST(VmmFocus, TheExecutionFocusFollowsAFocusForEveryDeviceAndComesBackWhenItsVmCloses) {
  Machine machine;
  ASSERT_TRUE(machine.boot());
  const VM_Handle sys = machine.Get_Sys_VM_Handle();
  const VM_Handle vm = machine.create_vm();
  EXPECT_EQ(machine.Get_Execution_Focus(), sys);
  // A device id other than 0 sends the focus message but leaves the execution focus where it was.
  // Id 0 stands for every device and moves it.
  ASSERT_TRUE(machine.set_focus(vm, 0x0277));
  EXPECT_EQ(machine.Get_Execution_Focus(), sys) << "one device's focus";
  ASSERT_TRUE(machine.set_focus(vm, 0));
  EXPECT_EQ(machine.Get_Execution_Focus(), vm);
  EXPECT_TRUE(machine.Validate_VM_Handle(vm));
  EXPECT_TRUE(machine.Close_VM(vm, 0, 5000));
  EXPECT_FALSE(machine.Validate_VM_Handle(vm));
  // The focus must not stay on a handle that no longer exists, so it falls back to the system VM,
  // which itself cannot be closed.
  EXPECT_EQ(machine.Get_Execution_Focus(), sys);
  EXPECT_FALSE(machine.Close_VM(sys, 0, 5000));
}

TEST(VmmAdapter, TheEbdaDescribesTheAdapterAndItsCommandRegisterTakesWordsOrADoubleword) {
  Machine machine;
  Scsi_Adapter adapter;
  adapter.info_6 = 0x86;
  adapter.info_7 = 0x21;
  adapter.port_bytes = {0x10, 0x20};
  ASSERT_TRUE(machine.install_scsi_adapter(adapter));
  Scsi_Adapter too_big;
  // The EBDA itself still fits at FFF00h, but F0h paragraphs further the block would start at
  // 100E00h, past the megabyte.
  too_big.ebda_segment = 0xFFF0;
  too_big.block_paragraphs = 0xF0;
  too_big.port_bytes.assign(3, 0);
  EXPECT_FALSE(machine.install_scsi_adapter(too_big)) << "past the first megabyte";
  ASSERT_TRUE(machine.boot());
  const std::span<uint8_t> low = machine.vm_memory(machine.Get_Sys_VM_Handle());
  EXPECT_EQ(load32(low, 0x9FC00 + 0xB4), 0x10u);
  // EBDA 9FC00h plus the 10h paragraphs stored at its B4h gives 9FD00h.
  const size_t block = 0x9FD00;
  EXPECT_EQ(load16(low, block + 2), 0x8EFE);
  EXPECT_EQ(low[block + 4], 2);
  EXPECT_EQ(low[block + 6], 0x86);
  EXPECT_EQ(low[block + 7], 0x21);
  // Entries start 16h into the block and are 50h apart, so the second one is at 66h; the port byte
  // is the sixth byte of each.
  EXPECT_EQ(low[block + 0x16 + 5], 0x10);
  EXPECT_EQ(low[block + 0x66 + 5], 0x20);
  const VM_Handle vm = machine.Get_Sys_VM_Handle();
  uint32_t data = 0x9000;
  // Two words build one address: 9000h at the port is the low half and 0012h two ports up is the
  // high half, which gives 00129000h.
  machine.port_io(vm, 0x3550, Word_Output, data);
  data = 0x0012;
  machine.port_io(vm, 0x3552, Word_Output, data);
  EXPECT_EQ(machine.log().back(), "SCSI adapter 3550h: command block at 00129000h");
  data = 0x00345678;
  // The port bytes 10h and 20h give ports 3550h and 3560h, so this write goes to the second
  // adapter entry and its own command register.
  machine.port_io(vm, 0x3560, Dword_Output, data);
  EXPECT_EQ(machine.log().back(), "SCSI adapter 3560h: command block at 00345678h");
}

TEST(VmmScript, HardwareStepsComeFirstAndSetTheMachineUpBeforeItBoots) {
  std::vector<Script_Step> steps;
  std::string error;
  // Each refused text has its fault in a different step, so the parser's order check and its value
  // checks are seen separately.
  EXPECT_FALSE(parse_script("create\nadapter 10\n", steps, error));
  EXPECT_EQ(error, "line 2: adapter comes before the other steps");
  EXPECT_FALSE(parse_script("poke 9000 08 100\n", steps, error));
  EXPECT_EQ(error, "line 1: bad byte \"100\"");
  EXPECT_FALSE(parse_script("selector 87 100000 FF\n", steps, error));
  EXPECT_EQ(error, "line 1: bad address \"100000\" (below 100000h)");
  // The adapter and memory steps take effect in setup_machine, before boot; the rest run
  // afterwards in the system VM, since the script creates no other.
  ASSERT_TRUE(parse_script("adapter 10\nmemory 200000 1000\n"
                           "poke 9000 08 01 02\npoke 200FFF 01 02\ndump 8FFF 4\noutd 3550 9000\nin 3550\n"
                           "selector 87 8000 FF\nroutine 47:10\nirq 76\n",
                           steps, error))
      << error;
  Machine machine;
  ASSERT_TRUE(setup_machine(machine, steps, error)) << error;
  ASSERT_TRUE(machine.boot());
  size_t n_not_run = 0;
  ASSERT_TRUE(run_script(machine, steps, error, n_not_run)) << error;
  // The poke of two bytes at 200FFFh starts on the last byte held and runs past it. The whole
  // access is refused, not just the second byte.
  EXPECT_TRUE(logged(machine, "memory 00200FFFh: not held"));
  // The dump starts one byte below the poked address, so a zero comes before 08 01 02.
  EXPECT_TRUE(logged(machine, "memory 00008FFFh: 00 08 01 02"));
  EXPECT_TRUE(logged(machine, "SCSI adapter 3550h: command block at 00009000h"));
  EXPECT_TRUE(logged(machine, "VM 00000001 in 3550h (byte): no trap, to the hardware"));
  // The script gives a base inside the system VM, and 8000h is added to that VM's linear start,
  // 40100000h.
  EXPECT_TRUE(logged(machine, "descriptor 0087h: base 40108000h limit 000000FFh"));
  EXPECT_TRUE(machine.log().back().starts_with("int 76h: to the BIOS")) << machine.log().back();
  Machine booted;
  ASSERT_TRUE(booted.boot());
  // The same steps fail on a machine that has booted, because the setup calls are closed by then,
  // and the error names the first of them.
  EXPECT_FALSE(setup_machine(booted, steps, error));
  EXPECT_EQ(error, "line 1: the machine refused it");
}

}  // namespace
}  // namespace plat::vmm
