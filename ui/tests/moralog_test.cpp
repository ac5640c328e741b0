// The log-callback dialog in-process: what the task logs through the
// saving routines while the dialog exists reaches its list, a warning
// apart from an error, and a message logged without a dialog reaches none.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "platform/corbel/uiport.h"
#include "ui/common/moralog.h"
#include "ui/tests/dialog_margins.h"
#include "ui/tests/ui_gui.h"

namespace {

using ui_test::gui;

std::string line(LogCallbackDlg& d, int i) {
  char text[LOG_CALLBACK_BUFFER_LEN] = "";
  d._list()->GetString(text, i, sizeof text);
  return text;
}

TEST(LogCallback, WarningsAloneAreNoErrorsAndAnyOtherSavedMessageIs) {
  gui();
  {
    LogCallbackDlg dialog(nullptr, 7631, 0, nullptr);
    EXPECT_EQ(tws->log_callback_dialog, &dialog);
    co_log2_wsave(tws, KVXGI021I, "%s", "first.gui");
    co_log2_wsave(tws, KVXGI021I, "%s", "second.gui");
    EXPECT_EQ(dialog.MessagesLogged(), 2);
    EXPECT_EQ(dialog.AnyErrors(), 0);
    EXPECT_NE(line(dialog, 0).find("first.gui"), std::string::npos) << line(dialog, 0);
    EXPECT_NE(line(dialog, 1).find("second.gui"), std::string::npos);
    EXPECT_EQ(co_tcb(tws)->log_warning, 0);
    // Neither the plain log nor the unchecked one reaches the dialog.
    co_log2(tws, KVXGI021I, nullptr, CO_MSG_LOG, nullptr, "%s", "plain.gui");
    EXPECT_EQ(dialog.MessagesLogged(), 2);
    co_log2_save(tws, KVXGI021I, "%s", "error.gui");
    EXPECT_EQ(dialog.MessagesLogged(), 3);
    EXPECT_EQ(dialog.AnyErrors(), 1);
  }
  EXPECT_EQ(tws->log_callback_dialog, nullptr);
  EXPECT_EQ(co_tcb(tws)->ext_log_buffer, nullptr);
  EXPECT_EQ(co_tcb(tws)->log_call_back, nullptr);
}

TEST(LogCallback, ALineWithNoDialogIsOnlyTraced) {
  gui();
  LogCallbackDlg first(nullptr, 7631, 0, nullptr);
  {
    // The second replaces the first as the active one; its end clears the
    // hooks for both.
    LogCallbackDlg second(nullptr, 7631, 0, nullptr);
    co_log2_save(tws, KVXGI021I, "%s", "to.second");
    EXPECT_EQ(second.MessagesLogged(), 1);
  }
  EXPECT_EQ(first.MessagesLogged(), 0);
  co_log2_save(tws, KVXGI021I, "%s", "to.nobody");
  EXPECT_EQ(first.MessagesLogged(), 0);
  // The call-back itself, called with no dialog active, adds nothing.
  gi_log_callback(tws);
  EXPECT_EQ(first.MessagesLogged(), 0);
}

TEST(LogCallback, TheListIsThirtyCellsWideWithACellRightOfIt) {
  gui();
  LogCallbackDlg dialog(nullptr, 7631, 0, nullptr);
  dialog._frame()->showModeless();
  const kvxtest::Json dump = kvxtest::Json::parse(corbel::uiport_dump());
  kvxtest::Json w;
  for (const kvxtest::Json& f : dump["windows"].items())
    if (f["id"].asInt() == 1045) w = f;
  const corbel::Size cell = dialog._clientCanvas->defaultCellSize();
  EXPECT_GE(w["controls"].withId(4000)["geometry"][2].asInt(), 30 * cell.width);
  const kvxtest::DialogMargins m = kvxtest::dialog_margins(w);
  EXPECT_EQ(m.right - m.left, cell.width);
}

}  // namespace
