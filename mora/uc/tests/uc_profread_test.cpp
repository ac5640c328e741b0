// The profile reader as a user meets it: what a valid profile fills in, and
// for each kind of mistake the message, its inserts, the line number and
// the code the read answers.
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_akey.h"

namespace {

using uc_test::kMinimal;
using uc_test::Record;

// Each test writes a profile into its own directory with write() and has read() pass it to
// uc_read_prof. Where no session is given, the read stays local; the tests that pass kSession
// script the server's replies through peer() first.
class ProfReadTest : public UcTest {
 protected:
  // Calls without a name share one path, p.prof, so a test that needs two profiles side by side
  // must name them.
  std::string write(const std::string& text, const char* name = "p.prof") {
    const std::string path = dir() + "/" + name;
    co_test::write_file(path, text);
    return path;
  }
  // Passes no progress function and an empty 0 to 0 range; the progress test therefore calls
  // uc_read_prof itself.
  uint16_t read(const std::string& text, Record& cf, const uint8_t* session = nullptr) {
    return uc_read_prof(ctx(), write(text).c_str(), cf.get(), session, nullptr, 0, 0);
  }
};

TEST_F(ProfReadTest, AMinimalProfileGivesANewRecordOfItsType) {
  Record cf(ctx());
  ASSERT_EQ(read(kMinimal, cf), 0) << logged();
  EXPECT_STREQ(cf.env().signature, "Quillon CF");
  EXPECT_EQ(cf.env().majorvers, 4u);
  EXPECT_EQ(cf.env().cftype, 11);
  // The type's classification stays although the name is checked as a software name.
  EXPECT_EQ(cf.env().classification, 0x1030E801u);
  // Tokens count from 0: in SW.EDITOR.REF.1, SW is 0, EDITOR is 1 and REF is 2.
  EXPECT_EQ(co_glob_token(cf.env().global_name, 2), "REF");
  EXPECT_EQ(cf.env().subtree_token, 2);
  EXPECT_EQ(cf.env().cat_byte1, 2);
  EXPECT_EQ(cf.env().to_be_cut, 0);
  EXPECT_EQ(uc_spelling_flags(ctx()) & UC_SPELL_READ_BUILTIN, 0);
  uint16_t type = 0;
  // Asking for the type alone needs no GLOBAL NAME. The first line, which starts with #, is passed
  // over, and so are the blanks after the colon.
  EXPECT_EQ(uc_read_cft_prof(ctx(), write("# the type\nCHANGE FILE TYPE:   WINCID\n").c_str(), &type), 0);
  EXPECT_EQ(type, 12);
}

TEST_F(ProfReadTest, ValuesAreStoredAsTheirKeywordsSay) {
  Record cf(ctx());
  const std::string text = kMinimal +
                           "DESCRIPTION: An   editor\twith  tabs\n"
                           "REMOVABLE: NO\nACTIVABLE: NO\nAUTHORIZE: ALL\n"
                           "REBOOT REQUIRED: YES\nINSTALLATION DURATION: 01:02:03\nCOST: 4294967295\n"
                           "HARDWARE PREREQUISITE: MEMORY   >=   64\n"
                           "DEFAULT TOKEN: PLAIN = one\nDEFAULT TOKEN: NT(WINDOWS_NT)=two words\n"
                           "SOFTWARE PREREQUISITE: SW.BASE.REF.1\nSOFTWARE PREREQUISITE: SW.LIB.REF.2\n"
                           "COMPRESSION TYPE: MYZIP -9 -q\n";
  ASSERT_EQ(read(text, cf), 0) << logged();
  const CF_ENVELOPE& e = cf.env();
  // A run of blanks shrinks to one, but a tab is kept as it is.
  EXPECT_STREQ(e.description, "An editor\twith tabs");
  // The first two flags are negative: NO sets the bit, so a record with flags 0 is both removable
  // and activable.
  EXPECT_EQ(e.flags, CF_FLAG_NOT_REMOVABLE | CF_FLAG_NOT_ACTIVABLE | CF_FLAG_AUTHORIZE_ALL);
  EXPECT_EQ(e.reboot_required, 1);
  // 01:02:03 fills the first three bytes in order, and the fourth stays 0.
  EXPECT_EQ(std::vector<uint8_t>(e.inst_duration, e.inst_duration + 4), (std::vector<uint8_t>{1, 2, 3, 0}));
  // The largest value that fits in 32 bits. The error table below has the next one, 4294967296,
  // refused with KVXUC003E.
  EXPECT_EQ(e.cost, 0xFFFFFFFFu);
  ASSERT_EQ(e.numhwprereqs, 1);
  EXPECT_STREQ(cf->hwp[0].name, "MEMORY");
  EXPECT_EQ(cf->hwp[0].op, HW_OP_GE);
  EXPECT_STREQ(cf->hwp[0].value, "64");
  ASSERT_EQ(e.numdeftokens, 2);
  // A token without parentheses holds for all operating systems. NT(WINDOWS_NT)=two words is split
  // into name, system and value, and needs no blanks around its equals sign, unlike the operator
  // of a hardware prerequisite.
  EXPECT_EQ(cf->tok[0].os, CC_TOKEN_ALL_OS);
  EXPECT_STREQ(cf->tok[1].name, "NT");
  EXPECT_EQ(cf->tok[1].os, 11);
  EXPECT_STREQ(cf->tok[1].value, "two words");
  EXPECT_EQ(e.numswprereqs, 2);
  // The number is kept twice, in the envelope and beside the array, and both must agree.
  EXPECT_EQ(cf->swp_count, 2);
  EXPECT_EQ(e.compression.kind, DC_COMP_NAMED);
  EXPECT_STREQ(e.compression.name, "MYZIP");
  // The first word is the algorithm; everything after it, inner blank included, is one parameter
  // string.
  EXPECT_STREQ(e.compression.parms, "-9 -q");
}

// One profile and its expected outcome. An rc of 0 marks the accepted side of a limit, and its
// empty list means that only the code is checked.
struct ErrorCase {
  const char* what;
  std::string text;
  uint16_t rc;
  std::vector<std::string> logged;  // message names and insert texts, in any order
};

TEST_F(ProfReadTest, EachMistakeIsReportedWithItsMessageLineAndCode) {
  // The # and 347 letters make 348 characters, the longest line accepted. One more x is refused
  // although the line is a comment, so the length counts before the content does.
  const std::string long_line = "#" + std::string(347, 'x');
  auto hwps = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "HARDWARE PREREQUISITE: P" + std::to_string(i) + " = 1\n";
    return s;
  };
  // The shortest block that is accepted: SERVER NAME may be left out, the exported directory and
  // the mounted file system are given.
  auto rdirs = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "REMOTE DIRECTORY:\nEXPORTED DIRECTORY: /e\nMOUNTED FILE SYSTEM: /m\n";
    return s;
  };
  const ErrorCase cases[] = {
      {"a line of 348 characters", kMinimal + long_line + "\n", 0, {}},
      {"a line of 349 characters", kMinimal + long_line + "x\n", UC_ERR_PROFILE, {"KVXUC035E", "(line 3)"}},
      {"a description of 243", kMinimal + "DESCRIPTION: " + std::string(243, 'd') + "\n", 0, {}},
      {"a description of 244", kMinimal + "DESCRIPTION: " + std::string(244, 'd') + "\n", UC_ERR_PROFILE,
       {"KVXUC012E", "(244 characters)", "longer than 243", "line 3"}},
      {"a once-only keyword twice", kMinimal + "DESCRIPTION: a\nDESCRIPTION: b\n", UC_ERR_PROFILE,
       {"KVXUC032E", "DESCRIPTION", "line 4"}},
      {"two unknown keywords", kMinimal + "COLOUR: red\nSIZE: 2\n", UC_ERR_PROFILES, {"KVXUC005E", "COLOUR", "SIZE"}},
      {"a keyword in lower case", kMinimal + "description: x\n", UC_ERR_PROFILE, {"KVXUC005E", "description"}},
      {"a line without colon", kMinimal + "just words\n", UC_ERR_PROFILE, {"KVXUC004E", "just words", "line 3"}},
      {"an unknown constant", kMinimal + "REBOOT REQUIRED: MAYBE\n", UC_ERR_PROFILE, {"KVXUC009E", "MAYBE"}},
      {"a negative number", kMinimal + "COST: -1\n", UC_ERR_PROFILE, {"KVXUC003E", "-1"}},
      {"a number beyond 32 bits", kMinimal + "COST: 4294967296\n", UC_ERR_PROFILE, {"KVXUC003E"}},
      {"a bad time", kMinimal + "INSTALLATION DURATION: 25:99\n", UC_ERR_PROFILE, {"KVXUC256E"}},
      {"an empty value", kMinimal + "DESCRIPTION:\n", UC_ERR_PROFILE, {"KVXUC006E", "DESCRIPTION"}},
      {"a blank before the colon", "CHANGE FILE TYPE: GEN\nGLOBAL NAME : SW.A.REF.1\n", UC_ERR_PROFILE,
       {"KVXUC005E", "KVXUC013E", "GLOBAL NAME"}},
      {"an empty profile", "", UC_ERR_NO_TYPE, {"KVXUC013E", "CHANGE FILE TYPE"}},
      {"a type that no profile may name", "CHANGE FILE TYPE: OrlaneGEN\nGLOBAL NAME: SW.A.REF.1\n", UC_ERR_NO_TYPE,
       {"KVXUC009E", "OrlaneGEN"}},
      {"a data-file name as the global name", "CHANGE FILE TYPE: GEN\nGLOBAL NAME: SW.EDITOR.DATA\n",
       UC_ERR_DATA_NAME, {"KVXUC020E"}},
      // Hardware prerequisites.
      {"no blank before the operator", kMinimal + "HARDWARE PREREQUISITE: MEM>= 4\n", UC_ERR_PROFILE,
       {"KVXUC038E"}},
      {"no blank after the operator", kMinimal + "HARDWARE PREREQUISITE: MEM >=4\n", UC_ERR_PROFILE,
       {"KVXUC039E"}},
      {"a property name of 81", kMinimal + "HARDWARE PREREQUISITE: " + std::string(81, 'p') + " = 1\n",
       UC_ERR_PROFILE, {"KVXUC012E", "longer than 80"}},
      {"256 hardware prerequisites", kMinimal + hwps(256), 0, {}},
      {"the 257th hardware prerequisite", kMinimal + hwps(257), UC_ERR_PROFILE,
       {"KVXUC011E", "HWP", "at most 256", "line 259"}},
      // Software prerequisites and tokens.
      {"a wild card in a prerequisite", kMinimal + "SOFTWARE PREREQUISITE: SW.BASE.*\n", UC_ERR_PROFILE,
       {"KVXUC125E"}},
      {"a token name of 11", kMinimal + "DEFAULT TOKEN: ABCDEFGHIJK = v\n", 0, {}},
      {"a token name of 12", kMinimal + "DEFAULT TOKEN: ABCDEFGHIJKL = v\n", UC_ERR_PROFILE,
       {"KVXUC012E", "longer than 11"}},
      {"an unknown operating system", kMinimal + "DEFAULT TOKEN: T(BEOS) = v\n", UC_ERR_PROFILE,
       {"KVXUC009E", "BEOS", "KVXUC232E"}},
      {"a token without equals sign", kMinimal + "DEFAULT TOKEN: T v\n", UC_ERR_PROFILE, {"KVXUC232E"}},
      {"a token value of 50", kMinimal + "DEFAULT TOKEN: T = " + std::string(50, 'v') + "\n", UC_ERR_PROFILE,
       {"KVXUC012E", "longer than 49"}},
      // Remote directories.
      {"16 remote directories", kMinimal + rdirs(16), 0, {}},
      {"the 17th remote directory", kMinimal + rdirs(17), UC_ERR_PROFILE, {"KVXUC011E", "RDIR", "at most 16"}},
      {"a block without its mounted file system",
       kMinimal + "REMOTE DIRECTORY:\nSERVER NAME: s\nEXPORTED DIRECTORY: /e\nDESCRIPTION: d\n", UC_ERR_PROFILE,
       {"KVXUC013E", "MOUNTED FILE SYSTEM"}},
      {"the same block at the end of the file", kMinimal + "REMOTE DIRECTORY:\nSERVER NAME: s\nEXPORTED DIRECTORY: /e\n",
       UC_ERR_PROFILE, {"KVXUC013E", "MOUNTED FILE SYSTEM"}},
      {"a sixth line of the block's keywords",
       kMinimal + "REMOTE DIRECTORY:\nSERVER NAME: s\nEXPORTED DIRECTORY: /e\nEXPORT OPTIONS: o\n"
                  "MOUNTED FILE SYSTEM: /m\nMOUNT OPTIONS: o\nSERVER NAME: t\n",
       UC_ERR_PROFILE, {"KVXUC005E", "SERVER NAME", "line 9"}},
      {"a keyword twice in one block", kMinimal + "REMOTE DIRECTORY:\nSERVER NAME: s\nSERVER NAME: t\n",
       UC_ERR_PROFILES, {"KVXUC257E", "KVXUC013E"}},
      // Compression.
      {"an algorithm name of 13", kMinimal + "COMPRESSION TYPE: ABCDEFGHIJKLM\n", UC_ERR_PROFILE,
       {"KVXUC012E", "longer than 12"}},
      {"parameters of 29", kMinimal + "COMPRESSION TYPE: Z " + std::string(29, 'q') + "\n", UC_ERR_PROFILE,
       {"KVXUC012E", "longer than 28"}},
      {"parameters of 28", kMinimal + "COMPRESSION TYPE: Z " + std::string(28, 'q') + "\n", 0, {}},
      {"a condition without text", kMinimal + "CONDITION:\n", UC_ERR_PROFILE, {"KVXUC006E"}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    logged();
    // The log grows over all cases, so only the text behind this offset belongs to the current
    // one. Without it, a message from an earlier case could satisfy this one.
    const size_t before = logged().size();
    Record cf(ctx());
    EXPECT_EQ(read(c.text, cf), c.rc);
    const std::string log = logged().substr(before);
    // Looks for each text anywhere in the new part, so additional messages do not fail a case.
    for (const std::string& s : c.logged) EXPECT_NE(log.find(s), std::string::npos) << s << " in " << log;
    // A failed read after a parse function leaves nothing allocated behind.
    if (c.rc != 0 && c.rc != UC_ERR_NO_TYPE) {
      // The 257th prerequisite is the telling case: 256 good ones come before the error, and none
      // may remain.
      EXPECT_EQ(cf->hwp, nullptr);
      EXPECT_EQ(cf->swp_count, 0);
    }
  }
}

