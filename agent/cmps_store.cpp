// The store processor cf_store_rp (states in cmps_cf.h): resolve the local
// names of the file and of the file it replaces, check them (state 0),
// delete the replaced file, check write access and make the parents
// (state 4), then receive and convert (cmps_transfer.cpp).
//
// Every entry, a restart included, resolves the names again; the loop then
// resumes in the saved state. A check that fails completes the request
// (minst 100) with its CM result and the failed part marked; the transfer
// still runs once in state 100 to remove what an interrupted run left.
#include <cstring>

#include "agent/cmps_cf.h"
#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/object.h"
#include "mora/co/xlat.h"
#include "mora/db/kvxdb.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kReplace = 1;
constexpr uint16_t kCreate = 2;
constexpr uint16_t kCreateOrReplace = 3;
constexpr uint8_t kMatchBits = FS_MATCH_DATE | FS_MATCH_TIME;
constexpr uint8_t kSecondSenseBits = 0x33;
constexpr uint16_t kStoreCompressed = 1;
constexpr uint16_t kStoreUncompressed = 2;

// One store request while the processor runs.
struct Store {
  CO_CTX ctx;
  DACA_TWS* w = daca(ctx);
  RRS& r = w->rrs;
  uint8_t* rd = r.reqdata;
  uint8_t* names = cf_dc_names(ctx);
  uint8_t* report = r.report;
  char user[CF_USER_LEN] = {};
  char name[DC_GLOB_DOT_MAX + 8] = {};
  char local[DN_NAME_LEN] = {};
  bool has_delete = false;
  char del_name[DC_GLOB_DOT_MAX + 8] = {};
  char del_path[DN_NAME_LEN] = {};
  COMP_DETAILS comp{};
  uint16_t result = 0;

  const dc_glob* glob(size_t at) const { return reinterpret_cast<const dc_glob*>(names + at); }
  uint16_t u16(size_t at) const { return bytes::load16le(rd + at); }
  CM_RESULT* cm() { return cm_result_of(&r); }

  // Start: the names, the catalog entry recorded, the exits. 0 to go on.
  uint16_t start() {
    get_os_user(ctx, user);
    const uint8_t* entry = nullptr;
    if (cf_uncatalogued(ctx)) {
      entry = rd + FS_CAT_ENTRY;
    } else {
      cf_glob_dot(ctx, names + DN_STORE_FILE, name);
      // The agent's own catalog keeps the entry; its result does not matter.
      void* key = rd + FS_CAT_ENTRY;
      db_put(ctx, DB_CAT, 1, &key, rd + FS_CAT_ENTRY, CE_LEN);
    }
    uint16_t rc = get_file_name(ctx, glob(DN_STORE_FILE), local, report, &comp, entry);
    bool delete_failed = false;
    has_delete = bytes::load16le(names + DN_DELETE_STATUS) != FS_NO_DELETE;
    if (rc == 0 && has_delete) {
      cf_glob_dot(ctx, names + DN_DELETE_FILE, del_name);
      rc = get_file_name(ctx, glob(DN_DELETE_FILE), del_path, report, nullptr, nullptr);
      delete_failed = rc != 0;
    }
    if (rc == CMPS_XPORT_FAIL) return rc;
    if (rc == 0 && has_delete) {
      call_name_exit(ctx, glob(DN_DELETE_FILE), del_path);
      rc = cf_place_name(ctx, del_path, report);
      delete_failed = rc != 0;
    }
    if (rc == 0) {
      call_name_exit(ctx, glob(DN_STORE_FILE), local);
      rc = cf_place_name(ctx, local, report);
    }
    if (rc == 0) return 0;
    if (!cf_uncatalogued(ctx)) {
      bytes::store16le(names + (delete_failed ? DN_DELETE_STATUS : DN_STORE_STATUS), FS_PART_FAILED);
      bytes::store16le(report + RPT_FAILED_PART, delete_failed ? FAILED_DELETE : FAILED_STORE);
      bytes::store16le(names + DN_FETCH_STATUS, FS_DONE);
    }
    bytes::store16le(report + RPT_FS_FAILED, 1);
    bytes::store16le(report + RPT_WORD10, 2);
    r.minst = CM_MINST_COMPLETE;
    std::memset(r.slot, 0, sizeof r.slot);
    return CMPS_FAILED;
  }

