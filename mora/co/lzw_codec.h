// QLONLZW code stream: the coder and decoder behind the compression service.
//
// The stream is a sequence of codes of 9 to 13 bits, packed least significant
// bit first, the last byte completed with zero bits:
//
//   code        meaning
//   0..255      the byte of that value
//   256         escape; the next code (same width) is a sub-code:
//                 1 widens all following codes by one bit (at most 13),
//                 2 thins out the dictionary, others do nothing
//   257..8191   a dictionary entry: an earlier code's string plus one byte
//
// There is no end code: the reader stops when it has produced the
// uncompressed length. Thinning out frees, at once, every entry that no
// other entry extends; new entries always take the lowest free code.
//
// Both sides are resumable push machines: the caller hands in input a piece
// at a time and drains the output a piece at a time, and the split of the
// data into pieces never changes the stream. These classes own no file and
// take no task; the file operation and the exported step calls wrap them.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "mora/co/bytes.h"

namespace kvx::lzw {

inline constexpr unsigned kMinWidth = 9;
inline constexpr unsigned kMaxWidth = 13;
inline constexpr unsigned kEscape = 256;
inline constexpr unsigned kSubWiden = 1;
inline constexpr unsigned kSubThin = 2;
inline constexpr unsigned kFirstEntry = 257;
inline constexpr unsigned kCodes = 8192;

// CRC-32 of ISO 3309 / IEEE 802.3 (reflected X'EDB88320'). The register
// starts at X'FFFFFFFF' and is complemented at the end: crc32_update keeps
// the raw register, crc32_final complements it.
uint32_t crc32_update(uint32_t reg, std::span<const uint8_t> bytes);
inline constexpr uint32_t kCrc32Init = 0xFFFFFFFFu;
inline uint32_t crc32_final(uint32_t reg) { return ~reg; }
inline uint32_t crc32(std::span<const uint8_t> bytes) {
  return crc32_final(crc32_update(kCrc32Init, bytes));
}

// The coder's dictionary (the strict decoder keeps one too, to look pairs
// up): per code its prefix code, last byte, first byte, string length and
// number of extensions (entries whose prefix it is). New entries take the
// lowest free code: the free codes are the holes below `top_` (kept
// ascending) and every code from `top_` on.
//
// It also keeps a hash table from (prefix, byte) to the newest entry of
// that pair, at most a quarter full; it is built again after a thinning
// that frees many entries.
// After a thinning the coder may enter a pair that already exists (it
// enters without looking); lookups then find the newer entry, and when that
// one is thinned out the newest survivor of the pair takes its place again.
class Dictionary {
 public:
  static constexpr uint16_t kNone = 0xFFFF;
  Dictionary() { reset(); }
  // Code of (prefix, byte), or kNone.
  uint16_t find(uint16_t prefix, uint8_t byte) const {
    const uint32_t k = key(prefix, byte);
    for (uint32_t h = slot_of(k);; h = (h + 1) & mask_) {
      const uint64_t s = slots_[h];
      if (s == 0) return kNone;
      if (s >> kCodeBits == k) return uint16_t(s & kCodeMask);
    }
  }
  // Enters (prefix, byte) at the lowest free code and returns it; kNone when
  // no code is free.
  // Always inlined: a call costs about as much as the work of most codes.
  [[gnu::always_inline]] uint16_t add(uint16_t prefix, uint8_t byte) {
    if (full()) return kNone;
    const uint16_t c = take_free();
    if (kSlotsPerCode * top_ > mask_ + 1) rebuild_index(2 * (mask_ + 1));
    enter(c, prefix, byte);
    born_[c] = ++n_added_;
    shadows_[c] = index(c);
    return c;
  }
  // The coder's lookup that enters on a miss: the code of (prefix, byte) when
  // the pair is there; else kNone, and the pair is entered at the lowest free
  // code, in the slot the lookup ended on, unless no code is free.
  uint16_t find_or_add(uint16_t prefix, uint8_t byte) {
    const uint32_t k = key(prefix, byte);
    uint32_t h = slot_of(k);
    for (uint64_t s; (s = slots_[h]) != 0; h = (h + 1) & mask_)
      if (s >> kCodeBits == k) return uint16_t(s & kCodeMask);
    if (full()) return kNone;
    const uint16_t c = take_free();
    enter(c, prefix, byte);
    born_[c] = ++n_added_;
    shadows_[c] = false;
    if (kSlotsPerCode * top_ > mask_ + 1) rebuild_index(2 * (mask_ + 1));  // with c
    else slots_[h] = uint64_t{k} << kCodeBits | c;
    return kNone;
  }
  uint16_t lowest_free() const { return hole_at_ < hole_end_ ? holes_[hole_at_] : top_; }
  bool full() const { return hole_at_ == hole_end_ && top_ == kCodes; }
  // Frees, at once, every entry that no entry extends (an entry whose only
  // extensions go now stays).
  void thin();

