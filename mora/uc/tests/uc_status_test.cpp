// The transmission-queue status: pages of queue entries gathered into one
// record of at most 1000, the display limit, the refusal of a server
// without communications and the list of a server with them (both by the
// server itself), the list of a server with more queues than a list holds
// (its running scheduler's), and the log level of the server's
// configuration.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/rh/tests/rh_tcq_env.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_servertest.h"
#include "mora/rb/rb_queues.h"
#include "mora/uc/uc_status.h"
#include "outside/kvxtcl/kvxtcl.h"
#include "tests/support/router_fixture.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kListTcq = RB_LIST_TCQ;
constexpr uint16_t kMaxDisp = RB_MAX_DISP_SIZE;

class StatusTest : public uc_test::ServerTest {
 protected:
  void TearDown() override {
    if (status_ != nullptr) co_free_int(ctx(), status_, "StatusTest");
    status_ = nullptr;
    ServerTest::TearDown();
  }
  uint16_t get(int with_config = 0) {
    if (status_ != nullptr) co_free_int(ctx(), status_, "StatusTest");
    status_ = nullptr;
    too_many_ = 9;
    return uc_get_status(ctx(), &status_, session(), selection_, &too_many_, with_config);
  }
  // A server with `queues` queues that hands out at most `page` a time
  // and answers `last` with the page that holds the last one; entry i
  // carries i in its first four bytes. `cut_after` pages end with the
  // display limit.
  void script_queues(uint16_t queues, uint16_t page, size_t cut_after = 0) {
    next_ = 0;
    pages_ = 0;
    peer().answer(kListTcq, [=, this](std::span<uint8_t> b) -> uint16_t {
      if (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) == 1) next_ = 0;
      const uint16_t n = std::min<uint16_t>(page, queues - next_);
      bytes::store16le(b.data() + 28, queues);
      bytes::store16le(b.data() + 30, 0x0321);
      bytes::store16le(b.data() + 32, n);
      for (uint16_t i = 0; i < n; ++i) bytes::store32le(b.data() + 108 + 88 * i, next_ + i);
      next_ += n;
      ++pages_;
      if (cut_after != 0 && pages_ == cut_after) return kMaxDisp;
      return next_ == queues ? uint16_t{RB_NO_MORE} : uint16_t{0};
    });
  }
  uint32_t entry(uint32_t i) const { return bytes::load32le(&status_->entries[0][0] + 88 * size_t{i}); }

  uint8_t selection_[72] = {'C', 'O', 'N', 'N', '1'};
  MRX_STATUS* status_ = nullptr;
  uint16_t too_many_ = 0;
  uint16_t next_ = 0;
  size_t pages_ = 0;
};

// A server without communications lists only local queues: its refusal
// is the result and nothing is handed to the caller.
TEST_F(StatusTest, AServerThatRefusesTheListGivesItsCodeAndNoRecord) {
  EXPECT_EQ(get(1), RB_RC_NO_COMMS);
  EXPECT_EQ(status_, nullptr);
  EXPECT_EQ(too_many_, 0);
  const auto lq = sent(kListTcq);
  ASSERT_EQ(lq.size(), 1u);
  EXPECT_EQ(lq[0].sent.size(), 29696u);
  EXPECT_EQ(rh_test::u16(lq[0].sent, RB_OFF_LIST_FLAGS), 1);
  EXPECT_EQ(rh_test::u16(lq[0].sent, 32), 335);
  EXPECT_EQ(std::memcmp(lq[0].sent.data() + 36, selection_, sizeof selection_), 0);
  EXPECT_EQ(std::memcmp(lq[0].sent.data() + RB_OFF_HANDLE, session(), 8), 0);
  EXPECT_EQ(peer().count(RB_QUERY_ENTRY), 0u);
}

