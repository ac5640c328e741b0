// A person's path through a mobile target's connection window on the
// whole road: a real `qlongui TAR` against a real server (request
// handler, scheduler, connection server), the mobile target AG3 on a
// dial-up line played by the simulated agent behind the modem stand-in.
// An install for AG3 waits until the window the targets window's
// Connect... opens; then the scheduler dials AG3 and the install goes out.
// The recording of the GUI's blocks, the agent's log and the command line
// are the oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "tests/road.h"
#include "tests/support/dialup_target.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_road.h"
#include "tests/support/gui_session.h"

namespace bytes = co::bytes;
using gui_session::Sent;
using kvxtest::Json;
using sim_agent::Step;

namespace {

constexpr const char* kServer = "GCRSRV";
constexpr const char* kTarget = "AG3";
constexpr const char* kTargetPwd = "ag3-pw-1";
constexpr const char* kCf = "GCR.TOOL.REF.1";
constexpr const char* kTargetsTitle = "Targets";
constexpr const char* kWaiting = "Status . . . . . . . . . . . . . : WAITING";
// The target record's bit of a connection window the scheduler has open.
constexpr uint8_t kWindowOpen = 0x80;
constexpr int kConnect = 1410, kDisconnect = 1411, kOk = 4001, kStartHour = 4359, kHours = 4015, kMinutes = 4016,
              kRecursive = 6127, kOutstanding = 6128, kList = 4000;
// Offsets of an 'SR' block of a connection window.
constexpr size_t kType = 446, kFlags = 1952, kDestination = 516;

class GuiConnectRoad : public road_server::GuiRoadServer {
 protected:
  GuiConnectRoad()
      : GuiRoadServer({kServer, "GCRNET", "GCRALL", "GCRADM", "gcr-pw-1", "GCRNONE", "GCRLOW", "low-pw-1"}) {}

  void SetUp() override {
    GuiRoadServer::SetUp();
    if (HasFatalFailure()) return;
    // Every block the GUI sends, recorded.
    exec_.stop();
    std::filesystem::create_directories(records());
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {"--record", records().string()}), 0);
    // Each call of AG3 takes what work there is, a work at a time.
    sim_agent::Call call;
    call.works = 4;
    call.wait_s = 3;
    ASSERT_TRUE(ag3_.start({call}));
    const std::filesystem::path ini = dir() / ".platform" / "platform.ini";
    msg_test::write_file(ini, msg_test::read_file(ini) + ag3_.serial_ini());
    // The scheduler knows the targets there when it starts.
    const road::Ran add = qlon({"ADDTG", kTarget, "-S", kTarget, "-B", "MOBILE", "-TP",
                                std::string("ASYNC:") + dialup::kNumber, "-X", kTargetPwd});
    ASSERT_EQ(add.rc, 0) << add.out << log();
    build(kCf, "tool");
    if (HasFatalFailure()) return;
    start_server_and_agent();
  }

  std::string config() const override { return GuiRoadServer::config() + dialup::kServerPorts; }
  std::filesystem::path records() const { return dir() / "records"; }
  std::vector<Sent> sent(const char* code) const {
    return gui_session::of_code(gui_session::sent_by(records(), gui_.pid()), code);
  }
  const Json& window(const Json& dump) const {
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame, kTargetsTitle);
    static const Json none;
    return w != nullptr ? *w : none;
  }
  // Selects the one row of `name` (the list starts with none selected).
  void select(const std::string& name) {
    const Json dump = gui_.dump();
    int at = 0;
    for (const Json& r : window(dump)["controls"].withId(kList)["rows"].items()) {
      if (!r["cells"].items().empty() && r["cells"][0].asString() == name) break;
      ++at;
    }
    ASSERT_LT(at, static_cast<int>(window(dump)["controls"].withId(kList)["rows"].size())) << name;
    ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(at)));
  }
  static const Json& control(const Json& dump, int frame, int id) {
    static const Json none;
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : none;
  }
  void click(int frame, int id) { ASSERT_TRUE(gui_.act("click " + std::to_string(frame) + " " + std::to_string(id))); }
  // The dialog of `item` of the targets window, up.
  void open_dialog(int item, int frame) {
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(item)));
    ASSERT_FALSE(kvxtest::wait_frame(gui_, frame).isNull()) << kvxtest::shown_frames(gui_);
  }
  size_t count(const std::string& step) const {
    const auto steps = ag3_.agent().steps_of(kTarget);
    return static_cast<size_t>(
        std::count_if(steps.begin(), steps.end(), [&](const Step& s) { return s.step == step; }));
  }
  bool window_open() {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = kTarget;
    return db_get(ctx_, DB_TRG, 1, &key, rec.get(), sizeof *rec) == 0 && (rec->fixed.mob_status & kWindowOpen) != 0;
  }
  // The hour of the server's clock (the machine's).
  static int local_hour() {
    const time_t now = ::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
  }
  bool installed() const { return road::has(qlon({"LSCM", kCf, "-W", kTarget, "-L"}).out, "Status: INSTALLED"); }

  dialup::Target ag3_{kTarget, kServer, kTargetPwd};
};

