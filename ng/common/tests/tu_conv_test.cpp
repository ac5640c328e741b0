// The conversation layer over platform/cpic with a scripted partner: the
// partner's end of the conversation is a socket of the test, which writes
// the frames a partner would (platform/cpic/cpic_wire.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "mora/co/bytes.h"
#include "ng/common/tests/tu_testenv.h"
#include "platform/cpic/attach.h"
#include "platform/cpic/cpic.h"
#include "platform/cpic/cpic_wire.h"
#include "tests/support/sna_peer.h"

namespace tu_test {
namespace {

using namespace plat::cpic;

// The partner's attach side: it answers each allocation with the code it
// is given and keeps the conversation's socket.
using ScriptedAttach = sna_peer::Peer;

// The calls under test run on the router's own task block, while attach_ or one end of a socket
// pair plays the partner. All conversations of a test share that one block, so the table-driven
// tests clear conv_active, sense and the hold flags by hand before each row; otherwise a row would
// see what the row before it left.
class TuConvTest : public TuTest {
 protected:
  void SetUp() override {
    // The side information names the partners before the router reads it.
    write_side(std::to_string(attach_.port()));
    // CONNB takes index 0 of the connection table and CONNC index 1. The tests rely on this order
    // when they read conns[0] or expect conn 1 for a conversation from NETC.LUC.
    start_router({router_fixture::connection_named("CONNB:DESTB"), router_fixture::connection_named("CONNC:DESTC")});
    // The router's task block serves as the conversation's task here.
    t()->conv_buf = conv_buf_.data();
    // TU_EV_OK, the 5 of the tables below, means that no event waits. Another value, such as 32,
    // would be handed out by the next receive in place of reading from the partner.
    t()->pending_rcv_event = TU_EV_OK;
    t()->idle_state = 1;
    t()->dir = TU_SEND;
    t()->conn = 0;
  }

