// File-id use tracking against the real file registry: uses released when
// the unit of work commits and never on rollback, a use released twice
// answered quietly, the file ids a function record takes from its queue
// entry, a remote file released by a use report, entries deleted or moved
// on with their uses released; and processes killed between the queue
// operations of a delete or a move, after which the next start releases
// each use exactly once and the entry reaches KVXSHIPT once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "mora/co/bytes.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/fs/fs_ufid.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_pt.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/tests/rhmn_testenv.h"
#include "platform/fault.h"

namespace rhmn_test {
namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using rq_test::set_text;

constexpr uint16_t kSet = FM_RC_BIT_SET;
constexpr uint16_t kClear = FM_RC_BIT_CLEAR;

ufid_triple triple(const FS_UFID& h) { return {h.element_id, h.instance, h.use_id}; }

// A stored file with two uses set: the first is the request's, the second
// keeps the file alive so that a release shows on the first use alone.
struct File {
  FS_UFID mine{}, other{};
  std::string name;
  static File make(CO_CTX ctx) {
    File f;
    char name[256] = "";
    FS_UFID h{};
    EXPECT_EQ(db_ufid_get(ctx, &h, nullptr, nullptr, "D", nullptr, nullptr, name), 0);
    f.name = name;
    for (FS_UFID* u : {&f.mine, &f.other}) {
      *u = h;
      u->use_id = FM_NONE;
      EXPECT_EQ(db_ufid_reg_use(ctx, u, nullptr, nullptr), 0);
      EXPECT_EQ(db_ufid_add_use(ctx, u, nullptr, nullptr), 0);
    }
    return f;
  }
  DC_FILE entry_name() const {
    DC_FILE n{};
    n.word = static_cast<uint16_t>(name.size());
    std::memcpy(n.name, name.c_str(), std::min(name.size(), sizeof n.name - 1));
    return n;
  }
};

// An entry of this server holding no file id, or the file as its data.
Entry plain(uint16_t category, uint16_t type, uint32_t seq) {
  Entry e(category, type);
  e.q().req_id = make_id("USER1", "SRV1", seq);
  e.q().dc_names.data_ufid.file_id = QE_NO_UFID;
  e.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
  set_text(e.q().subreq_id, sizeof e.q().subreq_id, "F1");
  return e;
}
Entry with_data(const File& f, uint32_t seq) {
  Entry e = plain(QE_REQUEST, Q_INSTALL_REQ, seq);
  e.q().dc_names.data_ufid = triple(f.mine);
  e.q().dc_names.data_file = f.entry_name();
  return e;
}

class Ufid : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    start_task();
    ASSERT_EQ(rq_data_init(ctx(), 1), 0) << log();
  }
  uint16_t use(const FS_UFID& h) { return db_ufid_test_use(ctx(), &h); }
  // A function record of request `seq` in the given status.
  std::vector<uint8_t> function(uint32_t seq, uint16_t status, uint16_t pending) {
    std::vector<uint8_t> rec(sizeof(DB_SUBREQ));
    RHDB_KEY key;
    ::req_id id = make_id("USER1", "SRV1", seq);
    rq_set_rhdb_key(ctx(), DB_RQF, &id, "F1", nullptr, nullptr, nullptr, &key);
    std::memcpy(rec.data(), &key, 104);
    store16le(&rec[rhdb_funct::status], status);
    store16le(&rec[rhdb_funct::pending_cmd], pending);
    const uint32_t none = QE_NO_UFID;
    std::memcpy(&rec[rhdb_funct::data_ufid], &none, 4);
    std::memcpy(&rec[rhdb_funct::int_source_ufid], &none, 4);
    return rec;
  }
  static void hold(std::vector<uint8_t>& rec, size_t at, const File& f, size_t name_at) {
    ufid_triple t = triple(f.mine);
    std::memcpy(&rec[at], &t, sizeof t);
    DC_FILE n = f.entry_name();
    std::memcpy(&rec[name_at], &n, sizeof n);
  }
  static ufid_triple held_at(const std::vector<uint8_t>& rec, size_t at) {
    ufid_triple t;
    std::memcpy(&t, &rec[at], sizeof t);
    return t;
  }
  CO_QUEUE_REC* open(const char* name, const char* mode) {
    CO_QUEUE_REC* q = nullptr;
    EXPECT_EQ(co_open_secq(ctx(), name, &q, 128, 512, mode), 0);
    return q;
  }
  std::vector<Entry> records_of(CO_QUEUE_REC* q) {
    std::vector<Entry> out;
    for (uint16_t id = SECQ_START;;) {
      Entry e;
      uint16_t len = static_cast<uint16_t>(e.buf.size());
      if (co_getnxt_secq(ctx(), q, e.buf.data(), &len, &id, nullptr) != 0) return out;
      out.push_back(std::move(e));
    }
  }
};

