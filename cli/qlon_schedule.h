// When a request submitted from the command line runs: its schedule,
// priority, held status, execution window, recurrence and recurrence
// procedure, filled into the 'SR' block being built (the block's 32-byte
// head, then the QUEUE_ENTRY). Each routine returns at the first failure,
// already reported; the block is then partly filled and is not sent.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cli/qlon_int.h"
#include "mora/co/qentry.h"
#include "mora/rh/rh_request.h"

// Positions of the fields written here, within the block.
namespace sr {
inline constexpr size_t kSubmitted = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, submitted);
inline constexpr size_t kSchedule = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, sched_date_time);
inline constexpr size_t kNotBefore = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, exec_time_wnd);
inline constexpr size_t kNotAfter = kNotBefore + sizeof(date_time);
inline constexpr size_t kLocalTime = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, exec_wnd_word);
inline constexpr size_t kApplId = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, interface);
inline constexpr size_t kApplIdLen = sizeof(QUEUE_ENTRY::interface);
inline constexpr size_t kWeekly = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, rec_week_schedule);
inline constexpr size_t kRecKind = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, rec_type);
inline constexpr size_t kDateInterval = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, rec_date_interval);
inline constexpr size_t kTimeInterval = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, rec_time_interval);
inline constexpr size_t kMonthly = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, rec_month_schedule);
inline constexpr size_t kExpiry = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, rec_expir_date_time);
inline constexpr size_t kProcName = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, term_procedure);
inline constexpr size_t kProcTarget = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, term_target);
inline constexpr size_t kHeld = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, req_flags);
inline constexpr size_t kPriority = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, priority);
inline constexpr size_t kRecurMax = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, recgen_max_severity);
inline constexpr size_t kStopOnEver = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, recgen_continue);
inline constexpr size_t kFlags = RB_SR_ENTRY + offsetof(QUEUE_ENTRY, flags);
static_assert(kSubmitted == 192 && kSchedule == 200 && kNotBefore == 208 && kNotAfter == 216 && kLocalTime == 224 &&
              kApplId == 228 && kWeekly == 244 && kRecKind == 246 && kDateInterval == 248 &&
              kTimeInterval == 251 && kMonthly == 256 && kExpiry == 260 && kProcName == 268 &&
              kProcTarget == 344 && kHeld == 408 && kPriority == 412 && kRecurMax == 416 &&
              kStopOnEver == 418 && kFlags == 448);
}  // namespace sr

// The schedule section: the queue entry's 228 bytes from its submission
// date on, as the root record of a request keeps them and the update of a
// request carries them back (offsets within the section).
namespace sched_sec {
inline constexpr size_t kLen = sr::kStopOnEver + 2 - sr::kSubmitted;
inline constexpr size_t kSchedule = sr::kSchedule - sr::kSubmitted;
inline constexpr size_t kNotBefore = sr::kNotBefore - sr::kSubmitted;
inline constexpr size_t kNotAfter = sr::kNotAfter - sr::kSubmitted;
inline constexpr size_t kLocalTime = sr::kLocalTime - sr::kSubmitted;
inline constexpr size_t kWeekly = sr::kWeekly - sr::kSubmitted;
inline constexpr size_t kRecKind = sr::kRecKind - sr::kSubmitted;
inline constexpr size_t kDateInterval = sr::kDateInterval - sr::kSubmitted;
inline constexpr size_t kTimeInterval = sr::kTimeInterval - sr::kSubmitted;
inline constexpr size_t kMonthly = sr::kMonthly - sr::kSubmitted;
inline constexpr size_t kExpiry = sr::kExpiry - sr::kSubmitted;
inline constexpr size_t kProcName = sr::kProcName - sr::kSubmitted;
inline constexpr size_t kProcTarget = sr::kProcTarget - sr::kSubmitted;
inline constexpr size_t kRecurMax = sr::kRecurMax - sr::kSubmitted;
inline constexpr size_t kStopOnEver = sr::kStopOnEver - sr::kSubmitted;
static_assert(kLen == 228 && kSchedule == 8 && kNotBefore == 16 && kLocalTime == 32 && kWeekly == 52 &&
              kRecKind == 54 && kDateInterval == 56 && kTimeInterval == 59 && kMonthly == 64 && kExpiry == 68 &&
              kProcName == 76 && kProcTarget == 152 && kRecurMax == 224 && kStopOnEver == 226);
}  // namespace sched_sec

// The recurrence of -RD, -RT, -RM or -RW (at most one of them: else rc 300)
// into a schedule section: its kind and its interval or days.
uint16_t set_recurrence_kind(CO_CTX ctx, uint8_t* section, char* rd, char* rt, char* rm, char* rw);
// The procedure of -M ("target:procedure") into a schedule section: the
// target must exist (else rc 410 with its name), the procedure be
// catalogued.
uint16_t set_target_procedure(CO_CTX ctx, uint8_t* section, char* text);

uint16_t apply_date_rec(CO_CTX ctx, parsed_args* args, uint8_t* sr_block);
uint16_t set_subsch_datime(CO_CTX ctx, uint8_t* sr_block, const char* date, const char* time);
// `recursion`: 1 when the request recurs by date interval, month days or
// week days.
uint16_t set_exec_wnd(CO_CTX ctx, uint8_t* sr_block, const char* date_before, const char* time_before,
                      const char* date_after, const char* time_after, uint16_t recursion);
uint16_t set_recproc_parms(CO_CTX ctx, parsed_args* args, uint8_t* sr_block, char* rd, char* rt, char* rm, char* rw);
