// The exit library as the change-management process and the install
// driver load it: the file-name exit keeps the name (the test library
// rewrites it on request and records it), and a secure key is never passed
// unchecked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mora/co/glob.h"
#include "platform/process.h"
#include "platform/test_install.h"

namespace {

using FilenameExit = void (*)(dc_glob*, char*);
using KeyCheck = void (*)(const char*, uint16_t, uint16_t*);
using CrcCheck = void (*)(const uint32_t*, uint16_t, const char*, uint16_t, uint16_t*);

TEST(ExitLibraryTest, FileNameExitKeepsOrRewritesTheLocalName) {
  plat::TestInstall install;
  const std::string record = install.dir() + "/exits.txt";
  ::setenv("KVXCX_RECORD", record.c_str(), 1);
  dc_glob name{};
  std::memcpy(name.text, "APP.PKG", 7);
  for (const char* library : {"kvxcx", "kvxcxrec"}) {
    SCOPED_TRACE(library);
    plat::Module m;
    ASSERT_EQ(m.load(library), 0);
    auto exit = reinterpret_cast<FilenameExit>(m.symbol("cx_daca_filename"));
    ASSERT_NE(exit, nullptr);
    char local[256] = "/repo/app.pkg";
    exit(&name, local);
    EXPECT_STREQ(local, "/repo/app.pkg");
    if (std::string(library) == "kvxcxrec") {
      ::setenv("KVXCX_FILENAME", "/other/place", 1);
      exit(&name, local);
      ::unsetenv("KVXCX_FILENAME");
      EXPECT_STREQ(local, "/other/place");
    }
  }
  std::stringstream text;
  text << std::ifstream(record).rdbuf();
  EXPECT_NE(text.str().find("cx_daca_filename name=APP.PKG local=/repo/app.pkg"), std::string::npos);
  ::unsetenv("KVXCX_RECORD");
}

TEST(ExitLibraryTest, ASecureKeyIsRefusedWhileItCannotBeChecked) {
  plat::TestInstall install;
  plat::Module m;
  ASSERT_EQ(m.load("kvxcx"), 0);
  auto key_check = reinterpret_cast<KeyCheck>(m.symbol("cx_check_secure_key"));
  auto crc_check = reinterpret_cast<CrcCheck>(m.symbol("cx_check_crcs"));
  ASSERT_NE(key_check, nullptr);
  ASSERT_NE(crc_check, nullptr);
  const char key[32] = "0123456789abcdef0123456789abcde";
  const uint32_t crcs[2] = {1, 2};
  uint16_t flag = 0;
  key_check(key, 32, &flag);
  EXPECT_NE(flag, 0);
  flag = 0;
  crc_check(crcs, 2, key, 32, &flag);
  EXPECT_EQ(flag, 1);
}

}  // namespace
