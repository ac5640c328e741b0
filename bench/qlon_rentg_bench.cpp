// The command line's cost on top of the blocks it sends: RENTG -F renames a
// target back and forth through the command handler (the user's record
// read, session start, the target's existence check, the rename, session
// stop, the error step's tables ready) against the same blocks ('ON',
// 'QE', 'RT', 'OF') sent straight through rb_api. Both run in one task on
// the local road of the client library; p50 and p99 of one command each,
// and the ratio of the p50s.
// Both sides run the change-file library's pending-request check (its
// three 'LS' lists) between the existence check and the rename.
//
//   bench/qlon_rentg_bench [pairs] [directory]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "mora/uc/uc_pending.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using rh_bench::Bytes;
using qlon_bench::measure;
using qlon_bench::Stats;

void put_text(Bytes& b, size_t off, size_t width, const std::string& v) {
  bytes::field_put(reinterpret_cast<char*>(b.data() + off), width, v);
}

uint16_t send(CO_CTX ctx, Bytes& b) { return rb_api(ctx, b.data()); }

// The blocks of one RENTG -F, straight through the client library.
void straight_rename(CO_CTX ctx, const std::string& from, const std::string& to) {
  Bytes on = qlon_bench::straight_on(ctx);
  const uint32_t handle = bytes::load32le(on.data() + RB_OFF_HANDLE);
  Bytes qe = rh_bench::block(RB_QUERY_ENTRY, 111, handle);
  bytes::store16le(qe.data() + RB_QE_REC_TYPE, 4);
  bytes::store16le(qe.data() + RB_QE_REC_SIZE, 1);
  bytes::store16le(qe.data() + RB_QE_WANTED, 1);
  bytes::store16le(qe.data() + RB_QE_KEY_KIND, 1);
  put_text(qe, RB_QE_DATA, 64, from);
  if (send(ctx, qe) != 0) die("QE");
  if (uc_chk_pend_reqs(ctx, from.c_str(), on.data() + RB_OFF_HANDLE) != 0) die("LS");
  Bytes rt = rh_bench::block(RB_REN_TARGET, 156, handle);
  put_text(rt, 28, 64, from);
  put_text(rt, 92, 64, to);
  if (send(ctx, rt) != 0) die("RT");
  Bytes of = rh_bench::block(RB_STOP_API, 28, handle);
  if (send(ctx, of) != 0) die("OF");
}

uint16_t command_rename(CO_CTX ctx, const char* from, const char* to) {
  std::vector<std::string> words = {"qlon", "RENTG", from, to, "-F"};
  return qlon_bench::run_words(ctx, cfp_rentg, std::move(words));
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  fs::path dir;
  // BOB may change the configuration; ws1 is the server's own target.
  CO_CTX ctx = qlon_bench::start_server_task(memory_base(argc, argv, 2), "qlon_rentg_bench", "", &dir);
  qlon_bench::become_command_line(ctx);

  const char* names[2] = {"T1", "T1X"};
  // Warm both paths once.
  if (command_rename(ctx, "T1", "T1X") != 0 || command_rename(ctx, "T1X", "T1") != 0) die("RENTG");
  straight_rename(ctx, "T1", "T1X");
  straight_rename(ctx, "T1X", "T1");

  const Stats cl = measure(2 * n, [&](int i) {
    if (command_rename(ctx, names[i % 2], names[(i + 1) % 2]) != 0) die("RENTG");
  });
  const Stats raw = measure(2 * n, [&](int i) { straight_rename(ctx, names[i % 2], names[(i + 1) % 2]); });

  std::printf("RENTG -F through the command line: p50 %.1f us, p99 %.1f us (%d commands)\n", cl.p50_us, cl.p99_us,
              2 * n);
  std::printf("the same blocks through rb_api:    p50 %.1f us, p99 %.1f us\n", raw.p50_us, raw.p99_us);
  std::printf("ratio (p50): %.2f\n", cl.p50_us / raw.p50_us);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
