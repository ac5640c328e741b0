// The simulated agent (sim_agent.h) as a program of its own, for the
// demonstration: one process plays the agents of many targets, each at a
// loopback port of its own, and answers every call of the server with a
// session that takes one work and reports it done.
//
//   kvxtsim <server> <target>=<port>...
//
// It runs in the agent installation that kvxcfg names (its qlon.cfg names
// the server in a SERVER entry; its target password, set with kvxtgtpw, is
// the one the server knows for every target played), logs every step to
// "simagent.log" there (its line "- ready 0" once every port listens) and
// runs until it is ended (SIGTERM). Exit code 1 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "tests/support/sim_agent.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: kvxtsim <server> <target>=<port>...   (kvxcfg names the agent installation)\n");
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

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("kvxcfg");
  if (argc < 3 || dir == nullptr || dir[0] == '\0') return usage();
  std::vector<sim_agent::Target> targets;
  for (int i = 2; i < argc; ++i) {
    sim_agent::Target t;
    if (!parse_target(argv[i], &t)) return usage();
    targets.push_back(t);
  }
  // The process's own task maps the installation before any call.
  if (co_init_task("kvxtsim", 0, 1) == nullptr) {
    std::fprintf(stderr, "kvxtsim: the installation %s cannot be used\n", dir);
    return 1;
  }
  const std::string log = (std::filesystem::path(dir) / "simagent.log").string();
  std::filesystem::remove(log);
  sim_agent::play(argv[1], targets, log);
}
