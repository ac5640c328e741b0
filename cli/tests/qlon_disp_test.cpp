// The display converters in a task of the test process with the command
// line's work area: the texts they give (words from the built catalog),
// where they leave disp_pos, and that nothing passes disp_area's end.
// Dates and times in two locales with TZ pinned to a zone with summer time.
#include "cli/qlon_disp.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "cli/tests/qlon_testenv.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/tests/test_locales.h"

namespace {

using namespace qlon_test;

using Conv = std::function<void(CO_CTX, char**, uint16_t)>;
// Wraps a call in a lambda of the Conv shape; the rows rely on the parameter names ctx, text and
// mode. Several statements may be given, which the ftype rows use to declare their own output.
// Commas inside braces alone would split the macro argument, so a braced value needs parentheses
// around it.
#define CONV(call) [](CO_CTX ctx, char** text, uint16_t mode) { call; }

class QlonDispTest : public QlonTest {
 protected:
  TWS* w() { return tws_of(cl_task()); }
  // One conversion from disp_pos `from` with `mode`; the text it gave.
  std::string conv(const Conv& f, uint16_t mode = 0, uint16_t from = 0) {
    // The start position is set for each conversion, so a row does not depend on where the
    // previous one stopped.
    w()->disp_pos = from;
    // Starting from null shows a converter that never sets its text. The result is returned as a
    // copy, because a later conversion may write over the area.
    char* text = nullptr;
    f(cl_task(), &text, mode);
    EXPECT_NE(text, nullptr);
    return text ? text : "";
  }
};

// Covers how codes map to words when several could apply. Where more than one bit is set the order
// of the tests decides, so target type 0x09 is SERVER and transmission type 0x0C is FOCAL.
TEST_F(QlonDispTest, CodeWordsAndComposedTexts) {
  struct Case {
    const char* name;
    Conv f;
    const char* text;
  };
  // The meaning of zero differs between converters: conv2ext_yesno gives YES for 0 and
  // conv2ext_true_false gives NO. In the status rows the high bits are put in front of the state:
  // 0x62 yields IN DOUBT, PENDING and UNVERIFIED before the text of state 2, while 0x83 yields the
  // text of state 3 alone. A number with all bits set shows as an empty text.
  const Case cases[] = {
      {"allnone 1", CONV(conv2ext_allnone(ctx, 1, text, mode)), "ALL"},
      {"allnone 0", CONV(conv2ext_allnone(ctx, 0, text, mode)), "NONE"},
      {"auth view", CONV(conv2ext_auth(ctx, 1, text, mode, 0)), "VIEW"},
      {"auth queues area", CONV(conv2ext_auth(ctx, 3, text, mode, 2)), "MANAGE"},
      {"auth other area", CONV(conv2ext_auth(ctx, 3, text, mode, 1)), "MODIFY"},
      {"connect low bits", CONV(conv2ext_connect(ctx, 0x0C, text, mode)), "INACTIVE"},
      {"connect other", CONV(conv2ext_connect(ctx, 0x03, text, mode)), "UNKNOWN"},
      {"held set", CONV(conv2ext_held(ctx, 0x08, text, mode)), "HELD"},
      {"held clear is empty", CONV(conv2ext_held(ctx, 0xF7, text, mode)), ""},
      {"tgstat clear", CONV(conv2ext_tgstat(ctx, 0x00, text, mode)), "RELEASED"},
      {"disc mode 3", CONV(conv2ext_disc_mode(ctx, 3, text, mode)), "DISCONNECTED MODE, SERVER REACHABLE"},
      {"disc mode 2", CONV(conv2ext_disc_mode(ctx, 2, text, mode)), "CONNECTED MODE"},
      {"dtnstat 2", CONV(conv2ext_dtnstat(ctx, 2, text, mode)), "SUSPENDED"},
      {"dtnstat 5 as 2", CONV(conv2ext_dtnstat(ctx, 5, text, mode)), "SUSPENDED"},
      {"dtnstat 4", CONV(conv2ext_dtnstat(ctx, 4, text, mode)), "PENDING ACCEPTANCE"},
      {"filter 7", CONV(conv2ext_filter(ctx, 7, text, mode)), "DIAGNOSTIC"},
      {"logno", CONV(conv2ext_logno(ctx, KVXCL806I, text, mode)), "UNVERIFIED/"},
      {"qtype else", CONV(conv2ext_qtype(ctx, 3, text, mode)), "LOCAL DACA"},
      {"tcqstat else", CONV(conv2ext_tcqstat(ctx, 9, text, mode)), "RESYNCHRONIZATION HELD"},
      {"tcstat", CONV(conv2ext_tcstat(ctx, 0x0312, text, mode)), "HELD"},
      {"dacastat", CONV(conv2ext_dacastat(ctx, 0x0312, text, mode)), "RELEASED"},
      {"stsstat", CONV(conv2ext_stsstat(ctx, 0x0312, text, mode)), "NOT STARTED"},
      {"stsstat else", CONV(conv2ext_stsstat(ctx, 0x0512, text, mode)), "NOT AVAILABLE"},
      {"tgttype 0x09 server first", CONV(conv2ext_tgttype(ctx, 0x09, text, mode)), "SERVER"},
      {"tgttype 0x12 mobile before client", CONV(conv2ext_tgttype(ctx, 0x12, text, mode)), "MOBILE"},
      {"tgttype none", CONV(conv2ext_tgttype(ctx, 0xA4, text, mode)), "SINGLE"},
      {"ttype 0x03 pull first", CONV(conv2ext_ttype(ctx, 0x03, text, mode)), "PULL"},
      {"ttype 0x0C focal before manager", CONV(conv2ext_ttype(ctx, 0x0C, text, mode)), "FOCAL"},
      {"ttype 0x04", CONV(conv2ext_ttype(ctx, 0x04, text, mode)), "MANAGER"},
      {"ttype 0x20", CONV(conv2ext_ttype(ctx, 0x20, text, mode)), "DISCONNECTED"},
      {"ttype 0 push", CONV(conv2ext_ttype(ctx, 0x00, text, mode)), "PUSH"},
      {"yesno 0 is yes", CONV(conv2ext_yesno(ctx, 0, text, mode)), "YES"},
      {"true_false 0 is no", CONV(conv2ext_true_false(ctx, 0, text, mode)), "NO"},
      {"true_false 1 is yes", CONV(conv2ext_true_false(ctx, 1, text, mode)), "YES"},
      {"opsys 11", CONV(conv2ext_opsys(ctx, 11, text, mode)), "WINDOWS_NT"},
      {"opsys unknown", CONV(conv2ext_opsys(ctx, 31, text, mode)), "UNKNOWN"},
      {"start mode of a held request", CONV(conv2ext_start_mode(ctx, 2, text, mode)), "MANUAL"},
      {"start mode of a released request", CONV(conv2ext_start_mode(ctx, 1, text, mode)), "AUTOMATIC"},
      {"ulong all ones", CONV(conv2ext_ulong(ctx, 0xFFFFFFFFu, text, mode)), ""},
      {"ulong 0", CONV(conv2ext_ulong(ctx, 0, text, mode)), "0"},
      {"ushort all ones", CONV(conv2ext_ushort(ctx, 0xFFFF, text, mode)), ""},
      {"ushort 65534", CONV(conv2ext_ushort(ctx, 65534, text, mode)), "65534"},
      {"gntoken 7", CONV(conv2ext_gntoken(ctx, 7, text, mode)), "7"},
      {"recfmt 3", CONV(conv2ext_recfmt(ctx, 3, text, mode)), "3"},
      // File types: a class word, the raw form, the plan word.
      {"ftype data", CONV(uint16_t w = 9; conv2ext_ftype(ctx, 0x20100000, text, mode, 0, &w)), "FLAT DATA"},
      {"ftype raw", CONV(uint16_t w = 9; conv2ext_ftype(ctx, 0x20100000, text, mode, 1, &w)), "0x20100000"},
      {"ftype raw zero", CONV(uint16_t w = 9; conv2ext_ftype(ctx, 0, text, mode, 1, &w)), "0x00000000"},
      {"ftype plan", CONV(uint16_t w = 9; conv2ext_ftype(ctx, 0x00801050, text, mode, 0, &w)), "PLAN"},
      {"ftype plan raw 2", CONV(uint16_t w = 9; conv2ext_ftype(ctx, 0x00801050, text, mode, 2, &w)), "PLAN"},
      {"ftype plan raw 1", CONV(uint16_t w = 9; conv2ext_ftype(ctx, 0x00801050, text, mode, 1, &w)), "0x00801050"},
      // Queue-entry types: the transfer forms and their reports.
      {"qetype 9", CONV(conv2ext_qetype(ctx, 9, 0, text, mode)), "STORE"},
      {"qetype 10", CONV(conv2ext_qetype(ctx, 10, 0, text, mode)), "FETCH"},
      {"qetype 10 send first", CONV(conv2ext_qetype(ctx, 10, 0xC3, text, mode)), "SEND"},
      {"qetype 9 unc retrieve before send", CONV(conv2ext_qetype(ctx, 9, 0xC0, text, mode)), "UNCATALOGED RETRIEVE"},
      {"qetype 25", CONV(conv2ext_qetype(ctx, 25, 0, text, mode)), "STORE REPORT"},
      {"qetype 26", CONV(conv2ext_qetype(ctx, 26, 0, text, mode)), "FETCH REPORT"},
      {"qetype 5 unc", CONV(conv2ext_qetype(ctx, 5, 0x200, text, mode)), "UNCATALOGED INITIATE"},
      {"qetype 24 unc", CONV(conv2ext_qetype(ctx, 24, 0x100, text, mode)), "UNCATALOGED DELETE REPORT"},
      {"qetype unknown", CONV(conv2ext_qetype(ctx, 72, 0, text, mode)), "UNKNOWN REQUEST TYPE"},
      // Joined texts.
      {"status flags and state", CONV(conv2ext_status(ctx, 0x62, text, mode)),
       "IN DOUBT/PENDING/UNVERIFIED/INSTALLED REMOVABLY, ACTIVE"},
      {"status verified", CONV(conv2ext_status(ctx, 0x83, text, mode)), "INSTALLED, ACTIVE"},
      {"status 0 with 0x80", CONV(conv2ext_status(ctx, 0x80, text, mode)), "AVAILABLE"},
      {"status 0", CONV(conv2ext_status(ctx, 0x00, text, mode)), "NOT INSTALLED"},
      {"status 14", CONV(conv2ext_status(ctx, 0x8E, text, mode)), "INACTIVE IN THE USER INTERFACE"},
      {"reqstat annotated", CONV(conv2ext_reqstat(ctx, 66, text, 1, mode)), "SCHEDULED, WITH ERRORS"},
      {"reqstat not annotated", CONV(conv2ext_reqstat(ctx, 65, text, 0, mode)), "SCHEDULED"},
      {"reqstat annotate other", CONV(conv2ext_reqstat(ctx, 129, text, 1, mode)), "HELD"},
      // Records and identifiers.
      {"sense", CONV(conv2ext_sense(ctx, 0x0801, 0, text, mode)), "0801:0000"},
      {"catattr 0xC1", CONV(conv2ext_catattr(ctx, 0xC1, text, mode)), "Need not match, Generable, Net ID"},
      {"catattr 0x12", CONV(conv2ext_catattr(ctx, 0x12, text, mode)), "Must match, Not generable, Ordered Date"},
      {"catattr 0x00", CONV(conv2ext_catattr(ctx, 0x00, text, mode)), "0000"},
      {"catattr 0x21 hex only", CONV(conv2ext_catattr(ctx, 0x21, text, mode)), "0x21"},
      {"catattr kind 5", CONV(conv2ext_catattr(ctx, 0x85, text, mode)), "0x85"},
      {"rgnren unterminated", CONV(conv2ext_rgnren(ctx, "NETWORK1X", "TARGET01Y", text, mode)), "NETWORK1.TARGET01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(conv(c.f), c.text) << c.name;
    // Mode 0 leaves the position at the start of the area, whatever the length of the text.
    EXPECT_EQ(w()->disp_pos, 0) << c.name;
  }
}

// A status without a word still gives the caller a text, UNKNOWN, and the number itself goes to
// the log so that it can be traced.
TEST_F(QlonDispTest, UnknownRequestStatusIsLogged) {
  EXPECT_EQ(conv(CONV(conv2ext_reqstat(ctx, 999, text, 1, mode))), "UNKNOWN");
  const std::string log = msg_test::read_file(dir() / "kvxlog");
  EXPECT_NE(log.find("KVXCL967E"), std::string::npos);
  EXPECT_NE(log.find("999"), std::string::npos);
  EXPECT_EQ(log.find("KVXCL989I"), std::string::npos) << "words are never logged";
}

// The mode governs how long a returned text stays valid. The three parts build on one another
// through disp_pos, so their order matters.
TEST_F(QlonDispTest, ModeDecidesWhatBecomesOfTheText) {
  CO_CTX c = cl_task();
  char* first = nullptr;
  char* second = nullptr;
  // 0: the next conversion writes over the text.
  w()->disp_pos = 0;
  conv2ext_yesno(c, 0, &first, 0);
  conv2ext_yesno(c, 1, &second, 0);
  // Both pointers name the same place, so the earlier YES now reads NO. A caller that needs two
  // values at once must not use mode 0 for the first.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "NO");
  // 1: the text stays while the next value of the line is converted.
  conv2ext_yesno(c, 0, &first, 1);
  const uint16_t after_first = w()->disp_pos;
  // A catalog word is written with a lead of 19 characters before it, and the returned pointer
  // lies past that lead. YES therefore takes 19 + 3 + 1 = 23 bytes.
  EXPECT_EQ(after_first, 19 + 3 + 1) << "lead, word, NUL";
  conv2ext_yesno(c, 1, &second, 0);
  EXPECT_STREQ(first, "YES");
  EXPECT_STREQ(second, "NO");
  // 2: the next text continues this one.
  w()->disp_pos = 0;
  conv2ext_ulong(c, 12, &first, 2);
  // The position rests on the NUL of "12", not behind it, so the next text overwrites that NUL and
  // the two join to "12345". Plain numbers have no lead, which is why the position is just 2.
  EXPECT_EQ(w()->disp_pos, 2);
  conv2ext_ushort(c, 345, &second, 0);
  EXPECT_STREQ(first, "12345");
  // Ending the line with mode 0 sets the position back to the start of the area, even though this
  // conversion began at 2.
  EXPECT_EQ(w()->disp_pos, 0);
}

// These four codes have fixed texts that are not built in the area, so they take no room there and
// the mode has no effect on the position.
TEST_F(QlonDispTest, LiteralsLeaveAreaAndPositionAlone) {
  struct Case {
    Conv f;
    const char* text;
  } const cases[] = {
      {CONV(conv2ext_gntoken(ctx, 254, text, mode)), "No token"},
      {CONV(conv2ext_gntoken(ctx, 255, text, mode)), "End token"},
      {CONV(conv2ext_recfmt(ctx, 1, text, mode)), "Fixed"},
      {CONV(conv2ext_recfmt(ctx, 2, text, mode)), "Variable"},
  };
  for (const Case& c : cases) {
    // A fill without a NUL shows any byte written, including a lone terminator.
    std::memset(w()->disp_area, 'z', sizeof w()->disp_area);
    for (uint16_t mode : {0, 1, 2}) {
      EXPECT_EQ(conv(c.f, mode, 7), c.text);
      EXPECT_EQ(w()->disp_pos, 7);
    }
    // The length is given explicitly because the area holds no NUL at this point.
    EXPECT_EQ(std::string(w()->disp_area, sizeof w()->disp_area), std::string(sizeof w()->disp_area, 'z'));
  }
}

TEST_F(QlonDispTest, NothingPassesTheEndOfTheArea) {
  // A text that does not fit is cut at a character boundary before the
  // area's last byte; disp_pos stays inside the area.
  DB_HW_PARM parm{};
  // With 78 letters and a two-byte character the name is 80 bytes long, one more than fits before
  // the area's closing NUL.
  std::memset(parm.name, 'n', 78);
  std::memcpy(parm.name + 78, "\xc3\xa9", 2);  // a two-byte character across the cut
  std::strcpy(parm.value, "v");
  CO_CTX c = cl_task();
  // The cut can respect character boundaries only if the locale treats the bytes as UTF-8; in the
  // "C" locale the two bytes would not form one character.
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  for (uint16_t mode : {0, 1, 2}) {
    // From 1968 the 78 letters reach up to 2045. The two-byte character would take 2046 and 2047,
    // but 2047 is needed for the NUL, so the whole character is dropped.
    w()->disp_pos = 2048 - 80;
    char* text = nullptr;
    conv2ext_hp(c, &parm, &text, mode);
    EXPECT_EQ(std::string(text), std::string(78, 'n')) << "the character that would not fit is left out whole";
    EXPECT_LE(w()->disp_pos, 2047);
  }
  std::setlocale(LC_ALL, "C");
  // A catalog word whose lead is all that fits is an empty text.
  w()->disp_pos = 2047 - 10;
  // Ten bytes remain before the last one, fewer than the 19 of the lead, so no letter of the word
  // can be stored.
  char* text = nullptr;
  conv2ext_yesno(c, 0, &text, 1);
  EXPECT_STREQ(text, "");
  EXPECT_LE(w()->disp_pos, 2047);
  // The second call starts from wherever the first one left the position, which shows that a full
  // area stays usable.
  conv2ext_yesno(c, 0, &text, 1);
  EXPECT_STREQ(text, "");
}

// Checks the composed texts for addresses, compression and request identifiers, with attention to
// fields that fill their whole width and to values that could be mistaken for a format.
TEST_F(QlonDispTest, RecordsAddressesAndCompression) {
  // Places each string at its offset in a zeroed address field. The copies carry no NUL of their
  // own and depend on that zero fill. For SNA the offsets 9, 18 and 27 hold the network, the LU
  // and the mode.
  auto prot = [](uint16_t type, std::initializer_list<std::pair<size_t, const char*>> fields) {
    CFG_PROTOCOL nc{};
    nc.protocol = type;
    for (auto [at, s] : fields) std::memcpy(nc.address + at, s, std::strlen(s));
    return nc;
  };
  // strncpy adds no NUL when the source fills the field; the short names used here are ended by
  // the zeros. The code page 0x1B5 shows up as "0x01b5" in the detailed form.
  auto compress = [](uint8_t kind, const char* name, const char* parms) {
    dc_compress d{};
    d.kind = kind;
    std::strncpy(d.name, name, sizeof d.name);
    std::strncpy(d.parms, parms, sizeof d.parms);
    d.ccsid = 0x1B5;
    return d;
  };
  struct Case {
    const char* name;
    std::function<void(CO_CTX, char**, uint16_t)> f;
    const char* text;
  };
  const CFG_PROTOCOL tcp = prot(1, {{0, "host.example"}});
  // A profile wins over the network and LU names although those are set as well.
  const CFG_PROTOCOL sna_profile = prot(2, {{0, "PROFILE1"}, {9, "NET"}, {18, "LU"}});
  // A mode that begins with a blank counts as absent, so the text has two parts and no trailing
  // dot.
  const CFG_PROTOCOL sna_blank_mode = prot(2, {{9, "NETWORK1"}, {18, "LUNAME01"}, {27, " MODE"}});
  const CFG_PROTOCOL sna_mode = prot(2, {{9, "NET"}, {18, "LU"}, {27, "MODE1"}});
  const CFG_PROTOCOL async = prot(7, {{0, "5551234"}});
  const CFG_PROTOCOL other = prot(5, {{0, "x"}});
  const dc_compress lzw = compress(2, "QLONLZW", ""), own = compress(2, "MYALG", "P1 P2"), none = compress(0, "", ""),
                    sna = compress(1, "A", ""), five = compress(5, "", "");
  DB_TRG_PARM ip{};
  // Twelve bytes without a NUL: the converter has to stop at the end of the field and must not run
  // on into what follows.
  std::memcpy(ip.name, "NAME45678901", 12);  // fills its field
  // The percent signs must come out unchanged, which fails if the value is ever used as a format
  // string.
  std::strcpy(ip.value, "50% off %s");
  const Case cases[] = {
      {"tcp", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_prot(c, tcp, t, m); }, "host.example"},
      {"sna profile", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_prot(c, sna_profile, t, m); }, "PROFILE1"},
      {"sna blank mode", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_prot(c, sna_blank_mode, t, m); },
       "NETWORK1.LUNAME01"},
      {"sna mode", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_prot(c, sna_mode, t, m); }, "NET.LU.MODE1"},
      {"async", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_prot(c, async, t, m); }, "5551234"},
      {"kind 5", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_prot(c, other, t, m); }, ""},
      {"lzw", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_algrthm(c, &lzw, t, m, 1); }, "QLONLZW"},
      {"own", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_algrthm(c, &own, t, m, 0); }, "MYALG P1 P2"},
      {"own detail", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_algrthm(c, &own, t, m, 1); },
       "MYALG P1 P2 (CCSID = 0x01b5)"},
      {"kind 0", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_algrthm(c, &none, t, m, 0); }, "QLONLZW"},
      {"sna", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_algrthm(c, &sna, t, m, 0); }, "SNA"},
      {"sna detail", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_algrthm(c, &sna, t, m, 1); },
       "SNA - prime char is 0x41 == A"},
      {"kind 5", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_algrthm(c, &five, t, m, 0); }, "SNA"},
      {"kind 5 detail", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_algrthm(c, &five, t, m, 1); }, "5"},
      {"ip: a full name field, a value with %", [&](CO_CTX c, char** t, uint16_t m) { conv2ext_ip(c, &ip, t, m); },
       "NAME45678901=50% off %s"},
  };
  // The rows hold lambdas that capture the records above by reference, so those have to stay in
  // scope up to here.
  for (const Case& c : cases) EXPECT_EQ(conv(c.f), c.text) << c.name;

  req_id id{};
  std::strcpy(id.user, "ALICE");
  std::strcpy(id.server, "ws1");
  id.seq_no = 42;
  id.recursion_no = 3;
  EXPECT_EQ(conv([&](CO_CTX c, char** t, uint16_t m) { conv2ext_reqid(c, id, "", t, m); }), "ws1 ALICE 42 3");
  // The sub-identifier is added after a blank when it is not empty; with "" the text ends at the
  // recursion number and has no trailing blank.
  EXPECT_EQ(conv([&](CO_CTX c, char** t, uint16_t m) { conv2ext_reqid(c, id, "SUB1", t, m); }), "ws1 ALICE 42 3 SUB1");
}

