// The change-management request dialogs in qlongui against a real server,
// driven through the UI test port (a PNG and a dump of each step), with the
// executor's recording of the blocks and the command line as the oracle:
// authorize from the catalog window for two chosen targets ends in the
// results list ("Correlators") and LSCM shows the file authorized on both;
// unauthorize takes it back; a second press is a second request.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "tests/road.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/road_server.h"
#include "ui/framework/gi_area.h"

namespace fs = std::filesystem;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

constexpr const char* kServer = "GRDSRV";
constexpr const char* kUser = "GRDADM";
constexpr const char* kCf = "PKG.A.REF.1";
constexpr int kCatalogList = 4000, kDialog = 1022, kResults = 1065;

class GuiRequestDialogs : public road_server::RoadServer {
 protected:
  GuiRequestDialogs() : RoadServer({kServer, "GRDNET", "GRDALL", kUser, "grd-pw-1", "GRDNONE", "GRDLOW", "low-pw-1"}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::gui_artifacts(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf, "pkga");
    if (HasFatalFailure()) return;
    for (const char* t : {"AGA1", "AGA2", "AGA3"}) ASSERT_EQ(qlon({"ADDTG", t, "-S", t}).rc, 0) << log();
    fs::create_directories(dir() / "records");
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }
  // qlongui's catalog window, once it lists the change file.
  void open_catalog() {
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--record", (dir() / "records").string()}), 0);
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", "Catalog", error)) << error << log();
    ASSERT_TRUE(gui_wait([&] { return has(cells(kvxtest::kTopFrame, kCatalogList, 0), kCf); }, 30)) << log();
  }
  // Column `column` of every row of list `list` in window `frame`.
  std::vector<std::string> rows(int frame, int list, int column = 0) {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items()) {
      if (w["id"].asInt() != frame || !w["visible"].asBool()) continue;
      for (const Json& r : w["controls"].withId(list)["rows"].items()) out.push_back(r["cells"][column].asString());
    }
    return out;
  }
  std::string cells(int frame, int list, int column) {
    std::string all;
    for (const std::string& c : rows(frame, list, column)) all += c + "\n";
    return all;
  }
  bool visible(int frame) {
    return gui_wait([&] { return gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 30);
  }
  bool gone(int frame) {
    return gui_wait([&] { return !gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 30);
  }
  // The dialog of catalog command `command` over the change file, `targets`
  // chosen in its list.
  void choose(unsigned command, const std::vector<std::string>& targets) {
    ASSERT_TRUE(gui_.act("click 1000 4000 0"));
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(command)));
    ASSERT_TRUE(visible(kDialog)) << log();
    ASSERT_TRUE(gui_wait([&] { return rows(kDialog, 4381).size() >= targets.size(); }, 30)) << log();
    const std::vector<std::string> listed = rows(kDialog, 4381);
    bool first = true;
    for (const std::string& t : targets) {
      const auto at = std::find(listed.begin(), listed.end(), t);
      ASSERT_NE(at, listed.end()) << t;
      ASSERT_TRUE(gui_.act("click 1022 4381 " + std::to_string(at - listed.begin()) + (first ? "" : " ctrl")));
      first = false;
    }
  }
  // The action button, and the results list that follows: its rows' texts
  // and its summary line.
  std::pair<std::vector<std::string>, std::string> submit(const std::string& step) {
    if (!gui_.act("click 1022 4380") || !visible(kResults)) return {};
    const Json shown = gui_.step(artifacts_, step);
    const Json& controls = shown["windows"].withId(kResults)["controls"];
    std::pair<std::vector<std::string>, std::string> out{rows(kResults, 4000), controls.withId(4434)["text"].asString()};
    EXPECT_EQ(rows(kResults, 4000, 1), std::vector<std::string>(out.first.size(), kCf));
    EXPECT_TRUE(has(shown["windows"].withId(kResults)["title"].asString(), "Correlators"));
    EXPECT_TRUE(gui_.act("click 1065 4001"));
    EXPECT_TRUE(gone(kResults));
    return out;
  }
  std::vector<gui_session::Sent> sent(const char* code) {
    char area[11];
    gi_area_name(static_cast<uint32_t>(gui_.pid()), area);
    return gui_session::of_code(
        gui_session::exchanges(msg_test::read_file(dir() / "records" / (std::string(area) + ".rec"))), code);
  }
  // LSCM's status line of the change file on `target`.
  std::string status_on(const char* target) {
    const std::string out = qlon({"LSCM", kCf, "-W", target, "-L"}).out;
    const size_t at = out.find("Status: ");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
  }

  road::Program exec_;
  kvxtest::GuiProcess gui_;
  std::string artifacts_;
};

