// The progress bar's ticks, marks, shaft and colours, and the post any
// thread may make to a window by its handle: delivered on the GUI thread,
// dropped once the window has gone, never to a later window.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/corbel/app.h"
#include "platform/corbel/control.h"
#include "platform/corbel/frame_ops.h"
#include "platform/corbel/tests/in_process_app.h"
#include "platform/corbel/window.h"

namespace {

using corbel::Application;

using ProgressTicks = corbel_test::InProcessApp;
using PostToWindow = corbel_test::InProcessApp;
using DialogBorder = corbel_test::InProcessApp;

// Both traits are asserted true first, so the false results later come from the border call and
// not from a default. The frame is already visible when its border changes, and the last check
// proves that the change does not hide it.
TEST_F(DialogBorder, AFrameWithADialogBorderHasNoMaximiseBoxAndIsNotSizedByItsUser) {
  corbel::Frame frame(10, "dialog", corbel::Rect{0, 0, 100, 100});
  ASSERT_TRUE(corbel::frame_has_max_box(frame));
  ASSERT_TRUE(corbel::frame_user_sizable(frame));
  frame.showModeless();
  corbel::frame_set_dialog_border(frame);
  EXPECT_FALSE(corbel::frame_has_max_box(frame));
  EXPECT_FALSE(corbel::frame_user_sizable(frame));
  EXPECT_TRUE(frame.isVisible());
}

// With 101 ticks numbered 0 to 100, the arm's pixel is tick * armRange / 100 in whole numbers,
// where 100 is the last tick and not the count.
TEST_F(ProgressTicks, TheArmStandsOnItsTickWhateverTheWidthAndLeavesItForAPixel) {
  corbel::Frame frame(10, "bar", corbel::Rect{0, 0, 300, 100});
  corbel::ProgressBar bar(3, &frame);
  bar.moveSizeTo(corbel::Rect{0, 0, 201, 40});
  EXPECT_FALSE(bar.drawsOwnShaft());
  // -1 means the arm stands on no tick: so before the bar has ticks, and again once setArm has
  // placed it by pixel.
  EXPECT_EQ(bar.armTick(), -1);
  bar.setTicks(101);
  EXPECT_TRUE(bar.drawsOwnShaft());
  EXPECT_EQ(bar.armTick(), 0);
  struct Case {
    int asked;
    int tick;
  };
  // Requests outside the ticks are clamped: 150 lands on tick 100 and -3 on tick 0. Tick 25 comes
  // last because the resize check below starts from it.
  for (const Case& c : {Case{50, 50}, Case{100, 100}, Case{150, 100}, Case{-3, 0}, Case{25, 25}}) {
    bar.moveArmToTick(c.asked);
    EXPECT_EQ(bar.armTick(), c.tick) << c.asked;
    EXPECT_EQ(bar.arm(), c.tick * bar.armRange() / 100) << c.asked;
  }
  bar.moveSizeTo(corbel::Rect{0, 0, 101, 40});
  EXPECT_EQ(bar.arm(), 25);  // the tick, not the old pixel
  // At this width pixel 10 would also be the place of tick 10, yet the bar reports no tick:
  // setting a pixel drops the tick rather than looking for a matching one.
  bar.setArm(10);
  EXPECT_EQ(bar.armTick(), -1);
  EXPECT_EQ(bar.arm(), 10);
}

TEST_F(ProgressTicks, MarksAreKeptByTickOnlyForTicksTheBarHasAndANewCountForgetsThem) {
  corbel::Frame frame(10, "bar", corbel::Rect{0, 0, 300, 100});
  corbel::ProgressBar bar(3, &frame);
  EXPECT_FALSE(bar.setTickLength(0, 10));  // no ticks yet
  bar.setTicks(5);
  // Tick 4 is marked before tick 0, yet the marks are expected as 0, then 4, so they come in tick
  // order and not in the order they were set.
  EXPECT_TRUE(bar.setTickText(4, "end"));
  EXPECT_TRUE(bar.setTickLength(0, 10));
  EXPECT_TRUE(bar.setTickText(0, "start"));
  EXPECT_TRUE(bar.setTickLength(2, 0));  // a tick without length or text shows no mark
  // Five ticks are numbered 0 to 4, so 5 is the first number refused.
  EXPECT_FALSE(bar.setTickLength(5, 10));
  EXPECT_FALSE(bar.setTickText(-1, "x"));
  std::vector<std::string> marks;
  for (const auto& m : bar.tickMarks()) marks.push_back(std::to_string(m.tick) + ":" + std::to_string(m.length) + ":" + m.text);
  EXPECT_EQ(marks, (std::vector<std::string>{"0:10:start", "4:0:end"}));
  // Tick 0 exists under the new count too, but its mark goes with the rest.
  bar.setTicks(3);
  EXPECT_TRUE(bar.tickMarks().empty());
  const corbel::ProgressBar::Colours blue{{0, 0, 128}, corbel::dialog_colour(), {0, 0, 128}};
  bar.setColours(blue).setShaftBreadth(20);
  EXPECT_EQ(bar.colours(), blue);
  EXPECT_EQ(bar.shaftBreadth(), 20);
}

TEST_F(PostToWindow, APostFromAnotherThreadRunsOnTheGuiThreadWithItsWindow) {
  corbel::Frame frame(10, "target", corbel::Rect{0, 0, 100, 100});
  const uint64_t handle = app_->handleOf(&frame);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(app_->windowOf(handle), &frame);
  EXPECT_TRUE(Application::onGuiThread());
  // Starts true, so the false checked after the join can only come from the worker.
  bool worker_on_gui = true;
  std::vector<std::thread::id> ran_on;
  std::vector<corbel::Window*> ran_with;
  std::thread worker([&] {
    worker_on_gui = Application::onGuiThread();
    for (int i = 0; i < 3; ++i)
      Application::postToWindow(handle, [&](corbel::Window& w) {
        ran_on.push_back(std::this_thread::get_id());
        ran_with.push_back(&w);
      });
  });
  // The posts do not wait for delivery, so the worker ends although the GUI thread is blocked
  // here. All three are queued by then, and processEvents runs them while the captured locals
  // still live.
  worker.join();
  EXPECT_FALSE(worker_on_gui);
  EXPECT_TRUE(ran_on.empty());  // nothing runs on the worker's side
  app_->processEvents();
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  EXPECT_EQ(ran_with, std::vector<corbel::Window*>(3, &frame));
}

TEST_F(PostToWindow, APostToAWindowThatHasGoneIsDroppedAndNoLaterWindowTakesIt) {
  auto gone = std::make_unique<corbel::Frame>(10, "gone", corbel::Rect{0, 0, 100, 100});
  // The handle has to be taken while the window lives; afterwards it is only a number that must
  // lead nowhere.
  const uint64_t handle = app_->handleOf(gone.get());
  gone.reset();
  EXPECT_EQ(app_->windowOf(handle), nullptr);
  // The same id, maybe the same address: still another window.
  corbel::Frame later(10, "later", corbel::Rect{0, 0, 100, 100});
  EXPECT_NE(app_->handleOf(&later), handle);
  int delivered = 0;
  std::thread worker([&] { Application::postToWindow(handle, [&](corbel::Window&) { ++delivered; }); });
  worker.join();
  // Gives a post that was wrongly kept its chance to run; without this the count would be 0 in any
  // case.
  app_->processEvents();
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(app_->handleOf(nullptr), 0u);
}

}  // namespace
