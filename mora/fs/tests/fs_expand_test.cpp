// Global-name expansion: each rule's result, code, message and inserts, and
// the own network and LU name of &NETID and &LUNAME.
#include <string>
#include <vector>

#include "mora/fs/tests/fs_testenv.h"

namespace {

using fs_test::FsTest;

// Checks fs_expand_name through one helper, expand(), which turns a dotted name into a dc_glob,
// runs the call and packs the code, the expanded text, one kind per token and the flags into a
// Result. The tables of accepted and refused names use it with an own target absent, so the names
// that need one have tests of their own, which set the record first or leave it out deliberately.
class FsExpand : public FsTest {
 protected:
  struct Result {
    uint16_t rc;
    std::string out;
    std::vector<uint8_t> kinds;
    uint16_t flags;
  };
  Result expand(const std::string& name, uint16_t search = 0, uint16_t single = 0) {
    dc_glob in = glob(name), out;
    uint8_t kinds[DC_GLOB_TOKENS] = {};
    uint16_t flags = 0;
    uint16_t rc = fs_expand_name(ctx(), &in, &out, kinds, &flags, search, single);
    // Counts the tokens of the expanded name, not of the input: A.B* goes in with two tokens and
    // comes out with ten, so ten kinds are returned.
    size_t n = co_glob_count(out);
    return {rc, dotted(out), std::vector<uint8_t>(kinds, kinds + n), flags};
  }
};

TEST_F(FsExpand, AcceptedNamesExpandTokenByToken) {
  struct Case {
    const char* name;
    // With search 1 a date or time token becomes * in the output while its kind is kept:
    // A.Y1997M05D01 gives A.* with kind 16. With 0 the text stays.
    uint16_t search;
    const char* out;
    std::vector<uint8_t> kinds;
    // In these cases 1 is set throughout, 2 comes with a typed * or ?, 4 with a date or time under
    // search 1, 8 with (H) or (L), and 0x10 with &SERVER and &TARGET.
    uint16_t flags;
  } cases[] = {
      {"a.b", 0, "A.B", {0, 0}, 1},
      {"A.B#$@_.C?", 0, "A.B#$@_.C?", {0, 0, 0}, 1 | 2},
      {"A.B*", 0, "A.B*.*.*.*.*.*.*.*.*", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1 | 2},
      {"A.B*.", 0, "A.B*", {0, 1}, 1 | 2},  // an empty last token behind a "*" ends the name
      {"A.(H)", 0, "A.*", {0, 2}, 1 | 8},
      {"A.(L).C", 0, "A.*.C", {0, 3, 0}, 1 | 8},
      {"A.Y1997M05D01", 0, "A.Y1997M05D01", {0, 16}, 1},
      {"A.Y1997M05D01", 1, "A.*", {0, 16}, 1 | 4},
      {"A.&DATE.H23M59S59", 0, "A.&DATE.H23M59S59", {0, 4, 32}, 1},
      {"A.&DATE.&TIME", 1, "A.*.*", {0, 4, 8}, 1 | 4},
      {"A.&SERVER.&TARGET", 0, "A.&SERVER.&TARGET", {0, 0xC0, 0xE0}, 1 | 0x10},
      {"A.Y1996M02D29", 0, "A.Y1996M02D29", {0, 16}, 1},    // leap day
      {"A.Y1900M02D29", 0, "A.Y1900M02D29", {0, 16}, 1},    // leap day: no century rule
      {"A.Y19X7M05D01", 0, "A.Y19X7M05D01", {0, 0}, 1},     // a letter among the digits: plain
      {"A.H24M00S0X", 0, "A.H24M00S0X", {0, 0}, 1},         // the same for a time
      {"A.ABCDEFGHIJKLMNOP", 0, "A.ABCDEFGHIJKLMNOP", {0, 0}, 1},  // 16 characters
  };
  for (const auto& c : cases) {
    Result r = expand(c.name, c.search);
    EXPECT_EQ(r.rc, 0) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.kinds, c.kinds) << c.name;
    EXPECT_EQ(r.flags, c.flags) << c.name;
  }
}

