// The GUI utility library as a user meets it: kvxvuutdemo on the kit's
// server installation, driven through the UI test port, a PNG per step,
// every exchange checked in the scripted peer's recording.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "platform/corbel/iprofile.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_logon.h"
#include "tests/support/rb_peer.h"
#include "tests/support/road_server.h"
#include "tests/support/ui_driver.h"

using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

constexpr const char* kServer = "GVUSRV";
constexpr const char* kAdmin = "GVUADM";
constexpr const char* kAdminPwd = "gvu-pw-1";

class GuiVuut : public road_server::RoadServer {
 protected:
  GuiVuut() : RoadServer({kServer, "GVUNET", "GVUALL", kAdmin, kAdminPwd, "GVUNONE", "GVULOW", "low-pw-1"}) {}
  // The installation's own server first, then one the library never
  // offers, then another.
  std::string config() const override { return RoadServer::config() + "SERVER: MYSELF\nSERVER: SRV2 TCP 127.0.0.2\n"; }

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    record_ = (dir() / "demo.rec").string();
    output_ = (dir() / "demo.out").string();
  }
  void TearDown() override {
    demo_.end();
    RoadServer::TearDown();
  }
  std::vector<std::string> args(std::vector<std::string> controls) const {
    controls.insert(controls.begin(), {"--record", record_});
    return controls;
  }
  void start(const std::vector<std::string>& controls = {}) {
    std::string error;
    ASSERT_TRUE(demo_.start("kvxvuutdemo", args(controls), error, output_)) << error;
  }
  // Started, past the product window, logged on as the administrator.
  void start_logged_on(const std::vector<std::string>& controls = {}) {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_secondary(demo_, "kvxvuutdemo", args(controls), kAdmin, kAdminPwd, "", error,
                                             output_))
        << error;
    wait("window 100");
  }
  void wait(const std::string& words) {
    kvxtest::GuiWant want;
    std::string error;
    ASSERT_TRUE(kvxtest::GuiWant::parse(words, want, error)) << error;
    ASSERT_TRUE(demo_.await(want, 30, error)) << error;
  }
  // The exchanges recorded so far; the program may be appending one.
  std::vector<rb_peer::Exchange> recorded() const {
    std::ifstream in(record_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return rb_peer::record_exchanges_so_far(text.str());
  }
  // The exchanges recorded so far: "ON 0x0000", one a block.
  std::vector<std::string> blocks() const {
    std::vector<std::string> out;
    for (const rb_peer::Exchange& e : recorded()) {
      char text[16];
      std::snprintf(text, sizeof text, "%c%c 0x%04x", e.code >> 8, e.code & 0xFF, e.rc);
      out.push_back(text);
    }
    return out;
  }
  // The entries each 'LC' answer carries.
  std::vector<int> entry_counts() const {
    std::vector<int> out;
    for (const rb_peer::Exchange& e : recorded())
      if (e.code == rb_code('L', 'C') && e.answer.size() >= RB_LC_NUM + 2)
        out.push_back(co::bytes::load16le(e.answer.data() + RB_LC_NUM));
    return out;
  }
  // The product window, then the logon window.
  Json to_logon() {
    wait("window 20900");
    const Json product = demo_.step(artifacts_, "product");
    EXPECT_EQ(product["windows"].withId(20900)["modal"].asString(), "application");
    EXPECT_TRUE(demo_.act("click 20900 1"));
    wait("window 21000");
    return demo_.step(artifacts_, "logon");
  }
  // The text of the one message box shown, answered with OK.
  std::string box_text() {
    const Json dump = demo_.dump();
    if (dump["boxes"].size() != 1) return "no box";
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_TRUE(demo_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    return text;
  }
  void type(int control, const std::string& text) {
    ASSERT_TRUE(demo_.act("key 21000 " + std::to_string(control) + " ctrl+a"));
    ASSERT_TRUE(demo_.act("key 21000 " + std::to_string(control) + " Delete"));
    if (text.empty()) return;
    ASSERT_TRUE(demo_.act("text 21000 " + std::to_string(control) + " " + text));
  }
  static const Json& control(const Json& dump, int id) { return dump["windows"].withId(21000)["controls"].withId(id); }
  std::string output() const {
    std::ifstream in(output_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string artifacts_, record_, output_;
  GuiProcess demo_;
};

TEST_F(GuiVuut, TheLogonWindowRefusesMyselfShowsAWrongPasswordAndLogsOnWithTheRightOne) {
  start();
  const Json logon = to_logon();
  EXPECT_EQ(logon["windows"].withId(21000)["title"].asString(), "Dispersa Software Preparation - Logon");
  EXPECT_EQ(control(logon, 21616)["lines"].strings(), (std::vector<std::string>{kServer, "SRV2"}));
  EXPECT_EQ(control(logon, 21616)["selection"].ints(), (std::vector<int64_t>{0}));
  EXPECT_EQ(control(logon, 21612)["text"].asString(), kServer);
  EXPECT_TRUE(control(logon, 21608)["masked"].asBool());
  EXPECT_TRUE(blocks().empty());

  // Choosing the other server puts it into the field.
  ASSERT_TRUE(demo_.act("select 21000 21616 1"));
  EXPECT_EQ(control(demo_.dump(), 21612)["text"].asString(), "SRV2");

  // "MYSELF" is refused before anything is sent.
  type(21604, kAdmin);
  type(21612, "MYSELF");
  ASSERT_TRUE(demo_.act("click 21000 1"));
  demo_.step(artifacts_, "myself");
  EXPECT_EQ(box_text().rfind("KVXCL022E: MYSELF names the local server", 0), 0u);
  EXPECT_TRUE(blocks().empty());

  // A wrong password: the check's code is shown, the session it opened is
  // ended, the window stays with what was typed.
  type(21612, kServer);
  type(21608, "wrong-pw");
  ASSERT_TRUE(demo_.act("click 21000 1"));
  demo_.step(artifacts_, "wrong-password");
  const std::string refused = box_text();
  EXPECT_EQ(refused.rfind("KVXCL", 0), 0u) << refused;
  std::vector<std::string> seen = blocks();
  ASSERT_EQ(seen.size(), 3u) << ::testing::PrintToString(seen) << " " << refused;
  EXPECT_EQ(seen[0], "ON 0x0000");
  EXPECT_EQ(seen[1].substr(0, 2), "PW");
  EXPECT_NE(seen[1], "PW 0x0000");
  EXPECT_EQ(seen[2].substr(0, 2), "OF");
  const Json stays = demo_.dump();
  EXPECT_TRUE(stays["windows"].withId(21000)["visible"].asBool());
  EXPECT_EQ(control(stays, 21604)["text"].asString(), kAdmin);

  // The right one: a whole new logon, and the window ends with 1.
  type(21608, kAdminPwd);
  ASSERT_TRUE(demo_.act("click 21000 1"));
  wait("window 100");
  demo_.step(artifacts_, "logged-on");
  seen = blocks();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3], "ON 0x0000");
  EXPECT_EQ(seen[4], "PW 0x0000");
  EXPECT_NE(output().find("logon 1\n"), std::string::npos) << output();

  // Closing ends the session with one stop.
  EXPECT_EQ(demo_.request("click 100 2"), "ok");
  int code = -1;
  ASSERT_EQ(demo_.wait(30000, code), 0);
  EXPECT_EQ(code, 0);
  seen = blocks();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[5].substr(0, 2), "OF");

  // The password is in no file of the installation: log, traces, record.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir())) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str().find(kAdminPwd), std::string::npos) << f.path();
  }
}

