// The objects of a general change file without a window: the learnt
// replacements of remote files' names, the settings records that outlive a
// dialog, the capture of attributes and the disk-space walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mora/co/attrstr.h"
#include "mora/co/fileattr.h"
#include "mora/uc/uc_ag.h"
#include "ui/changefile_prep/mrxgipat.h"
#include "ui/changefile_prep/mrxgipfd.h"
#include "ui/changefile_prep/mrxgipsp.h"
#include "ui/common/gi_cfg.h"
#include "ui/framework/gi_area.h"
#include "ui/tests/ui_gui.h"

namespace fs = std::filesystem;

namespace {

// Tests path substitution and learning on bare name pairs, then the settings records, attribute
// capture and size walk on real files. MohPaths needs nothing but the GUI set up, while
// ObjectsTest also opens the settings semaphore once and starts a settings file in a separate
// directory for each test. Its helpers write files of a known size and build the objects that name
// them. The walk helper expands an object list, measures it and clears it again, so one array can
// be measured several times.
gi_moh_paths pair_of(const char* source, const char* replacement) {
  gi_moh_paths p{};
  std::strncpy(p.source, source, sizeof p.source - 1);
  std::strncpy(p.replacement, replacement, sizeof p.replacement - 1);
  return p;
}

std::string subst(const gi_moh_paths& pair, const std::string& source) {
  char out[256];
  // The buffer starts full of x, so a result without its terminator would show up as extra letters
  // after the name.
  std::memset(out, 'x', sizeof out);
  subst_paths(&pair, source.c_str(), out);
  return out;
}

// In the GUI's own locale (UTF-8), where a character may take several bytes.
class MohPaths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ui_test::gui(); }
};

TEST_F(MohPaths, AReplacementAppliesToNamesUnderItsPrefixOnlyAndNeverMakesANameTooLong) {
  // The limit is 255 characters and a terminator. The tail of 240 with the 17-character
  // replacement would make 257, so the name must stay as it is. With the 14-character one it makes
  // 254 and is replaced.
  const std::string long_tail(240, 'n');
  struct Case {
    gi_moh_paths pair;
    std::string source, expected;
  } cases[] = {
      {pair_of("", ""), "/pkg/a.exe", "/pkg/a.exe"},
      {pair_of("/src", "/dist/n"), "/src/pkg/sub/b.dll", "/dist/n/pkg/sub/b.dll"},
      {pair_of("/src", "/dist/n"), "/other/x.exe", "/other/x.exe"},
      {pair_of("/Src", "/dist"), "/src/a", "/src/a"},  // case-sensitive
      {pair_of("", "/mnt"), "/a", "/mnt/a"},            // an empty prefix matches every name
      {pair_of("/s", "/0123456789abcdef"), "/s" + long_tail, "/s" + long_tail},
      {pair_of("/s", "/0123456789abc"), "/s" + long_tail, "/0123456789abc" + long_tail},
      {pair_of("/src/a/b", "/x"), "/src/a", "/src/a"},  // a prefix longer than the name
  };
  for (const Case& c : cases) EXPECT_EQ(subst(c.pair, c.source), c.expected) << c.source;
}

// For /src/pkg/a.exe and /dist/pkg/a.exe the common ending is /pkg/a.exe, which leaves /src and
// /dist. Equal names leave two empty strings, and names without a common ending are kept whole.
TEST_F(MohPaths, TheLearntPairIsWhatIsLeftOfBothNamesBeforeTheirCommonEndingInCharacters) {
  struct Case {
    const char *source, *derived, *prefix, *replacement;
  } cases[] = {
      {"/pkg/a.exe", "/mnt/dist/pkg/a.exe", "", "/mnt/dist"},
      {"/src/pkg/a.exe", "/dist/pkg/a.exe", "/src", "/dist"},
      {"/pkg/a.exe", "/pkg/a.exe", "", ""},
      {"/pkg/a.exe", "/opt/b.bin", "/pkg/a.exe", "/opt/b.bin"},
      {"/dä/x", "/dö/x", "/dä", "/dö"},   // two-byte letters differ in their last byte only
      {"/a/ä", "/b/ä", "/a", "/b"},
      {"x", "", "x", ""},
  };
  for (const Case& c : cases) {
    // The pair starts with old text, so an empty result has to be written by find_paths and cannot
    // pass by being left alone.
    gi_moh_paths pair = pair_of("old", "old");
    find_paths(&pair, c.source, c.derived);
    EXPECT_STREQ(pair.source, c.prefix) << c.source << " -> " << c.derived;
    EXPECT_STREQ(pair.replacement, c.replacement) << c.source << " -> " << c.derived;
  }
}

