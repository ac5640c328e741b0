// Access-key tables: the 'QE' that fetches them, as the server answers it,
// and the conversions between short names, masks and table positions.
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_akey.h"

namespace {

namespace bytes = co::bytes;

// A table whose entry i is "KEYi" with mask bit i.
ak_table sample_table() {
  ak_table t{};
  for (size_t i = 0; i < AK_ENTRIES; ++i) {
    std::snprintf(t.entry[i].short_name, sizeof t.entry[i].short_name, "KEY%zu", i);
    t.entry[i].acc_key = 1u << i;
    std::snprintf(t.entry[i].descr, sizeof t.entry[i].descr, "key number %zu", i);
  }
  return t;
}

class AkTest : public UcTest {};

TEST_F(AkTest, TheTableComesFromAQueryOfItsRecordTypeOverTheSession) {
  const ak_table server = sample_table();
  peer().answer(RB_QUERY_ENTRY, [&server](std::span<uint8_t> b) {
    std::memcpy(b.data() + RB_QE_DATA, &server, sizeof server);
    return uint16_t{0};
  });
  struct Case {
    uint16_t which;
    uint16_t rec_type;
  };
  for (Case c : {Case{AK_TABLE_TAK, 24}, Case{AK_TABLE_DAK, 25}}) {
    ak_table got{};
    ASSERT_EQ(uc_get_ak_table(ctx(), &got, c.which, kSession), 0);
    EXPECT_EQ(std::memcmp(&got, &server, sizeof got), 0);
    const auto sent = peer().exchanges().back().sent;
    ASSERT_EQ(sent.size(), 29696u);
    EXPECT_EQ(bytes::load16le(sent.data()), 0x5145);
    EXPECT_EQ(std::memcmp(sent.data() + RB_OFF_HANDLE, kSession, 8), 0);
    EXPECT_EQ(sent[27], 0);
    EXPECT_EQ(bytes::load16le(sent.data() + RB_QE_REC_TYPE), c.rec_type);
    EXPECT_EQ(bytes::load16le(sent.data() + RB_QE_REC_SIZE), 2432);
    EXPECT_EQ(bytes::load16le(sent.data() + RB_QE_WANTED), 2432);
  }
}

TEST_F(AkTest, AFailedQueryGivesTheServersCodeAndLeavesTheTableAlone) {
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) { return uint16_t{0x2002}; });
  const ak_table before = sample_table();
  ak_table got = before;
  EXPECT_EQ(uc_get_ak_table(ctx(), &got, AK_TABLE_DAK, kSession), 0x2002);
  EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0);
  // Not scripted: the block goes on to rb_api, which has no road without a session.
  peer().pass(RB_QUERY_ENTRY);
  EXPECT_EQ(uc_get_ak_table(ctx(), &got, AK_TABLE_DAK, nullptr), RB_XPORT_FAIL);
}

TEST_F(AkTest, AShortNameIsUpperCasedAndFoundByExactName) {
  const ak_table t = sample_table();
  char name[12] = "key3";
  uint32_t mask = 99;
  EXPECT_EQ(uc_conv_sh(ctx(), name, &t, &mask), 0);
  EXPECT_EQ(mask, 1u << 3);
  EXPECT_STREQ(name, "KEY3");

  char unknown[12] = "key";  // a prefix of every name is none of them
  EXPECT_EQ(uc_conv_sh(ctx(), unknown, &t, &mask), UC_ERR_NO_KEY);
  EXPECT_NE(logged().find("KVXUC289E"), std::string::npos);
  EXPECT_EQ(uc_conv_sh(ctx(), nullptr, &t, &mask), 0);
  EXPECT_EQ(mask, 0u);
}

TEST_F(AkTest, AMaskGivesThePositionsOfItsKeysInTableOrder) {
  const ak_table t = sample_table();
  uint16_t list[AK_ENTRIES];
  ASSERT_EQ(uc_conv_ak(ctx(), (1u << 5) | 1u, &t, list), 0);
  EXPECT_EQ(std::vector<uint16_t>(list, list + 3), (std::vector<uint16_t>{0, 5, AK_LIST_END}));
  ASSERT_EQ(uc_conv_ak(ctx(), 0, &t, list), 0);
  EXPECT_EQ(list[0], AK_LIST_END);
  // Every key: 32 positions and no end mark (the list has no room for one).
  ASSERT_EQ(uc_conv_ak(ctx(), 0xFFFFFFFF, &t, list), 0);
  for (uint16_t i = 0; i < AK_ENTRIES; ++i) EXPECT_EQ(list[i], i);
}

}  // namespace
