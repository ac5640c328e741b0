// Directory trees made for an object and undone when they cannot be made
// whole, the catalog fields between an envelope and a catalog entry, the
// test for a change file of the older format, and the starting values of an
// unsolicited report.
#include <filesystem>

#include "mora/cc/cc_services.h"
#include "mora/cc/tests/cc_testenv.h"
#include "mora/cc/tests/cf_samples.h"
#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/db/db_catalog.h"
#include "platform/fault.h"

namespace {

namespace fs = std::filesystem;
namespace bytes = co::bytes;

class CcServicesTest : public CcTest {};

TEST_F(CcServicesTest, ADirectoryTreeIsMadeParentsFirstAndReportsItsTopmostDirectory) {
  const std::string top = dir() + "/a";
  fs::create_directory(top);
  char topmost[256] = {}, failed[256] = {};
  ASSERT_EQ(cc_make_dir_tree(ctx(), (top + "/b/c").c_str(), topmost, failed, nullptr), 0);
  EXPECT_TRUE(fs::is_directory(top + "/b/c"));
  EXPECT_EQ(std::string(topmost), top + "/b");
  EXPECT_STREQ(failed, "");

  char again[256] = {};
  EXPECT_EQ(cc_make_dir_tree(ctx(), (top + "/b/c").c_str(), again, failed, nullptr), 0);
  EXPECT_STREQ(again, "");
  co_test::write_file(top + "/file", "x");
  EXPECT_EQ(cc_make_dir_tree(ctx(), (top + "/file/d").c_str(), again, failed, nullptr), CC_ERR_FILE_IN_WAY);
  EXPECT_NE(logged().find("KVXCC123E"), std::string::npos);
}

TEST_F(CcServicesTest, ParentsMadeForAnObjectAreRemovedWhenTheLastCannotBeMade) {
  const std::string top = dir() + "/a";
  fs::create_directory(top);
  // Three levels deep; the second level is made, the third fails for lack of space.
  plat::fault_arm({.mode = plat::FaultMode::fail, .at = 2, .layers = plat::kFaultFiles, .ops = plat::kFaultMkdir,
                   .err = ENOSPC});
  EXPECT_EQ(cc_make_parents(ctx(), (top + "/b/c/object").c_str(), nullptr), DBE_DISK_FULL);
  plat::fault_disarm();
  EXPECT_TRUE(fs::is_directory(top));
  EXPECT_FALSE(fs::exists(top + "/b"));

  EXPECT_EQ(cc_make_parents(ctx(), (top + "/b/c/object").c_str(), nullptr), 0);
  EXPECT_TRUE(fs::is_directory(top + "/b/c"));
  EXPECT_FALSE(fs::exists(top + "/b/c/object"));
}

class CatMapTest : public CcServicesTest {
 protected:
  void SetUp() override {
    CcServicesTest::SetUp();
    saved_fs_ = croca->bn_cfg.file_system;
  }
  void TearDown() override {
    croca->bn_cfg.file_system = saved_fs_;
    CcServicesTest::TearDown();
  }
  // An envelope whose catalog fields all hold something.
  static CF_ENVELOPE filled() {
    CF_ENVELOPE e{};
    auto* b = reinterpret_cast<uint8_t*>(&e);
    for (size_t i = offsetof(CF_ENVELOPE, global_name); i < offsetof(CF_ENVELOPE, reserved680); ++i)
      b[i] = static_cast<uint8_t>(i * 7 + 1);
    bytes::field_put(e.local_name, "/repo/editor.cf");
    return e;
  }
  decltype(croca->bn_cfg.file_system) saved_fs_{};
};

TEST_F(CatMapTest, TheCatalogFieldsGoToTheEntryAndComeBackUnchanged) {
  CF_ENVELOPE env = filled();
  cat_entry entry{};
  entry.dak_mask = 0x55;
  ASSERT_EQ(cc_map_cf_cat(ctx(), &entry, &env.global_name, CC_MAP_TO_CAT), 0);
  EXPECT_EQ(std::memcmp(&entry.glob, &env.global_name, sizeof entry.glob), 0);
  EXPECT_EQ(entry.obj_type, env.classification);
  EXPECT_EQ(entry.subtree, env.subtree_token);
  EXPECT_EQ(std::memcmp(entry.description, env.description, sizeof entry.description), 0);
  EXPECT_STREQ(entry.local_names[0], "/repo/editor.cf");
  EXPECT_EQ(std::memcmp(entry.compress, &env.compression, sizeof entry.compress), 0);
  EXPECT_EQ(bytes::load16le(reinterpret_cast<uint8_t*>(&entry) + 86), env.cat_byte4);
  EXPECT_EQ(entry.dak_mask, 0x55u);  // the entry's own

  CF_ENVELOPE back{};
  ASSERT_EQ(cc_map_cf_cat(ctx(), &entry, &back.global_name, CC_MAP_FROM_CAT), 0);
  const size_t from = offsetof(CF_ENVELOPE, global_name), to = offsetof(CF_ENVELOPE, reserved680);
  EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(&back) + from, reinterpret_cast<char*>(&env) + from, to - from), 0);
}

