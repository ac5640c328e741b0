// Reports applied to the CM status: rs_report resolves the report's targets
// and applies it to each (rs_cm_status_rpt): the distribution step, the
// state machine over the primary change file and its corequisites (or the
// discovery of an inventory), the secondary effects, activation, the
// software history reset and the report log.
//
// The report's own progress (rsstatus, entry offset 406):
//   0 (or 2, forced) --records updated, vector file built and flushed-->
//   1 RS_SEC_EFFECTS, rewritten into the report's queue record
//   --vectors applied, result vectors appended--> done
// A report found again with rsstatus 1 (its process stopped) skips the
// record updates and applies its vector file again; the togens stored in
// the records make every repeated change a no-op.
//
// Locks: the distribution step takes and gives back the CM status lock
// itself; everything after it runs under one hold of the lock per target.
#include <memory>

#include "mora/co/log.h"
#include "mora/co/msg/rs.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/fs/kvxfs.h"
#include "mora/rs/rs_sec.h"
#include "mora/vl/kvxvl.h"

namespace {

constexpr uint16_t kUnsolDiscovered = 1, kUnsolDiscoveredErr = 2, kUnsolDistributed = 3;
constexpr uint16_t kOpenEntry = 39, kCloseEntry = 40, kOutOfSync = 41;
constexpr const char* kSense1 = "0838";
constexpr const char* kSense2 = "0024";

// The values are masks that run tests with &. Since -1 has every bit set, run must turn a negative
// result away before the first mask test, or such a type would get all three steps.
enum Treat : uint8_t { kState = 1, kActivation = 2, kDistribution = 4 };

// Which steps a report type gets; 0 for a type processed only by the
// closing steps, -1 for one not processed at all.
int treatment(const QUEUE_ENTRY* e) {
  const uint32_t f = e->flags;
  // A transfer or store with either flag gets 0, so it skips the distribution step yet still
  // reaches the history reset and the report log.
  const bool uncat_xfer = f & (RR_UNCAT_SEND | RR_UNCAT_RETRIEVE);
  switch (e->type) {
    case Q_INSTALL_RPT:
    case Q_REMOVE_RPT:
    case Q_ACCEPT_RPT:
    case Q_SINSTALL_RPT:
    case Q_UNINSTALL_RPT: return kState;
    case Q_ACTIVATE_RPT: return kActivation;
    case Q_TRANSFER_RPT:
    case Q_STORE_RPT: return uncat_xfer ? 0 : kDistribution;
    case Q_DELETE_RPT: return (f & RR_UNCAT_DELETE) ? 0 : kDistribution;
    case Q_SINITIATE_RPT: return kDistribution;
    case Q_UPDCM_RPT: return rs_field<uint8_t>(e, 1934) == 3 ? kDistribution : 0;
    case Q_INITIATE_RPT:
    case Q_FETCH_RPT:
    case Q_RET_INV_RPT:
    case Q_REBOOT_COMP:
    case Q_VAGUE_CM_RPT:
    case Q_CHKCM_RPT: return 0;
    default: return -1;
  }
}

// The status part as the state machine reads it, normalised in the entry.
void normalise(QUEUE_ENTRY* e) {
  // An accept_at of 0 stands for "no such field", and the call below then passes the value 0
  // instead of reading the entry.
  size_t at = RS_STATUS_OFF, accept_at = 0;
  switch (e->type) {
    case Q_INSTALL_RPT: accept_at = 2394; break;
    case Q_SINSTALL_RPT: at = RS_SECOND_STATUS_OFF, accept_at = 2410; break;
    case Q_REMOVE_RPT:
    case Q_ACCEPT_RPT:
    case Q_ACTIVATE_RPT:
    case Q_UNINSTALL_RPT: break;
    default: return;
  }
  DC_STATUS part = rs_field<DC_STATUS>(e, at);
  rs_normalise_status(&part.status, &part.result, accept_at ? rs_field<uint16_t>(e, accept_at) : 0);
  // The part goes back into the entry because run fetches the governing part with rs_res_part
  // afterwards; normalise therefore has to come first.
  rs_set_field(e, at, part);
}

// Where the corequisite list of a report starts, 0 for none.
size_t coreq_off(uint16_t type) {
  // Each list starts 8 bytes after the status part of its type: 1928 is 1920 + 8, and 1944 is 1936
  // + 8.
  switch (type) {
    case Q_INSTALL_RPT:
    case Q_REMOVE_RPT:
    case Q_ACCEPT_RPT: return 1928;
    case Q_SINSTALL_RPT: return 1944;
    default: return 0;
  }
}

// Applies one report to one target. A new object is made for each target, but all of them work on
// the same entry, so changes to rsstatus or to the status part are seen by the targets that
// follow.
class TargetReport {
 public:
  TargetReport(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, const char* vec_file, const char* req_text,
               const TRG_CNTL& target, RS_HANDLE* handle)
      : ctx_(ctx), e_(entry), handle_(handle), remote_(rs_is_remote(target)) {
    std::memcpy(target_, target.target_name, sizeof target.target_name);
    r_ = RsReport{entry, tg, vec_file, req_text, target_, {}, false};
  }

