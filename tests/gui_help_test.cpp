// F1 on the controls of qlongui's dialogs against a real server, driven
// through the UI test port (a PNG and a dump of each step): the help
// viewer shows the panel the dialog's help table gives the focused
// control, and the dialog's own panel for a control the table does not
// name; a dialog's Help button still shows the dialog's panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "tests/road.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_road.h"

namespace fs = std::filesystem;
using kvxtest::Json;
using kvxtest::gui_wait;

namespace {

constexpr const char* kServer = "GHPSRV";
constexpr const char* kCf = "PKG.A.REF.1";
constexpr const char* kProcedure = "GHP.END.PROC";
constexpr int kCatalogList = 4000, kAuthorize = 1022, kFind = 1308, kResults = 1065;
// The help viewer's frame carries the id of the help table it serves.
constexpr int kViewer = 32767;

class GuiHelp : public road_server::GuiRoadServer {
 protected:
  GuiHelp() : GuiRoadServer({kServer, "GHPNET", "GHPALL", "GHPADM", "ghp-pw-1", "GHPNONE", "GHPLOW", "low-pw-1"}) {}

  void SetUp() override {
    GuiRoadServer::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf, "pkga");
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlon({"ADDTG", "GHP1", "-S", "GHP1"}).rc, 0) << log();
    // Find... lists procedures: one to choose.
    const fs::path script = repos() / "endproc.sh";
    msg_test::write_file(script, "#!/bin/sh\n");
    ASSERT_EQ(qlon({"CAT", kProcedure, script.string()}).rc, 0) << log();
    ASSERT_EQ(catalog_fill::set_obj_type(ctx_, kProcedure, CLASS_PROCEDURE), 0);
  }
  bool shown(int frame, bool visible = true) {
    return gui_wait([&] { return gui_.dump()["windows"].withId(frame)["visible"].asBool() == visible; }, 30);
  }
  std::vector<std::string> lines(int frame, int control) {
    return gui_.dump()["windows"].withId(frame)["controls"].withId(control)["lines"].strings();
  }
  // The first column of the rows of list `list` in the shown frame `frame`
  // (the logon window, hidden, has the catalog window's id).
  std::vector<std::string> rows(int frame, int list) {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items()) {
      if (w["id"].asInt() != frame || !w["visible"].asBool()) continue;
      for (const Json& r : w["controls"].withId(list)["rows"].items()) out.push_back(r["cells"][0].asString());
    }
    return out;
  }
  // Clicks the row of list `list` that shows `text`.
  void click_row(int frame, int list, const std::string& text) {
    ASSERT_TRUE(gui_wait([&] { return has_row(frame, list, text); }, 30)) << text << log();
    const std::vector<std::string> listed = rows(frame, list);
    const auto at = std::find(listed.begin(), listed.end(), text);
    ASSERT_TRUE(gui_.act("click " + std::to_string(frame) + " " + std::to_string(list) + " " +
                         std::to_string(at - listed.begin())));
  }
  bool has_row(int frame, int list, const std::string& text) {
    const std::vector<std::string> listed = rows(frame, list);
    return std::find(listed.begin(), listed.end(), text) != listed.end();
  }
  // `how` ("key <frame> <control> F1" or a click of Help) brings up the
  // viewer with panel `panel`, whose title the viewer shows; a PNG of it,
  // then the viewer closed as a user closes it.
  void viewer_shows(const std::string& how, int panel, const std::string& title, const std::string& step) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(gui_.act(how));
    ASSERT_TRUE(gui_wait([&] { return gui_.dump()["help"].asInt() == panel; }, 30))
        << "panel " << gui_.dump()["help"].asInt() << " shown, not " << panel;
    ASSERT_TRUE(shown(kViewer));
    const Json dump = gui_.step(artifacts_, step);
    const Json& viewer = dump["windows"].withId(kViewer);
    EXPECT_EQ(viewer["controls"].withId(1)["text"].asString(), title);
    // A panel of the help file, not the viewer's word that there is none.
    EXPECT_EQ(viewer["controls"].withId(2)["text"].asString().find("has no panel"), std::string::npos);
    ASSERT_TRUE(gui_.act("close " + std::to_string(kViewer)));
    ASSERT_TRUE(shown(kViewer, false));
  }
  std::string f1(int frame, int control) { return "key " + std::to_string(frame) + " " + std::to_string(control) + " F1"; }
};

// Authorize from the catalog, its Find..., then the request's results
// list: each F1 shows what its dialog's table names for the control, the
// dialog's own panel where it names nothing; the dialogs go on as before.
TEST_F(GuiHelp, FOneShowsTheFocusedControlsPanelFromItsDialogsTableElseTheDialogsOwn) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"CAT"}, "", "", "Catalog", error)) << error << log();
  click_row(kvxtest::kTopFrame, kCatalogList, kCf);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6214"));
  ASSERT_TRUE(shown(kAuthorize)) << kvxtest::shown_frames(gui_);

  // Authorize: its table names no panel for Find..., so its own shows.
  viewer_shows(f1(kAuthorize, 4223), 3022, "Authorize Files", "authorize-find");
  if (HasFatalFailure()) return;

  ASSERT_TRUE(gui_.act("click 1022 4223"));
  ASSERT_TRUE(shown(kFind)) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(gui_wait([&] { return lines(kFind, 5585) == std::vector<std::string>{kProcedure}; }, 30)) << log();
  struct Case {
    int control;
    int panel;
    const char* title;
    const char* step;
  };
  const Case cases[] = {
      {5585, 5652, "Global names", "find-list"},
      {4001, 5654, "OK", "find-ok"},
      {2, 76, "Cancel", "find-cancel"},
      {5576, 5653, "Filter...", "find-filter"},
  };
  for (const Case& c : cases) {
    viewer_shows(f1(kFind, c.control), c.panel, c.title, c.step);
    if (HasFatalFailure()) return;
  }
  // The Help button keeps showing the dialog's panel.
  viewer_shows("click 1308 4008", 7262, "Select Global Name with Filter", "find-help");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1308 2"));
  ASSERT_TRUE(shown(kFind, false));

  // The request sent: OK of its results list has the standard OK panel.
  click_row(kAuthorize, 4381, "GHP1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1022 4380"));
  ASSERT_TRUE(shown(kResults)) << kvxtest::shown_frames(gui_) << log();
  viewer_shows(f1(kResults, 4001), 75, "OK", "results-ok");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1065 4001"));
  EXPECT_TRUE(shown(kResults, false));
}

}  // namespace
