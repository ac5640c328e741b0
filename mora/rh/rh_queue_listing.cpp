// The request handler's own records seen and changed by clients:
//   'LH' (rb_list_rh_queue) lists the entries waiting in its input queue
//        KVXRHIPT (queue id 1) or ordered queue KVXRHORD (2) through a filter,
//        in as many calls as the client's block needs;
//   'PS' (rb_purge_req) deletes a request's whole tree from the
//        request-handler database;
//   'LR' (rb_list_request) is accepted and lists nothing.
//
// 'LH' block: 28 queue id u16  32 filter: request id[88] (recursion
// ignored), 120 target[64] ("*" any), 184 status u16 (0 any), 186 request
// type u16 (0 any), 188 object name[65] ("*" any), 253 application id[19]
// ("*" any)  272 entry count u16  274 entry length u16  278 entries.
//
// A listing is a snapshot of the queue, copied under rq_lock on its first
// call into a chain of nodes (task memory, one copy of a queue record each)
// that hangs in a list under a session anchor (RBH_ANCHOR_RH_QUEUE); the
// filter runs when the entries are handed out. The list ends, and the
// session's queues are closed, at the end of the chain (0x3006), on any
// error, or with list flag 0x4.
//
// Rights: the request-list right of 'LS' (0x2023F2); without the right to
// see others' requests (0x402002) only the caller's own entries are listed.
// A purge needs 0x200000, and 0x402000 for another user's request; the tree
// is deleted under rq_lock, the lock every pass of the request handler takes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_request.h"
#include "mora/rh/list_filters.h"
#include "mora/rh/rh_catalog.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_sched.h"
#include "mora/rq/rq.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kListRights = 0x2023F2, kOthersRights = 0x402002;
constexpr uint32_t kPurgeRights = 0x200000, kPurgeOthersRights = 0x402000;
constexpr uint16_t kFirst = 1, kLast = 4;
constexpr uint16_t kInput = 1, kOrdered = 2;
constexpr uint16_t kAnyRec = 0xFFFF;
// Filter fields (offsets in the block).
constexpr size_t kFltReq = RB_LH_FILTER, kFltTarget = 120, kFltStatus = 184, kFltType = 186, kFltObject = 188,
                 kFltApp = 253;
// Queue-entry fields.
constexpr size_t kQeReq = 56, kQeApp = 196, kQeStatus = 404, kQeType = 414, kQeFlags = 416, kQeFiles = 628;
constexpr size_t kNameLen = 64, kTargetsAt = 4;
static_assert(RQ_LISTED_SET_ASIDE_AT == offsetof(QUEUE_ENTRY, reserved4962));

// One copied queue record.
struct Node {
  Node* next;
  uint16_t length;
  uint8_t* entry() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct RhList {
  Node* first;
  Node* current;
  char own_user[17];  // non-empty: only this user's entries are listed
};

// The nodes of a list; run with every release of its anchor.
void free_list(CO_CTX ctx, void* object) {
  RhList& l = *static_cast<RhList*>(object);
  for (Node* n = l.first; n;) {
    Node* next = n->next;
    co_free_int(ctx, n, "free_list");
    n = next;
  }
  l.first = l.current = nullptr;
}

// Copies the queue into the list: 0, CO_RC_SECQ_EMPTY for an empty queue,
// RB_RC_NO_MEMORY, or the read's code. The nodes built are freed on failure.
// A copy of the ordered queue carries the ends that set its entry aside,
// which only the request handler's list holds: the caller holds rq_lock.
uint16_t setup_list(CO_CTX ctx, CO_QUEUE_REC* queue, bool ordered, RhList& l) {
  std::vector<uint8_t> work(QE_MAX_LEN);
  Node** tail = &l.first;
  uint16_t recid = SECQ_START;
  togen tg{};
  for (;;) {
    // From the head (SECQ_START) on, for the FIFO and the direct queue alike.
    uint16_t length = co_secq_room(work.size());
    const uint16_t rc = co_getnxt_secq(ctx, queue, work.data(), &length, &recid, &tg);
    if (rc == CO_RC_SECQ_EMPTY) return l.first ? 0 : rc;
    if (rc != 0) return free_list(ctx, &l), rc;
    auto* node = static_cast<Node*>(co_malloc(ctx, sizeof(Node) + length, CO_TSKMEM, "RQ_Q_ENTRY_ITEM"));
    if (!node) {
      co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(sizeof(Node) + length));
      return free_list(ctx, &l), RB_RC_NO_MEMORY;
    }
    node->length = length;
    std::memcpy(node->entry(), work.data(), length);
    if (ordered && length >= QE_FIXED_LEN)
      bytes::store16le(node->entry() + RQ_LISTED_SET_ASIDE_AT, rq_set_aside_ends(ctx, recid));
    *tail = node;
    tail = &node->next;
  }
}

