// The test build's programs that read an operator's command, a purge or a
// hold only at the end of a pass of their main loop (the router, the
// scheduler) wait up to five seconds for their input in each pass; a test
// would wait that long for every command. The real programs of the tests
// pass every kTestPassMs instead: short_passes writes "pass ms" into the
// program's section of the installation's platform.ini, unless the test
// set its own there before (the product's 5000, where a test needs a pass
// long enough to act inside it; the first key found holds).
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace test_passes {

inline constexpr int kTestPassMs = 100;

inline void short_passes(const std::filesystem::path& dir, std::string_view section) {
  const std::filesystem::path ini = dir / ".platform" / "platform.ini";
  const std::string header = "[" + std::string(section) + "]";
  std::ifstream in(ini);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[")) inside = line == header;
    if (inside && line.starts_with("pass ms")) return;
  }
  in.close();
  std::ofstream(ini, std::ios::app) << "\n" << header << "\npass ms = " << kTestPassMs << "\n";
}

}  // namespace test_passes
