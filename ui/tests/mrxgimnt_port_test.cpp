// The remote directories of a change file as a user meets them:
// kvxuitest's profile scene (a GEN profile read into a record without a
// server) opening MountWnd, driven through the UI test port with a PNG and
// a dump of each step. The scene journals the array the summary holds when
// the dialog ends, both counts, whether the array is the one it opened
// with, and a digest of every byte of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ui/tests/profile_port.h"

namespace fs = std::filesystem;

namespace {

using kvxtest::Json;
using kvxtest::ProfilePort;
using kvxtest::gui_wait;

constexpr int kFrame = 1350, kViewFrame = 1351, kOk = 4001, kCancel = 2, kList = 5489, kExported = 5497,
              kExportOpt = 5499, kFs = 5541, kMountOpt = 5543, kServer = 5352, kAdd = 4104, kRemove = 4055,
              kUpdate = 5480;
constexpr char kExportTaken[] = "The export directory specified is already defined";
constexpr char kFsTaken[] = "The file system specified is already defined";
constexpr char kTooMany[] = "Maximum number allowed for remote directories is 16";
constexpr char kNoMemory[] = "The application has run out of memory.";

std::string entry(const std::string& exported, const std::string& fs, const std::string& server = "") {
  std::string out = "REMOTE DIRECTORY:\n";
  if (!server.empty()) out += "SERVER NAME: " + server + "\n";
  return out + "EXPORTED DIRECTORY: " + exported + "\nMOUNTED FILE SYSTEM: " + fs + "\n";
}

class MountPort : public ProfilePort {
 protected:
  MountPort() : ProfilePort(kFrame, "remote directories dialog") {}
  Json open_on(const std::string& file, const std::string& mode = "1") {
    Json dump = open(mode == "3" ? kViewFrame : kFrame, {"dialog=mount", "profile=" + file, "mode=" + mode});
    // Written before the dialog shows: the journal's last such line is this
    // opening's (the start may have taken it as seen already).
    opened_ = "none";
    for (const std::string& l : journal())
      if (l.rfind("profile opened digest=", 0) == 0) opened_ = l.substr(22);
    return dump;
  }
  // Typed and added: the box that came, "" when none did.
  std::string add(const std::string& exported, const std::string& fs, const std::string& server = "") {
    type(kExported, exported);
    type(kFs, fs);
    type(kServer, server);
    click(kAdd);
    return box_shown(1);
  }
  size_t rows(const Json& dump) { return control(dump, kList)["rows"].size(); }
  std::string cell(const Json& dump, unsigned row, unsigned column) {
    return control(dump, kList)["rows"][row]["cells"][column].asString();
  }
  void select(int row, const std::string& how = "") {
    ASSERT_TRUE(gui_.act("click " + at(kList) + " " + std::to_string(row) + how));
    gui_wait([&] { return false; }, 0.3);
  }
  // The array line (its digest apart) and the result line.
  std::pair<std::string, std::string> ended_lines() {
    auto out = ended_pair("profile mount ", "profile result=", " checks=");
    const auto at = out.first.find(" digest=");
    if (at != std::string::npos) {
      digest_ = out.first.substr(at + 8);
      out.first.resize(at);
    }
    return out;
  }
  std::string opened_, digest_;
};

TEST_F(MountPort, EntriesAreAddedAfterTheFilesOwnAndOkWritesThemInThatOrder) {
  Json dump = open_on(profile(entry("/export/first", "/mnt/first", "fs1")));
  step("opened");
  EXPECT_TRUE(control(dump, kExported)["focus"].asBool());
  for (int id : {kAdd, kRemove, kUpdate}) EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  EXPECT_EQ(control(dump, kList)["columns"][0]["title"].asString(), "Exported Dir.") << "the editing layout has titles";
  EXPECT_EQ(control(dump, kList)["columns"][1]["title"].asString(), "File System");
  EXPECT_EQ(add("/export/a", "/mnt/a", "srv"), "");
  // Letter case counts: another exported directory and file system.
  EXPECT_EQ(add("/EXPORT/A", "/MNT/A"), "");
  type(kExportOpt, "ro");
  dump = step("added");
  ASSERT_EQ(rows(dump), 3u);
  EXPECT_EQ(cell(dump, 1, 0), "/export/a");
  EXPECT_EQ(cell(dump, 1, 1), "/mnt/a");
  EXPECT_EQ(control(dump, kExported)["text"].asString(), "") << "an added entry empties the fields";
  click(kOk);
  const auto [mounts, result] = ended_lines();
  EXPECT_EQ(mounts, "profile mount rdir=/export/first|/mnt/first|fs1||;/export/a|/mnt/a|srv||;/EXPORT/A|/MNT/A|||;"
                    " rdir_count=3 numremotedirs=3 array=new");
  EXPECT_EQ(result.rfind("profile result=4001 written=0", 0), 0u) << result;
  const std::string text = profile_text();
  EXPECT_LT(text.find("/export/first"), text.find("/export/a"));
  EXPECT_LT(text.find("/export/a"), text.find("/EXPORT/A"));
}

TEST_F(MountPort, AConflictOfEitherKeyLeavesTheListAndTheFields) {
  open_on(profile(entry("/e1", "/m1") + entry("/e2", "/m2")));
  struct Case {
    const char *exported, *fs, *box;
    int focus;
  };
  const Case cases[] = {{"/e1", "/m9", kExportTaken, kExported}, {"/e9", "/m2", kFsTaken, kFs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    EXPECT_EQ(add(c.exported, c.fs), c.box);
    const Json dump = gui_.dump();
    EXPECT_EQ(rows(dump), 2u);
    EXPECT_EQ(control(dump, kExported)["text"].asString(), c.exported);
    EXPECT_EQ(control(dump, kFs)["text"].asString(), c.fs);
    EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), c.focus)["focus"].asBool(); }, 3));
  }
  // Update may keep its own keys, not take another entry's.
  select(1);
  EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kExported)["text"].asString() == "/e2"; }, 5));
  type(kMountOpt, "soft");
  click(kUpdate);
  EXPECT_EQ(box_shown(1), "");
  select(1);
  type(kExported, "/e1");
  click(kUpdate);
  EXPECT_EQ(box_shown(), kExportTaken);
  // An emptied key: Update, like Add, needs both.
  type(kExported, "");
  EXPECT_FALSE(control(gui_.dump(), kUpdate)["enabled"].asBool());
  step("conflicts");
  click(kOk);
  EXPECT_EQ(ended_lines().first,
            "profile mount rdir=/e1|/m1|||;/e2|/m2|||soft; rdir_count=2 numremotedirs=2 array=new");
}

