// The agents of a server with communications learn every change of their
// configuration: 'AE' of a local target, its parameters or hardware, and
// 'DE' of an agent put registration reports on the request handler's input
// queue (read back from the queue after the session closed it).
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/rh/autoreg.h"
#include "mora/rh/tests/config_testenv.h"

namespace {

using namespace rh_test;

struct Queued {
  uint16_t type;         // queue-entry type
  uint32_t action;       // vector 17: action, structure type, structure name
  uint32_t structure;
  std::string name;
  uint16_t parms;        // the parameters a parameters report carries
};

class ConfigRegistrationTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    if (IsSkipped()) return;
    config().configuration = 3;  // a server with communications
    std::memcpy(db_test::cntl()->local_ren, "NETWS\0\0\0", 8);
    handle_ = open({"T1", "OLGA", RB_CLIENT_CLI});
    ASSERT_NE(handle_, 0u);
  }
  // What the session queued since it opened; the session ends.
  std::vector<Queued> queued() {
    Bytes off = block(RB_STOP_API, RB_COMMON_LEN, handle_);
    call(off);
    std::vector<Queued> out;
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(ctx(), "KVXRHIPT", &q, 128, 512, "F ") != 0) return out;
    uint16_t recid = SECQ_START;
    for (;;) {
      Bytes e(65535);
      uint16_t len = static_cast<uint16_t>(e.size());
      if (co_getnxt_secq(ctx(), q, e.data(), &len, &recid, nullptr) != 0) break;
      e.resize(len);
      const bool report = u16(e, 414) == Q_AUTOREG_RPT;
      out.push_back({u16(e, 414), report ? u32(e, 5220) : 0, report ? u32(e, 5228) : 0,
                     // an inventory names its target in its target list (vector 10)
                     report ? text(e, 5236, 64) : text(e, 5224, 64), report ? u16(e, 5236 + 64) : uint16_t{0}});
    }
    co_close_secq(ctx(), q);
    return out;
  }
  uint16_t add(uint16_t action, uint16_t type, const Bytes& record) {
    return ConfigTest::add(ctx(), handle_, action, type, record);
  }
  uint16_t del_target(const std::string& name) {
    Bytes b = de(handle_, DB_TRG, name);
    return call(b);
  }
  uint32_t handle_ = 0;
};

TEST_F(ConfigRegistrationTest, ChangesOfLocalTargetsAreReportedToTheirAgents) {
  config().autom_targ_inv = 1;
  Bytes t3 = stored_target("T3");
  bytes::field_put(reinterpret_cast<DB_TARGET_CONFIG*>(t3.data())->fixed.description, "changed");
  const size_t from = log_size();
  ASSERT_EQ(add(2, DB_TRG, t3), 0);
  // The request handler does not run: the report waits in its queue.
  EXPECT_TRUE(logged("KVXRB157E", from));
  ASSERT_EQ(add(1, DB_TRG, new_target("NEWAG")), 0);
  ASSERT_EQ(add(1, DB_TRG, new_target("OFFLINE", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_DISCONNECTED)), 0);
  ASSERT_EQ(add(1, DB_TRG, new_target("FAR", DB_CLIENT | DB_TARGET_REMOTE)), 0);

  auto parms = std::make_unique<DB_TARGET_PARMS>();
  std::memset(parms.get(), 0, sizeof *parms);
  bytes::field_put(parms->target_name, "T1");
  for (int i = 0; i < 250; ++i) {
    bytes::field_put(parms->parm[i].name, "P" + std::to_string(1000 + i));
    bytes::field_put(parms->parm[i].value, "v");
  }
  parms->num_parms = 250;
  ASSERT_EQ(add(1, DB_PRM, bytes_of(*parms)), 0);
  DB_TARGET_HW hw{};
  bytes::field_put(hw.target_name, "T1");
  bytes::field_put(hw.hw[0].name, "CPU");
  hw.num_hw = 1;
  ASSERT_EQ(add(3, DB_THW, bytes_of(hw)), 0);
  ASSERT_EQ(add(3, DB_THW, bytes_of(hw)), 0);  // stored already: the changes only, none here

  const std::vector<Queued> q = queued();
  struct Want {
    uint16_t type;
    uint32_t action, structure;
    std::string name;
    uint16_t parms;
  } want[] = {
      {Q_AUTOREG_RPT, RB_AUTOREG_UPDATE, S_TARGET_CONFIG, "T3", 0},
      {Q_AUTOREG_RPT, RB_AUTOREG_ADD, S_TARGET_CONFIG, "NEWAG", 0},
      {Q_RET_INV_REQ, 0, 0, "NEWAG", 0},  // the first inventory of a connected new target
      {Q_AUTOREG_RPT, RB_AUTOREG_ADD, S_TARGET_CONFIG, "OFFLINE", 0},
      {Q_AUTOREG_RPT, RB_AUTOREG_ADD, S_TARGET_PARMS, "T1_NETWS", 100},
      {Q_AUTOREG_RPT, RB_AUTOREG_ADD, S_TARGET_PARMS, "T1_NETWS", 100},
      {Q_AUTOREG_RPT, RB_AUTOREG_ADD, S_TARGET_PARMS, "T1_NETWS", 50},
      {Q_AUTOREG_RPT, RB_AUTOREG_ADD, S_TARGET_HW, "T1_NETWS", 0},
      {Q_AUTOREG_RPT, RB_AUTOREG_ADD, S_TARGET_HW, "T1_NETWS", 0},
  };
  ASSERT_EQ(q.size(), std::size(want));
  for (size_t i = 0; i < q.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(q[i].type, want[i].type);
    EXPECT_EQ(q[i].action, want[i].action);
    EXPECT_EQ(q[i].structure, want[i].structure);
    EXPECT_EQ(q[i].name, want[i].name);
    if (want[i].structure == S_TARGET_PARMS) { EXPECT_EQ(q[i].parms, want[i].parms); }
  }
}

TEST_F(ConfigRegistrationTest, ADeletedAgentLosesItsRegistration) {
  ASSERT_EQ(del_target("T3"), 0);
  ASSERT_EQ(del_target("R1"), 0);  // another server's target: no agent here
  const std::vector<Queued> q = queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].action, RB_AUTOREG_DELETE);
  EXPECT_EQ(q[0].structure, S_TARGET_CONFIG);
  EXPECT_EQ(q[0].name, "T3_NETWS");
}

TEST_F(ConfigRegistrationTest, AServerWithoutCommunicationsReportsNothing) {
  config().configuration = 2;
  handle_ = open({"T1", "OLGA", RB_CLIENT_CLI});
  ASSERT_EQ(add(1, DB_TRG, new_target("NEWAG")), 0);
  ASSERT_EQ(del_target("T3"), 0);
  EXPECT_TRUE(queued().empty());
}

}  // namespace
