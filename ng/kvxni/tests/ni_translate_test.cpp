// The translation of kvxni entries into Agent Objects and secure-list
// entries: the requests and their options as a table, the reports with the
// edge cases of their status and names, the writers, the correlator and the
// addressing; entries that cannot leave as they are abandoned.
#include <gtest/gtest.h>

#include <functional>

#include "ng/kvxni/tests/ni_testenv.h"

namespace {

using namespace ni_test;

class Translate : public NiTest {};

// A row sets fields by offset, translates, and checks the Agent Object bytes, the state and the
// four-byte src and tgt. The lengths in those bytes count themselves: in the first row X'0010' = 4
// for its own head + 5 for X'1546' + 7 for X'1547'. In the install row X'81' has length X'11' = 2
// + 5 options of 3 bytes, so a sixth option slipping in would break the match.
TEST_F(Translate, RequestsBecomeTheirAgentObjectsAndServerInstructions) {
  struct Case {
    const char* what;
    uint16_t type;
    // Offset in the entry and the 16-bit value stored there. In the activate row the value 255
    // stands for an option that is not given, so no bytes appear for it.
    std::vector<std::pair<uint16_t, uint16_t>> fields;
    Bytes ao;        // empty: checked by `has`
    Bytes has;       // bytes the Agent Object holds
    Bytes lacks;     // bytes it must not hold
    int16_t state;
    Bytes src, tgt;
  } cases[] = {
      {"send, type 2, replace, compress", 9, {{1922, 2}, {1920, 1}, {1924, 1}, {1926, 0}},
       {0x00, 0x10, 0x15, 0x30, 0x00, 0x05, 0x15, 0x46, 0x10, 0x00, 0x07, 0x15, 0x47, 0x03, 0x04, 0x01}, {}, {},
       EN_ST_OBJECT, {0x11, 0x30, 0x01, 0x00}, {0x62, 0x10, 0x00, 0x00}},
      {"send, type 3", 9, {{1922, 3}, {1924, 5}, {1926, 1}}, {}, {0x15, 0x30}, {}, EN_ST_OBJECT,
       {0x11, 0x30, 0x02, 0x00}, {0x31, 0x10, 0x01, 0x00}},
      {"retrieve", 10, {{1920, 1}},
       {0x00, 0x13, 0x15, 0x30, 0x00, 0x05, 0x15, 0x46, 0x12, 0x00, 0x0A, 0x15, 0x47, 0x03, 0x02, 0x11, 0x03, 0x04,
        0x11},
       {}, {}, EN_ST_RETRIEVE, {0x11, 0x30, 0x00, 0x00}, {0x62, 0x10, 0x00, 0x00}},
      {"delete", 8, {{1920, 0}}, {}, {0x15, 0x46, 0x10}, {}, EN_ST_DELETE, {0, 0, 0, 0}, {0x41, 0x10, 0x00, 0x00}},
      {"install without extend: no X'50', no X'70'", 1,
       {{2382, 0x30}, {2380, 0x10}, {2384, 0x10}, {2386, 0x20}, {2376, 0x10}, {2378, 0x10}, {2388, 0x20},
        {2396, 0x30}, {2398, 255}},
       {}, {0x80, 0x50, 0x11, 0x81, 0x03, 0x20, 0x30, 0x03, 0x30, 0x20, 0x03, 0x40, 0x10, 0x03, 0x60, 0x10, 0x03, 0x80,
            0x20},
       {0x03, 0x50}, EN_ST_CM, {}, {}},
      {"remove", 2, {{1920, 0x20}, {1922, 0x10}}, {}, {0x08, 0x83, 0x03, 0x60, 0x20, 0x03, 0x80, 0x10}, {}, EN_ST_CM,
       {}, {}},
      {"accept", 3, {}, {0x00, 0x0A, 0x12, 0x12, 0x00, 0x06, 0x80, 0x50, 0x02, 0x85}, {}, {}, EN_ST_CM, {}, {}},
      {"activate without its second option", 4, {{1920, 0x10}, {1922, 255}},
       {0x00, 0x0D, 0x12, 0x12, 0x00, 0x09, 0x80, 0x66, 0x05, 0x81, 0x03, 0x10, 0x10}, {}, {}, EN_ST_AO_ONLY, {}, {}},
      {"initiate with an empty text", 5, {},
       {0x00, 0x20, 0x12, 0x12, 0x00, 0x04, 0x80, 0x68, 0x00, 0x18, 0x17, 0x30, 0x00, 0x05, 0x17, 0x32, 0x01,
        0x00, 0x0F, 0x17, 0x35, 0x00, 0x05, 0x17, 0x36, 0x01, 0x00, 0x06, 0x17, 0x3A, 0x00, 0x01},
       {}, {}, EN_ST_CM, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e(c.type, QE_REQUEST);
    // translate refuses an entry without an address list (KVXEN093E), so rows about quite
    // different fields need one too.
    e.address_list({"PC2"});
    for (auto [off, v] : c.fields) e.u16(off, v);
    if (c.type == 9 || c.type == 10) e.name(EN_QI_FETCH, EN_QI_FETCH_CODE, glob("ACME.EDITOR.PKG"));
    ASSERT_EQ(translate(e), 0) << log();
    // An empty expectation switches its check off. A row with empty src and tgt therefore says
    // nothing about those bytes; it does not claim that they are zero.
    if (!c.ao.empty()) { EXPECT_EQ(ao(), c.ao); }
    if (!c.has.empty()) { EXPECT_TRUE(holds(ao(), c.has)); }
    if (!c.lacks.empty()) { EXPECT_FALSE(holds(ao(), c.lacks)); }
    EXPECT_EQ(w()->state, c.state);
    if (!c.src.empty()) { EXPECT_EQ(Bytes(w()->src, w()->src + 4), c.src); }
    if (!c.tgt.empty()) { EXPECT_EQ(Bytes(w()->tgt, w()->tgt + 4), c.tgt); }
    EXPECT_EQ(w()->sl[EN_SI_REQ_MARK], 1);
    EXPECT_EQ(bytes::load16le(w()->sl + SL_PRESENCE), 7);
    EXPECT_EQ(sl(SL_RPT_SERVICE, 3), Bytes({0xD0, 0x30, 0x20}));
    // The agent is kept as a 16-bit length, two more bytes, then its characters, hence the
    // comparison at +4.
    EXPECT_EQ(bytes::load16le(w()->sl + SL_ORIGIN_AGENT), 4);
    EXPECT_EQ(sl(SL_ORIGIN_AGENT + 4, 4), Bytes({0x23, 0xF0, 0xF0, 0xF0}));
    EXPECT_EQ(sl(792, 4), Bytes({0x24, 0xF0, 0xF0, 0xF0}));
    // The whole address list is the destination list.
    EXPECT_EQ(w()->dest_len, 4 + EN_IN_ADDR_HDR + 28);
    // The destination area of a request starts with the vector's id. In dest_len the 4 is the
    // vector's own head and 28 is the single block for PC2: server 16, name count 2, two bytes,
    // target name 8.
    EXPECT_EQ(bytes::load16le(w()->sl + SL_HDR_LEN), V_ADDRESS_LIST);
  }
}

TEST_F(Translate, RequestOptionsAndCoRequisitesAreWrittenInSlotOrder) {
  Entry e(1, QE_REQUEST);
  e.address_list({"PC2"});
  for (uint16_t off : {2376, 2378, 2380, 2382, 2384, 2386, 2388, 2396, 2398}) e.u16(off, 0x10);
  // X'FF' in the first byte marks a co-requisite slot as unused. Zero would not do, because it is
  // a valid offset and would mean a first token at the start of the name's text. Slots 0 and 3 are
  // then filled, leaving a gap that the writer must step over.
  for (int i = 0; i < 6; ++i) e.fixed[EN_QI_B + 76 * i] = 0xFF;
  e.glob(EN_QI_B, glob("ACME.BASE"));
  e.glob(EN_QI_B + 3 * 76, glob("ACME.LIB"));
  e.u32(2392, 0x10300000);
  // The not-before window: 1998-03-15 08:45 GMT.
  e.fixed[EN_QI_FLAGS] = 0x04;
  e.u16(EN_QI_NOTBEF, 1998), e.fixed[178] = 3, e.fixed[179] = 15, e.fixed[180] = 8, e.fixed[181] = 45;
  e.fixed[183] = 1;
  ASSERT_EQ(translate(e), 0) << log();
  const Bytes a = ao();
  // X'07CE' is 1998, X'030F' the 15th of March and X'082D' 08:45. The inner length 9 covers X'10'
  // and its data, the outer 11 adds the two bytes X'0B0B'.
  EXPECT_TRUE(holds(a, {0x0B, 0x0B, 0x09, 0x10, 0x07, 0xCE, 0x03, 0x0F, 0x08, 0x2D, 0x20}));
  // X'50' and X'70' are the two options that the install row of the previous test must not
  // produce. X'70' takes four bytes where its neighbours take three.
  EXPECT_TRUE(holds(a, {0x03, 0x50, 0x10, 0x03, 0x60, 0x10, 0x04, 0x70, 0x10, 0x00}));
  const Bytes base = lt(0x87, cat(lt(1, net("ACME")), lt(2, net("BASE"))));
  const Bytes lib = lt(0x87, cat(lt(1, net("ACME")), lt(2, net("LIB"))));
  // Gives the position of the first match, or a.size() when there is none. Both names must be
  // asserted as found before their order is compared, or a missing second name would still count
  // as coming later.
  const auto at = [&](const Bytes& b) { return std::search(a.begin(), a.end(), b.begin(), b.end()) - a.begin(); };
  ASSERT_LT(at(base), long(a.size()));
  ASSERT_LT(at(lib), long(a.size()));
  EXPECT_LT(at(base), at(lib));
  // The leading big-endian length covers the whole object including itself, so a vector appended
  // without updating it fails here.
  EXPECT_EQ(bytes::load16be(a.data()), a.size());
  EXPECT_EQ(w()->cm_parm, 0x10300000u);
}

// The entry is translated twice. The second pass changes a few fields of the same entry, so
// whatever the first pass left in the work area must not show in its result.
TEST_F(Translate, ReportsCarryStatusNamesClassAndTheirConditionReport) {
  // An install report, status 2, every optional field 255.
  Entry e(Q_INSTALL_RPT, QE_REPORT);
  e.address_list({"PC2"});
  e.u16(EN_QI_B, 2);
  // 255 means not given: X'82' then holds just the status and the two values set below, 2 + 4 + 3
  // + 3 = 12 bytes (X'0C').
  for (uint16_t off : {466, 468, 470, 474}) e.u16(EN_QI_B + off, 255);
  e.u16(EN_QI_B + 476, 0x11), e.u16(EN_QI_B + 478, 0x12);
  e.u32(EN_QI_B + 488, 7);
  // Name vectors are plain runs of 76-byte names without a count, so the size alone tells that
  // this one holds two.
  Bytes back(2 * 76), deleted(76);
  dc_glob g = glob("OLD.ONE");
  std::memcpy(back.data(), &g, 76);
  g = glob("OLD.TWO");
  std::memcpy(back.data() + 76, &g, 76);
  g = glob("GONE");
  std::memcpy(deleted.data(), &g, 76);
  e.vector(V_BACK_NAMES, back);
  e.vector(V_DELETED_NAMES, deleted);
  ASSERT_EQ(translate(e), 0) << log();
  Bytes a = ao();
  EXPECT_TRUE(holds(a, {0x0C, 0x82, 0x04, 0x10, 0x28, 0x00, 0x03, 0x20, 0x11, 0x03, 0x30, 0x12}));
  // The event time has a one-byte year, 26, unlike the correlator, which writes 2026 in two bytes
  // as X'07EA'.
  EXPECT_TRUE(holds(a, {0x0A, 0x01, 0x08, 0x10, 26, 12, 29, 11, 5, 9})) << "the event time";
  // X'8E' and X'92' are closed after four bytes. The names follow them as siblings and are not
  // nested inside, so their lengths must not be added to the X'04'.
  const Bytes names = cat(cat(Bytes{0x04, 0x8E, 0x02, 0x10}, lt(0x90, cat(lt(1, net("OLD")), lt(2, net("ONE"))))),
                          cat(lt(0x90, cat(lt(1, net("OLD")), lt(2, net("TWO")))),
                              cat(Bytes{0x04, 0x92, 0x02, 0x10}, lt(0x94, lt(1, net("GONE"))))));
  EXPECT_TRUE(holds(a, names));
  EXPECT_TRUE(holds(a, {0x06, 0x96, 0, 0, 0, 7})) << "the class";
  EXPECT_EQ(w()->sl[EN_SI_REQ_MARK], 0);
  // A report carries 32 bytes of destination data in place of the address list, starting with the
  // DSU: two names of 8 bytes, padded with zeros.
  EXPECT_EQ(w()->dest_len, 32);
  EXPECT_EQ(sl(SL_HDR_LEN, 16), Bytes({'N', 'E', 'T', '2', 0, 0, 0, 0, 'S', 'R', 'V', '2', 0, 0, 0, 0}));
  EXPECT_EQ(sl(SL_ORIGIN_DSU, 16), Bytes({'N', 'E', 'T', '2', 0, 0, 0, 0, 'P', 'C', '2', 0, 0, 0, 0, 0}))
      << "a report comes from its target";

  // A co-requisite MCODE name suppresses the class; a sense adds the SNACR.
  e.glob(EN_QI_B + 8, glob("MCODE.FIX"));
  e.u16(EN_QI_B + 4, 0x0810), e.u16(EN_QI_B + 6, 0x0001);
  e.fixed[EN_QI_B + 496] = 0xFF;
  ASSERT_EQ(translate(e), 0) << log();
  a = ao();
  EXPECT_FALSE(holds(a, {0x06, 0x96, 0, 0, 0, 7}));
  // The two 16-bit sense halves are written high first, and X'06' = 2 + 4 bytes of sense.
  EXPECT_TRUE(holds(a, {0x15, 0x32, 0x06, 0x7D, 0x08, 0x10, 0x00, 0x01, 0x02, 0x08}));
  EXPECT_EQ(bytes::load16be(a.data()), a.size());
}

// The same activation report type gives X'0066' for status 4 (accepted) and X'0067' for status 0
// (done), so the status picks the vector as well as the value inside it. Status 7 has no mapping
// and goes out as X'07'.
TEST_F(Translate, ActivationGeneralAndAutoregistrationReports) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<std::pair<uint16_t, uint16_t>> fields;
    Bytes has;
  } cases[] = {
      {"activation accepted", Q_ACTIVATE_RPT, {{1920, 4}}, {0x00, 0x66, 0x0A, 0x01}},
      {"activation accepted, status 4", Q_ACTIVATE_RPT, {{1920, 4}}, {0x07, 0x82, 0x03, 0x10, 0x10, 0x02, 0x14}},
      {"activation done", Q_ACTIVATE_RPT, {{1920, 0}}, {0x08, 0x82, 0x03, 0x10, 0x10, 0x03, 0x20, 0x20}},
      {"activation done, X'0067'", Q_ACTIVATE_RPT, {{1920, 0}}, {0x00, 0x67}},
      {"store report failed, retry", Q_STORE_RPT, {{1920, 2}, {1930, 1}, {1928, 1}},
       {0x15, 0x4A, 0x00, 0x05, 0x15, 0x46, 0x11, 0x00, 0x05, 0x15, 0x48, 0xD4}},
      {"store report done", Q_STORE_RPT, {{1920, 0}}, {0x00, 0x05, 0x15, 0x48, 0x40}},
      {"status 7 unmapped", Q_ACCEPT_RPT, {{1920, 7}}, {0x05, 0x86, 0x03, 0x10, 0x07}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e(c.type, QE_REPORT);
    e.address_list({"PC2"});
    for (auto [off, v] : c.fields) e.u16(off, v);
    ASSERT_EQ(translate(e), 0) << log();
    EXPECT_TRUE(holds(ao(), c.has));
    EXPECT_EQ(w()->state, EN_ST_AO_ONLY);
  }
  // Autoregistration of kind 4, "X_Y": RGN Y, REN X, the whole name first.
  Entry e(Q_AUTOREG_RPT, QE_REPORT);
  e.address_list({"PC2"});
  Bytes a(21744, 0);
  // Byte 0 is the kind, byte 8 the validity mark (1 valid; 2 is refused below), and the name
  // starts at 16.
  a[0] = 4, a[8] = 1;
  std::memcpy(&a[16], "PCNEW_NETX", 10);
  e.vector(V_AUTOREG_VECTOR, a);
  ASSERT_EQ(translate(e), 0) << log();
  // The name is split at the underscore and the halves change places: "PCNEW_NETX" gives token 1
  // NETX and token 2 PCNEW.
  const Bytes pair = lt(0x10, cat(lt(1, net("NETX")), lt(2, net("PCNEW"))));
  EXPECT_TRUE(holds(ao(), {0x03, 0x10, 0x20}));
  EXPECT_TRUE(holds(ao(), cat(pair, cat(lt(0x20, net("PCNEW_NETX")), lt(0x30, net("NETX"))))));
  EXPECT_TRUE(holds(ao(), {0x03, 0x40, 0x01, 0x03, 0x50, 0x01}));
  EXPECT_TRUE(holds(ao(), {0x03, 0x30, 0x00}));
  // Marked as not valid: not translated.
  a[8] = 2;
  // The vector is replaced in place. Adding another would leave the valid one in the entry as
  // well.
  e.vectors.back().second = a;
  EXPECT_EQ(translate(e), 1);
}

// Calls the writers directly on a hand-made name. Its 76 bytes are 11 token offsets and 65 bytes
// of text.
TEST_F(Translate, WritersCutNothingAndSkipAbsentTokens) {
  names();
  uint8_t g[76];
  std::memset(g, 0xFF, 11);
  std::memset(g + 11, 0, 65);
  // Tokens 1, 2 and 4 start at text offsets 0, 4 and 8. X'FE' and X'FF' both mean no token, and
  // the written id is the token's position, so CCC gets 4 and the ids are not closed up.
  g[0] = 0, g[1] = 4, g[2] = 0xFE, g[3] = 8;
  std::memcpy(g + 11, "AAA\0BBB\0CCC", 11);
  uint8_t buf[64] = {};
  w()->out = {buf, sizeof buf, 0, false};
  ASSERT_EQ(en_in_name_put(ctx(), reinterpret_cast<const dc_glob*>(g)), 0);
  EXPECT_EQ(Bytes(buf, buf + w()->out.pos), cat(cat(lt(1, net("AAA")), lt(2, net("BBB"))), lt(4, net("CCC"))));
  // A name list of 152 bytes is two names; of 150 one.
  for (auto [total, count] : {std::pair{152, 2}, std::pair{150, 1}}) {
    // The count is the whole number of 76-byte names: 152 / 76 = 2, while 150 leaves 74 bytes
    // after the first name, which are ignored. One name takes 2 + 3 * 5 = 17 bytes.
    uint8_t names2[152];
    std::memcpy(names2, g, 76), std::memcpy(names2 + 76, g, 76);
    w()->out = {buf, sizeof buf, 0, false};
    en_in_namelist_put(ctx(), names2, uint16_t(total), 0x94);
    EXPECT_EQ(w()->out.pos, count * (2 + 3 * 5)) << total;
  }
  // A writer that would pass its buffer's end marks it full.
  w()->out = {buf, 8, 0, false};
  // A token needs 5 bytes, so the first fits in 8 and the second does not.
  en_in_name_put(ctx(), reinterpret_cast<const dc_glob*>(g));
  EXPECT_TRUE(w()->out.full);
  for (auto [s, b] : {std::pair{0, 0x10}, {1, 0x20}, {2, 0x28}, {3, 0x30}, {4, 0x40}, {7, 0x07}})
    EXPECT_EQ(en_rpt_status(uint16_t(s)), b) << s;
}

TEST_F(Translate, TheCorrelatorNamesTheRequesterAndTheHopCountGrowsOnlyWhenForwarded) {
  Entry e(4, QE_REQUEST);
  e.address_list({"PC2"});
  ASSERT_EQ(translate(e), 0) << log();
  const uint16_t len = bytes::load16le(w()->sl + EN_SI_CORR_LEN);
  const Bytes corr = sl(EN_SI_CORR, len);
  // The correlator carries its length big-endian, the entry repeats it little-endian, and the two
  // must agree.
  EXPECT_EQ(bytes::load16be(corr.data()), len);
  EXPECT_EQ(bytes::load16be(corr.data() + 2), 0x1549);
  EXPECT_TRUE(holds(corr, lt(1, cat(lt(1, net("NETA")), lt(2, net("SRV1"))))));
  // The 16-byte user field is cut after 8 bytes, blank included: "ADMIN JO" and "BX".
  EXPECT_TRUE(holds(corr, lt(3, cat(lt(1, net("ADMIN JO")), lt(2, net("BX"))))))
      << "the user as DGN and DEN";
  // Length 15 = 2 + a four-byte number + 9 bytes of time, here 2026-12-29 10:20:30.
  EXPECT_TRUE(holds(corr, {0x0F, 0x02, 0, 0, 0x12, 0x67, 0x07, 0xEA, 12, 29, 10, 20, 30, 0, 0xE9}));
  EXPECT_EQ(bytes::load16le(w()->sl + SL_HOPS), 0) << "this server is the origin";

  // No user: no X'03' item. Forwarded with hop count 3: 4.
  std::memset(&e.fixed[EN_QI_REQ_ID], 0, 16);
  // The old address list must go first, because the new one names SRV9 as origin and that is what
  // makes this entry a forwarded one.
  e.vectors.clear();
  e.address_list({"PC2"}, "SRV9");
  e.u16(EN_QI_HOPS, 3);
  ASSERT_EQ(translate(e), 0) << log();
  const Bytes corr2 = sl(EN_SI_CORR, bytes::load16le(w()->sl + EN_SI_CORR_LEN));
  // The missing item accounts for the whole difference: 2 + (2 + 8) + (2 + 2) = 16 bytes.
  EXPECT_EQ(corr2.size(), corr.size() - lt(3, cat(lt(1, net("ADMIN JO")), lt(2, net("BX")))).size());
  EXPECT_EQ(bytes::load16le(w()->sl + SL_HOPS), 4);
  EXPECT_EQ(bytes::load16le(w()->sl + SL_ORIGIN), 0);
}

TEST_F(Translate, EntriesThatCannotLeaveAsTheyAreAreNotTranslated) {
  struct Case {
    const char* what;
    uint16_t type;
    std::function<void(Entry&)> change;
    const char* message;
  } cases[] = {
      {"a type that does not leave", 6, [](Entry&) {}, "KVXEN039E"},
      {"a type 23", 23, [](Entry&) {}, "KVXEN039E"},
      {"no address list", 4, [](Entry& e) { e.vectors.clear(); }, "KVXEN093E"},
      {"an unknown send type", 9, [](Entry& e) { e.u16(1922, 7); }, "KVXEN067E"},
      {"an uninstall without name", 13, [](Entry&) {}, "KVXEN123E"},
      {"an uninstall of a change level", 13,
       [this](Entry& e) { e.name(EN_QI_STORE, EN_QI_STORE_CODE, glob("ACME.EDITOR.REF.V2")); }, "KVXEN123E"},
      {"an empty correlator", 4, [](Entry& e) { e.vector(V_CORRELATOR, {}); }, "KVXEN123E"},
      {"a remove report with secondary installs, no names", Q_REMOVE_RPT,
       [](Entry& e) { e.vector(V_SECOND_INSTALL, {1, 0, 2, 0}); }, "KVXEN123E"},
      {"an uninstall report without name", Q_UNINSTALL_RPT, [](Entry&) {}, "KVXEN123E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e(c.type, c.type >= 17 ? QE_REPORT : QE_REQUEST);
    e.address_list({"PC2"});
    // The change runs after the address list is added, so that a row can also take the list away.
    c.change(e);
    // Several rows expect the same KVXEN123E. The search starts at the log's present end so that
    // an earlier row's message cannot satisfy a later one.
    const size_t from = log_size();
    EXPECT_NE(translate(e), 0);
    EXPECT_TRUE(logged(c.message, from)) << log().substr(from);
  }
  // An uninstall of a name without change level leaves.
  Entry e(13, QE_REQUEST);
  e.address_list({"PC2"});
  e.name(EN_QI_STORE, EN_QI_STORE_CODE, glob("ACME.EDITOR"));
  ASSERT_EQ(translate(e), 0) << log();
  EXPECT_TRUE(holds(ao(), lt(0x8A, lt(0x10, cat(lt(1, net("ACME")), lt(2, net("EDITOR")))))));
}

}  // namespace
