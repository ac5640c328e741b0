// Error actions: what a failed distribution comes to (35 give it up, 36
// send it again from the beginning, 37 continue it from where the partner
// stopped, 38 retries exhausted), by where the failure came from
// (tu_error_action) and by the SNA sense code and the side that met it
// (map_code). Both are tables.
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"

namespace {

constexpr const char* kModule = "ng/mrxtuerr";
// 35 with KVXTC129W: the code is known but not expected for this side.
constexpr uint8_t W = 0;

// Both bounds are inclusive, so a row for one code repeats it. The index into `action` is the
// column map_code computes: 0 and 1 for local detection, 2 and 3 for remote, the odd ones for the
// Receive TP.
struct SenseRow {
  uint32_t low, high;
  uint8_t action[4];  // Send TP locally, Receive TP locally, Send TP remotely, Receive TP remotely
};

// The rows ascend and do not overlap, so at most one fits a code. Gaps count as unknown:
// 0x085D0003 lies between two rows and gets KVXTC128W with 35. The literals 35 to 37 must agree
// with the TU_ACT_ constants, since map_code returns them unchanged.
constexpr SenseRow kSense[] = {
    {0x08120011, 0x08120011, {37, 37, 37, 37}}, {0x085A0000, 0x085A0000, {W, 35, 37, 35}},
    {0x085B0001, 0x085B0002, {W, 35, 35, W}},   {0x085C0000, 0x085C0001, {36, 37, 37, 37}},
    {0x085C0002, 0x085C0002, {W, 36, 36, W}},   {0x085D0001, 0x085D0001, {W, 35, 35, W}},
    {0x085D0002, 0x085D0002, {W, 36, 36, W}},   {0x085D0004, 0x085D0004, {35, 35, W, W}},
    {0x085D0005, 0x085D0005, {W, 36, W, W}},    {0x085E0001, 0x085E0001, {37, 37, 37, 37}},
    {0x085E0002, 0x085E0002, {W, W, 36, 35}},   {0x08790001, 0x08790001, {35, 36, 36, 35}},
    {0x08790002, 0x08790002, {35, 35, 36, 35}}, {0x08A60001, 0x08A60001, {35, 35, 36, 35}},
    {0x10030000, 0x10030000, {35, 35, 35, 35}}, {0x10030016, 0x10030019, {W, 35, 35, W}},
    {0x1003001F, 0x1003001F, {W, 35, 35, W}},   {0x10086046, 0x10086048, {37, 37, 37, 37}},
    {0x100B0001, 0x100B0014, {37, 35, 35, 35}}, {0x100C0001, 0x100C0001, {37, 35, 37, W}},
    {0x100E0002, 0x100E0003, {W, W, 35, W}},    {0x100F0001, 0x100F0001, {35, 35, W, W}},
    {0x10180001, 0x10180002, {W, 36, 36, W}},   {0x10180004, 0x10180004, {W, 36, 36, W}},
    {0x10180005, 0x10180005, {W, 36, W, W}},    {0x10190001, 0x10190003, {W, 36, 36, W}},
    {0x80190001, 0x80190002, {W, W, 35, W}},    {0x80190004, 0x80190004, {W, W, 35, W}},
    {0x801C0001, 0x801C0001, {35, 35, 35, W}},
};

const char* action_text(uint16_t action) {
  switch (action) {
    case TU_ACT_RETRY: return "error is retriable without mid MU";
    case TU_ACT_RETRY_MID_MU: return "error is retriable with mid MU";
    default: return "error is not retriable";
  }
}

// The structures whose partial receipt the partner can continue from.
bool continuable(uint16_t last_struct, uint32_t last_byte) {
  // The first four structures qualify whatever the last byte is; SL_LLID_DEST qualifies only with
  // 0xFFFFFFFF. Anything else makes first_action choose a resend from the beginning.
  return last_struct == 0x1573 || last_struct == 0x1574 || last_struct == 0x157F || last_struct == 0x1580 ||
         (last_struct == SL_LLID_DEST && last_byte == 0xFFFFFFFF);
}

// Gives the action before any retry limit or entry kind is looked at; tu_error_action adjusts it
// afterwards. Four origins can reach the sense table, one for each column: TU_SEMU_SENDING 0,
// TU_REMU_SENDING 1, TU_REMU_RECEIVED 2 and TU_SEMU_RECEIVED 3.
uint16_t first_action(CO_CTX ctx, uint16_t origin) {
  TU_TASK* t = tu_task(ctx);
  // Indexed by the origin itself with slot 0 blank, so the order must follow the constants'
  // values. The range check has to come before the trace line that uses the index.
  static constexpr const char* kNames[] = {"",
                                           "TU_SEMU_SENDING",
                                           "TU_REMU_SENDING",
                                           "TU_REMU_RECEIVED",
                                           "TU_CRMU_TM_RCVD",
                                           "TU_CRMU_SP_RCVD",
                                           "TU_SEMU_RECEIVED",
                                           "TU_PROG_ERROR"};
  if (origin < TU_SEMU_SENDING || origin > TU_PROG_ERROR) tu_internal_error(ctx, "tu_error_action", kModule, 1);
  co_trc2(ctx, 3, TRC_TC, "tu_error_action", "error origin %s", kNames[origin]);
  switch (origin) {
    case TU_SEMU_SENDING: return map_code(ctx, 0, 1, t->sense);
    case TU_REMU_SENDING: return map_code(ctx, 1, 1, t->sense);
    case TU_REMU_RECEIVED:
      co_trc2(ctx, 3, TRC_TC, "tu_error_action", "sender retry action = %hu", t->rmu_retry_action);
      // Only the value 2 consults the table; 3 means continue, and every other value gives the
      // distribution up without looking at the sense code.
      if (t->rmu_retry_action == 2) return map_code(ctx, 0, 2, t->sense);
      return t->rmu_retry_action == 3 ? TU_ACT_RETRY_MID_MU : TU_ACT_NOT_RETRIABLE;
    case TU_CRMU_TM_RCVD: return TU_ACT_RETRY;
    case TU_CRMU_SP_RCVD:
      co_trc2(ctx, 3, TRC_TC, "tu_error_action", "last struc = %hx", t->crmu_last_struct);
      co_trc2(ctx, 3, TRC_TC, "tu_error_action", "last byte  = %lu", static_cast<unsigned long>(t->crmu_last_byte));
      return continuable(t->crmu_last_struct, t->crmu_last_byte) ? TU_ACT_RETRY_MID_MU : TU_ACT_RETRY;
    case TU_SEMU_RECEIVED: return map_code(ctx, 1, 2, t->sense);
    default: return TU_ACT_RETRY_MID_MU;  // TU_PROG_ERROR
  }
}

// The kind of the loaded secure-list entry; 0 when none is loaded.
uint16_t loaded_kind(const TU_TASK* t) {
  // The length test must precede the load, as SL_KIND is read out of the entry's header.
  if (t->loaded_len < SL_HDR_LEN || t->loaded_elid == TU_NONE16 || t->entry_buf == nullptr)
    return 0;
  return co::bytes::load16le(t->entry_buf + SL_KIND);
}

// Lowers the action in up to two steps, 37 to 36 and 36 to 38, and the order matters: an action
// lowered by the first test must still pass the second. With a limit of 3, instance 3 turns 37
// into 36, then send_count 3 turns that into 38, while send_count 2 leaves 36. An incoming 35
// passes through untouched.
uint16_t sending_side(CO_CTX ctx, uint16_t action) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t limit = t->ctl->conns[t->conn].retry_limit;
  if (action == TU_ACT_RETRY_MID_MU) {
    if (loaded_kind(t) == SL_KIND_REPORT) {
      co_trc2(ctx, 3, TRC_TC, "tu_error_action", "distribution report - convert to retriable without mid MU");
      action = TU_ACT_RETRY;
    } else {
      TU_MUID_ROW row{};
      tu_muid_inspect(ctx, t->conn, TU_SEND, t->dir_sems[TU_SEND], t->mu_id, t->muid_row, &row);
      co_trc2(ctx, 3, TRC_TC, "tu_error_action", "MU instance number = %hd", row.instance);
      if (row.instance >= static_cast<int32_t>(limit)) {
        co_trc2(ctx, 3, TRC_TC, "tu_error_action", "retry limit exceeded");
        action = TU_ACT_RETRY;
      }
    }
  }
  // Also reached by a 37 lowered just above. With a limit of 0 every 36 ends as exhausted, because
  // the count is unsigned and the test is >=.
  if (action == TU_ACT_RETRY) {
    // A negative index must be stopped here, before it is used on the pool.
    if (t->tx_index < 0) tu_internal_error(ctx, "tu_error_action", kModule, 2);
    const uint16_t count = tu_tx_pool(t->tx)[t->tx_index].send_count;
    co_trc2(ctx, 3, TRC_TC, "tu_error_action", "retry count = %hu", count);
    if (count >= limit) {
      co_trc2(ctx, 3, TRC_TC, "tu_error_action", "retry limit exceeded, retry exhausted");
      action = TU_ACT_RETRY_EXHAUSTED;
    }
  }
  return action;
}

}  // namespace

