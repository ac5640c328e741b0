// The road of a request block: the task's hook when one is set, else rb_api;
// and the scripted block peer that the tests install as that hook.
#include <gtest/gtest.h>

#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/tests/task_env.h"
#include "mora/rb/rb_api.h"
#include "tests/support/rb_peer.h"

namespace {

namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;

Bytes block(uint16_t code, uint16_t length, uint32_t handle) {
  Bytes b(length, 0);
  bytes::store16le(b.data(), code);
  bytes::store16le(b.data() + RB_OFF_LENGTH, length);
  bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
  return b;
}

class RbSendTest : public TaskTest {};

TEST_F(RbSendTest, WithoutAHookTheBlockGoesToRbApi) {
  ASSERT_EQ(co_tcb(ctx())->rbapi_callback, nullptr);
  // No session was opened through rb_api: it has no road for the block.
  Bytes b = block(RB_DATE_TIME, 40, 77);
  EXPECT_EQ(cc_send_rb(ctx(), b.data()), RB_XPORT_FAIL);
  EXPECT_EQ(bytes::load16le(b.data() + RB_OFF_RC), RB_XPORT_FAIL);
}

TEST_F(RbSendTest, ThePeerAnswersScriptedCodesRecordsEveryExchangeAndPassesTheRest) {
  {
    rb_peer::ScriptedPeer peer(ctx());
    peer.answer(RB_QUERY_ENTRY, [](std::span<uint8_t> b) {
      b[RB_QE_DATA] = 0x5A;
      return uint16_t{0x2002};
    });
    Bytes qe = block(RB_QUERY_ENTRY, 64, 9);
    qe[RB_QE_DATA + 1] = 0x11;
    EXPECT_EQ(cc_send_rb(ctx(), qe.data()), 0x2002);
    EXPECT_EQ(bytes::load16le(qe.data() + RB_OFF_RC), 0x2002);
    Bytes dt = block(RB_DATE_TIME, 40, 9);
    EXPECT_EQ(cc_send_rb(ctx(), dt.data()), RB_XPORT_FAIL);
    peer.pass(RB_QUERY_ENTRY);
    Bytes again = block(RB_QUERY_ENTRY, 64, 9);
    EXPECT_EQ(cc_send_rb(ctx(), again.data()), RB_XPORT_FAIL);

    const auto ex = peer.exchanges();
    ASSERT_EQ(ex.size(), 3u);
    EXPECT_EQ(peer.count(RB_QUERY_ENTRY), 2u);
    EXPECT_TRUE(ex[0].scripted);
    EXPECT_EQ(ex[0].sent.size(), 64u);
    EXPECT_EQ(ex[0].sent[RB_QE_DATA], 0);
    EXPECT_EQ(ex[0].sent[RB_QE_DATA + 1], 0x11);
    EXPECT_EQ(ex[0].answer, qe);
    EXPECT_FALSE(ex[1].scripted);
    EXPECT_EQ(ex[1].code, RB_DATE_TIME);
    EXPECT_EQ(ex[1].rc, RB_XPORT_FAIL);
    EXPECT_EQ(ex[1].answer, dt);
    EXPECT_FALSE(ex[2].scripted);
  }
  // The peer gone, its hook is gone with it.
  EXPECT_EQ(co_tcb(ctx())->rbapi_callback, nullptr);
}

TEST_F(RbSendTest, APeerRestoresTheHookItReplaced) {
  RB_HOOK gui = [](CO_CTX, void*) { return uint16_t{7}; };
  cc_set_rb_hook(ctx(), gui);
  {
    rb_peer::ScriptedPeer peer(ctx());
    Bytes b = block(RB_DATE_TIME, 40, 1);
    EXPECT_EQ(cc_send_rb(ctx(), b.data()), RB_XPORT_FAIL);
  }
  Bytes b = block(RB_DATE_TIME, 40, 1);
  EXPECT_EQ(cc_send_rb(ctx(), b.data()), 7);
  cc_set_rb_hook(ctx(), nullptr);
}

}  // namespace
