// The library's value classes: what each keeps and hands out, texts of the
// resources cut by characters and never padded, and their trace lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "guiutil/swsrvcon.h"
#include "guiutil/swvalues.h"
#include "guiutil/tests/sw_app.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/co/trace.h"
#include "platform/corbel/app.h"

namespace {

using sw_test::kForty;

class SwValues : public ::testing::Test {
 protected:
  void SetUp() override {
    sw_task_context = task_.ctx();
    uint16_t masks[CO_TRC_MASKS];
    std::fill(std::begin(masks), std::end(masks), uint16_t{0});
    co_put_trclvl(task_.ctx(), masks, 0);
    task_.tcb()->trc_init = 0;
    sw_test::offscreen_application(install_.dir());
  }
  void TearDown() override { sw_task_context = nullptr; }

  std::string traced() const {
    std::string all;
    for (const char* file : task_.tcb()->trc_file) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  msg_test::Install install_;
  msg_test::Task task_{"swvalues"};
};

TEST_F(SwValues, EachClassKeepsItsFieldsInTheirOrderAndHandsThemOutToBeChangedInPlace) {
  vuut::Oblong o(1, 2, 3, 4);
  EXPECT_EQ((std::vector<int32_t>{o.Left(), o.Bottom(), o.Right(), o.Top()}), (std::vector<int32_t>{1, 2, 3, 4}));
  vuut::Range empty(1000, 999);
  EXPECT_GT(empty.Min(), empty.Max());
  vuut::Range one(0, 0);
  EXPECT_EQ(one.Min(), one.Max());

  vuut::Range range(10, 20);
  const vuut::Range before = range;
  range.Min() += 5;
  range.Max() = -3;
  EXPECT_EQ(range.Min(), 15);
  EXPECT_EQ(range.Max(), -3);
  vuut::Range copy = before;  // copies are values of their own
  EXPECT_EQ(copy.Min(), 10);

  vuut::Point p(-4, 9);
  p.Y() = 2147483647;
  EXPECT_EQ((std::pair{p.X(), p.Y()}), (std::pair{-4, 2147483647}));
  vuut::Dimension d(640, 480);
  EXPECT_EQ((std::pair{d.Width(), d.Height()}), (std::pair{640, 480}));
  vuut::Selection s(7, 3);
  EXPECT_EQ((std::pair{s.Start(), s.End()}), (std::pair{7, 3}));
  EXPECT_EQ(vuut::Icon(vuut::ResID(21000)).Id(), 21000u);
  EXPECT_EQ(vuut::ResID(0xFFFFFFFFu).Id(), 0xFFFFFFFFu);
}

TEST_F(SwValues, ATextIsCutToItsFirstCharactersNeverPaddedAndNoTextMeansAnythingSpecial) {
  struct Case {
    unsigned id;
    unsigned maxlen;
    std::string text;
    unsigned chars;
  };
  const Case cases[] = {
      {1, 0, kForty, 40},
      {1, 10, "Software p", 10},
      {1, 40, kForty, 40},
      {2, 10, "Short", 5},
      {2, 5, "Short", 5},
      // Characters of two bytes count once and are never split.
      {3, 4, "Größ", 4},
      {3, 0, "Größe über", 10},
      {4, 0, "--EMPTY--", 9},
      // What the resources answer for a number they lack: nothing.
      {99, 0, "", 0},
      {99, 3, "", 0},
      {0x10002, 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("string " + std::to_string(c.id) + " maxlen " + std::to_string(c.maxlen));
    const vuut::ResString s(vuut::ResID(c.id), c.maxlen);
    EXPECT_EQ(std::string(s.Addr()), c.text);
    EXPECT_EQ(std::string(static_cast<const char*>(s)), c.text);
    EXPECT_EQ(s.Len(), c.chars);
  }
}

TEST_F(SwValues, ConstructorsTraceTheirArgumentsAndAccessorsWhatTheyReturn) {
  vuut::Oblong o(1, 2, 3, 4);
  vuut::Range r(1000, 999);
  (void)r.Min();
  const vuut::ResString cut(vuut::ResID(1), 10);
  const vuut::ResString kept(vuut::ResID(2), 10);
  (void)kept.Len();
  const std::string t = traced();
  for (const char* want : {"Oblong constructor", "Bottom=2 Left=1 Right=3 Top=4", "Min: 1000  Max: 999", "Range::Min",
                           "return data = 1000", ">>>>>>>>>> ENTRY", "<<<<<<<<<< EXIT", "ID = 1   len = 10",
                           "_string before truncation = 'Software preparation", "_string after truncation = 'Software p'",
                           "_string after truncation = 'Short'", "Calling IString::length", "return data = 5"})
    EXPECT_NE(t.find(want), std::string::npos) << want;
  // Only the text shorter than its limit is said to keep its length.
  const size_t reducing = t.find("Reducing len to avoid padding");
  ASSERT_NE(reducing, std::string::npos);
  EXPECT_GT(reducing, t.find("_string before truncation = 'Short'"));
  EXPECT_EQ(t.find("Reducing len to avoid padding", reducing + 1), std::string::npos);
}

}  // namespace
