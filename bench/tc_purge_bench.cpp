// The router's queue purge: a queue of 10,000 distributions on one
// connection purged by the operator's command (command area, answer first,
// then every entry: its secure-list entry read, its correlator registered
// and logged, its transmission entry removed, the entry discarded), all
// under MRXNGSND, so that every sender of every connection waits that long;
// beside the floor of the same secure-list deletes done directly. The ratio
// is the purge's time over the floor's.
//
//   bench/tc_purge_bench [--full] [entries] [directory of the installation]
//
// The transmission list holds 20 entries per connection at least: the
// server has 501 connections, the queue is the first one's.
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

constexpr int kConns = 501;

void configure(CO_CTX ctx) {
  using namespace router_fixture;
  for (int i = 0; i < kConns; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CONN%03d", i);
    check(put_conn(ctx, connection(name)) == 0, "connection");
  }
  check(put_routes(ctx, RTE_TCPIP, {route("NET2", "*", "CONN000")}) == 0, "routes");
  check(put_snads(ctx, {4, 0, 120, 300}) == 0, "SNA/DS configuration");
}

// `n` distributions routed onto CONN000's queue as the main loop routes
// them: their element ids.
std::vector<uint16_t> queue(CO_CTX ctx, const std::vector<uint8_t>& entry, size_t n) {
  TU_TASK* t = tu_task(ctx);
  std::vector<uint16_t> ids(n);
  for (uint16_t& id : ids) {
    togen tg{};
    check(co_add_secq(ctx, t->sl_q, entry.data(), static_cast<uint16_t>(entry.size()), &id, &tg) == 0, "entry");
    int16_t free_entries = 0;
    tu_tx_chk(ctx, &free_entries);
    tc_route_dist(ctx, id, &tg, free_entries);
    check(tc_tws(ctx)->tx_needed == 0, "room on the transmission list");
  }
  return ids;
}

// The operator's queue purge, run as the router's main loop runs it.
double purge_seconds(CO_CTX ctx, size_t n) {
  MRXNGCTL* c = tu_task(ctx)->ctl;
  c->cmd_type = 5;
  std::memset(c->cmd_conn, 0, sizeof c->cmd_conn);
  std::memcpy(c->cmd_conn, "CONN000", 7);
  c->cmd_pending = 1;
  const auto start = Clock::now();
  tca_admin_cmd(ctx);
  const double s = seconds_since(start);
  check(c->cmd_result == 0 && c->purge_total == n && c->purge_left == 0 && c->purge_running == 0, "purge");
  return s;
}

double floor_seconds(CO_CTX ctx, const std::vector<uint16_t>& ids) {
  TU_TASK* t = tu_task(ctx);
  const auto start = Clock::now();
  for (uint16_t id : ids) check(co_delelt_secq(ctx, t->sl_q, id) == 0, "delete");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const size_t n = args.number(0, 10000);
  CO_CTX ctx = start_bench_router(args.path(1, memory_base(0, argv, 1)), "tc_purge_bench", configure);
  const std::vector<uint8_t> one =
      sl_test::distribution(240, false, tu_task(ctx)->ctl->own_dsu, sl_test::destinations({"NET2.T"}));
  queue(ctx, one, n);
  const double purged = purge_seconds(ctx, n);
  const std::vector<uint16_t> ids = queue(ctx, one, n);
  const double floor = floor_seconds(ctx, ids);
  std::printf("queue purge of %zu distributions: %.3f s (every sender waits that long)\n", n, purged);
  std::printf("  the same secure-list deletes done directly: %.3f s\n", floor);
  std::printf("  ratio (purge / direct deletes): %.2f\n", purged / floor);
  coi_term_task(ctx, 0);
  return 0;
}
