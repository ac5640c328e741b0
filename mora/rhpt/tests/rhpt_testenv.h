// Test fixture of the processing task: the request handler's server
// installation (rhmn_testenv.h) with the real kvxrhpt first on PATH, a few
// targets of this server ("t1", "t2" at NET1) and of two others ("r1" of
// srv2, "q1" of srv3), queue entries with destination vectors, plan files
// written by a small encoder of the plan layout and catalogued, and reads
// of the request tree.
#pragma once
#include <signal.h>

#include <map>

#include "mora/co/croca.h"
#include "mora/rq/rq_int.h"

#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/rhpt/rhpt.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq_plan.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/tests/rhmn_testenv.h"
#include "tests/support/rq_tree.h"

namespace rhpt_test {

namespace fs = std::filesystem;
using rhmn_test::Entry;
using Bytes = std::vector<uint8_t>;
using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;

// A plan entry as the encoder writes it.
struct PlanEntry {
  std::string id;
  uint16_t type = Q_INSTALL_REQ;
  uint32_t flags = 0;
  std::vector<std::string> dests;
  std::string source;
  Bytes vectors;           // a chain with its end marker, or empty
  uint32_t vector_len = 0; // 0: vectors.size()
};

// The plan file's bytes in the file's order (numbers most significant
// byte first): envelope, then each entry's record and vectors.
inline Bytes encode_plan(const std::vector<PlanEntry>& entries, uint16_t severity = 0xFFFF,
                         date_time notbef = {{2020, 1, 1}, {0xFF, 0, 0, 0}}) {
  using co::bytes::store16be;
  using co::bytes::store32be;
  Bytes out(RQ_PLN_ENVELOPE_LEN, 0);
  std::memcpy(&out[rq_pln::notbef], &notbef, 8);
  store16be(&out[rq_pln::notbef], notbef.date.year);
  store16be(&out[rq_pln::severity], severity);
  store16be(&out[rq_pln::n_entries], static_cast<uint16_t>(entries.size()));
  for (const PlanEntry& p : entries) {
    Bytes r(RQ_PLN_RECORD_LEN, 0);
    co::bytes::field_put_padded(reinterpret_cast<char*>(&r[0]), 16, p.id, '\0');
    uint8_t* sub = &r[rq_pln::subreq];
    store16be(sub + rhdb_subreq::type, p.type);
    store32be(sub + rhdb_subreq::request_flags, p.flags);
    store32be(sub + rhdb_subreq::data_ufid, QE_NO_UFID);
    store32be(sub + rhdb_subreq::int_source_ufid, QE_NO_UFID);
    co::bytes::field_put(reinterpret_cast<char*>(sub + rhdb_subreq::source), 64, p.source);
    for (size_t i = 0; i < p.dests.size(); ++i)
      co::bytes::field_put(reinterpret_cast<char*>(&r[rq_pln::dests + 64 * i]), 64, p.dests[i]);
    store32be(&r[rq_pln::vector_len], p.vector_len ? p.vector_len : static_cast<uint32_t>(p.vectors.size()));
    out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), p.vectors.begin(), p.vectors.end());
  }
  return out;
}

// A vector chain of one vector and the end marker, in the file's order.
inline Bytes vector_chain(uint16_t id, const Bytes& data) {
  Bytes out(4);
  co::bytes::store16be(&out[0], id);
  co::bytes::store16be(&out[2], static_cast<uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), {0xFF, 0xFF, 0, 0});
  return out;
}

// An entry of KVXSHIPT as the test reads it back.
struct Scheduled {
  std::string destination, connection, originator;
  uint16_t type = 0, hops = 0;
  uint32_t seq = 0;  // of the request id
  std::vector<std::string> blocks;  // "RGN.REN:T1,T2"
  ufid_triple data{};
};

