// qlongipr as a packager meets it, on the kit's server installation: its
// test build (qlongiprt, the kit's block peer recording every exchange)
// started from the product directory, the product window and the logon
// filled by their ids, then the profile list window over three profiles of
// the machine's index; a PNG and a dump per step.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "guiutil/swmsg.h"
#include "mora/cc/cc_services.h"
#include "mora/co/msg/cl.h"
#include "mora/co/msg/sg.h"
#include "mora/fs/kvxfs.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/uc_catalog.h"
#include "outside/kvxrb/kvxrb.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/uc/uc_record.h"
#include "platform/corbel/iprofile.h"
#include "swprep/catalog/swcatflt.h"
#include "swprep/catalog/swcatwnd.h"
#include "swprep/profiles/swprflst.h"
#include "swprep/tests/swp_snapshot.h"
#include "mora/co/bytes.h"
#include "swprep/pages/swtoolkw.h"
#include "mora/co/glob.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_catalog.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/rb_peer.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_workstation.h"
#include "tests/support/road_server.h"
#include "tests/support/ui_driver.h"

namespace {

using kvxtest::Json;

constexpr const char* kServer = "SWPSRV";
constexpr const char* kAdmin = "SWPADM";
constexpr const char* kAdminPwd = "swp-pw-1";
constexpr int kWindow = 15000;
constexpr int kProfiles = 15001;

class GuiQlongipr : public road_server::RoadServer {
 protected:
  GuiQlongipr() : RoadServer({kServer, "SWPNET", "SWPALL", kAdmin, kAdminPwd, "SWPNONE", "SWPLOW", "low-pw-1"}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    record_ = (dir() / "qlongipr.rec").string();
    output_ = (dir() / "qlongipr.out").string();
  }
  void TearDown() override {
    gui_.end();
    RoadServer::TearDown();
  }

  // A profile file written as the program's own writer writes it, and its
  // index entry.
  // `products`: the profile's PRODUCT blocks, ahead of its object.
  void add_profile(const std::string& name, const std::string& file, const char* kindText,
                   const std::string& products = "") {
    const std::filesystem::path text = dir() / (file + ".txt");
    const std::filesystem::path prof = dir() / (file + ".prf");
    std::string profile = road::one_file_profile("SW." + name + ".REF.1", "A profile", (repos() / file).string(),
                                                 text.string(), "/opt/" + file + ".txt");
    msg_test::write_file(text, profile.insert(profile.find("OBJECT:"), products));
    cf_summary cf{};
    ASSERT_EQ(uc_read_prof(ctx_, text.string().c_str(), &cf, nullptr, nullptr, 0, 0), 0);
    ASSERT_EQ(uc_write_prof(ctx_, prof.string().c_str(), &cf, nullptr, 0, 0, 0, nullptr), 0);
    uc_clear_cf(ctx_, &cf);
    corbel::IProfile(kSwProfileIndex, kSwProfileApplication)
        .addOrReplaceElementWithKey(name, prof.string() + " 0 " + kindText);
  }
  void three_profiles() {
    ASSERT_NO_FATAL_FAILURE(add_profile("PKG.C", "c", "Full package"));
    ASSERT_NO_FATAL_FAILURE(add_profile("PKG.A", "a", "Simple package"));
    ASSERT_NO_FATAL_FAILURE(add_profile("PKG.B", "b", "Full package"));
  }
  // `program`: the build's, or a copy in a product directory of the test;
  // `windowFaults`: the first attempts to build the profile list window
  // that fail.
  void start(const std::vector<std::string>& args = {}, const std::string& program = "qlongiprt",
             int windowFaults = 0, const std::vector<std::string>& testBuild = {}) {
    std::vector<std::string> all = testBuild;
    if (windowFaults > 0) all.insert(all.end(), {"--fail-window", std::to_string(windowFaults)});
    all.push_back(record_);
    all.insert(all.end(), args.begin(), args.end());
    std::string error;
    ASSERT_TRUE(gui_.start(program, all, error, output_)) << error;
  }
  // Logged on through the logon window.
  void fill_logon() {
    wait("window 21000");
    gui_.step(artifacts_, "logon");
    std::string error;
    ASSERT_TRUE(kvxtest::gui_secondary_logon(gui_, kAdmin, kAdminPwd, "", error)) << error;
  }
  // Logged on, the profile list window shown.
  void log_on() {
    ASSERT_NO_FATAL_FAILURE(fill_logon());
    wait("window " + std::to_string(kWindow));
  }
  void started_and_logged_on() {
    ASSERT_NO_FATAL_FAILURE(start());
    wait("window 20900");
    gui_.step(artifacts_, "product");
    ASSERT_TRUE(gui_.act("click 20900 1"));
    ASSERT_NO_FATAL_FAILURE(log_on());
  }
  void wait(const std::string& words) {
    kvxtest::GuiWant want;
    std::string error;
    ASSERT_TRUE(kvxtest::GuiWant::parse(words, want, error)) << error;
    ASSERT_TRUE(gui_.await(want, 30, error)) << error;
  }
  void act(const std::string& request) {
    std::string answer;
    ASSERT_TRUE(gui_.act(request, &answer)) << request << ": " << answer;
  }
  // A request that ends the program: answered, or the program gone first.
  void last(const std::string& request) {
    const std::string answer = gui_.request(request);
    EXPECT_TRUE(answer == "ok" || answer.empty()) << request << ": " << answer;
  }
  const Json& window(const Json& dump) { return *kvxtest::shown_frame(dump, kWindow); }
  // The program's end: its exit code.
  int ended() {
    int code = -1;
    EXPECT_EQ(gui_.wait(30000, code), 0);
    return code;
  }
  // The program's own traces (component 3 from level 3) in the
  // installation's trace files.
  void trace_own() {
    uint16_t masks[CO_TRC_MASKS], level;
    co_get_trclvl(ctx_, masks, &level);
    masks[3 - 1] = 3;
    co_put_trclvl(ctx_, masks, level);
  }
  std::vector<std::filesystem::path> trace_files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir()))
      if (f.path().filename().string().rfind("kvxtrc", 0) == 0) out.push_back(f.path());
    return out;
  }
  std::string traced() const {
    std::string all;
    for (const std::filesystem::path& f : trace_files()) all += msg_test::read_file(f);
    return all;
  }
  // The exchanges of the recording of one function code, in order.
  std::vector<rb_peer::Exchange> recorded(uint16_t code) const {
    std::ifstream in(record_);
    std::stringstream all;
    all << in.rdbuf();
    std::vector<rb_peer::Exchange> out;
    for (rb_peer::Exchange& e : rb_peer::record_exchanges(all.str()))
      if (e.code == code) out.push_back(std::move(e));
    return out;
  }
  // The blocks the program sent, by their function codes.
  std::vector<std::string> blocks() const {
    std::ifstream in(record_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("block ", 0) == 0) out.push_back(line.substr(line.find('\'') + 1, 2));
    return out;
  }
  int count(const std::string& code) const {
    int n = 0;
    for (const std::string& b : blocks()) n += b == code;
    return n;
  }
  std::string output() const {
    std::ifstream in(output_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The rows: name, file, icon, and whether selected.
  std::vector<std::string> rows(const Json& dump) {
    std::vector<std::string> out;
    for (const Json& row : window(dump)["controls"].withId(kProfiles)["rows"].items()) {
      const std::vector<std::string> cells = row["cells"].strings();
      out.push_back(cells.at(1) + "|" + std::filesystem::path(cells.at(2)).filename().string() + "|" +
                    std::to_string(row["icon"].asInt()) + (row["selected"].asBool() ? "|selected" : ""));
    }
    return out;
  }
  std::vector<int> enabled_items(const Json& dump) {
    std::vector<int> on;
    for (int id : {15010, 15011, 15014, 15026, 15028, 15029, 15036})
      if (item(dump, id)["enabled"].asBool()) on.push_back(id);
    return on;
  }
  // A menu item anywhere in the window's menus (a null one when none).
  static const Json* find_item(const Json& items, int id) {
    for (const Json& item : items.items()) {
      if (item["id"].asInt() == id) return &item;
      if (const Json* below = item["items"].isNull() ? nullptr : find_item(item["items"], id)) return below;
    }
    return nullptr;
  }
  const Json& item(const Json& dump, int id) {
    static const Json none;
    const Json* found = find_item(window(dump)["menu"], id);
    return found != nullptr ? *found : none;
  }
  // The system close answered `answer` on question 29999.
  void close_and_answer(const std::string& answer, const std::string& step) {
    const bool ends = answer == "yes";
    act("close " + std::to_string(kWindow));
    const Json box = kvxtest::wait_box(gui_, "Do you want to end Software Preparation?");
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
    gui_.step(artifacts_, step);
    EXPECT_EQ(box["icon"].asString(), "question");
    const std::string press = "press " + std::to_string(box["id"].asInt()) + " " + answer;
    ends ? last(press) : act(press);
  }

  std::string artifacts_, record_, output_;
  kvxtest::GuiProcess gui_;
};

TEST_F(GuiQlongipr, TheProfilesAreListedByNameTheFirstSelectedAndTheWindowsStandBesideTheHelp) {
  ASSERT_NO_FATAL_FAILURE(three_profiles());
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  const Json dump = gui_.step(artifacts_, "profiles");
  EXPECT_EQ(window(dump)["title"].asString(), "Dispersa Software Preparation");
  EXPECT_EQ(rows(dump), (std::vector<std::string>{"PKG.A|a.prf|1001|selected", "PKG.B|b.prf|1002", "PKG.C|c.prf|1002"}));
  const Json& list = window(dump)["controls"].withId(kProfiles);
  EXPECT_EQ(list["view"].asString(), "icon");
  std::vector<std::string> titles;
  for (const Json& column : list["columns"].items()) titles.push_back(column["title"].asString());
  EXPECT_EQ(titles, (std::vector<std::string>{"Icon", "Profile", "File"}));
  EXPECT_EQ(list["columns"][1]["width"].asInt(), 300);
  // 1024 x 768: the frame from (308, 192) to (982, 768).
  EXPECT_EQ(window(dump)["geometry"].ints(), (std::vector<int64_t>{308, 192, 674, 576}));
  // The information area across the frame's foot, two lines high, placed
  // there again after the frame was moved and sized.
  const Json& info = window(dump)["controls"].withId(15002);
  EXPECT_EQ(info["text"].asString(), "Select a profile, or create one from the Profile menu.");
  const std::vector<int64_t> foot = info["geometry"].ints();
  ASSERT_EQ(foot.size(), 4u);
  // Two lines of the pinned style's 14-pixel font, with its 6 pixels of room.
  EXPECT_EQ(foot, (std::vector<int64_t>{0, 0, 674, 2 * 14 + 6}));
  EXPECT_TRUE(item(dump, 15013)["checked"].asBool());
  EXPECT_TRUE(item(dump, 15017)["checked"].asBool());
  EXPECT_FALSE(item(dump, 15018)["enabled"].asBool());
  EXPECT_TRUE(item(dump, 15019)["enabled"].asBool());

  // The help window fills the left 30 % at full height.
  act("menu " + std::to_string(kWindow) + " 15022");
  wait("window 30000");
  const Json help = gui_.step(artifacts_, "help");
  EXPECT_EQ((*kvxtest::shown_frame(help, 30000))["geometry"].ints(), (std::vector<int64_t>{0, 0, 307, 768}));
  EXPECT_EQ(help["help"].asInt(), 20000);
}

TEST_F(GuiQlongipr, TheMenusFollowTheSelectionCount) {
  ASSERT_NO_FATAL_FAILURE(three_profiles());
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  struct Step {
    const char* how;  // a menu item chosen, or a row clicked
    std::vector<int> enabled;
  };
  const std::vector<Step> steps = {
      {"", {15010, 15011, 15014, 15026, 15028, 15029}},          // one of three
      {"menu 15000 15028", {15026, 15029}},                       // all
      {"menu 15000 15029", {15028}},                              // none
      {"click 15000 15001 1", {15010, 15011, 15014, 15026, 15028, 15029}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.how);
    if (*s.how != '\0') act(s.how);
    EXPECT_EQ(enabled_items(gui_.step(artifacts_, *s.how == '\0' ? "first" : std::string(s.how).substr(0, 4))),
              s.enabled);
  }
}

// The items of the open pop-up menu that are enabled, among `ids`, and
// those checked.
std::vector<int> popup_items(const Json& dump, const std::vector<int>& ids, const char* state) {
  std::vector<int> out;
  std::vector<const Json*> items;
  for (const Json& i : dump["popup"]["items"].items()) items.push_back(&i);
  for (size_t at = 0; at < items.size(); ++at) {
    const Json& i = *items[at];
    if (!i["items"].isNull())
      for (const Json& below : i["items"].items()) items.push_back(&below);
    for (int id : ids)
      if (i["id"].asInt() == id && i[state].asBool()) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(GuiQlongipr, ThePopUpsFollowTheSelectionCountAndTheirItemsAreTheWindowsCommands) {
  ASSERT_NO_FATAL_FAILURE(three_profiles());
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  const std::vector<int> object = {15010, 15011, 15014, 15026};
  const std::vector<int> background = {15013, 15017, 15018, 15019, 15028, 15029, 15036};
  struct Case {
    const char* select;  // the menu item that sets the selection first, if any
    const char* over;    // the row asked over, empty: the background
    std::vector<int> enabled;
    std::vector<int> checked;
  };
  const std::vector<Case> cases = {
      {"", "0", {15010, 15011, 15014, 15026}, {}},                      // one of three
      {"15028", "1", {15026}, {}},                                      // all: delete only
      {"15029", "2", {}, {}},                                           // none
      {"15029", "", {15013, 15017, 15019, 15028}, {15013, 15017}},      // none, the background
      {"15028", "", {15013, 15017, 15019, 15029}, {15013, 15017}},      // all, the background
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.select) + " over " + c.over);
    if (*c.select != '\0') act("menu 15000 " + std::string(c.select));
    act("context 15000 15001 " + std::string(c.over));
    const Json dump = gui_.step(artifacts_, std::string("popup-") + (*c.over ? c.over : "background"));
    ASSERT_FALSE(dump["popup"].isNull());
    EXPECT_EQ(dump["popup"]["id"].asInt(), 15033);
    const std::vector<int>& ids = *c.over ? object : background;
    EXPECT_EQ(popup_items(dump, ids, "enabled"), c.enabled);
    EXPECT_EQ(popup_items(dump, ids, "checked"), c.checked);
    act("popup close");
    EXPECT_TRUE(gui_.dump()["popup"].isNull());
  }
  // An item of the background's pop-up is the window's command.
  act("context 15000 15001");
  act("popup 15017");
  const Json hidden = gui_.step(artifacts_, "popup-chosen");
  EXPECT_TRUE(hidden["popup"].isNull());
  EXPECT_FALSE(item(hidden, 15017)["checked"].asBool());
}

TEST_F(GuiQlongipr, AnEmptyListDisablesTheSelectionItemsAndTheInformationAreaTurnsOffAndOn) {
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  const Json dump = gui_.step(artifacts_, "empty");
  EXPECT_TRUE(rows(dump).empty());
  EXPECT_EQ(enabled_items(dump), std::vector<int>{});
  for (const bool shown : {false, true}) {
    act("menu 15000 15017");
    const Json toggled = gui_.step(artifacts_, shown ? "info-on" : "info-off");
    EXPECT_EQ(item(toggled, 15017)["checked"].asBool(), shown);
    EXPECT_EQ(window(toggled)["controls"].withId(15002).isNull(), !shown);
  }
}

TEST_F(GuiQlongipr, TheInformationAreaShowsTheHelpLineOfTheControlUnderTheMouse) {
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  const std::string standing = "Select a profile, or create one from the Profile menu.";
  struct Case {
    int over;
    std::string shown;
  };
  const std::string line = "The profiles prepared on this machine: select one, then choose an action.";
  // The list's help line (25001); the information area itself has none.
  // The logon's last click may have left the mouse over the list as the
  // window opened: the tour starts on the information area.
  int step = 0;
  for (const Case& c : {Case{15002, standing}, Case{kProfiles, line}, Case{15002, standing}, Case{kProfiles, line}}) {
    SCOPED_TRACE(std::to_string(step) + ": over " + std::to_string(c.over));
    act("hover 15000 " + std::to_string(c.over));
    const Json dump = gui_.step(artifacts_, "over-" + std::to_string(++step));
    EXPECT_EQ(window(dump)["controls"].withId(15002)["text"].asString(), c.shown);
  }
}

TEST_F(GuiQlongipr, TheHelpCommandsShowTheirPanels) {
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  struct Case {
    int item;
    int panel;
  };
  for (const Case& c : {Case{15043, 20006}, Case{15023, 2180}, Case{15022, 20000}}) {
    SCOPED_TRACE(c.item);
    act("menu 15000 " + std::to_string(c.item));
    wait("window 30000");
    EXPECT_EQ(gui_.step(artifacts_, "panel-" + std::to_string(c.panel))["help"].asInt(), c.panel);
    act("close 30000");
  }
  act("key 15000 15001 F1");
  EXPECT_EQ(gui_.step(artifacts_, "list-help")["help"].asInt(), 2156);
  act("close 30000");
  act("menu 15000 15045");
  wait("window 20900");
  gui_.step(artifacts_, "product-info");
  act("click 20900 1");
  wait("window " + std::to_string(kWindow));
}

TEST_F(GuiQlongipr, WithoutItsHelpLibraryTheWindowSaysSoAndGoesOn) {
  // A product directory of the program and its resources, "QLONGIPR.HLP"
  // left out; the libraries stay the build's.
  const std::filesystem::path bin = RoadServer::bin();
  const std::filesystem::path product = dir() / "product";
  std::filesystem::create_directories(product);
  for (const char* file : {"qlongiprt", "kvxvunls.res", "kvxvunls-icon21000.png", "kvxmsg.hlp"})
    std::filesystem::copy_file(bin / file, product / file);
  setenv("LD_LIBRARY_PATH", bin.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(start({"NOLOGO"}, (product / "qlongiprt").string()));
  // The logon window says so first, as it opens.
  const Json logon = kvxtest::wait_box(gui_, "No help available");
  ASSERT_FALSE(logon.isNull()) << kvxtest::shown_frames(gui_);
  act("press " + std::to_string(logon["id"].asInt()) + " ok");
  ASSERT_NO_FATAL_FAILURE(fill_logon());
  const Json box = kvxtest::wait_box(gui_, "No help available");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
  EXPECT_EQ(box["title"].asString(), "Dispersa Software Preparation");
  gui_.step(artifacts_, "no-help");
  act("press " + std::to_string(box["id"].asInt()) + " ok");
  wait("window " + std::to_string(kWindow));
  // The window goes on: its commands still work, help or not.
  act("menu 15000 15017");
  EXPECT_FALSE(item(gui_.step(artifacts_, "goes-on"), 15017)["checked"].asBool());
  act("menu 15000 15022");
  EXPECT_EQ(kvxtest::shown_frame(gui_.dump(), 30000), nullptr);
}

TEST_F(GuiQlongipr, CloseAsksNoKeepsTheWindowAndYesEndsItWithOneLogoff) {
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  ASSERT_NO_FATAL_FAILURE(close_and_answer("no", "close-no"));
  wait("window " + std::to_string(kWindow));
  EXPECT_EQ(count("OF"), 0);
  ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "close-yes"));
  EXPECT_EQ(ended(), 0);
  const std::vector<std::string> sent = blocks();
  EXPECT_EQ(count("OF"), 1) << ::testing::PrintToString(sent);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "ON");
  EXPECT_EQ(sent.back(), "OF");
}

TEST_F(GuiQlongipr, NologoExactlySkipsTheProductWindowAndCancelAtTheLogonSendsNothing) {
  struct Case {
    const char* arg;
    bool product;
  };
  for (const Case& c : {Case{"NOLOGO", false}, Case{"nologo", true}}) {
    SCOPED_TRACE(c.arg);
    ASSERT_NO_FATAL_FAILURE(start({c.arg}));
    if (c.product) {
      wait("window 20900");
      act("click 20900 1");
    }
    wait("window 21000");
    const Json logon = gui_.step(artifacts_, std::string("logon-") + c.arg);
    EXPECT_EQ(kvxtest::shown_frame(logon, 20900) != nullptr, false);
    std::filesystem::remove(record_);
    last("click 21000 2");
    EXPECT_EQ(ended(), 0);
    ASSERT_TRUE(std::filesystem::exists(record_)) << "the recording is written as the program ends";
    EXPECT_TRUE(blocks().empty()) << ::testing::PrintToString(blocks());
  }
}

TEST_F(GuiQlongipr, AWindowThatCannotBeBuiltShowsWhyRetryBuildsItAgainAndCancelEndsWithOneLogoff) {
  ASSERT_NO_FATAL_FAILURE(three_profiles());
  struct Case {
    int faults;
    bool shown;  // the window built at the last Retry
  };
  for (const Case& c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.faults);
    for (const std::string& file : {record_, output_}) std::filesystem::remove(file);
    ASSERT_NO_FATAL_FAILURE(start({"NOLOGO"}, "qlongiprt", c.faults));
    ASSERT_NO_FATAL_FAILURE(fill_logon());
    for (int attempt = 1; attempt <= c.faults; ++attempt) {
      const std::string why = "window fault " + std::to_string(attempt);
      const Json box = kvxtest::wait_box(gui_, why);
      ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
      gui_.step(artifacts_, "fault-" + std::to_string(c.faults) + "-" + std::to_string(attempt));
      EXPECT_EQ(box["text"].asString(), why);
      EXPECT_EQ(box["icon"].asString(), "error");
      EXPECT_EQ(box["buttons"].strings(), (std::vector<std::string>{"retry", "cancel"}));
      EXPECT_EQ(kvxtest::shown_frame(gui_.dump(), kWindow), nullptr);
      const bool retry = attempt < c.faults || c.shown;
      const std::string press = "press " + std::to_string(box["id"].asInt()) + (retry ? " retry" : " cancel");
      retry ? act(press) : last(press);
    }
    if (c.shown) {
      wait("window " + std::to_string(kWindow));
      EXPECT_EQ(rows(gui_.step(artifacts_, "built-at-retry")).size(), 3u);
      ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "close-after-retry"));
    }
    EXPECT_EQ(ended(), c.shown ? 0 : 1) << "giving up on the window is no success";
    EXPECT_EQ(count("OF"), 1) << ::testing::PrintToString(blocks());
    // Only a window that was built is set up, and it says so once.
    const std::string printed = output();
    EXPECT_EQ(printed.find("notified SwObjProfile::readyId") != std::string::npos, c.shown) << printed;
    EXPECT_EQ(printed.find("notified SwObjProfile::readyId"), printed.rfind("notified SwObjProfile::readyId"));
  }
}

