// The catalog window of qlongui against a real server: the request
// executor kvxtgiexec carries its blocks, the test drives the window
// through the UI test port (a PNG and a dump of each step) and catalogues
// and uncatalogues with the command line, whose LS is the oracle of what
// the window must show. A large catalog is written straight into the
// server's database; the executor's record of the blocks shows what the
// window asked of the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "mora/uc/uc_record.h"
#include "tests/road.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/road_server.h"
#include "ui/framework/gi_area.h"
#include "platform/test_install.h"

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
    artifacts_ = kvxtest::current_gui_artifacts();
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
  // An entry written straight into the server's catalog.
  void catalogue_straight(const std::string& name, uint32_t obj_type = 0, uint8_t discovered = 0) {
    auto e = std::make_unique<cat_entry>();
    e->obj_type = obj_type;
    e->flag2462 = discovered;
    ASSERT_EQ(co_dot_to_glob(ctx_, &e->glob, name.c_str()), 0) << name;
    e->subtree = co_find_subtree(ctx_, &e->glob);
    std::strcpy(e->description, "entry");
    e->cf_flags = CAT_CF_AUTH_DEFAULT;
    const void* key = &e->glob;
    ASSERT_EQ(db_put(ctx_, DB_CAT, 1, &key, e.get(), sizeof *e), 0) << name;
  }
  void set_time_scale(const char* scale) {
    const fs::path ini = dir() / ".platform" / "platform.ini";
    msg_test::write_file(ini, msg_test::read_file(ini) + "[gui]\ntime scale = " + scale + "\n");
  }
  void start_recording(std::vector<std::string> controls = {}) {
    fs::create_directories(dir() / "records");
    controls.insert(controls.end(), {"--record", (dir() / "records").string()});
    start_executor(controls);
  }
  // What the GUI run has sent so far (start_recording).
  std::vector<gui_session::Sent> sent(const char* code) {
    char area[11];
    gi_area_name(static_cast<uint32_t>(gui_.pid()), area);
    return gui_session::of_code(
        gui_session::exchanges(msg_test::read_file(dir() / "records" / (std::string(area) + ".rec"))), code);
  }
  static uint16_t mode(const gui_session::Sent& s) { return co::bytes::load16le(s.block.data() + RB_OFF_LIST_FLAGS); }
  // The 'LC' blocks of list mode `m` sent so far (the window opens its
  // lists with kOpening; a wrapper's one-off read is MODE_FIRST alone).
  size_t lists(uint16_t m) {
    const auto lc = sent("LC");
    return static_cast<size_t>(std::count_if(lc.begin(), lc.end(), [&](const auto& s) { return mode(s) == m; }));
  }
  static constexpr uint16_t kOpening = MODE_FIRST | MODE_ASYNC;
  // A 16-bit field of an answer; 0xFFFF past a short one.
  static uint16_t answer16(const gui_session::Sent& s, size_t offset) {
    return s.answer.size() >= offset + 2 ? co::bytes::load16le(s.answer.data() + offset) : 0xFFFF;
  }
  static int16_t offset_of(const gui_session::Sent& s) {
    return static_cast<int16_t>(co::bytes::load16le(s.block.data() + RB_LC_INDEX));
  }
  // The 'LC' reads so far, one a line: mode, position, offset, and the
  // answer's code, entries, first index and total (for a failure's message).
  std::string describe_reads() {
    std::string out;
    for (const auto& s : sent("LC")) {
      dc_glob at{};
      std::memcpy(&at, s.block.data() + RB_LC_GLOB, sizeof at);
      char text[DC_GLOB_DOT_MAX + 1] = {};
      char line[200];
      std::snprintf(line, sizeof line, "mode %x at '%s' %+d -> rc %x, %u entries, first %u, total %u\n", mode(s),
                    co_glob_to_dot(ctx_, text, &at), offset_of(s), answer16(s, RB_OFF_RC), answer16(s, RB_LC_NUM),
                    answer16(s, RB_LC_INDEX_FIRST), answer16(s, RB_LC_TOTAL));
      out += line;
    }
    return out;
  }
  // The list control of the window's dump.
  Json list() {
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items())
      if (w["id"].asInt() == kvxtest::kTopFrame && w["visible"].asBool()) return w["controls"].withId(kList);
    return Json();
  }
  // The name of the row at the list's top, empty when none is shown.
  static std::string top_name(const Json& l) {
    const size_t top = l["top"].isNull() ? 0 : static_cast<size_t>(l["top"].asInt());
    return top < l["rows"].size() ? l["rows"][top]["cells"][0].asString() : std::string();
  }
  // Waits (bounded) until the list shows `name` at its top; the last dump
  // of the list is left in `last`.
  bool at_top(const std::string& name, Json& last, int seconds = 60) {
    return gui_wait([&] { return top_name(last = list()) == name; }, seconds);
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

  bool menu(unsigned id) { return gui_.act("menu 1000 " + std::to_string(id)); }
  bool key(const std::string& k) { return gui_.act("key 1000 " + std::to_string(kList) + " " + k); }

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
  // Until an answer finds the list complete, then no further read.
  const auto complete = [&] {
    const auto lc = gui_session::of_code(sent(), "LC");
    return std::any_of(lc.begin(), lc.end(), [](const gui_session::Sent& s) {
      return s.answer.size() >= RB_OFF_LIST_STATUS + 2 && co::bytes::load16le(s.answer.data() + RB_OFF_LIST_STATUS) == 1;
    });
  };
  ASSERT_TRUE(gui_wait(complete, 30)) << log();
  const size_t settled = lists();
  EXPECT_TRUE(kvxtest::gui_holds([&] { return lists() == settled; }, 2000)) << "an empty list is read no more";
  EXPECT_TRUE(rows().empty()) << names(rows());
  EXPECT_TRUE(gui_.dump()["boxes"].size() == 0) << "no message for an empty catalog";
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
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "CAT", error)) << error;
  // The call's command was in the area before the process started: the
  // first window it shows is the logon, not the logo.
  Json first;
  ASSERT_TRUE(gui_wait([&] {
    first = gui_.dump();
    const auto& w = first["windows"].items();
    return std::any_of(w.begin(), w.end(), [](const Json& f) { return f["visible"].asBool(); });
  }, 30));
  EXPECT_EQ(kvxtest::shown_frame(first, kvxtest::kLogoDialog), nullptr) << kvxtest::shown_summary(first);
  ASSERT_TRUE(kvxtest::gui_logged_on(gui_, "", "", kTitle, error)) << error << log();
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
  ASSERT_TRUE(kvxtest::gui_start_call(gui_, ctx_, exec_.pid(), "CAT", error)) << error;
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

