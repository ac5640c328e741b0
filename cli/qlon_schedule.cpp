// The schedule of a request ('SR' block, positions in qlon_schedule.h):
// submission and schedule date and time from the server's clock ('DT') and
// -D/-T, priority (-H), held status (-Q), application id (-L), local time
// at the origin or the destination (-Z), the execution window
// (-DB/-TB/-DA/-TA), and the recurrence (-RD/-RT/-RM/-RW with -RS, -RO,
// -ED, -ET) and its procedure on a target (-M).
//
// Field values: a date of four zero bytes is no not-before date; year
// X'FFFF' (month and day X'FF') is NEVER_END; a time of four X'FF' bytes is
// no time. Times the user gives are kept to the minute (seconds byte 0),
// except the time interval of -RT.
#include <cstring>

#include "cli/qlon_conv.h"
#include "cli/qlon_resolve.h"
#include "cli/qlon_schedule.h"
#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

// Message codes, each tied to one refusal in the functions below. kScheduleRcNoMemory is the
// exception: it is recognised when a query returns it and passed on without a message.
constexpr uint16_t kScheduleRcNoMemory = 87, kScheduleRcPriorityTimed = 290, kRcWindowRecurs = 318,
                   kRcTimeWindowRt = 319;
constexpr uint16_t kRcBeforeSchedule = 320, kRcTimesEqual = 322, kRcAfterBeforeBefore = 323,
                   kRcAfterSchedule = 526;
constexpr uint16_t kRcTwoKinds = 300, kRcExpiry = 301, kRcTimeNoDate = 307, kRcNotRecurring = 398,
                   kRcNoDay = 444, kRcShortInterval = 467, kRcNoProcTarget = 410;