 private:
  // At least four times as many slots as codes handed out, and no more
  // than eight: a lookup seldom probes a second slot (at half full, a
  // failed lookup probes two and a half on average, and half the lookups
  // fail), and a thinning that builds the table anew clears only that many.
  static constexpr uint32_t kSlotsPerCode = 4;
  static constexpr uint32_t kMinSlots = kSlotsPerCode * 512;
  static constexpr unsigned kWords = kCodes / 64;
  // A slot holds the pair and its code: one load answers a lookup.
  static constexpr unsigned kCodeBits = 13;
  static constexpr uint64_t kCodeMask = (1u << kCodeBits) - 1;
  static_assert(kCodes == 1u << kCodeBits);
  static uint32_t key(uint16_t prefix, uint8_t byte) { return uint32_t(prefix) << 8 | byte; }
  uint32_t slot_of(uint32_t key) const { return (key * 0x9E3779B1u) >> shift_; }
  void rebuild_index(uint32_t n_slots);
  uint16_t take_free() {
    return hole_at_ < hole_end_ ? holes_[hole_at_++] : top_++;
  }
  // The new entry's fields and the prefix's count, each in one store of
  // the entry's eight bytes: its length one more than the prefix's, its
  // first byte the prefix's.
  void enter(uint16_t c, uint16_t prefix, uint8_t byte) {
    uint64_t p;
    std::memcpy(&p, &e_[prefix], sizeof p);
    const uint64_t one_ext = uint64_t{1} << 32, one_longer = uint64_t{1} << 16;
    const uint64_t length_and_first = 0xFF000000FFFF0000u;
    const uint64_t head = ((p & length_and_first) + one_longer) | prefix | uint64_t{byte} << 48;
    p += one_ext;
    std::memcpy(&e_[prefix], &p, sizeof p);
    std::memcpy(&e_[c], &head, sizeof head);
    leaf_[prefix] = 0;  // bytes are never leaves: clearing theirs is harmless
    leaf_[c] = kLeaf;
  }
  uint32_t key_of(uint16_t c) const { return key(e_[c].prefix, e_[c].byte); }
  void reset();
  // Puts entry c in the hash table, over an older entry of the same pair.
  // True when it took the place of one.
  bool index(uint16_t c);
  // Takes a thinned-out entry out of the hash table; the newest survivor of
  // its pair takes its place.
  void unindex(uint16_t c);

