// Two servers over TCP/IP whose distributions cross into requests: A and B
// of tcp_servers::Road, where B's router starts the real network-to-internal
// gateway kvxno as its NGA Out task, B keeps a repository, runs its request
// handler, scheduler and own agent when a test asks and answers the command
// line of a user with every right; A's work area takes what B sends back.
// A's distributions are store requests as another server writes them: an
// Agent Object and correlator of ao_writer, a Server Object that the
// server-object encoder made of a change file catalogued at A. EndToEnd
// gives both servers both real gateways and makes A a server like B, with
// its own request handler, scheduler, agent and user
// (tests/ng_cross_road_test.cpp, bench/ng_send_bench.cpp).
#pragma once
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "mora/co/tests/msg_testenv.h"
#include "platform/process.h"
#include "platform/test_install.h"
#include "tests/road.h"
#include "tests/support/ao_writer.h"
#include "tests/support/gui_workstation.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/tcp_servers.h"

namespace cross_servers {

namespace fs = std::filesystem;
using servers::require;
using servers::require_ok;


// The user of every right of both servers, for the command line.
inline constexpr const char* kUser = "BADM";
inline constexpr const char* kPassword = "badmpw1";

// A dotted global name as the catalog keeps it.
inline dc_glob glob(CO_CTX c, const std::string& dotted) {
  dc_glob g{};
  require_ok(co_dot_to_glob(c, &g, dotted.c_str()), "global name " + dotted);
  return g;
}

// The length of a stored Server Object's stream, as the sender reads it.
inline uint32_t stream_bytes(CO_CTX c, const FS_UFID& so) {
  GSI_TWS* gs = nullptr;
  require(gs_initiate_svr(c, &gs) == GS_RC_OK, "get/store");
  require(gs_init_read(c, gs, &so, 1) == GS_RC_OK, "server object read");
  uint32_t n = 0;
  std::vector<uint8_t> buf(32768);
  for (uint16_t rc = GS_RC_OK; rc == GS_RC_OK;) {
    uint16_t got = 0;
    rc = gs_read(c, gs, buf.data(), static_cast<uint16_t>(buf.size()), &got);
    require(rc == GS_RC_OK || rc == GS_RC_EOF, "server object read gave " + std::to_string(rc));
    n += got;
  }
  gs_term_read(c, gs);
  return n;
}

// `name` catalogued as a change file on the server of `c`.
inline void catalogue(CO_CTX c, const std::string& name) {
  cat_entry entry{};
  entry.glob = glob(c, name);
  entry.subtree = DC_GLOB_NONE;
  entry.obj_type = 0x10300000;
  void* key = &entry.glob;
  const uint16_t put = db_put(c, DB_CAT, 1, &key, &entry, sizeof entry);
  require(put == 0 || put == DBE_REPLACED, "catalog entry gave " + std::to_string(put));
}

// On the server of `c`: `fetch` catalogued as a change file with a stored
// file of `content`, and the store request's objects for the name `store`
// (Server Object and data object, encoded as the store function `function`
// asks: X'3' create or replace, X'5' replace). The Server Object's size
// into `server_bytes`.
inline void store_objects(CO_CTX c, const std::string& fetch, const std::string& store, const std::string& content,
                          uint8_t function, FS_UFID* so, FS_UFID* data, uint32_t* server_bytes) {
  catalogue(c, fetch);
  SSI_TWS* ss = nullptr;
  require_ok(ss_initiate_svr(c, &ss, "kvxtestss"), "server-object services");
  FS_OBJ_PARM parm{};
  parm.fetch_kind = parm.store_kind = FS_NAME_RESOLVE;
  parm.delete_kind = FS_NAME_NONE;
  parm.fetch_name = glob(c, fetch);
  parm.store_name = glob(c, store);
  co_init_glob(c, &parm.report_name);
  std::string data_path, so_path;
  parm.data_ufid = *data = tcp_servers::new_file(c, "sdf", &data_path);
  msg_test::write_file(data_path, content);
  std::strcpy(parm.data_file, data_path.c_str());
  parm.data_file_len = static_cast<uint16_t>(data_path.size());
  *so = tcp_servers::new_file(c, "svo", &so_path);
  uint8_t src[3] = {0x00, 0x10, 0x00}, tgt[3] = {function, 0x20, 0x00};
  SS_DIST_REC dist{};
  uint8_t snacr[NG_SNACR_LEN];
  dist.snacr = snacr;
  char own[64] = {};
  co_get_target(c, own, nullptr);
  const std::string user = "server data";  // travels on as the request's V_SSN
  require_ok(ss_encode_object(c, ss, src, tgt, &parm, &dist, so, nullptr, static_cast<uint16_t>(user.size()),
                              user.data(), own, own, 0),
             "encode");
  *server_bytes = stream_bytes(c, *so);
}

// A store request from NETA.SRVA (requester ADMIN.JO, sequence number
// `seq`) to `dests`, of the change file `fetch` catalogued at A under the
// name `store` there, made on A. The entry is not queued.
inline std::vector<uint8_t> store_request(CO_CTX c, const std::vector<std::string>& dests, const std::string& fetch,
                                          const std::string& store, uint32_t seq, uint8_t function = 0x31) {
  FS_UFID so{}, data{};
  uint32_t server_bytes = 0;
  store_objects(c, fetch, store, "the contents of " + fetch + "\n", function, &so, &data, &server_bytes);
  std::string agent_path;
  const FS_UFID agent = tcp_servers::new_file(c, "ago", &agent_path);
  const ao_writer::Bytes ao = ao_writer::send_request();
  msg_test::write_file(agent_path, std::string(ao.begin(), ao.end()));
  const ao_writer::Bytes correlator =
      ao_writer::correlator(c, "NETA", "SRVA", ao_writer::seq_time(seq, 2026, 12, 28, 12, 0), "ADMIN", "JO");
  std::vector<uint8_t> e = tcp_servers::from_a(dests, server_bytes, correlator);
  co::bytes::store32le(&e[SL_SEQ_NO], seq);
  tcp_servers::name_objects(c, e, agent, so, data);
  return e;
}

// A target's change-management and distribution windows open all day, as
// every new target gets them: a window whose start equals its stop is
// never open, and the scheduler would hold its ordinary work for ever.
inline void open_all_day(TRG_CNTL& t) {
  for (DB_TIME_WINDOW& w : t.windows) w = {{0, 0, 0, 0}, {23, 59, 59, 0}};
}

// The user of every right of the server of `c`, for the command line.
inline void every_right_user(CO_CTX c) {
  require_ok(rb_blocks::put_profile(c, "BALL", {3, 3, 3, 3, 3, 3, 0, 1, 1}), "profile");
  require_ok(rb_blocks::put_user(c, kUser, kPassword, "BALL", 3, true, {}), "user");
}

// A server of another installation, `name` at `rgn`.`ren`, in this one's
// targets, of `mode` (a remote-administration server is a focal point of
// the servers it manages): 0 or the database's code.
inline uint16_t put_server(CO_CTX c, const std::string& name, const std::string& rgn, const std::string& ren,
                           uint8_t mode = DB_TARGET_PUSH) {
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(r.get(), 0, sizeof *r);
  co::bytes::field_put(r->fixed.target_name, name);
  co::bytes::field_put_padded(r->fixed.rr.rgn, rgn, '\0');
  co::bytes::field_put_padded(r->fixed.rr.ren, ren, '\0');
  r->fixed.type = static_cast<uint8_t>(DB_SERVER | DB_TARGET_REMOTE);
  r->fixed.mode = mode;
  r->fixed.os_code = 1;
  open_all_day(r->fixed);
  const char* key = r->fixed.target_name;
  const uint16_t rc = db_put(c, DB_TRG, 1, &key, r.get(), sizeof *r);
  return rc == DBE_REPLACED ? 0 : rc;
}

// This server's own target record a server's, as the database's first
// start makes it (the road's configuration wrote it as a client's): 0 or
// the database's code.
inline uint16_t own_as_server(CO_CTX c) {
  char own[64] = {};
  co_get_target(c, own, nullptr);
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  const char* key = own;
  if (uint16_t rc = db_get(c, DB_TRG, 1, &key, r.get(), sizeof *r)) return rc;
  r->fixed.type = DB_SERVER | DB_TARGET_LOCAL;
  r->fixed.srv_num = 1;
  open_all_day(r->fixed);
  const uint16_t rc = db_put(c, DB_TRG, 1, &key, r.get(), sizeof *r);
  return rc == DBE_REPLACED ? 0 : rc;
}

// B is a server with communications: the local targets' network, its own
// included, is its REN, so B is SRVB.SRVB.
class Crossing : public tcp_servers::Road {
 protected:
  Crossing() { b_net_ = "SRVB"; }
  // B's scheduler's connection server's port (a positive 16-bit value),
  // held from every other pick until it binds it.
  const test_ports::ReservedPort b_sched_port_{test_ports::kLowRange};
  void SetUp() override {
    b_.use_real_out_gateway();
    // A server with communications names its own target in SERVER.
    ASSERT_NO_FATAL_FAILURE(first_start(
        b_, "WORKSTATION NAME: SRVB\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: SRVB TCP 127.0.0.3\n"
            "TARGET ADDRESS: SRVB\n"
            // B's scheduler listens for its agents at a port of its own:
            // A may run a scheduler too.
            "TCP/IP PORT: " + std::to_string(b_sched_port_.port()) + "\n"));
    ::setenv("KVXUSER", kUser, 1);
    ::setenv("KVXPASSWORD", kPassword, 1);
    ::setenv("LANG", "C.UTF-8", 1);
    Road::SetUp();
    if (HasFatalFailure()) return;
    // A's work area, where A's receiver writes what B sends back.
    fs::create_directories(a_.dir() / "work");
    // A's receiving registry has had its reset too: what B sends back would
    // otherwise start with a resynchronisation.
    ASSERT_TRUE(a_.in_chain(TU_RECEIVE, [](CO_CTX c) {
      require_ok(tu_muid_reset(c, 0, TU_RECEIVE, tu_task(c)->dir_sems[TU_RECEIVE], 1, nullptr), "reset");
    }));
  }
  void TearDown() override { stop_programs(); }
  // Server `s` with `cfg_lines` and a repository in its settings, and its
  // database as its first start makes it.
  static void first_start(const tcp_servers::Server& s, const std::string& cfg_lines) {
    fs::create_directories(s.dir() / "repos");
    s.add_settings(cfg_lines + "REPOSITORY: " + (s.dir() / "repos").string() + "\n");
    plat::Process dbini;
    int code = -1;
    ASSERT_EQ(s.spawn(dbini, road::bin() + "/kvxdbini"), 0);
    ASSERT_EQ(dbini.wait(60'000, code), 0);
    ASSERT_EQ(code, 0) << "kvxdbini" << s.log();
  }
  // B knows A as a server and reaches A's network through the connection
  // to A (its request handler reports there); B's user of every right.
  void configure_more() override {
    ASSERT_TRUE(b_.check([&](CO_CTX c) {
      require_ok(own_as_server(c), "own target");
      require_ok(put_server(c, "SRVA", a_net_, "SRVA"), "server A");
      require_ok(router_fixture::put_routes(c, RTE_TCPIP, {router_fixture::route(a_net_, "*", "PEER", 4)}), "route");
      every_right_user(c);
      return true;
    })) << b_.log();
  }

  // A store request of `fetch` under `store` (by the store function
  // `function`) queued on A as its gateway queues it, and both clocks moved
  // on.
  void queue_store(const std::string& fetch, const std::string& store, uint32_t seq = 12, uint8_t function = 0x31) {
    ASSERT_TRUE(a_.in_chain(TU_SEND, [&](CO_CTX c) {
      tcp_servers::queue_as_gateway(c,
                                    store_request(c, tcp_servers::b_itself(b_net_), fetch, store, seq, function));
    }));
    go();
  }
  // The distribution's transmission is over: A purged its MU_ID, B too.
  void transmitted() {
    const auto purged = [](const tcp_servers::Server& s, int dir) {
      return s.logged("MU_ID 1 of connection PEER, direction " + std::to_string(dir) + ", was purged") == 1;
    };
    ASSERT_TRUE(router_fixture::until([&] { return purged(a_, 0) && purged(b_, 1); }, std::chrono::minutes(2)))
        << a_.log() << b_.log();
  }
  // B's request handler main with its processing task, once it has started.
  void start_request_handler() {
    ASSERT_EQ(b_.spawn(rhmn_, road::bin() + "/kvxrhmn"), 0);
    ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXRQ001I") > 0; })) << b_.log();
  }
  // B's chain started again once its router is killed and the tasks of the
  // chain have ended (nothing else ends a chain whose gateway died), with
  // `platform_more` as B's further platform settings.
  void restart_b_chain(const std::string& platform_more = "") {
    b_.set_platform_more(platform_more);
    const pid_t router = b_.pid_of("kvxtcp");
    ASSERT_GT(router, 0);
    ASSERT_EQ(::kill(router, SIGKILL), 0);
    ASSERT_TRUE(router_fixture::until([&] {
      for (const char* task : {"kvxno", "kvxni", "kvxtcpr", "kvxtcps"})
        if (b_.pid_of(task) > 0) return false;
      return true;
    })) << b_.log();
    b_.restart();
  }
  // B's scheduler, which carries out the requests the request handler
  // passes on.
  void start_scheduler() { ASSERT_EQ(b_.spawn(sched_, road::bin() + "/kvxschd"), 0); }
  // B's own agent, which takes the work of B's own target from B's
  // scheduler (its password set by agent_setup before B starts).
  void start_agent() { ASSERT_EQ(b_.spawn(agent_, road::bin() + "/kvxcmps"), 0); }
  // A's request handler (once it has started), scheduler and own agent.
  void start_programs_at_a() {
    ASSERT_EQ(a_.spawn(a_rhmn_, road::bin() + "/kvxrhmn"), 0);
    ASSERT_TRUE(router_fixture::until([&] { return a_.logged("KVXRQ001I") > 0; })) << a_.log();
    ASSERT_EQ(a_.spawn(a_sched_, road::bin() + "/kvxschd"), 0);
    ASSERT_EQ(a_.spawn(a_agent_, road::bin() + "/kvxcmps"), 0);
  }
  // Both servers' request handlers, schedulers and own agents, A's first.
  void start_programs_at_both() {
    start_programs_at_a();
    start_request_handler();
    start_scheduler();
    start_agent();
  }
  // The target password of server `s`, and with `sandbox` its agent's
  // drive C: a sandbox of `s` (else the agent's drive C: is the root).
  static void agent_setup(tcp_servers::Server& s, bool sandbox) {
    fs::create_directories(s.dir() / "sandbox");
    if (sandbox) s.set_platform_more("[drives]\nC=" + (s.dir() / "sandbox").string() + "\n");
    int rc = -1;
    s.as_installation([&] {
      rc = std::system(("printf 'agent-pw\\n' | " + road::bin() + "/kvxtgtpw >" + (s.dir() / "tool.out").string() +
                        " 2>&1").c_str());
    });
    ASSERT_EQ(rc, 0) << msg_test::read_file(s.dir() / "tool.out");
  }
  // The agents, schedulers and request handlers asked to end (SIGTERM),
  // killed when they do not.
  void stop_programs() {
    for (plat::Process* p : {&agent_, &sched_, &rhmn_, &a_agent_, &a_sched_, &a_rhmn_}) {
      if (p->pid() <= 0) continue;
      ::kill(p->pid(), SIGTERM);
      int code = 0;
      if (p->wait(30'000, code) != 0) p->terminate();
      *p = plat::Process();
    }
  }
  // A command of B's command line.
  road::Ran qlon_at_b(const std::vector<std::string>& words) const { return qlon_at(b_, words); }
  // A command of the command line of server `s`.
  static road::Ran qlon_at(const tcp_servers::Server& s, const std::vector<std::string>& words) {
    road::Ran ran;
    s.as_installation([&] { ran = road::qlon(s.dir(), words); });
    return ran;
  }

  plat::Process rhmn_, sched_, agent_;  // B's
  plat::Process a_rhmn_, a_sched_, a_agent_;
};

// A and B with both their real gateways, each a server with
// communications (so each one's network is its REN: A is SRVA.SRVA), its
// own agent, request handler and scheduler, and a user of every right.
class EndToEnd : public Crossing {
 protected:
  EndToEnd() { a_net_ = "SRVA"; }
  void SetUp() override {
    a_.use_real_gateways();
    b_.use_real_gateways();
    ASSERT_NO_FATAL_FAILURE(first_start(a_, "WORKSTATION NAME: SRVA\nCONFIGURATION: " + a_configuration_ +
                                            "\nSERVER: SRVA TCP 127.0.0.2\nTARGET ADDRESS: SRVA\n"));
    Crossing::SetUp();
  }
  // A's kind of server (a road may make it a remote-administration one).
  std::string a_configuration_ = "SERVER_WITH_COMMS";
  // A knows B's own target as a server's; A's agent works on the host's
  // files, B's in a sandbox.
  void configure_more() override {
    Crossing::configure_more();
    agent_setup(a_, false);
    agent_setup(b_, true);
    ASSERT_TRUE(a_.check([](CO_CTX c) {
      require_ok(own_as_server(c), "own target");
      require_ok(put_server(c, "SRVB", "SRVB", "SRVB"), "server B");
      every_right_user(c);
      return true;
    })) << a_.log();
  }
  // Whether LSRQ at A shows the request in `status`.
  bool request_at_a(const std::string& status, road::Ran* lsrq) const {
    *lsrq = qlon_at(a_, {"LSRQ"});
    return road::has(lsrq->out, "Status . . . . . . . . . . . . . : " + status);
  }
};

// The GUI workstation of a server (tests/support/gui_workstation.h).
using kvxtest::GuiWorkstation;

}  // namespace cross_servers