// 800 ALPHA entries, 400 PKG and 800 ZULU, in the catalog's name order.
std::string large_name(int row) {
  if (row < 800) return "ALPHA.F" + std::to_string(1000 + row) + ".REF";
  if (row < 1200) return "PKG.F" + std::to_string(1000 + row - 800) + ".REF";
  return "ZULU.F" + std::to_string(1000 + row - 1200) + ".REF";
}
constexpr int kLarge = 2000;

TEST_F(GuiCatalog, TwoThousandEntriesScrollByEndPageDownAndTheThumbAndALetterJumpsToItsFirstEntry) {
  for (int row = 0; row < kLarge; ++row) catalogue_straight(large_name(row));
  start_executor();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  Json l;
  ASSERT_TRUE(at_top(large_name(0), l)) << top_name(l) << log();
  gui_.step(artifacts_, "first");
  const int h = l["steps"][0].asInt(), page = l["steps"][1].asInt() / h;
  ASSERT_GT(page, 1);
  EXPECT_TRUE(gui_wait([&] { return list()["range"][1].asInt() == (kLarge - 1) * h; }, 30))
      << "the bar counts the whole catalog: " << list()["range"][1].asInt();
  const auto held = [&](const Json& dump) { return dump["rows"].size() <= 1000u; };

  ASSERT_TRUE(key("End"));
  EXPECT_TRUE(at_top(large_name(kLarge - page), l)) << top_name(l);
  EXPECT_EQ(l["rows"][l["rows"].size() - 1]["cells"][0].asString(), large_name(kLarge - 1));
  EXPECT_TRUE(held(l)) << l["rows"].size();
  gui_.step(artifacts_, "end");

  ASSERT_TRUE(key("Home"));
  ASSERT_TRUE(at_top(large_name(0), l)) << top_name(l);
  ASSERT_TRUE(key("PageDown"));
  EXPECT_TRUE(at_top(large_name(page), l)) << top_name(l);
  gui_.step(artifacts_, "page-down");

  ASSERT_TRUE(gui_.act("scroll 1000 " + std::to_string(kList) + " thumb " + std::to_string(1000 * h + h / 2)));
  EXPECT_TRUE(at_top(large_name(1000), l)) << top_name(l);
  EXPECT_TRUE(held(l)) << l["rows"].size();
  gui_.step(artifacts_, "thumb");

  // From the end of the list, far from any row held: "P" brings the first
  // entry whose name starts with P to the top.
  ASSERT_TRUE(key("End"));
  ASSERT_TRUE(at_top(large_name(kLarge - page), l)) << top_name(l);
  ASSERT_TRUE(key("p"));
  EXPECT_TRUE(at_top(large_name(800), l)) << top_name(l);
  gui_.step(artifacts_, "letter-p");
  // And from the start, where it is among the rows held.
  ASSERT_TRUE(key("Home"));
  ASSERT_TRUE(at_top(large_name(0), l)) << top_name(l);
  ASSERT_TRUE(key("z"));
  EXPECT_TRUE(at_top(large_name(1200), l)) << top_name(l);
}

