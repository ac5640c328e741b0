// Test fixture of the base library's in-process tests: one task for the
// whole test program, started in an installation of the program's own, and
// a fresh directory per test under it.
//
// EXPECT_LOGGED(text) checks that a message holding `text` reached the
// message log (or standard error, where messages go before the log is open)
// since the test began.
#pragma once
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/task.h"
#include "mora/co/tests/co_testenv.h"

namespace task_env {

// The program's task; ended when the program exits.
struct Process {
  Process() {
    std::setlocale(LC_ALL, "C.UTF-8");
    ::setenv("kvxcfg", install.dir().c_str(), 1);
    ctx = co_init_task("co_unit", 64, 1);
  }
  ~Process() { coi_term_task(ctx, kTermNormal); }
  co_test::Install install;
  CO_CTX ctx = nullptr;
};

inline Process& process() {
  static Process p;
  return p;
}

}  // namespace task_env

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = task_env::process().ctx;
    dir_ = task_env::process().install.dir() /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_start_ = log_size();
    ::testing::internal::CaptureStderr();
  }
  void TearDown() override {
    ::testing::internal::GetCapturedStderr();
    std::filesystem::remove_all(dir_);
  }
  CO_CTX ctx() const { return ctx_; }
  std::string dir() const { return dir_.string(); }

  // What the message log and standard error received since the test began.
  std::string logged() {
    stderr_ += ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    std::string log = co_test::read_file(log_path());
    return (log.size() > log_start_ ? log.substr(log_start_) : std::string()) + stderr_;
  }

 private:
  static std::filesystem::path log_path() {
    return std::filesystem::path(croca->bn_cfg.file_path) / "kvxlog";
  }
  static size_t log_size() {
    std::error_code ec;
    auto n = std::filesystem::file_size(log_path(), ec);
    return ec ? 0 : n;
  }
  CO_CTX ctx_ = nullptr;
  std::filesystem::path dir_;
  size_t log_start_ = 0;
  std::string stderr_;
};

#define EXPECT_LOGGED(text) \
  EXPECT_NE(logged().find(text), std::string::npos) << "message not logged: " << (text)
