// The record API's dispatch: the operations table and the contract of a
// record family's functions.
//
// db_ops holds, per db_id (0 to 33), the family's seven functions (null =
// the operation is not offered) and the semaphore group of the type. Each
// record family registers its functions on its own line of the table in
// db_api.cpp.
//
// Contract of a family function: it runs with the task attached and the
// group semaphore of its db_id held (dbr_in); it never detaches; it returns 0
// or a database return code (kvxdb.h); a put that replaced an existing record
// returns DBE_REPLACED, one that added a record 0.
#pragma once
#include <cstdint>

#include "mora/db/kvxdb.h"

using DB_DEL_FN = uint16_t (*)(CO_CTX ctx, uint32_t key_kind, void* key);
using DB_GET_FN = uint16_t (*)(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
using DB_GET_NEXT_FN = uint16_t (*)(CO_CTX ctx, void* list, uint16_t index, void* buffer, uint32_t length);
using DB_GET_MORE_FN = uint16_t (*)(CO_CTX ctx, void* state, void* buffer, uint32_t length);
using DB_PUT_FN = uint16_t (*)(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
using DB_START_LIST_FN = uint16_t (*)(CO_CTX ctx, void* selection, void* list, uint32_t list_size,
                                      uint16_t* count);
using DB_INIT_LIST_FN = uint16_t (*)(CO_CTX ctx, void* selection, void* state, uint32_t state_len);

struct DB_OPS {
  DB_DEL_FN del;
  DB_GET_FN get;
  DB_GET_NEXT_FN get_next;
  DB_GET_MORE_FN get_more;
  DB_PUT_FN put;
  DB_START_LIST_FN start_list;
  DB_INIT_LIST_FN init_list;
  uint16_t sem_group;  // DB_GROUP_FILE or DB_GROUP_MEM
};

extern const DB_OPS db_ops[DB_IDS];

// The semaphore group of a db_id below DB_IDS.
inline uint16_t db_group(int32_t db_id) { return db_ops[db_id].sem_group; }

// Logs message msg with the record-type text of db_id as its insert.
void log_db_msg(CO_CTX ctx, uint16_t msg, int32_t db_id);

// path (256 bytes) = FILE PATH / "db" / name / (ending with a separator);
// for "qlon.cfg" the "db" level is left out. Returns 0.
uint16_t get_dirname(CO_CTX ctx, char* path, const char* name);
