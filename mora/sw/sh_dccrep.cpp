// Reports of distribution and change control that come back on the
// scheduler's input queue: the operator's message per report type and
// outcome, the scheduler's own follow-up (catalog commit of a file stored
// on this server, how a fetched file is to be treated, a new open request
// for a mobile client whose connection window is open, an out-of-sync
// target's current request given back to the schedule), the CM status
// update through report services, and the report's way out: moved on to
// the request handler's input queue "KVXRHIPT", or deleted when the request
// handler has nothing to learn from it.
//
// Every report leaves the input queue in one of these ways; none stays at
// its head to be read again:
//   passed on   status 17, handling fields reset, co_xfer_secq to KVXRHIPT
//   dropped     co_delelt_secq: acceptance reports, open reports for a
//               resynchronisation, out-of-sync reports
//   completed   a reboot-completed report, by the reboot completion
//               (sh_reboot.cpp), or passed on when that cannot name it
// Reports that the scheduler cannot follow up (an open or out-of-sync
// report whose target is not in the target table, an open report whose new
// request number cannot be had, an out-of-sync report whose change file the
// catalog cannot look up, a report that report services find malformed)
// take their usual way out without the follow-up, with a message.
//
// Crash story: everything before the way out is safe to repeat. Report
// services mark the report's record when its effects are secured and pass
// over records that already carry its token; the catalog commit, the
// fetched-file state and the undo of an install in progress set values,
// not counts; the file use is given back once (a second give-back answers
// "not set"). A scheduler killed before the move meets the report again at
// the head of the input queue and ends it once.
//
// Locks: the work-area lock around the reads and changes of the target
// table and the schedule list; report services and the database serialise
// themselves.
#include <cstdlib>
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/cfg.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/kvxfs.h"
#include "mora/sf/kvxsf.h"
#include "mora/sw/sh_cmupd.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"
#include "mora/vl/kvxvl.h"

namespace {

using co::bytes::load16le;
using co::bytes::load32le;

constexpr uint16_t kOk = 0;
constexpr uint16_t kFailedNorec = 2;
constexpr uint16_t kCancelledOpen = 3;
constexpr uint16_t kAcceptance = 4;
constexpr uint16_t kStWait = 1;
constexpr uint16_t kStForRh = 17;
constexpr uint16_t kOpenWithReports = 0x0001;
constexpr uint16_t kOpenResync = 0x0002;
constexpr uint8_t kCmStateMask = 0x0F;
constexpr uint8_t kCmInstallIp = 1;
constexpr uint32_t kSenseCommitAnyway1 = 0x089E0001;
constexpr uint32_t kSenseCommitAnyway2 = 0x08A50002;
constexpr uint16_t kOutOfSyncRpt = 41;

enum : uint32_t {
  kPtBadType = 62,
  kPtUfid = 109,
  kPtMoveToRh = 1002,
  kPtSyncRead = 1014,
  kPtCmStatus = 1060,
  kPtNoMemory = 1083,
  kPtSyncUpdate = 1084,
  kPtDelete = 1095,
  kPtCmsRead = 1102,
  kPtCmsWrite = 1103,
};

// The work-area lock for a scope. The live scheduler is always granted it.
class AreaLock {
 public:
  explicit AreaLock(CO_CTX ctx) : ctx_(ctx) {
    if (sw_lock(ctx, &sh_tws(ctx)->sw) != 0) sh_coding_error(ctx, "sh_dcc_rep", "mora/mrxshreq", __LINE__);
  }
  ~AreaLock() { sw_unlock(ctx_, &sh_tws(ctx_)->sw); }
  AreaLock(const AreaLock&) = delete;
  AreaLock& operator=(const AreaLock&) = delete;

 private:
  CO_CTX ctx_;
};

std::string dotted(CO_CTX ctx, const dc_glob& g) {
  char text[DC_GLOB_TEXT_LEN + 16] = {};
  co_glob_to_dot(ctx, text, &g);
  return text;
}

const dc_glob& glob_at(const uint8_t* p) { return *reinterpret_cast<const dc_glob*>(p); }

// The report in hand and what its processing decided.
struct Report {
  CO_CTX ctx;
  QUEUE_ENTRY* e;
  const togen* tg;
  uint16_t recid;
  uint16_t length;
  DC_STATUS* part;
  std::string target;
  bool pass_on = true;
  bool skip_cm_update = false;
  bool taken = false;  // finished by the reboot completion
  std::vector<uint8_t> new_open;