TEST_F(GuiConnectRoad, AnInstallForADialUpTargetWaitsForTheWindowConnectOpensAndThenGoesOutOverTheLine) {
  const road::Ran inst = qlon({"INST", kCf, "-W", kTarget});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"TAR"}, "", "", kTargetsTitle, error)) << error << log();
  // The install waits: the scheduler has it and does not call AG3.
  ASSERT_TRUE(
      road::wait_until([&] { return road::has(log(), "KVXSH008I: The install request was put on the schedule."); }, 30))
      << log();
  EXPECT_FALSE(installed());

  select(kTarget);
  if (HasFatalFailure()) return;
  const int hour_before = local_hour();
  open_dialog(6950, kConnect);
  if (HasFatalFailure()) return;
  Json dump = gui_.step(artifacts_, "connect AG3");
  const int shown_hour = control(dump, kConnect, kStartHour)["position"].asInt();
  EXPECT_TRUE(shown_hour == hour_before || shown_hour == local_hour()) << "start now: " << shown_hour;
  EXPECT_EQ(control(dump, kConnect, kHours)["position"].asInt(), 1) << "an hour";
  EXPECT_EQ(control(dump, kConnect, kMinutes)["position"].asInt(), 0);
  click(kConnect, kOutstanding);
  gui_.step(artifacts_, "outstanding requests");
  EXPECT_EQ(count("call"), 0u) << "no call for the install before the window" << log();
  click(kConnect, kOk);
  kvxtest::end_dialog(gui_, kConnect);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return sent("SR").size() == 2; }, 30)) << log();
  std::vector<Sent> sr = sent("SR");
  EXPECT_EQ(bytes::load16le(sr[0].block.data() + kType), 74);
  EXPECT_EQ(bytes::load16le(sr[0].block.data() + kFlags), 1 + 4) << "outstanding requests";
  EXPECT_EQ(bytes::load16le(sr[1].block.data() + kType), 75);
  for (const Sent& b : sr)
    EXPECT_EQ(bytes::field_get(reinterpret_cast<const char*>(b.block.data() + kDestination), 64), kTarget);

  // The scheduler dials AG3 through the modem, and the held install goes out.
  EXPECT_TRUE(ag3_.modems().saw("D1", "> ATDT" + std::string(dialup::kNumber))) << log();
  EXPECT_TRUE(road::wait_until([&] { return installed(); }, 120))
      << qlon({"LSCM", kCf, "-W", kTarget, "-L"}).out << log()
      << msg_test::read_file(ag3_.installation().dir() / "kvxlog");
  EXPECT_GE(count("PR"), 2u) << "the open's report and the install's";
  const std::string lsrq = qlon({"LSRQ", "-L"}).out;
  EXPECT_TRUE(road::has(lsrq, "OPEN CONNECTION WINDOW")) << lsrq;
  EXPECT_TRUE(road::has(lsrq, "CLOSE CONNECTION WINDOW")) << lsrq;

  EXPECT_TRUE(window_open());
  // The window is open: another Connect is refused (7804) and sends no close.
  open_dialog(6950, kConnect);
  if (HasFatalFailure()) return;
  click(kConnect, kOk);
  Json box;
  ASSERT_TRUE(kvxtest::gui_wait([&] { return (box = gui_.dump())["boxes"].size() == 1; }, 30)) << log();
  box = gui_.step(artifacts_, "window active");
  EXPECT_TRUE(road::has(box["boxes"][0]["text"].asString(), "currently active")) << box["boxes"][0]["text"].asString();
  ASSERT_TRUE(gui_.act("press " + std::to_string(box["boxes"][0]["id"].asInt()) + " ok"));
  kvxtest::end_dialog(gui_, kConnect);
  sr = sent("SR");
  ASSERT_EQ(sr.size(), 3u);
  EXPECT_EQ(bytes::load16le(sr[2].block.data() + kType), 74);
  EXPECT_EQ(bytes::load16le(sr[2].answer.data() + 24), 0x316B);

  // Disconnect... with Recursive connection stops the daily window.
  open_dialog(6951, kDisconnect);
  if (HasFatalFailure()) return;
  click(kDisconnect, kRecursive);
  gui_.step(artifacts_, "disconnect recursive");
  click(kDisconnect, kOk);
  kvxtest::end_dialog(gui_, kDisconnect);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return sent("SR").size() == 4; }, 30)) << log();
  sr = sent("SR");
  EXPECT_EQ(bytes::load16le(sr[3].block.data() + kType), 75);
  EXPECT_EQ(bytes::load16le(sr[3].block.data() + kFlags), 4);
  // The server closes the window, and nothing is left waiting: no close
  // recurs and no next day's open is made.
  EXPECT_TRUE(road::wait_until([&] { return !window_open(); }, 30)) << log();
  std::string left;
  EXPECT_FALSE(road::wait_until([&] { return road::has(left = qlon({"LSRQ", "-L"}).out, kWaiting); }, 5)) << left;
}

