// The schedule-request block ('SR') as the GUI writes it, once, over the
// shared layout (mora/rb/rb_request.h: the 32-byte head, then the queue
// entry of mora/co/qentry.h at its offset plus 32). Every GUI sender of an
// 'SR' (the request dialogs, the catalog's and the targets window's
// activation, the inventory, the actions on requests) starts its block
// here; none numbers a field by hand.
//
// Block of a request dialog naming n targets (n' = max(n, 1)), by the
// shared layout's names: the head (session handle, 0 at 27,
// ignore_status), the request id of the answer, the schedule part from
// RB_SR_SUBMITTED to RB_SR_REC_CONTINUE, the interface "GUI", 1 in the
// status word and the local origin, the request type, the schedule flags
// (GI_SR_TIME_GIVEN: a time was given), no file in either file reference,
// the four global names with their kinds (2 in the second's when it names
// the change file), then at RB_SR_LIST vector 10 naming n' targets, the
// end marker and a zero word, and room for an install's driver vector:
// gi_sr_dialog_len(n) bytes in all.
// Invariants: (1) no block is longer than the hand-off's RB_MAX_BLOCK_LEN,
// so a dialog names at most GI_SR_MAX_NAMES targets a block and a longer
// choice goes as several requests; (2) a name is at most 63 bytes and its
// slot is zero behind it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/rb/rb_request.h"
#include "ui/common/morasdsp.h"

// A request's repetition as the schedule dialogs keep it: the kind (1
// once, 2 weekly, 3 monthly, 5 by date interval, 6 by time interval) and
// its values.
struct freq_req {
  uint16_t kind;
  uint8_t week_days;
  uint8_t reserved1;
  uint32_t month_days;
  uint8_t interval[6];
  sched_time expiry;  // year 0: never
  uint8_t setting22;
  uint8_t reserved2;
  uint8_t setting24;
  uint8_t reserved3[3];
};
static_assert(sizeof(freq_req) == 28 && offsetof(freq_req, expiry) == 14 && offsetof(freq_req, setting24) == 24);

// Room a request dialog keeps behind the end marker for an install's
// driver vector (V_INST_DRV: number, length, mode, condition).
inline constexpr size_t GI_SR_DRIVER_VECTOR_LEN = 8;
// The length of a request dialog's block naming `n` targets (one slot at
// least: none names the GUI's own target).
constexpr size_t gi_sr_dialog_len(size_t n) { return rb_sr_len(n == 0 ? 1 : n) + GI_SR_DRIVER_VECTOR_LEN; }
// Most targets one block of a dialog names, its driver vector included.
inline constexpr size_t GI_SR_MAX_NAMES =
    (RB_MAX_BLOCK_LEN - rb_sr_len(0) - 2 * GI_SR_DRIVER_VECTOR_LEN) / RB_SR_NAME_LEN;
static_assert(gi_sr_dialog_len(1) == 5332 && gi_sr_dialog_len(5) == 5332 + 256);
static_assert(gi_sr_dialog_len(GI_SR_MAX_NAMES) + GI_SR_DRIVER_VECTOR_LEN <= RB_MAX_BLOCK_LEN &&
              GI_SR_MAX_NAMES == RB_SR_MAX_NAMES);
// The requests a choice of `n` targets takes, GI_SR_MAX_NAMES each.
constexpr size_t gi_sr_blocks(size_t n) { return n == 0 ? 1 : (n + GI_SR_MAX_NAMES - 1) / GI_SR_MAX_NAMES; }

// Offsets of the request dialogs' fields that the shared layout leaves to
// the request type's area or names by another word.
inline constexpr size_t GI_SR_FIXED_WORDS[2] = {RB_SR_STATUS, RB_SR_LOCAL_ORIGIN};
inline constexpr size_t GI_SR_UFIDS[2] = {RB_SR_DATA_UFID, RB_SR_SOURCE_UFID};
inline constexpr size_t GI_SR_LOCAL_NAME_LEN = RB_SR_LOCAL_FILE_LEN, GI_SR_LOCAL_NAME = RB_SR_LOCAL_FILE;
inline constexpr size_t GI_SR_LOCAL_NAME_CHARS = RB_SR_LOCAL_FILE_CHARS;
inline constexpr size_t GI_SR_TYPE_AREA = RB_SR_TYPE_DATA;
inline constexpr size_t GI_SR_DISCONNECTED = RB_SR_DISCONNECTED;
inline constexpr uint32_t GI_SR_TIME_GIVEN = 0x04;

