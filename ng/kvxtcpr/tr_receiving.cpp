// DS_RCV_RECEIVING: one receiving phase of the receiver, from the turn to
// receive until the partner hands it back (225), the conversation ends (30)
// or a stop or failure ends the phase (29). A stop check comes before each
// wait for the next unit.
//
// This is the phase's first version: it takes the partner's REVERSE,
// DEALLOC and ERROR, failures of the conversation and the stop check. A
// data segment counts as traffic for the idle detector. The first segment
// of each MU is pre-parsed: a DTMU, DRMU or DCMU whose MU_ID the MU_ID
// handler accepts goes, segment by segment, through the parser and its
// objects into the store, and its end is logged (KVXTC321I: kind, MU_ID,
// bytes stored); a control MU, a refused or malformed one is logged
// (KVXTC320W) and its segments dropped. Nothing is answered yet. The
// machine is the whole table of the phase; the handlers of distribution and
// control MUs (the actions of states 3 to 9) are not here yet, so the
// segment's row (3, 44) leads straight to the stop check.
//
//   1 --1--> 10 stop check --42--> 2 receive --5--> 3 dropped --44--> 10 ...
//            10 --43--> 1 (29, KVXTC049I)
//            2 --7 the partner's ERROR, answered--> 2 receive
//            2 --225--> 1 (225); 2 --6/32--> 1 (30); 2 --8--> 1 (29)
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/receiver.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kName = "DS_RCV_RECEIVING";

constexpr TU_FSM_ROW kRows[] = {
    {1, 1, 10, 14},   {2, 5, 3, 2},     {2, 6, 1, 4},     {2, 7, 2, 1},    {2, 8, 1, 5},     {2, 32, 1, 4},
    {2, 225, 1, 3},   {3, 44, 10, 14},  {3, 1011, 4, 6},  {3, 1012, 5, 7}, {3, 1013, 6, 8},  {3, 1014, 7, 9},
    {3, 1015, 9, 13}, {3, 1016, 8, 10}, {3, 1017, 1, 5},  {4, 6, 1, 4},    {4, 8, 1, 5},     {4, 22, 10, 14},
    {4, 44, 10, 14},  {4, 51, 1, 3},    {4, 52, 1, 5},    {4, 53, 1, 11},  {4, 55, 1, 11},   {5, 44, 10, 14},
    {5, 45, 1, 5},    {6, 44, 10, 14},  {7, 44, 10, 14},  {7, 45, 1, 5},   {8, 6, 1, 4},     {8, 52, 1, 5},
    {8, 63, 1, 11},   {9, 44, 10, 14},  {9, 45, 1, 5},    {10, 42, 2, 1},  {10, 43, 1, 5},
};
constexpr TU_FSM kFsm{kName, kRows, 10};

using Outcome = TU_FSM_OUTCOME;

const char* conn_name(CO_CTX ctx, char (&name)[17]) { return tu_conn_name(ctx, tu_task(ctx)->conn, name); }

