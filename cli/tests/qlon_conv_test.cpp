// The input converters, one table per family, in a task of the test
// process with the command line's work area: for each word the rc, the
// message (or none shown), the output, and what became of the caller's
// text. Dates and times in three locales with TZ pinned.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "cli/qlon_conv.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/co/codepage.h"
#include "mora/co/tests/test_locales.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace {

using namespace qlon_test;

// What one converter call did.
struct Outcome {
  uint16_t rc = 0;
  // Outputs of one, two and four bytes are all widened into this field without sign, so one table
  // can hold converters of different output types.
  uint64_t value = 0;
  // Held up to the first NUL; for a null word it is the empty string, because run() then starts
  // from an empty copy.
  std::string text_after;  // the caller's text afterwards
};

// A converter over a writable copy of the word (null: no text); the output
// starts as 0xA5 bytes so that an untouched output shows.
using Call = std::function<uint16_t(CO_CTX, char*, uint64_t*)>;

// Adapts a converter that writes an Out to the common Call shape. Out cannot be deduced from the
// argument and has to be named at each use. It must also be the converter's exact output type,
// since that type fixes how many 0xA5 bytes an untouched output holds.
template <typename Out, typename Fn>
Call out_of(Fn fn) {
  // The converter is captured by value, so the returned Call may outlive the argument; what a
  // captured pointer refers to must still live as long as the Call.
  return [fn](CO_CTX c, char* text, uint64_t* value) {
    Out out;
    // The fill has to come before the call. A uint16_t the converter leaves alone then reads
    // 0xA5A5, which is what the refusal rows expect, while a converter that cleared its output
    // before refusing would give 0 and fail the row.
    std::memset(&out, 0xA5, sizeof out);
    const uint16_t rc = fn(c, text, &out);
    *value = out;
    return rc;
  };
}

class QlonConvTest : public QlonTest {
 protected:
  // The copy is needed because converters may change the word in place, for instance "v" becomes
  // "V", and the tables hold string literals. A null word is passed on as a null pointer, which is
  // a different case from an empty word.
  Outcome run(const Call& call, const char* word) {
    std::string copy = word ? word : "";
    Outcome o;
    o.rc = call(cl_task(), word ? copy.data() : nullptr, &o.value);
    o.text_after = copy.c_str();
    return o;
  }
  // The part of the shown messages after `from`.
  std::string shown_since(size_t from) { return shown().substr(from); }
};

// The 0xA5 fill as it looks after widening from one, two and four bytes. The constant in a row
// must match the Out of its converter: kUntouched8 with a uint16_t output would never compare
// equal.
constexpr uint64_t kUntouched8 = 0xA5, kUntouched16 = 0xA5A5, kUntouched32 = 0xA5A5A5A5;