class QlonDispDateTest : public QlonDispTest {
 protected:
  void SetUp() override {
    QlonDispTest::SetUp();
    if (IsSkipped()) return;
    // Central European time: summer time from the last Sunday of March.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  // The time zone belongs to the whole process, so it is set to UTC again for the tests that run
  // after this one.
  void TearDown() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    QlonDispTest::TearDown();
  }
  void locale(const char* name) {
    if (!co_testloc::use_locale(name)) GTEST_SKIP() << "locale " << name << " cannot be built";
  }
};

// Covers complete dates and times, the special year values, seconds since 1970 and window ends.
// The July rows fall into summer time and must still show the hour they were given.
TEST_F(QlonDispDateTest, DatesTimesAndWindowsInTheLocalesForm) {
  struct Case {
    const char* locale;
    date_time value;
    const char* datime;
    const char* date;
    const char* time;
  } const cases[] = {
      {"en_US.UTF-8", {{1998, 1, 7}, {13, 5, 9, 0}}, "01/07/98 01:05:09PM", "01/07/98", "01:05:09PM"},
      {"en_US.UTF-8", {{1998, 7, 15}, {12, 0, 0, 0}}, "07/15/98 12:00:00PM", "07/15/98", "12:00:00PM"},
      {"de_DE.UTF-8", {{1998, 7, 15}, {23, 30, 0, 0}}, "15/07/98 23:30:00", "15/07/98", "23:30:00"},
      // Outside the calendar: normalised by the library.
      {"de_DE.UTF-8", {{1998, 4, 31}, {8, 0, 0, 0}}, "01/05/98 08:00:00", "01/05/98", "08:00:00"},
  };
  // Each value is shown three ways, and the combined text must agree with its two parts. 31 April
  // is carried over to 1 May, since April has 30 days.
  for (const Case& c : cases) {
    locale(c.locale);
    const date_time v = c.value;
    EXPECT_EQ(conv([&](CO_CTX x, char** t, uint16_t m) { conv2ext_datime(x, &v, t, m); }), c.datime)
        << c.locale << " " << c.datime;
    EXPECT_EQ(conv([&](CO_CTX x, char** t, uint16_t m) { conv2ext_date(x, &v.date, t, m); }), c.date);
    EXPECT_EQ(conv([&](CO_CTX x, char** t, uint16_t m) { conv2ext_time(x, &v.time, t, m); }), c.time);
  }
  locale("de_DE.UTF-8");
  // Null and never, whatever the time bytes hold; the word starts where
  // the text was asked for.
  for (auto [year, word] : {std::pair<uint16_t, const char*>{0, "NULL"}, {0xFFFF, "NEVER"}}) {
    // Month, day and time are ordinary values here, which shows that the year alone decides
    // between the two words.
    const date_time v{{year, 9, 9}, {9, 9, 9, 0}};
    EXPECT_EQ(conv([&](CO_CTX x, char** t, uint16_t m) { conv2ext_datime(x, &v, t, m); }, 1, 5), word);
    // No lead is counted for these words: NULL ends at 5 + 4 + 1 = 10 and NEVER at 11.
    EXPECT_EQ(w()->disp_pos, 5 + std::strlen(word) + 1);
  }
  // Seconds since 1970: 0 leaves the area as it was.
  std::memset(w()->disp_area, 'z', sizeof w()->disp_area);
  EXPECT_EQ(conv(CONV(conv2ext_cmtime(ctx, 0, text, mode))), "");
  // The first byte is left out of the comparison, as the empty text may have put its NUL there.
  EXPECT_EQ(std::string(w()->disp_area + 1, 100), std::string(100, 'z'));
  // 900000000 is 16:00 UTC on 9 July 1998; summer time adds two hours, so local time is shown.
  EXPECT_EQ(conv(CONV(conv2ext_cmtime(ctx, 900000000, text, mode))), "09/07/98 18:00:00");
  // Window ends.
  struct End {
    date_time v;
    const char* text;
  } const ends[] = {
      {{{0, 0, 0}, {10, 0, 0, 0}}, "N/A - 10:00:00"},         {{{1998, 7, 1}, {0xFF, 0, 0, 0}}, "01/07/98 - N/A"},
      {{{0xFFFF, 0, 0}, {0xFF, 0, 0, 0}}, "NO DEADLINE"},     {{{0, 0, 0}, {0xFF, 0, 0, 0}}, "NO DEADLINE"},
      {{{1998, 7, 1}, {6, 30, 0, 0}}, "01/07/98 - 06:30:00"},
  };
  // A year of 0 or 0xFFFF means no date and an hour of 0xFF no time. If one part is missing it
  // shows as N/A; if both are, the message passed in supplies the whole text.
  for (const End& e : ends) {
    EXPECT_EQ(conv([&](CO_CTX x, char** t, uint16_t m) { conv2ext_time_window(x, &e.v, t, KVXCLD74I, m); }, 1, 3),
              e.text);
    // The lead of 19 characters counts just for the catalog text: NO DEADLINE ends at 3 + 19 + 11
    // + 1 = 34, while "N/A - 10:00:00" ends at 3 + 14 + 1 = 18.
    EXPECT_EQ(w()->disp_pos, 3 + (std::string(e.text) == "NO DEADLINE" ? 19 : 0) + std::strlen(e.text) + 1);
  }
}

