// Uncatalogue of a distributed change file: refused while a target needs
// it or the file is still in the object store, refused for a name that
// matches more than one entry, done otherwise (status records and catalog
// entry gone).
#include <gtest/gtest.h>

#include <string>

#include "mora/db/db_catalog.h"
#include "mora/sf/tests/sf_group_env.h"
#include "tests/support/open_watch.h"

namespace {

namespace fs = std::filesystem;

class Uncat : public sf_test::GroupTest {
 protected:
  bool catalogued(const std::string& dotted) {
    cat_entry e{};
    dc_glob g = glob(dotted);
    const dc_glob* key = &g;
    return db_get(ctx(), DB_CAT, 0, &key, &e, sizeof e) == 0;
  }
  uint8_t status(const std::string& target, const std::string& dotted) {
    CM_STATUS rec{};
    dc_glob g = glob(dotted);
    CMS_KEY key{target.c_str(), &g};
    return db_get(ctx(), DB_CMS, 0, &key, &rec, sizeof rec) == 0 ? rec.status : 0xFF;
  }
};

TEST_F(Uncat, RefusedWhileATargetNeedsTheFile) {
  add_cf("APPL.EDITOR");
  put_cms("T001", "APPL.EDITOR", 6);   // removed, inactive: may go
  put_cms("T002", "APPL.EDITOR", 11);  // distributed: needs it
  dc_glob name = glob("APPL.EDITOR");
  EXPECT_EQ(sf_uncat(ctx(), &name, SF_UNCAT_DISTRIBUTED), SF_RC_UNCAT_REFUSED);
  EXPECT_TRUE(logged("KVXSF004I: The change file APPL.EDITOR cannot be uncataloged: it is still needed on target T002"));
  EXPECT_TRUE(catalogued("APPL.EDITOR"));
  EXPECT_EQ(status("T002", "APPL.EDITOR") & 0x0F, 11);
}

TEST_F(Uncat, RefusedWhileTheFileIsInTheObjectStore) {
  const std::string file = (dir() / "editor.cf").string();
  msg_test::write_file(file, "content");
  add_cf("APPL.EDITOR", {file});
  put_cms("T001", "APPL.EDITOR", 0x80);
  dc_glob name = glob("APPL.EDITOR");
  EXPECT_EQ(sf_uncat(ctx(), &name, SF_UNCAT_DISTRIBUTED), SF_RC_UNCAT_REFUSED);
  EXPECT_TRUE(logged("KVXSF004I: The change file APPL.EDITOR cannot be uncataloged: it is still needed on target  or"));
  EXPECT_TRUE(catalogued("APPL.EDITOR"));
}

// The stored file is probed only inside the server's file area: a stored
// name that leaves it (absolute, by "..", through a link) is refused with
// KVXFS034E, nothing outside is opened, and the file stands in the way as
// a present one would.
TEST_F(Uncat, AStoredNameOutsideTheFileAreaIsNotProbedAndKeepsTheEntry) {
  const fs::path outside = fs::path(dir().string() + "-outside") / "secret.cf";
  fs::create_directories(outside.parent_path());
  msg_test::write_file(outside, "secret");
  fs::create_directory_symlink(outside.parent_path(), dir() / "leak");
  const std::string names[] = {
      outside.string(),
      (dir() / ".." / outside.parent_path().filename() / "secret.cf").string(),
      (dir() / "leak" / "secret.cf").string(),
      (dir() / "leak" / "gone.cf").string(),
  };
  test_support::OpenWatch watch(outside.parent_path().string());
  ASSERT_TRUE(watch.ok());
  int n = 0;
  for (const std::string& local : names) {
    SCOPED_TRACE(local);
    const std::string cf = "APPL.OUT" + std::to_string(++n);
    add_cf(cf, {local});
    put_cms("T001", cf, 6);
    const size_t from = log_size();
    dc_glob name = glob(cf);
    EXPECT_EQ(sf_uncat(ctx(), &name, SF_UNCAT_DISTRIBUTED), SF_RC_UNCAT_REFUSED);
    EXPECT_TRUE(logged("KVXFS034E", from)) << log();
    EXPECT_TRUE(logged("KVXSF004I: The change file " + cf + " cannot be uncataloged", from)) << log();
    EXPECT_FALSE(watch.opened()) << "nothing outside is opened";
    EXPECT_TRUE(catalogued(cf));
  }
  std::error_code ec;
  fs::remove_all(outside.parent_path(), ec);
}

TEST_F(Uncat, NameMustMatchOneEntry) {
  add_cf("APPL.ONE");
  add_cf("APPL.TWO");
  dc_glob name = glob("APPL.*");
  EXPECT_EQ(sf_uncat(ctx(), &name, SF_UNCAT_DISTRIBUTED), SF_RC_NOT_UNIQUE);
  EXPECT_TRUE(catalogued("APPL.ONE"));
  EXPECT_TRUE(catalogued("APPL.TWO"));
}

TEST_F(Uncat, DoneWhenNothingNeedsTheFile) {
  add_cf("APPL.EDITOR", {(dir() / "gone.cf").string()});
  add_cf("APPL.OTHER");
  put_cms("T001", "APPL.EDITOR", 6);
  put_cms("T003", "APPL.OTHER", 11);
  dc_glob name = glob("APPL.EDI*");
  EXPECT_EQ(sf_check_uncat(ctx(), &name, 1), SF_RC_UNCAT_REFUSED);  // only distributed files go
  EXPECT_EQ(sf_uncat(ctx(), &name, SF_UNCAT_DISTRIBUTED), 0);
  char dotted[128] = {};
  EXPECT_STREQ(co_glob_to_dot(ctx(), dotted, &name), "APPL.EDITOR");  // the entry's exact name
  EXPECT_TRUE(logged("KVXSF003I: The distributed change file APPL.EDITOR was uncataloged."));
  EXPECT_FALSE(catalogued("APPL.EDITOR"));
  EXPECT_EQ(status("T001", "APPL.EDITOR"), 0xFF);
  EXPECT_TRUE(catalogued("APPL.OTHER"));
}

}  // namespace
