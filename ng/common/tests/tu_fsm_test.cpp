// The state machines' engine: the transitions a table gives, the lines a
// transition traces when the trace takes level 3, and none when it does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "mora/co/trace.h"
#include "ng/common/tu_fsm.h"

namespace {

using msg_test::Install;
using msg_test::Task;

constexpr TU_FSM_ROW kRows[] = {{1, 7, 2, 5}, {2, 8, 1, 6}};
constexpr TU_FSM kMachine{"TEST_MACHINE", kRows, 2};

// The texts of the trace lines of the machine, in order.
std::vector<std::string> machine_lines(const Install& inst) {
  std::vector<std::string> out;
  std::istringstream in(msg_test::read_file(inst.dir() / "kvxtrc1"));
  for (std::string l; std::getline(in, l);)
    if (l.find("TEST_MACHINE") != std::string::npos) out.push_back(l.substr(l.find(" : ") + 3));
  return out;
}

// The trace of the area the next task start creates: every component at
// `level`.
struct TraceLevel {
  explicit TraceLevel(char level) { setenv("kvxitrc", std::string(1, level).c_str(), 1); }
  ~TraceLevel() { unsetenv("kvxitrc"); }
};

}  // namespace

TEST(TuFsm, ATransitionAndABadPairTraceTheirLinesAtLevelThreeOnly) {
  for (const char tc : {'3', '4'}) {
    SCOPED_TRACE(std::string("traced at ") + tc);
    TraceLevel trace(tc);
    Install inst;
    Task task;
    const TU_FSM_ROW good = tu_fsm_step(task.ctx(), kMachine, 1, 7);
    EXPECT_EQ(good.new_state, 2);
    EXPECT_EQ(good.action, 5);
    const TU_FSM_ROW bad = tu_fsm_step(task.ctx(), kMachine, 2, 7);
    EXPECT_EQ(bad.new_state, 1);
    EXPECT_EQ(bad.action, 0);
    const TU_FSM_ROW invalid = tu_fsm_step(task.ctx(), kMachine, 3, 8);
    EXPECT_EQ(invalid.action, 0);
    task.end();
    const std::vector<std::string> expected = {
        "FSM TEST_MACHINE entered", "  Current state = 1", "  Input = 7", "  new state = 2", "  action    = 5",
        "End of FSM", "Perform action 5",
        "FSM TEST_MACHINE entered", "  Current state = 2", "  Input = 7", "Bad state/event combination",
        "  new state = 1", "  action    = 0", "End of FSM", "Perform action 0",
        "FSM TEST_MACHINE entered", "  Current state = 3", "  Input = 8", "Current State Invalid",
        "  new state = 1", "  action    = 0", "End of FSM", "Perform action 0"};
    EXPECT_EQ(machine_lines(inst), tc == '3' ? expected : std::vector<std::string>{});
  }
}
