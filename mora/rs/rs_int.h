// Internals of report services shared by its modules: the CM status lock,
// the failure log, the report-services part of the CM status record, the
// fields of the queue entry that the modules read, and the walks that
// several operations share (targets of an entry, the whole catalog).
//
// Report-services data of a CM status record (CM_STATUS.data, 32 bytes):
//   0  8  togen of the queue record that last updated the record
//   8  1  kind from the name's subtree token (0 fix 1 update 2 refresh 3 other)
//   9  1  applied flags (bit 0: an install or discovery was applied)
//   10 1  last request   11 1 last status
//   12 4  date and time, seconds since 1970 (local time)
//   16 8  user (first 8 characters)   24 8 origin server (RGN)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>

#include "mora/co/memory.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgtab.h"
#include "mora/rs/rs.h"
#include "mora/sf/kvxsf.h"
#include "mora/vl/kvxvl.h"  // the CM states (CM_NONE ..), the file filter table

// Library number under which the build date is registered.
inline constexpr unsigned RS_LIB_NUMBER = 17;

// Takes the lock without limit and sets the lock-held flag. When the last
// holder ended without giving it back, the next taker logs it and goes on:
// each CM status change is one record write, so no change is left half made.
// Taking it twice in a task is a program error that ends the process.
void rs_lock(CO_CTX ctx, RS_HANDLE* handle);

// Gives the lock back and clears the flag; giving back a lock that the task
// does not hold ends the process.
void rs_unlock(CO_CTX ctx, RS_HANDLE* handle);

// Logs a failed step: its point code and the failing call's return code.
// The caller sets its result to 1 and returns in order, releasing the lock.
void rs_log_and_abort(CO_CTX ctx, uint32_t point, uint32_t rc);

// Logs the failed step and gives the result of a failed operation (1).
inline uint16_t rs_fail(CO_CTX ctx, uint32_t point, uint32_t rc) {
  rs_log_and_abort(ctx, point, rc);
  return 1;
}

// Registers the library's build date and time with the base library.
void rs_ver_reg(CO_CTX ctx);

// Holds the lock for a scope: every way out of a locked operation gives it
// back, so the lock is never held across two calls.
class RsLockGuard {
 public:
  RsLockGuard(CO_CTX ctx, RS_HANDLE* handle) : ctx_(ctx), handle_(handle) { rs_lock(ctx_, handle_); }
  ~RsLockGuard() { rs_unlock(ctx_, handle_); }
  RsLockGuard(const RsLockGuard&) = delete;
  RsLockGuard& operator=(const RsLockGuard&) = delete;

 private:
  CO_CTX ctx_;
  RS_HANDLE* handle_;
};

// ---- results, codes ------------------------------------------------------------

inline constexpr uint16_t RS_DONE = 0, RS_FAILED = 1, RS_NO_TARGET = 2, RS_OUT_OF_DATE = 3;
inline constexpr uint16_t RS_SEC_EFFECTS = 1, RS_FORCED = 2;  // rsstatus
// Last-request and last-status codes of the CM status record.
enum : uint8_t {
  RS_LR_INSTALL = 1, RS_LR_REMOVE = 2, RS_LR_ACCEPT = 3, RS_LR_ACTIVATE = 4, RS_LR_UNINSTALL = 13,
  RS_LR_BACKLEVEL = 33, RS_LR_REINSTATED = 35, RS_LR_DELETED = 36, RS_LR_DISCOVERED = 37,
  RS_LR_CORRECTED = 38, RS_LR_DISCOVERED_ERR = 39,
};
enum : uint8_t { RS_LS_REQUESTED = 1, RS_LS_OK = 2, RS_LS_FAILED = 3, RS_LS_NOT_TRIED = 4, RS_LS_CORRECTED = 5 };
inline constexpr uint8_t RS_KEEP_FLAGS = 0x90;  // authorized and dispatched: what a reset keeps

// A write result that counts as written: added, replaced, or no owner (the
// target or catalog entry went away meanwhile).
inline bool rs_written(uint16_t rc) { return rc == 0 || rc == 0x2004 || rc == 0x2011; }

// ---- the CM status record -------------------------------------------------------

