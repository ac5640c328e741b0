// qlongilg as its user meets it, on the kit's server installation whose
// log holds about 5,000 lines (every severity, correlated lines, two
// targets and the server's own): its test build (qlongilgt, the kit's
// block peer recording every exchange and taking the kit's block
// controls), the product and logon windows, then the message log window;
// `qlon LOG` with the same filter is the oracle. A PNG and a dump per step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "msglog/swmlsets.h"
#include "platform/corbel/iprofile.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_logon.h"
#include "tests/support/log_lines.h"
#include "tests/support/rb_peer.h"
#include "tests/support/road_server.h"
#include "tests/support/ui_driver.h"
#include "platform/test_install.h"

namespace {

using kvxtest::Json;

constexpr const char* kServer = "MLVSRV";
constexpr const char* kAdmin = "MLVADM";
constexpr const char* kAdminPwd = "mlv-pw-1";
constexpr const char* kTargetA = "MLVTGA";
constexpr const char* kTargetB = "MLVTGB";
constexpr int kWindow = 101, kList = 105;
constexpr int kLines = 5000;

class GuiQlongilg : public road_server::RoadServer {
 protected:
  GuiQlongilg() : RoadServer({kServer, "MLVNET", "MLVALL", kAdmin, kAdminPwd, "MLVNONE", "MLVLOW", "low-pw-1"}) {
    more_config_ = "LOG FILE SIZE: 8000000\n";
  }
  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    record_ = (dir() / "qlongilg.rec").string();
    output_ = (dir() / "qlongilg.out").string();
    for (const char* t : {kTargetA, kTargetB}) {
      const road::Ran r = qlon({"ADDTG", t, "-S", t});
      ASSERT_EQ(r.rc, 0) << r.out;
    }
    log_lines::write(ctx_, {kServer, kAdmin, kTargetA, kTargetB}, kLines);
  }
  void TearDown() override {
    gui_.end();
    RoadServer::TearDown();
  }
  // The GUI's intervals scaled: 90 seconds are 90 * scale.
  void time_scale(const std::string& scale) {
    const std::filesystem::path ini = dir() / ".platform" / "platform.ini";
    msg_test::write_file(ini, msg_test::read_file(ini) + "[gui]\ntime scale = " + scale + "\n");
  }
  void start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {record_};
    all.insert(all.end(), args.begin(), args.end());
    std::string error;
    ASSERT_TRUE(gui_.start("qlongilgt", all, error, output_)) << error;
    wait("window 20900");
    gui_.step(artifacts_, "product");
    act("click 20900 1");
    wait("window 21000");
    ASSERT_TRUE(kvxtest::gui_secondary_logon(gui_, kAdmin, kAdminPwd, "", error)) << error;
    wait("window " + std::to_string(kWindow));
  }
  void wait(const std::string& words) {
    kvxtest::GuiWant want;
    std::string error;
    ASSERT_TRUE(kvxtest::GuiWant::parse(words, want, error)) << error;
    ASSERT_TRUE(gui_.await(want, 60, error)) << error;
  }
  void act(const std::string& request) { ASSERT_TRUE(gui_.act(request)) << request; }
  const Json& window(const Json& dump) {
    const Json* w = kvxtest::shown_frame(dump, kWindow);
    static const Json none;
    return w != nullptr ? *w : none;
  }
  static const Json* item(const Json& menu, int id) {
    for (const Json& i : menu.items()) {
      if (i["id"].asInt() == id) return &i;
      if (const Json* inner = i["items"].isNull() ? nullptr : item(i["items"], id)) return inner;
    }
    return nullptr;
  }
  const Json* menu_item(const Json& dump, int id) { return item(window(dump)["menu"], id); }
  // A query is over: the pointer is the arrow and Refresh now is enabled.
  bool idle(const Json& dump) {
    const Json* refresh = menu_item(dump, 205);
    return !window(dump).isNull() && window(dump)["pointer"].asString() != "wait" && refresh != nullptr &&
           (*refresh)["enabled"].asBool();
  }
  Json idle_dump() {
    Json dump;
    EXPECT_TRUE(kvxtest::gui_wait(
        [&] {
          dump = gui_.dump();
          return idle(dump);
        },
        60))
        << "the query never ended";
    return dump;
  }
  // Rows as "date|time|computer|id|text" with their icons.
  std::vector<std::string> rows(const Json& dump, std::vector<int64_t>* icons = nullptr) {
    std::vector<std::string> out;
    for (const Json& r : window(dump)["controls"].withId(kList)["rows"].items()) {
      std::string text;
      const std::vector<Json>& cells = r["cells"].items();
      for (size_t c = 1; c < cells.size(); ++c) text += (c > 1 ? "|" : "") + trimmed(cells[c].asString());
      out.push_back(text);
      if (icons != nullptr) icons->push_back(r["icon"].asInt());
    }
    return out;
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // A log line as the window shows it: the correlator dropped unless kept.
  static std::string line_text(const std::string& line, bool keep) {
    std::string text = line.size() > 64 ? line.substr(64) : "";
    if (!keep && !text.empty() && text[0] == '@' && text.find(':') != std::string::npos) {
      text = text.substr(text.find(':') + 1);
      text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    }
    return trimmed(line.substr(0, 10)) + "|" + trimmed(line.substr(11, 8)) + "|" + trimmed(line.substr(20, 25)) +
           "|" + trimmed(line.substr(53, 10)) + "|" + trimmed(text);
  }
  // What `qlon LOG` lists for `words`, oldest first, as the window shows it.
  std::vector<std::string> oracle(const std::vector<std::string>& words, bool keep = false) {
    std::vector<std::string> all{"LOG"};
    all.insert(all.end(), words.begin(), words.end());
    const road::Ran r = qlon(all);
    EXPECT_EQ(r.rc, 0) << r.out;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.size() > 64) out.push_back(line_text(line, keep));
    std::reverse(out.begin(), out.end());
    return out;
  }
  // The 'QM' exchanges recorded so far; the program may be appending one.
  std::vector<rb_peer::Exchange> recorded_queries() const {
    std::ifstream in(record_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<rb_peer::Exchange> out;
    for (rb_peer::Exchange& e : rb_peer::record_exchanges_so_far(text.str()))
      if (e.code == 0x514D) out.push_back(std::move(e));
    return out;
  }
  // The 'QM' blocks the program sent, each as its bytes.
  std::vector<std::vector<uint8_t>> queries() const {
    std::vector<std::vector<uint8_t>> out;
    for (rb_peer::Exchange& e : recorded_queries()) out.push_back(std::move(e.sent));
    return out;
  }
  // The panel number of a message identifier in the built help library.
  static int64_t panel_of(const std::string& identifier) {
    std::ifstream in(road::bin() + "/kvxmsg.hlp");
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string keyword, name;
      int64_t number = 0;
      if (words >> keyword >> number >> name && keyword == "panel" && name == identifier) return number;
    }
    return -1;
  }
  int ended() {
    int code = -1;
    EXPECT_EQ(gui_.wait(30000, code), 0);
    EXPECT_EQ(code, 0) << msg_test::read_file(output_);
    return code;
  }
  void close_window() {
    const std::string answer = gui_.request("close " + std::to_string(kWindow));
    EXPECT_TRUE(answer == "ok" || answer.empty()) << answer;
  }

  // The lines of `level` ("E": errors, "W": and warnings) as a save with
  // all four columns writes them, oldest first, from `qlon LOG`.
  std::string saved_lines(const std::string& level = "E") {
    const road::Ran r = qlon({"LOG", kServer, "-L", level});
    EXPECT_EQ(r.rc, 0) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.size() > 64) lines.push_back(saved_line(line));
    std::reverse(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
  }
  // Save as `file` through the dialog, its OK pressed.
  // The window disables its menu while a query runs and a click on a
  // disabled item is lost: click only once Save as is enabled, and again
  // (a few times) when a refresh began between the look and the click.
  void save_as(const std::filesystem::path& file) {
    kvxtest::GuiWant dialog;
    std::string error;
    ASSERT_TRUE(kvxtest::GuiWant::parse("window 1100", dialog, error)) << error;
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
      ASSERT_TRUE(kvxtest::gui_wait(
          [&] {
            const Json dump = gui_.dump();
            const Json* save = menu_item(dump, 202);
            return save != nullptr && (*save)["enabled"].asBool();
          },
          60))
          << "Save as never became enabled";
      act("menu 101 202");
      shown = gui_.await(dialog, 5, error);
    }
    ASSERT_TRUE(shown) << error;
    ASSERT_TRUE(kvxtest::type_over(gui_, 1100, 1152, file.string()));
    act("click 1100 1");
  }
  // A saved log line as `qlon LOG` shows it, all four columns: its first
  // 64 characters but the process id, then the text without its
  // correlator.
  static std::string saved_line(const std::string& line) {
    std::string text = line.substr(64);
    if (!text.empty() && text[0] == '@' && text.find(':') != std::string::npos) {
      text = text.substr(text.find(':') + 1);
      text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    }
    return line.substr(0, 46) + line.substr(53, 11) + text + "\n";
  }

  // The filter notebook, once the list is idle and item 203 enabled.
  void open_notebook() {
    ASSERT_TRUE(kvxtest::gui_wait(
        [&] {
          const Json dump = gui_.dump();
          const Json* filters = menu_item(dump, 203);
          return filters != nullptr && (*filters)["enabled"].asBool();
        },
        60))
        << "Filters never became enabled";
    act("menu 101 203");
    wait("window 103");
  }
  // Steps a spin of the notebook (`control`: "<page>/<id>") by `steps`.
  void spin_by(const std::string& control, int steps) {
    for (int i = 0; i < std::abs(steps); ++i) act("key 103 " + control + (steps > 0 ? " Up" : " Down"));
  }
  // The log's records on three days, each at `clock` (year/month/day and
  // hh:mm:ss as the log writes them): up to the record of LINE<n/3> on the
  // first, up to LINE<2n/3> on the second, the rest on the third. In place,
  // every record keeping its length.
  void spread_log(const std::string (&days)[3], const std::string& clock) {
    const std::filesystem::path file = data() / "kvxlog";
    std::string log = msg_test::read_file(file);
    // The record of LINE<i>, not of LINE<i>0.
    const auto record_of = [&](int i) {
      const std::string mark = "LINE" + std::to_string(i);
      size_t at = log.find(mark);
      while (at != std::string::npos && std::isdigit(static_cast<unsigned char>(log[at + mark.size()])))
        at = log.find(mark, at + 1);
      return at == std::string::npos ? at : log.rfind('\x01', at);
    };
    const size_t second = record_of(kLines / 3);
    const size_t third = record_of(2 * kLines / 3);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    for (size_t at = log.find('\x01'); at != std::string::npos; at = log.find('\x01', at + 1)) {
      ASSERT_EQ(log.compare(at + 11, 1, " "), 0) << log.substr(at, 40);
      const std::string& day = days[at < second ? 0 : at < third ? 1 : 2];
      log.replace(at + 1, 19, day + " " + clock);
    }
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.write(log.data(), static_cast<std::streamsize>(log.size()));
    ASSERT_TRUE(out.good());
  }
  // The page on top of the shown notebook, -1 while none shows.
  int notebook_page() {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, 103);
    return f == nullptr ? -1 : (*f)["controls"].withId(206)["page"].asInt();
  }

  kvxtest::GuiProcess gui_;
  std::string artifacts_, record_, output_;
};

