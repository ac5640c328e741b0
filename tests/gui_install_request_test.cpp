// The install request dialog in qlongui against a real server, driven
// through the UI test port (a PNG and a dump of each step), with the
// executor's recording of the blocks and the command line as the oracle:
// the catalog's Selected > Install... for the server's own agent ends in
// the results list and the agent installs the change file; the block is
// the bases' block with the install part and the driver vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_request.h"
#include "tests/road.h"
#include "tests/support/agent_machine.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_help.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "tests/support/road_server.h"
#include "tests/support/schedule_steps.h"
#include "tests/support/server_session.h"
#include "tests/support/short_passes.h"
#include "tests/support/test_clock.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/cmdialogs/mrxgicsi.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbsr.h"
#include "ui/request_dialogs/mrxgicin.h"
#include "ui/request_dialogs/mrxgicio.h"
#include "ui/request_dialogs/mrxgicir.h"
#include "platform/test_install.h"

namespace fs = std::filesystem;
using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

constexpr const char* kServer = "GINSRV";
constexpr const char* kUser = "GINADM";
constexpr const char* kCf = "PKG.A.REF.1";
constexpr int kCatalogList = 4000, kInstall = 1023, kResults = 1065;
constexpr const char* kProc = "PKG.Z.PROC";
constexpr int kTargetList = 4000, kFind = 1308, kActivate = 1019, kInventory = 1346;
// How long a scheduled install must stay uninstalled before its start: an
// install without a start ends well inside it.
constexpr int kBeforeStartMs = 8000;

class GuiInstallRequest : public road_server::RoadServer {
 protected:
  GuiInstallRequest() : RoadServer({kServer, "GINNET", "GINALL", kUser, "gin-pw-1", "GINNONE", "GINLOW", "low-pw-1"}) {}

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    kvxtest::install_gui_help(data());
    artifacts_ = kvxtest::current_gui_artifacts();
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    build(kCf, "pkga");
    if (HasFatalFailure()) return;
    fs::create_directories(dir() / "records");
  }
  void TearDown() override {
    gui_.end();
    exec_.stop();
    RoadServer::TearDown();
  }
  void start_executor() {
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--record", (dir() / "records").string()}), 0);
  }
  void open_window(const char* name, const char* title) {
    start_executor();
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {name}, "", "", title, error)) << error << log();
  }
  void open_catalog(size_t n = 1) {
    open_window("CAT", "Catalog");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gui_wait([&] { return list_rows(kvxtest::kTopFrame, kCatalogList).size() == n; }, 30)) << log();
  }
  // The targets window, the server's own target chosen in it.
  void open_targets() {
    open_window("TAR", "Targets");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(gui_wait([&] { return !list_rows(kvxtest::kTopFrame, kTargetList).empty(); }, 30)) << log();
    pick(kvxtest::kTopFrame, kTargetList, {kServer});
  }
  // Find... of dialog `frame`: the names it offers (a step's PNG), the
  // first chosen with OK.
  std::vector<std::string> find_first(int frame) {
    const auto offered = [&] { return gui_.dump()["windows"].withId(kFind)["controls"].withId(5585)["lines"].strings(); };
    EXPECT_TRUE(gui_.act("click " + std::to_string(frame) + " 4223"));
    await(kFind);
    EXPECT_TRUE(gui_wait([&] { return !offered().empty(); }, 30)) << log();
    gui_.step(artifacts_, "find");
    const std::vector<std::string> names = offered();
    EXPECT_TRUE(gui_.act("click 1308 5585 0"));
    EXPECT_TRUE(gui_.act("click 1308 4001"));
    EXPECT_TRUE(shown(kFind, false));
    return names;
  }
  std::string field(int frame, int control) {
    return gui_.dump()["windows"].withId(frame)["controls"].withId(control)["text"].asString();
  }
  // A procedure catalogued under `name` whose script writes "ran" into
  // the file it returns.
  fs::path catalog_procedure(const char* name) {
    const fs::path ran = dir() / "termproc.ran", script = repos() / "termproc.sh";
    msg_test::write_file(script, "#!/bin/sh\necho ran > " + ran.string() + "\n");
    const road::Ran cat = qlon({"CAT", name, script.string()});
    EXPECT_EQ(cat.rc, 0) << cat.out << log();
    EXPECT_EQ(catalog_fill::set_obj_type(ctx_, name, CLASS_PROCEDURE), 0);
    return ran;
  }
  std::vector<std::string> list_rows(int frame, int list, int column = 0) {
    std::vector<std::string> out;
    const Json dump = gui_.dump();
    for (const Json& w : dump["windows"].items()) {
      if (w["id"].asInt() != frame || !w["visible"].asBool()) continue;
      for (const Json& r : w["controls"].withId(list)["rows"].items()) out.push_back(r["cells"][column].asString());
    }
    return out;
  }
  void await(int frame) {
    std::string why;
    EXPECT_TRUE(gui_.await(kvxtest::GuiWant{kvxtest::GuiWant::Kind::window, frame, 0, ""}, 30, why)) << why;
  }
  bool shown(int frame, bool visible = true) {
    return gui_wait([&] { return gui_.dump()["windows"].withId(frame)["visible"].asBool() == visible; }, 30);
  }
  // The install dialog over the catalog's first entry, `targets` chosen.
  void choose(const std::vector<std::string>& targets) {
    ASSERT_TRUE(gui_.act("click 1000 4000 0"));
    ASSERT_TRUE(gui_.act("menu 1000 6209"));
    ASSERT_TRUE(shown(kInstall)) << log();
    ASSERT_TRUE(gui_wait([&] { return list_rows(kInstall, 4381).size() >= targets.size(); }, 30)) << log();
    pick(kInstall, 4381, targets);
  }
  // The server and its agent started, the catalog open and the server's
  // own target chosen.
  void open_catalog_for_server() {
    start_server_and_agent();
    if (HasFatalFailure()) return;
    open_catalog();
    if (HasFatalFailure()) return;
    choose({kServer});
  }
  // The rows of `names` in list `list` of `frame` chosen, the first alone.
  void pick(int frame, int list, const std::vector<std::string>& names) {
    const std::vector<std::string> listed = list_rows(frame, list);
    bool first = true;
    for (const std::string& name : names) {
      const auto at = std::find(listed.begin(), listed.end(), name);
      ASSERT_NE(at, listed.end()) << name;
      ASSERT_TRUE(gui_.act("click " + std::to_string(frame) + " " + std::to_string(list) + " " +
                           std::to_string(at - listed.begin()) + (first ? "" : " ctrl")));
      first = false;
    }
  }
  // "Install...", and the results list that follows: its rows' texts and
  // its summary line.
  std::pair<std::vector<std::string>, std::string> submit(const std::string& step) {
    if (!gui_.act("click 1023 4380") || !shown(kResults)) return {};
    const Json dump = gui_.step(artifacts_, step);
    const Json& results = dump["windows"].withId(kResults);
    EXPECT_TRUE(has(results["title"].asString(), "Correlators"));
    std::pair<std::vector<std::string>, std::string> out{list_rows(kResults, 4000),
                                                         results["controls"].withId(4434)["text"].asString()};
    EXPECT_TRUE(gui_.act("click 1065 4001"));
    EXPECT_TRUE(shown(kResults, false));
    return out;
  }
  std::vector<gui_session::Sent> sent(const char* code) {
    char area[11];
    gi_area_name(static_cast<uint32_t>(gui_.pid()), area);
    return gui_session::of_code(
        gui_session::exchanges(msg_test::read_file(dir() / "records" / (std::string(area) + ".rec"))), code);
  }
  std::string status_on(const char* target) {
    const std::string out = qlon({"LSCM", kCf, "-W", target, "-L"}).out;
    const size_t at = out.find("Status: ");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
  }
  uint32_t classification(const char* name) {
    cat_entry e{};
    EXPECT_EQ(co_dot_to_glob(ctx_, &e.glob, name), 0);
    void* key = &e.glob;
    EXPECT_EQ(db_get(ctx_, DB_CAT, 1, &key, &e, sizeof e), 0);
    return e.obj_type;
  }

  road::Program exec_;
  kvxtest::GuiProcess gui_;
  std::string artifacts_;
};

