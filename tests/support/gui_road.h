// A road server whose test drives real qlongui processes: the GUI's
// environment (offscreen, the test port), the help file where the
// installation keeps it, the tests' executor started, and the test's
// artifacts folder for the PNG and dump of each step. The GUI process and
// the executor end before the server.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/road.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/gui_help.h"
#include "tests/support/road_server.h"
#include "tests/support/ui_driver.h"

namespace road_server {

class GuiRoadServer : public RoadServer {
 protected:
  using RoadServer::RoadServer;

  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    kvxtest::install_gui_help(data());
    ASSERT_EQ(exec_.start(road::bin() + "/kvxtgiexec", {}), 0);
  }
  void TearDown() override {
    gui_.end();
    if (exec_.running()) {
      // A test that skipped at once may stop the executor before it has
      // taken its stop signal in: only a test that ran judges its end.
      const int code = exec_.stop();
      if (!IsSkipped()) {
        EXPECT_EQ(code, 0) << "kvxtgiexec at the test's end";
      }
    }
    RoadServer::TearDown();
  }

  std::string artifacts_;
  road::Program exec_;
  kvxtest::GuiProcess gui_;
};

}  // namespace road_server
