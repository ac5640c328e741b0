// Test helper: locales of each date order, built once with localedef into a
// folder of the build tree (the machine ships only C and C.UTF-8).
//   en_US.UTF-8  month-day-year "/", 12-hour clock
//   de_DE.UTF-8  day-month-year ".", 24-hour clock
//   sv_SE.UTF-8  year-month-day "-", 24-hour clock
#pragma once
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

// The C library's newlocale() keeps the search path it builds from LOCPATH
// (a known leak of the library, not of the code under test). Weak: every
// test source of a program that includes this header defines it.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\nleak:__argz_create_sep\n"; }

namespace co_testloc {

inline std::string locale_dir() {
  const char* bin = std::getenv("KVX_BIN");
  std::string base = bin ? std::string(bin) + "/.." : std::string("/tmp");
  return base + "/test-locales";
}

// Makes the locale the user's (LC_ALL) and the process's current one,
// building it first when needed.
inline bool use_locale(const std::string& name) {
  std::string dir = locale_dir();
  ::mkdir(dir.c_str(), 0755);
  setenv("LOCPATH", dir.c_str(), 1);
  std::string target = dir + "/" + name;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    int lock = ::open((dir + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (::stat(target.c_str(), &st) != 0) {
      std::string src = name.substr(0, name.find('.'));
      std::string tmp = target + ".tmp" + std::to_string(::getpid());
      std::string cmd = "localedef -i " + src + " -f UTF-8 '" + tmp + "' >/dev/null 2>&1 && mv '" + tmp +
                        "' '" + target + "'";
      int rc = std::system(cmd.c_str());
      (void)rc;
    }
    if (lock >= 0) ::close(lock);
  }
  setenv("LC_ALL", name.c_str(), 1);
  return std::setlocale(LC_ALL, name.c_str()) != nullptr;
}

}  // namespace co_testloc
