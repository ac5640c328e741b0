// ADDGP and DELGP on a live installation through kvxqlonrun: refusals that
// leave the stored group as it was, groups created, grown, shrunk and
// deleted, each read back from the server's database.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/qlon_group.h"
#include "cli/tests/qlon_group_env.h"

namespace {

using namespace qlon_test;

class QlonAddgpTest : public QlonGroupTest {
 protected:
  void SetUp() override {
    QlonGroupTest::SetUp();
    if (IsSkipped()) return;
    add_target({"UI1", DB_TARGET_UI | DB_TARGET_LOCAL, 0x10});
    add_target({"MGR", DB_BASE_SYS | DB_TARGET_REMOTE, DB_TARGET_FOCAL | DB_TARGET_RTFOCAL});
  }
  RunResult cmd(std::vector<std::string> words, const std::string& input = "") {
    return run({words, {{"KVXUSER", "ADM"}, {"KVXPASSWORD", ""}}, input, ""});
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(QlonAddgpTest, RefusalsLeaveTheGroupsAsTheyWere) {
  static_group("GS", {"T1"});
  const std::vector<std::string> many = add_targets("M", 1000);
  static_group("FULL", many);
  dynamic_group("DFULL", "OPS.NAME = WINDOWS_NT", {many.begin(), many.begin() + 800});
  struct Case {
    const char* name;
    std::vector<std::string> words;
    uint16_t rc;
    const char* shown;
  };
  const Case cases[] = {
      {"MYSELF in any case", {"ADDGP", "mySelf", "-S", "X", "T1"}, 564, "KVXCLE38E"},
      {"a new group without a target", {"ADDGP", "NEWG", "-S", "NEWG"}, 248, "KVXCL231E"},
      {"a new group without -S", {"ADDGP", "NEWG", "T1"}, 27, "KVXCL048E"},
      {"a wildcard in the name", {"ADDGP", "NEW*", "-S", "N", "T1"}, 284, "KVXCL314E"},
      {"an existing group and nothing to do", {"ADDGP", "GS"}, 63, nullptr},
      {"a missing second target leaves the first out", {"ADDGP", "GS", "T3", "NOPE"}, 2, "KVXCL156E"},
      {"a UI target", {"ADDGP", "GS", "UI1"}, 535, "KVXCLD98E"},
      {"a static group of 1000", {"ADDGP", "FULL", "T1"}, 61, "1000"},
      {"a dynamic group of 800", {"ADDGP", "DFULL", "T1"}, 61, "800"},
      {"a bad short id", {"ADDGP", "GS", "-S", "A-B"}, 189, "KVXCL178E"},
      {"DELGP of no group", {"DELGP", "NOGROUP", "-F"}, 163, "KVXCL523W"},
  };
  const std::vector<uint8_t> gs = stored(DB_TG, "GS"), full = stored(DB_TG, "FULL"),
                             dfull = stored(DB_DTG, "DFULL");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const RunResult r = cmd(k.words);
    EXPECT_EQ(r.exit_code, k.rc & 0xFF) << r.output << r.err;
    if (k.shown) {
      EXPECT_NE(r.output.find(k.shown), std::string::npos) << r.output;
    }
    EXPECT_TRUE(stored(DB_TG, "NEWG").empty());
    EXPECT_EQ(stored(DB_TG, "GS"), gs);
    EXPECT_EQ(stored(DB_TG, "FULL"), full);
    EXPECT_EQ(stored(DB_DTG, "DFULL"), dfull);
  }
}

TEST_F(QlonAddgpTest, GroupsAreCreatedAndGrown) {
  // A target named twice is added once; the group takes the last target's
  // class and the OR of the modes less the real-time bit.
  ASSERT_EQ(cmd({"ADDGP", "NEWG", "-S", "ng1", "-D", "New one", "T1", "T3", "T1", "MGR"}).exit_code, 0);
  const std::vector<uint8_t> rec = stored(DB_TG, "NEWG");
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(sorted(members_of(DB_TG, "NEWG")), (std::vector<std::string>{"MGR", "T1", "T3"}));
  EXPECT_EQ(rec[kRecType], 0x40 | DB_BASE_SYS | DB_TARGET_REMOTE);
  EXPECT_EQ(rec[kRecMode], DB_TARGET_PUSH | DB_TARGET_PULL | DB_TARGET_FOCAL);
  EXPECT_EQ(rh_test::bytes::field_get(reinterpret_cast<const char*>(rec.data() + 64), 60), "New one");
  EXPECT_EQ(rh_test::bytes::field_get(reinterpret_cast<const char*>(rec.data() + 132), 8), "NG1");

  // Only members named: the record is written again, nothing changes.
  EXPECT_EQ(cmd({"ADDGP", "NEWG", "T3"}).exit_code, 0);
  EXPECT_EQ(stored(DB_TG, "NEWG"), rec);

  // A dynamic group gets members and a short id; its header stays.
  dynamic_group("DYN", "OPS.NAME = WINDOWS_NT", {"T1"});
  const std::vector<uint8_t> before = stored(DB_DTG, "DYN");
  ASSERT_EQ(cmd({"ADDGP", "DYN", "-S", "dyn9", "T3"}).exit_code, 0);
  const std::vector<uint8_t> after = stored(DB_DTG, "DYN");
  EXPECT_EQ(sorted(members_of(DB_DTG, "DYN")), (std::vector<std::string>{"T1", "T3"}));
  EXPECT_EQ(rh_test::bytes::field_get(reinterpret_cast<const char*>(after.data() + 132), 8), "DYN9");
  EXPECT_TRUE(std::equal(after.begin() + 148 + 2, after.begin() + 4396, before.begin() + 150)) << "rule and filters";
}

TEST_F(QlonAddgpTest, MembersAreRemovedAndGroupsDeleted) {
  add_targets("M", 3);
  static_group("GS", {"T1", "T3", "M0", "M1", "M2"});
  struct Case {
    const char* name;
    std::vector<std::string> words;
    uint16_t rc;
    std::vector<std::string> left;
    std::vector<std::string> warned;  // KVXCL805W for these
  };
  const Case cases[] = {
      {"a member and a stranger", {"DELGP", "GS", "T1", "NOPE", "-F"}, 287, {"M0", "M1", "M2", "T3"}, {"NOPE"}},
      {"a stranger alone writes nothing", {"DELGP", "GS", "R1", "-F"}, 287, {"M0", "M1", "M2", "T3"}, {"R1"}},
      {"a target named twice is removed once", {"DELGP", "GS", "T3", "T3", "-F"}, 287, {"M0", "M1", "M2"}, {"T3"}},
      {"every member", {"DELGP", "GS", "M0", "M1", "M2", "-F"}, 0, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const RunResult r = cmd(k.words);
    EXPECT_EQ(r.exit_code, k.rc & 0xFF) << r.output;
    EXPECT_EQ(sorted(members_of(DB_TG, "GS")), k.left);
    for (const std::string& w : k.warned)
      EXPECT_NE(r.output.find("KVXCL805W: The target " + w + " is not a member of the group GS"), std::string::npos)
          << r.output;
    EXPECT_EQ(r.output.find("KVXCL804W") != std::string::npos, !k.warned.empty());
  }
  EXPECT_FALSE(stored(DB_TG, "GS").empty()) << "a group without members stays";

  // A dynamic group loses members and keeps its header byte for byte.
  dynamic_group("DYN", "OPS.NAME = WINDOWS_NT", {"T1", "T3"});
  const std::vector<uint8_t> before = stored(DB_DTG, "DYN");
  ASSERT_EQ(cmd({"DELGP", "DYN", "T1"}, "y\n").exit_code, 0);
  const std::vector<uint8_t> after = stored(DB_DTG, "DYN");
  EXPECT_EQ(members_of(DB_DTG, "DYN"), (std::vector<std::string>{"T3"}));
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 148, before.begin()));
  EXPECT_TRUE(std::equal(after.begin() + 150, after.begin() + 4396, before.begin() + 150));

  // Confirmation as for every deletion: no keeps, yes deletes, -F asks nothing.
  const RunResult no = cmd({"DELGP", "DYN"}, "n\n");
  EXPECT_EQ(no.exit_code, 0);
  EXPECT_NE(no.out.find("Delete the group DYN?") + no.output.find("Delete the group DYN?"), 2 * std::string::npos);
  EXPECT_FALSE(stored(DB_DTG, "DYN").empty());
  EXPECT_EQ(cmd({"DELGP", "DYN"}, "y\n").exit_code, 0);
  EXPECT_TRUE(stored(DB_DTG, "DYN").empty());
  const RunResult forced = cmd({"DELGP", "GS", "-F"});
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_EQ(forced.output.find("Delete the group"), std::string::npos);
  EXPECT_TRUE(stored(DB_TG, "GS").empty());
}

}  // namespace
