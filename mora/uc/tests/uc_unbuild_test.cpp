// Unbuild: a general change file turned back into its source files, the
// objects it passes over, the check that stops it before it writes, the
// change files it refuses, and a full disk.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "mora/co/croca.h"
#include "mora/uc/tests/uc_agtest.h"
#include "mora/uc/uc_unbuild.h"
#include "platform/fault.h"

namespace {

namespace fs = std::filesystem;
using uc_test::Record;

// Each test starts from a small source tree, builds a change file from it or makes a record
// directly, and hands the record to uc_unbld. Moving the tree to src.orig frees the source names
// for the unbuilt files and keeps the originals for comparison.
class UnbuildTest : public uc_test::AgTest {
 protected:
  void SetUp() override {
    AgTest::SetUp();
    src_ = path("src");
    for (const char* d : {"/tree/sub", "/tree/sub/deep"}) fs::create_directories(src_ + d);
    // Names are relative to src_, and the contents double as the expected result. remote.bin lies
    // outside /tree, so the wild card object does not pick it up.
    files_ = {{"/tree/a.txt", std::string(3000, 'a')},
              {"/tree/sub/b.txt", "b file $(TOKEN)\n"},
              {"/tree/sub/deep/c.bin", std::string(20000, '\x07')},
              {"/remote.bin", "remote"}};
    for (const auto& [name, data] : files_) co_test::write_file(src_ + name, data);
    fs::create_directories(croca->bn_cfg.work_area);  // packed objects pass through it
  }
  // Of the four objects only the wild card COPY yields files to unbuild; the directory, the DELETE
  // entry and the remote file are there to be passed over. Source names are full paths under src_,
  // which is where unbuild must put the files back.
  std::string profile(bool pack, bool secure) const {
    const std::string s = src_;
    return uc_test::kMinimal + "PACK FILES: " + (pack ? "YES" : "NO") + "\nSECURE PACKAGE: " +
           (secure ? "YES" : "NO") + "\n" +
           "OBJECT:\n  SOURCE NAME: " + s + "/tree/*\n  TARGET NAME: /opt/app/*\n  TYPE: FILE\n"
           "  ACTION: COPY\n  INCLUDE SUBDIRS: YES\n"
           "OBJECT:\n  TARGET NAME: /opt/app/data\n  TYPE: DIRECTORY\n  ACTION: CREATE\n"
           "OBJECT:\n  TARGET NAME: /opt/app/old.txt\n  TYPE: FILE\n  ACTION: DELETE\n"
           "OBJECT:\n  SOURCE NAME: " + s + "/remote.bin\n  SOURCE NAME AT INSTALL: /net/remote.bin\n"
           "  TARGET NAME: /opt/app/remote.bin\n  TYPE: REMOTE_FILE\n  ACTION: COPY\n";
  }
  // Builds the change file and reads it back (verbose) with its path as local name.
  void built(Record& cf, bool pack = false, bool secure = false) {
    {
      // The building record lives only in this inner block, so cf gets its contents from the
      // change file read back and not from the profile.
      Record b(ctx());
      ASSERT_EQ(read(profile(pack, secure), b), 0) << logged();
      ASSERT_EQ(build(b, "u.cf"), 0) << logged();
    }
    ASSERT_EQ(read_back("u.cf", cf, 1), 0) << logged();
    // uc_unbld takes no path argument, so the record has to carry the path of the change file.
    co::bytes::field_put(cf->envelope.local_name, path("u.cf"));
  }
  static time_t mtime(const std::string& p) {
    // The zeroed struct makes a path that cannot be read give 0 instead of a random time. Times
    // compare in whole seconds.
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mtime;
  }
  // The source tree is taken away (kept at src.orig to compare).
  void take_sources_away() { fs::rename(src_, src_ + ".orig"); }

