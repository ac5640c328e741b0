// The token-definition and hardware-parameter files that the process writes
// for the drivers, the token definitions a change file and its catalog
// entry add, and the transfer checkpoints of a change-file copy.
//
// tokendef.lst: 64-byte header (the agent's target name), count u16, 2
// reserved, count x 62-byte definitions sorted by name. hwp.lst: the
// 41476-byte image of the hardware-parameter list (agent/cmps_request.cpp).
//
// Writing a file: an existing one becomes ".bak"; the new file is written
// synchronously; tokendef.lst gets its header last, so a file cut short has
// a zero header, which the reader takes as incomplete and falls back to the
// ".bak"; the ".bak" goes once the new file is whole.
#include <algorithm>
#include <cstring>
#include <string>

#include "agent/cmps_install.h"
#include "mora/cc/cc_transfer.h"
#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kTokensLimit = 1006;
constexpr uint32_t kCheckpointSeconds = 5;
constexpr uint32_t kSensesTooMany = cm_senses(0x0838, 0x003B);
constexpr size_t kCatDescription = 102;
constexpr size_t kCatDescriptionLen = 244;

std::string work_file(CO_CTX ctx, const char* name) {
  char out[512];
  co_build_objname(ctx, daca(ctx)->work_path, name, out, sizeof out);
  return out;
}

