// The corpus and the mutations of the fuzz harnesses of every library:
// the inputs of a corpus folder (one input per file, in name order, so that
// a seed gives the same run everywhere) and seeded random changes of one.
//
// A mutation makes one to four edits, each one of:
//   - a bit flipped;
//   - one to eight bytes set at random;
//   - a 16- or 32-bit value written big-endian (half of the time a boundary
//     value: 0, 1, the largest signed and unsigned values and their
//     neighbours, the envelope size of a change file);
//   - a run of one byte ('x' or a random one) that wipes terminators and
//     lengths alike;
//   - the input cut at a random length;
//   - random bytes appended.
// Half of the positions of the byte and field edits fall into the hot ranges
// that the harness names (where its parser reads counts, lengths and
// offsets), the other half anywhere.
//
// Works on std::string, std::vector<uint8_t> and std::vector<std::byte>
// alike, whichever the harness keeps its inputs in.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace kvx_fuzz {

// A range of an input's bytes that holds counts, lengths or offsets; it may
// run past the end of a short input (the part inside counts).
struct Hot {
  size_t at, len;
};

// The files of a corpus folder in name order.
inline std::vector<std::filesystem::path> corpus_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// One input as it lies in its file.
template <typename Bytes>
Bytes read_input(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes out(data.size(), typename Bytes::value_type{});
  std::transform(data.begin(), data.end(), out.begin(),
                 [](char c) { return static_cast<typename Bytes::value_type>(static_cast<uint8_t>(c)); });
  return out;
}

// Every input of a corpus folder, in name order.
template <typename Bytes>
std::vector<Bytes> read_corpus(const std::filesystem::path& dir) {
  std::vector<Bytes> inputs;
  for (const auto& file : corpus_files(dir)) inputs.push_back(read_input<Bytes>(file));
  return inputs;
}

// One mutation of `in` (see the head of this file).
template <typename Bytes>
Bytes mutate(const Bytes& in, std::mt19937& rng, std::span<const Hot> hot = {}) {
  using Byte = typename Bytes::value_type;
  static constexpr uint32_t kBoundary[] = {0,      1,      2,          3,          4,          5,         8,
                                           9,      2847,   2848,       0x7FFF,     0x8000,     0x8004,    0xFFFF,
                                           0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : size_t{0}; };
  auto byte = [](uint32_t v) { return static_cast<Byte>(static_cast<uint8_t>(v)); };
  Bytes b = in;
  // A position for `width` bytes, half of the time in a hot range; the
  // size of the input when there is no room.
  auto position = [&](size_t width) {
    if (b.size() < width) return b.size();
    if (!hot.empty() && pick(2)) {
      const Hot& h = hot[pick(hot.size())];
      if (h.at + width <= b.size()) return std::min(h.at + pick(std::min(h.len, b.size() - h.at)), b.size() - width);
    }
    return pick(b.size() - width + 1);
  };
  auto value = [&] { return pick(2) ? kBoundary[pick(std::size(kBoundary))] : static_cast<uint32_t>(rng()); };
  for (size_t edits = 1 + pick(4); edits > 0; --edits) {
    switch (pick(7)) {
      case 0:
        if (size_t at = position(1); at < b.size()) b[at] = byte(static_cast<uint8_t>(b[at]) ^ (1u << pick(8)));
        break;
      case 1:
        for (size_t n = 1 + pick(8); n > 0; --n)
          if (size_t at = position(1); at < b.size()) b[at] = byte(rng());
        break;
      case 2:
        if (size_t at = position(2); at + 2 <= b.size()) {
          const uint32_t v = value();
          b[at] = byte(v >> 8), b[at + 1] = byte(v);
        }
        break;
      case 3:
        if (size_t at = position(4); at + 4 <= b.size()) {
          const uint32_t v = value();
          for (size_t i = 0; i < 4; ++i) b[at + i] = byte(v >> (24 - 8 * i));
        }
        break;
      case 4: {
        const size_t at = pick(b.size()), n = std::min(b.size() - at, 1 + pick(300));
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), n, byte(pick(2) ? 'x' : rng()));
        break;
      }
      case 5:
        b.resize(pick(b.size() + 1));
        break;
      default:
        for (size_t n = 1 + pick(64); n > 0; --n) b.push_back(byte(rng()));
        break;
    }
  }
  return b;
}

}  // namespace kvx_fuzz
