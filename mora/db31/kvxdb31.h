// kvxdb31: the server database library built for the previous release's
// layout, whose keys hold their numbers in the machine's byte order, and
// its migration to the current layout.
//
// The library is the sources of kvxdb (mora/db/) compiled with
// KVX_DB_PREVIOUS_LAYOUT, plus this folder: it exports the same record API
// as kvxdb, so a process links one of the two, never both. What differs is
// told in mora/db31/README.md.
//
// Locks: the new-layout switch and the handle of db_open_31 belong to the
// process; only one task of a process may use them at a time (the migration
// runs alone in its task).
#pragma once
#include <cstdint>

#include "mora/co/task.h"

struct idxfp;

// The process-wide new-layout switch, off when the library is loaded: while
// it is off the record calls store and find keys in the machine's order;
// while it is on they convert the key to network order on entry and back
// before they return (the caller's key buffer is the same afterwards).
bool db31_new_layout();
void db31_set_new_layout(bool on);

// Opens (or creates) the file "db/<name>" under FILE PATH for the table of
// db_id and returns the one process-wide handle: a copy of the task's handle
// of the table with an engine context of its own. A second call replaces
// the first (which it closes). The handle is closed by db_close. 0,
// DBE_BAD_DB_ID (logged KVXDB110E) or DBE_IO_ERROR.
uint16_t db_open_31(CO_CTX ctx, int32_t db_id, idxfp** handle, const char* name);

// Converts the previous-layout database into the current layout, table by
// table, into new files "<table>.new" (mora/db31/README.md). 0 when every
// step succeeded, else the code of the attach or of the first failing step.
uint16_t db_mig_das(CO_CTX ctx);
