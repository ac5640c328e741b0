// The new-layout switch of kvxdb31 and the process-wide handle of
// db_open_31, through which the migration writes a table's new file.
//
// The handle is a copy of the task's handle of the table (DBR_TCB) with its
// own engine open context, so that the old file and its new file are open
// side by side with the same file control block (iocb: descriptor list and
// record buffer, which every call uses only while it holds DBR_MEM).
//
// Invariants:
//  1. The handle's iocb is set exactly while its engine context is open; the
//     open counts in the iocb's machine-wide use count like db_open's, so
//     db_close takes it back.
//  2. At most one file is open through the handle: a second db_open_31
//     closes the first once the second is open.
//
// Locks: DBR_MEM (the caller is attached for a group-1 db_id); the switch
// and the handle belong to the process (one task at a time).
#include "mora/db31/kvxdb31.h"

#include <atomic>

#include "mora/co/dir.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/db.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_files.h"
#include "mora/db/kvxdb.h"

namespace {

std::atomic<bool> new_layout{false};
idxfp handle31{};

}  // namespace

bool db31_new_layout() { return new_layout.load(); }

void db31_set_new_layout(bool on) { new_layout.store(on); }

uint16_t db_open_31(CO_CTX ctx, int32_t db_id, idxfp** handle, const char* name) {
  CO_TRACE_FUNCTION(ctx);
  *handle = nullptr;
  iocb* io = nullptr;
  idxfp* table = nullptr;
  if (uint16_t rc = get_file_ptr(ctx, &io, &table, db_id); rc != 0) {
    log_db_msg(ctx, KVXDB110E, db_id);
    return co_trc_fn_.ret(rc);
  }
  char path[256];
  co_get_qlon_path(ctx, path, nullptr);
  co_build_objname(ctx, path, "db", nullptr, sizeof path);
  co_build_objname(ctx, path, name, nullptr, sizeof path);
  idxfp fresh = *table;
  if (uint16_t rc = db_open_file(ctx, io, path, true, &fresh); rc != 0) return co_trc_fn_.ret(rc);
  // Replacing an open handle would leave its file open for good.
  while (handle31.iocb) db_close(ctx, &handle31);
  handle31 = fresh;
  *handle = &handle31;
  return co_trc_fn_.ret(0);
}
