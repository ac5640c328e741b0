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
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/rb_register.h"
#include "mora/co/qentry.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_sched.h"
#include "mora/rq/rq.h"
#include "mora/sw/sw.h"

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

// ---- registration of an unknown target ------------------------------------------------

// Fields of the 'ON' block that registration reads.
constexpr size_t kOnProtocol = 268;
constexpr size_t kOnAddress = 270;
constexpr size_t kOnIpAddress = 526;
constexpr size_t kOnMode = 544;
constexpr size_t kOnShortName = 554;
constexpr uint32_t kAllRights = 0xFFFFFF;
constexpr uint32_t kRegisterWaitMs = 10000;

// Bytes of the block's address field that a protocol's address takes
// (network id, LU name and mode for SNA; the name for NetBIOS; the address,
// network, node and socket for IPX; the telephone number): 0 for TCP/IP,
// which has its own two fields, and for a protocol without an address.
size_t address_len(uint16_t protocol) {
  switch (protocol) {
    case CO_PROT_SNA: return 27;
    case CO_PROT_NBI: return 16;
    case CO_PROT_IPX: return 61;
    case CO_PROT_ASY: return 40;
    default: return 0;
  }
}

void set_address(CO_CTX ctx, const rh::Block& b, CFG_PROTOCOL& net) {
  net.protocol = b.u16(kOnProtocol);
  if (net.protocol == CO_PROT_TCP) {
    constexpr size_t kHostLen = 256;
    bytes::field_put(net.address, kHostLen, b.text(kOnAddress, kHostLen));
    bytes::field_put(net.address + kHostLen, sizeof net.address - kHostLen, b.text(kOnIpAddress, 18));
  } else if (const size_t n = address_len(net.protocol); n > 0) {
    const std::string raw = b.raw(kOnAddress, n);
    std::memcpy(net.address, raw.data(), raw.size());
  } else {
    co_trc2(ctx, 2, TRC_RB, "rb_auto_register", "Unknown protocol for this target");
  }
}

std::unique_ptr<DB_TARGET_CONFIG> new_target(CO_CTX ctx, const rh::Block& b, const std::string& server) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(rec.get(), 0, sizeof *rec);
  TRG_CNTL& t = rec->fixed;
  bytes::field_put(t.target_name, b.text(RB_ON_TARGET, kNameLen));
  bytes::field_put(t.description, "AUTO REGISTERED");
  const std::string ren = b.raw(kOnShortName, sizeof t.rr.ren);
  std::memcpy(t.rr.ren, ren.data(), ren.size());
  t.type = static_cast<uint8_t>(b.u16(RB_ON_TARGET_TYPE) | DB_TARGET_LOCAL);
  t.os_code = static_cast<uint8_t>(b.u16(RB_ON_TARGET_OS));
  t.mode = static_cast<uint8_t>(b.raw(kOnMode, 1).front());
  t.log[1] = 1;
  for (DB_TIME_WINDOW& w : t.windows) w = {{0, 0, 0, 0}, {23, 59, 59, 0}};
  bytes::field_put(rec->server_name, server);
  set_address(ctx, b, rec->network_config);
  return rec;
}

// Checks 1 to 4 of a registration: 0 or the refusal's code.
uint16_t may_register(CO_CTX ctx, const rh::Block& b, const std::string& server) {
  const uint16_t kind = b.u16(RB_ON_CLIENT_KIND);
  if (!(b.u16(RB_ON_TARGET_TYPE) & DB_CLIENT) || kind < RB_CLIENT_UI || kind > RB_CLIENT_CLI)
    return RB_RC_NO_TARGET;
  const std::string ren = b.raw(kOnShortName, 8);
  if (bytes::field_get(ren.data(), ren.size()).empty()) return RB_RC_NO_SHORT_NAME;
  // The short name in this server's network must be free: no target, group
  // or dynamic group may use it, as for a target added by hand.
  const auto* db = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  char rr[16];
  std::memcpy(rr, db->local_ren, 8);
  std::memcpy(rr + 8, ren.data(), 8);
  const uint16_t rc = check_id(ctx, rr);
  if (rc == RB_RC_DSU_IN_USE) return RB_RC_SHORT_NAME_USED;
  if (rc != 0) return rc;
  if (b.text(RB_ON_SERVER, kNameLen) != server) return RB_RC_OTHER_SERVER;
  return 0;
}

