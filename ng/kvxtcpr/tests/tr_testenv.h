// Test fixture of the distribution receiver: a router of the test's own
// process with CONNA over TCP/IP (index 0) and CONNB over CPI-C (index 1),
// the services "Quillon-snd" at a scripted partner's port (where a
// router-started receiver allocates) and "Quillon-rcv" at a port of the
// listener kvxtcpl, the receiver program started as the router starts it,
// and the counts it keeps.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ng/common/tests/tu_testenv.h"
#include "ng/kvxtcpr/tr.h"
#include "platform/process.h"
#include "tests/support/ports.h"
#include "tests/support/tcp_peer.h"

namespace tr_test {

inline constexpr uint16_t kTcp = 0;   // CONNA, over TCP/IP
inline constexpr uint16_t kAppc = 1;  // CONNB, over CPI-C
inline const std::string kOwn = "NETA    SRV1    ";  // as the router's configuration holds it
inline const std::string kPartner = tcp_peer::dsu("NET2", "SRV2");

struct Counts {
  uint16_t conn_tasks, conn_convs, total;
  bool operator==(const Counts&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Counts& c) {
  return o << "{" << c.conn_tasks << " " << c.conn_convs << " " << c.total << "}";
}

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class TrTest : public tu_test::TuTest {
 protected:
  void SetUp() override {
    start_router({router_fixture::connection("CONNA"), router_fixture::connection_named("CONNB:DESTB")});
    std::filesystem::create_directories(inst_.dir() / ".platform");
    std::ofstream(inst_.dir() / ".platform" / "platform.ini")
        << "[services]\nQuillon-snd = " << peer_.port() << "\nQuillon-rcv = " << rcv_port_ << "\n";
  }
  void TearDown() override {
    if (listener_.pid() > 0) listener_.terminate();
  }
  MRXNGCTL* ctl() const { return t()->ctl; }
  Counts counts(uint16_t conn = kTcp) const {
    return {ctl()->conns[conn].rcv_task_count, ctl()->conns[conn].rcv_conv_count, ctl()->total_rcv_tasks};
  }
  // What the router counts when it starts a receiver for `conn`.
  void router_starts(uint16_t conn) {
    if (conn < ctl()->conns_in_use) ++ctl()->conns[conn].rcv_task_count;
    ++ctl()->total_rcv_tasks;
  }
  int receiver(const std::vector<std::string>& args) {
    return tu_test::run_program(inst_.dir(), "kvxtcpr", args);
  }
  // The receiver as the router starts it for CONNA, running.
  void start_receiver(plat::Process& p) {
    router_starts(kTcp);
    ASSERT_EQ(p.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxtcpr", {"AZ09", "00000"}), 0);
  }
  int ended(plat::Process& p) {
    int code = -1;
    EXPECT_EQ(p.wait(30000, code), 0) << inst_.log();
    return code;
  }
  // The listener, ready when "Quillon-rcv" takes connections ("Quillon-snd"
  // is the scripted partner's port: the listener leaves it out).
  void start_listener() {
    ASSERT_EQ(listener_.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxtcpl", {}), 0);
    ASSERT_TRUE(eventually([&] { return logged("conversations for Quillon-rcv") > 0; })) << inst_.log();
  }
  // A partner's conversation to the listener's "Quillon-rcv", connected.
  std::unique_ptr<tcp_peer::Peer> to_receiver() {
    auto p = std::make_unique<tcp_peer::Peer>();
    return p->connect_to(rcv_port_) ? std::move(p) : nullptr;
  }
  void queue_cmu(const std::vector<uint8_t>& cmu) {
    ASSERT_EQ(tu_cmuq_write(ctx(), kTcp, TU_RECEIVE, rcv(), 0, static_cast<uint16_t>(cmu.size()), cmu.data(), -1),
              TU_CMUQ_DONE);
  }
  // The control MUs still queued for CONNA's receiving side, in the order
  // they would be sent (left queued).
  std::vector<std::vector<uint8_t>> queued() {
    std::vector<std::vector<uint8_t>> out;
    std::vector<int32_t> read;
    uint8_t data[TU_CMU_MAX];
    uint16_t len = 0;
    int32_t index = -1;
    while (tu_cmuq_read(ctx(), kTcp, TU_RECEIVE, rcv(), &len, data, &index) == TU_CMUQ_DONE) {
      out.emplace_back(data, data + len);
      read.push_back(index);
    }
    for (int32_t i : read) tu_cmuq_release(ctx(), kTcp, TU_RECEIVE, rcv(), i);
    return out;
  }

  tcp_peer::Peer peer_;
  const test_ports::ReservedPort rcv_reserved_;  // held until the listener binds it
  const uint16_t rcv_port_ = rcv_reserved_.port();
  plat::Process listener_;
};

}  // namespace tr_test
