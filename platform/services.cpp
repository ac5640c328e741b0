// The service control manager stand-in (see services.h).
//
// Configuration: as on the system's first platform, a service is the
// registry key HKLM "SYSTEM\CurrentControlSet\Services\<name>" with the
// values "ImagePath" (kRegExpandSz, the command line), "Start" (kRegDword,
// the start type) and "DisplayName" (kRegSz, the name as registered).
// Creations and changes of services serialise on byte 0 of
// ".platform/services.lock"; the service database lock that callers take
// (ServiceDatabaseLock) is byte 1, so that a caller holding it can still
// change a service.
//
// Run state: a running service holds two named objects of the installation,
// "svc:<name in lower case>" (shared memory, the record below) and the same
// name as an auto-reset event, the control channel. Named objects go with
// their last holder, so a service whose process died reads as stopped.
//   | offset | size | field                                          |
//   | 0      | 4    | magic "KSVC"                                    |
//   | 4      | 4    | process id of the service program               |
//   | 8      | 8    | control word: state (ServiceState) in the low   |
//   |        |      | half, the stopper's process id in the high half |
// A stop control changes the control word from running to stop_pending
// with its sender's process id in one compare-and-swap (at most one stopper
// is told "accepted", and the service never sees stop_pending without the
// stopper) and then sets the event; the service program waits on the event.
#include "platform/services.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shm.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"

namespace plat {
namespace {

constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr uint32_t kRunMagic = 0x4353564B;  // "KSVC"
constexpr unsigned kChangeByte = 0;
constexpr unsigned kDatabaseByte = 1;

struct RunRecord {
  uint32_t magic;
  int32_t pid;
  std::atomic<uint64_t> control;
};
static_assert(sizeof(RunRecord) == 16);
static_assert(offsetof(RunRecord, control) == 8);

uint64_t control_word(ServiceState state, pid_t stopper = 0) {
  return static_cast<uint32_t>(state) | static_cast<uint64_t>(static_cast<uint32_t>(stopper)) << 32;
}
ServiceState state_of(uint64_t control) { return static_cast<ServiceState>(control & 0xFFFFFFFFu); }

bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of("\\/\r\n") == std::string_view::npos;
}

std::string service_key(std::string_view name) { return std::string(kServicesKey) + std::string(name); }

std::string run_object_name(std::string_view name) {
  std::string object = "svc:";
  for (char c : name) object += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return object;
}

std::string lock_path() { return platform_path("services"); }

// ENOSYS without a service control manager, EINVAL for a bad name, else 0.
int check(std::string_view name) {
  if (int err = services_available()) return err;
  return valid_name(name) ? 0 : EINVAL;
}

int write_config(std::string_view name, StartType start_type, std::string_view command_line) {
  const std::string key = service_key(name);
  std::vector<uint8_t> line(command_line.begin(), command_line.end());
  line.push_back(0);
  const uint32_t start = static_cast<uint32_t>(start_type);
  const uint8_t start_bytes[4] = {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8),
                                  static_cast<uint8_t>(start >> 16), static_cast<uint8_t>(start >> 24)};
  if (int err = reg_set_value(kHiveLocalMachine, key, "ImagePath", kRegExpandSz, line)) return err;
  return reg_set_value(kHiveLocalMachine, key, "Start", kRegDword, start_bytes);
}

// The run record of a running service, mapped while the object lives.
class RunView {
 public:
  // 0; ENOENT when the service does not run; or errno.
  int open(std::string_view name) {
    if (int err = shm_.open_existing(run_object_name(name))) return err;
    if (shm_.size() < sizeof(RunRecord) || record()->magic != kRunMagic) return ENOENT;  // not yet set up
    return 0;
  }
  RunRecord* record() const { return static_cast<RunRecord*>(shm_.data()); }

 private:
  SharedMemory shm_;
};

}  // namespace

int services_available() {
  uint32_t word = 0;
  os_version_word(word);
  return (word & 0x80000000u) ? ENOSYS : 0;
}

int service_create(const ServiceConfig& config) {
  if (int err = check(config.name)) return err;
  if (config.command_line.find_first_of("\r\n") != std::string::npos) return EINVAL;
  SettingsLock lock;
  if (int err = lock.lock(lock_path(), kChangeByte)) return err;
  bool created = false;
  if (int err = reg_create_key(kHiveLocalMachine, service_key(config.name), &created)) return err;
  if (!created) return EEXIST;
  if (int err = reg_set_string(kHiveLocalMachine, service_key(config.name), "DisplayName", config.name)) return err;
  return write_config(config.name, config.start_type, config.command_line);
}

int service_query_config(std::string_view name, ServiceConfig& config) {
  if (int err = check(name)) return err;
  const std::string key = service_key(name);
  RegValue start;
  if (int err = reg_query_string(kHiveLocalMachine, key, "ImagePath", config.command_line)) return err;
  if (int err = reg_query_value(kHiveLocalMachine, key, "Start", start)) return err;
  if (start.type != kRegDword || start.data.size() != 4) return EBADMSG;
  config.start_type = static_cast<StartType>(start.data[0] | start.data[1] << 8 | start.data[2] << 16 |
                                             static_cast<uint32_t>(start.data[3]) << 24);
  if (reg_query_string(kHiveLocalMachine, key, "DisplayName", config.name) != 0) config.name = std::string(name);
  return 0;
}

