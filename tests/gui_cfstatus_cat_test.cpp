// The catalog window's History and Delete from catalog in qlongui against
// a real server, driven through the UI test port (a PNG and a dump of each
// step): the history of a data file opens empty with its request buttons
// disabled, and Delete from catalog confirmed uncatalogues the selected
// entry, which LS then no longer lists, and leaves no row selected; the
// targets window's History shows a target's change-management status;
// Validate LAN On and Off switch the server's record as LSBS shows it; a
// network-management history call shows the history alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"
#include "tests/road.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/road_server.h"

namespace fs = std::filesystem;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

// The time of the last change in a status record's data (byte 156).
constexpr size_t kStatusTime = 156 - offsetof(CM_STATUS, data);

constexpr const char* kServer = "GCQSRV";
constexpr int kList = 4000;

class GuiCfStatusCatalog : public road_server::RoadServer {
 protected:
  GuiCfStatusCatalog()
      : RoadServer({kServer, "GCQNET", "GCQALL", "GCQADM", "gcq-pw-1", "GCQNONE", "GCQLOW", "low-pw-1"}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::current_gui_artifacts();
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    for (const char* n : {"GCQ.ALPHA", "GCQ.BETA"}) {
      const fs::path file = repos() / n;
      msg_test::write_file(file, std::string("data of ") + n + "\n");
      ASSERT_EQ(qlon({"CAT", n, file.string()}).rc, 0) << log();
    }
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {}), 0);
  }
  // The GUI's window `code` ("CAT", "TAR"), once it shows `n` rows.
  void open(const char* code, const char* title, size_t n) {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {code}, "", "", title, error)) << error << log();
    ASSERT_TRUE(gui_wait([&] { return rows().size() == n; }, 30)) << log();
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }
  std::vector<std::pair<std::string, bool>> rows() {
    std::vector<std::pair<std::string, bool>> out;
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items()) {
      if (w["id"].asInt() != kvxtest::kTopFrame || !w["visible"].asBool()) continue;
      for (const Json& r : w["controls"].withId(kList)["rows"].items())
        out.emplace_back(r["cells"][0].asString(), r["selected"].asBool());
    }
    return out;
  }
  // The targets window, and the history of `target` opened from it.
  void open_target_history(const std::string& target) {
    open("TAR", "Targets", 2);
    if (HasFatalFailure()) return;
    const std::vector<std::pair<std::string, bool>> targets = rows();
    const auto at = std::find_if(targets.begin(), targets.end(), [&](const auto& r) { return r.first == target; });
    ASSERT_NE(at, targets.end());
    ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(at - targets.begin())));
    ASSERT_TRUE(gui_.act("menu 1000 6229"));
    ASSERT_TRUE(visible(107));
  }
  bool visible(int frame) {
    return gui_wait([&] { return gui_.dump()["windows"].withId(frame)["visible"].asBool(); }, 20);
  }

  road::Program exec_;
  kvxtest::GuiProcess gui_;
  std::string artifacts_;
};

