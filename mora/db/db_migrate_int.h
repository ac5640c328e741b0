// Internal interface of the migration between its modules (db_migrate.cpp:
// the run, the catalog, CM status, group and authorization steps;
// db_migrate_trg.cpp: the target step): the state of the one run, paths and
// names of the database directory, and the target table in task memory.
//
// Locks: everything here is used only inside db_mig_das, which holds
// "DBRFILE" and "DBR_MEM" for the whole run.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/task.h"
#include "mora/co/trace.h"
#include "mora/db/db_kwparse.h"
#include "mora/db/kvxdb.h"

// Key of the name-keyed files `users` and `auth`: {db_id, name, piece}.
struct MigNameKey {
  uint32_t db_id;
  char name[16];
  uint32_t piece;
};
static_assert(sizeof(MigNameKey) == 24);

// A trace line of the migration at `level` of the database component.
template <typename... Values>
void mig_trace(CO_CTX ctx, int level, const char* fn, const char* format, Values... values) {
  co_trc2(ctx, level, TRC_DB, fn, format, values...);
}

// What the run has done so far.
struct MigRun {
  bool changed = false;        // some step changed the database
  uint8_t* table = nullptr;    // the target table in task memory, or null
};
MigRun& mig_run();

// Path of `name` in the database directory.
std::string mig_path(CO_CTX ctx, std::string_view name);
// The entries of the database directory: 0, or 0x2107 when it cannot be
// listed.
uint16_t mig_list_db(CO_CTX ctx, std::vector<std::string>& names);
// Whether `names` holds `name`, case ignored.
bool mig_has(const std::vector<std::string>& names, std::string_view name);
// Empties and removes a directory: 0, 0x2107 when it cannot be listed, or
// the first failing removal's code.
uint16_t rm_dir(CO_CTX ctx, const std::string& path);
// Opens (creating when missing) the keyed file of db_id and sets the
// task's handle field; 0 or the open's code.
uint16_t mig_open(CO_CTX ctx, int32_t db_id, idxfp* DBR_TCB::*field);
void mig_close(CO_CTX ctx, idxfp* DBR_TCB::*field);
// Whether the keyed file holds a record under `key` (key_len bytes).
bool mig_exists(CO_CTX ctx, idxfp* handle, const void* key, size_t key_len);
// Logs KVXDB037E (what cannot be migrated and why) and returns 0x2107.
uint16_t mig_refuse(CO_CTX ctx, const std::string& what, const char* why);
// The words of TARGET OS in the old target and group files.
extern const KW_WORD kMigOsWords[];

// The target table of the run in task memory, laid out as in the shared
// segment for num_trgs_allowed targets: allocates it and points the task's
// attach block at it (0; 0x2107 with KVXDB003E "SHR MEM").
uint16_t mig_table_alloc(CO_CTX ctx);
// The table for the steps behind the target step: the one it built, or,
// when it found its work done, one loaded from `trgcfg`.
uint16_t mig_table_ensure(CO_CTX ctx);
// Frees the table and clears the task's view of it.
void mig_table_free(CO_CTX ctx);
