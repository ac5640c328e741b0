// The request commands and change-management scripts of a change file as
// a user meets them: kvxuitest's profile scene opening DriverWnd for each
// of its six uses, driven through the UI test port with a PNG and a dump
// of each step: what OK, Cancel and display mode leave in the summary and
// the profile, texts kept exactly as typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "ui/tests/profile_port.h"

namespace fs = std::filesystem;

namespace {

using kvxtest::Json;
using kvxtest::ProfilePort;

constexpr int kFrame = 1034, kOk = 4001, kCancel = 2, kFirst = 4309, kSecond = 4310, kFirstLabel = 4311,
              kSecondLabel = 4312;

class ScriptsPort : public ProfilePort {
 protected:
  ScriptsPort() : ProfilePort(kFrame, "scripts dialog") {}
  Json open_use(const std::string& use, const std::string& file, const std::string& mode = "1") {
    return open({"dialog=scripts", "use=" + use, "profile=" + file, "mode=" + mode});
  }
  // The pair as the scene journals it once the dialog ended, and the
  // start of the line of its result.
  std::pair<std::string, std::string> ended_by(int button) {
    click(button);
    return ended_pair("profile scripts ", "profile result=", " checks=");
  }
};

TEST_F(ScriptsPort, EachUseHasItsTitleLabelsAndFieldsAndOkWritesOnlyItsOwnKeywords) {
  struct Case {
    const char *use, *title, *first_label, *second_label, *first_key, *second_key;
  } cases[] = {
      {"request", "Request Commands", "Pre-Request", "Post-Request", "PREREQ COMMAND", "POSTREQ COMMAND"},
      {"install", "Install Scripts", "Pre-script", "Post-script", "PRE-INSTALL", "POST-INSTALL"},
      {"accept", "Accept Scripts", "Pre-script", "Post-script", "PRE-ACCEPT", "POST-ACCEPT"},
      {"remove", "Remove Scripts", "Pre-script", "Post-script", "PRE-REMOVE", "POST-REMOVE"},
      {"uninstall", "Uninstall Scripts", "Pre-script", "Post-script", "PRE-UNINSTALL", "POST-UNINSTALL"},
      {"activate", "Activate Scripts", "Pre-script", "", "PRE-ACTIVATE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use);
    const bool has_second = c.second_key[0] != '\0';
    Json dump = open_use(c.use, profile(std::string(c.first_key) + ": old1\n" +
                                        (has_second ? std::string(c.second_key) + ": old2\n" : "")));
    step(std::string(c.use) + "-opened");
    EXPECT_EQ(dump["windows"].withId(kFrame)["title"].asString(), c.title);
    EXPECT_EQ(control(dump, kFirstLabel)["text"].asString(), c.first_label);
    EXPECT_EQ(control(dump, kFirst)["text"].asString(), "old1");
    EXPECT_TRUE(control(dump, kFirst)["focus"].asBool());
    EXPECT_EQ(control(dump, kSecond)["visible"].asBool(), has_second);
    EXPECT_EQ(control(dump, kSecondLabel)["visible"].asBool(), has_second);
    if (has_second) {
      EXPECT_EQ(control(dump, kSecondLabel)["text"].asString(), c.second_label);
      EXPECT_EQ(control(dump, kSecond)["text"].asString(), "old2");
      type(kSecond, "");
    }
    type(kFirst, "pre.sh ");
    const auto [texts, result] = ended_by(kOk);
    EXPECT_EQ(texts, std::string("profile scripts first=[pre.sh ] second=") + (has_second ? "[]" : "-"));
    EXPECT_EQ(result, "profile result=4001 written=0");
    EXPECT_EQ(value_of(c.first_key), "pre.sh ");
    if (has_second) {
      EXPECT_EQ(value_of(c.second_key), "none");
    }
  }
}

TEST_F(ScriptsPort, TextsAreKeptAsTypedUpTo255Characters) {
  open_use("request", profile(""));
  const std::string longest(255, 'x');
  // The port's text request drops leading blanks: they are keys here.
  type(kFirst, "");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(gui_.act("key " + at(kFirst) + " Space"));
  ASSERT_TRUE(gui_.act("text " + at(kFirst) + " cmd  a  "));
  type(kSecond, longest + "yz");
  EXPECT_EQ(control(gui_.dump(), kSecond)["text"].asString(), longest) << "no 256th character";
  step("typed");
  EXPECT_EQ(ended_by(kOk).first, "profile scripts first=[  cmd  a  ] second=[" + longest + "]");
}

TEST_F(ScriptsPort, CancelAndDisplayModeLeaveTheTexts) {
  const std::string file = profile("PRE-INSTALL: pre.sh\nPOST-INSTALL: post.sh\n");
  const std::string before = profile_text();
  open_use("install", file);
  type(kFirst, "other");
  type(kSecond, "");
  EXPECT_EQ(ended_by(kCancel), std::make_pair(std::string("profile scripts first=[pre.sh] second=[post.sh]"),
                                              std::string("profile result=2 written=-")));
  Json dump = open_use("install", file, "3");
  step("display");
  EXPECT_FALSE(in_view(dump, kCancel));
  EXPECT_TRUE(control(dump, kFirst)["readOnly"].asBool());
  EXPECT_TRUE(control(dump, kSecond)["readOnly"].asBool());
  EXPECT_TRUE(control(dump, kOk)["focus"].asBool());
  EXPECT_EQ(ended_by(kOk), std::make_pair(std::string("profile scripts first=[pre.sh] second=[post.sh]"),
                                          std::string("profile result=4001 written=-")));
  EXPECT_EQ(profile_text(), before);
}

}  // namespace
