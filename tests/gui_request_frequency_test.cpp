// How a request recurs, chosen and changed in the GUI: the frequency
// dialog over a record of the test's own (what it shows, enables and
// writes back), and on the person's path through real qlongui processes
// against a real server, with the command line as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/road.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_road.h"
#include "tests/support/schedule_steps.h"
#include "tests/support/gui_session.h"
#include "tests/support/rq_tree.h"
#include "tests/support/test_clock.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/reqid.h"
#include "ui/cmdialogs/mrxgifri.h"
#include "ui/request_monitor/mrxgireq.h"
#include "ui/request_monitor/mrxgirsh.h"
#include "ui/request_monitor/mrxgirsi.h"
#include "ui/request_monitor/mrxgisdt.h"
#include "platform/test_install.h"

using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

// The scripts below also write this dialog as the literal 1382 and its day list as 5382, so a
// change of either id has to be made in the named constants and in those strings.
constexpr int kFrame = FrequencyReqWnd::kDialogId;
constexpr int kOk = 4001, kCancel = 2;
// The seven day boxes have consecutive ids from Monday to Sunday: 5375 is Monday, 5375 + 4 = 5379
// Friday and 5375 + 6 = 5381 Sunday. GuiRecurrence computes a box as kMon plus a day index and
// depends on that run being unbroken.
constexpr int kOnce = 5371, kWeek = 5372, kMonth = 5373, kDate = 5384, kTime = 5385, kMon = 5375, kFri = 5379,
              kSun = 5381, kList = 5382, kAdd = 4104, kRemove = 4055, kDay = 5383, kYears = 5386, kMonths = 5388,
              kDays = 5390, kHours = 4350, kMinutes = 4348, kExpiry = 5392, kSchedule = 5365, kOverlap = 5393,
              kSeverityLabel = 6343, kSeverity = 5395;

std::string click(int id) { return "click " + std::to_string(kFrame) + " " + std::to_string(id); }
std::string up(int id) { return "key " + std::to_string(kFrame) + " " + std::to_string(id) + " Up"; }
// The list is addressed by row, counted from 0, while days count from 1: day 31 is row 30.
std::string day(int d) { return "select " + std::to_string(kFrame) + " " + std::to_string(kDay) + " " + std::to_string(d - 1); }
// Day 1 is the highest bit and each later day one bit lower: day 15 is 0x00020000 and day 31 is
// 0x00000002. The lowest bit is thus no day of a month. The argument must be at least 1, since a
// shift by a negative count is undefined.
constexpr uint32_t bit_of(int d) { return 0x80000000u >> (d - 1); }

// Builds the record the dialog edits. As the cases below show, kind 2 is days of the week, 3 days
// of the month, 5 a date interval and 6 a time interval, while 0, 1, 4 and 7 open as once. In the
// week byte Monday is 0x80 and Friday 0x08, so both together are 0x88.
freq_req freq(uint16_t kind, uint8_t week, uint32_t month, std::initializer_list<uint8_t> interval = {},
                uint8_t overlap = 0, uint8_t severity = 0, sched_time expiry = {}) {
  freq_req r{};
  r.kind = kind;
  r.week_days = week;
  r.month_days = month;
  size_t i = 0;
  // The bytes stand in the order years, months, days, hours, minutes, seconds. Nothing here checks
  // the length of the list: callers give either no bytes, which leaves the interval zero, or six.
  for (uint8_t b : interval) r.interval[i++] = b;
  r.expiry = expiry;
  r.setting22 = overlap;
  r.setting24 = severity;
  return r;
}

// The frequency dialog in the test's own process; no server is asked.
class GuiFrequency : public gui_session::GuiSession {
 protected:
  // The server and administrator names given here are repeated as literals in unknown_request, in
  // the plan trees and in the commands that submit requests, so they have to change together.
  GuiFrequency() : GuiSession({"GFQSRV", "GFQNET", "GFQALL", "GFQADM", "gfq-pw-1", "GFQNONE", "GFQLOW", "gfq-low-1"}) {}
  void SetUp() override {
    GuiSession::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone. Without this check the
    // GUI would be started on a session that was not set up.
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    gui_app_.start();
    OS_GET_DATETIME_FORMAT(tws->datetime_format);
    artifacts_ = kvxtest::current_gui_artifacts();
  }
  void TearDown() override {
    GuiSession::TearDown();
    gui_app_.stop();
  }
  // The result refers into the dump, so the dump has to outlive it. A temporary such as gui.dump()
  // may be passed only if the value is used up within the same full expression, as the Undefined
  // check of the expiry test does.
  static const Json& control(const Json& dump, int id) {
    static const Json none;
    const Json* f = kvxtest::shown_frame(dump, kFrame);
    return f != nullptr ? (*f)["controls"].withId(id) : none;
  }
  // Returns the lines in the order the list shows them. A hidden dialog and an empty list both
  // give an empty vector, so an expected empty list does not by itself show that the dialog is up.
  static std::vector<std::string> listed(const Json& dump) {
    std::vector<std::string> out;
    const Json* f = kvxtest::shown_frame(dump, kFrame);
    if (f != nullptr)
      for (const Json& line : (*f)["controls"].withId(kList)["lines"].items()) out.push_back(line.asString());
    return out;
  }

  kvxtest::OwnGuiApp gui_app_;
  std::string artifacts_;
};

