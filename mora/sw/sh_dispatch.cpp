// Dispatch of scheduled work: the scan of the target control table that
// starts agent-session tasks (threads of this process running the
// connection server's task), with the retry and connection-window
// housekeeping of mobile clients it does on the way; and the
// server-to-server step, which starts STS task programs while their
// connection queues hold work and collects the work they finished.
//
// The scan visits every entry once, starting after daca_next_idx and
// wrapping, so that the entry at daca_next_idx comes last; a failed task
// start ends the scan at that entry, which the next scan then visits last.
// Nothing in the table is marked when a task starts: the task reserves its
// target itself (sw_activate_daca), and the 30-second start timer keeps the
// scan from starting a second task for a target before the first has.
//
// Locks: the scan and the STS step hold the work-area lock from start to
// end; the tasks they start take it when they reserve their target.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "mora/co/date.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sh.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/sw/sh.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"

namespace {

constexpr uint16_t kStartSeconds = 30;
constexpr uint16_t kStWait = 1;
constexpr uint16_t kStExpired = 4;
constexpr uint16_t kStDelivered = 9;
constexpr uint16_t kTypeOpenWindow = 74;
constexpr uint16_t kSecqTruncated = 259;
constexpr uint16_t kPutNotFound = 0x2004;
constexpr uint16_t kMaxStarts = 0xFFFE;
constexpr uint8_t kWindowFlagBits = 0xC0;
constexpr uint8_t kWindowOwnBits = 0x03;

// Starts of one scan and the places it may fill.
struct Room {
  uint16_t free_local = 0, free_async = 0, free_sts = 0;
  uint16_t local = 0, async = 0, sts = 0;
};

uint16_t free_places(uint16_t count, uint16_t limit) { return count < limit ? limit - count : 0; }

SR_LISTELT& elem_of(CO_CTX ctx, uint16_t elem) { return *sr_elem(sh_tws(ctx)->sched_ctl, elem); }

// The full configuration record of a target: true when found.
bool read_target_record(CO_CTX ctx, const TGT_CONFIG& t, DB_TARGET_CONFIG* rec, uint32_t point) {
  const char* key = t.targetname;
  const uint16_t rc = db_get(ctx, DB_TRG, 1, &key, rec, sizeof *rec);
  if (rc != 0 && rc != DBE_NOT_FOUND) sh_log_and_abort(ctx, point, rc);
  return rc == 0;
}

// Reads the schedule record of element `elem` into q_entry: its length.
uint16_t read_record(CO_CTX ctx, const SR_LISTELT& e, uint32_t point) {
  SH_TWS* tws = sh_tws(ctx);
  uint16_t len = SH_MAX_ENTRY;
  togen tg{};
  const uint16_t rc = co_getelt_secq(ctx, tws->sched_q, tws->q_entry, &len, e.recptr, &tg);
  if (rc != 0 && rc != kSecqTruncated) sh_log_and_abort(ctx, point, rc);
  return len;
}

// Whether a mobile client's retry, popping at `pop`, fires outside its
// connection window (times of day only).
bool pops_outside_window(CO_CTX ctx, const TGT_CONFIG& t, const mrx_time& pop) {
  const SR_LISTELT& e = elem_of(ctx, t.curr_req);
  if (e.req_type == kTypeOpenWindow) {
    co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "open request - re-schedule");
    return true;
  }
  const mrx_time now = sh_tws(ctx)->now_time;
  const mrx_time win = t.dstn_window_stop;
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Cur time %d:%d:%d", now.hour, now.minute, now.second);
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Win time %d:%d:%d", win.hour, win.minute, win.second);
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Pop time %d:%d:%d", pop.hour, pop.minute, pop.second);
  const int16_t now_past_win = co_time_diff(ctx, &now, &win);
  const int16_t pop_before_now = co_time_diff(ctx, &pop, &now);
  const int16_t pop_after_win = co_time_diff(ctx, &pop, &win);
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Time difference %d", now_past_win);
  const bool outside = now_past_win <= 0 ? (pop_before_now < 0 || pop_after_win > 0)
                                         : (pop_before_now < 0 && pop_after_win > 0);
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Timer pops outside ? %s", outside ? "yes" : "no");
  return outside;
}

