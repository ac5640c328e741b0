// The router's operator commands (tca_admin_cmd), run once per pass of
// the main loop from the command area of MRXNGCTL:
//   0 quiesce, 1 activate, 2 release queue, 3 hold queue,
//   4 purge distribution, 5 purge queue.
//
// Command area (the requester writes, the router answers):
//   cmd_pending  set by the requester last, cleared by the router last
//   cmd_type     the command
//   cmd_conn     connection name; a quiesce keeps its type (0 normal,
//                2 immediate) in the first two bytes
//   cmd_entry    purge distribution: the transmission entry
//   cmd_togen    and the stamp of its secure-list entry (generation 0 is
//                not compared)
//   cmd_result   0, 0x1002 gone or replaced, 0x1003 no such connection,
//                0x1007 in transit
//   purge_*      a queue purge's progress, changed after the answer only
//                under MRXNGRBA
//
// Invariants:
//   1. cmd_result is written before MRXNGRBR is set, cmd_pending cleared
//      after it: a requester woken by the event reads the answer.
//   2. A quiesce only raises tc_exit_type; the whole-TC record of
//      KVXTCHLD keeps the quiesce over a restart.
//   3. A distribution is in transit exactly when its transmission entry
//      has an MU_ID row. The entry's transfer role is not looked at:
//      recovery clears an MU_ID and keeps the role of a distribution that
//      was being sent, and such an entry is purged like any other.
//   4. A purged distribution whose originator asked for exception reports
//      gets one with X'085E0002'; otherwise it is discarded.
//
// Locks: MRXNGSND for the whole of a purge; MRXNGRBA only around the purge
// progress, after the answer (a requester holding it while it waits cannot
// block the router).
#include <cstring>
#include <functional>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/router.h"
#include "mora/co/reqid.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtc/tc_router.h"

namespace {

constexpr const char* kModule = "ng/mrxtcadm";
constexpr uint32_t kSensePurged = 0x085E0002;

enum : uint16_t { kQuiesce = 0, kActivate = 1, kReleaseQ = 2, kHoldQ = 3, kPurgeDist = 4, kPurgeQ = 5 };

void answer(CO_CTX ctx, uint16_t result) {
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  ctl->cmd_result = result;
  __atomic_thread_fence(__ATOMIC_RELEASE);
  co_clear_sema4(ctx, tc_tws(ctx)->admin_resp);
  __atomic_store_n(&ctl->cmd_pending, 0, __ATOMIC_RELEASE);
}

void write_whole_tc(CO_CTX ctx, uint16_t quiesced) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t elid = t->ctl->hold.quiesce_elid;
  if (elid == TU_NONE16) tu_internal_error(ctx, "tca_quiesce", kModule, 1);
  uint8_t bytes[TU_HLD_REC_LEN];
  tu_hld_encode(TU_HLD_REC{1, quiesced, {}, 0}, bytes);
  tu_chk_shutdown(ctx);
  if (co_update_secq(ctx, t->hold_q, bytes, TU_HLD_REC_LEN, elid) != 0) tu_internal_error(ctx, "tca_quiesce", kModule, 2);
}

// The connection named in the command area, TU_NONE16 when none has it.
uint16_t named_conn(CO_CTX ctx) {
  char name[17] = {};
  std::memcpy(name, tu_task(ctx)->ctl->cmd_conn, 16);
  uint16_t index = TU_NONE16;
  return tu_find_conn(ctx, name, &index) == 1 ? index : TU_NONE16;
}


void purge_running(CO_CTX ctx, const std::function<void(MRXNGCTL&)>& change) {
  TC_TWS* w = tc_tws(ctx);
  tc_sem_take(ctx, w->rba_sem, 30);
  change(*tu_task(ctx)->ctl);
  tc_sem_give(ctx, w->rba_sem, 31);
}

