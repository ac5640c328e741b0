// The request commands against a server played by the scripted block
// peer: the paging of each lister (records per answer, list modes, the
// list handle handed back), an answer that claims more records than its
// block holds, and the command blocks of HLDRQ, RELRQ, DELRQ and RSTRQ
// byte for byte.
#include <map>

#include "cli/tests/qlon_peer_env.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_lists.h"

namespace {

using namespace qlon_test;
using rb_blocks::u16;
using rb_blocks::u32;

constexpr uint32_t kHandle = 0x5151;

class QlonRqPeerTest : public QlonPeerTest {
 protected:
  void SetUp() override {
    QlonPeerTest::SetUp();
    if (IsSkipped()) return;
    peer_->answer(RB_QUERY_ENTRY, [this](std::span<uint8_t> b) { return query(b); });
    peer_->answer(RB_LIST_ENTRIES, [this](std::span<uint8_t> b) { return list(b); });
    peer_->answer(RB_LIST_RH_QUEUE, [this](std::span<uint8_t> b) { return queue(b); });
  }
  // How many records each record type lists, and their status.
  std::map<uint16_t, uint16_t> records_;
  uint16_t status_ = 33;
  uint16_t level_ = 0;  // the error level of roots and subrequests
  uint16_t claimed_ = 0;  // non-zero: the first answer claims this many records
  std::map<std::string, uint8_t> types_ = {{"srv1", 0x08}, {"S1", 0x08}, {"S2", 0x08}, {"T1", 0x02}, {"T2", 0x02}};

  static void put_id(uint8_t* r, uint32_t seq) {
    bytes::field_put(reinterpret_cast<char*>(r), 16, "BOB");
    bytes::field_put(reinterpret_cast<char*>(r + 16), 64, "srv1");
    bytes::store32le(r + 80, seq);
  }
  void fill(uint16_t type, uint8_t* r, size_t i) {
    put_id(r, type == 17 ? static_cast<uint32_t>(i + 1) : 1);
    if (type == 17) {
      bytes::store16le(r + 88, 64);
      bytes::store16le(r + 3708, 1);
      bytes::store16le(r + 3696, status_);
      bytes::store16le(r + 3698, level_);
    }
    if (type == 18) bytes::field_put(reinterpret_cast<char*>(r + 88), 16, "E" + std::to_string(i));
    if (type == 20) bytes::field_put(reinterpret_cast<char*>(r + 104), 64, "S" + std::to_string(i));
    if (type == 20) bytes::store16le(r + 452, status_);
    if (type == 21) {
      bytes::field_put(reinterpret_cast<char*>(r + 168), 64, "T" + std::to_string(i));
      bytes::store16le(r + 492, status_);
      bytes::store16le(r + 494, level_);
    }
  }
  uint16_t list(std::span<uint8_t> b) {
    const uint16_t flags = bytes::load16le(b.data() + RB_OFF_LIST_FLAGS);
    const uint16_t type = bytes::load16le(b.data() + RB_LS_TYPE), len = bytes::load16le(b.data() + RB_LS_ENTRY_LEN);
    if (flags == 1) listed_ = 0;
    if (flags == 4) return 0;
    bytes::store32le(b.data() + RB_OFF_ANCHOR, kHandle);
    const size_t total = records_[type];
    const size_t n = std::min<size_t>(bytes::load16le(b.data() + RB_LS_COUNT), total - listed_);
    for (size_t i = 0; i < n; ++i) fill(type, b.data() + RB_LS_ENTRIES + i * len, listed_ + i);
    listed_ += n;
    bytes::store16le(b.data() + RB_LS_COUNT, claimed_ != 0 ? claimed_ : static_cast<uint16_t>(n));
    return listed_ == total ? RB_NO_MORE : 0;
  }
  uint16_t query(std::span<uint8_t> b) {
    const uint16_t type = bytes::load16le(b.data() + RB_QE_REC_TYPE);
    uint8_t* r = b.data() + RB_QE_DATA;
    if (type == 4) {
      const std::string name(bytes::field_get(reinterpret_cast<const char*>(r), 64));
      auto it = types_.find(name);
      if (it == types_.end()) return 0x2002;
      r[144] = it->second;
      return 0;
    }
    if (type == 17 || type == 18) {
      std::memset(r, 0, bytes::load16le(b.data() + RB_QE_WANTED));
      fill(type, r, 0);
    }
    return type == 17 || type == 18 || type == 22 ? 0 : 0x2002;
  }
  uint16_t queue(std::span<uint8_t> b) {
    const uint16_t flags = bytes::load16le(b.data() + RB_OFF_LIST_FLAGS);
    if (flags == 1) listed_ = 0;
    const bool input = bytes::load16le(b.data() + RB_LH_QUEUE) == 1;
    // Requests 1 and 2 wait in the input queue; a filter of one number
    // lists that one alone.
    const uint32_t wanted = bytes::load32le(b.data() + RB_LH_FILTER + 80);
    if (flags == 1 && wanted != 0) listed_ = wanted - 1;
    const size_t total = !input ? 0 : wanted == 0 ? 2 : wanted <= 2 ? wanted : 0;
    bytes::store16le(b.data() + RB_LH_COUNT, listed_ < total ? 1 : 0);
    if (listed_ < total) {
      put_id(b.data() + RB_LH_ENTRIES + 56, static_cast<uint32_t>(++listed_));
      bytes::store16le(b.data() + RB_LH_ENTRIES + QE_FIXED_LEN, 0xFFFF);
      return 0;
    }
    return RB_NO_MORE;
  }
  // The (list mode, records wanted) of each block of `code` sent for `type`.
  std::vector<std::pair<uint16_t, uint16_t>> pages(uint16_t type) {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& e : of_code(RB_LIST_ENTRIES))
      if (u16(e.sent, RB_LS_TYPE) == type) out.push_back({u16(e.sent, RB_OFF_LIST_FLAGS), u16(e.sent, RB_LS_COUNT)});
    return out;
  }
  size_t listed_ = 0;
};

