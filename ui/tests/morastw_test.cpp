// The resizable top window in-process, offscreen: the settings record it
// opens with (read, defaults, the least height), its registered controls
// scaled on a resize, the record kept at the last normal size through a
// maximise, the failed write's message, and the two mode-styled controls.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/ident.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "ui/common/gi_cfg.h"
#include "ui/listwindows/morastw.h"
#include "ui/tests/label_dialog.h"
#include "ui/tests/ui_gui.h"

namespace {

namespace fs = std::filesystem;
using ui_test::gui;

constexpr unsigned kWindow = 7631;
constexpr unsigned kRecordLength = 40;

std::vector<uint8_t> record(common_cfg common) {
  std::vector<uint8_t> bytes(kRecordLength, 0);
  std::memcpy(bytes.data(), &common, sizeof common);
  return bytes;
}

// A window whose defaults, when it has any, are a whole record.
class Stretchy : public StretchTopAppWnd {
 public:
  explicit Stretchy(const common_cfg* defaults, unsigned id = kWindow)
      : StretchTopAppWnd(id, 50, 0, nullptr, kRecordLength,
                         defaults != nullptr ? reinterpret_cast<common_cfg*>(record(*defaults).data()) : nullptr) {}
};

common_cfg stored(unsigned id) {
  std::vector<uint8_t> bytes(kRecordLength, 0);
  EXPECT_EQ(gi_cfg_read(bytes.data(), kRecordLength, static_cast<short>(id)), 0);
  common_cfg common{};
  std::memcpy(&common, bytes.data(), sizeof common);
  return common;
}

Dimension client(Window& w) {
  const Oblong r = w.CanvasRect();
  return Dimension(r.Right() - r.Left(), r.Top() - r.Bottom());
}

void settle() {
  for (int i = 0; i < 5; ++i) corbel::Application::current().processEvents();
}

class StretchWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui_test::install_help_file();
    std::strcpy(co_tcb(tws)->user, "ADMIN");
    char name[256];
    co_get_uicfg(tws, name, 1);
    fs::create_directories(fs::path(name).parent_path());
    ASSERT_EQ(gi_cfg_start(name), 0);
  }
};

TEST_F(StretchWindow, TheRecordOrTheDefaultsSizeAndPlaceTheWindowAndAHeightBelowTwoOpensTwoHigh) {
  struct Case {
    const char* what;
    bool stored;
    common_cfg value;
    bool defaults;
    common_cfg expected;
  };
  const common_cfg fallback{500, 300, 40, 60};
  const std::vector<Case> cases{
      {"stored record", true, {420, 260, 30, 50}, true, {420, 260, 30, 50}},
      {"height 0", true, {420, 0, 30, 50}, false, {420, 2, 30, 50}},
      {"height -5", true, {420, -5, 30, 50}, false, {420, 2, 30, 50}},
      {"no record, defaults", false, {}, true, {500, 300, 40, 60}},
  };
  unsigned id = 7700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    if (c.stored) {
      ASSERT_EQ(gi_cfg_write(record(c.value).data(), kRecordLength, static_cast<short>(id)), 0);
    }
    common_cfg defaults = fallback;
    Stretchy w(c.defaults ? &defaults : nullptr, id);
    EXPECT_EQ(w._settingsReadResult() == 0, c.stored);
    const common_cfg got = w._common();
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
    EXPECT_EQ(client(w).Width(), c.expected.width);
    EXPECT_EQ(client(w).Height(), c.expected.height);
    EXPECT_EQ(w.GetPosition().X(), c.expected.x);
    EXPECT_EQ(w.GetPosition().Y(), c.expected.y);
    EXPECT_EQ(w._designSize().Width(), c.expected.width);
    EXPECT_EQ(w._designSize().Height(), c.expected.height);
  }
}

TEST_F(StretchWindow, ResizingScalesEveryRegisteredControlByTheClientsRatioToTheDesignSize) {
  common_cfg defaults{600, 400, 20, 20};
  Stretchy w(&defaults, 7720);
  PushButton button(&w, ResID(4001), Point(10, 10), Dimension(100, 40));
  PushButton other(&w, ResID(2), Point(301, 101), Dimension(33, 9));
  w.RegisterControl(button);
  w.RegisterControl(other);
  w._frame()->showModeless();
  settle();
  w.ChangeSize(Dimension(300, 200));
  settle();
  ASSERT_EQ(client(w).Width(), 300);
  EXPECT_EQ(button.GetPosition().X(), 5);
  EXPECT_EQ(button.GetPosition().Y(), 5);
  EXPECT_EQ(button.GetSize().Width(), 50);
  EXPECT_EQ(button.GetSize().Height(), 20);
  // Cut toward zero: 150.5 x 50.5 at 16.5 x 4.5.
  EXPECT_EQ(other.GetPosition().X(), 150);
  EXPECT_EQ(other.GetPosition().Y(), 50);
  EXPECT_EQ(other.GetSize().Width(), 16);
  EXPECT_EQ(other.GetSize().Height(), 4);
  // Back at the design size every control stands where it was made.
  w.ChangeSize(Dimension(600, 400));
  settle();
  EXPECT_EQ(button.GetPosition().X(), 10);
  EXPECT_EQ(button.GetSize().Width(), 100);
  EXPECT_EQ(w._common().width, 600);
  EXPECT_EQ(w._common().height, 400);
}

