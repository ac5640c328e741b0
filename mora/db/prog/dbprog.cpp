// Shared pieces of the database programs (see dbprog.h).
#include "mora/db/prog/dbprog.h"

#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/ident.h"
#include "mora/co/memory.h"
#include "mora/db/db_files.h"
#include "mora/db/kvxdb.h"

uint16_t db_prog_attach_block(CO_CTX ctx) {
  TCB* task = co_tcb(ctx);
  if (task->dbr_data) return 0;
  auto* tcb = static_cast<DBR_TCB*>(co_malloc(ctx, sizeof(DBR_TCB), 1, "DBR__TCB"));
  if (!tcb) return DBE_NO_MEMORY;
  tcb->cntl = static_cast<DBR_CNTL*>(co_croca(ctx, 3));
  tcb->start_trans_id = -1;
  task->dbr_data = tcb;
  return 0;
}

uint16_t db_prog_file_block(CO_CTX ctx, int32_t db_id) {
  struct Block {
    int32_t db_id;
    const char* name;
    uint16_t key_len;
  };
  static constexpr Block kBlocks[] = {{DB_RQR, "userreq", 76}, {DB_TRG, "trgcfg", 12}, {DB_USR, "users", 24},
                                      {DB_APR, "auth", 24},    {DB_CMS, "cmstatus", 12}, {DB_TG, "trggrp", 72},
                                      {DB_CAT, "catalog", 16}, {DB_COO, "snacorr", 48}};
  for (const Block& b : kBlocks) {
    if (b.db_id != db_id) continue;
    iocb* io = nullptr;
    idxfp* handle = nullptr;
    if (get_file_ptr(ctx, &io, &handle, db_id) != 0) return DBE_IO_ERROR;
    set_datalist(ctx, db_id, io, b.name, b.key_len);
    return 0;
  }
  return DBE_IO_ERROR;
}

std::string db_prog_table_path(CO_CTX ctx, const char* name) {
  char path[256] = {};
  co_get_qlon_path(ctx, path, nullptr);
  co_build_objname(ctx, path, "db", nullptr, sizeof path);
  if (name && *name) co_build_objname(ctx, path, name, nullptr, sizeof path);
  return path;
}