// The blocks of an address list (V_ADDRESS_LIST data) as "RGN.REN:T1,T2".
inline std::vector<std::string> address_blocks(const uint8_t* v) {
  std::vector<std::string> out;
  const uint16_t n = load16le(v + 80);
  const uint8_t* b = v + 84;
  for (uint16_t i = 0; i < n; ++i) {
    std::string text = std::string(co::bytes::field_get(reinterpret_cast<const char*>(b), 8)) + "." +
                       std::string(co::bytes::field_get(reinterpret_cast<const char*>(b + 8), 8)) + ":";
    const uint16_t nt = load16le(b + 16);
    for (uint16_t t = 0; t < nt; ++t)
      text += (t ? "," : "") + std::string(co::bytes::field_get(reinterpret_cast<const char*>(b + 20 + 8 * t), 8));
    out.push_back(text);
    b += 20 + 8 * nt;
  }
  return out;
}

// The entries of a queue (KVXSHIPT) in order; a walk that does not end
// within far more records than a test puts fails the test.
inline std::vector<Scheduled> read_scheduled(CO_CTX ctx, CO_QUEUE_REC* queue) {
  constexpr size_t kMost = 1000;
  std::vector<Scheduled> out;
  Bytes buf(QE_MAX_LEN);
  uint16_t recid = SECQ_START;
  for (;;) {
    if (out.size() == kMost) {
      ADD_FAILURE() << "the queue walk did not end";
      break;
    }
    uint16_t len = static_cast<uint16_t>(buf.size());
    if (co_getnxt_secq(ctx, queue, buf.data(), &len, &recid, nullptr) != 0) break;
    auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
    Scheduled s;
    s.destination = co::bytes::field_get(q->destination, 64);
    s.connection = co::bytes::field_get(q->connection, 16);
    s.originator = co::bytes::field_get(q->originator, 64);
    s.type = q->type;
    s.seq = q->req_id.seq_no;
    s.hops = q->hop_count;
    s.data = q->dc_names.data_ufid;
    if (auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx, q, len, V_ADDRESS_LIST))) s.blocks = address_blocks(v);
    out.push_back(s);
  }
  return out;
}

using Block = std::pair<std::string, std::vector<std::string>>;  // "RGN.REN" of the server, target RENs