// The query's code for a record that does not exist; set_target_procedure turns it into a message
// that names the target.
constexpr uint16_t kScheduleNotFound = 0x2002;
// Positions in the reply of the clock request: date, time, and a 32-bit count of seconds.
constexpr size_t kDtDate = 28, kDtTime = 32, kDtSeconds = 36;
constexpr uint16_t kProcQueryLen = 124;
constexpr mrx_date kNoDate{0, 0, 0}, kNeverEnd{0xFFFF, 0xFF, 0xFF};
constexpr mrx_time kNoTime{0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint16_t kHeldNo = 1, kHeldYes = 2, kWindowFlag = 0x04;

// Blocks are plain bytes, so values are copied out instead of being read through a cast pointer,
// which would need the right alignment. T must be trivially copyable.
template <typename T>
T load(const uint8_t* block, size_t at) {
  T value;
  std::memcpy(&value, block + at, sizeof value);
  return value;
}
template <typename T>
void store(uint8_t* block, size_t at, const T& value) {
  std::memcpy(block + at, &value, sizeof value);
}

// The options of a command, read once.
char* option(CO_CTX ctx, parsed_args* args, const char* tag) {
  // Callers take a null result to mean that the option was not given.
  char* value = nullptr;
  get_option(ctx, args, tag, &value);
  return value;
}

// Together with date_of this converts a date to a day number and back, so that days are added
// across month ends without calendar logic here.
int32_t day_number(CO_CTX ctx, const mrx_date& d) { return co_new_date(ctx, d.year, d.month, d.day); }

mrx_date date_of(CO_CTX ctx, int32_t day) {
  return {static_cast<uint16_t>(co_year(ctx, day)), static_cast<uint8_t>(co_month(ctx, day)),
          static_cast<uint8_t>(co_day(ctx, day))};
}

// A user's time to the minute.
uint16_t minute_time(CO_CTX ctx, const char* text, uint16_t end, mrx_time* time) {
  // The text may be null when the user gave only a date; the default is then left to
  // conv2int_time. `end` is 0 for a schedule or opening time and 1 for a closing time.
  if (uint16_t rc = conv2int_time(ctx, text, end, time); rc != 0) return rc;
  time->second = 0;
  return 0;
}

// The window at the origin: the base library fills the missing dates, then
// the window must follow the schedule and close after it opens.
uint16_t origin_window(CO_CTX ctx, date_time& nb, date_time& na, const date_time& schedule, bool db, bool tb,
                       bool da, uint16_t recursion) {
  // The defaults come first because the checks below compare both ends, and the caller stores the
  // filled values through the references.
  if (uint16_t rc = co_set_datime_deflt(ctx, &nb, &na, &schedule, recursion); rc != 0) return rc;
  // When neither -DB nor -DA was given, no branch applies and the dates just filled in stand
  // unchecked. For example, -TB 08:00 with -TA 17:00 ends here with 0.
  if (db || (tb && da)) {
    if (co_check_befaft(ctx, &schedule, &nb, recursion) != 0) {
      CL_TRC(ctx, 4, "set_exec_wnd", "Not_before date&time must be greater than schedule date&time");
      return CLIM_ERROR(ctx, kRcBeforeSchedule);
    }
    if (co_check_befaft(ctx, &nb, &na, recursion) != 0) return CLIM_ERROR(ctx, kRcAfterBeforeBefore);
  } else if (!tb && da && co_check_befaft(ctx, &schedule, &na, recursion) != 0) {
    return CLIM_ERROR(ctx, kRcAfterSchedule);
  }
  return 0;
}

// The window at the destination: times are the target's, so only their
// order is checked; a not-after time alone closes on the not-before day or
// the next.
uint16_t destination_window(CO_CTX ctx, const date_time& nb, date_time& na, const date_time& schedule, bool da,
                            bool ta, uint16_t recursion) {
  const char* fn = "set_exec_wnd";
  // With no closing option the caller's NEVER_END date stays in `na`, and there is no order to
  // check.
  if (!da && !ta) return 0;
  if (nb.date.year != 0) {
    bool same_day = false;
    if (da) {
      const int16_t dd = co_date_diff(ctx, &na.date, &nb.date);
      if (dd < 0) {
        CL_TRC(ctx, 4, fn, "Exec. not after date less than not before date");
        return CLIM_ERROR(ctx, kRcAfterBeforeBefore);
      }
      same_day = dd == 0;
    }
    // The difference means something only when -TA was given; the 0 used otherwise is not acted
    // on, since both branches below require `ta`.
    const int16_t td = ta ? co_time_diff(ctx, &na.time, &nb.time) : 0;
    if (ta && !da && recursion == 0) {
      if (td == 0) {
        CL_TRC(ctx, 4, fn, "Exec. date not after need: times equal");
        return CLIM_ERROR(ctx, kRcTimesEqual);
      }
      // An opening at 22:00 and a closing at 06:00 end on the next day; 08:00 and 17:00 end on the
      // same day. Equal times were refused above because they would not tell which of the two days
      // is meant.
      na.date = td < 0 ? date_of(ctx, co_add_to_date(ctx, day_number(ctx, nb.date), 0, 0, 1)) : nb.date;
    } else if (same_day && ta && td <= 0) {
      CL_TRC(ctx, 4, fn, "Exec. time not after less or equal to time not before");
      return CLIM_ERROR(ctx, kRcAfterBeforeBefore);
    }
    return 0;
  }
  if (da) {
    // Without an opening date, the closing day gets one day of slack against the schedule. For a
    // schedule on 10 March, 9 March is accepted because its next day is 10 March, and 8 March
    // gives 526.
    const mrx_date next = date_of(ctx, co_add_to_date(ctx, day_number(ctx, na.date), 0, 0, 1));
    if (co_date_diff(ctx, &next, &schedule.date) < 0) {
      CL_TRC(ctx, 4, fn, "Not_after date less than schedule date");
      return CLIM_ERROR(ctx, kRcAfterSchedule);
    }
  }
  return 0;
}

// Whether a scheduled day lies between the schedule's day and the
// expiry's, walking round from `first` to `last` over days 1..`n_days`;
// the first day is always tested, so equal ends walk the whole round.
bool day_scheduled(int first, int last, int n_days, uint32_t mask, uint32_t first_bit) {
  // Day 1 is the highest bit, so `first_bit` must match the mask's width: with 0x80, day 3 is
  // 0x20. `d` must lie in 1..`n_days` to keep the shift valid.
  auto set = [&](int d) { return (mask & (first_bit >> (d - 1))) != 0; };
  int d = first;
  // The loop stops on reaching `last`, which is tested after it. Walking from day 6 to day 2 of a
  // week tests 6, 7 and 1 in the loop and 2 on return.
  do {
    if (set(d)) return true;
    d = d == n_days ? 1 : d + 1;
  } while (d != last);
  return set(last);
}

// Expiry of a recurring request and the check that a scheduled day comes
// before it.
uint16_t expiry(CO_CTX ctx, uint8_t* sr, const char* ed, const char* et, bool weekly, bool monthly) {
  const char* fn = "set_recproc_parms";
  date_time exp = load<date_time>(sr, RB_SR_EXPIRY);
  if (ed == nullptr && et == nullptr) {
    CL_TRC(ctx, 3, fn, "Expiration Date & time equal to NEVER_END");
    // The year alone marks NEVER_END for readers that test it; the rest of the field keeps what
    // the block held.
    exp.date.year = 0xFFFF;
    store(sr, RB_SR_EXPIRY, exp);
    return 0;
  }
  if (ed == nullptr) {
    CL_TRC(ctx, 4, fn, "Expiration date is mandatory if exp. time supplied");
    return CLIM_ERROR(ctx, kRcTimeNoDate);
  }
  const date_time schedule = load<date_time>(sr, RB_SR_SCHEDULE);
  if (uint16_t rc = conv2int_date(ctx, ed, &exp.date); rc != 0) return rc;
  const int16_t dd = co_date_diff(ctx, &exp.date, &schedule.date);
  if (dd < 0) {
    CL_TRC(ctx, 4, fn, "Expiration Date less to schedule date");
    return CLIM_ERROR(ctx, kRcExpiry);
  }
  if (uint16_t rc = conv2int_time(ctx, et, 1, &exp.time); rc != 0) return rc;
  // Only a time the user gave is held against the schedule's time on the same day; the default for
  // a missing -ET is not. With a schedule at 10:00:00, an expiry at 10:00 that day gives 301.
  if (et != nullptr && dd == 0 && co_time_diff(ctx, &exp.time, &schedule.time) <= 0) {
    CL_TRC(ctx, 4, fn, "Expiration date and time less or equal to schedule");
    return CLIM_ERROR(ctx, kRcExpiry);
  }
  exp.time.second = 0;
  // Stored before the check for a scheduled day, so after rc 444 the block already carries the
  // refused expiry.
  store(sr, RB_SR_EXPIRY, exp);
  const int32_t e = day_number(ctx, exp.date), s = day_number(ctx, schedule.date);
  bool found = true;
  // A difference of 6 days covers seven calendar days and so every weekday, which makes the walk
  // needless. A schedule on Monday with an expiry on Wednesday has a difference of 2 and is
  // walked.
  if (weekly && e - s < 6)
    found = day_scheduled(co_weekday(ctx, s), co_weekday(ctx, e), 7, sr[RB_SR_WEEKLY], 0x80);
  else if (monthly && e - s < 31)
    found = day_scheduled(schedule.date.day, exp.date.day, 31, bytes::load32le(sr + RB_SR_MONTHLY), 0x80000000u);
  if (!found) {
    CL_TRC(ctx, 4, fn, "Invalid expiration date supplied");
    return CLIM_ERROR(ctx, kRcNoDay);
  }
  return 0;
}

}  // namespace

