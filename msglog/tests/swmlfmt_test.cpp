// Where the columns dialog stands: brought back onto the desktop, 20
// pixels inside an edge it passed, and left where it is otherwise.
#include <gtest/gtest.h>

#include "msglog/swmlfmt.h"

namespace {

TEST(MsgLogFormatPlace, ADialogPastAnEdgeComesBackTwentyPixelsInside) {
  const corbel::Size desktop{1024, 768};
  struct Case {
    const char* what;
    corbel::Rect at, want;
  };
  const Case cases[] = {
      {"inside: unmoved", {100, 100, 300, 200}, {100, 100, 300, 200}},
      {"past the right edge", {900, 100, 300, 200}, {704, 100, 300, 200}},
      {"past the left edge", {-50, 100, 300, 200}, {20, 100, 300, 200}},
      {"past the top edge", {100, 700, 300, 200}, {100, 548, 300, 200}},
      {"past the bottom edge", {100, -10, 300, 200}, {100, 20, 300, 200}},
      {"past right and top at once", {1000, 760, 300, 200}, {704, 548, 300, 200}},
      {"wider than the desktop: the right edge wins", {0, 0, 1100, 200}, {-96, 0, 1100, 200}},
  };
  for (const Case& c : cases) {
    const corbel::Rect got = SwMsgLogFormatWnd::onDesktop(c.at, desktop);
    EXPECT_EQ(got.x, c.want.x) << c.what;
    EXPECT_EQ(got.y, c.want.y) << c.what;
    EXPECT_EQ(got.width, c.want.width) << c.what;
    EXPECT_EQ(got.height, c.want.height) << c.what;
  }
}

}  // namespace
