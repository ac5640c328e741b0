// Fetch requests and successful fetch reports at the server that keeps the
// fetched data, inside the update's transaction (the caller rolls it back
// on a non-zero answer).
//
// A function's fetch, by its pending command:
//   source fetch  1 --request--> 4 --report--> 7
//   STS fetch     5 --request--> 6 --report--> (rq_upd_subreq_ufid)
// and its status 33 --request--> 65; the root follows (33 -> 65, one
// function fewer waiting for each function that left 33). A request for a
// function in another state, a report for one already processed or no
// longer under way, changes nothing. The successful report of a retrieve
// issued here gives every record of the function the global name under
// which the file was fetched (upd_gname).
//
// The fetch of a retrieve issued by another server is its single target
// record's update; its report names this server as the intermediate source.
#include <cstddef>
#include <cstring>

#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::failed;
using rq_rhdb::keyed;

constexpr uint32_t kRetrieve = 0x02;
constexpr uint32_t kRetrieveToo = 0x80;
constexpr uint16_t kReplaceCreateOnly = 2;
constexpr size_t kFnTypeData = rhdb_funct::subreq + rhdb_subreq::type_data;
constexpr size_t kRptTypeDataAt = 16;  // a report's type data begin 16 bytes later
constexpr size_t kRptTypeDataLen = 2532;
// The file block kept from the report but for the two file ids and their
// file entries, which rq_upd_subreq_ufid set.
constexpr size_t kFlags652 = offsetof(DC_NAMES, flag652);
constexpr size_t kThirdFile = offsetof(DC_NAMES, third_file);

bool sts_fetch(const QUEUE_ENTRY* e) { return (e->flags & RQ_STS_FLAG) != 0; }

bool local_originator(CO_CTX ctx, const QUEUE_ENTRY* e) {
  const bool local = local_request(ctx, e->req_id);
  co_trc2(ctx, 3, TRC_RHPT, "upd_fetch", local ? "local originator" : "remote originator");
  return local;
}

// The report's file block and type data into the function (a source fetch).
void copy_report(CO_CTX ctx, const QUEUE_ENTRY* e, Record& fn) {
  co_trc2(ctx, 3, TRC_RHPT, "upd_fetch_rpt", "source fetch successful - copy fetch rpt info to RHDB");
  const auto* names = reinterpret_cast<const uint8_t*>(&e->dc_names);
  uint8_t* block = &fn[rhdb_funct::subreq + rhdb_subreq::req_files];
  std::memcpy(block + kFlags652, names + kFlags652, 2);
  std::memcpy(block + kThirdFile, names + kThirdFile, sizeof(DC_NAMES) - kThirdFile);
  std::memcpy(&fn[kFnTypeData], e->type_data + kRptTypeDataAt, kRptTypeDataLen);
  const uint16_t replace = load16le(&fn[kFnTypeData + 2]);
  if (replace < 1 || replace > 3) {
    co_trc2(ctx, 3, TRC_RHPT, "upd_fetch_rpt", "defaulting replace field to RE_CREATE_ONLY");
    store16le(&fn[kFnTypeData + 2], kReplaceCreateOnly);
  }
  store16le(&fn[kFnTypeData], 1);
}

// The remote case of a report: this server becomes the intermediate source
// when the report names none.
void name_this_server_source(CO_CTX ctx, QUEUE_ENTRY* e) {
  if (e->dc_names.int_source_ufid.file_id != QE_NO_UFID) return;
  co_trc2(ctx, 3, TRC_RHPT, "upd_fetch_rpt", "set int_source");
  const RQ_TWS* tws = rq_tws(ctx);
  std::memcpy(e->int_source, tws->local_server, sizeof e->int_source);
  uint16_t len = 0;
  rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &len);
  // The vector may lie at any byte of the entry: its head is written
  // bytewise, never through a pointer that assumes its alignment.
  auto* head = static_cast<uint8_t*>(co_v_struc_ptr(ctx, e, len, V_ADDRESS_LIST));
  if (!head) {
    co_trc2(ctx, 3, TRC_RHPT, "upd_fetch_rpt", "no V_ADDRESS_LIST vector");
    return;
  }
  std::memcpy(head + offsetof(V_ADDRESS_HEAD, int_source), &tws->local_rr, sizeof(RGN_REN));
}

}  // namespace

