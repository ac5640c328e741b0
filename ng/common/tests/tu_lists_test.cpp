// Transmission lists, control-MU queues, holds and the task utilities.
#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/tests/tu_testenv.h"
#include "mora/co/start/start.h"
// No tasks of its own: the router's library links the program-start
// skeleton, which wants both tables.
extern const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
// A const at namespace scope has internal linkage in C++, so both tables say extern; without it
// the library's references to them would not link.
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

namespace {

using tu_test::TuTest;

// The position of a byte in the array is the chain expected for it: 240 gives 0, 64 gives 10 and 8
// gives 17. Later tests index chain[0], chain[10] and chain[17] by this order.
TEST_F(TuTest, PriorityBytesMapToTheirChainsAndOthersStop) {
  const uint8_t bytes[] = {240, 208, 128, 120, 112, 104, 96, 88, 80, 72, 64, 56, 48, 40, 32, 24, 16, 8};
  for (uint16_t i = 0; i < TU_PRIORITIES; ++i) EXPECT_EQ(tu_prty_idx(ctx(), bytes[i]), i);
  // 136 is a multiple of 8 between two valid bytes, so neither range nor step decides what is
  // valid. A call that returned would give its index as the child's result, which then differs
  // from CO_EXIT_FATAL.
  for (uint8_t bad : {0, 136, 255}) EXPECT_EQ(in_child(TU_SEND, [=](CO_CTX c) { return tu_prty_idx(c, bad); }), CO_EXIT_FATAL);
}

TEST_F(TuTest, EntriesGoToTheirChainsAndComeOffThem) {
  tu_tx_add(ctx(), 0, snd(), 8, 11);
  tu_tx_add(ctx(), 0, snd(), 240, 12);
  tu_tx_add(ctx(), 0, snd(), 8, 13);
  // A reference into the live lists, not a copy: the checks below see what each later call did to
  // connection 0.
  const TU_TX_CONN& c = t()->tx->conn[0];
  EXPECT_EQ(c.chain[17].entry_count, 2);
  EXPECT_EQ(c.chain[0].entry_count, 1);
  EXPECT_EQ(check(), "");
  // The index is copied out first because the removal sets chain[0].first to -1.
  const int32_t only = c.chain[0].first;
  tu_tx_remove(ctx(), 0, snd(), 0, only);
  EXPECT_EQ(c.chain[0].first, -1);
  EXPECT_EQ(c.chain[0].last, -1);
  // A taken entry (ready 0) leaves xmit_ready as it is; a ready one lowers it.
  TU_TX_ENTRY& e = tu_tx_pool(t()->tx)[c.chain[17].first];
  // The entry is taken by hand: its ready mark and the chain's xmit_ready must change together,
  // since the count stands for the ready entries. The two adds made it 2, so it is now 1.
  e.ready = TC_TX_NOT_READY;
  --t()->tx->conn[0].chain[17].xmit_ready;
  tu_tx_timer(ctx(), 0, c.chain[17].first);
  const uint32_t started = e.timer_start;
  // A second start for an entry whose timer already runs must keep the first start value and leave
  // the timer chain intact, which check() then confirms.
  tu_tx_timer(ctx(), 0, c.chain[17].first);
  EXPECT_EQ(e.timer_start, started);
  EXPECT_EQ(check(), "");
  // The entry is not ready, so xmit_ready stays 1 for the one left behind. Its removal also takes
  // it off the timer chain, where it was the sole entry; hence timer_first is -1.
  tu_tx_remove(ctx(), 0, snd(), 0, c.chain[17].first);
  EXPECT_EQ(c.chain[17].xmit_ready, 1);
  EXPECT_EQ(c.timer_first, -1);
  EXPECT_EQ(check(), "");
}

TEST_F(TuTest, AFullPoolLogsAndChangesNothing) {
  const uint16_t cap = t()->tx->pool.capacity;
  // Connection 1 uses up the pool, which the connections share. Connection 0's chain 10 stays
  // empty, so its count shows whether the failing add below left anything behind.
  for (uint16_t i = 0; i < cap; ++i) tu_tx_add(ctx(), 1, snd(), 64, i);
  EXPECT_EQ(t()->tx->pool.free_head, -1);
  tu_tx_add(ctx(), 0, snd(), 64, 1);
  EXPECT_EQ(logged("KVXTC087E"), 1u);
  EXPECT_EQ(t()->tx->conn[0].chain[10].entry_count, 0);
  // Starts at -1 so that the 0 expected below can come from tu_tx_chk alone.
  int16_t free_entries = -1;
  tu_tx_chk(ctx(), &free_entries);
  EXPECT_EQ(free_entries, 0);
  // An entry returned while the free chain is empty is its head and tail.
  const int32_t first = t()->tx->conn[1].chain[10].first;
  tu_tx_remove(ctx(), 1, snd(), 0, first);
  EXPECT_EQ(t()->tx->pool.free_head, first);
  EXPECT_EQ(t()->tx->pool.free_tail, first);
  EXPECT_EQ(check(), "");
}

TEST_F(TuTest, ResendOfAnEntryWithoutItsRowStops) {
  // The add makes a list entry but no MU_ID row. A resend needs both, so it ends the process;
  // ResendOfAnEntryAlreadyReadyCountsItOnce assigns an MU_ID first for that reason.
  tu_tx_add(ctx(), 0, snd(), 240, 1);
  EXPECT_EQ(in_child(TU_SEND, [](CO_CTX c) { return tu_tx_resend(c, 0, tu_task(c)->dir_sem, 0); }), CO_EXIT_FATAL);
}

TEST_F(TuTest, ControlMuQueueReadReleaseReadRemove) {
  // Reset with next 0 starts the registry at 1, so the MU_ID 1 received next is the one expected,
  // and its row is there for the queue entries to link to.
  tu_muid_reset(ctx(), 0, TU_RECEIVE, rcv(), 0, nullptr);
  int32_t row = 0;
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 1, 1, &row);
  uint8_t data[TU_CMU_MAX] = {1, 2, 3};
  // TU_CMU_MAX is the greatest length accepted; the child at the end of this test goes one byte
  // over it. Both writes name the same row, and a row links to one queue entry at a time, so the
  // second write takes the link over.
  EXPECT_EQ(tu_cmuq_write(ctx(), 0, TU_RECEIVE, rcv(), 0, TU_CMU_MAX, data, row), TU_CMUQ_DONE);
  EXPECT_EQ(tu_cmuq_write(ctx(), 0, TU_RECEIVE, rcv(), 0, 3, data, row), TU_CMUQ_DONE);
  // The head is read through a reference, so first, last and unread follow the calls below without
  // being fetched again.
  const TU_CMUQ_HEAD& h = t()->cqs->head[0][TU_RECEIVE];
  TU_CMUQ_ENTRY* all = tu_cmuq_pool(t()->cqs);
  EXPECT_EQ(all[h.first].row, -1);  // the first lost its row to the second
  EXPECT_EQ(tu_muid_rows(t()->mus)[row].cmu_index, h.last);
  uint8_t out[TU_CMU_MAX];
  uint16_t len = 0;
  int32_t a = -1, b = -1;
  // The read hands out the oldest unread entry, sets len (0 on the way in) to its length and
  // returns its index in a. The entry stays queued until it is removed.
  EXPECT_EQ(tu_cmuq_read(ctx(), 0, TU_RECEIVE, rcv(), &len, out, &a), TU_CMUQ_DONE);
  EXPECT_EQ(len, TU_CMU_MAX);
  // Release makes the entry unread again in its old place, so the next read returns the same index
  // and b equals a. One of the two entries is then still unread.
  tu_cmuq_release(ctx(), 0, TU_RECEIVE, rcv(), a);
  EXPECT_EQ(tu_cmuq_read(ctx(), 0, TU_RECEIVE, rcv(), &len, out, &b), TU_CMUQ_DONE);
  EXPECT_EQ(a, b);
  EXPECT_EQ(h.unread, 1);
  tu_cmuq_remove(ctx(), 0, TU_RECEIVE, rcv(), 0, a);  // read: unread count unchanged
  EXPECT_EQ(h.unread, 1);
  // With the read entry gone, first is the second entry, which nobody has read, so this removal
  // does lower unread, from 1 to 0. It also clears the row's cmu_index, which pointed at this
  // entry.
  tu_cmuq_remove(ctx(), 0, TU_RECEIVE, rcv(), 0, h.first);
  EXPECT_EQ(h.unread, 0);
  EXPECT_EQ(tu_muid_rows(t()->mus)[row].cmu_index, -1);
  EXPECT_EQ(tu_cmuq_read(ctx(), 0, TU_RECEIVE, rcv(), &len, out, &a), TU_CMUQ_EMPTY);
  EXPECT_EQ(check(), "");
  EXPECT_EQ(in_child(TU_RECEIVE,
                     [](CO_CTX c) {
                       uint8_t big[TU_CMU_MAX + 1] = {};
                       // The length check must end the process before anything is queued. The -1
                       // says that the entry has no MU_ID row.
                       return tu_cmuq_write(c, 0, TU_RECEIVE, tu_task(c)->dir_sem, 0, sizeof big, big, -1);
                     }),
            CO_EXIT_FATAL);
}

