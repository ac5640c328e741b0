// The transmission router in a task of the calling process, for the tests
// of the router and of the transmission common services, the test driver's
// router role and the benchmarks: the records of the server database that
// its configuration pass reads (routing table, SNA/DS connections and
// configuration, targets) and its own start and first pass, without the
// gateway tasks.
//
// The installation is a server's (its database directory made, for example
// CONFIGURATION: SERVER_NO_COMMS); the task's work area is the router's
// (TC_TWS_SIZE bytes). Writers answer 0 or the database's code.
//
// Also the router as a process (Process): its program directory (the
// router, the test driver linked as its gateway stand-ins kvxni and kvxno,
// the libraries and the message catalog), its start, the wait until it
// routes, and distributions handed to it as the internal-to-network gateway
// hands them (an entry of KVXNGSEQ and its reference on KVXNGRTQ).
#pragma once
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/secq.h"
#include "mora/co/sysquery.h"
#include "mora/co/task.h"
#include "mora/db/db_cfgwrite.h"
#include "mora/db/db_route.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "ng/kvxtc/tc_router.h"
#include "outside/kvxtcl/kvxtcl.h"
#include "platform/process.h"
#include "tests/support/short_passes.h"

namespace router_fixture {

inline uint16_t stored(uint16_t rc) { return rc == DBE_REPLACED ? 0 : rc; }

inline DB_ROUTE route(const std::string& rgn, const std::string& ren, const std::string& conn, int16_t hops = 0,
                      uint8_t priority = 255) {
  DB_ROUTE r{};
  co::bytes::field_put_padded(r.rgn, rgn, '\0');
  co::bytes::field_put_padded(r.ren, ren, '\0');
  co::bytes::field_put_padded(r.connection, conn, '\0');
  r.priority = priority;
  r.protection = r.capacity = r.security = 255;
  r.hop_count = hops;
  return r;
}

// An SNA/DS connection to the server SRV2 of network `next` (its programs
// SNDTP and RCVTP over CPI-C; 127.0.0.1 over TCP/IP).
inline DB_SNADS_CONN connection(const std::string& name, uint8_t protocol = SCN_TCPIP, uint8_t type = SCN_SNA,
                                const std::string& next = "NET2") {
  DB_SNADS_CONN c{};
  co::bytes::field_put_padded(c.name, name, '\0');
  c.protocol = protocol;
  c.conn_type = type;
  std::strcpy(c.send_tp, "SNDTP");
  std::strcpy(c.recv_tp, "RCVTP");
  co::bytes::field_put_padded(c.next_dsu, 8, next, '\0');
  co::bytes::field_put_padded(c.next_dsu + 8, 8, "SRV2", '\0');
  c.trans_timeout = 60;
  c.retry_limit = 3;
  c.send_muid_timeout = c.recv_muid_timeout = 60;
  std::strcpy(c.server, "127.0.0.1");
  c.tcp_timeout = 30;
  return c;
}

// "NAME", a connection over TCP/IP, or "NAME:DEST", over CPI-C whose two
// programs are the symbolic destination DEST (the side information gives
// its partner LU and mode).
inline DB_SNADS_CONN connection_named(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return connection(text);
  DB_SNADS_CONN c = connection(text.substr(0, colon), SCN_APPC);
  const std::string dest = text.substr(colon + 1, 8);
  std::strcpy(c.send_tp, dest.c_str());
  std::strcpy(c.recv_tp, dest.c_str());
  return c;
}

inline uint16_t put_routes(CO_CTX ctx, uint8_t protocol, const std::vector<DB_ROUTE>& routes) {
  auto t = std::make_unique<DB_ROUTE_TABLE>();
  t->protocol = protocol;
  t->num_routes = static_cast<uint16_t>(routes.size());
  for (size_t i = 0; i < routes.size(); ++i) t->route[i] = routes[i];
  return stored(db_put(ctx, DB_RTE, 0, nullptr, t.get(), sizeof *t));
}

inline uint16_t put_conn(CO_CTX ctx, const DB_SNADS_CONN& c) {
  DB_SNADS_CONN copy = c;
  return stored(db_put(ctx, DB_SCN, 1, copy.name, &copy, sizeof copy));
}

inline uint16_t put_snads(CO_CTX ctx, const DB_SNADS_CFG& c) {
  DB_SNADS_CFG copy = c;
  return stored(db_put(ctx, DB_SCF, 0, nullptr, &copy, sizeof copy));
}

// A target of this server (local) or of the server SRV2 at NET2.SRV2
// (remote; the server itself is put first). RGN and REN are stored as
// given, padded with zeros to 8 bytes; `log_level` is the target's message
// log level (0 minimal, 1 normal, 2 diagnostic).
inline uint16_t put_target(CO_CTX ctx, const std::string& name, const std::string& rgn, const std::string& ren,
                           bool remote, uint8_t log_level = 0) {
  if (remote && name != "SRV2")
    if (uint16_t rc = put_target(ctx, "SRV2", "NET2", "SRV2", true)) return rc;
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  std::memset(r.get(), 0, sizeof *r);
  co::bytes::field_put(r->fixed.target_name, name);
  co::bytes::field_put_padded(r->fixed.rr.rgn, rgn, '\0');
  co::bytes::field_put_padded(r->fixed.rr.ren, ren, '\0');
  r->fixed.type = static_cast<uint8_t>((name == "SRV2" ? DB_SERVER : DB_CLIENT) | (remote ? DB_TARGET_REMOTE : 0));
  r->fixed.mode = DB_TARGET_PUSH;
  r->fixed.os_code = 1;
  r->fixed.log[1] = log_level;
  if (remote && name != "SRV2") co::bytes::field_put(r->server_name, "SRV2");
  const char* key = r->fixed.target_name;
  return stored(db_put(ctx, DB_TRG, 1, &key, r.get(), sizeof *r));
}

// The names of the connection records.
inline std::vector<std::string> conn_names(CO_CTX ctx) {
  std::vector<uint8_t> list(16 * 1700);
  uint16_t count = 0, index = 0;
  std::vector<std::string> out;
  if (db_start_list(ctx, DB_SCN, nullptr, list.data(), static_cast<uint32_t>(list.size()), &count, &index) != 0)
    return out;
  DB_SNADS_CONN r{};
  for (uint16_t i = 0; i < count && db_get_next(ctx, DB_SCN, list.data(), count, &index, &r, sizeof r) == 0; ++i)
    out.emplace_back(r.name, strnlen(r.name, sizeof r.name));
  return out;
}

// A server whose own target (the workstation's name, logging at the base
// configuration's level) is at `rgn`.`ren`, with exactly these connections (the records of others go) under a
// routing table of both protocols and no routes, and an SNA/DS
// configuration of 120 s hold time and 300 s allocation retry time. The
// router's table lists the connections in the order of their names.
inline uint16_t configure(CO_CTX ctx, const std::vector<DB_SNADS_CONN>& conns, const std::string& rgn = "NETA    ",
                          const std::string& ren = "SRV1    ") {
  char own[64] = {};
  co_get_target(ctx, own, nullptr);
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  const uint8_t level = cfg != nullptr ? static_cast<uint8_t>(cfg->log_level) : 0;
  if (uint16_t rc = put_target(ctx, own, rgn, ren, false, level)) return rc;
  for (const std::string& name : conn_names(ctx)) {
    bool kept = false;
    for (const DB_SNADS_CONN& c : conns) kept = kept || name == std::string(c.name, strnlen(c.name, sizeof c.name));
    std::string key = name;
    if (!kept)
      if (uint16_t rc = db_del(ctx, DB_SCN, 1, key.data())) return rc;
  }
  for (const DB_SNADS_CONN& c : conns)
    if (uint16_t rc = put_conn(ctx, c)) return rc;
  if (uint16_t rc = put_routes(ctx, RTE_BOTH, {})) return rc;
  return put_snads(ctx, {0, 0, 120, 300});
}

// The router's start and first configuration pass, as the router task runs
// them, without the gateway tasks: 0, 1 when it does not start (a chain is
// still there), else the failed step's code. The router's exit routine ends
// it with the task.
inline uint16_t start(CO_CTX ctx) {
  co_reg_exit(ctx, tc_exit);
  if (tc_router_start(ctx) != 0) return 1;
  uint16_t needed = 0;
  if (uint16_t rc = tca_config_read(ctx, 1, &needed)) return rc;
  if (uint16_t rc = tc_rebuild_pass(ctx, 1, needed)) return rc;
  tc_routing_on(ctx);
  return 0;
}

// Waits (at most `limit`) until `done` holds.
inline bool until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The program directory `programs`: the router's two programs and the
// driver as its gateway stand-ins (hard links, so that each runs under its
// own name), or with `real_out_gateway` the network-to-internal gateway
// kvxno itself and with `real_in_gateway` the internal-to-network gateway
// kvxni itself in place of a stand-in, the libraries and the catalog of
// KVX_BIN beside them.
inline void make_programs(const std::filesystem::path& programs, bool real_out_gateway = false,
                          bool real_in_gateway = false) {
  namespace fs = std::filesystem;
  fs::create_directories(programs);
  const fs::path bin = std::getenv("KVX_BIN");
  for (const char* p : {"kvxtc", "kvxtcp"}) fs::create_hard_link(bin / p, programs / p);
  fs::create_hard_link(bin / (real_in_gateway ? "kvxni" : "kvxttx"), programs / "kvxni");
  fs::create_hard_link(bin / (real_out_gateway ? "kvxno" : "kvxttx"), programs / "kvxno");
  for (const auto& e : fs::directory_iterator(bin)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("lib") || n == "kvxcomsg.cat") fs::create_symlink(e.path(), programs / n);
  }
}

