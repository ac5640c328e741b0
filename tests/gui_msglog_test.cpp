// The message log window of qlongui against a real server whose log holds
// known lines (every severity, correlated ones, two targets and the
// server's own), driven through the UI test port with a PNG and a dump of
// each step; `qlon LOG` with the same filters is the oracle: the rows at the
// end, at the start and in between, the include dialog's filters, the
// format dialog's columns, and Save as onto new, existing and read-only
// files.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sf.h"
#include "mora/co/task.h"
#include "mora/sf/kvxsf.h"
#include "tests/road.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/log_lines.h"
#include "tests/support/rb_peer.h"
#include "tests/support/road_server.h"
#include "ui/framework/gi_area.h"
#include "ui/queues_log/mrxgimll.h"
#include "platform/test_install.h"

namespace fs = std::filesystem;
using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

constexpr const char* kServer = "MLGSRV";
constexpr const char* kAdmin = "MLGADM";
constexpr const char* kAdminPwd = "mlg-pw-1";
constexpr const char* kTitle = "Message Log";
constexpr const char* kTargetA = "MLGTGA";
constexpr const char* kTargetB = "MLGTGB";
constexpr int kList = 4000;
constexpr int kLines = 20000;  // a log of about 20,000 lines
constexpr size_t kPage = 10;  // rows every screen of the window shows at least

