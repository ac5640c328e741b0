// The bounded reader and writer: the one way this system parses bytes that
// come from outside the process (change files, request blocks, server
// objects, queue records, engine blocks, profiles) and builds records of a
// fixed layout.
//
// ByteReader walks a span it does not own. Invariants:
//   1. offset() <= size() always; a getter never touches a byte at or past
//      size(). Lengths are checked by subtraction (n <= size - offset), so
//      no sum can wrap.
//   2. The first failure is sticky: from then on every getter answers false
//      and leaves its out-parameter untouched; error() and error_offset()
//      keep the first failure, for the caller's message ("file, offset,
//      what").
//   3. Trailing bytes are not an error until the caller says so with
//      end(), where the format says the record ends there.
//   4. Numbers are read in the reader's byte order (host order unless
//      given); set_order() changes it where a format carries its own.
//
// ByteWriter is the mirror image over a span it does not own: a put that
// does not fit fails, nothing is written past size(), and the failure is
// sticky in the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "mora/co/bytes.h"

namespace co {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::byte> data, bytes::Order order = bytes::kHostOrder)
      : data_(data), order_(order) {}
  ByteReader(const void* data, size_t len, bytes::Order order = bytes::kHostOrder)
      : ByteReader(std::span<const std::byte>(static_cast<const std::byte*>(data), len), order) {}

  bool u8(uint8_t& v);
  bool u16(uint16_t& v);
  bool u32(uint32_t& v);
  bool i16(int16_t& v);
  bool i32(int32_t& v);
  // Copies the next `n` bytes to `out`.
  bool bytes(void* out, size_t n);
  // The next `n` bytes, without copying; they stay owned by the caller's span.
  bool view(size_t n, std::span<const std::byte>& out);
  bool skip(size_t n);
  // Moves to an absolute offset (<= size()).
  bool seek(size_t offset);
  // A fixed-width text field of `size` bytes: its characters up to the first
  // NUL or its end. With `terminated`, a field without a NUL fails.
  bool text(size_t size, std::string_view& out, bool terminated = false);
  // A NUL-terminated string of variable length whose terminator must lie
  // within the next `max_len` bytes (and before the end); the reader moves
  // past the terminator.
  bool cstring(std::string_view& out, size_t max_len);
  // A reader over the next `n` bytes, in this reader's order; this reader
  // moves past them. On failure the sub-reader is failed too.
  ByteReader sub(size_t n);
  // Answers whether `count` elements of `elem_size` bytes fit in what is
  // left, without moving; fails the reader ("count past the end") if not.
  bool fits(size_t count, size_t elem_size);
  // The record ends here: fails ("trailing bytes") if anything is left.
  bool end();
  // Marks a failure of the caller's own (a field out of range) at the
  // current offset; the first failure is kept.
  void fail(const char* what);

  bool ok() const { return error_ == nullptr; }
  size_t offset() const { return offset_; }
  size_t size() const { return data_.size(); }
  size_t remaining() const { return data_.size() - offset_; }
  const char* error() const { return error_; }
  size_t error_offset() const { return error_offset_; }
  bytes::Order order() const { return order_; }
  void set_order(bytes::Order order) { order_ = order; }

 private:
  // The next `n` bytes, or null (and the reader failed) when they are not there.
  const std::byte* take(size_t n);

  std::span<const std::byte> data_;
  size_t offset_ = 0;
  bytes::Order order_;
  const char* error_ = nullptr;
  size_t error_offset_ = 0;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::byte> out, bytes::Order order = bytes::kHostOrder)
      : out_(out), order_(order) {}
  ByteWriter(void* out, size_t len, bytes::Order order = bytes::kHostOrder)
      : ByteWriter(std::span<std::byte>(static_cast<std::byte*>(out), len), order) {}

  bool u8(uint8_t v);
  bool u16(uint16_t v);
  bool u32(uint32_t v);
  bool bytes(const void* data, size_t n);
  bool zeros(size_t n);
  // A terminated fixed-width field (see bytes::field_put); a value that
  // does not fit fails unless `may_cut`.
  bool text(size_t size, std::string_view value, bool may_cut = false);
  // A padded fixed-width field (see bytes::field_put_padded).
  bool text_padded(size_t size, std::string_view value, char pad = ' ', bool may_cut = false);
  bool seek(size_t offset);
  void fail(const char* what);

  bool ok() const { return error_ == nullptr; }
  size_t offset() const { return offset_; }
  size_t size() const { return out_.size(); }
  size_t remaining() const { return out_.size() - offset_; }
  const char* error() const { return error_; }
  size_t error_offset() const { return error_offset_; }
  // The bytes written so far (from the start to the current offset).
  std::span<std::byte> written() const { return out_.first(offset_); }

 private:
  std::byte* take(size_t n);

  std::span<std::byte> out_;
  size_t offset_ = 0;
  bytes::Order order_;
  const char* error_ = nullptr;
  size_t error_offset_ = 0;
};

}  // namespace co
