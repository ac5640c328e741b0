// Start-up registration, service control and stop (see service.h).
//
// Activation switch, per machine:
//   normal:  "Quillon" automatic, command line ending in 'X'; "Quillon (Act)"
//            disabled, ending in 'D'; no marker file $QLONBASE/kvxact.
//   pending: "Quillon" disabled ('D'); "Quillon (Act)" automatic ('A'); on a
//            machine without services the marker file and the kvxinit1 start
//            entry (RunServices on 95, the RUN line of WIN.INI on 3.1).
// co_dam_bootup(1) enters the pending state, any other action the normal
// one; the service program and kvxinit1 act on it at the next boot.
//
// Names on this platform: programs are files without ".exe" and modules
// "lib<name>.so"; the registry value and the RUN line keep the names with
// ".exe" (program start ignores the suffix).
//
// Stopping a slot's process: the slot only names a process id, which may be
// stale (its program ended without freeing the slot, and the id now belongs
// to another process). A process is ended only while it still runs one of
// the programs that the stop operation ends and maps this installation's
// shared objects; otherwise it is gone for the slot, whose slot is freed.
// The calling process is never ended. Each process is ended under the croca
// mutex and waited for before the mutex is given back, so that no process
// dies holding it (which would leave every later task start fatal).
//
// Locks: the stop operations take the croca mutex (rem_term_task takes it
// again, recursively); co_update_svc holds the service database lock.
// Nothing here writes to the message log but the object copy of the
// activation files, which logs a file it cannot open: failures are traced.
#include "mora/co/service.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/ident.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/install.h"
#include "platform/liveness.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "platform/winini.h"

