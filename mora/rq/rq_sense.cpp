// The sense-code table "errtolvl" (FILE PATH "db/errtolvl"): SNA sense codes
// and the error level each stands for, loaded into the work space.
//
// File: text, one mapping a line:
//   [blanks] XXXX:XXXX blanks LEVEL [anything to the end of the line]
// LEVEL is NORMAL 0, WARNING 4, ERROR 8, SEVERE 12 or UNRECOV 16 in any case
// (a token of more than 12 characters is refused, so UNRECOVERABLE is too).
// A line whose first non-blank is '#' is a remark; blank lines, also a blank
// last line, are skipped; text after the last newline is ignored; carriage
// returns are white space.
//
// Table (task memory "ERRCODE_TBL"): a 32-bit count, then per mapping the
// 32-bit code (first group high) and the 16-bit level, in file order.
//
// A load either installs a complete new table or changes nothing: on any
// failure the table loaded before stays in use. The text is walked only
// through the bounded reader; the scanners never pass its end.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "mora/co/co_rc.h"
#include "mora/co/cond.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/fileattr.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rq.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_sense.h"
#include "mora/rq/rq_tws.h"

namespace {

constexpr size_t kTokenLen = 14;  // at most 12 characters and the terminator
constexpr uint32_t kReadPiece = 65535;

bool white(uint8_t c) { return std::isspace(c) != 0; }

// The next byte without taking it; 0 at the end (the reader stays sound).
uint8_t peek(co::ByteReader& text) {
  if (text.remaining() == 0) return 0;
  size_t at = text.offset();
  uint8_t c = 0;
  text.u8(c);
  text.seek(at);
  return c;
}

struct Owned {
  CO_CTX ctx;
  void* p = nullptr;
  ~Owned() {
    if (p) co_free_int(ctx, p, "rq_init_sense_tbl");
  }
  void* release() {
    void* q = p;
    p = nullptr;
    return q;
  }
};

// Reads the whole file (at most `size` bytes) into `buffer`; the count read.
uint16_t read_file(CO_CTX ctx, const char* path, uint8_t* buffer, uint32_t size, uint32_t* got) {
  int32_t fd = -1;
  uint16_t rc = co_open(ctx, path, CO_O_RDONLY, &fd);
  if (rc != 0) return rc;
  *got = 0;
  while (*got < size) {
    uint16_t n = static_cast<uint16_t>(std::min(kReadPiece, size - *got));
    rc = co_read(ctx, fd, buffer + *got, &n);
    if (rc != 0 || n == 0) break;
    *got += n;
  }
  uint16_t close_rc = co_close(ctx, fd);
  return rc != 0 ? rc : close_rc;
}

// Parses the text into `table` (room for `lines` entries). 0, or the code
// of the first failing step with its line logged.
uint16_t parse(CO_CTX ctx, co::ByteReader text, uint32_t lines, RQ_SENSE_TBL* table, const char* path) {
  uint32_t line = 1;
  table->count = 0;
  char token[kTokenLen];
  while (line <= lines) {
    skip_wte_space(ctx, text, &line);
    if (line > lines || text.remaining() == 0) break;  // blank lines at the end
    if (peek(text) == '#') {
      skip_line(ctx, text, &line);
      continue;
    }
    uint32_t code = 0;
    uint16_t level = 0;
    uint16_t rc = get_token(ctx, text, token, sizeof token);
    if (rc == 0) rc = co_chk_code(ctx, token, &code);
    if (rc == 0) {
      skip_wte_space(ctx, text, &line);
      rc = get_token(ctx, text, token, sizeof token);
    }
    if (rc == 0) rc = co_chk_level(ctx, token, &level);
    if (rc != 0) {
      co_log2(ctx, KVXRQ143E, nullptr, CO_MSG_LOG, nullptr, "%lu|%s", static_cast<unsigned long>(line), path);
      return rc;
    }
    table->entry[table->count++] = {code, level};
    skip_line(ctx, text, &line);
  }
  return 0;
}

}  // namespace

uint8_t skip_wte_space(CO_CTX, co::ByteReader& text, uint32_t* line) {
  for (uint8_t c = peek(text); c != 0 && white(c); c = peek(text)) {
    if (c == '\n') ++*line;
    text.skip(1);
  }
  return peek(text);
}

void skip_line(CO_CTX, co::ByteReader& text, uint32_t* line) {
  uint8_t c = 0;
  while (text.remaining() > 0 && text.u8(c) && c != '\n') {
  }
  if (c != '\n') return;
  ++*line;
  while (peek(text) == '\n') {
    text.skip(1);
    ++*line;
  }
}

uint16_t get_token(CO_CTX ctx, co::ByteReader& text, char* out, size_t out_size) {
  size_t start = text.offset(), n = 0;
  for (uint8_t c = peek(text); c != 0 && !white(c); c = peek(text)) {
    text.skip(1);
    ++n;
  }
  if (n >= out_size - 1) {
    co_trc2(ctx, 4, TRC_RHLIB, "get_token", "token too long (%lu bytes)", static_cast<unsigned long>(n));
    return RQ_SENSE_FAILED;
  }
  std::memset(out, 0, out_size);
  size_t end = text.offset();
  text.seek(start);
  text.bytes(out, n);
  text.seek(end);
  return 0;
}

uint16_t rq_init_sense_tbl(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  char base[256] = {}, dir[256] = {}, path[256] = {};
  co_get_qlon_path(ctx, base, nullptr);
  co_build_objname(ctx, base, "db", dir, sizeof dir);
  co_build_objname(ctx, dir, "errtolvl", path, sizeof path);

  auto fail = [&](uint16_t rc) {
    co_log2(ctx, KVXRQ142E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return co_trc_fn_.ret(RQ_SENSE_FAILED);
  };
  mod_attr attrs{};
  FILE_SUMMARY summary{};
  uint16_t attr_len = sizeof attrs;
  uint16_t rc = co_get_mod(ctx, path, &attr_len, &attrs, &summary);
  if (rc != 0) return fail(rc);
  uint32_t size = summary.size;
  Owned text{ctx, co_malloc(ctx, size + 2, CO_TSKMEM, "ERRCODE_BUF")};
  if (!text.p) {
    co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "ERRCODE_BUF", static_cast<unsigned long>(size));
    return fail(0);
  }
  uint32_t got = 0;
  rc = read_file(ctx, path, static_cast<uint8_t*>(text.p), size, &got);
  if (rc != 0) return fail(rc);
  auto* bytes = static_cast<const uint8_t*>(text.p);
  uint32_t lines = static_cast<uint32_t>(std::count(bytes, bytes + got, '\n'));
  size_t table_len = sizeof(RQ_SENSE_TBL) + size_t{lines} * sizeof(RQ_SENSE_ENTRY);
  Owned table{ctx, co_malloc(ctx, static_cast<uint32_t>(table_len), CO_TSKMEM, "ERRCODE_TBL")};
  if (!table.p) {
    co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "ERRCODE_TBL", static_cast<unsigned long>(size));
    return fail(0);
  }
  auto* tbl = static_cast<RQ_SENSE_TBL*>(table.p);
  rc = parse(ctx, co::ByteReader(text.p, got), lines, tbl, path);
  if (rc != 0 || tbl->count == 0) return fail(rc);
  RQ_TWS* tws = rq_tws(ctx);
  if (tws->sense_tbl) co_free_int(ctx, tws->sense_tbl, "rq_init_sense_tbl");
  tws->sense_tbl = static_cast<RQ_SENSE_TBL*>(table.release());
  return co_trc_fn_.ret(0);
}