struct RS_CMS_DATA {
  togen tg;
  uint8_t kind;
  uint8_t applied;
  uint8_t last_request;
  uint8_t last_status;
  uint32_t date;
  char user[8];
  char origin[8];
};
static_assert(sizeof(RS_CMS_DATA) == 32 && offsetof(RS_CMS_DATA, kind) == CMS_KIND_OFF - offsetof(CM_STATUS, data) &&
              offsetof(RS_CMS_DATA, date) == 12 && offsetof(RS_CMS_DATA, user) == 16);

// A CM status record with its report-services data unpacked; store() packs
// it back before a write.
struct RsCms {
  CM_STATUS rec{};
  RS_CMS_DATA d{};
  void load() { std::memcpy(&d, rec.data, sizeof d); }
  void store() { std::memcpy(rec.data, &d, sizeof d); }
  uint8_t state() const { return rec.status & 0x0F; }
  void set_state(uint8_t s) { rec.status = static_cast<uint8_t>((rec.status & 0xF0) | s); }
  // Only the authorized and dispatched flags stay, with the new state.
  void reset_to(uint8_t s) { rec.status = static_cast<uint8_t>((rec.status & RS_KEEP_FLAGS) | s); }
};

// Reads the record of target and name: 0, DBE_NOT_FOUND or another code.
uint16_t rs_cms_read(CO_CTX ctx, const char* target, const dc_glob* name, RsCms* out);
// A new record: zeroes, the target, the name, its kind, the state.
void rs_cms_new(CO_CTX ctx, const char* target, const dc_glob* name, uint8_t state, RsCms* out);
// Writes the record: the database's code (see rs_written).
uint16_t rs_cms_write(CO_CTX ctx, RsCms* rec);
// Deletes the record: the database's code.
uint16_t rs_cms_delete(CO_CTX ctx, const char* target, const dc_glob* name);
// Date, user and origin of the request or report that changes the record.
void rs_cms_stamp(CO_CTX ctx, RsCms* rec, const QUEUE_ENTRY* entry, const char* origin);
// The kind of a name from its subtree token.
uint8_t rs_name_kind(CO_CTX ctx, const dc_glob* name);

// ---- the queue entry --------------------------------------------------------------

// A field of the fixed part of the entry at its offset, copied out.
template <class T>
T rs_field(const QUEUE_ENTRY* e, size_t off) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(e) + off, sizeof v);
  return v;
}
template <class T>
void rs_set_field(QUEUE_ENTRY* e, size_t off, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(e) + off, &v, sizeof v);
}
inline const dc_glob* rs_glob_at(const QUEUE_ENTRY* e, size_t off) {
  return reinterpret_cast<const dc_glob*>(reinterpret_cast<const uint8_t*>(e) + off);
}
inline dc_glob* rs_glob_at(QUEUE_ENTRY* e, size_t off) {
  return reinterpret_cast<dc_glob*>(reinterpret_cast<uint8_t*>(e) + off);
}
inline constexpr size_t RS_PRIMARY_OFF = 1522;
inline constexpr size_t RS_STATUS_OFF = 1920, RS_SECOND_STATUS_OFF = 1936;
inline constexpr size_t RS_MAX_NAMES = 7;  // the primary name and six corequisites
inline constexpr uint8_t RS_LIST_END = 0xFF;

// The report's seconds since 1970 from its date and time.
uint32_t rs_entry_seconds(CO_CTX ctx, const QUEUE_ENTRY* entry);
// The display text of the entry's type (VL_REQ_STR_LEN bytes).
void rs_req_text(CO_CTX ctx, uint16_t type, char* text);
// The status part that governs a report (rs_res_part).
DC_STATUS rs_res_part(const QUEUE_ENTRY* entry);
inline constexpr size_t RS_ORIGIN_LEN = 8;
// The origin server of a report into origin (8 bytes, empty when unknown):
// 0, or 1 after a logged failure.
uint16_t rs_get_org_tgt(CO_CTX ctx, const QUEUE_ENTRY* entry, char* origin);
// The origin server that a request or report stamps on the records: the
// originator's first 8 characters on a server without communications, else
// `origin`.
void rs_stamp_origin(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* origin, char* out);
// True on a server without communications.
bool rs_no_comms(CO_CTX ctx);

