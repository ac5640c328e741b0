// Message names and numbers, and the catalog that the build produces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "mora/co/catalog.h"
#include "mora/co/log.h"
#include "mora/co/msg/memory.h"

TEST(MessageNames, NameToNumberAndBack) {
  struct Case {
    const char* name;
    uint16_t number;
  } cases[] = {{"KVXCO001E", 0x8C01}, {"KVXCO034E", 0x8C22}, {"KVXCO079E", 0x8C4E}, {"KVXCO402E", 0x8CE5}};
  for (const auto& c : cases) {
    EXPECT_EQ(co_msg_name_num(nullptr, c.name), c.number) << c.name;
    char name[10];
    co_msg_num_name(nullptr, c.number, name);
    EXPECT_STREQ(name, c.name);
  }
  EXPECT_EQ(KVXCO034E, 0x8C22);
}

TEST(MessageNames, UnknownGivesZeroOrEmpty) {
  EXPECT_EQ(co_msg_name_num(nullptr, "KVXCO999E"), 0);
  EXPECT_EQ(co_msg_name_num(nullptr, "KVXCO034E-and-more"), 0);
  char name[10];
  std::memset(name, 'x', sizeof name);
  co_msg_num_name(nullptr, 0x8C00, name);
  EXPECT_STREQ(name, "");
}

// ---------------------------------------------------------------------------

#include "mora/co/croca.h"
#include "mora/co/msg/log.h"
#include "mora/co/msg/memory.h"
#include "mora/co/msgint.h"
#include "msg_testenv.h"

using namespace msg_test;

namespace {
const char* kSetMessages =
    "120 ------m- KVXZZ120E: Set one %1$s.\n"
    "0xA401 ------n- KVXZZ501I: Set eighteen first.\n"
    "0xA403 ------d- KVXZZ503I: Set eighteen third.\n";
}  // namespace

TEST(Catalog, ReaderFindsTextsAndLevels) {
  Install inst("", kSetMessages);
  std::string path = (inst.dir() / "kvxcomsg.cat").string();
  mrxcat::nl_catd cat = mrxcat::catopen(path.c_str(), 0);
  ASSERT_NE(cat, mrxcat::kBadCatd);
  EXPECT_STREQ(mrxcat::catgets(cat, 1, 120, "fb"), "------m-KVXZZ120E: Set one %1$s.");
  EXPECT_STREQ(mrxcat::catgets(cat, 18, 2, "fb"), "BASE");  // the gap below 3 is filled
  EXPECT_STREQ(mrxcat::catgets(cat, 18, 4, "fb"), "fb");
  EXPECT_EQ(mrxcat::catlevel(cat, 18, 3), 2);
  EXPECT_STREQ(mrxcat::catgets(cat, 18, 3, "fb"), "------d-KVXZZ503I: Set eighteen third.");
  EXPECT_EQ(mrxcat::catlevel(cat, 18, 9), 1);
  EXPECT_STREQ(mrxcat::catgets(cat, 6, 34, "fb"), "------m-KVXCO034E: Malloc of %1$s requesting %2$s bytes failed.");
  EXPECT_EQ(mrxcat::catclose(cat), 0);
  EXPECT_EQ(mrxcat::catclose(nullptr), 0);
  EXPECT_EQ(mrxcat::catclose(mrxcat::kBadCatd), 0);

  // Without its padding a text near the end cannot be read whole.
  std::string bytes = read_file(path);
  int largest = static_cast<unsigned char>(bytes[2]) | static_cast<unsigned char>(bytes[3]) << 8;
  write_file(inst.dir() / "short.cat", bytes.substr(0, bytes.size() - static_cast<size_t>(largest)));
  cat = mrxcat::catopen((inst.dir() / "short.cat").c_str(), 0);
  ASSERT_NE(cat, mrxcat::kBadCatd);
  // The last entry of the index has the last text of the file.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t last = 20 + 8 * static_cast<size_t>((byte(0) | byte(1) << 8) - 1);
  EXPECT_STREQ(mrxcat::catgets(cat, byte(last) | byte(last + 1) << 8, byte(last + 2) | byte(last + 3) << 8, "fb"),
               "fb");
  mrxcat::catclose(cat);
  write_file(inst.dir() / "bad.cat", "\x01\x00\x10\x00MRXCAT V9.99");
  EXPECT_EQ(mrxcat::catopen((inst.dir() / "bad.cat").c_str(), 0), mrxcat::kBadCatd);
  EXPECT_EQ(mrxcat::catopen((inst.dir() / "none.cat").c_str(), 0), mrxcat::kBadCatd);
}

TEST(Catalog, CacheMapsSetsToSlots) {
  Install inst("MESSAGE LOG LEVEL: N\n", kSetMessages);
  Task task;
  CO_CTX ctx = task.ctx();
  ASSERT_EQ(co_log_test(ctx, KVXCO034E, 0), 1);  // loads the cache
  EXPECT_STREQ(co_catgets(ctx, 120, "fb"), "------m-KVXZZ120E: Set one %1$s.");
  EXPECT_STREQ(co_catgets(ctx, 121, "fb"), "fb");
  EXPECT_STREQ(co_catgets(ctx, 0xA401, "fb"), "------n-KVXZZ501I: Set eighteen first.");
  EXPECT_STREQ(co_catgets(ctx, 0xA402, "fb"), "fb");  // a placeholder
  EXPECT_STREQ(co_catgets(ctx, 0xA404, "fb"), "fb");  // beyond the set
  EXPECT_STREQ(co_catgets(ctx, KVXCO034E, "fb"), "------m-KVXCO034E: Malloc of %1$s requesting %2$s bytes failed.");
  // Set eighteen holds no message of the system: the test's own
  // two are all it has.
  EXPECT_EQ(co_cat_level(ctx, 0xA403), 2);
  EXPECT_EQ(co_log_test(ctx, 0xA403, 0), 0);  // diagnostic, level N
  EXPECT_EQ(co_log_test(ctx, 0xA401, 0), 1);
  EXPECT_EQ(co_log_test(ctx, 121, 0), 1);     // missing: level 0, logged with the fallback
  co_log2(ctx, 121, nullptr, CO_MSG_LOG, nullptr, "x|y");
  EXPECT_EQ(body(inst.log_records().back()).substr(0, 15), "KVX?0121E: x y ");
  // A second process finds the cache that the first one built.
  EXPECT_EQ(in_child([] {
              Task other("catother");
              const char* t = co_catgets(other.ctx(), 0xA401, "fb");
              if (co_log_test(other.ctx(), 0xA401, 0) != 1) return 1;
              t = co_catgets(other.ctx(), 0xA401, "fb");
              int rc = std::strcmp(t, "------n-KVXZZ501I: Set eighteen first.") == 0 ? 0 : 2;
              other.end();
              return rc;
            }),
            0);
}