// The install block's own fields, hand-written from the block's layout: the
// install part at 1952 with the dialog's presets, the classification at
// 2424, the driver vector behind the one target's name.
struct Word {
  size_t at;
  uint16_t value;
  const char* what;
};
constexpr Word kInstallWords[] = {
    {446, 1, "request_type install"},       {1952 + 456, 32, "option word 456"},
    {1952 + 458, 32, "option word 458"},    {1952 + 460, 16, "option word 460"},
    {1952 + 462, 16, "removability"},       {1952 + 464, 48, "auto_accept"},
    {1952 + 466, 32, "option word 466"},    {1952 + 468, 32, "alter_active"},
    {1952 + 470, 16, "option word 470"},    {1952 + 476, 48, "force"},
    {1952 + 478, 255, "extend_jfs"},        {1952 + 480, 0, "zero 480"},
    {1952 + 482, 0, "zero 482"},            {5252, 1, "one target"},
    {5320, 19, "V_INST_DRV"},               {5322, 4, "its length"},
    {5324, 0, "driver_mode"},               {5326, 0, "driver_condition"},
    {5328, 0xFFFF, "end marker"},           {5330, 0, "end marker's zero"},
};

TEST_F(GuiInstallRequest, InstallFromTheCatalogIsOneInstallBlockAndTheOwnAgentInstallsIt) {
  open_catalog_for_server();
  if (HasFatalFailure()) return;
  const Json dump = gui_.step(artifacts_, "install");
  const Json& dialog = dump["windows"].withId(kInstall);
  EXPECT_TRUE(has(dialog["title"].asString(), "Install Change Files"));
  EXPECT_EQ(dialog["controls"].withId(4249)["lines"].strings(), std::vector<std::string>{kCf});
  EXPECT_EQ(dialog["controls"].withId(4380)["text"].asString(), "Install...");
  EXPECT_TRUE(dialog["controls"].withId(4380)["enabled"].asBool());
  EXPECT_EQ(dialog["controls"].withId(4133)["text"].asString(), "Optio&ns...");
  // Each button shows its whole text: none is narrower than its text in the
  // font it is shown in (Frequency..., the longest, lost its first letter).
  EXPECT_EQ(dialog["controls"].withId(5370)["text"].asString(), "Frequency...");
  for (const Json& c : dialog["controls"].items()) {
    if (c["kind"].asString() != "pushbutton" || !c["visible"].asBool()) continue;
    EXPECT_GE(c["geometry"].ints().at(2), c["minSize"].ints().at(0)) << c["text"].asString();
  }

  const auto [ids, summary] = submit("installed");
  ASSERT_EQ(ids.size(), 1u) << log();
  EXPECT_EQ(ids[0].rfind(std::string(kServer) + " " + kUser + " ", 0), 0u) << ids[0];
  EXPECT_EQ(summary, "Request scheduled successfully");
  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u);
  const std::vector<uint8_t>& b = sr[0].block;
  // The bases' block for one target is 5,332 bytes: the driver vector adds 8.
  ASSERT_EQ(b.size(), 5332u + 8);
  EXPECT_EQ(co::bytes::load16le(b.data() + 2), 5340);
  for (const Word& w : kInstallWords) EXPECT_EQ(co::bytes::load16le(b.data() + w.at), w.value) << w.what;
  EXPECT_EQ(co::bytes::load32le(b.data() + 2424), classification(kCf));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 5256)), kServer);
  // No corequisites: six empty names, each with its offsets cleared.
  dc_glob empty{};
  co_init_glob(ctx_, &empty);
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(std::memcmp(b.data() + 1952 + 76 * k, &empty, sizeof empty), 0) << "corequisite " << k;
  EXPECT_TRUE(std::all_of(b.begin() + 5332, b.end(), [](uint8_t c) { return c == 0; }));

  EXPECT_TRUE(gui_wait([&] { return has(status_on(kServer), "INSTALLED"); }, 120))
      << status_on(kServer) << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/pkga.txt"), "pkga\n");
}

// Without room for a submission's result rows nothing is sent: the person
// is told the application has run out of memory, under the Catalog title,
// and the dialog stays open.
TEST_F(GuiInstallRequest, ASubmissionWithoutRoomForItsResultRowsSendsNothingAndSaysSo) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's memory fault ([memory] fail label)";
#endif
  std::ofstream(dir() / ".platform" / "platform.ini", std::ios::app)
      << "[memory]\nfail label = result_str\nfail above = 0\n";
  open_catalog_for_server();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1023 4380"));
  Json dump;
  ASSERT_TRUE(gui_wait([&] { return !(dump = gui_.dump())["boxes"].items().empty(); }, 30)) << log();
  gui_.step(artifacts_, "no-room");
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "The application has run out of memory.");
  EXPECT_TRUE(has(dump["boxes"][0]["title"].asString(), "Catalog")) << dump["boxes"][0]["title"].asString();
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  EXPECT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].items().empty(); }, 30));
  EXPECT_TRUE(shown(kInstall));
  EXPECT_FALSE(gui_.dump()["windows"].withId(kResults)["visible"].asBool());
  EXPECT_TRUE(sent("SR").empty());
}

