// Tests of the task and shared-area dumps: the hexadecimal row layout, and
// the files an abnormal task end leaves in FILE PATH (names, sections, mode,
// masked secrets, a planted link at the dump's name).
#include "mora/co/dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/tests/co_testenv.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks the rows of co_hex_dump and the dump files left by a task that ends in a child process.
// The row tests capture the output in memory and build the expected address column from the
// buffer's real address. The task tests fork because an abort would end the test process too: the
// child puts known markers and secrets into its memory and then aborts or ends normally. The
// parent waits for it, then reads the files from the directory that the child was given through an
// environment variable.
std::string hex_listing(const std::vector<uint8_t>& data) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  co_hex_dump(nullptr, data.data(), static_cast<uint32_t>(data.size()), f);
  // open_memstream brings buf and size up to date only on a flush or close, so the stream is
  // closed before they are read. The buffer then belongs to the caller and is freed below.
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

// The address column of the row at `offset` of `data`.
std::string at(const std::vector<uint8_t>& data, size_t offset) {
  char b[16];
  // The column shows the low 32 bits of the address in eight digits. The vector must not be copied
  // or resized between this call and the listing, or the address changes.
  std::snprintf(b, sizeof b, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(data.data() + offset) & 0xFFFFFFFFu);
  return b;
}

std::vector<uint8_t> bytes(size_t n, uint8_t fill = 0) { return std::vector<uint8_t>(n, fill); }

