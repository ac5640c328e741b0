// System queries: the workstation name and target password, the hardware
// keyword filter, default protocol addresses, the authorisation mode, a
// text reader's saved position, path separators, the version and the
// console title.
#include "mora/co/sysquery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/tests/task_env.h"
#include "platform/console.h"

namespace {

namespace fs = std::filesystem;

class SysQueryTest : public TaskTest {
 protected:
  BN_CFG& cfg() { return croca->bn_cfg; }
  CO_HW_FILTER& filter() { return *static_cast<CO_HW_FILTER*>(co_croca(ctx(), 22)); }
  fs::path filter_file() { return fs::path(cfg().file_path) / "db" / "hwfilter"; }
  void write_filter(const std::string& text) {
    fs::create_directories(filter_file().parent_path());
    co_test::write_file(filter_file(), text);
  }
  void write_platform_ini(const std::string& text) {
    fs::path dir = task_env::process().install.dir() / ".platform";
    fs::create_directories(dir);
    co_test::write_file(dir / "platform.ini", text);
  }
};

TEST_F(SysQueryTest, TargetNameFromTheConfigurationAndPasswordFromTheTask) {
  TCB* tcb = co_tcb(ctx());
  std::memset(tcb->target, 0, sizeof tcb->target);
  std::memset(tcb->client_target, 0, sizeof tcb->client_target);
  std::memcpy(tcb->target_pwd, "tpw12345", 9);
  char name[65] = {}, password[16];
  EXPECT_EQ(co_get_target(ctx(), name, password), 0);
  EXPECT_STREQ(name, cfg().name);
  EXPECT_STREQ(tcb->client_target, cfg().name);
  EXPECT_STREQ(password, "tpw12345");

  // A task's own target and client target stay as they are.
  std::snprintf(tcb->target, sizeof tcb->target, "own.target");
  std::snprintf(tcb->client_target, sizeof tcb->client_target, "client");
  EXPECT_EQ(co_get_target(ctx(), name, nullptr), 0);
  EXPECT_STREQ(name, "own.target");
  EXPECT_STREQ(tcb->client_target, "client");
  std::memset(tcb->target_pwd, 0, sizeof tcb->target_pwd);
}

TEST_F(SysQueryTest, TheFilterKeepsEachKeywordOnceAndSkipsBadLines) {
  filter().count = 0;
  write_filter("# hardware keywords\n"
               "CPU\n"
               "\n"
               "MEMORY\n"
               "DISK SIZE\n" +                   // line 5: two keywords
               std::string(81, 'X') + "\n" +     // line 6: too long
               "CPU\n"                           // line 7: repeated
               "  NIC  \n" +
               std::string(80, 'Y') + "\n");     // the longest keyword
  EXPECT_EQ(co_read_hw_filter(ctx()), 0);
  ASSERT_EQ(filter().count, 4u);
  EXPECT_STREQ(filter().keyword[0], "CPU");
  EXPECT_STREQ(filter().keyword[1], "MEMORY");
  EXPECT_STREQ(filter().keyword[2], "NIC");
  EXPECT_EQ(filter().keyword[3], std::string(80, 'Y'));
  EXPECT_LOGGED("KVXCO387W: Line 5 of");
  EXPECT_LOGGED("KVXCO385W: Line 6 of");
  EXPECT_LOGGED("KVXCO388W: The keyword CPU");
  EXPECT_LOGGED("repeated at line 7");

  // Filled once: a second call reads nothing.
  write_filter("OTHER\n");
  EXPECT_EQ(co_read_hw_filter(ctx()), 0);
  EXPECT_EQ(filter().count, 4u);
  EXPECT_STREQ(filter().keyword[0], "CPU");
  filter().count = 0;
}

TEST_F(SysQueryTest, TheFilterStopsAtTheKeywordLimitAndIsEmptyWithoutAFile) {
  filter().count = 0;
  fs::remove(filter_file());
  EXPECT_EQ(co_read_hw_filter(ctx()), 0);
  EXPECT_EQ(filter().count, 0u);

  std::string text;
  for (int i = 1; i <= 258; ++i) text += "K" + std::to_string(i) + "\n";
  write_filter(text);
  EXPECT_EQ(co_read_hw_filter(ctx()), 0);
  EXPECT_EQ(filter().count, 256u);
  EXPECT_STREQ(filter().keyword[255], "K256");
  EXPECT_LOGGED("KVXCO386W");
  EXPECT_LOGGED("more than 256 keywords");
  filter().count = 0;
}

TEST_F(SysQueryTest, DefaultAddressByProtocol) {
  char record[21724] = {};
  std::snprintf(record, 64, "target.one");
  std::memcpy(record + 124, "NETWORK1", 8);  // RGN, not terminated
  std::memcpy(record + 132, "LU1", 3);       // REN

  CFG_PROTOCOL tcp{};
  tcp.protocol = CO_PROT_TCPIP;
  EXPECT_EQ(co_default_prot(ctx(), &tcp, record), 0);
  EXPECT_STREQ(tcp.address, "target.one");

  CFG_PROTOCOL sna{};
  sna.protocol = CO_PROT_APPC;
  std::memset(sna.address, 'z', sizeof sna.address);
  EXPECT_EQ(co_default_prot(ctx(), &sna, record), 0);
  EXPECT_STREQ(sna.address + CO_SNA_FIELD, "NETWORK1");
  EXPECT_STREQ(sna.address + 2 * CO_SNA_FIELD, "LU1");
  EXPECT_STREQ(sna.address + 3 * CO_SNA_FIELD, " ");

  CFG_PROTOCOL nbi{};
  nbi.protocol = 3;
  std::snprintf(nbi.address, sizeof nbi.address, "kept");
  EXPECT_EQ(co_default_prot(ctx(), &nbi, record), 1);
  EXPECT_STREQ(nbi.address, "kept");
}

TEST_F(SysQueryTest, AuthorisationModeAndFileSystemFromTheConfiguration) {
  const uint8_t saved = cfg().authorize;
  struct Case {
    uint16_t flags;
    uint8_t authorize;
    uint16_t want;
  } cases[] = {{0x80, 1, 0}, {0x00, 0, 0}, {0x80, 0, 1}, {0x00, 1, 1}, {0x7F, 1, 1}, {0xFF, 0, 1}};
  for (const Case& c : cases) {
    cfg().authorize = c.authorize;
    EXPECT_EQ(co_check_auth_mode(ctx(), c.flags), c.want) << c.flags << " " << int(c.authorize);
  }
  cfg().authorize = saved;
  EXPECT_EQ(co_get_filesys(ctx()), cfg().file_system);
}

TEST_F(SysQueryTest, ARestoredPositionReadsTheSameLineAgain) {
  const std::string path = dir() + "/lines.txt";
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\n";
  co_test::write_file(path, text);
  char buffer[32];  // a few lines per read, so that reads cross the buffer
  S_READ_INFO ri{};
  ASSERT_EQ(co_open_text(ctx(), path.c_str(), &ri, buffer, sizeof buffer, nullptr, 0), 0);
  char* line = nullptr;
  CO_SAVED_READ* saved = nullptr;
  EXPECT_EQ(co_restore_position(ctx(), &ri, &saved), CO_RC_NOTHING_SAVED);

  for (int i = 0; i < 3; ++i) ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &ri, &line), 0);
  ASSERT_EQ(co_save_position(ctx(), &ri, &saved), 0);  // a first save, overwritten below
  ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &ri, &line), 0);
  ASSERT_EQ(co_save_position(ctx(), &ri, &saved), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &ri, &line), 0);
  EXPECT_STREQ(line, "line 14");
  ASSERT_EQ(co_restore_position(ctx(), &ri, &saved), 0);
  EXPECT_EQ(saved, nullptr);
  ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &ri, &line), 0);
  EXPECT_STREQ(line, "line 5");
  ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &ri, &line), 0);
  EXPECT_STREQ(line, "line 6");
  EXPECT_EQ(co_restore_position(ctx(), &ri, &saved), CO_RC_NOTHING_SAVED);
  co_close_text(ctx(), &ri);
}

