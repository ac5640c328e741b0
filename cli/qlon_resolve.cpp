// Resolution of workstations, targets, groups and global names against the
// server, and the options a base system refuses.
//
// Queries ('QE', key kind 1 by name): a target in rblk_qe_tc (record type 4,
// the whole record, 21724 bytes), a static or dynamic group in rblk_qe_tg
// (types 6 and 31, the 152-byte head). The answer's record lies behind the
// block's 44-byte head: type byte at 144 (0x08 a server), mode byte at 146.
// The match of a global name ('QC', rblk_qc): 28 the pattern (76 bytes),
// 2568 the match kind; the answer's catalog entry at 104 holds the matched
// name, the classification at +76, the subtree token at +90 and the
// compression state at +91.
#include <algorithm>
#include <cstring>

#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "mora/rh/rh_catalog.h"
#include "mora/uc/kvxuc.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kResolveNotFound = 0x2002, kNoAuthTarget = 0x3150;
constexpr uint16_t kResolveRcNoMemory = 87, kRcStarRefused = 157, kResolveRcNotGroup = 138, kRcNotAuth = 534;
constexpr uint16_t kResolveRcNoMatch = 114, kRcManyMatch = 58, kRcWsOnBase = 8, kRcDlOnBase = 544, kRcWsAndDl = 545;
constexpr uint16_t kResolveTargetLen = 21724, kGroupHeadLen = 152;
constexpr uint8_t kResolveServerBit = 0x08;
constexpr uint8_t kResolveBaseSystem = 1;
constexpr size_t kQcPattern = 28, kResolveQcEntry = 104, kQcKind = 2568;
constexpr size_t kQcClass = kResolveQcEntry + 76, kQcSubtree = kResolveQcEntry + 90, kQcCompress = kResolveQcEntry + 91;
constexpr uint16_t kResolveNoMatch = 0x5005, kManyMatch = 0x5040;

uint8_t answer_byte(CO_CTX ctx, Rblk kind, size_t offset) {
  return tws_of(ctx)->rblks->kind[static_cast<int>(kind)][RB_QE_DATA + offset];
}

void copy_field(char* out, const char* text) { bytes::field_put(out, kNameLen, text); }

// The group reading of validate_tgt: 0 found, kResolveNotFound, or a reported rc.
uint16_t query_group(CO_CTX ctx, uint16_t type, const char* name, uint16_t* rc_out) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tg, type, kGroupHeadLen, name);
  *rc_out = rc;
  if (rc == 0 || rc == kResolveNotFound || rc == kResolveRcNoMemory) return rc;
  *rc_out = handle_rbapi_rc(ctx, rc, nullptr, name);
  return *rc_out;
}

}  // namespace

uint16_t clim_query_entry(CO_CTX ctx, Rblk kind, uint16_t type, uint16_t wanted, const char* name, size_t key_len) {
  uint8_t* qe = clim_block(ctx, kind);
  if (qe == nullptr) return kResolveRcNoMemory;
  // The block carries the larger of the key and the answer behind its head.
  const uint16_t length = static_cast<uint16_t>(RB_QE_DATA + 3 + std::max<size_t>(wanted, key_len));
  clim_fill_header(ctx, qe, RB_QUERY_ENTRY, length);
  bytes::store16le(qe + RB_QE_REC_TYPE, type);
  bytes::store16le(qe + RB_QE_REC_SIZE, wanted);
  bytes::store16le(qe + RB_QE_WANTED, wanted);
  bytes::store16le(qe + RB_QE_KEY_KIND, 1);
  bytes::field_put(reinterpret_cast<char*>(qe) + RB_QE_DATA, key_len, name);
  issue_rbapi(ctx, qe);
  return static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
}

uint16_t resolve_wsid(CO_CTX ctx, const char* argument, char* workstation, uint16_t allow_all, char* name) {
  const char* fn = "resolve_wsid";
  const TWS* tws = tws_of(ctx);
  if (argument == nullptr) {
    CL_TRC(ctx, 3, fn, "No ws_id");
    copy_field(workstation, tws->session_target);
    copy_field(name, tws->session_target);
  } else if (std::strcmp(argument, "$") == 0) {
    CL_TRC(ctx, 3, fn, "ws_id is $");
    copy_field(workstation, tws->session_server);
    copy_field(name, tws->session_server);
  } else if (std::strcmp(argument, "*") != 0) {
    CL_TRC(ctx, 3, fn, "ws_id is %s", argument);
    copy_field(workstation, argument);
    copy_field(name, argument);
  } else if (allow_all == 1) {
    CL_TRC(ctx, 3, fn, "ws_id is *");
    copy_field(workstation, "");
    copy_field(name, "*");
  } else {
    return CLIM_ERROR(ctx, kRcStarRefused);
  }
  return 0;
}

uint16_t validate_tgt(CO_CTX ctx, const char* name, uint16_t* is_target, uint16_t* is_server, uint16_t* type,
                      uint16_t* mode) {
  const char* fn = "validate_tgt";
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kResolveTargetLen, name);
  if (rc == kResolveRcNoMemory) return rc;
  if (rc == kNoAuthTarget) return CLIM_ERROR(ctx, kRcNotAuth, "%s", name);
  if (rc != 0 && rc != kResolveNotFound) return handle_rbapi_rc(ctx, rc, nullptr, name);
  if (rc == 0) {
    *type = answer_byte(ctx, Rblk::qe_tc, kRecType);
    *mode = answer_byte(ctx, Rblk::qe_tc, kRecMode);
    *is_target = 1;
    *is_server = (*type & kResolveServerBit) != 0 ? 1 : 0;
    if (*is_server) CL_TRC(ctx, 3, fn, "It's a server");
    return 0;
  }
  CL_TRC(ctx, 3, fn, "Not a Target");
  uint16_t group_rc = 0;
  if (query_group(ctx, kRecGroup, name, &group_rc) == 0) {
    CL_TRC(ctx, 3, fn, "It's a Static group");
    *is_target = *is_server = 0;
    *type = answer_byte(ctx, Rblk::qe_tg, kRecType);
    *mode = answer_byte(ctx, Rblk::qe_tg, kRecMode);
    return 0;
  }
  if (group_rc != kResolveNotFound) return group_rc;
  if (query_group(ctx, kRecDynGroup, name, &group_rc) == 0) {
    *is_target = *is_server = *type = *mode = 0;
    return 0;
  }
  if (group_rc != kResolveNotFound) return group_rc;
  CL_TRC(ctx, 3, fn, "Not a Group");
  return CLIM_ERROR(ctx, kResolveRcNotGroup, "%s", name);
}

