// The change-file profile writer: a change-file record written as profile
// text, driven by the keyword tables that drive the reader, and the line
// writer that every writer of profile lines uses.
//
// A profile line: the keyword (behind its indentation), ":", blanks up to
// 30 display columns of keyword and indentation, the value, a line feed; a
// line without keyword is its value and a line feed. Lines collect in the
// caller's 8192-byte buffer (a NUL-terminated text) and reach the file in
// chunks of whole lines whenever fewer than 350 bytes remain free, and at
// the end.
//
// A named profile is replaced whole: the writer writes a temporary file
// beside it and puts it in place with the durable replace, so a failed or
// killed write leaves the old profile as it was.
#pragma once
#include <cstdint>
#include <string>
#include <optional>

#include "mora/co/file.h"
#include "mora/co/memory.h"
#include "mora/uc/uc_proftab.h"
#include "platform/file_replace.h"

inline constexpr uint16_t UC_PROF_BUF_LEN = 8192;
inline constexpr uint16_t UC_PROF_FLUSH = 2;  // prof_write mode: write what the buffer holds
inline constexpr uint16_t UC_PROF_LINE = 1;   // prof_write mode: append a line

// One profile line as the writer puts it: the keyword and its colon
// padded to the value's column, the value and the line end.
std::string profile_line(CO_CTX ctx, const char* keyword, const char* value);
// Appends one line (mode other than 2; nothing when `value` is null) and
// writes the buffer when fewer than 350 bytes of it remain free, or (mode 2)
// writes what the buffer holds. 0, or the code of the file write.
uint16_t prof_write(CO_CTX ctx, int32_t fh, uint16_t mode, const char* keyword, const char* value,
                    uint16_t buf_size, char* buf);
// One line of `row` in the spelling the task's flags choose, behind
// `indent` blanks.
uint16_t uc_prof_line(CO_CTX ctx, int32_t fh, uint16_t indent, const prof_entry& row, const char* value,
                      uint16_t buf_size, char* buf);
// One progress step: the counter grows and, with a callback and a scale,
// the callback is told counter x 100 / scale.
void uc_progress_step(uc_progress_fn progress, uint32_t* step, uint32_t scale);
// A range of `steps` steps reported from start to end: the counter starts
// at start x steps / span and the scale is steps x 100 / span (span the
// distance between start and end); with start == end the scale is 0 and
// nothing is reported.
void uc_progress_begin(uint16_t start, uint16_t end, uint32_t steps, uint32_t* step, uint32_t* scale);

// Writes the lines of one keyword table: 0 or the first failing code.
uint16_t profile_unparse(CO_CTX ctx, const char* file, int32_t fh, char* buf, cf_summary* cf,
                         const prof_entry* table, uc_progress_fn progress, uint32_t* step, uint32_t scale,
                         const uint8_t* session);

// Where a profile writer's lines go: a named profile through a temporary
// file beside it, owned by this process's user, that finish() puts in place
// with the durable replace (on any failure, or without finish, the old
// profile stays and the temporary file goes); null: the standard output.
// The lines collect in the writer's buffer of UC_PROF_BUF_LEN bytes.
class UcProfileOut {
 public:
  UcProfileOut(CO_CTX ctx, const char* buf_label)
      : ctx_(ctx), out_(ctx), memory_(ctx, UC_PROF_BUF_LEN, buf_label) {}
  // 0, 24833 when the buffer could not be had (KVXUC001E saved), or the
  // code of the open, the user lookup or the owner change.
  uint16_t open(const char* file);
  int32_t fh() const { return out_.get(); }
  char* buf() const { return memory_.get<char>(); }
  // Ends a write that `rc` says how far it got: flushes the buffer, tells
  // `progress` its end, puts a named profile in place and logs `written`
  // with its file and the dotted `name`. The writer's code.
  uint16_t finish(uint16_t rc, uc_progress_fn progress, uint16_t end, uint16_t written, const dc_glob& name);

 private:
  CO_CTX ctx_;
  const char* file_ = nullptr;
  std::optional<plat::FileReplace> replace_;
  co::FileHandle out_;
  co::TaskMemory memory_;
};

// The writers' codes for those of the base library: not found 24867, disk
// full 24855.
uint16_t uc_prof_write_code(uint16_t rc);

// Writes the record as a profile to `file` (null: standard output), in the
// order the reader takes it back (see README.md), with
// the three header lines when `header` is set; data access keys are named
// through the server of `session` when given. 0 or a code: 24833 memory,
// 24835 a value without constant, 24855 disk full, 24867 not found, or the
// code of the failing step.
uint16_t uc_write_prof(CO_CTX ctx, const char* file, cf_summary* cf, uc_progress_fn progress, uint16_t start,
                       uint16_t end, uint16_t header, const uint8_t* session);
