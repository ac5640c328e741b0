// A fresh installation for one test: a temporary directory named by
// `kvxcfg`, so that the test's named objects, files and run directory are
// its own and tests run side by side (ctest -j). The directory and the
// installation's run directory are removed at the end; child processes
// inherit the installation through the environment.
#pragma once
#include <string>

namespace plat {

class TestInstall {
 public:
  TestInstall();
  ~TestInstall();
  TestInstall(const TestInstall&) = delete;
  TestInstall& operator=(const TestInstall&) = delete;

  // The installation directory (canonical).
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string saved_kvxcfg_;
  bool had_kvxcfg_ = false;
};

}  // namespace plat
