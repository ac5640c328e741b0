// What becomes of a distribution the sender stops working on: retained
// (its transmission-list entry given back, the connection held when asked),
// discarded (entry, secure-list entry and object uses gone) and terminated
// (logged, reported or discarded, purged, the PRMU queued), each run by a
// sender process beside the router of the test's own process.
#include <cstring>
#include <sstream>

#include "mora/co/msg/sender_dist.h"
#include "mora/fs/fs_gs.h"
#include "ng/common/tu_check.h"
#include "ng/kvxts/tests/ts_testenv.h"
#include "platform/fault.h"

namespace {

using ts_test::hex;
using ts_test::unhex;

// The fixture adds one view of the shared segments to what the connection fixture gives: the
// newest control MU queued for sending. The tests look there after the sender process has ended.
class TsDispose : public ts_test::OnConnection {
 protected:
  // Points into the shared pool and copies nothing, so read it before the queue is drained. An
  // empty queue has a last index below zero and gives nullptr.
  const TU_CMUQ_ENTRY* last_cmu() const {
    const int32_t i = t()->cqs->head[kConn][TU_SEND].last;
    return i < 0 ? nullptr : &tu_cmuq_pool(t()->cqs)[i];
  }
};

// Overwrites the whole flags byte, so any other flag of the common test distribution is cleared.
// In the tests, 0x80 makes a termination send a report and 0 makes it discard silently.
std::vector<uint8_t> distribution(bool reports) {
  std::vector<uint8_t> e = ts_test::distribution();
  e[SL_DIST_FLAGS] = reports ? 0x80 : 0;
  return e;
}

// The rows decide whose condition report goes into the report. The partner's is used only when the
// control MU is a REMU and bytes of it were kept; otherwise the report is built from the sender's
// own sense. The third row leaves the partner's bytes in the buffer, and the CRMU kind alone makes
// them ignored.
TEST_F(TsDispose, ATerminationLogsReportsOrDiscardsPurgesAndQueuesThePrmuWithoutTheDeletedRow) {
  // The partner's condition report of a REMU: another sense than the
  // sender's and a sub-field of its own, both kept.
  const std::string partners = "00101532067D10030016 0401AABB";
  const struct Row {
    const char* what;
    std::vector<uint8_t> entry;
    uint16_t cmu_kind;
    std::string snacr;     // what the sender received with the REMU
    std::string reported;  // the report's condition report ("" none)
    bool partner_reports;  // the next DSU of the connection as the reporter
  } rows[] = {
      {"reports asked for, after a REMU with a condition report", distribution(true), TS_IN_REMU, partners,
       "1532067D10030016 0401AABB", true},
      {"reports asked for, after a REMU without one", distribution(true), TS_IN_REMU, "", "1532067D085C0002", false},
      {"reports asked for, after a CRMU", distribution(true), TS_IN_CRMU, partners, "1532067D085C0002", false},
      {"no reports asked for", distribution(false), TS_IN_REMU, partners, "", false},
  };
  for (const Row& r : rows) {
    const Held h = hold(r.entry);
    const size_t logged_before = logged("KVXTC200E"), purged_before = logged("KVXTC023I");
    const std::string got = as_holder(h, [&](ts_test::Sender& s) {
      // The sender's own sense differs from the partner's 10030016, so the report's bytes tell
      // which of the two was taken.
      s.tu()->sense = 0x085C0002;
      s.w()->cmu_kind = r.cmu_kind;
      const std::vector<uint8_t> snacr = unhex(r.snacr);
      std::copy(snacr.begin(), snacr.end(), s.w()->rcvd_snacr);
      // With an empty string nothing is copied and the length is 0, which is how the second row
      // says that the REMU carried no condition report.
      s.w()->rcvd_snacr_length = static_cast<uint16_t>(snacr.size());
      return ts_term_dist(s.ctx(), TS_TERMINATE);
    });
    // Ended, the row deleted with the purge, nothing current any more.
    EXPECT_EQ(got, "21 -1 -1 65535") << r.what;
    EXPECT_EQ(logged("KVXTC200E"), logged_before + 1) << r.what;
    EXPECT_EQ(logged("KVXTC023I"), purged_before + 1) << r.what;
    EXPECT_FALSE(stored(h.elid)) << r.what;
    EXPECT_EQ(row_of(h.mu_id), -1) << r.what;
    // The entry is off the chain of its own priority, not merely given back as after a retain.
    // Each row leaves the chain empty for the next one.
    EXPECT_EQ(t()->tx->conn[kConn].chain[tu_prty_idx(ctx(), r.entry[SL_PRIORITY])].entry_count, 0) << r.what;
    const std::vector<uint8_t> report = routed();
    if (r.reported.empty()) {
      EXPECT_TRUE(report.empty()) << r.what;
    } else {
      ASSERT_GT(report.size(), SL_HDR_LEN + 2u) << r.what;
      const std::string expected = ts_test::bytes_of(r.reported);
      // The comparison starts two bytes after the header, so the first two bytes of the partner's
      // string are left out of the expected text. Two hex digits make a byte: the 16 digits of
      // 1532067D085C0002 compare 8 bytes.
      EXPECT_EQ(hex(report.data() + SL_HDR_LEN + 2, expected.size() / 2), expected) << r.what;
      const char* reporter = r.partner_reports ? t()->ctl->conns[kConn].next_dsu : "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";
      // Compared as 16 raw bytes, since without a reporter the field is all zeros and a string
      // comparison would end at the first of them.
      EXPECT_EQ(std::memcmp(report.data() + SL_RECEIVER, reporter, 16), 0) << r.what;
    }
    // The PRMU waits for the partner, linked to no row: the deleted one is
    // free for the next MU_ID.
    const TU_CMUQ_ENTRY* prmu = last_cmu();
    ASSERT_NE(prmu, nullptr) << r.what;
    char mu_id[9];
    std::snprintf(mu_id, sizeof mu_id, "%08X", static_cast<unsigned>(h.mu_id));
    // Six fixed bytes and the MU_ID as eight hex digits, ten bytes in all: MU_ID 7 would give
    // 000A157E060300000007.
    EXPECT_EQ(hex(prmu->data, prmu->length), std::string("000A157E0603") + mu_id) << r.what;
    EXPECT_EQ(prmu->row, -1) << r.what;
    EXPECT_EQ(tu_check_segments(ctx()), "") << r.what;
  }
  // The next MU_ID takes a deleted row; the PRMUs sent leave it alone.
  const Held next = hold(distribution(true));
  TU_MUID_ROW image{};
  image.state = MU_TRANSFER_PENDING;
  tu_muid_update(ctx(), kConn, TU_SEND, snd(), next.mu_id, next.row, MU_UPD_STATE, &image);
  // Read after the state update, so that only the queue loop below can still change it.
  const uint32_t timer = tu_muid_rows(t()->mus)[next.row].timer_start;
  uint16_t len = 0;
  uint8_t data[TU_CMU_MAX];
  int32_t index = -1;
  // The loop sends off every queued PRMU as a sender would. Each entry read is removed by its
  // index before the next read, and the first result other than done ends the loop.
  while (tu_cmuq_read(ctx(), kConn, TU_SEND, snd(), &len, data, &index) == TU_CMUQ_DONE)
    tu_cmuq_remove(ctx(), kConn, TU_SEND, snd(), 0, index);
  EXPECT_EQ(tu_muid_rows(t()->mus)[next.row].timer_start, timer);
  EXPECT_EQ(tu_check_segments(ctx()), "");
}

// The discard and the purge come before the PRMU is queued. When that write fails the result is 20
// instead of 21, but the distribution and its MU_ID row are gone already and are not brought back.
TEST_F(TsDispose, ATerminationReadsTheEntryItDoesNotHoldAndAFullQueueEndsItWithTwenty) {
  const Held h = hold(distribution(false));
  // Fills the pool itself, not just one connection's queue, until no free entry is left for the
  // PRMU.
  while (t()->cqs->pool.in_use < t()->cqs->pool.capacity)
    ASSERT_EQ(tu_cmuq_write(ctx(), 1, TU_SEND, snd(), 0, 10, unhex("000A157E060300000001").data(), -1), TU_CMUQ_DONE);
  EXPECT_EQ(as_holder(h, [](ts_test::Sender& s) { return ts_term_dist(s.ctx(), TS_TERMINATE); }), "20 -1 -1 65535");
  EXPECT_EQ(logged("KVXTC038E"), 1u);  // the queue was full
  EXPECT_FALSE(stored(h.elid));
  EXPECT_EQ(row_of(h.mu_id), -1);  // purged all the same
}

TEST_F(TsDispose, ADiscardGivesBackTheObjectUsesAndEveryDispositionEndsAnOpenRead) {
  FS_UFID agent{};
  ASSERT_EQ(db_ufid_get(ctx(), &agent, nullptr, nullptr, "AO", nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(db_ufid_reg_use(ctx(), &agent, nullptr, nullptr), 0);
  ASSERT_EQ(db_ufid_add_use(ctx(), &agent, nullptr, nullptr), 0);
  // Proves that the use is there before the discard. Without this check the last test of the use
  // could pass although none had ever been counted.
  ASSERT_EQ(db_ufid_test_use(ctx(), &agent), 65018);
  FS_UFID server{};
  ASSERT_EQ(db_ufid_get(ctx(), &server, nullptr, nullptr, "SO", nullptr, nullptr, nullptr), 0);
  const struct Row {
    const char* what;
    bool agent_object, read_open;
    std::function<uint16_t(CO_CTX)> step;
    uint16_t result;
    bool entry_kept;
  } rows[] = {
      {"a discard of an agent object's distribution", true, false,
       [](CO_CTX c) { return ts_discard_dist(c, TS_IN_START); }, TS_DISCARDED, false},
      {"a discard while the server object is read", false, true,
       [](CO_CTX c) { return ts_discard_dist(c, TS_IN_START); }, TS_DISCARDED, false},
      {"a retain while the server object is read", false, true, [](CO_CTX c) { return ts_retain_dist(c, TS_RETAIN); },
       TS_RETAINED, true},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> e = distribution(true);
    if (r.agent_object) ts_test::put_ufid(e, SL_AGENT_OBJ, agent);
    if (r.read_open) ts_test::put_ufid(e, SL_SERVER_OBJ, server);
    const Held h = hold(e);
    const std::string got = as_holder(h, [&](ts_test::Sender& s) {
      if (gs_initiate_svr(s.ctx(), &s.tu()->gs_session) != 0) return uint16_t{0};
      // The flag alone stands for an open read: the test starts a session but no read, and the
      // disposition has to clear the flag. A flag left set turns the result into 0.
      s.w()->gs_read_open = r.read_open ? 1 : 0;
      const uint16_t rc = r.step(s.ctx());
      return s.w()->gs_read_open == 0 ? rc : uint16_t{0};  // the read ended
    });
    EXPECT_EQ(got, std::to_string(r.result) + " " + std::to_string(h.row) + " -1 65535") << r.what;
    EXPECT_EQ(stored(h.elid), r.entry_kept) << r.what;
    const TU_TX_ENTRY& tx = tu_tx_pool(t()->tx)[h.tx];
    // A discard frees the transmission-list slot. A retain keeps it in use but no longer taken, so
    // a sender can pick it up again.
    EXPECT_EQ(tx.in_use != 0, r.entry_kept) << r.what;
    if (r.entry_kept) {
      EXPECT_EQ(tx.taken, 0) << r.what;
    }
    EXPECT_EQ(row_of(h.mu_id), h.row) << r.what << ": the MU_ID is the caller's";
    EXPECT_EQ(tu_check_segments(ctx()), "") << r.what;
  }
  EXPECT_NE(db_ufid_test_use(ctx(), &agent), 65018) << "the agent object's use went with the discard";
  EXPECT_EQ(logged("KVXTC049E"), 0u);
}

TEST_F(TsDispose, AServerObjectReadThatDoesNotEndCleanlyIsLoggedAndEachRoadStillDisposesOfTheDistribution) {
  FS_UFID server{};
  ASSERT_EQ(db_ufid_get(ctx(), &server, nullptr, nullptr, "SO", nullptr, nullptr, nullptr), 0);
  const struct Row {
    const char* what;
    std::function<uint16_t(ts_test::Sender&)> step;
    uint16_t result;
    // The callers end the read through the discard or the retain, so the log names that inner
    // machine even where the step is a termination or a clean-up. The caller still ends with its
    // own result.
    const char* ended;  // the machine that logs the failed end (40496)
    bool entry_kept, row_kept;
    uint16_t hold_after;
  } rows[] = {
      {"a discard", [](ts_test::Sender& s) { return ts_discard_dist(s.ctx(), TS_IN_START); }, TS_DISCARDED_READ_FAILED,
       "DS_SEND_DISCARD_DIST ended on action 6", false, true, TU_HOLD_NONE},
      {"a retain", [](ts_test::Sender& s) { return ts_retain_dist(s.ctx(), TS_RETAIN); }, TS_RETAINED_READ_FAILED,
       "DS_SEND_RETAIN_DIST ended on action 6", true, true, TU_HOLD_NONE},
      // The last segment went, but the read did not end: held, not sent.
      {"the clean-up after the last segment",
       [](ts_test::Sender& s) {
         s.w()->conv_ctl_state = 1;
         return ts_cleanup_dmu(s.ctx(), TS_IN_START);
       },
       TS_IN_NOT_SENT, "DS_SEND_RETAIN_DIST ended on action 6", true, true, TU_HOLD_SENDER},
      {"a termination without reports", [](ts_test::Sender& s) { return ts_term_dist(s.ctx(), TS_TERMINATE); },
       TS_TERMINATED, "DS_SEND_DISCARD_DIST ended on action 6", false, false, TU_HOLD_NONE},
      {"the clean-up of a DMU not sent whole",
       [](ts_test::Sender& s) {
         s.tu()->sense = TS_SENSE_NO_OBJECT;
         return ts_clean_except(s.ctx(), TS_IN_START);
       },
       TS_IN_EXCEPTION_HANDLED, "DS_SEND_RETAIN_DIST ended on action 6", true, true, TU_HOLD_NONE},
      {"the partner's program error", [](ts_test::Sender& s) { return ts_p_err_rcvd(s.ctx(), TS_IN_PROGRAM_ERROR); },
       TU_EV_PROGRAM_ERROR, "DS_SEND_RETAIN_DIST ended on action 6", true, true, TU_HOLD_NONE},
      {"a protocol error", [](ts_test::Sender& s) { return ts_dmu_prot_err(s.ctx(), TS_IN_PROTOCOL_ERROR); },
       TU_EV_PROTOCOL_ERROR, "DS_SEND_RETAIN_DIST ended on action 6", true, true, TU_HOLD_SENDER},
  };
  for (const Row& r : rows) {
    // Some rows leave the connection held by the sender. Releasing it first keeps that hold from
    // showing up in the next row's check.
    tu_release_tx(ctx(), kConn, TU_HOLD_OPERATOR);
    std::vector<uint8_t> e = distribution(false);
    ts_test::put_ufid(e, SL_SERVER_OBJ, server);
    const Held h = hold(e);
    const size_t ended_before = logged(r.ended);
    const std::string got = as_holder(h, [&](ts_test::Sender& s) {
      if (gs_initiate_svr(s.ctx(), &s.tu()->gs_session) != 0) return uint16_t{0};
      s.w()->gs_read_open = 1;
      plat::FaultPlan plan;
      plan.mode = plat::FaultMode::fail;
      plan.point = "gs_term_read";
      // Armed only around the step, after the session is started, and disarmed in the same
      // process, so nothing but the disposition's own end of the read meets the failure.
      plat::fault_arm(plan);
      const uint16_t rc = r.step(s);
      plat::fault_disarm();
      return s.w()->gs_read_open == 0 ? rc : uint16_t{0};  // the read counts as ended
    });
    // Only the termination purges the MU_ID, so it alone leaves the sender with row -1.
    const std::string row = r.row_kept ? std::to_string(h.row) : "-1";
    EXPECT_EQ(got, std::to_string(r.result) + " " + row + " -1 65535") << r.what;
    EXPECT_EQ(logged(r.ended), ended_before + 1) << r.what << "\n" << inst_.log();
    EXPECT_EQ(stored(h.elid), r.entry_kept) << r.what;
    EXPECT_EQ(tu_tx_pool(t()->tx)[h.tx].in_use != 0, r.entry_kept) << r.what;
    if (r.entry_kept) {
      EXPECT_EQ(tu_tx_pool(t()->tx)[h.tx].taken, 0) << r.what << ": given back";
    }
    EXPECT_EQ(tu_enquire_tx(ctx(), kConn, nullptr), r.hold_after) << r.what;
    EXPECT_EQ(tu_check_segments(ctx()), "") << r.what;
  }
}

// A hold asked for by the retain is set where there was none, but does not replace the operator's.
// In the third row the operator's hold stays, nothing is logged, and the result is still 13.
TEST_F(TsDispose, ARetainGivesTheEntryBackAndHoldsTheConnectionOnlyUpward) {
  const struct Row {
    uint16_t input, hold_before, hold_after;
    size_t held_logged;  // 40643
  } rows[] = {
      {TS_RETAIN, TU_HOLD_NONE, TU_HOLD_NONE, 0},
      {TS_RETAIN_HOLD, TU_HOLD_NONE, TU_HOLD_SENDER, 1},
      {TS_RETAIN_HOLD, TU_HOLD_OPERATOR, TU_HOLD_OPERATOR, 0},
  };
  for (const Row& r : rows) {
    tu_release_tx(ctx(), kConn, TU_HOLD_OPERATOR);
    if (r.hold_before != TU_HOLD_NONE) tu_hold_tx(ctx(), kConn, r.hold_before);
    // Counted after the row's own hold is set up, so that only a message from the retain adds to
    // it.
    const size_t held = logged("KVXTC198I");
    const Held h = hold(distribution(true));
    const uint16_t ready_before = tu_tx_pool(t()->tx)[h.tx].ready;
    EXPECT_EQ(as_holder(h, [&](ts_test::Sender& s) { return ts_retain_dist(s.ctx(), r.input); }),
              "13 " + std::to_string(h.row) + " -1 65535")
        << r.input << " " << r.hold_before;
    EXPECT_EQ(tu_enquire_tx(ctx(), kConn, nullptr), r.hold_after);
    EXPECT_EQ(logged("KVXTC198I"), held + r.held_logged);
    const TU_TX_ENTRY& tx = tu_tx_pool(t()->tx)[h.tx];
    EXPECT_EQ(tx.taken, 0);
    // Giving the entry back changes who has it, not whether it is ready to be sent.
    EXPECT_EQ(tx.ready, ready_before);
    EXPECT_TRUE(stored(h.elid));
    EXPECT_EQ(row_of(h.mu_id), h.row);
  }
}

}  // namespace
