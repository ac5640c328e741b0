// Objects in the old layout (layout in cc_extract.h): the data header, the
// file-status record and the content header read through the bounded
// reader, stored content copied under its CRC-32, compressed content run
// through the base library's decompression steps.
//
// Invariants:
//  1. No loop reads again after the change file ended: a copy or a
//     decompression that runs out of input before its length answers
//     CC_ERR_SHORT_READ.
//  2. After compressed content the change file stands right behind the
//     compressed bytes, however far the decompression read ahead.
//  3. The work file of an object with tokens is gone when the call returns.
#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "mora/cc/cc_extract.h"
#include "mora/cc/cc_objattr.h"
#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/lzw_codec.h"
#include "mora/co/msg/file.h"
#include "mora/co/object.h"
#include "mora/co/qlonlzw.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"

namespace {

constexpr uint32_t kRecordLen = 24;
constexpr uint32_t kContentHeaderLen = 16;
constexpr uint32_t kCopyPiece = 10000;
constexpr uint32_t kDecompressBuffer = 30000;
// 770, and never through a symbolic link at the target's name.
constexpr uint32_t kOpenTarget = CO_O_RDWR | CO_O_CREAT | CO_O_TRUNC | CO_O_NOFOLLOW;

// Reads exactly `n` bytes at the file's position: 0, the read's code, or
// CC_ERR_SHORT_READ when the file ends first.
uint16_t read_exact(CO_CTX ctx, int32_t fh, void* buffer, uint32_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    uint16_t got = uint16_t(std::min<uint32_t>(n, 0xFFFF));
    if (uint16_t rc = co_read(ctx, fh, p, &got)) return rc;
    if (got == 0) return CC_ERR_SHORT_READ;
    p += got;
    n -= got;
  }
  return 0;
}

struct ContentHeader {
  std::array<uint32_t, 4> w{};
  bool stored() const { return w[2] == w[3]; }
};

uint16_t read_content_header(CO_CTX ctx, int32_t fh, ContentHeader* h) {
  uint8_t raw[kContentHeaderLen];
  if (uint16_t rc = read_exact(ctx, fh, raw, sizeof raw)) return rc;
  co::ByteReader r(raw, sizeof raw, co::bytes::Order::little);
  for (auto& w : h->w) r.u32(w);
  return 0;
}

uint16_t extract_uncompressed_fcont(CO_CTX ctx, int32_t in, int32_t out, uint32_t stored_length) {
  ContentHeader h;
  if (uint16_t rc = read_content_header(ctx, in, &h)) return rc;
  if (stored_length < kContentHeaderLen) return CC_ERR_SHORT_READ;
  uint32_t crc = 0;
  if (uint16_t rc = copy_fcont(ctx, in, out, stored_length - kContentHeaderLen, &crc, true)) return rc;
  if (h.w[2] != kvx::lzw::crc32_final(crc)) {
    co_trc2(ctx, 4, TRC_CC, "extract_uncompressed_fcont", "CRC-32 %08x, stored %08x", kvx::lzw::crc32_final(crc),
            h.w[2]);
    return CO_RC_COMPRESS_CHECK;
  }
  return 0;
}

// Feeds the decompression from the change file, never past the compressed
// length, and writes what it produces.
uint16_t run_decompression(CO_CTX ctx, int32_t in, int32_t out, co_lzw_state* s, uint32_t compressed_length) {
  static const char kFn[] = "extract_compressed_fcont";
  uint32_t left = compressed_length;
  uint16_t state = CO_RC_LZW_NEED_INPUT;
  while (state != CO_RC_LZW_DONE) {
    if (state == CO_RC_LZW_NEED_INPUT) {
      uint16_t got = uint16_t(std::min(left, kDecompressBuffer));
      co_trc2(ctx, 2, TRC_CC, kFn, "calling co_read: input_buffer_length=%d", int(got));
      if (got == 0) return CC_ERR_SHORT_READ;  // the stream ends before the data does
      if (uint16_t rc = read_exact(ctx, in, s->input_buffer, got)) return rc;
      s->input_buffer_length = got;
      left -= got;
    }
    co_trc2(ctx, 2, TRC_CC, kFn, "calling co_decompression");
    state = co_decompress(s);
    if (s->output_length > 0) {
      if (uint16_t rc = co_write(ctx, out, s->output_buffer, uint16_t(s->output_length))) return rc;
    }
    s->output_length = 0;
  }
  return 0;
}

