// QLONLZW code stream: the coder and decoder (format in lzw_codec.h).
//
// Invariants of the coder:
//  1. Every used entry lies below the limit 2^d: an entry is only ever made
//     at the lowest free code, and reaching the limit either raises d or
//     thins the dictionary before the next entry is made.
//  2. The free codes form one ascending run (kept descending in free_), so
//     "the lowest free code" is free_.back().
//  3. At a thinning the current code is a single byte: it was just made
//     current by entering (C, b).
// The decoder mirrors the coder one entry behind: it enters (P, first byte
// of K) when it reads K, which is the entry the coder made when it wrote P.
#include "mora/co/lzw_codec.h"

#include <algorithm>

namespace kvx::lzw {

namespace {

std::array<std::array<uint32_t, 256>, 4> make_crc_tables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 4; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}
const auto kCrcTables = make_crc_tables();

}  // namespace

uint32_t crc32_update(uint32_t reg, std::span<const uint8_t> bytes) {
  const auto& t = kCrcTables;
  size_t i = 0;
  const size_t n = bytes.size();
  for (; i + 4 <= n; i += 4) {
    reg ^= uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
           uint32_t(bytes[i + 3]) << 24;
    reg = t[3][reg & 0xFF] ^ t[2][(reg >> 8) & 0xFF] ^ t[1][(reg >> 16) & 0xFF] ^ t[0][reg >> 24];
  }
  for (; i < n; ++i) reg = t[0][(reg ^ bytes[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

// ---- Dictionary ------------------------------------------------------------

void Dictionary::reset() {
  first_ext_.fill(kNone);
  next_sib_.fill(kNone);
  used_.fill(false);
  free_.clear();
  for (unsigned c = kCodes - 1; c >= kFirstEntry; --c) free_.push_back(uint16_t(c));
}

uint16_t Dictionary::find(uint16_t prefix, uint8_t byte) const {
  for (uint16_t c = first_ext_[prefix]; c != kNone; c = next_sib_[c])
    if (byte_[c] == byte) return c;
  return kNone;
}

uint16_t Dictionary::add(uint16_t prefix, uint8_t byte) {
  if (free_.empty()) return kNone;
  uint16_t c = free_.back();
  free_.pop_back();
  used_[c] = true;
  prefix_[c] = prefix;
  byte_[c] = byte;
  first_ext_[c] = kNone;
  next_sib_[c] = first_ext_[prefix];
  first_ext_[prefix] = c;
  return c;
}

void Dictionary::thin(unsigned limit) {
  limit = std::min(limit, kCodes);
  // Decide first, then free: the thinning happens at once, so an entry whose
  // only extensions are freed now stays.
  std::array<bool, kCodes> freed{};
  for (unsigned c = kFirstEntry; c < limit; ++c)
    if (used_[c] && first_ext_[c] == kNone) freed[c] = true;
  for (unsigned p = 0; p < limit; ++p) {
    if (p >= 256 && !used_[p]) continue;
    uint16_t* link = &first_ext_[p];
    while (*link != kNone) {
      if (freed[*link]) *link = next_sib_[*link];
      else link = &next_sib_[*link];
    }
  }
  for (unsigned c = kFirstEntry; c < limit; ++c)
    if (freed[c]) used_[c] = false;
  free_.clear();
  for (unsigned c = kCodes - 1; c >= kFirstEntry; --c)
    if (!used_[c]) free_.push_back(uint16_t(c));
}

// ---- BitWriter -------------------------------------------------------------

void BitWriter::put(unsigned code, unsigned width) {
  acc_ |= uint64_t(code) << n_bits_;
  n_bits_ += width;
  while (n_bits_ >= 8) {
    pending_.push_back(uint8_t(acc_));
    acc_ >>= 8;
    n_bits_ -= 8;
    ++bytes_written_;
  }
}

void BitWriter::flush_partial() {
  if (n_bits_ > 0) {
    pending_.push_back(uint8_t(acc_));
    ++bytes_written_;
    acc_ = 0;
    n_bits_ = 0;
  }
}

// ---- Encoder ---------------------------------------------------------------

void Encoder::put_widened(unsigned code) {
  while (code > (1u << width_) - 1 && width_ < kMaxWidth) {
    put(kEscape);
    put(kSubWiden);
    ++width_;
  }
  put(code);
}

void Encoder::thin_out() {
  put(cur_);  // a single byte here (invariant 3); ends the current string
  dict_.thin(1u << dict_exp_);
  put(kEscape);
  put(kSubThin);
}

// Enters (C, b), makes b current, then keeps the dictionary within its limit.
// A thinning needs the next byte before the rule can go on, so it leaves the
// coder waiting for it.
void Encoder::enter_and_adjust(uint8_t b) {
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

void Encoder::push(uint8_t b) {
  ++bytes_read_;
  switch (state_) {
    case State::first:
      cur_ = b;
      state_ = State::normal;
      return;
    case State::await_after_thin:
      enter_and_adjust(b);
      return;
    case State::normal:
      break;
    case State::ended:
      return;
  }
  uint16_t next = dict_.find(cur_, b);
  if (next != Dictionary::kNone) {
    cur_ = next;
    return;
  }
  put_widened(cur_);
  enter_and_adjust(b);
}

void Encoder::finish() {
  // Data that ended inside a thinning has had its last code written already.
  if (state_ == State::normal) put_widened(cur_);
  state_ = State::ended;
  out_.flush_partial();
}

// ---- Decoder ---------------------------------------------------------------

void Decoder::push_stream_byte(uint8_t b) {
  acc_ |= uint64_t(b) << n_bits_;
  n_bits_ += 8;
}

bool Decoder::take_code(unsigned& code) {
  if (n_bits_ < width_) return false;
  code = unsigned(acc_ & ((1u << width_) - 1));
  acc_ >>= width_;
  n_bits_ -= width_;
  return true;
}

// Puts K's string (and, for the code being defined, one more byte) on the
// stack, capped at what is still owed; anything beyond marks the stream bad.
void Decoder::emit_string(unsigned code, int extra_byte) {
  size_t top = stack_.size();
  if (extra_byte >= 0) stack_[--top] = uint8_t(extra_byte);
  unsigned c = code;
  while (c >= 256) {
    if (top == 1) {  // longer than any chain can be: a loop in a bad stream
      bad_ = true;
      return;
    }
    stack_[--top] = dict_.byte(uint16_t(c));
    c = dict_.prefix(uint16_t(c));
  }
  stack_[--top] = uint8_t(c);
  size_t len = stack_.size() - top;
  uint64_t owed = total_ - produced_;
  if (len > owed) {
    bad_ = true;
    len = size_t(owed);
  }
  stack_top_ = top;
  // Keep only the first `len` bytes: the pending span runs to the end.
  if (len < stack_.size() - top) {
    std::copy_backward(stack_.begin() + top, stack_.begin() + top + len, stack_.end());
    stack_top_ = stack_.size() - len;
  }
  produced_ += len;
}

void Decoder::decode(unsigned k) {
  ++n_codes_;
  if (first_) {
    if (k > 255) {
      bad_ = true;
      return;
    }
    first_ = false;
    prev_ = uint16_t(k);
    emit_string(k, -1);
    return;
  }
  if (escape_) {
    escape_ = false;
    if (k == kSubWiden) {
      if (width_ < kMaxWidth) ++width_;
    } else if (k == kSubThin) {
      dict_.thin(kCodes);
      after_thin_ = true;
    }
    return;
  }
  if (k == kEscape) {
    escape_ = true;
    return;
  }
  uint8_t first_byte;
  int extra = -1;
  if (dict_.in_use(uint16_t(k))) {
    unsigned c = k;
    while (c >= 256) c = dict_.prefix(uint16_t(c));
    first_byte = uint8_t(c);
  } else if (k == dict_.lowest_free() && k < kCodes) {
    unsigned c = prev_;
    while (c >= 256) c = dict_.prefix(uint16_t(c));
    first_byte = uint8_t(c);
    extra = first_byte;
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
  if (extra >= 0) emit_string(prev_, extra);
  else emit_string(k, -1);
  prev_ = uint16_t(k);
}

void Decoder::run() {
  unsigned code;
  while (!done() && pending().empty() && take_code(code)) decode(code);
}

// ---- Whole buffers -----------------------------------------------------------

std::vector<uint8_t> encode(std::span<const uint8_t> data) {
  Encoder e;
  for (uint8_t b : data) e.push(b);
  if (!data.empty()) e.finish();
  return std::move(e.out().pending());
}

Decoded decode(std::span<const uint8_t> stream, uint64_t uncompressed_length) {
  Decoded r;
  Decoder d(uncompressed_length);
  size_t pos = 0;
  for (;;) {
    d.run();
    auto p = d.pending();
    r.data.insert(r.data.end(), p.begin(), p.end());
    d.take(p.size());
    if (d.done()) break;
    if (d.wants_input()) {
      if (pos == stream.size()) break;
      d.push_stream_byte(stream[pos++]);
    }
  }
  r.ok = !d.bad() && d.produced() == uncompressed_length;
  return r;
}

}  // namespace kvx::lzw
