// Change files and plain files moved by the change-management process:
// the store (a file from the server onto this machine), the fetch (a local
// file to the server) and the delete, with the conversions on the way
// (decompression, code-page translation, compression) and the transfer
// checkpoints that let an interrupted transfer resume where it was.
//
// Request data of a store or fetch (fetch_store_req, 2532 bytes at the
// start of RRS.reqdata, little-endian):
//   2 replace_action (1 replace, 2 create, 3 either)   4 compress_opt
//   6 storage_state   8 compression (dc_compress, 48)   58 ccsid
//   60 cat_entry (2464)   2524 checkpoint u32 (the byte offset reached)
// Names part of the request record (DC_NAMES, 628 bytes into the record
// that travels back with the report; offsets below are within it):
//   24 data_format   30 data_file[256]   550 uncat_file[256]
//   806 fetch_file (dc_glob)  882 fetch_status  894 store_file  970 store_status
//   972 delete_file  1048 delete_status (4: no delete part)
//   1136 fetch_opts  1137 store_opts  1138 delete_opts
//   1140 fs_date  1144 fs_time  1148 del_date  1152 del_time  1156 record_length
// Request data of a delete: the server sends none, so the process keeps
// there what the delete writes into the names part (the request record is
// the server's copy again when an interrupted request is resumed, and the
// report goes back in it): 0 delete_status  2 del_date  6 del_time (10
// bytes, as in the names part). Written before every saved state change
// from the checks on, and put back into the names part on a resume.
// Report of a store or delete (GEN_FS_RPT, 16 bytes): 0 CM result
//   8 fs_failed (1 when a part failed)  10 2  12 failed_part (2 delete,
//   3 store, 4 fetch)  14 0. A fetch report follows it with a copy of the
//   request data (its compress_opt at 20, its ccsid at 74, the catalog
//   entry's size at 432).
//
// Store states (RRS.minst), each saved before the next starts:
//   0 checks -> 4 delete the replaced file, write access, parent directories
//   -> 5 receive -> 8 decompress -> 7 translate -> 6 compress (as needed)
//   -> 9 date, attributes, owner -> 10 products -> 100 done.
// Fetch: 0 checks -> 4 choose -> 8, 7, 6 (as needed) -> 5 send -> 100.
// Delete: 0 checks -> 4 delete -> 100.
// A failed step goes to 100 (the attribute step stays in 9); a lost link
// keeps 5 (or 10), so the request resumes there. Any other state on entry
// ends the request failed (4006): no state writes it.
//
// Temporary files: "decmptmp", "transtmp" and "comptmp" in the work
// directory, named after the step that reads them when receiving and after
// the step that writes them when sending; a restarted step finds those of
// the interrupted run.
//
// Local names from the server (catalog names, uncat_file, the exit's
// rewrite) are placed on this machine by cf_place_name: backslashes become
// '/', a drive letter selects its directory from the machine's drive table
// (plat::drive_root; a name without one lies on drive C), and the rest is
// joined to it with co_build_objname, which keeps ".." levels inside. Only
// a catalogued file that is fetched is read in the installation's own file
// areas (cf_place_fetched_name); a store whose drive placement lands on the
// server's own stored file (drive C: at "/") takes it as stored, and a
// delete places its name on a drive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/cmps.h"
#include "mora/co/compress.h"
#include "mora/co/elist.h"
#include "mora/co/glob.h"

// Request data offsets.
inline constexpr size_t DEL_KEPT_STATUS = 0;
inline constexpr size_t DEL_KEPT_DATE = 2;
inline constexpr size_t DEL_KEPT_TIME = 6;
inline constexpr size_t FS_REPLACE_ACTION = 2;
inline constexpr size_t FS_COMPRESS_OPT = 4;
inline constexpr size_t FS_STORAGE_STATE = 6;
inline constexpr size_t FS_COMPRESSION = 8;
inline constexpr size_t FS_CCSID = 58;
inline constexpr size_t FS_CAT_ENTRY = 60;
inline constexpr size_t FS_CHECKPOINT = 2524;
inline constexpr size_t FS_REQ_LEN = 2532;

// Catalog entry offsets.
inline constexpr size_t CE_OBJ_TYPE = 76;
inline constexpr size_t CE_COMP_STATE = 91;
inline constexpr size_t CE_CODE_PAGE = 352;
inline constexpr size_t CE_SIZE = 356;
inline constexpr size_t CE_LOCAL_NAMES = 364;
inline constexpr size_t CE_COMPRESS = 2412;
inline constexpr size_t CE_LEN = 2464;
inline constexpr uint32_t CE_SOFTWARE_CF = 0x10300000;

