// The exit library as the change-management process and the install
// driver load it: the file-name exit keeps the name (the test library
// rewrites it on request and records it), and a secure key is never passed
// unchecked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
using KeyMake = void (*)(const uint32_t*, uint16_t, char*, uint16_t);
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

// The key the build makes from the checksums passes the install driver's
// two checks; a changed, missing or added checksum, or a key that is not
// one, is refused; no key at all is nothing to check.
TEST(ExitLibraryTest, AKeyMadeFromTheChecksumsPassesAndAnyChangeIsRefused) {
  plat::TestInstall install;
  plat::Module m;
  ASSERT_EQ(m.load("kvxcx"), 0);
  auto make = reinterpret_cast<KeyMake>(m.symbol("cx_set_secure_key"));
  auto key_check = reinterpret_cast<KeyCheck>(m.symbol("cx_check_secure_key"));
  auto crc_check = reinterpret_cast<CrcCheck>(m.symbol("cx_check_crcs"));
  ASSERT_NE(make, nullptr);
  ASSERT_NE(key_check, nullptr);
  ASSERT_NE(crc_check, nullptr);
  const uint32_t crcs[3] = {0x00636261, 0, 0xDEADBEEF};
  char key[32] = {};
  make(crcs, 3, key, 32);
  EXPECT_EQ(std::strlen(key), 31u);
  for (char c : std::string(key)) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c)));
  auto refused = [&](const uint32_t* v, uint16_t n, const char* k) {
    uint16_t flag = 0;
    key_check(k, 32, &flag);
    if (flag != 0) return true;
    crc_check(v, n, k, 32, &flag);
    return flag == 1;
  };
  EXPECT_FALSE(refused(crcs, 3, key));
  const uint32_t changed[3] = {0x00636261, 1, 0xDEADBEEF};
  const uint32_t swapped[3] = {0xDEADBEEF, 0, 0x00636261};
  EXPECT_TRUE(refused(changed, 3, key));
  EXPECT_TRUE(refused(swapped, 3, key));
  EXPECT_TRUE(refused(crcs, 2, key));
  char forged[32] = "0123456789abcdef0123456789abcdZ";
  EXPECT_TRUE(refused(crcs, 3, forged));

  // No checksums, no key; and a change file without key passes.
  char none[32] = {};
  make(crcs, 0, none, 32);
  EXPECT_TRUE(std::all_of(none, none + 32, [](char c) { return c == 0; }));
  EXPECT_FALSE(refused(crcs, 3, none));
}

}  // namespace

namespace {

using VerifyExit = uint16_t (*)(const char*, const void*, void*, uint8_t*);

// The verification exit answers from the installation's fileset table: it
// sets the fileset's state and flag and the state out, fails where the
// table says, leaves a fileset it does not name alone, and records each
// call.
TEST(ExitLibraryTest, TheVerificationExitAnswersFromTheFilesetTable) {
  KVX_NEEDS_TEST_BUILD("call record of the exit library (KVXCX_RECORD)");
  plat::TestInstall install;
  const std::string record = install.dir() + "/exits.txt";
  ::setenv("KVXCX_RECORD", record.c_str(), 1);
  std::ofstream(install.dir() + "/kvxvercm.tbl") << "core 02 0 7f\nabsent 00 1 ff\nbroken fail 2a\n";
  plat::Module m;
  ASSERT_EQ(m.load("kvxcx"), 0);
  auto exit = reinterpret_cast<VerifyExit>(m.symbol("cx_vercm"));
  ASSERT_NE(exit, nullptr);
  const struct {
    const char* tag;
    uint16_t rc;
    uint8_t state;
    uint16_t flag;
    uint8_t out;
  } cases[] = {
      {"core", 0, 0x02, 0, 0x7F},
      {"absent", 0, 0x00, 1, 0xFF},
      {"broken", 0x2A, 0x03, 0, 0x11},
      {"unnamed", 0, 0x03, 0, 0x11},
  };
  char product[597] = "editor";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    uint8_t fileset[470] = {};
    std::memcpy(fileset, c.tag, std::strlen(c.tag));
    fileset[467] = 0x03;
    uint8_t out = 0x11;
    EXPECT_EQ(exit("UNIXGEN", product, fileset, &out), c.rc);
    EXPECT_EQ(fileset[467], c.state);
    uint16_t flag;
    std::memcpy(&flag, fileset + 468, 2);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(out, c.out);
  }
  std::stringstream lines;
  lines << std::ifstream(record).rdbuf();
  EXPECT_NE(lines.str().find("cx_vercm type=UNIXGEN product=editor fileset=core state=02 flag=0 out=7f result=0\n"),
            std::string::npos)
      << lines.str();
  EXPECT_NE(lines.str().find("fileset=broken state=03 flag=0 out=11 result=42\n"), std::string::npos);
  ::unsetenv("KVXCX_RECORD");
}

}  // namespace
