// The sender's choice of the next distribution and what a DMU abandoned
// before its first send leaves, run by a sender process beside the router
// of the test's own process.
#include <sstream>

#include "mora/fs/fs_gs.h"

#include "ng/common/tu_check.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/tests/ts_testenv.h"

namespace {

using ts_test::hex;

class TsSend : public ts_test::OnConnection {
 protected:
  // An entry of the transmission list as a test row gives it.
  struct Wanted {
    uint8_t priority;
    uint16_t ready;     // 1 new, 2 restart, 3 resend
    bool locked;        // its MU_ID held by another task
  };
  // The entries queued and made as `wanted` says: their transmission-list
  // indexes in order.
  std::vector<Queued> make(const std::vector<Wanted>& wanted) {
    std::vector<Queued> out;
    for (const Wanted& s : wanted) {
      std::vector<uint8_t> e = ts_test::distribution();
      e[SL_PRIORITY] = s.priority;
      Queued q = queue(e);
      if (s.ready != TC_TX_READY) {
        assign(q);
        tx_of(q).ready = s.ready;  // ready counted once already
        if (s.locked) tu_muid_lock(ctx(), kConn, TU_SEND, snd(), q.mu_id, 0);
      }
      out.push_back(q);
    }
    return out;
  }
  // Every entry, row and lock of the connection gone again.
  void clear(const std::vector<Queued>& qs) {
    for (const Queued& q : qs) {
      if (q.mu_id != 0 && tu_muid_chk_lock(ctx(), kConn, TU_SEND, q.mu_id))
        tu_muid_unlock(ctx(), kConn, TU_SEND, snd(), q.mu_id);
      tu_tx_remove(ctx(), kConn, snd(), 0, q.tx);
      if (q.mu_id != 0) tu_muid_purge(ctx(), kConn, TU_SEND, snd(), 0, q.mu_id, row_of(q.mu_id));
      tu_sl_delelt(ctx(), t()->sl_q, q.elid);
    }
  }
};

TEST_F(TsSend, WorkIsTakenByPriorityHoldLockAndTheConnectionsConversations) {
  const struct Row {
    const char* what;
    std::vector<Wanted> entries;
    uint16_t hold, conversations;
    uint16_t result;
    int taken;  // the index into entries, -1 none
  } rows[] = {
      {"nothing queued", {}, 0, 1, TS_IN_NONE_THERE, -1},
      {"a new entry", {{128, 1, false}}, 0, 1, 231, 0},
      {"a held connection passes a new entry over for a restart behind it", {{128, 1, false}, {128, 2, false}},
       TU_HOLD_OPERATOR, 2, 232, 1},
      {"and for a resend of a lower chain", {{240, 1, false}, {8, 3, false}}, TU_HOLD_TIMED, 2, 233, 1},
      {"a held connection takes no new entry", {{240, 1, false}}, TU_HOLD_SENDER, 2, TS_IN_NONE_THERE, -1},
      {"one conversation with an MU_ID in progress: a resend, no new one", {{240, 1, false}, {240, 3, false}}, 0, 1,
       233, 1},
      {"a restart whose MU_ID is locked is passed over", {{240, 2, true}, {240, 1, false}}, 0, 2, 231, 1},
      {"only a locked restart", {{240, 2, true}}, 0, 2, TS_IN_NONE_THERE, -1},
      {"a new entry ahead of a restart in its chain", {{128, 1, false}, {128, 2, false}}, 0, 2, 231, 0},
      {"chain 0 ahead of chain 1", {{208, 1, false}, {240, 1, false}}, 0, 1, 231, 1},
  };
  for (const Row& r : rows) {
    const std::vector<Queued> qs = make(r.entries);
    if (r.hold != 0) tu_hold_tx(ctx(), kConn, r.hold);
    t()->ctl->conns[kConn].send_conv_count = r.conversations;
    const std::string got = as_sender([](ts_test::Sender& s) {
      std::ostringstream out;
      out << ts_get_work_dist(s.ctx()) << " " << s.tu()->tx_index << " " << s.tu()->loaded_elid;
      return out.str();
    });
    std::ostringstream want;
    want << r.result << " " << (r.taken < 0 ? -1 : qs[r.taken].tx) << " " << (r.taken < 0 ? 0xFFFF : qs[r.taken].elid);
    EXPECT_EQ(got, want.str()) << r.what;
    for (size_t i = 0; i < qs.size(); ++i) {
      const TU_TX_ENTRY& e = tx_of(qs[i]);
      const bool taken = static_cast<int>(i) == r.taken;
      EXPECT_EQ(e.taken, taken ? 1 : 0) << r.what << " " << i;
      if (taken) {
        EXPECT_EQ(e.ready, TC_TX_NOT_READY) << r.what;
        EXPECT_EQ(e.send_count, r.entries[i].ready == TC_TX_READY ? 1 : 0) << r.what << ": counted only when new";
        // A restart or resend is taken with its MU_ID's lock.
        if (qs[i].mu_id != 0) {
          EXPECT_TRUE(tu_muid_chk_lock(ctx(), kConn, TU_SEND, qs[i].mu_id)) << r.what;
        }
      } else if (qs[i].mu_id != 0 && !r.entries[i].locked) {
        EXPECT_FALSE(tu_muid_chk_lock(ctx(), kConn, TU_SEND, qs[i].mu_id)) << r.what << " " << i;
      }
    }
    tu_release_tx(ctx(), kConn, TU_HOLD_OPERATOR);
    clear(qs);
    EXPECT_EQ(tu_check_segments(ctx()), "") << r.what;
  }
}

TEST_F(TsSend, AChainWhoseReadyCountIsZeroIsNotWalked) {
  const std::vector<Queued> qs = make({{240, 1, false}, {208, 1, false}});
  chain_of(240).xmit_ready = 0;
  t()->ctl->conns[kConn].send_conv_count = 1;
  EXPECT_EQ(as_sender([](ts_test::Sender& s) {
              const uint16_t rc = ts_get_work_dist(s.ctx());
              return std::to_string(rc) + " " + std::to_string(s.tu()->tx_index);
            }),
            "231 " + std::to_string(qs[1].tx));
}

// A DMU abandoned at its first build result: no send, the clean-up machine,
// the MU_ID locked until the end and the entry rewritten once.
TEST_F(TsSend, AStopBeforeTheFirstSendRetainsTheDistributionRetryPendingWithItsSemu) {
  const struct Row {
    const char* what;
    int16_t exit_type;
    uint16_t registry_flags;
    bool told_to_stop;
    size_t logged;  // 40504
  } rows[] = {
      {"the chain terminates", 2, 0, false, 1},
      {"the registry waits for a new next MU_ID", 0, MU_REG_RESYNCH_PENDING, false, 1},
      {"the task is told to stop", 0, 0, true, 0},
  };
  for (const Row& r : rows) {
    const Queued q = queue(ts_test::distribution());
    std::vector<uint8_t> e = entry_of(q.elid);
    co::bytes::store32le(&e[SL_MUID], 0);  // never sent
    tu_sl_update(ctx(), t()->sl_q, e.data(), static_cast<uint16_t>(e.size()), q.elid);
    // The MU_IDs of the rows before stay RETRY PENDING: a conversation each.
    t()->ctl->conns[kConn].send_conv_count = 3;
    const size_t abandoned = logged("KVXTC058W");
    const std::string got = as_sender([&](ts_test::Sender& s) {
      if (tu_get_free_q(s.ctx()) != 0 || gs_initiate_svr(s.ctx(), &s.tu()->gs_session) != 0) return std::string("start");
      s.tu()->ctl->tc_exit_type = r.exit_type;
      tu_muid_reg_flag(s.ctx(), kConn, TU_SEND, s.tu()->dir_sem, r.registry_flags, 0, nullptr);
      co_tcb(s.ctx())->sig_dang = r.told_to_stop ? 1 : 0;
      const uint16_t rc = ts_send_dist(s.ctx(), TS_IN_START);
      return std::to_string(rc) + " " + std::to_string(s.tu()->mu_id);
    });
    t()->ctl->tc_exit_type = 0;
    tu_muid_reg_flag(ctx(), kConn, TU_SEND, snd(), 0, MU_REG_RESYNCH_PENDING, nullptr);
    const int32_t mu_id = static_cast<int32_t>(co::bytes::load32le(&entry_of(q.elid)[SL_MUID]));
    EXPECT_EQ(got, "22 " + std::to_string(mu_id)) << r.what;
    EXPECT_EQ(logged("KVXTC058W"), abandoned + r.logged) << r.what;
    // The entry rewritten with its MU_ID, role 2 and record; retained.
    const std::vector<uint8_t> stored = entry_of(q.elid);
    const TU_MUID_ROW row = row_image(mu_id);
    EXPECT_EQ(co::bytes::load16le(&stored[SL_MUID_LINK]), 2) << r.what;
    EXPECT_EQ(co::bytes::load16le(&stored[SL_MUI_ID]), row.elid) << r.what;
    EXPECT_EQ(row.state, MU_RETRY_PENDING) << r.what;
    EXPECT_EQ(row.sense, 0x085E0001u) << r.what;
    EXPECT_FALSE(tu_muid_chk_lock(ctx(), kConn, TU_SEND, mu_id)) << r.what << ": unlocked when the machine ended";
    EXPECT_EQ(tx_of(q).taken, 0) << r.what;
    EXPECT_EQ(tx_of(q).ready, TC_TX_NOT_READY) << r.what;
    // The SEMU: sense, MU_ID and its instance.
    char semu[41];
    std::snprintf(semu, sizeof semu, "00141578067D085E00010603%08X04060001", static_cast<unsigned>(mu_id));
    EXPECT_EQ(cmus(), std::vector<std::string>{semu}) << r.what;
    uint16_t len = 0;
    uint8_t data[TU_CMU_MAX];
    int32_t index = -1;
    while (tu_cmuq_read(ctx(), kConn, TU_SEND, snd(), &len, data, &index) == TU_CMUQ_DONE)
      tu_cmuq_remove(ctx(), kConn, TU_SEND, snd(), 0, index);
    EXPECT_EQ(tu_check_segments(ctx()), "") << r.what;
  }
}

// A Send_Error that finds the partner's normal end already there issues
// nothing: the conversation is gone, and the DMU's exception is handled as
// after any other loss of it (retained, its MU_ID's state set, the SEMU
// queued for the next conversation), not a stop of the chain.
TEST_F(TsSend, AnEncodeExceptionAfterThePartnersNormalEndCountsAsTheConversationGone) {
  const Held h = hold(ts_test::distribution());
  const std::string got = as_holder(h, [](ts_test::Sender& s) {
    TU_TASK* k = s.tu();
    k->conv_active = 1;
    k->pending_rcv_event = TU_EV_DEALLOC_NORMAL;
    k->sense = 0x08A60001;
    const uint16_t rc = ts_dmu_enc_excpt(s.ctx(), TS_IN_START);
    return k->conv_active == 0 ? rc : uint16_t{0};
  });
  EXPECT_EQ(got, "6 " + std::to_string(h.row) + " -1 65535");
  EXPECT_EQ(t()->ctl->shutdown, 0);
  EXPECT_EQ(logged("KVXTC050E"), 0u);
  EXPECT_EQ(logged("DS_SEND_DMU_ENCODE_EXCEPT ended on action 5 in state 4 with input 25"), 1u);
  EXPECT_EQ(row_image(h.mu_id).state, MU_TERMINATION_PENDING);  // X'08A60001' is not retriable
  char semu[41];
  std::snprintf(semu, sizeof semu, "00141578067D08A600010603%08X04060001", static_cast<unsigned>(h.mu_id));
  EXPECT_EQ(cmus(), std::vector<std::string>{semu});
  EXPECT_EQ(tx_of(h).taken, 0);
}

// The exception machines without a conversation to speak on: what each
// leaves of the distribution, its MU_ID, the connection's hold and the
// control-MU queue.
TEST_F(TsSend, EachExceptionMachineRetainsSetsTheStateAndQueuesWhatItMust) {
  const auto clean = [](CO_CTX c) { return ts_clean_except(c, TS_IN_START); };
  const auto protocol = [](CO_CTX c) { return ts_dmu_prot_err(c, TS_IN_PROTOCOL_ERROR); };
  const auto program = [](CO_CTX c) { return ts_p_err_rcvd(c, TS_IN_PROGRAM_ERROR); };
  const struct Row {
    const char* what;
    std::function<uint16_t(CO_CTX)> machine;
    bool report;  // a report: no resumption in mid MU
    uint16_t sends_before, hold_before;
    bool queue_full;
    uint16_t result, state, hold_after;
    bool semu;
    const char* ended;  // 40496's text, or none
  } rows[] = {
      {"a failed conversation to retry", clean, false, 1, 0, false, 25, MU_RETRY_PENDING, 0, true, nullptr},
      {"a report's at the retry limit", clean, true, 3, 0, false, 25, MU_TERMINATION_PENDING, 0, true, nullptr},
      {"a failed conversation with the control-MU queue full", clean, false, 1, 0, true, 20, MU_RETRY_PENDING, 0, false,
       "DS_SEND_CLEANUP_EXCEPT ended on action 8 in state 6 with input 3"},
      {"a protocol error", protocol, false, 1, 0, false, 8, MU_TERMINATION_PENDING, TU_HOLD_SENDER, false,
       "DS_SEND_DMU_PROTOCOL_ERROR ended on action 3 in state 3 with input 17"},
      {"a protocol error under an operator's hold", protocol, false, 1, TU_HOLD_OPERATOR, false, 8, MU_TERMINATION_PENDING,
       TU_HOLD_OPERATOR, false, "DS_SEND_DMU_PROTOCOL_ERROR ended on action 3 in state 3 with input 17"},
      {"the partner's program error", program, false, 1, 0, false, 7, MU_RETRY_PENDING, 0, false,
       "DS_SEND_PROG_ERROR_RECEIVED ended on action 3 in state 3 with input 17"},
  };
  for (const Row& r : rows) {
    tu_release_tx(ctx(), kConn, TU_HOLD_OPERATOR);
    if (r.hold_before != 0) tu_hold_tx(ctx(), kConn, r.hold_before);
    std::vector<uint8_t> e = ts_test::distribution();
    if (r.report) co::bytes::store16le(&e[SL_KIND], SL_KIND_REPORT);
    const Held h = hold(e);
    tx_of(h).send_count = r.sends_before;
    while (r.queue_full && t()->cqs->pool.in_use < t()->cqs->pool.capacity)
      ASSERT_EQ(tu_cmuq_write(ctx(), 1, TU_SEND, snd(), 0, 10, ts_test::unhex("000A157E060300000001").data(), -1),
                TU_CMUQ_DONE);
    const size_t held = logged("KVXTC198I"), ended = r.ended ? logged(r.ended) : 0;
    const std::string got = as_holder(h, [&](ts_test::Sender& s) {
      s.tu()->sense = 0x10086047;
      tu_load_entry(s.ctx(), h.elid, "test");  // as the sending machine holds it
      return r.machine(s.ctx());
    });
    EXPECT_EQ(got, std::to_string(r.result) + " " + std::to_string(h.row) + " -1 65535") << r.what;
    EXPECT_EQ(row_image(h.mu_id).state, r.state) << r.what;
    EXPECT_EQ(tu_enquire_tx(ctx(), kConn, nullptr), r.hold_after) << r.what;
    EXPECT_EQ(logged("KVXTC198I"), held + (r.hold_after == TU_HOLD_SENDER ? 1 : 0)) << r.what;
    if (r.ended) {
      EXPECT_EQ(logged(r.ended), ended + 1) << r.what;
    }
    char semu[41];
    std::snprintf(semu, sizeof semu, "00141578067D100860470603%08X04060001", static_cast<unsigned>(h.mu_id));
    EXPECT_EQ(cmus(), r.semu ? std::vector<std::string>{semu} : std::vector<std::string>{}) << r.what;
    EXPECT_EQ(tx_of(h).taken, 0) << r.what;
    tu_cmuq_purge(ctx(), kConn, TU_SEND, snd());
    tu_cmuq_purge(ctx(), 1, TU_SEND, snd());
  }
}

}  // namespace
