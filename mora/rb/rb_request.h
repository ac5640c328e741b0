// The blocks of the request functions of the request-block API: a user
// interface's submission ('SR'), an agent's work ('RR') and its reports
// ('PR'). Each carries one queue entry (mora/co/qentry.h).
//
// RB_SCHED_REQUEST ('SR'), behind the 28-byte header:
//   28 action u16 (0 full checks, 1 reduced checks, 2 check only)
//   30 2 bytes    32 QUEUE_ENTRY (fixed part 5216, then its vectors), to the
//   block's end: the entry handed on is (block length - 32) bytes long.
//   A user interface puts the request's destinations first behind the
//   fixed part, as vector 10 (targets) or 11 (servers):
//     5248 vector u16   5250 length u16 (4 + 64 n)   5252 n u16   5254 2 bytes
//     5256 n names of 64 bytes, then the end marker u16 0xFFFF and u16 0:
//   a block of n names is 5260 + 64 n bytes, and no block is longer than
//   32,767 (the GUI's hand-off, the transports' length), so that one block
//   names at most 429; a longer list goes as several requests.
//   The entry's fields that the user interfaces fill are named below by
//   their block offsets (RB_SR_SUBMITTED 192 ... RB_SR_FLAGS 448, the four
//   global names from 1466), each the entry's own offset plus 32.
// RB_RCV_REQUEST ('RR'):
//   28 timeout u32 (seconds)   32 togen (token u16, 2 bytes, generation u32)
//   40 entry length u16 (the answer: the entry's length)   42 2 bytes
//   44 QUEUE_ENTRY, the work handed out
// RB_PUT_CM_REPORT ('PR'):
//   28 QUEUE_ENTRY of a report, to the block's end
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/qentry.h"
#include "mora/rb/rb_api.h"

inline constexpr uint16_t RB_SCHED_REQUEST = rb_code('S', 'R');
inline constexpr uint16_t RB_PUT_CM_REPORT = rb_code('P', 'R');

