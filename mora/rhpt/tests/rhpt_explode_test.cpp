// The processing task's element handling in the test process: the task's
// start-up runs in the test's own task, an entry is put into KVXRHORD with
// its ordered-list element, and the element is handled as the main's
// hand-over would have it. Covers the explosion of single requests and
// plans into their trees, the refusals, the restart rule, the object names,
// and the elements that must not end the task.
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/db/db_user.h"
#include "mora/sw/sw.h"

namespace rhpt_test {
namespace {

TEST_F(RhptElement, ARequestBecomesOneFunctionWithADomainPerServerAndItsTargets) {
  Entry e = request(1, {"t1", "r1", "t2", "q1", "t1", "nosuch"});
  const uint16_t recid = hand_over(e);
  expect_exploded(recid, 1);
  Bytes root = rec(DB_RQR, 1);
  EXPECT_EQ(count(root, rhdb_root::counts, RHDB_COUNT), 1);
  EXPECT_EQ(count(root, rhdb_root::counts, RHDB_WAITING), 1);
  EXPECT_EQ(load16le(&root[rhdb_root::plan_severity]), 0xFFFF);
  EXPECT_EQ(load16le(&root[rhdb_root::expl_local]), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&root[rhdb_root::object_name]), "SOFT.WARE.ONE");
  EXPECT_EQ(list_names(DB_RQF, 1), (std::vector<std::string>{" 33"}));
  // Domains in server order of the key; targets once each.
  auto domains = list_names(DB_RQD, 1, "");
  std::sort(domains.begin(), domains.end());
  EXPECT_EQ(domains, (std::vector<std::string>{"SRV1 33", "srv2 33", "srv3 33"}));
  auto local = list_names(DB_RQT, 1, "", "SRV1");
  std::sort(local.begin(), local.end());
  EXPECT_EQ(local, (std::vector<std::string>{"t1 33", "t2 33"}));
  EXPECT_EQ(list_names(DB_RQT, 1, "", "srv2"), (std::vector<std::string>{"r1 33"}));
  Bytes f = rec(DB_RQF, 1);
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_COUNT), 3);
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_WAITING), 3);
  EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_COUNT), 4);
  EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_WAITING), 4);
  EXPECT_EQ(load16le(&f[rhdb_funct::pending_cmd]), RQ_NO_PENDING_CMD);
  EXPECT_EQ(co::bytes::load32le(&f[rhdb_funct::data_ufid]), QE_NO_UFID);
  EXPECT_EQ(std::memcmp(&f[rhdb_funct::subreq], &f[rhdb_funct::first_subreq], rhdb_subreq::len), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&f[rhdb_funct::sna_corr]), "t1");
  EXPECT_NE(co::bytes::load32le(&f[rhdb_funct::sna_seq_no]), 0u);
  Bytes d = rec(DB_RQD, 1, "", "SRV1");
  EXPECT_EQ(count(d, rhdb_domain::target_counts, RHDB_COUNT), 2);
  Bytes t = rec(DB_RQT, 1, "", "SRV1", "t2");
  EXPECT_EQ(load16le(&t[rhdb_target::report]), RHDB_NO_REPORT);
  EXPECT_EQ(load16le(&t[rhdb_target::pending_cmd]), RQ_NO_PENDING_CMD);
  EXPECT_TRUE(logged("KVXRQ102W")) << log();  // "nosuch" left out
  // Only the destination vector: nothing to save.
  EXPECT_TRUE(rec(DB_RQV, 1).empty());
}

