// The change-file handle (cc_handle.h): open, close, envelope write, the
// common-section readers and the bounded positioned read.
//
// Invariants:
//   1. A failing open leaves the handle closed (-1); only a wrong opentype
//      of the older format leaves it untouched.
//   2. No read starts before its range is known to lie inside the file, so
//      counts taken from a damaged envelope never size a read beyond it.
//   3. Section records are read as file images into the caller's buffer
//      and then decoded in place, record by record, through the field codecs.
#include "mora/cc/cc_handle.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "mora/cc/cc_codec.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/cc.h"
#include "mora/co/trace.h"

namespace {

constexpr uint32_t kReadPiece = 8192;
constexpr uint32_t kQlon2Magic = 0xAB020562;
constexpr uint32_t kQlon2Class = 0x10300000;
constexpr const char* kNoTerminator = "text field without its terminator";

std::string recorded_name(CO_CTX ctx, int32_t fh) {
  char name[256] = {};
  if (co_get_filename(ctx, fh, name) != 0) return "???";
  return std::string(co::bytes::field_get(name));
}

uint16_t short_read(CO_CTX ctx, int32_t fh, uint64_t got, uint64_t asked) {
  co_log2_save(ctx, KVXCC004E, "%llu|%llu|%s", static_cast<unsigned long long>(got),
               static_cast<unsigned long long>(asked), recorded_name(ctx, fh).c_str());
  return CC_ERR_SHORT_READ;
}

// Decodes `count` records that were read as file images into `out`, in
// place; a record with an unterminated text fails the read.
template <class T>
uint16_t decode_in_place(CO_CTX ctx, int32_t fh, T* out, size_t count, uint64_t offset,
                         size_t (*decode)(const std::byte*, T&)) {
  std::array<std::byte, sizeof(T)> image;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(image.data(), &out[i], sizeof(T));
    size_t bad = decode(image.data(), out[i]);
    if (bad != cc::codec::kNoBadText) return cc_damaged(ctx, fh, offset + i * sizeof(T) + bad, kNoTerminator);
  }
  return 0;
}

template <class T>
uint16_t read_records(CO_CTX ctx, const cfhandle* h, T* out, uint16_t count, uint32_t offset,
                      size_t (*decode)(const std::byte*, T&)) {
  if (count == 0) return 0;
  uint16_t rc = seek_and_read(ctx, h->handle, out, offset, count * uint32_t{sizeof(T)});
  if (rc != 0) return rc;
  return decode_in_place(ctx, h->handle, out, count, offset, decode);
}

const char* shown_name(const char* file_name, const char* log_name) { return log_name ? log_name : file_name; }

// Clears the handle and opens its file; the handle stays closed on failure.
uint16_t open_file(CO_CTX ctx, const char* fn, const char* file_name, uint32_t open_flags, uint16_t opentype,
                   cfhandle* h) {
  *h = cfhandle{};
  h->opentype = opentype;
  uint16_t rc = co_open(ctx, file_name, open_flags, &h->handle);
  if (rc == 0 && h->handle != -1) return 0;
  co_trc2(ctx, 5, TRC_CC, fn, "co_open returned error %hx opening CF %s", rc, file_name);
  h->handle = -1;
  return rc ? rc : CC_ERR_SHORT_READ;
}

