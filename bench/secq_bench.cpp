// Secure queue throughput and the cost of a put as a queue grows.
//
// Throughput: put of 1,000 records, then get-head and delete of each, for
// records of 100 bytes and of 10 KB, in a FIFO queue of 512-byte blocks -
// the time of a put, and of a get (get-head and delete), each against the
// floor of the same record appended to a plain file with one fdatasync, on
// the same disk, in the same run.
//
// Growth: a put of a 100-byte record into a queue of 512-byte blocks that
// holds 10 records, and into the same queue holding 30,000, for a FIFO
// queue and a direct queue (as the scheduler's schedule queue; 60,000 too
// with --full). Each put is timed alone; its record is taken away again
// untimed (a direct queue's from the end, where it went; a FIFO queue's
// head), so that every put meets the same number of records. The figure is
// the median of the samples, and the ratio that of the larger queue to the
// queue of 10.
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

// Median seconds of a put into `q`, which keeps the records it holds.
double put_median(CO_CTX ctx, CO_QUEUE_REC* q, bool direct) {
  std::vector<double> s;
  for (size_t i = 0; i < kSamples; ++i) {
    const auto t0 = Clock::now();
    const uint16_t id = put_one(ctx, q, i);
    s.push_back(seconds_since(t0));
    take_one(ctx, q, direct, id);
  }
  std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
  return s[s.size() / 2];
}

// A put at each size (the first is the reference) in a new queue of
// `mode`. With `give_back` the queue is purged after, so that its tokens
// serve the next queue (at most 65,280 tokens are in use at once).
void growth(CO_CTX ctx, const char* name, const char* mode, const std::vector<size_t>& sizes, bool give_back) {
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, name, &q, 64, 512, mode) != CO_OK) die("open");
  const bool direct = mode[0] == 'D';
  size_t held = 0;
  double reference = 0;
  for (size_t size : sizes) {
    for (; held < size; ++held) put_one(ctx, q, held);
    const double s = put_median(ctx, q, direct);
    if (size == sizes.front()) reference = s;
    std::printf("%-8s %10zu %12.1f %10.2f\n", direct ? "direct" : "FIFO", size, s * 1e6, s / reference);
    std::fflush(stdout);
  }
  if (give_back && co_purge_secq(ctx, q) != CO_OK) die("purge");
  co_close_secq(ctx, q);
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

  std::vector<size_t> sizes{10, args.number(2, 30000)};
  std::printf("\nA put of %u bytes into a queue that holds 10 records and into one that holds more\n"
              "(median of %zu puts, each timed alone); ratio: against the put at 10\n\n",
              unsigned{kGrowthLen}, kSamples);
  std::printf("%-8s %10s %12s %10s\n", "queue", "records", "put us", "ratio");
  growth(ctx, "BENCHF", "FX", sizes, true);
  if (args.full) sizes.push_back(60000);
  growth(ctx, "BENCHD", "DX", sizes, false);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
