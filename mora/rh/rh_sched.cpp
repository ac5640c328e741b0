// Routines of the session that reach the request handler: its queues
// (opened once per session, kept under the session's anchors and closed at
// its end), the submission of one queue entry, request sequence numbers and
// the category of an entry type.
//
// Submission: the entry's vector chain is ended with {0xFFFF, 0} behind the
// caller's length and the whole record is put on KVXRHIPT with a token of
// the free token queue. The request handler's state is read first (no lock:
// two words of its ordered list): a full list refuses the entry, so that a
// client learns at once that nothing will be taken; a handler that does not
// run leaves the entry queued for its next start and says so (0x4500).
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_sched.h"
#include "mora/rq/rq.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr uint16_t kQueueBlocks = 128;
constexpr uint16_t kQueueBlockSize = 512;

// Opens one queue of the request handler under a session anchor.
uint16_t open_rh_queue(CO_CTX ctx, const char* name, const char* mode, uint32_t& anchor) {
  if (anchor) return 0;
  CO_QUEUE_REC* q = nullptr;
  if (uint16_t rc = co_open_secq(ctx, name, &q, kQueueBlocks, kQueueBlockSize, mode); rc != 0) return rc;
  if (uint16_t rc = rbh_anchor_hold(ctx, RBH_ANCHOR_QUEUE, q, &anchor); rc != 0) {
    co_close_secq(ctx, q);
    anchor = 0;
    return rc;
  }
  return 0;
}

}  // namespace

uint16_t rh_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return co_trc_fn_.ret(RB_RC_NO_SESSION);
  if (conn->rh_open) return co_trc_fn_.ret(0);
  uint16_t rc = open_rh_queue(ctx, "KVXRHIPT", "F ", conn->rh_input);
  if (rc == 0) rc = open_rh_queue(ctx, "KVXRHORD", "D ", conn->rh_ordered);
  if (rc == 0) conn->rh_open = 1;
  return co_trc_fn_.ret(rc);
}

uint16_t rh_sched_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  RBH_CONN* conn = rbh_conn(ctx);
  void* q = nullptr;
  if (!conn || !conn->rh_open || rbh_anchor_get(ctx, conn->rh_input, RBH_ANCHOR_QUEUE, &q) != 0)
    return co_trc_fn_.ret(RB_RC_NO_SESSION);
  const uint32_t record_len = length + 4;
  if (length < QE_FIXED_LEN || record_len > QE_MAX_LEN) return co_trc_fn_.ret(RB_RC_INTERNAL);

  int16_t full = 0;
  uint16_t count = 0;
  const uint16_t state = rq_status(ctx, &full, &count);
  if (state == 0 && full) {
    co_trc2(ctx, 2, TRC_RB, "rh_sched_req", "the request handler's list is full (%u entries)", count);
    return co_trc_fn_.ret(RB_RC_RH_FULL);
  }
  std::vector<std::byte> record(record_len);
  std::memcpy(record.data(), entry, length);
  co::bytes::store16le(record.data() + length, V_LAST_VECTOR);
  co::bytes::store16le(record.data() + length + 2, 0);
  uint16_t rc = co_put_secq(ctx, static_cast<CO_QUEUE_REC*>(q), record.data(), static_cast<uint16_t>(record_len),
                            nullptr, nullptr);
  if (rc == 0 && state == RQ_NOT_RUNNING) rc = RQ_NOT_RUNNING;
  return co_trc_fn_.ret(rc);
}

void set_category(CO_CTX ctx, uint16_t type, uint16_t* category) {
  (void)ctx;
  const QE_TYPE_INFO* info = qe_type_info(type);
  *category = info && info->category ? info->category : static_cast<uint16_t>(QE_REQUEST);
}

uint16_t rbh_get_seqno(CO_CTX ctx, const char* user, uint32_t* seq_no) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(sf_get_seqno(ctx, user, seq_no));
}