TEST_F(ProfReadTest, NothingIsStoredAfterTheFirstErrorAndAMissingFileIsSaidSo) {
  Record cf(ctx());
  EXPECT_EQ(read(kMinimal + "COST: x\nDESCRIPTION: late\n", cf), UC_ERR_PROFILE);
  // Reading goes on after an error so that later mistakes are reported too, but a valid value that
  // follows is no longer stored.
  EXPECT_STREQ(cf.env().description, "");
  // A compression description too long for its fields touches nothing behind them.
  Record cpr(ctx());
  // Both parts are 40 characters, against limits of 12 for the name and 28 for the parameters.
  EXPECT_EQ(read(kMinimal + "COMPRESSION TYPE: " + std::string(40, 'n') + " " + std::string(40, 'p') + "\n", cpr),
            UC_ERR_PROFILE);
  EXPECT_EQ(cpr.env().cat_byte1, 2);
  EXPECT_EQ(cpr.env().cat_byte2 | cpr.env().cat_byte3 | cpr.env().cat_byte4, 0);
  EXPECT_EQ(cpr.env().cftype, 11);
  // 99 is neither type number seen in these tests, so finding it at the end proves that no failed
  // call wrote to the output.
  uint16_t type = 99;
  EXPECT_EQ(uc_read_prof(ctx(), (dir() + "/none").c_str(), cf.get(), nullptr, nullptr, 0, 0), UC_ERR_NO_PROFILE);
  EXPECT_EQ(uc_read_cft_prof(ctx(), (dir() + "/none").c_str(), &type), UC_ERR_NO_PROFILE);
  // Here the file exists but names no type, which has a different code from a missing file.
  EXPECT_EQ(uc_read_cft_prof(ctx(), write("GLOBAL NAME: A.B\n").c_str(), &type), UC_ERR_NO_TYPE);
  EXPECT_EQ(type, 99);
}

