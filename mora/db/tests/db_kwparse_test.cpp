// The keyword text parser: value types, repeating and wildcard rows, the
// special functions, and that every bad line is refused with its message and
// its line number (never stored as a silent zero).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mora/db/db_kwparse.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"

namespace {

struct Rec {
  char text[9];        // type 1, at most 8 characters
  char pad1[3];
  int16_t i16;         // type 2
  uint16_t u16;        // type 3
  int32_t i32;         // type 4
  uint32_t u32;        // type 5
  uint8_t word;        // type 6
  char name[8];        // type 7
  char netid[8];       // type 7, also $ # @
  uint8_t pad2[3];
  char items[3][4];    // type 1, at most 3 occurrences, counter 4
  uint8_t time[4];     // mrx_time_parse
  char hw[2][162];     // hw_parm, counter 1
  char prm[2][62];     // wildcard, prm_prs, counter 3
  char addr[200];      // addr_prs
  char fq[18];         // fqplu_name_parse
  char rr[16];         // rgn_ren_prs
};

constexpr KW_WORD kWords[] = {{"ON", 1}, {"OFF", 2}, {"on", 1}, {"NULL", 0}};

constexpr KW_ROW kTable[] = {
    kw_row("TEXT", KW_STRING, 9, offsetof(Rec, text)),
    kw_row("I16", KW_INT16, 2, offsetof(Rec, i16)),
    kw_row("U16", KW_UINT16, 2, offsetof(Rec, u16)),
    kw_row("I32", KW_INT32, 4, offsetof(Rec, i32)),
    kw_row("U32", KW_UINT32, 4, offsetof(Rec, u32)),
    kw_row("SWITCH", KW_WORD_LIST, 1, offsetof(Rec, word), kWords),
    kw_row("SHORT NAME", KW_NAME, 8, offsetof(Rec, name)),
    kw_row("NETWORK ID", KW_NAME, 8, offsetof(Rec, netid)),
    kw_row("ITEM", KW_STRING, 4, offsetof(Rec, items), nullptr, nullptr, 3, 4),
    kw_row("WINDOW START", KW_SPECIAL_ONLY, 4, offsetof(Rec, time), nullptr, mrx_time_parse),
    kw_row("HARDWARE PARMS", KW_SPECIAL_ONLY, 162, offsetof(Rec, hw), nullptr, hw_parm, 2, 1),
    kw_row("MANAGER ADDRESS", KW_SPECIAL_ONLY, 200, offsetof(Rec, addr), nullptr, addr_prs),
    kw_row("LU NAME", KW_SPECIAL_ONLY, 18, offsetof(Rec, fq), nullptr, fqplu_name_parse),
    kw_row("NEXT DSU", KW_SPECIAL_ONLY, 16, offsetof(Rec, rr), nullptr, rgn_ren_prs),
    kw_row("*", KW_SPECIAL_ONLY, 62, offsetof(Rec, prm), nullptr, prm_prs, 2, 3),
    kw_end(),
};

// Without the wildcard: an unknown keyword is an error.
constexpr KW_ROW kStrict[] = {
    kw_row("TEXT", KW_STRING, 9, offsetof(Rec, text)),
    kw_row("U16", KW_UINT16, 2, offsetof(Rec, u16)),
    kw_row("BAD TYPE", 9, 2, offsetof(Rec, u16)),
    kw_end(),
};

class KwParse : public db_test::DbTest {
 protected:
  uint16_t run(const std::string& text, const KW_ROW* table = kTable, uint32_t length = sizeof(Rec)) {
    buf_ = text;
    return parse(ctx(), DB_SCN, "conn1", table, buf_.data(), &rec_, length);
  }
  Rec rec_{};
  std::string buf_;
};

TEST_F(KwParse, ConvertsEveryValueTypeInAnyLineOrder) {
  const std::string lines[] = {"TEXT:  ABCDEFGH", "I16: -0x10", "U16: 65535", "I32: -2147483648",
                               "U32: 0xFFFFFFFF", "SWITCH: OFF trailing words", "SHORT NAME: AB12",
                               "NETWORK ID: N$#@1"};
  for (bool reversed : {false, true}) {
    rec_ = Rec{};
    std::string text;
    for (int i = 0; i < 8; ++i) text += lines[reversed ? 7 - i : i] + "\n";
    ASSERT_EQ(run(text), 0) << log();
    EXPECT_STREQ(rec_.text, "ABCDEFGH");
    EXPECT_EQ(rec_.i16, -16);
    EXPECT_EQ(rec_.u16, 65535);
    EXPECT_EQ(rec_.i32, INT32_MIN);
    EXPECT_EQ(rec_.u32, 0xFFFFFFFFu);
    EXPECT_EQ(rec_.word, 2);
    EXPECT_EQ(std::string(rec_.name, 4), "AB12");
    EXPECT_EQ(std::string(rec_.netid, 5), "N$#@1");
  }
}

TEST_F(KwParse, EmptyCommentOnlyAndEndOfFileTextsLeaveTheRecordAlone) {
  for (std::string text : {"", "\n\n", "# only a comment\n#U16: 5\n", "\x1aU16: 5\nU16: 6\n", "  \r\n\t\n"}) {
    rec_ = Rec{};
    rec_.u16 = 77;
    EXPECT_EQ(run(text), 0) << text;
    EXPECT_EQ(rec_.u16, 77) << text;
  }
}

TEST_F(KwParse, ALaterLineReplacesTheWholeEarlierValue) {
  ASSERT_EQ(run("TEXT: ABCDEF\nU16: 1\nTEXT: XY\nU16: 2\n"), 0);
  EXPECT_STREQ(rec_.text, "XY");
  EXPECT_EQ(rec_.u16, 2);
}

TEST_F(KwParse, CarriageReturnsAndTrailingBlanksAreNotPartOfTheValue) {
  ASSERT_EQ(run("TEXT: ABC  \r\nU16: 12\r\nSWITCH: on\r\n"), 0);
  EXPECT_STREQ(rec_.text, "ABC");
  EXPECT_EQ(rec_.u16, 12);
  EXPECT_EQ(rec_.word, 1);
}

// Every bad line: the code, the message of its fault, and KVXDB032E naming
// line 2 (line 1 is always good, so the number is checked too).
TEST_F(KwParse, BadLinesAreRefusedWithTheirMessageAndLineNumber) {
  struct Case {
    std::string line;
    const char* message;
    const char* detail;
  } cases[] = {
      {"TEXT: ABCDEFGHI", "KVXDB027E", "at most 8 characters"},
      {"U16: 65536", "KVXDB023E", "from 0 to 65535"},
      {"U16: -1", "KVXDB023E", "from 0 to 65535"},
      {"U16: twelve", "KVXDB023E", "twelve"},
      {"U16: 12abc", "KVXDB023E", "12abc"},
      {"U16:", "KVXDB023E", "U16"},
      {"U16: 08", "KVXDB023E", "08"},
      {"I16: 32768", "KVXDB023E", "from -32768 to 32767"},
      {"I32: 2147483648", "KVXDB023E", "2147483648"},
      {"U32: 4294967296", "KVXDB023E", "4294967296"},
      {"SWITCH: off", "KVXDB025E", "off"},
      {"SHORT NAME: ab12", "KVXDB053E", "ab12"},
      {"SHORT NAME: A$B", "KVXDB053E", "A$B"},
      {"SHORT NAME: ABCDEFGHI", "KVXDB027E", "at most 8 characters"},
      {"WINDOW START: 8h", "KVXDB023E", "8h"},
      {"ITEM: a\nITEM: b\nITEM: c\nITEM: d", "KVXDB026E", "ITEM"},
      {"HARDWARE PARMS: " + std::string(81, 'n') + "=1", "KVXDB027E", "at most 81 characters"},
      {std::string(12, 'p') + ": value", "KVXDB027E", "Target Parameter"},
      {"P1: " + std::string(50, 'v'), "KVXDB027E", "Target Parameter Value"},
      {"NEXT DSU: NETWORK12.REN", "KVXDB027E", "NETWORK12"},
      {"NEXT DSU: NOREN", "KVXDB053E", "NOREN"},
      {"LU NAME: NET.lu", "KVXDB053E", "NET.lu"},
  };
  for (const Case& c : cases) {
    rec_ = Rec{};
    size_t from = log_size();
    std::string text = "U32: 1\n" + c.line + "\n";
    EXPECT_EQ(run(text), DBE_BAD_RECORD) << c.line;
    std::string l = log().substr(from);
    EXPECT_NE(l.find(c.message), std::string::npos) << c.line << "\n" << l;
    EXPECT_NE(l.find(c.detail), std::string::npos) << c.line << "\n" << l;
    bool repeated = std::string(c.message) == "KVXDB026E";
    EXPECT_NE(l.find(repeated ? "KVXDB032E: Line 5 of conn1" : "KVXDB032E: Line 2 of conn1"), std::string::npos)
        << c.line << "\n" << l;
  }
}

TEST_F(KwParse, AKeywordOfNoRowIsRefusedUnlessTheTableHasAWildcard) {
  EXPECT_EQ(run("TEXT: A\nNOSUCH: 1\n", kStrict), DBE_BAD_RECORD);
  EXPECT_TRUE(logged("KVXDB024E: The keyword NOSUCH is not valid"));
  EXPECT_EQ(run("U16: 1\nBAD TYPE: 1\n", kStrict), DBE_BAD_RECORD);
  EXPECT_TRUE(logged("KVXDB028E"));
  // With the wildcard the line is a target parameter.
  ASSERT_EQ(run("NOSUCH: 1\nP2:two words\n"), 0);
  EXPECT_STREQ(rec_.prm[0], "NOSUCH");
  EXPECT_STREQ(rec_.prm[0] + 12, "1");
  EXPECT_STREQ(rec_.prm[1], "P2");
  EXPECT_STREQ(rec_.prm[1] + 12, "two words");
}

TEST_F(KwParse, FieldsBeyondTheCallersLengthAreSkippedWithoutMessage) {
  size_t from = log_size();
  ASSERT_EQ(run("TEXT: ABC\nU32: 9\nSWITCH: ON\n", kTable, offsetof(Rec, u32)), 0);
  EXPECT_STREQ(rec_.text, "ABC");
  EXPECT_EQ(rec_.u32, 0u);
  EXPECT_EQ(rec_.word, 0);
  EXPECT_EQ(log().find("KVXDB0", from), std::string::npos);
}

TEST_F(KwParse, SpecialFunctionsFillTheirFields) {
  std::string addr_line = "MANAGER ADDRESS: " + std::string(150, 'x') + "\n";
  ASSERT_EQ(run("WINDOW START: 08:30\n"
                "HARDWARE PARMS:  CPU = 486 DX\n"
                "HARDWARE PARMS: " + std::string(80, 'n') + "=\n"
                "MANAGER ADDRESS: 1 Main Street\n"
                "MANAGER ADDRESS: Springfield\n"
                "LU NAME: NET1.LU$1\n"
                "NEXT DSU: NET1.SRV1\n"),
            0);
  EXPECT_EQ(rec_.time[0], 8);
  EXPECT_EQ(rec_.time[1], 30);
  EXPECT_STREQ(rec_.hw[0], "CPU ");
  EXPECT_STREQ(rec_.hw[0] + 81, "486 DX");
  EXPECT_EQ(std::strlen(rec_.hw[1]), 80u);
  EXPECT_STREQ(rec_.addr, "1 Main Street\nSpringfield");
  EXPECT_STREQ(rec_.fq, "NET1.LU$1");
  EXPECT_EQ(std::string(rec_.rr, 16), std::string("NET1\0\0\0\0SRV1\0\0\0\0", 16));

  // The address field keeps 199 characters; what does not fit is dropped
  // with a warning, and the parse goes on.
  rec_ = Rec{};
  ASSERT_EQ(run(addr_line + addr_line + "U16: 3\n"), 0);
  EXPECT_EQ(std::strlen(rec_.addr), 199u);
  EXPECT_EQ(rec_.u16, 3);
  EXPECT_TRUE(logged("KVXDB029W"));
}

// Random texts built from the table's own keywords and the characters the
// value forms give meaning to: every one is parsed or refused, none read or
// write outside the text and the record (the sanitizers watch).
TEST_F(KwParse, RandomTextsAreParsedOrRefusedNeverMisread) {
  const char* pieces[] = {"TEXT", "U16", "I32", "SWITCH", "SHORT NAME", "ITEM", "WINDOW START", "HARDWARE PARMS",
                          "MANAGER ADDRESS", "LU NAME", "NEXT DSU", "P", ":", ":", " ", "\t", "\r", "\n", "\n", ".",
                          "=", "0x", "-", "9", "08", "ON", "ABCDEFGH", "#", "\x1a", std::string(90, 'z').c_str()};
  std::string long_piece(90, 'z');
  pieces[std::size(pieces) - 1] = long_piece.c_str();
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (uint32_t n = next() % 40; n > 0; --n) text += pieces[next() % std::size(pieces)];
    rec_ = Rec{};
    uint32_t length = next() % (sizeof(Rec) + 1);
    uint16_t rc = run(text, kTable, length);
    EXPECT_TRUE(rc == 0 || rc == DBE_BAD_RECORD) << rc;
  }
}

}  // namespace
