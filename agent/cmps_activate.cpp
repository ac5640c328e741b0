// Activation, quiesce and reboot of the change-management process: the
// ACTIVATE_REQ processor activate_rp, the quiesce check, chk_and_reboot (the
// one place that restarts the machine; the install, remove and uninstall
// handlers call it when a driver asks for a reboot) and the reboot-completed
// report that start-up owes the server after every restart.
//
// minst of an activate request:
//     0 --(force yes)--> 4 --(boot set up, reboot)--> [boot: the activation
//     |                  |     manager sets 100]
//     | (force 16)       | (set-up or reboot failed, set-up undone)
//     v                  v
//   100 <----------------+       100: the report holds the outcome
// Each pass is saved before the next begins, so a restart resumes at the
// saved state; the reboot happens with 4 on disk.
//
// Reboot-completed report block ('PR', 5248 bytes), record at 28:
//   28+56 req_id of the last request  28+414 type 31  28+420 originator
//   28+484, 28+548 the agent's own name  28+1920 status 0  28+4936 the user
//   of an activate request  28+4954 rpt_word
#include <cstring>
#include <string>

#include "agent/cmps.h"
#include "mora/cc/cc_services.h"
#include "mora/co/bytes.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/reboot.h"
#include "mora/co/service.h"
#include "mora/co/trace.h"
#include "mora/co/uexit.h"
#include "mora/rb/rb_api.h"
#include "mora/rs/rs.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kForceNo = 16;
constexpr uint16_t kMinstBoot = 4;
constexpr uint16_t kRebootReturned = 4017;
constexpr uint32_t kNotQuiesced = cm_senses(0x0838, 0x001A);
constexpr uint32_t kRebootFailed = cm_senses(0x0838, 0x0024);
constexpr size_t kQuiesceCodeAt = 8;  // ACTIVATE_RPT: the quiesce script's completion code
constexpr uint16_t kRebootNow = 1, kRebootDelayed = 2;
constexpr uint16_t kSetUp = 1, kUndo = 2;
constexpr char kQuiesceScript[] = "KVXQUIES.BAT";

constexpr uint16_t kRebootBlockLen = 5248;
constexpr uint16_t kRebootComp = 31;
constexpr size_t kRptOrigin2 = 484;
constexpr size_t kRptUser = 4936;
constexpr size_t kRptUserLen = CMPS_RQ_RPT_WORD - kRptUser;
constexpr size_t kNameLen = 64;
constexpr size_t kStatusAt = CMPS_RQ_DATA;
constexpr char kBlockLabel[] = "REBOOTRP";
constexpr uint16_t kExists = 8450;

void pass_done(CO_CTX ctx, uint16_t minst) {
  DACA_TWS* w = daca(ctx);
  w->rrs.minst = minst;
  std::memset(w->rrs.slot, 0, sizeof w->rrs.slot);
  cm_save_status(ctx, w->process.rrs_path, &w->rrs);
}

// The boot-time activation set up; once more after undoing a failed try.
uint16_t set_up_boot(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  uint16_t rc = co_dam_bootup(ctx, kSetUp, w->process.request_out);
  if (rc == 0) return 0;
  co_dam_bootup(ctx, kUndo, w->process.request_out);
  return co_dam_bootup(ctx, kSetUp, w->process.request_out);
}

