// Session routines that the request functions share: the rights check, the
// name match and the resolution of names into member lists of the selection
// library with the session's context, list control blocks, the CM state of a
// change file on a target or over all targets, and a default CM status
// record.
//
// A member list has the static-group layout (mora/db/db_trggrp.h): name 0,
// description 64, an 8-byte field 124, TAK 140, type 144, mode 146, member
// count 148, 64-byte members from 152.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_int.h"
#include "mora/sf/kvxsf.h"

namespace {
constexpr uint8_t kNoToken = 255;
constexpr uint8_t kKindFix = 0, kKindUpdate = 1, kKindRefresh = 2, kKindUnknown = 3;
constexpr uint8_t kNoRecord = 15, kCmNone = 0, kCmInstallIp = 1, kCmDistributed = 11, kCmDistPend = 12;
constexpr uint32_t kMaxList = 64152;  // a member list of the largest static group
constexpr size_t kGroupType = 144, kGroupMode = 146, kGroupCount = 148;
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

uint16_t rbh_read_group(CO_CTX ctx, const char* name, void* list, uint32_t size, uint16_t type_mask, uint8_t mode) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(sf_read_group(ctx, name ? name : "", list, size, type_mask, mode));
}

uint16_t rbh_read_dyngroup(CO_CTX ctx, const char* name, void* list, uint32_t size) {
  CO_TRACE_FUNCTION(ctx);
  auto rec = std::make_unique<DB_DYN_TARGET_GROUP>();
  const char* key = name ? name : "";
  if (db_get(ctx, DB_DTG, 1, &key, rec.get(), sizeof *rec) != 0) {
    co_trc2(ctx, 3, TRC_RB, "rbh_read_dyngroup", "name %s is not target or group", key);
    return co_trc_fn_.quit(RB_RC_NOT_TRG_GRP);
  }
  return co_trc_fn_.ret(rh::build_dyn_group(ctx, *rec, list, size));
}

uint16_t rh::build_dyn_group(CO_CTX ctx, const DB_DYN_TARGET_GROUP& rec, void* list, uint32_t size) {
  // The header: name, description, the 8-byte field, type and mode.
  co::ByteWriter w(list, size);
  const auto* r = reinterpret_cast<const uint8_t*>(&rec);
  if (!(w.bytes(r, 132) && w.seek(kGroupType) && w.bytes(r + kGroupType, 1) && w.seek(kGroupMode) &&
        w.bytes(r + kGroupMode, 1)))
    return RB_RC_NO_MEMORY;
  return sf_build_dyn_group(ctx, &rec, list, size);
}

uint16_t rbh_start_list(CO_CTX ctx, LCB** lcb, uint32_t header_size, uint16_t entry_len, uint16_t count,
                        uint16_t kind, const char* tag) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(sf_start_list(ctx, lcb, header_size, entry_len, count, kind, tag));
}

uint16_t rbh_check_stat(CO_CTX ctx, const dc_glob* global_name, uint8_t* lowest) {
  CO_TRACE_FUNCTION(ctx);
  *lowest = kNoRecord;
  void* list = co_malloc(ctx, kMaxList, CO_TSKMEM, "rbh_check_stat");
  if (!list) return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  uint16_t rc = sf_build_group_all(ctx, DB_TARGET_LOCAL, 0xFF, list, kMaxList);
  const uint16_t count = rc == 0 ? co::bytes::load16le(static_cast<uint8_t*>(list) + kGroupCount) : 0;
  const uint32_t room = (kMaxList - SF_GROUP_HEAD) / 64;
  // A status that cannot be read ends the walk with its code: skipping it
  // would let a caller (the deletion of a stored file) act as if that
  // target did not hold the file.
  for (uint32_t i = 0; i < std::min<uint32_t>(count, room); ++i) {
    const char* member = static_cast<const char*>(list) + SF_GROUP_HEAD + 64 * i;
    const std::string target(co::bytes::field_get(member, 64));
    uint8_t state = 0;
    rc = rbh_get_status(ctx, global_name, target.c_str(), &state);
    if (rc != 0) {
      co_trc2(ctx, 2, TRC_RB, "rbh_check_stat", "status of target %s unreadable (%hu)", target.c_str(), rc);
      break;
    }
    state &= 0x0F;
    if (state == kCmNone || state == kCmDistributed || state == kCmDistPend) continue;
    *lowest = std::min(*lowest, state);
    if (*lowest == kCmInstallIp) {
      rc = RB_RC_INSTALL_IP;
      break;
    }
  }
  co_free_int(ctx, list, "rbh_check_stat");
  return co_trc_fn_.ret(rc);
}

uint16_t rh::member_list_size(CO_CTX ctx, const std::string& name, uint32_t* size) {
  *size = kMaxList;
  if (name.empty()) return 0;
  auto rec = std::make_unique<DB_DYN_TARGET_GROUP>();
  const char* key = name.c_str();
  const uint16_t rc = db_get(ctx, DB_DTG, 1, &key, rec.get(), sizeof *rec);
  if (rc == DBE_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  co_trc2(ctx, 2, TRC_RB, "member_list_size", "here we have a dynamic group: %s", name.c_str());
  *size = SF_GROUP_SLACK + 64 * static_cast<const DBR_CNTL*>(co_croca(ctx, 3))->num_trgs_actual;
  return 0;
}
