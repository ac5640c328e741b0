// The folder of the running GoogleTest test's GUI artifacts (the port's
// dumps, a PNG of each step): gui-artifacts/<suite>.<test>/ of the build
// tree, emptied first. Named after the suite as well as the test: suites
// share test names, ctest runs them at once, and each would empty the
// other's folder. kvxuidrive links ui_driver without GoogleTest, so this
// half stays apart from it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ui_driver.h"

namespace kvxtest {

inline std::string current_gui_artifacts() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return gui_artifacts(std::string(test->test_suite_name()) + "." + test->name());
}

}  // namespace kvxtest
