// The command line on a live installation, through kvxqlonrun: the first
// run asks the server for its kind and keeps it in the user's record; logon
// with passwords from the options, the environment and the console; the
// interactive session on standard input; and no password of a run left in
// the output, the log or the API trace.
#include <gtest/gtest.h>

#include <chrono>

#include <poll.h>
#include <signal.h>
#include <pty.h>

#include "cli/qlon.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/co/trace.h"

namespace {

using namespace qlon_test;

class QlonRunTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (!IsSkipped()) add_user("DAN", "", "ADMIN", 3, true, {});
  }
};

// The command list of a server without communications (shown without its
// message name: kind 1 shows the text proper).
constexpr const char* kListType2 = "Commands of a server without communications";

TEST_F(QlonRunTest, TheFirstRunAsksTheServerForItsKindAndKeepsItTheNextRunReadsTheRecord) {
  RunResult r = run({{"HELP"}, alice(), "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err << log();
  const std::string rec = msg_test::read_file(record_path("ALICE"));
  ASSERT_EQ(rec.size(), 65u);
  // This installation's server has no communications: type 2.
  EXPECT_EQ(rec[64], 2);
  EXPECT_EQ(rec.substr(0, 4), std::string("ws1\0", 4));
  EXPECT_NE(r.output.find(kListType2), std::string::npos) << r.output;
  // The next run uses the record: a record of another kind is believed
  // until a session shows the kind anew.
  write_record("ALICE", "", 1);
  r = run({{"HELP"}, alice(), "", ""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("Commands of a base system"), std::string::npos) << r.output;
}

TEST_F(QlonRunTest, AShortRecordIsNotUsedTheServerIsAskedAgainAndTheRecordWrittenWhole) {
  write_record("ALICE", "", 1, 30);
  const size_t from = log_size();
  RunResult r = run({{"HELP"}, alice(), "", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  const std::string rec = msg_test::read_file(record_path("ALICE"));
  ASSERT_EQ(rec.size(), 65u);
  EXPECT_EQ(rec[64], 2);
  EXPECT_TRUE(logged("KVXCL803W", from)) << log();
}

TEST_F(QlonRunTest, LogonOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    std::string input;
    int exit_code;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"wrong password", {"HELP"}, {{"KVXUSER", "ALICE"}, {"KVXPASSWORD", "wrongpw1"}}, "", 421 & 0xFF,
       {"KVXCL250E", "ws1"}},
      // The password is right: the command runs (and finds no target A).
      {"-P wins over the environment", {"RENTG", "A", "B", "-P", rh_test::kPwdAlice},
       {{"KVXUSER", "ALICE"}, {"KVXPASSWORD", "wrongpw1"}}, "", 212, {"KVXCL198E"}},
      // DAN needs no password: none is asked for or sent, a wrong one in
      // the environment does no harm.
      {"no password wanted", {"HELP"}, {{"KVXUSER", "DAN"}, {"KVXPASSWORD", "wrongpw1"}}, "", 0, {kListType2}},
      {"KVXUSER * prompts", {"HELP"}, {{"KVXUSER", "*"}, {"KVXPASSWORD", rh_test::kPwdAlice}}, "ALICE\n", 0,
       {kListType2}},
      {"-U wins over KVXUSER", {"RENTG", "A", "B", "-U", "DAN"}, {{"KVXUSER", "NOSUCH"}, {"KVXPASSWORD", ""}}, "", 212,
       {"KVXCL198E"}},
      // Refused as a wrong password: the server tells no unknown user from a known one.
      {"unknown user", {"HELP"}, {{"KVXUSER", "NOSUCH"}, {"KVXPASSWORD", "somepwd1"}}, "", 421 & 0xFF,
       {"KVXCL250E", "KVXCLL59E"}},
      {"password too long", {"HELP"}, {{"KVXUSER", "ALICE"}, {"KVXPASSWORD", "ninechars"}}, "", 378 & 0xFF, {}},
      {"-P too long", {"HELP", "-P", "ninechars"}, {{"KVXUSER", "ALICE"}}, "", 378 & 0xFF, {}},
      {"user id too long", {"HELP"}, {{"KVXUSER", "ABCDEFGHI"}}, "", 53, {}},
      {"user id naming a path", {"HELP"}, {{"KVXUSER", "../x"}}, "", 339 & 0xFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = c.env;
    RunResult r = run({c.words, env, c.input, ""});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output << r.err;
    for (const std::string& s : c.shown) EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
  }
  EXPECT_TRUE(fs::exists(record_path("DAN")));
  EXPECT_FALSE(fs::exists(record_path("NOSUCH")));
  EXPECT_FALSE(fs::exists(dir() / "x.cli"));
  EXPECT_FALSE(fs::exists(dir() / "uicfg" / "ABCDEFGHI.cli"));
}

TEST_F(QlonRunTest, ThePasswordPromptOnATerminalEchoesNothing) {
  int master = -1;
  const std::string output = (dir() / "pty.output").string();
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("KVXUSER", "ALICE", 1);
    ::unsetenv("KVXPASSWORD");
    const std::string prog = bin("kvxqlonrun");
    ::execl(prog.c_str(), prog.c_str(), output.c_str(), "HELP", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  auto read_some = [&](int ms) {
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
      char buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
      if (seen.find("password") != std::string::npos) break;
    }
  };
  read_some(20000);
  ASSERT_NE(seen.find("password"), std::string::npos) << seen;
  const std::string typed = std::string(rh_test::kPwdAlice) + "\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  read_some(3000);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << seen;
  EXPECT_EQ(seen.find(rh_test::kPwdAlice), std::string::npos) << seen;
  EXPECT_NE(msg_test::read_file(output).find(kListType2), std::string::npos);
}

TEST_F(QlonRunTest, AServerWithoutARoadGives117) {
  rh_test::bytes::field_put(config().server[0].name, "far");
  RunResult r = run({{"HELP"}, alice(), "", ""});
  EXPECT_EQ(r.exit_code, 117);
  EXPECT_NE(r.output.find("cannot be reached"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(record_path("ALICE")));
}

TEST_F(QlonRunTest, TheInteractiveSessionReadsCommandsUntilQuit) {
  const std::string input =
      "help\n"
      "Quit\n"
      "HELP \\\n"
      "RENTG\n"
      "!\n"
      "quit\n"
      "HELP\n";
  RunResult r = run({{}, alice(), input, ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  // "Quit" is a word, and not one of the commands; so is "!".
  EXPECT_NE(r.output.find("QUIT"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("KVXCL157E: !"), std::string::npos) << r.output;
  // The continued line is one command: the help of RENTG.
  EXPECT_NE(r.output.find("Help for the command RENTG"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("RENTG current_name"), std::string::npos) << r.output;
  EXPECT_NE(r.out.find("qlon> "), std::string::npos);
  EXPECT_NE(r.out.find("qlon\\> "), std::string::npos);
  // Nothing after "quit" runs: the command list shows once, for HELP; the
  // two refusals give a one-line hint each.
  size_t lists = 0, hints = 0;
  for (size_t at = r.output.find(kListType2); at != std::string::npos; at = r.output.find(kListType2, at + 1)) ++lists;
  for (size_t at = r.output.find("HELP lists the commands"); at != std::string::npos;
       at = r.output.find("HELP lists the commands", at + 1))
    ++hints;
  EXPECT_EQ(lists, 1u) << r.output;
  EXPECT_EQ(hints, 2u) << r.output;
}

// The exit code is the return code's low 8 bits, except that a failed
// command never exits with 0 (its code 256 or 512 would).
TEST_F(QlonRunTest, AFailedCommandNeverExitsWithZero) {
  RunResult r = run({{"UNINST", "PRODX.REF"}, alice(), "", ""});
  EXPECT_EQ(r.exit_code, 255) << r.output << r.err;
  EXPECT_NE(r.output.find("KVXCL242E"), std::string::npos) << r.output;
  r = run({{"NOSUCHWORD"}, alice(), "", ""});
  EXPECT_EQ(r.exit_code, 65) << "below 256 the code itself: " << r.output;
}

// On a terminal, with no output file: each command's output is on the
// screen before the next prompt, while the session still runs.
TEST_F(QlonRunTest, OnATerminalEachCommandsOutputComesBeforeTheNextPrompt) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const auto& [k, v] : alice()) ::setenv(k.c_str(), v.c_str(), 1);
    const std::string prog = bin("kvxqlonrun");
    ::execl(prog.c_str(), prog.c_str(), "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  // Reads until `text` shows at or after `from`, at most `ms` in all.
  auto read_until = [&](const std::string& text, size_t from, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (seen.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
    return seen.find(text, from);
  };
  auto type = [&](const std::string& line) {
    return ::write(master, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  const size_t first = read_until("qlon> ", 0, 30000);
  ASSERT_NE(first, std::string::npos) << seen;
  ASSERT_TRUE(type("LS NOPE.*\n"));
  const size_t second = read_until("qlon> ", first + 1, 30000);
  ASSERT_NE(second, std::string::npos) << seen;
  EXPECT_NE(seen.substr(first, second - first).find("No catalogued file matches NOPE.*"), std::string::npos)
      << seen;
  ASSERT_TRUE(type("HELP LS\n"));
  const size_t third = read_until("qlon> ", second + 1, 30000);
  ASSERT_NE(third, std::string::npos) << seen;
  EXPECT_NE(seen.substr(second, third - second).find("LS pattern"), std::string::npos) << seen;
  ASSERT_TRUE(type("quit\n"));
  read_until("\n", third, 5000);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) read_until("never", seen.size(), 100);
  ::close(master);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << seen;
}

TEST_F(QlonRunTest, AContinuedCommandLongerThan255CharactersIsRefusedWhole) {
  const std::string part(200, 'A');
  RunResult r = run({{}, alice(), "HELP " + part + " \\\n" + part + "\nquit\n", ""});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.err;
  EXPECT_NE(r.output.find("KVXCL157E"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Help for the command"), std::string::npos) << r.output;
}

TEST_F(QlonRunTest, ProgramNameAndOutputFile) {
  char wrong[] = "/usr/bin/qlon", word[] = "HELP";
  char* argv[] = {wrong, word, nullptr};
  EXPECT_EQ(qlon_api(2, argv, ""), 99);
  RunResult r = run({{"HELP"}, alice(), "", (dir() / "no" / "such" / "out").string()});
  EXPECT_EQ(r.exit_code, 255) << r.err << log();
}

TEST_F(QlonRunTest, NoPasswordOfTheRunsIsLeftInTheOutputTheLogTheTraceOrTheApiTrace) {
  // Everything traced, and the API trace on for the command line's sessions.
  uint16_t masks[CO_TRC_MASKS] = {};
  co_put_trclvl(ctx(), masks, 0);
  add_target({"ws1", DB_SERVER | DB_TARGET_LOCAL, 0, 3, 1, rh_test::kPwdServer, "", ""});
  const std::string pwd = rh_test::kPwdAlice;
  std::vector<RunResult> runs;
  runs.push_back(run({{"HELP", "-P", pwd}, {{"KVXUSER", "ALICE"}}, "", ""}));
  runs.push_back(run({{"HELP", "-P" + pwd}, {{"KVXUSER", "ALICE"}}, "", ""}));
  runs.push_back(run({{"-P" + pwd, "HELP"}, {{"KVXUSER", "ALICE"}}, "", ""}));
  runs.push_back(run({{"DELTG", "T1", "-P", pwd}, {{"KVXUSER", "ALICE"}}, "", ""}));
  runs.push_back(run({{"HELP"}, {{"KVXUSER", "ALICE"}, {"KVXPASSWORD", "wrongpw1"}}, "", ""}));
  runs.push_back(run({{"HELP"}, {{"KVXUSER", "ALICE"}, {"KVXPASSWORD", "ninechars"}}, "", ""}));
  for (const RunResult& r : runs) {
    for (const char* secret : {rh_test::kPwdAlice, "wrongpw1", "ninechars"}) {
      EXPECT_EQ(r.output.find(secret), std::string::npos) << r.output;
      EXPECT_EQ(r.err.find(secret), std::string::npos);
    }
  }
  for (const char* file : {"kvxlog", "kvxapi", "kvxtrc1", "kvxtrc2"}) {
    const std::string text = msg_test::read_file(dir() / file);
    if (std::string(file) != "kvxtrc2") {
      EXPECT_FALSE(text.empty()) << file;
    }
    for (const char* secret : {rh_test::kPwdAlice, "wrongpw1", "ninechars", rh_test::kPwdServer})
      EXPECT_EQ(text.find(secret), std::string::npos)
          << file << ": " << secret << "\n"
          << text.substr(text.rfind('\n', text.find(secret)) + 1, 300);
  }
  // The words of the commands are traced, their password values masked.
  EXPECT_NE(msg_test::read_file(dir() / "kvxtrc1").find("-P********"), std::string::npos);
}

}  // namespace
