// The uninstall request: every uninstall control file of the directory
// whose change file belongs to the request's component (the name before its
// REF, UPD or FIX part) is taken back by its uninstall driver, the way its
// CM state asks (the server's record by 'QE', or the agent's own database
// for a disconnected request).
//
//   CM state of the change file            option 32         other option
//   4, 5 installed inactive                1 DELETE_SERVICE  1 DELETE_SERVICE
//   0, 2, 3, 8, 9 active or reboot pending 3 RESTORE_ACTIVE  2 RESTORE_SERVICE (activation)
//   6 removed inactive                     4 DELSERV_RESTACT 5 none (48: activation)
//   any other                              5 none            5 none
//
// States (minst), each saved: 0 start -> 4 walk the directory -> 100.
// While in 4, `cur_ucf` names the file being handled and slot 0 its driver;
// the file is deleted once it is done. A process stopped in the walk (a
// kill, 4010, a lost link) comes back in 4: the walk resumes at `cur_ucf`
// while that file is there, and files done before are gone.
#include <cstring>
#include <string>

#include "agent/cmps_install.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kOptionAt = 0;                       // uninstall request data
constexpr size_t kIndicatorAt = 8, kFailingAt = 16;  // uninstall report
constexpr uint16_t kMinstWalk = 4;
constexpr uint16_t kEndOfDir = 8199;
constexpr uint16_t kQeLen = 224;
constexpr uint16_t kNotFound = 0x2002, kNoLock = 0x3006;
constexpr uint8_t CM_I_NR_ACTIVE = 3;
constexpr uint32_t kSensesFailed = cm_senses(0x0838, 0x0024);
constexpr int kHeadLines = 5;

const char* const kActionWords[] = {"", "DELETE_SERVICE", "RESTORE_SERVICE", "RESTORE_ACTIVE", "DELSERV_RESTACT"};

void save(CO_CTX ctx) { cm_save_status(ctx, daca(ctx)->process.rrs_path, &daca(ctx)->rrs); }

void set_path(char* field, const std::string& value) { bytes::field_put(field, 256, value); }

CM_RESULT* report_result(CO_CTX ctx) { return cm_result_of(&daca(ctx)->rrs); }

void set_indicator(CO_CTX ctx, uint16_t value) { bytes::store16le(daca(ctx)->rrs.report + kIndicatorAt, value); }

// The name before its only REF, UPD or FIX part ("" and false when it has
// none or several).
bool split_component(CO_CTX ctx, const std::string& dotted, std::string* component) {
  dc_glob glob;
  if (co_dot_to_glob(ctx, &glob, dotted.c_str()) != 0) return false;
  const uint8_t part = co_find_subtree(ctx, &glob);
  if (part >= DC_GLOB_TOKENS) return false;
  const size_t at = glob.offset[part];
  *component = at == 0 ? std::string() : dotted.substr(0, at - 1);
  return true;
}

std::string component_of(CO_CTX ctx, const std::string& dotted) {
  std::string component;
  return split_component(ctx, dotted, &component) ? component : dotted;
}

bool belongs(CO_CTX ctx, const std::string& dotted, const std::string& component) {
  std::string own;
  return split_component(ctx, dotted, &own) && own == component;
}

// Lines 1 to 5 of an uninstall control file.
struct UcfHead {
  std::string name, pre, post, driver, activate;
};

uint16_t read_head(CO_CTX ctx, const std::string& path, UcfHead* head) {
  CM_CTL_READER reader;
  CM_RESULT* result = report_result(ctx);
  if (uint16_t rc = co_open_text(ctx, path.c_str(), &reader.info, reader.buffer, sizeof reader.buffer, nullptr,
                                 CO_TEXT_QUIET)) {
    cm_log_file_err(ctx, rc, path.c_str(), nullptr, result, CM_SENSE_SET_CM);
    return CMPS_FAILED;
  }
  std::string* fields[kHeadLines] = {&head->name, &head->pre, &head->post, &head->driver, &head->activate};
  uint16_t rc = 0;
  for (int i = 0; i < kHeadLines && rc == 0; ++i) {
    char* line = nullptr;
    rc = co_get_text(ctx, i == 0 ? CO_TEXT_FIRST : CO_TEXT_NEXT, &reader.info, &line);
    if (rc != 0) {
      cm_log_file_err(ctx, rc, path.c_str(), nullptr, result, CM_SENSE_SET_CM);
    } else if (!line) {
      cm_log_eof_err(ctx, path.c_str(), result);
      rc = CMPS_FAILED;
    } else {
      *fields[i] = line;
    }
  }
  co_close_text(ctx, &reader.info);
  return rc != 0 ? CMPS_FAILED : 0;
}

