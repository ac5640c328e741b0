// Verification of condition trees: every result code with the vocabulary of
// change-file profiles, the refusal of an "&" or "|" that lacks its second
// operand, and operating-system names in the user's language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mora/co/kvxmsgsrc.h"
#include "mora/sf/tests/sf_testenv.h"

namespace {

// The counts in the SF_VOCAB rows below are written by hand, so a row added to one of these tables
// lies outside its vocabulary until the 4, 6 or 1 is raised with it.
const char* const kPrefixes[] = {"THW", "TPM", "DHW", "OPS"};
// An 'N' operator needs a numeric value and an 'A' operator takes text as well: "TPM.SIZE < big"
// gives -7, while "TPM.SIZE = big" passes.
const SF_OPER_ROW kOperators[] = {{"<", 'N'}, {"<=", 'N'}, {">", 'N'}, {">=", 'N'}, {"=", 'A'}, {"!=", 'A'}};
const SF_OPER_ROW kEqualOnly[] = {{"=", 'A'}};
const SF_VOCAB kPrefixTable{kPrefixes, 4};
const SF_VOCAB kOperatorTable{kOperators, 6};
const SF_VOCAB kEqualTable{kEqualOnly, 1};

class CondVerifyTest : public sf_test::SfTest {};

TEST_F(CondVerifyTest, ResultCodes) {
  struct Case {
    const char* text;
    // Null in the SF_VERIFY_OPSYS rows, which check system names without a vocabulary.
    const SF_VOCAB* table;
    uint16_t mode;
    int16_t rc;
    const char* message;  // logged with it, or ""
  } cases[] = {
      {"THW.MEMORY>=16&OPS.NAME=WINDOWS_NT", &kPrefixTable, SF_VERIFY_PREFIX, 0, ""},
      {"THW.MEMORY>=16&OPS.NAME=WINDOWS_NT", &kOperatorTable, SF_VERIFY_OPERATOR, 0, ""},
      {"THW.MEMORY>=16&OPS.NAME=WINDOWS_NT", nullptr, SF_VERIFY_OPSYS, 0, ""},
      {"!(TPM.A = 1 | DHW.B != x) & (THW.C < 5)", &kPrefixTable, SF_VERIFY_PREFIX, 0, ""},
      {"1 & (THW.X = 1)", &kPrefixTable, SF_VERIFY_PREFIX, 0, ""},  // the number is not verified
      {"THW.A = (B = 2)", &kPrefixTable, SF_VERIFY_PREFIX, -1, "KVXSF038E"},
      {"!", &kPrefixTable, SF_VERIFY_PREFIX, -1, "KVXSF041E"},
      {"A", &kPrefixTable, SF_VERIFY_PREFIX, -4, "KVXSF033E"},
      {"THW.A =", &kPrefixTable, SF_VERIFY_PREFIX, -4, "KVXSF033E"},
      {"THW.A = 1 |", &kPrefixTable, SF_VERIFY_PREFIX, -4, "KVXSF033E"},
      {"THW.A = 1 &", &kOperatorTable, SF_VERIFY_OPERATOR, -4, "KVXSF033E"},
      {"THW.A = 1 || THW.B = 2", &kPrefixTable, SF_VERIFY_PREFIX, -4, "KVXSF033E"},
      {"CMS.APPL.EDITOR = 15", &kPrefixTable, SF_VERIFY_PREFIX, -5, "KVXSF034E: The key prefix CMS"},
      {"THW.A = 1 & TAK.X = 1", &kPrefixTable, SF_VERIFY_PREFIX, -5, "KVXSF034E: The key prefix TAK"},
      {"TH = 1", &kPrefixTable, SF_VERIFY_PREFIX, -5, "KVXSF034E"},
      {"TPM.A != 1", &kEqualTable, SF_VERIFY_OPERATOR, -6, "KVXSF035E: The operator !="},
      {"TPM.A = 1", &kOperatorTable, 3, -6, "KVXSF035E"},
      {"TPM.SIZE < big", &kOperatorTable, SF_VERIFY_OPERATOR, -7, "KVXSF036E: The operator < needs a numeric value, not big"},
      {"TPM.SIZE = big", &kOperatorTable, SF_VERIFY_OPERATOR, 0, ""},
      {"TPM.SIZE >= -1.5", &kOperatorTable, SF_VERIFY_OPERATOR, 0, ""},
      {"OPS.NAME = WINDOWS_N", nullptr, SF_VERIFY_OPSYS, -9, "KVXSF037E: WINDOWS_N"},
      {"OPS.NAME = WIN95 | OPS.NAME = ALL", nullptr, SF_VERIFY_OPSYS, 0, ""},
      // A system is named in any case: the condition panel offers VANTIX.
      {"OPS.NAME = VANTIX | OPS.NAME = Vantix", nullptr, SF_VERIFY_OPSYS, 0, ""},
      {"OPS.NAME = ORLANE | OPS.NAME = orlane", nullptr, SF_VERIFY_OPSYS, 0, ""},
      {"OPS.NAME = Windows_NT", nullptr, SF_VERIFY_OPSYS, 0, ""},
      {"TPM.OS = Windows_NT", nullptr, SF_VERIFY_OPSYS, 0, ""},
  };
  for (const Case& c : cases) {
    // Marked before the call, so that a message logged by an earlier row cannot satisfy this one;
    // KVXSF033E, for one, is expected by several rows in turn.
    size_t from = log_size();
    EXPECT_EQ(sf_verify_tree(ctx(), tree(c.text), c.table, c.mode), c.rc) << c.text;
    // Rows with an empty message check the return code alone.
    if (*c.message) {
      EXPECT_TRUE(logged(c.message, from)) << c.text;
    }
  }
  size_t from = log_size();
  // A null tree has its own code, -2, though it logs the same message as a missing operand, which
  // gives -4.
  EXPECT_EQ(sf_verify_tree(ctx(), nullptr, &kPrefixTable, SF_VERIFY_PREFIX), -2);
  EXPECT_TRUE(logged("KVXSF033E", from));
}

// The operating-system names in the user's language come from the message
// catalog: an installation whose catalog names WINDOWS_NT otherwise.
class TranslatedNamesTest : public sf_test::SfTest {
 protected:
  // Builds the altered catalog as a side effect and adds no configuration lines. Each message
  // source is copied to a directory of the test, so the installed sources stay as they are.
  std::string cfg_lines() const override {
    namespace fs = std::filesystem;
    fs::path src = dir() / "msgsrc";
    fs::create_directories(src);
    std::string args;
    for (const auto& f : fs::directory_iterator(KVX_MESSAGE_DIR)) {
      if (f.path().extension() != ".msg") continue;
      std::stringstream text;
      text << std::ifstream(f.path()).rdbuf();
      std::string s = text.str();
      // The message number is part of the search text, so WINDOWS_NT in another message is left
      // alone. A source without this text is copied unchanged.
      const std::string from = "KVXSF025I: WINDOWS_NT";
      if (size_t at = s.find(from); at != std::string::npos) s.replace(at, from.size(), "KVXSF025I: FENETRES_NT");
      std::ofstream(src / f.path().filename()) << s;
      // The quotes keep a path with blanks together when the shell splits the command.
      args += " '" + (src / f.path().filename()).string() + "'";
    }
    // The generator gets its three output paths first, catalog, header and names source, and then
    // the message sources collected in args.
    std::string cmd = std::string(KVX_MSGGEN) + " build '" + (dir() / "kvxcomsg.cat").string() + "' '" +
                      (src / "kvxmsg.h").string() + "' '" + (src / "names.cpp").string() + "'" + args;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return "";
  }
};

TEST_F(TranslatedNamesTest, BothTheTranslatedAndTheBuiltInNamePass) {
  EXPECT_EQ(sf_verify_tree(ctx(), tree("OPS.NAME = FENETRES_NT"), nullptr, SF_VERIFY_OPSYS), 0);
  EXPECT_EQ(sf_verify_tree(ctx(), tree("OPS.NAME = WINDOWS_NT"), nullptr, SF_VERIFY_OPSYS), 0);
  // A name must match as a whole: the leading part of the translated name is refused.
  EXPECT_EQ(sf_verify_tree(ctx(), tree("OPS.NAME = FENETRES"), nullptr, SF_VERIFY_OPSYS), -9);

  add_target("NT1", 11);
  // The target answers to two names at once, the translated and the built-in one, and "=" holds
  // when either matches.
  EXPECT_EQ(sf_evaluate_tree(ctx(), tree("OPS.NAME = FENETRES_NT"), "NT1", 0), 1);
  EXPECT_EQ(sf_evaluate_tree(ctx(), tree("OPS.NAME = WINDOWS_NT"), "NT1", 0), 1);
  // Either value may differ: "!=" holds as soon as one does.
  EXPECT_EQ(sf_evaluate_tree(ctx(), tree("OPS.NAME != WINDOWS_NT"), "NT1", 0), 1);
}

}  // namespace
