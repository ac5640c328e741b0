// The schedule list in the scheduler's own task: the order of waiting work,
// the rebuild from the schedule queue (elements, roles, order, request
// numbers, and the same again on a second rebuild), the request numbers'
// wrap and reset, a full area, request ids, and the broken states that end
// the scheduler.
#include <functional>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/sw/sh.h"
#include "mora/sw/tests/sw_testenv.h"

namespace {

// Builds queue entries, puts them on the queues of a small test installation and calls the list
// functions directly, then compares the resulting list, area, queues and log. Many cases write
// records to the schedule queue and let sr_sched_list make elements of them; others go through
// sr_add or sr_add_entry with sr_link_entry. The fixture gives a fixed target table that cases
// address by index: SRV1 is 0, A is 1, B is 2, MOB is 3. Two cases make the same list in two ways
// and require equal orders, so they depend on repeatable pseudo-random input.
constexpr date_time kNone = {{0, 0, 0}, {0xFF, 0, 0, 0}};
// The largest year, month and day make an end that no start passes. Hour 0xFF means that no time
// of day is given.
constexpr date_time kOpenEnd = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};

// Without an hour the date carries 0xFF, which sorts before hour 0 of the same day although its
// number is larger.
date_time day(uint8_t d, uint8_t h = 0xFF) { return {{2030, 1, d}, {h, 0, 0, 0}}; }

// Cases fill this by position, so the field order is part of how they read: {"A", 1, 5, 0, day(3)}
// is target A, status 1, request number 5, priority 0, start on day 3.
struct Work {
  const char* dest;
  uint16_t status;
  uint32_t request_no;
  uint16_t priority = 0;
  date_time not_before = kNone;
  uint32_t seq = 0;  // 0: the request number
  uint16_t type = 1;
  uint16_t disconnected = 0;
};

// Server and originator are SRV1, the first target added, so the request id resolves to table
// entry 0. A sequence number is needed apart from the request number only where several records
// share one request number.
QUEUE_ENTRY make(const Work& w) {
  QUEUE_ENTRY e{};
  co::bytes::field_put(e.req_id.user, "USER1");
  co::bytes::field_put(e.req_id.server, "SRV1");
  e.req_id.seq_no = w.seq != 0 ? w.seq : w.request_no;
  co::bytes::field_put(e.destination, w.dest);
  co::bytes::field_put(e.originator, "SRV1");
  e.status = w.status;
  e.request_no = w.request_no;
  e.priority = w.priority;
  e.exec_time_wnd.notbef = w.not_before;
  e.exec_time_wnd.notaft = kOpenEnd;
  e.category = 2;
  e.type = w.type;
  e.disconnected_status = w.disconnected;
  return e;
}

// State lives in three places: the task's SH_TWS, the schedule area behind sched_ctl, and the
// target table. A rebuild works on all three, so a case that rebuilds twice has to consider what
// the first run left in the table.
class ShList : public ::testing::Test {
 protected:
  void SetUp() override {
    SH_TWS* t = tws();
    t->tcf = sw_tcf(ctx_);
    t->daca_cntl = sw_daca_cntl(ctx_);
    ASSERT_EQ(sw_create(ctx_, &t->sw), 0);
    ASSERT_EQ(co_open_secq(ctx_, "KVXSHIPT", &t->input_q, 128, 512, "FX"), 0);
    ASSERT_EQ(co_open_secq(ctx_, "KVXSHTST", &src_, 128, 512, "DX"), 0);
    ASSERT_EQ(co_open_secq(ctx_, "KVXRHIPT", &rh_q_, 128, 512, "F "), 0);
    t->rh_input_q = rh_q_;
    sw_sched_ctl(ctx_)->running = SCHD_STARTING;
    // The order here fixes the indexes used throughout: the next line reaches MOB as 3, and the
    // cases reach A and B as 1 and 2.
    for (const char* name : {"SRV1", "A", "B", "MOB"}) add_target(name);
    sh_tgt(t->tcf, 3)->type |= SH_MOBILE;
    ASSERT_EQ(sr_init(ctx_), 0);
  }
  // The task is ended last because the closes and sw_destroy still work through its context. The
  // request handler queue is known by two pointers, rh_q_ and rh_input_q, and is closed once.
  void TearDown() override {
    co_close_secq(ctx_, tws()->sched_q);
    co_close_secq(ctx_, tws()->input_q);
    co_close_secq(ctx_, src_);
    co_close_secq(ctx_, rh_q_);
    sw_destroy(ctx_, &tws()->sw, 1);
    coi_term_task(ctx_, 0);
  }