TEST_F(GuiCfStatusCatalog, TheHistoryOfADataFileOpensEmptyWithItsRequestButtonsDisabled) {
  // A user who may authorize sees the server's target "Not Authorized" in
  // the history: this one may not.
  give_profile(rb_blocks::kNoAuthorizeNorActivate);
  open("CAT", "Catalog", 2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 6172"));
  ASSERT_TRUE(visible(107));
  const Json shown = gui_.step(artifacts_, "history");
  const Json& controls = shown["windows"].withId(107)["controls"];
  EXPECT_EQ(controls.withId(4056)["text"].asString(), "GCQ.ALPHA");
  EXPECT_EQ(controls.withId(4061)["rows"].size(), 0u);
  for (int button : {5114, 5115, 5116, 5117}) {
    EXPECT_TRUE(controls.withId(button)["visible"].asBool()) << button;
    EXPECT_FALSE(controls.withId(button)["enabled"].asBool()) << button;
  }
  EXPECT_FALSE(controls.withId(4460)["enabled"].asBool());
  ASSERT_TRUE(gui_.act("click 107 4382"));
  EXPECT_TRUE(gui_wait([&] { return !gui_.dump()["windows"].withId(107)["visible"].asBool(); }, 20));
}

TEST_F(GuiCfStatusCatalog, DeleteFromCatalogConfirmedUncataloguesTheEntryAndLeavesNoRowSelected) {
  open("CAT", "Catalog", 2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1000 4000 1"));
  ASSERT_TRUE(gui_.act("menu 1000 6173"));
  ASSERT_TRUE(visible(1021));
  const Json shown = gui_.step(artifacts_, "delete");
  EXPECT_EQ(shown["windows"].withId(1021)["controls"].withId(4249)["lines"].strings(),
            std::vector<std::string>({"GCQ.BETA"}));
  // The server keeps an entry whose stored file it still has.
  fs::remove(repos() / "GCQ.BETA");
  ASSERT_TRUE(gui_.act("click 1021 4380"));
  EXPECT_TRUE(gui_wait([&] { return rows() == std::vector<std::pair<std::string, bool>>{{"GCQ.ALPHA", false}}; }, 30))
      << log();
  gui_.step(artifacts_, "deleted");
  EXPECT_FALSE(has(qlon({"LS", "GCQ.*"}).out, "GCQ.BETA"));
}

TEST_F(GuiCfStatusCatalog, TheTargetsWindowsHistoryShowsWhatHappenedOnTheSelectedTarget) {
  ASSERT_EQ(qlon({"ADDTG", "GCQT1", "-S", "GCQT1"}).rc, 0) << log();
  CM_STATUS cms{};
  co::bytes::field_put(cms.target, "GCQT1");
  ASSERT_EQ(co_dot_to_glob(ctx_, &cms.glob, "GCQ.ALPHA"), 0);
  cms.status = CMS_AUTHORISED | 2;
  CMS_KEY key{cms.target, &cms.glob};
  const uint16_t put = db_put(ctx_, DB_CMS, 0, &key, &cms, sizeof cms);
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  open_target_history("GCQT1");
  if (HasFatalFailure()) return;
  const Json shown = gui_.step(artifacts_, "history");
  const Json& controls = shown["windows"].withId(107)["controls"];
  EXPECT_EQ(controls.withId(4056)["text"].asString(), "GCQT1");
  ASSERT_EQ(controls.withId(4061)["rows"].size(), 1u);
  EXPECT_EQ(controls.withId(4061)["rows"][0]["cells"].strings(),
            std::vector<std::string>({"GCQ.ALPHA", "Ok", "Installed", "Removable", "Active"}));
  ASSERT_TRUE(gui_.act("click 107 4382"));
}

// The time of a history's details as the locale writes it: a 12-hour clock
// shows the hour of the afternoon with PM.
TEST_F(GuiCfStatusCatalog, TheTimeInAHistorysDetailsFollowsTheLocalesClock) {
  ASSERT_EQ(qlon({"ADDTG", "GCQT1", "-S", "GCQT1"}).rc, 0) << log();
  // A change file (a data file's history has no details).
  build("GCQ.EDITOR.REF.1", "ed");
  CM_STATUS cms{};
  co::bytes::field_put(cms.target, "GCQT1");
  ASSERT_EQ(co_dot_to_glob(ctx_, &cms.glob, "GCQ.EDITOR.REF.1"), 0);
  cms.status = CMS_AUTHORISED | 2;
  co::bytes::store32le(cms.data + kStatusTime, 1798727400);  // 2026-12-31 14:30:00 UTC
  cms.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] = DB_CF_REFRESH;
  CMS_KEY key{cms.target, &cms.glob};
  ASSERT_EQ(db_put(ctx_, DB_CMS, 0, &key, &cms, sizeof cms), 0);
  struct Case {
    const char* locale;
    const char* time;
  };
  const Case cases[] = {
      {"C.UTF-8", "Thu Dec 31 14:30:00 2026"},
      {kvxtest::kTwelveHourLocale, "Thu Dec 31 02:30:00 PM 2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(kvxtest::gui_locale(c.locale));
    open_target_history("GCQT1");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gui_wait([&] { return gui_.dump()["windows"].withId(107)["controls"].withId(4061)["rows"].size() == 1; }, 30));
    ASSERT_TRUE(gui_.act("click 107 4061 0"));
    ASSERT_TRUE(gui_.act("click 107 4460"));
    ASSERT_TRUE(visible(1202)) << kvxtest::shown_frames(gui_);
    const Json shown = gui_.step(artifacts_, std::string("details-") + c.locale);
    EXPECT_EQ(shown["windows"].withId(1202)["controls"].withId(4461)["text"].asString(), c.time);
    gui_.end();
  }
}

// The LAN-validation line of LSBS.
std::string lan_line(const std::string& lsbs) {
  const size_t at = lsbs.find("LAN addresses verified");
  return at == std::string::npos ? std::string() : lsbs.substr(at, lsbs.find('\n', at) - at);
}

TEST_F(GuiCfStatusCatalog, ValidateLanOnAndOffSwitchTheServersRecordAsLsbsShows) {
  ASSERT_EQ(qlon({"UPDBS", "-A", "V"}).rc, 0) << log();
  const std::string verified = lan_line(qlon({"LSBS"}).out);
  ASSERT_EQ(qlon({"UPDBS", "-A", "N"}).rc, 0) << log();
  const std::string not_verified = lan_line(qlon({"LSBS"}).out);
  ASSERT_NE(verified, not_verified);
  open("CAT", "Catalog", 2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6809"));
  EXPECT_TRUE(gui_wait([&] { return lan_line(qlon({"LSBS"}).out) == verified; }, 10));
  // The menu follows the state the next answers carry.
  EXPECT_TRUE(gui_wait([&] { return gui_.act("menu 1000 6309") && gui_.act("menu 1000 6810"); }, 20));
  EXPECT_TRUE(gui_wait([&] { return lan_line(qlon({"LSBS"}).out) == not_verified; }, 10));
}

TEST_F(GuiCfStatusCatalog, AHistoryCallShowsTheTargetsHistoryAloneAndTheGuiEndsWithIt) {
  exec_.stop();
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", std::string("6233:") + kServer}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "TAR", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", ""));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 107).isNull()) << kvxtest::shown_frames(gui_) << log();
  const Json dump = gui_.step(artifacts_, "history-call");
  const Json* history = kvxtest::shown_frame(dump, 107);
  ASSERT_NE(history, nullptr);
  EXPECT_EQ((*history)["controls"].withId(4056)["text"].asString(), kServer);
  EXPECT_EQ(kvxtest::shown_frame(dump, kvxtest::kTopFrame, "Targets"), nullptr) << "no targets window";
  ASSERT_EQ(gui_.request("click 107 4382"), "ok");
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << "the GUI did not end with the history";
}

}  // namespace

namespace {

// A history call naming a target the server does not hold: its read fails,
// and the one box says the history cannot be shown; the GUI ends with it.
TEST_F(GuiCfStatusCatalog, AHistoryCallForAnUnknownTargetSaysItCannotBeShownAndTheGuiEnds) {
  exec_.stop();
  ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--nm", "6233:GCQNOSUCH"}), 0);
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "TAR", error)) << error;
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", ""));
  Json dump;
  ASSERT_TRUE(gui_wait([&] { return (dump = gui_.dump())["boxes"].size() == 1; }, 30)) << log();
  gui_.step(artifacts_, "unknown-target");
  const Json box = dump["boxes"][0];
  EXPECT_EQ(box["text"].asString(), "The target history cannot be displayed");
  EXPECT_EQ(box["title"].asString(), "Target History");
  EXPECT_EQ(kvxtest::shown_frame(dump, 107), nullptr) << "no history";
  // The GUI may end before it answers the press.
  const std::string pressed = gui_.request("press " + std::to_string(box["id"].asInt()) + " ok");
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << "the GUI did not end with the box (" << pressed << ")";
}

}  // namespace
