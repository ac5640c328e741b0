// The simulated machine: init order, control messages, VMs, the entry
// query and calls through entries, reset and fatal errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vmm/tests/vmm_test_devices.h"
#include "platform/vmm/vmm.h"

namespace plat::vmm {
namespace {

using namespace testing;

// "NAME Message EBX=... EDX=... ...: carry clear" for every control delivery.
std::vector<std::string> deliveries(const Machine& machine) {
  std::vector<std::string> out;
  for (const std::string& line : machine.log())
    if (line.rfind("control ", 0) == 0) out.push_back(line.substr(8));
  return out;
}

// "NAME Message" pairs only, for order checks.
std::vector<std::string> delivery_names(const Machine& machine) {
  std::vector<std::string> out;
  for (const std::string& line : deliveries(machine)) {
    const auto second = line.find(' ', line.find(' ') + 1);
    out.push_back(line.substr(0, second));
  }
  return out;
}

TEST(VmmBoot, DevicesStartInInitOrderWhateverOrderTheyAreAdded) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("LATE", 3, 0x90000000)));
  ASSERT_TRUE(machine.add_device(test_device("EARLY", 1, 0x10000000)));
  ASSERT_TRUE(machine.add_device(test_device("MIDA", 2, 0x38000000)));
  ASSERT_TRUE(machine.add_device(test_device("MIDB", 4, 0x38000000)));
  ASSERT_TRUE(machine.boot());
  std::vector<std::string> expected;
  for (const char* message : {"Sys_Critical_Init", "Device_Init", "Init_Complete"})
    for (const char* device : {"EARLY", "MIDA", "MIDB", "LATE"}) expected.push_back(std::string(device) + " " + message);
  EXPECT_EQ(delivery_names(machine), expected);
  for (const std::string& line : deliveries(machine)) {
    EXPECT_NE(line.find("EBX=" + std::string("00000001")), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(": carry clear")) << line;
  }
  std::vector<std::string> table;
  for (const VxD_Desc_Block& ddb : machine.devices()) table.push_back(ddb_name(ddb));
  EXPECT_EQ(table, (std::vector<std::string>{"EARLY", "MIDA", "MIDB", "LATE"}));
}

TEST(VmmBoot, ProcedureFieldsHoldTableIndexesNotAddresses) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("ONE", 1, 1, answer_clear, api_record, nullptr)));
  ASSERT_TRUE(machine.add_device(test_device("TWO", 2, 2, answer_clear, nullptr, api_record)));
  ASSERT_TRUE(machine.boot());
  const auto blocks = machine.devices();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].DDB_Control_Proc, 1u);
  EXPECT_EQ(blocks[0].DDB_V86_API_Proc, 2u);
  EXPECT_EQ(blocks[0].DDB_PM_API_Proc, 0u);
  EXPECT_EQ(blocks[1].DDB_Control_Proc, 3u);
  EXPECT_EQ(blocks[1].DDB_V86_API_Proc, 0u);
  EXPECT_EQ(blocks[1].DDB_PM_API_Proc, 4u);
}

TEST(VmmBoot, DeviceThatFailsInitIsNotLoadedAndGivesNoEntry) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("BAD", 7, 1, refuse_device_init, api_record, api_record)));
  ASSERT_TRUE(machine.add_device(test_device("GOOD", 8, 2)));
  ASSERT_TRUE(machine.boot());
  EXPECT_EQ(delivery_names(machine), (std::vector<std::string>{"BAD Sys_Critical_Init", "GOOD Sys_Critical_Init",
                                                               "BAD Device_Init", "GOOD Device_Init",
                                                               "GOOD Init_Complete"}));
  ASSERT_EQ(machine.devices().size(), 1u);
  Client_Reg_Struc& regs = *machine.client_regs(machine.Get_Sys_VM_Handle());
  regs.Client_EAX = 0x1684;
  regs.Client_EBX = 7;
  ASSERT_TRUE(machine.soft_int(machine.Get_Sys_VM_Handle(), 0x2F));
  EXPECT_EQ(regs.Client_ES, 0);
  EXPECT_EQ(regs.Client_EDI, 0u);
  // Its PM procedure still sits in the table, but it is no entry any more.
  EXPECT_FALSE(machine.call_entry(machine.Get_Sys_VM_Handle(), PM_Entry_Selector, 3));
}

TEST(VmmBoot, AddingIsRefusedAfterBootAndForATakenId) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("ONE", 1, 1)));
  EXPECT_FALSE(machine.add_device(test_device("AGAIN", 1, 2)));
  EXPECT_FALSE(machine.add_device(Device_Module{test_ddb("NOPROC", 5, 1), nullptr, nullptr, nullptr, nullptr}));
  ASSERT_TRUE(machine.boot());
  EXPECT_FALSE(machine.boot());
  EXPECT_FALSE(machine.add_device(test_device("LATER", 2, 3)));
  EXPECT_EQ(machine.devices().size(), 1u);
}

