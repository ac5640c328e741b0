// SNA String Control Byte compression (format in scb.h).
//
// The coder takes one buffer at a time. A group is a literal string S of at
// most 63 bytes, possibly closed by a repeat of at most 63 equal bytes; a
// repeat of two already counts. The last byte of a buffer that is not part
// of a repeat always stands in a literal group of its own, so "ABC" is
// X'02' "AB" X'01' "C". Once more than 65,406 bytes were taken or written
// the buffer ends and the rest moves to the front; the longest group (66
// bytes of output) then still fits in the 65,535-byte output buffer.
#include "mora/co/scb.h"

#include <cstring>
#include <memory>

#include "mora/co/co_rc.h"
#include "mora/co/compress.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/compress.h"
#include "mora/co/trace.h"

namespace {

constexpr size_t kThreshold = 65406;
constexpr unsigned kMaxCount = 63;
constexpr size_t kRefillBelow = 128;

}  // namespace

size_t CO_SCB_DO_COMP(std::span<uint8_t> buffer, size_t length, uint8_t prime, std::span<uint8_t> out,
                      size_t& out_length) {
  size_t i = 0;  // x: the next byte not yet placed in a group
  size_t o = 0;
  while (i < length && i <= kThreshold && o <= kThreshold) {
    size_t lit_start = i;
    size_t lit_len = 0;
    unsigned repeat = 1;
    size_t j;
    for (;;) {
      ++lit_len;
      uint8_t last = buffer[i];
      j = i + 1;
      while (j < length && buffer[j] == last && repeat < kMaxCount) {
        ++repeat;
        ++j;
      }
      // The look ended at j: a different byte, the 64th equal one, or the end.
      if (repeat > 1 || lit_len == kMaxCount || j + 1 >= length) break;
      i = j;
    }
    size_t literal = repeat > 1 ? lit_len - 1 : lit_len;
    if (literal > 0) {
      out[o++] = uint8_t(literal);
      std::memcpy(&out[o], &buffer[lit_start], literal);
      o += literal;
    }
    if (repeat > 1) {
      uint8_t c = buffer[lit_start + lit_len - 1];
      if (c == prime) {
        out[o++] = uint8_t(0x80 + repeat);
      } else {
        out[o++] = uint8_t(0xC0 + repeat);
        out[o++] = c;
      }
    }
    i = j;
  }
  out_length = o;
  size_t left = length - i;
  if (left > 0 && i > 0) std::memmove(buffer.data(), buffer.data() + i, left);
  return left;
}

uint16_t CO_SCB_DO_DECOMP(std::span<const uint8_t> input, size_t& pos, uint8_t prime, std::span<uint8_t> out,
                          size_t& out_length) {
  size_t o = 0;
  while (pos < input.size()) {
    uint8_t b = input[pos];
    unsigned n = b & 0x3F;
    unsigned kind = b >> 6;
    if (kind == 1 || n == 0) {
      out_length = o;
      return CO_RC_SCB_INVALID;
    }
    if (o + n > out.size()) break;                  // no room in the output buffer
    size_t need = kind == 0 ? 1 + n : kind == 2 ? 1 : 2;
    if (input.size() - pos < need) break;           // need more input data
    if (kind == 0) std::memcpy(&out[o], &input[pos + 1], n);
    else std::memset(&out[o], kind == 2 ? prime : input[pos + 1], n);
    o += n;
    pos += need;
  }
  out_length = o;
  return CO_OK;
}

