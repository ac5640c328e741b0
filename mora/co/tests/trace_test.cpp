// The trace facility: levels per component, the line format, continuation,
// overflow, the two alternating files, a level change reaching a running
// task, standard output, and the entry/exit lines of an operation.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mora/co/croca.h"
#include "mora/co/trace.h"
#include "msg_testenv.h"

using namespace msg_test;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The lines of the trace files whose text (after " : ") contains `needle`.
std::vector<std::string> traced(const Install& inst, const std::string& needle, int file = 1) {
  std::vector<std::string> out;
  for (auto& l : lines(read_file(inst.dir() / ("kvxtrc" + std::to_string(file)))))
    if (l.find(needle) != std::string::npos) out.push_back(l);
  return out;
}

// Sets the trace variables for the area that the next task start creates.
struct TraceEnv {
  explicit TraceEnv(const char* level, const char* co = nullptr) {
    setenv("kvxitrc", level, 1);
    if (co) setenv("kvxitrc_co", co, 1);
    else unsetenv("kvxitrc_co");
  }
  ~TraceEnv() {
    unsetenv("kvxitrc");
    unsetenv("kvxitrc_co");
  }
};

uint16_t traced_operation(CO_CTX ctx, bool early) {
  CO_TRACE_FUNCTION(ctx);
  if (early) return co_trc_fn_.quit(7);
  return co_trc_fn_.ret(0x1a2);
}

}  // namespace

TEST(Trace, LevelsPerComponentAndLineFormat) {
  TraceEnv env("3", "1");  // default level 3, CO at 1
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  co_trc2(ctx, 1, TRC_CO, "fn_co", "co level %d", 1);          // CO mask 1: written
  co_trc2(ctx, 0, TRC_CO, "fn_co", "co level %d", 0);          // below: not
  co_trc2(ctx, 2, TRC_DB, "fn_db", "db level %d", 2);          // DB follows 3: not
  co_trc2(ctx, 3, TRC_DB, "fn_db", "db level %d", 3);          // written
  co_trc2(ctx, 3, 0, "fn_zero", "component zero");            // default level: written
  co_trc2(ctx, 2, 40, "fn_forty", "component forty");          // default level: not
  EXPECT_EQ(co_trc_test(ctx, 3, TRC_INOUT), 1);
  EXPECT_EQ(co_trc_test(ctx, 2, TRC_INOUT), 0);

  auto co = traced(inst, "co level");
  ASSERT_EQ(co.size(), 1u);
  // "01 " time " ws1      " pid thread " 1 fn_co            : co level 1"
  const std::string& l = co[0];
  EXPECT_EQ(l.substr(0, 3), "01 ");
  char tail[128];
  std::snprintf(tail, sizeof tail, " ws1      %5d %3d 1 %-16s : co level 1", getpid(), gettid(), "fn_co");
  EXPECT_NE(l.find(tail), std::string::npos) << l;
  EXPECT_EQ(traced(inst, "db level 2").size(), 0u);
  EXPECT_EQ(traced(inst, "db level 3").size(), 1u);
  EXPECT_EQ(traced(inst, "db level 3")[0].substr(0, 3), "02 ");
  EXPECT_EQ(traced(inst, "component zero").size(), 1u);
  EXPECT_EQ(traced(inst, "component forty").size(), 0u);
}

TEST(Trace, ContinuationOverflowPasswordsAndEntryExit) {
  TraceEnv env("0");
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  co_trc2(ctx, 4, TRC_CO, "fn", "first part+");
  co_trc2(ctx, 4, TRC_CO, "fn", "second part");
  auto all = lines(read_file(inst.dir() / "kvxtrc1"));
  auto at = std::find_if(all.begin(), all.end(), [](auto& l) { return l.find("first part") != std::string::npos; });
  ASSERT_NE(at, all.end());
  ASSERT_NE(at + 1, all.end());
  EXPECT_EQ(*(at + 1), std::string(49, ' ') + "second part");
  EXPECT_EQ(at->substr(at->size() - 12), ": first part");

  std::string big(3000, 'z');
  co_trc2(ctx, 4, TRC_CO, "fn", "%s", big.c_str());
  auto z = traced(inst, "zzzz");
  ASSERT_EQ(z.size(), 1u);
  std::string text = z[0].substr(z[0].find(" : ") + 3);
  EXPECT_EQ(text.size(), 2048u);
  EXPECT_EQ(text.substr(2004), "***** ERROR - OVERFLOWED TRACE BUFFER  *****");

  co_trc2(ctx, 4, TRC_CO, "fn", "logon user=bob password=%s", "s3cret");
  EXPECT_EQ(read_file(inst.dir() / "kvxtrc1").find("s3cret"), std::string::npos);
  EXPECT_EQ(traced(inst, "password=********").size(), 1u);

  traced_operation(ctx, false);
  traced_operation(ctx, true);
  auto io = traced(inst, "traced_operation");
  ASSERT_EQ(io.size(), 6u);
  const char* texts[] = {">>>>>>>>>> ENTRY", "return data = 1a2", "<<<<<<<<<< EXIT",
                         ">>>>>>>>>> ENTRY", "return data = 7",   "<><><><><> QUITTING"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(io[i].substr(0, 3), "27 ");
    EXPECT_EQ(io[i].substr(io[i].find(" : ") + 3), texts[i]);
  }
}