namespace {

constexpr const char* kService = "Quillon";
constexpr const char* kActService = "Quillon (Act)";
constexpr const char* kProgram = "\\kvxsagnt.exe";
constexpr const char* kActProgram = "\\kvxsagn1.exe";
constexpr const char* kRunServicesKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices\\";
constexpr const char* kInitProgram = "kvxinit1.exe";

constexpr int kLockTries = 120;
constexpr uint32_t kLockRetryMs = 5000;
constexpr size_t kCommandLineMax = 511;  // the configuration buffer holds 512 bytes
constexpr size_t kRunLineMax = 256;
constexpr int kEndWaitMs = 5000;

// Files of the activation switch: bin/ under FILE PATH, then FILE PATH.
struct Copy {
  const char* from;
  const char* to;
};
constexpr Copy kBinCopies[] = {
    {"kvxcmam", "kvxcmam1"}, {"kvxcmt", "kvxcmt1"},   {"kvxsagnt", "kvxsagn1"},
    {"kvxinit", "kvxinit1"}, {"libkvxcoact.so", "libkvxcoac1.so"},
};
constexpr Copy kCatalogCopy = {"kvxcomsg.cat", "kvxcoms1.cat"};

// The programs that the stop operations end (task names as slots hold them).
constexpr const char* kAllPrograms[] = {
    "kvxrhmn", "kvxrhpt", "kvxschd", "kvxcmps", "kvxcma", "kvxcmi", "kvxcmr", "kvxcmu",   "kvxcmt1", "kvxni",
    "kvxno",   "kvxsts",  "kvxtr",   "kvxts",   "kvxtc",  "kvxtcpr", "kvxtcps", "kvxtcp", "kvxtcpl", "qlon",
};
constexpr const char* kRbxPrograms[] = {"kvxsrbx", "kvxrbas"};
constexpr const char* kTcPrograms[] = {"kvxtcpl"};
constexpr const char* kGuiCliPrograms[] = {"qlongi", "qlongui"};

struct Group {
  uint16_t bit;
  std::initializer_list<const char*> programs;
};
const Group kGroups[] = {
    {CO_GRP_SCHED, {"kvxschd"}},
    {CO_GRP_CM, {"kvxcmps", "kvxcma", "kvxcmi", "kvxcmr", "kvxcmu", "kvxcmt1"}},
    {CO_GRP_COMM, {"kvxni", "kvxno", "kvxtr", "kvxts", "kvxtc", "kvxtcp", "kvxtcpr", "kvxtcps", "kvxtcpl"}},
    {CO_GRP_STS, {"kvxsts"}},
};

std::string file_path(CO_CTX ctx) {
  char path[256] = "";
  co_get_qlon_path(ctx, path, nullptr);
  return path;
}

// --- the activation copies ---

// Each copy is a new file renamed over the old one, never the old file
// written over: a running activation program or a process that maps the old
// library keeps its image, and a second name of the old file (a link) keeps
// its bytes. A source given as a link is copied as the file it names, so
// that the copy stays what it was when the activation replaces the source.
// A source that is missing is passed over.
void copy_file(CO_CTX ctx, const std::filesystem::path& dir, const Copy& copy) {
  const std::string to = (dir / copy.to).string();
  std::error_code ec;
  const std::string from = std::filesystem::canonical(dir / copy.from, ec).string();
  plat::FileReplace replace(to);
  uint16_t rc = ec ? CO_RC_FILE_NOT_FOUND : co_copy_obj(ctx, from.c_str(), replace.temp().c_str(), nullptr);
  if (rc == CO_OK && replace.commit() == 0) return;
  co_trc2(ctx, 3, TRC_CO, "co_dam_bootup", "Error copying file %s to %s (rc=%hx, step %s)",
          (dir / copy.from).c_str(), to.c_str(), rc, replace.failed_step());
}

void copy_activation_files(CO_CTX ctx) {
  const std::filesystem::path base = file_path(ctx);
  for (const Copy& copy : kBinCopies) copy_file(ctx, base / "bin", copy);
  copy_file(ctx, base, kCatalogCopy);
}

// --- services ---

// The command line with the program name of its program path replaced by
// `program` (given with a leading backslash) and its last character by
// `parameter`; empty when there is no command line.
std::string rewrite_command_line(std::string_view line, std::string_view program, char parameter) {
  if (line.empty()) return {};
  size_t path_end = std::min(line.find(' '), line.size());
  size_t separator = line.substr(0, path_end).find_last_of("/\\");
  size_t name_start = separator == std::string_view::npos ? 0 : separator + 1;
  while (!program.empty() && (program.front() == '\\' || program.front() == '/')) program.remove_prefix(1);
  std::string result = std::string(line.substr(0, name_start)) + std::string(program) + std::string(line.substr(path_end));
  result.back() = parameter;
  return result;
}

// Takes the service database lock, retrying while another holder has it.
uint16_t lock_database(CO_CTX ctx, plat::ServiceDatabaseLock& lock) {
  for (int attempt = 1;; ++attempt) {
    int err = lock.try_lock();
    if (err == 0) return CO_OK;
    if (err != EAGAIN || attempt == kLockTries) {
      co_trc2(ctx, 4, TRC_CO, "co_update_svc", "Can't lock the service database, errno=%d", err);
      return CO_RC_SVC_LOCKED;
    }
    co_trc2(ctx, 2, TRC_CO, "co_update_svc", "Service database locked, try %d", attempt);
    co_delay(ctx, kLockRetryMs);
  }
}

// --- start entries of a machine without services ---

bool is_separator(char c) { return c == ',' || c == ' '; }

// Removes every `name` (as a whole entry, ignoring case) together with the
// separator that directly follows it.
void remove_entry(std::string& line, std::string_view name) {
  size_t at = 0;
  while (at + name.size() <= line.size()) {
    bool whole = (at == 0 || is_separator(line[at - 1])) &&
                 (at + name.size() == line.size() || is_separator(line[at + name.size()]));
    if (whole && strncasecmp(line.c_str() + at, name.data(), name.size()) == 0) {
      size_t end = at + name.size();
      line.erase(at, end - at + (end < line.size() ? 1 : 0));
    } else {
      ++at;
    }
  }
}

// The RUN line without the system's own start entries.
std::string run_line_without_ours(std::string line) {
  for (std::string_view name : {"kvxcmam1.exe", "kvxcmps.exe", kInitProgram}) remove_entry(line, name);
  return line;
}

uint16_t start_entry_step(CO_CTX ctx, uint16_t action) {
  const char* base = std::getenv("QLONBASE");
  if (base == nullptr) {
    co_trc2(ctx, 4, TRC_CO, "co_dam_bootup", "QLONBASE not set");
    return CO_RC_START_ENTRY;
  }
  const std::string marker = std::string(base) + "/kvxact";
  if (action != 1) {
    ::unlink(marker.c_str());
    return CO_OK;
  }
  uint32_t word = 0;
  plat::os_version_word(word);
  const bool is_95 = (word & 0xFF) >= 4;
  std::string run_start;
  if (is_95) {
    int err = plat::reg_create_key(plat::kHiveLocalMachine, kRunServicesKey);
    co_trc2(ctx, 2, TRC_CO, "co_dam_bootup", "RegCreateKey RunServices, rc=%d", err);
    err = plat::reg_set_string(plat::kHiveLocalMachine, kRunServicesKey, kService,
                               file_path(ctx) + "bin/" + kInitProgram);
    co_trc2(ctx, 2, TRC_CO, "co_dam_bootup", "RegSetValue Quillon, rc=%d", err);
  } else {
    run_start = std::string(kInitProgram) + " ";
  }
  const std::string win_ini = plat::win_ini_path();
  std::string run;
  if (plat::profile_get(win_ini, "windows", "run", run) != 0) run.clear();
  run.resize(std::min(run.size(), kRunLineMax));
  run = run_line_without_ours(run);

  plat::File file;
  if (int err = file.open(marker, plat::kRead | plat::kWrite, plat::kShareNone, plat::Disposition::open_always)) {
    co_trc2(ctx, 4, TRC_CO, "co_dam_bootup", "Can't create %s, errno=%d", marker.c_str(), err);
    return CO_RC_START_ENTRY;
  }
  file.close();
  if (int err = plat::profile_set(win_ini, "windows", "run", run_start + run)) {
    co_trc2(ctx, 4, TRC_CO, "co_dam_bootup", "Can't write the RUN line, errno=%d", err);
    return CO_RC_START_ENTRY;
  }
  return CO_OK;
}

uint16_t service_step(CO_CTX ctx, uint16_t action) {
  const bool activate = action == 1;
  uint16_t rc = co_update_svc(ctx, kService, kProgram, activate ? 'D' : 'X',
                              activate ? CO_SVC_DISABLED : CO_SVC_AUTO_START);
  if (rc == CO_RC_NO_SCM) return start_entry_step(ctx, action);
  return co_update_svc(ctx, kActService, kActProgram, activate ? 'A' : 'D',
                       activate ? CO_SVC_AUTO_START : CO_SVC_DISABLED);
}

// --- stop ---

// Asks the running service to stop: true when it accepted.
bool stop_via_service(CO_CTX ctx, const char* function) {
  plat::ServiceState state;
  int err = plat::service_query_status(kService, state);
  if (err != 0) {
    co_trc2(ctx, 3, TRC_CO, function, "Can't query the service, errno=%d", err);
    return false;
  }
  if (state != plat::ServiceState::running) return false;
  co_trc2(ctx, 2, TRC_CO, function, "Stopping via SCM - quit routine");
  err = plat::service_control_stop(kService);
  if (err != 0) co_trc2(ctx, 4, TRC_CO, function, "Stop control refused, errno=%d", err);
  return err == 0;
}

bool names_one_of(const char* name, std::span<const char* const> programs, bool ignore_case) {
  for (const char* program : programs)
    if ((ignore_case ? strcasecmp(name, program) : std::strcmp(name, program)) == 0) return true;
  return false;
}

// Ends the processes of the slots named in `programs` (see the header
// comment) and frees their slots.
// The ids of the processes it signalled go to `ended` when given.
void stop_slots(CO_CTX ctx, const char* function, std::span<const char* const> programs, bool ignore_case,
                bool free_on_failure, std::vector<int32_t>* ended = nullptr) {
  if (croca == nullptr) return;
  plat::ProcessIdentity identity{{programs.begin(), programs.end()}, plat::run_dir()};
  const pid_t self = getpid();
  co_req_croca_sema4();
  CO_TASK_SLOT* slots = co_task_array();
  for (unsigned i = 0; i < croca->max_tasks; ++i) {
    const CO_TASK_SLOT& slot = slots[i];
    char name[sizeof slot.name + 1] = "";
    std::memcpy(name, slot.name, sizeof slot.name);
    if (name[0] == '\0' || slot.pid == self || !names_one_of(name, programs, ignore_case)) continue;
    const int pid = slot.pid;
    co_trc2(ctx, 3, TRC_CO, function, "Killing task with pid %d", pid);
    int err = plat::terminate_if(pid, identity, kEndWaitMs);
    bool free_slot = true;
    if ((err == 0 || err == ETIMEDOUT) && ended) ended->push_back(pid);
    if (err == ESRCH) {
      co_trc2(ctx, 3, TRC_CO, function, "Can't open process with pid %d, errno=%d", pid, err);
    } else if (err != 0 && err != ETIMEDOUT) {
      co_trc2(ctx, 4, TRC_CO, function, "Can't kill process with pid %d, errno=%d", pid, err);
      free_slot = free_on_failure;
    }
    if (free_slot) rem_term_task(ctx, i);
  }
  co_clear_croca_sema4();
}

}  // namespace

