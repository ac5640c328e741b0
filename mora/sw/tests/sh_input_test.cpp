// The input step in the test's own task: every road takes the entry off
// the input queue (to the schedule, as a failure report to the input queue
// or to the request handler, or deleted); a failed due request frees its
// target's current element; an agent's report ends the scheduled request
// it matches; the guard sets aside an entry that was in hand at two
// abnormal ends; the validation options by target and request.
#include <filesystem>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/tests/sh_testenv.h"
#include "mora/vl/kvxvl.h"

namespace sh_test {
namespace {

using co::bytes::load16le;

class ShInput : public ShTest {
 protected:
  void SetUp() override {
    ShTest::SetUp();
    ASSERT_EQ(co_open_secq(ctx_, "KVXNGAIN", &tws()->nga_in_q, 128, 512, "F "), 0);
    add_target("t1");
    add_target("r1", SH_CLIENT | SH_REMOTE);
  }
  void TearDown() override {
    co_close_secq(ctx_, tws()->nga_in_q);
    ShTest::TearDown();
  }

  // Puts the entry on the input queue and runs the input step on its head.
  void input(Entry& e) {
    uint16_t recid = 0;
    ASSERT_EQ(co_put_secq(ctx_, tws()->input_q, e.get(), e.size(), &recid, nullptr), 0);
    uint16_t len = SH_MAX_ENTRY;
    togen tg{};
    ASSERT_EQ(co_geth_secq(ctx_, tws()->input_q, tws()->q_entry, &len, &recid, &tg, 0), 0);
    std::memset(tws()->q_entry + len, 0, SH_MAX_ENTRY - len);
    vl_get_req_str(ctx_, sh_entry(ctx_)->type, tws()->req_type_text);
    sh_input(ctx_, recid, len, &tg, sh_entry(ctx_));
  }
  // The sense code of a failure report's status part.
  static uint32_t sense_of(const QUEUE_ENTRY& r) {
    return uint32_t{load16le(r.type_data + 4)} << 16 | load16le(r.type_data + 6);
  }
  // Makes a request on the schedule the current request of its target, its
  // record on the ready queue in status 3, as the schedule pass leaves it.
  void make_ready(uint16_t el) {
    const uint16_t recptr = elem(el)->recptr;
    std::vector<uint8_t> buf(SH_MAX_ENTRY);
    uint16_t len = SH_MAX_ENTRY;
    ASSERT_EQ(co_getelt_secq(ctx_, tws()->sched_q, buf.data(), &len, recptr, nullptr), 0);
    auto* e = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
    e->status = ST_READY;
    sr_xfer(ctx_, e, len, el, SW_NONE, tws()->ready_q, recptr, 1);
  }
  // Puts a request in status 2 with the agent of its target, as the intake
  // leaves it: its element.
  uint16_t with_agent(const Work& w) {
    Entry e = make_entry(w);
    e->status = ST_START_SCHED;
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx_, src_, e.get(), e.size(), &recid, nullptr), 0);
    EXPECT_EQ(sr_add_daca(ctx_, e.get(), src_, e.size(), recid), 0);
    uint16_t index = 0;
    EXPECT_EQ(sh_find_tgt_idx(ctx_, w.dest, &index), 0);
    return target(index)->curr_req;
  }
};