// Each case hands the dialog a pointer to its own record, plays its clicks, compares the controls
// with the lists of the case and ends the dialog. The record is compared after the dialog has
// closed, which shows both what OK wrote and what Cancel left alone.
TEST_F(GuiFrequency, TheWorkingCopyFollowsEachChoiceAndOnlyOkWritesItBack) {
  const sched_time expiry{2040, 6, 1, 12, 0, 0, 0};
  // The lists of enabled and greyed controls name just the controls that matter to a case; others
  // go unchecked. The list of selected kinds is complete: a kind button that is not in it must be
  // unchecked.
  struct Case {
    const char* name;
    freq_req given;
    // Limits the kinds on offer: 0 offers the five of them, 1 greys once and the time interval, 2
    // leaves the time interval alone. The reschedule tests meet the same two limits on recurring
    // requests.
    uint16_t restriction;
    std::vector<std::string> acts;
    std::vector<int> selected, enabled, greyed;
    std::vector<std::pair<int, std::string>> texts;
    std::vector<std::string> days;  // the day list at the end
    int end;                        // OK or Cancel
    freq_req written;
  };
  // Monday and Friday (0x80 | 0x08), the overlap mark, a severity and an expiration are all set,
  // so the Cancel case would notice a change to any of these fields.
  const freq_req weekly = freq(2, 0x88, 0, {}, 1, 8, expiry);
  // The interval cases show which bytes belong to which kind. From 1,2,3,4,5,6 the date interval
  // with one Up on years and one on days gives 2,2,4,4,5,6: the time bytes are kept although the
  // hours field shows 0. The time interval with one Up on minutes gives 1,2,3,4,6,0: the date
  // bytes are kept and the seconds are written as 0.
  const std::vector<Case> cases{
      {"cancel after edits leaves the record byte for byte", weekly, 0,
       {click(kSun), click(kMonth), day(31), click(kAdd), click(kDate), up(kYears), click(kOverlap), click(kOnce)},
       {kOnce}, {}, {kOverlap, kSeverity, kSeverityLabel, kSchedule}, {}, {"31"}, kCancel, weekly},
      {"type 0 opens as once, month days cleared, week days kept", freq(0, 0x40, bit_of(3)), 0, {}, {kOnce},
       {kOnce, kWeek, kMonth, kDate, kTime},
       {kOverlap, kSeverity, kSeverityLabel, kSchedule, kMon, kList, kAdd, kRemove, kDay, kYears, kHours},
       {{kExpiry, "Undefined"}}, {}, kOk, freq(0, 0x40, 0)},
      {"type 4 opens as once", freq(4, 0, 0), 0, {}, {kOnce}, {}, {kOverlap, kSchedule}, {}, {}, kOk,
       freq(4, 0, 0)},
      {"type 7 opens as once", freq(7, 0, 0), 0, {}, {kOnce}, {}, {kOverlap, kSchedule}, {}, {}, kOk,
       freq(7, 0, 0)},
      {"day 31 is bit 1 and a day added twice stands once", freq(3, 0, 0), 0,
       {day(31), click(kAdd), click(kAdd)}, {kMonth}, {kList, kAdd, kDay, kRemove, kOverlap, kSchedule},
       {kMon, kYears, kHours}, {}, {"31"}, kOk, freq(3, 0, 0x00000002)},
      {"removing every day empties the list and greys Remove", freq(3, 0, bit_of(1) | bit_of(15)), 0,
       {"click 1382 5382 0", "click 1382 5382 1 ctrl", click(kRemove)}, {kMonth}, {kList, kAdd}, {kRemove}, {}, {},
       kOk, freq(3, 0, 0)},
      {"days are kept when the kind changes", freq(2, 0x80, 0), 0,
       {click(kFri), click(kMonth), day(15), click(kAdd), click(kDate)}, {kDate}, {kYears, kMonths, kDays},
       {kMon, kList, kHours, kMinutes}, {}, {"15"}, kOk, freq(5, 0x88, bit_of(15))},
      {"a date interval keeps the record's time bytes", freq(5, 0, 0, {1, 2, 3, 4, 5, 6}), 0,
       {up(kYears), up(kDays)}, {kDate}, {kYears}, {kHours}, {{kYears, "2"}, {kDays, "4"}, {kHours, "0"}}, {}, kOk,
       freq(5, 0, 0, {2, 2, 4, 4, 5, 6})},
      {"a time interval takes hours and minutes and seconds 0", freq(6, 0, 0, {1, 2, 3, 4, 5, 6}), 0,
       {up(kMinutes)}, {kTime}, {kHours, kMinutes}, {kYears}, {{kMinutes, "6"}, {kYears, "0"}}, {}, kOk,
       freq(6, 0, 0, {1, 2, 3, 4, 6, 0})},
      {"empty choices are accepted", freq(2, 0, 0), 0, {}, {kWeek}, {kMon, kSun}, {kList}, {}, {}, kOk,
       freq(2, 0, 0)},
      {"a severity outside the table shows NORMAL and is written 0", freq(2, 0x02, 0, {}, 0, 5), 0, {},
       {kWeek}, {kSeverity}, {}, {{kSeverity, "NORMAL"}}, {}, kOk, freq(2, 0x02, 0)},
      {"a known severity and the overlap box are shown and kept", freq(2, 0x02, 0, {}, 1, 12, expiry), 0, {},
       {kWeek}, {kOverlap}, {}, {{kSeverity, "SEVERE"}}, {}, kOk, freq(2, 0x02, 0, {}, 1, 12, expiry)},
      {"restriction 2: the time interval alone", freq(6, 0, 0, {0, 0, 0, 1, 0, 0}), 2, {}, {kTime},
       {kTime, kHours, kMinutes},
       {kOnce, kWeek, kMonth, kDate, kMon, kSun, kList, kAdd, kRemove, kDay, kYears, kMonths, kDays}, {}, {}, kOk,
       freq(6, 0, 0, {0, 0, 0, 1, 0, 0})},
      {"restriction 1: never once nor a time interval", freq(2, 0x80, 0), 1, {click(kDate)}, {kDate},
       {kWeek, kMonth, kDate, kYears}, {kOnce, kTime, kHours, kMinutes}, {}, {}, kOk, freq(5, 0x80, 0)},
      {"once greys severity and overlap until another kind is chosen", freq(1, 0, 0), 0, {click(kWeek)},
       {kWeek}, {kOverlap, kSeverity, kSeverityLabel, kSchedule, kMon}, {}, {}, {}, kOk, freq(2, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the dialog writes through the pointer it is given, while the case must keep
    // its starting record.
    freq_req r = c.given;
    FrequencyReqWnd dialog(nullptr, &r, 3012, c.restriction);
    kvxtest::show_driven(gui_app_.app(), dialog, kFrame, [&](GuiProcess& gui) {
      // EXPECT rather than ASSERT lets the lambda go on to the click that ends the dialog. An
      // ASSERT would return from the lambda alone, with the dialog still open.
      for (const std::string& act : c.acts) EXPECT_TRUE(gui.act(act)) << act;
      const Json dump = gui.step(artifacts_, c.name);
      for (int id : c.selected) EXPECT_TRUE(control(dump, id)["checked"].asBool()) << id;
      // The kinds exclude one another, so each of the five buttons that the case does not name as
      // selected must be off. This catches an old kind left checked beside the new one.
      for (int id : {kOnce, kWeek, kMonth, kDate, kTime}) {
        if (std::find(c.selected.begin(), c.selected.end(), id) == c.selected.end()) {
          EXPECT_FALSE(control(dump, id)["checked"].asBool()) << id;
        }
      }
      for (int id : c.enabled) EXPECT_TRUE(control(dump, id)["enabled"].asBool()) << id;
      for (int id : c.greyed) EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
      for (const auto& [id, text] : c.texts) EXPECT_EQ(control(dump, id)["text"].asString(), text) << id;
      EXPECT_EQ(listed(dump), c.days);
      // The end value serves twice: it is the id of the button clicked here, 4001 for OK or 2 for
      // Cancel, and the result that the dialog must report once it has closed.
      EXPECT_TRUE(gui.act(click(c.end)));
      kvxtest::end_dialog(gui, kFrame);
    });
    EXPECT_EQ(dialog.GetResult(), c.end);
    // The comparison covers the whole record byte for byte, including the expiration, which the
    // message does not print. std::hex stays in force after the month value, so the interval,
    // overlap and severity figures of a failure message are hexadecimal too.
    EXPECT_EQ(std::memcmp(&r, &c.written, sizeof r), 0)
        << "kind " << r.kind << " week " << int(r.week_days) << " month " << std::hex << r.month_days << " interval "
        << int(r.interval[0]) << "," << int(r.interval[1]) << "," << int(r.interval[2]) << "," << int(r.interval[3])
        << "," << int(r.interval[4]) << "," << int(r.interval[5]) << " overlap " << int(r.setting22) << " severity "
        << int(r.setting24);
  }
}

// Starts from a weekly record without an expiration. The expiry dialog is opened from the
// frequency dialog, its year raised by one and both closed with OK, after which the record must
// hold next year and be otherwise weekly on Monday as before.
TEST_F(GuiFrequency, AnUnsetExpirationOpensTheExpiryDialogOnTodayAndItsDateIsWritten) {
  freq_req r = freq(2, 0x80, 0);
  FrequencyReqWnd dialog(nullptr, &r, 3012, 0);
  kvxtest::show_driven(gui_app_.app(), dialog, kFrame, [&](GuiProcess& gui) {
    EXPECT_EQ(control(gui.dump(), kExpiry)["text"].asString(), "Undefined");
    ASSERT_TRUE(gui.act(click(kSchedule)));
    ASSERT_FALSE(kvxtest::wait_frame(gui, 1035).isNull());
    // The Up key on 4011 raises the year by one, which the year check after the dialog relies on.
    // The last click closes the expiry dialog with OK, so the dump that follows shows the
    // frequency dialog with the date taken over.
    for (const char* act : {"click 1035 4290", "click 1035 4262", "key 1035 4011 Up", "click 1035 4001"})
      ASSERT_TRUE(gui.act(act)) << act;
    const Json dump = gui.step(artifacts_, "expiry set");
    EXPECT_NE(control(dump, kExpiry)["text"].asString(), "Undefined");
    EXPECT_TRUE(gui.act(click(kOk)));
    kvxtest::end_dialog(gui, kFrame);
  });
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  // tm_year counts from 1900. For a run in 2030 it is 130, and 130 + 1900 + 1 gives the expected
  // 2031.
  EXPECT_EQ(r.expiry.year, today.tm_year + 1900 + 1);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.week_days, 0x80);
}

// The recurrence detail dialogs over records of the test's own: what each
// kind shows, all of it disabled, whatever the mode.
TEST_F(GuiFrequency, EachDetailDialogShowsItsKindsValuesAndNothingCanBeChanged) {
  const sched_time expiry{2040, 6, 1, 12, 0, 0, 0};
  struct Case {
    const char* name;
    // Decides which of the three dialog classes is built below. An interval by date and one by
    // time share kind 5, since one dialog shows both.
    int kind;  // 2 week, 3 month, 5 interval
    req_sub_info info;
    DialogMode mode;
    std::vector<int> checked, unchecked, greyed;
    std::vector<std::pair<int, std::string>> texts;
    std::vector<std::string> days;
  };
  // Starts from a zeroed record and lets the case set just the fields it is about, so that what a
  // dialog shows beyond them comes from zeros.
  const auto info = [&](std::function<void(req_sub_info&)> fill) {
    req_sub_info r{};
    fill(r);
    return r;
  };
  // Weekdays have one byte each, at index 0 for Monday to 6 for Sunday, holding the same bit as in
  // the week byte of the frequency record. Index 4 with 0x08 must check box 5430 + 4 = 5434, and
  // index 6 with 0x02 box 5436. An interval shows its parts joined by plus signs: 7 days read "7 +
  // 0 + 0", and 2 hours, 30 minutes and 9 seconds read "2 + 30", without the seconds.
  const std::vector<Case> cases{
      {"Mon and Fri marked, every box disabled", 2, info([&](req_sub_info& r) {
         r.weekly = 1;
         r.days[0] = 0x80;
         r.days[4] = 0x08;
         r.expiry = expiry;
       }), 3, {5430, 5434}, {5431, 5432, 5433, 5435, 5436}, {5430, 5431, 5432, 5433, 5434, 5435, 5436},
       {{5442, ""}}, {}},
      {"an editable mode is still read-only", 2, info([](req_sub_info& r) {
         r.weekly = 1;
         r.days[6] = 0x02;
       }), 1, {5436}, {5430}, {5436, 5430}, {{5442, "Undefined"}}, {}},
      {"days 1, 15 and 31 listed in order", 3, info([](req_sub_info& r) {
         r.monthly = 1;
         r.month_mask = bit_of(31) | bit_of(1) | bit_of(15);
       }), 3, {}, {}, {5429}, {{5442, "Undefined"}}, {"1", "15", "31"}},
      {"bit 0 alone is no day", 3, info([](req_sub_info& r) {
         r.monthly = 1;
         r.month_mask = 0x1;
       }), 1, {}, {}, {5429}, {}, {}},
      {"a date interval", 5, info([](req_sub_info& r) {
         r.interval = r.interval_date = 1;
         r.intervals[2] = 7;
       }), 3, {5438}, {5440}, {5438, 5440}, {{5439, "7 + 0 + 0"}, {5441, ""}}, {}},
      {"a time interval", 5, info([](req_sub_info& r) {
         r.interval = r.interval_time = 1;
         r.intervals[3] = 2;
         r.intervals[4] = 30;
         r.intervals[5] = 9;
       }), 3, {5440}, {5438}, {5438, 5440}, {{5439, ""}, {5441, "2 + 30"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    req_sub_info r = c.info;
    // The dialogs are held through their common base so that one driving lambda serves them. The
    // frame id is set in the same branch as the dialog, because the lambda finds the controls
    // through it.
    std::unique_ptr<MoraDlg> dialog;
    int frame = 0;
    if (c.kind == 2) {
      dialog = std::make_unique<SubInfoWeekDetailsDlg>(nullptr, &r, c.mode);
      frame = SubInfoWeekDetailsDlg::kDialogId;
    } else if (c.kind == 3) {
      dialog = std::make_unique<SubInfoMontDetailsDlg>(nullptr, &r, c.mode);
      frame = SubInfoMontDetailsDlg::kDialogId;
    } else {
      dialog = std::make_unique<SubInfoIntDetailsDlg>(nullptr, &r, c.mode);
      frame = SubInfoIntDetailsDlg::kDialogId;
    }
    kvxtest::show_driven(gui_app_.app(), *dialog, frame, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, c.name);
      const Json& f = *kvxtest::shown_frame(dump, frame);
      for (int id : c.checked) EXPECT_TRUE(f["controls"].withId(id)["checked"].asBool()) << id;
      for (int id : c.unchecked) EXPECT_FALSE(f["controls"].withId(id)["checked"].asBool()) << id;
      for (int id : c.greyed) EXPECT_FALSE(f["controls"].withId(id)["enabled"].asBool()) << id;
      for (const auto& [id, text] : c.texts) {
        // An empty expected text has a special meaning for 5442, the expiration: a date is shown,
        // but its wording is not pinned down, so it must merely differ from "Undefined". For other
        // controls an empty text means exactly empty, as for 5441 in the date interval case.
        if (text.empty() && id == 5442) {
          EXPECT_NE(f["controls"].withId(id)["text"].asString(), "Undefined");
        } else {
          EXPECT_EQ(f["controls"].withId(id)["text"].asString(), text) << id;
        }
      }
      std::vector<std::string> days;
      // The day list is read in each of the dialogs. The weekly and interval cases expect no lines
      // from it; the monthly ones expect the days in ascending order, whatever the order in which
      // their bits were set.
      for (const Json& line : f["controls"].withId(5429)["lines"].items()) days.push_back(line.asString());
      EXPECT_EQ(days, c.days);
      EXPECT_TRUE(gui.act("click " + std::to_string(frame) + " 4001"));
      kvxtest::end_dialog(gui, frame);
    });
  }
}

// The submission information of requests the server holds, read in the
// test's own process on its session, and the detail dialog of each kind.
class GuiSubmissionInfo : public GuiFrequency {
 protected:
  void SetUp() override {
    GuiFrequency::SetUp();
    if (HasFatalFailure()) return;
    // The product's pass: within a short one the scheduler runs the
    // recurring request that starts at once, and its next instance is
    // made before the requests are counted.
    std::ofstream(dir() / ".platform" / "platform.ini", std::ios::app) << "\n[scheduler]\npass ms = 5000\n";
    // The pass length is appended to the settings before the server and the agent start. The
    // executor follows, and the logon comes last because it needs both of them up.
    start_server_and_agent();
    if (HasFatalFailure()) return;
    start_executor({});
    logon();
  }
  // The request list's rows, as the request window reads them.
  std::vector<req_entry> requests() {
    RequestSequence rows(100, 50);
    unsigned short n = 0;
    // A copy of the request window's own default filter, so that the tests work on the rows a user
    // would see there.
    rb_filter_req f = request_window_defaults().filter;
    // The ASSERT macros cannot be used in a function that returns a value. A failed read is
    // therefore recorded as a failure, and the function still returns whatever rows the sequence
    // holds.
    EXPECT_EQ(rbapi_get_requests(&rows, &n, &f, 17, nullptr, 7151), 0) << log();
    std::vector<req_entry> out;
    // The entries are copied out because the sequence is local and ends with this function.
    for (unsigned i = 0; i < rows.count_item(); ++i) out.push_back(*rows.at(i));
    return out;
  }
  // A row's request id, its number and the occurrence of a recurring request.
  static_assert(sizeof(req_id) == sizeof(req_entry::key));
  // The key of a row is the raw bytes of a request id, which the size assertion above guards.
  // Copying them into a real req_id avoids reading the array through a pointer of another type.
  static req_id id_of(const req_entry& r) {
    req_id id;
    std::memcpy(&id, r.key, sizeof id);
    return id;
  }
  static uint32_t number(const req_entry& r) { return id_of(r).seq_no; }
  static uint16_t occurrence(const req_entry& r) { return id_of(r).recursion_no; }
  // The rows as "number.occurrence status" a line, for a failure's message.
  static std::string listed(const std::vector<req_entry>& rows) {
    std::string out;
    for (const req_entry& r : rows)
      out += std::to_string(number(r)) + "." + std::to_string(occurrence(r)) + " status " + std::to_string(r.status) +
             "\n";
    return out;
  }
  // The newest occurrence of each request, in the order of their numbers: a
  // recurring request that ran already lists its ended occurrence beside
  // its next one.
  static std::vector<req_entry> newest_of_each(std::vector<req_entry> rows) {
    // Sorting by number and then by occurrence puts the newest row of a request last in its group,
    // and the loop below keeps that last one. Rows 5.1, 1.0 and 5.0 become 1.0, 5.0, 5.1 and then
    // 1.0, 5.1. The rows are taken by value, so the caller's list keeps its order for the failure
    // message.
    std::sort(rows.begin(), rows.end(), [](const req_entry& a, const req_entry& b) {
      return std::pair(number(a), occurrence(a)) < std::pair(number(b), occurrence(b));
    });
    std::vector<req_entry> newest;
    for (const req_entry& r : rows) {
      // The same number as the row before means a later occurrence of the same request, so it
      // replaces that row instead of adding one.
      if (!newest.empty() && number(newest.back()) == number(r))
        newest.back() = r;
      else
        newest.push_back(r);
    }
    return newest;
  }
  // A request the server does not have.
  static req_entry unknown_request() {
    // The id starts zeroed, so the bytes after the six copied letters of each name are zero. The
    // number 999 is far above those used here: a handful of submitted requests counted from 1, and
    // the plans 7 and 8.
    req_id id{};
    std::memcpy(id.user, "GFQADM", 6);
    std::memcpy(id.server, "GFQSRV", 6);
    id.seq_no = 999;
    req_entry gone{};
    std::memcpy(gone.key, &id, sizeof id);
    return gone;
  }
  // The text of the box that comes within `seconds`, answered OK; "" when
  // none comes.
  static std::string answer_box(GuiProcess& gui, int seconds = 30) {
    Json dump;
    // The lambda stores each dump in the outer variable, so the dump that ended the wait is also
    // the one the box's text and id are read from. Just the first box is answered; a second one
    // would need another call.
    if (!kvxtest::gui_wait([&] { return !(dump = gui.dump())["boxes"].items().empty(); }, seconds)) return "";
    const std::string text = dump["boxes"][0]["text"].asString();
    EXPECT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    return text;
  }
  static std::string text(const Json& dump, int id) {
    // A dialog that is not shown gives the words "no dialog" rather than an empty text. Otherwise
    // the checks that expect an empty field would also pass with no dialog on the screen.
    const Json* f = kvxtest::shown_frame(dump, SubInfoDlg::kDialogId);
    return f != nullptr ? (*f)["controls"].withId(id)["text"].asString() : "no dialog";
  }
};

// One request per kind of recurrence is submitted through the command line. The submission dialog
// is then opened on each listed row, and its texts, the state of Details... and the dialog behind
// that button are compared with the options used.
TEST_F(GuiSubmissionInfo, EachRequestShowsHowItWasSubmittedAndDetailsOpenItsKindsDialog) {
  struct Case {
    const char* name;
    std::vector<std::string> options;  // of INV
    std::string frequency;
    int details;  // the detail dialog Details... opens, 0 when it is disabled
    std::vector<std::pair<int, std::string>> texts;
  };
  const std::vector<Case> cases{
      {"once", {}, "Once", 0,
       {{SubInfoDlg::kStartingMode, "Released"}, {SubInfoDlg::kProcedure, "None"}, {SubInfoDlg::kTarget, "None"},
        {SubInfoDlg::kDisconnected, "Connected"}, {SubInfoDlg::kPriority, "No"},
        {SubInfoDlg::kNotAfter, "Undefined"}}},
      {"weekly, held", {"-RW", "1,5", "-Q"}, "Days of week", SubInfoWeekDetailsDlg::kDialogId,
       {{SubInfoDlg::kStartingMode, "Held"}}},
      {"monthly", {"-RM", "1,15,31"}, "Days of month", SubInfoMontDetailsDlg::kDialogId, {}},
      {"by date interval", {"-RD", "7,0,0"}, "Interval", SubInfoIntDetailsDlg::kDialogId, {}},
      {"by time interval, priority", {"-RT", "02:30:00", "-H"}, "Interval", SubInfoIntDetailsDlg::kDialogId,
       {{SubInfoDlg::kPriority, "Yes"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"INV", "-W", "GFQSRV", "-D", "12/31/30", "-T", "09:30"};
    // Cutting the words to three leaves INV -W GFQSRV and drops the date and time, so the request
    // with -H starts at once. The others are dated at the end of 2030.
    if (std::find(c.options.begin(), c.options.end(), "-H") != c.options.end()) words.resize(3);
    words.insert(words.end(), c.options.begin(), c.options.end());
    const road::Ran r = qlon(words);
    ASSERT_EQ(r.rc, 0) << c.name << r.out << log();
  }
  // The priority case starts at once and recurs: on a loaded machine it may
  // have run, and made its next occurrence, before the first look.
  std::vector<req_entry> listed_now, rows;
  // The condition assigns both lists on each try, so the message after a timeout shows the last
  // listing read. Rows and cases can be paired by index afterwards because requests are numbered
  // in the order they were submitted and newest_of_each sorts by number.
  ASSERT_TRUE(kvxtest::gui_wait([&] { return (rows = newest_of_each(listed_now = requests())).size() == cases.size(); },
                                60))
      << listed_now.size() << " rows:\n" << listed(listed_now) << qlon({"LSRQ", "*"}).out << log();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    SubInfoDlg dialog(nullptr, &rows[i], 1);
    kvxtest::show_driven(gui_app_.app(), dialog, SubInfoDlg::kDialogId, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, c.name);
      EXPECT_EQ(text(dump, SubInfoDlg::kFrequency), c.frequency);
      EXPECT_EQ(text(dump, SubInfoDlg::kApplication), "CLI");
      EXPECT_EQ(text(dump, SubInfoDlg::kTimeReference), "Local time at origin");
      EXPECT_NE(text(dump, SubInfoDlg::kSubmitted), "Immediately");
      for (const auto& [id, t] : c.texts) EXPECT_EQ(text(dump, id), t) << id;
      const Json* f = kvxtest::shown_frame(dump, SubInfoDlg::kDialogId);
      ASSERT_NE(f, nullptr);
      // Details... must be enabled exactly for the cases that recur; the single request has 0 here
      // and must show the button disabled.
      EXPECT_EQ((*f)["controls"].withId(SubInfoDlg::kDetails)["enabled"].asBool(), c.details != 0);
      for (int id : {SubInfoDlg::kFrequency, SubInfoDlg::kProcedure})
        EXPECT_TRUE((*f)["controls"].withId(id)["readOnly"].asBool()) << id;
      // The detail dialog is opened from within the submission dialog, so it is closed and its end
      // awaited before OK is clicked on the submission dialog. 1330 and 6025 are written as
      // numbers here, while the checks use the named ids.
      if (c.details != 0) {
        EXPECT_TRUE(gui.act("click 1330 6025"));
        EXPECT_FALSE(kvxtest::wait_frame(gui, c.details).isNull());
        gui.step(artifacts_, std::string(c.name) + " details");
        EXPECT_TRUE(gui.act("click " + std::to_string(c.details) + " 4001"));
        kvxtest::end_dialog(gui, c.details);
      }
      EXPECT_TRUE(gui.act("click 1330 4001"));
      kvxtest::end_dialog(gui, SubInfoDlg::kDialogId);
    });
  }
}

TEST_F(GuiSubmissionInfo, ARequestTheServerCannotReadShowsItsBoxAndNoDetails) {
  req_entry gone = unknown_request();
  std::unique_ptr<SubInfoDlg> dialog;
  // Construction and Show both run under the driver, so the error box is answered whichever of the
  // two raises it. The pointer is declared outside so that the dialog lives until run_driven has
  // returned.
  kvxtest::run_driven(gui_app_.app(), [&] {
    dialog = std::make_unique<SubInfoDlg>(nullptr, &gone, 3);
    dialog->Show(0);
  }, [&](GuiProcess& gui) {
    // The box has to be answered first: the dialog's own frame is looked for after it.
    EXPECT_TRUE(road::has(answer_box(gui), "Failed to read in the Distributions."));
    EXPECT_FALSE(kvxtest::wait_frame(gui, SubInfoDlg::kDialogId).isNull());
    const Json dump = gui.step(artifacts_, "unread");
    // The fields of an unread request differ: frequency and starting mode stay blank, while the
    // schedule field reads "Immediately". That text is therefore no sign that the request was
    // read.
    EXPECT_EQ(text(dump, SubInfoDlg::kFrequency), "");
    EXPECT_EQ(text(dump, SubInfoDlg::kStartingMode), "");
    EXPECT_EQ(text(dump, SubInfoDlg::kSchedule), "Immediately");
    EXPECT_FALSE((*kvxtest::shown_frame(dump, SubInfoDlg::kDialogId))["controls"].withId(SubInfoDlg::kDetails)["enabled"].asBool());
    EXPECT_TRUE(gui.act("click 1330 4001"));
    kvxtest::end_dialog(gui, SubInfoDlg::kDialogId);
  });
}

// The reschedule dialog in the test's own process over requests the
// server holds, with the executor's recording as the oracle of what OK
// sends.
class GuiReschedule : public GuiSubmissionInfo {
 protected:
  // The dialogs start their date displays at today and compare with it:
  // the clock is held at a moment before the requests' dates (2030), so
  // that what the cases show does not depend on the day they run.
  void SetUp() override {
    GuiSubmissionInfo::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(kvx_test::set_clock(dir(), kToday), 0);
  }
  static constexpr std::time_t kToday = 1875009600;  // 2029-06-01 12:00:00 UTC
  // The request the server numbered `seq`, once listed.
  req_entry request(uint32_t seq) {
    // The comma expression stores the matching row and then yields true, which ends the wait. If
    // the number is not listed within 60 seconds a failure is recorded and a zeroed row returned,
    // with which the caller goes on.
    req_entry found{};
    EXPECT_TRUE(kvxtest::gui_wait([&] {
      for (const req_entry& r : requests())
        if (number(r) == seq) return found = r, true;
      return false;
    }, 60)) << seq << log();
    return found;
  }
  void submit(const std::vector<std::string>& options) {
    // Without options the request has no date, so callers pass one when it must stay waiting. The
    // server numbers requests in the order of these calls, starting at 1, and the tests look them
    // up by that number.
    std::vector<std::string> words{"INV", "-W", "GFQSRV"};
    words.insert(words.end(), options.begin(), options.end());
    const road::Ran r = qlon(words);
    ASSERT_EQ(r.rc, 0) << r.out << log();
  }
  // Counts the SR exchanges in the executor's recording, which is how a reschedule reaches the
  // server. The count covers the whole recording, so a check inside a loop also covers the cases
  // before it.
  size_t n_sent() { return gui_session::of_code(gui_session::exchanges(record()), "SR").size(); }
  // This overload hides the one-argument click of the namespace inside the class and its tests. A
  // click on the frequency dialog therefore has to name its frame here, as in click(1382, kMonth).
  static std::string click(int frame, int id) { return "click " + std::to_string(frame) + " " + std::to_string(id); }
  // Scheduling..., the date of the display `button` opens (a date the
  // request has) a year on, OK.
  static std::vector<std::string> a_year_on(int button) {
    // The path goes down two dialogs and back: 4250 opens the scheduling dialog 1381, whose button
    // opens the date display 1035. Up on 4011 raises the year, and the two OK clicks close the
    // inner dialog before the outer one. The "wait" entries are understood by run and are no
    // commands of the GUI driver.
    return {click(kDialog, 4250), "wait 1381", click(1381, button), "wait 1035", "key 1035 4011 Up",
            click(1035, 4001), click(1381, 4001)};
  }
  static void run(GuiProcess& gui, const std::vector<std::string>& acts) {
    for (const std::string& a : acts) {
      // An entry such as "wait 1381" is cut after its five-character prefix, and the number left
      // is the frame to wait for. Anything else is passed to the GUI as it stands.
      if (a.rfind("wait ", 0) == 0) {
        EXPECT_FALSE(kvxtest::wait_frame(gui, std::stoi(a.substr(5))).isNull()) << a;
      } else {
        EXPECT_TRUE(gui.act(a)) << a;
      }
    }
  }
  // The text of the box OK shows, answered; "" when none comes.
  static std::string box_of_ok(GuiProcess& gui) {
    // Waits 10 seconds for a box instead of the 30 that answer_box takes by default. A call where
    // OK is accepted uses up that time and returns an empty text.
    EXPECT_TRUE(gui.act(click(kDialog, 4001)));
    return answer_box(gui, 10);
  }
  static constexpr int kDialog = REQReschedule::kDialogId;
};

TEST_F(GuiReschedule, EachDateConflictOfOkIsShownAndSendsNothingAndCancelSendsNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> acts;
    std::string refusal;  // a part of the box OK shows; "" for Cancel
  };
  // Each refusal comes from moving a single date by a year. In the first case the schedule goes
  // from 01/01/30 to 01/01/31 09:00, past the not-before of 01/01/30 10:00. In the second the
  // not-before goes from 01/02/30 to 01/02/31, past the not-after of 01/03/30.
  const std::vector<Case> cases{
      {"a schedule date later than the not-before",
       {"-D", "01/01/30", "-T", "09:00", "-DB", "01/01/30", "-TB", "10:00"}, a_year_on(5365),
       "Execution date and time not before is smaller"},
      {"a not-before later than the not-after",
       {"-D", "01/01/30", "-T", "09:00", "-DB", "01/02/30", "-TB", "10:00", "-DA", "01/03/30", "-TA", "10:00"},
       a_year_on(5366), "Execution date and time not before is greater"},
      {"Cancel after Frequency... and Scheduling...", {"-D", "01/01/30", "-T", "09:00", "-RW", "1"},
       {click(kDialog, 5370), "wait 1382", click(1382, kMonth), click(1382, kAdd), click(1382, kOk),
        click(kDialog, 4250), "wait 1381", click(1381, 4001)},
       ""},
  };
  // The requests are submitted before the first dialog opens, so case i belongs to request number
  // i + 1.
  for (size_t i = 0; i < cases.size(); ++i) submit(cases[i].options);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    req_entry row = request(static_cast<uint32_t>(i + 1));
    REQReschedule dialog(nullptr, &row, nullptr);
    kvxtest::show_driven(gui_app_.app(), dialog, kDialog, [&](GuiProcess& gui) {
      run(gui, c.acts);
      gui.step(artifacts_, c.name);
      if (!c.refusal.empty()) {
        EXPECT_TRUE(road::has(box_of_ok(gui), c.refusal));
        EXPECT_NE(kvxtest::shown_frame(gui.dump(), kDialog), nullptr) << "the dialog stays";
      }
      // Cancel ends the dialog in each case. After a refusal it is still open with the conflicting
      // dates, and in the last case this click is the one under test.
      EXPECT_TRUE(gui.act(click(kDialog, 2)));
      kvxtest::end_dialog(gui, kDialog);
    });
    EXPECT_EQ(n_sent(), 0u);
  }
}

