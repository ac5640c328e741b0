// Named semaphores: the table in croca, timed waits and their results, the
// stop ending a wait, a mutex of a killed process taken over, and the
// release at task end.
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

// A file that a child creates to say it has done its part.
bool wait_file(const std::filesystem::path& p) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(p); ++i) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(p);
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
    write_file(ready, "x");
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
