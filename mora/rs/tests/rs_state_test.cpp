// The CM state machine against hand-written golden tables: one per report
// kind, then the per-old-state summary of remove and accept row by row.
#include <gtest/gtest.h>

#include <string>

#include "mora/co/qentry.h"
#include "mora/rs/rs_state.h"

namespace {

constexpr bool L = false, R = true;  // local, remote target
constexpr bool kWrite = true, kNoWrite = false;

struct Golden {
  RsReportKind kind;
  uint8_t old_byte;
  uint16_t status;
  bool destructive;
  uint16_t effective, removability;
  bool remote;
  bool expect_distributed;
  // expected
  bool write;
  uint8_t new_byte;
  bool state_error;
  bool unexpected;
  uint8_t last_status;
};

std::string describe(const Golden& g) {
  return "kind " + std::to_string(static_cast<int>(g.kind)) + " old " + std::to_string(g.old_byte) + " s " +
         std::to_string(g.status) + " d " + std::to_string(g.destructive) + " e " + std::to_string(g.effective) +
         " r " + std::to_string(g.removability) + (g.remote ? " remote" : " local");
}

constexpr auto I = RsReportKind::install;
constexpr auto M = RsReportKind::remove;
constexpr auto A = RsReportKind::accept;
constexpr auto U = RsReportKind::uninstall;

// kind, old, s, d, e, r, remote, unsolicited 3 -> write, new, state error, unexpected, last status
const Golden kGolden[] = {
    // install: every effective state and removability from install in progress
    {I, 1, 0, false, 16, 32, L, false, kWrite, 3, false, false, 2},
    {I, 1, 0, false, 16, 16, L, false, kWrite, 2, false, false, 2},
    {I, 0, 0, false, 32, 16, L, false, kWrite, 4, false, false, 2},
    {I, 0, 0, false, 32, 32, L, false, kWrite, 5, false, false, 2},
    {I, 0, 0, false, 40, 16, L, false, kWrite, 8, false, false, 2},
    {I, 0, 0, false, 40, 32, L, false, kWrite, 9, false, false, 2},
    {I, 1, 0, false, 48, 32, L, false, kWrite, 0, false, false, 2},
    {I, 1, 0, false, 16, 48, L, false, kWrite, 0, false, false, 2},
    {I, 1, 2, true, 48, 16, L, false, kWrite, 0x22, false, false, 3},
    {I, 1, 2, false, 48, 16, L, false, kWrite, 0, false, false, 3},
    {I, 1, 0, false, 16, 0, L, false, kNoWrite, 1, true, false, 2},
    {I, 1, 1, false, 16, 16, L, false, kWrite, 0, false, false, 3},
    // the automatic accept failed: installed, in error
    {I, 1, 0, true, 16, 16, L, false, kWrite, 0x22, false, false, 2},
    // a status no table names counts as a failure
    {I, 1, 7, false, 16, 16, L, false, kWrite, 0, false, false, 3},
    {M, 2, 200, false, 0, 0, R, false, kWrite, 2, false, false, 3},
    // not attempted: a local install in progress falls back, anything else stays
    {I, 1, 3, false, 0, 0, L, false, kWrite, 0, false, false, 4},
    {I, 2, 3, false, 0, 0, L, false, kWrite, 2, false, false, 4},
    {I, 1, 3, false, 0, 0, R, false, kWrite, 1, false, false, 4},
    // completion after a reboot, only with the matching removability
    {I, 8, 0, false, 16, 16, L, false, kWrite, 2, false, false, 2},
    {I, 9, 0, false, 16, 32, L, false, kWrite, 3, false, false, 2},
    {I, 8, 0, false, 16, 32, L, false, kWrite, 3, true, false, 2},
    {I, 2, 1, false, 0, 0, L, false, kWrite, 0, true, false, 3},
    // a distributed file is expected only by an unsolicited report
    {I, 11, 0, false, 16, 16, L, true, kWrite, 2, false, false, 2},
    {I, 11, 0, false, 16, 16, L, false, kWrite, 2, true, false, 2},
    // flags: the error flag follows the report, the others stay
    {I, 0xA1, 0, false, 16, 16, L, false, kWrite, 0x82, false, false, 2},
    {I, 0xC1, 0, false, 16, 16, L, false, kWrite, 0xC2, false, false, 2},
    // remote: old states the report did not expect
    {I, 2, 0, false, 16, 16, R, false, kWrite, 2, false, true, 2},
    {I, 13, 0, false, 16, 16, R, false, kWrite, 2, false, true, 2},
    {I, 0, 0, false, 16, 16, R, false, kWrite, 2, false, false, 2},
    {I, 12, 0, false, 16, 16, R, false, kWrite, 2, false, false, 2},
    {I, 2, 3, false, 0, 0, R, false, kWrite, 2, false, false, 4},

    // remove
    {M, 2, 0, false, 16, 0, L, false, kWrite, 0, false, false, 2},
    {M, 2, 0, false, 32, 0, L, false, kWrite, 6, false, false, 2},
    {M, 6, 0, false, 16, 0, L, false, kWrite, 0, true, false, 2},
    {M, 6, 0, false, 32, 0, L, false, kWrite, 6, true, false, 2},
    {M, 3, 0, false, 16, 0, L, false, kWrite, 0, true, false, 2},
    {M, 0x23, 0, false, 16, 0, L, false, kWrite, 0, false, false, 2},
    {M, 2, 1, false, 0, 0, L, false, kWrite, 2, false, false, 3},
    {M, 2, 2, true, 0, 0, L, false, kWrite, 0x22, false, false, 3},
    {M, 0x22, 1, false, 0, 0, L, false, kWrite, 0x22, false, false, 3},
    {M, 2, 3, false, 0, 0, L, false, kWrite, 2, false, false, 4},
    {M, 5, 1, false, 0, 0, R, false, kWrite, 4, false, true, 3},
    {M, 9, 1, false, 0, 0, R, false, kWrite, 8, false, true, 3},
    {M, 4, 1, false, 0, 0, R, false, kWrite, 4, false, false, 3},
    {M, 6, 1, false, 0, 0, R, false, kWrite, 2, false, true, 3},
    {M, 0, 3, false, 0, 0, R, false, kWrite, 0, false, false, 4},
    {M, 0, 0, false, 16, 0, R, false, kWrite, 0, false, true, 2},

    // accept
    {A, 2, 0, false, 0, 0, L, false, kWrite, 3, false, false, 2},
    {A, 4, 0, false, 0, 0, L, false, kWrite, 5, false, false, 2},
    {A, 8, 0, false, 0, 0, L, false, kWrite, 9, false, false, 2},
    {A, 3, 0, false, 0, 0, L, false, kNoWrite, 3, true, false, 2},
    {A, 0x23, 0, false, 0, 0, L, false, kWrite, 3, false, false, 2},
    {A, 0, 0, false, 0, 0, L, false, kNoWrite, 0, true, false, 2},
    {A, 0, 0, false, 0, 0, R, false, kWrite, 3, false, true, 2},
    {A, 3, 0, false, 0, 0, R, false, kWrite, 3, false, true, 2},
    {A, 2, 2, true, 0, 0, L, false, kWrite, 0x23, false, false, 3},
    {A, 6, 2, true, 0, 0, L, false, kNoWrite, 6, true, false, 3},
    {A, 6, 2, true, 0, 0, R, false, kWrite, 0x23, false, true, 3},
    {A, 2, 1, false, 0, 0, L, false, kWrite, 2, false, false, 3},
    {A, 6, 1, false, 0, 0, R, false, kWrite, 2, false, true, 3},
    {A, 4, 1, false, 0, 0, R, false, kWrite, 4, false, false, 3},
    {A, 5, 1, false, 0, 0, R, false, kWrite, 5, false, true, 3},
    {A, 6, 3, false, 0, 0, R, false, kWrite, 6, false, false, 4},

    // uninstall: only a destructive failure is written here
    {U, 5, 2, true, 0, 0, L, false, kWrite, 0x25, false, false, 3},
    {U, 5, 1, false, 0, 0, L, false, kNoWrite, 5, false, false, 3},
    {U, 5, 0, false, 0, 0, L, false, kNoWrite, 5, false, false, 2},
    {U, 5, 3, false, 0, 0, R, false, kNoWrite, 5, false, false, 4},
};

TEST(RsState, GoldenTablePerReportKind) {
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(describe(g));
    RS_STATE_OUT out = rs_state_next(
        g.kind, {g.old_byte, g.status, g.destructive, g.effective, g.removability, g.remote, g.expect_distributed});
    EXPECT_EQ(out.write, g.write);
    EXPECT_EQ(out.state_byte, g.new_byte);
    EXPECT_EQ(out.state_error, g.state_error);
    EXPECT_EQ(out.unexpected, g.unexpected);
    EXPECT_EQ(out.last_request, static_cast<uint8_t>(g.kind));
    EXPECT_EQ(out.last_status, g.last_status);
  }
}

