// MU_ID resynchronisation (ts_mu_id_resynch): run by the connection's only
// sender when its registry lost its footing (a reset pending, or waiting
// for a new next MU_ID). Every distribution of the connection is taken out
// of transmission and made ready as new, the registry is reset, and RRMUs
// (next MU_ID 1 and the reset time) go to the partner until a RAMU answers
// the last one with the same two values.
//
//   1. flag 4 set (one runs already: 40525, 31); 2. wait until alone
//   (40505 every 5 s); 3. 40506; 4. reset; 5. the control-MU queue purged;
//   6. every row taken out of transmission (40508); its transmission-list
//   entry becomes ready as new when its row is purged;
//   7. exchanges: RRMU queued and the queue sent, then the partner's
//   records until it passes send control back; 8. 40512, 242.
//   Flag 4 is cleared on every way out but the first.
//
// Two things differ from a plain reading of the exchange:
//   - a CRMU without MU_ID (the partner's quiesce notice) cannot be looked
//     up: it is ignored with 40619, as the CRMU handler does;
//   - a distribution whose MU_ID the partner has completed must not go
//     again as new. Its row and MU_ID record stay (off the MU_ID timer
//     chain, answered as its purge would leave it) until the partner
//     agrees on the reset, so that a sender killed mid-exchange leaves
//     them for the next one: the router's rebuild keeps them, in CQMU
//     PENDING, and the registry still waits for a resynchronisation. A distribution that the partner reports
//     COMPLETED under its old MU_ID is discarded (it was delivered) as a
//     CRMU COMPLETED would discard it, disposition on record first. The
//     rest are purged, made ready as new and rewritten as new once the
//     RAMU matches; an exchange that fails puts their rows back on the
//     timer chain, so that the router's query brings the next sender.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/exec.h"
#include "mora/co/log.h"
#include "mora/co/msg/sender.h"
#include "mora/co/msg/sender_replies.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