// The person's path to two agents: the server's own and the agent of a
// second installation on the host, both chosen in the dialog; one request
// names both, and LSCM shows the change file installed on each.
TEST_F(GuiInstallRequest, AnInstallForTheOwnAgentAndAnAgentMachineIsInstalledOnBoth) {
  constexpr const char* kAgent = "GINAGT";
  road_server::AgentMachine machine;
  machine.make(kAgent, kServer, own_port(), dir());
  if (HasFatalFailure()) return;
  ASSERT_EQ(qlon({"ADDTG", kAgent, "-S", "AGTNET", "-M", "PUSH", "-TP", "TCP:127.0.0.1"}).rc, 0) << log();
  start_server_and_agent();
  if (HasFatalFailure()) return;
  // The agent machine's agent starts once the connection server listens,
  // and its session is open before the work is given.
  ASSERT_TRUE(gui_wait([&] { return own_port_listening(); }, 60)) << log();
  road::Program remote;
  ASSERT_EQ(machine.start_agent(remote), 0);
  ASSERT_TRUE(gui_wait([&] { return road_server::agent_session_open(ctx_, kAgent); }, 60)) << log() << machine.log();
  // Another target than the server's own takes a change file authorized for it.
  const road::Ran auth = qlon({"AUTH", kCf, "-W", kAgent});
  ASSERT_EQ(auth.rc, 0) << auth.out << log();
  open_catalog();
  if (HasFatalFailure()) return;
  choose({kServer, kAgent});
  if (HasFatalFailure()) return;
  gui_.step(artifacts_, "two agents");
  const auto [ids, summary] = submit("installed on two");
  ASSERT_EQ(ids.size(), 1u) << log();
  EXPECT_EQ(summary, "Request scheduled successfully");
  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u);
  EXPECT_EQ(sr[0].block.size(), 5332u + 64 + 8);
  for (const char* t : {kServer, kAgent})
    EXPECT_TRUE(gui_wait([&] { return has(status_on(t), "INSTALLED"); }, 120)) << t << ": " << status_on(t) << log()
                                                                                << machine.log();
  EXPECT_EQ(msg_test::read_file(machine.sandbox() / "opt/pkga.txt"), "pkga\n");
  remote.stop();
  machine.reset();
}

// Scheduling...: a start a minute on, destination time and a not-after a
// year on; the request carries the times, LSRQ lists them, and the agent
// installs only once the start has come. Every program of the installation
// reads its fixed clock, which the test moves past the start instead of
// waiting a minute.
TEST_F(GuiInstallRequest, AScheduledInstallCarriesItsTimesAndRunsOnlyAfterItsStart) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  // Second 0 of minute 10 of an hour in UTC: the minute's spin, which does
  // not carry into the hour, has room in every time zone (their offsets are
  // whole quarter hours).
  const std::time_t opened = 1'800'000'600;
  // The scheduler meets the moved clock within a short pass.
  test_passes::short_passes(dir(), "scheduler");
  const auto set_clock = [&](std::time_t at) { ASSERT_EQ(kvx_test::set_clock(dir(), at), 0); };
  set_clock(opened);
  std::tm local{};
  localtime_r(&opened, &local);
  open_catalog_for_server();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("click 1023 4250"));
  await(ScheduleInterfaceDlg::kRequest);
  ASSERT_TRUE(gui_.act("click 1381 5365"));
  await(1035);
  ASSERT_TRUE(gui_.act("click 1035 4290"));  // a specific time, today
  Json dump = gui_.dump();
  const int minute = (*kvxtest::shown_frame(dump, 1035))["controls"].withId(4016)["position"].asInt();
  ASSERT_TRUE(gui_.act("key 1035 4016 Up"));
  ASSERT_TRUE(gui_.act("click 1035 4001"));
  ASSERT_TRUE(shown(1035, false));
  ASSERT_TRUE(gui_.act("click 1381 5302"));  // destination time
  ASSERT_TRUE(gui_.act("click 1381 5367"));
  await(1035);
  for (const std::string& act : kvxtest::a_year_on(1035)) ASSERT_TRUE(gui_.act(act)) << act;
  ASSERT_TRUE(shown(1035, false));
  dump = gui_.step(artifacts_, "scheduled");
  const std::string start_shown = (*kvxtest::shown_frame(dump, 1381))["controls"].withId(4248)["text"].asString();
  ASSERT_TRUE(gui_.act("click 1381 4001"));
  ASSERT_TRUE(shown(1381, false));
  EXPECT_EQ(gui_.dump()["windows"].withId(kInstall)["controls"].withId(4248)["text"].asString(), start_shown);

  const auto [ids, summary] = submit("scheduled install");
  ASSERT_EQ(ids.size(), 1u) << log();
  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u);
  const std::vector<uint8_t>& b = sr[0].block;
  EXPECT_EQ(b[200 + 5], (minute + 1) % 60) << "exec_time's minute";
  EXPECT_EQ(co::bytes::load16le(b.data() + 224), 0) << "destination times";
  EXPECT_EQ(co::bytes::load16le(b.data() + 216), local.tm_year + 1900 + 1) << "not_after's year";
  EXPECT_EQ(co::bytes::load32le(b.data() + 448) & 4, 4u) << "a time was given";
  // The start: the minute after the one the dialog opened on, second 0;
  // the deadline a year on.
  std::tm start_tm = local;
  start_tm.tm_min = minute + 1;
  start_tm.tm_sec = 0;
  start_tm.tm_isdst = -1;
  const std::time_t start = std::mktime(&start_tm);
  char scheduled[64], deadline[64];
  std::strftime(scheduled, sizeof scheduled, "Scheduled date and time  . . . . : %m/%d/%y %H:%M:00", &start_tm);
  std::tm next_year = local;
  next_year.tm_year += 1;
  std::strftime(deadline, sizeof deadline, "Deadline . . . . . . . . . . . . : %m/%d/%y - ", &next_year);
  const std::string number = ids[0].substr(std::strlen(kServer) + std::strlen(kUser) + 2);
  const std::string listed = qlon({"LSRQ", number.substr(0, number.find(' ')), "-A", "-L"}).out;
  for (const char* line : {static_cast<const char*>(scheduled), static_cast<const char*>(deadline),
                           "The window is in the local time of the destination."})
    EXPECT_TRUE(has(listed, line)) << line << "\n" << listed;
  // The last second before the start: the scheduler's passes and the
  // agent's calls go on, and nothing is installed.
  set_clock(start - 1);
  EXPECT_TRUE(kvxtest::gui_holds([&] { return !has(status_on(kServer), "INSTALLED"); }, kBeforeStartMs))
      << "installed before its start";
  set_clock(start);
  EXPECT_TRUE(gui_wait([&] { return has(status_on(kServer), "INSTALLED"); }, 150)) << status_on(kServer) << log();
}

// The catalog's Activate takes its start from the schedule options: a
// start a year on is the request's scheduled time.
TEST_F(GuiInstallRequest, ActivateFromTheCatalogGoesAtTheStartItsScheduleOptionsChose) {
  // Activate is offered to a user with the activation right alone.
  give_profile({0, 0, 8, 0, 0, 0, 0, 0, 0});
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  open_catalog();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6707"));
  await(ScheduleInterfaceDlg::kRequest);
  ASSERT_TRUE(gui_.act("click 1381 5365"));
  await(1035);
  for (const std::string& act : kvxtest::a_year_on(1035)) ASSERT_TRUE(gui_.act(act)) << act;
  ASSERT_TRUE(shown(1035, false));
  gui_.step(artifacts_, "activate scheduled");
  ASSERT_TRUE(gui_.act("click 1381 4001"));
  ASSERT_TRUE(shown(kResults)) << log();
  gui_.step(artifacts_, "activated");
  const std::string listed = qlon({"LSRQ", "1", "-A", "-L"}).out;
  EXPECT_TRUE(has(listed, "Request type . . . . . . . . . . : ACTIVATE")) << listed;
  EXPECT_TRUE(has(listed, "Scheduled date and time  . . . . : " + kvxtest::date_a_year_on())) << listed;
}