TEST_F(ProfReadTest, ProgressRisesOverTheCountedLinesToTheEnd) {
  // Static storage lets the lambda reach the list without a capture, so it can still convert to a
  // plain function pointer. The list outlives the test, hence the clear before use.
  static std::vector<uint16_t> seen;
  seen.clear();
  auto progress = [](void*, uint32_t, uint16_t percent) { seen.push_back(percent); };
  Record cf(ctx());
  const std::string text = kMinimal + "DEFAULT TOKEN: A = 1\nDEFAULT TOKEN: B = 2\nDEFAULT TOKEN: C = 3\n"
                                      "DEFAULT TOKEN: D = 4\n";
  const std::string path = write(text);
  ASSERT_EQ(uc_read_prof(ctx(), path.c_str(), cf.get(), nullptr, progress, 0, 100), 0);
  // Six lines give four steps of 25, matching the four DEFAULT TOKEN lines, and the end reports
  // 100 once more. A receiver must expect a repeated value.
  EXPECT_EQ(seen, (std::vector<uint16_t>{25, 50, 75, 100, 100}));
}

// DATA ACCESS KEY: a short name without a session is kept as typed with the
// mask 1; with a session it becomes the server's mask for it.
TEST_F(ProfReadTest, ADataAccessKeyIsTheServersMaskOrTheNameAsTyped) {
  ak_table table{};
  std::strcpy(table.entry[4].short_name, "PAYROLL");
  // 1 << 4 is 16, which cannot be mistaken for the mask 1 that a read without a session stores.
  table.entry[4].acc_key = 1u << 4;
  // The handler holds the table by reference, so the table must live as long as reads with a
  // session can ask for it.
  peer().answer(RB_QUERY_ENTRY, [&table](std::span<uint8_t> b) {
    std::memcpy(b.data() + RB_QE_DATA, &table, sizeof table);
    return uint16_t{0};
  });
  peer().answer(RB_CHECK_CAT, [](std::span<uint8_t>) { return uint16_t{0}; });
  {
    Record cf(ctx());
    ASSERT_EQ(read(kMinimal + "DATA ACCESS KEY: payroll\n", cf), 0);
    EXPECT_EQ(cf.env().dak, 1u);
    EXPECT_STREQ(cf.env().dak_name, "payroll");
    // This block must come first: the peer's exchanges add up over the test, and the counts of 1
    // below rely on none having been sent here.
    EXPECT_EQ(peer().exchanges().size(), 0u);
  }
  {
    Record cf(ctx());
    // The lower-case payroll finds the table's PAYROLL, so case does not matter in the lookup.
    ASSERT_EQ(read(kMinimal + "DATA ACCESS KEY: payroll\n", cf, kSession), 0) << logged();
    EXPECT_EQ(cf.env().dak, 1u << 4);
    EXPECT_EQ(peer().count(RB_QUERY_ENTRY), 1u);
    EXPECT_EQ(peer().count(RB_CHECK_CAT), 1u);  // the global name, in the server's catalog
  }
  {
    Record cf(ctx());
    EXPECT_EQ(read(kMinimal + "DATA ACCESS KEY: OTHER\n", cf, kSession), UC_ERR_PROFILE);
    EXPECT_NE(logged().find("KVXUC311E"), std::string::npos);
    // TENLETTERS has ten characters, one above the limit, and is refused without a session.
    EXPECT_EQ(read(kMinimal + "DATA ACCESS KEY: TENLETTERS\n", cf), UC_ERR_PROFILE);
    EXPECT_NE(logged().find("longer than 9"), std::string::npos);
  }
}