TEST_F(RhptElement, ALongDestinationListAndAHeldRequestAndOtherVectorsSaved) {
  // Vector 18: one block of this server (NET1.NET1) naming T1 and T2, one of
  // NET2.SRV2 naming R1.
  Bytes v18(4, 0);
  store32le(&v18[0], 2);
  auto block = [&](const char* rgn, const char* ren, std::vector<const char*> targets) {
    Bytes b(20 + 8 * targets.size(), 0);
    co::bytes::field_put_padded(reinterpret_cast<char*>(&b[0]), 8, rgn, ' ');
    co::bytes::field_put_padded(reinterpret_cast<char*>(&b[8]), 8, ren, ' ');
    store32le(&b[16], static_cast<uint32_t>(targets.size()));
    for (size_t i = 0; i < targets.size(); ++i)
      co::bytes::field_put_padded(reinterpret_cast<char*>(&b[20 + 8 * i]), 8, targets[i], ' ');
    v18.insert(v18.end(), b.begin(), b.end());
  };
  block("NET1", "NET1", {"T1", "T2"});  // this server's own address
  block("NET2", "SRV2", {"R1"});
  Entry e = request(2, {});
  e.q().req_flags = RQ_FLAG_HELD;
  add_vector(e, V_DEST_BLOCKS, v18);
  add_vector(e, V_DET_DATA, Bytes(16, 0x5A));
  const uint16_t recid = hand_over(e);
  expect_exploded(recid, 2, RQ_HELD);
  auto local = list_names(DB_RQT, 2, "", "SRV1");
  std::sort(local.begin(), local.end());
  EXPECT_EQ(local, (std::vector<std::string>{"t1 129", "t2 129"}));
  EXPECT_EQ(list_names(DB_RQT, 2, "", "srv2"), (std::vector<std::string>{"r1 129"}));
  Bytes f = rec(DB_RQF, 2);
  EXPECT_EQ(load16le(&f[rhdb_funct::status]), RQ_HELD);
  EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_HELD), 3);
  EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_WAITING), 0);
  EXPECT_EQ(count(rec(DB_RQR, 2), rhdb_root::counts, RHDB_HELD), 1);
  // Vector 14 stays in the saved vectors; vector 18 does not.
  Bytes v = rec(DB_RQV, 2);
  ASSERT_FALSE(v.empty()) << log();
  EXPECT_EQ(co::bytes::load32le(&v[rhdb_qvector_at::length]), 4u + 16 + 4);
  EXPECT_EQ(load16le(&v[rhdb_qvector_at::vectors]), V_DET_DATA);
}

TEST_F(RhptElement, RequestsThatCannotBeExplodedAreRefusedAndLeaveNothing) {
  struct Case {
    const char* what;
    std::function<Entry(uint32_t)> make;
    const char* message;
  };
  const Case cases[] = {
      {"no destination", [&](uint32_t s) { return request(s, {}); }, "KVXRQ047W"},
      {"only undefined targets", [&](uint32_t s) { return request(s, {"nosuch"}); }, "KVXRQ102W"},
      {"a destination vector shorter than its count",
       [&](uint32_t s) {
         Entry e = request(s, {});
         Bytes v(4 + 64, 0);
         store16le(&v[0], 3);
         co::bytes::field_put(reinterpret_cast<char*>(&v[4]), 64, "t1");
         add_vector(e, V_TARGET_LIST, v);
         return e;
       },
       "KVXRQ092E"},
      {"address blocks past the end of the long destination list",
       [&](uint32_t s) {
         Entry e = request(s, {});
         Bytes v18(4 + 20, 0);
         store32le(&v18[0], 2);
         co::bytes::field_put_padded(reinterpret_cast<char*>(&v18[4]), 8, "NET1", ' ');
         store32le(&v18[4 + 16], 50);  // fifty targets announced, none there
         add_vector(e, V_DEST_BLOCKS, v18);
         return e;
       },
       "KVXRQ092E"},
      {"a request of another server without addresses",
       [&](uint32_t s) {
         Entry e = request(s, {"t1"});
         set_text(e.q().req_id.server, "srv2");
         return e;
       },
       "KVXRQ047W"},
  };
  uint32_t seq = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = count_in_log(c.message);
    Entry e = c.make(seq);
    const uint16_t recid = hand_over(e);
    EXPECT_EQ(element(recid), nullptr);
    EXPECT_EQ(record_status(recid), 0);
    EXPECT_FALSE(has_root(seq));
    EXPECT_GT(count_in_log(c.message), before) << log();
    ++seq;
  }
  EXPECT_EQ(count_in_log("KVXRQ035E"), std::size(cases));
}

