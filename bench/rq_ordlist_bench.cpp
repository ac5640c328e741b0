// The request handler's ordered list: mr_add of 5,000 entries (admin lock,
// list insert, transfer from the input queue to KVXRHORD) against the same
// transfers alone between two other queues; and the rebuild of the list from
// 2,500 records of KVXRHORD against reading those records alone. The list
// holds 2,500 elements, so it is emptied whenever it is full (the records
// stay in KVXRHORD).
//
// Every queue here holds all the entries at once, and a queue of 512-byte
// blocks has at most 65,534 blocks: an empty entry (5,220 bytes) takes 11,
// so a queue holds at most 5,957 of them. A larger count is refused.
//
//   bench/rq_ordlist_bench [entries] [directory on the disk to measure]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_tws.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

std::vector<uint8_t> entry(uint32_t seq) {
  std::vector<uint8_t> e(QE_EMPTY_LEN, 0);
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(e.data());
  q->category = QE_REQUEST;
  q->type = Q_INSTALL_REQ;
  std::strcpy(q->req_id.server, "srv1");
  q->req_id.seq_no = seq;
  q->sched_date_time = {{2026, static_cast<uint8_t>(1 + seq % 12), static_cast<uint8_t>(1 + seq % 28)},
                        {static_cast<uint8_t>(seq % 24), 0, 0, 0}};
  uint16_t end[2] = {0xFFFF, 0};
  std::memcpy(&e[QE_FIXED_LEN], end, 4);
  return e;
}

CO_QUEUE_REC* open_queue(CO_CTX ctx, const char* name) {
  CO_QUEUE_REC* q = nullptr;
  check(co_open_secq(ctx, name, &q, 128, 512, "DX") == 0, name);
  return q;
}

std::vector<uint16_t> fill(CO_CTX ctx, CO_QUEUE_REC* q, uint32_t n) {
  std::vector<uint16_t> ids;
  for (uint32_t i = 0; i < n; ++i) {
    auto e = entry(i);
    uint16_t id = 0;
    togen tg{};
    check(co_put_secq(ctx, q, e.data(), QE_EMPTY_LEN, &id, &tg) == 0, "put");
    ids.push_back(id);
  }
  return ids;
}

void empty_list(CO_CTX ctx) {
  auto* list = static_cast<ORD_CTL*>(co_croca(ctx, 15));
  while (list->head != RQ_NO_ELEM) mr_del_list(ctx, list->head, RQ_NO_ELEM);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const uint32_t n = static_cast<uint32_t>(args.number(0, 5000));
  const fs::path base = args.path(1, fs::current_path());
  constexpr uint32_t kBlocksPerEntry = (QE_EMPTY_LEN + 499) / 500;
  constexpr uint32_t kMostEntries = 65534 / kBlocksPerEntry;
  if (n == 0 || n > kMostEntries)
    die("the number of entries must be 1 to " + std::to_string(kMostEntries) + ", what a queue of 512-byte blocks holds");
  std::string tmpl = (base / "rq_bench.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  std::ofstream(dir / "qlon.cfg") << "WORKSTATION NAME: ws1\nLOG FILE SIZE: 100000\nAPI TRACE FILE SIZE: 100000\n"
                                     "TRACE FILE SIZE: 100000\nTCP/IP PORT: 9000\nFILE PATH: "
                                  << dir.string() << "/\n";
  ::setenv("kvxcfg", dir.c_str(), 1);
  CO_CTX ctx = co_init_task("rqbench", RQ_TWS_SIZE, 1);
  std::strcpy(rq_tws(ctx)->local_server, "srv1");
  mr_init(ctx);

  // mr_add against the transfers alone.
  CO_QUEUE_REC* ipt = open_queue(ctx, "KVXRHIPT");
  std::vector<uint16_t> ids = fill(ctx, ipt, n);
  auto start = Clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    auto e = entry(i);
    uint16_t id = ids[i], index = 0;
    if (static_cast<ORD_CTL*>(co_croca(ctx, 15))->count == RQ_ORD_MAX) empty_list(ctx);
    check(mr_add(ctx, reinterpret_cast<QUEUE_ENTRY*>(e.data()), ipt, QE_EMPTY_LEN, &id, &index) == 0, "mr_add");
  }
  double add_s = seconds_since(start);
  CO_QUEUE_REC* from = open_queue(ctx, "BENCHSRC");
  CO_QUEUE_REC* to = open_queue(ctx, "BENCHDST");
  ids = fill(ctx, from, n);
  start = Clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    auto e = entry(i);
    uint16_t id = ids[i];
    check(co_xfer_secq(ctx, from, to, e.data(), QE_EMPTY_LEN, &id, nullptr) == 0, "transfer");
  }
  double xfer_s = seconds_since(start);

  // The rebuild (it stops at 2,500 records) against reading 2,500 records.
  start = Clock::now();
  mr_order_list(ctx);
  double rebuild_s = seconds_since(start);
  std::vector<uint8_t> buf(QE_MAX_LEN);
  start = Clock::now();
  uint16_t id = SECQ_START;
  for (uint32_t i = 0; i < RQ_ORD_MAX; ++i) {
    uint16_t len = static_cast<uint16_t>(buf.size());
    check(co_getnxt_secq(ctx, rq_tws(ctx)->ord_q, buf.data(), &len, &id, nullptr) == 0, "read");
  }
  double read_s = seconds_since(start);

  std::printf("%-34s %10s %10s %8s\n", "", "seconds", "reference", "ratio");
  std::printf("%-34s %10.3f %10.3f %8.2f\n", ("mr_add of " + std::to_string(n) + " vs transfers").c_str(), add_s,
              xfer_s, add_s / xfer_s);
  std::printf("%-34s %10.3f %10.3f %8.2f\n", "rebuild of 2500 vs reading them", rebuild_s, read_s,
              rebuild_s / read_s);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
