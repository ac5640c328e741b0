// The schedule and condition checks of an update (see qlon_schedchk.h).
// Every check is one comparison of two moments; whether a date or time is
// set, and whether a window never ends, is decided in one place each.
//
// The other entries' records are read by the plan entry look-up: an entry
// a condition names that does not exist is rc 358.
#include "cli/qlon_schedchk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/qlon_reqid.h"
#include "mora/co/bytes.h"
#include "mora/co/cond.h"
#include "mora/co/trace.h"

namespace {

namespace bytes = co::bytes;

// Refusal codes of the checks below. 448, 449 and 450 report the same failed comparison and differ
// only in which moment the update changed; 406 is the counterpart for a window in destination
// time.
constexpr uint16_t kRcBothSides = 448, kRcScheduleSide = 449, kRcWindowSide = 450, kRcDestination = 406;
constexpr uint16_t kRcEndBeforeStart = 402, kRcNeverEndTime = 458, kRcConditionOrder = 480;
constexpr uint16_t kOriginTime = 1;
// check_conditioning tests term kinds as a range between these two, so it depends on the CO_COND
// values for entry terms lying side by side.
constexpr uint16_t kFirstEntryKind = CO_COND_RHS, kLastEntryKind = CO_COND_TCOMP;

// Only the value 1 selects origin time; every other value is handled as destination time.
bool origin_time(const uint8_t* cmd_req) { return bytes::load16le(cmd_req + cmdreq::kTimeRef) == kOriginTime; }

// A NEVER_END date counts as set here because its year is not 0, so it is the unset time that
// keeps such a window out of the condition check.
bool complete(const SchedMoment& m) { return sched_date_set(m.date) && sched_time_set(m.time); }

// The order of a condition in origin time: the conditioning entry's start
// must come strictly before the conditioned entry's end. Incomplete windows
// are not compared.
uint16_t condition_order(CO_CTX ctx, const uint8_t* cmd_req, const SchedMoment& conditioning_start,
                         const SchedMoment& conditioned_end, const char* fn) {
  if (!origin_time(cmd_req) || !complete(conditioning_start) || !complete(conditioned_end)) return 0;
  // Equal moments fail too: a start at 10:00 against an end at 10:00 on the same day compares as 0
  // and gives 480, while a start at 09:59 passes.
  if (sched_compare(ctx, conditioning_start, conditioned_end) < 0) return 0;
  CL_TRC(ctx, 4, fn, "db of conditioning greater than da of conditioned");
  return CLIM_ERROR(ctx, kRcConditionOrder);
}

req_id id_of(const uint8_t* cmd_req) {
  req_id id;
  std::memcpy(&id, cmd_req + cmdreq::kId, sizeof id);
  return id;
}

}  // namespace

// The time must follow the date directly, as at offsets 120 and 124 of the command area. Copying
// bytes lets `at` have any alignment.
SchedMoment sched_moment_at(const uint8_t* at) {
  SchedMoment m;
  std::memcpy(&m.date, at, sizeof m.date);
  std::memcpy(&m.time, at + sizeof m.date, sizeof m.time);
  return m;
}

void sched_moment_put(uint8_t* at, const SchedMoment& m) {
  std::memcpy(at, &m.date, sizeof m.date);
  std::memcpy(at + sizeof m.date, &m.time, sizeof m.time);
}

bool sched_date_set(const mrx_date& d) { return d.year != 0; }
bool sched_never_ending(const mrx_date& d) { return d.year == CO_NO_YEAR; }
bool sched_time_set(const mrx_time& t) { return t.hour != CO_NO_HOUR; }

// Callers may rely on the sign only: the value is a date difference or, when the dates are equal,
// a time difference.
int16_t sched_compare(CO_CTX ctx, const SchedMoment& a, const SchedMoment& b) {
  const int16_t by_date = co_date_diff(ctx, &a.date, &b.date);
  return by_date != 0 ? by_date : co_time_diff(ctx, &a.time, &b.time);
}

// Works through a day number, so month and year ends roll over: 31 January plus 1 day is 1
// February. The time is carried over as it is, even when unset.
SchedMoment sched_add_days(CO_CTX ctx, const SchedMoment& m, int32_t days) {
  const int32_t day = co_add_to_date(ctx, co_new_date(ctx, m.date.year, m.date.month, m.date.day), 0, 0, days);
  return {{static_cast<uint16_t>(co_year(ctx, day)), static_cast<uint8_t>(co_month(ctx, day)),
           static_cast<uint8_t>(co_day(ctx, day))},
          m.time};
}