// The catalog browser, opened from the profile list over 600 catalogued
// entries: 300 of CAT.A, then 300 of PKG.P, each a generic change file.
class GuiSwpCatalog : public GuiQlongipr {
 protected:
  static constexpr int kEntries = 600;
  static constexpr int kCatalog = 101;
  static constexpr int kList = 102;
  static std::string entry(int i) { return (i < 300 ? "CAT.A" : "PKG.P") + std::to_string(1000 + i % 300); }
  void fill() { ASSERT_EQ(catalog_fill::put_entries(ctx_, kEntries, entry, "An entry", 0x1030E801), 0); }
  // The browser's settings, every key written (one missing fails the
  // whole read): `cmsAll` 1 lists every entry, whatever its CM status on
  // this machine's own target.
  static void settings(int cmsAll, uint32_t view, const std::string& mask) {
    corbel::IProfile p("CATALOG.INI", "BaseWindow");
    for (const auto& [key, value] : std::vector<std::pair<const char*, int>>{{"InfoAreaState", 0},
                                                                            {"LastTop", 700},
                                                                            {"LastBottom", 150},
                                                                            {"LastLeft", 320},
                                                                            {"LastRight", 1000},
                                                                            {"IsMinimized", 0},
                                                                            {"IsMaximized", 0},
                                                                            {"CmsAll", cmsAll},
                                                                            {"GfnShowing", 1},
                                                                            {"CurrentView", static_cast<int>(view)}})
      p.addOrReplaceElementWithKey(key, value);
    p.addOrReplaceElementWithKey("GfnFilter", mask);
  }
  void opened() {
    ASSERT_NO_FATAL_FAILURE(fill());
    settings(1, CatalogFilter::kViewAll, "*");
    ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
    act("menu 15000 15038");
    wait("window " + std::to_string(kCatalog));
  }
  // The catalog's rows as the list shows them: name, icon.
  std::vector<std::string> catalog_rows(const Json& dump) {
    std::vector<std::string> out;
    const Json* frame = kvxtest::shown_frame(dump, kCatalog);
    if (frame == nullptr) return out;
    for (const Json& row : (*frame)["controls"].withId(kList)["rows"].items()) {
      const std::vector<std::string> cells = row["cells"].strings();
      out.push_back((cells.size() > 2 ? cells.at(2) : std::string()) + "|" + std::to_string(row["icon"].asInt()));
    }
    return out;
  }
  // Waits until the rows satisfy `want`; the last rows seen.
  template <typename Want>
  std::vector<std::string> rows_until(Want want, int seconds = 30) {
    std::vector<std::string> seen;
    for (int i = 0; i < seconds * 10; ++i) {
      seen = catalog_rows(gui_.dump());
      if (want(seen)) return seen;
      usleep(100'000);
    }
    return seen;
  }
  // The names of the rows the list shows selected.
  std::vector<std::string> selected() {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    const Json* frame = kvxtest::shown_frame(dump, kCatalog);
    if (frame == nullptr) return out;
    for (const Json& row : (*frame)["controls"].withId(kList)["rows"].items())
      if (row["selected"].asBool()) out.push_back(row["cells"].strings().at(2));
    return out;
  }
  // The name of the list's first row shown.
  std::string top_row(const Json& dump) {
    const Json* frame = kvxtest::shown_frame(dump, kCatalog);
    if (frame == nullptr) return {};
    const Json& list = (*frame)["controls"].withId(kList);
    const std::vector<std::string> rows = catalog_rows(dump);
    const int64_t top = list["top"].asInt();
    return top >= 0 && top < static_cast<int64_t>(rows.size()) ? rows[static_cast<size_t>(top)] : std::string();
  }
  static bool first_is(const std::vector<std::string>& rows, const std::string& row) {
    return !rows.empty() && rows.front() == row;
  }
  static bool last_is(const std::vector<std::string>& rows, const std::string& row) {
    return !rows.empty() && rows.back() == row;
  }
  static uint16_t mode(const rb_peer::Exchange& e) { return co::bytes::load16le(e.sent.data() + RB_OFF_LIST_FLAGS); }
  static std::string text_at(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
    const auto* p = reinterpret_cast<const char*>(bytes.data() + at);
    return std::string(p, strnlen(p, width));
  }
};

TEST_F(GuiSwpCatalog, OpenedFromTheProfileListItListsTheServersCatalogInItsOrderAndScrollsToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(opened());
  std::vector<std::string> rows = rows_until([](const auto& r) { return first_is(r, "CAT.A1000|214"); });
  ASSERT_TRUE(first_is(rows, "CAT.A1000|214")) << ::testing::PrintToString(rows);
  const Json shown = gui_.step(artifacts_, "catalog");
  const Json& frame = *kvxtest::shown_frame(shown, kCatalog);
  EXPECT_EQ(frame["title"].asString(), "Dispersa Software Preparation - Catalog");
  // The rows held are the command line's list in its order, each with the
  // generic change file's icon.
  const road::Ran ls = qlon({"LS", "*"});
  ASSERT_EQ(ls.rc, 0) << ls.out;
  size_t at = 0;
  for (const std::string& row : rows) {
    EXPECT_EQ(row.substr(row.find('|')), "|214") << row;
    const size_t found = ls.out.find(row.substr(0, row.find('|')), at);
    ASSERT_NE(found, std::string::npos) << row << " in order in\n" << ls.out;
    at = found;
  }
  act("key 101 102 End");
  rows = rows_until([](const auto& r) { return last_is(r, "PKG.P1299|214"); });
  EXPECT_TRUE(last_is(rows, "PKG.P1299|214")) << ::testing::PrintToString(rows);
  gui_.step(artifacts_, "end");
  // Page Down moves a page of rows, the thumb to the row it is let go at.
  act("key 101 102 Home");
  ASSERT_TRUE(first_is(rows_until([](const auto& r) { return first_is(r, "CAT.A1000|214"); }), "CAT.A1000|214"));
  const Json home = gui_.dump();
  const Json& list = (*kvxtest::shown_frame(home, kCatalog))["controls"].withId(kList);
  // The bar counts the whole catalog, in a unit per row.
  const int64_t perRow = list["range"][1].asInt() / (kEntries - 1);
  ASSERT_GE(perRow, 1) << list["range"][1].asInt();
  const int page = static_cast<int>(list["steps"][1].asInt() / perRow);
  ASSERT_GT(page, 1);
  const auto top_becomes = [this](const std::string& row) {
    std::string top;
    for (int i = 0; i < 300 && (top = top_row(gui_.dump())) != row; ++i) usleep(100'000);
    return top;
  };
  act("key 101 102 PageDown");
  EXPECT_EQ(top_becomes(entry(page) + "|214"), entry(page) + "|214");
  gui_.step(artifacts_, "page-down");
  act("scroll 101 102 thumb " + std::to_string(400 * perRow));
  EXPECT_EQ(top_becomes("PKG.P1100|214"), "PKG.P1100|214");
  gui_.step(artifacts_, "thumb");
  // "P": the first entry beginning with P comes to the top, with no row
  // chosen and from a chosen one.
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen ? "a row chosen" : "none chosen");
    act("key 101 102 Home");
    rows = rows_until([](const auto& r) { return first_is(r, "CAT.A1000|214"); });
    ASSERT_TRUE(first_is(rows, "CAT.A1000|214"));
    if (chosen) act("click 101 102 4");
    act("key 101 102 P");
    std::string top;
    for (int i = 0; i < 300 && (top = top_row(gui_.dump())) != "PKG.P1000|214"; ++i) usleep(100'000);
    EXPECT_EQ(top, "PKG.P1000|214");
    gui_.step(artifacts_, chosen ? "key-p-chosen" : "key-p");
  }
}

TEST_F(GuiSwpCatalog, HiddenAndOpenedAgainItShowsTheSameListAndTheEndsListIsEndedOnceAtTheClose) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(first_is(rows_until([](const auto& r) { return first_is(r, "CAT.A1000|214"); }), "CAT.A1000|214"));
  // Hidden from the profile list, and by its own system close: the same
  // window comes back with its list.
  for (const std::string& hide : {std::string("menu 15000 15039"), std::string("close 101")}) {
    SCOPED_TRACE(hide);
    act(hide);
    for (int i = 0; i < 100 && kvxtest::shown_frame(gui_.dump(), kCatalog) != nullptr; ++i) usleep(100'000);
    EXPECT_EQ(kvxtest::shown_frame(gui_.dump(), kCatalog), nullptr);
    act("menu 15000 15038");
    wait("window 101");
    EXPECT_TRUE(first_is(catalog_rows(gui_.dump()), "CAT.A1000|214"));
  }
  gui_.step(artifacts_, "reopened");
  ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "end"));
  EXPECT_EQ(ended(), 0);
  const std::vector<rb_peer::Exchange> lc = recorded(RB_LIST_CAT);
  ASSERT_FALSE(lc.empty());
  EXPECT_EQ(mode(lc.front()), MODE_FIRST | MODE_ASYNC);
  const std::vector<rb_peer::Exchange> on = recorded(RB_START_API);
  ASSERT_EQ(on.size(), 1u);
  // The list is of this machine's own target's view.
  const std::string own = text_at(on.front().answer, RB_ON_TARGET, 64);
  EXPECT_FALSE(own.empty());
  EXPECT_EQ(text_at(lc.front().sent, RB_LC_GROUP, 64), own);
  int firsts = 0, ends = 0;
  for (const rb_peer::Exchange& e : lc) {
    firsts += mode(e) == (MODE_FIRST | MODE_ASYNC);
    ends += mode(e) == MODE_END_LIST;
  }
  EXPECT_EQ(firsts, 1) << "one list for every open";
  EXPECT_EQ(ends, 1);
}

TEST_F(GuiSwpCatalog, HelpInTheBrowserShowsItsPanelsThroughTheProfileListsHelpWindow) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(first_is(rows_until([](const auto& r) { return first_is(r, "CAT.A1000|214"); }), "CAT.A1000|214"));
  // The list's panel, then the filter list's of the help table, then the
  // window's for what the table does not name: each request reaches its
  // panel while the viewer still shows the one before.
  const struct {
    const char* request;
    int panel;
  } cases[] = {{"key 101 102 F1", 1100}, {"key 101 1011 F1", 1011}, {"key 101 10045 F1", 101}, {"key 101 102 F1", 1100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    act(c.request);
    const Json shown = gui_.step(artifacts_, "help-" + std::to_string(c.panel));
    EXPECT_EQ(shown["help"].asInt(), c.panel);
    const Json* viewer = kvxtest::shown_frame(shown, 30000);
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE((*viewer)["controls"].withId(1)["text"].asString().empty());
  }
}

TEST_F(GuiSwpCatalog, TheSettingsGiveTheListsFilterAndAMissingKeyGivesEveryEntryOfView192) {
  ASSERT_NO_FATAL_FAILURE(fill());
  struct Case {
    const char* name;
    bool missing;  // CmsAll left out: the whole read fails
    uint32_t classification;  // sent; 0 for view 192
    const char* mask;
    uint16_t statusView;
  };
  for (const Case& c : {Case{"saved", false, CatalogFilter::kGeneric, "PKG.*", 192},
                        Case{"missing CmsAll", true, 0, "*", 1}}) {
    SCOPED_TRACE(c.name);
    settings(1, c.classification == 0 ? CatalogFilter::kViewAll : c.classification, c.mask);
    if (c.missing) corbel::IProfile("CATALOG.INI", "BaseWindow").deleteElementWithKey("CmsAll");
    std::filesystem::remove(record_);
    ASSERT_NO_FATAL_FAILURE(start({"NOLOGO"}));
    ASSERT_NO_FATAL_FAILURE(log_on());
    act("menu 15000 15038");
    wait("window 101");
    gui_.step(artifacts_, std::string("settings-") + (c.missing ? "missing" : "saved"));
    ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", std::string("end-") + (c.missing ? "missing" : "saved")));
    EXPECT_EQ(ended(), 0);
    const std::vector<rb_peer::Exchange> lc = recorded(RB_LIST_CAT);
    ASSERT_FALSE(lc.empty());
    const std::vector<uint8_t>& first = lc.front().sent;
    EXPECT_EQ(co::bytes::load32le(first.data() + RB_LC_CLASS), c.classification);
    EXPECT_EQ(co::bytes::load16le(first.data() + RB_LC_VIEW), c.statusView);
    char mask[DC_GLOB_DOT_MAX + 1] = {};
    co_glob_to_dot(ctx_, mask, reinterpret_cast<const dc_glob*>(first.data() + RB_LC_GLOB));
    dc_glob expected{};
    co_dot_to_glob(ctx_, &expected, c.mask);
    char expectedText[DC_GLOB_DOT_MAX + 1] = {};
    co_glob_to_dot(ctx_, expectedText, &expected);
    EXPECT_STREQ(mask, expectedText);
    // What the window ends with is written back, every key.
    corbel::IProfile saved("CATALOG.INI", "BaseWindow");
    EXPECT_EQ(saved.integerWithKey("CmsAll"), c.missing ? 0 : 1);
    EXPECT_EQ(saved.integerWithKey("CurrentView"), static_cast<int32_t>(c.classification == 0 ? 192 : c.classification));
    EXPECT_EQ(saved.elementWithKey("GfnFilter"), c.mask);
    EXPECT_EQ(saved.integerWithKey("GfnShowing"), 1);
  }
}

TEST_F(GuiSwpCatalog, AReadLostWithItsSessionStartsANewListWithTheWindowsFilterAndEndsNotTheOldOne) {
  ASSERT_NO_FATAL_FAILURE(fill());
  settings(1, CatalogFilter::kViewAll, "PKG.*");
  // The second read of the list lost: the connection starts its session
  // again and the read goes on, on a list opened anew.
  ASSERT_NO_FATAL_FAILURE(start({"NOLOGO"}, "qlongiprt", 0, {"--lose", "LC#3"}));
  ASSERT_NO_FATAL_FAILURE(log_on());
  act("menu 15000 15038");
  wait("window " + std::to_string(kCatalog));
  ASSERT_TRUE(first_is(rows_until([](const auto& r) { return first_is(r, "PKG.P1000|214"); }), "PKG.P1000|214"));
  act("key 101 102 End");
  std::vector<std::string> rows = rows_until([](const auto& r) { return last_is(r, "PKG.P1299|214"); });
  EXPECT_TRUE(last_is(rows, "PKG.P1299|214")) << ::testing::PrintToString(rows);
  gui_.step(artifacts_, "after-restart");
  ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "end"));
  EXPECT_EQ(ended(), 0);
  const std::vector<rb_peer::Exchange> lc = recorded(RB_LIST_CAT);
  ASSERT_GE(lc.size(), 4u);
  EXPECT_EQ(lc[2].rc, RB_XPORT_FAIL);
  EXPECT_EQ(mode(lc[2]), MODE_NEXT);
  // The next block of the list opens a new one, with the window's mask,
  // in the new session; the old list is never ended.
  EXPECT_EQ(mode(lc[3]), MODE_FIRST | MODE_ASYNC);
  char mask[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(ctx_, mask, reinterpret_cast<const dc_glob*>(lc[3].sent.data() + RB_LC_GLOB));
  dc_glob filter{};
  co_dot_to_glob(ctx_, &filter, "PKG.*");
  char filterText[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(ctx_, filterText, &filter);
  EXPECT_STREQ(mask, filterText);
  EXPECT_NE(std::memcmp(lc[3].sent.data() + RB_OFF_HANDLE, lc[2].sent.data() + RB_OFF_HANDLE, 4), 0);
  EXPECT_EQ(recorded(RB_START_API).size(), 2u);
  int ends = 0;
  for (const rb_peer::Exchange& e : lc) ends += mode(e) == MODE_END_LIST;
  EXPECT_EQ(ends, 1) << "the new list's, at the close";
}

TEST_F(GuiSwpCatalog, WithoutCmsAllTheEntryInstalledOnThisMachineIsLeftOutAndWithItListed) {
  // Two change files, one installed on the server's own agent, which is
  // this machine's own target: the command line's status is the oracle.
  ASSERT_NO_FATAL_FAILURE(build("SWI.DONE.REF.1", "swidone"));
  ASSERT_NO_FATAL_FAILURE(build("SWI.OPEN.REF.1", "swiopen"));
  ASSERT_NO_FATAL_FAILURE(start_server_and_agent());
  const road::Ran inst = qlon({"INST", "SWI.DONE.REF.1", "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  const auto status = [this](const char* cf) { return qlon({"LSCM", cf, "-W", kServer, "-L"}).out; };
  ASSERT_TRUE(road::wait_until([&] { return status("SWI.DONE.REF.1").find("Status: INSTALLED") != std::string::npos; },
                               120))
      << status("SWI.DONE.REF.1") << log();
  EXPECT_EQ(status("SWI.OPEN.REF.1").find("Status: INSTALLED"), std::string::npos);
  // A packager without the authorize right: the server shows one who has
  // it every entry whatever the view.
  ASSERT_NO_FATAL_FAILURE(give_profile({3, 3, 11, 3, 3, 3, 0, 1, 1}));
  const auto names = [](const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const std::string& row : rows) out.push_back(row.substr(0, row.find('|')));
    return out;
  };
  struct Case {
    int cmsAll;
    std::vector<std::string> listed;
  };
  for (const Case& c : {Case{0, {"SWI.OPEN.REF.1"}}, Case{1, {"SWI.DONE.REF.1", "SWI.OPEN.REF.1"}}}) {
    SCOPED_TRACE(c.cmsAll);
    settings(c.cmsAll, CatalogFilter::kViewAll, "SWI.*");
    ASSERT_NO_FATAL_FAILURE(start({"NOLOGO"}));
    ASSERT_NO_FATAL_FAILURE(log_on());
    act("menu 15000 15038");
    wait("window " + std::to_string(kCatalog));
    const std::vector<std::string> rows =
        rows_until([&](const auto& r) { return names(r) == c.listed; });
    EXPECT_EQ(names(rows), c.listed);
    gui_.step(artifacts_, "cms-all-" + std::to_string(c.cmsAll));
    ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "end-" + std::to_string(c.cmsAll)));
    EXPECT_EQ(ended(), 0);
  }
}

TEST_F(GuiSwpCatalog, ASelectedEntryUncataloguedOnTheServerLosesItsSelectionAtTheNextRefresh) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(first_is(rows_until([](const auto& r) { return first_is(r, "CAT.A1000|214"); }), "CAT.A1000|214"));
  act("click 101 102 2");
  ASSERT_EQ(selected(), (std::vector<std::string>{"CAT.A1002"}));
  // The profile list's New from catalog entry acts on exactly one; these
  // entries have no change file to read, so it reports that and makes
  // nothing.
  const auto fromCatalog = [this]() {
    act("menu 15000 15036");
    return item(gui_.dump(), 15036)["enabled"].asBool();
  };
  EXPECT_TRUE(fromCatalog());
  const Json unread = kvxtest::wait_box(gui_, "KVXCL220E");
  ASSERT_FALSE(unread.isNull()) << kvxtest::shown_frames(gui_);
  act("press " + std::to_string(unread["id"].asInt()) + " ok");
  EXPECT_EQ(kvxtest::shown_frame(gui_.dump(), 15200), nullptr);
  EXPECT_TRUE(rows(gui_.dump()).empty());
  // Without -F the command line asks, and nothing is removed.
  const road::Ran asked = qlon({"UNCAT", "CAT.A1002"});
  act("menu 101 22302");
  EXPECT_EQ(selected(), (std::vector<std::string>{"CAT.A1002"})) << asked.out;
  const road::Ran uncat = qlon({"UNCAT", "CAT.A1002", "-F"});
  ASSERT_EQ(uncat.rc, 0) << uncat.out;
  act("menu 101 22302");
  std::vector<std::string> rows =
      rows_until([](const auto& r) { return std::find(r.begin(), r.end(), "CAT.A1002|214") == r.end(); });
  EXPECT_EQ(std::find(rows.begin(), rows.end(), "CAT.A1002|214"), rows.end());
  EXPECT_TRUE(selected().empty());
  EXPECT_FALSE(fromCatalog()) << "the window holds no selection";
  gui_.step(artifacts_, "uncatalogued");
}

// The filter All opened again starts a new list; while the server still
// builds it, the list's Refresh keeps the entry selected before, and New
// from catalog acts on it (these entries have no change file: its box
// says so).
TEST_F(GuiSwpCatalog, AnEntrySelectedBeforeANewListStaysSelectedWhileTheServerBuildsIt) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's hold of the list task's first build";
#endif
  // The window's first list is built at once; the list that the filter
  // opens waits until the test lets it go.
  const LaterListHold hold = hold_later_list_build(dir() / "list-hold");
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(first_is(rows_until([](const auto& r) { return first_is(r, "CAT.A1000|214"); }), "CAT.A1000|214"));
  act("click 101 102 2");
  ASSERT_EQ(selected(), (std::vector<std::string>{"CAT.A1002"}));
  hold.arm();
  act("dblclick 101 1011 0");
  ASSERT_TRUE(road::wait_until([&] { return hold.reached(); }, 30)) << "the new list was not held";
  act("context 101 102 2");
  act("popup 22302");
  act("menu 15000 15036");
  const Json unread = kvxtest::wait_box(gui_, "KVXCL220E");
  ASSERT_FALSE(unread.isNull()) << "New from catalog found no selection" << kvxtest::shown_frames(gui_);
  act("press " + std::to_string(unread["id"].asInt()) + " ok");
  EXPECT_EQ(selected(), (std::vector<std::string>{"CAT.A1002"}));
  EXPECT_TRUE(hold.still_held()) << "the list was built before the test let it go";
  hold.go();
  EXPECT_TRUE(first_is(rows_until([](const auto& r) { return first_is(r, "CAT.A1000|214"); }), "CAT.A1000|214"));
  EXPECT_EQ(selected(), (std::vector<std::string>{"CAT.A1002"})) << "the complete list keeps it";
}

// Browse: the change file of the one selected entry read for the profile
// list window, which traces its global and local file names.
class GuiSwpBrowse : public GuiSwpCatalog {
 protected:
  static constexpr const char* kChangeFile = "SWB.PKG.REF.1";
  void SetUp() override {
    GuiSwpCatalog::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(build(kChangeFile, "swbpkg"));
    settings(1, CatalogFilter::kViewAll, "SWB.*");
    trace_own();
  }
  void browse_opened(const std::vector<std::string>& testBuild = {}) {
    ASSERT_NO_FATAL_FAILURE(start({"NOLOGO"}, "qlongiprt", 0, testBuild));
    ASSERT_NO_FATAL_FAILURE(log_on());
    act("menu 15000 15038");
    wait("window 101");
    const std::vector<std::string> rows = rows_until([](const auto& r) { return !r.empty(); });
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows.front().substr(0, rows.front().find('|')), kChangeFile);
  }
};

TEST_F(GuiSwpBrowse, BrowseOrADoubleClickReadsTheSelectedEntrysChangeFileForTheProfileList) {
  const std::string line = std::string("catalog entry '") + kChangeFile + "', source file '" + (repos() / "swbpkg").string() + "'";
  struct Case {
    const char* how;
    const char* request;
  };
  for (const Case& c : {Case{"menu", "menu 101 22301"}, Case{"double click", "dblclick 101 102 0"}}) {
    SCOPED_TRACE(c.how);
    ASSERT_NO_FATAL_FAILURE(browse_opened());
    if (std::string(c.how) == "menu") act("click 101 102 0");
    act(c.request);
    // The full notebook over the entry; cancelled, nothing is made.
    wait("window 15200");
    gui_.step(artifacts_, std::string("browsed-") + (std::string(c.how) == "menu" ? "menu" : "double-click"));
    act("click 15200 1/15205");
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15200) == nullptr; }, 30));
    EXPECT_TRUE(rows(gui_.dump()).empty());
    ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "end"));
    EXPECT_EQ(ended(), 0);
    EXPECT_GE(count("GF"), 1) << ::testing::PrintToString(blocks());
    const std::string trace = traced();
    EXPECT_NE(trace.find(line), std::string::npos) << line;
    for (const std::filesystem::path& f : trace_files()) std::filesystem::remove(f);
  }
}