TEST_F(Ufid, UsesAreReleasedWhenTheWorkCommitsAndNeverOnRollback) {
  File data = File::make(ctx()), source = File::make(ctx());
  auto ended = function(1, RQ_COMPLETED_OK, RQ_FETCH_PROCESSED);
  hold(ended, rhdb_funct::data_ufid, data, rhdb_funct::data_file);
  hold(ended, rhdb_funct::int_source_ufid, source, rhdb_funct::int_source_file);
  set_text(reinterpret_cast<char*>(&ended[rhdb_funct::int_source_server]), 64, "SRV1");  // kept here

  // Rolled back: the record in memory gave its file ids up, but no use goes.
  auto copy = ended;
  rq_ufid_start_trans(ctx());
  rq_chk_subreq_ufid(ctx(), copy.data());
  EXPECT_EQ(held_at(copy, rhdb_funct::data_ufid).file_id, QE_NO_UFID);
  EXPECT_EQ(held_at(copy, rhdb_funct::int_source_ufid).file_id, QE_NO_UFID);
  EXPECT_EQ(load16le(&copy[rhdb_funct::pending_cmd]), RQ_NO_PENDING_CMD);
  rq_ufid_rollback(ctx());
  EXPECT_EQ(use(data.mine), kSet);
  EXPECT_EQ(use(source.mine), kSet);
  // A commit after a new start acts on nothing of the rolled-back work.
  rq_ufid_start_trans(ctx());
  rq_ufid_commit(ctx());
  EXPECT_EQ(use(data.mine), kSet);

  // Committed: both released, the other uses kept.
  copy = ended;
  rq_ufid_start_trans(ctx());
  rq_chk_subreq_ufid(ctx(), copy.data());
  EXPECT_EQ(use(data.mine), kSet) << "released before the commit";
  rq_ufid_commit(ctx());
  EXPECT_EQ(use(data.mine), kClear);
  EXPECT_EQ(use(source.mine), kClear);
  EXPECT_EQ(use(data.other), kSet);
  EXPECT_EQ(use(source.other), kSet);

  // Records still waiting, scheduling or held keep their file ids.
  for (uint16_t status : {RQ_WAIT_FOR_SCHED, RQ_SCHEDULING, RQ_HELD}) {
    auto waiting = function(2, status, RQ_FETCH_PROCESSED);
    hold(waiting, rhdb_funct::data_ufid, data, rhdb_funct::data_file);
    auto before = waiting;
    rq_chk_subreq_ufid(ctx(), waiting.data());
    EXPECT_EQ(waiting, before) << status;
  }
  EXPECT_EQ(count_in_log("KVXRQ131E"), 0u) << log();
}

TEST_F(Ufid, AUseReleasedTwiceIsAnsweredQuietly) {
  File f = File::make(ctx());
  for (int round = 0; round < 2; ++round) {
    Entry e = with_data(f, 1);
    rq_rel_qentry_ufid(ctx(), &e.q());
    EXPECT_EQ(e.q().dc_names.data_ufid.file_id, QE_NO_UFID);
    EXPECT_EQ(e.q().dc_names.data_file.name[0], '\0');
  }
  EXPECT_EQ(use(f.mine), kClear);
  EXPECT_EQ(use(f.other), kSet);
  // The last use gone, the file's entry is gone too: 0x204, also quiet.
  Entry last = with_data(f, 2);
  last.q().dc_names.data_ufid = triple(f.other);
  rq_rel_qentry_ufid(ctx(), &last.q());
  rq_rel_qentry_ufid(ctx(), &last.q());
  Entry again = with_data(f, 3);
  again.q().dc_names.data_ufid = triple(f.other);
  rq_rel_qentry_ufid(ctx(), &again.q());
  EXPECT_EQ(count_in_log("KVXRQ131E"), 0u) << log();
}

