// Execution of a report taken from the ordered queue: is this server its
// final node or only on its way, log it, apply a final report to the
// request tree and the change-management status, hand registration and
// file-id reports to their services, schedule what the report made ready,
// and forward it toward its origin and focal points (rhpt_report.cpp).
//
//   final here   the report names a local target, is an STS report, or its
//                address list names this server as report-to server or
//                names none
//   applied      final here, not an acceptance report (result status 4),
//                not a repeat: report services say the stored status is as
//                new already (in recovery an entry left in 65 is applied
//                again, the tree's update finds its targets done)
//   scheduled    applied, solicited, of a request (sequence number not 0)
//   forwarded    not STS, not a file-id report at its final node, not a
//                connection-window report
// The element ends in 66, unless forwarding took it out of the ordered
// queue and list.
//
// rq_schedule_all builds its entries in the current-entry buffer; the
// report is kept aside and put back before it is forwarded, so that the
// record rewritten in KVXRHORD is always the report.
#include <cstring>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/db31.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/uexit.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgtab.h"
#include "mora/rhpt/rhpt_autoreg.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_report.h"
#include "mora/rs/rs.h"
#include "mora/sf/kvxsf.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::keyed;

constexpr uint32_t kCatalogFailed = 0x085A0000;
constexpr uint32_t kFetchKinds = RR_SEND | RR_RETRIEVE;

std::string error_text(uint32_t error) {
  char text[16];
  std::snprintf(text, sizeof text, "%4.4x:%4.4x", static_cast<unsigned>(error >> 16),
                static_cast<unsigned>(error & 0xFFFF));
  return text;
}

uint16_t entry_size(CO_CTX ctx, const QUEUE_ENTRY* e) {
  uint16_t len = 0;
  rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &len);
  return len;
}

bool final_here(CO_CTX ctx, QUEUE_ENTRY* e) {
  if (e->destination[0] != '\0' || (e->flags & RQ_STS_FLAG)) return true;
  return (rq_get_addr_flag(ctx, e) & (RQ_ADDR_REPORT_TO | RQ_ADDR_NO_REPORT_TO)) != 0;
}

// The target an acceptance report came from: its configured name, else
// the RGN.REN of the first address block, else empty.
std::string acceptance_target(CO_CTX ctx, QUEUE_ENTRY* e) {
  bool whole = false;
  const std::vector<AddrBlock> blocks = addr_blocks(rq_addr_list(ctx, e, nullptr), &whole);
  if (blocks.empty()) return {};
  TRG_CNTL target{};
  if (db_trg_from_rr(ctx, reinterpret_cast<const char*>(blocks[0].data), &target, sizeof target) == 0)
    return std::string(co::bytes::field_get(target.target_name, sizeof target.target_name));
  char text[18];
  std::snprintf(text, sizeof text, "%.8s.%.8s", reinterpret_cast<const char*>(blocks[0].data),
                reinterpret_cast<const char*>(blocks[0].data + 8));
  return text;
}

// The name of the report an entry is: the report of its request type ("the
// install request report"), or the entry itself when its type is a kind of
// report already ("the transfer report").
std::string report_name(CO_CTX ctx, uint16_t type) {
  std::string text = type_text(ctx, type);
  constexpr std::string_view kReport = " report";
  if (text.size() < kReport.size() || text.compare(text.size() - kReport.size(), kReport.size(), kReport) != 0)
    text += kReport;
  return text;
}

