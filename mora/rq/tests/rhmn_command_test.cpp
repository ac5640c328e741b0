// Commands on queued requests with the real programs: what the main does
// by command type, by whether the named request is listed (a report of
// the same id does not count) and by its status: the refusals (KVXRQ010E,
// 011E, 012E) and removal, the waiting command, the hand-over to the
// processing task and the reschedules the main carries out itself.
//
// The processing task ends every command handed to it by saying whether
// it applied (KVXRQ077I) or not (KVXRQ071W); the main logs neither for the
// commands that the hand-over tests send, so those two messages are how
// they see a hand-over (handed_over below).
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/rq/rhmn.h"
#include "tests/support/test_clock.h"

#include <functional>

namespace rhpt_test {
namespace {

constexpr int64_t kJan1 = 1893456000;  // 2030-01-01 00:00:00 UTC

class RhmnCommand : public Rhpt {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    Rhpt::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(kvx_test::set_clock(dir(), kJan1 + 12 * 3600), 0);
  }

  // A record of KVXRHORD as an earlier run of the main left it: the list
  // is rebuilt from it at the start.
  void listed(uint32_t seq, uint16_t category, uint16_t status, uint16_t recursion_no = 0, uint32_t flags = 0) {
    Entry e = request(seq, {"t1"});
    e.q().category = category;
    e.q().req_id.recursion_no = recursion_no;
    e.q().req_flags = flags;
    e.q().status = status;
    put_ordered(e);
  }
  // A command of type `type` naming request `named`, its own id `seq`.
  Entry command(uint16_t type, uint32_t seq, uint32_t named, uint16_t instance = 0) {
    Entry c = entry(QE_COMMAND, type, seq);
    RQ_CMD_DATA d{};
    d.req_id = rhmn_test::make_id("USER1", "SRV1", named, instance);
    d.sched = rq_test::when(2020, 1, 1, 0);  // the schedule that entry() gives
    d.expiry = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
    std::memcpy(c.q().type_data, &d, sizeof d);
    return c;
  }
  RQ_CMD_DATA& data(Entry& c) { return *reinterpret_cast<RQ_CMD_DATA*>(c.q().type_data); }
  // A record of request `seq`, copied from that of exploded request `from`
  // (a root, or a function under another name), changed by `edit`.
  void copy_record(int32_t db, uint32_t seq, uint32_t from, const std::function<void(Bytes&)>& edit = {}) {
    Bytes r = rec(db, from);
    ASSERT_FALSE(r.empty()) << log();
    reinterpret_cast<::req_id*>(r.data())->seq_no = seq;
    if (edit) edit(r);
    void* key = r.data();
    const uint16_t rc = db_put(ctx(), db, 0, &key, r.data(), static_cast<uint32_t>(r.size()));
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  void root_like(uint32_t seq, uint32_t from) { copy_record(DB_RQR, seq, from); }
  template <typename T>
  static T at(const Bytes& r, size_t off) {
    T v;
    std::memcpy(&v, &r[off], sizeof v);
    return v;
  }
  static std::string text(const date_time& t) {
    return std::to_string(t.date.year) + "-" + std::to_string(t.date.month) + "-" + std::to_string(t.date.day) +
           " " + std::to_string(t.time.hour);
  }
  // A reschedule of request `named` with a window from 09:00 of January
  // `day`, 2030, and a new termination target; its schedule moves to 10:00
  // of that day, or stays.
  Entry reschedule(uint32_t seq, uint32_t named, uint8_t day, bool move = true) {
    Entry c = command(Q_RESCHED_CMD, seq, named);
    RQ_CMD_DATA& d = data(c);
    if (move) d.sched = rq_test::when(2030, 1, day, 10);
    const date_time not_before = rq_test::when(2030, 1, day, 9), not_after{{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
    std::memcpy(d.exec_wnd, &not_before, sizeof not_before);
    std::memcpy(d.exec_wnd + 8, &not_after, sizeof not_after);
    co::bytes::field_put(d.term_target, sizeof d.term_target, "t9");
    return c;
  }

  const ORD_ELEM* command_element(uint32_t seq) {
    for (uint16_t i = list()->head; i != RQ_NO_ELEM; i = list()->elem[i].next)
      if (list()->elem[i].category == QE_COMMAND && list()->elem[i].req_id.seq_no == seq) return &list()->elem[i];
    return nullptr;
  }
  // Puts the command and waits until the main has taken it in and removed
  // it: true, or false when it still waits after two seconds.
  bool removed_after(Entry& c) {
    put(c);
    EXPECT_TRUE(rhmn_test::wait_until([&] { return records("KVXRHIPT") == 0; }, 10)) << log();
    return rhmn_test::wait_until([&] { return command_element(c.q().req_id.seq_no) == nullptr; }, 2);
  }
  // Commands the processing task was handed and has ended: applied, not
  // applicable, or a cancel whose report deleted the whole request.
  size_t handed_over() const {
    return count_in_log("KVXRQ077I") + count_in_log("KVXRQ071W") + count_in_log("KVXRQ149I");
  }

  // The flags of the element of request `seq` and of its record.
  std::pair<uint32_t, uint32_t> flags_of(uint32_t seq) {
    const ORD_ELEM* e = element_of(seq);
    if (!e) return {0, 0};
    Bytes b(QE_MAX_LEN);
    uint16_t len = static_cast<uint16_t>(b.size());
    EXPECT_EQ(co_getelt_secq(ctx(), queue("KVXRHORD"), b.data(), &len, e->recptr, nullptr), 0);
    return {e->flags, reinterpret_cast<QUEUE_ENTRY*>(b.data())->req_flags};
  }
};

TEST_F(RhmnCommand, ByTypeTargetAndStatus) {
  listed(51, QE_REQUEST, RQ_NOT_STARTED, 2);  // a later instance that waits for its explosion
  listed(52, QE_REQUEST, RQ_SCHEDULED);       // carried out, kept in the list (flags 0)
  listed(59, QE_REQUEST, RQ_SCHEDULED);
  put_held(54);  // held requests that wait in 33 once exploded
  put_held(55);
  put_held(56);
  put_held(57);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(54) && waits_in_33(55) && waits_in_33(56) &&
                                                  waits_in_33(57); }, 60))
      << log();

