// The validation library (kvxvl): the gate every request passes before it is
// queued or dispatched. It knows the request types and their texts, the
// rights each type needs, the CM status transitions an update-CM request may
// ask for, and runs the checks of a request against its targets, access keys
// and change files.
//
// Results of the checks: 0 passes; a refusal returns the check's own flag
// bit (or the value the check names); a value with VL_SYSTEM_ERROR set is a
// system error (logged as KVXVL004E with a point code).
//
// Work records: one vl_validate call keeps each record it reads in a slot of
// its VL_WORK (target configuration, catalog list, CM status list, opened
// change files), reads it at most once, and releases every slot before it
// returns. The slots live in task memory; none leaves the process.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/cc/cc_format.h"
#include "mora/cc/cc_handle.h"
#include "mora/co/qentry.h"
#include "mora/co/task.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"

// ---- check flags, in the order vl_validate runs them --------------------------
inline constexpr uint32_t VL_CHK_TARGETS = 0x00000001;
inline constexpr uint32_t VL_CHK_TRGT_AK = 0x00000800;
inline constexpr uint32_t VL_CHK_SRC_TRGT_AK = 0x00800000;
inline constexpr uint32_t VL_CHK_DATA_AK = 0x00001000;
inline constexpr uint32_t VL_CHK_TRGT_TYPES = 0x00000002;
inline constexpr uint32_t VL_CHK_FOCAL_PNT = 0x00000004;
inline constexpr uint32_t VL_CHK_CM_GFN = 0x00000020;
inline constexpr uint32_t VL_CHK_CATALOGED = 0x00010000;
inline constexpr uint32_t VL_CHK_COMPRESSED = 0x00020000;
inline constexpr uint32_t VL_CHK_FILE_EXST = 0x00002000;
inline constexpr uint32_t VL_CHK_FILE_SIGN = 0x00004000;
inline constexpr uint32_t VL_CHK_FILE_CLSS = 0x00008000;
inline constexpr uint32_t VL_CHK_DATE_TIME = 0x00000080;
inline constexpr uint32_t VL_CHK_SPCL_TKNS = 0x00000010;
inline constexpr uint32_t VL_CHK_CF_FLAGS = 0x00400000;
inline constexpr uint32_t VL_CHK_CM_STATUS = 0x00000040;
inline constexpr uint32_t VL_CHK_TRGT_AUTH = 0x00000008;
inline constexpr uint32_t VL_CHK_CF_AUTH = 0x00080000;
inline constexpr uint32_t VL_CHK_PREREQS = 0x00000100;
inline constexpr uint32_t VL_CHK_RDIR = 0x00100000;
inline constexpr uint32_t VL_CHK_HSTRY_RST = 0x00040000;
inline constexpr uint32_t VL_CHK_VERIFY_CM = 0x01000000;
inline constexpr uint32_t VL_CHK_DYN_SECTION = 0x02000000;
inline constexpr uint32_t VL_CHK_EXP_SRV_REPOS = 0x04000000;

inline constexpr uint32_t VL_SYSTEM_ERROR = 0x80000000;
// The checks the generic form may ask for.
inline constexpr uint32_t VL_GEN_ALLOWED = 0x0083B080;

// ---- sense codes -----------------------------------------------------------------
inline constexpr uint32_t VL_SENSE_NO_TARGET = 0x08060001;
inline constexpr uint32_t VL_SENSE_NOT_AUTH = 0x080A0000;
inline constexpr uint32_t VL_SENSE_NOT_FOCAL = 0x080A0008;
inline constexpr uint32_t VL_SENSE_TARGET_KIND = 0x080C0007;
inline constexpr uint32_t VL_SENSE_ACCESS_KEY = 0x080F0000;
inline constexpr uint32_t VL_SENSE_PULL_MODE = 0x0838001B;
inline constexpr uint32_t VL_SENSE_BAD_NAME = 0x08380024;
inline constexpr uint32_t VL_SENSE_CF_INVALID = 0x089A0000;
inline constexpr uint32_t VL_SENSE_NOT_FOUND = 0x089A0001;

