// The transmission router's routing: references routed per second, for a
// distribution to one destination on a connection and for a fan-out of 300
// destinations on one connection (two children, 256 and 44), beside the
// floor of the same secure-queue writes done directly (one destination:
// the entry rewritten in place, the reference deleted; the fan-out: two
// children added, the parent and the reference deleted). The ratio is the
// floor's time over routing's: what the route lookup, the sublists and the
// transmission list add to the writes routing cannot avoid.
//
//   bench/tc_route_bench [--full] [references] [directory of the installation]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/tc_bench_router.h"
#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_route.h"
#include "mora/db/kvxdb.h"
#include "ng/kvxtc/tc_router.h"
#include "platform/process.h"
#include "tests/support/router_fixture.h"
#include "tests/support/sl_entry.h"
#include "mora/co/start/start.h"
// No tasks of its own: the router's library links the program-start
// skeleton, which wants both tables.
extern const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

namespace {

using namespace bench;

// One TCP/IP connection CONN1, the route of every NET2 destination to it.
void configure(CO_CTX ctx) {
  using namespace router_fixture;
  check(put_conn(ctx, connection("CONN1")) == 0, "connection");
  check(put_routes(ctx, RTE_TCPIP, {route("NET2", "*", "CONN1")}) == 0, "routes");
  check(put_snads(ctx, {4, 0, 120, 300}) == 0, "SNA/DS configuration");
}

struct Ref {
  uint16_t elid, ref;
  togen tg;
};

// Entries and their references, as the gateway adds them.
std::vector<Ref> inject(CO_CTX ctx, const std::vector<uint8_t>& entry, size_t n) {
  TU_TASK* t = tu_task(ctx);
  std::vector<Ref> out(n);
  for (Ref& r : out) {
    check(co_add_secq(ctx, t->sl_q, entry.data(), static_cast<uint16_t>(entry.size()), &r.elid, &r.tg) == 0, "entry");
    uint8_t ref[12] = {};
    co::bytes::store16le(ref, r.elid);
    std::memcpy(ref + 4, &r.tg, sizeof r.tg);
    check(co_add_secq(ctx, t->rtq_q, ref, sizeof ref, &r.ref, nullptr) == 0, "reference");
  }
  return out;
}

// Routes every reference as the main loop does; the transmission list is
// emptied behind it (no queue writes).
double route_seconds(CO_CTX ctx, const std::vector<Ref>& refs) {
  TU_TASK* t = tu_task(ctx);
  const auto start = Clock::now();
  for (const Ref& r : refs) {
    int16_t free_entries = 0;
    tu_tx_chk(ctx, &free_entries);
    tc_route_dist(ctx, r.elid, &r.tg, free_entries);
    check(tc_tws(ctx)->tx_needed == 0, "room");
    check(co_delelt_secq(ctx, t->rtq_q, r.ref) == 0, "reference delete");
    for (int32_t i = t->tx->conn[0].chain[0].first; i >= 0; i = t->tx->conn[0].chain[0].first)
      tu_tx_remove(ctx, 0, t->dir_sems[TU_SEND], 0, i);
  }
  return seconds_since(start);
}

// The same writes straight on the queues: `adds` records added (of the
// given lengths) and `rewrite` the entry rewritten, the entry deleted when
// it is replaced by children, and the reference deleted.
double floor_seconds(CO_CTX ctx, const std::vector<uint8_t>& entry, const std::vector<uint16_t>& adds, size_t n) {
  TU_TASK* t = tu_task(ctx);
  const std::vector<Ref> refs = inject(ctx, entry, n);
  const std::vector<uint8_t> big = record(SL_MAX_LEN, 3);
  const auto start = Clock::now();
  for (const Ref& r : refs) {
    if (adds.empty()) {
      check(co_update_secq(ctx, t->sl_q, entry.data(), static_cast<uint16_t>(entry.size()), r.elid) == 0, "update");
    } else {
      for (uint16_t len : adds) check(co_add_secq(ctx, t->sl_q, big.data(), len, nullptr, nullptr) == 0, "add");
      check(co_delelt_secq(ctx, t->sl_q, r.elid) == 0, "delete");
    }
    check(co_delelt_secq(ctx, t->rtq_q, r.ref) == 0, "reference delete");
  }
  return seconds_since(start);
}

// Empties the secure list between the runs.
void clear(CO_CTX ctx) { check(co_purge_secq(ctx, tu_task(ctx)->sl_q) == 0, "purge"); }

void report(const char* what, size_t n, double routed, double floor) {
  std::printf("%s: %.0f references routed per second\n", what, n / routed);
  std::printf("  the same secure-queue writes done directly: %.0f per second\n", n / floor);
  std::printf("  ratio (routing rate / floor rate): %.2f\n", floor / routed);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const size_t n = args.number(0, args.full ? 5000 : 500);
  CO_CTX ctx = start_bench_router(args.path(1, memory_base(0, argv, 1)), "tc_route_bench", configure);
  const char* own = tu_task(ctx)->ctl->own_dsu;
  const std::vector<uint8_t> one = sl_test::distribution(240, false, own, sl_test::destinations({"NET2.T"}));
  const std::vector<uint8_t> wide = sl_test::distribution(240, false, own, sl_test::destinations({"300*NET2.T"}));
  const double one_routed = route_seconds(ctx, inject(ctx, one, n));
  clear(ctx);
  const double one_floor = floor_seconds(ctx, one, {}, n);
  clear(ctx);
  const size_t m = n / 10 + 1;
  const double wide_routed = route_seconds(ctx, inject(ctx, wide, m));
  clear(ctx);
  const double wide_floor =
      floor_seconds(ctx, wide, {static_cast<uint16_t>(SL_HDR_LEN + 32 * 256), static_cast<uint16_t>(SL_HDR_LEN + 32 * 44)}, m);
  report("one destination", n, one_routed, one_floor);
  report("300 destinations on one connection", m, wide_routed, wide_floor);
  coi_term_task(ctx, 0);
  return 0;
}
