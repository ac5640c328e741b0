// 'LH' over the request handler's input queue, 'PS' purges of request
// trees and 'LR'.
#include <functional>
#include <string>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/vector.h"
#include "mora/db/db_request.h"
#include "mora/rh/tests/rh_lists_env.h"
#include "mora/rq/rq.h"

namespace {

using namespace rh_test;

constexpr uint16_t kBlockLen = 29696;
constexpr uint16_t kSlot = 5400;

struct Entry {
  std::string user = "ALICE";
  uint32_t seq = 1;
  uint16_t status = 17, type = 1;
  uint32_t flags = 0;
  std::string app = "GUI";
  std::vector<std::string> targets{};  // none: no target list vector
};

class QueueList : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    if (IsSkipped()) return;
    add_profile("PURGE", {0, 0, 0, 0, 0, 0, 0, 1, 0});  // 0x200000: purge own requests
    add_user("PURGE", "", "PURGE", 3, true, {});
  }
  void queue(const std::vector<Entry>& entries) {
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx(), "KVXRHIPT", &q, 128, 512, "F "), 0);
    for (const Entry& e : entries) {
      const size_t vec = e.targets.empty() ? 0 : 4 + 4 + 64 * e.targets.size();
      std::vector<uint8_t> b(QE_FIXED_LEN + vec + 4);
      bytes::field_put(reinterpret_cast<char*>(b.data() + 56), 16, e.user);
      bytes::field_put(reinterpret_cast<char*>(b.data() + 72), 64, "ws1");
      bytes::store32le(b.data() + 136, e.seq);
      bytes::field_put(reinterpret_cast<char*>(b.data() + 196), 16, e.app);
      bytes::store16le(b.data() + 404, e.status);
      bytes::store16le(b.data() + 414, e.type);
      bytes::store32le(b.data() + 416, e.flags);
      uint8_t* v = b.data() + QE_FIXED_LEN;
      if (vec) {
        bytes::store16le(v, V_TARGET_LIST);
        bytes::store16le(v + 2, static_cast<uint16_t>(vec - 4));
        bytes::store16le(v + 4, static_cast<uint16_t>(e.targets.size()));
        for (size_t i = 0; i < e.targets.size(); ++i)
          bytes::field_put(reinterpret_cast<char*>(v + 8 + 64 * i), 64, e.targets[i]);
        v += vec;
      }
      bytes::store16le(v, V_LAST_VECTOR);
      uint16_t recid = 0;
      togen tg{};
      ASSERT_EQ(co_put_secq(ctx(), q, b.data(), static_cast<uint16_t>(b.size()), &recid, &tg), 0);
    }
    co_close_secq(ctx(), q);
  }
  // A root record of a request of origin ws1.
  uint16_t db_req_root(const std::string& user, uint32_t seq) {
    std::vector<uint8_t> root(sizeof(DB_REQ));
    bytes::field_put(reinterpret_cast<char*>(root.data()), 16, user);
    bytes::field_put(reinterpret_cast<char*>(root.data() + 16), 64, "ws1");
    bytes::store32le(root.data() + 80, seq);
    void* key = root.data();
    return db_put(ctx(), DB_RQR, 0, &key, root.data(), static_cast<uint32_t>(root.size()));
  }
  bool root_exists(const std::string& user, uint32_t seq) {
    std::vector<uint8_t> root(sizeof(DB_REQ));
    bytes::field_put(reinterpret_cast<char*>(root.data()), 16, user);
    bytes::field_put(reinterpret_cast<char*>(root.data() + 16), 64, "ws1");
    bytes::store32le(root.data() + 80, seq);
    void* key = root.data();
    return db_get(ctx(), DB_RQR, 0, &key, root.data(), static_cast<uint32_t>(root.size())) == 0;
  }
  static Bytes lh(uint32_t h, uint16_t count, uint16_t slot = kSlot, uint16_t queue_id = 1) {
    Bytes b = block(RB_LIST_RH_QUEUE, kBlockLen, h);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 1);
    bytes::store16le(b.data() + RB_LH_QUEUE, queue_id);
    std::memset(b.data() + 32, 0, 88);
    put_text(b, 32, 16, "*");
    put_text(b, 48, 64, "*");
    put_text(b, 120, 64, "*");
    put_text(b, 188, 65, "*");
    put_text(b, 253, 19, "*");
    bytes::store16le(b.data() + RB_LH_COUNT, count);
    bytes::store16le(b.data() + RB_LH_ENTRY_LEN, slot);
    return b;
  }
  // "user/seq" of the entries of an answer.
  static std::vector<std::string> ids(const Bytes& b) {
    std::vector<std::string> out;
    const uint16_t slot = u16(b, RB_LH_ENTRY_LEN);
    for (uint16_t i = 0; i < u16(b, RB_LH_COUNT); ++i) {
      const size_t at = RB_LH_ENTRIES + size_t{i} * slot;
      out.push_back(text(b, at + 56, 16) + "/" + std::to_string(u32(b, at + 136)));
    }
    return out;
  }
};

