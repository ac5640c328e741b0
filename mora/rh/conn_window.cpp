// The connection-window road of 'SR': an open (type 74) or close (type 75)
// request for the connection window of one mobile target is kept
// consistent with the open and close requests the target already has.
//
// The target control table entry of the target (TGT_CONFIG, mora/sw/sw.h)
// remembers the request ids of the pending open (open_req) and close
// (close_req); a slot is empty when its first byte is 0, and a close slot of
// all 0xFF marks a recovery. The table is read and changed only under the
// work area's lock, held from the lookup of the target until the new
// request id is recorded (record_id) or the road ends; the destructor lets
// the area go ("Unlocked SW").
//
// State of the target: open (status flag 0x80), recovering outside (close
// slot all 0xFF, window closed), recovering inside (close slot all 0xFF,
// window open), open pending and close pending (a filled slot whose seq_no
// is not 0xFFFFFFFF, no recovery; an empty slot is filled from the
// request-handler records of the target in status 33, 65 or 66).
//
// Decision (keep: the new request goes on to be numbered and queued):
//   open,  window open                           -> 0x316b, nothing changes
//   open,  otherwise                             -> remove open, close; save-open; keep
//   close, nothing pending and closed, or recovering outside -> reset-stop
//   close, nothing pending, open, not recovering inside -> reset-stop; keep
//   close, open pending only: base time passed   -> remove open; reset-stop
//                             base time to come  -> save-close; keep
//   close, both pending                          -> remove open, close; reset-stop;
//                                                   keep when the window is open
//   close, otherwise                             -> remove close unless recovering
//                                                   inside; save-close; keep
// A removed request becomes a cancel command, or a reschedule when the
// target record keeps the recurrence (mob_conn_stat bit 0x1), queued before
// the new request with a number of its own; the open goes first.
//
// Times of the default duration go through local calendar time (seconds
// since the epoch and back), so that a window that spans a change of
// daylight saving time keeps its length in real time.
#include <cstring>
#include <memory>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rb.h"
#include "mora/co/trace.h"
#include "mora/db/db_request.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/rh_sched.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_rhdb.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kOpen = Q_OPEN_CONN_WIN_REQ;
constexpr uint16_t kClose = Q_CLOSE_CONN_WIN_REQ;

// conn_flags of an open or close request.
constexpr uint16_t kUseSchedTime1 = 0x1;
constexpr uint16_t kUseSchedTime2 = 0x2;
constexpr uint16_t kResetOnClose = 0x4;
constexpr uint16_t kOpenDefault = 0x8;
constexpr uint16_t kCloseDefault = 0x10;

// mob_conn_stat of the target record.
constexpr uint8_t kRecurSaved = 0x1;
constexpr uint8_t kOutstanding = 0x2;

// The request-handler records read here: the root's type and schedule
// block, a target record's type and status (their layouts: rq_rhdb.h).
constexpr size_t kRootLen = sizeof(DB_REQ);
constexpr size_t kTargetRecLen = sizeof(DB_TARGET_SUBREQ);
constexpr size_t kListHandleLen = 332;
// Offsets inside a schedule block (the layout of queue-entry bytes 160 to 387).
constexpr size_t kBlkSchedDate = rhdb_sched::sched, kBlkSchedTime = rhdb_sched::sched + 4,
                 kBlkNotbefDate = rhdb_sched::exec_window, kBlkNotbefTime = rhdb_sched::exec_window + 4,
                 kBlkNotaftDate = rhdb_sched::exec_window + 8, kBlkNotaftTime = rhdb_sched::exec_window + 12,
                 kBlkRecStopDate = rhdb_sched::recur_end, kBlkRecStopTime = rhdb_sched::recur_end + 4;
constexpr size_t kCmdReqId = 0, kCmdSubreq = 88, kReschedData = 2024 - QE_TYPE_DATA_OFF;

uint16_t conn_flags(const QUEUE_ENTRY* e) { return bytes::load16le(e->type_data); }

