// The layer's application of the library's in-process tests: offscreen,
// one a process, with the strings of every such test (the first test that
// needs it makes it). It is never destroyed: at exit the toolkit has
// already ended what it would end.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/corbel/app.h"

// The font and platform libraries under the toolkit keep what they load
// until the process ends: the kit's suppressions, by library name.
extern "C" __attribute__((weak, used)) const char* __lsan_default_options() {
  return "suppressions=" KVX_GUI_LSAN_SUPP;
}

namespace sw_test {

inline constexpr const char* kForty = "Software preparation of the catalog entr";  // 40 characters

inline void offscreen_application(const std::filesystem::path& dir) {
  static corbel::Application* app = nullptr;
  if (app != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::ofstream(dir / "swvalues.res") << "string 1 " << kForty << "\n"
                                      << "string 2 Short\n"
                                      << "string 3 Größe über\n"
                                      << "string 4 --EMPTY--\n"
                                      << "string 5 Name\n"
                                      << "string 10002 Icon\n";
  static int argc = 1;
  static char name[] = "swvalues";
  static char* argv[] = {name, nullptr};
  app = new corbel::Application(argc, argv, "swvalues", dir.string());
}

}  // namespace sw_test