uint16_t upd_fetch_req(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind) {
  CO_TRACE_FUNCTION(ctx);
  if (!local_originator(ctx, e) && !sts_fetch(e) && (e->flags & (kRetrieve | kRetrieveToo)) != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fetch_req", "source fetch request for remotely originated retrieve");
    return co_trc_fn_.ret(upd_trg_rec_single(ctx, e, e->destination, kind));
  }
  Record fn = keyed(ctx, DB_RQF, e->req_id, e->subreq_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "upd_fetch_req", "failed to read subrequest record, rc = %hx", rc);
    return co_trc_fn_.ret(failed(ctx, rc, "db_get", 160));
  }
  const uint16_t status = load16le(&fn[rhdb_funct::status]);
  if (status != RQ_WAIT_FOR_SCHED && status != RQ_SCHEDULING) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fetch_req", "unexpected subrequest status %hu", status);
    return co_trc_fn_.ret(0);
  }
  const uint16_t pending = load16le(&fn[rhdb_funct::pending_cmd]);
  const bool sts = sts_fetch(e);
  const bool expected = sts ? pending == RQ_STS_FETCH_READY || pending == RQ_STS_FETCH_SCHED
                            : pending == RQ_NO_PENDING_CMD || pending == RQ_FETCH_SCHEDULED;
  if (!expected) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fetch_req", "unexpected subrequest pending_cmd %hu", pending);
    return co_trc_fn_.ret(0);
  }
  store16le(&fn[rhdb_funct::status], RQ_SCHEDULING);
  store16le(&fn[rhdb_funct::pending_cmd], sts ? RQ_STS_FETCH_SCHED : RQ_FETCH_SCHEDULED);
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQF, fn); rc != DBE_REPLACED)
    return co_trc_fn_.ret(failed(ctx, rc, "db_put", 161));
  Record root = keyed(ctx, DB_RQR, e->req_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 215));
  bool changed = false;
  if (status == RQ_WAIT_FOR_SCHED) {
    add_at(root, rhdb_root::counts, RHDB_WAITING, -1);
    co_trc2(ctx, 3, TRC_RHPT, "upd_fetch_req", "number of sub-requests waiting is %hu",
            count_at(root, rhdb_root::counts, RHDB_WAITING));
    changed = true;
  }
  switch (const uint16_t root_status = load16le(&root[rhdb_root::status])) {
    case RQ_WAIT_FOR_SCHED:
      store16le(&root[rhdb_root::status], RQ_SCHEDULING);
      changed = true;
      break;
    case RQ_SCHEDULING: co_trc2(ctx, 3, TRC_RHPT, "upd_fetch_req", "root status already RQ_SCHEDULING"); break;
    default:
      co_trc2(ctx, 2, TRC_RHPT, "upd_fetch_req", "unexpected root status %hu", root_status);
      return co_trc_fn_.ret(0);
  }
  if (changed) {
    if (uint16_t rc = rq_rhdb::put(ctx, DB_RQR, root); rc != DBE_REPLACED)
      return co_trc_fn_.ret(failed(ctx, rc, "db_put", 216));
  }
  return co_trc_fn_.ret(0);
}

uint16_t upd_fetch_rpt(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind) {
  CO_TRACE_FUNCTION(ctx);
  if (const uint16_t code = load16le(e->type_data); code != 0) rq_log_and_abort(ctx, 115, code);
  const bool local = local_originator(ctx, e);
  if (!local) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fetch_rpt", "source fetch report for remotely originated retrieve");
    const uint16_t rc = upd_trg_rec_single(ctx, e, e->destination, kind);
    name_this_server_source(ctx, e);
    return co_trc_fn_.ret(rc);
  }
  const uint32_t err = rhpt(ctx)->rpt_error;
  const unsigned hi = err >> 16, lo = err & 0xFFFF;
  Record fn = keyed(ctx, DB_RQF, e->req_id, e->subreq_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fetch_rpt", "fetch report with no matching request");
    co_log2(ctx, KVXRQ063W, nullptr, CO_MSG_LOG, nullptr, "%s|%4.4x:%4.4x", type_text(ctx, e->type).c_str(), hi, lo);
    return co_trc_fn_.ret(0);
  } else if (rc != 0) {
    return co_trc_fn_.ret(failed(ctx, rc, "db_get", 217));
  }
  const uint16_t type = load16le(&fn[rhdb_funct::type]);
  if (type != QE_TYPE_FETCH && type != QE_TYPE_STORE && type != Q_FETCH_RPT) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fetch_rpt", "fetch report with matching request type %hu", type);
    co_log2(ctx, KVXRQ065E, nullptr, CO_MSG_LOG, nullptr, "%s|%4.4x:%4.4x|%s", type_text(ctx, e->type).c_str(), hi, lo,
            type_text(ctx, type).c_str());
    return co_trc_fn_.ret(0);
  }
  const uint16_t status = load16le(&fn[rhdb_funct::status]);
  if (status != RQ_WAIT_FOR_SCHED && status != RQ_SCHEDULING && status != RQ_HELD) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fetch_rpt", "subrequest status is %hu - ignore fetch report", status);
    return co_trc_fn_.ret(0);
  }
  if (const uint16_t pending = load16le(&fn[rhdb_funct::pending_cmd]); pending == RQ_FETCH_PROCESSED) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fetch_rpt", "subrequest pending_cmd is %hu - ignore fetch report", pending);
    return co_trc_fn_.ret(0);
  }
  rq_upd_subreq_ufid(ctx, fn.data(), e, 0);
  co_trc2(ctx, 3, TRC_RHPT, "upd_fetch_rpt", "subrequest pending_cmd is %hu now", load16le(&fn[rhdb_funct::pending_cmd]));
  if (!sts_fetch(e)) copy_report(ctx, e, fn);
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQF, fn); rc != DBE_REPLACED)
    return co_trc_fn_.ret(failed(ctx, rc, "db_put", 218));
  if (sts_fetch(e) || (e->flags & kRetrieve) == 0) return co_trc_fn_.ret(0);
  co_trc2(ctx, 3, TRC_RHPT, "upd_fetch_rpt", "Calling upd_gname, pending_cmd is %hu",
          load16le(&fn[rhdb_funct::pending_cmd]));
  return co_trc_fn_.ret(upd_gname(ctx, e, fn.data()));
}

uint16_t upd_gname(CO_CTX ctx, const QUEUE_ENTRY* e, uint8_t* function) {
  CO_TRACE_FUNCTION(ctx);
  Record root = keyed(ctx, DB_RQR, e->req_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 232));
  // The fetched file's name, from the catalog entry of the report.
  const auto* catalog = reinterpret_cast<const cat_entry*>(e->type_data + kRptTypeDataAt + 60);
  char dotted[DC_GLOB_TEXT_LEN + 1] = {};
  co_glob_to_dot(ctx, dotted, &catalog->glob);
  if (uint16_t rc = rq_chg_gname(ctx, dotted, root.data(), function); rc != 0)
    return co_trc_fn_.ret(failed(ctx, rc, "db_get", 233));
  return co_trc_fn_.ret(0);
}