// Browse keeps a selection the list still holds, though the server no
// longer lists it: the read is tried and its failure shown.
TEST_F(GuiSwpBrowse, ASelectionStillHeldAfterItsEntryLeftTheCatalogIsTriedAndItsFailureShown) {
  ASSERT_NO_FATAL_FAILURE(browse_opened());
  act("click 101 102 0");
  std::filesystem::remove(repos() / "swbpkg");
  const road::Ran uncat = qlon({"UNCAT", kChangeFile, "-F"});
  ASSERT_EQ(uncat.rc, 0) << uncat.out;
  act("menu 101 22301");
  const Json box = kvxtest::wait_box(gui_);
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "gone");
  EXPECT_FALSE(box["text"].asString().empty());
  act("press " + std::to_string(box["id"].asInt()) + " ok");
  ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "end"));
  EXPECT_EQ(ended(), 0);
  EXPECT_GE(count("GF"), 1) << ::testing::PrintToString(blocks());
  EXPECT_EQ(traced().find("catalog entry '"), std::string::npos);
}

TEST_F(GuiSwpBrowse, AChangeFileLostThreeTimesInARowIsReportedWithTheTransportMessage) {
  ASSERT_NO_FATAL_FAILURE(browse_opened({"--lose", "GF"}));
  act("click 101 102 0");
  act("menu 101 22301");
  const Json box = kvxtest::wait_box(gui_);
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "lost");
  EXPECT_FALSE(box["text"].asString().empty());
  act("press " + std::to_string(box["id"].asInt()) + " ok");
  ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "end"));
  EXPECT_EQ(ended(), 0);
  EXPECT_EQ(count("GF"), 3) << "three attempts";
  // Each lost one was followed by a new session.
  EXPECT_GE(count("ON"), 4) << ::testing::PrintToString(blocks());
  EXPECT_EQ(traced().find("catalog entry '"), std::string::npos) << "nothing reached the profile list";
}

TEST_F(GuiQlongipr, OnPlatformCodesOneAndTwoItSaysSoAndEndsWithoutALogon) {
  for (const char* windows : {"3.1", "95"}) {
    SCOPED_TRACE(windows);
    msg_test::write_file(dir() / ".platform" / "platform.ini",
                         "[drives]\nC=" + sandbox().string() + "\n[system]\nwindows = " + windows + "\n");
    ASSERT_NO_FATAL_FAILURE(start());
    const Json box = kvxtest::wait_box(gui_, "The graphical interface for this function is not yet available.");
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
    const Json shown = gui_.step(artifacts_, std::string("platform-") + windows);
    EXPECT_EQ(kvxtest::shown_frame(shown, 21000), nullptr) << "no logon";
    EXPECT_EQ(box["text"].asString(),
              "The graphical interface for this function is not yet available.\nIt will be added at a later "
              "date.\nFor now, use the command line interface.");
    last("press " + std::to_string(box["id"].asInt()) + " ok");
    EXPECT_EQ(ended(), 0);
  }
}

// The named filters: the include filter dialog and the filter list beside
// the catalog, over entries of several classes.
class GuiSwpNamedFilters : public GuiSwpCatalog {
 protected:
  static constexpr int kFilters = 1011, kNew = 16000, kChange = 16002;
  static constexpr int kName = 16008, kObject = 16016, kMask = 16017, kType = 16019, kOk = 16010, kCancel = 16011;
  void classes() {
    ASSERT_EQ(catalog_fill::put_entries(ctx_, 6, [](int i) { return "A.B" + std::to_string(i); }, "Generic", 0x1030E801), 0);
    ASSERT_EQ(catalog_fill::put_entries(ctx_, 3, [](int i) { return "A.BD" + std::to_string(i); }, "DOS", 0x1030E503), 0);
    ASSERT_EQ(catalog_fill::put_entries(ctx_, 3, [](int i) { return "A.C" + std::to_string(i); }, "Other", 0x1030E801), 0);
  }
  void open_catalog() {
    settings(1, CatalogFilter::kViewAll, "*");
    ASSERT_NO_FATAL_FAILURE(start({"NOLOGO"}));
    ASSERT_NO_FATAL_FAILURE(log_on());
    act("menu 15000 15038");
    wait("window 101");
    ASSERT_TRUE(first_is(rows_until([](const auto& r) { return !r.empty(); }), "A.B0|214"));
  }
  static corbel::IProfile stored() { return corbel::IProfile("CATFLTR.INI", "FilterInfo"); }
  static std::string value(const std::string& name) {
    corbel::IProfile p = stored();
    return p.containsKeyName(name) ? p.elementWithKey(name) : std::string("(none)");
  }
  // The filter list's entries: text, with "open" and "cursor" marks.
  std::vector<std::string> entries(const Json& dump) {
    std::vector<std::string> out;
    const Json* frame = kvxtest::shown_frame(dump, kCatalog);
    if (frame == nullptr) return out;
    const Json& list = (*frame)["controls"].withId(kFilters);
    int at = 0;
    for (const Json& row : list["rows"].items()) {
      out.push_back(row["cells"].strings().back() + (row["open"].asBool() ? "|open" : "") +
                    (list["cursor"].asInt() == at ? "|cursor" : ""));
      ++at;
    }
    return out;
  }
  // A combo's selected row, -1 for none.
  static int64_t chosen(const Json& combo) {
    const auto rows = combo["selection"].items();
    return rows.empty() ? -1 : rows.front().asInt();
  }
  const Json& dialog_control(const Json& dump, int frame, int id) {
    return (*kvxtest::shown_frame(dump, frame))["controls"].withId(id);
  }
  void set_mask(int frame, const std::string& mask) {
    const std::string now = dialog_control(gui_.dump(), frame, kMask)["text"].asString();
    const std::string at = std::to_string(frame) + " " + std::to_string(kMask);
    act("key " + at + " End");
    for (size_t i = 0; i < now.size(); ++i) act("key " + at + " Backspace");
    if (!mask.empty()) act("text " + at + " " + mask);
  }
  // The include dialog opened by Add, filled and confirmed.
  void add(const std::string& name, int object, int type, const std::string& mask) {
    act("menu 101 22201");
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kNew).isNull()) << kvxtest::shown_frames(gui_);
    act("text 16000 16008 " + name);
    if (object >= 0) act("select 16000 16016 " + std::to_string(object));
    if (type >= 0) act("select 16000 16019 " + std::to_string(type));
    ASSERT_NO_FATAL_FAILURE(set_mask(kNew, mask));
    act("click 16000 16010");
  }
  void answer(const std::string& text, const std::string& reply) {
    const Json box = kvxtest::wait_box(gui_, text);
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
    gui_.step(artifacts_, "box-" + reply);
    act("press " + std::to_string(box["id"].asInt()) + " " + reply);
  }
  void dialog_gone(int frame) {
    for (int i = 0; i < 100 && kvxtest::shown_frame(gui_.dump(), frame) != nullptr; ++i) usleep(100'000);
    ASSERT_EQ(kvxtest::shown_frame(gui_.dump(), frame), nullptr) << "the dialog is still up";
  }
  template <typename Want>
  std::vector<std::string> entries_until(Want want) {
    std::vector<std::string> seen;
    for (int i = 0; i < 100; ++i) {
      seen = entries(gui_.dump());
      if (want(seen)) return seen;
      usleep(100'000);
    }
    return seen;
  }
  // The catalog's names shown, the icon dropped.
  std::vector<std::string> names_until(const std::vector<std::string>& want) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
      names.clear();
      for (const std::string& r : catalog_rows(gui_.dump())) names.push_back(r.substr(0, r.find('|')));
      if (names == want) break;
      usleep(100'000);
    }
    return names;
  }
  // The names qlon LS lists for a mask and a classification ("0X" and
  // eight hexadecimal digits), in order.
  std::vector<std::string> ls(const std::string& mask, const std::string& type) {
    const road::Ran ran = qlon({"LS", mask, "-O", type});
    EXPECT_EQ(ran.rc, 0) << ran.out;
    std::vector<std::string> out;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);)
      for (std::istringstream words(line); words >> line;)
        if (line.rfind("A.", 0) == 0) out.push_back(line);
    return out;
  }
};

TEST_F(GuiSwpNamedFilters, AFilterIncludedIsStoredAppliedAndListedAgainAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(classes());
  ASSERT_NO_FATAL_FAILURE(open_catalog());
  // No filters stored: All alone, open and cursored.
  EXPECT_EQ(entries_until([](const auto& e) { return e.size() == 1; }), std::vector<std::string>{"All|open|cursor"});
  // A wild card inside a token: the server's message, the focus on the
  // mask, nothing stored.
  ASSERT_NO_FATAL_FAILURE(add("GEN", 0, -1, "A.*X"));
  const Json refused = kvxtest::wait_box(gui_, "");
  ASSERT_FALSE(refused.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "mask-refused");
  EXPECT_NE(refused["text"].asString().find("KVXCLH62E"), std::string::npos) << refused["text"].asString();
  act("press " + std::to_string(refused["id"].asInt()) + " ok");
  const Json still = gui_.dump();
  ASSERT_NE(kvxtest::shown_frame(still, kNew), nullptr) << "the dialog stays";
  EXPECT_TRUE(dialog_control(still, kNew, kMask)["focus"].asBool());
  EXPECT_EQ(value("GEN"), "(none)");
  // Software, GEN (row 0, chosen with the object type) and A.B*.
  ASSERT_NO_FATAL_FAILURE(set_mask(kNew, "A.B*"));
  const Json filled = gui_.step(artifacts_, "include");
  EXPECT_EQ(chosen(dialog_control(filled, kNew, kType)), 0);
  EXPECT_EQ(dialog_control(filled, kNew, kType)["items"].strings().front(), "GEN");
  act("click 16000 16010");
  ASSERT_NO_FATAL_FAILURE(dialog_gone(kNew));
  EXPECT_EQ(value("GEN"), "271640577 A.B*");
  EXPECT_EQ(entries_until([](const auto& e) { return e.size() == 2; }),
            (std::vector<std::string>{"All", "GEN|open|cursor"}));
  const std::vector<std::string> generic = ls("A.B*", "0X1030E801");
  ASSERT_EQ(generic.size(), 6u) << "the oracle lists the generic entries only";
  EXPECT_EQ(names_until(generic), generic);
  gui_.step(artifacts_, "applied");
  // The 'QC' blocks carry the mask as typed.
  ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "end"));
  EXPECT_EQ(ended(), 0);
  const auto as_sent = [this](const std::string& mask) {
    dc_glob glob{};
    co_dot_to_glob(ctx_, &glob, mask.c_str());
    char dotted[DC_GLOB_DOT_MAX + 1] = {};
    co_glob_to_dot(ctx_, dotted, &glob);
    return std::string(dotted);
  };
  std::vector<std::string> masks;
  for (const rb_peer::Exchange& e : recorded(RB_MATCH_CAT)) {
    char dotted[DC_GLOB_DOT_MAX + 1] = {};
    co_glob_to_dot(ctx_, dotted, reinterpret_cast<const dc_glob*>(e.sent.data() + 28));
    masks.push_back(dotted);
  }
  EXPECT_EQ(masks, (std::vector<std::string>{as_sent("A.*X"), as_sent("A.B*")}));
  // Started again: the filter is listed, and opened it lists the same.
  ASSERT_NO_FATAL_FAILURE(open_catalog());
  EXPECT_EQ(entries_until([](const auto& e) { return e.size() == 2; }),
            (std::vector<std::string>{"All|open|cursor", "GEN"}));
  act("dblclick 101 1011 1");
  EXPECT_EQ(entries_until([](const auto& e) { return e.size() == 2 && e[1] == "GEN|open|cursor"; }),
            (std::vector<std::string>{"All", "GEN|open|cursor"}));
  EXPECT_EQ(names_until(generic), generic);
  gui_.step(artifacts_, "reopened");
}

TEST_F(GuiSwpNamedFilters, ThePopUpsFollowWhatIsUnderThePointerAndNamesStayOnePerEntry) {
  ASSERT_NO_FATAL_FAILURE(classes());
  stored().addOrReplaceElementWithKey("ONE", "271640577 A.B1");
  stored().addOrReplaceElementWithKey("TWO", "271639811 A.BD*");
  ASSERT_NO_FATAL_FAILURE(open_catalog());
  ASSERT_EQ(entries_until([](const auto& e) { return e.size() == 3; }),
            (std::vector<std::string>{"All|open|cursor", "ONE", "TWO"}));
  const std::vector<int> all = {22201, 22202, 22203, 22204};
  struct Case {
    const char* over;  // the row, empty: the background
    std::vector<int> items;
    const char* step;
  };
  for (const Case& c : {Case{"", {22201}, "popup-space"}, Case{"0", {22201, 22204}, "popup-all"},
                        Case{"1", {22202, 22203, 22204}, "popup-named"}}) {
    SCOPED_TRACE(c.step);
    act(std::string("context 101 1011 ") + c.over);
    const Json dump = gui_.step(artifacts_, c.step);
    ASSERT_FALSE(dump["popup"].isNull());
    EXPECT_EQ(dump["popup"]["id"].asInt(), 1200);
    EXPECT_EQ(popup_items(dump, all, "enabled"), c.items);
    act("popup close");
  }
  // Change and delete grey in the Filters menu while All is selected.
  act("click 101 1011 0");
  act("menu 101 22202");
  usleep(500'000);
  const Json greyed = gui_.step(artifacts_, "filters-menu");
  EXPECT_EQ(kvxtest::shown_frame(greyed, kChange), nullptr) << "change is grey";
  for (int id : {22202, 22203}) {
    const Json* menu = find_item((*kvxtest::shown_frame(greyed, kCatalog))["menu"], id);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE((*menu)["enabled"].asBool()) << id;
  }
  act("key 101 1011 Escape");
  // Adding under an existing name, answered No: nothing stored changes and
  // the dialog stays; Yes: the entry of that name updated and opened.
  ASSERT_NO_FATAL_FAILURE(add("ONE", 0, -1, "A.C*"));
  ASSERT_NO_FATAL_FAILURE(answer("A filter named ONE is stored already", "no"));
  ASSERT_NE(kvxtest::shown_frame(gui_.dump(), kNew), nullptr);
  EXPECT_EQ(value("ONE"), "271640577 A.B1");
  act("click 16000 16010");
  ASSERT_NO_FATAL_FAILURE(answer("A filter named ONE is stored already", "yes"));
  ASSERT_NO_FATAL_FAILURE(dialog_gone(kNew));
  EXPECT_EQ(value("ONE"), "271640577 A.C*");
  EXPECT_EQ(entries_until([](const auto& e) { return e.size() == 3 && e[1] == "ONE|open|cursor"; }),
            (std::vector<std::string>{"All", "ONE|open|cursor", "TWO"}));
  EXPECT_EQ(names_until({"A.C0", "A.C1", "A.C2"}), (std::vector<std::string>{"A.C0", "A.C1", "A.C2"}));
  // TWO renamed onto ONE, confirmed: one entry of that name, the changed
  // one, with TWO's values; TWO's key gone.
  act("context 101 1011 2");
  act("popup 22202");
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kChange).isNull()) << kvxtest::shown_frames(gui_);
  const std::string at = "16002 16008";
  act("key " + at + " End");
  for (int i = 0; i < 3; ++i) act("key " + at + " Backspace");
  act("text " + at + " ONE");
  act("click 16002 16010");
  ASSERT_NO_FATAL_FAILURE(answer("A filter named ONE is stored already", "yes"));
  ASSERT_NO_FATAL_FAILURE(dialog_gone(kChange));
  EXPECT_EQ(value("ONE"), "271639811 A.BD*");
  EXPECT_EQ(value("TWO"), "(none)");
  EXPECT_EQ(entries_until([](const auto& e) { return e.size() == 2; }),
            (std::vector<std::string>{"All", "ONE|open|cursor"}));
  gui_.step(artifacts_, "renamed");
  // The last named filter deleted through the deletion window, confirmed:
  // All open and applied again.
  act("context 101 1011 1");
  act("popup 22203");
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 20010).isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "delete");
  act("click 20010 1");
  ASSERT_NO_FATAL_FAILURE(answer("Do you want to delete ONE?", "yes"));
  ASSERT_NO_FATAL_FAILURE(dialog_gone(20010));
  EXPECT_EQ(value("ONE"), "(none)");
  EXPECT_EQ(entries_until([](const auto& e) { return e.size() == 1; }), std::vector<std::string>{"All|open|cursor"});
  EXPECT_EQ(names_until({"A.B0", "A.B1", "A.B2", "A.B3", "A.B4", "A.B5", "A.BD0", "A.BD1", "A.BD2", "A.C0", "A.C1",
                         "A.C2"})
                .size(),
            12u);
  gui_.step(artifacts_, "deleted");
}

TEST_F(GuiSwpNamedFilters, EachStoredViewOpensItsRowsAndEachTableTypeStoresItsClassification) {
  ASSERT_NO_FATAL_FAILURE(classes());
  struct Case {
    const char* stored;  // the value the program starts with
    int64_t object;      // the object row it shows (-1: none)
    const char* type;    // the change-file type row's text ("": none)
    int pick;            // the change-file type row picked before OK (-1: none)
    const char* saved;   // after OK
  };
  const std::vector<Case> cases = {
      {"271639811 A.*", 0, "DOSCID", -1, "271639811 A.*"},  // 0x1030E503: software and DOSCID
      {"269484032 A.*", -1, "", -1, "192 A.*"},             // 0x10100000: nothing selected, saved as all
      {"271581184 A.*", 0, "", -1, "271581184 A.*"},        // software alone
      {"192 A.*", -1, "", 0, "192 A.*"},  // no object type: all, whatever the change-file type shows
  };
  for (size_t i = 0; i < cases.size(); ++i) stored().addOrReplaceElementWithKey("F" + std::to_string(i), cases[i].stored);
  ASSERT_NO_FATAL_FAILURE(open_catalog());
  ASSERT_EQ(entries_until([](const auto& e) { return e.size() == 5; }).size(), 5u);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.stored);
    act("context 101 1011 " + std::to_string(i + 1));
    act("popup 22202");
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kChange).isNull());
    const Json shown = gui_.step(artifacts_, "view-" + std::to_string(i));
    EXPECT_EQ(chosen(dialog_control(shown, kChange, kObject)), c.object);
    const Json& types = dialog_control(shown, kChange, kType);
    const int64_t row = chosen(types);
    EXPECT_EQ(row < 0 ? std::string() : types["items"].strings().at(static_cast<size_t>(row)), c.type);
    if (c.pick >= 0) {
      act("select 16002 16019 " + std::to_string(c.pick));
      EXPECT_EQ(chosen(dialog_control(gui_.dump(), kChange, kType)), c.pick);
    }
    act("click 16002 16010");
    ASSERT_NO_FATAL_FAILURE(dialog_gone(kChange));
    EXPECT_EQ(value("F" + std::to_string(i)), c.saved);
  }
  // Cancel leaves the stored filter and the entry as they were.
  act("context 101 1011 1");
  act("popup 22202");
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kChange).isNull());
  act("select 16002 16019 0");
  ASSERT_NO_FATAL_FAILURE(set_mask(kChange, "A.C*"));
  // Help shows the dialog's panel in change mode too.
  act("click 16002 16012");
  const Json helped = gui_.step(artifacts_, "help");
  EXPECT_EQ(helped["help"].asInt(), 16000);
  // The dialog's own help window, beside the profile list's.
  std::vector<std::string> titles;
  for (const Json& w : helped["windows"].items())
    if (w["id"].asInt() == 30000) titles.push_back(w["controls"].withId(1)["text"].asString());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Including catalog entries"), titles.end())
      << ::testing::PrintToString(titles);
  act("close 30000");
  act("click 16002 16011");
  ASSERT_NO_FATAL_FAILURE(dialog_gone(kChange));
  EXPECT_EQ(value("F0"), "271639811 A.*");
  act("context 101 1011 1");
  act("popup 22202");
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kChange).isNull());
  const Json again = gui_.step(artifacts_, "after-cancel");
  EXPECT_EQ(dialog_control(again, kChange, kMask)["text"].asString(), "A.*");
  EXPECT_EQ(chosen(dialog_control(again, kChange, kObject)), 0);
  // Every type of the change-file profile library's table is a row that
  // stores its classification.
  const std::vector<std::string> items = dialog_control(again, kChange, kType)["items"].strings();
  act("click 16002 16011");
  ASSERT_NO_FATAL_FAILURE(dialog_gone(kChange));
  std::vector<std::string> tableNames;
  for (uint16_t t = 0; t < UC_CF_TYPES; ++t)
    tableNames.emplace_back(cf_type_table[t].name, strnlen(cf_type_table[t].name, sizeof cf_type_table[t].name));
  std::vector<std::string> sortedItems = items, sortedTable = tableNames;
  std::sort(sortedItems.begin(), sortedItems.end());
  std::sort(sortedTable.begin(), sortedTable.end());
  EXPECT_EQ(sortedItems, sortedTable);
  ASSERT_EQ(items.front(), "GEN");
  for (size_t row = 0; row < items.size(); ++row) {
    SCOPED_TRACE(items[row]);
    act("context 101 1011 1");
    act("popup 22202");
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kChange).isNull());
    act("select 16002 16016 0");
    act("select 16002 16019 " + std::to_string(row));
    act("click 16002 16010");
    ASSERT_NO_FATAL_FAILURE(dialog_gone(kChange));
    uint32_t classification = 0;
    for (uint16_t t = 0; t < UC_CF_TYPES; ++t)
      if (items[row] == tableNames[t]) classification = cf_type_table[t].classification;
    EXPECT_EQ(value("F0"), std::to_string(classification) + " A.*");
  }
}

TEST_F(GuiSwpNamedFilters, AUserWithoutRightsHasTheMaskRefusedByTheServerAndNothingStored) {
  ASSERT_NO_FATAL_FAILURE(classes());
  settings(1, CatalogFilter::kViewAll, "*");
  ASSERT_NO_FATAL_FAILURE(start({"NOLOGO"}));
  wait("window 21000");
  std::string error;
  ASSERT_TRUE(kvxtest::gui_secondary_logon(gui_, "SWPLOW", "low-pw-1", "", error)) << error;
  wait("window " + std::to_string(kWindow));
  act("menu 15000 15038");
  wait("window 101");
  // Whatever the list's own refusal, the include dialog's check is the
  // server's too.
  for (int i = 0; i < 50 && kvxtest::shown_frame(gui_.dump(), kNew) == nullptr; ++i) {
    const Json dump = gui_.dump();
    for (const Json& box : dump["boxes"].items()) act("press " + std::to_string(box["id"].asInt()) + " ok");
    gui_.request("menu 101 22201");
    usleep(200'000);
  }
  ASSERT_NE(kvxtest::shown_frame(gui_.dump(), kNew), nullptr) << kvxtest::shown_frames(gui_);
  act("text 16000 16008 LOW");
  ASSERT_NO_FATAL_FAILURE(set_mask(kNew, "A.B*"));
  act("click 16000 16010");
  const Json refused = kvxtest::wait_box(gui_, "");
  ASSERT_FALSE(refused.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "refused");
  act("press " + std::to_string(refused["id"].asInt()) + " ok");
  ASSERT_NE(kvxtest::shown_frame(gui_.dump(), kNew), nullptr) << "the dialog stays";
  EXPECT_EQ(value("LOW"), "(none)");
  act("click 16000 16011");
  ASSERT_NO_FATAL_FAILURE(dialog_gone(kNew));
  ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "end"));
  EXPECT_EQ(ended(), 0);
  // The one 'QC' went to the server, which refused it.
  const std::vector<rb_peer::Exchange> qc = recorded(RB_MATCH_CAT);
  ASSERT_EQ(qc.size(), 1u);
  EXPECT_NE(qc.front().rc, 0);
  EXPECT_NE(qc.front().rc, 0x5005);
  EXPECT_NE(qc.front().rc, 0x5040);
  EXPECT_FALSE(qc.front().scripted);
}

}  // namespace

