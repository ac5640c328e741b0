// The verbs between a process and the attach program of another
// installation's LU, both on this host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/cpic/attach.h"
#include "platform/cpic/cpic.h"
#include "platform/cpic/cpic_wire.h"
#include "platform/test_install.h"
#include "tests/support/ports.h"

namespace {

namespace fs = std::filesystem;

class CpicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::path(inst_.dir()) / ".platform");
    raw_ = test_ports::loopback_listener(raw_port_);
    ASSERT_GE(raw_, 0);
    // The test plays both LUs: its own allocations come from 127.0.0.1,
    // which is NETA's address; NETX claims an address the test never has.
    std::ofstream(fs::path(inst_.dir()) / ".platform" / "platform.ini")
        << "[cpic]\nlu = NETA.LUA\n[cpic.lu]\nNETA.LUA = 127.0.0.1:" << lu_port_.port()
        << "\nNETX.LUX = 127.0.0.9:" << lu_port_.port()
        << "\nNETB.LUB = 127.0.0.1:" << raw_port_
        << "\n[cpic.side]\nSELF = NETA.LUA MODEX ECHO\nNOTP = NETA.LUA MODEX NONE\nRAW = NETB.LUB MODEX ANY\n"
        << "[cpic.tp]\nECHO = "
        << "sh -c exit\n";
    listener_ = plat::cpic::attach_listen();
    ASSERT_GE(listener_, 0) << std::strerror(errno);
    server_ = std::thread([this] { plat::cpic::attach_serve(listener_, stop_); });
  }
  void TearDown() override {
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (listener_ >= 0) ::close(listener_);
    if (raw_ >= 0) ::close(raw_);
  }
  CM_INT32 allocate(const char* dest, unsigned char* id) {
    CM_INT32 rc = 0;
    cminit(id, reinterpret_cast<const unsigned char*>(dest), &rc);
    if (rc != CM_OK) return rc;
    cmallc(id, &rc);
    return rc;
  }
  // A conversation allocated to the test's own partner side "RAW", which
  // takes the allocation and sends `frames`: the partner's socket.
  int raw_partner(unsigned char* id, const std::vector<plat::cpic::Frame>& frames) {
    std::thread partner([&] {
      raw_peer_ = ::accept(raw_, nullptr, nullptr);
      plat::cpic::Frame allocate;
      if (raw_peer_ < 0 || plat::cpic::read_frame(raw_peer_, allocate) != 0) return;
      plat::cpic::write_code_frame(raw_peer_, plat::cpic::kFrameAllocReply, 0);
      for (const plat::cpic::Frame& f : frames)
        plat::cpic::write_frame(raw_peer_, f.type, f.flags, f.data.data(), static_cast<uint32_t>(f.data.size()));
    });
    const CM_INT32 rc = allocate("RAW", id);
    partner.join();
    EXPECT_EQ(rc, CM_OK);
    return raw_peer_;
  }
  plat::TestInstall inst_;
  uint16_t raw_port_ = 0;
  int raw_ = -1, raw_peer_ = -1;
  // The LU's port, kept from other processes' picks until the attach side
  // listens there: a port only found free then bound later was taken in
  // between by a test running beside this one.
  test_ports::ReservedPort lu_port_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

