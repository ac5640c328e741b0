// The remove request: the change-file group read from the backup control
// file the install left, each change file removed by the remove driver
// named there, last corequisite first, then its control files and backup
// subdirectory deleted. The install processor backs out a failed install
// through the same handler (any mode but 5).
//
// State: minst 0 while the handler runs, 100 when the processor ends;
// within the group, `cfi` and the driver slots, saved after every change
// file. Per change file the order of writes is: the driver call (slot
// started, then the driver's outcome), the uninstall control file deleted,
// the backup subdirectory deleted. A process stopped in between finds the
// slot as the driver left it: a completed slot is not run again (the driver
// call passes it over) and the clean-up is repeated; a slot still started
// runs the driver again, which does the whole removal again.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cmps_install.h"
#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kGlobLen = 76;
constexpr size_t kAlterAt = 2, kStateAt = 8;            // remove request data
constexpr size_t kIndicatorAt = 464, kExitAt = 472, kFailingAt = 476;  // remove report
constexpr size_t kCoreqsAt = 8;
constexpr size_t kInstallAlterAt = 468, kSndInstallPart = 2532;
constexpr uint32_t kSensesFailed = cm_senses(0x0838, 0x0024);
constexpr int kGroupFirst = 6, kGroupLast = 12, kLines = 14;

static_assert((offsetof(DACA_TWS, rrs) + offsetof(RRS, report) + kExitAt) % alignof(uint32_t) == 0);

const char* const kActionWords[] = {"", "DELETE_SERVICE", "RESTORE_SERVICE", "RESTORE_ACTIVE"};

void save(CO_CTX ctx) { cm_save_status(ctx, daca(ctx)->process.rrs_path, &daca(ctx)->rrs); }

void set_path(char* field, const std::string& value) { bytes::field_put(field, 256, value); }

std::string join(const char* dir, const char* leaf) {
  char out[512];
  co_build_objname(nullptr, const_cast<char*>(dir), leaf, out, sizeof out);
  return out;
}

uint16_t choose_action(CO_CTX ctx, uint16_t mode) {
  const RRS& r = daca(ctx)->rrs;
  if (mode == 5) {
    if (bytes::load16le(r.reqdata + kStateAt) == 48) return 1;
    return bytes::load16le(r.reqdata + kAlterAt) == 32 ? 3 : 2;
  }
  const uint8_t* part = r.reqtype == INSTALL_REQ ? r.reqdata : r.reqdata + kSndInstallPart;
  return bytes::load16le(part + kInstallAlterAt) == 32 ? 3 : 1;
}

struct RemoveCall {
  uint16_t action;
  const std::string& name;
  const std::string& backup;
  CM_RESULT* result;
  uint8_t* failing;
  uint32_t* exit_code;
};

uint16_t failed(CO_CTX ctx, const RemoveCall& c) {
  cmps_put_glob(ctx, c.failing, c.name);
  return 4012;
}

// The service subdirectory of the action (empty: none): 0, or 4000 when a
// staged copy to delete is gone, or a failure.
uint16_t service_for(CO_CTX ctx, const RemoveCall& c, const CM_BCF_LINES& lines, std::string* service) {
  RRS& r = daca(ctx)->rrs;
  char dir[256] = {};
  uint16_t rc = 0;
  if (c.action == 1) {
    rc = locate_acf_bcf(ctx, CM_LOCATE_ACF, c.name.c_str(), 0, nullptr, dir, c.result);
  } else if (c.action == 2) {
    rc = r.slot[r.cfi].dsst != DST_STARTED
             ? locate_acf_bcf(ctx, CM_LOCATE_ACF, c.name.c_str(), 0, nullptr, dir, c.result)
             : create_acf(ctx, c.name.c_str(), dir, lines.activate_drv.c_str(), "REMOVE", lines.pre.c_str(),
                          lines.post.c_str(), r.extend_jfs, c.result);
  }
  *service = dir;
  return rc;
}

uint16_t clean_up(CO_CTX ctx, const RemoveCall& c, const std::string& service) {
  DACA_TWS* w = daca(ctx);
  if (c.action == 1 && !service.empty()) {
    char line_buffer[CM_SCF_LINE];
    if (cm_modify_scf(ctx, line_buffer, w->service_path, w->work_path, service.c_str(), c.result) != 0)
      return failed(ctx, c);
  }
  if (c.action != 2) {
    char ucf[256] = {};
    CM_RESULT scratch{};
    if (cm_locate_ucf(ctx, c.name.c_str(), nullptr, w->ucf_path, ucf, &scratch) == 0) co_remove(ctx, ucf, 0);
  }
  if (uint16_t rc = co_delete_obj(ctx, c.backup.c_str(), w->work_path)) {
    cm_log_file_err(ctx, rc, c.backup.c_str(), nullptr, c.result, CM_SENSE_SET_CM);
    return failed(ctx, c);
  }
  return 0;
}

}  // namespace

