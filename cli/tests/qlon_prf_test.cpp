// ADDPRF, UPDPRF, DELPRF and LSPRF on a live installation through
// kvxqlonrun, each change read back from the server's database.
#include <gtest/gtest.h>

#include "cli/tests/qlon_users_env.h"
#include "tests/support/rb_blocks.h"

namespace {

using namespace qlon_test;

// Runs the profile commands as one user through as_ua, then checks the stored record through
// profile() and raw_profile() as well as the exit code and the text shown. The record is 28 bytes
// long and its rights start at byte 16, so the tests name a right by byte offset and bit. Profiles
// needed beforehand are written directly with rb_blocks::put_profile, whose byte list starts at
// that same byte 16: {0, 0, 1} is a profile with the -M right alone.
class QlonPrfTest : public QlonUsersTest {};

// LSPRF writes this line once for a profile, so counting it counts the profiles listed.
constexpr const char* kProfileLine = "Authorization profile  . . . . . : ";

// Adds one profile per row and compares the row's byte with its exact value, which also proves
// that neighbouring bits stayed clear: -M, -E, -A and -V share byte 18 as 0x01, 0x02, 0x04 and
// 0x08. Levels fill a whole byte instead, 1 for V and 2 for M, and answers in lower case count the
// same.
TEST_F(QlonPrfTest, EachOptionSetsItsByteAndBit) {
  struct Case {
    std::vector<std::string> options;
    size_t byte;
    uint8_t value;
  };
  // The -T and -L rows also carry -M Y, because ADDPRF refuses either of them alone with 456.
  const Case cases[] = {
      {{"-M", "Y"}, 18, 0x01}, {{"-V", "y"}, 18, 0x08}, {{"-E", "Y"}, 18, 0x02},       {{"-A", "Y"}, 18, 0x04},
      {{"-S", "Y"}, 19, 0x01}, {{"-R", "Y"}, 19, 0x02}, {{"-C", "V"}, 16, 1},          {{"-C", "m"}, 16, 2},
      {{"-D", "M"}, 21, 2},    {{"-B", "V"}, 17, 1},    {{"-Q", "M"}, 20, 2},          {{"-F", "Y"}, 23, 0x01},
      {{"-M", "Y", "-T", "Y"}, 22, 0}, {{"-M", "Y", "-L", "Y"}, 24, 0x01}, {{"-M", "Y", "-M", "N"}, 18, 0},
  };
  int n = 0;
  for (const Case& k : cases) {
    // Every row needs a new name, since ADDPRF refuses a profile that exists.
    const std::string name = "PR" + std::to_string(n++);
    SCOPED_TRACE(name);
    std::vector<std::string> words = {"ADDPRF", name};
    words.insert(words.end(), k.options.begin(), k.options.end());
    const RunResult r = as_ua(words);
    // The size is tested first because the two-word rows have no options[2]. Of the four-word rows
    // only the one with -M twice matches; the others have -T or -L in that place.
    if (k.options.size() == 4 && k.options[2] == "-M") {
      // An option given twice is refused by the parser: nothing is written.
      EXPECT_NE(r.exit_code, 0);
      EXPECT_FALSE(profile(name));
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto p = profile(name);
    ASSERT_TRUE(p);
    const auto* raw = reinterpret_cast<const uint8_t*>(&*p);
    EXPECT_EQ(raw[k.byte], k.value);
    // -T is stored inverted: 1 in a profile that does not name it.
    if (k.byte != 22) {
      EXPECT_EQ(raw[22], 1);
    }
    // The remaining rights bytes must be 0. Byte 18 is exempt in rows that start with -M, where it
    // holds that right: -M Y -L Y expects 0x01 in byte 24 and leaves 0x01 in byte 18 too.
    for (size_t b = 16; b < 28; ++b) {
      if (b != k.byte && b != 22 && !(b == 18 && k.options[0] == "-M")) {
        EXPECT_EQ(raw[b], 0) << b;
      }
    }
  }
}

TEST_F(QlonPrfTest, RefusalsWriteNothing) {
  // With -M as its single right, the profile serves both the "exists already" row and the row that
  // would clear its last right.
  ASSERT_EQ(rb_blocks::put_profile(ctx(), "ONLYM", {0, 0, 1}), 0);
  struct Case {
    const char* what;
    std::vector<std::string> words;
    uint16_t rc;
    const char* shown;
  };
  const Case cases[] = {
      {"only -T", {"ADDPRF", "NEWP", "-T", "Y"}, 456, "KVXCLC45E"},
      {"only -L", {"ADDPRF", "NEWP", "-L", "Y"}, 456, "KVXCLC45E"},
      {"an existing profile", {"ADDPRF", "ONLYM", "-M", "Y"}, 375, "KVXCLB38E"},
      {"a wildcard in the name", {"ADDPRF", "NE*P", "-M", "Y"}, 340, "KVXCLA61E"},
      {"nine characters", {"ADDPRF", "NINECHARS", "-M", "Y"}, 336, "KVXCLA58E"},
      {"a bad yes/no", {"ADDPRF", "NEWP", "-M", "X"}, 96, "KVXCL010E"},
      {"a bad level", {"ADDPRF", "NEWP", "-C", "X"}, 109, "KVXCL007E"},
      {"UPDPRF of no profile", {"UPDPRF", "NEWP", "-M", "Y"}, 340, "KVXCLA61E"},
      {"UPDPRF clearing the last right", {"UPDPRF", "ONLYM", "-M", "N"}, 456, "ONLYM"},
      {"DELPRF of no profile", {"DELPRF", "NEWP"}, 387, "KVXCLB59E"},
  };
  const std::vector<uint8_t> before = raw_profile("ONLYM");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A waiting "y" means that a command which wrongly asked for confirmation would go ahead and
    // be caught, instead of stopping at the end of input.
    const RunResult r = as_ua(k.words, "y\n");
    EXPECT_EQ(r.exit_code, exit_of(k.rc)) << r.output;
    EXPECT_NE(r.output.find(k.shown), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("KVXCLB46I"), std::string::npos) << "no question";
    EXPECT_FALSE(profile("NEWP"));
    EXPECT_FALSE(profile("NE*P"));
    EXPECT_EQ(raw_profile("ONLYM"), before);
  }
}

TEST_F(QlonPrfTest, UpdateKeepsWhatNoOptionNames) {
  ASSERT_EQ(as_ua({"ADDPRF", "P1", "-M", "Y", "-Q", "V", "-T", "Y"}).exit_code, 0);
  ASSERT_EQ(as_ua({"UPDPRF", "P1", "-C", "M", "-E", "Y"}).exit_code, 0);
  const std::vector<uint8_t> raw = raw_profile("P1");
  ASSERT_EQ(raw.size(), 28u);
  EXPECT_EQ(raw[16], 2);
  // 0x01 from -M at creation plus 0x02 from -E now: an update changes single bits and keeps the
  // rest of the byte.
  EXPECT_EQ(raw[18], 0x03);
  EXPECT_EQ(raw[20], 1);
  EXPECT_EQ(raw[22], 0);
  // No option: rc 0 and the record as it was.
  const std::vector<uint8_t> before = raw_profile("P1");
  EXPECT_EQ(as_ua({"UPDPRF", "P1"}).exit_code, 0);
  EXPECT_EQ(raw_profile("P1"), before);
  // -T N stores 1 again.
  ASSERT_EQ(as_ua({"UPDPRF", "P1", "-T", "N"}).exit_code, 0);
  EXPECT_EQ(raw_profile("P1").at(22), 1);
}

TEST_F(QlonPrfTest, DeleteAsksUnlessForced) {
  ASSERT_EQ(rb_blocks::put_profile(ctx(), "GONE", {0, 0, 1}), 0);
  RunResult r = as_ua({"DELPRF", "GONE"}, "n\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(profile("GONE"));
  r = as_ua({"DELPRF", "GONE"}, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(profile("GONE")) << "the end of input answers no";
  // "maybe" is neither yes nor no, so the question is put again and the "y" on the next line
  // decides.
  r = as_ua({"DELPRF", "GONE"}, "maybe\ny\n");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(profile("GONE"));
  ASSERT_EQ(rb_blocks::put_profile(ctx(), "GONE", {0, 0, 1}), 0);
  EXPECT_EQ(as_ua({"DELPRF", "GONE", "-F"}).exit_code, 0);
  EXPECT_FALSE(profile("GONE"));
}

TEST_F(QlonPrfTest, ListShowsTheOwnProfileByDefaultAndEveryMatch) {
  RunResult r = as_ua({"LSPRF"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, kProfileLine), 1u) << r.output;
  EXPECT_NE(r.output.find("UADM"), std::string::npos);
  // More profiles than one answer holds (907).
  for (int i = 0; i < 1000; ++i) {
    char name[8];
    // Zero padding makes the order of names the order of numbers, which the Q0000 before Q0999
    // check relies on. Five characters and the terminator fit the buffer.
    std::snprintf(name, sizeof name, "Q%04d", i);
    ASSERT_EQ(rb_blocks::put_profile(ctx(), name, {1}), 0);
  }
  r = as_ua({"LSPRF", "Q*"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(count(r.output, kProfileLine), 1000u);
  EXPECT_LT(r.output.find("Q0000"), r.output.find("Q0999"));
  r = as_ua({"LSPRF", "NOSUCH*"});
  EXPECT_EQ(r.exit_code, exit_of(387));
  EXPECT_NE(r.output.find("NOSUCH*"), std::string::npos);
}

TEST_F(QlonPrfTest, LongFormShowsEveryRight) {
  ASSERT_EQ(as_ua({"ADDPRF", "ONLYM", "-M", "Y"}).exit_code, 0);
  ASSERT_EQ(as_ua({"ADDPRF", "LEVELS", "-Q", "M", "-C", "M", "-D", "V", "-F", "Y", "-T", "Y"}).exit_code, 0);
  // Builds the whole expected answer, so an extra, missing or reordered line fails the comparison.
  // Rights that neither profile has are written into the text as NO or NONE.
  auto lines = [](const char* name, const char* t, const char* m, const char* q, const char* d, const char* c,
                  const char* f) {
    return std::string("Authorization profile  . . . . . : ") + name +
           "\nTake change files from the server : " + t + "\nChange management  . . . . . . . : " + m +
           "\nActivate . . . . . . . . . . . . : NO\nExecute  . . . . . . . . . . . . : NO"
           "\nAuthorize  . . . . . . . . . . . : NO\nPreparation  . . . . . . . . . . : NONE"
           "\nSend . . . . . . . . . . . . . . : NO\nRetrieve and delete  . . . . . . : NO"
           "\nQueues . . . . . . . . . . . . . : " + q + "\nSystem . . . . . . . . . . . . . : " + d +
           "\nConfiguration  . . . . . . . . . : " + c + "\nF right  . . . . . . . . . . . . : " + f +
           "\nL right  . . . . . . . . . . . . : NO\n";
  };
  RunResult r = as_ua({"LSPRF", "ONLYM", "-L"});
  ASSERT_EQ(r.exit_code, 0);
  // -T was not given, so byte 22 holds 1 and the first right reads NO: the listing undoes the
  // stored inversion.
  EXPECT_EQ(r.output, lines("ONLYM", "NO", "YES", "NONE", "NONE", "NONE", "NO"));
  // Level 2 is manage for the queues and modify elsewhere.
  r = as_ua({"LSPRF", "LEVELS", "-L"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, lines("LEVELS", "YES", "NO", "MANAGE", "VIEW", "MODIFY", "YES"));
}

}  // namespace