uint16_t ver_tgt_mode_type(CO_CTX ctx, const char* name, uint8_t type_mask, uint8_t mode_mask, uint16_t* ok) {
  *ok = 0;
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kResolveTargetLen, name);
  if (rc == kResolveRcNoMemory) return rc;
  if (rc == kResolveNotFound) return 486;  // the caller reports
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr, name);
  if ((answer_byte(ctx, Rblk::qe_tc, kRecType) & type_mask) != 0 &&
      (answer_byte(ctx, Rblk::qe_tc, kRecMode) & mode_mask) != 0) {
    CL_TRC(ctx, 3, "ver_tgt_mode_type", "target ok");
    *ok = 1;
  }
  return 0;
}

uint16_t unwrap_group(CO_CTX ctx, uc_unwrap_fn step, uint16_t* walk, const char* group) {
  *walk = 0;
  const uint16_t result =
      uc_unwrap_group(ctx, step, walk, group, reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle));
  if (result == 0 || result == UC_ERR_CONT || result == UC_ERR_STOP) return *walk;
  if (result == UC_ERR_NOT_TRG_GRP) {
    CL_TRC(ctx, 3, "unwrap_group", "NO_TGTGRP");
    return CLIM_ERROR(ctx, kResolveRcNotGroup, "%s", group);
  }
  CL_TRC(ctx, 3, "unwrap_group", "Failed to unwrap");
  return handle_rbapi_rc(ctx, result, nullptr, group);
}

uint16_t unwrap_step_failed(CO_CTX ctx, uint16_t* walk, uint16_t rc) {
  if (tws_of(ctx)->fatal_error != 0) {
    *walk = rc;
    return UC_ERR_STOP;
  }
  if (*walk == 0) *walk = rc;
  return UC_ERR_CONT;
}

uint16_t resolve_filename(CO_CTX ctx, const char* name_text, const dc_glob* pattern, dc_glob* matched,
                          uint32_t* classification, uint8_t* subtree, uint8_t* compress_state, uint16_t match_kind) {
  const char* fn = "resolve_filename";
  uint8_t* qc = clim_block(ctx, Rblk::qc);
  if (qc == nullptr) return kResolveRcNoMemory;
  clim_fill_header(ctx, qc, RB_MATCH_CAT, RB_MATCH_CAT_LEN);
  std::memcpy(qc + kQcPattern, pattern, sizeof *pattern);
  bytes::store16le(qc + kQcKind, match_kind);
  issue_rbapi(ctx, qc);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == kResolveNoMatch) {
    CL_TRC(ctx, 3, fn, "No match");
    return CLIM_ERROR(ctx, kResolveRcNoMatch, "%s", name_text);
  }
  if (rc == kManyMatch) {
    CL_TRC(ctx, 3, fn, "Many match");
    return CLIM_ERROR(ctx, kRcManyMatch, "%s", name_text);
  }
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  std::memcpy(matched, qc + kResolveQcEntry, sizeof *matched);
  if (classification != nullptr) {
    *classification = bytes::load32le(qc + kQcClass);
    CL_TRC(ctx, 3, fn, "Rtn classification : %d", static_cast<int>(*classification));
  }
  if (subtree != nullptr) {
    *subtree = qc[kQcSubtree];
    CL_TRC(ctx, 3, fn, "Rtn subtree token : %d", *subtree);
  }
  if (compress_state != nullptr) {
    *compress_state = qc[kQcCompress];
    CL_TRC(ctx, 3, fn, "Rtn compress_state token : %d", *compress_state);
  }
  return 0;
}

uint16_t chk_base_sys(CO_CTX ctx, parsed_args* args, char** workstation, char** dest_file, uint16_t skip_dl_checks) {
  const char* fn = "chk_base_sys";
  get_option(ctx, args, "W", workstation);
  get_option(ctx, args, "DL", dest_file);
  CL_TRC(ctx, 3, fn, "-w %s", *workstation ? *workstation : "NULL");
  CL_TRC(ctx, 3, fn, "-dl %s", *dest_file ? *dest_file : "NULL");
  const bool base = tws_of(ctx)->server_type == kResolveBaseSystem;
  if (*workstation != nullptr && base) {
    CL_TRC(ctx, 3, fn, "No ws_id allowed on Base");
    return CLIM_ERROR(ctx, kRcWsOnBase);
  }
  if (skip_dl_checks != 0 || *dest_file == nullptr) return 0;
  if (base) {
    CL_TRC(ctx, 3, fn, "No dest_file allowed on Base");
    return CLIM_ERROR(ctx, kRcDlOnBase);
  }
  if (*workstation != nullptr) {
    CL_TRC(ctx, 3, fn, "Both -w and -dl specified");
    return CLIM_ERROR(ctx, kRcWsAndDl);
  }
  return 0;
}
