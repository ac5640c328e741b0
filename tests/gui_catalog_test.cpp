// The catalog window of qlongui against a real server: the request
// executor kvxtgiexec carries its blocks, the test drives the window
// through the UI test port (a PNG and a dump of each step) and catalogues
// and uncatalogues with the command line, whose LS is the oracle of what
// the window must show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/road.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/road_server.h"
#include "ui/gi_area.h"

namespace fs = std::filesystem;
using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

constexpr const char* kServer = "GCASRV";
constexpr const char* kAdmin = "GCAADM";
constexpr const char* kAdminPwd = "gca-pw-1";
constexpr const char* kLow = "GCALOW";
constexpr const char* kLowPwd = "low-pw-1";
constexpr const char* kTitle = "Catalog";
constexpr int kList = 4000;

struct Row {
  std::string name;
  bool selected;
  bool operator==(const Row&) const = default;
};

class GuiCatalog : public road_server::RoadServer {
 protected:
  GuiCatalog() : RoadServer({kServer, "GCANET", "GCAALL", kAdmin, kAdminPwd, "GCANONE", kLow, kLowPwd}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::gui_artifacts(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }
  void start_executor(const std::vector<std::string>& controls = {}) {
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", controls), 0);
  }
  void catalogue(const std::string& name) {
    const fs::path file = repos() / name;
    fs::create_directories(file.parent_path());
    msg_test::write_file(file, "data of " + name + "\n");
    const road::Ran cat = qlon({"CAT", name, file.string()});
    ASSERT_EQ(cat.rc, 0) << cat.out << log();
  }
  // The rows the window shows now.
  std::vector<Row> rows() {
    std::vector<Row> out;
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items()) {
      if (w["id"].asInt() != kvxtest::kTopFrame || !w["visible"].asBool()) continue;
      for (const Json& r : w["controls"].withId(kList)["rows"].items())
        out.push_back({r["cells"][0].asString(), r["selected"].asBool()});
    }
    return out;
  }
  // Waits (bounded) until the window shows `want`.
  bool shows(const std::vector<Row>& want, int seconds = 30) {
    return gui_wait([&] { return rows() == want; }, seconds);
  }
  // Refresh now until the window shows `want`: the server's list task
  // takes up a catalog change within its 5-second check.
  bool refreshed_to(const std::vector<Row>& want) {
    for (int i = 0; i < 8; ++i) {
      if (!gui_.act("menu 1000 6309")) return false;
      if (shows(want, 2)) return true;
    }
    return false;
  }
  // The include dialog's mask field emptied (it opens with the filter's).
  bool clear_mask() {
    if (!gui_.act("key 1037 4222 End")) return false;
    for (int i = 0; i < 65; ++i)
      if (!gui_.act("key 1037 4222 Backspace")) return false;
    return true;
  }
  // Waits (bounded) for the one box the GUI shows; null when none came.
  Json one_box() {
    Json box;
    gui_wait(
        [&] {
          const Json dump = gui_.dump();
          if (dump["boxes"].size() == 1) box = dump["boxes"][0];
          return !box.isNull();
        },
        30);
    return box;
  }
  static std::string names(const std::vector<Row>& rows) {
    std::string out;
    for (const Row& r : rows) out += r.name + (r.selected ? "* " : " ");
    return out;
  }

  road::Program exec_;
  GuiProcess gui_;
  std::string artifacts_;
};

