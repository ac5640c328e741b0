// Changes of small files seen through their stamps (see file_watch.h).
#include "platform/file_watch.h"

#include <ctime>

namespace plat {
namespace {

// Decides whether a file must be read again by comparing a stamp taken at mark() with a fresh one
// in changed(). Times are compared as whole nanoseconds.
int64_t ns_of(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileWatch::Stamp FileWatch::stamp_of(const std::string& path) {
  Stamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

bool FileWatch::same(const Stamp& a, const Stamp& b) {
  if (a.exists != b.exists) return false;
  return !a.exists || (a.dev == b.dev && a.ino == b.ino && a.size == b.size && ns_of(a.mtime) == ns_of(b.mtime) &&
                       ns_of(a.ctime) == ns_of(b.ctime));
}

void FileWatch::mark(const std::string& path) {
  // The clock is read before the file, so a write in between carries a later time and counts as
  // recent.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  path_ = path;
  stamp_ = stamp_of(path);
  const int64_t old_enough = ns_of(now) - kRecentNs;
  // A file modified 60 ms ago is not trusted, one untouched for 250 ms is; a missing file needs no
  // wait.
  trusted_ = !stamp_.exists || (ns_of(stamp_.mtime) < old_enough && ns_of(stamp_.ctime) < old_enough);
}

bool FileWatch::changed(const std::string& path) const {
  return !trusted_ || path != path_ || !same(stamp_, stamp_of(path));
}

}  // namespace plat
