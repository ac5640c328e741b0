// Return codes, gating and the small rules of the command line, run in a
// task of the test process with the command line's work area: the maps of
// request-block and parser codes, the error table's flags, every message
// of the tables has a catalog text, the server kind from the ON flag word,
// which words a kind of server offers, and the masking of password values
// in the trace.
#include <gtest/gtest.h>

#include <set>

#include "cli/tests/qlon_testenv.h"
#include "mora/co/catalog.h"

namespace {

using namespace qlon_test;

class QlonCodesTest : public QlonTest {};

TEST_F(QlonCodesTest, RequestBlockCodesMapToCommandLineCodesAndMessages) {
  CO_CTX c = cl_task();
  const size_t from = log_size();
  EXPECT_EQ(handle_rbapi_rc(c, 0x3005, nullptr), 117);
  EXPECT_EQ(tws_of(c)->fatal_error, 1);
  // A code the map does not know: 122, the code in hexadecimal, and
  // KVXCL747E in the message log.
  EXPECT_EQ(handle_rbapi_rc(c, 0x9999, nullptr), 122);
  EXPECT_NE(shown().find("9999"), std::string::npos) << shown();
  EXPECT_NE(shown().find("KVXCL019E"), std::string::npos) << shown();
  EXPECT_TRUE(logged("KVXCL747E", from)) << log();
  // With a matched flag: a known code sets it; an unknown one gives 0 and
  // shows nothing.
  const size_t before = shown().size();
  int16_t matched = -1;
  EXPECT_EQ(handle_rbapi_rc(c, 0x9999, &matched), 0);
  EXPECT_EQ(matched, 0);
  EXPECT_EQ(shown().size(), before);
  EXPECT_EQ(handle_rbapi_rc(c, 0x2002, &matched), 125);
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(tws_of(c)->fatal_error, 0);  // 125 is not fatal
  // The change-file library's quiet codes pass unchanged; an unknown one
  // takes the fallback with its insert.
  EXPECT_EQ(handle_uc_rc(c, 24857, 300, "x"), 24857);
  EXPECT_EQ(handle_uc_rc(c, 0x3005, 300, "x"), 117);
  EXPECT_EQ(handle_uc_rc(c, 24999, 212, "T9"), 212);
  EXPECT_NE(shown().find("T9"), std::string::npos);
}

// The plan reader's refusals of a file come through the change-file
// library's map and say what is wrong with the file; the request-block
// codes that share their command-line code say the same.
TEST_F(QlonCodesTest, APlanFileTheReaderRefusesIsNamedForWhatItIs) {
  CO_CTX c = cl_task();
  struct Case {
    uint16_t code;
    uint16_t rc;
    const char* shown;
  };
  const Case cases[] = {
      {0x6149, 329, "KVXCLK03E: The file is not a plan file"},
      {0x3100, 329, "KVXCLK03E: The file is not a plan file"},
      {0x6150, 330, "KVXCLK04E: The plan file has a newer major version"},
      {0x3101, 330, "KVXCLK04E: The plan file has a newer major version"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    const size_t before = shown().size();
    EXPECT_EQ(handle_uc_rc(c, k.code, 40, "plan.pln"), k.rc);
    const std::string seen = shown().substr(before);
    EXPECT_NE(seen.find(k.shown), std::string::npos) << seen;
    EXPECT_EQ(seen.find("return code"), std::string::npos) << seen;
  }
}

TEST_F(QlonCodesTest, ParserCodesGiveTheirRcAndInserts) {
  CO_CTX c = cl_task();
  char too_long[] = "ABCDEFGHIJ", secret[] = "longsecret1", opt_text[] = "QZ";
  parsed_args a{};
  a.offending_text = opt_text;
  struct Case {
    uint16_t parser_rc;
    int16_t error_code;  // of the failing row
    bool option;         // the long value is an option's
    const char* tag;
    uint16_t rc;
    const char* shown;   // in the message, or null
    const char* hidden;  // never in the message, or null
  };
  const Case cases[] = {
      {UC_ARG_END, 0, false, "", 66, nullptr, nullptr},
      {UC_ARG_TOO_MANY, 0, false, "", 60, nullptr, nullptr},
      {UC_ARG_UNKNOWN, 0, false, "", 59, "QZ", nullptr},
      {UC_ARG_MISSING, 0, false, "", 63, nullptr, nullptr},
      {UC_ARG_NO_TAG, 0, false, "", 86, nullptr, nullptr},
      {UC_ARG_NO_DATA, 0, false, "", 88, nullptr, nullptr},
      {UC_ARG_REPEATED, 0, false, "", 106, "QZ", nullptr},
      {UC_ARG_FLAG_DATA, 0, false, "", 71, "QZ", nullptr},
      {UC_ARG_BARRED, 0, false, "", 558, "QZ", nullptr},
      {UC_ARG_PARM_LONG, 51, false, "", 51, "ABCDEFGHIJ", nullptr},
      {UC_ARG_DATA_LONG, 378, true, "P", 378, nullptr, "longsecret1"},
      {24999, 0, false, "", 122, "61a7", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.parser_rc);
    const size_t before = shown().size();
    a.error_code = k.error_code;
    a.max_length = 8;
    a.failing_index = 0;
    a.parms[0] = too_long;
    std::strcpy(a.options[0].tag, k.tag);
    a.options[0].value = secret;
    EXPECT_EQ(handle_parser_rc(c, k.parser_rc, &a, nullptr), k.rc);
    const std::string text = shown().substr(before);
    EXPECT_FALSE(text.empty());
    if (k.shown) {
      EXPECT_NE(text.find(k.shown), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("longsecret1"), std::string::npos) << text;
  }
  int16_t matched = -1;
  EXPECT_EQ(handle_parser_rc(c, 24999, &a, &matched), 0);
  EXPECT_EQ(matched, 0);
}

TEST_F(QlonCodesTest, ErrorRowsSetTheHelpAndFatalFlags) {
  CO_CTX c = cl_task();
  struct Case {
    uint16_t rc, show_help, fatal;
  };
  for (const Case& k : {Case{5, 1, 1}, Case{7, 0, 0}, Case{65, 1, 1}, Case{295, 1, 0}, Case{588, 0, 1}}) {
    SCOPED_TRACE(k.rc);
    EXPECT_EQ(CLIM_ERROR(c, k.rc), k.rc);
    EXPECT_EQ(tws_of(c)->show_help, k.show_help);
    EXPECT_EQ(tws_of(c)->fatal_error, k.fatal);
  }
}

TEST_F(QlonCodesTest, EveryMessageOfTheTablesHasACatalogText) {
  CO_CTX c = cl_task();
  std::set<uint16_t> numbers;
  for (const ClimErrorEntry& row : clim_error_table) numbers.insert(row.msg);
  for (int i = 0; clim_command_table[i].word != nullptr; ++i)
    for (uint16_t h : clim_command_table[i].help)
      if (h != 0) numbers.insert(h);
  for (uint16_t n : {34471, 34575, 34578, 34579, 34774, 34775, 34777, 43525, 43527, 43531, 43537, 43574, 43632, 43633,
                     43920, 43982, 34600, 34547, 46104, 46105, 46106, 46107, 44162, 44208})
    numbers.insert(n);
  for (uint16_t n : numbers) {
    char name[10] = {};
    co_msg_num_name(c, n, name);
    EXPECT_EQ(std::string(name).substr(0, 5), "KVXCL") << n;
  }
}

TEST_F(QlonCodesTest, AnAcceptedRequestShowsItsIdentifierInOrder) {
  CO_CTX c = cl_task();
  std::vector<uint8_t> sr(6282, 0);
  rh_test::bytes::field_put(reinterpret_cast<char*>(sr.data() + 88), 16, "ORIGIN1");
  rh_test::bytes::field_put(reinterpret_cast<char*>(sr.data() + 104), 16, "CORREL1");
  rh_test::bytes::store32le(sr.data() + 168, 42);
  rh_test::bytes::store32le(sr.data() + 172, 0xFFFFFFFFu);
  display_correl(c, sr.data());
  const std::string text = shown();
  const size_t accepted = text.find("accepted"), correl = text.find("CORREL1"), origin = text.find("ORIGIN1"),
               number = text.find("number: 42"), sequence = text.find("sequence: \n");
  EXPECT_TRUE(accepted < correl && correl < origin && origin < number && number < sequence) << text;
}

TEST(QlonRules, TheServerKindComesFromTheThirdByteOfTheFlagWord) {
  struct Case {
    uint32_t flags;
    uint8_t type;
  };
  for (const Case& k : {Case{0x050000, 2}, Case{0x110000, 5}, Case{0x000000, 3}, Case{0x100000, 4},
                        Case{0x010000, 1}, Case{0x160000, 2}, Case{0x02FFFF, 3}}) {
    SCOPED_TRACE(k.flags);
    EXPECT_EQ(server_type_of_flags(k.flags), k.type);
  }
}

const CommandTableEntry& row_of(const char* word) {
  for (int i = 0; clim_command_table[i].word != nullptr; ++i)
    if (std::strcmp(clim_command_table[i].word, word) == 0) return clim_command_table[i];
  throw std::runtime_error(word);
}

TEST(QlonRules, WordsAreOfferedAsTheKindOfServerAndTheMobileModeSay) {
  struct Case {
    const char* word;
    uint8_t type, mobile;
    bool help;
    uint16_t rc;
  };
  const Case cases[] = {
      {"HLDC", 2, 0, false, 65}, {"RELC", 2, 0, false, 65}, {"HLDC", 2, 0, true, 65},  {"HLDC", 3, 0, false, 0},
      {"LSTG", 7, 1, false, 0},  {"ADDTG", 7, 1, false, 565}, {"LSTG", 7, 2, false, 565}, {"ADDTG", 7, 0, false, 0},
      {"LSTG", 7, 0, false, 0},  {"ADDTG", 7, 0, true, 565}, {"ADDTG", 7, 1, true, 565}, {"OPEN", 7, 2, false, 565},
      {"SVR", 7, 2, false, 0},   {"ADDGP", 1, 0, false, 65}, {"ADDGP", 9, 0, false, 0},  {"CONNECT", 5, 0, false, 65},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.word) + " type " + std::to_string(k.type) + " mobile " + std::to_string(k.mobile));
    EXPECT_EQ(clim_gate_rc(row_of(k.word), k.type, k.mobile, k.help), k.rc);
  }
  int rows = 0;
  while (clim_command_table[rows].word != nullptr) ++rows;
  EXPECT_EQ(rows, kCommandRows);
}

// FULLY DISCONNECTED of the base configuration: Y (1) makes the default
// server the local one, "MYSELF" (type 7), shortens LSTG and leaves LSTG,
// ADDPM and DELPM to the user; N (2) keeps the configured server and bars
// every word the table bars for type 7. A word that runs meets its own parser first: the
// unknown option gives 59 before any session.
TEST_F(QlonCodesTest, TheMobileModeOfTheBaseConfigurationNamesTheServerAndGatesTheWords) {
  CO_CTX c = cl_task();
  ASSERT_EQ(clim_alloc_rblks(c), 0);
  struct Default {
    uint8_t mode;
    std::string server;
    uint8_t type;
  };
  for (const Default& d : {Default{1, "MYSELF", 7}, Default{2, "ws1", 2}, Default{0, "ws1", 2}}) {
    SCOPED_TRACE(int(d.mode));
    config().mobile_mode = d.mode;
    EXPECT_EQ(clim_mobile_mode(c), d.mode);
    fs::remove(record_path("ALICE"));
    const RunResult r = run({{"LSTG", "ws1"}, alice(), "", ""});
    EXPECT_EQ(r.exit_code, 0) << r.output << r.err;
    const std::string rec = msg_test::read_file(record_path("ALICE"));
    ASSERT_EQ(rec.size(), 65u);
    EXPECT_EQ(rec.substr(0, d.server.size() + 1), d.server + std::string(1, '\0'));
    EXPECT_EQ(rec[64], d.type);
    // A fully disconnected client's LSTG leaves out the mode and the type.
    EXPECT_EQ(r.output.find("Mode . . .") == std::string::npos, d.mode == 1) << r.output;
    EXPECT_EQ(r.output.find("Type . . .") == std::string::npos, d.mode == 1) << r.output;
  }
  struct Case {
    uint8_t mode;
    const char* word;
    uint16_t rc;
    const char* list;  // the command list, which a refusal no longer shows
  };
  const Case cases[] = {
      {1, "ADDTG", 565, "Commands of a mobile client: ACC ACT ADDPM"},
      {1, "LSTG", 59, nullptr},
      {1, "ADDPM", 59, nullptr},
      {1, "DELPM", 59, nullptr},
      {2, "LSTG", 565, "Commands of a disconnected mobile client: ACC ACT CAT"},
      {2, "ADDPM", 565, "Commands of a disconnected mobile client"},
      {0, "ADDTG", 59, nullptr},
      {0, "LSTG", 59, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.word) + " mode " + std::to_string(k.mode));
    config().mobile_mode = k.mode;
    tws_of(c)->server_type = 7;
    tws_of(c)->show_help = 0;
    char prog[] = "qlon", option[] = "-ZZZ";
    std::string word = k.word;
    char* argv[] = {prog, word.data(), option, nullptr};
    const size_t at = shown().size();
    EXPECT_EQ(parse_command(c, 3, argv), k.rc);
    const std::string out = shown().substr(at);
    if (k.list != nullptr) {
      EXPECT_NE(out.find(std::string(k.word) + " is not available on a disconnected mobile client"), std::string::npos)
          << out;
      EXPECT_NE(out.find("HELP lists the commands"), std::string::npos) << out;
      EXPECT_EQ(out.find(k.list), std::string::npos) << "a one-line hint, not every name\n" << out;
    }
  }
  config().mobile_mode = 0;
}

