// Authorization of change files in the CM status: the authorized flag 0x80
// of every catalog entry that an authorize or unauthorize request or report
// names (a global name or a pattern), for its one target.
//
// Locks: the catalog is listed first; the records change under one hold of
// the CM status lock.
#include <optional>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rs.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/fs/kvxfs.h"
#include "mora/rs/rs_int.h"
#include "mora/rs/rs_state.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr const char* kListLabel = "RS_LCBUA";

bool authorizes(uint16_t type) { return type == Q_AUTHORIZE_RPT || type == Q_AUTHORIZE_REQ; }

uint16_t update_target(CO_CTX ctx, const QUEUE_ENTRY* entry, const TRG_CNTL& t, const char* req_text,
                       RS_HANDLE* handle) {
  const bool report = entry->category == QE_REPORT;
  if (rs_is_remote(t) && (!report || rs_field<DC_STATUS>(entry, RS_STATUS_OFF).status != 0)) return RS_DONE;
  RsCatList list(ctx);
  if (!list.ok()) return rs_fail(ctx, 88, 0);
  const dc_glob* pattern = rs_glob_at(entry, RS_PRIMARY_OFF);
  const bool authorize = authorizes(entry->type);
  // An unauthorize that meets a change file without a record ends there.
  constexpr uint16_t kStop = 0xFFFF;
  bool none = false;
  std::optional<RsLockGuard> lock;
  uint16_t rc = rs_for_each_cat(
      ctx, list, {90, 90},
      [&](const cat_entry_key& e) -> uint16_t {
        if (!lock) lock.emplace(ctx, handle);
        RsCms rec;
        if (rs_cms_read(ctx, t.target_name, &e.glob, &rec) != 0) {
          if (!authorize) return kStop;
          rs_cms_new(ctx, t.target_name, &e.glob, CM_NONE, &rec);
        }
        if (authorize) rec.rec.status |= CM_FLAG_AUTHORIZED;
        else rec.rec.status &= static_cast<uint8_t>(~CM_FLAG_AUTHORIZED);
        uint16_t wrc = rs_cms_write(ctx, &rec);
        if (!rs_written(wrc)) return rs_fail(ctx, 94, wrc);
        co_log2(ctx, KVXRS015I, nullptr, CO_MSG_LOG, nullptr, "%s", req_text);
        return 0;
      },
      pattern, &none);
  if (none && report && (entry->flags & RR_REMOTE_RPT) && rs_cat_file(ctx, pattern, entry) != 0) return RS_FAILED;
  return rc == kStop ? RS_DONE : rc;
}

}  // namespace

void rs_update_auth(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, RS_HANDLE* handle,
                    uint16_t* result) {
  CO_TRACE_FUNCTION(ctx);
  char req_text[VL_REQ_STR_LEN] = {};
  rs_req_text(ctx, entry->type, req_text);
  // Built for one target: an address list of several gives each its update.
  *result = rs_for_each_target(ctx, entry, entry_len, req_text, {72, 74, 76, 78}, [&](const TRG_CNTL& t, bool) {
    return update_target(ctx, entry, t, req_text, handle);
  });
}
