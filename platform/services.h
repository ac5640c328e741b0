// The service control manager of the machine: services registered by name
// with a command line and a start type, started, queried and stopped.
//
// The service database is the file `$kvxcfg/.platform/services`
// (settings_file.h); a running service announces itself through named
// objects of the installation (see services.cpp). On a machine that
// platform.ini declares as Windows 95 or 3.1 there is no service control
// manager: every call answers ENOSYS.
//
// Service names are compared ignoring ASCII case and kept as registered.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "platform/settings_file.h"

namespace plat {

enum class StartType : uint32_t { boot = 0, system = 1, automatic = 2, demand = 3, disabled = 4 };
enum class ServiceState : uint32_t { stopped = 1, start_pending = 2, stop_pending = 3, running = 4 };

struct ServiceConfig {
  std::string name;
  std::string command_line;  // program path, blank, arguments
  StartType start_type = StartType::demand;
};

// 0 when the machine has a service control manager, else ENOSYS.
int services_available();

// Registers a service: 0, EEXIST, EINVAL (empty name, a tab or line break in
// a field), ENOSYS, or errno.
int service_create(const ServiceConfig& config);
// Reads a service's configuration: 0, ENOENT, ENOSYS, EBADMSG, or errno.
int service_query_config(std::string_view name, ServiceConfig& config);
// Changes a service's command line and start type (the name stays).
int service_change_config(std::string_view name, StartType start_type, std::string_view command_line);

// The lock of the service database, held while the object lives.
class ServiceDatabaseLock {
 public:
  // 0; EAGAIN while another holder has it; ENOSYS; or errno.
  int try_lock();
  void unlock() { lock_.unlock(); }

 private:
  SettingsLock lock_;
};

// State and process of a service: 0, ENOENT (not registered), ENOSYS.
int service_query_status(std::string_view name, ServiceState& state, pid_t* pid = nullptr);
// Starts a service's command line (detached): 0; EALREADY when it runs;
// EPERM when it is disabled; ENOENT; ENOSYS; or errno. Start arguments,
// which the service control manager hands to the service apart from its
// registered command line, follow that command line's words after the
// word "--".
int service_start(std::string_view name, const std::vector<std::string>& start_args = {});
// Sends the stop control: 0 when the running service accepted it; ESRCH
// when it does not run; EBUSY while it is starting or stopping; ENOENT;
// ENOSYS.
int service_control_stop(std::string_view name);

// The service program's side: announces the service as running for as long
// as the object lives and receives its controls.
class ServiceRun {
 public:
  ServiceRun() = default;
  ServiceRun(const ServiceRun&) = delete;
  ServiceRun& operator=(const ServiceRun&) = delete;
  ~ServiceRun();
  // 0; EALREADY when another process runs the service; ENOSYS; or errno.
  // The state is start_pending until set_state.
  int begin(std::string_view name);
  void set_state(ServiceState state);
  ServiceState state() const;
  // Waits at most `timeout_ms` for a stop control: true once one came.
  bool wait_stop(int timeout_ms);
  // The process that sent the stop control that came; 0 before one came.
  pid_t stopper() const;
  // Reports the service stopped and lets go of it.
  void end();

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

// The command lines of a service program's list, as `[kvxsagnt] normal`
// holds them: separated by ';', each a program and its arguments separated
// by blanks; empty lines and words are passed over.
std::vector<std::vector<std::string>> command_lines(std::string_view list);

}  // namespace plat
