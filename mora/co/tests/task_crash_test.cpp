// Tasks across killed processes: a server program killed with SIGKILL
// starts again alone while the rest of the installation runs; processes
// starting together in a fresh installation survive the one killed in the
// middle; kill loops (SIGKILL and SIGTERM at random moments of task starts
// and ends, the croca mutex held or not) leave no slot of a dead process
// and a task count that agrees with the array; a holder of the croca mutex
// that dies is repaired by the next taker, and one ended by a fatal signal
// gives the mutex back itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "mora/co/tests/co_testenv.h"
#include "platform/liveness.h"
#include "platform/test_scale.h"

namespace {

using co_test::Install;
using co_test::Proc;
using co_test::Result;
using testing::HasSubstr;
using testing::Not;
using Clock = std::chrono::steady_clock;

// The task array as the test process sees it, under the croca mutex:
// "" when every slot in use belongs to a running process and num_tasks
// counts them, else what is wrong.
std::string array_faults() {
  std::string bad;
  co_req_croca_sema4();
  CO_TASK_SLOT* slots = co_task_array();
  uint32_t used = 0;
  for (unsigned i = 0; i < croca->max_tasks; ++i) {
    if (slots[i].name[0] == '\0') continue;
    ++used;
    if (!plat::process_alive(slots[i].pid))
      bad += "slot " + std::to_string(i) + " of dead process " + std::to_string(slots[i].pid) + "; ";
  }
  if (used != croca->num_tasks)
    bad += "num_tasks " + std::to_string(croca->num_tasks) + " but " + std::to_string(used) + " slots in use; ";
  co_clear_croca_sema4();
  return bad;
}

// Where a process that did not end is (for the failure message): its
// state, the kernel function it sleeps in and its system call.
std::string where_it_waits(const Proc& p) {
  if (p.pid() <= 0) return "";
  const std::string proc = "/proc/" + std::to_string(p.pid());
  std::string state = co_test::read_file(proc + "/status");
  if (size_t at = state.find("State:"); at != std::string::npos) state = state.substr(at, state.find('\n', at) - at);
  return "\nstill running: " + state + "; wchan " + co_test::read_file(proc + "/wchan") + "; syscall " +
         co_test::read_file(proc + "/syscall");
}

// The test process as a task of the installation: it keeps the shared area
// while the children come and go, and looks into it.
class TaskCrash : public testing::Test {
 protected:
  void SetUp() override { ctx_ = co_init_task("cotest", 0, 1); }
  std::string never() const { return inst_.file("never").string(); }
  Install inst_;
  CO_CTX ctx_ = nullptr;
};

TEST_F(TaskCrash, AKilledServerProgramStartsAgainAloneWhileTheRestRuns) {
  Proc other = inst_.start("cotask", {"info", "wait", never()});
  ASSERT_TRUE(other.wait_output("slot="));
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Proc p = inst_.start("kvxrhmn", {"info", "fxq", "RQ", "wait", never()});
    ASSERT_TRUE(p.wait_output("fxq rc=")) << p.err();
    EXPECT_THAT(p.out(), HasSubstr("slot=10 "));
    EXPECT_THAT(p.out(), HasSubstr("fxq rc=0\n"));
    if (round == 0) {
      // While it runs, its slot and its claim are its own.
      EXPECT_EQ(inst_.run("kvxrhmn", {"info"}).code, CO_EXIT_FATAL);
      CO_QUEUE_REC* h = nullptr;
      EXPECT_EQ(co_open_secq(ctx_, "RQ", &h, 8, 64, "FX"), CO_RC_SECQ_REFUSED);
    }
    kill(p.pid(), SIGKILL);
    ASSERT_EQ(p.wait().code, 128 + SIGKILL);
  }
  Result last = inst_.run("kvxrhmn", {"info", "fxq", "RQ"});
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_THAT(last.out, HasSubstr("fxq rc=0"));
  EXPECT_THAT(last.err, HasSubstr("KVXCO412W: Task kvxrhmn of process"));
  EXPECT_THAT(last.err, HasSubstr("KVXCO413W: Exclusive transfer access to queue RQ"));
  EXPECT_THAT(other.out(), HasSubstr("slot=")) << "the rest of the installation ran on";
  EXPECT_EQ(array_faults(), "");
}

