// The local road of rb_api: which 'ON' reaches this installation's server,
// that the session handle keeps the road until 'OF', and that every block
// without a road is answered with the transport failure in the block too.
#include "mora/rh/tests/rh_testenv.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

using namespace rh_test;

class KvxrbTest : public RhTest {
 protected:
  // An 'ON' of a command-line client on the server machine for `server`.
  Bytes on(const std::string& server) {
    add_user("BOB", "", "USERP", 3, true, {});
    Bytes b = on_block(On{"", "BOB", RB_CLIENT_CLI, 2, 0});
    put_text(b, RB_ON_SERVER, 64, server);
    return b;
  }
  uint16_t send(Bytes& b) { return rb_api(ctx(), b.data()); }
};

TEST_F(KvxrbTest, AnOnNamingThisInstallationOpensALocalSessionOthersHaveNoRoad) {
  struct Case {
    const char* server;
    const char* first_server_entry;
    uint16_t rc;
  };
  const Case cases[] = {
      {"ws1", "", 0},        {"MYSELF", "", 0},          {"", "ws1", 0},
      {"", "", RB_XPORT_FAIL}, {"", "far", RB_XPORT_FAIL}, {"far", "ws1", RB_XPORT_FAIL},
      // The local server in any case; a longer name is another server.
      {"myself", "far", 0},  {"MySelf", "far", 0},     {"MYSELFX", "ws1", RB_XPORT_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("server '") + c.server + "', first entry '" + c.first_server_entry + "'");
    bytes::field_put(config().server[0].name, c.first_server_entry);
    Bytes b = on(c.server);
    ASSERT_EQ(send(b), c.rc);
    EXPECT_EQ(u16(b, RB_OFF_RC), c.rc);
    if (c.rc != 0) continue;
    Bytes off = block(RB_STOP_API, 28, u32(b, RB_OFF_HANDLE), 0);
    EXPECT_EQ(send(off), 0);
  }
}

TEST_F(KvxrbTest, TheSessionHandleKeepsTheRoadUntilTheSessionStops) {
  Bytes b = on("ws1");
  ASSERT_EQ(send(b), 0);
  const uint32_t handle = u32(b, RB_OFF_HANDLE);
  // A client cannot claim a remote connection on the local road.
  Bytes dt = block(RB_DATE_TIME, 40, handle, kRemote);
  EXPECT_EQ(send(dt), 0);
  EXPECT_EQ(u32(dt, RB_OFF_CONN_HANDLE), 0u);
  Bytes off = block(RB_STOP_API, 28, handle, 0);
  ASSERT_EQ(send(off), 0);
  Bytes late = block(RB_DATE_TIME, 40, handle, 0);
  EXPECT_EQ(send(late), RB_XPORT_FAIL);
  EXPECT_EQ(u16(late, RB_OFF_RC), RB_XPORT_FAIL);
}

TEST_F(KvxrbTest, BlocksTooShortForTheirHeaderOrTheirStartAreRefused) {
  Bytes header_only = block(RB_START_API, RB_COMMON_LEN);
  EXPECT_EQ(send(header_only), RB_RC_SHORT_BLOCK);
  Bytes cut = block(RB_DATE_TIME, RB_COMMON_LEN);
  bytes::store16le(cut.data() + RB_OFF_LENGTH, RB_COMMON_LEN - 1);
  EXPECT_EQ(send(cut), RB_RC_SHORT_BLOCK);
}

}  // namespace