TEST_F(GuiVuut, CancelEndsWithTwoAndNoBlockAndTheTitleFollowsThePlatform) {
  struct Case {
    const char* windows;  // platform.ini's [system] windows, null for none
    const char* title;
  };
  for (const Case& c : {Case{nullptr, "Dispersa Software Preparation - Logon"},
                        Case{"95", "Dispersa Software Preparation for Windows 95 - Logon"},
                        Case{"3.1", "Dispersa Software Preparation for Windows - Logon"}}) {
    std::ofstream ini(dir() / ".platform" / "platform.ini", std::ios::app);
    if (c.windows != nullptr) ini << "[system]\nwindows = " << c.windows << "\n";
    ini.close();
    start();
    const Json logon = to_logon();
    EXPECT_EQ(logon["windows"].withId(21000)["title"].asString(), c.title);
    EXPECT_EQ(demo_.request("click 21000 2"), "ok");
    int code = -1;
    ASSERT_EQ(demo_.wait(30000, code), 0);
    EXPECT_NE(output().find("logon 2\n"), std::string::npos) << output();
    EXPECT_TRUE(blocks().empty());
    // The next case's platform replaces this one.
    msg_test::write_file(dir() / ".platform" / "platform.ini", "[drives]\nC=" + sandbox().string() + "\n");
  }
}

}  // namespace

