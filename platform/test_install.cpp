// A fresh installation for one test (see test_install.h).
#include "platform/test_install.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/install.h"

namespace plat {

bool test_flavour() {
#ifdef KVX_TEST_FLAVOUR
  return true;
#else
  return false;
#endif
}

namespace {

// The installations not yet removed, for the exit handler.
std::mutex g_live_mutex;
std::vector<TestInstall*> g_live;
std::once_flag g_atexit_once;

// The test kit's TLS identity, the same in every test installation: the
// installations of a test trust each other as two installations that took
// each other's certificate do (a test of trust makes identities of its own).
void copy_tls_identity(const std::string& dir) {
#ifdef KVX_TEST_TLS_DIR
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path to = fs::path(dir) / "tls";
  fs::create_directory(to, ec);
  fs::permissions(to, fs::perms::owner_all, ec);
  for (const char* name : {"own.pem", "own.key"}) {
    fs::copy_file(fs::path(KVX_TEST_TLS_DIR) / name, to / name, ec);
    fs::permissions(to / name, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
#else
  (void)dir;
#endif
}

void remove_live_at_exit() {
  std::vector<TestInstall*> live;
  {
    std::lock_guard lock(g_live_mutex);
    live.swap(g_live);
  }
  for (TestInstall* install : live) install->remove();
}

}  // namespace

TestInstall::TestInstall() : creator_(getpid()) {
  if (const char* old = getenv("kvxcfg")) {
    had_kvxcfg_ = true;
    saved_kvxcfg_ = old;
  }
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "kvx-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) dir_ = std::filesystem::canonical(pattern, ec).string();
  if (!dir_.empty()) copy_tls_identity(dir_);
  setenv("kvxcfg", dir_.c_str(), 1);
  unsetenv("KVX_RUNDIR");  // the run directory follows the installation
  install_reset();
  run_dir_ = run_dir();
  std::call_once(g_atexit_once, [] { std::atexit(remove_live_at_exit); });
  std::lock_guard lock(g_live_mutex);
  g_live.push_back(this);
}

TestInstall::~TestInstall() {
  {
    std::lock_guard lock(g_live_mutex);
    g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
  }
  remove();
}

void TestInstall::remove() {
  if (creator_ != getpid() || dir_.empty()) return;
  std::error_code ec;
  if (!run_dir_.empty()) std::filesystem::remove_all(run_dir_, ec);
  std::filesystem::remove_all(dir_, ec);
  dir_.clear();
  if (had_kvxcfg_) setenv("kvxcfg", saved_kvxcfg_.c_str(), 1);
  else unsetenv("kvxcfg");
  install_reset();
}

}  // namespace plat
