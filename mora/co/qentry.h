// QUEUE_ENTRY, the record of every persistent queue of the server: a request,
// a command or a report, written to a queue byte for byte as it lies here.
// The base library reads the request id, the type and the vector chain; the
// request-queue library (kvxrq) builds and changes the rest.
//
// Record (machine byte order, packed; every integer is unaligned-safe only
// in this struct: vector data and records read from a queue are copied out):
//   offset  size   field
//   0       2      ng_word          network gateway bookkeeping
//   2       2      ng_kind          network gateway kind (0, 3 or 4)
//   4       52     ng_space         state word, 2 bytes, four triples of u32
//   56      88     req_id           request id (reqid.h)
//   144     16     subreq_id        subrequest id
//   160     8      submitted        date_time queued
//   168     8      sched_date_time  schedule date and time
//   176     16     exec_time_wnd    not before, not after
//   192     2      exec_wnd_word    1 in entries built from defaults
//   196     16     interface        "GUI" or "CLI"
//   212     1      rec_week_schedule
//   214     2      rec_type         0 none .. 4 month schedule
//   216     3+3    rec_date_interval, rec_time_interval
//   224     4      rec_month_schedule
//   228     8      rec_expir_date_time
//   236     76     term_procedure   global name (dc_glob)
//   312     64     term_target
//   376     4      req_flags        request flags of the ordered list
//   380     2      priority         1 = priority request
//   382     2      superuser
//   384     2      recgen_max_severity
//   386     2      recgen_continue
//   388     4      sna_seq_no       SNA/DS sequence number
//   392     4      request_no
//   396     8      status_date_time
//   404     2      status           processing status
//   406     2      rsstatus
//   408     2      unsolicited
//   410     2      local_origin
//   412     2      category         1 command, 2 request, 3 report
//   414     2      type             request, command or report type
//   416     4      flags            RR_* entry flags
//   420     64     originator
//   484     64     destination
//   548     64     final_destination
//   612     16     connection
//   628     1160   dc_names         DC_NAMES
//   1788    2      history_reset
//   1790    64     source           RGN.REN
//   1854    64     int_source       RGN.REN
//   1920    3016   type_data        type-specific data (DC_STATUS first in a report)
//   4936    16     user
//   4952    2      hop_count
//   4954    2      original_reqid
//   4958    2      disconnected_status
//   4960    2      rpt_status
//   4962    254    reserved (0)
//   5216    ...    vector chain (vector.h), ended by V_LAST_VECTOR {X'FFFF', 0}
// Invariants: a stored record is the offset of its end marker plus 4 bytes
// long and never longer than QE_MAX_LEN; unused bytes are 0 (builders clear
// QE_EMPTY_LEN bytes before they fill anything).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/reqid.h"

inline constexpr size_t QE_FIXED_LEN = 5216;   // where the vector chain begins
inline constexpr size_t QE_EMPTY_LEN = 5220;   // the fixed part and the end marker
inline constexpr size_t QE_MAX_LEN = 65532;    // longest entry, vectors included
inline constexpr size_t QE_TYPE_DATA_OFF = 1920;
inline constexpr size_t QE_TYPE_DATA_LEN = 3016;
inline constexpr size_t QE_FILE_NAME_OFF = 2344;  // store/fetch: file name
inline constexpr size_t QE_FILE_NAME_LEN = 256;

// Categories (offset 412).
enum : uint16_t { QE_COMMAND = 1, QE_REQUEST = 2, QE_REPORT = 3 };