void cmps_put_glob(CO_CTX ctx, uint8_t* at, const std::string& dotted) {
  if (at == nullptr) return;
  dc_glob glob;
  co_dot_to_glob(ctx, &glob, dotted.c_str());
  std::memcpy(at, &glob, kGlobLen);
}

uint16_t cmps_bcf_error(CO_CTX ctx, uint16_t rc, const char* subdir, CM_RESULT* result) {
  const std::string path = join(subdir, "backup.ctl");
  if (rc == 0)
    cm_log_eof_err(ctx, path.c_str(), result);
  else
    cm_log_file_err(ctx, rc, path.c_str(), nullptr, result, CM_SENSE_SET_CM);
  return CM_RC_FILE_ERR;
}

uint16_t read_bcf_lines(CO_CTX ctx, S_READ_INFO* reader, CM_BCF_LINES* out) {
  uint16_t failed = 0;
  for (int number = 2; number <= kLines; ++number) {
    char* line = nullptr;
    failed |= co_get_text(ctx, CO_TEXT_NEXT, reader, &line);
    std::string* field = number == 2    ? &out->pre
                         : number == 3  ? &out->post
                         : number == 4  ? &out->accept_drv
                         : number == 5  ? &out->remove_drv
                         : number == 13 ? &out->activate_drv
                         : number == 14 ? &out->extend
                                        : nullptr;
    if (field) *field = line ? line : "";
    if (number == kLines) out->complete = line != nullptr;
  }
  co_close_text(ctx, reader);
  return failed;
}

uint16_t extract_coreqs(CO_CTX ctx, bool save_flag, std::vector<std::string>* group, CM_RESULT* result,
                        uint8_t* failing, uint8_t* coreqs) {
  RRS& r = daca(ctx)->rrs;
  group->clear();
  r.num_cfs = 0;
  const std::string own = request_cf_name(ctx);
  CM_CTL_READER reader;
  char dir[256] = {};
  const uint16_t found = locate_acf_bcf(ctx, CM_LOCATE_BCF_REQ, own.c_str(), 1, &reader.info, dir, result);
  if (found == CM_RC_NOT_FOUND) return 0;
  if (found != 0) return 4012;
  char* line = nullptr;
  uint16_t rc = co_get_text(ctx, CO_TEXT_FIRST, &reader.info, &line);
  for (int number = 2; rc == 0 && line && number <= kGroupLast; ++number) {
    rc = co_get_text(ctx, CO_TEXT_NEXT, &reader.info, &line);
    if (rc == 0 && line && number >= kGroupFirst && line[0]) group->push_back(line);
  }
  co_close_text(ctx, &reader.info);
  if (rc != 0 || !line) {
    group->clear();
    cmps_bcf_error(ctx, rc, dir, result);
    cmps_put_glob(ctx, failing, own);
    return 4012;
  }
  r.num_cfs = static_cast<uint16_t>(group->size());
  if (save_flag) {
    int n = 0;
    for (const std::string& name : *group)
      if (name != own && n < 6) cmps_put_glob(ctx, coreqs + kGlobLen * n++, name);
    save(ctx);
  }
  return 0;
}

uint16_t remove_chng_file(CO_CTX ctx, uint16_t action, const std::string& name, S_READ_INFO* reader,
                          const std::string& backup, CM_RESULT* result, uint8_t* failing, uint32_t* exit_code) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  const RemoveCall c{action, name, backup, result, failing, exit_code};
  CM_BCF_LINES lines;
  const uint16_t read = read_bcf_lines(ctx, reader, &lines);
  r.extend_jfs = 48;
  r.extended_jfs = 255;
  if (lines.extend == "Extend Filesystem: YES") {
    r.extend_jfs = 16;
    r.extended_jfs = 48;
  }
  if (read != 0 || !lines.complete) {
    cmps_bcf_error(ctx, read, backup.c_str(), result);
    return failed(ctx, c);
  }
  std::string service;
  const uint16_t located = service_for(ctx, c, lines, &service);
  if (located != 0 && !(action == 1 && located == CM_RC_NOT_FOUND)) return failed(ctx, c);
  if (located == 0) {
    const std::string command = lines.remove_drv + " " + w->process.rrs_path;
    set_path(r.work_area, w->work_path);
    set_path(r.backup_subdir, backup);
    set_path(r.service_subdir, service.empty() ? "NUL" : service);
    bytes::field_put(r.drv_action, sizeof r.drv_action, kActionWords[action]);
    set_path(r.cfname, name);
    set_path(r.uninstcf, w->ucf_path);
    const uint16_t rc = call_cm_driver(ctx, command.c_str(), lines.pre.c_str(), lines.post.c_str(), CM_OP_REMOVE,
                                       result, exit_code, KVXCM065E);
    if (rc == CM_RC_SHUTDOWN) return rc;
    if (rc != 0) return failed(ctx, c);
    const uint16_t again = r.slot[r.cfi].dsact;
    if (again == DRA_BOOT_RECALL || again == DRA_AFTER_COREQS) return 0;
  }
  return clean_up(ctx, c, service);
}