uint16_t extract_compressed_fcont(CO_CTX ctx, int32_t in, int32_t out, uint32_t stored_length) {
  ContentHeader h;
  if (read_content_header(ctx, in, &h) != 0) return DBE_IO_ERROR;
  int32_t position = 0;
  if (h.stored()) {
    if (co_lseek(ctx, in, -int32_t(kContentHeaderLen), 1, &position) != 0) return DBE_IO_ERROR;
    return extract_uncompressed_fcont(ctx, in, out, stored_length) ? DBE_IO_ERROR : 0;
  }
  if (uint16_t rc = co_lseek(ctx, in, 0, 1, &position)) return rc;
  const COMPRESSIONINFO info{h.w[0], h.w[1], h.w[2], h.w[3]};
  co_lzw_state* s = nullptr;
  if (uint16_t rc = co_open_decompress(ctx, &s, kDecompressBuffer, kDecompressBuffer, &info)) return rc;
  const uint16_t io_rc = run_decompression(ctx, in, out, s, info.compressed_length);
  const uint16_t check = co_close_decompress(ctx, s);
  if (io_rc != 0) return io_rc;
  if (check != 0) return CO_RC_COMPRESS_CHECK;
  int32_t behind = 0;
  if (co_lseek(ctx, in, position + int32_t(info.compressed_length), 0, &behind) != 0) return DBE_IO_ERROR;
  return 0;
}

uint16_t extract_fcont(CO_CTX ctx, cfhandle* cf, const char* target, uint16_t comp_mode, uint32_t stored_length) {
  co_trc2(ctx, 2, TRC_CC, "extract_fcont", "calling co_open target_name = %s", target);
  co::FileHandle out(ctx);
  if (uint16_t rc = co_open(ctx, target, kOpenTarget, out.out())) return rc;
  const uint16_t rc = comp_mode == CC_OLD_COMPRESSED ? extract_compressed_fcont(ctx, cf->handle, out.get(), stored_length)
                                                     : extract_uncompressed_fcont(ctx, cf->handle, out.get(), stored_length);
  co_trc2(ctx, 2, TRC_CC, "extract_fcont", "calling co_close:file_name = %s", target);
  const uint16_t close_rc = out.close();
  return rc ? rc : close_rc;
}

// A DOS date and time as a calendar time of the local zone; false for a
// value that names no time.
bool dos_to_time(uint16_t date, uint16_t time, std::time_t* out) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday == 0 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return false;
  *out = std::mktime(&tm);
  return *out != std::time_t(-1);
}

struct FileStatus {
  uint32_t attributes = 0;
  std::array<uint16_t, 6> dos{};  // creation, last access, last write: date, time each
};

// Extracts into a work file of the work directory, then substitutes the
// tokens from it into the target.
uint16_t extract_with_tokens(CO_CTX ctx, cfhandle* cf, const char* target, uint16_t comp_mode, uint32_t stored_length,
                             const CO_TOKEN_LIST* tokens, const char* work_dir) {
  static const char kFn[] = "co_decompress_hfil";
  std::string dir = work_dir;
  if (dir.empty() || dir.back() != '/') dir += '/';
  char leaf[64] = "temp";
  co_trc2(ctx, 2, TRC_CC, kFn, "calling co_make_temp: directory = %s,length = %d", dir.c_str(), int(sizeof leaf));
  if (uint16_t rc = co_mktemp(ctx, leaf, sizeof leaf, dir.c_str(), 1)) return rc;
  const std::string work = dir + leaf;
  uint16_t rc = extract_fcont(ctx, cf, work.c_str(), comp_mode, stored_length);
  if (rc == 0) {
    co_trc2(ctx, 2, TRC_CC, kFn, "calling token_subst_file");
    rc = co_toksubst_file(ctx, work.c_str(), target, tokens);
  }
  co_remove(ctx, work.c_str(), 0);
  return rc;
}

}  // namespace

