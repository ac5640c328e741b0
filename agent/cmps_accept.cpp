// The accept request: every change file of the group that still has its
// backup subdirectory is accepted by the accept driver named in its backup
// control file, and the subdirectory goes. The install processor accepts an
// install at once, or deletes the partial backups of a failed one, through
// the same handler (modes 1 and 2).
//
// State: minst 0 while the handler runs, 100 when the processor ends; `cfi`
// walks the group from 0 and is saved after every change file. The handler
// starts again from 0 after a restart: a change file accepted before has no
// backup subdirectory and is passed over; one whose driver completed but
// whose subdirectory is still there is not run again (the driver call
// passes a slot that says DRA_NONE over) and its subdirectory goes.
#include <cstring>
#include <string>
#include <vector>

#include "agent/cmps_install.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kCoreqsAt = 8, kExitAt = 468, kFailingAt = 472;  // accept report

void save(CO_CTX ctx) { cm_save_status(ctx, daca(ctx)->process.rrs_path, &daca(ctx)->rrs); }

void set_path(char* field, const std::string& value) { bytes::field_put(field, 256, value); }

// Accepts the change file `name`: 0 (also when it has no backups), 4010, or
// 4012 with `failing` set.
uint16_t accept_one(CO_CTX ctx, const std::string& name, CM_RESULT* result, uint8_t* failing, uint32_t* exit_code) {
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  auto fail = [&] {
    cmps_put_glob(ctx, failing, name);
    return uint16_t(4012);
  };
  CM_CTL_READER reader;
  char backup[256] = {};
  const uint16_t found = locate_acf_bcf(ctx, CM_LOCATE_BCF, name.c_str(), 1, &reader.info, backup, result);
  if (found == CM_RC_NOT_FOUND) return 0;
  if (found != 0) return fail();
  co_log2(ctx, KVXCM071I, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
  CM_BCF_LINES lines;
  if (uint16_t rc = read_bcf_lines(ctx, &reader.info, &lines)) {
    cmps_bcf_error(ctx, rc, backup, result);
    return fail();
  }
  char service[256] = {};
  const uint16_t staged = locate_acf_bcf(ctx, CM_LOCATE_ACF, name.c_str(), 0, nullptr, service, result);
  if (staged != 0 && staged != CM_RC_NOT_FOUND) return fail();
  const std::string command = lines.accept_drv + " " + w->process.rrs_path;
  set_path(r.work_area, w->work_path);
  set_path(r.backup_subdir, backup);
  set_path(r.service_subdir, staged == 0 ? service : "NUL");
  const uint16_t rc = call_cm_driver(ctx, command.c_str(), lines.pre.c_str(), lines.post.c_str(), CM_OP_ACCEPT,
                                     result, exit_code, KVXCM075E);
  if (rc == CM_RC_SHUTDOWN) return rc;
  if (rc != 0) return fail();
  if (uint16_t del = co_delete_obj(ctx, backup, w->work_path)) {
    cm_log_file_err(ctx, del, backup, nullptr, result, CM_SENSE_SET_CM);
    return fail();
  }
  co_log2(ctx, KVXCM072I, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
  return 0;
}

}  // namespace

uint16_t accept_rh(CO_CTX ctx, uint16_t mode, uint8_t* report, uint8_t* coreqs, uint8_t* failing,
                   uint32_t* exit_code) {
  CO_TRACE_FUNCTION(ctx);
  RRS& r = daca(ctx)->rrs;
  CM_RESULT* result = reinterpret_cast<CM_RESULT*>(report);
  std::vector<std::string> group;
  if (extract_coreqs(ctx, mode == 3, &group, result, failing, coreqs) != 0) return co_trc_fn_.ret(4012);
  for (r.cfi = 0; r.cfi < static_cast<int16_t>(group.size()); ++r.cfi) {
    if (uint16_t rc = accept_one(ctx, group[r.cfi], result, failing, exit_code)) return co_trc_fn_.ret(rc);
    save(ctx);
  }
  return co_trc_fn_.ret(0);
}

uint16_t accept_rp(CO_CTX ctx) {
  RRS& r = daca(ctx)->rrs;
  CM_RESULT* result = cm_result_of(&r);
  if (r.minst != 0) return result->status != 0 ? CMPS_FAILED : 0;
  static_assert((offsetof(DACA_TWS, rrs) + offsetof(RRS, report) + kExitAt) % alignof(uint32_t) == 0);
  uint32_t* exit_code = reinterpret_cast<uint32_t*>(r.report + kExitAt);
  uint16_t rc = accept_rh(ctx, 3, r.report, r.report + kCoreqsAt, r.report + kFailingAt, exit_code);
  if (rc == CM_RC_SHUTDOWN) return rc;
  if (rc == 0) {
    result->status = 0;
    result->destructive = 0;
  } else {
    rc = CMPS_FAILED;
  }
  r.minst = CM_MINST_COMPLETE;
  std::memset(r.slot, 0, sizeof r.slot);
  save(ctx);
  return rc;
}