  enum Outcome { kHandedOver, kRemoved, kWaits };
  struct Row {
    const char* what;
    uint16_t type;
    uint32_t named;
    uint16_t instance;
    Outcome outcome;
    const char* message;      // logged with the named request's id, or none
    uint32_t held_released;   // the target's held and released flags after it, in its element and record
  } rows[] = {
      {"hold, not listed", Q_HOLD_CMD, 61, 0, kHandedOver, nullptr, 0},
      {"hold, in 17", Q_HOLD_CMD, 51, 2, kWaits, nullptr, 0},
      {"hold, in 33", Q_HOLD_CMD, 54, 0, kHandedOver, nullptr, RQ_FLAG_HELD},
      {"release, in 33", Q_RELEASE_CMD, 55, 0, kHandedOver, nullptr, RQ_FLAG_RELEASED},
      {"cancel, in 33", Q_CANCEL_CMD, 56, 0, kHandedOver, "KVXRQ149I", 0},  // the cancel deletes it
      {"cancel, in 66", Q_CANCEL_CMD, 52, 0, kHandedOver, nullptr, 0},
      {"reset, in 33", Q_RESET_PLAN_CMD, 57, 0, kRemoved, "KVXRQ010E", 0},
      {"reset, in 66", Q_RESET_PLAN_CMD, 59, 0, kHandedOver, nullptr, 0},
      {"reset, not listed", Q_RESET_PLAN_CMD, 62, 0, kHandedOver, nullptr, 0},
      {"reschedule, in 17", Q_RESCHED_CMD, 51, 2, kRemoved, "KVXRQ011E", 0},
      {"reschedule, not listed and no root", Q_RESCHED_CMD, 63, 0, kRemoved, "KVXRQ012E", 0},
  };
  uint32_t seq = 100;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t handed = handed_over(), logged_before = r.message ? count_in_log(r.message) : 0;
    Entry c = command(r.type, ++seq, r.named, r.instance);
    const bool removed = removed_after(c);
    EXPECT_EQ(removed, r.outcome != kWaits) << log();
    EXPECT_EQ(handed_over(), handed + (r.outcome == kHandedOver ? 1 : 0)) << log();
    if (r.message) {
      EXPECT_EQ(count_in_log(r.message), logged_before + 1) << log();
      EXPECT_TRUE(logged("@USER1 SRV1 " + std::to_string(r.named) + " " + std::to_string(r.instance))) << log();
    }
    if (r.held_released) {
      constexpr uint32_t kHeldReleased = RQ_FLAG_HELD | RQ_FLAG_RELEASED;
      const auto [element_flags, record_flags] = flags_of(r.named);
      EXPECT_EQ(element_flags & kHeldReleased, r.held_released);
      EXPECT_EQ(record_flags & kHeldReleased, r.held_released);
    }
  }
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
}

// A command acts on a request, never on a report that carries its id: the
// hold finds no request and goes to the processing task at once, which
// ends it before the report, where a report found in 17 would have made
// it wait.
TEST_F(RhmnCommand, ACommandActsOnARequestNeverOnAReportOfIt) {
  Entry hold = command(Q_HOLD_CMD, 301, 53);
  put_ordered(hold);
  listed(53, QE_REPORT, RQ_NOT_STARTED);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return command_element(301) == nullptr; }, 20)) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return logged("KVXRQ021E"); }, 20)) << log();
  const std::string l = log();
  EXPECT_LT(l.find("The hold command does not apply to request SRV1.USER1.53.0."), l.find("KVXRQ021E"))
      << "the hold did not wait for the report\n" << l;
}