TEST_F(QlonRqPeerTest, EachListerPagesWithItsCountAndHandsTheHandleBack) {
  using Pages = std::vector<std::pair<uint16_t, uint16_t>>;
  records_ = {{17, 7}, {18, 3}, {20, 26}, {21, 25}};
  ASSERT_EQ(run_bob({"LSRQ"}), 0) << shown();
  EXPECT_EQ(pages(17), (Pages{{1, 6}, {2, 6}}));
  ASSERT_EQ(run_bob({"LSRQ", "1", "-H", "*"}), 0) << shown();
  EXPECT_EQ(pages(18), (Pages{{1, 2}, {2, 2}}));
  ASSERT_EQ(run_bob({"LSRQ", "-DS", "S1"}), 0) << shown();
  EXPECT_EQ(pages(20), (Pages{{1, 25}, {2, 25}}));
  ASSERT_EQ(run_bob({"LSRQ", "-W", "T1", "-DS", "S1", "-DS", "S2"}), 0) << shown();
  EXPECT_EQ(pages(21), (Pages{{1, 12}, {2, 12}, {2, 12}, {1, 12}, {2, 12}, {2, 12}})) << "a new list for each server";
  for (const auto& e : of_code(RB_LIST_ENTRIES)) {
    if (u16(e.sent, RB_OFF_LIST_FLAGS) == 2) {
      EXPECT_EQ(u32(e.sent, RB_OFF_ANCHOR), kHandle) << "the handle goes back as it came";
    }
  }

  // The queues: one entry an answer, the input queue first.
  ASSERT_EQ(run_bob({"LSRQ", "-Q"}), 0) << shown();
  const auto lh = of_code(RB_LIST_RH_QUEUE);
  ASSERT_EQ(lh.size(), 4u);
  const uint16_t queues[] = {1, 1, 1, 2}, modes[] = {1, 2, 2, 1};
  for (size_t i = 0; i < lh.size(); ++i) {
    EXPECT_EQ(u16(lh[i].sent, RB_LH_QUEUE), queues[i]);
    EXPECT_EQ(u16(lh[i].sent, RB_OFF_LIST_FLAGS), modes[i]);
    EXPECT_EQ(u16(lh[i].sent, RB_LH_COUNT), 1);
    EXPECT_EQ(u16(lh[i].sent, RB_LH_ENTRY_LEN), 29416);
    EXPECT_EQ(u16(lh[i].sent, 184), 17) << "status";
  }
  EXPECT_NE(shown().find("BOB 2 0"), std::string::npos) << shown();
  EXPECT_EQ(shown().find("Targets"), std::string::npos) << "entries without a target vector name no target";
}