  SH_TWS* tws() const { return sh_tws(ctx_); }
  SCHED_CTL* sc() const { return tws()->sched_ctl; }
  TGT_CONFIG* target(uint16_t i) const { return sh_tgt(tws()->tcf, i); }
  // Takes the slot at max_tgt, so a target's index is the number of targets added before it.
  // Nothing checks for a duplicate name, which the lookup case uses to enter A twice.
  void add_target(const char* name) {
    SH_TCF* t = tws()->tcf;
    TGT_CONFIG* e = sh_tgt(t, t->max_tgt++);
    std::memset(e, 0, sizeof *e);
    std::strcpy(e->targetname, name);
    e->type = SH_CLIENT;
    // Set after the memset, because "no current work" is SW_NONE and not the zero that the
    // clearing leaves.
    e->curr_req = SW_NONE;
  }
  // Writes the record straight to the schedule queue, past sr_add: no element exists for it until
  // sr_sched_list reads the queue.
  uint16_t put_scheduled(const Work& w) {
    QUEUE_ENTRY e = make(w);
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx_, tws()->sched_q, &e, sizeof e, &recid, nullptr), 0);
    return recid;
  }
  // The request numbers of the list from its head.
  std::vector<uint32_t> order() {
    std::vector<uint32_t> out;
    for (uint16_t i = sc()->head; i != SW_NONE; i = sr_elem(sc(), i)->next) out.push_back(sr_elem(sc(), i)->request_no);
    return out;
  }
  // Copies the area for all dim elements, not just the count in use, so a comparison also notices
  // a change in a free element.
  std::vector<uint8_t> area() const {
    auto* p = reinterpret_cast<const uint8_t*>(sc());
    return {p, p + sched_ctl_size(sc()->dim)};
  }
  // The read moves recid on to the next record, and len is both buffer size and result, so it is
  // set again each time. Any nonzero return ends the count, an error as well as the end of the
  // queue.
  size_t records(CO_QUEUE_REC* q) {
    std::vector<uint8_t> buf(SH_MAX_ENTRY);
    size_t n = 0;
    for (uint16_t recid = SECQ_START;; ++n) {
      uint16_t len = SH_MAX_ENTRY;
      if (co_getnxt_secq(ctx_, q, buf.data(), &len, &recid, nullptr) != 0) return n;
    }
  }
  size_t count_in_log(const std::string& text) const { return sw_test::count_in(inst_.log(), text); }
  // Runs `body` in a forked process: its exit code.
  int in_child(const std::function<void()>& body) {
    return msg_test::in_child([&] {
      body();
      return 0;
    });
  }

  // Members are built in the order of declaration and destroyed in reverse, so the installation
  // exists before the task starts and outlives it.
  msg_test::Install inst_{sw_test::kConfig};
  // The scheduler's task name: this process is the scheduler.
  CO_CTX ctx_ = co_init_task("kvxschd", SH_TWS_SIZE, 1);
  CO_QUEUE_REC* src_ = nullptr;
  CO_QUEUE_REC* rh_q_ = nullptr;
  // The orders seen after each step of the run that may append at the tail, kept for the walk-only
  // run to compare with.
  std::vector<std::vector<uint32_t>> first_run_;
};