  // One entry in eight bytes: a lookup or a chain step touches one line.
  struct Entry {
    uint16_t prefix;
    uint16_t length;  // of the string; 0: the code is free
    uint16_t n_ext;   // entries whose prefix this is (a byte's counted from 0x8000)
    uint8_t byte;
    uint8_t first;    // of the string
  };
  static_assert(sizeof(Entry) == 8);
  static_assert(std::endian::native == std::endian::little && offsetof(Entry, length) == 2 &&
                offsetof(Entry, n_ext) == 4 && offsetof(Entry, byte) == 6 && offsetof(Entry, first) == 7);
  std::array<Entry, kCodes> e_{};
  std::array<bool, kCodes> shadows_{};   // entered over an older entry of its pair
  std::array<uint64_t, kCodes> born_{};  // order of entry, to tell the newer of a pair
  // kLeaf for an entry that nothing extends (the next thinning's), else 0:
  // a byte a code, one store to mark, and the top bit is what the thinning
  // gathers sixteen at a time.
  static constexpr uint8_t kLeaf = 0x80;
  std::array<uint8_t, kCodes> leaf_{};
  uint64_t n_added_ = 0;
  uint16_t top_ = kFirstEntry;
  // The holes are holes_[hole_at_, hole_end_), ascending. Each of the three
  // lists has room for every code; a thinning swaps them rather than copy.
  // Between thinnings merged_ serves the hash table's rebuilding.
  std::vector<uint16_t> holes_, freed_, merged_;
  uint32_t hole_at_ = 0, hole_end_ = 0;
  std::vector<uint64_t> slots_;  // pair << kCodeBits | code; 0: empty
  uint32_t mask_ = 0;
  unsigned shift_ = 32;
};

// Bits to bytes, least significant bit first. Whole groups of four bytes
// go to the pending bytes as they are made; the rest waits in the
// accumulator until the last byte is completed.
class BitWriter {
 public:
  void put(unsigned code, unsigned width) {
    uint64_t acc = acc_ | uint64_t(code) << n_bits_;
    unsigned n_bits = n_bits_ + width;
    if (n_bits >= 32) {
      spill(uint32_t(acc));
      acc >>= 32;
      n_bits -= 32;
    }
    acc_ = acc;
    n_bits_ = n_bits;
  }
  void flush_partial();  // completes the last byte with zero bits
  // Whole bytes made so far, handed out or not.
  uint64_t bytes_written() const { return n_spilled_ + n_bits_ / 8; }
  // Bytes made but not yet handed out.
  std::span<const uint8_t> pending() const { return {buf_.data(), len_}; }
  void clear_pending() { len_ = 0; }
  // The pending bytes, handed over whole.
  std::vector<uint8_t> take() {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
  }
  void reserve(size_t n_bytes) {
    if (n_bytes > buf_.size()) buf_.resize(n_bytes);
  }

 private:
  void spill(uint32_t word) {
    if (buf_.size() - len_ < 8) buf_.resize(std::max<size_t>(256, buf_.size() * 2));
    co::bytes::store32le(buf_.data() + len_, word);
    len_ += 4;
    n_spilled_ += 4;
  }

  uint64_t acc_ = 0;
  unsigned n_bits_ = 0;
  uint64_t n_spilled_ = 0;
  std::vector<uint8_t> buf_;  // [0, len_) pending, the rest room
  size_t len_ = 0;
};

// The coder. push() takes the next bytes of the data, finish() ends it;
// codes go to the bit writer, whose pending bytes the caller drains.
class Encoder {
 public:
  void push(std::span<const uint8_t> data);
  void finish();
  BitWriter& out() { return out_; }
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  void put(unsigned code) { out_.put(code, width_); }
  void put_widened(unsigned code);
  void enter_and_adjust(uint8_t b);
  void adjust();
  void thin_out();

