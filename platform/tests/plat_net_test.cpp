// The machine's network names: its own address, which sockets bind; host
// names from the test LAN's hosts file before the resolver; services from
// platform.ini before the services database; reserved ports, and an
// ordinary port where binding one needs a privilege the process lacks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/net.h"
#include "platform/tests/plat_child.h"
#include "platform/test_install.h"

namespace plat {
namespace {

// Each test gets its own installation directory, and its settings go in through platform_ini.
// Tests rewrite that file in mid-run and expect the next lookup to follow it, so they depend on
// settings not being kept from an earlier read.
class NetTest : public ::testing::Test {
 protected:
  // An ofstream creates a file but no directories, and platform_ini does not check that its open
  // succeeded; without this step the settings would silently never be written.
  void SetUp() override { std::filesystem::create_directories(install_.dir() + "/.platform"); }
  // The variable belongs to the whole process, and a failed ASSERT leaves a test before its own
  // unsetenv, so it is cleared here as well.
  void TearDown() override { ::unsetenv("KVX_HOSTS"); }
  // Each call replaces the whole file. The temporary stream closes at the end of the statement, so
  // the text is on disk before the next call under test reads it.
  void platform_ini(const std::string& text) const { std::ofstream(install_.dir() + "/.platform/platform.ini") << text; }
  static std::string dotted(in_addr a) {
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, text, sizeof text);
  }
  // Asks the kernel what the socket is really bound to, so the tests need not rely on what the
  // binding call reported. The port comes back in network byte order and is converted.
  static std::string local_address(int fd, uint16_t* port = nullptr) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (port != nullptr) *port = ntohs(a.sin_port);
    return dotted(a.sin_addr);
  }
  TestInstall install_;
};

TEST_F(NetTest, TheInstallationsOwnAddressIsWhatItsSocketsBind) {
  EXPECT_EQ(dotted(own_address()), "127.0.0.1") << "without a setting";
  platform_ini("[net]\naddress = 127.0.0.7\n");
  EXPECT_EQ(dotted(own_address()), "127.0.0.7");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel pick a free port; only the address matters here.
  ASSERT_EQ(bind_own(fd, 0), 0);
  EXPECT_EQ(local_address(fd), "127.0.0.7");
  ::close(fd);
}

TEST_F(NetTest, HostNamesComeFromTheLansHostsFileFirstInItsOrder) {
  const std::string hosts = install_.dir() + "/hosts";
  std::ofstream(hosts) << "# the test's LAN\n127.0.0.5 srvb srvb.lan\n127.0.0.6  SRVB   # a second address\n"
                          "::1 sixonly\n127.0.0.8 localhost\n";
  ::setenv("KVX_HOSTS", hosts.c_str(), 1);
  struct Case {
    const char* name;
    HostError error;
    int family;
    std::vector<std::string> v4;
  };
  // "srvb" matches the first line and, ignoring case, SRVB on the second, giving .5 then .6 in
  // file order. "sixonly" is found but has only ::1, so it succeeds with AF_INET6 and an empty v4
  // list. A dotted address resolves to itself without being listed.
  const Case cases[] = {
      {"srvb", HostError::none, AF_INET, {"127.0.0.5", "127.0.0.6"}},
      {"SRVB.LAN", HostError::none, AF_INET, {"127.0.0.5"}},
      {"sixonly", HostError::none, AF_INET6, {}},
      {"localhost", HostError::none, AF_INET, {"127.0.0.8"}},
      {"127.0.0.3", HostError::none, AF_INET, {"127.0.0.3"}},
      {"no-such-host.invalid", HostError::not_found, AF_INET, {}},
  };
  for (const Case& c : cases) {
    HostAddresses out;
    EXPECT_EQ(resolve_host(c.name, out), c.error) << c.name;
    EXPECT_EQ(out.family, c.family) << c.name;
    std::vector<std::string> got;
    for (const in_addr& a : out.v4) got.push_back(dotted(a));
    EXPECT_EQ(got, c.v4) << c.name;
  }
  ::unsetenv("KVX_HOSTS");
  HostAddresses out;
  ASSERT_EQ(resolve_host("localhost", out), HostError::none) << "the system's resolver after the file";
  EXPECT_FALSE(out.v4.empty());
}

