// One element handed over by the request handler main: read, decide
// whether it is exploded or executed, and hand it to that handler. An
// element whose record is no longer in KVXRHORD (a task killed between a
// record's move or delete and its element's unlink) is taken out of the
// list with KVXRQ213W: stopping would stop every task started after it.
//
// The explosion of a request turns it into its tree (rq_put_req, kvxrq);
// its result decides the element: 0 it waits in 33 (the tree in 33, or in
// 129 when submitted held); 32 or 51 it was refused and is out of the
// ordered queue and list; anything else is a failure of the task's own
// resources and ends the process with the element's ret_code set, so that
// the main's recovery hands it over again. A refused request is answered
// by its error report; a change-management request accepted from another
// server that asks for it gets its acceptance report (rhpt_report.cpp).
//
// Execution: a request due (and a report handled like one, 67) is executed
// (rhpt_exec.cpp), any other report applied and forwarded
// (rhpt_exec_report.cpp), a command applied to the request it names
// (rhpt_command.cpp).
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgtab.h"
#include "mora/rhpt/rhpt.h"
#include "mora/rhpt/rhpt_report.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq_int.h"
#include "mora/vl/kvxvl.h"

namespace {

constexpr uint32_t kStsReport = 0x400;
constexpr uint32_t kAcceptanceWanted = 0x4;

std::string type_text(CO_CTX ctx, uint16_t type) {
  char text[VL_REQ_STR_LEN + 1] = {};
  vl_get_req_str(ctx, type, text);
  return text;
}

// An element this task cannot carry out at all: out of the ordered queue
// and list, so that no restart hands it over again.
void refuse_element(CO_CTX ctx, uint16_t recid, const char* why) {
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  co_trc2(ctx, 1, TRC_RHPT, "rhpt_handle_element", "refused: %s", why);
  co_log2(ctx, KVXRQ035E, nullptr, CO_MSG_LOG, nullptr, "%s", type_text(ctx, e->type).c_str());
  if (uint16_t rc = rq_rem_from_order(ctx, e, recid); rc != 0) rq_log_and_abort(ctx, RHPT_PT_ORD_READ, rc);
}

void rewrite(CO_CTX ctx, uint16_t recid, uint16_t status, uint32_t point) {
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  e->status = status;
  if (uint16_t rc = co_update_secq(ctx, rq_tws(ctx)->ord_q, e, rhpt(ctx)->entry_len, recid); rc != 0) {
    if (point != RHPT_PT_STATUS_18) rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, point, rc);
  }
}

// A fetch report that passes through this server on its way to the
// report-to server is exploded here first.
bool intermediate_fetch_report(CO_CTX ctx, uint16_t recid) {
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  if (e->status != RQ_NOT_STARTED || e->type != Q_FETCH_RPT) return false;
  if (e->dc_names.int_source_ufid.file_id == QE_NO_UFID || (e->flags & kStsReport) != 0) return false;
  if (e->destination[0] != '\0') return false;
  const uint16_t addr = rq_get_addr_flag(ctx, e);
  if ((addr & RQ_ADDR_REPORT_TO) != 0 || (addr & RQ_ADDR_NO_REPORT_TO) != 0) return false;
  uint16_t rc = rq_lock(ctx);
  if (rc != 0) rq_log_and_abort(ctx, RHPT_PT_FETCH_LOCK, rc);
  uint16_t prev = RQ_NO_ELEM, index = RQ_NO_ELEM;
  if (rq_search_recid(ctx, recid, &prev, &index) == 1) {
    ORD_ELEM& el = rq_tws(ctx)->ord_ctl->elem[index];
    if (el.status == RQ_SCHEDULING) el.status = RQ_EXPLODING;
  }
  if ((rc = rq_unlock(ctx)) != 0) rq_log_and_abort(ctx, RHPT_PT_FETCH_UNLOCK, rc);
  return true;
}

// The head of KVXRQWRK into the work-entry buffer: true when there is one.
bool read_work_head(CO_CTX ctx, uint16_t recid, uint16_t* len, uint16_t* work_recid) {
  RHPT_FIELDS* f = rhpt(ctx);
  *len = static_cast<uint16_t>(QE_MAX_LEN);
  *work_recid = 0xFFFF;
  const uint16_t rc = co_geth_secq(ctx, f->work_q, f->work_entry, len, work_recid, nullptr, 0);
  if (rc == CO_RC_SECQ_EMPTY) return false;
  if (rc != 0) {
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, RHPT_PT_WORK_READ, rc);
  }
  std::memset(f->work_entry + *len, 0, sizeof f->work_entry - *len);
  return true;
}

