// kvxboot2: the boot command of a machine whose programs have no shutdown
// privilege (Windows 95), which co_reboot runs and waits for. It asks the
// machine for its restart (plat::request_restart), and the restart ends it
// with the programs of the machine. A real restart ends its caller before
// it returns, and the caller takes a return for a refused restart (it
// undoes what it set up for the boot), so this program outlives the
// machine's stop signal, which ends its caller at once, and goes only with
// the kill that follows. Should no restart come within kRestartWaitMs (no
// machine plays the installation), it ends with exit code 1, and its
// caller goes on as after a refused restart.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

#include "platform/install.h"
#include "platform/restart.h"

namespace {

constexpr int kRestartWaitMs = 60000;

}  // namespace

int main() {
  if (plat::install_dir().empty()) {
    std::fprintf(stderr, "kvxboot2: no installation (kvxcfg)\n");
    return 2;
  }
  for (int sig : {SIGTERM, SIGINT}) ::signal(sig, SIG_IGN);
  if (int err = plat::request_restart("Automatic reboot", plat::kRestartForce | plat::kRestartReboot)) {
    std::fprintf(stderr, "kvxboot2: cannot restart the machine: %s\n", std::strerror(err));
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kRestartWaitMs));
  std::fprintf(stderr, "kvxboot2: the machine did not restart\n");
  return 1;
}