namespace {

// The window's two settings in "SWOBJPRF.INI" and the deletion of
// profiles from the list, the index and the disk.
class GuiSwpListSettings : public GuiQlongipr {
 protected:
  static corbel::IProfile settings() { return corbel::IProfile("SWOBJPRF.INI", "SWOBJPRF"); }
  static int32_t stored(const char* key) {
    const corbel::IProfile s = settings();
    return s.containsKeyName(key) ? s.integerWithKey(key) : -1;
  }
  std::string view(const Json& dump) { return window(dump)["controls"].withId(kProfiles)["view"].asString(); }
  bool panelShown(const Json& dump) { return kvxtest::shown_frame(dump, 30000) != nullptr; }
  // Closed with Yes, then started and logged on again.
  void restart() {
    ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "restart"));
    EXPECT_EQ(ended(), 0);
    gui_.end();
    ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  }
};

TEST_F(GuiSwpListSettings, AFirstStartShowsTheQuickStartPanelAndStoresBothSettingsWhichARestartKeeps) {
  ASSERT_FALSE(settings().containsApplication("SWOBJPRF"));
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  wait("window 30000");
  Json dump = gui_.step(artifacts_, "first-start");
  EXPECT_EQ(dump["help"].asInt(), 20000);
  EXPECT_EQ(stored("QUICKSTART"), 1);
  EXPECT_EQ(stored("CNRVIEW"), 1);
  EXPECT_EQ(view(dump), "icon");
  EXPECT_FALSE(item(dump, 15018)["enabled"].asBool());
  EXPECT_TRUE(item(dump, 15019)["enabled"].asBool());
  EXPECT_TRUE(item(dump, 15042)["checked"].asBool());
  act("close 30000");

  // 15042 twice: the setting and its check mark back where they were.
  for (const int32_t want : {0, 1}) {
    act("menu 15000 15042");
    dump = gui_.step(artifacts_, "quick-start-" + std::to_string(want));
    EXPECT_EQ(stored("QUICKSTART"), want);
    EXPECT_EQ(item(dump, 15042)["checked"].asBool(), want == 1);
  }
  struct Step {
    int item;
    const char* view;
    int32_t stored;
  };
  for (const Step& s : {Step{15019, "details", 0}, Step{15018, "icon", 1}, Step{15019, "details", 0}}) {
    SCOPED_TRACE(s.item);
    act("menu 15000 " + std::to_string(s.item));
    dump = gui_.step(artifacts_, std::string("view-") + s.view);
    EXPECT_EQ(view(dump), s.view);
    EXPECT_EQ(stored("CNRVIEW"), s.stored);
    EXPECT_EQ(item(dump, 15018)["enabled"].asBool(), s.stored == 0);
    EXPECT_EQ(item(dump, 15019)["enabled"].asBool(), s.stored != 0);
  }
  act("menu 15000 15042");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !item(gui_.dump(), 15042)["checked"].asBool(); }, 30));
  ASSERT_EQ(stored("QUICKSTART"), 0);

  // Left in the details view without the panel: so it opens again.
  ASSERT_NO_FATAL_FAILURE(restart());
  dump = gui_.step(artifacts_, "restarted");
  EXPECT_EQ(view(dump), "details");
  EXPECT_FALSE(panelShown(dump));
  EXPECT_FALSE(item(dump, 15042)["checked"].asBool());
  EXPECT_FALSE(item(dump, 15019)["enabled"].asBool());
  // 15041 shows the panel whatever the setting.
  act("menu 15000 15041");
  wait("window 30000");
  EXPECT_EQ(gui_.step(artifacts_, "shown-on-demand")["help"].asInt(), 20000);
  EXPECT_EQ(stored("QUICKSTART"), 0);
}

TEST_F(GuiSwpListSettings, AnyNonZeroStoredViewOpensTheIconView) {
  settings().addOrReplaceElementWithKey("CNRVIEW", 7);
  settings().addOrReplaceElementWithKey("QUICKSTART", 0);
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  const Json dump = gui_.step(artifacts_, "view-7");
  EXPECT_EQ(view(dump), "icon");
  EXPECT_FALSE(item(dump, 15018)["enabled"].asBool());
  EXPECT_FALSE(panelShown(dump));
  EXPECT_EQ(stored("CNRVIEW"), 7);
}

class GuiSwpDeleteProfiles : public GuiSwpListSettings {
 protected:
  void SetUp() override {
    GuiSwpListSettings::SetUp();
    if (HasFatalFailure()) return;
    settings().addOrReplaceElementWithKey("QUICKSTART", 0);
    ASSERT_NO_FATAL_FAILURE(three_profiles());
    ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
    act("menu 15000 15028");
    act("menu 15000 15026");
    wait("window 20010");
  }
  const Json& dialog(const Json& dump, int id) { return (*kvxtest::shown_frame(dump, 20010))["controls"].withId(id); }
  void answer(const std::string& name, const std::string& button) {
    wait("text Do you want to delete " + name + "?");
    const Json dump = gui_.step(artifacts_, "ask-" + name);
    ASSERT_EQ(dump["boxes"].size(), 1u);
    act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " " + button);
  }
  // The profiles left: the list's names, the index's keys, the files.
  void left(const std::vector<std::string>& names) {
    std::vector<std::string> listed;
    for (const std::string& row : rows(gui_.dump())) listed.push_back(row.substr(0, row.find('|')));
    EXPECT_EQ(listed, names);
    std::vector<std::string> keys = corbel::IProfile(kSwProfileIndex, kSwProfileApplication).keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, names);
    for (const auto& [name, file] : {std::pair{"PKG.A", "a.prf"}, std::pair{"PKG.B", "b.prf"}, std::pair{"PKG.C", "c.prf"}}) {
      const bool kept = std::find(names.begin(), names.end(), name) != names.end();
      EXPECT_EQ(std::filesystem::exists(dir() / file), kept) << file;
    }
  }
};

TEST_F(GuiSwpDeleteProfiles, TwoOfThreeAskedAndNoForOneDeletesOnlyTheOther) {
  Json dump = gui_.step(artifacts_, "deletion-window");
  EXPECT_EQ(dialog(dump, 20013)["text"].asString(), "Profiles");
  EXPECT_EQ(dialog(dump, 20015)["lines"].strings(), (std::vector<std::string>{"PKG.A", "PKG.B", "PKG.C"}));
  act("select 20010 20015 2");
  act("click 20010 1");
  ASSERT_NO_FATAL_FAILURE(answer("PKG.A", "yes"));
  ASSERT_NO_FATAL_FAILURE(answer("PKG.B", "no"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return dialog(gui_.dump(), 20015)["lines"].size() == 2; }, 30));
  dump = gui_.step(artifacts_, "one-refused");
  EXPECT_TRUE(dump["boxes"].items().empty());
  act("click 20010 2");
  wait("window 15000");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 20010) == nullptr; }, 30));
  gui_.step(artifacts_, "after");
  left({"PKG.B", "PKG.C"});
}

TEST_F(GuiSwpDeleteProfiles, WithoutTheConfirmationEveryListedProfileGoesAndTheWindowClosesByItself) {
  act("click 20010 20016");
  act("click 20010 1");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 20010) == nullptr; }, 30));
  const Json dump = gui_.step(artifacts_, "all-gone");
  EXPECT_TRUE(dump["boxes"].items().empty());
  left({});
  EXPECT_EQ(enabled_items(dump), std::vector<int>{});
}


// The new-profile dialog from the profile list: new (15013), a copy of a
// listed profile (15014), and opening one in the editor (15010).
class GuiSwpNewProfile : public GuiSwpListSettings {
 protected:
  void SetUp() override {
    GuiSwpListSettings::SetUp();
    if (HasFatalFailure()) return;
    settings().addOrReplaceElementWithKey("QUICKSTART", 0);
    ASSERT_NO_FATAL_FAILURE(add_profile("PKG.A", "a", "Simple package"));
    ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  }
  const Json& control(const Json& dump, int id) { return (*kvxtest::shown_frame(dump, 15100))["controls"].withId(id); }
  void dialog_opened(int command) {
    act("menu 15000 " + std::to_string(command));
    wait("window 15100");
  }
  // Configure, one file typed on the Objects page (an empty package is
  // not saved), the notebook saved by its close; `general` fills the
  // General page first.
  // `pages` drives further pages before the close.
  void configured(const std::string& step, const std::vector<std::pair<int, std::string>>& general = {},
                  const std::function<void()>& pages = {}) {
    act("click 15100 15115");
    wait("window 15200");
    for (const auto& [id, text] : general) fill(id, text);
    const std::filesystem::path object = dir() / "object.txt";
    msg_test::write_file(object, "the profile's one file\n");
    act("tab 15200 32776 1");
    fill(15230, object.string());
    act("click 15200 15234");
    if (pages) pages();
    gui_.step(artifacts_, step);
    act("close 15200");
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15200) == nullptr; }, 30))
        << kvxtest::shown_frames(gui_);
  }
  void fill(int control, const std::string& text) {
    const std::string at = "15200 " + std::to_string(control);
    act("key " + at + " ctrl+a");
    act("key " + at + " Delete");
    act("text " + at + " " + text);
  }
  void dialog_gone() {
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15100) == nullptr; }, 30));
  }
  // The index's entry of `name`: "file option kind".
  static std::string indexed(const std::string& name) {
    const corbel::IProfile index(kSwProfileIndex, kSwProfileApplication);
    return index.containsKeyName(name) ? index.elementWithKey(name) : std::string();
  }
  static std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The dialog's own information area: a control's help line, the disabled
// text over OK while there is nothing to create, and the inactive text away
// from the controls. (A control without a line of its own, such as the name
// label, shows the canvas's line around it, so the missing text is not met.)
TEST_F(GuiSwpNewProfile, TheInformationAreaTellsAControlsLineAndADisabledOne) {
  ASSERT_NO_FATAL_FAILURE(dialog_opened(15013));
  const std::string inactive = "Name the profile, choose its kind, then configure it.";
  const std::pair<int, std::string> lines[] = {
      {15117, inactive},
      {15103, "The name of the new profile, unique in the list."},
      {15107, "This item is not available."},
      {15117, inactive},
      {15112, "A simple package: the reduced configuration notebook."},
  };
  for (const auto& [over, line] : lines) {
    SCOPED_TRACE(over);
    act("hover 15100 " + std::to_string(over));
    const Json dump = gui_.step(artifacts_, "over-" + std::to_string(over));
    EXPECT_EQ(control(dump, 15117)["text"].asString(), line);
  }
  act("click 15100 15108");
  ASSERT_NO_FATAL_FAILURE(dialog_gone());
}

TEST_F(GuiSwpNewProfile, ANewProfileSavedInItsNotebookIsWrittenListedAndIndexedAndItsNameIsTakenAfter) {
  ASSERT_NO_FATAL_FAILURE(dialog_opened(15013));
  Json dump = gui_.step(artifacts_, "new-dialog");
  EXPECT_EQ((*kvxtest::shown_frame(dump, 15100))["title"].asString(), "New Profile - Create");
  EXPECT_FALSE(control(dump, 15107)["enabled"].asBool());
  EXPECT_FALSE(control(dump, 15115)["enabled"].asBool());
  EXPECT_TRUE(control(dump, 15115)["default"].asBool());
  EXPECT_TRUE(control(dump, 15110)["checked"].asBool());
  EXPECT_TRUE(control(dump, 15112)["checked"].asBool());
  EXPECT_FALSE(control(dump, 15117).isNull());
  act("click 15100 15109");
  EXPECT_EQ(gui_.step(artifacts_, "new-dialog-help")["help"].asInt(), 15100);
  act("close 30000");
  act("text 15100 15103 Editor");
  EXPECT_TRUE(control(gui_.dump(), 15115)["enabled"].asBool());
  ASSERT_NO_FATAL_FAILURE(configured("reduced-notebook"));
  dump = gui_.step(artifacts_, "saved");
  EXPECT_TRUE(control(dump, 15107)["enabled"].asBool());
  EXPECT_TRUE(control(dump, 15107)["default"].asBool());
  // Created only: the profile has nothing to build yet.
  act("click 15100 15110");
  act("click 15100 15107");
  ASSERT_NO_FATAL_FAILURE(dialog_gone());
  dump = gui_.step(artifacts_, "created");
  // The new profile is selected beside the selection there was.
  EXPECT_EQ(rows(dump),
            (std::vector<std::string>{"Editor|QLONUPD.0|1001|selected", "PKG.A|a.prf|1001|selected"}));
  const std::string entry = indexed("Editor");
  const std::filesystem::path file = entry.substr(0, entry.find(' '));
  EXPECT_EQ(file.filename(), "QLONUPD.0");
  EXPECT_EQ(file.parent_path().filename(), "SWPRO");
  EXPECT_EQ(entry.substr(entry.find(' ')), " 0 Simple package");
  cf_summary cf{};
  ASSERT_EQ(uc_read_prof(ctx_, file.string().c_str(), &cf, nullptr, nullptr, 0, 0), 0);
  EXPECT_STREQ(cf.envelope.description, "Editor");
  EXPECT_EQ(cf.envelope.cftype, 11);
  uc_clear_cf(ctx_, &cf);

  // The name again in other letters: refused, the dialog stays; a cancel
  // adds nothing.
  ASSERT_NO_FATAL_FAILURE(dialog_opened(15013));
  act("text 15100 15103 editor");
  ASSERT_NO_FATAL_FAILURE(configured("again"));
  act("click 15100 15107");
  const Json box = kvxtest::wait_box(gui_, "Type a name that no other profile of the list has.");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "name-taken");
  act("press " + std::to_string(box["id"].asInt()) + " ok");
  dump = gui_.dump();
  ASSERT_NE(kvxtest::shown_frame(dump, 15100), nullptr);
  EXPECT_TRUE(control(dump, 15103)["focus"].asBool());
  act("click 15100 15108");
  ASSERT_NO_FATAL_FAILURE(dialog_gone());
  EXPECT_EQ(rows(gui_.step(artifacts_, "cancelled")).size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(file.parent_path() / "QLONUPD.2"));
}

TEST_F(GuiSwpNewProfile, WithTheCatalogueBoxCheckedTheNewProfileIsCataloguedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(dialog_opened(15013));
  act("text 15100 15103 ROADNEW");
  ASSERT_NO_FATAL_FAILURE(configured("notebook", {{15209, "SW.ROADNEW"}, {15211, "1"}}));
  act("click 15100 15107");
  const Json box = kvxtest::wait_box(gui_, "is catalogued");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
  const Json dump = gui_.step(artifacts_, "catalogued");
  EXPECT_NE(kvxtest::shown_frame(dump, 3000), nullptr);
  act("press " + std::to_string(box["id"].asInt()) + " ok");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 3000) == nullptr; }, 30));
  EXPECT_EQ(rows(gui_.step(artifacts_, "listed")),
            (std::vector<std::string>{"PKG.A|a.prf|1001|selected", "ROADNEW|QLONUPD.0|1001|selected"}));
  EXPECT_FALSE(indexed("ROADNEW").empty());
  const road::Ran ls = qlon({"LS", "SW.ROADNEW.*"});
  EXPECT_NE(ls.out.find("SW.ROADNEW.REF.1.1"), std::string::npos) << ls.out;
  // Installed on the server's own agent, the one file on the machine.
  ASSERT_NO_FATAL_FAILURE(start_server_and_agent());
  const road::Ran inst = qlon({"INST", "SW.ROADNEW.REF.1.1", "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  const auto status = [this] { return qlon({"LSCM", "SW.ROADNEW.REF.1.1", "-W", kServer, "-L"}).out; };
  EXPECT_TRUE(road::wait_until([&] { return road::has(status(), "Status: INSTALLED"); }, 120)) << status() << log();
  const std::filesystem::path object = dir() / "object.txt";
  EXPECT_EQ(msg_test::read_file(sandbox() / object.relative_path()), msg_test::read_file(object));
}

TEST_F(GuiSwpNewProfile, AProfileThatCannotBeWrittenIsNotListedAndTheDialogStaysOpen) {
  // SWPRO a plain file: no profile file can be made in it.
  std::ofstream(data() / "SWPRO") << "not a directory";
  ASSERT_NO_FATAL_FAILURE(dialog_opened(15013));
  act("text 15100 15103 UNWRITTEN");
  ASSERT_NO_FATAL_FAILURE(configured("notebook"));
  act("click 15100 15107");
  const Json box = kvxtest::wait_box(gui_, "No temporary profile name is free");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "not-written");
  act("press " + std::to_string(box["id"].asInt()) + " ok");
  const Json dump = gui_.step(artifacts_, "still-open");
  ASSERT_NE(kvxtest::shown_frame(dump, 15100), nullptr);
  EXPECT_EQ(rows(dump), (std::vector<std::string>{"PKG.A|a.prf|1001|selected"}));
  EXPECT_TRUE(indexed("UNWRITTEN").empty());
  EXPECT_EQ(kvxtest::shown_frame(dump, 3000), nullptr);
  act("click 15100 15108");
  ASSERT_NO_FATAL_FAILURE(dialog_gone());
}

TEST_F(GuiSwpNewProfile, ACopyGetsANewFileWithOptionCodeZeroAndLeavesItsSourceAsItWas) {
  const std::filesystem::path source = dir() / "a.prf";
  const std::string before = contents(source);
  ASSERT_NO_FATAL_FAILURE(dialog_opened(15014));
  EXPECT_FALSE(control(gui_.step(artifacts_, "copy-dialog"), 15107)["enabled"].asBool());
  act("text 15100 15103 PKG.COPY");
  ASSERT_NO_FATAL_FAILURE(configured("copy-notebook"));
  act("click 15100 15110");
  act("click 15100 15107");
  ASSERT_NO_FATAL_FAILURE(dialog_gone());
  const Json dump = gui_.step(artifacts_, "copied");
  EXPECT_EQ(rows(dump),
            (std::vector<std::string>{"PKG.A|a.prf|1001|selected", "PKG.COPY|QLONUPD.0|1001|selected"}));
  const std::string entry = indexed("PKG.COPY");
  EXPECT_EQ(entry.substr(entry.find(' ')), " 0 Simple package");
  EXPECT_EQ(contents(source), before);
  cf_summary cf{};
  ASSERT_EQ(uc_read_prof(ctx_, entry.substr(0, entry.find(' ')).c_str(), &cf, nullptr, nullptr, 0, 0), 0);
  EXPECT_STREQ(cf.envelope.description, "PKG.COPY");
  // The source's global name came with it.
  char global[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(ctx_, global, &cf.envelope.global_name);
  EXPECT_STREQ(global, "SW.PKG.A.REF.1");
  uc_clear_cf(ctx_, &cf);
}

TEST_F(GuiSwpNewProfile, FromFileCopiesTheProfileFileChosenInTheFileDialog) {
  const std::filesystem::path source = dir() / "b.prf";
  ASSERT_NO_FATAL_FAILURE(add_profile("PKG.B", "b", "Simple package"));
  corbel::IProfile(kSwProfileIndex, kSwProfileApplication).deleteElementWithKey("PKG.B");
  const std::string before = contents(source);
  act("menu 15000 15046");
  wait("window 1100");
  gui_.step(artifacts_, "file-dialog");
  act("text 1100 1152 " + source.string());
  act("click 1100 1");
  wait("window 15100");
  act("text 15100 15103 PKG.FROMFILE");
  ASSERT_NO_FATAL_FAILURE(configured("from-file-notebook"));
  act("click 15100 15110");
  act("click 15100 15107");
  ASSERT_NO_FATAL_FAILURE(dialog_gone());
  EXPECT_EQ(rows(gui_.step(artifacts_, "from-file")),
            (std::vector<std::string>{"PKG.A|a.prf|1001|selected", "PKG.FROMFILE|QLONUPD.0|1001|selected"}));
  EXPECT_EQ(contents(source), before);
  const std::string entry = indexed("PKG.FROMFILE");
  cf_summary cf{};
  ASSERT_EQ(uc_read_prof(ctx_, entry.substr(0, entry.find(' ')).c_str(), &cf, nullptr, nullptr, 0, 0), 0);
  char global[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(ctx_, global, &cf.envelope.global_name);
  EXPECT_STREQ(global, "SW.PKG.B.REF.1");
  uc_clear_cf(ctx_, &cf);
}

TEST_F(GuiSwpNewProfile, OpenWritesTheSavedNotebookBackAndACancelledOneWritesNothing) {
  const std::filesystem::path file = dir() / "a.prf";
  const std::string before = contents(file);
  act("menu 15000 15010");
  wait("window 15200");
  gui_.step(artifacts_, "open-cancel");
  act("click 15200 15205");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15200) == nullptr; }, 30));
  EXPECT_EQ(contents(file), before);
  act("menu 15000 15010");
  wait("window 15200");
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return contents(file) != before; }, 30));
  cf_summary cf{};
  ASSERT_EQ(uc_read_prof(ctx_, file.string().c_str(), &cf, nullptr, nullptr, 0, 0), 0);
  EXPECT_STREQ(cf.envelope.description, "PKG.A");
  uc_clear_cf(ctx_, &cf);
  EXPECT_EQ(rows(gui_.step(artifacts_, "open-saved")), (std::vector<std::string>{"PKG.A|a.prf|1001|selected"}));
}

// A new profile pre-filled from a listed profile (Copy) or from a file
// (From file), its dialog cancelled: nothing added, the list as it was.
TEST_F(GuiSwpNewProfile, ACancelledPrefilledDialogAddsNothingAndKeepsTheListsOrder) {
  ASSERT_NO_FATAL_FAILURE(add_profile("PKG.C", "c", "Full package"));
  ASSERT_NO_FATAL_FAILURE(add_profile("PKG.B", "b", "Full package"));
  ASSERT_NO_FATAL_FAILURE(restart());
  act("click 15000 15001 2");
  const std::vector<std::string> listed = {"PKG.A|a.prf|1001", "PKG.B|b.prf|1002", "PKG.C|c.prf|1002|selected"};
  ASSERT_EQ(rows(gui_.step(artifacts_, "before")), listed);
  const std::filesystem::path source = dir() / "b.prf";
  const std::string before = contents(source);
  struct Case {
    const char* how;
    int command;
  };
  for (const Case& c : {Case{"copy", 15014}, Case{"from-file", 15046}}) {
    SCOPED_TRACE(c.how);
    act("menu 15000 " + std::to_string(c.command));
    if (c.command == 15046) {
      wait("window 1100");
      act("text 1100 1152 " + source.string());
      act("click 1100 1");
    }
    wait("window 15100");
    act("text 15100 15103 PKG.CANCELLED");
    gui_.step(artifacts_, std::string("dialog-") + c.how);
    act("click 15100 15108");
    ASSERT_NO_FATAL_FAILURE(dialog_gone());
    EXPECT_EQ(rows(gui_.step(artifacts_, std::string("cancelled-") + c.how)), listed);
    EXPECT_TRUE(indexed("PKG.CANCELLED").empty());
  }
  EXPECT_EQ(contents(source), before);
  EXPECT_FALSE(std::filesystem::exists(data() / "SWPRO" / "QLONUPD.0"));
}

