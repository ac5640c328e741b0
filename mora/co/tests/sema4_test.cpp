// Named semaphores: the table in croca, timed waits and their results, the
// stop ending a wait, a mutex or event of a killed process given to the next
// taker, and the release at task end.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/sema4.h"
#include "msg_testenv.h"

using namespace msg_test;
using namespace std::chrono_literals;

namespace {

CO_SEMA4_ENTRY* entry_named(const char* name) {
  std::string full = std::string("QLons:") + name;
  for (uint32_t i = 5; i < croca->max_sema4; ++i)
    if (full == co_sema4_table()[i].name) return &co_sema4_table()[i];
  return nullptr;
}

}  // namespace

TEST(Sema4, OpenRecordsTheTableOncePerTaskAndChecksTheTimedFlag) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_SEM_REC *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(co_open_sema4(ctx, "work", &a, 1, CO_SEM_MUTEX), CO_OK);
  ASSERT_EQ(co_open_sema4(ctx, "work", &b, 1, CO_SEM_MUTEX), CO_OK);
  EXPECT_EQ(a, b);
  CO_SEMA4_ENTRY* e = entry_named("work");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->use_count, 1);
  EXPECT_EQ(e->timed, 1);
  EXPECT_EQ(e->type, CO_SEM_MUTEX);
  EXPECT_EQ(e->locking_task, kSemNone);
  EXPECT_EQ(co_open_sema4(ctx, "work", &c, 0, CO_SEM_MUTEX), CO_OK);  // same task: its handle
  EXPECT_EQ(in_child([] {
              Task other("semother");
              CO_SEM_REC* h = nullptr;
              if (co_open_sema4(other.ctx(), "work", &h, 0, CO_SEM_MUTEX) != CO_RC_SEM_ERROR || h) return 1;
              if (co_open_sema4(other.ctx(), "work", &h, 1, CO_SEM_MUTEX) != CO_OK) return 2;
              if (entry_named("work")->use_count != 2) return 3;
              other.end();  // closes it again
              return 0;
            }),
            0);
  EXPECT_EQ(e->use_count, 1);

  ASSERT_EQ(co_req_sema4(ctx, a, 0), CO_OK);
  EXPECT_EQ(e->locking_task, task.tcb()->task_id);
  // Closing a held semaphore gives it back; the last close frees the entry.
  EXPECT_EQ(co_close_sema4(ctx, a), CO_OK);
  EXPECT_EQ(entry_named("work"), nullptr);
  ASSERT_EQ(co_open_sema4(ctx, "work", &a, 0, CO_SEM_MUTEX), CO_OK);
  EXPECT_EQ(entry_named("work")->use_count, 1);
  EXPECT_EQ(entry_named("work")->timed, 0);
}

TEST(Sema4, EventLetsOneThroughAndTimesOut) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_SEM_REC* ev = nullptr;
  ASSERT_EQ(co_open_sema4(ctx, "gate", &ev, 1, CO_SEM_EVENT), CO_OK);
  EXPECT_EQ(co_req_sema4(ctx, ev, 0), CO_OK);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(co_req_sema4(ctx, ev, 200), CO_RC_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_EQ(co_req_sema4(ctx, ev, 0), CO_RC_TIMEOUT);
  // Another process gives it back.
  EXPECT_EQ(in_child([] {
              Task other("semother");
              CO_SEM_REC* h = nullptr;
              co_open_sema4(other.ctx(), "gate", &h, 1, CO_SEM_EVENT);
              co_clear_sema4(other.ctx(), h);
              other.end();
              return 0;
            }),
            0);
  EXPECT_EQ(co_req_sema4(ctx, ev, 0), CO_OK);
}

TEST(Sema4, HeldMutexTimesOutAndAKilledHolderIsTakenOver) {
  Install inst;
  std::filesystem::path ready = inst.dir() / "held";
  pid_t holder = fork();
  if (holder == 0) {
    Task t("semholder");
    CO_SEM_REC* h = nullptr;
    co_open_sema4(t.ctx(), "owned", &h, 1, CO_SEM_MUTEX);
    co_req_sema4(t.ctx(), h, CO_SEM_WAIT_FOREVER);
    hand_over_file(ready, "x");
    pause();
    _exit(0);
  }
  ASSERT_TRUE(wait_file(ready));
  Task task;
  CO_CTX ctx = task.ctx();
  CO_SEM_REC* h = nullptr;
  ASSERT_EQ(co_open_sema4(ctx, "owned", &h, 1, CO_SEM_MUTEX), CO_OK);
  EXPECT_EQ(co_req_sema4(ctx, h, 0), CO_RC_TIMEOUT);
  EXPECT_EQ(co_req_sema4(ctx, h, 100), CO_RC_TIMEOUT);
  kill(holder, SIGKILL);
  int status;
  waitpid(holder, &status, 0);
  EXPECT_EQ(co_req_sema4(ctx, h, 5000), CO_OK);
  EXPECT_EQ(entry_named("owned")->locking_task, task.tcb()->task_id);
  EXPECT_EQ(co_clear_sema4(ctx, h), CO_OK);
  EXPECT_EQ(entry_named("owned")->locking_task, kSemNone);
}

