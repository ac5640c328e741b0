// The purge step of the main loop: a purge that the administration side
// asked for in daca_cntl (state 1) is carried out here, state 2 while it
// runs, 3 when it is complete (with purge_count and purge_rc). Each purged
// entry takes status ST_PURGED and goes back to the input queue, which
// fails it (KVXSH275E).
//
// purge_status: low three bits the state (1 requested, 2 in progress, 3
// complete); 0x04 cleared at start and end; 0x08 a whole queue, else one
// entry (purge_id); 0x10 a connection queue, else a target's agent queue.
//
// Locks: the work-area lock throughout, given back and taken again after
// every 10 purged entries so that the sessions are not kept out; daca_cntl
// is written only under it, but for the final state after a refused relock.
#include <cstring>

#include "mora/co/trace.h"
#include "mora/sw/sh.h"
#include "mora/sw/sh_input.h"

namespace {

constexpr int16_t kState = 0x07;
constexpr int16_t kRequested = 1;
constexpr int16_t kInProgress = 2;
constexpr int16_t kComplete = 3;
constexpr int16_t kBit4 = 0x04;
constexpr int16_t kWhole = 0x08;
constexpr int16_t kSts = 0x10;
constexpr uint16_t kGone = 0x4006;
constexpr uint16_t kRelockEvery = 10;

void set_state(DACA_CNTL* dc, int16_t state) {
  dc->purge_status = static_cast<int16_t>((dc->purge_status & ~(kState | kBit4)) | state);
}

std::string purge_name(const DACA_CNTL* dc) {
  return std::string(dc->purge_name, strnlen(dc->purge_name, sizeof dc->purge_name));
}

// The next element of a whole queue to purge, with its previous element in
// the schedule list; SW_NONE when none is left. A connection queue gives
// up its least urgent element but never the one being served; a target
// gives its last element in the schedule list, then its current element
// when that has not started. An element without a schedule record cannot
// be purged: a target whose only element is such ends the purge.
uint16_t next_to_purge(CO_CTX ctx, SW_Q_ID* q, uint16_t target, uint16_t* prev) {
  SH_TWS* tws = sh_tws(ctx);
  *prev = SW_NONE;
  if (q) return sw_get_purge_qe(ctx, &tws->sw, q);
  uint16_t found = SW_NONE, before = SW_NONE, p = SW_NONE;
  for (uint16_t e = tws->sched_ctl->head; e != SW_NONE; p = e, e = sr_elem(tws->sched_ctl, e)->next) {
    if (sr_elem(tws->sched_ctl, e)->target_idx != target) continue;
    found = e, before = p;
  }
  if (found != SW_NONE) {
    co_trc2(ctx, 3, TRC_SH, "sh_process_purge", "Found queued entry %u", found);
    *prev = before;
    return found;
  }
  const TGT_CONFIG* t = sh_tgt(tws->tcf, target);
  if (t->curr_req == SW_NONE) return SW_NONE;
  const SR_LISTELT* cur = sr_elem(tws->sched_ctl, t->curr_req);
  if ((cur->flags & SR_STARTED) || cur->recptr == SW_NONE) return SW_NONE;
  co_trc2(ctx, 3, TRC_SH, "sh_process_purge", "Found entry %u, queued for DACA", t->curr_req);
  return t->curr_req;
}

// A whole queue; false when the lock could not be taken again.
bool purge_queue(CO_CTX ctx, DACA_CNTL* dc) {
  SH_TWS* tws = sh_tws(ctx);
  const std::string name = purge_name(dc);
  SW_Q_ID q{};
  uint16_t target = 0;
  if (dc->purge_status & kSts) {
    co_trc2(ctx, 3, TRC_SH, "sh_process_purge", "The queue is STS");
    if (!sw_find_q(ctx, &tws->sw, name.c_str(), &q)) {
      co_trc2(ctx, 2, TRC_SH, "sh_process_purge", "The queue no longer exists - quit");
      dc->purge_rc = kGone;
      return true;
    }
  } else {
    co_trc2(ctx, 3, TRC_SH, "sh_process_purge", "The queue is DACA");
    SW_TRG_ID id{};
    std::memcpy(id.targetname, dc->purge_name, sizeof id.targetname);
    if (!sw_get_trg(ctx, &tws->sw, &id)) {
      co_trc2(ctx, 2, TRC_SH, "sh_process_purge", "Target has disappeared - quit");
      dc->purge_rc = kGone;
      return true;
    }
    target = id.tct_index;
  }
  for (uint16_t n = 1;; ++n) {
    uint16_t prev = SW_NONE;
    const uint16_t elem = next_to_purge(ctx, (dc->purge_status & kSts) ? &q : nullptr, target, &prev);
    if (elem == SW_NONE || sr_elem(tws->sched_ctl, elem)->recptr == SW_NONE) {
      co_trc2(ctx, 3, TRC_SH, "sh_process_purge", "No entry found to purge - quit");
      return true;
    }
    sh_purge_entry(ctx, elem, prev);
    if (dc->purge_count < dc->purge_total) ++dc->purge_count;
    if (n % kRelockEvery != 0) continue;
    sw_unlock(ctx, &tws->sw);
    if (sw_lock(ctx, &tws->sw) != 0) {
      co_trc2(ctx, 1, TRC_SH, "sh_process_purge", "Failed to get SW lock - quit");
      return false;
    }
  }
}

}  // namespace