TEST_F(QueueList, FiveEntriesComeTwoTwoThenOneWithTheEnd) {
  const uint32_t h = user_session("LADM");
  Bytes empty = lh(h, 2);
  EXPECT_EQ(call(empty), RB_NO_MORE);
  EXPECT_EQ(u16(empty, RB_LH_COUNT), 0u);
  EXPECT_EQ(u16(empty, RB_OFF_SEND_LENGTH), RB_LH_ENTRIES);

  queue({{.seq = 1}, {.seq = 2}, {.seq = 3}, {.seq = 4}, {.seq = 5, .targets = {"T1"}}});
  Bytes b = lh(h, 2);
  std::vector<std::vector<std::string>> pages;
  std::vector<uint16_t> codes;
  for (int i = 0; i < 4; ++i) {
    codes.push_back(call(b));
    pages.push_back(ids(b));
    EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), RB_LH_ENTRIES + kSlot * u16(b, RB_LH_COUNT));
    if (codes.back() != 0) break;
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
  }
  EXPECT_EQ(codes, (std::vector<uint16_t>{0, 0, RB_NO_MORE}));
  EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{"ALICE/1", "ALICE/2"}, {"ALICE/3", "ALICE/4"}, {"ALICE/5"}}));
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
  // The handle died with the list.
  EXPECT_EQ(call(b), RB_RC_BAD_ANCHOR);
}

// The session's end frees the copied entries of a list still open.
TEST_F(QueueList, ASessionThatEndsWithAListOpenLeavesNothingOfIt) {
  const uint32_t h = user_session("LADM");
  queue({{.seq = 1}, {.seq = 2}, {.seq = 3}});
  Bytes b = lh(h, 2);
  bytes::store16le(b.data() + RB_LH_COUNT, 1);
  ASSERT_EQ(call(b), 0);
  EXPECT_EQ(task_blocks(ctx(), "RQ_Q_ENTRY_ITEM"), 3u);
  Bytes off = block(RB_STOP_API, RB_COMMON_LEN, h);
  ASSERT_EQ(call(off), 0);
  EXPECT_EQ(task_blocks(ctx(), "RQ_Q_ENTRY_ITEM"), 0u);
}