uint16_t remove_rh(CO_CTX ctx, uint16_t mode, uint8_t* report, uint8_t* coreqs, uint8_t* failing,
                   uint32_t* exit_code) {
  CO_TRACE_FUNCTION(ctx);
  RRS& r = daca(ctx)->rrs;
  CM_RESULT* result = reinterpret_cast<CM_RESULT*>(report);
  const uint16_t action = choose_action(ctx, mode);
  std::vector<std::string> group;
  if (extract_coreqs(ctx, mode == 5, &group, result, failing, coreqs) != 0) return co_trc_fn_.ret(4012);
  if (group.empty()) return co_trc_fn_.ret(0);
  if (r.cfi < 0 || r.cfi >= r.num_cfs) r.cfi = static_cast<int16_t>(r.num_cfs - 1);
  init_recall_acts(ctx, &r, r.num_cfs);
  for (;;) {
    const std::string& name = group[r.cfi];
    DRIVER_SLOT& slot = r.slot[r.cfi];
    if (slot.dsact == DRA_BOOT_RECALL || slot.dsact == DRA_BOOT_ONLY) {
      chk_and_reboot(ctx, report);
      cm_set_failed(result, kSensesFailed);
      cmps_put_glob(ctx, failing, name);
      return co_trc_fn_.ret(4012);
    }
    CM_CTL_READER reader;
    char backup[256] = {};
    const uint16_t found = locate_acf_bcf(ctx, CM_LOCATE_BCF, name.c_str(), 1, &reader.info, backup, result);
    if (found == CM_RC_NOT_FOUND) {
      slot.dsst = DST_COMPLETE_OK;
      slot.dsact = DRA_NONE;
    } else if (found != 0) {
      cmps_put_glob(ctx, failing, name);
      return co_trc_fn_.ret(4012);
    } else {
      co_log2(ctx, slot.dsact == DRA_CALL_AGAIN ? KVXCM061I : KVXCM066I, nullptr, CO_MSG_LOG, nullptr, "%s",
              name.c_str());
      if (uint16_t rc = remove_chng_file(ctx, action, name, &reader.info, backup, result, failing, exit_code))
        return co_trc_fn_.ret(rc);
      if (slot.dsst == DST_COMPLETE_OK) co_log2(ctx, KVXCM062I, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
    }
    const int16_t next = get_next_cfindex(ctx, &r, 0, r.num_cfs);
    if (next < 0) return co_trc_fn_.ret(0);
    r.cfi = next;
    save(ctx);
  }
}

uint16_t remove_rp(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  CM_RESULT* result = cm_result_of(&r);
  if (r.minst != 0) return result->status != 0 ? CMPS_FAILED : 0;
  const uint16_t alter = bytes::load16le(r.reqdata + kAlterAt);
  co_log2(ctx, alter == 32 ? KVXCM022I : KVXCM021I, nullptr, CO_MSG_LOG, nullptr, "%s", "");
  // The pre-request command's exit code, which the driver's scripts may
  // replace in the record.
  uint32_t* exit_code = reinterpret_cast<uint32_t*>(r.report + kExitAt);
  uint16_t rc = remove_rh(ctx, 5, r.report, r.report + kCoreqsAt, r.report + kFailingAt, exit_code);
  if (rc == CM_RC_SHUTDOWN) return rc;
  if (rc == 0) {
    result->status = 0;
    result->destructive = 0;
    const bool pending = alter == 48 && bytes::load16le(r.reqdata + kStateAt) == 32;
    bytes::store16le(r.report + kIndicatorAt, pending ? 32 : 16);
    if (alter == 48 && !pending) co_log2(ctx, KVXCM025I, nullptr, CO_MSG_LOG, nullptr, "%s", "");
  } else {
    rc = CMPS_FAILED;
  }
  r.minst = CM_MINST_COMPLETE;
  std::memset(r.slot, 0, sizeof r.slot);
  save(ctx);
  return rc;
}
