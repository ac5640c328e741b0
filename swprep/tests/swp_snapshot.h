// The snapshot tools' two passes on the sandbox machine of a road fixture
// (tests/support/road_server.h, its drive C: the sandbox): the real
// snappre and snappost, copied into the installation, run in C:\WORK with
// the tools' directory C:\TOOLS\QLON on the PATH, an editor installed by
// hand between them (EDITOR\EDIT.EXE, loaded by WIN.INI). The profile the
// post pass writes is C:\WORK\SHTBX.PRO.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "mora/co/tests/msg_testenv.h"
#include "tests/road.h"

namespace swp_snapshot {

// `run`: the fixture's shell command in the installation (its output in
// dir/tool.out), giving the exit code; `post`: snappost's options. The
// written profile, empty after a failed pass (a test failure said why).
inline std::filesystem::path post_pass(const std::filesystem::path& dir, const std::filesystem::path& c,
                                       const std::function<int(const std::string&)>& run, const std::string& post) {
  const auto put = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((c / rel).parent_path());
    msg_test::write_file(c / rel, text);
  };
  put("TOOLS/QLON/SYSLEVEL.SVC", "level");
  put("TOOLS/QLON/SHTBX.INI",
      "[FILESTOEXCLUDEINWINDOWSNT]\n$(PROD)\nC:\\WORK\n[FILESTOMONITORINWINDOWSNT]\n$(WINDIR)\\*.INI\n");
  put("WINDOWS/WIN.INI", "[windows]\nload=\n");
  std::filesystem::create_directories(c / "WORK");
  std::ofstream(dir / ".platform" / "platform.ini", std::ios::app) << "[system]\nwindir=C:\\WINDOWS\n";
  const std::filesystem::path bin = dir / "bin";
  std::filesystem::create_directories(bin);
  for (const char* pass : {"snappre", "snappost"})
    std::filesystem::copy_file(road::bin() + "/" + pass, bin / pass, std::filesystem::copy_options::skip_existing);
  const std::string path = (c / "TOOLS/QLON").string() + ":" + std::getenv("PATH");
  const auto pass = [&](const std::string& words) {
    return run("cd " + (c / "WORK").string() + " && PATH='" + path + "' " + (bin / words).string());
  };
  if (pass("snappre") != 0) {
    ADD_FAILURE() << "snappre: " << msg_test::read_file(dir / "tool.out");
    return {};
  }
  put("EDITOR/EDIT.EXE", "editor");
  put("WINDOWS/WIN.INI", "[windows]\nload=EDIT.EXE\n");
  if (pass("snappost " + post) != 0) {
    ADD_FAILURE() << "snappost: " << msg_test::read_file(dir / "tool.out");
    return {};
  }
  return c / "WORK/SHTBX.PRO";
}

}  // namespace swp_snapshot
