// The connection window of a mobile target opened and closed from the GUI's
// connect and disconnect dialogs against a real server (scheduler running,
// the server's clock set through the installation's test clock), driven
// through the UI test port with a PNG and a dump of each step: the 'SR'
// blocks of type 74 and 75 the dialogs send, what `qlon LSRQ` then lists,
// the telephone number of a target on an asynchronous line as `qlon LSTG
// -L` shows it (saved over what the server changed meanwhile, put back
// when the open is refused), and the server's refusals, as the dialog
// meets them, of a user without the right and of an open while the
// window the scheduler opened is open.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "platform/corbel/app.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_session.h"
#include "tests/support/test_clock.h"
#include "tests/support/ui_driver.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/requests/gi_rbque.h"
#include "ui/target_dialogs/mrxgitcd.h"
#include "platform/test_install.h"

namespace bytes = co::bytes;
using gui_session::exchanges;
using gui_session::of_code;
using gui_session::Sent;
using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

constexpr const char* kServer = "GCNSRV";
constexpr const char* kLow = "GCNLOW";
constexpr const char* kLowPwd = "low-pw-1";
constexpr int kConnect = 1410, kDisconnect = 1411;
constexpr int kOk = 4001, kCancel = 2, kPhone = 6103, kPhoneLabel = 6102, kStartHour = 4359, kStartMinute = 4357,
              kStartAm = 4372, kStartPm = 4373, kHours = 4015, kMinutes = 4016, kRecursive = 6127,
              kOutstanding = 6128;
constexpr int kTableTargets = 6;
// The target record's bit of a connection window the scheduler has open.
constexpr uint8_t kWindowOpen = 0x80;
// Offsets of an 'SR' block of a connection window.
constexpr size_t kNow = 192, kExec = 200, kNotBefore = 208, kNotAfter = 216, kType = 446, kFlags = 1952,
                 kRecurKind = 246, kRecurHours = 251, kDestination = 516;

uint16_t u16(const Sent& b, size_t at) { return bytes::load16le(b.block.data() + at); }
uint16_t answer_rc(const Sent& b) { return b.answer.size() >= 26 ? bytes::load16le(b.answer.data() + 24) : 0xFFFF; }

// A block's time as "yyyy-mm-dd hh:mm:ss".
std::string time_at(const Sent& b, size_t at) {
  const uint8_t* p = b.block.data() + at;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", bytes::load16le(p), p[2], p[3], p[4], p[5], p[6]);
  return text;
}

