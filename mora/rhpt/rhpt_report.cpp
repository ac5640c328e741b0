// Reports that leave this server: error reports of requests that cannot be
// carried out, acceptance reports of requests accepted from other servers,
// and reports forwarded toward the server that asked for them
// (rhpt_report.h tells the two ways and the restart rule).
//
// Who gets a copy (rq_bld_report_to), by the report's result status:
//   fetch report with status 0, file-id report    the origin only
//   3 (not attempted), 4 (accepted), above 4      the origin only
//   0 .. 2                                        every report-to focal point
//     except a failed store or fetch report (a sense word set), a
//     close-window report, and a success whose flags are exactly one of
//     the "not catalogued" marks 0x40, 0x80, 0x100, 0x200
// Among the focal points, the first (in list order) that is the server of
// an address block generated the report and gets none; a focal point that
// is the request's origin generated the request, gets its copy, and the
// origin copy is then not sent. No origin copy either at the origin, at
// the report-to server, or for a registration report. At an intermediate
// node (no report-to server, no block of this server) no focal point.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_report.h"

namespace {

using namespace rhpt_int;
using co::bytes::load32le;
using co::bytes::store32le;

constexpr uint32_t kBufferLen = QE_MAX_LEN;
constexpr size_t kFocalOff = 8, kFocalLen = 80, kFocalRrOff = 64;
constexpr size_t kResultBase = QE_TYPE_DATA_OFF, kSecondBase = QE_TYPE_DATA_OFF + 16;
constexpr size_t kNoteWord = 8;  // 32-bit word that acceptance reports set to all ones

uint8_t* at(QUEUE_ENTRY* e, size_t off) { return reinterpret_cast<uint8_t*>(e) + off; }

uint16_t no_memory(CO_CTX ctx) {
  co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(kBufferLen));
  return RQ_RC_NO_MEMORY;
}

uint16_t entry_size(CO_CTX ctx, const QUEUE_ENTRY* e) {
  uint16_t len = 0;
  rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &len);
  return len;
}

void clear_file(ufid_triple& id, DC_FILE& file) {
  id.file_id = QE_NO_UFID;
  file.word = 0;
  std::memset(file.name, 0, sizeof file.name);
}

void clear_file_ids(QUEUE_ENTRY* e) {
  clear_file(e->dc_names.data_ufid, e->dc_names.data_file);
  clear_file(e->dc_names.int_source_ufid, e->dc_names.int_source_file);
}

bool held(const ufid_triple& id) { return id.file_id != QE_NO_UFID && id.for_value != QE_NO_UFID; }

// The report-to focal points of the configuration: their RGN.REN in order.
std::vector<RGN_REN> focal_points(CO_CTX ctx) {
  std::vector<RGN_REN> out;
  const auto* list = static_cast<const uint8_t*>(rq_tws(ctx)->focal_list);
  if (!list) return out;
  const uint32_t dimension = load32le(list), n = std::min(load32le(list + 4), dimension);
  for (uint32_t i = 0; i < n; ++i) {
    RGN_REN rr;
    std::memcpy(&rr, list + kFocalOff + i * kFocalLen + kFocalRrOff, sizeof rr);
    out.push_back(rr);
  }
  return out;
}

void set_report_to(std::span<uint8_t> list, const RGN_REN& to) {
  std::memcpy(list.data() + offsetof(V_ADDRESS_HEAD, report_to), &to, sizeof to);
}

// Routes the copy to the report-to server now in its header: 0 or the code.
uint16_t route_copy(CO_CTX ctx, QUEUE_ENTRY* report) {
  std::memset(report->connection, 0, sizeof report->connection);
  report->hop_count = 0;
  return rq_route_rep_conn(ctx, report);
}

void add_copy(CO_CTX ctx, QUEUE_ENTRY* report, uint32_t point) {
  uint16_t recid = 0;
  if (uint16_t rc = co_add_secq(ctx, rhpt(ctx)->fpr_q, report, entry_size(ctx, report), &recid, nullptr); rc != 0)
    rq_log_and_abort(ctx, point, rc);
  rq_step(RQ_STEP_FPR_COPY_ADDED);
}

enum class Focals { none, origin_only, all };