TEST_F(GuiCatalog, TheAutomaticRefreshRereadsTheListOnceEachThirtySecondsAndStopsWhenTurnedOff) {
  KVX_NEEDS_TEST_BUILD("GUI time scale ([gui] time scale)");
  // Thirty seconds of the GUI's are six here.
  set_time_scale("0.2");
  for (const char* n : {"GCA.ALPHA", "GCA.BETA"}) catalogue(n);
  start_recording();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  ASSERT_TRUE(shows({{"GCA.ALPHA", false}, {"GCA.BETA", false}})) << names(rows());
  const auto reads = [&] { return lists(MODE_NEXT); };
  const size_t before_on = reads();
  ASSERT_TRUE(menu(6307));  // Refresh: On, which refreshes at once
  const auto on = std::chrono::steady_clock::now();
  ASSERT_TRUE(gui_wait([&] { return reads() > before_on; }, 10)) << "no refresh when turned on";
  const size_t after_on = reads();
  // The idle processing calls the timer all the while: no reread before
  // the interval is over.
  const auto to_4s = std::chrono::duration_cast<std::chrono::milliseconds>(on + std::chrono::seconds(4) -
                                                                             std::chrono::steady_clock::now());
  EXPECT_TRUE(kvxtest::gui_holds([&] { return reads() == after_on; }, static_cast<int>(to_4s.count())))
      << "a reread within the interval";
  ASSERT_TRUE(gui_wait([&] { return reads() > after_on; }, 20)) << "no reread after the interval";
  EXPECT_GE(std::chrono::steady_clock::now() - on, std::chrono::milliseconds(5500));
  ASSERT_TRUE(menu(6308));  // Off
  // The executor records a block before the GUI has its answer, so what
  // the menu's sync leaves recorded is final: no reread follows for longer
  // than the interval.
  const size_t after_off = reads();
  EXPECT_TRUE(kvxtest::gui_holds([&] { return reads() == after_off; }, 8000)) << "a reread with the refresh off";
}

TEST_F(GuiCatalog, AFailingOpeningOrReadShowsOneBoxAndRefreshNowReadsTheListAgain) {
  struct Case {
    const char* what;
    const char* refused;  // the 'LC' block the executor answers with a failure
    const char* message;
  };
  const Case cases[] = {
      {"the opening", "LC#1:2001", "Failed to open the Catalog."},
      {"the first read", "LC#2:2001", "Failed to read data from the Catalog."},
  };
  for (const char* n : {"GCA.ALPHA", "GCA.BETA"}) catalogue(n);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_executor({"--refuse", c.refused});
    std::string error;
    ASSERT_TRUE(gui_.start("qlongui", {"CAT"}, error)) << error;
    ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
    ASSERT_TRUE(kvxtest::gui_logon(gui_, "", ""));
    const Json box = one_box();
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
    gui_.step(artifacts_, std::string("refused-") + (c.refused + 3));
    EXPECT_EQ(box["title"].asString(), kTitle);
    EXPECT_EQ(box["text"].asString(), c.message);
    ASSERT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
    // The box goes; the window reads no more by itself: no second box, no rows.
    ASSERT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 10)) << kvxtest::shown_frames(gui_);
    EXPECT_TRUE(kvxtest::gui_holds([&] { return gui_.dump()["boxes"].size() == 0 && rows().empty(); }, 3000))
        << kvxtest::shown_frames(gui_) << names(rows());
    ASSERT_TRUE(menu(6309));
    EXPECT_TRUE(shows({{"GCA.ALPHA", false}, {"GCA.BETA", false}})) << names(rows());
    EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
    gui_.end();
    exec_.stop();
  }
}

