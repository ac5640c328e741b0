// The change-file profile reader: a profile text read into a change-file
// record, in two passes over the keyword tables of uc_proftab.h.
//
// Profile text: lines of at most 348 characters; "#" starts a comment line;
// leading blanks and tabs and trailing white space do not count; every run
// of blanks reads as one blank. A line is "KEYWORD: value", the keyword in
// its built-in or its translated spelling, case and blanks as in the table.
// CHANGE FILE TYPE and GLOBAL NAME must be there; driver keywords that are
// counted must follow CHANGE FILE TYPE.
//
// Pass 1 counts the list keywords (the capacities of the record's arrays)
// and reads CHANGE FILE TYPE, which makes the type's driver part. Pass 2
// converts or parses every line; each problem is one error with its message
// and line number, and nothing more is stored after the first one. Then the
// global names are checked (through the server's catalog with a session).
//
// The record is emptied (uc_clear_cf) when the read fails after a parse
// function ran.
#pragma once
#include <cstdint>

#include "mora/uc/uc_proftab.h"

// Reads profile `file` into the cleared record `cf`; `session` (the 8-byte
// session handle, or null) looks data access keys and global names up on
// the server. 0, or: 24833 memory, 24854 no such profile, 24856 no or a bad
// CHANGE FILE TYPE, 24857 one error (or a line too long, or no GLOBAL NAME),
// 24864 several errors, or the code of the base library, a parse function
// or the final checks.
uint16_t uc_read_prof(CO_CTX ctx, const char* file, cf_summary* cf, const uint8_t* session, uc_progress_fn progress,
                      uint16_t start, uint16_t end);
// The change-file type that profile `file` names, reading nothing else:
// 0, 24854, 24856 or 24857 as uc_read_prof, or a code of the base library.
uint16_t uc_read_cft_prof(CO_CTX ctx, const char* file, uint16_t* cftype);
