// What the command line's benchmarks share: latency figures of a repeated
// operation, the command-line user's record of the server, and a command
// run through its handler as the dispatcher runs it.
#pragma once
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/task.h"

namespace qlon_bench {

struct Stats {
  double p50_us, p99_us;
};

// Runs `op` n times (with its round number): the median and 99th percentile.
inline Stats measure(int n, const std::function<void(int)>& op) {
  std::vector<double> us;
  us.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto start = bench::Clock::now();
    op(i);
    us.push_back(std::chrono::duration<double, std::micro>(bench::Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// The record of `user` in the installation's uicfg directory: this
// installation's server, without communications.
inline void write_user_record(const std::filesystem::path& dir, const std::string& user) {
  std::filesystem::create_directories(dir / "uicfg");
  std::string rec(65, '\0');
  rec.replace(0, 3, "ws1");
  rec[64] = 2;
  std::ofstream(dir / "uicfg" / (user + ".cli"), std::ios::binary) << rec;
}

using Handler = uint16_t (*)(CO_CTX, int, char**);

// Runs a command's handler with its words ("qlon" first).
inline uint16_t run_words(CO_CTX ctx, Handler handler, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return handler(ctx, static_cast<int>(words.size()), argv.data());
}

}  // namespace qlon_bench
