// Restart of the machine (see reboot.h).
//
// Steps: trace; the shutdown privilege (a machine without privileges, as
// Windows 95, runs the boot command "kvxboot2" and returns); the shutdown
// signal (signal 2, value 4) to every task of the installation and the stop
// of the service "Quillon"; a wait that lets the programs end (20 seconds;
// in the test build the environment value KVX_REBOOT_DELAY_MS, in
// milliseconds, shortens it); then the restart - by the command file
// "kvxboot" when the environment names one (kvxboot or KVXBOOT set), else
// by the machine's own restart (platform/restart.h) - and the immediate end
// of the process with exit code 0.
//
// The command file is started without a shell and without waiting, as the
// system's first platform started it in a window of its own. It is looked
// for before anything is signalled: a restart that cannot even begin must
// not leave every task of the installation ending on the shutdown signal
// and the service stopped. When it cannot be started after all, no restart
// is under way and the call returns 289.
#include "mora/co/reboot.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/env.h"
#include "mora/co/exec.h"
#include "mora/co/service.h"
#include "mora/co/trace.h"
#include "platform/process.h"
#include "platform/restart.h"

namespace {

constexpr uint32_t kShutdownDelayMs = 20000;
constexpr const char* kRebootMessage = "Automatic reboot triggered by QLon server";

uint32_t shutdown_delay_ms() {
  return static_cast<uint32_t>(co_env_below("KVX_REBOOT_DELAY_MS", kShutdownDelayMs));
}

uint16_t run_boot_command(CO_CTX ctx, const char* output_file) {
  char command[] = "kvxboot2";
  uint32_t exit_code = 0;
  uint16_t rc = co_exec_pgm(ctx, command, &exit_code, output_file);
  co_trc2(ctx, 2, TRC_CO, "co_reboot", "Reboot returned, rc: %hx, ccode: %lu", rc,
          static_cast<unsigned long>(exit_code));
  return CO_RC_REBOOT_FAILED;
}

// Starts the command file; false when it cannot be started.
bool start_command_file(CO_CTX ctx, const std::string& path) {
  co_trc2(ctx, 2, TRC_CO, "co_reboot", "Shutting down using KVXBOOT.CMD using system_start...");
  plat::SpawnOptions options;
  options.detached = true;
  plat::Process process;
  int err = process.spawn(path, {}, options);
  if (err != 0) co_trc2(ctx, 4, TRC_CO, "co_reboot", "Can't start kvxboot, errno=%d", err);
  return err == 0;
}

// The command file's full name, found as programs are; empty when there is
// none.
std::string command_file(CO_CTX ctx) {
  char name[PATH_MAX] = "kvxboot";
  if (co_full_path(ctx, name) == 1) return name;
  co_trc2(ctx, 4, TRC_CO, "co_reboot", "No command file kvxboot: no restart");
  return {};
}

}  // namespace

uint16_t co_reboot(CO_CTX ctx, uint16_t action, const char* output_file) {
  co_trc2(ctx, 2, TRC_CO, __func__, "Rebooting computer, action: %hd", static_cast<int16_t>(action));
  int err = plat::shutdown_privilege();
  if (err == ENOSYS) return run_boot_command(ctx, output_file);
  if (err != 0) {
    co_trc2(ctx, 4, TRC_CO, __func__, "No shutdown privilege, errno=%d", err);
    return CO_RC_REBOOT_FAILED;
  }
  const bool by_command_file = std::getenv("kvxboot") != nullptr || std::getenv("KVXBOOT") != nullptr;
  const std::string boot_command = by_command_file ? command_file(ctx) : std::string();
  if (by_command_file && boot_command.empty()) return CO_RC_REBOOT_FAILED;
  co_set_signal(ctx, EV_SHUT, 4);
  co_stop_service(ctx);
  co_trc2(ctx, 2, TRC_CO, __func__, "Sleeping 20 seconds before Shutdown ...");
  co_delay(ctx, shutdown_delay_ms());
  if (by_command_file) {
    if (!start_command_file(ctx, boot_command)) return CO_RC_REBOOT_FAILED;
  } else if ((err = plat::request_restart(kRebootMessage, plat::kRestartForce | plat::kRestartReboot)) != 0) {
    co_trc2(ctx, 4, TRC_CO, __func__, "Shutdown request failed, errno=%d", err);
    return CO_RC_REBOOT_FAILED;
  }
  co_trc2(ctx, 2, TRC_CO, __func__, "Now terminating ...");
  co_exit_immediate(0);
}