// One cell of the summary: a new state, written unless refused; with
// `needs_error` the state is taken only when the old error flag was set.
struct Cell {
  int8_t state;  // -1: state error, no write
  bool needs_error = false;
};
enum class RemoveError { none, always, unless_old_error };

struct SummaryRow {
  std::initializer_list<int> olds;
  RemoveError remove_ok;
  int8_t remove_failed_remote;
  Cell accept_ok_local;
  int8_t accept_ok_remote, accept_destr_local, accept_destr_remote, accept_failed_remote;
};

const SummaryRow kSummary[] = {
    {{0, 1}, RemoveError::always, 2, {-1}, 3, -1, 3, 2},
    {{2}, RemoveError::none, 2, {3}, 3, 3, 3, 2},
    {{3}, RemoveError::unless_old_error, 2, {3, true}, 3, 3, 3, 3},
    {{4}, RemoveError::none, 4, {5}, 5, 5, 5, 4},
    {{5}, RemoveError::unless_old_error, 4, {5, true}, 5, 5, 5, 5},
    {{6, 7}, RemoveError::always, 2, {-1}, 3, -1, 3, 2},
    {{8}, RemoveError::none, 8, {9}, 9, 9, 9, 8},
    {{9}, RemoveError::unless_old_error, 8, {9, true}, 9, 9, 9, 9},
    {{10, 11, 12, 13, 14, 15}, RemoveError::always, 2, {-1}, 3, -1, 3, 2},
};