// The answer is whether new work e goes ahead of listed work c. A tie must answer false: the new
// work then passes its equal and lands behind it, which keeps arrival order.
TEST(ShListOrder, OneComparisonDecidesThePlaceOfNewWork) {
  // Sets the four fields that the cases vary and leaves the rest zero, so no other field can
  // decide a case.
  auto el = [](int16_t priority, date_time nb, uint32_t no, uint16_t disc = 0) {
    SR_LISTELT e{};
    e.priority = priority;
    e.exec_time_wnd.not_before = nb;
    e.request_no = no;
    e.disconnected_request = disc;
    return e;
  };
  // In each row e is the newcomer and c the work already listed. In "HIGH: start ignored", day 9
  // with number 3 goes before day 1 with number 4, because above LOW the request number decides
  // and the start does not.
  const struct {
    const char* name;
    SR_LISTELT e, c;
    bool mobile, before;
  } cases[] = {
      {"higher priority first", el(SW_PR_HIGH, day(9), 9), el(SW_PR_LOW, day(1), 1), false, true},
      {"MAX before HIGH", el(SW_PR_MAX, kNone, 9), el(SW_PR_HIGH, kNone, 1), false, true},
      {"lower priority after", el(SW_PR_LOW, day(1), 1), el(SW_PR_HIGH, day(9), 9), false, false},
      {"LOW: earlier start first", el(SW_PR_LOW, day(1), 9), el(SW_PR_LOW, day(2), 1), false, true},
      {"LOW: same day, earlier hour", el(SW_PR_LOW, day(2, 3), 9), el(SW_PR_LOW, day(2, 4), 1), false, true},
      {"LOW: no time is earliest", el(SW_PR_LOW, day(2), 9), el(SW_PR_LOW, day(2, 0), 1), false, true},
      {"LOW: later start after", el(SW_PR_LOW, day(3), 1), el(SW_PR_LOW, day(2), 9), false, false},
      {"LOW: same start, request number", el(SW_PR_LOW, day(2, 5), 3), el(SW_PR_LOW, day(2, 5), 4), false, true},
      {"ties keep arrival order", el(SW_PR_LOW, day(2, 5), 4), el(SW_PR_LOW, day(2, 5), 4), false, false},
      {"HIGH: start ignored", el(SW_PR_HIGH, day(9), 3), el(SW_PR_HIGH, day(1), 4), false, true},
      {"mobile: disconnected first", el(SW_PR_LOW, day(9), 9, 1), el(SW_PR_LOW, day(1), 1), true, true},
      {"mobile: disconnected held is not", el(SW_PR_LOW, day(9), 9, 3), el(SW_PR_LOW, day(1), 1), true, false},
      {"mobile: older disconnected stays first", el(SW_PR_LOW, day(1), 1), el(SW_PR_LOW, day(9), 9, 1), true, false},
      {"not mobile: the mark does not count", el(SW_PR_LOW, day(9), 9, 1), el(SW_PR_LOW, day(1), 1), false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sr_goes_before(c.e, c.c, c.mobile), c.before) << c.name;
}

TEST_F(ShList, RebuildMakesTheSameElementsRolesOrderAndNumberEveryTime) {
  // Statuses 1 and 8 belong on the schedule list, 2 and 9 with the agent of the target. Seven
  // records therefore give seven elements but a list of five.
  const Work work[] = {
      {"A", 1, 5, 0, day(3)},  {"A", 2, 6},           {"B", 8, 7, 0, day(1)}, {"B", 9, 3},
      {"A", 1, 9, 1, day(9)},  {"A", 1, 2, 0, day(3)}, {"MOB", 1, 8, 0, day(5), 0, 1, 1},
  };
  for (const Work& w : work) put_scheduled(w);
  ASSERT_EQ(sr_sched_list(ctx_), 0);
  // Priority 1 puts 9 first. Among the rest 8 leads by its disconnected mark, 7 follows with day
  // 1, and 2 and 5 share day 3, so their numbers decide.
  EXPECT_EQ(order(), (std::vector<uint32_t>{9, 8, 7, 2, 5})) << "the disconnected work of the mobile client goes first of its priority";
  EXPECT_EQ(sc()->count, 7u);
  // One above the highest number found in the queue, which is 9.
  EXPECT_EQ(tws()->sh_next_request, 10u);
  const SR_LISTELT& a_work = *sr_elem(sc(), target(1)->curr_req);
  EXPECT_EQ(a_work.request_no, 6u);
  EXPECT_EQ(a_work.comp_for, SR_FOR_DACA);
  EXPECT_EQ(target(1)->status_flags, SH_WORK_PENDING);
  // Agent work counts too: requests 5, 6, 9 and 2 are for A.
  EXPECT_EQ(target(1)->req_count, 4u);
  const SR_LISTELT& b_work = *sr_elem(sc(), target(2)->curr_req);
  EXPECT_EQ(b_work.request_no, 3u);
  EXPECT_TRUE(b_work.flags & SR_STARTED) << "status 9: an agent took it";
  EXPECT_EQ(sr_elem(sc(), sc()->head)->log_held_stat, 0u);

  // A second rebuild over the same queue gives the same area byte for byte.
  const std::vector<uint8_t> first = area();
  // These fields lie in the target table, outside the area that is compared. They go back to what
  // add_target gave, so that the second rebuild starts with no current work and counts from zero.
  for (TGT_CONFIG* t : {target(1), target(2)}) {
    t->curr_req = SW_NONE;
    t->req_count = 0;
    t->status_flags = 0;
  }
  ASSERT_EQ(sr_sched_list(ctx_), 0);
  EXPECT_TRUE(area() == first);
  EXPECT_EQ(tws()->sh_next_request, 10u);
}

// Work that belongs at the end is appended without the walk: the list must
// come out as the walk alone makes it, through adds and removals, mobile
// and disconnected work included.
TEST_F(ShList, AppendingAtTheTailGivesTheOrderOfTheWalk) {
  // Both runs draw the same numbers from the same seed and so make the same adds and removals. The
  // rebuild at the start, over an empty schedule queue, clears what the run before left on the
  // list.
  auto run = [&](bool walk_only, bool with_marks) {
    ASSERT_EQ(sr_sched_list(ctx_), 0);
    std::vector<std::vector<uint32_t>> seen;
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
      // A linear congruential generator on wrapping 32-bit arithmetic. The upper half is used
      // because the low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    for (uint32_t no = 1; no <= 200; ++no) {
      // Removes at random one time in four, and without a draw once more than 20 elements are
      // listed, so the list stays at 21 or fewer and the area does not fill up.
      if (sc()->count > 20 || (sc()->count > 0 && next(4) == 0)) {
        uint16_t prev = SW_NONE, cur = sc()->head;
        // The list is linked one way, so the walk carries the predecessor that sr_del_entry needs.
        // With k at 0 the head goes, and prev stays SW_NONE to say so.
        for (uint32_t k = next(sc()->count); k > 0 && sr_elem(sc(), cur)->next != SW_NONE; --k)
          prev = cur, cur = sr_elem(sc(), cur)->next;
        sr_del_entry(ctx_, cur, prev);
      } else {
        // Few targets, days, hours and priorities make ties frequent. The mark 1 + 2 * next(2) is
        // 1 or 3: disconnected, or disconnected and held.
        QUEUE_ENTRY e = make({next(3) == 0 ? "MOB" : "A", 1, no, static_cast<uint16_t>(next(2)),
                              day(static_cast<uint8_t>(1 + next(3)), static_cast<uint8_t>(next(3))), 0, 1,
                              static_cast<uint16_t>(with_marks && next(5) == 0 ? 1 + 2 * next(2) : 0)});
        uint16_t elem = SW_NONE;
        ASSERT_EQ(sr_add_entry(ctx_, &e, SR_FOR_SCHED, &elem), 0);
        // With no known tail, sr_link_entry cannot append and has to find the place by its walk.
        if (walk_only) tws()->list_tail = SW_NONE;
        sr_link_entry(ctx_, elem, &e);
      }
      seen.push_back(order());
    }
    // The order is compared after each of the 200 steps, so a wrong place shows even if a later
    // removal would hide it.
    if (walk_only)
      EXPECT_EQ(seen, first_run_) << (with_marks ? "with" : "without") << " disconnected work";
    else
      first_run_ = seen;
  };
  // The run with the tail must come first of each pair, since it fills first_run_ for the other.
  for (bool with_marks : {false, true}) {
    run(false, with_marks);
    run(true, with_marks);
  }
}