void sh_purge_entry(CO_CTX ctx, uint16_t elem, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  const uint16_t recid = sr_elem(tws->sched_ctl, elem)->recptr;
  if (recid == SW_NONE) {
    co_trc2(ctx, 2, TRC_SH, "sh_purge_entry", "Invalid record id");
    return;
  }
  QUEUE_ENTRY* e = sh_entry(ctx);
  uint16_t len = SH_MAX_ENTRY;
  if (uint16_t rc = co_getelt_secq(ctx, tws->sched_q, e, &len, recid, nullptr); rc != 0) {
    co_trc2(ctx, 1, TRC_SH, "sh_purge_entry", "co_getelt_secq returned error %hd", rc);
    return;
  }
  co_trc2(ctx, 2, TRC_SH, "sh_purge_entry", "Purge entry - set status to ST_PURGED and xfer to input queue");
  e->status = ST_PURGED;
  sr_xfer(ctx, e, len, elem, prev, tws->input_q, recid, 0);
}

void sh_process_purge(CO_CTX ctx) {
  SH_TWS* tws = sh_tws(ctx);
  if (sw_lock(ctx, &tws->sw) != 0) {
    co_trc2(ctx, 3, TRC_SH, "sh_process_purge", "SW shared memory is not initialised - quit");
    return;
  }
  DACA_CNTL* dc = tws->daca_cntl;
  const int16_t state = dc ? static_cast<int16_t>(dc->purge_status & kState) : 0;
  if (!dc || (state != kRequested && state != kInProgress)) {
    sw_unlock(ctx, &tws->sw);
    return;
  }
  co_trc2(ctx, 2, TRC_SH, "sh_process_purge", "Starting purge");
  set_state(dc, kInProgress);
  dc->purge_rc = 0;
  bool locked = true;
  if ((dc->purge_status & kWhole) == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_process_purge", "Purge single entry");
    const uint8_t zero[8] = {};
    uint16_t elem = SW_NONE, prev = SW_NONE;
    dc->purge_rc = sh_corr_q_entry(ctx, &tws->sw, &dc->purge_q_type, dc->purge_id, zero, &elem, &prev);
    if (dc->purge_rc == 0) {
      sh_purge_entry(ctx, elem, prev);
      if (dc->purge_count < dc->purge_total) ++dc->purge_count;
    } else {
      co_trc2(ctx, 2, TRC_SH, "sh_process_purge", "Queue entry not found - quit");
    }
  } else {
    co_trc2(ctx, 2, TRC_SH, "sh_process_purge", "Purge queue");
    locked = purge_queue(ctx, dc);
  }
  co_trc2(ctx, 2, TRC_SH, "sh_process_purge", "Purge complete");
  set_state(dc, kComplete);
  if (locked) sw_unlock(ctx, &tws->sw);
}
