// A server played by the scripted block peer for the transmission-queue,
// hold, trace and log commands: it answers 'DQ' from a list of
// distribution entries in pages of what the block asks, 'MQ' with a
// scripted code and count of queues acted on, 'LQ' from a list of queue
// entries, 'QM' from pages of log lines, and 'MC', 'HL', 'TR', 'CF' and
// 'DT' with scripted codes; every block is recorded.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "cli/tests/qlon_peer_env.h"
#include "mora/rb/rb_queues.h"

namespace qlon_test {

inline constexpr uint16_t kDQ = rb_code('D', 'Q'), kMQ = rb_code('M', 'Q'), kMC = rb_code('M', 'C');
inline constexpr uint16_t kHL = rb_code('H', 'L'), kTR = rb_code('T', 'R'), kQM = rb_code('Q', 'M');
inline constexpr uint16_t kLQ = rb_code('L', 'Q'), kCF = rb_code('C', 'F');
inline constexpr size_t kDistLen = 620;

// A distribution entry of 620 bytes.
struct Dist {
  uint32_t number = 1;
  uint16_t status = 0;
  uint16_t type = 1;
  std::string name1 = "T1", name2 = "CF.ONE", name3 = "";
  uint16_t vector = 0;
};

inline Bytes dist_entry(const Dist& d) {
  Bytes e(kDistLen, 0);
  bytes::store32le(e.data(), d.number);
  rb_blocks::put_text(e, 4, 16, "BOB");
  rb_blocks::put_text(e, 20, 64, "srv1");
  bytes::store32le(e.data() + 84, 100 + d.number);
  bytes::store16le(e.data() + 116, d.status);
  bytes::store16le(e.data() + 120, d.type);
  rb_blocks::put_text(e, 380, 64, d.name1);
  rb_blocks::put_text(e, 444, 80, d.name2);
  rb_blocks::put_text(e, 524, 80, d.name3);
  bytes::store16le(e.data() + 608, 2026);
  e[610] = 12, e[611] = 20;
  bytes::store16le(e.data() + 616, d.vector);
  return e;
}

// A queue entry of 88 bytes.
inline Bytes queue_entry(const std::string& conn, const std::string& alias, uint16_t type, uint16_t status,
                         uint32_t dists) {
  Bytes q(TCQ_ENTRY_SIZE, 0);
  rb_blocks::put_text(q, TCQ_CONN, TCQ_CONN_LEN, conn);
  rb_blocks::put_text(q, TCQ_ALIAS, TCQ_ALIAS_LEN, alias);
  bytes::store16le(q.data() + TCQ_STATUS, status);
  bytes::store16le(q.data() + TCQ_TYPE, type);
  bytes::store32le(q.data() + TCQ_DISTS, dists);
  return q;
}

class QlonQueueTest : public QlonPeerTest {
 protected:
  void SetUp() override {
    QlonPeerTest::SetUp();
    if (IsSkipped()) return;
    target({"LOC", "LOC", 0x22, 0, 1, "srv1"});
    target({"MOB", "MOB", 0x12, 0, 1, "srv1"});
    target({"GONE", "GONE", 0x02, 0x20, 1, "srv1"});
    peer_->answer(kDQ, [this](std::span<uint8_t> b) { return answer_dq(b); });
    peer_->answer(kMQ, [this](std::span<uint8_t> b) {
      bytes::store16le(b.data() + RB_MQ_NUM, mq_acted_);
      return mq_rc_;
    });
    peer_->answer(kLQ, [this](std::span<uint8_t> b) { return answer_lq(b); });
    peer_->answer(kQM, [this](std::span<uint8_t> b) { return answer_qm(b); });
    for (uint16_t code : {kMC, kHL, kTR, kCF})
      peer_->answer(code, [this, code](std::span<uint8_t>) { return rc_of_[code]; });
  }

  std::vector<Bytes> dists_;
  uint16_t mq_rc_ = 0, mq_acted_ = 1;
  std::map<uint16_t, uint16_t> rc_of_;
  std::vector<Bytes> queues_;
  uint16_t comm_status_ = 0x0121;
  // Pages of log lines and the code each page answers with.
  std::vector<std::pair<std::vector<std::string>, uint16_t>> log_pages_;

 private:
  uint16_t answer_dq(std::span<uint8_t> b) {
    if (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) == 1) dq_at_ = 0;
    const size_t room = (b.size() - RB_DQ_ENTRIES) / kDistLen;
    const size_t n = std::min({size_t{bytes::load16le(b.data() + RB_DQ_COUNT)}, room, dists_.size() - dq_at_});
    for (size_t i = 0; i < n; ++i)
      std::memcpy(b.data() + RB_DQ_ENTRIES + i * kDistLen, dists_[dq_at_ + i].data(), kDistLen);
    bytes::store16le(b.data() + RB_DQ_COUNT, static_cast<uint16_t>(n));
    bytes::store16le(b.data() + RB_DQ_ENTRY_LEN, kDistLen);
    bytes::store32le(b.data() + RB_DQ_DISTS, static_cast<uint32_t>(dists_.size()));
    dq_at_ += n;
    return dq_at_ >= dists_.size() ? RB_NO_MORE : 0;
  }
  uint16_t answer_lq(std::span<uint8_t> b) {
    if (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) == 1) lq_at_ = 0;
    const size_t room = (b.size() - RB_LQ_ENTRIES) / TCQ_ENTRY_SIZE;
    const size_t n = std::min({size_t{bytes::load16le(b.data() + RB_LQ_COUNT)}, room, queues_.size() - lq_at_});
    for (size_t i = 0; i < n; ++i)
      std::memcpy(b.data() + RB_LQ_ENTRIES + i * TCQ_ENTRY_SIZE, queues_[lq_at_ + i].data(), TCQ_ENTRY_SIZE);
    bytes::store16le(b.data() + RB_LQ_QUEUES, static_cast<uint16_t>(queues_.size()));
    bytes::store16le(b.data() + RB_LQ_COMM_STATUS, comm_status_);
    bytes::store16le(b.data() + RB_LQ_COUNT, static_cast<uint16_t>(n));
    lq_at_ += n;
    return lq_at_ >= queues_.size() ? RB_NO_MORE : 0;
  }
  uint16_t answer_qm(std::span<uint8_t> b) {
    // The read position names the page: -1 the first, else the page index.
    const uint32_t pos = bytes::load32le(b.data() + 184);
    const size_t page = pos == 0xFFFFFFFF ? 0 : pos;
    if (page >= log_pages_.size()) return RB_NO_MORE;
    size_t at = 348;
    for (const std::string& line : log_pages_[page].first) {
      std::memcpy(b.data() + at, line.c_str(), line.size() + 1);
      at += line.size() + 1;
    }
    bytes::store16le(b.data() + 340, static_cast<uint16_t>(log_pages_[page].first.size()));
    bytes::store32le(b.data() + 192, static_cast<uint32_t>(page + 1));
    return log_pages_[page].second;
  }
  size_t dq_at_ = 0, lq_at_ = 0;
};

}  // namespace qlon_test
