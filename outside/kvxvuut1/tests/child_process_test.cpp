// The child programs in-process, offscreen: real programs started as
// argument vectors, each end an event to its own window on the GUI thread
// with its correlator and status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outside/kvxvuut1/child_process.h"
#include "platform/corbel/app.h"
#include "platform/corbel/tests/in_process_app.h"
#include "platform/corbel/window.h"
#include "platform/process.h"

namespace {

using ChildPrograms = corbel_test::InProcessApp;

// A window the set reports to, keeping each end and the thread it came on.
class EndsWindow : public SwChildProcTerminateHdr {
 public:
  explicit EndsWindow(uint16_t id) : frame_(id, "ends", corbel::Rect{0, 0, 10, 10}) { handleEventsFor(&frame_); }
  corbel::Window* window() { return &frame_; }
  std::vector<SwChildEnd> ends;
  bool allOnGuiThread = true;

 protected:
  void processEnded(const std::string& correlator, const std::string& status) override {
    allOnGuiThread = allOnGuiThread && corbel::Application::onGuiThread();
    ends.push_back(SwChildEnd{correlator, status});
  }

 private:
  corbel::Frame frame_;
};

uint32_t start(EndsWindow& to, const std::string& program, const std::vector<std::string>& args,
               const std::string& correlator) {
  return SwChildProcessSet::instance().addProgram(program, args, "", 1, 1, corbel::Rect{}, to.window(), correlator);
}

// Handles events until `window` holds `count` ends, for at most 20 s.
bool wait_for_ends(corbel::Application& app, const EndsWindow& window, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (window.ends.size() < count && std::chrono::steady_clock::now() < deadline) {
    app.processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return window.ends.size() >= count;
}

TEST_F(ChildPrograms, EachEndReachesItsWindowWithTheCorrelatorAndTheStatusOfHowItEnded) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* status;
  };
  const Case cases[] = {
      {"true", {}, ""},
      {"false", {}, "CPEC 1"},
      {"NOSUCHTOOL.EXE", {}, "CPNS 2"},
      // A value holding a blank reaches the program whole: no shell splits it.
      {"test", {"a b", "=", "a b"}, ""},
      {"test", {"a b", "=", "a"}, "CPEC 1"},
      {"sh", {"-c", "kill -9 $$"}, "CPEC 137"},
      {"TRUE.EXE", {}, ""},
  };
  for (const Case& c : cases) {
    EndsWindow window(7);
    const std::string correlator = std::string("CORRFP ") + c.program;
    EXPECT_NE(start(window, c.program, c.args, correlator), 0u);
    ASSERT_TRUE(wait_for_ends(*app_, window, 1)) << c.program;
    EXPECT_EQ(window.ends[0].correlator, correlator);
    EXPECT_EQ(window.ends[0].status, c.status) << c.program;
    EXPECT_TRUE(window.allOnGuiThread);
  }
}

TEST_F(ChildPrograms, RunsAtOnceEachTellOnlyTheirOwnWindowOnceInTheOrderTheyEnd) {
  EndsWindow slow(8);
  EndsWindow quick(9);
  start(slow, "sleep", {"0.5"}, "GENSOP 1");
  start(quick, "false", {}, "GENSOP 2");
  ASSERT_TRUE(wait_for_ends(*app_, quick, 1));
  EXPECT_TRUE(slow.ends.empty());
  ASSERT_TRUE(wait_for_ends(*app_, slow, 1));
  // Nothing more comes: each end is reported once.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  app_->processEvents();
  ASSERT_EQ(quick.ends.size(), 1u);
  ASSERT_EQ(slow.ends.size(), 1u);
  EXPECT_EQ(quick.ends[0].correlator, "GENSOP 2");
  EXPECT_EQ(quick.ends[0].status, "CPEC 1");
  EXPECT_EQ(slow.ends[0].correlator, "GENSOP 1");
  EXPECT_EQ(slow.ends[0].status, "");
}

TEST_F(ChildPrograms, AnEndWhoseWindowHasGoneIsDroppedAndTheNextWindowGetsOnlyItsOwn) {
  auto gone = std::make_unique<EndsWindow>(10);
  const uint32_t goneRun = start(*gone, "true", {}, "CORRADDSU 1");
  gone.reset();
  EndsWindow next(10);
  start(next, "false", {}, "CORRADDSU 2");
  ASSERT_TRUE(wait_for_ends(*app_, next, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  app_->processEvents();
  ASSERT_EQ(next.ends.size(), 1u);
  EXPECT_EQ(next.ends[0].correlator, "CORRADDSU 2");
  EXPECT_FALSE(SwChildProcessSet::instance().takeEnded(goneRun)) << "the set keeps no end nobody takes";
}

TEST_F(ChildPrograms, TheSnapshotToolsAreFoundByThePlatformsNamesAndTheirExitCodeReported) {
  // The tools lie beside the programs of the build, as beside qlongipr.
  const std::string bin = plat::program_dir() + "/../bin";
  setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
  const std::string found = sw_child_program_path("SNAPPRE.EXE");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(std::filesystem::path(found).filename(), "snappre");
  EXPECT_EQ(std::filesystem::path(sw_child_program_path("SNAPPOST.EXE")).filename(), "snappost");

  // A working file that is not there: the tool's refusal, by its exit code.
  const std::string dir = ::testing::TempDir() + "/child_snappre";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EndsWindow window(11);
  start(window, "SNAPPRE.EXE", {"/INI:shtbx.tmp", "/DRIVE:C"}, "CORRFP 3");
  ASSERT_TRUE(wait_for_ends(*app_, window, 1));
  EXPECT_EQ(window.ends[0].status.rfind("CPEC ", 0), 0u) << window.ends[0].status;
  EXPECT_NE(window.ends[0].status, "CPEC 0");
}

}  // namespace
