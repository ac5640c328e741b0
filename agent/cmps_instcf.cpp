// Installing one change file of an install request: finding it (the local
// repository for a disconnected install; else the server, copied into the
// work file or read in place on the mounted remote repository), its tokens
// and dynamic sections, its driver names resolved, the remote directories
// it needs mounted for the driver call, the control files, and the install
// driver's call.
//
// The copy from the server goes in chunks whose end is recorded in
// cf_offset (RRS), saved at most every 5 seconds and after the envelope and
// the first part, so a copy cut short resumes where its record says:
//
//   cf_offset          what the next copy does
//   0                  envelope into a new work file, then the rest
//   < 2752             the rest of the envelope into the work file
//   < first part end   the rest of the first part
//   >= first part end  the rest: into chngfil2 (two-part change file,
//                      created empty only when the transfer starts at its
//                      first byte) or on into chngfile
//
// A change file that fails its integrity check (check_secure) is refused
// before anything is made for it.
//
// Every path after the change file is found ends through one clean-up: the
// mounts made for the driver call are undone and the lists freed; a driver
// that never ran takes the control files made for it along.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cm_dynsec.h"
#include "agent/cmps_cf.h"
#include "agent/cmps_install.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/cc/cc_transfer.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/kvxfs.h"
#include "mora/rb/rb_api.h"
#include "mora/rh/rh_catalog.h"
#include "mora/sf/kvxsf.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kSensesNoMemory = cm_senses(0x0878, 0x0000);
constexpr uint32_t kSensesRemoteDirs = cm_senses(0x0838, 0x0051);
constexpr uint32_t kSensesUnmount = cm_senses(0x0838, 0x0052);
constexpr uint32_t kSensesTokenLeft = cm_senses(0x0838, 0x0040);
constexpr uint16_t kNoEntry = 20485;
constexpr uint16_t kNotFound = 8449;
constexpr uint16_t kLostLink2 = 12308;
constexpr uint16_t kAnySystem = 99;
constexpr size_t kGlBlockLen = 2572;
constexpr size_t kGlEntry = 104;
constexpr size_t kGlIndex = 2568;
constexpr size_t kExtendAt = 478;        // install part
constexpr size_t kAlterActive = 468;     // install part
constexpr size_t kExtensionResult = 484; // install report
constexpr size_t kPreReqExit = 492;      // install report
constexpr uint32_t kOpenTransfer = CO_O_RDWR | CO_O_DENYRW;
constexpr uint32_t kOpenFresh = CO_O_CREAT | CO_O_TRUNC;
constexpr char kSignature[] = "Quillon CF";
constexpr char kOldSignature[] = "Quillon/2 CF";
constexpr uint16_t kGenericTypes[] = {0, 2, 4, 5, 6, 7, 11, 13, 14};

const uint8_t* session(CO_CTX ctx) { return daca(ctx)->startapi + RB_OFF_HANDLE; }
bool lost_link(uint16_t rc) { return rc == CMPS_XPORT_FAIL || rc == kLostLink2; }
bool is_old_format(const CF_ENVELOPE& env) { return std::strncmp(env.signature, kOldSignature, sizeof env.signature) == 0; }

uint16_t file_failed(CO_CTX ctx, uint16_t code, const std::string& name, const char* path, CM_RESULT* result) {
  cm_log_file_err(ctx, code, name.c_str(), path, result, CM_SENSE_SET_CM);
  return CMPS_FAILED;
}

std::string dotted_of(CO_CTX ctx, const dc_glob* glob) {
  char dotted[DC_GLOB_DOT_MAX + 8] = {};
  return co_glob_to_dot(ctx, dotted, glob);
}

// The change file of a disconnected install, from the local repository:
// its path in `cf_path`. 0 or 4006.
uint16_t find_local(CO_CTX ctx, const dc_glob* glob, const std::string& dotted, char* cf_path, uint8_t* report,
                    CM_RESULT* result) {
  cat_entry entry{};
  if (uint16_t rc = fs_match_name(ctx, glob, &entry); rc != 0)
    return file_failed(ctx, rc == kNoEntry ? kNotFound : rc, dotted, nullptr, result);
  const uint16_t fs = co_get_filesys(ctx);
  const char* name = fs < 8 && entry.local_names[fs][0] != '\0' ? entry.local_names[fs] : entry.local_names[0];
  char local[256] = {};
  std::memcpy(local, name, strnlen(name, sizeof local - 1));
  add_def_def_cat_toks(ctx, reinterpret_cast<const uint8_t*>(&entry));
  if (write_tokens(ctx, daca(ctx)->tokens, result) != 0) return CMPS_FAILED;
  if (uint16_t rc = sf_token_subst(ctx, local, co_tcb(ctx)->target); rc != 0)
    return file_failed(ctx, rc, dotted, nullptr, result);
  if (cf_place_name(ctx, local, report) != 0) return CMPS_FAILED;
  std::memcpy(cf_path, local, 256);
  return 0;
}

