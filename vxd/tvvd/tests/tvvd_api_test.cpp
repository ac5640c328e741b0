// The error monitor's PM API: its functions, their error codes, the
// notification routine, and the services on other VMs.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "vxd/tvvd/tests/tvvd_fixture.h"

namespace vxd {
namespace {

using namespace testing;

void put32(std::span<uint8_t> to, size_t at, uint32_t v) { store32(to, at, v); }

// Registers that no function may change, whatever it answers.
void expect_only_ax_and_carry_changed(const Client_Reg_Struc& before, const Client_Reg_Struc& after,
                                      const std::string& what) {
  Client_Reg_Struc same = after;
  same.Client_EAX = (after.Client_EAX & 0xFFFF0000u) | (before.Client_EAX & 0xFFFF);
  same.Client_EFlags = before.Client_EFlags;
  EXPECT_EQ(same, before) << what;
}

TEST(TvvdApi, EveryErrorCodeOfTheTableAndNoOtherRegisterChanges) {
  struct Row {
    const char* what;
    uint32_t eax;
    uint32_t ecx;
    uint32_t edx;
    uint16_t bx;
    uint16_t es;
    std::vector<uint32_t> block;  // doublewords at ES:BX before the call; 0xB0 stands for the system VM
    uint16_t code;
  } rows[] = {
      {"identify, CX 15", 0x0100, 15, 0, 0, Data_Sel, {}, TVVD_Bad_Buffer},
      {"identify past the limit", 0x0100, 16, 0, 0xFFF1, Data_Sel, {}, TVVD_Bad_Buffer},
      {"identify, unknown selector", 0x0100, 16, 0, 0, 0x008F, {}, TVVD_Bad_Buffer},
      {"identify", 0x0100, 16, 0, 0xFFF0, Data_Sel, {}, 0},
      {"record, CX 31", 0x1200, 31, 0, 0, Data_Sel, {}, TVVD_Bad_Buffer},
      {"statistics, CX 67", 0x1300, 67, 0, 0, Data_Sel, {}, TVVD_Bad_Buffer},
      {"statistics, disk 32", 0x1300, 68, 32, 0, Data_Sel, {}, TVVD_Bad_Buffer},
      {"adapter info past the limit", 0x1400, 0, 0, 0xFFFF, Data_Sel, {}, TVVD_Bad_Buffer},
      {"notification block past the limit", 0x3000, 0, 0, 0xFFF3, Data_Sel, {}, TVVD_Bad_Buffer},
      {"use counter, DL 3", 0x9000, 0, 3, 0, Data_Sel, {}, TVVD_Not_Offered},
      {"use counter read past the limit", 0x9000, 0, 2, 0xFFFD, Data_Sel, {}, TVVD_Bad_Buffer},
      {"check, invalid VM", 0x9500, 0, 0, 0, Data_Sel, {7, 2}, TVVD_Invalid_VM},
      {"check, version 1", 0x9500, 0, 0, 0, Data_Sel, {0xB0, 1}, TVVD_Not_Offered},
      {"check, version 2", 0x9500, 0, 0, 0, Data_Sel, {0xB0, 2}, 0},
      {"focus, CX 7", 0x9600, 7, 0, 0, Data_Sel, {}, TVVD_Bad_Buffer},
      {"focus away, CX 3", 0x9700, 3, 0, 0, Data_Sel, {}, TVVD_Bad_Buffer},
      {"VESA, CX 7", 0x9800, 7, 0, 0, Data_Sel, {0x00870400, 256}, TVVD_Bad_Buffer},
      {"VESA, null destination", 0x9800, 8, 0, 0, Data_Sel, {0, 256}, TVVD_Null_Destination},
      {"VESA, size 255", 0x9800, 8, 0, 0, Data_Sel, {0x00870400, 255}, TVVD_Bad_Buffer},
      {"VESA, destination past the limit", 0x9800, 8, 0, 0, Data_Sel, {0x0087FF01, 256}, TVVD_Bad_Buffer},
      {"close, invalid VM", 0x9A00, 0, 0, 0, Data_Sel, {9}, TVVD_Invalid_VM},
      {"keys, invalid VM", 0x9300, 0, 0, 0, Data_Sel, {9, 0x00870400, 4}, TVVD_Invalid_VM},
      {"screen, null destination", 0x9400, 0, 0, 0, Data_Sel, {0xB0, 0, 16}, TVVD_Null_Destination},
      {"screen, invalid VM", 0x9400, 0, 0, 0, Data_Sel, {9, 0x00870400, 16}, TVVD_Invalid_VM},
      {"function 00h", 0x0000, 0, 0, 0, Data_Sel, {}, TVVD_Not_Offered},
      {"function 55h", 0x5512, 0, 0, 0, Data_Sel, {}, TVVD_Not_Offered},
      {"function FEh", 0xFE00, 0, 0, 0, Data_Sel, {}, TVVD_Not_Offered},
      {"AL is not looked at", 0x01FF, 16, 0, 0, Data_Sel, {}, 0},
  };
  for (const Row& row : rows) {
    Tvvd t;
    for (size_t i = 0; i < row.block.size(); ++i) put32(t.data(row.bx, 4 * static_cast<uint32_t>(row.block.size())), 4 * i,
                                                        row.block[i] == 0xB0 ? t.sys : row.block[i]);
    Client_Reg_Struc& r = *t.m.client_regs(t.sys);
    for (uint32_t flags : {0x202u, 0x203u}) {
      r = Client_Reg_Struc{0xABCD0000u | row.eax, 0xEEEE0000u | row.bx, row.ecx, row.edx, 0x51, 0xD1, 0xB9, 0x59, 0x19,
                           flags, 0x3B, 0x22, row.es, 0x44, 0x55, 0x66};
      const Client_Reg_Struc before = r;
      ASSERT_TRUE(t.m.call_entry(t.sys, PM_Entry_Selector, t.entry)) << row.what;
      EXPECT_EQ(Tvvd::code(r), row.code) << row.what;
      EXPECT_EQ(r.carry(), row.code != 0) << row.what;
      expect_only_ax_and_carry_changed(before, r, row.what);
    }
  }
}

TEST(TvvdApi, IdentifyWritesTheNameAndVersionAndACallTooShortWritesNothing) {
  Tvvd t;
  EXPECT_EQ(Tvvd::code(t.call(0x0100, 15, 0, 0x40)), TVVD_Bad_Buffer);
  EXPECT_EQ(t.data_bytes(0x40, 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(Tvvd::code(t.call(0x0100, 16, 0, 0x40)), 0);
  const std::string name(reinterpret_cast<const char*>(t.data(0x40, 16).data()), 16);
  EXPECT_EQ(name, std::string("TVVD    0000000\0", 16));
}

TEST(TvvdApi, NoOperationChangesNoRegisterAndTheV86EntryReturnsAtOnce) {
  Tvvd t;
  for (uint32_t flags : {0x202u, 0x203u}) {
    Client_Reg_Struc& r = *t.m.client_regs(t.sys);
    r = Client_Reg_Struc{0x1234FF56, 1, 2, 3, 4, 5, 6, 7, 8, flags, 9, 10, 11, 12, 13, 14};
    const Client_Reg_Struc before = r;
    t.m.call_entry(t.sys, PM_Entry_Selector, t.entry);
    EXPECT_EQ(r, before) << flags;
  }
  const VM_Handle vm = t.m.create_vm();
  Client_Reg_Struc& v = *t.m.client_regs(vm);
  v.Client_EAX = 0x1684;
  v.Client_EBX = TVVD_Device_ID;
  t.m.soft_int(vm, 0x2F);
  ASSERT_EQ(v.Client_ES, V86_Entry_Segment);
  for (uint32_t eax : {0x0100u, 0x1200u, 0x9100u}) {
    v.Client_EAX = eax;
    const Client_Reg_Struc before = v;
    ASSERT_TRUE(t.m.call_entry(vm, V86_Entry_Segment, static_cast<uint16_t>(v.Client_EDI)));
    EXPECT_EQ(v, before) << eax;
  }
  EXPECT_EQ(Tvvd::code(t.call(0x9100)), 0) << "the V86 call armed no claim";
}

TEST(TvvdRecords, TheNextRecordAfterTheCallersOrTheOldestTheRingHolds) {
  Tvvd t;
  EXPECT_EQ(t.record_after(0), std::vector<uint8_t>(32, 0)) << "no record yet";
  EXPECT_EQ(t.record_after(7), std::vector<uint8_t>(32, 0));
  auto number = [&t](uint16_t last) { return load16(t.record_after(last), 0); };
  for (int i = 0; i < 5; ++i) t.command(status_error_first());
  EXPECT_EQ(number(0), 1);
  EXPECT_EQ(number(2), 3);
  EXPECT_EQ(number(5), 1) << "the newest given: the oldest comes back, not an empty slot";
  for (int i = 5; i < 40; ++i) t.command(status_error_first());
  EXPECT_EQ(number(0), 9);
  EXPECT_EQ(number(39), 40);
  EXPECT_EQ(number(40), 9);
  EXPECT_EQ(number(20), 21);
}

TEST(TvvdNotify, TheRoutineRunsAsAnEventInTheSystemVmAfterTheHookReturned) {
  Tvvd t;
  t.m.add_routine(0x0047, 0x0010);
  const std::vector<uint8_t> block = {0x47, 0x00, 0x10, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00};
  std::copy(block.begin(), block.end(), t.data(0x80, 14).begin());
  EXPECT_EQ(Tvvd::code(t.call(0x3000, 0, 0, 0x80)), 0);
  std::vector<uint8_t> second = block;
  second[2] = 0x20;
  std::copy(second.begin(), second.end(), t.data(0x80, 14).begin());
  EXPECT_EQ(Tvvd::code(t.call(0x3000, 0, 0, 0x80)), TVVD_Already);
  const VM_Handle vm = t.m.create_vm();
  Client_Reg_Struc& sys_regs = *t.m.client_regs(t.sys);
  sys_regs.Client_EAX = 0x77;
  const Client_Reg_Struc before = sys_regs;
  const size_t from = t.m.log().size();
  t.command(status_error_first(), vm);
  const std::vector<std::string> tail(t.m.log().begin() + static_cast<long>(from), t.m.log().end());
  auto at = [&](const std::string& prefix) {
    return std::find_if(tail.begin(), tail.end(), [&](const std::string& l) { return l.starts_with(prefix); }) - tail.begin();
  };
  const auto scheduled = at("Call_Priority_VM_Event VM 00000001 boost 00000010h flags 03h");
  const auto passed_on = at("int 76h: to the BIOS");
  const auto runs = at("event in VM 00000001: runs");
  const auto called = at("routine 0047:0010 in VM 00000001 called, stack from the top: 0004 0005 0003 0002 0001");
  EXPECT_LT(scheduled, passed_on);
  EXPECT_LT(passed_on, runs);
  EXPECT_LT(runs, called);
  EXPECT_LT(called, static_cast<long>(tail.size()));
  // (word, word, word, doubleword) pushed left to right: the routine finds
  // the doubleword's low word on top, its first argument deepest.
  ASSERT_EQ(t.m.routine_calls().size(), 1u);
  const std::vector<uint16_t>& stack = t.m.routine_calls()[0].stack;
  ASSERT_EQ(stack.size(), 5u);
  EXPECT_EQ(stack[0] | uint32_t{stack[1]} << 16, 0x00050004u);
  EXPECT_EQ((std::vector<uint16_t>{stack[4], stack[3], stack[2]}), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(sys_regs, before) << "the system VM's registers are restored";
  t.command(status_error_first(), vm);
  EXPECT_EQ(t.m.routine_calls().size(), 2u) << "one call per record, to the first routine registered";
}

TEST(TvvdNotify, ARoutineAtAddressZeroIsNeverCalled) {
  Tvvd t;
  EXPECT_EQ(Tvvd::code(t.call(0x3000, 0, 0, 0x80)), 0);
  t.command(status_error_first());
  EXPECT_EQ(t.record_after(0)[3], 0xFF);
  for (const std::string& line : t.m.log()) EXPECT_FALSE(line.starts_with("Call_Priority_VM_Event")) << line;
}

TEST(TvvdCounter, TwoHundredFiftyFourIncrementsThenFullAndNeverBelowZero) {
  Tvvd t;
  auto read = [&t]() {
    EXPECT_EQ(Tvvd::code(t.call(0x9000, 0, 2, 0x20)), 0);
    return load32(t.data(0x20, 4), 0);
  };
  for (int i = 0; i < 254; ++i) ASSERT_EQ(Tvvd::code(t.call(0x9000, 0, 1)), 0) << i;
  EXPECT_EQ(Tvvd::code(t.call(0x9000, 0, 1)), TVVD_Counter_Full);
  EXPECT_EQ(read(), 254u);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(Tvvd::code(t.call(0x9000, 0, 0)), 0) << i;
  EXPECT_EQ(read(), 0u);
}

// A key block at 100h of the caller's segment naming `count` bytes of
// items at 200h.
void key_block(Tvvd& t, VM_Handle vm, uint16_t count, uint16_t items_offset = 0x200) {
  put32(t.data(0x100, 10), 0, vm);
  put32(t.data(0x100, 10), 4, uint32_t{Data_Sel} << 16 | items_offset);
  store16(t.data(0x100, 10), 8, count);
}

TEST(TvvdKeys, FifteenOfTwentyKeysFitTheRingAndTheRestIsCounted) {
  Tvvd t;
  const VM_Handle vm = t.m.create_vm();
  for (uint16_t i = 0; i < 20; ++i) put32(t.data(0x200, 80), 4 * i, 0xEEEE0000u | (0x1E61 + i));
  key_block(t, vm, 80);
  EXPECT_EQ(Tvvd::code(t.call(0x9300, 0, 0, 0x100)), TVVD_Keyboard_Full);
  EXPECT_EQ(load16(t.data(0x100, 10), 8), 20);
  const std::span<uint8_t> bda = t.m.vm_memory(vm).subspan(0x400, 0x40);
  EXPECT_EQ(load16(bda, 0x1A), 0x1E);
  EXPECT_EQ(load16(bda, 0x1C), 0x3C);
  for (uint16_t i = 0; i < 15; ++i) EXPECT_EQ(load16(bda, 0x1E + 2u * i), 0x1E61 + i) << i;
  EXPECT_EQ(load16(bda, 0x3C), 0) << "the slot before the head stays free";
  EXPECT_TRUE(t.logged("Call_Priority_VM_Event VM 00000002 boost 00001000h flags 00h time-out 0 ms"));
  EXPECT_TRUE(t.logged("event in VM 00000002: the VM runs"));
  // The VM reads three keys: three more fit, and the ring wraps.
  store16(bda, 0x1A, 0x24);
  key_block(t, vm, 12, 0x200 + 60);
  EXPECT_EQ(Tvvd::code(t.call(0x9300, 0, 0, 0x100)), 0);
  EXPECT_EQ(load16(t.data(0x100, 10), 8), 0);
  EXPECT_EQ(load16(bda, 0x3C), 0x1E61 + 15);
  EXPECT_EQ(load16(bda, 0x1E), 0x1E61 + 16);
  EXPECT_EQ(load16(bda, 0x1C), 0x22);
}

TEST(TvvdKeys, ABadCountOrAKeyPointerOutsideItsSegmentPlacesNothing) {
  struct Case {
    uint16_t count;
    uint16_t items_offset;
  } cases[] = {{6, 0x200}, {0, 0x200}, {2, 0x200}, {0x20, 0xFFF0}, {4, 0xFFFD}};
  for (const Case& c : cases) {
    Tvvd t;
    const VM_Handle vm = t.m.create_vm();
    key_block(t, vm, c.count, c.items_offset);
    EXPECT_EQ(Tvvd::code(t.call(0x9300, 0, 0, 0x100)), TVVD_Bad_Buffer) << c.count << " at " << c.items_offset;
    EXPECT_EQ(load16(t.m.vm_memory(vm), 0x41C), 0x1E);
    EXPECT_EQ(load16(t.data(0x100, 10), 8), c.count) << "the count stays as it was";
  }
}

// A VM whose text screen holds bytes that say where they stood, active
// page 1 with its cursor at row 12 column 5.
VM_Handle screen_vm(Tvvd& t) {
  const VM_Handle vm = t.m.create_vm();
  const std::span<uint8_t> memory = t.m.vm_memory(vm);
  for (uint32_t i = 0; i < 0x8000; ++i) memory[0xB8000 + i] = static_cast<uint8_t>(i * 7);
  memory[0x462] = 1;
  store16(memory, 0x450, 0x0101);
  store16(memory, 0x452, 0x0C05);
  return vm;
}

// The screen block at `at` of the caller's segment.
void screen_block(Tvvd& t, VM_Handle vm, uint16_t count, uint16_t to_offset = 0x1000, uint16_t at = 0x100) {
  put32(t.data(at, 14), 0, vm);
  put32(t.data(at, 14), 4, uint32_t{Data_Sel} << 16 | to_offset);
  store16(t.data(at, 14), 8, count);
  store16(t.data(at, 14), 12, 0xFFFF);
}

TEST(TvvdScreen, CountOverFourUnitsAndTheActivePagesCursorComeBack) {
  Tvvd t;
  const VM_Handle vm = screen_vm(t);
  screen_block(t, vm, 10);
  EXPECT_EQ(Tvvd::code(t.call(0x9400, 0, 0, 0x100)), 0);
  const std::span<uint8_t> screen = t.m.vm_memory(vm).subspan(0xB8000, 8);
  EXPECT_EQ(t.data_bytes(0x1000, 8), std::vector<uint8_t>(screen.begin(), screen.end()));
  EXPECT_EQ(t.data_bytes(0x1008, 4), std::vector<uint8_t>(4, 0)) << "two bytes short of a unit stay";
  EXPECT_EQ(load16(t.data(0x100, 14), 12), 0x0C05) << "the cursor of page 1, from 452h";
}

TEST(TvvdScreen, TheCopyStaysInsideTheVideoBufferAndTheCallersSegment) {
  struct Case {
    const char* what;
    uint16_t buffer_segment;
    uint16_t buffer_offset;
    uint16_t count;
    uint16_t to_offset;
    uint16_t code;
    uint32_t n_copied;
  } cases[] = {
      {"more than the 32 KB buffer", 0xB800, 0, 0xFFFC, 0, 0, 0x8000},
      {"a buffer at the end of the megabyte", 0xFFFF, 0, 64, 0, 0, 16},
      {"a destination past its limit", 0xB800, 0, 64, 0xFFE0, TVVD_Bad_Buffer, 0},
  };
  for (const Case& c : cases) {
    Tvvd t([&](Machine& m) {
      two_entry_adapter(m);
      m.set_video_buffer(c.buffer_segment, c.buffer_offset);
    });
    const VM_Handle vm = screen_vm(t);
    const std::span<uint8_t> memory = t.m.vm_memory(vm);
    const uint32_t source = uint32_t{c.buffer_segment} * 16 + c.buffer_offset;
    for (uint32_t i = source; i < memory.size(); ++i) memory[i] |= 0x01;  // no zero byte in the source
    screen_block(t, vm, c.count, c.to_offset, 0xF000);
    EXPECT_EQ(Tvvd::code(t.call(0x9400, 0, 0, 0xF000)), c.code) << c.what;
    // Everything the copy may reach but the block.
    const std::span<uint8_t> to = c.to_offset < 0xF000 ? t.data(c.to_offset, 0xF000 - c.to_offset) : t.data(0, 0);
    const std::span<uint8_t> end = t.data(0xF00E, 0x10000 - 0xF00E);
    const auto nonzero = [](std::span<uint8_t> b) {
      return static_cast<uint32_t>(std::count_if(b.begin(), b.end(), [](uint8_t x) { return x != 0; }));
    };
    EXPECT_EQ(nonzero(to), c.n_copied) << c.what;
    EXPECT_EQ(nonzero(end), 0u) << c.what;
  }
}

TEST(TvvdFocus, TheExecutionFocusAndWhetherTheSystemVmHoldsTheDeviceFocus) {
  Tvvd t;
  const VM_Handle vm = t.m.create_vm();
  auto focus = [&t]() {
    EXPECT_EQ(Tvvd::code(t.call(0x9600, 8, 0, 0x20)), 0);
    return std::make_pair(load32(t.data(0x20, 8), 0), load32(t.data(0x20, 8), 4));
  };
  auto away = [&t]() {
    EXPECT_EQ(Tvvd::code(t.call(0x9700, 4, 0, 0x30)), 0);
    return load32(t.data(0x30, 4), 0);
  };
  EXPECT_EQ(focus(), std::make_pair(t.sys, t.sys));
  EXPECT_EQ(away(), 0u);
  t.m.set_focus(vm, TVVD_Device_ID);
  EXPECT_EQ(away(), 255u);
  EXPECT_EQ(focus(), std::make_pair(t.sys, t.sys));
  t.m.set_focus(vm, 0);
  EXPECT_EQ(focus(), std::make_pair(vm, t.sys));
  t.m.set_focus(t.sys, 0);
  EXPECT_EQ(away(), 0u);
}

TEST(TvvdVesa, TheControllerInformationOfBootOrZeros) {
  std::vector<uint8_t> info(512);
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i + 1);
  for (bool vesa : {true, false}) {
    Tvvd t([&](Machine& m) {
      two_entry_adapter(m);
      if (vesa) m.set_vesa_info(info);
    });
    put32(t.data(0x10, 8), 0, uint32_t{Data_Sel} << 16 | 0x400);
    put32(t.data(0x10, 8), 4, 0x1000);
    std::fill_n(t.data(0x400, 0x110).begin(), 0x110, uint8_t{0xCC});
    EXPECT_EQ(Tvvd::code(t.call(0x9800, 8, 0, 0x10)), 0);
    EXPECT_EQ(t.data_bytes(0x400, 256), vesa ? std::vector<uint8_t>(info.begin(), info.begin() + 256)
                                             : std::vector<uint8_t>(256, 0));
    EXPECT_EQ(t.data_bytes(0x500, 16), std::vector<uint8_t>(16, 0xCC)) << "256 bytes and no more";
  }
}

TEST(TvvdVms, CloseAndTheClaimedVmsVideoBufferRefresh) {
  Tvvd t;
  EXPECT_EQ(Tvvd::code(t.call(0x9100)), 0);
  const VM_Handle vm = t.m.create_vm();
  EXPECT_EQ(Tvvd::code(t.call(0x9200, 0, 0, 0x40)), 0);
  EXPECT_TRUE(t.logged("Call_Priority_VM_Event VM 00000002 boost 00100000h flags 00h time-out 0 ms"));
  EXPECT_TRUE(t.logged("Exec_Int 10h in VM 00000002"));
  put32(t.data(0x40, 4), 0, vm);
  const Client_Reg_Struc r = t.call(0x9A00, 0, 0, 0x40);
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.Client_EAX & 0xFFFF, 0u);
  EXPECT_TRUE(t.logged("Close_VM 00000002 flags 00000000 time-out 5000 ms"));
  EXPECT_FALSE(t.m.vm_exists(vm));
  EXPECT_EQ(Tvvd::code(t.call(0x9A00, 0, 0, 0x40)), TVVD_Invalid_VM);
}

}  // namespace
}  // namespace vxd