uint16_t val_sched_dbef(CO_CTX ctx, const uint8_t* cmd_req, bool schedule_changed, bool notbef_changed) {
  const char* fn = "val_sched_dbef";
  const SchedMoment schedule = sched_moment_at(cmd_req + cmdreq::kSchedule);
  const SchedMoment notbef = sched_moment_at(cmd_req + cmdreq::kNotBefore);
  if (!(schedule_changed || notbef_changed) || !sched_date_set(notbef.date)) return 0;
  if (origin_time(cmd_req)) {
    if (sched_compare(ctx, notbef, schedule) >= 0) return 0;
    CL_TRC(ctx, 4, fn, "Exec. not before date and time less than schedule date and time");
    // The code tells which side the user has to correct. With a stored not-before of 12 May 09:00,
    // an update that moves only the schedule to 12 May 10:00 gets 449.
    return CLIM_ERROR(ctx, schedule_changed && notbef_changed ? kRcBothSides
                           : schedule_changed                 ? kRcScheduleSide
                                                              : kRcWindowSide);
  }
  // At the destination the window may open up to a day before the schedule.
  if (co_date_diff(ctx, &notbef.date, &schedule.date) >= 0) return 0;
  // For a schedule of 10 March 14:00, a not-before of 9 March 15:00 becomes 10 March 15:00 and is
  // accepted, while 9 March 13:00 gives 406. A not-before on 10 March has already passed above,
  // whatever its time.
  if (sched_compare(ctx, sched_add_days(ctx, notbef, 1), schedule) >= 0) return 0;
  CL_TRC(ctx, 4, fn, "Exec. not before date less than schedule date");
  return CLIM_ERROR(ctx, kRcDestination);
}

uint16_t val_dbef_daft(CO_CTX ctx, const uint8_t* cmd_req, uint16_t rec_type, bool ta_given) {
  const char* fn = "val_dbef_daft";
  const SchedMoment notbef = sched_moment_at(cmd_req + cmdreq::kNotBefore);
  const SchedMoment notaft = sched_moment_at(cmd_req + cmdreq::kNotAfter);
  // Tested first because the year X'FFFF' would also pass as a set date below. A new closing time
  // has no day to apply to in such a window, so a request that does not recur gets 458; a
  // recurring one may give the time alone.
  if (sched_never_ending(notaft.date)) {
    if (!ta_given || rec_type != 0) return 0;
    CL_TRC(ctx, 4, fn, "To change a NEVER END window must be supplied date and time");
    return CLIM_ERROR(ctx, kRcNeverEndTime);
  }
  if (!sched_date_set(notaft.date) || sched_compare(ctx, notaft, notbef) > 0) return 0;
  CL_TRC(ctx, 4, fn, "Execution not after date and time less or equal to not before");
  return CLIM_ERROR(ctx, kRcEndBeforeStart);
}

uint16_t check_conditioning(CO_CTX ctx, void* cmd_req, uint16_t kind, const void* entry_id) {
  if (kind < kFirstEntryKind || kind > kLastEntryKind) return 0;
  const auto* area = static_cast<const uint8_t*>(cmd_req);
  std::vector<uint8_t> record;
  // The look-up comes before condition_order tests the time reference, so a condition that names a
  // missing entry is refused in destination time as well.
  if (uint16_t rc = clim_plan_entry(ctx, id_of(area), static_cast<const char*>(entry_id), &record); rc != 0)
    return rc;
  // Here the updated entry is the conditioned one: its not-after is compared with the start of the
  // entry the term names.
  return condition_order(ctx, area, sched_moment_at(record.data() + rqrec::kFunctWindow),
                         sched_moment_at(area + cmdreq::kNotAfter), "check_conditioning");
}

uint16_t check_conditioned(CO_CTX ctx, const uint8_t* entry_record, const uint8_t* cmd_req) {
  const uint8_t* list = entry_record + rqrec::kFunctConditioned;
  // The count comes from the record; the cap keeps the loop inside the id list.
  const size_t n = std::min<size_t>(bytes::load16le(list + rqrec::kCondCount), rqrec::kCondMax);
  for (size_t i = 0; i < n; ++i) {
    const std::string id(
        bytes::field_get(reinterpret_cast<const char*>(list + rqrec::kCondIds + i * rqrec::kSubreqLen),
                         rqrec::kSubreqLen));
    std::vector<uint8_t> record;
    if (uint16_t rc = clim_plan_entry(ctx, id_of(cmd_req), id.c_str(), &record); rc != 0) return rc;
    const SchedMoment conditioned_end = sched_moment_at(record.data() + rqrec::kFunctNotAfter);
    // The roles are the reverse of check_conditioning: the updated entry's not-before must precede
    // the end of each entry that depends on it.
    if (uint16_t rc = condition_order(ctx, cmd_req, sched_moment_at(cmd_req + cmdreq::kNotBefore), conditioned_end,
                                      "check_conditioned");
        rc != 0)
      return rc;
  }
  return 0;
}

// Both directions are needed: a later start of this entry can break the entries conditioned on it,
// and an earlier end can break its own condition.
uint16_t check_cond_subreq(CO_CTX ctx, const uint8_t* entry_record, const uint8_t* cmd_req) {
  const std::string condition(
      bytes::field_get(reinterpret_cast<const char*>(entry_record + rqrec::kFunctCondText), rqrec::kCondTextLen));
  if (!condition.empty()) {
    // The checker hands the area to its callback as a non-const pointer, so it gets a copy and the
    // caller's area stays const.
    uint8_t copy[cmdreq::kLen];
    std::memcpy(copy, cmd_req, sizeof copy);
    uint32_t position = 0;
    const uint16_t rc = co_chk_cond(ctx, condition.c_str(), &position, check_conditioning, copy);
    if (rc != 0) return rc;
  }
  if (bytes::load16le(entry_record + rqrec::kFunctConditioned + rqrec::kCondCount) == 0) return 0;
  return check_conditioned(ctx, entry_record, cmd_req);
}