// Reads, converts and checks the envelope of a file open for reading.
uint16_t read_envelope(CO_CTX ctx, cfhandle* h, const char* name, CF_ENVELOPE* env) {
  // A file shorter than the envelope is checked on what it holds: without
  // the signature it is no change file of this format (the caller may try
  // the older one), with it a change file cut short.
  uint64_t size = 0;
  uint16_t rc = cc_file_size(ctx, h->handle, &size);
  const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(size, CF_ENVELOPE_LEN));
  std::array<std::byte, CF_ENVELOPE_LEN> image{};
  if (rc == 0) rc = seek_and_read(ctx, h->handle, image.data(), 0, len);
  if (rc != 0) {
    co_trc2(ctx, 5, TRC_CC, "cc_open", "co_read returned %hx reading CF '%s'", rc, name);
    return rc;
  }
  size_t bad = cc_decode_envelope(image.data(), *env);
  if (cc_general_driver_type(env->cftype)) cc_set_general_drivers(*env);
  env->signature[15] = 0;
  if (std::strcmp(env->signature, CC_SIGNATURE) != 0) {
    co_log2_save(ctx, KVXCC002E, "%s|%s|%s", name, CC_SIGNATURE, env->signature);
    co_log2_save(ctx, KVXCC216I, "%s", "");
    return CC_ERR_SIGNATURE;
  }
  if (len < CF_ENVELOPE_LEN) return short_read(ctx, h->handle, len, CF_ENVELOPE_LEN);
  if (env->majorvers > CC_MAX_VERSION) {
    co_log2_save(ctx, KVXCC003E, "%s|%u|%u", name, CC_MAX_VERSION, env->majorvers);
    return CC_ERR_VERSION;
  }
  if (bad != cc::codec::kNoBadText) return cc_damaged(ctx, h->handle, bad, kNoTerminator);
  return 0;
}

// Copies the counts into the handle and places the sections.
uint16_t place_sections(CO_CTX ctx, cfhandle* h, const CF_ENVELOPE& env) {
  CC_LAYOUT l = cc_layout(env);
  if (l.drv_offset > UINT32_MAX) return cc_damaged(ctx, h->handle, offsetof(CF_ENVELOPE, numswprereqs),
                                                   "sections that end beyond 4 GB");
  h->hwp_count = env.numhwprereqs;
  h->swp_count = env.numswprereqs;
  h->tok_count = env.numdeftokens;
  h->rdir_count = env.numremotedirs;
  h->cond_length = env.cond_length;
  h->cond_lines_num = env.cond_lines_num;
  h->dys_length = env.dys_length;
  h->swp_offset = static_cast<uint32_t>(l.swp_offset);
  h->hwp_offset = static_cast<uint32_t>(l.hwp_offset);
  h->tok_offset = static_cast<uint32_t>(l.tok_offset);
  h->rdir_offset = static_cast<uint32_t>(l.rdir_offset);
  h->prd_offset = static_cast<uint32_t>(l.prd_offset);
  h->cond_lines = static_cast<uint32_t>(l.cond_lines);
  h->cond_offset = static_cast<uint32_t>(l.cond_offset);
  h->dys_offset = static_cast<uint32_t>(l.dys_offset);
  h->drv_offset = static_cast<uint32_t>(l.drv_offset);
  h->majorvers = env.majorvers;
  return 0;
}

void fill_qlon2_envelope(CO_CTX ctx, CF_ENVELOPE* env) {
  *env = CF_ENVELOPE{};
  co::bytes::field_put(env->signature, CC_QLON2_SIGNATURE);
  env->majorvers = 2;
  env->minorvers = 2;
  env->cftype = CC_QLON2_CFTYPE;
  env->classification = kQlon2Class;
  co_init_glob(ctx, &env->global_name);
}

}  // namespace

void cc_ver_reg(CO_CTX ctx) { co_reg_version(ctx, 1, __DATE__, __TIME__); }

uint16_t cc_file_size(CO_CTX ctx, int32_t fh, uint64_t* size) {
  int32_t end = -1;
  uint16_t rc = co_lseek(ctx, fh, 0, 2, &end);
  if (rc != 0 || end < 0) {
    co_trc2(ctx, 5, TRC_CC, "seek_and_read", "co_lseek returned %hx", rc);
    return rc ? rc : CC_ERR_SHORT_READ;
  }
  *size = static_cast<uint64_t>(end);
  return 0;
}

uint16_t cc_damaged(CO_CTX ctx, int32_t fh, uint64_t offset, const char* what) {
  co_trc2(ctx, 5, TRC_CC, "cc_damaged", "damaged change file at offset %llu: %s",
          static_cast<unsigned long long>(offset), what);
  co_log2_save(ctx, KVXCC127E, "%s|%llu|%s", recorded_name(ctx, fh).c_str(), static_cast<unsigned long long>(offset),
               what);
  return CC_ERR_SHORT_READ;
}

