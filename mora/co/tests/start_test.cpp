// The program-start skeleton: the task is chosen by the program's name, an
// unknown name ends with exit code 99, and tasks start further tasks.
#include "mora/co/start/start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mora/co/tests/co_testenv.h"

namespace {

using co_test::Install;
using co_test::Result;
using testing::HasSubstr;
using testing::Not;

TEST(Start, TheProgramNameSelectsTheTask) {
  Install inst;
  struct Case {
    const char* program;
    int code;
  };
  for (const Case& c : {Case{"cotask", 0}, Case{"COTASK.exe", 0}, Case{"cotasklong1extra", 0}, Case{"cotas", 99},
                        Case{"nosuchprog", 99}}) {
    SCOPED_TRACE(c.program);
    Result r = inst.run(c.program, {"info"});
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 0) {
      EXPECT_THAT(r.out, HasSubstr("slot="));
    }
  }
  Result r = inst.run("nosuchprog", {"info"});
  EXPECT_THAT(r.err, HasSubstr("KVXCO014E: Task nosuchprog not found."));
  EXPECT_EQ(r.out, "");
}

TEST(Start, TheReturnCodeIsTheExitCode) {
  Install inst;
  EXPECT_EQ(inst.run("cotask", {"ret", "7"}).code, 7);
}

TEST(Start, ThreadTasksGetAtMostSixArguments) {
  Install inst;
  Result r = inst.run("cotask", {"create7"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("create rc=0"));
  EXPECT_THAT(r.out, HasSubstr("thread args=7 last=x6"));
  EXPECT_THAT(r.out, Not(HasSubstr("thread tasks still running")));
  EXPECT_THAT(r.err, HasSubstr("KVXCO024I"));
  r = inst.run("cotask", {"createbad"});
  EXPECT_THAT(r.out, HasSubstr("create rc=288"));
  EXPECT_THAT(r.err, HasSubstr("KVXCO014E"));
  EXPECT_THAT(r.err, HasSubstr("nosuchtask"));
}

TEST(Start, SpawnTableNamesStartTheirPrograms) {
  Install inst;
  Result r = inst.run("cotask", {"spawn", "COSELF", "spawn", "COMISSING"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("spawn rc=0\nspawn rc=281\n"));
  EXPECT_THAT(r.err, HasSubstr("co_no_such_program"));
}

// A name started again and again (the router starts a sender for every
// conversation) leaves no zombie of the children it started before: the
// one that ended before the next start is reaped at that start, one that
// still ran then is reaped at a later start once it has ended. Only the
// last child, whose end its slot tells (co_spawned_task), may wait to be
// reaped.
TEST(Start, AChildWhoseSlotALaterStartTookIsReaped) {
  Install inst;
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"each ended before the next start",
       {"spawn", "COSELF", "sleepms", "500", "spawn", "COSELF", "sleepms", "500", "spawn", "COSELF", "sleepms", "500",
        "zombies"}},
      {"one still ran at the next start",
       {"spawnarg", "COSLEEP", "1", "spawnarg", "COSLEEP", "0", "sleepms", "1500", "spawnarg", "COSLEEP", "0",
        "sleepms", "500", "zombies"}},
  };
  for (const auto& c : cases) {
    Result r = inst.run("cotask", c.args);
    EXPECT_EQ(r.code, 0) << c.what << r.err;
    EXPECT_THAT(r.out, HasSubstr("zombies=1\n")) << c.what << "\n" << r.out;
  }
}

}  // namespace