TEST(Trace, FrameworkResultsAsSignedNumberAndAddress) {
  TraceEnv env("0");
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  static const char text[] = "x";
  {
    co_trc_scope scope(ctx, "Window::isIconic");
    EXPECT_EQ(scope.ret_int(-2), -2);
  }
  {
    co_trc_scope scope(ctx, "ResString::Addr");
    EXPECT_EQ(scope.ret_ptr(text), text);
    EXPECT_EQ(scope.ret_ptr<const char>(nullptr), nullptr);
  }
  char address[32];
  std::snprintf(address, sizeof address, "return data = %p", static_cast<const void*>(text));
  char null_address[32];
  std::snprintf(null_address, sizeof null_address, "return data = %p", static_cast<const void*>(nullptr));
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"Window::isIconic", {">>>>>>>>>> ENTRY", "return data = -2", "<<<<<<<<<< EXIT"}},
      {"ResString::Addr", {">>>>>>>>>> ENTRY", address, null_address, "<<<<<<<<<< EXIT"}},
  };
  for (const auto& [name, want] : cases) {
    std::vector<std::string> got;
    for (const std::string& l : traced(inst, name)) got.push_back(l.substr(l.find(" : ") + 3));
    EXPECT_EQ(got, want) << name;
  }
}

TEST(Trace, FilesAlternateAtTheirSize) {
  TraceEnv env("5");
  Install inst("TRACE FILE SIZE: 1000\n");
  Task task;
  CO_CTX ctx = task.ctx();
  int i = 0;
  while (croca->trc_current == 0 && i < 100) co_trc2(ctx, 5, TRC_CO, "fn", "line %03d", i++);
  ASSERT_EQ(croca->trc_current, 1);
  co_trc2(ctx, 5, TRC_CO, "fn", "after the flip");
  std::string one = read_file(inst.dir() / "kvxtrc1");
  EXPECT_NE(one.find("Trace file full - flipping to other file\n"), std::string::npos);
  EXPECT_EQ(traced(inst, "after the flip", 2).size(), 1u);
  // Back to kvxtrc1, which is over the size as well: it is emptied first.
  while (croca->trc_current == 1 && i < 200) co_trc2(ctx, 5, TRC_CO, "fn", "line %03d", i++);
  ASSERT_EQ(croca->trc_current, 0);
  co_trc2(ctx, 5, TRC_CO, "fn", "emptied first");
  auto again = lines(read_file(inst.dir() / "kvxtrc1"));  // the line that flipped, then ours
  ASSERT_EQ(again.size(), 2u);
  EXPECT_NE(again[0].find("line "), std::string::npos);
  EXPECT_NE(again[1].find("emptied first"), std::string::npos);
}

TEST(Trace, LevelChangeReachesRunningTask) {
  TraceEnv env("6");  // everything off: nothing is opened
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  co_trc2(ctx, 5, TRC_CO, "fn", "while off");
  EXPECT_EQ(task.tcb()->trc_init, 2);
  EXPECT_FALSE(std::filesystem::exists(inst.dir() / "kvxtrc1"));

  // Another process changes the masks and raises signal 5.
  ASSERT_EQ(in_child([] {
              Task other("trcadmin");
              uint16_t masks[CO_TRC_MASKS], level;
              co_get_trclvl(other.ctx(), masks, &level);
              masks[TRC_CO - 1] = 2;
              co_put_trclvl(other.ctx(), masks, level);
              co_set_signal(other.ctx(), CO_EV_TRC, 5);
              other.end();
              return 0;
            }),
            0);
  co_trc2(ctx, 1, TRC_CO, "fn", "below the new level");
  co_trc2(ctx, 2, TRC_CO, "fn", "after the change");
  co_trc2(ctx, 5, TRC_DB, "fn", "other component still off");
  EXPECT_EQ(task.tcb()->trc_init, 1);
  EXPECT_EQ(traced(inst, "after the change").size(), 1u);
  EXPECT_EQ(traced(inst, "below the new level").size(), 0u);
  EXPECT_EQ(traced(inst, "still off").size(), 0u);
}

TEST(Trace, StarSendsLinesToStandardOutput) {
  TraceEnv env("4*");
  Install inst;
  std::string out = (inst.dir() / "stdout").string();
  int rc = in_child([&] {
    FILE* f = freopen(out.c_str(), "w", stdout);
    if (!f) return 2;
    Task task;
    co_trc2(task.ctx(), 4, TRC_CO, "fn", "to standard output");
    task.end();
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_NE(read_file(out).find(": to standard output\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(inst.dir() / "kvxtrc1"));
}
