// A session whose test drives the GUI's windows in its own process: the
// application over the GUI's resources (they give the texts the windows put
// into blocks and rows), the executor started and the fixture's user logged on.
#pragma once
#include <cstdlib>
#include <memory>

#include "platform/corbel/app.h"
#include "tests/road.h"
#include "tests/support/gui_session.h"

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

}  // namespace gui_session
