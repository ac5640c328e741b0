// The status history's Install... (5114) over a real server, in the test's
// own process: the history window over statuses that the command line's
// AUTH left, its rows chosen by the test, its button pressed through the UI
// test port; the install dialog comes through the list windows' controller
// as the master control opens it. The oracles are the dialog's lists, the
// recorded 'SR' blocks and LSCM (the server's own agent installs).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "tests/road.h"
#include "tests/support/gui_app_session.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_logon.h"
#include "tests/support/null_controller.h"
#include "tests/support/status_history.h"
#include "tests/support/ui_driver.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/request_dialogs/mrxgicre.h"

using kvxtest::GuiProcess;
using kvxtest::History;
using kvxtest::Json;
using kvxtest::Request;
using Names = std::vector<std::string>;

namespace {

constexpr const char* kServer = "GHISRV";
constexpr const char* kT2 = "GHIT2";
constexpr const char* kGroup = "GHIGRP";
constexpr const char* kCf1 = "GHI.EDITOR.REF.1";
constexpr const char* kCf2 = "GHI.VIEWER.REF.1";
constexpr int kHistory = 107, kInstallWith = 1023, kInstallPairs = 1052, kResults = 1065;
constexpr unsigned kGroupHistory = 3665, kFileHistory = 3046, kTargetHistory = 3239;

// Opens the history's request dialogs as the master control does.
class HistoryController : public kvxtest::NullController {
 public:
  bool show_history_request_dialog(Window* owner, HistoryChoice* history, StatusType type, dc_glob* glob,
                                   const char* name, unsigned button) override {
    return ::show_history_request_dialog(owner, history, type, glob, name, button);
  }
};

class GuiHistoryInstall : public gui_session::GuiDialogSession {
 protected:
  GuiHistoryInstall()
      : GuiDialogSession({kServer, "GHINET", "GHIALL", "GHIADM", "ghi-pw-1", "GHINONE", "GHILOW", "low-pw-1"}) {}

  void SetUp() override {
    GuiDialogSession::SetUp();
    if (HasFatalFailure()) return;
    list_window_controller_set(&controller_);
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf1, "editor");
    build(kCf2, "viewer");
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlon({"ADDTG", kT2, "-S", kT2}).rc, 0) << log();
    ASSERT_EQ(qlon({"ADDGP", kGroup, kServer, kT2, "-S", kGroup}).rc, 0) << log();
    start_server_and_agent();
    if (HasFatalFailure()) return;
    // Both change files authorized on the own target and on T2.
    for (const char* cf : {kCf1, kCf2}) {
      const road::Ran auth = qlon({"AUTH", cf, "-W", kServer, "-W", kT2});
      ASSERT_EQ(auth.rc, 0) << auth.out << log();
      for (const char* t : {kServer, kT2})
        ASSERT_TRUE(road::wait_until([&] { return status(cf, t) == "AVAILABLE"; }, 60)) << cf << " on " << t << log();
    }
  }
  void TearDown() override {
    list_window_controller_set(nullptr);
    GuiDialogSession::TearDown();
  }

  std::string status(const char* cf, const std::string& target) {
    const std::string out = qlon({"LSCM", cf, "-W", target, "-L"}).out;
    const size_t at = out.find("Status: ");
    return at == std::string::npos ? out : out.substr(at + 8, out.find_first_of(" \n", at + 8) - at - 8);
  }
  std::vector<Request> requests() {
    std::vector<Request> out;
    for (const auto& sr : gui_session::of_code(gui_session::exchanges(record()), "SR"))
      out.push_back(kvxtest::request_of(sr));
    return out;
  }
  // Install... pressed in `history`; `look` at the install dialog `frame`,
  // then Install... and the results list's OK when `send`, and both closed.
  void install(History& history, int frame, bool send, const std::function<void(const Json&)>& look) {
    kvxtest::show_driven(app(), history, kHistory, [&](GuiProcess& gui) {
      EXPECT_TRUE(gui.act("click 107 5114"));
      const bool opened = !kvxtest::wait_frame(gui, frame).isNull();
      EXPECT_TRUE(opened) << kvxtest::shown_summary(gui.dump());
      if (opened) {
        look(gui.step(artifacts_, "install")["windows"].withId(frame));
        if (send) {
          EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " 4380"));
          const bool results = !kvxtest::wait_frame(gui, kResults).isNull();
          EXPECT_TRUE(results) << kvxtest::shown_summary(gui.dump());
          if (results) {
            gui.step(artifacts_, "results");
            EXPECT_TRUE(gui.act("click 1065 4001"));
          }
        }
        kvxtest::end_left_open(gui, {kResults});
        EXPECT_EQ(gui.request("click " + std::to_string(frame) + " 4382"), "ok");
      }
      kvxtest::end_left_open(gui, {frame});
      EXPECT_EQ(gui.request("click 107 4382"), "ok");
    });
  }

  HistoryController controller_;
};

