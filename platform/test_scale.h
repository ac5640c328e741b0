// The size of the tests' crash and kill loops. The default run keeps each
// loop to its count and time budget so that the whole suite stays inside
// CI's limit on a small machine; KVX_LONG_TESTS=1 in the environment runs
// every such loop ten times as long, for the rare interleavings that only
// many more rounds meet.
#pragma once
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace plat {

inline int long_tests_factor() {
  const char* v = std::getenv("KVX_LONG_TESTS");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0 ? 10 : 1;
}

// Rounds of a loop: `rounds` in the default run.
inline int test_rounds(int rounds) { return rounds * long_tests_factor(); }

// Time budget of a loop: `budget` in the default run.
inline std::chrono::seconds test_budget(std::chrono::seconds budget) { return budget * long_tests_factor(); }

}  // namespace plat
