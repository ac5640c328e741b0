// The accept driver: initialisation from "rrstatus" and the driver section
// of "backup.ctl", the accept (pre-accept script, the copies deleted but
// "backup.ctl", post-accept script) and the task entry mrxca.
#include <cstring>
#include <string>
#include <vector>

#include "agent/cma/cma.h"
#include "mora/co/co_rc.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"

namespace kvxcma {

namespace {

constexpr const char kFn[] = "mrxca";
// The driver section of "backup.ctl": pre-remove, post-remove, pre-accept,
// post-accept.
constexpr int kSectionLines = 4;

void set_state(CO_CTX ctx, uint16_t state) { cm_drv_set_state(ctx, kFn, &cma(ctx)->rrs, state); }

bool accept_request(CO_CTX ctx) { return cma(ctx)->rrs.reqtype == ACCEPT_REQ; }

// Within an install the report area belongs to the install, so the exit code goes to a scratch
// field there.
uint32_t* exit_field(CO_CTX ctx) {
  CMA_TWS* w = cma(ctx);
  return accept_request(ctx) ? reinterpret_cast<uint32_t*>(w->rrs.report + CMA_EXIT_AT) : &w->scratch_exit;
}

// A script from the service subdirectory when it holds it, else as named.
uint16_t run_script(CO_CTX ctx, uint16_t kind, const char* named) {
  CMA_TWS* w = cma(ctx);
  const std::string command = cm_staged_command(ctx, named, w->service_subdir);
  return cm_exec_script_args(ctx, kind, command, build_script_args(ctx), CMA_COMMAND_BUFFER, w->result,
                             exit_field(ctx));
}

}  // namespace

std::vector<std::string> build_script_args(CO_CTX ctx) {
  const CMA_TWS* w = cma(ctx);
  return {accept_request(ctx) ? "ACCEPT" : "INSTALL", w->backup_subdir, w->service_subdir ? w->service_subdir : "NUL"};
}

// The work area keeps pointers into its own rrs member, so the record must stay where it is once
// this has run.
uint16_t initialize_drv(CO_CTX ctx, int argc, char** argv, S_READ_INFO* reader) {
  CO_TRACE_FUNCTION(ctx);
  CMA_TWS* w = cma(ctx);
  RRS& r = w->rrs;
  if (cm_drv_start(ctx, argc, argv, &r, w->status_path) != 0) return co_trc_fn_.ret(CM_RC_NOT_LOADED);
  w->work_area = r.work_area;
  w->backup_subdir = r.backup_subdir;
  // The text "NUL" in the record becomes a null pointer here, and build_script_args turns it back
  // into "NUL" for the scripts.
  w->service_subdir = std::strcmp(r.service_subdir, "NUL") == 0 ? nullptr : r.service_subdir;
  w->slot = &r.slot[r.cfi];
  w->result = cm_result_of(&r);
  // Taken before the steps below get the result to write their errors into, so mrxca can put it
  // back.
  w->saved = *w->result;
  if (uint16_t rc = cm_drv_ctl_path(ctx, w->backup_subdir, "backup.ctl", w->bcf_path, w->result))
    return co_trc_fn_.ret(rc);
  if (uint16_t rc = cm_open_at_dsect(ctx, w->bcf_path, reader, w->line_buffer, CMA_LINE_BUFFER, w->result))
    return co_trc_fn_.ret(rc);
  // The two remove scripts play no part in an accept; their lines are passed over with null
  // entries.
  char* const fields[kSectionLines] = {nullptr, nullptr, w->pre_accept, w->post_accept};
  const uint16_t rc =
      cm_read_dsect(ctx, reader, w->bcf_path, fields, kSectionLines, accept_request(ctx), w->result);
  // The code is held in rc so that the file is closed whether or not the section was complete.
  co_close_text(ctx, reader);
  return co_trc_fn_.ret(rc);
}

uint16_t accept_changes(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  CMA_TWS* w = cma(ctx);
  if (w->pre_accept[0])
    if (uint16_t rc = run_script(ctx, CM_SCRIPT_PRE, w->pre_accept)) return co_trc_fn_.ret(rc);
  // Set before the deletion, so that a deletion failing halfway is still reported as destructive.
  w->result->destructive = 1;
  // "backup.ctl" has to survive: a driver started again reads its script names from there.
  if (uint16_t rc = cm_delete_except(ctx, w->backup_subdir, "backup.ctl", w->work_area, w->result))
    return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(w->post_accept[0] ? run_script(ctx, CM_SCRIPT_POST, w->post_accept) : 0);
}

uint16_t mrxca(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Accept Driver (%s) has started", entry->name);
  CMA_TWS* w = cma(ctx);
  // An empty script name means no script, which accept_changes tests by the first character, so
  // the fields must start as zeros.
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  const uint16_t init = initialize_drv(ctx, argc, argv, &w->reader);
  // Without a loaded record the slot pointer is still null and there is nothing to save, so the
  // driver leaves before touching either.
  if (init == CM_RC_NOT_LOADED) return 0;
  // A section cut short within an install does not fail the install: the slot ends as complete and
  // the copies stay.
  if (init != 0) set_state(ctx, init == CM_RC_INCOMPLETE ? DST_COMPLETE_OK : DST_COMPLETE_ERR);
  // Still DST_STARTED only if initialisation succeeded, as the line above moves the slot on after
  // an error; no script runs and nothing is deleted then.
  if (w->slot->dsst == DST_STARTED) set_state(ctx, accept_changes(ctx) == 0 ? DST_COMPLETE_OK : DST_COMPLETE_ERR);
  // An accept within an install leaves the install's result as it was.
  if (!accept_request(ctx)) *w->result = w->saved;
  cm_save_status(ctx, w->status_path, &w->rrs);
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Accept Driver has ended");
  return 0;
}

}  // namespace kvxcma
