// arserver: one server's side of the registration tests across two
// installations. It runs in the installation that `kvxcfg` names, as a task
// of its own process with the processing task's work space, and carries out
// its arguments in order, printing one line per command:
//   target <name> <rgn> <ren> <type, hex> <server>   defines a target
//   apply <file>            rq_autoreg_trg on the queue entry in the file
//   show <name>             the stored target: rc, type, server, description,
//                           log level, parameters and hardware entries
//   tree <name> <seq> <status>   a request of the target in that status
//   signal                  the value of the configuration signal
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/qentry.h"
#include "mora/co/sysquery.h"
#include "mora/co/task.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rhpt/rhpt_autoreg.h"
#include "mora/rhpt/tests/ar_tree.h"
#include "mora/rq/rq_tws.h"

namespace {

namespace bytes = co::bytes;

std::string text(const char* f, size_t n) { return std::string(bytes::field_get(f, n)); }

void define(CO_CTX ctx, char** a) {
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(r.get(), 0, sizeof *r);
  bytes::field_put(r->fixed.target_name, a[0]);
  bytes::field_put_padded(r->fixed.rr.rgn, a[1], '\0');
  bytes::field_put_padded(r->fixed.rr.ren, a[2], '\0');
  r->fixed.type = static_cast<uint8_t>(std::stoul(a[3], nullptr, 16));
  r->fixed.mode = DB_TARGET_PUSH;
  bytes::field_put(r->server_name, a[4]);
  const char* key = r->fixed.target_name;
  std::printf("target %s %hx\n", a[0], db_put(ctx, DB_TRG, 1, &key, r.get(), sizeof *r));
}

void apply(CO_CTX ctx, const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes_in((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> entry(RQ_ENTRY_BUF_LEN, 0);
  std::memcpy(entry.data(), bytes_in.data(), std::min(bytes_in.size(), entry.size()));
  const uint16_t rc = rq_autoreg_trg(ctx, reinterpret_cast<QUEUE_ENTRY*>(entry.data()),
                                     static_cast<uint16_t>(bytes_in.size()));
  std::printf("apply %hu\n", rc);
}

void show(CO_CTX ctx, const char* name) {
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  auto p = std::make_unique<DB_TARGET_PARMS>();
  auto h = std::make_unique<DB_TARGET_HW>();
  const char* key = name;
  const uint16_t rc = db_get(ctx, DB_TRG, 1, &key, r.get(), sizeof *r);
  if (rc != 0) {
    std::printf("show %s %hx\n", name, rc);
    return;
  }
  const uint16_t n_parms = db_get(ctx, DB_PRM, 1, &key, p.get(), sizeof *p) == 0 ? p->num_parms : 0;
  std::string hw;
  if (db_get(ctx, DB_THW, 1, &key, h.get(), sizeof *h) == 0)
    for (uint16_t i = 0; i < h->num_hw; ++i)
      hw += text(h->hw[i].name, 81) + "=" + text(h->hw[i].value, 81) + ",";
  std::printf("show %s 0 type=%x server=%s descr=%s log=%u parms=%u hw=%s\n", name, r->fixed.type,
              text(r->server_name, 64).c_str(), text(r->fixed.description, 60).c_str(), r->fixed.log[1], n_parms,
              hw.c_str());
}

void tree(CO_CTX ctx, char** a) {
  req_id id{};
  bytes::field_put(id.user, "USER1");
  bytes::field_put(id.server, rq_tws(ctx)->local_server);
  id.seq_no = static_cast<uint32_t>(std::stoul(a[1]));
  const uint16_t rc = ar_test::put_tree(ctx, id, "SRVB", a[0], static_cast<uint16_t>(std::stoul(a[2])));
  std::printf("tree %s %hx\n", a[0], rc);
}

}  // namespace

int main(int argc, char** argv) {
  CO_CTX ctx = co_init_task("arserver", RQ_TWS_SIZE, 1);
  if (!ctx) return 2;
  // The processing task's own identity, as its start-up finds it.
  RQ_TWS* tws = rq_tws(ctx);
  char own[64] = {};
  co_get_target(ctx, own, nullptr);
  std::memcpy(tws->local_server, own, sizeof own);
  TRG_CNTL head{};
  const char* key = own;
  if (db_get(ctx, DB_TRG, 1, &key, &head, 148) != 0) return 3;
  std::memcpy(&tws->local_rr, &head.rr, sizeof tws->local_rr);
  if (co_read_hw_filter(ctx) != 0) return 4;
  for (int i = 1; i < argc; ++i) {
    const std::string cmd = argv[i];
    if (cmd == "target" && i + 5 < argc) {
      define(ctx, argv + i + 1);
      i += 5;
    } else if (cmd == "apply" && i + 1 < argc) {
      apply(ctx, argv[++i]);
    } else if (cmd == "show" && i + 1 < argc) {
      show(ctx, argv[++i]);
    } else if (cmd == "tree" && i + 3 < argc) {
      tree(ctx, argv + i + 1);
      i += 3;
    } else if (cmd == "signal") {
      uint16_t v = 0;
      co_get_signal(ctx, EV_CFG, &v);
      std::printf("signal %hu\n", v);
    } else {
      std::printf("unknown %s\n", cmd.c_str());
    }
  }
  std::fflush(stdout);
  coi_term_task(ctx, 0);
  return 0;
}
