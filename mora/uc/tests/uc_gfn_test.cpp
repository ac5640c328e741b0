// Global file names: change-file and data-file names against the flags, and
// the server's catalog check by 'CC' as the server answers it.
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_gfn.h"
#include "mora/cc/cc_format.h"
#include "mora/co/codepage.h"

namespace {

namespace bytes = co::bytes;

constexpr const char* kCfName = "SW.EDITOR.REF.1";   // has a level token
constexpr const char* kDataName = "SW.EDITOR.DATA";  // has none

class GfnTest : public UcTest {};

TEST_F(GfnTest, TheFlagsSayWhichKindOfNameIsAllowed) {
  struct Case {
    const char* name;
    uint16_t flags;
    uint16_t rc;
    const char* message;
  };
  const Case cases[] = {
      {kCfName, UC_GFN_CF, 0, nullptr},
      {kCfName, UC_GFN_DATA, UC_ERR_CF_NAME, "KVXUC019E"},
      {kCfName, UC_GFN_CF | UC_GFN_DATA, 0, nullptr},
      {kDataName, UC_GFN_CF, UC_ERR_DATA_NAME, "KVXUC020E"},
      {kDataName, UC_GFN_DATA, 0, nullptr},
      {kDataName, UC_GFN_CF | UC_GFN_DATA, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " flags " + std::to_string(c.flags));
    cat_entry_key key{};
    EXPECT_EQ(uc_build_gfn(ctx(), c.name, CLASS_SOFTWARE, &key, c.flags, nullptr), c.rc);
    if (c.message) {
      EXPECT_NE(logged().find(c.message), std::string::npos);
    }
  }
  EXPECT_EQ(peer().exchanges().size(), 0u);
}

TEST_F(GfnTest, ANameErrorOfTheBaseLibraryIsReturnedAsItIs) {
  cat_entry_key key{};
  EXPECT_EQ(uc_build_gfn(ctx(), "", CLASS_SOFTWARE, &key, 3, nullptr), CO_RC_GLOB_EMPTY);
}

TEST_F(GfnTest, TheCatalogCheckSendsTheKeysNameAndReturnsTheServersCode) {
  uint16_t server_rc = 0;
  peer().answer(RB_CHECK_CAT, [&server_rc](std::span<uint8_t>) { return server_rc; });
  for (uint16_t rc : {uint16_t{0}, uint16_t{0x2002}}) {
    server_rc = rc;
    cat_entry_key key{};
    EXPECT_EQ(uc_build_gfn(ctx(), "sw.editor.ref.1", CLASS_SOFTWARE, &key, UC_GFN_CF | UC_GFN_CHECK, kSession), rc);
    const auto sent = peer().exchanges().back().sent;
    ASSERT_EQ(sent.size(), RB_CHECK_CAT_LEN);
    EXPECT_EQ(bytes::load16le(sent.data()), 0x4343);
    EXPECT_EQ(std::memcmp(sent.data() + RB_OFF_HANDLE, kSession, 8), 0);
    EXPECT_EQ(std::memcmp(sent.data() + RB_CC_GLOB, &key.glob, sizeof key.glob), 0);
    EXPECT_EQ(co_glob_token(key.glob, 0), "SW");
  }
  // A name refused by the flags never reaches the server.
  cat_entry_key key{};
  EXPECT_EQ(uc_build_gfn(ctx(), kDataName, CLASS_SOFTWARE, &key, UC_GFN_CF | UC_GFN_CHECK, kSession),
            UC_ERR_DATA_NAME);
  EXPECT_EQ(peer().count(RB_CHECK_CAT), 2u);
}

}  // namespace

namespace {

class InitCatTest : public UcTest {};

TEST_F(InitCatTest, ARecordWithoutNameGetsOnlyTheDefaults) {
  CF_ENVELOPE env{};
  env.cat_word = 9;
  env.utc_ccsid = 9;
  ASSERT_EQ(uc_init_cat(ctx(), &env.global_name, kSession), 0);
  EXPECT_EQ(env.ccsid, co_get_ccsid(ctx()));
  EXPECT_EQ(env.utc_ccsid, 0);
  EXPECT_EQ(env.cat_word, 0u);
  EXPECT_EQ(std::vector<uint8_t>({env.cat_byte1, env.cat_byte2, env.cat_byte3}), (std::vector<uint8_t>{2, 0, 0}));
  EXPECT_EQ(peer().exchanges().size(), 0u);
}

TEST_F(InitCatTest, ANamedRecordIsCheckedAsAChangeFileInTheServersCatalogWhenThereIsOne) {
  peer().answer(RB_CHECK_CAT, [](std::span<uint8_t>) { return uint16_t{0}; });
  CF_ENVELOPE env{};
  ASSERT_EQ(co_dot_to_glob(ctx(), &env.global_name, "SW.EDITOR.REF.1"), 0);
  env.classification = 0x1030E801;
  ASSERT_EQ(uc_init_cat(ctx(), &env.global_name, nullptr), 0);
  EXPECT_EQ(env.subtree_token, 2);
  EXPECT_EQ(env.classification, 0x1030E801u);  // the type's, not the class the name was checked with
  EXPECT_EQ(peer().count(RB_CHECK_CAT), 0u);
  ASSERT_EQ(uc_init_cat(ctx(), &env.global_name, kSession), 0);
  EXPECT_EQ(peer().count(RB_CHECK_CAT), 1u);

  CF_ENVELOPE data{};
  data.ccsid = 77;
  ASSERT_EQ(co_dot_to_glob(ctx(), &data.global_name, kDataName), 0);
  EXPECT_EQ(uc_init_cat(ctx(), &data.global_name, nullptr), UC_ERR_DATA_NAME);
  EXPECT_EQ(data.ccsid, 77);  // a failed check sets no defaults
}

}  // namespace