  enum class State { first, normal, await_after_thin, ended };
  State state_ = State::first;
  Dictionary dict_;
  BitWriter out_;
  uint16_t cur_ = 0;  // current code C
  unsigned width_ = kMinWidth;
  unsigned dict_exp_ = kMinWidth;  // d; the limit is 2^d
  uint64_t bytes_read_ = 0;
};

// The decoder's dictionary: per code one entry of 16 bytes, the head (prefix
// code, string length, last byte, first byte) and where in the data the
// string was last written, and a state byte: free, in use with no entry
// extending it (a leaf), or in use and extended. The state alone says
// whether a code is in use: a freed entry keeps its old head. The decoding
// loop marks the state of the entry it makes and of its prefix, two stores,
// and keeps the head of the next entry, but for its last byte, in a
// register; it counts no extensions.
// A thinning takes the leaves from the state bytes sixty-four at a time,
// lists the free codes eight at a time, and works out which survivors are
// leaves now from the survivors alone: on data that does not compress
// nearly every entry is a leaf.
//
// The free codes are listed ascending: the holes a thinning left, then
// codes from `top_` on, listed a few at a time as the loop needs them.
class DecodeTable {
 public:
  // The position of a byte's string before the byte was ever written.
  static constexpr uint64_t kNowhere = ~uint64_t{0};
  // A head as one word: prefix, length << 16, byte << 32, first << 40.
  static constexpr uint64_t kLength = 0xFFFFu << 16, kFirst = uint64_t{0xFF} << 40;
  static constexpr uint64_t kOneLonger = uint64_t{1} << 16;
  static constexpr uint8_t kLeaf = 0x80, kExtended = 0x40;
  static constexpr uint16_t kNone = 0xFFFF;
  struct Entry {
    uint64_t head;
    uint64_t at;
  };
  static uint16_t length_of(uint64_t head) { return uint16_t(head >> 16); }
  static uint8_t byte_of(uint64_t head) { return uint8_t(head >> 32); }
  static uint8_t first_of(uint64_t head) { return uint8_t(head >> 40); }
  static uint16_t prefix_of(uint64_t head) { return uint16_t(head); }
  // The head of `prefix`'s string plus the first byte of the string whose
  // head is `next`, from the prefix's head.
  static uint64_t extended(uint64_t prefix_head, uint16_t prefix, uint64_t next) {
    return ending_with_first_of(child_of(prefix_head, prefix), next);
  }
  // The head of an entry that extends `prefix`, but for its last byte; the
  // same of a byte's entry, made without its head.
  static uint64_t child_of(uint64_t prefix_head, uint16_t prefix) {
    return ((prefix_head & (kLength | kFirst)) + kOneLonger) | prefix;
  }
  static uint64_t child_of_byte(uint8_t b) { return 2 * kOneLonger | uint64_t{b} << 40 | b; }
  // `child` completed with the first byte of the string whose head is `next`.
  static uint64_t ending_with_first_of(uint64_t child, uint64_t next) {
    return child | (next >> 8 & uint64_t{0xFF} << 32);
  }

  DecodeTable();
  Entry& entry(unsigned code) { return e_[code]; }
  uint8_t& state(unsigned code) { return state_[code]; }
  const Entry& operator[](uint16_t code) const { return e_[code]; }
  bool in_use(uint16_t code) const { return code < kCodes && state_[code] != 0; }
  uint16_t lowest_free() const { return hole_at_ < hole_end_ ? holes_[hole_at_] : top_; }
  // Takes the lowest free code for an entry of `head`, with the string of
  // its prefix written last at `at`; kNone when none is free.
  uint16_t add(uint64_t head, uint64_t at) {
    if (hole_at_ == hole_end_ && top_ == kCodes) return kNone;
    const uint16_t c = hole_at_ < hole_end_ ? holes_[hole_at_++] : top_++;
    e_[c] = {head, at};
    state_[c] = kLeaf;
    state_[prefix_of(head)] = kExtended;
    return c;
  }
  // The free codes listed, at least `n` of them where there are as many;
  // the loop takes them from the front and hands back how far it got.
  std::span<const uint16_t> listed_free(uint32_t n);
  void taken(size_t n) { hole_at_ += uint32_t(n); }
  // Frees, at once, every entry that no entry extends.
  void thin();

