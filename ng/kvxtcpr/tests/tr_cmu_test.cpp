// The handlers of the partner's control units, each run in a receiver's
// task over CONNA's receiving registry (next MU_ID 100): the CRMU a CQMU or
// SEMU gets for each state, what a PRMU purges or discards, the refusal
// while a resynchronisation is due, and an RRMU's CRMUs or RAMU.
#include "ng/kvxtcpr/tests/tr_machine_env.h"

namespace {

using tr_test::kTcp;
using tr_test::remu_of;
using tr_test::Unit;
using tu_test::bytes_of;
using Strings = std::vector<std::string>;

constexpr int32_t kMuId = 150;  // 0x96

// An entry's state before the unit, 0 for none, and whether it names an
// element with its destination list received whole.
struct Before {
  uint16_t state = 0;
  int16_t instance = 1;
  bool element = false;
};

class TrCmu : public tr_test::TrMachineTest {
 protected:
  // The entry for kMuId as `b` says: the id of its element, or none.
  uint16_t make(const Before& b) {
    if (b.state == 0) return TU_NONE16;
    const uint16_t elid = b.element ? element() : TU_NONE16;
    entry(kMuId, b.state, b.instance, elid);
    return elid;
  }
  int handle(uint16_t kind, const Unit& u) {
    Unit v = u;
    v.kind = kind;
    return run(v, [kind](CO_CTX c) -> uint16_t {
      switch (kind) {
        case TR_MU_CQMU: return tr_cqmu_handler(c, 1);
        case TR_MU_PRMU: return tr_prmu_handler(c, 1);
        case TR_MU_SEMU: return tr_semu_handler(c, 1);
        default: return 0;
      }
    });
  }
};

// The pre-parse's fields of a SEMU: its sense code, whose report the task
// does not build.
Unit semu(int32_t mu_id, uint32_t sense, int16_t instance = 1) { return Unit{.mu_id = mu_id, .instance = instance, .sense = sense}; }

TEST_F(TrCmu, ACqmuIsAnsweredWithTheStateOfItsMuId) {
  struct Case {
    const char* what;
    Before before;
    int32_t mu_id;
    int16_t instance;
    Strings answer;
  };
  const Case cases[] = {
      {"never received, at or above the next MU_ID", {}, kMuId, 1, {"0011157A0301000603000000960406" "0001"}},
      {"never received, below the next MU_ID", {}, 50, 1, {"0011157A0301800603000000320406" "0001"}},
      {"in transit", {MU_IN_TRANSIT}, kMuId, 1, {"0011157A0301010603000000960406" "0001"}},
      {"completed", {MU_COMPLETED}, kMuId, 1, {"0011157A0301030603000000960406" "0001"}},
      {"terminated", {MU_TERMINATED}, kMuId, 1, {"0011157A0301050603000000960406" "0001"}},
      {"purged", {MU_PURGED}, kMuId, 1, {"0011157A0301800603000000960406" "0001"}},
      {"an older instance", {MU_COMPLETED, 3}, kMuId, 2, {}},
      {"a newer instance", {MU_COMPLETED, 1}, kMuId, 2, {"0011157A0301030603000000960406" "0002"}},
      {"suspended, its destination list kept whole", {MU_SUSPENDED, 1, true}, kMuId, 1,
       {"0015157A0301020603000000960406" "0001" "04041572"}},
      {"suspended, no element to read its position from", {MU_SUSPENDED}, kMuId, 1,
       {"0011157A0301050603000000960406" "0001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    make(c.before);
    EXPECT_EQ(handle(TR_MU_CQMU, Unit{.mu_id = c.mu_id, .instance = c.instance}), TR_CMU_DONE) << inst_.log();
    EXPECT_EQ(taken(), c.answer);
  }
  EXPECT_EQ(state_of(kMuId).state, MU_SUSPENDED) << "a CQMU changes no state";
}

// The held element is a copy: a CQMU for another suspended MU_ID reads
// that one's position from the secure list.
TEST_F(TrCmu, ACqmuReadsTheSuspendedPositionAlsoWhileTheTaskHoldsAnotherElement) {
  make({MU_SUSPENDED, 1, true});
  const uint16_t other = element();
  EXPECT_EQ(handle(TR_MU_CQMU, Unit{.mu_id = kMuId, .held = other}), TR_CMU_DONE) << inst_.log();
  EXPECT_EQ(taken(), Strings{"0015157A030102060300000096040600010404" "1572"});
  EXPECT_TRUE(has_element(other));
}

TEST_F(TrCmu, APrmuPurgesWhatTheReceiverHoldsAndAnswersNothing) {
  struct Case {
    const char* what;
    Before before;
    uint16_t after;
    bool warned;
  };
  const Case cases[] = {
      {"suspended: its stored part discarded", {MU_SUSPENDED, 1, true}, MU_PURGED, false},
      {"completed", {MU_COMPLETED}, MU_PURGED, false},
      {"terminated", {MU_TERMINATED}, MU_PURGED, false},
      {"purged", {MU_PURGED}, MU_PURGED, false},
      {"in transit", {MU_IN_TRANSIT}, MU_IN_TRANSIT, true},
      {"never received", {}, MU_NOT_ASSIGNED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const uint16_t elid = make(c.before);
    const size_t warned = logged("KVXTC017W");
    EXPECT_EQ(handle(TR_MU_PRMU, Unit{.mu_id = kMuId}), TR_CMU_DONE) << inst_.log();
    EXPECT_EQ(state_of(kMuId).state, c.after);
    if (elid != TU_NONE16) {
      EXPECT_FALSE(has_element(elid));
    }
    EXPECT_EQ(logged("KVXTC017W"), warned + (c.warned ? 1 : 0));
    EXPECT_TRUE(taken().empty());
  }
}

TEST_F(TrCmu, ASemuIsAnsweredWithTheStateItLeavesItsMuIdIn) {
  struct Case {
    const char* what;
    Before before;
    Unit unit;
    Strings answer;
    uint16_t after;
    bool element_kept;
  };
  const Case cases[] = {
      {"no MU_ID", {}, semu(0, 0x100B0001), {}, MU_NOT_ASSIGNED, false},
      {"never received", {}, semu(kMuId, 0x100B0001), {"0011157A0301050603000000960406" "0001"}, MU_TERMINATED,
       false},
      {"completed", {MU_COMPLETED}, semu(kMuId, 0x100B0001), {"0011157A0301030603000000960406" "0001"},
       MU_COMPLETED, false},
      {"in transit", {MU_IN_TRANSIT}, semu(kMuId, 0x100B0001), {"0011157A0301010603000000960406" "0001"},
       MU_IN_TRANSIT, false},
      {"an older instance", {MU_COMPLETED, 3}, semu(kMuId, 0x100B0001, 2), {}, MU_COMPLETED, false},
      {"suspended, not retriable", {MU_SUSPENDED, 1, true}, semu(kMuId, 0x100B0001),
       {"0011157A0301050603000000960406" "0001"}, MU_TERMINATED, false},
      {"suspended, retriable in mid-MU", {MU_SUSPENDED, 1, true}, semu(kMuId, 0x08120011),
       {"0015157A0301020603000000960406" "0001" "04041572"}, MU_SUSPENDED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const uint16_t elid = make(c.before);
    EXPECT_EQ(handle(TR_MU_SEMU, c.unit), TR_CMU_DONE) << inst_.log();
    EXPECT_EQ(taken(), c.answer);
    EXPECT_EQ(state_of(kMuId).state, c.after);
    if (elid != TU_NONE16) {
      EXPECT_EQ(has_element(elid), c.element_kept);
    }
  }
  EXPECT_EQ(logged("KVXTC016W: The partner of connection CONNA reported the error 100b0001, which names no MU_ID."),
            1u);
  EXPECT_EQ(logged("KVXTC192W"), 6u);
}

// While the registry waits for a resynchronisation nothing naming an MU_ID
// is acted on: a CQMU or SEMU gets the refusal REMU, a PRMU nothing.
TEST_F(TrCmu, WhileAResynchronisationIsDueUnitsNamingAnMuIdAreRefused) {
  const uint16_t kinds[] = {TR_MU_CQMU, TR_MU_PRMU, TR_MU_SEMU};
  for (const uint16_t kind : kinds) {
    SCOPED_TRACE(tr_mu_kind_name(kind));
    fresh();
    make({MU_COMPLETED});
    require_resynch();
    const size_t refused = logged("KVXTC089E");
    EXPECT_EQ(handle(kind, semu(kMuId, 0x100B0001)), TR_CMU_DONE) << inst_.log();
    EXPECT_EQ(logged("KVXTC089E"), refused + 1);
    const Strings q = taken();
    EXPECT_EQ(state_of(kMuId).state, MU_COMPLETED);
    if (kind == TR_MU_PRMU) {
      EXPECT_TRUE(q.empty());
      continue;
    }
    ASSERT_EQ(q.size(), 1u);
    const tr_test::Remu r = remu_of(q[0]);
    EXPECT_EQ(r.retry, 2);
    EXPECT_EQ(r.mu_id, 0) << "without MU_ID and instance";
    EXPECT_EQ(r.report, basic_report(TR_SENSE_RESYNCH_REQUIRED));
  }
}

// A unit's parse finds its MU_ID's row before the receiver waits for the
// MU_ID's lock; the receiver that held the lock may purge the row
// meanwhile. Such a unit is handled as one whose MU_ID was purged before
// it came (the DTMU here after this receiver announced its end, which
// refuses it without reading on).
TEST_F(TrCmu, AUnitWhoseMuIdWasPurgedWhileItWaitedForTheLockIsHandledAsPurged) {
  const uint16_t kinds[] = {TR_MU_CQMU, TR_MU_PRMU, TR_MU_SEMU, TR_MU_DTMU};
  const auto purge = [](CO_CTX c, CO_SEM_REC* sem) {
    int32_t row = TU_NONE;
    tu_muid_find(c, kTcp, TU_RECEIVE, sem, kMuId, &row);
    tu_muid_purge(c, kTcp, TU_RECEIVE, sem, 0, kMuId, row);
  };
  for (const uint16_t kind : kinds) {
    SCOPED_TRACE(tr_mu_kind_name(kind));
    const auto handled = [&](bool before_the_parse) {
      fresh();
      make({MU_COMPLETED});
      t()->mus->reg[kTcp][TU_RECEIVE].next_mu_id = kMuId + 1;  // a purge deletes a row below it
      if (before_the_parse) purge(ctx(), rcv());
      Unit u = semu(kMuId, 0x100B0001);
      u.kind = kind;
      const int result = run(u, [&](CO_CTX c) -> uint16_t {
        if (!before_the_parse) purge(c, tu_task(c)->dir_sem);
        switch (kind) {
          case TR_MU_CQMU: return tr_cqmu_handler(c, 1);
          case TR_MU_PRMU: return tr_prmu_handler(c, 1);
          case TR_MU_SEMU: return tr_semu_handler(c, 1);
          default: tr_tws(c)->terminating = 1; return tr_receive_dmu(c, TR_IN_FIRST_DMU);
        }
      }, kind == TR_MU_DTMU ? tr_test::Answer::takes : tr_test::Answer::none);
      const Strings answer = taken();
      return std::to_string(result) + " " + std::to_string(state_of(kMuId).state) + " " +
             (answer.empty() ? "-" : answer.front());
    };
    const std::string purged_first = handled(true);
    ASSERT_NE(purged_first.rfind("-1 ", 0), 0u) << "the handler gave no result" << inst_.log();
    EXPECT_EQ(handled(false), purged_first) << inst_.log();
  }
}

class TrRrmu : public TrCmu {
 protected:
  // The RRMU naming next MU_ID 500 and 2026-12-29 12:00:00.00 Z.
  int rrmu() {
    return run(Unit{.mu_id = 500, .kind = TR_MU_RRMU}, [](CO_CTX c) {
      TR_TWS* w = tr_tws(c);
      w->datetime = TU_DATE_TIME{2026, 12, 29, 12, 0, 0, 0, {0, 0}};
      const tr_test::Bytes raw = tu_test::unhex(kRaw);
      std::memcpy(w->raw_time, raw.data(), raw.size());
      w->raw_time_len = static_cast<uint16_t>(raw.size());
      return tr_rrmu_handler(c);
    });
  }
  int32_t next_mu_id() {
    TU_MUID_REG g{};
    tu_muid_reg_insp(ctx(), kTcp, TU_RECEIVE, rcv(), &g);
    return g.next_mu_id;
  }
  static constexpr const char* kRaw = "07EA0C1D0C000000E9";
  static constexpr const char* kRamu = "0015 1586 0603 000001F4 0B09 07EA0C1D0C000000E9";
};

TEST_F(TrRrmu, WithEveryEntryPurgedTheRegistryIsResetAndARamuAnswers) {
  entry(101, MU_PURGED);
  entry(102, MU_PURGED);
  EXPECT_EQ(rrmu(), TR_CMU_DONE) << inst_.log();
  EXPECT_EQ(taken(), Strings{bytes_of(kRamu)});
  EXPECT_EQ(next_mu_id(), 500);
  EXPECT_EQ(logged("KVXTC065I: The MU_ID registry of connection CONNA is resynchronised"), 1u);
}

// Entries not purged get their CRMUs, at most MAX CRMU of them (one when
// it is 0), and no RAMU: the registry stays as it was.
TEST_F(TrRrmu, EntriesLeftGetAtMostMaxCrmuCrmusAndNoRamu) {
  const std::string completed = "0011157A030103060300000065040600" "01";
  const std::string suspended = "0015157A030102060300000067040600" "0104041572";
  const std::string terminated = "0011157A030105060300000068040600" "01";
  struct Case {
    uint16_t max_crmu;
    Strings answer;
  };
  const Case cases[] = {
      {0, {completed}},
      {2, {completed, suspended}},
      {10, {completed, suspended, terminated}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_crmu);
    fresh();
    entry(101, MU_COMPLETED);
    entry(102, MU_PURGED);
    entry(103, MU_SUSPENDED, 1, element());
    entry(104, MU_TERMINATED);
    ctl()->conns[kTcp].max_crmu = c.max_crmu;
    EXPECT_EQ(rrmu(), TR_CMU_DONE) << inst_.log();
    EXPECT_EQ(taken(), c.answer);
    EXPECT_EQ(next_mu_id(), 100);
    EXPECT_EQ(state_of(103).state, MU_SUSPENDED);
  }
  EXPECT_EQ(logged("KVXTC065I"), 0u);
}

TEST_F(TrRrmu, AResynchronisationDueResetsTheRegistryWhateverItsEntries) {
  entry(101, MU_COMPLETED);
  require_resynch();
  EXPECT_EQ(rrmu(), TR_CMU_DONE) << inst_.log();
  EXPECT_EQ(taken(), Strings{bytes_of(kRamu)});
  EXPECT_EQ(next_mu_id(), 500);
  uint16_t flags = 0;
  tu_muid_reg_flag(ctx(), kTcp, TU_RECEIVE, rcv(), 0, 0, &flags);
  EXPECT_EQ(flags & MU_REG_RESET_PENDING, 0);
}

TEST_F(TrRrmu, WithTwoConversationsOpenTheRrmuIsRefused) {
  entry(101, MU_PURGED);
  ctl()->conns[kTcp].rcv_conv_count = 2;
  EXPECT_EQ(rrmu(), TR_CMU_NOT_ANSWERED) << inst_.log();
  ctl()->conns[kTcp].rcv_conv_count = 0;
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(next_mu_id(), 100);
  EXPECT_EQ(logged("KVXTC117W: A resynchronisation of connection CONNA is refused"), 1u);
}

}  // namespace