// A double click or Enter opens the profile under it, selected first,
// marked open while its notebook stands; the saved notebook written back.
TEST_F(GuiSwpNewProfile, ADoubleClickOrEnterOpensTheProfileUnderItAndWritesItBack) {
  const std::filesystem::path file = dir() / "a.prf";
  struct Case {
    const char* how;
    const char* request;
  };
  for (const Case& c : {Case{"double-click", "dblclick 15000 15001 0"}, Case{"enter", "key 15000 15001 Return"}}) {
    SCOPED_TRACE(c.how);
    act("menu 15000 15029");
    ASSERT_EQ(rows(gui_.dump()), (std::vector<std::string>{"PKG.A|a.prf|1001"}));
    std::filesystem::remove(file);
    ASSERT_NO_FATAL_FAILURE(add_profile("PKG.A", "a", "Simple package"));
    const std::string before = contents(file);
    if (std::string(c.how) == "enter") {
      // The cursor on the profile, the selection taken off again.
      act("click 15000 15001 0");
      act("menu 15000 15029");
    }
    act(c.request);
    wait("window 15200");
    const Json opened = gui_.step(artifacts_, std::string("opened-by-") + c.how);
    const Json& row = window(opened)["controls"].withId(kProfiles)["rows"].items().at(0);
    EXPECT_TRUE(row["selected"].asBool());
    EXPECT_TRUE(row["open"].asBool());
    act("close 15200");
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15200) == nullptr; }, 30));
    EXPECT_NE(contents(file), before);
    EXPECT_FALSE(window(gui_.dump())["controls"].withId(kProfiles)["rows"].items().at(0)["open"].asBool());
  }
}

// Cataloguing the selected profile (15011) on the kit's server: the
// progress window while the second thread builds, the outcome's box,
// `qlon LS` and the recording as the oracles, the WORK AREA left empty.
class GuiSwpCatalogue : public GuiSwpNewProfile {
 protected:
  void SetUp() override {
    GuiSwpListSettings::SetUp();
    if (HasFatalFailure()) return;
    settings().addOrReplaceElementWithKey("QUICKSTART", 0);
    ASSERT_NO_FATAL_FAILURE(add_profile("PKG.A", "a", "Full package"));
  }
  // 15011, the progress window shown, then the box of `text` answered.
  void catalogue(const std::string& text, const std::string& reply, const std::string& step) {
    act("menu 15000 15011");
    answer(text, reply, step);
  }
  void answer(const std::string& text, const std::string& reply, const std::string& step) {
    const Json box = kvxtest::wait_box(gui_, text);
    ASSERT_FALSE(box.isNull()) << text << "\n" << kvxtest::shown_frames(gui_);
    const Json dump = gui_.step(artifacts_, step);
    EXPECT_NE(kvxtest::shown_frame(dump, 3000), nullptr) << "the progress window stands while it asks";
    act("press " + std::to_string(box["id"].asInt()) + " " + reply);
  }
  void progress_closed() {
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 3000) == nullptr; }, 30))
        << kvxtest::shown_frames(gui_);
  }
  // The progress bar's value in the progress window of `dump`.
  static int progress(const Json& dump) {
    for (const Json& c : (*kvxtest::shown_frame(dump, 3000))["controls"].items())
      if (c["kind"].asString() == "progress") return static_cast<int>(c["progress"].asInt());
    return -1;
  }
  // The box of `text` shown over the progress window, its dump's progress
  // read, then answered `reply`.
  int progress_and_answer(const std::string& text, const std::string& reply, const std::string& step) {
    const Json box = kvxtest::wait_box(gui_, text);
    EXPECT_FALSE(box.isNull()) << text << "\n" << kvxtest::shown_frames(gui_);
    if (box.isNull()) return -1;
    const int at = progress(gui_.step(artifacts_, step));
    act("press " + std::to_string(box["id"].asInt()) + " " + reply);
    return at;
  }
  bool work_area_empty() const {
    const std::filesystem::path work = dir() / "work";
    return !std::filesystem::exists(work) || std::filesystem::is_empty(work);
  }
  // The add-only flags of the 'AC' blocks sent, in order.
  std::vector<int> add_only_flags() const {
    std::vector<int> out;
    for (const rb_peer::Exchange& e : recorded(0x4143)) out.push_back(co::bytes::load16le(e.sent.data() + 28));
    return out;
  }
  void end_program() {
    ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", "end"));
    EXPECT_EQ(ended(), 0);
  }
  static constexpr const char* kCatalogued = "The change file SW.PKG.A.REF.1 is catalogued.";
  static constexpr const char* kRefused = "You are not authorized to replace a catalogued change file.";
  static constexpr const char* kHeld = "got idle timer tick while still processing";
};

TEST_F(GuiSwpCatalogue, ANewNameIsCataloguedAndAnExistingOneReplacedOnlyWhenTheUserSaysYes) {
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  ASSERT_NO_FATAL_FAILURE(catalogue(kCatalogued, "ok", "catalogued"));
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  const road::Ran ls = qlon({"LS", "SW.PKG.A.*"});
  EXPECT_NE(ls.out.find("SW.PKG.A.REF.1"), std::string::npos) << ls.out;
  EXPECT_TRUE(work_area_empty());
  // Again: the entry exists; No keeps it, Yes replaces it.
  ASSERT_NO_FATAL_FAILURE(catalogue("Do you want to replace the catalogued change file  ?", "no", "replace-no"));
  ASSERT_NO_FATAL_FAILURE(answer(kRefused, "ok", "refused"));
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  ASSERT_NO_FATAL_FAILURE(catalogue("Do you want to replace the catalogued change file  ?", "yes", "replace-yes"));
  ASSERT_NO_FATAL_FAILURE(answer(kCatalogued, "ok", "replaced"));
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  EXPECT_TRUE(work_area_empty());
  EXPECT_NE(qlon({"LS", "SW.PKG.A.*"}).out.find("SW.PKG.A.REF.1"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(end_program());
  const std::vector<int> flags = add_only_flags();
  ASSERT_GE(flags.size(), 3u) << ::testing::PrintToString(flags);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(flags.back(), 0);
  EXPECT_EQ(count("PF"), 2) << ::testing::PrintToString(blocks());
}

TEST_F(GuiSwpCatalogue, WithoutTheReplaceRightAnExistingEntryIsRefusedAndNothingMoreSent) {
  ASSERT_EQ(qlon({"BLD", (dir() / "a.txt").string()}).rc, 0);
  give_profile(rb_blocks::kNoAuthorizeNorActivate);
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  ASSERT_NO_FATAL_FAILURE(catalogue("Your user profile lacks the right to replace catalogued change files.", "ok",
                                    "no-right"));
  ASSERT_NO_FATAL_FAILURE(answer(kRefused, "ok", "refused"));
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  EXPECT_TRUE(work_area_empty());
  ASSERT_NO_FATAL_FAILURE(end_program());
  EXPECT_EQ(add_only_flags(), std::vector<int>{1});
  EXPECT_EQ(count("PF"), 0);
}


// The server's refusals of the upload ('PF' answered so by the test
// build), each in a fresh run: its message, the entry this call made
// taken back, nothing left in the WORK AREA, the progress window closed.
TEST_F(GuiSwpCatalogue, AFailedUploadIsReportedAndTakesBackTheEntryItMade) {
  struct Case {
    const char* answer;
    const char* shown;   // the message's number in the box
    bool again;          // the session restarted and the upload tried twice
  };
  const Case cases[] = {
      {"PF:2101", "KVXCL220E", false},
      {"PF:2110", "KVXCL185E", false},
      {"PF:3001", "KVXSG004E", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_NO_FATAL_FAILURE(start({}, "qlongiprt", 0, {"--answer", c.answer}));
    wait("window 20900");
    act("click 20900 1");
    ASSERT_NO_FATAL_FAILURE(log_on());
    ASSERT_NO_FATAL_FAILURE(catalogue(c.shown, "ok", std::string("refused-") + c.shown));
    ASSERT_NO_FATAL_FAILURE(progress_closed());
    EXPECT_TRUE(work_area_empty());
    EXPECT_EQ(qlon({"LS", "SW.PKG.A.*"}).out.find("SW.PKG.A.REF.1"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(end_program());
    EXPECT_EQ(count("AC"), c.again ? 2 : 1);
    EXPECT_EQ(count("DC"), c.again ? 2 : 1);
    EXPECT_EQ(count("UC"), 0);
    gui_.end();
  }
}

// A replacement whose upload the server then refuses: the call put the
// old entry back, so the catalogued change file stays listed.
TEST_F(GuiSwpCatalogue, AnUploadRefusedAfterAReplacementPutsTheOldEntryBack) {
  ASSERT_EQ(qlon({"BLD", (dir() / "a.txt").string()}).rc, 0);
  ASSERT_NE(qlon({"LS", "SW.PKG.A.*"}).out.find("SW.PKG.A.REF.1"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(start({}, "qlongiprt", 0, {"--answer", "PF:2101"}));
  wait("window 20900");
  act("click 20900 1");
  ASSERT_NO_FATAL_FAILURE(log_on());
  // The profile read (20) when the question came; the build done (60) and
  // the send begun when the upload was refused.
  act("menu 15000 15011");
  EXPECT_EQ(progress_and_answer("Do you want to replace the catalogued change file  ?", "yes", "replace-yes"), 20);
  const int refusedAt = progress_and_answer("KVXCL220E", "ok", "refused-after-replace");
  EXPECT_GE(refusedAt, 60);
  EXPECT_LT(refusedAt, 100);
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  EXPECT_TRUE(work_area_empty());
  const road::Ran ls = qlon({"LS", "SW.PKG.A.*"});
  EXPECT_NE(ls.out.find("SW.PKG.A.REF.1"), std::string::npos) << ls.out;
  ASSERT_NO_FATAL_FAILURE(end_program());
  EXPECT_EQ(count("PF"), 1) << ::testing::PrintToString(blocks());
  EXPECT_EQ(count("UC"), 0);
}

// Products are catalogued ('AM') only for a profile that has some: the
// profile without products sends none.
TEST_F(GuiSwpCatalogue, OnlyAProfileWithProductsCataloguesProducts) {
  ASSERT_NO_FATAL_FAILURE(add_profile("PKG.P", "p", "Full package",
                                      "PRODUCT:\n    TAG: editor\n    REVISION: 2.1\n    FILESET:\n        TAG: core\n"));
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  struct Case {
    int row;
    const char* name;
  };
  for (const Case& c : {Case{0, "PKG.A"}, Case{1, "PKG.P"}}) {
    SCOPED_TRACE(c.name);
    act("click 15000 15001 " + std::to_string(c.row));
    const std::string global = std::string("SW.") + c.name + ".REF.1";
    act("menu 15000 15011");
    EXPECT_EQ(progress_and_answer("The change file " + global + " is catalogued.", "ok", c.name), 100);
    ASSERT_NO_FATAL_FAILURE(progress_closed());
    EXPECT_NE(qlon({"LS", global}).out.find(global), std::string::npos);
    EXPECT_TRUE(work_area_empty());
  }
  ASSERT_NO_FATAL_FAILURE(end_program());
  const std::vector<std::string> sent = blocks();
  // One product of one fileset: its blocks all after PKG.P's 'AC'.
  const auto first = std::find(sent.begin(), sent.end(), "AC");
  ASSERT_NE(first, sent.end()) << ::testing::PrintToString(sent);
  const auto second = std::find(first + 1, sent.end(), "AC");
  EXPECT_EQ(std::count(sent.begin(), second, "AM"), 0) << ::testing::PrintToString(sent);
  EXPECT_GE(std::count(second, sent.end(), "AM"), 1) << ::testing::PrintToString(sent);
}

// The server's repository a plain file: the server refuses the entry's
// local name, so nothing is catalogued or sent after it, and the WORK
// AREA is left empty.
TEST_F(GuiSwpCatalogue, AnUnwritableRepositoryIsRefusedAtTheEntryAndNothingIsLeft) {
  std::filesystem::remove_all(repos());
  std::ofstream(repos()) << "not a directory";
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  act("menu 15000 15011");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() == 1; }, 30)) << kvxtest::shown_frames(gui_);
  const Json box = gui_.step(artifacts_, "repository-unwritable")["boxes"][0];
  EXPECT_NE(box["text"].asString().find("KVXCLJ72E"), std::string::npos) << box["text"].asString();
  act("press " + std::to_string(box["id"].asInt()) + " ok");
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  EXPECT_TRUE(work_area_empty());
  EXPECT_EQ(qlon({"LS", "SW.PKG.A.*"}).out.find("SW.PKG.A.REF.1"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(end_program());
  EXPECT_EQ(count("AC"), 1);
  for (const char* code : {"DC", "PF", "UC"}) EXPECT_EQ(count(code), 0) << code << ::testing::PrintToString(blocks());
}

// 0x5050 from the upload asks KVXSG037W; Yes uncatalogues (entry and
// file) and runs once more; a second 0x5050 is only reported (the code's
// own message, whatever its answer): no third run.
TEST_F(GuiSwpCatalogue, AnUploadAnsweredCataloguedAlreadyIsRecataloguedOnceOnYes) {
  ASSERT_NO_FATAL_FAILURE(start({}, "qlongiprt", 0, {"--answer", "PF:5050"}));
  wait("window 20900");
  act("click 20900 1");
  ASSERT_NO_FATAL_FAILURE(log_on());
  ASSERT_NO_FATAL_FAILURE(catalogue("KVXSG037W", "yes", "recatalogue"));
  ASSERT_TRUE(kvxtest::gui_wait([&] {
    const Json dump = gui_.dump();
    return dump["boxes"].size() == 1 && dump["boxes"][0]["id"].asInt() != 1;
  }, 30)) << kvxtest::shown_frames(gui_);
  ASSERT_NO_FATAL_FAILURE(answer("KVXSG037W", "yes", "second-reported"));
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  EXPECT_TRUE(work_area_empty());
  ASSERT_NO_FATAL_FAILURE(end_program());
  EXPECT_EQ(count("AC"), 2);
  EXPECT_EQ(count("PF"), 2);
  // Each failed run took its own entry back; Yes removed the catalogued
  // file once between them.
  EXPECT_EQ(count("DC"), 3) << ::testing::PrintToString(blocks());
}

// The progress window at each of its marks, seen through the port while
// the cataloguing thread is held at a block (the test build's --hold, its
// gate file opened by the test once the step's PNG is taken): 0 during
// the cataloguing's reconnect (its 'ON', the logon's being the first),
// 20 with the profile read and its entry sent ('AC'), 60 with the change
// file built and its upload begun ('PF'); then 100 with KVXSG028I, and
// command 1 closing the window.
TEST_F(GuiSwpCatalogue, TheProgressWindowShowsEachMarkWhileTheCataloguingStandsThere) {
  struct Mark {
    const char* block;  // the held block: its code and number
    int percent;
  };
  const Mark marks[] = {{"ON#2", 0}, {"AC#1", 20}, {"PF#1", 60}};
  std::vector<std::string> holds;
  for (const Mark& m : marks) holds.insert(holds.end(), {"--hold", m.block, (dir() / m.block).string()});
  ASSERT_NO_FATAL_FAILURE(start({}, "qlongiprt", 0, holds));
  wait("window 20900");
  act("click 20900 1");
  ASSERT_NO_FATAL_FAILURE(log_on());
  act("menu 15000 15011");
  for (const Mark& m : marks) {
    SCOPED_TRACE(m.block);
    const std::string held = std::string("held ") + m.block + "\n";
    ASSERT_TRUE(kvxtest::gui_wait([&] { return output().find(held) != std::string::npos; }, 30)) << output();
    // The thread's last value reaches the window through the GUI thread.
    int shown = -1;
    kvxtest::gui_wait([&] {
      const Json dump = gui_.dump();
      shown = kvxtest::shown_frame(dump, 3000) != nullptr ? progress(dump) : -1;
      return shown == m.percent;
    }, 10);
    EXPECT_EQ(shown, m.percent) << kvxtest::shown_frames(gui_);
    gui_.step(artifacts_, "progress-" + std::to_string(m.percent));
    std::ofstream(dir() / m.block).flush();
  }
  EXPECT_EQ(progress_and_answer(kCatalogued, "ok", "progress-100"), 100);
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  EXPECT_NE(qlon({"LS", "SW.PKG.A.*"}).out.find("SW.PKG.A.REF.1"), std::string::npos);
  EXPECT_TRUE(work_area_empty());
  ASSERT_NO_FATAL_FAILURE(end_program());
}


// qlongipr at a workstation of the server (a client installation whose
// sessions reach the server over TCP/IP), the server's programs stopped
// the way the kit ends them after the logon: the cataloguing's reconnect
// fails, the user is told the server cannot be reached, the progress
// window closes, and nothing is catalogued once the server is back.
class GuiSwpCatalogueAtWorkstation : public GuiSwpCatalogue {
 protected:
  static constexpr const char* kWorkstation = "SWPWS";
  // The server's programs, the workstation registered at it, and
  // qlongipr there logged on over PKG.A's profile.
  void started_at_workstation() {
    ASSERT_NO_FATAL_FAILURE(start_server_and_agent());
    const road::Ran added = qlon({"ADDTG", kWorkstation, "-S", kWorkstation, "-B", "UI"});
    ASSERT_EQ(added.rc, 0) << added.out << log();
    ASSERT_NO_FATAL_FAILURE(workstation_.make(kWorkstation, kServer, "127.0.0.1", own_port()));
    workstation_.as_installation([&] {
      settings().addOrReplaceElementWithKey("QUICKSTART", 0);
      corbel::IProfile(kSwProfileIndex, kSwProfileApplication)
          .addOrReplaceElementWithKey("PKG.A", (dir() / "a.prf").string() + " 0 Full package");
      start();
    });
    if (HasFatalFailure()) return;
    wait("window 20900");
    act("click 20900 1");
    ASSERT_NO_FATAL_FAILURE(log_on());
  }
  void stop_server() {
    const std::pair<road::Program*, const char*> programs[] = {
        {&agent_, "kvxcmps"}, {&sched_, "kvxschd"}, {&rhmn_, "kvxrhmn"}};
    for (const auto& [program, name] : programs) ASSERT_EQ(program->stop(), 0) << name << "\n" << log();
  }
  bool workstation_work_area_empty() const { return std::filesystem::is_empty(workstation_.dir() / "work"); }
  kvxtest::GuiWorkstation workstation_;
};

TEST_F(GuiSwpCatalogueAtWorkstation, WithTheServerStoppedTheCataloguingSaysSoAndNothingIsCatalogued) {
  ASSERT_NO_FATAL_FAILURE(started_at_workstation());
  ASSERT_NO_FATAL_FAILURE(stop_server());
  act("menu 15000 15011");
  const Json box = kvxtest::wait_box(gui_, "KVXSG004E");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "server-stopped");
  const std::string expected = fill_message(sw_catalog_text(ctx_, KVXSG004E), {kServer});
  EXPECT_NE(box["text"].asString().find(expected), std::string::npos) << box["text"].asString() << "\n" << expected;
  act("press " + std::to_string(box["id"].asInt()) + " ok");
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  EXPECT_TRUE(workstation_work_area_empty());
  ASSERT_NO_FATAL_FAILURE(start_server_and_agent());
  EXPECT_EQ(qlon({"LS", "SW.PKG.A.*"}).out.find("SW.PKG.A.REF.1"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(end_program());
  // The logon, then the reconnect that found no server; nothing after it.
  EXPECT_EQ(count("ON"), 2) << ::testing::PrintToString(blocks());
  for (const char* code : {"AC", "PF", "UC"}) EXPECT_EQ(count(code), 0) << code << ::testing::PrintToString(blocks());
}

// The server's own check of the replace right, whatever a client decided:
// the 'AC' a GUI sends after its user said Yes to replacing (check 0, the
// entry as the cataloguing builds it from the profile), sent from a
// session of the low-rights user on the server machine, as qlongipr
// there sends it (the local road: the server's dispatcher in this
// process). Without 0x40 the server refuses to let the entry take the
// file it holds, and the catalog stays as it was; with no right at all the
// catalogue itself is refused.
TEST_F(GuiSwpCatalogue, AReplacingCatalogueFromASessionWithoutTheReplaceRightIsRefusedByTheServer) {
  ASSERT_EQ(qlon({"BLD", (dir() / "a.txt").string()}).rc, 0);
  const std::string catalogued = qlon({"LS", "SW.PKG.*"}).out;
  ASSERT_NE(catalogued.find("SW.PKG.A.REF.1"), std::string::npos) << catalogued;
  // The local road loads the dispatcher by its name, found beside the
  // programs; this process is not there, so the build's copy is loaded
  // first and the road's load finds it loaded.
  void* dispatcher = ::dlopen((bin() + "/libkvxrh.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(dispatcher, nullptr) << ::dlerror();
  struct Case {
    const char* what;
    const std::vector<uint8_t>& rights;
    const char* global;  // the entry's global name; its local name is the stored file of PKG.A's
    uint16_t rc;
    uint16_t message;  // what the GUI shows for the code
  };
  const Case cases[] = {
      {"a new name over the stored file", rb_blocks::kNoAuthorizeNorActivate, "SW.PKG.Z.REF.1", UC_RC_FILE_EXISTS,
       KVXCL235E},
      {"the catalogued name", rb_blocks::kNoAuthorizeNorActivate, "SW.PKG.A.REF.1", FS_RC_EXISTS, KVXSG037W},
      {"no right at all", rb_blocks::kNoRight, "SW.PKG.Z.REF.1", RB_RC_NOT_AUTH, KVXCL130E},
  };
  const std::filesystem::path text = dir() / "replacing.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t put = rb_blocks::put_profile(ctx_, names_.low_profile, c.rights);
    ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
    msg_test::write_file(text, road::one_file_profile(c.global, "A replacement", (repos() / "a").string(),
                                                      text.string(), "/opt/a.txt"));
    rb_blocks::On start_args(kServer, names_.low_user, RB_CLIENT_UI, 2, 0);
    start_args.server = kServer;
    rb_blocks::Bytes start = rb_blocks::on_block(start_args);
    ASSERT_EQ(rb_api(ctx_, start.data()), 0) << log();
    const uint32_t handle = rb_blocks::u32(start, RB_OFF_HANDLE);
    rb_blocks::Bytes check =
        rb_blocks::pw_block(ctx_, handle, names_.low_password, RB_NOPW_FLG, co_tcb(ctx_)->rbh_scramble_key);
    ASSERT_EQ(rb_api(ctx_, check.data()), 0) << log();
    cf_summary cf{};
    ASSERT_EQ(uc_read_prof(ctx_, text.string().c_str(), &cf, nullptr, nullptr, 0, 0), 0);
    cat_entry entry{};
    cc_map_cf_cat(ctx_, &entry, &cf.envelope.global_name, CC_MAP_TO_CAT);
    entry.dak_mask = cf.envelope.dak;
    entry.cf_flags = cf.envelope.flags;
    entry.not_committed = 1;
    uc_clear_cf(ctx_, &cf);
    const uint16_t rc = write_cat(ctx_, start.data() + RB_OFF_HANDLE, &entry, 0);
    rb_blocks::Bytes off = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle, 0);
    EXPECT_EQ(rb_api(ctx_, off.data()), 0);
    EXPECT_EQ(rc, c.rc) << std::hex << rc;
    const SwRcMessage shown = sw_rc_message(ctx_, rc, kServer);
    EXPECT_EQ(shown.entry.number, c.message) << std::hex << shown.entry.number;
    EXPECT_EQ(qlon({"LS", "SW.PKG.*"}).out, catalogued);
  }
}

// A profile made from the browser's selected entry: the full notebook
// over its change file, saved; question 5073 answered No makes nothing,
// Yes opens the new-profile dialog with OK enabled at once.
// The catalog browser open beside a cataloguing that waits on the user:
// the worker holds the session, so the browser's ticks skip until it ends.
TEST_F(GuiSwpCatalogue, TheBrowsersTimerKeepsOffTheSessionWhileACataloguingHoldsIt) {
  trace_own();
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  ASSERT_NO_FATAL_FAILURE(catalogue(kCatalogued, "ok", "catalogued"));
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  act("menu 15000 15038");
  wait("window 101");
  act("menu 15000 15011");
  const Json box = kvxtest::wait_box(gui_, "Do you want to replace the catalogued change file  ?");
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
  const std::chrono::milliseconds tick(SwCatalogWindow::kTickMs);
  std::this_thread::sleep_for(3 * tick + tick / 2);
  gui_.step(artifacts_, "browser-beside-the-question");
  act("press " + std::to_string(box["id"].asInt()) + " no");
  ASSERT_NO_FATAL_FAILURE(answer(kRefused, "ok", "refused"));
  ASSERT_NO_FATAL_FAILURE(progress_closed());
  std::this_thread::sleep_for(2 * tick);
  ASSERT_NO_FATAL_FAILURE(end_program());
  const std::string trace = traced();
  size_t skipped = 0;
  for (size_t at = trace.find(kHeld); at != std::string::npos; at = trace.find(kHeld, at + 1)) ++skipped;
  EXPECT_GE(skipped, 2u) << "the ticks while the worker waited on the question";
  EXPECT_NE(trace.find("doing idle processing", trace.rfind(kHeld)), std::string::npos)
      << "after the cataloguing the ticks step again";
}

TEST_F(GuiSwpBrowse, AProfileFromACatalogEntryIsCreatedOnlyWhenTheQuestionIsAnsweredYes) {
  struct Case {
    const char* request;  // the browser's Browse or the profile list's 15036
    const char* reply;
    const char* step;
    const char* name;
    std::vector<std::string> listed;  // after the create, sorted
  };
  for (const Case& c :
       {Case{"menu 101 22301", "no", "browse-no", "", {}},
        Case{"menu 101 22301", "yes", "browse-yes", "FROMCAT", {"FROMCAT|QLONUPD.0|1002|selected"}},
        Case{"menu 15000 15036", "yes", "new-from-catalog-yes", "BYMENU",
             {"BYMENU|QLONUPD.1|1002|selected", "FROMCAT|QLONUPD.0|1002|selected"}}}) {
    const char* reply = c.reply;
    SCOPED_TRACE(c.step);
    ASSERT_NO_FATAL_FAILURE(browse_opened());
    act("click 101 102 0");
    act(c.request);
    wait("window 15200");
    act("close 15200");
    const Json box = kvxtest::wait_box(gui_, "The profile is configured.");
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
    gui_.step(artifacts_, std::string("go-on-") + c.step);
    act("press " + std::to_string(box["id"].asInt()) + " " + reply);
    if (std::string(reply) == "yes") {
      wait("window 15100");
      const Json dialog = gui_.step(artifacts_, std::string("from-catalog-dialog-") + c.step);
      const Json& frame = *kvxtest::shown_frame(dialog, 15100);
      EXPECT_TRUE(frame["controls"].withId(15107)["enabled"].asBool());
      EXPECT_TRUE(frame["controls"].withId(15113)["checked"].asBool());
      act(std::string("text 15100 15103 ") + c.name);
      act("click 15100 15110");
      act("click 15100 15107");
      ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15100) == nullptr; }, 30));
      EXPECT_EQ(rows(gui_.step(artifacts_, std::string("created-") + c.step)), c.listed);
    } else {
      ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 30));
      EXPECT_EQ(kvxtest::shown_frame(gui_.dump(), 15100), nullptr);
      EXPECT_TRUE(rows(gui_.dump()).empty());
    }
    ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", std::string("end-") + c.step));
    EXPECT_EQ(ended(), 0);
    gui_.end();
  }
}

// The Remote directories and compression pages of a full profile opened
// from the list: two directories added, the refusals 5078, 5077 and, at
// the 17th, 5079; a compression program with parameters (a blank name
// refused at Close with 5915); the profile saved, built and listed with
// `qlon LSCF`, and opened again; USERPGM.DAT holding the name.
class GuiSwpRemoteAndCompression : public GuiSwpNewProfile {
 protected:
  static constexpr int kBook = 32776;
  void SetUp() override {
    GuiSwpNewProfile::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(add_profile("PKG.F", "f", "Full package"));
    ASSERT_NO_FATAL_FAILURE(restart());
  }
  const Json& notebook_control(const Json& dump, int id) {
    return (*kvxtest::shown_frame(dump, 15200))["controls"].withId(id);
  }
  // The profile PKG.F (the list's second row) in its notebook.
  void opened() {
    act("click 15000 15001 1");
    act("menu 15000 15010");
    wait("window 15200");
  }
  // The page of window `page` on top, turned to through the status
  // line's arrows as a user does (the tabs of the later pages are out of
  // sight).
  void turn_to(int page) {
    const auto on_top = [&](int& top, int& wanted) {
      const Json book = notebook_control(gui_.dump(), kBook);
      top = static_cast<int>(book["page"].asInt());
      wanted = -1;
      for (size_t i = 0; i < book["pages"].size(); ++i)
        if (book["pages"][i]["window"].asInt() == page) wanted = static_cast<int>(i);
    };
    int top = 0, wanted = 0;
    on_top(top, wanted);
    ASSERT_GE(wanted, 0) << page;
    while (top != wanted) {
      const int from = top;
      act(std::string("turn 15200 32776 ") + (wanted > top ? "forward" : "back"));
      ASSERT_TRUE(kvxtest::gui_wait([&] { return on_top(top, wanted), top != from; }, 30)) << "page " << from;
    }
  }
  // The help button of the page on top shows the page's own panel.
  void helped(int page) {
    act("click 15200 " + std::to_string(notebook_control(gui_.dump(), kBook)["page"].asInt()) + "/15206");
    ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == page; }, 10)) << gui_.dump()["help"].asInt();
    gui_.step(artifacts_, "help-" + std::to_string(page));
    act("close 30000");
  }
  // The five fields typed, then Add.
  void typed_and_added(const std::array<std::string, 5>& values) {
    for (size_t i = 0; i < values.size(); ++i)
      if (!values[i].empty()) fill(kFields[i], values[i]);
    act("click 15200 6802");
  }
  std::vector<std::string> directory_rows(const Json& dump) {
    std::vector<std::string> out;
    for (const Json& row : notebook_control(dump, 6821)["rows"].items()) {
      std::string line;
      for (const std::string& cell : row["cells"].strings()) line += cell + "|";
      out.push_back(line);
    }
    return out;
  }
  // The refusal's box shown, its PNG, then OK: its text.
  std::string refused(const std::string& step) {
    const Json box = kvxtest::wait_box(gui_);
    if (box.isNull()) return "(no box)";
    gui_.step(artifacts_, step);
    act("press " + std::to_string(box["id"].asInt()) + " ok");
    EXPECT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 30));
    return box["text"].asString();
  }
  static constexpr int kFields[] = {6809, 6810, 6811, 6812, 6813};
  static constexpr const char* kNameMissing = "Name the compression program, or choose LZW or SNA compression.";
};

