// The specific server's work space, its work file and the replacement of a
// data file by a new one (crash story in fs_ss.h).
#include <cstring>
#include <span>
#include <string>

#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/codepage.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/fs.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/fs/fs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "platform/file.h"

namespace {

constexpr uint16_t kPointReplace = 30, kPointClear = 31, kPointOpen = 32, kPointRead = 33, kPointRestart = 34,
                   kPointRecord = 35;

void log_work(CO_CTX ctx, uint16_t msg, uint16_t rc, uint16_t point, const SSI_TWS* tws) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%hx|%d|%s", rc, int(point), tws->work_name);
}

// Writes `rec` at the start of the work file and flushes it.
uint16_t put_record(CO_CTX ctx, SSI_TWS* tws, const SS_WORK_REC& rec) {
  int32_t pos = 0;
  uint16_t rc = co_lseek(ctx, tws->work_handle, 0, 0, &pos);
  if (rc == 0) rc = co_write(ctx, tws->work_handle, &rec, sizeof rec);
  if (rc == 0) rc = co_fsync(ctx, tws->work_handle);
  return rc;
}

// Commits the new file's bytes to disk before it takes the data file's name.
uint16_t flush_file(CO_CTX ctx, const char* path) {
  co::FileHandle h(ctx);
  uint16_t rc = co_open(ctx, path, CO_O_RDONLY, h.out());
  if (rc == 0) rc = co_fsync(ctx, h.get());
  return rc;
}

// Whether a file exists: 0 yes, X'2101' no, other codes: it cannot be told.
uint16_t file_state(CO_CTX ctx, const char* path) {
  uint16_t length = 0;
  FILE_SUMMARY summary;
  uint16_t rc = co_get_mod(ctx, path, &length, nullptr, &summary);
  return rc == CO_RC_ATTR_BUF_SMALL ? 0 : rc;
}

uint16_t create_work_file(CO_CTX ctx, SSI_TWS* tws) {
  co_trc2(ctx, 2, TRC_FS, "ss_chk_files", "Creating work file - name %s", tws->work_name);
  uint16_t rc = co_open(ctx, tws->work_name, CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC, &tws->work_handle);
  if (rc == 0) rc = put_record(ctx, tws, SS_WORK_REC{});
  if (rc != 0) {
    log_work(ctx, KVXFS014W, rc, kPointOpen, tws);
    return SS_RC_WORK_FILE;
  }
  co_trc2(ctx, 2, TRC_FS, "ss_chk_files", "File created ok - exit now");
  return 0;
}

}  // namespace

std::string ss_parent_dir(CO_CTX ctx, const char* path) {
  char dir[SS_PATH];
  std::snprintf(dir, sizeof dir, "%s", path);
  co_get_parentobj(ctx, dir, nullptr);
  return dir[0] ? dir : ".";
}

void ss_snacr_basic(CO_CTX ctx, SSI_TWS* tws, uint32_t sense) {
  SS_DIST_REC* dist = tws ? tws->dist : nullptr;
  if (dist != nullptr && dist->snacr != nullptr &&
      so_snacr_basic(sense, std::as_writable_bytes(std::span(dist->snacr, SO_SNACR_BASIC_LEN))))
    dist->snacr_len = dist->snacr_base_len = SO_SNACR_BASIC_LEN;
  co_log2(ctx, KVXFS020E, nullptr, CO_MSG_LOG, nullptr, "%.4hx|%.4hx|%hx", uint16_t(sense >> 16),
          uint16_t(sense & 0xFFFF), uint16_t{0});
}

uint16_t ss_initiate_svr(CO_CTX ctx, SSI_TWS** out, const char* work_name) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  *out = nullptr;
  auto* tws = static_cast<SSI_TWS*>(co_malloc(ctx, sizeof(SSI_TWS), CO_TSKMEM, "SSI_TWS"));
  if (tws == nullptr) {
    co_log2(ctx, KVXFS007E, nullptr, CO_MSG_LOG, nullptr, "%d|%d", 1, 100);
    return co_trc_fn_.ret(uint16_t{1});
  }
  tws->work_handle = tws->obj_handle = -1;
  char dir[SS_PATH];
  co_get_qlon_path(ctx, dir, nullptr);
  std::snprintf(tws->work_name, sizeof tws->work_name, "%s%s", dir, work_name);
  tws->local_ccsid = co_get_ccsid(ctx);
  *out = tws;
  return co_trc_fn_.ret(ss_chk_files(ctx, tws));
}

