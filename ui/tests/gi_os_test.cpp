// The task's user and the start-up password of a GUI process: what the
// environment gives, and that the password reaches nothing the process
// writes or starts; the locale's date patterns (a time's seconds kept);
// and the hooks on the controls of a dialog built as the GUI builds one,
// offscreen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "mora/co/tests/msg_testenv.h"
#include "mora/co/tests/test_locales.h"
#include "mora/co/trace.h"
#include "platform/corbel/control.h"
#include "platform/corbel/frame_ops.h"
#include "ui/framework/gi_os.h"
#include "ui/common/moractl.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/framework/mrxcvevt.h"
#include "ui/tests/ui_built.h"
#include "ui/tests/ui_gui.h"

using namespace msg_test;

namespace {

// The password as the logon must see it. The password test puts it into the environment with two
// blanks behind it, so a search for this shorter text finds the padded form as well as the trimmed
// one.
constexpr const char* kPassword = "Secret-Pw-4711";

// The task is made with TWS_SIZE bytes, so its context can be used as a TWS, and work_ points at
// that same storage. inst_ is declared before task_ and is therefore destroyed after it.
class GiOs : public ::testing::Test {
 protected:
  void SetUp() override { work_ = static_cast<TWS*>(task_.ctx()); }
  // The environment belongs to the whole test process, so a variable left set here would reach the
  // tests that run later.
  void TearDown() override {
    ::unsetenv("KVXUSER");
    ::unsetenv("KVXPASSWORD");
  }
  Install inst_;
  Task task_{"Qlongi", 1, TWS_SIZE};
  TWS* work_ = nullptr;
};

TEST_F(GiOs, TheFirstProcessTakesItsUserFromTheEnvironment) {
  struct Case {
    const char* value;  // null: not set
    const char* user;
  };
  // The fourteen-letter case fixes the order of the steps: 20 characters cut to 15 leave the
  // letters and one blank, and trimming then leaves 14. Trimming first would remove nothing,
  // because the X ends the text, and the cut would leave that blank at the end of the name.
  const Case cases[] = {
      {"ADMIN   ", "ADMIN"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},  // 20 characters: 15 kept
      {"ABCDEFGHIJKLMN     X", "ABCDEFGHIJKLMN"},   // the cut first, then the blanks
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    // A name from before the call shows that an empty or unset variable overwrites the user with
    // an empty one and does not leave the old one standing.
    std::strcpy(task_.tcb()->user, "OLDUSER");
    if (c.value != nullptr)
      ::setenv("KVXUSER", c.value, 1);
    else
      ::unsetenv("KVXUSER");
    // With 1 the user comes from the environment; the test of a window process passes 0 and gets
    // the user of the shared area.
    OS_SET_TCB_USER(task_.ctx(), 1);
    EXPECT_STREQ(task_.tcb()->user, c.user);
  }
}

TEST_F(GiOs, ThePasswordIsReadOnceAndReachesNoTraceLogOrChild) {
  ::setenv("KVXUSER", "ADMIN", 1);
  ::setenv("KVXPASSWORD", "Secret-Pw-4711  ", 1);
  // Tracing on both sides of the call puts output from before and after the password is read among
  // the files searched at the end.
  co_trc2(task_.ctx(), 0, 0, "gi_os_test", "before the user is set");
  OS_SET_TCB_USER(task_.ctx(), 1);
  co_trc2(task_.ctx(), 0, 0, "gi_os_test", "after the user is set");
  EXPECT_STREQ(work_->logon_password, kPassword) << "the logon takes it from the task";
  EXPECT_EQ(std::getenv("KVXPASSWORD"), nullptr);
  // What a process started now finds in its environment.
  const fs::path env = inst_.dir() / "child.env";
  // The shell and env inherit this process's environment, so the file shows what a child would
  // get. Finding KVXUSER in it proves the listing was really written; otherwise an empty file
  // would pass the password check too.
  ASSERT_EQ(std::system(("env >" + env.string()).c_str()), 0);
  const std::string child = read_file(env);
  EXPECT_NE(child.find("KVXUSER=ADMIN"), std::string::npos);
  EXPECT_EQ(child.find(kPassword), std::string::npos);
  // The task ends before the search, so files written while it ends are searched as well. The
  // child's listing lies in the same directory and is covered again.
  task_.end();
  for (const auto& entry : fs::recursive_directory_iterator(inst_.dir())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).find(kPassword), std::string::npos) << entry.path();
  }
}

