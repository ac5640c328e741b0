// Token substitution in file names over the server's shared tokens and
// parameters, opening catalogued files through it, and the hardware keyword
// filter.
#include <gtest/gtest.h>

#include <string>

#include "mora/co/file.h"
#include "mora/co/sysquery.h"
#include "mora/fs/kvxfs.h"
#include "mora/sf/tests/sf_testenv.h"

namespace {

using sf_test::kServer;

// SetUp gives the server both a shared and a parameter record with LANG and NAME in each, so a
// result tells which record won. The subst helper runs one name through sf_token_subst and folds
// name and return code into one string to compare.
class TokenSubstTest : public sf_test::SfTest {
 protected:
  void SetUp() override {
    SfTest::SetUp();
    if (IsSkipped()) return;
    add_target(kServer);
    put_tokens(DB_SHT, kServer, {{"ROOT", "/srv"}, {"LANG", "DE"}, {"NAME", "shared"}});
    // NAME becomes editor here, which FileOpenTest relies on for its file name; the 40 characters
    // of LONG serve to overflow a name.
    put_tokens(DB_PRM, kServer, {{"LANG", "EN"}, {"APP", "/apps"}, {"NAME", "editor"}, {"LONG", std::string(40, 'L')}});
  }
  // The substituted name, or "rc N" (the name must then be unchanged).
  std::string subst(const std::string& name, const char* target = nullptr) {
    // sf_token_subst reads up to 256 bytes and may write as many back, so the buffer must have
    // that full size.
    char buf[256] = {};
    std::snprintf(buf, sizeof buf, "%s", name.c_str());
    uint16_t rc = sf_token_subst(ctx(), buf, target);
    if (!rc) return buf;
    EXPECT_EQ(buf, name) << "a failed substitution changed the name";
    return "rc " + std::to_string(rc);
  }
};

TEST_F(TokenSubstTest, NamesWithAndWithoutTokens) {
  const std::string long_prefix(230, 'x');
  // The first name has no dollar sign and returns before any token record is read; the second has
  // one and passes through the whole substitution unchanged. The long name has 230 + 14 = 244
  // characters and fits the buffer, but one LONG alone would bring it to 270.
  struct Case {
    std::string name;
    const char* target;
    std::string result;
  } cases[] = {
      {"/data/file.txt", nullptr, "/data/file.txt"},
      {"/data/$x(", nullptr, "/data/$x("},
      {"$(ROOT)/$(LANG)/x", nullptr, "/srv/EN/x"},  // the server's own value wins
      {"$(APP)/$(TARGET)", "T9", "/apps/T9"},        // a default token for the target given
      {"$(SERVER).log", nullptr, std::string(kServer) + ".log"},
      {"$(UNKNOWN)/x", nullptr, "rc 12340"},
      {"/data/$(ROOT", nullptr, "rc 12340"},         // a token that never closes
      {long_prefix + "$(LONG)$(LONG)", nullptr, "rc 12340"},  // no room in 256 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(subst(c.name, c.target), c.result) << c.name;
}

TEST_F(TokenSubstTest, WithoutTokenRecordsOnlyTheDefaultsHold) {
  // Missing records count as empty lists, not as errors, so TARGET and SERVER still resolve while
  // ROOT is left over and fails the call.
  const char* key = kServer;
  ASSERT_EQ(db_del(ctx(), DB_SHT, 1, &key), 0);
  ASSERT_EQ(db_del(ctx(), DB_PRM, 1, &key), 0);
  EXPECT_EQ(subst("$(TARGET)/$(SERVER)", "T9"), std::string("T9/") + kServer);
  EXPECT_EQ(subst("$(ROOT)/x"), "rc 12340");
}

// Builds on the token records of the base fixture, since a stored local name may itself contain
// tokens. Each file holds a different letter, so the byte read tells which one was opened.
class FileOpenTest : public TokenSubstTest {
 protected:
  void SetUp() override {
    TokenSubstTest::SetUp();
    if (IsSkipped()) return;
    files_ = (dir() / "files").string();
    std::filesystem::create_directories(files_);
    msg_test::write_file(files_ + "/editor.txt", "E");
    msg_test::write_file(files_ + "/first.txt", "F");
    // The server's file system is 5 (the default): its local name first,
    // the first local name when it has none.
    add_cf("APPL.EDITOR", {files_ + "/first.txt", "", "", "", "", files_ + "/$(NAME).txt"});
    // Index 5 is empty here, so the lookup falls back to index 0.
    add_cf("APPL.OTHER", {files_ + "/first.txt"});
  }
  // Opens the catalogued file and reads its first byte; "rc N" on failure.
  std::string open(const char* glob, const std::string& local = "") {
    // An empty local name makes sf_file_open look in the catalog; a given one bypasses it.
    SF_PATH path{};
    std::snprintf(path.local_name, sizeof path.local_name, "%s", local.c_str());
    EXPECT_EQ(co_dot_to_glob(ctx(), &path.glob, glob), 0);
    int32_t handle = -1;
    uint16_t rc = sf_file_open(ctx(), &path, 0x8000000, &handle);
    if (rc) return "rc " + std::to_string(rc);
    char byte = 0;
    uint16_t len = 1;
    EXPECT_EQ(co_read(ctx(), handle, &byte, &len), 0);
    co_close(ctx(), handle);
    // Set only after a successful open, from the name that sf_file_open wrote back; after a
    // failure it keeps the earlier value.
    opened_ = path.local_name;
    return std::string(1, byte);
  }
  std::string files_, opened_;
};

TEST_F(FileOpenTest, CataloguedFilesByTheirGlobalName) {
  EXPECT_EQ(open("APPL.EDITOR"), "E");
  EXPECT_EQ(opened_, files_ + "/editor.txt");
  EXPECT_EQ(open("APPL.OTHER"), "F");
  EXPECT_EQ(open("APPL.NONE"), "rc " + std::to_string(FS_RC_NO_MATCH));
  // With a local name given the catalog is not searched, so the unknown global name does no harm.
  EXPECT_EQ(open("APPL.NONE", files_ + "/$(NAME).txt"), "E");
  EXPECT_EQ(open("APPL.NONE", files_ + "/$(NONE).txt"), "rc 12340");
  EXPECT_EQ(open("APPL.NONE", files_ + "/missing.txt"), "rc 8449");
  add_cf("APPL.NOFILE");
  EXPECT_EQ(open("APPL.NOFILE"), "rc 8449") << "an entry that names no stored file has none";
  // Only a name inside the server's file area is opened.
  const size_t from = log_size();
  // This name has no token and reaches the area check unchanged; the next one climbs from files to
  // the parent of the test directory, and is judged after its token is replaced.
  EXPECT_EQ(open("APPL.NONE", "/etc/passwd"), "rc " + std::to_string(SF_RC_LOCAL_NAME));
  EXPECT_EQ(open("APPL.NONE", files_ + "/../../$(NAME).txt"), "rc " + std::to_string(SF_RC_LOCAL_NAME));
  EXPECT_TRUE(logged("KVXFS034E", from)) << log();
}

// The helpers turn pairs into a hardware record and back, so that tests compare names, values and
// order at once.
class HwFilterTest : public sf_test::SfTest {
 protected:
  DB_TARGET_HW record(const sf_test::Pairs& entries) {
    DB_TARGET_HW rec{};
    sf_test::put_text(rec.target_name, "T1");
    sf_test::fill(entries, rec.hw, &rec.num_hw);
    return rec;
  }
  static sf_test::Pairs entries(const DB_TARGET_HW& rec) {
    sf_test::Pairs out;
    for (uint16_t i = 0; i < rec.num_hw; ++i) out.emplace_back(rec.hw[i].name, rec.hw[i].value);
    return out;
  }
  // Two names begin with CPU in capitals; cpu_speed differs only in case and MEMORY not at all
  // alike, so the expected result shows a case-sensitive prefix match.
  const sf_test::Pairs input_{{"CPU_TYPE", "486"}, {"MEMORY", "8MB"}, {"CPUS", "2"}, {"cpu_speed", "66"}};
};

TEST_F(HwFilterTest, KeepsTheKeywordsThatBeginWithAFilterKeyword) {
  // Written before co_read_hw_filter, which loads it; DISK matches no entry and must not disturb
  // the others.
  msg_test::write_file(db_dir() / "hwfilter", "CPU\nDISK\n");
  ASSERT_EQ(co_read_hw_filter(ctx()), 0);
  DB_TARGET_HW in = record(input_), out;
  // The fill shows that the filter sets the name and the count itself: a count left alone would
  // read 0xABAB = 43947.
  std::memset(&out, 0xAB, sizeof out);
  EXPECT_EQ(sf_filter_hw_keys(ctx(), &in, &out), 0);
  EXPECT_STREQ(out.target_name, "T1");
  EXPECT_EQ(entries(out), (sf_test::Pairs{{"CPU_TYPE", "486"}, {"CPUS", "2"}}));
  // In place as well.
  EXPECT_EQ(sf_filter_hw_keys(ctx(), &in, &in), 0);
  EXPECT_EQ(entries(in), entries(out));
}

TEST_F(HwFilterTest, WithoutAFilterEverythingIsKept) {
  // No filter file is written in this test; reading must still succeed, and all four entries come
  // through in their order, cpu_speed included.
  ASSERT_EQ(co_read_hw_filter(ctx()), 0);
  DB_TARGET_HW in = record(input_), out{};
  EXPECT_EQ(sf_filter_hw_keys(ctx(), &in, &out), 0);
  EXPECT_EQ(entries(out), input_);
}

}  // namespace
