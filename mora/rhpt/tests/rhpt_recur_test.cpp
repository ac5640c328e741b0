// Recurring requests in the test's own task, the test playing the main (it
// puts the next instance's entry into the ordered queue) and the agents,
// with the clock fixed and TZ pinned: the next instance made from the
// first form of the previous one, left alone when it exists, refused
// without its predecessor; a completed instance asks for the next, which
// the scheduling pass explodes, or stops the recursion; the flags of the
// element a command acts on; the full-cancel mark.
#include "mora/rhpt/tests/rhpt_report_env.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace rhpt_test {
namespace {

constexpr int64_t kNow = 1893499200;  // 2030-01-01 12:00:00 UTC

class RhptRecur : public RhptReportEnv {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    RhptReportEnv::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(kvx_test::set_clock(dir(), kNow), 0);
  }

  static ::req_id id(uint32_t seq, uint16_t instance) { return rhmn_test::make_id("USER1", "SRV1", seq, instance); }
  Bytes node(int32_t db, uint32_t seq, uint16_t instance, const char* function = "", const char* server = nullptr,
             const char* target = nullptr) {
    return rq_tree::record(ctx(), db, id(seq, instance), function, server, target, &last_rc_);
  }
  std::vector<std::string> functions(uint32_t seq, uint16_t instance) {
    std::vector<std::string> out;
    for (const rq_tree::Node& n : rq_tree::level(ctx(), DB_RQF, id(seq, instance), nullptr, nullptr))
      out.push_back(n.name + " " + std::to_string(n.status));
    return out;
  }
  // An instance of a recurring request for t1 and t2.
  Entry instance(uint32_t seq, uint16_t n, uint16_t max_level = LEVEL_UNRECOV, date_time expiry = kNoExpiry) {
    Entry e = request(seq, {"t1", "t2"});
    e.q().req_id = id(seq, n);
    e.q().rec_type = 1;
    e.q().recgen_max_severity = max_level;
    e.q().rec_expir_date_time = expiry;
    e.q().sched_date_time = rq_test::when(2030, 1, static_cast<uint8_t>(n), 10);
    return e;
  }
  void put_record(int32_t db, Bytes& r) {
    void* key = r.data();
    const uint16_t rc = db_put(ctx(), db, 0, &key, r.data(), static_cast<uint32_t>(r.size()));
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }

  // The records of KVXRHORD.
  std::vector<Bytes> ordered() {
    std::vector<Bytes> out;
    uint16_t recid = SECQ_START;
    for (int i = 0; i < 1000; ++i) {
      Bytes b(QE_MAX_LEN);
      uint16_t len = static_cast<uint16_t>(b.size());
      const uint16_t rc = co_getnxt_secq(ctx(), tws()->ord_q, b.data(), &len, &recid, nullptr);
      if (rc != 0 && rc != 259) break;
      b.resize(len);
      out.push_back(b);
    }
    return out;
  }

  static constexpr date_time kNoExpiry = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
};