TEST_F(GuiReschedule, ARefusalIsShownAndKeepsTheDialogAndAStoppedSchedulerEndsItWith3539) {
  submit({"-D", "01/01/30", "-T", "09:00", "-RW", "1"});
  req_entry row = request(1);
  // The executor is replaced by one that refuses the first SR with 3143 and the second with 4005.
  // The row is read before that, through the session of the old executor, and a new logon is
  // needed to give the dialog a session with the new one.
  end_executor();
  start_executor({"--refuse", "SR#1:3143", "--refuse", "SR#2:4005"});
  logon();
  REQReschedule dialog(nullptr, &row, nullptr);
  kvxtest::show_driven(gui_app_.app(), dialog, kDialog, [&](GuiProcess& gui) {
    const std::string refused = box_of_ok(gui);
    EXPECT_TRUE(road::has(refused, "Validation Error: See the log for more details")) << refused;
    EXPECT_NE(kvxtest::shown_frame(gui.dump(), kDialog), nullptr) << "the dialog stays after " << refused;
    // The second OK is refused because the scheduler is stopped. This time the dialog closes by
    // itself once the box is answered, so no Cancel is clicked and its end is simply awaited.
    EXPECT_TRUE(road::has(box_of_ok(gui), "The Scheduler is not started."));
    kvxtest::end_dialog(gui, kDialog);
  });
  // The result is that of OK although both requests were refused. A caller cannot tell from 4001
  // alone that the request was rescheduled.
  EXPECT_EQ(dialog.GetResult(), 4001);
}

