// The road of KVXNGAIN elements through kvxni over the real queues: a
// request moved whole to KVXNGSEQ with its reference, a report leaving once
// per target and its element deleted after the last, files of an
// interrupted element released first, entries that cannot leave abandoned
// with their files; and SIGKILL at every write of both roads, after which
// a restart leaves exactly one distribution per request and per target.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/fs/fs_ufid.h"
#include "ng/kvxni/tests/ni_testenv.h"
#include "platform/fault.h"

namespace {

using namespace ni_test;
namespace fs = std::filesystem;

constexpr uint16_t kUseSet = 65018;

struct Record {
  uint16_t id;
  togen stamp;
  Bytes data;
};

class Road : public NiTest {
 protected:
  void SetUp() override {
    NiTest::SetUp();
    if (IsSkipped()) return;
    en_in_open_queues(ctx());
    en_in_open_services(ctx());
    // The test's own token queue: the gateways it runs in other processes
    // take the gateway's.
    ASSERT_EQ(co_open_token_q(ctx(), "NITESTTK"), 0);
  }
  void put(const Entry& e) {
    const Bytes d = e.data();
    uint16_t id = 0;
    ASSERT_EQ(co_put_secq(ctx(), w()->ain_q, d.data(), uint16_t(d.size()), &id, nullptr), 0);
  }
  // The head of KVXNGAIN through the gateway, as its loop takes it.
  void run_once() { ASSERT_TRUE(take(ctx())); }
  static bool take(CO_CTX c) {
    EN_IN_TWS* t = en_in_tws(c);
    uint16_t len = EN_IN_BUF;
    if (co_geth_secq(c, t->ain_q, t->qe, &len, &t->elt, &t->stamp, 0) != 0) return false;
    t->qe_len = len;
    en_in_process(c);
    return true;
  }
  std::vector<Record> records(CO_QUEUE_REC* q) const {
    std::vector<Record> out;
    Bytes buf(EN_IN_BUF);
    for (uint16_t id = SECQ_START;;) {
      uint16_t len = EN_IN_BUF;
      togen tg{};
      if (co_getnxt_secq(ctx(), q, buf.data(), &len, &id, &tg) != 0) break;
      out.push_back({id, tg, Bytes(buf.begin(), buf.begin() + len)});
    }
    return out;
  }
  bool in_use(const uint8_t* ufid) const {
    FS_UFID u;
    std::memcpy(&u, ufid, 12);
    return db_ufid_test_use(ctx(), &u) == kUseSet;
  }
  size_t files(const char* ext) const {
    size_t n = 0;
    for (const auto& f : fs::directory_iterator(croca->bn_cfg.work_area)) n += f.path().extension() == ext;
    return n;
  }
  // The router's part: every distribution taken on, its Agent Object
  // released; the origins of the distributions taken.
  std::vector<std::string> drain() {
    std::vector<std::string> origins;
    CO_QUEUE_REC *seq = nullptr, *rtq = nullptr;
    EXPECT_EQ(co_close_secq(ctx(), w()->seq_q), 0);
    EXPECT_EQ(co_close_secq(ctx(), w()->rtq_q), 0);
    EXPECT_EQ(co_open_secq(ctx(), "KVXNGSEQ", &seq, 100, 512, "DX"), 0);
    EXPECT_EQ(co_open_secq(ctx(), "KVXNGRTQ", &rtq, 100, 32, "FX"), 0);
    for (const Record& r : records(seq)) {
      origins.push_back(std::string(reinterpret_cast<const char*>(r.data.data() + SL_ORIGIN_DSU + 8)));
      FS_UFID u;
      std::memcpy(&u, r.data.data() + SL_AGENT_OBJ, 12);
      EXPECT_TRUE(in_use(r.data.data() + SL_AGENT_OBJ));
      EXPECT_EQ(db_ufid_dec_use(ctx(), &u, nullptr, nullptr), 0);
      EXPECT_EQ(co_delelt_secq(ctx(), seq, r.id), 0);
    }
    for (const Record& r : records(rtq)) EXPECT_EQ(co_delelt_secq(ctx(), rtq, r.id), 0);
    co_close_secq(ctx(), seq), co_close_secq(ctx(), rtq);
    EXPECT_EQ(co_open_secq(ctx(), "KVXNGSEQ", &w()->seq_q, 100, 512, "D "), 0);
    EXPECT_EQ(co_open_secq(ctx(), "KVXNGRTQ", &w()->rtq_q, 100, 32, "F "), 0);
    return origins;
  }
  Entry activate() const {
    Entry e(Q_ACTIVATE_REQ, QE_REQUEST);
    e.address_list({"PC2"});
    e.u16(1920, 0x10), e.u16(1922, 255);
    return e;
  }
  Entry store_report(const std::vector<std::string>& targets) const {
    Entry e(Q_STORE_RPT, QE_REPORT);
    e.address_list(targets);
    return e;
  }
  int kill_and_restart(long at);
};

TEST_F(Road, ARequestMovesWholeToTheSecureListWithItsReference) {
  put(activate());
  run_once();
  EXPECT_TRUE(records(w()->ain_q).empty());
  const auto seq = records(w()->seq_q);
  const auto rtq = records(w()->rtq_q);
  ASSERT_EQ(seq.size(), 1u) << log();
  ASSERT_EQ(rtq.size(), 1u);
  EXPECT_EQ(bytes::load16le(rtq[0].data.data()), seq[0].id);
  EXPECT_EQ(std::memcmp(rtq[0].data.data() + 4, &seq[0].stamp, 8), 0);
  const uint8_t* s = seq[0].data.data();
  EXPECT_EQ(seq[0].data.size(), SL_HDR_LEN + 4u + EN_IN_ADDR_HDR + 28);
  EXPECT_EQ(bytes::load16le(s + SL_PRESENCE), 5) << "no Server Object";
  EXPECT_EQ(bytes::load32le(s + EN_SI_SEQ), 1u) << "the first stamp of the day";
  EXPECT_TRUE(in_use(s + SL_AGENT_OBJ));
  EXPECT_EQ(bytes::load32le(s + SL_SERVER_OBJ), 0xFFFFFFFFu);
  EXPECT_EQ(files(".ago"), 1u);
  EXPECT_TRUE(logged("KVXEN079I"));
}

TEST_F(Road, AReportLeavesOncePerTargetAndItsElementGoesAfterTheLast) {
  put(store_report({"PC2", "PC3", "PC4"}));
  run_once();
  EXPECT_TRUE(records(w()->ain_q).empty()) << log();
  EXPECT_EQ(records(w()->rtq_q).size(), 3u);
  const auto seq = records(w()->seq_q);
  ASSERT_EQ(seq.size(), 3u);
  for (const Record& r : seq)
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + SL_HDR_LEN), 16),
              std::string("NET2\0\0\0\0SRV2\0\0\0\0", 16))
        << "every report goes to the report destination";
  EXPECT_EQ(drain(), (std::vector<std::string>{"PC2", "PC3", "PC4"}));
  EXPECT_EQ(files(".ago"), 0u);
}

