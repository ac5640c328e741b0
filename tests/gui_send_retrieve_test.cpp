// The send and retrieve requests of qlongui and their dialogs: the
// compression dialog over a caller's record, driven in the test's own
// process through the UI test port (a PNG and a dump per step).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/codepage.h"
#include "mora/co/compress.h"
#include "tests/road.h"
#include "tests/support/gui_driven.h"
#include "tests/support/gui_logon.h"
#include "tests/support/gui_session.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/program/cmdialogs/mrxgipcm.h"

// The test is a GUI process without a program's own start and idle work.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

using kvxtest::GuiProcess;
using kvxtest::Json;
using kvxtest::gui_wait;
using road::has;

namespace {

// A dialog of the test's own process over a real server's session.
class GuiSendDialogs : public gui_session::GuiSession {
 protected:
  GuiSendDialogs()
      : GuiSession({"GSRSRV", "GSRNET", "GSRALL", "GSRADM", "gsr-pw-1", "GSRNONE", "GSRLOW", "gsr-low-1"}) {}
  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    gui_app_.start();
    artifacts_ = kvxtest::gui_artifacts(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    GuiSession::TearDown();
    gui_app_.stop();
  }
  static const Json& control(const Json& dump, int frame, int id) {
    static const Json none;
    const Json* f = kvxtest::shown_frame(dump, frame);
    return f != nullptr ? (*f)["controls"].withId(id) : none;
  }
  static bool on(const Json& dump, int frame, int id, const char* what) {
    return control(dump, frame, id)[what].asBool();
  }

