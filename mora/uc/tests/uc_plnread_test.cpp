// The plan profile reader: what a profile reads into, every error counted
// with its file and line (one error 24898, several 24899), the reads that
// end at once, entries and their ids, destinations and conditions.
#include <string>

#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/tests/uc_testenv.h"

namespace {

using pln_test::id_of;
using pln_test::kHead;
using pln_test::one_entry;
using pln_test::Plan;

// The log grows over a whole test and has() searches all of it. Loops over cases therefore note
// the log size first and search from there, so that a message of an earlier case cannot satisfy a
// later one.
class PlanReadTest : public UcTest {
 protected:
  uint16_t read(const std::string& text, Plan& plan) { return profiles().read(text, plan); }
  pln_test::Profiles profiles() { return {ctx(), dir()}; }
  bool has(const std::string& text) { return logged().find(text) != std::string::npos; }
};

// The text also covers what the reader lets pass: blanks before a keyword and several between its
// words, a comment, an empty line, and entries without ID or DESTINATION.
TEST_F(PlanReadTest, AProfileReadsIntoThePlan) {
  Plan plan(ctx());
  plan->recursion_type = 1;  // kept: the profile has no RECURSION TYPE
  ASSERT_EQ(read("# a comment\n\n  GLOBAL   NAME:   PLANS.NIGHTLY\nDESCRIPTION: Nightly rollout\n"
                 "DATA ACCESS KEY: payroll\n"
                 "ENTRY:\nID: $1a\nFUNCTION: INV\nENTRY:\nFUNCTION: ACT\nDESTINATION: ws1 $(SERVERLIST)\n",
                 plan),
            0)
      << logged();
  // No ERROR SEVERITY line was given, so this is the reader's default.
  EXPECT_EQ(plan->term_errlevel, 12);
  EXPECT_EQ(plan->recursion_type, 1);
  EXPECT_EQ(plan->entry_count, 2);
  EXPECT_EQ(plan->cat.obj_type, UC_PLN_CLASS);
  // The stored name has a null after each token, so a string comparison sees only the first token
  // of PLANS.NIGHTLY.
  EXPECT_STREQ(plan->cat.glob.text, "PLANS");
  EXPECT_STREQ(plan->cat.description, "Nightly rollout");
  EXPECT_EQ(plan->cat.dak_mask, 1u);  // no session: the name is kept
  EXPECT_STREQ(plan->dak_name, "payroll");
  EXPECT_EQ(id_of(plan.entry(0).block), "$1a");
  // An entry with an id of its own uses up no default number: the second entry of the plan still
  // gets $00001.
  EXPECT_EQ(id_of(plan.entry(1).block), "$00001");  // the first default id of the read
  EXPECT_STREQ(plan.entry(0).block.destination[0], "$(TARGETLIST)");
  EXPECT_STREQ(plan.entry(1).block.destination[0], "ws1");
  EXPECT_STREQ(plan.entry(1).block.destination[1], "$(SERVERLIST)");
}

TEST_F(PlanReadTest, CommonValuesAreCheckedAndReadOn) {
  struct Case {
    std::string profile;
    uint16_t rc;
    const char* message;
  };
  // A valid entry follows the common part in nearly every case, so that the code comes from the
  // common value under test and not from a plan without entries.
  const std::string entry = "ENTRY:\nFUNCTION: INV\n";
  // The severity must be a whole number from 0 to 65535: -1, 8x and 65536 fail, 65535 passes.
  // Keywords must be in upper case with the colon directly behind them, may come once, and belong
  // before the first ENTRY. One bad line gives UC_PLN_ERROR, two give UC_PLN_ERRORS, because the
  // reader goes on after the first.
  const Case cases[] = {
      {kHead, UC_PLN_NO_ENTRIES, ""},
      {kHead + "ERROR SEVERITY: -1\n" + entry, UC_PLN_ERROR, "KVXUC003E"},
      {kHead + "ERROR SEVERITY: 8x\n" + entry, UC_PLN_ERROR, "KVXUC003E"},
      {kHead + "ERROR SEVERITY: 65536\n" + entry, UC_PLN_ERROR, "KVXUC003E"},
      {kHead + "RECURSION TYPE: WEEKLY\n" + entry, UC_PLN_ERROR, "KVXUC009E"},
      {kHead + "DESCRIPTION: " + std::string(244, 'd') + "\n" + entry, UC_PLN_ERROR, "KVXUC012E"},
      {kHead + "DATA ACCESS KEY: NINECHARS\n" + entry, UC_PLN_ERROR, "KVXUC012E"},
      {kHead + "GLOBAL NAME: AGAIN\n" + entry, UC_PLN_ERROR, "KVXUC032E"},
      {kHead + "DESCRIPTION:\n" + entry, UC_PLN_ERROR, "KVXUC006E"},
      {"GLOBAL NAME: A.B.C.D.E.F.G.H.I.J.K\n" + entry, UC_PLN_ERROR, "KVXUC026E"},
      {kHead + "GLOBAL NAME : X\n" + entry, UC_PLN_ERROR, "KVXUC005E"},
      {kHead + "global name: X\n" + entry, UC_PLN_ERROR, "KVXUC005E"},
      {kHead + "no colon here\n" + entry, UC_PLN_ERROR, "KVXUC004E"},
      {kHead + entry + "DESCRIPTION: late\n", UC_PLN_ERROR, "KVXUC005E"},
      {kHead + "ERROR SEVERITY: x\nRECURSION TYPE: y\n" + entry, UC_PLN_ERRORS, "KVXUC003E"},
      {entry, UC_PLN_ERROR, "KVXUC258E"},
      {kHead + "ERROR SEVERITY: 65535\nRECURSION TYPE: RECURSION_BY_INTERVAL\n" + entry, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const size_t from = logged().size();
    Plan plan(ctx());
    EXPECT_EQ(read(c.profile, plan), c.rc);
    // An empty message is found at any position, so the cases with "" check the code alone.
    EXPECT_NE(logged().find(c.message, from), std::string::npos) << c.message;
    // Whatever the error, a refused plan holds no entry, even where the profile had a valid one.
    if (c.rc != 0) { EXPECT_EQ(plan->list_block.first, nullptr); }
  }
}

TEST_F(PlanReadTest, ErrorsNameTheFileAndTheLine) {
  Plan plan(ctx());
  EXPECT_EQ(read(kHead + "\n# comment\nERROR SEVERITY: minus\nENTRY:\nFUNCTION: INV\n", plan), UC_PLN_ERROR);
  EXPECT_TRUE(has("minus")) << logged();
  EXPECT_TRUE(has(profiles().path("in.pln")));
  EXPECT_TRUE(has("line 4")) << logged();  // comment and empty lines count
  Plan plan2(ctx());
  // A line that is too long counts as one error, with a message of its own.
  EXPECT_EQ(read(kHead + std::string(350, 'x') + "\n", plan2), UC_PLN_ERROR);
  EXPECT_TRUE(has("KVXUC035E"));
  Plan missing(ctx());
  // A file that is not there has its own code, apart from the counted errors.
  EXPECT_EQ(uc_read_pln_prof(ctx(), (dir() + "/none.pln").c_str(), missing.get(), nullptr, nullptr, 0, 0, 1),
            UC_PLN_NO_PROFILE);
}

// The order within an entry is ENTRY, an optional ID, FUNCTION, then DESTINATION and CONDITION. A
// keyword out of its place has a message of its own.
TEST_F(PlanReadTest, EntriesNeedEntryIdAndFunctionInOrder) {
  struct Case {
    std::string entries;
    uint16_t rc;
    const char* message;
    size_t n_entries;
  };
  // An entry without FUNCTION is an error when another ENTRY follows it, but at the end of the
  // file it is dropped and the read succeeds with the entries before it. A condition may name
  // neither its own entry ($00001 in the first entry) nor one not yet read (LATER). "KVXUC3"
  // matches each message whose number starts with 3.
  const Case cases[] = {
      {"ENTRY:\nENTRY:\nFUNCTION: INV\n", UC_PLN_ERROR, "KVXUC260E", 0},
      {"ENTRY:\nID: A\nENTRY:\nID: B\nFUNCTION: INV\n", UC_PLN_ERROR, "KVXUC259E", 0},
      {"ENTRY:\nID: A\nID: B\nFUNCTION: INV\n", UC_PLN_ERROR, "KVXUC260E", 0},
      {"ID: A\nENTRY:\nFUNCTION: INV\n", UC_PLN_ERROR, "KVXUC264E", 0},
      {"FUNCTION: INV\nENTRY:\nID: A\n", UC_PLN_ERROR, "KVXUC265E", 0},
      {"ENTRY:\nDESTINATION: ws1\nFUNCTION: INV\n", UC_PLN_ERROR, "KVXUC266E", 0},
      {"ENTRY:\nFUNCTION:\n", UC_PLN_ERROR, "KVXUC006E", 0},
      {"ENTRY:\nFUNCTION: NOSUCH X\n", UC_PLN_ERROR, "KVXUC270E", 0},
      {"ENTRY:\nFUNCTION: INV\nENTRY:\nID: B\n", 0, "", 1},  // the last entry lacks FUNCTION
      {"ENTRY:\nFUNCTION: INV\nCONDITION: ET($00001) <= ERROR\n", UC_PLN_ERROR, "KVXUC272E", 0},
      {"ENTRY:\nFUNCTION: INV\nENTRY:\nFUNCTION: INV\nCONDITION: ET(LATER) <= ERROR\n", UC_PLN_ERROR, "KVXUC274E",
       0},
      {"ENTRY:\nFUNCTION: INV\nENTRY:\nFUNCTION: INV\nCONDITION: ET($00001) <=\n", UC_PLN_ERROR, "KVXUC3", 0},
      {"ENTRY:\nFUNCTION: INV\nENTRY:\nCONDITION: ET($00001) <= ERROR\nFUNCTION: INV\n", UC_PLN_ERROR,
       "KVXUC267E", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const size_t from = logged().size();
    Plan plan(ctx());
    EXPECT_EQ(read(kHead + c.entries, plan), c.rc);
    EXPECT_NE(logged().find(c.message, from), std::string::npos) << c.message << logged().substr(from);
    // One bad entry empties the whole plan: in the second case B is complete, and still none is
    // kept.
    EXPECT_EQ(plan.size(), c.n_entries);
  }
}

TEST_F(PlanReadTest, IdsAreADollarAndLettersOrDigitsAndUniqueWhenGiven) {
  struct Case {
    const char* id;
    uint16_t rc;
    const char* message;
  };
  // After an optional dollar at least one letter or digit must follow, and nothing else. TERMPROC
  // has the right form and is refused as a word, and 16 characters are too many.
  for (const Case& c : {Case{"$", UC_PLN_ERROR, "KVXUC322E"}, Case{"A-B", UC_PLN_ERROR, "KVXUC322E"},
                        Case{"TERMPROC", UC_PLN_ERROR, "KVXUC314E"}, Case{"$A1", 0, ""}, Case{"A1", 0, ""},
                        Case{"ABCDEFGHIJKLMNOP", UC_PLN_ERROR, "KVXUC012E"}}) {
    SCOPED_TRACE(c.id);
    const size_t from = logged().size();
    Plan plan(ctx());
    EXPECT_EQ(read(kHead + "ENTRY:\nID: " + c.id + "\nFUNCTION: INV\n", plan), c.rc);
    EXPECT_NE(logged().find(c.message, from), std::string::npos);
  }
  // A given id met twice ends the read at once; a default id is not compared.
  Plan twice(ctx());
  // Other errors are counted and the read goes on; this one stops it with a code of its own. The
  // third entry's bad id is there to show that: its message must not appear.
  EXPECT_EQ(read(kHead + "ENTRY:\nID: A\nFUNCTION: INV\nENTRY:\nID: A\nFUNCTION: INV\nENTRY:\nID: bad-id\n", twice),
            UC_PLN_LIST);
  EXPECT_TRUE(has("KVXUC271E"));
  EXPECT_FALSE(has("bad-id"));
  Plan same(ctx());
  // The default id of the second entry is the same as the given id of the first. The read succeeds
  // and the plan then holds two entries called $00001.
  EXPECT_EQ(read(kHead + "ENTRY:\nID: $00001\nFUNCTION: INV\nENTRY:\nFUNCTION: INV\n", same), 0);
  EXPECT_EQ(id_of(same.entry(1).block), "$00001");
}

TEST_F(PlanReadTest, DestinationsAreNamesOrDestinationWords) {
  std::string sixteen, seventeen;
  // Gives "t0 t1 ... t15 " with a blank at the end, so seventeen only has to add its name, and the
  // case of sixteen also shows that a trailing blank does no harm.
  for (int i = 0; i < 16; ++i) sixteen += "t" + std::to_string(i) + " ";
  seventeen = sixteen + "t16";
  struct Case {
    std::string dest;
    uint16_t rc;
    const char* message;
  };
  // An entry takes up to 16 destinations of up to 63 characters, none of them twice. Blanks and
  // tabs in any number separate them, and a word in $( ) must be one the reader knows.
  const Case cases[] = {
      {sixteen, 0, ""},
      {seventeen, UC_PLN_ERROR, "KVXUC285E"},
      {"ws1 ws2 ws1", UC_PLN_ERROR, "KVXUC284E"},
      {"$(OTHERS)", UC_PLN_ERROR, "KVXUC283E"},
      {std::string(64, 'n'), UC_PLN_ERROR, "KVXUC306E"},
      {std::string(63, 'n') + " \t  ws2   ", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    const size_t from = logged().size();
    Plan plan(ctx());
    EXPECT_EQ(read(kHead + "ENTRY:\nFUNCTION: INV\nDESTINATION: " + c.dest + "\n", plan), c.rc);
    EXPECT_NE(logged().find(c.message, from), std::string::npos);
    // A refused destination logs two messages, its own reason and then KVXUC261E, but counts as
    // one error, as the code shows.
    if (c.rc != 0) { EXPECT_NE(logged().find("KVXUC261E", from), std::string::npos); }
  }
}

// A condition names earlier entries; each registers the conditioned entry.
// A DESTINATION after the CONDITION replaces the default it gave.
TEST_F(PlanReadTest, ConditionsRegisterWithTheEntriesTheyName) {
  Plan plan(ctx());
  ASSERT_EQ(read(kHead + "ENTRY:\nID: A\nFUNCTION: INV\nENTRY:\nID: B\nFUNCTION: INV\n"
                         "ENTRY:\nID: C\nFUNCTION: INV\nCONDITION: ET(A) <= WARNING AND CE(B)   \n"
                         "ENTRY:\nID: D\nFUNCTION: INV\nCONDITION: ET(A) <= ERROR\nDESTINATION: ws9\n",
                 plan),
            0)
      << logged();
  // C and D both wait for A, which lists them in the order they were read. B is named by C alone.
  EXPECT_EQ(plan.entry(0).block.cond_req.number, 2);
  EXPECT_STREQ(plan.entry(0).block.cond_req.id_names[0], "C");
  EXPECT_STREQ(plan.entry(0).block.cond_req.id_names[1], "D");
  EXPECT_STREQ(plan.entry(1).block.cond_req.id_names[0], "C");
  // The blanks at the end of the line are not part of the stored condition.
  EXPECT_STREQ(plan.entry(2).block.condition, "ET(A) <= WARNING AND CE(B)");
  EXPECT_STREQ(plan.entry(2).block.destination[0], "$(TARGETLIST)");
  EXPECT_STREQ(plan.entry(3).block.destination[0], "ws9");
  // The new list replaces the default as a whole; an empty name marks its end.
  EXPECT_EQ(plan.entry(3).block.destination[1][0], '\0');
  // Windows that do not let the named entry start first.
  Plan late(ctx());
  EXPECT_EQ(read(kHead + "ENTRY:\nID: A\nFUNCTION: INV -DB 05/02/26 -TB 08:00\n"
                         "ENTRY:\nID: B\nFUNCTION: INV -DA 05/01/26 -TA 08:00\nCONDITION: ET(A) <= ERROR\n",
                 late),
            UC_PLN_ERROR);
  EXPECT_TRUE(has("KVXUC309E"));
}

// FUNCTION texts: quotes hold blanks and go; misplaced ones refuse the entry.
TEST_F(PlanReadTest, QuotesInAFunctionHoldBlanks) {
  struct Case {
    std::string function;
    uint16_t rc;
    const char* parms;
  };
  // A quote may open in the middle of an argument, so a"b c" becomes "ab c", but the closing quote
  // ends the argument. Empty quotes and a quote left open are refused.
  const Case cases[] = {
      {"EXEC APP.RUN.REF.1 -A \"one two\"", 0, "one two"},
      {"EXEC APP.RUN.REF.1 -A a\"b c\"", 0, "ab c"},
      {"EXEC APP.RUN.REF.1 -A \"x y\"z", UC_PLN_ERROR, ""},  // "z" is an argument of its own: too many
      {"EXEC APP.RUN.REF.1 -A \"\"", UC_PLN_ERROR, ""},
      {"EXEC APP.RUN.REF.1 -A \"open", UC_PLN_ERROR, ""},
      {"EXEC APP.RUN.REF.1 -A \"x\"y -Z O", UC_PLN_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    Plan plan(ctx());
    EXPECT_EQ(read(one_entry(c.function), plan), c.rc);
    // Entry 0 exists only after a successful read, so the parameters are compared under this
    // condition.
    if (c.rc == 0) { EXPECT_STREQ(plan.entry(0).block.opt.exec.parms, c.parms); }
  }
  // Both messages are looked for in the log of all the cases together, so this does not tell which
  // case logged which.
  EXPECT_TRUE(has("KVXUC343E"));
  EXPECT_TRUE(has("KVXUC293E"));
}

TEST_F(PlanReadTest, ParserRefusalsHaveTheirMessages) {
  struct Case {
    std::string function;
    const char* message;
  };
  // Each text has a single fault: no name, an unknown option, a repeated one, text stuck to an
  // option that takes none, a missing value, a lone dash, a value not in the list, and a name of
  // 65 characters.
  const Case cases[] = {
      {"REM", "KVXUC298E"},
      {"REM A.B.REF.1 -Q", "KVXUC301E"},
      {"REM A.B.REF.1 -I -I", "KVXUC294E"},
      {"REM A.B.REF.1 -Ix", "KVXUC295E"},
      {"REM A.B.REF.1 -V", "KVXUC296E"},
      {"REM A.B.REF.1 -", "KVXUC297E"},
      {"REM A.B.REF.1 -V AS", "KVXUC277E"},
      {"REM " + std::string(65, 'A'), "KVXUC290E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const size_t from = logged().size();
    Plan plan(ctx());
    EXPECT_EQ(read(one_entry(c.function), plan), UC_PLN_ERROR);
    EXPECT_NE(logged().find(c.message, from), std::string::npos) << logged().substr(from);
    // As with destinations, the parser's reason is joined by a message for the whole FUNCTION
    // line, and the two count as one error.
    EXPECT_NE(logged().find("KVXUC262E", from), std::string::npos);
  }
}

}  // namespace
