// Profile files: keys by section ignoring case, a write that changes only its
// own line (or adds the key at the end of its section, or a new section),
// and names that cannot be written refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/test_install.h"
#include "platform/winini.h"

namespace plat {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ProfileTest, WritesChangeOnlyTheirLine) {
  TestInstall install;
  const std::string ini = win_ini_path();
  ASSERT_FALSE(ini.empty());
  EXPECT_EQ(ini, windows_dir() + "/win.ini");
  std::string value;
  EXPECT_EQ(profile_get(ini, "windows", "run", value), ENOENT) << "no file";

  std::ofstream(ini, std::ios::binary) << "; machine settings\r\n"
                                          "[Desktop]\r\n"
                                          "Wallpaper=none\r\n"
                                          "\r\n"
                                          "[Windows]\r\n"
                                          "load=\r\n"
                                          "  RUN = kvxcmps.exe,notepad.exe  \r\n"
                                          "\r\n"
                                          "[fonts]\r\n";
  ASSERT_EQ(profile_get(ini, "WINDOWS", "run", value), 0);
  EXPECT_EQ(value, "kvxcmps.exe,notepad.exe");
  ASSERT_EQ(profile_get(ini, "windows", "load", value), 0);
  EXPECT_EQ(value, "");
  EXPECT_EQ(profile_get(ini, "desktop", "run", value), ENOENT) << "another section's key";

  ASSERT_EQ(profile_set(ini, "windows", "Run", "kvxinit1.exe notepad.exe"), 0);
  ASSERT_EQ(profile_set(ini, "Windows", "Device", "lpt1"), 0);
  ASSERT_EQ(profile_set(ini, "Ports", "COM1", "9600"), 0);
  EXPECT_EQ(read_all(ini),
            "; machine settings\r\n"
            "[Desktop]\r\n"
            "Wallpaper=none\r\n"
            "\r\n"
            "[Windows]\r\n"
            "load=\r\n"
            "Run=kvxinit1.exe notepad.exe\n"
            "Device=lpt1\n"
            "\r\n"
            "[fonts]\r\n"
            "\n"
            "[Ports]\n"
            "COM1=9600\n");
  ASSERT_EQ(profile_get(ini, "windows", "RUN", value), 0);
  EXPECT_EQ(value, "kvxinit1.exe notepad.exe");
}

TEST(ProfileTest, NamesThatCannotBeWrittenAreRefused) {
  TestInstall install;
  const std::string ini = win_ini_path();
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"", "run", "x"}, {"windows", "", "x"}, {"win]dows", "run", "x"}, {"windows", "r=un", "x"},
      {"windows", ";run", "x"}, {"windows", "run", "a\nb"}, {"win\ndows", "run", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_set(ini, c.section, c.key, c.value), EINVAL) << c.section << "/" << c.key;
  EXPECT_EQ(read_all(ini), "") << "nothing written";
}

TEST(ProfileTest, ASectionIsDeletedWhereverItStandsAndNothingElse) {
  TestInstall install;
  const std::string ini = win_ini_path();
  std::ofstream(ini, std::ios::binary) << "[ITEM_A]\nX=1\n[Keep]\nY=2\n; note\n[item_a]\nZ=3\n\n[Last]\nW=4\n";
  ASSERT_EQ(profile_delete_section(ini, "Item_A"), 0);
  EXPECT_EQ(read_all(ini), "[Keep]\nY=2\n; note\n[Last]\nW=4\n");
  ASSERT_EQ(profile_delete_section(ini, "none such"), 0);
  EXPECT_EQ(read_all(ini), "[Keep]\nY=2\n; note\n[Last]\nW=4\n") << "nothing else changes";
  ASSERT_EQ(profile_delete_section(windows_dir() + "/missing.ini", "Keep"), 0);
  EXPECT_FALSE(std::ifstream(windows_dir() + "/missing.ini").good()) << "no file is made";
}

}  // namespace
}  // namespace plat
