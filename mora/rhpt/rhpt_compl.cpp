// The completion of a request whose root is final, on the server where it
// originated (rq_compl_req), in this order:
//   1. a plan that completed successfully with completion option 3 is
//      taken out of the catalog with its CM status records (uncat_plan);
//   2. a request that names a termination procedure gets it once: an
//      execute function "TERMPROC" for the termination target, whose
//      parameter string tells the request's outcome (rq_term_proc,
//      build_iparms);
//   3. a recurring request's next instance is due (2), or its recurrence
//      stops (37 on the error level, 3 expired) and recurs_stopped is set;
//   4. a plan's completion message, in the remote pass, once per element
//      (term_proc and compl_logged of the task's fields; a single request's
//      message comes with its function record's completion).
//
// "TERMPROC" is the marker: once it exists, completion waits for it (49 in
// the pass that does not serve its target, which rq_compl_req answers as
// 3) and goes on once it has completed. A procedure that cannot run (not
// in the catalog, no correlator) is written completed and failed at once,
// and the root with it.
//
// Parameter string: 253 characters, blank-filled, each value starting four
// blanks behind the previous one: origin server, user, sequence number,
// recursion number, request type text, root status, root error level,
// then for a plan its functions (number, successful, failed, deleted), for
// any other request its function's targets (the same four counts).
//
// Every write of an existing record replaces it (0x2004); the caller rolls
// its transaction back on 5 and 6.
#include <algorithm>
#include <cstdio>

#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgtab.h"
#include "mora/fs/kvxfs.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;
using co::bytes::store32le;
using rq_rhdb::failed;
using rq_rhdb::keyed;

constexpr uint16_t kNewInstancePending = 2;
constexpr uint16_t kUncatalogAfterOk = 3;
constexpr size_t kComplOption = rhdb_root::type_data + 254;  // of a plan
constexpr uint16_t kRcLater = 49;
constexpr uint16_t kRcNotSetUp = 5;
constexpr uint32_t kNotCatalogued = 0x089A0001;
constexpr uint32_t kNoCorrelator = 0x08380061;
constexpr char kTermProc[16] = "TERMPROC";
constexpr size_t kNameLen = 64;
// An execute's type data: parameters (253 characters and a terminator),
// the catalogued flag, the catalog object type.
constexpr size_t kExecData = rhdb_funct::subreq + rhdb_subreq::type_data;
constexpr size_t kExecCatalogued = kExecData + 254;
constexpr size_t kExecObjType = kExecData + 256;
// The request's object and the kinds of its three names in the file block.
constexpr size_t kFnGlobalName = rhdb_funct::subreq + offsetof(DC_NAMES, stored_name) + 10;
constexpr size_t kFnKinds[3] = {rhdb_funct::subreq + offsetof(DC_NAMES, fetch_kind),
                                rhdb_funct::subreq + offsetof(DC_NAMES, stored_kind),
                                rhdb_funct::subreq + offsetof(DC_NAMES, delete_kind)};
constexpr uint16_t kKinds[3] = {4, 2, 4};

const ::req_id& id_of(const uint8_t* root) { return *reinterpret_cast<const ::req_id*>(root); }

std::string text_at(const uint8_t* r, size_t at, size_t len) {
  return std::string(co::bytes::field_get(reinterpret_cast<const char*>(r + at), len));
}

void put_counts(Record& r, size_t at, std::initializer_list<std::pair<size_t, uint16_t>> values) {
  for (const auto& [i, v] : values) store16le(&r[at + 2 * i], v);
}

// The outcome of setting up the procedure: the failure's sense code (0: it
// can run) and level.
struct Setup {
  uint32_t sense = 0;
  uint16_t level = 0;
  void fail(CO_CTX ctx, uint32_t code) {
    sense = code;
    rq_get_level(ctx, code, &level);
  }
};