// A daily window: Connect... with Recursive connection opens it now (the
// scheduler dials AG3) and closes it every day; Disconnect..., whose check
// box the kept recurrence presets, closes it at once and stops the
// recurrence: the close stops recurring and no next day's open is made.
TEST_F(GuiConnectRoad, DisconnectWithRecursiveConnectionStopsADailyWindow) {
  std::string error;
  ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {"TAR"}, "", "", kTargetsTitle, error)) << error << log();
  select(kTarget);
  if (HasFatalFailure()) return;
  open_dialog(6950, kConnect);
  if (HasFatalFailure()) return;
  click(kConnect, kRecursive);
  gui_.step(artifacts_, "connect daily");
  click(kConnect, kOk);
  kvxtest::end_dialog(gui_, kConnect);
  ASSERT_TRUE(road::wait_until([&] { return count("PR") >= 1 && window_open(); }, 60)) << log();
  std::string lsrq = qlon({"LSRQ", "-L"}).out;
  EXPECT_TRUE(road::has(lsrq, "Recursion ends . . . . . . . . . : NEVER")) << lsrq;

  open_dialog(6951, kDisconnect);
  if (HasFatalFailure()) return;
  const Json dump = gui_.step(artifacts_, "disconnect daily");
  EXPECT_TRUE(control(dump, kDisconnect, kRecursive)["checked"].asBool()) << "the kept recurrence";
  click(kDisconnect, kOk);
  kvxtest::end_dialog(gui_, kDisconnect);
  const std::vector<Sent> sr = sent("SR");
  ASSERT_EQ(sr.size(), 3u);
  EXPECT_EQ(bytes::load16le(sr[2].block.data() + kFlags), 4);
  EXPECT_TRUE(road::wait_until([&] { return !window_open(); }, 30)) << log();
  // Nothing opens the window again, and no close recurs for ever.
  EXPECT_FALSE(road::wait_until(
      [&] {
        lsrq = qlon({"LSRQ", "-L"}).out;
        return road::has(lsrq, "Recursion ends . . . . . . . . . : NEVER") ||
               lsrq.find("OPEN CONNECTION WINDOW") != lsrq.rfind("OPEN CONNECTION WINDOW");
      },
      5))
      << lsrq << log();
}

}  // namespace
