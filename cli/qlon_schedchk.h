// The checks an update of a request makes before it sends a changed
// schedule: the execution window may not open before the schedule, may not
// close before it opens, and a plan entry's window may not make its plan's
// conditions impossible to meet.
//
// The update's command area (cmd_req, 332 bytes; dates {u16 year, month,
// day}, times {hour, minute, second, zone}):
//     0 request id[88]   88 plan entry id[16]   104 schedule section[228]:
//   112 schedule date  116 schedule time  120 not-before date  124 time
//   128 not-after date (year X'FFFF': never ending)  132 time
//   136 time reference u16 (1 local time at the origin, 0 at the destination)
//   156 week mask u8  158 recurrence kind u16  160 date interval[3]
//   163 time interval[3]  168 month mask u32  172 expiry date and time
//   180 procedure name (dc_glob)  256 procedure target[64]
//   328 maximum severity u16  330 stop on overlap u16
// A date is set when its year is not 0, a time when its hour is not X'FF'.
//
// A plan entry's condition names the entries it depends on (conditioning);
// its record lists the entries that depend on it (conditioned). For a
// conditioning entry C and a conditioned D whose windows are complete in
// origin time, C's not-before moment must be strictly earlier than D's
// not-after moment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cli/qlon_int.h"
#include "cli/qlon_schedule.h"

namespace cmdreq {
inline constexpr size_t kLen = 332;
inline constexpr size_t kId = 0, kEntry = 88, kSection = 104;
inline constexpr size_t kSchedule = kSection + sched_sec::kSchedule;
inline constexpr size_t kNotBefore = kSection + sched_sec::kNotBefore;
inline constexpr size_t kNotAfter = kSection + sched_sec::kNotAfter;
inline constexpr size_t kTimeRef = kSection + sched_sec::kLocalTime;
inline constexpr size_t kWindowLen = 20;  // not-before, not-after, time reference, 2 bytes
inline constexpr size_t kRecKind = kSection + sched_sec::kRecKind;
inline constexpr size_t kExpiry = kSection + sched_sec::kExpiry;
inline constexpr size_t kProcName = kSection + sched_sec::kProcName;
inline constexpr size_t kProcTarget = kSection + sched_sec::kProcTarget;
inline constexpr size_t kRecurMax = kSection + sched_sec::kRecurMax;
inline constexpr size_t kStopOnEver = kSection + sched_sec::kStopOnEver;
static_assert(kSchedule == 112 && kNotBefore == 120 && kNotAfter == 128 && kTimeRef == 136 && kRecKind == 158 &&
              kExpiry == 172 && kProcName == 180 && kProcTarget == 256 && kRecurMax == 328 &&
              kSection + sched_sec::kLen == kLen);
}  // namespace cmdreq

// A moment of a schedule: a date and a time, as records keep them.
struct SchedMoment {
  mrx_date date;
  mrx_time time;
};
SchedMoment sched_moment_at(const uint8_t* at);
void sched_moment_put(uint8_t* at, const SchedMoment& m);
bool sched_date_set(const mrx_date& d);
bool sched_never_ending(const mrx_date& d);
bool sched_time_set(const mrx_time& t);
// <0, 0, >0 as a is before, at or after b: dates first, then times (an
// unset time before every set one).
int16_t sched_compare(CO_CTX ctx, const SchedMoment& a, const SchedMoment& b);
// The same date and time `days` later (`days` may be negative).
SchedMoment sched_add_days(CO_CTX ctx, const SchedMoment& m, int32_t days);

// The window's start against the schedule: 0, 448, 449, 450 or 406.
uint16_t val_sched_dbef(CO_CTX ctx, const uint8_t* cmd_req, bool schedule_changed, bool notbef_changed);
// The window's end against its start: 0, 402 or 458.
uint16_t val_dbef_daft(CO_CTX ctx, const uint8_t* cmd_req, uint16_t rec_type, bool ta_given);
// A plan entry's window against the entries its condition names and those
// conditioned on it: 0, 480, 358, a transport failure's rc, or the
// condition checker's own rc.
uint16_t check_cond_subreq(CO_CTX ctx, const uint8_t* entry_record, const uint8_t* cmd_req);
// The callback of the condition checker: `cmd_req` is the update's area,
// `entry_id` the id a term names.
uint16_t check_conditioning(CO_CTX ctx, void* cmd_req, uint16_t kind, const void* entry_id);
uint16_t check_conditioned(CO_CTX ctx, const uint8_t* entry_record, const uint8_t* cmd_req);