// The corequisites' road: a list built from the selection at each press
// of Options, put into install order, one request for its first file that
// carries the others, and all three installed; a No to the question on a
// changed selection takes the change back.
TEST_F(GuiInstallRequest, CorequisitesGoAsOneRequestOfTheFirstInInstallOrderAndAllAreInstalled) {
  // One product's fix, refresh and update of one version, which the
  // server takes together.
  const std::vector<std::string> coreqs{"PKG.C.FIX.1.0.1", "PKG.C.REF.1.1", "PKG.C.UPD.1.2.1"};
  for (size_t i = 0; i < coreqs.size(); ++i) {
    build(coreqs[i], "co" + std::to_string(i));
    if (HasFatalFailure()) return;
  }
  start_server_and_agent();
  if (HasFatalFailure()) return;
  open_catalog(4);
  if (HasFatalFailure()) return;
  pick(kvxtest::kTopFrame, kCatalogList, coreqs);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6209"));
  ASSERT_TRUE(shown(kInstall)) << log();
  ASSERT_TRUE(gui_wait([&] { return !list_rows(kInstall, 4381).empty(); }, 30)) << log();
  ASSERT_TRUE(gui_.act("click 1023 4381 " + std::to_string(0)));
  const std::vector<std::string> files = gui_.dump()["windows"].withId(kInstall)["controls"].withId(4249)["lines"].strings();
  ASSERT_EQ(files.size(), 3u);
  const auto index_of = [&](const std::string& name) {
    return std::to_string(std::find(files.begin(), files.end(), name) - files.begin());
  };
  const auto selection = [&] {
    std::vector<int> out;
    const Json dump = gui_.dump();
    for (const Json& i : dump["windows"].withId(kInstall)["controls"].withId(4249)["selection"].items())
      out.push_back(i.asInt());
    return out;
  };
  // The order dialog over the list Options builds now, its lines; OK or
  // Cancel in both dialogs.
  const auto reorder = [&](const std::string& step, bool ok) {
    std::vector<std::string> lines;
    EXPECT_TRUE(gui_.act("click 1023 4133"));
    EXPECT_TRUE(shown(InstOptionsWnd::kRequestId));
    EXPECT_TRUE(gui_.act("click 1016 4053"));
    EXPECT_TRUE(gui_.act("click 1016 4292"));
    EXPECT_TRUE(shown(InstReorderWnd::kDialogId));
    lines = gui_.step(artifacts_, step)["windows"].withId(InstReorderWnd::kDialogId)["controls"].withId(4249)["lines"]
                .strings();
    EXPECT_TRUE(gui_.act(std::string("click 1028 ") + (ok ? "4001" : "2")));
    EXPECT_TRUE(shown(InstReorderWnd::kDialogId, false));
    EXPECT_TRUE(gui_.act(std::string("click 1016 ") + (ok ? "4001" : "2")));
    EXPECT_TRUE(shown(InstOptionsWnd::kRequestId, false));
    return lines;
  };
  // The update taken out of the selection: no question while coreq_flag
  // is clear (the options were cancelled), and the next list follows.
  ASSERT_TRUE(gui_.act("click 1023 4249 " + index_of("PKG.C.UPD.1.2.1")));
  EXPECT_EQ(reorder("two chosen", false), (std::vector<std::string>{"PKG.C.REF.1.1", "PKG.C.FIX.1.0.1"}));
  ASSERT_TRUE(gui_.act("click 1023 4249 " + index_of("PKG.C.UPD.1.2.1")));
  // In their list order (the catalog's) the fix comes first; it waits for
  // its refresh, and the update follows them.
  EXPECT_EQ(reorder("re-order", true),
            (std::vector<std::string>{"PKG.C.REF.1.1", "PKG.C.FIX.1.0.1", "PKG.C.UPD.1.2.1"}));

  // A changed selection asks 3160; No takes the change back.
  const std::vector<int> chosen = selection();
  ASSERT_EQ(chosen.size(), 3u);
  ASSERT_TRUE(gui_.act("click 1023 4249 " + index_of("PKG.C.FIX.1.0.1")));
  Json dump;
  ASSERT_TRUE(gui_wait([&] { return !(dump = gui_.dump())["boxes"].items().empty(); }, 30));
  gui_.step(artifacts_, "question 3160");
  EXPECT_TRUE(has(dump["boxes"][0]["text"].asString(), "the corequisite information to be lost."));
  EXPECT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " no"));
  EXPECT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].items().empty(); }, 30));
  EXPECT_EQ(selection(), chosen);
  EXPECT_TRUE(sent("SR").empty());

  const auto [ids, summary] = submit("corequisites installed");
  ASSERT_EQ(ids.size(), 1u) << log();
  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u);
  const std::vector<uint8_t>& b = sr[0].block;
  const auto name_at = [&](size_t at) {
    dc_glob g;
    std::memcpy(&g, b.data() + at, sizeof g);
    char dotted[80];
    return g.text[0] == '\0' ? std::string() : std::string(co_glob_to_dot(ctx_, dotted, &g));
  };
  EXPECT_EQ(name_at(1554), "PKG.C.REF.1.1");
  EXPECT_EQ(name_at(1952), "PKG.C.FIX.1.0.1");
  EXPECT_EQ(name_at(1952 + 76), "PKG.C.UPD.1.2.1");
  for (int k = 2; k < 6; ++k) EXPECT_EQ(name_at(1952 + 76 * k), "") << k;
  for (const std::string& cf : coreqs)
    EXPECT_TRUE(gui_wait([&] { return has(qlon({"LSCM", cf, "-W", kServer, "-L"}).out, "Status: INSTALLED"); }, 120))
        << cf << qlon({"LSCM", cf, "-W", kServer, "-L"}).out << log();
}

// Find...: the termination procedure is chosen from the catalog's
// procedures (the change file has no row there, and typed it is refused
// with 7694 and nothing sent); the install carries it, and once the change
// file is installed the procedure runs on the termination target, the
// server's own agent.
TEST_F(GuiInstallRequest, FindChoosesTheTerminationProcedureWhichRunsOnItsTargetAtTheEnd) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  const fs::path ran = catalog_procedure(kProc);
  if (HasFailure()) return;
  open_catalog(2);
  if (HasFatalFailure()) return;
  choose({kServer});
  if (HasFatalFailure()) return;

  // The change file typed as the procedure: 7694, no request.
  ASSERT_TRUE(gui_.act(std::string("text 1023 5446 ") + kCf));
  ASSERT_TRUE(gui_.act("click 1023 4380"));
  Json dump;
  ASSERT_TRUE(gui_wait([&] { return !(dump = gui_.dump())["boxes"].items().empty(); }, 30));
  gui_.step(artifacts_, "not a procedure");
  EXPECT_TRUE(has(dump["boxes"][0]["text"].asString(), "is not a Procedure")) << dump["boxes"][0]["text"].asString();
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  EXPECT_TRUE(gui_wait([&] { return gui_.dump()["boxes"].items().empty(); }, 30));
  EXPECT_FALSE(gui_.dump()["windows"].withId(kResults)["visible"].asBool()) << "no results list";
  EXPECT_TRUE(sent("SR").empty());

  EXPECT_EQ(find_first(kInstall), std::vector<std::string>{kProc}) << "procedures only";
  if (HasFailure()) return;
  EXPECT_EQ(field(kInstall, 5446), kProc);

  const auto [ids, summary] = submit("installed with procedure");
  ASSERT_EQ(ids.size(), 1u) << log();
  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u);
  dc_glob proc{};
  std::memcpy(&proc, sr[0].block.data() + RB_SR_PROC_NAME, sizeof proc);
  char dotted[80];
  EXPECT_STREQ(co_glob_to_dot(ctx_, dotted, &proc), kProc);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sr[0].block.data() + RB_SR_PROC_TARGET)), kServer);
  EXPECT_TRUE(gui_wait([&] { return has(status_on(kServer), "INSTALLED"); }, 120)) << status_on(kServer) << log();
  // The procedure's shell makes the file before it writes its line.
  EXPECT_TRUE(gui_wait([&] { return fs::exists(ran) && msg_test::read_file(ran) == "ran\n"; }, 120))
      << "the procedure never ran" << (fs::exists(ran) ? " to its end: " + msg_test::read_file(ran) : "") << log();
}