// Each row is one converter call, checked for return code, output, shown message and the state of
// the word. Three rules recur in the rows: a missing word is either given a default or refused
// depending on the converter, matching ignores case, and a refusal leaves the output untouched.
TEST_F(QlonConvTest, KeywordConvertersTable) {
  struct Case {
    const char* name;
    Call call;
    const char* word;
    uint16_t rc;
    uint64_t value;
    const char* msg;  // shown message, "" for none
    const char* after;
  };
  // These are locals because the cmst rows pass their addresses; they have to stay in scope until
  // the loop below has run.
  const uint32_t software = 0x10300000, data = 0x20100000;
  const ConvKeywordEntry* full = nullptr;
  const ConvKeywordEntry* plan = nullptr;
  // The getters are called here with a null context. Selector 1 fills the table that knows
  // "execf", selector 2 the plan table that refuses "EXEC" with 581.
  conv_get_rqtypes(nullptr, 1, &full);
  conv_get_rqtypes(nullptr, 2, &plan);
  // Binds the type pointer so that the call fits out_of. The type decides which words count:
  // "INERROR" is taken for software and refused for data. A null pointer is a case of its own,
  // which takes "rebooted" and refuses "AVAILABLE".
  auto cmst = [](const uint32_t* type) {
    return out_of<uint8_t>([type](CO_CTX c, char* t, uint8_t* o) { return conv2int_cmst(c, t, type, o); });
  };
  // Binds the keyword table the word is looked up in, so the same converter can be run against the
  // full and the plan table.
  auto rqtype = [](const ConvKeywordEntry* table) {
    return out_of<uint16_t>([table](CO_CTX c, char* t, uint16_t* o) { return conv2int_reqtype(c, t, table, o); });
  };
  // The selector comes after the output in this converter's parameters, hence the reordering. It
  // picks the default for a missing word: 1 gives 0x15 and 2 gives 0x2A.
  auto commtype = [](uint16_t selector) {
    return out_of<uint16_t>([selector](CO_CTX c, char* t, uint16_t* o) { return conv2int_commtype(c, t, o, selector); });
  };
  const std::string a80(80, 'A');
  // Taking "auth lower case" as an example, "v" returns 0, stores 1, shows nothing and leaves "V"
  // behind. For "drmd X" the return code is 552, the output stays 0xA5A5, KVXCLF30E is shown and
  // the word reads "X". The cmst rows differ in that the word keeps its case, so "inError" is
  // expected back unchanged.
  const std::vector<Case> cases = {
      {"auth lower case", out_of<uint8_t>(conv2int_auth), "v", 0, 1, "", "V"},
      {"auth M", out_of<uint8_t>(conv2int_auth), "M", 0, 2, "", "M"},
      {"drmd none", out_of<uint16_t>(conv2int_drmd), nullptr, 0, 0x10, "", ""},
      {"drmd W", out_of<uint16_t>(conv2int_drmd), "w", 0, 0x30, "", "W"},
      {"drmd X", out_of<uint16_t>(conv2int_drmd), "X", 552, kUntouched16, "KVXCLF30E", "X"},
      {"drcd none refused", out_of<uint16_t>(conv2int_drcd), nullptr, 553, kUntouched16, "KVXCLF31E", ""},
      {"drcd E", out_of<uint16_t>(conv2int_drcd), "E", 0, 0x30, "", "E"},
      {"compres none", out_of<uint16_t>(conv2int_compres), nullptr, 0, 0, "", ""},
      {"compres u", out_of<uint16_t>(conv2int_compres), "u", 0, 2, "", "U"},
      {"compres bad", out_of<uint16_t>(conv2int_compres), "Z", 103, kUntouched16, "KVXCL034E", "Z"},
      {"cstate C", out_of<uint8_t>(conv2int_cstate), "c", 0, 1, "", "C"},
      {"cstate bad", out_of<uint8_t>(conv2int_cstate), "CC", 35, kUntouched8, "KVXCL035E", "CC"},
      {"dskarea none", out_of<uint16_t>(conv2int_dskarea), nullptr, 0, 0x20, "", ""},
      {"dskarea S", out_of<uint16_t>(conv2int_dskarea), "S", 0, 0x30, "", "S"},
      {"dskarea bad", out_of<uint16_t>(conv2int_dskarea), "Q", 15, kUntouched16, "KVXCL030E", "Q"},
      {"filter none", out_of<uint8_t>(conv2int_filter), nullptr, 0, 1, "", ""},
      {"filter m", out_of<uint8_t>(conv2int_filter), "m", 0, 0, "", "M"},
      {"filter blank after", out_of<uint8_t>(conv2int_filter), "D ", 19, kUntouched8, "KVXCL039E", "D "},
      {"ftype none", out_of<uint32_t>(conv2int_ftype), nullptr, 0, 0x20100000, "", ""},
      {"ftype PROC", out_of<uint32_t>(conv2int_ftype), "proc", 0, 0x10500000, "", "PROC"},
      {"ftype hex", out_of<uint32_t>(conv2int_ftype), "0x20100000", 0, 0x20100000, "", "0X20100000"},
      {"ftype short hex", out_of<uint32_t>(conv2int_ftype), "0x201000", 20, kUntouched32, "KVXCL040E", "0X201000"},
      {"ftype word", out_of<uint32_t>(conv2int_ftype), "FLAT", 20, kUntouched32, "KVXCL040E", "FLAT"},
      {"incl A", out_of<uint16_t>(conv2int_incl), "a", 0, 0xC0, "", "A"},
      {"loglvl none", out_of<uint16_t>(conv2int_loglvl), nullptr, 0, 2, "", ""},
      {"loglvl bad", out_of<uint16_t>(conv2int_loglvl), "X", 23, kUntouched16, "KVXCL044E", "X"},
      {"opsys none", out_of<uint8_t>(conv2int_opsys), nullptr, 0, 11, "", ""},
      {"opsys win95", out_of<uint8_t>(conv2int_opsys), "win95", 0, 18, "", "WIN95"},
      {"opsys code 1 has no word", out_of<uint8_t>(conv2int_opsys), "1", 55, kUntouched8, "KVXCL046E", "1"},
      {"reqerrlev star", out_of<uint16_t>(conv2int_reqerrlev), "*", 0, 0, "", "*"},
      {"reqerrlev none", out_of<uint16_t>(conv2int_reqerrlev), nullptr, 0, 0, "", ""},
      {"reqerrlev 0", out_of<uint16_t>(conv2int_reqerrlev), "0", 326, kUntouched16, "KVXCL953E", "0"},
      {"reqerrlev 12", out_of<uint16_t>(conv2int_reqerrlev), "12", 0, 12, "", "12"},
      {"reqerrlev 3", out_of<uint16_t>(conv2int_reqerrlev), "3", 326, kUntouched16, "KVXCL953E", "3"},
      {"reqtype full", rqtype(full), "execf", 0, 0x85, "", "EXECF"},
      {"reqtype plan refuses EXEC", rqtype(plan), "EXEC", 581, kUntouched16, "KVXCLF45E", "EXEC"},
      {"reqtype none", rqtype(plan), nullptr, 0, 0, "", ""},
      {"ttype none", out_of<uint8_t>(conv2int_ttype), nullptr, 0, 2, "", ""},
      {"ttype focal", out_of<uint8_t>(conv2int_ttype), "Focal", 0, 0x0C, "", "FOCAL"},
      {"tgttype mobile", out_of<uint8_t>(conv2int_tgttype), "mobile", 0, 0x12, "", "MOBILE"},
      {"tgttype none", out_of<uint8_t>(conv2int_tgttype), nullptr, 306, kUntouched8, "KVXCL918E", ""},
      {"utype builder", out_of<uint16_t>(conv2int_utype), "builder", 0, 1, "", "BUILDER"},
      {"utype bad", out_of<uint16_t>(conv2int_utype), "ADMIN", 32, kUntouched16, "KVXCL056E", "ADMIN"},
      {"verify n", out_of<uint16_t>(conv2int_verify), "n", 0, 0, "", "N"},
      {"verify none", out_of<uint16_t>(conv2int_verify), nullptr, 10, kUntouched16, "KVXCL043E", ""},
      {"yesno y", out_of<uint16_t>(conv2int_yesno), "y", 0, 0, "", "Y"},
      {"recoverl YES", out_of<uint16_t>(conv2int_recoverl), "YES", 514, kUntouched16, "KVXCLD42E", "YES"},
      {"loctime D", out_of<uint16_t>(conv2int_loctime), "d", 0, 0, "", "D"},
      {"loctime none", out_of<uint16_t>(conv2int_loctime), nullptr, 295, kUntouched16, "KVXCL902E", ""},
      {"recsev 0", out_of<uint16_t>(conv2int_recsev), "0", 0, 0, "", "0"},
      {"recsev 5", out_of<uint16_t>(conv2int_recsev), "5", 298, kUntouched16, "KVXCL905E", "5"},
      {"gtype none", out_of<uint16_t>(conv2int_gtype), nullptr, 0, 1, "", ""},
      {"gtype d", out_of<uint16_t>(conv2int_gtype), "d", 0, 3, "", "D"},
      {"typeimp p", out_of<uint32_t>(conv2int_typeimp), "p", 0, 0x00801050, "", "P"},
      {"typeimp bad", out_of<uint32_t>(conv2int_typeimp), "x", 397, kUntouched32, "KVXCLB70E", "X"},
      {"qtype none", out_of<uint16_t>(conv2int_qtype), nullptr, 0, 7, "", ""},
      {"qtype xfer", out_of<uint16_t>(conv2int_qtype), "xfer", 0, 4, "", "XFER"},
      {"commtype hold none", commtype(1), nullptr, 0, 0x15, "", ""},
      {"commtype release none", commtype(2), nullptr, 0, 0x2A, "", ""},
      {"commtype release cmd", commtype(2), "cmd", 0, 0x20, "", "CMD"},
      {"commtype hold bad", commtype(1), "ALL", 438, kUntouched16, "KVXCLC04E", "ALL"},
      {"cmst software any case", cmst(&software), "inError", 0, 0x20, "", "inError"},
      {"cmst data refuses INERROR", cmst(&data), "INERROR", 533, kUntouched8, "KVXCLD94E", "INERROR"},
      {"cmst data DISTRIBUTED", cmst(&data), "distributed", 0, 0x0B, "", "distributed"},
      {"cmst no type", cmst(nullptr), "rebooted", 0, 2, "", "rebooted"},
      {"cmst no type refuses AVAILABLE", cmst(nullptr), "AVAILABLE", 533, kUntouched8, "KVXCLD94E", "AVAILABLE"},
      {"cmst over-long word", cmst(&software), a80.c_str(), 533, kUntouched8, "KVXCLD94E", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The shown messages pile up over the rows, so the length before the call marks where this
    // row's own output begins. Without it a message from an earlier row could satisfy a later one.
    const size_t from = shown().size();
    const std::string word = k.word ? k.word : "";
    const Outcome o = run(k.call, k.word ? word.c_str() : nullptr);
    EXPECT_EQ(o.rc, k.rc);
    EXPECT_EQ(o.value, k.value);
    // The state of the 80-character word after the call is not compared, so the "" in its row
    // carries no expectation.
    if (std::string(k.name) != "cmst over-long word") {
      EXPECT_EQ(o.text_after, k.after);
    }
    const std::string seen = shown_since(from);
    // A row without a message demands that nothing at all was shown. A row with one looks for the
    // message identifier alone, so the wording of the text may change without breaking the table.
    if (*k.msg == '\0')
      EXPECT_EQ(seen, "");
    else
      EXPECT_NE(seen.find(k.msg), std::string::npos) << seen;
  }
}

// These refusals return their code and write to the log, but must leave the screen and the two
// flags in the work area alone. The null row for conv2int_auth shows that a missing word is
// refused in the same way as a wrong one.
TEST_F(QlonConvTest, LogOnlyConvertersShowNothingAndSetNoFlags) {
  struct Case {
    Call call;
    const char* word;
    uint16_t rc;
    const char* logged_msg;
  };
  const Case cases[] = {
      {out_of<uint8_t>(conv2int_auth), "X", 113, "KVXCL032E"},
      {out_of<uint8_t>(conv2int_auth), nullptr, 113, "KVXCL032E"},
      {out_of<uint16_t>(conv2int_incl), "B", 211, "KVXCL197E"},
      {out_of<uint16_t>(conv2int_yesno), "YES", 5, "KVXCL031E"},
      {out_of<uint32_t>(conv2int_ulong), "abc", 31, "KVXCL054E"},
      {out_of<uint16_t>(conv2int_ushort), "70000", 16, "KVXCL055E"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.logged_msg);
    // Both flags are cleared before each call, since the work area is shared by the rows and an
    // earlier setting would otherwise be taken for this converter's doing.
    tws_of(cl_task())->show_help = 0;
    tws_of(cl_task())->fatal_error = 0;
    // Two separate marks are kept because the screen output and the log grow independently of each
    // other.
    const size_t shown_from = shown().size(), log_from = log_size();
    EXPECT_EQ(run(k.call, k.word).rc, k.rc);
    EXPECT_EQ(shown_since(shown_from), "");
    EXPECT_TRUE(logged(k.logged_msg, log_from)) << log();
    EXPECT_EQ(tws_of(cl_task())->show_help, 0);
    EXPECT_EQ(tws_of(cl_task())->fatal_error, 0);
  }
}

// Selectors 0 and 3 must return the very same table, not just equal contents, which is why the
// pointers are compared. Callers therefore share the rows and must not change them.
TEST_F(QlonConvTest, TableGettersShareOneCopy) {
  const ConvKeywordEntry *a = nullptr, *b = nullptr, *plan = nullptr, *os = nullptr;
  EXPECT_EQ(conv_get_rqtypes(cl_task(), 0, &a), 0);
  EXPECT_EQ(conv_get_rqtypes(cl_task(), 3, &b), 0);
  EXPECT_EQ(conv_get_rqtypes(cl_task(), 2, &plan), 0);
  EXPECT_EQ(a, b);
  std::vector<std::string> words;
  // The tables carry no length; a row with a null word ends them. A table without that last row
  // would send these loops past its end.
  for (const ConvKeywordEntry* r = plan; r->word; ++r) words.push_back(r->word);
  // The order of the plan words is part of the expectation, not just their presence.
  EXPECT_EQ(words, (std::vector<std::string>{"INST", "REM", "ACC", "DEL", "SEND", "AUTH", "UNAUTH"}));
  size_t full_rows = 0;
  for (const ConvKeywordEntry* r = a; r->word; ++r) ++full_rows;
  EXPECT_EQ(full_rows, 19u);
  EXPECT_EQ(conv_get_ostypes(cl_task(), &os), 0);
  // No word may stand for the values 1 and 15. This agrees with the keyword table above, where
  // conv2int_opsys refuses the text "1" with 55.
  for (const ConvKeywordEntry* r = os; r->word; ++r) EXPECT_TRUE(r->value != 1 && r->value != 15) << r->word;
}

// ---- dates and times -------------------------------------------------------------------

class QlonDateConvTest : public QlonConvTest {
 protected:
  void SetUp() override {
    QlonConvTest::SetUp();
    // A skip raised in the base class returns from that function alone, so it has to be asked for
    // here before the rest of the set-up goes on.
    if (IsSkipped()) return;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The test clock: 1998-12-31 12:00 UTC (a missing date is the
    // server's day: QlonUpdrqTest).
    ASSERT_EQ(kvx_test::set_clock(dir(), 915105600), 0);
  }
  // The return type has to be void, because GTEST_SKIP contains a return statement without a
  // value.
  void locale(const char* name) {
    if (!co_testloc::use_locale(name)) GTEST_SKIP() << "locale " << name << " cannot be built";
  }
  static std::string ymd(const mrx_date& d) {
    char b[16];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u", d.year, d.month, d.day);
    return b;
  }
  // The zone byte follows the dot in hexadecimal, so the ".00" in the expected times also checks
  // that the converter left the zone at zero.
  static std::string hms(const mrx_time& t) {
    char b[16];
    std::snprintf(b, sizeof b, "%02u:%02u:%02u.%02X", t.hour, t.minute, t.second, t.zone);
    return b;
  }
};

// The same text is accepted or refused depending on the locale: "31.12.98" is a date in de_DE and
// returns 17 in en_US, and "12/31/98" does the reverse. A message with the refused text in it must
// accompany each refusal.
TEST_F(QlonDateConvTest, DatesInEachLocaleOrder) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  struct Case {
    const char* locale;
    const char* text;
    uint16_t rc;
    const char* date;
  };
  // Two-digit years are placed in a century and then checked against a range: 96 and 98 become
  // 1996 and 1998, 36 becomes 2036, while 37 and 90 are refused. Four digits reach further back,
  // since 1993 is accepted, but 2037 is still refused. "02/29/97" fails because 1997 is not a leap
  // year, and the same day in 96 passes.
  const Case cases[] = {
      {"en_US.UTF-8", "12/31/98", 0, "1998-12-31"},
      {"en_US.UTF-8", "1/1/36", 0, "2036-01-01"},
      {"en_US.UTF-8", "1/1/37", 17, ""},
      {"en_US.UTF-8", "1/1/90", 17, ""},
      {"en_US.UTF-8", "02/29/97", 17, ""},
      {"en_US.UTF-8", "02/29/96", 0, "1996-02-29"},
      {"en_US.UTF-8", "1/1/1993", 0, "1993-01-01"},
      {"en_US.UTF-8", "31.12.98", 17, ""},
      {"de_DE.UTF-8", "31.12.98", 0, "1998-12-31"},
      {"de_DE.UTF-8", "12/31/98", 17, ""},
      {"sv_SE.UTF-8", "36-12-31", 0, "2036-12-31"},
      {"sv_SE.UTF-8", "37-01-01", 17, ""},
      {"sv_SE.UTF-8", "2026-03-10", 0, "2026-03-10"},
      {"sv_SE.UTF-8", "2037-01-01", 17, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.locale) + " " + (k.text ? k.text : "(none)"));
    // The locale is process-wide state and is set for each row, as neighbouring rows may need
    // different ones.
    locale(k.locale);
    const size_t from = shown().size();
    mrx_date d{};
    EXPECT_EQ(conv2int_date(cl_task(), k.text, &d), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(ymd(d), k.date);
    } else {
      EXPECT_NE(shown_since(from).find("KVXCL036E"), std::string::npos);
      EXPECT_NE(shown_since(from).find(k.text), std::string::npos);
    }
  }
}