// Each entry leaves the input queue by the road of its status and type.
TEST_F(ShInput, EveryRoadTakesTheEntryOffTheInputQueue) {
  struct Case {
    const char* what;
    const char* dest;
    uint16_t status, category, type;
    size_t sched, rh;
    bool report_back;  // its failure report is back on the input queue for report processing
    uint32_t sense;
    const char* message;
  } cases[] = {
      {"expired request of a local target", "t1", ST_EXPIRED, QE_REQUEST, Q_INSTALL_REQ, 0, 0, true, SH_SENSE_EXPIRED, "KVXSH261E"},
      {"expired request of a remote target", "r1", ST_EXPIRED, QE_REQUEST, Q_INSTALL_REQ, 0, 1, false, SH_SENSE_EXPIRED, "KVXSH261E"},
      {"purged request of a gone target", "gone", ST_PURGED, QE_REQUEST, Q_RET_INV_REQ, 0, 1, false, SH_SENSE_PURGED, "KVXSH275E"},
      {"waiting request", "t1", ST_WAIT, QE_REQUEST, Q_RET_INV_REQ, 1, 0, false, 0, "KVXSH008I"},
      {"waiting request of a gone target", "gone", ST_WAIT, QE_REQUEST, Q_RET_INV_REQ, 0, 1, false, SH_SENSE_DECONFIGURED, "KVXSH054W"},
      {"due install to a remote target", "r1", ST_READY, QE_REQUEST, Q_INSTALL_REQ, 0, 1, false, SH_SENSE_NOT_REMOTE, "KVXSH270E"},
      {"user command indication", "t1", ST_WAIT, QE_COMMAND, 254, 0, 0, false, 0, nullptr},
      {"unknown type", "t1", ST_WAIT, QE_REQUEST, 72, 0, 0, false, 0, "KVXSH003E"},
      {"a report carrying a request's type", "t1", ST_WAIT, QE_REPORT, Q_OPEN_CONN_WIN_REQ, 0, 0, false, 0, "KVXSH003E"},
      {"a due report carrying an install's type", "t1", ST_READY, QE_REPORT, Q_INSTALL_REQ, 0, 0, false, 0, "KVXSH003E"},
      {"cancel of a request not there", "t1", ST_WAIT, QE_COMMAND, Q_CANCEL_CMD, 0, 0, false, 0, "KVXSH094W"},
  };
  uint32_t seq = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e = make_entry({.dest = c.dest, .type = c.type, .seq = seq++});
    e->status = c.status;
    e->category = c.category;
    const std::string before = inst_.log();
    const size_t sched_before = records(tws()->sched_q).size();
    const size_t rh_before = records(tws()->rh_input_q).size();
    input(e);
    const auto in = records(tws()->input_q);
    const auto rh = records(tws()->rh_input_q);
    EXPECT_EQ(records(tws()->sched_q).size() - sched_before, c.sched);
    EXPECT_EQ(rh.size() - rh_before, c.rh);
    ASSERT_EQ(in.size(), c.report_back ? 1u : 0u);
    if (c.report_back) {
      EXPECT_EQ(as_entry(in[0]).category, QE_REPORT);
      EXPECT_EQ(as_entry(in[0]).status, ST_WAIT);
      EXPECT_EQ(sense_of(as_entry(in[0])), c.sense);
    }
    if (c.rh == 1) {
      EXPECT_EQ(as_entry(rh.back()).status, ST_FOR_RH);
      EXPECT_EQ(as_entry(rh.back()).category, QE_REPORT);
      EXPECT_EQ(sense_of(as_entry(rh.back())), c.sense);
    }
    const std::string added = inst_.log().substr(before.size());
    if (c.message) {
      EXPECT_NE(added.find(c.message), std::string::npos) << added;
    } else {
      EXPECT_EQ(added.find("KVXSH003E"), std::string::npos) << added;
    }
    co_purge_secq(ctx_, tws()->input_q);
  }
}

TEST_F(ShInput, AFailedDueRequestFreesTheCurrentElementOfItsTarget) {
  const uint16_t el = schedule({.dest = "r1", .type = Q_INSTALL_REQ});
  make_ready(el);
  uint16_t r1 = 0;
  ASSERT_EQ(sh_find_tgt_idx(ctx_, "r1", &r1), 0);
  ASSERT_EQ(target(r1)->curr_req, el);
  ASSERT_EQ(sw_lock(ctx_, &tws()->sw), 0);
  sh_process_req(ctx_);
  sw_unlock(ctx_, &tws()->sw);
  EXPECT_EQ(target(r1)->curr_req, SW_NONE);
  EXPECT_EQ(sc()->count, 0);
  EXPECT_TRUE(records(tws()->ready_q).empty());
  const auto rh = records(tws()->rh_input_q);
  ASSERT_EQ(rh.size(), 1u);
  EXPECT_EQ(sense_of(as_entry(rh[0])), SH_SENSE_NOT_REMOTE);
  EXPECT_EQ(as_entry(rh[0]).status, ST_FOR_RH);
}

