// Uncatalogue of a distributed change file: refused while a target needs
// it or the file is still in the object store, refused for a name that
// matches more than one entry, done otherwise (status records and catalog
// entry gone).
#include <gtest/gtest.h>

#include <string>

#include "mora/db/db_catalog.h"
#include "mora/sf/tests/sf_group_env.h"

namespace {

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
