// The install driver's task entry mrxci, which walks the driver slot
// through its states (cmi.h), and its initialisation from "rrstatus" and the
// change file.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "agent/cm_dynsec.h"
#include "agent/cmi/cmi.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"

namespace {

constexpr const char kFn[] = "mrxci";
constexpr const char kStatusName[] = "rrstatus";
constexpr uint32_t kOpenChangeFile = CO_O_RDONLY | CO_O_DENYWR;

void set_state(CO_CTX ctx, uint16_t state, uint16_t action) {
  cm_drv_set_state(ctx, kFn, &cmi(ctx)->rrs, state, action);
}

void save(CO_CTX ctx) { cm_save_status(ctx, cmi(ctx)->rrs_path, &cmi(ctx)->rrs); }

// The nine script names of the unpack header lie one behind the other.
static_assert(offsetof(AG_UNPK_HEADER, preactivate) == offsetof(AG_UNPK_HEADER, scripts) + sizeof(CF_SCRIPTS));
constexpr int kScriptNames = 9;
char* script_name(CO_CTX ctx, int index) { return cmi(ctx)->unpk.scripts.preinstall + 256 * index; }

// The script names of the unpack header are the driver's procedure set.
static_assert(sizeof(CM_OP_PROCS_SET) == kScriptNames * 256);

uint16_t hwp_count(const uint8_t* hwp, size_t at) {
  uint16_t n;
  std::memcpy(&n, hwp + at, 2);
  return n;
}

const char* unless_nul(const char* field) { return std::strcmp(field, "NUL") == 0 ? nullptr : field; }

uint16_t no_memory(CO_CTX ctx, size_t bytes) {
  co_trc2(ctx, 1, TRC_CM, kFn, "Failed to allocate %u bytes of memory at initialization", unsigned(bytes));
  co_log2(ctx, KVXCM016E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(bytes));
  cm_set_failed(cmi(ctx)->current_result, cm_senses(0x0878, 0x0000));
  return CM_RC_NO_MEMORY;
}

void set_request_parts(CO_CTX ctx) {
  CMI_TWS* w = cmi(ctx);
  const bool send = w->rrs.reqtype == SND_INSTALL_REQ;
  co_trc2(ctx, 2, TRC_CM, kFn, send ? "Processing a SEND_AND_INSTALL request" : "Processing an INSTALL request");
  w->request_part = w->rrs.reqdata + (send ? CMI_SND_REQDATA_AT : 0);
  w->request_result = reinterpret_cast<CM_RESULT*>(w->rrs.report + (send ? CMI_SND_REPORT_AT : 0));
  w->current_result = w->request_result;
}

uint16_t read_lists(CO_CTX ctx) {
  CMI_TWS* w = cmi(ctx);
  w->tokens = reinterpret_cast<CO_TOKEN_LIST*>(new (std::nothrow) uint8_t[CM_TOKENS_SIZE]());
  if (!w->tokens) return no_memory(ctx, CM_TOKENS_SIZE);
  if (uint16_t rc = cm_read_tokens(ctx, w->work_area, w->tokens, w->current_result)) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Error reading token definitions file");
    return rc;
  }
  w->hwp = new (std::nothrow) uint8_t[CM_HWP_SIZE]();
  if (!w->hwp) return no_memory(ctx, CM_HWP_SIZE);
  if (uint16_t rc = cm_read_hwp(ctx, w->work_area, w->hwp, w->current_result)) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Error reading hardware prerequisites file");
    return rc;
  }
  return 0;
}

