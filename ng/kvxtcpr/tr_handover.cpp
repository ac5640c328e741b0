// DS_RCV_ENQ_SCHED (module mrxtrdmu): a complete distribution or report
// becomes the router's, and the partner is told that its MU_ID is complete.
//
//   1 --1061--> 8 hand-over --1062--> 6 CRMU queued --2--> 1 (1036)
//                                              --3 queue full--> 1 (1037)
//
// The hand-over's writes come in the order that the router's start-up
// recovery can finish from any point:
//   1. the registry entry's mark 1 (hand-over in progress), with the
//      element's id and stamp still in the entry;
//   2. the element rewritten with holder 0, MU_ID 0 and no KVXTCMUI record:
//      it is the router's now, and carries the suffix's last structure;
//   3. the registry entry COMPLETED, without element, the mark cleared;
//   4. the element's reference on KVXNGRTQ, left unflushed.
// Killed after 1, the recovery finds the mark and does 2 and 3 itself;
// after 2 or 3, it rebuilds the lost reference from the element's holder 0,
// as it rebuilds one that a power cut lost after 4.
// The reference is added last so that the router never reads an element
// that is still the receiver's. A full CMU queue leaves the distribution
// handed over: the sender learns of it through its CQMU.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/secq.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kName = "DS_RCV_ENQ_SCHED";
constexpr const char* kModule = "ng/mrxtrdmu";
constexpr uint16_t kHandedOver = 1062;

constexpr TU_FSM_ROW kRows[] = {
    {1, TR_IN_MU_COMPLETE, 8, 11},
    {8, kHandedOver, 6, 7},
    {6, TU_CMUQ_DONE, 1, 9},
    {6, TU_CMUQ_FULL, 1, 10},
};
constexpr TU_FSM kFsm{kName, kRows, 8};

using Outcome = TU_FSM_OUTCOME;

void mark_registry(CO_CTX ctx, uint16_t mask, const TU_MUID_ROW& image) {
  TU_TASK* t = tu_task(ctx);
  tu_muid_update(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, mask, &image);
}

// The 12-byte reference of the held element: its id (bytes 2 and 3 zero),
// then its stamp.
void add_router_reference(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  uint8_t ref[12] = {};
  co::bytes::store16le(ref, t->loaded_elid);
  std::memcpy(ref + 4, &t->loaded_togen, sizeof t->loaded_togen);
  // Not flushed: the router's start purges KVXNGRTQ and makes a reference
  // again for every element it holds, so a power cut that loses this one
  // loses nothing; a running router reads it at once.
  if (const uint16_t rc = co_add_secq_later(ctx, t->rtq_q, ref, sizeof ref, nullptr, nullptr); rc != 0) {
    co_log2(ctx, KVXTC114E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    tu_shutdown(ctx);
  }
}

// Action 11.
uint16_t hand_over(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW image{};
  image.pending_action = 1;
  mark_registry(ctx, MU_UPD_PENDING, image);
  tu_sl_clear_muid(t->entry_buf);
  tu_sl_update(ctx, t->sl_q, t->entry_buf, t->loaded_len, t->loaded_elid);
  image = TU_MUID_ROW{};
  image.state = MU_COMPLETED;
  image.sl_elid = TU_NONE16;
  mark_registry(ctx, MU_UPD_STATE | MU_UPD_SL | MU_UPD_PENDING, image);
  add_router_reference(ctx);
  co_trc2(ctx, 4, TRC_TC, "tr_enq_sched", "distribution accepted : conn %hu MU_ID %ld", t->conn,
          static_cast<long>(t->mu_id));
  return kHandedOver;
}

// Action 7: the CRMU of the MU_ID as the registry now holds it.
uint16_t queue_crmu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW row{};
  tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
  if (row.state == MU_SUSPENDED) tu_internal_error(ctx, "tr_enq_sched", kModule, 1);
  return tr_queue_crmu(ctx, t->mu_id, row.instance, row.state, 0, 0, t->muid_row, 0);
}

}  // namespace

uint16_t tr_enq_sched(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 7: return tu_fsm_next(queue_crmu(ctx));
      case 9: return tu_fsm_done(TR_HANDED_OVER);
      case 10: tr_log_ended(ctx, kName, r); return tu_fsm_done(TR_HANDED_OVER_NO_CRMU);
      case 11: return tu_fsm_next(hand_over(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
