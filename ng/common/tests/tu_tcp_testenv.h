// Test fixture of the TCP/IP conversation calls: the test process as the
// router of five TCP/IP connections (their partners on this host or on
// another, one with a short time-out), both services at the scripted
// partner's port, and each task of a side in a forked child with the
// partner on a thread.
#pragma once
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "mora/co/bytes.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/common/tu_tcp.h"
#include "ng/common/tu_tcp_wire.h"
#include "tests/support/tcp_peer.h"
#include "platform/test_install.h"

namespace tu_tcp_test {

using namespace tu_tcp;
using tcp_peer::Bytes;
using tcp_peer::control;
using tcp_peer::dsu;
using tcp_peer::init;
using tcp_peer::Peer;
using tcp_peer::segment;

inline constexpr uint32_t kNow = 1800000000;
// The own DSU as the router's configuration holds it.
inline const std::string kOwn = "NETA    SRV1    ";

inline DB_SNADS_CONN tcp_conn(const std::string& name, const std::string& rgn, const std::string& ren,
                       const std::string& host, uint32_t timeout_s) {
  DB_SNADS_CONN c = tu_test::connection(name);
  std::memset(c.next_dsu, 0, sizeof c.next_dsu);
  co::bytes::field_put_padded(c.next_dsu, 8, rgn, '\0');
  co::bytes::field_put_padded(c.next_dsu + 8, 8, ren, '\0');
  std::memset(c.server, 0, sizeof c.server);
  std::strcpy(c.server, host.c_str());
  c.tcp_timeout = timeout_s;
  return c;
}

// Connection indexes in the router's table (the order of their names).
enum : uint16_t { CONNA = 0, CONNB = 1, CONNC = 2, CONND = 3, CONNT = 4 };

class TcpConvTest : public tu_test::TuTest {
 protected:
  void SetUp() override {
    // The conversations' time-outs and holds run on the installation's
    // fixed clock.
    KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
    // CONNA's partner is this host; CONNB's is another host; CONNT's
    // partner answers within two seconds or not at all. NET5.SRV5 is the next
    // DSU of CONNC (this host) and of CONND (another host).
    start_router({tcp_conn("CONNA", "NET2", "SRV2", "127.0.0.1", 30), tcp_conn("CONNB", "NET3", "SRV3", "127.0.0.9", 30),
                  tcp_conn("CONNC", "NET5", "SRV5", "127.0.0.1", 30), tcp_conn("CONND", "NET5", "SRV5", "127.0.0.9", 30),
                  tcp_conn("CONNT", "NET4", "SRV4", "127.0.0.1", 2)});
    ASSERT_EQ(t()->ctl->conns[CONNT].proto.tcp.timeout, 2u) << "the table in the order of the names";
    const std::string port = std::to_string(peer_.port());
    // Replaced whole: the router already runs and reads the file.
    ASSERT_TRUE(msg_test::hand_over_file(inst_.dir() / ".platform" / "platform.ini",
                                         "[clock]\nnow = " + std::to_string(kNow) + "\n[services]\nQuillon-snd = " +
                                             port + "\nQuillon-rcv = " + port + "\n"));
  }

  // A task of side `dir` in a forked child, `body` after its set-up: the
  // body's result. The child owns `sock` from its start: this process
  // closes its copy, so the partner sees the task's end of the connection.
  static int task(uint16_t dir, int listen_sock, int sock, const std::function<int(CO_CTX)>& body) {
    const pid_t pid = msg_test::start_task_child("tutask", tu_test::kTws, [&](CO_CTX c) {
      if (tu_open_chain(c, dir) != 0) return 90;
      if (tu_get_free_q(c) != 0) return 91;
      TU_TASK* t = tu_task(c);
      t->dir = dir;
      static uint8_t buffer[TU_CONV_BUF];
      t->conv_buf = buffer;
      tu_tcp_start(c, listen_sock, sock);
      return body(c);
    });
    forked() = true;
    if (sock >= 0) ::close(sock);
    return msg_test::wait_child(pid);
  }
  // A task of connection `conn` that allocates and then runs `then`
  // (nothing: the allocation's result).
  static int allocating(uint16_t conn, uint16_t dir, const std::function<int(CO_CTX)>& then = {}) {
    return task(dir, -1, -1, [&](CO_CTX c) {
      tu_task(c)->conn = conn;
      const uint16_t rc = tu_allocate_conv(c);
      if (rc != TU_EV_OK || !then) return static_cast<int>(rc);
      if (tu_task(c)->conv_state != CONV_SEND) return 99;
      return then(c);
    });
  }
  // A task handed a connection from the partner, accepting it; then `then`.
  int accepting(uint16_t dir, const std::function<int(CO_CTX)>& then = {}) {
    return task(dir, -1, peer_.pair(), [&](CO_CTX c) {
      const uint16_t accepted = tu_accept_conv(c);
      if (accepted != TU_EV_OK || !then) return static_cast<int>(accepted);
      if (tu_task(c)->conv_state != CONV_RECEIVE) return 99;
      return then(c);
    });
  }
  // What a receiving task accepting a connection that brings `in` (and
  // then ends its sending) answers: its result, the init message it sent
  // back (empty: none) and whether it closed.
  struct Answered {
    int result = -1;
    Bytes answer;
    bool closed = false;
  };
  Answered accepting_sent(const Bytes& in) {
    Answered a;
    const int fd = peer_.pair();
    if (fd < 0) return a;
    a.result = with_peer(
        [&] {
          peer_.send(in);
          ::shutdown(peer_.fd(), SHUT_WR);
          a.answer = peer_.read_init(10000);
          a.closed = peer_.closed(10000);
        },
        [&] { return task(TU_RECEIVE, -1, fd, [](CO_CTX c) { return static_cast<int>(tu_accept_conv(c)); }); });
    peer_.close();
    return a;
  }
  // The partner, on a thread of its own while the task runs. The task is
  // forked while the partner's thread holds no lock: it has started (a
  // thread's start allocates) and waits for the fork before its script,
  // whose TLS end allocates much; a child forked in the middle of that
  // would inherit the allocator's lock held and never run.
  template <class F>
  int with_peer(F script, const std::function<int()>& run) {
    forked() = false;
    std::atomic<bool> started{false};
    std::thread partner([&] {
      started = true;
      while (!forked()) std::this_thread::yield();
      script();
    });
    while (!started) std::this_thread::yield();
    const int rc = run();
    forked() = true;
    partner.join();
    return rc;
  }
  static std::atomic<bool>& forked() {
    static std::atomic<bool> f{false};
    return f;
  }

  uint32_t rcv_hold(uint16_t conn) const { return t()->ctl->conns[conn].rcv_alloc_hold; }
  uint32_t send_hold(uint16_t conn) const { return t()->ctl->conns[conn].send_alloc_hold; }

  Peer peer_;
};

}  // namespace tu_tcp_test
