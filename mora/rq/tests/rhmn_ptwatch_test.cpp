// The request handler main and the process of its processing task (the
// stand-in): a task killed while it holds an element is started again and
// the element completes; a task that dies at once again and again stops
// the main with its code; a killed main takes its task along, and the next
// main carries the element on; a task left running by an earlier start is
// ended before the main starts its own.
#include <chrono>

#include "mora/rq/tests/rhmn_testenv.h"

namespace rhmn_test {
namespace {

using Clock = std::chrono::steady_clock;

class RhmnTask : public ServerTest {
 protected:
  // The stand-in's process id once one other than `old` runs, or -1 when
  // none does within `seconds` (or the main has ended).
  pid_t next_task(pid_t old, int seconds = 20) {
    pid_t pid = -1;
    const bool found = wait_until(
        [&] {
          pid = standin_pid();
          return (pid > 0 && pid != old && !process_gone(pid)) || main_ended();
        },
        seconds);
    return found && !main_ended() ? pid : -1;
  }
  bool main_ended() {
    int code = 0;
    return rhmn_.wait(0, code) == 0;
  }
  // A request (sequence 5) that the first task holds for a minute before it
  // leaves a result; every later task takes it at once.
  pid_t hold_a_request() {
    script("5 0 1 60000 before\n");
    start_rhmn();
    Entry request = entry(QE_REQUEST, Q_INSTALL_REQ, 5);
    put(request);
    EXPECT_TRUE(wait_until([&] { return seen().size() == 1; })) << log();
    script("");
    return standin_pid();
  }
  bool request_done() { return list()->count == 0 && records("KVXRHORD") == 0; }
  // Exploded by the task it was held by, exploded again by the next, then
  // carried out.
  static std::vector<std::string> taken_twice() { return {"5 18", "5 18", "5 65"}; }
};

TEST_F(RhmnTask, ATaskKilledWhileItHoldsAnElementIsStartedAgainAndTheElementCompletes) {
  start_task();
  const pid_t first = hold_a_request();
  ASSERT_GT(first, 0);
  const auto killed = Clock::now();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return logged("KVXRQ211W"); })) << log();
  EXPECT_LT(Clock::now() - killed, std::chrono::seconds(1)) << "the main sees the end at once";
  EXPECT_GT(next_task(first), 0) << log();
  ASSERT_TRUE(wait_until([&] { return request_done(); })) << log();
  EXPECT_EQ(seen(), taken_twice());
  EXPECT_TRUE(logged("KVXRQ211W: The processing task (process " + std::to_string(first) +
                     ") ended without its task end (signal 9)"))
      << log();
  EXPECT_EQ(count_in_log("KVXRQ211W"), 1u);
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
  EXPECT_FALSE(main_ended());
}

TEST_F(RhmnTask, ATaskThatDiesAtOnceAgainAndAgainStopsTheMainWithItsCode) {
  start_task();
  start_rhmn();
  // Every task the main starts is killed as soon as it shows itself.
  int kills = 0;
  for (pid_t pid = next_task(-1); pid > 0 && kills < 20; pid = next_task(pid)) {
    ::kill(pid, SIGKILL);
    ++kills;
  }
  EXPECT_EQ(wait_rhmn(), 5) << log();
  // The first task may have lived long enough not to count.
  EXPECT_GE(kills, 5);
  EXPECT_LE(kills, 6);
  EXPECT_EQ(count_in_log("KVXRQ212E"), 1u) << log();
  EXPECT_TRUE(logged("KVXRQ212E: The processing task ended 5 times in a row at once after its start (the last "
                     "time: signal 9): the request handler stops."))
      << log();
  EXPECT_EQ(count_in_log("KVXRQ211W"), static_cast<size_t>(kills - 1));
  EXPECT_TRUE(logged("Task kvxrhmn ended, return code 5.")) << log();
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
}

TEST_F(RhmnTask, AKilledMainTakesItsTaskAlongAndTheNextMainCompletesTheElement) {
  start_task();
  const pid_t task = hold_a_request();
  ASSERT_GT(task, 0);
  rhmn_.terminate();
  wait_rhmn();
  EXPECT_TRUE(wait_until([&] { return process_gone(task); }, 1)) << "the task ends with its main";
  start_rhmn();
  ASSERT_TRUE(wait_until([&] { return request_done(); })) << log();
  EXPECT_EQ(seen(), taken_twice());
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
  EXPECT_FALSE(logged("KVXRQ210W")) << "no task was left running";
}

TEST_F(RhmnTask, ATaskLeftRunningByAnEarlierStartIsEndedBeforeTheMainStartsItsOwn) {
  start_task();
  // A processing task that no main of this run started.
  plat::Process left;
  ASSERT_EQ(left.spawn(standin_dir() + "/kvxrhpt", {}), 0);
  ASSERT_TRUE(wait_until([&] { return logged("KVXRQ095I"); })) << log();
  start_rhmn();
  int code = 0;
  ASSERT_EQ(left.wait(1000, code), 0) << "ended before the main started";
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_TRUE(logged("KVXRQ210W: A processing task kvxrhpt of an earlier start (process " +
                     std::to_string(left.pid()) + ") was still running"))
      << log();
  // The main's own task does the work.
  EXPECT_GT(next_task(left.pid()), 0);
  Entry request = entry(QE_REQUEST, Q_INSTALL_REQ, 5);
  put(request);
  ASSERT_TRUE(wait_until([&] { return seen().size() == 2 && request_done(); })) << log();
  EXPECT_EQ(seen(), (std::vector<std::string>{"5 18", "5 65"}));
}

}  // namespace
}  // namespace rhmn_test
