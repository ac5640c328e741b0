// Blocks on the wire (co_xlate_rb): every function code of the server's
// table comes back as it left, for a current and for a release-3.1 session;
// 'GL' and 'QM' have their integers turned; the release-3.1 lists are
// turned at their own offsets.
#include "mora/co/recxlat.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "mora/rh/tests/rh_backlevel_env.h"

namespace {

using namespace rh_test;

class BackLevelWireTest : public RhTest {
 protected:
  uint32_t open_release(uint32_t version, uint32_t level) {
    Bytes on = on_block(On("T1", "BOB", RB_CLIENT_UI, version));
    bytes::store32le(on.data() + RB_ON_LEVEL, level);
    on.resize(RB_STUB_BUFFER, 0);
    return rb_api_stub(ctx(), on.data()) == 0 ? u32(on, RB_OFF_HANDLE) : 0;
  }
  // A block of the code with every byte behind the header set; no path
  // separators, which the wire turns one way into the other.
  static Bytes filled(uint16_t code, uint16_t length, bool answer) {
    Bytes b(length, 0);
    for (size_t i = RB_COMMON_LEN; i < b.size(); ++i) {
      b[i] = static_cast<uint8_t>(i * 31 + 7);
      if (b[i] == '/' || b[i] == '\\') b[i] = 'x';
    }
    bytes::store16le(b.data(), code);
    bytes::store16le(b.data() + RB_OFF_LENGTH, length);
    b[27] = answer ? 0 : 1;
    return b;
  }
};

TEST_F(BackLevelWireTest, EveryCodeComesBackAsItLeft) {
  const char* codes[] = {"ON", "OF", "DT", "LE", "LS", "QE", "RT", "AE", "AM", "DE", "CF", "MC", "LQ", "DQ", "MQ",
                         "AC", "DC", "LC", "QC", "VC", "CC", "QU", "UC", "GG", "GP", "PF", "GF", "DF", "SR", "LR",
                         "DR", "LH", "UA", "RR", "PR", "TR", "LM", "QM", "IA", "HL", "PS", "SK", "PW", "LD", "GL"};
  for (uint32_t level : {2u, 0u}) {
    ASSERT_NE(open_release(2, level), 0u);
    for (const char* c : codes)
      for (bool answer : {false, true}) {
        SCOPED_TRACE(testing::Message() << c << " level " << level << (answer ? " answer" : " request"));
        Bytes b = filled(rb_code(c[0], c[1]), 29696, answer);
        const Bytes sent = b;
        co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
        co_xlate_rb(ctx(), b.data(), XLAT_FROM_NETWORK);
        EXPECT_EQ(b, sent);
      }
    rbh_exit_proc(ctx(), 1);
  }
}

TEST_F(BackLevelWireTest, CatalogLocationAndLogQueryAreTurned) {
  ASSERT_NE(open_release(2, 2), 0u);
  struct Case {
    uint16_t code;
    size_t field;
    bool answer;
  } cases[] = {{RB_GET_CAT_LOC, 2568, true}, {RB_QUERY_LOG, 184, false}, {RB_QUERY_LOG, 344, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Bytes b = filled(c.code, 2572, c.answer);
    bytes::store32le(b.data() + c.field, 0x11223344);
    co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
    EXPECT_EQ(b[c.field], c.code == RB_QUERY_LOG ? 0x11 : 0x33);  // first byte most significant
  }
}

TEST_F(BackLevelWireTest, Release31ListsTurnAtTheirOwnOffsets) {
  ASSERT_NE(open_release(3, 1), 0u);
  struct Case {
    uint16_t code;
    size_t count, current;
  } cases[] = {{RB_LIST_ENTRY, 562, RB_LE_COUNT}, {rb_code('L', 'S'), 560, RB_LS_COUNT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Bytes b(29696, 0);
    bytes::store16le(b.data(), c.code);
    bytes::store16le(b.data() + RB_OFF_LENGTH, 29696);
    bytes::store16le(b.data() + c.count, 0x0102);
    bytes::store16le(b.data() + c.current, 0x0304);
    b[27] = 1;
    co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
    EXPECT_EQ(b[c.count], 0x01);
    EXPECT_EQ(b[c.count + 1], 0x02);
    EXPECT_EQ(b[c.current], 0x04);  // the current place is no field of release 3.1
  }
}

}  // namespace