TEST_F(GuiCatalog, WhatQlonCataloguesAppearsAndARefreshKeepsTheSelectionOfWhatStays) {
  for (const char* n : {"GCA.ALPHA", "GCA.BETA", "GCA.GAMMA"}) catalogue(n);
  start_executor();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  ASSERT_TRUE(shows({{"GCA.ALPHA", false}, {"GCA.BETA", false}, {"GCA.GAMMA", false}})) << names(rows()) << log();
  gui_.step(artifacts_, "catalogued");
  // The command line lists the same entries.
  const road::Ran ls = qlon({"LS", "GCA.*"});
  for (const char* n : {"GCA.ALPHA", "GCA.BETA", "GCA.GAMMA"}) EXPECT_TRUE(has(ls.out, n)) << ls.out;

  // A new entry and Refresh now: the row comes, the selection stays.
  ASSERT_TRUE(gui_.act("click 1000 4000 1"));
  ASSERT_TRUE(shows({{"GCA.ALPHA", false}, {"GCA.BETA", true}, {"GCA.GAMMA", false}})) << names(rows());
  catalogue("GCA.DELTA");
  EXPECT_TRUE(refreshed_to({{"GCA.ALPHA", false}, {"GCA.BETA", true}, {"GCA.DELTA", false}, {"GCA.GAMMA", false}}))
      << names(rows());
  gui_.step(artifacts_, "refreshed");

  // The selected entry leaves the catalog: the next refresh drops the row
  // and its selection.
  // The server keeps an entry whose stored file it still has.
  fs::remove(repos() / "GCA.BETA");
  const road::Ran uncat = qlon({"UNCAT", "GCA.BETA", "-F"});
  ASSERT_EQ(uncat.rc, 0) << uncat.out << log();
  EXPECT_TRUE(refreshed_to({{"GCA.ALPHA", false}, {"GCA.DELTA", false}, {"GCA.GAMMA", false}})) << names(rows());
  gui_.step(artifacts_, "uncatalogued");
}

TEST_F(GuiCatalog, AnEmptyCatalogShowsAnEmptyListAndTheRunKeepsItsOneSession) {
  const fs::path records = dir() / "records";
  fs::create_directories(records);
  start_executor({"--record", records.string()});
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  char area[11];
  gi_area_name(static_cast<uint32_t>(gui_.pid()), area);
  const auto sent = [&] {
    return gui_session::exchanges(msg_test::read_file(records / (std::string(area) + ".rec")));
  };
  const auto lists = [&] { return gui_session::of_code(sent(), "LC").size(); };
  // The list is opened; its build of nothing is answered to the opening or
  // to the reads that follow within the next idle steps.
  ASSERT_TRUE(gui_wait([&] { return lists() >= 1; }, 30)) << log();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const size_t settled = lists();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(rows().empty()) << names(rows());
  EXPECT_TRUE(gui_.dump()["boxes"].size() == 0) << "no message for an empty catalog";
  EXPECT_EQ(lists(), settled) << "an empty list is read no more";
  EXPECT_EQ(gui_session::of_code(sent(), "ON").size(), 1u) << "the session was never started again";
  gui_.step(artifacts_, "empty");
}

TEST_F(GuiCatalog, IncludeNarrowsTheListAsLsDoesARefusedMaskOrCancelLeavesItAndTheWindowKeepsIt) {
  for (const char* n : {"GCA.ALPHA", "GCA.BETA.ONE", "GCA.BETA.TWO", "GCA.GAMMA"}) catalogue(n);
  start_executor();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  const std::vector<Row> all{
      {"GCA.ALPHA", false}, {"GCA.BETA.ONE", false}, {"GCA.BETA.TWO", false}, {"GCA.GAMMA", false}};
  ASSERT_TRUE(shows(all)) << names(rows());
  ASSERT_TRUE(gui_.act("menu 1000 6303"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1037, "Catalog Include").isNull()) << kvxtest::shown_frames(gui_);
  // A wild card inside a token: the server refuses the mask, the dialog
  // stays; Cancel then leaves the filter and the list as they were.
  ASSERT_TRUE(clear_mask());
  ASSERT_TRUE(gui_.act("text 1037 4222 GCA.BET.*X"));
  ASSERT_TRUE(gui_.act("click 1037 4001"));
  const Json box = one_box();
  ASSERT_FALSE(box.isNull());
  gui_.step(artifacts_, "mask-refused");
  EXPECT_EQ(box["title"].asString(), kTitle);
  EXPECT_TRUE(has(box["text"].asString(), "An invalid partial name")) << box["text"].asString();
  ASSERT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1037, "Catalog Include").isNull()) << "the dialog stays open";
  ASSERT_TRUE(gui_.act("click 1037 2"));
  ASSERT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, 1037, "", 0).isNull(); }, 10));
  EXPECT_TRUE(shows(all)) << names(rows());
  // A mask and OK: the rows are those LS lists for it.
  ASSERT_TRUE(gui_.act("menu 1000 6303"));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, 1037, "Catalog Include").isNull());
  ASSERT_TRUE(clear_mask());
  ASSERT_TRUE(gui_.act("text 1037 4222 GCA.BETA.*"));
  ASSERT_TRUE(gui_.act("click 1037 4001"));
  EXPECT_TRUE(shows({{"GCA.BETA.ONE", false}, {"GCA.BETA.TWO", false}})) << names(rows());
  const road::Ran ls = qlon({"LS", "GCA.BETA.*"});
  EXPECT_TRUE(has(ls.out, "GCA.BETA.ONE") && has(ls.out, "GCA.BETA.TWO") && !has(ls.out, "GCA.ALPHA")) << ls.out;
  gui_.step(artifacts_, "included");

  // Closed and opened again, the window keeps its filter.
  ASSERT_TRUE(gui_.act("menu 1000 6405"));
  const Json quit = one_box();
  ASSERT_FALSE(quit.isNull());
  ASSERT_EQ(gui_.request("press " + std::to_string(quit["id"].asInt()) + " yes"), "ok");
  int code = -1;
  ASSERT_EQ(gui_.wait(30000, code), 0) << "the GUI did not end";
  gui_.end();
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  EXPECT_TRUE(shows({{"GCA.BETA.ONE", false}, {"GCA.BETA.TWO", false}})) << names(rows());
  gui_.step(artifacts_, "reopened");
}

