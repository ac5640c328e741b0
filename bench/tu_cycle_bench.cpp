// The transmission common services' own cost: MU_ID cycles (assign, update,
// unlock, purge, each with its KVXTCMUI writes) and transmission-list cycles
// (add, take, remove), per second, beside the floor of the same secure-queue
// writes done directly (an MU_ID cycle writes four records: the MU_ID record
// added, the registry record updated, the MU_ID record updated, the MU_ID
// record deleted). The ratio is the cycle's rate over the floor's: what the
// registry, its locks and its segments add to the writes it cannot avoid.
//
//   bench/tu_cycle_bench [--full] [cycles] [directory of the installation]
#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "ng/common/tu.h"
#include "tests/support/router_fixture.h"
#include "mora/co/start/start.h"
// No tasks of its own: the router's library links the program-start
// skeleton, which wants both tables.
extern const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

namespace {

using namespace bench;

// The sender's take of an entry: taken, no longer counted ready.
void take(CO_CTX ctx, int32_t idx) {
  TU_TASK* t = tu_task(ctx);
  TU_TX_ENTRY& e = tu_tx_pool(t->tx)[idx];
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "take");
  e.taken = 1;
  e.ready = TC_TX_NOT_READY;
  --t->tx->conn[0].chain[e.prty_idx].xmit_ready;
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "take");
}

// One MU_ID's life on the sending side of connection 0.
void muid_cycle(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  CO_SEM_REC* sem = t->dir_sems[TU_SEND];
  tu_tx_add(ctx, 0, sem, 240, 1);
  const int32_t idx = t->tx->conn[0].chain[0].last;
  take(ctx, idx);
  int32_t mu = 0, row = 0;
  togen tg{};
  tu_muid_assign(ctx, 0, TU_SEND, sem, idx, 1, &tg, &mu, &row);
  TU_MUID_ROW image{};
  image.state = MU_TRANSFER_PENDING;
  tu_muid_update(ctx, 0, TU_SEND, sem, mu, row, MU_UPD_STATE, &image);
  tu_muid_unlock(ctx, 0, TU_SEND, sem, mu);
  tu_muid_purge(ctx, 0, TU_SEND, sem, 0, mu, row);
  tu_tx_remove(ctx, 0, sem, 0, idx);
}

void list_cycle(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  CO_SEM_REC* sem = t->dir_sems[TU_SEND];
  tu_tx_add(ctx, 0, sem, 128, 1);
  const int32_t idx = t->tx->conn[0].chain[2].last;
  take(ctx, idx);
  tu_tx_release(ctx, 0, sem, idx);
  tu_tx_remove(ctx, 0, sem, 0, idx);
}

// The floor: the four writes of an MU_ID cycle straight on a direct queue.
double floor_seconds(CO_CTX ctx, size_t n) {
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, "BENCHMUI", &q, 100, 128, "DX") != CO_OK) die("open");
  const std::vector<uint8_t> rec = record(TU_MUI_REC_LEN, 1);
  uint16_t reg = 0;
  if (co_add_secq(ctx, q, rec.data(), TU_MUI_REC_LEN, &reg, nullptr) != CO_OK) die("add");
  const auto start = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    uint16_t id = 0;
    check(co_add_secq(ctx, q, rec.data(), TU_MUI_REC_LEN, &id, nullptr) == CO_OK, "add");
    check(co_update_secq(ctx, q, rec.data(), TU_MUI_REC_LEN, reg) == CO_OK, "update");
    check(co_update_secq(ctx, q, rec.data(), TU_MUI_REC_LEN, id) == CO_OK, "update");
    check(co_delelt_secq(ctx, q, id) == CO_OK, "delete");
  }
  const double s = seconds_since(start);
  co_delelt_secq(ctx, q, reg);
  co_close_secq(ctx, q);
  return s;
}

template <class F>
double timed(size_t n, F f) {
  const auto start = Clock::now();
  for (size_t i = 0; i < n; ++i) f();
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const size_t n = args.number(0, args.full ? 20000 : 2000);
  make_installation(args.path(1, memory_base(0, argv, 1)), "tu_cycle_bench", true);
  // The segments are the router's, made by its own start over one connection.
  CO_CTX ctx = co_init_task("kvxtc", TC_TWS_SIZE, 1);
  if (router_fixture::configure(ctx, {router_fixture::connection("CONNA")}) != 0) die("configuration");
  if (router_fixture::start(ctx) != 0) die("router start");
  tu_muid_reset(ctx, 0, TU_SEND, tu_task(ctx)->dir_sems[TU_SEND], 1, nullptr);
  const double muid = timed(n, [&] { muid_cycle(ctx); });
  const double lists = timed(n * 10, [&] { list_cycle(ctx); });
  const double floor = floor_seconds(ctx, n);
  std::printf("MU_ID cycles (assign, update, unlock, purge; 4 KVXTCMUI writes): %.0f per second\n", n / muid);
  std::printf("the same writes straight on a secure queue:                  %.0f per second\n", n / floor);
  std::printf("ratio (cycle rate / floor rate): %.2f\n", floor / muid);
  std::printf("transmission-list cycles (add, take, release, remove): %.0f per second\n", n * 10 / lists);
  coi_term_task(ctx, 0);
  return 0;
}
