// 'MQ' (rb_manage_tcq): hold or release the transmission queues that match
// a connection or target name, purge one queue (started on a first call and
// followed by later calls), delete or prioritise one distribution; 'MC'
// (rb_manage_comms): quiesce or activate the transmission components. Every
// action is the library's (kvxtcl for SNA/DS queues and transmission
// control, kvxsa for the rest) and every outcome goes to the message log.
//
// A purge dialogue: the first call starts it and hands the client an
// anchor of the session's handle table (RBH_ANCHOR_TCQ_PURGE) that keeps
// the library and its purge handle; the client's later calls follow it
// under that anchor until `complete` is 1, when the anchor goes. The
// library's own handle never reaches the client, so only the session that
// started a purge can follow it.
#include <algorithm>
#include <cstring>
#include <memory>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/rh/rh_queues.h"
#include "outside/kvxsa/kvxsa.h"
#include "outside/kvxtcl/kvxtcl.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kRights = 0x8000;
constexpr uint32_t kNoCommsBit = 0x40000;
constexpr uint16_t kFirst = 1;
constexpr uint16_t kTcLibrary = 1, kShLibrary = 2;

struct Purge {
  uint16_t library;
  uint16_t reserved;
  uint32_t handle;
};

void log_outcome(CO_CTX ctx, uint16_t rc, uint16_t ok_msg, uint16_t failed_msg, const std::string& name) {
  if (rc == 0)
    co_log2(ctx, ok_msg, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
  else
    co_log2(ctx, failed_msg, nullptr, CO_MSG_LOG, nullptr, "%s|%d", name.c_str(), rc);
}

SA_QUEUE_ID sa_queue(const rh::TcqQueue& q) {
  SA_QUEUE_ID id{};
  id.type = q.type;
  bytes::field_put(id.name, rh::tcq_name(q));
  return id;
}

std::string connection_field(const rh::TcqQueue& q) {
  char name[TCQ_CONN_LEN + 1] = {};
  bytes::field_put(name, sizeof name, q.connection);
  return std::string(name, TCQ_CONN_LEN);
}

uint16_t hold_release_q(CO_CTX ctx, rh::Block& b, const rh::TcqQueue& q) {
  const uint16_t action = b.u16(RB_MQ_ACTION);
  if (action != MQ_HOLD && action != MQ_RELEASE) return 0;
  uint16_t rc = 0;
  if (q.type == TCQ_SNADS) {
    const std::string conn = connection_field(q);
    rc = action == MQ_HOLD ? tc_hold_q(ctx, conn.data()) : tc_release_q(ctx, conn.data());
  } else {
    SA_QUEUE_ID id = sa_queue(q);
    rc = action == MQ_HOLD ? sh_hold_q(ctx, &id, 1) : sh_release_q(ctx, &id, 1);
  }
  if (rc == 0) b.put16(RB_MQ_NUM, static_cast<uint16_t>(b.u16(RB_MQ_NUM) + 1));
  if (action == MQ_HOLD) log_outcome(ctx, rc, KVXRB144I, KVXRB146E, rh::tcq_name(q));
  else log_outcome(ctx, rc, KVXRB145I, KVXRB147E, rh::tcq_name(q));
  return rc;
}

// The token and generation that name the distribution.
togen togen_of(const rh::Block& b) {
  togen t{};
  const std::string raw = b.raw(RB_MQ_TOGEN, sizeof t);
  std::memcpy(&t, raw.data(), std::min(raw.size(), sizeof t));
  return t;
}

void log_delete(CO_CTX ctx, uint16_t rc, uint32_t dist, const std::string& name) {
  if (rc == 0)
    co_log2(ctx, KVXRB148I, nullptr, CO_MSG_LOG, nullptr, "%d|%s", static_cast<int>(dist), name.c_str());
  else
    co_log2(ctx, KVXRB150E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%d", static_cast<int>(dist), name.c_str(), rc);
}

// Starts a purge: the library's handle under a new anchor of the session.
uint16_t start_purge(CO_CTX ctx, rh::Block& b, const rh::TcqQueue& q) {
  uint32_t handle = 0;
  uint16_t total = 0, rc = 0;
  uint16_t library = kTcLibrary;
  if (q.type == TCQ_SNADS) {
    rc = tc_purge_q(ctx, connection_field(q).c_str(), &handle, &total);
  } else {
    const SA_QUEUE_ID id = sa_queue(q);
    rc = sh_purge_q(ctx, &id, &handle, &total);
    library = kShLibrary;
  }
  if (rc == 0) co_log2(ctx, KVXRB149I, nullptr, CO_MSG_LOG, nullptr, "%s", rh::tcq_name(q).c_str());
  else co_log2(ctx, KVXRB151E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", rh::tcq_name(q).c_str(), rc);
  if (rc != 0) return rc;
  b.put16(RB_MQ_NUM, total);
  b.put16(RB_MQ_TOTAL, total);
  uint32_t anchor = 0;
  void* mem = nullptr;
  if (uint16_t arc = rbh_anchor_new(ctx, RBH_ANCHOR_TCQ_PURGE, sizeof(Purge), &anchor, &mem); arc != 0) return arc;
  *static_cast<Purge*>(mem) = Purge{library, 0, handle};
  b.put32(RB_OFF_ANCHOR, anchor);
  return 0;
}

// Follows the session's purge under the block's anchor.
uint16_t follow_purge(CO_CTX ctx, rh::Block& b) {
  void* mem = nullptr;
  uint16_t rc = rbh_anchor_get(ctx, b.u32(RB_OFF_ANCHOR), RBH_ANCHOR_TCQ_PURGE, &mem);
  if (rc != 0) return rc;
  const Purge p = *static_cast<Purge*>(mem);
  uint16_t status = 0, total = 0, remaining = 0, active = 1;
  rc = p.library == kTcLibrary ? tc_purge_q_stat(ctx, p.handle, &status, &total, &remaining, &active)
                               : sh_purge_q_stat(ctx, p.handle, &status, &total, &remaining, &active);
  if (rc == 0) {
    b.put16(RB_MQ_TOTAL, total);
    b.put16(RB_MQ_NUM, remaining);
    b.put16(RB_MQ_COMPLETE, active == 0 ? 1 : 0);
    rc = status;
  }
  if (rc != 0 || active == 0) rh::end_anchor(ctx, b, RBH_ANCHOR_TCQ_PURGE, 0);
  return rc;
}

uint16_t delete_purge_q(CO_CTX ctx, rh::Block& b, const rh::TcqQueue& q) {
  const uint16_t action = b.u16(RB_MQ_ACTION);
  if (q.type == TCQ_SNADS) rh::put_connection(b, RB_MQ_CONN, q.connection);
  if (action == MQ_PURGE)
    return b.u16(RB_OFF_LIST_FLAGS) == kFirst ? start_purge(ctx, b, q) : follow_purge(ctx, b);
  if (action != MQ_DELETE) return 0;
  const uint32_t dist = b.u32(RB_MQ_DIST);
  togen t = togen_of(b);
  uint16_t rc = 0;
  if (q.type == TCQ_SNADS) {
    rc = tc_purge_dist(ctx, connection_field(q).c_str(), dist, &t);
  } else {
    const SA_QUEUE_ID id = sa_queue(q);
    uint32_t handle = 0;
    rc = sh_purge_q_entry(ctx, &id, &handle, static_cast<uint16_t>(dist), &t);
  }
  log_delete(ctx, rc, dist, rh::tcq_name(q));
  return rc;
}

uint16_t prioritise(CO_CTX ctx, rh::Block& b, const rh::TcqQueue& q) {
  const SA_QUEUE_ID id = sa_queue(q);
  togen t = togen_of(b);
  const uint16_t rc = sh_prty_q_entry(ctx, &id, static_cast<uint16_t>(b.u32(RB_MQ_DIST)), &t);
  log_outcome(ctx, rc, KVXRB152I, KVXRB153E, rh::tcq_name(q));
  return rc;
}

uint16_t act_on(CO_CTX ctx, rh::Block& b, const rh::TcqQueue& q) {
  switch (b.u16(RB_MQ_ACTION)) {
    case MQ_HOLD:
    case MQ_RELEASE: return hold_release_q(ctx, b, q);
    case MQ_PURGE:
    case MQ_DELETE: return delete_purge_q(ctx, b, q);
    case MQ_PRIORITY: return prioritise(ctx, b, q);
    default: return RB_RC_BAD_ACTION;
  }
}

// The queue of a later call: the block's own fields.
TCQ_LIST* one_queue(const rh::Block& b, std::unique_ptr<TCQ_LIST>& list) {
  list.reset(new (std::nothrow) TCQ_LIST{});
  if (!list) return nullptr;
  uint8_t* e = list->entries[0];
  bytes::field_put(reinterpret_cast<char*>(e + TCQ_CONN), TCQ_CONN_LEN, b.text(RB_MQ_CONN, TCQ_CONN_LEN));
  bytes::field_put(reinterpret_cast<char*>(e + TCQ_ALIAS), TCQ_ALIAS_LEN, b.text(RB_MQ_ALIAS, TCQ_ALIAS_LEN));
  bytes::store16le(e + TCQ_TYPE, b.u16(RB_MQ_TYPE));
  list->count = 1;
  return list.get();
}

// ---- 'MC' ------------------------------------------------------------------------------

struct CommsAction {
  uint16_t action;
  bool quiesce;
  uint16_t sts;  // 0: transmission control only; else kvxsa's components
  bool tc;
};
constexpr CommsAction kCommsActions[] = {
    {1, true, 0, true},   {2, false, 0, true},  {4, true, 2, false},  {8, false, 2, false},
    {16, true, 1, false}, {32, false, 1, false}, {21, true, 3, true}, {42, false, 3, true},
};

uint16_t component(CO_CTX ctx, bool quiesce, const char* text, uint16_t rc) {
  if (rc == 0)
    co_log2(ctx, quiesce ? KVXRB140I : KVXRB142I, nullptr, CO_MSG_LOG, nullptr, "%s", text);
  else
    co_log2(ctx, quiesce ? KVXRB141E : KVXRB143E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", text, rc);
  return rc;
}

}  // namespace

uint16_t rb_manage_tcq(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  const bool local = b.u16(RB_MQ_TYPE) == TCQ_LOCAL && b.text(RB_MQ_CONN, TCQ_CONN_LEN).empty();
  uint16_t rc = rh::tcq_entry_checks(ctx, b, local, kRights);
  if (rc != 0) return co_trc_fn_.ret(rc);
  const uint16_t action = b.u16(RB_MQ_ACTION);
  std::unique_ptr<TCQ_LIST> list;
  if (b.u16(RB_OFF_LIST_FLAGS) & kFirst) {
    rc = rh::tcq_resolve(ctx, b, RB_MQ_CONN, RB_MQ_ALIAS, RB_MQ_TYPE, list);
    if (rc == RB_RC_NO_QUEUES) co_trc2(ctx, 2, TRC_RB, "rb_manage_tcq", "There are no entries satisfying input parameters");
    if (rc == 0 && list->count > 1 && action >= MQ_PURGE) {
      co_trc2(ctx, 2, TRC_RB, "rb_manage_tcq", "There are more than one entry matching - quit");
      rc = RB_RC_MANY_QUEUES;
    }
  } else if (!one_queue(b, list)) {
    rc = RB_RC_NO_MEMORY;
  }
  if (rc != 0) return co_trc_fn_.ret(rc);
  b.put16(RB_MQ_NUM, 0);
  for (uint16_t i = 0; i < list->count; ++i) {
    const rh::TcqQueue q = rh::tcq_at(*list, i);
    if (action == MQ_PRIORITY && q.type == TCQ_SNADS) {
      co_trc2(ctx, 2, TRC_RB, "rb_manage_tcq", "Prioritize command not supported for snads queues");
      rc = RB_RC_BAD_ACTION;
      break;
    }
    rc = act_on(ctx, b, q);
  }
  return co_trc_fn_.ret(rc);
}

uint16_t rb_manage_comms(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  if (uint16_t rc = rbh_auth(ctx, block, kRights, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  if (const RBH_CONN* conn = rbh_conn(ctx); conn && (conn->auth & kNoCommsBit)) return co_trc_fn_.ret(RB_RC_NO_COMMS);
  const uint16_t action = b.u16(RB_MC_ACTION);
  const CommsAction* a = nullptr;
  for (const CommsAction& c : kCommsActions)
    if (c.action == action) a = &c;
  if (!a) {
    co_trc2(ctx, 2, TRC_RB, "rb_manage_comms", "Unknown action");
    return co_trc_fn_.ret(RB_RC_BAD_ACTION);
  }
  uint16_t rc = 0, remembered = 0;
  if (a->sts) {
    rc = component(ctx, a->quiesce, "STS", a->quiesce ? sh_quiesce_sts(ctx, a->sts) : sh_activate_sts(ctx, a->sts));
    if (a->tc && (rc == SA_RC_NOT_STARTED || rc == SA_RC_BUSY)) {
      co_trc2(ctx, 2, TRC_RB, "rb_manage_comms", "scheduler not available");
      remembered = rc;
      rc = 0;
    }
  }
  if (rc == 0 && a->tc)
    rc = component(ctx, a->quiesce, "TC", a->quiesce ? tc_quiesce(ctx, b.u16(RB_MC_QUIESCE_OPT)) : tc_activate(ctx));
  return co_trc_fn_.ret(rc == 0 && remembered ? remembered : rc);
}
