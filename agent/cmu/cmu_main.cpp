// The uninstall driver: initialisation from "rrstatus" and the driver
// section of the uninstall control file, the uninstall of its list entries
// by the mode (cmu.h), and the task entry mrxcu.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/cmu/cmu.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/object.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"

namespace kvxcmu {

namespace {

constexpr const char kFn[] = "mrxcu";
// The driver section: pre-uninstall, post-uninstall, pre-activate, "File List:".
constexpr int kSectionLines = 4;

void set_state(CO_CTX ctx, uint16_t state) { cm_drv_set_state(ctx, kFn, &cmu(ctx)->rrs, state); }

uint16_t mode_of(const char* word) {
  if (std::strcmp(word, "DELETE_SERVICE") == 0) return CMU_DELETE_SERVICE;
  if (std::strcmp(word, "RESTORE_SERVICE") == 0) return CMU_RESTORE_SERVICE;
  if (std::strcmp(word, "RESTORE_ACTIVE") == 0) return CMU_RESTORE_ACTIVE;
  return CMU_DELSERV_RESTACT;
}

const char* service(CO_CTX ctx) {
  const char* s = cmu(ctx)->rrs.service_subdir;
  return std::strcmp(s, "NUL") == 0 ? nullptr : s;
}

uint32_t* exit_field(CO_CTX ctx) { return reinterpret_cast<uint32_t*>(cmu(ctx)->rrs.report + CMU_EXIT_AT); }

uint16_t run_script(CO_CTX ctx, uint16_t kind, const std::string& command) {
  return cm_exec_script_args(ctx, kind, command, build_script_args(ctx), CMU_COMMAND_BUFFER, cmu(ctx)->result,
                             exit_field(ctx));
}

uint16_t pre_uninstall(CO_CTX ctx) {
  CMU_TWS* w = cmu(ctx);
  const char* staged_in = w->mode == CMU_DELETE_SERVICE ? service(ctx) : nullptr;
  return run_script(ctx, CM_SCRIPT_PRE, cm_staged_command(ctx, w->pre_uninstall, staged_in));
}

const char* backup(CO_CTX ctx) {
  const char* b = cmu(ctx)->rrs.backup_subdir;
  return std::strcmp(b, "NUL") == 0 ? nullptr : b;
}

std::string join(const char* base, const char* name) {
  std::string b = base;
  char out[1024];
  co_build_objname(nullptr, b.data(), name, out, sizeof out);
  return out;
}

// The backup copy of an object that was there before the install, when the
// backup subdirectory holds one as a file or link (a directory that was
// there was never deleted), else empty.
std::string backup_copy_of(CO_CTX ctx, const char* object) {
  if (!backup(ctx)) return {};
  const std::string copy = join(backup(ctx), object);
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(copy, ec);
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) return {};
  return copy;
}

// An object that a change file installed after this one replaced again
// holds that change file's version now, and stays: 0 with `covered` set and
// that change file's uninstall control file in `later` (256 bytes), or the
// scan's error (reported). With `inside`, anything inside the directory
// `object` counts.
uint16_t covered_later(CO_CTX ctx, uint16_t type, const char* object, bool* covered, char* later,
                       bool inside = false) {
  CMU_TWS* w = cmu(ctx);
  *covered = false;
  const uint16_t rc =
      cm_scan_udir_later(ctx, w->ucf_dir, w->rrs.uninstcf, {}, later, object, type, w->result, inside);
  if (rc == CM_RC_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  co_trc2(ctx, 2, TRC_CM, kFn, "%s stays: installed again since, see %s", object, later);
  *covered = true;
  return 0;
}

// An object that was there before the install: its copy from the backup
// subdirectory goes back (into the active area, or staged in the service
// subdirectory with a copy entry in "activate.ctl"), since the backup
// subdirectory is emptied afterwards and would otherwise take the only
// copy of the original with it.
uint16_t restore_replaced(CO_CTX ctx, int32_t acf, const std::string& acf_path, const char* object,
                          const std::string& copy, uint16_t type = CM_TYPE_FILE) {
  CMU_TWS* w = cmu(ctx);
  const bool staged = w->mode == CMU_RESTORE_SERVICE;
  const std::string target = staged ? join(w->rrs.service_subdir, object) : std::string(object);
  co_trc2(ctx, 2, TRC_CM, kFn, "Restoring %s from %s", target.c_str(), copy.c_str());
  if (uint16_t rc = cm_make_parents(ctx, target.c_str(), w->result, w->rrs.work_area)) return rc;
  if (uint16_t rc = co_restore_obj(ctx, copy.c_str(), target.c_str(), w->rrs.work_area)) {
    cm_log_file_err(ctx, rc, copy.c_str(), target.c_str(), w->result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  return staged ? cm_put_lst_entry(ctx, acf, acf_path.c_str(), CM_ACT_COPY, 0, object, type, w->result) : 0;
}

// One delete entry. An object a later change file covers stays, and what
// this change file knows of it goes to that one (cm_hand_over_object): so
// that taking it back too ends as before this install. An object with a
// copy in the backup subdirectory (there before this install, "N", or put
// there by an earlier install) gets its copy back. Otherwise an object the
// agent installed ("Y", or an entry without a mark) is deleted now or at
// the activation, unless another uninstall control file lists it; a
// directory that stays because a later change file has something inside
// it goes with that change file (cm_hand_over_dir).
uint16_t take_back(CO_CTX ctx, int32_t acf, const std::string& acf_path, uint16_t type, char mark,
                   const char* object) {
  CMU_TWS* w = cmu(ctx);
  const std::string copy = backup_copy_of(ctx, object);
  char later[256] = {};
  bool covered = false;
  if (uint16_t rc = covered_later(ctx, type, object, &covered, later)) return rc;
  if (covered) {
    if (copy.empty() && mark == 'N') return 0;
    return cm_hand_over_object(ctx, backup(ctx), later, object, copy.empty() ? nullptr : copy.c_str(),
                               w->rrs.work_area, w->result);
  }
  if (!copy.empty()) return restore_replaced(ctx, acf, acf_path, object, copy);
  if (mark == 'N') {
    co_trc2(ctx, 3, TRC_CM, kFn, "the object %s was not installed by agent", object);
    return 0;
  }
  if (type == CM_TYPE_DIR) {
    if (uint16_t rc = covered_later(ctx, type, object, &covered, later, true)) return rc;
    if (covered) return cm_hand_over_dir(ctx, backup(ctx), later, object, w->result);
  }
  return w->mode == CMU_RESTORE_SERVICE
             ? cm_put_lst_entry(ctx, acf, acf_path.c_str(), CM_ACT_DELETE, 0, object, type, w->result)
             : cm_delete_unless_listed(ctx, w->ucf_dir, w->rrs.uninstcf, object, type, w->rrs.work_area, w->result);
}

uint16_t each_entry(CO_CTX ctx, S_READ_INFO* reader, int32_t acf, const std::string& acf_path) {
  CMU_TWS* w = cmu(ctx);
  for (;;) {
    char* line = nullptr;
    if (uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, reader, &line)) {
      cm_log_file_err(ctx, rc, w->rrs.uninstcf, nullptr, w->result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
    if (!line) return 0;
    uint16_t action = 0, type = 0;
    char mark = 0;
    char object[CM_OBJ_NAME_MAX + 1];
    if (uint16_t rc = cm_parse_listent(ctx, line, &action, &mark, &type, object)) return rc;
    if (action != CM_ACT_DELETE) continue;
    w->result->destructive = 1;
    if (uint16_t rc = take_back(ctx, acf, acf_path, type, mark, object)) return rc;
  }
}

// The objects the install deleted: the uninstall control file does not
// list them, and their copies in the backup subdirectory, which is emptied
// afterwards, are the only ones left. Each copy entry of "backup.ctl" for
// an object the uninstall control file does not list goes back as the
// replaced ones do (a later change file's object stays, and the copy goes
// to that change file).
uint16_t restore_deleted(CO_CTX ctx, int32_t acf, const std::string& acf_path) {
  CMU_TWS* w = cmu(ctx);
  for (const CM_BACKUP_COPY& c : cm_backup_copies(ctx, backup(ctx))) {
    const char* object = c.object.c_str();
    CM_RESULT scratch{};
    uint16_t t = 0, a = 0;
    char mark = 0;
    if (cm_get_oattrs_cf(ctx, w->rrs.uninstcf, object, c.type, CM_ACT_COPY, &t, &a, &mark, &scratch) == 0) continue;
    const std::string& copy = c.copy;
    const uint16_t kind = c.type;
    w->result->destructive = 1;
    char later[256] = {};
    bool covered = false;
    if (uint16_t rc = covered_later(ctx, kind, object, &covered, later)) return rc;
    const uint16_t rc = covered ? cm_hand_over_object(ctx, backup(ctx), later, object, copy.c_str(),
                                                      w->rrs.work_area, w->result)
                                : restore_replaced(ctx, acf, acf_path, object, copy, kind);
    if (rc) return rc;
  }
  return 0;
}

uint16_t apply_entries(CO_CTX ctx, S_READ_INFO* reader) {
  CMU_TWS* w = cmu(ctx);
  if (w->mode == CMU_DELETE_SERVICE || w->mode == CMU_DELSERV_RESTACT) {
    co_trc2(ctx, 2, TRC_CM, kFn, "Setting the destructive flag before deleting service subdir");
    w->result->destructive = 1;
    if (service(ctx))
      if (uint16_t rc = cm_delete_except(ctx, service(ctx), "activate.ctl", w->rrs.work_area, w->result)) return rc;
  }
  if (w->mode == CMU_DELETE_SERVICE) return 0;
  int32_t acf = -1;
  std::string acf_path;
  if (w->mode == CMU_RESTORE_SERVICE) {
    char path[256];
    if (uint16_t rc = cm_drv_ctl_path(ctx, w->rrs.service_subdir, "activate.ctl", path, w->result)) return rc;
    acf_path = path;
    const char* lines[] = {w->pre_activate, "UNINSTALL"};
    if (uint16_t rc = cm_init_ctl_file(ctx, acf_path.c_str(), lines, 2, &acf, w->result)) return rc;
  }
  uint16_t rc = each_entry(ctx, reader, acf, acf_path);
  if (rc == 0) rc = restore_deleted(ctx, acf, acf_path);
  if (acf != -1) co_close(ctx, acf);
  return rc;
}

}  // namespace

std::vector<std::string> build_script_args(CO_CTX ctx) {
  const RRS& r = cmu(ctx)->rrs;
  return {r.drv_action, r.backup_subdir, r.service_subdir};
}

uint16_t initialize_drv(CO_CTX ctx, int argc, char** argv, S_READ_INFO* reader) {
  CO_TRACE_FUNCTION(ctx);
  CMU_TWS* w = cmu(ctx);
  RRS& r = w->rrs;
  if (cm_drv_start(ctx, argc, argv, &r, w->status_path) != 0) return co_trc_fn_.ret(CM_RC_NOT_LOADED);
  w->mode = mode_of(r.drv_action);
  w->slot = &r.slot[r.cfi];
  w->result = cm_result_of(&r);
  co_get_parentobj(ctx, r.uninstcf, w->ucf_dir);
  co_trc2(ctx, 2, TRC_CM, kFn, "Mode %hu (%s), control file %s", w->mode, r.drv_action, r.uninstcf);
  if (uint16_t rc = cm_open_at_dsect(ctx, r.uninstcf, reader, w->line_buffer, CMU_LINE_BUFFER, w->result))
    return co_trc_fn_.ret(rc);
  char* const fields[kSectionLines] = {w->pre_uninstall, w->post_uninstall, w->pre_activate, nullptr};
  return co_trc_fn_.ret(cm_read_dsect(ctx, reader, r.uninstcf, fields, kSectionLines, true, w->result));
}

uint16_t uninstall(CO_CTX ctx, S_READ_INFO* reader) {
  CO_TRACE_FUNCTION(ctx);
  CMU_TWS* w = cmu(ctx);
  // A later change file without backups that covers an object of this one
  // could not take this one's copy: nothing is taken back until it is.
  if (w->mode != CMU_DELETE_SERVICE)
    if (uint16_t rc = cm_check_hand_over(ctx, backup(ctx), w->ucf_dir, w->rrs.uninstcf, {}, w->result))
      return co_trc_fn_.ret(rc);
  if (w->pre_uninstall[0])
    if (uint16_t rc = pre_uninstall(ctx)) return co_trc_fn_.ret(rc);
  CM_SCRIPT_COPY copy;
  std::string post = cm_place_command(ctx, w->post_uninstall);
  uint16_t rc = 0;
  if (!post.empty())
    rc = cm_copy_script(ctx, &post, w->mode == CMU_DELETE_SERVICE ? service(ctx) : nullptr, w->rrs.work_area,
                        w->result, &copy);
  if (rc == 0) rc = apply_entries(ctx, reader);
  if (rc == 0 && std::strcmp(w->rrs.backup_subdir, "NUL") != 0)
    rc = cm_delete_except(ctx, w->rrs.backup_subdir, "backup.ctl", w->rrs.work_area, w->result);
  if (rc == 0 && !post.empty()) {
    rc = run_script(ctx, CM_SCRIPT_POST, post);
    if (rc == 0 || rc == CM_RC_SCRIPT_FAILED) w->result->destructive = 1;
  }
  cm_drop_script(ctx, &copy);
  return co_trc_fn_.ret(rc);
}

uint16_t mrxcu(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Uninstall Driver (%s) has started", entry->name);
  CMU_TWS* w = cmu(ctx);
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  const uint16_t init = initialize_drv(ctx, argc, argv, &w->reader);
  if (init == CM_RC_NOT_LOADED) return 0;
  if (init != 0) set_state(ctx, DST_COMPLETE_ERR);
  if (w->slot->dsst == DST_STARTED) set_state(ctx, uninstall(ctx, &w->reader) == 0 ? DST_COMPLETE_OK : DST_COMPLETE_ERR);
  co_close_text(ctx, &w->reader);
  cm_save_status(ctx, w->status_path, &w->rrs);
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Uninstall Driver has ended");
  return 0;
}

}  // namespace kvxcmu