void log_report(CO_CTX ctx, QUEUE_ENTRY* e, bool intermediate, bool acceptance) {
  const std::string type = type_text(ctx, e->type);
  const std::string report = report_name(ctx, e->type);
  const uint32_t error = rhpt(ctx)->rpt_error;
  const char* target = e->destination;
  if (intermediate) {
    co_log2(ctx, KVXRQ117I, nullptr, CO_MSG_LOG, nullptr, "%s", report.c_str());
  } else if (e->type == Q_UFID_RPT) {
    co_log2(ctx, KVXRQ128I, nullptr, CO_MSG_LOG, nullptr, "%.256s", e->dc_names.int_source_file.name);
  } else if (acceptance) {
    co_log2(ctx, KVXRQ118I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", type.c_str(), acceptance_target(ctx, e).c_str());
  } else if (e->flags & RQ_STS_FLAG) {
    if (load16le(e->type_data) != 0)
      co_log2(ctx, KVXRQ124E, nullptr, CO_MSG_LOG, nullptr, "%.64s|%s", target, error_text(error).c_str());
    else
      co_log2(ctx, KVXRQ119I, nullptr, CO_MSG_LOG, nullptr, "%.64s", target);
  } else if (e->type == Q_FETCH_RPT && rq_res_part(ctx, e)->status == 0) {
    co_log2(ctx, KVXRQ120I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  } else if (error == 0) {
    co_log2(ctx, KVXRQ108I, nullptr, CO_MSG_LOG, nullptr, "%s", report.c_str());
  } else {
    const uint32_t id = error == RQ_ERR_DELETED_BY_USER ? KVXRQ109W
                        : error == RQ_ERR_WINDOW_CLOSED ? KVXRQ110W
                                                        : KVXRQ080I;
    co_log2(ctx, id, nullptr, CO_MSG_LOG, nullptr, "%s|%s", report.c_str(), error_text(error).c_str());
  }
}

// False when report services call the report a repeat (or cannot check
// it) and it is not to be applied.
bool not_a_repeat(CO_CTX ctx, QUEUE_ENTRY* e) {
  if (e->type == Q_FETCH_RPT || e->destination[0] != '\0') return true;
  uint16_t result = 0;
  rs_check_cm(ctx, e, rhpt(ctx)->entry_len, rq_tws(ctx)->local_server, &result);
  if (result == 0) return true;
  if (result == 1) {
    co_log2(ctx, KVXRQ174E, nullptr, CO_MSG_LOG, nullptr, "%s", type_text(ctx, e->type).c_str());
    return false;
  }
  if (rhpt(ctx)->recovery && e->status == RQ_SCHEDULING) return true;
  co_trc2(ctx, 2, TRC_RHPT, "rq_exec_report", "multiple report (%hu): don't route it", result);
  return false;
}

// Applies a final report at its final node (the current entry, of
// entry_len bytes): false when it ended as a repeat.
bool apply_report(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t* recid, togen* rec_info) {
  if (e->type == Q_AUTOREG_RPT) {
    rq_autoreg_report(ctx, e, *recid, rec_info);
    return true;
  }
  if (e->type == Q_UFID_RPT) {
    rq_exec_ufid_rpt(ctx, e);
    return true;
  }
  if (e->type == Q_TRANSFER_RPT && e->dc_names.fetch_kind != DC_NAME_NONE) {
    char fetched[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx, fetched, &e->dc_names.fetch_name);
    if (fetched[0] != '\0') {
      co_trc2(ctx, 2, TRC_RHPT, "rq_exec_report", "Changing TRANSFER_RPT type to Q_FETCH_RPT");
      e->type = Q_FETCH_RPT;
    }
  }
  if (!not_a_repeat(ctx, e)) return false;
  rq_final_report(ctx, e, recid, rec_info);
  if (!(e->flags & RQ_STS_FLAG)) co_call_uexit(ctx, CO_UEXIT_SERVER_REPORT, e);
  return true;
}

// An unsolicited report without addresses is addressed to its target,
// through the target's server unless the target is a server: false when
// the target's configuration cannot be read (the report stays in 65).
bool address_unsolicited(CO_CTX ctx, QUEUE_ENTRY* copy) {
  char name[65] = {};
  std::memcpy(name, copy->destination, 64);
  const char* key = name;
  TRG_CNTL target{};
  const uint16_t rc = db_get(ctx, DB_TRG, 1, &key, &target, sizeof target);
  if (rc == DBE_NOT_FOUND) return true;
  if (rc != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_exec_report", "target %s not read, rc %hx", name, rc);
    return false;
  }
  char server[64] = {};
  const bool is_server = target.type & DB_SERVER;
  if (!is_server && db_get_srv(ctx, name, server) != 0) return true;
  if (rq_fill_dest(ctx, copy, name, is_server ? nullptr : server, copy->originator, nullptr) != 0)
    co_trc2(ctx, 1, TRC_RHPT, "rq_exec_report", "rq_fill_dest failed: no destination");
  return true;
}

[[noreturn]] void fail_element(CO_CTX ctx, uint16_t recid, uint16_t rc, uint32_t point, uint32_t value) {
  rq_set_rc(ctx, recid, rc);
  rq_log_and_abort(ctx, point, value);
}

RQ_FAIL_INFO fail_info(const QUEUE_ENTRY* e, uint32_t sense) {
  RQ_FAIL_INFO fail{};
  fail.req_id = e->req_id;
  std::memcpy(fail.function, e->subreq_id, sizeof fail.function);
  fail.type = e->type;
  fail.error = sense;
  fail.det_flag = 0xFFFF;
  return fail;
}

void fail_local_targets(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t recid) {
  RQ_FAIL_INFO fail = fail_info(e, kCatalogFailed);
  SF_DET_DATA detail{};
  sf_extract_detdata(ctx, e, &detail);
  fail.det_flag = 1;
  std::memcpy(fail.det_data, &detail, std::min(sizeof fail.det_data, sizeof detail));
  uint16_t more = 0;
  rq_fail_req_rpt(ctx, e, recid, &fail, &more, 1);
}

// A received file is catalogued where this server has targets of the request.
void catalog_received_file(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t recid) {
  rq_rhdb::Record domain = keyed(ctx, DB_RQD, e->req_id, e->subreq_id, rq_tws(ctx)->local_server);
  const uint16_t rc = rq_rhdb::get(ctx, DB_RQD, domain);
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_final_report", "intermediate node: nothing catalogued");
    return;
  }
  if (rc != 0) {
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, "db_get");
    return;
  }
  co_trc2(ctx, 2, TRC_RHPT, "rq_final_report", "Local targets present");
  if (rq_catalog(ctx, &e->type_data[QE_RPT_HEAD_LEN]) != 0) fail_local_targets(ctx, e, recid);
}

}  // namespace