// Writes the two connection-window flags into the target's record, so that
// a restart finds the window as it was left.
void secure_window_flags(CO_CTX ctx, const TGT_CONFIG& t) {
  co::TaskMemory mem(ctx, sizeof(DB_TARGET_CONFIG), "sh_start_daca");
  auto* rec = static_cast<DB_TARGET_CONFIG*>(mem.get());
  if (rec == nullptr) sh_log_and_abort(ctx, SH_PT_WINDOW_READ, sizeof(DB_TARGET_CONFIG));
  if (!read_target_record(ctx, t, rec, SH_PT_WINDOW_READ)) return;
  const auto flags = static_cast<uint8_t>(t.status_flags & kWindowFlagBits);
  rec->fixed.mob_status = static_cast<uint8_t>(flags | (rec->fixed.mob_status & kWindowOwnBits));
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Securing flags %x", rec->fixed.mob_status);
  const char* key = t.targetname;
  const uint16_t rc = db_put(ctx, DB_TRG, 1, &key, rec, sizeof *rec);
  if (rc != 0 && rc != kPutNotFound) sh_log_and_abort(ctx, SH_PT_WINDOW_WRITE, rc);
}

// Puts the target's current request (its record read into the entry
// buffer, `len` bytes) back on the schedule list as waiting work.
void relink(CO_CTX ctx, TGT_CONFIG& t, SR_LISTELT& e, uint16_t len) {
  QUEUE_ENTRY* entry = sh_entry(ctx);
  entry->status = kStWait;
  const uint16_t rc = co_update_secq(ctx, sh_tws(ctx)->sched_q, entry, len, e.recptr);
  if (rc != 0) sh_log_and_abort(ctx, SH_PT_RESCHED_WRITE, rc);
  sr_link_entry(ctx, t.curr_req, entry);
  e.comp_for = SR_FOR_SCHED;
  e.flags &= ~SR_STARTED;
  t.curr_req = SW_NONE;
  t.status_flags &= ~SH_WORK_PENDING;
}

// Gives a mobile client's current request back to the schedule list (its
// retry would fire outside the connection window) and closes the window
// flags.
void reschedule(CO_CTX ctx, TGT_CONFIG& t, const date_time& pop) {
  co_trc2(ctx, 2, TRC_SH, "sh_start_daca", "Re-schedule request");
  const uint16_t elem = t.curr_req;
  SR_LISTELT& e = elem_of(ctx, elem);
  const uint16_t len = read_record(ctx, e, SH_PT_RESCHED_READ);
  QUEUE_ENTRY* entry = sh_entry(ctx);
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Updating status to ST_WAIT");
  const bool open = e.req_type == kTypeOpenWindow;
  if (open) {
    entry->exec_time_wnd.notbef = pop;
    e.exec_time_wnd.not_before = pop;
    t.open_req = entry->req_id;
    co_trc2(ctx, 2, TRC_SH, "sh_start_daca", "Re-schedule open request to %d:%d:%d %d/%d/%d", pop.time.hour,
            pop.time.minute, pop.time.second, pop.date.day, pop.date.month, pop.date.year);
  }
  relink(ctx, t, e, len);
  t.status_flags &= ~SH_RETRYING;
  if (open && (t.status_flags & SH_REPORTS_UPLOADED)) {
    co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "open(resynch) - reset REPORTS_UPLOADED");
    t.status_flags &= ~SH_REPORTS_UPLOADED;
  } else if (open) {
    co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "open(reports) - reset CONN_WIN_OPEN");
    t.status_flags &= ~SH_CONN_WIN_OPEN;
  } else {
    co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "close connection window");
    t.status_flags &= ~(SH_REPORTS_UPLOADED | SH_CONN_WIN_OPEN);
  }
  secure_window_flags(ctx, t);
}

