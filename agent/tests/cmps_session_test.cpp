// The session loop on the connected road: requests run at once and their
// reports sent back, the token definitions of an install, the connection
// window requests, queued reports returned before a new request, refused
// and lost reports, and request blocks that do not hold their request.
#include "agent/tests/cmps_testenv.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "mora/db/db_trgcfg.h"
#include "outside/mobc/mobc.h"

namespace cmps_test {
namespace {

class CmpsSessionTest : public CmpsTest {
 protected:
  // Runs one session to its end (the peer drops the link when no request
  // is left): the session's result.
  uint16_t session() {
    EXPECT_EQ(init(), 0);
    return mobc_session(cm(), 0);
  }

  // The target's record of `count` tokens "T0000".. (value "v").
  void serve_tokens(uint16_t count) {
    std::vector<std::pair<std::string, std::string>> defs;
    for (uint16_t i = 0; i < count; ++i) {
      char name[12];
      std::snprintf(name, sizeof name, "T%04u", i);
      defs.emplace_back(name, "v");
    }
    CmpsTest::serve_tokens(defs);
  }

  uint16_t rrs_token() { return bytes::load16le(w()->rrs.togen); }
};

TEST_F(CmpsSessionTest, InstallWritesTokenChunksBeforeItsReportAndDeletesTheTokenFiles) {
  struct Case {
    uint16_t tokens;
    std::vector<uint16_t> flags;
  };
  installs_succeed();
  for (const Case& c : {Case{3, {5}}, Case{600, {1, 6}}}) {
    SCOPED_TRACE(c.tokens);
    serve_tokens(c.tokens);
    for (const char* f : {"tokendef.lst", "tokendef.bak", "hwp.lst", "hwp.bak"}) msg_test::write_file(work(f), "x");
    Req install(INSTALL_REQ, static_cast<uint16_t>(10 + c.tokens));
    install.set16(CMPS_RQ_DATA + 470, 0x1234);
    requests_.push_back(install);
    const size_t before = peer().exchanges().size();
    EXPECT_EQ(session(), kXport);
    std::vector<uint16_t> flags;
    size_t chunk_bytes = 0, total = 0, pr_at = 0, last_ae = 0;
    const auto ex = peer().exchanges();
    for (size_t i = before; i < ex.size(); ++i) {
      if (ex[i].code == RB_ADD_ENTRY) {
        const auto& b = ex[i].sent;
        flags.push_back(bytes::load16le(b.data() + 20));
        const uint16_t chunk = bytes::load16le(b.data() + 34);
        chunk_bytes += chunk;
        total = bytes::load16le(b.data() + 30);
        EXPECT_EQ(bytes::load16le(b.data() + 2), (flags.back() & 4) ? chunk + 44 : DACA_BLOCK_LEN);
        EXPECT_EQ(bytes::load16le(b.data() + 32), 5);
        last_ae = i;
      }
      if (ex[i].code == rb_code('P', 'R')) pr_at = i;
    }
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(chunk_bytes, total);
    EXPECT_EQ((total - 68) % 62, 0u);
    EXPECT_GE((total - 68) / 62, c.tokens);
    ASSERT_GT(pr_at, last_ae) << "the definitions go before the report";
    // The report: the request moved down, the report fields set, the rest
    // byte for byte the request.
    const std::vector<uint8_t>& pr = ex[pr_at].sent;
    ASSERT_EQ(pr.size(), install.rec.size() + 28);
    EXPECT_EQ(bytes::load16le(pr.data()), rb_code('P', 'R'));
    EXPECT_EQ(bytes::load16le(pr.data() + 2), install.rec.size() + 28);
    EXPECT_EQ(bytes::load32le(pr.data() + 12), 7u) << "the session handle";
    std::vector<uint8_t> expect = install.rec;
    std::vector<uint8_t> initial(3072, 0);
    init_install_rpt(cm(), install.rec.data() + CMPS_RQ_DATA, initial.data());
    bytes::store16le(initial.data(), 0);
    bytes::store16le(initial.data() + 464, 16);  // effective: active
    bytes::store16le(initial.data() + 476, 32);  // not removable
    bytes::store16le(initial.data() + 478, 32);  // all change files installed
    bytes::store16le(initial.data() + 484, 255);  // the copy did not extend the file system
    std::memcpy(expect.data() + CMPS_RQ_DATA, initial.data(), 3016);
    bytes::store16le(expect.data() + CMPS_RQ_CATEGORY, 3);
    bytes::store16le(expect.data() + CMPS_RQ_TYPE, 17);
    std::memcpy(expect.data() + CMPS_RQ_DATE, pr.data() + 28 + CMPS_RQ_DATE, 8);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), pr.begin() + 28));
    EXPECT_EQ(rpt16(pr, CMPS_RQ_DATA + 480), 0x1234);
    for (const char* f : {"tokendef.lst", "tokendef.bak", "hwp.lst", "hwp.bak"}) EXPECT_FALSE(fs::exists(work(f))) << f;
    EXPECT_EQ(rrs_token(), 0) << "the request is over";
    shutdown_daca(cm(), 0);
    cp_exit(cm(), 0);
  }
}

