// The command line's cost of listing requests: LSRQ of n root requests
// (each an install with its function and one target), and LSRQ n -W * over
// the n target subrequests of one request, through the command handler
// (session, the 'LS' answers of 6 roots or 12 targets, one 'QE' of each
// root's function or of the target's root and function, every line
// formatted through the converters and the catalog), against a direct dump
// of the same records: the same 'LS' answers sent straight through rb_api
// with nothing formatted. Both in one task on the local road of the client
// library; the trees are written straight into the server database, as the
// processing task leaves them. Printed: the times at n and at 10 n (linear
// growth), round trips per second, the peak memory and the ratios.
//
//   bench/qlon_lsrq_bench [requests] [--full]   (1,000 and 10,000; --full 10,000 and 100,000)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/qlon_bench.h"
#include "bench/rh_bench.h"
#include "cli/qlon_int.h"
#include "mora/co/bytes.h"
#include "mora/rb/rb_lists.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rq_tree.h"

namespace {

using namespace bench;
namespace bytes = co::bytes;
namespace fs = std::filesystem;
using rh_bench::Bytes;

struct Run {
  double ms;
  unsigned long round_trips;
};

// The 'LS' answers of one list straight through rb_api: the blocks sent.
unsigned long straight_list(CO_CTX ctx, uint16_t type, uint16_t chunk, uint16_t len, uint32_t seq) {
  const uint32_t handle = bytes::load32le(qlon_bench::straight_on(ctx).data() + RB_OFF_HANDLE);
  Bytes ls = rh_bench::block(RB_LIST_ENTRIES, 29696, handle);
  uint8_t* s = ls.data() + RB_LS_SELECT;
  bytes::field_put(reinterpret_cast<char*>(s), 16, "BOB");
  bytes::field_put(reinterpret_cast<char*>(s + 16), 64, "ws1");
  bytes::store32le(s + 80, seq);
  for (size_t at : {88, 104, 168}) bytes::field_put(reinterpret_cast<char*>(s + at), 16, "*");
  bytes::store32le(s + 236, 0xFFFFFFFF);
  bytes::store32le(s + 244, 0xFFFFFFFF);
  bytes::field_put(reinterpret_cast<char*>(s + 258), 256, "*");
  bytes::field_put(reinterpret_cast<char*>(s + 514), 16, "*");
  unsigned long sent = 2;
  for (uint16_t flags = 1;; flags = 2) {
    bytes::store16le(ls.data() + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(ls.data() + RB_LS_COUNT, chunk);
    bytes::store16le(ls.data() + RB_LS_TYPE, type);
    bytes::store16le(ls.data() + RB_LS_ENTRY_LEN, len);
    const uint16_t rc = rb_api(ctx, ls.data());
    ++sent;
    if (rc == RB_NO_MORE) break;
    if (rc != 0) die("LS " + std::to_string(rc));
  }
  Bytes of = rh_bench::block(RB_STOP_API, 28, handle);
  if (rb_api(ctx, of.data()) != 0) die("OF");
  return sent;
}

double peak_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

Run timed(const std::function<unsigned long()>& op) {
  const auto start = Clock::now();
  const unsigned long trips = op();
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), trips};
}

void print(const char* what, unsigned long n, const Run& cl, const Run& raw) {
  std::printf("%s, %lu records: command line %.1f ms, direct dump %.1f ms, ratio %.2f; %.0f round trips/s\n", what, n,
              cl.ms, raw.ms, cl.ms / raw.ms, raw.round_trips / (raw.ms / 1000.0));
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const unsigned long small = args.number(0, args.full ? 10000 : 1000);
  fs::path dir;
  CO_CTX ctx = qlon_bench::start_server_task(args.path(1, memory_base(0, argv, 1)), "qlon_lsrq_bench",
                                             "MAX TARGETS: " + std::to_string(small + 200) + "\nMAX LOCAL TARGETS: " +
                                                 std::to_string(small + 200) + "\n",
                                             &dir);
  rh_bench::put_target(ctx, "T1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH);
  FILE* sink = std::fopen("/dev/null", "w");
  co_tcb(ctx)->output_handle = sink;
  qlon_bench::become_command_line(ctx);

  unsigned long written = 0;
  rq_tree::Tree many{"BOB", "ws1", 0, 1, 33, 1, {{"", 33, {}, {}}}, {}};
  for (unsigned long n : {small, small * 10}) {
    for (; written < n; ++written) {
      const rq_tree::Tree one{"BOB", "ws1", static_cast<uint32_t>(written + 2), 1, 33, 1,
                              {{"", 33, {{"ws1", "T1", 33}}, {}}}, {}};
      if (rq_tree::put_tree(ctx, one) != 0) die("put_tree");
    }
    const Run cl = timed([&] {
      if (qlon_bench::run_words(ctx, cfp_lsrq, {"qlon", "LSRQ"}) != 0) die("LSRQ");
      return 0ul;
    });
    const Run raw = timed([&] { return straight_list(ctx, 17, 6, 4224, 0); });
    print("LSRQ (root requests)", n, cl, raw);
  }
  // One request with small target subrequests, each under its own server.
  for (unsigned long i = 0; i < small; ++i)
    many.functions[0].targets.push_back({"S" + std::to_string(i), "T1", 33});
  many.seq = 1;
  for (unsigned long i = 0; i < small; ++i)
    rh_bench::put_target(ctx, ("S" + std::to_string(i)).c_str(), DB_SERVER | DB_TARGET_LOCAL, 0);
  if (rq_tree::put_tree(ctx, many) != 0) die("put_tree of the wide request");
  const Run cl = timed([&] {
    if (qlon_bench::run_words(ctx, cfp_lsrq, {"qlon", "LSRQ", "1", "-W", "*"}) != 0) die("LSRQ -W *");
    return 0ul;
  });
  const Run raw = timed([&] { return straight_list(ctx, 21, 12, 2092, 1); });
  print("LSRQ 1 -W * (target subrequests)", small, cl, raw);
  std::printf("peak memory: %.1f MB\n", peak_mb());
  coi_term_task(ctx, 0);
  std::fclose(sink);
  fs::remove_all(dir);
  return 0;
}