// A change file's history and a target's: the install dialog lists the
// history's change files and targets, every one selected (the file's own
// one and the target rows chosen; the chosen change files and the
// target's own one). A file's Install... goes and its agent installs it.
TEST_F(GuiHistoryInstall, AFilesAndATargetsHistoryListTheirFilesAndTargetsAllSelected) {
  struct Case {
    StatusType type;
    const char* name;
    std::set<std::string> chosen;  // rows, by column 0
    Names files, targets;
    bool send;
  };
  const Case cases[] = {
      {STATUS_OF_TARGET, kServer, {kCf1, kCf2}, {kCf1, kCf2}, {kServer}, false},
      {STATUS_OF_FILE, kCf1, {kServer}, {kCf1}, {kServer}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dc_glob glob{};
    ASSERT_EQ(co_dot_to_glob(ctx_, &glob, kCf1), 0);
    const bool file = c.type == STATUS_OF_FILE;
    History history(nullptr, file ? &glob : nullptr, file ? nullptr : c.name, c.type,
                    file ? kFileHistory : kTargetHistory, 0);
    ASSERT_EQ(history._constructionError(), 0);
    history.choose(0, c.chosen);
    install(history, kInstallWith, c.send, [&](const Json& dialog) {
      const Json& files = dialog["controls"].withId(4249);
      EXPECT_EQ(files["lines"].strings(), c.files);
      EXPECT_EQ(files["selection"].ints().size(), c.files.size()) << "all selected";
      Names targets;
      for (const Json& r : dialog["controls"].withId(4381)["rows"].items()) {
        targets.push_back(r["cells"][0].asString());
        EXPECT_TRUE(r["selected"].asBool()) << targets.back();
      }
      EXPECT_EQ(targets, c.targets);
    });
  }
  EXPECT_EQ(requests(), (std::vector<Request>{{kCf1, {kServer}}}));
  EXPECT_TRUE(road::wait_until([&] { return status(kCf1, kServer) == "INSTALLED"; }, 120)) << log();
  EXPECT_EQ(status(kCf2, kServer), "AVAILABLE") << "chosen in the target's history, never sent";
}

// A group's history in pair mode: of the four (change file, target) pairs,
// the editor on the own target and the viewer on T2 chosen. Install...
// sends one block per change file naming exactly its paired target; the
// own agent installs the editor, and the viewer stays where it was on the
// own target.
TEST_F(GuiHistoryInstall, AGroupsHistoryInstallsExactlyThePairsChosenOneBlockPerChangeFile) {
  History group(nullptr, nullptr, kGroup, STATUS_OF_GROUP, kGroupHistory, 0);
  ASSERT_EQ(group._constructionError(), 0);
  ASSERT_EQ(group.GetCount(), 4);
  group.choose_pairs({{kCf1, kServer}, {kCf2, kT2}});
  install(group, kInstallPairs, true, [&](const Json& dialog) {
    std::set<std::pair<std::string, std::string>> pairs;
    for (const Json& r : dialog["controls"].withId(4249)["rows"].items()) {
      pairs.emplace(r["cells"][0].asString(), r["cells"][1].asString());
      EXPECT_TRUE(r["selected"].asBool());
    }
    EXPECT_EQ(pairs, (std::set<std::pair<std::string, std::string>>{{kCf1, kServer}, {kCf2, kT2}}));
    EXPECT_FALSE(dialog["controls"].withId(4249)["visible"].asBool()) << "the chosen pairs are not listed again";
    EXPECT_TRUE(dialog["controls"].withId(4381).isNull()) << "the pair list is the only list";
  });
  std::vector<Request> sent = requests();
  std::sort(sent.begin(), sent.end(), [](const Request& a, const Request& b) { return a.file < b.file; });
  EXPECT_EQ(sent, (std::vector<Request>{{kCf1, {kServer}}, {kCf2, {kT2}}}));
  EXPECT_TRUE(road::wait_until([&] { return status(kCf1, kServer) == "INSTALLED"; }, 120)) << log();
  EXPECT_EQ(status(kCf2, kServer), "AVAILABLE") << "not a pair chosen";
}

}  // namespace
