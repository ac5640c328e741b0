// Global file names: change-file and data-file names against the flags, and
// the server's catalog check by 'CC' as the server answers it.
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_gfn.h"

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
