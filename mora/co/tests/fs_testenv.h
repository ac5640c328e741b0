// Test helpers of the files, directories, multibyte strings, identity and
// dates modules: a task of the test process in an installation of its own,
// and the messages that the task logs meanwhile.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "mora/co/task.h"
#include "mora/co/tests/co_testenv.h"

// An installation (qlon.cfg: the base settings and `cfg_lines`) and a task
// of the test process in it, for the length of the test.
class TaskEnv {
 public:
  explicit TaskEnv(const std::string& cfg_lines = "")
      : inst_(std::string(co_test::kBaseCfg) + cfg_lines), ctx_(co_init_task("fstest", 0, 1)) {}
  ~TaskEnv() { coi_term_task(ctx_, 0); }
  TaskEnv(const TaskEnv&) = delete;
  TaskEnv& operator=(const TaskEnv&) = delete;
  CO_CTX ctx() const { return ctx_; }
  // The installation directory, FILE PATH by default (no trailing '/').
  std::string dir() const { return inst_.dir().string(); }

 private:
  co_test::Install inst_;
  CO_CTX ctx_;
};

// What the task logs between start() and logged(): the lines on standard
// error and the message log records written meanwhile.
class LogWatch {
 public:
  explicit LogWatch(const TaskEnv& env) : log_(env.dir() + "/kvxlog") {}
  ~LogWatch() {
    if (on_) testing::internal::GetCapturedStderr();
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;
  void start() {
    if (on_) testing::internal::GetCapturedStderr();
    from_ = co_test::read_file(log_).size();
    testing::internal::CaptureStderr();
    on_ = true;
  }
  std::string logged() {
    std::string out = on_ ? testing::internal::GetCapturedStderr() : "";
    on_ = false;
    std::string log = co_test::read_file(log_);
    if (log.size() > from_) out += log.substr(from_);
    return out;
  }

 private:
  std::string log_;
  size_t from_ = 0;
  bool on_ = false;
};