// The request handler and the scheduler write a report's file slots as
// zeros, not as none: each of its distributions names its own Agent
// Object and no Server Object, which its sender would otherwise try to
// open under handle 0.
TEST_F(Road, AReportWhoseWriterLeftItsFileSlotsZeroLeavesWithoutAServerObject) {
  Entry e = store_report({"PC2", "PC3"});
  for (uint16_t off : {EN_QI_AO, EN_QI_SO, EN_QI_SPARE}) e.u32(off, 0);
  put(e);
  run_once();
  const auto seq = records(w()->seq_q);
  ASSERT_EQ(seq.size(), 2u) << log();
  for (const Record& r : seq) {
    const uint8_t* s = r.data.data();
    EXPECT_EQ(bytes::load16le(s + SL_PRESENCE) & 2, 0) << "no Server Object";
    EXPECT_EQ(bytes::load32le(s + SL_SERVER_OBJ), 0xFFFFFFFFu);
    EXPECT_TRUE(in_use(s + SL_AGENT_OBJ));
  }
  EXPECT_NE(std::memcmp(seq[0].data.data() + SL_AGENT_OBJ, seq[1].data.data() + SL_AGENT_OBJ, 12), 0);
  EXPECT_EQ(drain().size(), 2u);
  EXPECT_EQ(files(".ago"), 0u);
}

