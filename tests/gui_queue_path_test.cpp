// The queue dialogs on a person's path through qlongui's remote queues
// window at A of two servers (cross_servers::EndToEnd: both with their real
// router, gateways, request handler, scheduler and agent), a PNG and a dump
// per step, each state checked with A's command line: the transmission
// services status, SNA/DS stopped and started again from it, and the
// details of a send waiting on the SNA/DS queue to B against `qlon LSQ`;
// kvxuitest joining that run as a window process does, for the demo.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/install.h"
#include "tests/road.h"
#include "tests/support/cross_servers.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/ui_driver.h"
#include "ui/framework/gi_area.h"

using kvxtest::Json;

namespace {

constexpr int kStatusDialog = 1210, kSnadsStatus = 5185, kSnadsStart = 5186, kSnadsStop = 5187;
constexpr int kCommandStatus = 5189, kTransferStatus = 5193, kOk = 4001;
constexpr int kInclude = 6303, kFilterDialog = 1212, kByConnection = 5172;
constexpr int kNetworkStatus = 6730, kOpen = 6201, kRefreshNow = 6309, kQueues = 4000;
constexpr int kQueueTarget = 4452;
constexpr int kDistributions = 902, kDistributionList = 4071, kDetails = 4460;
constexpr int kDetailsDialog = 905, kCommand = 5103, kObject = 5108, kTarget = 5104, kOriginator = 5106,
              kDate = 5107, kRequestId = 5197, kState = 5109, kServers = 5169;
constexpr const char* kTitle = "Remote Queues";

class GuiQueuePath : public cross_servers::EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    start_programs_at_both();
    // The test talks to A's GUI processes through A's run directory, where
    // their ports are: the test process is of A's installation from here.
    ::setenv("kvxcfg", a_.dir().c_str(), 1);
    plat::install_reset();
    kvxtest::install_gui_help(a_.dir());
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec"), 0);
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    EndToEnd::TearDown();
  }

  const Json& control(const Json& dump, int frame, int id) {
    static const Json none;
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : none;
  }
  std::string text(int frame, int id) { return control(gui_.dump(), frame, id)["text"].asString(); }
  // The value of LSQ's line that starts with `label`.
  static std::string lsq_value(const std::string& lsq, const std::string& label) {
    const size_t at = lsq.find(label);
    if (at == std::string::npos) return "no " + label;
    const size_t from = lsq.find_first_not_of(' ', at + label.size());
    return lsq.substr(from, lsq.find('\n', from) - from);
  }
  // The row of the queues window that names `connection`, or -1.
  int queue_row(const std::string& connection) {
    const Json dump = gui_.dump();
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTitle);
    if (w == nullptr) return -1;
    int i = 0;
    for (const Json& r : (*w)["controls"].withId(kQueues)["rows"].items()) {
      for (const Json& c : r["cells"].items())
        if (c.asString() == connection) return i;
      ++i;
    }
    return -1;
  }
  std::string stat() { return qlon_at(a_, {"STAT", "-C", "PEER"}).out; }
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  std::string artifacts_;
  road::Program exec_;
  kvxtest::GuiProcess gui_;
};

