// A new administrator's first day at a terminal: in a fresh installation
// under a long path (its TCP/IP PORT the test process's own, as the base
// configuration of every test gives it), kvxdbini --first-admin asks the
// first administrator's password twice without echo; qlon asks for the
// password before its first prompt, asks again after a wrong one, and a
// refusal that ends it stays on the terminal; logged on, the console takes
// commands, recalls them with Up, wraps its output at the terminal's width
// between words, and Ctrl-D leaves it with what it showed still there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "platform/install.h"
#include "platform/test_install.h"
#include "tests/road.h"
#include "tests/support/tmux_pane.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

constexpr const char* kAdmin = "FIRSTADM";
constexpr const char* kPwd = "first-p1";
constexpr int kCols = 60;

class QlonFirstUse : public ::testing::Test {
 protected:
  void SetUp() override {
    outer_ = std::make_unique<plat::TestInstall>();
    dir_ = road::long_path(outer_->dir(), 200);
    fs::create_directories(dir_ / "data");
    msg_test::write_file(dir_ / "qlon.cfg",
                         msg_test::config("FILE PATH: " + (dir_ / "data").string() +
                                          "/\nWORKSTATION NAME: FIRSTSRV\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: FIRSTSRV TCP 127.0.0.1\n"
                                          "PROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: FIRSTNET\n"));
    ::setenv("kvxcfg", dir_.c_str(), 1);
    plat::install_reset();
    ASSERT_EQ(std::system(("printf 'first-tp\\n' | " + road::bin() + "/kvxtgtpw >/dev/null 2>&1").c_str()), 0);
    tmux_ = std::make_unique<tmux_pane::Tmux>(outer_->dir());
  }
  void TearDown() override {
    tmux_.reset();
    ::setenv("kvxcfg", outer_->dir().c_str(), 1);
    plat::install_reset();
    outer_.reset();
  }
  std::string file(const std::string& name) const { return msg_test::read_file(fs::path(outer_->dir()) / name); }
  bool wait_file(const std::string& name) const {
    return road::wait_until([&] { return !file(name).empty(); }, 30);
  }
  void type(const std::string& text) {
    tmux_->keys(text);
    tmux_->key("Enter");
  }

  std::unique_ptr<plat::TestInstall> outer_;
  fs::path dir_;
  std::unique_ptr<tmux_pane::Tmux> tmux_;
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST_F(QlonFirstUse, TheFirstAdministratorLogsOnAtTheTerminalAndUsesItsConsole) {
  const std::string out = outer_->dir();
  const std::string b = road::bin();
  tmux_->start("env kvxcfg=" + dir_.string() + " KVXUSER= KVXPASSWORD= sh -c '" + b + "/kvxdbini --first-admin " +
                   kAdmin + "; " + b + "/qlon -U " + kAdmin + "; echo $? > " + out + "/first.exit; " + b +
                   "/qlon -U " + kAdmin + "; echo $? > " + out + "/second.exit; sleep 30'",
               kCols, 40);
  // The first administrator, its password typed twice and shown nowhere.
  ASSERT_TRUE(tmux_->wait_for("Enter the password of the first administrator FIRSTADM")) << tmux_->pane();
  type(kPwd);
  ASSERT_TRUE(tmux_->wait_for("Enter the same password again:")) << tmux_->pane();
  type(kPwd);
  ASSERT_TRUE(tmux_->wait_for("is the installation's first administrator")) << tmux_->pane();

  // qlon asks before any prompt; each wrong password is refused and asked
  // again, up to MAX ATTEMPTS (3); the last refusal ends qlon and stays.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(road::wait_until([&] { return road::count(tmux_->pane(), "Enter your password:") == static_cast<size_t>(attempt); }, 30))
        << tmux_->pane();
    EXPECT_THAT(tmux_->pane(), Not(HasSubstr("qlon>")));
    type("wrong-p" + std::to_string(attempt));
  }
  ASSERT_TRUE(wait_file("first.exit")) << tmux_->pane();
  EXPECT_EQ(file("first.exit"), std::to_string(421 & 0xFF) + "\n");
  EXPECT_EQ(road::count(tmux_->pane(), "KVXCLL59E: The password is wrong."), 3u) << tmux_->pane();

  // The right password: the console, with the rights of every command.
  ASSERT_TRUE(road::wait_until([&] { return road::count(tmux_->pane(), "Enter your password:") == 4; }, 30))
      << tmux_->pane();
  type(kPwd);
  ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
  type("lsusr");
  ASSERT_TRUE(tmux_->wait_for("KVXADMN")) << tmux_->pane();
  type("help lstg");
  ASSERT_TRUE(tmux_->wait_for("LSTG [")) << tmux_->pane();
  // Up twice recalls "lsusr", which runs again.
  tmux_->key("Up");
  tmux_->key("Up");
  tmux_->key("Enter");
  ASSERT_TRUE(road::wait_until([&] { return road::count(tmux_->pane(), "qlon> lsusr") == 2; }, 30)) << tmux_->pane();
  // The help's rows: within the pane's width and its words whole.
  ::setenv("kvxcfg", dir_.c_str(), 1);
  ::setenv("KVXUSER", kAdmin, 1);
  ::setenv("KVXPASSWORD", kPwd, 1);
  const fs::path scratch = fs::path(outer_->dir()) / "scratch";
  fs::create_directories(scratch);
  const road::Ran help = road::qlon(scratch, {"HELP", "LSTG"});
  ASSERT_EQ(help.rc, 0) << help.out;
  std::string pane = tmux_->pane();
  const size_t from = pane.find("qlon> help lstg\n");
  ASSERT_NE(from, std::string::npos) << pane;
  const std::string shown = pane.substr(from + 16, pane.find("qlon>", from + 16) - from - 16);
  std::istringstream rows(shown);
  for (std::string row; std::getline(rows, row);) EXPECT_LE(row.size(), static_cast<size_t>(kCols)) << row;
  EXPECT_EQ(words(shown), words(help.out)) << shown;

  // Ctrl-D leaves as "quit" does; the session's text stays on the screen.
  tmux_->key("C-d");
  ASSERT_TRUE(wait_file("second.exit")) << tmux_->pane();
  EXPECT_EQ(file("second.exit"), "0\n");
  pane = tmux_->pane();
  EXPECT_THAT(pane, HasSubstr("KVXCLL59E: The password is wrong.")) << pane;
  EXPECT_THAT(pane, HasSubstr("qlon> help lstg")) << pane;
  for (const std::string& secret : {std::string(kPwd), std::string("wrong-p1")}) {
    EXPECT_THAT(pane, Not(HasSubstr(secret)));
    EXPECT_THAT(msg_test::read_file(dir_ / "data" / "kvxlog"), Not(HasSubstr(secret)));
  }
}

}  // namespace