  // A failed check or step: the part marked, the request complete.
  void fail_part(bool delete_part) {
    if (delete_part)
      cf_mark_delete_failed(ctx);
    else
      cf_mark_store_failed(ctx);
    result = CMPS_FAILED;
    cf_set_state(ctx, CM_MINST_COMPLETE);
  }

  // The existence of `path`: kind of failure or none.
  enum class Exists { yes, no, error };
  Exists exists(const char* path, uint16_t* code) {
    uint16_t type = 0;
    *code = co_check_obj(ctx, path, &type);
    return *code == CF_EXISTS ? Exists::yes : *code == 0 ? Exists::no : Exists::error;
  }

  // The date and time conditions of delete_opts on `path`.
  bool datetime_holds(const char* path, const char* dotted) {
    uint8_t dt[8];
    if (cf_file_datetime(ctx, path, dt) != CF_MOD_GIVEN) return false;
    return match_datetime(ctx, names[DN_DELETE_OPTS], dt, names + DN_DEL_DATE, names + DN_DEL_TIME, dotted, path) ==
           1;
  }

  // The server's own target storing a catalogued file onto the very file
  // that this installation keeps for the catalogue: it is stored already,
  // and receiving it onto itself could only harm the server's copy.
  bool stores_onto_own_file() {
    uint16_t code = 0;
    return !has_delete && !cf_uncatalogued(ctx) && cf_in_own_areas(ctx, local) && exists(local, &code) == Exists::yes;
  }