uint16_t copy_fcont(CO_CTX ctx, int32_t in, int32_t out, uint32_t length, uint32_t* crc, bool compute) {
  std::vector<uint8_t> buffer(kCopyPiece + 5);
  if (compute) *crc = kvx::lzw::kCrc32Init;
  while (length > 0) {
    uint16_t got = uint16_t(std::min(length, kCopyPiece));
    co_trc2(ctx, 2, TRC_CC, "copy_fcont", "calling co_read: buffer_len=%d", int(got));
    if (uint16_t rc = co_read(ctx, in, buffer.data(), &got)) return rc;
    if (got == 0) {
      co_trc2(ctx, 4, TRC_CC, "copy_fcont", "Input ends %lu bytes before the content does", (unsigned long)length);
      return CC_ERR_SHORT_READ;
    }
    length -= got;
    if (compute) *crc = kvx::lzw::crc32_update(*crc, std::span<const uint8_t>(buffer.data(), got));
    if (uint16_t rc = co_write(ctx, out, buffer.data(), got)) return rc;
  }
  return 0;
}

uint16_t write_compression_info(CO_CTX ctx, int32_t fh, uint32_t offset, uint32_t crc, uint32_t length) {
  uint8_t raw[kContentHeaderLen];
  co::ByteWriter w(raw, sizeof raw, co::bytes::Order::little);
  w.u32(length);
  w.u32(length);
  w.u32(kvx::lzw::crc32_final(crc));
  w.u32(kvx::lzw::crc32_final(crc));
  int32_t position = 0;
  if (uint16_t rc = co_lseek(ctx, fh, int32_t(offset), 0, &position)) return rc;
  if (uint16_t rc = co_write(ctx, fh, raw, sizeof raw)) return rc;
  return co_lseek(ctx, fh, int32_t(length), 1, &position);
}

uint16_t co_decompress_hfil(CO_CTX ctx, uint16_t comp_mode, cfhandle* cf, const char* target, uint16_t objtype,
                            const CO_TOKEN_LIST* tokens, uint16_t kind, const char* work_dir) {
  static const char kFn[] = "co_decompress_hfil";
  uint8_t raw[2 * kRecordLen];
  if (uint16_t rc = read_exact(ctx, cf->handle, raw, sizeof raw)) return rc;
  co::ByteReader r(raw, sizeof raw, co::bytes::Order::little);
  uint32_t stored_length = 0;
  FileStatus st;
  r.skip(8);
  r.u32(stored_length);
  r.seek(kRecordLen);
  r.u32(st.attributes);
  for (auto& v : st.dos) r.u16(v);

  uint16_t type = 0;
  if (co_check_obj(ctx, target, &type) == CO_RC_FILE_EXISTS) cc_attrs_clear(ctx, target);

  const bool file = kind == CC_OLD_FILE;
  if (file) {
    const uint16_t rc = (objtype & 2) ? extract_with_tokens(ctx, cf, target, comp_mode, stored_length, tokens, work_dir)
                                      : extract_fcont(ctx, cf, target, comp_mode, stored_length);
    if (rc) return rc;
  }
  std::time_t times[3] = {};
  bool times_ok = true;
  if (file) {
    co_trc2(ctx, 2, TRC_CC, kFn, "translate time to nt format calling DosDateTimeToFileTime");
    for (int k = 0; k < 3; ++k) times_ok = times_ok && dos_to_time(st.dos[2 * k], st.dos[2 * k + 1], &times[k]);
    if (!times_ok) {
      co_trc2(ctx, 4, TRC_CC, kFn, "error setting file time informations");
      co_log2(ctx, KVXDB015E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%s", EINVAL, target, kFn);
    }
  }
  co_trc2(ctx, 2, TRC_CC, kFn, "setting  attributes for file %s ", target);
  // The base calls log KVXDB019E or KVXDB015E themselves.
  const uint16_t rc = cc_attrs_apply(ctx, target, uint16_t(st.attributes), file && times_ok ? times : nullptr);
  if (rc == CO_RC_FILE_NOT_FOUND) return rc;
  return rc != 0 || !times_ok ? DBE_IO_ERROR : 0;
}
