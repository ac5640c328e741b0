// The request handler's fields of the request-handler database records
// (mora/db/db_request.h stores their bodies): where each field lies in the
// record. The request-queue library, the processing task and the API server
// read and write them through the byte layer (mora/co/bytes.h) at these
// offsets, never through a cast.
//
// The tree of one request (all records begin with its 88-byte request id):
//   root DB_REQ (17) -> function DB_SUBREQ (18) per function (one with an
//   empty name for a single request, one per plan entry) -> domain
//   DB_SERVER_SUBREQ (20) per serving server -> target DB_TARGET_SUBREQ (21)
//   per target; beside the domains fan-out records rhdb_fanout (19) per next
//   server, and at most one saved-vector record rhdb_qvector (30).
//
// Root record DB_REQ (4224 bytes, key = request id):
//   0 req_id  88 type u16  90 object_name[256]  348 type data (3016)
//   3364 sched_block (228, queue-entry bytes 160..387: see rhdb_sched)
//   3592 originator[64]  3656 subreq_info (20)  3676 subreq_fanout_count u16
//   3678 min_date_time_bef (8)  3688 request flags u32  3692 full_cancel u16
//   3696 status  3698 error level  3700 plan_severity (0xFFFF none)
//   3702 pending_cmd  3704 (carried as 0)  3706 recurs_stopped  3708 expl_local
//   3710 reserved (512)  4222 zero
// Function record DB_SUBREQ (10204 bytes, key = request id + function name):
//   104 subreq_data (4276, see rhdb_subreq) in its current form
//   4380 condition text[256] + u16 (the word is not kept by the store)
//   4638 plan-entry block (516)  5154 hop count (queue-entry word 4952)
//   5156 svr_info (20)  5176 target_info (22)  5198 fanout_count u16
//   5200 two further counter blocks (24 + 24)  5248 intermediate source server[64]
//   5312 disconnected status  5314 status  5316 error level  5318 pending_cmd
//   5320 sna_corr (76): origin server[64], 5384 date, 5388 time, 5392 sequence
//   5396 history_reset (queue-entry word 1788)  5398 api_submitted (the
//   queue entry's original_reqid word)  5400 subreq_data as exploded
//   9676 (carried as 0)  9684 schedule date/time of a received request
//   9692 reserved (512)
// Domain record DB_SERVER_SUBREQ (980 bytes, key + server name at 104):
//   168 type u16  170 pending_cmd  172 object_name[256]  428 target_info (22)
//   452 status  454 error level  456 request flags u32  460 (carried as 0)
//   468 reserved (not stored)
// Target record DB_TARGET_SUBREQ (2092 bytes, key + target name at 168):
//   232 type u16  234 pending_cmd  236 object_name[256]  492 status
//   494 error level  496 error code u32  500 request flags u32
//   504 (carried as 0)  512 completion date/time  520 report (1060: kind u16,
//   34 data bytes, text up to 1024)  1580 reserved (not stored)
// Fan-out record rhdb_fanout (33404 bytes, key + RGN[8] REN[8] at 104):
//   120 status  122 pending_cmd  124 fan_blk length  126 reserved (512)
//   638 address-list head (84, one block)  722 the block (20 + 8 per target)
// Saved-vector record rhdb_qvector (64620 bytes): 616 length u32, 620 vectors.
//
// Info blocks (u16 counters, little-endian): target_info = trg_ready, then a
// count block; svr_info and subreq_info = a count block. A count block is
// count, completed, compl_succ, failed_w, failed_e, failed_s, failed_c, held,
// deleted, waiting.
//
// Invariants every writer keeps: a root exists before the records under it;
// a function is written after its domains and targets, in the same
// transaction; counts match the records beneath; new records are written in
// 33 (129 when submitted held) with pending_cmd 1 and level 0; a target has
// report kind 0xFFFF until its first report.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/qentry.h"
#include "mora/db/db_request.h"

// A count block: total, ended, ended at level 0, 4, 8, 12 and other, held,
// deleted, waiting.
inline constexpr size_t RHDB_COUNTS_LEN = 20;
// target_info: trg_ready, then a count block.
inline constexpr size_t RHDB_TARGET_INFO_LEN = 22;

