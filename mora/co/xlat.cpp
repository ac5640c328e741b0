// Text and file translation between code pages (formats and state in xlat.h).
//
// File translation reads the source in blocks of about 64 KB into a buffer
// that keeps the unread rest at its front, cuts it into lines with the
// reader of the source format, translates each line into the line buffer
// and puts it with the writer of the destination format into a destination
// block, which is written whenever it is full. Invariant: a record is
// taken only when all its bytes are in the buffer, except for the file's
// last line of a local or fixl source (a local line without its end, a
// shorter last fixl record).
#include "mora/co/xlat.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <span>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/object.h"
#include "mora/co/msg/text.h"
#include "mora/co/msg/xlat.h"
#include "mora/co/trace.h"

namespace {

constexpr uint16_t kCp850 = 850;
constexpr uint8_t kCR = 0x0D, kLF = 0x0A, kSUB = 0x1A;
constexpr size_t kLocalLineWindow = 32764;  // a line end must begin below this

// ---- tables and handles ------------------------------------------------------------

bool is_native(uint16_t ccsid) { return ccsid == XLAT_NATIVE_CCSID; }

void translate_bytes(const xlat_handle* h, const uint8_t* src, uint8_t* dst, size_t n) {
  if (!h->first) {
    std::memmove(dst, src, n);
    return;
  }
  auto one = [h](uint8_t b) { return h->second ? h->second[h->first[b]] : h->first[b]; };
  if (dst > src && dst < src + n) {  // overlapping, destination behind: from the end
    for (size_t i = n; i-- > 0;) dst[i] = one(src[i]);
  } else {
    for (size_t i = 0; i < n; ++i) dst[i] = one(src[i]);
  }
}

void forget_cached_handle(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->itable) co_xlat_close(ctx, static_cast<xlat_handle*>(tcb->itable));
  tcb->itable = nullptr;
}

// ---- line readers and writers ---------------------------------------------------------

struct Line {
  const uint8_t* text = nullptr;
  size_t length = 0;
  size_t record = 0;  // bytes the record takes in the source
};

struct ReadCtx {
  CO_CTX ctx;
  const char* path;
  uint32_t line_no;
  uint16_t fixl_length;
};

uint16_t bad_line(const ReadCtx& r) {
  co_log2(r.ctx, KVXCO104E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu|%u", r.path, static_cast<unsigned long>(r.line_no),
          unsigned{kXlatMaxLine});
  return CO_RC_XLAT_BAD_LINE;
}

// Length of the character at p, at least 1, never past the end.
size_t char_len(const uint8_t* p, size_t left) {
  std::mbstate_t st{};
  size_t n = std::mbrlen(reinterpret_cast<const char*>(p), left, &st);
  return n == 0 || n > left ? 1 : n;
}

uint16_t read_local(const ReadCtx& r, std::span<const uint8_t> in, Line* out) {
  size_t k = 0;
  while (k < in.size()) {
    uint8_t b = in[k];
    bool pair = k + 1 < in.size() && ((b == kCR && in[k + 1] == kLF) || (b == kLF && in[k + 1] == kCR));
    if (pair || b == kSUB) {
      if (k + 1 >= kLocalLineWindow) return bad_line(r);
      size_t record = k + (pair ? 2 : 1);
      if (in.size() - record == 1 && in[record] == kSUB) ++record;
      *out = {in.data(), k, record};
      return 0;
    }
    k += char_len(in.data() + k, in.size() - k);
  }
  return in.size() >= kLocalLineWindow ? bad_line(r) : CO_RC_XLAT_MORE_DATA;
}

uint16_t read_ldat(const ReadCtx& r, std::span<const uint8_t> in, Line* out) {
  const char* fn = "get_line_ldat";
  if (in.size() < 4) {
    co_trc2(r.ctx, 1, TRC_CO, fn, "Incomplete line header");
    return CO_RC_XLAT_MORE_DATA;
  }
  uint16_t len = static_cast<uint16_t>(in[0] << 8 | in[1]);
  if (len < 4) {
    co_trc2(r.ctx, 1, TRC_CO, fn, "Invalid length %hu", len);
    return bad_line(r);
  }
  if (len - 4 > kXlatMaxLine) {
    co_trc2(r.ctx, 1, TRC_CO, fn, "Line too long - length %hu", len);
    return bad_line(r);
  }
  if (in.size() < len) return CO_RC_XLAT_MORE_DATA;
  *out = {in.data() + 4, size_t{len} - 4u, len};
  return 0;
}