TEST_F(ProfReadTest, TheServerRefusesAGlobalNameWithItsOwnCode) {
  peer().answer(RB_CHECK_CAT, [](std::span<uint8_t>) { return uint16_t{0x2002}; });
  Record cf(ctx());
  // The server's code comes back unchanged instead of becoming UC_ERR_PROFILE.
  EXPECT_EQ(read(kMinimal + "SOFTWARE PREREQUISITE: SW.BASE.REF.1\n", cf, kSession), 0x2002);
  // The last exchange carries the global name, not the prerequisite: the read stopped at the first
  // refusal.
  const auto sent = peer().exchanges().back().sent;
  char dotted[DC_GLOB_TEXT_LEN] = {};
  dc_glob g;
  std::memcpy(&g, sent.data() + RB_CC_GLOB, sizeof g);
  EXPECT_STREQ(co_glob_to_dot(ctx(), dotted, &g), "SW.EDITOR.REF.1");
  // The prerequisites are checked too, each on its own.
  int calls = 0;
  // Call 1 is the global name and passes; call 2 is the prerequisite and is refused.
  peer().answer(RB_CHECK_CAT,
                [&calls](std::span<uint8_t>) { return static_cast<uint16_t>(++calls == 2 ? 0x2002 : 0); });
  Record again(ctx());
  EXPECT_EQ(read(kMinimal + "SOFTWARE PREREQUISITE: SW.BASE.REF.1\n", again, kSession), 0x2002);
  // One check from the first read and two from the second.
  EXPECT_EQ(peer().count(RB_CHECK_CAT), 3u);
}

}  // namespace