TEST_F(GuiSwpRemoteAndCompression, DirectoriesAndAProgramAreSavedBuiltListedAndShownAgain) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_NO_FATAL_FAILURE(turn_to(18211));
  Json dump = gui_.step(artifacts_, "remote-empty");
  EXPECT_FALSE(notebook_control(dump, 6802)["enabled"].asBool());
  ASSERT_NO_FATAL_FAILURE(typed_and_added({"fs1", "/export/a", "ro", "/mnt/a", "soft"}));
  ASSERT_NO_FATAL_FAILURE(typed_and_added({"fs1", "/export/b", "", "/mnt/b", ""}));
  dump = gui_.step(artifacts_, "remote-two");
  EXPECT_EQ(directory_rows(dump),
            (std::vector<std::string>{"fs1|/export/a|ro|/mnt/a|soft|", "fs1|/export/b||/mnt/b||"}));
  EXPECT_EQ(notebook_control(dump, 6809)["text"].asString(), "");

  // The same server's directory again, then a listed mount in capitals:
  // refused, the fields kept, the focus on the field to mend.
  ASSERT_NO_FATAL_FAILURE(typed_and_added({"fs1", "/export/a", "", "/mnt/new", ""}));
  EXPECT_EQ(refused("remote-5078"), "This exported directory of this server is already listed.");
  dump = gui_.dump();
  EXPECT_EQ(directory_rows(dump).size(), 2u);
  EXPECT_EQ(notebook_control(dump, 6812)["text"].asString(), "/mnt/new");
  EXPECT_TRUE(notebook_control(dump, 6810)["focus"].asBool());
  fill(6810, "/export/c");
  fill(6812, "/MNT/B");
  act("click 15200 6802");
  EXPECT_EQ(refused("remote-5077"), "This mounted file system is already listed.");
  dump = gui_.dump();
  EXPECT_EQ(directory_rows(dump).size(), 2u);
  EXPECT_TRUE(notebook_control(dump, 6812)["focus"].asBool());

  // Up to 16, then the 17th refused.
  for (int i = 3; i <= 16; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(typed_and_added({"fs" + n, "/export/" + n, "", "/mnt/" + n, ""}));
  }
  ASSERT_EQ(directory_rows(gui_.step(artifacts_, "remote-sixteen")).size(), 16u);
  ASSERT_NO_FATAL_FAILURE(typed_and_added({"fs17", "/export/17", "", "/mnt/17", ""}));
  EXPECT_EQ(refused("remote-5079"), "No more than 16 remote directories can be listed.");
  EXPECT_EQ(directory_rows(gui_.dump()).size(), 16u);

  // A program chosen: its name and parameters come on; left blank, the
  // close is refused on this page.
  ASSERT_NO_FATAL_FAILURE(turn_to(5906));
  dump = gui_.step(artifacts_, "compression-lzw");
  EXPECT_TRUE(notebook_control(dump, 5907)["checked"].asBool());
  EXPECT_FALSE(notebook_control(dump, 5910)["enabled"].asBool());
  act("click 15200 5909");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return notebook_control(gui_.dump(), 5910)["enabled"].asBool(); }, 30));
  act("close 15200");
  EXPECT_EQ(refused("compression-5915"), kNameMissing);
  dump = gui_.dump();
  ASSERT_NE(kvxtest::shown_frame(dump, 15200), nullptr);
  const Json& book = notebook_control(dump, kBook);
  EXPECT_EQ(book["pages"][book["page"].asInt()]["window"].asInt(), 5906);
  act("text 15200 5910 ZIPPER");
  act("text 15200 5912 -9 -q");
  dump = gui_.step(artifacts_, "compression-program");
  EXPECT_EQ(notebook_control(dump, 5910)["text"].asString(), "ZIPPER");
  EXPECT_EQ(notebook_control(dump, 5912)["text"].asString(), "-9 -q");
  const std::filesystem::path file = dir() / "f.prf";
  const std::string before = contents(file);
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15200) == nullptr; }, 30))
      << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return contents(file) != before; }, 30));
  EXPECT_EQ(contents(data() / "USERPGM.DAT"), "ZIPPER\n");

  // Built and listed: the directories in their order, the program with
  // its parameters.
  const road::Ran bld = qlon({"BLD", file.string()});
  ASSERT_EQ(bld.rc, 0) << bld.out;
  const road::Ran listed = qlon({"LSCF", "SW.PKG.F.REF.1"});
  ASSERT_EQ(listed.rc, 0) << listed.out;
  EXPECT_NE(listed.out.find("ZIPPER -9 -q"), std::string::npos) << listed.out;
  size_t at = 0;
  for (const char* expected : {"fs1", "/export/a", "ro", "/mnt/a", "soft", "fs1", "/export/b", "/mnt/b", "fs16"}) {
    at = listed.out.find(expected, at);
    ASSERT_NE(at, std::string::npos) << expected << "\n" << listed.out;
  }
  size_t blocks = 0;
  for (size_t p = listed.out.find("REMOTE DIRECTORY"); p != std::string::npos;
       p = listed.out.find("REMOTE DIRECTORY", p + 1))
    ++blocks;
  EXPECT_EQ(blocks, 16u) << listed.out;

  // Opened again: both pages as saved, the name offered from the file.
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_NO_FATAL_FAILURE(turn_to(18211));
  dump = gui_.step(artifacts_, "remote-reopened");
  const std::vector<std::string> rows = directory_rows(dump);
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows[0], "fs1|/export/a|ro|/mnt/a|soft|");
  EXPECT_EQ(rows[1], "fs1|/export/b||/mnt/b||");
  ASSERT_NO_FATAL_FAILURE(helped(18211));
  ASSERT_NO_FATAL_FAILURE(turn_to(5906));
  ASSERT_NO_FATAL_FAILURE(helped(5906));
  dump = gui_.step(artifacts_, "compression-reopened");
  EXPECT_TRUE(notebook_control(dump, 5909)["checked"].asBool());
  EXPECT_EQ(notebook_control(dump, 5910)["text"].asString(), "ZIPPER");
  EXPECT_EQ(notebook_control(dump, 5910)["items"].strings(), (std::vector<std::string>{"ZIPPER"}));
  EXPECT_EQ(notebook_control(dump, 5912)["text"].asString(), "-9 -q");
  // Cancel of the bar of the page on top.
  act("click 15200 " + std::to_string(notebook_control(dump, kBook)["page"].asInt()) + "/15205");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15200) == nullptr; }, 30));
}

}  // namespace

namespace {

// The notebook's install programs, options, variables and prerequisites
// as a packager fills them: a full profile opened from the profile list,
// each page filled by its ids, Close, and the profile's new lines; then
// `qlon BLD`, `LSCF`, `INST`, `LSCM` and `LSRQ` as the oracles of what the
// agent of the server's own machine makes of it. The page tabs are found
// by their canvases, so that pages added in between move nothing here.
class GuiSwpPrograms : public GuiSwpCatalogue {
 protected:
  static constexpr int kNotebook = 32776;
  static constexpr int kDialog = 15600;
  // The script object's profile, in the index as a full package.
  void SetUp() override {
    GuiSwpListSettings::SetUp();
    if (HasFatalFailure()) return;
    settings().addOrReplaceElementWithKey("QUICKSTART", 0);
    const std::filesystem::path script = dir() / "setup.sh";
    msg_test::write_file(script, "#!/bin/sh\necho \"$@\" >\"$(dirname \"$0\")/marker\"\n");
    const std::filesystem::path text = dir() / "r.txt";
    msg_test::write_file(text, road::one_file_profile("SW.PKG.R.REF.1", "PKG.R", (repos() / "r").string(),
                                                      script.string(), "/opt/road/setup.sh"));
    cf_summary cf{};
    ASSERT_EQ(uc_read_prof(ctx_, text.string().c_str(), &cf, nullptr, nullptr, 0, 0), 0);
    ASSERT_EQ(uc_write_prof(ctx_, profile().string().c_str(), &cf, nullptr, 0, 0, 0, nullptr), 0);
    uc_clear_cf(ctx_, &cf);
    corbel::IProfile(kSwProfileIndex, kSwProfileApplication)
        .addOrReplaceElementWithKey("PKG.R", profile().string() + " 0 Full package");
  }
  std::filesystem::path profile() const { return dir() / "r.prf"; }
  // The profile opened in the notebook through the list's Open.
  void opened() {
    act("menu 15000 15010");
    wait("window 15200");
  }
  const Json& notebook(const Json& dump) { return (*kvxtest::shown_frame(dump, 15200))["controls"].withId(kNotebook); }
  // The top page's index, and that of the page of `canvas` (-1: none).
  std::pair<int, int> pages(int canvas) {
    const Json dump = gui_.dump();
    const Json& book = notebook(dump);
    int at = -1;
    for (size_t i = 0; i < book["pages"].size(); ++i)
      if (book["pages"][i]["window"].asInt() == canvas) at = static_cast<int>(i);
    return {static_cast<int>(book["page"].asInt()), at};
  }
  // The page of that canvas on top, turned to by the status line's arrows
  // as a user does (the tabs of the later pages lie beyond the tab row).
  void turn_to(int canvas) {
    for (int turns = 0; turns < 30; ++turns) {
      const auto [top, at] = pages(canvas);
      ASSERT_GE(at, 0) << "no page " << canvas;
      if (top == at) return;
      act(std::string("turn 15200 ") + std::to_string(kNotebook) + (at > top ? " forward" : " back"));
      ASSERT_TRUE(kvxtest::gui_wait([&, top = top] { return pages(canvas).first != top; }, 10)) << canvas;
    }
    FAIL() << "page " << canvas << " never on top";
  }
  static const Json& in(const Json& dump, int frame, int id) {
    return (*kvxtest::shown_frame(dump, frame))["controls"].withId(id);
  }
  std::vector<std::string> prerequisites() {
    const Json dump = gui_.dump();
    return in(dump, 15200, 15340)["lines"].strings();
  }
  // New software pressed, the dialog shown.
  void dialog_opened() {
    act("click 15200 15339");
    wait("window " + std::to_string(kDialog));
  }
  void dialog_gone() {
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kDialog) == nullptr; }, 30))
        << kvxtest::shown_frames(gui_);
  }
  // The dialog's form chosen and its fields typed ({id, text}).
  void typed(int form, const std::vector<std::pair<int, std::string>>& fields) {
    act("select 15600 15602 " + std::to_string(form));
    for (const auto& [id, text] : fields) act("text 15600 " + std::to_string(id) + " " + text);
  }
  // The boxes shown, each answered; their texts.
  std::vector<std::string> boxes_answered() {
    std::vector<std::string> texts;
    for (int guard = 0; guard < 5; ++guard) {
      if (!kvxtest::gui_wait([&] { return gui_.dump()["boxes"].size() > 0; }, guard == 0 ? 10 : 1)) break;
      const Json box = gui_.dump()["boxes"][0];
      texts.push_back(box["text"].asString());
      const int64_t id = box["id"].asInt();
      act("press " + std::to_string(id) + " ok");
      kvxtest::gui_wait([&] { return gui_.dump()["boxes"].withId(id).isNull(); }, 10);
    }
    return texts;
  }
  // The lines of `after` not in `before`, and those of `before` gone, with
  // their column blanks squeezed.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::string squeezed;
      for (const char c : line)
        if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
      out.push_back(squeezed);
    }
    return out;
  }
  static std::vector<std::string> only_in(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    for (const std::string& line : a)
      if (std::find(b.begin(), b.end(), line) == b.end()) out.push_back(line);
    return out;
  }
  // The server's own target's hardware record: one parameter.
  void own_hardware(const char* name, const char* value) {
    auto hw = std::make_unique<DB_TARGET_HW>();
    std::memset(hw.get(), 0, sizeof *hw);
    co::bytes::field_put(hw->target_name, kServer);
    co::bytes::field_put(hw->hw[0].name, name);
    co::bytes::field_put(hw->hw[0].value, value);
    hw->num_hw = 1;
    const char* key = hw->target_name;
    const uint16_t rc = db_put(ctx_, DB_THW, 1, &key, hw.get(), sizeof *hw);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  bool installed(const std::string& cf) {
    return road::has(qlon({"LSCM", cf, "-W", kServer, "-L"}).out, "Status: INSTALLED");
  }
  // INST of `cf` on the server's own target: its output.
  std::string install(const std::string& cf, const std::vector<std::string>& options = {}) {
    std::vector<std::string> words = {"INST", cf, "-W", kServer};
    words.insert(words.end(), options.begin(), options.end());
    const road::Ran inst = qlon(words);
    EXPECT_EQ(inst.rc, 0) << inst.out << log();
    return inst.out;
  }
};

TEST_F(GuiSwpPrograms, AFullProfileFilledOnItsPagesIsBuiltAndInstalledAndAMissingPrerequisiteRefused) {
  ASSERT_NO_FATAL_FAILURE(build("SW.BASE.REF.1", "base"));
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  const std::string before = contents(profile());
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_NO_FATAL_FAILURE(turn_to(7041));
  fill(15252, "$(ROAD)/setup.sh");
  fill(15254, "-q -v");
  gui_.step(artifacts_, "install-programs");
  ASSERT_NO_FATAL_FAILURE(turn_to(7131));
  act("click 15200 15371");
  act("click 15200 15451");
  const Json options = gui_.step(artifacts_, "options");
  EXPECT_FALSE(in(options, 15200, 15371)["checked"].asBool());
  EXPECT_TRUE(in(options, 15200, 15451)["checked"].asBool());
  ASSERT_NO_FATAL_FAILURE(turn_to(7091));
  fill(15326, "ROAD");
  fill(15327, "/opt/road");
  act("click 15200 15328");
  gui_.step(artifacts_, "variables");
  ASSERT_NO_FATAL_FAILURE(turn_to(7111));
  fill(15348, "RAM");
  act("select 15200 15350 4");
  fill(15352, "256");
  act("click 15200 15354");
  EXPECT_EQ(in(gui_.step(artifacts_, "hardware"), 15200, 15357)["lines"].strings(),
            std::vector<std::string>{"RAM >= 256"});
  ASSERT_NO_FATAL_FAILURE(turn_to(7101));
  const Json software = gui_.step(artifacts_, "software");
  ASSERT_EQ(in(software, 15200, 15342)["lines"].strings(), std::vector<std::string>{"SW.BASE.REF.1"});
  act("select 15200 15342 0");
  act("click 15200 15337");
  ASSERT_NO_FATAL_FAILURE(dialog_opened());
  typed(0, {{15209, "SW.TYPED"}, {15211, "1"}});
  gui_.step(artifacts_, "add-software");
  act("click 15600 4");
  ASSERT_NO_FATAL_FAILURE(dialog_gone());
  const Json added = gui_.step(artifacts_, "prerequisites");
  EXPECT_EQ(in(added, 15200, 15340)["lines"].strings(), (std::vector<std::string>{"SW.BASE.REF.1", "SW.TYPED.REF.1"}));
  EXPECT_TRUE(in(added, 15200, 15342)["lines"].strings().empty());
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15200) == nullptr; }, 30))
      << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return contents(profile()) != before; }, 30));
  const std::string after = contents(profile());
  EXPECT_EQ(only_in(lines_of(after), lines_of(before)),
            (std::vector<std::string>{"SOFTWARE PREREQUISITE: SW.BASE.REF.1", "SOFTWARE PREREQUISITE: SW.TYPED.REF.1",
                                      "HARDWARE PREREQUISITE: RAM >= 256", "DEFAULT TOKEN: ROAD(ALL) = /opt/road",
                                      "REMOVABLE: NO", "AUTHORIZE: ALL", "POST-INSTALL: $(ROAD)/setup.sh -q -v"}))
      << after;
  EXPECT_EQ(only_in(lines_of(before), lines_of(after)), (std::vector<std::string>{"REMOVABLE: YES", "AUTHORIZE: NONE"}))
      << after;

  const road::Ran bld = qlon({"BLD", profile().string()});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  const road::Ran lscf = qlon({"LSCF", "SW.PKG.R.REF.1", "-L"});
  for (const char* shown : {"$(ROAD)/setup.sh -q -v", "SW.BASE.REF.1", "SW.TYPED.REF.1", "RAM", "ROAD"})
    EXPECT_TRUE(road::has(lscf.out, shown)) << shown << "\n" << lscf.out;
  ASSERT_NO_FATAL_FAILURE(own_hardware("RAM", "512"));
  start_server_and_agent();
  if (HasFatalFailure()) return;
  install("SW.BASE.REF.1");
  ASSERT_TRUE(road::wait_until([&] { return installed("SW.BASE.REF.1"); }, 120)) << log();
  // SW.TYPED.REF.1 is nowhere yet: the server's checks refuse the install
  // as it comes, saying why, so that no request of it is listed.
  const road::Ran refused = qlon({"INST", "SW.PKG.R.REF.1", "-W", kServer, "-N"});
  EXPECT_NE(refused.rc, 0);
  EXPECT_TRUE(road::has(refused.out, "KVXVL010E: The prerequisite SW.TYPED.REF.1 of SW.PKG.R.REF.1 is not installed"))
      << refused.out;
  const std::string listed = qlon({"LSRQ", "-A", "-L"}).out;
  EXPECT_TRUE(road::has(listed, "Object name  . . . . . . . . . . : SW.BASE.REF.1")) << listed;
  EXPECT_FALSE(road::has(listed, "SW.PKG.R.REF.1")) << listed;
  EXPECT_FALSE(installed("SW.PKG.R.REF.1"));
  EXPECT_FALSE(std::filesystem::exists(sandbox() / "opt/road/marker"));
  ASSERT_NO_FATAL_FAILURE(build("SW.TYPED.REF.1", "typed"));
  install("SW.TYPED.REF.1");
  ASSERT_TRUE(road::wait_until([&] { return installed("SW.TYPED.REF.1"); }, 120)) << log();
  install("SW.PKG.R.REF.1", {"-N"});
  EXPECT_TRUE(road::wait_until([&] { return installed("SW.PKG.R.REF.1"); }, 120))
      << qlon({"LSRQ", "-A", "-L"}).out << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/road/setup.sh"), msg_test::read_file(dir() / "setup.sh"));
  const std::string marker = msg_test::read_file(sandbox() / "opt/road/marker");
  EXPECT_EQ(marker.rfind("-q -v ", 0), 0u) << marker;
}