// A day `back` days before now: as the log writes it ("2026/06/15"), as
// LOG takes it ("06/15/26") and its parts.
struct Day {
  std::string log, cli;
  int year, month, day;
};
Day day_before(int back) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_mday -= back;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  std::mktime(&t);
  char log[16], cli[16];
  std::strftime(log, sizeof log, "%Y/%m/%d", &t);
  std::strftime(cli, sizeof cli, "%m/%d/%y", &t);
  return {log, cli, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

TEST_F(GuiQlongilg, ListsTheLogAsTheCommandLineDoesWithItsIconsAndEnterShowsTheMessagesPanel) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Json dump = idle_dump();
  gui_.step(artifacts_, "listed");
  std::vector<int64_t> icons;
  const std::vector<std::string> shown = rows(dump, &icons);
  const std::vector<std::string> want = oracle({kServer, "-L", "W"});
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(shown, want);
  for (size_t r = 0; r < shown.size() && r < icons.size(); ++r) {
    const char severity = shown[r].substr(shown[r].find('|', 20) + 1).at(8);
    EXPECT_EQ(icons[r], severity == 'W' ? 107 : severity == 'I' ? 108 : 106) << shown[r];
  }
  EXPECT_EQ(menu_item(dump, 208), nullptr) << "no refresh items without arguments";
  EXPECT_EQ(menu_item(dump, 206), nullptr);
  EXPECT_NE(menu_item(dump, 203), nullptr);

  act("click 101 105 2");
  act("key 101 105 Return");
  const std::string id = shown.at(2).substr(shown[2].find('|', 20) + 1, 9);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == panel_of(id); }, 30))
      << "the panel of " << id << " (" << panel_of(id) << ") never showed";
  gui_.step(artifacts_, "message-help");
}

