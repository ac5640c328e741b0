// Rights per request type: the mask each type asks for, the owner rule of
// commands, the initiate right of a termination procedure, and the
// superuser mark as this server writes it.
#include <gtest/gtest.h>

#include "mora/sf/kvxsf.h"
#include "mora/vl/tests/vl_testenv.h"

namespace {

class Rights : public vl_test::VlTest {
 protected:
  void SetUp() override {
    VlTest::SetUp();
    if (IsSkipped()) return;
    add_user("alice", "OPERATOR");
    add_user("bob", "OPERATOR");
    target("ag1");
  }
  uint16_t check(QUEUE_ENTRY& q) { return vl_read_sh_auth(ctx(), "SR", &q); }
  // A command of `type` on a request whose user is `owner`.
  std::unique_ptr<QUEUE_ENTRY> command(uint16_t type, const std::string& owner) {
    auto q = request(type, "ag1");
    std::memset(q->type_data, 0, 16);
    std::memcpy(q->type_data, owner.data(), owner.size());
    return q;
  }
};

TEST_F(Rights, EachTypeAsksForItsOwnMaskAndAnyOneBitOfItSuffices) {
  struct Case {
    uint16_t type;
    uint32_t flags;
    uint32_t mask;  // 0: refused whatever the user holds
  };
  const Case cases[] = {
      {Q_INSTALL_REQ, 0, 0x0010}, {Q_REMOVE_REQ, 0, 0x0010}, {Q_ACCEPT_REQ, 0, 0x0010},
      {Q_ACTIVATE_REQ, 0, 0x0080}, {Q_INITIATE_REQ, 0, 0x0020}, {Q_DELETE_REQ, 0, 0x0200},
      {QE_TYPE_STORE, 0, 0x0010}, {QE_TYPE_FETCH, RR_SEND, 0x0100}, {QE_TYPE_FETCH, RR_UNCAT_SEND, 0x0100},
      {QE_TYPE_FETCH, RR_SEND | RR_RETRIEVE, 0x0100}, {QE_TYPE_FETCH, RR_RETRIEVE, 0x0200},
      {QE_TYPE_FETCH, RR_UNCAT_RETRIEVE, 0x0200}, {QE_TYPE_FETCH, 0, 0}, {Q_SINSTALL_REQ, 0, 0},
      {Q_SINITIATE_REQ, 0, 0}, {Q_UNINSTALL_REQ, 0, 0x0010}, {Q_RET_INV_REQ, 0, 0x0002}, {Q_CHKCM_REQ, 0, 0x0002},
      {Q_CANCEL_CMD, 0, 0x23F2}, {Q_EXECPLAN_REQ, 0, 0x03F2}, {Q_AUTHORIZE_REQ, 0, 0x0040},
      {Q_UNAUTHORIZE_REQ, 0, 0x0040}, {Q_UPDCM_REQ, 0, 0x0040}, {Q_RESCHED_CMD, 0, 0x23F2},
      {Q_HOLD_CMD, 0, 0x23F2}, {Q_RELEASE_CMD, 0, 0x23F2}, {Q_RESET_PLAN_CMD, 0, 0x23F2}, {72, 0, 0x0010},
      {0, 0, 0x0010}, {74, 0, 0x0010},
  };
  for (const Case& c : cases) {
    auto q = command(c.type, "");
    q->flags = c.flags;
    // Everything but the mask is refused; the mask's lowest bit alone passes.
    open_session("alice", ~c.mask & ~RB_AUTH_OWN_TARGET);
    EXPECT_EQ(check(*q), SF_RC_NOT_AUTH) << c.type << " flags " << c.flags;
    if (c.mask == 0) continue;
    open_session("alice", c.mask & -c.mask);
    EXPECT_EQ(check(*q), 0) << c.type << " flags " << c.flags;
    open_session("alice", c.mask);
    EXPECT_EQ(check(*q), 0) << c.type << " flags " << c.flags;
  }
}

TEST_F(Rights, ARefusalLogsTheSelectionRefusalAndTheTypeText) {
  open_session("alice", 0xFFFF);
  auto q = request(Q_SINSTALL_REQ, "ag1");
  EXPECT_EQ(check(*q), SF_RC_NOT_AUTH);
  EXPECT_TRUE(logged("KVXSF008E")) << log();
  EXPECT_TRUE(logged("User alice is not authorized for the send and install request.")) << log();

  open_session("carol", 0x0010);  // a session user the database does not know
  q = request(Q_INSTALL_REQ, "ag1");
  q->type = Q_ACTIVATE_REQ;
  EXPECT_EQ(check(*q), SF_RC_NO_USER);
  EXPECT_TRUE(logged("User carol is not authorized for the activate request.")) << log();
}

TEST_F(Rights, ACommandOnAnotherUsersRequestAlsoNeedsTheOwnerRight) {
  struct Case {
    const char* owner;
    uint32_t rights;
    uint16_t rc;
  };
  const Case cases[] = {
      {"alice", 0x0010, 0},                   // her own request
      {"", 0x0010, 0},                        // names no user
      {"bob", 0x0010, SF_RC_NOT_AUTH},        // bob's request, no owner right
      {"bob", 0x0010 | 0x2000, 0},            // the command right that is also an owner right
      {"bob", 0x0010 | 0x400000, 0},          // the owner right
      {"bob", 0x400000, SF_RC_NOT_AUTH},      // the owner right without a command right
  };
  for (uint16_t type : {Q_CANCEL_CMD, Q_HOLD_CMD, Q_RELEASE_CMD, Q_RESET_PLAN_CMD, Q_RESCHED_CMD}) {
    for (const Case& c : cases) {
      open_session("alice", c.rights);
      auto q = command(type, c.owner);
      EXPECT_EQ(check(*q), c.rc) << type << " " << c.owner << " " << std::hex << c.rights;
    }
  }
  // A request of another type never asks for the owner right, whatever its
  // type data holds.
  open_session("alice", 0x0010);
  EXPECT_EQ(check(*command(Q_INSTALL_REQ, "bob")), 0);
}

TEST_F(Rights, ATerminationProcedureNeedsTheInitiateRightOnItsTarget) {
  auto q = request(Q_INSTALL_REQ, "ag1");
  ASSERT_EQ(co_dot_to_glob(ctx(), &q->term_procedure, "ACME.CLEANUP"), 0);
  vl_test::put_text(q->term_target, "ag1");

  open_session("alice", 0x0010);
  EXPECT_EQ(check(*q), SF_RC_NOT_AUTH);
  EXPECT_TRUE(logged("User alice is not authorized for the initiate request.")) << log();

  open_session("alice", 0x0030);
  EXPECT_EQ(check(*q), 0);

  // Limited to its own target, the user may run the procedure only there.
  open_session("alice", 0x0030 | RB_AUTH_OWN_TARGET, "ws1");
  EXPECT_EQ(check(*q), SF_RC_NOT_AUTH);
  EXPECT_TRUE(logged("KVXSF009E")) << log();
  open_session("alice", 0x0030 | RB_AUTH_OWN_TARGET, "ag1");
  EXPECT_EQ(check(*q), 0);
}

TEST_F(Rights, TheSuperuserMarkIsWrittenOnEveryRequestFromTheSessionsRights) {
  struct Case {
    uint16_t arriving;
    uint32_t rights;
    uint16_t rc;
    uint16_t mark;
  };
  const Case cases[] = {
      {0, 0x0040 | 0x0010, 0, 1},
      {0, 0x0040, SF_RC_NOT_AUTH, 1},  // set even when the request is then refused
      {1, 0x0010, 0, 0},               // a mark from outside is cleared
      {0xA5A5, 0, SF_RC_NOT_AUTH, 0},
  };
  for (const Case& c : cases) {
    open_session("alice", c.rights);
    auto q = request(Q_INSTALL_REQ, "ag1");
    q->superuser = c.arriving;
    EXPECT_EQ(check(*q), c.rc) << std::hex << c.rights;
    EXPECT_EQ(q->superuser, c.mark) << std::hex << c.rights;
  }
}

TEST_F(Rights, ATaskWithoutASessionIsRefusedAndNeverASuperuser) {
  auto q = request(Q_INSTALL_REQ, "ag1");
  q->superuser = 1;
  EXPECT_EQ(check(*q), SF_RC_NOT_AUTH);
  EXPECT_EQ(q->superuser, 0);
}

}  // namespace