// Request flags that mark a request for uncataloged files only.
inline constexpr uint32_t VL_UNCAT_FLAGS = 0x3C0;
// Rights bit of the superuser.
inline constexpr uint32_t VL_SUPERUSER_RIGHT = 0x0040;

// Target kinds and modes of a target configuration's type and mode bytes.
inline constexpr uint8_t VL_TYPE_MASK = 0x1F;
inline constexpr uint8_t VL_TYPE_UI = 0x01;
inline constexpr uint8_t VL_MODE_FDISC = 0x20;

// ---- the change-management states and the transition answers ------------------
enum : uint8_t {
  CM_NONE = 0, CM_INSTALL_IP = 1, CM_I_R_ACTIVE = 2, CM_I_NR_ACTIVE = 3, CM_I_R_INACTIVE = 4,
  CM_I_NR_INACTIVE = 5, CM_R_INACTIVE = 6, CM_UI_INACTIVE = 7, CM_I_R_REBOOT = 8, CM_I_NR_REBOOT = 9,
  CM_DISCOVERED = 10, CM_DISTRIBUTED = 11, CM_DIST_PEND = 12,
};
inline constexpr uint16_t VL_TRNS_ALREADY = 254;  // the file is in that state already
inline constexpr uint16_t VL_TRNS_REFUSED = 255;  // the move is not allowed
inline constexpr uint16_t VL_FORCED_UPDATE = 2;   // the forced-update mark
inline constexpr uint16_t VL_FORCE_WORD = 16;     // update-CM force word: forced

// ---- the work records of one validation ------------------------------------------
// One opened change file: its handle and envelope.
struct VL_CFDATA {
  cfhandle handle;
  CF_ENVELOPE env;
};

struct VL_WORK {
  DB_TARGET_CONFIG* tgtcfg = nullptr;  // "VLTGTCFG"
  cat_entry* cat = nullptr;            // "VLCATCM", 1 + corequisites
  CM_STATUS* cms = nullptr;            // "VLCATCM", 1 + corequisites
  VL_CFDATA* cf = nullptr;             // "VLCFDATA", 1 + corequisites, all open
};

// Reads of each kind of work record since the counters were cleared: they
// show that one validation reads each record at most once.
struct VL_READ_COUNTS {
  unsigned tgtcfg = 0, cat = 0, cms = 0, cf = 0;
};
VL_READ_COUNTS& vl_read_counts();

// Generic validation record (input of vl_validate_gen).
struct VL_GEN_REC {
  DC_NAMES names;        // copied over the request's name area
  uint8_t schedule[20];  // copied over the execution window block (176)
  uint32_t flags;
  uint16_t type;
  uint8_t type_data[QE_TYPE_DATA_LEN];
  char source[64];
};
static_assert(offsetof(VL_GEN_REC, schedule) == 1160 && offsetof(VL_GEN_REC, flags) == 1180 &&
              offsetof(VL_GEN_REC, type) == 1184 && offsetof(VL_GEN_REC, type_data) == 1186 &&
              offsetof(VL_GEN_REC, source) == 4202);

// ---- request types ---------------------------------------------------------------
void vl_ver_reg(CO_CTX ctx);
// 1 for a change-management request (types 1 to 5, 11 to 13, 73 to 75), else 0.
int16_t vl_is_cm(CO_CTX ctx, uint16_t type);
// The display text of the type into text (64 bytes hold any); always 0.
int16_t vl_get_req_str(CO_CTX ctx, uint16_t type, char* text);
inline constexpr size_t VL_REQ_STR_LEN = 64;
// True when the request is for uncataloged files only and its type has an
// uncataloged form (initiate, delete, store, fetch): only then may the
// client's uncataloged-file flags waive the checks on catalogued files.
bool vl_uncat_only(const QUEUE_ENTRY* request);
bool vl_uncat_only(uint16_t type, uint32_t flags);

