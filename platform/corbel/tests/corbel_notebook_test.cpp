// The notebook in-process and offscreen: pages under the tab they start or
// share, the status text of the page on top, the arrows and tab turns,
// its least size that of its largest page before it was ever shown, and
// its dump.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/corbel/frame_ops.h"
#include "platform/corbel/notebook.h"
#include "platform/corbel/tests/in_process_app.h"
#include "platform/corbel/uiport.h"
#include "platform/corbel/window.h"
#include "tests/support/ui_json.h"

namespace {

// Builds a frame holding a notebook with three pages under two tabs, and checks page turning, tab
// sizes, least size and the dump. SetUp makes the parents first, because each child takes its
// parent's raw pointer, and TearDown releases them in the opposite order. Each test starts from
// the same book with page 0 on top, so page and tab numbers in the expectations count from 0 in
// the order SetUp adds them.
class CorbelNotebook : public corbel_test::InProcessApp {
 protected:
  void SetUp() override {
    frame_ = std::make_unique<corbel::Frame>(500, "book", corbel::Rect{0, 0, 10, 10});
    book_ = std::make_unique<corbel::Notebook>(32776, frame_.get());
    for (int i = 0; i < 3; ++i) pages_[i] = std::make_unique<corbel::MultiCellCanvas>(7000 + i, book_.get());
    // One page is the widest and another the tallest, so a least size that fits the book must take
    // 480 from this page and 400 from the next, not the size of either alone.
    pages_[1]->setMinimumSize(corbel::Size{480, 350});
    pages_[2]->setMinimumSize(corbel::Size{200, 400});
    ASSERT_EQ(book_->addPage(pages_[0].get(), "First", "page one", true), 0);
    // With false as its last argument the page opens no tab of its own and joins the one before
    // it, so pages 0, 1 and 2 lie under tabs 0, 0 and 1.
    ASSERT_EQ(book_->addPage(pages_[1].get(), "", "page two", false), 1);
    ASSERT_EQ(book_->addPage(pages_[2].get(), "Second", "page three", true), 2);
  }
  void TearDown() override {
    for (auto& p : pages_) p.reset();
    book_.reset();
    frame_.reset();
  }
  std::unique_ptr<corbel::Frame> frame_;
  std::unique_ptr<corbel::Notebook> book_;
  std::unique_ptr<corbel::MultiCellCanvas> pages_[3];
};

TEST_F(CorbelNotebook, PagesShareTheTabBeforeThemAndTurnByArrowAndTab) {
  EXPECT_EQ(book_->pageCount(), 3);
  EXPECT_EQ(book_->tabOf(1), 0);
  EXPECT_EQ(book_->tabText(1), "First");
  EXPECT_EQ(book_->tabOf(2), 1);
  EXPECT_EQ(book_->firstPageOfTab(1), 2);
  EXPECT_EQ(book_->firstPageOfTab(2), -1);
  EXPECT_EQ(book_->topPage(), 0);
  book_->turnBy(1);
  EXPECT_EQ(book_->topWindow(), pages_[1].get());
  EXPECT_EQ(book_->statusText(book_->topPage()), "page two");
  book_->turnBy(5);  // past the last: nothing
  EXPECT_EQ(book_->topPage(), 1);
  // From page 2 the turns give 1, then 0, and the third has nowhere to go and leaves page 0 on
  // top.
  book_->turnTo(2).turnBy(-1).turnBy(-1).turnBy(-1);
  EXPECT_EQ(book_->topPage(), 0);
  // A window that is not its child is no page.
  corbel::MultiCellCanvas stranger(7009, frame_.get());
  EXPECT_EQ(book_->addPage(&stranger, "x", "y", true), -1);
  EXPECT_EQ(book_->addPage(pages_[0].get(), "again", "", true), -1);
}

TEST_F(CorbelNotebook, ATabSizeSetIsEachMajorTabsLeastAndATextThatNeedsMoreGetsMore) {
  // Measured before any size is set, as the baseline for both later checks.
  const corbel::Size own = book_->tabExtent(1);
  ASSERT_GT(own.width, 0);
  EXPECT_EQ(book_->tabExtent(2).width, 0) << "two major tabs only";
  book_->setMajorTabSize(corbel::Size{own.width + 40, own.height + 10});
  for (int tab : {0, 1}) {
    EXPECT_EQ(book_->tabExtent(tab).width, own.width + 40) << tab;
    EXPECT_EQ(book_->tabExtent(tab).height, own.height + 10) << tab;
  }
  // A size below what the text needs also replaces the larger one set above, so the tab returns to
  // its baseline.
  book_->setMajorTabSize(corbel::Size{1, 1});
  EXPECT_EQ(book_->tabExtent(1).width, own.width) << "the text's own room";
  EXPECT_EQ(book_->tabExtent(1).height, own.height);
}

TEST_F(CorbelNotebook, ItsLeastSizeHoldsItsLargestPageBeforeItIsShownAndItsDumpListsThePages) {
  // Taken before showModeless, then compared with the width after showing at the end.
  const corbel::Size least = book_->minimumSize();
  EXPECT_GE(least.width, 480);
  EXPECT_GE(least.height, 400 + 20);  // the tallest page, the tabs and the status line
  frame_->showModeless();
  const kvxtest::Json dump = kvxtest::Json::parse(corbel::uiport_dump());
  const kvxtest::Json& book = dump["windows"].withId(500)["controls"].withId(32776);
  EXPECT_EQ(book["kind"].asString(), "notebook");
  ASSERT_EQ(book["pages"].size(), 3u);
  EXPECT_EQ(book["pages"][1]["window"].asInt(), 7001);
  EXPECT_EQ(book["pages"][1]["tab"].asString(), "First");
  EXPECT_FALSE(book["pages"][1]["major"].asBool());
  EXPECT_EQ(book["pages"][2]["status"].asString(), "page three");
  EXPECT_EQ(book["page"].asInt(), 0);
  EXPECT_EQ(book_->minimumSize().width, least.width);
}

}  // namespace