// Find... offers the catalog's procedures and puts the chosen one into
// the procedure field, which takes no typing; with a termination target
// the server does not know, OK shows 7594 and sends nothing, and the
// dialog stays.
TEST_F(GuiReschedule, FindChoosesTheProcedureAndAnUnknownTargetGives7594AndSendsNothing) {
  constexpr const char* kProc = "PKG.Z.PROC";
  constexpr int kFindDialog = 1308;
  const road::Ran cat = qlon({"CAT", kProc, (repos() / "termproc.sh").string()});
  ASSERT_EQ(cat.rc, 0) << cat.out << log();
  // The command catalogs the file, and its type is then set to procedure directly in the database.
  // The object has to be of that class for Find... to offer it.
  ASSERT_EQ(catalog_fill::set_obj_type(ctx_, kProc, CLASS_PROCEDURE), 0);
  submit({"-D", "01/01/30", "-T", "09:00", "-RW", "1"});
  req_entry row = request(1);
  REQReschedule dialog(nullptr, &row, nullptr);
  kvxtest::show_driven(gui_app_.app(), dialog, kDialog, [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act(click(kDialog, REQReschedule::kFind)));
    // Takes a fresh dump on each call and returns copies of the lines, so the result stays valid
    // after the dump is gone. A dialog that is not up yet gives an empty list, which keeps the
    // wait going.
    const auto offered = [&] {
      const Json dump = gui.dump();
      const Json* f = kvxtest::shown_frame(dump, kFindDialog);
      return f != nullptr ? (*f)["controls"].withId(5585)["lines"].strings() : std::vector<std::string>{};
    };
    ASSERT_TRUE(kvxtest::gui_wait([&] { return !offered().empty(); }, 30)) << kvxtest::shown_frames(gui);
    EXPECT_EQ(offered(), std::vector<std::string>{kProc});
    EXPECT_TRUE(gui.act(click(kFindDialog, 5585) + " 0"));
    EXPECT_TRUE(gui.act(click(kFindDialog, 4001)));
    kvxtest::end_dialog(gui, kFindDialog);
    // Held in a named variable because the procedure control below is a reference into it.
    Json dump = gui.dump();
    const Json& procedure = (*kvxtest::shown_frame(dump, kDialog))["controls"].withId(REQReschedule::kProcedure);
    EXPECT_EQ(procedure["text"].asString(), kProc);
    EXPECT_FALSE(procedure["enabled"].asBool()) << "no typing";
    EXPECT_TRUE(gui.act("text " + std::to_string(kDialog) + " " + std::to_string(REQReschedule::kTarget) + " NOSUCHTG"));
    gui.step(artifacts_, "unknown termination target");
    EXPECT_TRUE(road::has(box_of_ok(gui), "Termination Target doesn't exist"));
    EXPECT_NE(kvxtest::shown_frame(gui.dump(), kDialog), nullptr) << "the dialog stays";
    EXPECT_TRUE(gui.act(click(kDialog, 2)));
    kvxtest::end_dialog(gui, kDialog);
  });
  EXPECT_EQ(n_sent(), 0u);
}