// The session acts with every right until session start puts the
// registered target's user, rights and keys in place.
void registration_session(CO_CTX ctx, rh::Block& b) {
  RBH_CONN* conn = rbh_conn(ctx);
  bytes::field_put(conn->target, b.text(RB_ON_TARGET, kNameLen));
  bytes::field_put(conn->user, "root");
  bytes::field_put(co_tcb(ctx)->user, "root");
  conn->target_os = b.u16(RB_ON_TARGET_OS);
  conn->client_kind = b.u16(RB_ON_CLIENT_KIND);
  conn->auth = kAllRights;
  conn->dak = conn->tak = 0xFFFFFFFF;
  b.put32(RB_ON_AUTH, kAllRights);
}

// Lets the scheduler serve the new target at once: no retry period holds it back.
void end_retry_period(CO_CTX ctx, const std::string& target) {
  SW_HANDLE work{};
  if (sw_open(ctx, &work) != 0) return;
  if (sw_lock(ctx, &work) == 0) {
    if (TGT_CONFIG* t = sw_find_target(ctx, &work, target.c_str())) t->status_flags &= ~SH_RETRYING;
    sw_unlock(ctx, &work);
  }
  sw_close(ctx, &work);
}

}  // namespace

uint16_t rh::auto_register(CO_CTX ctx, void* block, bool* registered) {
  CO_TRACE_FUNCTION(ctx);
  *registered = false;
  rh::Block b(block);
  const std::string server = server_name(ctx);
  const std::string target = b.text(RB_ON_TARGET, kNameLen);
  std::unique_ptr<DB_TARGET_CONFIG> rec;
  {
    rh::Sema4Hold hold(ctx);
    if (hold.rc() != 0) return co_trc_fn_.ret(RB_RC_INTERNAL);
    // Another session of the same target may have registered it meanwhile.
    TRG_CNTL head{};
    const char* key = target.c_str();
    if (db_get(ctx, DB_TRG, 1, &key, &head, 148) == 0) return co_trc_fn_.ret(0);
    if (uint16_t rc = may_register(ctx, b, server); rc != 0) return co_trc_fn_.ret(rc);
    rec = new_target(ctx, b, server);
    registration_session(ctx, b);
    key = rec->fixed.target_name;
    const uint16_t rc = db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
    if (rc != 0 && rc != DBE_REPLACED) return co_trc_fn_.ret(rc);
  }
  *registered = true;
  co_set_signal(ctx, EV_CFG, 1);
  co_log2(ctx, KVXRB052I, nullptr, CO_MSG_LOG, nullptr, "%s", target.c_str());
  // The request handler reads the new target on the signal before the
  // report about it arrives.
  co_delay(ctx, kRegisterWaitMs);
  rb_sched_autoreg(ctx, rec.get(), S_TARGET_CONFIG, RB_AUTOREG_ADD);
  end_retry_period(ctx, target);
  return co_trc_fn_.ret(0);
}

uint16_t rb_auto_register(CO_CTX ctx, void* block) {
  bool registered = false;
  return rh::auto_register(ctx, block, &registered);
}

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
  for (size_t i = 0; i < std::size(e->ng_values); i += 3) e->ng_values[i] = 0xFFFFFFFF;
  rh::fill_local_entry(ctx, e, Q_AUTOREG_RPT);
  e->unsolicited = 1;
  std::memcpy(e->destination, e->req_id.server, sizeof e->req_id.server);
  std::memcpy(e->final_destination, e->req_id.server, sizeof e->req_id.server);
  const RBH_CONN* conn = rbh_conn(ctx);
  if (conn) std::memcpy(e->user, conn->user, sizeof e->user);
}
