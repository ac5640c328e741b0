// The inventory of this machine's installed packages by the agent: our
// inventory program (kvxinv) writes the three files, and the inventory
// processor sends them to the block peer in the task's hook, which answers
// every block as an accepting server. The outside reference is
// `dpkg-query -W` alone, the listing the program starts from. Prints both
// times, the ratio, the entries and the blocks sent, and how our time
// splits between the program and the send.
//
//   cmps_inv_bench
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
  w->rrs.reqtype = RET_INV_REQ;
  init_invntry_rpt(ctx, w->rrs.reqdata, w->rrs.report);
  const auto t = bench::Clock::now();
  uint32_t exit_code = 0;
  const std::string command = program + " " + dir.string() + " " + (dir / "params.in").string();
  check(cm_run_command(ctx, command.c_str(), nullptr, &exit_code) == 0 && exit_code == 0, "kvxinv");
  const double program_s = bench::seconds_since(t);
  const uint16_t rc = retrieve_inv_rp(ctx);
  const double ours = bench::seconds_since(t);
  check(rc == 0 && cm_result_of(&w->rrs)->status == 0, "retrieve_inv_rp");
  const double reference = bench::run_reference("dpkg-query -W > /dev/null");
  check(reference >= 0, "dpkg-query");
  std::printf("inventory of %zu packages: kvxinv + send %8.3f s   dpkg-query -W %8.3f s   ratio %6.2f   blocks sent %zu\n",
              n_entries, ours, reference, ours / reference, n_blocks);
  std::printf("  of it kvxinv (dpkg-query, three files written and flushed) %8.3f s, the send %8.3f s\n", program_s,
              ours - program_s);
  fs::remove_all(dir);
  return 0;
}