TEST_F(TuTest, AFullControlMuPoolAnswersThreeUntilOneIsRemoved) {
  const uint8_t data[4] = {};
  const uint16_t cap = t()->cqs->pool.capacity;
  EXPECT_EQ(cap, 361);
  // Connection 1's sending queue takes the whole pool with entries that have no row. The pool is
  // common to the queues, so the write for connection 0 below finds nothing free although its own
  // queue is empty.
  for (uint16_t i = 0; i < cap; ++i) tu_cmuq_write(ctx(), 1, TU_SEND, snd(), 0, 4, data, -1);
  EXPECT_EQ(tu_cmuq_write(ctx(), 0, TU_SEND, snd(), 0, 4, data, -1), TU_CMUQ_FULL);
  EXPECT_EQ(logged("KVXTC038E"), 1u);
  // One removal returns one entry to the pool, enough for the single write that follows.
  tu_cmuq_remove(ctx(), 1, TU_SEND, snd(), 0, t()->cqs->head[1][TU_SEND].first);
  EXPECT_EQ(tu_cmuq_write(ctx(), 0, TU_SEND, snd(), 0, 4, data, -1), TU_CMUQ_DONE);
  // The purge empties connection 1's queue in one call. The entry just written for connection 0
  // stays, and check() must still find the pool in order.
  tu_cmuq_purge(ctx(), 1, TU_SEND, snd());
  EXPECT_EQ(t()->cqs->head[1][TU_SEND].count, 0);
  EXPECT_EQ(check(), "");
}

