// Agent-session control across processes: reservations against the task
// limits, releases and their retry periods, the abnormal end of a task, the
// hand-over of agent work to a waiting session, and target lookups.
#include <chrono>
#include <set>
#include <thread>

#include "mora/co/ident.h"
#include "mora/co/qentry.h"
#include "mora/co/sema4.h"
#include "mora/sw/tests/sw_testenv.h"

namespace {

using sw_test::SwTest;
namespace fs = std::filesystem;

// Reserves and releases targets in short-lived child processes and reads the outcome from the
// shared area. A reservation outlasts the child that made it, so one test can build up several and
// then look at the counters and target flags.
class SwDaca : public SwTest {
 protected:
  // Reserves `name` in a process of its own: the result.
  int activate(const char* name, int16_t protocol = 0, int16_t task = 1) {
    return in_child([=](CO_CTX cc, SW_HANDLE* h) {
      SW_TRG_ID id{};
      return static_cast<int>(sw_activate_daca(cc, h, name, &id, protocol, task));
    });
  }
  // The id carries the name with index 0, so the target has to be found by name when it lies in
  // another slot. Protocol and task are passed as they were to activate(), so that the release
  // describes the same kind of session.
  void deactivate(const char* name, int16_t failed, int16_t protocol = 0, int16_t task = 1) {
    ASSERT_EQ(in_child([=](CO_CTX cc, SW_HANDLE* h) {
                SW_TRG_ID id{};
                std::strncpy(id.targetname, name, sizeof id.targetname - 1);
                sw_deact_daca(cc, h, &id, failed, protocol, task);
                return 0;
              }),
              0);
  }
  // Seconds from now to the target's retry deadline.
  long retry_in(uint16_t i) { return static_cast<long>(target(i)->retry_timer) - static_cast<long>(co_start_timer(ctx(), 0)); }
};

// Agent sessions and server sessions draw on separate limits. With limits 2 and 1, A and B fill
// the first and C is refused, yet R1 still gets the one server place before R2 is refused.
TEST_F(SwDaca, ReservationsCountAgainstTheirOwnLimits) {
  uint16_t a = add_target("A"), b = add_target("B"), c = add_target("C");
  uint16_t r1 = add_target("R1", SH_SERVER | SH_REMOTE);
  add_target("R2", SH_SERVER | SH_REMOTE);
  uint16_t l = add_target("LISTEN");
  daca()->max_daca_tasks = 2;
  daca()->max_sdaca_tasks = 1;
  // Set beforehand to show that a successful reservation ends the retry state: the flag is missing
  // from A's flags below.
  target(a)->status_flags |= SH_RETRYING;
  EXPECT_EQ(activate("A", SW_PROT_ASYNC), 0);
  EXPECT_EQ(activate("B"), 0);
  EXPECT_EQ(activate("C"), SW_RC_LIMIT);
  EXPECT_EQ(activate("R1"), 0);
  EXPECT_EQ(activate("R2"), SW_RC_LIMIT);
  EXPECT_EQ(activate("LISTEN", 0, 0), 0) << "a listening task is not counted";
  EXPECT_EQ(activate("NOBODY"), SW_RC_NO_TARGET);
  EXPECT_EQ(daca()->daca_tasks, 2u);
  EXPECT_EQ(daca()->async_tasks, 1u);
  EXPECT_EQ(daca()->sdaca_tasks, 1u);
  // The flags record which counters this target raised: A holds a place in daca_tasks and another
  // in async_tasks. The release relies on such marks to give back what was taken.
  EXPECT_EQ(target(a)->status_flags, SH_TASK_ACTIVE | SH_TASK_COUNTED | SH_ASYNC_COUNTED);
  EXPECT_EQ(target(r1)->status_flags, SH_TASK_ACTIVE | SH_STS_TASK_COUNTED);
  EXPECT_EQ(target(c)->status_flags, 0u) << "a refusal changes nothing";
  EXPECT_EQ(target(l)->status_flags, SH_TASK_ACTIVE);
  EXPECT_EQ(target(b)->status_flags, SH_TASK_ACTIVE | SH_TASK_COUNTED);

  deactivate("A", 0, SW_PROT_ASYNC);
  deactivate("R1", 0);
  deactivate("LISTEN", 1, 0, 0);
  // B is still active, so one of the two places stays taken.
  EXPECT_EQ(daca()->daca_tasks, 1u);
  EXPECT_EQ(daca()->async_tasks, 0u);
  EXPECT_EQ(daca()->sdaca_tasks, 0u);
  EXPECT_EQ(target(l)->status_flags, SH_RETRYING) << "a failed listening session retries too";
  EXPECT_NEAR(retry_in(l), 600, 2);
}

// The flag is set without raising the counter, so two things show: a limit of 0 does not refuse a
// target already marked as counted, and daca_tasks stays at 0 instead of going to 1.
TEST_F(SwDaca, AlreadyCountedTargetIsNeitherCountedAgainNorRefused) {
  uint16_t a = add_target("A", SH_CLIENT, SH_TASK_COUNTED);
  daca()->max_daca_tasks = 0;
  EXPECT_EQ(activate("A"), 0);
  EXPECT_EQ(daca()->daca_tasks, 0u);
  EXPECT_EQ(target(a)->status_flags, SH_TASK_ACTIVE | SH_TASK_COUNTED);
}

TEST_F(SwDaca, ABusyTargetAnswers6AfterFourTries) {
  add_target("A", SH_CLIENT, SH_TASK_ACTIVE);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(activate("A"), SW_RC_BUSY);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound proves that the call kept trying for about eight seconds before it gave up;
  // the upper one leaves room for a slow machine.
  EXPECT_GE(seconds, 7.9);
  EXPECT_LT(seconds, 12.0);
}

TEST_F(SwDaca, DialFailuresReachTheThresholdAndStartAgain) {
  uint16_t d = add_target("DIAL");
  daca()->max_daca_tasks = 5;
  // The first two failures retry after 600 seconds, the third after 5000, and the fourth after 600
  // again. The count therefore starts over at the third, which is why dial_failures reads 1 after
  // four failures.
  const long expected[] = {600, 600, 5000, 600};
  for (long period : expected) {
    // The retry deadline of the previous round is still ahead, but it does not stop a new
    // reservation.
    ASSERT_EQ(activate("DIAL", SW_PROT_ASYNC), 0);
    deactivate("DIAL", 1, SW_PROT_ASYNC);
    EXPECT_NEAR(retry_in(d), period, 2);
  }
  EXPECT_EQ(target(d)->dial_failures, 1u);
  ASSERT_EQ(activate("DIAL", SW_PROT_ASYNC), 0);
  deactivate("DIAL", 0, SW_PROT_ASYNC);
  EXPECT_EQ(target(d)->dial_failures, 0u) << "a successful session resets the count";
  EXPECT_EQ(daca()->daca_tasks, 0u);
  EXPECT_EQ(daca()->async_tasks, 0u);
}

// A task that ends abnormally gives back what its reservation counted: the
// places would otherwise stay taken for a target that may never be released.
TEST_F(SwDaca, AnAbnormalEndGivesTheCountedPlacesBack) {
  uint16_t a = add_target("A"), r = add_target("R", SH_SERVER | SH_REMOTE);
  // With a single place of each kind, the reservation at the end can succeed only if the abnormal
  // exit really gave the place back.
  daca()->max_daca_tasks = 1;
  daca()->max_sdaca_tasks = 1;
  ASSERT_EQ(activate("A", SW_PROT_ASYNC), 0);
  ASSERT_EQ(activate("R"), 0);
  for (const char* name : {"A", "R"})
    ASSERT_EQ(in_child([=](CO_CTX cc, SW_HANDLE* h) {
                SW_TRG_ID id{};
                std::strncpy(id.targetname, name, sizeof id.targetname - 1);
                sw_bad_daca_exit(cc, h, &id);
                return 0;
              }),
              0);
  EXPECT_EQ(target(a)->status_flags, 0u);
  EXPECT_EQ(target(r)->status_flags, 0u);
  EXPECT_EQ(daca()->daca_tasks, 0u);
  EXPECT_EQ(daca()->async_tasks, 0u);
  EXPECT_EQ(daca()->sdaca_tasks, 0u);
  EXPECT_EQ(activate("A"), 0) << "the place is free for the next task";
}

// The index in the id is a hint that is checked against the name. "B" with hint 0 meets A there
// and is found at 1, and "C" with hint 77 is found at 2 although no such slot is in use. An
// unknown "Z" returns null and leaves the index at 3, the number of targets.
TEST_F(SwDaca, StaleIndexFindsTheTargetByName) {
  add_target("A");
  add_target("B");
  add_target("C");
  ASSERT_EQ(sw_lock(ctx(), &sw_), 0);
  const struct {
    const char* name;
    uint16_t hint;
    bool found;
    uint16_t index_after;
  } cases[] = {
      {"B", 1, true, 1}, {"B", 0, true, 1}, {"C", 77, true, 2}, {"Z", 1, false, 3}, {"", 2, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SW_TRG_ID id{};
    // The id starts zeroed and the copy stops one byte short of the field, so the name is always
    // terminated.
    std::strncpy(id.targetname, c.name, sizeof id.targetname - 1);
    id.tct_index = c.hint;
    TGT_CONFIG* t = sw_get_trg(ctx(), &sw_, &id);
    EXPECT_EQ(t != nullptr, c.found);
    if (t != nullptr) {
      EXPECT_STREQ(t->targetname, c.name);
    }
    EXPECT_EQ(id.tct_index, c.index_after);
  }
  sw_unlock(ctx(), &sw_);
}

// Prefix and a 63-byte name make 69 bytes, over the limit of 67. Plain cutting would keep 61 bytes
// of the name, and the two long names, which differ in the last byte alone, would share one
// semaphore.
TEST(SwDacaName, EveryTargetNameGetsItsOwnSemaphoreName) {
  const std::string long_a(63, 'a');
  std::string long_b = long_a;
  long_b.back() = 'b';
  // The name has 62 bytes, so prefix and name make 68. A plain cut at 67 would fall between the
  // two bytes of the last character.
  const std::string multibyte = std::string(60, 'x') + "\xc3\xa9";  // ends in a two-byte character
  std::set<std::string> names;
  for (const std::string& t : {std::string("AGENT1"), long_a, long_b, multibyte}) {
    std::string n = sw_daca_sem_name(t.c_str());
    EXPECT_LE(n.size(), 67u) << t;
    EXPECT_EQ(n.rfind("DACAIQ", 0), 0u);
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(sw_daca_sem_name("AGENT1"), "DACAIQAGENT1");
}

// A session process waits for agent work; the scheduler's side (the test)
// makes a schedule-queue record the target's work and posts its event.
class SwGetDaca : public SwDaca {
 protected:
  void SetUp() override {
    SwDaca::SetUp();
    // The target is marked active by hand, as a reservation would leave it, but without the
    // counted flag, so the task counters play no part in these tests.
    target_ = add_target(kLong, SH_CLIENT, SH_TASK_ACTIVE);
    // Its periods open all day but midnight, as a target's record gives them.
    TGT_CONFIG* t = target(target_);
    t->cm_window_stop = t->dstn_window_stop = {23, 59, 59, 0};
    ASSERT_EQ(co_open_secq(ctx(), "KVXSHSCH", &q_, 128, 512, "D "), 0);
  }
  // The queue is closed while the environment it was opened in still exists.
  void TearDown() override {
    co_close_secq(ctx(), q_);
    SwDaca::TearDown();
  }
  // A record on the schedule queue and element `elem` that owns it.
  void make_work(uint16_t elem, bool own_record = true) {
    QUEUE_ENTRY e{};
    e.status = 2;
    e.request_no = 4711;
    uint16_t recid = 0;
    togen tg{};
    ASSERT_EQ(co_put_secq(ctx(), q_, &e, sizeof e, &recid, &tg), 0);
    // The element is filled in before the target points to it, so a session already waiting cannot
    // pick up a half-written one.
    SR_LISTELT* el = sr_elem(sched(), elem);
    el->flags = SR_INUSE;
    el->comp_for = SR_FOR_DACA;
    el->recptr = recid;
    el->togen_token = tg.token;
    // The generation must match the record's own for the element to count as its owner. Adding 5
    // imitates a record id that was given to someone else.
    el->togen_gen = own_record ? tg.gen : tg.gen + 5;
    // The element index and WORK PENDING change together under the lock, so a session sees both or
    // neither.
    ASSERT_EQ(sw_lock(ctx(), &sw_), 0);
    target(target_)->curr_req = elem;
    target(target_)->status_flags |= SH_WORK_PENDING;
    sw_unlock(ctx(), &sw_);
    // Posted after the unlock, so that the woken session finds the lock free and the work in
    // place.
    post();
  }
  void post() {
    CO_SEM_REC* ev = nullptr;
    ASSERT_EQ(co_open_sema4(ctx(), sw_daca_sem_name(kLong).c_str(), &ev, 1, CO_SEM_EVENT), 0);
    // Clearing the event semaphore is what wakes the waiting session.
    co_clear_sema4(ctx(), ev);
    co_close_sema4(ctx(), ev);
  }
  // A session that opens the target's queue and takes work once: its result
  // code, and the delivered entry's status and request number in `out`.
  pid_t session(uint32_t timeout_ms, fs::path out) {
    // The flag file says that the session has opened its queues, not that it is already waiting; a
    // test that needs the waiting state has to allow more time.
    fs::path flag = dir() / "waiting";
    return start_child([=](CO_CTX cc, SW_HANDLE* h) {
      SW_TRG_ID id{};
      // Codes 80 and 81 mark a failed preparation, so they are not mistaken for an answer of
      // sw_get_daca.
      if (sw_open_daca_q(cc, h, kLong, &id) != 0) return 80;
      CO_QUEUE_REC* q = nullptr;
      if (co_open_secq(cc, "KVXSHSCH", &q, 128, 512, "D ") != 0) return 81;
      msg_test::hand_over_file(flag, "");
      QUEUE_ENTRY e{};
      uint16_t len = sizeof e;
      togen tg{};
      uint16_t rc = sw_get_daca(cc, h, &id, &e, &len, q, timeout_ms, &tg);
      msg_test::hand_over_file(out, std::to_string(e.status) + " " + std::to_string(e.request_no));
      // Done is reported only for work that was delivered; it clears WORK PENDING on the target.
      if (rc == 0) sw_done_daca(cc, h, &id);
      sw_close_daca_q(cc, h);
      co_close_secq(cc, q);
      return static_cast<int>(rc);
    });
  }
  // Exactly 63 bytes, so prefix and name together exceed the semaphore name limit. Session and
  // poster meet only because both get the name from sw_daca_sem_name.
  static constexpr const char* kLong = "NET1.A-VERY-LONG-TARGET-NAME-THAT-FILLS-ALL-SIXTY-THREE-BYTES-X";
  uint16_t target_ = 0;
  CO_QUEUE_REC* q_ = nullptr;
};

TEST_F(SwGetDaca, AWaitingSessionReceivesTheWorkAndMarksItStarted) {
  fs::path out = dir() / "out";
  pid_t s = session(20000, out);
  ASSERT_TRUE(secq_test::wait_file(dir() / "waiting"));
  // Gives the session time to get from writing its flag file into the wait itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(target(target_)->status_flags & SH_TASK_WAITING);
  make_work(5);
  EXPECT_EQ(msg_test::wait_child(s), 0);
  // The record was written with status 2; the copy handed to the session already carries 9, along
  // with the unchanged request number.
  EXPECT_EQ(msg_test::read_file(out), "9 4711");
  EXPECT_TRUE(sr_elem(sched(), 5)->flags & SR_STARTED);
  EXPECT_EQ(target(target_)->status_flags, SH_TASK_ACTIVE) << "done cleared WORK PENDING, waiting ended";
  QUEUE_ENTRY e{};
  uint16_t len = sizeof e;
  ASSERT_EQ(co_getelt_secq(ctx(), q_, &e, &len, sr_elem(sched(), 5)->recptr, nullptr), 0);
  EXPECT_EQ(e.status, 9u) << "the record itself says delivered";
}

TEST_F(SwGetDaca, AnswersWithoutWorkAndWhileLoadingOrHeld) {
  EXPECT_EQ(msg_test::wait_child(session(300, dir() / "o1")), SW_RC_NO_WORK) << "the wake-up of the event's creation leads to a full wait";
  sched()->running = SCHD_LOADED;
  EXPECT_EQ(msg_test::wait_child(session(300, dir() / "o2")), SW_RC_LOADING);
  sched()->running = SCHD_STARTING;
  // The refusal already comes from sw_open_daca_q, so the session ends with its own code 80 and
  // never asks for work.
  EXPECT_EQ(msg_test::wait_child(session(300, dir() / "o3")), 80) << "the lock is refused while starting";
  sched()->running = SCHD_RUNNING;
  target(target_)->held_status = SH_DACA_Q_HELD;
  EXPECT_EQ(msg_test::wait_child(session(300, dir() / "o4")), SW_RC_HELD);
}

// Work not yet taken goes to the session only inside its windows; work
// the agent already took (a later session takes it up again) still goes.
TEST_F(SwGetDaca, WorkOutsideItsWindowsIsNotDelivered) {
  constexpr mrx_time kMidnight = {0, 0, 0, 0};
  constexpr uint16_t kBoth = SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED;
  struct Case {
    const char* what;
    bool never_open_period;  // start equal to stop: never open
    // Low priority work is bound to the target's period, while high priority work goes out even
    // when the period never opens.
    int16_t priority;
    uint8_t type;
    uint16_t flags;          // target flags besides TASK ACTIVE
    uint16_t req_type;
    bool far_ahead;          // execution window opens in 2098
    bool started;
    int want;
  } cases[] = {
      {"low priority outside the period", true, SW_PR_LOW, SH_CLIENT, 0, Q_INSTALL_REQ, false, false, SW_RC_NO_WORK},
      {"high priority outside the period", true, SW_PR_HIGH, SH_CLIENT, 0, Q_INSTALL_REQ, false, false, 0},
      {"execution window not yet open", false, SW_PR_LOW, SH_CLIENT, 0, Q_INSTALL_REQ, true, false, SW_RC_NO_WORK},
      {"mobile client, connection window closed", false, SW_PR_LOW, SH_CLIENT | SH_MOBILE, 0, Q_INSTALL_REQ, false,
       false, SW_RC_NO_WORK},
      {"mobile client, connection window open", false, SW_PR_LOW, SH_CLIENT | SH_MOBILE, kBoth, Q_INSTALL_REQ, false,
       false, 0},
      {"mobile client's close request", true, SW_PR_LOW, SH_CLIENT | SH_MOBILE, 0, Q_CLOSE_CONN_WIN_REQ, false, false,
       0},
      {"already taken once", true, SW_PR_LOW, SH_CLIENT, 0, Q_INSTALL_REQ, false, true, 0},
  };
  // Every case takes a fresh element, 11 to 17, so nothing a delivery left in one element reaches
  // the next case.
  uint16_t elem = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGT_CONFIG* t = target(target_);
    t->type = c.type;
    t->status_flags = SH_TASK_ACTIVE | c.flags;
    t->dstn_window_start = t->cm_window_start = kMidnight;
    t->dstn_window_stop = t->cm_window_stop = c.never_open_period ? kMidnight : mrx_time{23, 59, 59, 0};
    // Priority, request type and windows are filled in after the post. That is harmless here
    // because the session starts only once they are set.
    make_work(++elem);
    SR_LISTELT* e = sr_elem(sched(), elem);
    e->priority = c.priority;
    e->req_type = c.req_type;
    e->exec_time_wnd.not_before = c.far_ahead ? date_time{{2098, 1, 1}, {0, 0, 0, 0}} : date_time{{0, 0, 0}, {0xFF, 0, 0, 0}};
    e->exec_time_wnd.not_after = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
    // This has to follow make_work, which overwrites the element's flags with SR_INUSE.
    if (c.started) e->flags |= SR_STARTED;
    EXPECT_EQ(msg_test::wait_child(session(300, dir() / "out")), c.want);
    // A refusal must not mark the element as started, or the next session would take the work as
    // already begun and ignore the windows.
    EXPECT_EQ((e->flags & SR_STARTED) != 0, c.want == 0 || c.started);
    // A session that got nothing leaves the work attached, so the target is detached by hand
    // before the next case.
    t->curr_req = SW_NONE;
    t->status_flags &= ~SH_WORK_PENDING;
  }
}

// An element that no longer owns the record it names (the request was
// cancelled and the element or record id given to another) is not delivered.
TEST_F(SwGetDaca, WorkWhoseRecordChangedHandsIsNotDelivered) {
  // The element is attached and posted as usual but names a wrong generation, so the session
  // wakes, rejects it and runs into its timeout.
  make_work(6, false);
  EXPECT_EQ(msg_test::wait_child(session(500, dir() / "out")), SW_RC_NO_WORK);
  EXPECT_FALSE(sr_elem(sched(), 6)->flags & SR_STARTED);
  QUEUE_ENTRY e{};
  uint16_t len = sizeof e;
  ASSERT_EQ(co_getelt_secq(ctx(), q_, &e, &len, sr_elem(sched(), 6)->recptr, nullptr), 0);
  // The record belongs to another owner by now, so its status must stay at 2 and not turn to 9.
  EXPECT_EQ(e.status, 2u);
}

}  // namespace
