// The drivers as the crash tests of the change-management process install
// them, under the names kvxcmi, kvxcmr, kvxcma and kvxcmu, and the activate
// driver as kvxcmt1 (the task is chosen by the program's name): the real
// driver, unless the environment asks for a crash or an obstacle.
//
//   KVXTCMI_KILL_AT=<n>   the driver runs in a child of its own, armed to be
//                         killed at the n-th write, flush, rename, directory
//                         creation or directory flush of its files (0: never);
//                         when the child is killed, so is the process that
//                         called the driver, before it sees the driver end:
//                         the agent and its driver die together at that point.
//   KVXTCMI_POINTS=<path> the number of points the child passed, a line added
//                         there by each run that ends unkilled (to size a
//                         kill loop).
//   KVXTCMI_RUNS=<path>   each run of a driver adds a line there as it
//                         starts, its request "<user> <server> <number>"; with
//   KVXTCMI_KILL_RUN=<k>  only the k-th run is armed with KVXTCMI_KILL_AT.
//   KVXTCMI_ENDS=<path>   each run that ends unkilled adds a line there, its
//                         request and the state and recall action it left in
//                         its slot of the request status file: "<user>
//                         <server> <number> <dsst> <dsact>". With the lines
//                         of KVXTCMI_RUNS it shows how often a request's
//                         driver ran to its end and how it ended: a kill
//                         loop's oracle of an install done twice.
//   KVXTCMI_BLOCK_BACKUPS the install driver finds a file where the backup
//                         copies' directories must go in the request's backup
//                         subdirectory, which the process made just before
//                         the call: its backups then fail.
//   KVXTCMI_FULL_DISK     the activate driver finds the disk full: the first
//                         directory it creates fails with ENOSPC.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "agent/cmdp.h"
#include "agent/cma/cma.h"
#include "agent/cmi/cmi.h"
#include "agent/cmr/cmr.h"
#include "agent/cmt/cmt.h"
#include "agent/cmu/cmu.h"
#include "mora/co/bytes.h"
#include "mora/co/start/start.h"
#include "platform/fault.h"
#include "platform/sysinfo.h"

namespace {

void block_backups(CO_CTX ctx, const char* status_path) {
  auto r = std::make_unique<RRS>();
  if (cm_load_status(ctx, status_path, r.get(), 0) != 0) return;
  const std::string c_root = plat::drive_root('C').value_or("");
  const std::string first = c_root.substr(0, c_root.find('/', 1));
  std::ofstream(std::string(r->backup_subdir) + first) << "in the way";
}

// The request of the status file the driver runs on, "<user> <server>
// <number>", and with `slot` the state and recall action of the driver's
// slot; "-" when it cannot be read.
std::string request_line(CO_CTX ctx, int argc, char** argv, bool slot) {
  auto r = std::make_unique<RRS>();
  if (argc < 2 || cm_load_status(ctx, argv[1], r.get(), 0) != 0) return "-";
  std::ostringstream line;
  line << co::bytes::field_get(r->rid.user) << ' ' << co::bytes::field_get(r->rid.server) << ' ' << r->rid.seq_no;
  if (slot && r->cfi >= 0 && r->cfi < CM_SLOTS) line << ' ' << r->slot[r->cfi].dsst << ' ' << r->slot[r->cfi].dsact;
  return line.str();
}

// True when this run is the one to arm (every run unless KVXTCMI_KILL_RUN).
bool armed_run(CO_CTX ctx, int argc, char** argv) {
  const char* runs = std::getenv("KVXTCMI_RUNS");
  const char* kill_run = std::getenv("KVXTCMI_KILL_RUN");
  if (runs == nullptr) return true;
  long n = 1;
  {
    std::ifstream in(runs);
    for (std::string line; std::getline(in, line);) ++n;
  }
  std::ofstream(runs, std::ios::app) << request_line(ctx, argc, argv, false) << "\n";
  return kill_run == nullptr || std::atol(kill_run) == n;
}

// The run as KVXTCMI_KILL_AT arms it.
uint16_t run_armed(CO_TASK_FUNC driver, CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  const char* kill_at = std::getenv("KVXTCMI_KILL_AT");
  const bool armed = armed_run(ctx, argc, argv);
  if (kill_at == nullptr || !armed) return driver(ctx, entry, argc, argv);
  const pid_t child = fork();
  if (child == 0) {
    plat::FaultPlan plan;
    plan.mode = plat::FaultMode::kill;
    plan.at = std::atol(kill_at) > 0 ? std::atol(kill_at) : 1L << 40;
    plan.layers = plat::kFaultFiles;
    plat::fault_arm(plan);
    const uint16_t rc = driver(ctx, entry, argc, argv);
    const long passed = plat::fault_points();
    plat::fault_disarm();
    if (const char* points = std::getenv("KVXTCMI_POINTS")) std::ofstream(points, std::ios::app) << passed << "\n";
    _exit(rc & 0xFF);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
    kill(getppid(), SIGKILL);
    for (;;) raise(SIGKILL);
  }
  return WIFEXITED(status) ? uint16_t(WEXITSTATUS(status)) : uint16_t(1);
}

uint16_t crashing(CO_TASK_FUNC driver, CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  const uint16_t rc = run_armed(driver, ctx, entry, argc, argv);
  if (const char* ends = std::getenv("KVXTCMI_ENDS"))
    std::ofstream(ends, std::ios::app) << request_line(ctx, argc, argv, true) << "\n";
  return rc;
}

uint16_t crashing_ci(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  if (std::getenv("KVXTCMI_BLOCK_BACKUPS") && argc > 1) block_backups(ctx, argv[1]);
  return crashing(mrxci, ctx, entry, argc, argv);
}
uint16_t crashing_cr(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  return crashing(kvxcmr::mrxcr, ctx, entry, argc, argv);
}
uint16_t crashing_ca(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  return crashing(kvxcma::mrxca, ctx, entry, argc, argv);
}
uint16_t crashing_cu(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  return crashing(kvxcmu::mrxcu, ctx, entry, argc, argv);
}

uint16_t full_disk_ct(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  if (std::getenv("KVXTCMI_FULL_DISK") == nullptr) return kvxcmt::mrxct(ctx, entry, argc, argv);
  plat::FaultPlan plan;
  plan.mode = plat::FaultMode::fail;
  plan.layers = plat::kFaultFiles;
  plan.ops = plat::kFaultMkdir;
  plan.err = ENOSPC;
  plat::fault_arm(plan);
  const uint16_t rc = kvxcmt::mrxct(ctx, entry, argc, argv);
  plat::fault_disarm();
  return rc;
}

}  // namespace

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcmi", crashing_ci, CMI_TWS_SIZE, nullptr},
                                              {"kvxcmr", crashing_cr, CMR_TWS_SIZE, nullptr},
                                              {"kvxcma", crashing_ca, CMA_TWS_SIZE, nullptr},
                                              {"kvxcmu", crashing_cu, CMU_TWS_SIZE, nullptr},
                                              {"kvxcmt1", full_disk_ct, CMT_TWS_SIZE, nullptr},
                                              {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