void mobile_housekeeping(CO_CTX ctx, TGT_CONFIG& t) {
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Mobile client - check for open/pop outside conn window");
  date_time pop{};
  co_sec_to_time(ctx, &pop.date, &pop.time, static_cast<int32_t>(t.retry_timer));
  pop.time.zone = 0;
  if (pops_outside_window(ctx, t, pop.time)) reschedule(ctx, t, pop);
}

// A current request whose execution window shut before it was delivered is
// failed through the input queue as expired: true when it was.
bool fail_if_expired(CO_CTX ctx, TGT_CONFIG& t) {
  SR_LISTELT& e = elem_of(ctx, t.curr_req);
  if ((e.flags & SR_STARTED) || e.recptr == SW_NONE) return false;
  if (sw_in_exec_wnd(ctx, &e.exec_time_wnd) != SW_WINDOW_SHUT) return false;
  co_trc2(ctx, 2, TRC_SH, "sh_start_daca", "The execute window has closed - tidy up the work");
  const uint16_t len = read_record(ctx, e, SH_PT_EXEC_WND_READ);
  QUEUE_ENTRY* entry = sh_entry(ctx);
  entry->status = kStExpired;
  sr_xfer(ctx, entry, len, t.curr_req, SW_NONE, sh_tws(ctx)->input_q, e.recptr, 0);
  return true;
}

// Work handed to its target but not yet taken whose windows closed in the
// meantime (a connection window's close, the end of the target's period,
// its execution window) goes back to the schedule list, where it waits for
// its next window or expires: true when it went. Its agent's session, if
// one runs, is not given it (sw_get_daca checks the same windows), and a
// close request no longer waits behind it.
bool give_back_if_outside(CO_CTX ctx, TGT_CONFIG& t) {
  SR_LISTELT& e = elem_of(ctx, t.curr_req);
  if ((e.flags & SR_STARTED) || e.recptr == SW_NONE || e.comp_for != SR_FOR_DACA) return false;
  if (sw_work_may_go(ctx, t, e)) return false;
  const uint16_t len = read_record(ctx, e, SH_PT_RESCHED_READ);
  if (sh_entry(ctx)->status == kStDelivered) return false;
  co_trc2(ctx, 2, TRC_SH, "sh_start_daca", "Work for %s outside its windows - back to the schedule", t.targetname);
  relink(ctx, t, e, len);
  return true;
}

// Whether a task may start for the target within the places left.
bool has_room(CO_CTX ctx, const TGT_CONFIG& t, const Room& room, bool* async) {
  *async = false;
  if (uint32_t{room.local} + room.sts > kMaxStarts) return false;
  if (t.type & SH_REMOTE) return room.sts < room.free_sts;
  if (room.local >= room.free_local) return false;
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Check protocol");
  co::TaskMemory mem(ctx, sizeof(DB_TARGET_CONFIG), "sh_start_daca");
  auto* rec = static_cast<DB_TARGET_CONFIG*>(mem.get());
  if (rec == nullptr) sh_log_and_abort(ctx, SH_PT_PROTOCOL_READ, sizeof(DB_TARGET_CONFIG));
  if (!read_target_record(ctx, t, rec, SH_PT_PROTOCOL_READ)) return true;
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Protocol type %d", rec->network_config.protocol);
  if (rec->network_config.protocol != SW_PROT_ASYNC) return true;
  *async = true;
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Num asynch started = %d, max possible = %d", room.async, room.free_async);
  return room.async < room.free_async;
}

bool may_start(CO_CTX ctx, const TGT_CONFIG& t) {
  SH_TWS* tws = sh_tws(ctx);
  if (!(t.status_flags & SH_WORK_PENDING) || (t.status_flags & (SH_RETRYING | SH_TASK_ACTIVE))) return false;
  if (t.held_status & SH_QUEUE_HELD) return false;
  if ((t.type & SH_REMOTE) && tws->daca_cntl->sts_quiesced) return false;
  return std::strncmp(t.targetname, tws->server_name, sizeof t.targetname) != 0;
}

