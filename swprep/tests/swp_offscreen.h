// The application of a test process that makes the library's windows
// in-process, offscreen: made once, by the first test that asks, for the
// program `program` whose resources are <resourceDir>/<program>.res, and
// kept to the process's end.
#pragma once
#include <cstdlib>
#include <string>

#include "platform/corbel/app.h"

namespace swp_test {

inline corbel::Application& offscreen_application(const char* program, const std::string& resourceDir) {
  static corbel::Application* app = nullptr;
  if (app == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static std::string name;
    name = program;
    static char* argv[] = {name.data(), nullptr};
    app = new corbel::Application(argc, argv, program, resourceDir);
  }
  return *app;
}

}  // namespace swp_test