TEST_F(RhptRecur, TheNextInstanceIsMadeFromTheFirstFormOfThePrevious) {
  Entry first = instance(10, 1);
  ASSERT_NE(element(hand_over(first)), nullptr) << log();
  // Instance 1 as commands and its termination procedure left it: the
  // function's current form changed, a TERMPROC function, saved vectors.
  Bytes fn = node(DB_RQF, 10, 1);
  ASSERT_FALSE(fn.empty()) << log();
  const Bytes first_form(fn.begin() + rhdb_funct::first_subreq,
                         fn.begin() + rhdb_funct::first_subreq + rhdb_subreq::len);
  fn[rhdb_funct::subreq + rhdb_subreq::type_data] ^= 0x77;
  put_record(DB_RQF, fn);
  Bytes term = fn;
  co::bytes::field_put(reinterpret_cast<char*>(&term[sizeof(::req_id)]), 16, "TERMPROC");
  put_record(DB_RQF, term);
  Bytes root = node(DB_RQR, 10, 1);
  co_dot_to_glob(ctx(), reinterpret_cast<dc_glob*>(&root[rhdb_root::term_procedure]), "TERM.PROC.ONE");
  store16le(&root[rhdb_root::counts], 2);
  put_record(DB_RQR, root);
  Bytes vectors = rq_rhdb::keyed(ctx(), DB_RQV, id(10, 1), "");
  store32le(&vectors[rhdb_qvector_at::length], 8);
  std::memcpy(&vectors[rhdb_qvector_at::vectors], "\x0E\x00\x04\x00" "ABCD", 8);
  put_record(DB_RQV, vectors);

  Entry second = instance(10, 2);
  const uint16_t recid = hand_over(second);
  ASSERT_NE(element(recid), nullptr) << log();
  EXPECT_EQ(element(recid)->status, RQ_WAIT_FOR_SCHED);
  Bytes root2 = node(DB_RQR, 10, 2);
  ASSERT_FALSE(root2.empty()) << log();
  EXPECT_EQ(load16le(&root2[rhdb_root::status]), RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(count(root2, rhdb_root::counts, RHDB_COUNT), 1) << "one function fewer";
  EXPECT_EQ(count(root2, rhdb_root::counts, RHDB_WAITING), 1);
  date_time sched;
  std::memcpy(&sched, &root2[rhdb_root::sched], sizeof sched);
  EXPECT_EQ(sched.date.day, 2);
  EXPECT_EQ(sched.time.hour, 10);
  EXPECT_EQ(load16le(&root2[rhdb_root::exec_window + 8]), 0xFFFF) << "no window end";
  EXPECT_EQ(functions(10, 2), std::vector<std::string>{" 33"}) << "no TERMPROC";
  Bytes fn2 = node(DB_RQF, 10, 2);
  ASSERT_FALSE(fn2.empty());
  EXPECT_EQ(Bytes(fn2.begin() + rhdb_funct::subreq + rhdb_subreq::type_data,
                  fn2.begin() + rhdb_funct::subreq + rhdb_subreq::type_data + 16),
            Bytes(first_form.begin() + rhdb_subreq::type_data, first_form.begin() + rhdb_subreq::type_data + 16))
      << "the first form, not the changed one";
  EXPECT_EQ(count(fn2, rhdb_funct::target_counts, RHDB_WAITING), 2);
  for (const char* t : {"t1", "t2"}) {
    Bytes tr = node(DB_RQT, 10, 2, "", "SRV1", t);
    ASSERT_FALSE(tr.empty()) << t;
    EXPECT_EQ(load16le(&tr[rhdb_target::status]), RQ_WAIT_FOR_SCHED);
    EXPECT_EQ(load16le(&tr[rhdb_target::report]), RHDB_NO_REPORT);
  }
  Bytes v2 = node(DB_RQV, 10, 2);
  ASSERT_FALSE(v2.empty()) << "saved vectors copied";
  EXPECT_EQ(std::memcmp(&v2[rhdb_qvector_at::vectors], "\x0E\x00\x04\x00" "ABCD", 8), 0);
  EXPECT_EQ(load16le(&node(DB_RQR, 10, 1)[rhdb_root::pending_cmd]), RQ_NO_PENDING_CMD);

  // The same instance again: answered 0, nothing written.
  const Bytes before = node(DB_RQF, 10, 2);
  Entry again_entry = instance(10, 2);
  const uint16_t twice = hand_over(again_entry);
  EXPECT_EQ(element(twice)->status, RQ_WAIT_FOR_SCHED);
  EXPECT_TRUE(logged("KVXRQ054E")) << log();
  EXPECT_EQ(node(DB_RQF, 10, 2), before);
}

TEST_F(RhptRecur, AnInstanceWithoutItsPredecessorIsRefused) {
  Entry orphan = instance(11, 2);
  const uint16_t recid = hand_over(orphan);
  EXPECT_EQ(element(recid), nullptr);
  EXPECT_EQ(record_status(recid), 0);
  EXPECT_TRUE(logged("KVXRQ053E")) << log();
  EXPECT_TRUE(node(DB_RQR, 11, 2).empty());
}

// The last report of instance 1 completes it; the scheduling pass finds
// the next instance due and explodes the entry the main queued.
TEST_F(RhptRecur, ACompletedInstanceExplodesTheNextOne) {
  Entry first = instance(12, 1, LEVEL_UNRECOV, rq_test::when(2030, 6, 1, 0));
  again(hand_over(first));
  std::vector<Bytes> work = shipped();
  ASSERT_EQ(work.size(), 2u) << log();
  Entry second = instance(12, 2);
  const uint16_t next = enqueue(second);
  for (const Bytes& w : work) {
    Entry r = agent_report(w, 0);
    hand_over(r);
  }
  EXPECT_EQ(load16le(&node(DB_RQR, 12, 1)[rhdb_root::status]), RQ_COMPLETED_OK) << log();
  Bytes root2 = node(DB_RQR, 12, 2);
  ASSERT_FALSE(root2.empty()) << log();
  EXPECT_EQ(load16le(&root2[rhdb_root::status]), RQ_WAIT_FOR_SCHED);
  ASSERT_NE(element(next), nullptr);
  EXPECT_EQ(element(next)->status, RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(record_status(next), RQ_WAIT_FOR_SCHED);
}

// An instance that ends above its level stops the recursion: its element
// waits in 33 with RQ_FLAG_DEL_STOP_REC for the main to end it.
TEST_F(RhptRecur, AnInstanceAboveItsLevelStopsTheRecursion) {
  Entry first = instance(13, 1, LEVEL_WARNING);
  const uint16_t recid = hand_over(first);
  again(recid);
  std::vector<Bytes> work = shipped();
  ASSERT_EQ(work.size(), 2u) << log();
  for (size_t i = 0; i < work.size(); ++i) {
    Entry r = agent_report(work[i], i == 0 ? 0 : 0x08010001);
    hand_over(r);
  }
  EXPECT_TRUE(logged("KVXRQ070I: No new instance is made: the error level 8 is above the limit 4")) << log();
  ASSERT_NE(element(recid), nullptr);
  EXPECT_EQ(element(recid)->status, RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(element(recid)->flags, RQ_FLAG_DEL_STOP_REC);
  EXPECT_EQ(record_status(recid), RQ_WAIT_FOR_SCHED);
}

TEST_F(RhptRecur, TheRecursionOfACompletedInstanceByLevelAndExpiry) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  Entry first = instance(14, 1);
  hand_over(first);
  struct Case {
    const char* what;
    uint16_t level, limit;
    date_time expiry;
    uint16_t result;
    const char* message;
  };
  const Case cases[] = {
      {"above its level", LEVEL_ERROR, LEVEL_WARNING, kNoExpiry, RQ_RC_STOP_RECUR, "KVXRQ070I"},
      {"expired an hour ago", 0, LEVEL_UNRECOV, rq_test::when(2030, 1, 1, 11), RQ_RC_NOTHING, "KVXRQ007E"},
      {"ends tomorrow", LEVEL_WARNING, LEVEL_WARNING, rq_test::when(2030, 1, 2, 0), RQ_RC_NEW_INSTANCE, nullptr},
      {"never ends", 0, 0, kNoExpiry, RQ_RC_NEW_INSTANCE, nullptr},
  };
  for (const Case& c : cases) {
    Bytes root = node(DB_RQR, 14, 1);
    ASSERT_FALSE(root.empty());
    store16le(&root[rhdb_root::error_level], c.level);
    store16le(&root[rhdb_root::recgen_max_severity], c.limit);
    std::memcpy(&root[rhdb_root::rec_expiry], &c.expiry, sizeof c.expiry);
    store16le(&root[rhdb_root::pending_cmd], RQ_NO_PENDING_CMD);
    put_record(DB_RQR, root);
    EXPECT_EQ(rq_check_recursion(ctx(), root.data()), c.result) << c.what;
    if (c.message) {
      EXPECT_TRUE(logged(c.message)) << c.what << log();
    }
    const uint16_t pending = load16le(&node(DB_RQR, 14, 1)[rhdb_root::pending_cmd]);
    EXPECT_EQ(pending, c.result == RQ_RC_NEW_INSTANCE ? 2 : RQ_NO_PENDING_CMD) << c.what;
  }
}

TEST_F(RhptRecur, TheFlagsOfTheRequestACommandActsOn) {
  Entry first = instance(15, 1);
  const uint16_t target = hand_over(first);
  ASSERT_EQ(element(target)->status, RQ_WAIT_FOR_SCHED);
  auto command = [&](uint16_t type) {
    Entry c(QE_COMMAND, type);
    c.q().req_id = id(90, 1);
    const ::req_id acted_on = id(15, 1);
    std::memcpy(c.q().type_data, &acted_on, sizeof acted_on);
    std::memcpy(tws()->first_entry, c.buf.data(), c.size(ctx()));
  };
  command(Q_RELEASE_CMD);
  EXPECT_EQ(rq_set_request_flags(ctx(), RQ_NO_WORK_RECID, RQ_FLAG_ADD_REC, 0), 1);
  EXPECT_EQ(element(target)->status, RQ_SCHEDULED);
  EXPECT_EQ(element(target)->flags, RQ_FLAG_RELEASED | RQ_FLAG_ADD_REC);
  EXPECT_EQ(record_status(target), RQ_SCHEDULED);
  // Once 66, it is not counted as found; a hold takes its flag away again.
  command(Q_HOLD_CMD);
  EXPECT_EQ(rq_set_request_flags(ctx(), RQ_NO_WORK_RECID, 0x10 | RQ_FLAG_HELD, 0), 0);
  EXPECT_EQ(element(target)->flags, RQ_FLAG_RELEASED | RQ_FLAG_HELD | RQ_FLAG_ADD_REC);
  EXPECT_EQ(rq_set_request_flags(ctx(), RQ_NO_WORK_RECID, RQ_FLAG_HELD, 1), 0);
  EXPECT_EQ(element(target)->flags, RQ_FLAG_HELD);
  // A command for a request not in the list finds nothing.
  Entry c(QE_COMMAND, Q_RELEASE_CMD);
  const ::req_id none = id(16, 1);
  std::memcpy(c.q().type_data, &none, sizeof none);
  std::memcpy(tws()->first_entry, c.buf.data(), c.size(ctx()));
  EXPECT_EQ(rq_set_request_flags(ctx(), RQ_NO_WORK_RECID, RQ_FLAG_ADD_REC, 0), 0);
}

// The reset of a recurring request: with an instance still in the ordered
// list nothing is queued; with none, the request's next entry is built from
// its tree and queued. Either way the command takes the named instance's
// recursion number and ends scheduled.
TEST_F(RhptRecur, AResetQueuesAnInstanceOnlyWhenNoneWaits) {
  Entry first = instance(19, 1);
  const uint16_t waiting = hand_over(first);
  ASSERT_NE(element(waiting), nullptr) << log();
  Entry reset(QE_COMMAND, Q_RELEASE_CMD);
  reset.q().req_id = id(91, 0);
  const ::req_id named = id(19, 1);
  std::memcpy(reset.q().type_data, &named, sizeof named);
  const uint16_t command = enqueue(reset);
  auto run = [&] {
    std::memcpy(tws()->first_entry, reset.buf.data(), reset.size(ctx()));
    rhpt(ctx())->entry_len = static_cast<uint16_t>(reset.size(ctx()));
    rq_enqueue_new_instance(ctx(), command);
  };
  const size_t before = ordered().size();
  run();
  EXPECT_EQ(ordered().size(), before) << "an instance waits: nothing queued";
  EXPECT_EQ(record_status(command), RQ_SCHEDULED);
  EXPECT_EQ(element(command)->status, RQ_SCHEDULED);

  // The instance leaves the list: the reset queues a new entry of the request.
  ASSERT_EQ(rq_lock(ctx()), 0);
  uint16_t prev = 0, index = 0;
  ASSERT_EQ(rq_search_recid(ctx(), waiting, &prev, &index), 1);
  mr_delete(ctx(), index, prev, waiting);
  ASSERT_EQ(rq_unlock(ctx()), 0);
  run();
  const std::vector<Bytes> queued = ordered();
  const QUEUE_ENTRY* made = nullptr;
  for (const Bytes& r : queued) {
    const auto* e = reinterpret_cast<const QUEUE_ENTRY*>(r.data());
    if (e->req_id.seq_no == 19 && e->status == 17) made = e;
  }
  ASSERT_NE(made, nullptr) << log();
  EXPECT_EQ(made->req_id.recursion_no, 1);
  EXPECT_EQ(made->rec_type, 1);
  uint16_t in_list = RQ_NO_ELEM;
  ASSERT_EQ(rq_lock(ctx()), 0);
  EXPECT_EQ(mr_search(ctx(), &made->req_id, &in_list), 1) << "linked into the ordered list";
  ASSERT_EQ(rq_unlock(ctx()), 0);
  EXPECT_EQ(record_status(command), RQ_SCHEDULED);
}

TEST_F(RhptRecur, OnlyACancelOfTheWholeRequestMarksAFullCancel) {
  Entry first = instance(17, 1);
  hand_over(first);
  struct Case {
    const char* what;
    uint32_t seq;
    const char* function;
    bool targets;
    uint16_t full;
  };
  const Case cases[] = {
      {"one function", 17, "F1", false, 0},
      {"some targets", 17, "*", true, 0},
      {"no such request", 18, "", false, 0},
      {"the whole request", 17, "*", false, 1},
  };
  for (const Case& c : cases) {
    Entry cancel(QE_COMMAND, Q_CANCEL_CMD);
    const ::req_id acted_on = id(c.seq, 1);
    std::memcpy(cancel.q().type_data, &acted_on, sizeof acted_on);
    co::bytes::field_put(reinterpret_cast<char*>(&cancel.q().type_data[sizeof acted_on]), 16, c.function);
    if (c.targets) add_targets(cancel, {"t1"});
    EXPECT_EQ(chk_full_can(ctx(), &cancel.q()), 0) << c.what;
    EXPECT_EQ(load16le(&node(DB_RQR, 17, 1)[rhdb_root::full_cancel]), c.full) << c.what;
  }
}

}  // namespace
}  // namespace rhpt_test