// The settings of `level` with the base window's keys, as a closed
// window leaves them.
void save_settings(uint16_t level, int32_t refresh_on = 1) {
  MLSettings settings;
  settings.level = level;
  settings.refresh_on = refresh_on;
  corbel::IProfile profile(kMsgLogIniFile, kMsgLogIniApp);
  ml_save_settings(profile, settings);
  for (const char* key : {"InfoAreaState", "IsMinimized", "IsMaximized"}) profile.addOrReplaceElementWithKey(key, 0);
  profile.addOrReplaceElementWithKey("LastTop", 700);
  profile.addOrReplaceElementWithKey("LastBottom", 100);
  profile.addOrReplaceElementWithKey("LastLeft", 100);
  profile.addOrReplaceElementWithKey("LastRight", 900);
}

TEST_F(GuiQlongilg, SettingsLackingOneKeyGiveEveryDefault) {
  save_settings(3);
  corbel::IProfile(kMsgLogIniFile, kMsgLogIniApp).deleteElementWithKey("RefreshOn");
  ASSERT_NO_FATAL_FAILURE(start());
  const Json dump = idle_dump();
  EXPECT_EQ(rows(dump), oracle({kServer, "-L", "W"})) << "level 2, the default, though Level 3 is there";
}

TEST_F(GuiQlongilg, UnderWindows31TheQueryAndTheSaveRunOnTheWindowsThreadWithTheSameLines) {
  const std::filesystem::path ini = dir() / ".platform" / "platform.ini";
  msg_test::write_file(ini, msg_test::read_file(ini) + "[system]\nwindows = 3.1\n");
  ASSERT_NO_FATAL_FAILURE(start());
  const Json dump = idle_dump();
  gui_.step(artifacts_, "windows-31");
  EXPECT_EQ(rows(dump), oracle({kServer, "-L", "W"}));
  // The save runs on the window's thread too.
  ASSERT_NO_FATAL_FAILURE(save_as(dir() / "windows-31.log"));
  const std::string done = kvxtest::answer_box(gui_);
  EXPECT_NE(done.find("was saved"), std::string::npos) << done;
  EXPECT_EQ(msg_test::read_file(dir() / "windows-31.log"), saved_lines("W"));
  close_window();
  EXPECT_EQ(ended(), 0);
}

TEST_F(GuiQlongilg, LevelThreeListsErrorsOnlyAndTheColumnAndCorrelatorChoicesComeFromTheSettings) {
  save_settings(3);
  ASSERT_NO_FATAL_FAILURE(start());
  const Json dump = idle_dump();
  gui_.step(artifacts_, "errors-only");
  const std::vector<std::string> want = oracle({kServer, "-L", "E"});
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(rows(dump), want);
  close_window();
  EXPECT_EQ(ended(), 0);
  EXPECT_EQ(corbel::IProfile(kMsgLogIniFile, kMsgLogIniApp).integerWithKey("Level"), 3) << "saved at the close";
  // A restart reads what the close wrote.
  std::filesystem::remove(record_);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(rows(idle_dump()), want);
  ASSERT_FALSE(queries().empty());
  EXPECT_EQ(rb_qm_get_filter(queries().front().data()).level, 3);
}

