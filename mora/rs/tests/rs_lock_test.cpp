// The CM status lock between processes: a second taker waits for the first,
// a holder killed with the lock does not stop the next one, misuse ends the
// process with a failure code, and a failed step is logged with its point.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "mora/co/sema4.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/co/tests/secq_testenv.h"
#include "mora/rs/rs_int.h"

namespace {

namespace fs = std::filesystem;

class RsLock : public ::testing::Test {
 protected:
  // The test process keeps the mutex open, as a running server's processes
  // do: a mutex that no process has open is gone with its last one.
  void SetUp() override { ASSERT_EQ(rs_open(task_.ctx(), &handle_), 0); }
  void TearDown() override { rs_close(task_.ctx(), &handle_); }

  // The log is read afresh at each call, so lines written by child processes count too, and
  // earlier ones stay in the total.
  fs::path dir() const { return inst_.dir(); }
  size_t count_in_log(const std::string& text) const {
    std::string l = inst_.log();
    size_t n = 0;
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }
  // Runs `body` with a task and an open handle of its own.
  static int with_handle(const std::function<int(CO_CTX, RS_HANDLE*)>& body) {
    // A failed open gives 90, which no body in this file returns, so it can be told from a failed
    // check. The body must come back with the lock free, because rs_close on a held lock ends the
    // process.
    msg_test::Task task("rstest");
    RS_HANDLE h{};
    if (rs_open(task.ctx(), &h) != 0) return 90;
    int rc = body(task.ctx(), &h);
    rs_close(task.ctx(), &h);
    return rc;
  }
  static int in_child(const std::function<int(CO_CTX, RS_HANDLE*)>& body) {
    return msg_test::in_child([&] { return with_handle(body); });
  }
  // The child may still be running when this returns, so the body is captured by value. in_child
  // waits for the exit code and can capture by reference.
  static pid_t start_child(const std::function<int(CO_CTX, RS_HANDLE*)>& body) {
    return msg_test::start_child([=] { return with_handle(body); });
  }
  static int take_and_give_back() {
    return in_child([](CO_CTX c, RS_HANDLE* h) {
      { RsLockGuard lock(c, h); }
      // The guard's block has ended, so its destructor must already have put locked back to 0.
      return h->locked == 0 ? 0 : 1;
    });
  }

