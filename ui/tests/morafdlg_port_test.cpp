// The file selection dialogs as a user meets them: kvxuitest's file scene
// over a sandbox folder, driven through the UI test port, a PNG and a dump
// of each step: one file picked into a file name or nothing after Cancel,
// and the adding dialog that stays open, hands each accepted file on in
// list order and shows the refusal of a name the file name will not take.
#include <gtest/gtest.h>

#include <filesystem>

#include "mora/co/tests/co_testenv.h"
#include "ui/tests/uitest_session.h"

namespace {

using kvxtest::Framework;
using kvxtest::Json;

constexpr int kDialog = 1100, kFiles = 1120, kName = 1152, kOk = 1, kCancel = 2;

class FileDialogs : public Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    dir_ = (install_.dir() / "sandbox").string();
    std::filesystem::create_directories(install_.dir() / "sandbox" / "sub");
    for (const char* f : {"a.txt", "b.txt", "c.txt", "bad\\\\name", "sub/inner.txt"})
      co_test::write_file(install_.dir() / "sandbox" / f, "x");
  }
  Json open(const std::string& kind) {
    start({"files", "kind=" + kind, "dir=" + dir_});
    for (int i = 0; i < 250; ++i) {
      const Json dump = gui_.dump();
      if (dump["windows"].withId(kDialog)["visible"].asBool()) return dump;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the dialog never came";
    return gui_.dump();
  }
  static const Json& control(const Json& dump, int id) { return dump["windows"].withId(kDialog)["controls"].withId(id); }
  void click(int id, const std::string& row = "") {
    ASSERT_TRUE(gui_.act("click " + std::to_string(kDialog) + " " + std::to_string(id) + (row.empty() ? "" : " " + row)));
  }
  // The row of `file` in the dialog's list.
  std::string row_of(const std::string& file) {
    const auto lines = control(gui_.dump(), kFiles)["lines"].strings();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == file) return std::to_string(i);
    ADD_FAILURE() << file << " is not listed";
    return "0";
  }
  // The journal lines that came since the last look, "files" or "add".
  std::vector<std::string> outcome(bool ended) {
    std::vector<std::string> lines;
    for (int i = 0; i < 250; ++i) {
      for (const std::string& l : fresh())
        if (l.rfind("files ", 0) == 0 || l.rfind("add ", 0) == 0) lines.push_back(l);
      if (!ended || (!lines.empty() && lines.back().rfind("files ", 0) == 0)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }
  std::string dir_;
};

TEST_F(FileDialogs, PickingOneFileHandsItsFullNameToTheFileNameAndCancelHandsNothing) {
  const Json dump = open("find");
  // Files only, sorted; the folder "sub" is not one.
  EXPECT_EQ(control(dump, kFiles)["lines"].strings(),
            (std::vector<std::string>{"a.txt", "b.txt", "bad\\\\name", "c.txt"}));
  click(kFiles, row_of("b.txt"));
  step("picked");
  click(kOk);
  EXPECT_EQ(outcome(true), std::vector<std::string>{"files result=4001 status=0 name=" + dir_ + "/b.txt"});
  gui_.end();
  open("find");
  click(kFiles, row_of("a.txt"));
  click(kCancel);
  EXPECT_EQ(outcome(true), std::vector<std::string>{"files result=2 status=3461 name="});
}

TEST_F(FileDialogs, ATypedFolderIsOpenedInTheDialogsPlace) {
  open("find");
  ASSERT_TRUE(gui_.act("text " + std::to_string(kDialog) + " " + std::to_string(kName) + " sub"));
  click(kOk);
  EXPECT_EQ(control(step("folder"), kFiles)["lines"].strings(), std::vector<std::string>{"inner.txt"});
  click(kFiles, "0");
  click(kOk);
  EXPECT_EQ(outcome(true), std::vector<std::string>{"files result=4001 status=0 name=" + dir_ + "/sub/inner.txt"});
}

TEST_F(FileDialogs, AddingStaysOpenHandsOnEachAcceptedFileInListOrderAndReportsEachRefusal) {
  const Json dump = open("add");
  EXPECT_EQ(control(dump, kOk)["text"].asString(), "Add");
  EXPECT_EQ(control(dump, kCancel)["text"].asString(), "Close");
  EXPECT_EQ(control(dump, kFiles)["selectMode"].asString(), "multiple");
  // Nothing selected: nothing added, the dialog stays.
  click(kOk);
  EXPECT_EQ(outcome(false), std::vector<std::string>{});
  click(kFiles, row_of("c.txt"));
  click(kFiles, row_of("a.txt"));
  step("two-selected");
  click(kOk);
  EXPECT_EQ(outcome(false), (std::vector<std::string>{"add " + dir_ + "/a.txt", "add " + dir_ + "/c.txt"}));
  EXPECT_TRUE(gui_.dump()["windows"].withId(kDialog)["visible"].asBool());
  // A name the local file name refuses: its box, and the others still go on.
  click(kFiles, row_of("a.txt"));  // off again
  click(kFiles, row_of("bad\\\\name"));
  click(kOk);
  Json boxed = gui_.dump();
  for (int i = 0; i < 250 && boxed["boxes"].size() == 0; ++i) boxed = gui_.dump();
  ASSERT_EQ(boxed["boxes"].size(), 1u);
  step("refused");
  EXPECT_EQ(boxed["boxes"][0]["text"].asString(), "The file entered is invalid as it contains a NULL directory name.");
  ASSERT_EQ(gui_.request("press " + std::to_string(boxed["boxes"][0]["id"].asInt()) + " ok"), "ok");
  // The file after the refused one goes on once the box is closed.
  std::vector<std::string> after;
  for (int i = 0; i < 250 && after.empty(); ++i) {
    after = outcome(false);
    if (after.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(after, std::vector<std::string>{"add " + dir_ + "/c.txt"});
  click(kCancel);
  EXPECT_EQ(outcome(true), std::vector<std::string>{"files result=2"});
}

}  // namespace
