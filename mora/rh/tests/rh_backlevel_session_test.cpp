// Release-1 session, catalog, file and log blocks: for each translator the
// block a release-1 client sends, the current block its handler receives,
// and the answer the client gets back, against hand-built fixtures; and the
// 'ON' of release 1 through rb_api_stub.
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rh/tests/rh_backlevel_env.h"

namespace {

using namespace rh_test;

constexpr size_t kEnvLocalName = 348, kCatLocalNames = 364;

class BackLevelSessionTest : public RhTest {};

TEST_F(BackLevelSessionTest, StartApiGrowsBy324AndShrinksBack) {
  Pair p(RB_START_API, 240, 29696);
  put_text(p.client, RB_ON_TARGET, 64, "T1");
  put_text(p.client, RB_ON_USER, 16, "BOB");
  bytes::store32le(p.client.data() + RB_ON_VERSION, 1);
  p.client[239] = 0x5A;      // last byte of release 1
  p.client[240] = 0x77;      // beyond the block: never read
  ASSERT_EQ(p.in(rbh_trans_start_api, ctx()), 0);
  EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), 564);
  EXPECT_EQ(text(p.current, RB_ON_TARGET, 64), "T1");
  EXPECT_EQ(u32(p.current, RB_ON_VERSION), 1u);
  EXPECT_EQ(p.current[239], 0x5A);
  EXPECT_EQ(p.current[240], 0);  // no target password, key or plan word
  // The handler's answer: fields past 240 are not passed back.
  bytes::store32le(p.current.data() + RB_OFF_HANDLE, 44);
  bytes::store32le(p.current.data() + RB_ON_SESSION_KEY, 0x1234);
  put_text(p.current, RB_ON_USER_PWD, 16, RB_NOPW_FLG);
  ASSERT_EQ(p.out(rbh_trans_start_api, ctx()), 0);
  EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 240);
  EXPECT_EQ(u32(p.client, RB_OFF_HANDLE), 44u);
  EXPECT_EQ(text(p.client, RB_ON_USER_PWD, 16), RB_NOPW_FLG);
  EXPECT_EQ(u32(p.client, RB_ON_SESSION_KEY), 0u);

  // The whole road: a release-1 client's session through the stub.
  Bytes on = on_block(On("T1", "BOB", RB_CLIENT_UI, 1));
  on.resize(RB_STUB_BUFFER, 0);
  bytes::store16le(on.data() + RB_OFF_LENGTH, 240);
  bytes::store32le(on.data() + RB_ON_LEVEL, 1);
  EXPECT_EQ(rb_api_stub(ctx(), on.data()), 0);
  EXPECT_EQ(u16(on, RB_OFF_RC), 0);
  EXPECT_EQ(u16(on, RB_OFF_LENGTH), 240);
  EXPECT_NE(u32(on, RB_OFF_HANDLE), 0u);
}

TEST_F(BackLevelSessionTest, CatalogAddTakesTheEnvelopeFormWithoutKeys) {
  Pair p(RB_CAT, 692, 29696);
  bytes::store16le(p.client.data() + 28, 1);
  put_text(p.client, 32 + 11, 65, "APP.PKG");         // global name text
  put_text(p.client, 32 + kEnvLocalName, 256, "/srv/app.pkg");
  ASSERT_EQ(p.in(rbh_trans_cat, ctx()), 0);
  EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), RB_CAT_LEN);
  EXPECT_EQ(u16(p.current, 28), 1);                    // local-name flag
  EXPECT_EQ(u16(p.current, 30), 0);                    // catalog mode
  EXPECT_EQ(u16(p.current, 2496), 1);                  // token flag
  EXPECT_EQ(text(p.current, 32 + 11, 65), "APP.PKG");
  EXPECT_EQ(text(p.current, 32 + kCatLocalNames, 256), "/srv/app.pkg");
  EXPECT_EQ(u32(p.current, 32 + offsetof(cat_entry, dak_mask)), 0u);

  // The handler's answer, with a key and words the client never sees.
  bytes::store32le(p.current.data() + 32 + offsetof(cat_entry, dak_mask), 0x3);
  bytes::store16le(p.current.data() + RB_OFF_RC, 0x3149);
  ASSERT_EQ(p.out(rbh_trans_cat, ctx()), 0);
  EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 692);
  EXPECT_EQ(u16(p.client, RB_OFF_RC), 0x3149);
  EXPECT_EQ(text(p.client, 32 + 11, 65), "APP.PKG");
  EXPECT_EQ(text(p.client, 32 + kEnvLocalName, 256), "/srv/app.pkg");
  EXPECT_EQ(p.client[692], 0);
}

TEST_F(BackLevelSessionTest, MatchCatalogMovesItsKeepDate) {
  Pair p(RB_MATCH_CAT, 768, 29696);
  put_text(p.client, 28 + 11, 65, "APP.PKG");
  put_text(p.client, 104 + 11, 65, "APP.PKG");
  bytes::store16le(p.client.data() + 764, 7);
  ASSERT_EQ(p.in(rbh_trans_match_cat, ctx()), 0);
  EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), RB_MATCH_CAT_LEN);
  EXPECT_EQ(text(p.current, 28 + 11, 65), "APP.PKG");
  EXPECT_EQ(u16(p.current, 2568), 7);
  EXPECT_EQ(u32(p.current, 104 + offsetof(cat_entry, cf_flags)), 0u);

  put_text(p.current, 104 + kCatLocalNames, 256, "/srv/found.pkg");
  bytes::store16le(p.current.data() + 2568, 9);
  ASSERT_EQ(p.out(rbh_trans_match_cat, ctx()), 0);
  EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 768);
  EXPECT_EQ(text(p.client, 104 + kEnvLocalName, 256), "/srv/found.pkg");
  EXPECT_EQ(u16(p.client, 764), 9);
}