class RhptTest : public rhmn_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    start_task();
    ASSERT_EQ(db_req_test::add_target(ctx(), "srv2", "NET2", "SRV2", true), 0);
    ASSERT_EQ(db_req_test::add_target(ctx(), "srv3", "NET3", "SRV3", true), 0);
    for (const char* t : {"t1", "t2"}) ASSERT_EQ(add_target(t, DB_TARGET_LOCAL, "NET1", "SRV1"), 0);
    ASSERT_EQ(add_target("r1", DB_CLIENT | DB_TARGET_REMOTE, "NET2", "srv2"), 0);
    ASSERT_EQ(add_target("q1", DB_CLIENT | DB_TARGET_REMOTE, "NET3", "srv3"), 0);
    // The object of request(): change-management requests name a catalogued object.
    catalogue("SOFT.WARE.ONE", dir() / "software.one");
  }

  void catalogue(const std::string& name, const fs::path& path, uint8_t compression_state = 0) {
    cat_entry cat{};
    EXPECT_EQ(co_dot_to_glob(ctx(), &cat.glob, name.c_str()), 0);
    cat.subtree = DC_GLOB_NONE;
    cat.caller91 = compression_state;
    co::bytes::field_put(cat.local_names[0], path.string());
    void* key = &cat.glob;
    const uint16_t rc = db_put(ctx(), DB_CAT, 1, &key, &cat, sizeof cat);
    EXPECT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }

  // The installed main, which starts the real kvxrhpt beside it.
  std::string rhmn_program() const override { return rhmn_test::bin() + "/kvxrhmn"; }

  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  uint16_t add_target(const char* name, uint8_t type, const char* rgn, const char* server) {
    return trg_test::put(ctx(), *trg_test::target(name, upper(name), type, DB_TARGET_PUSH, rgn, server));
  }

  // A request of this server with vector 10 naming `targets` (none: no vector).
  Entry request(uint32_t seq, const std::vector<std::string>& targets, uint16_t type = Q_INSTALL_REQ) {
    Entry e = entry(QE_REQUEST, type, seq);
    e.q().req_flags = RQ_FLAG_RELEASED;
    e.q().exec_time_wnd.notbef = {{2020, 1, 1}, {0xFF, 0, 0, 0}};
    e.q().exec_time_wnd.notaft = {{0, 0, 0}, {0xFF, 0, 0, 0}};
    set_text(e.q().originator, "t1");
    e.q().dc_names.data_ufid.file_id = QE_NO_UFID;
    e.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
    co_init_glob(ctx(), &e.q().dc_names.stored_name.glob);
    co_dot_to_glob(ctx(), &e.q().dc_names.stored_name.glob, "SOFT.WARE.ONE");
    if (!targets.empty()) add_targets(e, targets);
    return e;
  }
  void add_targets(Entry& e, const std::vector<std::string>& targets) {
    Bytes v(4 + 64 * targets.size(), 0);
    store16le(&v[0], static_cast<uint16_t>(targets.size()));
    for (size_t i = 0; i < targets.size(); ++i)
      co::bytes::field_put(reinterpret_cast<char*>(&v[4 + 64 * i]), 64, targets[i]);
    add_vector(e, V_TARGET_LIST, v);
  }
  void add_vector(Entry& e, uint16_t id, const Bytes& data) {
    void* at = co_qadd_vect(ctx(), &e.q(), e.cap(), id, static_cast<uint16_t>(data.size()));
    ASSERT_NE(at, nullptr);
    std::memcpy(at, data.data(), data.size());
  }
  template <size_t N>
  static void set_text(char (&field)[N], const std::string& s) {
    co::bytes::field_put(field, N, s);
  }

  // A plan request for a plan file of these bytes, catalogued as `name`.
  Entry plan_request(uint32_t seq, const std::string& name, const Bytes& file) {
    const fs::path path = dir() / (name + ".pln");
    msg_test::write_file(path, std::string(file.begin(), file.end()));
    catalogue(name, path);
    Entry e = request(seq, {}, Q_EXECPLAN_REQ);
    co_dot_to_glob(ctx(), &e.q().dc_names.stored_name.glob, name.c_str());
    return e;
  }

  // ---- entries that move a tree: hand-overs, reports, address lists ----
  static Bytes block_rr(const std::string& dotted) {
    Bytes out(16, 0);
    const size_t dot = dotted.find('.');
    std::memcpy(&out[0], dotted.data(), std::min<size_t>(dot, 8));
    std::memcpy(&out[8], dotted.data() + dot + 1, std::min<size_t>(dotted.size() - dot - 1, 8));
    return out;
  }
  // An address list with the origin NET1.SRV1 and these blocks.
  void add_addresses(Entry& e, const std::vector<Block>& blocks, const std::string& origin = "NET1.SRV1") {
    Bytes v(sizeof(V_ADDRESS_HEAD), 0);
    const Bytes o = block_rr(origin);
    std::memcpy(&v[offsetof(V_ADDRESS_HEAD, origin)], o.data(), 16);
    store16le(&v[offsetof(V_ADDRESS_HEAD, count)], static_cast<uint16_t>(blocks.size()));
    for (const Block& b : blocks) {
      Bytes blk(20, 0);
      const Bytes s = block_rr(b.first);
      std::memcpy(blk.data(), s.data(), 16);
      store16le(&blk[16], static_cast<uint16_t>(b.second.size()));
      for (const std::string& t : b.second) {
        Bytes name(8, 0);
        std::memcpy(name.data(), t.data(), std::min<size_t>(t.size(), 8));
        blk.insert(blk.end(), name.begin(), name.end());
      }
      v.insert(v.end(), blk.begin(), blk.end());
    }
    add_vector(e, V_ADDRESS_LIST, v);
  }
  // A report (install) with the sense code for one target or for blocks.
  Entry install_report(uint32_t seq, uint32_t sense, const std::string& target, const std::vector<Block>& blocks = {}) {
    Entry e = entry(QE_REPORT, Q_INSTALL_RPT, seq);
    set_text(e.q().destination, target);
    store16le(&e.q().type_data[4], static_cast<uint16_t>(sense >> 16));
    store16le(&e.q().type_data[6], static_cast<uint16_t>(sense & 0xFFFF));
    if (!blocks.empty()) add_addresses(e, blocks);
    return e;
  }
  Entry handed_over(uint32_t seq, const std::string& target) {
    Entry e = entry(QE_REQUEST, Q_INSTALL_REQ, seq);
    set_text(e.q().destination, target);
    return e;
  }
  uint16_t apply_update(Entry& e) {
    RHPT_FIELDS* f = rhpt(ctx());
    EXPECT_EQ(get_errors(ctx(), &e.q(), &f->rpt_error, &f->rpt_level), 0);
    const uint16_t rc = rq_update(ctx(), &e.q(), rq_update_kind(e.q().type), 0, nullptr);
    f->rpt_error = 0, f->rpt_level = 0;
    return rc;
  }
  // A request of srv2 (NET2.SRV2) as it reaches this server: function
  // `fn`, these address blocks, its correlator (submitted, sequence `seq`);
  // it asks for an acceptance report.
  static ::req_id remote_id(uint32_t seq) { return rhmn_test::make_id("USER1", "srv2", seq); }
  Entry remote(uint32_t seq, const std::vector<Block>& blocks, const char* fn = "F1") {
    Entry e = request(seq, {});
    e.q().req_id = remote_id(seq);
    set_text(e.q().subreq_id, fn);
    e.q().flags |= 0x4;
    e.q().submitted = {{2026, 12, 1}, {10, 0, 0, 0}};
    e.q().sna_seq_no = seq;
    e.q().exec_time_wnd.notaft = {{2099, 1, 1}, {0, 0, 0, 0}};
    add_addresses(e, blocks, "NET2.SRV2");
    return e;
  }
  Bytes remote_node(int32_t db, uint32_t seq, const char* fn = "F1", const char* server = nullptr,
                    const char* target = nullptr) {
    return rq_tree::record(ctx(), db, remote_id(seq), fn, server, target, &last_rc_);
  }

  // The fan-out record of function `fn` of request `id` for the server
  // "RGN.REN", or none.
  Bytes fanout(const ::req_id& id, const char* fn, const std::string& server) {
    RHDB_KEY key;
    const Bytes rr = block_rr(server);
    rq_set_rhdb_key(ctx(), DB_FAN, &id, fn, nullptr, nullptr, reinterpret_cast<const char*>(rr.data()), &key);
    Bytes r(sizeof(rhdb_fanout), 0);
    std::memcpy(r.data(), &key, RHDB_KEY_LEN_FANOUT);
    void* k = r.data();
    if (db_get(ctx(), DB_FAN, 0, &k, r.data(), static_cast<uint32_t>(r.size())) != 0) return {};
    return r;
  }
  // The RENs of a fan-out record in stored order (the first four and the
  // count), or "none".
  static std::string rens_of(const Bytes& r) {
    if (r.empty()) return "none";
    const uint16_t n = load16le(&r[rhdb_fanout_at::addr_block + 16]);
    std::string out;
    for (uint16_t i = 0; i < n && i < 4; ++i)
      out += (i ? "," : "") +
             std::string(co::bytes::field_get(reinterpret_cast<const char*>(&r[rhdb_fanout_at::addr_block + 20 + 8 * i]), 8));
    return out + (n > 4 ? "...(" + std::to_string(n) + ")" : "");
  }

  // ---- the request tree ----
  Bytes rec(int32_t db_id, uint32_t seq, const char* function = "", const char* server = nullptr,
            const char* target = nullptr) {
    return rq_tree::record(ctx(), db_id, rhmn_test::make_id("USER1", "SRV1", seq), function, server, target,
                           &last_rc_);
  }
  bool has_root(uint32_t seq) { return !rec(DB_RQR, seq).empty(); }
  // The names of a list of one request's records (functions, domains of a
  // function, targets of a domain) with their statuses.
  std::vector<std::string> list_names(int32_t db_id, uint32_t seq, const char* function = nullptr,
                                      const char* server = nullptr) {
    std::vector<std::string> out;
    for (const rq_tree::Node& n :
         rq_tree::level(ctx(), db_id, rhmn_test::make_id("USER1", "SRV1", seq), function, server))
      out.push_back(n.name + " " + std::to_string(n.status));
    return out;
  }
  static uint16_t count(const Bytes& r, size_t block, size_t which) { return load16le(&r[block + 2 * which]); }

  uint16_t last_rc_ = 0;
};