// ---- rights ----------------------------------------------------------------------
// 0 authorized, else the refusing code of sf_auth. Writes the request's
// superuser mark (1 or 0) from the session user's rights on every call.
uint16_t vl_read_sh_auth(CO_CTX ctx, const char* function, QUEUE_ENTRY* request);

// ---- CM status transitions -------------------------------------------------------
// 1 when the lookup was made (the transition is allowed when *req_type is
// not VL_TRNS_REFUSED), 0 when it was not.
uint32_t vl_chk_allwd_trns(CO_CTX ctx, const QUEUE_ENTRY* request, uint16_t force, uint16_t* forced_mark,
                           uint16_t* req_type);

// ---- validation ------------------------------------------------------------------
uint32_t vl_validate(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, uint32_t flags,
                     uint32_t user_tak, uint32_t user_dak, const char* file_dest);
uint16_t vl_check_function(CO_CTX ctx, QUEUE_ENTRY* request, int16_t remote, uint32_t flags, uint32_t user_tak,
                           uint32_t user_dak, const char* file_dest);
uint32_t vl_validate_gen(CO_CTX ctx, const VL_GEN_REC* gen, uint32_t* sense, dc_glob* failing, uint32_t flags,
                         uint32_t user_tak, uint32_t user_dak, const char* file_dest);
uint16_t vl_count_coreqs(CO_CTX ctx, const QUEUE_ENTRY* request);
// Frees every slot of the work records (closing the open change files).
void vl_free_work(CO_CTX ctx, const QUEUE_ENTRY* request, VL_WORK* work);

// ---- record getters --------------------------------------------------------------
using VL_REC_FN = uint32_t (*)(CO_CTX ctx, const QUEUE_ENTRY* request, void* record, const dc_glob* name,
                               uint32_t* sense, dc_glob* failing, uint16_t log_flag, uint32_t missing);
uint32_t vl_get_tgtcfg(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, DB_TARGET_CONFIG** slot,
                       uint32_t missing);
uint32_t vl_get_user_rec(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, USER_DEFINITION** slot,
                         uint32_t missing);
uint32_t vl_get_cat_or_cm(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, void** slot,
                          VL_REC_FN fn, uint32_t record_size, uint16_t log_flag, uint32_t missing);
uint32_t vl_get_cat(CO_CTX ctx, const QUEUE_ENTRY* request, void* record, const dc_glob* name, uint32_t* sense,
                    dc_glob* failing, uint16_t log_flag, uint32_t missing);
uint32_t vl_get_cm(CO_CTX ctx, const QUEUE_ENTRY* request, void* record, const dc_glob* name, uint32_t* sense,
                   dc_glob* failing, uint16_t log_flag, uint32_t missing);
uint32_t vl_get_cfdata(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, cat_entry** cat_slot,
                       VL_CFDATA** cf_slot, uint32_t missing);
uint32_t vl_get_cf(CO_CTX ctx, const QUEUE_ENTRY* request, VL_CFDATA* entry, cat_entry* cat, const dc_glob* name,
                   uint32_t* sense, dc_glob* failing, uint16_t main_file, uint32_t missing);

// ---- logging ---------------------------------------------------------------------
void vl_log_file5(CO_CTX ctx, uint16_t msg, const dc_glob* name, uint16_t type);
void vl_log_filename(CO_CTX ctx, uint16_t msg, uint32_t sense, dc_glob* failing, const dc_glob* name, uint16_t type);
void vl_log_file2(CO_CTX ctx, uint16_t msg, uint32_t sense, dc_glob* failing, const dc_glob* first,
                  const dc_glob* second, uint16_t type);
void vl_log_file3(CO_CTX ctx, uint16_t msg, uint32_t value, dc_glob* failing, const dc_glob* name, const char* text,
                  uint16_t type);