TEST_F(RhptElement, APlanBecomesAFunctionPerEntryWithDestinations) {
  std::vector<PlanEntry> entries = {
      {"INST1", Q_INSTALL_REQ, 0, {"t1", "r1"}, "", {}},
      {"NODEST", Q_INSTALL_REQ, 0, {}, "", {}},
      {"SEND1", QE_TYPE_FETCH, RR_SEND, {"$(TARGETLIST)"}, "", vector_chain(V_DET_DATA, Bytes(8, 1))},
  };
  Entry e = plan_request(20, "PLAN.ONE", encode_plan(entries, 8));
  add_targets(e, {"t2"});
  const uint16_t recid = hand_over(e);
  expect_exploded(recid, 20);
  Bytes root = rec(DB_RQR, 20);
  EXPECT_EQ(load16le(&root[rhdb_root::type]), Q_EXECPLAN_REQ);
  EXPECT_EQ(load16le(&root[rhdb_root::plan_severity]), 8);
  EXPECT_STREQ(reinterpret_cast<const char*>(&root[rhdb_root::object_name]), "PLAN.ONE");
  // The entry without destinations makes no function, and the root counts
  // the two functions there are.
  EXPECT_EQ(count(root, rhdb_root::counts, RHDB_COUNT), 2);
  EXPECT_EQ(list_names(DB_RQF, 20), (std::vector<std::string>{"INST1 33", "SEND1 33"}));
  EXPECT_EQ(list_names(DB_RQT, 20, "SEND1", "SRV1"), (std::vector<std::string>{"t2 33"}));
  // A send without a source takes the request's originator.
  Bytes send = rec(DB_RQF, 20, "SEND1");
  EXPECT_STREQ(reinterpret_cast<const char*>(&send[rhdb_funct::source]), "t1");
  // The plan entry's vectors are saved behind the entry's own.
  Bytes v = rec(DB_RQV, 20, "SEND1");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(load16le(&v[rhdb_qvector_at::vectors]), V_DET_DATA);
  EXPECT_TRUE(rec(DB_RQV, 20, "INST1").empty());
  EXPECT_TRUE(logged("KVXRQ047W")) << log();
}