uint16_t read_fixl(const ReadCtx& r, std::span<const uint8_t> in, Line* out) {
  if (r.fixl_length == 0 || r.fixl_length > kXlatMaxLine) {
    co_trc2(r.ctx, 1, TRC_CO, "get_line_fixl", "Invalid line length %hu", r.fixl_length);
    return bad_line(r);
  }
  if (in.size() < r.fixl_length) return CO_RC_XLAT_MORE_DATA;
  *out = {in.data(), r.fixl_length, r.fixl_length};
  return 0;
}

// Writers: 0 and the bytes written, or 259 when the space is too small.
uint16_t put_local(std::span<uint8_t> space, std::span<const uint8_t> line, size_t* written) {
  if (space.size() < line.size() + 2) return CO_RC_XLAT_MORE_DATA;
  std::memcpy(space.data(), line.data(), line.size());
  space[line.size()] = kCR;
  space[line.size() + 1] = kLF;
  *written = line.size() + 2;
  return 0;
}

uint16_t put_ldat(std::span<uint8_t> space, std::span<const uint8_t> line, size_t* written) {
  size_t len = line.size() + 4;
  if (space.size() < len) return CO_RC_XLAT_MORE_DATA;
  space[0] = static_cast<uint8_t>(len >> 8);
  space[1] = static_cast<uint8_t>(len);
  space[2] = space[3] = 0;
  std::memcpy(space.data() + 4, line.data(), line.size());
  *written = len;
  return 0;
}

using Reader = uint16_t (*)(const ReadCtx&, std::span<const uint8_t>, Line*);
using Writer = uint16_t (*)(std::span<uint8_t>, std::span<const uint8_t>, size_t*);

// Length of the line without its trailing blanks (characters stepped whole).
size_t without_trailing_blanks(const uint8_t* p, size_t n) {
  size_t keep = 0;
  for (size_t i = 0; i < n;) {
    size_t step = char_len(p + i, n - i);
    if (!(step == 1 && p[i] == ' ')) keep = i + step;
    i += step;
  }
  return keep;
}

// ---- file translation ------------------------------------------------------------------

// A task-memory buffer freed when the translation ends.
class TaskBuffer {
 public:
  TaskBuffer(CO_CTX ctx, uint32_t size, const char* tag) : mem_(ctx, size, tag, CO_TSKMEM_NOCLEAR), size_(size) {}
  uint8_t* data() const { return mem_.get<uint8_t>(); }
  uint32_t size() const { return size_; }

 private:
  co::TaskMemory mem_;
  uint32_t size_;
};

struct FileJob {
  CO_CTX ctx;
  const char* source_path;
  uint16_t source_format, dest_format;
  uint16_t source_ccsid;   // as passed on to co_xlate: 0 for native
  uint16_t* dest_ccsid;    // the caller's, 0 for native
  Reader reader = nullptr;
  Writer writer = nullptr;
  ReadCtx rd{};
  int32_t in = -1, out = -1;
  uint32_t file_length = 0;
  bool untranslated = false;
  size_t max_source_record = 0, max_dest_record = 0;
};

// Translates or copies one line into the line buffer; its length through *n.
uint16_t convert_line(FileJob& j, const Line& line, TaskBuffer& linebuf, size_t* n) {
  const char* fn = "co_xlate_text";
  if (line.length > linebuf.size()) return bad_line(j.rd);
  bool copy = j.untranslated || j.source_ccsid == *j.dest_ccsid;
  if (!copy) {
    uint16_t in_len = static_cast<uint16_t>(line.length), out_len = 0;
    uint16_t rc = co_xlate(j.ctx, linebuf.data(), *j.dest_ccsid, &out_len, line.text, j.source_ccsid, &in_len, 0);
    if (rc == CO_RC_XLAT_NO_PATH) {
      co_log2(j.ctx, KVXCO377W, nullptr, CO_MSG_LOG, nullptr, "%s|%u|%u", j.source_path, unsigned{j.source_ccsid},
              unsigned{*j.dest_ccsid});
      co_trc2(j.ctx, 4, TRC_CO, fn, "Storing file untranslated");
      j.untranslated = true;
      *j.dest_ccsid = j.source_ccsid;
      copy = true;
    } else if (rc != 0) {
      return rc;
    }
  }
  if (copy) std::memcpy(linebuf.data(), line.text, line.length);
  *n = line.length;
  if (j.source_format == XLAT_FIXL) *n = without_trailing_blanks(linebuf.data(), *n);
  return 0;
}

