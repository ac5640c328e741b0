// QLONLZW code stream: the coder and decoder (format in lzw_codec.h).
//
// Invariants of the coder:
//  1. Every used entry lies below the limit 2^d: an entry is only ever made
//     at the lowest free code, and reaching the limit either raises d or
//     thins the dictionary before the next entry is made. A thinning
//     therefore needs to look only below `top_`, the code after the highest
//     one ever handed out since the last thinning.
//  2. The free codes are the holes below `top_` and every code from `top_`
//     on, so "the lowest free code" is the lowest hole, else `top_`.
//  3. At a thinning the current code is a single byte: it was just made
//     current by entering (C, b).
//  4. An entry's prefix is in use as long as the entry is (an extended entry
//     is never thinned out), so prefix chains end in a byte and a string's
//     length and first byte can be kept per code when it is entered.
//  5. The hash table holds, for each pair, the newest entry of that pair in
//     use, and nothing else.
// The decoder mirrors the coder one entry behind: it enters (P, first byte
// of K) when it reads K, which is the entry the coder made when it wrote P.
// It keeps no hash table unless it is strict: it never looks a pair up.
#include "mora/co/lzw_codec.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>

namespace kvx::lzw {

namespace {

// zlib keeps the complemented register between calls.
uint32_t crc32_by_table(uint32_t reg, const uint8_t* p, size_t n) {
  uLong crc = ~reg & 0xFFFFFFFFu;
  for (size_t done = 0; done < n;) {
    const uInt step = uInt(std::min<size_t>(n - done, UINT_MAX));
    crc = ::crc32(crc, p + done, step);
    done += step;
  }
  return ~uint32_t(crc);
}

#if defined(__x86_64__)
// The register over whole groups of 16 bytes, at least 64 of them, by
// carry-less multiplication: four lanes of 16 bytes folded forward 64 bytes
// at a time, then into one, then reduced to 32 bits (Barrett). The
// constants are powers of x modulo the reflected polynomial, as the method
// needs them for these fold distances.
#define KVX_CLMUL [[gnu::target("pclmul,sse4.1")]]
KVX_CLMUL inline __m128i load16(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
KVX_CLMUL inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

KVX_CLMUL uint32_t crc32_by_multiplication(uint32_t reg, const uint8_t* p, size_t n) {
  const __m128i k64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m128i x0 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(int(reg)));
  __m128i x1 = load16(p + 16), x2 = load16(p + 32), x3 = load16(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold16(x0, k64, load16(p));
    x1 = fold16(x1, k64, load16(p + 16));
    x2 = fold16(x2, k64, load16(p + 32));
    x3 = fold16(x3, k64, load16(p + 48));
  }
  __m128i x = fold16(fold16(fold16(x0, k16, x1), k16, x2), k16, x3);
  for (; n >= 16; p += 16, n -= 16) x = fold16(x, k16, load16(p));
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  // 128 to 64 bits, then to 32 more, then the reduction.
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k16, 0x10), _mm_srli_si128(x, 8));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), _mm_set_epi64x(0, 0x163cd6124), 0x00),
                    _mm_srli_si128(x, 4));
  const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

#undef KVX_CLMUL

const bool kHasMultiplication = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

}  // namespace

// The multiplication takes the whole groups of 16 bytes of a long run, the
// table the rest; both give the same register.
uint32_t crc32_update(uint32_t reg, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
#if defined(__x86_64__)
  if (n >= 64 && kHasMultiplication) {
    const size_t whole = n & ~size_t{15};
    reg = crc32_by_multiplication(reg, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  return crc32_by_table(reg, p, n);
}

// ---- Dictionary ------------------------------------------------------------

namespace {

// A byte's count of extensions starts this high, so that it never reaches 0
// (a byte has fewer than this many): a thinning then takes no byte for a
// leaf without asking whether it is one.
constexpr uint16_t kByteExtBias = 0x8000;
static_assert(kCodes - kFirstEntry < kByteExtBias);

// The top bits of 64 bytes as one word, the first byte's the lowest bit.
inline uint64_t top_bits(const uint8_t* p) {
  uint64_t w = 0;
#if defined(__x86_64__)
  for (unsigned i = 0; i < 4; ++i)
    w |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)))))
         << (16 * i);
#else
  for (unsigned i = 0; i < 64; ++i) w |= uint64_t(p[i] >> 7) << i;
#endif
  return w;
}

}  // namespace