TEST_F(Ufid, AFunctionRecordTakesTheFileIdsOfItsEntryWhileItWaits) {
  File data = File::make(ctx()), source = File::make(ctx());
  Entry fetched = with_data(data, 1);
  Entry sourced = plain(QE_REQUEST, Q_INSTALL_REQ, 1);
  sourced.q().dc_names.int_source_ufid = triple(source.mine);
  sourced.q().dc_names.int_source_file = source.entry_name();
  set_text(sourced.q().int_source, 64, "SRV1");

  // A new record takes the intermediate source first, then the data: the
  // source's use goes on the release list.
  auto rec = function(1, 0, 0);
  rq_upd_subreq_ufid(ctx(), rec.data(), &sourced.q(), 1);
  EXPECT_EQ(load16le(&rec[rhdb_funct::pending_cmd]), RQ_STS_FETCH_READY);
  EXPECT_EQ(std::memcmp(&rec[rhdb_funct::int_source_server], "SRV1", 5), 0);
  store16le(&rec[rhdb_funct::status], RQ_WAIT_FOR_SCHED);
  rq_ufid_start_trans(ctx());
  rq_upd_subreq_ufid(ctx(), rec.data(), &fetched.q(), 0);
  EXPECT_EQ(load16le(&rec[rhdb_funct::pending_cmd]), RQ_FETCH_PROCESSED);
  EXPECT_EQ(held_at(rec, rhdb_funct::data_ufid).with_value, data.mine.use_id);
  EXPECT_EQ(held_at(rec, rhdb_funct::int_source_ufid).file_id, QE_NO_UFID);
  rq_ufid_commit(ctx());
  EXPECT_EQ(use(source.mine), kClear);
  EXPECT_EQ(use(data.mine), kSet);

  // No file id for a record that is no longer waiting, or that has its data.
  struct Case {
    uint16_t status, pending;
  } cases[] = {{RQ_SCHEDULED, RQ_NO_PENDING_CMD}, {RQ_WAIT_FOR_SCHED, RQ_FETCH_PROCESSED}};
  for (const Case& c : cases) {
    auto r = function(2, c.status, c.pending);
    auto before = r;
    rq_upd_subreq_ufid(ctx(), r.data(), &fetched.q(), 0);
    EXPECT_EQ(r, before) << c.status;
  }
}

TEST_F(Ufid, TheQueueRecordGivesUpTheFileIdsItsFunctionRecordTook) {
  File f = File::make(ctx());
  auto rec = function(1, RQ_WAIT_FOR_SCHED, RQ_FETCH_PROCESSED);
  hold(rec, rhdb_funct::data_ufid, f, rhdb_funct::data_file);
  void* key = rec.data();
  ASSERT_EQ(db_put(ctx(), DB_RQF, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0);
  CO_QUEUE_REC* q = open("TESTQ", "DX");
  Entry e = with_data(f, 1);
  uint16_t recid = 0;
  ASSERT_EQ(co_put_secq(ctx(), q, e.buf.data(), e.size(ctx()), &recid, nullptr), 0);
  rq_upd_qentry_ufid(ctx(), q, recid, &e.q());
  EXPECT_EQ(e.q().dc_names.data_ufid.file_id, QE_NO_UFID);
  auto stored = records_of(q);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].q().dc_names.data_ufid.file_id, QE_NO_UFID);
  EXPECT_EQ(stored[0].q().dc_names.data_file.word, 0);
  EXPECT_EQ(use(f.mine), kSet) << "taken over, not released";
  // An entry whose function record does not exist keeps its file ids.
  Entry other = with_data(f, 9);
  rq_upd_qentry_ufid(ctx(), q, recid, &other.q());
  EXPECT_EQ(other.q().dc_names.data_ufid.file_id, f.mine.element_id);
}