// How a block's destination list ends: the marker word alone (the
// activation and the connection windows) or the marker and a zero word.
enum class GiSrEnd { kMarker, kMarkerAndZero };
// The length of a block whose list of `n` names ends at its marker word
// alone.
constexpr size_t gi_sr_marker_len(size_t n) { return rb_sr_len(n) - 2; }

namespace gi_sr {

// Zeroes `length` bytes and writes the head: 'SR', the length, the
// session's handle, byte 27 = 0.
void begin(uint8_t* block, uint32_t length);
// The four empty global names and the kind word 4 behind the first three.
void put_empty_names(uint8_t* block);
// The destination list: vector `vector` (V_TARGET_LIST, V_DOMAIN_LIST) of
// `n` name slots, its length and count, and its end marker.
void put_list(uint8_t* block, uint16_t vector, size_t n, GiSrEnd end = GiSrEnd::kMarkerAndZero);
// Name slot `index` of the list: `name` cut to 63 bytes, zero behind it.
void put_name(uint8_t* block, size_t index, const char* name);
void put_time(uint8_t* block, size_t at, const sched_time& time);
sched_time time_at(const uint8_t* block, size_t at);
// The originator: string 7309 ("GUI"), at most 15 bytes.
void put_originator(uint8_t* block);
// 0xFFFFFFFF in the two file-id words.
void put_no_file_ids(uint8_t* block);
// A file transfer's local file name: `name` cut to GI_SR_LOCAL_NAME_CHARS,
// zero behind it, and its length.
void put_local_name(uint8_t* block, const char* name);
// The recurrence dialog's kind as the block's recursion_type: 2 week
// schedule 3, 3 month schedule 4, 5 date interval 1, 6 time interval 2,
// anything else (once) 0.
uint16_t recursion_type(uint16_t kind);
// recursion_type and its week days, month days or interval.
void put_recursion(uint8_t* block, const freq_req& recurrence);
// The change file named by dotted `name` as the request's cf_glob (kind 2),
// the other kinds 4, the fourth name empty, no file ids.
void put_change_file(uint8_t* block, const char* name);
// A request dialog's block for `n` targets (gi_sr_dialog_len(n) bytes):
// head, empty names, the list of max(n, 1) slots.
void begin_dialog_block(uint8_t* block, size_t n);

}  // namespace gi_sr

// What a request dialog has chosen for the schedule part of its blocks.
struct GiSrSchedule {
  sched_time exec{}, not_before{}, not_after{};  // the three displays' times
  bool exec_special = true, not_before_special = true, not_after_special = true;
  bool exec_after_not_before = false;  // the displays' comparisons
  bool not_before_after_not_after = false;
  uint16_t date_time_checked = 0;  // 0x04 not-before date ... 0x20 not-after time
  uint16_t destination_box = 0;
  uint16_t origin_time = 1;
  bool recurring = false;  // recurrence type other than 1 (once)
};

// The execution window the block gets from the choice, with `exec_time`
// already taken (the server's time when the execution display is special).
struct GiSrWindow {
  sched_time not_before, not_after;
  bool recursive_notice;  // a user-set date was replaced (message 7587)
};
GiSrWindow gi_sr_window(const GiSrSchedule& choice, const sched_time& exec_time);

// Everything a request dialog puts into the schedule part of a block.
struct GiSrRequest {
  GiSrSchedule schedule;
  freq_req recurrence{1, 0, 0, 0, {}, {}, 0, 0, 0, {}};
  int priority = 0, hold = 0;
  const char* term_procedure = "";  // dotted global name; empty: none
  const char* term_target = "";
  uint16_t ignore_status = 0, disconnected_mode = 0;
};
// Fills the schedule part of a dialog's block: the termination procedure,
// the originator, `now` as current_time, the execution time (the display's,
// or `exec_now` when it is special), the window, origin-time defaults,
// recurrence, priority, hold, expiration, flags. 0, or the code of
// co_set_datime_deflt (the block must not be sent); `*notice` tells that
// message 7587 is due.
uint16_t gi_sr_put_schedule(uint8_t* block, const GiSrRequest& request, const sched_time& now,
                            const sched_time& exec_now, bool* notice);
// The last target's part of a request dialog's block: the schedule part,
// then the change file named by dotted `change_file` (none: null).
uint16_t gi_sr_put_request(uint8_t* block, const GiSrRequest& request, const char* change_file,
                           const sched_time& now, const sched_time& exec_now, bool* notice);
