// The transition tables of the CM state machine, one per report kind, as
// data: the first row whose conditions all hold gives the new state. The
// state checks (state errors, unexpected old states) and the error flag are
// rules of their own per kind, below the tables. Invariants in rs_state.h.
#include "mora/rs/rs_state.h"

#include <span>

#include "mora/co/qentry.h"

namespace {

enum class Where : uint8_t { any, local, remote };
enum class Tri : uint8_t { any, yes, no };

// New-state values of a row besides 0-15.
constexpr int8_t kOld = -1;      // keep the old state (a write all the same)
constexpr int8_t kRefuse = -2;   // state error, no write
constexpr int8_t kNothing = -3;  // no write, no error

constexpr uint16_t kAnyOld = 0xFFFF;
constexpr uint8_t kFailed = 0b0110;  // statuses 1 and 2
constexpr uint8_t kNotOk = 0b1110;   // statuses 1, 2 and 3

constexpr uint8_t st(std::initializer_list<int> statuses) {
  uint8_t m = 0;
  for (int s : statuses) m |= static_cast<uint8_t>(1u << s);
  return m;
}
constexpr uint16_t old(std::initializer_list<int> states) {
  uint16_t m = 0;
  for (int s : states) m |= static_cast<uint16_t>(1u << s);
  return m;
}

struct Row {
  uint8_t statuses;   // bit per status
  Where where;
  uint16_t olds;      // bit per old state
  Tri destructive;
  uint16_t effective; // 0: any
  uint16_t removability;  // 0: any
  Tri old_error;
  int8_t next;
};

constexpr Row kInstall[] = {
    {st({3}), Where::remote, kAnyOld, Tri::any, 0, 0, Tri::any, kOld},
    {st({3}), Where::local, old({1}), Tri::any, 0, 0, Tri::any, 0},
    {st({3}), Where::local, kAnyOld, Tri::any, 0, 0, Tri::any, kOld},
    {st({1}), Where::any, kAnyOld, Tri::any, 0, 0, Tri::any, 0},
    {st({0, 2}), Where::any, kAnyOld, Tri::any, 16, 16, Tri::any, 2},
    {st({0, 2}), Where::any, kAnyOld, Tri::any, 16, 32, Tri::any, 3},
    {st({0, 2}), Where::any, kAnyOld, Tri::any, 32, 16, Tri::any, 4},
    {st({0, 2}), Where::any, kAnyOld, Tri::any, 32, 32, Tri::any, 5},
    {st({0, 2}), Where::any, kAnyOld, Tri::any, 40, 16, Tri::any, 8},
    {st({0, 2}), Where::any, kAnyOld, Tri::any, 40, 32, Tri::any, 9},
    {st({2}), Where::any, kAnyOld, Tri::yes, 48, 16, Tri::any, 2},
    {st({2}), Where::any, kAnyOld, Tri::no, 48, 16, Tri::any, 0},
    {st({0, 2}), Where::any, kAnyOld, Tri::any, 48, 0, Tri::any, 0},
    {st({0, 2}), Where::any, kAnyOld, Tri::any, 0, 48, Tri::any, 0},
    {st({0, 2}), Where::any, kAnyOld, Tri::any, 0, 0, Tri::any, kRefuse},
};

constexpr Row kRemove[] = {
    {kNotOk, Where::local, kAnyOld, Tri::any, 0, 0, Tri::any, kOld},
    {st({3}), Where::any, kAnyOld, Tri::any, 0, 0, Tri::any, kOld},
    {kFailed, Where::remote, old({2, 4, 8}), Tri::any, 0, 0, Tri::any, kOld},
    {kFailed, Where::remote, old({5}), Tri::any, 0, 0, Tri::any, 4},
    {kFailed, Where::remote, old({9}), Tri::any, 0, 0, Tri::any, 8},
    {kFailed, Where::remote, kAnyOld, Tri::any, 0, 0, Tri::any, 2},
    {st({0}), Where::any, kAnyOld, Tri::any, RS_EFF_INACTIVE, 0, Tri::any, 6},
    {st({0}), Where::any, kAnyOld, Tri::any, 0, 0, Tri::any, 0},
};

constexpr uint16_t kNotInstalled = old({0, 1, 6, 7, 10, 11, 12, 13, 14, 15});

constexpr Row kAccept[] = {
    {kNotOk, Where::any, old({2, 3}), Tri::yes, 0, 0, Tri::any, 3},
    {kNotOk, Where::any, old({4, 5}), Tri::yes, 0, 0, Tri::any, 5},
    {kNotOk, Where::any, old({8, 9}), Tri::yes, 0, 0, Tri::any, 9},
    {kNotOk, Where::local, kAnyOld, Tri::yes, 0, 0, Tri::any, kRefuse},
    {kNotOk, Where::remote, kAnyOld, Tri::yes, 0, 0, Tri::any, 3},
    {kNotOk, Where::local, kAnyOld, Tri::no, 0, 0, Tri::any, kOld},
    {st({3}), Where::any, kAnyOld, Tri::no, 0, 0, Tri::any, kOld},
    {kFailed, Where::remote, kNotInstalled, Tri::no, 0, 0, Tri::any, 2},
    {kFailed, Where::remote, kAnyOld, Tri::no, 0, 0, Tri::any, kOld},
    {st({0}), Where::any, old({2}), Tri::any, 0, 0, Tri::any, 3},
    {st({0}), Where::any, old({4}), Tri::any, 0, 0, Tri::any, 5},
    {st({0}), Where::any, old({8}), Tri::any, 0, 0, Tri::any, 9},
    {st({0}), Where::remote, old({3, 5, 9}), Tri::any, 0, 0, Tri::any, kOld},
    {st({0}), Where::any, old({3, 5, 9}), Tri::any, 0, 0, Tri::yes, kOld},
    {st({0}), Where::local, kAnyOld, Tri::any, 0, 0, Tri::any, kRefuse},
    {st({0}), Where::remote, kAnyOld, Tri::any, 0, 0, Tri::any, 3},
};

constexpr Row kUninstall[] = {
    {kNotOk, Where::any, kAnyOld, Tri::yes, 0, 0, Tri::any, kOld},
    {0xFF, Where::any, kAnyOld, Tri::any, 0, 0, Tri::any, kNothing},
};

bool holds(Tri t, bool v) { return t == Tri::any || (t == Tri::yes) == v; }

bool matches(const Row& row, const RS_STATE_IN& in, uint8_t o, bool old_error) {
  return (row.statuses >> in.status & 1) && (row.olds >> o & 1) &&
         (row.where == Where::any || (row.where == Where::remote) == in.remote) &&
         holds(row.destructive, in.destructive) && (row.effective == 0 || row.effective == in.effective) &&
         (row.removability == 0 || row.removability == in.removability) && holds(row.old_error, old_error);
}

std::span<const Row> table(RsReportKind kind) {
  switch (kind) {
    case RsReportKind::install: return kInstall;
    case RsReportKind::remove: return kRemove;
    case RsReportKind::accept: return kAccept;
    case RsReportKind::uninstall: return kUninstall;
  }
  return {};
}

bool in(uint8_t o, uint16_t states) { return states >> o & 1; }

// The state check made before the transition: a state error for a local
// target, or an old state that a remote target's report did not expect.
void check(RsReportKind kind, const RS_STATE_IN& rin, uint8_t o, bool old_error, RS_STATE_OUT* out) {
  bool attempted = rin.status != 3;
  switch (kind) {
    case RsReportKind::install:
      if (rin.remote) {
        out->unexpected = attempted && in(o, old({1, 2, 3, 4, 5, 6, 7, 10, 13, 14, 15}));
      } else if (!(in(o, old({0, 1})) || (o == 11 && rin.expect_distributed) || !attempted)) {
        bool reboot_done = rin.status == 0 && ((o == 8 && rin.removability == RS_REMOVABLE) ||
                                               (o == 9 && rin.removability == RS_NON_REMOVABLE));
        out->state_error = !reboot_done;
      }
      break;
    case RsReportKind::remove:
      if (rin.remote) {
        out->unexpected = attempted && !in(o, old({2, 4, 8}));
      } else if (rin.status == 0) {
        out->state_error = !(in(o, old({2, 4, 8})) || (in(o, old({3, 5, 9})) && old_error));
      }
      break;
    case RsReportKind::accept:
      if (rin.remote) out->unexpected = attempted && !in(o, old({2, 4, 8}));
      break;
    case RsReportKind::uninstall:
      break;
  }
}

// The error flag after the report: install sets it from the destructive
// flag; the others set it on a destructive failure and clear it on success.
uint8_t error_flag(RsReportKind kind, const RS_STATE_IN& rin, uint8_t byte) {
  bool set = rin.status != 0 && rin.destructive;
  if (kind == RsReportKind::install) set = rin.destructive;
  if (set) return byte | CM_FLAG_ERROR;
  if (kind == RsReportKind::install || rin.status == 0) return byte & ~CM_FLAG_ERROR;
  return byte;
}

}  // namespace