// Visits one entry: false when a task start failed there.
bool visit(CO_CTX ctx, TGT_CONFIG& t, Room& room) {
  if ((t.status_flags & SH_RETRYING) && co_test_timer(ctx, t.retry_timer)) t.status_flags &= ~SH_RETRYING;
  const uint16_t pending = SH_RETRYING | SH_WORK_PENDING;
  if ((t.type & SH_MOBILE) && (t.status_flags & pending) == pending && t.curr_req != SW_NONE &&
      elem_of(ctx, t.curr_req).recptr != SW_NONE)
    mobile_housekeeping(ctx, t);
  if ((t.status_flags & SH_WORK_PENDING) && !(t.status_flags & SH_TASK_ACTIVE) && t.curr_req != SW_NONE &&
      fail_if_expired(ctx, t))
    return true;
  if (sh_fail_undelivered(ctx, t)) return true;
  if ((t.status_flags & SH_WORK_PENDING) && t.curr_req != SW_NONE && give_back_if_outside(ctx, t)) return true;
  if (!may_start(ctx, t)) return true;
  bool async = false;
  if (!has_room(ctx, t, room, &async)) return true;
  co_trc2(ctx, 2, TRC_SH, "sh_start_daca", "Start DACA RBAS for target %s", t.targetname);
  char none[] = "", started[] = "S";
  char name[sizeof t.targetname + 1] = {};
  std::memcpy(name, t.targetname, sizeof t.targetname);
  char* args[] = {none, started, name};
  const uint16_t rc = co_create_task(ctx, "kvxrbas", 3, args);
  if (rc != 0) {
    co_trc2(ctx, 1, TRC_SH, "sh_start_daca", "co_create_task returned error %hd", rc);
    co_log2(ctx, KVXSH220E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", "RBAS", rc);
    return false;
  }
  if (t.type & SH_REMOTE) {
    ++room.sts;
  } else {
    ++room.local;
    if (async) ++room.async;
  }
  return true;
}

}  // namespace

void sh_start_daca(CO_CTX ctx) {
  SH_TWS* tws = sh_tws(ctx);
  if (tws->daca_timer_on) {
    if (!co_test_timer(ctx, tws->daca_timer)) {
      co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Timer still running");
      return;
    }
    co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Timer expired");
    tws->daca_timer_on = 0;
  }
  if (sw_lock(ctx, &tws->sw) != 0) return;
  const DACA_CNTL& dc = *tws->daca_cntl;
  Room room;
  room.free_local = free_places(dc.daca_tasks, dc.max_daca_tasks);
  room.free_async = free_places(dc.async_tasks, dc.max_async_tasks);
  room.free_sts = free_places(dc.sdaca_tasks, dc.max_sdaca_tasks);
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Max number of DACA RBAS to start %d", room.free_local);
  co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Max number of asynch DACA RBAS to start %d", room.free_async);
  SH_TCF* tcf = tws->tcf;
  const uint32_t entries = tcf->max_tgt == 0 ? 1 : tcf->max_tgt;
  uint32_t at = tws->daca_next_idx % entries;
  for (uint32_t n = 0; n < entries; ++n) {
    at = (at + 1) % entries;
    if (!visit(ctx, *sh_tgt(tcf, at), room)) {
      tws->daca_next_idx = static_cast<uint16_t>(at);
      break;
    }
  }
  if (room.local + room.sts > 0) {
    co_trc2(ctx, 3, TRC_SH, "sh_start_daca", "Start timer");
    tws->daca_timer = co_start_timer(ctx, kStartSeconds);
    tws->daca_timer_on = 1;
  }
  sw_unlock(ctx, &tws->sw);
}

