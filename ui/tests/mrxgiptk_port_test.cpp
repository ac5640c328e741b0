// The install tokens of a change file as a user meets them: kvxuitest's
// profile scene (a profile read into a record without a server) opening
// InstallTokensWnd, driven through the UI test port with a PNG and a dump
// of each step: tokens added per operating system, the duplicate of name
// and system, the 1000-row limit, Enter, leading blanks, the system
// column's texts, and what OK, Cancel, display mode and a failed
// allocation leave in the summary and the profile.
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

constexpr int kFrame = 1010, kViewFrame = 1051, kOk = 4001, kCancel = 2, kList = 4253, kName = 4251, kValue = 4252,
              kOs = 5153, kAdd = 4104, kRemove = 4055, kEnter = 4437;
// Lines of the OS box: "Any OS" first, then the target table's rows.
constexpr int kAnyOsLine = 0, kDosLine = 2, kWindowsLine = 15;
constexpr char kDuplicate[] = "A token of that name already exists.";
constexpr char kFull[] = "Too many tokens defined (maximum 1000). \n\r\nExisting tokens must be deleted before adding more.";
constexpr char kNoList[] = "The application has failed to allocate \n\r\nmemory for the list of tokens.";

class TokensPort : public ProfilePort {
 protected:
  TokensPort() : ProfilePort(kFrame, "install tokens dialog") {}
  // A GEN profile holding `tokens` (one "DEFAULT TOKEN:" line each); its path.
  std::string profile(const std::vector<std::string>& tokens) {
    std::string lines;
    for (const std::string& t : tokens) lines += "DEFAULT TOKEN: " + t + "\n";
    return ProfilePort::profile(lines);
  }
  Json open_on(const std::string& file, const std::string& mode = "1", std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"dialog=tokens", "profile=" + file, "mode=" + mode});
    return open(mode == "3" ? kViewFrame : kFrame, more);
  }
  // Typed, its system chosen and added: the box that came, "" when none did.
  std::string add(const std::string& name, int os_line, const std::string& value) {
    type(kName, name);
    EXPECT_TRUE(gui_.act("select " + at(kOs) + " " + std::to_string(os_line)));
    type(kValue, value);
    click(kAdd);
    return box_shown(1);
  }
  std::vector<std::string> row(const Json& dump, unsigned i) {
    const Json& cells = control(dump, kList)["rows"][i]["cells"];
    return {cells[0].asString(), cells[1].asString(), cells[2].asString()};
  }
  std::pair<std::string, std::string> ended_lines() {
    return ended_pair("profile tokens ", "profile result=", " checks=");
  }
  std::pair<std::string, std::string> ended_by(int button) {
    click(button);
    return ended_lines();
  }
};

TEST_F(TokensPort, TokensAreAddedPerSystemTheSameNameAndSystemIsRefusedAndOkWritesThem) {
  Json dump = open_on(profile({"PATH = /opt"}));
  step("opened");
  EXPECT_EQ(control(dump, kOs)["text"].asString(), "Any OS");
  EXPECT_FALSE(control(dump, kAdd)["enabled"].asBool());
  EXPECT_FALSE(control(dump, kEnter)["visible"].asBool()) << "the Enter button is never seen";
  EXPECT_EQ(row(dump, 0), (std::vector<std::string>{"PATH", "Any OS", "/opt"}));
  EXPECT_EQ(add("DRIVE", kDosLine, "C:"), "");
  // The same name for another system is another token.
  EXPECT_EQ(add("DRIVE", kWindowsLine, "  D: x"), "");
  EXPECT_EQ(add("DRIVE", kDosLine, "E:"), kDuplicate);
  dump = step("added");
  // The refused name stays as typed, to be changed rather than typed again.
  EXPECT_EQ(control(dump, kName)["text"].asString(), "DRIVE");
  EXPECT_EQ(control(dump, kValue)["text"].asString(), "E:");
  ASSERT_EQ(control(dump, kList)["rows"].size(), 3u);
  EXPECT_EQ(row(dump, 1), (std::vector<std::string>{"DRIVE", "DOS", "C:"}));
  EXPECT_EQ(row(dump, 2), (std::vector<std::string>{"DRIVE", "WINDOWS", "D: x"})) << "leading blanks dropped";
  // One selected row shows its name, value and system.
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 2"));
  EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kOs)["text"].asString() == "WINDOWS"; }, 5));
  EXPECT_EQ(control(gui_.dump(), kValue)["text"].asString(), "D: x");
  const auto [summary, result] = ended_by(kOk);
  EXPECT_EQ(summary, "profile tokens tok=PATH|99|/opt;DRIVE|4|C:;DRIVE|5|D: x; numdeftokens=3 tok_count=3 array=new");
  EXPECT_EQ(result.rfind("profile result=4001 written=0", 0), 0u) << result;
  const std::string text = profile_text();
  for (const char* line : {"PATH(ALL) = /opt\n", "DRIVE(DOS) = C:\n", "DRIVE(WINDOWS) = D: x\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

TEST_F(TokensPort, EnterAddsAFilledTokenAndOtherwiseEndsAsOk) {
  struct Case {
    const char *name, *value;
    bool adds;
  };
  const Case cases[] = {{"HOME", "/home", true}, {"", "/home", false}, {"HOME", "", false}, {"HOME", "   ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.name + "] [" + c.value + "]");
    open_on(profile({"PATH = /opt"}));
    type(kName, c.name);
    type(kValue, c.value);
    EXPECT_EQ(control(gui_.dump(), kAdd)["enabled"].asBool(), c.adds);
    ASSERT_TRUE(gui_.act("key " + at(kValue) + " Return"));
    if (c.adds) {
      EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kList)["rows"].size() == 2; }, 5));
      EXPECT_EQ(control(gui_.dump(), kName)["text"].asString(), "") << "an added token empties the fields";
      EXPECT_TRUE(control(gui_.dump(), kName)["focus"].asBool());
      click(kOk);
    }
    const auto [summary, result] = ended_lines();
    EXPECT_EQ(result.rfind("profile result=4001", 0), 0u) << result;
    EXPECT_EQ(summary.find(" numdeftokens=2") != std::string::npos, c.adds) << summary;
  }
}

