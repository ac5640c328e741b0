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

constexpr const char* kAgentPwd = "agentpw1";
constexpr const char* kCf = "APP.PKG.UPD.1.1";
constexpr uint16_t kOutOfSync = 41;

class AgentReports : public sched_env::SchedInstallTest {
 protected:
  void SetUp() override {
    SchedInstallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* t : {"AGENT1", "AGENT2", "AGENT3", "AGENT4"}) put_target(t);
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
    put_scheduled("AGENT1", 1, Q_RET_INV_REQ);
    put_scheduled("AGENT2", 2, Q_INSTALL_REQ);
    put_scheduled("AGENT3", 3, Q_RET_INV_REQ);
    put_scheduled("AGENT4", 4, Q_INSTALL_REQ);
  }
  std::string cfg_lines() const override { return "MAX REQUESTS: 50\nMAX CONNECTIONS: 6\nMAX SERVER CONNS: 2\n"; }

  void put_target(const std::string& name) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(r.get(), 0, sizeof *r);
    bytes::field_put(r->fixed.target_name, name);
    bytes::field_put_padded(r->fixed.rr.rgn, "NET1", '\0');
    bytes::field_put_padded(r->fixed.rr.ren, name.substr(0, 8), '\0');
    r->fixed.type = DB_CLIENT | DB_TARGET_LOCAL;
    r->fixed.mode = DB_TARGET_PUSH;
    r->fixed.os_code = 1;
    std::memset(&r->fixed.windows[1].end, 0xFF, sizeof r->fixed.windows[1].end);
    char pwd[16] = {};
    bytes::field_put(pwd, sizeof pwd, kAgentPwd);
    co_crypt_pwd(ctx_, pwd);
    std::memcpy(r->fixed.password, pwd, sizeof pwd);
    const char* key = r->fixed.target_name;
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0) << name;
  }
  // A record of the schedule queue as the scheduler leaves it for an agent,
  // written by a process of its own before the scheduler starts.
  void put_scheduled(const std::string& dest, uint32_t seq, uint16_t type) {
    Bytes rec(QE_EMPTY_LEN, 0);
    auto* e = reinterpret_cast<QUEUE_ENTRY*>(rec.data());
    bytes::field_put(e->req_id.user, "USER1");
    bytes::field_put(e->req_id.server, "SRV1");
    e->req_id.seq_no = seq;
    bytes::field_put(e->destination, dest);
    bytes::field_put(e->originator, "SRV1");
    e->status = 2;
    e->request_no = seq;
    e->exec_time_wnd.notbef = {{0, 0, 0}, {0xFF, 0, 0, 0}};
    e->exec_time_wnd.notaft = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
    e->category = QE_REQUEST;
    e->type = type;
    e->dc_names.data_ufid.file_id = QE_NO_UFID;
    co_dot_to_glob(ctx_, &e->dc_names.stored_name.glob, kCf);
    std::memset(e->type_data, 0xFF, 6 * sizeof(dc_glob));
    bytes::store16le(rec.data() + QE_FIXED_LEN, V_LAST_VECTOR);
    ASSERT_EQ(msg_test::in_child([&] {
                msg_test::Task writer("schedwr");
                CO_QUEUE_REC* q = nullptr;
                if (co_open_secq(writer.ctx(), "KVXSHSCH", &q, 128, 512, "DX") != 0) return 1;
                const uint16_t rc = co_put_secq(writer.ctx(), q, rec.data(), static_cast<uint16_t>(rec.size()),
                                                nullptr, nullptr);
                co_close_secq(writer.ctx(), q);
                return rc == 0 ? 0 : 2;
              }),
              0);
  }

  // Plays the agent of `target` in a process of its own: its session proves
  // the target's password, the connection server's part marks it active,
  // 'RR' takes its work and 'PR' hands in the report that `make` turns the
  // work into. 0 when the work came and the report was taken.
  int agent(const char* target, const std::function<void(QUEUE_ENTRY&)>& make) {
    return msg_test::in_child([&] {
      msg_test::Task t("agent");
      CO_CTX c = t.ctx();
      Bytes on(RB_START_API_LEN, 0);
      bytes::store16le(on.data(), RB_START_API);
      bytes::store16le(on.data() + RB_OFF_LENGTH, RB_START_API_LEN);
      bytes::store32le(on.data() + RB_OFF_CONN_HANDLE, 7);
      bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_TARGET), 64, target);
      bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, "SRV1");
      bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_AGENT);
      bytes::store32le(on.data() + RB_ON_VERSION, 2);
      bytes::store32le(on.data() + RB_ON_LEVEL, 2);
      if (rb_api_h(c, on.data()) != 0) return 10;
      const uint32_t handle = bytes::load32le(on.data() + RB_OFF_HANDLE);
      Bytes pw(RB_CHECK_PWD_LEN, 0);
      bytes::store16le(pw.data(), RB_CHECK_PWD);
      bytes::store16le(pw.data() + RB_OFF_LENGTH, RB_CHECK_PWD_LEN);
      bytes::store32le(pw.data() + RB_OFF_HANDLE, handle);
      bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_USER_PWD), 16, RB_NOPW_FLG);
      bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_TARGET_PWD), 16, kAgentPwd);
      if (uint32_t key = co_tcb(c)->rbh_scramble_key) co_hyde_pwd(c, key, pw.data() + RB_PW_TARGET_PWD, 0);
      if (rb_api_h(c, pw.data()) != 0) return 11;
      SW_HANDLE sw{};
      SW_TRG_ID id{};
      if (sw_open(c, &sw) != 0 || sw_activate_daca(c, &sw, target, &id, 0, 0) != 0) return 12;
      sw_close(c, &sw);
      Bytes rr(29696, 0);
      bytes::store16le(rr.data(), RB_RCV_REQUEST);
      bytes::store16le(rr.data() + RB_OFF_LENGTH, static_cast<uint16_t>(rr.size()));
      bytes::store32le(rr.data() + RB_OFF_HANDLE, handle);
      bytes::store32le(rr.data() + RB_RR_TIMEOUT, 10);
      if (rb_api_h(c, rr.data()) != 0) return 13;
      Bytes pr(RB_PR_ENTRY + QE_EMPTY_LEN, 0);
      bytes::store16le(pr.data(), RB_PUT_CM_REPORT);
      bytes::store16le(pr.data() + RB_OFF_LENGTH, static_cast<uint16_t>(pr.size()));
      bytes::store32le(pr.data() + RB_OFF_HANDLE, handle);
      auto* report = reinterpret_cast<QUEUE_ENTRY*>(pr.data() + RB_PR_ENTRY);
      std::memcpy(report, rr.data() + RB_RR_ENTRY, sizeof *report);
      report->category = QE_REPORT;
      report->unsolicited = 0;
      std::memset(report->type_data, 0, sizeof report->type_data);
      report->type_data[8] = 0xFF;  // no corequisites
      make(*report);
      bytes::store16le(pr.data() + RB_PR_ENTRY + QE_FIXED_LEN, V_LAST_VECTOR);
      return rb_api_h(c, pr.data()) == 0 ? 0 : 14;
    });
  }
  static void status_part(QUEUE_ENTRY& r, uint16_t status, uint32_t sense) {
    bytes::store16le(r.type_data, status);
    bytes::store16le(r.type_data + 4, static_cast<uint16_t>(sense >> 16));
    bytes::store16le(r.type_data + 6, static_cast<uint16_t>(sense));
  }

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