uint16_t seek_and_read(CO_CTX ctx, int32_t fh, void* buffer, uint64_t offset, uint32_t length) {
  uint64_t size = 0;
  if (uint16_t rc = cc_file_size(ctx, fh, &size); rc != 0) return rc;
  uint64_t available = offset < size ? size - offset : 0;
  if (available < length || offset > INT32_MAX) return short_read(ctx, fh, available, length);
  int32_t at = -1;
  if (uint16_t rc = co_lseek(ctx, fh, static_cast<int32_t>(offset), 0, &at); rc != 0) {
    co_trc2(ctx, 5, TRC_CC, "seek_and_read", "co_lseek returned %hx", rc);
    return rc;
  }
  auto* out = static_cast<std::byte*>(buffer);
  for (uint32_t done = 0; done < length;) {
    uint16_t want = static_cast<uint16_t>(std::min(length - done, kReadPiece));
    uint16_t got = want;
    if (uint16_t rc = co_read(ctx, fh, out + done, &got); rc != 0) {
      co_trc2(ctx, 5, TRC_CC, "seek_and_read", "co_read returned %hx", rc);
      return rc;
    }
    done += got;
    if (got < want) return short_read(ctx, fh, done, length);  // the file shrank under us
  }
  return 0;
}

uint16_t cc_open(CO_CTX ctx, const char* file_name, uint32_t open_flags, uint16_t opentype, const char* log_name,
                 cfhandle* h, CF_ENVELOPE* env) {
  CO_TRACE_FUNCTION(ctx);
  cc_ver_reg(ctx);
  const char* name = shown_name(file_name, log_name);
  uint16_t rc = open_file(ctx, "cc_open", file_name, open_flags, opentype, h);
  if (rc != 0) return co_trc_fn_.quit(rc);
  if (opentype == CC_OPEN_READ) {
    rc = read_envelope(ctx, h, name, env);
  } else {
    env->majorvers = cc_new_version(*env);
    rc = cc_write_env(ctx, env, h);
    if (rc != 0) co_trc2(ctx, 5, TRC_CC, "cc_open", "Error rewriting CF envelope; rc = %hx", rc);
  }
  if (rc == 0) rc = place_sections(ctx, h, *env);
  if (rc != 0) {
    cc_close(ctx, h);
    return co_trc_fn_.quit(rc);
  }
  return co_trc_fn_.ret(0);
}

uint16_t cc_open_qlon2_cf(CO_CTX ctx, const char* file_name, uint32_t open_flags, uint16_t opentype,
                          const char* log_name, cfhandle* h, CF_ENVELOPE* env) {
  CO_TRACE_FUNCTION(ctx);
  cc_ver_reg(ctx);
  if (opentype != CC_OPEN_READ) {
    co_trc2(ctx, 5, TRC_CC, "cc_open_qlon2_cf", "error on open type: %hd", opentype);
    return co_trc_fn_.quit(CC_ERR_NO_MEMORY);
  }
  const char* name = shown_name(file_name, log_name);
  uint16_t rc = open_file(ctx, "cc_open_qlon2_cf", file_name, open_flags, opentype, h);
  if (rc != 0) return co_trc_fn_.quit(rc);
  // The trailer: the last 4 bytes point (little-endian) at the magic, 8
  // bytes further on.
  uint64_t size = 0;
  uint8_t word[4] = {};
  rc = cc_file_size(ctx, h->handle, &size);
  if (rc == 0) rc = seek_and_read(ctx, h->handle, word, size >= 4 ? size - 4 : 0, 4);
  if (rc == 0) rc = seek_and_read(ctx, h->handle, word, uint64_t{co::bytes::load32le(word)} + 8, 4);
  if (rc == 0 && co::bytes::load32le(word) != kQlon2Magic) {
    co_log2_save(ctx, KVXCC100E, "%s", name);
    rc = CC_ERR_SIGNATURE;
  }
  if (rc != 0) {
    cc_close(ctx, h);
    return co_trc_fn_.quit(rc);
  }
  fill_qlon2_envelope(ctx, env);
  co_log2_save(ctx, KVXCC227I, "%s", name);
  return co_trc_fn_.ret(0);
}

