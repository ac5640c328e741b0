// Helpers of the profile tests: a record that frees what a read left in it,
// profiles written to the test's directory, and what a read logged.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "mora/co/tests/co_testenv.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/uc/uc_record.h"
#include "platform/fault.h"

namespace uc_test {

// A cleared change-file record of a task, emptied when it goes.
class Record {
 public:
  explicit Record(CO_CTX ctx) : ctx_(ctx), cf_(std::make_unique<cf_summary>()) {}
  ~Record() { uc_clear_cf(ctx_, cf_.get()); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  cf_summary* get() const { return cf_.get(); }
  cf_summary* operator->() const { return cf_.get(); }
  CF_ENVELOPE& env() const { return cf_->envelope; }

 private:
  CO_CTX ctx_;
  std::unique_ptr<cf_summary> cf_;
};

// The minimal valid profile.
inline const std::string kMinimal = "CHANGE FILE TYPE: GEN\nGLOBAL NAME: SW.EDITOR.REF.1\n";

// The crash loop of the profile writers: `write` (which replaces the
// profile at `path` with `fresh`) runs in a child killed at the first,
// second, ... point of the base library's file layer, until a run finishes.
// After every run the profile holds `old` or `fresh`, whole. Returns the
// number of runs killed.
inline int kill_at_each_point(const std::string& path, const std::string& old, const std::string& fresh,
                              const std::function<uint16_t()>& write) {
  bool finished = false;
  int kills = 0;
  for (long at = 1; at < 40 && !finished; ++at) {
    SCOPED_TRACE("killed at point " + std::to_string(at));
    co_test::write_file(path, old);
    const pid_t pid = fork();
    if (pid == 0) {
      plat::fault_arm({.mode = plat::FaultMode::kill, .at = at, .layers = plat::kFaultFiles});
      _exit(write() == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    finished = WIFEXITED(status);
    kills += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (finished) { EXPECT_EQ(WEXITSTATUS(status), 0); }
    const std::string now = co_test::read_file(path);
    EXPECT_TRUE(now == old || now == fresh) << now;
    if (finished) { EXPECT_EQ(now, fresh); }
  }
  EXPECT_TRUE(finished);
  return kills;
}

}  // namespace uc_test
