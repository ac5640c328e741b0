// Whether a report with an address list still has to be applied: a report
// that reaches this server twice, or after a newer one, is not. The answer
// compares the report with the CM status record it would change (date and
// time; when equal, origin, user and kind), and for a report of this
// server's own request asks the request database instead. Reads only: no
// lock, and the answer holds for the moment of the reads.
#include <memory>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rs.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rs/rs_int.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr uint16_t kNotCompleted = 66, kCompletedOk = 513, kCompletedNok = 1025;
constexpr int32_t kTargetSubrequest = 21;
constexpr uint32_t kSubrequestLen = 2092;
constexpr size_t kSubrequestStatusOff = 492;

// The change file whose record the report would change, or none.
const dc_glob* compared_name(const QUEUE_ENTRY* e) {
  const uint32_t f = e->flags;
  const DC_NAMES& n = e->dc_names;
  const dc_glob* primary = &n.stored_name.glob;
  switch (e->type) {
    case Q_INSTALL_RPT:
    case Q_REMOVE_RPT:
    case Q_ACCEPT_RPT:
    case Q_SINSTALL_RPT:
    case Q_SINITIATE_RPT:
    case Q_UPDCM_RPT: return primary;
    case Q_INITIATE_RPT: return (f & RR_UNCAT_INITIATE) || n.stored_kind == DC_NAME_NONE ? nullptr : primary;
    case Q_TRANSFER_RPT:
      return !(f & (RR_UNCAT_SEND | RR_UNCAT_RETRIEVE)) && n.stored_kind == DC_NAME_DONE ? primary : nullptr;
    case Q_DELETE_RPT: return (f & RR_UNCAT_DELETE) ? nullptr : &n.delete_name;
    case Q_STORE_RPT: return (f & (RR_UNCAT_SEND | RR_UNCAT_RETRIEVE)) ? nullptr : primary;
    default: return nullptr;
  }
}

class Check {
 public:
  Check(CO_CTX ctx, const QUEUE_ENTRY* e, const char* this_server) : ctx_(ctx), e_(e), server_(this_server) {}

  uint16_t run(const TRG_CNTL& t) {
    std::memcpy(target_, t.target_name, sizeof t.target_name);
    if (e_->type == Q_ACTIVATE_RPT) return activate_check();
    if (e_->type == Q_UNINSTALL_RPT) return uninstall_check();
    const dc_glob* name = compared_name(e_);
    if (!name) return RS_DONE;
    auto cat = std::make_unique<cat_entry>();
    uint16_t rc = fs_match_name(ctx_, name, cat.get());
    if (rc == FS_RC_NO_MATCH) return RS_DONE;
    if (rc != 0) return rs_fail(ctx_, 664, rc);
    RsCms rec;
    rc = rs_cms_read(ctx_, target_, name, &rec);
    if (rc == DBE_NOT_FOUND) return RS_DONE;
    if (rc != 0) return rs_fail(ctx_, 665, rc);
    return compare(rec, name);
  }

 private:
  uint16_t compare(const RsCms& rec, const dc_glob* name) {
    if (own_request()) {
      char srv[65] = {};
      uint16_t rc = db_get_srv(ctx_, target_, srv);
      if (rc != 0) return rs_fail(ctx_, 666, rc);
      auto sub = std::make_unique<uint8_t[]>(kSubrequestLen);
      uint8_t key[88 + 16 + 64 + 64] = {};
      std::memcpy(key, &e_->req_id, 88);
      std::memcpy(key + 88, e_->subreq_id, 16);
      std::memcpy(key + 104, srv, 64);
      std::memcpy(key + 168, target_, 64);
      const uint8_t* head = key;  // the family reads the record's head through a pointer
      rc = db_get(ctx_, kTargetSubrequest, 0, &head, sub.get(), kSubrequestLen);
      if (rc != 0 && rc != DBE_NOT_FOUND) return rs_fail(ctx_, 667, rc);
      if (rc == 0) {
        uint16_t status;
        std::memcpy(&status, sub.get() + kSubrequestStatusOff, sizeof status);
        if (status == kNotCompleted) return RS_DONE;
        if (status == kCompletedOk || status == kCompletedNok) return RS_OUT_OF_DATE;
      }
    }
    const uint32_t reported = rs_entry_seconds(ctx_, e_);
    if (rec.d.date < reported) return RS_DONE;
    if (rec.d.date > reported) return RS_OUT_OF_DATE;
    char origin[RS_ORIGIN_LEN];
    if (rs_get_org_tgt(ctx_, e_, origin) != 0) return RS_FAILED;
    const bool same = rec.d.kind == rs_name_kind(ctx_, name) &&
                      std::memcmp(rec.d.origin, origin, RS_ORIGIN_LEN) == 0 &&
                      strncmp(rec.d.user, e_->user, sizeof rec.d.user) == 0;
    return same ? RS_OUT_OF_DATE : RS_DONE;
  }

