// Sending one distribution: the next transmission-list entry taken
// (ts_get_work_dist), its MU_ID prepared (DS_SEND_SEND_DIST), its DMU built
// and sent segment by segment with the Server Object streamed in
// (DS_SEND_BUILD_SEND_DMU) and, after the last segment, retained until the
// partner reports on it (DS_SEND_CLEANUP_DMU).
//
// Selection, under MRXNGSND for the whole walk (the hold type is read before,
// under MRXNGSSS alone): chains by priority, entries in chain order; a
// restart or resend entry is taken when its MU_ID can be locked (on a held
// connection too), a new one only with hold 0 and fewer active MU_IDs than
// sending conversations. The first acceptable entry wins.
//
// Send dist: 1 --1--> 2 take work --4--> 1 (195)
//            2 --231 new--> 4 assign (entry rewritten once: MU_ID, role 2,
//                             last structure and byte 0, record id) --17--> 5
//            2 --232 restart--> 4 next instance --17--> 5
//            2 --233 resend--> 4 (40641, nothing changes) --17--> 5
//            5 build and send, the MU_ID unlocked after --r--> 1 (r)
// Build/send (states 1 start, 2 first built, 3 sent/more, 4 built, 5 sent/
// Server Object next, 6 read, 7 last built, 8 last sent, 9 ending, 10 the
// conversation failed):
//            build --151/152--> send --5--> build ... ; 152: send, then one
//            gs_read piece fills the next segment behind its header room;
//            the last built --> TRANSFER PENDING --> last send --> retain.
//            A failure goes to its exception machine (ts_except.cpp).
//
// Invariants:
//   1. The MU_ID stays locked from the selection (restart, resend) or the
//      assignment (new) until DS_SEND_BUILD_SEND_DMU returns.
//   2. The MU_ID is TRANSFER PENDING before the last segment is handed to
//      the conversation (before the only one of a one-segment DMU); its
//      record is on disk IN TRANSIT before the first (see
//      transfer_pending for why that is all a power cut needs).
//   3. The Server Object is read one piece per segment, from the builder's
//      read position; every way out of DS_SEND_BUILD_SEND_DMU ends the read
//      through a disposition (retain after the last send, the exception
//      machines otherwise).
//   4. Stop check at every step: in states 2 to 6, a terminate, the task's
//      stop signal or a registry waiting for a new next MU_ID abandons the
//      DMU with X'085E0001' (40504 unless the task was told to stop): the
//      clean-up machine when nothing was sent yet, else the encode one.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sender_dist.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