// Positions count from the start of the schedule section, not of the 'SR' block, which is why
// set_recproc_parms passes sr + RB_SR_SUBMITTED. Each branch tests only the options that the
// branches before it have not ruled out. The kind (1 date interval, 2 time interval, 3 weekly, 4
// monthly) is written last, so a refused option leaves the earlier kind in place.
uint16_t set_recurrence_kind(CO_CTX ctx, uint8_t* sec, char* rd, char* rt, char* rm, char* rw) {
  const char* fn = "set_recproc_parms";
  if (rd != nullptr) {
    if (rt || rm || rw) {
      CL_TRC(ctx, 4, fn, "Recursion Date specified with other recursion parameters");
      return CLIM_ERROR(ctx, kRcTwoKinds);
    }
    recursion_date interval = load<recursion_date>(sec, sched_sec::kDateInterval);
    if (uint16_t rc = conv2int_recdate(ctx, rd, &interval); rc != 0) return rc;
    store(sec, sched_sec::kDateInterval, interval);
    bytes::store16le(sec + sched_sec::kRecKind, 1);
  } else if (rt != nullptr) {
    if (rm || rw) return CLIM_ERROR(ctx, kRcTwoKinds);
    mrx_time interval{};
    if (uint16_t rc = conv2int_time(ctx, rt, 0, &interval); rc != 0) return rc;
    // The field holds three bytes, so the fourth byte of mrx_time is left out.
    const uint8_t hms[3] = {interval.hour, interval.minute, interval.second};
    std::memcpy(sec + sched_sec::kTimeInterval, hms, sizeof hms);
    // Seconds do not count towards the minimum: 00:00:30 gives 467, and 00:01:00 is accepted.
    if (interval.hour == 0 && interval.minute == 0) {
      CL_TRC(ctx, 4, fn, "Invalid recursion time interval: at least one minute needs");
      return CLIM_ERROR(ctx, kRcShortInterval, "%s", rt);
    }
    bytes::store16le(sec + sched_sec::kRecKind, 2);
  } else if (rw != nullptr) {
    if (rm) return CLIM_ERROR(ctx, kRcTwoKinds);
    if (uint16_t rc = conv2int_recweek(ctx, rw, sec + sched_sec::kWeekly); rc != 0) return rc;
    bytes::store16le(sec + sched_sec::kRecKind, 3);
  } else if (rm != nullptr) {
    uint32_t mask = 0;
    const uint16_t rc = conv2int_recmonth(ctx, rm, &mask);
    // The mask is stored before rc is tested, so a refused -RM still replaces the mask, though not
    // the kind.
    bytes::store32le(sec + sched_sec::kMonthly, mask);
    if (rc != 0) return rc;
    bytes::store16le(sec + sched_sec::kRecKind, 4);
  }
  return 0;
}

