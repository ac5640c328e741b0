// The Objects page's entries and records in-process, over the program's
// own resource library and a task of a test installation: the action
// texts of each type and action both ways, and what a record reads of its
// source file (its size and general attributes, never a pattern's or a
// create's), the file closed whenever it was opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mora/co/tests/msg_testenv.h"
#include "swprep/pages/swobjrec.h"
#include "swprep/tests/swp_offscreen.h"

namespace {
// A name of its own, so that its helpers keep their short names beside
// the other tests' in a unity unit.
namespace swobjrec_tests {

namespace fs = std::filesystem;

size_t open_descriptors() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
  return n;
}

class SwObjects : public ::testing::Test {
 protected:
  void SetUp() override { swp_test::offscreen_application("kvxvunls", std::getenv("KVX_BIN")); }
  // A record of `source` with the codes given.
  ObjectRecord record(const std::string& source, uint16_t type, uint16_t action) {
    ObjectListEntry entry;
    entry.sourceName = entry.targetName = source;
    entry.objectType = type;
    entry.action = action;
    return ObjectRecord(task_.ctx(), entry);
  }

  msg_test::Install install_;
  msg_test::Task task_{"swpobj"};
};

TEST_F(SwObjects, EachActionTextGivesItsCodesAndEachPairWithATextGivesItBack) {
  struct Case {
    uint16_t text, type, action;
  };
  for (const Case& c : {Case{8031, 1, 1}, Case{8032, 1, 2}, Case{8033, 4, 1}, Case{8034, 4, 2}, Case{8233, 33, 1}}) {
    SCOPED_TRACE(c.text);
    ObjectListEntry entry;
    entry.setAction(corbel::app_text(c.text));
    EXPECT_EQ(entry.objectType, c.type);
    EXPECT_EQ(entry.action, c.action);
    entry.actionText = "previous";
    EXPECT_EQ(entry.setActionExtended(), corbel::app_text(c.text));
  }
  // A file with tokens copies under the file's text.
  ObjectListEntry tokens;
  tokens.objectType = 3;
  tokens.action = 1;
  EXPECT_EQ(tokens.setActionExtended(), corbel::app_text(8031));
  // Pairs without a text keep the entry's text; texts of no pair keep the codes.
  for (const auto& [type, action] : {std::pair{35, 1}, std::pair{1, 4}, std::pair{33, 2}, std::pair{0, 0}}) {
    ObjectListEntry entry;
    entry.objectType = static_cast<uint16_t>(type);
    entry.action = static_cast<uint16_t>(action);
    entry.actionText = "previous";
    EXPECT_EQ(entry.setActionExtended(), "previous") << type << "/" << action;
  }
  for (const std::string& text : {corbel::app_text(8035), std::string("copy a file"), std::string()}) {
    ObjectListEntry entry;
    entry.objectType = 4;
    entry.action = 2;
    entry.setAction(text);
    EXPECT_EQ(entry.actionText, text);
    EXPECT_EQ(entry.objectType, 4) << text;
    EXPECT_EQ(entry.action, 2) << text;
  }
}

TEST_F(SwObjects, ARecordReadsItsFilesSizeAndAttributesButNeverAPatternsOrACreates) {
  const fs::path file = install_.dir() / "pkg.txt";
  std::ofstream(file) << "12345";
  const fs::path dir = install_.dir() / "tree";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::string source;
    uint16_t type, action;
    const char *size, *general, *unix;
    int keep, include;
  };
  const Case cases[] = {
      {"file", file.string(), 1, 1, "5", "", "", 1, 0},
      {"missing", (install_.dir() / "none.txt").string(), 1, 1, "", "------", "", 1, 0},
      {"pattern", (install_.dir() / "*.txt").string(), 1, 1, "", "", "", 1, 0},
      {"question-mark", (install_.dir() / "pkg.tx?").string(), 1, 2, "", "", "", 1, 0},
      {"create", file.string(), 4, 4, "", "", "", 0, 4},
      {"directory-copy", (dir / "*").string(), 4, 1, "", "", "d---------", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectRecord r = record(c.source, c.type, c.action);
    EXPECT_EQ(r.sizeText(), c.size);
    if (std::string(c.name) == "file") {
      // The file's own letters, six of them, copied to what is stored.
      EXPECT_EQ(r.generalAttributes().size(), 6u);
    } else {
      EXPECT_EQ(r.generalAttributes(), c.general);
    }
    EXPECT_EQ(r.fileGeneralAttributes(), r.generalAttributes());
    EXPECT_EQ(r.unixAttributes(), c.unix);
    EXPECT_EQ(r.keepAttributes(), c.keep);
    EXPECT_EQ(r.includeSubdirectories(), c.include);
    EXPECT_EQ(r.withTokens(), 0);
    EXPECT_EQ(r.sourceAtInstall(), c.source);
    EXPECT_EQ(r.field(ObjectRecord::kSource), c.source);
    EXPECT_EQ(r.field(ObjectRecord::kSize), c.size);
  }
}

TEST_F(SwObjects, ASourceOpenedButNotMeasuredIsClosedAllTheSame) {
  // The length of a proc file cannot be asked from its end.
  const size_t before = open_descriptors();
  for (int i = 0; i < 20; ++i) {
    const ObjectRecord r = record("/proc/self/status", 1, 1);
    EXPECT_EQ(r.sizeText(), "");
    EXPECT_EQ(r.generalAttributes(), "------");
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace swobjrec_tests
}  // namespace