TEST_F(GuiCatalog, AnInstallCallListsSoftwareOnlyAndItsButtonWaitsForASelection) {
  catalogue("GCA.ALPHA");
  start_executor({"--nm", "6209"});
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  const Json window = kvxtest::wait_frame(gui_, kvxtest::kTopFrame, kTitle);
  EXPECT_TRUE(window["menu"].isNull() || window["menu"].size() == 0) << "no menu in a call's window";
  const std::vector<std::pair<int, std::string>> buttons{{4001, "Install"},  {4460, "Details..."}, {5576, "Include..."},
                                                         {4230, "Refresh"},  {2, "Cancel"},        {4008, "Help"}};
  for (const auto& [id, text] : buttons) EXPECT_EQ(window["controls"].withId(id)["text"].asString(), text) << id;
  EXPECT_FALSE(window["controls"].withId(4001)["enabled"].asBool()) << "nothing is selected";
  // The data file is no software: the call's list leaves it out.
  EXPECT_TRUE(shows({})) << names(rows());
  gui_.step(artifacts_, "install-call");
}

TEST_F(GuiCatalog, AnInstallCallOfAUserWithoutTheRightIsRefusedAndTheGuiEnds) {
  start_executor({"--nm", "6209"});
  ::unsetenv("KVXUSER");
  ::unsetenv("KVXPASSWORD");
  std::string error;
  ASSERT_TRUE(gui_.start("qlongui", {"CAT"}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
  ASSERT_TRUE(kvxtest::gui_logon(gui_, kLow, kLowPwd));
  const Json box = one_box();
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_) << log();
  gui_.step(artifacts_, "refused");
  EXPECT_EQ(box["text"].asString(), "You are not authorized to perform this command.");
  EXPECT_EQ(box["title"].asString(), kTitle);
  ASSERT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  int code = -1;
  EXPECT_EQ(gui_.wait(30000, code), 0) << "the GUI did not end";
}

}  // namespace

namespace {

// A catalog past 32,767 entries: End reads the last rows, though the offset
// a read carries from the rows already known holds no more than 32,767.
TEST_F(GuiCatalog, EndOverACatalogOfFortyThousandEntriesShowsItsLastRows) {
  constexpr int kMany = 40000;
  const auto big = [](int i) { return "GCA.F" + std::to_string(100000 + i); };
  ASSERT_EQ(catalog_fill::put_entries(ctx_, kMany, big), 0);
  start_executor();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  ASSERT_TRUE(gui_wait([&] { return !rows().empty() && rows().front().name == big(0); }, 60)) << names(rows());
  ASSERT_TRUE(gui_.act("key 1000 4000 End"));
  EXPECT_TRUE(gui_wait([&] { return !rows().empty() && rows().back().name == big(kMany - 1); }, 60))
      << rows().front().name << " .. " << rows().back().name;
  gui_.step(artifacts_, "end");
  const std::vector<Row> held = rows();
  ASSERT_FALSE(held.empty());
  const int first = std::stoi(held.front().name.substr(5)) - 100000;
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].name, big(first + static_cast<int>(i))) << i;
}

}  // namespace
