// What every kill loop of the road's tests keeps: its random source, whose
// seed stands in the trace of every failure so that a failing run can be
// looked at again, and the kills it made, printed at the end with the seed
// (a run that passed shows them too) and traced from then on. KVX_KILL_SEED
// gives the seed of a run to look at again (the kills follow it; the
// programs' own pace does not).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kill_loop {

class KillLoop {
 public:
  KillLoop()
      : seed_(chosen_seed()),
        random_(seed_),
        seed_trace_(__FILE__, __LINE__, "seed " + std::to_string(seed_)) {}
  KillLoop(const KillLoop&) = delete;
  KillLoop& operator=(const KillLoop&) = delete;

  // A number from `low` to `high`, both included.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  void killed(const std::string& what) { killed_.push_back(what); }
  // The end of the kills: printed with the seed, and in the trace of every
  // failure after it.
  void report() {
    std::string kills;
    for (const std::string& k : killed_) kills += (kills.empty() ? "" : ", ") + k;
    std::cout << "seed " << seed_ << ", killed: " << kills << std::endl;
    kills_trace_ = std::make_unique<::testing::ScopedTrace>(__FILE__, __LINE__, "killed: " + kills);
  }

 private:
  static unsigned chosen_seed() {
    const char* given = std::getenv("KVX_KILL_SEED");
    return given != nullptr && *given != '\0' ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                               : std::random_device{}();
  }

  const unsigned seed_;
  std::mt19937 random_;
  ::testing::ScopedTrace seed_trace_;
  std::vector<std::string> killed_;
  std::unique_ptr<::testing::ScopedTrace> kills_trace_;
};

}  // namespace kill_loop
