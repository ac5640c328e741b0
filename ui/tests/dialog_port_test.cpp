// The framework's dialog as a user meets it: kvxuitest's dialog scene
// driven through the UI test port under en_US and de_DE, a PNG and a dump
// of each step; clicks, typing, selections, spin steps and scrolls as real
// events, with the journal of what reached the dialog; the fatal stops of
// controls asked too early.
#include <gtest/gtest.h>

#include <algorithm>

#include "mora/co/tests/test_locales.h"
#include "platform/process.h"
#include "ui/tests/uitest_session.h"

namespace {

using kvxtest::Framework;
using kvxtest::Json;
using Lines = std::vector<std::string>;

constexpr int kDialog = 7000;

const Json& frame_of(const Json& dump) { return dump["windows"].withId(kDialog); }
const Json& control(const Json& dump, int id) { return frame_of(dump)["controls"].withId(id); }

struct Locale;

class DialogPort : public Framework {
 protected:
  // The dialog as built, then driven, under one locale.
  void drive(const Locale& l);
  // Waits (bounded) for the last journal line that starts with `prefix`.
  std::string last(const std::string& prefix) {
    for (int i = 0; i < 250; ++i) {
      const Lines all = journal();
      for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->rfind(prefix, 0) == 0) return *it;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  // The last line of `lines`, empty when there is none.
  static std::string final_line(const Lines& lines) { return lines.empty() ? std::string() : lines.back(); }
  // Acts, then returns the journal lines the dialog wrote for it.
  Lines act(const std::string& input) {
    EXPECT_TRUE(gui_.act(input)) << input;
    return fresh();
  }
};

struct Locale {
  std::string name, december;
  bool twelveHour;
};

void DialogPort::drive(const Locale& l) {
  {
    ASSERT_TRUE(co_testloc::use_locale(l.name));
    start({"dialog"});
    const std::string tag = l.name.substr(0, 5);
    Json dump = step(tag + "-built");
    const Json& frame = frame_of(dump);
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(frame["visible"].asBool());
    EXPECT_TRUE(journaled("display-only text=display only"));

    // Every control on the dialog canvas; the grid's above the button row.
    int rowTop = 0, gridBottom = 1 << 20;
    for (const Json& c : frame["controls"].items()) {
      const std::string kind = c["kind"].asString();
      // The grid and the button row of the build stay, hidden, on the frame.
      if (kind == "canvas" || kind == "multicell" || kind == "setcanvas") continue;
      SCOPED_TRACE("control " + std::to_string(c["id"].asInt()));
      EXPECT_EQ(c["parent"].asInt(), 4098);
      const int y = static_cast<int>(c["geometry"][1].asInt());
      if (c["kind"].asString() == "pushbutton")
        rowTop = std::max(rowTop, y + static_cast<int>(c["geometry"][3].asInt()));
      else if (c["visible"].asBool())
        gridBottom = std::min(gridBottom, y);
    }
    EXPECT_LE(rowTop, gridBottom);

    struct Shown {
      int id;
      std::string text;
      bool visible, enabled;
    };
    for (const Shown& s : std::vector<Shown>{{601, "Package:", true, true},
                                             {606, "Checked", true, true},
                                             {607, "", true, false},
                                             {608, "--EMPTY--", true, true},
                                             {609, "Shown again", true, true},
                                             {616, "display only", true, true},
                                             {614, l.december, true, true},
                                             {4001, "&OK", true, true}}) {
      SCOPED_TRACE("control " + std::to_string(s.id));
      const Json& c = control(dump, s.id);
      EXPECT_EQ(c["text"].asString(), s.text);
      EXPECT_EQ(c["visible"].asBool(), s.visible);
      EXPECT_EQ(c["enabled"].asBool(), s.enabled);
    }
    EXPECT_TRUE(control(dump, 606)["checked"].asBool());
    EXPECT_TRUE(control(dump, 4001)["default"].asBool());
    EXPECT_EQ(control(dump, 610)["lines"].strings(), (Lines{"beta", "", "alpha"}));
    EXPECT_EQ(control(dump, 612)["items"].strings(), (Lines{"one", "two", "three"}));
    EXPECT_EQ(control(dump, 612)["selection"].ints(), (std::vector<int64_t>{2}));
    EXPECT_EQ(control(dump, 613)["range"].ints(), (std::vector<int64_t>{1, 12}));
    EXPECT_EQ(control(dump, 613)["position"].asInt(), 5);
    EXPECT_TRUE(control(dump, 613)["readOnly"].asBool());
    EXPECT_EQ(control(dump, 615)["range"].ints(), (std::vector<int64_t>{0, 12}));
    EXPECT_EQ(control(dump, 611)["selectMode"].asString(), "multiple");
    EXPECT_EQ(control(dump, 603)["limit"].asInt(), 5);
    EXPECT_TRUE(control(dump, 604)["masked"].asBool());
    EXPECT_TRUE(control(dump, 602)["upperCase"].asBool());
    EXPECT_EQ(control(dump, 634)["position"].asInt(), 2050);
    EXPECT_EQ(control(dump, 634)["range"].ints(), (std::vector<int64_t>{1900, 2099}));
    EXPECT_EQ(control(dump, 620)["position"].asInt(), l.twelveHour ? 1 : 13);
    EXPECT_EQ(control(dump, 624)["visible"].asBool(), l.twelveHour);
    EXPECT_EQ(control(dump, 625)["visible"].asBool(), l.twelveHour);
    EXPECT_EQ(control(dump, 625)["checked"].asBool(), l.twelveHour);
    EXPECT_EQ(control(dump, 640)["position"].asInt(), 100);
    fresh();

    // The user's events and what reached the dialog.
    EXPECT_EQ(act("click 7000 606"), (Lines{"ButtonClick id=606 time=0"}));
    EXPECT_EQ(act("select 7000 610 2"), (Lines{"ListBoxSel id=610 current=2"}));
    EXPECT_EQ(act("select 7000 612 0"), (Lines{"ListBoxSel id=612 current=0"}));
    EXPECT_EQ(final_line(act("text 7000 602 pkg.base")), "EditChange id=602 text=PKG.BASE");
    // Help clicked with the mouse leaves the focus in the field.
    EXPECT_EQ(act("click 7000 4008"), (Lines{"ButtonClick id=4008 time=0"}));
    {
      const Json focused = gui_.dump();
      EXPECT_TRUE(control(focused, 602)["focus"].asBool());
      EXPECT_FALSE(control(focused, 4008)["focus"].asBool());
    }
    EXPECT_EQ(final_line(act("text 7000 603 abcdefgh")), "EditChange id=603 text=abcde");
    EXPECT_EQ(final_line(act("text 7000 604 s3cr3t")), "EditChange id=604 length=6");
    act("text 7000 605 0123456789abc");
    EXPECT_EQ(act("text 7000 613 9"), Lines{});
    EXPECT_EQ(act("key 7000 613 Up"), (Lines{"EditChange id=613"}));
    act("key 7000 620 Down");
    EXPECT_EQ(act("scroll 7000 615 linedown"), (Lines{"VertScroll type=2 time=0 date=0 range=0"}));
    // Each scroll of a control on the dialog canvas reaches the dialog once.
    EXPECT_EQ(act("scroll 7000 615 lineup"), (Lines{"VertScroll type=4 time=0 date=0 range=0"}));
    EXPECT_EQ(act("scroll 7000 621 linedown"), (Lines{"VertScroll type=2 time=1 date=0 range=0"}));
    EXPECT_EQ(act("scroll 7000 635 linedown"), (Lines{"VertScroll type=2 time=0 date=1 range=0"}));
    if (l.twelveHour) {
      EXPECT_EQ(act("click 7000 624"), (Lines{"ButtonClick id=624 time=1"}));
    }
    dump = step(tag + "-driven");
    EXPECT_FALSE(control(dump, 606)["checked"].asBool());
    EXPECT_EQ(control(dump, 602)["text"].asString(), "PKG.BASE");
    EXPECT_EQ(control(dump, 603)["text"].asString(), "abcde");
    EXPECT_EQ(control(dump, 605)["text"].asString(), "0123456789");
    EXPECT_EQ(control(dump, 605)["limit"].asInt(), 10);
    EXPECT_EQ(control(dump, 604)["text"].asString(), "******");
    EXPECT_EQ(control(dump, 613)["position"].asInt(), 6);
    EXPECT_EQ(control(dump, 610)["selection"].ints(), (std::vector<int64_t>{2}));
    // The hour spin stepped down once: from 1 PM it stays at its least
    // value, 1, and AM was chosen after (1); on the 24-hour clock 13 less
    // one is 12.
    EXPECT_EQ(act("click 7000 4001"), (Lines{"ButtonClick id=4001 time=0",
                                             std::string("values time=") + (l.twelveHour ? "1" : "12") +
                                                 ":30 date=24.12.2050 range=100 spin=6 month=12 checked=0"}));
    for (const std::string& line : journal()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
    // Deleted in its own ButtonClick: the frame waits for the idle tick.
    EXPECT_EQ(act("click 7000 5000"), (Lines{"ButtonClick id=5000 time=0", "deleted in ButtonClick"}));
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
      gone = frame_of(gui_.dump()).isNull();
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
    step(tag + "-deleted");
  }
}

TEST_F(DialogPort, TheDialogAsBuiltThenDrivenByTheUserUnderEnUs) { drive({"en_US.UTF-8", "December", true}); }

TEST_F(DialogPort, TheDialogAsBuiltThenDrivenByTheUserUnderDeDe) { drive({"de_DE.UTF-8", "Dezember", false}); }

TEST_F(DialogPort, EachFatalStopOfAControlAskedTooEarlyShowsTheBoxAndExitsOne) {
  for (const std::string which : {"handle0", "focus", "gettext", "combo3", "noevent"}) {
    SCOPED_TRACE(which);
    const std::string out = (install_.dir() / ("out-" + which)).string();
    plat::Process process;
    plat::SpawnOptions options;
    options.stdout_path = out;
    options.stderr_to_stdout = true;
    ASSERT_EQ(process.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxuitest",
                            {journal_, "dialog", "fatal=" + which}, options),
              0);
    std::string error;
    kvxtest::GuiProcess gui;
    ASSERT_TRUE(gui.attach(process.pid(), error)) << error;
    Json dump;
    for (int i = 0; i < 250 && dump["boxes"].size() == 0; ++i) dump = gui.dump();
    ASSERT_EQ(dump["boxes"].size(), 1u);
    gui.step(artifacts_, "fatal-" + which);
    EXPECT_EQ(dump["boxes"][0]["text"].asString(), "Unrecoverable internal error - aborting");
    ASSERT_EQ(gui.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"), "ok");
    int code = -1;
    ASSERT_EQ(process.wait(30000, code), 0);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(journaled("fatal " + which));
    for (const std::string& line : journal()) EXPECT_NE(line, "no fatal stop");
  }
}

}  // namespace