TEST_F(CatMapTest, AnEnvelopeGetsTheLocalNameOfThisFileSystemOrElseTheFirst) {
  cat_entry entry{};
  bytes::field_put(entry.local_names[0], "/first/name");
  bytes::field_put(entry.local_names[3], "/fs3/name");
  struct Case {
    uint16_t file_system;
    const char* name;
  };
  for (Case c : {Case{3, "/fs3/name"}, Case{2, "/first/name"}, Case{0, "/first/name"}}) {
    croca->bn_cfg.file_system = c.file_system;
    CF_ENVELOPE env = filled();
    ASSERT_EQ(cc_map_cf_cat(ctx(), &entry, &env.global_name, CC_MAP_FROM_CAT), 0);
    EXPECT_STREQ(env.local_name, c.name);
    EXPECT_EQ(env.local_name[sizeof env.local_name - 1], '\0');
  }
}

TEST_F(CcServicesTest, OnlyAChangeFileOfTheOlderFormatIsMarked) {
  cat_entry entry{};
  entry.obj_type = 0x1030E801;
  EXPECT_EQ(manage_qlon2_cf(ctx(), &entry, file("new.cf", cf::full_file()).c_str()), 0);
  EXPECT_EQ(entry.obj_type, 0x1030E801u);
  EXPECT_EQ(manage_qlon2_cf(ctx(), &entry, file("old.cf", cf::qlon2_file(4096, 100)).c_str()), CC_ERR_QLON2);
  EXPECT_EQ(entry.obj_type, CLASS_SOFTWARE);
  entry.obj_type = 7;
  EXPECT_EQ(manage_qlon2_cf(ctx(), &entry, file("bad.cf", cf::qlon2_file(4096, 100, 1)).c_str()), CC_ERR_SIGNATURE);
  EXPECT_EQ(manage_qlon2_cf(ctx(), &entry, (dir() + "/none.cf").c_str()), CO_RC_FILE_NOT_FOUND);
  EXPECT_EQ(entry.obj_type, 7u);
}

TEST_F(CcServicesTest, AnUnsolicitedReportStartsFromItsTableAndKeepsEveryOtherByte) {
  std::vector<uint8_t> body(CC_REPORT_BODY_LEN, 0xAA);
  cc_init_unsol_rpt(ctx(), body.data());
  struct U16 {
    size_t at;
    uint16_t v;
  };
  for (U16 f : {U16{0, 0}, U16{2, 4}, U16{4, 0}, U16{184, 0xFFFF}, U16{186, 0}, U16{192, 1}, U16{404, 1}, U16{408, 1},
                U16{410, 1}, U16{412, 3}, U16{654, 0}, U16{914, 0}, U16{1510, 4}, U16{1598, 4}, U16{1676, 4},
                U16{5216, 0xFFFF}, U16{5218, 0}}) {
    SCOPED_TRACE(f.at);
    EXPECT_EQ(bytes::load16le(&body[f.at]), f.v);
  }
  for (size_t at : {8, 20, 32, 44, 180, 188, 628, 640}) EXPECT_EQ(bytes::load32le(&body[at]), 0xFFFFFFFFu) << at;
  for (size_t at : {176, 388}) EXPECT_EQ(bytes::load32le(&body[at]), 0u) << at;
  // The three date-times agree and name this year.
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  for (size_t at : {160, 168, 396}) {
    EXPECT_EQ(bytes::load16le(&body[at]), local.tm_year + 1900);
    EXPECT_EQ(body[at + 7], 0);
    EXPECT_EQ(std::memcmp(&body[at], &body[160], 8), 0);
  }
  for (size_t at : {658, 918}) EXPECT_EQ(std::count(&body[at], &body[at + 256], 0), 256);
  for (size_t at : {1434, 1522, 1600, 1688}) {
    dc_glob cleared;
    co_init_glob(ctx(), &cleared);
    EXPECT_EQ(std::memcmp(&body[at], &cleared, sizeof cleared), 0) << at;
  }
  // Bytes outside the table are the caller's.
  for (size_t at : {6, 12, 100, 200, 1200, 1430, 1764, 5000}) EXPECT_EQ(body[at], 0xAA) << at;
}

}  // namespace