// A connection's frames come out of the buffered reader as they were
// written, however the stream cuts them: a byte at a time, all at once, or
// in pieces that split heads and payloads, with a payload larger than the
// buffer among them; the stream's end reads as -1 between frames and as
// EPROTO inside one.
TEST(CpicFrames, TheBufferedReaderGivesTheFramesWrittenWhateverTheCuts) {
  using plat::cpic::Frame;
  const std::vector<Frame> frames = {
      Frame{plat::cpic::kFrameAllocReply, 0, {0, 0, 0, 5}}, Frame{plat::cpic::kFrameData, 1, {}},
      Frame{plat::cpic::kFrameData, 0, {'a', 'b', 'c'}},
      Frame{plat::cpic::kFrameData, plat::cpic::kRecordGoesOn,
            std::vector<uint8_t>(plat::cpic::FrameReader::kBuffer * 2 + 5, 0x5A)},
      Frame{plat::cpic::kFrameRts, 0, {}}};
  std::vector<uint8_t> stream;
  for (const Frame& f : frames)
    ASSERT_EQ(plat::cpic::append_frame(stream, f.type, f.flags, f.data.data(), static_cast<uint32_t>(f.data.size())), 0);
  const struct {
    const char* what;
    size_t piece;    // bytes a write
    size_t cut_at;   // the stream ends here (its whole length: after the last frame)
    size_t whole;    // frames read whole before the end
    int last_rc;
  } cases[] = {{"a byte at a time", 1, stream.size(), frames.size(), -1},
               {"all at once", stream.size(), stream.size(), frames.size(), -1},
               {"pieces of 7 bytes", 7, stream.size(), frames.size(), -1},
               {"cut inside a head", 7, 6 + 4 + 2, 1, EPROTO},
               {"cut inside the large payload", 4096, stream.size() - 6 - 100, 3, EPROTO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < c.cut_at; at += c.piece) {
        const size_t n = std::min(c.piece, c.cut_at - at);
        if (::send(sv[1], stream.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      }
      ::close(sv[1]);
    });
    plat::cpic::FrameReader reader;
    int rc = 0;
    size_t n = 0;
    for (Frame got; (rc = reader.read(sv[0], got)) == 0; ++n) {
      ASSERT_LT(n, frames.size());
      EXPECT_EQ(got.type, frames[n].type);
      EXPECT_EQ(got.flags, frames[n].flags);
      EXPECT_EQ(got.data, frames[n].data);
    }
    EXPECT_EQ(rc, c.last_rc);
    EXPECT_EQ(n, c.whole);
    writer.join();
    ::close(sv[0]);
  }
}

TEST_F(CpicTest, TheAttachSideStartsTheRegisteredProgramOrRefuses) {
  unsigned char id[8];
  EXPECT_EQ(allocate("SELF", id), CM_OK);
  CM_INT32 rc = 0;
  cmdeal(id, &rc);  // flush: ends it
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(allocate("NOTP", id), CM_TPN_NOT_RECOGNIZED);
  cmdeal(id, &rc);
  EXPECT_EQ(rc, CM_PROGRAM_PARAMETER_CHECK);  // a failed allocation leaves no conversation
  EXPECT_EQ(allocate("NONE", id), CM_PROGRAM_PARAMETER_CHECK);
}

