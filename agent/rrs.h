// The request status record RRS and its file "rrstatus": the one record
// through which the change-management process and a driver exchange a
// request and its result.
//
// The file is the exact image of the record: 10156 bytes, integers
// little-endian, strings zero-terminated within their fields. Bytes 0..511
// are the header, 512..10155 the body.
//
//   offset  size  field              checksum
//        0     8  togen              c
//        8     2  reqtype            c
//       10     2  majst              c
//       12     2  minst (100 done)   c
//       14     2  rebooted           c
//       16    16  cur_ucf            c
//       32     2  cfi (signed)       c   also the driver slot in use
//       34     2  checksum
//       36     2  take_backups
//       38     2  extend_jfs
//       40     2  extended_jfs
//       42     2  num_cfs
//       44    64  originator         c
//      108     4  req_tail           c
//      112     4  seqno              c
//      116    64  destination        c
//      180  7x272 slot[7]            c   except the slot of the running driver
//     2084     2  cfindex_failure
//     2086   256  work_area, backup_subdir, service_subdir, uninstcf, cfname,
//                 cfname2 (256 each, to 3622)
//     3622   258  drv_action
//     3880     4  reqflags
//     3884    88  req_id             c
//     3972    16  subreq_id          c
//     3988     2  rpt_word
//     3990     2  driver_mode
//     3992     2  driver_condition
//     3994     4  cf_offset
//     3998     2  file_from
//     4000    12  reserved
//     4012  3072  reqdata            c
//     7084  3072  report             (CM result in its first 8 bytes)
//
// Driver slot (272 bytes): dsst 0, dsact 2, cid_words 4 (14 x 2), reserved 32.
//
// Invariants:
//  1. A save writes the body before the header, each synchronously, so a
//     crash leaves the old header with the new body or the whole new record;
//     a file created by a save holds 512 zero bytes before its body is
//     written, so one cut short there is too short and is set aside as
//     damaged at start-up.
//  2. The file is read only through the bounded reader; a path field
//     without its terminator makes the file damaged.
//  3. A driver changes only what the checksum does not cover and its own
//     slot; the driver call proves it with calc_checksum.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/reqid.h"
#include "mora/co/task.h"

// The seed of calc_checksum: one value for the process and every driver.
inline constexpr uint16_t CM_CHECKSUM_SEED = 0x5AC3;

// Driver states (dsst).
inline constexpr uint16_t DST_STARTED = 0;
inline constexpr uint16_t DST_UNBUNDLING = 1;
inline constexpr uint16_t DST_RESTARTED = 2;
inline constexpr uint16_t DST_COMPLETE_OK = 998;
inline constexpr uint16_t DST_COMPLETE_ERR = 999;

// Recall actions (dsact).
inline constexpr uint16_t DRA_CALL_AGAIN = 0;
inline constexpr uint16_t DRA_BOOT_RECALL = 1;
inline constexpr uint16_t DRA_BOOT_ONLY = 2;
inline constexpr uint16_t DRA_AFTER_COREQS = 3;
inline constexpr uint16_t DRA_NONE = 4;
inline constexpr uint16_t DRA_BOOT_NOW_RECALL = 5;

// Request types (reqtype).
inline constexpr uint16_t INSTALL_REQ = 1;
inline constexpr uint16_t REMOVE_REQ = 2;
inline constexpr uint16_t ACCEPT_REQ = 3;
inline constexpr uint16_t ACTIVATE_REQ = 4;
inline constexpr uint16_t INITIATE_REQ = 5;
inline constexpr uint16_t DELETE_REQ = 8;
inline constexpr uint16_t STORE_REQ = 9;
inline constexpr uint16_t FETCH_REQ = 10;
inline constexpr uint16_t SND_INSTALL_REQ = 11;
inline constexpr uint16_t SND_INITIATE_REQ = 12;
inline constexpr uint16_t UNINSTALL_REQ = 13;
inline constexpr uint16_t RET_INV_REQ = 14;
inline constexpr uint16_t CHKCM_REQ = 71;

inline constexpr uint16_t CM_MINST_COMPLETE = 100;
inline constexpr int CM_SLOTS = 7;

#pragma pack(push, 2)

// The CM result: the first 8 bytes of every report.
struct CM_RESULT {
  uint16_t status;       // 0 good, 1 refused by a condition, 2 failed, 3 nothing attempted
  uint16_t destructive;  // 1: the target area was changed and is not consistent
  uint16_t sense1;
  uint16_t sense2;
};
static_assert(sizeof(CM_RESULT) == 8);

