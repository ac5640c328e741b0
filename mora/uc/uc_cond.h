// The CONDITION keyword of a change-file profile and the line reader that
// the blocks of a profile (condition lines, dynamic sections) share.
//
// A condition in a record: cond (the lines joined without separator,
// NUL-terminated, at most UC_COND_AREA - 1 bytes), cond_lens (one length
// per line), and in the envelope cond_length and cond_lines_num. Every
// stored line has at least one character: the line reader skips empty
// lines.
//
// Profile form: "CONDITION:" with the first line as its value (or an empty
// value), then continuation lines up to the next keyword line or the end of
// the profile. The writer puts the first line on a line of its own.
//
// Checks: the joined text must parse as a condition and use only the
// prefixes THW, TPM, DHW and OPS (not OPS in a VantixINSTP record), the
// comparison operators (<, <=, >, >= numeric only) and known
// operating-system names.
#pragma once
#include <cstdint>

#include "mora/co/sysquery.h"
#include "mora/uc/uc_kwhandlers.h"

inline constexpr uint16_t UC_COND_AREA = 4096;     // text area and line-length array entries
inline constexpr uint16_t UC_COND_LINE_MAX = 349;  // characters written per profile line

// A saved read position of the open profile text, freed unless a restore
// took it.
namespace uc {
class SavedPosition {
 public:
  explicit SavedPosition(CO_CTX ctx) : ctx_(ctx) {}
  ~SavedPosition();
  SavedPosition(const SavedPosition&) = delete;
  SavedPosition& operator=(const SavedPosition&) = delete;
  uint16_t save(S_READ_INFO* text) { return co_save_position(ctx_, text, &saved_); }
  uint16_t restore(S_READ_INFO* text) { return co_restore_position(ctx_, text, &saved_); }
  CO_SAVED_READ** slot() { return &saved_; }

 private:
  CO_CTX ctx_;
  CO_SAVED_READ* saved_ = nullptr;
};
}  // namespace uc

// Saves the position into *saved, reads the next line and compresses its
// blanks; *line is null at the end of the profile. 0, 24857 (a line too
// long: KVXUC035E) or the reader's code.
uint16_t next_line(CO_CTX ctx, const char* file, S_READ_INFO* text, CO_SAVED_READ** saved, char** line);
// *found = 1 when the text before the line's first colon is a keyword of the
// base table, the dynamic-section table or the record type's driver table;
// the text is then set back to *saved so that the line is read again.
// 0 or the code of the restore.
uint16_t keyword_present(CO_CTX ctx, const cf_summary* cf, S_READ_INFO* text, const char* line,
                         CO_SAVED_READ** saved, uint16_t* found);
// Appends `len` bytes of `line` to `area` (*cur_len bytes in use) when the
// result stays below `area_size`: 0, else KVXUC012E and 24857.
uint16_t add_to_buff(CO_CTX ctx, const char* file, const S_READ_INFO* text, char* area, uint16_t* cur_len,
                     uint16_t area_size, const char* line, uint16_t len);

// The reader's check of a condition text (the lines joined, NUL-terminated)
// in a record of type `cftype`, for a writer that must not store what the
// reader refuses: 0, UC_COND_TOO_LONG (UC_COND_AREA bytes or more, nothing
// logged), UC_COND_NOT_VALID (it does not parse, or uses a prefix or an
// operator outside the profile vocabulary: the verifier's message logged,
// as KVXSF034E) or UC_COND_UNKNOWN_SYSTEM (KVXSF037E logged).
inline constexpr uint16_t UC_COND_TOO_LONG = 1, UC_COND_NOT_VALID = 2, UC_COND_UNKNOWN_SYSTEM = 3;
uint16_t uc_check_condition(CO_CTX ctx, const char* cond, uint16_t cftype);

uint16_t cond_parse(UC_PARSE_ARGS);
uint16_t cond_unparse(UC_UNPARSE_ARGS);
