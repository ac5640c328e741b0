// A session whose test drives the GUI's windows in its own process: the
// application over the GUI's resources (they give the texts the windows put
// into blocks and rows), the executor started and the fixture's user logged on.
#pragma once
#include <cstdlib>
#include <memory>

#include "platform/corbel/app.h"
#include "tests/road.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_session.h"
#include "tests/support/ui_driver.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/requests/gi_rbapi.h"

namespace gui_session {

class GuiAppSession : public GuiSession {
 protected:
  using GuiSession::GuiSession;

  void SetUp() override {
    GuiSession::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<corbel::Application>(argc_, argv_, "qlongui", road::bin());
    start_executor({});
    logon();
  }
  void TearDown() override {
    GuiSession::TearDown();
    app_.reset();
  }
  // For a window shown modally while the port drives it (gui_driven.h).
  corbel::Application& app() { return *app_; }

 private:
  int argc_ = 1;
  char name_[8] = "qlongui";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<corbel::Application> app_;
};

// A session whose test shows the GUI's dialogs and windows in its own
// process: the GUI's environment (the port on), the framework's registry
// that every control placed on a dialog joins, the locale's date format,
// the libraries' blocks on the GUI's road as in the GUI's processes, and
// the test's folder of PNGs and dumps.
class GuiDialogSession : public GuiAppSession {
 protected:
  using GuiAppSession::GuiAppSession;

  void SetUp() override {
    kvxtest::gui_environment();
    GuiAppSession::SetUp();
    if (HasFatalFailure()) return;
    _thisApp = new App;
    OS_GET_DATETIME_FORMAT(tws->datetime_format);
    co_tcb(ctx_)->rbapi_callback = reinterpret_cast<void*>(&gi_rbapi_callback);
    artifacts_ = kvxtest::current_gui_artifacts();
  }
  void TearDown() override {
    if (tws != nullptr) tws->own_window = nullptr;
    delete _thisApp;
    _thisApp = nullptr;
    GuiAppSession::TearDown();
  }

  std::string artifacts_;
};

}  // namespace gui_session
