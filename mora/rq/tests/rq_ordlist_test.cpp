// The ordered list: the order of insertions, a full list, the search by
// request id and by record id, the rebuild from KVXRHORD, and the check
// that finds a damaged list.
#include <gtest/gtest.h>

#include <map>

#include "rq_testenv.h"

using namespace rq_test;

namespace {

// Fixture for the ordered list, which mr_init sets up empty together with KVXRHORD. Tests fill it
// in two ways: add() makes an element without a record, enough to test order and damage, while
// mr_add moves a real record from KVXRHIPT to KVXRHORD and links an element to it. mr_order_list
// knows only the records, so elements made by add() do not survive a rebuild.
class OrdList : public RqTest {
 protected:
  void SetUp() override {
    RqTest::SetUp();
    if (IsSkipped()) return;
    // The same name as in the request ids below, which makes those requests local and lets them
    // keep their schedule time.
    set_text(tws()->local_server, 64, "srv1");
    mr_init(ctx());
  }
  static Entry entry(uint16_t category, uint16_t priority, date_time sched, uint32_t seq = 1) {
    Entry e(category, category == QE_COMMAND ? Q_HOLD_CMD : Q_INSTALL_REQ);
    e.q().priority = priority;
    e.q().sched_date_time = sched;
    e.q().req_id = make_id("u", "srv1", seq);
    return e;
  }
  // Adds an entry to the list only; its element index.
  uint16_t add(uint16_t category, uint16_t priority, date_time sched, uint32_t seq = 1) {
    Entry e = entry(category, priority, sched, seq);
    uint16_t index = RQ_NO_ELEM;
    EXPECT_EQ(mr_add_list(ctx(), &e.q(), &index), 0);
    return index;
  }
  CO_QUEUE_REC* queue(const char* name) {
    CO_QUEUE_REC* q = nullptr;
    EXPECT_EQ(co_open_secq(ctx(), name, &q, 16, 512, "DX"), 0);
    return q;
  }
  // Copies the whole structure byte by byte, free chain and unused elements included, so that
  // comparing two snapshots shows a change anywhere in it. The length is given because the bytes
  // contain zeros.
  static std::string snapshot() { return std::string(reinterpret_cast<const char*>(list()), sizeof(ORD_CTL)); }
  // Reports the reason for a damaged list itself and also returns the result, so that a caller can
  // stop the test on it.
  static bool sound() {
    char why[160] = {};
    bool ok = rq_check_ord(list(), why, sizeof why);
    EXPECT_TRUE(ok) << why;
    return ok;
  }
};

TEST_F(OrdList, InsertionsTakeCommandsFirstThenPriorityThenScheduleTime) {
  date_time unset_hour = when(2026, 5, 1, 0);
  unset_hour.time = {CO_NO_HOUR, 0, 0, 0};
  struct Insert {
    const char* label;
    uint16_t category, priority;
    date_time sched;
  } inserts[] = {
      {"A", QE_REQUEST, 0, when(2026, 5, 1, 10)},
      {"B", QE_COMMAND, 0, when(2027, 1, 1, 0)},
      {"C", QE_REQUEST, 1, when(2026, 6, 1, 0)},
      {"D", QE_REQUEST, 0, when(2026, 5, 1, 10)},  // ties with A: after it
      {"E", QE_REQUEST, 0, unset_hour},            // an unset hour sorts first on its date
      {"F", QE_COMMAND, 1, when(2020, 1, 1, 0)},   // commands keep arrival order
      {"G", QE_REPORT, 0, when(2026, 4, 1, 0)},
      {"H", QE_REQUEST, 0, when(2026, 5, 1, 9, 59, 59)},
      {"I", QE_REQUEST, 1, when(2026, 1, 1, 0)},
  };
  std::map<uint16_t, std::string> label;
  for (const Insert& i : inserts) label[add(i.category, i.priority, i.sched)] = i.label;
  std::string order;
  for (uint16_t i : used()) order += label[i];
  EXPECT_EQ(order, "BFICGEHAD");
  EXPECT_EQ(list()->count, 9);
  EXPECT_TRUE(sound());
}

TEST_F(OrdList, ARequestOfAnotherServerIsScheduledNow) {
  CO_QUEUE_REC* ipt = queue("KVXRHIPT");
  uint16_t local_index = 0, remote_index = 0;
  // The local request goes in first with the same date in 2099. If the other server's request kept
  // that date it would tie and come second; it comes first because its time is replaced by the
  // present.
  for (auto [server, index] : {std::pair{"srv1", &local_index}, {"srv2", &remote_index}}) {
    Entry e(QE_REQUEST, Q_INSTALL_REQ);
    e.q().req_id = make_id("u", server, 1);
    e.q().sched_date_time = when(2099, 1, 1, 0);
    uint16_t recid = 0;
    togen tg{};
    ASSERT_EQ(co_put_secq(ctx(), ipt, e.buf.data(), QE_EMPTY_LEN, &recid, &tg), 0);
    ASSERT_EQ(mr_add(ctx(), &e.q(), ipt, QE_EMPTY_LEN, &recid, index), 0);
    // mr_add changes recid from the record's id in the input queue to its id in KVXRHORD, and the
    // element must point to the latter.
    EXPECT_EQ(list()->elem[*index].recptr, recid);
  }
  EXPECT_EQ(used(), (std::vector<uint16_t>{remote_index, local_index}));
  mrx_date today;
  mrx_time now;
  co_date_time(ctx(), &today, &now);
  EXPECT_EQ(list()->elem[remote_index].sched.date.year, today.year);
  EXPECT_EQ(list()->elem[local_index].sched.date.year, 2099);
}

TEST_F(OrdList, A2501stEntryGives21AndChangesNothing) {
  // Uses up each element, so the free chain ends at once with RQ_NO_ELEM and the next insertion
  // finds nothing to take.
  for (uint32_t i = 0; i < RQ_ORD_MAX; ++i) add(QE_REQUEST, 0, when(2026, 1, 1, 0), i);
  EXPECT_EQ(list()->count, RQ_ORD_MAX);
  EXPECT_EQ(list()->free, RQ_NO_ELEM);
  std::string before = snapshot();

  uint16_t index = 77;
  Entry e(QE_REQUEST, Q_INSTALL_REQ);
  EXPECT_EQ(mr_add_list(ctx(), &e.q(), &index), RQ_LIST_FULL);
  CO_QUEUE_REC* ipt = queue("KVXRHIPT");
  uint16_t recid = 0;
  togen tg{};
  ASSERT_EQ(co_put_secq(ctx(), ipt, e.buf.data(), QE_EMPTY_LEN, &recid, &tg), 0);
  // mr_add may write to recid, so the id in the input queue is kept aside for reading the record
  // afterwards.
  uint16_t kept = recid;
  EXPECT_EQ(mr_add(ctx(), &e.q(), ipt, QE_EMPTY_LEN, &recid, &index), RQ_LIST_FULL);
  EXPECT_EQ(snapshot(), before);
  std::vector<uint8_t> buf(QE_EMPTY_LEN);
  uint16_t len = QE_EMPTY_LEN;
  EXPECT_EQ(co_getelt_secq(ctx(), ipt, buf.data(), &len, kept, &tg), 0) << "the entry stays in the input queue";
  EXPECT_EQ(rq_unlock(ctx()), RQ_NOT_LOCKED) << "mr_add gave the lock back";
  EXPECT_TRUE(sound());
}

TEST_F(OrdList, SearchFindsOnlyRequestsAndRecordIds) {
  ::req_id id = make_id("u", "srv1", 42, 3);
  // All elements share one request id and differ in category. The record ids are written by hand,
  // as mr_add_list stores no record, and give rq_search_recid something to find.
  auto add_with = [&](uint16_t category, uint16_t recptr) {
    Entry e(category, Q_INSTALL_REQ);
    e.q().req_id = id;
    uint16_t index = 0;
    EXPECT_EQ(mr_add_list(ctx(), &e.q(), &index), 0);
    list()->elem[index].recptr = recptr;
    return index;
  };
  uint16_t found = 0;
  add_with(QE_COMMAND, 10);
  add_with(QE_REPORT, 11);
  EXPECT_EQ(mr_search(ctx(), &id, &found), 0) << "a command or a report is never found";
  uint16_t request = add_with(QE_REQUEST, 12);
  EXPECT_EQ(mr_search(ctx(), &id, &found), 1);
  EXPECT_EQ(found, request);
  ::req_id other = id;
  // The recursion number is part of the id: 4 instead of 3 is another request, even with user,
  // server and sequence number equal.
  other.recursion_no = 4;
  EXPECT_EQ(mr_search(ctx(), &other, &found), 0);

  uint16_t prev = 0, index = 0;
  // Unlike the search by request id, this one finds commands and reports too. It also gives the
  // previous element, which a removal needs to close the gap in the chain.
  EXPECT_EQ(rq_search_recid(ctx(), 10, &prev, &index), 1);
  EXPECT_EQ(prev, RQ_NO_ELEM) << "the head has no previous element";
  EXPECT_EQ(rq_search_recid(ctx(), 12, &prev, &index), 1);
  EXPECT_EQ(index, request);
  // The command comes first, and the report and the request tie and stay as they arrived, so the
  // report is second and precedes the request.
  EXPECT_EQ(prev, used()[1]);
  EXPECT_EQ(rq_search_recid(ctx(), 99, &prev, &index), 0);
  EXPECT_EQ(prev, used().back()) << "the last element visited";

  std::string before = snapshot();
  Entry unused;
  // An unknown record id is no error: the call returns 0, and not a byte of the list may differ.
  EXPECT_EQ(rq_rem_from_order(ctx(), &unused.q(), 99), 0);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(OrdList, DeleteRemovesRecordAndElement) {
  CO_QUEUE_REC* ipt = queue("KVXRHIPT");
  std::vector<uint16_t> recids;
  for (uint32_t seq = 1; seq <= 3; ++seq) {
    Entry e(QE_REQUEST, Q_INSTALL_REQ);
    e.q().req_id = make_id("u", "srv1", seq);
    // Rising days keep the list in the order of queueing, so recids[1] is the middle element and
    // its removal has to join the two neighbours.
    e.q().sched_date_time = when(2026, 1, static_cast<uint8_t>(seq), 0);
    uint16_t recid = 0, index = 0;
    togen tg{};
    ASSERT_EQ(co_put_secq(ctx(), ipt, e.buf.data(), QE_EMPTY_LEN, &recid, &tg), 0);
    ASSERT_EQ(mr_add(ctx(), &e.q(), ipt, QE_EMPTY_LEN, &recid, &index), 0);
    recids.push_back(recid);
  }
  Entry unused;
  EXPECT_EQ(rq_rem_from_order(ctx(), &unused.q(), recids[1]), 0);
  EXPECT_EQ(list()->count, 2);
  std::vector<uint8_t> buf(QE_EMPTY_LEN);
  uint16_t len = QE_EMPTY_LEN;
  togen tg{};
  EXPECT_NE(co_getelt_secq(ctx(), tws()->ord_q, buf.data(), &len, recids[1], &tg), 0);
  EXPECT_TRUE(sound()) << "the freed element is cleared and on the free chain";
  // The rebuild reads KVXRHORD again. Had only the element been removed and not its record, the
  // count would go back to 3.
  mr_order_list(ctx());
  EXPECT_EQ(list()->count, 2) << "the rebuild finds the same two";
}

TEST_F(OrdList, RebuildOfMoreThan2500RecordsTakesTheFirstAndLogsOnce) {
  CO_QUEUE_REC* ord = tws()->ord_q;
  std::vector<uint16_t> recids;
  // Two records more than the list holds, put straight into KVXRHORD as a restart would find them.
  // Two are left over but one message is expected, so the log is written once per rebuild and not
  // per record.
  for (uint32_t seq = 0; seq < RQ_ORD_MAX + 2; ++seq) {
    Entry e(QE_REQUEST, Q_INSTALL_REQ);
    e.q().req_id = make_id("u", "srv1", seq);
    e.q().sched_date_time = when(2026, 1, 1, 0);
    e.q().status = 17;
    uint16_t recid = 0;
    togen tg{};
    ASSERT_EQ(co_put_secq(ctx(), ord, e.buf.data(), QE_EMPTY_LEN, &recid, &tg), 0);
    recids.push_back(recid);
  }
  // A return code belongs to the run before, so the rebuild must clear it, while the status 17
  // stored in the records must be carried over.
  list()->elem[5].ret_code = 9;  // left over from before the restart
  mr_order_list(ctx());
  EXPECT_EQ(list()->count, RQ_ORD_MAX);
  EXPECT_EQ(count_in_log("KVXRQ003E"), 1u);
  std::vector<uint16_t> order = used();
  ASSERT_EQ(order.size(), RQ_ORD_MAX);
  for (size_t i = 0; i < order.size(); ++i) {
    const ORD_ELEM& e = list()->elem[order[i]];
    // All records have the same category, priority and time, so they keep the order in which they
    // were read, and the two last ones are those left out.
    ASSERT_EQ(e.recptr, recids[i]) << i;
    ASSERT_EQ(e.req_id.seq_no, i);
    ASSERT_EQ(e.status, 17);
    ASSERT_EQ(e.ret_code, 0);
  }
}

// The rebuild sorts the records once read; it must place them as inserting
// each in turn places them, ties and odd priority values included.
TEST_F(OrdList, ARebuildOrdersTheRecordsAsInsertingEachInTurnDoes) {
  struct Record {
    char label;
    uint16_t category, priority;
    date_time sched;
  } records[] = {
      {'A', QE_REQUEST, 0, when(2026, 5, 1, 10)}, {'B', QE_COMMAND, 0, when(2027, 1, 1, 0)},
      {'C', QE_REQUEST, 1, when(2026, 6, 1, 0)},  {'D', QE_REQUEST, 0, when(2026, 5, 1, 10)},
      {'E', QE_REQUEST, 2, when(2026, 3, 1, 0)},  // a priority but 1 is normal: by its date
      {'F', QE_COMMAND, 1, when(2020, 1, 1, 0)},  {'G', QE_REPORT, 0, when(2026, 4, 1, 0)},
      {'H', QE_REQUEST, 1, when(2026, 6, 1, 0)},  {'I', QE_REQUEST, 0, when(2026, 5, 1, 9, 59, 59)},
      {'J', QE_REQUEST, 3, when(2026, 7, 1, 0)},
  };
  // Two maps are needed because a rebuild hands out the elements anew: before it a label is found
  // by element index, after it by the record id the element points to.
  std::map<uint16_t, char> by_element, by_record;
  for (uint32_t seq = 0; seq < std::size(records); ++seq) {
    const Record& r = records[seq];
    Entry e = entry(r.category, r.priority, r.sched, seq);
    uint16_t recid = 0;
    togen tg{};
    ASSERT_EQ(co_put_secq(ctx(), tws()->ord_q, e.buf.data(), QE_EMPTY_LEN, &recid, &tg), 0);
    by_record[recid] = r.label;
    by_element[add(r.category, r.priority, r.sched, seq)] = r.label;
  }
  std::string inserted, rebuilt;
  // Must be read before mr_order_list, which replaces the inserted elements by those made from the
  // records.
  for (uint16_t i : used()) inserted += by_element[i];
  mr_order_list(ctx());
  for (uint16_t i : used()) rebuilt += by_record[list()->elem[i].recptr];
  // Commands B and F, then priority 1 with C before H as they tie, then the others by time: E in
  // March, G in April, I, A and D on 1 May, J in July. E and J would come earlier if 2 and 3
  // counted as high priorities.
  EXPECT_EQ(rebuilt, "BFCHEGIADJ");
  EXPECT_EQ(rebuilt, inserted);
  EXPECT_EQ(list()->count, std::size(records));
  EXPECT_TRUE(sound());
}

TEST_F(OrdList, ARecordTooShortForAnEntryStaysWithoutAnElement) {
  CO_QUEUE_REC* ord = tws()->ord_q;
  std::vector<uint8_t> shorty(100, 0xEE);
  Entry e(QE_REQUEST, Q_INSTALL_REQ);
  uint16_t recid = 0;
  togen tg{};
  ASSERT_EQ(co_put_secq(ctx(), ord, shorty.data(), 100, &recid, &tg), 0);
  // Overwrites the id of the short record, so recid below names the whole entry. The short one
  // comes first to show that the rebuild passes over it and reads on.
  ASSERT_EQ(co_put_secq(ctx(), ord, e.buf.data(), QE_EMPTY_LEN, &recid, &tg), 0);
  mr_order_list(ctx());
  EXPECT_EQ(list()->count, 1);
  EXPECT_EQ(list()->elem[list()->head].recptr, recid);
  EXPECT_EQ(count_in_log("KVXRQ186E"), 1u);
}

TEST_F(OrdList, TheCheckFindsEachKindOfDamage) {
  for (uint32_t seq = 0; seq < 4; ++seq) add(QE_REQUEST, 0, when(2026, 1, 1, 0), seq);
  ASSERT_TRUE(sound());
  const std::string good = snapshot();
  // Each case breaks one rule of a sound list: the count matches the chain, each element is on
  // exactly one of the two chains, links stay within the array, and free elements are cleared. The
  // cycle also proves that the check ends on a chain without an end.
  struct Case {
    const char* what;
    void (*damage)(ORD_CTL*);
  } cases[] = {
      {"count", [](ORD_CTL* l) { ++l->count; }},
      {"cycle", [](ORD_CTL* l) { l->elem[used(l).back()].next = l->head; }},
      {"on both chains", [](ORD_CTL* l) { l->elem[used(l).back()].next = l->free; }},
      {"on no chain", [](ORD_CTL* l) { l->free = l->elem[l->free].next; }},
      {"index out of range", [](ORD_CTL* l) { l->elem[l->head].next = 2600; }},
      {"free element not cleared", [](ORD_CTL* l) { l->elem[l->free].status = 5; }},
  };
  for (const Case& c : cases) {
    // Restores the sound list first, so that each kind of damage is found by itself and not
    // through what the case before left behind.
    std::memcpy(list(), good.data(), good.size());
    c.damage(list());
    char why[160] = {};
    EXPECT_FALSE(rq_check_ord(list(), why, sizeof why)) << c.what;
    EXPECT_NE(why[0], '\0') << c.what;
  }
}

}  // namespace
