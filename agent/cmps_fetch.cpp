// The fetch and delete processors (states in cmps_cf.h). A catalogued fetch
// takes its local name from the catalog entry that came with the request,
// so the server hears nothing from it before the transfer; a catalogued
// delete asks the server for the entry. An uncatalogued request names its
// file in uncat_file and leaves the statuses of the names part alone.
//
// Both check the file by a trial open for reading and writing as the
// request's operating-system user (a directory or a read-only file fails
// it), then whether it exists, then its date and time. A delete whose file
// is gone by the time it deletes counts as done, so a restart after the
// file went away completes the request.
#include <cstring>

#include "agent/cmps_cf.h"
#include "mora/co/bytes.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/object.h"
#include "mora/co/xlat.h"

namespace {

namespace bytes = co::bytes;

constexpr uint8_t kMatchBits = FS_MATCH_DATE | FS_MATCH_TIME;
constexpr uint8_t kDateBits = kMatchBits | FS_RETURN_DATE | FS_RETURN_TIME;

// What fetch and delete have in common: the names, the checks of state 0.
struct FileRequest {
  CO_CTX ctx;
  size_t glob_at;
  size_t status_at;
  uint16_t part;
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  uint8_t* names = cf_dc_names(ctx);
  char user[CF_USER_LEN] = {};
  char name[DC_GLOB_DOT_MAX + 8] = {};
  char local[DN_NAME_LEN] = {};
  uint16_t result = 0;

  const dc_glob* glob() const { return reinterpret_cast<const dc_glob*>(names + glob_at); }
  CM_RESULT* cm() { return cm_result_of(&r); }

  // A delete keeps its names-part fields in its request data (cmps_cf.h).
  bool keeps_names = false;
  // A fetch may read a catalogued file in the installation's own areas.
  bool reads = false;
  // The names-part fields a delete writes and where it keeps them.
  struct Kept {
    size_t names_at, kept_at, len;
  };
  static constexpr Kept kKept[] = {
      {DN_DELETE_STATUS, DEL_KEPT_STATUS, 2}, {DN_DEL_DATE, DEL_KEPT_DATE, 4}, {DN_DEL_TIME, DEL_KEPT_TIME, 4}};

  void set_state(uint16_t state) {
    if (keeps_names)
      for (const Kept& k : kKept) std::memcpy(r.reqdata + k.kept_at, names + k.names_at, k.len);
    cf_set_state(ctx, state);
  }
  // On a resume the names part is the server's copy again.
  void take_back_names() {
    if (keeps_names && r.minst != MS_CHECK)
      for (const Kept& k : kKept) std::memcpy(names + k.names_at, r.reqdata + k.kept_at, k.len);
  }

  void fail() {
    cf_mark_failed(ctx, status_at, part);
    result = CMPS_FAILED;
    set_state(CM_MINST_COMPLETE);
  }

  // Start: the names and the exit. 0 to go on.
  uint16_t start(const uint8_t* catalog_entry) {
    get_os_user(ctx, user);
    const bool catalogued = !cf_uncatalogued(ctx);
    if (catalogued)
      cf_glob_dot(ctx, names + glob_at, name);
    else
      std::memcpy(local, names + DN_UNCAT_FILE, DN_NAME_LEN - 1);
    uint16_t rc = get_file_name(ctx, glob(), local, r.report, nullptr, catalog_entry);
    if (rc == CMPS_XPORT_FAIL) return rc;
    if (rc == 0) {
      call_name_exit(ctx, glob(), local);
      rc = reads && catalogued ? cf_place_fetched_name(ctx, local, r.report) : cf_place_name(ctx, local, r.report);
    }
    if (rc == 0) return 0;
    cf_mark_failed(ctx, status_at, part);
    r.minst = CM_MINST_COMPLETE;
    std::memset(r.slot, 0, sizeof r.slot);
    return CMPS_FAILED;
  }

  // State 0 up to the date and time: the trial open and the existence.
  // True when they pass; the file's date and time are then in `dt` when
  // `options` asks for them.
  bool check(uint16_t access, uint8_t options, const uint8_t* want_date, const uint8_t* want_time, uint8_t* dt) {
    if (access != 1) {
      access == CF_NOT_FOUND ? cf_fail_missing(ctx, name, local) : cf_fail_io(ctx, name, local, access);
      fail();
      return false;
    }
    uint16_t type = 0;
    const uint16_t exists = co_check_obj(ctx, local, &type);
    if (exists != CF_EXISTS) {
      exists == 0 ? cf_fail_missing(ctx, name, local) : cf_fail_io(ctx, name, local, exists);
      fail();
      return false;
    }
    if (options == 0) return true;
    const bool given = cf_file_datetime(ctx, local, dt) == CF_MOD_GIVEN;
    if (!given || ((options & kMatchBits) && match_datetime(ctx, options, dt, want_date, want_time, name, local) != 1)) {
      cm_set_failed(cm(), cm_senses(0x089A, 0x0001));
      fail();
      return false;
    }
    return true;
  }

