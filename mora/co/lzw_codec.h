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

// The dictionary as a trie of first extension, next sibling and byte, so that
// finding (prefix, byte) follows only the extensions of prefix. A new child
// goes to the head of its parent's list; thinning keeps the order of the
// survivors. After a thinning the coder may enter a pair that already exists
// (it enters without looking); lookups then find the newer entry first.
class Dictionary {
 public:
  static constexpr uint16_t kNone = 0xFFFF;
  Dictionary() { reset(); }
  void reset();
  // Code of (prefix, byte), or kNone.
  uint16_t find(uint16_t prefix, uint8_t byte) const;
  // Enters (prefix, byte) at the lowest free code and returns it; kNone when
  // no code is free.
  uint16_t add(uint16_t prefix, uint8_t byte);
  uint16_t lowest_free() const { return free_.empty() ? uint16_t(kCodes) : free_.back(); }
  bool full() const { return free_.empty(); }
  bool in_use(uint16_t code) const { return code < 256 || (code < kCodes && used_[code]); }
  uint16_t prefix(uint16_t code) const { return prefix_[code]; }
  uint8_t byte(uint16_t code) const { return byte_[code]; }
  // Frees every entry below `limit` that no entry extends; the free codes are
  // then all free codes in ascending order.
  void thin(unsigned limit);

 private:
  std::array<uint16_t, kCodes> first_ext_{};
  std::array<uint16_t, kCodes> next_sib_{};
  std::array<uint16_t, kCodes> prefix_{};
  std::array<uint8_t, kCodes> byte_{};
  std::array<bool, kCodes> used_{};
  std::vector<uint16_t> free_;  // descending: back() is the lowest free code
};

// Bits to bytes, least significant bit first.
class BitWriter {
 public:
  void put(unsigned code, unsigned width);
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

// The coder. push() takes one byte of the data, finish() ends it; codes go to
// the bit writer, whose pending bytes the caller drains.
class Encoder {
 public:
  Encoder() = default;
  void push(uint8_t b);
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

// The decoder. Feed bytes of the code stream with push_stream_byte() while
// wants_input(); take the string of each code through pending(). With
// strict set it also flags streams that no coder of this format makes (a
// pair entered that the coder would have found), to tell a damaged stream
// from arbitrary bytes.
class Decoder {
 public:
  explicit Decoder(uint64_t uncompressed_length, bool strict = false)
      : total_(uncompressed_length), strict_(strict) {}
  // True while the decoder can use another byte of the code stream.
  bool wants_input() const { return !done() && n_bits_ < width_; }
  void push_stream_byte(uint8_t b);
  // Decodes as many codes as the bits held allow while no output is pending.
  void run();
  bool done() const { return produced_ >= total_ || bad_; }
  bool bad() const { return bad_; }
  uint64_t produced() const { return produced_; }
  uint64_t codes() const { return n_codes_; }
  // Bytes of the last decoded string not yet taken, in order.
  std::span<const uint8_t> pending() const {
    return {stack_.data() + stack_top_, stack_.size() - stack_top_};
  }
  void take(size_t n) { stack_top_ += n; }

 private:
  bool take_code(unsigned& code);
  void decode(unsigned code);
  void emit_string(unsigned code, int extra_byte);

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
  std::array<uint8_t, kCodes + 1> stack_{};
  size_t stack_top_ = kCodes + 1;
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