uint16_t co_update_svc(CO_CTX ctx, const char* service, const char* program, char parameter, uint32_t start_type) {
  co_trc2(ctx, 1, TRC_CO, __func__, "Updating service %s: %s, '%c', start type %u", service, program, parameter,
          start_type);
  if (int err = plat::services_available()) {
    co_trc2(ctx, 4, TRC_CO, __func__, "Can't open the service control manager, errno=%d", err);
    return err == ENOSYS ? CO_RC_NO_SCM : CO_RC_SVC_CONFIG;
  }
  plat::ServiceDatabaseLock lock;
  if (uint16_t rc = lock_database(ctx, lock); rc != CO_OK) return rc;
  plat::ServiceConfig config;
  if (int err = plat::service_query_config(service, config)) {
    co_trc2(ctx, 4, TRC_CO, __func__, "Can't read the configuration of %s, errno=%d", service, err);
    return err == ENOENT ? CO_RC_SVC_LOCKED : CO_RC_SVC_CONFIG;
  }
  std::string line = rewrite_command_line(config.command_line, program, parameter);
  if (line.empty() || line.size() > kCommandLineMax) {
    co_trc2(ctx, 4, TRC_CO, __func__, "Command line of %s does not fit", service);
    return CO_RC_SVC_CONFIG;
  }
  if (int err = plat::service_change_config(service, static_cast<plat::StartType>(start_type), line)) {
    co_trc2(ctx, 4, TRC_CO, __func__, "Can't change the configuration of %s, errno=%d", service, err);
    return CO_RC_SVC_CONFIG;
  }
  co_trc2(ctx, 2, TRC_CO, __func__, "Service %s: %s", service, line.c_str());
  return CO_OK;
}