class GuiMessageLog : public road_server::RoadServer {
 protected:
  GuiMessageLog() : RoadServer({kServer, "MLGNET", "MLGALL", kAdmin, kAdminPwd, "MLGNONE", "MLGLOW", "low-pw-1"}) {
    more_config_ = "LOG FILE SIZE: 8000000\n";
  }

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    prepare();
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    kvxtest::install_gui_help(data());
    for (const char* t : {kTargetA, kTargetB}) {
      const road::Ran r = qlon({"ADDTG", t, "-S", t});
      ASSERT_EQ(r.rc, 0) << r.out;
    }
    write_log(lines_);
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", executor_options_), 0);
  }
  // What a fixture sets in the installation before the executor starts.
  virtual void prepare() {}
  // The executor records every block the window sends (queries()).
  void record_queries() {
    executor_options_ = {"--record", (dir() / "records").string()};
    fs::create_directories(dir() / "records");
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }

  // `n` lines as the programs write them (tests/support/log_lines.h).
  void write_log(int n) {
    if (all_warnings_) return write_warnings(n);
    log_lines::write(ctx_, {kServer, kAdmin, kTargetA, kTargetB}, n);
  }

  // `n` warnings, every one a matching line of the default filters.
  void write_warnings(int n) {
    for (int i = 0; i < n; ++i)
      co_log2(ctx_, KVXSF015W, nullptr, CO_MSG_LOG, nullptr, "%s", ("LINE" + std::to_string(i)).c_str());
  }

  void open() {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"LOG"}, "", "", kTitle, error)) << error << log();
  }
  const Json& window(const Json& dump) {
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTitle);
    static const Json none;
    return w != nullptr ? *w : none;
  }
  std::vector<std::vector<std::string>> rows(const Json& dump) {
    std::vector<std::vector<std::string>> out;
    for (const Json& r : window(dump)["controls"].withId(kList)["rows"].items()) {
      std::vector<std::string> cells;
      for (const Json& c : r["cells"].items()) cells.push_back(c.asString());
      out.push_back(cells);
    }
    return out;
  }
  // The lines `qlon LOG` lists for `words`, oldest first.
  std::vector<std::string> qlon_lines(const std::vector<std::string>& words) {
    std::vector<std::string> all{"LOG"};
    all.insert(all.end(), words.begin(), words.end());
    const road::Ran r = qlon(all);
    EXPECT_EQ(r.rc, 0) << r.out;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    // Its notice of an empty answer is no line.
    for (std::string line; std::getline(in, line);)
      if (line != "No log line matches.") out.push_back(line);
    std::reverse(out.begin(), out.end());
    return out;
  }

  // A row as "date|time|source|id|message", from the window's cells.
  static std::string row_text(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t c = 0; c < cells.size(); ++c) out += (c ? "|" : "") + trimmed(cells[c]);
    return out;
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  // A log line as the window shows it by default: the correlator, up to
  // its colon and the blanks after it, is not shown.
  static std::string line_text(const std::string& line) {
    std::string text = line.size() > 64 ? line.substr(64) : "";
    if (!text.empty() && text[0] == '@' && text.find(':') != std::string::npos) {
      text = text.substr(text.find(':') + 1);
      text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    }
    return trimmed(line.substr(0, 10)) + "|" + trimmed(line.substr(11, 8)) + "|" + trimmed(line.substr(20, 25)) +
           "|" + trimmed(line.substr(53, 10)) + "|" + trimmed(text);
  }
  // The first rows on the screen (the list holds more than it shows).
  std::vector<std::string> shown(const Json& dump) {
    const std::vector<std::vector<std::string>> held = rows(dump);
    const auto top = static_cast<size_t>(std::max<int64_t>(window(dump)["controls"].withId(kList)["top"].asInt(), 0));
    std::vector<std::string> out;
    for (size_t r = top; r < held.size() && r < top + kPage; ++r) out.push_back(row_text(held[r]));
    return out;
  }
  // The rows once four looks, each after an idle pass (a background step
  // of the list), agree and are not empty (or `empty_ok`).
  std::vector<std::string> settled(bool empty_ok = false) {
    std::vector<std::string> last = shown(gui_.dump()), now;
    int same = 0;
    const bool ok = kvxtest::gui_wait(
        [&] {
          gui_.act("sync");
          const Json dump = gui_.dump();
          now = shown(dump);
          same = now == last && (empty_ok || !now.empty()) && window(dump)["pointer"].asString() != "wait" ? same + 1 : 0;
          last = now;
          return same == 4;
        },
        60);
    EXPECT_TRUE(ok) << "the rows never settled";
    return now;
  }
  // A row's text with an empty source, as a window without the column
  // shows it.
  static std::string without_source(std::string text) {
    const size_t a = text.find('|', text.find('|') + 1) + 1, b = text.find('|', a);
    return text.erase(a, b - a);
  }
  // The lines every program's start and end log (the command line's own
  // among them), left out of both sides: they come while a test compares.
  static bool noise(const std::string& text) {
    for (const char* id : {"|KVXCO015I:|", "|KVXCO016I:|", "|KVXCO022I:|", "|KVXCO149I:|", "|KVXCO103I:|"})
      if (text.find(id) != std::string::npos) return true;
    return false;
  }
  static std::vector<std::string> quiet(std::vector<std::string> texts) {
    texts.erase(std::remove_if(texts.begin(), texts.end(), noise), texts.end());
    return texts;
  }
  // The lines as the window shows them, without the noise.
  static std::vector<std::string> shown_texts(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const auto& l : lines) texts.push_back(line_text(l));
    return quiet(texts);
  }
  // Where the rows stand in `texts` (of shown_texts), or -1.
  static long place_in(const std::vector<std::string>& texts, const std::vector<std::string>& rows) {
    const std::vector<std::string> quiet_rows = quiet(rows);
    if (quiet_rows.empty() || quiet_rows.size() > texts.size()) return -1;
    auto it = std::search(texts.begin(), texts.end(), quiet_rows.begin(), quiet_rows.end());
    return it == texts.end() ? -1 : static_cast<long>(it - texts.begin());
  }
  // Where the rows stand in `lines` (converted), or -1.
  static long place(const std::vector<std::string>& lines, const std::vector<std::string>& rows) {
    return place_in(shown_texts(lines), rows);
  }
  bool act(const std::string& line) { return gui_.act(line) && gui_.act("sync"); }
  Json box() {
    Json dump;
    kvxtest::gui_wait([&] { return (dump = gui_.dump())["boxes"].size() == 1; }, 30);
    return dump["boxes"].size() == 1 ? dump["boxes"][0] : Json();
  }
  void press(const Json& b, const std::string& button) {
    ASSERT_TRUE(gui_.act("press " + std::to_string(b["id"].asInt()) + " " + button));
  }

  // The 'QM' blocks the window sent so far (the executor's record).
  std::vector<gui_session::Sent> queries() {
    char area[11];
    gi_area_name(static_cast<uint32_t>(gui_.pid()), area);
    return gui_session::of_code(
        gui_session::exchanges(msg_test::read_file(dir() / "records" / (std::string(area) + ".rec"))), "QM");
  }
  // How many queries the record holds, from its blocks' head lines alone:
  // the waits look every 50 ms, and reading every block's bytes each time
  // kept a processor busy while the record grew to megabytes.
  size_t query_count() {
    char area[11];
    gi_area_name(static_cast<uint32_t>(gui_.pid()), area);
    const std::string rec = msg_test::read_file(dir() / "records" / (std::string(area) + ".rec"));
    size_t n = 0;
    for (size_t at = rec.find("'QM'"); at != std::string::npos; at = rec.find("'QM'", at + 4)) ++n;
    return n;
  }
  // The count once it has not moved for a second (the list's reading
  // ahead done).
  size_t queries_settled() {
    size_t n = query_count();
    kvxtest::gui_wait(
        [&] {
          const size_t before = n;
          const bool still = kvxtest::gui_holds([&] { return query_count() == before; }, 1000);
          n = query_count();
          return still;
        },
        30);
    return n;
  }
  void set_time_scale(const char* scale) {
    const fs::path ini = dir() / ".platform" / "platform.ini";
    msg_test::write_file(ini, msg_test::read_file(ini) + "[gui]\ntime scale = " + scale + "\n");
  }

  struct Move {
    const char* what;
    std::string action;
    std::function<bool(long at, long before, const Json& dump)> holds;
  };
  // Each move made in turn; the screen's rows then stand in `lines` where
  // the move's check wants them.
  void walk(const std::vector<std::string>& lines, const std::vector<Move>& moves) {
    const std::vector<std::string> texts = shown_texts(lines);  // once: a wait looks many times
    long at = -1;
    for (const Move& m : moves) {
      SCOPED_TRACE(m.what);
      const long before = at;
      ASSERT_TRUE(act(m.action));
      std::vector<std::string> now;
      const bool there = kvxtest::gui_wait(
          [&] {
            gui_.act("sync");
            const Json dump = gui_.dump();
            now = shown(dump);
            at = place_in(texts, now);
            return at >= 0 && m.holds(at, before, dump);
          },
          30);
      gui_.step(artifacts_, m.what);
      ASSERT_TRUE(there) << "rows at " << at << " (before " << before << "): " << (now.empty() ? "" : now.front());
    }
  }
  // The last page: the screen's rows near the end and the last line held.
  std::function<bool(long, long, const Json&)> at_end(const std::vector<std::string>& lines) {
    return [this, texts = shown_texts(lines)](long at, long, const Json& dump) {
      std::vector<std::string> held;
      for (const auto& r : rows(dump)) held.push_back(row_text(r));
      held = quiet(held);
      return at >= static_cast<long>(texts.size()) - 25 && !held.empty() && held.back() == texts.back();
    };
  }
  // The texts of every row the list holds after an idle pass, without the
  // noise.
  std::vector<std::string> held_rows() {
    gui_.act("sync");
    std::vector<std::string> held;
    for (const auto& r : rows(gui_.dump())) held.push_back(row_text(r));
    return quiet(held);
  }
  // Waits for the last page of `lines`: the rows held (two at least) are
  // the lines' last, text by text (an empty list for no lines); false with
  // the rows in `error`.
  bool last_page_of(const std::vector<std::string>& lines, std::string& error, bool source_shown = true) {
    std::vector<std::string> texts;
    for (const auto& l : lines) texts.push_back(source_shown ? line_text(l) : without_source(line_text(l)));
    texts = quiet(texts);
    std::vector<std::string> held;
    const bool there = kvxtest::gui_wait(
        [&] {
          held = held_rows();
          if (texts.empty()) return held.empty();
          const size_t k = std::min<size_t>(2, texts.size());
          return held.size() >= k && held.size() <= texts.size() &&
                 std::equal(held.begin(), held.end(), texts.end() - static_cast<long>(held.size()));
        },
        30);
    if (!there) error = (held.empty() ? "no rows" : held.front() + " .. " + held.back()) + "; shown: " +
                        kvxtest::shown_summary(gui_.dump());
    return there;
  }

  GuiProcess gui_;
  road::Program exec_;
  std::string artifacts_;
  int lines_ = kLines;
  std::vector<std::string> executor_options_;
  bool all_warnings_ = false;
};