Focals focal_decision(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t flags) {
  if ((flags & RQ_ADDR_NO_REPORT_TO) && !(flags & RQ_ADDR_LOCAL)) return Focals::none;
  const DC_STATUS* res = rq_res_part(ctx, report);
  if ((report->type == Q_FETCH_RPT && res->status == 0) || report->type == Q_UFID_RPT) return Focals::origin_only;
  if (res->status > 2) return Focals::none;
  if ((report->type == Q_STORE_RPT || report->type == Q_FETCH_RPT) && (res->sense_major || res->sense_minor)) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_report_to", "Failure FS report: don't send it to any focals");
    return Focals::none;
  }
  if (report->type == Q_CLOSE_CONN_WIN_RPT) return Focals::none;
  const uint32_t f = report->flags;
  if (res->status == 0 && (f == RR_UNCAT_SEND || f == RR_UNCAT_RETRIEVE || f == RR_UNCAT_DELETE || f == RR_UNCAT_INITIATE)) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_report_to", "Success report for request on no cataloged resource");
    return Focals::none;
  }
  return Focals::all;
}

// The first focal point (list order) that is the server of an address block.
const RGN_REN* generating_focal(std::span<const uint8_t> list, const std::vector<RGN_REN>& focals) {
  bool whole = false;
  const std::vector<AddrBlock> blocks = addr_blocks(list, &whole);
  for (const RGN_REN& fp : focals)
    for (const AddrBlock& b : blocks)
      if (same_rr(b.data, fp)) return &fp;
  return nullptr;
}

// The copies for the focal points; true when a focal point is the origin.
bool queue_focal_copies(CO_CTX ctx, QUEUE_ENTRY* report, std::span<uint8_t> list, const V_ADDRESS_HEAD& head) {
  const std::vector<RGN_REN> focals = focal_points(ctx);
  const RGN_REN* generator = generating_focal(list, focals);
  bool skipped = false, focal_is_origin = false;
  for (const RGN_REN& fp : focals) {
    set_report_to(list, fp);
    if (std::memcmp(&head.origin, &fp, sizeof fp) == 0) focal_is_origin = true;
    if (generator && !skipped && std::memcmp(generator, &fp, sizeof fp) == 0) {
      skipped = true;
      co_trc2(ctx, 2, TRC_RHPT, "rq_bld_report_to", "%.8s.%.8s generated the report: no copy", fp.rgn, fp.ren);
      continue;
    }
    if (route_copy(ctx, report) != 0) {
      co_trc2(ctx, 2, TRC_RHPT, "rq_bld_report_to", "don't route report to %.8s.%.8s", fp.rgn, fp.ren);
      continue;
    }
    add_copy(ctx, report, RHPT_PT_FPR_ADD);
  }
  return focal_is_origin;
}

// The status of the report's ordered-queue record as it stands.
uint16_t ordered_status(CO_CTX ctx, uint16_t recid, uint16_t* status) {
  co::TaskMemory buffer(ctx, kBufferLen, "rq_q_entry");
  if (!buffer.get()) return no_memory(ctx);
  uint16_t len = static_cast<uint16_t>(kBufferLen);
  if (uint16_t rc = co_getelt_secq(ctx, rq_tws(ctx)->ord_q, buffer.get(), &len, recid, nullptr); rc != 0)
    rq_log_and_abort(ctx, RHPT_PT_ORD_STATUS_READ, rc);
  *status = buffer.get<QUEUE_ENTRY>()->status;
  return 0;
}

// Where the result part of a report type lies and how its form is
// finished; false for a type that has no acceptance form.
bool finish_acceptance(QUEUE_ENTRY* e, size_t* result) {
  *result = e->type == Q_SINSTALL_RPT || e->type == Q_SINITIATE_RPT ? kSecondBase : kResultBase;
  switch (e->type) {
    case Q_INSTALL_RPT:
    case Q_SINSTALL_RPT:
      *at(e, *result + 496) = 0xFF;
      store16le(at(e, *result + 478), 32);
      return true;
    case Q_REMOVE_RPT: *at(e, 2396) = 0xFF; return true;
    case Q_ACCEPT_RPT: *at(e, 2392) = 0xFF; return true;
    case Q_ACTIVATE_RPT: *at(e, 1932) = 0xFF; return true;
    case Q_INITIATE_RPT:
    case Q_SINITIATE_RPT:
      store16le(at(e, *result + 8), 3);
      *at(e, *result + 20) = 0xFF;
      return true;
    case Q_UNINSTALL_RPT: *at(e, 1936) = 0xFF; return true;
    default: return false;
  }
}

