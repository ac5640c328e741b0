// The start of the installation's machine: when it last booted, and the
// milliseconds since then (the tick count of the system's first platform).
//
// The installation stands for a machine of its own, so its boot time is
// kept in `$kvxcfg/.platform/boottime`: one line, the boot instant in
// milliseconds since 1970 (UTC). A missing file means the host's own boot
// (now less the host's uptime), and is written as such on first read, so
// that every process of the installation sees one boot. A test plays a
// reboot by moving the time forward with set_boot_time.
#pragma once
#include <chrono>
#include <cstdint>

namespace plat {

using BootClock = std::chrono::system_clock;

// The machine's boot instant. Returns 0 or errno (EBADMSG: the file holds
// no number, or one after now).
int boot_time(BootClock::time_point& when);

// Records `when` as the machine's boot instant (durable replace).
int set_boot_time(BootClock::time_point when);

// Milliseconds since the machine booted, wrapping at 2^32 as the platform's
// tick count does; 0 when the boot time cannot be read.
uint32_t tick_count();

}  // namespace plat