#include "tests/support/catalog_fill.h"

namespace {

// The catalog list of the library against the server itself: what 'LC'
// hands over, block by block, is what the command line lists.
TEST_F(GuiVuut, FourHundredEntriesOfTheServerComeInThreeBlocksAsTheCommandLineListsThem) {
  const auto name = [](int i) { return "GVU.F" + std::to_string(1000 + i); };
  ASSERT_EQ(catalog_fill::put_entries(ctx_, 400, name), 0);
  start_logged_on();
  ASSERT_TRUE(demo_.act("click 100 11"));
  wait("text LC 0x0000 400");
  demo_.step(artifacts_, "listed");
  std::vector<std::string> lc;
  for (const std::string& b : blocks())
    if (b.rfind("LC", 0) == 0) lc.push_back(b);
  EXPECT_EQ(lc, (std::vector<std::string>{"LC 0x0000", "LC 0x0000", "LC 0x0000"}));
  EXPECT_EQ(entry_counts(), (std::vector<int>{179, 179, 42}));
  const road::Ran ls = qlon({"LS", "GVU.*"});
  ASSERT_EQ(ls.rc, 0) << ls.out;
  const std::string out = output();
  for (int i = 0; i < 400; ++i) {
    EXPECT_NE(out.find("entry " + name(i) + "\n"), std::string::npos) << name(i);
    EXPECT_NE(ls.out.find(name(i)), std::string::npos) << name(i);
  }
  EXPECT_EQ(demo_.request("click 100 2"), "ok");
  int code = -1;
  ASSERT_EQ(demo_.wait(30000, code), 0);
}

// The session lost under the list's second block: the connection starts
// again and so does the list, once; lost again, the list ends with the
// transport code and its message names the server.
TEST_F(GuiVuut, AListBrokenBetweenBlocksStartsAgainOnceAndASecondBreakIsShown) {
  const auto name = [](int i) { return "GVU.R" + std::to_string(1000 + i); };
  ASSERT_EQ(catalog_fill::put_entries(ctx_, 400, name), 0);
  struct Case {
    std::vector<std::string> controls;
    const char* result;
    std::vector<std::string> codes;  // the blocks the server saw, from the first 'LC'
  };
  const Case cases[] = {
      {{"--drop", "LC#2"}, "LC 0x0000 400", {"LC", "OF", "ON", "PW", "LC", "LC", "LC"}},
      {{"--drop", "LC#2", "--drop", "LC#4"}, "LC 0x3005 0", {"LC", "OF", "ON", "PW", "LC", "OF", "ON", "PW"}},
  };
  for (const Case& c : cases) {
    start_logged_on(c.controls);
    const size_t before = blocks().size();
    ASSERT_TRUE(demo_.act("click 100 11"));
    wait(std::string("text ") + c.result);
    std::vector<std::string> codes;
    const std::vector<std::string> seen = blocks();
    for (size_t i = before; i < seen.size(); ++i) codes.push_back(seen[i].substr(0, 2));
    EXPECT_EQ(codes, c.codes) << c.result;
    if (std::string(c.result) == "LC 0x3005 0") {
      demo_.step(artifacts_, "broken-twice");
      const std::string shown = box_text();
      EXPECT_EQ(shown.rfind("KVXSG004E: The connection to the server GVUSRV was lost", 0), 0u) << shown;
    }
    EXPECT_EQ(demo_.request("click 100 2"), "ok");
    int code = -1;
    ASSERT_EQ(demo_.wait(30000, code), 0);
  }
}

// A question of the message table: Yes is 1, No is 0; the box has the
// message's text.
TEST_F(GuiVuut, TheQuestionOfTheTableAnswersOneForYesAndZeroForNo) {
  start_logged_on();
  for (const char* press : {"yes", "no"}) {
    ASSERT_TRUE(demo_.act("click 100 12"));
    ASSERT_FALSE(kvxtest::wait_box(demo_, "KVXSG037W").isNull());
    const Json dump = demo_.step(artifacts_, std::string("question-") + press);
    EXPECT_EQ(dump["boxes"][0]["icon"].asString(), "question");
    EXPECT_EQ(dump["boxes"][0]["buttons"].strings(), (std::vector<std::string>{"yes", "no"}));
    ASSERT_TRUE(demo_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " " + press));
    wait(std::string("text answer ") + (std::string(press) == "yes" ? "1" : "0"));
  }
  const std::string out = output();
  const size_t yes = out.find("answer 1\n");
  ASSERT_NE(yes, std::string::npos) << out;
  EXPECT_NE(out.find("answer 0\n", yes), std::string::npos) << out;
  EXPECT_EQ(demo_.request("click 100 2"), "ok");
  int code = -1;
  ASSERT_EQ(demo_.wait(30000, code), 0);
}

