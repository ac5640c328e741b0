// What the store, fetch and delete processors share (cmps_cf.h): the local
// name of a global name (from the catalog entry of the request or of the
// server, its tokens substituted, the installation's exit, the name placed
// on this machine), the date and time conditions, the operating-system user
// of the access checks, the parent directories of a new file, and the
// marks of a failed part in the names part and the report.
//
// The catalog answer ('QC', 2572 bytes: 28 global name, 104 catalog entry)
// is read only at its fixed offsets inside the block that was sent; a local
// name is taken as at most 255 bytes of its 256-byte field.
#include <pwd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "agent/cmps_cf.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/cc/cc_services.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/dir.h"
#include "mora/co/fileattr.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/sysquery.h"
#include "mora/co/token.h"
#include "mora/co/trace.h"
#include "mora/co/uexit.h"
#include "mora/rb/rb_api.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kMatchCat = rb_code('Q', 'C');
constexpr uint16_t kMatchCatLen = 2572;
constexpr size_t kMatchGlob = 28;
constexpr size_t kMatchEntry = 104;
constexpr uint16_t kNotCatalogued = 0x5005;
constexpr uint16_t kPathNotFound = 8453;
constexpr uint16_t kNotFound = CM_RC_NOT_FOUND;
constexpr int kFileSystems = 8;

using FilenameExit = void (*)(dc_glob* name, char* local_name);

// The file-name exit of the installation's exit library, loaded at its
// first use (one task calls it).
struct NameExit {
  plat::Module module;
  FilenameExit exit = nullptr;
  bool loaded = false;
};
NameExit& name_exit() {
  static NameExit e;
  return e;
}
FilenameExit filename_exit() {
  if (!name_exit().loaded) cmps_internal::name_exit_load("kvxcx");
  return name_exit().exit;
}

bool has_account(const char* user) {
  char buf[1024];
  struct passwd pw, *found = nullptr;
  return getpwnam_r(user, &pw, buf, sizeof buf, &found) == 0 && found != nullptr;
}

void copy_name(char* local, const uint8_t* field) {
  std::memset(local, 0, DN_NAME_LEN);
  std::memcpy(local, field, strnlen(reinterpret_cast<const char*>(field), DN_NAME_LEN - 1));
}

// The catalog entry's local name for this file system, else its first.
void entry_local_name(CO_CTX ctx, const uint8_t* entry, char* local) {
  const uint16_t fs = co_get_filesys(ctx);
  const uint8_t* name = entry + CE_LOCAL_NAMES + DN_NAME_LEN * (fs < kFileSystems ? fs : 0);
  if (name[0] == '\0') name = entry + CE_LOCAL_NAMES;
  copy_name(local, name);
}

// Asks the server for the catalog entry of `glob` into `entry`.
uint16_t ask_catalog(CO_CTX ctx, const dc_glob* glob, uint8_t* report, uint8_t* entry) {
  DACA_TWS* w = daca(ctx);
  uint8_t* block = w->daca_work;
  cc_rb_init(block, kMatchCat, kMatchCatLen, w->startapi + RB_OFF_HANDLE);
  std::memcpy(block + kMatchGlob, glob, sizeof *glob);
  const uint16_t rc = cp_rb_api(ctx, block);
  if (rc == CMPS_XPORT_FAIL) return rc;
  char dotted[DC_GLOB_DOT_MAX + 8];
  cf_glob_dot(ctx, reinterpret_cast<const uint8_t*>(glob), dotted);
  if (rc == kNotCatalogued) {
    co_log2(ctx, KVXCM123E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", dotted, "?");
    cm_set_failed(reinterpret_cast<CM_RESULT*>(report), cm_senses(0x089A, 0x0001));
    return kNotFound;
  }
  if (rc != 0) {
    cm_log_file_err(ctx, rc, dotted, nullptr, reinterpret_cast<CM_RESULT*>(report), CM_SENSE_SET_TRANSFER);
    return kNotFound;
  }
  std::memcpy(entry, block + kMatchEntry, CE_LEN);
  return 0;
}

}  // namespace

int cmps_internal::name_exit_load(const char* library) {
  NameExit& e = name_exit();
  e.exit = nullptr;
  e.loaded = true;
  const int rc = e.module.load(library);
  if (rc == 0) e.exit = reinterpret_cast<FilenameExit>(e.module.symbol("cx_daca_filename"));
  return rc;
}

