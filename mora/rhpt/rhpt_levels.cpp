// A command on a request that is already exploded (hold, release, reset,
// cancel), carried through its tree: the targets it reaches change their
// status, and each level above adds what the level below changed (a change
// block shaped like its own info block, added with the command's signs,
// rhpt_status.cpp) and takes the command's status once every member has.
//
//   upd_levels      the root          upd_funct_lvl  each function
//   upd_domain_lvl  the domains a target list, a domain list or all of
//                   them select       upd_target_lvl the targets of one
//   update_domain   one domain from its targets' change
//
// The walk runs inside the caller's transaction (upd_cmd, or the remote
// explosion); a failure answers 6 at once and the
// caller rolls the whole command back.
//
// Each level is read whole before any of it is written: a list stays on
// the records it walks. A reset visits each function once per command, so
// that conditioned functions that name each other end.
//
// Counters: a level that a reset takes out of a completed status leaves
// the completed counters of its parent, under the level it had; a cancel
// completes its parent once every member completed, whatever the members'
// final statuses (deleted, or ended before).
#include <set>
#include <string>

#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/sf/kvxsf.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::failed;

// The counters of a function record start here, and a change block for a function has the same
// layout: domain counts first, then target info (a two-byte lead and its counts), then two bytes
// for the fanout count. update_domain relies on this order when it finds the target part at
// RHDB_COUNTS_LEN.
constexpr size_t kFnCounters = rhdb_funct::domain_counts;  // svr_info, target_info, fanout_count
constexpr size_t kSvrChangeLen = RHDB_COUNTS_LEN + RHDB_TARGET_INFO_LEN + 2;
constexpr size_t kCmdArg = QE_TYPE_DATA_OFF + sizeof(::req_id);  // function name, or a reset's level
// The plan block opens with a two-byte count, and the conditioned function names follow from byte
// 4, 16 bytes apart. kMaxCond is how many whole names fit, and the stored count is cut to it
// before the names are read.
constexpr size_t kCondCount = rhdb_funct::plan_block, kCondNames = rhdb_funct::plan_block + 4;
constexpr uint16_t kMaxCond = (rhdb_funct::plan_block_len - 4) / 16;

uint16_t cnt(const uint8_t* block, size_t i) { return load16le(block + 2 * i); }
// The sum is cut to 16 bits, so a counter may pass below zero on the way: -1 on 0 stores 65535,
// and a later +1 brings it back to 0. A correction of -1 can therefore come before or after the +1
// it cancels.
void bump(uint8_t* block, size_t i, int delta = 1) {
  store16le(block + 2 * i, static_cast<uint16_t>(load16le(block + 2 * i) + delta));
}
bool completed_status(uint16_t s) { return s == RQ_COMPLETED_OK || s == RQ_COMPLETED_NOK || s == RQ_DELETED; }

// One command's walk.
struct Walk {
  CO_CTX ctx;
  const QUEUE_ENTRY* cmd;
  // The statuses a target may be in for the command to reach it, handed to chk_status with the new
  // one. The list that rq_expl_for_rst builds ends with RQ_STAT_LIST_END.
  const uint16_t* from;
  // The status the walk gives to targets, domains and functions. A cancelled target is the
  // exception, since it gets DELETED_BY_USER.
  uint16_t to;
  std::string name;                 // the command's display name
  std::set<std::string> visited;    // functions a reset has walked
  uint16_t type() const { return cmd->type; }
  bool is(uint16_t t) const { return cmd->type == t; }
  // Valid for a reset only, as other commands may hold a function name in these bytes.
  // rq_expl_for_rst writes the level at the same place, right after the request id in the type
  // data.
  uint16_t reset_level() const { return load16le(reinterpret_cast<const uint8_t*>(cmd) + kCmdArg); }
};

std::string correl_text(const ::req_id& id) {
  return std::string(co::bytes::field_get(id.server, sizeof id.server)) + "." +
         std::string(co::bytes::field_get(id.user, sizeof id.user)) + "." + std::to_string(id.seq_no) + "." +
         std::to_string(id.recursion_no);
}

// The records a list selects, read whole: 0 or 6 after KVXRQ018E.
uint16_t list_all(CO_CTX ctx, int32_t db_id, const RHDB_KEY& key, int point, std::vector<Record>* out) {
  RHDB_KEY selection = key;
  uint8_t pos[332] = {};
  uint16_t rc = db_init_list(ctx, db_id, &selection, pos, sizeof pos);
  // A selection without records is no error: the answer is 0 and the output stays as it was, so
  // callers simply loop over nothing.
  if (rc == DBE_END_OF_LIST || rc == DBE_NOT_FOUND) return 0;
  if (rc != 0) return failed(ctx, rc, "db_init_list", point);
  for (;;) {
    // Each pass reads into a fresh zeroed buffer of the record's full size, which is then moved
    // into the result, so no record carries bytes of the one before.
    Record r(rq_rhdb::record_size(db_id), 0);
    rc = db_get_more(ctx, db_id, pos, r.data(), static_cast<uint32_t>(r.size()));
    if (rc == DBE_END_OF_LIST) return 0;
    if (rc != 0) return failed(ctx, rc, "db_get_more", point);
    out->push_back(std::move(r));
  }
}

