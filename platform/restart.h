// Restart of the machine. The installation stands for a machine of its own,
// so a restart never touches the host: the request is recorded, one line
// per request, in `$kvxcfg/.platform/restart.log`:
//   <UTC time, YYYY-MM-DDTHH:MM:SSZ> flags=<hex> <message>
// whoever plays the machine (a test, a launcher) acts on it.
#pragma once
#include <string_view>

namespace plat {

inline constexpr unsigned kRestartForce = 1;   // applications closed without asking
inline constexpr unsigned kRestartReboot = 2;  // start again after the shutdown

// May this process shut the machine down? 0; ENOSYS on a machine without
// privileges (Windows 95 or 3.1); EPERM when the process runs as neither the
// installation's owner nor root; ENXIO without an installation.
int shutdown_privilege();

// Records a request to shut down (and with kRestartReboot restart) the
// machine at once. Returns 0 or errno.
int request_restart(std::string_view message, unsigned flags);

}  // namespace plat