// Types (offset 414).
enum : uint16_t {
  Q_INSTALL_REQ = 1, Q_REMOVE_REQ = 2, Q_ACCEPT_REQ = 3, Q_ACTIVATE_REQ = 4, Q_INITIATE_REQ = 5,
  Q_DELETE_REQ = 8, QE_TYPE_STORE = 9, QE_TYPE_FETCH = 10, Q_SINSTALL_REQ = 11, Q_SINITIATE_REQ = 12,
  Q_UNINSTALL_REQ = 13, Q_RET_INV_REQ = 14, Q_CANCEL_CMD = 15,
  Q_INSTALL_RPT = 17, Q_REMOVE_RPT = 18, Q_ACCEPT_RPT = 19, Q_ACTIVATE_RPT = 20, Q_INITIATE_RPT = 21,
  Q_TRANSFER_RPT = 22, Q_DISTRIB_RPT = 23, Q_DELETE_RPT = 24, Q_STORE_RPT = 25, Q_FETCH_RPT = 26,
  Q_SINSTALL_RPT = 27, Q_SINITIATE_RPT = 28, Q_UNINSTALL_RPT = 29, Q_RET_INV_RPT = 30, Q_REBOOT_COMP = 31,
  Q_VAGUE_CM_RPT = 32, Q_AUTHORIZE_RPT = 33, Q_UNAUTHORIZE_RPT = 34, Q_CHKCM_RPT = 35, Q_AUTOREG_RPT = 36,
  Q_UFID_RPT = 37, Q_UPDCM_RPT = 38, Q_TYPE39_RPT = 39, Q_CLOSE_CONN_WIN_RPT = 40,
  Q_EXECPLAN_REQ = 64, Q_AUTHORIZE_REQ = 65, Q_UNAUTHORIZE_REQ = 66, Q_RESCHED_CMD = 67, Q_HOLD_CMD = 68,
  Q_RELEASE_CMD = 69, Q_RESET_PLAN_CMD = 70, Q_CHKCM_REQ = 71, Q_UPDCM_REQ = 73, Q_OPEN_CONN_WIN_REQ = 74,
  Q_CLOSE_CONN_WIN_REQ = 75, Q_ANY_TYPE = 255,
};

// Entry flags (offset 416).
inline constexpr uint32_t RR_SEND = 0x001;
inline constexpr uint32_t RR_RETRIEVE = 0x002;
inline constexpr uint32_t RR_REMOTE_RPT = 0x010;
inline constexpr uint32_t RR_RGN_REN_ORG = 0x020;
inline constexpr uint32_t RR_UNCAT_SEND = 0x040;
inline constexpr uint32_t RR_UNCAT_RETRIEVE = 0x080;
inline constexpr uint32_t RR_UNCAT_DELETE = 0x100;
inline constexpr uint32_t RR_UNCAT_INITIATE = 0x200;
inline constexpr uint32_t RR_RGN_REN_SRC = 0x800;

// Request flags (offset 376), kept with the request in the ordered list.
inline constexpr uint32_t RQ_FLAG_RELEASED = 1;
inline constexpr uint32_t RQ_FLAG_HELD = 2;
// An element the processing task ended in 66 that asks for the next instance
// of its recursion.
inline constexpr uint32_t RQ_FLAG_NEW_INSTANCE = 4;
inline constexpr uint32_t RQ_FLAG_DEL_STOP_REC = 64;
inline constexpr uint32_t RQ_FLAG_ADD_REC = 128;


// File id, its `for` and `with` values; a file is named when file id and
// `with` are not X'FFFFFFFF'.
struct ufid_triple {
  uint32_t file_id;
  uint32_t for_value;
  uint32_t with_value;
};
static_assert(sizeof(ufid_triple) == 12);
inline constexpr uint32_t QE_NO_UFID = 0xFFFFFFFF;

// A file entry of DC_NAMES: a word, 2 bytes, the file name.
struct DC_FILE {
  uint16_t word;
  uint8_t reserved[2];
  char name[256];
};
static_assert(sizeof(DC_FILE) == 260);

// A name with its 10-byte head (first 4 bytes significant).
struct DC_HEADED_NAME {
  char head[10];
  dc_glob glob;
};
static_assert(sizeof(DC_HEADED_NAME) == 86);

// Kinds of the names of DC_NAMES.
inline constexpr uint16_t DC_NAME_NONE = 4;
inline constexpr uint16_t DC_NAME_DONE = 2;

