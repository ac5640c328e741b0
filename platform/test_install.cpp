// A fresh installation for one test (see test_install.h).
#include "platform/test_install.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/install.h"

namespace plat {

TestInstall::TestInstall() {
  if (const char* old = getenv("kvxcfg")) {
    had_kvxcfg_ = true;
    saved_kvxcfg_ = old;
  }
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "kvx-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) dir_ = std::filesystem::canonical(pattern, ec).string();
  setenv("kvxcfg", dir_.c_str(), 1);
  unsetenv("KVX_RUNDIR");  // the run directory follows the installation
  install_reset();
}

TestInstall::~TestInstall() {
  std::error_code ec;
  if (!run_dir().empty()) std::filesystem::remove_all(run_dir(), ec);
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  if (had_kvxcfg_) setenv("kvxcfg", saved_kvxcfg_.c_str(), 1);
  else unsetenv("kvxcfg");
  install_reset();
}

}  // namespace plat
