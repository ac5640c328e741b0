// The command line's cost on top of the blocks it sends for a group: ADDPM
// GRP -I P=value on a static group of 1000 targets (the session, the group
// walk, per target the target's record, the parameter list's head and
// entries, and its write in pieces) against the same 'QE' and 'AE' blocks
// sent straight through rb_api over the same group walk. Both run in one
// task on the local road of the client library; p50 and p99 of one command
// each, and the ratio of the p50s.
//
//   bench/qlon_addpm_bench [runs] [directory]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/qlon_bench.h"
#include "bench/rh_bench.h"
#include "cli/qlon_int.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/db/db_trggrp.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/uc_status.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using rh_bench::Bytes;
using qlon_bench::measure;
using qlon_bench::Stats;

constexpr int kMembers = 1000;
constexpr uint16_t kTargetLen = sizeof(DB_TARGET_CONFIG), kParmsLen = sizeof(DB_TARGET_PARMS);
constexpr uint16_t kHead = 68, kEntry = 62;

uint16_t send(CO_CTX ctx, Bytes& b) { return rb_api(ctx, b.data()); }

Bytes query(uint32_t handle, uint16_t type, uint16_t record_len, uint16_t wanted, uint16_t flags, const char* name) {
  Bytes b = rh_bench::block(RB_QUERY_ENTRY, wanted + RB_QE_DATA + 3u, handle);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
  bytes::store16le(b.data() + RB_QE_REC_TYPE, type);
  bytes::store16le(b.data() + RB_QE_REC_SIZE, record_len);
  bytes::store16le(b.data() + RB_QE_WANTED, wanted);
  bytes::store16le(b.data() + RB_QE_KEY_KIND, 1);
  bytes::field_put(reinterpret_cast<char*>(b.data() + RB_QE_DATA), 64, name);
  return b;
}

Bytes add(uint32_t handle, uint16_t total, uint16_t flags, const uint8_t* piece, uint16_t length) {
  Bytes b = rh_bench::block(RB_ADD_ENTRY, length + 43u, handle);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
  bytes::store16le(b.data() + 28, 2);
  bytes::store16le(b.data() + 30, total);
  bytes::store16le(b.data() + 32, 5);
  bytes::store16le(b.data() + 34, length);
  bytes::store16le(b.data() + 36, 1);
  std::copy(piece, piece + length, b.begin() + 42);
  return b;
}

struct Walk {
  uint32_t handle;
  std::string value;
};

// One target's blocks: its record, its list's head and one entry, the
// list written back with the new value.
uint16_t straight_step(CO_CTX ctx, void* data, const char* target) {
  const Walk& w = *static_cast<const Walk*>(data);
  Bytes qe = query(w.handle, 4, kTargetLen, kTargetLen, 0, target);
  if (send(ctx, qe) != 0) die("QE target");
  Bytes head = query(w.handle, 5, kParmsLen, kHead, 1, target);
  if (send(ctx, head) != 0) die("QE head");
  Bytes entry = head;
  bytes::store16le(entry.data() + RB_OFF_LIST_FLAGS, 6);
  bytes::store16le(entry.data() + RB_QE_WANTED, kEntry);
  if (uint16_t rc = send(ctx, entry); rc != 0 && rc != RB_NO_MORE) die("QE entries");
  uint8_t record[kHead + kEntry] = {};
  std::copy(head.begin() + RB_QE_DATA, head.begin() + RB_QE_DATA + kHead, record);
  std::copy(entry.begin() + RB_QE_DATA, entry.begin() + RB_QE_DATA + kEntry, record + kHead);
  bytes::field_put(reinterpret_cast<char*>(record + kHead + 12), 50, w.value);
  Bytes first = add(w.handle, sizeof record, 1, record, kHead);
  if (send(ctx, first) != 0) die("AE head");
  Bytes rest = add(w.handle, sizeof record, 6, record + kHead, kEntry);
  bytes::store32le(rest.data() + RB_OFF_ANCHOR, bytes::load32le(first.data() + RB_OFF_ANCHOR));
  if (send(ctx, rest) != 0) die("AE entries");
  return 0;
}

void straight_addpm(CO_CTX ctx, const std::string& value) {
  Bytes on = qlon_bench::straight_on(ctx);
  Walk walk{bytes::load32le(on.data() + RB_OFF_HANDLE), value};
  if (uc_unwrap_group(ctx, straight_step, &walk, "GRP", on.data() + RB_OFF_HANDLE) != 0) die("walk");
  Bytes of = rh_bench::block(RB_STOP_API, 28, walk.handle);
  if (send(ctx, of) != 0) die("OF");
}

uint16_t command_addpm(CO_CTX ctx, const std::string& value) {
  std::vector<std::string> words = {"qlon", "ADDPM", "GRP", "-I", "P=" + value};
  return qlon_bench::run_words(ctx, cfp_addpm, std::move(words));
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10;
  fs::path dir;
  CO_CTX ctx = qlon_bench::start_server_task(memory_base(argc, argv, 2), "qlon_addpm_bench",
                                             "MAX TARGETS: 1100\nMAX LOCAL TARGETS: 1100\n", &dir);
  auto group = std::make_unique<DB_TARGET_GROUP>();
  std::memset(group.get(), 0, sizeof *group);
  bytes::field_put(group->name, "GRP");
  for (int i = 0; i < kMembers; ++i) {
    const std::string name = "M" + std::to_string(i);
    rh_bench::put_target(ctx, name.c_str(), DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH);
    bytes::field_put(group->members[i], name);
  }
  auto* raw = reinterpret_cast<uint8_t*>(group.get());
  raw[144] = 0x40 | DB_CLIENT | DB_TARGET_LOCAL;
  raw[146] = DB_TARGET_PUSH;
  bytes::store16le(raw + TG_COUNT_OFF, kMembers);
  rh_bench::put(ctx, DB_TG, "GRP", group.get(), sizeof *group);
  qlon_bench::become_command_line(ctx);

  // Warm both paths once; every list then holds the one entry.
  if (command_addpm(ctx, "w") != 0) die("ADDPM");
  straight_addpm(ctx, "w");

  const Stats cl = measure(n, [&](int i) {
    if (command_addpm(ctx, "c" + std::to_string(i)) != 0) die("ADDPM");
  });
  const Stats direct = measure(n, [&](int i) { straight_addpm(ctx, "s" + std::to_string(i)); });

  std::printf("ADDPM -I on a group of %d through the command line: p50 %.0f us, p99 %.0f us (%d commands)\n",
              kMembers, cl.p50_us, cl.p99_us, n);
  std::printf("the same blocks through rb_api:                    p50 %.0f us, p99 %.0f us\n", direct.p50_us,
              direct.p99_us);
  std::printf("ratio (p50): %.2f\n", cl.p50_us / direct.p50_us);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