namespace {

// Mangled profiles: every read answers a code and, when it fails after a
// parse function ran, leaves the record empty. AddressSanitizer watches
// every copy into the record's fields.
TEST_F(ProfReadTest, MangledProfilesAreReadOrRefusedWithoutOverrun) {
  const std::string seed = kMinimal +
                           "DESCRIPTION: An editor\nHARDWARE PREREQUISITE: MEMORY >= 64\n"
                           "DEFAULT TOKEN: DIR(WINDOWS_NT) = /opt\nSOFTWARE PREREQUISITE: SW.BASE.REF.1\n"
                           "COMPRESSION TYPE: MYZIP -9\nREMOTE DIRECTORY:\nSERVER NAME: s\n"
                           "EXPORTED DIRECTORY: /e\nMOUNTED FILE SYSTEM: /m\nINSTALLATION DURATION: 01:02:03\n"
                           "COST: 12\nREMOVABLE: NO\nDATA ACCESS KEY: K\n";
  // Separators, line ends, wild cards, the comment sign and two bytes above 127: the characters
  // most likely to move the borders between keyword, value and line.
  const char kInteresting[] = ":= ()\n\t*?!<>#x\xC3\xA9";
  // A fixed start makes a build repeat the same 500 texts, so a failure can be reproduced.
  uint32_t state = 12345;
  // The low bits of such a generator repeat after a few steps, and the modulo 4 below would use
  // just those; the shift drops them.
  auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
  for (int round = 0; round < 500; ++round) {
    std::string text = seed;
    for (int edits = 1 + static_cast<int>(next() % 6); edits > 0; --edits) {
      const size_t at = next() % text.size();
      switch (next() % 4) {
        case 0: text[at] = kInteresting[next() % (sizeof kInteresting - 1)]; break;
        case 1: text.erase(at, 1 + next() % 8); break;
        // Up to 300 equal characters, enough to pass the 243 of a description and, added to a
        // line, the limit of 348.
        case 2: text.insert(at, std::string(1 + next() % 300, kInteresting[next() % (sizeof kInteresting - 1)])); break;
        // Copies up to 199 characters from the front to another place, which repeats once-only
        // keywords and cuts lines in two.
        default: text.insert(at, text.substr(0, std::min<size_t>(text.size(), next() % 200))); break;
      }
      // An erase can take the last character, and the next edit would then divide by a size of 0.
      if (text.empty()) text = seed;
    }
    SCOPED_TRACE(text);
    Record cf(ctx());
    const uint16_t rc = read(text, cf);
    if (rc != 0 && rc != UC_ERR_NO_TYPE && rc != UC_ERR_NO_PROFILE) {
      EXPECT_EQ(cf->hwp, nullptr);
      EXPECT_EQ(cf->rdir, nullptr);
    }
    if (rc == 0) {
      // Code that walks the arrays, such as expect_same in the writer's tests, goes by the
      // envelope's counts, so these must not exceed what the arrays hold.
      EXPECT_LE(cf.env().numhwprereqs, cf->hwp_count);
      EXPECT_LE(cf.env().numremotedirs, cf->rdir_count);
    }
  }
}

}  // namespace
