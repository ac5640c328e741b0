// The MU_ID handler over a real registry whose next MU_ID is 100: the
// window's ends, what each registry state makes of a DTMU and a DCMU, the
// window report's pieces and the state each decision leaves.
#include <gtest/gtest.h>

#include <cstring>

#include "ng/common/tests/tu_hex.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxtcpr/tr.h"

namespace {

using tu_test::TuTest;
using tu_test::bytes_of;
using tu_test::hex;

// Each case plants at most one entry, passes an MU_ID through handle() and reads the outcome in
// three places: the handler's result, the task's sense and report, and the registry through
// state_of(). The order is fresh(), then entry(), then handle(), because handle() looks the row up
// before it calls the handler. The handler works on the test task's own TU_TASK, so that block is
// borrowed for a test and put back whole afterwards.
class TrMuId : public TuTest {
 protected:
  void SetUp() override {
    TuTest::SetUp();
    // The handler runs in this task as in the receiver's, on CONNA's
    // receiving direction.
    saved_ = *t();
    t()->conn = 0;
    t()->dir = TU_RECEIVE;
    t()->dir_sem = rcv();
    // The task points into the fixture here, so the pointer holds only as long as the fixture
    // does; the restore in TearDown takes it out again.
    t()->rpt_info = report_;
  }
  void TearDown() override { *t() = saved_; }

  // The registry of the receiving direction anew: next MU_ID 100, the last
  // resynchronisation 2026-12-28 13:45:07.89 in the zone `zone_h`:`zone_m`.
  void fresh(int16_t zone_h = 0, int16_t zone_m = 0) { receive_registry_anew(100, 0, zone_h, zone_m); }
  // An entry for `mu_id` in `state` with instance 1.
  void entry(int32_t mu_id, uint16_t state) {
    // Two steps: the receive makes the row and gives back its index, which the update needs in
    // order to set the state under test.
    int32_t row = -1;
    tu_muid_receive(ctx(), 0, TU_RECEIVE, rcv(), mu_id, 1, &row);
    TU_MUID_ROW image{};
    image.state = state;
    image.instance = 1;
    tu_muid_update(ctx(), 0, TU_RECEIVE, rcv(), mu_id, row, MU_UPD_STATE, &image);
  }
  // Does for one unit what the pre-parse does before the handler runs. Sense and report length are
  // cleared first: accepted rows expect 0 and an empty report, which leftovers of the call before
  // would spoil.
  uint16_t handle(uint16_t kind, int32_t mu_id, int16_t instance) {
    t()->mu_id = mu_id;
    t()->instance = instance;
    // The pre-parse names the MU_ID's registry row, -1 when it has none.
    t()->muid_row = -1;
    tu_muid_find(ctx(), 0, TU_RECEIVE, rcv(), mu_id, &t()->muid_row);
    t()->sense = 0;
    t()->rpt_info_len = 0;
    return tr_mu_id_handler(ctx(), kind);
  }
  // Looks the row up again rather than use the task's, as the handler may have made the entry. The
  // table also reads MU_IDs it planted nothing for: 99 must read as MU_PURGED and 120 as
  // MU_NOT_ASSIGNED.
  TU_MUID_ROW state_of(int32_t mu_id) {
    int32_t row = -1;
    tu_muid_find(ctx(), 0, TU_RECEIVE, rcv(), mu_id, &row);
    TU_MUID_ROW r{};
    tu_muid_inspect(ctx(), 0, TU_RECEIVE, rcv(), mu_id, row, &r);
    return r;
  }
  // A length of zero or below gives an empty string; a negative one cast to size_t would read far
  // past the buffer.
  std::string report() const { return hex(report_, t()->rpt_info_len > 0 ? size_t(t()->rpt_info_len) : 0); }