// A report left in KVXRQWRK goes on after a restart only while the server
// and the first target of its first address block are still configured
// here (a report for one local target, with its destination, always
// does): they become the scan's current target. Otherwise it is deleted.
bool report_still_here(CO_CTX ctx, QUEUE_ENTRY* w, uint16_t work_recid) {
  RHPT_FIELDS* f = rhpt(ctx);
  get_errors(ctx, w, &f->rpt_error, &f->rpt_level);
  f->cur_target.req_id = w->req_id;
  std::memcpy(f->cur_target.function, w->subreq_id, sizeof f->cur_target.function);
  if (w->destination[0] != '\0') return true;
  bool whole = false;
  const auto blocks = rhpt_int::addr_blocks(rq_addr_list(ctx, w, nullptr), &whole);
  uint32_t point = 139;
  std::string server, target;
  if (!blocks.empty()) {
    const rhpt_int::AddrBlock& b = blocks.front();
    point = 142;
    server = rhpt_int::configured_name(ctx, reinterpret_cast<const char*>(b.data));
    if (!server.empty() && b.n_targets > 0) {
      char rr[16];
      std::memcpy(rr, b.data, 8);
      std::memcpy(rr + 8, b.target(0), 8);
      target = rhpt_int::configured_name(ctx, rr);
      point = 4;
    }
  }
  if (!target.empty()) {
    co::bytes::field_put(f->cur_target.server, sizeof f->cur_target.server, server);
    co::bytes::field_put(f->cur_target.target, sizeof f->cur_target.target, target);
    return true;
  }
  co_trc2(ctx, 1, TRC_RHPT, "rq_execution_handler", "report for what is no longer configured here: deleted");
  if (uint16_t rc = co_delelt_secq(ctx, f->work_q, work_recid); rc != 0) rq_log_and_abort(ctx, point, rc);
  f->rpt_error = 0, f->rpt_level = 0;
  return false;
}

// A hand-over that a stop cut short: the entries left in KVXRQWRK (a batch
// of a request's targets may leave several) go on to the scheduler (a
// request) or are recorded (a report), in their order, before the element
// is executed again. A command found there is the checkpoint of the
// command in hand: it takes the current entry's place, and its record id
// is returned (else RQ_NO_WORK_RECID).
uint16_t finish_work_entries(CO_CTX ctx, uint16_t recid) {
  RHPT_FIELDS* f = rhpt(ctx);
  auto* w = reinterpret_cast<QUEUE_ENTRY*>(f->work_entry);
  uint16_t len = 0, work_recid = 0, checkpoint = RQ_NO_WORK_RECID;
  while (read_work_head(ctx, recid, &len, &work_recid)) {
    // The command's own entry; a cancel entry it built carries the id of
    // the request it cancels and goes on like any other.
    if (w->category == QE_COMMAND && std::memcmp(&w->req_id, &rhpt_entry(ctx)->req_id, sizeof w->req_id) == 0) {
      co_trc2(ctx, 1, TRC_RHPT, "rq_execution_handler", "command checkpoint left in KVXRQWRK");
      std::memcpy(rq_tws(ctx)->first_entry, f->work_entry, sizeof f->work_entry);
      f->entry_len = len;
      checkpoint = work_recid;
      break;
    }
    rq_reg_correl(ctx, &w->req_id, w->subreq_id, w->destination, w->category, nullptr);
    if (w->category == QE_REPORT && !report_still_here(ctx, w, work_recid)) continue;
    rq_request_enq(ctx, recid, w, work_recid);
    f->rpt_error = 0, f->rpt_level = 0;
  }
  rq_reg_correl(ctx, &rhpt_entry(ctx)->req_id, rhpt_entry(ctx)->subreq_id, rhpt_entry(ctx)->final_destination,
                rhpt_entry(ctx)->category, nullptr);
  return checkpoint;
}

// The rest of an aborted run: its entries and their file ids go.
void drop_work_entries(CO_CTX ctx, uint16_t recid) {
  uint16_t len = 0, work_recid = 0;
  while (read_work_head(ctx, recid, &len, &work_recid)) {
    if (uint16_t rc = rq_delelt_ufid(ctx, rhpt(ctx)->work_q, work_recid, nullptr); rc != 0) {
      co_trc2(ctx, 1, TRC_RHPT, "rq_execution_handler", "entry %hu left in KVXRQWRK: %hx", work_recid, rc);
      return;
    }
  }
}

void lock_order(CO_CTX ctx, uint32_t point) {
  if (uint16_t rc = rq_lock(ctx); rc != 0) rq_log_and_abort(ctx, point, rc);
}

void unlock_order(CO_CTX ctx, uint32_t point) {
  if (uint16_t rc = rq_unlock(ctx); rc != 0) rq_log_and_abort(ctx, point, rc);
}