// The record leaves KVXRHORD and its element the list under one hold of
// the admin lock: in a gap between the two the main could give the freed
// record id to a new entry, and the search by record id would then take
// the new entry's element instead of this one (the new entry never handled).
void lock_order(CO_CTX ctx) {
  if (uint16_t rc = rq_lock(ctx); rc != 0) rq_log_and_abort(ctx, RHPT_PT_FWD_LOCK, rc);
}

}  // namespace

uint32_t rq_check_rc(CO_CTX, uint16_t rc) {
  switch (rc) {
    case 4: return 0x08380058;
    case 5: return 0x08380056;
    case 21: return 0x08380010;
    case 32: return 0x08380057;
    case 38:
    case 46: return 0x084F0000;
    case 42: return 0x081F0000;
    default: return 0;
  }
}

uint16_t rq_report_handler(CO_CTX ctx, uint16_t kind, uint16_t rc, const QUEUE_ENTRY* request) {
  CO_TRACE_FUNCTION(ctx);
  co::TaskMemory buffer(ctx, kBufferLen, "rq_q_entry");
  if (!buffer.get()) return co_trc_fn_.ret(no_memory(ctx));
  auto* report = buffer.get<QUEUE_ENTRY>();
  std::memcpy(report, request, entry_size(ctx, request));
  co_trc2(ctx, 2, TRC_RHPT, "rq_report_handler", "kind %hu, return code %hu", kind, rc);
  // The sense the explosion set for the request wins over the result's.
  const uint32_t sense = rhpt(ctx)->err_rpt_code != 0 ? rhpt(ctx)->err_rpt_code : rq_check_rc(ctx, rc);
  rhpt(ctx)->err_rpt_code = 0;
  if (rq_err_report(ctx, report, nullptr, sense) != 0) {
    clear_file_ids(report);
    rq_report_enq(ctx, report, 0);
  }
  return co_trc_fn_.ret(0);
}

void rq_report_enq(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = rq_rpt_build_trans(ctx, report, RQ_NO_WORK_RECID, 1); rc != 0)
    co_trc2(ctx, 1, TRC_RHPT, "rq_report_enq", "rq_rpt_build_trans returned %hu", rc);
}

void rq_report_accept(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  std::memset(f->work_entry, 0, sizeof f->work_entry);
  std::memcpy(f->work_entry, rq_tws(ctx)->first_entry, f->entry_len);
  auto* report = reinterpret_cast<QUEUE_ENTRY*>(f->work_entry);
  if (rq_acceptance_report(ctx, report) == 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_report_accept", "no report built");
    return;
  }
  if (rq_strip_rem_addr(ctx, report) == 0) return;
  co_log2(ctx, KVXRQ094I, nullptr, CO_MSG_LOG, nullptr, "%s", type_text(ctx, report->type).c_str());
  rq_report_enq(ctx, report, 0);
}

uint16_t rq_acceptance_report(CO_CTX ctx, QUEUE_ENTRY* e) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t request_type = e->type;
  if (rq_report(ctx, e) == 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_acceptance_report", "no report built");
    return co_trc_fn_.ret(0);
  }
  size_t result = 0;
  if (!finish_acceptance(e, &result)) {
    // The peer asked for an acceptance report of a type that has none
    // (distribution reports, change-management updates, connection
    // windows). Ending here would end the task again at every restart.
    co_log2(ctx, KVXRQ200W, nullptr, CO_MSG_LOG, nullptr, "%s", type_text(ctx, request_type).c_str());
    return co_trc_fn_.ret(0);
  }
  store16le(at(e, result), RQ_RES_ACCEPTED);
  std::memset(at(e, result + 2), 0, 6);
  store32le(at(e, kNoteWord), 0xFFFFFFFF);
  clear_file_ids(e);
  return co_trc_fn_.ret(1);
}

