// The CID remove, accept and uninstall drivers kvxcidr (mroer), kvxcida
// (mroea) and kvxcidu (mroeu). None opens the change file: each reads the
// scripts and the program record that the CID install driver wrote behind
// "CM Driver Section:" of a control file, runs the pre-script, the program
// and the post-script, and ends with a state and a recall action for the
// change-management process. One design; the table kDrivers says what
// differs.
//
// Lines read (cid_install.cpp writes them): pre-script, post-script,
// program, working directory, parameters; the accept driver reads past the
// five lines of the remove program first.
//
// Remove and accept may run inside another request (an install backing out
// or accepting at once): there a control file cut short counts as done
// (KVXCM158I), and the CM result of that request is put back so that only
// the driver state tells the outcome.
#include <cstring>
#include <string>

#include "agent/cid/cid.h"
#include "mora/co/co_rc.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cid.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"

namespace kvxcid {

namespace {

struct Driver {
  const char* fn;
  const char* title;
  uint16_t own_reqtype;     // 0: every request is its own
  bool in_backup_dir;       // "backup.ctl" of the backup subdirectory, else the uninstall control file
  int skipped_lines;
  const char* rejected[3];  // action words the driver refuses
  const char* rejected_trace;
  int word;
  bool restarted;           // DST_RESTARTED is run as DST_CID_PROGRAM
  size_t exit_at;           // script exit code in the report
  bool reboot;              // 0xFE and 0xFF are a reboot (else invalid)
  bool restore_each_pass;   // the other request's result is put back after every pass (else after success)
  bool name_missing_msg;    // KVXCM623E after a program without name
};

constexpr Driver kRemove = {"mroer", "CID Remove Driver", REMOVE_REQ, true, 0,
                            {"DELETE_SERVICE", "RESTORE_SERVICE", nullptr}, "Invalid action parameter specified: %s",
                            CID_WORD_REMOVE, false, 472, true, true, true};
constexpr Driver kAccept = {"mroea", "CID Accept Driver", ACCEPT_REQ, true, 5, {nullptr, nullptr, nullptr}, nullptr,
                            CID_WORD_ACCEPT, false, 468, false, false, false};
constexpr Driver kUninstall = {"mroeu", "CID Uninstall Driver", 0, false, 0,
                               {"DELETE_SERVICE", "RESTORE_SERVICE", "DELSERV_RESTACT"},
                               "Invalid uninstall action parameter: %s", CID_WORD_UNINSTALL, true, 12, true, false,
                               false};

uint16_t high(uint16_t code) { return code >> 8; }

bool own_request(CO_CTX ctx, const Driver& d) {
  return d.own_reqtype == 0 || cid(ctx)->rrs.reqtype == d.own_reqtype;
}

bool rejected(const Driver& d, const char* action) {
  for (const char* word : d.rejected)
    if (word && std::strcmp(word, action) == 0) return true;
  return false;
}

uint16_t open_control_file(CO_CTX ctx, const Driver& d) {
  CID_TWS* w = cid(ctx);
  const RRS& r = w->rrs;
  if (!d.in_backup_dir) {
    std::strcpy(w->ctl_path, r.uninstcf);
  } else if (std::strcmp(r.backup_subdir, "NUL") == 0) {
    co_trc2(ctx, 1, TRC_CM, d.fn, "Failed to open Backup Control File");
    cm_log_file_err(ctx, CO_RC_FILE_NOT_FOUND, "backup.ctl", nullptr, w->result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  } else if (uint16_t rc = cm_drv_ctl_path(ctx, r.backup_subdir, "backup.ctl", w->ctl_path, w->result)) {
    return rc;
  }
  const uint16_t rc = cm_open_at_dsect(ctx, w->ctl_path, &w->reader, w->line_buffer, CID_LINE_BUFFER, w->result);
  if (rc)
    co_trc2(ctx, 1, TRC_CM, d.fn, d.in_backup_dir ? "Failed to open Backup Control File"
                                                  : "Failed to open Uninstall Control File");
  return rc;
}

uint16_t initialize_drv(CO_CTX ctx, const Driver& d, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  CID_TWS* w = cid(ctx);
  RRS& r = w->rrs;
  if (cm_drv_start(ctx, argc, argv, &r, w->status_path) != 0) return co_trc_fn_.ret(CM_RC_NOT_LOADED);
  w->slot = &r.slot[r.cfi];
  w->result = cm_result_of(&r);
  w->saved = *w->result;
  w->script_exit = own_request(ctx, d) ? reinterpret_cast<uint32_t*>(r.report + d.exit_at) : &w->scratch_exit;
  if (rejected(d, r.drv_action)) {
    co_trc2(ctx, 1, TRC_CM, d.fn, d.rejected_trace, r.drv_action);
    co_log2(ctx, KVXCM353E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    cm_set_failed(w->result, cm_senses(0x0838, 0x0014));
    return co_trc_fn_.ret(CM_RC_PREPOST_FAILED);
  }
  if (uint16_t rc = open_control_file(ctx, d)) return co_trc_fn_.ret(rc);
  char* fields[10] = {};
  char* const wanted[5] = {w->pre_script, w->post_script, w->prog.program, w->prog.workdir, w->prog.parameters};
  std::memcpy(fields + d.skipped_lines, wanted, sizeof wanted);
  const uint16_t rc =
      cm_read_dsect(ctx, &w->reader, w->ctl_path, fields, d.skipped_lines + 5, own_request(ctx, d), w->result);
  if (rc == CM_RC_INCOMPLETE) co_trc2(ctx, 2, TRC_CM, d.fn, "Incomplete data in control file %s", w->ctl_path);
  co_close_text(ctx, &w->reader);
  return co_trc_fn_.ret(rc);
}

uint16_t run_script(CO_CTX ctx, uint16_t kind, const char* command) {
  build_script_cmd(ctx, command);
  return cm_exec_script(ctx, kind, command, cid(ctx)->result, cid(ctx)->script_exit);
}

void started(CO_CTX ctx) {
  CID_TWS* w = cid(ctx);
  if (w->pre_script[0] && run_script(ctx, CM_SCRIPT_PRE, w->pre_script) != 0)
    cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
  else
    cid_set_state(ctx, DST_CID_PROGRAM, DRA_CALL_AGAIN);
}

// The program step; false when the driver is to end after its save.
// `ran` tells whether the program itself succeeded, whatever its
// post-script did.
bool program(CO_CTX ctx, const Driver& d, bool& ran) {
  CID_TWS* w = cid(ctx);
  uint16_t& word = w->slot->cid_words[d.word];
  const uint16_t rc = cid_run_pgrm(ctx, &w->rrs, w->result, w->slot, w->prog, word, DST_CID_PROGRAM);
  ran = rc == 0;
  if (rc != 0 && w->slot->dsst == DST_COMPLETE_ERR) {
    if (d.name_missing_msg && !w->prog.program[0]) co_log2(ctx, KVXCM623E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return true;
  }
  word = rc;
  cid_save(ctx);
  const bool post_runs = rc == 0 || (d.reboot && high(rc) == 0xFE);
  if (post_runs && w->post_script[0] && run_script(ctx, CM_SCRIPT_POST, w->post_script) != 0) {
    cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
    return true;
  }
  if (rc == 0) {
    cid_set_state(ctx, DST_COMPLETE_OK, DRA_NONE);
  } else if (!d.reboot) {
    co_trc2(ctx, 1, TRC_CM, d.fn, "Invalid state returned for Accept");
    co_log2(ctx, KVXCM364E, nullptr, CO_MSG_LOG, nullptr, "%.4x", rc);
    cm_set_failed(w->result, cm_senses(0x0838, 0x0000));
    cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
    return false;
  } else if (high(rc) == 0xFE) {
    cid_set_state(ctx, DST_COMPLETE_OK, DRA_BOOT_ONLY);
  } else {
    cid_set_state(ctx, DST_CID_PROGRAM, DRA_BOOT_RECALL);
    return false;
  }
  return true;
}

uint16_t run_driver(CO_CTX ctx, const Driver& d, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  co_trc2(ctx, 1, TRC_CM, d.fn, "%s (%s) has started", d.title, entry->name);
  CID_TWS* w = cid(ctx);
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  const uint16_t init = initialize_drv(ctx, d, argc, argv);
  if (init == CM_RC_NOT_LOADED) return 0;
  if (init == CM_RC_INCOMPLETE)
    cid_set_state(ctx, DST_COMPLETE_OK, DRA_NONE);
  else if (init != 0)
    cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
  for (bool going = true; going;) {
    const uint16_t state = w->slot->dsst;
    bool restore = false;
    switch (state) {
      case DST_STARTED:
        started(ctx);
        restore = d.restore_each_pass;
        break;
      case DST_RESTARTED:
      case DST_CID_PROGRAM:
        if (state == DST_RESTARTED && !d.restarted) {
          cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
          break;
        }
      {
        // A post-script that failed after the program succeeded still
        // gives the other request its own result back.
        bool ran = false;
        going = program(ctx, d, ran);
        restore = d.restore_each_pass || ran;
        break;
      }
      case DST_COMPLETE_OK:
      case DST_COMPLETE_ERR:
        going = false;
        break;
      default:
        // The process starts the driver in no other state: end it failed.
        co_trc2(ctx, 1, TRC_CM, d.fn, "State %hu is not a state of the driver", state);
        cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
    }
    if (restore && !own_request(ctx, d)) *w->result = w->saved;
    cid_save(ctx);
  }
  co_trc2(ctx, 1, TRC_CM, d.fn, "%s has ended", d.title);
  return 0;
}

}  // namespace

uint16_t mroer(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  return run_driver(ctx, kRemove, entry, argc, argv);
}
uint16_t mroea(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  return run_driver(ctx, kAccept, entry, argc, argv);
}
uint16_t mroeu(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  return run_driver(ctx, kUninstall, entry, argc, argv);
}

}  // namespace kvxcid