inline constexpr size_t RB_SR_ACTION = 28;
inline constexpr size_t RB_SR_ENTRY = 32;
inline constexpr size_t RB_SR_MIN_LEN = RB_SR_ENTRY + QE_FIXED_LEN;
inline constexpr size_t RB_SR_LIST = RB_SR_ENTRY + QE_FIXED_LEN;
inline constexpr size_t RB_SR_LIST_LEN = RB_SR_LIST + 2;
inline constexpr size_t RB_SR_LIST_COUNT = RB_SR_LIST + 4;
inline constexpr size_t RB_SR_NAMES = RB_SR_LIST + 8;
inline constexpr size_t RB_SR_NAME_LEN = 64;
inline constexpr size_t RB_MAX_BLOCK_LEN = 32767;
// The length of an 'SR' naming `n_names` destinations, end marker included.
constexpr size_t rb_sr_len(size_t n_names) { return RB_SR_NAMES + RB_SR_NAME_LEN * n_names + 4; }
inline constexpr size_t RB_SR_MAX_NAMES = (RB_MAX_BLOCK_LEN - rb_sr_len(0)) / RB_SR_NAME_LEN;
// The requests a list of `n_names` destinations takes (one for none).
constexpr size_t rb_sr_blocks(size_t n_names) {
  return n_names == 0 ? 1 : (n_names + RB_SR_MAX_NAMES - 1) / RB_SR_MAX_NAMES;
}
static_assert(RB_SR_LIST == 5248 && rb_sr_len(0) == 5260 && RB_SR_MAX_NAMES == 429);
// Fields of the entry that the user interfaces fill, at their offsets in
// the block.
constexpr size_t rb_sr_field(size_t entry_offset) { return RB_SR_ENTRY + entry_offset; }
inline constexpr size_t RB_SR_REQ_ID = rb_sr_field(offsetof(QUEUE_ENTRY, req_id));
inline constexpr size_t RB_SR_SUBMITTED = rb_sr_field(offsetof(QUEUE_ENTRY, submitted));
inline constexpr size_t RB_SR_SCHEDULE = rb_sr_field(offsetof(QUEUE_ENTRY, sched_date_time));
inline constexpr size_t RB_SR_NOT_BEFORE = rb_sr_field(offsetof(QUEUE_ENTRY, exec_time_wnd));
inline constexpr size_t RB_SR_NOT_AFTER = RB_SR_NOT_BEFORE + offsetof(QE_EXEC_WINDOW, notaft);
inline constexpr size_t RB_SR_LOCAL_TIME = rb_sr_field(offsetof(QUEUE_ENTRY, exec_wnd_word));
inline constexpr size_t RB_SR_APPL_ID = rb_sr_field(offsetof(QUEUE_ENTRY, interface));
inline constexpr size_t RB_SR_APPL_ID_LEN = sizeof(QUEUE_ENTRY::interface);
inline constexpr size_t RB_SR_WEEKLY = rb_sr_field(offsetof(QUEUE_ENTRY, rec_week_schedule));
inline constexpr size_t RB_SR_REC_KIND = rb_sr_field(offsetof(QUEUE_ENTRY, rec_type));
inline constexpr size_t RB_SR_DATE_INTERVAL = rb_sr_field(offsetof(QUEUE_ENTRY, rec_date_interval));
inline constexpr size_t RB_SR_TIME_INTERVAL = rb_sr_field(offsetof(QUEUE_ENTRY, rec_time_interval));
inline constexpr size_t RB_SR_MONTHLY = rb_sr_field(offsetof(QUEUE_ENTRY, rec_month_schedule));
inline constexpr size_t RB_SR_EXPIRY = rb_sr_field(offsetof(QUEUE_ENTRY, rec_expir_date_time));
inline constexpr size_t RB_SR_PROC_NAME = rb_sr_field(offsetof(QUEUE_ENTRY, term_procedure));
inline constexpr size_t RB_SR_PROC_TARGET = rb_sr_field(offsetof(QUEUE_ENTRY, term_target));
inline constexpr size_t RB_SR_HELD = rb_sr_field(offsetof(QUEUE_ENTRY, req_flags));
inline constexpr size_t RB_SR_PRIORITY = rb_sr_field(offsetof(QUEUE_ENTRY, priority));
inline constexpr size_t RB_SR_REC_SEVERITY = rb_sr_field(offsetof(QUEUE_ENTRY, recgen_max_severity));
inline constexpr size_t RB_SR_REC_CONTINUE = rb_sr_field(offsetof(QUEUE_ENTRY, recgen_continue));
inline constexpr size_t RB_SR_TYPE = rb_sr_field(offsetof(QUEUE_ENTRY, type));
inline constexpr size_t RB_SR_FLAGS = rb_sr_field(offsetof(QUEUE_ENTRY, flags));
// The four global names of the entry's names (fetch, stored, delete,
// fourth) and the kinds of the first three.
inline constexpr size_t RB_SR_NAMES_AT = rb_sr_field(offsetof(QUEUE_ENTRY, dc_names));
inline constexpr size_t RB_SR_SLOTS[4] = {
    RB_SR_NAMES_AT + offsetof(DC_NAMES, fetch_name),
    RB_SR_NAMES_AT + offsetof(DC_NAMES, stored_name) + offsetof(DC_HEADED_NAME, glob),
    RB_SR_NAMES_AT + offsetof(DC_NAMES, delete_name),
    RB_SR_NAMES_AT + offsetof(DC_NAMES, fourth_name) + offsetof(DC_HEADED_NAME, glob)};
inline constexpr size_t RB_SR_SLOT_KINDS[3] = {RB_SR_NAMES_AT + offsetof(DC_NAMES, fetch_kind),
                                               RB_SR_NAMES_AT + offsetof(DC_NAMES, stored_kind),
                                               RB_SR_NAMES_AT + offsetof(DC_NAMES, delete_kind)};
static_assert(RB_SR_REQ_ID == 88 && RB_SR_SUBMITTED == 192 && RB_SR_SCHEDULE == 200 && RB_SR_NOT_BEFORE == 208 &&
              RB_SR_NOT_AFTER == 216 && RB_SR_LOCAL_TIME == 224 && RB_SR_APPL_ID == 228 && RB_SR_WEEKLY == 244 &&
              RB_SR_REC_KIND == 246 && RB_SR_DATE_INTERVAL == 248 && RB_SR_TIME_INTERVAL == 251 &&
              RB_SR_MONTHLY == 256 && RB_SR_EXPIRY == 260 && RB_SR_PROC_NAME == 268 && RB_SR_PROC_TARGET == 344 &&
              RB_SR_HELD == 408 && RB_SR_PRIORITY == 412 && RB_SR_REC_SEVERITY == 416 &&
              RB_SR_REC_CONTINUE == 418 && RB_SR_TYPE == 446 && RB_SR_FLAGS == 448);
