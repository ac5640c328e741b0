// The activate driver: initialisation from "rrstatus" and the driver
// section of the subdirectory's "activate.ctl", the activation (script,
// file list, the subdirectory emptied) and the task entry mrxct.
//
// A full file system: with extend_jfs 16 one extension of the file system
// is tried before an entry fails (extended_jfs 16 when it worked, 48 when
// not); this platform's base library never extends one.
#include <cstring>
#include <string>

#include "agent/cmt/cmt.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/fileattr.h"
#include "mora/co/ident.h"
#include "mora/co/object.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"

namespace kvxcmt {

namespace {

constexpr const char kFn[] = "mrxct";
constexpr const char kAcf[] = "activate.ctl";
constexpr uint16_t kExtend = 16, kExtendFailed = 48, kNotTried = 255;
constexpr uint16_t kDiskFull = 0x2110;
constexpr uint16_t kStagedGone = CO_RC_FILE_NOT_FOUND;
constexpr uint16_t kSizeOnly = 8457;  // co_get_mod: a size without every attribute

void set_state(CO_CTX ctx, uint16_t state) {
  CMT_TWS* w = cmt(ctx);
  co_trc2(ctx, 2, TRC_CM, kFn, "Setting driver (%hd) State to %hd, Recall Action %hd", w->rrs.cfi, state, DRA_NONE);
  w->slot->dsst = state;
  w->slot->dsact = DRA_NONE;
}

bool size_of(CO_CTX ctx, const char* path, uint32_t* size) {
  mod_attr attrs{};
  FILE_SUMMARY summary{};
  uint16_t length = sizeof attrs;
  const uint16_t rc = co_get_mod(ctx, path, &length, &attrs, &summary);
  *size = summary.size;
  return rc == 0 || rc == kSizeOnly;
}

// One try at making room; extended_jfs records how it went.
bool extend_file_system(CO_CTX ctx, uint32_t bytes) {
  CMT_TWS* w = cmt(ctx);
  co_trc2(ctx, 3, TRC_CM, kFn, "Extending the file system by %u bytes", static_cast<unsigned>(bytes));
  const bool extended = co_extend_jfs(ctx) == 0;
  w->rrs.extended_jfs = extended ? kExtend : kExtendFailed;
  return extended;
}

// cm_make_parents reports a full disk as a file error (4001) with the senses
// of 8464; only then is an extension tried, and a failed one answers 8464.
uint16_t make_parents(CO_CTX ctx, const char* object, const char* staged) {
  CMT_TWS* w = cmt(ctx);
  const CM_RESULT before = *w->result;
  uint16_t rc = cm_make_parents(ctx, object, w->result, w->work_area);
  if (rc == 0 || w->rrs.extend_jfs != kExtend || !cm_result_disk_full(w->result)) return rc;
  uint32_t size = 0;
  size_of(ctx, staged, &size);
  if (!extend_file_system(ctx, size)) return kDiskFull;
  *w->result = before;  // the first try's failure is not the outcome
  return cm_make_parents(ctx, object, w->result, w->work_area);
}

uint16_t move_into_place(CO_CTX ctx, const char* staged, const char* object) {
  CMT_TWS* w = cmt(ctx);
  uint16_t rc = co_move_obj(ctx, staged, object, w->work_area);
  if (rc == kStagedGone) return 0;
  if (rc == kDiskFull && w->rrs.extend_jfs == kExtend) {
    w->rrs.extended_jfs = kExtendFailed;
    uint32_t staged_size = 0, object_size = 0;
    if (!size_of(ctx, staged, &staged_size) || !size_of(ctx, object, &object_size)) return kDiskFull;
    const uint32_t more = staged_size > object_size ? staged_size - object_size : 1;
    rc = extend_file_system(ctx, more) ? co_move_obj(ctx, staged, object, w->work_area) : kDiskFull;
  }
  if (rc == 0) return 0;
  cm_log_file_err(ctx, rc, staged, object, w->result, CM_SENSE_SET_CM);
  return CM_RC_FILE_ERR;
}

uint16_t apply_entry(CO_CTX ctx, uint16_t action, const char* object) {
  CMT_TWS* w = cmt(ctx);
  if (action == CM_ACT_DELETE) {
    if (uint16_t rc = co_delete_obj(ctx, object, w->work_area); rc != 0) {
      cm_log_file_err(ctx, rc, object, nullptr, w->result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
    return 0;
  }
  std::string base = w->service_subdir;
  char staged[1024];
  co_build_objname(ctx, base.data(), object, staged, sizeof staged);
  if (uint16_t rc = make_parents(ctx, object, staged)) return rc;
  return move_into_place(ctx, staged, object);
}

uint16_t run_script(CO_CTX ctx) {
  CMT_TWS* w = cmt(ctx);
  // The script of the service subdirectory when it holds one, else as named.
  const std::string command = cm_staged_command(ctx, w->script, w->service_subdir);
  auto* exit_code = reinterpret_cast<uint32_t*>(w->rrs.report + CMT_EXIT_AT);
  return cm_exec_script_args(ctx, CM_SCRIPT_PRE, command, {w->action, w->service_subdir}, CMT_TEXT_BUFFER,
                             w->result, exit_code);
}

}  // namespace

uint16_t initialize_drv(CO_CTX ctx, int argc, char** argv, S_READ_INFO* reader) {
  CO_TRACE_FUNCTION(ctx);
  CMT_TWS* w = cmt(ctx);
  RRS& r = w->rrs;
  if (cm_drv_start(ctx, argc, argv, &r, w->status_path) != 0) return co_trc_fn_.ret(CM_RC_NOT_LOADED);
  w->work_area = r.work_area;
  w->service_subdir = r.service_subdir;
  w->slot = &r.slot[r.cfi >= 0 && r.cfi < CM_SLOTS ? r.cfi : 0];
  w->result = cm_result_of(&r);
  if (uint16_t rc = cm_drv_ctl_path(ctx, w->service_subdir, kAcf, w->ctl_path, w->result)) return co_trc_fn_.ret(rc);
  if (uint16_t rc = cm_open_at_dsect(ctx, w->ctl_path, reader, w->text, CMT_TEXT_BUFFER, w->result))
    return co_trc_fn_.ret(rc);
  char* const fields[3] = {w->script, w->action, nullptr};
  return co_trc_fn_.ret(cm_read_dsect(ctx, reader, w->ctl_path, fields, 3, true, w->result));
}

uint16_t activate(CO_CTX ctx, S_READ_INFO* reader) {
  CO_TRACE_FUNCTION(ctx);
  CMT_TWS* w = cmt(ctx);
  w->rrs.extended_jfs = kNotTried;
  if (w->script[0])
    if (uint16_t rc = run_script(ctx)) return co_trc_fn_.ret(rc);
  for (bool first = true;; first = false) {
    char* line = nullptr;
    if (uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, reader, &line)) {
      cm_log_file_err(ctx, rc, w->ctl_path, nullptr, w->result, CM_SENSE_SET_CM);
      return co_trc_fn_.ret(CM_RC_FILE_ERR);
    }
    if (!line) break;
    uint16_t action = 0, type = 0;
    char mark = 0;
    char object[CM_OBJ_NAME_MAX + 1];
    if (uint16_t rc = cm_parse_listent(ctx, line, &action, &mark, &type, object)) return co_trc_fn_.ret(rc);
    if (first) {
      co_trc2(ctx, 3, TRC_CM, kFn, "Setting destructive flag before activating a change");
      w->result->destructive = 1;
    }
    if (uint16_t rc = apply_entry(ctx, action, object)) return co_trc_fn_.ret(rc);
  }
  return co_trc_fn_.ret(cm_delete_except(ctx, w->service_subdir, kAcf, w->work_area, w->result));
}

uint16_t mrxct(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Activate Driver (%s) has started", entry->name);
  CMT_TWS* w = cmt(ctx);
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  const uint16_t init = initialize_drv(ctx, argc, argv, &w->reader);
  if (init == CM_RC_NOT_LOADED) return 0;
  if (init != 0) set_state(ctx, DST_COMPLETE_ERR);
  if (w->slot->dsst == DST_STARTED) set_state(ctx, activate(ctx, &w->reader) == 0 ? DST_COMPLETE_OK : DST_COMPLETE_ERR);
  co_close_text(ctx, &w->reader);
  cm_save_status(ctx, w->status_path, &w->rrs);
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Activate Driver has ended");
  return 0;
}

}  // namespace kvxcmt