void vl_log_file4(CO_CTX ctx, uint16_t msg, uint32_t sense, const char* text, uint16_t type);

// ---- the checks on targets and rights ------------------------------------------
uint32_t vl_chk_targets(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, VL_WORK* work, const char* file_dest);
uint32_t vl_chk_trgt_ak(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, uint32_t user_tak, VL_WORK* work,
                        uint32_t mode, const char* file_dest);
uint32_t vl_chk_data_ak(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, uint32_t user_dak,
                        VL_WORK* work);
uint32_t vl_chk_trgt_typs(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, VL_WORK* work, const char* file_dest);
uint32_t vl_chk_fcl_pnt(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense);
uint32_t vl_chk_trgt_auth(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work,
                          uint32_t mode);
// 1 when the name (a target name, or RGN.REN with the flag) designates a
// focal point, else 0.
int16_t vl_is_rem_admin(CO_CTX ctx, const char* name, uint16_t rgn_ren_form);

// ---- the checks on the request's change files ------------------------------------
// A check of one global name of the request (vl_coreq_chk applies it to the
// main file and the corequisites).
using VL_ONE_FN = uint32_t (*)(CO_CTX ctx, const QUEUE_ENTRY* request, const dc_glob* name, uint32_t* sense,
                               dc_glob* failing);
// compress_state of a catalog entry (byte 91): the file is stored compressed.
inline constexpr uint8_t VL_STORED_COMPRESSED = 1;
uint32_t vl_coreq_chk(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_ONE_FN check);
uint32_t vl_one_gfn_chk(CO_CTX ctx, const QUEUE_ENTRY* request, const dc_glob* name, uint32_t* sense,
                        dc_glob* failing);
uint32_t vl_chk_cm_gfn(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing);
uint32_t vl_chk_cataloged(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work);
uint32_t vl_chk_compressd(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work);
uint32_t vl_chk_file_exst(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work);
uint32_t vl_chk_file_clss(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work);
uint32_t vl_one_date_time(CO_CTX ctx, const QUEUE_ENTRY* request, const dc_glob* name, uint32_t* sense,
                          dc_glob* failing);
uint32_t vl_chk_date_time(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing);
uint32_t vl_chk_spcl_tkns(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work,
                          const char* file_dest);

// ---- file filters ----------------------------------------------------------------
inline constexpr uint16_t VL_FILTER_MAX = 7;
struct VL_FILTER_ENTRY {
  dc_glob name;   // the component's prefix, then "*" per token
  uint16_t kind;  // highest kind of the records that gave it
  uint16_t index; // that record's place in the caller's list
};
// The caller's table. The capacity is in bytes and 32-bit: a catalog list of
// 4 bytes per entry outgrows 16 bits on a server with many entries.
struct VL_FILTER {
  void* list = nullptr;  // catalog list buffer (the caller's)
  VL_FILTER_ENTRY entries[VL_FILTER_MAX];
  uint16_t count = 0, next = 0, cursor = 0, position = 0, list_count = 0;
  uint32_t capacity = 0;
};
// The kind byte of a CM status record (0 fix, 1 update, 2 refresh).
uint8_t vl_cms_kind(const CM_STATUS* rec);
void vl_filter_reset(CO_CTX ctx, VL_FILTER* table);
void vl_filter_add(CO_CTX ctx, VL_FILTER* table, uint16_t index, const CM_STATUS* const* list, uint16_t subtree);
int16_t vl_get_file_list(CO_CTX ctx, VL_FILTER* table, int16_t* kind, int16_t* index, uint32_t* sys_error);
int16_t vl_next_for_fltr(CO_CTX ctx, VL_FILTER* table, const char* target, const CM_STATUS* const* list,
                         CM_STATUS* out, uint8_t subtree, int16_t keep_coreqs, uint32_t* sys_error);