TEST_F(Ufid, ARemoteFileIsReleasedByAUseReportToItsServer) {
  ASSERT_EQ(db_req_test::add_target(ctx(), "SRV2", "NET2", "SRV2", true), 0);
  rq_open_sched(ctx());
  File f = File::make(ctx());
  Entry e = plain(QE_REQUEST, Q_INSTALL_REQ, 1);
  set_text(e.q().originator, 64, "SRV1");
  e.q().dc_names.int_source_ufid = triple(f.mine);
  e.q().dc_names.int_source_file = f.entry_name();
  set_text(e.q().int_source, 64, "SRV2");
  Entry report = e;
  rq_rel_qentry_ufid(ctx(), &e.q());
  EXPECT_EQ(e.q().dc_names.int_source_ufid.file_id, QE_NO_UFID);
  EXPECT_EQ(use(f.mine), kSet) << "the other server releases it";
  auto sent = records_of(tws()->sched_q);
  ASSERT_EQ(sent.size(), 1u) << log();
  QUEUE_ENTRY& r = sent[0].q();
  EXPECT_EQ(r.type, Q_UFID_RPT);
  EXPECT_EQ(r.category, QE_REPORT);
  EXPECT_EQ(r.dc_names.int_source_ufid.with_value, f.mine.use_id);
  EXPECT_EQ(std::string(co::bytes::field_get(r.connection)), "CONN2");
  EXPECT_EQ(r.local_origin, 1);
  EXPECT_EQ(r.unsolicited, 1);
  auto* list = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), &r, QE_MAX_LEN, V_ADDRESS_LIST));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::memcmp(list + 48, "NET2\0\0\0\0SRV2", 12), 0) << "addressed to the file's server";

  // On arrival there (here, for the test) the report releases the use.
  rq_exec_ufid_rpt(ctx(), &r);
  EXPECT_EQ(use(f.mine), kClear);
  // A use report that is deleted sends no report of its own.
  report.q().type = Q_UFID_RPT;
  rq_rel_qentry_ufid(ctx(), &report.q());
  EXPECT_EQ(records_of(tws()->sched_q).size(), 1u);
}

TEST_F(Ufid, EntriesAreDeletedOrMovedOnWithTheirUsesReleased) {
  rq_open_sched(ctx());
  ASSERT_EQ(rq_ufid_init(ctx(), "KVXRQMDL", "KVXRQMXF"), 0);
  CO_QUEUE_REC* source = open("TESTSRC", "FX");
  static std::vector<unsigned> steps;
  rq_set_step_hook([](unsigned s) { steps.push_back(s); });
  struct Case {
    const char* what;
    bool move, holds, use_id_unset;
    size_t to_sched;
  } cases[] = {
      {"delete, holding a file", false, true, false, 0},
      {"move, holding a file", true, true, false, 1},
      {"delete, file id without a use id: not held", false, true, true, 0},
      {"move, holding none", true, false, false, 1},
  };
  size_t in_sched = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    steps.clear();
    File g = File::make(ctx());
    Entry e = c.holds ? with_data(g, 1) : plain(QE_REQUEST, Q_INSTALL_REQ, 1);
    if (c.use_id_unset) e.q().dc_names.data_ufid.with_value = QE_NO_UFID;
    uint16_t recid = 0;
    ASSERT_EQ(co_put_secq(ctx(), source, e.buf.data(), e.size(ctx()), &recid, nullptr), 0);
    if (c.move)
      EXPECT_EQ(rq_xfer_ufid(ctx(), source, &e.q(), e.size(ctx()), &recid, nullptr), 0);
    else
      EXPECT_EQ(rq_delelt_ufid(ctx(), source, recid, nullptr), 0);
    in_sched += c.to_sched;
    EXPECT_EQ(records_of(source).size(), 0u);
    EXPECT_EQ(records_of(tws()->del_q).size() + records_of(tws()->xfer_q).size(), 0u);
    auto sched = records_of(tws()->sched_q);
    ASSERT_EQ(sched.size(), in_sched);
    if (c.move) { EXPECT_EQ(sched.back().q().dc_names.data_ufid.file_id, QE_NO_UFID); }
    const bool through_queue = c.holds && !c.use_id_unset;
    const std::vector<unsigned> want_steps =
        through_queue ? std::vector<unsigned>{RQ_STEP_UFID_MOVED, RQ_STEP_UFID_RELEASED} : std::vector<unsigned>{};
    EXPECT_EQ(steps, want_steps);
    if (c.holds) { EXPECT_EQ(use(g.mine), c.use_id_unset ? kSet : kClear); }
    EXPECT_EQ(use(g.other), kSet);
  }
  rq_set_step_hook(nullptr);
}