uint16_t rq_strip_rem_addr(CO_CTX ctx, QUEUE_ENTRY* e) {
  CO_TRACE_FUNCTION(ctx);
  std::span<uint8_t> list = rq_addr_list(ctx, e, nullptr);
  uint8_t* end = static_cast<uint8_t*>(co_qend_ptr(ctx, e, QE_MAX_LEN));
  if (list.empty() || !end) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_strip_rem_addr", "no V_ADDRESS_LIST vector");
    return co_trc_fn_.ret(0);
  }
  bool whole = false;
  std::vector<uint8_t> kept(list.begin(), list.begin() + sizeof(V_ADDRESS_HEAD));
  uint16_t n_kept = 0;
  for (const AddrBlock& b : addr_blocks(list, &whole)) {
    if (!same_rr(b.data, rq_tws(ctx)->local_rr)) continue;
    kept.insert(kept.end(), b.data, b.data + b.len());
    ++n_kept;
  }
  store16le(&kept[offsetof(V_ADDRESS_HEAD, count)], n_kept);
  // The rest of the chain, end marker included, moves down behind the kept blocks.
  uint8_t* rest = list.data() + list.size();
  const size_t rest_len = static_cast<size_t>(end + 4 - rest);
  std::memcpy(list.data(), kept.data(), kept.size());
  std::memmove(list.data() + kept.size(), rest, rest_len);
  std::memset(list.data() + kept.size() + rest_len, 0, list.size() - kept.size());
  store16le(list.data() - 2, static_cast<uint16_t>(kept.size()));
  return co_trc_fn_.ret(n_kept > 0 ? 1 : 0);
}

uint16_t rq_bld_report_to(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t recid, uint16_t new_status) {
  CO_TRACE_FUNCTION(ctx);
  const bool own_record = recid != RQ_NO_WORK_RECID;
  if (own_record && report->rpt_status != RQ_RPT_NOT_BUILT) {
    if (report->rpt_status != RQ_RPT_QUEUE_BUILT) rq_log_and_abort(ctx, RHPT_PT_RPT_STATUS, report->rpt_status);
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_report_to", "The queue has been built: transfer is required");
    return co_trc_fn_.ret(0);
  }
  if (uint16_t rc = co_purge_secq(ctx, rhpt(ctx)->fpr_q); rc != 0) rq_log_and_abort(ctx, RHPT_PT_FPR_PURGE, rc);
  if (new_status != 0) report->status = new_status, report->rsstatus = 0;
  if (report->type == Q_TRANSFER_RPT && report->dc_names.stored_kind != DC_NAME_NONE) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_report_to", "Translate the Q_TRANSFER_RPT type in a Store one");
    report->type = Q_STORE_RPT;
  }
  uint16_t ordered = 0;
  if (own_record) {
    if (uint16_t rc = ordered_status(ctx, recid, &ordered); rc != 0) return co_trc_fn_.ret(rc);
  }
  V_ADDRESS_HEAD head;
  std::span<uint8_t> list = rq_addr_list(ctx, report, &head);
  if (list.empty()) return co_trc_fn_.ret(0);
  const uint16_t flags = rq_get_addr_flag(ctx, report);
  const Focals focals = focal_decision(ctx, report, flags);
  bool focal_is_origin = false;
  if (focals == Focals::all) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_bld_report_to", "success or failure report - send to focal point");
    focal_is_origin = queue_focal_copies(ctx, report, list, head);
  }
  const bool to_origin = !(flags & (RQ_ADDR_ORIGIN | RQ_ADDR_REPORT_TO)) && report->type != Q_AUTOREG_RPT &&
                         !focal_is_origin;
  if (to_origin) {
    set_report_to(list, head.origin);
    if (uint16_t rc = route_copy(ctx, report); rc != 0) return co_trc_fn_.ret(rc);
    add_copy(ctx, report, RHPT_PT_FPR_ADD_ORIGIN);
  }
  if (own_record) rq_set_status(ctx, rhpt_entry(ctx), recid, ordered, 0, 0, RQ_RPT_QUEUE_BUILT);
  return co_trc_fn_.ret(0);
}

uint16_t rq_rpt_build_trans(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t recid, uint16_t new_status) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = rq_bld_report_to(ctx, report, recid, new_status); rc != 0) return co_trc_fn_.ret(rc);
  rq_step(RQ_STEP_FPR_BUILT);
  co::TaskMemory buffer(ctx, kBufferLen, "rq_q_entry");
  if (!buffer.get()) return co_trc_fn_.ret(no_memory(ctx));
  RHPT_FIELDS* f = rhpt(ctx);
  for (;;) {
    uint16_t len = static_cast<uint16_t>(kBufferLen), id = 0;
    const uint16_t rc = co_geth_secq(ctx, f->fpr_q, buffer.get(), &len, &id, nullptr, 0);
    if (rc == CO_RC_SECQ_EMPTY) return co_trc_fn_.ret(0);
    if (rc != 0) rq_log_and_abort(ctx, RHPT_PT_FPR_READ, rc);
    rq_log_xfer(ctx, buffer.get<QUEUE_ENTRY>());
    if (uint16_t x = co_xfer_secq(ctx, f->fpr_q, rq_tws(ctx)->sched_q, buffer.get(), len, &id, nullptr); x != 0)
      rq_log_and_abort(ctx, RHPT_PT_FPR_XFER, x);
  }
}

