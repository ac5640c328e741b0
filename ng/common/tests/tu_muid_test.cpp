// The MU_ID registry and its state machines: assignment, receipt out of
// order, purge, reset, the lock table, the dispatchers' tables, and the
// registry rebuilt from KVXTCMUI by a router restart.
#include "ng/common/tests/tu_testenv.h"

namespace {

using tu_test::TuTest;

// Fixture with connection 0's registries reset in both directions. Its helpers give tests the
// index of a new list entry, a snapshot of a registry and the number of records on the MU_ID
// queue.
class TuMuid : public TuTest {
 protected:
  void SetUp() override {
    // The base class goes first: it provides the context, the task block and the semaphores that
    // the resets use. Reset with 0 makes 1 the next MU_ID.
    TuTest::SetUp();
    tu_muid_reset(ctx(), 0, TU_SEND, snd(), 0, nullptr);
    tu_muid_reset(ctx(), 0, TU_RECEIVE, rcv(), 0, nullptr);
  }
  int32_t add_tx(uint8_t priority = 240) {
    tu_tx_add(ctx(), 0, snd(), priority, 7);
    // A new entry goes to the end of its chain, so last is its index. The -1 is for a pool whose
    // first entry is not in use, meaning that the add did not work on the fresh pool.
    return tu_tx_pool(t()->tx)[0].in_use ? t()->tx->conn[0].chain[tu_prty_idx(ctx(), priority)].last : -1;
  }
  // Returns a copy, so call it again after each change. dir serves as a truth value as well:
  // TU_SEND is 0 and picks the sending semaphore.
  TU_MUID_REG reg(uint16_t dir) {
    TU_MUID_REG g{};
    tu_muid_reg_insp(ctx(), 0, dir, dir ? rcv() : snd(), &g);
    return g;
  }
  // Counts registry and row records alike, so tests compare differences. len is reset before each
  // read because the call overwrites it with the record's length.
  size_t records() {
    size_t n = 0;
    uint16_t id = SECQ_START;
    uint8_t buf[TU_MUI_REC_LEN];
    for (uint16_t len = sizeof buf; co_getnxt_secq(ctx(), t()->muid_q, buf, &len, &id, nullptr) == 0; len = sizeof buf)
      ++n;
    return n;
  }
};

TEST_F(TuMuid, AssignGivesOneTwoThreeLockedWithRecords) {
  // Taken after SetUp, so the registry records are already in it and the three rows account for
  // the whole increase.
  const size_t before = records();
  for (int32_t want = 1; want <= 3; ++want) {
    const int32_t idx = add_tx();
    int32_t mu = 0, row = -1;
    togen tg{};
    tu_muid_assign(ctx(), 0, TU_SEND, snd(), idx, 7, &tg, &mu, &row);
    EXPECT_EQ(mu, want);
    // Assignment returns with the MU_ID locked; the caller has to unlock it, as later tests do.
    EXPECT_EQ(tu_muid_chk_lock(ctx(), 0, TU_SEND, mu), 1);
    // Row and list entry point at each other. Both links must be set, since either side may be the
    // starting point.
    EXPECT_EQ(tu_muid_rows(t()->mus)[row].tx_index, idx);
    EXPECT_EQ(tu_tx_pool(t()->tx)[idx].muid_row, row);
  }
  EXPECT_EQ(reg(TU_SEND).next_mu_id, 4);
  EXPECT_EQ(records(), before + 3);
  EXPECT_EQ(logged("KVXTC019I"), 3u);
  EXPECT_EQ(check(), "");
}

TEST_F(TuMuid, ReceiveOutOfOrderRaisesNextPastTheRowsThatExist) {
  int32_t row = 0;
  tu_muid_reset(ctx(), 0, TU_RECEIVE, rcv(), 3, nullptr);
  // 5 arrives while 3 is expected. It gets a row, but next stays 3, because next moves past rows
  // that exist without a gap.
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 5, 1, &row);
  EXPECT_EQ(reg(TU_RECEIVE).next_mu_id, 3);
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 3, 1, &row);
  EXPECT_EQ(reg(TU_RECEIVE).next_mu_id, 4);
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 4, 1, &row);
  // Receiving 4 closes the gap: next passes 4 and then the waiting row 5, and stops at 6.
  EXPECT_EQ(reg(TU_RECEIVE).next_mu_id, 6);
  EXPECT_EQ(check(), "");
}

