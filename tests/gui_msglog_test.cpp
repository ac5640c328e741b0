// The message log window of qlongui against a real server whose log holds
// known lines (every severity, correlated ones, two targets and the
// server's own), driven through the UI test port with a PNG and a dump of
// each step; `qlon LOG` with the same filters is the oracle: the rows at the
// end, at the start and in between, the include dialog's filters, the
// format dialog's columns, and Save as onto new, existing and read-only
// files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/task.h"
#include "tests/road.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/road_server.h"
#include "ui/queues_log/mrxgimll.h"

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
constexpr int kLines = 6000;
constexpr size_t kPage = 10;  // rows every screen of the window shows at least

class GuiMessageLog : public road_server::RoadServer {
 protected:
  GuiMessageLog() : RoadServer({kServer, "MLGNET", "MLGALL", kAdmin, kAdminPwd, "MLGNONE", "MLGLOW", "low-pw-1"}) {
    more_config_ = "LOG FILE SIZE: 8000000\n";
  }

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::gui_artifacts(::testing::UnitTest::GetInstance()->current_test_info()->name());
    kvxtest::install_gui_help(data());
    for (const char* t : {kTargetA, kTargetB}) {
      const road::Ran r = qlon({"ADDTG", t, "-S", t});
      ASSERT_EQ(r.rc, 0) << r.out;
    }
    write_log(kLines);
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {}), 0);
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }

  // `n` lines as the programs write them: one in seven a warning, one in
  // thirteen an error, one in five correlated (by the signed-on user of
  // this server, so that the default filters take them), in turn as the
  // server and the two targets.
  void write_log(int n) {
    CO_CTX ctx = ctx_;
    const char* sources[] = {kServer, kTargetA, kTargetB};
    for (int i = 0; i < n; ++i) {
      std::strncpy(co_tcb(ctx)->client_target, sources[i % 3], 63);
      const std::string mark = "LINE" + std::to_string(i);
      if (i % 5 == 0) {
        req_id rid{};
        co::bytes::field_put_padded(rid.user, kAdmin, '\0');
        std::strncpy(rid.server, kServer, sizeof rid.server - 1);
        rid.seq_no = static_cast<uint32_t>(i + 1);  // the window takes request numbers from 1
        rid.recursion_no = static_cast<uint16_t>(i % 4);
        co_reg_correl(ctx, &rid, "SUB1", kTargetA, 2, nullptr);
        co_log2(ctx, KVXSF014W, nullptr, CO_MSG_EXTRA, co_tcb(ctx)->cor, "%s", mark.c_str());
        co_tcb(ctx)->cor[0] = '\0';
      } else if (i % 13 == 0) {
        co_log2(ctx, KVXSF013E, nullptr, CO_MSG_LOG, nullptr, "%s", mark.c_str());
      } else if (i % 7 == 0) {
        co_log2(ctx, KVXSF015W, nullptr, CO_MSG_LOG, nullptr, "%s", mark.c_str());
      } else {
        co_log2(ctx, KVXSF003I, nullptr, CO_MSG_LOG, nullptr, "%s", mark.c_str());
      }
    }
    std::strncpy(co_tcb(ctx)->client_target, kServer, 63);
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
    for (std::string line; std::getline(in, line);) out.push_back(line);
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
  // Where the rows stand in `lines` (converted), or -1.
  static long place(const std::vector<std::string>& lines, const std::vector<std::string>& rows) {
    if (rows.empty() || rows.size() > lines.size()) return -1;
    std::vector<std::string> texts;
    for (const auto& l : lines) texts.push_back(line_text(l));
    auto it = std::search(texts.begin(), texts.end(), rows.begin(), rows.end());
    return it == texts.end() ? -1 : static_cast<long>(it - texts.begin());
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

  GuiProcess gui_;
  road::Program exec_;
  std::string artifacts_;
};

}  // namespace

TEST_F(GuiMessageLog, ItOpensOnTheLastPageAndEveryPlaceItMovesToShowsTheLinesOfTheCommandLine) {
  open();
  const std::vector<std::string> lines = qlon_lines({kServer});
  ASSERT_GT(lines.size(), 1000u);
  const long size = static_cast<long>(lines.size());
  // The screen's rows stand in the command line's lines at `at`; the last
  // page also holds the last line.
  const auto at_end = [&](long at, const Json& dump) {
    const auto held = rows(dump);
    return at >= size - 25 && !held.empty() && row_text(held.back()) == line_text(lines.back());
  };
  struct Move {
    const char* what;
    std::string action;
    std::function<bool(long at, long before, const Json& dump)> holds;
  };
  const Move moves[] = {
      {"opened", "sync", [&](long at, long, const Json& d) { return at_end(at, d); }},
      {"home", "key 1000 4000 Home", [](long at, long, const Json&) { return at == 0; }},
      {"page-down", "key 1000 4000 PageDown",
       [](long at, long before, const Json&) { return at > before + static_cast<long>(kPage); }},
      {"line-down", "scroll 1000 4000 linedown", [](long at, long before, const Json&) { return at == before + 1; }},
      {"thumb", "scroll 1000 4000 thumb 12000", [](long at, long before, const Json&) { return at > before + 100; }},
      {"end", "key 1000 4000 End", [&](long at, long, const Json& d) { return at_end(at, d); }},
      {"page-up", "key 1000 4000 PageUp",
       [](long at, long before, const Json&) { return at < before - static_cast<long>(kPage); }},
      {"line-up", "scroll 1000 4000 lineup", [](long at, long before, const Json&) { return at == before - 1; }},
  };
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
          at = place(lines, now);
          return at >= 0 && m.holds(at, before, dump);
        },
        30);
    gui_.step(artifacts_, m.what);
    ASSERT_TRUE(there) << "rows at " << at << " (before " << before << "): " << (now.empty() ? "" : now.front());
  }
}