class GuiConnect : public gui_session::GuiSession {
 protected:
  GuiConnect() : GuiSession({kServer, "GCNNET", "GCNALL", "GCNADM", "gcn-pw-1", "GCNNONE", kLow, kLowPwd}) {}

  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    set_clock("2026-12-30 10:00");
    app_ = std::make_unique<corbel::Application>(argc_, argv_, "qlongui", road::bin());
    // The framework's registry, which every control placed on a dialog joins.
    _thisApp = new App;
    artifacts_ = kvxtest::current_gui_artifacts();
    // The scheduler knows the targets that were there when it started.
    for (const auto& [name, protocol] : {std::pair{"AG3", "ASYNC:5551234"}, {"AG4", "TCP:ag4host"},
                                         {"AG5", "TCP:ag5host"}}) {
      add_mobile(name, protocol);
    }
    for (int i = 1; i <= kTableTargets; ++i) add_mobile("AGT" + std::to_string(i), "TCP:agt" + std::to_string(i));
    if (HasFatalFailure()) return;
    start_server_and_agent();
    if (HasFatalFailure()) return;
    start_executor({});
    logon();
  }
  void TearDown() override {
    GuiSession::TearDown();
    delete _thisApp;
    _thisApp = nullptr;
    app_.reset();
  }

  // The server's clock at `when` (UTC), read by every later call.
  void set_clock(const std::string& when) {
    std::tm tm{};
    ASSERT_NE(strptime(when.c_str(), "%Y-%m-%d %H:%M", &tm), nullptr) << when;
    ASSERT_EQ(kvx_test::set_clock(dir(), timegm(&tm)), 0);
  }
  void add_mobile(const std::string& name, const std::string& protocol) {
    const road::Ran r = qlon({"ADDTG", name, "-S", name, "-B", "MOBILE", "-TP", protocol});
    ASSERT_EQ(r.rc, 0) << r.out << log();
  }
  std::unique_ptr<DB_TARGET_CONFIG> stored(const std::string& name) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0) << name;
    return r;
  }
  std::string phone_of(const std::string& name) {
    return std::string(bytes::field_get(stored(name)->network_config.address, 40));
  }
  std::vector<Sent> sent(const char* code) { return of_code(exchanges(record()), code); }

  // The control `id` of the shown dialog `frame`.
  static const Json& control(const Json& dump, int frame, int id) {
    static const Json none;
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : none;
  }
  static void press(GuiProcess& gui, int frame, int id) {
    EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " " + std::to_string(id))) << id;
  }
  // `n` steps of a spin field up (n > 0) or down.
  static void spin(GuiProcess& gui, int id, int n) {
    for (int i = 0; i < std::abs(n); ++i)
      ASSERT_TRUE(gui.act("key " + std::to_string(kConnect) + " " + std::to_string(id) + (n > 0 ? " Up" : " Down")));
  }
  // Answers the box shown, which must hold `text`; a step named `step`
  // first when one is given.
  void answer_box(GuiProcess& gui, const std::string& text, const std::string& step = "") {
    kvxtest::GuiWant box;
    box.kind = kvxtest::GuiWant::Kind::text;
    box.text = text;
    std::string error;
    ASSERT_TRUE(gui.await(box, 30, error)) << error;
    const Json dump = step.empty() ? gui.dump() : gui.step(artifacts_, step);
    ASSERT_FALSE(dump["boxes"].items().empty()) << kvxtest::shown_summary(dump);
    EXPECT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  }

  // The dialog of `target` made and shown on this thread while `steps`
  // drive it from the moment its frame is up; `opening` answers the boxes
  // it shows while it is made, before its frame comes.
  template <class Dialog>
  void driven(const char* target, int frame, const kvxtest::DriverSteps& steps,
              const kvxtest::DriverSteps& opening = {}) {
    char name[64] = {};
    std::snprintf(name, sizeof name, "%s", target);
    kvxtest::run_driven(*app_, [&] {
      Dialog dialog(nullptr, name);
      dialog.Show(0);
    }, [&](GuiProcess& gui) {
      if (opening) opening(gui);
      kvxtest::GuiWant shown;
      shown.frame = frame;
      std::string error;
      if (!gui.await(shown, 30, error)) {
        ADD_FAILURE() << error;
        return;
      }
      steps(gui);
      kvxtest::end_dialog(gui, frame);
    });
  }
  void connect(const char* target, const kvxtest::DriverSteps& steps, const kvxtest::DriverSteps& opening = {}) {
    driven<ConnectDlg>(target, kConnect, steps, opening);
  }
  void disconnect(const char* target, const kvxtest::DriverSteps& steps) {
    driven<DisconnectDlg>(target, kDisconnect, steps);
  }

  std::string artifacts_;

 private:
  int argc_ = 1;
  char name_[8] = "qlongui";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<corbel::Application> app_;
};