TEST_F(QlonCodesTest, DispatchUpperCasesTheWordAndShowsHelpAfterAFailure) {
  CO_CTX c = cl_task();
  ASSERT_EQ(clim_alloc_rblks(c), 0);
  tws_of(c)->server_type = 2;
  char prog[] = "qlon", lower[] = "help", hldc[] = "HLDC", rentg[] = "rentg", help[] = "HELP";
  char* a1[] = {prog, lower, nullptr};
  EXPECT_EQ(parse_command(c, 2, a1), 0);
  EXPECT_NE(shown().find("Commands of a server without communications"), std::string::npos);
  char* a2[] = {prog, help, hldc, nullptr};
  EXPECT_EQ(parse_command(c, 3, a2), 65);
  char* a3[] = {prog, rentg, nullptr};
  const size_t before = shown().size();
  EXPECT_EQ(parse_command(c, 2, a3), 63);
  // A missing name asks for the help: the syntax of RENTG follows its message.
  EXPECT_NE(shown().find("RENTG current_name", before), std::string::npos) << shown();
}

// HELP of a transfer, plan or window word shows the syntax of the row of
// the server's type: only types 4 and 5 offer the destructive send, a base
// system has no -W.
TEST_F(QlonCodesTest, TheHelpOfAWordIsTheSyntaxOfItsRowForTheServersType) {
  CO_CTX c = cl_task();
  ASSERT_EQ(clim_alloc_rblks(c), 0);
  struct Case {
    uint8_t type;
    const char* word;
    const char* shown;
    const char* not_shown;
  };
  const Case cases[] = {
      {2, "SEND", "SEND file [destination...] [-W workstation] [-S P|U]", "[-O]"},
      {1, "SEND", "SEND file [destination...] [-S P|U]", "-W workstation"},
      {4, "SEND", "SEND file [destination...] [-W workstation] [-O]", nullptr},
      {5, "SEND", "-O makes the send destructive", "-W workstation"},
      {4, "SENDF", "SENDF local_file [destination...] [-O] [-Y0..-Y7 name]", nullptr},
      {3, "SENDF", "SENDF local_file [destination...] [-Y0..-Y7 name]", "[-O]"},
      {3, "RTRV", "RTRV file [source] [-W workstation]", nullptr},
      {1, "RTRV", "RTRV file [source] [-S P|U]", "-W workstation"},
      {2, "RTRVF", "RTRVF file [source] [-Y local_name]", nullptr},
      {2, "ADDPLN", "ADDPLN profile [-V]", nullptr},
      {2, "UPDPLN", "UPDPLN profile [-U user]", nullptr},
      {2, "LSPLN", "LSPLN plan", nullptr},
      {4, "EXECPLN", "EXECPLN plan [-W target]...|[-DL file]", nullptr},
      {2, "PREQPLN", "PREQPLN change_file profile -RT request_type", nullptr},
      {2, "CONNECT", "CONNECT [client] [-T phone] [-S start] [-D minutes] [-R] [-O]", nullptr},
      {4, "DISCONNECT", "DISCONNECT [client] [-R]", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.word) + " type " + std::to_string(k.type));
    tws_of(c)->server_type = k.type;
    char prog[] = "qlon", help[] = "HELP";
    std::string word = k.word;
    char* argv[] = {prog, help, word.data(), nullptr};
    const size_t at = shown().size();
    ASSERT_EQ(parse_command(c, 3, argv), 0);
    const std::string out = shown().substr(at);
    EXPECT_NE(out.find(k.shown), std::string::npos) << out;
    if (k.not_shown != nullptr) {
      EXPECT_EQ(out.find(k.not_shown), std::string::npos) << out;
    }
  }
}

TEST(QlonRules, PasswordValuesAreMaskedInTheTrace) {
  struct Case {
    const char* command;
    std::vector<const char*> words;
    std::vector<std::string> traced;
  };
  const Case cases[] = {
      {"RENTG", {"A", "-P", "pw12345", "-F"}, {"A", "-P", "********", "-F"}},
      {"RENTG", {"-Ppw12345"}, {"-P********"}},
      {"rentg", {"-p", "pw12345"}, {"-p", "********"}},
      {"ADDTG", {"-X", "tgpw123", "-N", "NAME"}, {"-X", "********", "-N", "NAME"}},
      {"UPDTG", {"-Xtgpw123"}, {"-X********"}},
      {"ADDUSR", {"U1", "-I", "usrpw12"}, {"U1", "-I", "********"}},
      {"UPDPWD", {"-N", "newpw12"}, {"-N", "********"}},
      {"LSTG", {"-X", "shown", "-N", "shown"}, {"-X", "shown", "-N", "shown"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    bool mask_next = false;
    for (size_t i = 0; i < k.words.size(); ++i)
      EXPECT_EQ(std::string(clim_traced_arg(k.command, k.words[i], mask_next)), k.traced[i]);
  }
}

}  // namespace
