// The bounded reader and writer (contract and invariants in reader.h).
#include "mora/co/reader.h"

#include <cstring>

namespace co {

// The typed reads below all get their bytes here, so the bounds check and the move of the position
// happen in one place. Comparing n with what remains, rather than adding it to the offset, keeps a
// huge n from wrapping round. On failure the position stays put.
const std::byte* ByteReader::take(size_t n) {
  if (!ok()) return nullptr;
  if (n > remaining()) {
    fail("short: the field runs past the end");
    return nullptr;
  }
  const std::byte* p = data_.data() + offset_;
  offset_ += n;
  return p;
}

// The first failure sticks: later calls return early, so the message and offset keep naming the
// original cause, and a caller may run several reads and test once at the end.
void ByteReader::fail(const char* what) {
  if (!ok()) return;
  error_ = what;
  error_offset_ = offset_;
}

bool ByteReader::u8(uint8_t& v) {
  const std::byte* p = take(1);
  if (p) v = static_cast<uint8_t>(*p);
  return p != nullptr;
}

bool ByteReader::u16(uint16_t& v) {
  const std::byte* p = take(2);
  if (p) v = bytes::load16(p, order_);
  return p != nullptr;
}

bool ByteReader::u32(uint32_t& v) {
  const std::byte* p = take(4);
  if (p) v = bytes::load32(p, order_);
  return p != nullptr;
}

// The value is left untouched on failure. The cast keeps the bit pattern, so 0xFFFE gives -2.
bool ByteReader::i16(int16_t& v) {
  uint16_t u;
  if (!u16(u)) return false;
  v = static_cast<int16_t>(u);
  return true;
}

bool ByteReader::i32(int32_t& v) {
  uint32_t u;
  if (!u32(u)) return false;
  v = static_cast<int32_t>(u);
  return true;
}

bool ByteReader::bytes(void* out, size_t n) {
  const std::byte* p = take(n);
  if (p && n) std::memcpy(out, p, n);
  return p != nullptr;
}

// Hands out a window on the reader's own data without copying, so it must not outlive that buffer.
bool ByteReader::view(size_t n, std::span<const std::byte>& out) {
  const std::byte* p = take(n);
  if (p) out = {p, n};
  return p != nullptr;
}

bool ByteReader::skip(size_t n) { return take(n) != nullptr; }

bool ByteReader::seek(size_t offset) {
  if (!ok()) return false;
  if (offset > data_.size()) {
    fail("offset past the end");
    return false;
  }
  offset_ = offset;
  return true;
}

bool ByteReader::text(size_t size, std::string_view& out, bool terminated) {
  size_t at = offset_;
  const std::byte* p = take(size);
  if (!p) return false;
  std::string_view field = bytes::field_get(reinterpret_cast<const char*>(p), size);
  if (terminated && field.size() == size) {
    // take has already moved past the field; going back makes the recorded error offset the
    // field's start. For an 8-byte field at 20, that is 20 and not 28.
    offset_ = at;
    fail("text field without its terminator");
    return false;
  }
  out = field;
  return true;
}

bool ByteReader::cstring(std::string_view& out, size_t max_len) {
  if (!ok()) return false;
  // The limit counts the terminator too: with max_len 8, at most 7 characters are accepted.
  size_t window = max_len < remaining() ? max_len : remaining();
  const char* start = reinterpret_cast<const char*>(data_.data() + offset_);
  const void* nul = std::memchr(start, 0, window);
  if (!nul) {
    fail("text without its terminator");
    return false;
  }
  size_t len = static_cast<size_t>(static_cast<const char*>(nul) - start);
  out = {start, len};
  offset_ += len + 1;
  return true;
}

// The parent moves past all n bytes at once, however much the child reads. The child's offsets
// count from its own start, and a later failure in it does not reach the parent. If the parent
// fails, the child is empty and carries the same error.
ByteReader ByteReader::sub(size_t n) {
  const std::byte* p = take(n);
  ByteReader r(std::span<const std::byte>(p ? p : data_.data(), p ? n : 0), order_);
  if (!p) r.fail(error_);
  return r;
}

bool ByteReader::fits(size_t count, size_t elem_size) {
  if (!ok()) return false;
  // Dividing avoids an overflow in count * elem_size. With 10 bytes left and 4-byte elements, 10 /
  // 4 = 2, so a count of 3 is refused. Nothing is consumed.
  if (elem_size != 0 && count > remaining() / elem_size) {
    fail("count past the end");
    return false;
  }
  return true;
}

bool ByteReader::end() {
  if (!ok()) return false;
  if (remaining() != 0) {
    fail("trailing bytes");
    return false;
  }
  return true;
}

std::byte* ByteWriter::take(size_t n) {
  if (!ok()) return nullptr;
  if (n > remaining()) {
    fail("no room: the field runs past the end");
    return nullptr;
  }
  std::byte* p = out_.data() + offset_;
  offset_ += n;
  return p;
}

void ByteWriter::fail(const char* what) {
  if (!ok()) return;
  error_ = what;
  error_offset_ = offset_;
}

bool ByteWriter::u8(uint8_t v) {
  std::byte* p = take(1);
  if (p) *p = static_cast<std::byte>(v);
  return p != nullptr;
}

bool ByteWriter::u16(uint16_t v) {
  std::byte* p = take(2);
  if (p) bytes::store16(p, v, order_);
  return p != nullptr;
}

bool ByteWriter::u32(uint32_t v) {
  std::byte* p = take(4);
  if (p) bytes::store32(p, v, order_);
  return p != nullptr;
}

bool ByteWriter::bytes(const void* data, size_t n) {
  std::byte* p = take(n);
  if (p && n) std::memcpy(p, data, n);
  return p != nullptr;
}

bool ByteWriter::zeros(size_t n) {
  std::byte* p = take(n);
  if (p && n) std::memset(p, 0, n);
  return p != nullptr;
}

bool ByteWriter::text(size_t size, std::string_view value, bool may_cut) {
  if (!ok()) return false;
  // One byte is kept for the terminator: a field of 8 takes 7 characters, and 8 only with may_cut.
  // Checking before take leaves the position at the field's start.
  if (size == 0 || (!may_cut && value.size() >= size)) {
    fail("text longer than its field");
    return false;
  }
  std::byte* p = take(size);
  if (p) bytes::field_put(reinterpret_cast<char*>(p), size, value);
  return p != nullptr;
}

bool ByteWriter::text_padded(size_t size, std::string_view value, char pad, bool may_cut) {
  if (!ok()) return false;
  // No terminator is needed here, so a value may fill the field exactly.
  if (!may_cut && value.size() > size) {
    fail("text longer than its field");
    return false;
  }
  std::byte* p = take(size);
  if (p) bytes::field_put_padded(reinterpret_cast<char*>(p), size, value, pad);
  return p != nullptr;
}

bool ByteWriter::seek(size_t offset) {
  if (!ok()) return false;
  // The end itself is a valid position; only going beyond it fails.
  if (offset > out_.size()) {
    fail("offset past the end");
    return false;
  }
  offset_ = offset;
  return true;
}

}  // namespace co