// Counts the records by walking the queue from SECQ_START, with id carrying the position from one
// read to the next. len is the buffer's size on the way in and is changed by the read, so it is
// set again before each call. A nonzero return of whatever kind ends the count.
size_t hold_records(CO_CTX ctx, CO_QUEUE_REC* q) {
  size_t n = 0;
  uint16_t id = SECQ_START;
  uint8_t buf[TU_HLD_REC_LEN];
  for (uint16_t len = sizeof buf; co_getnxt_secq(ctx, q, buf, &len, &id, nullptr) == 0; len = sizeof buf) ++n;
  return n;
}

TEST_F(TuTest, HoldsRaiseReleasesOfAtLeastTheTypeEndThem) {
  // Counts below are relative to this base, so they do not depend on what the queue held at the
  // start.
  const size_t base = hold_records(ctx(), t()->hold_q);  // the quiesce record
  tu_hold_tx(ctx(), 0, TU_HOLD_SENDER);
  EXPECT_EQ(hold_records(ctx(), t()->hold_q), base + 1);
  tu_hold_tx(ctx(), 0, TU_HOLD_TIMED);  // weaker: nothing, no message
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_SENDER);
  EXPECT_EQ(logged("KVXTC199I"), 0u);
  // A stronger hold replaces the sender hold and is announced. The strength runs timed, sender,
  // operator.
  tu_hold_tx(ctx(), 0, TU_HOLD_OPERATOR);
  EXPECT_EQ(logged("KVXTC197I"), 1u);
  // Weaker than the operator hold in force, so nothing is released; the release with the operator
  // type below does end it.
  tu_release_tx(ctx(), 0, TU_HOLD_TIMED);
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_OPERATOR);
  tu_release_tx(ctx(), 0, TU_HOLD_OPERATOR);
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_NONE);
  EXPECT_EQ(hold_records(ctx(), t()->hold_q), base + 1);  // updated in place
  tu_release_tx(ctx(), 1, TU_HOLD_OPERATOR);  // not held: still the message, no record
  // Two messages: one from the release that ended connection 0's hold, one from connection 1,
  // which was not held. The timed release that changed nothing logged none.
  EXPECT_EQ(logged("KVXTC116I"), 2u);
  EXPECT_EQ(hold_records(ctx(), t()->hold_q), base + 1);
  tu_hold_tx(ctx(), 1, TU_HOLD_TIMED);
  EXPECT_EQ(hold_records(ctx(), t()->hold_q), base + 1);  // a timed hold is never written
  TU_HOLD_AREA area{};
  tu_get_hold_state(ctx(), &area);
  // The timed hold has no record, yet the state in storage shows it.
  EXPECT_EQ(area.conn[1].type, TU_HOLD_TIMED);
}

