// Pending CM status: what a request asked of a target before its report
// comes back (last request, status "requested", its date, user and origin;
// install in progress; distribution pending), recorded when the processing
// task schedules a request for a remote target and when the scheduler or the
// agent dispatches one to a local target.
//
// Locks: each target's records are read and written under one hold of the
// CM status lock, taken after the targets are resolved.
#include <memory>

#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/rs/rs_state.h"
#include "mora/rs/rs_int.h"

namespace {

constexpr uint16_t kOpenEntry = 39, kCloseEntry = 40, kOutOfSync = 41;
// The corequisite names follow one another from here without gaps; collect() steps through them by
// sizeof(dc_glob).
constexpr size_t kInstallCoreqOff = 1920;

// One request applied to one target. run() picks the path by request type: either pend_dist()
// alone, or collect() to load the records into set_ followed by add_extra_cm() to stamp and write
// them. The entry, togen and handle are borrowed and must outlive the object.
class TargetRequest {
 public:
  TargetRequest(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, const togen* tg, uint16_t when,
                const TRG_CNTL& t, RS_HANDLE* handle)
      : ctx_(ctx), e_(entry), len_(entry_len), tg_(tg), when_(when), handle_(handle), remote_(rs_is_remote(t)) {
    // The length comes from the source field, so target_ must stay at least as large as
    // target_name.
    std::memcpy(target_, t.target_name, sizeof t.target_name);
  }

  uint16_t run() {
    const uint16_t type = e_->type;
    const bool dispatch = when_ == RS_AT_DISPATCH;
    // This comes before the local-target test below, so these types are recorded for local targets
    // too, even before dispatch.
    if (type == QE_TYPE_STORE || type == Q_SINITIATE_REQ || (type == Q_SINSTALL_REQ && !dispatch))
      return pend_dist(dispatch);
    if (type == Q_SINSTALL_REQ) return RS_DONE;
    if (!dispatch && !remote_) return RS_DONE;
    RsCatList list(ctx_);
    if (!list.ok()) return rs_fail(ctx_, 10, 0);
    // Held until run() returns, so reading, changing and writing form one step. pend_dist() takes
    // the lock itself and is called before this point, so the two holds never nest.
    RsLockGuard lock(ctx_, handle_);
    if (collect() != 0) return RS_FAILED;
    if (type == Q_INSTALL_REQ && !remote_) {
      for (RsCms& r : set_) {
        // A record that already carries this request's togen keeps its state and loses the togen;
        // the others become install in progress. Both changes stay in memory until add_extra_cm()
        // writes them.
        if (co_match_togen(ctx_, &r.d.tg, tg_)) r.d.tg = togen{};
        else r.set_state(CM_INSTALL_IP);
        if (e_->superuser) r.rec.status |= CM_FLAG_AUTHORIZED;
      }
    }
    return add_extra_cm(list);
  }

 private:
  // The primary record, then for an install each corequisite's.
  uint16_t collect() {
    for (size_t i = 0; i < RS_MAX_NAMES; ++i) {
      // With 76-byte names, i = 1 reads at 1920 and i = 2 at 1996; i = 0 is the primary at its own
      // offset.
      const size_t at = i == 0 ? RS_PRIMARY_OFF : kInstallCoreqOff + (i - 1) * sizeof(dc_glob);
      // Types other than install stop after the primary. An install stops at the end mark, or at
      // RS_MAX_NAMES when the list is full.
      if (i > 0 && (e_->type != Q_INSTALL_REQ || rs_field<uint8_t>(e_, at) == RS_LIST_END)) break;
      const dc_glob* name = rs_glob_at(e_, at);
      RsCms rec;
      uint16_t rc = rs_cms_read(ctx_, target_, name, &rec);
      if (rc != 0 && rc != DBE_NOT_FOUND) return rs_fail(ctx_, 20, rc);
      uint8_t subtree = co_find_subtree(ctx_, name);
      if (rc == DBE_NOT_FOUND) {
        // An unknown name gets a fresh record, except for a local remove, accept or uninstall.
        // There a bare record holding just the name is kept, which still lets an uninstall walk
        // the family.
        if (remote_ || e_->type == Q_INSTALL_REQ) {
          rs_cms_new(ctx_, target_, name, CM_NONE, &rec);
        } else {
          rec = RsCms{};
          rec.rec.glob = *name;
          rec.store();
          missing_primary_ = i == 0;
        }
      }
      if (e_->type == Q_UNINSTALL_REQ && subtree == DC_GLOB_NONE) subtree = static_cast<uint8_t>(co_glob_count(*name));
      // set_ and subtrees_ grow together, so one index serves both; after success, element 0 is
      // the primary.
      set_.push_back(rec);
      subtrees_.push_back(subtree);
    }
    return 0;
  }