uint16_t cc_close(CO_CTX ctx, cfhandle* h) {
  if (h->handle == -1) return 0;
  uint16_t rc = h->opentype != CC_OPEN_READ ? co_close_sync(ctx, h->handle) : co_close(ctx, h->handle);
  h->handle = -1;
  return rc;
}

uint16_t cc_write_env(CO_CTX ctx, const CF_ENVELOPE* env, cfhandle* h) {
  std::array<std::byte, CF_ENVELOPE_LEN> image;
  cc_encode_envelope(*env, image.data());
  int32_t at = -1;
  uint16_t rc = co_lseek(ctx, h->handle, 0, 0, &at);
  if (rc != 0) {
    co_trc2(ctx, 5, TRC_CC, "cc_write_env", "co_lseek to start of CF failed; rc = %hx", rc);
    return rc;
  }
  rc = co_write(ctx, h->handle, image.data(), CF_ENVELOPE_LEN);
  if (rc != 0) co_trc2(ctx, 5, TRC_CC, "cc_write_env", "Error writing CF envelope; rc = %hx", rc);
  return rc;
}

uint16_t cc_read_sw_pre(CO_CTX ctx, cfhandle* h, SW_PREREQ* out) {
  return read_records(ctx, h, out, h->swp_count, h->swp_offset, cc_decode_sw_prereq);
}

uint16_t cc_read_hw_pre(CO_CTX ctx, cfhandle* h, HW_PREREQ* out) {
  return read_records(ctx, h, out, h->hwp_count, h->hwp_offset, cc_decode_hw_prereq);
}

uint16_t cc_read_rem_dir(CO_CTX ctx, cfhandle* h, RDIR* out) {
  return read_records(ctx, h, out, h->rdir_count, h->rdir_offset, cc_decode_rdir);
}

uint16_t cc_read_tokens(CO_CTX ctx, cfhandle* h, DC_TOKEN* out) {
  if (h->majorvers != CC_R10_VERSION) return read_records(ctx, h, out, h->tok_count, h->tok_offset, cc_decode_token);
  if (h->tok_count == 0) return 0;
  // An R1.0 file: 62-byte records, widened to 66 with the operating
  // system "all".
  const uint32_t len = h->tok_count * DC_PARM_LEN;
  auto* images = static_cast<std::byte*>(co_malloc(ctx, len, CO_TSKMEM, "CC_R10_TOK"));
  if (!images) {
    co_log2_save(ctx, KVXCC001E, "%u", len);
    return CC_ERR_NO_MEMORY;
  }
  uint16_t rc = seek_and_read(ctx, h->handle, images, h->tok_offset, len);
  for (uint16_t i = 0; rc == 0 && i < h->tok_count; ++i)
    if (size_t bad = cc_decode_parm(images + i * DC_PARM_LEN, out[i]); bad != cc::codec::kNoBadText)
      rc = cc_damaged(ctx, h->handle, h->tok_offset + i * DC_PARM_LEN + bad, kNoTerminator);
  co_free_int(ctx, images, "cc_read_tokens");
  return rc;
}

uint16_t cc_read_condition(CO_CTX ctx, cfhandle* h, char* text, uint16_t* line_lengths) {
  uint16_t rc = seek_and_read(ctx, h->handle, line_lengths, h->cond_lines, 2u * h->cond_lines_num);
  if (rc != 0) return rc;
  for (uint16_t i = 0; i < h->cond_lines_num; ++i) line_lengths[i] = co::bytes::load16be(&line_lengths[i]);
  return seek_and_read(ctx, h->handle, text, h->cond_offset, h->cond_length);
}
