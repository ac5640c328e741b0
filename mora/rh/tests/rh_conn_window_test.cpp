// The connection-window road of 'SR': every decision row with the commands
// it queues, its table slots and target record afterwards, the recovery
// marks, reschedules, the default duration (60 minutes changes nothing;
// other lengths in real time across daylight-saving changes), and the
// refusals of a road that cannot run.
//
// The test process holds the scheduler's task slot and its work area (as
// the scheduler's own tests do), so that the work area's lock is granted.
// One test per process (the database fixture): ctest runs each alone.
#include <cstring>
#include <string>
#include <vector>

#include "mora/db/db_request.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/tests/rh_request_env.h"
#include "mora/sw/sw.h"

namespace {

using namespace rh_test;

constexpr uint16_t kOpen = Q_OPEN_CONN_WIN_REQ;
constexpr uint16_t kClose = Q_CLOSE_CONN_WIN_REQ;

// User and server are the same in every id made here, so the sequence number alone tells two of
// them apart. The user must be filled because a slot with a blank user counts as empty.
req_id id_of(uint32_t seq) {
  req_id id{};
  bytes::field_put(id.user, "ALICE");
  bytes::field_put(id.server, "ws1");
  id.seq_no = seq;
  return id;
}

// One process plays both sides: `sched_` is the scheduler that owns the shared work area, ctx()
// serves the client's session `h_`. A test sets M1's slots, flags and target record, sends an 'SR'
// block, and reads the outcome from the same shared entry, the request queue and the database.
class ConnWindowTest : public RhTest {
 protected:
  std::string cfg_lines() const override {
    return "MAX TARGETS: 40\nMAX LOCAL TARGETS: 20\nMAX SERVER TARGETS: 4\nMAX REQUESTS: 30\n"
           "MAX CONNECTIONS: 2\nMAX SERVER CONNS: 1\nCONNECTION WINDOW DURATION: 60\nSERVER: ws1 TCP 127.0.0.1\n";
  }
  void SetUp() override {
    RhTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it must be asked for here.
    // TearDown then finds `sched_` null and has no work area to destroy.
    if (IsSkipped()) return;
    add_profile("ADMIN", {3, 3, 3, 3, 3, 3, 0, 1, 1});  // every right, every target
    add_target({"M1", DB_CLIENT | DB_MOBILE | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
    add_target({"M2", DB_CLIENT | DB_MOBILE | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
    sched_ = co_init_task("kvxschd", 0, 1);  // the scheduler's own slot
    ASSERT_EQ(sw_create(sched_, &sw_), 0);
    // Without this mark the work area cannot be locked and a request ends with RB_RC_SW_AREA,
    // which the last test provokes.
    sw_sched_ctl(sched_)->running = SCHD_RUNNING;
    // M1 must be entered first, since m1() takes entry 0. M2 has a database record but gets no
    // entry here, and T1 is entered without the mobile flag; the refusals at the end rest on both.
    tct("M1", SH_CLIENT | SH_MOBILE);
    tct("T1", SH_CLIENT);
    rh_state(ctx(), true);
    h_ = open(On("ws1", "ALICE", RB_CLIENT_CLI, 2, 0));
    ASSERT_NE(h_, 0u);
    ASSERT_EQ(prove(h_, kPwdAlice, RB_NOPW_FLG), 0);
  }
  void TearDown() override {
    // The work area is destroyed before the task ends, because sw_destroy still takes the
    // scheduler's context.
    if (sched_) {
      sw_sched_ctl(sched_)->running = SCHD_STOPPED;
      sw_destroy(sched_, &sw_, 1);
      coi_term_task(sched_, 0);
    }
    RhTest::TearDown();
  }
  // Appends an entry and raises the table's count. The pointer leads into the work area itself, so
  // a test's changes are what the request finds, and the request's changes are visible without
  // another read. The zeroed ids leave both slots empty.
  TGT_CONFIG* tct(const std::string& name, uint8_t type) {
    SH_TCF* t = sw_tcf(sched_);
    TGT_CONFIG* e = sh_tgt(t, t->max_tgt++);
    std::memset(e, 0, sizeof *e);
    bytes::field_put(e->targetname, name);
    e->type = type;
    e->curr_req = SW_NONE;
    return e;
  }
  TGT_CONFIG* m1() { return sh_tgt(sw_tcf(sched_), 0); }
  std::unique_ptr<DB_TARGET_CONFIG> record(const char* name = "M1") {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* k = name;
    EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &k, rec.get(), sizeof *rec), 0);
    return rec;
  }
  // Bit 0x1 of `mob` means that the recurrence is kept; windows[1] holds the connection window's
  // start and stop. SetUp has already added M1, so the write must report DBE_REPLACED.
  void set_record(uint8_t mob, DB_TIME_OF_DAY start, DB_TIME_OF_DAY stop) {
    auto rec = record();
    rec->fixed.mob_status = mob;
    rec->fixed.windows[1] = {start, stop};
    const char* k = "M1";
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &k, rec.get(), sizeof *rec), DBE_REPLACED);
  }
  // The root record of an existing request: its type and schedule block.
  void put_root(const req_id& id, uint16_t type) {
    // The record is built from raw bytes: the id at 0, which is also the key, the type at 88, the
    // schedule block at 3364. The year is little-endian, so 0xE6 0x07 is 0x07E6 = 2022.
    std::vector<uint8_t> root(4224);
    std::memcpy(root.data(), &id, sizeof id);
    bytes::store16le(root.data() + 88, type);
    root[3364 + 16] = 0xE6;  // not-before date 2022-06-01 in the schedule block
    root[3364 + 17] = 0x07;
    root[3364 + 18] = 6;
    root[3364 + 19] = 1;
    const char* k = reinterpret_cast<const char*>(root.data());
    const uint16_t rc = db_put(ctx(), DB_RQR, 1, &k, root.data(), root.size());
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  // An open or close for `targets`, not before `nb` (date and time).
  Bytes request(uint16_t type, uint16_t flags, date_time nb, std::vector<std::string> targets = {"M1"}) {
    // An ordinary 'SR' block is patched in its queue entry: the 8 bytes of the not-before go to
    // offset 176, the flags to the start of the type data.
    Bytes b = sr_block(h_, type, 0, targets);
    uint8_t* e = b.data() + RB_SR_ENTRY;
    std::memcpy(e + 176, &nb, sizeof nb);
    bytes::store16le(e + QE_TYPE_DATA_OFF, flags);
    return b;
  }
  // The types of the records queued since `from` records.
  std::vector<uint16_t> queued_types(size_t from) {
    std::vector<uint16_t> out;
    const std::vector<Bytes> recs = queue_records(reader(), "KVXRHIPT");
    // The queue is not emptied between rows, so the records that were there before the call are
    // skipped.
    for (size_t i = from; i < recs.size(); ++i) out.push_back(record_entry(recs[i]).type);
    return out;
  }
  size_t count() { return queue_records(reader(), "KVXRHIPT").size(); }

  CO_CTX sched_ = nullptr;
  SW_HANDLE sw_{};
  uint32_t h_ = 0;
};

// A not-before in the past makes a request immediate. The 9:30 of the future one returns in the
// rows as the stored stop time of a waiting close.
constexpr date_time kPast{{2000, 1, 1}, {8, 0, 0, 0}};
constexpr date_time kFuture{{2099, 1, 1}, {9, 30, 0, 0}};
constexpr DB_TIME_OF_DAY kNone{0xFF, 0xFF, 0xFF, 0xFF};
constexpr DB_TIME_OF_DAY kSix{18, 0, 0, 0};

// Window state, pending requests, kept recurrence and the request's own flags and time select the
// row. For example, a future close with an open pending and the window closed queues just the
// close: the old open keeps its slot, the close's id enters the other, and 9:30 becomes the stop
// time.
TEST_F(ConnWindowTest, DecisionRowsWithTheirCommandsSlotsAndTargetRecord) {
  enum Slot : uint8_t { kEmpty, kPending, kRecovery };
  struct Case {
    const char* what;
    uint16_t type, flags;
    date_time nb;
    bool window_open;
    Slot open, close;
    uint8_t mob;
    uint16_t rc;
    std::vector<uint16_t> commands;  // what is queued, in order
    std::string removed;               // the requests the commands name: o(pen), c(lose)
    // A slot that is neither new nor empty still holds the old pending id.
    bool open_slot_new, close_slot_new;  // the slot holds the new request's id
    bool open_slot_empty, close_slot_empty;
    // Every row starts with 18:00 stored, so kSix means left alone and kNone means cleared.
    DB_TIME_OF_DAY stop;  // the stored stop time afterwards
  } cases[] = {
      {"open, window open", kOpen, 0, kFuture, true, kEmpty, kEmpty, 0, RB_RC_WINDOW_OPEN, {}, "", false, false, true,
       true, kSix},
      {"open, nothing pending", kOpen, 0, kFuture, false, kEmpty, kEmpty, 0, 0, {kOpen}, "", true, false, false, true,
       kNone},
      {"open, open and close pending: two cancels, the open's first", kOpen, 0, kFuture, false, kPending, kPending, 0,
       0, {Q_CANCEL_CMD, Q_CANCEL_CMD, kOpen}, "oc", true, false, false, true, kNone},
      {"close, nothing pending, closed: just discard", kClose, 0, kFuture, false, kEmpty, kEmpty, 0, 0, {}, "", false,
       false, true, true, kNone},
      {"close, nothing pending, window open", kClose, 0, kFuture, true, kEmpty, kEmpty, 0, 0, {kClose}, "", false, true,
       true, false, kNone},
      {"close, open pending, immediate", kClose, 0, kPast, false, kPending, kEmpty, 0, 0, {Q_CANCEL_CMD}, "o", false,
       false, true, true, kNone},
      {"close, open pending, future", kClose, 0, kFuture, false, kPending, kEmpty, 0, 0, {kClose}, "", false, true,
       false, false, {9, 30, 0, 0}},
      {"close, both pending, closed", kClose, 0, kFuture, false, kPending, kPending, 0, 0,
       {Q_CANCEL_CMD, Q_CANCEL_CMD}, "oc", false, false, true, true, kNone},
      {"close, both pending, open: resynch", kClose, 0, kFuture, true, kPending, kPending, 0, 0,
       {Q_CANCEL_CMD, Q_CANCEL_CMD, kClose}, "oc", false, true, true, false, kNone},
      {"close, close pending only", kClose, 0, kFuture, false, kEmpty, kPending, 0, 0, {Q_CANCEL_CMD, kClose}, "c", false,
       true, true, false, {9, 30, 0, 0}},
      {"close, recovering outside", kClose, 0, kFuture, false, kPending, kRecovery, 0, 0, {}, "", false, false, true,
       true, kNone},
      {"close, recovering inside", kClose, 0, kFuture, true, kPending, kRecovery, 0, 0, {kClose}, "", false, true, true,
       false, {9, 30, 0, 0}},
      {"open, recurrence kept: the pending open is rescheduled", kOpen, 0, kFuture, false, kPending, kEmpty,
       0x1, 0, {Q_RESCHED_CMD}, "o", false, false, true, true, kNone},
      {"close after the open did the work", kClose, 0x2, kFuture, false, kEmpty, kPending, 0x1, 0, {}, "", false, false,
       true, false, {0, 0, 0, 0}},
      {"close that stops a recurring close", kClose, 0x4, kFuture, false, kEmpty, kPending, 0x1, 0,
       {Q_RESCHED_CMD, kClose}, "c", false, true, true, false, kSix},
  };
  // Two numbers are used per row, 101 and 102 in the first, so ids and root records of different
  // rows do not meet.
  uint32_t seq = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGT_CONFIG* t = m1();
    t->status_flags = c.window_open ? SH_CONN_WIN_OPEN : 0;
    const req_id old_open = id_of(++seq), old_close = id_of(++seq);
    t->open_req = c.open == kPending ? old_open : req_id{};
    t->close_req = c.close == kPending ? old_close : req_id{};
    // The recovery mark is an id of all 0xFF bytes; its user is not blank, so it does not pass for
    // an empty slot.
    if (c.close == kRecovery) std::memset(&t->close_req, 0xFF, sizeof t->close_req);
    put_root(old_open, kOpen);
    put_root(old_close, kClose);
    set_record(c.mob, {7, 0, 0, 0}, kSix);
    const size_t from = count();
    Bytes b = request(c.type, c.flags, c.nb);
    EXPECT_EQ(call(b), c.rc);
    EXPECT_EQ(queued_types(from), c.commands);
    const std::vector<Bytes> recs = queue_records(reader(), "KVXRHIPT");
    // Each command names the request it removes; the open goes first.
    std::string removed;
    for (size_t i = from; i < recs.size(); ++i) {
      const QUEUE_ENTRY q = record_entry(recs[i]);
      if (q.category != QE_COMMAND) continue;
      req_id named{};
      std::memcpy(&named, q.type_data, sizeof named);
      // A command that names neither id adds '?', which no row expects.
      removed += named.seq_no == old_open.seq_no ? 'o' : named.seq_no == old_close.seq_no ? 'c' : '?';
    }
    EXPECT_EQ(removed, c.removed);
    const req_id mine = entry_of(b).req_id;
    // The non-zero test matters when the request was dropped: a number of 0 would otherwise match
    // an empty slot, whose number is 0 too.
    EXPECT_EQ(t->open_req.seq_no == mine.seq_no && mine.seq_no != 0, c.open_slot_new);
    EXPECT_EQ(t->close_req.seq_no == mine.seq_no && mine.seq_no != 0, c.close_slot_new);
    EXPECT_EQ(t->open_req.user[0] == '\0', c.open_slot_empty);
    EXPECT_EQ(t->close_req.user[0] == '\0', c.close_slot_empty);
    const auto rec = record();
    EXPECT_EQ(std::memcmp(&rec->fixed.windows[1].end, &c.stop, 4), 0)
        << int(rec->fixed.windows[1].end.hour) << ":" << int(rec->fixed.windows[1].end.minute);
  }
}

TEST_F(ConnWindowTest, RescheduleCarriesTheNewTimesAndAClosedRecurrenceStops) {
  TGT_CONFIG* t = m1();
  const req_id old_open = id_of(7), old_close = id_of(8);
  put_root(old_open, kOpen);
  put_root(old_close, kClose);
  t->open_req = old_open;
  t->close_req = old_close;
  set_record(0x1, {7, 0, 0, 0}, kSix);
  // A new open whose window ends the next day: both pending requests are
  // rescheduled with its times and the new open is dropped.
  Bytes b = request(kOpen, 0, {{2030, 5, 1}, {22, 0, 0, 0}});
  // Offset 184 holds the not-after: 0xEE 0x07 is 0x07EE = 2030, then month 5, day 2, hour 2.
  std::memcpy(b.data() + RB_SR_ENTRY + 184, "\xEE\x07\x05\x02\x02\x00\x00\x00", 8);  // 2030-05-02 02:00
  const size_t from = count();
  EXPECT_EQ(call(b), 0);
  const std::vector<Bytes> recs = queue_records(reader(), "KVXRHIPT");
  ASSERT_EQ(recs.size(), from + 2);
  const QUEUE_ENTRY open = record_entry(recs[from]), close = record_entry(recs[from + 1]);
  EXPECT_EQ(open.type, Q_RESCHED_CMD);
  EXPECT_EQ(close.type, Q_RESCHED_CMD);
  // The schedule block lies behind the id in the type data. As in put_root, the not-before date is
  // at 16, with its time at 20; the not-after date is at 24, with its time at 28.
  const uint8_t* ob = open.type_data + 104;
  EXPECT_EQ(ob[20], 22) << "the new not-before time";
  EXPECT_EQ(ob[28], 2) << "the new not-after time";
  // The date comes from the stored request, 2022-06-01, and just the times from the new open.
  // 22:00 to 2:00 passes midnight, so the end falls on 2022-06-02.
  EXPECT_EQ(bytes::load16le(ob + 24), 2022);
  EXPECT_EQ(ob[26], 6);
  EXPECT_EQ(ob[27], 2) << "the not-after date is the not-before date plus one day";
  const uint8_t* cb = close.type_data + 104;
  EXPECT_EQ(bytes::load16le(cb + 8), 2022) << "the close is scheduled at the open's new end";
  EXPECT_EQ(cb[11], 2);
  EXPECT_EQ(cb[12], 2);
  EXPECT_NE(open.req_id.seq_no, close.req_id.seq_no) << "each command has a number of its own";

  // A close that resets the recurrence of a recurring close stops it now.
  t->open_req = req_id{};
  t->close_req = old_close;
  set_record(0x1, {7, 0, 0, 0}, kSix);
  const size_t before = count();
  Bytes c = request(kClose, 0x4, kFuture);
  EXPECT_EQ(call(c), 0);
  const std::vector<Bytes> after = queue_records(reader(), "KVXRHIPT");
  // The first record reschedules the old close, the second is the new close, in the order of the
  // last decision row.
  ASSERT_EQ(after.size(), before + 2);
  const QUEUE_ENTRY stop = record_entry(after[before]);
  EXPECT_EQ(stop.type, Q_RESCHED_CMD);
  mrx_date today{};
  co_date_time(ctx(), &today, nullptr);
  EXPECT_EQ(bytes::load16le(stop.type_data + 104 + 68), today.year) << "the recursion stops today";
  EXPECT_EQ(stop.type_data[104 + 72 + 2], 0) << "seconds 0";
  EXPECT_EQ(record()->fixed.mob_status & 0x1, 0) << "the recurrence is no longer kept";
}

// Durations count real time but are stored as local time. In spring 01:30 plus 120 minutes skips
// the hour from 2 to 3 and gives 04:30. In autumn it reaches 03:30 summer time, which is 02:30
// once the clocks have gone back.
TEST_F(ConnWindowTest, DefaultDurationInRealTimeAndRefusals) {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  struct Case {
    const char* what;
    uint32_t minutes;
    uint16_t type, flags;
    date_time nb;
    date_time want_notaft;  // for an open
    // In the close row 120 minutes move 10:00 to 11:00, by 60 minutes and not by the full
    // duration.
    date_time want_base;    // for a close: its not-before afterwards
  } cases[] = {
      {"60 minutes change nothing", 60, kOpen, 0x8, {{2030, 5, 1}, {10, 0, 0, 0}}, {{0xFFFF, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}}, {}},
      {"open over the spring change", 120, kOpen, 0x8, {{2021, 3, 28}, {1, 30, 0, 0}}, {{2021, 3, 28}, {4, 30, 0, 0}}, {}},
      {"open over the autumn change", 120, kOpen, 0x8, {{2021, 10, 31}, {1, 30, 0, 0}}, {{2021, 10, 31}, {2, 30, 0, 0}}, {}},
      {"close with the default duration", 120, kClose, 0x10, {{2030, 5, 1}, {10, 0, 0, 0}}, {}, {{2030, 5, 1}, {11, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config().conn_window_duration = c.minutes;
    // An open left pending by the previous row would lead to another decision, so both slots are
    // emptied.
    m1()->open_req = req_id{};
    m1()->close_req = req_id{};
    // A close with nothing pending and the window closed is dropped, so the close row needs an
    // open window.
    m1()->status_flags = c.type == kClose ? SH_CONN_WIN_OPEN : 0;
    Bytes b = request(c.type, c.flags, c.nb);
    EXPECT_EQ(call(b), 0);
    const QUEUE_ENTRY e = entry_of(b);
    if (c.type == kOpen) {
      EXPECT_EQ(std::memcmp(&e.exec_time_wnd.notaft, &c.want_notaft, 8), 0)
          << int(e.exec_time_wnd.notaft.time.hour) << ":" << int(e.exec_time_wnd.notaft.time.minute);
    } else {
      EXPECT_EQ(std::memcmp(&e.exec_time_wnd.notbef, &c.want_base, 8), 0);
    }
  }
  ::unsetenv("TZ");
  ::tzset();

  struct Refusal {
    const char* what;
    std::vector<std::string> targets;
    uint16_t rc;
  } refusals[] = {
      {"two targets", {"M1", "T1"}, RB_RC_BAD_REQUEST},
      {"not a mobile target", {"T1"}, RB_RC_BAD_REQUEST},
      {"not in the target table", {"M2"}, RB_RC_NOT_TRG_GRP},
  };
  const size_t before = count();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    Bytes b = request(kOpen, 0, kFuture, r.targets);
    EXPECT_EQ(call(b), r.rc);
  }
  // This step comes last, because after it no request can lock the work area. The count below then
  // covers all the refusals: none has queued anything.
  sw_sched_ctl(sched_)->running = SCHD_STOPPED;
  Bytes b = request(kOpen, 0, kFuture);
  EXPECT_EQ(call(b), RB_RC_SW_AREA) << "no scheduler: the work area cannot be locked";
  EXPECT_EQ(count(), before);
}

}  // namespace
