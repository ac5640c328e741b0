// The reduced configuration notebook in-process and offscreen, over the
// program's own resource library and a connection that never logs on: the
// default cell the first notebook leaves (10 x 11 on the 1024 x 768
// screen), the panel kept when its own form is chosen again, a record's
// name without a type token, and a minimize that takes the owner along;
// the section-name page's field of 15 characters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/co/glob.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/uc_record.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "platform/corbel/iclass.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/notebook/swpgbar.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/tests/swp_offscreen.h"

namespace {

constexpr uint16_t kPanel = 15207;
constexpr uint16_t kComponent = 15209;

using swp_test::window;

class SwNotebook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's own resource library beside the build's programs.
    swp_test::offscreen_application("kvxvunls", std::getenv("KVX_BIN"));
    connection_ = std::make_unique<SwServerConnection>();
    std::memset(record_.get(), 0, sizeof(cf_summary));
    info_.setName("pkg");
    info_.setChangeFileRecord(record_.get());
    owner_ = std::make_unique<corbel::IFrameWindow>(15000);
    book_ = std::make_unique<SWPConfigurationNotebook>(info_, 15200, owner_.get(), *connection_,
                                                       SWPConfigurationNotebook::Variant::reduced);
  }
  void TearDown() override {
    book_.reset();
    owner_.reset();
    connection_.reset();
  }
  corbel::ComboBox& selector() { return *static_cast<corbel::ComboBox*>(window(15202)); }

  msg_test::Install install_;
  std::unique_ptr<SwServerConnection> connection_;
  std::unique_ptr<cf_summary> record_ = std::make_unique<cf_summary>();
  SwpNewProfileInfo info_;
  std::unique_ptr<corbel::IFrameWindow> owner_;
  std::unique_ptr<SWPConfigurationNotebook> book_;
};

TEST_F(SwNotebook, TheFirstNotebookLeavesTheDesktopsCellAndKeepsAPanelWhoseFormIsChosenAgain) {
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  EXPECT_EQ(cell.width, 10);
  EXPECT_EQ(cell.height, 11);
  EXPECT_EQ(book_->notebook().pageCount(), 2);  // General and Objects
  corbel::Window* shown = window(kPanel);
  ASSERT_NE(shown, nullptr);
  book_->switchGlobalNamePanel();  // the refresh form again
  EXPECT_EQ(window(kPanel), shown);
  selector().select(2);
  book_->switchGlobalNamePanel();
  EXPECT_EQ(book_->nameTypeIndex(), 2);
  EXPECT_NE(window(15213), nullptr);  // the fix panel's fix id
}

TEST_F(SwNotebook, EachTabIsAtLeastAHundredPixelsWideAndThirtyHigh) {
  corbel::INotebook& nb = book_->notebook();
  for (int tab = 0; tab <= nb.tabOf(nb.pageCount() - 1); ++tab) {
    SCOPED_TRACE(tab);
    const corbel::Size at = nb.tabExtent(tab);
    EXPECT_GE(at.width, 100);
    EXPECT_GE(at.height, 30);
  }
}

// Without the information area the frame is lower by the area, its border
// and a pixel, its top edge where it was; it never cuts into the notebook's
// least size.
TEST_F(SwNotebook, RemovingTheInformationAreaLowersTheFrameByItsHeightTheBorderAndAPixel) {
  const corbel::Rect fitted = book_->rect();
  book_->moveSizeTo(corbel::Rect{fitted.x, fitted.y - 60, fitted.width, fitted.height + 60});
  const corbel::Rect before = book_->rect();
  ASSERT_NE(window(15378), nullptr);
  const int h = window(15378)->size().height;
  ASSERT_GT(h, 0);
  book_->initializePart(0);
  EXPECT_EQ(window(15378), nullptr);
  const corbel::Rect after = book_->rect();
  EXPECT_EQ(after.height, before.height - (h + corbel::frame_border_height(*book_) + 1));
  EXPECT_EQ(after.y + after.height, before.y + before.height);
  EXPECT_GE(corbel::frame_client_size(*book_).height, book_->notebook().minimumSize().height);
  book_->initializePart(0);  // nothing more to take away
  EXPECT_EQ(book_->rect().height, after.height);
}

// The notebook's command handlers: the pages' buttons, the button bar, and
// an id that neither takes goes on past them all.
TEST_F(SwNotebook, PageAndBarCommandsAreTakenAndAnyOtherGoesOn) {
  struct Probe : corbel::ICommandHandler {
    std::vector<uint32_t> seen;
    bool command(corbel::IEvent& e) override {
      seen.push_back(e.wparam() & 0xFFFF);
      return true;
    }
  } probe;
  probe.handleEventsFor(&book_->notebook());
  const struct {
    uint16_t id;
    bool goes_on;
  } cases[] = {
      {15238, false},  // remove the selected objects (none)
      {15204, false},  // undo
      {15206, false},  // help
      {15299, true},   // no button of this notebook
      {15207, true},   // a panel, not a button
  };
  for (const auto& c : cases) {
    probe.seen.clear();
    corbel::Event e(corbel::EventKind::command, corbel::kMsgCommand, c.id, 0, &book_->notebook());
    book_->notebook().dispatch(e);
    EXPECT_EQ(probe.seen, c.goes_on ? std::vector<uint32_t>{c.id} : std::vector<uint32_t>{}) << c.id;
  }
  probe.stopHandlingEventsFor(&book_->notebook());
}

