// Classification of Agent Objects, the correlator's forms and zones, and
// the address services: targets, local flags and servers of DSU names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ng/kvxno/tests/no_testenv.h"

namespace {

using namespace no_test;
using namespace ao_writer;

using Classify = NoTest;

// The class follows from the first id, and under X'1212' from the inner one; a broken report-to
// address leaves an X'1530' object a command. In the 7-byte unit the outer LL is true, 4 + 3
// bytes, but the inner LL says 4 with only 3 bytes left, hence malformed.
TEST_F(Classify, ByTheFirstIdAndTheInnerVectorOfAnMsUnit) {
  // An LT's length counts its own two header bytes: this agent has length 4, an empty one 2 and
  // one of nine characters 11.
  const Bytes agent = lt(0x05, {'R', 'A'});
  const Bytes to_dsu = lt(0x07, cat({lt(0x08, net(ctx(), "NET3")), lt(0x09, net(ctx(), "SRV3"))}));
  const Bytes user = lt(0x0A, cat({lt(0x0B, net(ctx(), "OPS")), lt(0x0C, net(ctx(), "ANN"))}));
  // In the two cases with a refused agent it stands before the DSU inside X'1547', so a walk that
  // stops there must leave the DSU untouched, though the DSU itself is well formed.
  struct Case {
    const char* what;
    Bytes ao;
    uint16_t klass;
    const char* dsu;  // the report-to DSU taken over, or null (left as it was)
  } cases[] = {
      {"an 8-byte MS unit by its inner id", llid(0x1212, llid(0x8050)), EN_CLASS_REQUEST, nullptr},
      {"a 7-byte MS unit", cat({llid(0x1212, {0x00, 0x04, 0x80}), {}}), EN_CLASS_MALFORMED, nullptr},
      {"an activate request", llid(0x1212, llid(0x8066)), EN_CLASS_REQUEST, nullptr},
      {"a change-management report", llid(0x1212, llid(0x0050)), EN_CLASS_REPORT, nullptr},
      {"an error report", llid(0x1212, llid(0x1532)), EN_CLASS_REPORT, nullptr},
      {"another inner id", llid(0x1212, llid(0x1730)), EN_CLASS_MALFORMED, nullptr},
      {"a file-services report", llid(0x154A, llid(0x1546, {0x11})), EN_CLASS_FS_REPORT, nullptr},
      {"another first id", llid(0x1549, {1, 2, 3}), EN_CLASS_MALFORMED, nullptr},
      {"X'1530' without X'1547'", llid(0x1530, llid(0x1546, {0x10})), EN_CLASS_COMMAND, nullptr},
      {"X'1530' naming its report-to address",
       llid(0x1530, cat({llid(0x1546, {0x10}), llid(0x1547, cat({lt(0x04, {1}), agent, to_dsu, user}))})),
       EN_CLASS_COMMAND, "NET3"},
      {"a report-to agent of length 2 stops the walk",
       llid(0x1530, cat({llid(0x1546, {0x10}), llid(0x1547, cat({lt(0x05), to_dsu}))})), EN_CLASS_COMMAND, nullptr},
      {"a report-to agent of length 11 stops the walk",
       llid(0x1530, cat({llid(0x1546, {0x10}), llid(0x1547, cat({lt(0x05, Bytes(9, 'A')), to_dsu}))})),
       EN_CLASS_COMMAND, nullptr},
      {"a DSU without its second name",
       llid(0x1530, cat({llid(0x1546, {0x10}), llid(0x1547, lt(0x07, lt(0x08, net(ctx(), "NET3"))))})),
       EN_CLASS_COMMAND, nullptr},
      {"an X'1547' longer than the object", cat({llid(0x1530, llid(0x1546, {0x10})), {}}), EN_CLASS_COMMAND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 'x' marks a buffer as not written. A call that cleared its outputs before finding a
    // complete report-to address would fail the cases without a DSU.
    uint8_t d[16] = {'x'}, u[16] = {'x'}, a[12] = {'x'};
    EXPECT_EQ(en_out_class(ctx(), c.ao.data(), uint16_t(c.ao.size()), d, u, a), c.klass);
    if (c.dsu) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(d), 16), dsu("NET3", "SRV3"));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(u), 16), dsu("OPS", "ANN"));
      // The agent is a four-byte length, low byte first, and then its characters padded with
      // zeros. The length is the LT's own: 4 for the two characters of RA.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 12), std::string("\x04\0\0\0RA\0\0\0\0\0\0", 12));
    } else {
      EXPECT_EQ(d[0], 'x');
      EXPECT_EQ(a[0], 'x');
    }
  }
  // A first LL that is not the number of bytes read.
  const Bytes ao = llid(0x1212, llid(0x8050));
  uint8_t d[16], u[16], a[12];
  // The unit is 8 bytes long and its LL says 8. Passed as 7 bytes, and below as 9, it is
  // malformed, although its inner id would make it a request.
  EXPECT_EQ(en_out_class(ctx(), ao.data(), uint16_t(ao.size() - 1), d, u, a), EN_CLASS_MALFORMED);
  Bytes longer = ao;
  longer.push_back(0);
  EXPECT_EQ(en_out_class(ctx(), longer.data(), uint16_t(longer.size()), d, u, a), EN_CLASS_MALFORMED);
}