namespace {

constexpr const char* kFn = "ts_mu_id_resynch";
constexpr const char* kModule = "ng/mrxtsrsy";
constexpr uint16_t kDone = 242, kRunning = 31, kGone = TS_IN_GONE, kAbend = TU_EV_DEALLOC_ABEND;
constexpr uint32_t kWaitMs = 5000;

// A distribution taken out of transmission, with the MU_ID and row it had.
struct TakenOut {
  int32_t mu_id;
  int32_t row;
  uint16_t elid;
};

struct Exchange {
  TU_DATE_TIME reset{};  // the time of the last RRMU
  bool matched = false;
  std::vector<TakenOut> taken;   // rows kept until the partner agrees
  std::vector<uint16_t> renew;   // entries to rewrite as new once it has
};

void log_name(CO_CTX ctx, uint16_t message) {
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%s", TsConnName(ctx).text);
}

// The registry reset with a new time, next MU_ID `next` (0: it waits for one).
void reset(CO_CTX ctx, int32_t next, TU_DATE_TIME* at, bool new_time) {
  TU_TASK* t = tu_task(ctx);
  if (new_time) tu_set_timestamp(ctx, at);
  uint8_t resynch[sizeof TU_MUID_REG::resynch] = {};
  std::memcpy(resynch, at, sizeof *at);
  tu_muid_reset(ctx, t->conn, t->dir, t->dir_sem, next, resynch);
}

void wait_alone(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  for (uint16_t n; (n = t->ctl->conns[t->conn].send_task_count) > 1;) {
    co_log2(ctx, KVXTC059I, nullptr, CO_MSG_LOG, nullptr, "%d|%s", n - 1, TsConnName(ctx).text);
    co_delay(ctx, kWaitMs);
    tu_chk_shutdown(ctx);
  }
}

// A transmission-list entry whose MU_ID was purged becomes ready as new.
void ready_as_new(CO_CTX ctx, int32_t index) {
  TU_TASK* t = tu_task(ctx);
  TU_TX_ENTRY& e = tu_tx_pool(t->tx)[index];
  if (e.in_use == 0 || e.conn != t->conn || e.ready != TC_TX_NOT_READY) tu_internal_error(ctx, kFn, kModule, 2);
  e.ready = TC_TX_READY;
  TU_TX_CHAIN& c = t->tx->conn[t->conn].chain[e.prty_idx];
  if (++c.xmit_ready > c.entry_count) tu_internal_error(ctx, kFn, kModule, 3);
  tu_tx_no_timer(ctx, t->conn, index);
}

// Step 6: every row of the connection taken out under the registry
// semaphore. A row of a distribution stays, off the timer chain, until the
// exchanges end; any other is purged now.
void take_out_of_transmission(CO_CTX ctx, Exchange& x) {
  TU_TASK* t = tu_task(ctx);
  const TU_MUID_REG& g = t->mus->reg[t->conn][t->dir];
  const TU_MUID_ROW* rows = tu_muid_rows(t->mus);
  tu_sem_take(ctx, t->dir_sem, kFn);
  for (int32_t row = g.head; row >= 0;) {
    const TU_MUID_ROW r = rows[row];
    if (r.state == MU_PURGED) tu_internal_error(ctx, kFn, kModule, 4);
    co_trc2(ctx, 1, TRC_TC, kFn, "purging MU_ID %ld", static_cast<long>(r.mu_id));
    co_log2(ctx, KVXTC062I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%hu", TsConnName(ctx).text,
            static_cast<long>(r.mu_id), r.state);
    if (r.sl_elid != TU_NONE16 && r.tx_index >= 0) {
      x.taken.push_back({r.mu_id, row, r.sl_elid});
      tu_muid_no_timer(ctx, t->conn, t->dir, row);
    } else {
      tu_muid_purge(ctx, t->conn, t->dir, t->dir_sem, 1, r.mu_id, row);
      if (g.head == row) tu_internal_error(ctx, kFn, kModule, 5);
      if (r.tx_index >= 0) ready_as_new(ctx, r.tx_index);
    }
    row = r.next;
  }
  tu_sem_give(ctx, t->dir_sem, kFn);
}

// The partner agreed: the rows kept are purged and their transmission-list
// entries made ready as new; their secure-list entries are rewritten as new
// when the exchanges end.
void purge_taken(CO_CTX ctx, Exchange& x) {
  TU_TASK* t = tu_task(ctx);
  const TU_MUID_ROW* rows = tu_muid_rows(t->mus);
  tu_sem_take(ctx, t->dir_sem, kFn);
  for (const TakenOut& d : x.taken) {
    const int32_t index = rows[d.row].tx_index;
    tu_muid_purge(ctx, t->conn, t->dir, t->dir_sem, 1, d.mu_id, d.row);
    ready_as_new(ctx, index);
    x.renew.push_back(d.elid);
  }
  x.taken.clear();
  tu_sem_give(ctx, t->dir_sem, kFn);
}

// The exchanges failed: the rows kept wait for the router's query again.
void back_on_timer(CO_CTX ctx, const Exchange& x) {
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->dir_sem, kFn);
  for (const TakenOut& d : x.taken) tu_muid_timer(ctx, t->conn, t->dir, d.row);
  tu_sem_give(ctx, t->dir_sem, kFn);
}

// The control-MU queue sent: 0, or the result to return.
uint16_t send_queue(CO_CTX ctx) {
  for (;;) {
    co_trc2(ctx, 1, TRC_TC, kFn, "reading next CMU from CMU queue");
    switch (const uint16_t rc = ts_send_cmu(ctx, TS_IN_SEND_CMUS)) {
      case TS_IN_CMU_SENT: continue;
      case TS_IN_NO_CMU:
      case TU_EV_PROGRAM_ERROR: return 0;
      case TU_EV_CONV_FAILURE: co_trc2(ctx, 1, TRC_TC, kFn, "conv failed during send of CMU"); return kGone;
      case TU_EV_PROTOCOL_ERROR: co_trc2(ctx, 1, TRC_TC, kFn, "protocol error during send of CMU"); return kAbend;
      default: co_trc2(ctx, 1, TRC_TC, kFn, "send_rc = %hu", rc); tu_internal_error(ctx, kFn, kModule, 6);
    }
  }
}

uint16_t receive(CO_CTX ctx) {
  uint16_t rc;
  while ((rc = tu_rcv_buf_mgr(ctx, TU_EV_RECEIVE)) == TU_EV_PROGRAM_ERROR) {
  }
  return rc;
}

