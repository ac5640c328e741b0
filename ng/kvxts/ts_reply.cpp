// Steps that the answers to the partner's reports share: the MU_ID's row,
// its distribution's secure-list entry, the purge and the control MUs they
// queue for the partner.
//
// A purge deletes the row of an MU_ID below the registry's next MU_ID; a
// PRMU queued after it is queued without a row link, since the deleted row
// may go to a new MU_ID before the PRMU is sent.
#include <cstddef>

#include "mora/co/msg/sender_replies.h"
#include "mora/co/reqid.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

TU_MUID_ROW ts_row(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW row{};
  tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
  return row;
}

void ts_row_again(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_muid_row_again(ctx);
  t->tx_index = t->muid_row >= 0 ? tu_muid_rows(t->mus)[t->muid_row].tx_index : TU_NONE;
}

void ts_load_row_entry(CO_CTX ctx, const TU_MUID_ROW& row, const char* function) {
  if (row.sl_elid == TU_NONE16) tu_internal_error(ctx, function, "ng/mrxtsrpl", 1);
  tu_load_entry(ctx, row.sl_elid, function);
}

void ts_entry_new(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_sl_clear_muid(t->entry_buf);
  tu_sl_update(ctx, t->sl_q, t->entry_buf, t->loaded_len, t->loaded_elid);
}

void ts_log_delivered(CO_CTX ctx) {
  const uint8_t* e = tu_task(ctx)->entry_buf;
  if (e[SL_REQ_ID + offsetof(req_id, server)] != 0) tu_log_for_request(ctx, e, KVXTC201I);
}

uint16_t ts_purge_mu_id(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t in = ts_mu_id_reg(ctx, 414);
  if (t->muid_row >= 0) {
    const TU_MUID_ROW& r = tu_muid_rows(t->mus)[t->muid_row];
    if (r.in_use == 0 || r.mu_id != t->mu_id) t->muid_row = TU_NONE;
  }
  return in;
}

uint16_t ts_queue_cmu(CO_CTX ctx, int32_t row) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  return tu_cmuq_write(ctx, t->conn, t->dir, t->dir_sem, 0, w->cmu_length, w->cmu_buffer, row);
}

uint16_t ts_queue_prmu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  ts_build_prmu(ctx, t->mu_id);
  return ts_queue_cmu(ctx, t->muid_row);
}

uint16_t ts_queue_cqmu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  ts_build_cqmu(ctx, t->mu_id, ts_row(ctx).instance);
  return ts_queue_cmu(ctx, t->muid_row);
}

uint16_t ts_purge_as_new(CO_CTX ctx) {
  const uint16_t in = ts_purge_mu_id(ctx);
  ts_entry_new(ctx);
  return in;
}

TsConnName::TsConnName(CO_CTX ctx) { tu_conn_name(ctx, tu_task(ctx)->conn, text); }