  const char* type_text() const { return sh_tws(ctx)->req_type_text; }
  bool ok() const { return part->status == kOk; }
  bool acceptance() const { return part->status == kAcceptance; }
  uint16_t s1() const { return part->sense_major; }
  uint16_t s2() const { return part->sense_minor; }
  uint32_t sense() const { return uint32_t{s1()} << 16 | s2(); }
  std::string store_name() const { return dotted(ctx, e->dc_names.stored_name.glob); }
  std::string local_name() const {
    return std::string(co::bytes::field_get(e->dc_names.third_file.name));
  }
  void log(uint16_t msg, const char* format, auto... args) const {
    co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, format, args...);
  }
};

// ---- outcome messages -----------------------------------------------------------------

struct CmMessages {
  const char* trace;
  const char* accept_trace;  // null: no acceptance case
  uint16_t accept, ok, ok_coreqs, fail, fail_coreqs;
};

// Install, send install, remove, accept and uninstall: the CM reports.
void log_cm(Report& r, const CmMessages& m, const uint8_t* install_part) {
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "%s", m.trace);
  const std::string file = r.store_name();
  if (m.accept_trace != nullptr && r.acceptance()) {
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "%s", m.accept_trace);
    r.log(m.accept, "%s|%s", r.type_text(), file.c_str());
    r.pass_on = false;
    return;
  }
  const bool coreqs = install_part != nullptr ? install_part[8] != DC_GLOB_NONE : r.e->type_data[8] != DC_GLOB_NONE;
  if (r.ok())
    r.log(coreqs ? m.ok_coreqs : m.ok, "%s|%s", r.type_text(), file.c_str());
  else
    r.log(coreqs ? m.fail_coreqs : m.fail, "%4.4hx|%4.4hx|%s|%s", r.s1(), r.s2(), r.type_text(), file.c_str());
  if (install_part == nullptr) return;
  const uint16_t auto_removal = load16le(install_part + 470);
  if (auto_removal == 0x20 || auto_removal == 0x28) r.log(KVXSH217E, "%s", file.c_str());
  if (load16le(install_part + 474) == 0x20) r.log(KVXSH218E, "%s", file.c_str());
}

// Reports whose messages name only the type.
void log_plain(Report& r, const char* trace, uint16_t ok, uint16_t fail) {
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "%s", trace);
  if (r.ok())
    r.log(ok, "%s", r.type_text());
  else
    r.log(fail, "%4.4hx|%4.4hx|%s", r.s1(), r.s2(), r.type_text());
}

void log_activate(Report& r) {
  if (r.acceptance()) {
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Activate acceptance report");
    r.log(KVXSH295I, "%s", r.type_text());
    r.pass_on = false;
    return;
  }
  log_plain(r, "This is an activate report", KVXSH019I, KVXSH020E);
}

void log_initiate(Report& r, const uint8_t* part, bool send) {
  const uint32_t rc = load32le(part + 16);
  const DC_NAMES& n = r.e->dc_names;
  std::string file;
  bool without_store_name = false;
  if (send)
    file = r.store_name();
  else if (r.e->flags & RR_UNCAT_INITIATE)
    file = r.local_name();
  else if (n.stored_kind == DC_NAME_NONE) {
    file = dotted(r.ctx, glob_at(part + 20));
    without_store_name = true;
  } else {
    file = r.store_name();
  }
  const auto rc_l = static_cast<unsigned long>(rc);
  if (!r.ok())
    r.log(KVXSH023E, "%4.4hx|%4.4hx|%s|%s|%lu", r.s1(), r.s2(), r.type_text(), file.c_str(), rc_l);
  else if (without_store_name)
    r.log(KVXSH207I, "%s|%lu", r.type_text(), rc_l);
  else
    r.log(KVXSH022I, "%s|%s|%lu", r.type_text(), file.c_str(), rc_l);
}

// Delete, cataloged store and cataloged fetch: file, target and type.
void log_object(Report& r, const std::string& file, uint16_t ok, uint16_t fail) {
  if (r.ok())
    r.log(ok, "%s|%s|%s", file.c_str(), r.target.c_str(), r.type_text());
  else
    r.log(fail, "%s|%s|%4.4hx|%4.4hx|%s", file.c_str(), r.target.c_str(), r.s1(), r.s2(), r.type_text());
}

