// Secure queue throughput and the cost of a put as a queue grows.
//
// Throughput: put of 1,000 records, then get-head and delete of each, for
// records of 100 bytes and of 10 KB, in a FIFO queue of 512-byte blocks -
// the time of a put, and of a get (get-head and delete), each against the
// floor of the same record appended to a plain file with one fdatasync, on
// the same disk, in the same run.
//
// Growth: a put of a 100-byte record into a queue of 512-byte blocks that
// holds 10 records, and into one that holds 30,000, for a FIFO queue and a
// direct queue (as the scheduler's schedule queue; with --full a direct
// queue of 60,000 too). The puts into the two queues are taken in turn, so
// that the noise of the machine falls on both alike; each is timed alone,
// and its record taken away again untimed (a direct queue's from the end,
// where it went; a FIFO queue's head), so that every put meets the same
// number of records. The figures are the medians, and the ratio that of
// the long queue to the short one.
//
//   bench/secq_bench [--full] [records] [directory on the disk to measure] [long queue's records]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

constexpr uint16_t kGrowthLen = 100;  // one block of 512 bytes
constexpr size_t kSamples = 200;

uint16_t put_one(CO_CTX ctx, CO_QUEUE_REC* q, size_t seed) {
  auto r = record(kGrowthLen, seed);
  uint16_t id = 0;
  togen tg;
  if (co_put_secq(ctx, q, r.data(), kGrowthLen, &id, &tg) != CO_OK) die("put");
  return id;
}

// Takes away the record just put: a direct queue's by its id, a FIFO
// queue's head (records are taken from a FIFO queue at its head only).
void take_one(CO_CTX ctx, CO_QUEUE_REC* q, bool direct, uint16_t id) {
  if (!direct) {
    uint16_t len = 0;
    uint16_t rc = co_geth_secq(ctx, q, nullptr, &len, &id, nullptr, 0);
    if (rc != CO_OK && rc != CO_RC_SECQ_TRUNCATED) die("get head");
  }
  if (co_delelt_secq(ctx, q, id) != CO_OK) die("delete");
}

// A queue of `mode` filled with `held` records.
CO_QUEUE_REC* filled(CO_CTX ctx, const char* name, const char* mode, size_t held) {
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, name, &q, 64, 512, mode) != CO_OK) die("open");
  for (size_t i = 0; i < held; ++i) put_one(ctx, q, i);
  return q;
}

// A put into a queue of `mode` that holds 10 records and into one that
// holds `length`, the samples of the two taken in turn so that the noise
// of the machine falls on both alike. With `give_back` the long queue is
// purged after, so that its tokens serve the next one (at most 65,280
// tokens are in use at once).
void growth(CO_CTX ctx, const char* mode, size_t length, bool give_back) {
  const bool direct = mode[0] == 'D';
  CO_QUEUE_REC* small = filled(ctx, direct ? "BENCHD10" : "BENCHF10", mode, 10);
  CO_QUEUE_REC* large = filled(ctx, direct ? "BENCHDL" : "BENCHFL", mode, length);
  std::vector<double> at_small, at_large;
  for (size_t i = 0; i < kSamples; ++i)
    for (auto [q, s] : {std::pair{small, &at_small}, std::pair{large, &at_large}}) {
      const auto t0 = Clock::now();
      const uint16_t id = put_one(ctx, q, i);
      s->push_back(seconds_since(t0));
      take_one(ctx, q, direct, id);
    }
  const double a = median(at_small), b = median(at_large);
  std::printf("%-8s %10zu %12.1f %10zu %12.1f %10.2f\n", direct ? "direct" : "FIFO", size_t{10}, a * 1e6, length,
              b * 1e6, b / a);
  std::fflush(stdout);
  if (give_back && co_purge_secq(ctx, large) != CO_OK) die("purge");
  co_close_secq(ctx, small);
  co_close_secq(ctx, large);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const size_t n = args.number(0, 1000);
  if (n == 0) die("the number of records must be a positive number");
  const fs::path base = args.path(1, fs::current_path());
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

  const size_t length = args.number(2, 30000);
  std::printf("\nA put of %u bytes into a queue that holds 10 records and into one that holds more\n"
              "(median of %zu puts into each, taken in turn, each timed alone); ratio: long against short\n\n",
              unsigned{kGrowthLen}, kSamples);
  std::printf("%-8s %10s %12s %10s %12s %10s\n", "queue", "records", "put us", "records", "put us", "ratio");
  growth(ctx, "FX", length, args.full);
  growth(ctx, "DX", length, args.full);
  if (args.full) growth(ctx, "DX", 60000, false);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