  std::string src_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(UnbuildTest, TheFilesComeBackAtTheirSourceNames) {
  // Both rounds use the same src_, so each must leave the source tree as it found it for the next
  // build.
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "packed" : "plain");
    Record cf(ctx());
    built(cf, pack);
    take_sources_away();
    uint16_t extended = 0;
    ASSERT_EQ(uc_unbld(ctx(), cf.get(), 0, 0, &extended, 0, 0, 0), 0) << logged();
    for (const auto& [name, data] : files_) {
      if (name == "/remote.bin") {
        EXPECT_FALSE(fs::exists(src_ + name)) << "a remote object is not unbuilt";
        continue;
      }
      EXPECT_EQ(co_test::read_file(src_ + name), data) << name << " (tokens stay as they are)";
      // Renaming a directory does not touch the times of the files in it, so src.orig still shows
      // the time the unbuilt file must carry.
      EXPECT_EQ(mtime(src_ + name), mtime(src_ + ".orig" + name));
    }
    EXPECT_EQ(extended, 0);
    // The names looked for below are followed by a blank, so the message about /tree/sub cannot be
    // mistaken for the one about /tree/sub/deep.
    const std::string log = logged();
    EXPECT_NE(log.find("KVXUC350I"), std::string::npos);
    // The directory, the DELETE entry, the remote object and the generated
    // subdirectories are passed over with a word; the wild card without one.
    for (const std::string& skipped : std::vector<std::string>{"/opt/app/data", "/opt/app/old.txt", src_ + "/remote.bin",
                                      src_ + "/tree/sub", src_ + "/tree/sub/deep"})
      EXPECT_NE(log.find("KVXUC349W: The object " + skipped + " "), std::string::npos) << skipped;
    EXPECT_EQ(log.find("KVXUC349W: The object " + src_ + "/tree/* "), std::string::npos);
    EXPECT_EQ(log.find("KVXUC349W: The object " + src_ + "/tree/a.txt"), std::string::npos);
    // The unbuilt tree goes first, because a directory cannot be renamed onto one that is not
    // empty.
    fs::remove_all(src_);
    fs::rename(src_ + ".orig", src_);
  }
}

TEST_F(UnbuildTest, OneSourceFileInTheWayStopsItBeforeAnythingIsWritten) {
  Record cf(ctx());
  built(cf);
  take_sources_away();
  // Only b.txt is put in the way. That a.txt, whose own name is free, is still missing after the
  // refusal shows that nothing was written before the check stopped the run.
  fs::create_directories(src_ + "/tree/sub");
  co_test::write_file(src_ + "/tree/sub/b.txt", "newer");
  uint16_t extended = 0;
  EXPECT_EQ(uc_unbld(ctx(), cf.get(), 0, 0, &extended, 0, 0, 0), UC_ERR_UNBUILD);
  EXPECT_LOGGED("KVXCC122E");
  EXPECT_FALSE(fs::exists(src_ + "/tree/a.txt"));
  EXPECT_EQ(co_test::read_file(src_ + "/tree/sub/b.txt"), "newer");

  // The same record serves again after the refusal. With the replace argument at 1 the newer b.txt
  // is overwritten and the rest of the tree is written too.
  ASSERT_EQ(uc_unbld(ctx(), cf.get(), 1, 0, &extended, 0, 0, 0), 0) << logged();
  EXPECT_EQ(co_test::read_file(src_ + "/tree/sub/b.txt"), "b file $(TOKEN)\n");
  EXPECT_TRUE(fs::exists(src_ + "/tree/a.txt"));
}

TEST_F(UnbuildTest, ChangeFilesItRefuses) {
  Record secure(ctx());
  built(secure, false, true);
  take_sources_away();
  uint16_t extended = 0;
  // Neither replace nor the extend flag gets round the refusal of a secure package, and not even
  // the source directory is created.
  for (uint16_t replace : {0, 1}) {
    EXPECT_EQ(uc_unbld(ctx(), secure.get(), replace, UC_UNBLD_EXTEND, &extended, 0, 0, 0), UC_ERR_UNBUILD);
    EXPECT_FALSE(fs::exists(src_));
  }
  EXPECT_LOGGED("KVXUC574E");

  Record cid(ctx());
  // This record is made directly, with no change file built for it; type 3 alone is enough for the
  // refusal.
  ASSERT_EQ(uc_new_cf(ctx(), cid.get(), 0, 3), 0);  // OrlaneCID
  EXPECT_EQ(uc_unbld(ctx(), cid.get(), 0, 0, &extended, 0, 0, 0), UC_ERR_UNBUILD);
  EXPECT_LOGGED("KVXUC348E");
}

TEST_F(UnbuildTest, AFullDiskWithTheExtendFlagReportsTheFailedExtension) {
  Record cf(ctx());
  built(cf);
  take_sources_away();
  uint16_t extended = 0;
  // The fault is armed only after the change file is built and read back, so the first file write
  // it meets, which fails with ENOSPC, belongs to the unbuild.
  plat::fault_arm({.mode = plat::FaultMode::fail, .at = 1, .layers = plat::kFaultFiles, .ops = plat::kFaultWrite,
                   .err = ENOSPC});
  const uint16_t rc = uc_unbld(ctx(), cf.get(), 0, UC_UNBLD_EXTEND, &extended, 0, 0, 0);
  // Disarmed before the checks, so that reading the log and cleaning up run without the fault.
  plat::fault_disarm();
  EXPECT_EQ(rc, UC_ERR_UNBUILD);
  // The return code is the general unbuild error; that the extension was tried and failed is told
  // only through extended.
  EXPECT_EQ(extended, UC_UNBLD_EXTEND_FAILED);
  EXPECT_LOGGED("KVXCC008E");
}

}  // namespace