// The rebuild links its waiting work once every record is read, sorted
// first where that gives the same list: the list must come out as linking
// each record as it is read makes it (the walk alone), with ties, held
// work, priorities, mobile and disconnected work among the records.
TEST_F(ShList, RebuildGivesTheListOfLinkingEachRecordAsItIsRead) {
  uint32_t seed = 4711;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 12; ++round) {
    const bool with_marks = round % 2 == 1;
    ASSERT_EQ(co_purge_secq(ctx_, tws()->sched_q), 0);
    // Fills the area exactly: one record more would make the rebuild return SR_FULL.
    for (uint32_t i = 0; i < sc()->dim; ++i) {
      const char* dest = next(3) == 0 ? "MOB" : next(2) == 0 ? "A" : "B";
      const uint8_t hour = next(4) == 0 ? 0xFF : static_cast<uint8_t>(next(3));
      // Request numbers come from 1 to 12 and so repeat, which leaves many ties to arrival order.
      // The sequence number 1000 + i still keeps the request ids distinct.
      put_scheduled({dest, next(4) == 0 ? uint16_t{8} : uint16_t{1}, 1 + next(12),
                     static_cast<uint16_t>(next(3) == 0), day(static_cast<uint8_t>(1 + next(3)), hour), 1000 + i, 1,
                     static_cast<uint16_t>(with_marks && next(4) == 0 ? 1 + 2 * next(2) : 0)});
    }
    ASSERT_EQ(sr_sched_list(ctx_), 0);
    const std::vector<uint32_t> rebuilt = order();
    ASSERT_EQ(rebuilt.size(), sc()->dim);

    while (sc()->head != SW_NONE) sr_del_entry(ctx_, sc()->head, SW_NONE);
    // sr_del_entry above dropped the elements but left the records on the schedule queue, so the
    // same records can be read again here in the same order.
    std::vector<uint8_t> buf(SH_MAX_ENTRY);
    for (uint16_t recid = SECQ_START;;) {
      uint16_t len = SH_MAX_ENTRY;
      if (co_getnxt_secq(ctx_, tws()->sched_q, buf.data(), &len, &recid, nullptr) != 0) break;
      auto* e = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
      uint16_t elem = SW_NONE;
      ASSERT_EQ(sr_add_entry(ctx_, e, SR_FOR_SCHED, &elem), 0);
      // Cleared before each link, as linking may set the tail again.
      tws()->list_tail = SW_NONE;
      sr_link_entry(ctx_, elem, e);
    }
    // Equal numbers look alike in this comparison: it proves the order of request numbers, not
    // which of two requests with one number stands first.
    EXPECT_EQ(rebuilt, order()) << "round " << round << (with_marks ? " with" : " without") << " disconnected work";
  }
}

