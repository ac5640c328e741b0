// LSGP on a live installation through kvxqlonrun: patterns by kind, one
// static or dynamic group whole, and the refusals.
#include <gtest/gtest.h>

#include "cli/tests/qlon_group_env.h"

namespace {

using namespace qlon_test;

constexpr const char* kGroupLine = "Group  . . . . . . . . . . . . . : ";
constexpr const char* kMemberLine = "   Target: ";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class QlonLsgpTest : public QlonGroupTest {
 protected:
  RunResult cmd(std::vector<std::string> words) {
    return run({std::move(words), {{"KVXUSER", "ADM"}, {"KVXPASSWORD", ""}}, "", ""});
  }
};

TEST_F(QlonLsgpTest, PatternsListTheKindsAsked) {
  static_group("GSA", {"T1"});
  static_group("GSB", {"T1", "T3"});
  dynamic_group("GDA", "OPS.NAME = WINDOWS_NT", {"T1"});
  RunResult r = cmd({"LSGP", "G*"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, kGroupLine), 3u) << r.output;
  EXPECT_NE(r.output.find("DYNAMIC"), std::string::npos);
  r = cmd({"LSGP", "*", "-T", "S"});
  EXPECT_EQ(count(r.output, kGroupLine), 2u) << r.output;
  EXPECT_EQ(r.output.find("DYNAMIC"), std::string::npos);
  r = cmd({"LSGP", "GD*", "-T", "d"});
  EXPECT_EQ(count(r.output, kGroupLine), 1u) << r.output;
  EXPECT_NE(r.output.find(std::string(kGroupLine) + "GDA"), std::string::npos);
  r = cmd({"LSGP", "NONE*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "No group matches.\n");
  EXPECT_EQ(cmd({"LSGP", "*", "-T", "X"}).exit_code, 532 & 0xFF);
}

TEST_F(QlonLsgpTest, OneGroupWithItsMembers) {
  static_group("EMPTY", {});
  RunResult r = cmd({"LSGP", "EMPTY"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, "\n"), 6u) << r.output;
  EXPECT_NE(r.output.find("The group has no members."), std::string::npos);
  EXPECT_NE(r.output.find("STATIC"), std::string::npos);
  // A dynamic group over several answers (203 first, 204 after).
  const std::vector<std::string> many = add_targets("M", 500);
  dynamic_group("DYN", "OPS.NAME = WINDOWS_NT", many);
  r = cmd({"LSGP", "DYN", "-T", "D"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count(r.output, kMemberLine), 500u);
  EXPECT_EQ(count(r.output, "DYNAMIC"), 1u);
  // A name that is only a dynamic group, kind A.
  r = cmd({"LSGP", "DYN"});
  EXPECT_EQ(count(r.output, kMemberLine), 500u);
  // A member the server will not show (its target access key is not the
  // caller's) ends the display with the mapped error after the ones before it.
  add_target({"ZHID"});
  auto hid = std::make_unique<DB_TARGET_CONFIG>();
  const char* key = "ZHID";
  ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, hid.get(), sizeof *hid), 0);
  hid->fixed.trg_acc_keys = 0x8;
  key = hid->fixed.target_name;
  ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, hid.get(), sizeof *hid), DBE_REPLACED);
  static_group("GONE", {"T1", "ZHID"});
  r = cmd({"LSGP", "GONE"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(count(r.output, kMemberLine), 1u) << r.output;
  EXPECT_EQ(cmd({"LSGP", "NOGROUP"}).exit_code, 163);
  EXPECT_EQ(cmd({"LSGP", "DYN", "-T", "S"}).exit_code, 163);
  EXPECT_EQ(cmd({"LSGP", "EMPTY", "-T", "D"}).exit_code, 163);
}

TEST_F(QlonLsgpTest, ChangeManagementRightsAloneAreRefused) {
  add_profile("CMONLY", {0, 0, 0x0F, 0, 0, 0, 0, 0, 0});
  add_user("CMU", "", "CMONLY", 3, true, {});
  const RunResult r = run({{"LSGP", "*"}, {{"KVXUSER", "CMU"}, {"KVXPASSWORD", ""}}, "", ""});
  EXPECT_EQ(r.exit_code, 132) << r.output;
  EXPECT_EQ(r.output.find(kGroupLine), std::string::npos);
}

}  // namespace