// The task's start-up in the test's own task, and elements handed over as
// the main's hand-over would have it.
class RhptElement : public RhptTest {
 protected:
  void SetUp() override {
    RhptTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(rhpt_start(ctx()), 0) << log();
    // The ordered list as the main's start makes it: empty.
    ASSERT_EQ(rq_lock(ctx()), 0);
    mr_order_list(ctx());
    ASSERT_EQ(rq_unlock(ctx()), 0);
  }

  // Puts the entry into KVXRHORD with its element, as the main does; the
  // record id.
  uint16_t enqueue(Entry& e, uint16_t status = RQ_NOT_STARTED) {
    e.q().status = status;
    RQ_TWS* tws = rq_tws(ctx());
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx(), tws->ord_q, e.buf.data(), e.size(ctx()), &recid, nullptr), 0);
    EXPECT_EQ(rq_lock(ctx()), 0);
    uint16_t index = 0;
    EXPECT_EQ(mr_add_list(ctx(), &e.q(), &index), 0);
    rq_name_record(ctx(), index, recid);
    tws->ord_ctl->elem[index].status = status;
    EXPECT_EQ(rq_unlock(ctx()), 0);
    return recid;
  }
  // Hands the element of record `recid` over, as the main's hand-over does.
  void again(uint16_t recid) {
    EXPECT_EQ(rq_lock(ctx()), 0);
    rq_tws(ctx())->ord_ctl->recptr = recid;
    EXPECT_EQ(rq_unlock(ctx()), 0);
    rhpt_handle_element(ctx());
  }
  // Enqueues the entry and hands it over; the record id.
  uint16_t hand_over(Entry& e, uint16_t status = RQ_NOT_STARTED) {
    const uint16_t recid = enqueue(e, status);
    again(recid);
    return recid;
  }
  // The element of a record id, or none.
  const ORD_ELEM* element(uint16_t recid) {
    uint16_t prev = 0, index = 0;
    return rq_search_recid(ctx(), recid, &prev, &index) == 1 ? &rq_tws(ctx())->ord_ctl->elem[index] : nullptr;
  }
  uint16_t record_status(uint16_t recid) {
    Bytes buf(QE_MAX_LEN);
    uint16_t len = static_cast<uint16_t>(buf.size());
    if (co_getelt_secq(ctx(), rq_tws(ctx())->ord_q, buf.data(), &len, recid, nullptr) != 0) return 0;
    return reinterpret_cast<QUEUE_ENTRY*>(buf.data())->status;
  }
  // Exploded: element and record in 33, the root in `status`.
  void expect_exploded(uint16_t recid, uint32_t seq, uint16_t status = RQ_WAIT_FOR_SCHED) {
    const ORD_ELEM* e = element(recid);
    ASSERT_NE(e, nullptr) << log();
    EXPECT_EQ(e->status, RQ_WAIT_FOR_SCHED);
    EXPECT_EQ(e->ret_code, 0);
    EXPECT_EQ(record_status(recid), RQ_WAIT_FOR_SCHED);
    Bytes root = rec(DB_RQR, seq);
    ASSERT_FALSE(root.empty()) << log();
    EXPECT_EQ(load16le(&root[rhdb_root::status]), status);
  }
  // Refused: no element, no record, no root, the message logged.
  void expect_refused(uint16_t recid, uint32_t seq, const char* message) {
    EXPECT_EQ(element(recid), nullptr);
    EXPECT_EQ(record_status(recid), 0);
    EXPECT_FALSE(has_root(seq));
    EXPECT_TRUE(logged(message)) << log();
    EXPECT_TRUE(logged("KVXRQ035E")) << log();
  }
};