TEST_F(ShList, RequestNumbersWrapToOneAndRestartWhenTheListEmpties) {
  QUEUE_ENTRY e = make({"A", 1, 0});
  // sr_add writes the number it gave into the entry, and that is what this returns. Afterwards the
  // record has left src_ for the schedule queue.
  auto add = [&] {
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx_, src_, &e, sizeof e, &recid, nullptr), 0);
    EXPECT_EQ(sr_add(ctx_, &e, src_, sizeof e, recid), 0);
    return e.request_no;
  };
  tws()->sh_next_request = 0xFFFFFFFFu;
  // The highest number is still given out, and the next is 1: zero is skipped.
  EXPECT_EQ(add(), 0xFFFFFFFFu);
  EXPECT_EQ(add(), 1u);
  EXPECT_EQ(records(src_), 0u) << "the records moved into the schedule queue";
  EXPECT_EQ(records(tws()->sched_q), 2u);
  // When the list empties, a next number of 99999 is kept, while 100000 goes back to 1.
  const struct {
    uint32_t next, after_last_freed;
  } resets[] = {{99999, 99999}, {100000, 1}};
  for (const auto& r : resets) {
    add();
    add();
    // Set after the adds, which would move it on. Several elements are listed at this point, so
    // the loop also passes through deletions that leave work behind.
    tws()->sh_next_request = r.next;
    while (sc()->head != SW_NONE) sr_delete(ctx_, sc()->head, SW_NONE, sr_elem(sc(), sc()->head)->recptr);
    EXPECT_EQ(tws()->sh_next_request, r.after_last_freed);
  }
  EXPECT_EQ(records(tws()->sched_q), 0u);
}