TEST_F(CmpsSessionTest, SessionRequestsAndUnknownTypes) {
  // An open window without the CRQ bit resynchronises, with it returns the
  // queue, and the server's resynchronisation open (both bits)
  // resynchronises; each open report names the kind served at +8; a
  // request of no known type gets 255 with 0860/0000; a close window ends
  // the session (0x3142) with a close report and 'OF'.
  Req open_plain(OPEN_CONN_WIN_REQ, 1), open_crq(OPEN_CONN_WIN_REQ, 2), open_resync(OPEN_CONN_WIN_REQ, 3),
      unknown(77, 4), close(CLOSE_CONN_WIN_REQ, 5);
  open_crq.rec[CMPS_RQ_DATA] = 1;
  open_resync.rec[CMPS_RQ_DATA] = 3;
  requests_ = {open_plain, open_crq, open_resync, unknown, close};
  ASSERT_EQ(init(), 0);
  // The server has the target's configuration and no CM status of it.
  auto own = std::make_shared<std::vector<uint8_t>>(sizeof(DB_TARGET_CONFIG));
  const char* key = "ws1";
  ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, own->data(), static_cast<uint32_t>(own->size())), 0);
  peer().answer(RB_QUERY_ENTRY, [own](std::span<uint8_t> b) {
    if (bytes::load16le(b.data() + RB_QE_REC_TYPE) != DB_TRG) return uint16_t(0x2002);
    std::memcpy(b.data() + RB_QE_DATA, own->data(), bytes::load16le(b.data() + RB_QE_WANTED));
    return uint16_t(0);
  });
  peer().answer(RB_LIST_ENTRY, [](std::span<uint8_t>) { return uint16_t(0x5005); });
  std::vector<uint8_t> queued(64, 0xAB);
  cc_rb_init(queued.data(), rb_code('P', 'R'), 64, nullptr);
  ASSERT_EQ(co_put_secq(cm(), cmps_keep(cm()).crq, queued.data(), 64, nullptr, nullptr), 0);
  EXPECT_EQ(mobc_session(cm(), 0), CMPS_RESTART);
  const auto r = reports();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(rpt16(r[0], CMPS_RQ_TYPE), 39) << "the queue stays without the bit";
  EXPECT_EQ(rpt16(r[0], CMPS_RQ_DATA + 8), 0);
  EXPECT_EQ(r[1].size(), 64u) << "the queued report, returned on the bit";
  EXPECT_EQ(rpt16(r[2], CMPS_RQ_TYPE), 39);
  EXPECT_EQ(rpt16(r[2], CMPS_RQ_DATA + 8), 1) << "an open with reports";
  EXPECT_EQ(rpt16(r[3], CMPS_RQ_TYPE), 39);
  EXPECT_EQ(rpt16(r[3], CMPS_RQ_DATA + 8), 0) << "the resynchronisation open";
  EXPECT_EQ(rpt16(r[4], CMPS_RQ_TYPE), 255);
  EXPECT_EQ(cm_of(r[4]), "255 0860/0000");
  EXPECT_EQ(rpt16(r[5], CMPS_RQ_TYPE), 40);
  EXPECT_EQ(peer().count(RB_QUERY_ENTRY), 6u) << "both opens without the bit alone resynchronise, three queries each";
  EXPECT_TRUE(logged("KVXCM011E"));
  EXPECT_EQ(peer().count(RB_STOP_API), 1u);
}

