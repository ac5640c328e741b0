// Fixture of the transmission-queue functions' tests: a server with
// communications (SRV1, made by kvxdbini) with an SNA/DS connection SNA1 to
// server SRVB and an STS connection STS1 to server SRVA, the real router
// (kvxtcp, the TCP/IP build) routing NET2 to SNA1, so that transmission
// control is released with SNA1's queue, the real scheduler started when a
// test asks, and a command-line session of user QADM (every queue right)
// opened through rb_api_h.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "mora/co/qentry.h"

#include "mora/co/tests/msg_testenv.h"
#include "mora/rb/rb_queues.h"
#include "mora/rh/tests/sched_install_env.h"
#include "outside/kvxtcl/kvxtcl.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/router_fixture.h"
#include "tests/support/sl_entry.h"

namespace tcq_env {

namespace bytes = co::bytes;
using rb_blocks::Bytes;

inline constexpr const char* kPwd = "qadmpw1";

// A V_ADDRESS_LIST vector of `servers` blocks of one target each; the first
// at NET1.T1 (a target of this server), the others unknown.
inline std::vector<uint8_t> address_vector(uint16_t servers) {
  std::vector<uint8_t> v(4 + sizeof(V_ADDRESS_HEAD) + servers * (sizeof(V_ADDR_STRUCT) + 8), 0);
  bytes::store16le(v.data(), V_ADDRESS_LIST);
  bytes::store16le(v.data() + 2, static_cast<uint16_t>(v.size() - 4));
  bytes::store16le(v.data() + 4 + 80, servers);
  for (uint16_t i = 0; i < servers; ++i) {
    uint8_t* blk = v.data() + 4 + sizeof(V_ADDRESS_HEAD) + i * (sizeof(V_ADDR_STRUCT) + 8);
    char ren[9];
    std::snprintf(ren, sizeof ren, "S%04u", i);
    std::memcpy(blk, i == 0 ? "NET1" : "NET9", 4);
    std::memcpy(blk + 8, i == 0 ? "T1" : ren, i == 0 ? 2 : 5);
    bytes::store16le(blk + 16, 1);
  }
  return v;
}

class TcqTest : public sched_env::SchedInstallTest {
 protected:
  std::string cfg_lines() const override { return "CONFIGURATION: SERVER_WITH_COMMS\n"; }
  void SetUp() override {
    SchedInstallTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(rb_blocks::put_profile(ctx_, "QADM", {1, 1, 1, 1, 3, 1, 0, 1, 1}), 0);
    ASSERT_EQ(rb_blocks::put_profile(ctx_, "QVIEW", {1, 1, 1, 1, 1, 1, 0, 1, 1}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, "QADM", kPwd, "QADM", 3, true, {}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, "QVIEW", kPwd, "QVIEW", 3, true, {}), 0);
    connection("SNA1", "SNA", "SRVB");
    connection("STS1", "STS", "SRVA");
    ASSERT_EQ(router_fixture::put_routes(ctx_, RTE_TCPIP, {router_fixture::route("NET2", "*", "SNA1")}), 0);
    ASSERT_EQ(router_fixture::put_snads(ctx_, {4, 0, 120, 300}), 0);
    if (router_at_start()) start_router();
  }
  void TearDown() override {
    if (handle_) {
      Bytes off = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle_);
      rb_api_h(ctx_, off.data());
    }
    router_.reset();
    SchedInstallTest::TearDown();
  }
  // Whether SetUp starts the router (after the connections it writes).
  virtual bool router_at_start() const { return true; }
  // The router over the SNA/DS connections written so far.
  void start_router() {
    router_ = std::make_unique<router_fixture::Process>(dir());
    ASSERT_TRUE(router_->start(ctx_, "kvxtcp")) << log();
  }

