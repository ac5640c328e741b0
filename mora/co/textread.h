// Text file reader: the lines of a text file one at a time, through a buffer
// of the caller's, skipping comment lines and (when comments are in use)
// empty lines. The common reader of the system's line-oriented files:
// profiles, driver control files, request lists, command-line input files
// and the hardware keyword filter.
//
// The whole state lives in the caller's S_READ_INFO, so a caller may read
// several files at once and may copy the record to come back to a line.
// Lines are returned in the bytes of the file (no code-page translation),
// without their line end, leading blanks and tabs and trailing white space;
// a carriage return or Ctrl-Z inside a line reads as a blank.
//
// States: closed (handle 0) -> co_open_text -> open -> co_close_text ->
// closed. While open, co_get_text mode 1 restarts at the first line.
//
// Buffer invariants while open: the bytes last read lie in
// [buffer, end - 1) and a terminator at end - 1; the file position is the
// offset of the byte that would follow end - 1, and file_pos holds it (the
// reader keeps it, so that finding it costs no system call: whoever moves
// the file through the handle keeps file_pos in step); position lies in
// [buffer, end). A line together with its line end is at most size - 1
// bytes; a last line without line end must be shorter than size - 1 bytes.
#pragma once
#include <cstdint>

#include "mora/co/co_rc.h"
#include "mora/co/task.h"

inline constexpr uint32_t CO_TEXT_QUIET = 0x00000002;  // no log message when the open fails
inline constexpr uint32_t CO_TEXT_TRIM = 0x00000001;   // trailing blanks go (they always do)

inline constexpr uint16_t CO_TEXT_FIRST = 1;  // co_get_text: from the first line
inline constexpr uint16_t CO_TEXT_NEXT = 2;   // co_get_text: the next line

struct S_READ_INFO {
  int32_t handle;          // from co_open; 0 once closed
  char* buffer;            // the caller's buffer
  uint16_t size;           // its size in bytes
  uint16_t line_count;     // lines consumed; the number of the line last returned
  char* position;          // where the next line begins
  char* end;               // one behind the terminator of the bytes last read
  const char* comment;     // first character starts a comment line; none for no comments
  uint32_t options;        // CO_TEXT_QUIET, CO_TEXT_TRIM
  int32_t file_pos;        // the file's position: the offset behind the bytes last read
};

// Opens the file read-only for the record. Returns 0 or the code of co_open.
uint16_t co_open_text(CO_CTX ctx, const char* path, S_READ_INFO* info, char* buffer, uint16_t size,
                      const char* comment, uint32_t options);
// The first (mode 1) or next (other modes) line, or none at the end of the
// file. Returns 0, DBE_SMALL_BUF when a line does not fit the buffer, or the
// code of a failed read or positioning (the line is then none).
uint16_t co_get_text(CO_CTX ctx, uint16_t mode, S_READ_INFO* info, char** line_out);
// Reads the bytes [from, to) of the reader's current chunk again from the
// file, as the reader read them: the lines handed out since have ended
// theirs (line feed and trailing blanks). The file's position is not
// moved. Returns 0, the code of a failed read, or DBE_IO_ERROR when the
// file no longer holds them.
uint16_t co_reread_text(CO_CTX ctx, const S_READ_INFO* info, char* from, char* to);
// Closes the file when open. Returns 0 or the code of co_close.
uint16_t co_close_text(CO_CTX ctx, S_READ_INFO* info);