TEST_F(MountPort, TheSeventeenthIsRefusedUntilOneIsRemoved) {
  std::string entries;
  for (int i = 0; i < 16; ++i) entries += entry("/e" + std::to_string(i), "/m" + std::to_string(i));
  Json dump = open_on(profile(entries));
  EXPECT_EQ(rows(dump), 16u);
  EXPECT_EQ(add("/e16", "/m16"), kTooMany);
  EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kExported)["focus"].asBool(); }, 3));
  EXPECT_EQ(rows(gui_.dump()), 16u);
  select(3);
  select(5, " ctrl");
  EXPECT_EQ(control(gui_.dump(), kExported)["text"].asString(), "") << "two selected: the fields are emptied";
  EXPECT_FALSE(control(gui_.dump(), kUpdate)["enabled"].asBool());
  click(kRemove);
  EXPECT_TRUE(gui_wait([&] { return rows(gui_.dump()) == 14; }, 5));
  EXPECT_EQ(add("/e16", "/m16"), "");
  step("full-again");
  click(kOk);
  const std::string mounts = ended_lines().first;
  EXPECT_NE(mounts.find(" rdir_count=15 numremotedirs=15 "), std::string::npos) << mounts;
  EXPECT_EQ(mounts.find("/e3|"), std::string::npos);
  EXPECT_EQ(mounts.find("/e5|"), std::string::npos);
  EXPECT_NE(mounts.find("/e15|/m15|||;/e16|/m16|||;"), std::string::npos) << mounts;
}

