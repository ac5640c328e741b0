// The message-log query side by side with grep, over one 100 MB message log
// written through the base library, for a filter that matches 1% of the
// records (the errors):
//   forwards    sf_query_log from offset 0, oldest first, call after call
//               until the end, against `grep -F` of the same file
//   backwards   sf_query_log from the end, newest first, against
//               `tac | grep -F`
// Both sides write what they find into memory or /dev/null; the counts are
// checked to agree. Each pair takes turns for five rounds and gives each
// side's best: one pass lasts a tenth of a second, less than the machine's
// swings.
//
//   bench/log_query_bench [megabytes] [directory]
// The directory (default /dev/shm, else the system's temporary directory)
// holds the installation and its log; both are removed afterwards.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/task.h"
#include "mora/sf/kvxsf.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

constexpr uint16_t kBlockLen = 65000;

double seconds_of(const std::function<void()>& op) {
  auto start = Clock::now();
  op();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the whole log in one direction; returns the records found.
long query_all(CO_CTX ctx, uint16_t direction) {
  std::vector<uint8_t> b(kBlockLen, 0);
  auto set16 = [&](size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); };
  auto set32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  set16(0, 0x514D);
  set16(2, kBlockLen);
  set32(92, 0xFFFFFFFF);
  set16(204, 9999), b[206] = 12, b[207] = 31, b[208] = 23, b[209] = 59, b[210] = 59;
  set32(224, 0xFFFFFFFF);
  set16(230, 0xFFFF);
  set16(330, 600);
  set16(332, direction);
  set16(334, direction);
  set16(338, 3);
  set32(184, direction == 1 ? 0 : 0xFFFFFFFF);
  uint32_t backup = 0;
  long found = 0;
  for (;;) {
    uint16_t rc = sf_query_log(ctx, b.data(), &backup, nullptr);
    uint16_t n;
    std::memcpy(&n, &b[340], 2);
    found += n;
    if (rc == SF_RC_LOG_END) return found;
    if (rc != 0) die("sf_query_log " + std::to_string(rc));
    uint32_t next;
    std::memcpy(&next, &b[192], 4);
    set32(184, next);
  }
}

long shell_count(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) die("popen");
  long n = -1;
  if (std::fscanf(p, "%ld", &n) != 1) n = -1;
  ::pclose(p);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
  fs::path base = memory_base(argc, argv, 2);
  std::string tmpl = (base / "log_query_bench.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  const fs::path dir = tmpl;
  std::ofstream(dir / "qlon.cfg") << "WORKSTATION NAME: ws1\nFILE PATH: " << dir.string()
                                  << "/\nCONFIGURATION: SERVER_NO_COMMS\nMESSAGE LOG LEVEL: N\n"
                                     "LOG FILE SIZE: 2000000000\nAPI TRACE FILE SIZE: 100000\n"
                                     "TRACE FILE SIZE: 100000\nTCP/IP PORT: 9000\n";
  ::setenv("kvxcfg", dir.c_str(), 1);
  CO_CTX ctx = co_init_task("logbench", 0, 1);
  std::strcpy(co_tcb(ctx)->client_target, "BENCHTRG");

  const fs::path log = dir / "kvxlog";
  std::printf("writing a %ld MB message log ...\n", megabytes);
  long errors = 0;
  for (long i = 0; !fs::exists(log) || fs::file_size(log) < static_cast<uintmax_t>(megabytes) << 20; ++i) {
    for (int k = 0; k < 1000; ++k, ++i) {
      const std::string name = "APPL.PACKAGE" + std::to_string(i);
      if (i % 100 == 0) {
        co_log2(ctx, KVXSF013E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
        ++errors;
      } else {
        co_log2(ctx, KVXSF003I, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
      }
    }
  }
  std::printf("%ju bytes, %ld of the records are errors\n", static_cast<uintmax_t>(fs::file_size(log)), errors);

  const std::string grep = "grep -a -F -c KVXSF013E ";
  // The best of kRounds of each side, the two taking turns; the counts agree.
  auto best_pair = [&](const char* what, uint16_t direction, const std::string& reference) {
    constexpr int kRounds = 5;
    std::pair<double, double> best{1e9, 1e9};
    for (int round = 0; round < kRounds; ++round) {
      long n_query = 0, n_grep = 0;
      best.first = std::min(best.first, seconds_of([&] { n_query = query_all(ctx, direction); }));
      best.second = std::min(best.second, seconds_of([&] { n_grep = shell_count(reference); }));
      if (n_query != n_grep)
        die(std::string(what) + ": " + std::to_string(n_query) + " records, grep " + std::to_string(n_grep));
    }
    return best;
  };
  const auto [fwd, fwd_ref] = best_pair("forwards", 1, grep + log.string());
  const auto [back, back_ref] = best_pair("backwards", 2, "tac " + log.string() + " | " + grep);

  std::printf("%-10s %12s %12s %8s   (best of five rounds each)\n", "", "sf_query_log", "reference", "ratio");
  std::printf("%-10s %10.3f s %10.3f s %8.2f   (grep -F)\n", "forwards", fwd, fwd_ref, fwd / fwd_ref);
  std::printf("%-10s %10.3f s %10.3f s %8.2f   (tac | grep -F)\n", "backwards", back, back_ref, back / back_ref);

  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