class GuiMessageLogSmall : public GuiMessageLog {
 protected:
  GuiMessageLogSmall() {
    more_config_ = "LOG FILE SIZE: 300000\n";
    lines_ = 1500;
  }
  // The executor's record tells when the list has read all it reads ahead.
  void prepare() override { record_queries(); }
  // The log switched twice under an open window, then "Refresh now": one
  // box, then the list from the new log's first matching line.
  void switched_twice() {
    open();
    std::string error;
    ASSERT_TRUE(last_page_of(qlon_lines({kServer}), error)) << error;
    // The window must ask nothing between the two switches: a read in
    // between follows the first one (one switch is followed), and the
    // refresh after them may then follow the second one too, without a box.
    // So the automatic refresh is off, and the list has read ahead back to
    // the first line (its background step after the last page, which a
    // loaded machine can hold back into the lines below); it then holds the
    // whole log and asks nothing until the refresh (Home shows the rows
    // held, unasked).
    ASSERT_TRUE(act("menu 1000 6308"));
    ASSERT_TRUE(read_back_to_the_start()) << "the list never read back to the log's first line";
    const uint32_t version = croca->log_version;
    write_log(5000);  // past the log's size twice: the lines held are gone
    ASSERT_GE(croca->log_version, version + 2) << "the log was not switched twice";
    ASSERT_TRUE(act("menu 1000 6309"));  // Refresh now
    const Json b = box();
    gui_.step(artifacts_, "switched");
    EXPECT_EQ(b["text"].asString(),
              "The Message Log has filled up and the older\n\r\nmessages have been deleted.\n\r\nRestarting search "
              "at the top of the new Message Log.");
    press(b, "ok");
    EXPECT_TRUE(kvxtest::gui_holds([&] { return gui_.dump()["boxes"].size() == 0; }, 2000)) << "one box";
    const std::vector<std::string> lines = qlon_lines({kServer});
    const std::vector<std::string> texts = shown_texts(lines);
    std::vector<std::string> now;
    EXPECT_TRUE(kvxtest::gui_wait(
        [&] {
          gui_.act("sync");
          now = shown(gui_.dump());
          return place_in(texts, now) == 0;
        },
        30))
        << (now.empty() ? "no rows" : now.front()) << " / " << line_text(lines.front());
    gui_.step(artifacts_, "from-the-first");
  }
  // Waits until a backwards read of the list reached the log's first line
  // (0x3006): a log shorter than the list's thousand rows is then held
  // whole, and the list asks the server nothing more until a move, a
  // refresh or a new filter.
  bool read_back_to_the_start() {
    return kvxtest::gui_wait(
        [&] {
          for (const gui_session::Sent& q : queries())
            if (q.block.size() >= RB_QM_ANSWER && q.answer.size() >= RB_QM_ANSWER &&
                co::bytes::load16le(q.block.data() + RB_QM_DIRECTION) == RB_QM_BACKWARDS &&
                co::bytes::load16le(q.answer.data() + RB_OFF_RC) == SF_RC_LOG_END)
              return true;
          return false;
        },
        30);
  }
};

// A log whose matching lines fit on the window's screen.
class GuiMessageLogOneScreen : public GuiMessageLogSmall {
 protected:
  GuiMessageLogOneScreen() { lines_ = 40; }
};

class GuiMessageLogRecorded : public GuiMessageLog {
 protected:
  void prepare() override {
    record_queries();
    // Ninety seconds of the GUI's are nine here.
    set_time_scale("0.1");
  }
};

class GuiMessageLogLong : public GuiMessageLog {
 protected:
  GuiMessageLogLong() {
    lines_ = 40000;
    all_warnings_ = true;
  }
};


TEST_F(GuiMessageLog, ItOpensOnTheLastPageAndEveryPlaceItMovesToShowsTheLinesOfTheCommandLine) {
  open();
  const std::vector<std::string> lines = qlon_lines({kServer});
  ASSERT_GT(lines.size(), 1000u);
  const long page = static_cast<long>(kPage);
  walk(lines, {
                  {"opened", "sync", at_end(lines)},
                  {"home", "key 1000 4000 Home", [](long at, long, const Json&) { return at == 0; }},
                  {"page-down", "key 1000 4000 PageDown", [&](long at, long before, const Json&) { return at > before + page; }},
                  {"line-down", "scroll 1000 4000 linedown", [](long at, long before, const Json&) { return at == before + 1; }},
                  {"thumb", "scroll 1000 4000 thumb 12000", [](long at, long before, const Json&) { return at > before + 100; }},
                  {"end", "key 1000 4000 End", at_end(lines)},
                  {"page-up", "key 1000 4000 PageUp", [&](long at, long before, const Json&) { return at < before - page; }},
                  {"line-up", "scroll 1000 4000 lineup", [](long at, long before, const Json&) { return at == before - 1; }},
              });
}