uint16_t rq_forward_report(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* entry, bool intermediate) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  co::TaskMemory buffer(ctx, kBufferLen, "rq_q_entry");
  if (!buffer.get()) return co_trc_fn_.ret(no_memory(ctx));
  QUEUE_ENTRY* report = entry;
  if (!report) {
    report = buffer.get<QUEUE_ENTRY>();
    uint16_t len = static_cast<uint16_t>(kBufferLen);
    if (uint16_t rc = co_getelt_secq(ctx, tws->ord_q, report, &len, recid, nullptr); rc != 0)
      rq_log_and_abort(ctx, RHPT_PT_FWD_READ, rc);
  }
  if (report->flags & RQ_STS_FLAG) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_forward_report", "STS fetch report - don't forward");
    return co_trc_fn_.ret(RQ_RC_NOT_FORWARDED);
  }
  if (report->type == Q_UFID_RPT && !intermediate) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_forward_report", "Ufid report - don't forward");
    return co_trc_fn_.ret(RQ_RC_NOT_FORWARDED);
  }
  if (report->dc_names.int_source_ufid.file_id == QE_NO_UFID) {
    std::memcpy(report->int_source, tws->local_server, sizeof report->int_source);
    if (std::span<uint8_t> list = rq_addr_list(ctx, report, nullptr); !list.empty())
      std::memcpy(list.data() + offsetof(V_ADDRESS_HEAD, int_source), &tws->local_rr, sizeof tws->local_rr);
  }
  bool old_way = intermediate;
  if (!intermediate && (report->type == Q_FETCH_RPT || report->type == Q_UFID_RPT)) {
    if (uint16_t rc = rq_set_report_to_origin(ctx, report); rc != 0) return co_trc_fn_.ret(rc);
    std::memset(report->connection, 0, sizeof report->connection);
    old_way = true;
  }
  if (old_way) {
    if (uint16_t rc = rq_route_rep_conn(ctx, report); rc != 0) return co_trc_fn_.ret(rc);
    report->status = 1, report->rsstatus = 0;
    rq_log_xfer(ctx, report);
    const uint16_t len = entry_size(ctx, report);
    uint16_t id = recid;
    const bool keep_ids = (report->type == Q_FETCH_RPT && load16le(at(report, QE_TYPE_DATA_OFF)) == 0) ||
                          report->type == Q_UFID_RPT;
    lock_order(ctx);
    if (keep_ids) {
      if (uint16_t rc = co_xfer_secq(ctx, tws->ord_q, tws->sched_q, report, len, &id, nullptr); rc != 0)
        rq_log_and_abort(ctx, RHPT_PT_FWD_XFER, rc);
    } else if (uint16_t rc = rq_xfer_ufid(ctx, tws->ord_q, report, len, &id, nullptr); rc != 0) {
      rq_log_and_abort(ctx, RHPT_PT_FWD_XFER_UFID, rc);
    }
  } else {
    if (held(report->dc_names.data_ufid) || held(report->dc_names.int_source_ufid))
      rq_rel_qentry_ufid(ctx, report);
    else
      clear_file_ids(report);
    if (uint16_t rc = rq_rpt_build_trans(ctx, report, recid, 1); rc != 0) return co_trc_fn_.ret(rc);
    lock_order(ctx);
    if (uint16_t rc = co_delelt_secq(ctx, tws->ord_q, recid); rc != 0) rq_log_and_abort(ctx, RHPT_PT_FWD_DELETE, rc);
  }
  rq_step(RQ_STEP_REPORT_LEFT_ORDER);
  uint16_t prev = RQ_NO_ELEM, index = RQ_NO_ELEM;
  if (rq_search_recid(ctx, recid, &prev, &index) == 1) mr_del_list(ctx, index, prev);
  if (uint16_t rc = rq_unlock(ctx); rc != 0) rq_log_and_abort(ctx, RHPT_PT_FWD_UNLOCK, rc);
  return co_trc_fn_.ret(0);
}
