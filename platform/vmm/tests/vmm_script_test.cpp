// Scripts of client calls: a whole script is checked before it runs, and
// it drives the machine the same way every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vmm/script.h"
#include "platform/vmm/tests/vmm_test_devices.h"

namespace plat::vmm {
namespace {

using namespace testing;

// RESET has init order 1 and REC has 2, so boot moves RESET to the front although it is added
// second, and a broadcast that nobody refuses reaches REC last. A failed ASSERT in here returns
// from this helper, not from the test that called it.
void boot_two_devices(Machine& machine) {
  ASSERT_TRUE(machine.add_device(test_device("REC", 0x0100, 2, answer_clear, api_record, api_record)));
  ASSERT_TRUE(machine.add_device(test_device("RESET", 0x0200, 1, answer_clear, api_reset, nullptr)));
  ASSERT_TRUE(machine.boot());
}

TEST(VmmScript, MistakesNameTheirLineAndNothingIsTaken) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"create\nfly 1\n", "line 2: unknown step \"fly\""},
      {"set EAX=1 EQX=2\n", "line 1: no such register in \"EQX=2\""},
      {"set ES=10000\n", "line 1: bad value in \"ES=10000\""},
      {"set EAX=1FFFFFFFF\n", "line 1: bad value in \"EAX=1FFFFFFFF\""},
      {"# only a comment\n\nint 100\n", "line 3: bad interrupt number \"100\""},
      {"out 64\n", "line 1: out takes 2 argument(s)"},
      {"out 64 1FF\n", "line 1: bad byte \"1FF\""},
      {"call FC00\n", "line 1: bad address \"FC00\" (SEGMENT:OFFSET)"},
      {"mode real\n", "line 1: mode is v86 or pm, not \"real\""},
      {"use\n", "line 1: use takes 1 argument(s)"},
      {"create now\n", "line 1: create takes 0 argument(s)"},
  };
  for (const Case& c : cases) {
    std::vector<Script_Step> steps;
    std::string error;
    EXPECT_FALSE(parse_script(c.text, steps, error)) << c.text;
    EXPECT_EQ(error, c.error);
    // The first case has a good "create" before its bad line, so this also proves that steps
    // parsed before the mistake are not handed out.
    EXPECT_TRUE(steps.empty());
  }
}

TEST(VmmScript, StepsDriveTheCurrentVm) {
  Machine machine;
  boot_two_devices(machine);
  std::vector<Script_Step> steps;
  std::string error;
  ASSERT_TRUE(parse_script("create   # the new VM is current\n"
                           "set EAX=1684 EBX=0100h\n"
                           "int 2F\n"
                           "set EAX=0x2A\n"
                           "call\n"
                           "out 0064 FE\n"
                           "use sys\n"
                           "focus 0100\n",
                           steps, error))
      << error;
  // api_seen is a global that outlives each test, so it is cleared before the calls are counted.
  api_seen = {};
  // 99 is a value the run would not produce, so the 0 expected below must have been written by
  // run_script.
  size_t n_not_run = 99;
  ASSERT_TRUE(run_script(machine, steps, error, n_not_run)) << error;
  EXPECT_EQ(n_not_run, 0u);
  ASSERT_EQ(machine.vms().size(), 2u);
  const VM_Handle vm = machine.vms()[1];
  EXPECT_EQ(api_seen.n_calls, 1);
  EXPECT_EQ(api_seen.vm, vm);
  // api_record copies the registers before it changes them, so EAX here is what the client sent.
  // The ECX check below reads the VM's own registers and shows that call_entry copied the answer
  // back.
  EXPECT_EQ(api_seen.regs.Client_EAX, 0x2Au);
  EXPECT_EQ(machine.client_regs(vm)->Client_ECX, 0xC0FFEEu);
  const auto& log = machine.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "VM 00000002 out 0064h FEh: no trap, to the hardware"), log.end());
  // REC is the last device in init order, so its line ends the broadcast of the focus message.
  EXPECT_TRUE(log.back().starts_with("control REC Set_Device_Focus EBX=00000001 EDX=00000100")) << log.back();
}

TEST(VmmScript, SameScriptGivesTheSameLogAndStopsWithTheMachine) {
  // The first query runs in protected mode, where RESET has no entry, and the second in V86 mode,
  // where it has one. The call then resets the machine with two steps left.
  const char* text =
      "create\nmode pm\nset EAX=1684 EBX=0200\nint 2F\nmode v86\nint 2F\ncall\ncreate\nint 13\n";
  std::vector<std::string> logs[2];
  for (auto& log : logs) {
    Machine machine;
    boot_two_devices(machine);
    std::vector<Script_Step> steps;
    std::string error;
    ASSERT_TRUE(parse_script(text, steps, error)) << error;
    size_t n_not_run = 0;
    ASSERT_TRUE(run_script(machine, steps, error, n_not_run)) << error;
    EXPECT_EQ(n_not_run, 2u) << "the create and int after the reset";
    EXPECT_EQ(machine.state(), Machine::State::reset);
    log = machine.log();
  }
  EXPECT_EQ(logs[0], logs[1]);
}

TEST(VmmScript, UnknownVmEndsTheRunAtItsLine) {
  Machine machine;
  boot_two_devices(machine);
  std::vector<Script_Step> steps;
  std::string error;
  ASSERT_TRUE(parse_script("create\nclose 2\nuse 2\ncreate\n", steps, error));
  size_t n_not_run = 0;
  EXPECT_FALSE(run_script(machine, steps, error, n_not_run));
  EXPECT_EQ(error, "line 3: no VM 00000002");
  EXPECT_EQ(machine.vms().size(), 1u) << "the create after the bad line did not run";
}

}  // namespace
}  // namespace plat::vmm
