// The byte layer: loads and stores of 16- and 32-bit values in either byte
// order at any (unaligned) address, and the copies of fixed-width text
// fields that records carry.
//
// Every record that goes to a file, a queue, shared memory or the wire is
// packed; its fields are read and written through these functions, never
// through a cast. Host order is little-endian on this system's platforms;
// network order (change-file envelopes, SNA/DS units) is big-endian.
//
// Fixed-width text fields come in two shapes:
//   - terminated: the field holds a NUL-terminated string of at most
//     size-1 characters, the rest of the field zeroed (`field_put`);
//   - padded: the field holds exactly `size` characters, the rest of the
//     value filled with a pad character, no terminator (`field_put_padded`).
// `field_get` reads either shape: the characters up to the first NUL or the
// field's end, whichever comes first; it never reads past the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace co::bytes {

enum class Order : uint8_t { little, big };
inline constexpr Order kHostOrder = Order::little;
inline constexpr Order kNetOrder = Order::big;

inline uint16_t load16le(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline uint16_t load16be(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}
inline uint32_t load32le(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
inline uint64_t load64le(const void* p) {
  return load32le(p) | uint64_t{load32le(static_cast<const uint8_t*>(p) + 4)} << 32;
}
inline uint32_t load32be(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}
inline void store16le(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void store16be(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
inline void store32le(void* p, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  std::memcpy(p, b, sizeof b);  // one store where the compiler can make it one
}
inline void store32be(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

inline uint16_t load16(const void* p, Order o) { return o == Order::big ? load16be(p) : load16le(p); }
inline uint32_t load32(const void* p, Order o) { return o == Order::big ? load32be(p) : load32le(p); }
inline void store16(void* p, uint16_t v, Order o) { o == Order::big ? store16be(p, v) : store16le(p, v); }
inline void store32(void* p, uint32_t v, Order o) { o == Order::big ? store32be(p, v) : store32le(p, v); }

// Reverses the bytes of a value in place (a field whose order is not known
// until run time, such as a file's own byte-order word).
inline uint16_t swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }
inline uint32_t swap32(uint32_t v) {
  return v >> 24 | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | v << 24;
}

// The text of a fixed-width field: up to its first NUL or its end.
inline std::string_view field_get(const char* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  return {field, nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : size};
}

// Stores `value` as a terminated field of `size` bytes (size >= 1): at most
// size-1 characters, the rest zeroed. Answers false when the value was cut.
inline bool field_put(char* field, size_t size, std::string_view value) {
  size_t n = value.size() < size ? value.size() : size - 1;
  if (n) std::memcpy(field, value.data(), n);  // an empty view may have no data at all
  std::memset(field + n, 0, size - n);
  return n == value.size();
}

// Stores `value` as a padded field of `size` bytes with no terminator: the
// characters, then `pad` to the end. Answers false when the value was cut.
inline bool field_put_padded(char* field, size_t size, std::string_view value, char pad = ' ') {
  size_t n = value.size() < size ? value.size() : size;
  if (n) std::memcpy(field, value.data(), n);
  std::memset(field + n, pad, size - n);
  return n == value.size();
}

// The array forms, for fields declared as `char name[N]`.
template <size_t N>
std::string_view field_get(const char (&field)[N]) {
  return field_get(field, N);
}
template <size_t N>
bool field_put(char (&field)[N], std::string_view value) {
  return field_put(field, N, value);
}
template <size_t N>
bool field_put_padded(char (&field)[N], std::string_view value, char pad = ' ') {
  return field_put_padded(field, N, value, pad);
}

}  // namespace co::bytes