// What a reader returns from its state on: each line (or the code that
// stopped it) with the line counter, up to the end of the file or the
// first failure. The position the reader keeps is the file's after each
// read.
std::vector<std::string> lines_from(CO_CTX ctx, S_READ_INFO& ri) {
  std::vector<std::string> out;
  for (;;) {
    char* line = nullptr;
    EXPECT_EQ(ri.file_pos, ::lseek(ri.handle, 0, SEEK_CUR)) << "before line " << ri.line_count + 1;
    const uint16_t rc = co_get_text(ctx, CO_TEXT_NEXT, &ri, &line);
    if (rc != 0) {
      out.push_back("rc " + std::to_string(rc));
      return out;
    }
    if (line == nullptr) return out;
    out.push_back(std::to_string(ri.line_count) + ":" + line);
  }
}

TEST_F(SysQueryTest, EverySavedPositionReadsOnAsTheFileDoes) {
  // Lines that cross the buffer's chunks, carriage returns, comment and
  // empty lines, a last line without a line feed; and a file that stops at
  // a line too long for the buffer.
  const std::string plain =
      "first line\r\n# a comment\n\nsecond: a value\n  indented  \nthird\r\n"
      "a longer line of twenty-six\n4\nfive five\n# end\nlast without feed";
  const std::string too_long = "one\ntwo\n" + std::string(80, 'x') + "\nnever\n";
  for (const std::string& text : {plain, too_long}) {
    const std::string path = dir() + "/saved.txt";
    co_test::write_file(path, text);
    for (uint16_t size : {uint16_t{17}, uint16_t{32}, uint16_t{64}}) {
      std::vector<char> buffer(size);
      S_READ_INFO whole{};
      ASSERT_EQ(co_open_text(ctx(), path.c_str(), &whole, buffer.data(), size, "#", 0), 0);
      const std::vector<std::string> all = lines_from(ctx(), whole);
      co_close_text(ctx(), &whole);
      const bool stops = !all.empty() && all.back().rfind("rc ", 0) == 0;
      const size_t readable = all.size() - (stops ? 1 : 0);
      for (size_t at = 0; at <= readable; ++at) {
        for (size_t ahead : {size_t{0}, size_t{1}, size_t{3}}) {
          S_READ_INFO ri{};
          ASSERT_EQ(co_open_text(ctx(), path.c_str(), &ri, buffer.data(), size, "#", 0), 0);
          char* line = nullptr;
          for (size_t i = 0; i < at; ++i) ASSERT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &ri, &line), 0);
          CO_SAVED_READ* saved = nullptr;
          ASSERT_EQ(co_save_position(ctx(), &ri, &saved), 0);
          for (size_t i = 0; i < ahead; ++i) co_get_text(ctx(), CO_TEXT_NEXT, &ri, &line);
          ASSERT_EQ(co_restore_position(ctx(), &ri, &saved), 0);
          EXPECT_EQ(saved, nullptr);
          const std::vector<std::string> want(all.begin() + static_cast<long>(at), all.end());
          EXPECT_EQ(lines_from(ctx(), ri), want) << "buffer " << size << ", saved after " << at << " lines, "
                                                 << ahead << " read before the restore";
          co_close_text(ctx(), &ri);
        }
      }
    }
  }
}

