// The partner's error reports: the road by this side's state of the MU_ID
// and the error action, the reports a termination makes, and the checks
// before the road (resynchronisation pending or asked for, an MU_ID never
// assigned or already purged, an older instance). Each REMU is handled by a
// sender process beside the router of the test's own process.
#include <functional>
#include <map>
#include <optional>

#include "ng/kvxts/tests/ts_reply_env.h"

namespace {

using ts_test::Flight;
using ts_test::kConn;

// A REMU as the receiving loop hands it over.
struct Remu {
  uint32_t sense = 0x08A60001;
  uint8_t retry_action = 1;
  int16_t instance = 1;
  std::string snacr = "000E1532 067D 08A60001 0401AABB";
  // The third supplemental report, a date and time, when set.
  std::optional<TU_DATE_TIME> dated = std::nullopt;
  uint16_t supp_reports = 3;
};

// The time of the registry's last reset in these tests.
constexpr TU_DATE_TIME kReset{1996, 2, 29, 12, 0, 0, 50, {1, 0}};

class TsRemu : public ts_test::Replies {
 protected:
  void SetUp() override {
    Replies::SetUp();
    uint8_t resynch[20] = {};
    std::memcpy(resynch, &kReset, sizeof kReset);
    tu_muid_reset(ctx(), kConn, TU_SEND, snd(), 1, resynch);
  }
  // The REMU handled for `f` (no MU_ID when its MU_ID is 0): the result.
  // `meanwhile` runs in the sender between the parse and the handler, as
  // another task that held the MU_ID's lock would.
  uint16_t remu(const Flight& f, const Remu& m, const std::function<void(ts_test::Sender&)>& meanwhile = {}) {
    const std::string out = as_replier([&](ts_test::Sender& s) {
      parsed(s, f.mu_id, f.mu_id == 0 ? 0 : m.instance);
      if (meanwhile) meanwhile(s);
      TS_TWS* w = s.w();
      w->cmu_kind = TS_IN_REMU;
      s.tu()->sense = m.sense;
      s.tu()->rmu_retry_action = m.retry_action;
      const std::vector<uint8_t> snacr = ts_test::unhex(m.snacr);
      std::copy(snacr.begin(), snacr.end(), w->rcvd_snacr);
      w->rcvd_snacr_length = static_cast<uint16_t>(snacr.size());
      w->supp_report_count = m.supp_reports;
      w->supp_report_lengths[2] = m.dated ? tu_bld_time(s.ctx(), &*m.dated, w->supp_reports[2]) : 0;
      return std::to_string(ts_remu_handler(s.ctx(), TS_IN_START));
    });
    return static_cast<uint16_t>(std::stoi(out));
  }
  // The MU_ID's conversation failed while it was being sent.
  void failed_in_sending(const Flight& f) {
    TU_MUID_ROW image{};
    image.send_mark = 1;
    tu_muid_update(ctx(), kConn, TU_SEND, snd(), f.mu_id, f.row, MU_UPD_SEND_MARK, &image);
  }
};

// What a road leaves (ts_test::Replies::effects); $ the state before.
const std::map<std::string, std::string> kRoad = {
    {"terminate", "205 - - PRMU 0 gone"},
    {"retry", "205 - 0 PRMU 0 new"},
    {"query", "205 8 0 CQMU 0 mu"},
    {"ignore", "205 $ 0 . 0 mu"},
};

TEST_F(TsRemu, TheRoadByTheStateOfTheMuIdAndTheErrorAction) {
  // The error actions as a REMU gives them (retry limit 3): 35 retry
  // action 1; 36 retry action 2 with a sense the send side retries from
  // the start; 37 retry action 3; 38 retry action 3 at MU instance 3 (37
  // becomes 36) with the retry count at 3 (36 becomes 38); 40 a
  // conversation failure this side saw itself.
  const struct Action {
    uint16_t number;
    Remu remu;
    uint16_t retry_count;
    bool failed_here;
  } actions[] = {
      {35, Remu{}, 0, false},
      {36, Remu{.retry_action = 2}, 0, false},
      {37, Remu{.retry_action = 3}, 0, false},
      {38, Remu{.retry_action = 3, .instance = 3}, 3, false},
      {40, Remu{.sense = TU_SENSE_RESOURCE, .retry_action = 3}, 0, true},
  };
  const struct Row {
    uint16_t state;
    std::array<const char*, 5> road;  // by the actions above; nullptr none
  } rows[] = {
      {MU_TRANSFER_PENDING, {"terminate", "retry", "query", "terminate", nullptr}},
      {MU_CQMU_PENDING, {"terminate", "retry", "ignore", "terminate", nullptr}},
      {MU_TERMINATION_PENDING, {"terminate", "terminate", "terminate", "terminate", "ignore"}},
      {MU_RETRY_PENDING, {"terminate", "retry", "query", "terminate", "ignore"}},
  };
  for (const Row& r : rows) {
    for (size_t a = 0; a < std::size(actions); ++a) {
      if (r.road[a] == nullptr) continue;
      const Action& act = actions[a];
      const Flight f = in_flight(r.state, act.remu.instance);
      tu_tx_pool(t()->tx)[f.tx].send_count = act.retry_count;
      if (act.failed_here) failed_in_sending(f);
      std::string want = kRoad.at(r.road[a]);
      for (char& ch : want)
        if (ch == '$') ch = static_cast<char>('0' + r.state);
      EXPECT_EQ(effects(f, remu(f, act.remu)), want) << "state " << r.state << " action " << act.number;
      clear();
    }
  }
}

TEST_F(TsRemu, ATerminationReportsWithThePartnersConditionReportAlsoWhenTheRetriesRanOut) {
  const struct Row {
    const char* what;
    Remu remu;
    uint16_t retry_count;
  } rows[] = {
      {"retry action 1", Remu{}, 0},
      {"the retry limit reached", Remu{.retry_action = 3, .instance = 3}, 3},
  };
  for (const Row& r : rows) {
    const Flight f = in_flight(MU_TRANSFER_PENDING, r.remu.instance, false, true);
    tu_tx_pool(t()->tx)[f.tx].send_count = r.retry_count;
    EXPECT_EQ(remu(f, r.remu), TS_IN_REMU_DONE) << r.what;
    const std::vector<uint8_t> report = routed();
    ASSERT_GT(report.size(), SL_HDR_LEN + 2u) << r.what;
    // The partner's condition report, unchanged, behind the report header.
    const std::string snacr = ts_test::bytes_of(r.remu.snacr).substr(4);
    EXPECT_EQ(ts_test::hex(report.data() + SL_HDR_LEN + 2, snacr.size() / 2), snacr) << r.what;
    EXPECT_EQ(row_of(f.mu_id), -1) << r.what;
    EXPECT_EQ(queued(), "PRMU") << r.what;
    clear();
  }
}

TEST_F(TsRemu, TheChecksBeforeTheRoad) {
  TU_DATE_TIME hundredth = kReset, zone = kReset;
  hundredth.hundredths = 51;
  zone.offset[0] = 2;
  const struct Row {
    const char* what;
    uint16_t flags;
    Remu remu;
    // 0 a distribution in TRANSFER PENDING, 1 without MU_ID, 2 purged, 3 never assigned, 4 SUSPENDED, 5
    // purged by another sender after the parse (which found its row), while this one waited for the lock
    int kind;
    const char* message;
    const char* effects;      // for a distribution, else "result queued hold"
    uint16_t flags_after;
    int16_t row_instance = 1;
  } rows[] = {
      {"resynchronisation pending", MU_REG_RESYNCH_PENDING, Remu{}, 0, "KVXTC207I", "205 5 0 . 0 mu",
       MU_REG_RESYNCH_PENDING},
      {"no MU_ID", 0, Remu{}, 1, "KVXTC172W", "205 . 0", 0},
      {"an MU_ID purged already", 0, Remu{}, 2, "KVXTC193I", "205 . 0", 0},
      {"an MU_ID purged while the REMU waited for its lock", 0, Remu{}, 5, "KVXTC193I", "205 . 0", 0},
      {"an MU_ID never assigned holds the connection", 0, Remu{}, 3, "KVXTC055W", "205 . 2", 0},
      {"an older instance", 0, Remu{}, 0, "KVXTC030W", "205 5 0 . 0 mu", 0, 2},
      {"a SUSPENDED MU_ID", 0, Remu{}, 4, nullptr, "205 3 2 . 0 mu", 0},
      {"X'085D0005' asks for a resynchronisation", 0, Remu{.sense = 0x085D0005}, 0, "KVXTC061W", "205 5 0 . 0 mu",
       MU_REG_RESYNCH_PENDING},
      {"X'085D0002' of the last reset holds the connection for a while and is handled", 0,
       Remu{.sense = 0x085D0002, .retry_action = 2, .dated = kReset}, 0, "KVXTC199I", "205 - 0 PRMU 1 new", 0},
      {"X'085D0002' a hundredth apart asks for a resynchronisation", 0,
       Remu{.sense = 0x085D0002, .retry_action = 2, .dated = hundredth}, 0, "KVXTC061W", "205 5 0 . 0 mu",
       MU_REG_RESYNCH_PENDING},
      {"X'085D0001' in another zone asks for none", 0, Remu{.sense = 0x085D0001, .retry_action = 2, .dated = zone}, 0,
       nullptr, "205 - - PRMU 0 gone", 0},
      {"X'085D0001' without its date and time asks for none", 0,
       Remu{.sense = 0x085D0001, .retry_action = 2, .supp_reports = 2}, 0, "KVXTC175W", "205 - - PRMU 0 gone", 0},
  };
  for (const Row& r : rows) {
    Flight f = in_flight(r.kind == 4 ? MU_SUSPENDED : MU_TRANSFER_PENDING, r.row_instance);
    if (r.kind == 1) f.mu_id = 0;
    if (r.kind == 2) {
      tu_muid_purge(ctx(), kConn, TU_SEND, snd(), 0, f.mu_id, f.row);
      tu_tx_remove(ctx(), kConn, snd(), 0, f.tx);
    }
    if (r.kind == 3) f.mu_id = t()->mus->reg[kConn][TU_SEND].next_mu_id + 2;
    t()->mus->reg[kConn][TU_SEND].flags = r.flags;
    const size_t before = r.message ? logged(r.message) : 0;
    const uint16_t result = remu(f, r.remu, [&](ts_test::Sender& s) {
      if (r.kind == 5) purged_meanwhile(s, f);
    });
    EXPECT_EQ(t()->mus->reg[kConn][TU_SEND].flags, r.flags_after) << r.what;
    t()->mus->reg[kConn][TU_SEND].flags = 0;
    EXPECT_EQ(r.kind == 0 || r.kind == 4 ? effects(f, result) : queue_effects(result), r.effects) << r.what;
    if (r.message) {
      EXPECT_EQ(logged(r.message), before + 1) << r.what;
    }
    clear();
  }
}

TEST_F(TsRemu, AQueryThatFindsTheControlMuQueueFullEndsWithItsFailure) {
  const Flight f = in_flight(MU_TRANSFER_PENDING);
  fill_cmu_queue();
  EXPECT_EQ(remu(f, Remu{.retry_action = 3}), TS_REACT_FAILED);
  // The MU_ID went to CQMU PENDING before the queue refused the CQMU.
  EXPECT_EQ(tu_muid_rows(t()->mus)[f.row].state, MU_CQMU_PENDING);
}

}  // namespace

namespace {

class TsResynch : public ts_test::Replies {};

TEST_F(TsResynch, OneAlreadyRunningForTheConnectionEndsTheConversationNormallyAndChangesNothing) {
  const ts_test::Flight f = in_flight(MU_TRANSFER_PENDING);
  const uint16_t flags = MU_REG_RESYNCH_PENDING | MU_REG_RESYNCH_IN_PROGRESS;
  t()->mus->reg[ts_test::kConn][TU_SEND].flags = flags;
  const std::string got = as_replier([](ts_test::Sender& s) { return std::to_string(ts_mu_id_resynch(s.ctx())); });
  EXPECT_EQ(got, "31");
  EXPECT_EQ(logged("KVXTC079I"), 1u);
  EXPECT_EQ(t()->mus->reg[ts_test::kConn][TU_SEND].flags, flags) << "the running one clears its flag";
  EXPECT_EQ(effects(f, 0), "0 5 0 . 0 mu");
}

}  // namespace