// Takes the element of record `recid` out of the ordered list; the caller
// holds the admin lock.
void drop_element(CO_CTX ctx, uint16_t recid) {
  uint16_t prev = RQ_NO_ELEM, index = RQ_NO_ELEM;
  if (rq_search_recid(ctx, recid, &prev, &index) == 1) mr_del_list(ctx, index, prev);
}

void unlink_element(CO_CTX ctx, uint16_t recid, uint32_t point) {
  lock_order(ctx, point);
  drop_element(ctx, recid);
  unlock_order(ctx, point);
}

// The entry the explosion turned into its error report goes to the
// scheduler's input, its element out of the ordered list, both under one
// hold of the admin lock: in a gap between them the main could give the
// freed record id to a new entry, whose element would then go instead.
void move_error_report(CO_CTX ctx, uint16_t recid) {
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  e->status = 1;
  uint16_t size = 0, to = recid;
  rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &size);
  lock_order(ctx, RHPT_PT_XFER_REPORT);
  if (uint16_t rc = rq_xfer_ufid(ctx, rq_tws(ctx)->ord_q, e, size, &to, nullptr); rc != 0) {
    unlock_order(ctx, RHPT_PT_XFER_REPORT);
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, RHPT_PT_XFER_REPORT, RQ_RC_FAILED);
  }
  drop_element(ctx, recid);
  unlock_order(ctx, RHPT_PT_XFER_REPORT);
}

// The targets the explosion did not file (and a refused request) are
// answered by the request's error report, addressed to those targets only.
void report_not_filed(CO_CTX ctx, uint16_t rc) {
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  const uint8_t* list = rhpt(ctx)->undefined_list;
  if (list) {
    const uint16_t n = co::bytes::load16le(list + sizeof(V_ADDRESS_HEAD) + offsetof(V_ADDR_STRUCT, count));
    rq_del_v_vector(ctx, e, QE_MAX_LEN, V_ADDRESS_LIST);
    rq_add_v_addrlist(ctx, e, QE_MAX_LEN, list,
                      static_cast<uint16_t>(sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + size_t{n} * V_ADDR_TARGET_LEN));
  }
  if (list || rc == RQ_RC_REFUSED) rq_report_handler(ctx, RQ_RPT_KIND_ERROR, RQ_RC_REFUSED, e);
  rq_free_undefined(ctx);
  rhpt(ctx)->err_rpt_code = 0;
}

}  // namespace

// What the record became stands: stopping here would stop every task the
// main starts after it.
bool rhpt_drop_if_gone(CO_CTX ctx, uint16_t recid, uint16_t rc) {
  if (rc != CO_RC_SECQ_NO_RECORD && rc != CO_RC_SECQ_EMPTY) return false;
  co_log2(ctx, KVXRQ213W, nullptr, CO_MSG_LOG, nullptr, "%hu|%hx", recid, rc);
  unlink_element(ctx, recid, RHPT_PT_ORD_READ);
  return true;
}

