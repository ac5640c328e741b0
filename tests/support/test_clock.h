// The test clock of an installation: `[clock]` `now = <seconds>` of its
// platform.ini, which the test build reads at every look at the time.
//
// Programs of the installation read platform.ini while a test moves the
// clock. A rewrite in place would show them, for a moment, an empty or half
// written file: no clock, so the real time, and a test that fails only under
// load. The clock is therefore set by the platform's own profile write: only
// the `now` line changes (every other section and key stays as it was), and
// the new file is written beside the old one and renamed over it, so that a
// reader sees the old clock or the new one, never none.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/winini.h"

namespace kvx_test {

// The platform.ini of the installation in `install_dir`.
inline std::filesystem::path platform_ini(const std::filesystem::path& install_dir) {
  return install_dir / ".platform" / "platform.ini";
}

// Sets the clock of the installation in `install_dir` to `now` (seconds
// since 1970), creating its platform.ini where there is none. 0 or errno.
[[nodiscard]] inline int set_clock(const std::filesystem::path& install_dir, int64_t now) {
  const std::filesystem::path ini = platform_ini(install_dir);
  std::error_code ec;
  std::filesystem::create_directories(ini.parent_path(), ec);
  if (ec) return ec.value();
  return plat::profile_set(ini.string(), "clock", "now", std::to_string(now));
}

}  // namespace kvx_test
