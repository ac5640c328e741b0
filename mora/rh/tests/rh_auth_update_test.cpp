// 'UA': the authorization bit and the distribution states of the CM status
// records of matching change files on the targets of a group, and the
// rights it asks.
#include <string>
#include <vector>

#include "mora/rh/tests/rh_lists_env.h"

namespace {

using namespace rh_test;

constexpr int kNone = -1;

class AuthUpdate : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    if (IsSkipped()) return;
    catalog("ACME.TOOL.REF.1");
    catalog("ACME.EDIT.REF.1");
    add_profile("OWNCM", {2, 0, 0, 0, 0, 0, 1, 0, 0});  // 0x2 | own target only
    add_user("OWNCM", "", "OWNCM", 3, true, {});
  }
  Bytes ua(uint32_t h, const std::string& pattern, const std::string& group, uint16_t action) const {
    Bytes b = glob_block(RB_UPDATE_AUTH, 170, h, pattern);
    put_text(b, 104, 64, group);
    bytes::store16le(b.data() + 168, action);
    return b;
  }
};

TEST_F(AuthUpdate, EachActionChangesTheStatesOfTheGroupAndSkipsATargetWithoutRecord) {
  add_target({"T4", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
  put_group("G", {"T1", "T3", "T4"});
  // T4 leaves the target configuration but stays a member of the group.
  const char* gone = "T4";
  ASSERT_EQ(db_del(ctx(), DB_TRG, 1, &gone), 0);

  struct Case {
    uint16_t action;
    int t1_before, t1_after;  // T1's state byte (kNone: no record)
    int t3_after;             // T3 starts without a record
    const char* logged;
  };
  const std::vector<Case> cases = {
      {1, 0x02, 0x82, 0x80, "KVXRB060I"}, {2, 0x82, 0x02, kNone, "KVXRB061I"},
      {3, 0x02, 0x02, 11, nullptr},       {3, 0x8C, 0x8B, 11, nullptr},
      {3, 0x00, 0x0B, 11, nullptr},       {4, 0x8C, 0x80, kNone, nullptr},
      {4, 0x0B, 0x0B, kNone, nullptr},    {5, 0x0B, 0x00, kNone, nullptr},
      {5, 0x8C, 0x80, kNone, nullptr},    {9, 0x8C, 0x8C, kNone, nullptr},
  };
  const uint32_t h = user_session("LADM");
  for (const Case& c : cases) {
    set_cms("T1", "ACME.TOOL.REF.1", static_cast<uint8_t>(c.t1_before));
    CMS_KEY key{"T3", nullptr};
    const dc_glob g = glob("ACME.TOOL.REF.1");
    key.glob = &g;
    db_del(ctx(), DB_CMS, 0, &key);
    const size_t from = log().size();
    Bytes b = ua(h, "ACME.TOOL.*", "G", c.action);
    EXPECT_EQ(call(b), 0) << c.action;
    EXPECT_EQ(cms("T1", "ACME.TOOL.REF.1"), c.t1_after) << c.action << " from " << c.t1_before;
    EXPECT_EQ(cms("T3", "ACME.TOOL.REF.1"), c.t3_after) << c.action;
    EXPECT_EQ(cms("T1", "ACME.EDIT.REF.1"), kNone) << "a change file that does not match";
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged, from)) << c.action;
    } else {
      EXPECT_FALSE(logged("KVXRB06", from)) << c.action;
    }
  }
}

TEST_F(AuthUpdate, NothingMatchedAnswersZeroAndLogsNothing) {
  const uint32_t h = user_session("LADM");
  const size_t from = log().size();
  Bytes b = ua(h, "NOTHING.HERE.*", "T1", 1);
  EXPECT_EQ(call(b), 0);
  EXPECT_FALSE(logged("KVXRB06", from));
  // A target that is neither target nor group.
  Bytes unknown = ua(h, "ACME.*", "NOSUCH", 1);
  EXPECT_NE(call(unknown), 0);
}

TEST_F(AuthUpdate, TheCmRightAndTheOwnTargetAreRequired) {
  put_group("G", {"T1", "T3"});
  const uint32_t none = user_session("LNONE");
  Bytes refused = ua(none, "ACME.TOOL.REF.1", "T1", 1);
  EXPECT_EQ(call(refused), RB_RC_NOT_AUTH);
  EXPECT_EQ(cms("T1", "ACME.TOOL.REF.1"), kNone);

  // A user limited to its own target changes that target only.
  CO_CTX other = new_task("rhowncm");
  const uint32_t own = user_session("OWNCM", other);
  Bytes mine = ua(own, "ACME.TOOL.REF.1", "T1", 1);
  EXPECT_EQ(call(mine, other), 0);
  EXPECT_EQ(cms("T1", "ACME.TOOL.REF.1"), 0x80);
  Bytes group = ua(own, "ACME.TOOL.REF.1", "G", 2);
  EXPECT_EQ(call(group, other), RB_RC_NOT_AUTH);
  EXPECT_EQ(cms("T1", "ACME.TOOL.REF.1"), 0x80) << "nothing changes when one member is foreign";
  coi_term_task(other, 0);
}

}  // namespace