void rhpt_handle_element(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  // Both flags belong to the element in hand: a termination procedure set
  // up for one request must not keep the next one's plan from stopping at
  // its error level.
  f->compl_logged = 0;
  f->term_proc = 0;
  // A cancel's walk goes on from where its last step stood only within one
  // handling of its element.
  f->cancel_levels = 0;
  const uint16_t recid = tws->ord_ctl->recptr;
  uint16_t len = static_cast<uint16_t>(QE_MAX_LEN);
  uint16_t rc = co_getelt_secq(ctx, tws->ord_q, tws->first_entry, &len, recid, &f->rec_info);
  if (rc == 0) rc = rhpt_read_fault(reinterpret_cast<const QUEUE_ENTRY*>(tws->first_entry));
  if (rhpt_drop_if_gone(ctx, recid, rc)) return;
  if (rc != 0) {
    co_log2(ctx, KVXRQ032E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rq_log_and_abort(ctx, RHPT_PT_ORD_READ, rc);
  }
  // Nothing of an earlier, longer entry shows behind this one.
  std::memset(tws->first_entry + len, 0, sizeof tws->first_entry - len);
  f->entry_len = len;
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  rq_reg_correl(ctx, &e->req_id, e->subreq_id, e->final_destination, e->category, nullptr);

  bool explode = false;
  f->recovery = 0;
  switch (e->status) {
    case RQ_NOT_STARTED:
      explode = e->category == QE_REQUEST;
      if (e->category == QE_COMMAND || e->category == QE_REPORT) rq_set_status(ctx, e, recid, e->status, 0, 0, 0);
      break;
    case RQ_EXPLODING: explode = true, f->recovery = 1; break;
    case RQ_WAIT_FOR_SCHED: break;
    case RQ_SCHEDULING:
    case RQ_SCHEDULING_AS_REQ: f->recovery = 1; break;
    default: return refuse_element(ctx, recid, "unknown status");
  }
  if (intermediate_fetch_report(ctx, recid)) explode = true;
  switch (e->category) {
    case QE_COMMAND:
      if (explode) return refuse_element(ctx, recid, "a command to explode");
      return rq_execution_handler(ctx, recid, &f->rec_info);
    case QE_REQUEST:
    case QE_REPORT:
      if (explode) return rq_explode_handler(ctx, recid);
      return rq_execution_handler(ctx, recid, &f->rec_info);
    default: return refuse_element(ctx, recid, "unknown category");
  }
}

void rq_explode_handler(CO_CTX ctx, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  const std::string type = type_text(ctx, e->type);
  rq_reg_correl(ctx, &e->req_id, e->subreq_id, e->final_destination, e->category, nullptr);
  if (f->recovery)
    co_log2(ctx, KVXRQ036I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  else
    rewrite(ctx, recid, RQ_EXPLODING, RHPT_PT_STATUS_18);
  co_log2(ctx, KVXRQ033I, nullptr, CO_MSG_LOG, nullptr, "%s", type.c_str());
  const uint16_t rc = rq_put_req(ctx, recid);
  switch (rc) {
    case 0: {
      co_log2(ctx, KVXRQ034I, nullptr, CO_MSG_LOG, nullptr, "%s", type.c_str());
      rq_step(RQ_STEP_EXPLODED);
      const bool remote = std::strncmp(e->req_id.server, rq_tws(ctx)->local_server, sizeof e->req_id.server) != 0;
      if (remote && vl_is_cm(ctx, e->type) && (e->flags & kAcceptanceWanted)) rq_report_accept(ctx);
      rq_set_status(ctx, e, recid, RQ_WAIT_FOR_SCHED, remote ? RQ_FLAG_RELEASED : 0, 0, e->rpt_status);
      if (e->type == Q_CLOSE_CONN_WIN_REQ && e->req_id.recursion_no > 1) {
        if (const uint16_t gen = rq_gen_open_conn(ctx); gen != 0) {
          co_log2(ctx, KVXRQ175E, nullptr, CO_MSG_LOG, nullptr, nullptr);
          rq_set_rc(ctx, recid, gen);
          rq_log_and_abort(ctx, RHPT_PT_OPEN_CONN, gen);
        }
      }
      break;
    }
    case RQ_RC_REFUSED:
    case RQ_RC_DUPLICATE: co_log2(ctx, KVXRQ035E, nullptr, CO_MSG_LOG, nullptr, "%s", type.c_str()); break;
    case RQ_RC_ERROR_REPORT:
      co_log2(ctx, KVXRQ035E, nullptr, CO_MSG_LOG, nullptr, "%s", type.c_str());
      move_error_report(ctx, recid);
      break;
    default:
      co_log2(ctx, KVXRQ036E, nullptr, CO_MSG_LOG, nullptr, "%s", type.c_str());
      rq_set_rc(ctx, recid, rc);
      rq_log_and_abort(ctx, RHPT_PT_EXPLODE, rc);
  }
  report_not_filed(ctx, rc);
}

void rq_execution_handler(CO_CTX ctx, uint16_t recid, togen* rec_info) {
  CO_TRACE_FUNCTION(ctx);
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  uint16_t checkpoint = RQ_NO_WORK_RECID;
  if (f->recovery) {
    co_log2(ctx, KVXRQ036I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    checkpoint = finish_work_entries(ctx, recid);
  } else {
    drop_work_entries(ctx, recid);
    const bool as_request =
        e->category == QE_REPORT && (e->status == RQ_WAIT_FOR_SCHED || e->status == RQ_SCHEDULING_AS_REQ);
    rewrite(ctx, recid, as_request ? RQ_SCHEDULING_AS_REQ : RQ_SCHEDULING, RHPT_PT_STATUS_65);
  }
  if (e->category != QE_COMMAND && e->category != QE_REQUEST && e->category != QE_REPORT) {
    co_log2(ctx, KVXRQ038E, nullptr, CO_MSG_LOG, nullptr, "%hu", e->category);
    return;
  }
  if (e->category == QE_REQUEST || (e->category == QE_REPORT && e->status == RQ_SCHEDULING_AS_REQ))
    return rq_exec_request(ctx, recid);
  if (e->category == QE_REPORT) return rq_exec_report(ctx, recid, rec_info);
  rq_exec_cmnd(ctx, recid, checkpoint);
}