// An entry whose builder cleared it and set no file ids holds triples of
// zeros: they name no file. The entry is deleted or moved on as one that
// holds none (no detour through the delete or transfer queue, no use report
// to another server), with KVXRQ201W, and moves on with its ids set to none.
TEST_F(Ufid, FileIdsOfZerosNameNoFile) {
  rq_open_sched(ctx());
  ASSERT_EQ(rq_ufid_init(ctx(), "KVXRQMDL", "KVXRQMXF"), 0);
  CO_QUEUE_REC* source = open("TESTSRC", "FX");
  static std::vector<unsigned> steps;
  rq_set_step_hook([](unsigned s) { steps.push_back(s); });
  size_t in_sched = 0;
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "delete");
    steps.clear();
    Entry e = plain(QE_REQUEST, Q_INSTALL_REQ, 1);
    e.q().dc_names.data_ufid = {0, 0, 0};
    e.q().dc_names.int_source_ufid = {0, 0, 0};
    set_text(e.q().int_source, 64, "SRV2");
    uint16_t recid = 0;
    ASSERT_EQ(co_put_secq(ctx(), source, e.buf.data(), e.size(ctx()), &recid, nullptr), 0);
    const size_t warned = count_in_log("KVXRQ201W");
    if (move)
      EXPECT_EQ(rq_xfer_ufid(ctx(), source, &e.q(), e.size(ctx()), &recid, nullptr), 0);
    else
      EXPECT_EQ(rq_delelt_ufid(ctx(), source, recid, nullptr), 0);
    in_sched += move ? 1 : 0;
    EXPECT_EQ(records_of(source).size(), 0u);
    EXPECT_TRUE(steps.empty()) << "no detour through the delete or transfer queue";
    auto sched = records_of(tws()->sched_q);
    ASSERT_EQ(sched.size(), in_sched) << "no use report is sent for a file of zeros";
    if (move) {
      EXPECT_EQ(sched.back().q().dc_names.data_ufid.file_id, QE_NO_UFID);
      EXPECT_EQ(sched.back().q().dc_names.int_source_ufid.file_id, QE_NO_UFID);
    }
    EXPECT_EQ(count_in_log("KVXRQ201W"), warned + 1) << log();
  }
  rq_set_step_hook(nullptr);
}

// ---- crashes between the queue operations ------------------------------------------------

// Where the child dies: at a step of the move, or at the first queue write
// after it.
struct Crash {
  const char* what;
  bool move;
  unsigned step;
  bool at_next_queue_write;
};

unsigned g_kill_step = 0;
bool g_at_write = false;

void kill_at(unsigned step) {
  if (step != g_kill_step) return;
  if (!g_at_write) ::raise(SIGKILL);
  plat::FaultPlan plan;
  plan.mode = plat::FaultMode::kill;
  plan.layers = plat::kFaultQueues;
  plan.ops = plat::kFaultWrite;
  plat::fault_arm(plan);
}

// Runs `body` in a forked child with a task of its own: its exit code, or
// 128 + signal.
int in_child(const std::function<int(CO_CTX)>& body) { return msg_test::in_task_child("rqchild", RQ_TWS_SIZE, body); }

size_t count(CO_CTX ctx, const char* name, uint32_t seq) {
  CO_QUEUE_REC* q = nullptr;
  if (co_open_secq(ctx, name, &q, 128, 512, "F ") != 0) return 999;
  size_t n = 0;
  for (uint16_t id = SECQ_START;;) {
    Entry e;
    uint16_t len = static_cast<uint16_t>(e.buf.size());
    if (co_getnxt_secq(ctx, q, e.buf.data(), &len, &id, nullptr) != 0) break;
    n += e.q().req_id.seq_no == seq;
  }
  co_close_secq(ctx, q);
  return n;
}

class UfidCrash : public ServerTest {};