TEST(Sema4, StopEndsTimedWaitsOnly) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_SEM_REC *timed = nullptr, *untimed = nullptr;
  ASSERT_EQ(co_open_sema4(ctx, "timed", &timed, 1, CO_SEM_EVENT), CO_OK);
  ASSERT_EQ(co_open_sema4(ctx, "untimed", &untimed, 0, CO_SEM_EVENT), CO_OK);
  ASSERT_EQ(co_req_sema4(ctx, timed, 0), CO_OK);
  ASSERT_EQ(co_req_sema4(ctx, untimed, 0), CO_OK);
  // A shutdown posted by another process ends the long wait early.
  std::thread poster([] {
    std::this_thread::sleep_for(300ms);
    in_child([] {
      Task other("stopper");
      co_set_signal(other.ctx(), EV_SHUT, 4);
      other.end();
      return 0;
    });
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(co_req_sema4(ctx, timed, 60000), CO_RC_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  poster.join();
  // Now pending: a timed request returns at once, even a free one.
  CO_SEM_REC* fresh = nullptr;
  ASSERT_EQ(co_open_sema4(ctx, "fresh", &fresh, 1, CO_SEM_EVENT), CO_OK);
  EXPECT_EQ(co_req_sema4(ctx, fresh, 60000), CO_RC_TIMEOUT);
  // An untimed semaphore still works: given back by another thread, taken.
  std::thread giver([&] {
    std::this_thread::sleep_for(100ms);
    co_clear_sema4(ctx, untimed);  // an event may be given back by any thread
  });
  EXPECT_EQ(co_req_sema4(ctx, untimed, 0), CO_OK);
  giver.join();
}

// A stop that arrives while a timed request takes an event: the request
// answers a time-out, and the event is as free as before, so that a lock
// made of it is not lost (its next taker would wait for ever).
TEST(Sema4, AnEventTakenAsAStopArrivesIsGivenBack) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_SEM_REC* lock = nullptr;
  ASSERT_EQ(co_open_sema4(ctx, "lock", &lock, 1, CO_SEM_EVENT), CO_OK);
  int stopped = 0;
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(co_req_sema4(ctx, lock, 0), CO_OK) << round;  // the lock is held
    uint16_t rc = 0;
    std::thread taker([&] {
      Task other("taker");
      CO_SEM_REC* h = nullptr;
      ASSERT_EQ(co_open_sema4(other.ctx(), "lock", &h, 1, CO_SEM_EVENT), CO_OK);
      rc = co_req_sema4(other.ctx(), h, 10000);
      if (rc == CO_OK) co_clear_sema4(other.ctx(), h);
      co_close_sema4(other.ctx(), h);
    });
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
    // Given back, and a stop right after: the taker may see either first.
    co_clear_sema4(ctx, lock);
    co_set_signal(ctx, EV_SHUT, 4);
    taker.join();
    co_set_signal(ctx, EV_SHUT, 0);
    stopped += rc == CO_RC_TIMEOUT;
    EXPECT_EQ(co_req_sema4(ctx, lock, 2000), CO_OK) << "round " << round << ", the taker answered " << rc;
    co_clear_sema4(ctx, lock);
  }
  EXPECT_GT(stopped, 0) << "no round met the stop";
}

TEST(Sema4, TaskEndClosesWhatItHolds) {
  Install inst;
  EXPECT_EQ(in_child([] {
              Task t("semender");
              CO_SEM_REC* h = nullptr;
              co_open_sema4(t.ctx(), "left", &h, 0, CO_SEM_MUTEX);
              co_req_sema4(t.ctx(), h, CO_SEM_WAIT_FOREVER);
              // The task's own log and trace mutexes are open too; all go.
              t.end();
              Task check("semcheck");
              bool gone = entry_named("left") == nullptr;
              CO_SEM_REC* again = nullptr;
              co_open_sema4(check.ctx(), "left", &again, 0, CO_SEM_MUTEX);
              bool free = co_req_sema4(check.ctx(), again, 0) == CO_OK;
              check.end();
              return gone && free ? 0 : 1;
            }),
            0);
}