// A log of 40,000 matching lines: End, then the pages above it, show the
// lines just before (the rows delivered are counted in 32 bits).
TEST_F(GuiMessageLogLong, PagesAboveRowsPastThirtyTwoThousandShowTheLinesJustBefore) {
  open();
  const std::vector<std::string> lines = qlon_lines({kServer});
  ASSERT_GE(lines.size(), 40000u);
  const long page = static_cast<long>(kPage);
  const auto page_above = [&](long at, long before, const Json&) { return at < before - page && at > before - 4 * page; };
  walk(lines, {
                  {"opened", "sync", at_end(lines)},
                  {"home", "key 1000 4000 Home", [](long at, long, const Json&) { return at == 0; }},
                  {"end", "key 1000 4000 End", at_end(lines)},
                  {"page-up", "key 1000 4000 PageUp", page_above},
                  {"page-up-again", "key 1000 4000 PageUp", page_above},
                  {"line-up", "scroll 1000 4000 lineup", [](long at, long before, const Json&) { return at == before - 1; }},
              });
}

// Each filter of the include dialog, alone after Defaults: the last page
// equals the command line's with the same options.
TEST_F(GuiMessageLog, EachIncludeFilterShowsTheLinesTheCommandLineListsWithTheSameOptions) {
  open();
  std::string error;
  ASSERT_TRUE(last_page_of(qlon_lines({kServer}), error)) << error;
  struct Case {
    const char* what;
    std::vector<std::string> actions;  // on dialog 703, after Defaults
    std::vector<std::string> options;  // of LOG
  };
  const Case cases[] = {
      {"everything", {}, {kServer, "-L", "I"}},
      {"errors", {"click 703 4315"}, {kServer, "-L", "E"}},
      {"warnings", {"click 703 4314"}, {kServer, "-L", "W"}},
      {"sequence", {"key 703 4412 ctrl+a", "text 703 4412 100", "key 703 4413 ctrl+a", "text 703 4413 2000"},
       {kServer, "-L", "I", "-SS", "100", "-SE", "2000"}},
      {"recursion", {"key 703 6040 ctrl+a", "text 703 6040 1", "key 703 6041 ctrl+a", "text 703 6041 2"},
       {kServer, "-L", "I", "-RS", "1", "-RE", "2"}},
      {"correlated", {"click 703 4414"}, {kServer, "-L", "I", "-CO"}},
      {"entry", {"key 703 6044 ctrl+a", "text 703 6044 SUB2"}, {kServer, "-L", "I", "-H", "SUB2"}},
      {"target", {"key 703 6044 ctrl+a", "text 703 6044 *", "key 703 4415 ctrl+a", "text 703 4415 " + std::string(kTargetA)},
       {kTargetA, "-L", "I"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(act("menu 1000 6303"));
    std::string why;
    ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 703, 0, ""}, 30, why)) << why;
    ASSERT_TRUE(act("click 703 4440"));
    for (const std::string& a : c.actions) ASSERT_TRUE(act(a)) << a;
    gui_.step(artifacts_, std::string("include-") + c.what);
    ASSERT_TRUE(act("click 703 4001"));
    const std::vector<std::string> lines = qlon_lines(c.options);
    ASSERT_TRUE(act("key 1000 4000 End"));
    ASSERT_TRUE(last_page_of(lines, error)) << error << " (the command line listed " << lines.size() << ")";
    gui_.step(artifacts_, std::string("shown-") + c.what);
  }
}