uint16_t co_dam_bootup(CO_CTX ctx, uint16_t action, void*) {
  co_trc2(ctx, 1, TRC_CO, __func__, "Setting up DAM bootup, action: %hd", static_cast<int16_t>(action));
  if (action == 1) copy_activation_files(ctx);
  uint16_t rc = service_step(ctx, action);
  co_trc2(ctx, 1, TRC_CO, __func__, "DAM bootup set up, rc=%hu", rc);
  return rc;
}

namespace {

// The task names of the programs the service program starts for
// `configuration`: each command line's program, its base name, as far as a
// slot holds a name.
std::vector<std::string> started_names(const std::string& configuration) {
  std::optional<std::string> list;
  if (!configuration.empty()) list = plat::platform_setting("kvxsagnt", configuration);
  if (!list) list = plat::platform_setting("kvxsagnt", "normal");
  std::vector<std::string> names;
  for (const std::vector<std::string>& command : plat::command_lines(list.value_or(""))) {
    std::string program = command.front();
    program = program.substr(program.rfind('/') + 1);
    names.push_back(program.substr(0, sizeof(CO_TASK_SLOT::name) - 1));
  }
  return names;
}

// The programs of `names` that hold no slot.
std::vector<std::string> without_slot(const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  for (const std::string& n : names)
    if (!co_task_runs(n.c_str())) missing.push_back(n);
  return missing;
}

// Why the service did not start, in words.
std::string start_refusal(int err) {
  switch (err) {
    case ENOENT: return "the service Quillon is not registered (kvxdbini registers it)";
    case EALREADY: return "the service Quillon runs already";
    case EPERM: return "the service Quillon is disabled";
    case ENOSYS: return "this machine has no service control manager";
    default: return "the service Quillon could not be started: " + std::string(std::strerror(err));
  }
}

std::string not_started(const std::vector<std::string>& missing, int wait_ms) {
  std::string list;
  for (const std::string& n : missing) list += (list.empty() ? "" : ", ") + n;
  if (list.empty()) return "the service Quillon ended before its programs started";
  return "the programs " + list + " of [kvxsagnt] in platform.ini did not start within " +
         std::to_string(wait_ms / 1000) + " seconds (a program missing, or ended at its start)";
}

// A program that ended at its start, found in the message log written
// since the start began: each program logs its start with its process id
// (KVXCO015I), then, when it fails, the error that ends it. The reason is
// the last error of that process, from its name on.
std::string log_path() {
  std::string dir = croca != nullptr ? std::string(croca->bn_cfg.file_path) : std::string();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "kvxlog";
}

uint64_t log_size() {
  std::error_code ec;
  const uint64_t n = std::filesystem::file_size(log_path(), ec);
  return ec ? 0 : n;
}

// "name ended at its start[: reason]" for the first program of `names`
// whose start since `from` is logged and whose process no longer runs (or,
// with `task_ended`, whose task the caller saw end: its slot is given back
// before its process exits); empty when there is none. A switch of the log
// in between: from its start.
std::string ended_at_start(const std::vector<std::string>& names, uint64_t from, bool task_ended = false) {
  std::FILE* f = std::fopen(log_path().c_str(), "r");
  if (f == nullptr) return {};
  if (log_size() < from) from = 0;
  std::fseek(f, static_cast<long>(from), SEEK_SET);
  constexpr std::string_view kStarted = "KVXCO015I: Task ";
  constexpr std::string_view kPid = " started, process id ";
  std::vector<std::pair<std::string, long>> started;
  std::vector<std::pair<long, std::string>> last_error;
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.remove_suffix(1);
    const size_t name_at = l.find(" KVX");
    if (name_at == std::string_view::npos) continue;
    const std::string_view named = l.substr(name_at + 1);
    const size_t pid_at = l.rfind(' ', name_at - 1);
    const long pid = pid_at == std::string_view::npos ? 0 : std::strtol(std::string(l.substr(pid_at + 1)).c_str(), nullptr, 10);
    if (named.starts_with(kStarted)) {
      const std::string_view rest = named.substr(kStarted.size());
      const size_t p = rest.find(kPid);
      if (p != std::string_view::npos)
        started.emplace_back(std::string(rest.substr(0, p)), std::strtol(std::string(rest.substr(p + kPid.size())).c_str(), nullptr, 10));
    } else if (named.size() > 10 && named[8] == 'E' && named[9] == ':') {
      last_error.emplace_back(pid, std::string(named));
    }
  }
  std::fclose(f);
  for (const std::string& name : names) {
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
      if (it->first != name) continue;
      if (it->second <= 0 || (!task_ended && plat::process_alive(static_cast<pid_t>(it->second)))) break;
      std::string reason;
      for (const auto& [pid, text] : last_error)
        if (pid == it->second) reason = text;
      return name + " ended at its start" + (reason.empty() ? "" : ": " + reason);
    }
  }
  return {};
}