TEST_F(Road, AnInterruptedElementReleasesItsFilesFirstAndWhatCannotLeaveIsRemoved) {
  // What a gateway that died after recording an Agent Object left.
  FS_UFID left{};
  char name[256] = "";
  ASSERT_EQ(db_ufid_get(ctx(), &left, nullptr, nullptr, "ago", croca->bn_cfg.work_area, nullptr, name), 0);
  msg_test::write_file(name, "left");
  ASSERT_EQ(db_ufid_add_use(ctx(), &left, nullptr, nullptr), 0);
  Entry e = activate();
  e.u16(EN_QI_FILES_SET, 1);
  std::memcpy(&e.fixed[EN_QI_AO], &left, 12);
  put(e);
  run_once();
  EXPECT_TRUE(logged("KVXEN063I"));
  EXPECT_FALSE(fs::exists(name)) << "the interrupted run's file released";
  ASSERT_EQ(records(w()->seq_q).size(), 1u) << log();
  drain();

  for (uint16_t type : {uint16_t(6), uint16_t(23), uint16_t(30)}) {
    SCOPED_TRACE(type);
    const size_t from = log_size();
    Entry bad(type, QE_REQUEST);
    bad.address_list({"PC2"});
    put(bad);
    run_once();
    EXPECT_TRUE(logged("KVXEN039E", from));
    EXPECT_TRUE(logged("KVXEN066E", from));
    EXPECT_TRUE(records(w()->ain_q).empty());
    EXPECT_TRUE(records(w()->seq_q).empty());
  }
}

TEST_F(Road, TheGatewayStartsOnlyAsTheRouterStartsIt) {
  for (const char* arg : {"UN78", "AZ09", "XX"}) {
    SCOPED_TRACE(arg);
    const size_t from = log_size();
    const int rc = msg_test::in_task_child("kvxnistart", EN_IN_TWS_SIZE, [&](CO_CTX c) {
      char name[] = "kvxni";
      std::string a = arg;
      char* argv[] = {name, a.data(), nullptr};
      return int(en_in_task(c, nullptr, 2, argv));
    });
    if (std::string(arg) == "XX") {
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(logged("KVXEN069E", from));
    } else {
      // Taken: without the router's control segment it stops at once.
      EXPECT_EQ(rc, 0) << log().substr(from);
      EXPECT_TRUE(logged("KVXEN056E", from)) << log().substr(from);
    }
  }
}

// A send of a catalogued change file: its file on disk, the request's
// data object registered by the sender of the entry.
Entry send_of(CO_CTX ctx, const std::string& file) {
  cat_entry c{};
  EXPECT_EQ(co_dot_to_glob(ctx, &c.glob, "ACME.EDITOR.PKG"), 0);
  c.obj_type = 0x10300000;
  c.subtree = DC_GLOB_NONE;
  void* key = &c.glob;
  const uint16_t rc = db_put(ctx, DB_CAT, 1, &key, &c, sizeof c);
  EXPECT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  Entry e(QE_TYPE_STORE, QE_REQUEST);
  e.address_list({"PC2"});
  e.u16(1922, 1), e.u16(1920, 0);
  e.name(EN_QI_FETCH, EN_QI_FETCH_CODE, c.glob);
  e.name(EN_QI_STORE, EN_QI_STORE_CODE, c.glob);
  FS_UFID data{};
  EXPECT_EQ(db_ufid_get(ctx, &data, nullptr, nullptr, "D", croca->bn_cfg.work_area, file.c_str(), nullptr), 0);
  EXPECT_EQ(db_ufid_add_use(ctx, &data, nullptr, nullptr), 0);
  std::memcpy(&e.fixed[EN_QI_DATA], &data, 12);
  e.u16(654, uint16_t(file.size()));
  std::memcpy(&e.fixed[658], file.data(), file.size());
  e.u32(EN_QI_SIZE, 4000);
  return e;
}