uint16_t flush_dest(FileJob& j, TaskBuffer& dst, size_t* used) {
  if (*used == 0) return 0;
  uint16_t rc = co_write(j.ctx, j.out, dst.data(), static_cast<uint16_t>(*used));
  *used = 0;
  return rc;
}

// Puts one line into the destination block, writing the block when full.
uint16_t put_line(FileJob& j, TaskBuffer& dst, size_t* used, std::span<const uint8_t> line) {
  size_t written = 0;
  uint16_t rc = j.writer({dst.data() + *used, dst.size() - *used}, line, &written);
  if (rc == CO_RC_XLAT_MORE_DATA) {
    if ((rc = flush_dest(j, dst, used)) != 0) return rc;
    rc = j.writer({dst.data(), dst.size()}, line, &written);
  }
  if (rc != 0) return rc;
  *used += written;
  j.max_dest_record = std::max(j.max_dest_record, written);
  return 0;
}

// Whether the unread rest of a source that has been read whole may stand as
// its last line: a local line without its end, a short last fixl record. A
// cut ldat record is a damaged file, not a line.
bool rest_is_last_line(const FileJob& j, uint32_t bytes_read) {
  return bytes_read == j.file_length && j.source_format != XLAT_LDAT;
}

uint16_t translate_file(FileJob& j, TaskBuffer& src, TaskBuffer& dst, TaskBuffer& linebuf) {
  size_t have = 0, used = 0;
  uint32_t bytes_read = 0;
  for (;;) {
    uint16_t n = static_cast<uint16_t>(std::min<size_t>(src.size() - have, UINT16_MAX));
    if (uint16_t rc = co_read(j.ctx, j.in, src.data() + have, &n)) return rc;
    if (n == 0) {
      if (have > 0) {
        co_log2(j.ctx, KVXCO042E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", j.source_path,
                static_cast<unsigned long>(j.rd.line_no));
        return CO_RC_XLAT_BAD_LINE;
      }
      return flush_dest(j, dst, &used);
    }
    have += n;
    bytes_read += n;
    size_t pos = 0;
    while (pos < have) {
      std::span<const uint8_t> rest{src.data() + pos, have - pos};
      Line line;
      uint16_t rc = j.reader(j.rd, rest, &line);
      if (rc == CO_RC_XLAT_MORE_DATA) {
        if (!rest_is_last_line(j, bytes_read)) break;
        co_trc2(j.ctx, 5, TRC_CO, "co_xlate_text", "bytes read equal to offset..");
        line = {rest.data(), rest.size(), rest.size()};
      } else if (rc != 0) {
        return rc;
      }
      size_t len = 0;
      if ((rc = convert_line(j, line, linebuf, &len)) != 0) return rc;
      if ((rc = put_line(j, dst, &used, {linebuf.data(), len})) != 0) return rc;
      pos += line.record;
      j.max_source_record = std::max(j.max_source_record, line.record);
      ++j.rd.line_no;
    }
    std::memmove(src.data(), src.data() + pos, have - pos);
    have -= pos;
  }
}

uint16_t open_files(FileJob& j, const char* dest_path) {
  if (uint16_t rc = co_open(j.ctx, j.source_path, 0, &j.in)) {
    co_log2(j.ctx, KVXCO012E, nullptr, CO_MSG_LOG, nullptr, "%s|%u", j.source_path, unsigned{rc});
    return rc;
  }
  int32_t end = 0, start = 0;
  if (co_lseek(j.ctx, j.in, 0, 2, &end) != 0 || co_lseek(j.ctx, j.in, 0, 0, &start) != 0)
    return CO_RC_XLAT_BAD_FORMAT;
  j.file_length = static_cast<uint32_t>(end);
  return co_open(j.ctx, dest_path, CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_DENYWR, &j.out);
}

uint16_t close_files(FileJob& j, uint16_t rc) {
  if (j.in >= 0) co_close(j.ctx, j.in);
  if (j.out >= 0) {
    uint16_t c = co_close_sync(j.ctx, j.out);
    if (rc == 0) rc = c;
  }
  return rc;
}

