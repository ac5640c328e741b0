// Expansion of a name into its targets: a target, a static group read in
// pieces, a dynamic group listed page by page, the callback's STOP and
// CONT, and groups that do not fit.
#include <map>
#include <string>
#include <vector>

#include "mora/db/db_trggrp.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_servertest.h"
#include "mora/uc/uc_status.h"

namespace {

namespace bytes = co::bytes;

constexpr const char* kNoTarget = "OPS.NAME = WINDOWS_95";

// Records the names it is offered; answers from `answers` by name.
struct Walk {
  std::vector<std::string> offered;
  std::map<std::string, uint16_t> answers;
  static uint16_t step(CO_CTX, void* self, const char* target) {
    auto* w = static_cast<Walk*>(self);
    w->offered.emplace_back(target);
    const auto it = w->answers.find(target);
    return it == w->answers.end() ? 0 : it->second;
  }
};

class GroupTest : public uc_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    put_group("G3", {"T3", "T1", "T2"});
    // Explicit members only: the rule matches no target here.
    put_dyn_group("DALL", kNoTarget, {"T2", "T3"});
    put_dyn_group("DNONE", kNoTarget);
  }
  uint16_t unwrap(const std::string& name, Walk& w) {
    return uc_unwrap_group(ctx(), &Walk::step, &w, name.c_str(), session());
  }

  // Answers 'QE' as a server that knows no target and the static group
  // `name` with `members` members T0001..., handing out pieces as asked.
  void script_static_group(const std::string& name, uint32_t members) {
    group_.assign(152 + 64 * members, 0);
    bytes::field_put(reinterpret_cast<char*>(group_.data()), 64, name);
    bytes::store16le(group_.data() + TG_COUNT_OFF, static_cast<uint16_t>(members));
    for (uint32_t i = 0; i < members; ++i)
      bytes::field_put(reinterpret_cast<char*>(group_.data() + 152 + 64 * i), 64, member(i));
    peer().answer(RB_QUERY_ENTRY, [this](std::span<uint8_t> b) -> uint16_t {
      const uint16_t type = bytes::load16le(b.data() + RB_QE_REC_TYPE);
      if (type != DB_TG) return DBE_NOT_FOUND;
      const uint16_t mode = bytes::load16le(b.data() + RB_OFF_LIST_FLAGS);
      if (mode == 0 || (mode & 1)) position_ = 0;
      const size_t piece = std::min<size_t>(bytes::load16le(b.data() + RB_QE_WANTED), group_.size() - position_);
      std::copy_n(group_.data() + position_, piece, b.data() + RB_QE_DATA);
      bytes::store16le(b.data() + RB_QE_WANTED, static_cast<uint16_t>(piece));
      position_ += piece;
      return 0;
    });
  }
  static std::string member(uint32_t i) {
    char n[16];
    std::snprintf(n, sizeof n, "T%04u", i + 1);
    return n;
  }

  std::vector<uint8_t> group_;
  size_t position_ = 0;
};

