// The install request processor's choice of the next change file and the
// reset of recall actions after a reboot.
//
// A driver leaves a recall action in its slot; the processor calls next the
// change file whose action ranks highest:
//
//   action               value  rank
//   DRA_BOOT_NOW_RECALL    5     6    reboot at once, then call again
//   DRA_CALL_AGAIN         0     5    call again before anything else
//   DRA_AFTER_COREQS       3     4    call again after the corequisites
//   DRA_BOOT_RECALL        1     3    reboot, then call again
//   DRA_BOOT_ONLY          2     2    reboot, nothing more
//   DRA_NONE               4     1    done: never chosen
//
// Among equal ranks the first met walking from the slot after `cfi` wins.
//
// The install request processor install_rp follows below.
#include "agent/cmps_install.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>

#include "agent/cmps_cf.h"
#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"

namespace {

constexpr std::array<int, 6> kRank = {5, 3, 2, 4, 1, 6};  // indexed by the recall action

int rank_of(uint16_t action) { return action < kRank.size() ? kRank[action] : 0; }

}  // namespace

CF_ENVELOPE& cmps_envelope(CO_CTX ctx) {
  static std::mutex mutex;
  static std::map<CO_CTX, CF_ENVELOPE> kept;
  std::lock_guard lock(mutex);
  return kept[ctx];
}

int16_t get_next_cfindex(CO_CTX, const RRS* rrs, uint16_t direction, uint16_t count) {
  if (count == 0) return -1;
  count = std::min<uint16_t>(count, CM_SLOTS);
  int c = rrs->cfi < 0 ? 0 : rrs->cfi;
  if (c >= count) c = count - 1;
  int best = rank_of(DRA_NONE);
  int16_t next = -1;
  for (int i = 0; i < count; ++i) {
    c = direction == 1 ? (c + 1) % count : (c + count - 1) % count;
    const int rank = rank_of(rrs->slot[c].dsact);
    if (rank > best) {
      best = rank;
      next = static_cast<int16_t>(c);
    }
  }
  return next;
}

void init_recall_acts(CO_CTX, RRS* rrs, uint16_t count) {
  for (int i = 0; i < std::min<int>(count, CM_SLOTS); ++i) {
    uint16_t& action = rrs->slot[i].dsact;
    if (action == DRA_BOOT_ONLY)
      action = DRA_NONE;
    else if (action == DRA_BOOT_RECALL)
      action = DRA_AFTER_COREQS;
    else if (action == DRA_BOOT_NOW_RECALL)
      action = DRA_CALL_AGAIN;
  }
}

// ---- install_rp ----------------------------------------------------------------
//
// States (minst), each saved in rrstatus before the next begins; a new
// minst always comes with cleared driver slots:
//
//   0 start ──> 1 install change files ──> 3 accept / delete partial backups ──> 100
//        │              │    └──────────────────────────────────────────────────> 100
//        └─> 100        └──> 2 back out ──> 100
//
// In 1 the driver slots steer the order (get_next_cfindex); a lost link or
// a shutdown returns at once and the next start resumes in 1 with the
// change file of cfi.
namespace {

namespace bytes = co::bytes;

constexpr size_t kSndInstallPart = 2532;
constexpr size_t kSndInstallReport = 16;
// Install part.
constexpr size_t kCoreqLen = 76;
constexpr int kCoreqs = 6;
constexpr size_t kRemovability = 462, kAutoAccept = 464, kAlterActive = 468, kForceExec = 476, kExtend = 478;
// Install report.
constexpr size_t kDestructive = 2, kEffective = 464, kArStatus = 470, kArEffective = 472, kAcceptStatus = 474,
                 kRStatus = 476, kAllInstalled = 478, kForceStatus = 482, kPreReqExit = 492, kFailingCf = 496;
constexpr size_t kNameInRequest = 1522;
constexpr uint32_t kSensesFailed = cm_senses(0x0838, 0x0024);
constexpr uint32_t kSensesUnmount = cm_senses(0x0838, 0x0052);
constexpr uint16_t kMinstBackOut = 2, kMinstAccept = 3;

struct InstallRun {
  uint8_t* part = nullptr;
  uint8_t* report = nullptr;
  CM_RESULT* result = nullptr;
  uint16_t n_cfs = 1;
  bool looked_up = false;
  RDIR rdir{};
  uint32_t handle = 0;
  bool mounted = false;
  bool reboot_asked = false;
  std::string chngfile, chngfil2;