TEST_F(GuiQlongilg, StartedForOneRequestItAsksFromItsDateAndNumberKeepsThePrefixesAndLeavesTheSettings) {
  const road::Ran r = qlon({"LOG", kServer, "-L", "W"});
  ASSERT_EQ(r.rc, 0) << r.out;
  const std::string today = r.out.substr(0, 10);  // "YYYY/MM/DD" of the newest line
  ASSERT_NO_FATAL_FAILURE(start({"101", today.substr(0, 4), today.substr(5, 2), today.substr(8, 2), "ON"}));
  Json dump = idle_dump();
  gui_.step(artifacts_, "one-request");
  const std::vector<std::vector<uint8_t>> sent = queries();
  ASSERT_FALSE(sent.empty());
  const RB_QM_FILTER f = rb_qm_get_filter(sent.front().data());
  EXPECT_EQ(f.seq_first, 101u);
  EXPECT_EQ(f.seq_last, 0xFFFFFFFFu);
  EXPECT_EQ(f.start_date.year, std::stoi(today.substr(0, 4)));
  EXPECT_EQ(f.start_date.month, std::stoi(today.substr(5, 2)));
  EXPECT_EQ(f.start_date.day, std::stoi(today.substr(8, 2)));
  const std::string since = today.substr(5, 2) + "/" + today.substr(8, 2) + "/" + today.substr(2, 2);
  EXPECT_EQ(rows(dump), oracle({kServer, "-L", "W", "-SS", "101", "-DA", since}, true))
      << "the correlator prefixes are kept";
  ASSERT_NE(menu_item(dump, 208), nullptr);
  EXPECT_TRUE((*menu_item(dump, 208))["checked"].asBool());
  EXPECT_FALSE((*menu_item(dump, 208))["enabled"].asBool());
  EXPECT_EQ(menu_item(dump, 203), nullptr) << "no filter notebook for one request";
  act("menu 101 209");
  dump = gui_.dump();
  EXPECT_TRUE((*menu_item(dump, 209))["checked"].asBool());
  EXPECT_FALSE((*menu_item(dump, 209))["enabled"].asBool());
  EXPECT_FALSE((*menu_item(dump, 208))["checked"].asBool());
  EXPECT_TRUE((*menu_item(dump, 208))["enabled"].asBool());
  gui_.step(artifacts_, "refresh-off");
  close_window();
  EXPECT_EQ(ended(), 0);
  EXPECT_FALSE(corbel::IProfile(kMsgLogIniFile).containsApplication(kMsgLogIniApp)) << "nothing written";
}

TEST_F(GuiQlongilg, WithoutTheRefreshItemsTheListStillRefreshesAndFourOrSevenArgumentsAreIgnored) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  time_scale("0.02");  // 90 seconds are 1.8
  ASSERT_NO_FATAL_FAILURE(start({"101", "2026", "1", "2", "OFF"}));
  Json dump = idle_dump();
  EXPECT_EQ(menu_item(dump, 208), nullptr);
  EXPECT_EQ(menu_item(dump, 209), nullptr);
  EXPECT_EQ(menu_item(dump, 206), nullptr);
  EXPECT_EQ(menu_item(dump, 203), nullptr);
  const size_t first = queries().size();
  EXPECT_TRUE(kvxtest::gui_wait([&] { return queries().size() > first; }, 30)) << "no refresh after 90 s";
  close_window();
  EXPECT_EQ(ended(), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"101", "2026", "1", "2"},
                                               std::vector<std::string>{"101", "2026", "1", "2", "ON", "x"}}) {
    std::filesystem::remove(record_);
    ASSERT_NO_FATAL_FAILURE(start(args));
    dump = idle_dump();
    EXPECT_NE(menu_item(dump, 203), nullptr) << args.size() << " arguments are ignored";
    const std::vector<std::vector<uint8_t>> sent = queries();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(rb_qm_get_filter(sent.front().data()).seq_first, 1u) << args.size();
    close_window();
    EXPECT_EQ(ended(), 0);
  }
}

TEST_F(GuiQlongilg, OnASlowServerTheWindowPaintsWithItsMenuDisabledAndAClosedWindowEndsWithinOneAnswer) {
  ASSERT_NO_FATAL_FAILURE(start({"--delay", "*:400"}));
  // The first query of many requests runs: the window answers the port
  // (it paints and dumps), its menu is disabled, the pointer waits.
  Json dump;
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        dump = gui_.dump();
        return !window(dump).isNull() && window(dump)["pointer"].asString() == "wait";
      },
      30));
  gui_.step(artifacts_, "slow-query");
  ASSERT_NE(menu_item(dump, 205), nullptr);
  EXPECT_FALSE((*menu_item(dump, 205))["enabled"].asBool());
  EXPECT_FALSE(window(dump)["controls"].withId(kList)["enabled"].asBool()) << "the list is disabled";
  const size_t at_close = queries().size();
  close_window();
  EXPECT_EQ(ended(), 0) << "the program ends, clean under the sanitizers";
  EXPECT_LE(queries().size(), at_close + 1) << "a closed window waits for one answer at most";
}

TEST_F(GuiQlongilg, TicksInsideASlowQueryStartNoSecondQueryAndTheNextTickRefreshes) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  time_scale("0.01");  // a tick every 0.9 s; a query of several answers of 0.5 s each spans ticks
  ASSERT_NO_FATAL_FAILURE(start({"--delay", "*:500"}));
  // Two queries in the recording: the first, then one a later tick made.
  const auto starts = [&] {
    size_t n = 0;
    for (const std::vector<uint8_t>& q : queries())
      if (co::bytes::load32le(q.data() + RB_QM_OFFSET) == 0) ++n;
    return n;
  };
  ASSERT_TRUE(kvxtest::gui_wait([&] { return starts() >= 3; }, 60)) << "the refreshes never came";
  close_window();
  EXPECT_EQ(ended(), 0);
  const std::vector<rb_peer::Exchange> qm = recorded_queries();
  ASSERT_GT(qm.size(), 6u);
  size_t queries = 0;
  for (size_t i = 0; i < qm.size(); ++i) {
    const uint32_t offset = co::bytes::load32le(qm[i].sent.data() + RB_QM_OFFSET);
    if (offset != 0) continue;
    ++queries;
    // A query starts only after the one before it reached the log's end.
    if (i > 0) {
      EXPECT_EQ(qm[i - 1].rc, 0x3006) << "block " << i << " starts a query inside another";
    }
  }
  EXPECT_GE(queries, 3u);
  EXPECT_GT(qm.size(), 2 * queries) << "each query took several answers, so ticks fell inside";
}