struct DRIVER_SLOT {
  uint16_t dsst;
  uint16_t dsact;
  uint16_t cid_words[14];
  uint8_t reserved[240];
};
static_assert(sizeof(DRIVER_SLOT) == 272);
static_assert(offsetof(DRIVER_SLOT, cid_words) == 4);
static_assert(offsetof(DRIVER_SLOT, reserved) == 32);

struct RRS {
  uint8_t togen[8];
  uint16_t reqtype;
  uint16_t majst;
  uint16_t minst;
  uint16_t rebooted;
  char cur_ucf[16];
  int16_t cfi;
  uint16_t checksum;
  uint16_t take_backups;
  uint16_t extend_jfs;
  uint16_t extended_jfs;
  uint16_t num_cfs;
  char originator[64];
  uint8_t req_tail[4];
  uint32_t seqno;
  char destination[64];
  DRIVER_SLOT slot[CM_SLOTS];
  uint16_t cfindex_failure;
  char work_area[256];
  char backup_subdir[256];
  char service_subdir[256];
  char uninstcf[256];
  char cfname[256];
  char cfname2[256];
  char drv_action[258];
  uint32_t reqflags;
  req_id rid;  // `req_id` in the file's field list; the type has that name
  char subreq_id[16];
  uint16_t rpt_word;
  uint16_t driver_mode;
  uint16_t driver_condition;
  uint32_t cf_offset;
  uint16_t file_from;
  uint8_t reserved[12];
  uint8_t reqdata[3072];
  uint8_t report[3072];
};

#pragma pack(pop)

static_assert(sizeof(RRS) == 10156);
static_assert(offsetof(RRS, reqtype) == 8);
static_assert(offsetof(RRS, cur_ucf) == 16);
static_assert(offsetof(RRS, cfi) == 32);
static_assert(offsetof(RRS, checksum) == 34);
static_assert(offsetof(RRS, num_cfs) == 42);
static_assert(offsetof(RRS, originator) == 44);
static_assert(offsetof(RRS, req_tail) == 108);
static_assert(offsetof(RRS, seqno) == 112);
static_assert(offsetof(RRS, destination) == 116);
static_assert(offsetof(RRS, slot) == 180);
static_assert(offsetof(RRS, cfindex_failure) == 2084);
static_assert(offsetof(RRS, work_area) == 2086);
static_assert(offsetof(RRS, cfname2) == 3366);
static_assert(offsetof(RRS, drv_action) == 3622);
static_assert(offsetof(RRS, reqflags) == 3880);
static_assert(offsetof(RRS, rid) == 3884);
static_assert(offsetof(RRS, subreq_id) == 3972);
static_assert(offsetof(RRS, rpt_word) == 3988);
static_assert(offsetof(RRS, cf_offset) == 3994);
static_assert(offsetof(RRS, file_from) == 3998);
static_assert(offsetof(RRS, reserved) == 4000);
static_assert(offsetof(RRS, reqdata) == 4012);
static_assert(offsetof(RRS, report) == 7084);

inline constexpr size_t RRS_SIZE = sizeof(RRS);
inline constexpr size_t RRS_HEADER_SIZE = 512;
inline constexpr size_t RRSFILE_11_SIZE = 5444;

// The CM result at the head of the record's report.
inline CM_RESULT* cm_result_of(RRS* rrs) { return reinterpret_cast<CM_RESULT*>(rrs->report); }

// Writes the record to `path` (body, then header). Returns only on success:
// a failure logs KVXCM008E and ends the process with CO_EXIT_FATAL.
void cm_save_status(CO_CTX ctx, const char* path, const RRS* record);

// Reads the file into the record. `recover` 0: the normal read (any failure
// is fatal, KVXCM008E); non-zero: the read at start-up, which answers 4000
// for a missing file, converts a previous-layout install record (4025) and
// sets a damaged file aside as path + ".err" (KVXCM170E, 4000). Returns 0,
// 4000 or 4025.
uint16_t cm_load_status(CO_CTX ctx, const char* path, RRS* record, uint16_t recover);

// The checksum over the covered fields, leaving out driver slot `index`
// (an index of 7 or more leaves none out).
uint16_t calc_checksum(CO_CTX ctx, const RRS* record, int16_t index);

// Converts a record holding the 5444 bytes of a previous-layout image in
// place: 0, 4000 (not an install request; unchanged) or 4004 (no memory).
uint16_t cm_map_rrsfile_11(CO_CTX ctx, RRS* record);
