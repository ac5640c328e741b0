// The change-file type table as its callers look types up, and the cost of
// a record from its products.
#include "mora/cc/cc_prd.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_record.h"

namespace {

class RecordTest : public UcTest {
 protected:
  void TearDown() override {
    uc_set_spelling_flags(ctx(), 0);
    UcTest::TearDown();
  }
};

TEST_F(RecordTest, AClassificationNamesOneTypeEveryTypeHasItsOwn) {
  struct Case {
    uint32_t classification;
    uint16_t cftype;
    const char* name;
  };
  for (Case c : {Case{0x30100000, 15, "APPLSHARE"}, Case{0x1030E801, 11, "GEN"}, Case{0x1030E301, 0, "UNIXGEN"}}) {
    uint16_t t = 99;
    char name[30] = {};
    ASSERT_EQ(uc_get_class_cft(ctx(), c.classification, &t, name), 0);
    EXPECT_EQ(t, c.cftype);
    EXPECT_STREQ(name, c.name);
  }
  for (uint16_t t = 0; t < UC_CF_TYPES; ++t) {
    uint32_t cls = 0;
    uint16_t back = 99;
    ASSERT_EQ(uc_set_class_cft(ctx(), t, &cls), 0);
    ASSERT_EQ(uc_get_class_cft(ctx(), cls, &back, nullptr), 0);
    EXPECT_EQ(back, t);
  }
  uint16_t t = 99;
  char name[30] = "untouched";
  EXPECT_EQ(uc_get_class_cft(ctx(), 0x1030E800, &t, name), UC_ERR_NO_TYPE);
  EXPECT_EQ(t, 99);
  EXPECT_STREQ(name, "untouched");
}

TEST_F(RecordTest, TheTranslatedNameUnlessBuiltInSpellingsAreAskedFor) {
  cf_type_entry& gen = cf_type_table[11];
  const cf_type_entry saved = gen;
  std::strcpy(gen.nls_name, "ALLGEMEIN");
  char name[30];
  uint16_t t;
  ASSERT_EQ(uc_get_class_cft(ctx(), 0x1030E801, &t, name), 0);
  EXPECT_STREQ(name, "ALLGEMEIN");
  uc_set_spelling_flags(ctx(), UC_SPELL_BUILTIN);
  ASSERT_EQ(uc_get_class_cft(ctx(), 0x1030E801, &t, name), 0);
  EXPECT_STREQ(name, "GEN");
  gen = saved;
}

TEST_F(RecordTest, TheCostIsTheSumOfTheProductsUntilItOverflows) {
  struct Case {
    std::vector<uint32_t> costs;
    uint16_t rc;
    uint32_t cost;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{5, 0, 7}, 0, 12},
      {{0xFFFFFFFF, 0}, 0, 0xFFFFFFFF},
      {{0xFFFFFFFF, 2, 100}, 0xFFFF, 1},
  };
  for (const Case& c : cases) {
    auto cf = std::make_unique<cf_summary>();
    std::memset(cf.get(), 0, sizeof *cf);
    cf->envelope.cost = 42;
    for (uint32_t cost : c.costs) {
      dc_product p{};
      p.cost = cost;
      ASSERT_EQ(co_add_element(ctx(), &cf->products, cf->products.last, &p, sizeof p, CO_LIST_AFTER), 0);
    }
    EXPECT_EQ(uc_assign_cost(ctx(), cf.get()), c.rc);
    EXPECT_EQ(cf->envelope.cost, c.cost);
    co_free_list(ctx(), &cf->products);
  }
}

}  // namespace