namespace {

constexpr const char* kModule = "ng/mrxtsdmu";
constexpr const char* kSendDist = "DS_SEND_SEND_DIST";
constexpr const char* kBuildSend = "DS_SEND_BUILD_SEND_DMU";
constexpr const char* kCleanup = "DS_SEND_CLEANUP_DMU";

constexpr TU_FSM_ROW kSendDistRows[] = {
    {1, 1, 2, 1},   {2, 4, 1, 3},   {2, 231, 4, 5}, {2, 232, 4, 6}, {2, 233, 4, 17}, {4, 17, 5, 9},
    {5, 6, 1, 11},  {5, 7, 1, 10},  {5, 8, 1, 13},  {5, 20, 1, 16}, {5, 22, 1, 15},  {5, 23, 1, 14},
};
constexpr TU_FSM kSendDistFsm{kSendDist, kSendDistRows, 5};

constexpr TU_FSM_ROW kBuildSendRows[] = {
    {1, 1, 2, 1},     {2, 151, 3, 2},  {2, 152, 5, 2},  {2, 153, 7, 3},  {2, 154, 9, 4},  {3, 5, 4, 1},
    {3, 6, 10, 4},    {3, 7, 9, 5},    {3, 8, 9, 6},    {4, 151, 3, 7},  {4, 152, 5, 7},  {4, 153, 7, 8},
    {4, 154, 9, 9},   {5, 5, 6, 10},   {5, 6, 10, 4},   {5, 7, 9, 5},    {5, 8, 9, 6},    {6, 9, 4, 1},
    {6, 10, 9, 9},    {6, 157, 4, 11}, {7, 17, 8, 7},   {8, 5, 9, 13},   {8, 6, 10, 4},   {8, 7, 9, 5},
    {8, 8, 9, 6},     {9, 6, 1, 15},   {9, 7, 1, 14},   {9, 8, 1, 16},   {9, 20, 1, 19},  {9, 22, 1, 18},
    {9, 23, 1, 17},   {9, 25, 1, 18},  {10, 20, 1, 15}, {10, 25, 1, 15},
};
constexpr TU_FSM kBuildSendFsm{kBuildSend, kBuildSendRows, 10};

constexpr TU_FSM_ROW kCleanupRows[] = {{1, 1, 2, 1}, {2, 13, 1, 2}, {2, 14, 3, 3}, {3, 2, 1, 4}};
constexpr TU_FSM kCleanupFsm{kCleanup, kCleanupRows, 3};

// Inputs of these machines.
enum : uint16_t {
  kTakenNew = 231,
  kTakenRestart = 232,
  kTakenResend = 233,
  kPieceRead = 9,
  kReadFailed = 10,
  kLastPieceRead = 157,
  kExceptionHandled = 25,
};
// MU_ID events of the registry machine.
enum : uint16_t { kAssign = 402, kRestart = 403, kTransferPending = 409 };
inline constexpr uint32_t kSenseStopped = 0x085E0001;

using namespace ts_fsm;

int32_t entry_mu_id(const TU_TASK* t) { return static_cast<int32_t>(co::bytes::load32le(t->entry_buf + SL_MUID)); }

TU_MUID_ROW row_of(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW r{};
  tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &r);
  return r;
}

// Whether the entry at `index` is to be taken; locks a restart or resend
// entry's MU_ID. MRXNGSND held.
bool acceptable(CO_CTX ctx, const TU_TX_ENTRY& e, uint16_t hold, uint16_t active, uint16_t convs) {
  TU_TASK* t = tu_task(ctx);
  if (e.ready == TC_TX_RESTART || e.ready == TC_TX_RESEND) {
    if (e.muid_row < 0 || e.muid_row >= t->mus->pool.capacity) tu_internal_error(ctx, "ts_get_work_dist", kModule, 1);
    return tu_muid_try_lock(ctx, t->conn, t->dir, tu_muid_rows(t->mus)[e.muid_row].mu_id) == 0;
  }
  return e.ready == TC_TX_READY && hold == TU_HOLD_NONE && active < convs;
}

// Takes entry `index` of chain `prio` for this task: its result.
uint16_t take(CO_CTX ctx, int32_t index, uint16_t prio) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  TU_TX_ENTRY& e = tu_tx_pool(t->tx)[index];
  co_trc2(ctx, 3, TRC_TC, "ts_get_work_dist", "  FOUND WORK");
  if (e.ready == TC_TX_READY) ++e.send_count;
  const uint16_t result = static_cast<uint16_t>(uint16_t{kTakenNew} - uint16_t{TC_TX_READY} + e.ready);
  e.taken = 1;
  e.ready = TC_TX_NOT_READY;
  --t->tx->conn[t->conn].chain[prio].xmit_ready;
  t->tx_index = index;
  w->current_prio_index = prio;
  t->loaded_elid = e.sl_elid;
  t->loaded_len = 0;
  return result;
}