static_assert(RB_SR_SLOTS[0] == 1466 && RB_SR_SLOTS[1] == 1554 && RB_SR_SLOTS[2] == 1632 && RB_SR_SLOTS[3] == 1720 &&
              RB_SR_SLOT_KINDS[0] == 1542 && RB_SR_SLOT_KINDS[1] == 1630 && RB_SR_SLOT_KINDS[2] == 1708);
// The entry's status word and local origin (a user interface sets both to
// 1), its originator, destination and source (a transfer's workstation or
// source target), the two file references (file id X'FFFFFFFF': none), the
// delete-by-name marker, the third file's length word and name (the local
// file name of a transfer, at most 255 characters and its NUL), the request
// type's own area and the disconnected-operation word.
inline constexpr size_t RB_SR_STATUS = rb_sr_field(offsetof(QUEUE_ENTRY, status));
inline constexpr size_t RB_SR_LOCAL_ORIGIN = rb_sr_field(offsetof(QUEUE_ENTRY, local_origin));
inline constexpr size_t RB_SR_ORIGINATOR = rb_sr_field(offsetof(QUEUE_ENTRY, originator));
inline constexpr size_t RB_SR_DESTINATION = rb_sr_field(offsetof(QUEUE_ENTRY, destination));
inline constexpr size_t RB_SR_SOURCE = rb_sr_field(offsetof(QUEUE_ENTRY, source));
inline constexpr size_t RB_SR_DATA_UFID = RB_SR_NAMES_AT + offsetof(DC_NAMES, data_ufid);
inline constexpr size_t RB_SR_SOURCE_UFID = RB_SR_NAMES_AT + offsetof(DC_NAMES, int_source_ufid);
inline constexpr size_t RB_SR_DELETE_BY_NAME = RB_SR_NAMES_AT + offsetof(DC_NAMES, flag653);
inline constexpr size_t RB_SR_LOCAL_FILE_LEN = RB_SR_NAMES_AT + offsetof(DC_NAMES, third_file) + offsetof(DC_FILE, word);
inline constexpr size_t RB_SR_LOCAL_FILE = RB_SR_NAMES_AT + offsetof(DC_NAMES, third_file) + offsetof(DC_FILE, name);
inline constexpr size_t RB_SR_LOCAL_FILE_CHARS = sizeof(DC_FILE::name) - 1;
inline constexpr size_t RB_SR_TYPE_DATA = rb_sr_field(offsetof(QUEUE_ENTRY, type_data));
inline constexpr size_t RB_SR_DISCONNECTED = rb_sr_field(offsetof(QUEUE_ENTRY, disconnected_status));
// The length the command line sends its 'SR' blocks with, whatever
// destination list they carry: its task's 'SR' work block.
inline constexpr uint16_t RB_SR_BLOCK_LEN = 29696;
static_assert(RB_SR_STATUS == 436 && RB_SR_LOCAL_ORIGIN == 442 && RB_SR_ORIGINATOR == 452 &&
              RB_SR_DESTINATION == 516 && RB_SR_SOURCE == 1822 && RB_SR_DATA_UFID == 660 &&
              RB_SR_SOURCE_UFID == 672 && RB_SR_DELETE_BY_NAME == 685 && RB_SR_LOCAL_FILE_LEN == 1206 &&
              RB_SR_LOCAL_FILE == 1210 && RB_SR_LOCAL_FILE_CHARS == 255 && RB_SR_TYPE_DATA == 1952 &&
              RB_SR_TYPE_DATA == RB_SR_ENTRY + QE_TYPE_DATA_OFF && RB_SR_DISCONNECTED == 4990 &&
              RB_SR_BLOCK_LEN <= RB_MAX_BLOCK_LEN);
inline constexpr size_t RB_RR_TIMEOUT = 28;
inline constexpr size_t RB_RR_TOGEN = 32;
inline constexpr size_t RB_RR_ENTRY_LEN = 40;
inline constexpr size_t RB_RR_ENTRY = 44;
inline constexpr size_t RB_PR_ENTRY = 28;
inline constexpr size_t RB_PR_MIN_LEN = RB_PR_ENTRY + QE_FIXED_LEN;