// The add-software dialog over the Software prerequisites page: the
// checks of its parts in their order, the names the build refuses, the
// names taken (each one line of the list, once), and the ways out that
// add nothing; the prerequisites then saved with the profile.
TEST_F(GuiSwpPrograms, TheAddSoftwareDialogAddsOnlyANameItsChecksAndTheServerTake) {
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_NO_FATAL_FAILURE(turn_to(7101));
  ASSERT_NO_FATAL_FAILURE(dialog_opened());
  const Json shown = gui_.step(artifacts_, "dialog");
  EXPECT_EQ((*kvxtest::shown_frame(shown, kDialog))["title"].asString(), "Software Preparation - Add Software");
  EXPECT_EQ(in(shown, kDialog, 15602)["text"].asString(), "Refresh");
  EXPECT_TRUE(in(shown, kDialog, 4)["default"].asBool());
  EXPECT_FALSE(in(shown, kDialog, 15608).isNull());
  // The information area: the line of the control under the mouse, its
  // own text over itself.
  const std::string standing = "Choose the type, type the parts, then press OK.";
  const std::pair<int, std::string> lines[] = {
      {15608, standing},
      {15602, "The type of the global name: refresh, update or fix."},
      {15209, "The component: the dotted name of the software, without its type and levels."},
      {4, "Adds the software to the prerequisites once the server accepts its name."},
      {15608, standing}};
  for (const auto& [over, line] : lines) {
    SCOPED_TRACE(over);
    act("hover 15600 " + std::to_string(over));
    EXPECT_EQ(in(gui_.step(artifacts_, "over-" + std::to_string(over)), kDialog, 15608)["text"].asString(), line);
  }
  act("click 15600 6");
  EXPECT_EQ(gui_.step(artifacts_, "dialog-help")["help"].asInt(), kDialog);
  act("close 30000");
  // Another form brings its panel empty, and so does the way back.
  typed(0, {{15209, "SW.KEEP"}, {15211, "3"}});
  act("select 15600 15602 1");
  const Json update = gui_.step(artifacts_, "update-form");
  for (const int field : {15209, 15381, 15383}) EXPECT_EQ(in(update, kDialog, field)["text"].asString(), "") << field;
  act("text 15600 15381 4");
  act("select 15600 15602 0");
  const Json refresh = gui_.dump();
  for (const int field : {15209, 15211}) EXPECT_EQ(in(refresh, kDialog, field)["text"].asString(), "") << field;
  act("click 15600 5");
  ASSERT_NO_FATAL_FAILURE(dialog_gone());

  const std::string tail(47, 'C');  // a component of 60 characters
  // Every name the build refuses is told by the one box.
  const char* const kRefused = "Software Preparation - Global Name";
  const struct Refused {
    const char* what;
    int form;
    std::vector<std::pair<int, std::string>> fields;
    const char* box;
    int focus;
  } refused[] = {
      {"update 5 to 5", 1, {{15209, "SW.U"}, {15381, "5"}, {15383, "5"}},
       kRefused, 15381},
      {"update 6 to 5", 1, {{15209, "SW.U"}, {15381, "6"}, {15383, "5"}}, kRefused, 15381},
      {"update without an old level", 1, {{15209, "SW.U"}, {15383, "5"}}, "Type the old level of the update.", 15381},
      {"update without a new level", 1, {{15209, "SW.U"}, {15381, "5"}}, "Type the new level of the update.", 15383},
      {"refresh without component and level", 0, {}, "Type the component of the global name.", 15209},
      {"refresh of 66 characters", 0, {{15209, "SW.COMPONENT." + tail}, {15211, "1"}}, kRefused, 15209},
      {"fix without a fix ID", 2, {{15209, "SW.F"}, {15211, "1"}}, "Type the fix ID.", 15213},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(dialog_opened());
    typed(c.form, c.fields);
    act("click 15600 4");
    gui_.step(artifacts_, std::string("refused-") + std::to_string(&c - refused));
    EXPECT_EQ(boxes_answered(), std::vector<std::string>{c.box});
    const Json open = gui_.dump();
    ASSERT_NE(kvxtest::shown_frame(open, kDialog), nullptr);
    EXPECT_TRUE(in(open, kDialog, c.focus)["focus"].asBool());
    EXPECT_TRUE(prerequisites().empty());
    act("click 15600 5");
    ASSERT_NO_FATAL_FAILURE(dialog_gone());
  }

  const struct Taken {
    const char* what;
    int form;
    std::vector<std::pair<int, std::string>> fields;
    std::vector<std::string> listed;
  } taken[] = {
      {"update 9 to 10", 1, {{15209, "SW.U"}, {15381, "9"}, {15383, "10"}}, {"SW.U.UPD.9.10"}},
      {"refresh without a qualifier", 0, {{15209, "SW.R"}, {15211, "2"}}, {"SW.U.UPD.9.10", "SW.R.REF.2"}},
      {"fix with a qualifier", 2, {{15209, "SW.F"}, {15211, "1"}, {15213, "7"}, {15215, "3"}},
       {"SW.U.UPD.9.10", "SW.R.REF.2", "SW.F.FIX.1.7.3"}},
      {"the same refresh again", 0, {{15209, "SW.R"}, {15211, "2"}},
       {"SW.U.UPD.9.10", "SW.R.REF.2", "SW.F.FIX.1.7.3"}},
  };
  for (const Taken& c : taken) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(dialog_opened());
    typed(c.form, c.fields);
    act("click 15600 4");
    ASSERT_NO_FATAL_FAILURE(dialog_gone());
    gui_.step(artifacts_, std::string("taken-") + std::to_string(&c - taken));
    EXPECT_EQ(prerequisites(), c.listed);
  }
  // Cancel and the close take nothing, whatever was typed.
  for (const char* out : {"click 15600 5", "close 15600"}) {
    SCOPED_TRACE(out);
    ASSERT_NO_FATAL_FAILURE(dialog_opened());
    typed(0, {{15209, "SW.NOT"}, {15211, "1"}});
    act(out);
    ASSERT_NO_FATAL_FAILURE(dialog_gone());
    EXPECT_EQ(prerequisites().size(), 3u);
  }
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return road::has(contents(profile()), "SW.F.FIX.1.7.3"); }, 30));
  const std::vector<std::string> saved = lines_of(contents(profile()));
  for (const char* name : {"SW.U.UPD.9.10", "SW.R.REF.2", "SW.F.FIX.1.7.3"})
    EXPECT_EQ(std::count(saved.begin(), saved.end(), std::string("SOFTWARE PREREQUISITE: ") + name), 1) << name;
  EXPECT_FALSE(road::has(contents(profile()), "SW.NOT"));
}

// A shared package: the profile snappost writes with /SHARE:YES, in the
// index and opened from the list. The single script page stands in place
// of the five and shows the program after the install; its second pair
// typed, Close saves the two pairs as POST-INSTALL and POST-REMOVE, the
// package still APPLSHARE, every other line as the library writes the
// profile alone.
TEST_F(GuiSwpPrograms, ASharedPackageOfTheSnapshotPassShowsOneScriptPageAndStaysShared) {
  const std::filesystem::path written = swp_snapshot::post_pass(
      dir(), sandbox(), [&](const std::string& command) { return run_tool(command); },
      "/NAME:ACME.SHARED.V1 /LEVEL:200 /VERSION:3 /SHARE:YES");
  ASSERT_FALSE(written.empty());
  const std::filesystem::path file = dir() / "s.prf";
  std::filesystem::copy_file(written, file);
  const std::vector<std::string> loaded = lines_of(contents(file));
  ASSERT_NE(std::find(loaded.begin(), loaded.end(), "CHANGE FILE TYPE: APPLSHARE"), loaded.end()) << contents(file);
  const auto post = std::find_if(loaded.begin(), loaded.end(),
                                 [](const std::string& l) { return l.rfind("POST-INSTALL: ", 0) == 0; });
  ASSERT_NE(post, loaded.end()) << contents(file);
  const std::string line = post->substr(std::string("POST-INSTALL: ").size());
  corbel::IProfile(kSwProfileIndex, kSwProfileApplication)
      .addOrReplaceElementWithKey("ACME.SHARED.V1", file.string() + " 0 Full package");
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  ASSERT_EQ(rows(gui_.dump()).at(0), "ACME.SHARED.V1|s.prf|1002|selected");
  ASSERT_NO_FATAL_FAILURE(opened());
  std::vector<int64_t> scripts;
  const Json shown = gui_.step(artifacts_, "shared-opened");
  for (const Json& page : notebook(shown)["pages"].items())
    if (const int64_t w = page["window"].asInt(); w >= 7041 && w <= 7084) scripts.push_back(w);
  EXPECT_EQ(scripts, std::vector<int64_t>{7084});
  ASSERT_NO_FATAL_FAILURE(turn_to(7084));
  const Json single = gui_.step(artifacts_, "single-page");
  EXPECT_EQ(in(single, 15200, 15407)["text"].asString(), line.substr(0, line.find(' ')));
  EXPECT_EQ(in(single, 15200, 15412)["text"].asString(), line.substr(line.find(' ') + 1));
  fill(15419, "cleanup.sh");
  fill(15422, "-all");
  gui_.step(artifacts_, "single-page-typed");
  const std::string before = contents(file);
  act("close 15200");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return contents(file) != before; }, 30)) << kvxtest::shown_frames(gui_);
  // The library's own spelling of the loaded profile.
  cf_summary cf{};
  ASSERT_EQ(uc_read_prof(ctx_, written.string().c_str(), &cf, nullptr, nullptr, 0, 0), 0);
  const std::filesystem::path alone = dir() / "alone.prf";
  ASSERT_EQ(uc_write_prof(ctx_, alone.string().c_str(), &cf, nullptr, 0, 0, 0, nullptr), 0);
  uc_clear_cf(ctx_, &cf);
  const std::vector<std::string> saved = lines_of(contents(file));
  std::vector<std::string> expected = lines_of(contents(alone));
  // The compression page stores a program's name with the blank that parts
  // it from its parameters; the writer keeps it.
  for (std::string& row : expected)
    if (row.rfind("COMPRESSION TYPE", 0) == 0 && std::count(saved.begin(), saved.end(), row + " ") == 1) row += " ";
  EXPECT_EQ(only_in(saved, expected), std::vector<std::string>{"POST-REMOVE: cleanup.sh -all"}) << contents(file);
  EXPECT_TRUE(only_in(expected, saved).empty()) << contents(file);
}

// With the profile list's information area off, the notebook's dialog
// goes without one too.
TEST_F(GuiSwpPrograms, WithoutTheListsInformationAreaTheAddSoftwareDialogHasNone) {
  ASSERT_NO_FATAL_FAILURE(started_and_logged_on());
  act("menu 15000 15017");
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_NO_FATAL_FAILURE(turn_to(7101));
  ASSERT_NO_FATAL_FAILURE(dialog_opened());
  const Json shown = gui_.step(artifacts_, "dialog-without-information");
  EXPECT_TRUE(in(shown, kDialog, 15608).isNull());
  EXPECT_FALSE(in(shown, kDialog, 4).isNull());
  act("close 15600");
  ASSERT_NO_FATAL_FAILURE(dialog_gone());
}

// A full package's condition built with the boxes: a THW term, then the
// server's own system as `qlon LSTG` shows it. Close and the catalogue
// store it, `qlon LSCF` and a reopen show it back, the keyword file holds
// the typed words; it installs on the server's own agent, and the package
// naming another system is refused by the server's validation.
class GuiSwpCondition : public GuiSwpNewProfile {
 protected:
  // A box's item chosen with the keys, as a user steps through its list.
  void pick(int box, int item) {
    act("key 15200 " + std::to_string(box) + " Home");
    for (int i = 0; i < item; ++i) act("key 15200 " + std::to_string(box) + " Down");
  }
  // The value of a `qlon ... -L` line that begins with `label`.
  static std::string listed(const std::string& out, const std::string& label) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(label, 0) == 0 && line.find(": ") != std::string::npos) return line.substr(line.find(": ") + 2);
    return {};
  }
  // OK of the new-profile dialog with its catalogue box checked: the box
  // that tells the profile is catalogued answered, the dialog gone.
  void catalogued_at_once() {
    act("click 15100 15107");
    const Json box = kvxtest::wait_box(gui_, "is catalogued");
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
    act("press " + std::to_string(box["id"].asInt()) + " ok");
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 3000) == nullptr; }, 30));
  }
  static std::vector<std::string> lines_of(const Json& dump) {
    const Json* frame = kvxtest::shown_frame(dump, 15200);
    return frame == nullptr ? std::vector<std::string>{} : (*frame)["controls"].withId(5812)["lines"].strings();
  }
};

TEST_F(GuiSwpCondition, ABoxBuiltConditionIsCataloguedShownBackAndInstallsOnlyOnItsOwnSystem) {
  ASSERT_NO_FATAL_FAILURE(start_server_and_agent());
  const road::Ran memory = qlon({"UPDTG", kServer, "-H", "MEMORY=64"});
  ASSERT_EQ(memory.rc, 0) << memory.out;
  const std::string lstg = qlon({"LSTG", kServer, "-L"}).out;
  const std::string system = listed(lstg, "Operating system");
  ASSERT_FALSE(system.empty()) << lstg;
  const std::vector<std::string> lines = {"THW.MEMORY >= 32 ", "& ( OPS.OPERATING_SYSTEM = " + system + " )"};
  ASSERT_NO_FATAL_FAILURE(dialog_opened(15013));
  act("text 15100 15103 CONDPKG");
  act("click 15100 15113");  // a full package
  ASSERT_NO_FATAL_FAILURE(configured("condition", {{15209, "SW.CONDPKG"}, {15211, "1"}}, [&] {
    act("tab 15200 32776 2");
    wait("control 15200 5812");
    pick(5807, 1);  // THW.
    act("text 15200 5808 MEMORY");
    pick(5809, 4);  // >=
    act("text 15200 5810 32");
    act("click 15200 5813");
    pick(5806, 2);  // and
    pick(5818, 1);  // "(", and ")" with it
    pick(5807, 4);  // OPS., OPERATING_SYSTEM offered
    pick(5809, 5);  // =
    fill(5810, system);
    act("click 15200 5813");
    kvxtest::gui_wait([&] { return lines_of(gui_.dump()).size() == 2; }, 10);
    EXPECT_EQ(lines_of(gui_.step(artifacts_, "built")), lines);
  }));
  ASSERT_NO_FATAL_FAILURE(catalogued_at_once());
  const road::Ran ls = qlon({"LS", "SW.CONDPKG.*"});
  const std::string name = "SW.CONDPKG.REF.1.1";
  EXPECT_TRUE(road::has(ls.out, name)) << ls.out;
  const road::Ran lscf = qlon({"LSCF", name, "-L"});
  EXPECT_NE(lscf.out.find("THW.MEMORY >= 32"), std::string::npos) << lscf.out;
  EXPECT_NE(lscf.out.find("OPS.OPERATING_SYSTEM = " + system), std::string::npos) << lscf.out;
  const std::string ini = msg_test::read_file(cogui_toolkit_keywords_path(ctx_));
  EXPECT_NE(ini.find("[THW.]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MEMORY=32"), std::string::npos) << ini;
  // Reopened (the list's first row), the profile shows the same two lines.
  act("dblclick 15000 15001 0");
  wait("window 15200");
  act("tab 15200 32776 2");
  wait("control 15200 5812");
  EXPECT_EQ(lines_of(gui_.step(artifacts_, "reopened")), lines);
  act("click 15200 3/15205");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15200) == nullptr; }, 30));
  // Installed on the server's own agent.
  const road::Ran inst = qlon({"INST", name, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  const auto status = [&] { return qlon({"LSCM", name, "-W", kServer, "-L"}).out; };
  EXPECT_TRUE(road::wait_until([&] { return road::has(status(), "Status: INSTALLED"); }, 120)) << status() << log();
  // The same package naming another system: built, then refused for this
  // target.
  const std::string entry = indexed("CONDPKG");
  std::string profile = contents(entry.substr(0, entry.find(' ')));
  const std::string other = system == "SOLARIS" ? "SUNOS" : "SOLARIS";
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"SW.CONDPKG", "SW.CONDOTHER"},
                                 {"= " + system + " )", "= " + other + " )"}}) {
    ASSERT_NE(profile.find(from), std::string::npos) << profile;
    profile.replace(profile.find(from), from.size(), to);
  }
  msg_test::write_file(dir() / "other.prf", profile);
  const road::Ran built = qlon({"BLD", (dir() / "other.prf").string()});
  ASSERT_EQ(built.rc, 0) << built.out;
  const road::Ran refused = qlon({"INST", "SW.CONDOTHER.REF.1.1", "-W", kServer});
  EXPECT_NE(refused.rc, 0);
  EXPECT_TRUE(road::has(refused.out, "KVXVL135E: The install request is refused: the condition of "
                                     "SW.CONDOTHER.REF.1.1 does not hold for target " + std::string(kServer) + "."))
      << refused.out;
  // Refused before it was queued: the requests list only the first one.
  const std::string requests = qlon({"LSRQ", "*", "-A", "-L"}).out;
  EXPECT_TRUE(road::has(requests, "SW.CONDPKG.REF.1.1")) << requests;
  EXPECT_FALSE(road::has(requests, "SW.CONDOTHER")) << requests;
}

namespace fs = std::filesystem;

constexpr int kPackage = 20000, kDrive = 20100;

// The snapshot road from the profile list: qlongiprt, its resources and
// the snapshot tools copied into a product directory C:\QLON of drive C
// (a sandbox), which is also the current one (the launcher's files have
// no directory, and the tools name them from the current drive). A PNG
// and a dump per step.
class GuiSwpSnapshotPackage : public GuiSwpListSettings {
 protected:
  void SetUp() override {
    GuiSwpListSettings::SetUp();
    if (HasFatalFailure()) return;
    settings().addOrReplaceElementWithKey("QUICKSTART", 0);
    const fs::path bin = RoadServer::bin();
    fs::create_directories(product());
    for (const auto& file : fs::directory_iterator(bin)) {
      const std::string name = file.path().filename().string();
      if (name.rfind("kvxvunls", 0) == 0 || name == "qlongipr.hlp" || name == "kvxmsg.hlp")
        fs::copy_file(file.path(), product() / name);
    }
    for (const char* program : {"qlongiprt", "snappre", "snappost", "snapupd"})
      fs::copy_file(bin / program, product() / program);
    setenv("LD_LIBRARY_PATH", bin.c_str(), 1);
    // No tool of the build on the path: the product directory's or none.
    oldPath_ = std::getenv("PATH");
    setenv("PATH", "/usr/bin:/bin", 1);
    msg_test::write_file(dir() / ".platform" / "platform.ini",
                         "[drives]\nC=" + sandbox().string() + "\n[system]\nwindir=C:\\WINDOWS\n");
    fs::create_directories(sandbox() / "WINDOWS");
    msg_test::write_file(sandbox() / "CONFIG.SYS", "FILES=30\n");
    msg_test::write_file(product() / "SYSLEVEL.SVC", "level");
    msg_test::write_file(product() / "SHTBXIN.DFL", "[filestoexclude]\nC:\\QLON\n[filestomonitor]\nC:\\CONFIG.SYS\n");
    msg_test::write_file(product() / "defshtbx.sbp",
                         "[filestoexclude]\nC:\\QLON\n*.log\n[filestomonitor]\nC:\\CONFIG.SYS\n");
    // The preparation leaves a mark the test can see; the clean-up takes
    // it away.
    msg_test::write_file(product() / "SBSFADD.MOD", "[CONFIG.SYS]\nInsertCommand(FILES,,TOP)\nFILES=40\n");
    msg_test::write_file(product() / "SBSFREM.MOD", "[CONFIG.SYS]\nInsertCommand(FILES,,TOP)\nFILES=30\n");
    oldDir_ = fs::current_path();
    fs::current_path(product());
  }
  void TearDown() override {
    gui_.end();
    if (!oldDir_.empty()) fs::current_path(oldDir_);
    if (!oldPath_.empty()) setenv("PATH", oldPath_.c_str(), 1);
    GuiSwpListSettings::TearDown();
  }
  fs::path product() const { return sandbox() / "QLON"; }
  // The product directory's copy of the program, logged on.
  void started() {
    ASSERT_NO_FATAL_FAILURE(start({"NOLOGO"}, (product() / "qlongiprt").string()));
    ASSERT_NO_FATAL_FAILURE(log_on());
  }
  // The tool `program` of the product directory replaced by a script.
  void replace_tool(const char* program, const std::string& script) {
    fs::remove(product() / program);
    msg_test::write_file(product() / program, "#!/bin/sh\n" + script);
    fs::permissions(product() / program, fs::perms::owner_all);
  }
  // 15015: the package dialog shown.
  Json opened(const std::string& step) {
    act("menu 15000 15015");
    wait("window " + std::to_string(kPackage));
    return gui_.step(artifacts_, step);
  }
  static const Json& in(const Json& dump, int frame, int id) {
    return (*kvxtest::shown_frame(dump, frame))["controls"].withId(id);
  }
  // The three step buttons: enabled or not and their pictures, "+21008".
  static std::vector<std::string> steps(const Json& dump) {
    std::vector<std::string> out;
    for (int id : {20030, 20045, 20060}) {
      const Json& b = in(dump, kPackage, id);
      EXPECT_TRUE(b["bitmap"].ints().size() == 2 && b["bitmap"][1].asBool()) << id << " shows its picture";
      out.push_back((b["enabled"].asBool() ? "+" : "-") + std::to_string(b["bitmap"][0].asInt()));
    }
    return out;
  }
  // The box holding `text`, its step kept, answered `reply`.
  Json answered(const std::string& text, const std::string& reply, const std::string& step) {
    const Json box = kvxtest::wait_box(gui_, text, 60);
    EXPECT_FALSE(box.isNull()) << text << kvxtest::shown_frames(gui_) << "\n"
                               << product_file("SHTBX.LOG") << product_file("snapupd.log");
    if (box.isNull()) return box;
    gui_.step(artifacts_, step);
    // No sync (see start_tools): answered once the box has gone.
    const int id = box["id"].asInt();
    EXPECT_EQ(gui_.request("press " + std::to_string(id) + " " + reply), "ok");
    EXPECT_TRUE(kvxtest::gui_wait(
        [&] {
          const Json dump = gui_.dump();
          for (const Json& b : dump["boxes"].items())
            if (b["id"].asInt() == id) return false;
          return true;
        },
        30));
    return box;
  }
  void gone(int frame) {
    ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), frame) == nullptr; }, 30))
        << kvxtest::shown_frames(gui_);
  }
  // A click that starts a tool, without the port's sync after it: a run
  // that ends at once posts its end, and a box that end opens inside the
  // sync's delivery of posted events would hold the sync's answer until
  // the box is gone.
  void start_tools(const std::string& click) { ASSERT_EQ(gui_.request(click), "ok") << click; }
  // Step 1: the drive dialog's OK on the drive it opened with.
  void first_snapshot(const std::string& step) {
    act("click " + std::to_string(kPackage) + " 20030");
    wait("window " + std::to_string(kDrive));
    gui_.step(artifacts_, step);
    ASSERT_NO_FATAL_FAILURE(start_tools("click " + std::to_string(kDrive) + " 1"));
  }
  std::string product_file(const char* name) const { return msg_test::read_file(product() / name); }
  // The profiles lie in the installation's FILE PATH: drive Q holds it.
  void profiles_on_drive_q() {
    msg_test::write_file(dir() / ".platform" / "platform.ini", "[drives]\nC=" + sandbox().string() + "\nQ=" +
                                                                   dir().string() + "\n[system]\nwindir=C:\\WINDOWS\n");
  }
  // After the first snapshot: a script installs a file, step 2 is
  // confirmed, and step 3's window starts the second snapshot of the
  // profile "Acme editor", change file ACME.EDITOR, level 200, version 3.
  void installed_and_second_snapshot() {
    ASSERT_EQ(run_tool("{ mkdir -p " + (sandbox() / "ACME").string() + " && printf 'the editor\\n' >" +
                       (sandbox() / "ACME" / "EDIT.EXE").string() + "; }"),
              0);
    act("click 20000 20045");
    answered("Is the software installed completely", "yes", "installed");
    act("click 20000 20060");
    wait("window 20400");
    gui_.step(artifacts_, "snapshot-window");
    act("text 20400 20428 Acme editor");
    for (const auto& [field, value] : {std::pair{20446, "ACME.EDITOR"}, {20450, "200"}, {20454, "3"}}) {
      act("key 20400 " + std::to_string(field) + " ctrl+a");
      act("key 20400 " + std::to_string(field) + " Delete");
      act("text 20400 " + std::to_string(field) + " " + value);
    }
    gui_.step(artifacts_, "snapshot-named");
    ASSERT_NO_FATAL_FAILURE(start_tools("click 20400 1"));
  }

  fs::path oldDir_;
  std::string oldPath_;
};