// The targets window's activation: its Find... offers the catalog's
// procedures alone and puts the one chosen into the procedure field,
// which takes no typing.
TEST_F(GuiInstallRequest, AnActivationsFindOffersTheProceduresAndFillsItsProcedureField) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  catalog_procedure(kProc);
  if (HasFailure()) return;
  open_targets();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6218"));
  ASSERT_TRUE(shown(kActivate)) << log();
  EXPECT_EQ(find_first(kActivate), std::vector<std::string>{kProc}) << "procedures only";
  if (HasFailure()) return;
  const Json procedure = gui_.step(artifacts_, "activation procedure")["windows"].withId(kActivate)["controls"].withId(5446);
  EXPECT_EQ(procedure["text"].asString(), kProc);
  EXPECT_FALSE(procedure["enabled"].asBool()) << "the field takes no typing";
  EXPECT_TRUE(gui_.act("click 1019 2"));
  EXPECT_TRUE(shown(kActivate, false));
  EXPECT_TRUE(sent("SR").empty()) << "Find sends no request";
}

// The targets window's activation takes its start from its Scheduling...:
// a start a year on is the request's scheduled time, and the displays of
// the dialog show it before it is sent.
TEST_F(GuiInstallRequest, AnActivationScheduledThroughItsScheduleOptionsGoesAtThatStart) {
  start_server_and_agent();
  if (HasFatalFailure()) return;
  open_targets();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6218"));
  ASSERT_TRUE(shown(kActivate)) << log();
  const std::string immediately = field(kActivate, 4248);
  ASSERT_TRUE(gui_.act("click 1019 4250"));
  await(ScheduleInterfaceDlg::kRequest);
  ASSERT_TRUE(gui_.act("click 1381 5365"));
  await(1035);
  for (const std::string& act : kvxtest::a_year_on(1035)) ASSERT_TRUE(gui_.act(act)) << act;
  ASSERT_TRUE(shown(1035, false));
  ASSERT_TRUE(gui_.act("click 1381 4001"));
  ASSERT_TRUE(shown(ScheduleInterfaceDlg::kRequest, false));
  gui_.step(artifacts_, "activation scheduled");
  EXPECT_NE(field(kActivate, 4248), immediately) << "the start display shows the time chosen";
  // A test host is never quiesced: the agent would refuse the activation.
  ASSERT_TRUE(gui_.act("click 1019 4176"));
  ASSERT_TRUE(gui_.act("click 1019 4001"));
  ASSERT_TRUE(shown(kResults)) << log();
  gui_.step(artifacts_, "activated");
  EXPECT_EQ(list_rows(kResults, 4000).size(), 1u);
  const std::string listed = qlon({"LSRQ", "1", "-A", "-L"}).out;
  EXPECT_TRUE(has(listed, "Request type . . . . . . . . . . : ACTIVATE")) << listed;
  EXPECT_TRUE(has(listed, "Scheduled date and time  . . . . : " + kvxtest::date_a_year_on())) << listed;
}

// The request handler's log holds none of the lines of a processing task
// that fails on an entry: the registration's failure, the abort, the stop.
void expect_handler_served(const std::string& log) {
  for (const char* line : {"KVXRQ129E", "KVXRQ004E", "KVXRQ212E"}) EXPECT_FALSE(has(log, line)) << line << log;
}

// The targets window's inventory with a procedure chosen by Find...: its
// block names no data file (file ids none, as every request block of the
// GUI), the own agent carries it out, and the procedure runs on its
// termination target at the end.
TEST_F(GuiInstallRequest, AnInventoryWithAProcedureRunsTheProcedureOnItsTargetAtTheEnd) {
  constexpr int kInventoryList = 4381;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  const fs::path ran = catalog_procedure(kProc);
  if (HasFailure()) return;
  open_targets();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(gui_.act("menu 1000 6899"));
  ASSERT_TRUE(shown(kInventory)) << log();
  ASSERT_TRUE(gui_wait([&] { return !list_rows(kInventory, kInventoryList).empty(); }, 30));
  pick(kInventory, kInventoryList, {kServer});
  EXPECT_EQ(find_first(kInventory), std::vector<std::string>{kProc});
  if (HasFailure()) return;
  // The procedure's target field starts with the logon name.
  ASSERT_TRUE(gui_.act("key 1346 4246 ctrl+a"));
  ASSERT_TRUE(gui_.act(std::string("text 1346 4246 ") + kServer));
  gui_.step(artifacts_, "inventory with procedure");
  ASSERT_TRUE(gui_.act("click 1346 4380"));
  ASSERT_TRUE(shown(kResults)) << log();
  gui_.step(artifacts_, "inventory submitted");
  EXPECT_EQ(list_rows(kResults, 4000).size(), 1u);

  const auto sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u);
  const uint8_t* b = sr[0].block.data();
  EXPECT_EQ(co::bytes::load16le(b + RB_SR_TYPE), 14);
  dc_glob proc{};
  std::memcpy(&proc, b + RB_SR_PROC_NAME, sizeof proc);
  char dotted[80];
  EXPECT_STREQ(co_glob_to_dot(ctx_, dotted, &proc), kProc);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + RB_SR_PROC_TARGET)), kServer);
  for (size_t at : GI_SR_UFIDS) EXPECT_EQ(co::bytes::load32le(b + at), QE_NO_UFID) << "file id at " << at;
  EXPECT_TRUE(gui_wait([&] { return fs::exists(ran); }, 120)) << "the procedure never ran" << log();
  expect_handler_served(log());
}