TEST_F(NetTest, ServicesComeFromPlatformIniBeforeTheServicesDatabase) {
  platform_ini("[services]\nQuillon-snd = 7410\nQuillon-rcv = 74x\nssh = 2222\n");
  EXPECT_EQ(service_port("Quillon-snd"), std::optional<uint16_t>(7410));
  EXPECT_EQ(service_port("quillon-snd"), std::optional<uint16_t>(7410)) << "keys ignore case";
  EXPECT_EQ(service_port("Quillon-rcv"), std::nullopt) << "not a port number";
  EXPECT_EQ(service_port("ssh"), std::optional<uint16_t>(2222));
  // Emptying the file removes the ssh override of 2222, so the lookup below falls through to the
  // services database.
  platform_ini("");
  EXPECT_EQ(service_port("Quillon-snd"), std::nullopt) << "no built-in port";
  if (std::filesystem::exists("/etc/services")) {
    EXPECT_EQ(service_port("ssh"), std::optional<uint16_t>(22));
  }
}

TEST_F(NetTest, AReservedPortIsTakenFromTheTopOnTheOwnAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding a reserved port needs the privilege";
  platform_ini("[net]\naddress = 127.0.0.201\n");
  uint16_t first = 0, second = 0;
  // Starts as true so that the check for false proves the call wrote it.
  bool ordinary = true;
  const int a = rresvport(first, ordinary);
  ASSERT_GE(a, 0);
  EXPECT_FALSE(ordinary);
  // Socket a must stay open until here; once closed, its port could be handed out again and second
  // would not lie below first.
  const int b = rresvport(second, ordinary);
  ASSERT_GE(b, 0);
  EXPECT_GE(first, 512);
  EXPECT_LE(first, 1023);
  EXPECT_LT(second, first) << "the next port down while the first is bound";
  uint16_t bound = 0;
  EXPECT_EQ(local_address(a, &bound), "127.0.0.201");
  EXPECT_EQ(bound, first);
  ::close(a);
  ::close(b);
}

TEST_F(NetTest, WithEveryReservedPortTakenThereIsNoSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding a reserved port needs the privilege";
  platform_ini("[net]\naddress = 127.0.0.202\n");
  std::vector<int> held;
  for (uint16_t p = 512; p <= 1023; ++p) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A port that cannot be bound is already taken, which serves the test equally well, so only
    // the sockets that did bind are kept open.
    if (bind_own(fd, p) == 0) {
      held.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  // The port, the flag and errno start with values the checks below reject; errno in particular
  // could still hold EADDRINUSE from the loop above.
  uint16_t port = 1;
  bool ordinary = true;
  errno = 0;
  EXPECT_EQ(rresvport(port, ordinary), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(port, 0);
  EXPECT_FALSE(ordinary) << "a taken port is no missing privilege";
  for (int fd : held) ::close(fd);
}

// A process without the privilege takes an ordinary port, unless
// platform.ini forbids it.
TEST_F(NetTest, WithoutThePrivilegeAnOrdinaryPortOfTheOwnAddressOrNone) {
  for (const bool forbidden : {false, true}) {
    platform_ini(std::string("[net]\naddress = 127.0.0.9\n") + (forbidden ? "ordinary port = no\n" : ""));
    // The privilege is dropped in a child, so this process keeps it for later tests. The child
    // reports through its exit code: 90 when the drop failed, 91 to 93 for the check that did not
    // hold.
    const int rc = test::wait_child(test::fork_child([&] {
      if (!test::drop_bind_privilege()) return 90;
      uint16_t port = 0;
      bool ordinary = false;
      const int fd = rresvport(port, ordinary);
      if (forbidden) return fd < 0 && errno == EACCES && port == 0 ? 0 : 91;
      if (fd < 0 || !ordinary || port < 1024) return 92;
      return local_address(fd) == "127.0.0.9" ? 0 : 93;
    }));
    EXPECT_EQ(rc, 0) << forbidden;
  }
}

}  // namespace
}  // namespace plat