// A send from A to B's own target held by HLDC in A's router and released
// onto the queue of the connection to B, where it waits (the test clock
// stands still, so no timed check starts the sender). The remote queues
// window lists that queue; its Network menu's status shows SNA/DS active,
// stops it (the command line then shows the controller held) and starts it
// again; the distribution's details are what LSQ shows.
TEST_F(GuiQueuePath, TheStatusStopsAndStartsSnadsAndTheWaitingSendsDetailsAreWhatLsqShows) {
  msg_test::write_file(a_.dir() / "send.dat", "the editor, version 1\n");
  const road::Ran cat = qlon_at(a_, {"CAT", "ACME.EDITOR.PKG", (a_.dir() / "send.dat").string()});
  ASSERT_EQ(cat.rc, 0) << cat.out << a_.log();
  ASSERT_EQ(qlon_at(a_, {"HLDC", "SNADS"}).rc, 0) << a_.log();
  const road::Ran send = qlon_at(a_, {"SEND", "ACME.EDITOR.PKG", "SRVB"});
  ASSERT_EQ(send.rc, 0) << send.out << a_.log();
  ASSERT_TRUE(router_fixture::until([&] { return a_.logged("KVXEN025I") == 1; })) << "A's kvxni" << a_.log();
  ASSERT_EQ(qlon_at(a_, {"RELC", "SNADS"}).rc, 0) << a_.log();
  road::Ran lsq;
  ASSERT_TRUE(router_fixture::until(
      [&] { return road::has((lsq = qlon_at(a_, {"LSQ", "-C", "PEER"})).out, "Distribution:"); }))
      << lsq.out << a_.log();

  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"RQU"}, "", "", kTitle, error)) << error << a_.log();
  // The queue to B is a connection's: by target names the window lists
  // none and says so, and its include filter asks for connections.
  Json dump;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !(dump = gui_.dump())["boxes"].items().empty(); }, 30));
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "No queues match the specified filters");
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kInclude)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kFilterDialog).isNull()) << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(gui_.act("click 1212 " + std::to_string(kByConnection)));
  gui_.step(artifacts_, "include connections");
  ASSERT_TRUE(gui_.act("click 1212 " + std::to_string(kOk)));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return queue_row("PEER") >= 0; }, 30))
      << kvxtest::shown_frames(gui_) << qlon_at(a_, {"STAT", "-C", "*"}).out;
  dump = gui_.step(artifacts_, "remote queues");
  // The rows the filter chose are the queues the command line lists by
  // connection: the one to B, its target and its one distribution.
  std::vector<std::vector<std::string>> rows;
  for (const Json& r : (*kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTitle))["controls"].withId(kQueues)["rows"].items()) {
    rows.emplace_back();
    for (const Json& c : r["cells"].items()) rows.back().push_back(c.asString());
  }
  const std::string listed = stat();
  ASSERT_EQ(rows.size(), 1u) << listed;
  ASSERT_GE(rows[0].size(), 4u);
  EXPECT_TRUE(road::has(listed, "PEER             " + rows[0][0] + " ")) << listed;
  EXPECT_EQ(rows[0][2], "PEER");
  EXPECT_NE(listed.find("SNADS                1 "), std::string::npos) << listed;
  EXPECT_EQ(rows[0][3], "    1");

  // The status dialog from the Network menu.
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kNetworkStatus)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kStatusDialog).isNull()) << kvxtest::shown_frames(gui_);
  dump = gui_.step(artifacts_, "status");
  EXPECT_EQ(control(dump, kStatusDialog, kSnadsStatus)["text"].asString(), "Active") << stat();
  for (int row : {kCommandStatus, kTransferStatus})
    EXPECT_EQ(control(dump, kStatusDialog, row)["text"].asString(), "Active") << row << "\n" << stat();
  EXPECT_FALSE(control(dump, kStatusDialog, kSnadsStart)["enabled"].asBool());

  // Stopped, then started again, each as the command line shows it.
  ASSERT_TRUE(gui_.act("click 1210 " + std::to_string(kSnadsStop)));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return text(kStatusDialog, kSnadsStatus) == "Stopped"; }, 30))
      << text(kStatusDialog, kSnadsStatus);
  dump = gui_.step(artifacts_, "snads stopped");
  EXPECT_TRUE(control(dump, kStatusDialog, kSnadsStart)["enabled"].asBool());
  EXPECT_FALSE(control(dump, kStatusDialog, kSnadsStop)["enabled"].asBool());
  EXPECT_TRUE(road::has(stat(), "Transmission control: HELD")) << stat();
  ASSERT_TRUE(gui_.act("click 1210 " + std::to_string(kSnadsStart)));
  ASSERT_TRUE(kvxtest::gui_wait([&] { return text(kStatusDialog, kSnadsStatus) == "Active"; }, 30))
      << text(kStatusDialog, kSnadsStatus);
  gui_.step(artifacts_, "snads started");
  EXPECT_TRUE(road::has(stat(), "Transmission control: RELEASED")) << stat();
  ASSERT_TRUE(gui_.act("click 1210 " + std::to_string(kOk)));

  // The queue to B, its distributions, and the details of the send.
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), kStatusDialog) == nullptr; }, 30));
  ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(queue_row("PEER"))));
  ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(kOpen)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDistributions).isNull()) << kvxtest::shown_frames(gui_);
  dump = gui_.step(artifacts_, "distributions");
  const std::string target = control(dump, kDistributions, kQueueTarget)["text"].asString();
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kDistributionList) + " 0"));
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kDetails)));
  ASSERT_FALSE(kvxtest::wait_frame(gui_, kDetailsDialog).isNull()) << kvxtest::shown_frames(gui_);
  dump = gui_.step(artifacts_, "details");
  const auto shown = [&](int id) { return control(dump, kDetailsDialog, id)["text"].asString(); };
  EXPECT_EQ(lsq_value(lsq.out, "Entry type:"), "SEND") << lsq.out;
  EXPECT_EQ(shown(kCommand), "Send");
  // The command line calls the entry's origin field (444) "Object"; the
  // server writes the global name there, as it does at 124.
  EXPECT_EQ(shown(kObject), "ACME.EDITOR.PKG");
  EXPECT_EQ(shown(kOriginator), lsq_value(lsq.out, "Object:")) << lsq.out;
  EXPECT_EQ(shown(kTarget), target) << "the queue's target as its window shows it";
  EXPECT_EQ(shown(kDate), lsq_value(lsq.out, "Date:")) << lsq.out;
  EXPECT_EQ(shown(kRequestId), lsq_value(lsq.out, "Request:")) << lsq.out;
  EXPECT_EQ(upper(shown(kState)), lsq_value(lsq.out, "Status:")) << lsq.out;
  EXPECT_TRUE(control(dump, kDetailsDialog, kServers).isNull()) << "an SNA/DS queue has no server list";
  ASSERT_TRUE(gui_.act("click 905 " + std::to_string(kOk)));
  ASSERT_TRUE(gui_.act("click 902 " + std::to_string(kOk)));

  // kvxuitest's list window scene joins this run as one of its window
  // processes does and opens the status over the run's session.
  char area[11];
  gi_area_name(static_cast<uint32_t>(gui_.pid()), area);
  kvxtest::GuiProcess scene;
  ASSERT_TRUE(scene.start("kvxuitest", {(a_.dir() / "scene.journal").string(), "listwnd", "window=RQU",
                                        std::string("area=") + area},
                          error))
      << error;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return !(dump = scene.dump())["boxes"].items().empty(); }, 30))
      << kvxtest::shown_frames(scene) << msg_test::read_file(a_.dir() / "scene.journal");
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "No queues match the specified filters");
  ASSERT_TRUE(scene.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  ASSERT_TRUE(scene.act("menu 1000 " + std::to_string(kNetworkStatus)));
  ASSERT_FALSE(kvxtest::wait_frame(scene, kStatusDialog).isNull()) << kvxtest::shown_frames(scene);
  dump = scene.step(artifacts_, "joined scene status");
  EXPECT_EQ(control(dump, kStatusDialog, kSnadsStatus)["text"].asString(), "Active");
  EXPECT_TRUE(control(dump, kStatusDialog, kSnadsStop)["enabled"].asBool()) << "the run's user may stop it";
  ASSERT_TRUE(scene.act("click 1210 " + std::to_string(kOk)));
}

}  // namespace