uint16_t ss_chk_files(CO_CTX ctx, SSI_TWS* tws) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = co_open(ctx, tws->work_name, CO_O_RDWR | CO_O_QUIET, &tws->work_handle);
  if (rc == CO_RC_FILE_NOT_FOUND) return co_trc_fn_.ret(create_work_file(ctx, tws));
  if (rc != 0) {
    log_work(ctx, KVXFS014W, rc, kPointOpen, tws);
    return co_trc_fn_.ret(SS_RC_WORK_FILE);
  }
  SS_WORK_REC rec;
  uint16_t length = sizeof rec;
  rc = co_read(ctx, tws->work_handle, &rec, &length);
  if (rc == 0 && length != sizeof rec) rc = CO_RC_FILE_NOT_FOUND;  // a short record cannot be trusted
  if (rc != 0) {
    log_work(ctx, KVXFS014W, rc, kPointRead, tws);
    return co_trc_fn_.ret(SS_RC_WORK_FILE);
  }
  rec.new_path[sizeof rec.new_path - 1] = 0;
  if (rec.new_path[0] == 0) {
    co_trc2(ctx, 2, TRC_FS, __func__, "No restart required ");
    return co_trc_fn_.ret(uint16_t{0});
  }
  rc = file_state(ctx, rec.new_path);
  if (rc == 0) {
    char data_file[SS_PATH];
    if (db_ufid_getname(ctx, &rec.ufid, nullptr, nullptr, data_file) == 0)
      ss_do_ren(ctx, tws, &rec.ufid, data_file, rec.new_path, rec.state);
  } else if (rc == CO_RC_FILE_NOT_FOUND) {
    // The new file is gone: the rename that takes it away had happened, and
    // the state is recorded before it. Clear the record, so that a later file
    // of the same temporary name is never taken for this one.
    if (uint16_t crc = put_record(ctx, tws, SS_WORK_REC{}); crc != 0) log_work(ctx, KVXFS015W, crc, kPointClear, tws);
  } else {
    log_work(ctx, KVXFS015W, rc, kPointRestart, tws);
  }
  return co_trc_fn_.ret(uint16_t{0});
}

uint16_t ss_ren_files(CO_CTX ctx, SSI_TWS* tws, const FS_UFID* ufid, const char* data_file, const char* new_file,
                      uint16_t state) {
  CO_TRACE_FUNCTION(ctx);
  SS_WORK_REC rec{};
  rec.ufid = *ufid;
  std::snprintf(rec.new_path, sizeof rec.new_path, "%s", new_file);
  rec.state = state;
  if (uint16_t rc = put_record(ctx, tws, rec); rc != 0) log_work(ctx, KVXFS015W, rc, kPointRecord, tws);
  if (ss_do_ren(ctx, tws, ufid, data_file, new_file, state) != 0) {
    ss_snacr_basic(ctx, tws, SO_SENSE_GENERAL);
    return co_trc_fn_.ret(SS_RC_FAILED);
  }
  return co_trc_fn_.ret(uint16_t{0});
}

// The state goes with the UFID before the rename: a stop after the rename
// then never leaves a done action unrecorded, and a stop before it is
// finished by the next start, which renames the new file still there.
uint16_t ss_do_ren(CO_CTX ctx, SSI_TWS* tws, const FS_UFID* ufid, const char* data_file, const char* new_file,
                   uint16_t state) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t before = 0;
  const bool known = db_ufid_get_ss(ctx, ufid, nullptr, nullptr, &before) == 0;
  uint16_t rc = flush_file(ctx, new_file);
  if (rc == 0) rc = db_ufid_set_ss(ctx, ufid, nullptr, nullptr, state);
  if (rc == 0) {
    rc = co_rename(ctx, new_file, data_file, 1);
    if (rc != 0 && known) db_ufid_set_ss(ctx, ufid, nullptr, nullptr, before);
  }
  if (rc == 0 && plat::flush_dir(ss_parent_dir(ctx, data_file)) != 0) rc = DBE_IO_ERROR;
  if (rc != 0) {
    log_work(ctx, KVXFS014W, rc, kPointReplace, tws);
    return co_trc_fn_.ret(SS_RC_WORK_FILE);
  }
  if (uint16_t crc = put_record(ctx, tws, SS_WORK_REC{}); crc != 0) log_work(ctx, KVXFS015W, crc, kPointClear, tws);
  return co_trc_fn_.ret(uint16_t{0});
}