// The target filter passes an entry without a target list, or one of whose
// targets matches it.
bool targets_match(CO_CTX ctx, Node& n, const std::string& filter) {
  if (n.length <= QE_FIXED_LEN) return true;
  uint16_t length = 0;
  void* data = nullptr;
  co_search_vector(ctx, n.entry() + QE_FIXED_LEN, n.length - QE_FIXED_LEN, V_TARGET_LIST, &length, &data);
  if (!data) return true;
  const auto* names = static_cast<const char*>(data);
  for (size_t at = kTargetsAt; at + kNameLen <= length; at += kNameLen)
    if (rbh_match_name(ctx, filter.c_str(), std::string(bytes::field_get(names + at, kNameLen)).c_str())) return true;
  return false;
}

uint16_t match_queue_entry(CO_CTX ctx, Node& n, const rh::Block& b, const RhList& l) {
  const uint8_t* e = n.entry();
  if (n.length < QE_FIXED_LEN) return 0;
  if (l.own_user[0] && std::string(bytes::field_get(reinterpret_cast<const char*>(e + kQeReq), 16)) != l.own_user)
    return 0;
  std::string filter_id = b.raw(kFltReq, RB_REQ_KEY_LEN);
  bytes::store16le(filter_id.data() + 84, kAnyRec);
  if (!rb_match_req_id(ctx, e + kQeReq, filter_id.data())) return 0;
  const std::string target = b.text(kFltTarget, kNameLen);
  co_trc2(ctx, 3, TRC_RB, "match_queue_entry", "Filter for target is %s", target.c_str());
  if (target != "*" && !targets_match(ctx, n, target)) return 0;
  const std::string app = b.text(kFltApp, 19);
  if (app != "*" && !rbh_match_name(ctx, app.c_str(), std::string(bytes::field_get(reinterpret_cast<const char*>(e + kQeApp), 16)).c_str()))
    return 0;
  const std::string object = b.text(kFltObject, 65);
  if (object != "*") {
    char name[DC_GLOB_DOT_MAX + 1] = {};
    co_get_glob_name(ctx, name, e + kQeFiles);
    if (!rbh_match_name(ctx, object.c_str(), name)) return 0;
  }
  if (const uint16_t type = b.u16(kFltType); type && !rb_match_req_type(ctx, type, bytes::load16le(e + kQeType),
                                                                         bytes::load32le(e + kQeFlags)))
    return 0;
  const uint16_t status = b.u16(kFltStatus);
  return status == 0 || status == bytes::load16le(e + kQeStatus);
}

// First call: the session's queue of the id, copied under the lock.
uint16_t open_list(CO_CTX ctx, rh::Block& b, uint32_t* anchor, RhList** out) {
  if (uint16_t rc = rh_init(ctx); rc != 0) return rc;
  const RBH_CONN* conn = rbh_conn(ctx);
  const uint16_t id = b.u16(RB_LH_QUEUE);
  void* queue = nullptr;
  if ((id != kInput && id != kOrdered) ||
      rbh_anchor_get(ctx, id == kInput ? conn->rh_input : conn->rh_ordered, RBH_ANCHOR_QUEUE, &queue) != 0) {
    co_trc2(ctx, 2, TRC_RB, "rb_list_rh_queue", "Invalid queue id %u", id);
    return RB_RC_NOT_BUILT;
  }
  void* mem = nullptr;
  if (uint16_t rc = rbh_anchor_new(ctx, RBH_ANCHOR_RH_QUEUE, sizeof(RhList), anchor, &mem); rc != 0) return rc;
  RhList& l = *static_cast<RhList*>(mem);
  *out = &l;
  rbh_anchor_on_release(ctx, *anchor, RBH_ANCHOR_RH_QUEUE, free_list);
  if (rbh_auth(ctx, b.data(), kOthersRights, nullptr, 0, 0) != 0)
    bytes::field_put(l.own_user, sizeof l.own_user, rh::field(conn->user));
  if (uint16_t rc = rq_lock(ctx); rc != 0) return rc;
  uint16_t rc = setup_list(ctx, static_cast<CO_QUEUE_REC*>(queue), id == kOrdered, l);
  const uint16_t unlocked = rq_unlock(ctx);
  if (rc == CO_RC_SECQ_EMPTY) rc = RB_NO_MORE;
  l.current = l.first;
  return rc != 0 ? rc : unlocked;
}

