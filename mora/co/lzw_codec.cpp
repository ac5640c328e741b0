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
// It looks no pair up unless it is strict, and then in the coder's own
// dictionary, which it keeps beside its table for that alone.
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

void Dictionary::reset() {
  for (unsigned b = 0; b < 256; ++b) e_[b] = Entry{0, 1, kByteExtBias, uint8_t(b), uint8_t(b)};
  for (auto* list : {&holes_, &freed_, &merged_}) list->resize(kCodes);
  rebuild_index(kMinSlots);
}

void Dictionary::rebuild_index(uint32_t n_slots) {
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

bool Dictionary::index(uint16_t c) {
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
void Dictionary::unindex(uint16_t c) {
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

void Dictionary::thin() {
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
  // Taking most entries out one by one costs more than building anew.
  if (n * 2 > uint32_t(top_ - kFirstEntry)) rebuild_index(uint32_t(slots_.size()));
  else
    for (uint16_t c : freed) unindex(c);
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

// ---- DecodeTable -----------------------------------------------------------

namespace {

// The thinning's turn of 64 state bytes: the extended ones become leaves,
// the rest free. Returns which were extended, the first byte's the lowest
// bit.
static_assert(DecodeTable::kLeaf == DecodeTable::kExtended << 1 && DecodeTable::kLeaf == 0x80);
inline uint64_t turn_states(uint8_t* p, uint8_t extended) {
  uint64_t w = 0;
#if defined(__x86_64__)
  const __m128i mask = _mm_set1_epi8(char(extended));
  for (unsigned i = 0; i < 4; ++i) {
    __m128i* const at = reinterpret_cast<__m128i*>(p + 16 * i);
    const __m128i kept = _mm_and_si128(_mm_loadu_si128(at), mask);
    const __m128i turned = _mm_add_epi8(kept, kept);
    _mm_storeu_si128(at, turned);
    w |= uint64_t(uint32_t(_mm_movemask_epi8(turned))) << (16 * i);
  }
#else
  for (unsigned i = 0; i < 64; ++i) {
    p[i] = uint8_t((p[i] & extended) << 1);
    w |= uint64_t(p[i] >> 7) << i;
  }
#endif
  return w;
}

// For each byte, the places of its set bits, lowest first, a byte each,
// and how many there are (the processor's own count is not in the baseline
// instruction set: the compiler would call a library function).
struct SetBits {
  std::array<uint64_t, 256> places{};
  std::array<uint8_t, 256> count{};
};
constexpr SetBits kSetBits = [] {
  SetBits t;
  for (unsigned m = 0; m < 256; ++m)
    for (unsigned i = 0; i < 8; ++i)
      if (m >> i & 1) t.places[m] |= uint64_t(i) << (8 * t.count[m]++);
  return t;
}();

// Writes from + i for each set bit i of `bits` to `to`, in order, and
// returns how many: eight codes at a time without a branch. Eight places
// are always written; those past the count are written over next.
inline unsigned list_set_bits(uint8_t bits, uint16_t from, uint16_t* to) {
#if defined(__x86_64__)
  const __m128i places = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(kSetBits.places[bits])), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi16(places, _mm_set1_epi16(int16_t(from))));
#else
  for (unsigned i = 0; i < 8; ++i) to[i] = uint16_t(from + (kSetBits.places[bits] >> (8 * i) & 0xFF));
#endif
  return kSetBits.count[bits];
}

}  // namespace

// Bytes are extended for good: they are never thinned out, and a prefix
// that is a byte may be marked again without harm.
DecodeTable::DecodeTable() {
  for (unsigned b = 0; b < 256; ++b) {
    e_[b] = {uint64_t{1} << 16 | uint64_t(b) << 32 | uint64_t(b) << 40, kNowhere};
    state_[b] = kExtended;
  }
}

std::span<const uint16_t> DecodeTable::listed_free(uint32_t n) {
  if (hole_end_ - hole_at_ < n && top_ < kCodes) {
    if (hole_at_ == hole_end_) hole_at_ = hole_end_ = 0;
    // Up to a multiple of 64: a thinning looks at whole words of codes.
    const uint32_t end = std::min<uint32_t>(kCodes, (top_ + n + 63) & ~63u);
    for (; top_ < end; ++top_) holes_[hole_end_++] = top_;
  }
  return {holes_.data() + hole_at_, hole_end_ - hole_at_};
}

// Every code below `top_` that is not extended is free after it: the leaves
// and the holes, which are listed anew in order. A survivor is a leaf now
// unless another survivor extends it.
void DecodeTable::thin() {
  // Locals: a byte store could alias every member.
  const unsigned n_words = (top_ + 63u) / 64u;
  Entry* __restrict const e = e_.data();
  uint8_t* __restrict const state = state_.data();
  uint16_t* __restrict const holes = holes_.data();
  // The survivors are listed as the free codes are, so that marking their
  // prefixes is one loop of a known count: a loop per word of them ends
  // at a different count each time, which the branch does not learn.
  std::array<uint16_t, kCodes + 8> kept;
  constexpr unsigned kFirstWord = kEscape / 64;
  uint32_t n = 0, n_kept = 0;
  for (unsigned w = kFirstWord; w < n_words; ++w) {
    const uint64_t extended = turn_states(state + 64 * w, kExtended);  // the escape's is 0 and stays so
    const uint64_t free = ~extended & ~uint64_t(w == kFirstWord);  // the escape is no entry
#pragma GCC unroll 8
    for (unsigned i = 0; i < 64; i += 8) {
      n += list_set_bits(uint8_t(free >> i), uint16_t(64 * w + i), holes + n);
      n_kept += list_set_bits(uint8_t(extended >> i), uint16_t(64 * w + i), kept.data() + n_kept);
    }
  }
  for (uint32_t i = 0; i < n_kept; ++i) state[prefix_of(e[kept[i]].head)] = kExtended;
  hole_at_ = 0;
  hole_end_ = n;
  top_ = uint16_t(std::min<unsigned>(kCodes, 64 * n_words));
}

// ---- Decoder ---------------------------------------------------------------

Decoder::Decoder(uint64_t uncompressed_length, bool strict)
    : coder_dict_(strict ? std::make_unique<Dictionary>() : nullptr),
      total_(uncompressed_length) {}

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
  uint64_t head = dict_[code].head;
  uint8_t* p = dst + DecodeTable::length_of(head) - 1;
  uint16_t c = code;
  while (c >= 256) {
    *p-- = DecodeTable::byte_of(head);
    c = DecodeTable::prefix_of(head);
    head = dict_[c].head;
  }
  *p = uint8_t(c);
}

// The bytes one load and store move a short string with.
constexpr size_t kWide = 16;

// `len` bytes from `src` to `dst`, sixteen at a time: the string stood at
// `src` whole before `dst`, and the room behind `dst` takes the bytes past
// `len`. Where the two overlap, what a load meets of an earlier store of
// the same copy lies past `len` in both.
[[gnu::always_inline]] inline void copy_wide(uint8_t* dst, const uint8_t* src, size_t len) {
  size_t i = 0;
  do {
    uint8_t wide[kWide];
    std::memcpy(wide, src + i, kWide);
    std::memcpy(dst + i, wide, kWide);
    i += kWide;
  } while (i < len);
}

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
    copy_wide(dst, out + from, len);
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
  DecodeTable::Entry& e = dict_.entry(code);
  const size_t full = DecodeTable::length_of(e.head);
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
    place_string(code, out.data(), e.at - out_base_, written, len, out.size() - written >= kWide);
    e.at = here;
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
        if (coder_dict_) coder_dict_->thin();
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
  const uint64_t prev_head = dict_[prev_].head;
  // The head whose first byte K's string starts with.
  uint64_t next;
  if (dict_.in_use(uint16_t(k))) {
    next = dict_[uint16_t(k)].head;
  } else if (k == dict_.lowest_free() && k < kCodes) {
    next = prev_head;  // K is the entry being made: P plus its own first byte
  } else {
    return !(bad_ = true);
  }
  if (coder_dict_) {
    const uint8_t first_byte = DecodeTable::first_of(next);
    if (!after_thin && coder_dict_->find(prev_, first_byte) != Dictionary::kNone) return !(bad_ = true);
    coder_dict_->add(prev_, first_byte);
  }
  // P's string, which K's first byte follows, stood at last_at_.
  if (dict_.add(DecodeTable::extended(prev_head, prev_, next), last_at_) == DecodeTable::kNone)
    return !(bad_ = true);
  prev_ = uint16_t(k);
  return emit(uint16_t(k), out, written);
}