// DC_NAMES offsets, within the names part.
inline constexpr size_t DC_NAMES_AT = 628;
inline constexpr size_t DN_DATA_FORMAT = 24;
inline constexpr size_t DN_DATA_FILE = 30;
inline constexpr size_t DN_UNCAT_FILE = 550;
inline constexpr size_t DN_FETCH_FILE = 806;
inline constexpr size_t DN_FETCH_STATUS = 882;
inline constexpr size_t DN_STORE_FILE = 894;
inline constexpr size_t DN_STORE_STATUS = 970;
inline constexpr size_t DN_DELETE_FILE = 972;
inline constexpr size_t DN_DELETE_STATUS = 1048;
inline constexpr size_t DN_FETCH_OPTS = 1136;
inline constexpr size_t DN_STORE_OPTS = 1137;
inline constexpr size_t DN_DELETE_OPTS = 1138;
inline constexpr size_t DN_FS_DATE = 1140;
inline constexpr size_t DN_FS_TIME = 1144;
inline constexpr size_t DN_DEL_DATE = 1148;
inline constexpr size_t DN_DEL_TIME = 1152;
inline constexpr size_t DN_RECORD_LENGTH = 1156;
inline constexpr size_t DN_NAME_LEN = 256;

// Part statuses and report fields.
inline constexpr uint16_t FS_DONE = 2;
inline constexpr uint16_t FS_PART_FAILED = 3;
inline constexpr uint16_t FS_NO_DELETE = 4;
inline constexpr size_t RPT_FS_FAILED = 8;
inline constexpr size_t RPT_WORD10 = 10;
inline constexpr size_t RPT_FAILED_PART = 12;
inline constexpr uint16_t FAILED_DELETE = 2;
inline constexpr uint16_t FAILED_STORE = 3;
inline constexpr uint16_t FAILED_FETCH = 4;
inline constexpr size_t RPT_FETCH_REQ = 16;  // the fetch report's copy of the request data

// Date and time options.
inline constexpr uint8_t FS_MATCH_DATE = 0x01;
inline constexpr uint8_t FS_MATCH_TIME = 0x02;
inline constexpr uint8_t FS_SET_DATE = 0x04;
inline constexpr uint8_t FS_SET_TIME = 0x08;
inline constexpr uint8_t FS_RETURN_DATE = 0x10;
inline constexpr uint8_t FS_RETURN_TIME = 0x20;

// Minor states.
inline constexpr uint16_t MS_CHECK = 0;
inline constexpr uint16_t MS_PREPARE = 4;
inline constexpr uint16_t MS_TRANSFER = 5;
inline constexpr uint16_t MS_COMPRESS = 6;
inline constexpr uint16_t MS_TRANSLATE = 7;
inline constexpr uint16_t MS_DECOMPRESS = 8;
inline constexpr uint16_t MS_ATTRIBUTES = 9;
inline constexpr uint16_t MS_PRODUCTS = 10;

// Results of the base services the checks rely on.
inline constexpr uint16_t CF_EXISTS = 0x2102;
inline constexpr uint16_t CF_NOT_FOUND = 0x2101;
inline constexpr uint16_t CF_IO_ERROR = 0x2107;
inline constexpr uint16_t CF_ACCESS_DENIED = 0x2103;
inline constexpr uint16_t CF_DISK_FULL = 0x2110;
inline constexpr uint16_t CF_MOD_GIVEN = 0x2109;
inline constexpr uint16_t CF_LOST_LINK = 0x3014;
inline constexpr uint16_t CF_DID_NOT_COMPRESS = 393;

// An operating-system user of up to 16 characters with its terminator.
inline constexpr size_t CF_USER_LEN = 17;

// What the target catalog entry says of the stored form.
struct COMP_DETAILS {
  uint8_t state;
  dc_compress description;
  uint16_t code_page;
};

// The request processors of STORE_REQ, FETCH_REQ and DELETE_REQ.
uint16_t cf_store_rp(CO_CTX ctx);
uint16_t cf_fetch_rp(CO_CTX ctx);
uint16_t cf_delete_rp(CO_CTX ctx);

// ---- Shared by the three (cmps_cfname.cpp) -----------------------------------
// The local name of `glob`: `local` (256 bytes) when not empty, else the
// catalog entry's name for this file system (the entry given, else asked of
// the server with 'QC'), with the tokens of the request substituted. 0,
// 4000 (no entry, or the question failed; the report says why), 4006 (a
// token left), 0x3005.
uint16_t get_file_name(CO_CTX ctx, const dc_glob* glob, char* local, uint8_t* report, COMP_DETAILS* details,
                       const uint8_t* catalog_entry);
// The installation's file-name exit, which may rewrite `local` in place.
void call_name_exit(CO_CTX ctx, const dc_glob* glob, char* local);
// Places `local` (256 bytes) on this machine (see the file comment): 0, or
// 4006 with the report failed (KVXCM182E, 089A/0001) for a drive the table
// does not map.
uint16_t cf_place_name(CO_CTX ctx, char* local, uint8_t* report);
// Whether the placed name `local` lies inside this installation's own file
// areas (REPOSITORY, WORK AREA, SERVICE AREA, BACKUP AREA): the agent of the
// server's own target shares the installation, and so the catalogue's
// stored files, with its server.
bool cf_in_own_areas(CO_CTX ctx, const char* local);
// Places the local name of a catalogued file fetched from this machine: a
// name inside the installation's own file areas is read where it lies; any
// other name as cf_place_name places it.
uint16_t cf_place_fetched_name(CO_CTX ctx, char* local, uint8_t* report);
// 1 when the file's date and time (`file`: 4-byte date, 4-byte time) meet
// the options' conditions, else 0 (logged).
uint16_t match_datetime(CO_CTX ctx, uint8_t options, const uint8_t* file, const uint8_t* date, const uint8_t* time,
                        const char* name, const char* local);