TEST_F(TuMuid, PurgeBelowNextDeletesRowAndRecordPurgeOfNextOnlyLogs) {
  int32_t row = 0;
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 1, 1, &row);
  const size_t with_row = records();
  // MU_ID 1 is below next (2), so its row is not needed any more: being below next already tells
  // that it was used.
  tu_muid_purge(ctx(), 0, TU_RECEIVE, rcv(), 0, 1, row);
  EXPECT_EQ(records(), with_row - 1);
  EXPECT_EQ(reg(TU_RECEIVE).head, -1);
  tu_muid_purge(ctx(), 0, TU_RECEIVE, rcv(), 0, 2, -1);
  EXPECT_EQ(logged("KVXTC031W"), 1u);
  // Both purges log this message, including the one that found nothing to delete.
  EXPECT_EQ(logged("KVXTC023I"), 2u);
  TU_MUID_ROW made{};
  // No row exists for either MU_ID, so the state is worked out from next: 1 lies below 2 and
  // counts as purged, 2 is not yet assigned.
  tu_muid_inspect(ctx(), 0, TU_RECEIVE, rcv(), 1, -1, &made);
  EXPECT_EQ(made.state, MU_PURGED);
  tu_muid_inspect(ctx(), 0, TU_RECEIVE, rcv(), 2, -1, &made);
  EXPECT_EQ(made.state, MU_NOT_ASSIGNED);
}

TEST_F(TuMuid, ResetWithANewNextDeletesPurgedRowsAndStopsOnOthers) {
  int32_t row = 0;
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 4, 1, &row);
  tu_muid_purge(ctx(), 0, TU_RECEIVE, rcv(), 0, 4, row);  // above next: stays PURGED
  // The purged row 4 would be stale once next is 9, so the reset deletes it. Row 12 below is not
  // purged, and a reset that would lose it stops the process instead.
  tu_muid_reset(ctx(), 0, TU_RECEIVE, rcv(), 9, nullptr);
  EXPECT_EQ(reg(TU_RECEIVE).next_mu_id, 9);
  EXPECT_EQ(reg(TU_RECEIVE).head, -1);
  EXPECT_EQ(logged("KVXTC029I"), 1u);
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 12, 1, &row);
  EXPECT_EQ(in_child(TU_RECEIVE, [](CO_CTX c) {
              tu_muid_reset(c, 0, TU_RECEIVE, tu_task(c)->dir_sem, 20, nullptr);
              return 0;
            }),
            CO_EXIT_FATAL);
}

TEST_F(TuMuid, LockTableStaysPackedAndTheEleventhLockStops) {
  for (int32_t mu = 1; mu <= 5; ++mu) EXPECT_EQ(tu_muid_lock(ctx(), 0, TU_SEND, snd(), mu, 0), 0);
  // The return value tells a new lock (0) from one that was already held (1); the second call adds
  // no entry.
  EXPECT_EQ(tu_muid_lock(ctx(), 0, TU_SEND, snd(), 3, 0), 1);
  tu_muid_unlock(ctx(), 0, TU_SEND, snd(), 3);
  const int32_t* s = t()->mus->locks[0][TU_SEND];
  // Entries behind the freed one move up and keep their order. A 0 ends the used part, so a gap in
  // the middle would hide the locks after it.
  EXPECT_EQ(std::vector<int32_t>(s, s + 5), (std::vector<int32_t>{1, 2, 4, 5, 0}));
  EXPECT_EQ(in_child(TU_SEND, [](CO_CTX c) {
              // Four locks are still held. 10 to 15 bring them to ten, and 16, the eleventh, ends
              // the process.
              for (int32_t mu = 10; mu < 20; ++mu) tu_muid_lock(c, 0, TU_SEND, tu_task(c)->dir_sem, mu, 0);
              return 0;
            }),
            CO_EXIT_FATAL);
  EXPECT_EQ(logged("KVXCO005E"), 1u);
}

TEST_F(TuMuid, SuspendedOnTheSendingSideMakesItsEntryReadyToRestart) {
  const int32_t idx = add_tx();
  int32_t mu = 0, row = -1;
  togen tg{};
  tu_muid_assign(ctx(), 0, TU_SEND, snd(), idx, 7, &tg, &mu, &row);
  TU_TX_ENTRY& e = tu_tx_pool(t()->tx)[idx];
  // The entry is put in the state of one being sent, with the chain's ready count lowered to
  // match. The update to SUSPENDED must then raise the count again along with the mark, or check()
  // would object.
  e.ready = TC_TX_NOT_READY;
  --t()->tx->conn[0].chain[0].xmit_ready;
  TU_MUID_ROW img{};
  img.state = MU_SUSPENDED;
  // MU_UPD_STATE says which field of the image counts; the zeros in the rest of img are not copied
  // to the row.
  tu_muid_update(ctx(), 0, TU_SEND, snd(), mu, row, MU_UPD_STATE, &img);
  EXPECT_EQ(e.ready, TC_TX_RESTART);
  EXPECT_EQ(tu_muid_rows(t()->mus)[row].timer_start, 0u);
  EXPECT_EQ(check(), "");
  // A purged sending-side row keeps no transmission-list link.
  tu_muid_purge(ctx(), 0, TU_SEND, snd(), 0, 5, -1);
  // The lock has been held since tu_muid_assign.
  tu_muid_unlock(ctx(), 0, TU_SEND, snd(), mu);
}

