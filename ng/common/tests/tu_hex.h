// Bytes as hex text and back, for tests that write units and reports out
// byte for byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tu_test {

inline std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += d[p[i] >> 4], s += d[p[i] & 15];
  return s;
}
// Hex text with blanks for reading: the blanks go.
inline std::string bytes_of(std::string h) {
  std::erase(h, ' ');
  return h;
}
inline std::vector<uint8_t> unhex(const std::string& text) {
  const std::string h = bytes_of(text);
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace tu_test