// The `end` argument matters when no time is given: 0 yields the first second of the day and 1 the
// last, 23:59:59. A given time ignores it, as "12:00am" with 1 still yields 00:00:00.
TEST_F(QlonDateConvTest, TimesInEachClock) {
  struct Case {
    const char* locale;
    const char* text;
    uint16_t end;
    uint16_t rc;
    const char* time;
  };
  // On the twelve-hour clock "2:05pm" becomes 14:05 and a blank before the "pm" is allowed. On the
  // 24-hour clock anything after the minutes is refused, as in "10:00 x", and so are hour 25 and
  // minute 60.
  const Case cases[] = {
      {"de_DE.UTF-8", nullptr, 0, 0, "00:00:00.00"},
      {"de_DE.UTF-8", nullptr, 1, 0, "23:59:59.00"},
      {"de_DE.UTF-8", "14:05", 0, 0, "14:05:00.00"},
      {"de_DE.UTF-8", "25:00", 0, 29, ""},
      {"de_DE.UTF-8", "10:60", 0, 29, ""},
      {"de_DE.UTF-8", "10:00 x", 0, 29, ""},
      {"en_US.UTF-8", "2:05pm", 0, 0, "14:05:00.00"},
      {"en_US.UTF-8", "2:05 pm", 0, 0, "14:05:00.00"},
      {"en_US.UTF-8", "2:05 x", 0, 29, ""},
      {"en_US.UTF-8", "12:00am", 1, 0, "00:00:00.00"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.locale) + " " + (k.text ? k.text : "(none)"));
    locale(k.locale);
    const size_t from = shown().size();
    mrx_time t{};
    EXPECT_EQ(conv2int_time(cl_task(), k.text, k.end, &t), k.rc);
    if (k.rc == 0)
      EXPECT_EQ(hms(t), k.time);
    else
      EXPECT_NE(shown_since(from).find("KVXCL051E"), std::string::npos);
  }
}