// A client's inventory whose file ids are zeros (the GUI's inventory block
// was sent so): no file of the server's registry has such an id, and the
// processing task, which registers a use of the request's data file, would
// fail at every start on it and stop the request handler. The server
// refuses the block; the request handler serves the next request and runs
// its procedure.
TEST_F(GuiInstallRequest, AnInventoryWithFileIdsOfZerosIsRefusedAndTheNextRequestIsServed) {
  // The server's answers: the request failed its checks; taken while the
  // scheduler does not run (the server's headers clash with the GUI's).
  constexpr uint16_t kRefused = 0x3143, kSchedulerDown = 0x4005;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  const fs::path ran = catalog_procedure(kProc);
  if (HasFailure()) return;
  start_executor();
  if (HasFatalFailure()) return;
  kvxtest::ServerSession session(ctx_, 0x00F20157);
  ASSERT_TRUE(session.ready());
  const uint32_t handle = session.logon(kServer, kUser, "gin-pw-1");
  ASSERT_NE(handle, 0u);
  // The inventory block as the GUI writes it, with `file_ids` in its two
  // file-id words.
  const auto inventory = [&](uint32_t file_ids) {
    rb_blocks::Bytes block = rb_blocks::block(RB_SCHED_REQUEST, static_cast<uint16_t>(rb_sr_len(1)), handle, 0);
    uint8_t* b = block.data();
    co::bytes::store16le(b + RB_SR_TYPE, GI_SR_INVENTORY);
    gi_sr::put_time(b, RB_SR_NOT_BEFORE, gi_no_window_start());
    gi_sr::put_time(b, RB_SR_NOT_AFTER, gi_no_window_end());
    co::bytes::store32le(b + RB_SR_HELD, 1);
    for (size_t at : GI_SR_FIXED_WORDS) co::bytes::store16le(b + at, 1);
    for (size_t at : GI_SR_UFIDS) co::bytes::store32le(b + at, file_ids);
    dc_glob proc{};
    co_dot_to_glob(ctx_, &proc, kProc);
    std::memcpy(b + RB_SR_PROC_NAME, &proc, sizeof proc);
    rb_blocks::put_text(block, RB_SR_PROC_TARGET, 64, kServer);
    gi_sr::put_list(b, V_TARGET_LIST, 1);
    gi_sr::put_name(b, 0, kServer);
    return block;
  };
  rb_blocks::Bytes zeros = inventory(0);
  EXPECT_EQ(session.send(zeros), kRefused);
  rb_blocks::Bytes none = inventory(QE_NO_UFID);
  const uint16_t rc = session.send(none);
  EXPECT_TRUE(rc == 0 || rc == kSchedulerDown) << std::hex << rc << log();
  EXPECT_TRUE(gui_wait([&] { return fs::exists(ran); }, 120)) << "the procedure never ran" << log();
  const std::string listed = qlon({"LSRQ", "-A"}).out;
  size_t requests = 0;
  for (size_t at = listed.find("Request identifier"); at != std::string::npos;
       at = listed.find("Request identifier", at + 1))
    ++requests;
  EXPECT_EQ(requests, 1u) << "only the second inventory was taken: " << listed;
  expect_handler_served(log());
}

// The schedule, install options and corequisite order dialogs in the test's
// own process, without a server: what each variant shows, the rules between
// its boxes, and what OK and Cancel write into the caller's records.
class GuiInstallDialogs : public gui_session::GuiSession {
 protected:
  GuiInstallDialogs()
      : GuiSession({"GSOSRV", "GSONET", "GSOALL", "GSOADM", "gso-pw-1", "GSONONE", "GSOLOW", "gso-low-1"}) {}
  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    gui_app_.start();
    // The displays' layout, as qlongui takes it at its start.
    OS_GET_DATETIME_FORMAT(tws->datetime_format);
    artifacts_ = kvxtest::current_gui_artifacts();
  }
  void TearDown() override {
    GuiSession::TearDown();
    gui_app_.stop();
  }
  static const Json& control(const Json& dump, int frame, int id) {
    static const Json none;
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : none;
  }

  kvxtest::OwnGuiApp gui_app_;
  std::string artifacts_;
};

constexpr int kStartShown = 4248, kBeforeShown = 5363, kAfterShown = 5364;
constexpr int kStartButton = 5365, kBeforeButton = 5366, kAfterButton = 5367, kPriorityBox = 5368, kHoldBox = 5369,
              kOriginBox = 5301, kDestinationBox = 5302;

sched_time at_time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
  return {year, month, day, hour, minute, 0, 0};
}

TEST_F(GuiInstallDialogs, HighPriorityEmptiesStartAndNotBeforeAndCancelWritesNothing) {
  sched_time start = at_time(2040, 5, 1, 10, 0), before = at_time(2040, 5, 1, 11, 0),
             after = at_time(2040, 5, 3, 12, 0);
  const sched_time given[3] = {start, before, after};
  constexpr int frame = ScheduleInterfaceDlg::kRequest;
  ScheduleInterfaceDlg dialog(nullptr, frame, ScheduleInterfaceDlg::kTitle, 3012, 3, 0, &start, &before, &after, 0,
                              1, 0);
  std::string after_text;
  kvxtest::show_driven(gui_app_.app(), dialog, frame, [&](GuiProcess& gui) {
    Json dump = gui.step(artifacts_, "opened");
    EXPECT_TRUE(has((*kvxtest::shown_frame(dump, frame))["title"].asString(), "Scheduling Information"));
    for (int id : {kStartShown, kBeforeShown, kAfterShown}) {
      EXPECT_NE(control(dump, frame, id)["text"].asString(), "") << id;
      EXPECT_FALSE(has(control(dump, frame, id)["text"].asString(), "Immediately")) << id;
    }
    after_text = control(dump, frame, kAfterShown)["text"].asString();
    EXPECT_FALSE(control(dump, frame, kOriginBox)["checked"].asBool());
    EXPECT_TRUE(control(dump, frame, kDestinationBox)["checked"].asBool()) << "origin_time 0";
    EXPECT_TRUE(control(dump, frame, kHoldBox)["checked"].asBool());
    for (int id : {kStartButton, kBeforeButton, kAfterButton}) EXPECT_TRUE(control(dump, frame, id)["enabled"].asBool());

    EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " " + std::to_string(kPriorityBox)));
    dump = gui.step(artifacts_, "high priority");
    EXPECT_EQ(control(dump, frame, kStartShown)["text"].asString(), "Immediately");
    EXPECT_EQ(control(dump, frame, kBeforeShown)["text"].asString(), "When received by target");
    EXPECT_EQ(control(dump, frame, kAfterShown)["text"].asString(), after_text);
    for (int id : {kStartButton, kBeforeButton, kAfterButton})
      EXPECT_FALSE(control(dump, frame, id)["enabled"].asBool()) << id;

    // Cleared again: the buttons come back, the times do not.
    EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " " + std::to_string(kPriorityBox)));
    dump = gui.dump();
    EXPECT_EQ(control(dump, frame, kStartShown)["text"].asString(), "Immediately");
    for (int id : {kStartButton, kBeforeButton, kAfterButton}) EXPECT_TRUE(control(dump, frame, id)["enabled"].asBool());
    // The time-format pair acts as two radio buttons.
    EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " " + std::to_string(kOriginBox)));
    dump = gui.dump();
    EXPECT_TRUE(control(dump, frame, kOriginBox)["checked"].asBool());
    EXPECT_FALSE(control(dump, frame, kDestinationBox)["checked"].asBool());
    EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " 2"));
    kvxtest::end_dialog(gui, frame);
  });
  EXPECT_EQ(dialog.GetResult(), 2);
  const sched_time* kept[3] = {&start, &before, &after};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(kept[i], &given[i], sizeof given[i]), 0) << i;
}

