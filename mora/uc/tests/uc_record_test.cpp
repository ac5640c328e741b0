// The change-file type table as its callers look types up, what emptying a
// record leaves, and the cost of a record from its products.
#include "mora/cc/cc_prd.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_record.h"
#include "mora/co/codepage.h"
#include "mora/co/memory.h"

namespace {

class RecordTest : public UcTest {
 protected:
  // The flags go back to 0 before the base fixture takes the task down, because the call needs
  // ctx(). The spelling test leaves UC_SPELL_BUILTIN set and relies on this.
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
  // Type 0 is a real answer here (UNIXGEN), so t starts at 99: a lookup that wrote nothing could
  // not pass for type 0.
  for (Case c : {Case{0x30100000, 15, "APPLSHARE"}, Case{0x1030E801, 11, "GEN"}, Case{0x1030E301, 0, "UNIXGEN"}}) {
    uint16_t t = 99;
    char name[30] = {};
    ASSERT_EQ(uc_get_class_cft(ctx(), c.classification, &t, name), 0);
    EXPECT_EQ(t, c.cftype);
    EXPECT_STREQ(name, c.name);
  }
  // A round trip over the whole table: the classification got from type t must lead back to t. If
  // two types shared a classification, one of them would come back as the other. The name is
  // optional, so nullptr is passed for it.
  for (uint16_t t = 0; t < UC_CF_TYPES; ++t) {
    uint32_t cls = 0;
    uint16_t back = 99;
    ASSERT_EQ(uc_set_class_cft(ctx(), t, &cls), 0);
    ASSERT_EQ(uc_get_class_cft(ctx(), cls, &back, nullptr), 0);
    EXPECT_EQ(back, t);
  }
  // 0x1030E800 differs from GEN's 0x1030E801 in the last bit only, so a near match must not count.
  // A failed lookup leaves both outputs as the caller set them.
  uint16_t t = 99;
  char name[30] = "untouched";
  EXPECT_EQ(uc_get_class_cft(ctx(), 0x1030E800, &t, name), UC_ERR_NO_TYPE);
  EXPECT_EQ(t, 99);
  EXPECT_STREQ(name, "untouched");
}

TEST_F(RecordTest, TheTranslatedNameUnlessBuiltInSpellingsAreAskedFor) {
  // This is a reference into the table shared by the whole process, so the row is saved here and
  // put back at the end; otherwise later lookups of type 11 would still give the changed name.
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

// Emptying a record frees its products and dynamic sections and forgets
// their lengths too: a record emptied by its caller, or by a read that
// failed after the sections were read, holds no length of a section it no
// longer has.
TEST_F(RecordTest, AnEmptiedRecordKeepsNoLengthOfTheSectionsItFreed) {
  const std::string sections = uc_test::kMinimal +
                               "DYNAMIC SECTION: LAN\n    CONDITION: THW.LAN = 1\n    PRE-INSTALL: lan_setup\n"
                               "PRODUCT:\n    TAG: editor\n    REVISION: 2.1\n"
                               "    FILESET:\n        TAG: core\n        REVISION: 1\n";
  struct Case {
    const char* what;
    std::string text;
    uint16_t rc;
  };
  // Both texts carry a dynamic section and a product. The second ends in a REBOOT REQUIRED value
  // that is refused, so the read fails only after those sections have been taken in.
  const Case cases[] = {
      {"emptied by its caller", sections, 0},
      {"emptied by a read that failed", sections + "REBOOT REQUIRED: PERHAPS\n", UC_ERR_PROFILE},
  };
  const std::string path = dir() + "/r.prof";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    co_test::write_file(path, c.text);
    uc_test::Record cf(ctx());
    ASSERT_EQ(uc_read_prof(ctx(), path.c_str(), cf.get(), nullptr, nullptr, 0, 0), c.rc) << logged();
    // The lengths must be nonzero before the clearing, or the zeros checked below would prove
    // nothing. After a failed read uc_clear_cf is not called here, so the reader itself must have
    // emptied the record.
    if (c.rc == 0) {
      ASSERT_NE(cf.env().productslen, 0u);
      ASSERT_NE(cf.env().dys_length, 0u);
      ASSERT_EQ(uc_clear_cf(ctx(), cf.get()), 0);
    }
    EXPECT_EQ(cf->products.first, nullptr);
    EXPECT_EQ(cf->dys.first, nullptr);
    EXPECT_EQ(cf.env().numdynsects, 0);
    EXPECT_EQ(cf.env().productslen, 0u);
    EXPECT_EQ(cf.env().dys_length, 0u);
  }
}

TEST_F(RecordTest, TheCostIsTheSumOfTheProductsUntilItOverflows) {
  struct Case {
    std::vector<uint32_t> costs;
    uint16_t rc;
    uint32_t cost;
  };
  // The last case wraps: 0xFFFFFFFF + 2 leaves 1 in 32 bits. The expected cost is 1 and not 101,
  // so adding stops at the product that overflows and the wrapped sum stays in the record.
  // Reaching 0xFFFFFFFF exactly is still no overflow.
  const Case cases[] = {
      {{}, 0, 0},
      {{5, 0, 7}, 0, 12},
      {{0xFFFFFFFF, 0}, 0, 0xFFFFFFFF},
      {{0xFFFFFFFF, 2, 100}, 0xFFFF, 1},
  };
  for (const Case& c : cases) {
    auto cf = std::make_unique<cf_summary>();
    std::memset(cf.get(), 0, sizeof *cf);
    // A stale cost shows that the sum replaces the old value: with no products the result must be
    // 0, not 42.
    cf->envelope.cost = 42;
    for (uint32_t cost : c.costs) {
      dc_product p{};
      p.cost = cost;
      // Adding after the last element keeps the products in the order of the costs, which decides
      // where the overflow case stops.
      ASSERT_EQ(co_add_element(ctx(), &cf->products, cf->products.last, &p, sizeof p, CO_LIST_AFTER), 0);
    }
    EXPECT_EQ(uc_assign_cost(ctx(), cf.get()), c.rc);
    EXPECT_EQ(cf->envelope.cost, c.cost);
    co_free_list(ctx(), &cf->products);
  }
}

}  // namespace

