// Commands on queued requests with the real programs: what the main does
// by command type, by whether the named request is listed (a report of
// the same id does not count) and by its status: the refusals (KVXRQ010E,
// 011E, 012E) and removal, the waiting command, the hand-over to the
// processing task with the target's pending-command bits in its element
// and its record, and the reschedules the main carries out itself.
//
// Until the processing task carries commands out, it refuses every
// command handed to it (KVXRQ190E) and the main removes it: that refusal
// is how these tests see a hand-over (handed_over below).
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/rq/rhmn.h"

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
    msg_test::write_file(dir() / ".platform" / "platform.ini",
                         "[clock]\nnow = " + std::to_string(kJan1 + 12 * 3600) + "\n");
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
  // A root record for request `seq`, copied from that of exploded request `from`.
  void root_like(uint32_t seq, uint32_t from) {
    Bytes r = rec(DB_RQR, from);
    ASSERT_FALSE(r.empty()) << log();
    reinterpret_cast<::req_id*>(r.data())->seq_no = seq;
    void* key = r.data();
    const uint16_t rc = db_put(ctx(), DB_RQR, 0, &key, r.data(), static_cast<uint32_t>(r.size()));
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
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
  // The processing task was handed the command: it refuses it for now,
  // and the main removes a command the task failed.
  size_t handed_over() const { return count_in_log("KVXRQ045E"); }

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
    uint32_t pending_bit;     // set in the target's element and record
  } rows[] = {
      {"hold, not listed", Q_HOLD_CMD, 61, 0, kHandedOver, nullptr, 0},
      {"hold, in 17", Q_HOLD_CMD, 51, 2, kWaits, nullptr, 0},
      {"hold, in 33", Q_HOLD_CMD, 54, 0, kHandedOver, nullptr, 0x10},
      {"release, in 33", Q_RELEASE_CMD, 55, 0, kHandedOver, nullptr, 0x08},
      {"cancel, in 33", Q_CANCEL_CMD, 56, 0, kHandedOver, nullptr, 0x20},
      {"cancel, in 66", Q_CANCEL_CMD, 52, 0, kHandedOver, nullptr, 0x20},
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
    if (r.pending_bit) {
      const auto [element_flags, record_flags] = flags_of(r.named);
      EXPECT_EQ(element_flags & 0x38, r.pending_bit);
      EXPECT_EQ(record_flags & 0x38, r.pending_bit);
    }
  }
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
}

// A command acts on a request, never on a report that carries its id: the
// hold finds no request and goes to the processing task at once, where a
// report found in 17 would have made it wait.
TEST_F(RhmnCommand, ACommandActsOnARequestNeverOnAReportOfIt) {
  Entry hold = command(Q_HOLD_CMD, 301, 53);
  put_ordered(hold);
  listed(53, QE_REPORT, RQ_NOT_STARTED);
  start_rhmn();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return command_element(301) == nullptr; }, 20)) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return logged("KVXRQ021E"); }, 20)) << log();
  const std::string l = log();
  EXPECT_LT(l.find("cannot carry out the hold command"), l.find("KVXRQ021E"))
      << "the hold did not wait for the report\n" << l;
}

// A reschedule of a request under way (66) may only change what does not
// move it: a new schedule time is refused, a new window is handed over.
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
  EXPECT_TRUE(logged("KVXRQ012E")) << log();
  EXPECT_EQ(handed_over(), 0u) << log();
  Entry window = command(Q_RESCHED_CMD, 202, 72);
  data(window).exec_wnd[0] = 0xE6;  // a new not-before year (2022)
  data(window).exec_wnd[1] = 0x07;
  EXPECT_TRUE(removed_after(window));
  EXPECT_EQ(handed_over(), 1u) << log();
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