uint8_t* cf_dc_names(CO_CTX ctx) { return cmps_request(ctx) + DC_NAMES_AT; }

bool cf_uncatalogued(CO_CTX ctx) { return (daca(ctx)->rrs.reqflags & QE_FLAGS_UNCATALOGED) != 0; }

void cf_glob_dot(CO_CTX ctx, const uint8_t* glob, char* out) {
  dc_glob g;
  std::memcpy(&g, glob, sizeof g);
  co_glob_to_dot(ctx, out, &g);
}

void cf_set_status(CO_CTX ctx, size_t status_at, uint16_t status) {
  if (!cf_uncatalogued(ctx)) bytes::store16le(cf_dc_names(ctx) + status_at, status);
}

void cf_mark_failed(CO_CTX ctx, size_t status_at, uint16_t part) {
  uint8_t* report = daca(ctx)->rrs.report;
  if (!cf_uncatalogued(ctx)) {
    bytes::store16le(cf_dc_names(ctx) + status_at, FS_PART_FAILED);
    bytes::store16le(report + RPT_FAILED_PART, part);
  }
  bytes::store16le(report + RPT_FS_FAILED, 1);
}

void cf_set_state(CO_CTX ctx, uint16_t state) {
  DACA_TWS* w = daca(ctx);
  co_trc2(ctx, 3, TRC_CM, "cf_set_state", "minst %hu -> %hu", w->rrs.minst, state);
  w->rrs.minst = state;
  std::memset(w->rrs.slot, 0, sizeof w->rrs.slot);
  cm_save_status(ctx, w->process.rrs_path, &w->rrs);
}

std::string cf_work_file(CO_CTX ctx, const char* name) { return std::string(daca(ctx)->work_path) + "/" + name; }