// The GUI task with a settings file of its own in the test installation.
class ObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui_test::gui();
    ASSERT_EQ(gi_cfg_sema4_open(tws, "GI0000cf74", &tws->config_sema4), 0);
  }
  // The directory carries the test's name, so settings saved by one test are not found by another.
  // The missing-record check below depends on that.
  void SetUp() override {
    dir_ = ui_test::gui().install.dir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    ASSERT_EQ(gi_cfg_start((dir_ / "cfc.gui").c_str()), 0);
  }
  // Creates the parent directories too, so a name such as lib/big.so works. The temporary stream
  // closes at the end of its statement, so the bytes are in the file before the path is returned.
  fs::path write(const std::string& name, size_t bytes) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(bytes, 'b');
    return p;
  }
  // An empty target stands for the source path, which suits the tests that do not look at target
  // names.
  static ag_moh_info object(const fs::path& source, uint16_t objclass, uint16_t type, uint16_t action,
                            const std::string& target = "") {
    ag_moh_info m{};
    uc_ag_new_moh(tws, &m);
    std::strncpy(m.source_name, source.c_str(), sizeof m.source_name - 1);
    std::strncpy(m.target_name, target.empty() ? source.c_str() : target.c_str(), sizeof m.target_name - 1);
    m.objclass = objclass;
    m.objtype = type;
    m.objaction = action;
    return m;
  }
  fs::path dir_;
};

TEST_F(ObjectsTest, TheRemoteDefaultsLearntFromAConfirmationAreProposedForTheNextRemoteFileAndKeptInRecord3701) {
  ag_moh_info first = object("/pkg/a.exe", UC_OBJ_SINGLE, UC_OT_REMOTE | UC_OT_FILE, UC_OA_COPY);
  {
    // The block ends this object's life before the record is read, so the checks see what was
    // stored and not what the object remembers.
    MohDefault defaults;
    // Nothing has been learnt yet, so both proposals are the source name itself.
    ASSERT_EQ(defaults.SetDefault(&first), 0);
    EXPECT_STREQ(first.remote_source, "/pkg/a.exe");
    EXPECT_STREQ(first.target_name, "/pkg/a.exe");
    // Stands in for a user who edits both names before confirming. Against /pkg/a.exe each edit
    // leaves an empty prefix, with /net/dist and /opt as the replacements.
    std::strcpy(first.remote_source, "/net/dist/pkg/a.exe");
    std::strcpy(first.target_name, "/opt/pkg/a.exe");
    defaults.MohAccepted(&first);
  }
  // The record is four fields of 256 bytes: prefix and replacement for the remote source, then
  // prefix and replacement for the target.
  char record[1024];
  ASSERT_EQ(gi_cfg_read(record, sizeof record, GI_CFG_MOH_DEFAULTS), 0);
  EXPECT_STREQ(record, "");
  EXPECT_STREQ(record + 256, "/net/dist");
  EXPECT_STREQ(record + 512, "");
  EXPECT_STREQ(record + 768, "/opt");
  // A later dialog (another MohDefault) proposes the learnt names; a file
  // object is captured but not renamed.
  MohDefault later;
  ag_moh_info next = object("/pkg/sub/b.dll", UC_OBJ_SINGLE, UC_OT_REMOTE | UC_OT_FILE, UC_OA_COPY);
  ASSERT_EQ(later.SetDefault(&next), 0);
  EXPECT_STREQ(next.remote_source, "/net/dist/pkg/sub/b.dll");
  EXPECT_STREQ(next.target_name, "/opt/pkg/sub/b.dll");
  const fs::path local = write("local.txt", 3);
  ag_moh_info file = object(local, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY, "/t/local.txt");
  ASSERT_EQ(later.SetDefault(&file), 0);
  EXPECT_STREQ(file.target_name, "/t/local.txt");
  EXPECT_EQ(file.file_info.size, 3u);
  // Accepting an object that is not remote must leave the learnt pair alone, although its target
  // differs from its source.
  later.MohAccepted(&file);
  EXPECT_STREQ(later.install_pair().replacement, "/net/dist");
}

