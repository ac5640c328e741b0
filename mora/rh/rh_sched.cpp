// The request-handler input queue interface of a session: the openings of
// the request handler's queues (rh_init), of the scheduler's queues and
// the correlator file (sched_init), of an agent's work queue
// (open_request_q); the one writer of request-handler input records
// (rh_sched_req); the category of an entry type; the correlator sequence;
// request sequence numbers; and the routines the configuration functions
// share (the fixed part of a locally built entry, the focal-point check,
// a target's status, the configuration user exits).
//
// Queues (block size 512; each opened once per session, kept under a
// session anchor and closed by rbh_free_queue at the session's end or when
// an opening fails):
//   KVXRHIPT "F "  rh_init          request-handler input
//   KVXRHORD "D "  rh_init, not for agent sessions
//   KVXSHIPT "F "  sched_init       scheduler input: the agents' reports
//   KVXSHSCH "D "  sched_init       schedule queue: the work handed to agents
//
// Submission: the record put on KVXRHIPT is the caller's entry byte for
// byte, then FF FF 00 00 (one more end-of-vectors marker). The request
// handler's state is read first, without a lock (two words of its ordered
// list): a full list refuses everything but a cancel, so that a client
// learns at once that nothing will be taken, and a cancel can still stop a
// request; a handler that does not run leaves the entry queued for its
// next start and says so (0x4500). A server-to-server session skips the
// test: the peer's entries are never refused here.
//
// Correlator file "correlat" in FILE PATH: the 8 bytes of RBH_CNTL from
// offset 4 (sequence u32, then the date), rewritten with a synchronous
// write at every step of the sequence.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/reqid.h"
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
#include "mora/vl/kvxvl.h"

namespace {

constexpr uint16_t kQueueBlocks = 128;
constexpr uint16_t kQueueBlockSize = 512;
constexpr size_t kCorrLen = 8;  // sequence and date, as RBH_CNTL holds them from offset 4

// Opens one queue of the session under its anchor.
uint16_t open_queue(CO_CTX ctx, const char* name, const char* mode, uint32_t& anchor) {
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

std::string type_text(CO_CTX ctx, uint16_t type) {
  char text[VL_REQ_STR_LEN] = {};
  vl_get_req_str(ctx, type, text);
  return std::string(co::bytes::field_get(text, sizeof text));
}

std::string corr_path(CO_CTX ctx) {
  char dir[512] = {};
  co_get_qlon_path(ctx, dir, nullptr);
  return std::string(co::bytes::field_get(dir, sizeof dir)) + "correlat";
}

std::byte* corr_bytes(CO_CTX ctx) { return reinterpret_cast<std::byte*>(rh::cntl(ctx)) + offsetof(RBH_CNTL, corr_seq); }

// Opens the correlator file of a UI session and reads its 8 bytes into
// RBH_CNTL. A file made just now is empty: the area keeps what it holds.
uint16_t open_correlator(CO_CTX ctx, RBH_CONN& conn) {
  if (co_open(ctx, corr_path(ctx).c_str(), CO_O_RDWR | CO_O_CREAT, &conn.corr_file) != 0) {
    conn.corr_file = -1;
    return RB_RC_CORRELATOR;
  }
  std::byte buffer[kCorrLen] = {};
  uint16_t length = kCorrLen;
  if (co_read(ctx, conn.corr_file, buffer, &length) != 0 || (length != 0 && length != kCorrLen))
    return RB_RC_CORRELATOR;
  if (length == kCorrLen) std::memcpy(corr_bytes(ctx), buffer, kCorrLen);
  return 0;
}

// The agent work block of the session: the work-queue handle and the
// target the scheduler library named.
struct AgentWork {
  SW_HANDLE handle;
  SW_TRG_ID id;
  bool area_open;
};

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
  if (conn->rh_open) {
    co_trc2(ctx, 2, TRC_RB, "rh_init", "Already initialized");
    return co_trc_fn_.ret(0);
  }
  bool ok = open_queue(ctx, "KVXRHIPT", "F ", conn->rh_input) == 0;
  // An agent only reports and asks for work: it never lists the ordered queue.
  if (ok && conn->client_kind != RB_CLIENT_AGENT) ok = open_queue(ctx, "KVXRHORD", "D ", conn->rh_ordered) == 0;
  if (!ok) {
    rbh_free_queue(ctx);
    return co_trc_fn_.ret(RB_RC_INTERNAL);
  }
  conn->rh_open = 1;
  return co_trc_fn_.ret(0);
}

uint16_t sched_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return co_trc_fn_.ret(RB_RC_NO_SESSION);
  if (conn->sched_open) {
    co_trc2(ctx, 2, TRC_RB, "sched_init", "Already initialized");
    return co_trc_fn_.ret(0);
  }
  conn->corr_file = -1;
  uint16_t rc = 0;
  if (open_queue(ctx, "KVXSHIPT", "F ", conn->sched_input) != 0 ||
      open_queue(ctx, "KVXSHSCH", "D ", conn->sched_queue) != 0)
    rc = RB_RC_INTERNAL;
  if (rc == 0 && conn->client_kind == RB_CLIENT_UI) rc = open_correlator(ctx, *conn);
  if (rc != 0) {
    rbh_free_queue(ctx);
    return co_trc_fn_.ret(rc);
  }
  conn->sched_open = 1;
  return co_trc_fn_.ret(0);
}