TEST_F(CmpsSessionTest, ARequestWhileReportsWaitDeliversThemAndIsRefusedOutOfSync) {
  ASSERT_EQ(init(), 0);
  // Three queued reports: a good one, one refused for good (deleted), one
  // refused for now (kept, and the delivery stops at it).
  CO_QUEUE_REC* crq = cmps_keep(cm()).crq;
  for (uint8_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> block(64, i);
    cc_rb_init(block.data(), rb_code('P', 'R'), 64, nullptr);
    ASSERT_EQ(co_put_secq(cm(), crq, block.data(), 64, nullptr, nullptr), 0);
  }
  pr_rcs_ = {0, 0x3009, 0x3007};
  requests_ = {Req(INSTALL_REQ, 9)};
  EXPECT_EQ(mobc_session(cm(), 0), 0x3007);
  EXPECT_EQ(queue_count(crq), 1u) << "the transitory one stays";
  EXPECT_TRUE(logged("KVXCM668E"));
  EXPECT_TRUE(logged("KVXCM667E"));
  EXPECT_FALSE(logged("KVXCM030I")) << "the request was not run";
  // The next session delivers the rest first, then refuses the request.
  pr_rcs_.clear();
  requests_ = {Req(INSTALL_REQ, 9)};
  shutdown_daca(cm(), 0);
  uint16_t first = 0;
  ASSERT_EQ(initialize_daca(cm(), 0, 0, &first), 0);
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  EXPECT_EQ(queue_count(crq), 0u);
  const auto r = reports();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(rpt16(r.back(), CMPS_RQ_TYPE), 41);
  EXPECT_FALSE(logged("KVXCM030I"));
}

TEST_F(CmpsSessionTest, RefusedOrLostReportKeepsTheRequestAndAResendDeliversIt) {
  // A verification whose change files have no CM status fails (089A/0000).
  peer().answer(RB_LIST_ENTRY, [](std::span<uint8_t>) { return uint16_t(0x5005); });
  pr_rcs_ = {0x3020};
  requests_ = {Req(CHKCM_REQ, 5)};
  EXPECT_EQ(session(), 0x3020) << "a refused report ends the session";
  EXPECT_TRUE(logged("KVXCM020E"));
  EXPECT_EQ(rrs_token(), 5) << "still in progress";
  EXPECT_EQ(w()->rrs.reqtype, CHKCM_REQ);
  EXPECT_TRUE(logged("KVXCM123E"));
  // The same request again: resumed and reported.
  requests_ = {Req(CHKCM_REQ, 5)};
  shutdown_daca(cm(), 0);
  uint16_t first = 0;
  ASSERT_EQ(initialize_daca(cm(), 0, 0, &first), 0);
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  EXPECT_TRUE(logged("KVXCM007W"));
  const auto r = reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(cm_of(r[1]), "2 089A/0000");
  EXPECT_EQ(rrs_token(), 0);
  // A link lost while reporting: no 'OF', the request still in progress.
  pr_rcs_ = {kXport};
  requests_ = {Req(ACCEPT_REQ, 6)};
  shutdown_daca(cm(), 0);
  ASSERT_EQ(initialize_daca(cm(), 0, 0, &first), 0);
  const size_t stops = peer().count(RB_STOP_API);
  EXPECT_EQ(mobc_session(cm(), 0), kXport);
  EXPECT_EQ(rrs_token(), 6);
  EXPECT_EQ(peer().count(RB_STOP_API), stops);
}

TEST_F(CmpsSessionTest, RequestManagerEdges) {
  ASSERT_EQ(init(), 0);
  CO_CTX c = cm();
  msg_test::write_file(work("request.out"), "kept");
  // A resent request resumes after the clean-up of empty service areas.
  fs::create_directories(dir() / "service" / "SS0001");
  Req store(STORE_REQ, 21);
  std::string o49(49, 'a'), o50(50, 'b');
  store.text(CMPS_RQ_ORIGINATOR, o49);
  requests_ = {store};
  ASSERT_EQ(mobc_session(c, 0), kXport);
  EXPECT_EQ(msg_test::read_file(work("request.out")), "kept") << "store leaves request.out";
  EXPECT_FALSE(logged("KVXCM621W"));
  // A request of a kind other than store, fetch and delete: a
  // verification whose link is lost while it lists, then one whose only
  // change file is of a type it does not verify.
  Req runs(CHKCM_REQ, 22);
  runs.text(CMPS_RQ_ORIGINATOR, o50);
  peer().answer(RB_LIST_ENTRY, [](std::span<uint8_t>) { return kXport; });
  requests_ = {runs};
  shutdown_daca(c, 0);
  uint16_t first = 0;
  ASSERT_EQ(initialize_daca(c, 0, 0, &first), 0);
  EXPECT_EQ(mobc_session(c, 0), kXport);
  EXPECT_EQ(msg_test::read_file(work("request.out")), "") << "a request that runs a program truncates it";
  EXPECT_TRUE(logged("KVXCM621W"));
  CO_TOKEN_DEF* tgt = cmps_find_token(w()->tokens, "REQ_ORI_TGT");
  ASSERT_NE(tgt, nullptr);
  EXPECT_EQ(std::string(tgt->value), std::string(49, 'b'));
  EXPECT_TRUE(fs::exists(dir() / "service" / "SS0001"));
  peer().answer(RB_LIST_ENTRY, [](std::span<uint8_t> b) {
    bytes::store16le(b.data() + RB_LE_COUNT, 1);
    return uint16_t(0x3006);
  });
  peer().answer(RB_MATCH_CAT, [](std::span<uint8_t>) { return uint16_t(0); });
  requests_ = {runs};
  shutdown_daca(c, 0);
  ASSERT_EQ(initialize_daca(c, 0, 0, &first), 0);
  EXPECT_EQ(mobc_session(c, 0), kXport);
  EXPECT_TRUE(logged("KVXCM007W"));
  EXPECT_FALSE(fs::exists(dir() / "service" / "SS0001")) << "an empty service area is removed";
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(cm_of(reports().back()), "0 0000/0000");
  EXPECT_EQ(rrs_token(), 0);
}