// The bulk of the codes, each an entry or a byte whose string is owed
// whole and leaves the wide copy its room in `out`. The first code,
// escapes, the code after a thinning, a string that does not fit, a strict
// decoder and the last bytes of the piece take the general way; so does
// any fault, which that way finds again and reports.
size_t Decoder::run_fast(std::span<uint8_t> out, size_t written) {
  if (coder_dict_ || special_ != 0 || out.size() < kWide) return written;
  return bytes_apart_ ? run_widths<true>(out, written) : run_widths<false>(out, written);
}

template <bool kBytesApart>
size_t Decoder::run_widths(std::span<uint8_t> out, size_t written) {
  switch (width_) {
    case 9: return run_width<9, kBytesApart>(out, written);
    case 10: return run_width<10, kBytesApart>(out, written);
    case 11: return run_width<11, kBytesApart>(out, written);
    case 12: return run_width<12, kBytesApart>(out, written);
    default: return run_width<13, kBytesApart>(out, written);
  }
}

// At one code width. The state is kept in locals: the compiler would
// reload every member after each store of the output, which may alias
// them all. A refill leaves at least 56 bits: kGroup codes.
//
// A group starts only with room for kGroup bytes before `limit`, and an
// entry's string is taken only when the rest of the group still has that
// room behind it: a byte, the most common code where data does not
// compress, then needs no test of its own. With kBytesApart a byte's
// string is the byte: it is stored as it is, with no look at its entry,
// and where it stood is not kept: the other way copies a byte from an
// older place in this buffer, which still holds it, or writes it anew.
// Where bytes and entries mix, the test that parts them would be
// mispredicted often: the loop takes them the same way unless its last
// run found about a byte a code.
template <unsigned kWidth, bool kBytesApart>
size_t Decoder::run_width(std::span<uint8_t> out, size_t written) {
  constexpr unsigned kGroup = 56 / kWidth;
  constexpr uint64_t kMask = (uint64_t{1} << kWidth) - 1;
  const uint64_t base = out_base_;  // produced_ is base + written
  // Where in `out` a string written the fast way may end at the latest.
  const size_t limit = size_t(std::min<uint64_t>(out.size() - kWide, total_ - base));
  if (written > limit) return written;
  // The loop counts in places in the data, as the table does: the byte of
  // place `at` is at(at) while it is in this buffer.
  const uint64_t end = base + limit;
  const uintptr_t origin = reinterpret_cast<uintptr_t>(out.data()) - base;
  const auto at = [origin](uint64_t place) { return reinterpret_cast<uint8_t*>(origin + place); };
  // The table's arrays are reached from one place: a pointer for each
  // would cost a register the loop needs.
  DecodeTable& t = dict_;
  const uint8_t* const in = in_.data();
  const size_t in_end = in_.size();
  uint64_t acc = acc_, last_at = last_at_, here = base + written;
  uint64_t n_run = 0;  // codes
  unsigned n_bits = n_bits_;
  size_t in_pos = in_pos_;
  unsigned prev = prev_;
  // The head of an entry that extends P, but for its last byte.
  uint64_t child = DecodeTable::child_of(t.entry(prev).head, uint16_t(prev));
  // Each code takes the next free code listed.
  for (bool on = end - here >= kGroup; on;) {
    const std::span<const uint16_t> listed = dict_.listed_free(64);
    const uint16_t* fc = listed.data();
    const uint16_t* const fc_end = fc + listed.size();
    while (on && fc_end - fc >= kGroup && in_end - in_pos >= 8) {
      acc |= co::bytes::load64le(in + in_pos) << n_bits;
      const unsigned n = (63 - n_bits) / 8;
      in_pos += n;
      n_bits += 8 * n;
      // The codes of the group are taken from acc as it stands; it moves on
      // by those decoded at the end.
      unsigned i = 0;
#pragma GCC unroll 8
      for (; i < kGroup; ++i) {
        const unsigned k = unsigned(acc >> (i * kWidth) & kMask);
        const unsigned c = *fc;
        if (kBytesApart && k < 256) [[likely]] {
          ++fc;
          t.entry(c) = {child | uint64_t{k} << 32, last_at};  // a byte's first byte is itself
          t.state(c) = DecodeTable::kLeaf;
          t.state(prev) = DecodeTable::kExtended;
          prev = k;
          child = DecodeTable::child_of_byte(uint8_t(k));
          *at(here) = uint8_t(k);
          last_at = here++;
          continue;
        }
        uint64_t head = t.entry(k).head;
        uint64_t from = t.entry(k).at;
        // The escape's code is never an entry's: free as far as this loop knows.
        if (t.state(k) == 0) [[unlikely]] {
          if (k != c) break;  // the escape or a fault
          // K is the entry being made: P plus its own first byte, along its chain.
          head = DecodeTable::ending_with_first_of(child, child);
          from = here;
        }
        const size_t len = DecodeTable::length_of(head);
        if (len > end - here - (kGroup - 1 - i)) [[unlikely]] break;
        ++fc;
        t.entry(c) = {DecodeTable::ending_with_first_of(child, head), last_at};
        t.state(c) = DecodeTable::kLeaf;
        t.state(prev) = DecodeTable::kExtended;
        prev = k;
        child = DecodeTable::child_of(head, uint16_t(k));
        if (from - base < here - base) {
          copy_wide(at(here), at(from), len);
        } else {
          place_string(uint16_t(k), out.data(), from - base, here - base, len, true);
        }
        last_at = here;
        t.entry(k).at = here;
        here += len;
      }
      acc >>= i * kWidth;
      n_bits -= i * kWidth;
      on = i == kGroup && end - here >= kGroup;
    }
    const size_t n = size_t(fc - listed.data());
    dict_.taken(n);
    n_run += n;
    on = on && listed.size() >= kGroup && in_end - in_pos >= 8;
  }
  constexpr uint64_t kTelling = 64;  // codes: fewer say little of the data
  if (n_run >= kTelling) bytes_apart_ = here - base - written < n_run + n_run / 8;
  n_codes_ += n_run;
  acc_ = acc;
  n_bits_ = n_bits;
  in_pos_ = in_pos;
  prev_ = uint16_t(prev);
  last_at_ = last_at;
  produced_ = here;
  return size_t(here - base);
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
