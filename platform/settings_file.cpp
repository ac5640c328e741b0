// Settings files under `$kvxcfg/.platform/` (see settings_file.h).
//
// Durability: a file is replaced whole through the durable replace
// (file_replace.h); a crash leaves the old file or the new one, plus at
// worst a stray temporary file beside it.
#include "platform/settings_file.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_replace.h"
#include "platform/install.h"

namespace plat {

std::string platform_path(std::string_view relative) {
  const std::string& dir = install_dir();
  if (dir.empty()) return {};
  std::filesystem::path path = std::filesystem::path(dir) / ".platform" / relative;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return path.string();
}

int read_settings(const std::string& path, std::string& text) {
  text.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  int err = 0;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (text.size() + static_cast<size_t>(n) > kMaxSettingsBytes) {
      err = EFBIG;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err != 0) text.clear();
  return err;
}

int replace_settings(const std::string& path, std::string_view text) { return replace_file(path, text, 0600); }

int SettingsLock::take(const std::string& path, unsigned byte, bool wait) {
  file_.close();
  if (int err = file_.open(path + ".lock", kRead | kWrite, kShareAll, Disposition::open_always, 0600)) return err;
  int err = wait ? file_.lock(byte, 1, true) : file_.try_lock(byte, 1, true);
  if (err != 0) file_.close();
  return err;
}

int SettingsLock::lock(const std::string& path, unsigned byte) { return take(path, byte, true); }

int SettingsLock::try_lock(const std::string& path, unsigned byte) { return take(path, byte, false); }

}  // namespace plat
