// Test helpers over the raw bytes of a record file (native order): the
// leaves of tree 0 with their entries, and hand-made leaves.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mora/rf/rf_layout.h"
#include "mora/rf/tests/rf_test_util.h"

namespace rfraw {

struct Entry {
  int keyno;
  int32_t key;     // key type 5
  int32_t recno;
  uint8_t chunk;   // chunk byte
  std::string data;
  bool operator==(const Entry&) const = default;
};

inline uint8_t last(int n) { return static_cast<uint8_t>(0x80 | n); }

// Entry offsets (from the start of the file) of each leaf of tree 0, left
// to right.
inline std::vector<std::vector<size_t>> leaves(const std::vector<uint8_t>& f) {
  int32_t blk = ld32(f.data() + kHdrRoot0);
  for (int level = ld32(f.data() + kHdrHeight0) - 1; level > 0; --level)
    blk = ld32(f.data() + block_offset(blk) + kNodeFirst);
  std::vector<std::vector<size_t>> out;
  while (blk != -1) {
    size_t b = block_offset(blk), off = b + kNodeHdrSize;
    std::vector<size_t> ents;
    for (int i = 0; i < ld16(f.data() + b + kNodeCount); ++i, off += f[off] + 1) ents.push_back(off);
    out.push_back(ents);
    blk = ld32(f.data() + b + kNodeRight);
  }
  return out;
}

// The entries of tree 0 of a file whose key numbers all have key type 5.
inline std::vector<Entry> entries(const std::string& path) {
  auto f = rftest::slurp(path);
  std::vector<Entry> out;
  for (const auto& leaf : leaves(f))
    for (size_t off : leaf) {
      const uint8_t* e = f.data() + off;
      out.push_back({e[1], ld32(e + 11 - 4), ld32(e + 3), e[2],
                     std::string(reinterpret_cast<const char*>(e) + 11, e[0] + 1 - 11)});
    }
  return out;
}

// Replaces the root leaf (block 0) of a new file with these entries.
inline void write_leaf(const std::string& path, const std::vector<Entry>& ents) {
  auto f = rftest::slurp(path);
  uint8_t* b = f.data() + block_offset(0);
  std::memset(b + kNodeHdrSize, 0, kEntryArea);
  uint8_t* p = b + kNodeHdrSize;
  for (const Entry& e : ents) {
    p[0] = static_cast<uint8_t>(10 + e.data.size());
    p[1] = static_cast<uint8_t>(e.keyno);
    p[2] = e.chunk;
    st32(p + 3, e.recno);
    st32(p + 7, e.key);
    std::memcpy(p + 11, e.data.data(), e.data.size());
    p += p[0] + 1;
  }
  st16(b + kNodeCount, static_cast<uint16_t>(ents.size()));
  st16(b + kNodeFree, static_cast<uint16_t>(kEntryArea - (p - b - kNodeHdrSize)));
  rftest::spit(path, f);
}

}  // namespace rfraw