TEST_F(GiOs, AWindowProcessTakesTheUserOfTheAreaAndNoPassword) {
  gi_shared_area area{};
  // memcpy copies exactly the 16 letters; a string copy would add a terminator as a seventeenth
  // byte. All 16 are expected in the task's user.
  std::memcpy(area.user_id, "ABCDEFGHIJKLMNOP", 16);  // a full field, no terminator
  work_->shared_area = &area;
  // Two sources are filled that must both lose: the old password in the task has to be emptied,
  // and the one in the environment must not replace it.
  std::strcpy(work_->logon_password, "left-over");
  ::setenv("KVXPASSWORD", kPassword, 1);
  OS_SET_TCB_USER(task_.ctx(), 0);
  EXPECT_STREQ(task_.tcb()->user, "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(work_->logon_password, "");
  // The area is a local of this test while the task lives on in the fixture, so the pointer is
  // taken back before the area goes.
  work_->shared_area = nullptr;
}

TEST_F(GiOs, TheDatePatternsFollowTheLocalesDateOrderAndClock) {
  struct Case {
    const char* locale;
    const char* date_time;
    const char* date;
    const char* completed;  // 15 January 2027 08:06:40 in the date-and-time format
  };
  const Case cases[] = {
      // month first, 12-hour clock; day first; year first
      {"en_US.UTF-8", "%a %b %d %I:%M:%S %p %Y", "%m/%d/%y", "Fri Jan 15 08:06:40 AM 2027"},
      {"de_DE.UTF-8", "%a %d %b %H:%M:%S %Y", "%d/%m/%y", "Fr 15 Jan 08:06:40 2027"},
      {"sv_SE.UTF-8", "%Y %a %b %d %H:%M:%S", "%y/%m/%d", "2027 fre jan 15 08:06:40"},
  };
  const sched_time completed{2027, 1, 15, 8, 6, 40, 0};
  // The calls in the loop are passed no context. tws points at this test's task while they run and
  // is cleared at the end, before that task is gone.
  tws = work_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(co_testloc::use_locale(c.locale));
    // The old text in both buffers shows that each call replaces what it finds.
    char date_time[OS_FORMAT_LEN] = "left";
    char date[OS_FORMAT_LEN] = "left";
    OS_GET_DATETIME_FORMAT(date_time);
    OS_GET_DATE_FORMAT(date);
    EXPECT_STREQ(date_time, c.date_time);
    EXPECT_STREQ(date, c.date);
    // A time the server recorded keeps its seconds.
    char shown[SCHED_TEXT_LEN + 1] = "";
    convert_sched(&completed, shown, date_time);
    EXPECT_STREQ(shown, c.completed);
  }
  ::setenv("LC_ALL", "C.UTF-8", 1);
  tws = nullptr;
}

// tws is set again before each test because tests of the other fixture leave it null.
class GiOsControls : public ::testing::Test {
 protected:
  void SetUp() override { tws = static_cast<TWS*>(ui_test::gui().ctx); }
};

using ui_test::Built;
using ui_test::layer;

using ui_test::kNoStyle;

TEST_F(GiOsControls, GreyedAnswersTheMadeControlOrWhatTheProgramAskedBeforeIt) {
  struct Case {
    const char* calls;
    int before, after;  // OS_IS_GREYED before placement and once made
  };
  // Only disabling counts as greyed: hiding alone gives 0, and the last call wins, so "disable
  // enable" goes from 1 back to 0.
  const Case cases[] = {
      {"", 0, 0}, {"disable", 1, 1}, {"disable enable", 0, 0}, {"hide", 0, 0}, {"hide disable", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls);
    Built b;
    CheckBox box(&b.dialog, ResID(301));
    ControlWindow window(&box);
    std::istringstream in(c.calls);
    for (std::string call; in >> call;) {
      if (call == "hide") box.Hide();
      if (call == "disable") box.Disable();
      if (call == "enable") box.Enable();
    }
    EXPECT_EQ(OS_IS_GREYED(&box), c.before);
    // The first callback places the control in the grid, the second moves it to its canvas. The
    // calls made on the box before this must survive it, and the window wrapped around the box
    // must give the same answer.
    b.finish([&](corbel::MultiCellCanvas* g) { box._setPositionAndStyle(g, 1, 1, 1, 1, ResID(301), kNoStyle); },
             [&](corbel::Canvas* to, Point at) { box._migrate(to, at, 1); });
    EXPECT_EQ(OS_IS_GREYED(&box), c.after);
    EXPECT_EQ(OS_IS_GREYED(&window), c.after);
  }
  EXPECT_EQ(OS_IS_GREYED(static_cast<Control*>(nullptr)), 0);
}

