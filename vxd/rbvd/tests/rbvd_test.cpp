// The reboot device on the simulated machine: its block, its entries, the
// reboot's three System_Control calls, its API table, and kvxvmmrun.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/test_install.h"
#include "platform/vmm/tests/vmm_run.h"
#include "platform/vmm/tests/vmm_test_devices.h"
#include "platform/vmm/vmm.h"
#include "vxd/rbvd/rbvd.h"

namespace vxd {
namespace {

using namespace plat::vmm;
using plat::vmm::testing::test_device;

std::vector<std::string> deliveries(const Machine& machine) {
  std::vector<std::string> out;
  for (const std::string& line : machine.log())
    if (line.rfind("control ", 0) == 0) out.push_back(line.substr(8));
  return out;
}

TEST(RbvdBlock, SixtyBytesAsTheMachineHoldsThem) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(rbvd_module()));
  ASSERT_TRUE(machine.boot());
  ASSERT_EQ(machine.devices().size(), 1u);
  const VxD_Desc_Block ddb = machine.devices()[0];
  std::array<unsigned char, 60> bytes;
  std::memcpy(bytes.data(), &ddb, bytes.size());
  const std::array<unsigned char, 60> golden = {
      0x00, 0x00, 0x00, 0x00,                          // next
      0x0A, 0x03,                                      // SDK version 3.10
      0x77, 0x02,                                      // device id
      0x02, 0x00,                                      // version 2.0
      0x00, 0x00,                                      // flags
      'R',  'B',  'V',  'D',  ' ',  ' ',  ' ',  ' ',   // name
      0x00, 0x00, 0x00, 0x38,                          // init order
      0x01, 0x00, 0x00, 0x00,                          // control procedure: table index 1
      0x02, 0x00, 0x00, 0x00,                          // V86 API procedure: 2
      0x03, 0x00, 0x00, 0x00,                          // PM API procedure: 3
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // V86 and PM API CS:IP, reference data
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // service table pointer and size, reserved
  };
  EXPECT_EQ(bytes, golden);
  EXPECT_STREQ(rbvd_module().description, "Win386 MXWCOBOT Device");
}

TEST(RbvdBlock, EveryControlMessageReturnsWithCarryClear) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(rbvd_module()));
  ASSERT_TRUE(machine.boot());
  const VM_Handle vm = machine.create_vm();
  ASSERT_NE(vm, 0u);
  EXPECT_TRUE(machine.set_focus(vm, 0));
  EXPECT_TRUE(machine.close_vm(vm));
  for (uint32_t message : {uint32_t{Crit_Reboot_Notify}, uint32_t{Device_Reboot_Notify}, 0x13u, 0x1Au})
    EXPECT_FALSE(machine.System_Control(message, machine.Get_Sys_VM_Handle(), 1, 2, 3)) << message;
  machine.shutdown();
  const auto all = deliveries(machine);
  EXPECT_EQ(all.size(), 11u);
  for (const std::string& line : all) EXPECT_TRUE(line.ends_with(": carry clear")) << line;
}

// RBVD between two other devices, booted, with a V86 VM beside the system VM.
struct RebootMachine {
  Machine machine;
  VM_Handle v86_vm = 0;
  RebootMachine() {
    machine.add_device(test_device("LAST", 0x0400, 0x90000000));
    machine.add_device(rbvd_module());
    machine.add_device(test_device("FIRST", 0x0300, 0x00001000));
    machine.boot();
    v86_vm = machine.create_vm();
  }
  // The entry the query gives a client of `vm`, as the client would ask.
  std::pair<uint16_t, uint16_t> query(VM_Handle vm, uint16_t device_id) {
    Client_Reg_Struc& regs = *machine.client_regs(vm);
    regs.Client_EAX = 0x1684;
    regs.Client_EBX = device_id;
    machine.soft_int(vm, 0x2F);
    return {regs.Client_ES, static_cast<uint16_t>(regs.Client_EDI)};
  }
};

TEST(RbvdEntries, QueryGivesRbvdsEntriesAndNoneForAnUnknownId) {
  RebootMachine m;
  EXPECT_EQ(m.query(m.v86_vm, 0x0277), std::make_pair(V86_Entry_Segment, uint16_t{3}));
  EXPECT_EQ(m.query(m.machine.Get_Sys_VM_Handle(), 0x0277), std::make_pair(PM_Entry_Selector, uint16_t{4}));
  EXPECT_EQ(m.query(m.v86_vm, 0x0278), std::make_pair(uint16_t{0}, uint16_t{0}));
  EXPECT_EQ(m.query(m.machine.Get_Sys_VM_Handle(), 0x0278), std::make_pair(uint16_t{0}, uint16_t{0}));
}

