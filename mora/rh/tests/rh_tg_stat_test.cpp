// The target-status query over a running kvxschd in a server installation
// made by kvxdbini: a push target tested through the TCP/IP module against
// a loopback listener, targets that do not answer and mobile clients read
// from the scheduler's target control table, and the targets that are not
// tested at all. And the focal-point check.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rbh_server.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/tests/sched_install_env.h"
#include "mora/sw/sw.h"
#include "platform/process.h"
#include "platform/test_install.h"
#include "tests/support/ports.h"

namespace {

namespace bytes = co::bytes;
using Block = std::array<uint8_t, 28>;

constexpr uint8_t kActive = 1, kAttached = 2, kInactive = 4, kTargetHeld = 8, kQueueHeld = 0x10;

// A loopback listener on a port of its own (one the kernel picks, or one
// below 32768) that takes one connection and keeps the bytes it receives
// until the peer closes.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
  }
  // At `port` of another loopback address, shared with a reservation of
  // the port (test_ports::ReservedPort) as the server's own listener shares it.
  Listener(const char* address, uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // Connections are taken into the backlog from now on.
  void listen() { ::listen(fd_, 1); }
  std::future<std::vector<uint8_t>> accept_one() {
    listen();
    return std::async(std::launch::async, [fd = fd_] {
      std::vector<uint8_t> got;
      const int c = ::accept(fd, nullptr, nullptr);
      uint8_t buf[256];
      for (ssize_t n; c >= 0 && (n = ::read(c, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
      if (c >= 0) ::close(c);
      return got;
    });
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class TgStat : public sched_env::SchedInstallTest {
 protected:
  void put_target(const std::string& name, uint8_t type, uint8_t mode, uint16_t protocol, const std::string& host,
                  uint16_t port) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(r.get(), 0, sizeof *r);
    bytes::field_put(r->fixed.target_name, name);
    bytes::field_put_padded(r->fixed.rr.rgn, "NET1", '\0');
    bytes::field_put_padded(r->fixed.rr.ren, name.substr(0, 8), '\0');
    r->fixed.type = type;
    r->fixed.mode = mode;
    r->fixed.os_code = 1;
    r->network_config.protocol = protocol;
    bytes::field_put(r->network_config.address, 256, host);
    r->network_config.tcp_port = port;
    const char* key = r->fixed.target_name;
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0) << name;
  }
  // Sets the scheduler's view of a target.
  void set_tct(const char* name, uint16_t flags, uint8_t held) {
    SW_HANDLE sw{};
    ASSERT_EQ(sw_open(probe_, &sw), 0);
    ASSERT_EQ(sw_lock(probe_, &sw), 0);
    TGT_CONFIG* t = sw_find_target(probe_, &sw, name);
    EXPECT_NE(t, nullptr) << name;
    if (t) {
      t->status_flags = flags;
      t->held_status = held;
    }
    sw_unlock(probe_, &sw);
    sw_close(probe_, &sw);
  }
  // The query's answer: its code and the status byte.
  std::pair<uint16_t, int> status(const char* name) {
    uint8_t rec[65];
    std::memset(rec, 0xEE, sizeof rec);
    const uint16_t rc = get_tg_stat(ctx_, name, rec, sizeof rec);
    EXPECT_EQ(bytes::field_get(reinterpret_cast<const char*>(rec), 64), name);
    return {rc, rec[64]};
  }
};

TEST_F(TgStat, APushTargetThatAnswersGetsTheSleepBlockAndIsMarkedConnected) {
  Listener listener;
  put_target("PUSH1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, CO_PROT_TCP, "127.0.0.1", listener.port());
  start_sched();
  set_tct("PUSH1", SH_TASK_ACTIVE, SH_TARGET_HELD);
  auto received = listener.accept_one();
  EXPECT_EQ(status("PUSH1"), std::make_pair(uint16_t{0}, kAttached | kTargetHeld));
  const Block want = {'I', 'A', 0, 28, 0, 28};
  const std::vector<uint8_t> got = received.get();
  EXPECT_EQ(got, std::vector<uint8_t>(want.begin(), want.end()));
  TRG_STAT s{};
  ASSERT_EQ(db_get_trg_stat(ctx_, "PUSH1", &s), 0);
  db_put_trg_stat(ctx_, "PUSH1", &s);
  EXPECT_EQ(s.timer, 120);
  EXPECT_EQ(s.active, 1);
}

// The server's TCP/IP PORT is a port at which this test listens, at another
// loopback address than the one the server's own listener takes.
class TgStatAtTheServersPort : public TgStat {
 protected:
  // TCP/IP PORT is a positive 16-bit number.
  std::string cfg_lines() const override { return "TCP/IP PORT: " + std::to_string(reserved_.port()) + "\n"; }
  test_ports::ReservedPort reserved_{test_ports::kLowRange};
  Listener listener_{"127.0.0.2", reserved_.port()};
};

// A target record whose TCP/IP address names no port: the host is reached
// at the TCP/IP PORT that every installation of the network shares.
TEST_F(TgStatAtTheServersPort, APushTargetWithoutAPortIsTestedAtTheServersTcpIpPort) {
  put_target("PUSH0", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, CO_PROT_TCP, "127.0.0.2", 0);
  start_sched();
  set_tct("PUSH0", 0, 0);  // unanswered it would count as inactive
  listener_.listen();
  ASSERT_EQ(status("PUSH0"), std::make_pair(uint16_t{0}, static_cast<int>(kAttached)));
  // The test's connection waits in the backlog with the block it carried.
  const Block want = {'I', 'A', 0, 28, 0, 28};
  EXPECT_EQ(listener_.accept_one().get(), std::vector<uint8_t>(want.begin(), want.end()));
}

TEST_F(TgStat, WithoutAnAnswerTheControlTableDecides) {
  const test_ports::ReservedPort gone;  // held, its port answers nobody
  put_target("QUIET", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, CO_PROT_TCP, "127.0.0.1", gone.port());
  put_target("MOB1", DB_CLIENT | DB_MOBILE | DB_TARGET_LOCAL, DB_TARGET_PULL, CO_PROT_TCP, "127.0.0.1", 0);
  put_target("SNA1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, CO_PROT_SNA, "NETID", 0);
  put_target("DISC", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_DISCONNECTED, CO_PROT_TCP, "127.0.0.1", gone.port());
  put_target("REM1", DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, CO_PROT_TCP, "127.0.0.1", gone.port());
  start_sched();
  struct Row {
    const char* target;
    uint16_t flags;
    uint8_t held;
    int want;
  };
  const Row rows[] = {
      {"QUIET", SH_RETRYING | SH_WORK_PENDING, 0, kActive},
      {"QUIET", SH_RETRYING, 0, kInactive},
      {"QUIET", 0, 0, kInactive},
      {"QUIET", SH_TASK_ACTIVE | SH_WORK_PENDING, 0, kActive},
      {"QUIET", SH_TASK_ACTIVE | SH_WORK_PENDING | SH_TASK_WAITING, 0, kAttached},
      {"QUIET", SH_TASK_ACTIVE, SH_TARGET_HELD | SH_QUEUE_HELD, kAttached | kTargetHeld | kQueueHeld},
      {"MOB1", SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED, 0, kAttached},
      {"MOB1", SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED | SH_TASK_ACTIVE, SH_QUEUE_HELD, kActive | kQueueHeld},
      {"MOB1", SH_CONN_WIN_OPEN | SH_TASK_ACTIVE, 0, kInactive},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.target) + " flags " + std::to_string(r.flags));
    set_tct(r.target, r.flags, r.held);
    EXPECT_EQ(status(r.target), std::make_pair(uint16_t{0}, r.want));
  }
  EXPECT_EQ(status("SNA1"), std::make_pair(uint16_t{5}, 0)) << "the CPI-C module loads, no test is made";
  EXPECT_EQ(status("DISC"), std::make_pair(uint16_t{0}, static_cast<int>(kInactive)));
  EXPECT_EQ(status("REM1").first, RB_NOT_LOCAL);
}

TEST_F(TgStat, AFocalPointIsRefusedOnlyWhenTheListIsFullWithoutIt) {
  auto* list = static_cast<DB_FOCAL_LIST*>(co_croca(ctx_, 24));
  list->max = 2;
  list->count = 1;
  bytes::field_put(list->entry[0].target_name, "F1");
  EXPECT_EQ(check_focal(ctx_, "F3"), 0) << "room left: names are not looked at";
  bytes::field_put(list->entry[1].target_name, "F2");
  list->count = 2;
  EXPECT_EQ(check_focal(ctx_, "F2"), 0);
  EXPECT_EQ(check_focal(ctx_, "F1"), 0);
  EXPECT_EQ(check_focal(ctx_, "F3"), RB_RC_FOCAL_FULL);
}

}  // namespace
