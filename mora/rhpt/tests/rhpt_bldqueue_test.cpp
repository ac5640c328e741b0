// The scheduler entry of one function for one destination, built from the
// records of a really exploded request: the common part, the fetch and
// store roads by pending command (a broken file-id rule fails the
// destination instead of ending the task), the catalog checks of an
// install and its corequisites, and the next instance of a recurring
// request.
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq_rhdb_io.h"
#include "mora/rhpt/tests/rhpt_testenv.h"

namespace rhpt_test {
namespace {

class RhptBldQueue : public RhptElement {
 protected:
  // Explodes a request for t1 and keeps its root, function and target.
  void explode(Entry e, uint32_t seq) {
    recid_ = hand_over(e);
    expect_exploded(recid_, seq);
    root_ = rec(DB_RQR, seq);
    fn_ = rec(DB_RQF, seq);
    trg_ = rec(DB_RQT, seq, "", "SRV1", "t1");
    ASSERT_FALSE(root_.empty() || fn_.empty() || trg_.empty()) << log();
  }
  uint16_t build(uint16_t dest = RQ_DEST_LOCAL) {
    fail_ = {};
    return rq_bld_queue(ctx(), &out_.q(), root_.data(), fn_.data(), trg_.data(), nullptr, dest, &fail_);
  }
  void set_pending(uint16_t pending, uint16_t type, bool data_ufid, bool int_ufid) {
    store16le(&fn_[rhdb_funct::pending_cmd], pending);
    store16le(&fn_[rhdb_funct::type], type);
    store32le(&fn_[rhdb_funct::data_ufid], data_ufid ? 7 : QE_NO_UFID);
    store32le(&fn_[rhdb_funct::int_source_ufid], int_ufid ? 8 : QE_NO_UFID);
  }
  dc_glob* coreq(size_t i) {
    return reinterpret_cast<dc_glob*>(&fn_[rhdb_funct::subreq + rhdb_subreq::type_data + i * sizeof(dc_glob)]);
  }

  Bytes root_, fn_, trg_;
  uint16_t recid_ = 0;
  Entry out_{QE_REQUEST, Q_INSTALL_REQ};
  RQ_FAIL_INFO fail_{};
};

TEST_F(RhptBldQueue, AnInstallEntryCarriesTheFunctionAndItsTarget) {
  Entry e = request(1, {"t1"});
  e.q().submitted = {{2021, 2, 3}, {4, 5, 6, 0}};
  explode(e, 1);
  ASSERT_EQ(build(), 0) << log();
  const QUEUE_ENTRY& q = out_.q();
  EXPECT_EQ(q.ng_kind, 4);
  EXPECT_EQ(q.ng_values[0], QE_NO_UFID);
  EXPECT_EQ(q.ng_values[9], QE_NO_UFID);
  EXPECT_EQ(q.status, 1);
  EXPECT_EQ(q.category, QE_REQUEST);
  EXPECT_EQ(q.type, Q_INSTALL_REQ);
  EXPECT_EQ(q.local_origin, 1);
  EXPECT_EQ(co::bytes::field_get(q.destination, 64), "t1");
  EXPECT_EQ(co::bytes::field_get(q.user, 16), "USER1");
  EXPECT_EQ(q.req_id.seq_no, 1u);
  EXPECT_EQ(q.dc_names.data_ufid.file_id, QE_NO_UFID);
  // The object type of the catalog entry goes into the install's data.
  EXPECT_EQ(co::bytes::load32le(q.type_data + 472), 0u);
  // No saved vectors: the address list is the only vector.
  auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), &out_.q(), QE_MAX_LEN, V_ADDRESS_LIST));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(load16le(v + 80), 1);
  EXPECT_EQ(co::bytes::field_get(reinterpret_cast<const char*>(v + 84 + 20), 8), "T1");
}

TEST_F(RhptBldQueue, CommonPartWithoutSavedVectorsEndsAtTheFixedPart) {
  explode(request(2, {"t1"}), 2);
  bld_queue_com(ctx(), &out_.q(), fn_.data(), root_.data());
  EXPECT_EQ(load16le(out_.buf.data() + QE_FIXED_LEN), CO_V_END);
  EXPECT_EQ(load16le(out_.buf.data() + QE_FIXED_LEN + 2), 0);
  // The submit time is the function's, not the moment of building.
  EXPECT_EQ(std::memcmp(&out_.q().submitted, &fn_[rhdb_funct::submitted], 8), 0);
}

