// kvxuidrive's wait as a script meets it, against kvxuitest's top window:
// what is there answers at once, what comes while it waits ends the wait,
// and what does not come fails within its limit, naming what it waited
// for and what the window showed instead.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "platform/install.h"
#include "platform/process.h"
#include "tests/support/ui_driver.h"
#include "ui/tests/uitest_session.h"

namespace {

class DriverWait : public kvxtest::Framework {
 protected:
  // kvxuidrive on the GUI process with `requests`: its exit code, and its
  // output in `out`.
  int drive(const std::vector<std::string>& requests, std::string& out, plat::Process* background = nullptr) {
    std::vector<std::string> args{std::to_string(gui_.pid())};
    args.insert(args.end(), requests.begin(), requests.end());
    plat::SpawnOptions options;
    options.stdout_path = (install_.dir() / "drive.out").string();
    std::filesystem::remove(options.stdout_path);
    options.stderr_to_stdout = true;
    plat::Process own;
    plat::Process& p = background != nullptr ? *background : own;
    if (p.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxuidrive", args, options) != 0) return -1;
    if (background != nullptr) return 0;
    return finish(p, out);
  }
  int finish(plat::Process& p, std::string& out) {
    int code = -1;
    if (p.wait(60000, code) != 0) return -1;
    out = msg_test::read_file(install_.dir() / "drive.out");
    return code;
  }
};

TEST_F(DriverWait, WhatIsThereAnswersAndWhatNeverComesIsNamedWithWhatWasShown) {
  start({"top"});
  const std::string title = top(gui_.dump())["title"].asString();
  ASSERT_FALSE(title.empty());
  struct Case {
    std::string request;
    int code;
    std::string says;
  };
  const std::string shown = std::to_string(kvxtest::kTop) + ":shown(" + title + ")";
  const std::vector<Case> cases{
      {"wait window 1000", 0, "wait window 1000: there"},
      {"wait 5 window 1000 " + title, 0, ": there"},
      {"wait control 1000 206", 0, ": there"},
      {"wait text " + title, 0, ": there"},
      {"wait 1 window 1062", 1, "no window 1062 within 1 s; shown: 1000:hidden() " + shown},
      {"wait 1 window 1000 Another title", 1, "no window 1000 titled 'Another title' within 1 s"},
      {"wait 1 control 1000 9999", 1, "no control 9999 of window 1000 within 1 s"},
      {"wait 1 text no such words", 1, "no text 'no such words' within 1 s; shown: 1000:hidden() " + shown},
      {"wait 1 box", 1, "'box' is none of: window <frame> [<title>], control <frame> <control>, text <text>"},
      {"wait 1 control 1000", 1, "is none of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string out;
    EXPECT_EQ(drive({c.request}, out), c.code) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

TEST_F(DriverWait, TextTypedWhileItWaitsEndsTheWaitAndTheRequestsAfterItRun) {
  start({"top"});
  plat::Process waiting;
  std::string out;
  ASSERT_EQ(drive({"wait 20 text typed-later", "dump"}, out, &waiting), 0);
  ASSERT_TRUE(gui_.act("text 1000 206 typed-later"));
  EXPECT_EQ(finish(waiting, out), 0) << out;
  EXPECT_NE(out.find("wait 20 text typed-later: there"), std::string::npos) << out;
  EXPECT_NE(out.find("dump: {"), std::string::npos) << out;
}

// The port is the starter's alone: its socket is its owner's only, and a
// client that does not first show the starter's secret is answered "error
// not authorised" and cut off, before any request of it is served.
TEST_F(DriverWait, OnlyAClientThatShowsTheStartersSecretIsServed) {
  start({"top"});
  const std::string path = plat::run_dir() + "/uiport." + std::to_string(gui_.pid());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The answers to `lines` sent on a fresh connection, up to its end.
  auto exchange = [&](const std::string& lines) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string got;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::string("no connect");
    (void)::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 10000) == 1;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (got.size() > 64 && got.find("windows") != std::string::npos) break;
    }
    ::close(fd);
    return got;
  };
  const std::string secret = std::getenv("KVX_UI_PORT");
  struct Case {
    const char* what;
    std::string lines;
    bool served;
  } cases[] = {
      {"a request without the secret", "dump\n", false},
      {"a wrong secret", "auth " + std::string(secret.size(), 'x') + "\ndump\n", false},
      {"the secret cut short", "auth " + secret.substr(0, secret.size() - 1) + "\ndump\n", false},
      {"the secret", "auth " + secret + "\ndump\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = exchange(c.lines);
    if (c.served) {
      EXPECT_EQ(got.rfind("ok\n", 0), 0u) << got;
      EXPECT_NE(got.find("windows"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, "error not authorised\n");
    }
  }
  EXPECT_FALSE(top(gui_.dump())["title"].asString().empty()) << "the driver's own connection goes on";
}

}  // namespace
