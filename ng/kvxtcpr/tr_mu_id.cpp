// DS_RCV_MU_ID_HANDLER (module mrxtrdmu): whether the first segment of a
// DTMU, DRMU or DCMU starts a distribution to receive, continues one, or is
// refused, from its MU_ID, its instance and the MU_ID registry of the
// connection's receiving direction. An accepted MU_ID is registered IN
// TRANSIT; a refusal leaves the sense code, and usually a condition report,
// in the task for the exception machines.
//
// The window: a DTMU's or DRMU's MU_ID lies from the registry's next MU_ID
// (low end) to low end + 255 (high end), compared as signed numbers; below
// it an MU_ID without an entry counts as PURGED. A DCMU has no window.
//
//   DTMU/DRMU  1 --1051/1052--> 6 window --1054--> 4 state --407--> 5 IN TRANSIT --17--> 1022
//                                        --1055--> 9 state (below)  --414--> 65
//                                        --1056--> 7 state (above)  --407--> 8 TERMINATED --17--> 65
//                                        --58-->   58 (no MU_ID)
//   DCMU       1 --1053--> 2 instance --417 newer--> 3 state --413--> 5 ... 1022
//                                     --418/419--> 1023 (KVXTC108W)
//   in every state awaited: 403 -> 52, 415 (and 414 but below) -> 60,
//   416 -> 64, 413 (but DCMU) and 407 (DCMU) -> 55
//
// The caller holds the MU_ID's lock; each registry operation takes the
// direction semaphore itself.
#include <cstdlib>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/receiver.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kName = "DS_RCV_MU_ID_HANDLER";
constexpr int32_t kWindow = 255;

enum : uint16_t {
  kInside = 1054, kBelow = 1055, kAbove = 1056,
  kNoMuId = 58,
};

constexpr TU_FSM_ROW kRows[] = {
    {1, TR_IN_DTMU, 6, 13}, {1, TR_IN_DRMU, 6, 13}, {1, TR_IN_DCMU, 2, 2},
    {2, 417, 3, 1},         {2, 418, 1, 3},         {2, 419, 1, 3},
    {3, 403, 1, 11},        {3, 407, 1, 5},         {3, 413, 5, 6},  {3, 414, 1, 10}, {3, 415, 1, 10}, {3, 416, 1, 9},
    {4, 403, 1, 11},        {4, 407, 5, 6},         {4, 413, 1, 5},  {4, 414, 1, 10}, {4, 415, 1, 10}, {4, 416, 1, 9},
    {5, TU_EV_DONE, 1, 8},
    {6, kNoMuId, 1, 7},     {6, kInside, 4, 1},     {6, kBelow, 9, 1}, {6, kAbove, 7, 1},
    {7, 403, 1, 11},        {7, 407, 8, 15},        {7, 413, 1, 5},  {7, 414, 1, 10}, {7, 415, 1, 10}, {7, 416, 1, 9},
    {8, TU_EV_DONE, 1, 14},
    {9, 403, 1, 11},        {9, 413, 1, 5},         {9, 414, 1, 14}, {9, 415, 1, 10}, {9, 416, 1, 9},
};
constexpr TU_FSM kFsm{kName, kRows, 9};

using Outcome = TU_FSM_OUTCOME;

struct Names {
  char conn[17];
  const char* kind;
};

// The window report's third piece: the date-time of the last
// resynchronisation, kept in the registry head as nine signed 16-bit
// numbers in host order.
uint16_t resynch_time(CO_CTX ctx, const TU_MUID_REG& head, uint8_t out[11]) {
  int16_t v[9];
  for (size_t i = 0; i < 9; ++i) v[i] = static_cast<int16_t>(co::bytes::load16le(head.resynch + 2 * i));
  const TU_DATE_TIME dt{static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
                        static_cast<uint16_t>(v[3]), static_cast<uint16_t>(v[4]), static_cast<uint16_t>(v[5]),
                        static_cast<uint16_t>(v[6]), {v[7], v[8]}};
  return tu_bld_time(ctx, &dt, out);
}