// The library's base window (frame 200 of `kvxvuutdemo --base`): its
// settings in the profile "SWBASWND.INI", application "BaseWindow".
class GuiVuutBase : public GuiVuut {
 protected:
  static constexpr const char* kHelpError = "The help for this window cannot be shown.";
  // Logged on into the base window; the demo has no "SWBASWND.HLP", so
  // unless help is off its error box comes first, titled by string 10000.
  void start_base(const std::string& flags) {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_secondary(demo_, "kvxvuutdemo", args({"--base", flags}), kAdmin, kAdminPwd, "",
                                             error, output_))
        << error;
    if (flags != "nohelp") {
      wait(std::string("text ") + kHelpError);
      demo_.step(artifacts_, "help-error-" + flags);
      const Json box = demo_.dump()["boxes"][0];
      EXPECT_EQ(box["title"].asString(), "kvxvuutdemo");
      EXPECT_EQ(box["icon"].asString(), "error");
      EXPECT_EQ(box_text(), kHelpError);
    }
    wait("window 200");
  }
  // Closed through the title bar; the program ends.
  void close_base() {
    ASSERT_EQ(demo_.request("close 200"), "ok");
    int code = -1;
    ASSERT_EQ(demo_.wait(30000, code), 0);
    EXPECT_EQ(code, 0);
  }
  // The line the demo printed after the latest window's setup (a run
  // appends to the output of those before it).
  std::string base_line() const {
    const std::string out = output();
    const size_t at = out.rfind("base ");
    return at == std::string::npos ? "none" : out.substr(at, out.find('\n', at) - at);
  }
  static bool checked(const Json& menu, int id) {
    for (size_t i = 0; i < menu.size(); ++i) {
      if (menu[i]["id"].asInt() == id) return menu[i]["checked"].asBool();
      if (!menu[i]["items"].isNull() && checked(menu[i]["items"], id)) return true;
    }
    return false;
  }
  // The window's settings, key by key in the profile's order.
  static std::vector<std::string> settings() {
    const corbel::IProfile profile("SWBASWND.INI", "BaseWindow");
    std::vector<std::string> out;
    for (const std::string& key : profile.keys()) out.push_back(key + "=" + profile.elementWithKey(key));
    return out;
  }
  static void write_settings(int info, int top, int bottom, int left, int right, int minimized, int maximized) {
    corbel::IProfile profile("SWBASWND.INI", "BaseWindow");
    const std::pair<const char*, int> keys[] = {{"InfoAreaState", info}, {"LastTop", top},
                                                {"LastBottom", bottom},  {"LastLeft", left},
                                                {"LastRight", right},    {"IsMinimized", minimized},
                                                {"IsMaximized", maximized}};
    for (const auto& [key, value] : keys) profile.addOrReplaceElementWithKey(key, value);
  }
};