// The window is checked as raw bytes, so the fill for absent parts is pinned too: a missing date
// is four zero bytes and a missing time four 0xFF bytes, at both ends.
TEST_F(QlonDateConvTest, TimeWindowWithDatesAndTimesPresentAndAbsent) {
  locale("en_US.UTF-8");
  struct Case {
    const char *da, *ta, *db, *tb;
    uint16_t rc;
    const char* msg;
    const char* bytes;  // the 16 bytes of the window, on success
  };
  // A start date after the end date returns 418. Times are compared when the dates are equal or
  // when one or both are missing, and a start after the end then returns 419. With 1/1 10:00 to
  // 1/2 9:00 the dates already settle the order, so the earlier end time is accepted. Two equal
  // ends are accepted as well.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 0, "", "00000000FFFFFFFF00000000FFFFFFFF"},
      {"1/2/98", nullptr, "1/1/98", nullptr, 418, "KVXCLB93E", ""},
      {"1/1/98", "10:00", "1/1/98", "9:00", 419, "KVXCLB94E", ""},
      {nullptr, "10:00", nullptr, "9:00", 419, "KVXCLB94E", ""},
      {"1/1/98", "10:00", nullptr, "9:00", 419, "KVXCLB94E", ""},
      {"1/1/98", "10:00", "1/2/98", "9:00", 0, "", "CE0701010A000000CE07010209000000"},
      {nullptr, "10:00", nullptr, nullptr, 0, "", "000000000A000000" "00000000FFFFFFFF"},
      {"1/1/98", "10:00", "1/1/98", "10:00", 0, "", "CE0701010A000000CE0701010A000000"},
      {"13/1/98", nullptr, nullptr, nullptr, 17, "KVXCL036E", ""},
      {nullptr, nullptr, nullptr, "24:00", 29, "KVXCL051E", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << (k.da ? k.da : "-") << " " << (k.ta ? k.ta : "-") << " "
                                      << (k.db ? k.db : "-") << " " << (k.tb ? k.tb : "-"));
    const size_t from = shown().size();
    time_window w{};
    EXPECT_EQ(conv2int_time_window(cl_task(), k.da, k.ta, k.db, k.tb, &w), k.rc);
    if (k.rc != 0) {
      EXPECT_NE(shown_since(from).find(k.msg), std::string::npos) << shown_since(from);
      continue;
    }
    // Sixteen bytes need 32 digits and one NUL. Each step writes two digits and a NUL that the
    // next step overwrites, so the last one lands on index 32.
    char hex[33] = {};
    // The expected strings follow the memory layout, so the year 1998, 0x07CE, appears low byte
    // first as CE07, followed by one byte each for month and day. Reordering the fields of
    // time_window or changing their width breaks the table.
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", p[i]);
    EXPECT_EQ(std::string(hex), k.bytes);
  }
}

