// The simulated agent (sim_agent.h) as a program of its own, for the
// demonstration: one process plays the agents of many targets, each at a
// loopback port of its own, and answers every call of the server with a
// session that takes one work and reports it done.
//
//   kvxtsim targets <target>=<port>...
//       Run in the server's installation: writes each target into its
//       database as a local client at 127.0.0.1 and that port over TCP/IP,
//       its distribution window always open, whose target password is the
//       first line of standard input (the agent installation's own); a
//       running scheduler is told to read its target table again.
//   kvxtsim play <server> <target>=<port>...
//       Run in the agent installation (its qlon.cfg names <server> in a
//       SERVER entry, kvxtgtpw set its target password): listens at every
//       port, logs every step to "simagent.log" there (its line "- ready 0"
//       once every port listens) and runs until it is ended (SIGTERM).
//
// kvxcfg names the installation. The password is never taken from the
// command line, printed or logged. Exit code 0, or 1 with the reason on
// standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/task.h"
#include "mora/rbas/tests/rbas_sts_records.h"
#include "tests/support/sim_agent.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kvxtsim targets <target>=<port>...          (the target password on standard input)\n"
               "       kvxtsim play <server> <target>=<port>...\n"
               "kvxcfg names the installation\n");
  return 1;
}

// "<name>=<port>" with a port from 1 to 65535; false otherwise.
bool parse_target(const std::string& word, sim_agent::Target* t) {
  const size_t eq = word.find('=');
  if (eq == 0 || eq == std::string::npos || eq + 1 == word.size()) return false;
  char* end = nullptr;
  const unsigned long port = std::strtoul(word.c_str() + eq + 1, &end, 10);
  if (*end != '\0' || port == 0 || port > 65535) return false;
  t->name = word.substr(0, eq);
  t->port = static_cast<uint16_t>(port);
  return true;
}

int put_targets(CO_CTX ctx, const std::vector<sim_agent::Target>& targets) {
  char pwd[32] = {};
  if (std::fgets(pwd, sizeof pwd, stdin) == nullptr) pwd[0] = '\0';
  pwd[std::strcspn(pwd, "\r\n")] = '\0';
  int rc = 0;
  if (pwd[0] == '\0' || std::strlen(pwd) > 16) {
    std::fprintf(stderr, "kvxtsim: the target password (1 to 16 characters) is read from standard input\n");
    rc = 1;
  }
  for (size_t i = 0; rc == 0 && i < targets.size(); ++i) {
    const sim_agent::Target& t = targets[i];
    if (uint16_t db = sts_records::put_target(ctx, t.name, CO_PROT_TCP, "127.0.0.1", t.port, pwd); db != 0) {
      std::fprintf(stderr, "kvxtsim: the target %s could not be written (0x%04X)\n", t.name.c_str(), db);
      rc = 1;
    }
  }
  std::memset(pwd, 0, sizeof pwd);
  if (rc == 0 && co_set_signal(ctx, EV_CFG, 1) != 0) {
    std::fprintf(stderr, "kvxtsim: the scheduler could not be told of the new targets\n");
    rc = 1;
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("kvxcfg");
  const bool play = argc >= 4 && std::strcmp(argv[1], "play") == 0;
  if (dir == nullptr || dir[0] == '\0' || (!play && (argc < 3 || std::strcmp(argv[1], "targets") != 0)))
    return usage();
  std::vector<sim_agent::Target> targets;
  for (int i = play ? 3 : 2; i < argc; ++i) {
    sim_agent::Target t;
    if (!parse_target(argv[i], &t)) return usage();
    targets.push_back(t);
  }
  // The process's own task maps the installation before anything else.
  CO_CTX ctx = co_init_task("kvxtsim", 0, 1);
  if (ctx == nullptr) {
    std::fprintf(stderr, "kvxtsim: the installation %s cannot be used\n", dir);
    return 1;
  }
  if (!play) {
    const int rc = put_targets(ctx, targets);
    coi_term_task(ctx, kTermNormal);
    return rc;
  }
  const std::string log = (std::filesystem::path(dir) / "simagent.log").string();
  std::filesystem::remove(log);
  sim_agent::play(argv[2], targets, log);
}
