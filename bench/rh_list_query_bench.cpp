// 'LE' and 'QE' over 10,000 targets side by side with the database reads
// they cannot avoid, done directly:
//   le     every target's first 192 bytes, in pages of 'LE' blocks of 29696
//          bytes, against db_start_list and db_get_next of the same records
//   qe     whole target records (21724 bytes) by 'QE' in one piece, against
//          db_get of the same records
// The ratio is what the list and record copies, the filter, the rights test
// and the block writer cost on top.
//
//   bench/rh_list_query_bench [targets] [directory]
// The directory (default /dev/shm, else the system's temporary directory)
// holds the installation; it is removed afterwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/rh_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/list_entry.h"
#include "mora/rh/rbh_server.h"

namespace {

using namespace bench;
using rh_bench::block;
using rh_bench::Bytes;
using rh_bench::put;

namespace fs = std::filesystem;
namespace bytes = co::bytes;

constexpr uint16_t kBlockLen = 29696;
constexpr uint16_t kHead = 192;

std::string target_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "T%05d", i);
  return name;
}

void fill(CO_CTX ctx, int n) {
  auto trg = std::make_unique<DB_TARGET_CONFIG>();
  for (int i = 0; i < n; ++i) {
    std::memset(trg.get(), 0, sizeof *trg);
    const std::string name = target_name(i);
    bytes::field_put(trg->fixed.target_name, name);
    bytes::field_put(trg->fixed.description, "benchmark target");
    std::memcpy(trg->fixed.rr.ren, name.data(), 6);
    // The configuration caps local targets well below 10,000: the session's
    // target is local, the others belong to other servers.
    trg->fixed.type = DB_CLIENT | (i == 0 ? DB_TARGET_LOCAL : DB_TARGET_REMOTE);
    trg->fixed.mode = DB_TARGET_PUSH;
    put(ctx, DB_TRG, name.c_str(), trg.get(), sizeof *trg);
  }
  AUTH_PROFILE p{};
  bytes::field_put(p.name, "ADMIN");
  std::memset(p.flags, 1, 9);
  put(ctx, DB_APR, "ADMIN", &p, sizeof p);
  USER_DEFINITION u{};
  bytes::field_put(u.name, "BOB");
  bytes::field_put(u.profile, "ADMIN");
  u.all_trg = 1;
  u.attempts_left = 3;
  u.tak = 0xFFFFFFFF;
  put(ctx, DB_USR, "BOB", &u, sizeof u);
}

uint32_t open_session(CO_CTX ctx) {
  Bytes b = block(RB_START_API, RB_START_API_LEN, 0);
  bytes::field_put(reinterpret_cast<char*>(b.data() + RB_ON_TARGET), 64, target_name(0));
  bytes::field_put(reinterpret_cast<char*>(b.data() + RB_ON_USER), 16, "BOB");
  bytes::store16le(b.data() + RB_ON_CLIENT_KIND, RB_CLIENT_CLI);
  bytes::store32le(b.data() + RB_ON_VERSION, 2);
  bytes::store32le(b.data() + RB_ON_LEVEL, 2);
  if (rb_api_h(ctx, b.data()) != 0) die("'ON' failed");
  return bytes::load32le(b.data() + RB_OFF_HANDLE);
}

// Every target's head through 'LE' pages: the records listed.
int list_all(CO_CTX ctx, uint32_t handle) {
  Bytes b = block(RB_LIST_ENTRY, kBlockLen, handle);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 1);
  bytes::store16le(b.data() + 92, 0xFF);
  b[94] = 0xFF;
  bytes::store16le(b.data() + RB_LE_TYPE, DB_TRG);
  bytes::store16le(b.data() + RB_LE_RECLEN, kHead);
  int listed = 0;
  for (;;) {
    bytes::store16le(b.data() + RB_LE_COUNT, (kBlockLen - RB_LE_RECORDS) / kHead);
    const uint16_t rc = rb_api_h(ctx, b.data());
    listed += bytes::load16le(b.data() + RB_LE_COUNT);
    if (rc == RB_NO_MORE) return listed;
    if (rc != 0) die("'LE' failed " + std::to_string(rc));
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
  }
}

int list_direct(CO_CTX ctx, int n) {
  std::vector<char> names(size_t(n + 10) * 64);
  uint16_t count = 0, index = 0;
  if (db_start_list(ctx, DB_TRG, nullptr, names.data(), static_cast<uint32_t>(names.size()), &count, &index) != 0)
    die("db_start_list");
  TRG_CNTL head{};
  int listed = 0;
  while (db_get_next(ctx, DB_TRG, names.data(), count, &index, &head, kHead) == 0) ++listed;
  return listed;
}

void query(CO_CTX ctx, uint32_t handle, const std::string& name, Bytes& b) {
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 0);
  bytes::store32le(b.data() + RB_OFF_ANCHOR, 0);
  bytes::store16le(b.data() + 32, DB_TRG);
  bytes::store16le(b.data() + 34, sizeof(DB_TARGET_CONFIG));
  bytes::store16le(b.data() + 36, kBlockLen - 44);
  bytes::store16le(b.data() + 38, 1);
  bytes::field_put(reinterpret_cast<char*>(b.data() + 44), 64, name);
  (void)handle;
  if (rb_api_h(ctx, b.data()) != 0) die("'QE' failed");
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  fs::path base = memory_base(argc, argv, 2);
  if (n <= 0 || n > 60000) die("targets: 1 to 60000");
  const fs::path dir = make_installation(base, "rh_list_query_bench", true);
  std::ofstream(dir / "qlon.cfg", std::ios::app) << "MAX TARGETS: " << n + 100 << "\n";
  CO_CTX ctx = co_init_task("rhlqbench", 0, 1);
  fill(ctx, n);
  const uint32_t handle = open_session(ctx);

  constexpr int kRounds = 5;
  auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r)
    if (list_all(ctx, handle) != n) die("'LE' listed a wrong count");
  const double le_us = seconds_since(start) * 1e6 / (double(kRounds) * n);
  start = Clock::now();
  for (int r = 0; r < kRounds; ++r)
    if (list_direct(ctx, n) != n) die("direct list: wrong count");
  const double list_us = seconds_since(start) * 1e6 / (double(kRounds) * n);

  Bytes qe = block(rb_code('Q', 'E'), kBlockLen, handle);
  start = Clock::now();
  for (int i = 0; i < n; ++i) query(ctx, handle, target_name(i), qe);
  const double qe_us = seconds_since(start) * 1e6 / n;
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const std::string name = target_name(i);
    const char* key = name.c_str();
    if (db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec) != 0) die("db_get");
  }
  const double get_us = seconds_since(start) * 1e6 / n;

  std::printf("%-6s %8s %18s %18s %8s\n", "what", "records", "rb_api_h us/rec", "direct us/rec", "ratio");
  std::printf("%-6s %8d %18.2f %18.2f %8.2f\n", "le", n, le_us, list_us, le_us / list_us);
  std::printf("%-6s %8d %18.2f %18.2f %8.2f\n", "qe", n, qe_us, get_us, qe_us / get_us);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