using Correlator = NoTest;

// The offset is added for plus and subtracted for minus, carrying through day, month and year:
// 23:45 on 31 December plus 2:30 is 26:15, so 02:15 on 1 January. The EBCDIC and ASCII signs must
// give the same result.
TEST_F(Correlator, FormsAndZonesAsTheRequesterWroteThem) {
  struct Case {
    const char* what;
    Bytes when;
    uint16_t rc;
    date_time out;
  } cases[] = {
      {"zone Z, 13 bytes", seq_time(9, 2026, 3, 1, 10, 20), 0, {{2026, 3, 1}, {10, 20, 0, 0}}},
      {"ASCII Z", seq_time(9, 2026, 3, 1, 10, 20, {0x5A}), 0, {{2026, 3, 1}, {10, 20, 0, 0}}},
      {"zone + with only 13 bytes", seq_time(9, 2026, 3, 1, 10, 20, {0x4E}), 1, {}},
      {"+02:30 across the year", seq_time(9, 2026, 12, 31, 23, 45, {0x4E, 2, 30}), 0, {{2027, 1, 1}, {2, 15, 0, 0}}},
      {"ASCII +", seq_time(9, 2026, 12, 31, 23, 45, {0x2B, 2, 30}), 0, {{2027, 1, 1}, {2, 15, 0, 0}}},
      {"-00:20 into a leap day", seq_time(9, 1996, 3, 1, 0, 10, {0x60, 0, 20}), 0, {{1996, 2, 29}, {23, 50, 0, 0}}},
      {"ASCII - by hours", seq_time(9, 2026, 1, 1, 1, 0, {0x2D, 3, 0}), 0, {{2025, 12, 31}, {22, 0, 0, 0}}},
      {"offset hours of 24", seq_time(9, 2026, 3, 1, 10, 20, {0x4E, 24, 0}), 1, {}},
      {"offset minutes of 60", seq_time(9, 2026, 3, 1, 10, 20, {0x60, 1, 60}), 1, {}},
      {"an unknown zone", seq_time(9, 2026, 3, 1, 10, 20, {0x41}), 1, {}},
      {"month 13", seq_time(9, 2026, 13, 1, 10, 20), 1, {}},
      {"29 February of 2026", seq_time(9, 2026, 2, 29, 10, 20), 1, {}},
      {"minute 60", seq_time(9, 2026, 3, 1, 10, 60), 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes corr = ao_writer::correlator(ctx(), "NET2", "SRV2", c.when);
    ASSERT_EQ(parse_correlator(corr), c.rc);
    // After a refusal the parsed fields have no expected value, so only the return code counts.
    if (c.rc) continue;
    EXPECT_EQ(w()->corr.seq, 9u);
    const date_time& got = w()->corr.when;
    // Year, month and day are compared together as four bytes; the message prints them because
    // memcmp tells only that they differ.
    EXPECT_EQ(std::memcmp(&got.date, &c.out.date, 4), 0) << got.date.year << "-" << int(got.date.month) << "-"
                                                         << int(got.date.day);
    EXPECT_EQ(got.time.hour, c.out.time.hour);
    EXPECT_EQ(got.time.minute, c.out.time.minute);
  }
}

// Names come out as eight bytes padded with zeros, and a name of EBCDIC blanks comes out empty.
// The unknown LT X'77' before the time must not end the walk.
TEST_F(Correlator, NamesAgentAndWhatIsSkipped) {
  const Bytes when = seq_time(5, 2026, 3, 1, 10, 20);
  // A requester RGN of 3 characters, a DGN of blanks, no agent: the origin's.
  const Bytes blanks = lt(0x03, cat({lt(0x01, Bytes(8, 0x40)), lt(0x02, net(ctx(), "JO"))}));
  Bytes corr = llid(0x1549, cat({pair(ctx(), 0x01, "NT2", "SRV2"), blanks, lt(0x77, {1, 2}), when}));
  ASSERT_EQ(parse_correlator(corr), 0) << log();
  EXPECT_EQ(std::string(w()->corr.rgn, 8), std::string("NT2\0\0\0\0\0", 8));
  EXPECT_EQ(std::string(w()->corr.dgn, 8), std::string(8, '\0'));
  EXPECT_EQ(std::string(w()->corr.den, 2), "JO");
  EXPECT_EQ(w()->corr.agent_len, 3) << "the secure-list entry's origin agent";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w()->corr.agent), 3), "AG2");

  corr = llid(0x1549, cat({pair(ctx(), 0x01, "NET2", "SRV2"), lt(0x04, {0x23, 0xF0, 0xF0, 0xF0}), when}));
  ASSERT_EQ(parse_correlator(corr), 0);
  // Here the length counts the agent's characters alone, without the LT header; the origin's agent
  // does not replace one that the correlator names.
  EXPECT_EQ(w()->corr.agent_len, 4);

  // The LL is true, but three bytes cannot hold both an LL and an id.
  const Bytes too_short = {0x00, 0x03, 0x15};
  EXPECT_EQ(parse_correlator(too_short), 1);
  EXPECT_TRUE(logged("KVXEN045E"));
  corr = llid(0x1549, when);
  EXPECT_EQ(parse_correlator(corr), 1) << "no requester";
}