uint16_t write(CO_CTX ctx, int32_t db_id, Record& r, int point) {
  // Records written here were read before, so the one good answer is DBE_REPLACED. Even a 0 from
  // the put is passed to failed.
  const uint16_t rc = rq_rhdb::put(ctx, db_id, r);
  return rc == DBE_REPLACED ? 0 : failed(ctx, rc, "db_put", point);
}

// The counter of a completed member leaving it: under its level, and
// deleted too when it is deleted.
void leave_completed(uint8_t* counts, uint16_t level, bool deleted) {
  // The counters are raised here even though the member leaves them, because the sign is applied
  // when the change block is added to the parent's own counters. A deleted member at LEVEL_OK
  // raises three counters, a member at any other level two.
  bump(counts, RHDB_COMPLETED);
  bump(counts, rq_level_counter(level));
  if (level == LEVEL_OK && deleted) bump(counts, RHDB_DELETED);
}

// ---- targets ------------------------------------------------------------------------------

void log_target(Walk& w, uint32_t msg, const Record& t) {
  co_log2(w.ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s %.64s|%s",
          correl_text(*reinterpret_cast<const ::req_id*>(t.data())).c_str(),
          reinterpret_cast<const char*>(&t[rhdb_target::target]), w.name.c_str());
}

uint16_t upd_target_lvl(Walk& w, const RHDB_KEY& key, uint8_t* change, bool* changed, bool* applied) {
  using namespace rhdb_target;
  CO_CTX ctx = w.ctx;
  // The block is cleared once per call and then collects all targets of the domain. Its first two
  // bytes stay zero here; the counts begin behind them.
  std::memset(change, 0, RHDB_TARGET_INFO_LEN);
  uint8_t* counts = change + 2;
  std::vector<Record> targets;
  if (uint16_t rc = list_all(ctx, DB_RQT, key, 60, &targets); rc != 0) return rc;
  for (Record& t : targets) {
    rq_reg_correl(ctx, reinterpret_cast<::req_id*>(t.data()), reinterpret_cast<const char*>(&t[88]),
                  reinterpret_cast<const char*>(&t[target]), QE_REQUEST, nullptr);
    const uint16_t old = load16le(&t[status]);
    // A target that fails this test is neither counted nor written. If no target passes, changed
    // stays false and walk_domain leaves the domain record alone.
    if (!chk_status(ctx, old, w.from, w.to)) continue;
    bool pending = false;
    switch (w.type()) {
      case Q_CANCEL_CMD:
        // A target already being scheduled is not ended here. It only gets the pending mark
        // further down, keeps its status and adds nothing to the counters, yet it sets changed, so
        // the domain is still gone through and rewritten.
        if (old == RQ_SCHEDULING || old == RQ_SCHEDULED) {
          pending = true;
        } else {
          // The target enters three counters and leaves one, held or waiting, by the status it
          // had. Cancelling two waiting targets and a held one gives 3 completed, 3 successful, 3
          // deleted, 2 waiting and 1 held in the change block.
          bump(counts, RHDB_COMPL_SUCC), bump(counts, RHDB_COMPLETED), bump(counts, RHDB_DELETED);
          bump(counts, old == RQ_HELD ? RHDB_HELD : RHDB_WAITING);
          if (old == RQ_HELD) co_trc2(ctx, 3, TRC_RHPT, "upd_target_lvl", "status of record to delete was held");
        }
        break;
      case Q_HOLD_CMD:
      // Hold and release fill the change block alike. The direction comes from the command when
      // comp_trg_info adds the block to the domain.
      case Q_RELEASE_CMD: bump(counts, RHDB_HELD), bump(counts, RHDB_WAITING); break;
      case Q_RESET_PLAN_CMD: {
        const uint16_t level = load16le(&t[error_level]);
        const bool ended_by_system = old == DELETED_BY_SYSTEM || old == DELETED_BY_COND;
        // A target below the level asked for stays as it is, unless the system or a condition
        // ended it: such a target is reset whatever its level. The continue comes before any
        // counting, so a skipped target leaves no trace in the change block.
        if (level < w.reset_level() && !ended_by_system) continue;
        // The old level chooses the counter the target leaves, so this has to run before the level
        // is cleared on the next line.
        leave_completed(counts, level, ended_by_system);
        store16le(&t[error_level], 0);
        bump(counts, RHDB_WAITING);
        store16le(&t[report], RHDB_NO_REPORT);
        co::bytes::store32le(&t[error_code], 0);
        break;
      }
      default:
        co_log2(ctx, KVXRQ017E, nullptr, CO_MSG_LOG, nullptr, "%hu", w.type());
        return RQ_RC_FAILED;
    }
    if (pending) {
      // In recovery a target whose cancel entry was handed on before the
      // restart (9) is marked already: putting it back to 10 would send its
      // cancel twice. One at 8 has no entry left (the work queue was
      // finished first) and is marked again.
      const uint16_t mark = load16le(&t[pending_cmd]);
      if (mark == RQ_DELETE_PENDING || (rhpt(ctx)->recovery && mark == RQ_DELETE_SCHEDULED)) {
        // In recovery the command counts as applied although nothing is written, so upd_levels can
        // answer 0 instead of CMD_NOT_APPL. Otherwise a second cancel of the same target only logs
        // a warning and leaves both flags as they were.
        if (rhpt(ctx)->recovery) {
          *applied = true;
          log_target(w, KVXRQ078I, t);
        } else {
          log_target(w, KVXRQ079W, t);
        }
        continue;
      }
      store16le(&t[pending_cmd], RQ_DELETE_PENDING);
    } else {
      store16le(&t[status], w.is(Q_CANCEL_CMD) ? uint16_t{DELETED_BY_USER} : w.to);
    }
    if (uint16_t rc = write(ctx, DB_RQT, t, 59); rc != 0) return rc;
    *changed = true;
    log_target(w, pending ? KVXRQ076I : KVXRQ075I, t);
  }
  return 0;
}