// Uncataloged store and fetch: target and type.
void log_uncataloged(Report& r, uint16_t ok, uint16_t fail) {
  if (r.ok())
    r.log(ok, "%s|%s", r.target.c_str(), r.type_text());
  else
    r.log(fail, "%s|%4.4hx|%4.4hx|%s", r.target.c_str(), r.s1(), r.s2(), r.type_text());
}

// ---- follow-up -------------------------------------------------------------------------

bool is_workstation(const Report& r) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(r.ctx, 1));
  return cfg != nullptr && std::strncmp(cfg->name, r.target.c_str(), sizeof cfg->name) == 0;
}

// Whether the catalog entry of `name` is there and committed already (a
// file received from another server is catalogued committed on arrival).
bool committed_already(Report& r, const dc_glob& name) {
  cat_entry entry{};
  char dotted[DC_GLOB_DOT_MAX + 1] = {};
  return fs_match_name_log(r.ctx, &name, &entry, dotted, 0) == 0 && entry.not_committed == 0;
}

// A file stored on this server is usable only once its catalog entry is
// committed; a commit that fails turns a successful report into a failed one.
// An entry committed already is left alone: committing it again would log a
// warning for nothing wrong.
void commit_store(Report& r) {
  const dc_glob& name = r.e->dc_names.stored_name.glob;
  if (r.ok() && is_workstation(r)) {
    if (committed_already(r, name)) {
      co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "catalog entry committed already");
      return;
    }
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "commit catalog entry");
    const uint16_t rc = fs_commit(r.ctx, &name);
    if (rc != 0 && rc != FS_RC_EXISTS) {
      co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "commit failed");
      *r.part = {kFailedNorec, 0, static_cast<uint16_t>(SH_SENSE_UNEXPECTED >> 16),
                 static_cast<uint16_t>(SH_SENSE_UNEXPECTED)};
    }
  } else if (!r.ok() && (r.sense() == kSenseCommitAnyway1 || r.sense() == kSenseCommitAnyway2)) {
    if (fs_commit(r.ctx, &name) != 0) co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "commit failed");
  }
}

bool act_on_target_set() {
  const char* v = std::getenv("ACT_ON_TARGET");
  return v != nullptr && std::strtol(v, nullptr, 10) == 1;
}

// Whether the fetched file acts on the target, kept with the file's use.
void mark_fetched_file(Report& r) {
  const uint16_t src_compress = load16le(r.e->type_data + 20);
  const bool own = std::strncmp(r.target.c_str(), sh_tws(r.ctx)->server_name, 64) == 0;
  const uint16_t acts = src_compress == 1 && (own || act_on_target_set()) ? 1 : 0;
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "the action on target is %s", acts ? "TRUE" : "FALSE");
  const ufid_triple& u = r.e->dc_names.data_ufid;
  if (u.file_id != QE_NO_UFID) db_ufid_set_ss(r.ctx, reinterpret_cast<const FS_UFID*>(&u), nullptr, nullptr, acts);
}