TEST_F(RhptElement, PlansThatCannotBeExplodedAreRefusedWholeAndTheTaskGoesOn) {
  Bytes good = encode_plan({{"A", Q_INSTALL_REQ, 0, {"t1"}, "", {}}});
  Bytes truncated = good;
  truncated.resize(RQ_PLN_ENVELOPE_LEN + 100);
  PlanEntry long_vectors{"V", Q_INSTALL_REQ, 0, {"t1"}, "", vector_chain(V_DET_DATA, Bytes(8, 1))};
  long_vectors.vector_len = 4000;
  PlanEntry broken_chain{"C", Q_INSTALL_REQ, 0, {"t1"}, "", Bytes{0, 14, 0, 0x40, 1, 2}};
  // The record of the first entry, damaged in place.
  auto damaged = [&](const std::function<void(uint8_t*)>& damage) {
    Bytes file = good;
    damage(&file[RQ_PLN_ENVELOPE_LEN]);
    return file;
  };
  Bytes huge_vectors = damaged([](uint8_t* r) { co::bytes::store32be(r + rq_pln::vector_len, 70000); });
  huge_vectors.resize(huge_vectors.size() + 70000, 0);
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  const Case cases[] = {
      {"no entry has destinations", encode_plan({{"A", Q_INSTALL_REQ, 0, {}, "", {}}}), "KVXRQ047W"},
      {"a retrieve without source and no focal point",
       encode_plan({{"A", Q_INSTALL_REQ, 0, {"t1"}, "", {}}, {"R", QE_TYPE_FETCH, RR_RETRIEVE, {"t1"}, "", {}}}),
       "KVXRQ113E"},
      {"a file cut short", truncated, "KVXRQ049E"},
      {"an envelope cut short", Bytes(100, 0), "KVXRQ049E"},
      {"vectors running past the end", encode_plan({long_vectors}), "KVXRQ049E"},
      {"a vector chain without its end", encode_plan({broken_chain}), "KVXRQ049E"},
      {"a vector length above 65535", huge_vectors, "KVXRQ049E"},
      {"33 conditioned entries", damaged([](uint8_t* r) { co::bytes::store16be(r + rq_pln::block, 33); }),
       "KVXRQ049E"},
      {"a destination without its end", damaged([](uint8_t* r) { std::memset(r + rq_pln::dests, 'x', 64); }),
       "KVXRQ049E"},
      {"a condition without its end", damaged([](uint8_t* r) { std::memset(r + rq_pln::cond, 'y', 256); }),
       "KVXRQ049E"},
      {"an entry of no plan function", damaged([](uint8_t* r) { co::bytes::store16be(r + 16 + rhdb_subreq::type, 99); }),
       "KVXRQ049E"},
  };
  uint32_t seq = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = count_in_log(c.message);
    Entry e = plan_request(seq, "PLAN.N" + std::to_string(seq), c.file);
    const uint16_t recid = hand_over(e);
    EXPECT_EQ(element(recid), nullptr);
    EXPECT_FALSE(has_root(seq));
    EXPECT_GT(count_in_log(c.message), before) << log();
    ++seq;
  }
  Entry unknown = plan_request(seq, "PLAN.NOT.THERE", good);
  co_dot_to_glob(ctx(), &unknown.q().dc_names.stored_name.glob, "PLAN.NOT.CATALOGUED");
  EXPECT_EQ(element(hand_over(unknown)), nullptr);
  EXPECT_TRUE(logged("KVXRQ051E")) << log();
  // The task still explodes what is sound.
  Entry sound = plan_request(++seq, "PLAN.GOOD", good);
  expect_exploded(hand_over(sound), seq);
}

TEST_F(RhptElement, ElementsOfUnknownCategoryOrStatusAreRefusedNotFatal) {
  struct Case {
    uint16_t category, status;
  };
  const Case cases[] = {{7, RQ_NOT_STARTED}, {QE_REQUEST, 99}, {QE_COMMAND, RQ_EXPLODING}};
  uint32_t seq = 40;
  for (const Case& c : cases) {
    Entry e = request(seq++, {"t1"});
    e.q().category = c.category;
    const uint16_t recid = hand_over(e, c.status);
    EXPECT_EQ(element(recid), nullptr) << c.category << " " << c.status;
    EXPECT_EQ(record_status(recid), 0);
  }
  EXPECT_EQ(count_in_log("KVXRQ035E"), std::size(cases));
  Entry sound = request(seq, {"t1"});
  expect_exploded(hand_over(sound), seq);
}

TEST_F(RhptElement, ARestartFindsItsTreeOnlyWhenRecovering) {
  // Exploded held, then handed over again in 18 as after a restart: done.
  Entry held = request(50, {"t1"});
  held.q().req_flags = RQ_FLAG_HELD;
  expect_exploded(hand_over(held), 50, RQ_HELD);
  Entry again = request(50, {"t1"});
  again.q().req_flags = RQ_FLAG_HELD;
  const uint16_t recid = hand_over(again, RQ_EXPLODING);
  expect_exploded(recid, 50, RQ_HELD);
  EXPECT_TRUE(logged("KVXRQ036I")) << log();
  EXPECT_FALSE(logged("KVXRQ054E"));
  // The same request handed over new (17): a duplicate, refused.
  Entry dup = request(50, {"t1"});
  const uint16_t dup_recid = hand_over(dup);
  EXPECT_EQ(element(dup_recid), nullptr);
  EXPECT_TRUE(logged("KVXRQ054E")) << log();
  EXPECT_TRUE(has_root(50));  // the first one's tree stays
}

