// A request routed from one server installation to another on one host.
// Server A (SRVA, NETA.NETA) explodes an install request for t1 and t2 of
// server B and q1 of a third server C (srv3, NET3.SRV3), both reached
// through B's connection, and hands one entry with both address blocks to
// its KVXSHIPT. The test hands that entry to B through a server-to-server
// session's 'SR' on B's request-block road. B is the fixture's own server
// (SRV1, NET1.NET1), its real kvxrhmn and kvxrhpt running: it files its two
// targets and a fan-out record for C, sends the acceptance report A asked
// for towards A and hands C's part on towards C. The acceptance report,
// handed to A the same way, is received there.
//
// A's steps run in processes of its installation (tests/support/servers.h);
// A's kvxrhmn is started with A's installation in its environment.
//
// One test per process: ctest runs each test in its own process.
#include <algorithm>

#include "mora/rb/rb_api.h"
#include "mora/rhpt/rhpt_report.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/servers.h"
#include "tests/support/sr_block.h"

namespace rhpt_test {
namespace {

using servers::require;
using servers::require_ok;

constexpr uint32_t kAcceptanceWanted = 0x4;  // the request flag that asks for an acceptance report

// The entries of `category` on `queue` for `connection` ("": entries
// without one, those for a target of the server), as their bytes; read in
// the installation of the task `ctx`. A walk is bounded.
std::vector<Bytes> entries_for(CO_CTX ctx, const char* queue, const std::string& connection, uint16_t category) {
  std::vector<Bytes> out;
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, queue, &q, 128, 512, "F ") != 0) return out;
  Bytes buf(QE_MAX_LEN);
  uint16_t recid = SECQ_START;
  for (size_t n = 0; n < 1000; ++n) {
    uint16_t len = static_cast<uint16_t>(buf.size());
    if (co_getnxt_secq(ctx, q, buf.data(), &len, &recid, nullptr) != 0) break;
    std::fill(buf.begin() + len, buf.end(), 0);
    auto* e = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
    uint16_t size = 0;
    rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &size);
    if (e->category == category && co::bytes::field_get(e->connection, 16) == connection)
      out.emplace_back(buf.begin(), buf.begin() + size);
  }
  co_close_secq(ctx, q);
  return out;
}

// Hands `entry` to this installation's request handler as a peer server
// does: a server-to-server session on the local road, its 'SR'.
uint16_t submit_as_peer(CO_CTX ctx, const Bytes& entry, const std::string& own_name) {
  rb_blocks::On on(own_name, "", RB_CLIENT_STS, 2, 0);
  on.server = own_name;
  rb_blocks::Bytes logon = rb_blocks::on_block(on);
  if (uint16_t rc = rb_api(ctx, logon.data()); rc != 0) return rc;
  const uint32_t handle = rb_blocks::u32(logon, RB_OFF_HANDLE);
  rb_blocks::Bytes sr = rb_blocks::block(RB_SCHED_REQUEST, static_cast<uint16_t>(RB_SR_ENTRY + entry.size()), handle, 0);
  std::copy(entry.begin(), entry.end(), sr.begin() + RB_SR_ENTRY);
  const uint16_t rc = rb_api(ctx, sr.data());
  rb_blocks::Bytes off = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle, 0);
  rb_api(ctx, off.data());
  return rc;
}

void write_bytes(const fs::path& file, const Bytes& b) { msg_test::write_file(file, std::string(b.begin(), b.end())); }
Bytes read_bytes(const fs::path& file) {
  const std::string s = msg_test::read_file(file);
  return Bytes(s.begin(), s.end());
}

class RhptServers : public Rhpt {
 protected:
  void SetUp() override {
    Rhpt::SetUp();
    if (IsSkipped()) return;
    // B: A is a known server; C is reached on its own connection, A on another.
    ASSERT_EQ(db_req_test::add_target(ctx(), "srva", "NETA", "NETA", true), 0);
    write_routes("NETA.* CONNA 2\nNET3.* CONN3 2\n");
    set_up_a();
  }
  void TearDown() override {
    stop_a();
    Rhpt::TearDown();
  }

