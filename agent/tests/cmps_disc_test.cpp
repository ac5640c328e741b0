// The disconnected road: requests queued and acknowledged, run when due
// without the server, their reports queued and delivered at a later
// session; expiry, validation and order; a processor stopped by shutdown.
#include <fstream>

#include "agent/tests/cmps_testenv.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"

namespace cmps_test {
namespace {

class CmpsDiscTest : public CmpsTest {
 protected:
  // Starts again as a restarted process does (the queues stay open).
  uint16_t restart() {
    shutdown_daca(cm(), 0);
    uint16_t first = 0;
    return initialize_daca(cm(), 0, 0, &first);
  }
  // The calls of the scripted install driver for the first change file.
  int driver_calls() {
    int n = 0;
    std::ifstream(work("kvxtdrv.calls0")) >> n;
    return n;
  }
  CO_QUEUE_REC* cdrq() { return cmps_keep(cm()).cdrq; }
  CO_QUEUE_REC* crq() { return cmps_keep(cm()).crq; }
  // Queued reports, delivered at the next session on an open window that
  // asks for them.
  std::vector<std::vector<uint8_t>> deliver_queue() {
    Req open(OPEN_CONN_WIN_REQ, 900);
    open.rec[CMPS_RQ_DATA] = 1;
    requests_ = {open};
    const size_t before = peer().exchanges().size();
    EXPECT_EQ(restart(), 0);
    EXPECT_EQ(mobc_session(cm(), 0), kXport);
    std::vector<std::vector<uint8_t>> out;
    const auto ex = peer().exchanges();
    for (size_t i = before; i < ex.size(); ++i)
      if ((ex[i].code == rb_code('P', 'R') && rpt16(ex[i].sent, CMPS_RQ_TYPE) != 39) || ex[i].code == RB_ADD_ENTRY)
        out.push_back(ex[i].sent);
    return out;
  }
  Req due_request(uint16_t type, uint16_t token, int due_in_seconds) {
    Req r(type, token);
    r.disconnected();
    r.at_offset(cm(), CMPS_RQ_DUE, due_in_seconds);
    return r;
  }
  // A due disconnected install of APP.LOCAL run straight through the
  // request manager, as the queue runs it, its report queued: what the
  // next session delivers.
  std::vector<std::vector<uint8_t>> run_disconnected_install(uint16_t token) {
    Req install = due_request(INSTALL_REQ, token, -60);
    dc_glob name;
    co_dot_to_glob(ctx(), &name, "APP.LOCAL");
    std::memcpy(install.rec.data() + 1522, &name, sizeof name);
    uint8_t* block = w()->daca_req;
    std::memset(block, 0, DACA_BLOCK_LEN);
    bytes::store16le(block + CMPS_BLK_TOGEN, token);
    bytes::store32le(block + CMPS_BLK_TOGEN + 4, 1);
    bytes::store16le(block + CMPS_BLK_REQLEN, static_cast<uint16_t>(install.rec.size()));
    std::memcpy(block + CMPS_BLK_REQ, install.rec.data(), install.rec.size());
    bytes::store32le(block + CMPS_BLK_REQ + CMPS_RQ_FLAGS, CMPS_DISCONNECTED);
    EXPECT_EQ(request_manager(cm()), 0);
    EXPECT_EQ(send_report(cm()), 0);
    return deliver_queue();
  }
};

TEST_F(CmpsDiscTest, DownloadedTwiceIsQueuedOnceAndAcknowledgedTwice) {
  ASSERT_EQ(init(), 0);
  Req later = due_request(INSTALL_REQ, 30, 3600);
  requests_ = {later};
  pr_rcs_ = {kXport};  // the link breaks before the acknowledgement arrives
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  EXPECT_EQ(w()->drs.token, 30);
  requests_ = {later};
  ASSERT_EQ(restart(), 0);
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  EXPECT_EQ(queue_count(cdrq()), 1u);
  EXPECT_EQ(w()->drs.generation, 0u) << "acknowledged: DRS cleared";
  const auto r = reports();
  ASSERT_EQ(r.size(), 2u);
  for (const auto& ack : r) EXPECT_EQ(rpt16(ack, CMPS_RQ_TYPE), 17);
  EXPECT_NE(bytes::load32le(r[0].data() + CMPS_RPT_REQ + CMPS_RQ_DID), 0u) << "a distribution id";
  EXPECT_EQ(queue_count(crq()), 0u) << "not due yet: not run, no report";
  // Queued before the DRS was saved (a crash between the two): a resend is
  // only acknowledged.
  w()->drs = DRS{};
  requests_ = {later};
  ASSERT_EQ(restart(), 0);
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  EXPECT_EQ(queue_count(cdrq()), 1u);
}

TEST_F(CmpsDiscTest, DueOrderExpiryAndValidationDecideWhatRuns) {
  ASSERT_EQ(init(), 0);
  Req later = due_request(ACTIVATE_REQ, 41, 3600);
  Req expired_later = due_request(ACTIVATE_REQ, 42, 7200);
  expired_later.at_offset(cm(), CMPS_RQ_EXPIRY, -60);
  requests_ = {expired_later, later};
  ASSERT_EQ(mobc_session(cm(), 0), kXport);
  // The first entry is not due: nothing behind it is looked at, not even an
  // entry that has expired.
  EXPECT_EQ(queue_count(cdrq()), 2u);
  EXPECT_FALSE(logged("KVXCM658E"));

  // Now due: one expired today with its hour not set, one due that fails
  // validation (its change file is not catalogued), one due that runs.
  Req expired_today = due_request(ACTIVATE_REQ, 43, -120);
  expired_today.at_offset(cm(), CMPS_RQ_EXPIRY, 0);
  expired_today.rec[CMPS_RQ_EXPIRY + 4] = 0xFF;  // hour not set
  Req invalid = due_request(INSTALL_REQ, 44, -90);
  // The one that runs is an activate that asks for a quiesced target: it
  // runs and fails at once, as not quiesced.
  Req runs_now = due_request(ACTIVATE_REQ, 45, -60);
  runs_now.set16(CMPS_RQ_DATA, 16);
  runs_now.set16(CMPS_RQ_DISC_MODE, 1 | CMPS_CLI_GENERATED);
  requests_ = {expired_today, invalid, runs_now};
  ASSERT_EQ(restart(), 0);
  ASSERT_EQ(mobc_session(cm(), 0), kXport);
  EXPECT_TRUE(logged("KVXCM658E"));
  EXPECT_TRUE(logged("KVXCM659E"));
  EXPECT_EQ(queue_count(cdrq()), 2u) << "the two entries due later stay";
  EXPECT_EQ(count_in_log("KVXCM107E"), 1u);
  const auto q = deliver_queue();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(cm_of(q[0]), "3 0838/0009") << "expired";
  EXPECT_EQ(q[1].size() >= CMPS_RPT_REQ + CMPS_RQ_MIN, true);
  EXPECT_EQ(rpt16(q[1], CMPS_RQ_DATA), 3) << "invalid: nothing attempted";
  EXPECT_NE(rpt16(q[1], CMPS_RQ_DATA + 4), 0) << "with the senses of the failed check";
  EXPECT_EQ(cm_of(q[2]), "2 0838/001A") << "run";
  EXPECT_EQ(rpt16(q[2], CMPS_RQ_TYPE), 20);
  EXPECT_EQ(rpt16(q[2], CMPS_RQ_UNSOL), 3) << "CLI-generated";
  EXPECT_EQ(queue_count(crq()), 0u);
}

TEST_F(CmpsDiscTest, InstallTokenDefinitionsAreQueuedBeforeItsReport) {
  put_tokens(DB_PRM, "ws1", {{"APPDIR", "/opt/app"}, {"LEVEL", "3"}});
  ASSERT_EQ(init(), 0);
  installs_succeed({"APP.LOCAL"});
  const auto q = run_disconnected_install(51);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(bytes::load16le(q[0].data()), RB_ADD_ENTRY);
  EXPECT_EQ(bytes::load16le(q[0].data() + 20), 5);
  const std::string defs(q[0].begin() + 42, q[0].end());
  EXPECT_NE(defs.find("APPDIR"), std::string::npos);
  EXPECT_EQ(defs.find("REQ_ORI_TGT"), std::string::npos) << "default tokens are not written back";
  EXPECT_EQ(bytes::load16le(q[1].data()), rb_code('P', 'R'));
}

// The target's parameters as a resynchronisation brought them from the
// server, where the local database had none: a disconnected install run
// afterwards without the server takes its tokens from them.
TEST_F(CmpsDiscTest, AnInstallAfterAResynchronisationTakesItsTokensFromTheRefreshedParameters) {
  ASSERT_EQ(init(), 0);
  installs_succeed({"APP.LOCAL"});
  auto config = std::make_shared<DB_TARGET_CONFIG>();
  const char* key = "ws1";
  ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, config.get(), sizeof *config), 0);
  auto parms = std::make_shared<std::vector<uint8_t>>(68 + 62, 0);
  std::memcpy(parms->data(), "ws1", 3);
  bytes::store16le(parms->data() + 64, 1);
  std::memcpy(parms->data() + 68, "APPDIR", 6);
  std::memcpy(parms->data() + 68 + 12, "/opt/resynced", 13);
  peer().answer(RB_QUERY_ENTRY, [config, parms](std::span<uint8_t> b) {
    const uint16_t type = bytes::load16le(b.data() + RB_QE_REC_TYPE);
    const auto* rec = type == DB_TRG ? reinterpret_cast<const uint8_t*>(config.get())
                      : type == DB_PRM ? parms->data()
                                       : nullptr;
    if (rec == nullptr) return uint16_t(0x2002);
    const size_t have = type == DB_TRG ? sizeof *config : parms->size();
    std::memcpy(b.data() + RB_QE_DATA, rec, std::min<size_t>(have, bytes::load16le(b.data() + RB_QE_WANTED)));
    return uint16_t(0);
  });
  peer().answer(rb_code('L', 'E'), [](std::span<uint8_t>) { return uint16_t(0x5005); });
  ASSERT_EQ(mobc_resynch_dbs(cm()), 0);

