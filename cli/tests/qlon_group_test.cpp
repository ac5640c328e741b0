// Group records in pieces on a live installation: read whole and written
// back through the command line's group reader and writer, a count above
// the kind's limit refused before any piece is read, and the bounded check
// of every answered piece.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/qlon_group.h"
#include "cli/qlon_resolve.h"
#include "cli/tests/qlon_group_env.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/kvxuc.h"

namespace {

using namespace qlon_test;

class QlonGroupIoTest : public QlonGroupTest {};

std::vector<std::string> sorted_members(std::span<const uint8_t> rec, const ClimGroupKind& kind) {
  std::vector<std::string> out;
  for (size_t at = kind.header_len; at + kMemberLen <= rec.size(); at += kMemberLen)
    out.emplace_back(co::bytes::field_get(reinterpret_cast<const char*>(rec.data() + at), kMemberLen));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(QlonGroupIoTest, FullGroupsReadWholeAndWriteBackUnchanged) {
  const std::vector<std::string> members = add_targets("M", 1000);
  static_group("BIG", members);
  dynamic_group("DYN", "OPS.NAME = WINDOWS_NT", {members.begin(), members.begin() + 800});
  const std::vector<uint8_t> static_before = stored(DB_TG, "BIG"), dynamic_before = stored(DB_DTG, "DYN");
  ASSERT_EQ(open_session("ADM"), 0);
  CO_CTX c = cl_task();
  struct Case {
    const ClimGroupKind& kind;
    const char* name;
    uint16_t members;
    const std::vector<uint8_t>& before;
  };
  const Case cases[] = {{kStaticGroup, "BIG", 1000, static_before}, {kDynamicGroup, "DYN", 800, dynamic_before}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uint16_t count = 0;
    ASSERT_EQ(clim_group_probe(c, k.kind, k.name, &count), 0);
    EXPECT_EQ(count, k.members);
    ClimGroupRecord record(c, k.kind, "group_rec");
    ASSERT_TRUE(record.ok());
    ASSERT_EQ(clim_group_read(c, k.name, count, record), 0);
    const std::span<const uint8_t> read = record.bytes();
    ASSERT_EQ(read.size(), group_record_len(k.kind, k.members));
    // The server hands members out sorted by name.
    EXPECT_EQ(sorted_members(read, k.kind), sorted_members(k.before, k.kind));
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + k.kind.header_len, k.before.begin())) << "the header";
    ASSERT_EQ(clim_group_write(c, 2, record), 0);
    const std::vector<uint8_t> after = stored(k.kind.type, k.name);
    ASSERT_EQ(after.size(), k.before.size());
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + k.kind.header_len, k.before.begin()));
    EXPECT_EQ(sorted_members(after, k.kind), sorted_members(k.before, k.kind));
  }
  uint16_t count = 7;
  EXPECT_EQ(clim_group_probe(c, kStaticGroup, "NOGROUP", &count), kRbNotFound);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(shown().find("KVXCL"), std::string::npos) << "an absent group is the caller's to report";
  mrx_disc_svr(c);
}

TEST_F(QlonGroupIoTest, ACountAboveTheLimitIsCorruptBeforeAnyPieceIsRead) {
  add_targets("M", 3);
  static_group("G3", {"M0", "M1", "M2"});
  ASSERT_EQ(open_session("ADM"), 0);
  CO_CTX c = cl_task();
  // A kind whose limit the stored count passes, as a corrupt count would.
  const ClimGroupKind small{kStaticGroup.type, kStaticGroup.header_len, 2, "group"};
  uint16_t count = 9;
  EXPECT_EQ(clim_group_probe(c, small, "G3", &count), kRcCorrupt);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(tws_of(c)->fatal_error, 1) << "a corrupt record stops a group walk";
  EXPECT_NE(shown().find("KVXCLS00E"), std::string::npos) << shown();
  EXPECT_NE(shown().find("G3"), std::string::npos);
  ClimGroupRecord record(c, small, "group_rec");
  EXPECT_EQ(clim_group_read(c, "G3", 3, record), kRcCorrupt) << "a count above the limit is never read";
  EXPECT_EQ(record.count(), 0);
  mrx_disc_svr(c);
}

TEST(QlonPieceTest, AnAnsweredPieceMustBeTheOneAskedFor) {
  struct Case {
    const char* name;
    uint16_t given;      // the answer's piece length
    uint16_t block_len;  // the block's bytes
    bool ok;
  };
  const Case cases[] = {
      {"as asked", 100, 200, true},
      {"longer than asked", 101, 200, false},
      {"shorter than asked", 99, 200, false},
      {"past the block's end", 100, 143, false},
  };
  std::vector<uint8_t> block(200, 0xAB);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    co::bytes::store16le(block.data() + RB_QE_WANTED, k.given);
    std::span<const uint8_t> piece;
    EXPECT_EQ(clim_qe_piece(block.data(), k.block_len, 100, piece), k.ok);
    if (k.ok) {
      EXPECT_EQ(piece.data(), block.data() + RB_QE_DATA);
      EXPECT_EQ(piece.size(), 100u);
    }
  }
}

TEST_F(QlonGroupIoTest, TheEndOfAStepKeepsTheFirstFailureAndStopsOnAFatalOne) {
  CO_CTX c = cl_task();
  struct Case {
    const char* name;
    uint16_t walk_before, rc;
    int16_t fatal;
    uint16_t result, walk_after;
  };
  const Case cases[] = {
      {"success", 0, 0, 1, 0, 0},
      {"the first failure is kept", 0, 56, 0, UC_ERR_CONT, 56},
      {"a later failure leaves the first", 56, 57, 0, UC_ERR_CONT, 56},
      {"a fatal failure stops and is recorded", 56, 3, 1, UC_ERR_STOP, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    tws_of(c)->fatal_error = k.fatal;
    uint16_t walk = k.walk_before;
    EXPECT_EQ(clim_step_end(c, &walk, k.rc), k.result);
    EXPECT_EQ(walk, k.walk_after);
  }
}

}  // namespace
