// Session routines that the request functions share: the rights check and
// the name match of the selection library with the session's context, the
// CM state of a change file on a target, and a default CM status record.
#include <cstring>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_int.h"
#include "mora/sf/kvxsf.h"

namespace {
constexpr uint8_t kNoToken = 255;
constexpr uint8_t kKindFix = 0, kKindUpdate = 1, kKindRefresh = 2, kKindUnknown = 3;
}  // namespace

uint16_t rbh_auth(CO_CTX ctx, const void* block, uint32_t rights, const char* target, uint16_t actions,
                  uint16_t log_flag) {
  CO_TRACE_FUNCTION(ctx);
  // The function code is the block's first two bytes as stored.
  const std::string code = rh::stored_code(rh::Block(const_cast<void*>(block)).code());
  return co_trc_fn_.ret(sf_auth(ctx, code.c_str(), rights, target, actions, log_flag));
}

uint16_t rbh_match_name(CO_CTX ctx, const char* filter, const char* name) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(sf_match_name(ctx, filter ? filter : "", name ? name : ""));
}

uint16_t rbh_get_status(CO_CTX ctx, const dc_glob* global_name, const char* target, uint8_t* state) {
  CO_TRACE_FUNCTION(ctx);
  *state = 0;
  CM_STATUS rec{};
  CMS_KEY key{target, global_name};
  uint16_t rc = db_get(ctx, DB_CMS, 0, &key, &rec, sizeof rec);
  if (rc == DBE_NOT_FOUND) return co_trc_fn_.ret(0);
  if (rc != 0) return co_trc_fn_.ret(RB_RC_INTERNAL);
  *state = rec.status;
  return co_trc_fn_.ret(0);
}

uint16_t rbh_build_cms(CO_CTX ctx, CM_STATUS* record, uint8_t token_index, const dc_glob* global_name,
                       const char* target) {
  CO_TRACE_FUNCTION(ctx);
  std::memset(record, 0, sizeof *record);
  co::bytes::field_put(record->target, target ? target : "");
  record->glob = *global_name;
  uint8_t kind = kKindUnknown;
  if (token_index != kNoToken) {
    const std::string_view token = co_glob_token(*global_name, token_index);
    kind = token == "REF" ? kKindRefresh : token == "UPD" ? kKindUpdate : kKindFix;
  }
  record->data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] = kind;
  return co_trc_fn_.ret(0);
}
