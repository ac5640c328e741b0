// The start-up logo as a user meets it: kvxuitest's logo scene driven
// through the UI test port, a PNG and a dump of each step: the picture,
// the texts and their alignment, the OK button, the end by OK or by the
// timer with result 0, the second end that changes nothing, and the first
// list window's Show that ends a logo still up.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ui/tests/dialog_margins.h"
#include "ui/tests/help_port.h"

namespace {

using kvxtest::HelpPort;
using kvxtest::Json;

constexpr int kLogo = 1062;

class LogoPort : public HelpPort {
 protected:
  const Json& logo(const Json& dump) { return dump["windows"].withId(kLogo); }
  // Waits (bounded) until the logo is shown.
  Json shown() {
    Json dump;
    for (int i = 0; i < 250; ++i) {
      dump = gui_.dump();
      if (logo(dump)["visible"].asBool()) return dump;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the logo never showed";
    return dump;
  }
  std::string line_with(const std::string& prefix) {
    for (int i = 0; i < 500; ++i) {
      for (const std::string& l : journal())
        if (l.rfind(prefix, 0) == 0) return l;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  static int64_t elapsed_ms(const std::string& line) {
    const size_t at = line.find(" ms=");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + 4));
  }
};

TEST_F(LogoPort, TheLogoShowsThePictureAndTheProductTextsAndOkEndsItAtOnce) {
  start({"logo"});
  const Json dump = shown();
  step("logo");
  const Json& w = logo(dump);
  EXPECT_EQ(w["title"].asString(), "Welkin Zundar Dispersa");
  const Json& picture = w["controls"].withId(4432);
  EXPECT_EQ(picture["kind"].asString(), "bitmap");
  EXPECT_EQ(picture["bitmap"][0].asInt(), 60);
  EXPECT_TRUE(picture["bitmap"][1].asBool()) << "the picture loaded";
  EXPECT_EQ(picture["geometry"][2].asInt(), 550);
  EXPECT_EQ(picture["geometry"][3].asInt(), 200);
  struct Text {
    int id;
    std::string text;
    std::string align;
  };
  for (const Text& t : std::vector<Text>{{4500, "Welkin Zundar Dispersa Client for Windows 3.1", "centre middle"},
                                         {4501, "Version 3.1.3", "centre middle"},
                                         {4508, "(R)", "left bottom"}}) {
    EXPECT_EQ(w["controls"].withId(t.id)["text"].asString(), t.text) << t.id;
    EXPECT_EQ(w["controls"].withId(t.id)["align"].asString(), t.align) << t.id;
  }
  EXPECT_FALSE(w["controls"].withId(4468)["visible"].asBool()) << "the reserved text stays hidden";
  // The mark's cell is the logo's upper row, which ends just above the
  // picture's lower edge: the mark stands at the picture's lower right.
  const Json& border = w["controls"].withId(0xFFFF)["geometry"];
  const Json& mark = w["controls"].withId(4508)["geometry"];
  const int64_t picture_bottom = border[1].asInt() + 1, picture_top = picture_bottom + 200;
  EXPECT_EQ(mark[1].asInt() + mark[3].asInt(), picture_top);
  EXPECT_GT(mark[1].asInt(), picture_bottom);
  EXPECT_LT(mark[1].asInt() - picture_bottom, w["controls"].withId(4508)["charHeight"].asInt());
  const kvxtest::DialogMargins m = kvxtest::dialog_margins(w);
  EXPECT_EQ(m.bottom - m.top, m.charHeight) << "a default cell below the texts";
  EXPECT_GT(m.right - m.left, 0) << "and one right of them";
  const Json& ok = w["controls"].withId(2);
  EXPECT_EQ(ok["text"].asString(), "OK");
  EXPECT_TRUE(ok["default"].asBool());
  const int64_t width = w["client"][0].asInt();
  EXPECT_LE(std::abs(2 * ok["geometry"][0].asInt() + ok["geometry"][2].asInt() - width), 1) << "OK is centred";

  ASSERT_TRUE(gui_.act("click 1062 2"));
  const std::string ended = line_with("logo ended ");
  EXPECT_EQ(ended.substr(0, ended.find(" ms=")), "logo ended result=0 finished=1");
  EXPECT_GE(elapsed_ms(ended), 0);
  EXPECT_LT(elapsed_ms(ended), 10000);
  // A second end and the first window's wait change nothing.
  EXPECT_EQ(line_with("again "), "again result=0 finished=1");
  EXPECT_EQ(line_with("EndStartUp "), "EndStartUp returned");
  EXPECT_FALSE(logo(gui_.dump())["visible"].asBool());
}

TEST_F(LogoPort, TheTimerEndsTheLogoWithResultZero) {
  // Ten seconds at a fiftieth: a fifth of a second.
  std::filesystem::create_directories(install_.dir() / ".platform");
  std::ofstream(install_.dir() / ".platform" / "platform.ini", std::ios::app) << "[gui]\ntime scale = 0.02\n";
  start({"logo"});
  const std::string ended = line_with("logo ended ");
  EXPECT_EQ(ended.substr(0, ended.find(" ms=")), "logo ended result=0 finished=1");
  EXPECT_EQ(line_with("again "), "again result=0 finished=1");
}

TEST_F(LogoPort, ALogoTheDialogMonitorEndsHasEndedAndNothingWaitsForIt) {
  start({"logo", "shutdown=1"});
  EXPECT_TRUE(journaled("monitor shut down"));
  const std::string ended = line_with("logo ended ");
  EXPECT_EQ(ended.substr(0, ended.find(" ms=")), "logo ended result=0 finished=1");
  EXPECT_EQ(line_with("EndStartUp "), "EndStartUp returned");
}

TEST_F(LogoPort, TheFirstListWindowsShowEndsTheLogoAndTheProcessForgetsIt) {
  start({"listwnd", "window=TAR", "logo=1"});
  shown();
  ASSERT_TRUE(gui_.act("click 1062 2"));
  EXPECT_EQ(line_with("shown "), "shown list=0,0,600,400 client=600x400 logo=0");
}

}  // namespace
