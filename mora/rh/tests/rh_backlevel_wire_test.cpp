// Blocks on the wire (co_xlate_rb): every function code of the server's
// table comes back as it left, for a current, a release-3.1 and a
// release-1.1 session; 'GL' and 'QM' have their integers turned; the
// back-level lists and release 1's 'PF' are turned at their own offsets,
// a back-level list crosses the wire both ways with the answer its client
// would get in its own byte order, and so do release 1's queue entries,
// a send request's install or initiate data in their vector area included.
#include "mora/co/qentry.h"
#include "mora/co/recxlat.h"
#include "mora/co/vector.h"
#include "mora/db/db_trgtab.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_queues.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/tests/rh_backlevel_env.h"

namespace {

using namespace rh_test;

class BackLevelWireTest : public RhTest {
 protected:
  // A session of the release through the stub: its handle. ALICE proves
  // her password as her release does: in the 'ON' of release 1, by 'PW'
  // after it in later ones.
  uint32_t open_release(uint32_t version, uint32_t level, const char* user = "BOB") {
    const bool alice = std::string(user) == "ALICE";
    Bytes on = on_block(On("T1", user, RB_CLIENT_UI, version, kRemote, alice ? kPwdAlice : ""));
    bytes::store32le(on.data() + RB_ON_LEVEL, level);
    if (version < 2) bytes::store16le(on.data() + RB_OFF_LENGTH, 240);
    on.resize(RB_STUB_BUFFER, 0);
    if (rb_api_stub(ctx(), on.data()) != 0) return 0;
    const uint32_t h = u32(on, RB_OFF_HANDLE);
    if (alice && version >= 2) {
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
  // A block of the code with every byte behind the header set.
  static Bytes filled(uint16_t code, uint16_t length, bool answer) {
    Bytes b(length, 0);
    for (size_t i = RB_COMMON_LEN; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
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

// A display answer's distributions are turned at the integers of their
// entry (DISTN_ENTRY) and nowhere else: their names cross as they stand.
TEST_F(BackLevelWireTest, TheDistributionsOfADisplayAreTurnedAtTheirIntegersOnly) {
  ASSERT_NE(open_release(2, 2), 0u);
  constexpr size_t kReq = offsetof(DISTN_ENTRY, req_id);
  const struct {
    size_t at;
    size_t width;
  } integers[] = {{offsetof(DISTN_ENTRY, dist_id), 4},     {kReq + offsetof(req_id, seq_no), 4},
                  {kReq + offsetof(req_id, recursion_no), 2}, {offsetof(DISTN_ENTRY, dist_status), 2},
                  {offsetof(DISTN_ENTRY, origin), 2},      {offsetof(DISTN_ENTRY, type), 2},
                  {offsetof(DISTN_ENTRY, gfn_used), 2},    {offsetof(DISTN_ENTRY, seq_no), 4},
                  {offsetof(DISTN_ENTRY, date), 2},        {offsetof(DISTN_ENTRY, flags), 4},
                  {offsetof(DISTN_ENTRY, vector), 2},      {offsetof(DISTN_ENTRY, vector_len), 2}};
  Bytes b = filled(RB_DISPLAY_TCQ, static_cast<uint16_t>(RB_DQ_ENTRIES + 2 * DISTN_ENTRY_LEN), true);
  bytes::store16le(b.data() + RB_DQ_COUNT, 2);
  bytes::store16le(b.data() + RB_DQ_ENTRY_LEN, DISTN_ENTRY_LEN);
  const Bytes sent = b;
  co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
  for (size_t k = 0; k < 2; ++k) {
    const size_t entry = RB_DQ_ENTRIES + k * DISTN_ENTRY_LEN;
    std::vector<bool> turned(DISTN_ENTRY_LEN, false);
    for (const auto& f : integers) {
      SCOPED_TRACE(testing::Message() << "entry " << k << " at " << f.at);
      for (size_t i = 0; i < f.width; ++i) {
        EXPECT_EQ(b[entry + f.at + i], sent[entry + f.at + f.width - 1 - i]);
        turned[f.at + i] = true;
      }
    }
    for (size_t i = 0; i < DISTN_ENTRY_LEN; ++i) {
      if (turned[i]) continue;
      EXPECT_EQ(b[entry + i], sent[entry + i]) << "entry " << k << " byte " << i;
    }
  }
}

// Each release's words are turned where its blocks have them, and nothing
// where another layout has a field: release 3.1's lists behind their
// 532-byte selection part; release 1's 'LE' behind 142 bytes (the place of
// release 3.1's words lies in its records), the piece length of its 'PF'
// (its data follows at once, where the current block has its position) and
// the catalog entries of its 'AC', 'QC' and 'LC' in the envelope's form
// (the ccsids at 340 and 342, where the current entry has its local names;
// the current entry's ccsids at 350 and 352 lie in the envelope's).
TEST_F(BackLevelWireTest, BackLevelBlocksTurnAtTheirOwnOffsets) {
  const uint16_t LS = rb_code('L', 'S');
  struct Case {
    uint32_t version, level;
    uint16_t code, length;
    bool answer;
    size_t field, other;
    uint16_t count = 0, entry_len = 0;  // a 'LC' answer's words
  } cases[] = {
      {2, 2, RB_LIST_ENTRY, 29696, false, RB_LE_INDEX, 560},
      {3, 1, RB_LIST_ENTRY, 29696, false, 560, RB_LE_INDEX},
      {3, 1, RB_LIST_ENTRY, 29696, false, 562, RB_LE_COUNT},
      {1, 1, RB_LIST_ENTRY, 4096, false, 170, 560},
      {3, 1, LS, 29696, false, 560, RB_LS_COUNT},
      {1, 1, RB_LIST_ENTRY, 4096, false, 172, 562},
      {1, 1, RB_PUT_TO_SRV, 474, false, 372, 374},
      {1, 1, RB_CAT, 692, false, 32 + 340, 32 + 350},
      {1, 1, RB_MATCH_CAT, 768, true, 104 + 342, 104 + 352},
      {1, 1, RB_MATCH_CAT, 768, true, 764, 104 + 350},
      {1, 1, RB_LIST_CAT, 188 + 2 * 604, true, 188 + 604 + 340, 196 + 604 + 350, 2, 604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " version " << c.version << " field " << c.field);
    ASSERT_NE(open_release(c.version, c.level), 0u);
    Bytes b(c.length, 0);
    bytes::store16le(b.data(), c.code);
    bytes::store16le(b.data() + RB_OFF_LENGTH, c.length);
    bytes::store16le(b.data() + c.field, 0x0102);
    bytes::store16le(b.data() + c.other, 0x0304);
    if (c.count) {
      bytes::store16le(b.data() + 172, c.count);
      bytes::store16le(b.data() + 174, c.entry_len);
    }
    b[27] = c.answer ? 0 : 1;
    co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
    EXPECT_EQ(b[c.field], 0x01);  // first byte most significant
    EXPECT_EQ(b[c.field + 1], 0x02);
    EXPECT_EQ(b[c.other], 0x04);  // no field of this release
    EXPECT_EQ(b[c.other + 1], 0x03);
    rbh_exit_proc(ctx(), 1);
  }
}

// The target filter of a target list: the current one has five fields,
// release 3.1's two (its type and mode masks); the operating-system words
// behind them are turned for the current layout only.
TEST_F(BackLevelWireTest, TheTargetFilterHasTheFieldsOfItsRelease) {
  struct Case {
    uint32_t version, level;
    size_t type_at;
    bool os_turned;
  } cases[] = {{2, 2, RB_LE_TYPE, true}, {3, 1, 564, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " level " << c.level);
    ASSERT_NE(open_release(c.version, c.level), 0u);
    Bytes b(29696, 0);
    bytes::store16le(b.data(), RB_LIST_ENTRY);
    bytes::store16le(b.data() + RB_OFF_LENGTH, 29696);
    b[27] = 1;
    bytes::store16le(b.data() + c.type_at, RB_LE_TRG_GRP);
    bytes::store16le(b.data() + RB_LE_TYPES, 0x0102);
    bytes::store16le(b.data() + RB_LE_OS_LOW, 0x0304);
    co_xlate_rb(ctx(), b.data(), XLAT_TO_NETWORK);
    EXPECT_EQ(bytes::load16be(b.data() + RB_LE_TYPES), 0x0102);
    EXPECT_EQ(bytes::load16be(b.data() + RB_LE_OS_LOW), c.os_turned ? 0x0304 : 0x0403);
    rbh_exit_proc(ctx(), 1);
  }
}

// A back-level client on a machine of the other byte order: its list
// leaves it in wire form, is turned back on the server, answered by the
// stub and turned for the way home. The words lie where its release has
// them, the target filter is read as the client meant it, the records are
// turned where the answer holds them, and the client reads the answer that
// a block in its own byte order gets.
TEST_F(BackLevelWireTest, BackLevelListsCrossTheWireBothWays) {
  struct Case {
    uint32_t version, level;
    uint16_t code, length, type, entry_len;
    size_t count, type_at, len_at, records;
    bool turned;  // the records have integers to turn
  } cases[] = {
      {2, 0, RB_LIST_ENTRY, 29696, RB_LE_TRG_GRP, 300, 562, 564, 566, 570, false},
      {2, 0, RB_LIST_ENTRIES, 29696, DB_TRG, 192, 560, 562, 564, 568, true},
      {1, 1, RB_LIST_ENTRY, 4096, RB_LE_TRG_GRP, 300, 172, 174, 176, 180, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " version " << c.version);
    const uint32_t h = open_release(c.version, c.level, "ALICE");
    ASSERT_NE(h, 0u);
    Bytes host = block(c.code, c.length, h);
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
    EXPECT_EQ(bytes::load16be(answer.data() + RB_OFF_LENGTH), c.length);
    if (c.turned) {
      EXPECT_EQ(bytes::load32be(answer.data() + number), u32(direct, number));
    }
    co_xlate_rb(ctx(), answer.data(), XLAT_FROM_NETWORK);  // back on the client
    EXPECT_EQ(answer, direct);
    rbh_exit_proc(ctx(), 1);
  }
}

// Release 1's queue entries on a client of the other byte order: an 'SR'
// and a 'PR' on their way in, an 'RR' and a 'LR' answer on their way out,
// cross the wire and come back as they left. On the wire the integers of
// release 1.1's fixed part, of its type-specific data by the type and of
// its saved-fields vector are turned where that release has them, the
// vector chain is read from 1604 (1588 in release 1.0's 'PR' and 'RR'),
// and the place of the current entry's request number is left alone.
TEST_F(BackLevelWireTest, ReleaseOneQueueEntriesCrossTheWireBothWays) {
  const uint16_t LR = rb_code('L', 'R');
  struct Case {
    const char* what;
    uint32_t version, level;
    uint16_t code, length;
    bool answer;
    size_t entry;       // the first entry in the block
    uint16_t type;
    size_t type_word;   // a word of its type-specific data (entry offset)
    size_t chain;       // its vector chain (entry offset), 0: none
    bool saved;         // the chain carries the saved-fields vector
    size_t send_word;   // a word of a send request's install or initiate data, 0: none
  } cases[] = {
      {"1.1 SR install", 1, 1, RB_SCHED_REQUEST, 4096, false, RB_SR_ENTRY, Q_INSTALL_REQ, 1000 + 456, 1604, false, 0},
      {"1.1 RR fetch", 1, 1, RB_RCV_REQUEST, 4096, true, RB_RR_ENTRY, QE_TYPE_FETCH, 1000 + 120, 1604, true, 0},
      {"1.1 RR store", 1, 1, RB_RCV_REQUEST, 4096, true, RB_RR_ENTRY, QE_TYPE_STORE, 1000 + 56, 1604, true, 0},
      {"1.1 PR fetch report", 1, 1, RB_PUT_CM_REPORT, 4096, false, RB_PR_ENTRY, Q_FETCH_RPT, 1000 + 134, 1604, true, 0},
      {"1.0 PR install report", 1, 0, RB_PUT_CM_REPORT, 4080, false, RB_PR_ENTRY, Q_INSTALL_RPT, 1000 + 464, 1588,
       true, 0},
      {"1.0 RR install", 1, 0, RB_RCV_REQUEST, 4096, true, RB_RR_ENTRY, Q_INSTALL_REQ, 1000 + 478, 1588, true, 0},
      {"1.1 LR", 1, 1, LR, 4096, true, 100, Q_INSTALL_REQ, 1000 + 456, 0, false, 0},
      // The install or initiate data lies 1,928 bytes into the vector area.
      {"1.1 RR send and install", 1, 1, RB_RCV_REQUEST, 4096, true, RB_RR_ENTRY, Q_SINSTALL_REQ, 1000 + 56, 1604,
       true, 3532 + 456},
      {"1.1 RR send and initiate", 1, 1, RB_RCV_REQUEST, 4096, true, RB_RR_ENTRY, Q_SINITIATE_REQ, 1000 + 56, 1604,
       true, 3532 + 254},
      {"1.0 RR send and install", 1, 0, RB_RCV_REQUEST, 4096, true, RB_RR_ENTRY, Q_SINSTALL_REQ, 1000 + 56, 1588,
       true, 3516 + 478},
  };
  // Entry offsets of words and 32-bit values of release 1.1's fixed part:
  // ng_space, dates' years, superuser, DC_NAMES' file id, data file entry,
  // name kinds and dates; sequence and request numbers, flags. The type
  // (52) is checked by itself.
  constexpr size_t kWords[] = {4, 10, 20, 36, 998, 252, 256, 592, 680, 850, 858, 866};
  constexpr size_t kLongs[] = {12, 16, 56};
  // In the saved-fields vector's data: recursion type, store/fetch word;
  // the request id's sequence number, flags, a file id, a file offset.
  constexpr size_t kSavedWords[] = {142, 314, 688};
  constexpr size_t kSavedLongs[] = {80, 304, 404, 424, 692};
  constexpr size_t kCurrentOnly = 392;  // the current entry's request number
  constexpr uint16_t kFirstLen = 8, kSavedLen = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(open_release(c.version, c.level), 0u);
    Bytes host(c.length, 0);
    bytes::store16le(host.data(), c.code);
    bytes::store16le(host.data() + RB_OFF_LENGTH, c.length);
    host[27] = c.answer ? 0 : 1;
    const size_t entries = c.code == LR ? 2 : 1, entry_len = c.code == LR ? 1604 : c.length - c.entry;
    if (c.code == LR) {
      bytes::store16le(host.data() + 92, static_cast<uint16_t>(entries));
      bytes::store16le(host.data() + 94, static_cast<uint16_t>(entry_len));
    }
    std::vector<std::pair<size_t, size_t>> turned;  // block offset, width
    for (size_t i = 0; i < entries; ++i) {
      const size_t e = c.entry + i * entry_len;
      for (size_t w : kWords) turned.push_back({e + w, 2});
      for (size_t l : kLongs) turned.push_back({e + l, 4});
      turned.push_back({e + c.type_word, 2});
      if (c.send_word) turned.push_back({e + c.send_word, 2});
      for (const auto& [at, width] : turned)
        width == 2 ? bytes::store16le(host.data() + at, 0x0102) : bytes::store32le(host.data() + at, 0x01020304);
      bytes::store16le(host.data() + e + 52, c.type);
      bytes::store32le(host.data() + e + kCurrentOnly, 0x0A0B0C0D);
      if (!c.chain) continue;
      size_t v = e + c.chain;  // a correlator, the saved fields, the end
      bytes::store16le(host.data() + v, V_CORRELATOR);
      bytes::store16le(host.data() + v + 2, kFirstLen);
      v += 4 + kFirstLen;
      if (c.saved) {
        bytes::store16le(host.data() + v, 16);
        bytes::store16le(host.data() + v + 2, kSavedLen);
        for (size_t w : kSavedWords) turned.push_back({v + 4 + w, 2});
        for (size_t l : kSavedLongs) turned.push_back({v + 4 + l, 4});
        for (size_t w : kSavedWords) bytes::store16le(host.data() + v + 4 + w, 0x0102);
        for (size_t l : kSavedLongs) bytes::store32le(host.data() + v + 4 + l, 0x01020304);
        v += 4 + kSavedLen;
      }
      bytes::store16le(host.data() + v, CO_V_END);
    }

    Bytes wire = host;
    co_xlate_rb(ctx(), wire.data(), XLAT_TO_NETWORK);
    for (size_t i = 0; i < entries; ++i) {
      const size_t e = c.entry + i * entry_len;
      EXPECT_EQ(bytes::load16be(wire.data() + e + 52), c.type);
      EXPECT_EQ(bytes::load32le(wire.data() + e + kCurrentOnly), 0x0A0B0C0Du);
    }
    for (const auto& [at, width] : turned) {
      SCOPED_TRACE(at);
      if (width == 2)
        EXPECT_EQ(bytes::load16be(wire.data() + at), 0x0102);
      else
        EXPECT_EQ(bytes::load32be(wire.data() + at), 0x01020304u);
    }
    if (c.chain) {
      EXPECT_EQ(bytes::load16be(wire.data() + c.entry + c.chain), V_CORRELATOR);
      EXPECT_EQ(bytes::load16be(wire.data() + c.entry + c.chain + 2), kFirstLen);
    }
    co_xlate_rb(ctx(), wire.data(), XLAT_FROM_NETWORK);
    EXPECT_EQ(wire, host);
    rbh_exit_proc(ctx(), 1);
  }
}

}  // namespace
