// LSAK and UPDAK on a live installation through kvxqlonrun, each change
// read back from the server's database.
#include <gtest/gtest.h>

#include "cli/tests/qlon_users_env.h"

namespace {

using namespace qlon_test;

// Runs LSAK and UPDAK in processes of their own and checks the printed lines, or the key tables as
// keys() reads them from the database afterwards. keys() hands back a table by value, so it is
// called again after each command whose effect is examined. The steps of the update test build on
// one another: once K1 is renamed, the next command has to address it as K9. The refusal test
// compares the whole table with a copy taken before its first command.
class QlonAkTest : public QlonUsersTest {};

constexpr const char* kTargetLine = "Target access key  . . . . . . . : ";
constexpr const char* kDataLine = "Data access key  . . . . . . . . : ";
constexpr const char* kDescriptionLine = "Description  . . . . . . . . . . : ";

TEST_F(QlonAkTest, ListShowsEveryEntryOfTheTablesAsked) {
  RunResult r = as_ua({"LSAK"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, kTargetLine), 32u);
  EXPECT_EQ(count(r.output, kDataLine), 32u);
  EXPECT_EQ(count(r.output, kDescriptionLine), 0u);
  // The last target line stands before the first data line, so the two lists do not mix.
  EXPECT_LT(r.output.rfind(kTargetLine), r.output.find(kDataLine));
  // Position 0 means that the output begins with these lines, with no heading above them.
  EXPECT_EQ(r.output.find(std::string(kTargetLine) + "K1\n" + kTargetLine + "K2\n"), 0u) << r.output;
  r = as_ua({"LSAK", "-KD", "-L"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(count(r.output, kTargetLine), 0u);
  EXPECT_EQ(count(r.output, kDataLine), 32u);
  EXPECT_EQ(count(r.output, kDescriptionLine), 32u);
  EXPECT_EQ(r.output.find(std::string(kDataLine) + "D1\n" + kDescriptionLine + "about D1\n"), 0u) << r.output;
}

TEST_F(QlonAkTest, UpdateRenamesOrDescribesOneKey) {
  ASSERT_EQ(as_ua({"UPDAK", "k1", "-KT", "-N", "k9"}).exit_code, 0);
  ak_table t = keys(DB_TAK);
  EXPECT_EQ(std::string(t.entry[0].short_name), "K9");
  // A rename must keep the mask, because targets store the mask and not the key's name.
  EXPECT_EQ(t.entry[0].acc_key, 0x1u);
  EXPECT_EQ(std::string(t.entry[0].descr), "about K1");
  // Its own name again is accepted; only -D keeps the name.
  ASSERT_EQ(as_ua({"UPDAK", "K9", "-KT", "-N", "K9", "-D", "new text"}).exit_code, 0);
  t = keys(DB_TAK);
  EXPECT_EQ(std::string(t.entry[0].short_name), "K9");
  EXPECT_EQ(std::string(t.entry[0].descr), "new text");
  // Both tables named: the target table changes.
  ASSERT_EQ(as_ua({"UPDAK", "K2", "-KT", "-KD", "-D", "both"}).exit_code, 0);
  EXPECT_EQ(std::string(keys(DB_TAK).entry[1].descr), "both");
  ASSERT_EQ(as_ua({"UPDAK", "D2", "-KD", "-N", "DX"}).exit_code, 0);
  EXPECT_EQ(std::string(keys(DB_DAK).entry[1].short_name), "DX");
}

TEST_F(QlonAkTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    uint16_t rc;
    const char* insert;
  };
  const Case cases[] = {
      {"a wildcard", {"UPDAK", "K*", "-KT", "-D", "x"}, 343, nullptr},
      {"no table", {"UPDAK", "K1", "-D", "x"}, 63, nullptr},
      {"ALL as the new name", {"UPDAK", "K1", "-KT", "-N", "all"}, 389, nullptr},
      {"NONE as the new name", {"UPDAK", "K1", "-KT", "-N", "None"}, 389, nullptr},
      {"nothing to change", {"UPDAK", "K1", "-KT"}, 344, "K1"},
      {"no such key", {"UPDAK", "nokey", "-KT", "-D", "x"}, 343, "nokey"},
      {"the name of another key", {"UPDAK", "K1", "-KT", "-N", "gold"}, 343, "GOLD"},
  };
  const ak_table before = keys(DB_TAK);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const RunResult r = as_ua(k.words);
    EXPECT_EQ(r.exit_code, exit_of(k.rc)) << r.output;
    if (k.insert) {
      EXPECT_NE(r.output.find(k.insert), std::string::npos) << r.output;
    }
    const ak_table now = keys(DB_TAK);
    // Compares every byte, masks and descriptions included, so a change to some other key would
    // show as well.
    EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
  }
  // A key whose mask the caller does not own: the server refuses.
  USER_DEFINITION some{};
  rh_test::bytes::field_put(some.name, "SOME");
  rh_test::bytes::field_put(some.profile, "UADM");
  some.all_trg = 1;
  // Only the mask of K1, so SOME may change K1 below but not K2.
  some.tak = 0x1;
  put_user(some);
  EXPECT_NE(as_user("SOME", "", {"UPDAK", "K2", "-KT", "-D", "x"}).exit_code, 0);
  EXPECT_EQ(as_user("SOME", "", {"UPDAK", "K1", "-KT", "-D", "mine"}).exit_code, 0);
  // Entry 1 is K2, whose text must survive the refused command.
  EXPECT_EQ(std::string(keys(DB_TAK).entry[1].descr), "about K2");
}

}  // namespace