// Counter indexes within a count block.
enum : size_t {
  RHDB_COUNT = 0,
  RHDB_COMPLETED = 1,
  RHDB_COMPL_SUCC = 2,
  RHDB_FAILED_W = 3,
  RHDB_FAILED_E = 4,
  RHDB_FAILED_S = 5,
  RHDB_FAILED_C = 6,
  RHDB_HELD = 7,
  RHDB_DELETED = 8,
  RHDB_WAITING = 9,
};

// Key lengths, the shortest buffer the database takes for each type.
inline constexpr uint32_t RHDB_KEY_LEN_ROOT = 88;
inline constexpr uint32_t RHDB_KEY_LEN_FUNCT = 104;
inline constexpr uint32_t RHDB_KEY_LEN_FANOUT = 120;
inline constexpr uint32_t RHDB_KEY_LEN_DOMAIN = 168;
inline constexpr uint32_t RHDB_KEY_LEN_TARGET = 232;
inline constexpr uint32_t RHDB_KEY_LEN_QVECTOR = 616;

// The schedule block: queue-entry bytes 160 to 387, offsets within it.
namespace rhdb_sched {
inline constexpr size_t qe_offset = 160;
inline constexpr size_t len = 228;
inline constexpr size_t submitted = 0;
inline constexpr size_t sched = 8;
inline constexpr size_t exec_window = 16;
inline constexpr size_t recur_type = 54;
inline constexpr size_t recur_end = 68;
inline constexpr size_t trgproc_name = 76;
inline constexpr size_t trgproc_target = 152;
inline constexpr size_t rq_flag = 216;
inline constexpr size_t priority_request = 220;
inline constexpr size_t superuser = 222;
inline constexpr size_t recgen_max_severity = 224;
static_assert(qe_offset + recur_type == offsetof(QUEUE_ENTRY, rec_type));
static_assert(qe_offset + trgproc_target == offsetof(QUEUE_ENTRY, term_target));
static_assert(qe_offset + rq_flag == offsetof(QUEUE_ENTRY, req_flags));
static_assert(qe_offset + recgen_max_severity == offsetof(QUEUE_ENTRY, recgen_max_severity));
static_assert(qe_offset + len == offsetof(QUEUE_ENTRY, sna_seq_no));
}  // namespace rhdb_sched

// Sub-request data, the part of a function record (and of a plan entry)
// that describes one subrequest; offsets within it.
namespace rhdb_subreq {
inline constexpr size_t len = 4276;
inline constexpr size_t req_files = 0;  // queue-entry bytes 628..1787
inline constexpr size_t req_files_len = 1160;
inline constexpr size_t data_ufid = 0;
inline constexpr size_t int_source_ufid = 12;
inline constexpr size_t names = 26;  // three areas of 260 bytes
inline constexpr size_t exec_window = 1160;
inline constexpr size_t status_date_time = 1180;  // queue-entry bytes 396..403
inline constexpr size_t request_flags = 1188;
inline constexpr size_t type = 1192;
inline constexpr size_t type_data = 1196;  // queue-entry bytes 1920..4935
inline constexpr size_t source = 4212;
static_assert(req_files_len == sizeof(DC_NAMES));
static_assert(type_data + QE_TYPE_DATA_LEN == source && source + 64 == len);
}  // namespace rhdb_subreq