namespace {

uint16_t scb_run_compress(uint8_t prime, std::span<uint8_t> in, std::span<uint8_t> out, const ScbRead& read,
                          const ScbWrite& write) {
  size_t held = 0;
  for (;;) {
    long n = read(in.subspan(held));
    if (n < 0) return CO_RC_SCB_FILE;
    held += size_t(n);
    if (held == 0) return CO_OK;
    size_t out_length = 0;
    held = CO_SCB_DO_COMP(in, held, prime, out, out_length);
    if (!write(out.first(out_length))) return CO_RC_SCB_FILE;
  }
}

uint16_t scb_run_decompress(uint8_t prime, std::span<uint8_t> in, std::span<uint8_t> out, const ScbRead& read,
                            const ScbWrite& write) {
  size_t held = 0;
  size_t pos = 0;
  bool at_end = false;
  for (;;) {
    if (held - pos <= kRefillBelow) {
      std::memmove(in.data(), in.data() + pos, held - pos);
      held -= pos;
      pos = 0;
      if (held < kRefillBelow && !at_end) {
        long n = read(in.subspan(held));
        if (n < 0) return CO_RC_SCB_FILE;
        at_end = n == 0;
        held += size_t(n);
      }
    }
    if (held == pos) return CO_OK;
    size_t before = pos;
    size_t out_length = 0;
    uint16_t rc = CO_SCB_DO_DECOMP(in.first(held), pos, prime, out, out_length);
    if (out_length > 0 && !write(out.first(out_length))) return CO_RC_SCB_FILE;
    if (rc != CO_OK) return rc;
    // A last group that lacks its data bytes can never be finished.
    if (pos == before && at_end) return CO_RC_SCB_INVALID;
  }
}

}  // namespace

uint16_t scb_run(bool compress, uint8_t prime, std::span<uint8_t> in_buffer, std::span<uint8_t> out_buffer,
                 const ScbRead& read, const ScbWrite& write) {
  return compress ? scb_run_compress(prime, in_buffer, out_buffer, read, write)
                  : scb_run_decompress(prime, in_buffer, out_buffer, read, write);
}

namespace {

// The two files of one SCB run, closed when it ends.
struct ScbFiles {
  CO_CTX ctx;
  int32_t src = -1, dst = -1;
  ~ScbFiles() {
    if (src >= 0) co_close(ctx, src);
    if (dst >= 0) co_close(ctx, dst);
  }
};

}  // namespace

uint16_t co_scb_compress(CO_CTX ctx, uint16_t action, const dc_compress* description, const char* source,
                         const char* destination, bool caller_flushes) {
  CO_TRACE_FUNCTION(ctx);
  char word[64];
  co_action_word(ctx, action, word, sizeof word);
  co_log2(ctx, KVXCO066I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", word, source, destination);
  const uint8_t prime = static_cast<uint8_t>(description->name[0]);
  auto report = [&](uint16_t msg, uint16_t rc) {
    co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%hu", word, source, destination, rc);
  };
  ScbFiles f{ctx};
  if (uint16_t rc = co_open(ctx, source, CO_O_RDONLY, &f.src); rc != CO_OK) {
    report(KVXCO115E, rc);
    return co_trc_fn_.ret(CO_RC_SCB_FILE);
  }
  if (uint16_t rc = co_open(ctx, destination, CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC, &f.dst); rc != CO_OK) {
    report(KVXCO116E, rc);
    return co_trc_fn_.ret(CO_RC_SCB_FILE);
  }
  std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kScbBufferSize]);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kScbBufferSize]);
  if (!in || !out) {
    co_log2(ctx, KVXCO117E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", word, source, destination);
    return co_trc_fn_.ret(CO_RC_SCB_FILE);
  }
  ScbRead read = [&](std::span<uint8_t> into) -> long {
    uint16_t n = uint16_t(into.size());
    if (uint16_t rc = co_read(ctx, f.src, into.data(), &n); rc != CO_OK) {
      report(KVXCO115E, rc);
      return -1;
    }
    return n;
  };
  ScbWrite write = [&](std::span<const uint8_t> data) {
    if (data.empty()) return true;
    if (uint16_t rc = co_write(ctx, f.dst, data.data(), uint16_t(data.size())); rc != CO_OK) {
      report(KVXCO116E, rc);
      return false;
    }
    return true;
  };
  uint16_t rc = scb_run(action == CO_COMPRESS, prime, {in.get(), kScbBufferSize}, {out.get(), kScbBufferSize},
                        read, write);
  if (rc == CO_RC_SCB_INVALID)
    co_log2(ctx, KVXCO068E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%hu", source, destination, rc);
  else if (rc == CO_OK)
    co_trc2(ctx, 2, TRC_CO, __func__, "Finished processing input data");
  if (uint16_t sync = caller_flushes ? CO_OK : co_fsync(ctx, f.dst); sync != CO_OK) {
    report(KVXCO116E, sync);
    if (rc == CO_OK) rc = CO_RC_SCB_FILE;
  }
  return co_trc_fn_.ret(rc);
}