TEST_F(ObjectsTest, TheFormatFlagsAreRecord3051LittleEndianAndAMissingRecordGivesNoOptionalColumn) {
  const moh_fmt_flags none = gi_read_moh_format();
  EXPECT_EQ(std::memcmp(&none, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 28), 0);
  // The fifth flag has four different bytes, so the order shows: it starts at offset 16 with the
  // low byte 4 and ends at 19 with the high byte 1. The seventh flag starts at 24.
  ASSERT_EQ(gi_write_moh_format({1, 0, 0, 0, 0x01020304, 0, 1}), 0);
  unsigned char record[28];
  ASSERT_EQ(gi_cfg_read(record, sizeof record, GI_CFG_MOH_FORMAT), 0);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(record[16], 4);
  EXPECT_EQ(record[19], 1);
  EXPECT_EQ(record[24], 1);
  const moh_fmt_flags back = gi_read_moh_format();
  EXPECT_EQ(back.show_size, 1u);
  EXPECT_EQ(back.show_unix, 0x01020304u);
  EXPECT_EQ(back.show_expansion, 1u);
  EXPECT_EQ(back.show_owner, 0u);
}

std::string unix_of(const ag_moh_info& m) {
  // Ten characters of mode text and a terminator fit, with one byte to spare.
  char text[12] = {};
  co_uxatr_to_str(tws, m.file_info.vantix_file_attr, text);
  return text;
}

TEST_F(ObjectsTest, CaptureTakesAFilesOwnAttributesAndTheDefaultsElsewhereWithTheFirstProblemAsItsResult) {
  const fs::path file = write("app", 5);
  ASSERT_EQ(chmod(file.c_str(), 0750), 0);
  const fs::path missing = dir_ / "gone";
  // The order matters: the directory named as a file stands before the missing file, so its code
  // is the result of the whole call. The checks below use these positions.
  ag_moh_info objects[] = {
      object(file, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY),
      object(dir_, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY),       // a directory named as a file
      object(missing, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY),    // a missing file
      object(dir_, UC_OBJ_SINGLE, UC_OT_DIR, UC_OA_COPY),        // a directory to create
      object(dir_ / "*.so", UC_OBJ_WILDCARD, UC_OT_FILE, UC_OA_COPY),
      object(file, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_DELETE),
      object(file, UC_OBJ_SINGLE, UC_OT_FILE | UC_OT_REMOTE, UC_OA_COPY),
  };
  // The general bits are overridden on the file: the capture keeps them.
  objects[0].file_info.general_file_attr = 1;
  objects[0].file_info.override_attrs = CO_OVR_GENERAL;
  // Copies taken before the call, so that the deleted and the remote object can be compared byte
  // for byte afterwards.
  const ag_moh_info untouched_delete = objects[5], untouched_remote = objects[6];
  EXPECT_EQ(gi_ag_capture_attr(objects, std::size(objects)), GI_AG_RC_DIRECTORY);

  EXPECT_EQ(objects[0].file_info.size, 5u);
  EXPECT_EQ(unix_of(objects[0]), "-rwxr-x---");
  // The file's mode has the same permission bits as the default, so the owner and the size are
  // what tell captured values from defaults.
  EXPECT_NE(std::string(objects[0].file_info.owner_name, 9), "Administr");
  EXPECT_EQ(objects[0].file_info.general_file_attr, 1);
  EXPECT_EQ(objects[0].file_info.nwext_file_attr, 0x1000);
  for (int i : {1, 2, 4}) {
    // The default owner fills the whole 9-byte field.
    EXPECT_EQ(std::string(objects[i].file_info.owner_name, 9), "Administr") << i;
    EXPECT_STREQ(objects[i].file_info.group_name, "KVXADMN") << i;
    EXPECT_EQ(objects[i].file_info.vantix_file_attr, 0750u) << i;
    EXPECT_EQ(objects[i].file_info.size, 0u) << i;
  }
  // A directory to create gets the directory type bit as well as 0755, unlike the plain 0750 of
  // the file defaults.
  EXPECT_EQ(objects[3].file_info.vantix_file_attr, 040755u);
  EXPECT_EQ(std::memcmp(&objects[5], &untouched_delete, sizeof(ag_moh_info)), 0);
  EXPECT_EQ(std::memcmp(&objects[6], &untouched_remote, sizeof(ag_moh_info)), 0);
  // A missing file alone is its own result.
  EXPECT_EQ(gi_ag_capture_attr(&objects[2], 1), GI_AG_RC_MISSING);
  EXPECT_EQ(gi_ag_capture_attr(&objects[0], 1), 0);
}

// The kilobytes that the walk finds under `directory`, or the walk's code.
struct Walked {
  uint16_t rc;
  // Plain bytes, before any rounding to kilobytes, and 0 when the expansion failed.
  uint64_t bytes;
};
Walked walk(ag_moh_info* objects, uint16_t count, const char* directory) {
  uint16_t total_objects = 0;
  // The list must be expanded first, as that yields the object total which the walk's counter is
  // checked against.
  if (const uint16_t rc = uc_ag_expand_moh(tws, count, objects, &total_objects, nullptr, 0, 0); rc != 0)
    return {rc, 0};
  uint64_t total = 0;
  uint16_t counter = 0;
  const uint16_t rc = calc_moh_list_size(directory, &total, objects, count, 0, nullptr, &counter, 0);
  // The counter has to reach the expanded total even when some objects add no bytes.
  EXPECT_EQ(counter, total_objects);
  uc_ag_clear_moh(tws, count, objects);
  return {rc, total};
}