TEST_F(GuiQlongilg, ALogSwitchedDuringTheQueryShowsItsBoxAndTheLinesAlreadyListedStay) {
  ASSERT_NO_FATAL_FAILURE(start({"--refuse", "QM#2:3090"}));
  const std::string text = kvxtest::answer_box(gui_);
  EXPECT_NE(text.find("was switched"), std::string::npos) << text;
  const Json dump = idle_dump();
  gui_.step(artifacts_, "switched");
  const std::vector<std::vector<uint8_t>> sent = queries();
  // The second 'QM' was answered 0x3090 before the server (not recorded),
  // and no third followed.
  ASSERT_EQ(sent.size(), 1u) << "the switch ends the query";
  const std::vector<std::string> shown = rows(dump);
  const std::vector<std::string> all = oracle({kServer, "-L", "W"});
  ASSERT_FALSE(shown.empty()) << "the first answer's lines stay";
  ASSERT_LT(shown.size(), all.size());
  EXPECT_TRUE(std::equal(shown.begin(), shown.end(), all.begin())) << "they are the log's first lines";
}

// The frame `id` of a dump while it shows (a null Json when it does not).
const Json& shown(const Json& dump, int id) {
  static const Json none;
  const Json* f = kvxtest::shown_frame(dump, id);
  return f != nullptr ? *f : none;
}

// The check boxes 201 to 205 of the columns dialog, as "10110".
std::string boxes_of(const Json& dialog) {
  std::string out;
  for (int id = 201; id <= 205; ++id) out += dialog["controls"].withId(id)["checked"].asBool() ? '1' : '0';
  return out;
}

TEST_F(GuiQlongilg, TheColumnsDialogHidesAColumnWithoutAQueryAndQueriesAgainForTheCorrelator) {
  ASSERT_NO_FATAL_FAILURE(start());
  idle_dump();
  const size_t before = queries().size();
  // The owner at the desktop's right edge: the dialog ends 20 pixels inside.
  act("place 101 700 100 400 400");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return window(gui_.dump())["geometry"][0].asInt() == 700; }, 30));
  act("menu 101 204");
  wait("window 102");
  Json dump = gui_.dump();
  gui_.step(artifacts_, "columns");
  const Json& dialog = shown(dump, 102);
  EXPECT_EQ(boxes_of(dialog), "11110") << "the window's column flags";
  EXPECT_EQ(dialog["controls"].withId(200)["align"].asString(), "centre middle") << "the heading's alignment";
  const Json& at = dialog["geometry"];
  EXPECT_EQ(at[0].asInt() + at[2].asInt(), 1024 - 20) << "the offscreen desktop is 1024 wide";
  // Only the computer box: the column goes, no query.
  act("click 102 203");
  act("click 102 100");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shown(gui_.dump(), 102).isNull(); }, 30));
  dump = idle_dump();
  const Json& columns = window(dump)["controls"].withId(kList)["columns"];
  EXPECT_FALSE(columns[3]["shown"].asBool()) << "the computer column is hidden";
  EXPECT_TRUE(columns[2]["shown"].asBool());
  EXPECT_EQ(queries().size(), before) << "no query for a column";
  gui_.step(artifacts_, "computer-hidden");
  // The correlator box: one query, the texts with their prefixes.
  act("menu 101 204");
  wait("window 102");
  act("click 102 205");
  act("click 102 100");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shown(gui_.dump(), 102).isNull() && queries().size() > before; }, 30));
  dump = idle_dump();
  const std::vector<std::vector<uint8_t>> sent = queries();
  size_t starts = 0;
  for (size_t q = before; q < sent.size(); ++q) starts += co::bytes::load32le(sent[q].data() + RB_QM_OFFSET) == 0;
  EXPECT_EQ(starts, 1u) << "one new query";
  // A hidden column's cells are still dumped.
  EXPECT_EQ(rows(dump), oracle({kServer, "-L", "W"}, true)) << "the correlator prefixes kept";
  gui_.step(artifacts_, "correlator-kept");
  // Defaults then Cancel: the flags stay as they were.
  const size_t now = queries().size();
  act("menu 101 204");
  wait("window 102");
  act("click 102 103");
  EXPECT_EQ(boxes_of(shown(gui_.dump(), 102)), "11110");
  act("click 102 101");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shown(gui_.dump(), 102).isNull(); }, 30));
  act("menu 101 204");
  wait("window 102");
  EXPECT_EQ(boxes_of(shown(gui_.dump(), 102)), "11011") << "Cancel left the flags";
  // Help shows the dialog's own panel.
  act("click 102 102");
  EXPECT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == 1020; }, 30)) << gui_.dump()["help"].asInt();
  act("close 30000");
  act("click 102 101");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shown(gui_.dump(), 102).isNull(); }, 30));
  EXPECT_EQ(queries().size(), now);
  close_window();
  EXPECT_EQ(ended(), 0);
}

