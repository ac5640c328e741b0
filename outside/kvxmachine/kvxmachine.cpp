// kvxmachine: the machine of one installation, as a stand-in. The
// installation stands for a machine of its own, so its restarts are
// simulated, never done to the host:
//
//   kvxmachine            (the installation is the one kvxcfg names)
//
// Boot: the machine's boot time becomes now (plat::set_boot_time, which
// the agent's reboot check reads) and every service of the installation
// whose start type is automatic is started (plat::service_start). A
// machine declared as Windows 95 has no services: the program that each
// value of its RunServices key names is started instead, without
// arguments (a name given with the Windows extension ".exe" is the program
// of that name without it when only that one is there). A machine
// declared as Windows 3.1 starts nothing: its RUN line is not played.
//
// Restart: a new line of `.platform/restart.log` (plat::request_restart,
// which co_reboot calls) ends every process started since the boot -
// SIGTERM, then SIGKILL after kEndGraceMs - and the machine boots again.
// The launcher is a child subreaper: a process that its parent left
// behind (a detached service program, a grandchild) becomes its child, so
// none escapes. Nothing else on the host is touched.
//
// SIGTERM or SIGINT to the launcher ends the machine's processes the same
// way and then the launcher (exit code 0).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/boot_time.h"
#include "platform/install.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/settings_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPollMs = 50;
// A program of the system ends in order within 20 s of its stop request
// (the task skeleton's watchdog ends it then); the kill comes only after
// that and a little more, so that no orderly end is cut short.
constexpr int kEndGraceMs = 25000;
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kRunServicesKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr std::string_view kWindowsExtension = ".exe";

volatile sig_atomic_t g_end = 0;
void on_end(int) { g_end = 1; }

off_t restart_log_size() {
  struct stat st {};
  return ::stat(plat::platform_path("restart.log").c_str(), &st) == 0 ? st.st_size : 0;
}

void reap() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// The processes below this one: children, theirs, and so on.
std::vector<pid_t> descendants() {
  std::vector<std::pair<pid_t, pid_t>> links;  // pid, parent
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    links.emplace_back(std::stoi(name), parent);
  }
  std::set<pid_t> below = {::getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : links)
      if (below.count(parent) && below.insert(pid).second) grew = true;
  }
  below.erase(::getpid());
  return {below.begin(), below.end()};
}

// Every process of the machine ends: the stop signal, then the kill.
void stop_everything() {
  for (pid_t pid : descendants()) ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndGraceMs);
  while (!descendants().empty() && std::chrono::steady_clock::now() < until) {
    reap();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // Killed until none is left: a process may start another while it ends.
  for (std::vector<pid_t> left = descendants(); !left.empty(); left = descendants()) {
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    reap();
  }
  reap();
}

// A program named as on the machine the name comes from.
std::string local_program(std::string program) {
  std::error_code ec;
  if (fs::exists(program, ec) || !program.ends_with(kWindowsExtension)) return program;
  program.resize(program.size() - kWindowsExtension.size());
  return program;
}

void start_run_services() {
  std::vector<plat::RegValue> values;
  if (plat::reg_enum_values(plat::kHiveLocalMachine, kRunServicesKey, values) != 0) return;
  for (const plat::RegValue& value : values) {
    std::string program;
    if (plat::reg_query_string(plat::kHiveLocalMachine, kRunServicesKey, value.name, program) != 0) continue;
    plat::Process process;
    if (int err = process.spawn(local_program(program), {}))
      std::fprintf(stderr, "kvxmachine: cannot start %s: %s\n", program.c_str(), std::strerror(err));
  }
}

void start_services() {
  if (plat::services_available() != 0) {
    start_run_services();
    return;
  }
  std::vector<std::string> names;
  if (plat::reg_enum_keys(plat::kHiveLocalMachine, kServicesKey, names) != 0) return;
  for (const std::string& name : names) {
    plat::ServiceConfig config;
    if (plat::service_query_config(name, config) != 0 || config.start_type != plat::StartType::automatic) continue;
    if (int err = plat::service_start(config.name))
      std::fprintf(stderr, "kvxmachine: cannot start %s: %s\n", config.name.c_str(), std::strerror(err));
  }
}

void boot() {
  if (int err = plat::set_boot_time(plat::BootClock::now()))
    std::fprintf(stderr, "kvxmachine: cannot set the boot time: %s\n", std::strerror(err));
  start_services();
}

}  // namespace

int main() {
  if (plat::install_dir().empty()) {
    std::fprintf(stderr, "kvxmachine: no installation (kvxcfg)\n");
    return 2;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::fprintf(stderr, "kvxmachine: cannot adopt orphaned processes: %s\n", std::strerror(errno));
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_end;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  while (!g_end) {
    const off_t seen = restart_log_size();
    boot();
    while (!g_end && restart_log_size() == seen) {
      reap();
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    stop_everything();
  }
  return 0;
}
