// The fixture of the GUI tests of the software-preparation library:
// kvxswptest started with the kit's GuiProcess, its gate files and what it
// printed.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/test_install.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/ui_driver.h"

namespace swp_test {

class SwpGui : public ::testing::Test {
 protected:
  void SetUp() override {
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    gates_ = std::filesystem::path(install_.dir()) / "gates";
    std::filesystem::create_directories(gates_);
  }
  void TearDown() override { gui_.end(); }

  // Started afresh (what an earlier run printed gone).
  void launch(const std::vector<std::string>& args) {
    std::filesystem::remove(output());
    std::string error;
    ASSERT_TRUE(gui_.start("kvxswptest", args, error, output())) << error;
  }
  // Started, its window `frame` shown.
  void start(const std::vector<std::string>& args, int frame) {
    ASSERT_NO_FATAL_FAILURE(launch(args));
    wait("window " + std::to_string(frame));
  }
  void wait(const std::string& words) {
    kvxtest::GuiWant want;
    std::string error;
    ASSERT_TRUE(kvxtest::GuiWant::parse(words, want, error)) << error;
    ASSERT_TRUE(gui_.await(want, 30, error)) << error;
  }
  std::string output() const { return (std::filesystem::path(install_.dir()) / "swp.out").string(); }
  // The program's "result", "delete" and "filled" lines (its output file
  // holds the toolkit's standard error too).
  std::string said() const {
    std::ifstream in(output());
    std::string lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("result ", 0) == 0 || line.rfind("delete ", 0) == 0 || line.rfind("filled ", 0) == 0)
        lines += line + "\n";
    return lines;
  }
  // The program's end and what it said.
  std::string ended() {
    int code = -1;
    EXPECT_EQ(gui_.wait(30000, code), 0);
    EXPECT_EQ(code, 0);
    return said();
  }
  // A click that may end the program: no sync after it.
  void press(int frame, int button) {
    EXPECT_EQ(gui_.request("click " + std::to_string(frame) + " " + std::to_string(button)), "ok");
  }
  void open_gate(const std::string& name) { std::ofstream(gates_ / name).close(); }

  plat::TestInstall install_;
  kvxtest::GuiProcess gui_;
  std::string artifacts_;
  std::filesystem::path gates_;
};

}  // namespace swp_test