  uint16_t run(CO_QUEUE_REC* queue, uint32_t element, uint16_t* entry_len, uint32_t entry_size, bool several) {
    // The forced mark is kept in the object because the entry's rsstatus becomes 0 here and may
    // become RS_SEC_EFFECTS later. It lets a discovery replace any state and silences the
    // state-error message.
    forced_ = e_->rsstatus == RS_FORCED;
    if (forced_) e_->rsstatus = 0;
    normalise(e_);
    const int treat = treatment(e_);
    if (treat < 0) return RS_DONE;
    part_ = rs_res_part(e_);
    // Any nonzero result counts as destructive, even with a failing status; later tests use this
    // to tell a failure that changed the target from one that did not.
    r_.destructive = part_.result != 0;
    char org[RS_ORIGIN_LEN];
    if (rs_get_org_tgt(ctx_, e_, org) != 0) return RS_FAILED;
    rs_stamp_origin(ctx_, e_, org, r_.origin);
    // This step must stay ahead of the guard below: it takes the CM status lock itself, and a
    // second rs_lock in the same task ends the process.
    if ((treat & kDistribution) && part_.status != 4 && rs_cm_status_dist(ctx_, e_, target_, handle_) != 0)
      return RS_FAILED;
    // Held until run returns, so the steps below must not call anything that takes the lock again.
    // The early returns release it through the destructor.
    RsLockGuard lock(ctx_, handle_);
    if ((treat & kState) && part_.status != 4 && state_step(queue, element, entry_len, entry_size, several) != 0)
      return RS_FAILED;
    // For example, an uninstall with status 3 and result 0 comes here, while one with a nonzero
    // result is handled by the secondary effects in state_step.
    if ((treat & kState) && uninstall() && part_.status != 0 && part_.status != 4 && !r_.destructive &&
        uninstall_not_done() != 0)
      return RS_FAILED;
    if ((treat & kActivation) && part_.status != 3 && part_.status != 4 && activation_step() != 0) return RS_FAILED;
    co_log2(ctx_, KVXRS015I, nullptr, CO_MSG_LOG, nullptr, "%s", r_.req_text);
    if (e_->history_reset == 1 && rs_sw_reset(ctx_, e_, target_) != 0) return RS_FAILED;
    if (remote_) rs_log_report(ctx_, r_.req_text, e_);
    return RS_DONE;
  }

 private:
  bool uninstall() const { return e_->type == Q_UNINSTALL_RPT; }