// The function record of the procedure as the case table gives it.
uint16_t term_function(CO_CTX ctx, uint8_t* root, const dc_glob& proc, const std::string& dotted, Setup* setup,
                       Record* fn) {
  const ::req_id& id = id_of(root);
  *fn = keyed(ctx, DB_RQF, id, kTermProc);
  Record& f = *fn;
  store16le(&f[rhdb_funct::type], Q_INITIATE_REQ);
  std::memcpy(&f[kFnGlobalName], &proc, sizeof proc);
  for (size_t i = 0; i < 3; ++i) store16le(&f[kFnKinds[i]], kKinds[i]);
  store32le(&f[rhdb_funct::data_ufid], QE_NO_UFID);
  store32le(&f[rhdb_funct::int_source_ufid], QE_NO_UFID);
  // An open window: no start date, no end.
  f[rhdb_funct::exec_window + 4] = CO_NO_HOUR;
  store16le(&f[rhdb_funct::exec_window + 8], CO_NO_YEAR);
  f[rhdb_funct::exec_window + 12] = CO_NO_HOUR;
  store16le(&f[rhdb_funct::exec_window + 16], 1);
  cat_entry cat{};
  switch (const uint16_t rc = fs_match_name(ctx, &proc, &cat)) {
    case 0:
      store16le(&f[kExecCatalogued], 1);
      store32le(&f[kExecObjType], cat.obj_type);
      break;
    case FS_RC_NO_MATCH:
    case FS_RC_SEVERAL:
      co_log2(ctx, KVXRQ073W, nullptr, CO_MSG_LOG, nullptr, "%s", dotted.c_str());
      setup->fail(ctx, kNotCatalogued);
      break;
    default:
      co_log2(ctx, KVXRQ074E, nullptr, CO_MSG_LOG, nullptr, "%hu|%s", rc, dotted.c_str());
      return kRcNotSetUp;
  }
  char parms[RQ_TERM_PARMS_LEN + 1];
  if (build_iparms(ctx, root, parms) != 0) return RQ_RC_FAILED;
  std::memcpy(&f[kExecData], parms, sizeof parms);
  put_counts(f, rhdb_funct::domain_counts, {{RHDB_COUNT, 1}});
  put_counts(f, rhdb_funct::target_counts, {{RHDB_COUNT, 1}});
  store16le(&f[rhdb_funct::pending_cmd], RQ_NO_PENDING_CMD);
  store32le(&f[rhdb_funct::sna_seq_no], load16le(&root[rhdb_root::counts + 2 * RHDB_COUNT]) + 1u);
  std::memcpy(&f[rhdb_funct::first_subreq], &f[rhdb_funct::subreq], rhdb_subreq::len);
  DB_SNA_CORR corr{};
  const char* originator = reinterpret_cast<const char*>(root + rhdb_root::originator);
  if (uint16_t rc = register_sna_corr(ctx, &id, kTermProc, originator, &corr.sna_date, &corr.sna_time, &corr.sna_seq);
      rc != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_term_proc", "Failed to register correlator rc=%hx", rc);
    co_log2(ctx, KVXRQ150E, nullptr, CO_MSG_LOG, nullptr, "%s|%.64s", dotted.c_str(),
            reinterpret_cast<const char*>(root + rhdb_root::term_target));
    setup->fail(ctx, kNoCorrelator);
  } else {
    std::memcpy(&f[rhdb_funct::sna_corr], originator, kNameLen);
    std::memcpy(&f[rhdb_funct::submitted], &corr.sna_date, 4);
    std::memcpy(&f[rhdb_funct::submitted + 4], &corr.sna_time, 4);
    store32le(&f[rhdb_funct::sna_seq_no], corr.sna_seq);
  }
  return 0;
}

// The three records in the form of the case table: waiting, or completed
// and failed at SEVERE with the failure's level.
uint16_t write_term_records(CO_CTX ctx, const ::req_id& id, const std::string& server, const char* target,
                            const std::string& dotted, const Setup& s, Record& fn) {
  const bool failed_form = s.sense != 0;
  const uint16_t status = failed_form ? RQ_COMPLETED_NOK : RQ_WAIT_FOR_SCHED;
  auto counts = [&](Record& r, size_t at) {
    if (failed_form)
      put_counts(r, at, {{RHDB_COUNT, 1}, {RHDB_COMPLETED, 1}, {RHDB_FAILED_S, 1}});
    else
      put_counts(r, at, {{RHDB_COUNT, 1}, {RHDB_WAITING, 1}});
  };
  counts(fn, rhdb_funct::domain_counts);
  counts(fn, rhdb_funct::target_counts);
  store16le(&fn[rhdb_funct::status], status);
  store16le(&fn[rhdb_funct::error_level], s.level);
  Record dom = keyed(ctx, DB_RQD, id, kTermProc, server.c_str());
  store16le(&dom[rhdb_domain::type], Q_INITIATE_REQ);
  store16le(&dom[rhdb_domain::pending_cmd], RQ_NO_PENDING_CMD);
  co::bytes::field_put(reinterpret_cast<char*>(&dom[rhdb_domain::object_name]), 256, dotted);
  counts(dom, rhdb_domain::target_counts);
  store16le(&dom[rhdb_domain::status], status);
  store16le(&dom[rhdb_domain::error_level], s.level);
  Record trg = keyed(ctx, DB_RQT, id, kTermProc, server.c_str(), target);
  store16le(&trg[rhdb_target::type], Q_INITIATE_REQ);
  store16le(&trg[rhdb_target::pending_cmd], RQ_NO_PENDING_CMD);
  co::bytes::field_put(reinterpret_cast<char*>(&trg[rhdb_target::object_name]), 256, dotted);
  store16le(&trg[rhdb_target::report], RHDB_NO_REPORT);
  store16le(&trg[rhdb_target::status], status);
  store16le(&trg[rhdb_target::error_level], s.level);
  store32le(&trg[rhdb_target::error_code], s.sense);
  struct Write {
    int32_t db;
    Record& r;
    int place;
  } writes[] = {{DB_RQF, fn, 112}, {DB_RQD, dom, 113}, {DB_RQT, trg, 114}};
  for (const Write& w : writes) {
    if (w.db == DB_RQF) rq_chk_subreq_ufid(ctx, w.r.data());
    if (uint16_t rc = rq_rhdb::put(ctx, w.db, w.r); rc != 0 && rc != DBE_REPLACED)
      return failed(ctx, rc, "db_put", w.place);
  }
  return 0;
}