TEST_F(RhptElement, TheObjectNameFollowsTypeAndFlags) {
  DC_NAMES n{};
  co_dot_to_glob(ctx(), &n.fetch_name, "FETCH.NAME");
  co_dot_to_glob(ctx(), &n.stored_name.glob, "STORED.NAME");
  co_dot_to_glob(ctx(), &n.delete_name, "DELETE.NAME");
  co::bytes::field_put(n.third_file.name, "/tmp/file");
  dc_glob explicit_name{};
  co_dot_to_glob(ctx(), &explicit_name, "EXPLICIT.NAME");
  struct Case {
    uint16_t type;
    uint32_t flags;
    const dc_glob* given;
    const char* name;
  };
  const Case cases[] = {
      {Q_DELETE_REQ, RR_UNCAT_DELETE, nullptr, "/tmp/file"},
      {Q_DELETE_REQ, 0, nullptr, "DELETE.NAME"},
      {QE_TYPE_FETCH, RR_SEND, nullptr, "FETCH.NAME"},
      {QE_TYPE_FETCH, RR_SEND | RR_RETRIEVE, &explicit_name, "FETCH.NAME"},
      {QE_TYPE_FETCH, RR_RETRIEVE, &explicit_name, "EXPLICIT.NAME"},
      {QE_TYPE_FETCH, RR_RETRIEVE, nullptr, "FETCH.NAME"},
      {QE_TYPE_FETCH, RR_UNCAT_SEND, nullptr, "/tmp/file"},
      {Q_INITIATE_REQ, RR_UNCAT_INITIATE, nullptr, "/tmp/file"},
      {Q_INSTALL_REQ, 0, nullptr, "STORED.NAME"},
  };
  for (const Case& c : cases) {
    char name[256];
    std::memset(name, 'x', sizeof name);
    set_glob_dot(ctx(), &n, name, c.type, c.flags, c.given);
    EXPECT_STREQ(name, c.name) << c.type << " " << c.flags;
  }
}

}  // namespace
}  // namespace rhpt_test

namespace rhpt_test {
namespace {

// The open-connection-window request that follows a close request, with the
// real scheduler holding its target control table.
class RhptOpenConn : public RhptElement {
 protected:
  void SetUp() override {
    RhptElement::SetUp();
    if (IsSkipped()) return;
    const size_t started = count_in_log("KVXSH001I");
    ASSERT_EQ(sched_.spawn(rhmn_test::bin() + "/kvxschd", {}), 0);
    ASSERT_TRUE(rhmn_test::wait_until([&] { return count_in_log("KVXSH001I") > started; })) << log();
    // The user whose next sequence number the open request takes.
    USER_DEFINITION user{};
    co::bytes::field_put(user.name, "USER1");
    const char* key = user.name;
    ASSERT_EQ(db_put(ctx(), DB_USR, 1, &key, &user, sizeof user), 0);
  }
  void TearDown() override {
    if (sched_.pid() > 0) {
      co_set_signal(ctx(), EV_SHUT, 4);
      int code = 0;
      if (sched_.wait(10000, code) != 0) sched_.terminate();
    }
    RhptElement::TearDown();
  }
  Entry close_request(uint32_t seq, uint16_t recursion) {
    Entry e = request(seq, {"t1"}, Q_CLOSE_CONN_WIN_REQ);
    e.q().req_id.recursion_no = recursion;
    e.q().sched_date_time = {{2030, 5, 6}, {17, 0, 0, 0}};
    e.q().type_data[0] = 0x08;
    return e;
  }
  std::vector<Bytes> input_entries() {
    std::vector<Bytes> out;
    Bytes buf(QE_MAX_LEN);
    for (uint16_t recid = SECQ_START;;) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(ctx(), rq_tws(ctx())->ipt_q, buf.data(), &len, &recid, nullptr) != 0) break;
      out.emplace_back(buf.begin(), buf.begin() + len);
    }
    return out;
  }
  const TGT_CONFIG* tct_entry(const char* name) {
    SW_HANDLE h{};
    if (sw_open(ctx(), &h) != 0 || sw_lock(ctx(), &h) != 0) return nullptr;
    const TGT_CONFIG* t = sw_find_target(ctx(), &h, name);
    sw_unlock(ctx(), &h);
    sw_close(ctx(), &h);
    return t;
  }

