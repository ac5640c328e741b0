// The request handler's fields of the request-handler database records
// (mora/db/db_request.h stores their bodies unchanged): where each field
// lies in the stored record. The request-queue library and the processing
// task read and write them through the byte layer (mora/co/bytes.h) at
// these offsets, never through a cast.
//
// Root record DB_REQ (database 17, 4224 bytes, key = request id):
//   88 request type u16         3372 schedule date_time   3416 week mask u8
//   3418 recursion type u16     3420 date and time intervals (6)
//   3428 month mask u32         3432 recursion expiry date_time
//   3440 term_procedure[76]     3516 term_target[64]
//   3588 recgen_max_severity u16  3590 recgen_continue u16
//   3656 count block (10 x u16)   3676 scheduling indicator u16
//   3678 min_date_time_bef date_time  3696 status u16  3698 error level u16
// Function record DB_SUBREQ (database 18, 10204 bytes, key = request id +
// function name):
//   104 data_ufid (12)  116 int_source_ufid (12)  130 data file name[260]
//   390 int_source file name[260]  1264 execution window (20)
//   1284 schedule date_time  1296 request type u32  5154 hop count u16
//   5156 count block of its domains  5176 lead count of its targets u16
//   5178 count block of its targets  5198 scheduling indicator u16
//   5248 intermediate source server[64]  5314 status u16  5316 error level u16
//   5318 pending_cmd u16  5320 originator[64]  5384 submit date_time
//   5392 SNA/DS sequence number u32 (the queue entry's)  5398 original_reqid u16
// Domain record DB_SERVER_SUBREQ (database 20, 980 bytes):
//   428 lead count of its targets u16  430 count block  452 status  454 error level
// Target record DB_TARGET_SUBREQ (database 21, 2092 bytes):
//   492 status u16  494 error level u16
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/db/db_request.h"

// A count block: total, ended, ended at level 0, 4, 8, 12 and other, held,
// deleted, waiting.
inline constexpr size_t RHDB_COUNTS_LEN = 20;

namespace rhdb_root {
inline constexpr size_t type = 88;
inline constexpr size_t sched = 3372;
inline constexpr size_t week_mask = 3416;
inline constexpr size_t rec_type = 3418;
inline constexpr size_t intervals = 3420;
inline constexpr size_t month_mask = 3428;
inline constexpr size_t rec_expiry = 3432;
inline constexpr size_t term_procedure = 3440;
inline constexpr size_t term_target = 3516;
inline constexpr size_t recgen_max_severity = 3588;
inline constexpr size_t recgen_continue = 3590;
inline constexpr size_t counts = 3656;
inline constexpr size_t sched_indicator = 3676;
inline constexpr size_t min_date_time_bef = 3678;
inline constexpr size_t status = 3696;
inline constexpr size_t error_level = 3698;
static_assert(type == offsetof(DB_REQ, req_field1) && recgen_continue == offsetof(DB_REQ, req_field2));
static_assert(term_target == offsetof(DB_REQ, req_block3) && counts == offsetof(DB_REQ, req_block6));
static_assert(error_level + 2 <= offsetof(DB_REQ, rh_block));
}  // namespace rhdb_root

namespace rhdb_funct {
inline constexpr size_t data_ufid = 104;
inline constexpr size_t int_source_ufid = 116;
inline constexpr size_t data_file = 130;
inline constexpr size_t int_source_file = 390;
inline constexpr size_t exec_window = 1264;
inline constexpr size_t sched = 1284;
inline constexpr size_t type = 1296;
inline constexpr size_t hop_count = 5154;
inline constexpr size_t domain_counts = 5156;
inline constexpr size_t target_lead = 5176;
inline constexpr size_t target_counts = 5178;
inline constexpr size_t sched_indicator = 5198;
inline constexpr size_t int_source_server = 5248;
inline constexpr size_t status = 5314;
inline constexpr size_t error_level = 5316;
inline constexpr size_t pending_cmd = 5318;
inline constexpr size_t originator = 5320;
inline constexpr size_t submitted = 5384;
inline constexpr size_t sna_seq_no = 5392;
inline constexpr size_t original_reqid = 5398;
static_assert(data_ufid == offsetof(DB_SUBREQ, sub_block1));
static_assert(original_reqid + 2 <= offsetof(DB_SUBREQ, rh_block));
}  // namespace rhdb_funct

// pending_cmd of a function record.
enum : uint16_t {
  RQ_NO_PENDING_CMD = 1,
  RQ_FETCH_SCHEDULED = 4,
  RQ_STS_FETCH_READY = 5,
  RQ_STS_FETCH_SCHED = 6,
  RQ_FETCH_PROCESSED = 7,
};

namespace rhdb_domain {
inline constexpr size_t target_lead = 428;
inline constexpr size_t target_counts = 430;
inline constexpr size_t status = 452;
inline constexpr size_t error_level = 454;
static_assert(target_lead == offsetof(DB_SERVER_SUBREQ, dom_block));
static_assert(error_level + 2 <= offsetof(DB_SERVER_SUBREQ, rh_block));
}  // namespace rhdb_domain

namespace rhdb_target {
inline constexpr size_t status = 492;
inline constexpr size_t error_level = 494;
static_assert(status == offsetof(DB_TARGET_SUBREQ, trg_block));
}  // namespace rhdb_target
