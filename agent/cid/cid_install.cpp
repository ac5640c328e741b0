// The CID install driver kvxcidi (entry mroei): initialisation from
// "rrstatus" and the change file's CID part (response files written, tokens
// substituted in every script and program name), the CID lines of the
// uninstall and backup control files, and the steps of cid.h's state
// diagram: maintenance programs, backup program, install program, each
// possibly across reboots, with the pre- and post-install scripts around
// them.
//
// Control-file lines written behind "CM Driver Section:":
//   uninstall control file  pre-uninstall, post-uninstall, uninstall program,
//                           its working directory, its parameters
//   "backup.ctl"            pre-remove, post-remove, remove program, working
//   (when backups are       directory, parameters, pre-accept, post-accept,
//   taken)                  accept program, working directory, parameters
// An empty line stands for an empty value.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "agent/cid/cid.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cid.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"

namespace kvxcid {

namespace {

constexpr const char kFn[] = "mroei";
constexpr int kScripts = 8;

CID_TWS* w_of(CO_CTX ctx) { return cid(ctx); }
uint16_t& word(CO_CTX ctx, int i) { return w_of(ctx)->slot->cid_words[i]; }
uint16_t high(uint16_t code) { return code >> 8; }
bool failed(CO_CTX ctx, uint16_t rc) { return rc != 0 && w_of(ctx)->slot->dsst == DST_COMPLETE_ERR; }

uint16_t request_word(CO_CTX ctx, size_t at) { return co::bytes::load16le(w_of(ctx)->request_part + at); }

uint16_t subst(CO_CTX ctx, char* text) { return cm_subst_name(ctx, text, 256, w_of(ctx)->tokens, w_of(ctx)->result); }

std::string rspfile_name(CO_CTX ctx, uint16_t n) {
  return std::string(w_of(ctx)->rrs.work_area) + "/RSPFILE" + std::to_string(n);
}

void set_request_parts(CO_CTX ctx) {
  CID_TWS* w = w_of(ctx);
  const bool send = w->rrs.reqtype == SND_INSTALL_REQ;
  co_trc2(ctx, 2, TRC_CM, kFn, send ? "Processing a SEND_AND_INSTALL request" : "Processing an INSTALL request");
  w->request_part = w->rrs.reqdata + (send ? CID_SND_REQDATA_AT : 0);
  uint8_t* report = w->rrs.report + (send ? CID_SND_REPORT_AT : 0);
  w->result = reinterpret_cast<CM_RESULT*>(report);
  w->script_exit = reinterpret_cast<uint32_t*>(report + CID_INSTALL_EXIT_AT);
}

uint16_t read_cid_part(CO_CTX ctx) {
  CID_TWS* w = w_of(ctx);
  CF_ENVELOPE env{};
  uint16_t rc = cc_open(ctx, w->rrs.cfname, CO_O_RDONLY | CO_O_DENYWR, CC_OPEN_READ, nullptr, &w->cf, &env);
  if (rc == 0) rc = cc_cid_open_drv(ctx, &w->cf);
  if (rc == 0) rc = cc_read_cid_unpk_hdr(ctx, &w->cf, &w->unpk);
  if (rc == 0) rc = cc_read_cid_info(ctx, &w->cf, &w->prof);
  if (rc == 0) rc = cc_read_cid_rsphdr(ctx, &w->cf, &w->rsp);
  if (rc == 0) rc = cc_read_cid_respfiles(ctx, &w->rsp, &w->cf, w->rrs.work_area, w->tokens);
  if (w->cf.handle != -1) cc_close(ctx, &w->cf);
  w->cf.handle = -1;
  if (rc == 0) return 0;
  co_trc2(ctx, 1, TRC_CM, kFn, "Failed to read the CID part of %s, rc=%hx", w->rrs.cfname, rc);
  cm_log_file_err(ctx, rc, w->rrs.cfname, nullptr, w->result, CM_SENSE_SET_CM);
  return CM_RC_FILE_ERR;
}

uint16_t subst_prog(CO_CTX ctx, char* program, char* parameters, char* workdir) {
  for (char* text : {workdir, parameters, program})
    if (uint16_t rc = subst(ctx, text)) return rc;
  return 0;
}

uint16_t subst_names(CO_CTX ctx) {
  CID_TWS* w = w_of(ctx);
  co_trc2(ctx, 3, TRC_CM, kFn, "Substituting tokens in script names");
  for (int i = 0; i < kScripts; ++i)
    if (uint16_t rc = subst(ctx, w->unpk.scripts.preinstall + 256 * i)) return rc;
  co_trc2(ctx, 3, TRC_CM, kFn, "Substituting tokens in CID names");
  uint16_t counter = 1;
  // A program with a response file sees RSPFILE name its file; one without
  // sees the value set last.
  const auto rspfile = [&](const CID_PROG_RSP& p) {
    if (p.rspfile[0]) cid_add_def_token(ctx, w->tokens, "RSPFILE", rspfile_name(ctx, counter++).c_str(), &w->added_tokens);
  };
  CID_PROFILE& p = w->prof;
  rspfile(p.install);
  if (uint16_t rc = subst_prog(ctx, p.install.program, p.install.parameters, p.install.workdir)) return rc;
  for (CID_PROG* q : {&p.backup, &p.accept, &p.remove, &p.uninstall})
    if (uint16_t rc = subst_prog(ctx, q->program, q->parameters, q->workdir)) return rc;
  p.maint_count = std::min<uint16_t>(p.maint_count, CID_MAINT_MAX);
  for (uint16_t i = 0; i < p.maint_count; ++i) {
    rspfile(p.maint[i]);
    if (uint16_t rc = subst_prog(ctx, p.maint[i].program, p.maint[i].parameters, p.maint[i].workdir)) return rc;
  }
  return 0;
}

uint16_t initialize_drv(CO_CTX ctx, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  CID_TWS* w = w_of(ctx);
  if (cm_drv_start(ctx, argc, argv, &w->rrs, w->status_path) != 0) return co_trc_fn_.ret(CM_RC_NOT_LOADED);
  w->slot = &w->rrs.slot[w->rrs.cfi];
  set_request_parts(ctx);
  w->tokens = reinterpret_cast<CO_TOKEN_LIST*>(new (std::nothrow) uint8_t[CM_TOKENS_SIZE]());
  if (!w->tokens) {
    co_log2(ctx, KVXCM016E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(CM_TOKENS_SIZE));
    cm_set_failed(w->result, cm_senses(0x0878, 0x0000));
    return co_trc_fn_.ret(CM_RC_NO_MEMORY);
  }
  if (uint16_t rc = cm_read_tokens(ctx, w->rrs.work_area, w->tokens, w->result)) return co_trc_fn_.ret(rc);
  if (uint16_t rc = read_cid_part(ctx)) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(subst_names(ctx));
}

uint16_t build_ucf_bcf(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  CID_TWS* w = w_of(ctx);
  const CF_SCRIPTS& s = w->unpk.scripts;
  const CID_PROFILE& p = w->prof;
  const char* ucf_lines[] = {s.preuninstall, s.postuninstall, p.uninstall.program, p.uninstall.workdir,
                             p.uninstall.parameters};
  int32_t ucf = -1;
  if (uint16_t rc = cm_init_ctl_file(ctx, w->rrs.uninstcf, ucf_lines, 5, &ucf, w->result)) return co_trc_fn_.ret(rc);
  co_close(ctx, ucf);
  if (w->rrs.take_backups == 0) return co_trc_fn_.ret(0);
  const char* bcf_lines[] = {s.preremove, s.postremove,  p.remove.program, p.remove.workdir, p.remove.parameters,
                             s.preaccept, s.postaccept, p.accept.program, p.accept.workdir, p.accept.parameters};
  int32_t bcf = -1;
  uint16_t rc = cm_drv_ctl_path(ctx, w->rrs.backup_subdir, "backup.ctl", w->ctl_path, w->result);
  if (rc == 0) rc = cm_init_ctl_file(ctx, w->ctl_path, bcf_lines, 10, &bcf, w->result);
  if (rc == 0) {
    co_close(ctx, bcf);
    return co_trc_fn_.ret(0);
  }
  co_trc2(ctx, 1, TRC_CM, kFn, "Backup Control File could not be set up, rc=%hx", rc);
  return co_trc_fn_.ret(
      cm_handle_bkup_err(ctx, &w->rrs, request_word(ctx, CID_REMOVABILITY_AT), rc, w->ctl_path, w->result));
}

uint16_t run_script(CO_CTX ctx, uint16_t kind, const char* command) {
  build_script_cmd(ctx, command);
  return cm_exec_script(ctx, kind, command, w_of(ctx)->result, w_of(ctx)->script_exit);
}

uint16_t run(CO_CTX ctx, const CID_PROG& prog, int slot_word, uint16_t step) {
  CID_TWS* w = w_of(ctx);
  return cid_run_pgrm(ctx, &w->rrs, w->result, w->slot, prog, word(ctx, slot_word), step);
}

// Each step returns false when the driver is to end after its save.
bool started(CO_CTX ctx) {
  CID_TWS* w = w_of(ctx);
  std::memset(w->slot->cid_words, 0, sizeof w->slot->cid_words);
  const char* pre = w->unpk.scripts.preinstall;
  if (pre[0] && run_script(ctx, CM_SCRIPT_PRE, pre) != 0)
    cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
  else if (build_ucf_bcf(ctx) != 0)
    cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
  else
    cid_set_state(ctx, DST_CID_MAINTENANCE, DRA_CALL_AGAIN);
  return true;
}

// Runs maintenance program i with `previous`; false on failure.
bool maintain(CO_CTX ctx, uint16_t i, uint16_t previous) {
  const CID_PROG prog = cid_prog_of(w_of(ctx)->prof.maint[i]);
  const uint16_t rc = cid_run_pgrm(ctx, &w_of(ctx)->rrs, w_of(ctx)->result, w_of(ctx)->slot, prog, previous,
                                   DST_CID_MAINTENANCE);
  if (failed(ctx, rc)) return false;
  word(ctx, CID_WORD_MAINT + i) = rc;
  return true;
}

bool maintenance(CO_CTX ctx) {
  const uint16_t n = w_of(ctx)->prof.maint_count;
  if (n == 0) {
    cid_set_state(ctx, DST_CID_BACKUP, DRA_CALL_AGAIN);
    return true;
  }
  if (word(ctx, CID_WORD_STARTED) >= n) {
    for (uint16_t i = 0; i < n; ++i) {
      const uint16_t previous = word(ctx, CID_WORD_MAINT + i);
      if (high(previous) != 0xFF) continue;
      co_trc2(ctx, 2, TRC_CM, kFn, "Re-Calling maintenance program");
      if (!maintain(ctx, i, previous)) return true;
      cid_save(ctx);
    }
  } else {
    for (uint16_t i = word(ctx, CID_WORD_STARTED); i < n; ++i) {
      if (!maintain(ctx, i, 0)) return true;
      word(ctx, CID_WORD_STARTED) = uint16_t(i + 1);
      cid_save(ctx);
    }
  }
  bool reboot = false;
  for (uint16_t i = 0; i < n; ++i) {
    uint16_t& w = word(ctx, CID_WORD_MAINT + i);
    reboot = reboot || high(w) == 0xFF || high(w) == 0xFE;
    if (high(w) == 0xFE) w = 0;
  }
  if (!reboot) {
    cid_set_state(ctx, DST_CID_BACKUP, DRA_CALL_AGAIN);
    return true;
  }
  cid_set_state(ctx, DST_CID_MAINTENANCE, DRA_BOOT_NOW_RECALL);
  return false;
}

bool backup(CO_CTX ctx) {
  CID_TWS* w = w_of(ctx);
  if (w->rrs.take_backups != 1) {
    cid_set_state(ctx, DST_CID_PROGRAM, DRA_CALL_AGAIN);
    return true;
  }
  uint16_t rc = run(ctx, w->prof.backup, CID_WORD_BACKUP, DST_CID_BACKUP);
  if (failed(ctx, rc)) {
    if (cm_handle_bkup_err(ctx, &w->rrs, request_word(ctx, CID_REMOVABILITY_AT), rc, w->prof.backup.program,
                           w->result) != 0) {
      if (!w->prof.backup.program[0]) co_log2(ctx, KVXCM622E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return true;
    }
    rc = 0;
  }
  word(ctx, CID_WORD_BACKUP) = rc;
  cid_save(ctx);
  if (high(rc) == 0xFF) {
    cid_set_state(ctx, DST_CID_BACKUP, DRA_BOOT_RECALL);
    return false;
  }
  cid_set_state(ctx, DST_CID_PROGRAM, high(rc) == 0xFE ? DRA_BOOT_RECALL : DRA_CALL_AGAIN);
  return high(rc) != 0xFE;
}

bool install(CO_CTX ctx) {
  CID_TWS* w = w_of(ctx);
  const uint16_t rc = run(ctx, cid_prog_of(w->prof.install), CID_WORD_INSTALL, DST_CID_PROGRAM);
  if (failed(ctx, rc)) return true;
  word(ctx, CID_WORD_INSTALL) = rc;
  cid_save(ctx);
  const char* post = w->unpk.scripts.postinstall;
  if ((rc == 0 || high(rc) == 0xFE) && post[0] && run_script(ctx, CM_SCRIPT_POST, post) != 0) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Failed to execute Post-Install script; rc = %hx", rc);
    cid_set_state(ctx, DST_COMPLETE_ERR, DRA_CALL_AGAIN);
    return true;
  }
  if (rc == 0) {
    cid_set_state(ctx, DST_COMPLETE_OK, DRA_CALL_AGAIN);
    return true;
  }
  cid_set_state(ctx, high(rc) == 0xFF ? DST_CID_PROGRAM : DST_COMPLETE_OK, DRA_BOOT_RECALL);
  return false;
}

// The end of the request: the response files go, a missing one is fine.
bool complete(CO_CTX ctx) {
  CID_TWS* w = w_of(ctx);
  for (uint16_t n = 1; n <= CID_RSPFILES; ++n) {
    const std::string name = rspfile_name(ctx, n);
    const uint16_t rc = co_remove(ctx, name.c_str(), 0);
    if (rc == 0 || rc == CO_RC_FILE_NOT_FOUND) continue;
    co_log2(ctx, KVXCM354E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    cm_set_failed(w->result, cm_senses(0x0879, 0x0001));
    cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
    return false;
  }
  cid_set_state(ctx, w->slot->dsst, DRA_NONE);
  return false;
}

bool step(CO_CTX ctx) {
  switch (w_of(ctx)->slot->dsst) {
    case DST_STARTED:
      return started(ctx);
    case DST_CID_MAINTENANCE:
      return maintenance(ctx);
    case DST_CID_BACKUP:
      return backup(ctx);
    case DST_CID_PROGRAM:
      return install(ctx);
    case DST_COMPLETE_OK:
    case DST_COMPLETE_ERR:
      return complete(ctx);
    default:
      // The process starts the driver in no other state: end it failed.
      co_trc2(ctx, 1, TRC_CM, kFn, "State %hu is not a state of the CID install driver", w_of(ctx)->slot->dsst);
      cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
      return true;
  }
}

}  // namespace

uint16_t mroei(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  co_trc2(ctx, 1, TRC_CM, kFn, "CID Install Driver (%s) has started", entry->name);
  CID_TWS* w = w_of(ctx);
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  w->cf.handle = -1;
  const uint16_t init = initialize_drv(ctx, argc, argv);
  if (init != CM_RC_NOT_LOADED) {
    if (init != 0) {
      cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
      cid_save(ctx);
    } else if (request_word(ctx, CID_ALTER_ACTIVE_AT) == CID_ALTER_SERVICE) {
      // A CID program installs into the active area only.
      co_log2(ctx, KVXCM353E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      cm_set_failed(w->result, cm_senses(0x080C, 0x0007));
      cid_set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
      cid_save(ctx);
    }
    for (bool going = true; going;) {
      going = step(ctx);
      cid_save(ctx);
    }
  }
  delete[] reinterpret_cast<uint8_t*>(w->tokens);
  w->tokens = nullptr;
  co_trc2(ctx, 1, TRC_CM, kFn, "CID Install Driver has ended");
  return 0;
}

}  // namespace kvxcid