  plat::Process sched_;
};

TEST_F(RhptOpenConn, TheFirstCloseMakesNothingALaterOneQueuesTomorrowsOpen) {
  Entry first = close_request(60, 1);
  const ORD_ELEM* e = element(hand_over(first));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, RQ_WAIT_FOR_SCHED);
  EXPECT_TRUE(input_entries().empty());

  // A later instance, as its explosion leaves it in hand.
  Entry later = close_request(61, 2);
  std::memcpy(rq_tws(ctx())->first_entry, later.buf.data(), later.buf.size());
  rhpt(ctx())->entry_len = later.size(ctx());
  ASSERT_EQ(rq_gen_open_conn(ctx()), 0) << log();
  auto queued = input_entries();
  ASSERT_EQ(queued.size(), 1u);
  const auto* open = reinterpret_cast<const QUEUE_ENTRY*>(queued[0].data());
  EXPECT_EQ(queued[0].size(), QE_EMPTY_LEN + 72);
  EXPECT_EQ(open->type, Q_OPEN_CONN_WIN_REQ);
  EXPECT_EQ(open->category, QE_REQUEST);
  EXPECT_EQ(open->status, RQ_NOT_STARTED);
  EXPECT_EQ(open->req_id.recursion_no, 0);
  EXPECT_NE(open->req_id.seq_no, 61u);  // the user's next number
  EXPECT_GT(open->req_id.seq_no, 0u);
  EXPECT_EQ(open->exec_time_wnd.notaft.date.year, 2030);
  EXPECT_EQ(open->exec_time_wnd.notaft.time.hour, 17);
  mrx_date today;
  mrx_time now;
  co_date_time(ctx(), &today, &now);
  EXPECT_NE(std::memcmp(&open->exec_time_wnd.notbef.date, &today, sizeof today), 0);
  EXPECT_EQ(std::memcmp(&open->sched_date_time, &open->exec_time_wnd.notbef, 8), 0);
  EXPECT_EQ(load16le(open->type_data), 5);  // the outstanding flag of the close request
  EXPECT_STREQ(open->originator, "SRV1");
  const TGT_CONFIG* t = tct_entry("t1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::memcmp(&t->open_req, &open->req_id, sizeof open->req_id), 0);
  EXPECT_EQ(t->close_req.seq_no, 61u);
  EXPECT_EQ(t->close_req.recursion_no, 2);
}

TEST_F(RhptOpenConn, ACloseWithoutTargetOrOfAnUnknownTargetGeneratesNothing) {
  Entry no_target = close_request(62, 2);
  rq_del_v_vector(ctx(), &no_target.q(), no_target.cap(), V_TARGET_LIST);
  std::memcpy(rq_tws(ctx())->first_entry, no_target.buf.data(), no_target.buf.size());
  rhpt(ctx())->entry_len = no_target.size(ctx());
  EXPECT_EQ(rq_gen_open_conn(ctx()), RQ_RC_FAILED);
  EXPECT_TRUE(logged("KVXRQ176E")) << log();
  EXPECT_TRUE(input_entries().empty());
}

}  // namespace
}  // namespace rhpt_test
