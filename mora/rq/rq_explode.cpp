// The explosion of a request submitted on this server into its tree in the
// request-handler database: the root record, then per function its domain
// and target records, the function record and its saved vectors (layouts
// in rq_rhdb.h). A single request has one function with an empty name; a
// plan has one per plan entry that has destinations.
//
// One transaction: rq_put_req starts it and ends it with the task's commit
// (rq_trans_commit), so the tree is whole or absent. A refused request (32)
// is taken out of the ordered queue and list at once, outside the
// transaction, whose rollback removes what was written.
//
// What refuses an element and what ends the task: anything that comes with
// the request (its category, its destinations, its plan file, a plan entry
// that cannot be served) refuses it; only a failure of the task's own
// resources (the database, memory) answers 6, on which the task ends.
//
// Requests of other servers are exploded into what this server keeps of
// them (rq_remexpl.cpp); the later instances of a recurring request are
// made from the previous instance (rq_recexpl.cpp).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq_plan.h"
#include "mora/rq/rq_pt.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_rhdb_io.h"
#include "mora/sf/kvxsf.h"

namespace {

using co::bytes::field_get;
using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;
using Record = rq_rhdb::Record;

constexpr size_t kNameLen = 64;
// Upper limit, in bytes, for the vectors that save_qvector stores in one record, their end marker
// included.
constexpr uint32_t kSaveVectorsMax = 64000;

using rq_rhdb::get;
using rq_rhdb::keyed;
using rq_rhdb::put;
constexpr auto db_failed = rq_rhdb::failed;

void put_text(Record& r, size_t at, size_t width, std::string_view s) {
  co::bytes::field_put(reinterpret_cast<char*>(r.data() + at), width, s);
}
// The block is a row of 16-bit counters picked by the RHDB_ indexes. Only two are written: 3
// targets of a held request put 3 in the total and 3 in the held counter. The other counters keep
// what the record had, so a block that is reused must be cleared first.
void put_counts(Record& r, size_t block, uint16_t count, uint16_t held_or_waiting, bool held) {
  store16le(&r[block + 2 * RHDB_COUNT], count);
  store16le(&r[block + 2 * (held ? RHDB_HELD : RHDB_WAITING)], held_or_waiting);
}

// One explosion: the entry in hand and what the functions share.
struct Explosion {
  CO_CTX ctx;
  QUEUE_ENTRY* entry;
  // Length of the entry with its vectors; save_qvector copies this many bytes into a buffer of
  // QE_MAX_LEN.
  uint16_t entry_len;
  uint16_t recid;
  // Decides both the status written and the counter that put_counts fills, so the two agree in
  // root, domain, target and function records.
  bool held;
  uint16_t status() const { return held ? RQ_HELD : RQ_WAIT_FOR_SCHED; }
};

// A plan entry in hand: its record and vectors as the file holds them.
struct PlanEntry {
  // Points into the RQ_PLAN_ENTRY of the current pass in plan_functions and must not be kept
  // beyond it.
  const uint8_t* record;
  std::span<const uint8_t> vectors;
};

// Called only from loc_expl_req. The helpers below just return RQ_RC_REFUSED, and loc_expl_req
// turns that into the removal, so the entry is taken out once.
uint16_t refuse(const Explosion& x) {
  rq_rem_from_order(x.ctx, x.entry, x.recid);
  return RQ_RC_REFUSED;
}

// ---- execution window ---------------------------------------------------------------------

void set_exec_wnd(const Explosion& x, bool plan_entry, uint8_t* window) {
  // The window is 20 bytes, changed in place: not-before at 0, not-after at 8 and a 16-bit word at
  // 16 that is tested below.
  CO_CTX ctx = x.ctx;
  QUEUE_ENTRY* e = x.entry;
  date_time notbef, notaft;
  std::memcpy(&notbef, window, 8);
  std::memcpy(&notaft, window + 8, 8);
  const bool first_or_priority = e->req_id.recursion_no == 1 || e->priority == 1;
  // A later instance without priority 1 that is no plan entry takes the entry's window as it
  // stands: no defaults are applied and the root is left alone.
  if (!first_or_priority && !plan_entry) {
    std::memcpy(window, &e->exec_time_wnd, 20);
    return;
  }
  // Decided on the not-before time as it came in, before co_set_datime_deflt is handed it for
  // change. Testing it later could miss a window that had no year or hour.
  const bool update_root =
      first_or_priority || notbef.date.year == 0 || notbef.time.hour == CO_NO_HOUR;
  // No end date means an open end. A date without an hour runs to the end of that day, so 10 May
  // with no hour ends on 10 May at 23:59:59.
  if (notaft.date.year == 0 || notaft.date.year == CO_NO_YEAR) {
    notaft.date = {CO_NO_YEAR, 0xFF, 0xFF};
    co_trc2(ctx, 3, TRC_RHPT, "rq_set_exec_wnd", "default notaft.date");
  } else if (notaft.time.hour == CO_NO_HOUR) {
    notaft.time.hour = 23, notaft.time.minute = 59, notaft.time.second = 59;
    co_trc2(ctx, 3, TRC_RHPT, "rq_set_exec_wnd", "default notaft.time");
  }
  // Runs after the defaults for the end, so the call sees the completed not-after value.
  if (load16le(window + 16) == 1) co_set_datime_deflt(ctx, &notbef, &notaft, &e->sched_date_time, 0);
  std::memcpy(window, &notbef, 8);
  std::memcpy(window + 8, &notaft, 8);
  co_trc2(ctx, 3, TRC_RHPT, "rq_set_exec_wnd", "window %hu/%u/%u %u:%u - %hu/%u/%u %u:%u", notbef.date.year,
          notbef.date.month, notbef.date.day, notbef.time.hour, notbef.time.minute, notaft.date.year,
          notaft.date.month, notaft.date.day, notaft.time.hour, notaft.time.minute);
  if (!update_root) return;
  // One attempt each; a failure is logged and the explosion goes on.
  Record root = keyed(ctx, DB_RQR, e->req_id);
  if (uint16_t rc = get(ctx, DB_RQR, root, sizeof(DB_REQ)); rc != 0) {
    db_failed(ctx, rc, "db_get", 196);
    return;
  }
  // Changes the earliest start date inside the record buffer, so the put below is what makes it
  // stick. loc_expl_req has written the root before any function, hence a successful put answers
  // DBE_REPLACED.
  rq_upd_min_date(ctx, &notbef, reinterpret_cast<date_time*>(&root[rhdb_root::min_date_time_bef]));
  if (uint16_t rc = put(ctx, DB_RQR, root); rc != DBE_REPLACED) db_failed(ctx, rc, "db_put", 197);
}

// ---- saved vectors ------------------------------------------------------------------------

uint16_t save_qvector(const Explosion& x, const Record& function, const PlanEntry* plan) {
  CO_CTX ctx = x.ctx;
  // A function record begins with the request id, directly followed by the function name. Only
  // that key part of the record is used here.
  Record rec = keyed(ctx, DB_RQV, x.entry->req_id,
                     reinterpret_cast<const char*>(&function[sizeof(::req_id)]));
  // The first save wins: a record that exists is kept as it is and counts as success.
  if (get(ctx, DB_RQV, rec, 0) == 0) {
    co_trc2(ctx, 3, TRC_RHPT, "save_qvector", "vector already saved... returning");
    return 0;
  }
  // The vectors are deleted and joined in a copy, so the entry in hand keeps its own.
  Record copy(QE_MAX_LEN, 0);
  std::memcpy(copy.data(), x.entry, x.entry_len);
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(copy.data());
  // The destinations are left out of what is saved; for a local request the domain and target
  // records already hold them.
  for (uint16_t id : {V_ADDRESS_LIST, V_DOMAIN_LIST, V_TARGET_LIST, V_DEST_BLOCKS})
    rq_del_v_vector(ctx, q, x.entry_len, id);
  // The deletions make entry_len out of date for the copy, so the size is measured again and used
  // from here on.
  uint16_t size = 0;
  rq_q_entry_recsize(ctx, q, x.entry_len, &size);
  if (size < QE_EMPTY_LEN) return RQ_RC_FAILED;
  // Anything shorter than the 4-byte end marker brings no vectors to join.
  if (plan && plan->vectors.size() > 3) {
    // The entry's 4-byte end marker is overwritten by the plan's vectors, hence the minus 4: a
    // copy of 6000 bytes and 104 bytes of plan vectors give 6100.
    if (size + plan->vectors.size() - 4 > QE_MAX_LEN) {
      co_trc2(ctx, 1, TRC_RHPT, "save_qvector", "unrecoverable error size of queue entry should be %lu",
              static_cast<unsigned long>(size + plan->vectors.size() - 4));
      return RQ_RC_FAILED;
    }
    // The plan's vectors bring their own end marker.
    std::memcpy(copy.data() + size - 4, plan->vectors.data(), plan->vectors.size());
    size = static_cast<uint16_t>(size - 4 + plan->vectors.size());
  }
  // When the first vector number is already the end marker there is nothing to keep, and no record
  // is written.
  if (load16le(&copy[QE_FIXED_LEN]) == CO_V_END) {
    co_trc2(ctx, 3, TRC_RHPT, "save_qvector", "no vector left on queue");
    return 0;
  }
  const uint32_t length = size - QE_FIXED_LEN;
  if (length > kSaveVectorsMax) return RQ_RC_FAILED;
  co::bytes::store32le(&rec[rhdb_qvector_at::length], length);
  std::memcpy(&rec[rhdb_qvector_at::vectors], &copy[QE_FIXED_LEN], length);
  // The database code is handed on as it is, so a replaced record gives DBE_REPLACED;
  // rq_save_qvector turns that into 0.
  return put(ctx, DB_RQV, rec);
}

// ---- one function -------------------------------------------------------------------------

// The function record's subrequest data and the fields that depend on the
// kind of function; 32 for a retrieve that cannot name its source.
uint16_t fill_function(const Explosion& x, Record& f, const PlanEntry* plan) {
  CO_CTX ctx = x.ctx;
  QUEUE_ENTRY* e = x.entry;
  uint8_t* sub = &f[rhdb_funct::subreq];
  // A plan entry brings its subrequest block ready made. It is copied whole, and only an empty
  // source is then filled in.
  if (plan) {
    std::memcpy(sub, plan->record + rq_pln::subreq, rhdb_subreq::len);
    std::memcpy(&f[rhdb_funct::cond_text], plan->record + rq_pln::cond, rq_pln::cond_len);
    std::memcpy(&f[rhdb_funct::plan_block], plan->record + rq_pln::block, rhdb_funct::plan_block_len);
    std::memcpy(&f[rhdb_funct::disc_status], plan->record + rq_pln::disc_status, 2);
    const uint16_t type = load16le(sub + rhdb_subreq::type);
    const uint32_t flags = co::bytes::load32le(sub + rhdb_subreq::request_flags);
    char* source = reinterpret_cast<char*>(sub + rhdb_subreq::source);
    // The retrieve flags are tested before the send flags, so a fetch that carries both takes the
    // focal point as its source. Without a focal point the retrieve has no source and is refused.
    if (type == QE_TYPE_FETCH && (flags & (RR_RETRIEVE | RR_UNCAT_RETRIEVE)) != 0 && source[0] == '\0') {
      const char* focal = rhpt(ctx)->focal_point;
      if (focal[0] == '\0') {
        co_log2(ctx, KVXRQ113E, nullptr, CO_MSG_LOG, nullptr, nullptr);
        return RQ_RC_REFUSED;
      }
      co::bytes::field_put(source, kNameLen, field_get(focal, kNameLen));
    } else if (type == QE_TYPE_FETCH && (flags & (RR_SEND | RR_UNCAT_SEND)) != 0 && source[0] == '\0') {
      // A send without a source is taken to come from the request's originator.
      co::bytes::field_put(source, kNameLen, field_get(e->originator, kNameLen));
    }
    return 0;
  }
  // Without a plan entry the block is put together from the queue entry's own fields.
  store16le(sub + rhdb_subreq::type, e->type);
  std::memcpy(sub + rhdb_subreq::exec_window, &e->exec_time_wnd, 20);
  std::memcpy(sub + rhdb_subreq::status_date_time, &e->status_date_time, 8);
  std::memcpy(sub + rhdb_subreq::req_files, &e->dc_names, rhdb_subreq::req_files_len);
  std::memcpy(sub + rhdb_subreq::type_data, e->type_data, QE_TYPE_DATA_LEN);
  store32le(sub + rhdb_subreq::request_flags, e->flags);
  std::memcpy(sub + rhdb_subreq::source, e->source, kNameLen);
  store16le(&f[rhdb_funct::history_reset], e->history_reset);
  store16le(&f[rhdb_funct::hop_count], e->hop_count);
  store16le(&f[rhdb_funct::disc_status], e->disconnected_status);
  return 0;
}

// Writes the domain and target records first and the function record after them, because that one
// carries their totals. The caller keeps the list and frees it. An error leaves the records
// already written to the rollback in rq_put_req.
uint16_t put_entries_loc(const Explosion& x, const RQ_DEST_LIST& list, const PlanEntry* plan) {
  CO_CTX ctx = x.ctx;
  QUEUE_ENTRY* e = x.entry;
  // One byte more than the 16 of a plan entry's name, so a name that fills its field still ends in
  // NUL. For a single request it stays empty.
  char function[17] = {};
  // The entry's own files, type and flags hold for a single request; a plan entry replaces all
  // three with its own.
  const DC_NAMES* files = &e->dc_names;
  uint16_t type = e->type;
  uint32_t flags = e->flags;
  if (plan) {
    std::memcpy(function, plan->record + rq_pln::entry_id, 16);
    files = reinterpret_cast<const DC_NAMES*>(plan->record + rq_pln::subreq + rhdb_subreq::req_files);
    type = load16le(plan->record + rq_pln::subreq + rhdb_subreq::type);
    flags = co::bytes::load32le(plan->record + rq_pln::subreq + rhdb_subreq::request_flags);
  }
  char object[256] = {};
  set_glob_dot(ctx, files, object, type, flags, nullptr);
  const uint16_t status = x.status();

  uint16_t n_domains = 0, n_targets = 0;
  for (const RQ_DEST_DOMAIN& d : list.domains) {
    Record dom = keyed(ctx, DB_RQD, e->req_id, function, d.server);
    store16le(&dom[rhdb_domain::type], type);
    store16le(&dom[rhdb_domain::pending_cmd], RQ_NO_PENDING_CMD);
    put_text(dom, rhdb_domain::object_name, 256, object);
    // Nothing has run yet, so the whole number goes into the waiting or held counter as well.
    put_counts(dom, rhdb_domain::target_counts, d.n_targets, d.n_targets, x.held);
    store16le(&dom[rhdb_domain::status], status);
    store32le(&dom[rhdb_domain::request_flags], flags);
    // Both 0 and DBE_REPLACED mean the record is stored; any other code ends the explosion.
    if (uint16_t rc = put(ctx, DB_RQD, dom); rc != 0 && rc != DBE_REPLACED) return db_failed(ctx, rc, "db_put", 173);
    for (const std::string& target : d.targets) {
      Record t = keyed(ctx, DB_RQT, e->req_id, function, d.server, target.c_str());
      store16le(&t[rhdb_target::type], type);
      put_text(t, rhdb_target::object_name, 256, object);
      store16le(&t[rhdb_target::status], status);
      store16le(&t[rhdb_target::report], RHDB_NO_REPORT);
      store16le(&t[rhdb_target::pending_cmd], RQ_NO_PENDING_CMD);
      store32le(&t[rhdb_target::request_flags], flags);
      if (uint16_t rc = put(ctx, DB_RQT, t); rc != 0 && rc != DBE_REPLACED) return db_failed(ctx, rc, "db_put", 174);
    }
    ++n_domains;
    // Targets are added up per domain: two domains with 3 and 2 targets give 2 domains and 5
    // targets, and a target below two servers counts twice.
    n_targets = static_cast<uint16_t>(n_targets + d.n_targets);
  }

  Record f = keyed(ctx, DB_RQF, e->req_id, function);
  // Must come before set_exec_wnd, which completes the window that is filled in here. A refusal
  // returns before the function record is written.
  if (uint16_t rc = fill_function(x, f, plan); rc != 0) return rc;
  put_counts(f, rhdb_funct::domain_counts, n_domains, n_domains, x.held);
  put_counts(f, rhdb_funct::target_counts, n_targets, n_targets, x.held);
  store16le(&f[rhdb_funct::status], status);
  DB_SNA_CORR corr{};
  if (uint16_t rc = register_sna_corr(ctx, &e->req_id, function, e->originator, &corr.sna_date, &corr.sna_time,
                                      &corr.sna_seq);
      rc != 0)
    return rc;
  std::memcpy(&f[rhdb_funct::sna_corr], e->originator, kNameLen);
  // The correlator's date and time go side by side into the 8 bytes of the submitted field.
  std::memcpy(&f[rhdb_funct::submitted], &corr.sna_date, 4);
  std::memcpy(&f[rhdb_funct::submitted + 4], &corr.sna_time, 4);
  store32le(&f[rhdb_funct::sna_seq_no], corr.sna_seq);
  store16le(&f[rhdb_funct::pending_cmd], RQ_NO_PENDING_CMD);
  // The function holds no file yet: the entry's file ids stay with the entry.
  for (size_t ufid : {rhdb_funct::data_ufid, rhdb_funct::int_source_ufid}) store32le(&f[ufid], QE_NO_UFID);
  for (size_t file : {rhdb_funct::data_file, rhdb_funct::int_source_file}) {
    store16le(&f[file], 0);
    f[file + 4] = 0;
  }
  set_exec_wnd(x, plan != nullptr, &f[rhdb_funct::exec_window]);
  // Copied only after fill_function and set_exec_wnd have done their work, so the first instance's
  // block is not taken from half-filled data.
  std::memcpy(&f[rhdb_funct::first_subreq], &f[rhdb_funct::subreq], rhdb_subreq::len);
  store16le(&f[rhdb_funct::original_reqid], e->original_reqid);
  if (uint16_t rc = put(ctx, DB_RQF, f); rc != 0 && rc != DBE_REPLACED) return db_failed(ctx, rc, "db_put", 175);
  save_qvector(x, f, plan);
  return 0;
}

// ---- the request --------------------------------------------------------------------------

// The request's own destination list from vector 10 or 18; *none when it
// has neither.
uint16_t request_list(const Explosion& x, RQ_DEST_LIST** list, bool* none) {
  CO_CTX ctx = x.ctx;
  *none = false;
  // Vector 10 has precedence: when it is present, vector 18 is not looked at, even if none of the
  // names turns out to be defined.
  auto v10 = rq_entry_vector(ctx, x.entry, x.entry_len, V_TARGET_LIST);
  if (!v10.empty()) {
    // sf_trg_list is given no length, so the count in the vector must be checked against the
    // vector's real size first.
    if (!rq_target_vector_fits(v10)) {
      co_log2(ctx, KVXRQ092E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return RQ_RC_REFUSED;
    }
    TRG_LIST* names = nullptr;
    uint16_t rc = sf_trg_list(ctx, &names, reinterpret_cast<const TRG_LIST*>(v10.data()), 1);
    // Undefined names are only logged and the explosion goes on with the rest. If nothing is left,
    // loc_expl_req refuses the request because no function was counted.
    if (rc == SF_RC_UNDEFINED) {
      co_log2(ctx, KVXRQ102W, nullptr, CO_MSG_LOG, nullptr, nullptr);
      rc = 0;
    }
    if (rc != 0 || !names) {
      co_log2(ctx, KVXRQ092E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      if (names) co_free_int(ctx, names, "TRG_LIST");
      return RQ_RC_FAILED;
    }
    // Stops at the first code that rq_build_list returns. An undefined target is no such code:
    // rq_build_list logs it and answers 0.
    for (uint32_t i = 0; i < names->count && rc == 0; ++i) {
      const std::string name(field_get(sf_list_name(names, i), kNameLen));
      rc = rq_build_list(ctx, name.c_str(), list);
    }
    co_free_int(ctx, names, "TRG_LIST");
    return rc;
  }
  auto v18 = rq_entry_vector(ctx, x.entry, x.entry_len, V_DEST_BLOCKS);
  if (!v18.empty()) {
    uint16_t rc = rq_bld_dlist(ctx, x.entry, list, v18.data(), static_cast<uint16_t>(v18.size()));
    if (rc == RQ_RC_UNDEFINED) {
      co_log2(ctx, KVXRQ102W, nullptr, CO_MSG_LOG, nullptr, nullptr);
      rc = 0;
    }
    if (rc != 0) {
      // Blocks that do not lie within the vector: the request's own fault.
      co_trc2(ctx, 1, TRC_RHPT, "rq_loc_expl_req", "Error reading the long destination list");
      co_log2(ctx, KVXRQ092E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      // Only blocks that cannot be read are the request's fault; other codes, such as a failed
      // look-up, pass through and end the task.
      return rc == SF_RC_NOT_BUILT ? RQ_RC_REFUSED : rc;
    }
    return 0;
  }
  *none = true;
  return 0;
}

// The plan entries in file order; the count of functions exploded.
uint16_t plan_functions(const Explosion& x, RqPlanFile& file, uint16_t n_entries, const RQ_DEST_LIST* request,
                        uint16_t* counted) {
  CO_CTX ctx = x.ctx;
  for (uint16_t i = 0; i < n_entries; ++i) {
    RQ_PLAN_ENTRY raw;
    // The envelope promised n_entries entries, so a file that cannot deliver one of them refuses
    // the whole request.
    if (!file.next(&raw)) return RQ_RC_REFUSED;
    // Views into raw, which lives for this pass only.
    PlanEntry pe{reinterpret_cast<const uint8_t*>(raw.record.data()),
                 {reinterpret_cast<const uint8_t*>(raw.vectors.data()), raw.vectors.size()}};
    char function[17] = {};
    std::memcpy(function, pe.record, 16);
    rq_reg_correl(ctx, &x.entry->req_id, function, nullptr, x.entry->category, nullptr);
    RQ_DEST_LIST* dests = nullptr;
    uint16_t rc = rq_read_subreq_dest(ctx, x.entry, pe.record, request, &dests);
    // Nothing to free here: rq_read_subreq_dest leaves no list behind when it fails.
    if (rc != 0) return rc;
    if (!dests) continue;  // no destinations: passed over
    rc = put_entries_loc(x, *dests, &pe);
    // Freed before the code is tested, so the error return does not leak the list.
    rq_free_area(ctx, &dests);
    if (rc != 0) return rc;
    ++*counted;
  }
  return 0;
}

// The root is written before the destinations are read, because set_exec_wnd reads it back for
// each function to lower its earliest start date. Its counts are therefore provisional, and the
// end of the method corrects them if plan entries were passed over.
uint16_t loc_expl_req(const Explosion& x) {
  CO_CTX ctx = x.ctx;
  QUEUE_ENTRY* e = x.entry;
  Record root = keyed(ctx, DB_RQR, e->req_id);
  uint16_t rc = get(ctx, DB_RQR, root, sizeof(DB_REQ));
  // The root exists already. After a restart this can be the same request met again, whose tree is
  // kept and counts as success; otherwise the request id is a duplicate and is refused.
  if (rc == 0) {
    if (rq_check_restart(ctx, load16le(&root[rhdb_root::status]), &e->req_id) == RQ_RESTARTED) return 0;
    return refuse(x);
  }
  if (rc == DBE_BAD_TARGET) {
    co_log2(ctx, KVXRQ099E, nullptr, CO_MSG_LOG, nullptr, "%.64s", e->req_id.server);
    return refuse(x);
  }
  if (rc != DBE_NOT_FOUND) return db_failed(ctx, rc, "db_get", 170);
  root = keyed(ctx, DB_RQR, e->req_id);

  const bool is_plan = e->type == Q_EXECPLAN_REQ;
  uint16_t n_functions = 1;
  uint16_t severity = 0xFFFF;
  date_time notbef{};
  char object[256] = {};
  // Declared outside the block because the entries are read only after the root and the request's
  // own list are done.
  std::unique_ptr<RqPlanFile> file;
  if (is_plan) {
    const dc_glob* name = &e->dc_names.stored_name.glob;
    char dotted[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx, dotted, name);
    int32_t handle = -1;
    if ((rc = rq_pln_open(ctx, name, &handle)) != 0) return refuse(x);
    file = std::make_unique<RqPlanFile>(ctx, dotted);
    rc = file->read(handle);
    // Closed before the result of the read is looked at, so a bad plan does not leave the file
    // open. A failing close is not the request's fault and answers RQ_RC_FAILED instead of a
    // refusal.
    if (uint16_t closed = co_close(ctx, handle); closed != 0) {
      co_log2(ctx, KVXRQ050E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dotted, closed);
      return RQ_RC_FAILED;
    }
    // The envelope supplies the earliest start, the severity and the number of entries, which
    // replaces the 1 of a single request.
    if (rc != 0 || !file->envelope(&notbef, &severity, &n_functions)) return refuse(x);
    co::bytes::field_put(object, sizeof object, dotted);
  } else {
    set_glob_dot(ctx, &e->dc_names, object, e->type, e->flags, nullptr);
  }

  store16le(&root[rhdb_root::type], e->type);
  put_text(root, rhdb_root::object_name, 256, object);
  if (is_plan)
    std::memcpy(&root[rhdb_root::type_data], e->type_data, 264);
  else
    store32le(&root[rhdb_root::request_flags], e->flags);
  std::memcpy(&root[rhdb_root::sched_block], reinterpret_cast<const uint8_t*>(e) + rhdb_sched::qe_offset,
              rhdb_sched::len);
  std::memcpy(&root[rhdb_root::originator], e->originator, kNameLen);
  store16le(&root[rhdb_root::status], x.status());
  // Assumes for now that each plan entry makes a function.
  put_counts(root, rhdb_root::counts, n_functions, n_functions, x.held);
  store16le(&root[rhdb_root::plan_severity], severity);
  store16le(&root[rhdb_root::pending_cmd], RQ_NO_PENDING_CMD);
  store16le(&root[rhdb_root::expl_local], 1);
  // Only a plan knows its earliest start at this point; for a single request set_exec_wnd puts it
  // into the root later.
  if (is_plan) std::memcpy(&root[rhdb_root::min_date_time_bef], &notbef, 8);
  if ((rc = put(ctx, DB_RQR, root)) != 0 && rc != DBE_REPLACED) return db_failed(ctx, rc, "db_put", 171);

  RQ_DEST_LIST* list = nullptr;
  bool none = false;
  rc = request_list(x, &list, &none);
  // The list may be partly filled, so it is freed here too. The root already written goes with the
  // rollback.
  if (rc == RQ_RC_REFUSED) {
    rq_free_area(ctx, &list);
    return refuse(x);
  }
  if (rc != 0) {
    rq_free_area(ctx, &list);
    return rc;
  }
  // A plan may do without a list of its own, since its entries can name their destinations;
  // plan_functions then gets a null list.
  if (none && !is_plan) {
    co_log2(ctx, KVXRQ047W, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return refuse(x);
  }
  uint16_t counted = 0;
  if (is_plan) {
    rc = plan_functions(x, *file, n_functions, list, &counted);
  } else if (list && !list->empty()) {
    rc = put_entries_loc(x, *list, nullptr);
    if (rc == 0) ++counted;
  }
  rq_free_area(ctx, &list);
  // No function at all, for example because each target named was undefined, is treated like a
  // refusal: the root alone could never complete.
  if (rc == RQ_RC_REFUSED || (rc == 0 && counted == 0)) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_loc_expl_req", "removing root record");
    return refuse(x);
  }
  if (rc != 0) return rc;
  // The root is read again because set_exec_wnd may have changed it in the database, and writing
  // the older copy here would lose that date. With 5 plan entries of which 2 have no destinations,
  // the total and the waiting counter both go from 5 to 3.
  if (counted != n_functions) {
    // Entries without destinations make no function: the root counts the
    // functions that exist, or it could never complete.
    if ((rc = get(ctx, DB_RQR, root, sizeof(DB_REQ))) != 0) return db_failed(ctx, rc, "db_get", 171);
    std::memset(&root[rhdb_root::counts], 0, RHDB_COUNTS_LEN);
    put_counts(root, rhdb_root::counts, counted, counted, x.held);
    // The root is known to exist, so any answer but DBE_REPLACED is a failure, even 0.
    if ((rc = put(ctx, DB_RQR, root)) != DBE_REPLACED) return db_failed(ctx, rc, "db_put", 171);
  }
  return 0;
}

}  // namespace

// The function pointer must lead to a full DB_SUBREQ, as that many bytes are copied. The index 0
// and the false for held are fillers that save_qvector does not read.
uint16_t rq_save_qvector(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t entry_len, const uint8_t* function) {
  const Explosion x{ctx, entry, entry_len, 0, false};
  const Record f(function, function + sizeof(DB_SUBREQ));
  const uint16_t rc = save_qvector(x, f, nullptr);
  return rc == DBE_REPLACED ? 0 : rc;
}

// Called when a root is already in the database. It counts as restarted only in recovery and while
// the request has not moved past its first status; any other case is logged as a duplicate id.
uint16_t rq_check_restart(CO_CTX ctx, uint16_t status, const ::req_id* id) {
  CO_TRACE_FUNCTION(ctx);
  // A held request is written in 129: it may be found so after a restart too.
  if (rhpt(ctx)->recovery == 1 && (status == RQ_WAIT_FOR_SCHED || status == RQ_HELD))
    return co_trc_fn_.ret(RQ_RESTARTED);
  co_log2(ctx, KVXRQ054E, nullptr, CO_MSG_LOG, nullptr, "%.64s|%.16s|%lu|%hu", id->server, id->user,
          static_cast<unsigned long>(id->seq_no), id->recursion_no);
  return co_trc_fn_.ret(RQ_NOT_RESTARTED);
}

// The name buffer must have 256 bytes, which are cleared first. Uncataloged operations take the
// plain file name and the others a global name in dotted form. The explicit name counts only for a
// fetch with RR_RETRIEVE and without RR_SEND.
void set_glob_dot(CO_CTX ctx, const DC_NAMES* files, char* name, uint16_t type, uint32_t flags,
                  const dc_glob* explicit_name) {
  std::memset(name, 0, 256);
  auto file_name = [&] { co::bytes::field_put(name, 256, field_get(files->third_file.name, 256)); };
  auto dotted = [&](const dc_glob* g) { co_glob_to_dot(ctx, name, g); };
  if (type == Q_DELETE_REQ) {
    if (flags & RR_UNCAT_DELETE) file_name();
    else dotted(&files->delete_name);
  } else if (type == QE_TYPE_FETCH) {
    // Send is tested first, so it decides when both flags are set. A fetch with neither flag falls
    // through to the plain file name.
    if (flags & RR_SEND) {
      dotted(&files->fetch_name);
    } else if (flags & RR_RETRIEVE) {
      if (!explicit_name) co_trc2(ctx, 3, TRC_RHPT, "set_glob_dot", "glob name is null");
      dotted(explicit_name ? explicit_name : &files->fetch_name);
    } else {
      file_name();
    }
  } else if (flags & RR_UNCAT_INITIATE) {
    file_name();
  } else {
    dotted(&files->stored_name.glob);
  }
  co_trc2(ctx, 3, TRC_RHPT, "set_glob_dot", "returning global file name %s", name);
}

// The three results are written only on success, so after an error the caller's values are
// unchanged.
uint16_t register_sna_corr(CO_CTX ctx, const ::req_id* id, const char* function, const char* origin,
                           mrx_date* date, mrx_time* time, uint32_t* seq_no) {
  CO_TRACE_FUNCTION(ctx);
  DB_SNA_CORR corr{};
  corr.id = *id;
  // Copies the full width of the field whatever the length of the name, so the caller must pass a
  // buffer at least that long, not a short string.
  std::memcpy(corr.subreq_id, function, sizeof corr.subreq_id);
  co::bytes::field_put(corr.sna_origin, field_get(origin, kNameLen));
  if (uint16_t rc = db_reqid2corr(ctx, &corr); rc != 0) return co_trc_fn_.ret(db_failed(ctx, rc, "db_reqid2corr", 214));
  co_trc2(ctx, 3, TRC_RHPT, "register_sna_corr", "SNA correlator is: %s %4.4hu/%2.2hu/%2.2hu %lu", corr.sna_origin,
          corr.sna_date.year, static_cast<uint16_t>(corr.sna_date.month), static_cast<uint16_t>(corr.sna_date.day),
          static_cast<unsigned long>(corr.sna_seq));
  *date = corr.sna_date;
  *time = corr.sna_time;
  *seq_no = corr.sna_seq;
  return co_trc_fn_.ret(0);
}

// The request's server and recursion number choose one of three explosions, which all run in the
// transaction started here. They return 0 to commit; any other code rolls back and becomes the
// answer.
uint16_t rq_put_req(CO_CTX ctx, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  Explosion x{ctx, rhpt_entry(ctx), rhpt(ctx)->entry_len, recid, false};
  x.held = x.entry->req_flags == RQ_FLAG_HELD;
  // A start that fails returns at once, as there is nothing to roll back yet.
  if (rq_trans_start(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  const bool local = std::strncmp(x.entry->req_id.server, tws->local_server, kNameLen) == 0;
  uint16_t result;
  if (!local) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_put_req", "remotely submitted request");
    result = rq_rem_expl_req(ctx, x.entry, recid);
  } else if (x.entry->req_id.recursion_no > 1) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_put_req", "new instance of a recurring request");
    result = rq_rec_expl_req(ctx, x.entry, recid);
  } else {
    co_trc2(ctx, 2, TRC_RHPT, "rq_put_req", "locally submitted request");
    result = loc_expl_req(x);
  }
  if (result != 0) {
    // A failed rollback outweighs the reason for it: even a plain refusal then becomes
    // RQ_RC_FAILED, on which the task ends, because the tree may not be gone.
    if (rq_trans_rollback(ctx) != 0) result = RQ_RC_FAILED;
    return co_trc_fn_.ret(result);
  }
  // The commit comes before the entry's file ids are updated, so the entry does not give up an id
  // for function records that were never committed.
  if (rq_trans_commit(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  // The entry keeps only the file ids that its function records do not hold now.
  rq_upd_qentry_ufid(ctx, tws->ord_q, recid, x.entry);
  return co_trc_fn_.ret(0);
}