TEST_F(GroupTest, EachKindOfNameGivesItsTargetsInOrder) {
  struct Case {
    const char* name;
    uint16_t rc;
    std::vector<std::string> offered;
    size_t queries;  // 'QE' blocks: one per kind tried, plus the pieces
  };
  const Case cases[] = {
      {"T1", 0, {"T1"}, 1},
      {"G3", 0, {"T1", "T2", "T3"}, 3},  // the server sorts its members
      {"DALL", 0, {"T2", "T3"}, 3},
      {"DNONE", 0, {}, 3},
      {"NOSUCH", UC_ERR_NOT_TRG_GRP, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = peer().count(RB_QUERY_ENTRY);
    Walk w;
    EXPECT_EQ(unwrap(c.name, w), c.rc);
    EXPECT_EQ(w.offered, c.offered);
    EXPECT_EQ(peer().count(RB_QUERY_ENTRY) - before, c.queries);
  }
  // The target's query: record type 4, 192 bytes of a 21724-byte record,
  // by name; the static group's head, then its whole record in one piece.
  const auto queries = sent(RB_QUERY_ENTRY);
  EXPECT_EQ(rh_test::u16(queries[0].sent, RB_QE_REC_TYPE), 4);
  EXPECT_EQ(rh_test::u16(queries[0].sent, RB_QE_REC_SIZE), 21724);
  EXPECT_EQ(rh_test::u16(queries[0].sent, RB_QE_WANTED), 192);
  EXPECT_EQ(rh_test::u16(queries[0].sent, RB_QE_KEY_KIND), 1);
  EXPECT_EQ(rh_test::text(queries[0].sent, RB_QE_DATA, 64), "T1");
  EXPECT_EQ(rh_test::u16(queries[2].sent, RB_QE_WANTED), 152);
  EXPECT_EQ(rh_test::u16(queries[3].sent, RB_OFF_LIST_FLAGS), 5);
  EXPECT_EQ(rh_test::u16(queries[3].sent, RB_QE_REC_SIZE), 152 + 3 * 64);
  EXPECT_EQ(rh_test::u16(queries[6].sent, RB_QE_REC_TYPE), 31);
  EXPECT_EQ(rh_test::u16(queries[6].sent, RB_QE_WANTED), 4396);
  const auto ld = sent(RB_LIST_DYNENTRIES);
  ASSERT_FALSE(ld.empty());
  EXPECT_EQ(rh_test::u16(ld[0].sent, RB_LS_COUNT), 203);
  EXPECT_EQ(rh_test::u16(ld[0].sent, RB_LS_TYPE), 31);
  EXPECT_EQ(rh_test::u16(ld[0].sent, RB_LS_ENTRY_LEN), 124);
  EXPECT_EQ(rh_test::text(ld[0].sent, RB_LS_ENTRIES, 64), "DALL");
}

TEST_F(GroupTest, StopEndsAtOnceAndContIsReportedAtTheEnd) {
  struct Case {
    const char* name;
    std::map<std::string, uint16_t> answers;
    uint16_t rc;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {"G3", {{"T2", UC_ERR_STOP}}, UC_ERR_STOP, {"T1", "T2"}},
      {"G3", {{"T1", UC_ERR_CONT}}, UC_ERR_CONT, {"T1", "T2", "T3"}},
      {"G3", {{"T1", UC_ERR_CONT}, {"T3", UC_ERR_STOP}}, UC_ERR_STOP, {"T1", "T2", "T3"}},
      {"T2", {{"T2", UC_ERR_CONT}}, UC_ERR_CONT, {"T2"}},
      {"DALL", {{"T2", UC_ERR_STOP}}, UC_ERR_STOP, {"T2"}},
      // A dynamic group answers with what the last call returned.
      {"DALL", {{"T2", UC_ERR_CONT}}, 0, {"T2", "T3"}},
      {"DALL", {{"T3", UC_ERR_CONT}}, UC_ERR_CONT, {"T2", "T3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.rc));
    Walk w{{}, c.answers};
    EXPECT_EQ(unwrap(c.name, w), c.rc);
    EXPECT_EQ(w.offered, c.offered);
  }
}

// 1000 members, the most a group holds: three pieces of at most 29649
// bytes, modes 1, 2 and 2 + 4.
TEST_F(GroupTest, ALargeStaticGroupIsReadInPieces) {
  script_static_group("BIG", 1000);
  Walk w;
  ASSERT_EQ(unwrap("BIG", w), 0);
  ASSERT_EQ(w.offered.size(), 1000u);
  EXPECT_EQ(w.offered.front(), "T0001");
  EXPECT_EQ(w.offered.back(), "T1000");
  const auto queries = sent(RB_QUERY_ENTRY);
  ASSERT_EQ(queries.size(), 5u);  // target, group head, three pieces
  const uint16_t modes[] = {1, 2, 6}, wanted[] = {29649, 29649, 64152 - 2 * 29649};
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t>& b = queries[2 + i].sent;
    EXPECT_EQ(rh_test::u16(b, RB_OFF_LIST_FLAGS), modes[i]) << i;
    EXPECT_EQ(rh_test::u16(b, RB_QE_REC_SIZE), 64152) << i;
    EXPECT_EQ(rh_test::u16(b, RB_QE_WANTED), wanted[i]) << i;
  }
  EXPECT_EQ(rh_test::text(queries[2].sent, RB_QE_DATA, 64), "BIG");
}

// A group record longer than a group can be (only a faulty server sends
// one) is refused whole before a piece is asked for: no caller acts on
// part of a group as if it were all of it.
TEST_F(GroupTest, AStaticGroupOfMoreThan1000MembersIsRefusedWhole) {
  script_static_group("HUGE", 1001);
  Walk w;
  EXPECT_EQ(unwrap("HUGE", w), DBE_SMALL_BUFFER);
  EXPECT_TRUE(w.offered.empty());
  EXPECT_EQ(peer().count(RB_QUERY_ENTRY), 2u);
}

// Answers that do not hold what they announce end the expansion instead
// of being read past.
TEST_F(GroupTest, AnswersBeyondTheirBlockAreRefused) {
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t> b) -> uint16_t {
    return bytes::load16le(b.data() + RB_QE_REC_TYPE) == DB_DTG ? 0 : DBE_NOT_FOUND;
  });
  peer().answer(RB_LIST_DYNENTRIES, [](std::span<uint8_t> b) -> uint16_t {
    bytes::store16le(b.data() + RB_LS_ENTRIES + TG_COUNT_OFF, 500);
    bytes::store16le(b.data() + RB_LS_COUNT, 204);  // the first answer holds 203
    return 0;
  });
  Walk w;
  EXPECT_EQ(unwrap("DYN", w), RB_RC_SHORT_BLOCK);
  EXPECT_TRUE(w.offered.empty());

  script_static_group("G", 2);
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t> b) -> uint16_t {
    if (bytes::load16le(b.data() + RB_QE_REC_TYPE) != DB_TG) return DBE_NOT_FOUND;
    bytes::store16le(b.data() + RB_QE_DATA + TG_COUNT_OFF, 2);
    bytes::store16le(b.data() + RB_QE_WANTED, bytes::load16le(b.data() + RB_QE_WANTED) + 1);
    return 0;
  });
  EXPECT_EQ(unwrap("G", w), RB_RC_SHORT_BLOCK);
  EXPECT_TRUE(w.offered.empty());
}

