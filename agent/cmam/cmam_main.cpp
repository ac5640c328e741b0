// The activation manager: initialize_dam (paths, the waiting request) and
// the task entry mrxcd, which works through "service.ctl" one line at a
// time and removes the boot set-up at the end of every run.
//
// A line whose subdirectory has no "activate.ctl" is removed without a
// driver call; when even that removal fails, the run ends failed (a file
// error on the subdirectory) rather than read the same line again.
//
// The boot set-up is removed after the record is saved. A failed removal
// reaches only the message log (KVXCM115E, KVXCM111E): the saved report
// keeps the activation's outcome, and the next boot starts the manager
// again, which finds minst 100 and only tries the removal again.
#include <cstring>
#include <string>

#include "agent/cmam/cmam.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/activate.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/service.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"

namespace kvxcmam {

namespace {

constexpr const char kFn[] = "mrxcd";
constexpr uint16_t kMinstBoot = 4;
constexpr uint16_t kFailed = 4006;
constexpr uint16_t kUndo = 2;
constexpr uint16_t kExtend = 16, kNoExtend = 48, kNotTried = 255;
constexpr const char kExtendPrefix[] = "Extend Filesystem: ";
constexpr int kAcfLines = 6;

// A path that does not fit is left empty: cut short it would name another
// file, empty it fails at its first use.
void join(char* out, size_t size, const char* dir, const char* name) {
  const int n = std::snprintf(out, size, "%s%s%s", dir, (*dir && dir[std::strlen(dir) - 1] != '/') ? "/" : "", name);
  if (n < 0 || static_cast<size_t>(n) >= size) out[0] = '\0';
}

void area(char* out, const char* base, const char* configured, const char* fallback) {
  if (configured[0] != '\0')
    std::snprintf(out, 256, "%s", configured);
  else
    join(out, 256, base, fallback);
}

CM_RESULT* result_of(CO_CTX ctx) { return cm_result_of(&cmam(ctx)->rrs); }

void save(CO_CTX ctx) { cm_save_status(ctx, cmam(ctx)->status_path, &cmam(ctx)->rrs); }

// The failing change file's global name in the report.
void set_global(CO_CTX ctx, const char* cf_name) {
  dc_glob glob;
  co_init_glob(ctx, &glob);
  co_dot_to_glob(ctx, &glob, cf_name);
  std::memcpy(cmam(ctx)->rrs.report + CMAM_GLOBAL_AT, &glob, sizeof glob);
}

uint16_t file_error(CO_CTX ctx, uint16_t rc, const char* path) {
  cm_log_file_err(ctx, rc, path, nullptr, result_of(ctx), CM_SENSE_SET_CM);
  return kFailed;
}

// The first line of "service.ctl" into `line` (empty: none left); 0 or 4006.
uint16_t next_subdir(CO_CTX ctx, std::string* line) {
  CMAM_TWS* w = cmam(ctx);
  line->clear();
  char list[256];
  join(list, sizeof list, w->service_area, "service.ctl");
  S_READ_INFO reader{};
  uint16_t rc = co_open_text(ctx, list, &reader, w->work, CMAM_WORK_SIZE, nullptr, CO_TEXT_QUIET);
  if (rc == CO_RC_FILE_NOT_FOUND) return 0;
  if (rc != 0) {
    co_log2(ctx, KVXCM360E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", w->service_area, rc);
    return file_error(ctx, rc, list);
  }
  char* text = nullptr;
  rc = co_get_text(ctx, CO_TEXT_FIRST, &reader, &text);
  if (rc == 0 && text) *line = text;
  co_close_text(ctx, &reader);
  return rc != 0 ? file_error(ctx, rc, list) : 0;
}

// The line and its subdirectory leave "service.ctl".
uint16_t remove_line(CO_CTX ctx, const std::string& subdir) {
  CMAM_TWS* w = cmam(ctx);
  const uint16_t rc = cm_modify_scf(ctx, w->work, w->service_area, w->work_area, subdir.c_str(), result_of(ctx));
  return rc != 0 ? file_error(ctx, rc, subdir.c_str()) : 0;
}

struct AcfHead {
  char fields[kAcfLines][CM_DSECT_FIELD] = {};
  const char* cf_name() const { return fields[0]; }
  const char* pre() const { return fields[1]; }
  const char* post() const { return fields[2]; }
  const char* driver() const { return fields[3]; }
  const char* action() const { return fields[4]; }
  const char* extend() const { return fields[5]; }
};

// Lines 1 to 6 of the subdirectory's "activate.ctl": 0, 4000 (no such
// file) or 4006.
uint16_t read_head(CO_CTX ctx, const char* acf, AcfHead* head) {
  RRS& r = cmam(ctx)->rrs;
  S_READ_INFO reader{};
  uint16_t rc = co_open_text(ctx, acf, &reader, cmam(ctx)->work, CMAM_WORK_SIZE, nullptr, CO_TEXT_QUIET);
  if (rc == CO_RC_FILE_NOT_FOUND) return CM_RC_NOT_FOUND;
  if (rc != 0) return file_error(ctx, rc, acf);
  for (int i = 0; i < kAcfLines && rc == 0; ++i) {
    char* line = nullptr;
    rc = co_get_text(ctx, i == 0 ? CO_TEXT_FIRST : CO_TEXT_NEXT, &reader, &line);
    if (rc == 0 && !line) {
      cm_log_eof_err(ctx, acf, result_of(ctx));
      rc = CM_RC_FILE_ERR;
      break;
    }
    if (rc == 0 && std::strlen(line) >= CM_DSECT_FIELD) rc = CM_RC_INVALID;
    if (rc != 0) {
      cm_log_file_err(ctx, rc, acf, nullptr, result_of(ctx), CM_SENSE_SET_CM);
      break;
    }
    std::strcpy(head->fields[i], line);
    if (i == 0) co_log2(ctx, KVXCM101I, nullptr, CO_MSG_LOG, nullptr, "%s", head->cf_name());
  }
  co_close_text(ctx, &reader);
  if (rc != 0) return kFailed;
  const std::string extend = head->extend();
  const bool yes = extend.starts_with(kExtendPrefix) && extend.substr(sizeof kExtendPrefix - 1) == "YES";
  r.extend_jfs = yes ? kExtend : kNoExtend;
  r.extended_jfs = yes ? kNoExtend : kNotTried;
  return 0;
}

// A remove's uninstall control file goes with its activation.
uint16_t drop_ucf(CO_CTX ctx, const AcfHead& head) {
  CMAM_TWS* w = cmam(ctx);
  char ucf[256] = {};
  uint16_t rc = cm_locate_ucf(ctx, head.cf_name(), nullptr, w->uninst_dir, ucf, result_of(ctx));
  if (rc == CM_RC_NOT_FOUND) return 0;
  if (rc != 0) return kFailed;
  if ((rc = co_delete_obj(ctx, ucf, w->work_area)) != 0) return file_error(ctx, rc, ucf);
  return 0;
}

// One line of "service.ctl": 0 done (the line gone), or 4006.
uint16_t activate_subdir(CO_CTX ctx, const std::string& subdir) {
  CMAM_TWS* w = cmam(ctx);
  RRS& r = w->rrs;
  char acf[512];
  join(acf, sizeof acf, subdir.c_str(), "activate.ctl");
  AcfHead head;
  const uint16_t read = read_head(ctx, acf, &head);
  if (read == CM_RC_NOT_FOUND) return remove_line(ctx, subdir);
  if (read != 0) return read;
  std::snprintf(w->driver_cmd, sizeof w->driver_cmd, "%s %s", head.driver(), w->status_path);
  std::snprintf(r.work_area, sizeof r.work_area, "%s", w->work_area);
  std::snprintf(r.service_subdir, sizeof r.service_subdir, "%s", subdir.c_str());
  auto* exit_code = reinterpret_cast<uint32_t*>(r.report + CMAM_PRE_EXIT_AT);
  uint16_t rc = cm_call_driver(ctx, w->driver_cmd, head.pre(), head.post(), CM_OP_ACTIVATE, result_of(ctx), exit_code,
                               KVXCM105E, nullptr, w->status_path, w->request_out, &r);
  if (rc == 0 && std::strcmp(head.action(), "REMOVE") == 0) rc = drop_ucf(ctx, head);
  if (rc == 0) rc = remove_line(ctx, subdir);
  if (rc != 0) {
    // A driver that failed without a CM result (a list entry it could not
    // parse) still fails the report.
    if (result_of(ctx)->status == 0) cm_set_failed(result_of(ctx), cm_senses(0x0838, 0x0024));
    set_global(ctx, head.cf_name());
    return kFailed;
  }
  co_log2(ctx, KVXCM102I, nullptr, CO_MSG_LOG, nullptr, "%s", head.cf_name());
  r.slot[r.cfi].dsst = DST_STARTED;
  r.slot[r.cfi].dsact = DRA_CALL_AGAIN;
  save(ctx);
  return 0;
}

uint16_t run_activation(CO_CTX ctx) {
  CM_RESULT* result = result_of(ctx);
  if (result->status == 1 || result->status == CM_STATUS_FAILED) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Restarting after an error was detected");
    return kFailed;
  }
  for (;;) {
    std::string subdir;
    if (uint16_t rc = next_subdir(ctx, &subdir)) return rc;
    if (subdir.empty()) return 0;
    if (uint16_t rc = activate_subdir(ctx, subdir)) return rc;
  }
}

}  // namespace

uint16_t initialize_dam(CO_CTX ctx, uint32_t tws_size) {
  CO_TRACE_FUNCTION(ctx);
  if (tws_size < CMAM_TWS_NEEDED) {
    co_log2(ctx, KVXCM112E, nullptr, CO_MSG_LOG, nullptr, "%hd|%hd", int16_t(CMAM_TWS_NEEDED), int16_t(tws_size));
    return co_trc_fn_.ret(CMAM_TWS_SMALL);
  }
  CMAM_TWS* w = cmam(ctx);
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  const BN_CFG& cfg = *static_cast<const BN_CFG*>(co_croca(ctx, 1));
  co_get_qlon_path(ctx, w->product_dir, nullptr);
  area(w->service_area, w->product_dir, cfg.service_area, "service");
  area(w->work_area, w->product_dir, cfg.work_area, "work");
  char backup[256];
  area(backup, w->product_dir, cfg.backup_area, "backup");
  join(w->uninst_dir, sizeof w->uninst_dir, backup, "uninst");
  join(w->drvlog_path, sizeof w->drvlog_path, w->work_area, "drvmlog");
  join(w->request_out, sizeof w->request_out, w->work_area, "request.out");
  join(w->status_path, sizeof w->status_path, w->work_area, "rrstatus");
  cm_init_drv_log(ctx, w->work_area);
  // A missing or unreadable file leaves the record zero: no request waits.
  cm_load_status(ctx, w->status_path, &w->rrs, 1);
  RRS& r = w->rrs;
  if (r.reqtype == ACTIVATE_REQ && r.minst != 0) {
    co_reg_correl(ctx, &r.rid, r.subreq_id, r.destination, 2, nullptr);
    co_log2(ctx, KVXCM110I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.ret(0);
  }
  co_log2(ctx, KVXCM113E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return co_trc_fn_.ret(CMAM_NO_REQUEST);
}

uint16_t mrxcd(CO_CTX ctx, const CO_TASK_ENTRY* entry, int, char**) {
  co_trc2(ctx, 1, TRC_CM, kFn, "Activation manager (%s) has started", entry->name);
  if (uint16_t rc = initialize_dam(ctx, entry->tws_size); rc != 0) {
    co_dam_bootup(ctx, kUndo, nullptr);
    co_log2(ctx, KVXCM111E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return 0;
  }
  CMAM_TWS* w = cmam(ctx);
  co::TaskMemory work(ctx, CMAM_WORK_SIZE, "dam_work");
  if (work.get() == nullptr) {
    co_log2(ctx, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(CMAM_WORK_SIZE));
    return 0;
  }
  w->work = work.get<char>();
  RRS& r = w->rrs;
  // The process leaves the slot index of its last driver; the activation
  // uses one slot, the first when that index is out of range.
  if (r.cfi < 0 || r.cfi >= CM_SLOTS) r.cfi = 0;
  uint16_t rc = 0;
  if (r.minst == kMinstBoot) {
    rc = run_activation(ctx);
    if (rc == 0) {
      CM_RESULT* result = result_of(ctx);
      result->status = 0;
      result->destructive = 0;
      co_trc2(ctx, 2, TRC_CM, kFn, "Target Area left consistent");
    }
    r.minst = CM_MINST_COMPLETE;
    std::memset(r.slot, 0, sizeof r.slot);
    save(ctx);
  }
  rc = co_dam_bootup(ctx, kUndo, w->request_out);
  if (rc != 0) co_log2(ctx, KVXCM115E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  w->work = nullptr;
  if (rc != 0) co_log2(ctx, KVXCM111E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  return 0;
}

}  // namespace kvxcmam
