// The road of one distribution through the gateway over the real queues:
// a translated request moved to KVXRHIPT, a refused one answered with a
// report distribution given back to the router, reports and malformed
// Agent Objects removed with their message, stale references dropped, an
// entry left in GOT_ENTRY by a crash tidied; and SIGKILL at every write of
// the report road, after which a restart leaves exactly one report and no
// file registered beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/fs/fs_ufid.h"
#include "ng/kvxno/tests/no_testenv.h"
#include "platform/fault.h"

namespace {

using namespace no_test;
using namespace ao_writer;
namespace fs = std::filesystem;

constexpr uint16_t kUseSet = 65018;

struct Record {
  uint16_t id;
  togen stamp;
  std::vector<uint8_t> data;
};

class Road : public NoTest {
 protected:
  void SetUp() override {
    NoTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(croca->bn_cfg.work_area);
    open();
  }
  void open() {
    en_out_open_queues(ctx());
    en_out_open_services(ctx());
  }
  // The exclusive queues left to a gateway of another process, and back.
  void close_queues() {
    for (CO_QUEUE_REC* q : {w()->ouq_q, w()->rtq_q, w()->seq_q, w()->rh_q}) ASSERT_EQ(co_close_secq(ctx(), q), 0);
  }
  void reopen_queues() {
    EN_OUT_TWS* t = w();
    ASSERT_EQ(co_open_secq(ctx(), "KVXNGOUQ", &t->ouq_q, 100, 32, "FX"), 0);
    ASSERT_EQ(co_open_secq(ctx(), "KVXNGRTQ", &t->rtq_q, 100, 32, "FX"), 0);  // the router takes from it
    ASSERT_EQ(co_open_secq(ctx(), "KVXNGSEQ", &t->seq_q, 100, 512, "DX"), 0);
    ASSERT_EQ(co_open_secq(ctx(), "KVXRHIPT", &t->rh_q, 0, 512, "F "), 0);
  }
  // An Agent Object file with its use, as the receiver stores one.
  FS_UFID stored(const Bytes& ao) {
    FS_UFID u{};
    char name[256] = "";
    EXPECT_EQ(db_ufid_get(ctx(), &u, nullptr, nullptr, "ago", croca->bn_cfg.work_area, nullptr, name), 0);
    msg_test::write_file(name, std::string(ao.begin(), ao.end()));
    EXPECT_EQ(db_ufid_add_use(ctx(), &u, nullptr, nullptr), 0);
    return u;
  }
  // The distribution on KVXNGSEQ and its reference on KVXNGOUQ, as the
  // router hands one over: the reference's record id.
  uint16_t hand_over(std::vector<uint8_t> e, const FS_UFID* ao, uint16_t status = NGA_Q_NEW_ENTRY) {
    if (ao) std::memcpy(&e[SL_AGENT_OBJ], ao, 12);
    bytes::store16le(&e[4], status);
    uint16_t id = 0, rid = 0;
    togen stamp{}, rstamp{};
    EXPECT_EQ(co_put_secq(ctx(), w()->seq_q, e.data(), uint16_t(e.size()), &id, &stamp), 0);
    uint8_t ref[12] = {};
    bytes::store16le(ref, id);
    std::memcpy(ref + 4, &stamp, 8);
    EXPECT_EQ(co_put_secq(ctx(), w()->ouq_q, ref, sizeof ref, &rid, &rstamp), 0);
    return rid;
  }
  // The head of KVXNGOUQ through the gateway, as its loop takes it.
  void run_once() {
    uint8_t ref[12];
    uint16_t len = sizeof ref, id = 0;
    ASSERT_EQ(co_geth_secq(ctx(), w()->ouq_q, ref, &len, &id, nullptr, 0), 0);
    en_out_process(ctx(), ref, id);
  }
  std::vector<Record> records(CO_QUEUE_REC* q) const {
    std::vector<Record> out;
    std::vector<uint8_t> buf(EN_BUF_MAX);
    uint16_t id = SECQ_START;
    for (;;) {
      uint16_t len = EN_BUF_MAX;
      togen tg{};
      if (co_getnxt_secq(ctx(), q, buf.data(), &len, &id, &tg) != 0) break;
      out.push_back({id, tg, std::vector<uint8_t>(buf.begin(), buf.begin() + len)});
    }
    return out;
  }
  std::vector<fs::path> ago_files() const {
    std::vector<fs::path> out;
    for (const auto& f : fs::directory_iterator(croca->bn_cfg.work_area))
      if (f.path().extension() == ".ago") out.push_back(f.path());
    return out;
  }
  // The entries of the file registry (KVXFMQ) that hold a use: valid (2
  // bytes at 362 clear) with a use count (366). An identifier allocated by a
  // run that died before recording it holds none; the registry's recovery
  // at the next start of the shared area removes it.
  size_t registered() const {
    auto* q = static_cast<CO_QUEUE_REC*>(co_tcb(ctx())->fm_qhandle);
    size_t n = 0;
    std::vector<uint8_t> buf(16000);
    for (uint16_t id = SECQ_START;;) {
      uint16_t len = uint16_t(buf.size());
      if (co_getnxt_secq(ctx(), q, buf.data(), &len, &id, nullptr) != 0) break;
      n += len > 367 && bytes::load16le(buf.data() + 362) == 0 && bytes::load16le(buf.data() + 366) != 0;
    }
    return n;
  }
  int kill_and_restart(long at);
  bool in_use(const uint8_t* ufid) const {
    FS_UFID u;
    std::memcpy(&u, ufid, 12);
    return db_ufid_test_use(ctx(), &u) == kUseSet;
  }
  Bytes activate(uint8_t force = 0x10) const { return ms_unit(llid(0x8066, lt(0x81, lt(0x10, {force})))); }
};

TEST_F(Road, ATranslatedRequestGoesToTheRequestHandlerWithItsFilesReleased) {
  const FS_UFID ao = stored(activate());
  hand_over(entry(correlator()), &ao);
  run_once();
  EXPECT_TRUE(records(w()->ouq_q).empty());
  EXPECT_TRUE(records(w()->seq_q).empty());
  const auto rh = records(w()->rh_q);
  ASSERT_EQ(rh.size(), 1u) << log();
  const uint8_t* q = rh[0].data.data();
  EXPECT_EQ(bytes::load16le(q + 0), 0);
  EXPECT_EQ(bytes::load16le(q + 2), 4) << "owner: the request handler";
  EXPECT_EQ(bytes::load16le(q + 4), NGA_Q_TO_RH);
  EXPECT_EQ(bytes::load16le(q + EN_QE_TYPE), Q_ACTIVATE_REQ);
  EXPECT_EQ(bytes::load16le(q + EN_QE_HOPS), 2);
  for (uint16_t off : {uint16_t(8), uint16_t(20), uint16_t(32), uint16_t(44)})
    EXPECT_EQ(bytes::load32le(q + off), 0xFFFFFFFFu) << off;
  const std::vector<uint8_t>& rec = rh[0].data;
  EXPECT_EQ(std::vector<uint8_t>(rec.end() - 4, rec.end()), std::vector<uint8_t>({0xFF, 0xFF, 0, 0}))
      << "the record ends at its end marker";
  EXPECT_TRUE(ago_files().empty()) << "the Agent Object went with its last use";

  // Bytes behind the Agent Object's LL: malformed, yet it parses by its LL.
  Bytes longer = activate();
  longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
  const FS_UFID ao2 = stored(longer);
  hand_over(entry(correlator()), &ao2);
  run_once();
  EXPECT_EQ(records(w()->rh_q).size(), 2u) << log();
}

TEST_F(Road, ARefusedRequestIsAnsweredByAReportToItsOrigin) {
  const Bytes corr = correlator(31);
  const FS_UFID ao = stored(activate(0x30));
  hand_over(entry(corr), &ao);
  run_once();
  EXPECT_TRUE(records(w()->ouq_q).empty());
  EXPECT_TRUE(records(w()->rh_q).empty());
  const auto seq = records(w()->seq_q);
  const auto rtq = records(w()->rtq_q);
  ASSERT_EQ(seq.size(), 1u) << log();
  ASSERT_EQ(rtq.size(), 1u);
  EXPECT_EQ(bytes::load16le(rtq[0].data.data()), seq[0].id) << "the router's reference names the report";
  EXPECT_EQ(std::memcmp(rtq[0].data.data() + 4, &seq[0].stamp, 8), 0);
  const uint8_t* r = seq[0].data.data();
  ASSERT_EQ(seq[0].data.size(), EN_REPORT_ENTRY_LEN);
  EXPECT_EQ(bytes::load16le(r + 0), 1);
  EXPECT_EQ(bytes::load16le(r + 2), 0) << "the router's";
  EXPECT_EQ(bytes::load16le(r + 4), NGA_Q_TO_ROUTER);
  EXPECT_EQ(bytes::load16le(r + SL_KIND), SL_KIND_DIST);
  EXPECT_EQ(bytes::load16le(r + SL_NDESTS), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + EN_SL_DESTS), 16), dsu("NET2", "SRV2"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + SL_ORIGIN_DSU), 16), dsu("NETA", "SRV1"));
  EXPECT_EQ(Bytes(r + SL_ORIGIN_AGENT, r + SL_ORIGIN_AGENT + 8), Bytes({4, 0, 0, 0, 0x23, 0xF0, 0xF0, 0xF0}));
  EXPECT_EQ(Bytes(r + EN_SL_CORR, r + EN_SL_CORR + corr.size()), corr);
  EXPECT_EQ(bytes::load32le(r + EN_SL_REQ_SEQ), 31u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + EN_SL_TEXTS)), "SRV2");
  EXPECT_EQ(bytes::load32le(r + EN_SL_SEQ), 1u) << "the first stamp of the day";
  EXPECT_EQ(r[SL_DIST_FLAGS], 0x80);
  // Its Agent Object: a translation-failure report carrying the condition.
  ASSERT_TRUE(in_use(r + SL_AGENT_OBJ));
  const auto files = ago_files();
  ASSERT_EQ(files.size(), 1u) << "the incoming Agent Object is gone, the report's stays";
  const std::string a = msg_test::read_file(files[0]);
  ASSERT_GE(a.size(), 14u);
  EXPECT_EQ(bytes::load16be(a.data()), a.size());
  EXPECT_EQ(bytes::load16be(a.data() + 2), 0x1212);
  EXPECT_EQ(bytes::load16be(a.data() + 6), 0x1532);
  EXPECT_EQ(bytes::load32be(a.data() + 10), NG_SENSE_UD);
  EXPECT_TRUE(logged("KVXEN027E"));
}