 private:
  static constexpr unsigned kWords = kCodes / 64;
  std::array<Entry, kCodes> e_{};
  std::array<uint8_t, kCodes> state_{};
  // holes_[hole_at_, hole_end_) are free, ascending, below top_.
  std::array<uint16_t, kCodes> holes_{};
  uint32_t hole_at_ = 0, hole_end_ = 0;
  uint16_t top_ = kFirstEntry;
};

// The decoder. Hand it the code stream a piece at a time with feed() while
// wants_input(); it reads each piece in place, so the piece must stay as it
// is until the decoder wants the next one. run() writes each decoded string
// once, straight into the caller's buffer; a string that does not fit waits
// (has_pending) for the next run(). With strict set it also flags streams
// that no coder of this format makes (a pair entered that the coder would
// have found), to tell a damaged stream from arbitrary bytes: it keeps the
// coder's dictionary beside its own for that.
class Decoder {
 public:
  explicit Decoder(uint64_t uncompressed_length, bool strict = false);
  // True when the piece is used up and the bits held do not make the next
  // code.
  bool wants_input() const { return !done() && !has_pending() && in_pos_ == in_.size() && n_bits_ < width_; }
  // The next piece of the code stream, read during the next run() calls.
  void feed(std::span<const uint8_t> stream) {
    in_ = stream;
    in_pos_ = 0;
  }
  // Writes decoded data to `out`, first what waited from the last call;
  // stops when `out` is full, the stream given runs out or all is decoded.
  // Returns the bytes written; the bytes of `out` behind them may have
  // been written over too.
  size_t run(std::span<uint8_t> out);
  bool has_pending() const { return pend_pos_ < pend_end_; }
  bool done() const { return (produced_ >= total_ && !has_pending()) || bad_; }
  bool bad() const { return bad_; }
  uint64_t produced() const { return produced_; }
  uint64_t codes() const { return n_codes_; }

 private:
  void refill();
  size_t run_fast(std::span<uint8_t> out, size_t written);
  template <bool kBytesApart>
  size_t run_widths(std::span<uint8_t> out, size_t written);
  template <unsigned kWidth, bool kBytesApart>
  size_t run_width(std::span<uint8_t> out, size_t written);
  bool decode(unsigned code, std::span<uint8_t> out, size_t& written);
  bool emit(uint16_t code, std::span<uint8_t> out, size_t& written);
  void write_string(uint16_t code, uint8_t* dst) const;
  void place_string(uint16_t code, uint8_t* out, uint64_t from, size_t at, size_t len, bool room) const;

  DecodeTable dict_;
  std::unique_ptr<Dictionary> coder_dict_;  // strict only
  uint64_t total_;
  // Bits of the stream not yet made into codes, the first in the lowest
  // bit; the bits from n_bits_ up are those of in_[in_pos_...] or zero.
  uint64_t acc_ = 0;
  unsigned n_bits_ = 0;
  std::span<const uint8_t> in_;
  size_t in_pos_ = 0;
  unsigned width_ = kMinWidth;
  // Codes that are not read as the rest: the first, the one after an
  // escape, the one after a thinning.
  static constexpr uint8_t kAtFirst = 1, kAtEscape = 2, kAfterThin = 4;
  uint8_t special_ = kAtFirst;
  // The bulk loop's last run decoded data that did not compress (about a
  // byte a code): the next takes byte codes on a way of their own.
  bool bytes_apart_ = false;
  bool bad_ = false;
  uint16_t prev_ = 0;
  uint64_t produced_ = 0;
  uint64_t n_codes_ = 0;
  std::array<uint8_t, kCodes + 1> stack_{};  // a string that did not fit
  size_t pend_pos_ = 0, pend_end_ = 0;
  // Where in the data the last code's string was written (each entry's is
  // in the dictionary), and where this run()'s buffer starts.
  uint64_t last_at_ = 0;
  uint64_t out_base_ = 0;
};

// Whole-buffer helpers for tests and tools.
std::vector<uint8_t> encode(std::span<const uint8_t> data);
// Empty optional-like result: ok is false when the stream is bad or short.
struct Decoded {
  bool ok = false;
  std::vector<uint8_t> data;
};
Decoded decode(std::span<const uint8_t> stream, uint64_t uncompressed_length);

}  // namespace kvx::lzw