inline constexpr unsigned kTaskSlot = 11;  // kvxrhpt's fixed slot of the task array

// The real kvxrhpt started by the real main, and the whole installation
// stopped after each test.
class Rhpt : public RhptTest {
 protected:
  void TearDown() override {
    stop_everything();
    RhptTest::TearDown();
  }
  // The records of the scheduler's input queue KVXSHIPT, in order.
  std::vector<Bytes> shipped() {
    std::vector<Bytes> out;
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(ctx(), "KVXSHIPT", &q, 128, 512, "F ") != 0) return out;
    Bytes buf(QE_MAX_LEN);
    uint16_t recid = SECQ_START;
    for (size_t n = 0; n < 1000; ++n) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(ctx(), q, buf.data(), &len, &recid, nullptr) != 0) break;
      out.emplace_back(buf.begin(), buf.begin() + len);
    }
    co_close_secq(ctx(), q);
    return out;
  }
  pid_t task_pid() {
    const CO_TASK_SLOT& s = co_task_array()[kTaskSlot];
    return std::strncmp(s.name, "kvxrhpt", sizeof s.name) == 0 ? s.pid : 0;
  }
  void stop_everything() {
    if (!ctx()) start_task();
    const pid_t pt = task_pid();
    kill_all();
    if (pt > 0) ::kill(pt, SIGKILL);
    rhmn_test::wait_until([&] { return rhmn_test::process_gone(pt); }, 10);
  }
  // The element of request `seq`, or none.
  const ORD_ELEM* element_of(uint32_t seq) {
    for (uint16_t i = list()->head; i != RQ_NO_ELEM; i = list()->elem[i].next)
      if (list()->elem[i].req_id.seq_no == seq) return &list()->elem[i];
    return nullptr;
  }
  size_t elements_of(uint32_t seq) {
    size_t n = 0;
    for (uint16_t i = list()->head; i != RQ_NO_ELEM; i = list()->elem[i].next)
      n += list()->elem[i].req_id.seq_no == seq ? 1 : 0;
    return n;
  }
  bool waits_in_33(uint32_t seq) {
    const ORD_ELEM* e = element_of(seq);
    return e && e->status == RQ_WAIT_FOR_SCHED;
  }
  // A held request for t1, t2 and r1: it stays in 33 once exploded.
  void put_held(uint32_t seq) {
    Entry e = request(seq, {"t1", "t2", "r1"});
    e.q().req_flags = RQ_FLAG_HELD;
    put(e);
  }
  void expect_whole_tree(uint32_t seq) {
    Bytes root = rec(DB_RQR, seq);
    ASSERT_FALSE(root.empty()) << log();
    EXPECT_EQ(load16le(&root[rhdb_root::status]), RQ_HELD);
    auto local = list_names(DB_RQT, seq, "", "SRV1");
    std::sort(local.begin(), local.end());
    EXPECT_EQ(local, (std::vector<std::string>{"t1 129", "t2 129"}));
    EXPECT_EQ(list_names(DB_RQT, seq, "", "srv2"), (std::vector<std::string>{"r1 129"}));
    Bytes f = rec(DB_RQF, seq);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_COUNT), 3);
    EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_HELD), 3);
  }
};

}  // namespace rhpt_test
