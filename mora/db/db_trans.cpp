// Caller transactions: one update bracket of the engine on the keyed file of
// a db_id, kept open across database calls while the task holds DBR_MEM.
// The bracket is atomic on disk (the engine's before-image journal), so the
// transaction costs the two flushes of its end however many records it
// writes (none when it wrote nothing), and a crash anywhere leaves it whole
// or absent. A rollback ends
// the bracket without writing it. DBR_MEM keeps every other task and
// process of the installation away from the keyed files meanwhile, so the
// writer gate that the bracket holds between calls makes no one wait who
// would not wait anyway.
//
//   none (start_trans_id -1, flags 0, trans_in_prog 0)
//     --db_start_trans ok--> open (DBR_MEM kept, the file's flags set,
//                                  trans_in_prog[1] 1)
//     --db_commit / db_rollback (also when they fail) / task end--> none
//
// The flags mark every db_id served by the file (trgcfg 4 5 11 32, userreq
// 17..21 30, snacorr 28 29, otherwise the db_id itself), so the record
// operations of the file's own db_id see the caller's transaction and join
// it instead of beginning their own.
//
// Locks: inside a database call; while a caller transaction is open the
// task holds DBR_MEM between calls.
#include "mora/db/db_trans.h"

#include <span>

#include "mora/co/log.h"
#include "mora/co/msg/db.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_files.h"
#include "mora/db/db_logrec.h"
#include "mora/rf/rf_bracket.h"

namespace {

// The db_id values that share the flags of db_id; empty when it is alone.
std::span<const int32_t> flag_set(int32_t db_id) {
  static constexpr int32_t kTrgcfg[] = {4, 5, 11, 32};
  static constexpr int32_t kUserreq[] = {17, 18, 19, 20, 21, 30};
  static constexpr int32_t kSnacorr[] = {28, 29};
  switch (db_id) {
    case 4: case 5: case 11: case 32: return kTrgcfg;
    case 17: case 18: case 19: case 20: case 21: case 30: return kUserreq;
    case 28: case 29: return kSnacorr;
    default: return {};
  }
}

void set_flags(CO_CTX ctx, int32_t db_id, uint16_t value) {
  DBR_TCB* tcb = db_tcb(ctx);
  std::span<const int32_t> set = flag_set(db_id);
  if (set.empty()) {
    if (static_cast<uint32_t>(db_id) < DB_IDS) tcb->trans_flags[db_id] = value;
    return;
  }
  for (int32_t id : set) tcb->trans_flags[id] = value;
}

// commit and rollback share everything but the engine call at their end.
template <typename End>
uint16_t finish(CO_CTX ctx, int32_t db_id, uint16_t no_file_msg, End end) {
  iocb* io = nullptr;
  idxfp* h = nullptr;
  if (uint16_t rc = get_file_ptr(ctx, &io, &h, db_id); rc != 0) {
    log_db_msg(ctx, no_file_msg, db_id);
    return rc;
  }
  DBR_TCB* tcb = db_tcb(ctx);
  if (!tcb->trans_flags[db_id]) {
    co_trc2(ctx, 2, TRC_DB, "db_trans", "called with no transaction active ... returning OK");
    reset_trans_active(ctx, db_id);
    return 0;
  }
  uint16_t rc = end(h, io);
  if (db_id == tcb->start_trans_id) {
    tcb->trans_in_prog[db_group(db_id)] = 0;
    co_trc2(ctx, 2, TRC_DB, "db_trans", "start_trans_id is %lu set trans_in_prog to FALSE for index %hu",
            static_cast<unsigned long>(db_id), db_group(db_id));
  }
  reset_trans_active(ctx, db_id);
  return rc;
}

// The bracket of the three exports: attach for writing, run, detach.
template <typename Body>
uint16_t export_bracket(CO_CTX ctx, int32_t db_id, Body body) {
  uint16_t rc = dbr_in(ctx, 1, db_id);
  if (rc == 0) rc = body();
  uint16_t out = dbr_out(ctx, 1, db_id, rc);
  return out != 0 ? out : rc;
}

}  // namespace

void set_trans_active(CO_CTX ctx, int32_t db_id) { set_flags(ctx, db_id, 1); }
void reset_trans_active(CO_CTX ctx, int32_t db_id) { set_flags(ctx, db_id, 0); }

