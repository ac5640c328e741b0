// Helpers of the profile tests: a record that frees what a read left in it,
// profiles written to the test's directory, and what a read logged.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A writer killed at each point: before each run `prepare` sets the scene,
// `run` (in a child process killed by SIGKILL at the n-th write, flush,
// rename or directory flush of the base library's files) writes and answers
// 0 on success, and `check(finished)` looks at what is left. Points are
// tried from the first until a run finishes; at least `min_kills` runs must
// have been killed.
struct KillRun {
  std::function<void()> prepare;
  std::function<int()> run;
  std::function<void(bool finished)> check;
};
inline void kill_at_each_point(const KillRun& k, int min_kills) {
  bool finished = false;
  int kills = 0;
  for (long at = 1; at < 60 && !finished; ++at) {
    SCOPED_TRACE("killed at point " + std::to_string(at));
    k.prepare();
    const pid_t pid = fork();
    if (pid == 0) {
      plat::fault_arm({.mode = plat::FaultMode::kill, .at = at, .layers = plat::kFaultFiles});
      _exit(k.run() == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    finished = WIFEXITED(status);
    kills += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (finished) { EXPECT_EQ(WEXITSTATUS(status), 0); }
    k.check(finished);
  }
  EXPECT_TRUE(finished);
  EXPECT_GE(kills, min_kills);
}

}  // namespace uc_test
