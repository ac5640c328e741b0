// The work area's lock between processes: who is refused and when, a holder
// killed with the lock, a missing work area, and the scheduler's areas in
// the shared-area dump.
#include <signal.h>

#include "mora/co/dump.h"
#include "mora/sw/tests/sw_testenv.h"

namespace {

using sw_test::SwTest;
namespace fs = std::filesystem;

// The lock is granted only when both conditions hold: the schedule is LOADED or RUNNING, and the
// segment says initialised. RUNNING with initialised 0 is refused just as STOPPED with initialised
// 1 is.
TEST_F(SwTest, LockOfAnotherProcessIsRefusedUnlessTheScheduleIsLoaded) {
  const struct {
    int16_t running;
    uint16_t initialised;
    int expected;
  } cases[] = {
      {SCHD_STOPPED, 1, SW_RC_NOT_INIT}, {SCHD_STARTING, 1, SW_RC_NOT_INIT}, {SCHD_LOADED, 1, 0},
      {SCHD_RUNNING, 1, 0},              {SCHD_RUNNING, 0, SW_RC_NOT_INIT}, {SCHD_LOADED, 0, SW_RC_NOT_INIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "running " << c.running << ", initialised " << c.initialised);
    sched()->running = c.running;
    sw_.seg->initialised = c.initialised;
    EXPECT_EQ(in_child([](CO_CTX cc, SW_HANDLE* h) {
                // The child gives a granted lock back before it exits, because the test process
                // asks for the same lock next.
                uint16_t rc = sw_lock(cc, h);
                if (rc == 0) sw_unlock(cc, h);
                return static_cast<int>(rc);
              }),
              c.expected);
    // A refused caller leaves the lock free.
    ASSERT_EQ(sw_lock(ctx(), &sw_), c.expected);
    // A granted lock must go back before the next round, since locking the same handle twice ends
    // the process.
    if (c.expected == 0) sw_unlock(ctx(), &sw_);
  }
  // The last case leaves initialised at 0, so it is set back before the fixture is torn down.
  sw_.seg->initialised = 1;
}

// With 0 as its last argument sw_destroy leaves an area that can still be opened, so the refusal
// comes from sw_lock. With 1, as in the next test, sw_open itself fails.
TEST_F(SwTest, DestroyWithoutFreeRefusesEveryLaterLock) {
  sw_destroy(ctx(), &sw_, 0);
  EXPECT_EQ(in_child([](CO_CTX cc, SW_HANDLE* h) { return static_cast<int>(sw_lock(cc, h)); }), SW_RC_NOT_INIT);
}

TEST_F(SwTest, OpenWithoutAWorkAreaAnswers2AndLeavesNothingOpen) {
  sw_destroy(ctx(), &sw_, 1);
  int rc = msg_test::in_child([] {
    msg_test::Task task("swuser");
    SW_HANDLE h{};
    uint16_t open_rc = sw_open(task.ctx(), &h);
    // Both handle members must be null as well as the code being right, so a failed open leaves
    // the caller nothing to close.
    return open_rc == SW_RC_NO_AREA && h.access_sem == nullptr && h.seg == nullptr ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(SwTest, AHolderKilledWithTheLockBlocksNobody) {
  fs::path locked = dir() / "locked";
  pid_t holder = start_child([&](CO_CTX cc, SW_HANDLE* h) {
    if (sw_lock(cc, h) != 0) return 1;
    // The file appears only after the lock is held, so the kill below cannot arrive before the
    // child owns it.
    msg_test::hand_over_file(locked, "");
    ::pause();
    return 0;
  });
  ASSERT_TRUE(secq_test::wait_file(locked));
  ::kill(holder, SIGKILL);
  // Reaping the child makes sure it is really gone before another process tries the lock.
  msg_test::wait_child(holder);
  EXPECT_EQ(in_child([](CO_CTX cc, SW_HANDLE* h) {
              if (sw_lock(cc, h) != 0) return 1;
              sw_unlock(cc, h);
              return 0;
            }),
            0);
  EXPECT_EQ(count_in_log("KVXSH305W"), 1u);
}

TEST_F(SwTest, SharedAreaDumpNamesTheTargetFieldsAndFlags) {
  // These two target flags are the ones the dump must print as 0003 and spell out by name.
  uint16_t i = add_target("AGENT1", SH_CLIENT | SH_MOBILE, SH_WORK_PENDING | SH_RETRYING);
  target(i)->dstn_window_stop = {23, 59, 58, 1};
  daca()->max_daca_tasks = 7;
  croca_dump(ctx());
  std::string dump = msg_test::read_file(dir() / "croca.dmp");
  for (const char* text : {"Scheduler Target Configuration Table", "targetname        = AGENT1",
                           "status_flags      = 0003 WORK PENDING RETRYING", "dstn_window_stop  = 23:59:58 GMT",
                           "Scheduler-DACA Control area", "max_daca_tasks  = 7"})
    EXPECT_NE(dump.find(text), std::string::npos) << text;
}

}  // namespace