// ---- domains ------------------------------------------------------------------------------

uint16_t update_domain(Walk& w, Record& dom, const uint8_t* trg_change, uint8_t* svr_change, bool* changed,
                       bool* applied) {
  using namespace rhdb_domain;
  CO_CTX ctx = w.ctx;
  uint8_t* info = &dom[target_lead];
  // The domain's own counters take the change first, because the status tests and get_dom_err_lvl
  // below work on the new counts.
  comp_trg_info(ctx, w.cmd, info, trg_change);
  uint8_t* svr = svr_change;
  uint8_t* trg_part = svr_change + RHDB_COUNTS_LEN;
  // The same target numbers go up to the function, which keeps target counts beside its domain
  // counts. They are added, not copied, since all domains that the command reaches share one
  // svr_change.
  bump(trg_part, 0, load16le(trg_change));
  for (size_t i = RHDB_COMPLETED; i <= RHDB_WAITING; ++i) bump(trg_part + 2, i, cnt(trg_change + 2, i));
  const uint16_t old = load16le(&dom[status]);
  const uint16_t level = load16le(&dom[error_level]);
  // Takes a completed domain out of the function's completed counters under the level it had, then
  // derives a new level from the targets that remain. The old status and level were saved above,
  // so later stores to the record do not disturb this.
  auto reopen = [&] {
    if (completed_status(old)) leave_completed(svr, level, old == RQ_DELETED);
    store16le(&dom[error_level], get_dom_err_lvl(ctx, info));
  };
  if (chk_stat_dom(ctx, info, w.to)) {
    // Waiting is raised for every command and taken back where the domain was not waiting. On a
    // cancel a waiting domain ends with waiting 1, a held one with held 1 and waiting 1 - 1 = 0,
    // and one being scheduled with 0 in both, so each leaves just the counter it was in.
    bump(svr, RHDB_WAITING);
    switch (w.type()) {
      case Q_CANCEL_CMD:
        if (old == RQ_HELD) bump(svr, RHDB_HELD);
        if (old != RQ_WAIT_FOR_SCHED) bump(svr, RHDB_WAITING, -1);
        bump(svr, RHDB_COMPLETED), bump(svr, RHDB_COMPL_SUCC), bump(svr, RHDB_DELETED);
        break;
      case Q_RELEASE_CMD: old == RQ_HELD ? bump(svr, RHDB_HELD) : bump(svr, RHDB_WAITING, -1); break;
      case Q_HOLD_CMD: bump(svr, RHDB_HELD); break;
      default: reopen();
    }
    store16le(&dom[status], w.to);
  } else if (w.is(Q_RESET_PLAN_CMD)) {
    // Some targets were left out, for example because their level was too low, so the domain
    // cannot go back to waiting as a whole. It becomes RQ_SCHEDULING and is not added to the
    // function's waiting domains.
    co_trc2(ctx, 3, TRC_RHPT, "update_domain", "reset but not for all targets");
    reopen();
    store16le(&dom[status], RQ_SCHEDULING);
  }
  const uint8_t* tc = info + 2;
  // Covers a cancel after which all targets are completed without the domain having become
  // RQ_DELETED above. With 3 targets, 2 ended well earlier and 1 deleted now, completed and
  // successful both reach 3 and the domain becomes RQ_COMPLETED_OK. Had one of them failed,
  // successful would be 2 and the domain RQ_COMPLETED_NOK, counted under its error level.
  if (w.is(Q_CANCEL_CMD) && cnt(tc, RHDB_COMPLETED) == cnt(tc, RHDB_COUNT) && load16le(&dom[status]) != RQ_DELETED) {
    bump(svr, RHDB_COMPLETED);
    if (cnt(tc, RHDB_COMPL_SUCC) == cnt(tc, RHDB_COUNT)) {
      store16le(&dom[status], RQ_COMPLETED_OK);
      bump(svr, RHDB_COMPL_SUCC);
    } else {
      store16le(&dom[status], RQ_COMPLETED_NOK);
      bump(svr, rq_level_counter(load16le(&dom[error_level])));
    }
  }
  if (uint16_t rc = write(ctx, DB_RQD, dom, 65); rc != 0) return rc;
  *changed = *applied = true;
  return 0;
}

// The targets of one domain record, and the domain from them.
uint16_t walk_domain(Walk& w, RHDB_KEY key, Record& dom, uint8_t* svr_change, bool* changed, bool* applied) {
  // The key is a copy, so narrowing it to this domain's server does not affect the caller's next
  // domain. A target name that the caller put in the key stays and limits the walk to that target.
  std::memcpy(key.server, &dom[rhdb_domain::server], sizeof key.server);
  uint8_t trg_change[RHDB_TARGET_INFO_LEN];
  bool trg_changed = false;
  if (uint16_t rc = upd_target_lvl(w, key, trg_change, &trg_changed, applied); rc != 0) return rc;
  if (!trg_changed) return 0;
  return update_domain(w, dom, trg_change, svr_change, changed, applied);
}

