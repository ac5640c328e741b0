// Installation scoping: the canonical installation directory and the private
// run directory that holds the installation's named objects.
//
// Run directory: $KVX_RUNDIR when set, else /dev/shm/kvx-<uid>-<hash>[-n]/
// (tmpfs, like the paging file behind the named objects it stands in for;
// /tmp when there is no /dev/shm). <hash> is a 64-bit FNV-1a of the
// canonical installation path.
//
// | entry    | what                                                          |
// |----------|---------------------------------------------------------------|
// | path     | the canonical installation path, written before the directory |
// |          | is published; a mismatch is a hash collision: try suffix -n    |
// | ns.lock  | the namespace lock (object_file.cpp)                          |
// | <k>.<n>  | one file per open named object (object_file.cpp)              |
//
// Invariants:
// 1. A run directory is used only when it is a real directory (no symlink),
//    owned by the calling user, mode 0700, and its `path` names this
//    installation. Anything else in the way is skipped, never trusted:
//    /dev/shm is world-writable.
// 2. The directory appears complete or not at all: it is built under a
//    temporary name and renamed into place, so a racing process never sees
//    it without its `path`.
#include "platform/install.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/object_file.h"

namespace plat {
namespace {

std::mutex g_mutex;
std::atomic<unsigned> g_generation{0};
bool g_known = false;
std::string g_install_dir;
std::string g_run_dir;

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string canonical_dir(const char* path) {
  if (path == nullptr || *path == '\0') return {};
  char buf[PATH_MAX];
  if (realpath(path, buf) == nullptr) return {};
  struct stat st;
  if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return buf;
}

bool read_small_file(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buf[PATH_MAX + 1];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n < 0) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

bool write_small_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

bool is_private(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

// A private directory of ours (invariant 1), whatever it records.
bool is_private_dir(const std::string& dir) {
  struct stat st;
  return lstat(dir.c_str(), &st) == 0 && is_private(st);
}

// The run directory of `install` at `dir`: true when it is there (now) and
// ours; false when `dir` is taken by something else.
bool claim_run_dir(const std::string& dir, const std::string& install) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0) {
      std::string recorded;
      return is_private(st) && read_small_file(dir + "/path", recorded) && recorded == install;
    }
    std::string tmp = dir + ".XXXXXX";
    if (mkdtemp(tmp.data()) == nullptr) return false;
    bool ok = chmod(tmp.c_str(), 0700) == 0 && write_small_file(tmp + "/path", install) &&
              rename(tmp.c_str(), dir.c_str()) == 0;
    if (!ok) {
      std::error_code ec;
      std::filesystem::remove_all(tmp, ec);
    }
    // Either ours is in place now, or a racing process published first:
    // look again.
  }
  return false;
}

std::string derive_run_dir(const std::string& install) {
  if (const char* forced = getenv("KVX_RUNDIR"); forced != nullptr && *forced != '\0') {
    std::string dir = forced;
    mkdir(dir.c_str(), 0700);
    return is_private_dir(dir) ? dir : std::string();
  }
  struct stat st;
  std::string base = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
  char name[64];
  snprintf(name, sizeof name, "/kvx-%u-%016llx", static_cast<unsigned>(geteuid()),
           static_cast<unsigned long long>(fnv1a(install)));
  std::string stem = base + name;
  for (int n = 0; n < 16; ++n) {
    std::string dir = n == 0 ? stem : stem + "-" + std::to_string(n);
    if (claim_run_dir(dir, install)) return dir;
  }
  return {};
}

void load_locked() {
  if (g_known) return;
  g_install_dir = canonical_dir(getenv("kvxcfg"));
  g_run_dir = g_install_dir.empty() ? std::string() : derive_run_dir(g_install_dir);
  g_known = true;
}

}  // namespace

const std::string& install_dir() {
  std::lock_guard lock(g_mutex);
  load_locked();
  return g_install_dir;
}

const std::string& run_dir() {
  std::lock_guard lock(g_mutex);
  load_locked();
  return g_run_dir;
}

void install_reset() {
  detail::namespace_reset();
  std::lock_guard lock(g_mutex);
  g_known = false;
  g_install_dir.clear();
  g_run_dir.clear();
  g_generation.fetch_add(1);
}

unsigned install_generation() { return g_generation.load(); }

}  // namespace plat
