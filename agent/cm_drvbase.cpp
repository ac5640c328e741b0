// Steps that the drivers share: a name of a change file placed on this
// system's drives, the status file and work directory taken from the first
// argument, a script command
// built with its added arguments inside the driver's command buffer, and
// the copy of a script taken before the objects it may be among are
// removed.
//
// Invariants:
//  1. A command that does not fit its buffer with its arguments is never
//     cut: the script step fails (KVXCM196E) and nothing runs.
//  2. A script copy lies in a fresh subdirectory of the work area under the
//     script's own name, so no name a change file gives lands on a work
//     file of the request ("rrstatus" among them); the copy goes with its
//     subdirectory.
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <string>

#include "agent/cm_int.h"
#include "agent/cmdp.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/fileattr.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/sysquery.h"
#include "mora/co/token.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "platform/sysinfo.h"

namespace {

constexpr const char kStatusName[] = "rrstatus";
// sizeof counts the terminating null, so 9 - 1 gives the 8 characters that cm_drv_paths cuts off.
constexpr size_t kStatusNameLen = sizeof kStatusName - 1;

}  // namespace

// Splits off an optional drive letter, looks up the root of that drive and joins the remainder to
// it: "D:/app/run" is placed as "/app/run" below the root of D, while "/app/run" without a letter
// is taken to be on C. `placed` is written on success only.
uint16_t cm_place_name(CO_CTX ctx, const char* name, std::string* placed) {
  std::string text = name;
  co_change_path(ctx, text.data(), 1);
  const bool drive = std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
  const std::string rest = text.substr(drive ? 2 : 0);
  // A relative name cannot be placed; cm_place_command reacts to this code by leaving the command
  // as it was.
  if (rest.empty() || rest[0] != '/') return CM_RC_NOT_FOUND;
  const std::optional<std::string> root = plat::drive_root(drive ? text[0] : 'C');
  if (!root) return CO_RC_FILE_NOT_FOUND;
  std::string base = *root;
  char out[1024];
  co_build_objname(ctx, base.data(), rest.c_str(), out, sizeof out);
  *placed = out;
  return CO_OK;
}

std::string cm_place_command(CO_CTX ctx, const std::string& command) {
  const std::string program = cm_first_word(command.c_str());
  std::string placed;
  if (program.empty() || cm_place_name(ctx, program.c_str(), &placed) != CO_OK) return command;
  // Only the program word is exchanged; what follows it, arguments and spacing, is carried over
  // unchanged.
  return placed + command.substr(command.find(program) + program.size());
}

// The service area is asked first, with the command already placed, so a script staged there is
// preferred to the active one. With a null `service_dir` the placed command is returned directly.
std::string cm_staged_command(CO_CTX ctx, const char* command, const char* service_dir) {
  const std::string placed = cm_place_command(ctx, command);
  char staged[256];
  if (service_dir && cm_check_service(ctx, placed.c_str(), service_dir, staged) == CO_RC_FILE_EXISTS) {
    co_trc2(ctx, 2, TRC_CM, __func__, "Script is in the Service Area: %s", staged);
    return staged;
  }
  co_trc2(ctx, 2, TRC_CM, __func__, "Script is in the Active Area: %s", placed.c_str());
  return placed;
}

// The last 8 characters are cut off without being compared with the status name, so the argument
// has to end in it. "/w/12/rrstatus" (14 characters) gives the work directory "/w/12/", trailing
// slash included, and the same status path again.
bool cm_drv_paths(const char* argument, std::string* status_path, std::string* work_dir) {
  if (argument == nullptr || std::strlen(argument) < kStatusNameLen) return false;
  const std::string text = argument;
  *work_dir = text.substr(0, text.size() - kStatusNameLen);
  *status_path = *work_dir + kStatusName;
  return true;
}