TEST_F(GuiInstallDialogs, EachLayoutHasItsTimesAndAnOkWritesOnlyTimesInSequence) {
  struct Case {
    const char* name;
    int dialog_id;
    uint16_t layout, restriction;
    bool disconnected;
    sched_time before, after;
    std::vector<int> present, absent, greyed, enabled;
    bool refused;  // OK shows 7203 and the dialog stays
  };
  const sched_time none{};
  const sched_time early = at_time(2040, 5, 1, 10, 0), late = at_time(2040, 5, 3, 10, 0);
  const std::vector<Case> cases{
      {"plan: the start alone", ScheduleInterfaceDlg::kPlan, 1, 0, false, none, none,
       {kStartShown, kStartButton, kPriorityBox, kHoldBox}, {kBeforeShown, kAfterShown, kOriginBox}, {}, {}, false},
      {"plan entry: the window alone", ScheduleInterfaceDlg::kPlanEntry, 2, 0, false, early, late,
       {kBeforeShown, kAfterShown, kOriginBox, kDestinationBox}, {kStartShown, kStartButton}, {}, {}, false},
      {"plan entry: not-before after not-after", ScheduleInterfaceDlg::kPlanEntry, 2, 0, false, late, early,
       {kBeforeShown}, {}, {}, {}, true},
      {"restriction 2: displays greyed, buttons enabled by the priority rule", ScheduleInterfaceDlg::kRequest, 3, 2,
       false, none, none, {}, {}, {kBeforeShown, kAfterShown}, {kBeforeButton, kAfterButton}, false},
      {"disconnected client: priority and hold greyed", ScheduleInterfaceDlg::kPlanEntry, 2, 0, true, none, none,
       {}, {kStartButton}, {kPriorityBox, kHoldBox}, {kBeforeButton}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tws->connection_state = c.disconnected ? 7 : 0;
    sched_time start{}, before = c.before, after = c.after;
    ScheduleInterfaceDlg dialog(nullptr, c.dialog_id, ScheduleInterfaceDlg::kTitle, 3012, c.layout, 1, &start,
                                &before, &after, 0, 0, c.restriction);
    kvxtest::show_driven(gui_app_.app(), dialog, c.dialog_id, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, c.name);
      for (int id : c.present) EXPECT_FALSE(control(dump, c.dialog_id, id).isNull()) << id;
      for (int id : c.absent) EXPECT_TRUE(control(dump, c.dialog_id, id).isNull()) << id;
      for (int id : c.greyed) EXPECT_FALSE(control(dump, c.dialog_id, id)["enabled"].asBool()) << id;
      for (int id : c.enabled) EXPECT_TRUE(control(dump, c.dialog_id, id)["enabled"].asBool()) << id;
      EXPECT_TRUE(gui.act("click " + std::to_string(c.dialog_id) + " 4001"));
      if (c.refused) {
        Json shown;
        ASSERT_TRUE(gui_wait([&] { return !(shown = gui.dump())["boxes"].items().empty(); }, 30));
        EXPECT_TRUE(has(shown["boxes"][0]["text"].asString(), "The scheduling dates are not temporary sequential."));
        EXPECT_TRUE(gui.act("press " + std::to_string(shown["boxes"][0]["id"].asInt()) + " ok"));
        EXPECT_TRUE(gui_wait([&] { return kvxtest::shown_frame(gui.dump(), c.dialog_id) != nullptr; }, 30));
        EXPECT_TRUE(gui.act("click " + std::to_string(c.dialog_id) + " 2"));
      }
      kvxtest::end_dialog(gui, c.dialog_id);
    });
    EXPECT_EQ(dialog.GetResult(), c.refused ? 2 : 4001);
    EXPECT_EQ(std::memcmp(&before, &c.before, sizeof before), 0);
    EXPECT_EQ(dialog.GetTargetTime(), 1);
  }
  tws->connection_state = 0;
}

CoreqList coreq_list(CO_CTX ctx, const std::vector<std::string>& names) {
  CoreqList list;
  for (dc_glob& g : list) co_init_glob(ctx, &g);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(co_dot_to_glob(ctx, &list[i], names[i].c_str()), 0);
  return list;
}

std::vector<std::string> coreq_names(CO_CTX ctx, const CoreqList& list) {
  std::vector<std::string> out;
  char dotted[80];
  for (const dc_glob& g : list)
    if (g.text[0] != '\0') out.emplace_back(co_glob_to_dot(ctx, dotted, &g));
  return out;
}

// The records the install options dialog edits, as the words it writes.
struct InstallWords {
  uint16_t removable, auto_accept, area, force, extend_jfs, ignore_status, disconnected, condition, mode;
  int coreq_flag;
  bool operator==(const InstallWords&) const = default;
};
std::ostream& operator<<(std::ostream& os, const InstallWords& w) {
  return os << "removable " << w.removable << " auto_accept " << w.auto_accept << " area " << w.area << " force "
            << w.force << " extend " << w.extend_jfs << " ignore " << w.ignore_status << " disconnected "
            << w.disconnected << " condition " << w.condition << " mode " << w.mode << " coreq " << w.coreq_flag;
}

