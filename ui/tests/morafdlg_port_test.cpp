// The file selection dialogs as a user meets them: kvxuitest's file scene
// over a sandbox folder, driven through the UI test port, a PNG and a dump
// of each step: one file picked into a file name or nothing after Cancel,
// and the adding dialog that stays open, hands each accepted file on in
// list order and shows the refusal of a name the file name will not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mora/co/tests/co_testenv.h"
#include "ui/tests/uitest_session.h"

namespace {

using kvxtest::Framework;
using kvxtest::Json;

constexpr int kDialog = 1100, kFiles = 1120, kFolders = 1121, kFolderName = 1088, kName = 1152, kOk = 1, kCancel = 2;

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
  // The row of `file` in the dialog's list (of files or of folders).
  std::string row_of(const std::string& file, int list = kFiles) {
    const auto lines = control(gui_.dump(), list)["lines"].strings();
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

TEST_F(FileDialogs, FoldersAreOpenedFromTheirListAndDotDotGoesBackUp) {
  using Lines = std::vector<std::string>;
  std::filesystem::create_directories(install_.dir() / "sandbox" / "sub" / "deeper");
  const Json dump = open("find");
  EXPECT_EQ(control(dump, kFolders)["lines"].strings(), (Lines{"..", "sub"}));
  EXPECT_EQ(control(dump, kFolderName)["text"].asString(), dir_);
  ASSERT_TRUE(gui_.act("dblclick " + std::to_string(kDialog) + " " + std::to_string(kFolders) + " " +
                       row_of("sub", kFolders)));
  const Json inside = step("inside");
  EXPECT_EQ(control(inside, kFiles)["lines"].strings(), Lines{"inner.txt"});
  EXPECT_EQ(control(inside, kFolders)["lines"].strings(), (Lines{"..", "deeper"}));
  EXPECT_EQ(control(inside, kFolderName)["text"].asString(), dir_ + "/sub");
  ASSERT_TRUE(gui_.act("dblclick " + std::to_string(kDialog) + " " + std::to_string(kFolders) + " " +
                       row_of("..", kFolders)));
  const Json back = gui_.dump();
  EXPECT_EQ(control(back, kFiles)["lines"].strings(), (Lines{"a.txt", "b.txt", "bad\\\\name", "c.txt"}));
  EXPECT_EQ(control(back, kFolderName)["text"].asString(), dir_);
  // A single click only chooses a folder; the file picked is in the folder shown.
  click(kFolders, row_of("sub", kFolders));
  click(kFiles, row_of("c.txt"));
  click(kOk);
  EXPECT_EQ(outcome(true), Lines{"files result=4001 status=0 name=" + dir_ + "/c.txt"});
  // The top of the tree has nothing above it.
  gui_.end();
  open("find");
  ASSERT_TRUE(gui_.act("text " + std::to_string(kDialog) + " " + std::to_string(kName) + " /"));
  click(kOk);
  const Json root = gui_.dump();
  EXPECT_EQ(control(root, kFolderName)["text"].asString(), "/");
  const Lines top = control(root, kFolders)["lines"].strings();
  EXPECT_TRUE(std::find(top.begin(), top.end(), "..") == top.end());
  EXPECT_TRUE(std::find(top.begin(), top.end(), "tmp") != top.end());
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