TEST_F(MountPort, EnterAddsAFilledEntryAndOtherwiseEndsAsOk) {
  struct Case {
    const char *exported, *fs;
    bool adds;
  };
  const Case cases[] = {{"/e", "/m", true}, {"", "/m", false}, {"/e", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exported) + " " + c.fs);
    open_on(profile());
    type(kExported, c.exported);
    type(kFs, c.fs);
    ASSERT_TRUE(gui_.act("key " + at(kFs) + " Return"));
    if (c.adds) {
      EXPECT_TRUE(gui_wait([&] { return rows(gui_.dump()) == 1; }, 5));
      click(kOk);
    }
    const auto [mounts, result] = ended_lines();
    EXPECT_EQ(result.rfind("profile result=4001", 0), 0u) << result;
    EXPECT_EQ(mounts.find(" rdir_count=1 ") != std::string::npos, c.adds) << mounts;
  }
}

TEST_F(MountPort, CancelAfterEditsLeavesTheArrayAndBothCounts) {
  open_on(profile(entry("/e1", "/m1", "s") + entry("/e2", "/m2")));
  EXPECT_EQ(add("/e3", "/m3"), "");
  select(0);
  type(kServer, "other");
  click(kUpdate);
  select(1);
  click(kRemove);
  step("edited");
  click(kCancel);
  const auto [mounts, result] = ended_lines();
  EXPECT_EQ(mounts, "profile mount rdir=/e1|/m1|s||;/e2|/m2|||; rdir_count=2 numremotedirs=2 array=kept");
  EXPECT_EQ(digest_, opened_);
  EXPECT_EQ(result, "profile result=2 written=-");
}

TEST_F(MountPort, DisplayModeShowsTheSelectedEntryAndOkRewritesTheArrayUnchanged) {
  const std::string file = profile(entry("/e1", "/m1", "s") + entry("/e2", "/m2"));
  const std::string before = profile_text();
  Json dump = open_on(file, "3");
  const Json& view = dump["windows"].withId(kViewFrame)["controls"];
  for (int id : {kAdd, kRemove, kUpdate, kCancel}) EXPECT_FALSE(view.withId(id)["visible"].asBool()) << id;
  for (int id : {kExported, kExportOpt, kFs, kMountOpt, kServer}) EXPECT_FALSE(view.withId(id)["enabled"].asBool()) << id;
  EXPECT_EQ(view.withId(kList)["columns"][1]["title"].asString(), "File System");
  EXPECT_TRUE(view.withId(kOk)["focus"].asBool());
  ASSERT_TRUE(gui_.act("click " + std::to_string(kViewFrame) + " " + std::to_string(kList) + " 0"));
  EXPECT_TRUE(gui_wait([&] {
    return gui_.dump()["windows"].withId(kViewFrame)["controls"].withId(kServer)["text"].asString() == "s";
  }, 5));
  step("display");
  ASSERT_TRUE(gui_.act("click " + std::to_string(kViewFrame) + " " + std::to_string(kOk)));
  const auto [mounts, result] = ended_lines();
  EXPECT_EQ(mounts, "profile mount rdir=/e1|/m1|s||;/e2|/m2|||; rdir_count=2 numremotedirs=2 array=new");
  EXPECT_EQ(digest_, opened_);
  EXPECT_EQ(result, "profile result=4001 written=-");
  EXPECT_EQ(profile_text(), before);
}

TEST_F(MountPort, AFailedNewArrayKeepsTheOldOneAndItsCountsAndTheDialogOpen) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's memory fault ([memory] fail label)";
#endif
  fs::create_directories(install_.dir() / ".platform");
  std::ofstream(install_.dir() / ".platform" / "platform.ini", std::ios::app)
      << "[memory]\nfail label = rdir_array\nfail above = 720\n";
  open_on(profile(entry("/e1", "/m1")));
  EXPECT_EQ(add("/e2", "/m2"), "");
  click(kOk);
  EXPECT_EQ(box_shown(), kNoMemory);
  EXPECT_TRUE(gui_.dump()["windows"].withId(kFrame)["visible"].asBool()) << "the dialog stays open";
  click(kCancel);
  const auto [mounts, result] = ended_lines();
  EXPECT_EQ(mounts, "profile mount rdir=/e1|/m1|||; rdir_count=1 numremotedirs=1 array=kept");
  EXPECT_EQ(digest_, opened_);
}

}  // namespace