  void set_up_a() {
    a_.configure("WORKSTATION NAME: SRVA\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: SRVA TCP 127.0.0.1\n"
                 "PROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: NETA\nTARGET MODE: PUSH\n");
    const std::string ini = "kvxcfg=" + a_.inst.dir() + " " + rhmn_test::bin() + "/kvxdbini > /dev/null 2>&1";
    ASSERT_EQ(std::system(ini.c_str()), 0);
    msg_test::write_file(a_.dir() / "db" / "errtolvl", "0801:0001 ERROR\n");
    msg_test::write_file(a_.dir() / "db" / "snadscfg", "ORIGIN HOP COUNT: 7\n");
    // B and C are both reached through B's connection.
    msg_test::write_file(a_.dir() / "db" / "routetab", "NETWORK PROTOCOL: TCP/IP\nNET1.* CONNB 2\nNET3.* CONNB 2\n");
    const std::string software = (a_.dir() / "software.one").string();
    ASSERT_TRUE(servers::ran_well_in(a_, [&](CO_CTX c) {
      require_ok(db_req_test::add_target(c, "srvb", "NET1", "NET1", true), "server B");
      require_ok(db_req_test::add_target(c, "srv3", "NET3", "SRV3", true), "server C");
      for (auto [name, ren, rgn, server] : {std::tuple{"t1", "T1", "NET1", "srvb"}, {"t2", "T2", "NET1", "srvb"},
                                            {"q1", "Q1", "NET3", "srv3"}})
        require_ok(trg_test::put(c, *trg_test::target(name, ren, DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, rgn,
                                                      server)),
                   name);
      cat_entry cat{};
      require_ok(co_dot_to_glob(c, &cat.glob, "SOFT.WARE.ONE"), "glob");
      cat.subtree = DC_GLOB_NONE;
      co::bytes::field_put(cat.local_names[0], software);
      void* key = &cat.glob;
      require_ok(db_put(c, DB_CAT, 1, &key, &cat, sizeof cat), "catalogue");
    })) << log_a();
  }
  void start_a() {
    ::setenv("kvxcfg", a_.inst.dir().c_str(), 1);
    const int rc = a_main_.spawn(rhmn_test::bin() + "/kvxrhmn", {});
    ::setenv("kvxcfg", dir().c_str(), 1);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(rhmn_test::wait_until([&] { return log_a().find("KVXRQ095I") != std::string::npos; }, 60)) << log_a();
  }
  // A's programs end by their shutdown signal.
  void stop_a() {
    if (a_main_.pid() <= 0) return;
    servers::ran_well_in(a_, [](CO_CTX c) { co_set_signal(c, EV_SHUT, 4); });
    int code = 0;
    if (a_main_.wait(20000, code) != 0) a_main_.terminate();
  }
  std::string log_a() const { return msg_test::read_file(a_.dir() / "kvxlog"); }

  // Runs `body` in a task of A: whether it went through.
  bool in_a(const std::function<void(CO_CTX)>& body) { return servers::ran_well_in(a_, body); }

  // Waits in A for an entry of `category` on A's KVXSHIPT for
  // `connection`; its bytes.
  Bytes wait_in_a(const std::string& connection, uint16_t category) {
    const fs::path file = a_.dir() / "found.entry";
    fs::remove(file);
    const bool ok = in_a([&](CO_CTX c) {
      std::vector<Bytes> found;
      require(rhmn_test::wait_until([&] { return !(found = entries_for(c, "KVXSHIPT", connection, category)).empty(); },
                                    60),
              "an entry for " + connection + " on A's KVXSHIPT");
      write_bytes(file, found.front());
    });
    return ok ? read_bytes(file) : Bytes{};
  }

  // Entries on B's KVXSHIPT for `connection` ("": a target of B).
  std::vector<Bytes> on_b(const std::string& connection, uint16_t category) {
    return entries_for(ctx(), "KVXSHIPT", connection, category);
  }
  // The address list of an entry (held in a buffer of QE_MAX_LEN): its
  // blocks ("RGN.REN:T1,T2") and its origin.
  std::vector<std::string> blocks_of(Bytes& e) {
    auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), e.data(), QE_MAX_LEN, V_ADDRESS_LIST));
    return v ? address_blocks(v) : std::vector<std::string>{};
  }
  std::string origin_of(Bytes& e) {
    auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), e.data(), QE_MAX_LEN, V_ADDRESS_LIST));
    if (!v) return "";
    RGN_REN o;
    std::memcpy(&o, v + offsetof(V_ADDRESS_HEAD, origin), sizeof o);
    return rhmn_test::text(o);
  }

  servers::Server a_{"SRVA"};
  plat::Process a_main_;
};