  // Declaration order matters: inst_ is built before task_ and destroyed after it, so the task
  // lives wholly inside the install.
  msg_test::Install inst_;
  msg_test::Task task_{"rsmain"};
  RS_HANDLE handle_{};
};

TEST_F(RsLock, TheSecondProcessWaitsUntilTheFirstUnlocks) {
  fs::path locked = dir() / "locked", release = dir() / "release", got = dir() / "got";
  pid_t first = start_child([&](CO_CTX c, RS_HANDLE* h) {
    rs_lock(c, h);
    msg_test::hand_over_file(locked, "");
    // The first child keeps the lock until the test creates the release file, so the order of
    // events does not hang on timing.
    if (!secq_test::wait_file(release)) return 11;
    rs_unlock(c, h);
    return 0;
  });
  ASSERT_TRUE(secq_test::wait_file(locked));
  pid_t second = start_child([&](CO_CTX c, RS_HANDLE* h) {
    RsLockGuard lock(c, h);
    msg_test::hand_over_file(got, "");
    return 0;
  });
  // The second child gets 400 ms to reach the lock. A slow start cannot fail the check below,
  // since got is then missing as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(fs::exists(got)) << "the second took the lock while the first held it";
  msg_test::hand_over_file(release, "");
  EXPECT_EQ(msg_test::wait_child(first), 0);
  EXPECT_EQ(msg_test::wait_child(second), 0);
  EXPECT_TRUE(fs::exists(got));
  EXPECT_EQ(count_in_log("KVXRS020W"), 0u) << "a lock given back is not abandoned";
}

TEST_F(RsLock, AHolderKilledWithTheLockDoesNotStopTheNextOne) {
  EXPECT_EQ(in_child([](CO_CTX c, RS_HANDLE* h) {
              // SIGKILL runs no destructor and no rs_unlock, so the mutex is left held by a dead
              // process. in_child reports a death by signal as 128 plus the signal number.
              rs_lock(c, h);
              ::raise(SIGKILL);
              return 0;
            }),
            128 + SIGKILL);
  EXPECT_EQ(take_and_give_back(), 0);
  EXPECT_EQ(count_in_log("KVXRS020W"), 1u) << "the next taker logs the dead holder";
  // The first taker has released the lock normally, so the second finds no dead holder and the
  // count stays at 1.
  EXPECT_EQ(take_and_give_back(), 0);
  EXPECT_EQ(count_in_log("KVXRS020W"), 1u) << "told once";
}

TEST_F(RsLock, MisuseEndsTheProcessWithAFailureCode) {
  struct Case {
    const char* operation;
    void (*misuse)(CO_CTX, RS_HANDLE*);
  };
  // In order: closing while the lock is held, locking twice, and unlocking without a lock.
  const Case cases[] = {
      {"rs_close", [](CO_CTX c, RS_HANDLE* h) { rs_lock(c, h), rs_close(c, h); }},
      {"rs_lock", [](CO_CTX c, RS_HANDLE* h) { rs_lock(c, h), rs_lock(c, h); }},
      {"rs_unlock", [](CO_CTX c, RS_HANDLE* h) { rs_unlock(c, h); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.operation);
    // The log grows over the cases, so each one compares with the count taken just before it.
    size_t before = count_in_log("KVXCO005E");
    EXPECT_EQ(in_child([&](CO_CTX c, RS_HANDLE* h) {
                k.misuse(c, h);
                // Reached only if the misuse went unnoticed; the exit code then differs from
                // CO_EXIT_FATAL.
                return 0;
              }),
              CO_EXIT_FATAL);
    EXPECT_EQ(count_in_log("KVXCO005E"), before + 1);
    EXPECT_NE(inst_.log().find(std::string(k.operation) + ", source module mrxrscom"), std::string::npos)
        << inst_.log();
  }
  EXPECT_EQ(take_and_give_back(), 0) << "a process ended holding the lock does not stop the next one";
}

TEST_F(RsLock, AFailedStepIsLoggedAndLeavesTheLockFree) {
  EXPECT_EQ(in_child([](CO_CTX c, RS_HANDLE* h) {
              RsLockGuard lock(c, h);
              // Despite its name the call returns here: locked is still 1 afterwards, and the
              // guard releases the lock at the end of the body. The point is logged in decimal and
              // the return code in hexadecimal, so 0x2110 reads as 2110.
              rs_log_and_abort(c, 170, 0x2110);
              return h->locked == 1 ? 0 : 1;
            }),
            0);
  EXPECT_NE(inst_.log().find("KVXRS012E: Report services failed at point 170 with return code 2110."),
            std::string::npos)
      << inst_.log();
  EXPECT_EQ(take_and_give_back(), 0);
  EXPECT_EQ(count_in_log("KVXRS020W"), 0u);
}

TEST_F(RsLock, OpenIsRefusedWhileTheNameIsOpenWithATimeOut) {
  // The fixture's own handle has to go first, or the name would already be open without a
  // time-out.
  rs_close(task_.ctx(), &handle_);
  fs::path opened = dir() / "opened", release = dir() / "release";
  pid_t timed = msg_test::start_child([&] {
    msg_test::Task task("rstimed");
    CO_SEM_REC* sem = nullptr;
    int rc = 1;
    if (co_open_sema4(task.ctx(), "rs_access_sem", &sem, 1, CO_SEM_MUTEX) == 0) {
      msg_test::hand_over_file(opened, "");
      rc = secq_test::wait_file(release) ? 0 : 2;
    }
    return rc;
  });
  ASSERT_TRUE(secq_test::wait_file(opened));
  // Both fields start with non-zero values, so the checks below prove that a refused rs_open
  // clears the handle.
  RS_HANDLE h{reinterpret_cast<CO_SEM_REC*>(&h), 1};
  EXPECT_EQ(rs_open(task_.ctx(), &h), 1);
  EXPECT_EQ(h.sem, nullptr);
  EXPECT_EQ(h.locked, 0);
  msg_test::hand_over_file(release, "");
  EXPECT_EQ(msg_test::wait_child(timed), 0);
  // This also refills handle_, which TearDown closes.
  EXPECT_EQ(rs_open(task_.ctx(), &handle_), 0) << "open again once the timed user is gone";
}

}  // namespace