TEST_F(GiOsControls, TheEnterButtonIsMarkedWhenTheRowIsMadeOrAtOnceAndOnlyOneKeepsTheMark) {
  Built b(1);  // OK 4001, the dialog's default so far
  PushButton* help = b.dialog._addPushButton(ResID(4008), -1, 0);
  CheckBox box(&b.dialog, ResID(301));
  // The row does not exist yet, so the mark is kept until finish() makes it and then takes the
  // default from OK. The later combo call finds its button made and moves the mark at once.
  OS_ENTER_ACCEL(&box, help);
  b.finish([&](corbel::MultiCellCanvas* g) { box._setPositionAndStyle(g, 1, 1, 1, 1, ResID(301), kNoStyle); },
           [&](corbel::Canvas* to, Point at) { box._migrate(to, at, 1); });
  PushButton* ok = b.dialog._button(0);
  EXPECT_TRUE(layer<corbel::PushButton>(*help).isDefault());
  EXPECT_FALSE(layer<corbel::PushButton>(*ok).isDefault());
  OS_COMBO_ENTER_ACCEL(nullptr, ok);
  EXPECT_TRUE(layer<corbel::PushButton>(*ok).isDefault());
  EXPECT_FALSE(layer<corbel::PushButton>(*help).isDefault());
  // A control that is no push button changes nothing.
  OS_ENTER_ACCEL(nullptr, &box);
  EXPECT_TRUE(layer<corbel::PushButton>(*ok).isDefault());
}

TEST_F(GiOsControls, TheFontIsMeasuredOnlyOnAMadeControl) {
  Built b;
  CheckBox box(&b.dialog, ResID(301));
  // -1 is no possible measure, so a value still at -1 was not written.
  int width = -1, height = -1;
  OS_QUERY_FONT(&box, &width, &height);
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);
  b.finish([&](corbel::MultiCellCanvas* g) { box._setPositionAndStyle(g, 1, 1, 1, 1, ResID(301), kNoStyle); },
           [&](corbel::Canvas* to, Point at) { box._migrate(to, at, 1); });
  OS_QUERY_FONT(&box, &width, nullptr);
  EXPECT_GT(width, 0);
  EXPECT_EQ(height, -1) << "a null pointer is skipped";
  OS_QUERY_FONT(&box, nullptr, &height);
  EXPECT_EQ(height, box._platform()->fontCharHeight() + 3);
  // Without a control the call only has to return; the values are not checked.
  OS_QUERY_FONT(nullptr, &width, &height);
}

TEST_F(GiOsControls, KeysTellShiftAndCtrlApartAndTheCharacterIsUpperCased) {
  Built b;
  struct Case {
    bool shift, ctrl;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    // The character is a small q even with shift set, so the capital can only come from
    // OS_TO_UPPER, which changes the event in place.
    corbel::Event raw(corbel::EventKind::key, corbel::kMsgChar, 'q', 1, b.dialog._frame());
    raw.setModifiers(c.shift, c.ctrl);
    KeyEvt key(&raw);
    EXPECT_EQ(OS_IS_SHIFT(&key), c.shift ? 1 : 0);
    EXPECT_EQ(OS_IS_CTRL(&key), c.ctrl ? 1 : 0);
    OS_TO_UPPER(&key);
    EXPECT_EQ(key.Character(), static_cast<uint32_t>('Q'));
  }
}

TEST_F(GiOsControls, AVisibleListStopsDrawingAndComesBackShownAndAHiddenOneIsLeftDrawing) {
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "visible");
    Built b;
    ListBox list(&b.dialog, ResID(340));
    b.finish([&](corbel::MultiCellCanvas* g) { list._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle); },
             [&](corbel::Canvas* to, Point at) { list._migrate(to, at); });
    if (hidden) list.Hide();
    OS_DISABLE_LIST(&list);
    // Expected is the value of `hidden` itself: the visible list has stopped drawing, the hidden
    // one still draws. Enabling then shows both, so a list hidden beforehand ends up visible too.
    EXPECT_EQ(list._platform()->isDrawing(), hidden);
    OS_ENABLE_LIST(&list);
    EXPECT_TRUE(list._platform()->isDrawing());
    EXPECT_TRUE(list._platform()->isVisible());
  }
}

TEST_F(GiOsControls, AWindowsFrameGoesBackOnTheTaskListAndTheBeepSounds) {
  Built b;
  b.finish([](corbel::MultiCellCanvas*) {}, [](corbel::Canvas*, Point) {});
  corbel::Frame& frame = *b.dialog._frame();
  // The frame is taken off the list first, so that its entry afterwards can only come from the
  // call under test.
  corbel::frame_leave_task_list(frame);
  ASSERT_FALSE(corbel::frame_in_task_list(frame));
  OS_ADD_SWITCH_ENTRY(&b.dialog);
  EXPECT_TRUE(corbel::frame_in_task_list(frame));
  EXPECT_TRUE(frame.isVisible()) << "it keeps its visibility";
  // The count belongs to the application the tests share, so only the difference is compared.
  const int beeps = corbel::Application::current().beeps();
  OS_BEEP(nullptr);
  EXPECT_EQ(corbel::Application::current().beeps(), beeps + 1);
}

}  // namespace