// Action 1 of DS_SEND_SEND_DIST after a taken entry: the entry read, its
// MU_ID looked up and checked against how it was taken.
uint16_t load_taken(CO_CTX ctx, uint16_t taken) {
  TU_TASK* t = tu_task(ctx);
  tu_load_entry(ctx, t->loaded_elid, "ts_send_dist");
  t->mu_id = entry_mu_id(t);
  t->muid_row = TU_NONE;
  if (t->mu_id >= 1) tu_muid_find(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, &t->muid_row);
  bool fits = taken == kTakenNew && t->mu_id < 1;
  if (t->mu_id >= 1 && (taken == kTakenRestart || taken == kTakenResend)) {
    const TU_MUID_ROW r = row_of(ctx);
    fits = t->muid_row >= 0 && (taken == kTakenRestart ? r.state == MU_SUSPENDED
                                                       : r.state == MU_TRANSFER_PENDING && r.instance == 1);
  }
  if (!fits) tu_internal_error(ctx, "ts_send_dist", kModule, 2);
  return taken;
}

// Action 5: a new MU_ID, and the entry rewritten once with it.
uint16_t assign(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t in = ts_mu_id_reg(ctx, kAssign);
  uint8_t* e = t->entry_buf;
  co::bytes::store32le(e + SL_MUID, static_cast<uint32_t>(t->mu_id));
  co::bytes::store16le(e + SL_MUID_LINK, 2);
  co::bytes::store32le(e + SL_LAST_BYTE, 0);
  co::bytes::store16le(e + SL_LAST_STRUCT, 0);
  co::bytes::store16le(e + SL_MUI_ID, row_of(ctx).elid);
  tu_sl_update(ctx, t->sl_q, e, t->loaded_len, t->loaded_elid);
  return in;
}

// Action 17: the whole distribution again under the same MU_ID and instance.
uint16_t resend(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  char name[17];
  co_log2(ctx, KVXTC196I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", tu_conn_name(ctx, t->conn, name),
          static_cast<long>(t->mu_id));
  const uint8_t* e = t->entry_buf;
  if (entry_mu_id(t) != t->mu_id || co::bytes::load16le(e + SL_MUID_LINK) != 2 ||
      co::bytes::load16le(e + SL_LAST_STRUCT) != 0 || co::bytes::load32le(e + SL_LAST_BYTE) != 0)
    tu_internal_error(ctx, "ts_send_dist", kModule, 3);
  return TU_EV_DONE;
}

// Action 9: the DMU built and sent under the MU_ID's lock, released after.
uint16_t build_and_send(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t in = ts_build_snd_dmu(ctx, TS_IN_START);
  tu_muid_unlock(ctx, t->conn, t->dir, t->dir_sem, t->mu_id);
  return in;
}

// What one run of DS_SEND_BUILD_SEND_DMU keeps between its steps.
struct DmuRun {
  uint16_t build_action = TS_BUILD_START;
  uint16_t data_offset = 0;
  uint32_t read_position = 1;
};

uint16_t build(CO_CTX ctx, DmuRun& run, uint16_t action) {
  const uint16_t in = ts_build_dmu(ctx, action, &run.data_offset, &run.read_position);
  run.build_action = TS_BUILD_CONTINUE;
  return in;
}

uint16_t send_segment(CO_CTX ctx) { return tu_send_conv_mgr(ctx, TU_EV_SEND); }

uint16_t read_failed(CO_CTX ctx, uint32_t sense) {
  TU_TASK* t = tu_task(ctx);
  t->sense = sense;
  t->rpt_info_len = 0;
  return kReadFailed;
}

// Action 10: one piece of the Server Object into the segment behind its
// header room; the read opened at the builder's read position first.
uint16_t read_piece(CO_CTX ctx, const DmuRun& run) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  if (w->gs_read_open == 0) {
    FS_UFID server{};
    std::memcpy(&server, t->entry_buf + SL_SERVER_OBJ, sizeof server);
    const uint16_t rc = gs_init_read(ctx, t->gs_session, &server, run.read_position);
    if (rc != GS_RC_OK) {
      char name[17];
      co_log2(ctx, KVXTC057E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", tu_conn_name(ctx, t->conn, name), rc);
      return read_failed(ctx, rc == GS_RC_NOT_FOUND || rc == GS_RC_NO_DATA ? TS_SENSE_BAD_OBJECT : TS_SENSE_NO_OBJECT);
    }
    w->gs_read_open = 1;
  }
  uint16_t delivered = 0;
  const uint16_t rc = gs_read(ctx, t->gs_session, t->conv_buf + run.data_offset,
                              static_cast<uint16_t>(TU_CONV_BUF - run.data_offset), &delivered);
  t->conv_len = static_cast<uint16_t>(run.data_offset + delivered);
  if (rc == GS_RC_OK) return kPieceRead;
  if (rc == GS_RC_EOF) return kLastPieceRead;
  return read_failed(ctx, TS_SENSE_NO_OBJECT);
}

