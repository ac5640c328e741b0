// Caller transactions: several record changes of one keyed file made
// all-or-nothing across database calls. A caller transaction is one update
// bracket of the engine on the file of its db_id (two flushes at its end,
// whatever its size); the task keeps DBR_MEM from db_start_trans to
// db_commit / db_rollback.
//
// State per task (DBR_TCB): trans_flags per db_id (an engine transaction of
// this task is open on the db_id's file), trans_in_prog per group (a caller
// transaction keeps the group's semaphore), start_trans_id.
//
//   none --db_start_trans--> open --db_commit / db_rollback / task end--> none
//
// Locks: inside a database call (DBR_MEM held).
#pragma once
#include <cstdint>

#include "mora/db/kvxdb.h"

// Inside the library (families use them within one call): same results as
// the exports.
uint16_t start_trans(CO_CTX ctx, int32_t db_id);
uint16_t commit(CO_CTX ctx, int32_t db_id);
uint16_t rollback(CO_CTX ctx, int32_t db_id);
// Set or clear the transaction flags of every db_id of db_id's file.
void set_trans_active(CO_CTX ctx, int32_t db_id);
void reset_trans_active(CO_CTX ctx, int32_t db_id);