TEST_F(ShList, AFullAreaRefusesWorkAndChangesNothing) {
  for (uint32_t i = 1; i <= sc()->dim; ++i) put_scheduled({"A", 1, i});
  ASSERT_EQ(sr_sched_list(ctx_), 0);
  ASSERT_EQ(sc()->count, sc()->dim);
  const std::vector<uint8_t> before = area();
  // Kept apart because the target table is not in the copy of the area.
  const uint16_t req_count = target(1)->req_count;
  QUEUE_ENTRY e = make({"A", 1, 0});
  uint16_t recid = 0;
  ASSERT_EQ(co_put_secq(ctx_, src_, &e, sizeof e, &recid, nullptr), 0);
  const uint32_t next = tws()->sh_next_request;
  // The refusal comes before the record is moved: it stays on src_, still the caller's to deal
  // with.
  EXPECT_EQ(sr_add(ctx_, &e, src_, sizeof e, recid), SR_FULL);
  EXPECT_TRUE(area() == before);
  EXPECT_EQ(target(1)->req_count, req_count);
  EXPECT_EQ(records(src_), 1u);
  EXPECT_EQ(tws()->sh_next_request, next + 1) << "the number stays used";
  // One record more than the area holds: the rebuild stops and says so.
  put_scheduled({"A", 1, 999});
  EXPECT_EQ(sr_sched_list(ctx_), SR_FULL);
  EXPECT_EQ(count_in_log("KVXSH057E"), 1u);
}

