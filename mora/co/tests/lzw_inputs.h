// Inputs for the QLONLZW tests: random, repetitive and text-like data.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace lzw_inputs {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

inline Bytes repeated_sentence(size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += "The quick brown fox jumps over the lazy dog. ";
  return bytes(s);
}

// Text-like data with a large vocabulary: it keeps the ratio below 2 long
// enough for the dictionary to grow to 13 bits and fill up.
inline Bytes varied_text(size_t n) {
  std::mt19937 rng(7);
  Bytes v;
  while (v.size() < n) {
    size_t len = 2 + rng() % 9;
    for (size_t i = 0; i < len; ++i) v.push_back(uint8_t('a' + rng() % 26));
    v.push_back(' ');
  }
  v.resize(n);
  return v;
}

// Varied text, then random bytes, a run of zeros and a repeated sentence:
// the stream widens to 13 bits, thins a full dictionary and then meets
// data of another kind.
inline Bytes mixed_data() {
  Bytes v = varied_text(20000);
  for (const Bytes& part : {random_bytes(8000, 5), Bytes(5000, 0), repeated_sentence(300)})
    v.insert(v.end(), part.begin(), part.end());
  return v;
}

}  // namespace lzw_inputs