TEST_F(GuiSwpSnapshotPackage, TheFirstSnapshotOfTheLaunchersDriveLeadsToTheInstallStepAndItsConfirmationToTheLast) {
  ASSERT_NO_FATAL_FAILURE(started());
  Json dump = opened("package-step-1");
  EXPECT_EQ((*kvxtest::shown_frame(dump, kPackage))["title"].asString(), "Software Preparation - Snapshot Package");
  EXPECT_EQ(steps(dump), (std::vector<std::string>{"+21008", "-21010", "-21012"}));
  EXPECT_TRUE(in(dump, kPackage, 2)["default"].asBool());
  act("click 20000 20110");
  EXPECT_EQ(gui_.step(artifacts_, "package-help")["help"].asInt(), 20001);
  act("close 30000");

  act("click 20000 20030");
  wait("window 20100");
  act("click 20100 20140");
  EXPECT_EQ(gui_.step(artifacts_, "drive-help")["help"].asInt(), 20100);
  act("close 30000");
  dump = gui_.step(artifacts_, "drive-dialog");
  const Json& combo = in(dump, kDrive, 20018);
  EXPECT_EQ(combo["items"].strings(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(combo["rowsShown"].asInt(), 4);
  EXPECT_EQ(combo["selection"].ints(), (std::vector<int64_t>{2})) << "the launcher's drive C, not the first item";
  EXPECT_TRUE(in(dump, kDrive, 1)["default"].asBool());
  ASSERT_NO_FATAL_FAILURE(start_tools("click 20100 1"));
  answered("The first snapshot has been taken.", "ok", "first-snapshot-taken");
  ASSERT_NO_FATAL_FAILURE(gone(kDrive));
  dump = gui_.step(artifacts_, "package-step-2");
  EXPECT_EQ(steps(dump), (std::vector<std::string>{"-21009", "+21010", "-21012"}));
  // The preparation ran (its mark is there) before the snapshot of drive
  // C, which kept the working file's file to monitor.
  EXPECT_NE(msg_test::read_file(sandbox() / "CONFIG.SYS").find("FILES=40"), std::string::npos);
  EXPECT_EQ(product_file("snapupd.log"), "") << "the preparation logs only its faults";
  const std::string snapshotLog = product_file("SHTBX.LOG");
  for (const char* line : {"(I) Shotbox is scanning directory 'C:' ...", "(I) Shotbox is saving the following files:",
                           "] C:\\CONFIG.SYS\n", "(I) Shotbox ended succesfully"})
    EXPECT_NE(snapshotLog.find(line), std::string::npos) << line << "\n" << snapshotLog;
  EXPECT_EQ(product_file("shtbx.tmp"),
            "#C\n[filestoexcludeinWindowsNT]\nC:\\QLON\n*.log\n[filestomonitorinWindowsNT]\nC:\\CONFIG.SYS\n");

  // Step 2: No keeps it, Yes moves on.
  act("click 20000 20045");
  answered("Is the software installed completely", "no", "installed-no");
  EXPECT_EQ(steps(gui_.dump()), (std::vector<std::string>{"-21009", "+21010", "-21012"}));
  act("click 20000 20045");
  answered("Is the software installed completely", "yes", "installed-yes");
  dump = gui_.step(artifacts_, "package-step-3");
  EXPECT_EQ(steps(dump), (std::vector<std::string>{"-21009", "-21011", "+21012"}));
  act("click 20000 2");
  ASSERT_NO_FATAL_FAILURE(gone(kPackage));
}

// A tool that fails ends the drive dialog with Cancel after its box; the
// working file written before the runs stays, so the package dialog opens
// at step 2 from then on, also after a restart of the program.
TEST_F(GuiSwpSnapshotPackage, AFailedToolIsReportedWithItsNumberAndTheNextOpeningStartsAfterTheFirstSnapshot) {
  const struct {
    const char* name;
    const char* tool;    // replaced by a script of the test
    const char* script;  // none: the tool is not there at all
    const char* box;
  } cases[] = {
      {"snappre-exits-3", "snappre", "exit 3\n", "The snapshot tool SNAPPRE.EXE ended with error 3."},
      {"snapupd-not-there", "snapupd", nullptr, "The snapshot tool SNAPUPD.EXE could not run to its end (error 2)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(product() / "shtbx.tmp");
    fs::copy_file(RoadServer::bin() + "/" + c.tool, product() / c.tool, fs::copy_options::overwrite_existing);
    if (c.script != nullptr)
      replace_tool(c.tool, c.script);
    else
      fs::remove(product() / c.tool);
    ASSERT_NO_FATAL_FAILURE(started());
    EXPECT_EQ(steps(opened(std::string(c.name) + "-step-1")), (std::vector<std::string>{"+21008", "-21010", "-21012"}));
    ASSERT_NO_FATAL_FAILURE(first_snapshot(std::string(c.name) + "-drive"));
    answered(c.box, "ok", std::string(c.name) + "-box");
    ASSERT_NO_FATAL_FAILURE(gone(kDrive));
    EXPECT_EQ(steps(gui_.step(artifacts_, std::string(c.name) + "-still-step-1")),
              (std::vector<std::string>{"+21008", "-21010", "-21012"}));
    EXPECT_TRUE(fs::exists(product() / "shtbx.tmp"));
    act("click 20000 2");
    ASSERT_NO_FATAL_FAILURE(gone(kPackage));
    EXPECT_EQ(steps(opened(std::string(c.name) + "-reopened")), (std::vector<std::string>{"-21009", "+21010", "-21012"}));
    act("click 20000 2");
    ASSERT_NO_FATAL_FAILURE(gone(kPackage));
    ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", std::string(c.name) + "-end"));
    EXPECT_EQ(ended(), 0);
    gui_.end();
    ASSERT_NO_FATAL_FAILURE(started());
    EXPECT_EQ(steps(opened(std::string(c.name) + "-restarted")), (std::vector<std::string>{"-21009", "+21010", "-21012"}));
    act("click 20000 2");
    ASSERT_NO_FATAL_FAILURE(close_and_answer("yes", std::string(c.name) + "-end-again"));
    EXPECT_EQ(ended(), 0);
    gui_.end();
  }
}

// A working file that cannot be written starts no tool: the drive dialog
// says so and is the user's again.
TEST_F(GuiSwpSnapshotPackage, AWorkingFileThatCannotBeWrittenStartsNothingAndLeavesTheDriveDialogOpen) {
  // The name leads into a directory that is not there: nothing to read
  // (step 1), nothing can be written.
  fs::create_symlink(product() / "no-such-directory" / "shtbx.tmp", product() / "shtbx.tmp");
  ASSERT_NO_FATAL_FAILURE(started());
  EXPECT_EQ(steps(opened("step-1")), (std::vector<std::string>{"+21008", "-21010", "-21012"}));
  ASSERT_NO_FATAL_FAILURE(first_snapshot("drive"));
  answered("The working file shtbx.tmp cannot be written", "ok", "not-written");
  const Json dump = gui_.step(artifacts_, "drive-again");
  ASSERT_NE(kvxtest::shown_frame(dump, kDrive), nullptr) << kvxtest::shown_frames(gui_);
  EXPECT_TRUE(in(dump, kDrive, 1)["enabled"].asBool());
  EXPECT_TRUE(in(dump, kDrive, 20018)["enabled"].asBool());
  EXPECT_EQ(msg_test::read_file(sandbox() / "CONFIG.SYS"), "FILES=30\n") << "no preparation ran";
  act("click 20100 2");
  ASSERT_NO_FATAL_FAILURE(gone(kDrive));
  EXPECT_EQ(steps(gui_.dump()), (std::vector<std::string>{"+21008", "-21010", "-21012"}));
}

// The whole road: the first snapshot, an install by a script, the
// confirmation, the second snapshot's profile listed and catalogued, the
// clean-up, step 4. The change file then puts the installed files back
// on the machine.
TEST_F(GuiSwpSnapshotPackage, TheWholeRoadMakesAListedAndCataloguedProfileThatInstallsWhatCameBetween) {
  ASSERT_NO_FATAL_FAILURE(profiles_on_drive_q());
  ASSERT_NO_FATAL_FAILURE(started());
  opened("step-1");
  // The drive dialog's profile button: one more exclusion for this road.
  act("click 20000 20030");
  wait("window 20100");
  act("click 20100 20135");
  wait("window 20200");
  act("text 20200 20222 *.TMP");
  act("click 20200 20242");
  gui_.step(artifacts_, "profile-window");
  act("click 20200 1");
  ASSERT_NO_FATAL_FAILURE(gone(20200));
  gui_.step(artifacts_, "drive");
  ASSERT_NO_FATAL_FAILURE(start_tools("click 20100 1"));
  answered("The first snapshot has been taken.", "ok", "first-snapshot-taken");
  ASSERT_NO_FATAL_FAILURE(gone(kDrive));
  EXPECT_EQ(product_file("shtbx.tmp"),
            "#C\n[filestoexcludeinWindowsNT]\nC:\\QLON\n*.log\n*.TMP\n[filestomonitorinWindowsNT]\nC:\\CONFIG.SYS\n");
  ASSERT_NO_FATAL_FAILURE(installed_and_second_snapshot());
  // The profile catalogued at once (the window's box is checked), then
  // the clean-up's end.
  answered("is catalogued", "ok", "catalogued");
  answered("The snapshot package is complete.", "ok", "complete");
  ASSERT_NO_FATAL_FAILURE(gone(20400));
  Json dump = gui_.step(artifacts_, "step-4");
  EXPECT_EQ(steps(dump), (std::vector<std::string>{"-21009", "-21011", "+21013"}));
  EXPECT_FALSE(fs::exists(product() / "shtbx.tmp"));
  EXPECT_EQ(msg_test::read_file(sandbox() / "CONFIG.SYS"), "FILES=30\n") << "the clean-up's modification file ran";
  // Pressed after the last step, the third button does nothing.
  act("click 20000 20060");
  EXPECT_EQ(kvxtest::shown_frame(gui_.step(artifacts_, "step-4-pressed"), 20400), nullptr);
  act("click 20000 2");
  ASSERT_NO_FATAL_FAILURE(gone(kPackage));
  const std::vector<std::string> listed = rows(gui_.step(artifacts_, "listed"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].substr(0, listed[0].find('|')), "Acme editor");
  const road::Ran ls = qlon({"LS", "ACME.EDITOR.*"});
  EXPECT_NE(ls.out.find("ACME.EDITOR.REF.200.3"), std::string::npos) << ls.out;

  // The installed files removed, the change file brings them back.
  fs::remove_all(sandbox() / "ACME");
  ASSERT_NO_FATAL_FAILURE(start_server_and_agent());
  const road::Ran inst = qlon({"INST", "ACME.EDITOR.REF.200.3", "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  const auto status = [this] { return qlon({"LSCM", "ACME.EDITOR.REF.200.3", "-W", kServer, "-L"}).out; };
  EXPECT_TRUE(road::wait_until([&] { return road::has(status(), "Status: INSTALLED"); }, 120)) << status() << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "ACME" / "EDIT.EXE"), "the editor\n");
}

// The clean-up fails after the profile was added: the profile stays
// listed, the working file is gone, and the package dialog, left at step
// 3, opens at step 1 the next time.
TEST_F(GuiSwpSnapshotPackage, ACleanUpThatFailsAfterTheProfileWasAddedLeavesItListedAndStepOneNext) {
  ASSERT_NO_FATAL_FAILURE(profiles_on_drive_q());
  // The update tool's stand-in fails the clean-up only.
  fs::rename(product() / "snapupd", product() / "snapupd.real");
  replace_tool("snapupd", "case \"$1\" in /MOD:SBSFREM.MOD) exit 5;; esac\nexec \"$0.real\" \"$@\"\n");
  ASSERT_NO_FATAL_FAILURE(started());
  opened("step-1");
  ASSERT_NO_FATAL_FAILURE(first_snapshot("drive"));
  answered("The first snapshot has been taken.", "ok", "first-snapshot-taken");
  ASSERT_NO_FATAL_FAILURE(gone(kDrive));
  ASSERT_NO_FATAL_FAILURE(installed_and_second_snapshot());
  answered("is catalogued", "ok", "catalogued");
  answered("The snapshot tool SNAPUPD.EXE ended with error 5.", "ok", "clean-up-failed");
  ASSERT_NO_FATAL_FAILURE(gone(20400));
  EXPECT_EQ(steps(gui_.step(artifacts_, "still-step-3")), (std::vector<std::string>{"-21009", "-21011", "+21012"}));
  EXPECT_FALSE(fs::exists(product() / "shtbx.tmp"));
  act("click 20000 2");
  ASSERT_NO_FATAL_FAILURE(gone(kPackage));
  const std::vector<std::string> listed = rows(gui_.step(artifacts_, "listed"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].substr(0, listed[0].find('|')), "Acme editor");
  EXPECT_EQ(steps(opened("reopened")), (std::vector<std::string>{"+21008", "-21010", "-21012"}));
}

// Dynamic sections made in the section notebook: one whose condition the
// server's own target meets, one whose condition it does not, each with
// an object added while its section is chosen.
class GuiSwpSections : public GuiSwpCondition {
 protected:
  // The section notebook over "-- NEW --", its name refused before its
  // condition, then named and conditioned on `system`, closed with saving;
  // then `file` added while the new section is chosen.
  // With `unclosed`, a first line opening a bracket it never closes is
  // refused at the close (5074) and deleted again.
  void new_section(const std::string& name, const std::string& system, const std::filesystem::path& file,
                   bool unclosed = false) {
    pick(15241, 0);
    act("click 15200 15242");
    ASSERT_TRUE(section_control(6903)) << kvxtest::shown_frames(gui_);
    gui_.step(artifacts_, "section-" + name);
    // No name and no condition: the name is asked first.
    ASSERT_NO_FATAL_FAILURE(close_refused("Type a name for the section."));
    act("text 15200 6903 " + name);
    ASSERT_NO_FATAL_FAILURE(close_refused("The section has no condition."));
    act("tab 15200 32776 1");
    ASSERT_TRUE(section_control(5812)) << kvxtest::shown_frames(gui_);
    if (unclosed) {
      pick(5818, 1);  // "(", and ")" with it
      pick(5819, 0);  // the ")" taken away again
      pick(5807, 4);
      pick(5809, 5);
      fill(5810, system);
      act("click 15200 5813");
      ASSERT_NO_FATAL_FAILURE(close_refused("The condition is not valid."));
      act("click 15200 5817");
      pick(5818, 0);
    }
    pick(5807, 4);  // OPS., OPERATING_SYSTEM offered
    pick(5809, 5);  // =
    fill(5810, system);
    act("click 15200 5813");
    gui_.step(artifacts_, "condition-" + name);
    act("close 15200");
    ASSERT_TRUE(kvxtest::gui_wait([&] { return section_frame(gui_.dump()) == nullptr; }, 30))
        << kvxtest::shown_frames(gui_);
    msg_test::write_file(file, name + "'s file\n");
    fill(15230, file.string());
    act("click 15200 15234");
  }
  // The frame's close refused with a box of `text`, answered.
  void close_refused(const std::string& text) {
    act("close 15200");
    const Json box = kvxtest::wait_box(gui_, text);
    ASSERT_FALSE(box.isNull()) << text << kvxtest::shown_frames(gui_);
    act("press " + std::to_string(box["id"].asInt()) + " ok");
    ASSERT_NE(section_frame(gui_.dump()), nullptr);
  }
  // The section notebook shares the notebook's window id: it is told by
  // its title.
  static const Json* section_frame(const Json& dump) { return kvxtest::shown_frame(dump, 15200, "Dynamic section"); }
  bool section_control(int id) {
    return kvxtest::gui_wait(
        [&] {
          const Json dump = gui_.dump();
          const Json* frame = section_frame(dump);
          return frame != nullptr && (*frame)["controls"].withId(id)["visible"].asBool();
        },
        30);
  }
  static std::string squeezed(const std::string& text) {
    std::string out;
    for (const char c : text)
      if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
  }
};

TEST_F(GuiSwpSections, TwoSectionsMadeInTheSectionNotebookAreCataloguedAndComeBack) {
  ASSERT_NO_FATAL_FAILURE(start_server_and_agent());
  const std::string system = listed(qlon({"LSTG", kServer, "-L"}).out, "Operating system");
  ASSERT_FALSE(system.empty());
  const std::string other = system == "SOLARIS" ? "SUNOS" : "SOLARIS";
  const std::filesystem::path here = dir() / "here.txt", elsewhere = dir() / "elsewhere.txt";
  ASSERT_NO_FATAL_FAILURE(dialog_opened(15013));
  act("text 15100 15103 DYNPKG");
  act("click 15100 15113");  // a full package
  ASSERT_NO_FATAL_FAILURE(configured("sections", {{15209, "SW.DYNPKG"}, {15211, "1"}}, [&] {
    new_section("HERE", system, here);
    new_section("ELSEWHERE", other, elsewhere, true);
    // A third section of a name the first has, letter case aside: refused
    // before its missing condition; Cancel adds nothing.
    pick(15241, 0);
    act("click 15200 15242");
    ASSERT_TRUE(section_control(6903)) << kvxtest::shown_frames(gui_);
    act("text 15200 6903 here");
    ASSERT_NO_FATAL_FAILURE(close_refused("The package has a dynamic section named here already"));
    act("click 15200 0/15205");
    ASSERT_TRUE(kvxtest::gui_wait([&] { return section_frame(gui_.dump()) == nullptr; }, 30));
  }));
  ASSERT_NO_FATAL_FAILURE(catalogued_at_once());
  const std::string name = "SW.DYNPKG.REF.1.1";
  const std::string lscf = squeezed(qlon({"LSCF", name, "-L"}).out);
  // Each section with its condition, each object in its section.
  for (const std::string& line :
       std::vector<std::string>{"\nDYNAMIC SECTION: HERE\n CONDITION: \nOPS.OPERATING_SYSTEM = " + system,
                                "\nDYNAMIC SECTION: ELSEWHERE\n CONDITION: \nOPS.OPERATING_SYSTEM = " + other,
                                here.string() + "\n TARGET NAME: ", " DYNAMIC SECTION: HERE\n",
                                " DYNAMIC SECTION: ELSEWHERE\n"})
    EXPECT_NE(lscf.find(line), std::string::npos) << line << lscf;
  // Installed on the server's own agent: the object of the section whose
  // condition the target meets is placed, the other's is not.
  const road::Ran inst = qlon({"INST", name, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  const auto status = [&] { return qlon({"LSCM", name, "-W", kServer, "-L"}).out; };
  EXPECT_TRUE(road::wait_until([&] { return road::has(status(), "Status: INSTALLED"); }, 120)) << status() << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / here.relative_path()), "HERE's file\n") << lscf;
  EXPECT_FALSE(std::filesystem::exists(sandbox() / elsewhere.relative_path()));
  // Reopened: both sections in the Objects page's list.
  act("dblclick 15000 15001 0");
  wait("window 15200");
  act("tab 15200 32776 1");
  wait("control 15200 15241");
  const Json reopened = gui_.step(artifacts_, "reopened");
  EXPECT_EQ((*kvxtest::shown_frame(reopened, 15200))["controls"].withId(15241)["items"].strings(),
            (std::vector<std::string>{"-- NEW --", "HERE", "ELSEWHERE"}));
  // The first section's notebook shows its name and condition again.
  pick(15241, 1);
  act("click 15200 15242");
  ASSERT_TRUE(section_control(6903)) << kvxtest::shown_frames(gui_);
  act("tab 15200 32776 1");
  ASSERT_TRUE(section_control(5812));
  const Json shown = gui_.step(artifacts_, "section-reopened");
  const Json& controls = (*section_frame(shown))["controls"];
  EXPECT_EQ(controls.withId(6903)["text"].asString(), "HERE");
  EXPECT_EQ(controls.withId(5812)["lines"].strings(), std::vector<std::string>{"OPS.OPERATING_SYSTEM = " + system + " "});
  act("click 15200 1/15205");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return section_frame(gui_.dump()) == nullptr; }, 30));
  act("click 15200 3/15205");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 15200) == nullptr; }, 30));
}

}  // namespace
