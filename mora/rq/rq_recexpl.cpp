// The tree of instance n (n >= 2) of a recurring request, made from the
// tree of instance n - 1 inside the explosion's transaction (rq_put_req):
//
//   root       from the previous root: type, object, type data, schedule
//              block (schedule date/time from the entry; a request that is
//              not a plan also takes the entry's date as its window start
//              and no window end), originator, severity, earliest start;
//              one function fewer when a termination procedure follows
//   functions  every function but "TERMPROC", from its first form (the
//              function as exploded, not as commands changed it), a new SNA
//              correlator, the window to be defaulted anew, its saved
//              vectors copied
//   domains, targets   the same names, all waiting (33, pending_cmd 1)
// Then the previous root's pending_cmd goes back to 1.
//
// Instance n is never written over: a root that exists already answers 0
// and nothing is written (a restart, or the instance came twice). Without
// the previous root the entry is refused (32, out of the ordered queue).
// Every read is finished before the writes, so no list runs over records
// being written.
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rq/rq_pt.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_rhdb_io.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using rq_rhdb::failed;
using rq_rhdb::keyed;
using Record = rq_rhdb::Record;

constexpr uint32_t kListLen = 332;
constexpr size_t kFunctionName = sizeof(::req_id), kServerName = 104, kTargetName = 168;
constexpr size_t kWindowFlag = 16;
constexpr uint16_t kNoYear = 0xFFFF;

void copy(Record& to, const Record& from, size_t at, size_t len) { std::memcpy(&to[at], &from[at], len); }
uint16_t count_of(const Record& r, size_t block, size_t i) { return load16le(&r[block + 2 * i]); }
void set_count(Record& r, size_t block, size_t i, uint16_t v) { store16le(&r[block + 2 * i], v); }

std::string text_at(const Record& r, size_t at, size_t len) {
  return std::string(co::bytes::field_get(reinterpret_cast<const char*>(&r[at]), len));
}

// The records of a list of request-tree records: 0 or KVXRQ018E's 6.
uint16_t list_all(CO_CTX ctx, int32_t db_id, const Record& selection, int point, std::vector<Record>* out) {
  Record key = selection;
  uint8_t state[kListLen];
  if (uint16_t rc = db_init_list(ctx, db_id, key.data(), state, kListLen); rc != 0) {
    if (rc == DBE_NOT_FOUND) return 0;
    return failed(ctx, rc, "db_init_list", point);
  }
  for (;;) {
    Record r(rq_rhdb::record_size(db_id), 0);
    if (db_get_more(ctx, db_id, state, r.data(), static_cast<uint32_t>(r.size())) != 0) return 0;
    out->push_back(std::move(r));
  }
}

uint16_t write_new(CO_CTX ctx, int32_t db_id, Record& r, int point) {
  if (uint16_t rc = rq_rhdb::put(ctx, db_id, r); rc != 0) return failed(ctx, rc, "db_put", point);
  return 0;
}

struct NewInstance {
  CO_CTX ctx;
  const QUEUE_ENTRY* entry;
  ::req_id prev_id;

  uint16_t root(const Record& prev) {
    Record r = keyed(ctx, DB_RQR, entry->req_id);
    copy(r, prev, rhdb_root::type, 2);
    copy(r, prev, rhdb_root::object_name, 256);
    copy(r, prev, rhdb_root::type_data, QE_TYPE_DATA_LEN);
    copy(r, prev, rhdb_root::sched_block, rhdb_sched::len);
    std::memcpy(&r[rhdb_root::sched], &entry->sched_date_time, sizeof(date_time));
    if (load16le(&prev[rhdb_root::type]) != Q_EXECPLAN_REQ) {
      std::memcpy(&r[rhdb_root::exec_window], &entry->sched_date_time.date, sizeof(mrx_date));
      store16le(&r[rhdb_root::exec_window + sizeof(date_time)], kNoYear);
      copy(r, prev, rhdb_root::request_flags, 4);
    }
    copy(r, prev, rhdb_root::originator, 64);
    dc_glob term;
    std::memcpy(&term, &prev[rhdb_root::term_procedure], sizeof term);
    char dotted[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx, dotted, &term);
    const uint16_t functions =
        static_cast<uint16_t>(count_of(prev, rhdb_root::counts, RHDB_COUNT) - (dotted[0] != '\0' ? 1 : 0));
    set_count(r, rhdb_root::counts, RHDB_COUNT, functions);
    set_count(r, rhdb_root::counts, RHDB_WAITING, functions);
    store16le(&r[rhdb_root::status], RQ_WAIT_FOR_SCHED);
    store16le(&r[rhdb_root::pending_cmd], RQ_NO_PENDING_CMD);
    copy(r, prev, rhdb_root::plan_severity, 2);
    copy(r, prev, rhdb_root::min_date_time_bef, sizeof(date_time));
    return write_new(ctx, DB_RQR, r, 188);
  }