uint16_t cm_exec_script_args(CO_CTX ctx, uint16_t kind, const std::string& command,
                             const std::vector<std::string>& args, size_t capacity, CM_RESULT* result,
                             uint32_t* exit_code) {
  std::string full = command;
  for (const std::string& a : args) full += " " + a;
  // `capacity` includes the terminating null: with 256, a command of 255 characters runs and one
  // of 256 is refused, which is why the message reports capacity - 1.
  if (full.size() >= capacity) {
    co_log2(ctx, KVXCM196E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", command.c_str(), unsigned(capacity - 1));
    cm_set_failed(result, kind == CM_SCRIPT_PRE ? cm_senses(0x0838, 0x0043) : cm_senses(0x0838, 0x0044));
    return CM_RC_NOT_FOUND;
  }
  return cm_exec_script(ctx, kind, full.c_str(), result, exit_code);
}

uint16_t cm_copy_script(CO_CTX ctx, std::string* command, const char* service_dir, const char* work_dir,
                        CM_RESULT* result, CM_SCRIPT_COPY* copy) {
  CO_TRACE_FUNCTION(ctx);
  // Emptied before the first return, so that cm_drop_script does nothing when no copy was made.
  copy->dir.clear();
  copy->path.clear();
  const std::string program = cm_first_word(command->c_str());
  const std::string rest = command->substr(std::min(command->size(), command->find(program) + program.size()));
  char staged[256] = {};
  std::string script;
  uint16_t type = 0;
  if (service_dir && cm_check_service(ctx, program.c_str(), service_dir, staged) == CO_RC_FILE_EXISTS)
    script = staged;
  else if (!program.empty() && co_check_obj(ctx, program.c_str(), &type) == CO_RC_FILE_EXISTS)
    script = program;
  // A missing script is not an error here: the command keeps its text, `copy` stays empty and the
  // caller gets CO_OK.
  if (script.empty()) {
    co_trc2(ctx, 2, TRC_CM, __func__, "Script %s doesn't exist before the removal", program.c_str());
    return co_trc_fn_.ret(CO_OK);
  }
  const size_t slash = script.rfind('/');
  const std::string own = slash == std::string::npos ? script : script.substr(slash + 1);
  std::string tmpl = std::string(work_dir) + "/postscriptXXXXXX";
  // mkdtemp replaces the six X in `tmpl` itself, so from here on the string names the directory
  // that was created.
  if (!::mkdtemp(tmpl.data())) {
    cm_log_file_err(ctx, DBE_IO_ERROR, work_dir, nullptr, result, CM_SENSE_SET_CM);
    return co_trc_fn_.ret(CM_RC_FILE_ERR);
  }
  // Recorded before the copy is attempted, so that cm_drop_script can remove the directory even
  // when copying fails.
  copy->dir = tmpl;
  copy->path = tmpl + "/" + own;
  co_trc2(ctx, 2, TRC_CM, __func__, "Taking copy of script %s to %s", script.c_str(), copy->path.c_str());
  if (uint16_t rc = co_copy_obj(ctx, script.c_str(), copy->path.c_str(), work_dir); rc != CO_OK) {
    cm_log_file_err(ctx, rc, script.c_str(), copy->path.c_str(), result, CM_SENSE_SET_CM);
    return co_trc_fn_.ret(CM_RC_FILE_ERR);
  }
  co_exec_mod(ctx, copy->path.c_str());
  *command = copy->path + rest;
  return co_trc_fn_.ret(CO_OK);
}

// `status_path` must hold 256 bytes: the longest path accepted has 255 characters plus the null.
// The driver log is set up before the record is loaded, because it needs only the work directory;
// the correlator comes last, because its values come from the loaded record.
uint16_t cm_drv_start(CO_CTX ctx, int argc, char** argv, RRS* rrs, char* status_path) {
  std::string path, work_dir;
  if (argc < 2 || !cm_drv_paths(argv[1], &path, &work_dir) || path.size() >= 256) {
    co_trc2(ctx, 1, TRC_CM, __func__, "No request status file named");
    return CM_RC_NOT_LOADED;
  }
  std::memcpy(status_path, path.c_str(), path.size() + 1);
  cm_init_drv_log(ctx, work_dir.c_str());
  // The slot index is checked here because cm_drv_set_state uses it on the array without a check
  // of its own.
  if (cm_load_status(ctx, status_path, rrs, 0) != 0 || rrs->cfi < 0 || rrs->cfi >= CM_SLOTS) {
    co_trc2(ctx, 1, TRC_CM, __func__, "Failed to load RRS file");
    return CM_RC_NOT_LOADED;
  }
  co_reg_correl(ctx, &rrs->rid, rrs->subreq_id, rrs->destination, 2, nullptr);
  return CO_OK;
}

// Changes the record in memory only; the caller has to save it. chk_driver_state later judges the
// pair: DRA_NONE needs DST_COMPLETE_OK or DST_COMPLETE_ERR, and DRA_BOOT_ONLY needs
// DST_COMPLETE_OK.
void cm_drv_set_state(CO_CTX ctx, const char* fn, RRS* rrs, uint16_t state, uint16_t action) {
  co_trc2(ctx, 2, TRC_CM, fn, "Setting driver (%hd) State to %hd, Recall Action %hd", rrs->cfi, state, action);
  DRIVER_SLOT& slot = rrs->slot[rrs->cfi];
  slot.dsst = state;
  slot.dsact = action;
}

uint16_t cm_drv_ctl_path(CO_CTX ctx, const char* dir, const char* leaf, char* out, CM_RESULT* result) {
  std::string base = dir;
  char path[1024];
  co_build_objname(ctx, base.data(), leaf, path, sizeof path);
  // `out` is a 256-byte buffer of the caller, so the name is built in a larger one and copied only
  // when it fits with its null.
  if (std::strlen(path) >= 256) {
    cm_log_file_err(ctx, CO_RC_FILE_NOT_FOUND, path, nullptr, result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  std::strcpy(out, path);
  return CO_OK;
}

// Reads `count` lines in order, one per entry of `fields`. A null entry still consumes its line,
// which keeps later fields aligned. Fields filled before a failure keep their new text.
uint16_t cm_read_dsect(CO_CTX ctx, S_READ_INFO* reader, const char* path, char* const* fields, int count,
                       bool own_request, CM_RESULT* result) {
  for (int i = 0; i < count; ++i) {
    char* line = nullptr;
    const uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, reader, &line);
    const bool too_long = rc == CO_OK && line && fields[i] && std::strlen(line) >= CM_DSECT_FIELD;
    if (rc != CO_OK || too_long) {
      cm_log_file_err(ctx, rc != CO_OK ? rc : CM_RC_INVALID, path, nullptr, result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
    // A null line with CO_OK means the file ended early. In the request's own file that is an
    // error; in another one it is only noted, and CM_RC_INCOMPLETE comes back with `result`
    // untouched.
    if (!line) {
      if (own_request) {
        cm_log_eof_err(ctx, path, result);
        return CM_RC_FILE_ERR;
      }
      co_log2(ctx, KVXCM158I, nullptr, CO_MSG_LOG, nullptr, "%s", path);
      return CM_RC_INCOMPLETE;
    }
    if (fields[i]) std::strcpy(fields[i], line);
  }
  return CO_OK;
}

// `listed` counts only when CO_OK is returned. Not found is a normal answer, so it becomes CO_OK
// with `listed` false; other codes are logged and passed on.
uint16_t cm_listed_elsewhere(CO_CTX ctx, const char* uninstall_dir, const char* own_ucf, const char* object,
                             uint16_t type, bool* listed, CM_RESULT* result) {
  *listed = false;
  char found[256] = {};
  uint16_t t = 0, a = 0;
  char mark = 0;
  const uint16_t rc =
      cm_scan_udir_o(ctx, uninstall_dir, own_ucf, found, object, type, CM_ACT_DELETE, &t, &a, &mark, result);
  if (rc == CO_OK) {
    co_trc2(ctx, 3, TRC_CM, __func__, "%s stays: file located in Control File: %s", object, found);
    *listed = true;
    return CO_OK;
  }
  if (rc == CM_RC_NOT_FOUND) return CO_OK;
  cm_log_file_err(ctx, rc, uninstall_dir, nullptr, result, CM_SENSE_SET_CM);
  return rc;
}

uint16_t cm_delete_unless_listed(CO_CTX ctx, const char* uninstall_dir, const char* own_ucf, const char* object,
                                 uint16_t type, const char* work_dir, CM_RESULT* result) {
  bool listed = false;
  // A listed object returns CO_OK and stays in place. A failed scan also prevents the deletion,
  // since nothing then shows that the object is unused.
  if (uint16_t rc = cm_listed_elsewhere(ctx, uninstall_dir, own_ucf, object, type, &listed, result); rc || listed)
    return rc;
  co_trc2(ctx, 3, TRC_CM, __func__, "Deleting object %s of type %hu", object, type);
  if (uint16_t del = co_delete_obj(ctx, object, work_dir); del != CO_OK) {
    cm_log_file_err(ctx, del, object, nullptr, result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  return CO_OK;
}

void cm_drop_script(CO_CTX ctx, CM_SCRIPT_COPY* copy) {
  if (copy->dir.empty()) return;
  co_trc2(ctx, 3, TRC_CM, __func__, "Deleting local copy of script %s", copy->path.c_str());
  co_delete_obj(ctx, copy->dir.c_str(), nullptr);
  // Clearing the names makes a second call do nothing.
  copy->dir.clear();
  copy->path.clear();
}

// `max` is the full buffer size: with 256, up to 255 characters are kept and the last byte is
// reserved for the null.
uint16_t cm_subst_name(CO_CTX ctx, char* text, uint16_t max, const CO_TOKEN_LIST* tokens, CM_RESULT* result) {
  uint16_t length = uint16_t(strnlen(text, max - 1));
  text[length] = '\0';
  uint16_t done = 0;
  const uint16_t rc = co_subst_tokens(ctx, text, &length, uint16_t(max - 1), &done, tokens);
  // Substitution can change the length, so the text is terminated again before it is searched or
  // logged.
  text[length] = '\0';
  // Success of the substitution is not enough: a token still in the text would end up in the name
  // as literal characters.
  if (rc == 0 && !co_find_token(ctx, text, length)) return CO_OK;
  co_trc2(ctx, 1, TRC_CM, __func__, "Token left unresolved in %s", text);
  co_log2(ctx, KVXCM024E, nullptr, CO_MSG_LOG, nullptr, "%s", text);
  cm_set_failed(result, cm_senses(0x0838, 0x0040));
  return CM_RC_TOKEN;
}

uint16_t cm_handle_bkup_err(CO_CTX ctx, RRS* rrs, uint16_t removability, uint16_t code, const char* name,
                            CM_RESULT* result) {
  // Backups are switched off in both outcomes, before it is decided whether the failure counts.
  rrs->take_backups = 0;
  if (removability == CM_BACKUPS_REQUIRED) {
    // Not every failing step reports into the CM result itself; the
    // installation fails, and its result must say so.
    if (result->status != CM_STATUS_FAILED) cm_log_file_err(ctx, code, name, nullptr, result, CM_SENSE_SET_CM);
    return code;
  }
  *result = CM_RESULT{3, result->destructive, 0, 0};
  co_log2(ctx, KVXCM036W, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return CO_OK;
}
