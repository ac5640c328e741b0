// UPDRQ: changes the schedule of a request that still waits or is held:
// its schedule, execution window and time reference, its recurrence
// (interval, week or month days, maximum severity, stop on overlap,
// expiry), its procedure on a target, or stops its recurrence. For a plan
// request it changes the plan's schedule (without -H) or one plan entry's
// window (-H), kept consistent with the plan's conditions.
//
//   UPDRQ number [-H entry] [-OU user] [-D date] [-T time] [-DB date]
//         [-TB time] [-DA date] [-TA time] [-Z O|D] [-RD y,m,d | -RT time |
//         -RM days | -RW days] [-RS severity] [-RO Y|N] [-ED date]
//         [-ET time] [-ST] [-M target:procedure | -EM]
//
// The command line changes nothing itself: it sends the request handler an
// update (command type 67) whose area carries the request's whole schedule
// section with the changes applied (layout in qlon_schedchk.h). For an
// ordinary request and for a plan entry the window in that section is the
// plan entry record's, not the root's. The combinations are refused in a
// fixed order, each with its own rc, before anything is sent.
#include <cstring>
#include <vector>

#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_reqid.h"
#include "cli/qlon_schedchk.h"
#include "cli/qlon_schedule.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/trace.h"

namespace {

namespace bytes = co::bytes;

// Turns one command line into one update area: update_steps loads the stored request, copies its
// schedule into the area, writes the options over that copy and sends the result. Update carries
// the area, the stored records and the change flags between the steps, and Options holds the
// option texts. The order counts, since the checks compare new values with stored ones already in
// the area: the copy comes first, then the schedule, the window, the recurrence and the procedure.
// The first step that returns a non-zero rc ends the command before the send.
constexpr uint16_t kUpdrqRcNothing = 399, kUpdrqRcNotRecurring = 400, kRcRecurNotWaiting = 401, kUpdrqRcExpiry = 403,
                   kRcPlanWindow = 404, kRcStopAlone = 405, kRcPlanSchedule = 406, kRcTimeWindowInterval = 412,
                   kRcNotWaiting = 457, kRcEntryOptions = 459, kRcProcAndNoProc = 515;
constexpr uint16_t kRcDateWindowRecurs = 318, kUpdrqRcTimeWindowRt = 319, kRcExpiryTimeAlone = 307;
// Type 2 in the root record means recurrence by interval; 0 means none, and the checks below treat
// every other value as recurrence by day.
constexpr uint16_t kByInterval = 2;
constexpr size_t kRootMinBefore = 3678;
constexpr int kOnlyTheNumber = 3;  // program, command word and request number

const parm_table kUpdrqParms[] = {{UC_PARM_MANDATORY, UC_ANY_LENGTH, 0, 0}, {UC_PARM_END, 0, 0, 0}};
constexpr int16_t kUpdrqAny = UC_ANY_LENGTH;
// An option that changes the request needs a row here, a member in Options and a place in one of
// the predicates behind changes(); without the last, giving it with just -H or -OU is refused as
// changing nothing. -U and -P have rows but do not count as changes.
const option_table kUpdrqOptions[] = {{"H", 15, 355, 0, 0},
                                      {"OU", 8, 352, 0, 0},
                                      {"D", kUpdrqAny, 0, 0, 0},
                                      {"T", kUpdrqAny, 0, 0, 0},
                                      {"DB", kUpdrqAny, 0, 0, 0},
                                      {"TB", kUpdrqAny, 0, 0, 0},
                                      {"DA", kUpdrqAny, 0, 0, 0},
                                      {"TA", kUpdrqAny, 0, 0, 0},
                                      {"Z", 1, 295, 0, 0},
                                      {"RD", kUpdrqAny, 0, 0, 0},
                                      {"RT", kUpdrqAny, 0, 0, 0},
                                      {"RM", kUpdrqAny, 0, 0, 0},
                                      {"RW", kUpdrqAny, 0, 0, 0},
                                      {"RS", kUpdrqAny, 0, 0, 0},
                                      {"RO", kUpdrqAny, 0, 0, 0},
                                      {"ED", kUpdrqAny, 0, 0, 0},
                                      {"ET", kUpdrqAny, 0, 0, 0},
                                      {"ST", 0, 0, 0, 0},
                                      {"M", kUpdrqAny, 0, 0, 0},
                                      {"EM", 0, 0, 0, 0},
                                      {"U", 8, 53, 0, 0},
                                      {"P", 8, 378, 0, 0},
                                      {"", 0, 0, 0, 0}};

// The options of the command line, each read once.
struct Options {
  const char *h, *ou;
  char *d, *t, *db, *tb, *da, *ta, *z, *rd, *rt, *rm, *rw, *rs, *ro, *ed, *et, *st, *m, *em;
  // -H and -OU were read with the request's identification.
  Options(CommandFrame& cmd, const ReqCommand& rq)
      : h(rq.entry), ou(rq.user_option), d(cmd.option("D")), t(cmd.option("T")), db(cmd.option("DB")),
        tb(cmd.option("TB")), da(cmd.option("DA")), ta(cmd.option("TA")), z(cmd.option("Z")), rd(cmd.option("RD")),
        rt(cmd.option("RT")), rm(cmd.option("RM")), rw(cmd.option("RW")), rs(cmd.option("RS")),
        ro(cmd.option("RO")), ed(cmd.option("ED")), et(cmd.option("ET")), st(cmd.option("ST")), m(cmd.option("M")),
        em(cmd.option("EM")) {}
  // The predicates are nested: a kind of recurrence (-RD, -RT, -RM, -RW) counts as a detail, and a
  // detail counts as a change. -RS alone is a detail without being a new kind, which matters for
  // the status row in refuse_by_recurrence.
  bool recurrence() const { return rd || rt || rm || rw; }
  bool recurrence_details() const { return recurrence() || rs || ro || ed || et; }
  bool date_window() const { return db || da; }
  bool time_window() const { return tb || ta; }
  bool window() const { return date_window() || time_window(); }
  bool changes() const { return d || t || window() || recurrence_details() || st || z || m || em; }
};

// One refusal of a combination: the rc when `when` holds.
struct Refusal {
  // Evaluated when the table is built, before the first row is looked at, so a row may not rely on
  // an earlier one having been refused.
  bool when;
  uint16_t rc;
  const char* trace;
};
uint16_t first_refusal(CO_CTX ctx, std::initializer_list<Refusal> rows) {
  // The first row that holds decides, which makes the order of the rows part of the command's
  // behaviour: a plan entry given both -M and -EM gets 459, not 515, because the entry row stands
  // before the procedure row. A result of 0 means that no row held.
  for (const Refusal& r : rows) {
    if (!r.when) continue;
    CL_TRC(ctx, 4, "cfp_updrq", "%s", r.trace);
    return CLIM_ERROR(ctx, r.rc);
  }
  return 0;
}

bool waiting_or_held(uint16_t status) { return status == kStatusWaiting || status == kStatusHeld; }

// What the update works on.
struct Update {
  ReqCommand rq;
  std::vector<uint8_t> entry;  // the plan entry record (ordinary request, or -H)
  uint8_t area[cmdreq::kLen] = {};
  uint16_t rec_type = 0;
  // True for an ordinary request too, whose entry record is read under an empty name; where a
  // plan's entry is meant, the code also tests rq.plan().
  bool plan_entry = false;
  bool schedule_changed = false, notbef_changed = false, notaft_changed = false;
};

uint16_t refuse_combinations(CO_CTX ctx, const Update& u, const Options& o) {
  const bool plan = u.rq.plan();
  return first_refusal(
      ctx,
      {
          {(o.ou || o.h) && !o.changes(), kUpdrqRcNothing, "only specified the request id, user and/or subrequest id"},
          {plan && !o.h && (o.window() || o.z), kRcPlanWindow, "An EXECPLN request doesn't support Execution Window"},
          {plan && o.h && (o.recurrence_details() || o.st || o.d || o.t || o.m || o.em), kRcEntryOptions,
           "Don't specified recursion if subrequest id supplied"},
          {o.m && o.em, kRcProcAndNoProc, "Target procedure given and removed"},
      });
}

uint16_t refuse_by_recurrence(CO_CTX ctx, const Update& u, const Options& o) {
  const bool plan = u.rq.plan();
  if (u.rec_type == 0) {
    if (uint16_t rc = first_refusal(ctx, {{o.recurrence_details() || o.st, kUpdrqRcNotRecurring,
                                           "The request cannot be updated since is not recursive"}});
        rc != 0)
      return rc;
    // plan_entry alone would not do here, being true for an ordinary request as well. The entry's
    // own status counts for -H on a plan and the root's for the rest, so a waiting entry passes
    // although its plan's root has another status.
    const uint16_t status =
        u.plan_entry && plan ? bytes::load16le(u.entry.data() + rqrec::kFunctStatus) : u.rq.root_status();
    return first_refusal(ctx, {{!waiting_or_held(status), kRcNotWaiting, "The request is neither waiting nor held"}});
  }
  // A window on a recurring request gets past these rows only as -TB or -TA on one that recurs by
  // day. Dates end at 318 at the latest, and -TB on an interval request at 412; that row leaves
  // out -RD, -RM and -RW because 462 or 504 has caught them by then.
  const bool by_interval = u.rec_type == kByInterval;
  // The status comes last and matters just for a new kind of recurrence: on a request recurring by
  // day that neither waits nor is held, -RS passes and -RM gives 401.
  return first_refusal(
      ctx,
      {
          {o.st && o.recurrence_details(), kRcStopAlone, "Stop recursion can be specified without any other parameter"},
          {o.st && o.window(), kRcStopAlone, "Stop recursion can be specified without any other parameter"},
          {!by_interval && o.rt, uint16_t(plan ? 460 : 503), "Time interval on a request recurring by day"},
          {plan && o.h && !by_interval && o.date_window(), 461, "Date window on an entry of a plan recurring by day"},
          {by_interval && (o.rd || o.rm || o.rw), uint16_t(plan ? 462 : 504),
           "Day recurrence on a request recurring by interval"},
          {plan && o.h && by_interval && o.window(), 463, "Window on an entry of a plan recurring by interval"},
          {o.date_window(), kRcDateWindowRecurs, "Execution Date Window cannot specified if recursion required"},
          {o.time_window() && o.rt, kUpdrqRcTimeWindowRt, "Execution time window with a time interval"},
          {o.time_window() && by_interval && !(o.rd || o.rm || o.rw), kRcTimeWindowInterval,
           "Execution time window on a request recurring by interval"},
          {!waiting_or_held(u.rq.root_status()) && o.recurrence(), kRcRecurNotWaiting,
           "The request cannot be updated since is not in WAIT status"},
      });
}

// Seconds are cut to zero, so 10:15:40 is stored as 10:15:00. A failed conversion leaves the area
// as it was.
uint16_t updrq_minute_time(CO_CTX ctx, const char* text, uint16_t end, uint8_t* at) {
  mrx_time time{};
  if (uint16_t rc = conv2int_time(ctx, text, end, &time); rc != 0) return rc;
  time.second = 0;
  std::memcpy(at, &time, sizeof time);
  return 0;
}

uint16_t date_into(CO_CTX ctx, const char* text, uint8_t* at) {
  mrx_date date{};
  if (uint16_t rc = conv2int_date(ctx, text, &date); rc != 0) return rc;
  std::memcpy(at, &date, sizeof date);
  return 0;
}

// A new plan schedule may not come after the earliest window of its entries.
uint16_t check_plan_schedule(CO_CTX ctx, const Update& u) {
  const SchedMoment earliest = sched_moment_at(u.rq.root.data() + kRootMinBefore);
  const SchedMoment schedule = sched_moment_at(u.area + cmdreq::kSchedule);
  if (!sched_date_set(earliest.date)) return 0;
  // An earliest window without a time is compared by date alone. With 10 May and no time, a
  // schedule of 10 May 18:00 gives 0 and passes, while 11 May gives a negative order and 406.
  const int16_t order = sched_time_set(earliest.time) ? sched_compare(ctx, earliest, schedule)
                                                      : co_date_diff(ctx, &earliest.date, &schedule.date);
  if (order >= 0) return 0;
  CL_TRC(ctx, 4, "cfp_updrq", "Minimum execution not before date and time less than schedule date and time");
  return CLIM_ERROR(ctx, kRcPlanSchedule);
}

uint16_t window_options(CO_CTX ctx, Update& u, const Options& o) {
  // Each option replaces its half of a moment and the other half stays as stored: with a
  // not-before of 10 May 08:00, -TB 12:00 gives 10 May 12:00. The time sits 4 bytes after the
  // date.
  if (o.db)
    if (uint16_t rc = date_into(ctx, o.db, u.area + cmdreq::kNotBefore); rc != 0) return rc;
  if (o.tb)
    if (uint16_t rc = updrq_minute_time(ctx, o.tb, 0, u.area + cmdreq::kNotBefore + 4); rc != 0) return rc;
  if (o.da)
    if (uint16_t rc = date_into(ctx, o.da, u.area + cmdreq::kNotAfter); rc != 0) return rc;
  if (o.ta)
    if (uint16_t rc = updrq_minute_time(ctx, o.ta, 0, u.area + cmdreq::kNotAfter + 4); rc != 0) return rc;
  u.notbef_changed = o.db || o.tb;
  u.notaft_changed = o.da || o.ta;
  return 0;
}

// The window checks, and a never-ending window of a recurring request
// closed by -TA on the not-before day or the next.
uint16_t check_window(CO_CTX ctx, Update& u, const Options& o) {
  const bool window_changed = u.notbef_changed || u.notaft_changed;
  if (u.rq.plan() && u.plan_entry) {
    if (uint16_t rc = val_sched_dbef(ctx, u.area, u.schedule_changed, u.notbef_changed); rc != 0) return rc;
    if (window_changed)
      if (uint16_t rc = val_dbef_daft(ctx, u.area, u.rec_type, o.ta != nullptr); rc != 0) return rc;
    return check_cond_subreq(ctx, u.entry.data(), u.area);
  }
  // refuse_combinations has already refused the window options for a whole plan, so its window
  // cannot have changed here.
  if (u.rq.plan()) return 0;
  if (u.rec_type == 0) {
    if (uint16_t rc = val_sched_dbef(ctx, u.area, u.schedule_changed, u.notbef_changed); rc != 0) return rc;
    return window_changed ? val_dbef_daft(ctx, u.area, u.rec_type, o.ta != nullptr) : 0;
  }
  // A recurring request arrives here with -TB or -TA at most. When the stored not-after date is
  // the never-ending one, a new -TA has no day of its own and borrows the not-before day.
  const SchedMoment notbef = sched_moment_at(u.area + cmdreq::kNotBefore);
  SchedMoment notaft = sched_moment_at(u.area + cmdreq::kNotAfter);
  if (o.ta == nullptr || !sched_never_ending(notaft.date)) return 0;
  notaft.date = notbef.date;
  // A not-after at or before the not-before moves to the next day. From 10 May 22:00, -TA 06:00
  // first gives 10 May 06:00 and then 11 May 06:00, while -TA 23:00 stays on 10 May. When no
  // not-before date is set, the copied date is unset as well and no day is added.
  if (sched_date_set(notbef.date) && sched_compare(ctx, notaft, notbef) <= 0) {
    CL_TRC(ctx, 3, "cfp_updrq", "Defaulting not after date to not before one + 1");
    notaft = sched_add_days(ctx, notaft, 1);
  } else {
    CL_TRC(ctx, 3, "cfp_updrq", "Defaulting not after date to not before one");
  }
  sched_moment_put(u.area + cmdreq::kNotAfter, notaft);
  return 0;
}

uint16_t recurrence_options(CO_CTX ctx, Update& u, const Options& o) {
  uint8_t* section = u.area + cmdreq::kSection;
  if (uint16_t rc = set_recurrence_kind(ctx, section, o.rd, o.rt, o.rm, o.rw); rc != 0) return rc;
  uint16_t value = 0;
  if (o.rs) {
    if (uint16_t rc = conv2int_recsev(ctx, o.rs, &value); rc != 0) return rc;
    bytes::store16le(u.area + cmdreq::kRecurMax, value);
  }
  if (o.ro) {
    if (uint16_t rc = conv2int_recoverl(ctx, o.ro, &value); rc != 0) return rc;
    bytes::store16le(u.area + cmdreq::kStopOnEver, value);
  }
  if (o.et && !o.ed) {
    CL_TRC(ctx, 4, "cfp_updrq", "Expiration date is mandatory if exp. time supplied");
    return CLIM_ERROR(ctx, kRcExpiryTimeAlone);
  }
  if (o.ed) {
    if (uint16_t rc = date_into(ctx, o.ed, u.area + cmdreq::kExpiry); rc != 0) return rc;
    const SchedMoment expiry = sched_moment_at(u.area + cmdreq::kExpiry);
    const SchedMoment schedule = sched_moment_at(u.area + cmdreq::kSchedule);
    // Compares dates alone, against a schedule that already holds -D: with -D 20 May, -ED 20 May
    // passes whatever the times are, and 19 May gives 403.
    if (co_date_diff(ctx, &expiry.date, &schedule.date) < 0) {
      CL_TRC(ctx, 4, "cfp_updrq", "Expiration Date less to schedule date");
      return CLIM_ERROR(ctx, kUpdrqRcExpiry);
    }
    if (uint16_t rc = updrq_minute_time(ctx, o.et, 1, u.area + cmdreq::kExpiry + 4); rc != 0) return rc;
  }
  return 0;
}

uint16_t procedure_options(CO_CTX ctx, Update& u, const Options& o) {
  if (o.m) return set_target_procedure(ctx, u.area + cmdreq::kSection, o.m);
  if (o.em) {
    // Writes an initialised dc_glob over the procedure's name and zeros over its target. Without
    // -M or -EM the procedure copied from the root goes back unchanged.
    dc_glob none;
    co_init_glob(ctx, &none);
    std::memcpy(u.area + cmdreq::kProcName, &none, sizeof none);
    std::memset(u.area + cmdreq::kProcTarget, 0, rqrec::kNameLen);
  }
  return 0;
}

// The area as the request holds it: its id, the plan entry, the schedule
// section, and for an ordinary request or an entry the entry's window.
void fill_area(CO_CTX ctx, Update& u) {
  std::memcpy(u.area + cmdreq::kId, &u.rq.id, sizeof u.rq.id);
  if (u.rq.entry != nullptr && *u.rq.entry != '\0')
    bytes::field_put(reinterpret_cast<char*>(u.area) + cmdreq::kEntry, rqrec::kSubreqLen, u.rq.entry);
  // The whole section comes from the root first and the entry's window then goes over part of it;
  // the other way round the root's window would win.
  std::memcpy(u.area + cmdreq::kSection, u.rq.root.data() + rqrec::kRootSection, sched_sec::kLen);
  if (!u.plan_entry) return;
  CL_TRC(ctx, 3, "cfp_updrq", "Get the Execution window from the sub_request level");
  std::memcpy(u.area + cmdreq::kNotBefore, u.entry.data() + rqrec::kFunctWindow, cmdreq::kWindowLen);
}

uint16_t update_steps(CO_CTX ctx, CommandFrame& cmd) {
  Update u;
  if (uint16_t rc = clim_identify_request(ctx, cmd, false, "Cannot be specified * for req_no in updrq cmd", &u.rq);
      rc != 0)
    return rc;
  u.plan_entry = !u.rq.plan() || u.rq.entry != nullptr;
  if (u.plan_entry)
    if (uint16_t rc = clim_plan_entry(ctx, u.rq.id, u.rq.plan() ? u.rq.entry : "", &u.entry); rc != 0) return rc;
  fill_area(ctx, u);
  u.rec_type = bytes::load16le(u.rq.root.data() + rqrec::kRootRecType);

  const Options o(cmd, u.rq);
  if (uint16_t rc = refuse_combinations(ctx, u, o); rc != 0) return rc;
  // The schedule goes in before the recurrence checks, so an unreadable -D reports its conversion
  // rc even on a request they would refuse. The window and expiry checks further down need the new
  // schedule in the area.
  if (o.d)
    if (uint16_t rc = date_into(ctx, o.d, u.area + cmdreq::kSchedule); rc != 0) return rc;
  if (o.t)
    if (uint16_t rc = updrq_minute_time(ctx, o.t, 0, u.area + cmdreq::kSchedule + 4); rc != 0) return rc;
  u.schedule_changed = o.d || o.t;
  if (uint16_t rc = refuse_by_recurrence(ctx, u, o); rc != 0) return rc;
  // Stands after refuse_by_recurrence, so -ST with -D on a request that does not recur gives 400
  // rather than 405.
  if (uint16_t rc = first_refusal(ctx, {{o.st && (o.d || o.t || o.m || o.em), kRcStopAlone,
                                         "Stop recursion can be specified without any other parameter"}});
      rc != 0)
    return rc;
  if (o.z) {
    uint16_t origin = 0;
    if (uint16_t rc = conv2int_loctime(ctx, o.z, &origin); rc != 0) return rc;
    bytes::store16le(u.area + cmdreq::kTimeRef, origin);
  }
  if (o.st) {
    // Stopping means an expiry of now, by the server's clock and not this machine's, cut to the
    // minute: at 14:07:32 the expiry time becomes 14:07:00. The window, recurrence and procedure
    // steps can be skipped because their options were refused together with -ST.
    ServerClock clock{};
    if (uint16_t rc = clim_server_clock(ctx, &clock); rc != 0) return rc;
    SchedMoment now{clock.local.date, clock.local.time};
    now.time.second = 0;
    sched_moment_put(u.area + cmdreq::kExpiry, now);
  } else {
    if (u.rq.plan() && !u.plan_entry && u.schedule_changed)
      if (uint16_t rc = check_plan_schedule(ctx, u); rc != 0) return rc;
    if (uint16_t rc = window_options(ctx, u, o); rc != 0) return rc;
    if (uint16_t rc = check_window(ctx, u, o); rc != 0) return rc;
    if (u.rec_type != 0)
      if (uint16_t rc = recurrence_options(ctx, u, o); rc != 0) return rc;
    if (uint16_t rc = procedure_options(ctx, u, o); rc != 0) return rc;
  }
  return clim_send_req_area(ctx, kCmdUpdate, u.area, DestList{});
}

}  // namespace

uint16_t cfp_updrq(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_updrq");
  // Parsing comes first, so a malformed line gets the parser's rc; a line with the number alone
  // then ends before a connection is made.
  if (uint16_t rc = cmd.parse(argc, argv, kUpdrqParms, kUpdrqOptions); rc != 0) return cmd.finish(rc);
  if (argc == kOnlyTheNumber) {
    CL_TRC(ctx, 4, "cfp_updrq", "only specified the request id");
    return cmd.finish(CLIM_ERROR(ctx, kUpdrqRcNothing));
  }
  if (uint16_t rc = cmd.connect(); rc != 0) return cmd.finish(rc);
  return cmd.finish(update_steps(ctx, cmd));
}