TEST_F(TokensPort, TheListTakes1000TokensAndRefusesTheNext) {
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("T" + std::to_string(i) + " = " + std::to_string(i));
  Json dump = open_on(profile(many));
  EXPECT_EQ(control(dump, kList)["rows"].size(), 1000u);
  EXPECT_EQ(add("MORE", kAnyOsLine, "1"), kFull);
  EXPECT_TRUE(gui_wait([&] { return control(gui_.dump(), kList)["focus"].asBool(); }, 3)) << "focus on the list";
  step("full");
  EXPECT_NE(ended_by(kOk).first.find(" numdeftokens=1000 tok_count=1000 array=new"), std::string::npos);
}

TEST_F(TokensPort, RemoveAndCancelLeaveEveryTokenAndItsSystemCode) {
  open_on(profile({"PATH(DOS) = /opt", "HOME(WINDOWS_NT) = /home"}));
  ASSERT_TRUE(gui_.act("click " + at(kList) + " 0"));
  click(kRemove);
  EXPECT_EQ(add("NEW", kWindowsLine, "x"), "");
  step("changed");
  EXPECT_EQ(ended_by(kCancel),
            std::make_pair(std::string("profile tokens tok=PATH|4|/opt;HOME|11|/home; numdeftokens=2 tok_count=2 array=kept"),
                           std::string("profile result=2 written=-")));
}

TEST_F(TokensPort, ACodeTheTableLacksShowsThreeMarksAndASwappedCodeItsSystem) {
  // The scene sets the first token's code as given, the second's to
  // WINDOWS (5) in the other byte order.
  open_on(profile({"A = 1", "B = 2"}), "1", {"token_os=777,1280"});
  const Json dump = step("codes");
  EXPECT_EQ(row(dump, 0)[1], "!!!");
  EXPECT_EQ(row(dump, 1)[1], "WINDOWS");
  EXPECT_EQ(ended_by(kCancel).first, "profile tokens tok=A|777|1;B|1280|2; numdeftokens=2 tok_count=2 array=kept");
}

TEST_F(TokensPort, AFailedNewArrayKeepsTheOldOneAndItsCountsAndTheDialogOpen) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's memory fault ([memory] fail label)";
#endif
  fs::create_directories(install_.dir() / ".platform");
  std::ofstream(install_.dir() / ".platform" / "platform.ini", std::ios::app)
      << "[memory]\nfail label = tok_array\nfail above = 66\n";
  open_on(profile({"PATH = /opt", "HOME = /home"}));
  EXPECT_EQ(add("NEW", kDosLine, "x"), "");
  click(kOk);
  EXPECT_EQ(box_shown(), kNoList);
  EXPECT_TRUE(gui_.dump()["windows"].withId(kFrame)["visible"].asBool()) << "the dialog stays open";
  EXPECT_EQ(ended_by(kCancel),
            std::make_pair(std::string("profile tokens tok=PATH|99|/opt;HOME|99|/home; numdeftokens=2 tok_count=2 array=kept"),
                           std::string("profile result=2 written=-")));
}

TEST_F(TokensPort, DisplayModeShowsTheListOnlyAndWritesNothing) {
  const std::string file = profile({"PATH(DOS) = /opt", "HOME = /home"});
  const std::string before = profile_text();
  const Json dump = open_on(file, "3");
  step("display");
  const Json& view = dump["windows"].withId(kViewFrame)["controls"];
  EXPECT_EQ(view.withId(kList)["rows"][0]["cells"][1].asString(), "DOS");
  EXPECT_TRUE(view.withId(kList)["visible"].asBool());
  for (int id : {kName, kValue, kOs, kAdd, kRemove, kCancel}) EXPECT_FALSE(view.withId(id)["visible"].asBool()) << id;
  ASSERT_TRUE(gui_.act("click " + std::to_string(kViewFrame) + " " + std::to_string(kOk)));
  EXPECT_EQ(ended_lines(),
            std::make_pair(std::string("profile tokens tok=PATH|4|/opt;HOME|99|/home; numdeftokens=2 tok_count=2 array=kept"),
                           std::string("profile result=4001 written=-")));
  EXPECT_EQ(profile_text(), before);
}

}  // namespace