namespace {

void sh_start_sts(CO_CTX ctx) {
  SH_TWS* tws = sh_tws(ctx);
  uint32_t* timer = sw_get_sts_timer(ctx, &tws->sw);
  if (tws->sts_timer_on) {
    if (!co_test_timer(ctx, *timer)) return;
    tws->sts_timer_on = 0;
  }
  if (!sw_ok_start_task(ctx, &tws->sw)) return;
  co_trc2(ctx, 2, TRC_SH, "sh_start_sts", "Start STS task");
  const uint16_t rc = co_create_task(ctx, "STS", 1, nullptr);
  if (rc != 0) {
    co_trc2(ctx, 1, TRC_SH, "sh_start_sts", "co_create_task returned error %hd", rc);
    co_log2(ctx, KVXSH220E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", "STS", rc);
  }
  *timer = co_start_timer(ctx, kStartSeconds);
  tws->sts_timer_on = 1;
}

void sh_complete_sts(CO_CTX ctx) {
  SH_TWS* tws = sh_tws(ctx);
  for (uint16_t elem = sw_get_comp_work(ctx, &tws->sw); elem != SW_NONE; elem = sw_get_comp_work(ctx, &tws->sw)) {
    SR_LISTELT& e = elem_of(ctx, elem);
    if (e.flags & SR_COMPLETED) {
      co_trc2(ctx, 3, TRC_SH, "sh_complete_sts", "Completed work - delete");
      sr_delete(ctx, elem, SW_NONE, e.recptr);
    } else if (e.flags & SR_EXPIRED) {
      const uint16_t len = read_record(ctx, e, SH_PT_EXPIRED_READ);
      QUEUE_ENTRY* entry = sh_entry(ctx);
      sh_reg_entry(ctx, entry);
      if (entry->status != kStExpired) sh_log_and_abort(ctx, SH_PT_EXPIRED_STATUS, entry->status);
      co_trc2(ctx, 3, TRC_SH, "sh_complete_sts", "Expired work - transfer to Scheduler Input Queue");
      sr_xfer(ctx, entry, len, elem, SW_NONE, tws->input_q, e.recptr, 0);
    } else {
      sh_log_and_abort(ctx, SH_PT_COMP_FLAGS, e.flags);
    }
  }
  co_trc2(ctx, 3, TRC_SH, "sh_complete_sts", "No more completed or expired work");
}

}  // namespace

namespace {

// Milliseconds until a timer of co_start_timer fires (the clock past its
// expiry second), 0 when it has.
uint32_t ms_until_fired(CO_CTX ctx, uint32_t expiry) {
  const int64_t now = co_time_now(ctx);
  const int64_t into_second =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() %
      1000;
  const int64_t left = (int64_t{expiry} + 1 - now) * 1000 - into_second;
  return left > 0 ? static_cast<uint32_t>(std::min<int64_t>(left, UINT32_MAX)) : 0;
}

}  // namespace

uint32_t sh_scan_wait_ms(CO_CTX ctx, uint32_t limit_ms) {
  SH_TWS* tws = sh_tws(ctx);
  uint32_t wait_ms = limit_ms;
  if (tws->daca_timer_on) wait_ms = std::min(wait_ms, ms_until_fired(ctx, tws->daca_timer));
  if (tws->sts_timer_on && sw_lock(ctx, &tws->sw) == 0) {
    const uint32_t expiry = *sw_get_sts_timer(ctx, &tws->sw);
    sw_unlock(ctx, &tws->sw);
    wait_ms = std::min(wait_ms, ms_until_fired(ctx, expiry));
  }
  return wait_ms;
}

void sh_do_sts(CO_CTX ctx) {
  SH_TWS* tws = sh_tws(ctx);
  if (sw_lock(ctx, &tws->sw) != 0) return;
  sw_poll(ctx, &tws->sw);
  sh_start_sts(ctx);
  sh_complete_sts(ctx);
  sw_unlock(ctx, &tws->sw);
}
