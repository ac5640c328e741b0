// The corpus and the mutations of the agent's fuzz harnesses: the files of
// tests/corpus/<reader>/ in name order, and seeded random changes of one.
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Bytes = std::string;

inline std::vector<Bytes> fuzz_corpus(const std::string& root, const std::string& reader) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(root) / reader))
    paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<Bytes> files;
  for (const auto& p : paths) {
    std::ostringstream text;
    text << std::ifstream(p, std::ios::binary).rdbuf();
    files.push_back(text.str());
  }
  return files;
}

// Bytes changed (a third of the time among the first 72, where the counts
// and the first fields lie), a cut, or bytes appended.
inline Bytes mutate(const Bytes& in, std::mt19937& rng) {
  Bytes out = in;
  auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
  switch (pick(4)) {
    case 0:
    case 1: {
      size_t span = pick(3) == 0 ? std::min<size_t>(72, out.size()) : out.size();
      for (size_t n = 1 + pick(8); n > 0 && span > 0; --n) out[pick(span)] = char(rng());
      break;
    }
    case 2:
      out.resize(pick(out.size() + 1));
      break;
    default:
      for (size_t n = 1 + pick(64); n > 0; --n) out.push_back(char(rng()));
  }
  return out;
}