// The include dialog's time range, set through its schedule dialogs (1035)
// by the year's spin, four years at a time so that a 29 February stays a
// date: each range's rows equal the command line's with the same dates, and
// an end before the start is refused with 3552, the focus on the start's
// Set... button.
TEST_F(GuiMessageLog, ATimeRangeSetThroughTheScheduleDialogsShowsTheLinesTheCommandLineListsForIt) {
  open();
  std::string error;
  ASSERT_TRUE(last_page_of(qlon_lines({kServer}), error)) << error;
  std::tm today{};
  const std::time_t now = std::time(nullptr);
  gmtime_r(&now, &today);
  const auto date = [&](int years) {
    return std::to_string(today.tm_mon + 1) + "/" + std::to_string(today.tm_mday) + "/" +
           std::to_string(today.tm_year + 1900 + years);
  };
  // The start (4419) or the end (4418) set to today `years` away (after
  // Defaults, which also takes every severity).
  const auto set_bound = [&](int button, int years) {
    ASSERT_TRUE(act("click 703 " + std::to_string(button)));
    std::string why;
    ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 1035, 0, ""}, 30, why)) << why;
    ASSERT_TRUE(act("click 1035 4290"));  // a specific time
    ASSERT_TRUE(act("click 1035 4262"));  // with its date
    for (int i = 0; i < std::abs(years); ++i) ASSERT_TRUE(act(std::string("key 1035 4011 ") + (years < 0 ? "Down" : "Up")));
    const Json dump = gui_.dump();
    const Json* d = kvxtest::shown_frame(dump, 1035);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ((*d)["controls"].withId(4011)["position"].asInt(), today.tm_year + 1900 + years);
    ASSERT_TRUE(act("click 1035 4001"));
  };
  const auto include = [&]() {
    ASSERT_TRUE(act("menu 1000 6303"));
    std::string why;
    ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 703, 0, ""}, 30, why)) << why;
    ASSERT_TRUE(act("click 703 4440"));
  };
  struct Case {
    const char* what;
    int start_years, end_years;  // 0: unset
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"from-four-years-back", -4, 0, {kServer, "-L", "I", "-DA", date(-4)}},
      {"until-four-years-on", 0, 4, {kServer, "-L", "I", "-DB", date(4)}},
      {"from-four-years-on", 4, 0, {kServer, "-L", "I", "-DA", date(4)}},
      {"until-four-years-back", 0, -4, {kServer, "-L", "I", "-DB", date(-4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    include();
    if (c.start_years != 0) set_bound(4419, c.start_years);
    if (c.end_years != 0) set_bound(4418, c.end_years);
    gui_.step(artifacts_, std::string("include-") + c.what);
    ASSERT_TRUE(act("click 703 4001"));
    const std::vector<std::string> lines = qlon_lines(c.options);
    ASSERT_EQ(lines.empty(), c.start_years > 0 || c.end_years < 0) << lines.size();
    ASSERT_TRUE(act("key 1000 4000 End"));
    ASSERT_TRUE(last_page_of(lines, error)) << error << " (the command line listed " << lines.size() << ")";
    gui_.step(artifacts_, std::string("shown-") + c.what);
  }

  // An end before the start.
  include();
  set_bound(4419, 4);
  set_bound(4418, -4);
  ASSERT_TRUE(act("click 703 4001"));
  const Json b = box();
  gui_.step(artifacts_, "refused-time");
  EXPECT_EQ(b["text"].asString(),
            "Invalid range for time issued.\n\r\nThe end time must be the same or later than the start time.");
  press(b, "ok");
  ASSERT_TRUE(act("sync"));
  const Json after = gui_.dump();
  const Json* still = kvxtest::shown_frame(after, 703);
  ASSERT_NE(still, nullptr) << "the dialog stays open";
  EXPECT_TRUE((*still)["controls"].withId(4419)["focus"].asBool());
  ASSERT_TRUE(act("click 703 2"));
}

// A line as Save as writes it by default: date, time, source and message
// name at their widths, the text without its correlator.
std::string saved_line(const std::string& line, bool source, bool id, bool correlator) {
  std::string text = line.substr(64);
  if (!correlator && !text.empty() && text[0] == '@' && text.find(':') != std::string::npos) {
    text = text.substr(text.find(':') + 1);
    text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
  }
  return line.substr(0, 20) + (source ? line.substr(20, 26) : "") + (id ? line.substr(53, 11) : "") + text;
}

std::vector<std::string> file_lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Save as: the file's lines are the window's for the same filters; an
// existing longer file is replaced whole, or kept on No; a read-only file
// is refused; the save is logged with the file's name. Then the format
// dialog: Source and ID hidden (their columns 0 wide) and the correlator
// kept, in the list and in the file.
TEST_F(GuiMessageLog, SaveAsWritesTheWindowsLinesAndTheFormatChoosesTheirColumns) {
  open();
  const std::vector<std::string> lines = qlon_lines({kServer});
  std::string error;
  ASSERT_TRUE(last_page_of(lines, error)) << error;
  const fs::path file = dir() / "saved.log";
  const auto save = [&](const fs::path& to) {
    ASSERT_TRUE(act("menu 1000 6701"));
    std::string why;
    ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 1100, 0, ""}, 30, why)) << why;
    ASSERT_TRUE(act("text 1100 1152 " + to.string()));
    gui_.step(artifacts_, "save-as");
    ASSERT_TRUE(act("click 1100 1"));
  };
  const auto expected = [&](bool source, bool id, bool correlator) {
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(saved_line(l, source, id, correlator));
    return out;
  };

  save(file);
  Json b = box();
  gui_.step(artifacts_, "saved");
  EXPECT_EQ(b["text"].asString(), "The Message Log has been saved");
  press(b, "ok");
  EXPECT_EQ(file_lines(file), expected(true, true, false));
  EXPECT_TRUE(road::has(log(), "KVXGI021I: The file " + file.string() + " was written.")) << log();

  // An existing file three times as long: Yes replaces it whole, No keeps it.
  const std::string longer(3 * fs::file_size(file), 'x');
  msg_test::write_file(file, longer);
  save(file);
  b = box();
  EXPECT_EQ(b["text"].asString(), "A file already exists with that filename!\nDo you want overwrite it?");
  press(b, "no");
  ASSERT_TRUE(act("sync"));
  EXPECT_EQ(msg_test::read_file(file), longer) << "No writes nothing";
  save(file);
  press(box(), "yes");
  press(box(), "ok");
  EXPECT_EQ(file_lines(file), expected(true, true, false));

  // A file the user may not write.
  const fs::path locked = dir() / "locked.log";
  msg_test::write_file(locked, "kept\n");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  save(locked);
  b = box();
  gui_.step(artifacts_, "read-only");
  EXPECT_EQ(b["text"].asString(), "You do not have write permission for this local file.");
  EXPECT_EQ(b["icon"].asString(), "error");
  press(b, "ok");
  EXPECT_EQ(msg_test::read_file(locked), "kept\n");

  // Format: Source and ID off, the correlator kept.
  ASSERT_TRUE(act("menu 1000 6310"));
  std::string why;
  ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 1013, 0, ""}, 30, why)) << why;
  for (const char* box_id : {"4263", "4264", "4405"}) ASSERT_TRUE(act(std::string("click 1013 ") + box_id));
  gui_.step(artifacts_, "format");
  ASSERT_TRUE(act("click 1013 4001"));
  Json dump;
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        dump = gui_.dump();
        const Json& columns = window(dump)["controls"].withId(kList)["columns"];
        return columns[2]["width"].asInt() == 0 && columns[3]["width"].asInt() == 0;
      },
      30));
  gui_.step(artifacts_, "formatted");
  bool correlated = false;
  for (const auto& r : rows(dump)) {
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[2], "");
    EXPECT_EQ(r[3], "");
    correlated = correlated || r[4].rfind("@" + std::string(kAdmin) + " ", 0) == 0;
  }
  EXPECT_TRUE(correlated) << "no row shows its correlator";
  const fs::path formatted = dir() / "formatted.log";
  save(formatted);
  press(box(), "ok");
  EXPECT_EQ(file_lines(formatted), expected(false, false, true));
}