uint16_t queue_prmu(CO_CTX ctx) {
  ts_build_prmu(ctx, tu_task(ctx)->mu_id);
  return ts_queue_cmu(ctx, TU_NONE) == TU_CMUQ_DONE ? 0 : kAbend;
}

// A distribution taken out that the partner completed under its old MU_ID
// was delivered: discarded, purged and answered with a PRMU, as a CRMU
// COMPLETED outside the exchange is.
uint16_t delivered(CO_CTX ctx, Exchange& x, std::vector<TakenOut>::iterator it) {
  TU_TASK* t = tu_task(ctx);
  t->muid_row = it->row;
  t->tx_index = tu_muid_rows(t->mus)[it->row].tx_index;
  x.taken.erase(it);
  ts_load_row_entry(ctx, ts_row(ctx), kFn);
  ts_log_delivered(ctx);
  return ts_purge_on_crmu(ctx, 182) == TS_REACT_DONE ? 0 : kAbend;
}

uint16_t on_crmu(CO_CTX ctx, Exchange& x) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t reported = ts_tws(ctx)->rcvr_state;
  co_trc2(ctx, 1, TRC_TC, kFn, "received CRMU");
  if (t->mu_id == 0) {
    log_name(ctx, KVXTC173I);
    return 0;
  }
  const auto kept = std::find_if(x.taken.begin(), x.taken.end(), [&](const TakenOut& d) { return d.mu_id == t->mu_id; });
  if (kept != x.taken.end() && reported == MU_COMPLETED) return delivered(ctx, x, kept);
  TU_MUID_ROW r{};
  // A row kept for the exchange answers as its purge would leave it: gone.
  if (kept == x.taken.end()) tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, TU_NONE, &r);
  const TsConnName name(ctx);
  if (r.state == MU_PURGED) {
    co_trc2(ctx, 1, TRC_TC, kFn, "MU_ID is PURGED - generating PRMU");
    co_log2(ctx, KVXTC177I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%ld", name.text, reported,
            static_cast<long>(t->mu_id));
    return queue_prmu(ctx);
  }
  co_trc2(ctx, 1, TRC_TC, kFn, "MU_ID is NOT_ASSIGNED");
  co_log2(ctx, KVXTC178I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%ld", name.text, reported,
          static_cast<long>(t->mu_id));
  if (reported == MU_PURGED || reported == MU_NOT_ASSIGNED) return 0;
  co_trc2(ctx, 1, TRC_TC, kFn, "CRMU reports active state - send PRMU");
  return queue_prmu(ctx);
}

uint16_t on_remu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 1, TRC_TC, kFn, "received REMU");
  uint16_t parsed = TS_IN_NO_SNACR;
  while (parsed == TS_IN_NO_SNACR) {
    co_trc2(ctx, 1, TRC_TC, kFn, "receiving rest of REMU");
    switch (const uint16_t rc = receive(ctx)) {
      case TU_EV_OK: parsed = ts_parse_snacr(ctx); break;
      case TU_EV_CONV_FAILURE:
      case TU_EV_DEALLOC_NORMAL:
        co_trc2(ctx, 1, TRC_TC, kFn, "conv failed or deallocated during REMU receive");
        return kGone;
      case TU_EV_PROTOCOL_ERROR:
      case TU_EV_CHANGE_DIRECTION: co_trc2(ctx, 1, TRC_TC, kFn, "protocol error during REMU receive"); return kAbend;
      default: co_trc2(ctx, 1, TRC_TC, kFn, "rcv_rc = %hu", rc); tu_internal_error(ctx, kFn, kModule, 7);
    }
  }
  if (parsed == TS_IN_SNACR) {
    co_log2(ctx, KVXTC064W, nullptr, CO_MSG_LOG, nullptr, "%s|%04hx|%04hx|%ld", TsConnName(ctx).text,
            ts_hi(t->sense), ts_lo(t->sense), static_cast<long>(t->mu_id));
    return 0;
  }
  co_log2(ctx, KVXTC013E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", TsConnName(ctx).text, "CMU");
  return kAbend;
}