TEST_F(GuiConnect, AnOpenAndItsCloseReachTheServerWhichListsThemAndTheFlagsFollowTheChecks) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  connect("AG3", [&](GuiProcess& gui) {
    const Json dump = gui.step(artifacts_, "connect opened");
    EXPECT_EQ(control(dump, kConnect, kPhone)["text"].asString(), "5551234");
    EXPECT_TRUE(control(dump, kConnect, kPhone)["enabled"].asBool());
    EXPECT_EQ(control(dump, kConnect, kStartHour)["position"].asInt(), 10) << "the server's hour";
    EXPECT_EQ(control(dump, kConnect, kHours)["position"].asInt(), 1);
    EXPECT_EQ(control(dump, kConnect, kMinutes)["position"].asInt(), 0);
    EXPECT_FALSE(control(dump, kConnect, kStartAm)["visible"].asBool()) << "a 24-hour clock";
    press(gui, kConnect, kOutstanding);
    gui.step(artifacts_, "outstanding");
    press(gui, kConnect, kOk);
  });
  std::vector<Sent> sr = sent("SR");
  ASSERT_EQ(sr.size(), 2u) << record();
  for (const Sent& b : sr) {
    EXPECT_EQ(b.block.size(), 5322u);
    EXPECT_EQ(bytes::field_get(reinterpret_cast<const char*>(b.block.data() + kDestination), 64), "AG3");
    EXPECT_EQ(time_at(b, kNow), "2026-12-30 10:00:00");
    EXPECT_EQ(answer_rc(b), 0u) << record();
  }
  EXPECT_EQ(u16(sr[0], kType), 74);
  EXPECT_EQ(u16(sr[0], kFlags), 1 + 4);
  EXPECT_EQ(time_at(sr[0], kNotBefore), "2026-12-30 10:00:00");
  EXPECT_EQ(time_at(sr[0], kNotAfter), "2026-12-30 11:00:00");
  EXPECT_EQ(u16(sr[1], kType), 75);
  EXPECT_EQ(u16(sr[1], kFlags), 1 + 8) << "a single close asks for the outstanding requests too";
  EXPECT_EQ(time_at(sr[1], kExec), "2026-12-30 10:00:00");
  EXPECT_EQ(time_at(sr[1], kNotBefore), "2026-12-30 11:00:00");
  EXPECT_EQ(u16(sr[1], kNotAfter), 0xFFFF) << "indefinite";
  EXPECT_EQ(u16(sr[1], kRecurKind), 0);
  EXPECT_TRUE(sent("AE").empty()) << "the number was not changed";

  // The request handler has taken both from its queue into its database.
  const road::Ran lsrq = qlon({"LSRQ", "-L"});
  EXPECT_EQ(lsrq.rc, 0) << lsrq.out;
  const size_t open = lsrq.out.find("OPEN CONNECTION WINDOW"), close = lsrq.out.find("CLOSE CONNECTION WINDOW");
  ASSERT_NE(open, std::string::npos) << lsrq.out;
  ASSERT_NE(close, std::string::npos) << lsrq.out;
  const std::string open_rows = lsrq.out.substr(open, close - open), close_rows = lsrq.out.substr(close);
  EXPECT_NE(open_rows.find("Earliest start . . . . . . . . . : 12/30/26 - 10:00:00"), std::string::npos) << lsrq.out;
  EXPECT_NE(open_rows.find("Deadline . . . . . . . . . . . . : 12/30/26 - 11:00:00"), std::string::npos) << lsrq.out;
  EXPECT_NE(close_rows.find("Earliest start . . . . . . . . . : 12/30/26 - 11:00:00"), std::string::npos) << lsrq.out;
  EXPECT_NE(close_rows.find("NO DEADLINE"), std::string::npos) << lsrq.out;

  // Disconnect with "Recursive connection": a single close due now that
  // stops the recurrence (4); had it recurred itself, each of its
  // instances would bring the next day's window back.
  disconnect("AG3", [&](GuiProcess& gui) {
    gui.step(artifacts_, "disconnect opened");
    press(gui, kDisconnect, kRecursive);
    press(gui, kDisconnect, kOk);
  });
  sr = sent("SR");
  ASSERT_EQ(sr.size(), 3u) << record();
  EXPECT_EQ(u16(sr[2], kType), 75);
  EXPECT_EQ(u16(sr[2], kFlags), 4);
  EXPECT_EQ(u16(sr[2], kRecurKind), 0);
  EXPECT_EQ(time_at(sr[2], kExec), "2026-12-30 10:00:00");
  EXPECT_EQ(time_at(sr[2], kNotBefore), "2026-12-30 10:00:00");
  EXPECT_EQ(u16(sr[2], kNotAfter), 0xFFFF) << "indefinite";
}

// The rows of the connection window's time rules, each through the dialog on a
// target of its own with the server's clock set for it.
TEST_F(GuiConnect, TheWindowsTimesFollowTheServersClockAndTheFlagsTheChecks) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  const struct {
    const char* clock;
    int hour_steps, minute_steps, hours_steps, minutes_steps;
    bool recursive, outstanding;
    const char *start, *stop;
    uint16_t open_flags, close_flags;
  } cases[] = {
      {"2026-12-30 10:00", -1, 30, 0, 0, false, false, "2026-12-30 09:30:00", "2026-12-30 10:30:00", 1, 1},
      {"2026-12-30 10:00", -1, 29, 0, 0, true, false, "2026-12-31 09:29:00", "2026-12-31 10:29:00", 1, 2},
      {"2026-12-30 00:10", 23, 40, 0, 0, true, true, "2026-12-30 23:50:00", "2026-12-31 00:50:00", 5, 10},
      {"2026-12-30 22:30", 0, 0, 1, 45, false, true, "2026-12-30 22:30:00", "2026-12-31 01:15:00", 5, 9},
      {"2026-12-30 23:59", 0, 0, 23, 59, false, false, "2026-12-30 23:59:00", "2027-01-01 00:58:00", 1, 1},
      {"2026-12-30 08:00", 0, 0, -1, 0, false, false, "2026-12-30 08:00:00", "2026-12-30 09:00:00", 1, 1},
  };
  static_assert(std::size(cases) <= kTableTargets);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clock) + " -> " + c.start);
    const std::string target = "AGT" + std::to_string(++n);
    set_clock(c.clock);
    const size_t before = sent("SR").size();
    connect(target.c_str(), [&](GuiProcess& gui) {
      spin(gui, kStartHour, c.hour_steps);
      spin(gui, kStartMinute, c.minute_steps);
      spin(gui, kHours, c.hours_steps);
      spin(gui, kMinutes, c.minutes_steps);
      if (c.recursive) press(gui, kConnect, kRecursive);
      if (c.outstanding) press(gui, kConnect, kOutstanding);
      if (n == 1) gui.step(artifacts_, "before ok");
      press(gui, kConnect, kOk);
    });
    const std::vector<Sent> sr = sent("SR");
    ASSERT_EQ(sr.size(), before + 2) << record();
    const Sent& open = sr[before];
    const Sent& close = sr[before + 1];
    EXPECT_EQ(time_at(open, kNotBefore), c.start);
    EXPECT_EQ(time_at(open, kNotAfter), c.stop);
    EXPECT_EQ(u16(open, kFlags), c.open_flags);
    EXPECT_EQ(u16(close, kFlags), c.close_flags);
    // A recurring close is due at the stop; a single one from the stop on.
    EXPECT_EQ(time_at(close, c.recursive ? kExec : kNotBefore), c.stop);
    EXPECT_EQ(u16(close, kRecurKind), c.recursive ? 2 : 0);
    EXPECT_EQ(close.block[kRecurHours], c.recursive ? 24 : 0) << "every day";
    for (const Sent* b : {&open, &close}) EXPECT_EQ(b->block.size(), 5322u);
  }
}

