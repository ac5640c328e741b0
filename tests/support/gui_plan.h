// The plan editor's GUI tests' fixture: a road server of plans (PLAN
// FEATURE on, the key tables stored) with a qlongui logged on to its
// catalog window, and the steps those tests share: a plan stored with
// ADDPLN, a catalog row selected, a frame's controls and entry list read,
// a message box answered, a file chosen in the file dialog, LSPLN; a new
// plan opened, a field typed or read, a dialog's OK with its refusal, the
// server's own agent chosen in the target selection.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mora/cc/tests/cf_fixture.h"
#include "tests/road.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_road.h"
#include "tests/support/gui_session.h"
#include "tests/support/rb_blocks.h"

namespace gui_plan {

namespace fs = std::filesystem;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

constexpr const char* kServer = "GPLSRV";
constexpr const char* kTitle = "Catalog";
const road_server::Names kNames{kServer, "GPLNET", "GPLALL", "GPLADM", "gpl-pw-1", "GPLNONE", "GPLLOW", "low-pw-1"};

constexpr int kDefine = 1301, kDisplay = 1303, kExecute = 1374, kExecuteOwn = 1378, kResults = 1065, kDeleteList = 1316,
              kGeneratePlan = 1332, kFunctions = 6028;
constexpr int kName = 4222, kEntries = 5579, kBuild = 4069, kCatalog = 4077, kSend = 4079, kAdd = 4104, kUp = 4438,
              kDown = 4439, kProfile = 4234, kOk = 4001, kCancel = 2, kClose = 4382, kUncatalog = 5514, kAction = 4380,
              kTargetList = 4381, kNotBefore = 5363, kNotAfter = 5364, kDelete = 4047,
              kChange = 5580, kCopy = 5583, kByDay = 6003, kKey = 5522, kPlanList = 4249, kSelect = 5599,
              kTargetsLabel = 4023;
constexpr int kTargetSelection = 1306;
constexpr int kFileDialog = 1100, kFileName = 1152, kFileOk = 1;
constexpr int kDetails = 6171, kAnother = 6207, kExecutePlan = 6892, kNewPlan = 6841, kRefresh = 6309,
              kUpdateItem = 6861, kGenerate = 6904,
              kProfileItem = 6844, kImportItem = 6843;

// Two inventories, the second waiting for the first.
inline std::string two_entries(const std::string& name) {
  return "GLOBAL NAME: " + name +
         "\nDESCRIPTION: Two inventories\n"
         "ENTRY:\nID: E1\nFUNCTION: INV\n"
         "ENTRY:\nID: E2\nFUNCTION: INV\nCONDITION: ET(E1) <= WARNING\n";
}

// The lines of an LSPLN listing's entry `id`.
inline std::string entry_part(const std::string& listing, const std::string& id) {
  for (size_t at = listing.find("ENTRY:"); at != std::string::npos;) {
    const size_t next = listing.find("ENTRY:", at + 6);
    const std::string part = listing.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const size_t line = part.find("ID:");
    if (line != std::string::npos && part.compare(part.find_first_not_of(' ', line + 3), id.size() + 1, id + "\n") == 0)
      return part;
    at = next;
  }
  return "";
}

// LSPLN's listing without the lines that name the plan itself.
inline std::string entries_of(const std::string& listing, const std::string& name) {
  std::istringstream in(listing);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!has(line, name)) out += line + "\n";
  return out;
}

class GuiPlanFixture : public road_server::GuiRoadServer {
 protected:
  GuiPlanFixture() : GuiRoadServer(kNames) { more_config_ = "PLAN FEATURE: Y\n"; }

