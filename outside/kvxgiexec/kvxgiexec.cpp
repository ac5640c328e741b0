// kvxgiexec: the request executor of the administration GUI. It serves
// every GUI shared area of its installation ("GI" and eight hexadecimal
// digits, found in the base library's shared-memory table): each area in a
// thread with a task of its own, since the server keeps one session per
// task. Each block handed off in an area goes through rb_api and its answer
// back in place (giexec.h; ui/gi_area.h has the protocol).
//
// Per area it puts its process id at 34740 once it serves the area, so that
// a waiting GUI process can tell when it has gone, and never writes the
// password field at 276. On SIGTERM it sets quit_all (298) in every area it
// serves, answers the block it holds and ends; an area no GUI process holds
// any more is let go.
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "outside/kvxgiexec/giexec.h"
#include "outside/kvxrb/kvxrb.h"
#include "ui/gi_area.h"

namespace {

std::atomic<bool> ending{false};

constexpr int32_t kSliceMs = 250;

// The areas in the shared-memory table now.
std::vector<std::string> current_areas() {
  std::vector<std::string> out;
  co_req_croca_sema4();
  for (const CO_SMCB& e : croca->smcb)
    if (e.name[0] != '\0' && e.count > 0)
      if (std::string a = giexec_area_of_label(e.name); !a.empty()) out.push_back(a);
  co_clear_croca_sema4();
  return out;
}

// How many tasks hold the area's segment.
int holders(const std::string& name) {
  const std::string label = "QLonm:" + name;
  int n = 0;
  co_req_croca_sema4();
  for (const CO_SMCB& e : croca->smcb)
    if (label == e.name) n = e.count;
  co_clear_croca_sema4();
  return n;
}

// Serves one area until the executor ends or the area's run is over.
void serve_area(std::string name) {
  CO_CTX ctx = co_init_task("kvxgiexec", 0, 1);
  if (ctx == nullptr) return;
  auto* area = static_cast<gi_shared_area*>(co_shmfind(ctx, name.c_str()));
  rbapi_access access{};
  if (area == nullptr || gi_load(area->area_size) != GI_AREA_SIZE ||
      gi_rb_cf_init(ctx, &access, name.c_str()) != 0) {
    if (area != nullptr) co_free_int(ctx, area, "serve_area");
    coi_term_task(ctx, 0);
    return;
  }
  gi_store(area->executor_pid, static_cast<uint32_t>(getpid()));
  GiexecSession session;
  while (!ending.load()) {
    if (co_req_sema4(ctx, access.start_sem, kSliceMs) != 0) {
      // The run is over once no GUI process holds the area but this one.
      if (gi_load(area->n_processes) == 0 && holders(name) <= 1) break;
      continue;
    }
    giexec_serve_block(ctx, area, session, rb_api);
    if (ending.load()) gi_store(area->quit_all, uint16_t{1});
    co_clear_sema4(ctx, access.ended_sem);
  }
  gi_store(area->quit_all, uint16_t{1});
  co_free_int(ctx, area, "serve_area");
  coi_term_task(ctx, 0);
}

uint16_t giexec_main(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  // SIGTERM is taken by this thread alone, between its scans (the area
  // threads inherit the mask): every area learns of the end before the
  // program goes.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const int term_fd = signalfd(-1, &term, SFD_CLOEXEC);
  if (term_fd < 0) return 1;
  std::map<std::string, std::thread> served;
  for (;;) {
    for (const std::string& name : current_areas())
      if (served.count(name) == 0) served.emplace(name, std::thread(serve_area, name));
    pollfd p{term_fd, POLLIN, 0};
    if (poll(&p, 1, kSliceMs) > 0) break;
  }
  close(term_fd);
  co_trc2(ctx, 2, 0, "kvxgiexec", "ending: %zu areas served", served.size());
  ending.store(true);
  for (auto& [name, thread] : served) thread.join();
  return 0;
}

}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxgiexec", giexec_main, 0, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