TEST_F(GuiQlongilg, SaveAsWritesTheErrorLinesAsTheCommandLineListsThemAndRefusesAMissingFolder) {
  save_settings(3);
  ASSERT_NO_FATAL_FAILURE(start());
  idle_dump();
  const std::filesystem::path file = dir() / "saved" / "errors.log";
  std::filesystem::create_directories(file.parent_path());
  msg_test::write_file(file, std::string(200000, 'x') + "\n");
  act("menu 101 202");
  wait("window 1100");
  gui_.step(artifacts_, "save-as");
  EXPECT_EQ(shown(gui_.dump(), 1100)["controls"].withId(1152)["text"].asString(), "*.*") << "the first offer";
  // OK on the pattern answers nothing; a missing folder gives 10050.
  act("click 1100 1");
  EXPECT_FALSE(shown(gui_.dump(), 1100).isNull());
  ASSERT_TRUE(kvxtest::type_over(gui_, 1100, 1152, (dir() / "nowhere" / "errors.log").string()));
  act("click 1100 1");
  const std::string refused = kvxtest::answer_box(gui_);
  EXPECT_NE(refused.find("cannot be created"), std::string::npos) << refused;
  EXPECT_FALSE(shown(gui_.dump(), 1100).isNull()) << "the dialog stays";
  EXPECT_FALSE(std::filesystem::exists(dir() / "nowhere"));
  ASSERT_TRUE(kvxtest::type_over(gui_, 1100, 1152, file.string()));
  act("click 1100 1");
  const std::string done = kvxtest::answer_box(gui_);
  EXPECT_NE(done.find("was saved"), std::string::npos) << done;
  gui_.step(artifacts_, "saved");
  const std::string want = saved_lines();
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(msg_test::read_file(file), want) << "only the new lines, oldest first";
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "errors.log") << "nothing beside the file";
  // The next dialog offers the file chosen.
  act("menu 101 202");
  wait("window 1100");
  const Json offered = gui_.dump();
  const Json& again = shown(offered, 1100);
  EXPECT_EQ(again["controls"].withId(1152)["text"].asString(), "errors.log");
  EXPECT_EQ(again["controls"].withId(1088)["text"].asString(), file.parent_path().string());
  act("click 1100 2");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return shown(gui_.dump(), 1100).isNull(); }, 30));
  close_window();
  EXPECT_EQ(ended(), 0);
}

TEST_F(GuiQlongilg, ASaveBesideTheRefreshesWritesWholeLinesAndAClosedWindowEndsItsSave) {
  // No refresh by the timer: the test starts the one it needs while the
  // save's answer is held. Every answer is held while the gate file exists,
  // until the test removes it.
  save_settings(3, 0);
  const std::filesystem::path gate = dir() / "answers.held";
  ASSERT_NO_FATAL_FAILURE(start({"--hold", gate.string()}));
  idle_dump();
  const std::string want = saved_lines();
  ASSERT_FALSE(want.empty());
  const std::filesystem::path first = dir() / "beside-refresh.log", second = dir() / "closed.log";
  const size_t before = queries().size();
  msg_test::write_file(gate, "");
  ASSERT_NO_FATAL_FAILURE(save_as(first));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return queries().size() > before; }, 60)) << "the save sent no block";
  // A refresh while the save's block awaits its answer: the list emptied,
  // the refresh's thread at its first block.
  act("menu 101 205");
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        const Json dump = gui_.dump();
        return !idle(dump) && rows(dump).empty();
      },
      60))
      << "the refresh never began";
  std::filesystem::remove(gate);
  const std::string done = kvxtest::answer_box(gui_);
  EXPECT_NE(done.find("was saved"), std::string::npos) << done;
  EXPECT_EQ(msg_test::read_file(first), want) << "whole lines, none twice, none lost";
  EXPECT_EQ(rows(idle_dump()), oracle({kServer, "-L", "E"})) << "the list is whole";
  gui_.step(artifacts_, "saved-beside-refresh");
  // The save's query and the refresh, each from its own thread, took
  // turns on the one connection: the refresh's block went out only once
  // the save's had its answer.
  size_t starts = 0;
  std::set<unsigned> threads;
  const std::vector<rb_peer::Exchange> sent = recorded_queries();
  for (size_t q = before; q < sent.size(); ++q) {
    starts += co::bytes::load32le(sent[q].sent.data() + RB_QM_OFFSET) == 0;
    threads.insert(sent[q].thread);
    EXPECT_EQ(sent[q].beside, 0u) << "query block " << q + 1 << " of thread " << sent[q].thread
                                  << " sent while another thread's block had no answer yet";
  }
  EXPECT_GE(starts, 2u) << "the refresh's query and the save's own";
  EXPECT_GE(threads.size(), 2u) << "the save and the refresh came from two threads";
  // A close while a save runs: the program ends, the lines written so far
  // are whole, nothing is left beside the file. The save's answer is held
  // until the window, closed, has written its settings (which it does once
  // it has told the save to stop): its Level taken out before, to see it
  // come back.
  corbel::IProfile settings(kMsgLogIniFile, kMsgLogIniApp);
  settings.deleteElementWithKey("Level");
  const size_t saving = queries().size();
  msg_test::write_file(gate, "");
  ASSERT_NO_FATAL_FAILURE(save_as(second));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return queries().size() > saving; }, 60)) << "the save sent no block";
  close_window();
  ASSERT_TRUE(kvxtest::gui_wait([&] { return settings.containsKeyName("Level"); }, 60))
      << "the closed window never wrote its settings";
  std::filesystem::remove(gate);
  EXPECT_EQ(ended(), 0);
  const std::string part = msg_test::read_file(second);
  EXPECT_EQ(part, want.substr(0, part.size()));
  EXPECT_TRUE(part.empty() || part.back() == '\n');
  for (const auto& e : std::filesystem::directory_iterator(dir()))
    EXPECT_EQ(e.path().filename().string().find(".qlongilg-save"), std::string::npos) << e.path();
}

