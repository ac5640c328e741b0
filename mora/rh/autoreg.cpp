// Automatic target registration and the registration reports of target
// changes (formats in autoreg.h).
//
// A report names the target as the request handler's peers know it: a
// configuration record carries this server's network name (RGN) in its
// address; a parameters or hardware record is named "<short name>_<RGN>".
// The caller's structure is never changed: the names are set in the copy
// that goes into the entry.
//
// Parameter sets go out in chunks of at most 100 parameters, each a whole
// parameters record of its own; every chunk is queued even when an earlier
// one failed, and the code of the last one counts.
//
// Registration at session start runs while the session start holds
// RBH_SEMA4 for the lookup and the write only: the 10-second wait that gives
// the request handler time to read the new target is spent without it.
#include "mora/rh/autoreg.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/qentry.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_sched.h"
#include "mora/rq/rq.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kNameLen = 64;
constexpr uint32_t kHeadLen = 20;      // action, count, type, length, and the 4 bytes behind the structure
constexpr uint32_t kParmsHead = offsetof(DB_TARGET_PARMS, parm);
constexpr uint32_t kChunkLen = kParmsHead + RB_AUTOREG_PARMS_PER_ENTRY * sizeof(DB_TRG_PARM);
static_assert(kChunkLen == 6268);

std::string server_name(CO_CTX ctx) {
  char name[kNameLen] = {};
  co_get_target(ctx, name, nullptr);
  return std::string(bytes::field_get(name, sizeof name));
}

// The network name (RGN, 8 bytes) of this server's own target record.
uint16_t server_rgn(CO_CTX ctx, const std::string& server, DB_RR& rr) {
  TRG_CNTL head{};
  if (uint16_t rc = rh::read_target(ctx, server, &head, 148); rc != 0) return rc;
  rr = head.rr;
  return 0;
}

// "<short name>_<RGN>" of a target.
uint16_t generated_name(CO_CTX ctx, const std::string& target, const std::string& server, std::string& name) {
  TRG_CNTL head{};
  if (uint16_t rc = rh::read_target(ctx, target, &head, 148); rc != 0) return rc;
  DB_RR own{};
  if (uint16_t rc = server_rgn(ctx, server, own); rc != 0) return rc;
  name = std::string(bytes::field_get(head.rr.ren, sizeof head.rr.ren)) + "_" +
         std::string(bytes::field_get(own.rgn, sizeof own.rgn));
  return 0;
}

uint32_t report_action(uint32_t action) {
  if (action == RB_AUTOREG_ADD || action == RB_AUTOREG_REPLACE) return RB_AUTOREG_ADD;
  return action == RB_AUTOREG_DELETE ? RB_AUTOREG_DELETE : RB_AUTOREG_UPDATE;
}

// One registration report around `structure`, queued: the code of its queueing.
uint16_t queue_report(CO_CTX ctx, const std::string& server, uint32_t action, uint32_t type,
                      std::span<const std::byte> structure) {
  const uint32_t vector_len = kHeadLen + static_cast<uint32_t>(structure.size());
  const uint32_t entry_len = QE_EMPTY_LEN + vector_len;
  std::vector<std::byte> buffer;
  try {
    buffer.assign(entry_len + 4, std::byte{0});
  } catch (const std::bad_alloc&) {
    return RB_RC_NO_MEMORY;
  }
  auto* entry = reinterpret_cast<QUEUE_ENTRY*>(buffer.data());
  bytes::store16le(buffer.data() + QE_FIXED_LEN, V_LAST_VECTOR);
  auto* data = static_cast<std::byte*>(
      co_qadd_vect(ctx, entry, entry_len + 4, V_AUTOREG_VECTOR, static_cast<uint16_t>(vector_len)));
  if (!data) return RB_RC_INTERNAL;
  co::ByteWriter w(data, vector_len);
  w.u32(report_action(action));
  w.u32(1);
  w.u32(type);
  w.u32(static_cast<uint32_t>(structure.size()));
  w.bytes(structure.data(), structure.size());
  w.zeros(4);

  bytes::field_put(entry->req_id.server, server);
  set_autoreg_qentry(ctx, entry);
  if (uint16_t rc = rh_init(ctx); rc != 0) return rc;
  const std::string user(bytes::field_get(entry->req_id.user, sizeof entry->req_id.user));
  if (uint16_t rc = rbh_get_seqno(ctx, user.c_str(), &entry->req_id.seq_no); rc != 0) return rc;
  return rh_sched_req(ctx, entry, entry_len);
}

// The parameters record cut into chunks of at most 100 parameters, each
// queued as a parameters record of its own under `name`.
uint16_t queue_parms(CO_CTX ctx, const std::string& server, uint32_t action, const std::string& name,
                     const std::byte* record) {
  const uint16_t total = std::min<uint16_t>(bytes::load16le(record + offsetof(DB_TARGET_PARMS, num_parms)),
                                            DB_MAX_TRG_PARMS);
  std::vector<std::byte> chunk(kChunkLen);
  uint16_t rc = 0;
  uint16_t sent = 0;
  do {
    const uint16_t n = std::min<uint16_t>(total - sent, RB_AUTOREG_PARMS_PER_ENTRY);
    std::fill(chunk.begin(), chunk.end(), std::byte{0});
    bytes::field_put(reinterpret_cast<char*>(chunk.data()), kNameLen, name);
    bytes::store16le(chunk.data() + offsetof(DB_TARGET_PARMS, num_parms), n);
    std::memcpy(chunk.data() + kParmsHead, record + kParmsHead + sent * sizeof(DB_TRG_PARM), n * sizeof(DB_TRG_PARM));
    rc = queue_report(ctx, server, action, S_TARGET_PARMS, chunk);
    sent = static_cast<uint16_t>(sent + n);
  } while (sent < total);
  return rc;
}