  uint16_t word(size_t at) const { return bytes::load16le(part + at); }
  void put(size_t at, uint16_t v) { bytes::store16le(report + at, v); }
};

void set_minst(RRS& r, uint16_t minst) {
  r.minst = minst;
  std::memset(r.slot, 0, sizeof r.slot);
}

void save(CO_CTX ctx) { cm_save_status(ctx, daca(ctx)->process.rrs_path, &daca(ctx)->rrs); }

const dc_glob* cf_glob(CO_CTX ctx, const InstallRun& run, int16_t index) {
  if (index == 0) return reinterpret_cast<const dc_glob*>(cmps_request(ctx) + kNameInRequest);
  return reinterpret_cast<const dc_glob*>(run.part + kCoreqLen * (index - 1));
}

std::string dotted(CO_CTX ctx, const dc_glob* glob) {
  char out[DC_GLOB_DOT_MAX + 8] = {};
  return co_glob_to_dot(ctx, out, glob);
}

uint16_t count_cfs(const uint8_t* part) {
  uint16_t n = 1;
  while (n <= kCoreqs && reinterpret_cast<const dc_glob*>(part + kCoreqLen * (n - 1))->text[0] != '\0') ++n;
  return n;
}

std::string work_file(CO_CTX ctx, const char* name) {
  char out[512];
  co_build_objname(ctx, daca(ctx)->work_path, name, out, sizeof out);
  return out;
}

void failed_cf(CO_CTX ctx, InstallRun& run, int16_t index) {
  std::memcpy(run.report + kFailingCf, cf_glob(ctx, run, index), kCoreqLen);
}

// minst 0: the files of the drivers and the remote repository prepared.
uint16_t start(CO_CTX ctx, InstallRun& run) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  cm_chkp_set(ctx, 0);
  co_log2(ctx, run.word(kAlterActive) == 32 ? KVXCM022I : KVXCM021I, nullptr, CO_MSG_LOG, nullptr, "%s", "");
  const uint16_t removability = run.word(kRemovability);
  co_log2(ctx, removability == 16 ? KVXCM053I : removability == 32 ? KVXCM054I : KVXCM052I, nullptr, CO_MSG_LOG,
          nullptr, "%s", "");
  if (write_hwp(ctx, w->hwp_list, run.result) != 0 || write_tokens(ctx, w->tokens, run.result) != 0) {
    set_minst(r, CM_MINST_COMPLETE);
    return CMPS_FAILED;
  }
  r.take_backups = removability == 16 || removability == 32 ? 1 : 0;
  find_rem_repos(ctx, &run.rdir, run.result);
  run.looked_up = true;
  run.mounted = false;
  set_minst(r, 1);
  save(ctx);
  return 0;
}

// The end of minst 1: work files removed, the repository unmounted, the
// report of a complete install. 0 or 4006 (unmount failed). A back-out is
// saved as such before the work files go: a restart must not resume the
// copy of the failed change file into a work file that is gone.
uint16_t finish_install(CO_CTX ctx, InstallRun& run) {
  RRS& r = daca(ctx)->rrs;
  uint16_t rc = 0;
  uint16_t type = 0;
  if (r.minst == kMinstBackOut) cm_chkp_set(ctx, 0);
  if (r.file_from == CM_FROM_COPY && co_check_obj(ctx, run.chngfile.c_str(), &type) == 8450)
    co_remove(ctx, run.chngfile.c_str(), 0);
  if (co_check_obj(ctx, run.chngfil2.c_str(), &type) == 8450) co_remove(ctx, run.chngfil2.c_str(), 0);
  if (run.mounted && unmount_file_system(ctx, &run.rdir, 1, &run.handle, run.result) != 0) {
    cm_set_failed(run.result, kSensesUnmount);
    rc = CMPS_FAILED;
  }
  run.mounted = false;
  if (r.minst == kMinstBackOut) return rc;
  run.result->status = 0;
  run.put(kEffective, run.word(kAlterActive) == 48 ? 32 : run.reboot_asked ? 40 : 16);
  run.put(kAllInstalled, 32);
  run.put(kRStatus, r.take_backups == 1 ? 16 : 32);
  if (run.word(kForceExec) == 16) run.put(kForceStatus, 16);
  const uint16_t accept = run.word(kAutoAccept);
  const bool partial = run.word(kRemovability) == 32 && r.take_backups == 0;
  set_minst(r, partial || accept == 16 || accept == 32 ? kMinstAccept : CM_MINST_COMPLETE);
  save(ctx);
  return rc;
}

