// Blocks on the wire (co_xlate_rb): every function code of the server's
// table comes back as it left, for a current, a release-3.1 and a
// release-1.1 session; 'GL' and 'QM' have their integers turned; the
// release-3.1 lists are turned at their own offsets, and a release-3.1 list
// crosses the wire both ways with the answer its client would get on the
// server's own machine.
#include "mora/co/recxlat.h"
#include "mora/db/db_trgtab.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "mora/rh/tests/rh_backlevel_env.h"

namespace {

using namespace rh_test;

class BackLevelWireTest : public RhTest {
 protected:
  uint32_t open_release(uint32_t version, uint32_t level, const char* user = "BOB") {
    Bytes on = on_block(On("T1", user, RB_CLIENT_UI, version, kRemote, std::string(user) == "ALICE" ? kPwdAlice : ""));
    bytes::store32le(on.data() + RB_ON_LEVEL, level);
    on.resize(RB_STUB_BUFFER, 0);
    if (rb_api_stub(ctx(), on.data()) != 0) return 0;
    const uint32_t h = u32(on, RB_OFF_HANDLE);
    if (std::string(user) == "ALICE") {
      Bytes pw = pw_block(ctx(), h, kPwdAlice, RB_NOPW_FLG, co_tcb(ctx())->rbh_scramble_key);
      pw.resize(RB_STUB_BUFFER, 0);
      if (rb_api_stub(ctx(), pw.data()) != 0) return 0;
    }
    return h;
  }
  // A block through the stub in a buffer of the connection server's size.
  Bytes served(Bytes b) {
    const size_t length = b.size();
    b.resize(RB_STUB_BUFFER, 0);
    rb_api_stub(ctx(), b.data());
    b.resize(length);
    return b;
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
  const std::pair<uint32_t, uint32_t> releases[] = {{2, 2}, {2, 0}, {1, 1}};  // current, 3.1, 1.1
  for (const auto& [version, level] : releases) {
    ASSERT_NE(open_release(version, level), 0u);
    for (const char* c : codes)
      for (bool answer : {false, true}) {
        SCOPED_TRACE(testing::Message() << c << " version " << version << " level " << level
                                        << (answer ? " answer" : " request"));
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

// A release-3.1 client on a machine of the other byte order: its 'LE' and
// 'LS' leave it in wire form, are turned back on the server, answered by
// the stub and turned for the way home. The words lie where release 3.1
// has them, the target filter is read as the client meant it, the records
// are turned where the answer holds them, and the client reads the answer
// that a block in its own byte order gets.
TEST_F(BackLevelWireTest, Release31ListsCrossTheWireBothWays) {
  const uint32_t h = open_release(2, 0, "ALICE");
  ASSERT_NE(h, 0u);
  struct Case {
    uint16_t code, type, entry_len;
    size_t count, type_at, len_at, records;
    bool turned;  // the records have integers to turn
  } cases[] = {
      {RB_LIST_ENTRY, RB_LE_TRG_GRP, 300, 562, 564, 566, 570, false},
      {RB_LIST_ENTRIES, DB_TRG, 192, 560, 562, 564, 568, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Bytes host = block(c.code, 29696, h);
    bytes::store16le(host.data() + RB_OFF_LIST_FLAGS, 0x5);  // the whole list in one call
    bytes::store16le(host.data() + c.count, 20);
    bytes::store16le(host.data() + c.type_at, c.type);
    bytes::store16le(host.data() + c.len_at, c.entry_len);
    bytes::store16le(host.data() + 92, 0x00FF);  // the filter: every kind of target
    host[94] = 0xFF;                              // and every mode
    const Bytes direct = served(host);
    ASSERT_TRUE(u16(direct, RB_OFF_RC) == 0 || u16(direct, RB_OFF_RC) == RB_NO_MORE) << u16(direct, RB_OFF_RC);
    const uint16_t n = u16(direct, c.count);
    ASSERT_GT(n, 0);
    // The record of T3, with its server number.
    size_t number = 0;
    for (size_t i = 0; i < n && c.turned; ++i)
      if (text(direct, c.records + i * c.entry_len, 16) == "T3")
        number = c.records + i * c.entry_len + offsetof(TRG_CNTL, srv_num);
    if (c.turned) {
      ASSERT_NE(number, 0u);
      ASSERT_NE(u32(direct, number), 0u);
    }

    Bytes wire = host;
    co_xlate_rb(ctx(), wire.data(), XLAT_TO_NETWORK);  // the client's side
    EXPECT_EQ(bytes::load16be(wire.data() + c.count), 20);
    EXPECT_EQ(bytes::load16be(wire.data() + c.type_at), c.type);
    EXPECT_EQ(bytes::load16be(wire.data() + c.len_at), c.entry_len);
    EXPECT_EQ(bytes::load16be(wire.data() + 92), 0x00FF);
    co_xlate_rb(ctx(), wire.data(), XLAT_FROM_NETWORK);  // the server's side
    EXPECT_EQ(wire, host);
    Bytes answer = served(wire);
    co_xlate_rb(ctx(), answer.data(), XLAT_TO_NETWORK);
    EXPECT_EQ(bytes::load16be(answer.data() + c.count), n);
    EXPECT_EQ(bytes::load16be(answer.data() + c.len_at), c.entry_len);
    EXPECT_EQ(bytes::load16be(answer.data() + RB_OFF_LENGTH), 29696);
    if (c.turned) {
      EXPECT_EQ(bytes::load32be(answer.data() + number), u32(direct, number));
    }
    co_xlate_rb(ctx(), answer.data(), XLAT_FROM_NETWORK);  // back on the client
    EXPECT_EQ(answer, direct);
  }
  rbh_exit_proc(ctx(), 1);
}

}  // namespace