// Splits the text into a target and a procedure name, requires a record for the target, then
// replaces the name with its resolved form.
uint16_t set_target_procedure(CO_CTX ctx, uint8_t* sec, char* text) {
  char target[kNameLen] = {};
  dc_glob proc{};
  if (uint16_t rc = conv2int_trgproc(ctx, text, target, &proc, &tws_of(ctx)->rbapi_handle); rc != 0) return rc;
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kProcQueryLen, target);
  if (rc == kScheduleRcNoMemory) return rc;
  // Tested ahead of the general handler so that the message can name the target.
  if (rc == kScheduleNotFound) {
    CL_TRC(ctx, 4, "set_recproc_parms", "Error - no record");
    return CLIM_ERROR(ctx, kRcNoProcTarget, "%s", target);
  }
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  // Target and unresolved name are stored before resolution; if that fails, they stay in the
  // section and the failure's rc is returned.
  std::memcpy(sec + sched_sec::kProcTarget, target, kNameLen);
  std::memcpy(sec + sched_sec::kProcName, &proc, sizeof proc);
  char dotted[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(ctx, dotted, &proc);
  dc_glob resolved{};
  const uint16_t resolve_rc = resolve_filename(ctx, dotted, &proc, &resolved, nullptr, nullptr, nullptr, 0);
  if (resolve_rc == 0) std::memcpy(sec + sched_sec::kProcName, &resolved, sizeof resolved);
  return resolve_rc;
}

uint16_t clim_server_clock(CO_CTX ctx, ServerClock* out) {
  // The clock block lies in the request blocks, so these must exist before its address is taken.
  if (uint16_t rc = clim_alloc_rblks(ctx); rc != 0) return rc;
  uint8_t* dt = tws_of(ctx)->rblks->dt;
  clim_fill_header(ctx, dt, RB_DATE_TIME, kDtLen);
  issue_rbapi(ctx, dt);
  // handle_rbapi_rc decides whether a nonzero code is fatal; when it returns 0, the clock is still
  // read from the block.
  if (const auto last = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC); last != 0)
    if (uint16_t rc = handle_rbapi_rc(ctx, last, nullptr); rc != 0) return rc;
  *out = clim_last_server_clock(ctx);
  return 0;
}

// Reads the block again without asking the server, so it gives the time of the last
// clim_server_clock call, not the present one. If the blocks were never allocated, the result is
// all zeros.
ServerClock clim_last_server_clock(CO_CTX ctx) {
  if (tws_of(ctx)->rblks == nullptr) return {};
  const uint8_t* dt = tws_of(ctx)->rblks->dt;
  // The seconds are widened from an unsigned 32-bit value, so counts above 2147483647 stay
  // positive.
  return {{load<mrx_date>(dt, kDtDate), load<mrx_time>(dt, kDtTime)}, int64_t{bytes::load32le(dt + kDtSeconds)}};
}