TEST_F(GuiCatalog, ASessionLostWhileTheListIsReadGetsANewListAndTheOldOneIsNotEnded) {
  // Enough entries for reads after the first: the third 'LC' finds the
  // session lost, and the hand-off starts it again without a question.
  for (int row = 0; row < 400; ++row) catalogue_straight(large_name(row));
  start_recording({"--drop", "LC#3"});
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  Json l;
  ASSERT_TRUE(at_top(large_name(0), l)) << top_name(l) << log();
  ASSERT_TRUE(gui_wait([&] { return sent("ON").size() == 2; }, 30)) << "the session was not started again";
  ASSERT_TRUE(gui_wait([&] { return lists(kOpening) == 2; }, 30)) << "no new list";
  EXPECT_EQ(lists(MODE_END_LIST), 0u) << "the list that died with its session was ended";
  ASSERT_TRUE(key("End"));
  EXPECT_TRUE(gui_wait([&] {
    const Json now = list();
    return now["rows"].size() > 0 && now["rows"][now["rows"].size() - 1]["cells"][0].asString() == large_name(399);
  }, 60)) << top_name(list());
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
  EXPECT_EQ(sent("ON").size(), 2u);
  gui_.step(artifacts_, "restarted");
}

TEST_F(GuiCatalog, ASessionLostAtEveryReadIsTriedOnceMoreThenTheUserIsToldInOneBox) {
  for (const char* n : {"GCA.ALPHA", "GCA.BETA"}) catalogue(n);
  // Every list's first read finds the session lost (the openings are the
  // odd 'LC' blocks): a new list is read once, then no more.
  start_recording({"--drop", "LC#2", "--drop", "LC#4", "--drop", "LC#6", "--drop", "LC#8"});
  std::string error;
  ASSERT_TRUE(gui_.start("qlongui", {"CAT"}, error)) << error;
  ASSERT_TRUE(kvxtest::gui_logo_ok(gui_));
  ASSERT_TRUE(kvxtest::gui_logon(gui_, "", ""));
  const Json box = one_box();
  ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
  gui_.step(artifacts_, "lost-twice");
  EXPECT_EQ(box["title"].asString(), kTitle);
  EXPECT_EQ(sent("LC").size(), 2u) << "two openings reached the server; their reads were lost";
  EXPECT_EQ(sent("ON").size(), 3u) << "the logon and one start again per lost read";
  ASSERT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  ASSERT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 10)) << kvxtest::shown_frames(gui_);
  EXPECT_TRUE(kvxtest::gui_holds([&] { return gui_.dump()["boxes"].size() == 0 && sent("LC").size() == 2; }, 2000))
      << "the window reads no more by itself: " << sent("LC").size() << " 'LC' blocks;" << kvxtest::shown_frames(gui_);
}