// A mobile client whose connection window is still open gets a new open
// request, for a resynchronisation, with the user's next request number.
void prepare_open(Report& r) {
  if (r.part->status == kCancelledOpen) {
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Report for cancelled open request - no action needed");
    return;
  }
  if (!(load16le(r.e->type_data + 8) & kOpenWithReports)) {
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Open(resynch) - no action");
    r.pass_on = false;
    return;
  }
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Open(reports)");
  TGT_CONFIG* t = sh_find_target(r.ctx, r.target.c_str());
  if (t == nullptr) {
    co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "Couldn't find target");
    r.log(KVXSH296E, "%s", r.target.c_str());
    return;
  }
  {
    AreaLock lock(r.ctx);
    if (!(t->status_flags & SH_CONN_WIN_OPEN)) {
      co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Connection window already shut - ignore");
      return;
    }
  }
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Connection window open - generate open(resync)");
  // The fixed part, the first vector and the end marker; a first vector
  // that does not lie inside the report cannot be copied.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(r.e);
  const size_t vector_len = r.length >= QE_EMPTY_LEN ? load16le(raw + QE_FIXED_LEN + 2) : SIZE_MAX;
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Size of vector = %d", static_cast<int>(vector_len));
  if (vector_len == SIZE_MAX || QE_FIXED_LEN + 4 + vector_len + 4 > r.length ||
      co_qend_ptr(r.ctx, r.e, r.length) == nullptr) {
    r.log(KVXSH298E, "%s", r.target.c_str());
    return;
  }
  std::vector<uint8_t> copy;
  try {
    copy.assign(raw, raw + QE_FIXED_LEN + 4 + vector_len + 4);
  } catch (const std::bad_alloc&) {
    co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "Cannot allocate memory for 2nd open erq");
    sh_log_and_abort(r.ctx, kPtNoMemory, 0);
  }
  co::bytes::store16le(copy.data() + QE_FIXED_LEN + 4 + vector_len, CO_V_END);
  co::bytes::store16le(copy.data() + QE_FIXED_LEN + 6 + vector_len, 0);
  auto* open = reinterpret_cast<QUEUE_ENTRY*>(copy.data());
  co::bytes::store16le(open->type_data, load16le(open->type_data) | kOpenResync);
  open->type = Q_OPEN_CONN_WIN_REQ;
  open->status = kStWait;
  open->category = QE_REQUEST;
  char user[sizeof open->req_id.user + 1] = {};
  std::memcpy(user, open->req_id.user, sizeof open->req_id.user);
  uint32_t seq = 0;
  const uint16_t rc = get_next_seqno(r.ctx, user, &seq);
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "get_next_seqno rc= %d, seq_no = %d", rc, static_cast<int>(seq));
  if (rc != 0) {
    co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "Error during the generation of the request id");
    r.log(KVXSH297E, "%s", r.target.c_str());
    return;
  }
  open->req_id.seq_no = seq;
  {
    AreaLock lock(r.ctx);
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Copy req id into TCT");
    t->open_req = open->req_id;
  }
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Flag 'add open req'");
  r.new_open = std::move(copy);
}

// The install in progress of each change file of the request is undone:
// its CM status goes back to "none". False when the catalog cannot answer
// for a name (the report then goes on without this follow-up).
bool undo_install_status(Report& r, const QUEUE_ENTRY& request) {
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Install request - restore CM status to CM_NONE");
  const dc_glob* names[7] = {&request.dc_names.stored_name.glob};
  for (size_t i = 0; i < 6; ++i) names[i + 1] = &glob_at(request.type_data + i * sizeof(dc_glob));
  for (uint16_t i = 0; i < 7; ++i) {
    const dc_glob& name = *names[i];
    if (name.offset[0] == DC_GLOB_NONE) break;
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Getting coreq number %hd", i);
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Get the Catalog entry for the record");
    cat_entry entry{};
    const uint16_t rc = fs_match_name(r.ctx, &name, &entry);
    if (rc == FS_RC_NO_MATCH) continue;
    if (rc != 0) {
      r.log(KVXSH310E, "%s|%s|%4.4hx", r.target.c_str(), dotted(r.ctx, name).c_str(), rc);
      return false;
    }
    CM_STATUS cms{};
    CMS_KEY key{r.target.c_str(), &name};
    uint16_t db = db_get(r.ctx, DB_CMS, 0, &key, &cms, sizeof cms);
    if (db == DBE_NOT_FOUND) continue;
    if (db != 0) sh_log_and_abort(r.ctx, kPtCmsRead, db);
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Current CM status is %hx", cms.status);
    if ((cms.status & kCmStateMask) != kCmInstallIp) continue;
    cms.status &= static_cast<uint8_t>(~kCmStateMask);
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Update CM status to %hx", cms.status);
    db = db_put(r.ctx, DB_CMS, 0, &key, &cms, sizeof cms);
    if (db != 0 && db != DBE_REPLACED && db != DBE_NO_CMS_OWNER) sh_log_and_abort(r.ctx, kPtCmsWrite, db);
  }
  return true;
}

// Reads the schedule record of element `elem` into the second entry buffer:
// its length.
uint16_t read_scheduled(Report& r, uint16_t elem) {
  SH_TWS* tws = sh_tws(r.ctx);
  uint16_t length = SH_MAX_ENTRY;
  const uint16_t rc =
      co_getelt_secq(r.ctx, tws->sched_q, tws->q_entry2, &length, sr_elem(tws->sched_ctl, elem)->recptr, nullptr);
  if (rc != 0) sh_log_and_abort(r.ctx, kPtSyncRead, rc);
  return length;
}