// The root takes the new function: waiting for it, or completed with it.
uint16_t count_term_in_root(CO_CTX ctx, uint8_t* root, const Setup& s) {
  using namespace rhdb_root;
  auto bump = [&](size_t i) { store16le(root + counts + 2 * i, static_cast<uint16_t>(load16le(root + counts + 2 * i) + 1)); };
  bump(RHDB_COUNT);
  if (s.sense != 0) {
    store16le(root + status, RQ_COMPLETED_NOK);
    bump(RHDB_COMPLETED);
    bump(RHDB_FAILED_S);
    store16le(root + error_level, std::max(load16le(root + error_level), s.level));
  } else {
    store16le(root + status, RQ_SCHEDULING);
    store16le(root + counts + 2 * RHDB_WAITING, 1);
  }
  return rq_update_entry(ctx, DB_RQR, root);
}

// Writes `value` at *pos of the parameter string, four blanks behind the
// previous value; what does not fit in the string is cut.
void put_parm(char* parms, size_t* pos, const std::string& value) {
  if (*pos < RQ_TERM_PARMS_LEN)
    std::memcpy(parms + *pos, value.data(), std::min(value.size(), RQ_TERM_PARMS_LEN - *pos));
  *pos += value.size() + 4;
}

// number, successful, failed, deleted of a count block.
void put_outcome(char* parms, size_t* pos, const uint8_t* block) {
  auto at = [&](size_t i) { return load16le(block + 2 * i); };
  const unsigned long failed_n = 0ul + at(RHDB_FAILED_W) + at(RHDB_FAILED_E) + at(RHDB_FAILED_S) + at(RHDB_FAILED_C);
  put_parm(parms, pos, std::to_string(at(RHDB_COUNT)));
  put_parm(parms, pos, std::to_string(at(RHDB_COMPL_SUCC)));
  put_parm(parms, pos, std::to_string(failed_n));
  put_parm(parms, pos, std::to_string(at(RHDB_DELETED)));
}

}  // namespace

uint16_t build_iparms(CO_CTX ctx, const uint8_t* root, char* parms) {
  CO_TRACE_FUNCTION(ctx);
  const ::req_id& id = id_of(root);
  std::memset(parms, ' ', RQ_TERM_PARMS_LEN);
  parms[RQ_TERM_PARMS_LEN] = '\0';
  size_t pos = 0;
  const uint16_t type = load16le(root + rhdb_root::type);
  put_parm(parms, &pos, std::string(co::bytes::field_get(id.server)));
  put_parm(parms, &pos, std::string(co::bytes::field_get(id.user)));
  put_parm(parms, &pos, std::to_string(id.seq_no));
  put_parm(parms, &pos, std::to_string(id.recursion_no));
  put_parm(parms, &pos, type_text(ctx, type));
  put_parm(parms, &pos, std::to_string(load16le(root + rhdb_root::status)));
  put_parm(parms, &pos, std::to_string(load16le(root + rhdb_root::error_level)));
  if (type == Q_EXECPLAN_REQ) {
    put_outcome(parms, &pos, root + rhdb_root::counts);
  } else {
    Record fn = keyed(ctx, DB_RQF, id, "");
    if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc != 0) {
      co_trc2(ctx, 2, TRC_RHPT, "build_iparms", "subreq entry not found for reqid: %.64s.%.16s.%lu.%hu", id.server,
              id.user, static_cast<unsigned long>(id.seq_no), id.recursion_no);
      return co_trc_fn_.ret(failed(ctx, rc, "db_get", 202));
    }
    put_outcome(parms, &pos, &fn[rhdb_funct::target_counts]);
  }
  co_trc2(ctx, 3, TRC_RHPT, "build_iparms", "parm list for termproc is: >%s<", parms);
  return co_trc_fn_.ret(0);
}

