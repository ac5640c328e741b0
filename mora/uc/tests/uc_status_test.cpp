// The transmission-queue status: pages of queue entries gathered into one
// record of at most 1000, the display limit, the refusal of a server that
// does not list queues, and the log level of the server's configuration.
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_servertest.h"
#include "mora/uc/uc_status.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kListTcq = rb_code('L', 'Q');
constexpr uint16_t kMaxDisp = 0x3145;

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

// Until the server lists its queues, 'LQ' is refused: nothing is handed
// to the caller.
TEST_F(StatusTest, AServerThatRefusesTheListGivesItsCodeAndNoRecord) {
  EXPECT_EQ(get(1), RB_RC_NOT_BUILT);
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

}  // namespace