  // This installation's CPI-C settings, NETB.LUB at `port`.
  void write_side(const std::string& port) {
    std::filesystem::create_directories(inst_.dir() / ".platform");
    // Opening the stream truncates the file, so each call replaces the settings as a whole.
    // NETC.LUC and NETZ.LUZ have side entries but no address under [cpic.lu]: CONNC only has to
    // match incoming conversations by LU and mode, and NOLU has to fail for want of an address.
    std::ofstream(inst_.dir() / ".platform" / "platform.ini")
        << "[cpic]\nlu = NETA.LUA\n[cpic.lu]\nNETA.LUA = 127.0.0.1:1\nNETB.LUB = 127.0.0.1:" << port
        << "\n[cpic.side]\nDESTB = NETB.LUB MODEX SNAD008\nDESTC = NETC.LUC MODEX SNAD008\n"
        << "NOLU = NETZ.LUZ MODEX SNAD008\n";
  }
  // An allocated conversation whose partner is attach_.peer().
  void allocate() {
    // The allocation waits for the partner's answer, so the answer has to come from a second
    // thread.
    std::thread partner([&] { attach_.answer(CM_OK); });
    ASSERT_EQ(tu_allocate_conv(ctx()), TU_EV_OK);
    partner.join();
  }
  // An accepted conversation from `lu` in `mode`; the partner's socket.
  int accept_from(const char* lu, const char* mode, uint16_t* result) {
    // sv[0] goes to the conversation layer through the attach variable, as an attach program would
    // pass it; sv[1] stays with the test as the partner's end.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    const std::vector<uint8_t> a = allocate_payload({lu, mode, "SNAD008"});
    // The allocation frame is already in the socket when the accept looks for it, so this helper
    // needs no second thread.
    write_frame(sv[1], kFrameAllocate, 0, a.data(), static_cast<uint32_t>(a.size()));
    ::setenv(kAttachVariable, std::to_string(sv[0]).c_str(), 1);
    // The direction stays at TU_RECEIVE after the helper returns; a test that sends afterwards has
    // to set it back.
    t()->dir = TU_RECEIVE;
    *result = tu_accept_conv(ctx());
    // The caller owns this descriptor and closes it when the conversation is over.
    return sv[1];
  }
  ScriptedAttach attach_;
  // The task block keeps a raw pointer to this storage from SetUp on, so the vector must not be
  // resized during a test.
  std::vector<uint8_t> conv_buf_ = std::vector<uint8_t>(TU_CONV_BUF);
};

// Failures come in two kinds. Result 28 leaves no conversation; result 29 leaves one marked active
// that still has to be deallocated. Both set the sense and the hold on sending.
// CM_TPN_NOT_RECOGNIZED, for example, gives 29 and KVXTC122E, and the deallocation that follows
// returns 5 and brings conv_active to 0.
TEST_F(TuConvTest, AllocationOutcomesByThePartnersAnswer) {
  struct Case {
    int32_t code;
    uint16_t result;
    bool active;
    const char* logged;
  } cases[] = {
      {CM_OK, 5, true, "KVXTC121I"},
      {CM_ALLOCATE_FAILURE_NO_RETRY, 28, false, "KVXTC122E"},
      {CM_ALLOCATE_FAILURE_RETRY, 28, false, "KVXTC122E"},
      {CM_SYNC_LVL_NOT_SUPPORTED_LU, 28, false, "KVXTC122E"},
      {CM_TPN_NOT_RECOGNIZED, 29, true, "KVXTC122E"},
      {CM_PARAMETER_ERROR, 29, true, "KVXTC162E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    t()->conv_active = 0;
    t()->sense = 0;
    // A hold left by one failing row would satisfy the check of the next row even if that row set
    // none.
    t()->ctl->conns[0].send_alloc_hold = 0;
    // The log grows over the whole test and four rows share KVXTC122E, so each row compares with
    // the count from just before its own call.
    const size_t before = logged(c.logged);
    std::thread partner([&] { attach_.answer(c.code); });
    EXPECT_EQ(tu_allocate_conv(ctx()), c.result);
    partner.join();
    EXPECT_EQ(t()->conv_active != 0, c.active);
    EXPECT_EQ(logged(c.logged), before + 1);
    if (c.code == CM_OK) {
      EXPECT_EQ(t()->ctl->conns[0].send_alloc_hold, 0u);
      EXPECT_EQ(tu_dealloc_conv(ctx(), TU_EV_DEALLOC_ABEND), TU_EV_OK);
      continue;
    }
    EXPECT_EQ(t()->sense, TU_SENSE_ALLOC_FAILURE);
    EXPECT_NE(t()->ctl->conns[0].send_alloc_hold, 0u);
    // A conversation that failed but is still active is deallocated with
    // event 29, which finds nothing left and clears it without a stop.
    if (c.active) {
      EXPECT_EQ(tu_dealloc_conv(ctx(), TU_EV_DEALLOC_ABEND), TU_EV_OK);
    }
    EXPECT_EQ(t()->conv_active, 0);
  }
}

TEST_F(TuConvTest, AllocationToAnLuNobodyListensForOrNoTableKnows) {
  // The settings change after the router has started, so this outcome depends on the allocation
  // using the new port and not the one from SetUp.
  write_side("1");  // nobody listens there
  EXPECT_EQ(tu_allocate_conv(ctx()), TU_EV_ALLOC_FAILURE);
  EXPECT_EQ(t()->conv_active, 0);
  // strncpy fills the nine bytes with zeros after the four letters, so nothing of the earlier name
  // remains. NOLU has a side entry whose LU has no address; that gives 29 with KVXTC162E, where
  // the refused connection above gave 28.
  std::strncpy(t()->ctl->conns[0].proto.cpic[0].sym_dest, "NOLU", 9);
  EXPECT_EQ(tu_allocate_conv(ctx()), TU_EV_DEALLOC_ABEND);
  EXPECT_EQ(logged("KVXTC162E"), 1u);
}

TEST_F(TuConvTest, IncomingConversationsGoToTheConnectionThatNamesTheirLuAndMode) {
  struct Case {
    const char* lu;
    const char* mode;
    uint16_t result;
    uint16_t conn;
  } cases[] = {
      {"NETB.LUB", "MODEX", 5, 0},
      {"NETC.LUC", "MODEX", 5, 1},
      // A mode that a connection names does not make any LU its partner.
      {"NETZ.LUZ", "MODEX", 67, 0},
      {"NETB.LUB", "MODEY", 67, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lu) + " " + c.mode);
    t()->conv_active = 0;
    // The NETC.LUC row leaves conn at 1, while the refused rows after it expect 0.
    t()->conn = 0;
    uint16_t result = 0;
    const int partner = accept_from(c.lu, c.mode, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(t()->conn, c.conn);
    // A refused partner is told so: it receives an end frame with the abend code and is not left
    // waiting for an answer.
    if (c.result == TU_EV_NOT_ACCEPTED) {
      Frame f;
      ASSERT_EQ(read_frame(partner, f), 0);
      EXPECT_EQ(f.type, kFrameEnd);
      EXPECT_EQ(frame_code(f), CM_DEALLOCATED_ABEND);
    } else {
      tu_dealloc_conv(ctx(), TU_EV_DEALLOC_ABEND);
    }
    ::close(partner);
  }
  EXPECT_EQ(logged("KVXTC120E"), 2u);
  EXPECT_EQ(logged("KVXTC119I"), 2u);
  uint16_t result = 0;
  // The result is the same as for a refused partner, but the message is KVXTC118W and not
  // KVXTC120E, so the log tells the two apart.
  EXPECT_EQ(tu_accept_conv(ctx()), TU_EV_NOT_ACCEPTED);  // nothing waits
  EXPECT_EQ(logged("KVXTC118W"), 1u);
  (void)result;
}

// One row of the receive classification: what the partner writes, what
// the call gives and leaves.
struct RcvCase {
  const char* what;
  std::vector<Frame> frames;
  uint16_t result;
  uint32_t sense;
  bool active;
  // The event the first receive leaves for the next one; 5 means none.
  uint16_t pending;
};

// The low values of `flags` give the status (1 for send, 2 to 4 for the confirm forms), and bits
// such as kRecordGoesOn or kDeallocAttached are combined with it.
Frame data(size_t n, uint8_t flags) { return Frame{kFrameData, flags, std::vector<uint8_t>(n, 0x5A)}; }
// The code travels as four bytes, most significant first: 17 becomes 00 00 00 11 in hexadecimal.
Frame coded(uint8_t type, int32_t code) {
  Frame f{type, 0, std::vector<uint8_t>(4)};
  co::bytes::store32be(f.data.data(), static_cast<uint32_t>(code));
  return f;
}

// A status that comes with complete data is split over two receives: the data gives 5 now, and the
// status stays pending as 225 or 32. With an attached deallocation the conversation is already
// inactive while 32 still waits. Incomplete data with a deallocation gives 32 at once and leaves
// nothing pending.
TEST_F(TuConvTest, EachReceiveOutcomeGivesItsEvent) {
  const RcvCase cases[] = {
      {"complete data", {data(100, 0)}, 5, 0, true, 5},
      {"data with send status", {data(100, 1)}, 5, 0, true, 225},
      {"data with deallocation", {data(100, kDeallocAttached)}, 5, 0, false, 32},
      {"send status alone", {data(0, 1)}, 225, 0, true, 5},
      {"incomplete then complete", {data(40000, 0)}, 5, 0, true, 5},
      {"normal deallocation", {coded(kFrameEnd, 18)}, 32, 0, false, 5},
      {"abend", {coded(kFrameEnd, 17)}, 6, TU_SENSE_ABEND, false, 5},
      {"abend of the service", {coded(kFrameEnd, 30)}, 6, TU_SENSE_ABEND, false, 5},
      {"resource failure", {coded(kFrameEnd, 27)}, 6, TU_SENSE_RESOURCE, false, 5},
      {"allocation-type failure", {coded(kFrameEnd, 10)}, 6, TU_SENSE_ALLOC_FAILURE, false, 5},
      {"program error", {coded(kFrameError, 21)}, 7, 0, true, 5},
      {"service error", {coded(kFrameError, 33)}, 8, TU_SENSE_PROTOCOL, true, 5},
      {"request to send while receiving", {Frame{kFrameRts, 0, {}}, data(10, 0)}, 8, TU_SENSE_PROTOCOL, true, 5},
      {"incomplete data with send status", {data(10, kRecordGoesOn | 1)}, 8, TU_SENSE_PROTOCOL, true, 5},
      {"confirm", {data(10, 2)}, 8, TU_SENSE_PROTOCOL, true, 5},
      {"confirm-send", {data(10, 3)}, 8, TU_SENSE_PROTOCOL, true, 5},
      {"confirm-deallocate", {data(10, 4)}, 8, TU_SENSE_PROTOCOL, true, 5},
      {"incomplete data with deallocation", {data(10, kRecordGoesOn | kDeallocAttached)}, 32, 0, false, 5},
      // Outcomes the protocol does not allow end this conversation only.
      {"no status, no data", {data(0, 0)}, 8, TU_SENSE_PROTOCOL, true, 5},
      {"no status, buffer data", {data(10, kBufferData)}, 8, TU_SENSE_PROTOCOL, true, 5},
      {"send status, buffer data", {data(10, kBufferData | 1)}, 8, TU_SENSE_PROTOCOL, true, 5},
      {"deallocation, buffer data", {data(10, kBufferData | kDeallocAttached)}, 8, TU_SENSE_PROTOCOL, false, 5},
      {"unknown status", {data(10, 6)}, 8, TU_SENSE_PROTOCOL, true, 5},
  };
  for (const RcvCase& c : cases) {
    SCOPED_TRACE(c.what);
    t()->conv_active = 0;
    t()->sense = 0;
    t()->pending_rcv_event = TU_EV_OK;
    // The abend rows set this hold, and the resource failure after them, which also returns 6,
    // expects it clear.
    t()->ctl->conns[0].rcv_alloc_hold = 0;
    uint16_t accepted = 0;
    const int partner = accept_from("NETB.LUB", "MODEX", &accepted);
    ASSERT_EQ(accepted, TU_EV_OK);
    // All frames are written before the receive runs in this same thread, so a row must fit in the
    // socket's buffer; the longest frame here has 40000 bytes of data.
    for (const Frame& f : c.frames)
      write_frame(partner, f.type, f.flags, f.data.data(), static_cast<uint32_t>(f.data.size()));
    EXPECT_EQ(tu_rcv_buf_mgr(ctx(), TU_EV_RECEIVE), c.result);
    EXPECT_EQ(t()->sense, c.sense);
    EXPECT_EQ(t()->conv_active != 0, c.active);
    EXPECT_EQ(t()->pending_rcv_event, c.pending);
    // An allocation-type failure or an abend holds the receiving direction.
    const bool held = c.sense == TU_SENSE_ALLOC_FAILURE || c.sense == TU_SENSE_ABEND;
    EXPECT_EQ(t()->ctl->conns[0].rcv_alloc_hold != 0, held);
    if (c.pending != TU_EV_OK) {
      // The event that came with the data is delivered without a verb: the
      // partner's end is closed, so a Receive would fail.
      ::shutdown(partner, SHUT_RDWR);
      EXPECT_EQ(tu_rcv_buf_mgr(ctx(), TU_EV_RECEIVE), c.pending);
      EXPECT_EQ(t()->pending_rcv_event, TU_EV_OK);
    }
    if (t()->conv_active != 0) tu_dealloc_conv(ctx(), TU_EV_DEALLOC_ABEND);
    ::close(partner);
  }
  EXPECT_EQ(logged("KVXTC047E"), 0u);  // no row stopped the chain
}

// Both halves start with event 32 pending on a conversation the partner has ended. Send-error
// returns that event to its caller, while the deallocation drops it and returns TU_EV_OK. Either
// way the field is cleared, so the next conversation does not begin with the end of the last one.
TEST_F(TuConvTest, APendingEventIsConsumedByDeallocationAndSendError) {
  uint16_t accepted = 0;
  int partner = accept_from("NETB.LUB", "MODEX", &accepted);
  write_frame(partner, kFrameData, kDeallocAttached, "x", 1);
  ASSERT_EQ(tu_rcv_buf_mgr(ctx(), TU_EV_RECEIVE), TU_EV_OK);
  EXPECT_EQ(tu_send_error(ctx()), TU_EV_DEALLOC_NORMAL);
  EXPECT_EQ(t()->pending_rcv_event, TU_EV_OK);
  ::close(partner);

  t()->conv_active = 0;
  partner = accept_from("NETB.LUB", "MODEX", &accepted);
  write_frame(partner, kFrameData, kDeallocAttached, "x", 1);
  ASSERT_EQ(tu_rcv_buf_mgr(ctx(), TU_EV_RECEIVE), TU_EV_OK);
  EXPECT_EQ(tu_dealloc_conv(ctx(), TU_EV_DEALLOC_ABEND), TU_EV_OK);
  EXPECT_EQ(t()->pending_rcv_event, TU_EV_OK);
  EXPECT_EQ(logged("KVXTC123I"), 0u);  // no verb: the partner had ended it
  ::close(partner);
}

TEST_F(TuConvTest, SendOutcomes) {
  struct Case {
    const char* what;
    // A default frame has type 0 and means that the partner writes nothing. Any other frame is in
    // the socket before the send starts, so the send itself has to report it.
    Frame partner;
    uint16_t result;
    uint32_t sense;
  } cases[] = {
      {"sent", Frame{}, 5, 0},
      {"request to send while sending", Frame{kFrameRts, 0, {}}, 8, 0},
      {"program error", coded(kFrameError, CM_PROGRAM_ERROR_PURGING), 7, 0},
      {"abend", coded(kFrameEnd, CM_DEALLOCATED_ABEND), 6, TU_SENSE_ABEND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t()->dir = TU_SEND;
    t()->conv_active = 0;
    t()->sense = 0;
    allocate();
    if (c.partner.type != 0)
      write_frame(attach_.peer(), c.partner.type, 0, c.partner.data.data(),
                  static_cast<uint32_t>(c.partner.data.size()));
    std::memset(t()->conv_buf, 0x41, 1000);
    t()->conv_len = 1000;
    EXPECT_EQ(tu_send_conv_mgr(ctx(), TU_EV_SEND), c.result);
    EXPECT_EQ(t()->sense, c.sense);
    // The length returns to 0 in the failing rows too: after event 6, 7 or 8 the buffer counts as
    // empty, and the 1000 bytes are not kept for another send.
    EXPECT_EQ(t()->conv_len, 0);
    if (t()->conv_active != 0) tu_dealloc_conv(ctx(), TU_EV_DEALLOC_ABEND);
  }
}

TEST_F(TuConvTest, SendErrorReachesThePartnerAsAProgramError) {
  allocate();
  EXPECT_EQ(tu_send_error(ctx()), TU_EV_OK);
  Frame f;
  ASSERT_EQ(read_frame(attach_.peer(), f), 0);  // the allocation's flush sent nothing
  EXPECT_EQ(f.type, kFrameError);
  // Nothing was sent before the error, so no record is cut short and the partner sees the NO_TRUNC
  // form. The PURGING form in SendOutcomes is the one a receiving partner's error takes.
  EXPECT_EQ(frame_code(f), CM_PROGRAM_ERROR_NO_TRUNC);
}

TEST_F(TuConvTest, TwoIdleTicksEndTheConversationTrafficResetsTheCount) {
  // The first 225 returns 225 and the second returns 31, which also starts the count again, so the
  // third returns 225. Inputs 101 and 102 return 0 and clear the count: the 225 after each is a
  // first tick again, and only the last pair reaches 31.
  const std::vector<std::pair<uint16_t, uint16_t>> steps = {
      {225, 225}, {225, 31}, {225, 225}, {101, 0}, {225, 225}, {102, 0}, {225, 225}, {225, 31}};
  for (const auto& [input, result] : steps) EXPECT_EQ(tu_idle_detector(ctx(), input), result) << input;
}

// An input a machine's table does not have ends the chain (KVXTC050E, the
// shutdown flag), in a process of its own.
TEST_F(TuConvTest, AnInputNotInAMachinesTableStopsTheChain) {
  const std::function<void(CO_CTX)> calls[] = {
      [](CO_CTX c) { tu_idle_detector(c, 77); },
      [](CO_CTX c) { tu_rcv_buf_mgr(c, 111); },
  };
  for (const auto& call : calls) {
    // The child sets this flag in storage the test also sees. Left at 1 by the first call, it
    // would make the check after the second one pass by itself.
    t()->ctl->shutdown = 0;
    EXPECT_EQ(in_child(TU_SEND, [&](CO_CTX c) {
                call(c);
                return 0;
              }),
              CO_EXIT_FATAL);
    EXPECT_EQ(t()->ctl->shutdown, 1);
  }
  EXPECT_EQ(logged("KVXTC050E"), 2u);
  EXPECT_EQ(count_in(inst_.log(), "IDLE_DETECTOR"), 1u);
  t()->ctl->shutdown = 0;
}

TEST_F(TuConvTest, ReturnCodeNames) {
  EXPECT_STREQ(tu_cpic_rc(9), "CM_TPN_NOT_RECOGNIZED");
  EXPECT_STREQ(tu_cpic_rc(61444), "WCPICVERNOTSUPPORTED");
  // A code without a name comes back as its digits in a shared buffer, so a caller that needs the
  // text beyond the next such call has to copy it.
  const char* first = tu_cpic_rc(4);
  EXPECT_STREQ(first, "4");
  const char* second = tu_cpic_rc(999);
  EXPECT_EQ(first, second);  // one buffer: the second unknown code replaced the first
  EXPECT_STREQ(first, "999");
}

TEST_F(TuConvTest, SideInformationOfAConnection) {
  TU_CPIC_INFO block{};
  std::strncpy(block.sym_dest, "DESTB", sizeof block.sym_dest);
  EXPECT_EQ(tu_get_cpic_info(ctx(), &block, "CONNB"), 0);
  // The length of 17 bounds the read in case the field has no terminator, and c_str() then ends
  // the comparison at the first zero byte.
  EXPECT_STREQ(std::string(block.partner_lu, 17).c_str(), "NETB.LUB");
  EXPECT_EQ(std::string(block.mode, 5), "MODEX");
  std::strncpy(block.sym_dest, "NONE", sizeof block.sym_dest);
  // A destination without a side entry gives 1 and KVXTC152E, and the chain goes on.
  EXPECT_EQ(tu_get_cpic_info(ctx(), &block, "CONNB"), 1);
  EXPECT_EQ(logged("KVXTC152E"), 1u);
}

}  // namespace
}  // namespace tu_test