uint16_t read_domain(Walk& w, const RHDB_KEY& key, const char* server, Record* dom, int point) {
  *dom = rq_rhdb::keyed(w.ctx, DB_RQD, key.req_id, key.function, server);
  const uint16_t rc = rq_rhdb::get(w.ctx, DB_RQD, *dom);
  // A missing domain is reported by an empty record together with answer 0, so callers must test
  // dom.empty() before they use it.
  if (rc == DBE_NOT_FOUND) {
    co_trc2(w.ctx, 2, TRC_RHPT, "read_domain", "Record not found for domain %.64s", server);
    dom->clear();
    return 0;
  }
  return rc == 0 ? 0 : failed(w.ctx, rc, "db_get", point);
}

uint16_t upd_dom_by_trg(Walk& w, const TRG_LIST& targets, RHDB_KEY key, uint8_t* svr_change, bool* changed,
                        bool* applied) {
  for (uint32_t i = 0; i < targets.count; ++i) {
    const std::string target(co::bytes::field_get(sf_list_name(&targets, i), 64));
    char server[64] = {};
    uint16_t rc = db_get_srv(w.ctx, target.c_str(), server);
    Record dom;
    if (rc == 0) rc = read_domain(w, key, server, &dom, 68);
    // A target the request does not hold is not the command's to fail on.
    if (rc == DBE_NOT_FOUND || dom.empty()) {
      co_trc2(w.ctx, 2, TRC_RHPT, "upd_dom_by_trg", "target %s is not in the request", target.c_str());
      continue;
    }
    if (rc != 0) return failed(w.ctx, rc, "db_get_srv", 67);
    // With the target in the key, walk_domain reaches this one target instead of the whole domain.
    // The name is replaced on each pass.
    co::bytes::field_put(key.target, sizeof key.target, target);
    // A domain named twice is read again, so that it adds up each time.
    if (uint16_t rc = walk_domain(w, key, dom, svr_change, changed, applied); rc != 0) return rc;
  }
  return 0;
}

uint16_t upd_dom_by_dom(Walk& w, std::span<const uint8_t> list, RHDB_KEY key, uint8_t* svr_change, bool* changed,
                        bool* applied) {
  // Guards the subtraction below, which would wrap around for a shorter vector.
  if (list.size() < 4) return 0;
  // The count in the vector is cut to the names that really fit. A vector of 132 bytes holds (132
  // - 4) / 64 = 2 names, so a stated count of 5 still reads 2.
  const uint16_t n = std::min<size_t>(load16le(list.data()), (list.size() - 4) / 64);
  for (uint16_t i = 0; i < n; ++i) {
    const std::string server(co::bytes::field_get(reinterpret_cast<const char*>(list.data() + 4 + 64 * i), 64));
    Record dom;
    if (uint16_t rc = read_domain(w, key, server.c_str(), &dom, 66); rc != 0) return rc;
    if (dom.empty()) continue;
    if (uint16_t rc = walk_domain(w, key, dom, svr_change, changed, applied); rc != 0) return rc;
  }
  return 0;
}

uint16_t upd_domain_lvl(Walk& w, const RHDB_KEY& key, uint8_t* svr_change, bool* changed, bool* applied) {
  CO_CTX ctx = w.ctx;
  // Cleared here and nowhere below: the domains walked afterwards only add to it, which lets one
  // function collect the changes of several domains.
  std::memset(svr_change, 0, kSvrChangeLen);
  auto* cmd = const_cast<QUEUE_ENTRY*>(w.cmd);
  TRG_LIST* targets = nullptr;
  uint16_t rc = 0;
  auto v10 = rq_entry_vector(ctx, cmd, static_cast<uint16_t>(QE_MAX_LEN), V_TARGET_LIST);
  auto v12 = rq_entry_vector(ctx, cmd, static_cast<uint16_t>(QE_MAX_LEN), V_ADDRESS_LIST);
  // The first vector found decides: a target list goes before an address list, and both before a
  // domain list. With none of them, all domains of the function are walked.
  if (!v10.empty()) {
    // The size is checked before the bytes are read as a TRG_LIST, whose own count would otherwise
    // decide how far the reading goes.
    rc = rq_target_vector_fits(v10) ? sf_trg_list(ctx, &targets, reinterpret_cast<const TRG_LIST*>(v10.data()), 1)
                                    : SF_RC_NOT_BUILT;
  } else if (!v12.empty()) {
    rc = sf_addr_list(ctx, &targets, const_cast<uint8_t*>(v12.data()), static_cast<uint16_t>(v12.size()));
  }
  // SF_RC_UNDEFINED does not stop the command, which goes on with the list that was built. Any
  // other failure releases a list already allocated and ends the walk.
  if (rc != 0 && rc != SF_RC_UNDEFINED) {
    if (targets) co_free_int(ctx, targets, "TRG_LIST");
    return RQ_RC_FAILED;
  }
  if (targets) {
    rc = upd_dom_by_trg(w, *targets, key, svr_change, changed, applied);
    co_free_int(ctx, targets, "TRG_LIST");
    return rc;
  }
  auto v11 = rq_entry_vector(ctx, cmd, static_cast<uint16_t>(QE_MAX_LEN), V_DOMAIN_LIST);
  if (!v11.empty()) return upd_dom_by_dom(w, v11, key, svr_change, changed, applied);
  co_trc2(ctx, 3, TRC_RHPT, "upd_domain_lvl", "no list specified assuming asterisks");
  std::vector<Record> domains;
  if ((rc = list_all(ctx, DB_RQD, key, 58, &domains)) != 0) return rc;
  for (Record& dom : domains)
    if ((rc = walk_domain(w, key, dom, svr_change, changed, applied)) != 0) return rc;
  return 0;
}