// The include dialog: a first start's defaults, the range refusals with
// their focus, Defaults then Cancel changing nothing, and the window
// opening again with the filters OK gave it.
TEST_F(GuiMessageLog, TheIncludeDialogRefusesBadRangesKeepsCancelAndTheWindowReopensWithItsFilters) {
  open();
  std::string error;
  ASSERT_TRUE(last_page_of(qlon_lines({kServer}), error)) << error;
  const auto dialog = [&]() -> Json {
    EXPECT_TRUE(act("menu 1000 6303"));
    std::string why;
    EXPECT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 703, 0, ""}, 30, why)) << why;
    const Json dump = gui_.dump();
    const Json* d = kvxtest::shown_frame(dump, 703);
    return d != nullptr ? *d : Json();
  };
  const auto text = [](const Json& d, int id) { return d["controls"].withId(id)["text"].asString(); };
  const auto checked = [](const Json& d, int id) { return d["controls"].withId(id)["checked"].asBool(); };

  // A first start: warnings and errors, every number, "*" for the entry ID,
  // the log's whole time; the menu's automatic refresh on.
  Json d = dialog();
  gui_.step(artifacts_, "defaults");
  EXPECT_TRUE(checked(d, 4314));
  EXPECT_FALSE(checked(d, 4313));
  EXPECT_FALSE(checked(d, 4315));
  EXPECT_EQ(text(d, 4412), "1");
  EXPECT_EQ(text(d, 4413), "4294967295");
  EXPECT_EQ(text(d, 6040), "0");
  EXPECT_EQ(text(d, 6041), "65535");
  EXPECT_EQ(text(d, 6044), "*");
  EXPECT_EQ(text(d, 4441), "From Beginning of Log");
  EXPECT_EQ(text(d, 4442), "At End of Log");
  EXPECT_FALSE(checked(d, 4414));

  // The refusals, each with its box and the focus on the offending field.
  struct Refusal {
    const char* what;
    int field, from_field;
    std::string from, to, message;
  };
  const Refusal refusals[] = {
      {"sequence", 4412, 4413, "9", "8",
       "Invalid range for sequence numbers.\n\r\nThe to number must be greater than or equal to the from number."},
      {"recursion", 6040, 6041, "7", "6",
       "Invalid range for recursion numbers. \n\r\nThe to number must be greater than or equal to the from number."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    for (const auto& [field, value] : {std::pair{r.field, r.from}, std::pair{r.from_field, r.to}}) {
      ASSERT_TRUE(act("key 703 " + std::to_string(field) + " ctrl+a"));
      ASSERT_TRUE(act("text 703 " + std::to_string(field) + " " + value));
    }
    ASSERT_TRUE(act("click 703 4001"));
    const Json b = box();
    gui_.step(artifacts_, std::string("refused-") + r.what);
    EXPECT_EQ(b["title"].asString(), "Message Log");
    EXPECT_EQ(b["text"].asString(), r.message);
    press(b, "ok");
    ASSERT_TRUE(act("sync"));
    const Json after = gui_.dump();
    const Json* still = kvxtest::shown_frame(after, 703);
    ASSERT_NE(still, nullptr) << "the dialog stays open";
    EXPECT_TRUE((*still)["controls"].withId(r.field)["focus"].asBool());
    ASSERT_TRUE(act("click 703 4440"));  // Defaults: the ranges valid again
  }
  // Defaults then Cancel changes nothing.
  ASSERT_TRUE(act("click 703 4315"));
  ASSERT_TRUE(act("click 703 4440"));
  ASSERT_TRUE(act("click 703 2"));
  d = dialog();
  EXPECT_TRUE(checked(d, 4314)) << "Cancel kept the severity";
  EXPECT_EQ(text(d, 4412), "1");

  // OK with errors only and sequence numbers from 100; the window closed
  // and opened again shows them.
  ASSERT_TRUE(act("click 703 4315"));
  ASSERT_TRUE(act("key 703 4412 ctrl+a"));
  ASSERT_TRUE(act("text 703 4412 100"));
  ASSERT_TRUE(act("click 703 4001"));
  ASSERT_TRUE(act("key 1000 4000 End"));
  ASSERT_TRUE(last_page_of(qlon_lines({kServer, "-L", "E", "-SS", "100"}), error)) << error;
  ASSERT_EQ(gui_.request("close 1000"), "ok");
  const Json quit = kvxtest::wait_box(gui_, "Are you sure you want to quit?");
  ASSERT_FALSE(quit.isNull());
  ASSERT_EQ(gui_.request("press " + std::to_string(quit["id"].asInt()) + " yes"), "ok");
  int code = -1;
  ASSERT_EQ(gui_.wait(30000, code), 0) << "closing the window ends its process";
  gui_.end();
  open();
  ASSERT_TRUE(last_page_of(qlon_lines({kServer, "-L", "E", "-SS", "100"}), error)) << error;
  d = dialog();
  gui_.step(artifacts_, "reopened");
  EXPECT_TRUE(checked(d, 4315));
  EXPECT_EQ(text(d, 4412), "100");
  ASSERT_TRUE(act("click 703 2"));
}

// The server's time limit cutting the first search with no line (the
// executor answers the first 'QM' 0x3007 itself): the search goes on from
// where it stood and the last page comes as ever. A filter no line
// matches: an empty list and no box.
class GuiMessageLogCut : public GuiMessageLog {
 protected:
  GuiMessageLogCut() { executor_options_ = {"--refuse", "QM#1:3007"}; }
};

TEST_F(GuiMessageLogCut, ASearchCutByTheTimeLimitGoesOnAndNoMatchingLineIsAnEmptyList) {
  open();
  std::string error;
  ASSERT_TRUE(last_page_of(qlon_lines({kServer}), error)) << error;
  gui_.step(artifacts_, "after-the-cut");
  ASSERT_TRUE(act("menu 1000 6303"));
  std::string why;
  ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 703, 0, ""}, 30, why)) << why;
  ASSERT_TRUE(act("key 703 6044 ctrl+a"));
  ASSERT_TRUE(act("text 703 6044 NOSUCH"));
  ASSERT_TRUE(act("click 703 4414"));
  ASSERT_TRUE(act("click 703 4001"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return rows(gui_.dump()).empty(); }, 30));
  EXPECT_TRUE(kvxtest::gui_holds([&] { return gui_.dump()["boxes"].size() == 0 && rows(gui_.dump()).empty(); }, 2000));
  gui_.step(artifacts_, "no-line");
}