void report_record_length(const FileJob& j, uint16_t* record_length) {
  if (!record_length) return;
  if (j.dest_format == XLAT_LDAT)
    *record_length = static_cast<uint16_t>(j.max_dest_record);
  else if (j.source_format != XLAT_LOCAL)
    *record_length = static_cast<uint16_t>(j.max_source_record);
}

// Translates the text up to its terminator in a field of `size` bytes into
// `out`; the caller puts it back with put_field once every field of the
// record translated. 0 or the code of co_xlate.
uint16_t translate_field(CO_CTX ctx, char* field, size_t size, uint16_t from, uint16_t to, uint16_t flag,
                         std::vector<char>* out) {
  size_t len = strnlen(field, size);
  out->assign(len, 0);
  if (len == 0) return 0;  // an empty field has nothing to translate (and no buffer to translate into)
  uint16_t in_len = static_cast<uint16_t>(len), out_len = 0;
  return co_xlate(ctx, out->data(), to, &out_len, field, from, &in_len, flag);
}

// The translated text back in its field: NUL-padded, unterminated when full.
void put_field(char* field, size_t size, const std::vector<char>& text) {
  co::bytes::field_put_padded(field, size, {text.data(), text.size()}, '\0');
}

}  // namespace

uint16_t co_convert_ccs(CO_CTX ctx, uint16_t ccsid, uint16_t* cp) {
  char text[8];
  co_ccs_to_cpage(ctx, ccsid, text);
  uint16_t page = static_cast<uint16_t>(std::strtoul(text, nullptr, 10));
  if (cp) *cp = page;
  return page;
}

uint16_t co_xlate_needed(CO_CTX ctx, uint16_t source_format, uint16_t dest_format, uint16_t source_ccsid,
                         uint16_t dest_ccsid) {
  co_trc_scope scope(ctx, __func__);
  const char* fn = __func__;
  if (source_ccsid == 0 && dest_ccsid == 0) {
    co_trc2(ctx, 2, TRC_CO, fn, "File is not a text file");
    return scope.ret(0);
  }
  if (source_format != dest_format) {
    co_trc2(ctx, 2, TRC_CO, fn, "Formats don't match");
    return scope.ret(1);
  }
  if (is_native(source_ccsid)) source_ccsid = co_get_ccsid(ctx);
  if (is_native(dest_ccsid)) dest_ccsid = co_get_ccsid(ctx);
  if (source_ccsid == dest_ccsid) return scope.ret(0);
  uint16_t a = source_ccsid ? co_convert_ccs(ctx, source_ccsid, nullptr) : kCp850;
  uint16_t b = dest_ccsid ? co_convert_ccs(ctx, dest_ccsid, nullptr) : kCp850;
  if (a == b) return scope.ret(0);
  co_trc2(ctx, 2, TRC_CO, fn, "Code pages don't match");
  return scope.ret(1);
}

uint16_t co_xlat_open(CO_CTX ctx, xlat_handle** handle, uint16_t source_cp, uint16_t target_cp) {
  co_trc_scope scope(ctx, __func__);
  *handle = nullptr;
  const uint8_t *direct = nullptr, *to850 = nullptr, *from850 = nullptr;
  if (source_cp != target_cp) {
    for (const XLAT_TABLE& t : kXlatTables) {
      if (t.source == source_cp && t.target == target_cp) {
        direct = t.bytes;
        break;
      }
      if (t.source == source_cp && t.target == kCp850) to850 = t.bytes;
      if (t.source == kCp850 && t.target == target_cp) from850 = t.bytes;
    }
    if (!direct && !(to850 && from850)) return scope.ret(XLAT_OPEN_NO_PATH);
  }
  auto* h = static_cast<xlat_handle*>(co_malloc(ctx, sizeof(xlat_handle), CO_TSKMEM, "xlat_handle"));
  if (!h) return scope.ret(XLAT_OPEN_NO_MEMORY);
  if (direct)
    *h = {direct, nullptr};
  else if (to850)
    *h = {to850, from850};
  else
    *h = {nullptr, nullptr};
  *handle = h;
  return scope.ret(0);
}

uint16_t co_xlat_text(CO_CTX ctx, const xlat_handle* handle, uint16_t length, const void* source,
                      uint16_t* out_length, void* dest) {
  co_trc_scope scope(ctx, __func__);
  translate_bytes(handle, static_cast<const uint8_t*>(source), static_cast<uint8_t*>(dest), length);
  *out_length = length;
  return scope.ret(0);
}