// The agent is out of step with its current request: the request goes back
// to the head of the schedule, waiting, and the report is dropped. The
// install in progress is undone first: a scheduler killed in between finds
// the request still current and the report still at the head of its input,
// and does both again; the other way round the undo would be lost.
void out_of_sync(Report& r) {
  SH_TWS* tws = sh_tws(r.ctx);
  TGT_CONFIG* t = sh_find_target(r.ctx, r.target.c_str());
  r.pass_on = false;
  if (t == nullptr) {
    co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "Couldn't find target");
    r.log(KVXSH299E, "%s", r.target.c_str());
    return;
  }
  uint16_t curr = SW_NONE, req_type = 0;
  {
    AreaLock lock(r.ctx);
    curr = t->curr_req;
    co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Current head @ idx %d, current req @ idx %d", tws->sched_ctl->head, curr);
    if (curr != SW_NONE) {
      req_type = sr_elem(tws->sched_ctl, curr)->req_type;
      read_scheduled(r, curr);
    }
  }
  // Nothing to give back: the target's current request has ended meanwhile.
  if (curr == SW_NONE) {
    co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "No current request - nothing to reschedule");
    return;
  }
  if (req_type == Q_INSTALL_REQ &&
      !undo_install_status(r, *reinterpret_cast<const QUEUE_ENTRY*>(tws->q_entry2))) {
    r.pass_on = true;
    r.skip_cm_update = true;
  }
  AreaLock lock(r.ctx);
  if (t->curr_req != curr) {
    co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "Current request ended meanwhile - nothing to reschedule");
    return;
  }
  SR_LISTELT* e = sr_elem(tws->sched_ctl, curr);
  sr_link_head(r.ctx, curr);
  e->comp_for = SR_FOR_SCHED;
  e->flags &= static_cast<uint16_t>(~SR_STARTED);
  t->curr_req = SW_NONE;
  t->status_flags &= static_cast<uint16_t>(~SH_WORK_PENDING);
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Updating status to ST_WAIT");
  // Read again: an agent's session may have marked the record meanwhile.
  const uint16_t length = read_scheduled(r, curr);
  auto* request = reinterpret_cast<QUEUE_ENTRY*>(tws->q_entry2);
  request->status = kStWait;
  const uint16_t rc = co_update_secq(r.ctx, tws->sched_q, request, length, e->recptr);
  if (rc != 0) sh_log_and_abort(r.ctx, kPtSyncUpdate, rc);
}

bool is_cm_report(uint16_t type) {
  return type == Q_INSTALL_RPT || type == Q_SINSTALL_RPT || type == Q_REMOVE_RPT || type == Q_ACCEPT_RPT ||
         type == Q_UNINSTALL_RPT;
}