TEST_F(UfidCrash, AfterAKillBetweenTheQueueOperationsEachUseIsReleasedOnceAndTheEntryMovedOnce) {
  const Crash crashes[] = {
      {"moved to the Xfer queue, uses not released", true, RQ_STEP_UFID_MOVED, false},
      {"uses released, not yet on KVXSHIPT", true, RQ_STEP_UFID_RELEASED, false},
      {"inside the move to KVXSHIPT", true, RQ_STEP_UFID_RELEASED, true},
      {"moved to the Delete queue, uses not released", false, RQ_STEP_UFID_MOVED, false},
      {"uses released, not yet deleted", false, RQ_STEP_UFID_RELEASED, false},
  };
  const std::string handles = (dir() / "handles").string();
  uint32_t seq = 100;
  for (const Crash& c : crashes) {
    SCOPED_TRACE(c.what);
    ++seq;
    // The request handler's unit of work, killed at the chosen point.
    auto unit_of_work = [&](CO_CTX ctx) {
      if (rq_data_init(ctx, 1) != 0) return 1;
      rq_open_sched(ctx);
      if (rq_ufid_init(ctx, "KVXRQMDL", "KVXRQMXF") != 0) return 2;
      File f = File::make(ctx);
      const FS_UFID h[2] = {f.mine, f.other};
      std::ofstream(handles, std::ios::binary).write(reinterpret_cast<const char*>(h), sizeof h);
      CO_QUEUE_REC* source = nullptr;
      if (co_open_secq(ctx, "TESTSRC", &source, 128, 512, "FX") != 0) return 3;
      Entry e = with_data(f, seq);
      uint16_t recid = 0;
      if (co_put_secq(ctx, source, e.buf.data(), e.size(ctx), &recid, nullptr) != 0) return 4;
      g_kill_step = c.step;
      g_at_write = c.at_next_queue_write;
      rq_set_step_hook(kill_at);
      if (c.move)
        rq_xfer_ufid(ctx, source, &e.q(), e.size(ctx), &recid, nullptr);
      else
        rq_delelt_ufid(ctx, source, recid, &e.q());
      return 5;  // not killed
    };
    auto next_start = [](CO_CTX ctx) {
      if (rq_data_init(ctx, 1) != 0) return 1;
      rq_open_sched(ctx);
      return rq_ufid_init(ctx, "KVXRQMDL", "KVXRQMXF") == 0 ? 0 : 2;
    };
    // Checked from a third process: the use once released, the file's other
    // use kept, the entry once on KVXSHIPT for a move and nowhere else.
    auto check = [&](CO_CTX ctx) {
      FS_UFID h[2];
      std::ifstream(handles, std::ios::binary).read(reinterpret_cast<char*>(h), sizeof h);
      int bad = 0;
      if (db_ufid_test_use(ctx, &h[0]) != FM_RC_BIT_CLEAR) bad |= 1;
      if (db_ufid_test_use(ctx, &h[1]) != FM_RC_BIT_SET) bad |= 2;
      if (count(ctx, "KVXSHIPT", seq) != (c.move ? 1u : 0u)) bad |= 4;
      if (count(ctx, "KVXRQMDL", seq) + count(ctx, "KVXRQMXF", seq) + count(ctx, "TESTSRC", seq) != 0) bad |= 8;
      return bad;
    };
    // The test process holds no task, so each start is a new start of the
    // installation.
    EXPECT_EQ(in_child(unit_of_work), 128 + SIGKILL);
    EXPECT_EQ(in_child(next_start), 0);
    EXPECT_EQ(in_child(check), 0) << log();
  }
  EXPECT_EQ(count_in_log("KVXRQ131E"), 0u) << log();
}