uint16_t open_change_file(CO_CTX ctx) {
  CMI_TWS* w = cmi(ctx);
  CF_ENVELOPE env{};
  if (uint16_t rc = cc_open(ctx, w->cfname, kOpenChangeFile, CC_OPEN_READ, nullptr, &w->cf, &env)) {
    cm_log_file_err(ctx, rc, w->cfname, nullptr, w->current_result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  co_trc2(ctx, 2, TRC_CM, kFn, "Change file %s opened OK, handle = %ld", w->cfname, long(w->cf.handle));
  w->cftype = env.cftype;
  std::memcpy(w->secure_key, env.secure_key, sizeof w->secure_key);
  w->glob = env.global_name;
  cc_ag_open_drv(ctx, &w->cf);
  uint16_t rc = cc_ag_read_hdr(ctx, &w->cf, &w->unpk);
  co_trc2(ctx, 2, TRC_CM, kFn, "Result of reading unpack header: %hx", rc);
  if (rc) {
    cm_log_file_err(ctx, rc, w->cfname, nullptr, w->current_result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  co_trc2(ctx, 2, TRC_CM, kFn, "UNPK_HDR.comp_type : %hu, numobjects: %hu, totobjects: %hu",
          uint16_t(w->unpk.comp.kind), w->unpk.numobjects, w->unpk.totobjects);
  if (env.numdynsects != 0) {
    co_trc2(ctx, 2, TRC_CM, kFn, "Dynamic change file");
    const CM_EVAL_CTX eval = {w->tokens, hwp_count(w->hwp, 0), w->hwp + 4, hwp_count(w->hwp, 2),
                              w->hwp + CM_HWP_USER_OFFSET, uint8_t(w->os_char)};
    if (uint16_t rc = cm_build_dys_list(ctx, &w->cf, w->current_result, &w->dys, &w->glob, &eval)) {
      co_trc2(ctx, 1, TRC_CM, kFn, "error building list of valid dys. rc %hx", rc);
      return rc;
    }
    cm_find_procs(ctx, reinterpret_cast<CM_OP_PROCS_SET*>(w->unpk.scripts.preinstall), nullptr, &w->dys);
  }
  return 0;
}

uint16_t substitute_header_names(CO_CTX ctx) {
  CMI_TWS* w = cmi(ctx);
  if (w->unpk.comp.kind == 2) {
    co_trc2(ctx, 3, TRC_CM, kFn, "Substituting tokens in compression fields");
    if (uint16_t rc = cmi_subst(ctx, w->unpk.comp.name, sizeof w->unpk.comp.name)) return rc;
    if (uint16_t rc = cmi_subst(ctx, w->unpk.comp.parms, sizeof w->unpk.comp.parms)) return rc;
  }
  co_trc2(ctx, 3, TRC_CM, kFn, "Substituting tokens in script names");
  for (int i = 0; i < kScriptNames; ++i)
    if (uint16_t rc = cmi_subst(ctx, script_name(ctx, i), 256)) return rc;
  return 0;
}

// DST_STARTED: nothing of the change file is used before its integrity is
// checked.
void run_started(CO_CTX ctx) {
  CMI_TWS* w = cmi(ctx);
  uint16_t rc = check_secure(ctx, &w->cf, w->secure_key, &w->glob, w->unpk.totobjects, w->cfname, w->current_result);
  if (rc == 0) rc = check_objects(ctx, &w->cf, w->unpk.totobjects, w->cfname, w->current_result);
  if (rc == 0) rc = build_ucf_bcf(ctx);
  if (rc == 0) rc = do_pre_checks(ctx);
  if (rc == 0 && w->unpk.scripts.preinstall[0]) {
    co_trc2(ctx, 2, TRC_CM, kFn, "Executuing Pre-Install script");
    rc = exec_pre_script(ctx, w->unpk.scripts.preinstall);
  }
  if (rc)
    set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
  else
    set_state(ctx, DST_UNBUNDLING, DRA_CALL_AGAIN);
}

void run_unbundling(CO_CTX ctx) {
  CMI_TWS* w = cmi(ctx);
  uint16_t rc = unbundle_changes(ctx);
  if (rc == 0 && w->unpk.scripts.postinstall[0]) {
    co_trc2(ctx, 2, TRC_CM, kFn, "Executuing Post-Install script");
    rc = exec_post_script(ctx, w->unpk.scripts.postinstall);
  }
  set_state(ctx, rc ? DST_COMPLETE_ERR : DST_COMPLETE_OK, DRA_NONE);
}

void close_all(CO_CTX ctx) {
  CMI_TWS* w = cmi(ctx);
  co_trc2(ctx, 2, TRC_CM, kFn, "Closing the Change File");
  cc_ag_close_drv(ctx, &w->cf);
  cc_close(ctx, &w->cf);
  if (w->bcf_handle != -1) {
    co_trc2(ctx, 2, TRC_CM, kFn, "Closing Backup Control File, handle=%ld", long(w->bcf_handle));
    co_close(ctx, w->bcf_handle);
    w->bcf_handle = -1;
  }
  if (w->ucf_handle != -1) {
    co_trc2(ctx, 2, TRC_CM, kFn, "Closing Uninstall Control File, handle=%ld", long(w->ucf_handle));
    co_close(ctx, w->ucf_handle);
    w->ucf_handle = -1;
  }
}

}  // namespace

uint16_t cmi_removability(CO_CTX ctx) {
  uint16_t v;
  std::memcpy(&v, cmi(ctx)->request_part + CMI_REMOVABILITY_AT, 2);
  return v;
}
uint16_t cmi_alter_active(CO_CTX ctx) {
  uint16_t v;
  std::memcpy(&v, cmi(ctx)->request_part + CMI_ALTER_ACTIVE_AT, 2);
  return v;
}
uint32_t* cmi_script_exit(CO_CTX ctx) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(cmi(ctx)->request_result) + CMI_SCRIPT_EXIT_AT);
}

uint16_t cmi_subst(CO_CTX ctx, char* text, uint16_t max) {
  return cm_subst_name(ctx, text, max, cmi(ctx)->tokens, cmi(ctx)->current_result);
}

uint16_t initialize_drv(CO_CTX ctx, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  CMI_TWS* w = cmi(ctx);
  std::memset(w, 0, CMI_TWS_USED);
  w->rrs_path = argv[1];
  w->os_char = argv[2] ? argv[2][0] : '\0';
  w->cf.handle = w->bcf_handle = w->acf_handle = w->ucf_handle = -1;
  co_trc2(ctx, 2, TRC_CM, kFn, "RRS File             : %s", w->rrs_path);
  const std::string path = w->rrs_path;
  const size_t cut = path.size() >= std::strlen(kStatusName) ? path.size() - std::strlen(kStatusName) : 0;
  cm_init_drv_log(ctx, path.substr(0, cut).c_str());
  if (cm_load_status(ctx, w->rrs_path, &w->rrs, 0) != 0) {
    co_trc2(ctx, 1, TRC_CM, kFn, "Failed to load RRS file");
    return co_trc_fn_.ret(CM_RC_NOT_LOADED);
  }
  RRS& r = w->rrs;
  w->work_area = r.work_area;
  w->backup_subdir = unless_nul(r.backup_subdir);
  w->service_subdir = unless_nul(r.service_subdir);
  w->uninstcf = r.uninstcf;
  w->cfname = r.cfname;
  co_trc2(ctx, 2, TRC_CM, kFn, "Work Area : %s, Change File : %s, Uninstall Ctrl File : %s", r.work_area, r.cfname,
          r.uninstcf);
  co_reg_correl(ctx, &r.rid, r.subreq_id, r.destination, 2, nullptr);
  if (r.cfi < 0 || r.cfi >= CM_SLOTS) return co_trc_fn_.ret(CM_RC_NOT_LOADED);
  w->slot = &r.slot[r.cfi];
  co_trc2(ctx, 2, TRC_CM, kFn, "Driver Index : %hd, Driver State : %hd, Recall Action: %hd", r.cfi, w->slot->dsst,
          w->slot->dsact);
  set_request_parts(ctx);
  if (uint16_t rc = read_lists(ctx)) return co_trc_fn_.ret(rc);
  if (uint16_t rc = open_change_file(ctx)) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(substitute_header_names(ctx));
}

uint16_t mrxci(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Install Driver (%s) has started", entry->name);
  CMI_TWS* w = cmi(ctx);
  char* args[3] = {argv[0], argc > 1 ? argv[1] : nullptr, argc > 2 ? argv[2] : nullptr};
  const uint16_t init = args[1] ? initialize_drv(ctx, args) : CM_RC_NOT_LOADED;
  if (init != CM_RC_NOT_LOADED) {
    if (init) {
      set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
      save(ctx);
    }
    for (bool running = true; running;) {
      switch (w->slot->dsst) {
        case DST_STARTED:
          run_started(ctx);
          save(ctx);
          break;
        case DST_UNBUNDLING:
          run_unbundling(ctx);
          save(ctx);
          break;
        case DST_COMPLETE_OK:
        case DST_COMPLETE_ERR:
          close_all(ctx);
          running = false;
          break;
        default:
          // The process starts the driver in no other state; end it failed.
          set_state(ctx, DST_COMPLETE_ERR, DRA_NONE);
          save(ctx);
      }
    }
  }
  cc_ag_close_drv(ctx, &w->cf);
  cc_close(ctx, &w->cf);
  cc_free_dys_list(ctx, &w->dys);
  delete[] reinterpret_cast<uint8_t*>(w->tokens);
  delete[] w->hwp;
  w->tokens = nullptr;
  w->hwp = nullptr;
  co_trc2(ctx, 1, TRC_CM, kFn, "Default Install Driver has ended");
  return 0;
}