  bool own_request() const {
    return e_->unsolicited == 0 && e_->req_id.seq_no != 0 &&
           strncmp(e_->originator, server_, sizeof e_->originator) == 0;
  }

  // The first level of the primary's family that has a record on the target.
  uint16_t uninstall_check() {
    RsCatList list(ctx_);
    if (!list.ok()) return rs_fail(ctx_, 190, 0);
    const dc_glob* primary = &e_->dc_names.stored_name.glob;
    RsCms probe;
    probe.rec.glob = *primary;
    const CM_STATUS* records[2] = {&probe.rec, nullptr};
    uint8_t subtree = co_find_subtree(ctx_, primary);
    if (subtree == DC_GLOB_NONE || subtree == DC_GLOB_SKIP) subtree = static_cast<uint8_t>(co_glob_count(*primary));
    VL_FILTER table;
    table.list = list.data();
    table.capacity = list.size();
    vl_filter_reset(ctx_, &table);
    vl_filter_add(ctx_, &table, 0, records, subtree);
    int16_t kind = 0, index = 0;
    uint32_t sys_error = 0;
    vl_get_file_list(ctx_, &table, &kind, &index, &sys_error);
    RsCms found;
    if (!vl_next_for_fltr(ctx_, &table, target_, records, &found.rec, subtree, 1, &sys_error)) return RS_DONE;
    found.load();
    return compare(found, &found.rec.glob);
  }

  uint16_t activate_check() {
    RsCatList list(ctx_);
    if (!list.ok()) return rs_fail(ctx_, 190, 0);
    const uint32_t reported = rs_entry_seconds(ctx_, e_);
    return rs_for_each_cat(ctx_, list, {668, 669}, [&](const cat_entry_key& e) -> uint16_t {
      RsCms rec;
      uint16_t rc = rs_cms_read(ctx_, target_, &e.glob, &rec);
      if (rc == DBE_NOT_FOUND) return 0;
      if (rc != 0) return rs_fail(ctx_, 670, rc);
      return rec.d.last_request == RS_LR_ACTIVATE && rec.d.date > reported ? RS_OUT_OF_DATE : 0;
    });
  }

  CO_CTX ctx_;
  const QUEUE_ENTRY* e_;
  const char* server_;
  char target_[65] = {};
};

}  // namespace

void rs_check_cm(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, const char* this_server,
                 uint16_t* result) {
  CO_TRACE_FUNCTION(ctx);
  *result = RS_DONE;
  char req_text[VL_REQ_STR_LEN] = {};
  rs_req_text(ctx, entry->type, req_text);
  TRG_LIST* list = nullptr;
  if (rs_address_list(ctx, entry, entry_len, 663, 661, &list) != 0) {
    *result = RS_FAILED;
    return;
  }
  uint16_t rc = 0;
  // Built for exactly one target: several, or none that resolved, are
  // processed without a look.
  if (list->count == 1) {
    char name[65] = {};
    std::memcpy(name, sf_list_name(list, 0), SF_NAME_LEN);
    TRG_CNTL t;
    rc = rs_read_target(ctx, name, &t);
    if (rc == DBE_NOT_FOUND) co_log2(ctx, KVXRS016W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", req_text, name);
    else if (rc != 0) *result = rs_fail(ctx, 662, rc);
    else *result = Check(ctx, entry, this_server).run(t);
  }
  co_free_int(ctx, list, "rs_check_cm");
}
