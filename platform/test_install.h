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

// Whether this build is the test flavour, the only one that compiles in
// the test hooks (the fixed clock, the fault and kill switches, the short
// passes and waits, the memory fault, the GUI time scale, the list task's
// hold). The answer is the kit's, built with the system it tests, whatever
// the test program itself was compiled with.
bool test_flavour();

}  // namespace plat

// A test that needs a hook of the test build skips in any other, naming the
// hook: KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)"). In a fixture's
// SetUp, the SetUp of a fixture built on it returns when IsSkipped().
#define KVX_NEEDS_TEST_BUILD(hook) \
  if (!::plat::test_flavour()) GTEST_SKIP() << "needs the test build's " << (hook)
