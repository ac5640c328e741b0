// The connections that no task has taken yet, through the protocol
// module's own wait as the connection server's tasks call it: a burst of
// clients that have all sent their opening (a TLS handshake record) is
// handed over whole however far it overflows the pool, silent connections
// still give their room to clients that speak, and no opening outlives its
// deadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "mora/co/task.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "outside/kvxrbtcp/kvxrbtcp.h"
#include "tests/support/ports.h"

namespace {

using namespace rbas_test;

using PendingConnections = TwoServers;

constexpr uint8_t kHandshakeRecord = 0x16;
constexpr int kBoundSeconds = 60;

// Ends the task's waits (as a stop of the process does) when the case has
// not finished in time, so that a connection lost by the server fails the
// case instead of holding it for ever.
class Watchdog {
 public:
  explicit Watchdog(CO_CTX ctx)
      : thread_([this, ctx] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, std::chrono::seconds(kBoundSeconds), [this] { return done_; }))
            co_tcb(ctx)->sig_dang = 1;
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// Whether the server closed `fd`: it never writes to these clients, so
// anything to read is the end of the connection.
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

size_t count_closed(const std::vector<int>& fds) {
  size_t n = 0;
  for (int fd : fds) n += closed_by_server(fd) ? 1 : 0;
  return n;
}

// A listener with a queue as long as the connection server's, and its
// clients: `silent` connected first, never sending a byte, then `speaking`
// that each sent their opening.
struct Clients {
  uint16_t port = 0;
  int listener = test_ports::loopback_listener(port);
  std::string listener_text = std::to_string(listener);
  std::vector<int> silent, speaking;
  Clients(size_t n_silent, size_t n_speaking) {
    require(::listen(listener, SOMAXCONN) == 0, "the listener's queue");
    for (size_t i = 0; i < n_silent; ++i) {
      silent.push_back(dial(port));
      require(silent.back() >= 0, "a silent client connects");
    }
    for (size_t i = 0; i < n_speaking; ++i) {
      speaking.push_back(dial(port));
      require(speaking.back() >= 0 && ::send(speaking.back(), &kHandshakeRecord, 1, 0) == 1, "a client speaks");
    }
  }
  ~Clients() {
    for (int fd : silent) ::close(fd);
    for (int fd : speaking) ::close(fd);
    ::close(listener);
  }
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;

  // Takes the next connection as a task of the connection server does; it
  // must be one that spoke, and no other client that spoke may have been
  // closed untaken meanwhile.
  void take_one(CO_CTX ctx, size_t taken) {
    char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("T"), listener_text.data(), nullptr};
    RXS_CONN conn{-1, 0, 0, 0};
    require(rxs_wait_connect(ctx, &conn, 3, argv) == 0,
            "a client handed over after " + std::to_string(taken) + " of " + std::to_string(speaking.size()));
    uint8_t first = 0;
    require(::recv(conn.socket, &first, 1, MSG_DONTWAIT) == 1 && first == kHandshakeRecord,
            "only a connection that spoke is handed over");
    rxs_close_connect(ctx, &conn);
    const size_t closed = count_closed(speaking);
    require(closed == taken + 1, std::to_string(closed - taken - 1) + " clients that spoke closed untaken");
  }
};

TEST_F(PendingConnections, EveryClientThatSpokeIsHandedOverAndOnlySilentOnesMakeRoom) {
  struct Case {
    const char* what;
    size_t silent;    // connected first, never sending a byte
    size_t speaking;  // then these, each with its opening sent
  };
  // The pool holds 64: both bursts overflow it.
  const Case cases[] = {
      {"a burst of 200 clients that have all spoken", 0, 200},
      {"100 silent connections, then 100 clients that speak", 100, 100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
      Clients clients(k.silent, k.speaking);
      {
        Watchdog bound(ctx);
        for (size_t taken = 0; taken < k.speaking; ++taken) clients.take_one(ctx, taken);
      }
      require(count_closed(clients.silent) + 64 >= clients.silent.size(), "silent connections give their room");
    })) << log(a_);
  }
}

// An opening has [connections] logon seconds from its accept, spoken or
// not: while every task is busy, the connections that sent a byte and then
// held run out as the silent ones do, and a client that comes after them
// is handed over.
TEST_F(PendingConnections, EveryOpeningRunsOutAfterItsDeadlineWhileEveryTaskIsBusy) {
  fs::create_directories(a_.dir() / ".platform");
  msg_test::write_file(a_.dir() / ".platform/platform.ini", "[connections]\nlogon seconds = 1\n");
  EXPECT_TRUE(servers::ran_well_in(a_, [&](CO_CTX ctx) {
    Clients clients(3, 3);
    Watchdog bound(ctx);
    clients.take_one(ctx, 0);  // the pool takes every connection in
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the tasks are busy
    const int later = dial(clients.port);
    require(later >= 0 && ::send(later, &kHandshakeRecord, 1, 0) == 1, "a later client speaks");
    char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("T"), clients.listener_text.data(), nullptr};
    RXS_CONN conn{-1, 0, 0, 0};
    require(rxs_wait_connect(ctx, &conn, 3, argv) == 0, "the later client handed over");
    rxs_close_connect(ctx, &conn);
    require(count_closed(clients.silent) == clients.silent.size(), "silent connections ran out");
    require(count_closed(clients.speaking) == clients.speaking.size(), "connections that spoke and held ran out");
    ::close(later);
  })) << log(a_);
}

}  // namespace