TEST_F(TuTest, AfterARouterRestartHoldsTwoAndThreeComeBackOneDoesNot) {
  tu_hold_tx(ctx(), 0, TU_HOLD_OPERATOR);
  tu_hold_tx(ctx(), 1, TU_HOLD_TIMED);
  // Three connections are configured because the sender hold below needs index 2; the index
  // follows the position in this list. This restart drops connection 1's timed hold, while
  // connection 0's operator hold has to survive both restarts.
  restart_router({tu_test::connection("CONNA"), tu_test::connection("CONNB"), tu_test::connection("CONNC")});
  tu_hold_tx(ctx(), 2, TU_HOLD_SENDER);
  restart_router({tu_test::connection("CONNA"), tu_test::connection("CONNB"), tu_test::connection("CONNC")});
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_OPERATOR);
  EXPECT_EQ(tu_enquire_tx(ctx(), 1, nullptr), TU_HOLD_NONE);
  EXPECT_EQ(tu_enquire_tx(ctx(), 2, nullptr), TU_HOLD_SENDER);
}

TEST_F(TuTest, TimedHoldEndsAfterItsHoldTime) {
  tu_hold_tx(ctx(), 0, TU_HOLD_TIMED);
  // The start is moved back by 121 instead of waiting. The hold does not end by itself:
  // tc_timed_actions finds that its time has passed and releases it.
  t()->ctl->hold.conn[0].time_set -= 121;
  tc_timed_actions(ctx());
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_NONE);
  EXPECT_EQ(logged("KVXTC115I"), 1u);
}

TEST_F(TuTest, FindConnComparesAtMostSixteenCharacters) {
  TU_CONN& c = t()->ctl->conns[1];
  // Exactly sixteen characters fill the field and leave no terminator, so the search must stop at
  // sixteen on both sides. The longer name below therefore matches by its first sixteen.
  std::memcpy(c.name, "SIXTEENCHARSLONG", 16);
  uint16_t i = 99;
  EXPECT_EQ(tu_find_conn(ctx(), "SIXTEENCHARSLONG-and-more", &i), 1);
  EXPECT_EQ(i, 1);
  char name[16] = "CONNA";
  name[7] = 'x';  // after the terminator
  EXPECT_EQ(tu_find_conn(ctx(), name, &i), 1);
  EXPECT_EQ(i, 0);
  // Seven bytes take the terminator along, so the name would match if the search went as far as
  // index 2.
  std::memcpy(t()->ctl->conns[2].name, "BEYOND", 7);  // at conns_in_use: never looked at
  i = 99;
  EXPECT_EQ(tu_find_conn(ctx(), "BEYOND", &i), 0);
  // The caller's index is left as it was when nothing is found, so the return value has to be
  // tested before the index is used.
  EXPECT_EQ(i, 99);
}

