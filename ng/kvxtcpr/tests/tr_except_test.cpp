// The receiver's exception machines, each run in a receiver's task against
// the scripted partner: ERROR first, then the CRMU or REMU queued however
// the partner answers; a partner answering with its own ERROR ends only
// that conversation; suspension or termination by the error's retry
// action; the discard of a distribution whose Agent Object file fails to
// close; a full CMU queue.
#include <fcntl.h>

#include "ng/kvxtcpr/tests/tr_machine_env.h"

namespace {

using tr_test::Answer;
using tr_test::Bytes;
using tr_test::kTcp;
using tr_test::Remu;
using tr_test::remu_of;
using tr_test::Unit;
using tu_test::hex;

constexpr int32_t kMuId = 150;  // inside the window of next MU_ID 100

class TrExcept : public tr_test::TrMachineTest {
 protected:
  bool chain_stopped() const { return ctl()->shutdown != 0; }
  // Fills the CMU queue of the chain to its capacity.
  void fill_queue() {
    const Bytes filler = {0x00, 0x07, 0x15, 0x7A, 0x03, 0x01, 0x00};
    while (tu_cmuq_write(ctx(), kTcp, TU_RECEIVE, rcv(), 0, uint16_t(filler.size()), filler.data(), -1) ==
           TU_CMUQ_DONE) {
    }
  }
};

// A DTMU without MU_ID: ERROR, then the REMU without MU_ID and instance,
// queued also when the conversation is gone; a partner's ERROR in answer
// ends the conversation and not the chain.
TEST_F(TrExcept, TheErrorComesFirstAndTheRemuIsQueuedHoweverThePartnerAnswers) {
  struct Case {
    Answer answer;
    int result;
  };
  const Case cases[] = {
      {Answer::takes, TR_EX_REMU_NO_MU_ID},
      {Answer::fails, TR_EX_CONV_LOST},
      {Answer::deallocates, TR_EX_CONV_LOST},
      {Answer::errs, TR_EX_CONV_LOST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.answer));
    bool error_seen = false;
    ended_ = false;
    const int rc = run(Unit{.mu_id = 0, .sense = 0x10030000},
                       [](CO_CTX x) { return tr_send_err_remu(x, TR_EX_REMU_NO_MU_ID); }, c.answer, &error_seen);
    EXPECT_EQ(rc, c.result) << inst_.log();
    EXPECT_EQ(error_seen, c.answer != Answer::deallocates);
    const std::vector<std::string> q = taken();
    ASSERT_EQ(q.size(), 1u);
    const Remu r = remu_of(q[0]);
    EXPECT_EQ(r.retry, 1) << "0x10030000 is not retriable";
    EXPECT_EQ(r.mu_id, 0);
    EXPECT_EQ(r.report, basic_report(0x10030000));
    EXPECT_EQ(ended_, c.answer == Answer::errs) << "the receiver closes after handing the turn back";
  }
  EXPECT_EQ(logged("KVXTC050E"), 0u);
  EXPECT_FALSE(chain_stopped());
}