  void connection(const std::string& name, const std::string& type, const std::string& server,
                  const std::string& dsu = "") {
    std::filesystem::create_directories(dir() / "db" / "snadscon");
    std::string text = "TYPE: " + type + "\n";
    if (type == "SNA") text += "PROTOCOL: TCP/IP\n";
    if (!server.empty()) text += "REMOTE SERVER NAME: " + server + "\n";
    if (!dsu.empty()) text += "NEXT DSU: " + dsu + "\n";
    msg_test::write_file(dir() / "db" / "snadscon" / name, text);
  }
  // `n` distributions to NET2.SRVB, which the router puts on SNA1's queue.
  void snads_dists(int n) {
    const std::string own = router_fixture::own_dsu(ctx_);
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < n; ++i)
      entries.push_back(sl_test::distribution(240, false, own.data(), sl_test::destinations({"NET2.SRVB"})));
    ASSERT_EQ(router_fixture::hand_over(ctx_, entries), 0);
    ASSERT_TRUE(router_fixture::all_routed(ctx_)) << log();
  }
  // The identifiers of SNA1's distributions in queue order.
  std::vector<uint32_t> snads_ids() {
    std::vector<uint32_t> ids;
    for (const TC_DIST_ENTRY& e : router_fixture::displayed(ctx_, "SNA1")) ids.push_back(e.dist_id);
    return ids;
  }

  // The session of `user`, passwords proved, through `send` (the server's
  // dispatcher, or a client's road): its handle.
  uint32_t open_session(const std::string& user = "QADM", CO_CTX c = nullptr,
                        uint16_t (*send)(CO_CTX, void*) = rb_api_h) {
    if (!c) c = ctx_;
    rb_blocks::On on("SRV1", user, RB_CLIENT_UI, 2, 0);
    on.server = "SRV1";
    Bytes b = rb_blocks::on_block(on);
    if (send(c, b.data()) != 0) return 0;
    const uint32_t h = rb_blocks::u32(b, RB_OFF_HANDLE);
    Bytes pw = rb_blocks::pw_block(c, h, kPwd, RB_NOPW_FLG, co_tcb(c)->rbh_scramble_key);
    return send(c, pw.data()) == 0 ? h : 0;
  }
  uint32_t session() {
    if (!handle_) handle_ = open_session();
    return handle_;
  }

  // An 'LQ' first call of a block of `length` bytes.
  Bytes lq(const std::string& name, uint16_t kind, uint16_t types, uint16_t states, uint16_t count,
           size_t length = 29696) {
    Bytes b = rb_blocks::block(RB_LIST_TCQ, static_cast<uint16_t>(length), session());
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 1);
    rb_blocks::put_text(b, RB_LQ_NAME, 64, name);
    bytes::store16le(b.data() + RB_LQ_NAME_KIND, kind);
    bytes::store16le(b.data() + RB_LQ_TYPES, types);
    bytes::store16le(b.data() + RB_LQ_STATES, states);
    bytes::store16le(b.data() + RB_LQ_COUNT, count);
    return b;
  }
  uint16_t call(Bytes& b, CO_CTX c = nullptr) { return rb_api_h(c ? c : ctx_, b.data()); }
  // A continuation of the listing in `b`.
  uint16_t next(Bytes& b) {
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
    return call(b);
  }
  // The queues of an answer as "alias/connection/type".
  static std::vector<std::string> queues_of(const Bytes& b) {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < rb_blocks::u16(b, RB_LQ_COUNT); ++i) {
      const size_t at = RB_LQ_ENTRIES + TCQ_ENTRY_SIZE * size_t{i};
      out.push_back(rb_blocks::text(b, at + TCQ_ALIAS, 64) + "/" + rb_blocks::text(b, at + TCQ_CONN, 16) + "/" +
                    std::to_string(rb_blocks::u16(b, at + TCQ_TYPE)));
    }
    return out;
  }
  bool logged(const std::string& what, size_t from = 0) const {
    const std::string l = log();
    return l.size() > from && l.find(what, from) != std::string::npos;
  }
  size_t log_size() const { return log().size(); }

  uint32_t handle_ = 0;
  std::unique_ptr<router_fixture::Process> router_;
};

}  // namespace tcq_env