// Data files and change-file names of an entry (1160 bytes at 628).
struct DC_NAMES {
  ufid_triple data_ufid;          // 628
  ufid_triple int_source_ufid;    // 640
  uint8_t flag652;
  uint8_t flag653;
  DC_FILE data_file;              // 654, name at 658
  DC_FILE int_source_file;        // 914, name at 918
  DC_FILE third_file;             // 1174
  dc_glob fetch_name;             // 1434
  uint16_t fetch_kind;            // 1510
  DC_HEADED_NAME stored_name;     // 1512, glob at 1522
  uint16_t stored_kind;           // 1598
  dc_glob delete_name;            // 1600
  uint16_t delete_kind;           // 1676
  DC_HEADED_NAME fourth_name;     // 1678, glob at 1688
  uint8_t byte_flags[3];          // 1764
  uint8_t reserved1767;
  date_time date1768;
  date_time date1776;
  uint16_t word1784;
  uint8_t reserved1786[2];
};
static_assert(sizeof(DC_NAMES) == 1160);
static_assert(offsetof(DC_NAMES, int_source_ufid) == 12);
static_assert(offsetof(DC_NAMES, flag652) == 24);
static_assert(offsetof(DC_NAMES, data_file) == 26);
static_assert(offsetof(DC_NAMES, int_source_file) == 286);
static_assert(offsetof(DC_NAMES, third_file) == 546);
static_assert(offsetof(DC_NAMES, fetch_name) == 806);
static_assert(offsetof(DC_NAMES, fetch_kind) == 882);
static_assert(offsetof(DC_NAMES, stored_name) == 884);
static_assert(offsetof(DC_NAMES, stored_kind) == 970);
static_assert(offsetof(DC_NAMES, delete_name) == 972);
static_assert(offsetof(DC_NAMES, delete_kind) == 1048);
static_assert(offsetof(DC_NAMES, fourth_name) == 1050);
static_assert(offsetof(DC_NAMES, byte_flags) == 1136);
static_assert(offsetof(DC_NAMES, date1768) == 1140);
static_assert(offsetof(DC_NAMES, date1776) == 1148);
static_assert(offsetof(DC_NAMES, word1784) == 1156);

// The result of a report (8 bytes at 1920 of every report).
struct DC_STATUS {
  uint16_t status;       // 0 done, 2 failed, 3 failed (error report)
  uint16_t result;
  uint16_t sense_major;
  uint16_t sense_minor;
};
static_assert(sizeof(DC_STATUS) == 8);

struct QE_EXEC_WINDOW {
  date_time notbef;
  date_time notaft;
};