  uint16_t state_step(CO_QUEUE_REC* queue, uint32_t element, uint16_t* entry_len, uint32_t entry_size,
                      bool several) {
    // A failed uninstall with a nonzero result still has effects; a failed install does not. With
    // several targets there are none, which also keeps rsstatus from becoming RS_SEC_EFFECTS
    // during the walk: the next target would otherwise skip its record updates.
    const bool effects = (part_.status == 0 || (uninstall() && r_.destructive)) && !several;
    const bool discovery = e_->unsolicited == kUnsolDiscovered || e_->unsolicited == kUnsolDiscoveredErr;
    if (e_->rsstatus != RS_SEC_EFFECTS) {
      // The filter table below borrows this buffer, so the list has to outlive rs_build_vec.
      RsCatList list(ctx_);
      if (!list.ok()) return rs_fail(ctx_, 100, 0);
      RsWorkSet set;
      if ((discovery ? discovery_rule(&set) : solicited_rule(&set)) != 0) return 1;
      if (effects) {
        VL_FILTER table;
        table.list = list.data();
        table.capacity = list.size();
        if (rs_build_vec(ctx_, target_, e_, r_.vec_file, set, &table) != 0) return 1;
        // Set only after the vector file was built, and then saved to the queue. If the process
        // stops before the save, the queued record keeps its old value and the next run repeats
        // the record updates and builds the file again.
        e_->rsstatus = RS_SEC_EFFECTS;
        if (queue) {
          uint16_t rc = co_update_secq(ctx_, queue, e_, *entry_len, static_cast<uint16_t>(element));
          if (rc != 0) return rs_fail(ctx_, 170, rc);
        }
      }
    }
    // After a restart with rsstatus 1 this is the first work done. Reports with unsolicited value
    // 1 stop short of it, those with value 2 go on.
    if (effects && !(discovery && e_->unsolicited == kUnsolDiscovered)) {
      bool activate = false;
      if (!remote_) {
        if (rs_cm_sec_local(ctx_, r_, &activate) != 0) return 1;
        // A destructive uninstall with a nonzero status gets the local effects above but no result
        // vectors.
        if (part_.status == 0 && rs_add_vec(ctx_, r_, entry_len, entry_size, activate) != 0) return 1;
      } else if (rs_cm_sec_remote(ctx_, r_, *entry_len, &activate) != 0) {
        return 1;
      }
    }
    if (r_.destructive) co_log2(ctx_, KVXRS014W, nullptr, CO_MSG_LOG, nullptr, "%s", r_.req_text);
    return 0;
  }

  // An uninstall that failed without touching the target changes no state,
  // but the levels it was asked to take away say "requested" until a
  // report says otherwise: they now say that it failed (or was not tried).
  uint16_t uninstall_not_done() {
    RsCatList list(ctx_);
    if (!list.ok()) return rs_fail(ctx_, 230, 0);
    const dc_glob* name = rs_glob_at(e_, RS_PRIMARY_OFF);
    uint8_t subtree = co_find_subtree(ctx_, name);
    // Without a subtree token the whole name is the family prefix: a name of three tokens gives 3,
    // so all three must agree.
    if (subtree == DC_GLOB_NONE) subtree = static_cast<uint8_t>(co_glob_count(*name));
    // Only a search key that carries the target and name into the walk; it is not written.
    RsCms primary;
    rs_cms_new(ctx_, target_, name, CM_NONE, &primary);
    return rs_for_each_of_family(ctx_, list, target_, primary.rec, subtree, {240, 250}, [&](RsCms& found) -> uint16_t {
      // Records with another last request or status are passed over, and 0 continues the walk. A
      // repeated report therefore finds nothing left to change, as last_status is no longer
      // RS_LS_REQUESTED.
      if (found.d.last_request != RS_LR_UNINSTALL || found.d.last_status != RS_LS_REQUESTED) return 0;
      rs_cms_stamp(ctx_, &found, e_, r_.origin);
      found.d.last_status = part_.status == 3 ? RS_LS_NOT_TRIED : RS_LS_FAILED;
      found.d.tg = *r_.tg;
      const uint16_t rc = rs_cms_write(ctx_, &found);
      return rs_written(rc) ? 0 : rs_fail(ctx_, 260, rc);
    });
  }