RS_STATE_OUT rs_state_next(RsReportKind kind, const RS_STATE_IN& given) {
  // A status the tables do not name comes from a target that reports
  // something unknown: it is a failure, never an index past the tables.
  RS_STATE_IN rin = given;
  if (rin.status > 3) rin.status = 1;
  uint8_t o = rin.state_byte & CM_STATE_MASK;
  bool old_error = rin.state_byte & CM_FLAG_ERROR;
  RS_STATE_OUT out{};
  out.state_byte = rin.state_byte;
  out.last_request = static_cast<uint8_t>(kind);
  out.last_status = rin.status == 0 ? 2 : rin.status == 3 ? 4 : 3;
  check(kind, rin, o, old_error, &out);
  int8_t next = kNothing;
  for (const Row& row : table(kind)) {
    if (matches(row, rin, o, old_error)) {
      next = row.next;
      break;
    }
  }
  if (next == kRefuse) out.state_error = true;
  if (next < 0 && next != kOld) return out;
  uint8_t state = next == kOld ? o : static_cast<uint8_t>(next);
  out.write = true;
  out.state_byte = error_flag(kind, rin, static_cast<uint8_t>((rin.state_byte & ~CM_STATE_MASK) | state));
  return out;
}

void rs_normalise_status(uint16_t* status, uint16_t* destructive, uint16_t auto_accept) {
  bool accept_failed = *status == 0 && auto_accept == RS_AUTO_ACCEPT_FAILED;
  if (*status == 2 && !*destructive) {
    *status = 1;
  } else if (*status == 1 && *destructive) {
    *status = 2;
  } else if (accept_failed && !*destructive) {
    *destructive = 1;
  } else if (*destructive && *status != 2 && !accept_failed) {
    *destructive = 0;
  }
}

bool rs_report_kind(uint16_t type, RsReportKind* kind) {
  switch (type) {
    case Q_INSTALL_RPT:
    case Q_SINSTALL_RPT: *kind = RsReportKind::install; return true;
    case Q_REMOVE_RPT: *kind = RsReportKind::remove; return true;
    case Q_ACCEPT_RPT: *kind = RsReportKind::accept; return true;
    case Q_UNINSTALL_RPT: *kind = RsReportKind::uninstall; return true;
    default: return false;
  }
}