namespace {

// How many KVXCO417W records of the installation's log name semaphore `name`,
// and how many of those name process `pid`.
struct DeadHolderNotes {
  int of_name = 0;
  int of_pid = 0;
};
DeadHolderNotes dead_holder_notes(const Install& inst, const std::string& name, pid_t pid) {
  const std::string about = "KVXCO417W: Semaphore QLons:" + name + " was held by process ";
  const std::string dead = std::to_string(pid) + ",";
  DeadHolderNotes n;
  for (const std::string& r : inst.log_records()) {
    size_t at = r.find(about);
    if (at == std::string::npos) continue;
    ++n.of_name;
    if (r.compare(at + about.size(), dead.size(), dead) == 0) ++n.of_pid;
  }
  return n;
}

// A child that opens `name`, takes it, says so in the file `ready` and waits
// to be killed.
pid_t start_holder(const fs::path& ready, const char* name, uint16_t timed, uint16_t kind) {
  return start_child([=] {
    Task t("semholder");
    CO_SEM_REC* h = nullptr;
    if (co_open_sema4(t.ctx(), name, &h, timed, kind) != CO_OK) return 1;
    if (co_req_sema4(t.ctx(), h, 5000) != CO_OK) return 2;
    hand_over_file(ready, "x");
    pause();
    return 0;
  });
}

}  // namespace

// The semaphores that the road's programs hold across a step, each taken by
// a process killed with SIGKILL while it holds it. The next taker, which had
// it open all along, gets it within a second and the log names the
// semaphore and the dead process once; the semaphore is then as a clean
// release leaves it: the holder recorded is the taker and then nobody, the
// dead process's open still counted, and one taker at a time.
TEST(Sema4, EachRoadSemaphoreOfAKilledHolderGoesToTheNextTaker) {
  struct Case {
    const char* name;
    uint16_t kind;
    uint16_t timed;
  };
  const Case cases[] = {
      {"RQ_Check_Proc_Task_Sema", CO_SEM_EVENT, 1},       // request handler: its processing task is free
      {"RQ_Processing_Task_Sema", CO_SEM_EVENT, 1},       // request handler: an element waits
      {"RQ_Admin_Interface_Semaphore", CO_SEM_MUTEX, 0},  // request handler: the ordered list
      {"RBH_SEMA4", CO_SEM_MUTEX, 0},                     // API server
      {"rs_access_sem", CO_SEM_MUTEX, 0},                 // report services
      {"sw_access_sem", CO_SEM_MUTEX, 0},                 // scheduler: its work area
      {"KVXCMCR.GTH", CO_SEM_EVENT, 1},                   // agent: its command queue's get-head event
      {"qaccsm4", CO_SEM_MUTEX, 0},                       // every queue's access mutex
  };
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CO_SEM_REC* h = nullptr;
    ASSERT_EQ(co_open_sema4(ctx, c.name, &h, c.timed, c.kind), CO_OK);
    const fs::path ready = inst.dir() / (std::string(c.name) + ".held");
    const pid_t holder = start_holder(ready, c.name, c.timed, c.kind);
    ASSERT_TRUE(wait_file(ready));
    const uint16_t opens = entry_named(c.name)->use_count;  // the holder's open among them
    // (An untimed request would wait without limit.)
    if (c.timed) { EXPECT_EQ(co_req_sema4(ctx, h, 300), CO_RC_TIMEOUT) << "a live holder keeps it"; }
    kill(holder, SIGKILL);
    ASSERT_EQ(wait_child(holder), 128 + SIGKILL);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(co_req_sema4(ctx, h, 5000), CO_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    DeadHolderNotes notes = dead_holder_notes(inst, c.name, holder);
    EXPECT_EQ(notes.of_name, 1);
    EXPECT_EQ(notes.of_pid, 1) << "names the dead process";
    CO_SEMA4_ENTRY* e = entry_named(c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->locking_task, task.tcb()->task_id);
    EXPECT_EQ(e->use_count, opens) << "the dead process's open stays counted";
    EXPECT_EQ(co_clear_sema4(ctx, h), CO_OK);
    EXPECT_EQ(e->locking_task, kSemNone);

    // Free again, for one taker at a time: another process takes it at
    // once, an event only once; nothing more is logged.
    EXPECT_EQ(in_child([&] {
                Task t("semnext");
                CO_SEM_REC* theirs = nullptr;
                if (co_open_sema4(t.ctx(), c.name, &theirs, c.timed, c.kind) != CO_OK) return 1;
                if (co_req_sema4(t.ctx(), theirs, 0) != CO_OK) return 2;
                if (c.kind == CO_SEM_EVENT && co_req_sema4(t.ctx(), theirs, 0) != CO_RC_TIMEOUT) return 3;
                t.end();  // gives it back
                return 0;
              }),
              0);
    EXPECT_EQ(co_req_sema4(ctx, h, 0), CO_OK);
    if (c.kind == CO_SEM_EVENT) { EXPECT_EQ(co_req_sema4(ctx, h, 0), CO_RC_TIMEOUT) << "one set, one taker"; }
    EXPECT_EQ(co_clear_sema4(ctx, h), CO_OK);
    EXPECT_EQ(dead_holder_notes(inst, c.name, holder).of_name, 1);
    EXPECT_EQ(entry_named(c.name)->use_count, opens);
  }
}

