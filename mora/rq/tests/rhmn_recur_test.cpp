// Recurring requests with the real programs: kvxrhmn makes each next
// instance in the element of the one before, kvxrhpt explodes it from the
// instance before once the agent's report has ended that one. The test
// plays the agent and moves the installation's clock (TZ fixed to UTC):
// a daily request on successive days; missed days caught up (KVXRQ006W) or
// ending the request (KVXRQ005E, 258); the expiry (KVXRQ007E, 258); a
// recurrence that gives no next instance ends its request, not the
// program, also when the request has no tree yet.
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/rq/rq_recdate.h"
#include "platform/test_install.h"
#include "tests/support/test_clock.h"

namespace rhpt_test {
namespace {

// 2030-01-01 00:00:00 UTC.
constexpr int64_t kJan1 = 1893456000;
constexpr int64_t kDay = 86400;

class RhmnRecur : public Rhpt {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    Rhpt::SetUp();
    if (IsSkipped()) return;
    KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
    at_noon(1);
  }

  // The installation's clock at 12:00 of January `day`, 2030.
  void at_noon(int day) {
    ASSERT_EQ(kvx_test::set_clock(dir(), kJan1 + (day - 1) * kDay + 12 * 3600), 0);
  }

  // A daily request for t1 at 10:00 from 1 January 2030, first instance.
  Entry daily(uint32_t seq, uint16_t recgen_continue, date_time expiry = kNoExpiry) {
    Entry e = request(seq, {"t1"});
    e.q().original_reqid = 1;
    e.q().req_id.recursion_no = 1;
    e.q().sched_date_time = rq_test::when(2030, 1, 1, 10);
    e.q().exec_time_wnd.notbef = {{2030, 1, 1}, {0xFF, 0, 0, 0}};
    e.q().rec_type = RQ_REC_DATE_INT;
    e.q().rec_date_interval[2] = 1;
    e.q().rec_expir_date_time = expiry;
    e.q().recgen_max_severity = LEVEL_UNRECOV;
    e.q().recgen_continue = recgen_continue;
    return e;
  }

  // The entries of KVXSHIPT: the work the task sent to the agents.
  std::vector<Bytes> work() {
    std::vector<Bytes> out;
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(ctx(), "KVXSHIPT", &q, 128, 512, "F ") != 0) return out;
    Bytes buf(QE_MAX_LEN);
    for (uint16_t recid = SECQ_START; out.size() < 1000;) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(ctx(), q, buf.data(), &len, &recid, nullptr) != 0) break;
      out.emplace_back(buf.begin(), buf.begin() + len);
    }
    co_close_secq(ctx(), q);
    return out;
  }
  // The agent reports the work done.
  void report_done(const Bytes& w) {
    Entry r;
    std::memcpy(r.buf.data(), w.data(), w.size());
    ASSERT_EQ(rq_report(ctx(), &r.q()), 1);
    r.q().status = RQ_NOT_STARTED;
    put(r);
  }

  Bytes root(uint32_t seq, uint16_t instance) {
    return rq_tree::record(ctx(), DB_RQR, rhmn_test::make_id("USER1", "SRV1", seq, instance), "", nullptr, nullptr,
                           &last_rc_);
  }
  uint16_t root_status(uint32_t seq, uint16_t instance) {
    Bytes r = root(seq, instance);
    return r.empty() ? 0 : load16le(&r[rhdb_root::status]);
  }
  // The element of the request is instance `n` in `status`.
  bool element_is(uint32_t seq, uint16_t n, uint16_t status) {
    const ORD_ELEM* e = element_of(seq);
    return e && e->req_id.recursion_no == n && e->status == status;
  }
  // Instance n has been carried out and the main made instance n + 1 of
  // the same element, held until the agent ends instance n; its report
  // then has the task explode instance n + 1 from instance n.
  void run_instance(uint32_t seq, uint16_t n, size_t work_before) {
    std::vector<Bytes> w;
    ASSERT_TRUE(rhmn_test::wait_until([&] { return (w = work()).size() > work_before; }, 60)) << log();
    ASSERT_TRUE(rhmn_test::wait_until([&] { return element_is(seq, n + 1, RQ_NOT_STARTED); }, 30)) << log();
    EXPECT_EQ(element_of(seq)->flags, RQ_FLAG_HELD);
    EXPECT_EQ(root(seq, n + 1).size(), 0u) << "not exploded before instance " << n << " ended";
    report_done(w.back());
    ASSERT_TRUE(rhmn_test::wait_until([&] { return element_is(seq, n + 1, RQ_WAIT_FOR_SCHED); }, 30)) << log();
    EXPECT_EQ(root_status(seq, n), RQ_COMPLETED_OK) << log();
    EXPECT_EQ(root_status(seq, n + 1), RQ_WAIT_FOR_SCHED) << log();
  }
  date_time sched_of(uint32_t seq, uint16_t n) {
    Bytes r = root(seq, n);
    date_time t{};
    if (!r.empty()) std::memcpy(&t, &r[rhdb_root::sched], sizeof t);
    return t;
  }
  // The element of `seq` has left the list and instance n ended with 258
  // (its function and root roll that up as deleted, 257).
  void expect_ended(uint32_t seq, uint16_t n) {
    ASSERT_TRUE(rhmn_test::wait_until([&] { return element_of(seq) == nullptr; }, 30)) << log();
    const Bytes t1 = rq_tree::record(ctx(), DB_RQT, rhmn_test::make_id("USER1", "SRV1", seq, n), "", "SRV1", "t1",
                                     &last_rc_);
    ASSERT_FALSE(t1.empty()) << log();
    EXPECT_EQ(load16le(&t1[rhdb_target::status]), DELETED_BY_SYSTEM) << log();
    EXPECT_EQ(root_status(seq, n), RQ_DELETED) << log();
  }

  static constexpr date_time kNoExpiry = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
};