  uint16_t activation_step() {
    // A failed activation without a destructive result leaves the levels as they are and counts as
    // done.
    if (part_.status != 0 && !r_.destructive) return 0;
    RsCatList list(ctx_);
    if (!list.ok()) return rs_fail(ctx_, 190, 0);
    if (rs_cm_act(ctx_, target_, e_, r_.origin, list) != 0) return 1;
    if (r_.destructive) co_log2(ctx_, KVXRS014W, nullptr, CO_MSG_LOG, nullptr, "%s", r_.req_text);
    return 0;
  }

  void log_sense(uint16_t msg, const dc_glob* name) {
    char dotted[80];
    co_log2(ctx_, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s", kSense1, kSense2, co_glob_to_dot(ctx_, dotted, name),
            r_.req_text);
  }
  void log_target_name(uint16_t msg, const dc_glob* name) {
    char dotted[80];
    co_log2(ctx_, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", r_.req_text, target_,
            co_glob_to_dot(ctx_, dotted, name));
  }

  // An inventory found the primary change file on the target.
  uint16_t discovery_rule(RsWorkSet* set) {
    const dc_glob* name = rs_glob_at(e_, RS_PRIMARY_OFF);
    if (remote_) {
      auto cat = std::make_unique<cat_entry>();
      uint16_t rc = fs_match_name(ctx_, name, cat.get());
      // Only a missing entry is created. Other nonzero codes, FS_RC_SEVERAL and FS_RC_ONE_TOKEN
      // among them, fail the report, whereas the distribution step lets those two pass.
      if (rc == FS_RC_NO_MATCH) {
        if (rs_cat_file(ctx_, name, e_) != 0) return 1;
      } else if (rc != 0) {
        return rs_fail(ctx_, 110, rc);
      }
    }
    if (rs_name_kind(ctx_, name) == DB_CF_OTHER) {
      log_sense(KVXRS013W, name);
      return 0;
    }
    RsCms rec;
    uint16_t rc = rs_cms_read(ctx_, target_, name, &rec);
    if (rc == DBE_NOT_FOUND) {
      rs_cms_new(ctx_, target_, name, CM_NONE, &rec);
      rec.d.tg = *r_.tg;
    } else if (rc != 0) {
      return rs_fail(ctx_, 120, rc);
    }
    const uint8_t s = rec.state();
    if (e_->unsolicited == kUnsolDiscovered) {
      // Without force, a discovery replaces only CM_NONE or state 15. A record in CM_DISTRIBUTED,
      // for instance, stays as it is and adds nothing to the set.
      if (s != CM_NONE && s != 15 && !forced_) return 0;
      // Flags outside RS_KEEP_FLAGS are dropped: a status byte of 0xFB keeps 0x90 and takes the
      // new state in its low four bits.
      rec.reset_to(CM_DISCOVERED);
      rec.d.last_request = RS_LR_DISCOVERED;
    } else {
      // The low state bits are left alone here; only the flag is added.
      rec.rec.status |= CM_FLAG_ERROR;
      rec.d.last_request = RS_LR_DISCOVERED_ERR;
    }
    rec.d.applied |= 1;
    rs_cms_stamp(ctx_, &rec, e_, r_.origin);
    rec.d.last_status = RS_LS_OK;
    if (!rs_written(rc = rs_cms_write(ctx_, &rec))) return rs_fail(ctx_, 130, rc);
    // Records and subtree indexes are pushed in pairs, so equal positions in the two vectors
    // belong to the same change file.
    set->records.push_back(rec);
    set->subtrees.push_back(co_find_subtree(ctx_, name));
    return 0;
  }