// minst 1: the change files in the order their drivers ask for.
uint16_t install_all(CO_CTX ctx, InstallRun& run) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  init_recall_acts(ctx, &r, run.n_cfs);
  run.chngfile = work_file(ctx, "chngfile");
  run.chngfil2 = work_file(ctx, "chngfil2");
  int16_t last = -1;
  if (!run.looked_up) {
    find_rem_repos(ctx, &run.rdir, run.result);
    run.looked_up = true;
  }
  for (;;) {
    if (r.cfi < 0 || r.cfi >= run.n_cfs) r.cfi = static_cast<int16_t>(run.n_cfs - 1);
    const dc_glob* glob = cf_glob(ctx, run, r.cfi);
    const std::string name = dotted(ctx, glob);
    const uint16_t action = r.slot[r.cfi].dsact;
    if (action == DRA_BOOT_RECALL || action == DRA_BOOT_ONLY || action == DRA_BOOT_NOW_RECALL) {
      chk_and_reboot(ctx, run.report);
      failed_cf(ctx, run, r.cfi);
      cm_set_failed(run.result, kSensesFailed);
      set_minst(r, kMinstBackOut);
      break;
    }
    // A cleared slot (started, call again) is a change file whose driver has
    // not run yet: its first install, not a call that the driver asked for.
    const bool fresh = action == DRA_CALL_AGAIN && r.slot[r.cfi].dsst == DST_STARTED;
    co_log2(ctx, fresh ? KVXCM051I : KVXCM032I, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    const uint16_t getservcf = r.cfi != last ? 1 : 0;
    r.cfindex_failure = static_cast<uint16_t>(r.cfi);
    char cf_path[256] = {};
    bytes::field_put(cf_path, sizeof cf_path, run.chngfile);
    const uint16_t rc = inst_change_file(ctx, glob, getservcf, cf_path, run.chngfil2.c_str(), &r, run.part,
                                         run.report, run.result, &run.rdir, &run.mounted, &run.handle);
    if (rc == CMPS_XPORT_FAIL || rc == CM_RC_SHUTDOWN) return rc;
    if (rc != 0) {
      failed_cf(ctx, run, r.cfi);
      set_minst(r, kMinstBackOut);
      break;
    }
    if (r.slot[r.cfi].dsst == DST_COMPLETE_OK)
      co_log2(ctx, KVXCM033I, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    if (cmps_envelope(ctx).reboot_required != 0) run.reboot_asked = true;
    cm_chkp_set(ctx, 0);
    const int16_t next = get_next_cfindex(ctx, &r, 1, run.n_cfs);
    if (next < 0) break;
    last = r.cfi;
    r.cfi = next;
    r.file_from = CM_FROM_UNDECIDED;
    save(ctx);
  }
  return finish_install(ctx, run);
}

// minst 2: the changes of a failed install backed out as far as they can be.
uint16_t back_out(CO_CTX ctx, InstallRun& run) {
  RRS& r = daca(ctx)->rrs;
  cm_chkp_set(ctx, 0);
  const uint16_t removability = run.word(kRemovability);
  uint8_t scratch[8] = {};
  uint8_t no_name[kCoreqLen] = {};
  uint32_t scratch_exit = 0;
  if (removability == 16 || (removability == 32 && r.take_backups == 1)) {
    if (remove_rh(ctx, 4, scratch, nullptr, no_name, &scratch_exit) != 0) {
      run.put(kArStatus, 40);
      run.put(kRStatus, 16);
      run.put(kEffective, 48);
    } else {
      run.result->status = 1;
      run.put(kArStatus, 16);
      run.put(kArEffective, 16);
      run.put(kRStatus, 48);
    }
  } else if (removability == 32) {
    run.put(kArStatus, 48);
    run.put(kRStatus, 32);
    const uint16_t rc = accept_rh(ctx, 2, scratch, nullptr, no_name, &scratch_exit);
    co_trc2(ctx, 3, TRC_CM, "install_rp", "partial backups deleted: %hu", rc);
  } else if (removability == 48 && (run.result->destructive != 0 || r.cfindex_failure != 0)) {
    run.result->destructive = 1;
    run.put(kRStatus, 32);
  }
  if (run.word(kForceExec) == 16) run.put(kForceStatus, 32);
  set_minst(r, CM_MINST_COMPLETE);
  save(ctx);
  return CMPS_FAILED;
}

// minst 3: the installed changes accepted, or the partial backups deleted.
uint16_t accept_changes(CO_CTX ctx, InstallRun& run) {
  RRS& r = daca(ctx)->rrs;
  uint8_t scratch[8] = {};
  uint8_t no_name[kCoreqLen] = {};
  uint32_t scratch_exit = 0;
  uint16_t rc;
  if (run.word(kRemovability) != 32 || r.take_backups == 1) {
    uint32_t exit_code = bytes::load32le(run.report + kPreReqExit);
    rc = accept_rh(ctx, 1, scratch, nullptr, run.report + kFailingCf, &exit_code);
    bytes::store32le(run.report + kPreReqExit, exit_code);
  } else {
    rc = accept_rh(ctx, 2, scratch, nullptr, no_name, &scratch_exit);
  }
  run.put(kAcceptStatus, rc != 0 ? 32 : 16);
  run.put(kRStatus, 32);
  set_minst(r, CM_MINST_COMPLETE);
  save(ctx);
  return 0;
}

uint16_t complete(InstallRun& run) {
  const uint16_t status = run.result->status;
  if ((status == 0 || status == 1) && run.word(kAcceptStatus) != 32) run.put(kDestructive, 0);
  return status != 0 ? CMPS_FAILED : 0;
}

// The driver mode and condition a request may carry in vector 19.
void take_driver_vector(CO_CTX ctx) {
  RRS& r = daca(ctx)->rrs;
  const uint16_t length = cmps_request_len(ctx);
  if (length == 0) return;
  const auto* data = static_cast<const uint8_t*>(co_v_struc_ptr(ctx, cmps_request(ctx), length, V_INST_DRV));
  if (data == nullptr || bytes::load16le(data - 2) < 4) return;
  r.driver_mode = bytes::load16le(data);
  r.driver_condition = bytes::load16le(data + 2);
  save(ctx);
}

}  // namespace

