// The request handler main and the process of its processing task (the
// stand-in): a task killed while it holds an element is started again and
// the element completes; a task that dies at once again and again stops
// the main with its code, while one killed from outside again and again
// is started again each time; an element that ends the task every time is
// set aside and the next goes on; a killed main takes its task along, and the next
// main carries the element on; a task left running by an earlier start is
// ended before the main starts its own.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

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

// The first task runs; every one after it ends on its own (exit code 3)
// at once after its start, holding no element.
TEST_F(RhmnTask, ATaskThatDiesAtOnceAgainAndAgainStopsTheMainWithItsCode) {
  start_task();
  start_rhmn();
  const pid_t first = next_task(-1);
  ASSERT_GT(first, 0) << log();
  msg_test::write_file(dir() / "rhpt.die", "");
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(wait_rhmn(), 5) << log();
  EXPECT_EQ(count_in_log("KVXRQ212E"), 1u) << log();
  EXPECT_TRUE(logged("KVXRQ212E: The processing task ended 5 times in a row at once after its start (the last "
                     "time: exit code 3): the request handler stops."))
      << log();
  // The kill, then the first four of the tasks that died.
  EXPECT_EQ(count_in_log("KVXRQ211W"), 5u) << log();
  EXPECT_TRUE(logged("Task kvxrhmn ended, return code 5.")) << log();
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
}

// A kill from outside is no failure of the task: however soon after its
// start it comes, and however often, the main starts the task again and
// the work goes on.
TEST_F(RhmnTask, ATaskKilledFromOutsideAtOnceAgainAndAgainIsStartedAgainEachTime) {
  start_task();
  start_rhmn();
  int kills = 0;
  for (pid_t pid = next_task(-1); pid > 0 && kills < 8; pid = next_task(pid)) {
    ::kill(pid, SIGKILL);
    ++kills;
  }
  EXPECT_EQ(kills, 8) << log();
  EXPECT_GT(next_task(-1), 0) << log();
  Entry request = entry(QE_REQUEST, Q_INSTALL_REQ, 5);
  put(request);
  ASSERT_TRUE(wait_until([&] { return request_done(); })) << log();
  EXPECT_FALSE(main_ended());
  EXPECT_EQ(count_in_log("KVXRQ211W"), 8u) << log();
  EXPECT_FALSE(logged("KVXRQ212E")) << log();
}

// Two elements whose handling ends the task every time, with one between
// them: each is set aside after its fifth end with the reason, kept in its
// queue and in the list, and no longer offered, while the one between them
// is done; the main never stops. A release of the first then tries it
// again (and it completes), a cancel of the other deletes it and its record.
TEST_F(RhmnTask, AnElementThatEndsTheTaskEveryTimeIsSetAsideAndTheOthersGoOn) {
  start_task();
  script("5 die\n7 die\n");
  start_rhmn();
  for (uint32_t seq : {5u, 6u, 7u}) {
    Entry e = entry(QE_REQUEST, Q_INSTALL_REQ, seq);
    put(e);
  }
  auto taken = [&](const std::string& line) {
    const std::vector<std::string> all = seen();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  };
  ASSERT_TRUE(wait_until([&] { return count_in_log("KVXRQ215E") == 2 && taken("6 65") == 1; }, 90)) << log();
  EXPECT_EQ(taken("5 18"), 5u) << log();
  EXPECT_EQ(taken("7 18"), 5u) << log();
  EXPECT_EQ(taken("6 18"), 1u) << log();
  EXPECT_TRUE(logged("KVXRQ215E: The processing task ended 5 times in a row while it held the entry of record "))
      << log();
  EXPECT_TRUE(logged("(the last time: exit code 3): the entry is set aside")) << log();
  EXPECT_FALSE(logged("KVXRQ212E")) << log();
  EXPECT_FALSE(main_ended());
  // Kept where a person finds them: their records and elements.
  ASSERT_TRUE(wait_until([&] { return list()->count == 2; })) << log();
  EXPECT_EQ(records("KVXRHORD"), 2u);
  for (uint16_t i = list()->head; i != RQ_NO_ELEM; i = list()->elem[i].next) {
    EXPECT_NE(list()->elem[i].req_id.seq_no, 6u);
    EXPECT_EQ(list()->elem[i].status, RQ_EXPLODING);
  }
  const size_t before = seen().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(seen().size(), before) << "offered again after it was set aside";

  script("");
  for (auto [seq, type] : {std::pair{5u, Q_RELEASE_CMD}, {7u, Q_CANCEL_CMD}}) {
    Entry command = entry(QE_COMMAND, type, 100 + seq);
    RQ_CMD_DATA d{};
    d.req_id = make_id("USER1", "SRV1", seq);
    std::memcpy(command.q().type_data, &d, sizeof d);
    put(command);
  }
  ASSERT_TRUE(wait_until([&] { return request_done(); })) << log();
  EXPECT_TRUE(logged("KVXRQ216I: The entry of request @USER1 SRV1 5 0 * - : that was set aside is offered")) << log();
  EXPECT_TRUE(logged("KVXRQ217I: The entry of request @USER1 SRV1 7 0 * - : that was set aside is deleted.")) << log();
  EXPECT_EQ(taken("5 18"), 6u) << log();
  EXPECT_EQ(taken("5 65"), 1u) << log();
  EXPECT_EQ(taken("7 18"), 5u) << log();
  EXPECT_EQ(taken("7 65"), 0u) << log();
  // Set aside before its explosion, it had no records to end.
  EXPECT_FALSE(logged("KVXRQ187W")) << log();
  EXPECT_FALSE(main_ended());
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