bool all_ff(const req_id& id) {
  const auto* p = reinterpret_cast<const uint8_t*>(&id);
  for (size_t i = 0; i < sizeof id; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

bool pending(const req_id& id) { return id.user[0] != '\0' && id.seq_no != 0xFFFFFFFF; }

bool has_moment(const date_time& t) {
  return t.date.year != 0 && t.date.year != CO_NO_YEAR && t.time.hour != CO_NO_HOUR;
}

// `when` moved by `seconds` of real time, through local calendar time.
void move_by(CO_CTX ctx, date_time& when, int32_t seconds) {
  const uint8_t zone = when.time.zone;
  const int32_t at = co_time_to_sec(ctx, &when.date, &when.time);
  co_sec_to_time(ctx, &when.date, &when.time, at + seconds);
  when.time.zone = zone;
}

// 1 day after a date.
mrx_date next_day(CO_CTX ctx, const mrx_date& d) {
  const int32_t n = co_add_to_date(ctx, co_new_date(ctx, d.year, d.month, d.day), 0, 0, 1);
  return mrx_date{static_cast<uint16_t>(co_year(ctx, n)), static_cast<uint8_t>(co_month(ctx, n)),
                  static_cast<uint8_t>(co_day(ctx, n))};
}

// A whole target record, read and written back.
struct TargetRecord {
  std::unique_ptr<DB_TARGET_CONFIG> rec = std::make_unique<DB_TARGET_CONFIG>();
  uint16_t read(CO_CTX ctx, const char* name) {
    std::memset(rec.get(), 0, sizeof *rec);
    const char* key = name;
    return db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
  }
  uint16_t write(CO_CTX ctx) {
    const char* key = rec->fixed.target_name;
    const uint16_t rc = db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
    return rc == DBE_REPLACED ? 0 : rc;
  }
  uint8_t& mob() { return rec->fixed.mob_status; }
  void set_start(const mrx_time& t) { std::memcpy(&rec->fixed.windows[1].start, &t, sizeof t); }
  void set_stop(const mrx_time& t) { std::memcpy(&rec->fixed.windows[1].end, &t, sizeof t); }
  void clear_stop() { std::memset(&rec->fixed.windows[1].end, 0xFF, sizeof rec->fixed.windows[1].end); }
};

}  // namespace

rh::ConnWindow::~ConnWindow() { release(); }

void rh::ConnWindow::release() {
  if (h_.locked) sw_unlock(s_.ctx, &h_);
  if (opened_) {
    sw_close(s_.ctx, &h_);
    co_trc2(s_.ctx, 2, TRC_RB, "rb_sched_request", "Unlocked SW");
  }
  opened_ = false;
  t_ = nullptr;
}

uint16_t rh::ConnWindow::lock_target() {
  CO_CTX ctx = s_.ctx;
  if (sw_open(ctx, &h_) != 0) return RB_RC_SW_AREA;
  opened_ = true;
  if (sw_lock(ctx, &h_) != 0) {
    release();
    return RB_RC_SW_AREA;
  }
  t_ = sw_find_target(ctx, &h_, sf_list_name(s_.targets, 0));
  if (!t_) return RB_RC_NOT_TRG_GRP;
  if (!(t_->type & SH_MOBILE)) {
    co_trc2(ctx, 2, TRC_RB, "rb_sched_request", "Bad target type %d", t_->type);
    return RB_RC_BAD_REQUEST;
  }
  return 0;
}

uint16_t rh::ConnWindow::default_duration() {
  CO_CTX ctx = s_.ctx;
  QUEUE_ENTRY* e = s_.e;
  const uint32_t minutes = cfg(ctx).conn_window_duration;
  if (minutes == 60) return 0;
  const int32_t seconds = static_cast<int32_t>(minutes) * 60;
  const uint16_t cf = conn_flags(e);
  // A request without a moment to start from keeps its times.
  if (e->type == kOpen && (cf & kOpenDefault) && has_moment(e->exec_time_wnd.notbef)) {
    e->exec_time_wnd.notaft = e->exec_time_wnd.notbef;
    move_by(ctx, e->exec_time_wnd.notaft, seconds);
  } else if (e->type == kClose && (cf & kCloseDefault)) {
    date_time& base = (cf & kUseSchedTime2) ? e->sched_date_time : e->exec_time_wnd.notbef;
    if (has_moment(base)) move_by(ctx, base, seconds - 3600);
  }
  return 0;
}

uint16_t rh::ConnWindow::collect_pending() {
  CO_CTX ctx = s_.ctx;
  co::TaskMemory handle(ctx, kListHandleLen, "STRT_LIST");
  if (!handle.get<void>()) {
    co_log2(ctx, KVXRB102E, nullptr, CO_MSG_LOG, nullptr, "%u", static_cast<unsigned>(kListHandleLen));
    return RB_RC_NO_MEMORY;
  }
  std::vector<std::byte> filter(kTargetRecLen), rec(kTargetRecLen);
  auto* f = reinterpret_cast<DB_TARGET_SUBREQ*>(filter.data());
  bytes::field_put(f->id.user, "*");
  bytes::field_put(f->id.server, "*");
  f->id.seq_no = 0xFFFFFFFF;
  f->id.recursion_no = 0xFFFF;
  bytes::field_put(f->subreq_id, "*");
  bytes::field_put(f->dest_server, "*");
  std::memcpy(f->target, t_->targetname, sizeof f->target);
  uint16_t rc = db_init_list(ctx, DB_RQT, filter.data(), handle.get<void>(), kListHandleLen);
  while (rc == 0) {
    rc = db_get_more(ctx, DB_RQT, handle.get<void>(), rec.data(), kTargetRecLen);
    if (rc != 0) break;
    const uint16_t type = bytes::load16le(rec.data() + rhdb_target::type);
    const uint16_t status = bytes::load16le(rec.data() + rhdb_target::status);
    if (status != 33 && status != 65 && status != 66) continue;
    if (type == kOpen) {
      open_pending_ = true;
      std::memcpy(&t_->open_req, rec.data(), sizeof(req_id));
    } else if (type == kClose) {
      close_pending_ = true;
      std::memcpy(&t_->close_req, rec.data(), sizeof(req_id));
    }
  }
  return rc == DBE_END_OF_LIST ? 0 : rc;
}

void rh::ConnWindow::decide(bool open, bool recovering_out, bool recovering_in) {
  CO_CTX ctx = s_.ctx;
  const char* fn = "rb_sched_request";
  QUEUE_ENTRY* e = s_.e;
  keep_ = false;
  if (e->type == kOpen) {
    co_trc2(ctx, 2, TRC_RB, fn, "Connection window not open");
    remove_open_ = open_pending_;
    remove_close_ = close_pending_;
    save_open_ = true;
    keep_ = true;
    return;
  }
  const bool op = open_pending_, cp = close_pending_;
  if ((!op && !cp && !open) || recovering_out) {
    co_trc2(ctx, 2, TRC_RB, fn, "Queue empty - just discard");
    reset_stop_ = true;
  } else if (!op && !cp && open && !recovering_in) {
    co_trc2(ctx, 2, TRC_RB, fn, "Queue empty but conn win open!");
    reset_stop_ = keep_ = true;
  } else if (op && !cp) {
    co_trc2(ctx, 2, TRC_RB, fn, "Open, no close");
    const date_time& base = e->rec_type != 0 ? e->sched_date_time : e->exec_time_wnd.notbef;
    date_time now{};
    co_date_time(ctx, &now.date, &now.time);
    const int16_t days = co_date_diff(ctx, &base.date, &now.date);
    if (days < 0 || (days == 0 && co_time_diff(ctx, &base.time, &now.time) <= 0)) {
      co_trc2(ctx, 2, TRC_RB, fn, "Immediate close");
      remove_open_ = reset_stop_ = true;
    } else {
      co_trc2(ctx, 2, TRC_RB, fn, "Future close");
      save_close_ = keep_ = true;
    }
  } else if (op && cp) {
    co_trc2(ctx, 2, TRC_RB, fn, "Open and close");
    remove_open_ = remove_close_ = reset_stop_ = true;
    if (open) {
      co_trc2(ctx, 2, TRC_RB, fn, "Open is open(resynch)");
      keep_ = true;
    }
  } else {
    co_trc2(ctx, 2, TRC_RB, fn, "Close, no open or open recovery");
    remove_close_ = !recovering_in;
    save_close_ = keep_ = true;
  }
}

uint16_t rh::ConnWindow::update_target_record() {
  CO_CTX ctx = s_.ctx;
  QUEUE_ENTRY* e = s_.e;
  const uint16_t cf = conn_flags(e);
  TargetRecord t;
  if (uint16_t rc = t.read(ctx, t_->targetname); rc != 0) return rc;
  if (e->type == kOpen && (cf & kResetOnClose)) t.mob() |= kOutstanding;
  if (e->type == kClose && ((!(cf & kOpenDefault) && !(t.mob() & kRecurSaved)) || (cf & kResetOnClose)))
    t.mob() &= static_cast<uint8_t>(~kOutstanding);
  if (save_open_) t.set_start(e->exec_time_wnd.notbef.time);
  if (save_open_ || reset_stop_) {
    if ((t.mob() & kRecurSaved) && (cf & kUseSchedTime1))
      co_trc2(ctx, 2, TRC_RB, "rb_sched_request", "Do nothing....");
    else
      t.clear_stop();
  }
  if (save_close_ && !(t.mob() & kRecurSaved)) t.set_stop(e->exec_time_wnd.notbef.time);
  if (e->type == kClose && (cf & kUseSchedTime2)) t.set_stop(e->sched_date_time.time);
  mob_conn_stat_ = t.mob();
  return t.write(ctx);
}

// Queues the command that removes the request of `slot` and empties the
// slot; `stop` is set when the new request has nothing left to do.
uint16_t rh::ConnWindow::remove(req_id& slot, bool is_open_slot, bool& stop) {
  CO_CTX ctx = s_.ctx;
  const char* fn = "rb_sched_request";
  QUEUE_ENTRY* e = s_.e;
  const uint16_t type = e->type, cf = conn_flags(e);
  e->category = QE_COMMAND;
  auto read_root = [&](std::vector<std::byte>& root) -> uint16_t {
    try {
      root.assign(kRootLen, std::byte{0});
    } catch (const std::bad_alloc&) {
      return RB_RC_NO_MEMORY;
    }
    std::memcpy(root.data(), &slot, sizeof slot);
    const char* key = reinterpret_cast<const char*>(root.data());
    return db_get(ctx, DB_RQR, 1, &key, root.data(), kRootLen);
  };
  auto name_command = [&](uint16_t command) {
    e->type = command;
    std::memcpy(e->type_data + kCmdReqId, &slot, sizeof slot);
    std::memset(e->type_data + kCmdSubreq, 0, 16);
  };
  std::vector<std::byte> root;
  if ((cf & kResetOnClose) && (mob_conn_stat_ & kRecurSaved)) {
    if (uint16_t rc = read_root(root); rc != 0) return rc;
    if (bytes::load16le(root.data() + rhdb_root::type) == kClose) {
      co_trc2(ctx, 2, TRC_RB, fn, "Stopping recursion for close request");
      name_command(Q_RESCHED_CMD);
      uint8_t* blk = e->type_data + kReschedData;
      std::memcpy(blk, root.data() + rhdb_root::sched_block, rhdb_sched::len);
      co_trc2(ctx, 2, TRC_RB, fn, "Stop recursion setting");
      date_time now{};
      co_date_time(ctx, &now.date, &now.time);
      now.time.second = 0;
      std::memcpy(blk + kBlkRecStopDate, &now.date, 4);
      std::memcpy(blk + kBlkRecStopTime, &now.time, 4);
      TargetRecord t;
      if (uint16_t rc = t.read(ctx, t_->targetname); rc != 0) return rc;
      t.mob() &= static_cast<uint8_t>(~kRecurSaved);
      mob_conn_stat_ = t.mob();
      if (uint16_t rc = t.write(ctx); rc != 0) return rc;
    } else {
      name_command(Q_CANCEL_CMD);
    }
  } else if ((mob_conn_stat_ & kRecurSaved) && type == kOpen) {
    co_trc2(ctx, 2, TRC_RB, fn, "Temporarily change existing request into a reschedule");
    if (uint16_t rc = read_root(root); rc != 0) return rc;
    name_command(Q_RESCHED_CMD);
    uint8_t* blk = e->type_data + kReschedData;
    std::memcpy(blk, root.data() + rhdb_root::sched_block, rhdb_sched::len);
    const QE_EXEC_WINDOW& w = e->exec_time_wnd;
    if (is_open_slot) {
      co_trc2(ctx, 2, TRC_RB, fn, "Updating OPEN req ...");
      std::memcpy(blk + kBlkNotbefTime, &w.notbef.time, 4);
      std::memcpy(blk + kBlkNotaftTime, &w.notaft.time, 4);
      if (co_date_diff(ctx, &w.notbef.date, &w.notaft.date) != 0) {
        co_trc2(ctx, 2, TRC_RB, fn, "Increasing of 1 the notaft date ...");
        mrx_date nb{};
        std::memcpy(&nb, blk + kBlkNotbefDate, 4);
        const mrx_date na = next_day(ctx, nb);
        std::memcpy(blk + kBlkNotaftDate, &na, 4);
      }
      std::memcpy(&new_open_notaft_.date, blk + kBlkNotaftDate, 4);
      std::memcpy(&new_open_notaft_.time, blk + kBlkNotaftTime, 4);
    } else {
      co_trc2(ctx, 2, TRC_RB, fn, "Updating CLOSE req ...");
      std::memcpy(blk + kBlkSchedDate, &new_open_notaft_.date, 4);
      std::memcpy(blk + kBlkSchedTime, &new_open_notaft_.time, 4);
    }
    keep_ = false;  // the existing requests carry the new times
  } else if ((mob_conn_stat_ & kRecurSaved) && type == kClose && (cf & kUseSchedTime2)) {
    co_trc2(ctx, 2, TRC_RB, fn, "The previous Q_OPEN_ has already done the work: (update)");
    e->type = type;
    e->category = QE_REQUEST;
    stop = true;
    return 0;
  } else {
    name_command(Q_CANCEL_CMD);
  }
  uint16_t rc = rbh_get_seqno(ctx, e->req_id.user, &e->req_id.seq_no);
  if (rc == 0) rc = rh_sched_req(ctx, e, s_.length);
  if (rc == 0 || rc == RQ_NOT_RUNNING) std::memset(&slot, 0, sizeof slot);
  e->type = type;
  e->category = QE_REQUEST;
  bytes::store16le(e->type_data, cf);
  return rc == RQ_NOT_RUNNING ? 0 : rc;
}

uint16_t rh::ConnWindow::run() {
  CO_CTX ctx = s_.ctx;
  QUEUE_ENTRY* e = s_.e;
  const int count = s_.targets ? s_.targets->count : 0;
  if (count != 1) {
    co_trc2(ctx, 2, TRC_RB, "rb_sched_request", "No target found (%d)/target count incorrect (%d)",
            s_.targets ? 1 : 0, count);
    return RB_RC_BAD_REQUEST;
  }
  if (uint16_t rc = lock_target(); rc != 0) return rc;
  const bool open = t_->status_flags & SH_CONN_WIN_OPEN;
  const bool recovery = all_ff(t_->close_req);
  const bool recovering_out = recovery && !open, recovering_in = recovery && open;
  open_pending_ = !recovery && pending(t_->open_req);
  close_pending_ = !recovery && pending(t_->close_req);
  default_duration();
  if (!open_pending_ || !close_pending_)
    if (uint16_t rc = collect_pending(); rc != 0) return rc;
  clear_recovery_ = recovery;
  if (e->type == kOpen && open) {
    co_log2(ctx, KVXRB170I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return RB_RC_WINDOW_OPEN;
  }
  decide(open, recovering_out, recovering_in);
  if (uint16_t rc = update_target_record(); rc != 0) return rc;
  bool stop = false;
  uint16_t rc = remove_open_ ? remove(t_->open_req, true, stop) : 0;
  if (rc == 0 && !stop && remove_close_) rc = remove(t_->close_req, false, stop);
  if (rc != 0 || stop) {
    keep_ = false;
    return rc;
  }
  if (clear_recovery_) {
    std::memset(&t_->open_req, 0, sizeof t_->open_req);
    std::memset(&t_->close_req, 0, sizeof t_->close_req);
  }
  if (keep_) return 0;
  if (e->type == kOpen && (conn_flags(e) & kResetOnClose)) {
    TargetRecord t;
    if (uint16_t rc = t.read(ctx, t_->targetname); rc != 0) return rc;
    t.mob() &= static_cast<uint8_t>(~kRecurSaved);
    return t.write(ctx);
  }
  return 0;
}

uint16_t rh::ConnWindow::record_id() {
  CO_CTX ctx = s_.ctx;
  QUEUE_ENTRY* e = s_.e;
  if (!t_) return 0;
  const uint16_t cf = conn_flags(e);
  if (e->type == kClose && (e->rec_type != 0 || (cf & kResetOnClose))) {
    TargetRecord t;
    if (uint16_t rc = t.read(ctx, t_->targetname); rc != 0) return rc;
    if (cf & kResetOnClose) {
      co_trc2(ctx, 2, TRC_RB, "rb_sched_request", "... resetting flag in target config record");
      t.mob() &= static_cast<uint8_t>(~kRecurSaved);
    } else {
      co_trc2(ctx, 2, TRC_RB, "rb_sched_request", "... saving info in target config record");
      t.mob() |= kRecurSaved;
    }
    if (uint16_t rc = t.write(ctx); rc != 0) return rc;
  }
  std::memcpy(e->type == kOpen ? &t_->open_req : &t_->close_req, &e->req_id, sizeof(req_id));
  release();
  return 0;
}