TEST_F(StretchWindow, WithoutADesignSizeRegisteredControlsKeepTheirSize) {
  Stretchy w(nullptr, 7721);  // no record, no defaults
  ASSERT_NE(w._settingsReadResult(), 0);
  w.ChangeSize(Dimension(320, 240));
  PushButton button(&w, ResID(4001), Point(10, 10), Dimension(100, 40));
  w.RegisterControl(button);
  w._frame()->showModeless();
  settle();
  w.ChangeSize(Dimension(160, 120));
  settle();
  EXPECT_EQ(button.GetPosition().X(), 10);
  EXPECT_EQ(button.GetSize().Width(), 100);
  EXPECT_EQ(button.GetSize().Height(), 40);
}

TEST_F(StretchWindow, AWindowMaximisedThenClosedKeepsTheSizeItHadBefore) {
  {
    common_cfg defaults{420, 260, 30, 50};
    Stretchy w(&defaults, 7730);
    w._frame()->showModeless();
    settle();
    w.ChangeSize(Dimension(380, 220));
    settle();
    ASSERT_EQ(w._common().width, 380);
    corbel::frame_set_state(*w._frame(), corbel::FrameState::maximized);
    settle();
    ASSERT_EQ(w.isZoomed(), 1);
    EXPECT_GT(client(w).Width(), 380);
    w.save_data(0);
  }
  const common_cfg kept = stored(7730);
  EXPECT_EQ(kept.width, 380);
  EXPECT_EQ(kept.height, 220);
}

TEST_F(StretchWindow, MovingTheWindowRecordsItsNewOrigin) {
  common_cfg defaults{420, 260, 30, 50};
  Stretchy w(&defaults, 7731);
  w._frame()->showModeless();
  settle();
  w.ChangePosition(Point(90, 110));
  settle();
  EXPECT_EQ(w._common().x, 90);
  EXPECT_EQ(w._common().y, 110);
  EXPECT_EQ(w._common().width, 420);
}

TEST_F(StretchWindow, AFailedWriteLogsItsMessageButNotForTheLogonWindow) {
  for (unsigned id : {7740u, LOGON_SERVER_WND_ID}) {
    SCOPED_TRACE(id);
    common_cfg defaults{420, 260, 30, 50};
    Stretchy w(&defaults, id);
    const fs::path log_file = gui().install.dir() / "kvxlog";
    if (fs::exists(log_file)) fs::resize_file(log_file, 0);
    // With no settings file the write fails.
    char saved[sizeof tws->cfg_file];
    std::memcpy(saved, tws->cfg_file, sizeof saved);
    std::memset(tws->cfg_file, 0, sizeof tws->cfg_file);
    w.save_data(0);
    std::memcpy(tws->cfg_file, saved, sizeof saved);
    const std::string log = co_test::read_file(log_file);
    EXPECT_EQ(log.find("KVXGI014E") != std::string::npos, id != LOGON_SERVER_WND_ID) << log;
  }
}

TEST_F(StretchWindow, DisplayModeHidesTheModeButtonAndMakesTheModeFieldReadOnly) {
  struct Case {
    DialogMode mode;
    bool hidden;
    bool readOnly;
    bool unreadable;
    bool upper = false;
  };
  common_cfg defaults{420, 260, 30, 50};
  Stretchy w(&defaults, 7750);
  for (const Case& c : std::vector<Case>{{0, false, false, false},
                                         {2, false, false, false},
                                         {3, true, true, false},
                                         {4, false, false, false},
                                         {5, false, false, false},
                                         {6, false, false, true},
                                         {7, false, false, false, true}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    ui_test::LabelDialog dialog(7100, 7631, 0x3);
    ModePushButton button(&dialog, ResID(5000), c.mode);
    EXPECT_EQ(button._showState(), c.hidden ? 2 : 0);
    ModeSingleLineEdit dialogField(&dialog, ResID(5001), c.mode);
    EXPECT_EQ(dialogField._addedStyle().has(corbel::style::readOnly), c.readOnly);
    EXPECT_EQ(dialogField._addedStyle().has(corbel::style::unreadable), c.unreadable);
    EXPECT_EQ(dialogField._addedStyle().has(corbel::style::upperCase), c.upper);
    EXPECT_EQ(dialogField.Mode(), c.mode);
    ModeSingleLineEdit field(&w, 5002, Point(5, 5), Dimension(80, 20), c.mode);
    auto* entry = static_cast<corbel::EntryField*>(field._platform());
    EXPECT_EQ(entry->isReadOnly(), c.readOnly);
    EXPECT_EQ(entry->isMasked(), c.unreadable);
  }
}

}  // namespace