TEST_F(GuiCatalog, SoftwarePrerequisitesOfAnEntryItCannotReadSaysWhyInOneBox) {
  uint32_t refresh = 0, unsupported = 0;
  ASSERT_EQ(uc_set_class_cft(ctx_, 0, &refresh), 0);
  ASSERT_EQ(uc_set_class_cft(ctx_, 5, &unsupported), 0);
  ASSERT_NE(unsupported, refresh);
  struct Case {
    const char* what;
    std::string name;
    uint32_t obj_type;
    uint8_t discovered;
    bool uncatalogue;  // the entry leaves the catalog once it is selected
    const char* message;
  };
  const Case cases[] = {
      {"gone from the catalog", "GSP.GONE.REF", refresh, 0, true, "The Catalog entry has been deleted."},
      {"a type without prerequisites", "GSP.OTHER.REF", unsupported, 0, false,
       "The Change File type is not supported\n\r\nUnable to perform requested command, ignoring it."},
      {"a discovered change file", "GSP.FOUND.REF", unsupported, 1, false,
       "The Change File selected is a discovered Change File.   \n\r\nNo details can be shown."},
      {"no stored change file", "GSP.NOFILE.REF", refresh, 0, false, "Change File not found."},
  };
  for (const Case& c : cases) catalogue_straight(c.name, c.obj_type, c.discovered);
  start_recording();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  ASSERT_TRUE(gui_wait([&] { return rows().size() == 4; }, 30)) << names(rows());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Row> now = rows();
    const auto at = std::find_if(now.begin(), now.end(), [&](const Row& r) { return r.name == c.name; });
    ASSERT_NE(at, now.end()) << names(now);
    ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(at - now.begin())));
    ASSERT_TRUE(gui_wait([&] {
      const auto shown = rows();
      return std::any_of(shown.begin(), shown.end(), [&](const Row& r) { return r.name == c.name && r.selected; });
    }, 10));
    if (c.uncatalogue) {
      dc_glob glob{};
      ASSERT_EQ(co_dot_to_glob(ctx_, &glob, c.name.c_str()), 0);
      const void* key = &glob;
      ASSERT_EQ(db_del(ctx_, DB_CAT, 1, &key), 0);
    }
    const size_t opened = lists(kOpening);
    ASSERT_TRUE(menu(6860));
    const Json box = one_box();
    ASSERT_FALSE(box.isNull()) << kvxtest::shown_frames(gui_);
    gui_.step(artifacts_, c.name);
    EXPECT_EQ(box["title"].asString(), kTitle);
    EXPECT_EQ(box["text"].asString(), c.message);
    ASSERT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
    ASSERT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].size() == 0; }, 10));
    if (c.uncatalogue) {
      // A failed catalog read opens the list anew: the entry's row goes.
      EXPECT_TRUE(gui_wait([&] { return lists(kOpening) > opened && rows().size() == 3; }, 30)) << names(rows());
    } else {
      EXPECT_EQ(lists(kOpening), opened) << "the list was opened again";
    }
  }
}

TEST_F(GuiCatalog, AListStillBuildingIsReadUntilItIsCompleteAndThePointerComesBack) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's hold of the list task's first build";
#endif
  for (int row = 0; row < kLarge; ++row) catalogue_straight(large_name(row));
  // The list task holds its first build until the test lets it go: on a
  // loaded machine it could otherwise finish before the opening's answer.
  const fs::path hold = dir() / "list-hold";
  hold_first_list_build(hold);
  start_recording();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  const auto status = [](const gui_session::Sent& s) { return answer16(s, RB_OFF_LIST_STATUS); };
  // The server answers the opening while its list task builds the list.
  ASSERT_TRUE(gui_wait([&] { return fs::exists(hold) && !sent("LC").empty(); }, 30)) << log();
  msg_test::write_file(hold, "go");
  Json l;
  ASSERT_TRUE(at_top(large_name(0), l)) << top_name(l) << log();
  std::vector<gui_session::Sent> lc = sent("LC");
  ASSERT_GE(lc.size(), 2u);
  ASSERT_EQ(mode(lc[0]), kOpening);
  ASSERT_EQ(status(lc[0]), 0) << "the list was complete at its opening";
  // The reads go on until one finds the list complete; the rows are the
  // list's first and the window's pointer is the normal one again.
  const auto complete = std::find_if(lc.begin() + 1, lc.end(), [&](const auto& s) { return status(s) == 1; });
  ASSERT_NE(complete, lc.end());
  EXPECT_TRUE(std::all_of(lc.begin() + 1, complete, [&](const auto& s) { return mode(s) == MODE_NEXT; }));
  EXPECT_TRUE(gui_wait([&] {
    const Json dump = gui_.dump();
    const Json* frame = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTitle);
    return frame != nullptr && (*frame)["pointer"].asString() == "arrow";
  }, 10)) << "the wait pointer stayed";
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
  gui_.step(artifacts_, "complete");
}