TEST(Catalog, SetBeyondTheCacheStopsTheFirstProcess) {
  Install inst;
  // A hand-made catalog with one message of set 27.
  std::string cat("\x01\x00\x10\x00", 4);
  std::string ident = "MRXCAT V0.00";
  ident.resize(16, '\0');
  cat += ident;
  cat += std::string("\x1b\x00\x01\x00\x00\x1c\x00\x00", 8);
  cat += "------m-KVXZZ999E\0";
  cat.resize(cat.size() + 16, '\0');
  write_file(inst.dir() / "kvxcomsg.cat", cat);
  std::string err = (inst.dir() / "stderr").string();
  int rc = in_child([&] {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    Task t("catstop");
    co_log_test(t.ctx(), KVXCO034E, 0);
    return 0;
  });
  EXPECT_EQ(rc, CO_EXIT_FATAL);
  EXPECT_NE(read_file(err).find("KVXCO055E: Internal error - croca log_bitmap array is too small."), std::string::npos);
}

TEST(Catalog, FillsInsertsWithWidthAndPrecision) {
  struct Case {
    const char* text;
    const char* inserts;
    const char* filled;
  } cases[] = {
      {"a %1$s b %2$s", "x|y", "a x b y"},
      {"[%1$-5s][%2$5s][%3$.2s][%4$-4.1s]", "ab|cd|efgh|ij", "[ab   ][   cd][ef][i   ]"},
      {"%3$s %1$s, %9$s.", "one|two|three", "three one, ."},
      {"100%% %d %1$d %$s %0$s %1$", "v", "100% %d %1$d %$s %0$s %1$"},
      {"%1$s", "a|b|c|d|e|f|g|h|i|j", "a"},
  };
  for (const auto& c : cases) {
    CoInserts ins;
    co_split_inserts(c.inserts, ins);
    EXPECT_EQ(co_fill_text(c.text, ins), c.filled) << c.text;
  }
}

TEST(Catalog, ExtractParmsTakesALoggedMessageApart) {
  Install inst;
  Task task;
  CO_CTX ctx = task.ctx();
  co_log_test(ctx, KVXCO053E, 0);
  char out[CO_LOG_TEXT_MAX];
  co_log2_notest(ctx, KVXCO053E, out, CO_MSG_LOG, nullptr, "%s|%d", "/var/log/kvx.log", 13);
  auto recs = inst.log_records();
  ASSERT_FALSE(recs.empty());
  co_msg_parms parms;
  co_msg_extract_parms(ctx, KVXCO053E, "KVXCO053E", recs.back().c_str(), &parms);
  EXPECT_EQ(parms.count, 2);
  EXPECT_STREQ(parms.value[0], "/var/log/kvx.log");
  EXPECT_STREQ(parms.value[1], "13");
  co_msg_extract_parms(ctx, KVXCO053E, "KVXCO054E", recs.back().c_str(), &parms);  // not its name
  EXPECT_EQ(parms.count, 0);
}

TEST(Catalog, HexPairsConvert) {
  unsigned char out[2];
  EXPECT_EQ(co_x_conv_string(nullptr, "0aFf", out, 2), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(co_x_conv_string(nullptr, "zz", out, 1), 1);
  EXPECT_EQ(out[0], 0);
}

TEST(Catalog, ProducerRefusesBadSources) {
  Install inst;
  const char* bad[] = {
      "0x8C22 ------m- KVXCO034E: Twice.\n",            // number of a system message
      "0x8C00 ------m- KVXZZ000E: Index zero.\n",       // no message 0
      "0xB601 ------m- KVXZZ001E: Set 27.\n",           // beyond the last set
      "5801 ------m- KVXZZ002E: Set one too far.\n",
      "0xB5F0 ------q- KVXZZ003E: Bad level.\n",
      "0xB5F0 ----m- KVXZZ004E: Short flags.\n",
      "0xB5F0 ------m- KVXCO053E: A known name.\n",
      "0xB5F0 ------m- Bad escape \\q.\n",
  };
  // GCC 12 reports a std::string copy that an operator+ or a resize inlines
  // here as out of bounds (-Warray-bounds, -Wstringop-overflow and
  // -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (const char* line : bad) {
    write_file(inst.dir() / "bad.msg", line);
    std::string cmd = std::string(KVX_MSGGEN) + " build " + (inst.dir() / "x.cat").string() + " " +
                      (inst.dir() / "x.h").string() + " " + (inst.dir() / "x.cpp").string() + " " +
                      KVX_MESSAGE_DIR "/*.msg " + (inst.dir() / "bad.msg").string() + " 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0) << line;
  }
#pragma GCC diagnostic pop
}