uint16_t uncat_plan(CO_CTX ctx, const uint8_t* root) {
  CO_TRACE_FUNCTION(ctx);
  const std::string dotted = text_at(root, rhdb_root::object_name, 256);
  dc_glob plan{};
  co_dot_to_glob(ctx, &plan, dotted.c_str());
  cat_entry cat{};
  void* key = &plan;
  uint16_t rc = db_get(ctx, DB_CAT, 1, &key, &cat, sizeof cat);
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 2, TRC_RHPT, "uncat_plan", "Plan %s already uncatalogated", dotted.c_str());
    return co_trc_fn_.ret(0);
  }
  if (rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 201));
  if ((rc = db_del_cf_cms(ctx, &plan)) != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "uncat_plan", "Failed deleting cm status record, rc=%hx", rc);
    return co_trc_fn_.ret(rc);
  }
  co_trc2(ctx, 2, TRC_RHPT, "uncat_plan", "Uncataloging file %s", dotted.c_str());
  if ((rc = fs_uncatalog(ctx, &plan)) != 0) {
    co_log2(ctx, KVXRQ072E, nullptr, CO_MSG_LOG, nullptr, "%hu|%s", rc, dotted.c_str());
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  return co_trc_fn_.ret(0);
}

uint16_t rq_term_proc(CO_CTX ctx, uint8_t* root, uint16_t dest_type) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  const ::req_id& id = id_of(root);
  dc_glob proc;
  std::memcpy(&proc, root + rhdb_root::term_procedure, sizeof proc);
  char dotted_buf[DC_GLOB_TEXT_LEN + 1] = {};
  co_glob_to_dot(ctx, dotted_buf, &proc);
  const std::string dotted(dotted_buf);
  const std::string target = text_at(root, rhdb_root::term_target, kNameLen);
  char server_buf[kNameLen] = {};
  if (uint16_t rc = db_get_srv(ctx, target.c_str(), server_buf); rc == DBE_NOT_FOUND || rc == DBE_BAD_TARGET) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_term_proc", "The target %s is not defined into database ", target.c_str());
    if (dest_type == RQ_DEST_REMOTE)
      co_log2(ctx, KVXRQ086E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", dotted.c_str(), target.c_str());
    return co_trc_fn_.ret(RQ_RC_NOTHING);
  } else if (rc != 0) {
    return co_trc_fn_.ret(failed(ctx, rc, "db_get_srv", 111));
  }
  const std::string server(co::bytes::field_get(server_buf, sizeof server_buf));
  co_trc2(ctx, 3, TRC_RHPT, "rq_term_proc", "The termination procedure has to be exeucted on server %s", server.c_str());
  rq_reg_correl(ctx, const_cast<::req_id*>(&id), kTermProc, nullptr, QE_REQUEST, nullptr);
  Record fn = keyed(ctx, DB_RQF, id, kTermProc);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc == 0) {
    const uint16_t status = load16le(&fn[rhdb_funct::status]);
    if (status == RQ_COMPLETED_OK || status == RQ_COMPLETED_NOK) {
      co_trc2(ctx, 2, TRC_RHPT, "rq_term_proc", "Termination Procedure already executed");
      f->term_proc = 0;
      return co_trc_fn_.ret(RQ_RC_NOTHING);
    }
    co_trc2(ctx, 2, TRC_RHPT, "rq_term_proc", "Termination procedure already expanded but not executed");
    return co_trc_fn_.ret(kRcLater);
  } else if (rc != DBE_NOT_FOUND) {
    co_log2(ctx, KVXRQ054E, nullptr, CO_MSG_LOG, nullptr, "%.64s|%.16s|%lu|%hu", id.server, id.user,
            static_cast<unsigned long>(id.seq_no), id.recursion_no);
    return co_trc_fn_.ret(kRcNotSetUp);
  }
  Setup setup;
  if (uint16_t rc = term_function(ctx, root, proc, dotted, &setup, &fn); rc != 0) return co_trc_fn_.ret(rc);
  if (uint16_t rc = write_term_records(ctx, id, server, target.c_str(), dotted, setup, fn); rc != 0)
    return co_trc_fn_.ret(rc);
  if (uint16_t rc = count_term_in_root(ctx, root, setup); rc != 0) return co_trc_fn_.ret(rc);
  if (setup.sense != 0) return co_trc_fn_.ret(RQ_RC_NOTHING);
  uint16_t rc = rq_scan_rhdb(ctx, dest_type, &id, kTermProc);
  co_trc2(ctx, 3, TRC_RHPT, "rq_term_proc", "return code from rq_scan_rhdb for TERMPROC is %hx", rc);
  f->term_proc = 1;
  const bool here = server == co::bytes::field_get(rq_tws(ctx)->local_server);
  if (here == (dest_type != RQ_DEST_LOCAL)) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_term_proc", "The termination procedure has to be executed on %s server %s",
            here ? "local" : "remote", server.c_str());
    rc = kRcLater;
  }
  return co_trc_fn_.ret(rc);
}