// The dispatchers and the two mappings, as tables of cases.
TEST_F(TuMuid, StateAndEventMappingsFollowTheirTables) {
  const struct {
    uint16_t state, send_event, rcv_event;
  } cases[] = {{1, 408, 407}, {2, 403, 403}, {3, 413, 413}, {4, 414, 414}, {5, 409, 409},
               {6, 411, 411}, {7, 412, 412}, {8, 410, 410}, {9, 415, 415}, {10, 416, 416}};
  for (const auto& c : cases) {
    // The mapping reads the side from the task block, not from an argument. State 1 alone depends
    // on it: 408 when sending, 407 when receiving.
    t()->dir = TU_SEND;
    EXPECT_EQ(tu_muid_toevent(ctx(), c.state), c.send_event) << c.state;
    t()->dir = TU_RECEIVE;
    EXPECT_EQ(tu_muid_toevent(ctx(), c.state), c.rcv_event) << c.state;
    EXPECT_EQ(tu_muid_tostate(ctx(), c.rcv_event), c.state);
  }
  for (uint16_t bad : {0, 11}) EXPECT_EQ(in_child(TU_SEND, [=](CO_CTX c) { return tu_muid_toevent(c, bad); }), CO_EXIT_FATAL);
  // Events without a state of their own: 401 and 404 are inputs of the dispatchers, and 417 is one
  // of their answers.
  for (uint16_t bad : {401, 404, 417})
    EXPECT_EQ(in_child(TU_SEND, [=](CO_CTX c) { return tu_muid_tostate(c, bad); }), CO_EXIT_FATAL);
}

TEST_F(TuMuid, DispatchersAnswerTheirEventsAndStopOnOthers) {
  // Receiving side: 416 for an MU_ID never received, 404 with the same and a
  // higher instance, 403 on SUSPENDED; sending side 401 of purged and new.
  EXPECT_EQ(in_child(TU_RECEIVE,
                     [](CO_CTX c) {
                       TU_TASK* k = tu_task(c);
                       // The row index -1 means not looked up yet; the dispatcher finds or makes
                       // the row and stores its index here. The child returns the number of the
                       // first step that failed, or 0.
                       k->conn = 0, k->mu_id = 1, k->muid_row = -1, k->instance = 1;
                       // An MU_ID unknown to the receiver gets a row at once, TERMINATED and with
                       // its timer started, and next moves from 1 to 2.
                       if (tr_muid_reg(c, 416) != TU_EV_DONE) return 1;
                       if (k->mu_id != 1 || tu_muid_rows(k->mus)[k->muid_row].state != MU_TERMINATED) return 2;
                       if (tu_muid_rows(k->mus)[k->muid_row].timer_start == 0) return 3;
                       if (k->mus->reg[0][1].next_mu_id != 2) return 4;
                       if (tr_muid_reg(c, 404) != 418) return 5;
                       k->instance = 2;
                       // The same instance again answers 418; the higher one answers 417, and the
                       // row takes the new instance over.
                       if (tr_muid_reg(c, 404) != 417 || tu_muid_rows(k->mus)[k->muid_row].instance != 2) return 6;
                       // 413 brings the row to SUSPENDED and 403 takes it from there to
                       // IN_TRANSIT, so the order of the two matters.
                       if (tr_muid_reg(c, 413) != TU_EV_DONE || tr_muid_reg(c, 403) != TU_EV_DONE) return 7;
                       if (tu_muid_rows(k->mus)[k->muid_row].state != MU_IN_TRANSIT) return 8;
                       return 0;
                     }),
            0);
  EXPECT_EQ(logged("KVXTC024I"), 1u);
  EXPECT_EQ(in_child(TU_SEND,
                     [](CO_CTX c) {
                       TU_TASK* k = tu_task(c);
                       k->conn = 0, k->mu_id = 1, k->muid_row = -1;
                       // MU_ID 1 equals next, so it was never assigned, and 401 answers 408, the
                       // sending side's event for that state.
                       return tu_task(c)->mus->reg[0][0].next_mu_id == 1 && ts_mu_id_reg(c, 401) == 408 ? 0 : 1;
                     }),
            0);
  // 417 is in the list because tr_muid_reg gives it as an answer but does not accept it as an
  // event.
  const struct {
    uint16_t dir, event;
  } stops[] = {{TU_SEND, 405}, {TU_SEND, 415}, {TU_SEND, 400}, {TU_RECEIVE, 402}, {TU_RECEIVE, 417}};
  for (const auto& s : stops) {
    EXPECT_EQ(in_child(s.dir,
                       [&](CO_CTX c) {
                         TU_TASK* k = tu_task(c);
                         k->conn = 0, k->mu_id = 1, k->muid_row = -1;
                         return s.dir == TU_SEND ? ts_mu_id_reg(c, s.event) : tr_muid_reg(c, s.event);
                       }),
              CO_EXIT_FATAL)
        << s.event;
  }
}