TEST_F(GuiVuutBase, PlacedAndClosedItReopensThereAndClosedMaximisedItKeepsItsRestoreRectangle) {
  // The first run: no settings yet, so the window stays where it was made.
  start_base("plain");
  EXPECT_EQ(base_line().substr(0, 34), "base loaded 0 info 0 state normal ");
  ASSERT_TRUE(demo_.act("place 200 120 140 500 300"));
  demo_.step(artifacts_, "placed");
  close_base();
  const std::vector<std::string> placed{"InfoAreaState=0", "LastTop=440",  "LastBottom=140", "LastLeft=120",
                                        "LastRight=620",   "IsMinimized=0", "IsMaximized=0"};
  EXPECT_EQ(settings(), placed);

  // Back where it was.
  start_base("plain");
  EXPECT_EQ(base_line(), "base loaded 1 info 0 state normal restore 120 140 500 300");
  const Json reopened = demo_.step(artifacts_, "reopened");
  EXPECT_EQ(reopened["windows"].withId(200)["geometry"].ints(), (std::vector<int64_t>{120, 140, 500, 300}));
  close_base();

  // A run that ended maximised: it opens maximised, the rectangle it
  // restores to is the saved one, and closed so it saves that again.
  write_settings(0, 500, 200, 60, 460, 0, 1);
  start_base("plain");
  EXPECT_EQ(base_line(), "base loaded 1 info 0 state maximized restore 60 200 400 300");
  const Json maximised = demo_.step(artifacts_, "maximised");
  EXPECT_EQ(maximised["windows"].withId(200)["state"].asString(), "maximized");
  close_base();
  EXPECT_EQ(settings(), (std::vector<std::string>{"InfoAreaState=0", "LastTop=500", "LastBottom=200", "LastLeft=60",
                                                  "LastRight=460", "IsMinimized=0", "IsMaximized=1"}));
}

TEST_F(GuiVuutBase, ItemTwoTwiceGivesBackTheInformationAreaAndItsCheckMarkWhichTheSettingsKeep) {
  start_base("plain");
  const auto shown = [this](const std::string& step) {
    const Json frame = demo_.step(artifacts_, step)["windows"].withId(200);
    const Json& area = frame["controls"].withId(101);
    const bool on = !area.isNull() && area["visible"].asBool();
    EXPECT_EQ(on, checked(frame["menu"], 102)) << step;
    return on;
  };
  EXPECT_FALSE(shown("info-off"));
  ASSERT_TRUE(demo_.act("menu 200 102"));
  EXPECT_TRUE(shown("info-on"));
  ASSERT_TRUE(demo_.act("menu 200 102"));
  EXPECT_FALSE(shown("info-off-again"));
  ASSERT_TRUE(demo_.act("menu 200 102"));
  close_base();
  EXPECT_EQ(settings().front(), "InfoAreaState=1");

  start_base("plain");
  EXPECT_EQ(base_line().substr(0, 20), "base loaded 1 info 1");
  EXPECT_TRUE(shown("info-kept"));
  close_base();
}

TEST_F(GuiVuutBase, WithoutSettingsOnlyTheInformationAreaIsTakenAndNothingWritten) {
  write_settings(1, 500, 200, 60, 460, 0, 1);
  const std::vector<std::string> before = settings();
  start_base("nosettings");
  const std::string line = base_line();
  EXPECT_EQ(line.substr(0, 34), "base loaded 1 info 1 state normal ");
  EXPECT_NE(line, "base loaded 1 info 1 state normal restore 60 200 400 300");
  ASSERT_TRUE(demo_.act("menu 200 102"));
  ASSERT_TRUE(demo_.act("place 200 10 10 300 200"));
  close_base();
  EXPECT_EQ(settings(), before);
}

TEST_F(GuiVuutBase, WithoutHelpNoBoxComesAndProductInformationIsShownOverTheWindow) {
  start_base("nohelp");
  EXPECT_EQ(demo_.dump()["boxes"].size(), 0u);
  ASSERT_TRUE(demo_.act("menu 200 155"));  // no help window: nothing to show
  ASSERT_TRUE(demo_.act("menu 200 157"));
  wait("window 20900");
  const Json product = demo_.step(artifacts_, "product-information");
  EXPECT_EQ(product["windows"].withId(20900)["modal"].asString(), "application");
  EXPECT_TRUE(demo_.act("click 20900 1"));
  close_base();
}

// A container that never got its control: each operation that needs one
// shows its error box, owned by the desktop, and the program goes on.
TEST_F(GuiVuut, AContainerWithoutControlShowsTheErrorBoxOfEachOperationAndGoesOn) {
  start({"--nocontrol"});
  for (const char* operation : {"Container::Handle", "Control::GetPosition", "Container::GetSize",
                                "Container::ChangePosition", "Container::ChangeSize"}) {
    const std::string text = std::string("_mapped pointer invalid in function ") + operation;
    ASSERT_FALSE(kvxtest::wait_box(demo_, text).isNull()) << operation;
    const Json dump = demo_.step(artifacts_, std::string("nocontrol-") + operation);
    EXPECT_EQ(dump["boxes"][0]["icon"].asString(), "error");
    EXPECT_EQ(box_text(), text);
  }
  wait("window 100");
  const Json results = demo_.step(artifacts_, "nocontrol-results");
  EXPECT_EQ(results["windows"].withId(100)["controls"].withId(101)["lines"].strings(),
            (std::vector<std::string>{"nocontrol null 0 0 0 0"}));
}

}  // namespace

