// The application of a test process that makes its windows in-process,
// offscreen: one for each test suite, made before its first test and
// destroyed after its last (under ctest every test is a process of its
// own).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/corbel/app.h"

namespace corbel_test {

class InProcessApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "corbel_tests";
    static char* argv[] = {name, nullptr};
    app_ = new corbel::Application(argc, argv, "corbel_tests", ::testing::TempDir());
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static inline corbel::Application* app_ = nullptr;
};

}  // namespace corbel_test
