// The layer's application of the library's in-process tests: offscreen,
// one a process, with the strings of every such test (the first test that
// needs it makes it). It is never destroyed: at exit the toolkit has
// already ended what it would end.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <memory>

#include "guiutil/swsrvcon.h"
#include "mora/co/tests/msg_testenv.h"
#include "platform/corbel/app.h"
#include "platform/corbel/window.h"

// The font and platform libraries under the toolkit keep what they load
// until the process ends: the kit's suppressions, by library name.
extern "C" __attribute__((weak, used)) const char* __lsan_default_options() {
  return "suppressions=" KVX_GUI_LSAN_SUPP;
}

namespace sw_test {

inline constexpr const char* kForty = "Software preparation of the catalog entr";  // 40 characters

inline void offscreen_application(const std::filesystem::path& dir) {
  static corbel::Application* app = nullptr;
  if (app != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::ofstream(dir / "swvalues.res") << "string 1 " << kForty << "\n"
                                      << "string 2 Short\n"
                                      << "string 3 Größe über\n"
                                      << "string 4 --EMPTY--\n"
                                      << "string 5 Name\n"
                                      << "string 10002 Icon\n"
                                      // The logon window's help table.
                                      << "help 30000\n  21000 21000\nend\n";
  static int argc = 1;
  static char name[] = "swvalues";
  static char* argv[] = {name, nullptr};
  app = new corbel::Application(argc, argv, "swvalues", dir.string());
}

// An in-process test of the library's controls: its installation, its
// task as the library's task context, and a 600 x 300 canvas to place a
// control on.
class CanvasTest : public ::testing::Test {
 protected:
  explicit CanvasTest(const char* task) : task_(task) {}
  void SetUp() override {
    sw_task_context = task_.ctx();
    offscreen_application(install_.dir());
    canvas_ = std::make_unique<corbel::MultiCellCanvas>(1, nullptr);
    canvas_->moveSizeTo(corbel::Rect{0, 0, 600, 300});
  }
  void TearDown() override {
    canvas_.reset();
    sw_task_context = nullptr;
  }

  msg_test::Install install_;
  msg_test::Task task_;
  std::unique_ptr<corbel::MultiCellCanvas> canvas_;
};

}  // namespace sw_test
