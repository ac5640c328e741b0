// 'GG' new global names under a prefix, 'UC' catalog commit and 'AM'
// product and fileset records, as a client sends them.
#include <algorithm>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/kvxfs.h"
#include "mora/rh/rh_lists.h"
#include "mora/rh/tests/rh_catalog_env.h"

namespace {

using namespace rh_test;

class CatalogHelpers : public CatTest {
 protected:
  void SetUp() override {
    CatTest::SetUp();
    if (IsSkipped()) return;
    add_profile("BUILD", {2, 0, 0, 0, 0, 0, 0, 0, 0});  // right 0x2
    add_user("BLD", "", "BUILD", 3, true, {});
    croca->unique_int = 500;  // generated names keep one length in a test
  }

  // 'GG' with the prefix; the dotted name that comes back.
  uint16_t gg(uint32_t h, const std::string& prefix, std::string* out) {
    Bytes b = block(RB_GEN_GLOBAL, RB_CHECK_CAT_LEN, h);
    if (!prefix.empty()) put_glob(b, 28, glob(prefix));
    const uint16_t rc = call(b);
    *out = dotted(glob_of(b, 28));
    return rc;
  }

  static prd_record product(const dc_glob& g, uint16_t id) {
    prd_record p{};
    p.glob = g;
    p.product_id = id;
    bytes::field_put(p.tag, "prod" + std::to_string(id));
    return p;
  }
  template <class Rec>
  static Bytes am(uint32_t h, uint16_t type, uint16_t stride, const std::vector<Rec>& recs, uint16_t count,
                  size_t length = 29696) {
    Bytes b = block(RB_ADD_MENTRY, static_cast<uint16_t>(length), h);
    bytes::store16le(b.data() + 28, 1);
    bytes::store16le(b.data() + 30, type);
    bytes::store16le(b.data() + 32, stride);
    bytes::store16le(b.data() + 34, count);
    for (size_t i = 0; i < recs.size() && 36 + i * stride + sizeof(Rec) <= b.size(); ++i)
      std::memcpy(b.data() + 36 + i * stride, &recs[i], sizeof(Rec));
    return b;
  }
  bool has_product(const std::string& cf, uint16_t id) {
    prd_record p = product(glob(cf), id);
    void* key = &p;
    return db_get(ctx(), DB_PRD, 0, &key, &p, sizeof p) == 0;
  }
};

TEST_F(CatalogHelpers, GeneratedNamesStandAloneOrUnderAPrefixUpToSixtyFourCharacters) {
  const uint32_t h = session("BLD");
  std::string alone;
  ASSERT_EQ(gg(h, "", &alone), 0);
  ASSERT_FALSE(alone.empty());
  std::string two;
  ASSERT_EQ(gg(h, "ACME.TOOLS", &two), 0);
  EXPECT_EQ(two.rfind("ACME.TOOLS.", 0), 0u) << two;
  EXPECT_EQ(two.size(), 11 + alone.size());

  // A prefix that makes exactly 64 characters fits; one more does not, and
  // the block then holds the generated name alone.
  const size_t room = DC_GLOB_DOT_MAX - alone.size() - 1;
  std::string exact;
  EXPECT_EQ(gg(h, std::string(room, 'P'), &exact), 0);
  EXPECT_EQ(exact.size(), 64u);
  std::string over;
  EXPECT_EQ(gg(h, std::string(room - 2, 'P') + ".QQ", &over), FS_RC_TOO_LONG);
  EXPECT_EQ(over.size(), alone.size());
  EXPECT_EQ(over.find('P'), std::string::npos) << over;

  // Eleven tokens in all: the conversion's code.
  const size_t gen_tokens = std::count(alone.begin(), alone.end(), '.') + 1;
  std::string prefix = "A";
  for (size_t i = 1; i < 11 - gen_tokens; ++i) prefix += ".A";
  std::string eleven;
  EXPECT_EQ(gg(h, prefix, &eleven), 312);
}

TEST_F(CatalogHelpers, GeneratingOrCommittingNeedsTheBuildRights) {
  const uint32_t h = session("CQ");
  std::string out;
  EXPECT_EQ(gg(h, "", &out), RB_RC_NOT_AUTH);
  Bytes uc = glob_block(RB_COMMIT_CAT, RB_CHECK_CAT_LEN, h, "ACME.TOOL.REF.1");
  EXPECT_EQ(call(uc), RB_RC_NOT_AUTH);
  Bytes a = am<prd_record>(h, DB_PRD, sizeof(prd_record), {}, 0);
  EXPECT_EQ(call(a), RB_RC_NOT_AUTH);
}

TEST_F(CatalogHelpers, CommitAnswersTheFileServicesCodes) {
  cat_entry e = entry("ACME.TOOL.REF.1");
  bytes::field_put(e.local_names[0], (repos() / "t1").string());
  e.not_committed = 1;
  put_entry(e);
  const uint32_t h = session("BLD");
  struct Case {
    std::string name;
    uint16_t rc;
  };
  for (const Case& c : std::vector<Case>{{"ACME.TOOL.REF.1", 0},
                                         {"ACME.TOOL.REF.1", FS_RC_EXISTS},
                                         {"ACME.*", FS_RC_NOT_EXACT},
                                         {"ACME.NONE.REF.1", 0x5004}}) {
    Bytes b = glob_block(RB_COMMIT_CAT, RB_CHECK_CAT_LEN, h, c.name);
    EXPECT_EQ(call(b), c.rc) << c.name;
  }
}

TEST_F(CatalogHelpers, ProductRecordsAreStoredInOrderAndAStoreThatReplacesGoesOn) {
  catalog("ACME.TOOL.REF.1");
  const uint32_t h = session("BLD");
  const dc_glob g = glob("ACME.TOOL.REF.1");
  Bytes none = am<prd_record>(h, DB_PRD, sizeof(prd_record), {}, 0);
  EXPECT_EQ(call(none), 0);
  Bytes first = am<prd_record>(h, DB_PRD, sizeof(prd_record), {product(g, 1)}, 1);
  EXPECT_EQ(call(first), 0);
  // Product 1 exists: its store answers 0x2004 and the next one is stored.
  Bytes both = am<prd_record>(h, DB_PRD, sizeof(prd_record), {product(g, 1), product(g, 2)}, 2);
  EXPECT_EQ(call(both), 0);
  EXPECT_TRUE(has_product("ACME.TOOL.REF.1", 2));
  Bytes last = am<prd_record>(h, DB_PRD, 700, {product(g, 3), product(g, 2)}, 2);
  EXPECT_EQ(call(last), DBE_REPLACED);
  EXPECT_TRUE(has_product("ACME.TOOL.REF.1", 3));

  fst_record f{};
  f.glob = g;
  f.product_id = 1;
  f.fileset_id = 1;
  Bytes fs = am<fst_record>(h, DB_FST, sizeof f, {f}, 1);
  EXPECT_EQ(call(fs), 0);
  // A change file without a catalog entry stops the block with that code.
  Bytes orphan = am<prd_record>(h, DB_PRD, sizeof(prd_record), {product(glob("NO.SUCH.REF.1"), 1)}, 1);
  EXPECT_EQ(call(orphan), DBE_NOT_FOUND);
  Bytes other = am<prd_record>(h, 99, sizeof(prd_record), {product(g, 4)}, 1);
  EXPECT_EQ(call(other), 0);
  EXPECT_FALSE(has_product("ACME.TOOL.REF.1", 4));
}

TEST_F(CatalogHelpers, RecordsThatDoNotFitTheBlockAreRefusedBeforeAnythingIsStored) {
  catalog("ACME.TOOL.REF.1");
  const uint32_t h = session("BLD");
  const dc_glob g = glob("ACME.TOOL.REF.1");
  // A stride below the record's size would read records across each other.
  Bytes narrow = am<prd_record>(h, DB_PRD, 600, {product(g, 1)}, 1);
  EXPECT_EQ(call(narrow), RB_RC_SHORT_BLOCK);
  // A count that reaches past the block's end.
  Bytes past = am<prd_record>(h, DB_PRD, sizeof(prd_record), {product(g, 1), product(g, 2)}, 3,
                              36 + 2 * sizeof(prd_record) + 100);
  EXPECT_EQ(call(past), RB_RC_SHORT_BLOCK);
  EXPECT_FALSE(has_product("ACME.TOOL.REF.1", 1));
  EXPECT_FALSE(has_product("ACME.TOOL.REF.1", 2));
}

}  // namespace