  void SetUp() override {
    GuiRoadServer::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    ASSERT_EQ(rb_blocks::put_key_tables(ctx_), 0);
  }
  // PLAN.A stored and catalogued with ADDPLN.
  void add_plan(const std::string& name) {
    const fs::path prof = dir() / (name + ".pln");
    msg_test::write_file(prof, two_entries(name));
    const road::Ran add = qlon({"ADDPLN", prof.string()});
    ASSERT_EQ(add.rc, 0) << add.out << log();
  }
  void log_on() {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", kTitle, error)) << error << log();
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTitle);
    if (w != nullptr)
      for (const auto& cells : kvxtest::list_cells(*w, 4000)) out.push_back(cells[0]);
    return out;
  }
  // Selects `name` in the catalog list, refreshing until it is listed.
  void select(const std::string& name) {
    int at = -1;
    ASSERT_TRUE(gui_wait(
        [&] {
          const auto now = rows();
          for (size_t i = 0; i < now.size(); ++i)
            if (now[i] == name) at = static_cast<int>(i);
          if (at < 0) gui_.act("menu 1000 " + std::to_string(kRefresh));
          return at >= 0;
        },
        60))
        << name << " never listed" << log();
    ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(at)));
    // The menu items that follow need the row selected: a click that did
    // not hold fails here rather than as a dialog that never opens.
    const Json dump = gui_.dump();
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTitle);
    ASSERT_NE(w, nullptr) << kvxtest::shown_summary(dump);
    const Json& row = (*w)["controls"].withId(4000)["rows"][static_cast<size_t>(at)];
    ASSERT_EQ(row["cells"][0].asString(), name);
    ASSERT_TRUE(row["selected"].asBool()) << name << " clicked but not selected";
  }
  Json frame(int id) { return kvxtest::wait_frame(gui_, id, "", 30); }
  Json control(int frame, int id) {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : Json();
  }
  std::vector<std::vector<std::string>> entries(int id) {
    const Json dump = gui_.dump();
    const Json* f = kvxtest::shown_frame(dump, id);
    return f != nullptr ? kvxtest::list_cells(*f, kEntries) : std::vector<std::vector<std::string>>{};
  }
  std::vector<std::string> ids(int id) {
    std::vector<std::string> out;
    for (const auto& row : entries(id)) out.push_back(row[0]);
    return out;
  }
  bool click(int frame, int control) { return gui_.act("click " + std::to_string(frame) + " " + std::to_string(control)); }
  bool gone(int id) {
    return gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), id) == nullptr; }, 60);
  }
  // The next box's text after `reply` on it; "(no box)" when none came.
  std::string answer(const std::string& reply, const std::string& title = "Plan") {
    const Json box = kvxtest::wait_box(gui_, "", 30);
    if (box.isNull()) return "(no box)";
    EXPECT_EQ(box["title"].asString(), title);
    const int id = box["id"].asInt();
    EXPECT_EQ(gui_.request("press " + std::to_string(id) + " " + reply), "ok");
    EXPECT_TRUE(gui_wait(
        [&] {
          const Json dump = gui_.dump();
          for (const Json& b : dump["boxes"].items())
            if (b["id"].asInt() == id) return false;
          return true;
        },
        30));
    return box["text"].asString();
  }
  void choose_file(const std::string& title, const fs::path& file) {
    ASSERT_FALSE(kvxtest::wait_frame(gui_, kFileDialog, title).isNull()) << title << kvxtest::shown_frames(gui_);
    ASSERT_TRUE(kvxtest::type_over(gui_, kFileDialog, kFileName, file.string()));
    ASSERT_TRUE(click(kFileDialog, kFileOk));
  }
  road::Ran lspln(const std::string& name) { return qlon({"LSPLN", name}); }
  // Catalog > Plan > New...: the empty editor.
  void new_plan() {
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kNewPlan)));
    ASSERT_FALSE(frame(kDefine).isNull()) << kvxtest::shown_frames(gui_) << log();
  }
  void type(int frame_id, int id, const std::string& text) {
    ASSERT_TRUE(kvxtest::type_over(gui_, frame_id, id, text)) << id;
  }
  bool enabled(int frame_id, int id) { return control(frame_id, id)["enabled"].asBool(); }
  std::string text(int frame_id, int id) { return control(frame_id, id)["text"].asString(); }
  // OK of the dialog `id`: "" when it closed, else the text of the box
  // (titled `title`) that refused it.
  std::string ok_or_refusal(int id, const std::string& title) {
    EXPECT_TRUE(click(id, kOk));
    bool closed = false;
    EXPECT_TRUE(gui_wait(
        [&] {
          const Json dump = gui_.dump();
          closed = kvxtest::shown_frame(dump, id) == nullptr;
          return closed || dump["boxes"].size() > 0;
        },
        30));
    return closed ? "" : answer("ok", title);
  }
  // Select... (button `select` of the dialog `id`) of the targets: the
  // server's own agent added to the chosen ones of the selection, still open.
  void add_own_target(int id, int select) {
    ASSERT_TRUE(click(id, select));
    ASSERT_FALSE(frame(kTargetSelection).isNull()) << kvxtest::shown_frames(gui_);
    std::vector<std::string> offered;
    ASSERT_TRUE(gui_wait(
        [&] {
          offered = gui_.dump()["windows"].withId(kTargetSelection)["controls"].withId(4449)["lines"].strings();
          return std::find(offered.begin(), offered.end(), kServer) != offered.end();
        },
        30))
        << testing::PrintToString(offered) << log();
    const auto at = std::find(offered.begin(), offered.end(), kServer) - offered.begin();
    ASSERT_TRUE(gui_.act("click 1306 4449 " + std::to_string(at)));
    ASSERT_TRUE(gui_.act("click 1306 4104"));
  }
};

}  // namespace gui_plan
