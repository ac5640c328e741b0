// Agents' reports through the real scheduler: in a server installation made
// by kvxdbini, kvxschd rebuilds the agent work of four targets from its
// schedule queue; each agent, played by a process of its own, takes its
// work through the request-block API server ('RR') and hands in its report
// ('PR'). The final report removes the scheduled element and reaches the
// request handler's input queue; an acceptance report is deleted; a bad
// request report fails the scheduled request with X'08600000'; an
// out-of-sync report gives the install back to the schedule, waiting, and
// its change file's install in progress goes back to none. Every report
// leaves the scheduler's input queue.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/co/userpwd.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/tests/sched_install_env.h"
#include "mora/rs/rs_int.h"
#include "mora/sw/sw.h"

namespace {

namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;
using sched_env::wait_until;

constexpr const char* kCf = "APP.PKG.UPD.1.1";
constexpr uint16_t kOutOfSync = 41;

class AgentReports : public sched_env::SchedInstallTest {
 protected:
  void SetUp() override {
    SchedInstallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* t : {"AGENT1", "AGENT2", "AGENT3", "AGENT4"})
      ASSERT_EQ(sched_env::put_agent_target(ctx_, t), 0) << t;
    dc_glob cf;
    ASSERT_EQ(co_dot_to_glob(ctx_, &cf, kCf), 0);
    auto cat = std::make_unique<cat_entry>();
    std::memset(cat.get(), 0, sizeof *cat);
    cat->glob = cf;
    cat->subtree = co_find_subtree(ctx_, &cf);
    cat->obj_type = CLASS_SOFTWARE;
    const dc_glob* key = &cat->glob;
    ASSERT_EQ(db_put(ctx_, DB_CAT, 0, &key, cat.get(), sizeof *cat), 0);
    RsCms cms;
    rs_cms_new(ctx_, "AGENT2", &cf, CM_INSTALL_IP, &cms);
    ASSERT_TRUE(rs_written(rs_cms_write(ctx_, &cms)));
    put_scheduled("AGENT1", 1, Q_RET_INV_REQ, kCf);
    put_scheduled("AGENT2", 2, Q_INSTALL_REQ, kCf);
    put_scheduled("AGENT3", 3, Q_RET_INV_REQ, kCf);
    put_scheduled("AGENT4", 4, Q_INSTALL_REQ, kCf);
  }
  std::string cfg_lines() const override { return "MAX REQUESTS: 50\nMAX CONNECTIONS: 6\nMAX SERVER CONNS: 2\n"; }

  static int agent(const char* target, const std::function<void(QUEUE_ENTRY&)>& make) {
    return sched_env::play_agent(target, make);
  }
  static void status_part(QUEUE_ENTRY& r, uint16_t status, uint32_t sense) { sched_env::status_part(r, status, sense); }

  std::vector<Bytes> queue(const char* name) {
    std::vector<Bytes> out;
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(ctx_, name, &q, 128, 512, std::string(name) == "KVXSHSCH" ? "D " : "F ") != 0) return out;
    for (uint16_t recid = SECQ_START;;) {
      Bytes buf(SH_QUEUE_MAX);
      uint16_t len = SH_QUEUE_MAX;
      if (co_getnxt_secq(ctx_, q, buf.data(), &len, &recid, nullptr) != 0) break;
      out.push_back(std::move(buf));
    }
    co_close_secq(ctx_, q);
    return out;
  }
  static const QUEUE_ENTRY& entry(const Bytes& b) { return *reinterpret_cast<const QUEUE_ENTRY*>(b.data()); }
  // The reports of the request handler's input queue by request number.
  std::map<uint32_t, QUEUE_ENTRY> rh_reports() {
    std::map<uint32_t, QUEUE_ENTRY> out;
    for (const Bytes& b : queue("KVXRHIPT")) out[entry(b).req_id.seq_no] = entry(b);
    return out;
  }
  // Runs `look` on the scheduler's areas under the work-area lock.
  void under_lock(const std::function<void(SCHED_CTL*, SW_HANDLE*)>& look) {
    SW_HANDLE sw{};
    ASSERT_EQ(sw_open(probe_, &sw), 0);
    if (sw_lock(probe_, &sw) == 0) {
      look(sw_sched_ctl(probe_), &sw);
      sw_unlock(probe_, &sw);
    }
    sw_close(probe_, &sw);
  }
  static constexpr uint16_t SH_QUEUE_MAX = 65532;
};