TEST_F(Road, ASendCarriesItsServerObjectAndAnUnreadableOneBecomesAnErrorReport) {
  const std::string file = std::string(croca->bn_cfg.work_area) + "/editor.pkg";
  msg_test::write_file(file, std::string(4000, 'x'));
  put(send_of(ctx(), file));
  run_once();
  auto seq = records(w()->seq_q);
  ASSERT_EQ(seq.size(), 1u) << log();
  const uint8_t* s = seq[0].data.data();
  EXPECT_EQ(bytes::load16le(s + SL_PRESENCE), 7);
  EXPECT_TRUE(in_use(s + SL_SERVER_OBJ));
  EXPECT_EQ(std::memcmp(s + SL_HDR_LEN + 4, "NETA", 4), 0) << "the request's whole address list";
  EXPECT_EQ(files(".svo"), 1u);
  drain();

  // The data file gone: an error report to the report-to server instead.
  const size_t from = log_size();
  put(send_of(ctx(), std::string(croca->bn_cfg.work_area) + "/gone.pkg"));
  run_once();
  seq = records(w()->seq_q);
  ASSERT_EQ(seq.size(), 1u) << log().substr(from);
  s = seq[0].data.data();
  EXPECT_TRUE(logged("KVXEN028W", from));
  EXPECT_EQ(bytes::load16le(s + SL_NDESTS), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + SL_HDR_LEN), 16), std::string("NETA\0\0\0\0SRV1\0\0\0\0", 16));
  FS_UFID a;
  std::memcpy(&a, s + SL_AGENT_OBJ, 12);
  char name[256] = "";
  ASSERT_EQ(db_ufid_getname(ctx(), &a, nullptr, nullptr, name), 0);
  const std::string ao = msg_test::read_file(name);
  ASSERT_GT(ao.size(), 20u);
  EXPECT_EQ(bytes::load16be(ao.data() + 2), 0x154A);
  EXPECT_EQ(uint8_t(ao.back()), 0xD4);
  EXPECT_TRUE(records(w()->ain_q).empty());
}

// The gateway of another process takes the head element, killed at its
// `at`-th write, then (when it was killed) a restarted one takes what is
// left: the first one's exit code, or 128 + SIGKILL.
int Road::kill_and_restart(long at) {
  for (CO_QUEUE_REC* q : {w()->ain_q, w()->seq_q, w()->rtq_q}) EXPECT_EQ(co_close_secq(ctx(), q), 0);
  const auto gateway = [](CO_CTX c, long kill_at) {
    en_in_open_queues(c);
    if (co_open_token_q(c, "NGAINTKN") != 0) return 3;
    en_in_open_services(c);
    std::strcpy(en_in_tws(c)->own_rgn, "NETA"), std::strcpy(en_in_tws(c)->own_ren, "SRV1");
    if (kill_at > 0) plat::fault_arm({.mode = plat::FaultMode::kill, .at = kill_at});
    while (take(c)) {
    }
    plat::fault_disarm();
    return 0;
  };
  const int killed = msg_test::in_task_child("kvxnitest", EN_IN_TWS_SIZE, [&](CO_CTX c) { return gateway(c, at); });
  if (killed != 0) {
    const int restarted =
        msg_test::in_task_child("kvxnitest", EN_IN_TWS_SIZE, [&](CO_CTX c) { return gateway(c, 0); });
    EXPECT_EQ(restarted, 0) << log();
  }
  en_in_open_queues(ctx());
  return killed;
}

TEST_F(Road, AKillAtAnyWriteOfTheRequestRoadLeavesExactlyOneDistribution) {
  const long bound = std::getenv("KVX_LONG_TESTS") ? 400 : 150;
  long at = 1;
  for (; at <= bound; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    put(activate());
    const int killed = kill_and_restart(at);
    ASSERT_TRUE(killed == 0 || killed == 128 + SIGKILL) << killed;
    ASSERT_TRUE(records(w()->ain_q).empty()) << log();
    ASSERT_EQ(records(w()->seq_q).size(), 1u) << "exactly one distribution" << log();
    // A reference lost with the kill is queued again by the router's pass.
    EXPECT_LE(records(w()->rtq_q).size(), 1u);
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_EQ(files(".ago"), 0u) << "no file left beside it";
    if (killed == 0) break;
  }
  EXPECT_LT(at, bound) << "the road ran to its end unkilled";
  EXPECT_GT(at, 3) << "the road has its writes";
}

TEST_F(Road, AKillAtAnyWriteOfAReportToFiveTargetsLeavesEachTargetOnce) {
  const long bound = std::getenv("KVX_LONG_TESTS") ? 800 : 400;
  const std::vector<std::string> targets{"PC1", "PC2", "PC3", "PC4", "PC5"};
  long at = 1;
  for (; at <= bound; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    put(store_report(targets));
    const int killed = kill_and_restart(at);
    ASSERT_TRUE(killed == 0 || killed == 128 + SIGKILL) << killed;
    ASSERT_TRUE(records(w()->ain_q).empty()) << log();
    EXPECT_LE(records(w()->rtq_q).size(), 5u);
    ASSERT_EQ(drain(), targets) << "each target once, in order" << log();
    EXPECT_EQ(files(".ago"), 0u) << "no file left beside them";
    if (killed == 0) break;
  }
  EXPECT_LT(at, bound) << "the road ran to its end unkilled";
  EXPECT_GT(at, 15) << "the road has its writes";
}

}  // namespace