struct QUEUE_ENTRY {
  uint16_t ng_word;
  uint16_t ng_kind;
  uint16_t ng_state;
  uint8_t ng_reserved[2];
  uint32_t ng_values[12];          // four triples; first of each X'FFFFFFFF' = none
  ::req_id req_id;
  char subreq_id[16];
  date_time submitted;
  date_time sched_date_time;
  QE_EXEC_WINDOW exec_time_wnd;
  uint16_t exec_wnd_word;
  uint8_t reserved194[2];
  char interface[16];
  uint8_t rec_week_schedule;
  uint8_t reserved213;
  uint16_t rec_type;
  uint8_t rec_date_interval[3];
  uint8_t rec_time_interval[3];
  uint8_t reserved222[2];
  uint32_t rec_month_schedule;
  date_time rec_expir_date_time;
  dc_glob term_procedure;
  char term_target[64];
  uint32_t req_flags;
  uint16_t priority;
  uint16_t superuser;
  uint16_t recgen_max_severity;
  uint16_t recgen_continue;
  uint32_t sna_seq_no;
  uint32_t request_no;
  date_time status_date_time;
  uint16_t status;
  uint16_t rsstatus;
  uint16_t unsolicited;
  uint16_t local_origin;
  uint16_t category;
  uint16_t type;
  uint32_t flags;
  char originator[64];
  char destination[64];
  char final_destination[64];
  char connection[16];
  DC_NAMES dc_names;
  uint16_t history_reset;
  char source[64];
  char int_source[64];
  uint8_t reserved1918[2];
  uint8_t type_data[QE_TYPE_DATA_LEN];
  char user[16];
  uint16_t hop_count;
  uint16_t original_reqid;
  uint8_t reserved4956[2];
  uint16_t disconnected_status;
  uint16_t rpt_status;
  uint8_t reserved4962[254];
};
static_assert(sizeof(QUEUE_ENTRY) == QE_FIXED_LEN);
static_assert(offsetof(QUEUE_ENTRY, ng_kind) == 2);
static_assert(offsetof(QUEUE_ENTRY, ng_state) == 4);
static_assert(offsetof(QUEUE_ENTRY, ng_values) == 8);
static_assert(offsetof(QUEUE_ENTRY, req_id) == 56);
static_assert(offsetof(QUEUE_ENTRY, req_id) + offsetof(req_id, server) == 72);
static_assert(offsetof(QUEUE_ENTRY, req_id) + offsetof(req_id, seq_no) == 136);
static_assert(offsetof(QUEUE_ENTRY, req_id) + offsetof(req_id, recursion_no) == 140);
static_assert(offsetof(QUEUE_ENTRY, subreq_id) == 144);
static_assert(offsetof(QUEUE_ENTRY, submitted) == 160);
static_assert(offsetof(QUEUE_ENTRY, sched_date_time) == 168);
static_assert(offsetof(QUEUE_ENTRY, exec_time_wnd) == 176);
static_assert(offsetof(QUEUE_ENTRY, exec_time_wnd) + offsetof(QE_EXEC_WINDOW, notaft) == 184);
static_assert(offsetof(QUEUE_ENTRY, exec_wnd_word) == 192);
static_assert(offsetof(QUEUE_ENTRY, interface) == 196);
static_assert(offsetof(QUEUE_ENTRY, rec_week_schedule) == 212);
static_assert(offsetof(QUEUE_ENTRY, rec_type) == 214);
static_assert(offsetof(QUEUE_ENTRY, rec_date_interval) == 216);
static_assert(offsetof(QUEUE_ENTRY, rec_time_interval) == 219);
static_assert(offsetof(QUEUE_ENTRY, rec_month_schedule) == 224);
static_assert(offsetof(QUEUE_ENTRY, rec_expir_date_time) == 228);
static_assert(offsetof(QUEUE_ENTRY, term_procedure) == 236);
static_assert(offsetof(QUEUE_ENTRY, term_target) == 312);
static_assert(offsetof(QUEUE_ENTRY, req_flags) == 376);
static_assert(offsetof(QUEUE_ENTRY, priority) == 380);
static_assert(offsetof(QUEUE_ENTRY, superuser) == 382);
static_assert(offsetof(QUEUE_ENTRY, recgen_max_severity) == 384);
static_assert(offsetof(QUEUE_ENTRY, recgen_continue) == 386);
static_assert(offsetof(QUEUE_ENTRY, sna_seq_no) == 388);
static_assert(offsetof(QUEUE_ENTRY, request_no) == 392);
static_assert(offsetof(QUEUE_ENTRY, status_date_time) == 396);
static_assert(offsetof(QUEUE_ENTRY, status) == 404);
static_assert(offsetof(QUEUE_ENTRY, rsstatus) == 406);
static_assert(offsetof(QUEUE_ENTRY, unsolicited) == 408);
static_assert(offsetof(QUEUE_ENTRY, local_origin) == 410);
static_assert(offsetof(QUEUE_ENTRY, category) == 412);
static_assert(offsetof(QUEUE_ENTRY, type) == 414);
static_assert(offsetof(QUEUE_ENTRY, flags) == 416);
static_assert(offsetof(QUEUE_ENTRY, originator) == 420);
static_assert(offsetof(QUEUE_ENTRY, destination) == 484);
static_assert(offsetof(QUEUE_ENTRY, final_destination) == 548);
static_assert(offsetof(QUEUE_ENTRY, connection) == 612);
static_assert(offsetof(QUEUE_ENTRY, dc_names) == 628);
static_assert(offsetof(QUEUE_ENTRY, history_reset) == 1788);
static_assert(offsetof(QUEUE_ENTRY, source) == 1790);
static_assert(offsetof(QUEUE_ENTRY, int_source) == 1854);
static_assert(offsetof(QUEUE_ENTRY, type_data) == QE_TYPE_DATA_OFF);
static_assert(offsetof(QUEUE_ENTRY, user) == 4936);
static_assert(offsetof(QUEUE_ENTRY, hop_count) == 4952);
static_assert(offsetof(QUEUE_ENTRY, original_reqid) == 4954);
static_assert(offsetof(QUEUE_ENTRY, disconnected_status) == 4958);
static_assert(offsetof(QUEUE_ENTRY, rpt_status) == 4960);
static_assert(offsetof(QUEUE_ENTRY, reserved4962) == 4962);
static_assert(QE_FILE_NAME_OFF + QE_FILE_NAME_LEN <= QE_FIXED_LEN);

