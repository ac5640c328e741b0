// The disk-space check of the install driver: each disk check record of the
// change file names a directory and the kilobytes it needs there. Needed and
// free bytes are compared in 64 bits, so that neither a need of 4 GiB or
// more nor a file system with more free space than 32 bits can hold wraps
// or is capped into a wrong answer.
#include <cinttypes>
#include <cstring>

#include "agent/cmi/cmi.h"
#include "mora/cc/cc_extract.h"
#include "mora/co/dir.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/trace.h"

namespace {

constexpr const char kFn[] = "do_pre_checks";

// Tries the file-system extension once for the record when the request
// allows it; it never succeeds on this system.
bool extended(CO_CTX ctx, const char* directory) {
  RRS& r = cmi(ctx)->rrs;
  if (r.extend_jfs != CC_EXTEND_JFS) return false;
  if (co_extend_jfs(ctx) == 0) {
    r.extended_jfs = CC_JFS_EXTENDED;
    co_trc2(ctx, 2, TRC_CM, kFn, "File system containing %s extended successfully.", directory);
    return true;
  }
  r.extended_jfs = CC_JFS_EXTEND_FAILED;
  co_trc2(ctx, 2, TRC_CM, kFn, "Failed to extend file system containing %s", directory);
  return false;
}

uint16_t check_record(CO_CTX ctx, AG_DR_CHECK& check) {
  CMI_TWS* w = cmi(ctx);
  if (uint16_t rc = cmi_subst(ctx, check.directory, sizeof check.directory)) return rc;
  co_trc2(ctx, 2, TRC_CM, kFn, "Directory %s requires %lu Kbytes of storage", check.directory,
          static_cast<unsigned long>(check.reqdspace));
  if (uint16_t rc = cmi_place_name(ctx, check.directory, KVXCM184E)) return rc;
  uint64_t free_bytes = 0;
  if (uint16_t rc = co_disk_space64(ctx, check.directory, &free_bytes)) {
    cm_log_file_err(ctx, rc, check.directory, nullptr, w->current_result, CM_SENSE_SET_CM);
    return CM_RC_FILE_ERR;
  }
  const uint64_t needed = uint64_t(check.reqdspace) * 1024;
  if (free_bytes >= needed || extended(ctx, check.directory)) return 0;
  co_log2(ctx, KVXCM045E, nullptr, CO_MSG_LOG, nullptr, "%s|%" PRIu64 "|%" PRIu64, check.directory, needed,
          free_bytes);
  cm_set_failed(w->current_result, cm_senses(0x0812, 0x0011));
  return CMI_RC_DISK;
}

}  // namespace

uint16_t do_pre_checks(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  CMI_TWS* w = cmi(ctx);
  w->rrs.extended_jfs = CC_JFS_EXTEND_FAILED;
  for (uint16_t i = 0; i < w->unpk.numdiskchecks; ++i) {
    AG_DR_CHECK check{};
    if (uint16_t rc = cc_ag_read_dsr(ctx, &w->cf, i == 0 ? CC_READ_FIRST : CC_READ_NEXT, &check)) {
      cm_log_file_err(ctx, rc, w->cfname, nullptr, w->current_result, CM_SENSE_SET_CM);
      return co_trc_fn_.ret(CM_RC_FILE_ERR);
    }
    if (uint16_t rc = check_record(ctx, check)) return co_trc_fn_.ret(rc);
  }
  return co_trc_fn_.ret(0);
}