TEST_F(TuTest, TokenQueueNamesAndTimeComparison) {
  char n[16];
  // Slot numbers are padded to three digits and grow beyond that: 7 gives 007, 1000 stays 1000.
  // The longest name here, KVXTC15999, takes 11 of n's 16 bytes with its terminator.
  const struct {
    uint16_t slot;
    const char* name;
  } names[] = {{7, "KVXTC007"}, {999, "KVXTC999"}, {1000, "KVXTC1000"}, {15999, "KVXTC15999"}};
  for (const auto& c : names) {
    tu_token_q_name(c.slot, n);
    EXPECT_STREQ(n, c.name);
  }
  TU_DATE_TIME a{2026, 12, 19, 10, 30, 0, 50, {60, 0}}, b = a;
  // The offset takes no part in the comparison: times that differ in it alone compare equal.
  b.offset[0] = -120;
  EXPECT_EQ(tu_comp_time(ctx(), &a, &b), 0);
  b.minute = 20;
  // The result is the difference in the field that differs, a less b, in that field's own unit: 30
  // - 20 minutes gives 10, and 50 - 52 hundredths below gives -2. The sign tells the order; the
  // size is no elapsed time.
  EXPECT_EQ(tu_comp_time(ctx(), &a, &b), 10);
  b = a;
  b.hundredths = 52;
  EXPECT_EQ(tu_comp_time(ctx(), &a, &b), -2);
}

TEST_F(TuTest, TheTokenSlotsRunOutWithTwoHundredSixtyFive) {
  EXPECT_EQ(in_child(TU_SEND,
                     [](CO_CTX c) {
                       TU_TASK* k = tu_task(c);
                       // The child already owns a slot from its start, so it gives that up before
                       // it asks for another. With each slot then marked in use the search finds
                       // none, and the child answers 0 for the expected return code.
                       tu_rel_free_q(c);
                       for (TU_TOKEN_SLOT& s : k->ctl->slots) s.in_use = 1;
                       return tu_get_free_q(c) == TU_RC_NO_SLOT ? 0 : 1;
                     }),
            0);
}

TEST_F(TuTest, DiscardOfAnEntryWithoutObjectsDeletesIt) {
  std::vector<uint8_t> e(SL_HDR_LEN + 32, 0);
  co::bytes::store16le(&e[SL_KIND], SL_KIND_REPORT);
  // 0xFFFFFFFF in the first four bytes of an identifier marks the object as absent. Zeros would
  // not, so the three fields must be set before the discard looks at them.
  for (uint16_t off : {SL_FURTHER_OBJ, SL_AGENT_OBJ, SL_SERVER_OBJ}) co::bytes::store32le(&e[off], 0xFFFFFFFF);
  uint16_t id = 0;
  togen tg{};
  tu_sl_add(ctx(), t()->sl_q, e.data(), static_cast<uint16_t>(e.size()), &id, &tg);
  tu_sl_discard(ctx(), id, 0);
  uint8_t buf[SL_MAX_LEN];
  uint16_t len = sizeof buf;
  // The entry can no longer be read by its id, so the discard took it off the queue and did not
  // just mark it.
  EXPECT_NE(co_getelt_secq(ctx(), t()->sl_q, buf, &len, id, nullptr), 0);
  EXPECT_EQ(t()->loaded_elid, TU_NONE16);
  // A buffer that holds another entry stops the process.
  t()->loaded_elid = 5;
  t()->loaded_len = 940;
  EXPECT_EQ(in_child(TU_SEND,
                     [](CO_CTX c) {
                       // The child's own task block claims that entry 5 is loaded while the
                       // discard asks for 6, so the mismatch must be found before anything is
                       // deleted.
                       tu_task(c)->loaded_elid = 5;
                       tu_task(c)->loaded_len = 940;
                       return tu_sl_discard(c, 6, 0);
                     }),
            CO_EXIT_FATAL);
  // No entry 5 was ever loaded here, so the marker goes back to none.
  t()->loaded_elid = TU_NONE16;
}

}  // namespace

