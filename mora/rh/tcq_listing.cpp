// 'LQ' (rb_list_tcq): the transmission queues that match a connection or
// target name and a queue filter, block by block, with the state of the
// communication components.
//
//   first call (flag 1): queue list under a new anchor (RBH_ANCHOR_TCQ_LIST),
//       communication status, the scan (unless states 255 or no name),
//       sorted by alias
//   every call: entries from the list's position, as many as the client
//       asks and the block holds
//   end: any result but 0 and RB_MAX_DISP_SIZE (RB_NO_MORE normally)
//       releases the list and clears the anchor
//
// A list cut at its capacity that fits into the first answer reports the
// cut (RB_MAX_DISP_SIZE); one that needs more blocks ends with RB_NO_MORE.
#include <algorithm>

#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_queues.h"
#include "outside/kvxtcl/kvxtcl.h"

namespace {

constexpr uint32_t kListRights = RB_AUTH_QUEUES;

// The first call's list: the status word, then the scan. `cut` when the
// scan stopped at the capacity.
uint16_t build_list(CO_CTX ctx, rh::Block& b, TCQ_LIST& list, bool& cut) {
  uint16_t qtypes = b.u16(RB_LQ_TYPES), status = 0, count = 0;
  uint16_t rc = rh::get_comm_status(ctx, &qtypes, &status, &count);
  b.put16(RB_LQ_TYPES, qtypes);
  b.put16(RB_LQ_QUEUES, count);
  b.put16(RB_LQ_COMM_STATUS, status);
  if (!rh::comm_status_goes_on(rc) || b.u16(RB_LQ_STATES) == RB_LQ_NO_LIST) return rc;
  const uint16_t kind = b.u16(RB_LQ_NAME_KIND);
  if (!b.text(RB_LQ_NAME, RB_LQ_NAME_LEN).empty() && (kind == 0 || kind == 1)) {
    rc = kind == 1 ? rh::manage_connection(ctx, b, list) : rh::manage_targetnames(ctx, b, list);
    if (rc != 0 && rc != RB_MAX_DISP_SIZE) return rc;
    cut = rc == RB_MAX_DISP_SIZE;
    if (list.count > 1) rc = rh::conn_sort(ctx, list);
  }
  return list.count == 0 ? RB_RC_NO_QUEUES : rc;
}

// Entries from the list's position into the block: how many were copied.
uint16_t copy_entries(rh::Block& b, TCQ_LIST& list) {
  const size_t room = b.size() > RB_LQ_ENTRIES ? (b.size() - RB_LQ_ENTRIES) / TCQ_ENTRY_SIZE : 0;
  const size_t wanted = std::min<size_t>(b.u16(RB_LQ_COUNT), room);
  uint16_t i = 0;
  for (; i < wanted && list.index < list.count; ++i, ++list.index)
    rh::put_bytes(b, RB_LQ_ENTRIES + size_t{i} * TCQ_ENTRY_SIZE, list.entries[list.index], TCQ_ENTRY_SIZE);
  return i;
}

}  // namespace

uint16_t rb_list_tcq(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  uint16_t rc = rh::tcq_entry_checks(ctx, b, b.u16(RB_LQ_TYPES) == TCQ_LOCAL, kListRights);
  TCQ_LIST* list = nullptr;
  bool cut = false;
  uint16_t copied = 0;
  if (rc == 0) {
    void* mem = nullptr;
    if (b.u16(RB_OFF_LIST_FLAGS) & 1) {
      uint32_t anchor = 0;
      rc = rbh_anchor_new(ctx, RBH_ANCHOR_TCQ_LIST, sizeof(TCQ_LIST), &anchor, &mem);
      b.put32(RB_OFF_ANCHOR, anchor);
      if (rc == 0) rc = build_list(ctx, b, *static_cast<TCQ_LIST*>(mem), cut);
    } else {
      rc = rbh_anchor_get(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_TCQ_LIST, &mem);
      if (rc == 0 && static_cast<TCQ_LIST*>(mem)->count == 0) rc = RB_RC_NO_QUEUES;
    }
    list = static_cast<TCQ_LIST*>(mem);
    if (rc == 0 || rc == RB_MAX_DISP_SIZE) copied = copy_entries(b, *list);
  }
  b.put16(RB_LQ_COUNT, copied);
  if (list) {
    b.put16(RB_LQ_QUEUES, list->count);
    if (list->index == list->count && rc == 0) rc = RB_NO_MORE;
    if (list->count == 0 && rc == TC_RC_NO_QUEUE) rc = RB_RC_NO_QUEUES;
  }
  if (rc != 0 && rc != RB_MAX_DISP_SIZE) rh::end_anchor(ctx, b, RBH_ANCHOR_TCQ_LIST, rc);
  if (rc != 0 && rc != RB_NO_MORE)
    co_log2(ctx, KVXRB156W, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", rh::build_qtype(b.u16(RB_LQ_TYPES)).c_str(), rc);
  b.put16(RB_OFF_SEND_LENGTH,
          static_cast<uint16_t>(std::min(RB_LQ_ENTRIES + TCQ_ENTRY_SIZE * (size_t{copied} + 1), b.size())));
  if (cut && rc == RB_NO_MORE) rc = RB_MAX_DISP_SIZE;
  return co_trc_fn_.ret(rc);
}
