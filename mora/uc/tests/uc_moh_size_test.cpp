// The disk-space walk over expanded object headers: what counts below a
// directory (as a table), a sparse file of 5 GiB measured whole, a missing
// source ending the walk with its code, and the progress over every header
// of the tree.
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "mora/uc/tests/uc_agtest.h"
#include "mora/uc/uc_moh_size.h"

namespace {

namespace fs = std::filesystem;

class SizeWalkTest : public uc_test::AgTest {
 protected:
  std::string file(const std::string& name, uint64_t bytes) {
    const std::string p = path("src/" + name);
    fs::create_directories(fs::path(p).parent_path());
    co_test::write_file(p, "");
    fs::resize_file(p, bytes);
    return p;
  }
  ag_moh_info header(const std::string& source, const std::string& target, uint16_t objclass, uint16_t type,
                     uint16_t action, uint16_t subdirs = 0) {
    ag_moh_info m{};
    uc_ag_new_moh(ctx(), &m);
    std::strcpy(m.source_name, source.c_str());
    std::strcpy(m.target_name, target.c_str());
    m.objclass = objclass;
    m.objtype = type;
    m.objaction = action;
    m.incsubdirs = subdirs;
    return m;
  }
  // The bytes below `directory`, the walk's code, and the headers walked,
  // over `objects` expanded for the one walk.
  struct Walked {
    uint16_t rc;
    uint64_t bytes;
    uint16_t walked, expanded;
  };
  Walked walk(std::vector<ag_moh_info>& objects, const char* directory) {
    const auto n = static_cast<uint16_t>(objects.size());
    uint16_t expanded = 0;
    EXPECT_EQ(uc_ag_expand_moh(ctx(), n, objects.data(), &expanded, nullptr, 0, 0), 0) << logged();
    uint16_t counter = 0;
    const uc_size_progress progress{nullptr, &counter, 0};
    uint64_t total = 0;
    const uint16_t rc = uc_ag_size_below(ctx(), directory, total, objects.data(), n, false, &progress);
    uc_ag_clear_moh(ctx(), n, objects.data());
    return {rc, total, counter, expanded};
  }
};

TEST_F(SizeWalkTest, OnlyCopiedFilesWhoseTargetsBeginWithTheDirectoryCount) {
  const std::string one = file("one", 1), x = file("x.bin", 3000), tokens = file("t.cfg", 70);
  file("tree/a.so", 1024);
  file("tree/sub/b.so", 1025);
  file("tree/c.txt", 9);
  std::vector<ag_moh_info> objects = {
      header(one, "/opt/app/one", UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY),
      header(path("src/tree/*"), "/opt/app/lib/*", UC_OBJ_WILDCARD, UC_OT_FILE, UC_OA_COPY, 1),
      header(x, "/opt/apps/x.bin", UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY),
      header(tokens, "/etc/app/t.cfg", UC_OBJ_SINGLE, UC_OT_FILE | UC_OT_TOKENS, UC_OA_COPY),
      header(one, "/opt/app/gone", UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_DELETE),
      header("", "/opt/app/log", UC_OBJ_SINGLE, UC_OT_DIR, UC_OA_CREATE),
  };
  struct Case {
    const char* directory;
    uint64_t bytes;
  } cases[] = {
      {"/opt/app", 1 + 1024 + 1025 + 9 + 3000},  // no separator needed: /opt/apps counts
      {"/OPT/APP/LIB", 1024 + 1025 + 9},         // letters compared without case
      {"/opt/app/lib/sub", 0},                   // below the wild card's own target: nothing
      {"/etc", 70},                              // a file with tokens is a file
      {"/opt/app/one", 1},
      {"/nowhere", 0},
      {"", 1 + 1024 + 1025 + 9 + 3000 + 70},
  };
  for (const Case& c : cases) {
    const Walked w = walk(objects, c.directory);
    EXPECT_EQ(w.rc, 0) << c.directory;
    EXPECT_EQ(w.bytes, c.bytes) << c.directory;
    // Every header of the tree is walked once, counted or not.
    EXPECT_EQ(w.walked, w.expanded) << c.directory;
  }
}

TEST_F(SizeWalkTest, AFileOfFiveGibibytesIsMeasuredWholeAndTheSumKeepsSixtyFourBits) {
  const std::string big = file("big.img", uint64_t{5} << 30), small = file("small", 100);
  std::vector<ag_moh_info> objects = {header(big, "/data/big.img", UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY),
                                      header(small, "/data/small", UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY),
                                      header(big, "/data/again.img", UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY)};
  const Walked w = walk(objects, "/data");
  ASSERT_EQ(w.rc, 0);
  EXPECT_EQ(w.bytes, (uint64_t{10} << 30) + 100);
}

TEST_F(SizeWalkTest, AMissingSourceEndsTheWalkWithItsCodeAndAnUncountedOneDoesNot) {
  const std::string one = file("one", 10);
  std::vector<ag_moh_info> objects = {header(path("src/gone"), "/other/gone", UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY),
                                      header(one, "/opt/one", UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY)};
  uint64_t total = 0;
  // Outside the directory the missing source is never read.
  EXPECT_EQ(uc_ag_size_below(ctx(), "/opt", total, objects.data(), 2, false, nullptr), 0);
  EXPECT_EQ(total, 10u);
  total = 0;
  EXPECT_EQ(uc_ag_size_below(ctx(), "/", total, objects.data(), 2, false, nullptr), 0x2101);
  // With the level skipped nothing is read or counted.
  total = 0;
  EXPECT_EQ(uc_ag_size_below(ctx(), "/", total, objects.data(), 2, true, nullptr), 0);
  EXPECT_EQ(total, 0u);
}

std::vector<uint16_t> g_steps;
void record_step(void*, uint32_t, uint16_t step) { g_steps.push_back(step); }

TEST_F(SizeWalkTest, TheProgressStepsFromWhereTheCounterStandsToItsEnd) {
  std::vector<ag_moh_info> objects;
  for (int i = 0; i < 4; ++i)
    objects.push_back(header(file("f" + std::to_string(i), 1), "/t/f" + std::to_string(i), UC_OBJ_SINGLE,
                             UC_OT_FILE, UC_OA_COPY));
  g_steps.clear();
  uint16_t counter = 4;  // the expansion's share of the range done
  const uc_size_progress progress{record_step, &counter, 8};
  uint64_t total = 0;
  ASSERT_EQ(uc_ag_size_below(ctx(), "/t", total, objects.data(), 4, false, &progress), 0);
  EXPECT_EQ(counter, 8);
  EXPECT_EQ(g_steps, (std::vector<uint16_t>{62, 75, 87, 100}));
  // No steps: the counter alone moves.
  g_steps.clear();
  const uc_size_progress silent{record_step, &counter, 0};
  ASSERT_EQ(uc_ag_size_below(ctx(), "/t", total, objects.data(), 4, false, &silent), 0);
  EXPECT_EQ(counter, 12);
  EXPECT_TRUE(g_steps.empty());
}

}  // namespace