// Asks the server where the change file lies ('GL'): its catalog entry into
// `entry` and its local name there into `server_name`. 0, 0x3005 or 4006.
uint16_t ask_location(CO_CTX ctx, const dc_glob* glob, const std::string& dotted, const char* cf_path, uint8_t* entry,
                      char* server_name, CM_RESULT* result) {
  uint8_t* block = daca(ctx)->daca_work;
  cc_rb_init(block, RB_GET_CAT_LOC, kGlBlockLen, session(ctx));
  std::memcpy(block + 28, glob, sizeof *glob);
  const uint16_t rc = cp_rb_api(ctx, block);
  if (lost_link(rc)) return CMPS_XPORT_FAIL;
  if (rc != 0) return file_failed(ctx, rc, dotted, cf_path, result);
  std::memcpy(entry, block + kGlEntry, CE_LEN);
  const uint16_t index = std::min<uint16_t>(bytes::load16le(block + kGlIndex), 7);
  const char* name = reinterpret_cast<const char*>(entry + CE_LOCAL_NAMES + 256 * index);
  std::memset(server_name, 0, 256);
  std::memcpy(server_name, name, strnlen(name, 255));
  return 0;
}

uint16_t fetch(CO_CTX ctx, const dc_glob* glob, const char* path, uint32_t flags, uint32_t offset, uint32_t length,
               uint16_t extend, uint16_t* xstatus, bool progress) {
  char server_file[256] = {};
  return cc_get_file(ctx, session(ctx), glob, server_file, path, flags, offset, length, extend, xstatus,
                     progress ? cm_chkp_get : nullptr, 0, 100);
}

// One open and close of a change file for its envelope (old: the older format).
uint16_t read_envelope(CO_CTX ctx, const char* path, bool old, CF_ENVELOPE* env) {
  cfhandle h{};
  h.handle = -1;
  const uint16_t rc = old ? cc_open_qlon2_cf(ctx, path, CO_O_RDONLY, CC_OPEN_READ, nullptr, &h, env)
                          : cc_open(ctx, path, CO_O_RDONLY, CC_OPEN_READ, nullptr, &h, env);
  cc_close(ctx, &h);
  return rc;
}

// Holds the change file open for steps 3 to 8.
struct OpenCf {
  CO_CTX ctx;
  cfhandle h;
  OpenCf(CO_CTX c) : ctx(c) {
    std::memset(&h, 0, sizeof h);
    h.handle = -1;
  }
  ~OpenCf() { cc_close(ctx, &h); }
};

// Steps 3 to 8 on the open change file; `dys` receives the sections that apply.
uint16_t read_change_file(CO_CTX ctx, const dc_glob* glob, const char* path, const std::string& dotted,
                          std::vector<RDIR>* rdirs, DC_LIST* dys, CM_RESULT* result);

// The change file's own tokens merged into the task's table.
uint16_t merge_tokens(CO_CTX ctx, cfhandle* h, uint16_t n, const char* path, const std::string& dotted,
                      CM_RESULT* result) {
  std::vector<DC_TOKEN> read(n);
  if (uint16_t rc = cc_read_tokens(ctx, h, read.data()); rc != 0) return file_failed(ctx, rc, dotted, path, result);
  const uint16_t own = static_cast<const BN_CFG*>(co_croca(ctx, 1))->machine_type;
  std::vector<DC_TOKEN> kept;
  for (const DC_TOKEN& t : read) {
    if (t.os != kAnySystem && t.os != own) continue;
    auto same = std::find_if(kept.begin(), kept.end(),
                             [&](const DC_TOKEN& k) { return std::strncmp(k.name, t.name, sizeof k.name) == 0; });
    if (same == kept.end())
      kept.push_back(t);
    else if (same->os == kAnySystem && t.os == own)
      *same = t;
  }
  std::vector<CO_TOKEN_DEF> add(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) std::memcpy(&add[i], &kept[i], sizeof add[i]);
  if (add_new_tokens(ctx, static_cast<uint16_t>(add.size()), add.data(), result) != 0) return CMPS_FAILED;
  return write_tokens(ctx, daca(ctx)->tokens, result) != 0 ? CMPS_FAILED : 0;
}