// The roads of fetch and store functions by pending command and file ids:
// a file id where none may be (or none where one must be) fails this
// destination with 47 and a sense code, the task goes on.
TEST_F(RhptBldQueue, FetchAndStoreRoadsKeepTheirFileIdRules) {
  explode(request(3, {"t1"}), 3);
  const Bytes fn = fn_;
  struct Case {
    const char* what;
    uint16_t pending, type;
    bool data, int_src;
    uint16_t rc;
    uint16_t out_type;
  } cases[] = {
      {"store with its data file", RQ_FETCH_PROCESSED, QE_TYPE_STORE, true, false, 0, QE_TYPE_STORE},
      {"store without a data file", RQ_FETCH_PROCESSED, QE_TYPE_STORE, false, false, RQ_RC_COND_FAILED, 0},
      {"store with an int-source file", RQ_FETCH_PROCESSED, QE_TYPE_STORE, true, true, RQ_RC_COND_FAILED, 0},
      {"source fetch holding a file", RQ_NO_PENDING_CMD, QE_TYPE_STORE, true, false, RQ_RC_COND_FAILED, 0},
      {"STS fetch without int-source file", RQ_STS_FETCH_READY, QE_TYPE_FETCH, false, false, RQ_RC_COND_FAILED, 0},
      {"unknown pending command", 3, QE_TYPE_FETCH, false, false, RQ_RC_INVALID, 0},
  };
  for (const Case& c : cases) {
    fn_ = fn;
    set_pending(c.pending, c.type, c.data, c.int_src);
    EXPECT_EQ(build(), c.rc) << c.what << log();
    if (c.rc == RQ_RC_COND_FAILED) {
      EXPECT_EQ(fail_.error, 0x08380024u) << c.what;
      EXPECT_EQ(co::bytes::field_get(fail_.target, 64), "t1") << c.what;
    }
    if (c.rc == 0) {
      EXPECT_EQ(out_.q().type, c.out_type) << c.what;
    }
  }
  EXPECT_TRUE(logged("KVXRQ204E")) << log();
}

// A store whose file ids break its road, as the tree holds it: the
// destination's failure report is addressed to it and ends its record
// with the sense code, though the entry was left before its address.
TEST_F(RhptBldQueue, AStoreBreakingItsFileIdRuleEndsItsDestinationWithItsFailure) {
  explode(request(4, {"t1"}), 4);
  set_pending(RQ_FETCH_PROCESSED, QE_TYPE_STORE, false, false);
  store16le(&trg_[rhdb_target::type], QE_TYPE_STORE);
  ASSERT_EQ(rq_rhdb::put(ctx(), DB_RQF, fn_), DBE_REPLACED);
  ASSERT_EQ(rq_rhdb::put(ctx(), DB_RQT, trg_), DBE_REPLACED);
  ASSERT_EQ(build(), RQ_RC_COND_FAILED) << log();
  // The function's part of the failure, as the scan adds it.
  std::memcpy(&fail_.req_id, fn_.data(), sizeof fail_.req_id);
  std::memcpy(fail_.function, &fn_[88], sizeof fail_.function);
  uint16_t more = 0;
  rq_fail_req_rpt(ctx(), &out_.q(), recid_, &fail_, &more, 0);
  const Bytes t1 = rec(DB_RQT, 4, "", "SRV1", "t1");
  ASSERT_FALSE(t1.empty());
  EXPECT_EQ(load16le(&t1[rhdb_target::status]), RQ_COMPLETED_NOK) << log();
  EXPECT_EQ(co::bytes::load32le(&t1[rhdb_target::error_code]), 0x08380024u);
  EXPECT_EQ(load16le(&rec(DB_RQR, 4)[rhdb_root::status]), RQ_COMPLETED_NOK);
}