// Week and month schedules become bit masks counted from the top: day 1 is the highest bit and
// each later day one bit lower. "1,3,5" gives 0x80, 0x20 and 0x08, together 0xA8. Weekday 0 comes
// last with 0x02, and month day 31 is also 0x02.
TEST_F(QlonConvTest, RecurrenceSchedulesAndIntervals) {
  struct Case {
    const char* kind;  // "week", "month" or "date"
    const char* text;
    uint16_t rc;
    uint32_t value;        // mask, or years << 16 | months << 8 | days
    // The list converters cut the text at its commas, so after "1,3,5" the caller sees "1". A
    // caller that still needs the whole text must keep its own copy. The date converter leaves the
    // text as it was.
    const char* after;     // the caller's text up to its first NUL
  };
  // A refusal may come after some items were stored: "1,1" returns 296 with 0x80 already set, and
  // "1,,3" as a date returns 376 with the year in place. Outputs are therefore not to be used
  // after a nonzero return code. Duplicates are found by value, so "2,02" is refused too.
  const Case cases[] = {
      {"week", "1,3,5", 0, 0xA8, "1"},
      {"week", "0", 0, 0x02, "0"},
      {"week", "1, 2", 0, 0xC0, "1"},
      {"week", "1,\t 2", 0, 0xC0, "1"},
      {"week", "1 ,2", 296, 0, "1 "},
      {"week", "1,1", 296, 0x80, "1"},
      {"week", "1,", 296, 0, "1,"},
      {"week", ",1", 296, 0, ",1"},
      {"week", "1,,3", 296, 0x80, "1"},  // an empty item is refused
      {"week", "7", 296, 0, "7"},
      {"month", "1,31", 0, 0x80000002, "1"},
      {"month", "32", 297, 0, "32"},
      {"month", "2,02", 297, 0x40000000, "2"},
      {"date", "1,2,3", 0, 0x010203, "1,2,3"},
      {"date", "0,0,255", 0, 0x0000FF, "0,0,255"},
      {"date", "0,0,256", 377, 0x000000, "0,0,256"},  // no room in the byte
      {"date", "0,0,365", 377, 0x000000, "0,0,365"},
      {"date", "0,0,366", 377, 0x000000, "0,0,366"},
      {"date", "101", 377, 0x000000, "101"},
      {"date", "1,2,3,4", 376, 0x000000, "1,2,3,4"},
      {"date", "1,a", 377, 0x000000, "1,a"},
      {"date", "1,,3", 376, 0x010000, "1,,3"},
      {"date", "5", 0, 0x050000, "5"},
      {"date", "99999999999999999999", 377, 0, "99999999999999999999"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.kind) + " " + k.text);
    const size_t from = shown().size();
    std::string text = k.text;
    uint16_t rc = 0;
    uint32_t value = 0;
    if (std::string(k.kind) == "week") {
      // The start value shows that the converter clears the mask itself, because refused rows such
      // as "7" expect 0 and not 0xEE.
      uint8_t m = 0xEE;
      rc = conv2int_recweek(cl_task(), text.data(), &m);
      value = m;
    } else if (std::string(k.kind) == "month") {
      rc = conv2int_recmonth(cl_task(), text.data(), &value);
    } else {
      recursion_date d{};
      rc = conv2int_recdate(cl_task(), text.data(), &d);
      // The three fields are packed into one number so that they fit the column shared with the
      // masks; "1,2,3" becomes 0x010203.
      value = static_cast<uint32_t>(d.years << 16 | d.months << 8 | d.days);
    }
    EXPECT_EQ(rc, k.rc);
    EXPECT_EQ(value, k.value);
    EXPECT_STREQ(text.c_str(), k.after);
    // The last alternative is also taken for a return code of 0, which does no harm because the
    // message is looked at just for refusals.
    const char* msg = k.rc == 296 ? "KVXCL903E" : k.rc == 297 ? "KVXCL904E" : k.rc == 376 ? "KVXCLB43E" : "KVXCLB44E";
    if (k.rc != 0) {
      EXPECT_NE(shown_since(from).find(msg), std::string::npos);
    }
  }
}

// ---- names, addresses, parameters, numbers -----------------------------------------