TEST_F(QueueList, FiltersRightsAndRefusals) {
  queue({{.seq = 1},
         {.seq = 2, .targets = {"T1", "T3"}},
         {.seq = 3, .targets = {"T2"}},
         {.user = "RQV", .seq = 4, .status = 66, .type = 8, .flags = 0x100},
         {.user = "RQV", .seq = 5, .app = "CLI"}});
  const uint32_t h = user_session("LADM");
  struct Case {
    const char* what;
    std::function<void(Bytes&)> filter;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"everything", [](Bytes&) {}, {"ALICE/1", "ALICE/2", "ALICE/3", "RQV/4", "RQV/5"}},
      {"target T3; entries without a target list pass", [](Bytes& b) { put_text(b, 120, 64, "T3"); },
       {"ALICE/1", "ALICE/2", "RQV/4", "RQV/5"}},
      {"user", [](Bytes& b) { put_text(b, 32, 16, "RQV"); }, {"RQV/4", "RQV/5"}},
      {"sequence", [](Bytes& b) { bytes::store32le(b.data() + 32 + 80, 2); }, {"ALICE/2"}},
      {"status", [](Bytes& b) { bytes::store16le(b.data() + 184, 66); }, {"RQV/4"}},
      {"DeleteF", [](Bytes& b) { bytes::store16le(b.data() + 186, 132); }, {"RQV/4"}},
      {"application id", [](Bytes& b) { put_text(b, 253, 19, "CL*"); }, {"RQV/5"}},
  };
  for (const Case& c : cases) {
    Bytes b = lh(h, 10);
    c.filter(b);
    // Five entries fill the block's room: the list stays open.
    EXPECT_EQ(call(b), c.ids.size() == 5 ? 0 : RB_NO_MORE) << c.what;
    EXPECT_EQ(ids(b), c.ids) << c.what;
  }
  // A slot shorter than an entry.
  Bytes small = lh(h, 10, 5000);
  EXPECT_EQ(call(small), RB_RC_LIST_FULL);
  EXPECT_EQ(u32(small, RB_OFF_ANCHOR), 0u);
  Bytes bad = lh(h, 10, kSlot, 3);
  EXPECT_EQ(call(bad), RB_RC_NOT_BUILT);

  CO_CTX t = new_task("rhlhown");
  Bytes own = lh(user_session("RQV", t), 10);
  EXPECT_EQ(call(own, t), RB_NO_MORE);
  EXPECT_EQ(ids(own), (std::vector<std::string>{"RQV/4", "RQV/5"}));
  coi_term_task(t, 0);
  CO_CTX n = new_task("rhlhnone");
  Bytes none = lh(user_session("LNONE", n), 10);
  EXPECT_EQ(call(none, n), RB_RC_NOT_AUTH);
  coi_term_task(n, 0);
}

TEST_F(QueueList, PurgeOfAnotherUsersRequestNeedsTheRight) {
  ASSERT_EQ(db_req_root("ALICE", 1), 0);
  ASSERT_EQ(db_req_root("PURGE", 1), 0);
  auto ps = [&](uint32_t h, const std::string& user, CO_CTX c) {
    Bytes b = block(RB_PURGE_REQUEST, RB_COMMON_LEN + 88, h);
    put_text(b, 28, 16, user);
    put_text(b, 44, 64, "ws1");
    bytes::store32le(b.data() + 28 + 80, 1);
    return call(b, c);
  };
  CO_CTX t = new_task("rhpurge");
  const uint32_t own = user_session("PURGE", t);
  EXPECT_EQ(ps(own, "ALICE", t), RB_RC_NOT_AUTH);
  EXPECT_TRUE(root_exists("ALICE", 1));
  EXPECT_EQ(ps(own, "PURGE", t), 0);
  EXPECT_FALSE(root_exists("PURGE", 1));
  coi_term_task(t, 0);
  const uint32_t admin = user_session("LADM");
  EXPECT_EQ(ps(admin, "ALICE", nullptr), 0);
  EXPECT_FALSE(root_exists("ALICE", 1));
  EXPECT_EQ(ps(admin, "ALICE", nullptr), DBE_NOT_FOUND);
  // The request handler's lock is free again.
  EXPECT_EQ(rq_lock(ctx()), 0);
  EXPECT_EQ(rq_unlock(ctx()), 0);

  Bytes lr = block(RB_LIST_REQUEST, 200, admin);
  EXPECT_EQ(call(lr), 0);
}

}  // namespace
