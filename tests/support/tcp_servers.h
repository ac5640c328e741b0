// Two servers of one host over TCP/IP for the road tests: each an
// installation of its own with its own loopback address, its real router
// (the TCP/IP build, with the test driver as its gateways, or the real
// network-to-internal gateway kvxno as its NGA Out task) and its listener
// kvxtcpl, the steps a test runs in it, and the distribution a test queues
// on a server with its objects. tests/support/cross_servers.h builds on it.
#pragma once
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/tests/gs_streams.h"
#include "ng/common/tests/tu_hex.h"
#include "ng/common/tu.h"
#include "ng/kvxts/ts.h"
#include "platform/process.h"
#include "tests/support/ports.h"
#include "tests/support/router_fixture.h"
#include "tests/support/servers.h"
#include "tests/support/sl_entry.h"

namespace tcp_servers {

namespace fs = std::filesystem;
using servers::require;
using servers::require_ok;

inline constexpr uint32_t kStart = 1'800'000'000;  // the test clock of both servers

// One server: its installation, router, listener and programs.
class Server {
 public:
  Server(const std::string& name, const std::string& address, uint16_t snd_port, uint16_t rcv_port)
      : server_(name, kSettings),
        address_(address),
        snd_port_(snd_port),
        rcv_port_(rcv_port) {
    set_clock(kStart);
  }
  ~Server() {
    if (listener_.pid() > 0) listener_.terminate();
    if (router_.pid() > 0) router_.terminate();
    // The gateway stand-ins end with the router's chain.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const servers::Server& s() const { return server_; }
  fs::path dir() const { return server_.dir(); }
  std::string log() const { return msg_test::read_file(dir() / "kvxlog"); }
  size_t logged(const std::string& text) const { return tu_count(log(), text); }
  static size_t tu_count(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // The settings, the test clock and the router's short pass
  // (router_fixture::short_passes), replaced whole: a program starting
  // meanwhile never reads a file half written.
  void set_clock(uint32_t now) {
    now_ = now;
    const fs::path ini = dir() / ".platform" / "platform.ini";
    fs::create_directories(ini.parent_path());
    std::ofstream(ini.string() + ".new")
        << "[net]\naddress = " << address_ << "\n[services]\nQuillon-snd = " << snd_port_
        << "\nQuillon-rcv = " << rcv_port_ << "\n[clock]\nnow = " << now << "\n[router]\npass ms = "
        << router_fixture::kTestPassMs << "\n" << platform_more_;
    fs::rename(ini.string() + ".new", ini);
  }
  // More sections of platform.ini (a test build's kill point), read by the
  // programs started from now on; "" takes them out again.
  void set_platform_more(const std::string& sections) {
    platform_more_ = sections;
    set_clock(now_);
  }
  // qlon.cfg with `cfg_lines` beside the road's settings, for the programs
  // started from now on.
  void add_settings(const std::string& cfg_lines) const { server_.configure(kSettings + cfg_lines); }
  // The router's chain with the real network-to-internal gateway kvxno in
  // place of the stand-in's NGA Out role, from the next start on.
  void use_real_out_gateway() { real_out_gateway_ = true; }
  // Both real gateways, kvxni as well as kvxno, from the next start on.
  void use_real_gateways() { real_out_gateway_ = real_in_gateway_ = true; }
  // The database: this server is `own` (RGN, REN) with one TCP/IP
  // connection "PEER" to `next` at `partner_address`.
  void configure(const std::string& own_rgn, const std::string& own_ren, const std::string& next_rgn,
                 const std::string& next_ren, const std::string& partner_address) {
    DB_SNADS_CONN c = router_fixture::connection("PEER", SCN_TCPIP, SCN_SNA, next_rgn);
    co::bytes::field_put_padded(c.next_dsu + 8, 8, next_ren, '\0');
    std::memset(c.server, 0, sizeof c.server);
    std::memcpy(c.server, partner_address.data(), partner_address.size());
    ASSERT_TRUE(servers::ran_well_in(server_, [&](CO_CTX ctx) {
      require_ok(router_fixture::configure(ctx, {c}, own_rgn, own_ren), "configure");
      require_ok(router_fixture::put_routes(ctx, RTE_TCPIP, {}), "routes");
    }));
  }
  // The router from a program directory that also holds the receiver and
  // the sender it starts; running once the chain routes.
  void start() {
    const fs::path programs = dir() / "programs";
    const fs::path bin = std::getenv("KVX_BIN");
    if (!fs::exists(programs)) {
      router_fixture::make_programs(programs, real_out_gateway_, real_in_gateway_);
      for (const char* p : {"kvxtcpr", "kvxtcps"}) fs::create_hard_link(bin / p, programs / p);
    }
    start_router(router_, programs / "kvxtcp");
    start_listener();
  }
  // The listener, once it listens at both ports.
  void start_listener() {
    const size_t listening = logged("KVXTC294I") + 2;
    ASSERT_EQ(spawn(listener_, (fs::path(std::getenv("KVX_BIN")) / "kvxtcpl").string()), 0);
    ASSERT_TRUE(router_fixture::until([&] { return logged("KVXTC294I") >= listening; })) << log();
  }
  // The listener killed (SIGKILL) as a crash would, and started again.
  void kill_listener() {
    int code = 0;
    listener_.terminate();
    listener_.wait(10'000, code);
    start_listener();
  }
  // The router killed (SIGKILL) as a crash would while its chain may run
  // on, and started again with the listener.
  void kill_router() {
    router_.terminate();
    restart();
  }
  // Both programs of the chain asked to end (SIGTERM), killed when they do
  // not, for a test that checks what they leave behind.
  void stop() {
    for (plat::Process* p : {&listener_, &router_}) {
      if (p->pid() <= 0) continue;
      ::kill(p->pid(), SIGTERM);
      int code = 0;
      if (p->wait(30'000, code) != 0) p->terminate();
      *p = plat::Process();
    }
  }
  // The processes that run in this installation, each as "<pid> <program>".
  std::vector<std::string> processes() const {
    const std::string mine = "kvxcfg=" + dir().string();
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string env = '\0' + msg_test::read_file(it->path() / "environ");
      if (env.find('\0' + mine + '\0') == std::string::npos) continue;
      const std::string stat = msg_test::read_file(it->path() / "stat");
      if (stat.find(") Z ") != std::string::npos) continue;
      const std::string cmd = msg_test::read_file(it->path() / "cmdline");
      const std::string program = fs::path(cmd.substr(0, cmd.find('\0'))).filename().string();
      found.push_back(it->path().filename().string() + " " + program);
    }
    return found;
  }
  // The router's chain started again once the router has ended (killed);
  // the listener is stopped with it.
  void restart() {
    int code = 0;
    ASSERT_EQ(router_.wait(30'000, code), 0) << "the router did not end" << log();
    listener_.terminate();
    listener_.wait(10'000, code);
    start();
  }
  // The router's periodic checks traced from now on (component TC from
  // level 3, in the installation's trace files), so that a test sees each.
  void trace_checks() const {
    ASSERT_TRUE(check([](CO_CTX c) {
      uint16_t masks[CO_TRC_MASKS], level;
      co_get_trclvl(c, masks, &level);
      masks[TRC_TC - 1] = 3;
      co_put_trclvl(c, masks, level);
      return co_set_signal(c, CO_EV_TRC, 5) == 0;
    }));
  }
  // Whether the router has begun its checks at test-clock time `now`.
  bool checked_at(uint32_t now) const {
    const std::string line = "starting time-out checks : time " + std::to_string(now);
    for (const char* f : {"kvxtrc1", "kvxtrc2"})
      if (fs::exists(dir() / f) && msg_test::read_file(dir() / f).find(line) != std::string::npos) return true;
    return false;
  }
  // The process of `program` that runs in this installation, or -1.
  pid_t pid_of(const std::string& program) const {
    for (const std::string& p : processes())
      if (p.substr(p.find(' ') + 1) == program) return std::stoi(p);
    return -1;
  }
  // `pred` in a process of this installation.
  bool check(const std::function<bool(CO_CTX)>& pred) const {
    return servers::ran_well_in(server_, [&](CO_CTX c) { require(pred(c), "check"); });
  }
  // `body` as a task of the transmission chain of this installation.
  bool in_chain(uint16_t direction, const std::function<void(CO_CTX)>& body) const {
    return servers::ran_well_in(server_, [&](CO_CTX c) {
      require_ok(tu_open_chain(c, direction), "chain");
      require_ok(tu_get_free_q(c), "token slot");
      body(c);
      tu_rel_free_q(c);
    }, sizeof(TU_TASK) + 256);
  }
  // The send registry's first reset, as a resynchronisation leaves it.
  bool reset_send_registry() const {
    return in_chain(TU_SEND, [](CO_CTX c) {
      CO_SEM_REC* snd = tu_task(c)->dir_sems[TU_SEND];
      tu_muid_reset(c, 0, TU_SEND, snd, 0, nullptr);
      tu_muid_reg_flag(c, 0, TU_SEND, snd, 0, MU_REG_RESET_PENDING | MU_REG_RESYNCH_PENDING, nullptr);
    });
  }
  // No task counted on the connection or in all, no token slot taken, no
  // conversation: what every end of a conversation leaves.
  bool idle() const {
    return check([](CO_CTX c) {
      const auto* ctl = static_cast<const MRXNGCTL*>(co_shmfind(c, "MRXNGCTL"));
      if (ctl == nullptr) return false;
      const TU_CONN& p = ctl->conns[0];
      bool free = true;
      for (const TU_TOKEN_SLOT& s : ctl->slots) free = free && s.in_use == 0;
      return p.send_task_count == 0 && p.send_conv_count == 0 && p.rcv_task_count == 0 && p.rcv_conv_count == 0 &&
             ctl->total_send_tasks == 0 && ctl->total_rcv_tasks == 0 && free && ctl->shutdown == 0;
    });
  }
  // The control MUs queued for the connection's direction `direction`, in
  // their order, each as its bytes; they stay queued.
  std::vector<std::string> cmus(uint16_t direction) const {
    const fs::path out = dir() / "cmus.txt";
    check([&](CO_CTX c) {
      auto* cqs = static_cast<MRXTCCQS*>(co_shmfind(c, "MRXTCCQS"));
      if (cqs == nullptr) return false;
      std::ofstream f(out);
      const TU_CMUQ_ENTRY* pool = tu_cmuq_pool(cqs);
      for (int32_t i = cqs->head[0][direction].first; i >= 0; i = pool[i].next)
        f << tu_test::hex(pool[i].data, pool[i].length) << '\n';
      return true;
    });
    std::vector<std::string> units;
    std::ifstream in(out);
    for (std::string u; std::getline(in, u);) units.push_back(u);
    return units;
  }
  // The control MUs queued for the connection's direction `dir`.
  uint16_t queued(uint16_t direction) const {
    uint16_t n = 0xFFFF;
    const fs::path out = dir() / "queued.txt";
    check([&](CO_CTX c) {
      const auto* cqs = static_cast<const MRXTCCQS*>(co_shmfind(c, "MRXTCCQS"));
      std::ofstream(out) << (cqs ? cqs->head[0][direction].count : 0xFFFF);
      return cqs != nullptr;
    });
    std::ifstream(out) >> n;
    return n;
  }

  // `body` with kvxcfg naming this installation, so that the programs it
  // starts run in it.
  void as_installation(const std::function<void()>& body) const {
    const char* saved = std::getenv("kvxcfg");
    const std::string keep = saved ? saved : "";
    ::setenv("kvxcfg", dir().c_str(), 1);
    body();
    if (saved) ::setenv("kvxcfg", keep.c_str(), 1);
  }
  // The router `program` started in `p`, once it routes. What an earlier
  // router left saying it routes is forgotten first: a restarted router
  // that is still recovering must not count as routing, or a test clock
  // moved on "after the start" would be read by its recovery.
  void start_router(plat::Process& p, const fs::path& program) const {
    ASSERT_TRUE(check([](CO_CTX c) {
      router_fixture::Process::forget_routing(c);
      return true;
    }));
    ASSERT_EQ(spawn(p, program.string()), 0);
    ASSERT_TRUE(router_fixture::until([&] { return check(router_fixture::Process::routes); })) << log();
  }
  // `program` started in this installation: 0 or the spawn's code.
  int spawn(plat::Process& p, const std::string& program, const std::vector<std::string>& args = {}) const {
    int rc = -1;
    as_installation([&] { rc = p.spawn(program, args); });
    return rc;
  }

 private:
  static constexpr const char* kSettings = "MESSAGE LOG LEVEL: D\nCONFIGURATION: SERVER_NO_COMMS\n";

  servers::Server server_;
  std::string address_;
  uint16_t snd_port_, rcv_port_;
  uint32_t now_ = kStart;
  std::string platform_more_;
  bool real_out_gateway_ = false, real_in_gateway_ = false;
  plat::Process router_, listener_;
};

// A new stored file of `type` on this server, its path into `path` when given.
inline FS_UFID new_file(CO_CTX c, const char* type, std::string* path = nullptr) {
  FS_UFID h{};
  char name[512] = {};
  require_ok(db_ufid_get(c, &h, nullptr, nullptr, type, nullptr, nullptr, name), "file id");
  if (path) *path = name;
  return h;
}

// A distribution from NETA.SRVA to `dests` whose Server Object has
// `server_bytes` and whose correlator is `correlator` (at most 128 bytes);
// its objects not yet named.
inline std::vector<uint8_t> from_a(const std::vector<std::string>& dests, uint32_t server_bytes,
                                   const std::vector<uint8_t>& correlator) {
  std::vector<uint8_t> e = sl_test::distribution(0x80, true, "NETA\0\0\0\0SRVA\0\0\0\0", dests);
  // Its service: protection 16, the capacity class of its size, security 1.
  e[SL_PRIORITY + 1] = 16, e[SL_PRIORITY + 2] = so_capacity_class(server_bytes), e[SL_PRIORITY + 3] = 1;
  co::bytes::store32le(&e[SL_SEQ_NO], 0x102);
  const uint16_t noon[9] = {2026, 12, 28, 12, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < 9; ++i) co::bytes::store16le(&e[SL_ORIGIN_TIME + 2 * i], noon[i]);
  const uint8_t server[12] = {4, 0, 0, 0, 0x24, 0xF0, 0xF0, 0xF0};  // the Server Object's server
  std::memcpy(&e[SL_SERVER_NAME], server, sizeof server);
  co::bytes::store16le(&e[SL_CORREL], static_cast<uint16_t>(correlator.size()));
  std::memcpy(&e[SL_CORREL + 4], correlator.data(), correlator.size());
  co::bytes::store32le(&e[SL_SERVER_BYTES], server_bytes);
  return e;
}

// The entry's objects, each file with the use the gateway registers: a
// file without one goes at the next recovery of the file identifiers.
inline void name_objects(CO_CTX c, std::vector<uint8_t>& e, FS_UFID agent, FS_UFID srv, FS_UFID data) {
  for (FS_UFID* h : {&agent, &srv, &data}) {
    require_ok(db_ufid_reg_use(c, h, nullptr, nullptr), "use");
    require_ok(db_ufid_add_use(c, h, nullptr, nullptr), "use");
  }
  std::memcpy(&e[SL_AGENT_OBJ], &agent, sizeof agent);
  std::memcpy(&e[SL_SERVER_OBJ], &srv, sizeof srv);
  std::memcpy(&e[SL_DATA_OBJ], &data, sizeof data);
}

// A distribution from NETA.SRVA to `dests` with an Agent Object of 2,048
// bytes and a Server Object of `server_bytes` (a request), made on the
// server of `c`; its objects' files copied into `sent_dir` as "a.ago",
// "a.svo" and "a.sdf". The entry is not queued.
inline std::vector<uint8_t> distribution(CO_CTX c, const std::vector<std::string>& dests, size_t server_bytes,
                                         const fs::path& sent_dir) {
  std::string agent_file, svo_file, sdf_file;
  const FS_UFID agent = new_file(c, "AO", &agent_file);
  std::ofstream(agent_file, std::ios::binary) << std::string(2048, '\x5A');
  GSI_TWS* gs = nullptr;
  require(gs_initiate_svr(c, &gs) == GS_RC_OK, "get/store");
  const FS_UFID srv = new_file(c, "SO", &svo_file), data = new_file(c, "SO", &sdf_file);
  const gs_test::Bytes stream = gs_test::request(server_bytes).stream;
  require(gs_test::store_whole(c, gs, srv, data, stream) == GS_RC_OK, "server object");
  const std::vector<uint8_t> correlator = {'C', 'O', 'R', 'R', '1'};
  std::vector<uint8_t> e = from_a(dests, static_cast<uint32_t>(stream.size()), correlator);
  name_objects(c, e, agent, srv, data);
  for (const auto& [from, to] : {std::pair{agent_file, "a.ago"}, {svo_file, "a.svo"}, {sdf_file, "a.sdf"}})
    fs::copy_file(from, sent_dir / to);
  return e;
}

// The entry as it was queued, into `sent_dir` as "entry".
inline void keep(const std::vector<uint8_t>& e, const fs::path& sent_dir) {
  std::ofstream(sent_dir / "entry", std::ios::binary)
      .write(reinterpret_cast<const char*>(e.data()), std::streamsize(e.size()));
}

// Each record of a queue, with its element id.
inline void for_each_record(CO_CTX c, const char* queue, uint16_t block, const char* mode,
                     const std::function<void(uint16_t, const uint8_t*, uint16_t)>& each) {
  CO_QUEUE_REC* q = nullptr;
  require_ok(co_open_secq(c, queue, &q, 100, block, mode), queue);
  std::vector<uint8_t> buf(SL_MAX_LEN);
  uint16_t id = SECQ_START;
  for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(c, q, buf.data(), &len, &id, nullptr) == 0; len = SL_MAX_LEN)
    each(id, buf.data(), len);
  co_close_secq(c, q);
}

// What a server's transmission queues hold of distributions: the elements
// of KVXNGSEQ by id, MU_ID records of KVXTCMUI, references on KVXNGRTQ.
struct Held {
  std::vector<uint16_t> elements;
  size_t mu_ids = 0, routed = 0;
  bool operator==(const Held&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Held& h) {
  o << "{MU_ID records " << h.mu_ids << ", on KVXNGRTQ " << h.routed << ", elements";
  for (uint16_t e : h.elements) o << ' ' << e;
  return o << "}";
}

inline Held held(const Server& s) {
  const fs::path out = s.dir() / "held.txt";
  const bool ran = s.check([&](CO_CTX c) {
    std::ofstream f(out);
    size_t mu_ids = 0, routed = 0;
    std::vector<uint16_t> elements;
    for_each_record(c, "KVXNGSEQ", 512, "DX", [&](uint16_t id, const uint8_t*, uint16_t) { elements.push_back(id); });
    for_each_record(c, "KVXTCMUI", 128, "DX", [&](uint16_t, const uint8_t* r, uint16_t len) {
      TU_MUI_REC rec{};
      if (tu_mui_decode(r, len, &rec) && rec.mu_id != 0) ++mu_ids;
    });
    for_each_record(c, "KVXNGRTQ", 32, "F ", [&](uint16_t, const uint8_t*, uint16_t) { ++routed; });
    f << mu_ids << ' ' << routed;
    for (uint16_t e : elements) f << ' ' << e;
    return true;
  });
  Held h{{}, 99, 99};
  if (!ran) return h;
  std::ifstream in(out);
  in >> h.mu_ids >> h.routed;
  for (uint16_t e = 0; in >> e;) h.elements.push_back(e);
  return h;
}

// The references a server's chain holds for its router or for its real
// network gateways (KVXNGRTQ, KVXNGOUQ, KVXNGAIN). From a distribution's
// arrival until it, or the report made of it, is on a connection's
// transmission list, one of them names it: none left means the router's
// next check of its lists sees it. The router checks once per 30 s of its
// clock, so a test moves the clock only once none is left. 99 when the
// queues cannot be read.
inline size_t waiting_to_route(const Server& s) {
  const fs::path out = s.dir() / "waiting.txt";
  const bool ran = s.check([&](CO_CTX c) {
    size_t n = 0;
    for (const auto& [queue, block] : {std::pair{"KVXNGRTQ", 32}, {"KVXNGOUQ", 32}, {"KVXNGAIN", 512}})
      for_each_record(c, queue, static_cast<uint16_t>(block), "F ", [&](uint16_t, const uint8_t*, uint16_t) { ++n; });
    std::ofstream(out) << n;
    return true;
  });
  size_t n = 99;
  if (ran) std::ifstream(out) >> n;
  return n;
}

// The element ids that B's gateway stand-in took off KVXNGOUQ.
inline std::vector<uint16_t> taken_by_gateway(const Server& s) {
  std::vector<uint16_t> out;
  std::ifstream in(s.dir() / "ngout.refs");
  for (uint16_t e = 0; in >> e;) out.push_back(e);
  return out;
}

// On a server's chain, as its gateway queues it: the element of no
// connection, and its reference for the router.
inline void queue_as_gateway(CO_CTX c, const std::vector<uint8_t>& e) {
  uint16_t elid = 0;
  togen tg{};
  require_ok(tu_sl_add(c, tu_task(c)->sl_q, e.data(), static_cast<uint16_t>(e.size()), &elid, &tg), "entry");
  uint8_t ref[12] = {};
  co::bytes::store16le(ref, elid);
  std::memcpy(ref + 4, &tg, sizeof tg);
  require_ok(co_put_secq(c, tu_task(c)->rtq_q, ref, sizeof ref, nullptr, nullptr), "reference");
}

// B itself (in network `net`) as a distribution's one destination: its
// gateway takes it.
inline std::vector<std::string> b_itself(const std::string& net = "NETB") {
  std::string d(32, '\0');
  d.replace(0, net.size(), net);
  d.replace(8, 4, "SRVB");
  return {d};
}

// A and B, each with a connection to the other, their chains routing.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    // B's work area before anything is queued on A, whose router may route
    // at once, at its first check: B's receiver stores into it.
    std::filesystem::create_directories(b_.dir() / "work");
    a_.configure(a_net_, "SRVA", b_net_, "SRVB", "127.0.0.3");
    b_.configure(b_net_, "SRVB", a_net_, "SRVA", "127.0.0.2");
    // A reaches B's network through the connection to B, in at most 4 hops.
    ASSERT_TRUE(servers::ran_well_in(a_.s(), [&](CO_CTX c) {
      require_ok(router_fixture::put_routes(c, RTE_TCPIP, {router_fixture::route(b_net_, "*", "PEER", 4)}), "route");
    }));
    configure_more();
    if (HasFatalFailure()) return;
    a_.start();
    b_.start();
    for (const Server* s : {&a_, &b_}) ASSERT_TRUE(s->reset_send_registry());
    // B's receiving registry has had its reset before anything is queued
    // on A, whose router may route at once: a registry still waiting for
    // its first resynchronisation would refuse the first distribution.
    ASSERT_TRUE(b_.in_chain(TU_RECEIVE, [](CO_CTX c) {
      require_ok(tu_muid_reset(c, 0, TU_RECEIVE, tu_task(c)->dir_sems[TU_RECEIVE], 1, nullptr), "reset");
    }));
  }
  // What a road of its own adds to both servers' databases before their
  // chains start.
  virtual void configure_more() {}
  // Both clocks move on so that A's router routes what is queued.
  void go() {
    a_.set_clock(kStart + 200);
    b_.set_clock(kStart + 200);
  }

  // The servers' networks: A is NETA.SRVA and B NETB.SRVB unless a road
  // names them otherwise.
  std::string a_net_ = "NETA", b_net_ = "NETB";
  // Both servers' listeners take these ports at their own addresses; held
  // meanwhile, no connection of another test takes them first.
  const test_ports::ReservedPort snd_reserved_, rcv_reserved_;
  const uint16_t snd_port_ = snd_reserved_.port(), rcv_port_ = rcv_reserved_.port();
  Server a_{"SRVA", "127.0.0.2", snd_port_, rcv_port_};
  Server b_{"SRVB", "127.0.0.3", snd_port_, rcv_port_};
};

}  // namespace tcp_servers