  uint16_t targets(const Record& prev_domain, const std::string& function, const std::string& server) {
    std::vector<Record> prev;
    Record sel = keyed(ctx, DB_RQT, prev_id, function.c_str(), server.c_str());
    if (uint16_t rc = list_all(ctx, DB_RQT, sel, 190, &prev); rc != 0) return rc;
    for (const Record& t : prev) {
      const std::string name = text_at(t, kTargetName, 64);
      co_trc2(ctx, 3, TRC_RHPT, "rq_rec_expl_req", "Found the target %s", name.c_str());
      Record r = keyed(ctx, DB_RQT, entry->req_id, function.c_str(), server.c_str(), name.c_str());
      copy(r, t, rhdb_target::type, 2);
      copy(r, t, rhdb_target::object_name, 256);
      copy(r, t, rhdb_target::request_flags, 4);
      store16le(&r[rhdb_target::status], RQ_WAIT_FOR_SCHED);
      store16le(&r[rhdb_target::report], RHDB_NO_REPORT);
      store16le(&r[rhdb_target::pending_cmd], RQ_NO_PENDING_CMD);
      if (uint16_t rc = write_new(ctx, DB_RQT, r, 189); rc != 0) return rc;
    }
    Record d = keyed(ctx, DB_RQD, entry->req_id, function.c_str(), server.c_str());
    copy(d, prev_domain, rhdb_domain::type, 2);
    copy(d, prev_domain, rhdb_domain::object_name, 256);
    copy(d, prev_domain, rhdb_domain::request_flags, 4);
    const uint16_t n = count_of(prev_domain, rhdb_domain::target_counts, RHDB_COUNT);
    set_count(d, rhdb_domain::target_counts, RHDB_COUNT, n);
    set_count(d, rhdb_domain::target_counts, RHDB_WAITING, n);
    store16le(&d[rhdb_domain::status], RQ_WAIT_FOR_SCHED);
    store16le(&d[rhdb_domain::pending_cmd], RQ_NO_PENDING_CMD);
    return write_new(ctx, DB_RQD, d, 191);
  }

  uint16_t function(const Record& prev) {
    const std::string name = text_at(prev, kFunctionName, 16);
    std::vector<Record> domains;
    Record sel = keyed(ctx, DB_RQD, prev_id, name.c_str());
    if (uint16_t rc = list_all(ctx, DB_RQD, sel, 192, &domains); rc != 0) return rc;
    for (const Record& d : domains) {
      const std::string server = text_at(d, kServerName, 64);
      co_trc2(ctx, 3, TRC_RHPT, "rq_rec_expl_req", "Found the domain %s", server.c_str());
      if (uint16_t rc = targets(d, name, server); rc != 0) return rc;
    }
    Record f = keyed(ctx, DB_RQF, entry->req_id, name.c_str());
    std::memcpy(&f[rhdb_funct::subreq], &prev[rhdb_funct::first_subreq], rhdb_subreq::len);
    copy(f, prev, rhdb_funct::first_subreq, rhdb_subreq::len);
    copy(f, prev, rhdb_funct::originator, 64);
    mrx_date date{};
    mrx_time time{};
    uint32_t seq = 0;
    const std::string origin = text_at(prev, rhdb_funct::originator, 64);
    if (uint16_t rc = register_sna_corr(ctx, &entry->req_id, name.c_str(), origin.c_str(), &date, &time, &seq); rc != 0)
      return rc;
    std::memcpy(&f[rhdb_funct::submitted], &date, sizeof date);
    std::memcpy(&f[rhdb_funct::submitted + 4], &time, sizeof time);
    co::bytes::store32le(&f[rhdb_funct::sna_seq_no], seq);
    for (size_t at : {rhdb_funct::history_reset, rhdb_funct::hop_count, rhdb_funct::original_reqid, rhdb_funct::disc_status})
      copy(f, prev, at, 2);
    copy(f, prev, rhdb_funct::cond_text, rhdb_funct::plan_block - rhdb_funct::cond_text);
    copy(f, prev, rhdb_funct::plan_block, rhdb_funct::plan_block_len);
    for (size_t block : {rhdb_funct::domain_counts, rhdb_funct::target_counts}) {
      const uint16_t n = count_of(prev, block, RHDB_COUNT);
      set_count(f, block, RHDB_COUNT, n);
      set_count(f, block, RHDB_WAITING, n);
    }
    store16le(&f[rhdb_funct::status], RQ_WAIT_FOR_SCHED);
    store16le(&f[rhdb_funct::pending_cmd], RQ_NO_PENDING_CMD);
    window(prev, f);
    if (uint16_t rc = write_new(ctx, DB_RQF, f, 193); rc != 0) return rc;
    return vectors(name);
  }

