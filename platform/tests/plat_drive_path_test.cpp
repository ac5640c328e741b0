// Drive-form names and host paths through the drive table: case-blind
// levels, ".." kept inside the drive, the longest root back to its letter;
// and the machine's Windows directory, DOS level and special folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/drive_path.h"
#include "platform/sysinfo.h"
#include "platform/test_install.h"
#include "platform/winini.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// Fixture with D's root nested inside C's root, so a path under it matches both drives, and with
// directories spelled in mixed case, so a name typed in capitals shows whether the disk's spelling
// is used.
class DrivePath : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = install_.dir() + "/c";
    d_ = c_ + "/inner";
    fs::create_directories(c_ + "/Windows/System");
    fs::create_directories(d_);
    ini("[drives]\nC=" + c_ + "\nD=" + d_ + "\n");
  }
  // Replaces the whole file, so each call has to give every section the test still needs.
  void ini(const std::string& text) {
    fs::create_directories(install_.dir() + "/.platform");
    std::ofstream(install_.dir() + "/.platform/platform.ini") << text;
  }
  TestInstall install_;
  std::string c_, d_;
};

TEST_F(DrivePath, NamesMapToTheirDrivesRootAndNeverAboveIt) {
  const struct {
    const char* name;
    std::optional<std::string> host;
  } cases[] = {
      {"C:\\WINDOWS\\SYSTEM\\X.DLL", c_ + "/Windows/System/X.DLL"},
      {"c:/windows/new/dir", c_ + "/Windows/new/dir"},
      {"C:\\", c_},
      {"C:", c_},
      {"C:\\A\\..\\WINDOWS\\.\\WIN.INI", c_ + "/Windows/WIN.INI"},
      {"C:\\..\\ESCAPE", std::nullopt},
      {"C:\\A\\..\\..\\ESCAPE", std::nullopt},
      {"D:\\X", d_ + "/X"},
      {"E:\\X", std::nullopt},
      {"WINDOWS\\WIN.INI", std::nullopt},
      {"C:WIN.INI", std::nullopt},
  };
  // Levels that exist take the disk's spelling and the others keep the typed one:
  // WINDOWS\SYSTEM\X.DLL ends in Windows/System/X.DLL. In C:\A\..\..\ESCAPE the first ".." returns
  // to the root and the second would leave it, so there is no host path, although A does not exist
  // either.
  for (const auto& c : cases) EXPECT_EQ(drive_to_host(c.name), c.host) << c.name;
}

TEST_F(DrivePath, AHostPathGivesTheDriveOfTheLongestRoot) {
  EXPECT_EQ(host_to_drive(c_ + "/Windows/WIN.INI"), "C:\\Windows\\WIN.INI");
  EXPECT_EQ(host_to_drive(d_ + "/x"), "D:\\x");
  EXPECT_EQ(host_to_drive(d_), "D:\\");
  // D's root is a prefix of this path as text, yet the level is innerx and not inner, so the path
  // belongs to C.
  EXPECT_EQ(host_to_drive(c_ + "/innerx"), "C:\\innerx") << "whole levels only";
  EXPECT_EQ(host_to_drive("/elsewhere"), std::nullopt);
  EXPECT_EQ(host_to_drive("relative"), std::nullopt);
}

TEST_F(DrivePath, TheMachinesDirectoriesComeFromPlatformIni) {
  EXPECT_EQ(windows_dir_name(), std::nullopt);
  EXPECT_EQ(windows_dir(), install_.dir() + "/.platform/windows") << "the installation's own without a setting";
  EXPECT_EQ(dos_level(), 5) << "from the NT version word";
  // The new text is used by the next calls in the same process, with nothing reopened.
  ini("[drives]\nC=" + c_ + "\n[system]\nwindir=C:\\WINDOWS\ndoslevel=4\n[folders]\nDESKTOP=C:\\WINDOWS\\DESKTOP\n");
  EXPECT_EQ(windows_dir_name(), "C:\\WINDOWS");
  EXPECT_EQ(system_dir_name(), "C:\\WINDOWS\\SYSTEM");
  EXPECT_EQ(windows_dir(), c_ + "/Windows");
  EXPECT_EQ(win_ini_path(), c_ + "/Windows/WIN.INI");
  EXPECT_EQ(dos_level(), 4);
  // The key is found whatever its case; one that is not listed gives no value.
  EXPECT_EQ(special_folder("desktop"), "C:\\WINDOWS\\DESKTOP");
  EXPECT_EQ(special_folder("STARTMNU"), std::nullopt);
}

}  // namespace
}  // namespace plat
