// The request handler main program kvxrhmn with a processing task that does
// no work (the tests' stand-in): reports put on KVXRHIPT until they leave
// the ordered list, one at a time for the latency (p50, p99) and all at
// once for the rate; against the same number of synced queue operations
// done directly (put on the input queue, transfer to the ordered queue,
// delete: what each report costs the queues).
//
// A report needs one hand-over and one removal: two passes, the second
// started by the processing task's end of the element, not after a fixed
// wait. Goals: at least 100 reports a second, and at most twice the time
// of the direct queue operations.
//
//   bench/rhmn_bench [reports] [directory on the disk to measure]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_tws.h"
#include "platform/process.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

std::vector<uint8_t> report(uint32_t seq) {
  std::vector<uint8_t> e(QE_EMPTY_LEN, 0);
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(e.data());
  q->category = QE_REPORT;
  q->type = Q_INSTALL_RPT;
  q->status = 17;
  std::strcpy(q->req_id.server, "BENCH");
  q->req_id.seq_no = seq;
  uint16_t end[2] = {0xFFFF, 0};
  std::memcpy(&e[QE_FIXED_LEN], end, 4);
  return e;
}

void put(CO_CTX ctx, CO_QUEUE_REC* q, uint32_t seq) {
  auto e = report(seq);
  uint16_t id = 0;
  check(co_put_secq(ctx, q, e.data(), QE_EMPTY_LEN, &id, nullptr) == 0, "put");
}

// Waits until the input queue and the ordered list are empty.
void wait_empty(CO_CTX ctx, CO_QUEUE_REC* ipt, const ORD_CTL* list) {
  std::vector<uint8_t> buf(QE_MAX_LEN);
  for (;;) {
    uint16_t len = static_cast<uint16_t>(buf.size()), id = SECQ_START;
    if (list->count == 0 && co_getnxt_secq(ctx, ipt, buf.data(), &len, &id, nullptr) == CO_RC_SECQ_EMPTY) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t n = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 200;
  fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  std::string tmpl = (base / "rhmn_bench.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  const std::string build = fs::path(plat::program_dir()).parent_path().string();
  write(dir / "qlon.cfg", "WORKSTATION NAME: SRV1\nLOG FILE SIZE: 1000000\nAPI TRACE FILE SIZE: 100000\n"
                          "TRACE FILE SIZE: 100000\nTCP/IP PORT: 9000\nFILE PATH: " + dir.string() +
                          "/\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: SRV1 TCP 127.0.0.1\n"
                          "PROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: NET1\nTARGET MODE: PUSH\n");
  ::setenv("kvxcfg", dir.c_str(), 1);
  // The copy of kvxrhmn beside the stand-in starts the stand-in; it takes
  // its libraries from bin/.
  ::setenv("LD_LIBRARY_PATH", (build + "/bin").c_str(), 1);
  check(std::system((build + "/bin/kvxdbini > /dev/null").c_str()) == 0, "kvxdbini");
  write(dir / "db" / "errtolvl", "0801:0001 ERROR\n");
  write(dir / "db" / "routetab", "NETWORK PROTOCOL: TCP/IP\n");
  write(dir / "db" / "snadscfg", "ORIGIN HOP COUNT: 7\n");

  CO_CTX ctx = co_init_task("rhmnbench", RQ_TWS_SIZE, 1);
  plat::Process rhmn;
  check(rhmn.spawn(build + "/tests/rhpt_standin/kvxrhmn", {}) == 0, "start kvxrhmn");
  const auto* list = static_cast<const ORD_CTL*>(co_croca(ctx, 15));
  auto started = Clock::now();
  while (list->running == 0) {
    check(seconds_since(started) < 30, "kvxrhmn start");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  CO_QUEUE_REC* ipt = nullptr;
  check(co_open_secq(ctx, "KVXRHIPT", &ipt, 128, 512, "F ") == 0, "open KVXRHIPT");

  // One at a time: the latency of each report.
  std::vector<double> latency;
  for (uint32_t i = 0; i < n; ++i) {
    auto t = Clock::now();
    put(ctx, ipt, i);
    wait_empty(ctx, ipt, list);
    latency.push_back(seconds_since(t));
  }
  // All at once: the rate.
  auto start = Clock::now();
  for (uint32_t i = 0; i < n; ++i) put(ctx, ipt, n + i);
  wait_empty(ctx, ipt, list);
  const double batch_s = seconds_since(start);

  co_set_signal(ctx, EV_SHUT, 4);
  int code = 0;
  rhmn.wait(30000, code);

  // The reference: the queue operations of each report, done directly.
  CO_QUEUE_REC *from = nullptr, *to = nullptr;
  check(co_open_secq(ctx, "BENCHIPT", &from, 128, 512, "FX") == 0, "open");
  check(co_open_secq(ctx, "BENCHORD", &to, 128, 512, "DX") == 0, "open");
  start = Clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    auto e = report(i);
    uint16_t id = 0;
    check(co_put_secq(ctx, from, e.data(), QE_EMPTY_LEN, &id, nullptr) == 0, "put");
    check(co_xfer_secq(ctx, from, to, e.data(), QE_EMPTY_LEN, &id, nullptr) == 0, "transfer");
    check(co_delelt_secq(ctx, to, id) == 0, "delete");
  }
  const double direct_s = seconds_since(start);

  const double rate = n / batch_s, direct_rate = n / direct_s;
  std::printf("%-44s %12s %12s %8s\n", "", "kvxrhmn", "reference", "ratio");
  std::printf("%-44s %12.1f %12.1f %8.2f\n", ("reports per second, " + std::to_string(n) + " at once").c_str(),
              rate, direct_rate, direct_rate / rate);
  const double p50_ms = 1000 * percentile(latency, 0.5), direct_ms = 1000 * direct_s / n;
  std::printf("%-44s %12.1f %12.3f %8.2f\n", "latency p50 (ms), one at a time", p50_ms, direct_ms, p50_ms / direct_ms);
  std::printf("%-44s %12.1f\n", "latency p99 (ms), one at a time", 1000 * percentile(latency, 0.99));
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return code == 0 ? 0 : 1;
}