  // A state that no step writes ends the request rather than the loop.
  void unknown_state() {
    co_log2(ctx, KVXCM010E, nullptr, CO_MSG_LOG, nullptr, "%u|%s|%hu", 1007u, w->process.rrs_path, r.minst);
    cm_set_failed(cm(), cm_senses(0x0838, 0x0024));
    fail();
  }
};

struct Fetch : FileRequest {
  explicit Fetch(CO_CTX c) : FileRequest{c, DN_FETCH_FILE, DN_FETCH_STATUS, FAILED_FETCH} { reads = true; }

  void check() {
    uint8_t dt[8];
    const uint8_t options = names[DN_FETCH_OPTS] & kMatchBits;
    if (!FileRequest::check(co_usr_access(ctx, user, local, 4), options, names + DN_FS_DATE, names + DN_FS_TIME, dt))
      return;
    bytes::store32le(r.reqdata + FS_CHECKPOINT, 0);
    set_state(MS_PREPARE);
  }

  uint16_t transfer() {
    const uint8_t* entry = r.reqdata + FS_CAT_ENTRY;
    const uint16_t option = bytes::load16le(r.reqdata + FS_COMPRESS_OPT);
    uint16_t target_state = entry[CE_COMP_STATE];
    dc_compress target, source;
    std::memcpy(&source, entry + CE_COMPRESS, sizeof source);
    std::memcpy(&target, option == 1 || option == 2 ? r.reqdata + FS_COMPRESSION : entry + CE_COMPRESS,
                sizeof target);
    if (option == 1) target_state = 1;
    if (option == 2) target_state = 0;
    const uint16_t source_cp = bytes::load16le(entry + CE_CODE_PAGE);
    const uint16_t xlate = co_xlate_needed(ctx, XLAT_LOCAL, XLAT_LDAT, source_cp,
                                           bytes::load16le(r.report + RPT_FETCH_REQ + FS_CCSID));
    uint16_t compress = 0, decompress = 0;
    chk_compression(ctx, entry[CE_COMP_STATE], target_state, xlate, &source, &target, &compress, &decompress);
    if ((compress || xlate) && r.minst != CM_MINST_COMPLETE) {
      uint16_t length = 0;
      FILE_SUMMARY summary{};
      if (co_get_mod(ctx, local, &length, nullptr, &summary) == CF_MOD_GIVEN)
        bytes::store32le(r.report + RPT_FETCH_REQ + FS_CAT_ENTRY + CE_SIZE, summary.size);
    }
    const uint16_t rc = put_cmprss_trans(ctx, decompress, xlate, source_cp, compress, local, &target, r.reqdata,
                                         r.report, &r, names);
    return result != 0 ? result : rc;
  }

  uint16_t run() {
    if (uint16_t rc = start(r.reqdata + FS_CAT_ENTRY)) return rc;
    for (;;) {
      switch (r.minst) {
        case MS_CHECK:
          check();
          break;
        case MS_PREPARE:
        case MS_TRANSFER:
        case MS_COMPRESS:
        case MS_TRANSLATE:
        case MS_DECOMPRESS:
        case CM_MINST_COMPLETE:
          return transfer();
        default:
          unknown_state();
          return transfer();
      }
    }
  }
};

struct Delete : FileRequest {
  explicit Delete(CO_CTX c) : FileRequest{c, DN_DELETE_FILE, DN_DELETE_STATUS, FAILED_DELETE} { keeps_names = true; }

  void check() {
    uint8_t dt[8];
    const uint8_t options = names[DN_DELETE_OPTS] & kDateBits;
    if (!FileRequest::check(co_usr_del_access(ctx, user, local), options, names + DN_DEL_DATE, names + DN_DEL_TIME,
                            dt))
      return;
    // The file's date and time travel back to the server in the names part.
    if (options & FS_RETURN_DATE) std::memcpy(names + DN_DEL_DATE, dt, 4);
    if (options & FS_RETURN_TIME) std::memcpy(names + DN_DEL_TIME, dt + 4, 4);
    set_state(MS_PREPARE);
  }

  void remove() {
    const uint16_t rc = co_delete_obj(ctx, local, nullptr);
    if (rc != 0 && rc != CF_NOT_FOUND) {
      cm_log_file_err(ctx, rc, local, nullptr, cm(), CM_SENSE_SET_TRANSFER);
      return fail();
    }
    cm()->status = 0;
    cf_set_status(ctx, DN_DELETE_STATUS, FS_DONE);
    set_state(CM_MINST_COMPLETE);
  }

  uint16_t run() {
    take_back_names();
    if (uint16_t rc = start(nullptr)) return rc;
    for (;;) {
      switch (r.minst) {
        case MS_CHECK:
          check();
          break;
        case MS_PREPARE:
          remove();
          break;
        case CM_MINST_COMPLETE:
          return result;
        default:
          unknown_state();
          return result;
      }
    }
  }
};

}  // namespace

uint16_t cf_fetch_rp(CO_CTX ctx) { return Fetch{ctx}.run(); }
uint16_t cf_delete_rp(CO_CTX ctx) { return Delete{ctx}.run(); }