// A plan with origin times whose schedule, 1 January 2030 09:00, passes
// the not-before its entry set (31 December 2029 08:00): OK shows 7598,
// sends nothing, and the dialog stays.
TEST_F(GuiReschedule, APlanWhoseStartPassesAnEntrysNotBeforeGives7598AndSendsNothing) {
  constexpr uint16_t kWaiting = 33, kPlan = 64;
  rq_tree::Tree plan{"GFQADM", "GFQSRV", 7, kPlan, kWaiting, 1, {{"E1", kWaiting, {{"GFQSRV", "GFQSRV", kWaiting}}, {}}}, {}};
  // The callback is given each record with the id of its database and changes two kinds. The root
  // record gets the schedule and the origin-time mark, and the function record of the entry gets
  // its not-before, 25 hours earlier than that schedule. Other records pass through untouched.
  plan.edit = [](int32_t db_id, rq_tree::Bytes& r) {
    if (db_id == DB_RQR) {
      const date_time sched{{2030, 1, 1}, {9, 0, 0, 0}};
      std::memcpy(&r[rhdb_root::sched], &sched, sizeof sched);
      co::bytes::store16le(&r[rhdb_root::exec_window + 16], 1);  // origin times
    } else if (db_id == DB_RQF) {
      const date_time before{{2029, 12, 31}, {8, 0, 0, 0}};
      std::memcpy(&r[rhdb_funct::exec_window], &before, sizeof before);
    }
  };
  ASSERT_EQ(rq_tree::put_tree(ctx_, plan), 0);
  // Plans put straight into the database keep the number given in the tree, so the lookup uses 7
  // and not a number handed out by the server.
  req_entry row = request(7);
  REQReschedule dialog(nullptr, &row, nullptr);
  kvxtest::show_driven(gui_app_.app(), dialog, kDialog, [&](GuiProcess& gui) {
    gui.step(artifacts_, "plan");
    // No field is changed before OK. The conflict lies in the stored plan itself, so this shows
    // that OK checks the dates of the entries and not just the ones edited in the dialog.
    EXPECT_TRUE(road::has(box_of_ok(gui), "Schedule date and time is greater than"));
    EXPECT_NE(kvxtest::shown_frame(gui.dump(), kDialog), nullptr) << "the dialog stays";
    EXPECT_TRUE(gui.act(click(kDialog, 2)));
    kvxtest::end_dialog(gui, kDialog);
  });
  EXPECT_EQ(n_sent(), 0u);
}

