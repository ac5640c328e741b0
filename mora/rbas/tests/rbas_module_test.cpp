// A listening task whose protocol module cannot be loaded: this program
// runs from a directory of its own where a file that is no library stands
// in for kvxrbtcp, so the task's load by name fails (the copy the
// connection server links comes from the build's program directory). The
// task must hand its slot back, or the listener would count it as waiting
// for a client for ever.
#include <gtest/gtest.h>

#include <cstring>

#include "mora/co/co_rc.h"
#include "mora/rbas/tests/rbas_testenv.h"

namespace {

using namespace rbas_test;

using UnloadableModule = TwoServers;

TEST_F(UnloadableModule, ATaskThatCannotLoadItsProtocolModuleHandsItsSlotBackAndTheListenerStartsAnother) {
  EXPECT_TRUE(servers::ran_well_in(a_, [](CO_CTX ctx) {
    Listener listener;
    const int index = rbas_protocol_index(ctx, CO_PROT_TCP);
    require(index == 0, "TCP/IP is the first PROTOCOL entry");
    uint8_t* b = static_cast<uint8_t*>(co_croca(ctx, 12));
    std::memset(b, 2, 12);  // every slot ready, as a listener leaves them
    const uint16_t rc = run_task(RBAS_TWS_SIZE, {"kvxrbas", "T"});
    require(rc == CO_RC_EXEC_FAILED, "the load fails: " + std::to_string(rc));
    require(b[index] == 1, "the task's slot is taken, not left listening");
    require(b[4 + index] == 2 && b[8 + index] == 2, "the other slots stay ready");
    require(listener.told(), "the listener is told to start the next task");
  })) << log(a_);
}

}  // namespace