// A number the server handed back whose request the request handler has
// not taken in yet has no record: LSRQ says it is being taken in and lists
// it from the queue; a number neither recorded nor queued does not exist.
TEST_F(QlonRqPeerTest, ARequestStillInTheHandlersQueueIsListedFromThereAsBeingTakenIn) {
  records_ = {};  // no request record yet
  const size_t at = shown().size();
  ASSERT_EQ(run_bob({"LSRQ", "2", "-A"}), 0) << shown();
  const std::string out = shown().substr(at);
  EXPECT_NE(out.find("KVXCLS02I"), std::string::npos) << out;
  EXPECT_NE(out.find("is being taken in by the request handler"), std::string::npos) << out;
  EXPECT_NE(out.find("BOB 2 0"), std::string::npos) << "its queue entry\n" << out;
  EXPECT_EQ(out.find("KVXCLA86E"), std::string::npos) << out;

  const size_t later = shown().size();
  EXPECT_EQ(run_bob({"LSRQ", "7"}), 345) << shown();
  EXPECT_NE(shown().find("No request of that number", later), std::string::npos) << shown().substr(later);
}

// A request without a record that waits in the request handler's queues
// (one the handler set aside keeps its entry there) is released or deleted
// by its number: the command goes to the handler, which tries it again or
// deletes it; a number neither recorded nor queued is still refused.
TEST_F(QlonRqPeerTest, AReleaseOrDeleteOfARequestThatWaitsInTheHandlersQueueSendsItsCommand) {
  records_ = {};  // no request record
  const struct {
    std::vector<std::string> args;
    int rc;
    uint16_t command;  // 0: nothing sent
  } cases[] = {
      {{"RELRQ", "2"}, 0, 69},
      {{"DELRQ", "2", "-F"}, 0, 15},
      {{"RELRQ", "7"}, 358, 0},
      {{"DELRQ", "7", "-F"}, 358, 0},
      {{"HLDRQ", "2"}, 358, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const size_t sent = submitted().size(), at = shown().size();
    EXPECT_EQ(run_bob(c.args), c.rc) << shown().substr(at);
    if (c.command == 0) {
      EXPECT_EQ(submitted().size(), sent);
      continue;
    }
    ASSERT_EQ(submitted().size(), sent + 1) << shown().substr(at);
    const Bytes sr = submitted().back();
    EXPECT_EQ(u16(sr, 446), c.command);
    EXPECT_EQ(rb_blocks::text(sr, 1952, 16), "BOB");
    EXPECT_EQ(u32(sr, 2032), 2u);
    EXPECT_EQ(u16(sr, 5248), V_LAST_VECTOR);
  }
}

TEST_F(QlonRqPeerTest, AnAnswerThatClaimsMoreRecordsThanItsBlockHoldsIsRefused) {
  records_ = {{17, 6}};
  claimed_ = 7;  // 7 roots of 4224 bytes do not fit behind the list's head
  const size_t at = shown().size();
  EXPECT_NE(run_bob({"LSRQ"}), 0);
  EXPECT_EQ(shown().find("Request identifier", at), std::string::npos) << shown().substr(at);
}

TEST_F(QlonRqPeerTest, HoldReleaseDeleteAndRestartSendTheirCommandBlocks) {
  records_ = {{17, 1}, {20, 1}, {21, 1}};
  ASSERT_EQ(run_bob({"HLDRQ", "1"}), 0) << shown();
  Bytes sr = submitted().back();
  EXPECT_EQ(u16(sr, RB_OFF_LENGTH), 5252);
  EXPECT_EQ(u16(sr, 446), 68);
  EXPECT_EQ(u16(sr, 442), 1);
  EXPECT_EQ(rb_blocks::text(sr, 452, 64), "ws1") << "the session's target";
  EXPECT_EQ(u32(sr, 660), 0xFFFFFFFFu);
  EXPECT_EQ(u32(sr, 672), 0xFFFFFFFFu);
  EXPECT_EQ(u16(sr, 1542), 4);
  EXPECT_EQ(rb_blocks::text(sr, 1952, 16), "BOB");
  EXPECT_EQ(rb_blocks::text(sr, 1968, 64), "srv1");
  EXPECT_EQ(u32(sr, 2032), 1u);
  EXPECT_EQ(u16(sr, 5248), V_LAST_VECTOR);
  EXPECT_EQ(u16(sr, 5250), 0);

  status_ = 129;
  ASSERT_EQ(run_bob({"RELRQ", "1", "-W", "T1", "-W", "T2"}), 0) << shown();
  sr = submitted().back();
  EXPECT_EQ(u16(sr, RB_OFF_LENGTH), 5260 + 64 * 2);
  EXPECT_EQ(u16(sr, 446), 69);
  EXPECT_EQ(u16(sr, 5248), V_TARGET_LIST);
  EXPECT_EQ(u16(sr, 5250), 64 * 2 + 4);
  EXPECT_EQ(u32(sr, 5252), 2u);
  EXPECT_EQ(rb_blocks::text(sr, 5256, 64), "T1");
  EXPECT_EQ(rb_blocks::text(sr, 5320, 64), "T2");
  EXPECT_EQ(u16(sr, 5384), V_LAST_VECTOR);

  ASSERT_EQ(run_bob({"RELRQ", "1", "-DS", "S1"}), 0) << shown();
  sr = submitted().back();
  EXPECT_EQ(u16(sr, RB_OFF_LENGTH), 5260 + 64);
  EXPECT_EQ(u16(sr, 5248), V_DOMAIN_LIST);
  EXPECT_EQ(rb_blocks::text(sr, 5256, 64), "S1");

  // DELRQ of one plan entry, forced: the entry's id beside the request id.
  status_ = 33;
  ASSERT_EQ(run_bob({"DELRQ", "1", "-H", "E0", "-F"}), 0) << shown();
  sr = submitted().back();
  EXPECT_EQ(u16(sr, RB_OFF_LENGTH), 5252);
  EXPECT_EQ(u16(sr, 446), 15);
  EXPECT_EQ(rb_blocks::text(sr, 2040, 16), "E0");

  // RSTRQ: the severity, default 8, where the others carry a plan entry.
  status_ = 1025;
  level_ = 12;
  ASSERT_EQ(run_bob({"RSTRQ", "1"}), 0) << shown();
  sr = submitted().back();
  EXPECT_EQ(u16(sr, RB_OFF_LENGTH), 5252);
  EXPECT_EQ(u16(sr, 446), 70);
  EXPECT_EQ(u16(sr, 2040), 8);
  EXPECT_EQ(u32(sr, 2032), 1u);
  ASSERT_EQ(run_bob({"RSTRQ", "1", "-ES", "12", "-W", "T1"}), 0) << shown();
  sr = submitted().back();
  EXPECT_EQ(u16(sr, 2040), 12);
  EXPECT_EQ(u16(sr, RB_OFF_LENGTH), 5260 + 64);
  EXPECT_EQ(rb_blocks::text(sr, 5256, 64), "T1");
}

}  // namespace