// The envelope's driver names and commands with their tokens resolved.
uint16_t resolve_names(CO_CTX ctx, CF_ENVELOPE& env, CM_RESULT* result) {
  char* fields[] = {env.install_drv, env.remove_drv, env.accept_drv, env.uninstall_drv,
                    env.activate_drv, env.prereq_cmd, env.postreq_cmd};
  for (char* field : fields) {
    if (cm_subst_field(ctx, field, 256)) continue;
    co_log2(ctx, KVXCM024E, nullptr, CO_MSG_LOG, nullptr, "%s", field);
    cm_set_failed(result, kSensesTokenLeft);
    return CMPS_FAILED;
  }
  return 0;
}

uint16_t read_change_file(CO_CTX ctx, const dc_glob* glob, const char* path, const std::string& dotted,
                          std::vector<RDIR>* rdirs, DC_LIST* dys, CM_RESULT* result) {
  DACA_TWS* w = daca(ctx);
  CF_ENVELOPE& env = cmps_envelope(ctx);
  OpenCf cf(ctx);
  if (uint16_t rc = cc_open(ctx, path, CO_O_RDONLY, CC_OPEN_READ, nullptr, &cf.h, &env); rc != 0)
    return file_failed(ctx, rc, path, nullptr, result);
  if (w->rrs.driver_condition != 0 && std::find(std::begin(kGenericTypes), std::end(kGenericTypes), env.cftype) ==
                                          std::end(kGenericTypes))
    co_log2(ctx, KVXCM635W, nullptr, CO_MSG_LOG, nullptr, "%s", "");
  if (cf.h.rdir_count != 0) {
    rdirs->resize(cf.h.rdir_count);
    // A handle block has 16 slots: more remote directories cannot be mounted.
    if (cf.h.rdir_count > CM_MOUNT_HANDLES || cc_read_rem_dir(ctx, &cf.h, rdirs->data()) != 0) {
      rdirs->clear();
      cm_set_failed(result, kSensesRemoteDirs);
      co_log2(ctx, KVXCM608E, nullptr, CO_MSG_LOG, nullptr, "%s", "");
      return CMPS_FAILED;
    }
  }
  if (env.numdeftokens != 0) {
    if (uint16_t rc = merge_tokens(ctx, &cf.h, env.numdeftokens, path, dotted, result); rc != 0) return rc;
  }
  if (env.numdynsects != 0) {
    const uint8_t* hwp = w->hwp_list;
    const CM_EVAL_CTX eval{w->tokens, bytes::load16le(hwp), hwp + 4, bytes::load16le(hwp + 2),
                           hwp + CM_HWP_USER_OFFSET, w->target_os};
    if (uint16_t rc = cm_build_dys_list(ctx, &cf.h, result, dys, glob, &eval); rc != 0) return rc;
    CM_REQ_PROCS procs;
    std::memcpy(procs.prereq_cmd, env.prereq_cmd, 256);
    std::memcpy(procs.postreq_cmd, env.postreq_cmd, 256);
    cm_find_procs(ctx, nullptr, &procs, dys);
    std::memcpy(env.prereq_cmd, procs.prereq_cmd, 256);
    std::memcpy(env.postreq_cmd, procs.postreq_cmd, 256);
  }
  cc_close(ctx, &cf.h);
  return resolve_names(ctx, env, result);
}

void older_format_drivers(CF_ENVELOPE& env) {
  const auto set = [](char* field, const char* name) {
    std::memset(field, 0, 256);
    std::strcpy(field, name);
  };
  set(env.install_drv, "kvxpcfi2");
  set(env.uninstall_drv, "kvxcmu");
  set(env.activate_drv, "kvxcmt1");
  set(env.accept_drv, "kvxcma");
  set(env.remove_drv, "kvxcmr");
  env.prereq_cmd[0] = env.postreq_cmd[0] = '\0';
}