uint16_t quiesce(CO_CTX ctx) {
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  const uint16_t type = co::bytes::load16le(ctl->cmd_conn);
  if (type != 0 && type != 2) tu_internal_error(ctx, "tca_quiesce", kModule, 3);
  co_log2(ctx, KVXTC145I, nullptr, CO_MSG_LOG, nullptr, "%hu", type);
  ctl->hold.quiesce_flag = 1;
  const int16_t level = type == 2 ? 2 : 1;
  if (ctl->tc_exit_type < level) ctl->tc_exit_type = level;
  write_whole_tc(ctx, 1);
  return 0;
}

uint16_t activate(CO_CTX ctx) {
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  co_log2(ctx, KVXTC146I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  write_whole_tc(ctx, 0);
  ctl->hold.quiesce_flag = 0;
  ctl->tc_exit_type = ctl->ng_exit_type;
  return 0;
}

uint16_t hold_or_release(CO_CTX ctx, bool hold) {
  const uint16_t conn = named_conn(ctx);
  if (conn == TU_NONE16) return TC_RC_NO_CONN;
  co_trc2(ctx, 3, TRC_TC, hold ? "tca_hold_q" : "tca_release_q",
          hold ? "called to place operator hold on connection %16.16s  id %hu"
               : "called to release hold from connection %16.16s  id %hu",
          tu_task(ctx)->ctl->conns[conn].name, conn);
  if (hold) {
    tu_hold_tx(ctx, conn, TU_HOLD_OPERATOR);
  } else {
    tu_release_tx(ctx, conn, TU_HOLD_OPERATOR);
  }
  return 0;
}

uint16_t purge_dist(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t conn = named_conn(ctx);
  if (conn == TU_NONE16) return TC_RC_NO_CONN;
  co_trc2(ctx, 3, TRC_TC, "tca_purge_dist", "called to purge a distribution from connection %16.16s  id %hu",
          t->ctl->conns[conn].name, conn);
  tc_sem_take(ctx, t->dir_sems[TU_SEND], 32);
  const int32_t index = t->ctl->cmd_entry;
  const TU_TX_ENTRY* all = tu_tx_pool(t->tx);
  uint16_t rc = TC_RC_GONE;
  if (index >= 0 && index < t->tx->pool.capacity && all[index].in_use != 0 && all[index].conn == conn) {
    const togen stamp = t->ctl->cmd_togen;
    rc = tca_purge_common(ctx, conn, index, &stamp);
  }
  tc_sem_give(ctx, t->dir_sems[TU_SEND], 33);
  return rc;
}

// Entries of the connection's chains: 0x1007 in `rc` when one is in transit.
uint16_t count_purgeable(CO_CTX ctx, uint16_t conn, uint16_t* rc) {
  TU_TASK* t = tu_task(ctx);
  const TU_TX_ENTRY* all = tu_tx_pool(t->tx);
  uint16_t n = 0;
  *rc = 0;
  for (const TU_TX_CHAIN& c : t->tx->conn[conn].chain)
    for (int32_t i = c.first; i >= 0; i = all[i].next) {
      if (all[i].muid_row >= 0) {
        *rc = TC_RC_IN_TRANSIT;
      } else {
        ++n;
      }
    }
  return n;
}

void purge_q(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  MRXNGCTL* ctl = t->ctl;
  // Until the answer the requester waits: the progress is written without
  // MRXNGRBA, which that requester may hold.
  ctl->purge_gen = ctl->purge_gen + 1 == 0 ? 1 : ctl->purge_gen + 1;
  ctl->purge_running = 1;
  ctl->purge_result = ctl->purge_total = ctl->purge_left = 0;
  const uint16_t conn = named_conn(ctx);
  if (conn == TU_NONE16) {
    co_trc2(ctx, 3, TRC_TC, "tca_purge_q", "invalid queue id");
    ctl->purge_result = TC_RC_NO_CONN;
    ctl->purge_running = 0;
    answer(ctx, TC_RC_NO_CONN);
    return;
  }
  co_trc2(ctx, 3, TRC_TC, "tca_purge_q", "called to purge queue for connection %16.16s  id %hu", ctl->conns[conn].name,
          conn);
  tc_sem_take(ctx, t->dir_sems[TU_SEND], 34);
  uint16_t rc = 0;
  const uint16_t n = count_purgeable(ctx, conn, &rc);
  ctl->purge_result = rc;
  ctl->purge_total = ctl->purge_left = n;
  answer(ctx, rc);
  co_trc2(ctx, 3, TRC_TC, "tca_purge_q", "admin_resp sema4 released - purging %hu entries asynchronously", n);
  const TU_TX_ENTRY* all = tu_tx_pool(t->tx);
  for (uint16_t p = 0; p < TU_PRIORITIES && n != 0; ++p) {
    for (int32_t i = t->tx->conn[conn].chain[p].first; i >= 0;) {
      const int32_t next = all[i].next;
      if (all[i].muid_row < 0) {
        co_trc2(ctx, 3, TRC_TC, "tca_purge_q", "Purging transmission list entry %hu", static_cast<uint16_t>(i));
        if (tca_purge_common(ctx, conn, i, nullptr) != 0) tu_internal_error(ctx, "tca_purge_q", kModule, 4);
        purge_running(ctx, [&](MRXNGCTL& c) {
          if (c.purge_left == 0 || c.purge_left > c.purge_total) tu_internal_error(ctx, "tca_purge_q", kModule, 5);
          --c.purge_left;
        });
      }
      i = next;
    }
  }
  purge_running(ctx, [&](MRXNGCTL& c) {
    c.purge_running = 0;
    if (c.purge_left != 0) tu_internal_error(ctx, "tca_purge_q", kModule, 6);
  });
  co_trc2(ctx, 3, TRC_TC, "tca_purge_q", "purge complete");
  tc_sem_give(ctx, t->dir_sems[TU_SEND], 35);
}

}  // namespace