// The kit's processes run on a 24-hour clock; here the start is shown as
// the locale shows times, and sent on the 24-hour clock whatever it showed.
TEST_F(GuiConnect, TheStartIsShownOnTheLocalesClockAndSentOnTheTwentyFourHourOne) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  const struct {
    const char* locale;
    const char* clock;
    int shown_hour;
    bool am_pm;
    int click;  // the AM or PM button clicked, or 0
    const char* start;
  } cases[] = {
      {kvxtest::kTwelveHourLocale, "2026-12-30 01:30", 1, true, kStartPm, "2026-12-30 13:30:00"},
      // Midnight's hour is long past at noon: tomorrow.
      {kvxtest::kTwelveHourLocale, "2026-12-30 12:05", 12, true, kStartAm, "2026-12-31 00:05:00"},
      {"de_DE.UTF-8", "2026-12-30 13:30", 13, false, 0, "2026-12-30 13:30:00"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.clock);
    ASSERT_TRUE(kvxtest::gui_locale(c.locale));
    set_clock(c.clock);
    const std::string target = "AGT" + std::to_string(++n);
    connect(target.c_str(), [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, std::string(c.locale).substr(0, 5) + " " + (c.clock + 11));
      EXPECT_EQ(control(dump, kConnect, kStartHour)["position"].asInt(), c.shown_hour);
      EXPECT_EQ(control(dump, kConnect, kStartAm)["visible"].asBool(), c.am_pm);
      EXPECT_EQ(control(dump, kConnect, kStartPm)["visible"].asBool(), c.am_pm);
      if (c.click != 0) press(gui, kConnect, c.click);
      press(gui, kConnect, kOk);
    });
    const std::vector<Sent> sr = sent("SR");
    ASSERT_GE(sr.size(), 2u) << record();
    EXPECT_EQ(time_at(sr[sr.size() - 2], kNotBefore), c.start);
  }
}

TEST_F(GuiConnect, AChangedNumberIsStoredAloneAndPutBackWhenTheOpenIsRefused) {
  // What the server keeps meanwhile (a recurring window's state) is not the
  // dialog's to write back.
  connect("AG3", [&](GuiProcess& gui) {
    auto r = stored("AG3");
    r->fixed.mob_status = 0x3;
    const char* key = "AG3";
    EXPECT_EQ(db_put(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), DBE_REPLACED);
    const std::string at = std::to_string(kConnect) + " " + std::to_string(kPhone);
    ASSERT_TRUE(gui.act("key " + at + " End"));
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(gui.act("key " + at + " Backspace"));
    ASSERT_TRUE(gui.act("text " + at + " 5559876"));
    gui.step(artifacts_, "new number");
    press(gui, kConnect, kOk);
  });
  EXPECT_EQ(phone_of("AG3"), "5559876");
  EXPECT_EQ(stored("AG3")->fixed.mob_status & 0x3, 0x3) << "the server's state kept";
  const road::Ran lstg = qlon({"LSTG", "AG3", "-L"});
  EXPECT_NE(lstg.out.find("5559876"), std::string::npos) << lstg.out;
  ASSERT_EQ(sent("SR").size(), 2u) << record();

  // The open refused because a window is open: 7804, no close, the number back.
  end_executor();
  start_executor({"--refuse", "SR#1:316B"});
  logon();
  connect("AG3", [&](GuiProcess& gui) {
    const std::string at = std::to_string(kConnect) + " " + std::to_string(kPhone);
    ASSERT_TRUE(gui.act("key " + at + " End"));
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(gui.act("key " + at + " Backspace"));
    ASSERT_TRUE(gui.act("text " + at + " 5550000"));
    press(gui, kConnect, kOk);
    answer_box(gui, "currently active");
  });
  // The executor answered the open itself, and no close followed it.
  EXPECT_TRUE(sent("SR").empty()) << record();
  EXPECT_EQ(sent("AE").size(), 2u) << "the new number, then the old one back";
  EXPECT_EQ(phone_of("AG3"), "5559876");
}