uint16_t co_xlat_close(CO_CTX ctx, xlat_handle* handle) {
  co_trc_scope scope(ctx, __func__);
  if (handle) co_free_int(ctx, handle, "co_xlat_close");
  return scope.ret(0);
}

uint16_t co_xlate_port(CO_CTX ctx, void* dest, uint16_t target_ccsid, uint16_t* out_length, const void* source,
                       uint16_t source_ccsid, uint16_t* in_length, uint16_t flag) {
  co_trc_scope scope(ctx, __func__);
  TCB* tcb = co_tcb(ctx);
  if (source_ccsid == 0) source_ccsid = co_get_ccsid(ctx);
  if (target_ccsid == 0) target_ccsid = co_get_ccsid(ctx);
  uint16_t from = co_convert_ccs(ctx, source_ccsid, nullptr), to = co_convert_ccs(ctx, target_ccsid, nullptr);
  uint16_t n = *in_length;
  if (source_ccsid == target_ccsid || from == to) {
    std::memmove(dest, source, n);
    *out_length = n;
    *in_length = 0;
    forget_cached_handle(ctx);
    return scope.ret(0);
  }
  if (!tcb->itable || tcb->fromccsid != from || tcb->toccsid != to) {
    forget_cached_handle(ctx);
    xlat_handle* h = nullptr;
    if (co_xlat_open(ctx, &h, from, to) != 0) {
      co_trc2(ctx, 1, TRC_CO, __func__, "No translation from %hu to %hu (flag %hu)", source_ccsid, target_ccsid, flag);
      co_log2(ctx, KVXCO006E, nullptr, CO_MSG_LOG, nullptr, "%u|%u|%d", unsigned{source_ccsid},
              unsigned{target_ccsid}, errno);
      return scope.ret(CO_RC_XLAT_NO_PATH);
    }
    tcb->itable = h;
    tcb->fromccsid = from;
    tcb->toccsid = to;
    co_trc2(ctx, 2, TRC_CO, __func__, "Initialise translation table");
  }
  co_xlat_text(ctx, static_cast<xlat_handle*>(tcb->itable), n, source, out_length, dest);
  *in_length = 0;
  return scope.ret(0);
}

uint16_t co_xlate(CO_CTX ctx, void* dest, uint16_t target_ccsid, uint16_t* out_length, const void* source,
                  uint16_t source_ccsid, uint16_t* in_length, uint16_t flag) {
  co_trc_scope scope(ctx, __func__);
  return scope.ret(co_xlate_port(ctx, dest, target_ccsid, out_length, source, source_ccsid, in_length, flag));
}

uint16_t co_xlate_text(CO_CTX ctx, const char* source_path, const char* dest_path, uint16_t source_format,
                       uint16_t dest_format, uint16_t source_ccsid, uint16_t* dest_ccsid, uint16_t* record_length) {
  co_trc_scope scope(ctx, __func__);
  const char* fn = __func__;
  co_log2(ctx, KVXCO319I, nullptr, CO_MSG_LOG, nullptr, "%s|%u|%s|%u", source_path, unsigned{source_ccsid},
          dest_path, unsigned{*dest_ccsid});
  FileJob j{ctx, source_path, source_format, dest_format, source_ccsid, dest_ccsid};
  if (is_native(source_ccsid)) {
    co_trc2(ctx, 1, TRC_CO, fn, "Translate from native CCSID");
    j.source_ccsid = 0;
  }
  if (is_native(*dest_ccsid)) {
    co_trc2(ctx, 1, TRC_CO, fn, "Translate to native CCSID");
    *dest_ccsid = 0;
  }
  static constexpr Reader kReaders[] = {read_local, read_ldat, read_fixl};
  static constexpr uint32_t kSourceSizes[] = {65528, 65534, 65526};
  if (source_format < 1 || source_format > 3) {
    co_trc2(ctx, 5, TRC_CO, fn, "Invalid source format %hu", source_format);
    return scope.ret(CO_RC_XLAT_BAD_FORMAT);
  }
  if (dest_format < 1 || dest_format > 2) {
    co_trc2(ctx, 5, TRC_CO, fn, "Invalid destination format %hu", dest_format);
    return scope.ret(CO_RC_XLAT_BAD_FORMAT);
  }
  j.reader = kReaders[source_format - 1];
  j.writer = dest_format == XLAT_LOCAL ? put_local : put_ldat;
  j.rd = {ctx, source_path, 1, source_format == XLAT_FIXL && record_length ? *record_length : uint16_t{0}};

  TaskBuffer src(ctx, kSourceSizes[source_format - 1], "XLATSRC");
  TaskBuffer dst(ctx, dest_format == XLAT_LOCAL ? 65528 : 65534, "XLATDST");
  TaskBuffer linebuf(ctx, kXlatMaxLine, "XLATLINE");
  for (const TaskBuffer* b : {&src, &dst, &linebuf})
    if (!b->data()) {
      co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%u", b->size());
      return scope.ret(CO_RC_XLAT_NO_MEMORY);
    }
  uint16_t rc = open_files(j, dest_path);
  if (rc == 0) rc = translate_file(j, src, dst, linebuf);
  if (rc == 0) report_record_length(j, record_length);
  bool dest_opened = j.out >= 0;
  rc = close_files(j, rc);
  if (rc != 0 && dest_opened) co_remove(ctx, dest_path, 1);
  return scope.ret(rc);
}