TEST_F(Road, WhatIsNeitherTranslatedNorAnsweredIsRemovedWithItsMessage) {
  const Bytes report = ms_unit(llid(0x0050, lt(0x01)));
  Bytes report_and_more = report;
  report_and_more.insert(report_and_more.end(), {1, 2});
  struct Case {
    const char* what;
    Bytes ao;       // empty: a report entry (kind 2)
    const char* message;
    bool file_gone = false;
  } cases[] = {
      {"a change-management report without its kind", report, "KVXEN038E"},
      {"a file-services report that does not parse", llid(0x154A, cat({llid(0x1546, {0x11}), llid(0x1548, {0x20})})),
       "KVXEN038E"},
      {"a malformed Agent Object", llid(0x1212, llid(0x1730)), "KVXEN040E"},
      {"an Agent Object whose LL lies", {0x00, 0x30, 0x12, 0x12, 0x00, 0x04, 0x80, 0x50}, "KVXEN040E"},
      {"a distribution report for a distribution this server did not send", {}, "KVXEN095W"},
      // Malformed by its length, and a report is never answered: removed.
      {"a report with bytes behind its LL", report_and_more, "KVXEN040E"},
      {"an Agent Object file that cannot be read", activate(), "KVXEN037E", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = log_size();
    std::vector<uint8_t> e = entry(correlator());
    if (c.ao.empty()) {
      bytes::store16le(&e[SL_KIND], SL_KIND_REPORT);
      hand_over(e, nullptr);
    } else {
      const FS_UFID ao = stored(c.ao);
      if (c.file_gone) {
        char name[256] = "";
        ASSERT_EQ(db_ufid_getname(ctx(), &ao, nullptr, nullptr, name), 0);
        fs::remove(name);
      }
      hand_over(e, &ao);
    }
    run_once();
    EXPECT_TRUE(records(w()->ouq_q).empty());
    EXPECT_TRUE(records(w()->seq_q).empty());
    EXPECT_TRUE(records(w()->rtq_q).empty());
    EXPECT_TRUE(records(w()->rh_q).empty());
    EXPECT_TRUE(ago_files().empty());
    EXPECT_TRUE(logged(c.message, from)) << log().substr(from);
  }
  // A correlator that does not parse: removed, never answered.
  const FS_UFID ao = stored(activate(0x30));
  hand_over(entry(llid(0x1549, {1, 2, 3})), &ao);
  run_once();
  EXPECT_TRUE(records(w()->seq_q).empty());
  EXPECT_TRUE(records(w()->rtq_q).empty());
  EXPECT_TRUE(logged("KVXEN046E"));
}

TEST_F(Road, ADistributionReportForADistributionOfThisServerGoesToTheRequestHandler) {
  own_target();
  const Bytes report = llid(0x1532, cat({lt(0x7D, {0x08, 0x0F, 0x00, 0x01}),
                                         lt(0x09, cat({lt(0x01, net(ctx(), "NET2")), lt(0x02, net(ctx(), "PC2"))}))}));
  hand_over(distribution_report(report), nullptr);
  run_once();
  EXPECT_TRUE(records(w()->ouq_q).empty());
  EXPECT_TRUE(records(w()->seq_q).empty());
  EXPECT_TRUE(records(w()->rtq_q).empty());
  const auto rh = records(w()->rh_q);
  ASSERT_EQ(rh.size(), 1u) << log();
  EXPECT_EQ(bytes::load16le(rh[0].data.data() + 2), 4) << "the request handler's";
  EXPECT_EQ(bytes::load16le(rh[0].data.data() + EN_QE_TYPE), Q_DISTRIB_RPT);
  EXPECT_TRUE(logged("KVXEN013I")) << log();
}

TEST_F(Road, AStaleReferenceIsDroppedAndAnOlderGenerationProcessed) {
  const FS_UFID ao = stored(activate());
  hand_over(entry(correlator()), &ao);
  auto refs = records(w()->ouq_q);
  ASSERT_EQ(refs.size(), 1u);
  // Another token in the reference: the element was rewritten since.
  uint8_t ref[12];
  std::memcpy(ref, refs[0].data.data(), 12);
  ref[4] ^= 0x01;
  en_out_process(ctx(), ref, refs[0].id);
  EXPECT_TRUE(records(w()->ouq_q).empty());
  ASSERT_EQ(records(w()->seq_q).size(), 1u) << "the element stays as it was";
  EXPECT_TRUE(records(w()->rh_q).empty());

  // The same token, an older generation: processed.
  auto seq = records(w()->seq_q);
  uint16_t id = seq[0].id, rid = 0;
  togen moved{}, rstamp{};
  ASSERT_EQ(co_xfer_secq(ctx(), w()->seq_q, w()->seq_q, seq[0].data.data(), uint16_t(seq[0].data.size()), &id, &moved),
            0);
  bytes::store16le(ref, id);
  std::memcpy(ref + 4, &seq[0].stamp, 8);
  ASSERT_EQ(co_put_secq(ctx(), w()->ouq_q, ref, sizeof ref, &rid, &rstamp), 0);
  run_once();
  EXPECT_EQ(records(w()->rh_q).size(), 1u);
  EXPECT_TRUE(records(w()->seq_q).empty());
}

TEST_F(Road, AnEntryLeftWithItsReportFilesRecordedReleasesThemFirst) {
  const FS_UFID ao = stored(activate());
  // What a gateway that died after allocating a report's files left.
  const FS_UFID left = stored(ms_unit(llid(0x1532)));
  std::vector<uint8_t> e = entry(correlator());
  std::memcpy(&e[20], &left, 12);
  hand_over(e, &ao, NGA_Q_GOT_ENTRY);
  ASSERT_EQ(ago_files().size(), 2u);
  run_once();
  EXPECT_EQ(records(w()->rh_q).size(), 1u) << log();
  EXPECT_TRUE(ago_files().empty()) << "both uses released";
}

// The gateway of another process takes the head reference, killed at its
// `at`-th write, then (when it was killed) a restarted one: the first one's
// exit code, or 128 + SIGKILL.
int Road::kill_and_restart(long at) {
  close_queues();
  const auto one_reference = [](CO_CTX c, long kill_at) {
    en_out_open_queues(c);
    en_out_open_services(c);
    if (kill_at > 0) plat::fault_arm({.mode = plat::FaultMode::kill, .at = kill_at});
    uint8_t ref[12];
    uint16_t len = sizeof ref, id = 0;
    if (co_geth_secq(c, en_tws(c)->ouq_q, ref, &len, &id, nullptr, 0) == 0) en_out_process(c, ref, id);
    plat::fault_disarm();
    return 0;
  };
  const int killed = msg_test::in_task_child("kvxnotest", EN_OUT_TWS_SIZE, [&](CO_CTX c) { return one_reference(c, at); });
  if (killed != 0) {
    const int restarted =
        msg_test::in_task_child("kvxnotest", EN_OUT_TWS_SIZE, [&](CO_CTX c) { return one_reference(c, 0); });
    EXPECT_EQ(restarted, 0) << log();
  }
  reopen_queues();
  return killed;
}

TEST_F(Road, AKillAtAnyWriteOfTheReportRoadLeavesExactlyOneReportAfterARestart) {
  const long bound = std::getenv("KVX_LONG_TESTS") ? 400 : 120;
  long at = 1;
  for (; at <= bound; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    const FS_UFID ao = stored(activate(0x30));
    hand_over(entry(correlator()), &ao);
    const int killed = kill_and_restart(at);
    ASSERT_TRUE(killed == 0 || killed == 128 + SIGKILL) << killed;
    ASSERT_TRUE(records(w()->ouq_q).empty()) << log();
    EXPECT_TRUE(records(w()->rh_q).empty());
    const auto seq = records(w()->seq_q);
    const auto rtq = records(w()->rtq_q);
    ASSERT_EQ(seq.size(), 1u) << "exactly one report";
    ASSERT_EQ(rtq.size(), 1u);
    EXPECT_EQ(bytes::load16le(seq[0].data.data() + 4), NGA_Q_TO_ROUTER);
    EXPECT_EQ(bytes::load16le(seq[0].data.data() + 2), 0);
    const uint8_t* report_ao = seq[0].data.data() + SL_AGENT_OBJ;
    ASSERT_TRUE(in_use(report_ao));
    EXPECT_EQ(registered(), 1u) << "no file registered beside the report's";
    // The router's part: it takes the report on.
    FS_UFID u;
    std::memcpy(&u, report_ao, 12);
    ASSERT_EQ(db_ufid_dec_use(ctx(), &u, nullptr, nullptr), 0);
    ASSERT_EQ(co_delelt_secq(ctx(), w()->seq_q, seq[0].id), 0);
    ASSERT_EQ(co_delelt_secq(ctx(), w()->rtq_q, rtq[0].id), 0);
    if (killed == 0) break;
  }
  EXPECT_LT(at, bound) << "the road ran to its end unkilled";
  EXPECT_GT(at, 5) << "the road has its writes";
}

TEST_F(Road, AKillAtAnyWriteOfTheRequestRoadLeavesExactlyOneRequestAfterARestart) {
  const long bound = std::getenv("KVX_LONG_TESTS") ? 400 : 120;
  long at = 1;
  for (; at <= bound; ++at) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    const FS_UFID ao = stored(activate());
    hand_over(entry(correlator()), &ao);
    const int killed = kill_and_restart(at);
    ASSERT_TRUE(killed == 0 || killed == 128 + SIGKILL) << killed;
    ASSERT_TRUE(records(w()->ouq_q).empty()) << log();
    EXPECT_TRUE(records(w()->seq_q).empty());
    EXPECT_TRUE(records(w()->rtq_q).empty());
    const auto rh = records(w()->rh_q);
    ASSERT_EQ(rh.size(), 1u) << "exactly one request";
    EXPECT_EQ(bytes::load16le(rh[0].data.data() + EN_QE_TYPE), Q_ACTIVATE_REQ);
    EXPECT_EQ(registered(), 0u) << "the Agent Object's use released";
    // The request handler's part: it takes the request in.
    close_queues();
    CO_QUEUE_REC* rh_q = nullptr;
    ASSERT_EQ(co_open_secq(ctx(), "KVXRHIPT", &rh_q, 0, 512, "FX"), 0);
    ASSERT_EQ(co_delelt_secq(ctx(), rh_q, rh[0].id), 0);
    ASSERT_EQ(co_close_secq(ctx(), rh_q), 0);
    reopen_queues();
    if (killed == 0) break;
  }
  EXPECT_LT(at, bound) << "the road ran to its end unkilled";
  EXPECT_GT(at, 3) << "the road has its writes";
}

}  // namespace
