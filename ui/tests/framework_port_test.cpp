// The window framework as a user meets it: kvxuitest driven through the UI
// test port, offscreen, with its journal (one line per override call, and
// "passed ..." for what went on behind the window) and the port's dump as
// the evidence. A PNG and a dump of each step are kept in
// gui-artifacts/<suite>.<test>/ of the build tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mora/co/tests/co_testenv.h"
#include "platform/process.h"
#include "tests/support/ui_driver.h"
#include "ui/tests/uitest_session.h"

using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

using kvxtest::Framework;
constexpr int kTop = kvxtest::kTop;

using Lines = std::vector<std::string>;

TEST_F(Framework, WindowOverridingNothingPassesOnOrConsumesAsItsDefaultsSay) {
  start({"plain"});
  step("start");
  struct Case {
    std::string input;
    Lines journal;  // what went on behind the window's own handlers
  };
  const std::vector<Case> cases{
      // Passed on: key, menu command, button click, list selection, help.
      {"key 1000 206 x", {"passed msg=258 wp=78", "passed msg=257 wp=58"}},
      // The menu's showing and its command.
      {"menu 1000 6401", {"passed msg=279 wp=1900", "passed msg=273 wp=1901"}},
      {"click 1000 201", {"passed msg=273 wp=c9"}},
      {"click 1000 202", {"passed msg=273 wp=ca"}},
      // A push button's system command: the layer carries it out.
      {"click 1000 208", {"passed msg=274 wp=d0"}},
      {"select 1000 205 1", {"passed msg=273 wp=100cd"}},
      {"key 1000 206 F1", {"passed msg=256 wp=70", "passed msg=83 wp=ce", "passed msg=83 wp=200ce",
                           "passed msg=257 wp=70"}},
      // Consumed: a check box under a code the bridge does not route, one
      // that is not registered, the edit change of typing, the close.
      {"click 1000 203", {}},
      {"click 1000 204", {}},
      {"text 1000 206 y", {"passed msg=258 wp=79", "passed msg=257 wp=59"}},
      {"close 1000", {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(gui_.act(c.input)) << c.input;
    EXPECT_EQ(fresh(), c.journal) << c.input;
  }
  // Help for the keys answers panel 3 and goes no further.
  ASSERT_TRUE(gui_.act("key 1000 206 shift+F1"));
  for (const std::string& l : fresh()) EXPECT_EQ(l.find("msg=83"), std::string::npos) << l;
  const Json dump = step("after");
  EXPECT_EQ(dump["help"].asInt(), 3);
  EXPECT_TRUE(top(dump)["visible"].asBool()) << "the close was consumed; the window stays";
}

TEST_F(Framework, OverridesGetTheEventsTheirSourcesRaise) {
  start({"top", "kind=4", "rights=FFFFFFFF"});
  step("start");
  const std::vector<std::pair<std::string, Lines>> cases{
      {"click 1000 201", {"ButtonClick id=201 command=1 running=1 result=1"}},
      {"click 1000 202", {"ButtonClick id=202 command=0 running=1 result=1"}},
      // A push button that raises a system command.
      {"click 1000 208", {"ButtonClick id=208 command=1 running=1 result=1"}},
      // Registered under 12: reaches nothing and is consumed.
      {"click 1000 203", {}},
      // Not registered: consumed, nothing called.
      {"click 1000 204", {}},
      {"key 1000 201 ctrl+k", {"ButtonClick id=301 command=1 running=1 result=1"}},
      {"menu 1000 6402", {"passed msg=279 wp=1900", "MenuCommand item=6402 result=1"}},
      {"select 1000 205 2", {"ListBoxSel id=205 result=1"}},
      {"scroll 1000 207 lineup", {"VertScroll type=4 result=1"}},
      {"scroll 1000 207 linedown", {"VertScroll type=2 result=1"}},
      {"scroll 1000 207 pageup", {"VertScroll type=5 result=1"}},
      {"scroll 1000 207 pagedown", {"VertScroll type=1 result=1"}},
  };
  for (const auto& [input, want] : cases) {
    ASSERT_TRUE(gui_.act(input)) << input;
    EXPECT_EQ(fresh(), want) << input;
    step(input.substr(0, input.find(' ')));
  }
  // Press, auto-repeat and release: KeyDown twice, the second a repeat,
  // then KeyUp.
  ASSERT_TRUE(gui_.act("hold 1000 201 F5 2"));
  Lines keys;
  for (const std::string& l : journal())
    if (l.rfind("KeyDown char=0 vk=116", 0) == 0 || l.rfind("KeyUp vk=116", 0) == 0) keys.push_back(l);
  EXPECT_EQ(keys, (Lines{"KeyDown char=0 vk=116 repeat=0 result=0", "KeyDown char=0 vk=116 repeat=1 result=0",
                         "KeyUp vk=116 result=0"}));
}

TEST_F(Framework, SetResultZeroOnTheCopyPassesTheEventOn) {
  start({"top", "click=pass"});
  ASSERT_TRUE(gui_.act("click 1000 201"));
  EXPECT_EQ(fresh(), (Lines{"ButtonClick id=201 command=1 running=1 result=0", "passed msg=273 wp=c9"}));
  step("passed");
}

TEST_F(Framework, TitleBarCloseRunsQueryCloseAndCloseAsQueryCloseAnswers) {
  struct Case {
    std::string query;
    Lines onClose;     // the title-bar close (system command 61536)
    Lines onRawClose;  // a raw close message 16
  };
  const std::vector<Case> cases{
      {"1", {"QueryClose answer=1 result=1", "Close result=1"},
       {"op rawclose", "QueryClose answer=1 result=1", "Close result=1", "raw close taken=1"}},
      {"0", {"QueryClose answer=0 result=1"}, {"op rawclose", "QueryClose answer=0 result=1", "raw close taken=1"}},
      {"2", {"QueryClose answer=2 result=1", "Close result=1"},
       {"op rawclose", "QueryClose answer=2 result=1", "raw close taken=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("query=" + c.query);
    gui_.end();
    start({"top", "query=" + c.query});
    ASSERT_TRUE(gui_.act("close 1000"));
    EXPECT_EQ(fresh(), c.onClose);
    EXPECT_TRUE(top(step("closed-" + c.query))["visible"].asBool());
    op("rawclose");
    EXPECT_EQ(fresh(), c.onRawClose);
  }
}

TEST_F(Framework, WindowOperationsActOnTheFrame) {
  start({"top", "rights=0"});
  // A new menu keeps the client's size: the frame grows by the menu bar.
  op("menu 6006 5 0");
  Lines got = fresh();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "ChangeMenu previous=6001 client before=460x300 after=460x300 frame=460x319 current=6006");
  std::vector<int64_t> ids;
  const Json menu_dump = step("menu");
  for (const Json& item : top(menu_dump)["menu"][0]["items"].items()) ids.push_back(item["id"].asInt());
  EXPECT_EQ(ids, (std::vector<int64_t>{6891, 6886, 0, 6208, 6888, 6889, 6890, 6882, 6893, 0, 6887}))
      << "the requests window's Selected menu as its resource holds it";

  op("size 300 200");
  got = fresh();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "ChangeSize before=460x300 canvas=0,0,300,200 size=300x200 windowsize=300x219");

  op("minimize");
  op("show");
  EXPECT_EQ(fresh(), (Lines{"op minimize", "state iconic=1 zoomed=0", "op show", "state iconic=0 zoomed=0"}));
  op("maximize");
  op("show");
  EXPECT_EQ(fresh(), (Lines{"op maximize", "state iconic=0 zoomed=1", "op show", "state iconic=0 zoomed=0"}));
  EXPECT_EQ(top(step("restored"))["state"].asString(), "normal");

  op("busy");
  EXPECT_EQ(top(step("busy"))["pointer"].asString(), "wait");
  op("nopointer");
  EXPECT_EQ(top(gui_.dump())["pointer"].asString(), "wait") << "a null pointer changes nothing";
  op("normal");
  EXPECT_EQ(top(step("normal"))["pointer"].asString(), "arrow");
  fresh();

  op("caption First");
  op("caption Second");
  Json dump = step("caption");
  EXPECT_EQ(top(dump)["title"].asString(), "Second");
  EXPECT_EQ(top(dump)["titleObjects"].asInt(), 1);

  op("handles");
  op("maxbox");
  got = fresh();
  EXPECT_NE(std::find(got.begin(), got.end(),
                      "handles top0=set top1=set top2=null window0=set window1=null app0=null app5=null"),
            got.end());
  dump = gui_.dump();
  EXPECT_EQ(top(dump)["state"].asString(), "normal");
  // EnableMaxBox(0) leaves the maximise box; the hidden root frame was made
  // maximised.
  EXPECT_TRUE(top(dump)["maxBox"].asBool());
  int roots = 0;
  for (const Json& w : dump["windows"].items()) {
    if (w["id"].asInt() == kTop && !w["visible"].asBool()) {
      ++roots;
      EXPECT_EQ(w["state"].asString(), "maximized");
    }
  }
  EXPECT_EQ(roots, 1);

  // Moved so that its bottom edge is at 700 of 768 (from the top): y 68.
  op("position 20 68");
  ASSERT_TRUE(journaled("Move x=20 y=68"));
  dump = step("moved");
  EXPECT_EQ(top(dump)["geometry"][1].asInt(), 68);
  EXPECT_EQ(768 - top(dump)["geometry"][1].asInt(), 700);
}

TEST_F(Framework, ControlsTakeTheProgramEntrysDefaultStylesAndTheGuisBoldFont) {
  start({"top"});
  op("defaults");
  const Json dump = step("defaults");
  EXPECT_EQ(top(dump)["controls"].withId(32776)["font"].asString(), "MS Sans Serif 8 bold") << "the client canvas";
  struct Row {
    int id;
    const char* kind;
    bool tabStop, group;
  };
  // The program entry's styles: a tab stop on each control but the static
  // text, and the combination box also starts a group.
  const Row rows[] = {{401, "pushbutton", true, false},
                      {402, "listbox", true, false},
                      {403, "combobox", true, true},
                      {404, "entry", true, false},
                      {405, "statictext", false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const Json& c = top(dump)["controls"].withId(r.id);
    EXPECT_EQ(c["kind"].asString(), r.kind);
    EXPECT_EQ(c["tabStop"].asBool(), r.tabStop);
    EXPECT_EQ(c["group"].asBool(), r.group);
    EXPECT_EQ(c["font"].asString(), "MS Sans Serif 8 bold");
    EXPECT_TRUE(c["bold"].asBool());
  }
  EXPECT_TRUE(top(dump)["controls"].withId(208)["sysCommand"].asBool());
  EXPECT_FALSE(top(dump)["controls"].withId(201)["sysCommand"].asBool());
}

TEST_F(Framework, MessageBoxesAnswerTheirButtonsCodes) {
  start({"top"});
  struct Case {
    std::string type;
    std::vector<std::string> buttons;
    std::string icon;
    std::string press;
    int answer;
  };
  const std::vector<Case> cases{
      {"plain", {"ok"}, "information", "ok", 4},
      {"8", {"ok"}, "information", "ok", 4},
      {"9", {"ok", "cancel"}, "information", "ok", 4},
      {"17", {"ok", "cancel"}, "question", "cancel", 1},
      {"10", {"abort", "retry", "ignore"}, "information", "abort", 4},
      {"18", {"abort", "retry", "ignore"}, "question", "retry", 5},
      {"26", {"abort", "retry", "ignore"}, "warning", "ignore", 2},
      {"11", {"yes", "no", "cancel"}, "information", "yes", 6},
      {"27", {"yes", "no", "cancel"}, "warning", "no", 3},
      {"35", {"yes", "no", "cancel"}, "error", "cancel", 1},
      {"20", {"yes", "no"}, "question", "yes", 6},
      {"12", {"yes", "no"}, "information", "no", 3},
      {"21", {"retry", "cancel"}, "question", "retry", 5},
      {"29", {"retry", "cancel"}, "warning", "cancel", 1},
      {"6", {"ok"}, "information", "ok", 4},
      {"40", {"ok"}, "information", "ok", 4},
      // Closed without a button: as Cancel, or as OK when OK is alone.
      {"9", {"ok", "cancel"}, "information", "escape", 1},
      {"11", {"yes", "no", "cancel"}, "information", "close", 1},
      {"13", {"retry", "cancel"}, "information", "escape", 1},
      {"8", {"ok"}, "information", "close", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + c.type + " " + c.press);
    ASSERT_TRUE(gui_.request("text 1000 206 box " + c.type) == "ok");
    ASSERT_TRUE(gui_.act("key 1000 206 Return"));
    const Json dump = step("box-" + c.type + "-" + c.press);
    ASSERT_EQ(dump["boxes"].size(), 1u);
    std::vector<std::string> buttons = dump["boxes"][0]["buttons"].strings();
    std::sort(buttons.begin(), buttons.end());
    std::vector<std::string> want = c.buttons;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(buttons, want);
    EXPECT_EQ(dump["boxes"][0]["icon"].asString(), c.icon);
    const int box = static_cast<int>(dump["boxes"][0]["id"].asInt());
    ASSERT_TRUE(gui_.act("press " + std::to_string(box) + " " + c.press));
    ASSERT_TRUE(journaled("MessBox type=" + c.type + " answer=" + std::to_string(c.answer)));
    fresh();
  }
  // Abort, Retry, Ignore and Yes, No cannot be closed without a button.
  for (const std::string type : {"10", "12"}) {
    SCOPED_TRACE("type " + type);
    ASSERT_TRUE(gui_.request("text 1000 206 box " + type) == "ok");
    ASSERT_TRUE(gui_.act("key 1000 206 Return"));
    const int box = static_cast<int>(gui_.dump()["boxes"][0]["id"].asInt());
    ASSERT_TRUE(gui_.act("press " + std::to_string(box) + " escape"));
    ASSERT_TRUE(gui_.act("press " + std::to_string(box) + " close"));
    EXPECT_EQ(step("unclosable-" + type)["boxes"].size(), 1u);
    ASSERT_TRUE(gui_.act("press " + std::to_string(box) + (type == "10" ? " ignore" : " yes")));
    ASSERT_TRUE(journaled("MessBox type=" + type + " answer=" + (type == "10" ? "2" : "6")));
  }
}

TEST_F(Framework, WindowDeletedInItsOwnHandlerLeavesItsFrameHiddenUntilTheNextTick) {
  start({"top", "click=delete"});
  const int before = frames(gui_.dump());
  ASSERT_TRUE(gui_.request("click 1000 201") == "ok");
  ASSERT_TRUE(journaled("deleted in ButtonClick"));
  // Right after the handler the frame is still there, hidden and off the
  // task list, or the tick has already taken it.
  const Json dump = gui_.dump();
  if (frames(dump) == before) {
    const Json& frame = dump["windows"][1];
    EXPECT_FALSE(frame["visible"].asBool());
    EXPECT_FALSE(frame["taskList"].asBool());
  }
  EXPECT_TRUE(frames_become(before - 1));
  EXPECT_EQ(fresh(), (Lines{"ButtonClick id=201 command=1 running=1 result=1", "deleted in ButtonClick"}));
}

TEST_F(Framework, WindowDeletedOutsideAHandlerGoesAtOnce) {
  start({"top"});
  const int before = frames(gui_.dump());
  op("deletelater");
  ASSERT_TRUE(journaled("deleted outside a handler"));
  EXPECT_EQ(frames(gui_.dump()), before - 1);
}

TEST_F(Framework, BoxShownAfterTheWindowDeletedItselfKeepsTheFrameUntilTheDispatchEnds) {
  start({"top", "click=deletebox"});
  const int before = frames(gui_.dump());
  ASSERT_TRUE(gui_.request("click 1000 201") == "ok");
  ASSERT_TRUE(journaled("deleted in ButtonClick"));
  // The box runs a nested loop whose idle ticks must leave the frame be:
  // its click is still being dispatched under the box.
  Json dump;
  for (int i = 0; i < 250 && dump["boxes"].size() == 0; ++i) dump = gui_.dump();
  ASSERT_EQ(dump["boxes"].size(), 1u);
  EXPECT_TRUE(kvxtest::gui_holds([&] { return frames(gui_.dump()) == before; }, 800));
  dump = step("box-over-dead-frame");
  EXPECT_EQ(frames(dump), before);
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  ASSERT_TRUE(journaled("box after delete answer=4"));
  EXPECT_TRUE(frames_become(before - 1));
  int code = 0;
  EXPECT_EQ(gui_.wait(0, code), ETIMEDOUT) << "the process runs on, clean under the sanitizers";
}

TEST_F(Framework, QuitEndsTheLoopAfterTheEventAndDeadFramesGoAfterIt) {
  start({"top"});
  ASSERT_TRUE(gui_.act("text 1000 206 quit"));
  ASSERT_EQ(gui_.request("key 1000 206 Return"), "ok");
  int code = -1;
  ASSERT_EQ(gui_.wait(30000, code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fresh(), (Lines{"op quit", "Quit returned", "Exec returned dead=0"}));

  // A frame stored as the loop ends (deleted in the handler that quits)
  // goes after the loop.
  gui_.end();
  start({"top", "click=deletequit"});
  ASSERT_TRUE(gui_.request("click 1000 201") == "ok");
  ASSERT_EQ(gui_.wait(30000, code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fresh(), (Lines{"ButtonClick id=201 command=1 running=1 result=1", "deleted in ButtonClick",
                            "Exec returned dead=0"}));
}

TEST_F(Framework, ArgumentsAreThePathAndEightWordsEachKeptWhole) {
  // Twelve words behind the program.
  start({"top", "two words", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12"});
  // The port is up before App::Start writes its lines.
  ASSERT_TRUE(journaled("argv 8 w8"));
  const Lines all = journal();
  ASSERT_GE(all.size(), 10u);
  EXPECT_EQ(all[0], "Start argc=9");
  const std::string path = std::filesystem::canonical(std::string(std::getenv("KVX_BIN")) + "/kvxuitest").string();
  EXPECT_EQ(all[1], "argv 0 " + path) << "entry 0 is the full path";
  EXPECT_EQ(all[3], "argv 2 top");
  EXPECT_EQ(all[4], "argv 3 two words");
  EXPECT_EQ(all[9], "argv 8 w8");
}

TEST_F(Framework, FramelessWindowStopsWithTheFatalBox) {
  const std::string out = (install_.dir() / "out").string();
  plat::Process process;
  plat::SpawnOptions options;
  options.stdout_path = out;
  options.stderr_to_stdout = true;
  ASSERT_EQ(process.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxuitest", {journal_, "noframe"}, options), 0);
  std::string error;
  ASSERT_TRUE(gui_.attach(process.pid(), error)) << error;
  Json dump;
  for (int i = 0; i < 250 && dump["boxes"].size() == 0; ++i) dump = gui_.dump();
  ASSERT_EQ(dump["boxes"].size(), 1u);
  step("fatal");
  const Json& box = dump["boxes"][0];
  EXPECT_EQ(box["text"].asString(), "Unrecoverable internal error - aborting");
  EXPECT_EQ(box["icon"].asString(), "error");
  EXPECT_EQ(box["modal"].asString(), "system");
  EXPECT_EQ(box["owner"].asInt(), 0);
  EXPECT_EQ(box["buttons"].strings(), (std::vector<std::string>{"ok"}));
  ASSERT_EQ(gui_.request("press " + std::to_string(box["id"].asInt()) + " ok"), "ok");
  int code = -1;
  ASSERT_EQ(process.wait(30000, code), 0);
  EXPECT_EQ(code, 1);
  EXPECT_NE(co_test::read_file(out).find("Unrecoverable internal error - aborting\n"), std::string::npos);
}

}  // namespace