uint16_t rq_check_recursion(CO_CTX ctx, uint8_t* root) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t level = load16le(root + rhdb_root::error_level);
  const uint16_t limit = load16le(root + rhdb_root::recgen_max_severity);
  if (limit < level) {
    rq_reg_correl(ctx, reinterpret_cast<::req_id*>(root), "", "", QE_REQUEST, nullptr);
    co_log2(ctx, KVXRQ070I, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu", level, limit);
    return co_trc_fn_.ret(RQ_RC_STOP_RECUR);
  }
  date_time end;
  std::memcpy(&end, root + rhdb_root::rec_expiry, sizeof end);
  if (rq_check_date(ctx, end) == RQ_DUE) {
    char text[64] = {};
    rq_conv_dtime(ctx, &end.date, &end.time.hour, text, sizeof text);
    co_log2(ctx, KVXRQ007E, nullptr, CO_MSG_LOG, nullptr, "%s", text);
    return co_trc_fn_.ret(RQ_RC_NOTHING);
  }
  store16le(root + rhdb_root::pending_cmd, kNewInstancePending);
  if (uint16_t rc = rq_update_entry(ctx, DB_RQR, root); rc != 0) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(RQ_RC_NEW_INSTANCE);
}

uint16_t rq_compl_req(CO_CTX ctx, uint8_t* root, uint16_t dest_type) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  if (!local_request(ctx, id_of(root))) return co_trc_fn_.ret(RQ_RC_NOTHING);
  co_trc2(ctx, 3, TRC_RHPT, "rq_compl_req", "This domain is the origin one ... do completion processing");
  const uint16_t type = load16le(root + rhdb_root::type);
  if (type == Q_EXECPLAN_REQ && load16le(root + rhdb_root::status) == RQ_COMPLETED_OK &&
      load16le(root + kComplOption) == kUncatalogAfterOk) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_compl_req", "The Request is a plan with automatic uncatalog");
    if (uint16_t rc = uncat_plan(ctx, root); rc != 0) return co_trc_fn_.ret(rc);
  }
  if (root[rhdb_root::term_procedure + offsetof(dc_glob, text)] != '\0') {
    switch (const uint16_t rc = rq_term_proc(ctx, root, dest_type)) {
      case 0: return co_trc_fn_.ret(0);
      case kRcLater: return co_trc_fn_.ret(RQ_RC_NOTHING);
      case RQ_RC_NOTHING: break;
      default: return co_trc_fn_.ret(rc);
    }
  }
  uint16_t rc = RQ_RC_NOTHING;
  if (load16le(root + rhdb_root::rec_type) != 0) {
    co_trc2(ctx, 3, TRC_RHPT, "rq_compl_req", "The Request is recursive");
    rc = rq_check_recursion(ctx, root);
    if ((rc == RQ_RC_NOTHING || rc == RQ_RC_STOP_RECUR) && load16le(root + rhdb_root::recurs_stopped) == 0) {
      store16le(root + rhdb_root::recurs_stopped, 1);
      if (uint16_t w = rq_update_entry(ctx, DB_RQR, root); w != 0) return co_trc_fn_.ret(w);
    }
  }
  co_trc2(ctx, 3, TRC_RHPT, "rq_compl_req", "rc is %hu", rc);
  const bool ended = rc == RQ_RC_NOTHING || rc == RQ_RC_NEW_INSTANCE || rc == RQ_RC_STOP_RECUR;
  if (ended && type == Q_EXECPLAN_REQ && dest_type == RQ_DEST_REMOTE && !f->compl_logged) {
    rq_log_req_compl(ctx, type, load16le(root + rhdb_root::status), load16le(root + rhdb_root::error_level));
    f->compl_logged = 1;
  }
  return co_trc_fn_.ret(rc);
}