// A plan's entry, as the plan's open dialog hands it over (the request
// with the entry's name): its window only; Frequency..., Find... and the
// termination target stay disabled, and Cancel sends nothing.
TEST_F(GuiReschedule, APlanEntryOffersNoFrequencyFindOrTarget) {
  constexpr uint16_t kWaiting = 33, kPlan = 64;
  const rq_tree::Tree plan{
      "GFQADM", "GFQSRV", 8, kPlan, kWaiting, 1, {{"E1", kWaiting, {{"GFQSRV", "GFQSRV", kWaiting}}, {}}}, {}};
  ASSERT_EQ(rq_tree::put_tree(ctx_, plan), 0);
  req_entry row = request(8);
  // The entry's name in the row is what makes the dialog treat it as one entry of the plan; the
  // test before this one passes its row without a name and gets the whole plan. The copy stops one
  // byte short of the field and leaves the last byte as it was.
  std::strncpy(row.subreq, "E1", sizeof row.subreq - 1);
  REQReschedule dialog(nullptr, &row, nullptr);
  kvxtest::show_driven(gui_app_.app(), dialog, kDialog, [&](GuiProcess& gui) {
    const Json f = kvxtest::wait_frame(gui, kDialog);
    gui.step(artifacts_, "plan-entry");
    for (unsigned id : {REQReschedule::kFrequency, REQReschedule::kFind, REQReschedule::kTarget})
      EXPECT_FALSE(f["controls"].withId(static_cast<int>(id))["enabled"].asBool()) << id;
    EXPECT_TRUE(f["controls"].withId(4001)["enabled"].asBool());
    EXPECT_TRUE(gui.act(click(kDialog, 2)));
    kvxtest::end_dialog(gui, kDialog);
  });
  EXPECT_EQ(n_sent(), 0u);
}

TEST_F(GuiReschedule, ASingleRequestHasNoFrequencyAndARecurringOneMayChangeItsKindOnlyWithinItsClass) {
  submit({"-D", "01/01/30", "-T", "09:00"});
  submit({"-D", "01/01/30", "-T", "09:00", "-RT", "02:00:00"});
  submit({"-D", "01/01/30", "-T", "09:00", "-RD", "1,0,0"});
  struct Case {
    const char* name;
    uint32_t seq;
    bool frequency;
    std::vector<int> kinds_enabled, kinds_greyed;
  };
  // The two recurring cases match restrictions 2 and 1 of the frequency dialog. A time interval
  // may just stay one, while a date interval may become days of the week or of the month but
  // neither once nor a time interval.
  const std::vector<Case> cases{
      {"single", 1, false, {}, {}},
      {"time interval", 2, true, {kTime}, {kOnce, kWeek, kMonth, kDate}},
      {"date interval", 3, true, {kWeek, kMonth, kDate}, {kOnce, kTime}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    req_entry row = request(c.seq);
    REQReschedule dialog(nullptr, &row, nullptr);
    kvxtest::show_driven(gui_app_.app(), dialog, kDialog, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, c.name);
      const Json& f = *kvxtest::shown_frame(dump, kDialog);
      EXPECT_EQ(f["controls"].withId(5370)["enabled"].asBool(), c.frequency);
      EXPECT_TRUE(f["controls"].withId(4250)["enabled"].asBool());
      EXPECT_TRUE(f["controls"].withId(4246)["enabled"].asBool());
      EXPECT_FALSE(f["controls"].withId(5446)["enabled"].asBool());
      EXPECT_TRUE(road::has(f["controls"].withId(5448)["text"].asString(), "GFQSRV"));
      // A single request has Frequency... disabled, so the inner dialog is opened for the
      // recurring ones alone. Both dialogs are left with Cancel, the inner one first, and nothing
      // may have been sent at the end.
      if (c.frequency) {
        EXPECT_TRUE(gui.act(click(kDialog, 5370)));
        const Json freq = kvxtest::wait_frame(gui, kFrame);
        for (int id : c.kinds_enabled) EXPECT_TRUE(freq["controls"].withId(id)["enabled"].asBool()) << id;
        for (int id : c.kinds_greyed) EXPECT_FALSE(freq["controls"].withId(id)["enabled"].asBool()) << id;
        EXPECT_TRUE(gui.act(click(kFrame, 2)));
        kvxtest::end_dialog(gui, kFrame);
      }
      EXPECT_TRUE(gui.act(click(kDialog, 2)));
      kvxtest::end_dialog(gui, kDialog);
    });
  }
  EXPECT_EQ(n_sent(), 0u);
}

TEST_F(GuiReschedule, OkCompletesTheWindowAsTheRequestRecursOrNot) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string earliest, deadline;  // as LSRQ shows them after OK
  };
  // The single request gives up the times of its window: 01/02/30 10:00 becomes 00:00:00 of that
  // day, and 01/03/30 11:00 becomes 23:59:59. The weekly one was submitted without a window and
  // gets one from its schedule, 01/07/30 09:00, with a deadline that has a date but no time.
  const std::vector<Case> cases{
      {"a single request with origin times: the day's first and last second",
       {"-D", "01/01/30", "-T", "09:00", "-DB", "01/02/30", "-TB", "10:00", "-DA", "01/03/30", "-TA", "11:00"},
       "01/02/30 - 00:00:00", "01/03/30 - 23:59:59"},
      {"a weekly request: the window opens at the schedule date and time and ends that day",
       {"-D", "01/07/30", "-T", "09:00", "-RW", "1"}, "01/07/30 - 09:00:00", "01/07/30 - N/A"},
  };
  for (const Case& c : cases) submit(c.options);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    req_entry row = request(static_cast<uint32_t>(i + 1));
    REQReschedule dialog(nullptr, &row, nullptr);
    kvxtest::show_driven(gui_app_.app(), dialog, kDialog, [&](GuiProcess& gui) {
      // OK is clicked without an edit, so the window that the command line lists afterwards is
      // what the dialog itself filled in.
      EXPECT_TRUE(gui.act(click(kDialog, 4001)));
      kvxtest::end_dialog(gui, kDialog);
    });
    EXPECT_EQ(dialog.GetResult(), 4001);
    const std::string n = std::to_string(i + 1);
    std::string out;
    // The listing is asked for again until the earliest start appears, as the change may take a
    // while to show after OK. The last listing stays in the outer variable, and the deadline is
    // checked on that same text.
    EXPECT_TRUE(kvxtest::gui_wait([&] {
      out = qlon({"LSRQ", n, "-A", "-L"}).out;
      return road::has(out, "Earliest start . . . . . . . . . : " + c.earliest);
    }, 30)) << out;
    EXPECT_TRUE(road::has(out, "Deadline . . . . . . . . . . . . : " + c.deadline)) << out;
  }
}