// Rows of a registry that lost its registry record come back on a chain
// whose registry is reset pending; its first reset returns them to the pool
// with their records instead of leaving them chained to nothing.
TEST_F(TuMuid, AResetOfARegistryWithoutItsRecordFreesItsRows) {
  int32_t row = 0;
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 1, 1, &row);
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 4, 1, &row);
  EXPECT_EQ(tu_muid_active(ctx(), 0, TU_RECEIVE, rcv(), 0), 2);
  // Deletes the registry's own record and leaves those of rows 1 and 4, which is the state that
  // the restart then has to cope with.
  ASSERT_EQ(co_delelt_secq(ctx(), t()->muid_q, reg(TU_RECEIVE).elid), 0);
  restart_router();
  EXPECT_EQ(reg(TU_RECEIVE).flags & MU_REG_RESET_PENDING, MU_REG_RESET_PENDING);
  EXPECT_EQ(t()->mus->pool.in_use, 2);
  // Counted after the restart, so the difference below is the work of the reset alone.
  const size_t before = records();
  tu_muid_reset(ctx(), 0, TU_RECEIVE, rcv(), 1, nullptr);
  EXPECT_EQ(t()->mus->pool.in_use, 0);
  EXPECT_EQ(records(), before + 1 - 2);  // its registry record added, the rows' deleted
  EXPECT_EQ(reg(TU_RECEIVE).next_mu_id, 1);
  EXPECT_EQ(check(), "");
}

TEST_F(TuMuid, RouterRestartRebuildsTheRegistryFromItsRecords) {
  int32_t row = 0;
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 1, 1, &row);
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 3, 1, &row);
  TU_MUID_ROW img{};
  img.state = MU_COMPLETED;
  tu_muid_update(ctx(), 0, TU_RECEIVE, rcv(), 3, row, MU_UPD_STATE, &img);
  restart_router();
  const TU_MUID_REG g = reg(TU_RECEIVE);
  // Next is still 2: row 3 exists, but 2 never arrived.
  EXPECT_EQ(g.next_mu_id, 2);
  EXPECT_EQ(g.flags & MU_REG_RESET_PENDING, 0);
  const TU_MUID_ROW* all = tu_muid_rows(t()->mus);
  ASSERT_GE(g.head, 0);
  // The chain is rebuilt in MU_ID order, with 1 at the head and 3 at the tail. The completed row
  // also has a timer start again.
  EXPECT_EQ(all[g.head].mu_id, 1);
  EXPECT_EQ(all[g.tail].mu_id, 3);
  EXPECT_NE(all[g.tail].timer_start, 0u);
  EXPECT_EQ(check(), "");
  // A connection no longer configured loses its records.
  const size_t before = records();
  // CONNA is gone from the configuration, so the records that belonged to it are deleted at the
  // start.
  restart_router({tu_test::connection("CONNB")});
  EXPECT_LT(records(), before);
}

// The next MU_ID passed over one new row is not flushed: a power cut may
// leave the registry record one behind. The router's start passes over
// the row again.
TEST_F(TuMuid, ARegistryRecordLeftOneRowBehindComesBackRightAfterARouterRestart) {
  int32_t row = 0;
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 1, 1, &row);
  const uint16_t reg_elid = reg(TU_RECEIVE).elid;
  uint8_t before[TU_MUI_REC_LEN];
  uint16_t len = sizeof before;
  // Saves the registry record as it is while next is 2. len comes back as its true length and is
  // used again when the record is written back.
  ASSERT_EQ(co_getelt_secq(ctx(), t()->muid_q, before, &len, reg_elid, nullptr), 0);
  tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), 2, 1, &row);
  ASSERT_EQ(reg(TU_RECEIVE).next_mu_id, 3);
  // The queue now holds rows 1 and 2 but a registry record that says next is 2. The restart must
  // see that row 2 exists and move next to 3.
  ASSERT_EQ(co_update_secq(ctx(), t()->muid_q, before, len, reg_elid), 0);  // what the disk kept
  restart_router();
  EXPECT_EQ(reg(TU_RECEIVE).next_mu_id, 3);
  EXPECT_EQ(check(), "");
}

}  // namespace
