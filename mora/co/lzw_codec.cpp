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

#include <algorithm>
#include <climits>
#include <functional>
#include <cstring>

namespace kvx::lzw {

// zlib keeps the complemented register between calls.
uint32_t crc32_update(uint32_t reg, std::span<const uint8_t> bytes) {
  uLong crc = ~reg & 0xFFFFFFFFu;
  for (size_t done = 0; done < bytes.size();) {
    const uInt n = uInt(std::min<size_t>(bytes.size() - done, UINT_MAX));
    crc = ::crc32(crc, bytes.data() + done, n);
    done += n;
  }
  return ~uint32_t(crc);
}

// ---- Dictionary ------------------------------------------------------------

void Dictionary::reset() {
  for (unsigned b = 0; b < 256; ++b) e_[b] = Entry{0, 1, 0, uint8_t(b), uint8_t(b)};
  freed_.reserve(kCodes);
  holes_.reserve(kCodes);
  if (indexed_) rebuild_index(kMinSlots);
}

void Dictionary::rebuild_index(uint32_t n_slots) {
  slots_.assign(n_slots, 0);
  mask_ = n_slots - 1;
  shift_ = 32 - unsigned(__builtin_ctz(n_slots));
  for (unsigned c = kFirstEntry; c < top_; ++c)
    if (e_[c].length != 0) index(uint16_t(c));
}

inline bool Dictionary::index(uint16_t c) {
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

inline uint16_t Dictionary::add(uint16_t prefix, uint8_t byte) {
  if (full()) return kNone;
  uint16_t c;
  if (holes_.empty()) {
    c = top_++;
  } else {
    c = holes_.back();
    holes_.pop_back();
  }
  if (indexed_ && 2u * top_ > slots_.size()) rebuild_index(uint32_t(slots_.size() * 2));
  Entry& p = e_[prefix];
  e_[c] = Entry{prefix, uint16_t(p.length + 1), 0, byte, p.first};
  ++p.n_ext;
  mark_leaf(prefix, false);  // bytes are never leaves: clearing theirs is harmless
  mark_leaf(c, true);
  if (indexed_) {
    born_[c] = ++n_added_;
    shadows_[c] = index(c);
  }
  return c;
}

void Dictionary::thin() {
  // Decide first, then free: the thinning happens at once. The leaves are
  // taken in ascending order, so the freed codes join the holes in order.
  freed_.clear();
  const unsigned n_words = (top_ + 63u) / 64u;
  for (unsigned w = 0; w < n_words; ++w) {
    for (uint64_t bits = leaves_[w]; bits != 0; bits &= bits - 1)
      freed_.push_back(uint16_t(w * 64 + unsigned(__builtin_ctzll(bits))));
    leaves_[w] = 0;
  }
  // A parent of a freed entry is no leaf now, so it stays; it is one for
  // the next thinning when this took its last extension.
  for (uint16_t c : freed_) {
    e_[c].length = 0;
    const uint16_t p = e_[c].prefix;
    const bool last = --e_[p].n_ext == 0 && p >= kFirstEntry;
    leaves_[p / 64] |= uint64_t{last} << (p % 64);
  }
  if (indexed_) {
    // Taking most entries out one by one costs more than building anew.
    if (freed_.size() * 2 > size_t(top_ - kFirstEntry)) rebuild_index(uint32_t(slots_.size()));
    else
      for (uint16_t c : freed_) unindex(c);
  }
  if (holes_.empty()) {
    holes_.assign(freed_.rbegin(), freed_.rend());
    return;
  }
  std::vector<uint16_t> holes(holes_.size() + freed_.size());
  std::merge(holes_.begin(), holes_.end(), freed_.rbegin(), freed_.rend(), holes.begin(), std::greater<>());
  holes_.swap(holes);
}

// ---- BitWriter -------------------------------------------------------------

void BitWriter::flush_partial() {
  if (n_bits_ > 0) {
    pending_.push_back(uint8_t(acc_));
    ++bytes_written_;
    acc_ = 0;
    n_bits_ = 0;
  }
}

// ---- Encoder ---------------------------------------------------------------

inline void Encoder::put_widened(unsigned code) {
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
// A thinning needs the next byte before the rule can go on, so it leaves the
// coder waiting for it.
inline void Encoder::enter_and_adjust(uint8_t b) {
  dict_.add(cur_, b);
  cur_ = b;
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
    // The longest string in the dictionary from here on.
    uint16_t c = cur_;
    const uint8_t* q = p;
    for (uint16_t next; q < end && (next = dict_.find(c, *q)) != Dictionary::kNone; ++q) c = next;
    bytes_read_ += uint64_t(q - p);
    cur_ = c;
    p = q;
    if (p == end) return;
    ++bytes_read_;
    put_widened(cur_);
    enter_and_adjust(*p++);
  }
}

void Encoder::finish() {
  // Data that ended inside a thinning has had its last code written already.
  if (state_ == State::normal) put_widened(cur_);
  state_ = State::ended;
  out_.flush_partial();
}

// ---- Decoder ---------------------------------------------------------------

size_t Decoder::feed(std::span<const uint8_t> stream) {
  size_t n = 0;
  for (; n < stream.size() && n_bits_ <= 56; ++n) {
    acc_ |= uint64_t(stream[n]) << n_bits_;
    n_bits_ += 8;
  }
  return n;
}

inline bool Decoder::take_code(unsigned& code) {
  if (n_bits_ < width_) return false;
  code = unsigned(acc_ & ((1u << width_) - 1));
  acc_ >>= width_;
  n_bits_ -= width_;
  return true;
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

// Writes the string of `code` once: straight into `out` when it fits, else
// into the stack, from which what fits goes now and the rest waits. A string
// longer than what is still owed is cut to it and marks the stream bad.
inline void Decoder::emit(uint16_t code, std::span<uint8_t> out, size_t& written) {
  const size_t full = dict_.length(code);
  const uint64_t owed = total_ - produced_;
  size_t len = full;
  if (len > owed) {
    bad_ = true;
    len = size_t(owed);
  }
  produced_ += len;
  if (len == full && len <= out.size() - written) {
    write_string(code, out.data() + written);
    written += len;
    return;
  }
  write_string(code, stack_.data());
  pend_pos_ = 0;
  pend_end_ = len;
  const size_t n = std::min(len, out.size() - written);
  std::memcpy(out.data() + written, stack_.data(), n);
  written += n;
  pend_pos_ = n;
}

inline void Decoder::decode(unsigned k, std::span<uint8_t> out, size_t& written) {
  ++n_codes_;
  if (first_) {
    if (k > 255) {
      bad_ = true;
      return;
    }
    first_ = false;
    prev_ = uint16_t(k);
    emit(uint16_t(k), out, written);
    return;
  }
  if (escape_) {
    escape_ = false;
    if (k == kSubWiden) {
      if (width_ < kMaxWidth) ++width_;
    } else if (k == kSubThin) {
      dict_.thin();
      after_thin_ = true;
    }
    return;
  }
  if (k == kEscape) {
    escape_ = true;
    return;
  }
  // The coder only ever extends a string in use (invariant 4); a stream
  // whose last code was thinned out is not one of its own.
  if (!dict_.in_use(prev_)) {
    bad_ = true;
    return;
  }
  uint8_t first_byte;
  if (dict_.in_use(uint16_t(k))) {
    first_byte = dict_.first(uint16_t(k));
  } else if (k == dict_.lowest_free() && k < kCodes) {
    first_byte = dict_.first(prev_);  // K is the entry being made: P plus its own first byte
  } else {
    bad_ = true;
    return;
  }
  if (strict_ && !after_thin_ && dict_.find(prev_, first_byte) != Dictionary::kNone) {
    bad_ = true;
    return;
  }
  after_thin_ = false;
  if (dict_.add(prev_, first_byte) == Dictionary::kNone) {
    bad_ = true;
    return;
  }
  emit(uint16_t(k), out, written);
  prev_ = uint16_t(k);
}

size_t Decoder::run(std::span<uint8_t> out) {
  size_t written = 0;
  if (has_pending()) {
    const size_t n = std::min(pend_end_ - pend_pos_, out.size());
    std::memcpy(out.data(), stack_.data() + pend_pos_, n);
    pend_pos_ += n;
    written = n;
    if (has_pending()) return written;
  }
  unsigned code;
  while (!bad_ && produced_ < total_ && !has_pending() && take_code(code)) decode(code, out, written);
  return written;
}

// ---- Whole buffers -----------------------------------------------------------

std::vector<uint8_t> encode(std::span<const uint8_t> data) {
  Encoder e;
  e.out().pending().reserve(data.size() / 2 + 16);
  e.push(data);
  if (!data.empty()) e.finish();
  return std::move(e.out().pending());
}

Decoded decode(std::span<const uint8_t> stream, uint64_t uncompressed_length) {
  Decoded r;
  Decoder d(uncompressed_length);
  // The length comes with the stream: the buffer grows with what is
  // decoded rather than trusting it up front.
  r.data.resize(size_t(std::min<uint64_t>(uncompressed_length, stream.size() * 4 + 4096)));
  size_t pos = 0, written = 0;
  for (;;) {
    if (written == r.data.size() && written < uncompressed_length)
      r.data.resize(size_t(std::min<uint64_t>(uncompressed_length, written * 2)));
    written += d.run({r.data.data() + written, r.data.size() - written});
    if (d.done()) break;
    if (d.has_pending() || !d.wants_input()) continue;
    if (pos == stream.size()) break;
    pos += d.feed(stream.subspan(pos));
  }
  r.data.resize(written);
  r.ok = !d.bad() && d.produced() == uncompressed_length;
  return r;
}

}  // namespace kvx::lzw