// A fill cut by the server's time limit with five lines: the executor
// plays the window's first fill of a first run (the third 'QM', from the
// end backwards after the bracket's two searches) as a recorded answer cut
// to five lines of its own and 0x3007. The five are the list's last rows,
// and the rows above them are the lines before the cut answer's own: the
// next buffer went on from its next offset.
class GuiMessageLogCutLines : public GuiMessageLog {
 protected:
  void prepare() override {
    executor_options_ = {"--record", (dir() / "records").string()};
    fs::create_directories(dir() / "records");
  }
};

TEST_F(GuiMessageLogCutLines, AFillCutByTheTimeLimitWithFiveLinesShowsThemAndGoesOnFromTheNextOffset) {
  open();
  const std::vector<std::string> lines = qlon_lines({kServer});
  std::string error;
  ASSERT_TRUE(last_page_of(lines, error)) << error;
  const std::vector<gui_session::Sent> sent = queries();
  ASSERT_GE(sent.size(), 3u);
  const gui_session::Sent& fill = sent[2];
  ASSERT_EQ(co::bytes::load16le(fill.block.data() + RB_QM_DIRECTION), RB_QM_BACKWARDS);
  const std::vector<std::string_view> real = rb_qm_lines(fill.answer.data(), fill.answer.size());
  ASSERT_GT(real.size(), 5u);

  rb_peer::Exchange cut{0x514D, fill.block, fill.answer, RB_QM_MORE};
  std::fill(cut.answer.begin() + RB_QM_ANSWER, cut.answer.end(), 0);
  std::vector<std::string> played;
  size_t at = RB_QM_ANSWER;
  for (int i = 1; i <= 5; ++i) {
    const std::string line = std::string(real.front().substr(0, 64)) + "CUT LINE " + std::to_string(i);
    std::copy(line.begin(), line.end(), cut.answer.begin() + static_cast<long>(at));
    at += line.size() + 1;
    played.push_back(line_text(line));
  }
  co::bytes::store16le(cut.answer.data() + RB_QM_COUNT, 5);
  co::bytes::store16le(cut.answer.data() + RB_OFF_RC, RB_QM_MORE);
  const fs::path answer = dir() / "cut.rec";
  msg_test::write_file(answer, rb_peer::record_text({cut}));

  gui_.end();
  exec_.stop();
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--answer", "QM#3:" + answer.string()}), 0);
  open();
  // The lines before the cut answer's first, as the command line lists them.
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(line_text(l));
  const auto first_real = std::find(texts.begin(), texts.end(), line_text(std::string(real.front())));
  ASSERT_NE(first_real, texts.end());
  const std::vector<std::string> before = quiet({texts.begin(), first_real});
  std::vector<std::string> held;
  const bool there = kvxtest::gui_wait(
      [&] {
        held = held_rows();
        if (held.size() < played.size() + 2 || held.size() > before.size() + played.size()) return false;
        const auto tail = held.end() - static_cast<long>(played.size());
        return std::equal(tail, held.end(), played.begin()) &&
               std::equal(held.begin(), tail, before.end() - (tail - held.begin()));
      },
      30);
  gui_.step(artifacts_, "cut-with-five-lines");
  EXPECT_TRUE(there) << (held.empty() ? "no rows" : held.front() + " .. " + held.back()) << " / "
                     << (before.empty() ? "" : before.back());
}

// The log switched twice while the window holds it (a small log, filled
// while the window is open): its next query, a refresh (which asks again for
// the rows on the screen), shows one box, then the list from the first
// matching line of the new log.
TEST_F(GuiMessageLogSmall, ASwitchedLogShowsOneBoxAndTheListStartsAgainAtTheFirstLine) { switched_twice(); }

// The same when the window's first fill already reached the log's start
// (0x3006: fewer matching lines than the screen shows, so the refresh reads
// the last page anew): that answer gave the window the log's generation too,
// and the refresh after the switches is told of them.
TEST_F(GuiMessageLogOneScreen, ASwitchedLogShowsOneBoxAfterAFirstFillThatReachedTheStart) { switched_twice(); }

// A user of its own target only (bit 19 of the rights word): no Source
// column whatever the record says, the include dialog's source field
// read-only and written back as shown, the format dialog without its
// Source box (1064).
TEST_F(GuiMessageLog, AUserOfItsOwnTargetOnlyNeverSeesTheSourceColumnNorEditsTheSource) {
  give_profile({3, 3, 15, 3, 3, 3, 1, 1, 1});
  open();
  std::string error;
  ASSERT_TRUE(last_page_of(qlon_lines({kServer}), error, false)) << error;
  const auto source_hidden = [&](const Json& dump) {
    if (window(dump)["controls"].withId(kList)["columns"][2]["width"].asInt() != 0) return false;
    for (const auto& r : rows(dump))
      if (r.size() != 5 || !r[2].empty()) return false;
    return true;
  };
  EXPECT_TRUE(source_hidden(gui_.step(artifacts_, "own-target")));
  ASSERT_TRUE(act("menu 1000 6303"));
  std::string why;
  ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 703, 0, ""}, 30, why)) << why;
  const Json d = gui_.step(artifacts_, "include-own-target");
  const Json& source = (*kvxtest::shown_frame(d, 703))["controls"].withId(4415);
  EXPECT_FALSE(source["enabled"].asBool());
  EXPECT_EQ(source["text"].asString(), kServer);
  ASSERT_TRUE(act("click 703 4001"));
  ASSERT_TRUE(act("key 1000 4000 End"));
  ASSERT_TRUE(last_page_of(qlon_lines({kServer}), error, false)) << error << " (the source written back as shown)";
  ASSERT_TRUE(act("menu 1000 6310"));
  ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 1064, 0, ""}, 30, why)) << why;
  const Json f = gui_.step(artifacts_, "format-own-target");
  EXPECT_FALSE((*kvxtest::shown_frame(f, 1064))["controls"].withId(4263)["visible"].asBool());
  ASSERT_TRUE(act("click 1064 4001"));
  EXPECT_TRUE(source_hidden(gui_.dump()));
}