TEST_F(GuiConnect, ATargetNotOnAnAsynchronousLineShowsTheNumberGreyedAndSavesNothing) {
  connect("AG4", [&](GuiProcess& gui) {
    const Json dump = gui.step(artifacts_, "greyed");
    EXPECT_FALSE(control(dump, kConnect, kPhone)["enabled"].asBool());
    EXPECT_FALSE(control(dump, kConnect, kPhoneLabel)["enabled"].asBool());
    press(gui, kConnect, kOk);
  });
  EXPECT_TRUE(sent("AE").empty()) << record();
  EXPECT_EQ(sent("SR").size(), 2u) << record();
  // Cancel sends nothing at all.
  const size_t blocks = exchanges(record()).size();
  connect("AG4", [&](GuiProcess& gui) { press(gui, kConnect, kCancel); });
  const std::vector<Sent> after = exchanges(record());
  ASSERT_GE(after.size(), blocks);
  for (size_t i = blocks; i < after.size(); ++i) EXPECT_NE(after[i].code, "SR") << "Cancel sent a request";
}

// The open as the dialog sends it for a user whose profile gives no right:
// the server refuses it, the dialog says so and sends no close.
TEST_F(GuiConnect, TheServerRefusesTheOpenOfAUserWithoutTheRightAsTheDialogSendsIt) {
  end_executor();
  start_executor({});
  logon(kLow, kLowPwd);
  // Nor may the user read the target record: the dialog says so and opens
  // with the number greyed.
  connect("AG5", [&](GuiProcess& gui) {
    const Json dump = gui.step(artifacts_, "low user");
    EXPECT_FALSE(control(dump, kConnect, kPhone)["enabled"].asBool());
    press(gui, kConnect, kOk);
    answer_box(gui, "Unable to access the server.");
  }, [&](GuiProcess& gui) { answer_box(gui, "Failed to read in the target configuration."); });
  const std::vector<Sent> qe = sent("QE");
  ASSERT_EQ(qe.size(), 1u) << record();
  EXPECT_EQ(answer_rc(qe[0]), RB_RC_NOT_AUTH);
  const std::vector<Sent> sr = sent("SR");
  ASSERT_EQ(sr.size(), 1u) << "no close after a refused open" << record();
  EXPECT_EQ(u16(sr[0], kType), 74);
  EXPECT_EQ(answer_rc(sr[0]), RB_RC_NOT_AUTH) << record();
  const road::Ran lsrq = qlon({"LSRQ", "*", "-Q"});
  EXPECT_EQ(lsrq.out.find("AG5"), std::string::npos) << lsrq.out;
}

// Once the scheduler has opened the window (its state bit 0x80 kept in the
// target record), another open is the server's to refuse: the dialog shows
// 7804 and sends no close.
TEST_F(GuiConnect, ASecondConnectWhileTheWindowIsOpenIsRefusedByTheServerAndSendsNoClose) {
  connect("AG4", [&](GuiProcess& gui) { press(gui, kConnect, kOk); });
  ASSERT_EQ(sent("SR").size(), 2u) << record();
  EXPECT_TRUE(kvxtest::gui_wait([&] { return (stored("AG4")->fixed.mob_status & kWindowOpen) != 0; }, 60))
      << "the scheduler opened the window" << log();
  connect("AG4", [&](GuiProcess& gui) {
    press(gui, kConnect, kOk);
    answer_box(gui, "currently active", "window active");
  });
  const std::vector<Sent> sr = sent("SR");
  ASSERT_EQ(sr.size(), 3u) << "no close after the refused open" << record();
  EXPECT_EQ(u16(sr[2], kType), 74);
  EXPECT_EQ(answer_rc(sr[2]), 0x316Bu) << record();
  EXPECT_NE(log().find("KVXRB170I"), std::string::npos) << log();
}

}  // namespace