// Logs the outcome and does the follow-up of the report's type.
void by_type(Report& r) {
  QUEUE_ENTRY* e = r.e;
  uint8_t* td = e->type_data;
  switch (e->type) {
    case Q_INSTALL_RPT:
      log_cm(r, {"This is an Install report", "Install acceptance report", KVXSH291I, KVXSH010I, KVXSH124I,
                 KVXSH011E, KVXSH125E}, td);
      break;
    case Q_SINSTALL_RPT:
      log_cm(r, {"This is a send install report", nullptr, 0, KVXSH010I, KVXSH124I, KVXSH011E, KVXSH125E},
             td + SH_SEND_PART);
      break;
    case Q_REMOVE_RPT:
      log_cm(r, {"this is a remove report", "Remove acceptance report", KVXSH293I, KVXSH013I, KVXSH128I, KVXSH014E,
                 KVXSH129E}, nullptr);
      break;
    case Q_ACCEPT_RPT:
      log_cm(r, {"This is an accept report", "Accept acceptance report", KVXSH292I, KVXSH016I, KVXSH126I,
                 KVXSH017E, KVXSH127E}, nullptr);
      break;
    case Q_UNINSTALL_RPT:
      log_cm(r, {"This is an uninstall report", "Uninstall acceptance report", KVXSH294I, KVXSH025I, KVXSH025I,
                 KVXSH026E, KVXSH026E}, nullptr);
      break;
    case Q_ACTIVATE_RPT: log_activate(r); break;
    case Q_INITIATE_RPT:
      co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "This is an initiate report");
      log_initiate(r, td, false);
      break;
    case Q_SINITIATE_RPT:
      co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "This is a send initiate report");
      log_initiate(r, td + SH_SEND_PART, true);
      break;
    case Q_DELETE_RPT:
      co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "This is a Delete report");
      log_object(r, (e->flags & RR_UNCAT_DELETE) ? r.local_name() : dotted(r.ctx, e->dc_names.delete_name),
                 KVXSH052I, KVXSH053E);
      break;
    case Q_STORE_RPT:
      co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "This is a Store report");
      if (e->flags & (RR_UNCAT_SEND | RR_UNCAT_RETRIEVE)) {
        log_uncataloged(r, KVXSH280I, KVXSH281E);
      } else {
        commit_store(r);
        log_object(r, r.store_name(), KVXSH049I, KVXSH050E);
      }
      break;
    case Q_FETCH_RPT:
      co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "This is a Fetch report");
      mark_fetched_file(r);
      if (e->flags & (RR_UNCAT_SEND | RR_UNCAT_RETRIEVE | 0x400))
        log_uncataloged(r, KVXSH276I, KVXSH277E);
      else
        log_object(r, dotted(r.ctx, e->dc_names.fetch_name), KVXSH046I, KVXSH047E);
      break;
    case Q_RET_INV_RPT: log_plain(r, "This is a retrieve inventory report", KVXSH062I, KVXSH063E); break;
    case Q_REBOOT_COMP:
      log_plain(r, "This is a reboot completed report", KVXSH204I, KVXSH205E);
      r.taken = sh_reboot_comp(r.ctx, e, r.tg, r.recid, r.length);
      break;
    case Q_CHKCM_RPT: log_plain(r, "This is a verify CM status report", KVXSH252I, KVXSH253E); break;
    case Q_TYPE39_RPT:
      co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Open connection window report of type %d", load16le(td + 8));
      prepare_open(r);
      break;
    case Q_CLOSE_CONN_WIN_RPT: co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Close report - no action"); break;
    case kOutOfSyncRpt:
      co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Out of sync report");
      out_of_sync(r);
      break;
    case Q_ANY_TYPE: co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "This is a bad req type report"); break;
    default:
      co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "This is FFDC");
      sh_log_and_abort(r.ctx, kPtBadType, e->type);
  }
}

// Applies the report to the CM status of a local target. A report that
// report services cannot apply goes on to the request handler all the same.
void update_cm_status(Report& r) {
  SH_TWS* tws = sh_tws(r.ctx);
  const TGT_CONFIG* t = sh_find_target(r.ctx, r.target.c_str());
  if (t == nullptr || (t->type & SH_REMOTE)) return;
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Update CM status");
  uint16_t result = 0;
  rs_report(r.ctx, r.e, r.tg, tws->vector_file, tws->input_q, r.recid, &r.length, SH_MAX_ENTRY, &tws->rs, &result);
  if (result == 0 || result == 2) return;
  if (result != 1) sh_log_and_abort(r.ctx, kPtCmStatus, result);
  r.log(KVXSH311E, "%s|%s", r.type_text(), r.target.c_str());
}

void give_back_file_use(Report& r) {
  ufid_triple& u = r.e->dc_names.data_ufid;
  if (r.e->type == Q_FETCH_RPT && r.ok()) return;  // the fetched file stays in use for the request handler
  if (u.file_id == QE_NO_UFID) return;
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Decrement ufid use");
  const uint16_t rc = db_ufid_dec_use(r.ctx, reinterpret_cast<const FS_UFID*>(&u), &r.e->req_id, r.e->subreq_id);
  if (rc != 0 && rc != FM_RC_BIT_CLEAR && rc != FM_RC_BAD_HANDLE) sh_log_and_abort(r.ctx, kPtUfid, rc);
  u.file_id = QE_NO_UFID;
}