void failed_name(CO_CTX ctx, const std::string& name) {
  cmps_put_glob(ctx, daca(ctx)->rrs.report + kFailingAt, name);
}

}  // namespace

uint16_t get_cm_status(CO_CTX ctx, const std::string& name, uint8_t* state, CM_RESULT* result) {
  DACA_TWS* w = daca(ctx);
  dc_glob glob;
  co_dot_to_glob(ctx, &glob, name.c_str());
  const char* target = reinterpret_cast<const char*>(w->startapi + RB_ON_TARGET);
  const size_t target_len = strnlen(target, 64);
  CM_STATUS record{};
  uint16_t rc;
  if (w->rrs.reqflags & CMPS_DISCONNECTED) {
    const CMS_KEY key{target, &glob};
    rc = db_get(ctx, DB_CMS, 2, const_cast<CMS_KEY*>(&key), &record, sizeof record);
  } else {
    uint8_t* block = w->daca_work;
    std::memset(block, 0, kQeLen);
    cc_rb_init(block, RB_QUERY_ENTRY, kQeLen, w->startapi + RB_OFF_HANDLE);
    block[27] = 0;
    bytes::store16le(block + RB_OFF_LIST_FLAGS, 1);
    bytes::store16le(block + RB_QE_REC_TYPE, DB_CMS);
    bytes::store16le(block + RB_QE_REC_SIZE, sizeof record);
    bytes::store16le(block + RB_QE_WANTED, sizeof record);
    bytes::store16le(block + RB_QE_KEY_KIND, 2);
    bytes::store16le(block + RB_QE_KEY_OFF1, 0);
    bytes::store16le(block + RB_QE_KEY_OFF2, static_cast<uint16_t>(target_len + 1));
    std::memcpy(block + RB_QE_DATA, target, target_len);
    std::memcpy(block + RB_QE_DATA + target_len + 1, &glob, sizeof glob);
    rc = cp_rb_api(ctx, block);
    if (rc == CMPS_XPORT_FAIL) return rc;
    if (rc == 0 || rc == kNoLock)
      std::memcpy(&record, block + RB_QE_DATA, std::min<size_t>(bytes::load16le(block + RB_QE_WANTED), sizeof record));
  }
  if (rc == kNotFound || rc == DBE_NOT_FOUND) {
    *state = CM_I_NR_ACTIVE;
    return 0;
  }
  if (rc != 0 && rc != kNoLock) {
    cm_log_file_err(ctx, rc, name.c_str(), nullptr, result, CM_SENSE_SET_CM);
    return CMPS_FAILED;
  }
  *state = record.status & 0x0F;
  return 0;
}

uint16_t get_uninst_act(CO_CTX ctx, uint16_t option, const std::string& name, uint16_t* action, bool* activation,
                        CM_RESULT* result) {
  *activation = false;
  uint8_t state = 0;
  if (uint16_t rc = get_cm_status(ctx, name, &state, result)) return rc;
  switch (state) {
    case 4:
    case 5: *action = 1; break;
    case 0:
    case 2:
    case 3:
    case 8:
    case 9:
      *action = option == 32 ? 3 : 2;
      *activation = option != 32;
      break;
    case 6:
      *action = option == 32 ? 4 : 5;
      *activation = option == 48;
      break;
    default: *action = 5;
  }
  return 0;
}

uint16_t get_next_ucf(CO_CTX ctx, CO_DIR** listing, std::string* name) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  name->clear();
  char entry[256];
  uint16_t rc;
  if (r.cur_ucf[0]) {
    char path[512];
    co_build_objname(ctx, w->ucf_path, r.cur_ucf, path, sizeof path);
    uint16_t type = 0;
    if (co_check_obj(ctx, path, &type) == 8450) {
      while ((rc = co_readdir(ctx, listing, entry, sizeof entry)) == 0)
        if (std::strcmp(entry, r.cur_ucf) == 0) break;
      if (rc == 0) *name = entry;
      return rc;
    }
    std::memset(r.cur_ucf, 0, sizeof r.cur_ucf);
  }
  while ((rc = co_readdir(ctx, listing, entry, sizeof entry)) == 0)
    if (std::strncmp(entry, "UC", 2) == 0) break;
  if (rc == 0) *name = entry;
  return rc;
}

