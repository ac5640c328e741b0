// RESET against the installation's own server, running the recording
// stand-in kvxreset found on the path: who may reset (the operating
// system's administrator, a server machine, the logon "root"), the two
// directories handed over as whole arguments, and the stand-in's own
// refusal of anyone but root.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "cli/tests/qlon_testenv.h"
#include "mora/co/bytes.h"

namespace {

using namespace qlon_test;

constexpr uid_t kNobody = 65534;
constexpr uint8_t kServerConfig = 2;

TEST(QlonResetAdministrator, TheAdministratorIsTheAccountOfUidZero) {
  struct Case {
    const char* name;
    bool admin;
  };
  const Case cases[] = {{"Administrator", true}, {"root", true}, {"administrator", false}, {"ROOT", false},
                        {"nobody", false},       {"", false}};
  for (const Case& c : cases) EXPECT_EQ(clim_os_administrator(c.name), c.admin) << c.name;
}

class QlonResetTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    add_user("root", "", "ADMIN", 3, true, {});
    add_user("OPER", "", "ADMIN", 3, true, {});
    tws_of(cl_task())->local_config = kServerConfig;
  }
  std::string record() const { return msg_test::read_file(dir() / "kvxreset.record"); }
  void exit_code(int code) {
    std::ofstream(dir() / ".platform" / "platform.ini", std::ios::app) << "[kvxreset]\nexit = " << code << "\n";
  }
  uint16_t reset(const std::string& user) { return run_handler(cfp_reset, user, {"RESET"}); }
  std::string file_path() const { return dir().string() + "/"; }

  // Runs `body` in a child process whose effective user is nobody; its
  // result (16 bits) comes back.
  template <typename Body>
  int as_nobody(Body body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      int result = -1;
      if (::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0) result = body();
      std::fflush(nullptr);
      (void)!::write(fds[1], &result, sizeof result);
      ::_exit(0);
    }
    ::close(fds[1]);
    int result = -2;
    EXPECT_EQ(::read(fds[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return result;
  }
};

TEST_F(QlonResetTest, KvxresetGetsTheFileAndWorkDirectoriesAsTwoWholeArguments) {
  struct Case {
    std::string work_area;
    std::string handed;
  };
  const Case cases[] = {{(dir() / "my work").string(), (dir() / "my work").string()}, {"", "work"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handed);
    fs::remove(dir() / "kvxreset.record");
    co::bytes::field_put(config().work_area, c.work_area);
    ASSERT_EQ(reset("root"), 0) << shown();
    EXPECT_EQ(record(), "user root\nargs 2\n" + file_path() + "\n" + c.handed + "\n");
  }
  EXPECT_NE(shown().find("The database and the files of the server are being reset."), std::string::npos);
  EXPECT_NE(log().find("KVXCL247I"), std::string::npos);
}

TEST_F(QlonResetTest, AResetThatEndsBadlyIs194) {
  exit_code(3);
  EXPECT_EQ(reset("root"), 194);
  EXPECT_NE(shown().find("194"), std::string::npos) << shown();
  EXPECT_NE(record(), "") << "it ran";
}

TEST_F(QlonResetTest, OnlyTheLogonRootOnAServerMachineMayReset) {
  EXPECT_EQ(reset("OPER"), 195);
  // On a client machine no session is tried: a user the server does not
  // know is refused with the same code.
  tws_of(cl_task())->local_config = 0;
  EXPECT_EQ(reset("NOSUCH"), 195);
  EXPECT_EQ(reset("root"), 195);
  EXPECT_EQ(record(), "") << "kvxreset never ran";
}

TEST_F(QlonResetTest, AnOperatingSystemUserOtherThanTheAdministratorIsRefusedFirst) {
  // The task has shown a message already (as it has after any command),
  // so the message layer is set up before the user changes.
  tws_of(cl_task())->local_config = 0;
  ASSERT_EQ(reset("root"), 195);
  CO_CTX c = cl_task();
  char prog[] = "qlon", word[] = "RESET", bad[] = "-Q";
  char* argv[] = {prog, word, bad, nullptr};
  EXPECT_EQ(as_nobody([&] { return cfp_reset(c, 3, argv); }), 517);
  EXPECT_NE(shown().find("nobody"), std::string::npos) << shown();
  EXPECT_EQ(tws_of(c)->rbapi_handle.rbh, 0u);
  EXPECT_EQ(record(), "");
}

// The stand-in itself, run as the server would run it.
TEST_F(QlonResetTest, KvxresetRecordsForRootAndRefusesAnyoneElse) {
  const std::string program = bin("kvxreset");
  auto run_it = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(program.c_str(), "kvxreset", "/a b/", "c d", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_NE(as_nobody(run_it), 0);
  EXPECT_EQ(record(), "") << "nothing recorded for nobody";
  EXPECT_EQ(run_it(), 0);
  EXPECT_EQ(record(), "user root\nargs 2\n/a b/\nc d\n");
  exit_code(5);
  EXPECT_EQ(run_it(), 5);
}

}  // namespace