  // The primary change file, then each corequisite, through the state machine.
  uint16_t solicited_rule(RsWorkSet* set) {
    RsReportKind kind;
    // No call returned a code here, so the report type itself is logged in its place.
    if (!rs_report_kind(e_->type, &kind)) return rs_fail(ctx_, 220, e_->type);
    const size_t list_at = coreq_off(e_->type);
    for (size_t i = 0; i < RS_MAX_NAMES; ++i) {
      // For an install report the names lie at 1522, 1928, 1928 + sizeof(dc_glob) and so on. For a
      // type without a list the offset computed for i = 1 is meaningless, but the next line breaks
      // off before it is used.
      const size_t at = i == 0 ? RS_PRIMARY_OFF : list_at + (i - 1) * sizeof(dc_glob);
      if (i > 0 && (!list_at || rs_field<uint8_t>(e_, at) == RS_LIST_END)) break;
      // A failure ends the walk with the earlier names already written. When the report is applied
      // again, their stored togen matches and they are not changed twice.
      if (one_name(kind, rs_glob_at(e_, at), i == 0, set) != 0) return 1;
    }
    return 0;
  }

  uint16_t one_name(RsReportKind kind, dc_glob* name, bool primary, RsWorkSet* set) {
    const bool remove_or_accept = kind == RsReportKind::remove || kind == RsReportKind::accept;
    bool created = false, unexpected = false;
    // An uninstall neither looks up nor creates a catalog entry; its name may lack a subtree token
    // and stand for a whole family.
    if (!uninstall()) {
      auto cat = std::make_unique<cat_entry>();
      uint16_t rc = fs_match_name(ctx_, name, cat.get());
      if (rc == FS_RC_NO_MATCH) {
        if (rs_cat_file(ctx_, name, e_) != 0) return 1;
        created = true;
        unexpected = remote_ && remove_or_accept;
      } else if (rc != 0) {
        return rs_fail(ctx_, 140, rc);
      }
    }
    uint8_t subtree = co_find_subtree(ctx_, name);
    const bool no_subtree = uninstall() && subtree == DC_GLOB_NONE;
    if (rs_name_kind(ctx_, name) == DB_CF_OTHER && !no_subtree) {
      log_sense(KVXRS013W, name);
      fs_report_cm(ctx_, name, 1);
      return 0;
    }
    RsCms rec;
    // Preset so that an uninstall name without a subtree token, for which no record is read, takes
    // the not-found path below.
    uint16_t rc = DBE_NOT_FOUND;
    if (no_subtree) subtree = static_cast<uint8_t>(co_glob_count(*name));
    else rc = rs_cms_read(ctx_, target_, name, &rec);
    if (rc != 0 && rc != DBE_NOT_FOUND) return rs_fail(ctx_, 150, rc);
    bool no_write = false, no_record = false;
    if (rc == DBE_NOT_FOUND) {
      // The state machine needs a starting state even without a record. A local install starts
      // from CM_INSTALL_IP, a remote one from CM_NONE; a remove with status 0 starts from
      // CM_I_R_ACTIVE, one with status 3 from CM_NONE.
      uint8_t assumed = CM_NONE;
      switch (kind) {
        case RsReportKind::install: assumed = remote_ ? CM_NONE : CM_INSTALL_IP; break;
        case RsReportKind::remove:
        case RsReportKind::accept:
          assumed = part_.status == 3 ? CM_NONE : CM_I_R_ACTIVE;
          unexpected = unexpected || remote_;
          // The record of a local accept is then built in memory for the work set but not stored.
          no_write = kind == RsReportKind::accept && !remote_;
          break;
        case RsReportKind::uninstall: assumed = CM_I_NR_INACTIVE, no_record = true; break;
      }
      // No warning when the catalog entry was created just now, since a missing record is then to
      // be expected.
      if (!no_record && !created) log_target_name(KVXRS001W, name);
      rs_cms_new(ctx_, target_, name, assumed, &rec);
    }
    // Taken before state_byte replaces the status, so that a record already in error does not
    // bring the KVXRS004W warning again.
    const bool old_error = rec.rec.status & CM_FLAG_ERROR;
    // A matching togen means that this report already changed the record, so the state machine is
    // skipped; the record still joins the work set. A record assumed for an uninstall has no
    // stored togen to compare.
    if (no_record || !co_match_togen(ctx_, &rec.d.tg, r_.tg)) {
      RS_STATE_IN in{rec.rec.status,
                     part_.status,
                     r_.destructive,
                     effective(),
                     removability(),
                     remote_,
                     e_->unsolicited == kUnsolDistributed};
      RS_STATE_OUT out = rs_state_next(kind, in);
      unexpected = unexpected || out.unexpected;
      if (out.state_error && !forced_) log_sense(primary ? KVXRS002W : KVXRS003W, name);
      rs_cms_stamp(ctx_, &rec, e_, r_.origin);
      rec.d.last_status = out.last_status;
      rec.d.last_request = out.last_request;
      // If the record is written below, state_byte replaces this value; otherwise the reset stands
      // in the copy that goes into the work set.
      if (kind == RsReportKind::uninstall && part_.status == 0) rec.reset_to(CM_NONE);
      if (out.write && !no_write && !no_record) {
        rec.rec.status = out.state_byte;
        if (kind == RsReportKind::install) rec.d.applied |= 1;
        // The togen goes out in the same write as the new state, so a stop cannot leave one
        // without the other.
        rec.d.tg = *r_.tg;
        if (!rs_written(rc = rs_cms_write(ctx_, &rec))) return rs_fail(ctx_, 160, rc);
      }
    }
    set->records.push_back(rec);
    set->subtrees.push_back(subtree);
    fs_report_cm(ctx_, name, 1);
    if (unexpected && !old_error && !no_record) log_target_name(KVXRS004W, name);
    return 0;
  }

