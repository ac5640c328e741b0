// The inventory of this machine's installed packages by the agent: our
// inventory program (kvxinv) writes the three files, and the inventory
// processor sends them to the block peer in the task's hook, which answers
// every block as an accepting server. The outside reference is
// `dpkg-query -W` alone, the listing the program starts from. Both run
// kRounds times in turn, so that one flush that waits behind another
// program's writes on a shared disk does not make the figure: prints the
// median times (and the range), their ratio, the entries and the blocks of
// one inventory, and how our median time splits between the program and
// the send.
//
//   cmps_inv_bench
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "agent/cmps_inventory.h"
#include "bench/bench_util.h"
#include "bench/cf_bench_tree.h"
#include "mora/co/token.h"
#include "mora/rb/rb_api.h"
#include "platform/process.h"
#include "tests/support/rb_peer.h"

namespace {

namespace fs = std::filesystem;
using bench::check;
using bench::median;

constexpr size_t kRounds = 7;

}  // namespace

int main() {
  const fs::path dir = bench::make_installation(fs::temp_directory_path(), "cmpsinv", false);
  fs::create_directories(dir / "work");
  CO_CTX ctx = co_init_task("kvxcmps", DACA_TWS_SIZE, 1);
  check(ctx != nullptr, "co_init_task");
  std::vector<uint8_t> req(DACA_BUFFER_SIZE, 0), work(DACA_BUFFER_SIZE, 0), tokens(CM_TOKENS_SIZE, 0);
  DACA_TWS* w = daca(ctx);
  w->daca_req = req.data();
  w->daca_work = work.data();
  w->tokens = reinterpret_cast<CO_TOKEN_LIST*>(tokens.data());
  std::snprintf(w->base_path, sizeof w->base_path, "%s/", dir.c_str());
  std::snprintf(w->work_path, sizeof w->work_path, "%s", (dir / "work").c_str());
  std::snprintf(w->process.rrs_path, sizeof w->process.rrs_path, "%s", (dir / "work" / "rrstatus").c_str());
  std::memcpy(w->startapi + RB_ON_TARGET, "ws1", 3);
  // The peer keeps no copy of the blocks (a server keeps none): the scripts
  // count them instead.
  rb_peer::ScriptedPeer peer(ctx);
  peer.record(false);
  size_t n_blocks = 0, n_entries = 0;
  for (uint16_t code : {rb_code('A', 'C'), rb_code('P', 'R'), rb_code('A', 'M'), rb_code('U', 'C'), RB_ADD_ENTRY})
    peer.answer(code, [&, code](std::span<uint8_t>) {
      ++n_blocks;
      n_entries += code == rb_code('A', 'C');
      return uint16_t(0);
    });
  peer.answer(RB_QUERY_ENTRY, [&](std::span<uint8_t>) {
    ++n_blocks;
    return uint16_t(0x2002);
  });

  const std::string program = (fs::path(plat::program_dir()).parent_path() / "bin" / "kvxinv").string();
  std::ofstream(dir / "params.in") << "SITE=bench\n";
  const std::string command = program + " " + dir.string() + " " + (dir / "params.in").string();
  std::vector<double> ours, programs, references;
  for (size_t round = 0; round < kRounds; ++round) {
    w->rrs.reqtype = RET_INV_REQ;
    w->rrs.minst = 0;  // each round a new request, not the one just completed
    init_invntry_rpt(ctx, w->rrs.reqdata, w->rrs.report);
    const auto t = bench::Clock::now();
    uint32_t exit_code = 0;
    check(cm_run_command(ctx, command.c_str(), nullptr, &exit_code) == 0 && exit_code == 0, "kvxinv");
    programs.push_back(bench::seconds_since(t));
    const uint16_t rc = retrieve_inv_rp(ctx);
    ours.push_back(bench::seconds_since(t));
    check(rc == 0 && cm_result_of(&w->rrs)->status == 0, "retrieve_inv_rp");
    references.push_back(bench::run_reference("dpkg-query -W > /dev/null"));
    check(references.back() >= 0, "dpkg-query");
  }
  const double our_s = median(ours), reference_s = median(references);
  std::printf("inventory of %zu packages: kvxinv + send %8.3f s   dpkg-query -W %8.3f s   ratio %6.2f   blocks sent %zu\n",
              n_entries / kRounds, our_s, reference_s, our_s / reference_s, n_blocks / kRounds);
  std::printf("  medians of %zu rounds in turn; kvxinv + send %.3f-%.3f s, dpkg-query -W %.3f-%.3f s\n", kRounds,
              *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()),
              *std::min_element(references.begin(), references.end()),
              *std::max_element(references.begin(), references.end()));
  std::printf("  of it kvxinv (dpkg-query, three files written and flushed) %8.3f s, the send %8.3f s\n",
              median(programs), our_s - median(programs));
  fs::remove_all(dir);
  return 0;
}