// What the window sends, from the executor's record: the automatic
// refresh of a first start (on, 6307 greyed) not twice within its 90
// seconds (nine on this time scale), "&On" refreshing at once, Off
// stopping it; Format redrawing without a query; "*" as the source
// sending an empty target.
TEST_F(GuiMessageLogRecorded, TheRefreshKeepsItsIntervalFormatAsksNothingAndAStarSourceIsAnEmptyTarget) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  open();
  std::string error;
  ASSERT_TRUE(last_page_of(qlon_lines({kServer}), error)) << error;
  const auto item = [&](int id) {
    std::function<Json(const Json&)> find = [&](const Json& items) -> Json {
      for (const Json& i : items.items()) {
        if (i["id"].asInt() == id) return i;
        if (!i["items"].isNull())
          if (Json in = find(i["items"]); !in.isNull()) return in;
      }
      return Json();
    };
    return find(window(gui_.dump())["menu"]);
  };
  EXPECT_FALSE(item(6307)["enabled"].asBool()) << "a first start refreshes by itself";
  EXPECT_TRUE(item(6308)["enabled"].asBool());

  // Off, then On: one refresh at once, none more before the interval.
  ASSERT_TRUE(act("menu 1000 6308"));
  const size_t before_on = queries_settled();
  ASSERT_TRUE(act("menu 1000 6307"));
  const auto on = std::chrono::steady_clock::now();
  ASSERT_TRUE(kvxtest::gui_wait([&] { return query_count() > before_on; }, 10)) << "no refresh when turned on";
  const size_t after_on = queries_settled();
  const auto to_7s = std::chrono::duration_cast<std::chrono::milliseconds>(on + std::chrono::seconds(7) -
                                                                           std::chrono::steady_clock::now());
  EXPECT_TRUE(kvxtest::gui_holds([&] { return query_count() == after_on; }, static_cast<int>(to_7s.count())))
      << "a refresh within the interval";
  ASSERT_TRUE(kvxtest::gui_wait([&] { return query_count() > after_on; }, 20)) << "no refresh after the interval";
  EXPECT_GE(std::chrono::steady_clock::now() - on, std::chrono::milliseconds(8500));
  ASSERT_TRUE(act("menu 1000 6308"));
  const size_t after_off = queries_settled();

  // Format: Source and ID hidden, the server is not asked.
  ASSERT_TRUE(act("menu 1000 6310"));
  std::string why;
  ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 1013, 0, ""}, 30, why)) << why;
  ASSERT_TRUE(act("click 1013 4263"));
  ASSERT_TRUE(act("click 1013 4264"));
  ASSERT_TRUE(act("click 1013 4001"));
  ASSERT_TRUE(kvxtest::gui_wait(
      [&] {
        const Json dump = gui_.dump();
        const Json& columns = window(dump)["controls"].withId(kList)["columns"];
        return columns[2]["width"].asInt() == 0 && columns[3]["width"].asInt() == 0;
      },
      30));
  EXPECT_TRUE(kvxtest::gui_holds([&] { return query_count() == after_off; }, 3000)) << "Format sent a query";

  // "*" as the source: every query after OK names no target (but the
  // refresh's probe, the buffer held sent again as it was, time limit 0).
  ASSERT_TRUE(act("menu 1000 6303"));
  ASSERT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, 703, 0, ""}, 30, why)) << why;
  ASSERT_TRUE(act("key 703 4415 ctrl+a"));
  ASSERT_TRUE(act("text 703 4415 *"));
  ASSERT_TRUE(act("click 703 4001"));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return query_count() > after_off + 1; }, 30));
  queries_settled();
  const auto sent = queries();
  ASSERT_GT(sent.size(), after_off);
  size_t fresh = 0;
  for (size_t i = after_off; i < sent.size(); ++i) {
    ASSERT_GE(sent[i].block.size(), RB_QM_ANSWER);
    const RB_QM_FILTER f = rb_qm_get_filter(sent[i].block.data());
    if (f.time_limit_s == 0) continue;
    ++fresh;
    EXPECT_EQ(f.target, "") << "query " << i;
    EXPECT_EQ(co::bytes::load16le(sent[i].block.data() + 2), RB_QM_BLOCK_LEN) << "query " << i;
  }
  EXPECT_GT(fresh, 0u);
}

// Over an asynchronous line (the shared area's flag, set before the LOG
// process starts from the targets window): no Refresh menu, no automatic
// refresh, and every query a 4,096-byte block.
TEST_F(GuiMessageLogRecorded, OverAnAsynchronousLineThereIsNoRefreshMenuAndTheBlocksAreSmall) {
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"TAR"}, "", "", "Targets", error)) << error << log();
  char name[11];
  gi_area_name(static_cast<uint32_t>(gui_.pid()), name);
  gi_shared_area* area = nullptr;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return (area = static_cast<gi_shared_area*>(co_shmfind(ctx_, name))) != nullptr; }, 30));
  gi_store(area->async_line, 1u);
  ASSERT_TRUE(act("menu 1000 6404"));
  const pid_t log_pid = kvxtest::gui_window_process(area, 3);
  ASSERT_NE(log_pid, 0);
  GuiProcess log_window;
  ASSERT_TRUE(log_window.attach(log_pid, error)) << error;
  ASSERT_FALSE(kvxtest::wait_frame(log_window, kvxtest::kTopFrame, kTitle).isNull());
  std::vector<std::string> now;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !(now = shown(log_window.dump())).empty(); }, 60));
  const Json dump = log_window.step(artifacts_, "async");
  for (const Json& popup : window(dump)["menu"].items())
    for (const Json& i : popup["items"].items()) EXPECT_NE(i["id"].asInt(), 6306) << "the Refresh menu over a slow line";
  EXPECT_EQ(place(qlon_lines({kServer}), now) >= 0, true) << now.front();
  const auto sent = queries();
  ASSERT_FALSE(sent.empty());
  for (const auto& q : sent) EXPECT_EQ(co::bytes::load16le(q.block.data() + 2), RB_QM_ASYNC_BLOCK_LEN);
  ::kill(log_pid, SIGTERM);
}

}  // namespace