// A reschedule of a request under way (66) may only change what does not
// move it: a new schedule time is refused, a new window is not and goes to
// the processing task, which has nothing to do for it and says nothing.
TEST_F(RhmnCommand, ARescheduleOfARequestUnderWayMayNotMoveIt) {
  listed(71, QE_REQUEST, RQ_SCHEDULED);
  listed(72, QE_REQUEST, RQ_SCHEDULED);
  put_held(70);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(70); }, 60)) << log();
  root_like(71, 70);
  root_like(72, 70);
  Entry moves = command(Q_RESCHED_CMD, 201, 71);
  data(moves).sched = rq_test::when(2030, 2, 1, 10);
  EXPECT_TRUE(removed_after(moves));
  EXPECT_EQ(count_in_log("KVXRQ012E"), 1u) << log();
  Entry window = command(Q_RESCHED_CMD, 202, 72);
  data(window).exec_wnd[0] = 0xE6;  // a new not-before year (2022)
  data(window).exec_wnd[1] = 0x07;
  EXPECT_TRUE(removed_after(window));
  EXPECT_EQ(count_in_log("KVXRQ012E"), 1u) << log();
  EXPECT_FALSE(logged("KVXRQ045E")) << log();
}

// A reschedule whose recurrence gives no next instance is refused before
// anything changes; the program goes on.
TEST_F(RhmnCommand, ARescheduleWithoutANextInstanceIsRefused) {
  put_held(73);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(73); }, 60)) << log();
  const Bytes before = rec(DB_RQR, 73);
  uint32_t seq = 210;
  for (uint16_t type : {uint16_t{5}, uint16_t{RQ_REC_WEEK}, uint16_t{RQ_REC_TIME_INT}}) {
    SCOPED_TRACE(type);
    Entry c = command(Q_RESCHED_CMD, ++seq, 73);
    data(c).rec_type = type;
    EXPECT_TRUE(removed_after(c));
  }
  EXPECT_EQ(count_in_log("KVXRQ221E"), 3u) << log();
  EXPECT_EQ(rec(DB_RQR, 73), before);
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
}

}  // namespace
}  // namespace rhpt_test

namespace rhpt_test {
namespace {

// A reschedule of a request that waits in 33 is carried out by the main:
// the element, its record, the root and the function take the new
// schedule and window; a week schedule then moves to its first allowed day.
TEST_F(RhmnCommand, ARescheduleOfAWaitingRequestIsCarriedOutAtOnce) {
  put_held(81);
  put_held(82);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(81) && waits_in_33(82); }, 60)) << log();
  Entry plain = reschedule(401, 81, 9);
  EXPECT_TRUE(removed_after(plain));
  Entry weekly = reschedule(402, 82, 9);  // Wednesday 9 January
  data(weekly).rec_type = RQ_REC_WEEK;
  data(weekly).week_mask = 0x08;  // Fridays
  EXPECT_TRUE(removed_after(weekly));
  EXPECT_EQ(count_in_log("KVXRQ077I"), 2u) << log();
  struct Row {
    uint32_t seq;
    uint8_t day;
  } rows[] = {{81, 9}, {82, 11}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.seq);
    const std::string want = text(rq_test::when(2030, 1, r.day, 10));
    ASSERT_NE(element_of(r.seq), nullptr);
    EXPECT_EQ(text(element_of(r.seq)->sched), want);
    Bytes b(QE_MAX_LEN);
    uint16_t len = static_cast<uint16_t>(b.size());
    ASSERT_EQ(co_getelt_secq(ctx(), queue("KVXRHORD"), b.data(), &len, element_of(r.seq)->recptr, nullptr), 0);
    EXPECT_EQ(text(reinterpret_cast<QUEUE_ENTRY*>(b.data())->sched_date_time), want);
    EXPECT_EQ(text(at<date_time>(rec(DB_RQR, r.seq), rhdb_root::sched)), want);
    const Bytes fn = rec(DB_RQF, r.seq);
    EXPECT_EQ(text(at<date_time>(fn, rhdb_funct::sched)), want);
    EXPECT_EQ(at<date_time>(fn, rhdb_funct::exec_window).date.day, r.day);
    EXPECT_EQ(std::string(co::bytes::field_get(reinterpret_cast<const char*>(&rec(DB_RQR, r.seq)[rhdb_root::term_target]), 64)), "t9");
  }
}