// State 4: set up the boot, then restart; back here only when that failed.
uint16_t boot_into_activation(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  CM_RESULT* cm = cm_result_of(&w->rrs);
  if (uint16_t rc = set_up_boot(ctx); rc != 0) {
    co_log2(ctx, KVXCM114E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    cm_set_failed(cm, kRebootFailed);
    return CMPS_FAILED;
  }
  chk_and_reboot(ctx, w->rrs.report);
  co_dam_bootup(ctx, kUndo, w->process.request_out);
  return CMPS_FAILED;
}

// State 100: the activation manager's messages, copied once, then the outcome.
uint16_t report_outcome(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  uint16_t kind = 0;
  if (co_check_obj(ctx, w->process.drvlog_path, &kind) == kExists && kind == CO_OBJ_FILE) {
    co_log2(ctx, KVXCM116I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    log_drv_messages(ctx);
    co_log2(ctx, KVXCM117I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  }
  return cm_result_of(&w->rrs)->status != 0 ? CMPS_FAILED : 0;
}

void put_name(uint8_t* at, const char* name) {
  bytes::field_put(reinterpret_cast<char*>(at), kNameLen, bytes::field_get(name, kNameLen));
}

void fill_reboot_report(CO_CTX ctx, uint8_t* block) {
  DACA_TWS* w = daca(ctx);
  const RRS& r = w->rrs;
  std::memset(block, 0, kRebootBlockLen);
  bytes::store16le(block + RB_OFF_CODE, rb_code('P', 'R'));
  bytes::store16le(block + RB_OFF_LENGTH, kRebootBlockLen);
  std::memcpy(block + RB_OFF_HANDLE, w->startapi + RB_OFF_HANDLE, 8);
  uint8_t* rec = block + CMPS_RPT_REQ;
  cc_init_unsol_rpt(ctx, rec);
  std::memcpy(rec + CMPS_RQ_REQID, &r.rid, sizeof r.rid);
  bytes::store16le(rec + CMPS_RQ_TYPE, kRebootComp);
  const char* own = co_tcb(ctx)->target;
  for (size_t at : {CMPS_RQ_ORIGINATOR, kRptOrigin2, CMPS_RQ_DEST}) put_name(rec + at, own);
  bytes::store16le(rec + kStatusAt, 0);
  bytes::store16le(rec + CMPS_RQ_RPT_WORD, r.rpt_word);
  if (r.reqtype == ACTIVATE_REQ) {
    put_name(rec + CMPS_RQ_ORIGINATOR, r.originator);
    // The user is the leading string of the request id.
    const auto* rid = reinterpret_cast<const char*>(&r.rid);
    bytes::field_put(reinterpret_cast<char*>(rec + kRptUser), kRptUserLen,
                     bytes::field_get(rid, std::min(sizeof r.rid, kRptUserLen - 1)));
  }
}

}  // namespace

uint16_t activate_rp(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  uint16_t result = 0;
  for (;;) {
    switch (r.minst) {
      case 0:
        if (bytes::load16le(r.reqdata) == kForceNo) {
          uint32_t code = 0;
          check_quiesced(ctx, true, r.report, &code);
          result = CMPS_FAILED;
          pass_done(ctx, CM_MINST_COMPLETE);
        } else {
          pass_done(ctx, kMinstBoot);
        }
        break;
      case kMinstBoot:
        result = boot_into_activation(ctx);
        pass_done(ctx, CM_MINST_COMPLETE);
        break;
      case CM_MINST_COMPLETE: {
        const uint16_t outcome = report_outcome(ctx);
        return result != 0 ? result : outcome;
      }
      default:
        // No other state is ever saved: a damaged record fails the request.
        co_trc2(ctx, 1, TRC_CM, "activate_rp", "Unexpected minor state %hu", r.minst);
        cm_set_failed(cm_result_of(&r), kRebootFailed);
        result = CMPS_FAILED;
        pass_done(ctx, CM_MINST_COMPLETE);
        break;
    }
  }
}

uint16_t check_quiesced(CO_CTX ctx, bool check_only, uint8_t* report, uint32_t* code) {
  *code = 2;
  if (!check_only) {
    uint32_t exit_code = 2;
    cm_run_command(ctx, kQuiesceScript, daca(ctx)->process.request_out, &exit_code);
    *code = exit_code;
  }
  co_trc2(ctx, 2, TRC_CM, "check_quiesced", "Quiesce completion code %u", static_cast<unsigned>(*code));
  if (*code == 0) return 1;
  if (check_only) {
    co_log2(ctx, KVXCM107E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    cm_set_failed(reinterpret_cast<CM_RESULT*>(report), kNotQuiesced);
    bytes::store32le(report + kQuiesceCodeAt, *code);
  }
  return 0;
}

uint16_t chk_and_reboot(CO_CTX ctx, uint8_t* report) {
  DACA_TWS* w = daca(ctx);
  CM_RESULT* cm = reinterpret_cast<CM_RESULT*>(report);
  if (uint16_t rc = co_chk_empty_drv(ctx); rc != 0) {
    co_log2(ctx, KVXCM108E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    cm_set_failed(cm, kNotQuiesced);
    return kRebootReturned;
  }
  co_log2(ctx, KVXCM103I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  if ((w->rrs.reqflags & CMPS_DISCONNECTED) == 0) cmps_stop_session(ctx);
  uint32_t code = 0;
  const uint16_t action = check_quiesced(ctx, false, report, &code) ? kRebootNow : kRebootDelayed;
  const uint16_t rc = co_reboot(ctx, action, w->process.request_out);
  // Back here: no restart is under way. The session went with step 3.
  char server[kNameLen + 1] = {};
  std::memcpy(server, w->startapi + RB_ON_SERVER, kNameLen);
  const uint16_t located = locate_server(ctx, server, 0);
  co_log2(ctx, KVXCM108E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  cm_set_failed(cm, kRebootFailed);
  if (located == CM_RC_SHUTDOWN) {
    co_log2(ctx, KVXCM002I, nullptr, CO_MSG_LOG, nullptr, "%hx", CM_RC_SHUTDOWN);
    co_exit_immediate(0);
  }
  return kRebootReturned;
}

uint16_t send_reboot_comp_rpt(CO_CTX ctx) {
  co::TaskMemory memory(ctx, kRebootBlockLen, kBlockLabel);
  auto* block = memory.get<uint8_t>();
  if (block == nullptr) {
    co_log2(ctx, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(kRebootBlockLen));
    return CM_RC_NO_MEMORY;
  }
  fill_reboot_report(ctx, block);
  uint8_t* rec = block + CMPS_RPT_REQ;
  co_call_uexit(ctx, CO_UEXIT_DACA_REPORT, rec);
  if (!cmps_fully_disconnected(ctx)) cmps_queue_block(ctx, block, kRebootBlockLen);
  // Start-up calls this before the process opens its own workspace; a
  // task holds one handle of the CM status lock, so an open one is used.
  RS_HANDLE own{};
  RS_HANDLE* handle = daca(ctx)->rs_ws.sem != nullptr ? &daca(ctx)->rs_ws : &own;
  if (handle == &own)
    if (uint16_t rc = rs_open(ctx, &own); rc != 0) return rc;
  uint16_t result = 0;
  rs_mobc_cm_reboot(ctx, reinterpret_cast<const QUEUE_ENTRY*>(rec), handle, &result);
  co_trc2(ctx, 3, TRC_CM, "send_reboot_comp_rpt", "rs_mobc_cm_reboot result %hu", result);
  if (handle == &own) rs_close(ctx, &own);
  return 0;
}