TEST_F(QlonConvTest, GlobalNamesIdsAndNumbers) {
  struct Case {
    const char* name;
    std::function<uint16_t(CO_CTX, const char*, std::string*)> call;  // the output as text
    const char* text;
    uint16_t rc;
    std::string out;
    const char* msg;
  };
  // The internal form is turned back into dotted text for the comparison, so "a.b.c" is expected
  // as "A.B.C". The buffer has room for 64 characters and the NUL, and the row with 65 is refused
  // with 154.
  auto gname = [](CO_CTX c, const char* t, std::string* o) {
    dc_glob g{};
    const uint16_t rc = conv2int_gname(c, t, &g);
    char dot[65] = {};
    *o = rc == 0 ? co_glob_to_dot(c, dot, &g) : "";
    return rc;
  };
  // For converters that fill an eight-byte field. The 0x5A fill proves that the converter pads
  // with NULs itself, and the field is compared after refusals as well: "NET-1" returns 204 yet is
  // stored, while a word that is too long leaves eight NULs.
  auto id = [](auto fn) {
    return [fn](CO_CTX c, const char* t, std::string* o) {
      char f[9] = {};
      std::memset(f, 0x5A, 8);
      const uint16_t rc = fn(c, t, f);
      *o = std::string(f, 8);
      return rc;
    };
  };
  // `out` supplies both the output type and its start value. The rows start at 7, which no row
  // expects on success, so a 7 in a refused row shows the output was left alone.
  auto number = [](auto fn, auto out) {
    return [fn, out](CO_CTX c, const char* t, std::string* o) {
      // A fresh copy for each call; the captured start value is const inside the lambda and must
      // stay as it is.
      auto v = out;
      const uint16_t rc = fn(c, t, &v);
      *o = std::to_string(v);
      return rc;
    };
  };
  using std::string;
  const string a65(65, 'A');
  // The numeric converters differ in strictness. conv2int_ulong takes " 42x" as 42, while
  // conv2int_reqseqno refuses "12a" with 52. The star is not uniform either: it yields 0 for a
  // sequence number and 65535 for a record number, and a missing record number yields 0.
  const std::vector<Case> cases = {
      {"gname three tokens", gname, "a.b.c", 0, "A.B.C", ""},
      {"gname eleven tokens", gname, "A.B.C.D.E.F.G.H.I.J.K", 22, "", "KVXCL042E"},
      {"gname 65 characters", gname, a65.c_str(), 154, "", "KVXCL075E"},
      {"gname empty", gname, "", 285, "", "KVXCL802E"},
      {"networkid net$1", id(conv2int_networkid), "net$1", 0, string("NET$1\0\0\0", 8), ""},
      {"networkid NET-1", id(conv2int_networkid), "NET-1", 204, string("NET-1\0\0\0", 8), "KVXCL190E"},
      {"networkid too long", id(conv2int_networkid), "NETWORK12", 204, string(8, '\0'), "KVXCL190E"},
      {"networkid empty", id(conv2int_networkid), "", 0, string(8, '\0'), ""},
      {"shortid AB$", id(conv2int_shortid), "AB$", 189, string("AB$\0\0\0\0\0", 8), "KVXCL178E"},
      {"shortid full", id(conv2int_shortid), "abcdefgh", 0, "ABCDEFGH", ""},
      {"ulong 42", number(conv2int_ulong, uint32_t{7}), " 42x", 0, "42", ""},
      {"ulong too big", number(conv2int_ulong, uint32_t{7}), "4294967296", 31, "7", ""},
      {"ulong max", number(conv2int_ulong, uint32_t{7}), "4294967295", 0, "4294967295", ""},
      {"ushort 65535", number(conv2int_ushort, uint16_t{7}), "65535", 0, "65535", ""},
      {"ushort 65536", number(conv2int_ushort, uint16_t{7}), "65536", 16, "7", ""},
      {"reqseqno star", number(conv2int_reqseqno, uint32_t{7}), "*", 0, "0", ""},
      {"reqseqno none", number(conv2int_reqseqno, uint32_t{7}), nullptr, 0, "0", ""},
      {"reqseqno 12a", number(conv2int_reqseqno, uint32_t{7}), "12a", 52, "7", "KVXCL050E"},
      {"reqseqno 0", number(conv2int_reqseqno, uint32_t{7}), "0", 52, "7", "KVXCL050E"},
      {"reqseqno 42", number(conv2int_reqseqno, uint32_t{7}), "42", 0, "42", ""},
      {"reqrecno none", number(conv2int_reqrecno, uint16_t{7}), nullptr, 0, "0", ""},
      {"reqrecno star", number(conv2int_reqrecno, uint16_t{7}), "*", 0, "65535", ""},
      {"reqrecno 0", number(conv2int_reqrecno, uint16_t{7}), "0", 325, "7", "KVXCL952E"},
      {"reqrecno 3", number(conv2int_reqrecno, uint16_t{7}), "3", 0, "3", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t from = shown().size();
    std::string out;
    EXPECT_EQ(k.call(cl_task(), k.text, &out), k.rc);
    EXPECT_EQ(out, k.out);
    if (*k.msg) {
      EXPECT_NE(shown_since(from).find(k.msg), std::string::npos) << shown_since(from);
    }
    // Success must show nothing. The refused ulong and ushort rows have no message in the table
    // and so pass through neither check; that those converters only write to the log is covered by
    // the test further up.
    if (k.rc == 0) {
      EXPECT_EQ(shown_since(from), "");
    }
  }
}

TEST_F(QlonConvTest, ParametersAndAddresses) {
  struct Case {
    const char* kind;  // "hp", "ip", "maddr"
    std::string text;
    uint16_t rc;
    std::string name;   // hp/ip name, or the address
    std::string value;  // hp/ip value
    const char* msg;
  };
  // The text is split at its first equals sign, so "A=B=C" gives the name "A" and the value "B=C".
  // An empty name returns 30, an empty value 33, and a text without the sign 18. In addresses each
  // star becomes a line break and counts towards the length: 199 characters pass, and 198 plus two
  // stars are refused.
  const std::vector<Case> cases = {
      {"hp", "RAM=16", 0, "RAM", "16", ""},
      {"hp", "=16", 30, "", "", "KVXCL052E"},
      {"hp", "RAM=", 33, "", "", "KVXCL057E"},
      {"hp", "A=B=C", 0, "A", "B=C", ""},
      {"hp", "RAM 16", 18, "", "", "KVXCL038E"},
      {"hp", std::string(80, 'N') + "=" + std::string(80, 'V'), 0, std::string(80, 'N'), std::string(80, 'V'), ""},
      {"hp", std::string(81, 'N') + "=1", 30, "", "", "KVXCL052E"},
      {"ip", std::string(12, 'N') + "=1", 30, "", "", "KVXCL052E"},
      {"ip", "N=" + std::string(50, 'V'), 33, "", "", "KVXCL057E"},
      {"ip", "Path=c:\\x y", 0, "Path", "c:\\x y", ""},
      {"maddr", "LINE1*LINE2", 0, "LINE1\nLINE2", "", ""},
      {"maddr", "LINE1*", 0, "LINE1\n", "", ""},
      {"maddr", std::string(199, 'a'), 0, std::string(199, 'a'), "", ""},
      {"maddr", std::string(200, 'a'), 24, "", "", "KVXCL045E"},
      {"maddr", std::string(198, 'a') + "**", 24, "", "", "KVXCL045E"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind + (" " + k.text.substr(0, 20)));
    const size_t from = shown().size();
    std::string kind = k.kind;
    if (kind == "maddr") {
      // The eight bytes beyond the field act as a guard; they must still hold 0x5A after the call,
      // whether the address was accepted or refused.
      char area[kMaddrLen + 8];
      std::memset(area, 0x5A, sizeof area);
      EXPECT_EQ(conv2int_maddr(cl_task(), k.text.c_str(), area), k.rc);
      for (size_t i = kMaddrLen; i < sizeof area; ++i) ASSERT_EQ(area[i], 0x5A) << "written past the field";
      if (k.rc == 0) {
        EXPECT_EQ(std::string(area), k.name);
      }
    } else if (kind == "hp") {
      DB_HW_PARM p;
      std::memset(&p, 0x5A, sizeof p);
      EXPECT_EQ(conv2int_hp(cl_task(), k.text.c_str(), &p), k.rc);
      if (k.rc == 0) {
        EXPECT_EQ(std::string(p.name) + "|" + p.value, k.name + "|" + k.value);
      }
      if (k.rc != 0) {
        // The first byte stands in for the record here: a refused parameter must not have begun to
        // fill the name.
        EXPECT_EQ(static_cast<uint8_t>(p.name[0]), 0x5A) << "written on a refusal";
      }
    } else {
      DB_TRG_PARM p;
      std::memset(&p, 0x5A, sizeof p);
      EXPECT_EQ(conv2int_ip(cl_task(), k.text.c_str(), &p), k.rc);
      if (k.rc == 0) {
        EXPECT_EQ(std::string(p.name) + "|" + p.value, k.name + "|" + k.value);
      }
    }
    if (*k.msg) {
      EXPECT_NE(shown_since(from).find(k.msg), std::string::npos) << shown_since(from);
    }
  }
  // A null address writes nothing.
  char area[kMaddrLen] = "keep";
  EXPECT_EQ(conv2int_maddr(cl_task(), nullptr, area), 0);
  EXPECT_STREQ(area, "keep");
}

// Checks which protocol the keyword selects, whether the defaults flag is set, and where the
// address parts are stored. No address means the default for TCP and APPC, but is refused for NBI
// and ASYNC.
TEST_F(QlonConvTest, ProtocolAddresses) {
  struct Case {
    const char* text;
    uint16_t rc;
    uint16_t protocol;
    uint16_t defaults;
    const char* address;  // at byte 2
    const char* lu[3];    // netid, luname, lumode
    std::vector<const char*> msgs;  // in this order
  };
  // The lengths sit on both sides of two limits. A host of 255 characters is accepted, and one of
  // 256 is refused after the protocol was set. With 264 the whole text is turned down before that,
  // so the protocol keeps its start value and KVXCLC84E comes without KVXCLC85E.
  const std::string long_host = "tcp:" + std::string(256, 'h');
  const std::string host255 = "tcp:" + std::string(255, 'h');
  const std::string too_long = "TCP:" + std::string(264, 'h');
  const std::vector<Case> cases = {
      {nullptr, 0, 1, 1, "", {}, {}},
      {"TCP:", 0, 1, 1, "", {}, {}},
      {"tcp:host1", 0, 1, 0, "host1", {}, {}},
      {"tcp:10.1.2.3", 0, 1, 0, "10.1.2.3", {}, {}},
      {"tcp:fe80::1", 0, 1, 0, "fe80::1", {}, {}},
      {"tcp:agent-7.example", 0, 1, 0, "agent-7.example", {}, {}},
      {"tcp:999.1.2.3", 484, 1, 0, nullptr, {}, {"KVXCLC84E"}},
      {"tcp:10.1.2", 484, 1, 0, nullptr, {}, {"KVXCLC84E"}},
      {"tcp:-host", 484, 1, 0, nullptr, {}, {"KVXCLC84E"}},
      {"tcp:a/b", 484, 1, 0, nullptr, {}, {"KVXCLC84E"}},
      {host255.c_str(), 0, 1, 0, nullptr, {}, {}},
      {long_host.c_str(), 484, 1, 0, nullptr, {}, {"KVXCLC85E", "KVXCLC84E"}},
      {too_long.c_str(), 484, 0xA5A5, 0, nullptr, {}, {"KVXCLC84E"}},
      {"NBI:", 524, 3, 0, nullptr, {}, {"KVXCLD72E", "KVXCLD71E"}},
      {"NBI:NAME1", 0, 3, 0, "NAME1", {}, {}},
      {"ipx:00000001.0A0B0C0D0E0F", 0, 4, 0, "00000001.0A0B0C0D0E0F", {}, {}},
      {"ASYNC:", 484, 7, 0, nullptr, {}, {"KVXCLC84E"}},
      {"ASYNC:0123456789012345678901234567890123456789", 582, 7, 0, nullptr, {}, {"KVXCLE81E"}},
      {"async:555-1234", 0, 7, 0, "555-1234", {}, {}},
      {"APPC:NETA.LUA.MODEA", 0, 2, 0, "", {"NETA", "LUA", "MODEA"}, {}},
      {"APPC:NETA.LUA", 484, 2, 0, nullptr, {}, {"KVXCLC84E"}},
      {"APPC:A.B.C.D", 484, 2, 0, nullptr, {}, {"KVXCLC84E"}},
      {"APPC:A.B.", 484, 2, 0, nullptr, {}, {"KVXCLC84E"}},
      {"APPC:..M", 0, 2, 0, "", {"", "", "M"}, {}},
      {"APPC:PROFILE1", 0, 2, 0, "PROFILE1", {}, {}},
      {"APPC:", 0, 2, 1, "", {}, {}},
      {"APPC:NETA.LUNAME123.M", 484, 2, 0, nullptr, {}, {"KVXCLC85E", "KVXCLC84E"}},
      {"TCP", 484, 0xA5A5, 0, nullptr, {}, {"KVXCLC84E"}},
      {"UDP:x", 484, 0xA5A5, 0, nullptr, {}, {"KVXCLC84E"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text ? std::string(k.text).substr(0, 30) : "(none)");
    const size_t from = shown().size();
    CFG_PROTOCOL cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // This start value tells apart refusals before and after the keyword was recognised: "UDP:x"
    // leaves 0xA5A5, "tcp:a/b" leaves 1.
    cfg.protocol = 0xA5A5;
    // Neither 0 nor 1, so the rows also prove that the converter sets the flag on a refusal.
    uint16_t defaults = 9;
    EXPECT_EQ(conv2int_protocol(cl_task(), k.text, &cfg, &defaults), k.rc);
    EXPECT_EQ(cfg.protocol, k.protocol);
    EXPECT_EQ(defaults, k.defaults);
    if (k.address) {
      EXPECT_STREQ(cfg.address, k.address);
    }
    // The row is recognised by its pointer, which holds because host255 is not changed after the
    // table was built. The four characters of "tcp:" are cut off before the comparison.
    if (k.text == host255.c_str()) {
      EXPECT_EQ(std::string(cfg.address), host255.substr(4));
    }
    if (k.lu[0]) {
      // The three names lie nine bytes apart, room for eight characters and a NUL each, beginning
      // at byte 9 of the address. A name of nine characters such as "LUNAME123" is refused.
      const char* base = reinterpret_cast<const char*>(&cfg);
      EXPECT_STREQ(base + 11, k.lu[0]);
      EXPECT_STREQ(base + 20, k.lu[1]);
      EXPECT_STREQ(base + 29, k.lu[2]);
    }
    const std::string seen = shown_since(from);
    // Each search begins where the previous message was found, so the messages must appear in the
    // order of the row.
    size_t at = 0;
    for (const char* m : k.msgs) {
      const size_t found = seen.find(m, at);
      EXPECT_NE(found, std::string::npos) << m << " in " << seen;
      at = found == std::string::npos ? at : found;
    }
    if (k.msgs.empty()) {
      EXPECT_EQ(seen, "");
    }
  }
}

TEST_F(QlonConvTest, AlgorithmsQueueIdsAndAccessKeys) {
  struct Case {
    const char* text;
    uint16_t rc;
    uint8_t kind;
    const char* name;
    const char* parms;
  };
  // A parameter part of 28 characters, which is refused with 14; a missing or over-long name
  // returns 13 instead.
  const std::string long_parms = "ALG " + std::string(28, 'p');
  const Case cases[] = {
      {nullptr, 0, DC_COMP_NONE, "", ""},
      {"lzw", 0, DC_COMP_NAMED, "QLONLZW", ""},
      {"sna", 0, DC_COMP_SCB, " ", ""},
      {"MYALG P1 P2", 0, DC_COMP_NAMED, "MYALG", "P1 P2"},
      {"myalg", 0, DC_COMP_NAMED, "myalg", ""},
      {"ABCDEFGHIJKLM", 13, 0, nullptr, nullptr},
      {" P1", 13, 0, nullptr, nullptr},
      {long_parms.c_str(), 14, 0, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text ? k.text : "(none)");
    dc_compress d;
    std::memset(&d, 0x5A, sizeof d);
    EXPECT_EQ(conv2int_algrthm(cl_task(), k.text, &d), k.rc);
    // Refused rows carry null pointers for the name and the parameters, so nothing below may run
    // for them.
    if (k.rc != 0) continue;
    EXPECT_EQ(d.kind, k.kind);
    EXPECT_STREQ(d.name, k.name);
    EXPECT_STREQ(d.parms, k.parms);
    // Algorithms named by the user carry the task's code page, with or without parameters. The
    // built-in ones and a missing word carry 0: "lzw" has no parameters and is not "myalg", so 0
    // is expected.
    EXPECT_EQ(d.ccsid, std::string(k.parms).empty() && std::string(k.name) != "myalg" ? 0 : co_get_ccsid(cl_task()));
  }
  // Sixteen bytes for the field and one more as a guard.
  char qid[17];
  std::memset(qid, 0x5A, sizeof qid);
  conv2int_qid(cl_task(), "QUEUE1", qid);
  EXPECT_EQ(std::string(qid, 16), std::string("QUEUE1") + std::string(10, '\0'));
  // Nineteen characters do not fit; the text is cut so that the last byte of the field stays a
  // NUL, and no return code tells the caller.
  conv2int_qid(cl_task(), "ABCDEFGHIJKLMNOPQRS", qid);
  EXPECT_EQ(qid[15], '\0');
  EXPECT_EQ(static_cast<uint8_t>(qid[16]), 0x5A) << "written past the field";

  ak_table table{};
  rh_test::bytes::field_put(table.entry[3].short_name, "SALES");
  table.entry[3].acc_key = 0x10;
  // Arrays and not literals, because the converter folds the word to upper case in place before it
  // looks it up.
  char sales[] = "sales", other[] = "HR";
  uint32_t mask = 7;
  EXPECT_EQ(conv2int_ak(cl_task(), sales, &table, &mask), 0);
  EXPECT_EQ(mask, 0x10u);
  EXPECT_STREQ(sales, "SALES");
  const size_t from = shown().size();
  EXPECT_EQ(conv2int_ak(cl_task(), other, &table, &mask), 343);
  EXPECT_NE(shown_since(from).find("HR"), std::string::npos);
  // A missing key is no error and clears the mask.
  EXPECT_EQ(conv2int_ak(cl_task(), nullptr, &table, &mask), 0);
  EXPECT_EQ(mask, 0u);
}

}  // namespace