TEST_F(ShInput, AnExpiredEntryLeavesTheCurrentElementOfItsTargetAlone) {
  const uint16_t el = with_agent({.dest = "t1", .type = Q_RET_INV_REQ, .seq = 1});
  Entry e = make_entry({.dest = "t1", .type = Q_RET_INV_REQ, .seq = 2});
  e->status = ST_EXPIRED;
  input(e);
  uint16_t t1 = 0;
  ASSERT_EQ(sh_find_tgt_idx(ctx_, "t1", &t1), 0);
  EXPECT_EQ(target(t1)->curr_req, el);
  EXPECT_EQ(records(tws()->sched_q).size(), 1u);
}

// An agent's report ends the request its target works on; a bad request
// report fails that request instead; a report of another request changes
// nothing.
TEST_F(ShInput, AReportMatchesTheRequestItsTargetWorksOn) {
  uint16_t t1 = 0;
  ASSERT_EQ(sh_find_tgt_idx(ctx_, "t1", &t1), 0);
  struct Case {
    const char* what;
    uint16_t report_type;
    uint32_t report_seq;
    uint16_t result;
    bool element_left;
    size_t failure_reports;
  } cases[] = {
      {"report of the request", Q_RET_INV_RPT, 1, 0, false, 0},
      {"bad request report", 255, 1, SH_RC_MATCH_FAILED, false, 1},
      {"report of another request", Q_RET_INV_RPT, 9, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    with_agent({.dest = "t1", .type = Q_RET_INV_REQ, .seq = 1});
    Entry report = make_entry({.dest = "t1", .type = c.report_type, .seq = c.report_seq});
    report->category = QE_REPORT;
    EXPECT_EQ(sh_match_req(ctx_, report.get()), c.result);
    EXPECT_EQ(target(t1)->curr_req != SW_NONE, c.element_left);
    EXPECT_EQ(records(tws()->sched_q).size(), c.element_left ? 1u : 0u);
    const auto in = records(tws()->input_q);
    ASSERT_EQ(in.size(), c.failure_reports);
    if (c.failure_reports) {
      EXPECT_EQ(sense_of(as_entry(in[0])), SH_SENSE_BAD_REQUEST);
    }
    co_purge_secq(ctx_, tws()->input_q);
    co_purge_secq(ctx_, tws()->sched_q);
    if (target(t1)->curr_req != SW_NONE) sr_del_entry(ctx_, target(t1)->curr_req, SW_NONE);
  }
}

// The third time one entry is taken in hand without its step ending, it is
// set aside instead of being handled again.
TEST_F(ShInput, AnEntryInHandAtTwoAbnormalEndsIsSetAside) {
  std::filesystem::create_directories(static_cast<BN_CFG*>(co_croca(ctx_, 1))->work_area);
  Entry e = make_entry({.dest = "t1", .type = Q_RET_INV_REQ});
  uint16_t recid = 0;
  togen tg{};
  ASSERT_EQ(co_put_secq(ctx_, tws()->input_q, e.get(), e.size(), &recid, &tg), 0);
  // A step that ends clears the mark: no count builds up.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(sh_guard_take(ctx_, recid, e.size(), &tg, e.get()));
    sh_guard_done(ctx_);
  }
  EXPECT_FALSE(sh_guard_take(ctx_, recid, e.size(), &tg, e.get()));
  EXPECT_FALSE(sh_guard_take(ctx_, recid, e.size(), &tg, e.get()));
  EXPECT_TRUE(sh_guard_take(ctx_, recid, e.size(), &tg, e.get()));
  EXPECT_TRUE(records(tws()->input_q).empty());
  CO_QUEUE_REC* aside = nullptr;
  ASSERT_EQ(co_open_secq(ctx_, SH_SET_ASIDE_QUEUE, &aside, 16, 512, "F "), 0);
  EXPECT_EQ(records(aside).size(), 1u);
  co_close_secq(ctx_, aside);
  EXPECT_EQ(count_in_log("KVXSH321E"), 1u);
  // Another entry starts its own count.
  togen other{static_cast<uint16_t>(tg.token + 1), {}, tg.gen};
  EXPECT_FALSE(sh_guard_take(ctx_, recid, e.size(), &other, e.get()));
}