TEST_F(CmpsSessionTest, ARequestLongerThanItsBlockGetsACode) {
  ASSERT_EQ(init(), 0);
  for (uint16_t length : {uint16_t(0), uint16_t(100), uint16_t(DACA_BLOCK_LEN - 43), uint16_t(0xFFFF)}) {
    SCOPED_TRACE(length);
    peer().answer(RB_RCV_REQUEST, [length](std::span<uint8_t> b) {
      bytes::store16le(b.data() + CMPS_BLK_REQLEN, length);
      return uint16_t(0);
    });
    EXPECT_EQ(mobc_session(cm(), 0), CMPS_BAD_BLOCK);
    EXPECT_TRUE(reports().empty());
  }
}

}  // namespace
}  // namespace cmps_test

namespace cmps_test {
namespace {

// The process with no request-block hook: its blocks take the remote road
// of the client library to the peer's loopback face.
class CmpsLoopbackTest : public CmpsTest {};

TEST_F(CmpsLoopbackTest, AConnectedRequestRunsOverTheLoopbackRoad) {
  rb_peer::ScriptedPeer server(ctx());
  server.answer(RB_START_API, [](std::span<uint8_t> b) {
    std::memset(b.data() + RB_ON_SERVER, 0, 64);
    std::memcpy(b.data() + RB_ON_SERVER, "srv1", 4);
    bytes::store32le(b.data() + RB_OFF_HANDLE, 3);
    bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, 7);
    return uint16_t(0);
  });
  bool given = false;
  server.answer(RB_RCV_REQUEST, [&given](std::span<uint8_t> b) {
    if (given) return uint16_t(0x3142);
    given = true;
    Req r(ACCEPT_REQ, 12);
    bytes::store16le(b.data() + CMPS_BLK_TOGEN, r.token);
    bytes::store32le(b.data() + CMPS_BLK_TOGEN + 4, r.gen);
    bytes::store16le(b.data() + CMPS_BLK_REQLEN, static_cast<uint16_t>(r.rec.size()));
    std::memcpy(b.data() + CMPS_BLK_REQ, r.rec.data(), r.rec.size());
    return uint16_t(0);
  });
  for (uint16_t code : {rb_code('P', 'R'), RB_STOP_API})
    server.answer(code, [](std::span<uint8_t>) { return uint16_t(0); });
  server.answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) { return uint16_t(0x2002); });
  const uint16_t port = server.listen();
  ASSERT_NE(port, 0);
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx(), 1));
  cfg->port = port;
  bytes::field_put(cfg->server[0].address, sizeof cfg->server[0].address, "127.0.0.1");
  CO_CTX c = co_init_task("kvxcmps", DACA_TWS_SIZE, 1);
  uint16_t first = 1;
  ASSERT_EQ(initialize_daca(c, 0, 0, &first), 0);
  EXPECT_EQ(mobc_session(c, 0), CMPS_RESTART);
  EXPECT_EQ(server.count(rb_code('P', 'R')), 1u);
  EXPECT_EQ(server.count(RB_STOP_API), 1u);
  shutdown_daca(c, 0);
  cp_exit(c, 0);
  coi_term_task(c, 0);
}

}  // namespace
}  // namespace cmps_test
