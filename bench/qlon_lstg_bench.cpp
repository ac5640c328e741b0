// The command line's cost of listing targets: LSTG * of 10,000 targets,
// short and long form, through the command handler (session, the 'LS'
// chunks of 171, one 'QE' per target and, in the long form, the heads of
// the parameter records and the hardware record, and the access-key table
// once, every line formatted through the converters and the catalog) against the
// same blocks sent straight through rb_api with nothing formatted. Both
// run in one task on the local road of the client library, a whole listing
// of one side after one of the other, so that a change of the machine's
// load reaches both alike; the median of a few listings each, and the
// ratios.
//
//   bench/qlon_lstg_bench [targets] [rounds] [directory]
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/qlon_bench.h"
#include "bench/rh_bench.h"
#include "cli/qlon_int.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/rb/rb_api.h"
#include "mora/rh/rh_lists.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using rh_bench::Bytes;

constexpr uint16_t kChunk = 171, kShort = 148, kLong = 21724;

// The process's processor time: both sides run in this one thread.
double cpu_ms() { return 1e3 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The times of one side's rounds: wall-clock time, and processor time,
// which a loaded machine stretches less.
struct Times {
  std::vector<double> wall, cpu;
  void time(const std::function<void()>& op) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    op();
    cpu.push_back(cpu_ms() - cpu_start);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
};

struct Medians {
  double wall_ms, cpu_ms;
};
Medians medians(const Times& t) { return {median(t.wall), median(t.cpu)}; }

void put_text(Bytes& b, size_t off, size_t width, const std::string& v) {
  bytes::field_put(reinterpret_cast<char*>(b.data() + off), width, v);
}

uint16_t send(CO_CTX ctx, Bytes& b) { return rb_api(ctx, b.data()); }

// One 'QE' of `wanted` bytes of a record; 0 or 0x2002 expected.
void query(CO_CTX ctx, uint32_t handle, uint16_t type, uint16_t record_len, uint16_t wanted, const std::string& key) {
  Bytes qe = rh_bench::block(RB_QUERY_ENTRY, RB_QE_DATA + std::max<uint16_t>(wanted, 64) + 3, handle);
  bytes::store16le(qe.data() + RB_OFF_LIST_FLAGS, wanted == record_len ? 0 : 1);
  bytes::store16le(qe.data() + RB_QE_REC_TYPE, type);
  bytes::store16le(qe.data() + RB_QE_REC_SIZE, record_len);
  bytes::store16le(qe.data() + RB_QE_WANTED, wanted);
  bytes::store16le(qe.data() + RB_QE_KEY_KIND, 1);
  put_text(qe, RB_QE_DATA, 64, key);
  const uint16_t rc = send(ctx, qe);
  if (rc != 0 && rc != 0x2002) die("QE " + std::to_string(rc));
}

// The 'QE' of the target access-key table (record type 24, no key), in the
// block the change-file library sends it in.
void access_keys(CO_CTX ctx, uint32_t handle) {
  Bytes qe = rh_bench::block(RB_QUERY_ENTRY, 29696, handle);
  bytes::store16le(qe.data() + RB_QE_REC_TYPE, 24);
  bytes::store16le(qe.data() + RB_QE_REC_SIZE, 2432);
  bytes::store16le(qe.data() + RB_QE_WANTED, 2432);
  const uint16_t rc = send(ctx, qe);
  if (rc != 0 && rc != 0x2002) die("QE of the access keys " + std::to_string(rc));
}

// The blocks of one LSTG *, straight through the client library.
void straight_list(CO_CTX ctx, bool long_form) {
  const uint32_t handle = bytes::load32le(qlon_bench::straight_on(ctx).data() + RB_OFF_HANDLE);
  Bytes ls = rh_bench::block(RB_LIST_ENTRIES, 29696, handle);
  uint16_t flags = 1;
  if (long_form) access_keys(ctx, handle);
  for (;;) {
    bytes::store16le(ls.data() + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(ls.data() + RB_LS_COUNT, kChunk);
    bytes::store16le(ls.data() + RB_LS_TYPE, 4);
    bytes::store16le(ls.data() + RB_LS_ENTRY_LEN, kShort);
    const uint16_t rc = send(ctx, ls);
    if (rc != 0 && rc != RB_NO_MORE) die("LS " + std::to_string(rc));
    const uint16_t n = bytes::load16le(ls.data() + RB_LS_COUNT);
    for (uint16_t i = 0; i < n; ++i) {
      const std::string name(
          bytes::field_get(reinterpret_cast<const char*>(ls.data() + RB_LS_ENTRIES + i * kShort), 64));
      if (!long_form) {
        query(ctx, handle, 4, kShort, kShort, name);
        continue;
      }
      query(ctx, handle, 4, kLong, kLong, name);
      query(ctx, handle, 32, 62812, 68, "ws1");
      query(ctx, handle, 5, 62812, 68, name);
      query(ctx, handle, 11, 20804, 20804, name);
    }
    if (rc == RB_NO_MORE) break;
    flags = 2;
  }
  Bytes of = rh_bench::block(RB_STOP_API, 28, handle);
  if (send(ctx, of) != 0) die("OF");
}

uint16_t command_list(CO_CTX ctx, bool long_form) {
  std::vector<std::string> words = {"qlon", "LSTG", "*"};
  if (long_form) words.push_back("-L");
  return qlon_bench::run_words(ctx, cfp_lstg, std::move(words));
}

}  // namespace

int main(int argc, char** argv) {
  const int n_targets = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  fs::path dir;
  CO_CTX ctx = qlon_bench::start_server_task(
      memory_base(argc, argv, 3), "qlon_lstg_bench",
      "MAX TARGETS: " + std::to_string(n_targets + 100) + "\nMAX LOCAL TARGETS: 2000\n", &dir);
  for (int i = 0; i < n_targets; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "B%05d", i);
    // One in six local (a server takes at most 2000 of those), the others
    // clients of other servers.
    const uint8_t where = i % 6 == 0 ? DB_TARGET_LOCAL : DB_TARGET_REMOTE;
    rh_bench::put_target(ctx, name, DB_CLIENT | where, DB_TARGET_PUSH);
  }
  // The listing's lines go nowhere: only their making is measured.
  FILE* sink = std::fopen("/dev/null", "w");
  co_tcb(ctx)->output_handle = sink;
  qlon_bench::become_command_line(ctx);

  for (bool long_form : {false, true}) {
    if (uint16_t rc = command_list(ctx, long_form); rc != 0) die("LSTG rc " + std::to_string(rc));
    straight_list(ctx, long_form);
    Times cl_times, raw_times;
    for (int i = 0; i < rounds; ++i) {
      cl_times.time([&] {
        if (command_list(ctx, long_form) != 0) die("LSTG");
      });
      raw_times.time([&] { straight_list(ctx, long_form); });
    }
    const Medians cl = medians(cl_times), raw = medians(raw_times);
    std::printf("LSTG *%s of %d targets through the command line: %.1f ms (processor %.1f ms)\n",
                long_form ? " -L" : "", n_targets + 2, cl.wall_ms, cl.cpu_ms);
    std::printf("the same blocks through rb_api:                   %.1f ms (processor %.1f ms)\n", raw.wall_ms,
                raw.cpu_ms);
    std::printf("ratio (%s form): %.2f (processor time %.2f)\n", long_form ? "long" : "short", cl.wall_ms / raw.wall_ms,
                cl.cpu_ms / raw.cpu_ms);
  }
  coi_term_task(ctx, 0);
  std::fclose(sink);
  fs::remove_all(dir);
  return 0;
}