uint16_t open_request_q(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RBH_CONN* conn = rbh_conn(ctx);
  if (!conn) return co_trc_fn_.ret(RB_RC_NO_SESSION);
  if (conn->sched_work) return co_trc_fn_.ret(0);
  void* memory = nullptr;
  if (rbh_anchor_new(ctx, RBH_ANCHOR_SCHED_WORK, sizeof(AgentWork), &conn->sched_work, &memory) != 0) {
    co_trc2(ctx, 1, TRC_RB, "open_request_q", "Allocation failure");
    return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  }
  auto* work = static_cast<AgentWork*>(memory);
  uint16_t rc = sw_open(ctx, &work->handle);
  work->area_open = rc == 0;
  if (rc == 0) rc = sw_open_daca_q(ctx, &work->handle, rh::field(conn->target).c_str(), &work->id);
  if (rc != 0) {
    co_trc2(ctx, 1, TRC_RB, "open_request_q", "Error while opening request queue.  Releasing resources");
    rh::close_agent_work(ctx, *conn);
  }
  return co_trc_fn_.ret(rc);
}

void rh::close_agent_work(CO_CTX ctx, RBH_CONN& conn) {
  void* memory = nullptr;
  if (conn.sched_work && rbh_anchor_get(ctx, conn.sched_work, RBH_ANCHOR_SCHED_WORK, &memory) == 0) {
    auto* work = static_cast<AgentWork*>(memory);
    sw_close_daca_q(ctx, &work->handle);
    if (work->area_open) sw_close(ctx, &work->handle);
    rbh_anchor_free(ctx, conn.sched_work, RBH_ANCHOR_SCHED_WORK);
  }
  conn.sched_work = 0;
}

bool rh::agent_work(CO_CTX ctx, SW_HANDLE** handle, SW_TRG_ID** id) {
  const RBH_CONN* conn = rbh_conn(ctx);
  void* memory = nullptr;
  if (!conn || rbh_anchor_get(ctx, conn->sched_work, RBH_ANCHOR_SCHED_WORK, &memory) != 0) return false;
  *handle = &static_cast<AgentWork*>(memory)->handle;
  *id = &static_cast<AgentWork*>(memory)->id;
  return true;
}