// The router's short pass of the tests (tests/support/short_passes.h).
inline constexpr int kTestPassMs = test_passes::kTestPassMs;
inline void short_passes(const std::filesystem::path& dir) { test_passes::short_passes(dir, "router"); }

// The real router of the installation `dir` (kvxcfg set to it), run from
// its program directory dir/programs (the real gateways where asked, as
// make_programs makes it); killed (SIGKILL, then waited for) when the
// object goes.
class Process {
 public:
  explicit Process(std::filesystem::path dir, bool real_out_gateway = false, bool real_in_gateway = false)
      : programs_(std::move(dir) / "programs"), real_out_gateway_(real_out_gateway), real_in_gateway_(real_in_gateway) {}
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` (kvxtc or kvxtcp) and waits until it routes: false
  // when it ended or did not route within a minute.
  bool start(CO_CTX ctx, const std::string& program = "kvxtc") {
    if (!std::filesystem::exists(programs_)) make_programs(programs_, real_out_gateway_, real_in_gateway_);
    short_passes(programs_.parent_path());
    forget_routing(ctx);
    code_ = -1;
    if (proc_.spawn((programs_ / program).string(), {}) != 0) return false;
    return until([&] { return routes(ctx) || ended(0) >= 0; }) && ended(0) < 0;
  }
  // The exit code (128 + signal), waiting at most `ms`; -1 while it runs.
  int ended(int ms) {
    if (code_ >= 0 || proc_.pid() <= 0) return code_;
    int code = 0;
    if (proc_.wait(ms, code) == 0) code_ = code;
    return code_;
  }
  int pid() const { return proc_.pid(); }
  // Kills it (SIGKILL) and waits until its gateway stand-ins, which keep its
  // control segment while they run, are gone too.
  void stop() {
    if (proc_.pid() <= 0 || ended(0) >= 0) return;
    proc_.terminate();
    ended(20000);
    until([] { return !co_task_runs("kvxni") && !co_task_runs("kvxno"); });
  }
  // True while its control segment says it routes. The segment is attached
  // only for the look: a task holds one attachment of a segment, and the
  // router's next start must not find the old one.
  static bool routes(CO_CTX ctx) {
    auto* c = static_cast<MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"));
    if (c == nullptr) return false;
    const bool yes = (c->status & TC_ST_ROUTING) != 0 && c->ng_exit_type == 0;
    co_free_int(ctx, c, "router_fixture");
    return yes;
  }
  // A router that ended without its end (killed, or stopped for recovery)
  // leaves its control segment saying it routes; the wait of the next start
  // must see that router's own start.
  static void forget_routing(CO_CTX ctx) {
    auto* c = static_cast<MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"));
    if (c == nullptr) return;
    c->status &= uint16_t(~TC_ST_ROUTING);
    co_free_int(ctx, c, "router_fixture");
  }

 private:
  std::filesystem::path programs_;
  bool real_out_gateway_, real_in_gateway_;
  plat::Process proc_;
  int code_ = -1;
};

// This server's own DSU (RGN and REN, 8 characters each) from its target
// record, as the router reads it.
inline std::string own_dsu(CO_CTX ctx) {
  char own[64] = {};
  co_get_target(ctx, own, nullptr);
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  const char* key = own;
  if (db_get(ctx, DB_TRG, 1, &key, r.get(), sizeof *r) != 0) return std::string(16, '\0');
  return std::string(reinterpret_cast<const char*>(&r->fixed.rr), 16);
}

// Secure-list entries handed to the running router as the gateway hands
// them: each entry on KVXNGSEQ, then its reference on KVXNGRTQ. 0 or the
// queue's code.
inline uint16_t hand_over(CO_CTX ctx, const std::vector<std::vector<uint8_t>>& entries) {
  CO_QUEUE_REC* sl = nullptr;
  CO_QUEUE_REC* rtq = nullptr;
  if (uint16_t rc = co_open_secq(ctx, "KVXNGSEQ", &sl, 100, 512, "DX")) return rc;
  uint16_t rc = co_open_secq(ctx, "KVXNGRTQ", &rtq, 100, 32, "F ");
  for (size_t i = 0; rc == 0 && i < entries.size(); ++i) {
    uint16_t id = 0;
    togen tg{};
    rc = co_put_secq(ctx, sl, entries[i].data(), static_cast<uint16_t>(entries[i].size()), &id, &tg);
    uint8_t ref[12] = {};
    co::bytes::store16le(ref, id);
    std::memcpy(ref + 4, &tg, sizeof tg);
    if (rc == 0) rc = co_put_secq(ctx, rtq, ref, sizeof ref, nullptr, nullptr);
  }
  if (rtq != nullptr) co_close_secq(ctx, rtq);
  co_close_secq(ctx, sl);
  return rc;
}

// True once the router has taken every reference off KVXNGRTQ (waits at
// most a minute).
inline bool all_routed(CO_CTX ctx) {
  return until([&] {
    CO_QUEUE_REC* rtq = nullptr;
    if (co_open_secq(ctx, "KVXNGRTQ", &rtq, 100, 32, "F ") != 0) return false;
    uint8_t ref[12];
    uint16_t id = SECQ_START, len = sizeof ref;
    const bool empty = co_getnxt_secq(ctx, rtq, ref, &len, &id, nullptr) != 0;
    co_close_secq(ctx, rtq);
    return empty;
  });
}

// The distributions of a connection's queue as the transmission control
// library displays them, in queue order (at most 255).
inline std::vector<TC_DIST_ENTRY> displayed(CO_CTX ctx, const char* conn) {
  std::vector<uint8_t> work(TC_WORK_LEN);
  std::vector<uint32_t> list(256, 0);
  const uint32_t size = static_cast<uint32_t>(list.size() * sizeof(uint32_t));
  uint16_t n = 0, s = 0;
  std::vector<TC_DIST_ENTRY> out;
  if (tc_display_q(ctx, work.data(), conn, list.data(), size, nullptr, &n, &s) != 0) return out;
  for (TC_DIST_ENTRY e{}; tc_display_q(ctx, work.data(), conn, list.data(), size, &e, &n, &s) == 0;) out.push_back(e);
  return out;
}

}  // namespace router_fixture
