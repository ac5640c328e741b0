// CM results of file errors, the directory helpers and the runner of the
// agent's scripts and programs.
//
// File errors: one table maps a base-services code to the messages for one
// and two paths and to the senses of the change-management set (0) and the
// file-transfer set (1); status is always 2 and a code outside the table
// gets the general row. The caller returns 4001 after the report.
//
// Directory trees: one walk creates a directory and its missing parents,
// nearest the root first, and records the topmost level it created, so a
// caller can remove a partial tree again. make_dir_tree replaces a file
// standing where a level belongs; cm_make_parents refuses it (8198).
#include <strings.h>

#include <cstring>
#include <string>

#include "agent/cm_int.h"
#include "agent/cmdp.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/exec.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"

namespace {

// Turns base-services codes into log messages and failed results, and builds, clears and runs
// things on top of that. File errors go through cm_log_file_err, which finds the code's row and
// passes the senses to cm_set_failed, the one place here that writes a CM_RESULT. The two
// directory builders share build_tree, which never touches a result: it returns a code and perhaps
// the failing level, and the builder decides what to report. Scripts are judged by their exit
// code, not by the table. Nothing is kept between calls.
constexpr uint16_t kNoMsg = 0;

struct FileErrRow {
  uint16_t code;
  uint16_t msg_one, msg_two;
  uint32_t senses_cm, senses_transfer;
};

// A row with kNoMsg still sets its senses but logs nothing, so a caller that wants such a code in
// the log writes the message itself, as build_tree does for 8198.
constexpr FileErrRow kFileErrors[] = {
    {297, KVXCM176E, KVXCM177E, cm_senses(0x0878, 0x0000), cm_senses(0x0812, 0x0011)},
    {336, kNoMsg, kNoMsg, cm_senses(0x084C, 0x0001), cm_senses(0x084C, 0x0001)},
    {4022, kNoMsg, kNoMsg, cm_senses(0x0838, 0x0029), cm_senses(0x0838, 0x0029)},
    {8198, kNoMsg, kNoMsg, cm_senses(0x0838, 0x0067), cm_senses(0x0838, 0x0067)},
    {8449, KVXCM182E, KVXCM183E, cm_senses(0x089A, 0x0001), cm_senses(0x089A, 0x0001)},
    {8453, KVXCM182E, KVXCM183E, cm_senses(0x089A, 0x0001), cm_senses(0x089A, 0x0001)},
    {8451, KVXCM009E, KVXCM171E, cm_senses(0x0838, 0x0036), cm_senses(0x08A5, 0x0002)},
    {8455, KVXCM174E, KVXCM175E, cm_senses(0x0879, 0x0001), cm_senses(0x0879, 0x0001)},
    {8464, KVXCM178E, KVXCM179E, cm_senses(0x0812, 0x0011), cm_senses(0x084C, 0x0006)},
    {24579, kNoMsg, kNoMsg, cm_senses(0x087A, 0x0000), cm_senses(0x087A, 0x0000)},
    {24580, kNoMsg, kNoMsg, cm_senses(0x0838, 0x003D), cm_senses(0x0838, 0x003D)},
    {24584, kNoMsg, kNoMsg, cm_senses(0x0838, 0x0026), cm_senses(0x0838, 0x0026)},
    {24585, kNoMsg, kNoMsg, cm_senses(0x0838, 0x0027), cm_senses(0x0838, 0x0027)},
    {24586, kNoMsg, kNoMsg, cm_senses(0x0838, 0x0028), cm_senses(0x0838, 0x0028)},
};
constexpr FileErrRow kOtherFileError = {0, KVXCM180E, KVXCM181E, cm_senses(0x0838, 0x0024),
                                        cm_senses(0x085C, 0x0000)};

const FileErrRow& file_err_row(uint16_t code) {
  for (const auto& row : kFileErrors)
    if (row.code == code) return row;
  return kOtherFileError;
}

constexpr uint16_t kFileInTheWay = 8198;

// Trailing slashes are ignored: "/a/b/" gives "/a" and "/a" gives "/". A bare name, "/" and the
// empty string give an empty result, which ends the recursion of build_tree.
std::string parent_of(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

struct TreeResult {
  uint16_t code = CO_OK;
  // Filled only when co_mkdir fails. An empty value beside an error code tells the caller that a
  // file was in the way or could not be removed.
  std::string failing;  // the level that could not be made, when one could not
};

// Creates `dir` and its missing parents (see the file comment).
TreeResult build_tree(CO_CTX ctx, const std::string& dir, std::string& topmost, bool replace_file) {
  if (dir.empty() || dir == "/") return {};
  uint16_t type = 0;
  if (co_check_obj(ctx, dir.c_str(), &type) == CO_RC_FILE_EXISTS) {
    if (type == CO_OBJ_DIR) return {};
    if (!replace_file) {
      co_log2(ctx, KVXCM180E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dir.c_str(), kFileInTheWay);
      return {kFileInTheWay, {}};
    }
    if (uint16_t rc = co_remove(ctx, dir.c_str(), 1); rc != CO_OK) return {rc, {}};
  }
  // The parents come first, because co_mkdir makes one level at a time. An error from above is
  // passed on unchanged, so `failing` keeps naming the level that really failed.
  if (TreeResult up = build_tree(ctx, parent_of(dir), topmost, replace_file); up.code != CO_OK) return up;
  uint16_t rc = co_mkdir(ctx, dir.c_str());
  // A level that appeared since the check above is accepted, but it is not recorded as created
  // here, so a later cleanup does not delete it.
  if (rc != CO_OK && rc != CO_RC_FILE_EXISTS) return {rc, dir};
  // The innermost recursion gets here first, so the first level made is the highest. With only /a
  // present, a call for /a/b/c records /a/b. A value already set is kept.
  if (rc == CO_OK && topmost.empty()) topmost = dir;
  return {};
}

}  // namespace

// The high half of `senses` becomes sense1 and the low half sense2: 0x08380024 gives 0x0838 and
// 0x0024.
void cm_set_failed(CM_RESULT* result, uint32_t senses) {
  result->status = CM_STATUS_FAILED;
  result->sense1 = uint16_t(senses >> 16);
  result->sense2 = uint16_t(senses);
}

void cm_log_file_err(CO_CTX ctx, uint16_t code, const char* path, const char* path2, CM_RESULT* result,
                     uint16_t sense_set) {
  CO_TRACE_FUNCTION(ctx);
  const FileErrRow& row = file_err_row(code);
  // The message is chosen by whether path2 is null, and a row lacking that message logs nothing.
  // The result is filled in either way.
  if (path2 && row.msg_two != kNoMsg)
    co_log2(ctx, row.msg_two, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%hx", path, path2, code);
  else if (!path2 && row.msg_one != kNoMsg)
    co_log2(ctx, row.msg_one, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", path, code);
  cm_set_failed(result, sense_set == CM_SENSE_SET_TRANSFER ? row.senses_transfer : row.senses_cm);
}

// A result holds senses, not the original code, so disk full is recognised by comparing them with
// its table row. Only the change-management set is compared, so the result should have been filled
// with that set.
bool cm_result_disk_full(const CM_RESULT* result) {
  const uint32_t senses = file_err_row(DBE_DISK_FULL).senses_cm;
  return result->status == CM_STATUS_FAILED && result->sense1 == uint16_t(senses >> 16) &&
         result->sense2 == uint16_t(senses);
}

void cm_log_eof_err(CO_CTX ctx, const char* path, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  co_log2(ctx, KVXCM014E, nullptr, CO_MSG_LOG, nullptr, "%s", path);
  cm_set_failed(result, cm_senses(0x0838, 0x0024));
}

// `topmost` is read as well as written: it must hold a terminated string on entry and have room
// for 256 bytes. An empty string asks for a fresh record; a level from an earlier call stays, so
// one cleanup can cover several calls.
uint16_t make_dir_tree(CO_CTX ctx, const char* path, char* topmost, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  std::string top = topmost;
  TreeResult t = build_tree(ctx, path, top, true);
  // Copied back before the error check, so that the caller can remove a partial tree after a
  // failure too.
  std::strncpy(topmost, top.c_str(), 255);
  topmost[255] = '\0';
  if (t.code == CO_OK || t.failing.empty()) return co_trc_fn_.ret(t.code);
  cm_log_file_err(ctx, t.code, t.failing.c_str(), nullptr, result, CM_SENSE_SET_CM);
  // Disk full keeps its own code so that the caller can tell it from other failures; `result` is
  // set in both cases.
  return co_trc_fn_.ret(t.code == DBE_DISK_FULL ? DBE_DISK_FULL : CM_RC_FILE_ERR);
}

// Creates the directories above `path`, not `path` itself. On failure the levels made by this call
// are deleted again. A file in the way returns 8198 with `result` untouched, as build_tree has
// already logged it.
uint16_t cm_make_parents(CO_CTX ctx, const char* path, CM_RESULT* result, const char* work_dir) {
  CO_TRACE_FUNCTION(ctx);
  std::string topmost;
  TreeResult t = build_tree(ctx, parent_of(path), topmost, false);
  if (t.code == CO_OK) return co_trc_fn_.ret(CO_OK);
  // Any co_mkdir failure except disk full is reported as a general I/O error, whatever its code
  // was.
  if (!t.failing.empty() && t.code != DBE_DISK_FULL) t.code = DBE_IO_ERROR;
  if (!topmost.empty()) co_delete_obj(ctx, topmost.c_str(), work_dir);
  if (t.failing.empty()) return co_trc_fn_.ret(t.code);
  cm_log_file_err(ctx, t.code, t.failing.c_str(), nullptr, result, CM_SENSE_SET_CM);
  return co_trc_fn_.ret(CM_RC_FILE_ERR);
}

// Empties `dir` except for `keep`, whose name is compared without regard to case. The first entry
// that cannot be deleted ends the work, and those already deleted stay deleted.
uint16_t cm_delete_except(CO_CTX ctx, const char* dir, const char* keep, const char* work_dir, CM_RESULT* result) {
  CO_TRACE_FUNCTION(ctx);
  CO_DIR* listing = nullptr;
  if (uint16_t rc = co_opendir(ctx, dir, &listing, 0); rc != CO_OK) {
    cm_log_file_err(ctx, rc, dir, nullptr, result, CM_SENSE_SET_CM);
    return co_trc_fn_.ret(CM_RC_FILE_ERR);
  }
  char name[256];
  uint16_t rc;
  while ((rc = co_readdir(ctx, &listing, name, sizeof name)) == CO_OK) {
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..") || !strcasecmp(name, keep)) continue;
    std::string object = std::string(dir) + "/" + name;
    if (uint16_t del = co_delete_obj(ctx, object.c_str(), work_dir); del != CO_OK) {
      co_closedir(ctx, &listing);
      cm_log_file_err(ctx, del, object.c_str(), nullptr, result, CM_SENSE_SET_CM);
      return co_trc_fn_.ret(CM_RC_FILE_ERR);
    }
  }
  co_closedir(ctx, &listing);
  // The loop ends on any code but CO_OK; only the end-of-list code means that the whole directory
  // was seen.
  if (rc != DBE_END_OF_LIST) {
    cm_log_file_err(ctx, rc, dir, nullptr, result, CM_SENSE_SET_CM);
    return co_trc_fn_.ret(CM_RC_FILE_ERR);
  }
  return co_trc_fn_.ret(CO_OK);
}

uint16_t cm_run_argv(CO_CTX ctx, const std::vector<std::string>& argv, const char* output_file,
                     uint32_t* exit_code, const std::string& shown) {
  return co_exec_argv(ctx, argv, exit_code, output_file, shown, true);
}

uint16_t cm_run_command(CO_CTX ctx, const char* command, const char* output_file, uint32_t* exit_code) {
  // co_command_argv takes a writable buffer, so it works on a copy and the caller's command stays
  // as it was.
  std::string text = command;
  std::vector<std::string> argv = co_command_argv(text.data());
  return cm_run_argv(ctx, argv, output_file, exit_code, text.c_str());
}

uint16_t cm_exec_script(CO_CTX ctx, uint16_t kind, const char* script, CM_RESULT* result, uint32_t* exit_code) {
  CO_TRACE_FUNCTION(ctx);
  // Having no script counts as success, and *exit_code is then left unset.
  if (!script || !*script) return co_trc_fn_.ret(CO_OK);
  const bool pre = kind == CM_SCRIPT_PRE;
  co_log2(ctx, pre ? KVXCM355I : KVXCM357I, nullptr, CO_MSG_LOG, nullptr, "%s", script);
  *exit_code = 0;
  uint16_t rc = cm_run_command(ctx, script, nullptr, exit_code);
  const long code = long(*exit_code);
  // The exit code is looked at before rc: a script that ended with 5 has failed as a script,
  // whatever rc says.
  if (cm_exit_ran_and_failed(*exit_code)) {
    co_log2(ctx, pre ? KVXCM041E : KVXCM042E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", script, code);
    cm_set_failed(result, pre ? cm_senses(0x0838, 0x0041) : cm_senses(0x0838, 0x0042));
    return co_trc_fn_.ret(CM_RC_SCRIPT_FAILED);
  }
  // *exit_code was zeroed before the run, so zero together with an error in rc means that no exit
  // code came back. Codes 1 and 127 also end here, while 60 passes as success even if rc is set.
  if ((rc != CO_OK && *exit_code == 0) || cm_exit_not_executed(*exit_code)) {
    co_log2(ctx, pre ? KVXCM039E : KVXCM040E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", script,
            uint16_t(*exit_code));
    cm_set_failed(result, pre ? cm_senses(0x0838, 0x0043) : cm_senses(0x0838, 0x0044));
    return co_trc_fn_.ret(CM_RC_NOT_FOUND);
  }
  co_log2(ctx, pre ? KVXCM356I : KVXCM358I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", script, code);
  return co_trc_fn_.ret(CO_OK);
}
