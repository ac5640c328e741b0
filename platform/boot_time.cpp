// The installation's machine boot time (see boot_time.h).
#include "platform/boot_time.h"

#include <sys/sysinfo.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/settings_file.h"

namespace plat {
namespace {

constexpr const char* kBootFile = "boottime";

int64_t to_ms(BootClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

BootClock::time_point host_boot() {
  struct sysinfo info {};
  // Kept to the millisecond, as the file keeps it.
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(BootClock::now());
  if (::sysinfo(&info) != 0) return now;
  // The uptime counts whole seconds, so two calls can give slightly different instants; this is
  // why boot_time stores the first result instead of asking again.
  return now - std::chrono::seconds(info.uptime);
}

}  // namespace

int set_boot_time(BootClock::time_point when) {
  const std::string path = platform_path(kBootFile);
  if (path.empty()) return ENOENT;
  SettingsLock lock;
  if (int err = lock.lock(path)) return err;
  return replace_settings(path, std::to_string(to_ms(when)) + "\n");
}

int boot_time(BootClock::time_point& when) {
  const std::string path = platform_path(kBootFile);
  if (path.empty()) return ENOENT;
  std::string text;
  if (int err = read_settings(path, text)) return err;
  // When the store fails, its error is returned although `when` is already set, and tick_count
  // then gives 0.
  if (text.empty()) {
    // First look on this machine: its boot is the host's, kept from now on.
    when = host_boot();
    return set_boot_time(when);
  }
  int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The number must end the text or be followed by a newline: "123" and "123\n" pass, "123x" does
  // not.
  if (ec != std::errc() || (end != text.data() + text.size() && *end != '\n')) return EBADMSG;
  when = BootClock::time_point(std::chrono::milliseconds(ms));
  // A boot after now would make the difference in tick_count negative and turn it into a huge
  // count.
  if (when > BootClock::now()) return EBADMSG;
  return 0;
}

uint32_t tick_count() {
  BootClock::time_point boot;
  if (boot_time(boot) != 0) return 0;
  // The cast keeps the low 32 bits: 4294967301 ms, about 49.7 days, gives 5. Compare ticks by
  // unsigned difference, not by size.
  return static_cast<uint32_t>(to_ms(BootClock::now()) - to_ms(boot));
}

}  // namespace plat
