// The plan profile: the text form of a plan that administrators write and
// edit, its reader and its writer.
//
// Text: lines of at most 349 characters; "#" starts a comment line; leading
// blanks and tabs and trailing blanks do not count; line numbers count every
// line. A line is "KEYWORD: value"; a keyword is compared exactly (case and
// single blanks; runs of blanks read as one) with its built-in and its
// catalog spelling. First the common keywords (GLOBAL NAME, DESCRIPTION,
// DATA ACCESS KEY, ERROR SEVERITY, RECURSION TYPE), each once; then per
// entry ENTRY, ID, FUNCTION, DESTINATION and CONDITION, each once:
//
//   GLOBAL NAME:                   PLANS.NIGHTLY
//   ERROR SEVERITY:                8
//   ENTRY:
//       ID:                        SEND1
//       FUNCTION:                  SEND APP.EDITOR.REF.1 -W ws2 -Z O
//       DESTINATION:               $(TARGETLIST)
//       CONDITION:                 ET(INST1) <= WARNING
//
// FUNCTION holds a function word and its arguments in the command line's
// syntax (a text with blanks in double quotes). The writer puts values in
// column 32 and indents the entry keywords by four blanks.
//
// Reading counts errors and reads on, so that one read reports every error
// with its file name and line; one error gives 24898, several 24899.
#pragma once
#include <cstdint>

#include "mora/uc/uc_plan.h"

// Reads profile `file` into `plan` (initialised or zeroed). With `session`
// the data access key becomes its mask and the plan's name is checked on the
// server. `immediate_log` non-zero logs the reader's messages at once, zero
// saves them for the caller. 0, 24833, 24897 (no profile), 24898, 24899,
// 24900 (no entries), 0xFFFF (an id given twice), or a called service's
// code. On failure the plan's entries are released.
uint16_t uc_read_pln_prof(CO_CTX ctx, const char* file, pln_summary* plan, const uint8_t* session,
                          uc_progress_fn progress, uint16_t start, uint16_t end, uint16_t immediate_log);
// Writes `plan` as a profile to `file` (null: standard output); a named
// profile replaces the old one whole or not at all. The session names the
// data access key. An entry whose FUNCTION line would pass 349 characters
// with its line end (the reader's limit) is refused before anything is
// written: 24905. 0 or
// a code: 24833, 24835, 24855, 24867, 24898, 24903, 24905, or a called
// service's.
uint16_t uc_write_pln_prof(CO_CTX ctx, const char* file, const pln_summary* plan, uc_progress_fn progress,
                           uint16_t start, uint16_t end, const uint8_t* session);

// The message of an argument parser code (saved): its number, 0xFFFF for a
// value too long; *flag 1. A code the parser does not give: 0 and *flag 0,
// or, without a flag, KVXUC300E at once and 24898.
uint16_t uc_handle_parrc(CO_CTX ctx, uint16_t rc, const parsed_args* args, uint16_t* flag);
// The message of a condition checker code (saved, with the condition, the
// file and the line): its number, *flag 1; other codes as uc_handle_parrc.
uint16_t uc_handle_cond_rc(CO_CTX ctx, uint16_t rc, const char* condition, const char* file, uint16_t line,
                           uint16_t* flag);