// ---- functions ----------------------------------------------------------------------------

// The function's working subrequest data from its first form, its window
// and the date and time behind it kept.
void restore_subreq(CO_CTX ctx, Record& fn) {
  using namespace rhdb_funct;
  if (co::bytes::load32le(&fn[data_ufid]) != QE_NO_UFID)
    co_trc2(ctx, 5, TRC_RHPT, "upd_funct_lvl", "data_ufid not released before reset cmd !!!");
  if (co::bytes::load32le(&fn[int_source_ufid]) != QE_NO_UFID)
    co_trc2(ctx, 5, TRC_RHPT, "upd_funct_lvl", "int_source_ufid not released before reset cmd !!!");
  uint8_t window[28];
  // The window must be saved before the copy below, which overwrites the whole working data
  // including these 28 bytes. set_exec_wnd later adjusts the first 16 of them.
  std::memcpy(window, &fn[exec_window], sizeof window);
  std::memcpy(&fn[subreq], &fn[first_subreq], rhdb_subreq::len);
  std::memcpy(&fn[exec_window], window, sizeof window);
}

// A reset function gets a correlator of its own, so that the servers it
// goes to see it as restarted at its origin.
uint16_t new_correlator(CO_CTX ctx, Record& fn) {
  using namespace rhdb_funct;
  DB_SNA_CORR old{};
  std::memcpy(&old.id, fn.data(), sizeof old.id);
  std::memcpy(old.subreq_id, &fn[88], sizeof old.subreq_id);
  void* key = &old;
  // The answer is only traced, so a function whose old correlator cannot be deleted is still
  // reset. A failure to register the new one does end the command.
  const uint16_t del = db_del(ctx, DB_COO, 0, &key);
  co_trc2(ctx, 3, TRC_RHPT, "upd_funct_lvl", "db_del of the correlator: %hx", del);
  mrx_date date{};
  mrx_time time{};
  uint32_t seq = 0;
  if (register_sna_corr(ctx, reinterpret_cast<const ::req_id*>(fn.data()), reinterpret_cast<const char*>(&fn[88]),
                        reinterpret_cast<const char*>(&fn[sna_corr]), &date, &time, &seq) != 0)
    return RQ_RC_FAILED;
  std::memcpy(&fn[submitted], &date, 4);
  std::memcpy(&fn[submitted + 4], &time, 4);
  co::bytes::store32le(&fn[sna_seq_no], seq);
  return 0;
}

// Declared ahead because the two function walks call each other: a reset function leads to the
// functions named in its conditions.
uint16_t upd_funct_lvl(Walk& w, RHDB_KEY key, const char* function, uint8_t* root_change, bool* changed,
                       bool* applied, bool* complete);