// Every control of that id in a dialog, in the order the program made
// them (the two date pages share their ids: the start page's first).
std::vector<const Json*> controls_with(const Json& dialog, int id) {
  std::vector<const Json*> out;
  for (const Json& c : dialog["controls"].items())
    if (c["id"].asInt() == id) out.push_back(&c);
  return out;
}

TEST_F(GuiQlongilg, TheFilterNotebooksLevelAndDateRangeListTheErrorsOfThatRangeAsTheCommandLineDoes) {
  const Day days[3] = {day_before(2), day_before(1), day_before(0)};
  const std::string stamps[3] = {days[0].log, days[1].log, days[2].log};
  ASSERT_NO_FATAL_FAILURE(spread_log(stamps, "00:00:01"));
  ASSERT_NO_FATAL_FAILURE(start());
  idle_dump();
  ASSERT_NO_FATAL_FAILURE(open_notebook());
  gui_.step(artifacts_, "filter-target");
  act("click 103 221");  // errors only
  // The start: yesterday, no time of day (midnight).
  act("tab 103 206 1");
  act("click 103 1/262");
  act("click 103 1/263");
  act("click 103 1/266");
  spin_by("1/269", days[1].year - days[2].year);
  spin_by("1/268", days[1].month - days[2].month);
  spin_by("1/267", days[1].day - days[2].day);
  gui_.step(artifacts_, "filter-start");
  // The stop: today at the current time.
  act("turn 103 206 forward");
  act("click 103 2/262");
  gui_.step(artifacts_, "filter-stop");
  const size_t before = queries().size();
  act("click 103 100");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return notebook_page() == -1 && queries().size() > before; }, 30));
  const Json dump = idle_dump();
  gui_.step(artifacts_, "filter-errors-of-the-range");
  const RB_QM_FILTER f = rb_qm_get_filter(queries().back().data());
  EXPECT_EQ(f.level, 3);
  EXPECT_EQ(f.start_date.year, days[1].year);
  EXPECT_EQ(f.start_date.month, days[1].month);
  EXPECT_EQ(f.start_date.day, days[1].day);
  EXPECT_EQ(f.start_time.hour, 0);
  EXPECT_EQ(f.start_time.minute, 0);
  EXPECT_EQ(f.stop_date.day, days[2].day);
  char stop[8];
  std::snprintf(stop, sizeof stop, "%02u:%02u", f.stop_time.hour, f.stop_time.minute);
  const std::vector<std::string> want =
      oracle({kServer, "-L", "E", "-DA", days[1].cli, "-TA", "00:00", "-DB", days[2].cli, "-TB", stop});
  const std::vector<std::string> shown = rows(dump);
  EXPECT_EQ(shown, want);
  const auto on = [&](const Day& d) {
    return std::count_if(shown.begin(), shown.end(), [&](const std::string& r) { return r.rfind(d.log, 0) == 0; });
  };
  EXPECT_EQ(on(days[0]), 0) << "the day before yesterday is left out";
  EXPECT_GT(on(days[1]), 0);
  EXPECT_GT(on(days[2]), 0);
  EXPECT_EQ(static_cast<size_t>(on(days[1]) + on(days[2])), shown.size());
  close_window();
  EXPECT_EQ(ended(), 0);
}

TEST_F(GuiQlongilg, TheNotebooksChecksKeepItOpenOnThePageConcernedAndItsFieldsTakeOnlyWhatTheyHold) {
  ASSERT_NO_FATAL_FAILURE(start());
  idle_dump();
  const size_t before = queries().size();
  ASSERT_NO_FATAL_FAILURE(open_notebook());
  const auto text = [&](int id) { return shown(gui_.dump(), 103)["controls"].withId(id)["text"].asString(); };
  const auto focused = [&](int id) { return shown(gui_.dump(), 103)["controls"].withId(id)["focus"].asBool(); };
  // A blank in the target and a letter in a number go nowhere.
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 225, "MLV TGA"));
  EXPECT_EQ(text(225), "MLVTGA");
  act("tab 103 206 2");
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 250, "5x"));
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 252, "4"));
  EXPECT_EQ(text(250), "5");
  // A start one minute after the stop, on one date.
  act("tab 103 206 1");
  act("click 103 1/262");
  act("turn 103 206 forward");
  act("click 103 2/262");
  // The two pages show the current time, read a moment apart: the stop
  // is set to the start's hour and one minute before its minute.
  const Json spun = gui_.dump();
  const std::vector<const Json*> hours = controls_with(shown(spun, 103), 264);
  const std::vector<const Json*> minutes = controls_with(shown(spun, 103), 265);
  ASSERT_EQ(hours.size(), 2u);
  ASSERT_EQ(minutes.size(), 2u);
  int start_minute = (*minutes[0])["position"].asInt();
  if (start_minute == 0) {
    act("turn 103 206 back");
    spin_by("1/265", 1);
    start_minute = 1;
    act("turn 103 206 forward");
  }
  spin_by("2/264", (*hours[0])["position"].asInt() - (*hours[1])["position"].asInt());
  spin_by("2/265", start_minute - 1 - (*minutes[1])["position"].asInt());
  act("click 103 100");
  std::string box = kvxtest::answer_box(gui_);
  EXPECT_NE(box.find("start of the time range lies after its end"), std::string::npos) << box;
  EXPECT_EQ(notebook_page(), 1) << "on the start page";
  gui_.step(artifacts_, "filter-start-after-stop");
  // The stop without a limit: the sequence numbers 5 and 4 are refused.
  act("turn 103 206 forward");
  act("click 103 2/270");
  act("click 103 100");
  box = kvxtest::answer_box(gui_);
  EXPECT_NE(box.find("last request sequence number is lower"), std::string::npos) << box;
  EXPECT_EQ(notebook_page(), 3);
  EXPECT_TRUE(focused(250));
  // Recursion numbers 65535 and 0.
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 252, "4294967295"));
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 255, "65535"));
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 257, "0"));
  act("click 103 100");
  box = kvxtest::answer_box(gui_);
  EXPECT_NE(box.find("last recursion number is lower"), std::string::npos) << box;
  EXPECT_EQ(notebook_page(), 3);
  EXPECT_TRUE(focused(255));
  gui_.step(artifacts_, "filter-recursion-refused");
  // A recursion number past 16 bits is refused, not cut.
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 257, "65536"));
  act("click 103 100");
  box = kvxtest::answer_box(gui_);
  EXPECT_NE(box.find("too large"), std::string::npos) << box;
  EXPECT_TRUE(focused(257));
  // Help shows the panel of the page on top.
  act("click 103 102");
  EXPECT_TRUE(kvxtest::gui_wait([&] { return gui_.dump()["help"].asInt() == 1033; }, 30)) << gui_.dump()["help"].asInt();
  gui_.step(artifacts_, "filter-numbers-help");
  act("close 30000");
  // The page's Reset: no filter on its numbers.
  act("click 103 3/103");
  EXPECT_TRUE(kvxtest::gui_wait([&] { return text(250) == "1" && text(257) == "65535"; }, 30)) << text(250);
  EXPECT_EQ(text(252), "4294967295");
  EXPECT_EQ(text(255), "0");
  act("click 103 101");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return notebook_page() == -1; }, 30));
  EXPECT_EQ(queries().size(), before) << "no query after the refusals and Cancel";
  close_window();
  EXPECT_EQ(ended(), 0);
}