// Reads the same masks the input converters build, highest bit first. In a week 0x80 is Monday and
// 0x02 Sunday, so 0x54 is Tuesday, Thursday and Saturday. In a month 0x00020000 is day 15. The
// lowest bit stands for no day in either mask and gives an empty text.
TEST_F(QlonDispTest, SchedulesAndIntervals) {
  struct Case {
    Conv f;
    const char* text;
  } const cases[] = {
      {CONV(conv2ext_week_sched(ctx, 0x82, text, mode)), "MONDAY, SUNDAY"},
      {CONV(conv2ext_week_sched(ctx, 0x54, text, mode)), "TUESDAY, THURSDAY, SATURDAY"},
      {CONV(conv2ext_week_sched(ctx, 0x01, text, mode)), ""},
      {CONV(conv2ext_month_sched(ctx, 0x80000002u, text, mode)), "1,31"},
      {CONV(conv2ext_month_sched(ctx, 0x80020002u, text, mode)), "1,15,31"},
      {CONV(conv2ext_month_sched(ctx, 0x00000001u, text, mode)), ""},
      {CONV(conv2ext_date_interv(ctx, (recursion_interval{1, 2, 30, 4, 5, 6, {}}), text, mode)), "01:02:30"},
      {CONV(conv2ext_time_interv(ctx, (recursion_interval{1, 2, 30, 4, 5, 6, {}}), text, mode)), "4:5:6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(conv(c.f, 1, 10), c.text);
    // The joined day names are stored without a lead: "MONDAY, SUNDAY" ends at 10 + 14 + 1 = 25,
    // and an empty list still takes one byte for its NUL.
    EXPECT_EQ(w()->disp_pos, 10 + std::strlen(c.text) + 1) << c.text;
  }
}

}  // namespace