// The data of the first vector `id` of the entry, found within its real
// length (the base library's bounded walk); empty when there is none or the
// chain runs past the length.
std::span<const uint8_t> rs_find_vector(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, uint16_t id);
// The targets of the entry's V_ADDRESS_LIST (a list the caller frees with
// co_free_int): 0, or 1 after logging `no_list_point` (no such vector) or
// `build_point` (the list cannot be built).
uint16_t rs_address_list(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, uint32_t no_list_point,
                         uint32_t build_point, TRG_LIST** list);

// Point codes of one walk over an entry's targets.
struct RS_TARGET_POINTS {
  uint32_t named_read, list_build, list_read, no_list;
};
// Calls `each` for every known target of the entry: the destination name,
// or every target of the V_ADDRESS_LIST vector in order (45072 for a name not
// in the database). `each` gets the target record and whether the list holds
// several targets, and gives that target's result. The result: that of the
// last target, RS_NO_TARGET when none was known, RS_FAILED after a logged
// failure to read a target (which ends the walk).
uint16_t rs_for_each_target(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, const char* req_text,
                            const RS_TARGET_POINTS& points,
                            const std::function<uint16_t(const TRG_CNTL&, bool several)>& each);
// The target record of a name: 0, DBE_NOT_FOUND or another code.
uint16_t rs_read_target(CO_CTX ctx, const char* name, TRG_CNTL* out);
inline bool rs_is_remote(const TRG_CNTL& t) { return t.type & DB_TARGET_REMOTE; }

// ---- catalog ------------------------------------------------------------------------

// The pattern of every catalog entry: ten tokens "*", no subtree token.
dc_glob rs_all_files();

// The catalog-list buffer ("RSCATLIST"): 4 bytes per catalog entry the
// server can hold, freed at the end of the scope.
class RsCatList {
 public:
  explicit RsCatList(CO_CTX ctx);
  bool ok() const { return block_.get() != nullptr; }
  void* data() const { return block_.get(); }
  uint32_t size() const { return size_; }

 private:
  uint32_t size_;  // declared before block_: the allocation is sized from it
  co::TaskMemory block_;
};

// Point codes of a walk over the whole catalog.
struct RS_CATWALK_POINTS {
  uint32_t list, entry_read;
};
// Calls `each` with the short form of every catalog entry (name, attribute
// word) that matches `pattern` (null: every entry, the all-files pattern),
// listed into `list`; entries that changed or went since the list are passed
// over. `each` returns 0 to go on, or the result to end with. 0 also when
// nothing matches (then *no_match, when given, is set); 1 after a logged
// failure.
uint16_t rs_for_each_cat(CO_CTX ctx, RsCatList& list, const RS_CATWALK_POINTS& points,
                         const std::function<uint16_t(const cat_entry_key& entry)>& each,
                         const dc_glob* pattern = nullptr, bool* no_match = nullptr);
// Point codes of a walk over a family of change files.
struct RS_FAMILY_POINTS {
  uint32_t list, next;
};
// Calls `each` for every catalogued change file of the family of the record
// `primary` (the change files whose names agree with its name up to the
// subtree index `subtree`) that has a CM status record on `target`, with
// that record.
// `each` returns 0 to go on, or the result to end with. 0, or 1 after a
// logged failure.
uint16_t rs_for_each_of_family(CO_CTX ctx, RsCatList& list, const char* target, const CM_STATUS& primary, uint8_t subtree,
                               const RS_FAMILY_POINTS& points, const std::function<uint16_t(RsCms& found)>& each);
// Creates the catalog entry of a name that a report names (rs_cat_file):
// 0, or 1 after a logged failure.
uint16_t rs_cat_file(CO_CTX ctx, const dc_glob* name, const QUEUE_ENTRY* entry);

// ---- steps of a report ------------------------------------------------------------------

// The distribution step for one target: 0, or 1 after a logged failure.
uint16_t rs_cm_status_dist(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* target, RS_HANDLE* handle);
// The message-log line of a report from a remote target.
void rs_log_report(CO_CTX ctx, const char* req_text, const QUEUE_ENTRY* entry);
// Activation of a target's inactive levels: 0 or 1.
uint16_t rs_cm_act(CO_CTX ctx, const char* target, const QUEUE_ENTRY* entry, const char* origin, RsCatList& list);
// Deletes the CM status of every other change file of the target: 0 or 1.
uint16_t rs_sw_reset(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* target);