TEST_F(GuiCatalog, ARefreshPastTheEndOfAListThatShrankReadsItOnceMoreFromItsStart) {
  for (int row = 0; row < 400; ++row) catalogue_straight(large_name(row));
  start_recording();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  Json l;
  ASSERT_TRUE(at_top(large_name(0), l)) << top_name(l) << log();
  const int page = l["steps"][1].asInt() / l["steps"][0].asInt();
  ASSERT_TRUE(key("End"));
  ASSERT_TRUE(at_top(large_name(400 - page), l)) << top_name(l);
  // The list reads the pages above in the background until it holds the
  // whole list; a read of those after the change below would find the list
  // shrunk before the refresh does. So the change waits for the read that
  // reaches the list's first entry going back.
  const auto read_back_to_the_start = [&] {
    const auto lc = sent("LC");
    return std::any_of(lc.begin(), lc.end(), [&](const gui_session::Sent& s) {
      const uint16_t entries = answer16(s, RB_LC_NUM);
      return mode(s) == MODE_NEXT && offset_of(s) < 0 && entries > 0 && entries != 0xFFFF &&
             answer16(s, RB_LC_INDEX_FIRST) == 0;
    });
  };
  ASSERT_TRUE(gui_wait(read_back_to_the_start, 30)) << describe_reads();
  // Another administrator empties all but the first 100 entries.
  for (int row = 100; row < 400; ++row) {
    dc_glob glob{};
    ASSERT_EQ(co_dot_to_glob(ctx_, &glob, large_name(row).c_str()), 0);
    const void* key = &glob;
    ASSERT_EQ(db_del(ctx_, DB_CAT, 1, &key), 0);
  }
  // Refresh now until the server's list task has taken the change up.
  const auto last_shown = [&] {
    const Json now = list();
    return now["rows"].size() == 0 ? std::string() : now["rows"][now["rows"].size() - 1]["cells"][0].asString();
  };
  bool shrank = false;
  for (int i = 0; i < 8 && !shrank; ++i) {
    ASSERT_TRUE(menu(6309));
    shrank = gui_wait([&] { return last_shown() == large_name(99) && list()["rows"].size() == 100; }, 2);
  }
  EXPECT_TRUE(shrank) << top_name(list()) << " .. " << last_shown() << " of " << list()["rows"].size();
  // The read at the old top found nothing past the new end and was made
  // once more from the list's start ("*"), once. The executor records a
  // block after its answer is handed back, so the record may lag the rows.
  const auto reads_from_start = [&] {
    const auto lc = sent("LC");
    return std::count_if(lc.begin(), lc.end(), [&](const gui_session::Sent& s) {
      dc_glob at{};
      std::memcpy(&at, s.block.data() + RB_LC_GLOB, sizeof at);
      char text[DC_GLOB_DOT_MAX + 1] = {};
      return mode(s) == MODE_NEXT && std::string(co_glob_to_dot(ctx_, text, &at)).rfind("*", 0) == 0;
    });
  };
  gui_wait([&] { return reads_from_start() > 0; }, 5);
  EXPECT_EQ(reads_from_start(), 1) << "reads from the start; the list's reads:\n" << describe_reads();
  EXPECT_EQ(list()["range"][1].asInt(), 99 * l["steps"][0].asInt()) << "the bar counts the 100 left";
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
  // The list settles: once its reads of the pages around have stopped for
  // a second, no read goes on by itself.
  size_t reads = 0;
  ASSERT_TRUE(gui_wait([&] {
    reads = lists(MODE_NEXT);
    return kvxtest::gui_holds([&] { return lists(MODE_NEXT) == reads; }, 1000);
  }, 30)) << describe_reads();
  EXPECT_TRUE(kvxtest::gui_holds([&] { return lists(MODE_NEXT) == reads; }, 2000)) << describe_reads();
  gui_.step(artifacts_, "shrunk");
}

TEST_F(GuiCatalog, AUserWithoutAnyListRightSeesAnEmptyCatalogAndSendsNoList) {
  catalogue("GCA.ALPHA");
  start_recording();
  ::unsetenv("KVXUSER");
  ::unsetenv("KVXPASSWORD");
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, kLow, kLowPwd, kTitle, error)) << error << log();
  EXPECT_TRUE(kvxtest::gui_holds(
      [&] { return rows().empty() && gui_.dump()["boxes"].size() == 0 && sent("LC").empty(); }, 3000))
      << names(rows()) << kvxtest::shown_frames(gui_) << sent("LC").size() << " 'LC' blocks";
  gui_.step(artifacts_, "no-rights");
}