void cf_fail_missing(CO_CTX ctx, const char* name, const char* local) {
  co_log2(ctx, KVXCM123E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", name, local);
  cm_set_failed(cm_result_of(&daca(ctx)->rrs), cm_senses(0x089A, 0x0001));
}

void cf_fail_io(CO_CTX ctx, const char* name, const char* local, uint16_t code) {
  co_log2(ctx, KVXCM173E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%hx", name, local, code);
  cm_set_failed(cm_result_of(&daca(ctx)->rrs), cm_senses(0x0879, 0x0001));
}

uint16_t cf_file_datetime(CO_CTX ctx, const char* local, uint8_t* out) {
  uint16_t length = 0;
  FILE_SUMMARY summary{};
  const uint16_t rc = co_get_mod(ctx, local, &length, nullptr, &summary);
  if (rc == CF_MOD_GIVEN) std::memcpy(out, &summary, 8);
  return rc;
}

uint16_t get_file_name(CO_CTX ctx, const dc_glob* glob, char* local, uint8_t* report, COMP_DETAILS* details,
                       const uint8_t* catalog_entry) {
  DACA_TWS* w = daca(ctx);
  uint8_t asked[CE_LEN];
  const uint8_t* entry = catalog_entry;
  if (local[0] == '\0') {
    if (entry == nullptr) {
      if (uint16_t rc = ask_catalog(ctx, glob, report, asked)) return rc;
      entry = asked;
    }
    entry_local_name(ctx, entry, local);
  }
  uint16_t length = static_cast<uint16_t>(std::strlen(local) + 1);
  uint16_t done = 0;
  co_subst_tokens(ctx, local, &length, DN_NAME_LEN, &done, w->tokens);
  if (co_find_token(ctx, local, static_cast<uint16_t>(std::strlen(local))) != nullptr) {
    co_log2(ctx, KVXCM024E, nullptr, CO_MSG_LOG, nullptr, "%s", local);
    cm_set_failed(reinterpret_cast<CM_RESULT*>(report), cm_senses(0x0838, 0x0040));
    return CMPS_FAILED;
  }
  if (details != nullptr && entry != nullptr) {
    details->state = entry[CE_COMP_STATE];
    std::memcpy(&details->description, entry + CE_COMPRESS, sizeof details->description);
    details->code_page = bytes::load16le(entry + CE_CODE_PAGE);
  }
  return 0;
}

void call_name_exit(CO_CTX ctx, const dc_glob* glob, char* local) {
  FilenameExit exit = filename_exit();
  if (exit == nullptr) return;
  dc_glob copy = *glob;
  // The exit gets a buffer of its own and may leave it unterminated.
  char name[DN_NAME_LEN + 1] = {};
  std::memcpy(name, local, DN_NAME_LEN);
  exit(&copy, name);
  co_trc2(ctx, 3, TRC_CM, "call_name_exit", "Local name after the exit: %.256s", name);
  copy_name(local, reinterpret_cast<const uint8_t*>(name));
}

uint16_t cf_place_name(CO_CTX ctx, char* local, uint8_t* report) {
  co_change_path(ctx, local, 1);
  const bool drive = std::isalpha(static_cast<unsigned char>(local[0])) && local[1] == ':';
  const std::optional<std::string> root = plat::drive_root(drive ? local[0] : 'C');
  if (!root) {
    cm_log_file_err(ctx, kPathNotFound, local, nullptr, reinterpret_cast<CM_RESULT*>(report), CM_SENSE_SET_CM);
    return CMPS_FAILED;
  }
  const std::string rest(local + (drive ? 2 : 0));
  std::string base = *root;
  co_build_objname(ctx, base.data(), rest.c_str(), local, DN_NAME_LEN);
  return 0;
}

bool cf_in_own_areas(CO_CTX ctx, const char* local) {
  const CO_AREA_DIRS a = co_area_dirs(ctx);
  return co_inside_dirs(ctx, local, {a.repository, a.work, a.service, a.backup});
}

uint16_t cf_place_fetched_name(CO_CTX ctx, char* local, uint8_t* report) {
  co_change_path(ctx, local, 1);
  return cf_in_own_areas(ctx, local) ? 0 : cf_place_name(ctx, local, report);
}

void date_to_string(CO_CTX ctx, char* out, const uint8_t* date) {
  std::tm tm{};
  tm.tm_mday = date[3];
  tm.tm_mon = date[2] - 1;
  tm.tm_year = bytes::load16le(date) - 1900;
  co_strftime(ctx, out, 60, "%x", &tm);
}

void time_to_string(CO_CTX ctx, char* out, const uint8_t* time) {
  std::tm tm{};
  tm.tm_hour = time[0];
  tm.tm_min = time[1];
  tm.tm_sec = time[2];
  tm.tm_year = 71;
  co_strftime(ctx, out, 60, "%X", &tm);
}

uint16_t match_datetime(CO_CTX ctx, uint8_t options, const uint8_t* file, const uint8_t* date, const uint8_t* time,
                        const char* name, const char* local) {
  char wanted[64], found[64];
  if ((options & FS_MATCH_DATE) && std::memcmp(file, date, 4) != 0) {
    date_to_string(ctx, wanted, date);
    date_to_string(ctx, found, file);
    co_log2(ctx, KVXCM160E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s", name, local, wanted, found);
    return 0;
  }
  if ((options & FS_MATCH_TIME) && std::memcmp(file + 4, time, 3) != 0) {
    time_to_string(ctx, wanted, time);
    time_to_string(ctx, found, file + 4);
    co_log2(ctx, KVXCM161E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s", name, local, wanted, found);
    return 0;
  }
  return 1;
}

void get_os_user(CO_CTX ctx, char* out) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  const char* user = cfg->os_user[0] == '*' ? daca(ctx)->rrs.rid.user : cfg->os_user;
  std::memset(out, 0, CF_USER_LEN);
  std::memcpy(out, user, strnlen(user, CF_USER_LEN - 1));
  // The configuration accepts only "*" or a name with an account; without
  // the keyword it fills in its default name, which stands for the agent's
  // own user where no account has it.
  if (cfg->os_user[0] != '*' && !has_account(out)) out[0] = '\0';
}

uint16_t cf_make_parents(CO_CTX ctx, const char* local, uint8_t* report) {
  char user[CF_USER_LEN];
  get_os_user(ctx, user);
  char directory[DN_NAME_LEN];
  co_get_parentobj(ctx, const_cast<char*>(local), directory);
  char topmost[DN_NAME_LEN] = {}, failed[DN_NAME_LEN] = {};
  const uint16_t rc = cc_make_dir_tree(ctx, directory, topmost, failed, user[0] != '\0' ? user : nullptr);
  if (rc == 0) return 0;
  if (topmost[0] != '\0') co_delete_obj(ctx, topmost, nullptr);
  if (failed[0] != '\0') {
    cm_log_file_err(ctx, rc, failed, nullptr, reinterpret_cast<CM_RESULT*>(report), CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  return rc;
}