// A caller that names an LU whose address is not its own is refused.
TEST_F(CpicTest, ACallerMayNotSpeakForAnotherLu) {
  for (const auto& [lu, want] : {std::pair{"NETX.LUX", CM_SECURITY_NOT_VALID}, std::pair{"NETA.LUA", CM_OK}}) {
    SCOPED_TRACE(lu);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(lu_port_.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::vector<uint8_t> a = plat::cpic::allocate_payload({lu, "MODEX", "ECHO"});
    ASSERT_EQ(plat::cpic::write_frame(fd, plat::cpic::kFrameAllocate, 0, a.data(), static_cast<uint32_t>(a.size())), 0);
    plat::cpic::Frame reply;
    ASSERT_EQ(plat::cpic::read_frame(fd, reply), 0);
    EXPECT_EQ(reply.type, plat::cpic::kFrameAllocReply);
    EXPECT_EQ(plat::cpic::frame_code(reply), want);
    ::close(fd);
  }
}

TEST_F(CpicTest, VersionAndStateChecks) {
  EXPECT_EQ(WinCPICStartup(0x0101, nullptr), 0);
  EXPECT_EQ(WinCPICStartup(0x0200, nullptr), WCPICVERNOTSUPPORTED);
  unsigned char id[8];
  CM_INT32 rc = 0;
  cmaccp(id, &rc);
  EXPECT_EQ(rc, CM_PROGRAM_STATE_CHECK);  // nothing waits for this process
  ASSERT_EQ(allocate("SELF", id), CM_OK);
  const CM_INT32 basic = CM_BASIC_CONVERSATION;
  cmsct(id, &basic, &rc);
  EXPECT_EQ(rc, CM_PROGRAM_STATE_CHECK);  // only before the allocation
  const unsigned char big[1] = {0};
  const CM_INT32 too_long = kCpicMaxBuffer + 1;
  CM_INT32 rts = 0;
  cmsend(id, big, &too_long, &rts, &rc);
  EXPECT_EQ(rc, CM_PROGRAM_PARAMETER_CHECK);
  cmdeal(id, &rc);
}

// A Receive takes one logical record of the partner's Send_Data at a
// time, the status with the last; a record longer than the Receive's
// length comes in pieces; data that is no chain of records comes whole.
TEST_F(CpicTest, AReceiveTakesOneLogicalRecordOfWhatThePartnerSentAtATime) {
  using plat::cpic::Frame;
  const std::vector<uint8_t> chain = {0x00, 0x04, 0xA1, 0xA2, 0x80, 0x05, 0xB1, 0xB2, 0xB3, 0x00, 0x02};
  const std::vector<uint8_t> loose = {'h', 'e', 'l', 'l', 'o'};
  unsigned char id[8];
  const int peer = raw_partner(id, {Frame{plat::cpic::kFrameData, 0, chain},
                                    Frame{plat::cpic::kFrameData, CM_SEND_RECEIVED, loose}});
  ASSERT_GE(peer, 0);
  struct Step {
    CM_INT32 max;
    std::vector<uint8_t> got;
    CM_INT32 data, status;
  };
  const Step steps[] = {
      {100, {0x00, 0x04, 0xA1, 0xA2}, CM_COMPLETE_DATA_RECEIVED, CM_NO_STATUS_RECEIVED},
      {3, {0x80, 0x05, 0xB1}, CM_INCOMPLETE_DATA_RECEIVED, CM_NO_STATUS_RECEIVED},  // the continuation bit no length
      {100, {0xB2, 0xB3}, CM_COMPLETE_DATA_RECEIVED, CM_NO_STATUS_RECEIVED},
      {100, {0x00, 0x02}, CM_COMPLETE_DATA_RECEIVED, CM_NO_STATUS_RECEIVED},
      {100, loose, CM_COMPLETE_DATA_RECEIVED, CM_SEND_RECEIVED},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    unsigned char buf[100];
    CM_INT32 data = 0, len = 0, status = 0, rts = 0, rc = 0;
    cmrcv(id, buf, &steps[i].max, &data, &len, &status, &rts, &rc);
    ASSERT_EQ(rc, CM_OK);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), steps[i].got);
    EXPECT_EQ(data, steps[i].data);
    EXPECT_EQ(status, steps[i].status);
  }
  CM_INT32 rc = 0;
  cmdeal(id, &rc);
  ::close(peer);
}