  // The session ends; the install runs later, on its own.
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) { return uint16_t(0x2002); });
  const auto q = run_disconnected_install(52);
  ASSERT_EQ(q.size(), 2u);
  ASSERT_EQ(bytes::load16le(q[0].data()), RB_ADD_ENTRY);
  const std::string defs(q[0].begin() + 42, q[0].end());
  EXPECT_NE(defs.find("/opt/resynced"), std::string::npos) << "the refreshed value";
  EXPECT_EQ(cm_of(q[1]), "0 0000/0000") << "installed";
}

TEST_F(CmpsDiscTest, AProcessorStoppedByShutdownIsFinishedAtTheNextStart) {
  ASSERT_EQ(init(), 0);
  installs_succeed({"APP.LOCAL.REF.1.0"});
  // The shutdown arrives while the install driver runs, which asks to be
  // called again: the install stops (4010). Its next call completes it.
  msg_test::write_file(work("kvxtdrv.script"), "@0#1 signal 2 4\n@0#1 slot 1 0\n@0#2 slot 998 4\n");
  Req install = due_request(INSTALL_REQ, 60, -60);
  dc_glob name;
  co_dot_to_glob(ctx(), &name, "APP.LOCAL.REF.1.0");
  std::memcpy(install.rec.data() + 1522, &name, sizeof name);
  install.rec[CMPS_RQ_DATA] = 0xFF;  // no corequisites
  requests_ = {install};
  ASSERT_EQ(mobc_session(cm(), 0), kXport);
  co_set_signal(cm(), 2, 0);
  EXPECT_TRUE(logged("KVXCM195W"));
  EXPECT_EQ(driver_calls(), 1);
  EXPECT_EQ(queue_count(cdrq()), 1u) << "the entry stays";
  EXPECT_EQ(queue_count(crq()), 0u) << "no report for a request that did not end";
  EXPECT_NE(bytes::load16le(w()->rrs.togen), 0);
  // The next start, a new process's, finishes it.
  shutdown_daca(cm(), 0);
  cp_exit(cm(), 0);
  EXPECT_EQ(init(), 0);
  EXPECT_TRUE(logged("KVXCM665I"));
  EXPECT_EQ(driver_calls(), 2) << "a new process calls the driver again, once";
  EXPECT_EQ(queue_count(cdrq()), 0u);
  EXPECT_EQ(queue_count(crq()), 2u) << "its token definitions and its report";
  EXPECT_EQ(bytes::load16le(w()->rrs.togen), 0);
  const auto q = deliver_queue();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(bytes::load16le(q[0].data()), RB_ADD_ENTRY);
  EXPECT_EQ(bytes::load16le(q[1].data()), rb_code('P', 'R'));
  EXPECT_EQ(rpt16(q[1], CMPS_RQ_TYPE), 17);
  EXPECT_EQ(cm_of(q[1]), "0 0000/0000") << "installed";
}

class CmpsFullyDisconnectedTest : public CmpsTest {
 protected:
  std::string extra_cfg() const override { return "FULLY DISCONNECTED: YES\n"; }
};

TEST_F(CmpsFullyDisconnectedTest, ReportsAreNeitherSentNorQueued) {
  ASSERT_EQ(init(), 0);
  requests_ = {Req(RET_INV_REQ, 70)};
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(queue_count(cmps_keep(cm()).crq), 0u);
  EXPECT_EQ(bytes::load16le(w()->rrs.togen), 0) << "the request is over";
}

}  // namespace
}  // namespace cmps_test