uint16_t uninst_chng_file(CO_CTX ctx, const std::string& name, uint16_t action, const std::string& ucf,
                          const std::string& driver, const std::string& activate, const std::string& pre,
                          const std::string& post) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  CM_RESULT* result = report_result(ctx);
  auto fail = [&] {
    failed_name(ctx, name);
    return CMPS_FAILED;
  };
  char backup[256] = {}, service[256] = {};
  const uint16_t found = locate_acf_bcf(ctx, CM_LOCATE_BCF, name.c_str(), 0, nullptr, backup, result);
  if (found != 0 && found != CM_RC_NOT_FOUND) return fail();
  uint16_t staged = 0;
  if (action == 1 || action == 4) {
    staged = locate_acf_bcf(ctx, CM_LOCATE_ACF, name.c_str(), 0, nullptr, service, result);
    if (staged == CM_RC_NOT_FOUND) {
      co_trc2(ctx, 2, TRC_CM, "uninst_chng_file", "Failure occurred during cleanup - not calling driver");
      action = 5;
    } else if (staged != 0) {
      return fail();
    }
  } else if (action == 2) {
    const uint16_t rc = r.slot[0].dsst != DST_STARTED
                            ? locate_acf_bcf(ctx, CM_LOCATE_ACF, name.c_str(), 0, nullptr, service, result)
                            : create_acf(ctx, name.c_str(), service, activate.c_str(), "UNINSTALL", pre.c_str(),
                                         post.c_str(), 48, result);
    if (rc != 0) return fail();
  }
  if (action == 5) {
    r.slot[0].dsst = DST_COMPLETE_OK;
    r.slot[0].dsact = DRA_NONE;
  } else {
    const std::string command = driver + " " + w->process.rrs_path;
    set_path(r.work_area, w->work_path);
    set_path(r.backup_subdir, backup[0] ? backup : "NUL");
    set_path(r.service_subdir, service[0] ? service : "NUL");
    set_path(r.uninstcf, ucf);
    bytes::field_put(r.drv_action, sizeof r.drv_action, kActionWords[action]);
    static_assert((offsetof(DACA_TWS, rrs) + offsetof(RRS, report) + 12) % alignof(uint32_t) == 0);
    const uint16_t rc = call_cm_driver(ctx, command.c_str(), pre.c_str(), post.c_str(), CM_OP_UNINSTALL, result,
                                       reinterpret_cast<uint32_t*>(r.report + 12), KVXCM085E);
    if (rc == CM_RC_SHUTDOWN) return rc;
    if (rc != 0) return fail();
    if (r.slot[0].dsact == DRA_BOOT_RECALL || r.slot[0].dsact == DRA_AFTER_COREQS) return 0;
  }
  if ((action == 1 || action == 4) && service[0]) {
    char line_buffer[CM_SCF_LINE];
    if (cm_modify_scf(ctx, line_buffer, w->service_path, w->work_path, service, result) != 0) return fail();
  }
  if (backup[0])
    if (uint16_t rc = co_delete_obj(ctx, backup, w->work_path)) {
      cm_log_file_err(ctx, rc, backup, nullptr, result, CM_SENSE_SET_CM);
      return fail();
    }
  if (uint16_t rc = co_remove(ctx, ucf.c_str(), 0)) {
    cm_log_file_err(ctx, rc, ucf.c_str(), nullptr, result, CM_SENSE_SET_CM);
    return fail();
  }
  return 0;
}