// Two processes wait for an event whose taker is killed: one of them gets
// it, the other times out, and it is given back once.
TEST(Sema4, AnEventOfAKilledTakerGoesToOneWaiterOnly) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_SEM_REC* h = nullptr;
  ASSERT_EQ(co_open_sema4(ctx, "RQ_Check_Proc_Task_Sema", &h, 1, CO_SEM_EVENT), CO_OK);
  const pid_t holder = start_holder(inst.dir() / "held", "RQ_Check_Proc_Task_Sema", 1, CO_SEM_EVENT);
  ASSERT_TRUE(wait_file(inst.dir() / "held"));
  // Each waiter writes its result; the one that got the event keeps it
  // until the parent says "release".
  auto waiter = [&](int i) {
    return start_child([&, i] {
      Task t("semwaiter");
      CO_SEM_REC* theirs = nullptr;
      co_open_sema4(t.ctx(), "RQ_Check_Proc_Task_Sema", &theirs, 1, CO_SEM_EVENT);
      hand_over_file(inst.dir() / ("waiting" + std::to_string(i)), "x");
      uint16_t rc = co_req_sema4(t.ctx(), theirs, 1500);
      hand_over_file(inst.dir() / ("rc" + std::to_string(i)), std::to_string(rc));
      if (rc == CO_OK && !wait_file(inst.dir() / "release")) return 1;
      return 0;
    });
  };
  const pid_t w0 = waiter(0), w1 = waiter(1);
  ASSERT_TRUE(wait_file(inst.dir() / "waiting0"));
  ASSERT_TRUE(wait_file(inst.dir() / "waiting1"));
  kill(holder, SIGKILL);
  ASSERT_EQ(wait_child(holder), 128 + SIGKILL);
  ASSERT_TRUE(wait_file(inst.dir() / "rc0"));
  ASSERT_TRUE(wait_file(inst.dir() / "rc1"));
  std::multiset<std::string> results = {read_file(inst.dir() / "rc0"), read_file(inst.dir() / "rc1")};
  EXPECT_EQ(results, (std::multiset<std::string>{"0", std::to_string(CO_RC_TIMEOUT)}));
  EXPECT_EQ(dead_holder_notes(inst, "RQ_Check_Proc_Task_Sema", holder).of_pid, 1);
  hand_over_file(inst.dir() / "release", "x");
  EXPECT_EQ(wait_child(w0), 0);
  EXPECT_EQ(wait_child(w1), 0);
  // The winner's task end gave it back: free, once.
  EXPECT_EQ(co_req_sema4(ctx, h, 0), CO_OK);
  EXPECT_EQ(co_req_sema4(ctx, h, 0), CO_RC_TIMEOUT);
  EXPECT_EQ(dead_holder_notes(inst, "RQ_Check_Proc_Task_Sema", holder).of_name, 1);
}

// The name asked is the whole name behind the prefix: a record whose name
// only begins or ends like it, or shares its first letter, is another mutex.
TEST(Sema4, HeldByNameMeansExactlyThatNameHeldByThisTask) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  CO_SEM_REC *shorter = nullptr, *longer = nullptr, *same_start = nullptr, *wanted = nullptr;
  ASSERT_EQ(co_open_sema4(ctx, "DBR", &shorter, 0, CO_SEM_MUTEX), CO_OK);
  ASSERT_EQ(co_open_sema4(ctx, "DBR_MEMX", &longer, 0, CO_SEM_MUTEX), CO_OK);
  ASSERT_EQ(co_open_sema4(ctx, "DBX_MEM", &same_start, 0, CO_SEM_MUTEX), CO_OK);
  ASSERT_EQ(co_open_sema4(ctx, "DBR_MEM", &wanted, 0, CO_SEM_MUTEX), CO_OK);
  for (CO_SEM_REC* other : {shorter, longer, same_start}) ASSERT_EQ(co_req_sema4(ctx, other, 0), CO_OK);
  EXPECT_FALSE(co_sema4_held(ctx, "DBR_MEM"));
  ASSERT_EQ(co_req_sema4(ctx, wanted, 0), CO_OK);
  EXPECT_TRUE(co_sema4_held(ctx, "DBR_MEM"));
  for (const char* name : {"DBR_ME", "BR_MEM", "DBR_MEM ", "", "QLons:DBR_MEM", "never opened"})
    EXPECT_FALSE(co_sema4_held(ctx, name)) << name;
  co_clear_sema4(ctx, wanted);
  EXPECT_FALSE(co_sema4_held(ctx, "DBR_MEM"));
  EXPECT_TRUE(co_sema4_held(ctx, "DBR"));
}
