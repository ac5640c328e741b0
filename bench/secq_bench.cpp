// Secure queue throughput: put of 1,000 records, then get-head and delete
// of each, for records of 100 bytes and of 10 KB, in a FIFO queue of
// 512-byte blocks - the time of a put, and of a get (get-head and delete),
// each against the floor of the same record appended to a plain file with
// one fdatasync, on the same disk, in the same run.
//
//   bench/secq_bench [records] [directory on the disk to measure]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

struct QueueSeconds {
  double put = 0, get = 0;
};

// Put of n records, then get-head and delete of each.
QueueSeconds queue_seconds(CO_CTX ctx, size_t n, size_t len) {
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, "BENCHQ", &q, 64, 512, "FX") != CO_OK) die("open");
  std::vector<uint8_t> buf(len);
  QueueSeconds s;
  auto start = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    auto r = record(len, i);
    uint16_t id;
    togen tg;
    if (co_put_secq(ctx, q, r.data(), static_cast<uint16_t>(len), &id, &tg) != CO_OK) die("put");
  }
  s.put = seconds_since(start);
  start = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    uint16_t got = static_cast<uint16_t>(buf.size()), id;
    togen tg;
    if (co_geth_secq(ctx, q, buf.data(), &got, &id, &tg, 0) != CO_OK || co_delelt_secq(ctx, q, id) != CO_OK)
      die("get");
  }
  s.get = seconds_since(start);
  co_close_secq(ctx, q);
  co_delete_secq(ctx, "BENCHQ");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const fs::path dir = make_installation(base, "secq_bench", false);
  CO_CTX ctx = co_init_task("secqbench", 0, 1);

  std::printf("%zu records of each size: put, then get (get-head and delete) of each;\n"
              "floor: one append + fdatasync of the same record\n\n", n);
  std::printf("%8s %10s %10s %10s %10s %10s\n", "record", "put ms", "get ms", "floor ms", "put/floor", "get/floor");
  for (size_t len : {size_t{100}, size_t{10240}}) {
    const double floor = plain_append_seconds(dir, n, len);
    const QueueSeconds queue = queue_seconds(ctx, n, len);
    const double ms = 1000.0 / double(n);
    std::printf("%8zu %10.3f %10.3f %10.3f %10.2f %10.2f\n", len, queue.put * ms, queue.get * ms, floor * ms,
                queue.put / floor, queue.get / floor);
  }
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