uint16_t upd_one_function(Walk& w, RHDB_KEY key, Record& fn, uint8_t* root_change, bool* changed, bool* applied,
                          bool* complete) {
  using namespace rhdb_funct;
  CO_CTX ctx = w.ctx;
  std::memcpy(key.function, &fn[88], sizeof key.function);
  rq_reg_correl(ctx, &key.req_id, key.function, nullptr, QE_REQUEST, nullptr);
  uint8_t svr_change[kSvrChangeLen];
  bool dom_changed = false;
  if (uint16_t rc = upd_domain_lvl(w, key, svr_change, &dom_changed, applied); rc != 0) return rc;
  const bool reset = w.is(Q_RESET_PLAN_CMD);
  if (dom_changed) {
    uint8_t* counters = &fn[kFnCounters];
    comp_svr_info(ctx, w.cmd, counters, svr_change);
    const uint16_t old = load16le(&fn[status]);
    if (reset) {
      const uint16_t level = get_sub_err_lvl(ctx, counters);
      const uint16_t stored = load16le(&fn[error_level]);
      // The stored level must be one of the five known ones before it is used to pick a counter of
      // the root; anything else fails the command.
      if (stored != LEVEL_OK && stored != LEVEL_WARNING && stored != LEVEL_ERROR && stored != LEVEL_SEVERE &&
          stored != LEVEL_UNRECOV) {
        co_log2(ctx, KVXRQ023E, nullptr, CO_MSG_LOG, nullptr, "%hu", stored);
        return RQ_RC_FAILED;
      }
      // Uses the stored level, not the one just computed, since the root counted the function
      // under the old one.
      if (completed_status(old)) leave_completed(root_change, stored, old == RQ_DELETED);
      store16le(&fn[error_level], level);
      restore_subreq(ctx, fn);
    }
    if (chk_stat_fnc(ctx, counters, w.to)) {
      bump(root_change, RHDB_WAITING);
      switch (w.type()) {
        case Q_CANCEL_CMD:
          if (old == RQ_HELD) bump(root_change, RHDB_HELD);
          if (old != RQ_WAIT_FOR_SCHED) bump(root_change, RHDB_WAITING, -1);
          bump(root_change, RHDB_COMPL_SUCC), bump(root_change, RHDB_COMPLETED), bump(root_change, RHDB_DELETED);
          break;
        case Q_HOLD_CMD: bump(root_change, RHDB_HELD); break;
        case Q_RELEASE_CMD: old == RQ_HELD ? bump(root_change, RHDB_HELD) : bump(root_change, RHDB_WAITING, -1); break;
        default: set_exec_wnd(ctx, fn.data());
      }
      store16le(&fn[status], w.to);
    } else if (reset) {
      set_exec_wnd(ctx, fn.data());
      store16le(&fn[status], RQ_SCHEDULING);
    }
    const uint8_t* sc = counters;
    // Equal counts alone do not complete the function: while its fanout_count is not zero, it
    // keeps its status.
    if (w.is(Q_CANCEL_CMD) && cnt(sc, RHDB_COMPLETED) == cnt(sc, RHDB_COUNT) && load16le(&fn[fanout_count]) == 0 &&
        load16le(&fn[status]) != RQ_DELETED) {
      bump(root_change, RHDB_COMPLETED);
      if (cnt(sc, RHDB_COMPL_SUCC) == cnt(sc, RHDB_COUNT)) {
        store16le(&fn[status], RQ_COMPLETED_OK);
        bump(root_change, RHDB_COMPL_SUCC);
      } else {
        store16le(&fn[status], RQ_COMPLETED_NOK);
        bump(root_change, rq_level_counter(load16le(&fn[error_level])));
      }
    }
    rq_chk_subreq_ufid(ctx, fn.data());
    // Must come before the write, because the new correlator, its date and time and its sequence
    // number are put into this record.
    if (reset && new_correlator(ctx, fn) != 0) return RQ_RC_FAILED;
    if (uint16_t rc = write(ctx, DB_RQF, fn, 56); rc != 0) return rc;
    *changed = *applied = true;
    const uint16_t now = load16le(&fn[status]);
    if (now == RQ_COMPLETED_OK || now == RQ_COMPLETED_NOK || now == RQ_DELETED)
      rq_log_req_compl(ctx, rq_funct_text_type(fn.data()), now, load16le(&fn[error_level]));
    const uint8_t* tc = &fn[target_counts];
    // Shared by all functions of the walk and not set back to true, so a single function with
    // targets still waiting after a hold, or still held after a release, keeps upd_levels from
    // reporting the root as changed by that command.
    if ((w.is(Q_HOLD_CMD) && cnt(tc, RHDB_WAITING) != 0) || (w.is(Q_RELEASE_CMD) && cnt(tc, RHDB_HELD) != 0) || reset)
      *complete = false;
  }
  // Conditioned functions are followed for a reset only, and also when this function itself had
  // nothing to change.
  if (!reset) return 0;
  const uint16_t n = std::min(load16le(&fn[kCondCount]), kMaxCond);
  for (uint16_t i = 0; i < n; ++i) {
    const std::string cond(co::bytes::field_get(reinterpret_cast<const char*>(&fn[kCondNames + 16 * i]), 16));
    if (uint16_t rc = upd_funct_lvl(w, key, cond.c_str(), root_change, changed, applied, complete); rc != 0) {
      co_trc2(ctx, 1, TRC_RHPT, "upd_funct_lvl", "error from upd_funct_lvl");
      return rc;
    }
  }
  return 0;
}

uint16_t upd_funct_lvl(Walk& w, RHDB_KEY key, const char* function, uint8_t* root_change, bool* changed,
                       bool* applied, bool* complete) {
  // A null name leaves the key's function as the caller set it; a given name replaces it in this
  // call's own copy of the key.
  if (function) co::bytes::field_put(key.function, sizeof key.function, function);
  std::vector<Record> functions;
  if (uint16_t rc = list_all(w.ctx, DB_RQF, key, 57, &functions); rc != 0) return rc;
  for (Record& fn : functions) {
    const std::string name(co::bytes::field_get(reinterpret_cast<const char*>(&fn[88]), 16));
    // The name is entered before the function is walked. If A names B and B names A, the walk goes
    // A, B, and stops when it meets A again. It also keeps a function already reset through a
    // condition from being written again from the older copy in this list.
    if (w.is(Q_RESET_PLAN_CMD) && !w.visited.insert(name).second) continue;
    if (uint16_t rc = upd_one_function(w, key, fn, root_change, changed, applied, complete); rc != 0) return rc;
  }
  return 0;
}

void reopen_root(CO_CTX ctx, Record& root) {
  // The counts must already include the change, and the root's status must still be the old one,
  // as both are read here. Callers store the new status afterwards.
  const uint16_t level = get_root_err_lvl(ctx, &root[rhdb_root::counts]);
  if (level != load16le(&root[rhdb_root::error_level]) || load16le(&root[rhdb_root::status]) == RQ_DELETED)
    store16le(&root[rhdb_root::error_level], level);
}