// A fetch that this server originated fails as the store of the file it
// fetched: the store report ends its destination and the request completes
// with the failure, its waiting count at 0 (a fetch report with an error
// would take the fetch off the waiting ones a second time).
TEST_F(RhptBldQueue, AFailedFetchOfThisServerIsReportedAsAStoreAndCompletesTheRequest) {
  explode(request(9, {"t1"}), 9);
  store16le(&fn_[rhdb_funct::type], QE_TYPE_FETCH);
  store16le(&trg_[rhdb_target::type], QE_TYPE_FETCH);
  auto* fetched = reinterpret_cast<dc_glob*>(&fn_[rhdb_funct::subreq + offsetof(DC_NAMES, fetch_name)]);
  co_init_glob(ctx(), fetched);
  co_dot_to_glob(ctx(), fetched, "FETCHED.FILE.NINE");
  ASSERT_EQ(rq_rhdb::put(ctx(), DB_RQF, fn_), DBE_REPLACED);
  ASSERT_EQ(rq_rhdb::put(ctx(), DB_RQT, trg_), DBE_REPLACED);
  std::memcpy(&fail_.req_id, fn_.data(), sizeof fail_.req_id);
  std::memcpy(fail_.function, &fn_[88], sizeof fail_.function);
  co::bytes::field_put(fail_.server, "SRV1");
  co::bytes::field_put(fail_.target, "t1");
  fail_.error = 0x08380024;
  fail_.det_flag = 0xFFFF;
  uint16_t more = 0;
  rq_fail_req_rpt(ctx(), &out_.q(), recid_, &fail_, &more, 0);
  EXPECT_EQ(more, 1);
  const Bytes t1 = rec(DB_RQT, 9, "", "SRV1", "t1");
  ASSERT_FALSE(t1.empty());
  EXPECT_EQ(load16le(&t1[rhdb_target::status]), RQ_COMPLETED_NOK) << log();
  EXPECT_EQ(co::bytes::load32le(&t1[rhdb_target::error_code]), 0x08380024u);
  const Bytes root = rec(DB_RQR, 9);
  EXPECT_EQ(load16le(&root[rhdb_root::status]), RQ_COMPLETED_NOK);
  EXPECT_EQ(load16le(&root[rhdb_root::counts + 2 * RHDB_WAITING]), 0);
}

TEST_F(RhptBldQueue, AnStsFetchGoesToTheIntermediateServerWithAnOpenWindow) {
  explode(request(4, {"t1"}), 4);
  set_pending(RQ_STS_FETCH_READY, QE_TYPE_FETCH, false, true);
  co::bytes::field_put(reinterpret_cast<char*>(&fn_[rhdb_funct::int_source_server]), 64, "srv2");
  ASSERT_EQ(build(), 0) << log();
  const QUEUE_ENTRY& q = out_.q();
  EXPECT_EQ(q.type, QE_TYPE_FETCH);
  EXPECT_TRUE(q.flags & 0x400);
  EXPECT_EQ(co::bytes::field_get(q.destination, 64), "srv2");
  EXPECT_EQ(q.exec_time_wnd.notbef.date.year, 0);
  EXPECT_EQ(q.exec_time_wnd.notaft.date.year, 0xFFFF);
}