// The next matching entries into the block: 0, RB_NO_MORE, or 0x3105 for an
// entry longer than the block's slot.
uint16_t fill(CO_CTX ctx, rh::Block& b, RhList& l, uint16_t* count) {
  *count = 0;
  const uint16_t slot = b.u16(RB_LH_ENTRY_LEN);
  const size_t room = slot ? (b.size() - RB_LH_ENTRIES) / slot : 0;
  const size_t wanted = std::min<size_t>(b.u16(RB_LH_COUNT), room);
  while (*count < wanted) {
    if (!l.current) {
      co_trc2(ctx, 3, TRC_RB, "rb_list_rh_queue", "No more entries in the linked list");
      return RB_NO_MORE;
    }
    Node& n = *l.current;
    if (n.length > slot) {
      co_trc2(ctx, 2, TRC_RB, "rb_list_rh_queue",
              "There is not enough space in the RB - current entry size is %u and maximum RB entry length is %u",
              n.length, slot);
      return RB_RC_LIST_FULL;
    }
    l.current = n.next;
    if (!match_queue_entry(ctx, n, b, l)) continue;
    co_trc2(ctx, 3, TRC_RB, "rb_list_rh_queue", "Entry included");
    b.clear(RB_LH_ENTRIES + size_t{*count} * slot, slot);
    rh::put_bytes(b, RB_LH_ENTRIES + size_t{*count} * slot, n.entry(), n.length);
    ++*count;
  }
  return 0;
}

}  // namespace

uint16_t rb_list_rh_queue(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const uint16_t flags = b.u16(RB_OFF_LIST_FLAGS);
  uint32_t anchor = b.u32(RB_OFF_ANCHOR);
  RhList* list = nullptr;
  uint16_t count = 0;
  uint16_t rc = rbh_auth(ctx, block, kListRights, nullptr, 0, 1);
  if (rc == 0 && flags & kFirst) {
    rc = open_list(ctx, b, &anchor, &list);
  } else if (rc == 0) {
    void* mem = nullptr;
    rc = rbh_anchor_get(ctx, anchor, RBH_ANCHOR_RH_QUEUE, &mem);
    list = static_cast<RhList*>(mem);
  }
  if (rc == 0) rc = fill(ctx, b, *list, &count);
  b.put16(RB_LH_COUNT, count);
  if (rc != 0 || flags & kLast) {
    if (list) {
      rbh_anchor_free(ctx, anchor, RBH_ANCHOR_RH_QUEUE);
      rbh_free_queue(ctx);
    }
    anchor = 0;
  }
  b.put32(RB_OFF_ANCHOR, anchor);
  const size_t sent = RB_LH_ENTRIES + size_t{count} * b.u16(RB_LH_ENTRY_LEN);
  b.put16(RB_OFF_SEND_LENGTH, static_cast<uint16_t>(std::min(sent, b.size())));
  return co_trc_fn_.ret(rc);
}

uint16_t rb_purge_req(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  if (uint16_t rc = rbh_auth(ctx, block, kPurgeRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  req_id id{};
  const std::string raw = b.raw(RB_COMMON_LEN, sizeof id);
  std::memcpy(&id, raw.data(), std::min(raw.size(), sizeof id));
  if (rh::field(id.user) != rh::field(rbh_conn(ctx)->user))
    if (uint16_t rc = rbh_auth(ctx, block, kPurgeOthersRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  // The request handler's processes change the tree only under this lock.
  if (uint16_t rc = rq_lock(ctx); rc != 0) return co_trc_fn_.ret(rc);
  const uint16_t rc = db_del_rq_tree(ctx, &id);
  co_trc2(ctx, 2, TRC_RB, "rb_purge_req", "db_del_rq_tree rc = %hx", rc);
  const uint16_t unlocked = rq_unlock(ctx);
  return co_trc_fn_.ret(rc != 0 ? rc : unlocked);
}

uint16_t rb_list_request(CO_CTX ctx, void*) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(0);
}