namespace rhdb_root {
inline constexpr size_t type = 88;
inline constexpr size_t object_name = 90;
inline constexpr size_t type_data = 348;
inline constexpr size_t sched_block = 3364;
inline constexpr size_t submitted = sched_block + rhdb_sched::submitted;
inline constexpr size_t sched = sched_block + rhdb_sched::sched;
inline constexpr size_t exec_window = sched_block + rhdb_sched::exec_window;
inline constexpr size_t week_mask = 3416;
inline constexpr size_t rec_type = sched_block + rhdb_sched::recur_type;
inline constexpr size_t intervals = 3420;
inline constexpr size_t month_mask = 3428;
inline constexpr size_t rec_expiry = sched_block + rhdb_sched::recur_end;
inline constexpr size_t term_procedure = sched_block + rhdb_sched::trgproc_name;
inline constexpr size_t term_target = sched_block + rhdb_sched::trgproc_target;
inline constexpr size_t rq_flag = sched_block + rhdb_sched::rq_flag;
inline constexpr size_t priority_request = sched_block + rhdb_sched::priority_request;
inline constexpr size_t superuser = sched_block + rhdb_sched::superuser;
inline constexpr size_t recgen_max_severity = sched_block + rhdb_sched::recgen_max_severity;
inline constexpr size_t recgen_continue = 3590;
inline constexpr size_t originator = 3592;
inline constexpr size_t counts = 3656;  // subreq_info
inline constexpr size_t subreq_fanout_count = 3676;
inline constexpr size_t min_date_time_bef = 3678;
inline constexpr size_t request_flags = 3688;
inline constexpr size_t full_cancel = 3692;
inline constexpr size_t status = 3696;
inline constexpr size_t error_level = 3698;
inline constexpr size_t plan_severity = 3700;
inline constexpr size_t pending_cmd = 3702;
inline constexpr size_t recurs_stopped = 3706;
inline constexpr size_t expl_local = 3708;
inline constexpr size_t reserved = 3710;
inline constexpr size_t reserved_len = 512;
static_assert(type == offsetof(DB_REQ, req_field1) && recgen_continue == offsetof(DB_REQ, req_field2));
static_assert(object_name == offsetof(DB_REQ, req_text) && type_data == offsetof(DB_REQ, req_block1));
static_assert(sched_block == offsetof(DB_REQ, req_block2) && originator == offsetof(DB_REQ, req_block5));
static_assert(term_target == offsetof(DB_REQ, req_block3) && counts == offsetof(DB_REQ, req_block6));
static_assert(rec_type == 3418 && rec_expiry == 3432 && term_procedure == 3440 && recgen_max_severity == 3588);
static_assert(expl_local + 2 == offsetof(DB_REQ, rh_block) && reserved == offsetof(DB_REQ, rh_block));
}  // namespace rhdb_root

namespace rhdb_funct {
inline constexpr size_t subreq = 104;  // subreq_data in its current form
inline constexpr size_t data_ufid = subreq + rhdb_subreq::data_ufid;
inline constexpr size_t int_source_ufid = subreq + rhdb_subreq::int_source_ufid;
inline constexpr size_t data_file = 130;
inline constexpr size_t int_source_file = 390;
inline constexpr size_t exec_window = subreq + rhdb_subreq::exec_window;
inline constexpr size_t sched = subreq + rhdb_subreq::status_date_time;
inline constexpr size_t request_flags = subreq + rhdb_subreq::request_flags;
inline constexpr size_t type = subreq + rhdb_subreq::type;  // u16, then 2 zero bytes
inline constexpr size_t source = subreq + rhdb_subreq::source;
inline constexpr size_t cond_text = 4380;
inline constexpr size_t plan_block = 4638;
inline constexpr size_t plan_block_len = 516;
inline constexpr size_t hop_count = 5154;
inline constexpr size_t domain_counts = 5156;  // svr_info
inline constexpr size_t target_lead = 5176;    // trg_ready of target_info
inline constexpr size_t target_counts = 5178;  // the count block of target_info
inline constexpr size_t fanout_count = 5198;
inline constexpr size_t int_source_server = 5248;
inline constexpr size_t disc_status = 5312;
inline constexpr size_t status = 5314;
inline constexpr size_t error_level = 5316;
inline constexpr size_t pending_cmd = 5318;
inline constexpr size_t sna_corr = 5320;
inline constexpr size_t sna_corr_len = 76;
inline constexpr size_t originator = sna_corr;  // the correlator's origin server
inline constexpr size_t submitted = 5384;
inline constexpr size_t sna_seq_no = 5392;
inline constexpr size_t history_reset = 5396;
inline constexpr size_t original_reqid = 5398;  // api_submitted
inline constexpr size_t first_subreq = 5400;    // subreq_data as exploded
inline constexpr size_t recv_sched = 9684;
inline constexpr size_t reserved = 9692;
inline constexpr size_t reserved_len = 512;
static_assert(subreq == offsetof(DB_SUBREQ, sub_block1) && cond_text == offsetof(DB_SUBREQ, sub_text));
static_assert(plan_block == offsetof(DB_SUBREQ, sub_block2) && reserved == offsetof(DB_SUBREQ, rh_block));
static_assert(data_file == subreq + rhdb_subreq::names && int_source_file == data_file + sizeof(DC_FILE));
static_assert(exec_window == 1264 && sched == 1284 && type == 1296);
static_assert(target_lead == domain_counts + RHDB_COUNTS_LEN && fanout_count == target_lead + RHDB_TARGET_INFO_LEN);
static_assert(sna_corr + sna_corr_len == history_reset && first_subreq == original_reqid + 2);
static_assert(first_subreq + rhdb_subreq::len == 9676 && recv_sched + 8 == reserved);
}  // namespace rhdb_funct