namespace {

using tu_test::TuTest;

// Resending an entry that is already counted ready counts it once: the
// chain's ready count must stay the number of its ready entries.
TEST_F(TuTest, ResendOfAnEntryAlreadyReadyCountsItOnce) {
  // The registry and the assigned row are needed because tu_tx_resend stops on an entry without a
  // row.
  tu_muid_reset(ctx(), 0, TU_SEND, snd(), 1, nullptr);
  tu_tx_add(ctx(), 0, snd(), 240, 1);
  const int32_t idx = t()->tx->conn[0].chain[0].first;
  int32_t mu = 0, row = 0;
  togen tg{};
  tu_muid_assign(ctx(), 0, TU_SEND, snd(), idx, 1, &tg, &mu, &row);
  tu_tx_resend(ctx(), 0, snd(), idx);
  tu_tx_resend(ctx(), 0, snd(), idx);
  // The add left the entry ready and counted once. Two resends that counted blindly would give 3.
  EXPECT_EQ(t()->tx->conn[0].chain[0].xmit_ready, 1);
  EXPECT_EQ(check(), "");
}

TEST_F(TuTest, FileIdentifierCodesPassOrStopTheChain) {
  const struct {
    uint16_t rc, allow_unknown;
    // 516 passes when allow_unknown is 1 and stops when it is 0; 2 stops even with allow_unknown
    // set.
    bool passes;
  } cases[] = {{0, 0, true},    {65017, 0, true}, {65018, 0, true},
               {516, 1, true},  {516, 0, false},  {2, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rc);
    // tu_chk_ufid_rc returns nothing, so the child's 0 means that the code was let through.
    const int rc = in_child(TU_SEND, [&](CO_CTX k) {
      tu_chk_ufid_rc(k, c.rc, c.allow_unknown);
      return 0;
    });
    EXPECT_EQ(rc, c.passes ? 0 : CO_EXIT_FATAL);
  }
  // One message for each of the two cases that stop. The shutdown flag below was set from a child
  // and is seen here, because the control block is shared between the processes.
  EXPECT_EQ(logged("KVXTC086E"), 2u);
  EXPECT_EQ(t()->ctl->shutdown, 1);
}

TEST_F(TuTest, TheFreeChainsAreTakenOnlyInsideADirection) {
  EXPECT_EQ(in_child(TU_SEND,
                     [](CO_CTX c) {
                       tu_sem_take(c, tu_task(c)->frs_sem, "test");
                       return 0;
                     }),
            CO_EXIT_FATAL);
  EXPECT_EQ(in_child(TU_SEND,
                     [](CO_CTX c) {
                       TU_TASK* k = tu_task(c);
                       // Direction first, free chains second is the order allowed. Asking for the
                       // other direction while the free chains are held reverses it, so the child
                       // must stop before its return 0.
                       tu_sem_take(c, k->dir_sems[TU_SEND], "test");
                       tu_sem_take(c, k->frs_sem, "test");
                       tu_sem_take(c, k->dir_sems[TU_RECEIVE], "test");
                       return 0;
                     }),
            CO_EXIT_FATAL);
  EXPECT_EQ(logged("KVXCO005E"), 2u);
}

TEST_F(TuTest, ASlotWhoseQueueDoesNotOpenIsPassedOver) {
  // A directory where slot 0's token queue file belongs: its open fails.
  std::filesystem::create_directories(inst_.dir() / "queue" / "KVXTC000" / "x");
  // The slot is taken while the child starts, before the lambda runs; the lambda merely reports
  // which one it got.
  EXPECT_EQ(in_child(TU_SEND, [](CO_CTX c) { return tu_task(c)->token_slot; }), 1);
}

TEST_F(TuTest, DiscardReleasesTheAgentObjectsUseAndDeletesTheEntry) {
  FS_UFID agent{};
  ASSERT_EQ(db_ufid_get(ctx(), &agent, nullptr, nullptr, "AO", nullptr, nullptr, nullptr), 0);
  // The identifier is obtained, registered and then given one use, which is what the discard has
  // to release. ASSERT ends the test early, since the rest means nothing without that use.
  ASSERT_EQ(db_ufid_reg_use(ctx(), &agent, nullptr, nullptr), 0);
  ASSERT_EQ(db_ufid_add_use(ctx(), &agent, nullptr, nullptr), 0);
  std::vector<uint8_t> e(SL_HDR_LEN + 32, 0);
  co::bytes::store16le(&e[SL_KIND], SL_KIND_DIST);
  // The agent object is left out of this loop: its identifier is copied in whole below, so it is
  // the one object the discard finds.
  for (uint16_t off : {SL_FURTHER_OBJ, SL_SERVER_OBJ}) co::bytes::store32le(&e[off], 0xFFFFFFFF);
  std::memcpy(&e[SL_AGENT_OBJ], &agent, sizeof agent);
  uint16_t id = 0;
  togen tg{};
  tu_sl_add(ctx(), t()->sl_q, e.data(), static_cast<uint16_t>(e.size()), &id, &tg);
  tu_sl_discard(ctx(), id, 0);
  uint8_t buf[SL_MAX_LEN];
  uint16_t len = sizeof buf;
  EXPECT_NE(co_getelt_secq(ctx(), t()->sl_q, buf, &len, id, nullptr), 0);
  EXPECT_NE(db_ufid_test_use(ctx(), &agent), 65018);
  EXPECT_EQ(logged("KVXTC044E"), 0u);
}

TEST_F(TuTest, LastStuffReceivedStepsBackWhenNothingOfTheObjectIsStored) {
  std::vector<uint8_t> e(SL_HDR_LEN + 32, 0);
  co::bytes::store16le(&e[SL_KIND], SL_KIND_DIST);
  for (uint16_t off : {SL_FURTHER_OBJ, SL_AGENT_OBJ}) co::bytes::store32le(&e[off], 0xFFFFFFFF);
  FS_UFID server{};  // a server object nothing of which is stored yet
  ASSERT_EQ(db_ufid_get(ctx(), &server, nullptr, nullptr, "SO", nullptr, nullptr, nullptr), 0);
  std::memcpy(&e[SL_SERVER_OBJ], &server, sizeof server);
  // The entry claims progress at byte 0 of the server object, but nothing is stored under that
  // identifier, so the claim cannot stand. The answer falls back to the structure before it,
  // SL_LLID_DEST, with last byte 0xFFFFFFFF.
  co::bytes::store16le(&e[SL_LAST_STRUCT], SL_LLID_SERVER);
  co::bytes::store32le(&e[SL_LAST_BYTE], 0);
  uint16_t id = 0;
  togen tg{};
  tu_sl_add(ctx(), t()->sl_q, e.data(), static_cast<uint16_t>(e.size()), &id, &tg);
  uint16_t last_struct = 0;
  uint32_t last_byte = 0;
  const uint16_t rc = tu_last_stuff_rcvd(ctx(), id, &last_struct, &last_byte);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(last_struct, SL_LLID_DEST);
  EXPECT_EQ(last_byte, 0xFFFFFFFFu);
  uint8_t buf[SL_MAX_LEN];
  uint16_t len = sizeof buf;
  ASSERT_EQ(co_getelt_secq(ctx(), t()->sl_q, buf, &len, id, nullptr), 0);
  // The step back is written to the queue entry too, not just returned, so a later reader of the
  // entry starts from the same point.
  EXPECT_EQ(co::bytes::load16le(buf + SL_LAST_STRUCT), SL_LLID_DEST);
}

}  // namespace
