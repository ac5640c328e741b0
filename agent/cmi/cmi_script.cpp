// The pre- and post-install scripts of a change file. Each command gets
// four arguments that say where the installation goes and how it is backed
// up; the exit code goes into the install report.
//
// A pre-install script may travel in the change file itself: the object
// whose target name is the command's first word. It is extracted under its
// own name into a fresh subdirectory of the work area (so that no name the
// change file gives can land on the work area's own files, "rrstatus"
// among them), run from there and deleted with its subdirectory whatever
// the outcome. A post-install script staged in the service subdirectory
// runs from there.
//
// The command's first word, when it is a fully qualified name, is placed
// on this system as the object names are (drive table).
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "agent/cmi/cmi.h"
#include "mora/cc/cc_extract.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/fileattr.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"

namespace {

constexpr const char kFn[] = "exec_script";
constexpr uint16_t kScriptPost = 2;
constexpr uint16_t kFound = 0xFFFF;  // ends the search walk
constexpr size_t kNameMax = 256;

size_t first_word_end(const std::string& command) {
  const size_t end = command.find_first_of(" \t");
  return end == std::string::npos ? command.size() : end;
}

// Substitutes the tokens and places the program's name; 0, 4020 or 4001.
uint16_t prepare(CO_CTX ctx, char* command, std::string* out) {
  if (uint16_t rc = cmi_subst(ctx, command, kNameMax)) return rc;
  std::string c = command;
  char word[kNameMax] = {};
  const size_t end = first_word_end(c);
  if (end >= sizeof word) {
    *out = c;
    return 0;
  }
  c.copy(word, end);
  if (uint16_t rc = cmi_place_name(ctx, word, 0)) return rc;
  *out = word + c.substr(end);
  return 0;
}

std::string yes_no(bool yes) { return yes ? "YES" : "NO"; }

void build_script_cmd(CO_CTX ctx, std::string* command) {
  const CMI_TWS* w = cmi(ctx);
  const bool active = cmi_alter_active(ctx) == CMI_ACTIVE;
  const uint16_t removability = cmi_removability(ctx);
  const bool backups = removability == CMI_YES || removability == CMI_DESIRED;
  *command += " " + yes_no(active);
  *command += " " + std::string(active ? "NUL" : w->rrs.service_subdir);
  *command += " " + std::string(removability == CMI_YES ? "YES" : removability == CMI_DESIRED ? "DESIRED" : "NO");
  *command += " " + std::string(backups ? w->rrs.backup_subdir : "NUL");
  co_trc2(ctx, 3, TRC_CM, kFn, "Built script command \"%s\"", command->c_str());
}

// The script carried by the change file, extracted into `dir`: its path.
uint16_t extract_script(CO_CTX ctx, uint16_t index, std::string* dir, std::string* script) {
  CMI_TWS* w = cmi(ctx);
  co_trc2(ctx, 2, TRC_CM, kFn, "New version of script found in Change File (MOH=%ld)", long(index));
  const char* slash = std::strrchr(w->moh.target_name, '/');
  const std::string own = slash ? slash + 1 : w->moh.target_name;
  co_trc2(ctx, 3, TRC_CM, kFn, "Name of script is >%s<", own.c_str());
  std::string tmpl = std::string(w->work_area) + "/prescriptXXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    cm_log_file_err(ctx, DBE_IO_ERROR, w->work_area, nullptr, w->current_result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  *dir = tmpl;
  *script = cmi_join(ctx, dir->c_str(), own.c_str());
  co_trc2(ctx, 3, TRC_CM, kFn, "Extracting script to %s", script->c_str());
  uint16_t extended = 0;
  if (uint16_t rc = extract_obj(ctx, &w->moh, script->c_str(), CC_JFS_UNTOUCHED, &extended)) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Error extracting Pre-Install script: %hx", rc);
    return rc;
  }
  return co_exec_mod(ctx, script->c_str());
}

void remove_script(CO_CTX ctx, const std::string& dir, const std::string& script) {
  if (dir.empty()) return;
  co_trc2(ctx, 3, TRC_CM, kFn, "Deleting temporary file %s", script.c_str());
  co_remove(ctx, script.c_str(), 0);
  co_rmdir(ctx, dir.c_str());
}

}  // namespace

uint16_t exec_pre_script(CO_CTX ctx, char* command_field) {
  CO_TRACE_FUNCTION(ctx);
  CMI_TWS* w = cmi(ctx);
  std::string command;
  if (uint16_t rc = prepare(ctx, command_field, &command)) return co_trc_fn_.ret(rc);
  co_trc2(ctx, 2, TRC_CM, kFn, "Searching for script name %s in %hu Micro Objects", command.c_str(),
          w->unpk.totobjects);
  uint16_t index = 0;
  uint16_t rc = cmi_walk_objects(ctx, false, [&](uint16_t i) -> uint16_t {
    char target[kNameMax];
    std::memcpy(target, w->moh.target_name, sizeof target);
    if (uint16_t sub = cmi_subst(ctx, w->moh.target_name, kNameMax)) return sub;
    if (uint16_t placed = cmi_place_name(ctx, w->moh.target_name, 0)) return placed;
    co_trc2(ctx, 3, TRC_CM, kFn, "Comparing \"%s\" with \"%s\"", command.c_str(), w->moh.target_name);
    const size_t n = std::strlen(w->moh.target_name);
    const bool carries = n && command.compare(0, n, w->moh.target_name) == 0 &&
                         (command.size() == n || command[n] == ' ' || command[n] == '\t');
    index = i;
    return carries ? kFound : 0;
  });
  std::string dir, script;
  if (rc == kFound) {
    co_trc2(ctx, 2, TRC_CM, kFn, "Pre-Install script found in Change File");
    rc = extract_script(ctx, index, &dir, &script);
    if (rc == 0) command = script + command.substr(first_word_end(command));
  } else if (rc == 0) {
    co_trc2(ctx, 2, TRC_CM, kFn, "Pre-Install script was not found in the Change File");
  }
  if (rc == 0) {
    build_script_cmd(ctx, &command);
    rc = cm_exec_script(ctx, CM_SCRIPT_PRE, command.c_str(), w->current_result, cmi_script_exit(ctx));
  }
  remove_script(ctx, dir, script);
  return co_trc_fn_.ret(rc);
}

uint16_t exec_post_script(CO_CTX ctx, char* command_field) {
  CO_TRACE_FUNCTION(ctx);
  CMI_TWS* w = cmi(ctx);
  std::string command;
  if (uint16_t rc = prepare(ctx, command_field, &command)) return co_trc_fn_.ret(rc);
  char staged[kNameMax];
  if (w->service_subdir && cm_check_service(ctx, command.c_str(), w->service_subdir, staged) == CO_RC_FILE_EXISTS) {
    command = staged;
    co_trc2(ctx, 2, TRC_CM, kFn, "Post-Install script is in the Service Area: %s", command.c_str());
  } else {
    co_trc2(ctx, 2, TRC_CM, kFn, "Post-Install script is in the Active Area: %s", command.c_str());
  }
  build_script_cmd(ctx, &command);
  const uint16_t rc = cm_exec_script(ctx, kScriptPost, command.c_str(), w->current_result, cmi_script_exit(ctx));
  if (rc == 0 || rc == CM_RC_SCRIPT_FAILED) {
    co_trc2(ctx, 2, TRC_CM, kFn, "Setting destructive flag due to Post-Request script");
    w->current_result->destructive = 1;
  }
  return co_trc_fn_.ret(rc);
}
