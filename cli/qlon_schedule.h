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

// Positions of the fields written here, within the block: mora/rb/rb_request.h.

// The schedule section: the queue entry's 228 bytes from its submission
// date on, as the root record of a request keeps them and the update of a
// request carries them back (offsets within the section).
namespace sched_sec {
inline constexpr size_t kLen = RB_SR_REC_CONTINUE + 2 - RB_SR_SUBMITTED;
inline constexpr size_t kSchedule = RB_SR_SCHEDULE - RB_SR_SUBMITTED;
inline constexpr size_t kNotBefore = RB_SR_NOT_BEFORE - RB_SR_SUBMITTED;
inline constexpr size_t kNotAfter = RB_SR_NOT_AFTER - RB_SR_SUBMITTED;
inline constexpr size_t kLocalTime = RB_SR_LOCAL_TIME - RB_SR_SUBMITTED;
inline constexpr size_t kWeekly = RB_SR_WEEKLY - RB_SR_SUBMITTED;
inline constexpr size_t kRecKind = RB_SR_REC_KIND - RB_SR_SUBMITTED;
inline constexpr size_t kDateInterval = RB_SR_DATE_INTERVAL - RB_SR_SUBMITTED;
inline constexpr size_t kTimeInterval = RB_SR_TIME_INTERVAL - RB_SR_SUBMITTED;
inline constexpr size_t kMonthly = RB_SR_MONTHLY - RB_SR_SUBMITTED;
inline constexpr size_t kExpiry = RB_SR_EXPIRY - RB_SR_SUBMITTED;
inline constexpr size_t kProcName = RB_SR_PROC_NAME - RB_SR_SUBMITTED;
inline constexpr size_t kProcTarget = RB_SR_PROC_TARGET - RB_SR_SUBMITTED;
inline constexpr size_t kRecurMax = RB_SR_REC_SEVERITY - RB_SR_SUBMITTED;
inline constexpr size_t kStopOnEver = RB_SR_REC_CONTINUE - RB_SR_SUBMITTED;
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

// The clock of the server the command line talks to, as its 'DT' answer
// gives it: its local date and time, and the same moment in seconds since
// 1970 UTC. "Now" for a request is this, never the command line's own
// clock: the server may be on another machine, in another zone.
struct ServerClock {
  date_time local;
  int64_t utc;
};
// Asks the server: 0 or the reported rc.
uint16_t clim_server_clock(CO_CTX ctx, ServerClock* out);
// The clock as the task's last answer gave it (set_subsch_datime asks).
ServerClock clim_last_server_clock(CO_CTX ctx);
// `recursion`: 1 when the request recurs by date interval, month days or
// week days.
uint16_t set_exec_wnd(CO_CTX ctx, uint8_t* sr_block, const char* date_before, const char* time_before,
                      const char* date_after, const char* time_after, uint16_t recursion);
uint16_t set_recproc_parms(CO_CTX ctx, parsed_args* args, uint8_t* sr_block, char* rd, char* rt, char* rm, char* rw);
