// The profile writer: what it writes for a record, that a written profile
// reads back as the same record, how its lines reach the file, and that a
// write killed at any point leaves the old profile or the new one, whole.
#include "mora/co/file.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_akey.h"

namespace {

using uc_test::kMinimal;
using uc_test::Record;

// Every base keyword that this library reads.
const std::string kFull =
    "GLOBAL NAME: SW.EDITOR.REF.1\n"
    "DESCRIPTION: An editor for everyone\n"
    "LOCAL NAME: /repo/editor.cf\n"
    "CHANGE FILE TYPE: GEN\n"
    "COMPRESSION TYPE: MYZIP -9\n"
    "SOFTWARE PREREQUISITE: SW.BASE.REF.1\n"
    "SOFTWARE PREREQUISITE: SW.LIB.REF.2\n"
    "HARDWARE PREREQUISITE: MEMORY >= 64\n"
    "HARDWARE PREREQUISITE: CPU != 386\n"
    "DEFAULT TOKEN: DIR(WINDOWS_NT) = C:\\EDIT\n"
    "DEFAULT TOKEN: HOME = /opt/edit\n"
    "PREREQ COMMAND: check.sh --all\n"
    "POSTREQ COMMAND: done.sh\n"
    "REBOOT REQUIRED: YES\n"
    "REMOVABLE: NO\n"
    "ACTIVABLE: NO\n"
    "INTERACTIVE: YES\n"
    "AUTHORIZE: ALL\n"
    "SW HISTORY RESET: YES\n"
    "DATA ACCESS KEY: PAYROLL\n"
    "REMOTE DIRECTORY:\n"
    "  SERVER NAME: files1\n"
    "  EXPORTED DIRECTORY: /export/tools\n"
    "  MOUNTED FILE SYSTEM: /mnt/tools\n"
    "  MOUNT OPTIONS: ro\n"
    "INSTALLATION DURATION: 00:10:30\n"
    "COST: 1200\n";

class ProfWriteTest : public UcTest {
 protected:
  std::string path(const char* name) { return dir() + "/" + name; }
  uint16_t read(const std::string& file, Record& cf) {
    return uc_read_prof(ctx(), file.c_str(), cf.get(), nullptr, nullptr, 0, 0);
  }
  uint16_t write(const std::string& file, Record& cf, uint16_t header = 0) {
    return uc_write_prof(ctx(), file.c_str(), cf.get(), nullptr, 0, 0, header, nullptr);
  }
};

// Two records hold the same profile values.
void expect_same(const Record& a, const Record& b) {
  EXPECT_EQ(std::memcmp(&a.env(), &b.env(), sizeof a.env()), 0);
  for (uint16_t i = 0; i < a.env().numhwprereqs; ++i) EXPECT_EQ(std::memcmp(&a->hwp[i], &b->hwp[i], HW_PREREQ_LEN), 0);
  for (uint16_t i = 0; i < a.env().numswprereqs; ++i) EXPECT_EQ(std::memcmp(&a->swp[i], &b->swp[i], SW_PREREQ_LEN), 0);
  for (uint16_t i = 0; i < a.env().numdeftokens; ++i) EXPECT_EQ(std::memcmp(&a->tok[i], &b->tok[i], DC_TOKEN_LEN), 0);
  for (uint16_t i = 0; i < a.env().numremotedirs; ++i) EXPECT_EQ(std::memcmp(&a->rdir[i], &b->rdir[i], RDIR_LEN), 0);
}

TEST_F(ProfWriteTest, AProfileWrittenAndReadAgainGivesTheSameRecord) {
  co_test::write_file(path("in.prof"), kFull);
  Record first(ctx());
  ASSERT_EQ(read(path("in.prof"), first), 0) << logged();
  ASSERT_EQ(write(path("out.prof"), first), 0) << logged();
  Record second(ctx());
  ASSERT_EQ(read(path("out.prof"), second), 0) << logged();
  expect_same(first, second);
  EXPECT_EQ(second.env().numremotedirs, 1);
  EXPECT_NE(logged().find("KVXUC021I"), std::string::npos);

  const std::string text = co_test::read_file(path("out.prof"));
  // Keywords padded to 30 columns; long keywords followed by the colon alone.
  EXPECT_NE(text.find("GLOBAL NAME:                   SW.EDITOR.REF.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  EXPORTED DIRECTORY:          /export/tools\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DEFAULT TOKEN:                 DIR(WINDOWS_NT) = C:\\EDIT\n"), std::string::npos);
  EXPECT_NE(text.find("HARDWARE PREREQUISITE:         MEMORY >= 64\n"), std::string::npos);
  EXPECT_NE(text.find("COMPRESSION TYPE:              MYZIP -9\n"), std::string::npos);
  // Without a session the key goes back as it was typed.
  EXPECT_NE(text.find("DATA ACCESS KEY:               PAYROLL\n"), std::string::npos);
}

TEST_F(ProfWriteTest, FlagsAndEmptyFieldsAreWrittenAsTheirConstantsSay) {
  co_test::write_file(path("in.prof"), kMinimal + "REMOVABLE: NO\nACTIVABLE: NO\n");
  Record cf(ctx());
  ASSERT_EQ(read(path("in.prof"), cf), 0);
  EXPECT_EQ(cf.env().flags, 6u);
  ASSERT_EQ(write(path("out.prof"), cf), 0);
  std::string text = co_test::read_file(path("out.prof"));
  for (const char* line : {"REMOVABLE:                     NO\n", "ACTIVABLE:                     NO\n",
                           "INTERACTIVE:                   NO\n", "AUTHORIZE:                     NONE\n",
                           "SW HISTORY RESET:              NO\n", "COMPRESSION TYPE:              LZW\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(text.find("DESCRIPTION"), std::string::npos);  // empty: no line
  EXPECT_EQ(text.find("DATA ACCESS KEY"), std::string::npos);

  cf.env().flags = 0;
  ASSERT_EQ(write(path("out.prof"), cf, 1), 0);
  text = co_test::read_file(path("out.prof"));
  EXPECT_EQ(text.rfind("CREATION DATE:                 Not available\nLAYOUT:                        4\n"
                       "SECURE KEY:                    NO\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("REMOVABLE:                     YES\n"), std::string::npos);
}

TEST_F(ProfWriteTest, AnUnknownConstantOrAMissingDirectoryStopsTheWriter) {
  co_test::write_file(path("in.prof"), kMinimal);
  Record cf(ctx());
  ASSERT_EQ(read(path("in.prof"), cf), 0);
  EXPECT_EQ(write(dir() + "/missing/out.prof", cf), UC_ERR_NOT_FOUND);
  cf.env().reboot_required = 7;
  co_test::write_file(path("out.prof"), "old\n");
  EXPECT_EQ(write(path("out.prof"), cf), UC_ERR_NO_CONST);
  EXPECT_NE(logged().find("KVXUC010E"), std::string::npos);
  // A failed write leaves the old profile as it was, and no temporary file.
  EXPECT_EQ(co_test::read_file(path("out.prof")), "old\n");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir())) ++files;
  EXPECT_EQ(files, 2u);
}

// With a session the key is written back as the short name of the first
// key of its mask in the server's table.
TEST_F(ProfWriteTest, ADataAccessKeyGoesBackAsTheServersShortName) {
  ak_table table{};
  std::strcpy(table.entry[2].short_name, "HR");
  table.entry[2].acc_key = 1u << 2;
  std::strcpy(table.entry[4].short_name, "PAYROLL");
  table.entry[4].acc_key = 1u << 4;
  peer().answer(RB_QUERY_ENTRY, [&table](std::span<uint8_t> b) {
    std::memcpy(b.data() + RB_QE_DATA, &table, sizeof table);
    return uint16_t{0};
  });
  co_test::write_file(path("in.prof"), kMinimal);
  Record cf(ctx());
  ASSERT_EQ(read(path("in.prof"), cf), 0);
  cf.env().dak = (1u << 4) | (1u << 2);
  ASSERT_EQ(uc_write_prof(ctx(), path("out.prof").c_str(), cf.get(), nullptr, 0, 0, 0, kSession), 0);
  EXPECT_NE(co_test::read_file(path("out.prof")).find("DATA ACCESS KEY:               HR\n"), std::string::npos);
  EXPECT_EQ(peer().count(RB_QUERY_ENTRY), 1u);
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) { return uint16_t{0x2002}; });
  EXPECT_EQ(uc_write_prof(ctx(), path("out.prof").c_str(), cf.get(), nullptr, 0, 0, 0, kSession), 0x2002);
}

// Lines collect in the buffer and reach the file in chunks of whole lines,
// each under 8192 bytes.
TEST_F(ProfWriteTest, LinesReachTheFileInChunksOfWholeLines) {
  co::FileHandle fh(ctx());
  ASSERT_EQ(co_open(ctx(), path("lines").c_str(), CO_O_WRONLY | CO_O_CREAT | CO_O_TRUNC, fh.out()), 0);
  char buf[UC_PROF_BUF_LEN] = {};
  size_t flushes = 0, last_size = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string value(static_cast<size_t>(i % 97), 'v');
    ASSERT_EQ(prof_write(ctx(), fh.get(), UC_PROF_LINE, i % 3 ? "KEY" : nullptr, value.c_str(), sizeof buf, buf), 0);
    const size_t size = std::filesystem::file_size(path("lines"));
    if (size == last_size) continue;
    ++flushes;
    EXPECT_LT(size - last_size, UC_PROF_BUF_LEN);
    EXPECT_EQ(co_test::read_file(path("lines")).back(), '\n');
    last_size = size;
  }
  ASSERT_EQ(prof_write(ctx(), fh.get(), UC_PROF_FLUSH, nullptr, nullptr, sizeof buf, buf), 0);
  EXPECT_GT(flushes, 2u);
  const std::string text = co_test::read_file(path("lines"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 400);
  EXPECT_EQ(text.substr(0, 1), "\n");  // line 0 has no keyword and an empty value
  EXPECT_EQ(text.find("KEY:                           v\n"), 1u);
}

// The writer replaces a profile whole: killed at any write, flush, rename or
// directory flush, it leaves the old profile or the new one.
TEST_F(ProfWriteTest, AWriterKilledAtAnyPointLeavesTheOldProfileOrTheNewOne) {
  co_test::write_file(path("in.prof"), kFull);
  Record cf(ctx());
  ASSERT_EQ(read(path("in.prof"), cf), 0);
  ASSERT_EQ(write(path("new.prof"), cf), 0);
  const std::string fresh = co_test::read_file(path("new.prof"));
  const std::string old = "GLOBAL NAME: OLD.PROFILE.REF.1\nCHANGE FILE TYPE: GEN\n";
  // At least the write, the flush, the rename and the directory flush.
  uc_test::kill_at_each_point({[&] { co_test::write_file(path("user.prof"), old); },
                               [&] { return int{write(path("user.prof"), cf)}; },
                               [&](bool finished) {
                                 const std::string now = co_test::read_file(path("user.prof"));
                                 EXPECT_TRUE(now == old || now == fresh) << now;
                                 if (finished) { EXPECT_EQ(now, fresh); }
                               }},
                              4);
}

}  // namespace