TEST_F(GuiCatalog, SoftwarePrerequisitesFetchesTheSelectedChangeFileThroughTheHandOff) {
  build("GSP.EDITOR.REF.1", "ed");
  start_recording();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  ASSERT_TRUE(shows({{"GSP.EDITOR.REF.1", false}})) << names(rows());
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(shows({{"GSP.EDITOR.REF.1", true}})) << names(rows());
  ASSERT_TRUE(sent("GF").empty());
  ASSERT_TRUE(menu(6860));
  // The change file comes from the server in the GUI's own session; no
  // box, and the progress indicator is gone once it is read.
  ASSERT_TRUE(gui_wait([&] { return !sent("GF").empty(); }, 30)) << log();
  EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 1063) == nullptr; }, 30))
      << kvxtest::shown_frames(gui_);
  EXPECT_TRUE(kvxtest::gui_holds([&] { return gui_.dump()["boxes"].size() == 0; }, 1000)) << kvxtest::shown_frames(gui_);
  EXPECT_TRUE(shows({{"GSP.EDITOR.REF.1", true}})) << names(rows());
  gui_.step(artifacts_, "read");
}

TEST_F(GuiCatalog, IncludeNarrowsByObjectTypeAndChangeFileTypeAsLsDoes) {
  build("GCA.EDITOR.REF.1", "ed");
  for (const char* n : {"GCA.ALPHA", "GCA.BETA"}) catalogue(n);
  start_executor();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  ASSERT_TRUE(shows({{"GCA.ALPHA", false}, {"GCA.BETA", false}, {"GCA.EDITOR.REF.1", false}})) << names(rows());
  struct Case {
    const char* what;
    int object_row;   // of the object-type combo: 0 All, 2 Software, 5 FlatData
    int cf_row;       // of the change-file-type combo, -1 untouched: 0 Unix Generic, 11 GEN
    const char* ls_type;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"software", 2, -1, "SOFTWARE", {"GCA.EDITOR.REF.1"}},
      {"flat data", 5, -1, "FLATDATA", {"GCA.ALPHA", "GCA.BETA"}},
      {"software of the change file's type", 2, 11, "0X1030E801", {"GCA.EDITOR.REF.1"}},
      {"software of another change-file type", 2, 0, "0X1030E301", {}},
      {"all", 0, -1, nullptr, {"GCA.ALPHA", "GCA.BETA", "GCA.EDITOR.REF.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each include ends the window's lists and opens new ones at once: the
    // server has freed an ended list's place when the end answers, so the
    // five runs go one after the other within the session's four places.
    ASSERT_TRUE(menu(6303));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, 1037, "Catalog Include").isNull()) << kvxtest::shown_frames(gui_);
    ASSERT_TRUE(gui_.act("select 1037 5452 " + std::to_string(c.object_row)));
    if (c.cf_row >= 0) {
      ASSERT_TRUE(gui_.act("select 1037 5453 " + std::to_string(c.cf_row)));
    }
    ASSERT_TRUE(gui_.act("click 1037 4001"));
    ASSERT_TRUE(gui_wait([&] { return kvxtest::wait_frame(gui_, 1037, "", 0).isNull(); }, 10));
    std::vector<Row> want;
    for (const std::string& n : c.shown) want.push_back({n, false});
    EXPECT_TRUE(shows(want)) << names(rows());
    EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
    std::vector<std::string> ls_words{"LS", "GCA.*"};
    if (c.ls_type != nullptr) ls_words.insert(ls_words.end(), {"-O", c.ls_type});
    const road::Ran ls = qlon(ls_words);
    for (const char* n : {"GCA.ALPHA", "GCA.BETA", "GCA.EDITOR.REF.1"})
      EXPECT_EQ(has(ls.out, n), std::find(c.shown.begin(), c.shown.end(), n) != c.shown.end()) << n << "\n" << ls.out;
    gui_.step(artifacts_, std::string("include-") + std::to_string(&c - cases));
  }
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