std::string text_at(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), strnlen(reinterpret_cast<const char*>(b.data() + at), n));
}

TEST_F(GuiRequestDialogs, AuthorizeForTwoChosenTargetsIsOneRequestTheResultsListShowsAndLscmFollows) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  open_catalog();
  if (HasFatalFailure()) return;
  choose(6214, {"AGA1", "AGA2"});
  if (HasFatalFailure()) return;
  const Json shown = gui_.step(artifacts_, "authorize");
  const Json& dialog = shown["windows"].withId(kDialog);
  EXPECT_TRUE(has(dialog["title"].asString(), "Authorize Files"));
  EXPECT_EQ(dialog["controls"].withId(4249)["lines"].strings(), std::vector<std::string>{kCf});
  EXPECT_EQ(dialog["controls"].withId(4380)["text"].asString(), "&Authorize");
  EXPECT_TRUE(dialog["controls"].withId(4380)["enabled"].asBool());

  const auto [ids, summary] = submit("authorized");
  ASSERT_EQ(ids.size(), 1u) << log();
  const std::string id_prefix = std::string(kServer) + " " + kUser + " ";
  EXPECT_EQ(ids[0].rfind(id_prefix, 0), 0u) << ids[0];
  EXPECT_EQ(ids[0].substr(ids[0].size() - 2), " 0") << ids[0];
  EXPECT_EQ(summary, "Request scheduled successfully");
  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u);
  const std::vector<uint8_t>& b = sr[0].block;
  EXPECT_EQ(b.size(), 5332u + 64);
  EXPECT_EQ(co::bytes::load16le(b.data() + 446), 65);
  EXPECT_EQ(co::bytes::load16le(b.data() + 5252), 2);
  EXPECT_EQ(text_at(b, 5256, 64), "AGA1");
  EXPECT_EQ(text_at(b, 5320, 64), "AGA2");
  for (const char* t : {"AGA1", "AGA2"})
    EXPECT_TRUE(gui_wait([&] { return status_on(t) == "Status: AVAILABLE"; }, 60)) << t << ": " << status_on(t);
  EXPECT_NE(status_on("AGA3"), "Status: AVAILABLE");

  // The dialog stays open: a second press is a second request.
  const auto again = submit("authorized-again");
  ASSERT_EQ(again.first.size(), 1u) << log();
  EXPECT_NE(again.first[0], ids[0]);
  ASSERT_TRUE(gui_.act("click 1022 4382"));
  ASSERT_TRUE(gone(kDialog));

  choose(6215, {"AGA1", "AGA2"});
  if (HasFatalFailure()) return;
  const Json un = gui_.step(artifacts_, "unauthorize");
  EXPECT_TRUE(has(un["windows"].withId(kDialog)["title"].asString(), "Unauthorize Files"));
  EXPECT_EQ(un["windows"].withId(kDialog)["controls"].withId(4380)["text"].asString(), "Unauthorize");
  const auto taken_back = submit("unauthorized");
  ASSERT_EQ(taken_back.first.size(), 1u) << log();
  EXPECT_EQ(co::bytes::load16le(sent("SR").back().block.data() + 446), 66);
  for (const char* t : {"AGA1", "AGA2"})
    EXPECT_TRUE(gui_wait([&] { return status_on(t) != "Status: AVAILABLE"; }, 60)) << t << ": " << status_on(t);
}

}  // namespace