// pending_cmd of function and target records.
enum : uint16_t {
  RQ_NO_PENDING_CMD = 1,
  RQ_FETCH_SCHEDULED = 4,
  RQ_STS_FETCH_READY = 5,
  RQ_STS_FETCH_SCHED = 6,
  RQ_FETCH_PROCESSED = 7,
  RQ_DELETE_SCHEDULING = 8,
  RQ_DELETE_SCHEDULED = 9,
  RQ_DELETE_PENDING = 10,
};

namespace rhdb_domain {
inline constexpr size_t server = 104;
inline constexpr size_t type = 168;
inline constexpr size_t pending_cmd = 170;
inline constexpr size_t object_name = 172;
inline constexpr size_t target_lead = 428;    // trg_ready of target_info
inline constexpr size_t target_counts = 430;  // the count block of target_info
inline constexpr size_t status = 452;
inline constexpr size_t error_level = 454;
inline constexpr size_t request_flags = 456;
inline constexpr size_t reserved = 468;
inline constexpr size_t reserved_len = 512;
static_assert(server == offsetof(DB_SERVER_SUBREQ, dest_server) && type == offsetof(DB_SERVER_SUBREQ, dom_field));
static_assert(object_name == offsetof(DB_SERVER_SUBREQ, dom_text));
static_assert(target_lead == offsetof(DB_SERVER_SUBREQ, dom_block) && target_lead + RHDB_TARGET_INFO_LEN + 2 == status);
static_assert(reserved == offsetof(DB_SERVER_SUBREQ, rh_block));
}  // namespace rhdb_domain

namespace rhdb_target {
inline constexpr size_t server = 104;
inline constexpr size_t target = 168;
inline constexpr size_t type = 232;
inline constexpr size_t pending_cmd = 234;
inline constexpr size_t object_name = 236;
inline constexpr size_t status = 492;
inline constexpr size_t error_level = 494;
inline constexpr size_t error_code = 496;
inline constexpr size_t request_flags = 500;
inline constexpr size_t completed = 512;
inline constexpr size_t report = 520;  // DB_TRG_REPORT
inline constexpr size_t reserved = 1580;
inline constexpr size_t reserved_len = 512;
static_assert(target == offsetof(DB_TARGET_SUBREQ, target) && type == offsetof(DB_TARGET_SUBREQ, trg_field));
static_assert(object_name == offsetof(DB_TARGET_SUBREQ, trg_text) && status == offsetof(DB_TARGET_SUBREQ, trg_block));
static_assert(report == offsetof(DB_TARGET_SUBREQ, report) && reserved == offsetof(DB_TARGET_SUBREQ, rh_block));
}  // namespace rhdb_target

// Report kinds of a target record.
inline constexpr uint16_t RHDB_NO_REPORT = 0xFFFF;
inline constexpr uint16_t RHDB_REPORT = 1;

namespace rhdb_fanout_at {
inline constexpr size_t rgn = 104;
inline constexpr size_t ren = 112;
inline constexpr size_t status = 120;
inline constexpr size_t pending_cmd = 122;
inline constexpr size_t fan_blk_len = 124;
inline constexpr size_t reserved = 126;
inline constexpr size_t addr_head = 638;   // V_ADDRESS_HEAD, one block
inline constexpr size_t addr_block = 722;  // V_ADDR_STRUCT, then the RENs
inline constexpr size_t max_fan_blk = sizeof(rhdb_fanout) - addr_head;
static_assert(status == offsetof(rhdb_fanout, fan_field) && fan_blk_len == offsetof(rhdb_fanout, fan_blk_len));
static_assert(addr_head == offsetof(rhdb_fanout, fan_blk) && addr_block == addr_head + sizeof(V_ADDRESS_HEAD));
static_assert(max_fan_blk == 32766);
}  // namespace rhdb_fanout_at

namespace rhdb_qvector_at {
inline constexpr size_t length = 616;
inline constexpr size_t vectors = 620;
inline constexpr size_t max_vectors = 64000;
static_assert(length == offsetof(rhdb_qvector, vector_len) && vectors == offsetof(rhdb_qvector, vectors));
}  // namespace rhdb_qvector_at