// The records of a sending turn wait until the partner must see them, then
// come in the order given, with what the ending verb adds; a record of
// kGather bytes or more does not wait for the turn.
TEST_F(CpicTest, ATurnsRecordsReachThePartnerWhenTheVerbThatEndsItComes) {
  using plat::cpic::Frame;
  const std::vector<uint8_t> a = {'a', 'a'}, b = {'b', 'b', 'b'}, c = {'c'}, turn = {'t'};
  const Frame fa{plat::cpic::kFrameData, 0, a}, fb{plat::cpic::kFrameData, 0, b};
  struct Ending {
    const char* verb;
    std::vector<Frame> seen;  // what the partner reads after the verb
    CM_INT32 rc;
  };
  const std::vector<Ending> endings = {
      {"flush", {fa, fb, Frame{plat::cpic::kFrameData, 0, c}}, CM_OK},
      {"receive", {fa, fb, Frame{plat::cpic::kFrameData, CM_SEND_RECEIVED, c}}, CM_OK},
      {"deallocate", {fa, fb, Frame{plat::cpic::kFrameData, plat::cpic::kDeallocAttached, c}}, CM_OK},
      {"abend", {fa, fb, Frame{plat::cpic::kFrameEnd, 0, {0, 0, 0, CM_DEALLOCATED_ABEND}}}, CM_OK},
      {"send error", {fa, fb, Frame{plat::cpic::kFrameError, 0, {0, 0, 0, CM_PROGRAM_ERROR_NO_TRUNC}}}, CM_OK},
      {"partner's send error", {fa, fb}, CM_PROGRAM_ERROR_PURGING},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.verb);
    unsigned char id[8];
    const int peer = raw_partner(id, {});
    ASSERT_GE(peer, 0);
    CM_INT32 rts = 0, rc = 0;
    for (const std::vector<uint8_t>* r : {&a, &b, &c}) {
      const CM_INT32 len = static_cast<CM_INT32>(r->size());
      cmsend(id, r->data(), &len, &rts, &rc);
      ASSERT_EQ(rc, CM_OK);
    }
    pollfd p{peer, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing written before the turn ends";
    const std::string verb = e.verb;
    if (verb == "flush") {
      cmflus(id, &rc);
    } else if (verb == "receive") {
      plat::cpic::write_frame(peer, plat::cpic::kFrameData, CM_SEND_RECEIVED, turn.data(), 1);
      unsigned char buf[8];
      const CM_INT32 max = sizeof buf;
      CM_INT32 data = 0, len = 0, status = 0;
      cmrcv(id, buf, &max, &data, &len, &status, &rts, &rc);
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), turn);
    } else if (verb == "deallocate" || verb == "abend") {
      const CM_INT32 type = verb == "abend" ? CM_DEALLOCATE_ABEND : CM_DEALLOCATE_FLUSH;
      cmsdt(id, &type, &rc);
      cmdeal(id, &rc);
    } else if (verb == "send error") {
      cmserr(id, &rts, &rc);
    } else {
      plat::cpic::write_code_frame(peer, plat::cpic::kFrameError, CM_PROGRAM_ERROR_PURGING);
      const CM_INT32 len = 1;
      cmsend(id, turn.data(), &len, &rts, &rc);
    }
    EXPECT_EQ(rc, e.rc);
    for (const Frame& want : e.seen) {
      Frame got;
      ASSERT_EQ(plat::cpic::read_frame(peer, got), 0);
      EXPECT_EQ(got.type, want.type);
      EXPECT_EQ(got.flags, want.flags);
      EXPECT_EQ(got.data, want.data);
    }
    EXPECT_EQ(::poll(&p, 1, 0), verb == "deallocate" || verb == "abend" ? 1 : 0) << "nothing more but the end";
    CM_INT32 type = CM_DEALLOCATE_ABEND, end = 0;
    cmsdt(id, &type, &end);
    cmdeal(id, &end);
    ::close(peer);
  }
  // A segment of a large object goes when the next record is given.
  unsigned char id[8];
  const int peer = raw_partner(id, {});
  ASSERT_GE(peer, 0);
  const std::vector<uint8_t> big(20000, 0x5A);
  CM_INT32 rts = 0, rc = 0;
  for (const std::vector<uint8_t>* r : {&big, &a}) {
    const CM_INT32 len = static_cast<CM_INT32>(r->size());
    cmsend(id, r->data(), &len, &rts, &rc);
    ASSERT_EQ(rc, CM_OK);
  }
  Frame got;
  ASSERT_EQ(plat::cpic::read_frame(peer, got), 0);
  EXPECT_EQ(got.data, big);
  CM_INT32 type = CM_DEALLOCATE_ABEND;
  cmsdt(id, &type, &rc);
  cmdeal(id, &rc);
  ::close(peer);
}

// A partner that reads nothing holds its sender back: a conversation's
// socket takes a few records, not the megabytes the kernel would grow it to.
TEST_F(CpicTest, ASenderWaitsForAPartnerThatDoesNotRead) {
  unsigned char id[8];
  const int peer = raw_partner(id, {});
  ASSERT_GE(peer, 0);
  constexpr int kRecords = 128, kRecord = 32767;  // 4 MB in all
  std::atomic<int> handed{0};
  std::thread sender([&] {
    const std::vector<unsigned char> record(kRecord, 0x5A);
    const CM_INT32 len = kRecord;
    for (int i = 0; i < kRecords; ++i) {
      CM_INT32 rts = 0, rc = 0;
      cmsend(id, record.data(), &len, &rts, &rc);
      if (rc != CM_OK) return;
      handed = i + 1;
    }
  });
  // Until the sender has stood still for a while (or handed all): a slow
  // sender only makes the check weaker, never wrong.
  for (int still = 0, last = -1, polls = 0; still < 6 && handed < kRecords && polls < 100; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    still = handed == last ? still + 1 : 0;
    last = handed;
  }
  EXPECT_LT(handed.load(), (1 << 20) / kRecord) << "records the sender got rid of with nothing read";
  ::close(peer);  // the sender's blocked write fails and it ends
  sender.join();
  CM_INT32 rc = 0;
  cmdeal(id, &rc);
}

}  // namespace