// What one call made and must undo.
struct CallState {
  CallState(CO_CTX c, CM_RESULT* r) : ctx(c), result(r) {}
  CO_CTX ctx;
  CM_RESULT* result;
  std::vector<RDIR> rdirs;
  std::array<uint32_t, CM_MOUNT_HANDLES> handles{};
  bool cf_mounted = false;
  DC_LIST dys{};
  std::vector<std::array<uint32_t, CM_MOUNT_HANDLES>> dys_handles;
  bool dys_mounted = false;
  char ucf[256] = {}, bcf[256] = {}, acf[256] = {};
  bool made_ctl = false;

  ~CallState() { cc_free_dys_list(ctx, &dys); }

  // Mounts for the driver call: 0 or 4006 (result set).
  uint16_t mount() {
    cf_mounted = true;
    if (!rdirs.empty() &&
        mount_file_system(ctx, rdirs.data(), static_cast<uint16_t>(rdirs.size()), handles.data(), result) != 0) {
      cm_set_failed(result, kSensesRemoteDirs);
      return CMPS_FAILED;
    }
    for (DC_LIST_ELEMENT* e = dys.first; e != nullptr; e = e->next) {
      auto& section = *static_cast<dys_summary*>(e->data);
      if (section.numremotedirs == 0) continue;
      dys_mounted = true;
      dys_handles.emplace_back();
      if (section.numremotedirs > CM_MOUNT_HANDLES ||
          mount_file_system(ctx, section.rdir, section.numremotedirs, dys_handles.back().data(), result) != 0) {
        cm_set_failed(result, kSensesRemoteDirs);
        return CMPS_FAILED;
      }
    }
    return 0;
  }
  // Undoes the mounts: `rc` or, after a failed unmount, 4006 (0838/0052).
  uint16_t unmount(uint16_t rc) {
    const auto failed = [&] {
      cm_set_failed(result, kSensesUnmount);
      rc = CMPS_FAILED;
    };
    if (cf_mounted && !rdirs.empty() &&
        unmount_file_system(ctx, rdirs.data(), static_cast<uint16_t>(rdirs.size()), handles.data(), result) != 0)
      failed();
    if (!dys_mounted) return rc;
    size_t block = 0;
    for (DC_LIST_ELEMENT* e = dys.first; e != nullptr && block < dys_handles.size(); e = e->next) {
      auto& section = *static_cast<dys_summary*>(e->data);
      if (section.numremotedirs == 0) continue;
      if (unmount_file_system(ctx, section.rdir, section.numremotedirs, dys_handles[block++].data(), result) != 0) {
        failed();
        break;
      }
    }
    return rc;
  }
};

std::string in_dir(const char* dir, const char* leaf) { return std::string(dir) + "/" + leaf; }

// Steps 11: the control files found again or made. 0 or 4006.
uint16_t control_files(CO_CTX ctx, CallState& s, const std::string& dotted, const uint8_t* part) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  const CF_ENVELOPE& env = cmps_envelope(ctx);
  const bool alter = bytes::load16le(part + kAlterActive) == 48;
  const char* name = dotted.c_str();
  if (r.slot[r.cfi].dsst != DST_STARTED) {
    if (cm_locate_ucf(ctx, name, nullptr, w->ucf_path, s.ucf, s.result) != 0) return CMPS_FAILED;
    if (r.take_backups == 1 && locate_acf_bcf(ctx, CM_LOCATE_BCF, name, 0, nullptr, s.bcf, s.result) != 0)
      return CMPS_FAILED;
    if (alter && locate_acf_bcf(ctx, CM_LOCATE_ACF, name, 0, nullptr, s.acf, s.result) != 0) return CMPS_FAILED;
    return 0;
  }
  s.made_ctl = true;
  uint16_t rc = create_ucf(ctx, name, s.ucf, s.result);
  if (rc == 0 && r.take_backups == 1) rc = create_bcf(ctx, name, s.bcf, part, s.result);
  if (rc == 0 && alter)
    rc = create_acf(ctx, name, s.acf, env.activate_drv, "INSTALL", env.prereq_cmd, env.postreq_cmd,
                    bytes::load16le(part + kExtendAt), s.result);
  if (rc == 0) return 0;
  if (s.ucf[0] != '\0') co_remove(ctx, s.ucf, 0);
  if (s.bcf[0] != '\0') co_delete_obj(ctx, s.bcf, nullptr);
  return CMPS_FAILED;
}

