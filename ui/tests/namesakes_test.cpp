// The framework beside classes of the same names, as the secondary programs
// link it beside the GUI utility library: this program defines its own
// global Range, ResString and ArrayList out of line, and the framework's
// own calls still reach the framework's. Were the framework's classes
// global, the program's definitions would take the place of the
// library's at run time (an executable's symbols come first) and every
// call below would answer the namesake's values.
#include <gtest/gtest.h>

#include <string>

#include "ui/common/moraarr.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/tests/ui_gui.h"

// The namesakes: other layouts, other answers.
class Range {
 public:
  Range(long min, long max);
  const int32_t& Min() const;

 private:
  int32_t first_, min_, max_;
};
Range::Range(long min, long max) : first_(-1), min_(static_cast<int32_t>(max)), max_(static_cast<int32_t>(min)) {}
const int32_t& Range::Min() const { return first_; }

class ResString {
 public:
  ResString(ResID id, unsigned int max_chars);
  const char* Addr() const;
};
ResString::ResString(ResID, unsigned int) {}
const char* ResString::Addr() const { return "namesake"; }

class ArrayList {
 public:
  explicit ArrayList(int);
  virtual ~ArrayList();
  short add_item(void* item);
};
ArrayList::ArrayList(int) {}
ArrayList::~ArrayList() = default;
short ArrayList::add_item(void*) { return -1; }

namespace {

TEST(FrameworkNamesakes, TheFrameworksOwnClassesAnswerBesideGlobalClassesOfTheSameNames) {
  ui_test::gui();
  const mrxcv::Range range(3, 9);
  EXPECT_EQ(range.Min(), 3);
  EXPECT_EQ(range.Max(), 9);
  EXPECT_EQ(std::string(mrxcv::ResString(ResID(2), 6).Addr()), "Delete");
  // An array list not yet loaded takes nothing, and says so with 0.
  mrxcv::ArrayList list(nullptr, 1, nullptr, sizeof(int), 4);
  int item = 7;
  EXPECT_EQ(list.add_item(&item), 0);
  // The namesakes are there and answer their own way.
  EXPECT_EQ(Range(3, 9).Min(), -1);
  EXPECT_EQ(std::string(ResString(ResID(2), 6).Addr()), "namesake");
  EXPECT_EQ(ArrayList(0).add_item(&item), -1);
}

}  // namespace
