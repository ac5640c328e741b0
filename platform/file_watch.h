// Whether a small file has changed since it was last read, so that what was
// read from it (a settings file, the user database) can be kept until then.
//
// A read is marked by the file's identity (device, inode), size and its
// modification and change times, taken just before the read. A file whose
// times lie within kRecentNs of that moment is not trusted: the file
// system's clock runs in ticks, so a rewrite of the same size in the same
// tick would leave every stamp as it was. Such a file counts as changed at
// every look until a read finds it older than that; from then on any write
// moves one of its times. A missing file is a state of its own: its coming
// into being is a change.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace plat {

class FileWatch {
 public:
  static constexpr int64_t kRecentNs = 100'000'000;

  // Notes `path` as read now; call it just before reading the file.
  void mark(const std::string& path);

  // True when the file at `path` may differ from the one read at the last
  // mark(): never marked, marked for another path, a stamp that moved, or a
  // file too recent to trust.
  bool changed(const std::string& path) const;

 private:
  struct Stamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
  };
  static Stamp stamp_of(const std::string& path);
  static bool same(const Stamp& a, const Stamp& b);

  std::string path_;
  Stamp stamp_;
  bool trusted_ = false;
};

}  // namespace plat