// A ready entry whose change-control step ends the scheduler (its target
// has no record to read) is taken at two starts in a row, then set aside
// at the third instead of ending it again.
TEST_F(ShInput, AReadyEntryThatEndsTheSchedulerIsSetAsideAtTheThirdStart) {
  std::filesystem::create_directories(static_cast<BN_CFG*>(co_croca(ctx_, 1))->work_area);
  Entry e = make_entry({.dest = "t1", .type = Q_OPEN_CONN_WIN_REQ, .open_flags = 1});
  e->status = ST_START_SCHED;
  ASSERT_EQ(co_put_secq(ctx_, tws()->ready_q, e.get(), e.size(), nullptr, nullptr), 0);
  for (int start = 1; start <= 2; ++start)
    EXPECT_EQ(msg_test::in_child([&] {
                sh_process_req(ctx_);
                return 0;
              }),
              CO_EXIT_FATAL)
        << "start " << start;
  EXPECT_EQ(count_in_log("KVXSH061E"), 2u);
  EXPECT_EQ(msg_test::in_child([&] {
              sh_process_req(ctx_);
              return 0;
            }),
            0);
  EXPECT_TRUE(records(tws()->ready_q).empty());
  CO_QUEUE_REC* aside = nullptr;
  ASSERT_EQ(co_open_secq(ctx_, SH_SET_ASIDE_QUEUE, &aside, 16, 512, "F "), 0);
  EXPECT_EQ(records(aside).size(), 1u);
  co_close_secq(ctx_, aside);
  EXPECT_EQ(count_in_log("KVXSH321E"), 1u);
  EXPECT_NE(inst_.log().find("KVXSHRDY"), std::string::npos);
}

TEST(ShValidation, OptionsFollowTheTargetAndTheRequest) {
  struct Case {
    const char* what;
    uint8_t target_type;
    uint16_t type, disconnected;
    size_t option_at;
    uint16_t option;
    uint32_t expected;
  } cases[] = {
      {"install", SH_CLIENT, Q_INSTALL_REQ, 0, 2396, 0, 0x065FE1E6},
      {"forced install", SH_CLIENT, Q_INSTALL_REQ, 0, 2396, 16, 0x065BE1A6},
      {"forced send and install", SH_CLIENT, Q_SINSTALL_REQ, 0, 4928, 16, 0x065BE1A6},
      {"install option of another type", SH_CLIENT, Q_REMOVE_REQ, 0, 2396, 16, 0x065FE1E6},
      {"verify CM status", SH_CLIENT, Q_CHKCM_REQ, 0, 2396, 0, 0x075FE1E6},
      {"mobile client, connected", SH_CLIENT | SH_MOBILE, Q_INSTALL_REQ, 0, 2396, 0, 0x065FE1E6},
      {"mobile client, disconnected", SH_CLIENT | SH_MOBILE, Q_INSTALL_REQ, 1, 2396, 16, 0x4},
  };
  for (const Case& c : cases) {
    Entry e = make_entry({.dest = "t1", .type = c.type, .disconnected = c.disconnected});
    co::bytes::store16le(reinterpret_cast<uint8_t*>(e.get()) + c.option_at, c.option);
    TGT_CONFIG t{};
    t.type = c.target_type;
    EXPECT_EQ(sh_validation_options(t, *e.get()), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace sh_test