TEST_F(GuiReschedule, ARequestTheServerCannotReadShows3291AndOkStaysDisabled) {
  req_entry gone = unknown_request();
  std::unique_ptr<REQReschedule> dialog;
  kvxtest::run_driven(gui_app_.app(), [&] {
    dialog = std::make_unique<REQReschedule>(nullptr, &gone, nullptr);
    dialog->Show(0);
  }, [&](GuiProcess& gui) {
    EXPECT_TRUE(road::has(answer_box(gui), "Failed to read in the Distributions."));
    const Json dump = kvxtest::wait_frame(gui, kDialog);
    // With nothing read there is nothing to change: OK, Frequency... and Scheduling... are
    // disabled, and Cancel is the button used to leave.
    for (int id : {4001, 5370, 4250}) EXPECT_FALSE(dump["controls"].withId(id)["enabled"].asBool()) << id;
    EXPECT_TRUE(gui.act(click(kDialog, 2)));
    kvxtest::end_dialog(gui, kDialog);
  });
  EXPECT_EQ(n_sent(), 0u);
}

// A recurring request chosen in qlongui against a real server: the
// recurrence the command line then lists.
class GuiRecurrence : public road_server::GuiRoadServer {
 protected:
  GuiRecurrence() : GuiRoadServer({kServer, "GRCNET", "GRCALL", kAdmin, "grc-pw-1", "GRCNONE", "GRCLOW", "grc-low-1"}) {}
  void SetUp() override {
    GuiRoadServer::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(qlon({"SVR"}).rc, 0) << log();
    start_server_and_agent();
  }
  static constexpr const char* kServer = "GRCSRV";
  static constexpr const char* kAdmin = "GRCADM";
  // Indexed from 0 for Monday, like the days of two_days_but_today and the offsets from kMon, and
  // spelled as the command line lists them.
  static constexpr const char* kDayNames[] = {"MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY",
                                               "FRIDAY", "SATURDAY", "SUNDAY"};
  // Two days of the week (0 Monday to 6 Sunday, in order) other than
  // today's.
  static std::vector<int> two_days_but_today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_wday counts from Sunday as 0; adding 6 modulo 7 turns that into 0 for Monday, so Sunday
    // becomes 6. If today is Thursday (3), the picks are 5 and 7 modulo 7 = 0, sorted to 0 and 5.
    // Sorting matters because the listing names the days in week order. Tomorrow is not picked
    // either, so a run that passes midnight does not land on a chosen day.
    const int today = (tm.tm_wday + 6) % 7;
    std::vector<int> days{(today + 2) % 7, (today + 4) % 7};
    std::sort(days.begin(), days.end());
    return days;
  }

  void open(const char* code, const char* title) {
    std::string error;
    ASSERT_TRUE(kvxtest::gui_start_logged_on(gui_, {code}, "", "", title, error)) << error << log();
  }
  // The first row of list 4000 of the main window that reads `name`, clicked.
  void choose_row(const std::string& name) {
    ASSERT_TRUE(kvxtest::gui_wait([&] { return row_of(name) >= 0; }, 30)) << name;
    // The row number is looked up again from a fresh dump for the click, after the wait has shown
    // that the name is in the list.
    ASSERT_TRUE(gui_.act("click 1000 4000 " + std::to_string(row_of(name))));
  }
  int row_of(const std::string& name) {
    const Json dump = gui_.dump();
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame);
    // A window that is not shown yet counts as a missing row, so choose_row keeps waiting through
    // the start of the program.
    if (w == nullptr) return -1;
    int i = 0;
    for (const auto& cells : kvxtest::list_cells(*w, 4000)) {
      if (!cells.empty() && cells[0] == name) return i;
      ++i;
    }
    return -1;
  }
  void wait(int frame) { ASSERT_FALSE(kvxtest::wait_frame(gui_, frame).isNull()) << kvxtest::shown_frames(gui_); }
  // Frequency... of dialog `frame`: weekly on `days` (their boxes), the
  // expiration a year on, OK.
  void weekly(int frame, std::initializer_list<int> days, const std::string& step, bool stop_on_overlap = false) {
    ASSERT_TRUE(gui_.act("click " + std::to_string(frame) + " 5370"));
    wait(kFrame);
    // The kind is chosen first, because under once the day boxes, the overlap box and the
    // expiration button are greyed and the clicks below would have no effect on them.
    ASSERT_TRUE(gui_.act(click(kWeek)));
    for (int d : days) ASSERT_TRUE(gui_.act(click(d)));
    if (stop_on_overlap) {
      ASSERT_TRUE(gui_.act(click(kOverlap)));
    }
    ASSERT_TRUE(gui_.act(click(kSchedule)));
    wait(1035);
    for (const std::string& act : kvxtest::a_year_on(1035)) ASSERT_TRUE(gui_.act(act)) << act;
    gui_.step(artifacts_, step);
    ASSERT_TRUE(gui_.act(click(kOk)));
  }
  // The one result row of the results list, ended.
  void one_result() {
    wait(1065);
    const Json dump = gui_.step(artifacts_, "submitted");
    const Json* results = kvxtest::shown_frame(dump, 1065);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ((*results)["controls"].withId(4434)["text"].asString(), "Request scheduled successfully");
    ASSERT_TRUE(gui_.act("click 1065 4001"));
  }
  std::string listed(const std::string& n) { return qlon({"LSRQ", n, "-A", "-L"}).out; }
  // The schedule date and time (mm/dd/yy hh:mm:ss) of a listing, and its date.
  static std::string scheduled(const std::string& out) {
    // The value has a fixed width: 8 characters of date, a space and 8 of time make 17. Without
    // the label the result is empty, and scheduled_date then gives an empty text as well.
    const std::string label = "Scheduled date and time  . . . . : ";
    const size_t at = out.find(label);
    return at == std::string::npos ? "" : out.substr(at + label.size(), 17);
  }
  static std::string scheduled_date(const std::string& out) { return scheduled(out).substr(0, 8); }
  // The recursion number of a listing's request, or -1.
  static int recursion(const std::string& out) {
    const std::string label = "Request identifier . . . . . . . : ";
    const size_t at = out.find(label);
    if (at == std::string::npos) return -1;
    // The identifier line ends with the request number and the recursion number. The text after
    // the last space is taken, so "GRCSRV GRCADM 1 0" gives 0.
    const std::string id = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
    return std::stoi(id.substr(id.rfind(' ') + 1));
  }
  // The first day after `day` whose day of the month is one of `days`, as
  // the command line shows a date (mm/dd/yy).
  static std::string next_month_day(std::tm day, std::initializer_list<int> days) {
    // Moves on at least one day before comparing, so a start that is itself one of the days is not
    // returned. mktime carries a day past the end of the month over: the day after 31 January is 1
    // February. The daylight flag is reset each time because mktime fills it in. The limit of 62
    // days ends the loop if no day matches.
    for (int i = 0; i < 62; ++i) {
      ++day.tm_mday;
      day.tm_isdst = -1;
      std::mktime(&day);
      if (std::find(days.begin(), days.end(), day.tm_mday) != days.end()) break;
    }
    char text[16];
    std::strftime(text, sizeof text, "%m/%d/%y", &day);
    return text;
  }
  // The server's test clock at `now` (seconds since 1970).
  void set_clock(std::time_t now) const { ASSERT_EQ(kvx_test::set_clock(dir(), now), 0); }
};

