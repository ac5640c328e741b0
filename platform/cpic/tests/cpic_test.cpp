// The verbs between a process and the attach program of another
// installation's LU, both on this host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/cpic/attach.h"
#include "platform/cpic/cpic.h"
#include "platform/test_install.h"

namespace {

namespace fs = std::filesystem;

class CpicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::path(inst_.dir()) / ".platform");
    port_ = static_cast<uint16_t>(21000 + (::getpid() * 31) % 9000);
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

TEST_F(CpicTest, ACallerMayNotSpeakForAnotherLu) {
  std::ofstream(fs::path(inst_.dir()) / ".platform" / "platform.ini")
      << "[cpic]\nlu = NETX.LUX\n[cpic.lu]\nNETA.LUA = 127.0.0.1:" << port_ << "\nNETX.LUX = 127.0.0.9:" << port_
      << "\n[cpic.side]\nSELF = NETA.LUA MODEX ECHO\n[cpic.tp]\nECHO = sh -c exit\n";
  unsigned char id[8];
  // The call leaves from 127.0.0.9 (loopback holds the whole 127/8), which
  // is NETX's: accepted. A caller that only names NETX is not.
  EXPECT_EQ(allocate("SELF", id), CM_OK);
  CM_INT32 rc = 0;
  CM_INT32 abend = CM_DEALLOCATE_ABEND;
  cmsdt(id, &abend, &rc);
  cmdeal(id, &rc);
  std::ofstream(fs::path(inst_.dir()) / ".platform" / "platform.ini")
      << "[cpic]\nlu = NETX.LUX\n[cpic.lu]\nNETA.LUA = 127.0.0.1:" << port_ << "\nNETX.LUX = 127.0.0.9:1"
      << "\n[cpic.side]\nSELF = NETA.LUA MODEX ECHO\n[cpic.tp]\nECHO = sh -c exit\n";
  EXPECT_EQ(allocate("SELF", id), CM_SECURITY_NOT_VALID);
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
