// Restart of the machine (see restart.h). The record is appended with one
// write of a whole line and flushed, so that a reader sees each request
// whole; requests of several processes interleave only by lines.
#include "platform/restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/install.h"
#include "platform/settings_file.h"
#include "platform/sysinfo.h"

namespace plat {

int shutdown_privilege() {
  uint32_t word = 0;
  os_version_word(word);
  if (word & 0x80000000u) return ENOSYS;
  const std::string& dir = install_dir();
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0) return ENXIO;
  return geteuid() == 0 || geteuid() == st.st_uid ? 0 : EPERM;
}

int request_restart(std::string_view message, unsigned flags) {
  const std::string path = platform_path("restart.log");
  if (path.empty()) return ENXIO;
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  char flag_text[16];
  std::snprintf(flag_text, sizeof flag_text, "%X", flags);
  std::string line = std::string(stamp) + " flags=" + flag_text + " ";
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ssize_t n = ::write(fd, line.data(), line.size());
  int err = n < 0 ? errno : (n != static_cast<ssize_t>(line.size()) ? EIO : 0);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  return err;
}

}  // namespace plat
