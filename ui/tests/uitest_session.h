// The fixture of the tests that drive kvxuitest through the UI test port:
// its installation, its journal (one line per override call, read since
// the last look, less the noise of keys and moves), the port's dump and a
// PNG of each step in gui-artifacts/<suite>.<test>/ of the build tree.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "mora/co/tests/co_testenv.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/ui_driver.h"

namespace kvxtest {

inline constexpr int kTop = 1000;

class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    journal_ = (install_.dir() / "journal").string();
  }

  void start(std::vector<std::string> args) {
    keys_pass_ = args.at(0) == "top";
    args.insert(args.begin(), journal_);
    std::string error;
    ASSERT_TRUE(gui_.start("kvxuitest", args, error)) << error;
    fresh();
  }

  std::vector<std::string> journal() const {
    std::ifstream in(journal_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The key lines of typing into the top window, which passes keys on, and
  // the moves the window system makes.
  bool noise(const std::string& l) const {
    for (const char* prefix : {"KeyDown", "KeyUp", "idle ", "Move ", "Start argc=", "argv "})
      if (l.rfind(prefix, 0) == 0) return true;
    if (!keys_pass_) return false;
    for (const char* prefix : {"passed msg=256 ", "passed msg=257 ", "passed msg=258 "})
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // The journal lines since the last call, less the noise.
  std::vector<std::string> fresh() {
    const std::vector<std::string> all = journal();
    std::vector<std::string> out;
    for (size_t i = std::min(seen_, all.size()); i < all.size(); ++i)
      if (!noise(all[i])) out.push_back(all[i]);
    seen_ = all.size();
    return out;
  }
  // Waits (bounded) for a journal line equal to `line`.
  bool journaled(const std::string& line) {
    return gui_wait(
        [&] {
          const auto all = journal();
          return std::find(all.begin(), all.end(), line) != all.end();
        },
        10);
  }
  // An operation typed into the entry and ended with Return.
  void op(const std::string& text) {
    ASSERT_TRUE(gui_.act("text " + std::to_string(kTop) + " 206 " + text));
    ASSERT_TRUE(gui_.act("key " + std::to_string(kTop) + " 206 Return"));
  }
  // The visible frame 1000 of a dump (the root frame shares its id).
  static const Json& top(const Json& dump) {
    for (const Json& w : dump["windows"].items())
      if (w["id"].asInt() == kTop && w["visible"].asBool()) return w;
    static const Json none;
    return none;
  }
  static int frames(const Json& dump) { return static_cast<int>(dump["windows"].size()); }
  Json step(const std::string& name) { return gui_.step(artifacts_, name); }
  // Waits (bounded) until the dump has `n` frames.
  bool frames_become(int n) {
    return gui_wait([&] { return frames(gui_.dump()) == n; }, 5);
  }

  co_test::Install install_;
  std::string artifacts_;
  std::string journal_;
  GuiProcess gui_;
  size_t seen_ = 0;
  bool keys_pass_ = false;
};

}  // namespace kvxtest