void pass_to_rh(Report& r) {
  SH_TWS* tws = sh_tws(r.ctx);
  QUEUE_ENTRY* e = r.e;
  if (!r.skip_cm_update) {
    if (is_cm_report(e->type) || e->type == Q_ACTIVATE_RPT) {
      if (r.part->result != 0) r.log(KVXSH079E, "%s", r.type_text());
    }
    if (e->type == Q_INSTALL_RPT || e->type == Q_SINSTALL_RPT) {
      uint32_t sense = 0;
      vl_unexport(r.ctx, e, &sense);
    }
    update_cm_status(r);
  }
  give_back_file_use(r);
  sh_check_sense(r.ctx, e);
  e->status = kStForRh;
  e->rsstatus = 0;
  sh_reset_schedule(e);
  uint16_t recid = r.recid;
  const uint16_t rc = co_xfer_secq(r.ctx, tws->input_q, tws->rh_input_q, e, r.length, &recid, nullptr);
  if (rc != 0) sh_log_and_abort(r.ctx, kPtMoveToRh, rc);
}

void drop(Report& r) {
  co_trc2(r.ctx, 2, TRC_SH, "sh_dcc_rep", "Not passing report to RH");
  const uint16_t rc = co_delelt_secq(r.ctx, sh_tws(r.ctx)->input_q, r.recid);
  if (rc != 0) sh_log_and_abort(r.ctx, kPtDelete, rc);
}

void add_new_open(Report& r) {
  co_trc2(r.ctx, 2, TRC_SH, "sh_dcc_rep", "Add new open req to the scheduler input queue");
  const uint16_t rc = co_put_secq(r.ctx, sh_tws(r.ctx)->input_q, r.new_open.data(),
                                  static_cast<uint16_t>(r.new_open.size()), nullptr, nullptr);
  if (rc != 0) {
    co_trc2(r.ctx, 1, TRC_SH, "sh_dcc_rep", "Unable to write to scheduler input queue");
    r.log(KVXSH298E, "%s", r.target.c_str());
  }
  co_trc2(r.ctx, 3, TRC_SH, "sh_dcc_rep", "Freeing open request");
  r.new_open.clear();
}

}  // namespace

DC_STATUS* sh_res_part(CO_CTX ctx, QUEUE_ENTRY* entry) {
  auto* first = reinterpret_cast<DC_STATUS*>(entry->type_data);
  if (entry->type != Q_SINSTALL_RPT && entry->type != Q_SINITIATE_RPT) {
    co_trc2(ctx, 4, TRC_SH, "sh_res_part", "Not a Send Initiate/Install request");
    return first;
  }
  if (load16le(entry->type_data) != 0) {
    co_trc2(ctx, 4, TRC_SH, "sh_res_part", "Store retcode was bad - using this as result portion");
    return first;
  }
  co_trc2(ctx, 4, TRC_SH, "sh_res_part", entry->type == Q_SINSTALL_RPT ? "Using install portion" : "Using initiate portion");
  return reinterpret_cast<DC_STATUS*>(entry->type_data + SH_SEND_PART);
}

void sh_check_sense(CO_CTX ctx, QUEUE_ENTRY* entry) {
  DC_STATUS* part = sh_res_part(ctx, entry);
  if (part->status == kOk || part->status == kAcceptance || part->sense_major != 0 || part->sense_minor != 0) return;
  co_trc2(ctx, 3, TRC_SH, "sh_check_sense", "bad sense code - set it to unexpected error");
  part->sense_major = static_cast<uint16_t>(SH_SENSE_UNEXPECTED >> 16);
  part->sense_minor = static_cast<uint16_t>(SH_SENSE_UNEXPECTED);
}

uint16_t get_next_seqno(CO_CTX ctx, const char* user, uint32_t* seq_no) {
  // The selection library's number service holds REQNO_S4 across the read,
  // the increment and the write, as every other giver of numbers does.
  const uint16_t rc = sf_get_seqno(ctx, user, seq_no);
  if (rc != 0) co_trc2(ctx, 1, TRC_SH, "get_next_seqno", "User %s not found", user);
  return rc;
}

void sh_dcc_rep(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 2, TRC_SH, "sh_dcc_rep", "Process a D and CC report");
  Report r{ctx,  entry, tg, recid, length, sh_res_part(ctx, entry), std::string(co::bytes::field_get(entry->destination)),
           true, false, false, {}};
  by_type(r);
  if (r.taken) return;
  if (r.pass_on)
    pass_to_rh(r);
  else
    drop(r);
  if (!r.new_open.empty()) add_new_open(r);
}