// The processing task's commit: the database first, the releases after,
// kept in a record of the same transaction until they are done.
TEST_F(UfidCrash, TheTasksCommitReleasesAfterTheDatabaseAndTheNextStartFinishesACutShortRelease) {
  const std::string handles = (dir() / "handles").string();
  constexpr uint32_t kSeq = 200;
  // The unit of work: the function record ends and gives its data file up;
  // killed at `step` of the commit, or not at all (0).
  auto unit_of_work = [&](unsigned step) {
    return [&, step](CO_CTX ctx) {
      if (rq_data_init(ctx, 1) != 0) return 1;
      File f = File::make(ctx);
      const FS_UFID h[2] = {f.mine, f.other};
      std::ofstream(handles, std::ios::binary).write(reinterpret_cast<const char*>(h), sizeof h);
      std::vector<uint8_t> rec(sizeof(DB_SUBREQ));
      RHDB_KEY key;
      ::req_id id = make_id("USER1", "SRV1", kSeq);
      rq_set_rhdb_key(ctx, DB_RQF, &id, "F1", nullptr, nullptr, nullptr, &key);
      std::memcpy(rec.data(), &key, 104);
      store16le(&rec[rhdb_funct::status], RQ_COMPLETED_OK);
      ufid_triple t = triple(f.mine);
      std::memcpy(&rec[rhdb_funct::data_ufid], &t, sizeof t);
      co::bytes::store32le(&rec[rhdb_funct::int_source_ufid], QE_NO_UFID);
      if (db_start_trans(ctx, DB_RQR) != 0) return 2;
      rq_ufid_start_trans(ctx);
      rq_chk_subreq_ufid(ctx, rec.data());
      void* kp = rec.data();
      const uint16_t put = db_put(ctx, DB_RQF, 0, &kp, rec.data(), static_cast<uint32_t>(rec.size()));
      if (put != 0 && put != DBE_REPLACED) return 3;
      g_kill_step = step;
      g_at_write = false;
      rq_set_step_hook(kill_at);
      return rq_trans_commit(ctx) == 0 ? 0 : 4;
    };
  };
  auto finish = [](CO_CTX ctx) {
    if (rq_data_init(ctx, 1) != 0) return 1;
    return rq_trans_finish(ctx) == 0 ? 0 : 2;
  };
  // use: the request's use of the file (set or clear); committed: the
  // function record gave its file id up in the database.
  auto state = [&](uint16_t use, bool committed) {
    return [&, use, committed](CO_CTX ctx) {
      FS_UFID h[2];
      std::ifstream(handles, std::ios::binary).read(reinterpret_cast<char*>(h), sizeof h);
      int bad = 0;
      if (db_ufid_test_use(ctx, &h[0]) != use) bad |= 1;
      if (db_ufid_test_use(ctx, &h[1]) != FM_RC_BIT_SET) bad |= 2;
      std::vector<uint8_t> rec(sizeof(DB_SUBREQ));
      RHDB_KEY key;
      ::req_id id = make_id("USER1", "SRV1", kSeq);
      rq_set_rhdb_key(ctx, DB_RQF, &id, "F1", nullptr, nullptr, nullptr, &key);
      void* kp = &key;
      const uint16_t rc = db_get(ctx, DB_RQF, 0, &kp, rec.data(), static_cast<uint32_t>(rec.size()));
      if ((rc == 0) != committed) bad |= 4;
      if (rc == 0 && co::bytes::load32le(&rec[rhdb_funct::data_ufid]) != QE_NO_UFID) bad |= 8;
      return bad;
    };
  };
  // Killed before the commit: nothing committed, nothing released, and the
  // next start has nothing to finish.
  EXPECT_EQ(in_child(unit_of_work(RQ_STEP_BEFORE_COMMIT)), 128 + SIGKILL);
  EXPECT_EQ(in_child(finish), 0);
  EXPECT_EQ(in_child(state(FM_RC_BIT_SET, false)), 0) << log();
  // Killed after the commit, before the release: the record is committed,
  // the use still set until the next start releases it.
  EXPECT_EQ(in_child(unit_of_work(RQ_STEP_TRANS_COMMITTED)), 128 + SIGKILL);
  EXPECT_EQ(in_child(state(FM_RC_BIT_SET, true)), 0) << log();
  EXPECT_EQ(in_child(finish), 0);
  EXPECT_EQ(in_child(state(FM_RC_BIT_CLEAR, true)), 0) << log();
  // Killed after the release, before its record was removed: released once.
  EXPECT_EQ(in_child(unit_of_work(RQ_STEP_UFID_RELEASED)), 128 + SIGKILL);
  EXPECT_EQ(in_child(finish), 0);
  EXPECT_EQ(in_child(finish), 0);
  EXPECT_EQ(in_child(state(FM_RC_BIT_CLEAR, true)), 0) << log();
  // Not killed: released at once.
  EXPECT_EQ(in_child(unit_of_work(0)), 0);
  EXPECT_EQ(in_child(state(FM_RC_BIT_CLEAR, true)), 0) << log();
  EXPECT_EQ(count_in_log("KVXRQ131E"), 0u) << log();
}

}  // namespace
}  // namespace rhmn_test