// Moves an existing `file` aside to `backup`: 0, or 4001 reported.
uint16_t keep_backup(CO_CTX ctx, const std::string& file, const std::string& backup, bool* made, CM_RESULT* result) {
  *made = false;
  uint16_t type = 0;
  if (co_check_obj(ctx, backup.c_str(), &type) == 8450) co_remove(ctx, backup.c_str(), 0);
  if (co_check_obj(ctx, file.c_str(), &type) != 8450) return 0;
  if (uint16_t rc = co_rename(ctx, file.c_str(), backup.c_str(), 0); rc != 0) {
    cm_log_file_err(ctx, rc, file.c_str(), backup.c_str(), result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  *made = true;
  return 0;
}

// Writes the work file `name` anew through `write` (given the open file),
// keeping the old one as `backup_name` until the new one is whole: 0, or
// 4001 with the file error reported.
template <typename Write>
uint16_t replace_file(CO_CTX ctx, const char* name, const char* backup_name, CM_RESULT* result, Write write) {
  const std::string file = work_file(ctx, name), backup = work_file(ctx, backup_name);
  bool backed_up = false;
  if (uint16_t rc = keep_backup(ctx, file, backup, &backed_up, result); rc != 0) return rc;
  int32_t fd = -1;
  uint16_t rc = co_open(ctx, file.c_str(), CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYRW, &fd);
  if (rc == 0) {
    rc = write(fd);
    const uint16_t closed = co_close(ctx, fd);
    if (rc == 0) rc = closed;
  }
  if (rc != 0) {
    cm_log_file_err(ctx, rc, file.c_str(), nullptr, result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  if (backed_up) co_remove(ctx, backup.c_str(), 0);
  return 0;
}

int compare_names(const CO_TOKEN_DEF& a, const CO_TOKEN_DEF& b) { return std::strncmp(a.name, b.name, sizeof a.name); }

void sort_tokens(CO_TOKEN_LIST* table) {
  CO_TOKEN_DEF* defs = co_token_defs(table);
  std::stable_sort(defs, defs + table->count,
                   [](const CO_TOKEN_DEF& a, const CO_TOKEN_DEF& b) { return compare_names(a, b) < 0; });
}

// Sets `name` from `text` (its first 49 characters) unless defined.
bool set_catalog_token(CO_CTX ctx, CO_TOKEN_LIST* table, uint16_t* appended, const char* name,
                       const std::string& text) {
  if (cmps_find_token(table, name) != nullptr) return false;
  CO_TOKEN_DEF* def = co_token_defs(table) + table->count + *appended;
  std::memset(def, 0, sizeof *def);
  bytes::field_put(def->name, sizeof def->name, name);
  const std::string kept = text.substr(0, CO_TOKVALUE_MAX);
  std::memcpy(def->value, kept.data(), kept.size());
  if (text.size() > CO_TOKVALUE_MAX)
    co_log2(ctx, KVXCM657W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", name, text.c_str(), kept.c_str());
  ++*appended;
  return true;
}

}  // namespace

uint16_t write_tokens(CO_CTX ctx, CO_TOKEN_LIST* table, CM_RESULT* result) {
  std::memset(table->owner, 0, sizeof table->owner);
  return replace_file(ctx, "tokendef.lst", "tokendef.bak", result, [&](int32_t fd) {
    uint16_t rc = co_write_sync(ctx, fd, table, static_cast<uint16_t>(co_token_list_size(table->count)));
    int32_t at = 0;
    if (rc == 0) rc = co_lseek(ctx, fd, 0, 0, &at);
    if (rc != 0) return rc;
    const auto* target = reinterpret_cast<const char*>(daca(ctx)->startapi + RB_ON_TARGET);
    bytes::field_put(table->owner, sizeof table->owner, bytes::field_get(target, 64));
    return co_write_sync(ctx, fd, table->owner, sizeof table->owner);
  });
}

uint16_t write_hwp(CO_CTX ctx, const uint8_t* hwp, CM_RESULT* result) {
  return replace_file(ctx, "hwp.lst", "hwp.bak", result, [&](int32_t fd) {
    return co_write_sync(ctx, fd, hwp, static_cast<uint16_t>(CM_HWP_SIZE));
  });
}

uint16_t add_new_tokens(CO_CTX ctx, uint16_t count, const CO_TOKEN_DEF* list, CM_RESULT* result) {
  CO_TOKEN_LIST* table = daca(ctx)->tokens;
  uint16_t added = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const CO_TOKEN_DEF& token = list[i];
    const std::string name(bytes::field_get(token.name, sizeof token.name));
    const std::string value(bytes::field_get(token.value, sizeof token.value));
    if (const CO_TOKEN_DEF* have = cmps_find_token(table, name.c_str())) {
      const std::string existing(bytes::field_get(have->value, sizeof have->value));
      if (existing != value)
        co_log2(ctx, KVXCM188W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", name.c_str(), existing.c_str(),
                value.c_str());
      continue;
    }
    if (table->count + added >= kTokensLimit) {
      co_log2(ctx, KVXCM046E, nullptr, CO_MSG_LOG, nullptr, "%u", 1000u);
      cm_set_failed(result, kSensesTooMany);
      return 4013;
    }
    CO_TOKEN_DEF* def = co_token_defs(table) + table->count + added;
    std::memset(def, 0, sizeof *def);
    bytes::field_put(def->name, sizeof def->name, name);
    bytes::field_put(def->value, sizeof def->value, value);
    ++added;
  }
  if (added != 0) {
    table->count = static_cast<uint16_t>(table->count + added);
    sort_tokens(table);
  }
  return 0;
}

void add_def_def_cat_toks(CO_CTX ctx, const uint8_t* catalog_entry) {
  CO_TOKEN_LIST* table = daca(ctx)->tokens;
  dc_glob glob;
  std::memcpy(&glob, catalog_entry, sizeof glob);
  char dotted[DC_GLOB_DOT_MAX + 8] = {};
  co_glob_to_dot(ctx, dotted, &glob);
  const std::string description(
      bytes::field_get(reinterpret_cast<const char*>(catalog_entry + kCatDescription), kCatDescriptionLen));
  uint16_t appended = 0;
  set_catalog_token(ctx, table, &appended, "GLOBALNAME", dotted);
  set_catalog_token(ctx, table, &appended, "CATDESCR", description);
  if (appended != 0) {
    table->count = static_cast<uint16_t>(table->count + appended);
    sort_tokens(table);
  }
}

void cm_chkp_set(CO_CTX ctx, uint32_t offset) {
  DACA_TWS* w = daca(ctx);
  w->rrs.cf_offset = offset;
  cm_save_status(ctx, w->process.rrs_path, &w->rrs);
  ++w->n_checkpoints;
  w->chkp_deadline = co_start_timer(ctx, kCheckpointSeconds);
}

void cm_chkp_get(void* ctx, uint32_t offset, uint16_t) {
  // Only what the fetch has flushed is recorded.
  if (co_test_timer(ctx, daca(ctx)->chkp_deadline) != 0) cm_chkp_set(ctx, cc_checkpoint_offset(offset));
}
