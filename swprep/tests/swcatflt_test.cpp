// The catalog browser's filter and "CATFLTR.INI", in-process over a test
// installation's registry: what a save stores, what a stored value reads
// back as, renames and removals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/corbel/iclass.h"
#include "platform/corbel/iprofile.h"
#include "platform/test_install.h"
#include "swprep/catalog/swcatflt.h"

namespace {

// Checks how a filter passes between a CatalogFilter object and one profile key, where the key is
// the filter's name and the value is its view in decimal, a blank and its mask. The tests build
// filters in memory with filter() and save them. They then look at the raw text through the same
// profile application, or load it back by name. The expected key lists cover the whole
// application, so each test needs it to start without keys.
class CatalogFilterProfile : public ::testing::Test {
 protected:
  static corbel::IProfile store() { return corbel::IProfile(CatalogFilter::kProfile, CatalogFilter::kApplication); }
  static std::vector<std::string> keys() { return store().keys(); }
  static std::string stored(const std::string& key) { return store().elementWithKey(key); }
  static CatalogFilter filter(const std::string& name, uint32_t view, const std::string& mask) {
    CatalogFilter f;
    f.setName(name);
    f.setView(view);
    f.setMask(mask);
    return f;
  }

  plat::TestInstall install_;
};

TEST_F(CatalogFilterProfile, ASavedFilterIsStoredAsViewAndMaskAndReadsBackTheSame) {
  struct Case {
    uint32_t view;
    const char* mask;
    const char* value;
  };
  for (const Case& c : {Case{CatalogFilter::kGeneric, "A.B*", "271640577 A.B*"},
                        Case{CatalogFilter::kSoftware, "*", "271581184 *"},
                        Case{CatalogFilter::kViewAll, "SW.?.REF", "192 SW.?.REF"}}) {
    SCOPED_TRACE(c.value);
    filter("Mine", c.view, c.mask).save("");
    EXPECT_EQ(stored("Mine"), c.value);
    const CatalogFilter back("Mine");
    EXPECT_EQ(back.view(), c.view);
    EXPECT_EQ(back.mask(), c.mask);
    EXPECT_EQ(back.name(), "Mine");
    EXPECT_TRUE(back.exists());
  }
  EXPECT_EQ(keys(), (std::vector<std::string>{"Mine"})) << "each save replaced the one key";
}

TEST_F(CatalogFilterProfile, StoredValuesReadAsTheirFirstWordsDigitsAndTheirSecondWord) {
  struct Case {
    const char* value;
    uint32_t view;
    const char* mask;
  };
  // The view is read from the digits that open the first word: "192x" gives 192 and "SW.*" gives
  // 0. 99999999999 does not fit in 32 bits and gives 0 too, not a wrapped number. The mask is the
  // second word alone, so "extra" is dropped and a lone number leaves it empty.
  for (const Case& c : {Case{"271581184", CatalogFilter::kSoftware, ""}, Case{"192x SW.*", 192, "SW.*"},
                        Case{"SW.* 192", 0, "192"}, Case{"  192   A.*  extra", 192, "A.*"},
                        Case{"99999999999 A.*", 0, "A.*"}, Case{"", 0, ""}}) {
    SCOPED_TRACE(c.value);
    // The value goes straight into the profile, because save() would write a well-formed one.
    store().addOrReplaceElementWithKey("Typed", c.value);
    const CatalogFilter back("Typed");
    EXPECT_EQ(back.view(), c.view);
    EXPECT_EQ(back.mask(), c.mask);
  }
}

TEST_F(CatalogFilterProfile, ASaveUnderTheOldNameReplacesItAndARenameLeavesNoOldKey) {
  filter("Old", CatalogFilter::kSoftware, "*").save("");
  filter("Other", CatalogFilter::kProcedure, "P.*").save("");
  filter("Old", CatalogFilter::kMicrocode, "M.*").save("Old");
  EXPECT_EQ(keys(), (std::vector<std::string>{"Old", "Other"}));
  EXPECT_EQ(stored("Old"), "269484032 M.*");
  filter("New", CatalogFilter::kMicrocode, "M.*").save("Old");
  // A save under the same name kept the key's place, but a rename removes "Old" and adds "New" at
  // the end.
  EXPECT_EQ(keys(), (std::vector<std::string>{"Other", "New"}));
  EXPECT_EQ(stored("New"), "269484032 M.*");
  // filter() stores nothing, so exists() answers for the name alone.
  EXPECT_FALSE(filter("Old", 0, "").exists());
  // An old name that is no longer stored (removed meanwhile) does not stop
  // the save.
  filter("Newer", CatalogFilter::kFlatData, "F.*").save("Gone");
  EXPECT_EQ(keys(), (std::vector<std::string>{"Other", "New", "Newer"}));
}

TEST_F(CatalogFilterProfile, RemoveDeletesOneKeyAndANameNotStoredChangesNothing) {
  filter("A", CatalogFilter::kSoftware, "*").save("");
  filter("B", CatalogFilter::kProcedure, "*").save("");
  CatalogFilter::remove("None");
  EXPECT_EQ(keys(), (std::vector<std::string>{"A", "B"}));
  CatalogFilter::remove("A");
  EXPECT_EQ(keys(), (std::vector<std::string>{"B"}));
}

TEST_F(CatalogFilterProfile, LoadingANameNotStoredRaisesTheProfilesError) {
  // Loading by name throws, so a caller that is unsure sets the name on an empty filter and asks
  // exists().
  EXPECT_THROW(CatalogFilter("Missing"), corbel::IException);
}

}  // namespace
