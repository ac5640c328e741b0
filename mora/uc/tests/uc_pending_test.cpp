// The pending-request check: the three request lists it asks for, what
// each answer decides, and the check against the server's own request
// records.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/db/db_request.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_servertest.h"
#include "mora/uc/uc_pending.h"
#include "tests/support/rq_tree.h"

namespace {

namespace bytes = co::bytes;
using rh_test::text;

// The lists ask for the status mask 224: requests waiting for the
// scheduler, scheduled or held.
constexpr uint16_t kPending = RQ_SCHEDULED, kDone = RQ_COMPLETED_OK;

class PendingTest : public uc_test::ServerTest {
 protected:
  // One request of user ALICE from this server (ws1) in `status`: its
  // root, its function, its server subrequest for ws1 and its target
  // subrequests.
  void put_request(uint32_t seq, uint16_t status, const std::vector<std::string>& targets) {
    ASSERT_EQ(rq_tree::put_tree(ctx(), "ALICE", "ws1", seq, "F1", status, targets), 0);
  }
};

// Each list asks for its record type, size and count, mode 1, with the
// target in the one field of the filter that names it and every other
// field open.
TEST_F(PendingTest, TheThreeListsNameTheTargetInTheirOwnField) {
  peer().answer(RB_LIST_ENTRIES, [](std::span<uint8_t> b) {
    bytes::store16le(b.data() + RB_LS_COUNT, 0);
    return uint16_t{RB_NO_MORE};
  });
  ASSERT_EQ(uc_chk_pend_reqs(ctx(), "T1", session()), 0);
  const auto lists = sent(RB_LIST_ENTRIES);
  ASSERT_EQ(lists.size(), 3u);
  struct Expect {
    uint16_t type, size, wanted;
    const char* origin;
    const char* server;
    const char* target;
  };
  const Expect expect[] = {{17, 4224, 6, "T1", "", ""}, {20, 980, 25, "*", "T1", ""}, {21, 2092, 12, "*", "*", "T1"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& b = lists[i].sent;
    ASSERT_EQ(b.size(), 29696u);
    EXPECT_EQ(std::memcmp(b.data() + RB_OFF_HANDLE, session(), 8), 0);
    EXPECT_EQ(rh_test::u16(b, RB_OFF_LIST_FLAGS), 1);
    EXPECT_EQ(rh_test::u16(b, RB_LS_TYPE), expect[i].type);
    EXPECT_EQ(rh_test::u16(b, RB_LS_ENTRY_LEN), expect[i].size);
    EXPECT_EQ(rh_test::u16(b, RB_LS_COUNT), expect[i].wanted);
    EXPECT_EQ(text(b, 28, 16), "*");
    EXPECT_EQ(text(b, 44, 64), expect[i].origin);
    EXPECT_EQ(rh_test::u16(b, 112), 0xFFFF);
    EXPECT_EQ(text(b, 116, 16), i == 0 ? "" : "*");
    EXPECT_EQ(text(b, 132, 64), expect[i].server);
    EXPECT_EQ(text(b, 196, 64), expect[i].target);
    const uint32_t bounds[] = {0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
    for (size_t w = 0; w < 5; ++w) EXPECT_EQ(rh_test::u32(b, 260 + 4 * w), bounds[w]) << w;
    EXPECT_EQ(rh_test::u16(b, 280), 224);
    EXPECT_EQ(text(b, 286, 256), "*");
    EXPECT_EQ(text(b, 542, 64), "*");
  }
}

// The first list that holds a record decides; a list that failed ends
// the check with its code; 0x3006 and 0x2019 only say that a list is
// complete. A list answered 0 is still open on the server: it is closed
// (list flags 4, no entries wanted, the server's list handle) before the
// check goes on or ends.
TEST_F(PendingTest, TheFirstListWithARecordDecides) {
  struct Answer {
    uint16_t rc;
    uint16_t records;
  };
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    uint16_t rc;
    size_t closed;
  };
  const Case cases[] = {
      {"only a target subrequest", {{RB_NO_MORE, 0}, {RB_NO_MORE, 0}, {RB_NO_MORE, 1}}, UC_ERR_CONT, 0},
      {"no entry matches anywhere", {{0x2019, 0}, {0x2019, 0}, {0x2019, 0}}, 0, 0},
      {"a root request, more may follow", {{0, 6}}, UC_ERR_CONT, 1},
      {"an empty first page", {{0, 0}, {RB_NO_MORE, 0}, {RB_NO_MORE, 0}}, 0, 1},
      {"a server subrequest", {{RB_NO_MORE, 0}, {RB_NO_MORE, 2}}, UC_ERR_CONT, 0},
      {"the second list refused", {{RB_NO_MORE, 0}, {RB_RC_NOT_AUTH, 0}}, RB_RC_NOT_AUTH, 0},
      {"a refusal that carries a count", {{RB_RC_NOT_AUTH, 3}}, RB_RC_NOT_AUTH, 0},
  };
  constexpr uint32_t kHandle = 0x4321;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t n = 0;
    std::vector<uint32_t> closed;
    peer().answer(RB_LIST_ENTRIES, [&](std::span<uint8_t> b) {
      if (bytes::load16le(b.data() + RB_OFF_LIST_FLAGS) == 4) {
        EXPECT_EQ(bytes::load16le(b.data() + RB_LS_COUNT), 0);
        closed.push_back(bytes::load32le(b.data() + RB_OFF_ANCHOR));
        return uint16_t{0};
      }
      const Answer a = c.answers.at(n++);
      bytes::store16le(b.data() + RB_LS_COUNT, a.records);
      bytes::store32le(b.data() + RB_OFF_ANCHOR, a.rc == 0 ? kHandle : 0);
      return a.rc;
    });
    EXPECT_EQ(uc_chk_pend_reqs(ctx(), "T2", session()), c.rc);
    EXPECT_EQ(n, c.answers.size());
    EXPECT_EQ(closed, std::vector<uint32_t>(c.closed, kHandle));
  }
}

TEST_F(PendingTest, TheServersOwnRecordsAreFound) {
  peer().pass(RB_LIST_ENTRIES);
  EXPECT_EQ(uc_chk_pend_reqs(ctx(), "T1", session()), 0);
  put_request(1, kPending, {"T1", "T3"});
  put_request(2, kDone, {"T2"});
  struct Case {
    const char* target;
    uint16_t rc;
    size_t lists;
  };
  // ws1 is the request's origin (its root request lists it) and its
  // server; T2 has only a request that is no longer pending.
  const Case cases[] = {{"T1", UC_ERR_CONT, 3}, {"T3", UC_ERR_CONT, 3}, {"T2", 0, 3}, {"ws1", UC_ERR_CONT, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const size_t before = peer().count(RB_LIST_ENTRIES);
    EXPECT_EQ(uc_chk_pend_reqs(ctx(), c.target, session()), c.rc);
    EXPECT_EQ(peer().count(RB_LIST_ENTRIES) - before, c.lists);
  }
}

// The root requests of ws1 fill more than the first page, so every check
// meets a list answered 0; closed each time, the lists never use up the
// session's list handles on the server.
TEST_F(PendingTest, AFullFirstPageLeavesNoListOpenOnTheServer) {
  peer().pass(RB_LIST_ENTRIES);
  for (uint32_t seq = 1; seq <= 7; ++seq) put_request(seq, kPending, {"T1"});
  for (int i = 0; i < 40; ++i) ASSERT_EQ(uc_chk_pend_reqs(ctx(), "ws1", session()), UC_ERR_CONT) << "check " << i;
}

}  // namespace