TEST_F(GuiInstallDialogs, InstallOptionsWriteTheWordsOfTheBoxesAnOkLeavesAndNothingElse) {
  constexpr int kOk = 4001, kCancel = 2;
  using I = InstOptionsWnd;
  const InstallWords defaults{16, 48, 32, 48, 255, 0, 0, 0, 16, 0};
  struct Case {
    std::string name;
    uint32_t plan_funct;
    DialogMode mode;
    std::vector<std::string> coreqs;
    InstallWords before;
    std::vector<unsigned> clicks;
    std::vector<unsigned> greyed, enabled;  // after the clicks
    int end;
    InstallWords after;
  };
  InstallWords removable_accepted = defaults;
  removable_accepted.auto_accept = 16;
  InstallWords planned = defaults;
  planned.condition = 32;
  planned.mode = 48;
  const std::vector<Case> cases{
      {"nothing changed: the presets, no corequisites", 0, 0, {}, defaults, {},
       {I::kCoreqs, I::kReorder, I::kStop, I::kWarning, I::kModeLabel, I::kForce, I::kHoldAtServer}, {}, kOk,
       defaults},
      {"activation, extension, status ignored and forced", 0, 0, {}, defaults,
       {I::kActivation, I::kExtend, I::kIgnoreStatus, I::kForce}, {}, {I::kForce}, kOk,
       {16, 48, 48, 16, 16, 1, 0, 0, 16, 0}},
      {"removable cleared clears and greys automatic acceptance", 0, 0, {}, removable_accepted, {I::kRemovable},
       {I::kAutoAccept}, {}, kOk, {48, 48, 32, 48, 255, 0, 0, 0, 16, 0}},
      {"hold only with the disconnected run", 0, 0, {}, defaults, {I::kDisconnected, I::kHoldAtServer}, {},
       {I::kHoldAtServer}, kOk, {16, 48, 32, 48, 255, 0, 3, 0, 16, 0}},
      {"the only condition cleared again", 0, 0, {}, defaults, {I::kUplevel, I::kStop, I::kUplevel},
       {I::kStop, I::kWarning, I::kModeLabel}, {}, kOk, defaults},
      {"a condition and a warning", 0, 0, {}, defaults, {I::kBacklevel, I::kWarning}, {}, {I::kStop, I::kWarning},
       kOk, {16, 48, 32, 48, 255, 0, 0, 32, 48, 0}},
      {"conditions and modes act as radio buttons", 0, 0, {}, defaults,
       {I::kUplevel, I::kOverwrite, I::kStop, I::kWarning}, {}, {}, kOk, {16, 48, 32, 48, 255, 0, 0, 48, 48, 0}},
      {"corequisites: Re-order follows the box", 0, 0, {"A.REF.1", "A.FIX.1"}, defaults, {I::kCoreqs}, {},
       {I::kCoreqs, I::kReorder}, kOk, {16, 48, 32, 48, 255, 0, 0, 0, 16, 1}},
      {"Cancel writes nothing", 0, 0, {"A.REF.1", "A.FIX.1"}, defaults,
       {I::kActivation, I::kCoreqs, I::kUplevel, I::kDisconnected}, {}, {}, kCancel, defaults},
      {"display only: OK writes nothing", 1, kDisplayMode, {}, planned, {},
       {I::kActivation, I::kRemovable, I::kUplevel, I::kStop, I::kWarning}, {}, kOk, planned},
      {"a plan entry with corequisites sets coreq_flag without a box", 2, 0, {}, defaults, {}, {}, {}, kOk,
       {16, 48, 32, 48, 255, 0, 0, 0, 16, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_req install = install_defaults();
    install.removable = c.before.removable;
    install.auto_accept = c.before.auto_accept;
    v_inst_drv_struc driver{c.before.mode, c.before.condition};
    CoreqList coreqs = coreq_list(ctx_, c.coreqs);
    int coreq_flag = c.before.coreq_flag;
    uint16_t ignore = c.before.ignore_status, disconnected = c.before.disconnected;
    InstOptionsWnd dialog(nullptr, &install, &driver, &coreqs, &coreq_flag, &ignore, &disconnected, c.plan_funct,
                          c.mode);
    const int frame = c.plan_funct == 0 ? I::kRequestId : c.mode == kDisplayMode ? I::kDisplayId : I::kPlanEntryId;
    kvxtest::show_driven(gui_app_.app(), dialog, frame, [&](GuiProcess& gui) {
      for (unsigned id : c.clicks) EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " " + std::to_string(id)));
      const Json dump = gui.step(artifacts_, c.name);
      for (unsigned id : c.greyed) EXPECT_FALSE(control(dump, frame, id)["enabled"].asBool()) << id;
      for (unsigned id : c.enabled) EXPECT_TRUE(control(dump, frame, id)["enabled"].asBool()) << id;
      if (c.plan_funct != 0) {
        EXPECT_TRUE(control(dump, frame, I::kCoreqs).isNull()) << "no corequisite box";
      }
      EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " " + std::to_string(c.end)));
      kvxtest::end_dialog(gui, frame);
    });
    const InstallWords written{install.removable, install.auto_accept, install.area, install.force,
                               install.extend_jfs, ignore, disconnected, driver.driver_condition,
                               driver.driver_mode, coreq_flag};
    EXPECT_EQ(written, c.after);
    EXPECT_EQ(install.setting5, 16) << "the words no dialog shows stay";
  }
}

TEST_F(GuiInstallDialogs, ReorderOpensOnTheDefaultInstallOrderAndOnlyOkHandsTheMovedOrderBack) {
  constexpr int frame = InstReorderWnd::kDialogId;
  const std::string at = std::to_string(frame) + " ";
  struct Case {
    std::string name;
    std::vector<std::string> in, shown;
    std::vector<unsigned> clicks;
    int end;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases{
      {"opened and taken as it is", {"A.FIX.1", "B.UPD.1", "A.REF.1"}, {"B.UPD.1", "A.REF.1", "A.FIX.1"}, {}, 4001,
       {"B.UPD.1", "A.REF.1", "A.FIX.1"}},
      {"the first moved down twice", {"A.FIX.1", "B.UPD.1", "A.REF.1"}, {"B.UPD.1", "A.REF.1", "A.FIX.1"},
       {InstReorderWnd::kDown, InstReorderWnd::kDown}, 4001, {"A.REF.1", "A.FIX.1", "B.UPD.1"}},
      {"moved, then Cancel", {"A.FIX.1", "B.UPD.1", "A.REF.1"}, {"B.UPD.1", "A.REF.1", "A.FIX.1"},
       {InstReorderWnd::kDown}, 2, {"A.FIX.1", "B.UPD.1", "A.REF.1"}},
      {"a name of no group is kept last", {"PLAIN.ONE", "A.FIX.1", "A.REF.1"}, {"A.REF.1", "A.FIX.1", "PLAIN.ONE"},
       {}, 4001, {"A.REF.1", "A.FIX.1", "PLAIN.ONE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreqList list = coreq_list(ctx_, c.in);
    InstReorderWnd dialog(nullptr, &list);
    kvxtest::show_driven(gui_app_.app(), dialog, frame, [&](GuiProcess& gui) {
      Json dump = gui.step(artifacts_, c.name);
      EXPECT_EQ(control(dump, frame, InstReorderWnd::kList)["lines"].strings(), c.shown);
      EXPECT_FALSE(control(dump, frame, InstReorderWnd::kUp)["enabled"].asBool()) << "on the first item";
      EXPECT_TRUE(control(dump, frame, InstReorderWnd::kDown)["enabled"].asBool());
      for (unsigned id : c.clicks) EXPECT_TRUE(gui.act("click " + at + std::to_string(id)));
      if (c.clicks.size() == 2) {
        dump = gui.dump();
        EXPECT_TRUE(control(dump, frame, InstReorderWnd::kUp)["enabled"].asBool());
        EXPECT_FALSE(control(dump, frame, InstReorderWnd::kDown)["enabled"].asBool()) << "on the last item";
      }
      EXPECT_TRUE(gui.act("click " + at + std::to_string(c.end)));
      kvxtest::end_dialog(gui, frame);
    });
    EXPECT_EQ(coreq_names(ctx_, list), c.after);
  }
  // A single item: both buttons greyed.
  CoreqList one = coreq_list(ctx_, {"A.REF.1"});
  InstReorderWnd dialog(nullptr, &one);
  kvxtest::show_driven(gui_app_.app(), dialog, frame, [&](GuiProcess& gui) {
    const Json dump = gui.dump();
    EXPECT_FALSE(control(dump, frame, InstReorderWnd::kUp)["enabled"].asBool());
    EXPECT_FALSE(control(dump, frame, InstReorderWnd::kDown)["enabled"].asBool());
    EXPECT_TRUE(gui.act("click " + at + "2"));
    kvxtest::end_dialog(gui, frame);
  });
}

}  // namespace