using Addresses = NoTest;

// A lookup that finds a target answers 1 and sets both the text and the flag; one that finds none
// answers 0 and changes neither.
TEST_F(Addresses, TargetsServersAndLocalFlags) {
  char text[64] = "";
  // 9 is neither flag value, so it shows whether the call wrote the flag.
  uint16_t local = 9;
  EXPECT_EQ(en_out_get_alias(ctx(), &local, dsu("NET2", "PC2").data(), text), 1);
  EXPECT_STREQ(text, "PC2");
  EXPECT_EQ(local, 0);
  EXPECT_EQ(en_out_get_alias(ctx(), &local, dsu("NETA", "SRV1").data(), text), 1);
  EXPECT_STREQ(text, "ws1");
  EXPECT_EQ(local, 0) << "this server";
  EXPECT_EQ(en_out_get_alias(ctx(), &local, dsu("", "PCL").data(), text), 1);
  EXPECT_EQ(local, 1) << "a local target of this server";
  std::strcpy(text, "kept");
  local = 9;
  EXPECT_EQ(en_out_get_alias(ctx(), &local, dsu("NET9", "NONE").data(), text), 0);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(local, 9);

  // The flag matters only when no target is found: it then decides whether the second name repeats
  // the network name or stays empty.
  struct Case {
    const char* what;
    std::string dsu;
    uint16_t flag;
    std::string server;
  } cases[] = {
      {"a target behind its server", dsu("NET2", "PC2"), 1, dsu("NET2", "SRV2")},
      {"the same without the flag", dsu("NET2", "PC2"), 0, dsu("NET2", "SRV2")},
      {"no target, flag clear: the network name twice", dsu("NET9", "NONE"), 0, dsu("NET9", "NET9")},
      {"no target, flag set: the network name alone", dsu("NET9", "NONE"), 1, dsu("NET9", "")},
  };
  for (const Case& c : cases) {
    // Left unset on purpose: all 16 bytes are compared, so the call has to fill both names, the
    // empty one too.
    char out[16];
    en_out_get_server(ctx(), c.flag, c.dsu.data(), out);
    EXPECT_EQ(std::string(out, 16), c.server) << c.what;
  }
}

// One entry is addressed twice, as a fetch and as a store, and the two ends change places: the
// destination is NETA SRV1 for the fetch and NET2 SRV2 for the store, with the partner text naming
// the opposite end.
TEST_F(Addresses, AFetchNamesTheDestinationsNetworkNameTwiceAsItsServer) {
  std::vector<uint8_t> sl = entry(correlator());
  // The type is written straight into the queue entry, as no translation runs here to set it.
  bytes::store16le(w()->qe + EN_QE_TYPE, QE_TYPE_FETCH);
  ASSERT_EQ(en_out_req_dest(ctx(), sl.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w()->addr_block), 16), dsu("NETA", "NETA"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w()->addr_hdr + 16), 16), dsu("NETA", "SRV1"));
  EXPECT_STREQ(w()->partner_text, "SRV2");
  // The second call works on the same areas, so what the fetch left there must be overwritten.
  bytes::store16le(w()->qe + EN_QE_TYPE, QE_TYPE_STORE);
  ASSERT_EQ(en_out_req_dest(ctx(), sl.data()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w()->addr_hdr + 16), 16), dsu("NET2", "SRV2"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(w()->addr_block + 20), 8), std::string("SRV1\0\0\0\0", 8));
  EXPECT_STREQ(w()->partner_text, "ws1");
}

}  // namespace