  // State 0. Returns 4001 when the existence of the file cannot be told.
  uint16_t check() {
    if (stores_onto_own_file()) {
      // On as a resumed store whose file is in place: its products.
      cf_set_state(ctx, MS_PRODUCTS);
      return 0;
    }
    const uint16_t action = u16(FS_REPLACE_ACTION);
    const bool match = (names[DN_DELETE_OPTS] & kMatchBits) != 0;
    uint16_t code = 0;
    if (has_delete && action == kReplace) {
      const Exists e = exists(del_path, &code);
      if (e != Exists::yes) {
        e == Exists::no ? cf_fail_missing(ctx, del_name, del_path) : cf_fail_io(ctx, del_name, del_path, code);
        fail_part(true);
        return 0;
      }
    }
    if (has_delete && match && !datetime_holds(del_path, del_name)) {
      cm_set_failed(cm(), cm_senses(0x089A, 0x0001));
      fail_part(true);
      return 0;
    }
    if (!has_delete && (action == kReplace || action == kCreateOrReplace)) {
      const Exists e = exists(local, &code);
      if (e == Exists::error) {
        cm_log_file_err(ctx, code, local, nullptr, cm(), CM_SENSE_SET_TRANSFER);
        return CM_RC_FILE_ERR;
      }
      if (e == Exists::yes && match && !datetime_holds(local, name)) {
        cm_set_failed(cm(), cm_senses(0x089A, 0x0001));
        fail_part(false);
        return 0;
      }
    }
    // Replaced in place when the names agree: the delete part removes it.
    if (!has_delete || std::strcmp(local, del_path) != 0) {
      const Exists e = exists(local, &code);
      if (action == kReplace && e != Exists::yes) {
        e == Exists::no ? cf_fail_missing(ctx, name, local) : cf_fail_io(ctx, name, local, code);
        fail_part(false);
        return 0;
      }
      if (action == kCreate && e != Exists::no) {
        if (e == Exists::yes) {
          co_log2(ctx, KVXCM124E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", name, local);
          const bool second = (names[DN_STORE_OPTS] & kSecondSenseBits) != 0;
          cm_set_failed(cm(), cm_senses(0x089E, second ? 0x0002 : 0x0001));
        } else {
          cf_fail_io(ctx, name, local, code);
        }
        fail_part(false);
        return 0;
      }
    }
    const uint16_t storage = u16(FS_STORAGE_STATE);
    if ((storage == kStoreCompressed && comp.state == 0) || (storage == kStoreUncompressed && comp.state == 1)) {
      co_log2(ctx, KVXCM602E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", name, local);
      cm_set_failed(cm(), cm_senses(0x085A, 0x0000));
      fail_part(false);
      return 0;
    }
    bytes::store32le(rd + FS_CHECKPOINT, 0);
    cf_set_state(ctx, MS_PREPARE);
    return 0;
  }

  // An access right missing on `path`: reported as access denied.
  bool may_change(uint16_t access, const char* path) {
    if (access == 1 || access == CF_NOT_FOUND) return true;
    cm_log_file_err(ctx, CF_ACCESS_DENIED, path, nullptr, cm(), CM_SENSE_SET_TRANSFER);
    return false;
  }

  // State 4.
  void prepare() {
    if (has_delete) {
      if (!may_change(co_usr_del_access(ctx, user, del_path), del_path)) return fail_part(true);
      const uint16_t rc = co_remove(ctx, del_path, 1);
      if (rc != 0 && rc != CF_NOT_FOUND) {
        cm_log_file_err(ctx, rc, del_path, nullptr, cm(), CM_SENSE_SET_TRANSFER);
        return fail_part(true);
      }
      cf_set_status(ctx, DN_DELETE_STATUS, FS_DONE);
    }
    if (!may_change(co_usr_wrt_access(ctx, user, local), local)) return fail_part(false);
    if (cf_make_parents(ctx, local, report) != 0) return fail_part(false);
    cf_set_state(ctx, MS_TRANSFER);
  }

  // States 5 to 10 and 100.
  uint16_t transfer() {
    const uint16_t option = u16(FS_COMPRESS_OPT);
    uint16_t source_state = rd[FS_CAT_ENTRY + CE_COMP_STATE];
    dc_compress source;
    std::memcpy(&source, rd + (option == 1 || option == 2 ? FS_COMPRESSION : FS_CAT_ENTRY + CE_COMPRESS),
                sizeof source);
    if (option == 1) source_state = 1;
    if (option == 2) source_state = 0;
    const uint16_t xlate = co_xlate_needed(ctx, XLAT_LDAT, XLAT_LOCAL, u16(FS_CCSID), comp.code_page);
    uint16_t target_state = comp.state;
    if (option == 0) {
      const uint16_t storage = u16(FS_STORAGE_STATE);
      target_state = storage == kStoreCompressed ? 1 : storage == kStoreUncompressed ? 0 : source_state;
    }
    uint16_t compress = 0, decompress = 0;
    chk_compression(ctx, source_state, target_state, xlate, &source, &comp.description, &compress, &decompress);
    const uint16_t rc = get_cmprss_trans(ctx, decompress, xlate, comp.code_page, compress, local, &source,
                                         &comp.description, rd, report, &r, names);
    return result != 0 ? result : rc;
  }

  // A state that no step writes ends the request rather than the loop.
  uint16_t unknown_state() {
    co_log2(ctx, KVXCM010E, nullptr, CO_MSG_LOG, nullptr, "%u|%s|%hu", 1007u, w->process.rrs_path, r.minst);
    cm_set_failed(cm(), cm_senses(0x0838, 0x0024));
    fail_part(false);
    return transfer();
  }

  uint16_t run() {
    if (uint16_t rc = start()) return rc;
    for (;;) {
      switch (r.minst) {
        case MS_CHECK:
          if (uint16_t rc = check()) return rc;
          break;
        case MS_PREPARE:
          prepare();
          break;
        case MS_TRANSFER:
        case MS_COMPRESS:
        case MS_TRANSLATE:
        case MS_DECOMPRESS:
        case MS_ATTRIBUTES:
        case MS_PRODUCTS:
        case CM_MINST_COMPLETE:
          return transfer();
        default:
          return unknown_state();
      }
    }
  }
};

}  // namespace

uint16_t cf_store_rp(CO_CTX ctx) { return Store{ctx}.run(); }
