// The partner's completion reports: the matrix of this side's state of an
// MU_ID against the reported one, the checks before it, and the retry's
// error actions by what the partner holds and the connection's limits.
// Each CRMU is handled by a sender process beside the router of the test's
// own process; what it left is read from the shared segments and queues.
#include <map>
#include <sstream>

#include "ng/kvxts/tests/ts_reply_env.h"

namespace {

using ts_test::Flight;

class TsCrmu : public ts_test::Replies {
 protected:
  // The CRMU handled for `f` (its MU_ID and instance unless given): the
  // handler's result. With `purged` the MU_ID is purged between the parse
  // and the handler, as by the task that held its lock.
  uint16_t crmu(const Flight& f, uint16_t reported, int16_t instance = 1, uint16_t last_struct = 0,
                uint32_t last_byte = MU_NO_LAST_BYTE, bool purged = false) {
    const std::string out = as_replier([&](ts_test::Sender& s) {
      parsed(s, f.mu_id, instance);
      if (purged) purged_meanwhile(s, f);
      s.w()->rcvr_state = reported;
      s.tu()->crmu_last_struct = last_struct;
      s.tu()->crmu_last_byte = last_byte;
      return std::to_string(ts_crmu_handler(s.ctx(), TS_IN_START));
    });
    return static_cast<uint16_t>(std::stoi(out));
  }
};

// What a reaction leaves: "result row-state tx-ready queued hold entry"
// (ts_test::Replies::effects); $ the state the MU_ID was in, # the
// transmission-list entry's ready state before (2, a restart, for a
// SUSPENDED MU_ID, else 0).
const std::map<std::string, std::string> kReaction = {
    {"resend", "204 $ 3 . 0 mu"},       {"note", "204 $ 0 . 0 mu"},        {"ask", "204 $ 0 CQMU 0 mu"},
    {"resume", "204 3 2 . 0 mu"},       {"restart", "204 - 0 PRMU 0 new"}, {"finish", "204 - - PRMU 0 gone"},
    {"semu", "204 $ 0 SEMU 0 mu"},      {"end", "204 - - PRMU 0 gone"},    {"holdfail", "20 $ # . 2 mu"},
};

TEST_F(TsCrmu, TheMatrixChoosesOneReactionForEachStateOfADistributionSentAndEachReportedState) {
  // Columns: reported NOT ASSIGNED/RECEIVED, IN TRANSIT, SUSPENDED,
  // TERMINATED, COMPLETED, PURGED.
  const uint16_t reported[] = {MU_NOT_ASSIGNED, MU_IN_TRANSIT, MU_SUSPENDED, MU_TERMINATED, MU_COMPLETED, MU_PURGED};
  const struct Row {
    uint16_t state;
    std::array<const char*, 6> reaction;
  } rows[] = {
      {MU_TRANSFER_PENDING, {"resend", "note", "resume", "restart", "finish", "holdfail"}},
      {MU_CQMU_PENDING, {"semu", "note", "resume", "restart", "finish", "holdfail"}},
      {MU_TERMINATION_PENDING, {"semu", "ask", "end", "end", "finish", "holdfail"}},
      {MU_RETRY_PENDING, {"semu", "ask", "resume", "restart", "finish", "holdfail"}},
      {MU_SUSPENDED, {"holdfail", "holdfail", "resume", "restart", "finish", "holdfail"}},
  };
  for (const Row& r : rows) {
    for (size_t c = 0; c < 6; ++c) {
      const Flight f = in_flight(r.state);
      // The partner stopped inside the Server Object: a resume is possible.
      const uint16_t result = crmu(f, reported[c], 1, SL_LLID_SERVER, 4095);
      std::string want = kReaction.at(r.reaction[c]);
      for (char& ch : want) {
        if (ch == '$') ch = static_cast<char>('0' + r.state);
        if (ch == '#') ch = r.state == MU_SUSPENDED ? '2' : '0';
      }
      EXPECT_EQ(effects(f, result), want) << "state " << r.state << " reported " << reported[c];
      clear();
    }
  }
}

TEST_F(TsCrmu, AnMuIdWithoutDistributionIsPurgedHeldOrLeftByWhatThePartnerReports) {
  const uint16_t reported[] = {MU_NOT_ASSIGNED, MU_IN_TRANSIT, MU_SUSPENDED, MU_TERMINATED, MU_COMPLETED, MU_PURGED};
  // Never assigned: nothing for NOT ASSIGNED/RECEIVED, a purge for
  // TERMINATED, else the connection held (X'10180002', 40499). Purged
  // already, or by another sender after the parse found the row: purged
  // again and a PRMU, whatever the report.
  const char* never[] = {"204 . 0", "204 . 2", "204 . 2", "204 PRMU 0", "204 . 2", "204 . 2"};
  const Flight gone = in_flight(MU_TRANSFER_PENDING);
  tu_muid_purge(ctx(), ts_test::kConn, TU_SEND, snd(), 0, gone.mu_id, gone.row);
  tu_tx_remove(ctx(), ts_test::kConn, snd(), 0, gone.tx);
  clear();
  for (size_t c = 0; c < 6; ++c) {
    const Flight unassigned{0, t()->mus->reg[ts_test::kConn][TU_SEND].next_mu_id + 3, -1, -1};
    const size_t held_before = logged("KVXTC053W");
    EXPECT_EQ(queue_effects(crmu(unassigned, reported[c])), never[c]) << "never assigned, reported " << reported[c];
    EXPECT_EQ(logged("KVXTC053W"), held_before + (never[c][6] == '2')) << reported[c];
    clear();
    const size_t purged_before = logged("KVXTC023I");
    EXPECT_EQ(queue_effects(crmu(gone, reported[c])), "204 PRMU 0") << "purged, reported " << reported[c];
    EXPECT_EQ(logged("KVXTC023I"), purged_before + 1);
    clear();
    const Flight later = in_flight(MU_TRANSFER_PENDING);
    EXPECT_EQ(queue_effects(crmu(later, reported[c], 1, 0, MU_NO_LAST_BYTE, true)), "204 PRMU 0")
        << "purged while the CRMU waited for its lock, reported " << reported[c];
    clear();
  }
}

TEST_F(TsCrmu, ACompletedDistributionIsDiscardedPurgedAndAnsweredAndTheSameCrmuAgainPurgesAgain) {
  const Flight f = in_flight(MU_TRANSFER_PENDING);
  const size_t purged_before = logged("KVXTC023I");
  EXPECT_EQ(crmu(f, MU_COMPLETED), TS_IN_CRMU_DONE);
  EXPECT_FALSE(stored(f.elid));
  EXPECT_EQ(row_of(f.mu_id), -1);
  EXPECT_EQ(logged("KVXTC023I"), purged_before + 1);
  EXPECT_EQ(queued(), "PRMU");
  // The PRMU is linked to no row: the purge freed it for a new MU_ID.
  EXPECT_EQ(last_cmu_row(), -1);
  EXPECT_EQ(crmu(f, MU_COMPLETED), TS_IN_CRMU_DONE);
  EXPECT_EQ(logged("KVXTC023I"), purged_before + 2);
  EXPECT_EQ(queued(), "PRMU PRMU");
  EXPECT_EQ(tu_check_segments(ctx()), "");
}

TEST_F(TsCrmu, TheChecksBeforeTheMatrix) {
  const struct Row {
    const char* what;
    uint16_t registry_flags;
    bool no_mu_id;
    int16_t row_instance, instance;
    uint16_t reported;
    const char* message;
    const char* effects;
  } rows[] = {
      {"registry reset pending", MU_REG_RESET_PENDING, false, 1, 1, MU_COMPLETED, "KVXTC206I", "204 5 0 . 0 mu"},
      {"registry waits for its next MU_ID, no MU_ID", MU_REG_RESYNCH_PENDING, true, 1, 1, MU_COMPLETED, "KVXTC206I",
       "204 5 0 . 0 mu"},
      {"a CRMU without MU_ID", 0, true, 1, 1, MU_COMPLETED, "KVXTC173I", "204 5 0 . 0 mu"},
      {"an older instance", 0, false, 2, 1, MU_COMPLETED, "KVXTC030W", "204 5 0 . 0 mu"},
      {"a newer instance counts as the row's", 0, false, 2, 3, MU_COMPLETED, nullptr, "204 - - PRMU 0 gone"},
      {"not received at instance 2: nothing is sent again", 0, false, 2, 2, MU_NOT_ASSIGNED, "KVXTC195I",
       "204 5 0 . 0 mu"},
      {"not received at instance 1: sent again", 0, false, 1, 1, MU_NOT_ASSIGNED, "KVXTC194I", "204 5 3 . 0 mu"},
  };
  for (const Row& r : rows) {
    const Flight f = in_flight(MU_TRANSFER_PENDING, r.row_instance);
    t()->mus->reg[ts_test::kConn][TU_SEND].flags = r.registry_flags;
    const size_t before = r.message ? logged(r.message) : 0;
    const uint16_t result = crmu(r.no_mu_id ? Flight{f.elid, 0, -1, -1} : f, r.reported, r.no_mu_id ? 0 : r.instance);
    t()->mus->reg[ts_test::kConn][TU_SEND].flags = 0;
    EXPECT_EQ(effects(f, result), r.effects) << r.what;
    if (r.message) {
      EXPECT_EQ(logged(r.message), before + 1) << r.what;
    }
    clear();
  }
}

TEST_F(TsCrmu, ARetryResumesStartsAgainOrTerminatesByWhatThePartnerHoldsAndTheLimits) {
  // Retry limit 3. 37 (resume) needs a continuable point, a distribution
  // (not a report) and an MU instance below the limit, else 36 (from the
  // start); 36 becomes 38 (terminate) when the retry count reached it.
  const struct Row {
    const char* what;
    uint16_t reported, last_struct;
    uint32_t last_byte;
    int16_t instance;
    uint16_t retry_count;
    bool report;
    const char* effects;
  } rows[] = {
      {"inside the Server Object", MU_SUSPENDED, SL_LLID_SERVER, 4095, 1, 0, false, "204 3 2 . 0 mu"},
      {"inside the Agent Object", MU_SUSPENDED, SL_LLID_AGENT, 10, 1, 0, false, "204 3 2 . 0 mu"},
      {"the whole destination list", MU_SUSPENDED, SL_LLID_DEST, MU_NO_LAST_BYTE, 1, 0, false, "204 3 2 . 0 mu"},
      {"inside the destination list", MU_SUSPENDED, SL_LLID_DEST, 10, 1, 1, false, "204 - 0 PRMU 0 new"},
      {"a report is never resumed", MU_SUSPENDED, SL_LLID_SERVER, 4095, 1, 0, true, "204 - 0 PRMU 0 new"},
      {"the MU instance at the limit", MU_SUSPENDED, SL_LLID_SERVER, 4095, 3, 0, false, "204 - 0 PRMU 0 new"},
      {"the retry count at the limit", MU_SUSPENDED, SL_LLID_SERVER, 4095, 3, 3, false, "204 - - PRMU 0 gone"},
      {"terminated: from the start", MU_TERMINATED, SL_LLID_SERVER, 4095, 1, 2, false, "204 - 0 PRMU 0 new"},
      {"terminated at the retry limit", MU_TERMINATED, SL_LLID_SERVER, 4095, 1, 3, false, "204 - - PRMU 0 gone"},
  };
  for (const Row& r : rows) {
    const Flight f = in_flight(MU_TRANSFER_PENDING, r.instance, r.report);
    tu_tx_pool(t()->tx)[f.tx].send_count = r.retry_count;
    const uint16_t result = crmu(f, r.reported, r.instance, r.last_struct, r.last_byte);
    const std::string got = effects(f, result);
    EXPECT_EQ(got, r.effects) << r.what;
    if (got.starts_with("204 3")) {
      // The restart point the DCMU of the next instance starts from.
      const std::vector<uint8_t> e = entry_of(f.elid);
      EXPECT_EQ(co::bytes::load16le(&e[SL_LAST_STRUCT]), r.last_struct) << r.what;
      EXPECT_EQ(co::bytes::load32le(&e[SL_LAST_BYTE]), r.last_byte) << r.what;
    }
    clear();
  }
}

TEST_F(TsCrmu, AnSemuCarriesTheSenseKeptForTheMuIdOrOneThatItThenKeeps) {
  for (const uint32_t kept : {0x08790002u, 0u}) {
    const Flight f = in_flight(MU_CQMU_PENDING);
    TU_MUID_ROW image{};
    image.sense = kept;
    tu_muid_update(ctx(), ts_test::kConn, TU_SEND, snd(), f.mu_id, f.row, MU_UPD_SENSE, &image);
    EXPECT_EQ(crmu(f, MU_NOT_ASSIGNED), TS_IN_CRMU_DONE);
    const uint32_t want = kept != 0 ? kept : 0x085C0001;
    std::vector<uint8_t> semu(20);
    semu.resize(tu_mu_semu(semu, f.mu_id, 1, want));
    EXPECT_EQ(last_cmu(), ts_test::hex(semu.data(), semu.size()));
    EXPECT_EQ(tu_muid_rows(t()->mus)[f.row].sense, want);
    clear();
  }
}

TEST_F(TsCrmu, ATerminationReportsTheSenseKeptForTheMuIdOrX085C0000) {
  for (const uint32_t kept : {0x08790002u, 0u}) {
    const Flight f = in_flight(MU_TERMINATION_PENDING, 1, false, true);
    TU_MUID_ROW image{};
    image.sense = kept;
    tu_muid_update(ctx(), ts_test::kConn, TU_SEND, snd(), f.mu_id, f.row, MU_UPD_SENSE, &image);
    EXPECT_EQ(crmu(f, MU_TERMINATED), TS_IN_CRMU_DONE);
    const std::vector<uint8_t> report = routed();
    ASSERT_GT(report.size(), SL_HDR_LEN + 10u);
    char want[17];
    std::snprintf(want, sizeof want, "1532067D%08X", kept != 0 ? kept : 0x085C0000u);
    EXPECT_EQ(ts_test::hex(report.data() + SL_HDR_LEN + 2, 8), want);
    EXPECT_EQ(row_of(f.mu_id), -1);
    clear();
  }
}

TEST_F(TsCrmu, AFullControlMuQueueEndsTheHandlingWithItsFailureAndWhatWasDoneStaysDone) {
  const Flight f = in_flight(MU_TRANSFER_PENDING);
  fill_cmu_queue();
  EXPECT_EQ(crmu(f, MU_COMPLETED), TS_REACT_FAILED);
  EXPECT_FALSE(stored(f.elid));
  EXPECT_EQ(row_of(f.mu_id), -1);
  EXPECT_GE(logged("KVXTC038E"), 1u);
}

}  // namespace
