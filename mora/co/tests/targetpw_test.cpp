// The installation's target password: set by the administrator's command,
// taken into a task's TCB at its start when nothing set it, refused when its
// file is readable by others, and found nowhere else in the clear.
#include "mora/co/targetpw.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/sysquery.h"
#include "mora/co/tests/task_env.h"

namespace {

namespace fs = std::filesystem;

// Runs kvxtgtpw with `input` on its standard input; its exit code. With
// `empty_cfg_in`, it runs there with kvxcfg set but empty.
int run_kvxtgtpw(const std::string& input, const char* empty_cfg_in = nullptr, std::vector<std::string> args = {}) {
  const std::string program = std::string(std::getenv("KVX_BIN")) + "/kvxtgtpw";
  int in[2];
  if (::pipe(in) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    if (empty_cfg_in != nullptr && (::chdir(empty_cfg_in) != 0 || ::setenv("kvxcfg", "", 1) != 0)) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>("kvxtgtpw")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return -1;
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TargetPassword : public TaskTest {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::remove(co_target_pwd_path(), ec);
    fs::remove_all(fs::path(co_target_pwd_path()).parent_path() / "connsecret", ec);
    TaskTest::TearDown();
  }
  // What a task starting now holds as its target password.
  static std::string started_task_password() {
    std::string pwd;
    std::thread([&pwd] {
      CO_CTX task = co_init_task("tpwtask", 0, 0);
      char got[16] = {};
      co_get_target(task, nullptr, got);
      pwd.assign(got, strnlen(got, sizeof got));
      coi_term_task(task, kTermNormal);
    }).join();
    return pwd;
  }
  // The task's own password after the start-time fill, from an empty field.
  std::string filled() {
    std::memset(co_tcb(ctx())->target_pwd, 0, 16);
    co_fill_target_pwd(ctx());
    return std::string(co_tcb(ctx())->target_pwd, strnlen(co_tcb(ctx())->target_pwd, 16));
  }
};

TEST_F(TargetPassword, TheAdministratorsPasswordReachesEveryNewTaskAndNothingElse) {
  EXPECT_EQ(started_task_password(), "") << "no file: no password";

  ASSERT_EQ(run_kvxtgtpw("Wq7-secret\n"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(co_target_pwd_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(started_task_password(), "Wq7-secret");

  // Neither the shared control area nor the message log holds it.
  const auto* area = reinterpret_cast<const char*>(croca);
  EXPECT_EQ(std::string_view(area, sizeof(CROCA)).find("Wq7-secret"), std::string_view::npos);
  EXPECT_EQ(logged().find("Wq7-secret"), std::string::npos);

  ASSERT_EQ(run_kvxtgtpw("\n"), 0) << "an empty line removes it";
  EXPECT_FALSE(fs::exists(co_target_pwd_path()));
  EXPECT_EQ(started_task_password(), "");
}

TEST_F(TargetPassword, APasswordSetForTheTaskIsKept) {
  ASSERT_EQ(co_set_target_pwd("fromfile"), 0);
  std::memcpy(co_tcb(ctx())->target_pwd, "fromoption\0\0\0\0\0", 16);
  co_fill_target_pwd(ctx());
  EXPECT_STREQ(co_tcb(ctx())->target_pwd, "fromoption");
  EXPECT_EQ(filled(), "fromfile");
}

// GCC 12 reports the std::string copy that an operator+ inlines in this
// table as out of bounds (-Warray-bounds, -Wstringop-overflow and
// -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
TEST_F(TargetPassword, AFileOthersCouldReadOrSwapIsNotUsed) {
  const std::string path = co_target_pwd_path();
  const std::string elsewhere = dir() + "/pw";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"readable by the group", [&] { co_test::write_file(path, "pw1\n"); fs::permissions(path, fs::perms(0640)); },
       "others than its owner"},
      {"writable by others", [&] { co_test::write_file(path, "pw1\n"); fs::permissions(path, fs::perms(0602)); },
       "others than its owner"},
      {"a symbolic link",
       [&] {
         co_test::write_file(elsewhere, "pw1\n");
         fs::permissions(elsewhere, fs::perms(0600));
         fs::create_symlink(elsewhere, path);
       },
       "KVXCO420E"},
      {"a directory", [&] { fs::create_directory(path, dir()); fs::permissions(path, fs::perms(0700)); },
       "not a plain file"},
      {"a password too long",
       [&] { co_test::write_file(path, std::string(16, 'p') + "\n"); fs::permissions(path, fs::perms(0600)); },
       "longer than 15"},
      {"two lines", [&] { co_test::write_file(path, "pw1\npw2\n"); fs::permissions(path, fs::perms(0600)); },
       "more than one line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path);
    c.make();
    EXPECT_EQ(filled(), "");
    EXPECT_LOGGED(c.reason);
    EXPECT_EQ(logged().find("pw1"), std::string::npos);
  }
}
#pragma GCC diagnostic pop

TEST_F(TargetPassword, TheCommandRefusesWhatCannotBeAPasswordAndKeepsTheOldOne) {
  ASSERT_EQ(co_set_target_pwd("old"), 0);
  EXPECT_EQ(run_kvxtgtpw(std::string(16, 'x') + "\n"), 1);
  EXPECT_EQ(filled(), "old");
  EXPECT_EQ(co_set_target_pwd("a\nb"), EINVAL);
  EXPECT_EQ(filled(), "old");
  ASSERT_EQ(run_kvxtgtpw(std::string(15, 'y')), 0) << "the longest, without a line end";
  EXPECT_EQ(filled(), std::string(15, 'y'));
}

TEST_F(TargetPassword, AnEmptyInstallationSettingIsRefusedAndWritesNothing) {
  const fs::path here = fs::temp_directory_path() / ("tgtpw-cwd-" + std::to_string(::getpid()));
  fs::create_directories(here);
  EXPECT_EQ(run_kvxtgtpw("secret\n", here.c_str()), 1);
  EXPECT_FALSE(fs::exists(here / "targetpw"));
  fs::remove_all(here);
}

// A connection's secret: set by the same command with -c, kept private as
// the target password, read only from a private file, never logged, and
// only under a name that stays inside its directory.
TEST_F(TargetPassword, AConnectionsSecretIsKeptAndJudgedAsTheTargetPasswordIs) {
  ASSERT_EQ(run_kvxtgtpw("conn-secret-1\n", nullptr, {"-c", "TOSRVB"}), 0);
  const std::string path = co_conn_secret_path("TOSRVB");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char secret[CO_CONN_SECRET_MAX + 1];
  ASSERT_TRUE(co_conn_secret(ctx(), "TOSRVB", secret));
  EXPECT_STREQ(secret, "conn-secret-1");
  ASSERT_TRUE(co_conn_secret(ctx(), "OTHER", secret)) << "no file: no secret, and nothing wrong";
  EXPECT_STREQ(secret, "");

  fs::permissions(path, fs::perms(0640));
  EXPECT_FALSE(co_conn_secret(ctx(), "TOSRVB", secret));
  EXPECT_STREQ(secret, "");
  EXPECT_LOGGED("others than its owner");
  EXPECT_EQ(logged().find("conn-secret-1"), std::string::npos);

  for (const char* name : {"../up", "a/b", "", "..", "SEVENTEEN-LETTERS"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(co_set_conn_secret(name, "x"), EINVAL);
    EXPECT_EQ(co_conn_secret_path(name), "");
    EXPECT_EQ(run_kvxtgtpw("x\n", nullptr, {"-c", name}), 1);
  }
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path().parent_path() / "up"));
  EXPECT_EQ(co_set_conn_secret("TOSRVB", std::string(64, 's')), EINVAL);
  ASSERT_EQ(run_kvxtgtpw("\n", nullptr, {"-c", "TOSRVB"}), 0) << "an empty line removes it";
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