TEST_F(FsExpand, RefusedNamesGiveTheirCodeAndMessage) {
  struct Case {
    const char* name;
    uint16_t rc;
    const char* msg;
    // Positions count characters from 1, dots included: the hyphen in A.B-C is at 4. For A.B. the
    // position is 5, one behind its last character, where a token is expected.
    std::vector<std::string> inserts;
  } cases[] = {
      {"A.Y1997M02D29", FS_RC_BAD_DATE, "KVXFS063E", {"A.Y1997M02D29"}},
      {"A.Y1997M13D01", FS_RC_BAD_DATE, "KVXFS063E", {"A.Y1997M13D01"}},
      {"A.Y1997M04D31", FS_RC_BAD_DATE, "KVXFS063E", {"A.Y1997M04D31"}},
      {"A.H24M00S00", FS_RC_BAD_TIME, "KVXFS064E", {"A.H24M00S00"}},
      {"A.H23M60S00", FS_RC_BAD_TIME, "KVXFS064E", {"A.H23M60S00"}},
      {"A.&DATE.Y1997M05D01", FS_RC_TWO_DATES, "KVXFS049E", {"A.&DATE.Y1997M05D01"}},
      {"A.H01M02S03.&TIME", FS_RC_TWO_DATES, "KVXFS049E", {"A.H01M02S03.&TIME"}},
      {"A.&DATE.&DATE", FS_RC_TWO_DATES, "KVXFS049E", {"A.&DATE.&DATE"}},
      {"A.B-C", FS_RC_BAD_CHAR, "KVXFS030E", {"A.B-C", "position 4"}},
      {"A.B*C", FS_RC_BAD_STAR, "KVXFS031E", {"A.B*C", "position 5"}},
      {".A.B", FS_RC_BAD_STAR, "KVXFS031E", {".A.B", "position 1"}},
      {"A..B", FS_RC_BAD_STAR, "KVXFS031E", {"A..B", "position 3"}},
      {"A.B.", FS_RC_BAD_STAR, "KVXFS031E", {"A.B.", "position 5"}},
      {"A.ABCDEFGHIJKLMNOPQ", FS_RC_LONG_TOKEN, "KVXFS033E", {"position 3", "A.ABCDEFGHIJKLMNOPQ"}},
      {"ABC", FS_RC_ONE_TOKEN, "KVXFS042E", {"ABC"}},
      // &DATE reserves the length of a date value: 67 of 65.
      {"AAAAAA.BBBBBB.CCCCCC.DDDDDD.EEEEEE.FFFFFF.GGGGGG.HHHHH.&DATE", FS_RC_TOO_LONG, "KVXFS032E", {"AAAAAA.BBBBBB"}},
  };
  for (const auto& c : cases) {
    size_t from = log_size();
    EXPECT_EQ(expand(c.name).rc, c.rc) << c.name;
    EXPECT_TRUE(logged_with(c.msg, c.inserts, from)) << c.name << ": " << c.msg << " in\n" << log().substr(from);
  }
}

TEST_F(FsExpand, SingleTokenIsAcceptedWhereTheCallerAllowsIt) {
  // The same ABC is refused with FS_RC_ONE_TOKEN in the table above, where single is left at 0.
  Result r = expand("ABC", 0, 1);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "ABC");
}

TEST_F(FsExpand, OwnNetworkAndLuNameReplaceTheirTokens) {
  own_target("NET1", "LU22");
  Result r = expand("&NETID.&LUNAME.F");
  EXPECT_EQ(r.rc, 0);
  // Unlike &DATE or &SERVER, which stay in the text, these two tokens are replaced by their
  // values; only the kinds 0x40 and 0x80 still tell that the tokens were there.
  EXPECT_EQ(r.out, "NET1.LU22.F");
  EXPECT_EQ(r.kinds, (std::vector<uint8_t>{0x40, 0x80, 0}));
}

TEST_F(FsExpand, EmptyNetworkNameIsRefused) {
  own_target("", "LU22");
  EXPECT_EQ(expand("&NETID.F").rc, FS_RC_NO_RGN_REN);
  EXPECT_TRUE(logged_with("KVXFS044E", {"&NETID.F"}));
  // The empty network name matters only to a name that uses it; the LU name from the same record
  // still expands.
  EXPECT_EQ(expand("&LUNAME.F").rc, 0);
}

TEST_F(FsExpand, MissingOwnTargetRecordIsADatabaseFailure) {
  // No own_target call comes before this, so the record itself is absent. That gives the general
  // failure code, not the FS_RC_NO_RGN_REN of a record whose network name is empty.
  EXPECT_EQ(expand("&LUNAME.F").rc, FS_RC_FAILURE);
  EXPECT_TRUE(logged_with("KVXFS025E", {"105"}));
}

}  // namespace
