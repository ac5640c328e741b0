// Settings files of the installation's machine: the small files under
// `$kvxcfg/.platform/` that stand in for the machine's own stores (the
// registry hives, the service database, WIN.INI and other INI files).
//
// Every such file is read whole (it is small; a file over kMaxSettingsBytes
// is refused rather than read without bound) and replaced whole: write a
// temporary file beside it, flush it, rename it over the file, flush the
// directory. A reader therefore sees the old file or the new one, never a
// mix, also after a crash. Writers serialise on a lock file
// "<file>.lock" (an open-file-description lock on one byte of it), so that
// two read-modify-write cycles of different processes never lose an update.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace plat {

inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// `$kvxcfg/.platform/<relative>`, its directories created; empty when there
// is no installation.
std::string platform_path(std::string_view relative);

// Reads the whole file into `text`: 0 (a missing file reads as empty), EFBIG
// when it is larger than kMaxSettingsBytes, or errno.
int read_settings(const std::string& path, std::string& text);

// Replaces the file by `text` (temporary file, flush, rename, flush of the
// directory). Returns 0 or errno; on failure the old file is unchanged.
int replace_settings(const std::string& path, std::string_view text);

// An exclusive lock on byte `byte` of "<path>.lock", held while the object
// lives. Different bytes are independent locks.
class SettingsLock {
 public:
  // Waits for the lock. Returns 0 or errno.
  int lock(const std::string& path, unsigned byte = 0);
  // Fails at once with EAGAIN while another holder has it.
  int try_lock(const std::string& path, unsigned byte = 0);
  void unlock() { file_.close(); }

 private:
  int take(const std::string& path, unsigned byte, bool wait);
  File file_;
};

}  // namespace plat