TEST_F(GuiQlongilg, CancelAfterChangingEveryPageLeavesTheFilterAndTheList) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::vector<std::string> listed = rows(idle_dump());
  const size_t before = queries().size();
  ASSERT_NO_FATAL_FAILURE(open_notebook());
  // What the pages show of the window's filter.
  const auto values = [&] {
    const Json dump = gui_.dump();
    const Json& book = shown(dump, 103);
    std::string out;
    for (int id : {225, 250, 252, 255, 257, 232, 234, 236}) out += book["controls"].withId(id)["text"].asString() + "|";
    for (int id : {221, 222, 223, 237, 261, 262, 270}) {
      for (const Json* c : controls_with(book, id)) out += (*c)["checked"].asBool() ? '1' : '0';
    }
    return out;
  };
  const std::string opened = values();
  EXPECT_NE(opened.find("|1|4294967295|0|65535|*|*|*|"), std::string::npos) << opened;
  act("click 103 221");
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 225, kTargetB));
  act("tab 103 206 1");
  act("click 103 1/262");
  act("turn 103 206 forward");
  act("click 103 2/262");
  act("tab 103 206 2");
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 250, "7"));
  act("tab 103 206 3");
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 232, "ELSEWHERE"));
  act("click 103 237");
  EXPECT_NE(values(), opened);
  gui_.step(artifacts_, "filter-origin-changed");
  act("click 103 101");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return notebook_page() == -1; }, 30));
  EXPECT_EQ(queries().size(), before) << "no query";
  EXPECT_EQ(rows(idle_dump()), listed);
  ASSERT_NO_FATAL_FAILURE(open_notebook());
  EXPECT_EQ(values(), opened) << "the filter as it was";
  act("click 103 101");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return notebook_page() == -1; }, 30));
  close_window();
  EXPECT_EQ(ended(), 0);
  EXPECT_EQ(corbel::IProfile(kMsgLogIniFile, kMsgLogIniApp).integerWithKey("Level"), 2) << "the settings too";
}

TEST_F(GuiQlongilg, EveryTargetChosenInTheNotebookListsThemAllAndStaysSoAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  idle_dump();
  ASSERT_NO_FATAL_FAILURE(open_notebook());
  ASSERT_TRUE(kvxtest::type_over(gui_, 103, 225, "*"));
  const size_t before = queries().size();
  act("click 103 100");
  ASSERT_TRUE(kvxtest::gui_wait([&] { return notebook_page() == -1 && queries().size() > before; }, 30));
  // LOG names one target or group: each one's lines are among those
  // listed, and more are listed than the session's target has.
  const std::vector<std::string> want = rows(idle_dump());
  std::vector<std::string> listed = want;
  std::sort(listed.begin(), listed.end());
  for (const char* t : {kServer, kTargetA, kTargetB}) {
    std::vector<std::string> of = oracle({t, "-L", "W"});
    ASSERT_FALSE(of.empty()) << t;
    std::sort(of.begin(), of.end());
    EXPECT_TRUE(std::includes(listed.begin(), listed.end(), of.begin(), of.end())) << t;
  }
  EXPECT_GT(want.size(), oracle({kServer, "-L", "W"}).size());
  EXPECT_EQ(rb_qm_get_filter(queries().back().data()).target, "") << "no target filter";
  close_window();
  EXPECT_EQ(ended(), 0);
  std::filesystem::remove(record_);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(rows(idle_dump()), want) << "every target after the restart, not the session's";
  ASSERT_FALSE(queries().empty());
  EXPECT_EQ(rb_qm_get_filter(queries().front().data()).target, "");
  close_window();
  EXPECT_EQ(ended(), 0);
}

}  // namespace