TEST(HexDump, RowsFollowTheColumnLayout) {
  // Two rows of 16 bytes and one of 8. The letters start again at byte 26, which is why the second
  // row ends in ABCDEF.
  std::vector<uint8_t> tws(40);
  for (size_t i = 0; i < tws.size(); ++i) tws[i] = static_cast<uint8_t>('A' + i % 26);
  std::vector<uint8_t> zeros = bytes(64);
  std::vector<uint8_t> zeros_one = bytes(65);
  zeros_one[64] = 1;
  std::vector<uint8_t> chars = {127, 128, 9, 'x'};
  const std::string dup = "\t        Duplicate Line\n";
  struct Case {
    const char* what;
    // A reference, because a copy would lie at another address than the one in the expected text.
    const std::vector<uint8_t>& data;
    std::string expected;
  };
  const Case cases[] = {
      {"two full rows and a row of 8", tws,
       at(tws, 0) + " 00000  41424344 45464748 494A4B4C 4D4E4F50     <ABCDEFGHIJKLMNOP>\n" +
           at(tws, 16) + " 00010  51525354 55565758 595A4142 43444546     <QRSTUVWXYZABCDEF>\n" +
           at(tws, 32) + " 00020  4748494A 4B4C4D4E                       <GHIJKLMN        >\n"},
      {"a run of equal rows", zeros,
       at(zeros, 0) + " 00000  00000000 00000000 00000000 00000000     <................>\n" + dup},
      {"a run, then a short row", zeros_one,
       at(zeros_one, 0) + " 00000  00000000 00000000 00000000 00000000     <................>\n" + dup +
           at(zeros_one, 64) + " 00040  01" + std::string(38, ' ') + "<.               >\n"},
      {"127 shows, 128 and 9 do not", chars,
       at(chars, 0) + " 00000  7F800978" + std::string(32, ' ') + "<\x7F..x            >\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = hex_listing(c.data);
    EXPECT_EQ(out, c.expected);
    // A data row is 74 wide, also when short: 8 for the address, 8 for the offset with its spaces,
    // 35 for four hexadecimal groups, 5 spaces and 18 for the text in its brackets. Duplicate
    // lines start with a tab and are skipped.
    for (size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1)
      if (out[pos] != '\t') {
        EXPECT_EQ(end - pos, 74u) << out.substr(pos, end - pos);
      }
  }
}

TEST(HexDump, RowsAreComparedWithTheDataNotWithTheLastPrintedRow) {
  // Rows 0 = 1 = 2, then 3 differs, then 4 = 3: two runs, each one line.
  std::vector<uint8_t> d = bytes(80);
  // Byte 48 opens the row at 00030. Rows 00000 and 00030 are printed, while 00010, 00020 and 00040
  // fall into the two runs.
  for (size_t i = 48; i < 80; ++i) d[i] = 7;
  std::string out = hex_listing(d);
  EXPECT_THAT(out, HasSubstr(" 00000 "));
  EXPECT_THAT(out, HasSubstr(" 00030 "));
  EXPECT_THAT(out, Not(HasSubstr(" 00010 ")));
  EXPECT_THAT(out, Not(HasSubstr(" 00040 ")));
  size_t runs = 0;
  for (size_t p = 0; (p = out.find("Duplicate Line", p)) != std::string::npos; ++p) ++runs;
  EXPECT_EQ(runs, 2u);
}

// A little-endian machine stores the lowest byte first, so the dump shows the bytes in reverse
// order, and the searches below use that form.
constexpr uint32_t kKey = 0xA5C3E1F7;     // shows as F7E1C3A5 in a row
constexpr uint32_t kAccessKey = 0xB7D3E5F1;  // shows as F1E5D3B7

// A loaded target access key table with one entry (short_name[12], key,
// description[60] after the 32-bit loaded flag).
void plant_access_key() {
  uint32_t loaded = 1;
  std::memcpy(croca->tak_table, &loaded, 4);
  // The name starts after the 4-byte flag, the key at 4 + 12 = 16 and the description at 16 + 4 =
  // 20. The copied lengths 4 and 10 include the terminators.
  std::memcpy(croca->tak_table + 4, "TK1", 4);
  std::memcpy(croca->tak_table + 16, &kAccessKey, 4);
  std::memcpy(croca->tak_table + 20, "first key", 10);
}

// A child process starts a task, plants a secret and a block of task
// memory, then ends as `how` says: "abort" or "return".
int run_task(const std::string& dir, const char* name, const char* how) {
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stderr);
    ::setenv("kvxcfg", dir.c_str(), 1);
    // The configuration directory is set before the task starts. The 40 is the size of the work
    // area, which ctx points to and which is filled with its marker below.
    CO_CTX ctx = co_init_task(name, 40, 1);
    co_tcb(ctx)->rbh_scramble_key = kKey;
    std::memcpy(co_tcb(ctx)->target_pwd, "ZQXJ", 4);  // one 4-byte group of a row
    plant_access_key();
    auto* mem = static_cast<char*>(co_malloc(ctx, 32, CO_TSKMEM, "dumpme"));
    std::snprintf(mem, 32, "task memory marker");
    std::snprintf(static_cast<char*>(ctx), 40, "work area marker");
    if (std::string(how) == "abort") std::abort();
    coi_term_task(ctx, kTermNormal);
    // Leaves without running exit handlers or static destructors, which the child inherited from
    // the test process.
    std::_Exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

TEST(TaskDump, AnAbortWritesBothDumpsForTheOwnerOnlyWithoutTheKey) {
  co_test::Install inst;
  std::string dir = inst.dir().string();
  // A link planted at the dump's name must not be followed.
  std::string victim = inst.file("victim").string();
  co_test::write_file(victim, "untouched");
  ASSERT_EQ(::symlink(victim.c_str(), inst.file("croca.dmp").c_str()), 0);

  int st = run_task(dir, "kvxrhpt", "abort");
  // The child must still die from the signal: writing the dumps may not turn the abort into an
  // ordinary exit.
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGABRT);

  EXPECT_EQ(co_test::read_file(victim), "untouched");
  for (const char* name : {"croca.dmp", "kvxrhpt.dmp"}) {
    SCOPED_TRACE(name);
    struct stat sb {};
    // lstat looks at the name itself. With stat, a link still in place would pass as the regular
    // file it points to.
    ASSERT_EQ(::lstat(inst.file(name).c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
  }
  std::string task = co_test::read_file(inst.file("kvxrhpt.dmp"));
  for (const char* text :
       {"Contents of TCB in hex and printable", "Contents of TWS in hex and printable", "Contents of TCB for kvxrhpt",
        "Task related memory chained off TCB - list of 32", "Common routines work variables",
        "\ttask_mem\n\t\tsize     = 32\n", "type     = CO_TSKMEM", "name     = QLonm:dumpme", "<task memory mar",
        "<work area marke", "\ttask_id           = 11\n", "\ttrc_mask[VL]      = ", "      * sema4_cb          = "})
    EXPECT_THAT(task, HasSubstr(text));
  // The secrets are searched for as hexadecimal and, for the password, also as printable text,
  // since a row shows both. 2A is '*', so a masked group of four bytes reads 2A2A2A2A.
  EXPECT_THAT(task, Not(HasSubstr("F7E1C3A5")));
  EXPECT_THAT(task, Not(HasSubstr("ZQXJ")));
  EXPECT_THAT(task, Not(HasSubstr("5A51584A")));
  EXPECT_THAT(task, HasSubstr("2A2A2A2A"));

  std::string area = co_test::read_file(inst.file("croca.dmp"));
  for (const char* text : {"Contents of croca", "Data from Common Routines", "    shared memory control blocks",
                           "\tsmcb[  1]\n", "name  = CROCA", "    task array", "\t\tname      = kvxrhpt\n",
                           "    library compilation information", "kvxrxt.dll", "    semaphore information",
                           "    Signal array", "    token array", "Base Node Configuration",
                           "ufid_flags  = 0", "\tTarget Access Keys Table\n\t\tinitialized      = TRUE \n",
                           "\t\t\tshort_name       = TK1\n\t\t\ttak              = ********\n"
                           "\t\t\tdescription      = first key\n",
                           "\tData Access Keys Table\n\t\tinitialized      = FALSE \n"})
    EXPECT_THAT(area, HasSubstr(text));
  EXPECT_THAT(area, Not(HasSubstr("F1E5D3B7")));
  // The table section prints fields as text, so the key must not appear as a decimal number
  // either.
  EXPECT_THAT(area, Not(HasSubstr(std::to_string(kAccessKey))));
}

TEST(TaskDump, TheFileIsNamedAfterTheTaskAndOnlyAbnormalEndsWriteIt) {
  struct Case {
    const char* name;
    const char* how;
    const char* file;  // null: no dump at all
  };
  const Case cases[] = {
      {"longname9", "abort", "unknown.dmp"},
      {"calm", "return", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so a dump from the case before cannot be mistaken for this
    // one's.
    co_test::Install inst;
    run_task(inst.dir().string(), c.name, c.how);
    EXPECT_EQ(std::filesystem::exists(inst.file("croca.dmp")), c.file != nullptr);
    if (c.file != nullptr) {
      EXPECT_TRUE(std::filesystem::exists(inst.file(c.file)));
    }
    // Covers both rows: the nine-letter name must not appear as a file beside unknown.dmp, and a
    // normal end leaves no file under the task's name.
    EXPECT_FALSE(std::filesystem::exists(inst.file(std::string(c.name) + ".dmp")));
  }
}

}  // namespace