void expect_cell(const RS_STATE_OUT& out, Cell cell, bool old_error, const char* what) {
  SCOPED_TRACE(what);
  bool refused = cell.state < 0 || (cell.needs_error && !old_error);
  EXPECT_EQ(out.write, !refused);
  EXPECT_EQ(out.state_error, refused);
  if (!refused) {
    EXPECT_EQ(out.state_byte & CM_STATE_MASK, cell.state);
  }
}

TEST(RsState, RemoveAndAcceptPerOldState) {
  for (const SummaryRow& row : kSummary) {
    for (int o : row.olds) {
      for (bool old_error : {false, true}) {
        SCOPED_TRACE("old state " + std::to_string(o) + (old_error ? " in error" : ""));
        auto byte = static_cast<uint8_t>(o | (old_error ? CM_FLAG_ERROR : 0));
        for (uint16_t e : {RS_EFF_ACTIVE, RS_EFF_INACTIVE}) {
          RS_STATE_OUT out = rs_state_next(RsReportKind::remove, {byte, 0, false, e, 0, L, false});
          EXPECT_EQ(out.state_byte & CM_STATE_MASK, e == RS_EFF_INACTIVE ? 6 : 0);
          bool err = row.remove_ok == RemoveError::always ||
                     (row.remove_ok == RemoveError::unless_old_error && !old_error);
          EXPECT_EQ(out.state_error, err);
          EXPECT_EQ(out.state_byte & CM_FLAG_ERROR, 0) << "a successful remove clears the error flag";
        }
        auto next = [&](RsReportKind k, uint16_t s, bool d, bool remote) {
          return rs_state_next(k, {byte, s, d, 0, 0, remote, false});
        };
        expect_cell(next(RsReportKind::remove, 1, false, R), {row.remove_failed_remote}, old_error, "remove failed");
        expect_cell(next(RsReportKind::accept, 0, false, L), row.accept_ok_local, old_error, "accept local");
        expect_cell(next(RsReportKind::accept, 0, false, R), {row.accept_ok_remote}, old_error, "accept remote");
        expect_cell(next(RsReportKind::accept, 2, true, L), {row.accept_destr_local}, old_error, "destructive local");
        expect_cell(next(RsReportKind::accept, 2, true, R), {row.accept_destr_remote}, old_error,
                    "destructive remote");
        expect_cell(next(RsReportKind::accept, 1, false, R), {row.accept_failed_remote}, old_error,
                    "failed remote");
        // Not attempted keeps the old state, local or remote.
        for (bool remote : {L, R}) {
          EXPECT_EQ(next(RsReportKind::remove, 3, false, remote).state_byte, byte);
          EXPECT_EQ(next(RsReportKind::accept, 3, false, remote).state_byte, byte);
        }
      }
    }
  }
}

