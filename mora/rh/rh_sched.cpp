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
//
// The inventory of a newly registered target is a request of type 14 for
// that target alone, dated a minute ahead in local time, submitted like
// every request of this server. The installation names no user exit for
// configuration records: the exit calls answer 0 ("no exit").
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/qentry.h"
#include "mora/co/sysquery.h"
#include "mora/co/secq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgtab.h"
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

// Local time now plus `seconds`.
date_time local_time_in(CO_CTX ctx, int32_t seconds) {
  date_time when{};
  co_date_time(ctx, &when.date, &when.time);
  co_sec_to_time(ctx, &when.date, &when.time, co_time_to_sec(ctx, &when.date, &when.time) + seconds);
  when.time.zone = 0;
  return when;
}

// The inventory request of one target, without its request number.
std::vector<std::byte> inventory_request(CO_CTX ctx, const std::string& target) {
  constexpr uint16_t kListLen = sizeof(V_TARGET_STRUCT) + 64;
  const uint32_t length = QE_EMPTY_LEN + 4 + kListLen;
  std::vector<std::byte> buffer(length);
  co::bytes::store16le(buffer.data() + QE_FIXED_LEN, V_LAST_VECTOR);
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(buffer.data());
  char server[64] = {};
  co_get_target(ctx, server, nullptr);
  const RBH_CONN* conn = rbh_conn(ctx);
  std::memcpy(e->req_id.server, server, sizeof server);
  rh::fill_local_entry(ctx, e, Q_RET_INV_REQ);
  co::bytes::field_put(e->user, rh::request_user(conn));
  e->submitted = local_time_in(ctx, 0);
  e->sched_date_time = local_time_in(ctx, 60);
  co::bytes::field_put(e->destination, target);
  co::bytes::field_put(e->final_destination, target);
  co_init_glob(ctx, &e->term_procedure);
  auto* list = static_cast<std::byte*>(co_qadd_vect(ctx, e, length, V_TARGET_LIST, kListLen));
  co::bytes::store16le(list, 1);
  co::bytes::field_put(reinterpret_cast<char*>(list + sizeof(V_TARGET_STRUCT)), 64, target);
  buffer.resize(length - 4);
  return buffer;
}

}  // namespace

std::string rh::request_user(const RBH_CONN* conn) {
  if (!conn) return std::string();
  return conn->client_kind == RB_CLIENT_AGENT ? std::string("Administrator") : rh::field(conn->user);
}

void rh::fill_local_entry(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t type) {
  const RBH_CONN* conn = rbh_conn(ctx);
  co::bytes::field_put(e->req_id.user, request_user(conn));
  std::memset(&e->exec_time_wnd.notbef.time, 0xFF, sizeof(mrx_time));
  e->exec_time_wnd.notaft.date.year = CO_NO_YEAR;
  std::memset(&e->exec_time_wnd.notaft.time, 0xFF, sizeof(mrx_time));
  e->exec_wnd_word = 1;
  e->status = RQ_NOT_STARTED;
  e->local_origin = 1;
  e->type = type;
  set_category(ctx, type, &e->category);
  std::memcpy(e->originator, e->req_id.server, sizeof e->req_id.server);
  DC_NAMES& n = e->dc_names;
  n.data_ufid.file_id = QE_NO_UFID;
  n.int_source_ufid.file_id = QE_NO_UFID;
  co_init_glob(ctx, &n.fetch_name);
  co_init_glob(ctx, &n.stored_name.glob);
  co_init_glob(ctx, &n.delete_name);
  co_init_glob(ctx, &n.fourth_name.glob);
  n.fetch_kind = n.stored_kind = n.delete_kind = DC_NAME_NONE;
  if (conn) std::memcpy(e->source, conn->target, sizeof e->source);
}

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

uint16_t sched_inv(CO_CTX ctx, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  const std::string name = target ? target : "";
  std::vector<std::byte> request;
  try {
    request = inventory_request(ctx, name);
  } catch (const std::bad_alloc&) {
    return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  }
  auto* e = reinterpret_cast<QUEUE_ENTRY*>(request.data());
  uint16_t rc = rh_init(ctx);
  if (rc == 0) rc = rbh_get_seqno(ctx, e->req_id.user, &e->req_id.seq_no);
  if (rc == 0) rc = rh_sched_req(ctx, e, static_cast<uint32_t>(request.size()));
  if (rc == RQ_NOT_RUNNING)
    co_log2(ctx, KVXRB066E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
  else if (rc != 0)
    co_log2(ctx, KVXRB057E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", name.c_str(), rc);
  return co_trc_fn_.ret(rc);
}

uint16_t check_focal(CO_CTX ctx, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  const auto* list = static_cast<const DB_FOCAL_LIST*>(co_croca(ctx, 24));
  const uint32_t capacity = list->max == 0 || list->max > DB_FOCAL_MAX ? DB_FOCAL_MAX : list->max;
  const uint32_t count = std::min(list->count, capacity);
  const std::string_view name(target ? target : "");
  for (uint32_t i = 0; i < count; ++i)
    if (co::bytes::field_get(list->entry[i].target_name) == name) return co_trc_fn_.ret(0);
  return co_trc_fn_.ret(count < capacity ? 0 : RB_RC_FOCAL_FULL);
}

uint16_t get_tg_stat(CO_CTX ctx, const char* target, void* status, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  TRG_STAT stat{};
  // The status part is read under the table's lock, which only the
  // matching write gives back: the same part is written unchanged.
  uint16_t rc = db_get_trg_stat(ctx, target, &stat);
  if (rc != 0) return co_trc_fn_.ret(rc);
  rc = db_put_trg_stat(ctx, target, &stat);
  if (rc == 0) std::memcpy(status, &stat, std::min<size_t>(length, sizeof stat));
  return co_trc_fn_.ret(rc);
}

uint16_t rb_trgcfg_usrx(CO_CTX ctx, uint16_t, DB_TARGET_CONFIG*, const DB_TARGET_CONFIG*) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(0);
}

uint16_t rb_usrcfg_usrx(CO_CTX ctx, uint16_t, USER_DEFINITION*, const USER_DEFINITION*) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(0);
}