// A holder of the croca mutex ended by a signal: SIGKILL leaves the mutex
// abandoned and the next taker repairs (one message naming the dead
// process); a fatal signal on the holding thread itself gives it back.
TEST_F(TaskCrash, AHolderOfTheCrocaMutexThatDiesDoesNotStopTheInstallation) {
  struct Case {
    const char* command;
    int sig;
    bool repaired;
    int code;  // the exit code: 0 for a stop that ended in order
  };
  const Case cases[] = {
      {"holdcroca", SIGKILL, true, 128 + SIGKILL},
      {"holdcrocaself", SIGKILL, true, 128 + SIGKILL},
      {"holdcrocaself", SIGTERM, false, 0},
      // held by another thread: left to the next taker, not an orderly end
      {"holdcroca", SIGTERM, true, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + strsignal(c.sig));
    Proc p = inst_.start("cotask", {"info", c.command, "wait", never()});
    ASSERT_TRUE(p.wait_output("held"));
    pid_t dead = p.pid();
    kill(dead, c.sig);
    Result end = p.wait();
    ASSERT_EQ(end.code, c.code);
    Result next = inst_.run("cotask", {"info"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_THAT(next.err, Not(HasSubstr("KVXCO013E")));
    if (c.repaired) {
      EXPECT_THAT(next.err, HasSubstr("KVXCO411W"));
      EXPECT_THAT(next.err, HasSubstr("cotask (process " + std::to_string(dead))) << "names the dead process";
    } else {
      EXPECT_THAT(next.err, Not(HasSubstr("KVXCO411W")));
    }
    EXPECT_EQ(array_faults(), "");
  }
}

// A task array that cannot be trusted (here: its offset points outside the
// area) is not repaired: the taker of the abandoned mutex ends with
// KVXCO013E as before.
TEST_F(TaskCrash, AnAreaThatCannotBeRepairedStillEndsTheTaker) {
  Proc p = inst_.start("cotask", {"info", "holdcroca", "wait", never()});
  ASSERT_TRUE(p.wait_output("held"));
  kill(p.pid(), SIGKILL);
  ASSERT_EQ(p.wait().code, 128 + SIGKILL);
  const uint32_t offset = croca->task_cb_offset;
  croca->task_cb_offset = 0xFFFFFF00u;
  Result next = inst_.run("cotask", {"info"});
  croca->task_cb_offset = offset;
  EXPECT_EQ(next.code, CO_EXIT_FATAL);
  EXPECT_THAT(next.err, HasSubstr("KVXCO013E"));
  // Once the array is sound again, the next taker repairs.
  Result after = inst_.run("cotask", {"info"});
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(array_faults(), "");
}

// Processes killed at random moments while they start and end tasks (a
// main task and a row of thread tasks): after each, a new task starts, the
// array holds no slot of a dead process and the count agrees with it.
TEST_F(TaskCrash, KillLoopsDuringTaskStartsAndEndsLeaveAConsistentArray) {
  std::mt19937 rng(20261217);
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const auto budget_end = Clock::now() + plat::test_budget(std::chrono::seconds(40));
    for (int round = 0; round < plat::test_rounds(150) && Clock::now() < budget_end; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Proc p = inst_.start("cotask", {"churn", "30"});
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
      kill(p.pid(), sig);
      Result end = p.wait(30);
      ASSERT_NE(end.code, -1) << "the killed process did not end";
      Result next = inst_.run("cotask", {"info"});
      ASSERT_EQ(next.code, 0) << next.err;
      ASSERT_EQ(array_faults(), "");
    }
  }
}

// Several processes start their first task at once in a fresh installation
// and the first is killed a few milliseconds in, perhaps while it builds
// the shared area: every survivor starts and ends normally.
TEST(TaskCrashRace, StartsRacingTheFirstKilledNoSurvivorCrashes) {
  std::mt19937 rng(1217);
  const auto budget_end = Clock::now() + plat::test_budget(std::chrono::seconds(60));
  int rounds = 0;
  for (; rounds < plat::test_rounds(200) && Clock::now() < budget_end; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    Install inst;
    Proc first = inst.start("cotask", {"info"});
    Proc second = inst.start("cotask", {"info"});
    Proc third = inst.start("cotask", {"info"});
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    kill(first.pid(), SIGKILL);
    first.wait();
    for (Proc* survivor : {&second, &third}) {
      Result r = survivor->wait();
      ASSERT_EQ(r.code, 0) << r.err << where_it_waits(*survivor);
      ASSERT_THAT(r.out, HasSubstr("slot="));
    }
  }
  EXPECT_GE(rounds, 20);
}

}  // namespace