TEST_F(SwNotebook, ANameWithoutATypeTokenIsTheComponentWholeAndThePanelStays) {
  ASSERT_EQ(co_dot_to_glob(connection_->taskWS(), &record_->envelope.global_name, "DATA.FILE.X"), 0);
  record_->envelope.subtree_token = DC_GLOB_NONE;
  selector().select(1);
  book_->switchGlobalNamePanel();
  book_->fillGlobalNamePanel();
  EXPECT_EQ(book_->nameTypeIndex(), 1);
  EXPECT_EQ(selector().selection(), 1);
  EXPECT_EQ(window(kComponent)->text(), "DATA.FILE.X");
}

TEST_F(SwNotebook, MinimizingTheNotebookMinimizesItsOwner) {
  owner_->showModeless();
  book_->showModeless();
  book_->minimize();
  EXPECT_EQ(corbel::frame_state(*owner_), corbel::FrameState::minimized);
}

TEST_F(SwNotebook, TheSectionNameTakesFifteenCharactersAndHandsThemOutWhole) {
  corbel::IFrameWindow section(15201);
  SectionNamePanel panel(&section);
  EXPECT_EQ(panel.id(), 18375);
  panel.setName("ABCDEFGHIJKLMNOP");  // sixteen: the field keeps fifteen
  EXPECT_EQ(panel.getName(), "ABCDEFGHIJKLMNO");
  char out[16];
  std::memset(out, 'x', sizeof out);
  panel.getName(out);
  EXPECT_STREQ(out, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(window(6902)->text(), "Section name:");
  EXPECT_NE(window(50002), nullptr);  // its button bar
}

// What the Information page's time and cost fields store, and what Close
// refuses instead of cutting or wrapping it.
TEST(SwInfoFields, TheInstallationTimeIsHoursMinutesAndSecondsInRange) {
  struct Case {
    const char* text;
    bool ok;
    uint8_t h, m, s;
  };
  const Case cases[] = {
      {"01:30:00", true, 1, 30, 0},   {"255:59:59", true, 255, 59, 59}, {"", true, 0, 0, 0},
      {"1:05:09", true, 1, 5, 9},     {"256:00:00", false, 0, 0, 0},    {"01:60:00", false, 0, 0, 0},
      {"01:00:60", false, 0, 0, 0},   {"10:30", false, 0, 0, 0},        {"1:3:00", false, 0, 0, 0},
      {"1:30:0", false, 0, 0, 0},     {"01.30.00", false, 0, 0, 0},     {"01:30:00:00", false, 0, 0, 0},
      {"1000:00:00", false, 0, 0, 0}, {":30:00", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t hms[4] = {9, 9, 9, 7};
    EXPECT_EQ(swp_parse_install_time(c.text, hms), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(hms[0], c.h);
    EXPECT_EQ(hms[1], c.m);
    EXPECT_EQ(hms[2], c.s);
    EXPECT_EQ(hms[3], 7);  // the fourth byte is not the time's
  }
}

TEST(SwInfoFields, TheCostIsAnUnsigned32BitNumber) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t cost;
  };
  for (const Case& c : {Case{"", true, 0}, Case{"0", true, 0}, Case{"4294967295", true, 4294967295u},
                        Case{"4294967296", false, 0}, Case{"99999999999", false, 0}, Case{"12a", false, 0},
                        Case{"-1", false, 0}}) {
    SCOPED_TRACE(c.text);
    uint32_t cost = 77;
    EXPECT_EQ(swp_parse_cost(c.text, cost), c.ok);
    EXPECT_EQ(cost, c.ok ? c.cost : 77u);
  }
}

TEST(SwProgramLine, JoinedAndSplitAtTheFirstBlank) {
  struct Case {
    const char *program, *parameters, *stored, *shownProgram, *shownParameters;
  };
  const Case cases[] = {
      {"setup.sh", "-q -v", "setup.sh -q -v", "setup.sh", "-q -v"},
      {"setup.sh", "", "setup.sh ", "setup.sh", ""},
      {"", "-q", "", "", ""},
      {"run", "a  b", "run a  b", "run", "a  b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    char line[256];
    std::memset(line, 'x', sizeof line);
    SWPConfigurationNotebook::joinProgramLine(line, c.program, c.parameters);
    EXPECT_STREQ(line, c.stored);
    std::string program = "old", parameters = "old";
    SWPConfigurationNotebook::splitProgramLine(line, program, parameters);
    EXPECT_EQ(program, c.shownProgram);
    EXPECT_EQ(parameters, c.shownParameters);
  }
  // A line longer than its field is cut to 255 characters and ended.
  char line[256];
  SWPConfigurationNotebook::joinProgramLine(line, std::string(200, 'p'), std::string(200, 'q'));
  EXPECT_EQ(std::strlen(line), 255u);
  EXPECT_EQ(line[200], ' ');
}

}  // namespace