TEST(VmmVms, SystemVmFirstThenCreatedAndClosedWithTheirMessages) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("ONE", 1, 1)));
  ASSERT_TRUE(machine.add_device(test_device("TWO", 2, 2)));
  ASSERT_TRUE(machine.boot());
  const VM_Handle sys = machine.Get_Sys_VM_Handle();
  EXPECT_EQ(machine.vms(), std::vector<VM_Handle>{sys});
  const size_t before = deliveries(machine).size();
  const VM_Handle vm = machine.create_vm();
  ASSERT_NE(vm, 0u);
  ASSERT_NE(vm, sys);
  EXPECT_EQ(machine.vms(), (std::vector<VM_Handle>{sys, vm}));
  ASSERT_TRUE(machine.close_vm(vm));
  EXPECT_EQ(machine.vms(), std::vector<VM_Handle>{sys});
  EXPECT_FALSE(machine.close_vm(vm));
  EXPECT_FALSE(machine.close_vm(sys));
  const auto all = deliveries(machine);
  const std::vector<std::string> after(all.begin() + static_cast<long>(before), all.end());
  EXPECT_EQ(after, (std::vector<std::string>{
                       "ONE Create_VM EBX=00000002 EDX=00000000 ESI=00000000 EDI=00000000: carry clear",
                       "TWO Create_VM EBX=00000002 EDX=00000000 ESI=00000000 EDI=00000000: carry clear",
                       "ONE VM_Not_Executeable EBX=00000002 EDX=00000020 ESI=00000000 EDI=00000000: carry clear",
                       "TWO VM_Not_Executeable EBX=00000002 EDX=00000020 ESI=00000000 EDI=00000000: carry clear"}));
}

TEST(VmmVms, RefusedCreationLeavesNoVmAndTellsEveryDevice) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("ONE", 1, 1)));
  ASSERT_TRUE(machine.add_device(test_device("NOVM", 2, 2, refuse_create_vm)));
  ASSERT_TRUE(machine.add_device(test_device("THREE", 3, 3)));
  ASSERT_TRUE(machine.boot());
  const size_t before = deliveries(machine).size();
  EXPECT_EQ(machine.create_vm(), 0u);
  EXPECT_EQ(machine.vms().size(), 1u);
  const auto all = deliveries(machine);
  const std::vector<std::string> after(all.begin() + static_cast<long>(before), all.end());
  // The round ends at the refusal; THREE never hears of the VM's creation.
  EXPECT_EQ(after, (std::vector<std::string>{
                       "ONE Create_VM EBX=00000002 EDX=00000000 ESI=00000000 EDI=00000000: carry clear",
                       "NOVM Create_VM EBX=00000002 EDX=00000000 ESI=00000000 EDI=00000000: carry set",
                       "ONE VM_Not_Executeable EBX=00000002 EDX=00000004 ESI=00000000 EDI=00000000: carry clear",
                       "NOVM VM_Not_Executeable EBX=00000002 EDX=00000004 ESI=00000000 EDI=00000000: carry clear",
                       "THREE VM_Not_Executeable EBX=00000002 EDX=00000004 ESI=00000000 EDI=00000000: carry clear"}));
}

TEST(VmmVms, FocusAndShutdownAreDeliveredToEveryDevice) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("ONE", 1, 1)));
  ASSERT_TRUE(machine.add_device(test_device("TWO", 2, 2)));
  ASSERT_TRUE(machine.boot());
  const VM_Handle vm = machine.create_vm();
  EXPECT_TRUE(machine.set_focus(vm, 0x0277));
  machine.shutdown();
  EXPECT_EQ(machine.state(), Machine::State::off);
  const auto all = deliveries(machine);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()),
            (std::vector<std::string>{
                "ONE Set_Device_Focus EBX=00000002 EDX=00000277 ESI=00000000 EDI=00000000: carry clear",
                "TWO Set_Device_Focus EBX=00000002 EDX=00000277 ESI=00000000 EDI=00000000: carry clear",
                "ONE Sys_Critical_Exit EBX=00000001 EDX=00000000 ESI=00000000 EDI=00000000: carry clear",
                "TWO Sys_Critical_Exit EBX=00000001 EDX=00000000 ESI=00000000 EDI=00000000: carry clear"}));
  EXPECT_EQ(machine.create_vm(), 0u);
}

// The entry query for each mode and device: ES:DI, and nothing else changes.
TEST(VmmEntries, QueryGivesTheEntryOfTheCallersModeOrNone) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("BOTH", 0x0277, 1, answer_clear, api_record, api_record)));
  ASSERT_TRUE(machine.add_device(test_device("PMONLY", 0x0300, 2, answer_clear, nullptr, api_record)));
  ASSERT_TRUE(machine.boot());
  const VM_Handle v86_vm = machine.create_vm();
  const VM_Handle pm_vm = machine.Get_Sys_VM_Handle();
  struct Case {
    VM_Handle vm;
    uint16_t id;
    uint16_t es;
    uint16_t di;
  } cases[] = {
      {v86_vm, 0x0277, V86_Entry_Segment, 2}, {pm_vm, 0x0277, PM_Entry_Selector, 3},
      {v86_vm, 0x0300, 0, 0},                 {pm_vm, 0x0300, PM_Entry_Selector, 5},
      {v86_vm, 0x1234, 0, 0},                 {pm_vm, 0x1234, 0, 0},
  };
  for (const Case& c : cases) {
    Client_Reg_Struc& regs = *machine.client_regs(c.vm);
    regs = Client_Reg_Struc{};
    regs.Client_EAX = 0x1684;
    regs.Client_EBX = 0xABCD0000u | c.id;
    regs.Client_EDI = 0x55550000;
    regs.Client_ES = 0x9999;
    Client_Reg_Struc expected = regs;
    expected.Client_ES = c.es;
    expected.Client_EDI = 0x55550000u | c.di;
    ASSERT_TRUE(machine.soft_int(c.vm, 0x2F));
    EXPECT_EQ(regs, expected) << "device " << c.id << " VM " << c.vm;
  }
}