// ---- the type table ---------------------------------------------------------------------

// What a type is: its category (0 for type 255, which may be any), the
// length of its type-specific data (0: none), whether a DC_STATUS leads that
// data, and the report type that answers a request of this type (0: none).
struct QE_TYPE_INFO {
  uint16_t type;
  uint16_t category;
  uint16_t data_len;
  bool has_status;
  uint16_t report_type;
};

// The entry of a type, or none for a type the layout does not know.
const QE_TYPE_INFO* qe_type_info(uint16_t type);
// Every known type, in type order.
const QE_TYPE_INFO* qe_type_table(size_t* count);

// Lengths of the type-specific blocks.
inline constexpr uint16_t QE_INSTALL_DATA_LEN = 484;
inline constexpr uint16_t QE_INITIATE_DATA_LEN = 264;
inline constexpr uint16_t QE_STORE_DATA_LEN = 2532;
inline constexpr uint16_t QE_RPT_HEAD_LEN = 16;
inline constexpr size_t QE_SECOND_PART_OFF = 4452;  // install/initiate data of types 11 and 12

// ---- vectors ------------------------------------------------------------------------------

// A server or target as two 8-character fields, not terminated.
struct RGN_REN {
  char rgn[8];
  char ren[8];
};
static_assert(sizeof(RGN_REN) == 16);

// V_ADDRESS_LIST (vector 12): the head, then address blocks.
struct V_ADDRESS_HEAD {
  RGN_REN originator;   // 0
  RGN_REN source;       // 16
  RGN_REN int_source;   // 32
  RGN_REN report_to;    // 48
  RGN_REN origin;       // 64: the server of the request id
  uint16_t count;       // 80: address blocks that follow
  uint8_t reserved[2];
};
static_assert(sizeof(V_ADDRESS_HEAD) == 84);
static_assert(offsetof(V_ADDRESS_HEAD, origin) == 64);
static_assert(offsetof(V_ADDRESS_HEAD, count) == 80);

// An address block: a server and `count` target names of 8 characters.
struct V_ADDR_STRUCT {
  RGN_REN server;
  uint16_t count;
  uint8_t reserved[2];
  // char target[count][8] follows
};
static_assert(sizeof(V_ADDR_STRUCT) == 20);
inline constexpr size_t V_ADDR_TARGET_LEN = 8;

// V_TARGET_LIST (vector 10): count, 2 bytes, 64-byte target names.
struct V_TARGET_STRUCT {
  uint16_t count;
  uint8_t reserved[2];
  // char target[count][64] follows
};
static_assert(sizeof(V_TARGET_STRUCT) == 4);

inline constexpr uint16_t V_DET_DATA_LEN = 1060;