uint16_t start_trans(CO_CTX ctx, int32_t db_id) {
  CO_TRACE_FUNCTION(ctx);
  iocb* io = nullptr;
  idxfp* h = nullptr;
  if (uint16_t rc = get_file_ptr(ctx, &io, &h, db_id); rc != 0) {
    log_db_msg(ctx, KVXDB111E, db_id);
    return co_trc_fn_.ret(rc);
  }
  DBR_TCB* tcb = db_tcb(ctx);
  if (tcb->trans_flags[db_id]) {
    co_trc2(ctx, 2, TRC_DB, __func__, "called with transaction active ... returning OK");
    return co_trc_fn_.ret(0);
  }
  int erc = h->iocb ? updbeg(h->cfile) : TL_NOTOPEN;
  if (erc == TL_WRITE || erc == TL_IOERR) {
    // A write or flush of the file failed (a full disk, an I/O error): that
    // is the file's answer, not a stale state of this task. Opened afresh,
    // the begin would try the write again behind the caller's back and the
    // failure would go unseen.
    issue_err_msg(ctx, io->filename, erc, 15);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  if (erc != 0) {
    // The file's state may be stale in this task: open it afresh and try once
    // more.
    co_trc2(ctx, 1, TRC_DB, __func__, "updbeg() rc is %d", erc);
    idxfp* reopened = h;
    if (uint16_t rc = h->iocb ? db_reopen(ctx, h) : db_open(ctx, io->db_id, &reopened); rc != 0)
      return co_trc_fn_.ret(rc);
    if ((erc = updbeg(reopened->cfile)) != 0) {
      issue_err_msg(ctx, io->filename, erc, 15);
      return co_trc_fn_.ret(DBE_IO_ERROR);
    }
  }
  if (tcb->start_trans_id != -1) {
    tcb->trans_in_prog[db_group(db_id)] = 1;
    co_trc2(ctx, 2, TRC_DB, __func__, "start_trans_id is %lu set trans_in_prog to TRUE for index %hu",
            static_cast<unsigned long>(tcb->start_trans_id), db_group(db_id));
  }
  set_trans_active(ctx, db_id);
  return co_trc_fn_.ret(0);
}

uint16_t commit(CO_CTX ctx, int32_t db_id) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(finish(ctx, db_id, KVXDB112E, [&](idxfp* h, iocb* io) -> uint16_t {
    // A bracket end that fails has put the file back: nothing of the
    // transaction is left. A transaction that changed nothing (a pass that
    // only read) has nothing to make durable: it ends without a flush.
    int rc = updchanged(h->cfile) ? updend(h->cfile) : updabort(h->cfile);
    if (rc == TL_LEVEL) rc = updend(h->cfile);
    if (rc == 0) return 0;
    issue_err_msg(ctx, io->filename, rc, 16);
    return DBE_IO_ERROR;
  }));
}

uint16_t rollback(CO_CTX ctx, int32_t db_id) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(finish(ctx, db_id, KVXDB113E, [&](idxfp* h, iocb* io) -> uint16_t {
    int rc = updabort(h->cfile);
    if (rc == 0) return 0;
    issue_err_msg(ctx, io->filename, rc, 5);
    return DBE_IO_ERROR;
  }));
}

uint16_t db_start_trans(CO_CTX ctx, int32_t db_id) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(export_bracket(ctx, db_id, [&] {
    DBR_TCB* tcb = db_tcb(ctx);
    tcb->start_trans_id = db_id;
    co_trc2(ctx, 1, TRC_DB, __func__, "Calling start_trans for db_id %hd", static_cast<int16_t>(db_id));
    uint16_t rc = start_trans(ctx, db_id);
    if (rc != 0) tcb->start_trans_id = -1;
    return rc;
  }));
}

namespace {
// Ends a transaction through `end` (commit or rollback); the caller's
// transaction is over after the call whatever its result.
uint16_t end_export(CO_CTX ctx, int32_t db_id, uint16_t (*end)(CO_CTX, int32_t)) {
  return export_bracket(ctx, db_id, [&] {
    DBR_TCB* tcb = db_tcb(ctx);
    bool ends_callers = db_id == tcb->start_trans_id;
    uint16_t rc = end(ctx, db_id);
    if (rc == 0 || ends_callers) tcb->start_trans_id = -1;
    return rc;
  });
}
}  // namespace

uint16_t db_commit(CO_CTX ctx, int32_t db_id) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(end_export(ctx, db_id, commit));
}

uint16_t db_rollback(CO_CTX ctx, int32_t db_id) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(end_export(ctx, db_id, rollback));
}
