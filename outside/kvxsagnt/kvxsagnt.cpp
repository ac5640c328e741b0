// The service program of a machine, a stand-in for the one that runs the
// system: started by the service control manager (plat::service_start) with
// the command line of its service, it starts the programs it is told to
// start, reports itself running, and on a stop control (or SIGTERM, the
// machine shutting down) ends them and reports itself stopped.
//
//   kvxsagnt <mode>     service "Quillon"
//   kvxsagn1 <mode>     service "Quillon (Act)"
// The mode is the last character of the command line: 'X' normal operation,
// 'A' activation, 'D' disabled (nothing is started; the program ends).
//
// What to start comes from platform.ini, section [kvxsagnt]: the key
// "normal" for 'X' and "activation" for 'A', each a list of command lines
// separated by ';' (a command line: program, blank, arguments). Nothing is
// started when the key is absent.
//
// Ending the programs: SIGTERM first (a task of the system ends its task
// and frees its slot on it), SIGKILL after kEndGraceMs for any left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/services.h"
#include "platform/sysinfo.h"

namespace {

constexpr int kPollMs = 200;
constexpr int kEndGraceMs = 5000;

volatile sig_atomic_t g_shutdown = 0;

void on_shutdown(int) { g_shutdown = 1; }

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    size_t end = std::min(text.find(separator), text.size());
    std::string_view part = text.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

std::vector<plat::Process> start_programs(const std::string& list) {
  std::vector<plat::Process> started;
  for (const std::string& command : split(list, ';')) {
    std::vector<std::string> words = split(command, ' ');
    std::string program = words.front();
    words.erase(words.begin());
    plat::Process process;
    if (int err = process.spawn(program, words)) {
      std::fprintf(stderr, "kvxsagnt: cannot start %s: %s\n", program.c_str(), std::strerror(err));
      continue;
    }
    started.push_back(std::move(process));
  }
  return started;
}

void end_programs(std::vector<plat::Process>& programs) {
  int code;
  for (plat::Process& p : programs)
    if (p.wait(0, code) == ETIMEDOUT) kill(p.pid(), SIGTERM);  // still our unreaped child: the id is its own
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndGraceMs);
  for (plat::Process& p : programs) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (p.wait(static_cast<int>(std::max<long>(left.count(), 0)), code) == ETIMEDOUT) {
      p.terminate();
      p.wait(-1, code);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view self = argv[0];
  self.remove_prefix(std::min(self.rfind('/') + 1, self.size()));
  const bool activation_service = self.starts_with("kvxsagn1");
  const char* service = activation_service ? "Quillon (Act)" : "Quillon";
  const char mode = argc > 1 && argv[argc - 1][0] != '\0' ? argv[argc - 1][std::strlen(argv[argc - 1]) - 1] : 'X';
  if (mode == 'D') return 0;

  plat::ServiceRun run;
  if (int err = run.begin(service)) {
    std::fprintf(stderr, "kvxsagnt: service %s cannot run: %s\n", service, std::strerror(err));
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_shutdown;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  std::optional<std::string> list = plat::platform_setting("kvxsagnt", mode == 'A' ? "activation" : "normal");
  std::vector<plat::Process> programs = start_programs(list.value_or(""));
  run.set_state(plat::ServiceState::running);
  while (!g_shutdown && !run.wait_stop(kPollMs)) {
  }
  run.set_state(plat::ServiceState::stop_pending);
  end_programs(programs);
  run.end();
  return 0;
}