  TU_TASK saved_{};
  uint8_t report_[TR_SNACR_BUFFER] = {};
};

// The date-time piece of the window report for 2026-12-28 13:45:07.89.
const std::string kWhenZ = "0B03 07EA 0C 1C 0D 2D 07 59 E9";

// The window is 100 to 355, 256 MU_IDs, and its ends stand in the report as 00000064 and 00000163.
// The LL 0021 is 33 bytes: 22 listed in the row and 11 of the date-time piece added in the loop.
TEST_F(TrMuId, EachMuIdAndRegistryStateGetsItsDecision) {
  const struct Row {
    const char* what;
    uint16_t kind;
    int32_t mu_id;
    int16_t instance;
    uint16_t registered;  // the entry made first; 0 none
    uint16_t result;
    uint32_t sense;
    const char* report;   // "" none
    const char* message;
    uint16_t after;       // the state the MU_ID is left in
  } rows[] = {
      {"the window's low end", TR_IN_DTMU, 100, 1, 0, TR_MUID_ACCEPTED, 0, "", nullptr, MU_IN_TRANSIT},
      {"the window's high end", TR_IN_DTMU, 355, 1, 0, TR_MUID_ACCEPTED, 0, "", nullptr, MU_IN_TRANSIT},
      {"a DRMU inside the window", TR_IN_DRMU, 200, 1, 0, TR_MUID_ACCEPTED, 0, "", nullptr, MU_IN_TRANSIT},
      {"below the window", TR_IN_DTMU, 99, 1, 0, TR_MUID_OUTSIDE, 0x085D0001,
       "0021 1532 067D 085D0001 0603 00000064 0603 00000163 ", "KVXTC112W", MU_PURGED},
      {"above the window", TR_IN_DTMU, 356, 1, 0, TR_MUID_OUTSIDE, 0x085D0002,
       "0021 1532 067D 085D0002 0603 00000064 0603 00000163 ", "KVXTC113E", MU_TERMINATED},
      {"no MU_ID", TR_IN_DTMU, 0, 0, 0, TR_MUID_NONE, 0, "", nullptr, 0},
      {"a repeated COMPLETED", TR_IN_DTMU, 101, 1, MU_COMPLETED, TR_MUID_DUPLICATE, 0x10180002, "", "KVXTC111W",
       MU_COMPLETED},
      {"PURGED inside the window", TR_IN_DTMU, 101, 1, MU_PURGED, TR_MUID_DUPLICATE, 0x10180002, "", "KVXTC111W",
       MU_PURGED},
      {"IN TRANSIT", TR_IN_DTMU, 102, 1, MU_IN_TRANSIT, TR_MUID_IN_TRANSIT, 0, "", nullptr, MU_IN_TRANSIT},
      {"a DTMU for a SUSPENDED MU_ID", TR_IN_DTMU, 103, 1, MU_SUSPENDED, TR_MUID_SUSPENDED, 0x10180002,
       "000A 1532 067D 10180002", "KVXTC109E", MU_SUSPENDED},
      {"TERMINATED", TR_IN_DTMU, 104, 1, MU_TERMINATED, TR_MUID_TERMINATED, 0x10180001, "000A 1532 067D 10180001",
       "KVXTC110W", MU_TERMINATED},
      {"a DCMU continuing a SUSPENDED MU_ID", TR_IN_DCMU, 103, 2, MU_SUSPENDED, TR_MUID_ACCEPTED, 0, "", nullptr,
       MU_IN_TRANSIT},
      {"a DCMU whose instance is equal", TR_IN_DCMU, 103, 1, MU_SUSPENDED, TR_MUID_NOT_NEWER, 0, "", "KVXTC108W",
       MU_SUSPENDED},
      {"a DCMU for an unknown MU_ID", TR_IN_DCMU, 120, 1, 0, TR_MUID_SUSPENDED, 0x10180002,
       "000A 1532 067D 10180002", "KVXTC109E", MU_NOT_ASSIGNED},
      {"a DCMU for a COMPLETED MU_ID", TR_IN_DCMU, 101, 2, MU_COMPLETED, TR_MUID_DUPLICATE, 0x10180002, "",
       "KVXTC111W", MU_COMPLETED},
  };
  for (const Row& r : rows) {
    fresh();
    if (r.registered) entry(r.mu_id, r.registered);
    // The log grows over all rows and KVXTC111W is expected by several of them, so only the
    // increase by one counts.
    const size_t before = r.message ? logged(r.message) : 0;
    EXPECT_EQ(handle(r.kind, r.mu_id, r.instance), r.result) << r.what;
    EXPECT_EQ(t()->sense, r.sense) << r.what;
    std::string want = bytes_of(r.report);
    if (r.sense == 0x085D0001 || r.sense == 0x085D0002) want += bytes_of(kWhenZ);
    EXPECT_EQ(report(), want) << r.what;
    if (r.message) {
      EXPECT_EQ(logged(r.message), before + 1) << r.what << "\n" << inst_.log();
    }
    if (r.mu_id != 0) {
      EXPECT_EQ(state_of(r.mu_id).state, r.after) << r.what;
    }
    // An accepted unit must leave the task on its own row with the unit's instance stored: the
    // DCMU with instance 2 replaces the 1 that entry() registered.
    if (r.result == TR_MUID_ACCEPTED) {
      EXPECT_EQ(tu_muid_rows(t()->mus)[t()->muid_row].mu_id, r.mu_id) << r.what;
      EXPECT_EQ(state_of(r.mu_id).instance, r.instance) << r.what;
    }
  }
  EXPECT_EQ(check(), "");
}

// There is no fresh() between the two calls: the second must be decided by the entry the first one
// left, not by the window again.
TEST_F(TrMuId, AnMuIdTerminatedAboveTheWindowIsRefusedAsTerminatedWhenRepeated) {
  fresh();
  ASSERT_EQ(handle(TR_IN_DTMU, 356, 1), TR_MUID_OUTSIDE);
  EXPECT_EQ(handle(TR_IN_DTMU, 356, 1), TR_MUID_TERMINATED);
  EXPECT_EQ(t()->sense, 0x10180001u);
}

TEST_F(TrMuId, TheWindowReportCarriesTheResynchronisationZone) {
  // Only the end of the piece varies: one byte for zone zero, otherwise a sign byte, hours and
  // minutes, so -5:-30 ends in 05 1E behind its sign. The piece's own length grows with it from 0B
  // to 0D.
  const struct {
    int16_t h, m;
    const char* piece;
  } zones[] = {
      {0, 0, "0B03 07EA 0C1C0D2D0759 E9"},
      {1, 0, "0D03 07EA 0C1C0D2D0759 4E0100"},
      {-5, -30, "0D03 07EA 0C1C0D2D0759 60051E"},
  };
  for (const auto& z : zones) {
    fresh(z.h, z.m);
    ASSERT_EQ(handle(TR_IN_DRMU, 40, 1), TR_MUID_OUTSIDE);
    const std::string r = report();
    const std::string piece = bytes_of(z.piece);
    // Without this the subtraction below would wrap on a report shorter than the piece.
    ASSERT_GE(r.size(), piece.size());
    EXPECT_EQ(r.substr(r.size() - piece.size()), piece) << z.h << ":" << z.m;
    // The piece is in hex, two digits a byte: 22 + 11 = 33 bytes for zone zero, 22 + 13 = 35 for
    // the others.
    EXPECT_EQ(size_t(t()->rpt_info_len), 22 + piece.size() / 2) << z.h << ":" << z.m;
  }
}

}  // namespace
