// The verbs between a process and the attach program of another
// installation's LU, both on this host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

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
    port_ = test_ports::kernel_loopback_port();
    // The test plays both LUs: its own allocations come from 127.0.0.1,
    // which is NETA's address; NETX claims an address the test never has.
    std::ofstream(fs::path(inst_.dir()) / ".platform" / "platform.ini")
        << "[cpic]\nlu = NETA.LUA\n[cpic.lu]\nNETA.LUA = 127.0.0.1:" << port_ << "\nNETX.LUX = 127.0.0.9:" << port_
        << "\n[cpic.side]\nSELF = NETA.LUA MODEX ECHO\nNOTP = NETA.LUA MODEX NONE\n[cpic.tp]\nECHO = "
        << "sh -c exit\n";
    listener_ = plat::cpic::attach_listen();
    ASSERT_GE(listener_, 0) << std::strerror(errno);
    server_ = std::thread([this] { plat::cpic::attach_serve(listener_, stop_); });
  }
  void TearDown() override {
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  CM_INT32 allocate(const char* dest, unsigned char* id) {
    CM_INT32 rc = 0;
    cminit(id, reinterpret_cast<const unsigned char*>(dest), &rc);
    if (rc != CM_OK) return rc;
    cmallc(id, &rc);
    return rc;
  }
  plat::TestInstall inst_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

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
    to.sin_port = htons(port_);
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

}  // namespace