int service_change_config(std::string_view name, StartType start_type, std::string_view command_line) {
  if (int err = check(name)) return err;
  if (command_line.find_first_of("\r\n") != std::string_view::npos) return EINVAL;
  SettingsLock lock;
  if (int err = lock.lock(lock_path(), kChangeByte)) return err;
  if (int err = reg_open_key(kHiveLocalMachine, service_key(name))) return err;
  return write_config(name, start_type, command_line);
}

int ServiceDatabaseLock::try_lock() {
  if (int err = services_available()) return err;
  std::string path = lock_path();
  if (path.empty()) return ENXIO;
  return lock_.try_lock(path, kDatabaseByte);
}

int service_query_status(std::string_view name, ServiceState& state, pid_t* pid) {
  if (int err = check(name)) return err;
  if (int err = reg_open_key(kHiveLocalMachine, service_key(name))) return err;
  RunView view;
  state = ServiceState::stopped;
  if (pid != nullptr) *pid = 0;
  if (view.open(name) != 0) return 0;
  state = state_of(view.record()->control.load());
  if (pid != nullptr) *pid = view.record()->pid;
  return 0;
}

int service_start(std::string_view name, const std::vector<std::string>& start_args) {
  ServiceConfig config;
  if (int err = service_query_config(name, config)) return err;
  if (config.start_type == StartType::disabled) return EPERM;
  ServiceState state;
  if (int err = service_query_status(name, state)) return err;
  if (state != ServiceState::stopped) return EALREADY;
  std::vector<std::string> words;
  for (size_t pos = 0; pos < config.command_line.size();) {
    size_t end = config.command_line.find(' ', pos);
    if (end == std::string::npos) end = config.command_line.size();
    if (end > pos) words.push_back(config.command_line.substr(pos, end - pos));
    pos = end + 1;
  }
  if (words.empty()) return ENOENT;
  std::string program = words.front();
  words.erase(words.begin());
  if (!start_args.empty()) {
    words.push_back("--");
    words.insert(words.end(), start_args.begin(), start_args.end());
  }
  SpawnOptions options;
  options.detached = true;
  Process process;
  return process.spawn(program, words, options);
}

int service_control_stop(std::string_view name) {
  ServiceState state;
  if (int err = service_query_status(name, state)) return err;
  RunView view;
  if (view.open(name) != 0) return ESRCH;
  uint64_t expected = control_word(ServiceState::running);
  if (!view.record()->control.compare_exchange_strong(expected, control_word(ServiceState::stop_pending, getpid())))
    return state_of(expected) == ServiceState::stopped ? ESRCH : EBUSY;
  NamedEvent control;
  bool created = false;
  if (int err = control.open(run_object_name(name), NamedEvent::Reset::automatic, false, created)) return err;
  control.set();
  return 0;
}

struct ServiceRun::Impl {
  SharedMemory shm;
  NamedEvent control;
  RunRecord* record() const { return static_cast<RunRecord*>(shm.data()); }
};

ServiceRun::~ServiceRun() { end(); }

int ServiceRun::begin(std::string_view name) {
  end();
  if (int err = check(name)) return err;
  auto* impl = new Impl;
  bool created = false;
  int err = impl->shm.open(run_object_name(name), sizeof(RunRecord), created);
  if (err == 0 && !created) err = EALREADY;
  if (err == 0) err = impl->control.open(run_object_name(name), NamedEvent::Reset::automatic, false, created);
  if (err != 0) {
    delete impl;
    return err;
  }
  impl->record()->pid = getpid();
  impl->record()->control = control_word(ServiceState::start_pending);
  impl->record()->magic = kRunMagic;
  impl_ = impl;
  return 0;
}

void ServiceRun::set_state(ServiceState state) {
  if (impl_ != nullptr) impl_->record()->control = control_word(state);
}

ServiceState ServiceRun::state() const {
  return impl_ == nullptr ? ServiceState::stopped : state_of(impl_->record()->control.load());
}

pid_t ServiceRun::stopper() const {
  if (impl_ == nullptr) return 0;
  const uint64_t control = impl_->record()->control.load();
  return state_of(control) == ServiceState::stop_pending ? static_cast<pid_t>(control >> 32) : 0;
}

bool ServiceRun::wait_stop(int timeout_ms) {
  if (impl_ == nullptr) return true;
  if (state() != ServiceState::stop_pending) impl_->control.wait(timeout_ms);
  return state() == ServiceState::stop_pending;
}

void ServiceRun::end() {
  if (impl_ == nullptr) return;
  set_state(ServiceState::stopped);
  delete impl_;
  impl_ = nullptr;
}

namespace {

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const size_t end = std::min(text.find(separator), text.size());
    std::string_view part = text.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

}  // namespace

std::vector<std::vector<std::string>> command_lines(std::string_view list) {
  std::vector<std::vector<std::string>> lines;
  for (const std::string& line : split(list, ';')) lines.push_back(split(line, ' '));
  return lines;
}

}  // namespace plat