template <bool kPositions>
void Dictionary<kPositions>::reset() {
  for (unsigned b = 0; b < 256; ++b) e_[b] = Entry{0, 1, kByteExtBias, uint8_t(b), uint8_t(b), {}};
  if constexpr (kPositions)
    for (unsigned b = 0; b < 256; ++b) e_[b].at = kNowhere;
  for (auto* list : {&holes_, &freed_, &merged_}) list->resize(kCodes);
  if (indexed_) rebuild_index(kMinSlots);
}

template <bool kPositions>
void Dictionary<kPositions>::rebuild_index(uint32_t n_slots) {
  slots_.assign(n_slots, 0);
  mask_ = n_slots - 1;
  shift_ = 32 - unsigned(__builtin_ctz(n_slots));
  // The entries in use listed first, without a branch on each: about half
  // of them are free after a thinning, in no order a branch would learn.
  uint32_t n = 0;
  for (unsigned c = kFirstEntry; c < top_; ++c) {
    merged_[n] = uint16_t(c);
    n += e_[c].length != 0;
  }
  for (uint32_t i = 0; i < n; ++i) index(merged_[i]);
}

template <bool kPositions>
bool Dictionary<kPositions>::index(uint16_t c) {
  const uint32_t k = key_of(c);
  for (uint32_t h = slot_of(k);; h = (h + 1) & mask_) {
    uint64_t& slot = slots_[h];
    if (slot == 0) {
      slot = uint64_t{k} << kCodeBits | c;
      return false;
    }
    if (slot >> kCodeBits == k) {
      if (born_[slot & kCodeMask] < born_[c]) slot = uint64_t{k} << kCodeBits | c;
      return true;
    }
  }
}