TEST(RbvdReboot, V86TwoAndPmFiveNotifyEveryDeviceThenResetTheMachine) {
  struct Case {
    bool v86;
    uint32_t fn;
  } cases[] = {{true, 2}, {false, 5}};
  for (const Case& c : cases) {
    RebootMachine m;
    const VM_Handle vm = c.v86 ? m.v86_vm : m.machine.Get_Sys_VM_Handle();
    const auto [segment, offset] = m.query(vm, RBVD_Device_ID);
    Client_Reg_Struc& regs = *m.machine.client_regs(vm);
    regs.Client_EAX = c.fn;
    regs.Client_EDX = 0x11111111;
    regs.Client_ESI = 0x22222222;
    regs.Client_EDI = 0x33330000 | offset;
    const size_t before = deliveries(m.machine).size();
    ASSERT_TRUE(m.machine.call_entry(vm, segment, offset));
    const auto all = deliveries(m.machine);
    std::vector<std::string> expected;
    char params[80];
    std::snprintf(params, sizeof params, " EBX=%08X EDX=00000000 ESI=00000000 EDI=00000000: carry clear", vm);
    for (const char* message : {"Crit_Reboot_Notify", "Device_Reboot_Notify", "Reboot_Processor"})
      for (const char* device : {"FIRST", "RBVD", "LAST"}) expected.push_back(std::string(device) + " " + message + params);
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), expected) << c.fn;
    EXPECT_EQ(m.machine.log().back(), "reset: the processor is reset, the machine has stopped");
    EXPECT_EQ(m.machine.state(), Machine::State::reset);
  }
}

// Every row but the reboots: nothing changes, or carry is set and nothing
// else; the machine runs on and no control message goes out.
TEST(RbvdApi, TableRowsForBothEntries) {
  struct Row {
    bool v86;
    uint32_t fn;
    bool carry;
  } rows[] = {
      {true, 0, false},          {true, 1, false},         {true, 3, false},          {true, 4, false},
      {true, 5, true},           {true, 6, true},          {true, 0xFFFFFFFF, true},  {true, 0x10002, true},
      {false, 0, false},         {false, 1, false},        {false, 2, false},         {false, 3, false},
      {false, 4, false},         {false, 6, true},         {false, 7, true},          {false, 0x10002, true},
      {false, 0x10005, true},
  };
  for (const Row& row : rows) {
    for (uint32_t flags_in : {0x00000202u, 0x00000203u}) {
      RebootMachine m;
      const VM_Handle vm = row.v86 ? m.v86_vm : m.machine.Get_Sys_VM_Handle();
      const auto [segment, offset] = m.query(vm, RBVD_Device_ID);
      Client_Reg_Struc& regs = *m.machine.client_regs(vm);
      regs = Client_Reg_Struc{row.fn, 0xB1, 0xC1, 0xD1, 0x51, 0xD0, 0xBF, 0x5F, 0x1F, flags_in,
                              0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
      Client_Reg_Struc expected = regs;
      if (row.carry) expected.set_carry();
      const size_t before = deliveries(m.machine).size();
      ASSERT_TRUE(m.machine.call_entry(vm, segment, offset));
      EXPECT_EQ(regs, expected) << (row.v86 ? "V86 " : "PM ") << std::hex << row.fn << " flags " << flags_in;
      EXPECT_EQ(deliveries(m.machine).size(), before) << std::hex << row.fn;
      EXPECT_TRUE(m.machine.running()) << std::hex << row.fn;
    }
  }
}

// kvxvmmrun, a real process, loading the device by its name.
class RbvdRun : public ::testing::Test {
 protected:
  plat::TestInstall install;

  int run(const std::vector<std::string>& args, std::string& out) {
    return plat::vmm::testing::run_vmmrun(install.dir(), args, out);
  }

  std::string script(const std::string& text) {
    const std::string path = install.dir() + "/calls.txt";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(RbvdRun, SmallScriptGivesTheSameLogTwiceAndEndsInTheReset) {
  const std::string path = script(
      "create\nset EAX=1684 EBX=0277\nint 2F\nout 0064 FE\nint 13\nset EAX=4\ncall\n"
      "set EAX=2\ncall\nset EAX=1\ncall\n");
  std::string first;
  std::string second;
  ASSERT_EQ(run({path, "rbvd"}, first), 0) << first;
  ASSERT_EQ(run({path, "RBVD"}, second), 0) << second;
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find("add RBVD id 0277h init order 38000000h \"Win386 MXWCOBOT Device\"\n"), std::string::npos) << first;
  EXPECT_NE(first.find("entry query 0277h: FC00:0002\n"), std::string::npos) << first;
  EXPECT_NE(first.find("reset: the processor is reset, the machine has stopped\n"
                       "(2 script step(s) not run: the machine had stopped)\n"),
            std::string::npos)
      << first;
}

TEST_F(RbvdRun, BadDeviceOrScriptIsRefusedBeforeTheMachineRuns) {
  const std::string good = script("create\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{good, "../rbvd"}, "kvxvmmrun: \"../rbvd\" is no device name (1 to 8 letters and digits)\n"},
      {{good, "nosuch"}, "kvxvmmrun: device nosuch: the module kvxnosuch cannot be loaded\n"},
      {{good, "vmm"}, "kvxvmmrun: the module kvxvmm holds no device VMM\n"},
      {{install.dir() + "/none.txt", "rbvd"}, nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(run(c.args, out), 1) << out;
    if (c.message != nullptr) {
      EXPECT_EQ(out, c.message);
    }
    EXPECT_EQ(out.find("boot"), std::string::npos) << out;
  }
  std::string out;
  const std::string bad = script("create\ncall 12\n");
  EXPECT_EQ(run({bad, "rbvd"}, out), 1);
  EXPECT_EQ(out, "kvxvmmrun: " + bad + ": line 2: bad address \"12\" (SEGMENT:OFFSET)\n");
}

}  // namespace
}  // namespace vxd