TEST_F(RhmnRecur, ADailyRequestRecursOnSuccessiveDaysEachInstanceExplodedFromTheOneBefore) {
  Entry e = daily(31, 1);
  put(e);
  start_rhmn();
  for (uint16_t day = 1; day <= 3; ++day) {
    SCOPED_TRACE(day);
    run_instance(31, day, day - 1);
    const date_time next = sched_of(31, day + 1);
    EXPECT_EQ(next.date.day, day + 1);
    EXPECT_EQ(next.time.hour, 10);
    EXPECT_EQ(element_of(31)->sched.date.day, day + 1);
    at_noon(day + 1);
  }
  EXPECT_EQ(elements_of(31), 1u);
  EXPECT_FALSE(logged("KVXRQ006W")) << log();
}

TEST_F(RhmnRecur, ThreeMissedDaysAreCaughtUpOnceWithRecgenContinue) {
  Entry e = daily(32, 1);
  put(e);
  start_rhmn();
  run_instance(32, 1, 0);
  at_noon(5);  // instance 2 (2 January) waits in 33; 3 and 4 January are missed
  ASSERT_TRUE(rhmn_test::wait_until([&] { return work().size() == 2; }, 30)) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return element_is(32, 3, RQ_NOT_STARTED); }, 30)) << log();
  EXPECT_EQ(count_in_log("KVXRQ006W"), 1u) << log();
  // Instance 2 ran as today's, and the next is tomorrow's.
  EXPECT_EQ(sched_of(32, 2).date.day, 5);
  EXPECT_EQ(element_of(32)->sched.date.day, 6);
}

TEST_F(RhmnRecur, AMissedDayEndsTheRequestWithoutRecgenContinue) {
  Entry e = daily(33, 0);
  put(e);
  start_rhmn();
  run_instance(33, 1, 0);
  at_noon(5);
  expect_ended(33, 2);
  EXPECT_TRUE(logged("KVXRQ005E")) << log();
  EXPECT_EQ(work().size(), 1u) << "the missed instance is not carried out";
}

TEST_F(RhmnRecur, TheExpiryEndsTheRequest) {
  Entry e = daily(34, 1, rq_test::when(2030, 1, 2, 11));
  put(e);
  start_rhmn();
  run_instance(34, 1, 0);
  at_noon(2);  // instance 2 of 2 January 10:00 is due after the expiry at 11:00
  expect_ended(34, 2);
  EXPECT_TRUE(logged("KVXRQ007E")) << log();
  EXPECT_EQ(work().size(), 1u);
}

// A recurrence without a next instance ends its request with 258, logged;
// the program goes on with the next request.
TEST_F(RhmnRecur, ARecurrenceWithoutANextInstanceEndsItsRequestNotTheProgram) {
  struct Row {
    uint32_t seq;
    uint16_t type;
    uint8_t days;
    const char* why;
  } rows[] = {{41, 7, 1, "an unknown recursion type"}, {42, RQ_REC_DATE_INT, 0, "a date interval of 0"},
              {43, RQ_REC_WEEK, 0, "no day of the week"}, {44, RQ_REC_MONTH, 0, "no day of the month"}};
  for (const Row& r : rows) {
    Entry e = daily(r.seq, 1);
    e.q().rec_type = r.type;
    e.q().rec_date_interval[2] = r.days;
    put(e);
  }
  Entry plain = request(45, {"t1"});
  plain.q().original_reqid = 1;
  put(plain);
  start_rhmn();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    // Not listed also means not yet taken in: wait for its end first.
    ASSERT_TRUE(rhmn_test::wait_until([&] { return logged(r.why); }, 30)) << log();
    EXPECT_TRUE(rhmn_test::wait_until([&] { return element_of(r.seq) == nullptr; }, 30)) << log();
  }
  EXPECT_EQ(count_in_log("KVXRQ220E"), 4u) << log();
  // None of them had a tree yet: the end with 258 finds none, says so, and goes on.
  EXPECT_EQ(count_in_log("KVXRQ187W"), 4u) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return work().size() >= 1; }, 30)) << log();
  EXPECT_EQ(rhmn_.pid() > 0 && !rhmn_test::process_gone(rhmn_.pid()), true) << log();
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
}

}  // namespace
}  // namespace rhpt_test

namespace rhpt_test {
namespace {

// Ending a request whose tree is gone (its root record deleted) fails in
// the tree, not in the database: logged, the element removed, and the
// program goes on.
TEST_F(RhmnRecur, AGoneTreeDoesNotStopTheProgramWhenItsRequestEnds) {
  Entry e = daily(35, 1, rq_test::when(2030, 1, 1, 13));
  e.q().req_flags = RQ_FLAG_HELD;  // it waits in 33 until its expiry
  put(e);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return element_is(35, 1, RQ_WAIT_FOR_SCHED); }, 60)) << log();
  Bytes r = root(35, 1);
  ASSERT_FALSE(r.empty()) << log();
  void* key = r.data();
  ASSERT_EQ(db_del(ctx(), DB_RQR, 0, &key), 0);
  ASSERT_EQ(kvx_test::set_clock(dir(), kJan1 + 14 * 3600), 0);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return element_of(35) == nullptr; }, 30)) << log();
  EXPECT_TRUE(logged("KVXRQ007E")) << log();
  EXPECT_TRUE(logged("KVXRQ187W")) << log();
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(rhmn_test::process_gone(rhmn_.pid())) << log();
}

}  // namespace
}  // namespace rhpt_test
