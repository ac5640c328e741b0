// The rights check of a session: rights granted or not, users missing from
// the database, and users limited to their own target.
#include <gtest/gtest.h>

#include "mora/rb/rbh_conn.h"
#include "mora/sf/tests/sf_testenv.h"

namespace {

constexpr uint32_t kInstall = 0x10;
constexpr uint32_t kExecute = 0x20;

class AuthTest : public sf_test::SfTest {
 protected:
  // Only ALICE is put in the database, so a session as GHOST meets the unknown-user case. After a
  // skipped base setup nothing may be added.
  void SetUp() override {
    SfTest::SetUp();
    if (IsSkipped()) return;
    add_user("ALICE", "PROF1");
  }
  // The task's control block points into this fixture, so the link is cut before the base teardown
  // and before conn_ goes away. The flag keeps a skipped test from touching the control block.
  void TearDown() override {
    if (in_session_) co_tcb(ctx())->rbh_conn = nullptr;
    SfTest::TearDown();
  }
  void session(const char* user, uint32_t auth, const char* target = "T1") {
    // Start from zero so that no rights or names of the previous case carry over.
    conn_ = {};
    sf_test::put_text(conn_.user, user);
    sf_test::put_text(conn_.target, target);
    conn_.auth = auth;
    conn_.client_kind = RB_CLIENT_UI;
    co_tcb(ctx())->rbh_conn = &conn_;
    in_session_ = true;
  }
  RBH_CONN conn_{};
  bool in_session_ = false;
};

TEST_F(AuthTest, RightsAndOwnTargetLimits) {
  struct Case {
    const char* user;
    uint32_t auth;        // the session's rights mask
    // One shared bit is enough: a session with 0x10 passes a need of 0x30, but not one of 0x20.
    uint32_t rights;      // what the function needs
    const char* target;
    // The own-target limit counts only with SF_ACT_TARGET: T2 is refused with it and passes with 0
    // or 0x02.
    uint16_t actions;
    // 0 silences KVXSF008E, while KVXSF009E is still expected.
    uint16_t log_flag;
    uint16_t rc;
    const char* message;  // logged with it, or ""
  } cases[] = {
      {"ALICE", kInstall, kInstall, "T2", SF_ACT_TARGET, 1, 0, ""},
      {"ALICE", kInstall, kInstall | kExecute, "T1", 0, 1, 0, ""},
      {"ALICE", kInstall, kExecute, "T1", 0, 1, SF_RC_NOT_AUTH,
       "KVXSF008E: User ALICE is not authorized for function AC by authorization profile PROF1"},
      {"ALICE", kInstall, kExecute, "T1", 0, 0, SF_RC_NOT_AUTH, ""},
      {"GHOST", kInstall, kExecute, "T1", 0, 1, SF_RC_NO_USER, "KVXSF007E: User GHOST is not defined"},
      {"ALICE", kInstall | RB_AUTH_OWN_TARGET, kInstall, "T1", SF_ACT_TARGET, 1, 0, ""},
      {"ALICE", kInstall | RB_AUTH_OWN_TARGET, kInstall, "T2", SF_ACT_TARGET, 1, SF_RC_NOT_AUTH,
       "KVXSF009E: User ALICE may act only on its own target, not on target T2"},
      {"ALICE", kInstall | RB_AUTH_OWN_TARGET, kInstall, "T10", SF_ACT_TARGET, 0, SF_RC_NOT_AUTH, "KVXSF009E"},
      {"ALICE", kInstall | RB_AUTH_OWN_TARGET, kInstall, nullptr, SF_ACT_TARGET, 0, SF_RC_NOT_AUTH, "KVXSF009E"},
      {"ALICE", kInstall | RB_AUTH_OWN_TARGET, kInstall, "T2", 0, 1, 0, ""},
      {"ALICE", kInstall | RB_AUTH_OWN_TARGET, kInstall, "T2", 0x02, 1, 0, ""},
  };
  for (const Case& c : cases) {
    session(c.user, c.auth);
    // Search only what this call logs, as earlier cases leave similar messages.
    size_t from = log_size();
    EXPECT_EQ(sf_auth(ctx(), "AC", c.rights, c.target, c.actions, c.log_flag), c.rc)
        << c.user << " needs " << c.rights << " on " << (c.target ? c.target : "(null)");
    if (*c.message) {
      EXPECT_TRUE(logged(c.message, from)) << c.message;
    } else {
      EXPECT_FALSE(logged("KVXSF00", from)) << c.user << " needs " << c.rights;
    }
  }
}

// session() is not called here, so the task has no connection to take rights from.
TEST_F(AuthTest, ATaskWithoutSessionIsRefused) {
  EXPECT_EQ(sf_auth(ctx(), "AC", kInstall, "T1", 0, 1), SF_RC_NOT_AUTH);
}

}  // namespace