void co_xlat_cat_desc(CO_CTX ctx, void* catalog_entry) {
  co_trc_scope scope(ctx, __func__);
  constexpr size_t kDescOffset = 102, kDescSize = 244, kCcsidOffset = 350;
  auto* entry = static_cast<uint8_t*>(catalog_entry);
  char* desc = reinterpret_cast<char*>(entry + kDescOffset);
  uint16_t ccsid;
  std::memcpy(&ccsid, entry + kCcsidOffset, sizeof ccsid);
  uint16_t native = co_get_ccsid(ctx);
  if (ccsid == native) return;
  co_trc2(ctx, 5, TRC_CO, __func__, "XL033: Calling co_xlate for catalog description");
  std::vector<char> text;
  uint16_t rc = translate_field(ctx, desc, kDescSize, ccsid, native, 0, &text);
  if (rc != 0) {
    co_log2(ctx, KVXCO378E, nullptr, CO_MSG_LOG, nullptr, "%.*s|%u|%u|%u", static_cast<int>(strnlen(desc, kDescSize)),
            desc, unsigned{ccsid}, unsigned{native}, unsigned{rc});
    return;
  }
  put_field(desc, kDescSize, text);
  std::memcpy(entry + kCcsidOffset, &native, sizeof native);
  co_trc2(ctx, 2, TRC_CO, __func__, "Translated catalog description OK");
}

void co_xlat_user_alg(CO_CTX ctx, void* compression) {
  co_trc_scope scope(ctx, __func__);
  constexpr size_t kName = 4, kNameSize = 13, kParms = 17, kParmsSize = 28, kCcsid = 46;
  auto* d = static_cast<uint8_t*>(compression);
  uint16_t ccsid;
  std::memcpy(&ccsid, d + kCcsid, sizeof ccsid);
  uint16_t native = co_get_ccsid(ctx);
  if (d[0] != 2 || ccsid == native) return;
  char* name = reinterpret_cast<char*>(d + kName);
  char* parms = reinterpret_cast<char*>(d + kParms);
  int name_len = static_cast<int>(strnlen(name, kNameSize));
  co_trc2(ctx, 5, TRC_CO, __func__, "XL034: Calling co_xlate for user compression algorithm name");
  std::vector<char> new_name, new_parms;
  if (uint16_t rc = translate_field(ctx, name, kNameSize, ccsid, native, 0, &new_name)) {
    co_log2(ctx, KVXCO379E, nullptr, CO_MSG_LOG, nullptr, "%.*s|%u|%u|%u", name_len, name, unsigned{ccsid},
            unsigned{native}, unsigned{rc});
    return;
  }
  if (parms[0] == '\0') return;  // the name stays as stored, with its CCSID
  co_trc2(ctx, 5, TRC_CO, __func__, "XL035: Calling co_xlate for user comp algorithm parameters");
  if (uint16_t rc = translate_field(ctx, parms, kParmsSize, ccsid, native, 1, &new_parms)) {
    co_log2(ctx, KVXCO380E, nullptr, CO_MSG_LOG, nullptr, "%.*s|%u|%u|%u", name_len, name, unsigned{ccsid},
            unsigned{native}, unsigned{rc});
    return;
  }
  put_field(name, kNameSize, new_name);
  put_field(parms, kParmsSize, new_parms);
  std::memcpy(d + kCcsid, &native, sizeof native);
}