TEST_F(AgentReports, EachReportEndsItsWorkOnceAndLeavesTheSchedulersInput) {
  start_sched();
  // The out-of-sync install must stay waiting where the test can see it.
  under_lock([&](SCHED_CTL*, SW_HANDLE* sw) { sw_find_target(probe_, sw, "AGENT2")->held_status |= SH_QUEUE_HELD; });

  EXPECT_EQ(agent("AGENT1", [](QUEUE_ENTRY& r) { r.type = Q_RET_INV_RPT; }), 0) << log();
  EXPECT_EQ(agent("AGENT2", [](QUEUE_ENTRY& r) { r.type = kOutOfSync; }), 0) << log();
  EXPECT_EQ(agent("AGENT3", [](QUEUE_ENTRY& r) {
              r.type = Q_ANY_TYPE;
              status_part(r, 2, 0x08010001);
            }),
            0)
      << log();
  EXPECT_EQ(agent("AGENT4", [](QUEUE_ENTRY& r) {
              r.type = Q_INSTALL_RPT;
              status_part(r, 4, 0);
            }),
            0)
      << log();

  ASSERT_TRUE(wait_until([&] { return queue("KVXSHIPT").empty() && rh_reports().size() >= 2; })) << log();
  const auto rh = rh_reports();
  ASSERT_EQ(rh.count(1), 1u) << "the final report reaches the request handler";
  EXPECT_EQ(rh.at(1).type, Q_RET_INV_RPT);
  EXPECT_EQ(rh.at(1).status, 17);
  ASSERT_EQ(rh.count(3), 1u) << "the request that got a bad request report is failed";
  EXPECT_EQ(rh.at(3).type, Q_RET_INV_RPT);
  EXPECT_EQ(bytes::load16le(rh.at(3).type_data), 3);
  EXPECT_EQ(uint32_t{bytes::load16le(rh.at(3).type_data + 4)} << 16 | bytes::load16le(rh.at(3).type_data + 6),
            0x08600000u);
  EXPECT_EQ(rh.count(2), 0u) << "an out-of-sync report is dropped";
  EXPECT_EQ(rh.count(4), 0u) << "an acceptance report is deleted";
  EXPECT_EQ(rh.size(), 2u);
  EXPECT_TRUE(log().find("KVXSH062I") != std::string::npos);
  EXPECT_TRUE(log().find("KVXSH291I") != std::string::npos);

  under_lock([&](SCHED_CTL* sc, SW_HANDLE* sw) {
    for (const char* t : {"AGENT1", "AGENT3", "AGENT4"}) {
      EXPECT_EQ(sw_find_target(probe_, sw, t)->curr_req, SW_NONE) << t;
      EXPECT_FALSE(sw_find_target(probe_, sw, t)->status_flags & SH_WORK_PENDING) << t;
    }
    const TGT_CONFIG* a2 = sw_find_target(probe_, sw, "AGENT2");
    EXPECT_EQ(a2->curr_req, SW_NONE);
    ASSERT_NE(sc->head, SW_NONE);
    EXPECT_EQ(sr_elem(sc, sc->head)->req_id.seq_no, 2u) << "the install is first in the list again";
    EXPECT_EQ(sr_elem(sc, sc->head)->comp_for, SR_FOR_SCHED);
    EXPECT_EQ(sc->count, 1u) << "every other element is gone";
  });
  const auto scheduled = queue("KVXSHSCH");
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(entry(scheduled[0]).req_id.seq_no, 2u);
  EXPECT_EQ(entry(scheduled[0]).status, 1);
  dc_glob cf;
  co_dot_to_glob(ctx_, &cf, kCf);
  RsCms cms;
  ASSERT_EQ(rs_cms_read(ctx_, "AGENT2", &cf, &cms), 0);
  EXPECT_EQ(cms.state(), CM_NONE) << "the install in progress is undone";
}

}  // namespace