TEST_F(SysQueryTest, PathSeparatorsTurnByDirection) {
  struct Case {
    const char* in;
    uint16_t direction;
    const char* want;
  } cases[] = {
      {"a\\b\\c.txt", 1, "a/b/c.txt"},
      {"a/b/c.txt", 0, "a\\b\\c.txt"},
      {"a/b/c.txt", 2, "a\\b\\c.txt"},
      {"a\\b/c", 1, "a/b/c"},
      {"\xC3\xA9t\xC3\xA9/d\xC3\xA9j\xC3\xA0", 0, "\xC3\xA9t\xC3\xA9\\d\xC3\xA9j\xC3\xA0"},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    char path[64];
    std::snprintf(path, sizeof path, "%s", c.in);
    co_change_path(ctx(), path, c.direction);
    EXPECT_STREQ(path, c.want) << c.in << " " << c.direction;
  }
}

TEST_F(SysQueryTest, VersionFromThePlatformAndTheTitleOnlyOutsideNt) {
  const std::string before = plat::console_title();
  write_platform_ini("");
  EXPECT_EQ(co_get_osver(ctx()), CO_OS_NT);
  co_set_title(ctx(), "kvxrhmn");
  EXPECT_EQ(plat::console_title(), before) << "NT leaves the title as it was";

  write_platform_ini("[system]\nwindows = 3.1\n");
  EXPECT_EQ(co_get_osver(ctx()), CO_OS_31);
  write_platform_ini("[system]\nwindows = 95\n");
  EXPECT_EQ(co_get_osver(ctx()), CO_OS_95);
  co_set_title(ctx(), "kvxrhmn\x1b]0;x");
  EXPECT_EQ(plat::console_title(), "kvxrhmn]0;x") << "control characters dropped";
  write_platform_ini("");
}

}  // namespace
