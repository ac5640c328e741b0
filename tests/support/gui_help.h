// The GUI's help file where an installation keeps it, for the road tests
// whose GUI opens its help.
#pragma once
#include <filesystem>

#include "tests/road.h"

namespace kvxtest {

// Copies the built help file into the bin directory under `data`.
inline void install_gui_help(const std::filesystem::path& data) {
  std::filesystem::create_directories(data / "bin");
  std::filesystem::copy_file(std::filesystem::path(road::bin()) / "qlongui.hlp", data / "bin" / "qlongui.hlp");
}

}  // namespace kvxtest