// The server's own list, with communications: 335 SNA/DS queues come in
// one answer, sorted by their servers' names.
TEST_F(StatusTest, TheServersQueuesComeInOnePageOf335) {
  cli_.close(ctx());
  config().configuration = 3;
  ASSERT_EQ(cli_.open(ctx(), "LADM"), 0);
  std::filesystem::create_directories(dir() / "db" / "snadscon");
  for (int i = 335; i >= 1; --i) {
    char name[8];
    std::snprintf(name, sizeof name, "SNA%03d", i);
    msg_test::write_file(dir() / "db" / "snadscon" / name,
                         std::string("TYPE: SNA\nPROTOCOL: TCP/IP\nREMOTE SERVER NAME: SRV") + (name + 3) + "\n");
  }
  // The router over them: their queues.
  ASSERT_EQ(router_fixture::put_routes(ctx(), RTE_TCPIP, {}), 0);
  ASSERT_EQ(router_fixture::put_snads(ctx(), {4, 0, 120, 300}), 0);
  router_fixture::Process router(dir());
  ASSERT_TRUE(router.start(ctx(), "kvxtcp")) << msg_test::read_file(dir() / "kvxlog");
  std::memset(selection_, 0, sizeof selection_);
  std::memcpy(selection_, "SNA*", 4);
  bytes::store16le(selection_ + 64, 1);  // connection names
  bytes::store16le(selection_ + 66, 1);  // SNA/DS queues
  EXPECT_EQ(get(), RB_NO_MORE);
  ASSERT_NE(status_, nullptr);
  EXPECT_EQ(status_->count, 335u);
  EXPECT_EQ(too_many_, 0);
  EXPECT_EQ(status_->status, 1) << "transmission control released, the scheduler not asked";
  EXPECT_EQ(sent(kListTcq).size(), 1u);
  for (uint32_t i = 0; i < 335; ++i) {
    char server[8];
    std::snprintf(server, sizeof server, "SRV%03u", i + 1);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&status_->entries[i][16])), server);
  }
}

TEST_F(StatusTest, PagesAreGatheredUpToOneThousandEntries) {
  struct Case {
    uint16_t queues, page;
    size_t cut_after;
    uint16_t rc;
    uint32_t count;
    uint16_t too_many;
    size_t requests;
  };
  const Case cases[] = {
      {1200, 335, 0, RB_NO_MORE, 1000, 1, 3},
      {335, 335, 0, RB_NO_MORE, 335, 0, 1},
      {1000, 335, 0, RB_NO_MORE, 1000, 0, 3},
      {0, 335, 0, RB_NO_MORE, 0, 0, 1},
      {1000, 335, 2, kMaxDisp, 670, 0, 2},
      // A server whose pages bring nothing more ends the list with what came.
      {900, 0, 0, RB_NO_MORE, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.queues) + " by " + std::to_string(c.page));
    script_queues(c.queues, c.page, c.cut_after);
    const size_t before = peer().count(kListTcq);
    EXPECT_EQ(get(), c.rc);
    ASSERT_NE(status_, nullptr);
    EXPECT_EQ(status_->count, c.count);
    EXPECT_EQ(too_many_, c.too_many);
    EXPECT_EQ(status_->status, 0x0321);
    EXPECT_EQ(peer().count(kListTcq) - before, c.requests);
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(entry(i), i);
  }
  const auto lq = sent(kListTcq);
  EXPECT_EQ(rh_test::u16(lq[1].sent, RB_OFF_LIST_FLAGS), 2);
  EXPECT_EQ(rh_test::u16(lq[1].sent, 32), 335);
}

// A page whose count claims more entries than its block holds is a lying
// answer: the list is refused with 0x3105, whatever the room left.
TEST_F(StatusTest, APageThatCountsMoreEntriesThanItsBlockHoldsRefusesTheList) {
  const size_t room = (29696 - 108) / 88;  // 336 entries fit
  struct Case {
    uint16_t count;
    uint16_t rc;
  };
  const Case cases[] = {{static_cast<uint16_t>(room), RB_NO_MORE},
                        {static_cast<uint16_t>(room + 1), RB_RC_SHORT_BLOCK},
                        {0xFFFF, RB_RC_SHORT_BLOCK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    peer().answer(kListTcq, [count = c.count](std::span<uint8_t> b) -> uint16_t {
      bytes::store16le(b.data() + 28, 1000);
      bytes::store16le(b.data() + 32, count);
      return 0;
    });
    EXPECT_EQ(get(), c.rc);
    if (c.rc == RB_NO_MORE) {
      ASSERT_NE(status_, nullptr);
      EXPECT_EQ(status_->count, 1000u);
    }
  }
}

// The configuration is read from the server's own base configuration; its
// failure is the result, with the queues already handed over.
TEST_F(StatusTest, TheLogLevelComesFromTheServersConfiguration) {
  script_queues(2, 335);
  config().log_level = 3;
  EXPECT_EQ(get(1), 0);
  ASSERT_NE(status_, nullptr);
  EXPECT_EQ(status_->log_level, 3);
  EXPECT_EQ(status_->count, 2u);
  const auto qe = sent(RB_QUERY_ENTRY);
  ASSERT_EQ(qe.size(), 1u);
  EXPECT_EQ(qe[0].sent.size(), 5036u);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_QE_REC_TYPE), 0);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_QE_WANTED), 4988);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_QE_REC_SIZE), 4988);
  EXPECT_EQ(rh_test::u16(qe[0].sent, RB_OFF_LIST_FLAGS), 0);

  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t>) { return uint16_t{RB_RC_NOT_AUTH}; });
  EXPECT_EQ(get(1), RB_RC_NOT_AUTH);
  ASSERT_NE(status_, nullptr);
  EXPECT_EQ(status_->count, 2u);
}