namespace {

// The library's list box in the base window (frame 200, list 102 of
// `kvxvuutdemo --catalog|--virtual`): the toolkit's bar counts the whole
// list and its box stops where the last page starts.
class GuiVuutList : public GuiVuut {
 protected:
  static constexpr int kFrame = 200;
  static constexpr int kList = 102;
  // `record`: the exchanges recorded; a list of tens of thousands whose
  // test checks no exchange leaves it off (it spends a second or two).
  void start_list(const std::string& kind, const std::string& mode, bool record = true) {
    std::string error;
    const std::vector<std::string> list{"--" + kind, mode};
    ASSERT_TRUE(kvxtest::gui_start_secondary(demo_, "kvxvuutdemo", record ? args(list) : list, kAdmin, kAdminPwd, "",
                                             error, output_))
        << error;
    wait("window 200");
  }
  Json list() {
    const Json dump = demo_.dump();
    for (const Json& w : dump["windows"].items())
      if (w["id"].asInt() == kFrame) return w["controls"].withId(kList);
    return Json();
  }
  // The first text column of every row held (the icon column is first).
  static std::vector<std::string> names(const Json& l) {
    std::vector<std::string> out;
    for (const Json& r : l["rows"].items()) out.push_back(r["cells"][1].asString());
    return out;
  }
  static std::string top_name(const Json& l) {
    const size_t top = l["top"].isNull() ? 0 : static_cast<size_t>(l["top"].asInt());
    return top < l["rows"].size() ? l["rows"][top]["cells"][1].asString() : std::string();
  }
  static std::vector<int> selected(const Json& l) {
    std::vector<int> out;
    for (size_t i = 0; i < l["rows"].size(); ++i)
      if (l["rows"][i]["selected"].asBool()) out.push_back(static_cast<int>(i));
    return out;
  }
  // Waits (bounded) until the demo printed `line`.
  void printed(const std::string& line) {
    EXPECT_TRUE(kvxtest::gui_wait([&] { return output().find(line + "\n") != std::string::npos; }, 30)) << line;
  }
  void close_list() {
    ASSERT_EQ(demo_.request("close 200"), "ok");
    int code = -1;
    ASSERT_EQ(demo_.wait(30000, code), 0);
    EXPECT_EQ(code, 0);
  }
};

// 2,000 catalogued entries in three columns with their icons: the rows
// are what the command line lists, and the keys, the bar's lines and a
// thumb drag move the item the list shows.
TEST_F(GuiVuutList, TwoThousandEntriesAreTheCommandLinesAndTheKeysBarAndThumbMoveTheList) {
  const auto name = [](int i) { return "GVU.L" + std::to_string(1000 + i); };
  constexpr int kEntries = 2000;
  ASSERT_EQ(catalog_fill::put_entries(ctx_, kEntries, name, "listed"), 0);
  start_list("catalog", "multi");
  printed("catalog 2000 rc 0x0000");
  const road::Ran ls = qlon({"LS", "GVU.*"});
  ASSERT_EQ(ls.rc, 0) << ls.out;
  std::vector<std::string> listed;
  std::istringstream lines(ls.out);
  for (std::string line; std::getline(lines, line);)
    for (int i = 0; i < kEntries; ++i)
      if (line.find(name(i)) != std::string::npos) listed.push_back(name(i));
  ASSERT_EQ(listed.size(), static_cast<size_t>(kEntries));

  Json l = list();
  demo_.step(artifacts_, "opened");
  ASSERT_EQ(names(l), listed);
  EXPECT_EQ(l["columns"].size(), 4u) << "the icon column and three text columns";
  EXPECT_EQ(l["rows"][0]["icon"].asInt(), 21000);
  EXPECT_EQ(l["rows"][0]["cells"][3].asString(), "listed");
  EXPECT_EQ(l["selectMode"].asString(), "extended");
  EXPECT_EQ(l["range"][0].asInt(), 0);
  EXPECT_EQ(l["range"][1].asInt(), kEntries - 1) << "the bar counts every entry";
  const int page = l["steps"][1].asInt();
  ASSERT_GT(page, 1);
  const int lastTop = kEntries - page;
  struct Step {
    const char* what;
    std::string request;
    int required;
  } steps[] = {
      {"end", "key 200 102 End", kEntries - 1},
      {"page-up", "key 200 102 PageUp", kEntries - 1 - page},
      {"home", "key 200 102 Home", 0},
      {"page-down", "key 200 102 PageDown", page},
      {"line-down", "scroll 200 102 linedown", page + 1},
      {"thumb", "scroll 200 102 thumb 1000", 1000},
      {"down", "key 200 102 Down", 1001},
      {"up", "key 200 102 Up", 1000},
      {"line-up", "scroll 200 102 lineup", 999},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(demo_.act(s.request)) << s.what;
    l = list();
    demo_.step(artifacts_, s.what);
    EXPECT_EQ(l["position"].asInt(), std::min(s.required, lastTop)) << s.what;
    EXPECT_EQ(top_name(l), name(std::min(s.required, lastTop))) << s.what;
    EXPECT_EQ(names(l), listed) << s.what;
  }
  close_list();
}

// Single and extended selection, and a double click reaching the list by
// its row's position.
TEST_F(GuiVuutList, SingleAndExtendedSelectionAndADoubleClickNameTheirRows) {
  const auto name = [](int i) { return "GVU.S" + std::to_string(1000 + i); };
  ASSERT_EQ(catalog_fill::put_entries(ctx_, 40, name), 0);
  struct Case {
    const char* mode;
    std::vector<int> selected;
  } cases[] = {{"multi", {3, 5}}, {"single", {5}}};
  for (const Case& c : cases) {
    start_list("catalog", c.mode);
    printed("catalog 40 rc 0x0000");
    ASSERT_TRUE(demo_.act("click 200 102 3"));
    ASSERT_TRUE(demo_.act("click 200 102 5 ctrl"));
    const Json l = list();
    demo_.step(artifacts_, std::string("selected-") + c.mode);
    EXPECT_EQ(selected(l), c.selected) << c.mode;
    ASSERT_TRUE(demo_.act("dblclick 200 102 4"));
    printed("open 4 " + name(4));
    close_list();
    demo_.end();
  }
}

// A scripted list of 100,000 rows read 50 a buffer: a thumb drag to row
// 90,000 shows it, and only the rows held are in the control.
TEST_F(GuiVuutList, AThumbDragToRowNinetyThousandOfAHundredThousandShowsIt) {
  start_list("virtual", "multi");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return top_name(list()) == "row 0"; }, 30));
  demo_.step(artifacts_, "opened");
  ASSERT_TRUE(demo_.act("scroll 200 102 thumb 90000"));
  Json l;
  EXPECT_TRUE(kvxtest::gui_wait([&] { return top_name(l = list()) == "row 90000"; }, 30)) << top_name(l);
  demo_.step(artifacts_, "thumb-90000");
  EXPECT_EQ(l["position"].asInt(), 90000);
  EXPECT_LE(l["rows"].size(), 200u) << "only the rows held";
  ASSERT_TRUE(demo_.act("key 200 102 End"));
  EXPECT_TRUE(kvxtest::gui_wait([&] {
    l = list();
    return l["rows"].size() > 0 && names(l).back() == "row 99999";
  }, 30));
  demo_.step(artifacts_, "end");
  close_list();
}

}  // namespace

namespace {

// More entries than a signed 16-bit position counts: every one is read,
// the last at the end of the list box.
TEST_F(GuiVuutList, MoreThan32767EntriesAreAllListed) {
  const auto name = [](int i) { return "GVU.B" + std::to_string(100000 + i); };
  constexpr int kEntries = 33000;
  ASSERT_EQ(catalog_fill::put_entries(ctx_, kEntries, name), 0);
  start_list("catalog", "single", false);
  printed("catalog 33000 rc 0x0000");
  ASSERT_TRUE(demo_.act("key 200 102 End"));
  const std::vector<std::string> rows = names(list());
  demo_.step(artifacts_, "end");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(rows.front(), name(0));
  EXPECT_EQ(rows[32767], name(32767));
  EXPECT_EQ(rows.back(), name(kEntries - 1));
  close_list();
}

}  // namespace