  uint16_t effective() const {
    // The fields of Q_SINSTALL_RPT lie 16 bytes further on, here 2400 against 2384, just as its
    // status part is at 1936 instead of 1920. The same shift holds for 2396 and 2412 in
    // removability.
    const size_t at = e_->type == Q_SINSTALL_RPT ? 2400 : 2384;
    return e_->type == Q_UNINSTALL_RPT || e_->type == Q_ACCEPT_RPT ? 0 : rs_field<uint16_t>(e_, at);
  }
  uint16_t removability() const {
    if (e_->type == Q_INSTALL_RPT) return rs_field<uint16_t>(e_, 2396);
    if (e_->type == Q_SINSTALL_RPT) return rs_field<uint16_t>(e_, 2412);
    return 0;
  }

  CO_CTX ctx_;
  QUEUE_ENTRY* e_;
  RS_HANDLE* handle_;
  bool remote_;
  bool forced_ = false;
  char target_[65] = {};
  DC_STATUS part_{};
  RsReport r_{};
};

}  // namespace

void rs_report(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, const char* vector_file, CO_QUEUE_REC* queue,
               uint32_t element, uint16_t* entry_len, uint32_t entry_size, RS_HANDLE* handle, uint16_t* result) {
  CO_TRACE_FUNCTION(ctx);
  *result = RS_DONE;
  // These three types end with RS_DONE before any target is looked up, so they change no record
  // and take no lock.
  if (entry->type == kOpenEntry || entry->type == kCloseEntry || entry->type == kOutOfSync) return;
  char req_text[VL_REQ_STR_LEN] = {};
  rs_req_text(ctx, entry->type, req_text);
  const RS_TARGET_POINTS points{102, 104, 106, 108};
  *result = rs_for_each_target(ctx, entry, *entry_len, req_text, points, [&](const TRG_CNTL& t, bool several) {
    // entry_len is passed on as a pointer: state_step reads the current length for the queue
    // rewrite and hands the pointer to rs_add_vec, with entry_size, when result vectors are added.
    TargetReport one(ctx, entry, tg, vector_file, req_text, t, handle);
    return one.run(queue, element, entry_len, entry_size, several);
  });
}
