// What the database programs share: their own attach block for the
// database library's file calls, the control blocks of the keyed files in
// DBR_CNTL, and the path of a table.
//
// The programs do not attach through the record API (dbr_in): they make
// the task's DBR_TCB themselves and fill the control blocks of the files
// they use, as the first attach would.
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/task.h"

// Gives the task an attach block if it has none (task memory "DBR__TCB",
// pointing to DBR_CNTL, no caller transaction): 0 or 0x2009.
uint16_t db_prog_attach_block(CO_CTX ctx);

// Fills the control block of the keyed file that holds db_id (once per
// machine) with its file name and key length: 0 or 0x2107 for a db_id of
// no keyed file that the programs know.
uint16_t db_prog_file_block(CO_CTX ctx, int32_t db_id);

// The path of a table: "db" and the name under the FILE PATH directory.
std::string db_prog_table_path(CO_CTX ctx, const char* name);
