// The connection task's start and its listening slot, each step run in a
// process of the server's installation: the size of its work area, a
// listening task whose protocol the server does not offer, the hand-back
// of a slot done once; and the receive time-outs of the client kinds at a
// running connection server.
#include <gtest/gtest.h>

#include <cstring>

#include "mora/co/sema4.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

using namespace rbas_test;

using ConnectionTask = TwoServers;

TEST_F(ConnectionTask, AWorkAreaBelow472BytesIsRefusedAndATaskOfAnAbsentProtocolChangesNoSlot) {
  struct Case {
    const char* name;
    uint32_t tws;
    std::vector<std::string> args;
    uint16_t rc;
  };
  // "S" for a target of no protocol: the task starts and ends without a
  // call.
  put_target(a_, "NOPROT");
  const Case cases[] = {
      {"471 bytes", 471, {"kvxrbas", "S", "NOPROT"}, RBAS_RC_FAILED},
      {"472 bytes", 472, {"kvxrbas", "S", "NOPROT"}, 0},
      {"NetBIOS on a server that offers TCP/IP only", RBAS_TWS_SIZE, {"kvxrbas", "N"}, RBAS_RC_FAILED},
      {"IPX/SPX on the same server", RBAS_TWS_SIZE, {"kvxrbas", "I"}, RBAS_RC_FAILED},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      uint8_t* b = static_cast<uint8_t*>(co_croca(ctx, 12));
      std::memset(b, 2, 12);  // every slot ready, as a listener leaves them
      const std::vector<uint8_t> before = slots(ctx);
      const uint16_t rc = run_task(c.tws, c.args);
      require(rc == c.rc, "the task's code " + std::to_string(rc));
      require(slots(ctx) == before, "no slot changed");
    })) << c.name << log(a_);
  }
  EXPECT_EQ(road::count(log(a_), "KVXRX024I: The connection task's work area is too small: 472 bytes are needed, 471 were given."),
            1u)
      << log(a_);
}

TEST_F(ConnectionTask, ASlotIsHandedBackOnceHoweverOftenTheTaskAsks) {
  EXPECT_TRUE(servers::ran_well_in(a_, [](CO_CTX ctx) {
    Listener listener;
    const int index = rbas_protocol_index(ctx, CO_PROT_TCP);
    require(index == 0, "TCP/IP is the first PROTOCOL entry");
    uint8_t* b = static_cast<uint8_t*>(co_croca(ctx, 12));
    std::memset(b, 3, 12);  // every slot listening
    uint16_t done = 0;
    clear_sem(ctx, &done, CO_PROT_TCP, nullptr);
    require(done == 1 && b[index] == 1 && b[4 + index] == 3, "the first listening slot is taken");
    require(listener.told(), "the listener is told to start the next task");
    listener.answer();
    clear_sem(ctx, &done, CO_PROT_TCP, nullptr);
    require(b[4 + index] == 3 && b[8 + index] == 3, "the second call changes no slot");
    require(!listener.told(), "and tells the listener nothing");
  })) << log(a_);
}

// Receive time-outs by client kind: with DACA IDLE TIME 2, an agent is
// ended once it has been idle that long; a command line waits far longer
// ([connections] idle seconds, 180 by default) and is served after the
// agent has ended.
class IdleTimeOut : public TwoServers {
 protected:
  void SetUp() override {
    a_extra_ = "DACA IDLE TIME: 2\n";
    TwoServers::SetUp();
    if (HasFatalFailure()) return;
    put_target(a_, "AGV2");
  }
};

TEST_F(IdleTimeOut, AnIdleAgentIsEndedBeforeACommandLine) {
  start_a();
  if (HasFatalFailure()) return;
  const std::string a_log = (a_.dir() / "kvxlog").string();
  EXPECT_TRUE(servers::ran_well_in(b_, [&](CO_CTX ctx) {
    struct Client {
      const char* target;
      uint16_t kind;
      uint32_t version;
      bool times_out;
      uint32_t handle = 0;
    };
    Client clients[] = {{"AGV2", RB_CLIENT_AGENT, 2, true},
                        {"SRVB", RB_CLIENT_CLI, 2, false}};
    for (Client& c : clients) {
      rb_blocks::On on(c.target, c.kind == RB_CLIENT_CLI ? kCliUser : "", c.kind, c.version, 0);
      on.server = "SRVA";
      rb_blocks::Bytes b = rb_blocks::on_block(on);
      require_ok(rb_api(ctx, b.data()), std::string("'ON' of ") + c.target);
      c.handle = rb_blocks::u32(b, RB_OFF_HANDLE);
    }
    require(road::wait_until([&] { return road::has(msg_test::read_file(a_log), "session with client AGV2 has ended"); },
                             30),
            "the idle agent of version 2 is ended");
    for (Client& c : clients) {
      rb_blocks::Bytes dt = rb_blocks::block(RB_DATE_TIME, 40, c.handle, 0);
      const bool served = rb_api(ctx, dt.data()) != RB_XPORT_FAIL;
      require(served != c.times_out, std::string(c.target) + (c.times_out ? " still served" : " not served"));
    }
  })) << log(a_);
}

}  // namespace