namespace {

struct Walk {
  uint16_t option;
  std::string component;
  uint16_t reset_state;
  bool reboot_needed = false;
};

// One uninstall control file that belongs: its action, its driver until
// it asks for nothing more. 0, 4010, 0x3005 or 4006.
uint16_t handle_ucf(CO_CTX ctx, Walk& walk, const std::string& file, const std::string& path, const UcfHead& head) {
  RRS& r = daca(ctx)->rrs;
  bytes::field_put(r.cur_ucf, sizeof r.cur_ucf, file);
  save(ctx);
  co_log2(ctx, KVXCM081I, nullptr, CO_MSG_LOG, nullptr, "%s", head.name.c_str());
  uint16_t action = 5;
  bool activation = false;
  if (uint16_t rc = get_uninst_act(ctx, walk.option, head.name, &action, &activation, report_result(ctx))) {
    if (rc == CMPS_XPORT_FAIL) return rc;
    failed_name(ctx, head.name);
    return CMPS_FAILED;
  }
  if (activation) set_indicator(ctx, 32);
  uint16_t rc;
  do {
    rc = uninst_chng_file(ctx, head.name, action, path, head.driver, head.activate, head.pre, head.post);
    if (rc == 0 && r.slot[0].dsact == DRA_AFTER_COREQS)
      co_log2(ctx, KVXCM086I, nullptr, CO_MSG_LOG, nullptr, "%s", head.name.c_str());
  } while (rc == 0 && (r.slot[0].dsact == DRA_CALL_AGAIN || r.slot[0].dsact == DRA_AFTER_COREQS));
  if (rc != 0) return rc;
  if (r.slot[0].dsst == DST_COMPLETE_OK) co_log2(ctx, KVXCM082I, nullptr, CO_MSG_LOG, nullptr, "%s", head.name.c_str());
  if (r.slot[0].dsact == DRA_BOOT_RECALL || r.slot[0].dsact == DRA_BOOT_ONLY) walk.reboot_needed = true;
  return 0;
}

// minst 4: the walk over the directory. 0, 4010, 0x3005 or 4006.
uint16_t walk_ucfs(CO_CTX ctx, Walk& walk) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  CO_DIR* listing = nullptr;
  if (uint16_t rc = co_opendir(ctx, w->ucf_path, &listing, 0)) {
    cm_log_file_err(ctx, rc, w->ucf_path, nullptr, report_result(ctx), CM_SENSE_SET_CM);
    return CMPS_FAILED;
  }
  uint16_t rc = 0;
  for (;;) {
    std::string file;
    const uint16_t next = get_next_ucf(ctx, &listing, &file);
    if (next == kEndOfDir || next == DBE_END_OF_LIST) break;
    if (next != 0) {
      cm_log_file_err(ctx, next, w->ucf_path, nullptr, report_result(ctx), CM_SENSE_SET_CM);
      rc = CMPS_FAILED;
      break;
    }
    char path[512];
    co_build_objname(ctx, w->ucf_path, file.c_str(), path, sizeof path);
    UcfHead head;
    if ((rc = read_head(ctx, path, &head)) != 0) break;
    if (belongs(ctx, head.name, walk.component))
      if ((rc = handle_ucf(ctx, walk, file, path, head)) != 0) break;
    r.slot[0].dsst = walk.reset_state;
    r.slot[0].dsact = DRA_CALL_AGAIN;
    std::memset(r.cur_ucf, 0, sizeof r.cur_ucf);
  }
  co_closedir(ctx, &listing);
  return rc;
}

uint16_t finish_walk(CO_CTX ctx, Walk& walk, uint16_t rc) {
  RRS& r = daca(ctx)->rrs;
  CM_RESULT* result = report_result(ctx);
  if (rc == 0 && walk.reboot_needed) {
    r.rebooted = 1;
    r.slot[0].dsst = DST_RESTARTED;
    r.slot[0].dsact = DRA_CALL_AGAIN;
    save(ctx);
    chk_and_reboot(ctx, r.report);
    cm_set_failed(result, kSensesFailed);
    rc = CMPS_FAILED;
  }
  if (rc == 0) {
    result->status = 0;
    if (walk.option == 48 && bytes::load16le(r.report + kIndicatorAt) == 16)
      co_log2(ctx, KVXCM025I, nullptr, CO_MSG_LOG, nullptr, "%s", "");
  } else if (result->status == 0) {
    // A failure always reaches the report.
    cm_set_failed(result, kSensesFailed);
  }
  return rc;
}

}  // namespace

uint16_t uninstall_rp(CO_CTX ctx) {
  RRS& r = daca(ctx)->rrs;
  CM_RESULT* result = report_result(ctx);
  const uint16_t option = bytes::load16le(r.reqdata + kOptionAt);
  for (;;) {
    if (r.minst == 0) {
      co_log2(ctx, option == 32 ? KVXCM022I : KVXCM021I, nullptr, CO_MSG_LOG, nullptr, "%s", "");
      set_indicator(ctx, 16);
      r.minst = kMinstWalk;
      std::memset(r.slot, 0, sizeof r.slot);
      save(ctx);
    } else if (r.minst == kMinstWalk) {
      r.cfi = 0;
      Walk walk{option, component_of(ctx, request_cf_name(ctx)), uint16_t(r.rebooted ? DST_RESTARTED : 0)};
      const uint16_t rc = walk_ucfs(ctx, walk);
      if (rc == CM_RC_SHUTDOWN || rc == CMPS_XPORT_FAIL) return rc;
      finish_walk(ctx, walk, rc);
      if (result->status == 0)
        result->destructive = 0;
      else
        set_indicator(ctx, 48);
      r.minst = CM_MINST_COMPLETE;
      std::memset(r.slot, 0, sizeof r.slot);
      save(ctx);
    } else {
      break;
    }
  }
  return result->status == 0 ? 0 : CMPS_FAILED;
}
