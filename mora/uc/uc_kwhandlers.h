// The keywords of the common profile part whose values have a syntax of
// their own or fill records of the change file: CHANGE FILE TYPE, COMPRESSION
// TYPE, HARDWARE PREREQUISITE, SOFTWARE PREREQUISITE, DEFAULT TOKEN and the
// REMOTE DIRECTORY block. Each has a parse function (the reader's second
// pass calls it with the line's value) and an unparse function (the writer
// calls it for the row); signatures as uc_parse_fn and uc_unparse_fn.
//
// Value syntax:
//   HARDWARE PREREQUISITE  name op value        op: = != < > <= >=, blanks around it
//   SOFTWARE PREREQUISITE  dotted global name without wild cards
//   DEFAULT TOKEN          name[(os type)] = value
//   COMPRESSION TYPE       SNA | LZW | algorithm [parameters]
//   REMOTE DIRECTORY       (no value) followed by up to five lines of rdir_tbl
// Limits: 256 hardware prerequisites and 16 remote directories per change
// file; every list is further bounded by the capacity the first pass counted.
#pragma once
#include "mora/uc/uc_proftab.h"

inline constexpr uint16_t UC_MAX_HWP = 256;
inline constexpr uint16_t UC_MAX_RDIR = 16;

// The parameters of every parse and unparse function (not all use each).
#define UC_PARSE_ARGS                                                                              \
  [[maybe_unused]] CO_CTX ctx, [[maybe_unused]] const char *file, [[maybe_unused]] S_READ_INFO *text, \
      [[maybe_unused]] char *value, [[maybe_unused]] cf_summary *cf,                                 \
      [[maybe_unused]] uc_progress_fn progress, [[maybe_unused]] uint32_t *step,                    \
      [[maybe_unused]] uint32_t scale
#define UC_UNPARSE_ARGS                                                                          \
  [[maybe_unused]] CO_CTX ctx, [[maybe_unused]] const char *file, [[maybe_unused]] int32_t fh,   \
      [[maybe_unused]] const prof_entry *row, [[maybe_unused]] uint16_t buf_size,                 \
      [[maybe_unused]] char *buf, [[maybe_unused]] cf_summary *cf,                               \
      [[maybe_unused]] uc_progress_fn progress, [[maybe_unused]] uint32_t *step,                \
      [[maybe_unused]] uint32_t scale

uint16_t cft_parse(UC_PARSE_ARGS);
uint16_t cft_unparse(UC_UNPARSE_ARGS);
uint16_t cpr_parse(UC_PARSE_ARGS);
uint16_t cpr_unparse(UC_UNPARSE_ARGS);
uint16_t hwp_parse(UC_PARSE_ARGS);
uint16_t hwp_unparse(UC_UNPARSE_ARGS);
uint16_t swp_parse(UC_PARSE_ARGS);
uint16_t swp_unparse(UC_UNPARSE_ARGS);
uint16_t tok_parse(UC_PARSE_ARGS);
uint16_t tok_unparse(UC_UNPARSE_ARGS);
uint16_t rdir_parse(UC_PARSE_ARGS);
uint16_t rdir_unparse(UC_UNPARSE_ARGS);