// The retry limits are applied only when the task sends, so a receiving task never returns
// TU_ACT_RETRY_EXHAUSTED. There a 37 survives only with an SL_KIND_DIST entry loaded; with nothing
// loaded it becomes 36.
uint16_t tu_error_action(CO_CTX ctx, uint16_t origin) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  uint16_t action = first_action(ctx, origin);
  if (t->dir == TU_SEND) {
    action = sending_side(ctx, action);
  } else if (action == TU_ACT_RETRY_MID_MU && loaded_kind(t) != SL_KIND_DIST) {
    co_trc2(ctx, 3, TRC_TC, "tu_error_action", "DRMU or insufficient part of DTMU received");
    action = TU_ACT_RETRY;
  }
  return co_trc_fn_.ret(action);
}

uint16_t map_code(CO_CTX ctx, uint16_t side, uint16_t where, uint32_t sense) {
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 3, TRC_TC, "map_code", side == 0 ? "detected by / reported to Send TP" : "detected by / reported to Receive TP");
  co_trc2(ctx, 3, TRC_TC, "map_code", where == 1 ? "detected locally" : "detected remotely");
  co_trc2(ctx, 3, TRC_TC, "map_code", "SNA report code is %lx", static_cast<unsigned long>(sense));
  // Any `where` other than 1 counts as remote and any nonzero `side` as the Receive TP. For
  // example, side 0 with where 2 gives column 2.
  const int column = (where == 1 ? 0 : 2) + (side == 0 ? 0 : 1);
  // These defaults stand when no row matches: the code is logged as KVXTC128W and given up.
  uint16_t message = KVXTC128W;
  uint16_t action = TU_ACT_NOT_RETRIABLE;
  for (const SenseRow& row : kSense) {
    if (sense < row.low || sense > row.high) continue;
    action = row.action[column];
    // The message is chosen while `action` may still be W; the next line replaces that marker, so
    // the two cannot be swapped. Sense 0x085B0002 in column 0 logs KVXTC129W and returns 35, while
    // in column 2 it returns the same 35 without a log entry.
    message = action == W ? KVXTC129W : 0;
    if (action == W) action = TU_ACT_NOT_RETRIABLE;
    break;
  }
  if (message != 0) {
    char name[17];
    co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%s|%04hx|%04hx|%hd|%hd", tu_conn_name(ctx, t->conn, name),
            static_cast<uint16_t>(sense >> 16), static_cast<uint16_t>(sense), where, side);
  }
  co_trc2(ctx, 3, TRC_TC, "map_code", "%s", action_text(action));
  return action;
}
