// The nine keyed files of the database: their file control blocks (iocb,
// shared in DBR_CNTL), the task's handles (idxfp, in DBR_TCB), opening with
// recovery of interrupted engine transactions, closing and flushing.
//
// A handle is the address of the task's idxfp of the file. Families take
// their handle from the DBR_TCB handle fields; get_file_ptr maps a db_id to
// its file for this module and the caller transactions.
//
// Locks: called inside a database call; the iocbs change only under DBR_MEM.
#pragma once
#include <cstdint>

#include "mora/db/kvxdb.h"

// Opens all nine files of the task (first attach): 0 or the first failing
// db_open's code (the files opened before it stay open).
uint16_t init_db(CO_CTX ctx);
// The iocb and the task's idxfp of db_id's file: 0, or DBE_BAD_DB_ID (logged
// KVXDB014E) with *iocb null.
uint16_t get_file_ptr(CO_CTX ctx, iocb** iocb, idxfp** idxfp, int32_t db_id);
// Fills the iocb once per machine (no-op when it is initialised).
void set_datalist(CO_CTX ctx, int32_t db_id, iocb* iocb, const char* name, uint16_t key_len);
// Opens db_id's file in the task (or counts a nested open), sharing the
// process's open of it with its other tasks: 0 with *handle set,
// DBE_BAD_DB_ID or DBE_IO_ERROR.
uint16_t db_open(CO_CTX ctx, int32_t db_id, idxfp** handle);
// Opens the file at path with io's descriptor list into the handle h (a new
// engine context, counted in io's use count): clears the write mark of a
// dead writer (when no handle is open machine-wide, or always with
// clear_mark), opens or creates the file, rolls back interrupted
// transactions. 0, or DBE_IO_ERROR with h untouched.
uint16_t db_open_file(CO_CTX ctx, iocb* io, const char* path, bool clear_mark, idxfp* h);
// Opens an open handle's file afresh (a stale state of the engine open):
// the process's open is closed and opened again for every task that holds
// it. 0, or DBE_IO_ERROR with the open closed.
uint16_t db_reopen(CO_CTX ctx, idxfp* handle);
// Closes one open of the handle (the process's open of the file goes with
// the last task that holds it): 0 or DBE_IO_ERROR.
uint16_t db_close(CO_CTX ctx, idxfp* handle);
// Writes the cached blocks of db_id's file: 0, DBE_BAD_DB_ID or DBE_IO_ERROR.
uint16_t db_bflush(CO_CTX ctx, int32_t db_id);