// Whether every program took its slot before the bound. A service that
// ran and stopped again ends the wait early; until its program announces
// itself the service reads as stopped. A program that ended at its start
// ends it too, with its reason in `ended`.
bool wait_for_slots(const std::vector<std::string>& names, int wait_ms, uint64_t log_from, std::string* ended) {
  constexpr int kPollMs = 100;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  bool announced = false;
  for (;;) {
    if ((*ended = ended_at_start(names, log_from)).size()) return false;
    if (without_slot(names).empty()) return true;
    plat::ServiceState state{};
    if (plat::service_query_status(kService, state) != 0) return false;
    if (state != plat::ServiceState::stopped) announced = true;
    else if (announced) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

// The scheduler takes its slot before its start-up is through: its
// listeners are made after it, and a listener that cannot be made ends the
// scheduler (KVXRX107E). The start counts only once it has passed them:
// the state word of the schedule control area (croca part 5, the 16-bit
// word at 8) then says running.
constexpr const char* kScheduler = "kvxschd";
constexpr size_t kSchedStateAt = 8;
constexpr int16_t kSchedRunning = 3;

int16_t sched_state(CO_CTX ctx) {
  const auto* part = static_cast<const uint8_t*>(co_croca(ctx, 5));
  if (part == nullptr) return 0;
  int16_t state = 0;
  std::memcpy(&state, part + kSchedStateAt, sizeof state);
  return state;
}

// Whether the scheduler passed its start-up, or still runs when the bound
// is reached (a long backlog is not a failed start). False, with the
// reason in `ended`, when it ended first.
bool scheduler_passed_start(CO_CTX ctx, std::chrono::steady_clock::time_point deadline, uint64_t log_from,
                            std::string* ended) {
  constexpr int kPollMs = 100;
  for (;;) {
    if (sched_state(ctx) == kSchedRunning) return true;
    if (!co_task_runs(kScheduler)) {
      *ended = ended_at_start({kScheduler}, log_from, true);
      if (ended->empty()) *ended = std::string(kScheduler) + " ended at its start";
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

}  // namespace

uint16_t co_start_system(CO_CTX ctx, const char* configuration, int wait_ms, std::string* why) {
  const std::string name = configuration != nullptr ? configuration : "";
  co_trc2(ctx, 1, TRC_CO, __func__, "Starting the system, configuration \"%s\"", name.c_str());
  const std::vector<std::string> names = started_names(name);
  std::vector<std::string> start_args;
  if (!name.empty()) start_args.push_back(name);
  const uint64_t log_from = log_size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  if (int err = plat::service_start(kService, start_args)) {
    co_trc2(ctx, 4, TRC_CO, __func__, "Can't start the service, errno=%d", err);
    if (why) *why = start_refusal(err);
    return CO_RC_NOT_STARTED;
  }
  std::string ended;
  const bool slots = wait_for_slots(names, wait_ms, log_from, &ended);
  if (!slots || (std::find(names.begin(), names.end(), kScheduler) != names.end() &&
                 !scheduler_passed_start(ctx, deadline, log_from, &ended))) {
    co_trc2(ctx, 4, TRC_CO, __func__, "The programs did not start: %s", ended.c_str());
    if (why) *why = !ended.empty() ? ended : not_started(without_slot(names), wait_ms);
    co_stop_service(ctx);
    return CO_RC_NOT_STARTED;
  }
  return CO_OK;
}

void co_stop_service(CO_CTX ctx) {
  co_trc2(ctx, 1, TRC_CO, __func__, "Stopping the service");
  stop_via_service(ctx, __func__);
}

void co_stop_all(CO_CTX ctx) {
  co_trc2(ctx, 1, TRC_CO, __func__, "Stopping all programs");
  if (stop_via_service(ctx, __func__)) return;
  stop_slots(ctx, __func__, kAllPrograms, false, false);
}

void co_stop_rbx(CO_CTX ctx) { stop_slots(ctx, __func__, kRbxPrograms, false, true); }

void co_stop_tc(CO_CTX ctx) { stop_slots(ctx, __func__, kTcPrograms, false, false); }

void co_stop_gui_cli(CO_CTX ctx) { stop_slots(ctx, __func__, kGuiCliPrograms, true, false); }

std::vector<int32_t> co_end_tasks_named(CO_CTX ctx, const char* program) {
  std::vector<int32_t> ended;
  const char* const programs[] = {program};
  stop_slots(ctx, __func__, programs, false, false, &ended);
  return ended;
}

uint16_t co_check_stopped(CO_CTX ctx, uint16_t* groups) {
  *groups = 0;
  if (croca == nullptr) return CO_OK;
  const uint16_t current = croca->signals[EV_SHUT - 1].gen;
  const CO_TASK_SLOT* slots = co_task_array();
  for (unsigned i = 0; i < croca->max_tasks; ++i) {
    char name[sizeof slots[i].name + 1] = "";
    std::memcpy(name, slots[i].name, sizeof slots[i].name);
    if (name[0] == '\0' || slots[i].sig_gen[EV_SHUT - 1] == current) continue;
    for (const Group& group : kGroups)
      if (names_one_of(name, group.programs, false)) *groups |= group.bit;
  }
  co_trc2(ctx, 2, TRC_CO, __func__, "Groups still running: %04X", *groups);
  return *groups != 0 ? CO_RC_STILL_RUNNING : CO_OK;
}