TEST_F(RhptBldQueue, AnInstallChecksItsObjectAndCorequisitesInTheCatalog) {
  explode(request(5, {"t1"}), 5);
  catalogue("CO.REQ.ONE", dir() / "coreq1");
  catalogue("CO.REQ.TWO", dir() / "coreq2");
  catalogue("PACKED.ONE", dir() / "packed", 1);
  const Bytes fn = fn_;
  auto with_coreqs = [&](std::vector<const char*> names) {
    fn_ = fn;
    for (size_t i = 0; i < 6; ++i) {
      co_init_glob(ctx(), coreq(i));
      if (i < names.size()) co_dot_to_glob(ctx(), coreq(i), names[i]);
    }
  };
  // Two corequisites, the third empty: both checked, the rest cleared.
  with_coreqs({"CO.REQ.ONE", "CO.REQ.TWO"});
  std::memset(coreq(3)->text, 'x', 4);
  EXPECT_EQ(build(), 0) << log();
  EXPECT_EQ(coreq(3)->offset[0], DC_GLOB_NONE);
  EXPECT_EQ(coreq(3)->text[0], '\0');

  struct Case {
    const char* what;
    std::vector<const char*> coreqs;
    const char* object;
    uint32_t sense;
    const char* message;
  } cases[] = {
      {"corequisite not catalogued", {"CO.REQ.ONE", "NOT.THERE"}, "SOFT.WARE.ONE", 0x089A0001, "KVXRQ093E"},
      {"object catalogued compressed", {}, "PACKED.ONE", 0x08380008, "KVXRQ133E"},
      {"object not catalogued", {}, "NO.SUCH.THING", 0x089A0001, "KVXRQ093E"},
  };
  for (const Case& c : cases) {
    with_coreqs(c.coreqs);
    auto* name = reinterpret_cast<dc_glob*>(&fn_[rhdb_funct::subreq + offsetof(DC_NAMES, stored_name) + 10]);
    co_init_glob(ctx(), name);
    co_dot_to_glob(ctx(), name, c.object);
    EXPECT_EQ(build(), RQ_RC_COND_FAILED) << c.what;
    EXPECT_EQ(fail_.error, c.sense) << c.what;
    EXPECT_TRUE(logged(c.message)) << c.what;
  }
}

// A resolved name reaches every record of the function, and the root of a
// single request.
TEST_F(RhptBldQueue, ANewGlobalNameReachesEveryRecordOfTheFunction) {
  explode(request(7, {"t1", "t2", "r1"}), 7);
  ASSERT_EQ(rq_chg_gname(ctx(), "NEW.NAME.SEVEN", root_.data(), fn_.data()), 0) << log();
  auto name_at = [](const Bytes& r, size_t at) { return std::string(reinterpret_cast<const char*>(&r[at])); };
  for (auto [server, target] : {std::pair{"SRV1", "t1"}, {"SRV1", "t2"}, {"srv2", "r1"}})
    EXPECT_EQ(name_at(rec(DB_RQT, 7, "", server, target), rhdb_target::object_name), "NEW.NAME.SEVEN") << target;
  for (const char* server : {"SRV1", "srv2"})
    EXPECT_EQ(name_at(rec(DB_RQD, 7, "", server), rhdb_domain::object_name), "NEW.NAME.SEVEN") << server;
  EXPECT_EQ(name_at(rec(DB_RQR, 7), rhdb_root::object_name), "NEW.NAME.SEVEN");
}

TEST_F(RhptBldQueue, TheNextInstanceTakesTheRootsRecursion) {
  explode(request(6, {"t1"}), 6);
  auto* command = reinterpret_cast<QUEUE_ENTRY*>(rhpt(ctx())->work_entry);
  std::memcpy(command->type_data, &root_[0], sizeof(::req_id));
  // Recursion type 0 in the exploded root: no instance, and no message.
  const std::string before = log();
  EXPECT_EQ(rq_build_entry(ctx()), RQ_RC_FAILED);
  EXPECT_EQ(log(), before);

  store16le(&root_[rhdb_root::rec_type], 2);
  std::memcpy(&root_[rhdb_root::sched_block + 59], "\x01\x02\x03", 3);
  ASSERT_EQ(rq_rhdb::put(ctx(), DB_RQR, root_), DBE_REPLACED);
  ASSERT_EQ(rq_build_entry(ctx()), 0) << log();
  const QUEUE_ENTRY* next = rhpt_entry(ctx());
  EXPECT_EQ(next->status, 17);
  EXPECT_EQ(next->rec_type, 2);
  EXPECT_EQ(std::memcmp(next->rec_time_interval, "\x01\x02\x03", 3), 0);
  EXPECT_EQ(next->req_id.seq_no, 6u);
  EXPECT_EQ(next->dc_names.data_ufid.file_id, QE_NO_UFID);

  const ::req_id gone = rhmn_test::make_id("USER1", "SRV1", 99);
  std::memcpy(command->type_data, &gone, sizeof gone);
  EXPECT_EQ(rq_build_entry(ctx()), RQ_RC_FAILED);
  EXPECT_TRUE(logged("KVXRQ053E")) << log();
}

}  // namespace
}  // namespace rhpt_test