void on_ramu(CO_CTX ctx, Exchange& x) {
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 1, TRC_TC, kFn, "received RAMU");
  if (t->mu_id == 1 && tu_comp_time(ctx, &ts_tws(ctx)->ramu_datetime, &x.reset) == 0) {
    co_trc2(ctx, 1, TRC_TC, kFn, "RAMU matches RRMU - completing resynch");
    purge_taken(ctx, x);
    reset(ctx, 1, &x.reset, false);
    x.matched = true;
    return;
  }
  co_trc2(ctx, 1, TRC_TC, kFn, "RAMU does not match RRMU");
  log_name(ctx, KVXTC063W);
}

// One record of the partner: 0 to go on, else the result to return.
uint16_t on_record(CO_CTX ctx, Exchange& x) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t kind = ts_parse_cmu(ctx);
  t->loaded_elid = TU_NONE16;
  t->loaded_len = 0;
  switch (kind) {
    case TS_IN_CRMU: return on_crmu(ctx, x);
    case TS_IN_REMU: return on_remu(ctx);
    case TS_IN_RAMU: on_ramu(ctx, x); return 0;
    default: return kAbend;
  }
}

// One exchange (step 7): 0 when the partner passed send control back, else
// the result to return.
uint16_t exchange(CO_CTX ctx, Exchange& x) {
  co_trc2(ctx, 1, TRC_TC, kFn, "resetting MU_ID registry");
  reset(ctx, 0, &x.reset, true);
  ts_build_rrmu(ctx, 1, &x.reset);
  if (ts_queue_cmu(ctx, TU_NONE) != TU_CMUQ_DONE) return kAbend;
  if (const uint16_t rc = send_queue(ctx); rc != 0) return rc;
  for (;;) {
    switch (const uint16_t rc = receive(ctx)) {
      case TU_EV_OK:
        if (const uint16_t end = on_record(ctx, x); end != 0) return end;
        break;
      case TU_EV_CONV_FAILURE:
      case TU_EV_DEALLOC_NORMAL: co_trc2(ctx, 1, TRC_TC, kFn, "conv failed or deallocated during receive"); return kGone;
      case TU_EV_PROTOCOL_ERROR: co_trc2(ctx, 1, TRC_TC, kFn, "protocol error during receive"); return kAbend;
      case TU_EV_CHANGE_DIRECTION: return 0;
      default: co_trc2(ctx, 1, TRC_TC, kFn, "rcv_rc = %hu", rc); tu_internal_error(ctx, kFn, kModule, 8);
    }
  }
}

// The distributions taken out that were not delivered lose their old MU_ID
// (their rows went with the reset).
void made_new(CO_CTX ctx, const std::vector<uint16_t>& elids) {
  TU_TASK* t = tu_task(ctx);
  for (const uint16_t elid : elids) {
    t->loaded_elid = TU_NONE16;
    tu_load_entry(ctx, elid, kFn);
    ts_entry_new(ctx);
  }
  t->loaded_elid = TU_NONE16;
  t->loaded_len = 0;
}

uint16_t run(CO_CTX ctx, Exchange& x) {
  TU_TASK* t = tu_task(ctx);
  wait_alone(ctx);
  log_name(ctx, KVXTC060I);
  reset(ctx, 0, &x.reset, true);
  tu_cmuq_purge(ctx, t->conn, t->dir, t->dir_sem);
  take_out_of_transmission(ctx, x);
  while (!x.matched)
    if (const uint16_t rc = exchange(ctx, x); rc != 0) return rc;
  log_name(ctx, KVXTC066I);
  return kDone;
}

}  // namespace

uint16_t ts_mu_id_resynch(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  uint16_t old = 0;
  tu_muid_reg_flag(ctx, t->conn, t->dir, t->dir_sem, MU_REG_RESYNCH_IN_PROGRESS, 0, &old);
  if (old & MU_REG_RESET_PENDING) {
    log_name(ctx, KVXTC077I);
  } else if (old & MU_REG_RESYNCH_PENDING) {
    log_name(ctx, KVXTC078I);
  }
  if (old & MU_REG_RESYNCH_IN_PROGRESS) {
    log_name(ctx, KVXTC079I);
    return co_trc_fn_.ret(kRunning);
  }
  Exchange x;
  const uint16_t result = run(ctx, x);
  back_on_timer(ctx, x);
  made_new(ctx, x.renew);
  tu_muid_reg_flag(ctx, t->conn, t->dir, t->dir_sem, 0, MU_REG_RESYNCH_IN_PROGRESS, nullptr);
  return co_trc_fn_.ret(result);
}