namespace {

class NewRecordTest : public UcTest {};

TEST_F(NewRecordTest, ANewRecordGetsItsIdentityAndCatalogDefaults) {
  struct Case {
    uint16_t init_driver;
    uint16_t cftype;
    uint32_t classification;
  };
  // A general type makes its driver part when asked; a type without driver
  // operations makes none but still takes its classification.
  for (Case c : {Case{0, 11, 0}, Case{1, 11, 0x1030E801}, Case{1, 8, 0x10301000}}) {
    SCOPED_TRACE(c.cftype);
    auto cf = std::make_unique<cf_summary>();
    // Cost and indent start with leftovers, so the zeros expected below must come from uc_new_cf.
    cf->envelope.cost = 5;
    cf->indent = 4;
    ASSERT_EQ(uc_new_cf(ctx(), cf.get(), c.init_driver, c.cftype), 0);
    EXPECT_STREQ(cf->envelope.signature, "Quillon CF");
    EXPECT_EQ(cf->envelope.majorvers, 4u);
    EXPECT_EQ(cf->envelope.cftype, c.cftype);
    EXPECT_EQ(cf->envelope.classification, c.classification);
    // Only the case {1, 11} expects a driver part: {0, 11} does not ask for one, and type 8 has
    // none to make.
    EXPECT_EQ(cf->drv_summary != nullptr, c.init_driver == 1 && c.cftype == 11);
    EXPECT_EQ(cf->envelope.cost, 0u);
    EXPECT_EQ(cf->indent, 0);
    EXPECT_EQ(cf->envelope.ccsid, co_get_ccsid(ctx()));
    EXPECT_EQ(cf->envelope.cat_byte1, 2);
    uc_clear_cf(ctx(), cf.get());
    EXPECT_EQ(cf->drv_summary, nullptr);
  }
}

TEST_F(NewRecordTest, ClearingFreesWhatTheRecordHoldsAndZeroesItsCounts) {
  auto cf = std::make_unique<cf_summary>();
  // A record of zeros and null pointers is a valid argument, and clearing it succeeds.
  ASSERT_EQ(uc_clear_cf(ctx(), cf.get()), 0);  // nothing to free
  // tok_count is set although no token array is attached, so the count must be zeroed whether or
  // not there is something to free. swp_count and the envelope's numswprereqs are separate fields,
  // and both must go.
  cf->swp_count = cf->tok_count = 2;
  cf->envelope.numswprereqs = 1;
  cf->swp = static_cast<SW_PREREQ*>(co_malloc(ctx(), 2 * sizeof(SW_PREREQ), CO_TSKMEM, "test"));
  cf->cond = static_cast<char*>(co_malloc(ctx(), 8, CO_TSKMEM, "test"));
  cf->envelope.cond_length = 7;
  uint32_t crc = 1;
  // The list is still empty, so there is no element to add after and nullptr stands in its place.
  ASSERT_EQ(co_add_element(ctx(), &cf->crcs, nullptr, &crc, sizeof crc, CO_LIST_AFTER), 0);
  cf->crc_count = 1;
  ASSERT_EQ(uc_clear_cf(ctx(), cf.get()), 0);
  EXPECT_EQ(cf->swp, nullptr);
  EXPECT_EQ(cf->cond, nullptr);
  EXPECT_EQ(cf->crcs.first, nullptr);
  // One sum covers four counts, which stood at 2 + 2 + 1 + 7 = 12 before the call.
  EXPECT_EQ(cf->swp_count + cf->tok_count + cf->envelope.numswprereqs + cf->envelope.cond_length, 0);
  EXPECT_EQ(cf->crc_count, 0);  // the count goes with its list
}

}  // namespace