// Stores the submission moment and derives the schedule from it. With neither option the schedule
// is the server's present moment, seconds included; -T alone keeps today's date; -D alone takes
// the default time, the beginning of that day.
uint16_t set_subsch_datime(CO_CTX ctx, uint8_t* sr, const char* date, const char* time) {
  const char* fn = "set_subsch_datime";
  ServerClock clock{};
  if (uint16_t rc = clim_server_clock(ctx, &clock); rc != 0) return rc;
  const date_time now = clock.local;
  store(sr, RB_SR_SUBMITTED, now);
  date_time schedule = now;
  if (date != nullptr) {
    if (uint16_t rc = conv2int_date(ctx, date, &schedule.date); rc != 0) return rc;
  } else {
    CL_TRC(ctx, 3, fn, "Schedule date not specified: default current date on the server");
  }
  if (time != nullptr || date != nullptr) {
    if (time == nullptr) CL_TRC(ctx, 3, fn, "Schedule time defaulted to at beginnig of the day");
    if (uint16_t rc = minute_time(ctx, time, 0, &schedule.time); rc != 0) return rc;
  }
  store(sr, RB_SR_SCHEDULE, schedule);
  return 0;
}

uint16_t set_exec_wnd(CO_CTX ctx, uint8_t* sr, const char* date_before, const char* time_before,
                      const char* date_after, const char* time_after, uint16_t recursion) {
  // Starts from a window open on both sides, so an end the user did not mention stays open unless
  // the functions below fill it in.
  date_time nb{kNoDate, kNoTime}, na{kNeverEnd, kNoTime};
  const bool db = date_before != nullptr, tb = time_before != nullptr;
  const bool da = date_after != nullptr, ta = time_after != nullptr;
  if (db || tb) {
    if (db)
      if (uint16_t rc = conv2int_date(ctx, date_before, &nb.date); rc != 0) return rc;
    if (uint16_t rc = minute_time(ctx, time_before, 0, &nb.time); rc != 0) return rc;
  }
  if (da || ta) {
    if (da)
      if (uint16_t rc = conv2int_date(ctx, date_after, &na.date); rc != 0) return rc;
    if (uint16_t rc = minute_time(ctx, time_after, 1, &na.time); rc != 0) return rc;
  }
  const date_time schedule = load<date_time>(sr, RB_SR_SCHEDULE);
  // The schedule and the time reference must already be in the block; apply_date_rec stores both
  // before it calls this.
  const uint16_t rc = bytes::load16le(sr + RB_SR_LOCAL_TIME) == 1
                          ? origin_window(ctx, nb, na, schedule, db, tb, da, recursion)
                          : destination_window(ctx, nb, na, schedule, da, ta, recursion);
  // Both ends are stored only now because the window functions may have filled in dates. They are
  // stored on a refusal too, so a nonzero rc does not mean the block is unchanged.
  store(sr, RB_SR_NOT_BEFORE, nb);
  store(sr, RB_SR_NOT_AFTER, na);
  return rc;
}

uint16_t set_recproc_parms(CO_CTX ctx, parsed_args* args, uint8_t* sr, char* rd, char* rt, char* rm, char* rw) {
  // Covers both intervals, three bytes each. These X'FF' values remain for a request that does not
  // recur.
  std::memset(sr + RB_SR_DATE_INTERVAL, 0xFF, 6);
  sr[RB_SR_WEEKLY] = 0xFF;
  bytes::store32le(sr + RB_SR_MONTHLY, 0xFFFFFFFF);
  bytes::store16le(sr + RB_SR_REC_SEVERITY, 0xFFFF);
  bytes::store16le(sr + RB_SR_REC_CONTINUE, 0xFFFF);
  // Must precede set_recurrence_kind, which writes a kind only when one of the four options was
  // given.
  bytes::store16le(sr + RB_SR_REC_KIND, 0);
  if (uint16_t rc = set_recurrence_kind(ctx, sr + RB_SR_SUBMITTED, rd, rt, rm, rw); rc != 0) return rc;
  char* rs = option(ctx, args, "RS");
  const bool ro = option(ctx, args, "RO") != nullptr;
  char* ed = option(ctx, args, "ED");
  char* et = option(ctx, args, "ET");
  if (rd || rt || rm || rw) {
    uint16_t severity = 12;
    if (rs != nullptr)
      if (uint16_t rc = conv2int_recsev(ctx, rs, &severity); rc != 0) return rc;
    bytes::store16le(sr + RB_SR_REC_SEVERITY, severity);
    // The field says whether to continue, the reverse of the option: -RO stores 0, its absence 1.
    bytes::store16le(sr + RB_SR_REC_CONTINUE, ro ? 0 : 1);
    // Runs after the kind was set because it reads the weekly or monthly mask stored there, as
    // well as the schedule.
    if (uint16_t rc = expiry(ctx, sr, ed, et, rw != nullptr, rm != nullptr); rc != 0) return rc;
  } else if (ed || et || rs || ro) {
    CL_TRC(ctx, 4, "set_recproc_parms", "Expiration Date&time or stop_on_ever or recur_max specified");
    CL_TRC(ctx, 4, "set_recproc_parms", "without any recursion parameter");
    return CLIM_ERROR(ctx, kRcNotRecurring);
  }
  // Handled outside the recurrence branch, so -M is accepted for a request that does not recur.
  char* m = option(ctx, args, "M");
  return m != nullptr ? set_target_procedure(ctx, sr + RB_SR_SUBMITTED, m) : 0;
}

