// platform.ini: settings by section and key, ignoring case, and the version
// word that follows from the declared platform.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <thread>

#include "platform/file_watch.h"
#include "platform/sysinfo.h"
#include "platform/test_install.h"

namespace plat {
namespace {

void write_platform_ini(const TestInstall& install, const std::string& text) {
  std::filesystem::create_directories(install.dir() + "/.platform");
  std::ofstream(install.dir() + "/.platform/platform.ini") << text;
}

TEST(PlatformIniTest, SettingsBySectionAndKeyIgnoringCase) {
  TestInstall install;
  EXPECT_EQ(platform_setting("system", "windows"), std::nullopt) << "no file";
  write_platform_ini(install,
                     "; a comment = not a key\n"
                     "windows = outside any section\n"
                     "[Other]\n"
                     "windows = other section\n"
                     "  [ SYSTEM ]  \r\n"
                     "# windows = commented out\n"
                     "  Windows  =  95 \r\n"
                     "empty =\n"
                     "no equals sign\n");
  EXPECT_EQ(platform_setting("system", "windows"), "95");
  EXPECT_EQ(platform_setting("System", "WINDOWS"), "95");
  EXPECT_EQ(platform_setting("other", "windows"), "other section");
  EXPECT_EQ(platform_setting("system", "empty"), "");
  EXPECT_EQ(platform_setting("system", "no equals sign"), std::nullopt);
  EXPECT_EQ(platform_setting("nosuch", "windows"), std::nullopt);
}

// The settings are kept between calls; every rewrite is seen, also one of
// the same size right after a read and one of a file read long after its
// last change.
TEST(PlatformIniTest, ARewrittenFileIsReadAgain) {
  TestInstall install;
  for (bool aged : {false, true}) {
    write_platform_ini(install, "[system]\nwindows = 95\n");
    if (aged) std::this_thread::sleep_for(std::chrono::nanoseconds(FileWatch::kRecentNs) * 3 / 2);
    EXPECT_EQ(platform_setting("system", "windows"), "95") << aged;
    EXPECT_EQ(platform_setting("system", "windows"), "95") << aged;
    write_platform_ini(install, "[system]\nwindows = NT\n");
    EXPECT_EQ(platform_setting("system", "windows"), "NT") << aged;
    std::filesystem::remove(install.dir() + "/.platform/platform.ini");
    EXPECT_EQ(platform_setting("system", "windows"), std::nullopt) << aged;
  }
  write_platform_ini(install, "[system]\nwindows = 95\n");
  EXPECT_EQ(platform_setting("system", "windows"), "95");
  TestInstall other;
  EXPECT_EQ(platform_setting("system", "windows"), std::nullopt) << "another installation";
}

TEST(PlatformIniTest, VersionWordFollowsTheDeclaredPlatform) {
  TestInstall install;
  uint32_t word = 0;
  EXPECT_EQ(os_version_word(word), 0);
  EXPECT_EQ(word, kVersionWordNt) << "no platform.ini: Windows NT";
  struct Case {
    const char* ini;
    int rc;
    uint32_t word;
  } cases[] = {
      {"[system]\nwindows=NT\n", 0, kVersionWordNt},
      {"[system]\nwindows=95\n", 0, kVersionWord95},
      {"[system]\nwindows=3.1\n", 0, kVersionWord31},
      {"[system]\nwindows=nt 3.51\n", 0, kVersionWordNt351},
      {"[system]\n", 0, kVersionWordNt},
      {"[system]\nwindows=OS/2\n", EINVAL, kVersionWordNt},
  };
  for (const Case& c : cases) {
    write_platform_ini(install, c.ini);
    EXPECT_EQ(os_version_word(word), c.rc) << c.ini;
    EXPECT_EQ(word, c.word) << c.ini;
  }
  EXPECT_EQ(kVersionWordNt & 0x80000000u, 0u);
  EXPECT_EQ(kVersionWord95 & 0xFFu, 4u) << "the 95 family has major version 4";
  EXPECT_LT(kVersionWord31 & 0xFFu, 4u);
  EXPECT_EQ(kVersionWordNt351 & 0x800000FFu, 3u) << "NT 3.51: the NT family with major version 3";
}

TEST(PlatformIniTest, DriveTableMapsLettersToAbsoluteDirectories) {
  TestInstall install;
  EXPECT_EQ(drive_root('C'), "/") << "no platform.ini: C is the root";
  EXPECT_EQ(drive_root('D'), std::nullopt);
  write_platform_ini(install, "[drives]\nc = /sandbox/c\nD = /sandbox/d\nE = relative/e\nF =\n");
  struct Case {
    char letter;
    std::optional<std::string> root;
  } cases[] = {
      {'C', "/sandbox/c"}, {'c', "/sandbox/c"}, {'d', "/sandbox/d"},
      {'E', std::nullopt},  // a relative directory would depend on where the process runs
      {'F', std::nullopt},  {'G', std::nullopt}, {'1', std::nullopt}, {':', std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_root(c.letter), c.root) << c.letter;
  write_platform_ini(install, "[drives]\nD = /sandbox/d\n");
  EXPECT_EQ(drive_root('C'), "/") << "a table without C keeps the default";
}

TEST(PlatformIniTest, EachMappedDriveHasTheKindItsTypeKeyNamesFixedByDefault) {
  TestInstall install;
  EXPECT_EQ(drive_type('C'), DriveType::fixed) << "no platform.ini: C is the root, a fixed drive";
  EXPECT_EQ(drive_type('D'), DriveType::none);
  write_platform_ini(install,
                     "[drives]\nA = /sandbox/a\nA type = Removable\nD = /sandbox/d\nd type = remote\n"
                     "E = /sandbox/e\nE type = fixed\nF = /sandbox/f\nF type = tape\nG type = remote\n"
                     "H = relative\nH type = remote\n");
  struct Case {
    char letter;
    DriveType type;
  } cases[] = {
      {'A', DriveType::removable}, {'d', DriveType::remote}, {'E', DriveType::fixed},
      {'F', DriveType::fixed},  // a kind it does not know
      {'C', DriveType::fixed},     // the default root, without a key
      {'G', DriveType::none},      // a type without a directory maps no drive
      {'H', DriveType::none},      {'1', DriveType::none},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_type(c.letter), c.type) << c.letter;
}

}  // namespace
}  // namespace plat