// The server's own list of 1,200 local queues, its targets held by the
// running scheduler: the server's list holds at most 1,000 queues, so its
// first 1,000 targets are listed, sorted, and every answer reports the
// 1,000 of the list as its number of queues. The cut needs three answers
// and so is not reported: the last answer ends the list with RB_NO_MORE,
// and the record holds the 1,000 without the too-many flag (only a server
// that reports more than 1,000 queues sets it: PagesAreGathered...).
class StatusOfManyQueues : public tcq_env::TcqTest {
 protected:
  // GCC 12 reports a std::string copy that an operator+ or a resize inlines
  // here as out of bounds (-Warray-bounds, -Wstringop-overflow and
  // -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  std::string cfg_lines() const override {
    return TcqTest::cfg_lines() + "MAX TARGETS: 1300\nMAX LOCAL TARGETS: 1250\n";
  }
#pragma GCC diagnostic pop
};

TEST_F(StatusOfManyQueues, AListOfMoreQueuesThanItHoldsComesWholeToItsCapacity) {
  const std::string stored = sched_env::stored_agent_pwd(ctx_);
  auto name = [](uint32_t i) {
    char n[16];
    std::snprintf(n, sizeof n, "Q%04u", i);
    return std::string(n);
  };
  // Written in reverse, so that the order of the answer is the sort's.
  for (uint32_t i = 1200; i >= 1; --i) ASSERT_EQ(sched_env::put_agent_target(ctx_, name(i), stored), 0) << i;
  start_sched();
  ASSERT_EQ(sw_tcf(ctx_)->max_tgt, 1201u) << "the server's own target and the 1,200" << log();
  // A client's session on the server machine (rb_api's local road).
  const uint32_t handle = open_session("QADM", ctx_, rb_api);
  ASSERT_NE(handle, 0u);
  uint8_t session[8] = {};
  bytes::store32le(session, handle);
  uint8_t selection[72] = {};
  std::memcpy(selection, "Q*", 2);
  bytes::store16le(selection + 64, 0);          // target names
  bytes::store16le(selection + 66, TCQ_LOCAL);  // local queues
  MRX_STATUS* status = nullptr;
  uint16_t too_many = 9;
  rb_peer::ScriptedPeer peer(ctx_);
  EXPECT_EQ(uc_get_status(ctx_, &status, session, selection, &too_many, 0), RB_NO_MORE) << log();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->count, 1000u);
  EXPECT_EQ(too_many, 0);
  for (uint32_t i = 0; i < status->count; ++i)
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&status->entries[i][TCQ_ALIAS])), name(i + 1)) << i;
  co_free_int(ctx_, status, "StatusOfManyQueues");

  std::vector<std::pair<uint16_t, uint16_t>> answers;  // (entries, code)
  for (const rb_peer::Exchange& e : peer.exchanges()) {
    if (e.code != RB_LIST_TCQ) continue;
    EXPECT_EQ(rh_test::u16(e.answer, RB_LQ_QUEUES), 1000);
    answers.emplace_back(rh_test::u16(e.answer, RB_LQ_COUNT), e.rc);
  }
  EXPECT_EQ(answers, (std::vector<std::pair<uint16_t, uint16_t>>{{335, 0}, {335, 0}, {330, RB_NO_MORE}}));
  tcq_env::Bytes off = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle);
  EXPECT_EQ(rb_api(ctx_, off.data()), 0);
}

}  // namespace