// The driver did not run: what was made for it goes.
void remove_control_files(CO_CTX ctx, const CallState& s) {
  DACA_TWS* w = daca(ctx);
  co_remove(ctx, in_dir(w->ucf_path, "uninst.bck").c_str(), 0);
  if (s.bcf[0] != '\0') co_remove(ctx, in_dir(s.bcf, "backup.bck").c_str(), 0);
  if (!s.made_ctl) return;
  if (s.ucf[0] != '\0') co_remove(ctx, s.ucf, 0);
  if (s.bcf[0] != '\0') co_delete_obj(ctx, s.bcf, nullptr);
  if (s.acf[0] != '\0') {
    char line[CM_SCF_LINE];
    CM_RESULT scratch{};
    cm_modify_scf(ctx, line, w->service_path, w->work_path, s.acf, &scratch);
  }
}

// The ".bck" copies of a driver that finished: 0 or the existence check's error.
uint16_t remove_backup_copies(CO_CTX ctx, const CallState& s) {
  std::vector<std::string> copies = {in_dir(daca(ctx)->ucf_path, "uninst.bck")};
  if (s.bcf[0] != '\0') copies.push_back(in_dir(s.bcf, "backup.bck"));
  for (const std::string& copy : copies) {
    uint16_t type = 0;
    const uint16_t rc = co_check_obj(ctx, copy.c_str(), &type);
    if (rc == 8450)
      co_remove(ctx, copy.c_str(), 0);
    else if (rc != 0)
      return rc;
  }
  return 0;
}

void set_field(char* field, const char* text) {
  std::memset(field, 0, 256);
  std::memcpy(field, text, strnlen(text, 255));
}

}  // namespace

uint16_t cm_get_cf_part_1(CO_CTX ctx, const dc_glob* glob, const char* path, CF_ENVELOPE* env, uint16_t extend,
                          uint16_t* xstatus) {
  RRS& r = daca(ctx)->rrs;
  if (r.cf_offset < CF_ENVELOPE_LEN) {
    const uint32_t flags = kOpenTransfer | (r.cf_offset == 0 ? kOpenFresh : 0);
    if (uint16_t rc = fetch(ctx, glob, path, flags, r.cf_offset, CF_ENVELOPE_LEN - r.cf_offset, extend, xstatus, true))
      return rc;
    cm_chkp_set(ctx, CF_ENVELOPE_LEN);
  }
  const uint16_t rc = read_envelope(ctx, path, false, env);
  if (rc != 0 && rc != CC_ERR_SIGNATURE) return rc;
  if (rc == CC_ERR_SIGNATURE || std::strncmp(env->signature, kSignature, sizeof env->signature) != 0) {
    if (uint16_t again = fetch(ctx, glob, path, kOpenTransfer | kOpenFresh, 0, 0, extend, xstatus, false)) return again;
    return read_envelope(ctx, path, true, env);
  }
  if (r.cf_offset < env->part1_len) {
    if (uint16_t part = fetch(ctx, glob, path, kOpenTransfer, r.cf_offset, env->part1_len - r.cf_offset, extend,
                              xstatus, true))
      return part;
    cm_chkp_set(ctx, env->part1_len);
  }
  return 0;
}

uint16_t cm_get_cf_parts(CO_CTX ctx, const dc_glob* glob, const char* path, const char* path2, uint16_t extend,
                         uint16_t* xstatus) {
  DACA_TWS* w = daca(ctx);
  w->chkp_deadline = co_start_timer(ctx, 5);
  CF_ENVELOPE& env = cmps_envelope(ctx);
  if (uint16_t rc = cm_get_cf_part_1(ctx, glob, path, &env, extend, xstatus)) return rc;
  if (is_old_format(env)) return CC_ERR_OLD_FORMAT;
  const uint32_t at = w->rrs.cf_offset;
  if (env.split_flag != 0)
    return fetch(ctx, glob, path2, kOpenTransfer | (at <= env.part1_len ? kOpenFresh : 0), at, 0, extend, xstatus,
                 true);
  return fetch(ctx, glob, path, kOpenTransfer, at, 0, extend, xstatus, true);
}