// The partner's own ERROR in answer to the receiver's, in each machine that
// signals one: the conversation ends, what was to be queued is queued, and
// the chain goes on.
TEST_F(TrExcept, APartnersErrorInAnswerEndsThatConversationInEveryMachine) {
  struct Case {
    const char* machine;
    std::function<uint16_t(CO_CTX)> run;
    size_t queued;
    int32_t terminated;  // the MU_ID left TERMINATED, 0 none
  };
  const Case cases[] = {
      {"DS_RCV_SEND_ERR", [](CO_CTX x) { return tr_send_err(x, TR_EX_START); }, 0, 0},
      {"DS_RCV_SEND_ERR_CRMU", [](CO_CTX x) { return tr_send_err_crmu(x, TR_EX_CRMU); }, 1, 0},
      {"DS_RCV_SEND_ERR_REMU", [](CO_CTX x) { return tr_send_err_remu(x, TR_EX_REMU_TERMINATED); }, 1, 0},
      {"DS_RCV_SEND_ERR_SUSP_TERM_REMU", [](CO_CTX x) { return tr_err_sptm_remu(x, TR_EX_START); }, 1, kMuId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    fresh();
    entry(kMuId, c.terminated ? MU_IN_TRANSIT : MU_COMPLETED);
    ended_ = false;
    const size_t closed_before = logged("KVXTC123I");
    EXPECT_EQ(run(Unit{.mu_id = kMuId, .sense = 0x08790002}, c.run, Answer::errs), TR_EX_CONV_LOST) << inst_.log();
    EXPECT_TRUE(ended_);
    EXPECT_EQ(logged("KVXTC123I"), closed_before + 1) << "the conversation is ended";
    EXPECT_EQ(taken().size(), c.queued);
    EXPECT_EQ(state_of(kMuId).state, c.terminated ? MU_TERMINATED : MU_COMPLETED);
  }
  EXPECT_EQ(logged("KVXTC050E"), 0u);
  EXPECT_FALSE(chain_stopped());
}

// A duplicate (COMPLETED, or PURGED inside the window): the MU_ID handler
// refuses it, ERROR, and a CRMU with the state the receiver holds.
TEST_F(TrExcept, ADuplicateGetsErrorAndACrmuWithItsState) {
  struct Case {
    uint16_t state;
    const char* crmu;
  };
  const Case cases[] = {
      {MU_COMPLETED, "0011 157A 030103 0603 00000096 0406 0002"},
      {MU_PURGED, "0011 157A 030180 0603 00000096 0406 0002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    fresh();
    entry(kMuId, c.state, 2);
    bool error_seen = false;
    const int rc = run(Unit{.mu_id = kMuId, .instance = 2},
                       [](CO_CTX x) {
                         const uint16_t v = tr_mu_id_handler(x, TR_IN_DTMU);
                         return v == TR_MUID_DUPLICATE ? tr_send_err_crmu(x, TR_EX_CRMU) : uint16_t(v + 500);
                       },
                       Answer::takes, &error_seen);
    EXPECT_EQ(rc, TR_EX_CRMU) << inst_.log();
    EXPECT_TRUE(error_seen);
    EXPECT_EQ(taken(), std::vector<std::string>{tu_test::bytes_of(c.crmu)});
    EXPECT_EQ(state_of(kMuId).state, c.state);
  }
}

// Next MU_ID + 256 lies above the window: TERMINATED, ERROR, and a REMU
// with the window report 0x085D0002 (its low and high ends), retriable
// without mid-MU restart.
TEST_F(TrExcept, AnMuIdAboveTheWindowIsTerminatedAndGetsTheWindowReport) {
  bool error_seen = false;
  const int rc = run(Unit{.mu_id = 356, .instance = 1},
                     [](CO_CTX x) {
                       const uint16_t v = tr_mu_id_handler(x, TR_IN_DTMU);
                       return v == TR_MUID_OUTSIDE ? tr_send_err_remu(x, TR_EX_REMU_REFUSED) : uint16_t(v + 500);
                     },
                     Answer::takes, &error_seen);
  EXPECT_EQ(rc, TR_EX_REMU_REFUSED) << inst_.log();
  EXPECT_TRUE(error_seen);
  EXPECT_EQ(state_of(356).state, MU_TERMINATED);
  const std::vector<std::string> q = taken();
  ASSERT_EQ(q.size(), 1u);
  const Remu r = remu_of(q[0]);
  EXPECT_EQ(r.retry, 2);
  EXPECT_EQ(r.mu_id, 356);
  EXPECT_EQ(r.instance, 1);
  EXPECT_NE(r.report.find("085D0002"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("00000064"), std::string::npos) << "the window's low end";
  EXPECT_NE(r.report.find("00000163"), std::string::npos) << "the window's high end";
}

// After ERROR the error's retry action decides: suspended with its element
// (retriable in mid-MU, a distribution held) or discarded and TERMINATED;
// the REMU carries the retry action and the sense code's report. A lost
// conversation leaves the same done by DS_RCV_REMU_SUSP_TERM.
TEST_F(TrExcept, AnErrorSuspendsOrTerminatesTheDistributionByItsRetryAction) {
  struct Case {
    const char* what;
    uint32_t sense;
    uint16_t held;  // SL_KIND_* of the element the task holds, 0 none
    Answer answer;
    int result;
    uint16_t state;
    int retry;
  };
  const Case cases[] = {
      {"no room, a distribution held", 0x08120011, SL_KIND_DIST, Answer::takes, TR_EX_SPTM_REMU_DONE, MU_SUSPENDED, 3},
      {"no room, nothing held", 0x08120011, 0, Answer::takes, TR_EX_SPTM_REMU_DONE, MU_TERMINATED, 2},
      {"no room, a report held", 0x08120011, SL_KIND_REPORT, Answer::takes, TR_EX_SPTM_REMU_DONE, MU_TERMINATED, 2},
      {"a wrong server", 0x085B0001, SL_KIND_DIST, Answer::takes, TR_EX_SPTM_REMU_DONE, MU_TERMINATED, 1},
      {"a wrong restart position", 0x10190001, SL_KIND_DIST, Answer::takes, TR_EX_SPTM_REMU_DONE, MU_TERMINATED, 2},
      {"no room, the conversation fails", 0x08120011, SL_KIND_DIST, Answer::fails, TR_EX_CONV_LOST, MU_SUSPENDED, 3},
      {"a wrong server, the partner deallocates", 0x085B0001, SL_KIND_DIST, Answer::deallocates, TR_EX_CONV_LOST,
       MU_TERMINATED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const uint16_t elid = element(c.held ? c.held : SL_KIND_DIST);
    entry(kMuId, MU_IN_TRANSIT, 1, elid);
    const Unit u{.mu_id = kMuId, .sense = c.sense, .held = c.held ? elid : TU_NONE16};
    EXPECT_EQ(run(u, [](CO_CTX x) { return tr_err_sptm_remu(x, TR_EX_START); }, c.answer), c.result) << inst_.log();
    const TU_MUID_ROW row = state_of(kMuId);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(has_element(elid), c.state == MU_SUSPENDED);
    EXPECT_EQ(row.sl_elid, c.state == MU_SUSPENDED ? elid : TU_NONE16);
    const std::vector<std::string> q = taken();
    ASSERT_EQ(q.size(), 1u);
    const Remu r = remu_of(q[0]);
    EXPECT_EQ(r.retry, c.retry);
    EXPECT_EQ(r.mu_id, kMuId);
    EXPECT_EQ(r.instance, 1);
    EXPECT_EQ(r.report, basic_report(c.sense));
  }
}

// After an internal error nothing is told: suspended when a distribution
// is held, else discarded and TERMINATED; 1071 discards at once.
TEST_F(TrExcept, AnInternalErrorSuspendsOrTerminatesSilently) {
  struct Case {
    const char* what;
    uint16_t input;
    bool held;
    int result;
    uint16_t state;
  };
  const Case cases[] = {
      {"a distribution held", TR_EX_PROG_ERROR, true, TR_EX_SUSP_TERM_DONE, MU_SUSPENDED},
      {"nothing held", TR_EX_PROG_ERROR, false, TR_EX_SUSP_TERM_DONE, MU_TERMINATED},
      {"discarded at once", TR_EX_DISCARD_NOW, true, TR_EX_TERMINATED_AT_ONCE, MU_TERMINATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const uint16_t elid = element();
    entry(kMuId, MU_IN_TRANSIT, 1, elid);
    const uint16_t input = c.input;
    EXPECT_EQ(run(Unit{.mu_id = kMuId, .held = c.held ? elid : TU_NONE16},
                  [input](CO_CTX x) { return tr_susp_term(x, input); }),
              c.result)
        << inst_.log();
    EXPECT_EQ(state_of(kMuId).state, c.state);
    EXPECT_EQ(has_element(elid), c.state == MU_SUSPENDED);
    EXPECT_TRUE(taken().empty());
  }
}

// The objects closed by a discard or a suspension: an Agent Object file
// that fails to close is logged and the discard goes on (46); the
// suspension keeps the element.
TEST_F(TrExcept, AnAgentObjectFileThatFailsToCloseIsLoggedAndTheMachineGoesOn) {
  struct Case {
    const char* what;
    bool discard;
    bool bad_file;
    int result;
  };
  const Case cases[] = {
      {"a discard", true, false, TR_EX_DISCARDED},
      {"a discard, the file fails to close", true, true, TR_EX_DISCARDED_CLOSE_FAILED},
      {"a suspension", false, false, TR_EX_SUSPENDED},
      {"a suspension, the file fails to close", false, true, TR_EX_SUSP_CLOSE_FAILED},
  };
  const std::string file = (inst_.dir() / "agent.ago").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const uint16_t elid = element();
    entry(kMuId, MU_IN_TRANSIT, 1, elid);
    const size_t failed_before = logged("KVXTC095E");
    const bool discard = c.discard, bad = c.bad_file;
    const int rc = run(Unit{.mu_id = kMuId, .held = elid}, [&](CO_CTX x) -> uint16_t {
      TR_TWS* w = tr_tws(x);
      std::snprintf(w->agt_name, sizeof w->agt_name, "%s", file.c_str());
      // A handle that is no open file stands for one whose close fails.
      w->agt_fd = bad ? 987 : ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
      w->agt_open = 1;
      const uint16_t r = discard ? tr_discard_dist(x, TR_EX_START) : tr_susp_dist(x, TR_EX_START);
      return w->agt_open == 0 ? r : 600;
    });
    EXPECT_EQ(rc, c.result) << inst_.log();
    EXPECT_EQ(has_element(elid), !c.discard);
    EXPECT_EQ(logged("KVXTC095E"), failed_before + (c.bad_file ? 1 : 0));
  }
  EXPECT_EQ(logged("KVXTC049I: The machine DS_RCV_DISCARD_DIST ended on action 5 in state 8 with input 11."), 1u);
}

// A full CMU queue: 52 where the machine reports it, 59 after KVXTC049I in
// DS_RCV_REMU_SUSP_TERM; the MU_ID's fate is decided all the same.
TEST_F(TrExcept, AFullControlUnitQueueIsReportedAndTheMuIdDecidedAllTheSame) {
  struct Case {
    const char* machine;
    std::function<uint16_t(CO_CTX)> run;
    Answer answer;
    int result;
  };
  const Case cases[] = {
      {"DS_RCV_SEND_ERR_CRMU", [](CO_CTX x) { return tr_send_err_crmu(x, TR_EX_CRMU); }, Answer::takes,
       TR_EX_CMUQ_FULL},
      {"DS_RCV_SEND_ERR_REMU", [](CO_CTX x) { return tr_send_err_remu(x, TR_EX_REMU_SUSPENDED); }, Answer::takes,
       TR_EX_CMUQ_FULL},
      {"DS_RCV_SEND_ERR_SUSP_TERM_REMU", [](CO_CTX x) { return tr_err_sptm_remu(x, TR_EX_START); }, Answer::takes,
       TR_EX_CMUQ_FULL},
      {"DS_RCV_REMU_SUSP_TERM", [](CO_CTX x) { return tr_remu_sp_tm(x, TR_EX_START); }, Answer::none,
       TR_EX_REMU_SP_TM_DONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    fresh();
    entry(kMuId, MU_IN_TRANSIT);
    fill_queue();
    EXPECT_EQ(run(Unit{.mu_id = kMuId, .sense = 0x085B0001}, c.run, c.answer), c.result) << inst_.log();
    taken();
  }
  EXPECT_EQ(logged("KVXTC049I: The machine DS_RCV_REMU_SUSP_TERM ended on action 7 in state 6 with input 3."), 1u);
  EXPECT_EQ(state_of(kMuId).state, MU_TERMINATED);
}

}  // namespace
