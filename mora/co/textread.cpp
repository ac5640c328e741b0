// Text file reader (record, states and invariants in textread.h).
//
// A chunk of size - 1 bytes is read at a time. A line that the chunk holds
// only in part is read again from its first byte with the next chunk: the
// file is positioned back by the bytes from the line's start to the end of
// the chunk (the files are read in binary, so a buffer index is a file
// offset). A chunk that holds no line end at all is either the last line of
// the file or a line too long for the buffer.
#include "mora/co/textread.h"

#include <cstring>

#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/mbs.h"
#include "mora/co/trace.h"

namespace {

constexpr char kCtrlZ = 0x1A;

// Carriage returns and end-of-file marks read as blanks.
void blank_line_breaks(char* bytes, uint16_t n) {
  for (char* p = bytes; p < bytes + n; ++p)
    if (*p == '\r' || *p == kCtrlZ) *p = ' ';
}

// Reads the next chunk into the buffer; *n the bytes read. After a failed
// read the file's position is asked for again (part of the chunk may have
// been read).
uint16_t read_chunk(CO_CTX ctx, S_READ_INFO* ri, uint16_t* n) {
  *n = static_cast<uint16_t>(ri->size - 1);
  uint16_t rc = co_read(ctx, ri->handle, ri->buffer, n);
  if (rc) {
    *n = 0;
    co_lseek(ctx, ri->handle, 0, 1, &ri->file_pos);
  } else {
    ri->file_pos += *n;
  }
  blank_line_breaks(ri->buffer, *n);
  ri->buffer[*n] = '\0';
  ri->position = ri->buffer;
  ri->end = ri->buffer + *n + 1;
  return rc;
}

char* find_lf(S_READ_INFO* ri) {
  return static_cast<char*>(std::memchr(ri->position, '\n', ri->end - 1 - ri->position));
}

// Takes the line from position up to `stop` (a line feed or the terminator).
char* take_line(CO_CTX ctx, S_READ_INFO* ri, char* stop) {
  char* line = ri->position;
  *stop = '\0';
  ri->position = stop == ri->end - 1 ? stop : stop + 1;
  ++ri->line_count;
  line += std::strspn(line, " \t");
  co_strip_trailing_blanks(ctx, line);
  return line;
}

// The next line of the file, comment and empty lines included.
uint16_t next_raw_line(CO_CTX ctx, S_READ_INFO* ri, char** line) {
  const char* fn = "co_get_text";
  *line = nullptr;
  char* lf = find_lf(ri);
  if (!lf) {
    // Read the incomplete line again from its first byte.
    int32_t back = static_cast<int32_t>(ri->end - 1 - ri->position);
    if (back > 0) {
      int32_t pos = 0;
      if (uint16_t rc = co_lseek(ctx, ri->handle, -back, 1, &pos)) return rc;
      ri->file_pos = pos;
    }
    uint16_t n = 0;
    if (uint16_t rc = read_chunk(ctx, ri, &n)) return rc;
    if (n == 0) {
      co_trc2(ctx, 2, TRC_CO, fn, "End of file reached");
      return 0;
    }
    lf = find_lf(ri);
    if (!lf) {
      if (n == ri->size - 1) {
        co_trc2(ctx, 2, TRC_CO, fn, "Buffer is not large enough to hold a complete line");
        return DBE_SMALL_BUF;
      }
      co_trc2(ctx, 2, TRC_CO, fn, "Line has no CR");
      lf = ri->end - 1;
    }
  }
  *line = take_line(ctx, ri, lf);
  return 0;
}

}  // namespace

uint16_t co_open_text(CO_CTX ctx, const char* path, S_READ_INFO* info, char* buffer, uint16_t size,
                      const char* comment, uint32_t options) {
  CO_TRACE_FUNCTION(ctx);
  *info = S_READ_INFO{};
  info->buffer = buffer;
  info->size = size;
  info->comment = comment;
  info->options = options;
  info->position = info->end = buffer;
  uint32_t flags = CO_O_RDONLY | CO_O_TEXT | ((options & CO_TEXT_QUIET) ? CO_O_QUIET : 0);
  uint16_t rc = co_open(ctx, path, flags, &info->handle);
  if (rc) info->handle = 0;
  return co_trc_fn_.ret(rc);
}

uint16_t co_get_text(CO_CTX ctx, uint16_t mode, S_READ_INFO* ri, char** line_out) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "co_get_text";
  *line_out = nullptr;
  if (ri->size < 2) return co_trc_fn_.ret(DBE_SMALL_BUF);
  if (mode == CO_TEXT_FIRST) {
    int32_t pos = 0;
    if (uint16_t rc = co_lseek(ctx, ri->handle, 0, 0, &pos)) return co_trc_fn_.ret(rc);
    ri->file_pos = pos;
    uint16_t n = 0;
    if (uint16_t rc = read_chunk(ctx, ri, &n)) return co_trc_fn_.ret(rc);
    ri->line_count = 0;
    if (n == 0) {
      co_trc2(ctx, 2, TRC_CO, fn, "No data in file");
      return co_trc_fn_.ret(0);
    }
  } else if (ri->end == ri->buffer) {
    // Nothing read yet: the next line of a new record is its first.
    ri->end = ri->buffer + 1;
    ri->buffer[0] = '\0';
  }
  for (;;) {
    char* line = nullptr;
    if (uint16_t rc = next_raw_line(ctx, ri, &line)) return co_trc_fn_.ret(rc);
    if (!line) return co_trc_fn_.ret(0);
    bool comment = ri->comment && (*line == '\0' || *line == ri->comment[0]);
    if (comment) continue;
    co_trc2(ctx, 3, TRC_CO, fn, "Line returned is >%s<", line);
    *line_out = line;
    return co_trc_fn_.ret(0);
  }
}

uint16_t co_reread_text(CO_CTX ctx, const S_READ_INFO* info, char* from, char* to) {
  CO_TRACE_FUNCTION(ctx);
  const auto want = static_cast<uint16_t>(to - from);
  uint16_t n = want;
  const int32_t offset = info->file_pos - static_cast<int32_t>(info->end - 1 - from);
  if (uint16_t rc = co_read_at(ctx, info->handle, offset, from, &n)) return co_trc_fn_.ret(rc);
  blank_line_breaks(from, n);
  return co_trc_fn_.ret(n == want ? 0 : DBE_IO_ERROR);
}

uint16_t co_close_text(CO_CTX ctx, S_READ_INFO* info) {
  CO_TRACE_FUNCTION(ctx);
  if (info->handle == 0) return co_trc_fn_.ret(0);
  uint16_t rc = co_close(ctx, info->handle);
  if (rc == 0) info->handle = 0;
  return co_trc_fn_.ret(rc);
}