void log_dropped(CO_CTX ctx) {
  char name[17];
  co_log2(ctx, KVXTC320W, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", conn_name(ctx, name), tu_task(ctx)->conv_len);
}

// The end of the MU in work: nothing of it stays open.
void close_mu(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  if (w->agt_open) co_close(ctx, w->agt_fd), w->agt_open = 0, w->agt_fd = -1;
  if (w->svr_writing) gs_term_write(ctx, w->tu.gs_session, 0, nullptr, nullptr), w->svr_writing = 0;
  w->mu_kind = TR_MU_UNKNOWN;
}

void log_found(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  char name[17];
  co_log2(ctx, KVXTC321I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%ld|%lu|%08lX", conn_name(ctx, name),
          tr_mu_kind_name(w->mu_kind), static_cast<long>(w->tu.mu_id), static_cast<unsigned long>(w->stored),
          static_cast<unsigned long>(w->tu.sense));
}

// The first segment of an MU: whether its segments are taken. The MU_ID's
// lock is held only while the handler decides.
bool mu_accepted(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  w->stored = 0;
  t->sense = 0;
  if (tr_preparser(ctx) != TR_EV_DMU) return w->mu_kind = TR_MU_UNKNOWN, false;
  static constexpr uint16_t kInput[] = {0, TR_IN_DTMU, TR_IN_DCMU, TR_IN_DRMU};
  const bool locked = t->mu_id != 0 && tu_muid_lock(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, 1) == 0;
  const uint16_t verdict = tr_mu_id_handler(ctx, kInput[w->mu_kind]);
  if (locked) tu_muid_unlock(ctx, t->conn, t->dir, t->dir_sem, t->mu_id);
  if (verdict == TR_MUID_ACCEPTED) return true;
  w->mu_kind = TR_MU_UNKNOWN;
  return false;
}

// An entry that cannot be held or reloaded fails the store.
uint16_t entry_failed(CO_CTX ctx) {
  tr_build_snacr(ctx, TR_SENSE_STORE, nullptr, 0, nullptr, 0, nullptr, 0);
  return TR_STORE_FAILED;
}

// The parsed header of a DTMU or DRMU becomes the held secure-list entry,
// which the MU_ID's row names for a later DCMU.
uint16_t hold_entry(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  t->loaded_len = w->prs.sl_offset;
  if (tu_sl_add(ctx, t->sl_q, t->entry_buf, t->loaded_len, &t->loaded_elid, &t->loaded_togen) != 0)
    return entry_failed(ctx);
  TU_MUID_ROW image{};
  image.sl_elid = t->loaded_elid;
  image.sl_togen = t->loaded_togen;
  tu_muid_update(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, MU_UPD_SL, &image);
  return TR_STORE_DONE;
}

// A DCMU continues the entry that its MU_ID's row names.
uint16_t reload_entry(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW row{};
  tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
  if (row.sl_elid == TU_NONE16) return entry_failed(ctx);
  t->loaded_len = SL_MAX_LEN;
  if (tu_sl_getelt(ctx, t->sl_q, t->entry_buf, &t->loaded_len, row.sl_elid, &t->loaded_togen) != 0)
    return entry_failed(ctx);
  t->loaded_elid = row.sl_elid;
  return TR_STORE_DONE;
}

// A middle or last Agent Object segment, without its LL.
uint16_t agent_more(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  return co_write(ctx, w->agt_fd, w->tu.conv_buf + 2, static_cast<uint16_t>(w->tu.conv_len - 2)) == 0
             ? TR_STORE_DONE
             : TR_STORE_FAILED;
}

// What the parser's event does to the store; `data` the object bytes of the
// segment.
uint16_t store(CO_CTX ctx, uint16_t event, uint32_t& data) {
  TR_TWS* w = tr_tws(ctx);
  const uint16_t len = w->tu.conv_len;
  const auto then = [](uint16_t rc, auto next) { return rc == TR_STORE_DONE ? next() : rc; };
  switch (event) {
    case TR_EV_HEADER_DONE: return hold_entry(ctx);
    case TR_EV_TAKEN:
      if (w->mu_kind == TR_MU_DCMU && w->prs.parsed && w->tu.loaded_elid == TU_NONE16) return reload_entry(ctx);
      return TR_STORE_DONE;
    case TR_EV_AGENT_FIRST: data = len - 4u; return tr_agt_obj_start(ctx);
    case TR_EV_AGENT_WHOLE: data = len - 4u; return then(tr_agt_obj_start(ctx), [&] { return tr_agt_obj_end(ctx); });
    case TR_EV_AGENT_MIDDLE: data = len - 2u; return agent_more(ctx);
    case TR_EV_AGENT_LAST: data = len - 2u; return then(agent_more(ctx), [&] { return tr_agt_obj_end(ctx); });
    case TR_EV_SERVER_FIRST: data = len - 4u; return tr_svr_obj_start(ctx);
    case TR_EV_SERVER_WHOLE: data = len - 4u; return then(tr_svr_obj_start(ctx), [&] { return tr_svr_obj_end(ctx); });
    case TR_EV_SERVER_MIDDLE: data = len - 2u; return tr_svr_obj_write(ctx, 2);
    case TR_EV_SERVER_LAST:
      data = len - 2u;
      return then(tr_svr_obj_write(ctx, 2), [&] { return tr_svr_obj_end(ctx); });
    default: return TR_STORE_DONE;
  }
}

// Action 2 of this version: one segment taken or dropped.
uint16_t take_segment(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  tu_idle_detector(ctx, TU_EV_UNIT_RECEIVED);
  if (w->mu_kind == TR_MU_UNKNOWN && !mu_accepted(ctx)) {
    log_dropped(ctx);
  } else {
    const uint16_t event = tr_parser(ctx);
    uint32_t data = 0;
    const uint16_t stored = event == TR_EV_PROTOCOL_ERROR ? uint16_t{TR_STORE_FAILED} : store(ctx, event, data);
    if (stored == TR_STORE_DONE) w->stored += data;
    if (stored != TR_STORE_DONE || event == TR_EV_SUFFIX) log_found(ctx), close_mu(ctx);
  }
  w->tu.conv_len = 0;
  return TR_IN_MU_DONE;
}

}  // namespace

uint16_t tr_receiving(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return tu_fsm_next(tu_rcv_buf_mgr(ctx, TU_EV_RECEIVE));
      case 2: return tu_fsm_next(take_segment(ctx));
      case 3: return tu_fsm_done(TU_EV_CHANGE_DIRECTION);
      case 4: return tu_fsm_done(TR_IN_GONE);
      case 5: tr_log_ended(ctx, kName, r); return tu_fsm_done(TU_EV_DEALLOC_ABEND);
      case 14: return tu_fsm_next(tr_stop_check(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
