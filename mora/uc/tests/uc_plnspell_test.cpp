// The plan profile in a catalog whose spellings differ from the built-in
// ones: keywords and words read in either spelling, the writer uses the
// catalog's unless asked for the built-in ones, and only a condition's last
// severity word may be in the catalog spelling (the condition checker knows
// the built-in words only).
//
// The spellings are loaded once per process, so the whole program runs in
// one installation with that catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>

#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_plntest.h"
#include "mora/uc/uc_plntab.h"

namespace {

using pln_test::Plan;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Keywords, recursion and destination words in lower case; function words
// with an "X" in front (the reader upper-cases them); severity words with
// "S_" in front (no word the checker knows).
std::string other_catalog() {
  const std::string system = co_test::read_file(std::string(KVX_MESSAGE_DIR) + "/uc.msg");
  std::string lines;
  // The line of message n with the system's name and another text.
  auto line = [&](uint16_t n, const std::string& spelling) {
    const std::string number = std::to_string(n) + " ------x- ";
    const size_t at = system.find("\n" + number);
    ASSERT_NE(at, std::string::npos) << n;
    const size_t name = at + 1 + number.size();
    lines += number + system.substr(name, system.find(':', name) - name) + ": " + spelling + "\n";
  };
  for (const pln_keyword* t : {pln_common_kw, pln_entry_kw})
    for (const pln_keyword* k = t; k->name[0] != '\0'; ++k) line(k->msg_no, lower(k->name));
  for (const prof_const* t : {uc_recursion_words, uc_dest_words})
    for (const prof_const* c = t; c->name[0] != '\0'; ++c) line(c->msg_no, lower(c->name));
  for (const prof_const* c = uc_severity_words; c->name[0] != '\0'; ++c)
    if (std::string(c->name) != "UNRECOVERABLE") line(c->msg_no, std::string("S_") + c->name);
  for (const pln_function_table* f = pln_functions; f->name[0] != '\0'; ++f)
    line(static_cast<uint16_t>(f->msg_no), std::string("X") + f->name);
  return lines;
}

struct Env {
  Env() : install("", "", other_catalog()) { std::setlocale(LC_ALL, "C.UTF-8"); }
  msg_test::Install install;
  msg_test::Task task{"plnspell"};
};

Env& env() {
  static Env e;
  return e;
}

class PlanSpellingTest : public ::testing::Test {
 protected:
  CO_CTX ctx() { return env().task.ctx(); }
  pln_test::Profiles profiles() { return {ctx(), env().install.dir().string()}; }
  std::string log() { return env().install.log(); }
  void TearDown() override { uc_set_spelling_flags(ctx(), 0); }
};

TEST_F(PlanSpellingTest, TheCatalogSpellingsAreLoaded) {
  read_keywords(ctx());
  EXPECT_STREQ(pln_common_kw[UC_PKW_GLOBAL_NAME].nls_name, "global name");
  EXPECT_STREQ(pln_functions[0].nls_name, "XACC");
  EXPECT_STREQ(uc_severity_words[5].nls_name, "S_UNRECOV");  // UNRECOVERABLE shares UNRECOV's
}

TEST_F(PlanSpellingTest, EitherSpellingReadsAndTheWriterUsesTheOneAskedFor) {
  Plan first(ctx());
  ASSERT_EQ(profiles().read("global name: PLANS.P1\nERROR SEVERITY: 4\nrecursion type: no_recursion\n"
                            "ENTRY:\nid: A\nFUNCTION: xinst APP.ED.REF.1\ndestination: $(serverlist) ws1\n"
                            "entry:\nFUNCTION: INV\nCONDITION: ET(A) <= S_ERROR\n",
                            first),
            0)
      << log();
  EXPECT_STREQ(first.entry(0).block.destination[0], "$(SERVERLIST)");
  EXPECT_STREQ(first.entry(1).block.condition, "ET(A) <= ERROR");  // kept in the built-in spelling

  struct Case {
    uint16_t flags;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0,
       {"global name:                   PLANS.P1\n", "recursion type:                no_recursion\n",
        "    function:                  XINST APP.ED.REF.1 ", "    destination:               $(serverlist) ws1 \n",
        "    condition:                 ET(A) <= S_ERROR\n"}},
      {UC_SPELL_BUILTIN,
       {"GLOBAL NAME:                   PLANS.P1\n", "RECURSION TYPE:                NO_RECURSION\n",
        "    FUNCTION:                  INST APP.ED.REF.1 ", "    DESTINATION:               $(SERVERLIST) ws1 \n",
        "    CONDITION:                 ET(A) <= ERROR\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    uc_set_spelling_flags(ctx(), c.flags);
    const std::string text = profiles().write(first);
    for (const std::string& l : c.lines) EXPECT_NE(text.find(l), std::string::npos) << l << text;
    Plan again(ctx());
    ASSERT_EQ(profiles().read(text, again), 0) << text;
    pln_test::expect_same(first, again);
  }
}

TEST_F(PlanSpellingTest, EveryFunctionWritesAndReadsBackInEitherSpelling) {
  Plan first(ctx());
  ASSERT_EQ(profiles().read(pln_test::kEveryFunction, first), 0) << log();
  for (uint16_t flags : {uint16_t{0}, UC_SPELL_BUILTIN}) {
    SCOPED_TRACE(flags);
    uc_set_spelling_flags(ctx(), flags);
    Plan again(ctx());
    ASSERT_EQ(profiles().read(profiles().write(first), again), 0) << log();
    pln_test::expect_same(first, again);
  }
}

TEST_F(PlanSpellingTest, OnlyTheLastSeverityWordMayBeInTheCatalogSpelling) {
  const std::string two = pln_test::kHead + "ENTRY:\nID: A\nFUNCTION: INV\nENTRY:\nFUNCTION: INV\nCONDITION: ";
  Plan last(ctx());
  EXPECT_EQ(profiles().read(two + "ET(A) <= ERROR AND ET(A) > S_NORMAL\n", last), 0) << log();
  EXPECT_STREQ(last.entry(1).block.condition, "ET(A) <= ERROR AND ET(A) > NORMAL");
  Plan inner(ctx());
  EXPECT_EQ(profiles().read(two + "ET(A) <= S_ERROR AND ET(A) > NORMAL\n", inner), UC_PLN_ERROR);
  EXPECT_NE(log().find("KVXUC340E"), std::string::npos);
}

TEST_F(PlanSpellingTest, TheFinalSeverityWordTranslatesBothWays) {
  struct Case {
    const char* in;
    uint16_t direction;
    const char* out;
  };
  const Case cases[] = {
      {"ET(A) <= ERROR", 1, "ET(A) <= S_ERROR"},       {"ET(A) <= S_ERROR  ", 0, "ET(A) <= ERROR"},
      {"ET(A) <= UNRECOVERABLE", 1, "ET(A) <= S_UNRECOV"}, {"ET(A) <= S_UNRECOV", 0, "ET(A) <= UNRECOV"},
      {"CE(A)   ", 1, "CE(A)"},                        {"ERROR AND CE(A)", 1, "ERROR AND CE(A)"},
      {"   ", 1, "   "},
  };
  for (const Case& c : cases) {
    char out[256] = {};
    EXPECT_EQ(uc_xlate_cond(ctx(), c.in, out, c.direction), 0) << c.in;
    EXPECT_STREQ(out, c.out);
  }
  char out[256];
  const std::string full = std::string(249, ' ') + " ERROR";  // 255 characters; the other spelling is longer
  EXPECT_EQ(uc_xlate_cond(ctx(), full.c_str(), out, 1), UC_ERR_NO_MEMORY);
  EXPECT_EQ(uc_xlate_cond(ctx(), (full + "x").c_str(), out, 0), UC_ERR_NO_MEMORY);
}

}  // namespace