uint16_t set_recid_in_ord(CO_CTX ctx, uint16_t old_recid, uint16_t new_recid) {
  CO_TRACE_FUNCTION(ctx);
  if (rq_lock(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  uint16_t prev = RQ_NO_ELEM, index = RQ_NO_ELEM;
  const bool found = rq_search_recid(ctx, old_recid, &prev, &index) == 1;
  if (found) rq_name_record(ctx, index, new_recid);
  if (rq_unlock(ctx) != 0 || !found) return co_trc_fn_.ret(RQ_RC_FAILED);
  return co_trc_fn_.ret(0);
}

uint16_t put_det_data(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* recid) {
  CO_TRACE_FUNCTION(ctx);
  if (co_v_struc_ptr(ctx, entry, QE_MAX_LEN, V_DET_DATA)) return co_trc_fn_.ret(0);
  if (!rq_add_det_data(ctx, entry)) return co_trc_fn_.ret(RQ_RC_FAILED);
  if (*recid == RQ_NO_WORK_RECID) return co_trc_fn_.ret(0);
  // The grown entry takes a new record of KVXRHORD; the element follows it.
  CO_QUEUE_REC* ord = rq_tws(ctx)->ord_q;
  const uint16_t old_recid = *recid;
  uint16_t id = old_recid;
  if (co_xfer_secq(ctx, ord, ord, entry, entry_size(ctx, entry), &id, nullptr) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  *recid = id;
  if (entry == rhpt_entry(ctx)) rhpt(ctx)->entry_len = entry_size(ctx, entry);
  return co_trc_fn_.ret(set_recid_in_ord(ctx, old_recid, id));
}

uint16_t rq_autoreg_report(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t recid, togen*) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t rc = rq_autoreg_trg(ctx, entry, rhpt(ctx)->entry_len);
  if (rc == RQ_RC_FAILED) fail_element(ctx, recid, RQ_RC_FAILED, 321, rc);
  co_trc2(ctx, 2, TRC_RHPT, "rq_autoreg_report", "rq_autoreg_trg returned %hu", rc);
  return co_trc_fn_.ret(0);
}

void rq_final_report(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t* recid, togen* rec_info) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  if (e->type == Q_FETCH_RPT && (e->flags & RQ_STS_FLAG) && load16le(e->type_data) == 0 && (e->flags & kFetchKinds))
    catalog_received_file(ctx, e, *recid);
  if (f->rpt_error != 0) {
    if (uint16_t rc = put_det_data(ctx, e, recid); rc != 0)
      co_trc2(ctx, 1, TRC_RHPT, "rq_final_report", "put_det_data returned %hx, continuing", rc);
  }
  const bool source_fetch = !(e->flags & RQ_STS_FLAG) && (e->flags & (RR_RETRIEVE | RR_UNCAT_RETRIEVE)) &&
                            !local_request(ctx, e->req_id);
  if (e->type == Q_FETCH_RPT && f->rpt_level != 0 && !source_fetch) {
    RQ_FAIL_INFO fail = fail_info(e, f->rpt_error);
    if (auto det = rq_entry_vector(ctx, e, f->entry_len, V_DET_DATA); det.size() >= 2 + sizeof fail.det_data) {
      fail.det_flag = load16le(det.data());
      std::memcpy(fail.det_data, det.data() + 2, sizeof fail.det_data);
    }
    uint16_t more = 0;
    rq_fail_req_rpt(ctx, e, *recid, &fail, &more, 0);
    co_trc2(ctx, 2, TRC_RHPT, "rq_final_report", "bad fetch report: more %hu", more);
    return;
  }
  if (e->unsolicited == 0 && e->req_id.seq_no != 0) {
    const uint16_t rc = rq_update(ctx, e, RQ_UPD_REPORT, 0, nullptr);
    if (rc == RQ_RC_INVALID || rc == RQ_RC_BAD_STATUS) fail_element(ctx, *recid, RQ_RC_INVALID, 145, rc);
    if (rc != 0) fail_element(ctx, *recid, RQ_RC_FAILED, 146, rc);
    rq_upd_qentry_ufid(ctx, rq_tws(ctx)->ord_q, *recid, e);
  }
  if (e->destination[0] != '\0') return;
  RS_HANDLE handle{};
  if (rs_open(ctx, &handle) != 0) fail_element(ctx, *recid, RQ_RC_FAILED, 307, 1);
  uint16_t len = f->entry_len, result = 0;
  if (e->type == Q_AUTHORIZE_RPT || e->type == Q_UNAUTHORIZE_RPT)
    rs_update_auth(ctx, e, len, &handle, &result);
  else
    rs_report(ctx, e, rec_info, f->vector_file, rq_tws(ctx)->ord_q, *recid, &len, QE_MAX_LEN, &handle, &result);
  if (e == rhpt_entry(ctx)) f->entry_len = len;  // with the result vectors report services appended
  co_trc2(ctx, 2, TRC_RHPT, "rq_final_report", "report services result %hu", result);
  rs_close(ctx, &handle);
}

void rq_exec_report(CO_CTX ctx, uint16_t recid, togen* rec_info) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  const bool final_node = final_here(ctx, e);
  const bool acceptance = rq_res_part(ctx, e)->status == RQ_RES_ACCEPTED;
  get_errors(ctx, e, &f->rpt_error, &f->rpt_level);
  log_report(ctx, e, !final_node, acceptance);
  bool go_on = true;
  if (final_node && !acceptance) go_on = apply_report(ctx, e, &recid, rec_info);
  bool forwarded = false;
  if (go_on) {
    const uint16_t len = f->entry_len;
    std::vector<uint8_t> report(QE_MAX_LEN, 0);
    std::memcpy(report.data(), e, len);
    std::memset(f->work_entry, 0, sizeof f->work_entry);
    std::memcpy(f->work_entry, e, len);
    if (final_node && !acceptance && e->unsolicited == 0 && e->type != Q_UFID_RPT && e->req_id.seq_no != 0) {
      rq_schedule_all(ctx, recid);
      std::memset(rq_tws(ctx)->first_entry, 0, sizeof rq_tws(ctx)->first_entry);
      std::memcpy(e, report.data(), len);
      f->entry_len = len;
    }
    auto* copy = reinterpret_cast<QUEUE_ENTRY*>(report.data());
    const uint16_t t = copy->type;
    if (!(copy->flags & RQ_STS_FLAG) && !(t == Q_UFID_RPT && final_node) && t != Q_TYPE39_RPT &&
        t != Q_CLOSE_CONN_WIN_RPT) {
      if (copy->unsolicited != 0 && rq_addr_list(ctx, copy, nullptr).empty() && !address_unsolicited(ctx, copy)) {
        f->rpt_error = 0, f->rpt_level = 0;
        return;
      }
      forwarded = rq_forward_report(ctx, recid, copy, !final_node) == 0;
    }
  }
  if (!forwarded) rq_set_status(ctx, e, recid, RQ_SCHEDULED, 0, 0, e->rpt_status);
  f->rpt_error = 0, f->rpt_level = 0;
}