// Action 4: the exception of a DMU of which nothing, or nothing more, goes.
uint16_t clean_exception(CO_CTX ctx, uint16_t input) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t in = ts_clean_except(ctx, TS_IN_START);
  if (input == TU_EV_CONV_FAILURE) {
    TU_MUID_ROW image{};
    image.send_mark = 1;
    tu_muid_update(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, MU_UPD_SEND_MARK, &image);
  }
  return in;
}

// Actions 3 and 8: the MU_ID TRANSFER PENDING before the last segment goes.
// The segment sees the change at once; its record's rewrite is left to the
// next commit of KVXTCMUI by this task (the report's disposition, a state
// or a purge: the first write the partner's answer makes, or the queue's
// close), without a flush of its own. Safe, because a power cut that loses
// it leaves the record as the assignment flushed it before the first
// segment: IN TRANSIT, linked to the entry (flushed too), and the router's
// start settles IN TRANSIT and TRANSFER PENDING alike (CQMU PENDING, the
// partner asked before anything goes again). A record the entry names is
// never unlinked before a flushed write of the record (the purge comes
// first), so the start's relink of an IN TRANSIT record meets no entry this
// sender made new. A kill loses nothing: the write is in the file.
uint16_t transfer_pending(CO_CTX ctx) { return ts_mu_id_reg_later(ctx, kTransferPending); }

// The stop check of DS_SEND_BUILD_SEND_DMU (invariant 4).
void stop_check(CO_CTX ctx, TU_FSM_ROW& r) {
  TU_TASK* t = tu_task(ctx);
  tu_chk_shutdown(ctx);
  if (r.state < 2 || r.state > 6) return;
  uint16_t flags = 0;
  tu_muid_reg_flag(ctx, t->conn, t->dir, t->dir_sem, 0, 0, &flags);
  const bool told = co_tcb(ctx)->sig_dang != 0;
  if (t->ctl->tc_exit_type != 2 && !told && (flags & MU_REG_RESYNCH_PENDING) == 0) return;
  t->sense = kSenseStopped;
  t->rpt_info_len = 0;
  if (!told) {
    char name[17];
    co_log2(ctx, KVXTC058W, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", tu_conn_name(ctx, t->conn, name),
            static_cast<long>(t->mu_id));
  }
  r.action = r.state == 2 ? 4 : 9;
  r.new_state = 9;
}

}  // namespace

