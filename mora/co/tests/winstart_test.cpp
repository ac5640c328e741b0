// The window form of the start skeleton: the program name selects the task
// (any directory, case or extension), the task sees the module path and at
// most eight words, the process exits with 0 unless the task failed with an
// error (then with its code) and the end of the task is logged with its result; the hidden window turns the session's end into
// the end of the task and the user signals into the window signal word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "mora/co/tests/co_testenv.h"

namespace {

using co_test::Install;
using co_test::Proc;
using co_test::Result;
using testing::HasSubstr;

namespace fs = std::filesystem;

fs::path wintaskprog() { return fs::canonical("/proc/self/exe").parent_path() / "co_wintaskprog"; }

// The window-form program under `name` in the installation's bin directory.
Proc start(Install& inst, const std::string& name, const std::vector<std::string>& args) {
  fs::path link = inst.dir() / "bin" / name;
  if (!fs::exists(link)) fs::create_symlink(wintaskprog(), link);
  static int seq = 100;
  ::setenv("kvxcfg", inst.dir().c_str(), 1);
  Proc p;
  p.start(link, args, inst.dir(), seq++);
  return p;
}

TEST(WinStart, ProgramNameSelectsTheTaskAndTheExitCodeSaysWhetherItFailed) {
  Install inst;
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int code;
    const char* out;
  };
  const Case cases[] = {
      {"cowintask", {}, 0, "argc=1\n"},
      {"COWINTASK.EXE", {"ret", "7"}, 0, "argc=3\n"},
      {"cowintask", {"logerr", "ret", "7"}, 7, "argc=4\n"},
      {"cowintask", {"logerr", "ret", "512"}, 1, "argc=4\n"},
      {"cowintask", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, 0, "argc=9\n"},
      {"nosuchwin", {}, 99, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Result r = start(inst, c.program, c.args).wait();
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out));
    EXPECT_THAT(r.out, testing::Not(HasSubstr("\ni\n"))) << "eight words at most";
  }
  Result r = start(inst, "COWINTASK.EXE", {"ret", "7"}).wait();
  EXPECT_THAT(r.out, HasSubstr((inst.dir() / "bin" / "COWINTASK.EXE").string() + "\nret\n7\n"));
  EXPECT_THAT(r.err, HasSubstr("KVXCO016I")) << "the end of the task is logged";
  EXPECT_THAT(r.err, HasSubstr("7"));
  EXPECT_THAT(start(inst, "nosuchwin", {}).wait().err, HasSubstr("KVXCO014E: Task nosuchwin not found."));
}

TEST(WinStart, HiddenWindowTakesUserSignalsAndEndsTheTaskAtTheSessionEnd) {
  Install inst;
  fs::path go = inst.dir() / "go";
  Proc p = start(inst, "cowintask", {"wait", go.string()});
  ASSERT_TRUE(p.wait_output("waiting"));
  ::kill(p.pid(), SIGUSR2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  co_test::hand_over_file(go, "");
  ASSERT_TRUE(p.wait_output("signal=2"));

  fs::remove(go);
  Proc q = start(inst, "cowintask", {"wait", go.string()});
  ASSERT_TRUE(q.wait_output("waiting"));
  ::kill(q.pid(), SIGHUP);
  Result r = q.wait(10);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, testing::Not(HasSubstr("signal=")));
  EXPECT_THAT(r.err, HasSubstr("KVXCO016I"));
}

TEST(WinStart, TheTitleIsTheTaskNameAndTheCommandLinesOwnForQlon) {
  Install inst;
  // A machine whose console windows take their titles from the program.
  fs::create_directories(inst.dir() / ".platform");
  co_test::write_file(inst.dir() / ".platform/platform.ini", "[system]\nwindows = 95\n");
  EXPECT_THAT(start(inst, "cowintask", {"title"}).wait().out, HasSubstr("title=cowintask\n"));
  EXPECT_THAT(start(inst, "COWINTASK.EXE", {"title"}).wait().out, HasSubstr("title=cowintask\n"));
  EXPECT_THAT(start(inst, "qlon", {"title"}).wait().out, HasSubstr("title=Zundar Dispersa Command Line\n"));
  // Where the window keeps its own title the start sets none.
  co_test::write_file(inst.dir() / ".platform/platform.ini", "[system]\nwindows = NT\n");
  EXPECT_THAT(start(inst, "cowintask", {"title"}).wait().out, HasSubstr("title=\n"));
}

TEST(WinStart, CommandLineProgramGetsNoWindow) {
  Install inst;
  fs::path go = inst.dir() / "go";
  Proc p = start(inst, "qlon", {"wait", go.string()});
  ASSERT_TRUE(p.wait_output("waiting"));
  ::kill(p.pid(), SIGHUP);  // no window: the default action ends the process
  EXPECT_EQ(p.wait(10).code, 128 + SIGHUP);
}

}  // namespace