// Linear probing: the entries after the emptied slot move back over it
// unless that would put one before its home slot.
template <bool kPositions>
void Dictionary<kPositions>::unindex(uint16_t c) {
  const uint32_t k = key_of(c);
  const uint64_t mine = uint64_t{k} << kCodeBits | c;
  uint32_t i = slot_of(k);
  while (slots_[i] != mine) {
    if (slots_[i] == 0) return;  // an older entry of a pair: never in the table
    i = (i + 1) & mask_;
  }
  for (uint32_t j = (i + 1) & mask_; slots_[j] != 0; j = (j + 1) & mask_) {
    const uint32_t home = slot_of(uint32_t(slots_[j] >> kCodeBits));
    if (((j - home) & mask_) >= ((j - i) & mask_)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = 0;
  if (!shadows_[c]) return;
  uint16_t newest = 0;
  for (unsigned e = kFirstEntry; e < top_; ++e)
    if (e_[e].length != 0 && key_of(uint16_t(e)) == k && (newest == 0 || born_[e] > born_[newest])) newest = uint16_t(e);
  if (newest != 0) index(newest);
}

template <bool kPositions>
void Dictionary<kPositions>::thin() {
  // Decide first, then free: the thinning happens at once. The leaves are
  // taken in ascending order, so the freed codes join the holes in order.
  // A parent of a freed entry is no leaf now, so it stays; it is one for
  // the next thinning when this took its last extension, marked in the
  // leaves while this one works on the set of them it began with.
  const unsigned n_words = (top_ + 63u) / 64u;
  std::array<uint64_t, kWords> taken;
  for (unsigned w = 0; w < n_words; ++w) taken[w] = top_bits(leaf_.data() + 64 * w);
  uint32_t n = 0;
  uint16_t* const freed_at = freed_.data();
  for (unsigned w = 0; w < n_words; ++w) {
    for (uint64_t bits = taken[w]; bits != 0; bits &= bits - 1) {
      const unsigned c = w * 64 + unsigned(__builtin_ctzll(bits));
      freed_at[n++] = uint16_t(c);
      e_[c].length = 0;
      leaf_[c] = 0;
      const unsigned p = e_[c].prefix;
      leaf_[p] = uint8_t(--e_[p].n_ext == 0) * kLeaf;
    }
  }
  const std::span<const uint16_t> freed(freed_.data(), n);
  if (indexed_) {
    // Taking most entries out one by one costs more than building anew.
    if (n * 2 > uint32_t(top_ - kFirstEntry)) rebuild_index(uint32_t(slots_.size()));
    else
      for (uint16_t c : freed) unindex(c);
  }
  if (hole_at_ == hole_end_) {
    holes_.swap(freed_);
    hole_end_ = n;
  } else {
    const auto end = std::merge(holes_.begin() + hole_at_, holes_.begin() + hole_end_, freed.begin(), freed.end(),
                                merged_.begin());
    hole_end_ = uint32_t(end - merged_.begin());
    holes_.swap(merged_);
  }
  hole_at_ = 0;
}

template class Dictionary<false>;
template class Dictionary<true>;

// ---- BitWriter -------------------------------------------------------------

void BitWriter::flush_partial() {
  reserve(len_ + 8);
  for (; n_bits_ >= 8; n_bits_ -= 8, acc_ >>= 8, ++n_spilled_) buf_[len_++] = uint8_t(acc_);
  if (n_bits_ > 0) {
    buf_[len_++] = uint8_t(acc_);
    ++n_spilled_;
  }
  acc_ = 0;
  n_bits_ = 0;
}

// ---- Encoder ---------------------------------------------------------------

[[gnu::always_inline]] inline void Encoder::put_widened(unsigned code) {
  while (code > (1u << width_) - 1 && width_ < kMaxWidth) {
    put(kEscape);
    put(kSubWiden);
    ++width_;
  }
  put(code);
}

void Encoder::thin_out() {
  put(cur_);  // a single byte here (invariant 3); ends the current string
  dict_.thin();
  put(kEscape);
  put(kSubThin);
}

// Enters (C, b), makes b current, then keeps the dictionary within its limit.
inline void Encoder::enter_and_adjust(uint8_t b) {
  dict_.add(cur_, b);
  cur_ = b;
  adjust();
}

// After an entry: a thinning needs the next byte before the rule can go on,
// so it leaves the coder waiting for it.
[[gnu::always_inline]] inline void Encoder::adjust() {
  if (dict_.full()) {
    thin_out();
    state_ = State::await_after_thin;
    return;
  }
  if (dict_.lowest_free() == (1u << dict_exp_)) {
    uint64_t ratio = out_.bytes_written() ? bytes_read_ / out_.bytes_written() : 0;
    if (ratio < 2 || dict_exp_ < 10) {
      if (dict_exp_ < kMaxWidth) ++dict_exp_;
    } else {
      thin_out();
      state_ = State::await_after_thin;
      return;
    }
  }
  state_ = State::normal;
}

void Encoder::push(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  const uint8_t* const end = p + data.size();
  while (p < end) {
    switch (state_) {
      case State::first:
        ++bytes_read_;
        cur_ = *p++;
        state_ = State::normal;
        continue;
      case State::await_after_thin:
        ++bytes_read_;
        enter_and_adjust(*p++);
        continue;
      case State::ended:
        bytes_read_ += uint64_t(end - p);
        return;
      case State::normal:
        break;
    }
    // The longest string in the dictionary from here on; the lookup that
    // fails enters it with the next byte.
    uint16_t c = cur_;
    const uint8_t* const from = p;
    for (uint16_t next; (next = dict_.find_or_add(c, *p)) != decltype(dict_)::kNone;) {
      c = next;
      if (++p == end) {
        bytes_read_ += uint64_t(p - from);
        cur_ = c;
        return;
      }
    }
    bytes_read_ += uint64_t(p - from) + 1;
    put_widened(c);
    cur_ = *p++;
    adjust();
  }
}

void Encoder::finish() {
  // Data that ended inside a thinning has had its last code written already.
  if (state_ == State::normal) put_widened(cur_);
  state_ = State::ended;
  out_.flush_partial();
}

// ---- Decoder ---------------------------------------------------------------

// Eight bytes at a time while the piece has them: the bits past those
// taken are the next bytes', which the next load puts in the same place.
inline void Decoder::refill() {
  const size_t left = in_.size() - in_pos_;
  if (left >= 8) {
    acc_ |= co::bytes::load64le(in_.data() + in_pos_) << n_bits_;
    const unsigned n = (63 - n_bits_) / 8;
    in_pos_ += n;
    n_bits_ += 8 * n;
    return;
  }
  for (; in_pos_ < in_.size() && n_bits_ <= 56; ++in_pos_, n_bits_ += 8) acc_ |= uint64_t(in_[in_pos_]) << n_bits_;
}

// The string of `code` into dst[0, length), last byte first along the chain.
inline void Decoder::write_string(uint16_t code, uint8_t* dst) const {
  uint8_t* p = dst + dict_.length(code) - 1;
  uint16_t c = code;
  while (c >= 256) {
    *p-- = dict_.byte(c);
    c = dict_.prefix(c);
  }
  *p = uint8_t(c);
}

// The bytes one load and store move a short string with.
constexpr size_t kWide = 16;

// The string of `code`, `len` bytes, at out[at]: copied from out[from],
// where it last stood in this buffer, when from < at; else (before this
// buffer, or a byte not yet written) along its chain. Most are a few bytes,
// which one 16-byte load and store move when `room` says the buffer has
// those behind out[at] (the bytes past `len` are written over by the strings
// that follow; the load comes before the store, so the source may run into
// the string).
[[gnu::always_inline]] inline void Decoder::place_string(uint16_t code, uint8_t* out, uint64_t from, size_t at,
                                                         size_t len, bool room) const {
  uint8_t* const dst = out + at;
  if (from >= at) {
    write_string(code, dst);
  } else if (from + len > at) {  // the entry being made: its string runs on into itself
    for (size_t i = 0; i < len; ++i) dst[i] = out[from + i];
  } else if (len <= kWide && room) {
    uint8_t wide[kWide];
    std::memcpy(wide, out + from, kWide);
    std::memcpy(dst, wide, kWide);
  } else {
    std::memcpy(dst, out + from, len);
  }
}

// Writes the string of `code` once: straight into `out` when it fits, else
// into the stack, from which what fits goes now and the rest waits. A string
// longer than what is still owed is cut to it and marks the stream bad.
// Where the string already stands in this call's `out` (from an earlier
// code of it, a single byte too), it is copied from there rather than
// followed along its chain: one way for most codes, bytes and entries alike.
// False when decoding must stop here (a string waits, or the stream is bad).
[[gnu::always_inline]] inline bool Decoder::emit(uint16_t code, std::span<uint8_t> out, size_t& written) {
  const size_t full = dict_.length(code);
  const uint64_t owed = total_ - produced_;
  size_t len = full;
  if (len > owed) {
    bad_ = true;
    len = size_t(owed);
  }
  const uint64_t here = produced_;
  last_at_ = here;
  produced_ += len;
  if (len == full && len <= out.size() - written) {
    place_string(code, out.data(), dict_.at(code) - out_base_, written, len, out.size() - written >= kWide);
    dict_.set_at(code, here);
    written += len;
    return true;
  }
  write_string(code, stack_.data());
  pend_pos_ = 0;
  pend_end_ = len;
  const size_t n = std::min(len, out.size() - written);
  std::memcpy(out.data() + written, stack_.data(), n);
  written += n;
  pend_pos_ = n;
  return !bad_ && !has_pending();
}

// The first code, escapes and the code after a thinning take the way of
// `special_` and the escape code: one test for the rest.
[[gnu::always_inline]] inline bool Decoder::decode(unsigned k, std::span<uint8_t> out, size_t& written) {
  ++n_codes_;
  bool after_thin = false;
  if (special_ != 0 || k == kEscape) [[unlikely]] {
    if (special_ & kAtFirst) {
      special_ &= uint8_t(~kAtFirst);
      if (k > 255) return !(bad_ = true);
      prev_ = uint16_t(k);
      return emit(uint16_t(k), out, written);
    }
    if (special_ & kAtEscape) {
      special_ &= uint8_t(~kAtEscape);
      if (k == kSubWiden) {
        if (width_ < kMaxWidth) ++width_;
      } else if (k == kSubThin) {
        dict_.thin();
        special_ |= kAfterThin;
      }
      return true;
    }
    if (k == kEscape) {
      special_ |= kAtEscape;
      return true;
    }
    // The coder only ever extends a string in use (invariant 4); a stream
    // whose last code was thinned out is not one of its own. Only a
    // thinning frees entries, so only the code after one can be such.
    special_ &= uint8_t(~kAfterThin);
    if (!dict_.in_use(prev_)) return !(bad_ = true);
    after_thin = true;
  }
  uint8_t first_byte;
  if (dict_.in_use(uint16_t(k))) {
    first_byte = dict_.first(uint16_t(k));
  } else if (k == dict_.lowest_free() && k < kCodes) {
    first_byte = dict_.first(prev_);  // K is the entry being made: P plus its own first byte
  } else {
    return !(bad_ = true);
  }
  if (strict_ && !after_thin && dict_.find(prev_, first_byte) != decltype(dict_)::kNone) return !(bad_ = true);
  const uint16_t entered = dict_.add(prev_, first_byte);
  if (entered == decltype(dict_)::kNone) return !(bad_ = true);
  // P's string, which K's first byte follows.
  dict_.set_at(entered, last_at_);
  prev_ = uint16_t(k);
  return emit(uint16_t(k), out, written);
}

// The bulk of the codes, each an entry or a byte whose string is owed
// whole and leaves the wide copy its room in `out`. Their state is kept in
// locals: the compiler would reload every member after each store of the
// output, which may alias them all. A refill leaves at least 56 bits, four
// codes of the widest. The first code, escapes, the code after a thinning,
// a string that does not fit, a strict decoder and the last bytes of the
// piece take the general way; so does any fault, which that way finds again
// and reports.
size_t Decoder::run_fast(std::span<uint8_t> out, size_t written) {
  const uint64_t base = out_base_;  // produced_ is base + written
  if (strict_ || special_ != 0 || out.size() < kWide) return written;
  // Where in `out` a string written the fast way may end at the latest.
  const size_t limit = size_t(std::min<uint64_t>(out.size() - kWide, total_ - base));
  if (written >= limit) return written;
  uint8_t* __restrict const o = out.data();
  const uint8_t* const in = in_.data();
  const size_t in_end = in_.size();
  const unsigned width = width_;
  const uint64_t mask = (uint64_t{1} << width) - 1;
  uint64_t acc = acc_, last_at = last_at_;
  unsigned n_bits = n_bits_;
  size_t in_pos = in_pos_;
  uint16_t prev = prev_;
  // Each code here takes one free code.
  const uint32_t n_free = dict_.n_free();
  uint32_t free_left = n_free;
  for (bool on = true; on && in_end - in_pos >= 8 && free_left >= 4;) {
    acc |= co::bytes::load64le(in + in_pos) << n_bits;
    const unsigned n = (63 - n_bits) / 8;
    in_pos += n;
    n_bits += 8 * n;
    for (int i = 0; i < 4; ++i) {
      const uint16_t k = uint16_t(acc & mask);
      // The escape's code is never an entry's: a length of 0 stands for it too.
      size_t len = dict_.length(k);
      uint8_t first_byte = dict_.first(k);
      if (len == 0) [[unlikely]] {
        if (k != dict_.lowest_free()) {  // the escape or a fault
          on = false;
          break;
        }
        len = dict_.length(prev) + 1u;  // K is the entry being made: P plus its own first byte
        first_byte = dict_.first(prev);
      }
      if (len > limit - written) [[unlikely]] {
        on = false;
        break;
      }
      acc >>= width;
      n_bits -= width;
      --free_left;
      dict_.set_at(dict_.add_unindexed(prev, first_byte), last_at);
      prev = k;
      place_string(k, o, dict_.at(k) - base, written, len, true);
      last_at = base + written;
      dict_.set_at(k, last_at);
      written += len;
    }
  }
  acc_ = acc;
  n_bits_ = n_bits;
  in_pos_ = in_pos;
  prev_ = prev;
  last_at_ = last_at;
  n_codes_ += n_free - free_left;
  produced_ = base + written;
  return written;
}

// One loop over the codes: decode() and emit() are inlined into it, as
// their calls would cost about as much as the work of most codes.
size_t Decoder::run(std::span<uint8_t> out) {
  size_t written = 0;
  out_base_ = produced_ - (pend_end_ - pend_pos_);
  if (has_pending()) {
    const size_t n = std::min(pend_end_ - pend_pos_, out.size());
    std::memcpy(out.data(), stack_.data() + pend_pos_, n);
    pend_pos_ += n;
    written = n;
    if (has_pending()) return written;
  }
  if (bad_) return written;
  while (produced_ < total_) {
    written = run_fast(out, written);
    if (produced_ >= total_) break;
    // Refilled at every code while the piece lasts: a test of whether the
    // bits run short would be mispredicted every few codes.
    if (in_.size() - in_pos_ >= 8 || n_bits_ < width_) {
      refill();
      if (n_bits_ < width_) break;
    }
    const unsigned code = unsigned(acc_ & ((1u << width_) - 1));
    acc_ >>= width_;
    n_bits_ -= width_;
    if (!decode(code, out, written)) break;
  }
  return written;
}

// ---- Whole buffers -----------------------------------------------------------

std::vector<uint8_t> encode(std::span<const uint8_t> data) {
  Encoder e;
  e.out().reserve(data.size() / 2 + 16);
  e.push(data);
  if (!data.empty()) e.finish();
  return e.out().take();
}

Decoded decode(std::span<const uint8_t> stream, uint64_t uncompressed_length) {
  Decoded r;
  Decoder d(uncompressed_length);
  // The length comes with the stream: the buffer grows with what is
  // decoded rather than trusting it up front.
  r.data.resize(size_t(std::min<uint64_t>(uncompressed_length, stream.size() * 4 + 4096)));
  size_t written = 0;
  d.feed(stream);
  for (;;) {
    if (written == r.data.size() && written < uncompressed_length)
      r.data.resize(size_t(std::min<uint64_t>(uncompressed_length, written * 2)));
    written += d.run({r.data.data() + written, r.data.size() - written});
    if (d.done() || d.wants_input()) break;
  }
  r.data.resize(written);
  r.ok = !d.bad() && d.produced() == uncompressed_length;
  return r;
}

}  // namespace kvx::lzw
