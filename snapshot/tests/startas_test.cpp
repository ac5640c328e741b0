// startas as a real process: its options, the extension search, the
// starting directory, the exit code it hands back and IMPERSON.LOG; the
// logon rows run a test account of nss_wrapper whose password pam_matrix
// (pam_wrapper) checks, and need root to take the account's ids.
#include <sys/stat.h>
#include <unistd.h>

#include "snapshot/tests/snap_testenv.h"

namespace {

namespace fs = std::filesystem;
using snap_test::read_file;

const std::vector<std::string> kUsage = {
    "Starts a specified program, batch, or command file.",
    "STARTAS [options] [program] [parameters]",
    "  /IUusername   the logged on username",
    "  /IDdomain     the domain name",
    "  /IPpassword   the password",
    "  /Dpath        Starting directory",
    "  program       program to run",
    "  parameters    parameters passed to the program",
};
const std::vector<std::string> kRan = {"No as User", "wait for process end", "WaitForSingleObject",
                                       "GetExitCodeProcess"};

// The probe writes its ids, its directory, its words and its parent's
// argument vector to out.txt of its directory, then exits with 9.
const char* const kProbe =
    "#!/bin/sh\n"
    "{ id -u; id -g; id -G; pwd; printf '%s|' \"$@\"; echo; tr '\\000' ' ' < /proc/$PPID/cmdline; echo; } > out.txt\n"
    "exit 9\n";

class Startas : public snap_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    put("WORK/probe", kProbe);
    fs::permissions(at("WORK/probe"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  }
  struct Result {
    int code;
    std::vector<std::string> log;  // the entries, each written with an empty line after it
  };
  Result run(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) {
    fs::remove(work() / "IMPERSON.LOG");
    fs::remove(work() / "out.txt");
    Result r{run_program("startas", words, env), {}};
    const std::string log = fs::exists(work() / "IMPERSON.LOG") ? read_file(work() / "IMPERSON.LOG") : "";
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find("\n\n", at);
      if (end == std::string::npos) {
        r.log.push_back("<cut: " + log.substr(at) + ">");
        break;
      }
      r.log.push_back(log.substr(at, end - at));
      at = end + 2;
    }
    return r;
  }
  std::vector<std::string> out_lines(const fs::path& dir) const {
    std::vector<std::string> lines;
    std::istringstream in(fs::exists(dir / "out.txt") ? read_file(dir / "out.txt") : "");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

TEST_F(Startas, OptionsProgramsAndTheExitCodeAsTheCurrentUser) {
  put("WORK/setup.bat", "echo batch > batch.txt\nexit 5\n");
  put("WORK/SUB/.keep", "");
  const std::vector<std::string> not_found = {"Error: program or batch file not found"};
  const std::vector<std::string> bad_dir = {"No as User", "Error: bad starting directory"};
  std::vector<std::string> invalid = {"invalid switch"};
  invalid.insert(invalid.end(), kUsage.begin(), kUsage.end());
  const struct {
    const char* what;
    std::vector<std::string> words;
    int code;
    std::vector<std::string> log;
  } rows[] = {
      {"/? writes the usage", {"/?"}, 1, kUsage},
      {"no word at all", {}, 1, kUsage},
      {"a program found without its .exe", {"probe"}, 9, kRan},
      {"setup finds setup.bat after .exe and .com", {"setup"}, 5, kRan},
      {"setup.exe tries no other extension", {"setup.exe"}, 1, not_found},
      {"a .com program is never there", {"probe.com"}, 1, not_found},
      {"/IU and /ID without /IP run as the current user", {"/IUsomeone", "-IDdomain", "probe"}, 9, kRan},
      {"an unknown switch", {"/Q", "probe"}, 1, invalid},
      {"options without a program", {"/IUsomeone"}, 1, {"Error: missing program name"}},
      {"a starting directory that is not there", {"/DC:\\WORK\\NONE", "probe"}, 1, bad_dir},
  };
  for (const auto& row : rows) {
    const Result r = run(row.words);
    EXPECT_EQ(r.code, row.code) << row.what;
    EXPECT_EQ(r.log, row.log) << row.what;
  }
  EXPECT_TRUE(fs::exists(work() / "batch.txt")) << "setup.bat ran as a shell script";

  const Result words = run({"-DC:\\Work\\Sub", "/IPMixed$Secret", "probe", "/X", "-y", "Mixed Case", ""});
  EXPECT_EQ(words.code, 9);
  const std::vector<std::string> out = out_lines(at("WORK/SUB"));
  ASSERT_EQ(out.size(), 6u) << "the program ran in the starting directory, given in drive form";
  EXPECT_EQ(out[0], std::to_string(::getuid()));
  EXPECT_EQ(fs::path(out[3]), fs::canonical(at("WORK/SUB")));
  EXPECT_EQ(out[4], "/X|-y|Mixed Case||") << "the words after the program pass unchanged";
  EXPECT_EQ(out[5].find("Mixed$Secret"), std::string::npos) << "the password is gone from startas' arguments: " << out[5];
  EXPECT_NE(out[5].find("/IP"), std::string::npos) << out[5];
  for (const std::string& l : words.log) EXPECT_EQ(l.find("Secret"), std::string::npos) << l;
}

TEST_F(Startas, OnWindows31ItDoesNotRun) {
  platform_ini("windows=3.1\n");
  const Result r = run({"probe"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.log, std::vector<std::string>{"This application cannot run on Windows 3.1."});
  EXPECT_FALSE(fs::exists(work() / "out.txt"));
}

// The test account: tester (uid 4242, group 4243, also in 4244), its
// password checked by pam_matrix for the service "startas".
class StartasLogon : public Startas {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the logon rows need root to take the account's ids";
    Startas::SetUp();
    const fs::path dir(install_->dir());
    put("HOME/.keep", "");
    // The account must reach the probe and write in its home.
    for (const fs::path& p : {dir, fs::path(root_), work()}) fs::permissions(p, fs::perms(0755));
    ASSERT_EQ(::chown(at("HOME").c_str(), 4242, 4243), 0);
    snap_test::write_file(dir / "passwd", "tester:x:4242:4243:Test account:" + at("HOME").string() + ":/bin/sh\n");
    snap_test::write_file(dir / "group", "testers:x:4243:\nextra:x:4244:tester\n");
    snap_test::write_file(dir / "passdb", "tester:S3cret-Pass:startas\n");
    const std::string matrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so passdb=" + (dir / "passdb").string();
    fs::create_directories(dir / "pam");
    snap_test::write_file(dir / "pam" / "startas", "auth required " + matrix + "\naccount required " + matrix +
                                                       "\nsession required " + matrix + "\n");
    env_ = {"LD_PRELOAD=libpam_wrapper.so libnss_wrapper.so", "PAM_WRAPPER=1",
            "PAM_WRAPPER_SERVICE_DIR=" + (dir / "pam").string(), "NSS_WRAPPER_PASSWD=" + (dir / "passwd").string(),
            "NSS_WRAPPER_GROUP=" + (dir / "group").string(),
            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
            // pam_wrapper opens PAM with RTLD_DEEPBIND, which the sanitizers refuse.
            "UID_WRAPPER_DISABLE_DEEPBIND=1", "PAM_WRAPPER_DISABLE_DEEPBIND=1", "NSS_WRAPPER_DISABLE_DEEPBIND=1"};
  }
  std::vector<std::string> env_;
};

TEST_F(StartasLogon, TheProgramRunsWithTheAccountsIdsGroupsAndDirectory) {
  const Result r = run({"/IUtester", "/IDWORKGROUP", "/IPS3cret-Pass", "/DC:\\HOME", "probe", "arg"}, env_);
  EXPECT_EQ(r.code, 9) << snap_test::joined(r.log);
  EXPECT_EQ(r.log, (std::vector<std::string>{"As User", "As User END", "wait for process end", "WaitForSingleObject",
                                             "GetExitCodeProcess"}));
  const std::vector<std::string> out = out_lines(at("HOME"));
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], "4242");
  EXPECT_EQ(out[1], "4243");
  EXPECT_EQ(out[2], "4243 4244") << "the account's groups, none of root's";
  EXPECT_EQ(fs::path(out[3]), fs::canonical(at("HOME")));
  EXPECT_EQ(out[4], "arg|");
  EXPECT_EQ(out[5].find("S3cret"), std::string::npos) << out[5];
}

TEST_F(StartasLogon, ARefusedLogonIsLoggedAndNothingRuns) {
  const struct {
    const char* what;
    std::vector<std::string> words;
  } rows[] = {
      {"the password in lower case", {"/IUtester", "/IDWORKGROUP", "/IPs3cret-pass", "probe"}},
      {"a wrong password", {"/IUtester", "/IDWORKGROUP", "/IPnothing", "probe"}},
      {"an account that does not exist", {"/IUnobody4242", "/IDWORKGROUP", "/IPS3cret-Pass", "probe"}},
  };
  for (const auto& row : rows) {
    const Result r = run(row.words, env_);
    EXPECT_EQ(r.code, 1) << row.what;
    EXPECT_EQ(r.log, std::vector<std::string>{"Error: logon refused"}) << row.what;
    EXPECT_FALSE(fs::exists(work() / "out.txt")) << row.what << ": never run as the current user";
  }
}

}  // namespace