TEST_F(ShList, RebuildSortsOutConnectionWorkAndFailsWorkOfUnknownTargets) {
  // Held from here to the sw_unlock below, so adding the connection queue, the rebuild and the
  // look at the queue's head happen under one lock.
  sw_take_startup_lock(ctx_, &tws()->sw);
  SW_Q_ID conn1{};
  ASSERT_EQ(sw_add_q(ctx_, &tws()->sw, "CONN1", &conn1), 0);
  // Connection work has an empty destination and names its connection instead; that is how the
  // rebuild can tell it from work for a target.
  auto sts = [&](const char* conn, uint16_t status, uint32_t no) {
    QUEUE_ENTRY e = make({"", status, no});
    co::bytes::field_put(e.connection, conn);
    uint16_t recid = 0;
    ASSERT_EQ(co_put_secq(ctx_, tws()->sched_q, &e, sizeof e, &recid, nullptr), 0);
  };
  // CONN1 has a queue and CONN2 has none, so the two records in status 1 part ways: number 3 is
  // queued again and number 5 fails.
  sts("CONN1", 6, 1);
  sts("CONN1", 4, 2);
  sts("CONN1", 1, 3);
  sts("CONN2", 1, 5);
  put_scheduled({"GONE", 1, 4});
  ASSERT_EQ(sr_sched_list(ctx_), 0);
  // The waiting work of the configured connection is back on its queue.
  ASSERT_EQ(sc()->count, 1u);
  const uint16_t head = sw_geth_q(ctx_, &tws()->sw, &conn1);
  ASSERT_NE(head, SW_NONE);
  EXPECT_EQ(sr_elem(sc(), head)->comp_for, SR_FOR_STS);
  EXPECT_EQ(sr_elem(sc(), head)->request_no, 3u);
  EXPECT_NE(sr_elem(sc(), head)->recptr, SW_NONE);
  EXPECT_EQ(sw_get_q_ptr(ctx_, &tws()->sw, &conn1)->q_state, SW_QS_LOW);
  sw_unlock(ctx_, &tws()->sw);
  EXPECT_EQ(records(tws()->input_q), 1u) << "expired work goes to the input queue";
  EXPECT_EQ(records(tws()->sched_q), 1u) << "completed and failed work leaves the schedule queue";
  EXPECT_EQ(count_in_log("KVXSH263E"), 1u);
  EXPECT_EQ(count_in_log("KVXSH054W"), 1u);
  // The highest number, 5, belongs to work that failed, and it still counts: its number is not
  // given out again.
  EXPECT_EQ(tws()->sh_next_request, 6u);
  // The work of the unknown connection and the request to the target that
  // is gone reach the request handler as their failure reports.
  std::vector<uint8_t> buf(SH_MAX_ENTRY);
  // In the order the rebuild met them: the CONN2 record was put before the one for GONE.
  const std::pair<uint16_t, uint32_t> expected[] = {{Q_INSTALL_RPT, 0x80190004}, {Q_INSTALL_RPT, 0x08060001}};
  uint16_t recid = SECQ_START;
  // recid is kept across the rounds, so the second read goes on behind the first report.
  for (const auto& [type, sense] : expected) {
    uint16_t len = SH_MAX_ENTRY;
    ASSERT_EQ(co_getnxt_secq(ctx_, rh_q_, buf.data(), &len, &recid, nullptr), 0);
    const auto* rpt = reinterpret_cast<const QUEUE_ENTRY*>(buf.data());
    EXPECT_EQ(rpt->type, type);
    EXPECT_EQ(rpt->status, 17);
    EXPECT_EQ(rpt->type_data[0] | rpt->type_data[1] << 8, 3);
    // The sense code is stored as two little-endian halves, the high half first: 0x80190004 lies
    // in bytes 4 to 7 as 19 80 04 00.
    EXPECT_EQ(static_cast<uint32_t>((rpt->type_data[4] | rpt->type_data[5] << 8) << 16 |
                                    (rpt->type_data[6] | rpt->type_data[7] << 8)),
              sense);
  }
  EXPECT_EQ(records(rh_q_), 2u);
}

// A record shorter than the one before it shows none of that one's fields
// behind its end: the rebuild clears what the longer record left.
TEST_F(ShList, ARebuiltShortRecordTakesNoFieldOfTheLongerOneBefore) {
  // The marked record has to be read first and be the longer one. Only then could its mark still
  // lie in the buffer where the short record ends.
  QUEUE_ENTRY marked = make({"MOB", 1, 1, 0, day(5), 0, 1, 1});
  QUEUE_ENTRY plain = make({"MOB", 1, 2, 0, day(4)});
  uint16_t recid = 0;
  ASSERT_EQ(co_put_secq(ctx_, tws()->sched_q, &marked, sizeof marked, &recid, nullptr), 0);
  // Cut before the disconnected mark: the record says nothing of it.
  ASSERT_EQ(co_put_secq(ctx_, tws()->sched_q, &plain, offsetof(QUEUE_ENTRY, disconnected_status), &recid, nullptr),
            0);
  ASSERT_EQ(sr_sched_list(ctx_), 0);
  ASSERT_EQ(sc()->count, 2u);
  // Request 2 must show 0; a mark left over from request 1 would show as 1.
  for (uint16_t i = sc()->head; i != SW_NONE; i = sr_elem(sc(), i)->next)
    EXPECT_EQ(sr_elem(sc(), i)->disconnected_request, sr_elem(sc(), i)->request_no == 1 ? 1 : 0)
        << sr_elem(sc(), i)->request_no;
}