// A reschedule of a request no longer listed is carried out in the
// database when it keeps the schedule and the recurrence: its waiting functions take the new window and the root the
// new termination target, unless the termination procedure has been
// exploded (KVXRQ127W, the rest applies); an ended request is not changed
// (KVXRQ071W).
TEST_F(RhmnCommand, ARescheduleOfARequestNoLongerListedChangesItsRecords) {
  put_held(90);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(90); }, 60)) << log();
  for (uint32_t seq : {91u, 92u, 93u}) {
    root_like(seq, 90);
    copy_record(DB_RQF, seq, 90);
  }
  copy_record(DB_RQF, 92, 90, [](Bytes& r) { co::bytes::field_put(reinterpret_cast<char*>(&r[88]), 16, "TERMPROC"); });
  copy_record(DB_RQR, 93, 90, [](Bytes& r) { store16le(&r[rhdb_root::status], RQ_COMPLETED_OK); });
  struct Row {
    uint32_t seq;
    const char* message;
    bool window, term_target;
  } rows[] = {{91, "KVXRQ077I", true, true}, {92, "KVXRQ127W", true, false}, {93, "KVXRQ071W", false, false}};
  uint32_t cmd = 410;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.seq);
    const size_t before = count_in_log(r.message);
    Entry c = reschedule(++cmd, r.seq, 20, false);
    EXPECT_TRUE(removed_after(c));
    EXPECT_EQ(count_in_log(r.message), before + 1) << log();
    EXPECT_EQ(at<date_time>(rec(DB_RQF, r.seq), rhdb_funct::exec_window).date.day == 20, r.window);
    const std::string target(co::bytes::field_get(reinterpret_cast<const char*>(&rec(DB_RQR, r.seq)[rhdb_root::term_target]), 64));
    EXPECT_EQ(target == "t9", r.term_target) << target;
  }
}

}  // namespace
}  // namespace rhpt_test

namespace rhpt_test {
namespace {

// A reschedule of a waiting plan: without a function named no window
// changes; naming one changes that function's window only; when the
// function that set the plan's earliest start moves later, the earliest
// start is recomputed from all functions.
TEST_F(RhmnCommand, ARescheduleOfAPlanChangesTheWindowOfTheFunctionItNames) {
  Entry plan = plan_request(120, "PLAN.RS", encode_plan({{"A", Q_INSTALL_REQ, 0, {"t1"}, "", {}},
                                                         {"B", Q_INSTALL_REQ, 0, {"t1"}, "", {}}}));
  plan.q().req_flags = RQ_FLAG_HELD;
  put(plan);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(120); }, 60)) << log();
  auto window_day = [&](const char* function) {
    const Bytes fn = rec(DB_RQF, 120, function);
    return fn.empty() ? -1 : at<date_time>(fn, rhdb_funct::exec_window).date.day;
  };
  auto min_start = [&] { return text(at<date_time>(rec(DB_RQR, 120), rhdb_root::min_date_time_bef)); };
  // Both functions start at 09:00 on 2 January, the plan's earliest start.
  const date_time start = rq_test::when(2030, 1, 2, 9);
  auto put_back = [&](int32_t db, Bytes r) {
    void* key = r.data();
    const uint16_t rc = db_put(ctx(), db, 0, &key, r.data(), static_cast<uint32_t>(r.size()));
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  };
  for (const char* function : {"A", "B"}) {
    Bytes fn = rec(DB_RQF, 120, function);
    ASSERT_FALSE(fn.empty()) << log();
    std::memcpy(&fn[rhdb_funct::exec_window], &start, sizeof start);
    put_back(DB_RQF, fn);
  }
  Bytes root = rec(DB_RQR, 120);
  std::memcpy(&root[rhdb_root::min_date_time_bef], &start, sizeof start);
  put_back(DB_RQR, root);
  struct Row {
    const char* function;
    uint8_t day;
    int a, b;
    std::string min;
  } rows[] = {
      {"", 9, 2, 2, text(rq_test::when(2030, 1, 2, 9))},
      {"B", 9, 2, 9, text(rq_test::when(2030, 1, 2, 9))},
      {"A", 5, 5, 9, text(rq_test::when(2030, 1, 5, 9))},
  };
  uint32_t seq = 600;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.function);
    Entry c = reschedule(++seq, 120, r.day, false);
    co::bytes::field_put(data(c).subreq_id, sizeof data(c).subreq_id, r.function);
    EXPECT_TRUE(removed_after(c));
    EXPECT_EQ(window_day("A"), r.a);
    EXPECT_EQ(window_day("B"), r.b);
    EXPECT_EQ(min_start(), r.min);
  }
  EXPECT_EQ(count_in_log("KVXRQ077I"), 3u) << log();
}

}  // namespace
}  // namespace rhpt_test