// ---- CM status rules -------------------------------------------------------------
// 0 the present file satisfies the new one, 1 no relation, 2 the present
// file disallows it, 4 the versions differ.
uint16_t vl_maint_chk(CO_CTX ctx, const CM_STATUS* present, const CM_STATUS* added, uint8_t subtree);
uint32_t vl_inst_req(CO_CTX ctx, const QUEUE_ENTRY* request, const CM_STATUS* const* list, const uint8_t* subtrees,
                     uint32_t* sense, dc_glob* failing);
uint32_t vl_accrem_req(CO_CTX ctx, const QUEUE_ENTRY* request, const CM_STATUS* rec, uint32_t* sense,
                       dc_glob* failing);
uint32_t vl_uninst_req(CO_CTX ctx, const QUEUE_ENTRY* request, uint8_t subtree, uint32_t* sense, dc_glob* failing);
// The verify-CM check; target null or empty: the request's destination.
uint32_t vl_chk_chkcm(CO_CTX ctx, const QUEUE_ENTRY* request, const char* target, dc_glob* failing,
                      uint32_t* sense);
uint32_t vl_chk_cm_status(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, VL_WORK* work);
// ---- the change-file flag checks of install requests -------------------------------
inline constexpr uint32_t VL_SENSE_NOT_REMOVABLE = 0x08380045;
inline constexpr uint32_t VL_SENSE_NOT_ACTIVABLE = 0x08380046;
inline constexpr uint32_t VL_SENSE_HISTORY_STATE = 0x08380047;
inline constexpr uint32_t VL_SENSE_INTERACTIVE = 0x08380048;
inline constexpr uint32_t VL_SENSE_AUTHORIZE = 0x08380049;
inline constexpr uint32_t VL_SENSE_HISTORY_AREA = 0x08380050;
// Install options behind the start of the corequisite names.
inline constexpr size_t VL_OPT_REMOVABILITY = 462;  // 48 not removable, 16 or 32 removable
inline constexpr size_t VL_OPT_DISK_AREA = 468;     // 32 active area, 48 service area
// Request flag: the submitter gave an explicit schedule date and time.
inline constexpr uint32_t VL_EXPLICIT_SCHEDULE = 0x04;
uint32_t vl_chk_file_sign(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                          cat_entry** cat_slot, VL_CFDATA** cf_slot);
uint32_t vl_manage_cfflag(CO_CTX ctx, const CF_ENVELOPE* env, const QUEUE_ENTRY* request);
uint32_t vl_chk_hstry_rst(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing, cat_entry** cat_slot,
                          VL_CFDATA** cf_slot);
uint32_t vl_chk_cf_flags(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                         DB_TARGET_CONFIG** tgtcfg_slot, cat_entry** cat_slot, VL_CFDATA** cf_slot);
uint16_t auth_cfflags(CO_CTX ctx, const dc_glob* name, const char* target, const char* type_text);
uint16_t auth_cf_to_trg(CO_CTX ctx, const dc_glob* name, const char* target, const char* type_text);
// ---- software and hardware prerequisites of install requests ----------------------
inline constexpr uint32_t VL_SENSE_PREREQ = 0x0838001E;
uint32_t vl_chk_prerqsts(CO_CTX ctx, const QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                         DB_TARGET_CONFIG** tgtcfg_slot, cat_entry** cat_slot, VL_CFDATA** cf_slot);
// Software prerequisites of file b of the request (cats: the request's
// catalog entries, main file first).
uint32_t vl_evaluate_swp(CO_CTX ctx, const QUEUE_ENTRY* request, uint16_t count, uint16_t b, const cat_entry* cats,
                         const SW_PREREQ* pre, dc_glob* failing, uint32_t* sense);