// While an index of the target table lives, a lookup finds what the table
// holds: the first of two entries of one name, nothing for a name it does
// not hold, and once the table has grown a target added and a name changed
// since.
TEST_F(ShList, TargetLookupsThroughTheIndexAnswerAsTheTable) {
  add_target("A");  // a second entry of the name: the first one counts
  uint16_t at = SW_NONE;
  {
    // Lookups go through the index while this object lives, and the braces end it. The last
    // lookup, behind them, checks that the plain table gives the same answer.
    const ShTargetIndex index(ctx_);
    EXPECT_EQ(sh_find_tgt_idx(ctx_, "A", &at), 0);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(sh_find_tgt_idx(ctx_, "NONE", &at), SR_NO_TARGET);
    add_target("NEW");
    EXPECT_EQ(sh_find_tgt_idx(ctx_, "NEW", &at), 0);
    // The second A took index 4, so NEW is at 5.
    EXPECT_EQ(at, 5);
    // Renamed in place, after the table has grown and without telling the index. The old name must
    // then be gone as well as the new one found.
    std::strcpy(target(2)->targetname, "BB");
    EXPECT_EQ(sh_find_tgt_idx(ctx_, "B", &at), SR_NO_TARGET);
    EXPECT_EQ(sh_find_tgt_idx(ctx_, "BB", &at), 0);
    EXPECT_EQ(at, 2);
  }
  EXPECT_EQ(sh_find_tgt_idx(ctx_, "BB", &at), 0);
  EXPECT_EQ(at, 2);
}

TEST_F(ShList, RequestIdsCompareWithTheirSubrequests) {
  SR_REQID a{}, b{};
  QUEUE_ENTRY e = make({"A", 1, 7});
  // Turns the server's name into its index in the target table, so ids compare by number.
  sr_int_reqid(ctx_, &e.req_id, &a);
  EXPECT_EQ(a.server_idx, 0u) << "SRV1 is entry 0 of the table";
  b = a;
  const struct {
    const char *sa, *sb;
    uint16_t want;
  } cases[] = {{nullptr, "", 1}, {"", "", 1}, {"S1", "", 0}, {"", "S1", 0}, {"S1", "S1", 1}, {"S1", "S2", 0}};
  // The result is 1 for the same request and 0 for different ones. A null subrequest counts as an
  // empty one.
  for (const auto& c : cases) EXPECT_EQ(sr_compare_reqid(ctx_, &a, c.sa, &b, c.sb), c.want);
  b.seq_no = 8;
  EXPECT_EQ(sr_compare_reqid(ctx_, &a, "", &b, ""), 0u);
  co::bytes::field_put(e.req_id.server, "ELSEWHERE");
  sr_int_reqid(ctx_, &e.req_id, &b);
  // A server that is not in the table gives SW_NONE instead of ending the scheduler.
  EXPECT_EQ(b.server_idx, SW_NONE);
}

// Each body ends its process, so it runs in a child, and the parent judges by exit code and log.
TEST_F(ShList, BrokenStatesEndTheSchedulerWithItsAbortPoint) {
  const struct {
    const char* name;
    std::function<void()> body;
    const char* point;
  } cases[] = {
      {"agent work for a target whose current element is another request", [&] {
         // The first request becomes A's current element; the second then finds it taken by
         // another request, which is the broken state.
         for (uint32_t no : {1, 2}) {
           QUEUE_ENTRY e = make({"A", 2, no});
           uint16_t recid = 0;
           co_put_secq(ctx_, src_, &e, sizeof e, &recid, nullptr);
           sr_add_daca(ctx_, &e, src_, sizeof e, recid);
         }
       }, "1006"},
      // Last: the record stays in the queue.
      {"a record without connection in status 5", [&] {
         target(1)->curr_req = SW_NONE;  // the case before left its work in the shared table
         put_scheduled({"A", 5, 1});
         sr_sched_list(ctx_);
       }, "1018"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(in_child(c.body), CO_EXIT_FATAL);
    // The log keeps the text of earlier cases, so each case needs an abort point of its own for
    // this search to prove anything.
    EXPECT_NE(inst_.log().find(std::string("point ") + c.point), std::string::npos) << inst_.log();
  }
}

}  // namespace
