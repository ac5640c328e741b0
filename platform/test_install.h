// A fresh installation for one test: a temporary directory named by
// `kvxcfg`, so that the test's named objects, files and run directory are
// its own and tests run side by side (ctest -j). The directory and the
// installation's run directory are removed when the TestInstall ends, or at
// exit() of the process that made it when it never ends (a test that ends
// its process through exit()); forked children never remove them. Child
// processes inherit the installation through the environment.
#pragma once
#include <string>
#include <sys/types.h>

namespace plat {

class TestInstall {
 public:
  TestInstall();
  ~TestInstall();
  TestInstall(const TestInstall&) = delete;
  TestInstall& operator=(const TestInstall&) = delete;

  // The installation directory (canonical).
  const std::string& dir() const { return dir_; }

  // Removes the installation now (done by the destructor).
  void remove();

 private:
  std::string dir_;
  std::string run_dir_;
  std::string saved_kvxcfg_;
  bool had_kvxcfg_ = false;
  pid_t creator_ = -1;
};

}  // namespace plat