TEST_F(GuiRecurrence, AnInstallOnMondaysAndFridaysIsWeeklyItsSubmissionInfoSaysSoAndItIsRescheduledToMonthDays) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  build("PKG.A.REF.1", "pkga");
  open("CAT", "Catalog");
  choose_row("PKG.A.REF.1");
  ASSERT_TRUE(gui_.act("menu 1000 6209"));
  wait(1023);
  // The dialog may be up before its target list is filled, so the row is clicked once the list has
  // an entry.
  ASSERT_TRUE(kvxtest::gui_wait([&] {
    const Json dump = gui_.dump();
    const Json* d = kvxtest::shown_frame(dump, 1023);
    return d != nullptr && !kvxtest::list_cells(*d, 4381).empty();
  }, 30));
  ASSERT_TRUE(gui_.act("click 1023 4381 0"));
  // Two days of the week, neither of them today: a first instance due
  // today would run at once and leave nothing to reschedule.
  const std::vector<int> chosen = two_days_but_today();
  weekly(1023, {kMon + chosen[0], kMon + chosen[1]}, "install frequency");
  ASSERT_TRUE(gui_.act("click 1023 4380"));
  one_result();
  std::string out = listed("1");
  // Kept for the end of the test, where the expected start after rescheduling is worked out from
  // this first date.
  const std::string first = scheduled_date(out);
  EXPECT_TRUE(road::has(out, "Weekly schedule  . . . . . . . . : " + std::string(kDayNames[chosen[0]]) + ", " +
                                 kDayNames[chosen[1]]))
      << out;
  EXPECT_TRUE(road::has(out, "Stop on instance overlap . . . . : NO")) << out;
  EXPECT_TRUE(road::has(out, "Recursion ends . . . . . . . . . : " + kvxtest::date_a_year_on())) << out;

  // The request window: its submission information and its details.
  gui_.end();
  open("REQ", "Requests");
  ASSERT_TRUE(kvxtest::gui_wait([&] {
    const Json dump = gui_.dump();
    const Json* w = kvxtest::shown_frame(dump, kvxtest::kTopFrame);
    return w != nullptr && !kvxtest::list_cells(*w, 4000).empty();
  }, 30));
  ASSERT_TRUE(gui_.act("click 1000 4000 0"));
  ASSERT_TRUE(gui_.act("menu 1000 6891"));
  wait(SubInfoDlg::kDialogId);
  Json dump = gui_.step(artifacts_, "submission info");
  EXPECT_EQ((*kvxtest::shown_frame(dump, 1330))["controls"].withId(SubInfoDlg::kFrequency)["text"].asString(),
            "Days of week");
  ASSERT_TRUE(gui_.act("click 1330 6025"));
  wait(SubInfoWeekDetailsDlg::kDialogId);
  dump = gui_.step(artifacts_, "days of week");
  const Json& days = (*kvxtest::shown_frame(dump, 1363))["controls"];
  // The seven boxes are looped over so that the two chosen ones must be checked, the other five
  // unchecked and each of them disabled.
  for (int id = 5430; id <= 5436; ++id) {
    EXPECT_EQ(days.withId(id)["checked"].asBool(), id == 5430 + chosen[0] || id == 5430 + chosen[1]) << id;
    EXPECT_FALSE(days.withId(id)["enabled"].asBool()) << id;
  }
  ASSERT_TRUE(gui_.act("click 1363 4001"));
  ASSERT_TRUE(gui_.act("click 1330 4001"));

  // Rescheduled to days 1, 15 and 31 of each month, a year later.
  ASSERT_TRUE(gui_.act("menu 1000 6890"));
  wait(REQReschedule::kDialogId);
  ASSERT_TRUE(gui_.act("click 1366 5370"));
  wait(kFrame);
  ASSERT_TRUE(gui_.act(click(kMonth)));
  // Each day is selected and added on its own. Days 1 and 31 test both ends of the month mask.
  for (int d : {1, 15, 31}) {
    ASSERT_TRUE(gui_.act(day(d)));
    ASSERT_TRUE(gui_.act(click(kAdd)));
  }
  // The recursion no longer ends (it ended a year on, before the new start).
  ASSERT_TRUE(gui_.act(click(kSchedule)));
  wait(1035);
  for (const char* act : {"click 1035 4291", "click 1035 4001"}) ASSERT_TRUE(gui_.act(act)) << act;
  gui_.step(artifacts_, "days of month");
  ASSERT_TRUE(gui_.act(click(kOk)));
  ASSERT_TRUE(gui_.act("click 1366 4250"));
  wait(1381);
  ASSERT_TRUE(gui_.act("click 1381 5365"));
  wait(1035);
  for (const char* act : {"key 1035 4011 Up", "click 1035 4001", "click 1381 4001"}) ASSERT_TRUE(gui_.act(act)) << act;
  gui_.step(artifacts_, "reschedule");
  ASSERT_TRUE(gui_.act("click 1366 4001"));
  // The dialog stays open on a refusal, so its disappearance shows that OK was accepted. The
  // listing is then polled separately, since the new recurrence may appear there later.
  ASSERT_TRUE(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui_.dump(), 1366) == nullptr; }, 30))
      << kvxtest::shown_frames(gui_);
  ASSERT_TRUE(kvxtest::gui_wait([&] { return road::has(listed("1"), "Monthly schedule"); }, 30)) << listed("1");
  out = listed("1");
  EXPECT_TRUE(road::has(out, "Monthly schedule . . . . . . . . : 1,15,31")) << out;
  EXPECT_FALSE(road::has(out, "Weekly schedule")) << out;
  // The start a year on, brought to the first of the new days on or
  // after it.
  std::tm on{};
  // strptime sets just the date here. The hour is put at noon so that a change to or from daylight
  // saving time cannot push the result into a neighbouring day.
  ASSERT_NE(strptime(first.c_str(), "%m/%d/%y", &on), nullptr) << first;
  on.tm_year += 1;
  on.tm_hour = 12;
  on.tm_isdst = -1;
  // mktime normalises the date before each comparison, so the day may run past the end of a month.
  // A start that is already day 1, 15 or 31 is kept, unlike in next_month_day: 01/10/31 moves on
  // to 01/15/31, while 01/15/31 stays.
  for (std::mktime(&on); on.tm_mday != 1 && on.tm_mday != 15 && on.tm_mday != 31; std::mktime(&on)) ++on.tm_mday;
  char expected[16];
  std::strftime(expected, sizeof expected, "%m/%d/%y", &on);
  EXPECT_EQ(scheduled_date(out), expected) << out;

  // The server's clock moved to a minute after the new start: that day's
  // instance runs and the next one is made for the next of the new days.
  std::tm start{};
  const std::string when = scheduled(out);
  ASSERT_NE(strptime(when.c_str(), "%m/%d/%y %H:%M:%S", &start), nullptr) << out;
  start.tm_isdst = -1;
  const std::time_t at = std::mktime(&start);
  set_clock(at + 60);
  // The number comes from the listing taken before the clock was moved, so the wait is for exactly
  // one instance later. The closing newline keeps a recursion number of 1 from matching the start
  // of 10.
  const std::string next_instance = "Request identifier . . . . . . . : " + std::string(kServer) + " " + kAdmin + " 1 " +
                                    std::to_string(recursion(out) + 1) + "\n";
  ASSERT_TRUE(road::wait_until([&] { return road::has(listed("1"), next_instance); }, 120)) << listed("1") << log();
  out = listed("1");
  // The text from position 8 on is the space and the time of the old schedule. The next instance
  // must fall on the next chosen day at the same time of day.
  EXPECT_EQ(scheduled(out), next_month_day(start, {1, 15, 31}) + when.substr(8)) << out;
  EXPECT_FALSE(road::has(log(), "KVXRQ068W")) << log();
}

TEST_F(GuiRecurrence, AnInventoryFromTheTargetsWindowRecursWeeklyOnMondayAndStopsOnOverlapWhenChecked) {
  open("TAR", "Targets");
  choose_row(kServer);
  ASSERT_TRUE(gui_.act("menu 1000 6899"));
  wait(1346);
  ASSERT_TRUE(gui_.act("click 1346 4381 0"));
  // Monday is the one day chosen and the overlap box is checked, in contrast to the install, where
  // it is left alone and listed as NO.
  weekly(1346, {kMon}, "inventory frequency", true);
  ASSERT_TRUE(gui_.act("click 1346 4380"));
  one_result();
  const std::string out = listed("1");
  // The newline in the expected text makes sure that no second day follows Monday in the listing.
  EXPECT_TRUE(road::has(out, "Weekly schedule  . . . . . . . . : MONDAY\n")) << out;
  EXPECT_TRUE(road::has(out, "Stop on instance overlap . . . . : YES")) << out;
  EXPECT_TRUE(road::has(out, "Recursion ends . . . . . . . . . : " + kvxtest::date_a_year_on())) << out;
}

}  // namespace