TEST_F(BackLevelSessionTest, CatalogListMapsItsEntryLengths) {
  struct Case {
    uint16_t r1, current;
  } cases[] = {{604, 620}, {652, 2460}, {660, 2464}, {700, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r1);
    const uint16_t length = static_cast<uint16_t>(188 + 3 * c.r1);
    Pair p(RB_LIST_CAT, length, 29696);
    put_text(p.client, 106, 64, "GROUP1");
    bytes::store16le(p.client.data() + 172, 3);
    bytes::store16le(p.client.data() + 174, c.r1);
    bytes::store32le(p.client.data() + 176, 500);  // wait time
    ASSERT_EQ(p.in(rbh_trans_list_cat, ctx()), 0);
    EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), 29696);
    EXPECT_EQ(text(p.current, 106, 64), "GROUP1");
    EXPECT_EQ(u16(p.current, 174), c.current);
    EXPECT_EQ(u32(p.current, 176), c.current ? 500u : 0u);
    EXPECT_EQ(u32(p.current, 188), c.current ? 0x00801050u : 0u);
    EXPECT_EQ(u16(p.current, 192), c.current ? 255 : 0);

    // The answer: two entries of the current length.
    bytes::store16le(p.current.data() + 172, 2);
    for (int i = 0; i < 2 && c.current; ++i) {
      const size_t e = 196 + i * c.current;
      put_text(p.current, e + 11, 65, "APP.E" + std::to_string(i));
      put_text(p.current, e + kCatLocalNames, 256, "/first/" + std::to_string(i));
    }
    ASSERT_EQ(p.out(rbh_trans_list_cat, ctx()), 0);
    EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), length);
    EXPECT_EQ(u16(p.client, RB_OFF_SEND_LENGTH), length);
    EXPECT_EQ(u16(p.client, 172), 2);
    EXPECT_EQ(u16(p.client, 174), c.current ? c.r1 : 0);
    for (int i = 0; i < 2; ++i) {
      const size_t e = 188 + i * c.r1;
      EXPECT_EQ(text(p.client, e + 11, 65), c.current ? "APP.E" + std::to_string(i) : "") << i;
      if (c.r1 > kEnvLocalName) {
        EXPECT_EQ(text(p.client, e + kEnvLocalName, 256), c.current ? "/first/" + std::to_string(i) : "") << i;
      }
    }
    // A minimum entry stops at 604 bytes: the next one starts there.
    EXPECT_EQ(p.client[188 + 2 * c.r1], 0);
  }
}

TEST_F(BackLevelSessionTest, PutToServerAlwaysAppends) {
  const uint16_t piece = 100;
  Pair p(RB_PUT_TO_SRV, 374 + piece, 32775);
  put_text(p.client, 28, 256, "/srv/file");
  bytes::store32le(p.client.data() + 368, 2);  // open flags
  bytes::store16le(p.client.data() + 372, piece);
  for (size_t i = 0; i < piece; ++i) p.client[374 + i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(p.in(rbh_trans_put_to_srv, ctx()), 0);
  EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), 382 + piece);
  EXPECT_EQ(text(p.current, 28, 256), "/srv/file");
  EXPECT_EQ(u32(p.current, 368), 2u);
  EXPECT_EQ(u32(p.current, 372), 0u);            // file size
  EXPECT_EQ(u32(p.current, 376), 0xFFFFFFFFu);   // at the end
  EXPECT_EQ(u16(p.current, 380), piece);
  EXPECT_EQ(p.current[382], 1);
  EXPECT_EQ(p.current[382 + piece - 1], piece);

  bytes::store16le(p.current.data() + 380, 0);
  bytes::store32le(p.current.data() + RB_OFF_ANCHOR, 0x41);
  ASSERT_EQ(p.out(rbh_trans_put_to_srv, ctx()), 0);
  EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 374 + piece);
  EXPECT_EQ(u32(p.client, RB_OFF_ANCHOR), 0x41u);
  EXPECT_EQ(u16(p.client, 372), 0);
  EXPECT_EQ(p.client[374], 0);  // the data of the request is not echoed
}

TEST_F(BackLevelSessionTest, LogMessageCorrelatorsAreCut) {
  Pair p(RB_LOG_MESSAGE, 1076, 29696);
  bytes::store16le(p.client.data() + 28, 38913);
  put_text(p.client, 32, 532, std::string(531, 'c'));
  put_text(p.client, 564, 512, "one|two");
  ASSERT_EQ(p.in(rbh_trans_log_msg, ctx()), 0);
  EXPECT_EQ(u16(p.current, RB_OFF_LENGTH), 712);
  EXPECT_EQ(u16(p.current, 28), 38913);
  EXPECT_EQ(text(p.current, 32, 168), std::string(167, 'c'));
  EXPECT_EQ(text(p.current, 200, 512), "one|two");

  // An answer whose correlator runs on for 600 characters.
  std::fill(p.current.begin() + 32, p.current.begin() + 632, 'x');
  ASSERT_EQ(p.out(rbh_trans_log_msg, ctx()), 0);
  EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 1076);
  EXPECT_EQ(std::string(p.client.begin() + 32, p.client.begin() + 564), std::string(532, 'x'));
  // A short one keeps its terminator.
  put_text(p.current, 32, 168, "corr1");
  put_text(p.current, 200, 512, "ins");
  ASSERT_EQ(p.out(rbh_trans_log_msg, ctx()), 0);
  EXPECT_EQ(text(p.client, 32, 532), "corr1");
  EXPECT_EQ(text(p.client, 564, 512), "ins");
}

}  // namespace