// A dynamic group's list that the server cut (0x2013) is still offered
// whole as far as it came; further pages are asked for 204 entries.
TEST_F(GroupTest, ADynamicGroupListedPageByPage) {
  peer().answer(RB_QUERY_ENTRY, [](std::span<uint8_t> b) -> uint16_t {
    return bytes::load16le(b.data() + RB_QE_REC_TYPE) == DB_DTG ? 0 : DBE_NOT_FOUND;
  });
  size_t page = 0;
  peer().answer(RB_LIST_DYNENTRIES, [&page](std::span<uint8_t> b) -> uint16_t {
    size_t at = RB_LS_ENTRIES;
    if (page == 0) {
      bytes::store16le(b.data() + RB_LS_ENTRIES + TG_COUNT_OFF, 3);
      at += 152;
    }
    const std::string name = "P" + std::to_string(page);
    bytes::field_put(reinterpret_cast<char*>(b.data() + at), 64, name);
    bytes::store16le(b.data() + RB_LS_COUNT, 1);
    ++page;
    return page == 1 ? uint16_t{DBE_SMALL_LIST} : page == 2 ? uint16_t{0} : uint16_t{RB_NO_MORE};
  });
  Walk w;
  EXPECT_EQ(unwrap("DYN", w), 0);
  EXPECT_EQ(w.offered, (std::vector<std::string>{"P0", "P1", "P2"}));
  const auto ld = sent(RB_LIST_DYNENTRIES);
  ASSERT_EQ(ld.size(), 3u);
  EXPECT_EQ(rh_test::u16(ld[1].sent, RB_OFF_LIST_FLAGS), 2);
  EXPECT_EQ(rh_test::u16(ld[1].sent, RB_LS_COUNT), 204);
}

}  // namespace