void date_to_string(CO_CTX ctx, char* out, const uint8_t* date);
void time_to_string(CO_CTX ctx, char* out, const uint8_t* time);
// The user of the access checks and of ownership: OS USER, or the request's
// user when OS USER begins with "*". `out` holds CF_USER_LEN bytes.
void get_os_user(CO_CTX ctx, char* out);
// Makes the missing parents of `local` owned by the user; a failure removes
// what it made. 0, 4001 (logged) or the directory service's code.
uint16_t cf_make_parents(CO_CTX ctx, const char* local, uint8_t* report);

namespace cmps_internal {
// Loads the file-name exit from the library by that name in place of the
// installation's (tests: a recording stand-in). 0 or the loader's errno.
int name_exit_load(const char* library);
}  // namespace cmps_internal

// The names part of the request record and its fields.
uint8_t* cf_dc_names(CO_CTX ctx);
bool cf_uncatalogued(CO_CTX ctx);
// The dotted form of a global name (empty for an empty name).
void cf_glob_dot(CO_CTX ctx, const uint8_t* glob, char* out);
// Marks a part failed: fs_failed 1, and unless the request is uncatalogued
// the part's status 3 and failed_part.
void cf_mark_failed(CO_CTX ctx, size_t status_at, uint16_t part);
inline void cf_mark_store_failed(CO_CTX ctx) { cf_mark_failed(ctx, DN_STORE_STATUS, FAILED_STORE); }
inline void cf_mark_delete_failed(CO_CTX ctx) { cf_mark_failed(ctx, DN_DELETE_STATUS, FAILED_DELETE); }
inline void cf_mark_fetch_failed(CO_CTX ctx) { cf_mark_failed(ctx, DN_FETCH_STATUS, FAILED_FETCH); }
// Sets the part's status unless the request is uncatalogued.
void cf_set_status(CO_CTX ctx, size_t status_at, uint16_t status);
// minst = `state`, the slots cleared, the record saved.
void cf_set_state(CO_CTX ctx, uint16_t state);
// A path in the work directory.
std::string cf_work_file(CO_CTX ctx, const char* name);
// The existence checks' failures: KVXCM123E (089A/0001) and KVXCM173E
// (0879/0001), each with the dotted name and the local name.
void cf_fail_missing(CO_CTX ctx, const char* name, const char* local);
void cf_fail_io(CO_CTX ctx, const char* name, const char* local, uint16_t code);
// co_get_mod's date and time of `local` into `out` (8 bytes): X'2109' when
// given, else the failure.
uint16_t cf_file_datetime(CO_CTX ctx, const char* local, uint8_t* out);

// ---- Conversions and transfers (cmps_transfer.cpp) ---------------------------
void chk_compression(CO_CTX ctx, uint16_t source_state, uint16_t target_state, uint16_t xlate,
                     const dc_compress* source, const dc_compress* target, uint16_t* compress, uint16_t* decompress);
uint16_t get_cmprss_trans(CO_CTX ctx, uint16_t decompress, uint16_t xlate, uint16_t target_cp, uint16_t compress,
                          const char* local, const dc_compress* source, const dc_compress* target, uint8_t* reqdata,
                          uint8_t* report, RRS* rrs, uint8_t* dc_names);
uint16_t put_cmprss_trans(CO_CTX ctx, uint16_t decompress, uint16_t xlate, uint16_t source_cp, uint16_t compress,
                          const char* local, const dc_compress* target, uint8_t* reqdata, uint8_t* report, RRS* rrs,
                          uint8_t* dc_names);
// Progress callbacks of the transfer services: a checkpoint at most every
// 5 seconds.
void cf_chkp_get(CO_CTX ctx, uint32_t offset, uint16_t percent);
void cf_chkp_put(CO_CTX ctx, uint32_t offset, uint16_t percent);
// The server's side of a store and a fetch over the session: the file
// `server_file` received into `local` (opened with `flags`, written from
// `offset`) or `local` sent to it from `offset`. Each returns 0, 0x3005 or
// 0x3014 for a lost link, or the server's or the file's code.
using CF_PROGRESS = void (*)(CO_CTX ctx, uint32_t offset, uint16_t percent);
uint16_t cf_receive_file(CO_CTX ctx, const char* server_file, const char* local, uint32_t flags, uint32_t offset,
                         uint16_t extend, CF_PROGRESS progress);
uint16_t cf_send_file(CO_CTX ctx, const char* local, const char* server_file, uint32_t flags, uint32_t offset,
                      CF_PROGRESS progress);
uint16_t extend_jfs_on_store(CO_CTX ctx, uint16_t allowed, uint16_t next_state, const char* local, uint32_t size,
                             uint16_t failure);
