// The error monitor on the simulated machine: its block, the detection of
// the adapter and the hooks, the command register traps, the error ring,
// the disk counts and the Int 15h and 24h hooks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "vxd/tvvd/tests/tvvd_fixture.h"

namespace vxd {
namespace {

using namespace testing;

const std::string Int76_Hooked = "Hook_V86_Int_Chain 76h";

// The record that a status block with an error gives: number, FFh, the
// last drive and the 18 status bytes from `from`.
std::vector<uint8_t> expected_record(uint16_t number, uint8_t drive, const std::array<uint8_t, 32>& status,
                                     size_t from) {
  std::vector<uint8_t> r(32, 0);
  r[0] = static_cast<uint8_t>(number);
  r[1] = static_cast<uint8_t>(number >> 8);
  r[3] = 0xFF;
  r[12] = drive;
  std::copy(status.begin() + static_cast<long>(from), status.begin() + static_cast<long>(from) + 18, r.begin() + 14);
  return r;
}

TEST(TvvdBlock, SixtyBytesTheDescriptionAndCarryClearForEveryMessage) {
  Tvvd t;
  ASSERT_EQ(t.m.devices().size(), 1u);
  const VxD_Desc_Block ddb = t.m.devices()[0];
  std::array<unsigned char, 60> bytes;
  std::memcpy(bytes.data(), &ddb, bytes.size());
  const std::array<unsigned char, 60> golden = {
      0x00, 0x00, 0x00, 0x00,                          // next
      0x0A, 0x03,                                      // SDK version 3.10
      0x2B, 0x32,                                      // device id
      0x00, 0x00,                                      // version 0.0
      0x00, 0x00,                                      // flags
      'T',  'V',  'V',  'D',  ' ',  ' ',  ' ',  ' ',   // name
      0x00, 0x00, 0x00, 0x70,                          // init order
      0x01, 0x00, 0x00, 0x00,                          // control procedure: table index 1
      0x02, 0x00, 0x00, 0x00,                          // V86 API procedure: 2
      0x03, 0x00, 0x00, 0x00,                          // PM API procedure: 3
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // V86 and PM API CS:IP, reference data
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // service table pointer and size, reserved
  };
  EXPECT_EQ(bytes, golden);
  EXPECT_STREQ(tvvd_module().description, "Torvane Virtual Device  (Version 0.01)");
  const VM_Handle vm = t.m.create_vm();
  t.m.set_focus(vm, 0);
  t.m.close_vm(vm);
  for (uint32_t message : {uint32_t{Crit_Reboot_Notify}, 0x13u, 0x1Au}) t.m.System_Control(message, t.sys, 0, 0, 0);
  t.m.shutdown();
  size_t n_messages = 0;
  for (const std::string& line : t.m.log())
    if (line.starts_with("control TVVD ")) {
      ++n_messages;
      EXPECT_TRUE(line.ends_with(": carry clear")) << line;
    }
  EXPECT_EQ(n_messages, 10u);
}

TEST(TvvdDetect, BothPortsOfEachEntryAreTrappedAndInt76IsHookedOnce) {
  Tvvd t;
  const std::vector<std::string> wanted = {
      "Install_IO_Handler 3550h", "Install_IO_Handler 3552h", Int76_Hooked,
      "Install_IO_Handler 3560h", "Install_IO_Handler 3562h", "Hook_V86_Int_Chain 13h",
      "Hook_V86_Int_Chain 15h",   "Hook_V86_Int_Chain 24h"};
  std::vector<std::string> seen;
  for (const std::string& line : t.m.log())
    if (line.starts_with("Install_IO_Handler") || line.starts_with("Hook_V86_Int_Chain")) seen.push_back(line);
  EXPECT_EQ(seen, wanted);
  const Client_Reg_Struc r = t.call(0x1400, 0, 0, 0x10);
  EXPECT_EQ(Tvvd::code(r), 0);
  EXPECT_EQ(t.data_bytes(0x10, 2), (std::vector<uint8_t>{0x21, 0x06})) << "A is byte 7, B byte 6 without its top bit";
  t.command(status_error_first());
  EXPECT_EQ(t.record_after(0), expected_record(1, 0, status_error_first(), 0));
  EXPECT_EQ(t.record_after(1), expected_record(1, 0, status_error_first(), 0)) << "one interrupt, one record";
}

TEST(TvvdDetect, WithoutAnAdapterEveryInt76PassesOnUntouchedAndTheOtherHooksStay) {
  struct Case {
    const char* what;
    std::function<void(Machine&)> hardware;
  } cases[] = {
      {"no EBDA", [](Machine&) {}},
      {"EBDA without adapter", [](Machine& m) { m.set_ebda(0x9FC0); }},
      {"wrong signature",
       [](Machine& m) {
         Scsi_Adapter a;
         a.signature = 0x8EFF;
         a.port_bytes = {0x10};
         m.install_scsi_adapter(a);
       }},
      {"block past the first megabyte",
       [](Machine& m) {
         m.set_ebda(0x9FC0);
         store32(m.physical_bytes(0x9FC00 + 0xB4, 4), 0, 0x0000FFFF);
       }},
  };
  for (const Case& c : cases) {
    Tvvd t(c.hardware);
    EXPECT_FALSE(t.logged(Int76_Hooked)) << c.what;
    EXPECT_FALSE(t.logged("Install_IO_Handler 3550h")) << c.what;
    for (const char* hook : {"Hook_V86_Int_Chain 13h", "Hook_V86_Int_Chain 15h", "Hook_V86_Int_Chain 24h"})
      EXPECT_TRUE(t.logged(hook)) << c.what << ": " << hook;
    Client_Reg_Struc& r = *t.m.client_regs(t.sys);
    r = Client_Reg_Struc{0x1234, 0x5678};
    const Client_Reg_Struc before = r;
    t.command(status_error_first());
    EXPECT_EQ(r, before) << c.what;
    EXPECT_TRUE(t.m.log().back().starts_with("int 76h: to the BIOS")) << c.what;
    EXPECT_EQ(t.record_after(0), std::vector<uint8_t>(32, 0)) << c.what;
    EXPECT_EQ(Tvvd::code(t.call(0x1400, 0, 0, 0x10)), 0) << c.what << ": the API still works";
    EXPECT_EQ(t.data_bytes(0x10, 2), (std::vector<uint8_t>{0, 0}));
  }
}

TEST(TvvdDetect, AFailingTrapOrHookGivesItsDebugTextAndOnlyAnAdapterOneTurnsTheMonitorOff) {
  struct Case {
    Service service;
    uint32_t which;
    const char* text;
    bool monitor_on;
  } cases[] = {
      {Service::Install_IO_Handler, 0x3550, "TVVD: Error! Unable to hook Low Word SCSI Command port\r\n", false},
      {Service::Install_IO_Handler, 0x3552, "TVVD: Error! Unable to hook SCSI High Word port\r\n", false},
      {Service::Install_IO_Handler, 0x3562, "TVVD: Error! Unable to hook SCSI High Word port\r\n", false},
      {Service::Hook_V86_Int_Chain, 0x76, "TVVD: Error! Unable to hook Int 76h\r\n", false},
      {Service::Hook_V86_Int_Chain, 0x13, "TVVD: Error! Unable to hook Int 13h\r\n", true},
      {Service::Hook_V86_Int_Chain, 0x15, "TVVD: Error! Unable to hook Int 15h\r\n", true},
      {Service::Hook_V86_Int_Chain, 0x24, "TVVD: Error! Unable to hook Int 24h\r\n", true},
  };
  for (const Case& c : cases) {
    Tvvd t([&](Machine& m) {
      two_entry_adapter(m);
      m.fail_service(c.service, c.which);
    });
    const std::string text = std::string("debug: ") + c.text;
    ASSERT_TRUE(t.logged(text)) << c.text;
    const auto at = std::find(t.m.log().begin(), t.m.log().end(), text);
    EXPECT_EQ(*(at + 1), "Test_Debug_Installed: no debugger");
    for (const char* other : {"Hook_V86_Int_Chain 13h", "Hook_V86_Int_Chain 15h", "Hook_V86_Int_Chain 24h"})
      EXPECT_EQ(t.logged(other), c.which != std::stoul(std::string(other).substr(19, 2), nullptr, 16) ||
                                     c.service != Service::Hook_V86_Int_Chain)
          << c.text << other;
    t.command(status_error_first());
    EXPECT_EQ(t.record_after(0)[3], c.monitor_on ? 0xFF : 0x00) << c.text;
  }
}

TEST(TvvdTraps, WordAndDoublewordWritesReachTheAdapterAndAreKeptAsTheLastCommand) {
  for (bool words : {false, true}) {
    Tvvd t([](Machine& m) {
      two_entry_adapter(m);
      m.add_physical_memory(0x200000, 0x1000);
    });
    const VM_Handle vm = t.m.create_vm();
    t.command(status_error_first(), vm, 8, 0x200010, 0x200100, words);
    EXPECT_TRUE(t.logged("SCSI adapter 3550h: command block at 00200010h")) << words;
    EXPECT_TRUE(t.logged(words ? "out 3552h 0020h (word): to the hardware" : "out 3550h 00200010h (dword): to the hardware"));
    EXPECT_EQ(t.record_after(0), expected_record(1, 0, status_error_first(), 0)) << words;
  }
}

TEST(TvvdTraps, AnyOtherAccessToACommandRegisterHaltsTheMachine) {
  struct Case {
    uint16_t port;
    uint32_t io_type;
    int cp;
  } cases[] = {
      {Port_A, Byte_Output, 1},     {Port_A, Byte_Input, 1},       {Port_A, Word_Input, 1},
      {Port_A, Dword_Input, 1},     {Port_B, String_IO | Word_Output, 1}, {Port_A + 2, Byte_Output, 2},
      {Port_A + 2, Dword_Output, 2}, {Port_B + 2, Word_Input, 2},   {Port_B + 2, Rep_IO | String_IO | Word_Output, 2},
  };
  for (const Case& c : cases) {
    Tvvd t;
    uint32_t data = 0x12;
    t.m.port_io(t.sys, c.port, c.io_type, data);
    EXPECT_EQ(t.m.state(), Machine::State::halted) << std::hex << c.port << " " << c.io_type;
    const std::string text = "TVVD.386 fatal error (CP " + std::to_string(c.cp) + "). System is halted.";
    EXPECT_TRUE(t.logged("fatal error (flags 00000001): " + text)) << std::hex << c.port << " " << c.io_type;
  }
}

TEST(TvvdRing, AnErrorInByteZeroOrInByteFourteenBecomesARecord) {
  std::array<uint8_t, 32> fourteen{};
  for (size_t i = 0; i < fourteen.size(); ++i) fourteen[i] = static_cast<uint8_t>(i);
  fourteen[0] = 0x0F;
  fourteen[14] = 0x40;
  std::array<uint8_t, 32> none = fourteen;
  none[14] = 0x0F;
  struct Case {
    const char* what;
    std::array<uint8_t, 32> status;
    uint8_t kind;
    int from;  // -1: no record
  } cases[] = {
      {"byte 0", status_error_first(), 8, 0},
      {"byte 14 under a first byte below 10h", fourteen, 8, 14},
      {"no error", none, 8, -1},
      {"a command without status", status_error_first(), 9, -1},
  };
  for (const Case& c : cases) {
    Tvvd t;
    Client_Reg_Struc& r = *t.m.client_regs(t.sys);
    r.Client_EAX = 0x0201;
    r.Client_EDX = 0x0083;
    t.m.soft_int(t.sys, 0x13);
    t.command(c.status, 0, c.kind);
    EXPECT_EQ(t.record_after(0), c.from < 0 ? std::vector<uint8_t>(32, 0) : expected_record(1, 3, c.status, c.from))
        << c.what;
  }
}

TEST(TvvdRing, The33rdRecordOverwritesSlotZeroAndNumbersGoOn) {
  Tvvd t;
  for (int i = 0; i < 33; ++i) t.command(status_error_first());
  EXPECT_EQ(t.record_after(32), expected_record(33, 0, status_error_first(), 0));
  EXPECT_EQ(t.record_after(0), expected_record(2, 0, status_error_first(), 0)) << "the oldest the ring holds";
  EXPECT_EQ(t.record_after(33), expected_record(2, 0, status_error_first(), 0));
}

// The command's address comes from whatever a VM wrote to the register:
// only memory the machine holds is read, wherever the interrupt arrives.
TEST(TvvdRing, OnlyHeldPhysicalMemoryIsReadForTheCommandAndItsStatus) {
  struct Case {
    const char* what;
    uint32_t command_at;
    uint32_t status_at;
    bool record;
  } cases[] = {
      {"both in the first megabyte", 0x9000, 0x9100, true},
      {"both above it", 0x200000, 0x200F00, true},
      {"command past the held memory", 0x300000, 0x9100, false},
      {"command across the end of the held memory", 0x200FF0, 0x9100, false},
      {"status past the held memory", 0x9000, 0x300000, false},
      {"status across the end of the first megabyte", 0x9000, 0xFFFF0, false},
      {"status at the top of the address space", 0x9000, 0xFFFFFFF8, false},
  };
  for (const Case& c : cases) {
    Tvvd t([](Machine& m) {
      two_entry_adapter(m);
      m.add_physical_memory(0x200000, 0x1000);
    });
    const VM_Handle vm = t.m.create_vm();
    t.command(status_error_first(), vm, 8, c.command_at, c.status_at);
    EXPECT_TRUE(t.m.log().back().starts_with("int 76h: to the BIOS")) << c.what;
    EXPECT_EQ(t.record_after(0)[3], c.record ? 0xFF : 0x00) << c.what;
  }
}

TEST(TvvdDisk, ReadsAndWritesLandInTheirSizeClassesAndTotals) {
  Tvvd t;
  struct Request {
    uint8_t ah;
    uint8_t al;
    uint8_t dl;
  };
  const std::vector<Request> requests = {
      {2, 0, 0x81}, {2, 1, 0x81}, {2, 8, 0x81},  {2, 16, 0x81}, {2, 17, 0x81}, {2, 64, 0x81}, {2, 65, 0x81},
      {3, 4, 0x81}, {3, 5, 0x81}, {3, 32, 0x81}, {3, 33, 0x81}, {3, 255, 0x81},
      {2, 9, 0x01},   // a floppy
      {4, 9, 0x81},   // a verify
      {2, 3, 0x9F},   // the table's last disk
      {2, 9, 0xA0},   // past the table's 32 disks
  };
  for (const Request& q : requests) {
    Client_Reg_Struc& r = *t.m.client_regs(t.sys);
    r.Client_EAX = uint32_t{q.ah} << 8 | q.al;
    r.Client_EDX = q.dl;
    const Client_Reg_Struc before = r;
    t.m.soft_int(t.sys, 0x13);
    EXPECT_EQ(r, before);
    EXPECT_TRUE(t.m.log().back().starts_with("int 13h: to the BIOS"));
  }
  auto stats = [&t](uint8_t disk) {
    EXPECT_EQ(Tvvd::code(t.call(0x1300, 68, disk, 0x200)), 0);
    std::vector<uint32_t> counters;
    for (uint32_t i = 0; i < 17; ++i) counters.push_back(load32(t.data(0x200, 68), i * 4));
    return counters;
  };
  EXPECT_EQ(stats(1), (std::vector<uint32_t>{0, 171, 329, 2, 0, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1}));
  EXPECT_EQ(stats(31), (std::vector<uint32_t>{0, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(stats(0), std::vector<uint32_t>(17, 0));
  EXPECT_EQ(Tvvd::code(t.call(0x1300, 68, 32, 0x200)), TVVD_Bad_Buffer) << "no 33rd disk";
  EXPECT_EQ(Tvvd::code(t.call(0x1300, 67, 1, 0x200)), TVVD_Bad_Buffer);
  t.command(status_error_first());
  EXPECT_EQ(t.record_after(0)[12], 0x1F) << "the last disk read or written, not the floppy or A0h";
}

TEST(TvvdHooks, DiskBusyAndCompleteAreConsumedOnlyWhileTheUseCounterIsAboveZero) {
  Tvvd t;
  auto int15 = [&t](uint32_t eax) {
    Client_Reg_Struc& r = *t.m.client_regs(t.sys);
    r = Client_Reg_Struc{eax, 0x11, 0x22, 0x33};
    const Client_Reg_Struc before = r;
    t.m.soft_int(t.sys, 0x15);
    EXPECT_EQ(r, before);
    return t.m.log().back() == "int 15h: consumed by a hook";
  };
  EXPECT_FALSE(int15(0x9000));
  EXPECT_FALSE(int15(0x9100));
  EXPECT_EQ(Tvvd::code(t.call(0x9000, 0, 1)), 0);
  EXPECT_TRUE(int15(0x9000));
  EXPECT_TRUE(int15(0x9100));
  EXPECT_TRUE(int15(0xABCD9000)) << "AX is what counts";
  EXPECT_FALSE(int15(0x9001));
  EXPECT_FALSE(int15(0x9200));
  EXPECT_EQ(Tvvd::code(t.call(0x9000, 0, 0)), 0);
  EXPECT_FALSE(int15(0x9000));
}

TEST(TvvdHooks, ACriticalErrorFailsInTheClaimedVmOnlyUntilItStopsRunning) {
  Tvvd t;
  auto int24 = [&t](VM_Handle vm) {
    Client_Reg_Struc& r = *t.m.client_regs(vm);
    r.Client_EAX = 0x1200;
    t.m.soft_int(vm, 0x24);
    return r.Client_EAX;
  };
  const VM_Handle before = t.m.create_vm();
  EXPECT_EQ(Tvvd::code(t.call(0x9100)), 0);
  EXPECT_EQ(Tvvd::code(t.call(0x9100)), TVVD_Already) << "a claim is armed already";
  const VM_Handle claimed = t.m.create_vm();
  const VM_Handle other = t.m.create_vm();
  EXPECT_EQ(Tvvd::code(t.call(0x9200, 0, 0, 0x300)), 0);
  EXPECT_EQ(load32(t.data(0x300, 4), 0), claimed);
  EXPECT_EQ(int24(claimed), 0x1203u);
  EXPECT_EQ(t.m.log().back(), "int 24h: consumed by a hook");
  for (VM_Handle vm : {before, other, t.sys}) {
    EXPECT_EQ(int24(vm), 0x1200u) << vm;
    EXPECT_TRUE(t.m.log().back().starts_with("int 24h: to the BIOS")) << vm;
  }
  t.m.close_vm(claimed);
  EXPECT_EQ(Tvvd::code(t.call(0x9200, 0, 0, 0x300)), 0);
  EXPECT_EQ(load32(t.data(0x300, 4), 0), 0u);
  EXPECT_EQ(Tvvd::code(t.call(0x9100)), 0) << "the claim went with the creation";
}

}  // namespace
}  // namespace vxd