uint16_t tca_purge_common(CO_CTX ctx, uint16_t conn, int32_t index, const togen* stamp) {
  TU_TASK* t = tu_task(ctx);
  const TU_TX_ENTRY& e = tu_tx_pool(t->tx)[index];
  if (e.in_use == 0 || e.sl_elid == TU_NONE16) tu_internal_error(ctx, "tca_purge_common", kModule, 7);
  const uint16_t elid = e.sl_elid;
  uint16_t len = SL_MAX_LEN;
  togen seen{};
  t->loaded_elid = TU_NONE16;
  if (tu_sl_getelt(ctx, t->sl_q, t->entry_buf, &len, elid, &seen) != 0)
    tu_internal_error(ctx, "tca_purge_common", kModule, 8);
  if (stamp != nullptr && stamp->gen != 0 && (stamp->token != seen.token || stamp->gen != seen.gen))
    return TC_RC_GONE;
  if (e.muid_row >= 0) return TC_RC_IN_TRANSIT;
  tu_log_for_request(ctx, t->entry_buf, KVXTC147I);
  const bool report = tu_exception_reports(t->entry_buf);
  tu_tx_remove(ctx, conn, t->dir_sems[TU_SEND], 1, index);
  if (report) {
    uint8_t info[TU_RPT_INFO_LEN];
    tu_rpt_info(kSensePurged, info);
    tu_gen_report(ctx, elid, kSensePurged, sizeof info, info, nullptr);
  } else {
    tu_sl_discard(ctx, elid, 0);
  }
  return 0;
}

void tca_admin_cmd(CO_CTX ctx) {
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  if (__atomic_load_n(&ctl->cmd_pending, __ATOMIC_ACQUIRE) == 0) return;
  const uint16_t type = ctl->cmd_type;
  co_trc2(ctx, 3, TRC_TC, "tca_admin_cmd", "command type is %hu", type);
  switch (type) {
    case kQuiesce: return answer(ctx, quiesce(ctx));
    case kActivate: return answer(ctx, activate(ctx));
    case kReleaseQ: return answer(ctx, hold_or_release(ctx, false));
    case kHoldQ: return answer(ctx, hold_or_release(ctx, true));
    case kPurgeDist: return answer(ctx, purge_dist(ctx));
    case kPurgeQ: return purge_q(ctx);
    default: tu_internal_error(ctx, "tca_admin_cmd", kModule, 9);
  }
}