uint16_t apply_date_rec(CO_CTX ctx, parsed_args* args, uint8_t* sr) {
  const char* fn = "apply_date_rec";
  const char* appl = option(ctx, args, "L");
  bytes::field_put(reinterpret_cast<char*>(sr) + RB_SR_APPL_ID, RB_SR_APPL_ID_LEN, appl != nullptr ? appl : "CLI");
  uint32_t held = kHeldNo;
  if (option(ctx, args, "Q") != nullptr) {
    CL_TRC(ctx, 3, fn, "The request will be submitted in held status");
    held = kHeldYes;
  }
  bytes::store32le(sr + RB_SR_HELD, held);
  char* d = option(ctx, args, "D");
  char* t = option(ctx, args, "T");
  const bool h = option(ctx, args, "H") != nullptr;
  char* db = option(ctx, args, "DB");
  char* tb = option(ctx, args, "TB");
  char* da = option(ctx, args, "DA");
  char* ta = option(ctx, args, "TA");
  char* rd = option(ctx, args, "RD");
  char* rt = option(ctx, args, "RT");
  char* rm = option(ctx, args, "RM");
  char* rw = option(ctx, args, "RW");
  char* z = option(ctx, args, "Z");
  // Recurrence options and -Z do not conflict with -H here; only the six schedule and window
  // options do.
  if (h && (t || ta || tb || d || da || db)) {
    CL_TRC(ctx, 4, fn, "priority flag not allowed on with date/time");
    const uint16_t rc = CLIM_ERROR(ctx, kScheduleRcPriorityTimed);
    tws_of(ctx)->show_help = 0;  // the message says it all: no command help
    return rc;
  }
  // Only an opening option raises the flag; -DA and -TA do not. The OR keeps the other flag bits.
  if (tb || db) bytes::store32le(sr + RB_SR_FLAGS, bytes::load32le(sr + RB_SR_FLAGS) | kWindowFlag);
  // Comes before the window and the recurrence because both compare against the schedule stored
  // here.
  if (uint16_t rc = set_subsch_datime(ctx, sr, d, t); rc != 0) return rc;
  if (h) bytes::store16le(sr + RB_SR_PRIORITY, 1);
  uint16_t origin = 1;
  if (z != nullptr)
    if (uint16_t rc = conv2int_loctime(ctx, z, &origin); rc != 0) return rc;
  bytes::store16le(sr + RB_SR_LOCAL_TIME, origin);
  const bool recurs = rd || rt || rm || rw;
  // Fixed window dates are refused for every kind of recurrence. Window times may accompany -RD,
  // -RM and -RW, but not -RT, which the next check refuses.
  if ((db || da) && recurs) {
    CL_TRC(ctx, 4, fn, "Execution Date Window cannot specified if recursion required");
    return CLIM_ERROR(ctx, kRcWindowRecurs);
  }
  if ((tb || ta) && rt) return CLIM_ERROR(ctx, kRcTimeWindowRt);
  // -RT is left out of the flag: the two checks above ensure that no window option accompanies it.
  const uint16_t recursion = (rd || rm || rw) ? 1 : 0;
  if (uint16_t rc = set_exec_wnd(ctx, sr, db, tb, da, ta, recursion); rc != 0) return rc;
  return set_recproc_parms(ctx, args, sr, rd, rt, rm, rw);
}