  // The previous current window with its dates open again.
  void window(const Record& prev, Record& f) {
    date_time notbef, notaft;
    std::memcpy(&notbef, &prev[rhdb_funct::exec_window], sizeof notbef);
    std::memcpy(&notaft, &prev[rhdb_funct::exec_window + 8], sizeof notaft);
    notbef.date = {0, 0, 0};
    notaft.date = {kNoYear, 0xFF, 0xFF};
    if (load16le(&prev[rhdb_funct::exec_window + kWindowFlag]) == 1)
      co_set_datime_deflt(ctx, &notbef, &notaft, &entry->sched_date_time, 0);
    else
      co_trc2(ctx, 3, TRC_RHPT, "rq_rec_expl_req", "Time at destination");
    std::memcpy(&f[rhdb_funct::exec_window], &notbef, sizeof notbef);
    std::memcpy(&f[rhdb_funct::exec_window + 8], &notaft, sizeof notaft);
    copy(f, prev, rhdb_funct::exec_window + kWindowFlag, 2);
  }

  uint16_t vectors(const std::string& function) {
    Record v = keyed(ctx, DB_RQV, prev_id, function.c_str());
    const uint16_t rc = rq_rhdb::get(ctx, DB_RQV, v);
    if (rc == DBE_NOT_FOUND) return 0;
    if (rc != 0) return failed(ctx, rc, "db_get", 223);
    co_trc2(ctx, 3, TRC_RHPT, "rq_rec_expl_req", "got vector entry copying it");
    std::memcpy(v.data(), &entry->req_id, sizeof(::req_id));
    return write_new(ctx, DB_RQV, v, 223);
  }
};

}  // namespace

uint16_t rq_rec_expl_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  NewInstance x{ctx, entry, entry->req_id};
  --x.prev_id.recursion_no;
  Record prev = keyed(ctx, DB_RQR, x.prev_id);
  uint16_t rc = rq_rhdb::get(ctx, DB_RQR, prev);
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_rec_expl_req", "Root entry not found");
    co_log2(ctx, KVXRQ053E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rq_rem_from_order(ctx, entry, recid);
    return co_trc_fn_.ret(RQ_RC_REFUSED);
  }
  if (rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 186));
  Record current = keyed(ctx, DB_RQR, entry->req_id);
  rc = rq_rhdb::get(ctx, DB_RQR, current);
  if (rc == 0) {
    rq_check_restart(ctx, load16le(&current[rhdb_root::status]), &entry->req_id);
    co_trc2(ctx, 2, TRC_RHPT, "rq_rec_expl_req", "recursion already in RHDB");
    return co_trc_fn_.ret(0);
  }
  if (rc != DBE_NOT_FOUND) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 187));
  if ((rc = x.root(prev)) != 0) return co_trc_fn_.ret(rc);
  std::vector<Record> functions;
  if ((rc = list_all(ctx, DB_RQF, keyed(ctx, DB_RQF, x.prev_id), 194, &functions)) != 0) return co_trc_fn_.ret(rc);
  for (const Record& f : functions) {
    const std::string name = text_at(f, kFunctionName, 16);
    co_trc2(ctx, 3, TRC_RHPT, "rq_rec_expl_req", "Found the function %s, type is %hu", name.c_str(),
            load16le(&f[rhdb_funct::type]));
    if (name == "TERMPROC") {
      co_trc2(ctx, 3, TRC_RHPT, "rq_rec_expl_req", "Don't copy TERMPROC");
      continue;
    }
    if ((rc = x.function(f)) != 0) return co_trc_fn_.ret(rc);
  }
  co_trc2(ctx, 3, TRC_RHPT, "rq_rec_expl_req", "Resetting pending_cmd field of the previous instance %s %s %lu %hu",
          x.prev_id.server, x.prev_id.user, static_cast<unsigned long>(x.prev_id.seq_no), x.prev_id.recursion_no);
  store16le(&prev[rhdb_root::pending_cmd], RQ_NO_PENDING_CMD);
  if ((rc = rq_rhdb::put(ctx, DB_RQR, prev)) != DBE_REPLACED) return co_trc_fn_.ret(failed(ctx, rc, "db_put", 195));
  return co_trc_fn_.ret(0);
}
