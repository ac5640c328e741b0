// The remove driver's task entry mrxcr and its initialisation from
// "rrstatus" and the driver section of "backup.ctl" (the slot's states are
// drawn in cmr.h).
#include <cstring>
#include <string>

#include "agent/cmr/cmr.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"

namespace kvxcmr {

namespace {

// Loads the request's status into the cleared task work area, points at the current slot and its
// CM result, and reads the driver section, leaving the reader at the entries for remove_changes.
// The outcome is reported through the slot and the saved status, as the task itself returns 0
// either way.
constexpr const char kFn[] = "mrxcr";
// The driver section of "backup.ctl": pre-remove, post-remove, pre-accept,
// post-accept, pre-activate, "File List:".
constexpr int kSectionLines = 6;

void set_state(CO_CTX ctx, uint16_t state) { cm_drv_set_state(ctx, kFn, &cmr(ctx)->rrs, state); }

uint16_t action_of(const char* word) {
  if (std::strcmp(word, "DELETE_SERVICE") == 0) return CMR_DELETE_SERVICE;
  if (std::strcmp(word, "RESTORE_SERVICE") == 0) return CMR_RESTORE_SERVICE;
  // Any other word counts as RESTORE_ACTIVE; none is refused.
  return CMR_RESTORE_ACTIVE;
}

}  // namespace

uint16_t initialize_drv(CO_CTX ctx, int argc, char** argv, S_READ_INFO* reader) {
  CO_TRACE_FUNCTION(ctx);
  CMR_TWS* w = cmr(ctx);
  RRS& r = w->rrs;
  if (cm_drv_start(ctx, argc, argv, &r, w->status_path) != 0) return co_trc_fn_.ret(CM_RC_NOT_LOADED);
  w->action = action_of(r.drv_action);
  w->slot = &r.slot[r.cfi];
  w->result = cm_result_of(&r);
  w->saved = *w->result;
  // Only a remove request has its script exit code in the report; a back-out's goes to a scratch
  // field.
  w->exit_code = r.reqtype == REMOVE_REQ ? reinterpret_cast<uint32_t*>(r.report + CMR_EXIT_AT) : &w->scratch_exit;
  co_trc2(ctx, 2, TRC_CM, kFn, "Action %s (%hu), backup %s, service %s, uninstall %s", r.drv_action, w->action,
          r.backup_subdir, r.service_subdir, r.uninstcf);
  if (uint16_t rc = cm_drv_ctl_path(ctx, r.backup_subdir, "backup.ctl", w->bcf_path, w->result))
    return co_trc_fn_.ret(rc);
  if (uint16_t rc = cm_open_at_dsect(ctx, w->bcf_path, reader, w->line_buffer, CMR_LINE_BUFFER, w->result))
    return co_trc_fn_.ret(rc);
  // Position matters: the null entries stand for lines without a field here, so pre_activate takes
  // the fifth.
  char* const fields[kSectionLines] = {w->pre_remove, w->post_remove, nullptr, nullptr, w->pre_activate, nullptr};
  return co_trc_fn_.ret(
      cm_read_dsect(ctx, reader, w->bcf_path, fields, kSectionLines, r.reqtype == REMOVE_REQ, w->result));
}

uint16_t mrxcr(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Remove Driver (%s) has started", entry->name);
  CMR_TWS* w = cmr(ctx);
  // The lazy lookups of remove_changes rely on this: an empty ucf_path and a false group_read mean
  // not yet looked up.
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  const uint16_t init = initialize_drv(ctx, argc, argv, &w->reader);
  // Without a loaded status w->slot is still null, so nothing below may run.
  if (init == CM_RC_NOT_LOADED) return 0;
  // A section cut short after two lines completes a back-out with nothing restored, but fails a
  // remove request.
  if (init == CM_RC_INCOMPLETE)
    set_state(ctx, DST_COMPLETE_OK);
  else if (init != 0)
    set_state(ctx, DST_COMPLETE_ERR);
  if (w->slot->dsst == DST_STARTED) set_state(ctx, remove_changes(ctx, &w->reader) == 0 ? DST_COMPLETE_OK : DST_COMPLETE_ERR);
  // A back-out leaves the install's result as it was, whatever happened here.
  if (w->rrs.reqtype != REMOVE_REQ) *w->result = w->saved;
  // Needed when initialisation or the pre-remove script fails, since remove_changes then has not
  // closed the reader.
  co_close_text(ctx, &w->reader);
  cm_save_status(ctx, w->status_path, &w->rrs);
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Remove Driver has ended");
  return 0;
}

}  // namespace kvxcmr