// A copy of the structure with the name its report carries.
uint16_t named_copy(CO_CTX ctx, const std::string& server, const void* structure, uint32_t type, uint32_t action,
                    std::vector<std::byte>& copy, std::string& name) {
  const auto* in = static_cast<const std::byte*>(structure);
  const size_t len = type == S_TARGET_HW ? sizeof(DB_TARGET_HW)
                     : action == RB_AUTOREG_DELETE && type == S_TARGET_CONFIG ? kNameLen
                     : type == S_TARGET_CONFIG ? sizeof(DB_TARGET_CONFIG)
                                               : kParmsHead;
  copy.assign(in, in + len);
  name = std::string(bytes::field_get(reinterpret_cast<const char*>(in), kNameLen));
  if (type == S_TARGET_CONFIG) {
    if (action == RB_AUTOREG_DELETE) return 0;
    DB_RR own{};
    if (uint16_t rc = server_rgn(ctx, server, own); rc != 0) return rc;
    std::memcpy(copy.data() + offsetof(TRG_CNTL, rr), own.rgn, sizeof own.rgn);
    return 0;
  }
  if (uint16_t rc = generated_name(ctx, name, server, name); rc != 0) return rc;
  bytes::field_put(reinterpret_cast<char*>(copy.data()), kNameLen, name);
  return 0;
}

}  // namespace

uint16_t rb_sched_autoreg(CO_CTX ctx, void* structure, uint32_t type, uint32_t action) {
  CO_TRACE_FUNCTION(ctx);
  if (!structure || type < S_TARGET_CONFIG || type > S_TARGET_HW) return co_trc_fn_.ret(RB_RC_INTERNAL);
  const std::string server = server_name(ctx);
  std::vector<std::byte> copy;
  std::string name;
  if (uint16_t rc = named_copy(ctx, server, structure, type, action, copy, name); rc != 0) return co_trc_fn_.ret(rc);

  const uint16_t rc = type == S_TARGET_PARMS
                          ? queue_parms(ctx, server, action, name, static_cast<const std::byte*>(structure))
                          : queue_report(ctx, server, action, type, copy);
  if (rc == RQ_NOT_RUNNING) {
    co_log2(ctx, KVXRB157E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    return co_trc_fn_.ret(0);
  }
  if (rc != 0) co_log2(ctx, KVXRB158E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name.c_str());
  return co_trc_fn_.ret(rc);
}

void set_autoreg_qentry(CO_CTX ctx, QUEUE_ENTRY* e) {
  const RBH_CONN* conn = rbh_conn(ctx);
  for (size_t i = 0; i < 12; i += 3) e->ng_values[i] = 0xFFFFFFFF;
  const std::string user = conn ? rh::field(conn->user) : std::string();
  bytes::field_put(e->req_id.user,
                   conn && conn->client_kind == RB_CLIENT_AGENT ? std::string("Administrator") : user);
  e->req_id.seq_no = 0;
  e->req_id.recursion_no = 0;
  e->sched_date_time = {};
  e->exec_time_wnd.notbef = {};
  std::memset(&e->exec_time_wnd.notbef.time, 0xFF, sizeof e->exec_time_wnd.notbef.time);
  e->exec_time_wnd.notaft = {};
  e->exec_time_wnd.notaft.date.year = CO_NO_YEAR;
  std::memset(&e->exec_time_wnd.notaft.time, 0xFF, sizeof e->exec_time_wnd.notaft.time);
  e->exec_wnd_word = 1;
  e->status = RQ_NOT_STARTED;
  e->unsolicited = 1;
  e->local_origin = 1;
  set_category(ctx, Q_AUTOREG_RPT, &e->category);
  e->type = Q_AUTOREG_RPT;
  for (char* f : {e->originator, e->destination, e->final_destination})
    std::memcpy(f, e->req_id.server, sizeof e->req_id.server);
  DC_NAMES& n = e->dc_names;
  n.data_ufid.file_id = QE_NO_UFID;
  n.int_source_ufid.file_id = QE_NO_UFID;
  n.data_file = {};
  n.int_source_file = {};
  co_init_glob(ctx, &n.fetch_name);
  co_init_glob(ctx, &n.stored_name.glob);
  co_init_glob(ctx, &n.delete_name);
  co_init_glob(ctx, &n.fourth_name.glob);
  n.fetch_kind = n.stored_kind = n.delete_kind = DC_NAME_NONE;
  if (conn) std::memcpy(e->source, conn->target, sizeof e->source);
  std::memset(e->type_data, 0, 6);
  bytes::field_put(e->user, user);
}
