// The framework's events and its own handler in-process, offscreen: what
// CVHandler makes of each raw message (a refused close, the timer's low 16
// bits, a move's origin), and the accessors of key, mouse, help and
// id-made control events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "platform/corbel/window.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvevt.h"
#include "ui/tests/ui_gui.h"

namespace {

using ui_test::gui;

// A handler that writes down which of its operations ran.
class Recording : public CVHandler {
 public:
  explicit Recording(int query_answer = 1) : query_answer_(query_answer) {}
  std::vector<std::string> calls;

 protected:
  void Move(MoveEvt e) override {
    calls.push_back("Move " + std::to_string(e.NewOrigin().X()) + "," + std::to_string(e.NewOrigin().Y()));
  }
  void TimerTick(TimerEvent e) override { calls.push_back("TimerTick " + std::to_string(e.TimerID())); }
  int QueryClose(Event) override {
    calls.push_back("QueryClose");
    return query_answer_;
  }
  void Close(Event) override { calls.push_back("Close"); }

 private:
  int query_answer_;
};

class Events : public ::testing::Test {
 protected:
  void SetUp() override { gui(); }
};

TEST_F(Events, CloseReachesCloseOnlyWhenQueryCloseAnswersExactlyOne) {
  struct Case {
    int answer;
    std::vector<std::string> calls;
  };
  for (const Case& c : std::vector<Case>{{1, {"QueryClose", "Close"}},
                                         {0, {"QueryClose"}},
                                         {2, {"QueryClose"}},
                                         {-1, {"QueryClose"}}}) {
    SCOPED_TRACE("QueryClose answers " + std::to_string(c.answer));
    Recording handler(c.answer);
    corbel::Event close(corbel::EventKind::raw, corbel::kMsgClose, 0, 0, nullptr);
    // Handled either way: the layer's own closing never runs.
    EXPECT_TRUE(handler.dispatchHandlerEvent(close));
    EXPECT_EQ(handler.calls, c.calls);
  }
}

TEST_F(Events, TimerIdsAreTheLowHalfOfTheFirstParameterAndOtherMessagesPassUntouched) {
  Recording handler;
  corbel::Event timer(corbel::EventKind::raw, corbel::kMsgTimer, 65541, 0, nullptr);
  EXPECT_EQ(handler.Dispatch(Event(&timer)), 1);
  EXPECT_EQ(handler.calls, std::vector<std::string>{"TimerTick 5"});

  handler.calls.clear();
  for (uint32_t msg : {corbel::kMsgSize, corbel::kMsgCommand, corbel::kMsgChar, corbel::kMsgUser, 0u}) {
    SCOPED_TRACE("message " + std::to_string(msg));
    corbel::Event other(corbel::EventKind::raw, msg, 7, 9, nullptr);
    EXPECT_EQ(handler.Dispatch(Event(&other)), 0);
  }
  EXPECT_TRUE(handler.calls.empty());
  corbel::Event typed(corbel::EventKind::key, corbel::kMsgChar, 'x', 1, nullptr);
  EXPECT_FALSE(handler.dispatchHandlerEvent(typed));
  EXPECT_TRUE(handler.calls.empty());
}

TEST_F(Events, AMoveGivesTheFramesLowerLeftCornerCountedFromTheScreensBottom) {
  ASSERT_EQ(glbScrnHeight, 768);
  // Its bottom edge on screen line 700 of 768, counted from the top.
  corbel::Frame frame(1000, "moved", corbel::Rect{40, 768 - 700, 200, 100});
  Recording handler;
  corbel::Event move(corbel::EventKind::raw, corbel::kMsgMove, 0, 0, &frame);
  EXPECT_TRUE(handler.dispatchHandlerEvent(move));
  EXPECT_EQ(handler.calls, std::vector<std::string>{"Move 40,68"});
}

TEST_F(Events, KeyEventsTellCharactersFromVirtualKeys) {
  struct Case {
    std::string what;
    uint32_t msg, wparam, lparam;
    char ascii;
    short keycode, repeat;
    int system;
  };
  const uint32_t alt = 0x20000000u;
  const std::vector<Case> cases{
      {"typed letter", corbel::kMsgChar, 'a', 1 | 0x1E << 16, 'a', 0, 1, 0},
      {"typed digit, three times", corbel::kMsgChar, '7', 3 | 0x08 << 16, '7', 0, 3, 0},
      {"F1", corbel::kMsgKeyDown, corbel::kVkF1, 1 | 0x3B << 16, 0, 0x3B, 1, 0},
      {"Enter", corbel::kMsgKeyDown, corbel::kVkReturn, 1 | 0x1C << 16, 0, 0x1C, 1, 0},
      {"a key without a scan code", corbel::kMsgKeyDown, corbel::kVkDown, 1, 0, 0, 1, 0},
      {"Alt+F released", corbel::kMsgKeyUp, 'F', 1 | 0x21 << 16 | alt | 0x80000000u, 0, 0x21, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corbel::Event raw(corbel::EventKind::key, c.msg, c.wparam, c.lparam, nullptr);
    const KeyEvt k(&raw);
    EXPECT_EQ(k.ASCIIChar(), c.ascii);
    EXPECT_EQ(k.Keycode(), c.keycode);
    EXPECT_EQ(k.Repeat(), c.repeat);
    EXPECT_EQ(k.isSystem(), c.system);
  }
  corbel::Event typed(corbel::EventKind::key, corbel::kMsgChar, 'q', 1, nullptr);
  KeyEvt k(&typed);
  k._setToUpper();
  EXPECT_EQ(k.ASCIIChar(), 'Q');
  k._setToUpper();
  EXPECT_EQ(k.ASCIIChar(), 'Q');
}

TEST_F(Events, MouseHelpAndIdMadeControlEventsAnswerFromWhatTheyCarry) {
  corbel::Event click(corbel::EventKind::mouse, corbel::kMsgButtonDown, corbel::kMouseShift, 30 | 12 << 16, nullptr);
  click.setModifiers(true, false);
  const MouseEvt m(&click);
  EXPECT_EQ(m.isLeftButton(), 1);
  EXPECT_EQ(m.isShiftButton(), 1);
  EXPECT_EQ(m.isControlButton(), 0);
  EXPECT_EQ(m.Where().X(), 30);
  EXPECT_EQ(m.Where().Y(), 12);

  for (uint16_t code : {corbel::kHelpItem, corbel::kHelpKeys, corbel::kHelpNotFound}) {
    corbel::Event help(corbel::EventKind::help, corbel::kMsgHelp, 601u | static_cast<uint32_t>(code) << 16, 0, nullptr);
    const HelpRequestEvt h(&help);
    EXPECT_EQ(h.RequestType(), 2);
    EXPECT_EQ(h.GetItemID(), 601u);
  }

  // Made from an id, without a class-library event: both accessors answer.
  const ControlEvt cancel(ResID(2));
  EXPECT_EQ(static_cast<unsigned>(cancel.GetControlID()), 2u);
  EXPECT_EQ(cancel.GetControl(), nullptr);
  EXPECT_TRUE(cancel.IsCommand());
}

// A delete run's yield between two server calls lets no timer of the GUI's
// run (its rows are borrowed from a list a timed refresh would free); the
// tick that fell due meanwhile comes with the next turn of the loop.
TEST_F(Events, AYieldBetweenServerCallsRunsNoTimerAndTheNextTurnOfTheLoopDoes) {
  corbel::Frame frame(1001, "timed", corbel::Rect{40, 40, 200, 100});
  Recording handler;
  handler.handleEventsFor(&frame);
  corbel::Timer timer(&frame, 7);
  timer.start(1);
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < due) co_yield_control();
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_FALSE(os_yielding());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (handler.calls.empty() && std::chrono::steady_clock::now() < limit) {
    OS_PROCESS_LOOP();
    std::this_thread::yield();
  }
  ASSERT_FALSE(handler.calls.empty());
  EXPECT_EQ(handler.calls.front(), "TimerTick 7");
  timer.stop();
  handler.stopHandlingEventsFor(&frame);
}

}  // namespace