  // The origin server that the records name.
  void origin(char* out) const {
    // Zero filling pads a short name; a name of full length has no terminator. Without a long
    // enough address list the origin stays all zero.
    std::memset(out, 0, RS_ORIGIN_LEN);
    if (rs_no_comms(ctx_)) {
      std::memcpy(out, e_->originator, strnlen(e_->originator, RS_ORIGIN_LEN));
      return;
    }
    const std::span<const uint8_t> head = rs_find_vector(ctx_, e_, len_, V_ADDRESS_LIST);
    if (head.size() >= RS_ORIGIN_LEN) std::memcpy(out, head.data(), RS_ORIGIN_LEN);
  }

  uint16_t stamp_and_write(RsCms& r, uint8_t last_request, uint32_t point, const char* org) {
    rs_cms_stamp(ctx_, &r, e_, org);
    r.d.last_request = last_request;
    r.d.last_status = RS_LS_REQUESTED;
    uint16_t rc = rs_cms_write(ctx_, &r);
    return rs_written(rc) ? 0 : rs_fail(ctx_, point, rc);
  }

  uint16_t add_extra_cm(RsCatList& list) {
    char org[RS_ORIGIN_LEN];
    origin(org);
    switch (e_->type) {
      case Q_INSTALL_REQ:
        // The first failed write ends the loop, and records already written are not undone here.
        for (RsCms& r : set_)
          if (stamp_and_write(r, RS_LR_INSTALL, 70, org) != 0) return RS_FAILED;
        return RS_DONE;
      case Q_REMOVE_REQ:
      case Q_ACCEPT_REQ:
        // With no record of the primary on a local target there is nothing to mark, so the request
        // succeeds without a write.
        if (missing_primary_) return RS_DONE;
        return stamp_and_write(set_[0], e_->type == Q_REMOVE_REQ ? RS_LR_REMOVE : RS_LR_ACCEPT, 80, org);
      case Q_UNINSTALL_REQ: return uninstall_family(list, org);
      default: return RS_DONE;
    }
  }

  // Every installed level of the primary's family is requested to go.
  uint16_t uninstall_family(RsCatList& list, const char* org) {
    const uint16_t rc = rs_for_each_of_family(ctx_, list, target_, set_[0].rec, subtrees_[0], {55, 60},
                                              [&](RsCms& found) -> uint16_t {
                                                const uint8_t s = found.state();
                                                const bool installed = s != CM_NONE && s != CM_INSTALL_IP &&
                                                                       s != CM_UI_INACTIVE && s != CM_DISTRIBUTED &&
                                                                       s != CM_DIST_PEND;
                                                // The error flag overrides the state test: a level
                                                // in CM_DISTRIBUTED is skipped, but with
                                                // CM_FLAG_ERROR set it is stamped as well.
                                                if (!installed && !(found.rec.status & CM_FLAG_ERROR)) return 0;
                                                return stamp_and_write(found, RS_LR_UNINSTALL, 65, org);
                                              });
    return rc == 0 ? RS_DONE : RS_FAILED;
  }

  // Store and send-initiate requests, and send-install ones before dispatch.
  uint16_t pend_dist(bool dispatch) {
    RsLockGuard lock(ctx_, handle_);
    const dc_glob* name = rs_glob_at(e_, RS_PRIMARY_OFF);
    RsCms rec;
    uint16_t rc = rs_cms_read(ctx_, target_, name, &rec);
    if (rc == DBE_NOT_FOUND) rs_cms_new(ctx_, target_, name, CM_DIST_PEND, &rec);
    else if (rc != 0) return rs_fail(ctx_, 84, rc);
    else if (rec.state() == CM_NONE) rec.set_state(CM_DIST_PEND);
    if (dispatch && e_->local_origin == 0) rec.rec.status |= CM_FLAG_DISPATCHED;
    if (dispatch && e_->superuser) rec.rec.status |= CM_FLAG_AUTHORIZED;
    if (!rs_written(rc = rs_cms_write(ctx_, &rec))) return rs_fail(ctx_, 86, rc);
    return RS_DONE;
  }

  CO_CTX ctx_;
  const QUEUE_ENTRY* e_;
  uint16_t len_;
  const togen* tg_;
  uint16_t when_;
  RS_HANDLE* handle_;
  bool remote_;
  bool missing_primary_ = false;
  char target_[65] = {};
  std::vector<RsCms> set_;
  std::vector<uint8_t> subtrees_;
};

}  // namespace

void rs_request(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, const togen* tg, uint16_t what_time,
                RS_HANDLE* handle, uint16_t* result) {
  CO_TRACE_FUNCTION(ctx);
  *result = RS_DONE;
  if (entry->type == kOpenEntry || entry->type == kCloseEntry || entry->type == kOutOfSync) return;
  char req_text[VL_REQ_STR_LEN] = {};
  rs_req_text(ctx, entry->type, req_text);
  *result = rs_for_each_target(ctx, entry, entry_len, req_text, {2, 4, 6, 8}, [&](const TRG_CNTL& t, bool) {
    return TargetRequest(ctx, entry, entry_len, tg, what_time, t, handle).run();
  });
}
