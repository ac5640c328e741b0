// The registry stand-in: keys and values by case-blind names kept as
// written, enumeration in creation order, any bytes in names and data,
// concurrent writers that lose nothing, a damaged hive refused unchanged,
// and what HKLM holds from its creation on.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/drive_path.h"
#include "platform/registry.h"
#include "platform/test_install.h"
#include "platform/tests/plat_child.h"

namespace plat {
namespace {

constexpr std::string_view kHive = kHiveLocalMachine;

std::string hive_file(const TestInstall& install) { return install.dir() + "/.platform/registry/HKLM"; }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RegistryTest, KeysAndValuesByNameIgnoringCaseInCreationOrder) {
  TestInstall install;
  bool created = false;
  ASSERT_EQ(reg_create_key(kHive, "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices\\", &created), 0);
  EXPECT_TRUE(created);
  ASSERT_EQ(reg_create_key(kHive, "software\\MICROSOFT\\windows\\currentversion\\runservices", &created), 0);
  EXPECT_FALSE(created) << "the same key in another case";
  ASSERT_EQ(reg_create_key(kHive, "SOFTWARE\\Zeta"), 0);
  ASSERT_EQ(reg_create_key(kHive, "SOFTWARE\\Alpha"), 0);

  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";
  ASSERT_EQ(reg_set_string(kHive, key, "Quillon", "/inst/bin/kvxinit1.exe"), 0);
  const uint8_t word[4] = {1, 2, 3, 4};
  ASSERT_EQ(reg_set_value(kHive, key, "Count", kRegDword, word), 0);
  ASSERT_EQ(reg_set_string(kHive, key, "QUILLON", "/other/kvxinit1.exe"), 0) << "replaces, keeps its place";

  std::string text;
  ASSERT_EQ(reg_query_string(kHive, key, "quillon", text), 0);
  EXPECT_EQ(text, "/other/kvxinit1.exe");
  RegValue v;
  ASSERT_EQ(reg_query_value(kHive, key, "COUNT", v), 0);
  EXPECT_EQ(v.type, kRegDword);
  EXPECT_EQ(v.data, std::vector<uint8_t>(word, word + 4));
  EXPECT_EQ(reg_query_string(kHive, key, "Count", text), EINVAL) << "not a string";

  std::vector<RegValue> values;
  ASSERT_EQ(reg_enum_values(kHive, key, values), 0);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "Quillon") << "the name as first written";
  EXPECT_EQ(values[1].name, "Count");
  std::vector<std::string> names;
  ASSERT_EQ(reg_enum_keys(kHive, "SOFTWARE", names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Microsoft", "Zeta", "Alpha"}));

  EXPECT_EQ(reg_open_key(kHive, "SOFTWARE\\Nothing"), ENOENT);
  EXPECT_EQ(reg_set_string(kHive, "SOFTWARE\\Nothing", "x", "y"), ENOENT) << "a value needs its key";
  EXPECT_EQ(reg_query_value(kHive, key, "Missing", v), ENOENT);
  EXPECT_EQ(reg_create_key("HK LM", "x"), EINVAL);
  EXPECT_EQ(reg_create_key(kHive, std::string(256, 'k')), EINVAL);
}

TEST(RegistryTest, ADeletedKeyGoesWithItsSubkeysAndValuesAndLeavesItsSiblings) {
  TestInstall install;
  ASSERT_EQ(reg_create_key(kHive, "SOFTWARE\\Tree\\Gone\\Below"), 0);
  ASSERT_EQ(reg_set_string(kHive, "SOFTWARE\\Tree\\Gone", "Data", "x"), 0);
  ASSERT_EQ(reg_create_key(kHive, "SOFTWARE\\Tree\\Kept"), 0);
  EXPECT_EQ(reg_delete_key(kHive, "software\\tree\\GONE"), 0) << "by a case-blind name";
  EXPECT_EQ(reg_open_key(kHive, "SOFTWARE\\Tree\\Gone\\Below"), ENOENT);
  std::vector<std::string> names;
  ASSERT_EQ(reg_enum_keys(kHive, "SOFTWARE\\Tree", names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"Kept"});
  EXPECT_EQ(reg_delete_key(kHive, "SOFTWARE\\Tree\\Gone"), ENOENT);
  EXPECT_EQ(reg_delete_key(kHive, "SOFTWARE\\Nothing\\Gone"), ENOENT);
  EXPECT_EQ(reg_delete_key(kHive, "\\"), EINVAL);
}

TEST(RegistryTest, AnyBytesInNamesAndDataComeBackUnchanged) {
  TestInstall install;
  const std::string key = "Odd key = %41 \xC3\xA9\\sub key";
  ASSERT_EQ(reg_create_key(kHive, key), 0);
  std::vector<uint8_t> all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  const std::string name = "name with blanks\n%00 and =";
  ASSERT_EQ(reg_set_value(kHive, key, name, kRegBinary, all), 0);
  ASSERT_EQ(reg_set_value(kHive, key, "", kRegBinary, {}), 0) << "the default value, empty";
  RegValue v;
  ASSERT_EQ(reg_query_value(kHive, key, name, v), 0);
  EXPECT_EQ(v.data, all);
  ASSERT_EQ(reg_query_value(kHive, key, "", v), 0);
  EXPECT_TRUE(v.data.empty());
  std::vector<std::string> names;
  ASSERT_EQ(reg_enum_keys(kHive, "Odd key = %41 \xC3\xA9", names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"sub key"});
}

TEST(RegistryTest, ConcurrentWritersLoseNoValue) {
  TestInstall install;
  ASSERT_EQ(reg_create_key(kHive, "Shared"), 0);
  constexpr int kChildren = 4, kEach = 15;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(test::fork_child([c] {
      for (int i = 0; i < kEach; ++i)
        if (reg_set_string(kHive, "Shared", "v" + std::to_string(c) + "." + std::to_string(i), "x") != 0) return 1;
      return 0;
    }));
  }
  for (pid_t pid : children) EXPECT_EQ(test::wait_child(pid), 0);
  std::vector<RegValue> values;
  ASSERT_EQ(reg_enum_values(kHive, "Shared", values), 0);
  EXPECT_EQ(values.size(), static_cast<size_t>(kChildren * kEach));
}

TEST(RegistryTest, DamagedHiveIsRefusedAndLeftAsItIs) {
  TestInstall install;
  ASSERT_EQ(reg_create_key(kHive, "Key"), 0);
  const char* damaged[] = {
      "NOT A HIVE\n",
      "KVXREG 1\nK =Key\nV 1 =a =%4\n",       // cut escape
      "KVXREG 1\nK =Key\nV 1 =a =%GG\n",      // not hex
      "KVXREG 1\nV 1 =a =b\n",                // a value before any key
      "KVXREG 1\nK =Key\nV 1 =a =b\nV 3 =A =c\n",  // the same value twice
      "KVXREG 1\nK =Key\nV x =a =b\n",        // type not a number
      "KVXREG 1\nK =Key\nV 1 a =b\n",         // field without its mark
      "KVXREG 1\nK =Key extra\n",             // trailing field
      "KVXREG 1\nQ =Key\n",                   // unknown record
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    std::ofstream(hive_file(install), std::ios::binary | std::ios::trunc) << text;
    testing::internal::CaptureStderr();
    EXPECT_EQ(reg_open_key(kHive, "Key"), EBADMSG);
    EXPECT_EQ(reg_create_key(kHive, "Other"), EBADMSG);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line"), std::string::npos) << "where it was found";
    EXPECT_EQ(read_all(hive_file(install)), text) << "a change does not overwrite what it cannot read";
  }
}

constexpr char kMemoryKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
constexpr char kProfiles[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The home directory of the test's own account.
std::string own_home() {
  const struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

void write_platform_ini(const TestInstall& install, const std::string& drive_c) {
  std::filesystem::create_directories(install.dir() + "/.platform");
  std::ofstream(install.dir() + "/.platform/platform.ini") << "[drives]\nC=" << drive_c << "\n";
}

TEST(RegistryTest, TheMachinesHiveHoldsPagingFilesAndProfilesFromItsCreationOn) {
  TestInstall install;
  const std::string home = own_home();
  ASSERT_TRUE(std::filesystem::is_directory(home)) << "the test's account has a home directory";
  // Drive C: is the host's root: the account's home lies on it.
  write_platform_ini(install, "/");
  ASSERT_FALSE(std::filesystem::exists(hive_file(install)));
  RegValue paging;
  ASSERT_EQ(reg_query_value(kHive, kMemoryKey, "PagingFiles", paging), 0) << "before the hive's file exists";
  EXPECT_EQ(paging.type, kRegMultiSz);
  ASSERT_FALSE(paging.data.empty());
  EXPECT_EQ(paging.data.back(), 0) << "the list's end";
  const std::string files(paging.data.begin(), paging.data.end());
  for (size_t at = 0; at + 1 < files.size(); at = files.find('\0', at) + 1)
    EXPECT_EQ(files.substr(at, 3), "C:\\") << "a drive-form file first: " << files.substr(at);
  const std::string account = std::to_string(getuid());
  std::string image;
  ASSERT_EQ(reg_query_string(kHive, std::string(kProfiles) + "\\" + account, "ProfileImagePath", image), 0);
  EXPECT_EQ(image, host_to_drive(home).value());
  const std::string born = image;

  // The first change writes the hive as it was born; what the machine
  // does later no longer changes it.
  ASSERT_EQ(reg_create_key(kHive, "SOFTWARE\\Acme"), 0);
  write_platform_ini(install, install.dir());
  ASSERT_EQ(reg_query_string(kHive, std::string(kProfiles) + "\\" + account, "ProfileImagePath", image), 0);
  EXPECT_EQ(image, born);
  std::vector<std::string> names;
  ASSERT_EQ(reg_enum_keys(kHive, "SOFTWARE", names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"Microsoft", "Acme"}));
}

TEST(RegistryTest, AHomeThatNoDriveHoldsHasNoProfile) {
  TestInstall install;
  write_platform_ini(install, install.dir());
  std::vector<std::string> accounts;
  ASSERT_EQ(reg_enum_keys(kHive, kProfiles, accounts), 0) << "the list is there, empty of what no drive holds";
  for (const std::string& a : accounts) EXPECT_NE(a, std::to_string(getuid()));
  RegValue paging;
  ASSERT_EQ(reg_query_value(kHive, kMemoryKey, "PagingFiles", paging), 0);
  EXPECT_EQ(paging.data, std::vector<uint8_t>{0}) << "no swap area lies in the installation";
  std::vector<RegValue> values;
  EXPECT_EQ(reg_enum_values(kHiveCurrentUser, "", values), 0);
  EXPECT_TRUE(values.empty()) << "only the machine's hive is born with values";
}

}  // namespace
}  // namespace plat