TEST_F(ObjectsTest, TheWalkCountsEachCopiedFileUnderTheDirectoryOnceAndNothingElse) {
  // The sizes are chosen so that each sum shows which files were counted. The 7 bytes of other.txt
  // would give away a wildcard that matches too much.
  const fs::path one = write("one", 1), big = write("lib/big.so", 1025), small = write("lib/small.so", 1024);
  write("lib/other.txt", 7);
  ag_moh_info objects[] = {
      object(one, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY, "/opt/app/one"),
      object(dir_ / "lib/*.so", UC_OBJ_WILDCARD, UC_OT_FILE, UC_OA_COPY, "/opt/app/lib/*.so"),
      object(one, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_DELETE, "/opt/app/one"),
      object(dir_, UC_OBJ_SINGLE, UC_OT_DIR, UC_OA_COPY, "/opt/app/log"),
      object(one, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY, "/elsewhere/one"),
  };
  // The upper-case directory must match too. The sum is 2051 with a second count of the first
  // file, which the delete and the copy to elsewhere also name, and 2050 when it is right.
  EXPECT_EQ(walk(objects, std::size(objects), "/OPT/APP").bytes, 1u + 1025 + 1024);
  EXPECT_EQ(walk(objects, std::size(objects), "/opt/app/lib").bytes, 1025u + 1024);
  EXPECT_EQ(walk(objects, std::size(objects), "/opt/ap").bytes, 1u + 1025 + 1024);  // a plain prefix
  EXPECT_EQ(walk(objects, std::size(objects), "/nowhere").bytes, 0u);
  // A wildcard whose own target lies elsewhere counts none of its files.
  std::strcpy(objects[1].target_name, "/var/*.so");
  EXPECT_EQ(walk(objects, 2, "/opt/app").bytes, 1u);

  ag_moh_info gone = object(dir_ / "gone", UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY, "/opt/app/gone");
  EXPECT_NE(walk(&gone, 1, "/opt").rc, 0);

  // Kilobytes are rounded up: 1025 bytes take 2, while 0 stays 0.
  struct Case {
    uint64_t bytes, kb;
  } cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}};
  for (const Case& c : cases) EXPECT_EQ(gi_bytes_to_kb(c.bytes), c.kb) << c.bytes;
}

TEST_F(ObjectsTest, FilesOfMoreThanFourGibibytesTogetherAreNotWrappedIntoASmallTotal) {
  // Each part fits in 32 bits, so the sum alone can overflow: 4294969344 bytes would wrap to 2048.
  // Extending an empty file with truncate gives it this size without writing the data.
  constexpr off_t kPart = (off_t{1} << 31) + 1024;  // two sparse parts: 4 GiB and 2 KiB
  ag_moh_info parts[2];
  for (int i = 0; i < 2; ++i) {
    const fs::path p = write("sparse" + std::to_string(i), 0);
    ASSERT_EQ(truncate(p.c_str(), kPart), 0);
    parts[i] = object(p, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY, "/opt/s" + std::to_string(i));
  }
  const Walked w = walk(parts, 2, "/opt");
  ASSERT_EQ(w.rc, 0);
  EXPECT_EQ(w.bytes, 2 * static_cast<uint64_t>(kPart));
  EXPECT_GT(gi_bytes_to_kb(w.bytes), GI_DSR_MAX_KB);
}

TEST_F(ObjectsTest, OneFileOfFourGibibytesOrMoreIsMeasuredWhole) {
  // Beyond 32 bits by a kilobyte: a size read in 32 bits would make it 1 KB.
  constexpr uint64_t kBig = (uint64_t{1} << 32) + 1024;
  const fs::path p = write("big.img", 0);
  ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(kBig)), 0);
  ag_moh_info big = object(p, UC_OBJ_SINGLE, UC_OT_FILE, UC_OA_COPY, "/data/big.img");
  const Walked w = walk(&big, 1, "/data");
  ASSERT_EQ(w.rc, 0);
  EXPECT_EQ(w.bytes, kBig);
  // 4 GiB is 4194304 KB, and the extra 1024 bytes add one more.
  EXPECT_EQ(gi_bytes_to_kb(w.bytes), 4194305u);
}

}  // namespace