// A's entry carries B's block and C's on B's connection; B files its
// targets, keeps C's block as a fan-out record, answers A with the
// acceptance report and hands its targets and C's part on, C's still under
// A's correlator. The same entry handed again (a peer's retransmission)
// files nothing twice. A receives the acceptance report.
TEST_F(RhptServers, APeersEntryIsFiledFannedOutAcceptedAndHandedOn) {
  start_rhmn();
  // On A: the request as A's request-block server queues it, then A's programs.
  Entry request_a = request(1, {"t1", "t2", "q1"});
  request_a.q().req_id = rhmn_test::make_id("USER1", "SRVA", 1);
  set_text(request_a.q().originator, "SRVA");
  request_a.q().flags |= kAcceptanceWanted;
  request_a.q().exec_time_wnd.notaft = {{CO_NO_YEAR, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};  // no end, as 'SR' has it
  const Bytes queued(request_a.buf.begin(), request_a.buf.begin() + request_a.size(ctx()));
  ASSERT_TRUE(in_a([&](CO_CTX c) {
    CO_QUEUE_REC* q = nullptr;
    require_ok(co_open_secq(c, "KVXRHIPT", &q, 10, 512, "F "), "A's input queue");
    uint16_t recid = 0;
    require_ok(co_put_secq(c, q, queued.data(), static_cast<uint16_t>(queued.size()), &recid, nullptr), "queued");
    co_close_secq(c, q);
  }));
  start_a();
  const Bytes to_b = wait_in_a("CONNB", QE_REQUEST);
  ASSERT_FALSE(to_b.empty()) << log_a();
  Bytes sent = to_b;
  sent.resize(QE_MAX_LEN);
  EXPECT_EQ(blocks_of(sent), (std::vector<std::string>{"NET1.NET1:T1,T2", "NET3.SRV3:Q1"}));

  ASSERT_EQ(submit_as_peer(ctx(), to_b, "SRV1"), 0) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return !on_b("CONN3", QE_REQUEST).empty(); }, 60)) << log();

  // B's tree: one function, B's domain and its two targets handed to the
  // scheduler; C's block was filed as a fan-out record, which left when
  // C's part went on.
  const std::vector<Bytes> local = on_b("", QE_REQUEST);
  ASSERT_EQ(local.size(), 2u) << log();
  const ::req_id id = reinterpret_cast<const QUEUE_ENTRY*>(local[0].data())->req_id;
  EXPECT_EQ(std::string(id.server), "srva") << "numbered here from A's correlator";
  const std::vector<rq_tree::Node> functions = rq_tree::level(ctx(), DB_RQF, id, nullptr, nullptr);
  ASSERT_EQ(functions.size(), 1u) << log();
  const std::string fn = functions[0].name;
  auto function = [&] { return rq_tree::record(ctx(), DB_RQF, id, fn.c_str(), nullptr, nullptr, &last_rc_); };
  Bytes f = function();
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_COUNT), 1);
  EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_COUNT), 2);
  for (const char* t : {"t1", "t2"}) {
    Bytes r = rq_tree::record(ctx(), DB_RQT, id, fn.c_str(), "SRV1", t, &last_rc_);
    EXPECT_EQ(r.empty() ? 0 : load16le(&r[rhdb_target::status]), RQ_SCHEDULED) << t;
  }
  EXPECT_EQ(count_in_log("KVXDB001I: A Fan-out record was written"), 1u) << log();
  EXPECT_EQ(count_in_log("KVXDB002I: A Fan-out record was deleted"), 1u) << log();
  EXPECT_EQ(rens_of(fanout(id, fn.c_str(), "NET3.SRV3")), "none");

  // Towards A: the acceptance report of B's block; towards C: C's block
  // under A's correlator and origin, so that C's reports find A.
  const std::vector<Bytes> reports = on_b("CONNA", QE_REPORT);
  ASSERT_EQ(reports.size(), 1u) << log();
  Bytes report = reports[0];
  report.resize(QE_MAX_LEN);
  auto* r = reinterpret_cast<QUEUE_ENTRY*>(report.data());
  EXPECT_EQ(r->type, Q_INSTALL_RPT);
  EXPECT_EQ(rq_res_part(ctx(), r)->status, RQ_RES_ACCEPTED);
  EXPECT_EQ(blocks_of(report), (std::vector<std::string>{"NET1.NET1:T1,T2"}));
  Bytes to_c = on_b("CONN3", QE_REQUEST)[0];
  to_c.resize(QE_MAX_LEN);
  EXPECT_EQ(blocks_of(to_c), (std::vector<std::string>{"NET3.SRV3:Q1"}));
  EXPECT_EQ(origin_of(to_c), "NETA.NETA");
  const auto* from_a = reinterpret_cast<const QUEUE_ENTRY*>(sent.data());
  EXPECT_EQ(reinterpret_cast<QUEUE_ENTRY*>(to_c.data())->sna_seq_no, from_a->sna_seq_no);

  // The same entry again (a peer's retransmission): B's targets are there
  // already and go to the scheduler no second time. C's block is new to B
  // again, its fan-out record having left with C's part, so it goes on
  // once more under the same correlator, which C's own explosion takes as
  // nothing new.
  ASSERT_EQ(submit_as_peer(ctx(), to_b, "SRV1"), 0) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return count_in_log("KVXRQ042I") >= 2; }, 60)) << log();
  EXPECT_EQ(count_in_log("KVXRQ104E"), 2u) << "t1 and t2 found filed" << log();
  EXPECT_EQ(on_b("", QE_REQUEST).size(), 2u);
  EXPECT_EQ(count(function(), rhdb_funct::target_counts, RHDB_COUNT), 2);
  EXPECT_EQ(count(function(), rhdb_funct::domain_counts, RHDB_COUNT), 1);

  // A takes B's acceptance report from B's session the same way.
  const Bytes answer = reports[0];
  ASSERT_TRUE(in_a([&](CO_CTX c) { require_ok(submit_as_peer(c, answer, "SRVA"), "'SR' of the report on A"); }))
      << log_a();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return log_a().find("KVXRQ118I") != std::string::npos; }, 60)) << log_a();
}

}  // namespace
}  // namespace rhpt_test