uint16_t rh_sched_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  RBH_CONN* conn = rbh_conn(ctx);
  void* q = nullptr;
  if (!conn || !conn->rh_open || rbh_anchor_get(ctx, conn->rh_input, RBH_ANCHOR_QUEUE, &q) != 0)
    return co_trc_fn_.ret(RB_RC_NO_SESSION);
  const uint32_t record_len = length + 4;
  if (length < QE_FIXED_LEN || record_len > QE_MAX_LEN) return co_trc_fn_.ret(RB_RC_INTERNAL);

  uint16_t state = 0;
  if (conn->client_kind != RB_CLIENT_STS) {
    int16_t full = 0;
    uint16_t count = 0;
    state = rq_status(ctx, &full, &count);
    if (state != 0 && state != RQ_NOT_RUNNING) {
      co_trc2(ctx, 1, TRC_RB, "rh_sched_req", "error other than full or OK: %hx", state);
      return co_trc_fn_.ret(state);
    }
    if (state == 0 && full && entry->type != Q_CANCEL_CMD) {
      co_trc2(ctx, 2, TRC_RB, "rh_sched_req", "RH full (%u entries)", count);
      co_log2(ctx, KVXRB110E, nullptr, CO_MSG_LOG, nullptr, "%s", type_text(ctx, entry->type).c_str());
      return co_trc_fn_.ret(RB_RC_RH_FULL);
    }
  }
  std::vector<std::byte> record;
  try {
    record.resize(record_len);
  } catch (const std::bad_alloc&) {
    return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  }
  std::memcpy(record.data(), entry, length);
  co::bytes::store16le(record.data() + length, V_LAST_VECTOR);
  co::bytes::store16le(record.data() + length + 2, 0);
  if (uint16_t rc = co_put_secq(ctx, static_cast<CO_QUEUE_REC*>(q), record.data(),
                                static_cast<uint16_t>(record_len), nullptr, nullptr);
      rc != 0)
    return co_trc_fn_.ret(rc);
  char id[CO_REQID_TEXT_LEN] = {};
  co_bld_reqid(ctx, &entry->req_id, id);
  co_log2(ctx, KVXRB111I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", type_text(ctx, entry->type).c_str(), id);
  if (state == RQ_NOT_RUNNING) co_trc2(ctx, 2, TRC_RB, "rh_sched_req", "rh not on but req scheduled succesfully");
  return co_trc_fn_.ret(state == RQ_NOT_RUNNING ? RQ_NOT_RUNNING : 0);
}

uint16_t set_category(CO_CTX, uint16_t type, uint16_t* category) {
  if ((type >= 1 && type <= 5) || (type >= 8 && type <= 14) || (type >= 64 && type <= 66) || type == 71 ||
      (type >= 73 && type <= 75))
    *category = QE_REQUEST;
  else if (type == 15 || (type >= 67 && type <= 70))
    *category = QE_COMMAND;
  else if ((type >= 17 && type <= 40) || type == 255)
    *category = QE_REPORT;
  return 0;
}

uint16_t build_corr(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RBH_CONN* conn = rbh_conn(ctx);
  RBH_CNTL* area = rh::cntl(ctx);
  mrx_date today{};
  co_date_time(ctx, &today, nullptr);
  if (area->corr_year != today.year || area->corr_date[0] != today.day || area->corr_date[1] != today.month) {
    co_trc2(ctx, 2, TRC_RB, "build_corr", "new date for correlator");
    area->corr_seq = 0;
    area->corr_date[0] = today.day;
    area->corr_date[1] = today.month;
    area->corr_year = today.year;
  }
  ++area->corr_seq;
  int32_t at = 0;
  if (!conn || conn->corr_file < 0 || co_lseek(ctx, conn->corr_file, 0, 0, &at) != 0 ||
      co_write_sync(ctx, conn->corr_file, corr_bytes(ctx), kCorrLen) != 0)
    return co_trc_fn_.ret(RB_RC_CORRELATOR);
  return co_trc_fn_.ret(0);
}

uint16_t rbh_get_seqno(CO_CTX ctx, const char* user, uint32_t* seq_no) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(sf_get_seqno(ctx, user, seq_no));
}