// A cancel that leaves every function completed completes the root.
void cancel_completion(Record& root) {
  const uint8_t* c = &root[rhdb_root::counts];
  // The root keeps its status while a function is not completed or its fanout count is not zero.
  // With 4 functions, all completed well, 4 deleted give RQ_DELETED and 3 deleted give
  // RQ_COMPLETED_OK; with only 3 successful it is RQ_COMPLETED_NOK.
  if (cnt(c, RHDB_COMPLETED) != cnt(c, RHDB_COUNT) || load16le(&root[rhdb_root::subreq_fanout_count]) != 0) return;
  uint16_t s = RQ_COMPLETED_NOK;
  if (cnt(c, RHDB_COMPL_SUCC) == cnt(c, RHDB_COUNT))
    s = cnt(c, RHDB_DELETED) == cnt(c, RHDB_COMPLETED) ? uint16_t{RQ_DELETED} : uint16_t{RQ_COMPLETED_OK};
  store16le(&root[rhdb_root::status], s);
}

}  // namespace

void set_exec_wnd(CO_CTX ctx, uint8_t* function) {
  date_time now{};
  co_date_time(ctx, &now.date, &now.time);
  date_time notbef, notaft;
  uint8_t* window = function + rhdb_funct::exec_window;
  std::memcpy(&notbef, window, 8);
  std::memcpy(&notaft, window + 8, 8);
  // Compares dates first and times only on the same day, so 01:00 tomorrow counts as later than
  // 23:00 today.
  auto later = [&](const date_time& a, const date_time& b) {
    const int16_t d = co_date_diff(ctx, &a.date, &b.date);
    return d > 0 || (d == 0 && co_time_diff(ctx, &a.time, &b.time) > 0);
  };
  // A start still ahead is moved to now, so that a reset function need not wait for it: at 15:00 a
  // window opening at 18:00 opens at 15:00 instead.
  if (later(notbef, now)) {
    co_trc2(ctx, 3, TRC_RHPT, "set_exec_wnd", "Execute window not yet open");
    notbef.date = now.date;
    notbef.time = now.time;
  }
  // A year of 0 or CO_NO_YEAR means no end, so there is nothing to have passed. An end already
  // behind is turned into that form, as the function could not run again otherwise.
  if (notaft.date.year != CO_NO_YEAR && notaft.date.year != 0 && later(now, notaft)) {
    co_trc2(ctx, 3, TRC_RHPT, "set_exec_wnd", "The execute window was shut");
    notaft.date.year = CO_NO_YEAR;
    notaft.time = {23, 59, 59, 0};
  }
  std::memcpy(window, &notbef, 8);
  std::memcpy(window + 8, &notaft, 8);
}