TEST(RsState, StatusPartIsNormalisedFirstMatchOnly) {
  struct Case {
    uint16_t status, destructive, auto_accept;
    uint16_t want_status, want_destructive;
  };
  const Case cases[] = {
      {2, 0, 0, 1, 0},   // unrecoverable without damage: recoverable
      {1, 1, 0, 2, 1},   // recoverable with damage: unrecoverable
      {0, 0, 32, 0, 1},  // the automatic accept failed: destructive
      {0, 1, 32, 0, 1},  // already destructive: stays
      {0, 1, 0, 0, 0},   // destructive success: the flag is dropped
      {3, 1, 0, 3, 0},   // not attempted cannot destroy
      {4, 1, 0, 4, 0},
      {2, 1, 0, 2, 1},   // already consistent
      {1, 0, 32, 1, 0},  // the accept status counts only with success
      {0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    uint16_t s = k.status, d = k.destructive;
    rs_normalise_status(&s, &d, k.auto_accept);
    EXPECT_EQ(s, k.want_status) << k.status << "/" << k.destructive << "/" << k.auto_accept;
    EXPECT_EQ(d, k.want_destructive) << k.status << "/" << k.destructive << "/" << k.auto_accept;
  }
}

TEST(RsState, OnlyTheStateReportsHaveAKind) {
  RsReportKind kind{};
  const std::pair<uint16_t, RsReportKind> kinds[] = {{Q_INSTALL_RPT, RsReportKind::install},
                                                     {Q_SINSTALL_RPT, RsReportKind::install},
                                                     {Q_REMOVE_RPT, RsReportKind::remove},
                                                     {Q_ACCEPT_RPT, RsReportKind::accept},
                                                     {Q_UNINSTALL_RPT, RsReportKind::uninstall}};
  for (auto [type, expected] : kinds) {
    EXPECT_TRUE(rs_report_kind(type, &kind)) << type;
    EXPECT_EQ(kind, expected);
  }
  for (int type : {int{Q_ACTIVATE_RPT}, int{Q_INITIATE_RPT}, int{Q_SINITIATE_RPT}, 0}) {
    EXPECT_FALSE(rs_report_kind(static_cast<uint16_t>(type), &kind)) << type;
  }
}

}  // namespace