uint16_t inst_change_file(CO_CTX ctx, const dc_glob* glob, uint16_t getservcf, char* cf_path, const char* cf2_path,
                          RRS* rrs, uint8_t* part, uint8_t* report, CM_RESULT* result, RDIR* rdir, bool* mounted,
                          uint32_t* handle) {
  DACA_TWS* w = daca(ctx);
  const std::string dotted = dotted_of(ctx, glob);
  CF_ENVELOPE& env = cmps_envelope(ctx);
  bool old_format = false;
  if (rrs->reqflags & CMPS_DISCONNECTED) {
    if (uint16_t rc = find_local(ctx, glob, dotted, cf_path, report, result)) return rc;
  } else {
    uint8_t entry[CE_LEN];
    char server_name[256];
    if (uint16_t rc = ask_location(ctx, glob, dotted, cf_path, entry, server_name, result)) return rc;
    add_def_def_cat_toks(ctx, entry);
    if (write_tokens(ctx, w->tokens, result) != 0) return CMPS_FAILED;
    if (uint16_t rc = install_from(ctx, rrs, server_name, glob, cf_path, result, rdir, mounted, handle)) return rc;
    if (getservcf == 1 && rrs->file_from == CM_FROM_COPY) {
      uint16_t xstatus = bytes::load16le(report + kExtensionResult);
      const uint16_t rc = cm_get_cf_parts(ctx, glob, cf_path, cf2_path, bytes::load16le(part + kExtendAt), &xstatus);
      bytes::store16le(report + kExtensionResult, xstatus);
      if (lost_link(rc)) {
        co_log2(ctx, KVXCM006W, nullptr, CO_MSG_LOG, nullptr, "%s",
                std::string(bytes::field_get(reinterpret_cast<const char*>(w->startapi + RB_ON_SERVER), 64)).c_str());
        return CMPS_XPORT_FAIL;
      }
      if (rc == CC_ERR_OLD_FORMAT) {
        std::memset(env.signature, 0, sizeof env.signature);
        std::memcpy(env.signature, kOldSignature, sizeof kOldSignature - 1);
        old_format = true;
      } else if (rc != 0) {
        return file_failed(ctx, rc, dotted, cf_path, result);
      }
    }
  }
  CallState s(ctx, result);
  if (!old_format) {
    if (uint16_t rc = read_change_file(ctx, glob, cf_path, dotted, &s.rdirs, &s.dys, result)) return rc;
    // A change file whose objects are not those its key was made from runs
    // nothing: no mount, no control file, no driver.
    if (check_secure(ctx, cf_path, result) != 0) return CMPS_FAILED;
  } else {
    older_format_drivers(env);
  }
  uint16_t rc = s.mount();
  if (rc == 0) rc = control_files(ctx, s, dotted, part);
  if (rc != 0) return s.unmount(rc);

  const std::string command = std::string(env.install_drv[0] != '\0' ? env.install_drv : "NONE") + " " +
                              w->process.rrs_path + " " + static_cast<char>(w->target_os);
  set_field(rrs->work_area, w->work_path);
  set_field(rrs->backup_subdir, s.bcf[0] != '\0' ? s.bcf : "NUL");
  set_field(rrs->service_subdir, s.acf[0] != '\0' ? s.acf : "NUL");
  set_field(rrs->uninstcf, s.ucf);
  set_field(rrs->cfname, cf_path);
  set_field(rrs->cfname2, env.split_flag != 0 ? cf2_path : "NUL");
  uint32_t exit_code = bytes::load32le(report + kPreReqExit);
  rc = call_cm_driver(ctx, command.c_str(), env.prereq_cmd, env.postreq_cmd, CM_OP_INSTALL, result, &exit_code,
                      KVXCM044E);
  bytes::store32le(report + kPreReqExit, exit_code);
  if (rc == CM_RC_SHUTDOWN) return s.unmount(rc);
  if (rc != 0) {
    const uint32_t senses = cm_senses(result->sense1, result->sense2);
    if (senses == cm_senses(0x0838, 0x002B) || senses == cm_senses(0x0838, 0x003E) ||
        senses == cm_senses(0x080C, 0x0007))
      remove_control_files(ctx, s);
    return s.unmount(CMPS_FAILED);
  }
  const uint16_t state = rrs->slot[rrs->cfi].dsst;
  if (state == DST_COMPLETE_OK || state == DST_COMPLETE_ERR) rc = remove_backup_copies(ctx, s);
  return s.unmount(rc);
}