uint16_t install_rp(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  take_driver_vector(ctx);
  InstallRun run;
  const bool plain = r.reqtype == INSTALL_REQ;
  run.part = plain ? r.reqdata : r.reqdata + kSndInstallPart;
  r.extend_jfs = run.word(kExtend);
  r.extended_jfs = r.extend_jfs == 16 ? 48 : 255;
  if (r.majst != 1) {
    if (uint16_t rc = cf_store_rp(ctx); rc != 0) return rc;
    r.majst = 1;
    set_minst(r, 0);
  }
  run.report = plain ? r.report : r.report + kSndInstallReport;
  run.result = reinterpret_cast<CM_RESULT*>(run.report);
  run.n_cfs = count_cfs(run.part);
  r.num_cfs = run.n_cfs;
  uint16_t rc = 0;
  if (r.minst != 0 && r.minst != CM_MINST_COMPLETE) {
    for (int file = 0; file < 2; ++file) {
      const uint16_t read = file == 0 ? cm_read_tokens(ctx, w->work_path, w->tokens, run.result)
                                      : cm_read_hwp(ctx, w->work_path, w->hwp_list, run.result);
      if (read == 0) continue;
      set_minst(r, r.minst == 1 ? kMinstBackOut : CM_MINST_COMPLETE);
      rc = CMPS_FAILED;
    }
  }
  for (;;) {
    switch (r.minst) {
      case 0:
        if (uint16_t started = start(ctx, run); started != 0) return started;
        break;
      case 1:
        if (uint16_t done = install_all(ctx, run); done == CMPS_XPORT_FAIL || done == CM_RC_SHUTDOWN)
          return done;
        else if (done != 0)
          rc = done;
        break;
      case kMinstBackOut: rc = back_out(ctx, run); break;
      case kMinstAccept: accept_changes(ctx, run); break;
      case CM_MINST_COMPLETE: {
        const uint16_t status = complete(run);
        return status != 0 ? status : rc;
      }
      default:
        // A state this processor never writes: the request ends failed.
        co_log2(ctx, KVXCM010E, nullptr, CO_MSG_LOG, nullptr, "%u|%s|%hu", 1008u, w->process.rrs_path, r.minst);
        cm_set_failed(run.result, kSensesFailed);
        set_minst(r, CM_MINST_COMPLETE);
        save(ctx);
        break;
    }
  }
}