  kvxtest::OwnGuiApp gui_app_;
  std::string artifacts_;
};

dc_compress named(const char* name, const char* parms, uint16_t ccsid) {
  dc_compress c{};
  c.kind = DC_COMP_NAMED;
  std::strncpy(c.name, name, sizeof c.name - 1);
  std::strncpy(c.parms, parms, sizeof c.parms - 1);
  c.ccsid = ccsid;
  return c;
}

// Each case opens the dialog over its record and flag, checks the radio
// button it opens on and whether the user's fields are enabled, runs its
// clicks and typing, and compares what the record and flag hold after.
TEST_F(GuiSendDialogs, TheCompressionDialogStoresWhatItsChoiceSaysAndOnlyOnOk) {
  using C = CompressionWnd;
  constexpr int F = C::kDialogId;
  const auto click = [](unsigned id) { return "click 1012 " + std::to_string(id); };
  const uint16_t own_ccsid = co_get_ccsid(tws);
  const dc_compress none{}, lzw = named(DC_QLONLZW, "", 0xFFFF), mine = named("MYCOMP", "FAST LEVEL", 850);
  dc_compress sna{};
  sna.kind = DC_COMP_SCB;
  struct Case {
    const char* name;
    dc_compress start;
    uint8_t flag;
    DialogMode mode;
    unsigned opens_on;
    bool user_fields;
    std::vector<std::string> steps;
    int result;
    dc_compress stored;
    uint8_t stored_flag;
  };
  const std::vector<Case> cases{
      {"kind 0 opens as LZW and is stored as QLONLZW without a CCSID", none, 0, 0, C::kLzw, false,
       {click(4001)}, 4001, lzw, 0},
      {"QLONLZW opens as LZW, its fields greyed", lzw, 1, 0, C::kLzw, false, {click(4001)}, 4001, lzw, 1},
      {"a user algorithm typed as QLONLZW takes this workstation's CCSID", none, 0, 0, C::kLzw, false,
       {click(C::kUser), "text 1012 4287 QLONLZW", click(4001)}, 4001, named(DC_QLONLZW, "", own_ccsid), 0},
      {"a user algorithm named QLONLZW reopens as LZW", named(DC_QLONLZW, "", own_ccsid), 0, 0, C::kLzw, false,
       {click(2)}, 2, named(DC_QLONLZW, "", own_ccsid), 0},
      {"SNA after User defined stores kind 1 and zeros, not the typed name", mine, 0, 0, C::kUser, true,
       {click(C::kSna), click(4001)}, 4001, sna, 0},
      {"User defined with an empty parameter, already compressed", none, 0, 0, C::kLzw, false,
       {click(C::kUser), "text 1012 4287 MYCOMP", click(C::kCompressed), click(4001)}, 4001,
       named("MYCOMP", "", own_ccsid), 1},
      {"SNA opens as SNA", sna, 1, 0, C::kSna, false, {click(C::kCompressed), click(4001)}, 4001, sna, 0},
      {"Cancel after other choices leaves record and flag", mine, 1, 0, C::kUser, true,
       {click(C::kLzw), click(C::kCompressed), click(2)}, 2, mine, 1},
      {"display mode: choices greyed, no Cancel, OK writes nothing", none, 1, kDisplayMode, C::kLzw, false,
       {click(C::kSna), click(4001)}, 4001, none, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dc_compress record = c.start;
    uint8_t flag = c.flag;
    C dialog(nullptr, &flag, &record, c.mode);
    kvxtest::show_driven(gui_app_.app(), dialog, F, [&](GuiProcess& gui) {
      const Json dump = gui.step(artifacts_, c.name);
      EXPECT_TRUE(has((*kvxtest::shown_frame(dump, F))["title"].asString(), "Compression Algorithm"));
      for (unsigned id : {C::kLzw, C::kSna, C::kUser}) {
        EXPECT_EQ(on(dump, F, id, "checked"), id == c.opens_on) << id;
        EXPECT_EQ(on(dump, F, id, "enabled"), c.mode != kDisplayMode) << id;
      }
      EXPECT_EQ(on(dump, F, C::kCompressed, "checked"), c.flag == 1);
      EXPECT_EQ(on(dump, F, C::kCompressed, "enabled"), c.mode != kDisplayMode);
      for (unsigned id : {C::kName, C::kParms, C::kParmsLabel})
        EXPECT_EQ(on(dump, F, id, "enabled"), c.user_fields) << id;
      if (c.user_fields) EXPECT_EQ(control(dump, F, C::kName)["text"].asString(), "MYCOMP");
      EXPECT_EQ(control(dump, F, 2).isNull() || !on(dump, F, 2, "visible"), c.mode == kDisplayMode);
      for (const std::string& step : c.steps) {
        EXPECT_TRUE(gui.act(step)) << step;
        if (step == click(C::kUser)) {
          const Json now = gui.dump();
          for (unsigned id : {C::kName, C::kParms, C::kParmsLabel}) EXPECT_TRUE(on(now, F, id, "enabled")) << id;
        }
      }
      kvxtest::end_dialog(gui, F);
    });
    EXPECT_EQ(dialog.GetResult(), c.result);
    EXPECT_EQ(std::memcmp(&record, &c.stored, sizeof record), 0)
        << "kind " << int(record.kind) << " name '" << std::string(record.name, strnlen(record.name, 13))
        << "' ccsid " << record.ccsid;
    EXPECT_EQ(flag, c.stored_flag);
  }
}

// User defined without a name: the box says so, the focus goes back to
// the name, the dialog stays and nothing is written.
TEST_F(GuiSendDialogs, AUserAlgorithmWithoutANameIsRefusedAndTheDialogStays) {
  dc_compress record{};
  uint8_t flag = 0;
  CompressionWnd dialog(nullptr, &flag, &record, 0);
  constexpr int F = CompressionWnd::kDialogId;
  kvxtest::show_driven(gui_app_.app(), dialog, F, [&](GuiProcess& gui) {
    EXPECT_TRUE(gui.act("click 1012 4256"));
    EXPECT_TRUE(gui.act("click 1012 4001"));
    Json dump;
    ASSERT_TRUE(gui_wait([&] { return !(dump = gui.dump())["boxes"].items().empty(); }, 30));
    gui.step(artifacts_, "no name");
    EXPECT_TRUE(has(dump["boxes"][0]["text"].asString(), "The user compression algorithm name is not specified."));
    EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Catalog");
    EXPECT_TRUE(gui.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
    ASSERT_TRUE(gui_wait([&] { return on(dump = gui.dump(), F, CompressionWnd::kName, "focus"); }, 30))
        << kvxtest::shown_summary(dump);
    EXPECT_TRUE(gui.act("click 1012 2"));
    kvxtest::end_dialog(gui, F);
  });
  EXPECT_EQ(dialog.GetResult(), 2);
  EXPECT_EQ(record.kind, 0);
}

}  // namespace
