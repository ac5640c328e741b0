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
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// The dictionary: per code its prefix code, last byte, first byte, string
// length and number of extensions (entries whose prefix it is). New entries
// take the lowest free code: the free codes are the holes below `top_` (kept
// descending) and every code from `top_` on.
//
// An indexed dictionary (the coder's, and the strict decoder's) also keeps a
// hash table from (prefix, byte) to the newest entry of that pair, small
// enough to stay in the processor's nearest cache; it is built again after
// each thinning. After a thinning the coder may enter a pair that already
// exists (it enters without looking); lookups then find the newer entry,
// and when that one is thinned out the newest survivor of the pair takes its
// place again.
class Dictionary {
 public:
  static constexpr uint16_t kNone = 0xFFFF;
  explicit Dictionary(bool indexed) : indexed_(indexed) { reset(); }
  // Code of (prefix, byte), or kNone. Indexed dictionaries only.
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
  uint16_t add(uint16_t prefix, uint8_t byte);
  uint16_t lowest_free() const { return holes_.empty() ? top_ : holes_.back(); }
  bool full() const { return holes_.empty() && top_ == kCodes; }
  bool in_use(uint16_t code) const { return code < kCodes && e_[code].length != 0; }
  uint16_t prefix(uint16_t code) const { return e_[code].prefix; }
  uint8_t byte(uint16_t code) const { return e_[code].byte; }
  uint8_t first(uint16_t code) const { return e_[code].first; }
  uint16_t length(uint16_t code) const { return e_[code].length; }
  // Frees, at once, every entry that no entry extends (an entry whose only
  // extensions go now stays).
  void thin();

 private:
  // At least twice as many slots as codes handed out (short probes), and no
  // more: a thinning that builds the table anew clears only that many.
  static constexpr uint32_t kMinSlots = 1024;
  static constexpr unsigned kWords = kCodes / 64;
  // A slot holds the pair and its code: one load answers a lookup.
  static constexpr unsigned kCodeBits = 13;
  static constexpr uint64_t kCodeMask = (1u << kCodeBits) - 1;
  static_assert(kCodes == 1u << kCodeBits);
  static uint32_t key(uint16_t prefix, uint8_t byte) { return uint32_t(prefix) << 8 | byte; }
  uint32_t slot_of(uint32_t key) const { return (key * 0x9E3779B1u) >> shift_; }
  void rebuild_index(uint32_t n_slots);
  uint32_t key_of(uint16_t c) const { return key(e_[c].prefix, e_[c].byte); }
  void reset();
  // Puts entry c in the hash table, over an older entry of the same pair.
  // True when it took the place of one.
  bool index(uint16_t c);
  // Takes a thinned-out entry out of the hash table; the newest survivor of
  // its pair takes its place.
  void unindex(uint16_t c);
  void mark_leaf(uint16_t c, bool leaf) {
    if (leaf) leaves_[c / 64] |= uint64_t{1} << (c % 64);
    else leaves_[c / 64] &= ~(uint64_t{1} << (c % 64));
  }

  bool indexed_;
  // One entry in one place: a lookup or a chain step touches one line.
  struct Entry {
    uint16_t prefix;
    uint16_t length;  // of the string; 0: the code is free
    uint16_t n_ext;   // entries whose prefix this is
    uint8_t byte;
    uint8_t first;    // of the string
  };
  std::array<Entry, kCodes> e_{};
  std::array<bool, kCodes> shadows_{};   // entered over an older entry of its pair
  std::array<uint64_t, kCodes> born_{};  // order of entry, to tell the newer of a pair
  std::array<uint64_t, kWords> leaves_{};  // entries that nothing extends: the next thinning's
  uint64_t n_added_ = 0;
  uint16_t top_ = kFirstEntry;
  std::vector<uint16_t> holes_;  // descending: back() is the lowest
  std::vector<uint16_t> freed_;  // scratch of a thinning
  std::vector<uint64_t> slots_;  // pair << kCodeBits | code; 0: empty
  uint32_t mask_ = 0;
  unsigned shift_ = 32;
};

// Bits to bytes, least significant bit first.
class BitWriter {
 public:
  void put(unsigned code, unsigned width) {
    acc_ |= uint64_t(code) << n_bits_;
    n_bits_ += width;
    while (n_bits_ >= 8) {
      pending_.push_back(uint8_t(acc_));
      acc_ >>= 8;
      n_bits_ -= 8;
      ++bytes_written_;
    }
  }
  void flush_partial();  // completes the last byte with zero bits
  uint64_t bytes_written() const { return bytes_written_; }
  // Bytes made but not yet handed out.
  std::vector<uint8_t>& pending() { return pending_; }

 private:
  uint64_t acc_ = 0;
  unsigned n_bits_ = 0;
  uint64_t bytes_written_ = 0;
  std::vector<uint8_t> pending_;
};

// The coder. push() takes the next bytes of the data, finish() ends it;
// codes go to the bit writer, whose pending bytes the caller drains.
class Encoder {
 public:
  Encoder() : dict_(/*indexed=*/true) {}
  void push(std::span<const uint8_t> data);
  void finish();
  BitWriter& out() { return out_; }
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  void put(unsigned code) { out_.put(code, width_); }
  void put_widened(unsigned code);
  void enter_and_adjust(uint8_t b);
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

// The decoder. Feed it the code stream with feed() while wants_input(); run()
// writes each decoded string once, straight into the caller's buffer; a
// string that does not fit waits (has_pending) for the next run(). With
// strict set it also flags streams that no coder of this format makes (a
// pair entered that the coder would have found), to tell a damaged stream
// from arbitrary bytes.
class Decoder {
 public:
  explicit Decoder(uint64_t uncompressed_length, bool strict = false)
      : dict_(strict), total_(uncompressed_length), strict_(strict) {}
  // True while the bits held do not make the next code.
  bool wants_input() const { return !done() && n_bits_ < width_; }
  // Takes bytes of the code stream while the bit store has room for them;
  // returns how many it took.
  size_t feed(std::span<const uint8_t> stream);
  // Writes decoded data to `out`, first what waited from the last call;
  // stops when `out` is full, the bits held run out or all is decoded.
  // Returns the bytes written.
  size_t run(std::span<uint8_t> out);
  bool has_pending() const { return pend_pos_ < pend_end_; }
  bool done() const { return (produced_ >= total_ && !has_pending()) || bad_; }
  bool bad() const { return bad_; }
  uint64_t produced() const { return produced_; }
  uint64_t codes() const { return n_codes_; }

 private:
  bool take_code(unsigned& code);
  void decode(unsigned code, std::span<uint8_t> out, size_t& written);
  void emit(uint16_t code, std::span<uint8_t> out, size_t& written);
  void write_string(uint16_t code, uint8_t* dst) const;

  Dictionary dict_;
  uint64_t total_;
  bool strict_;
  uint64_t acc_ = 0;
  unsigned n_bits_ = 0;
  unsigned width_ = kMinWidth;
  bool first_ = true;
  bool escape_ = false;
  bool after_thin_ = false;
  bool bad_ = false;
  uint16_t prev_ = 0;
  uint64_t produced_ = 0;
  uint64_t n_codes_ = 0;
  std::array<uint8_t, kCodes + 1> stack_{};  // a string that did not fit
  size_t pend_pos_ = 0, pend_end_ = 0;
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