uint16_t upd_levels(CO_CTX ctx, const QUEUE_ENTRY* command, const uint16_t* from, uint16_t to,
                    uint16_t* root_changed) {
  CO_TRACE_FUNCTION(ctx);
  *root_changed = 0;
  RHDB_KEY key;
  if (uint16_t rc = get_reqid(ctx, command, "", &key); rc != 0) return co_trc_fn_.ret(rc);
  rq_reg_correl(ctx, &key.req_id, nullptr, nullptr, QE_REQUEST, nullptr);
  Walk w{ctx, command, from, to, type_text(ctx, command->type), {}};
  Record root = rq_rhdb::keyed(ctx, DB_RQR, key.req_id);
  bool applied = false;
  uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root);
  // A request of a server not in the server tables is not here either.
  if (rc != 0 && rc != DBE_NOT_FOUND && rc != DBE_BAD_TARGET) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 54));
  // Without a root nothing is walked and applied stays false, so the answer below is CMD_NOT_APPL
  // and not a failure.
  if (rc == 0) {
    uint8_t change[RHDB_COUNTS_LEN] = {};
    bool changed = false, complete = true;
    if ((rc = upd_funct_lvl(w, key, nullptr, change, &changed, &applied, &complete)) != 0) return co_trc_fn_.ret(rc);
    if (changed) {
      // The root's counts are brought up to date first; chk_stat_root, reopen_root and
      // cancel_completion all judge by them.
      comp_sub_info(ctx, command, &root[rhdb_root::counts], change);
      const uint8_t* c = &root[rhdb_root::counts];
      const bool reset = command->type == Q_RESET_PLAN_CMD;
      if (chk_stat_root(ctx, c, to)) {
        *root_changed = complete && ((command->type == Q_HOLD_CMD && cnt(c, RHDB_WAITING) == 0) ||
                                     (command->type == Q_RELEASE_CMD && cnt(c, RHDB_HELD) == 0) || reset);
        if (reset) reopen_root(ctx, root);
        store16le(&root[rhdb_root::status], to);
      } else if (reset) {
        reopen_root(ctx, root);
        store16le(&root[rhdb_root::status], RQ_SCHEDULING);
        *root_changed = 1;
      }
      if (command->type == Q_CANCEL_CMD) {
        // Runs after the status store above and may replace its result, since the final status of
        // a cancelled root depends on how its functions ended. The caller then learns of a change
        // if the root is completed.
        cancel_completion(root);
        *root_changed = completed_status(load16le(&root[rhdb_root::status]));
      }
      if ((rc = write(ctx, DB_RQR, root, 55)) != 0) return co_trc_fn_.ret(rc);
    }
  }
  const std::string id = correl_text(key.req_id);
  if (!applied) {
    if (command->type != Q_CANCEL_CMD)
      co_log2(ctx, KVXRQ071W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", id.c_str(), w.name.c_str());
    return co_trc_fn_.ret(CMD_NOT_APPL);
  }
  co_log2(ctx, KVXRQ077I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", id.c_str(), w.name.c_str());
  return co_trc_fn_.ret(0);
}

uint16_t rq_expl_for_rst(CO_CTX ctx, const QUEUE_ENTRY* incoming, uint8_t* root, uint8_t* function,
                         const uint8_t* head, const uint8_t* block) {
  CO_TRACE_FUNCTION(ctx);
  // A block's length follows from its target count: 3 targets give 20 + 3 * 8 = 44 bytes.
  const uint16_t n_targets = load16le(block + offsetof(V_ADDR_STRUCT, count));
  const size_t block_len = sizeof(V_ADDR_STRUCT) + size_t{n_targets} * V_ADDR_TARGET_LEN;
  // The reset as a command for this server's block of the function.
  std::vector<uint8_t> buf(QE_MAX_LEN, 0);
  auto* cmd = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  bld_queue_com(ctx, cmd, function, root);
  cmd->category = QE_COMMAND;
  cmd->type = Q_RESET_PLAN_CMD;
  std::memcpy(cmd->type_data, root, sizeof(::req_id));
  store16le(cmd->type_data + sizeof(::req_id), LEVEL_OK);  // every failed level
  const auto len = static_cast<uint16_t>(sizeof(V_ADDRESS_HEAD) + block_len);
  auto* v = static_cast<uint8_t*>(co_qadd_vect(ctx, cmd, QE_MAX_LEN, V_ADDRESS_LIST, len));
  if (!v) return co_trc_fn_.ret(RQ_RC_FAILED);
  std::memcpy(v, head, sizeof(V_ADDRESS_HEAD));
  // The copied head still has the count of the whole address list, while only one block follows it
  // here, so the count is set to 1 after the copy.
  store16le(v + offsetof(V_ADDRESS_HEAD, count), 1);
  std::memcpy(v + sizeof(V_ADDRESS_HEAD), block, block_len);
  RHDB_KEY key;
  if (uint16_t rc = get_reqid(ctx, cmd, "", &key); rc != 0) return co_trc_fn_.ret(rc);
  static constexpr uint16_t kFrom[] = {RQ_COMPLETED_NOK, DELETED_BY_SYSTEM, DELETED_BY_COND, RQ_STAT_LIST_END};
  Walk w{ctx, cmd, kFrom, RQ_WAIT_FOR_SCHED, type_text(ctx, Q_RESET_PLAN_CMD), {}};
  uint8_t change[RHDB_COUNTS_LEN] = {};
  bool changed = false, applied = false, complete = true;
  const std::string name(co::bytes::field_get(reinterpret_cast<const char*>(function + 88), 16));
  if (uint16_t rc = upd_funct_lvl(w, key, name.c_str(), change, &changed, &applied, &complete); rc != 0)
    return co_trc_fn_.ret(rc);
  if (changed) {
    // The change goes into a copy of the caller's root, which is then copied back. The root is not
    // written to the database here, unlike the functions, domains and targets that the walk wrote
    // itself.
    Record r(root, root + sizeof(DB_REQ));
    comp_sub_info(ctx, cmd, &r[rhdb_root::counts], change);
    reopen_root(ctx, r);
    store16le(&r[rhdb_root::status],
              chk_stat_root(ctx, &r[rhdb_root::counts], RQ_WAIT_FOR_SCHED) ? RQ_WAIT_FOR_SCHED : RQ_SCHEDULING);
    std::memcpy(root, r.data(), r.size());
  }
  // Targets of the block not defined here are reported with the others.
  for (uint16_t i = 0; i < n_targets; ++i) {
    char rr[16];
    // The network name is the first 8 bytes of the block followed by the target's 8 bytes. Any
    // failed lookup counts as not defined, and the name is saved before the test of changed below,
    // so it is kept even when the reset applies to nothing.
    std::memcpy(rr, block, 8);
    std::memcpy(rr + 8, block + sizeof(V_ADDR_STRUCT) + size_t{i} * V_ADDR_TARGET_LEN, 8);
    DB_TARGET_CONFIG cfg{};
    if (uint16_t rc = db_trg_from_rr(ctx, rr, &cfg, sizeof cfg.fixed); rc != 0) {
      co_trc2(ctx, 2, TRC_RHPT, "rq_expl_for_rst", "db_get_from_rr returned %hx, assuming target not defined", rc);
      if (uint16_t s = save_target_rgn_ren(ctx, rr, head); s != 0) return co_trc_fn_.ret(s);
    }
  }
  if (!changed) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_expl_for_rst", "command could not be applied");
    return co_trc_fn_.ret(CMD_NOT_APPL);
  }
  // The function as the walk left it, with the incoming window; the caller
  // writes it.
  Record fn = rq_rhdb::keyed(ctx, DB_RQF, key.req_id, name.c_str());
  // The walk changed and wrote its own copy of the record, so the caller's buffer is out of date
  // and is filled again from the database.
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 102));
  std::memcpy(&fn[rhdb_funct::exec_window], &incoming->exec_time_wnd, 20);
  std::memcpy(function, fn.data(), fn.size());
  return co_trc_fn_.ret(0);
}