// 0 passed, 1 parameter not in the list, 2 comparison failed.
uint16_t vl_hard_chk(CO_CTX ctx, const HW_PREREQ* pre, const DB_HW_PARM* parms, uint16_t count, uint16_t type);
// 1 passed, 0 failed (logged).
uint16_t vl_check_hw(CO_CTX ctx, const DB_HW_PARM* parm, const HW_PREREQ* pre, uint16_t type);
// ---- remote directories: export and unexport ---------------------------------------
// The request vector V_REMOTE_DIR (mora/co/vector.h) records each directory
// exported for the request: a 16-bit count, then that many RDIR records. It
// stands last in the chain.
// A request that the export checks extend (VL_CHK_RDIR, VL_CHK_DYN_SECTION
// with VL_CHK_RDIR, VL_CHK_EXP_SRV_REPOS) or that vl_unexport reads lies in
// a buffer of VL_REQUEST_ROOM bytes, the longest request record: the exports
// are recorded in it, and never past it.
inline constexpr uint32_t VL_REQUEST_ROOM = QE_MAX_LEN;
inline constexpr uint32_t VL_SENSE_RDIR_READ = 0x0838002E;
inline constexpr uint32_t VL_SENSE_EXPORT_MISSING = 0x08380053;
inline constexpr uint32_t VL_SENSE_EXPORT_FAILED = 0x08380054;
inline constexpr uint32_t VL_SENSE_UNEXPORT = 0x08380055;
// The remote-directory check's result for change files it cannot read.
inline constexpr uint32_t VL_RDIR_UNREAD = 0x00200000;
// Directories handed to vl_export.
struct VL_EXPORT_LIST {
  RDIR* dirs = nullptr;
  uint16_t count = 0;
};
uint32_t vl_chk_exp_rdir(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                         DB_TARGET_CONFIG** tgtcfg_slot, cat_entry** cat_slot, VL_CFDATA** cf_slot);
uint32_t vl_chk_rdir(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                     DB_TARGET_CONFIG** tgtcfg_slot, cat_entry** cat_slot, VL_CFDATA** cf_slot,
                     VL_EXPORT_LIST* list);
// Exports the list's directories to the request's target and records each
// new export in the request. The sense word is left as it was after a
// complete export, else VL_SENSE_EXPORT_MISSING or VL_SENSE_EXPORT_FAILED
// (the exports recorded so far stay: the caller undoes them). Only
// directories inside the server's file area are exported; another one fails
// as a missing directory does.
void vl_export(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, const VL_EXPORT_LIST* list, const char* type_text,
               uint16_t srv_repos);
// Records one exported directory in the request's V_REMOTE_DIR vector,
// which stays last: 0, or 1 when the request has no room left for it (or
// its chain is invalid), with nothing changed.
uint16_t add_vec_rdir(CO_CTX ctx, QUEUE_ENTRY* request, const RDIR* dir);
// Undoes the exports recorded in the request, in order; the first failure
// stops and sets VL_SENSE_UNEXPORT. The vector stays in the request.
void vl_unexport(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense);
uint32_t vl_chk_exp_srv_repos(CO_CTX ctx, QUEUE_ENTRY* request, cat_entry** cat_slot, dc_glob* failing,
                              uint32_t* sense);
// ---- conditions and dynamic sections of install requests ----------------------------
// Nothing of the install applies to the target: every file is wholly
// conditioned and no section of any file holds.
inline constexpr uint32_t VL_SENSE_NOTHING_APPLIES = 0x08380063;
// 0 or VL_SYSTEM_ERROR; *satisfied is 1 when the condition (`text`, or the
// envelope's own read through `handle` when null) holds for the target.
uint32_t vl_evaluate_cond(CO_CTX ctx, const char* target, const CF_ENVELOPE* env, cfhandle* handle,
                          uint16_t* satisfied, const char* text);
// Export mode 1 also exports the remote directories of every section that
// holds (vl_validate selects it when VL_CHK_RDIR is set too).
uint32_t vl_chk_dyn_section(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                            DB_TARGET_CONFIG** tgtcfg_slot, cat_entry** cat_slot, VL_CFDATA** cf_slot,
                            uint16_t export_mode);