uint16_t ts_get_work_dist(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  const uint16_t hold = tu_enquire_tx(ctx, t->conn, nullptr);
  tu_sem_take(ctx, t->dir_sem, "ts_get_work_dist");
  const uint16_t convs = t->ctl->conns[t->conn].send_conv_count;
  const uint16_t active = tu_muid_active(ctx, t->conn, t->dir, t->dir_sem, 1);
  const TU_TX_ENTRY* pool = tu_tx_pool(t->tx);
  uint16_t result = TS_IN_NONE_THERE;
  for (uint16_t prio = 0; prio < TU_PRIORITIES && result == TS_IN_NONE_THERE; ++prio) {
    const TU_TX_CHAIN& c = t->tx->conn[t->conn].chain[prio];
    co_trc2(ctx, 3, TRC_TC, "ts_get_work_dist", "Looking for work at priority %hd", prio);
    co_trc2(ctx, 3, TRC_TC, "ts_get_work_dist", "  Ready count %hd", c.xmit_ready);
    if (c.xmit_ready == 0) continue;
    for (int32_t i = c.first; i >= 0 && result == TS_IN_NONE_THERE; i = pool[i].next) {
      co_trc2(ctx, 3, TRC_TC, "ts_get_work_dist", "  entry ready state %hd", pool[i].ready);
      if (acceptable(ctx, pool[i], hold, active, convs)) {
        result = take(ctx, i, prio);
      } else {
        co_trc2(ctx, 3, TRC_TC, "ts_get_work_dist", "  move to next entry at this priority");
      }
    }
  }
  tu_sem_give(ctx, t->dir_sem, "ts_get_work_dist");
  return co_trc_fn_.ret(result);
}

uint16_t ts_send_dist(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kSendDistFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: {
        const uint16_t taken = ts_get_work_dist(ctx);
        return next(taken == TS_IN_NONE_THERE ? taken : load_taken(ctx, taken));
      }
      case 3: return done(TS_IN_NO_DIST);
      case 5: return next(assign(ctx));
      case 6: return next(ts_mu_id_reg(ctx, kRestart));
      case 9: return next(build_and_send(ctx));
      case 10: return done(TU_EV_PROGRAM_ERROR);
      case 11: return done(TU_EV_CONV_FAILURE);
      case 13: return done(TU_EV_PROTOCOL_ERROR);
      case 14: return done(TS_IN_SENT_RETAINED);
      case 15: return done(TS_IN_NOT_SENT);
      case 16: return done(TS_IN_ABORT);
      case 17: return next(resend(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_build_snd_dmu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  DmuRun run;
  const uint16_t result = tu_fsm_run(
      ctx, kBuildSendFsm, input,
      [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
        switch (r.action) {
          case 1: return next(build(ctx, run, run.build_action));
          case 2: tu_idle_detector(ctx, TU_EV_UNIT_SENT); return next(send_segment(ctx));
          case 3: tu_idle_detector(ctx, TU_EV_UNIT_SENT); return next(transfer_pending(ctx));
          case 4: return next(clean_exception(ctx, r.input));
          case 5: return next(ts_p_err_rcvd(ctx, TS_IN_PROGRAM_ERROR));
          case 6: return next(ts_dmu_prot_err(ctx, TS_IN_PROTOCOL_ERROR));
          case 7: return next(send_segment(ctx));
          case 8: return next(transfer_pending(ctx));
          case 9: return next(ts_dmu_enc_excpt(ctx, TS_IN_START));
          case 10: return next(read_piece(ctx, run));
          case 11: return next(build(ctx, run, TS_BUILD_LAST_DATA));
          case 13: return next(ts_cleanup_dmu(ctx, TS_IN_START));
          case 14: return done(TU_EV_PROGRAM_ERROR);
          case 15: return done(TU_EV_CONV_FAILURE);
          case 16: return done(TU_EV_PROTOCOL_ERROR);
          case 17: return done(TS_IN_SENT_RETAINED);
          case 18: return done(TS_IN_NOT_SENT);
          case 19: return done(TS_IN_ABORT);
          default: return std::nullopt;
        }
      },
      [&](TU_FSM_ROW& r) { stop_check(ctx, r); });
  return co_trc_fn_.ret(result);
}

uint16_t ts_cleanup_dmu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  const uint16_t result = tu_fsm_run(ctx, kCleanupFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: ts_conv_control(ctx, TS_IN_DIST_RETAINED); return next(ts_retain_dist(ctx, TS_RETAIN));
      case 2: return done(TS_IN_SENT_RETAINED);
      case 3: tu_hold_tx(ctx, t->conn, TU_HOLD_SENDER); return next(TS_IN_CMUQ_DONE);
      case 4: return done(TS_IN_NOT_SENT);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