TEST(VmmEntries, CallThroughAnEntryReachesTheDeviceWithTheCallersVmAndRegisters) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("BOTH", 0x0277, 1, answer_clear, api_record, api_record)));
  ASSERT_TRUE(machine.boot());
  const VM_Handle vm = machine.create_vm();
  Client_Reg_Struc& regs = *machine.client_regs(vm);
  regs.Client_EAX = 0x42;
  api_seen = {};
  ASSERT_TRUE(machine.call_entry(vm, V86_Entry_Segment, 2));
  EXPECT_EQ(api_seen.n_calls, 1);
  EXPECT_EQ(api_seen.vm, vm);
  EXPECT_EQ(api_seen.regs.Client_EAX, 0x42u);
  EXPECT_EQ(regs.Client_ECX, 0xC0FFEEu);
  // Not entries: the control procedure, the PM entry from V86, another
  // segment, an index past the table.
  for (auto [segment, offset] : {std::pair<uint16_t, uint16_t>{V86_Entry_Segment, 1}, {V86_Entry_Segment, 3},
                                 {PM_Entry_Selector, 3}, {0x1234, 2}, {V86_Entry_Segment, 99}})
    EXPECT_FALSE(machine.call_entry(vm, segment, offset)) << segment << ":" << offset;
  EXPECT_EQ(api_seen.n_calls, 1);
}

TEST(VmmStop, RebootProcessorReachesEveryDeviceThenNothingRuns) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("ONE", 1, 1, answer_clear, api_reset, nullptr)));
  ASSERT_TRUE(machine.add_device(test_device("TWO", 2, 2)));
  ASSERT_TRUE(machine.boot());
  const VM_Handle vm = machine.create_vm();
  Client_Reg_Struc& regs = *machine.client_regs(vm);
  ASSERT_TRUE(machine.call_entry(vm, V86_Entry_Segment, 2));
  EXPECT_EQ(machine.state(), Machine::State::reset);
  const auto names = delivery_names(machine);
  EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (std::vector<std::string>{"ONE Reboot_Processor", "TWO Reboot_Processor"}));
  EXPECT_EQ(regs.Client_ECX, 0u) << "the call came back after the reset";
  const size_t n_lines = machine.log().size();
  EXPECT_EQ(machine.log().back(), "reset: the processor is reset, the machine has stopped");
  EXPECT_TRUE(machine.System_Control(Crit_Reboot_Notify, vm, 0, 0, 0));
  EXPECT_EQ(machine.create_vm(), 0u);
  EXPECT_FALSE(machine.soft_int(vm, 0x2F));
  EXPECT_FALSE(machine.call_entry(vm, V86_Entry_Segment, 2));
  machine.Out_Debug_String("after");
  machine.shutdown();
  EXPECT_EQ(machine.log().size(), n_lines);
  EXPECT_EQ(machine.state(), Machine::State::reset);
}

TEST(VmmStop, FatalErrorHaltsWithItsTextAndDebugServicesAreLogged) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("ONE", 1, 1, answer_clear, nullptr, api_debug_then_fatal)));
  ASSERT_TRUE(machine.boot());
  ASSERT_TRUE(machine.call_entry(machine.Get_Sys_VM_Handle(), PM_Entry_Selector, 2));
  EXPECT_EQ(machine.state(), Machine::State::halted);
  const auto& log = machine.log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"Test_Debug_Installed: no debugger", "debug: about to fail",
                                      "fatal error (flags 00000000): disk table damaged",
                                      "halt: the machine has stopped"}));
}

TEST(VmmStop, RoundEndsAtTheFirstDeviceThatAnswersWithCarry) {
  Machine machine;
  ASSERT_TRUE(machine.add_device(test_device("ONE", 1, 1, refuse_create_vm)));
  ASSERT_TRUE(machine.add_device(test_device("TWO", 2, 2)));
  ASSERT_TRUE(machine.boot());
  EXPECT_TRUE(machine.System_Control(Create_VM, 9, 0, 0, 0));
  EXPECT_FALSE(machine.System_Control(Device_Reboot_Notify, 9, 0, 0, 0));
  const auto names = delivery_names(machine);
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"ONE Create_VM", "ONE Device_Reboot_Notify", "TWO Device_Reboot_Notify"}));
  EXPECT_TRUE(machine.running());
}

}  // namespace
}  // namespace plat::vmm