// Action 13: the MU_ID's place against the window; outside it the window
// report, which a later action may replace or drop.
uint16_t check_window(CO_CTX ctx, const Names& n) {
  TU_TASK* t = tu_task(ctx);
  if (t->mu_id == 0) return kNoMuId;
  TU_MUID_REG head{};
  tu_muid_reg_insp(ctx, t->conn, t->dir, t->dir_sem, &head);
  const int32_t low = head.next_mu_id, high = low + kWindow;
  if (t->mu_id >= low && t->mu_id <= high) return kInside;
  const bool below = t->mu_id < low;
  co_log2(ctx, below ? KVXTC112W : KVXTC113E, nullptr, CO_MSG_LOG, nullptr, "%ld|%ld|%ld|%s|%s",
          static_cast<long>(t->mu_id), static_cast<long>(low), static_cast<long>(high), n.conn, n.kind);
  uint8_t low_be[4], high_be[4], when[11];
  co::bytes::store32be(low_be, static_cast<uint32_t>(low));
  co::bytes::store32be(high_be, static_cast<uint32_t>(high));
  const uint16_t when_len = resynch_time(ctx, head, when);
  tr_build_snacr(ctx, below ? TR_SENSE_BELOW_WINDOW : TR_SENSE_ABOVE_WINDOW, low_be, 4, high_be, 4, when, when_len);
  return below ? kBelow : kAbove;
}

// Logs a refusal with the connection, the MU kind and the MU_ID.
void log_refusal(CO_CTX ctx, uint32_t msg, const Names& n) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%ld", n.conn, n.kind, static_cast<long>(tu_task(ctx)->mu_id));
}

Outcome refuse(CO_CTX ctx, uint32_t msg, uint32_t sense, const Names& n, uint16_t result) {
  tr_build_snacr(ctx, sense, nullptr, 0, nullptr, 0, nullptr, 0);
  log_refusal(ctx, msg, n);
  return tu_fsm_done(result);
}

// The MU kind of an entry input.
uint16_t kind_of(uint16_t entry) {
  switch (entry) {
    case TR_IN_DTMU: return TR_MU_DTMU;
    case TR_IN_DRMU: return TR_MU_DRMU;
    case TR_IN_DCMU: return TR_MU_DCMU;
    default: return TR_MU_UNKNOWN;
  }
}

}  // namespace

uint16_t tr_mu_id_handler(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  Names n{};
  tu_conn_name(ctx, t->conn, n.conn);
  n.kind = tr_mu_kind_name(kind_of(input));
  const uint16_t result = tu_fsm_run(ctx, kFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return tu_fsm_next(tr_muid_reg(ctx, 401));
      case 2: return tu_fsm_next(tr_muid_reg(ctx, 404));
      case 3:
        co_log2(ctx, KVXTC108W, nullptr, CO_MSG_LOG, nullptr, "%hd|%s|%s|%ld", t->instance, n.conn, n.kind,
                static_cast<long>(t->mu_id));
        return tu_fsm_done(TR_MUID_NOT_NEWER);
      case 5: return refuse(ctx, KVXTC109E, TR_SENSE_MU_ID_STATE, n, TR_MUID_SUSPENDED);
      case 6: return tu_fsm_next(tr_muid_reg(ctx, 403));
      case 7: return tu_fsm_done(TR_MUID_NONE);
      case 8: return tu_fsm_done(TR_MUID_ACCEPTED);
      case 9: return refuse(ctx, KVXTC110W, TR_SENSE_MU_ID_TERMINATED, n, TR_MUID_TERMINATED);
      case 10:
        t->sense = TR_SENSE_MU_ID_STATE;
        t->rpt_info_len = 0;
        log_refusal(ctx, KVXTC111W, n);
        return tu_fsm_done(TR_MUID_DUPLICATE);
      case 11: return tu_fsm_done(TR_MUID_IN_TRANSIT);
      case 13: return tu_fsm_next(check_window(ctx, n));
      case 14: return tu_fsm_done(TR_MUID_OUTSIDE);
      case 15: return tu_fsm_next(tr_muid_reg(ctx, 416));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
