// Connection lists and merged address blocks of the routing: entries of
// two next servers on one connection share a block with the higher hop
// count, a full block (32764 bytes of addresses) is not extended, cancels
// are never merged, and rq_add_to_block merges targets of one server only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/vector.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/sf/kvxsf.h"
#include "mora/rq/tests/rq_testenv.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using rq_test::Entry;

// An entry whose V_ADDRESS_LIST has one block of `n` targets of `server`
// (8 characters of RGN, then of REN).
Entry addressed(CO_CTX ctx, const char* server, uint16_t n, uint16_t type = Q_INSTALL_REQ) {
  Entry e(QE_REQUEST, type);
  // Head 84, block 20, 8 per target: n = 2 gives 120 bytes. The length is passed as 16 bits, so n
  // must not exceed 8178 or the cast wraps.
  const size_t len = sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + size_t{n} * V_ADDR_TARGET_LEN;
  auto* v = static_cast<uint8_t*>(co_qadd_vect(ctx, &e.q(), e.cap(), V_ADDRESS_LIST, static_cast<uint16_t>(len)));
  EXPECT_NE(v, nullptr);
  store16le(v + offsetof(V_ADDRESS_HEAD, count), 1);
  // Copies 16 bytes whatever the text is, so callers pad both names with zeros to 8 characters.
  std::memcpy(v + sizeof(V_ADDRESS_HEAD), server, 16);
  store16le(v + sizeof(V_ADDRESS_HEAD) + 16, n);
  // Targets start at 104 = 84 + 20 and are named T0, T1 and so on. With 8 bytes per slot, the
  // terminator still fits for the largest number used here, T4081.
  for (uint16_t i = 0; i < n; ++i) std::snprintf(reinterpret_cast<char*>(v + 104 + 8 * i), 8, "T%u", i);
  return e;
}

using RhptConnList = rq_test::RqTest;

TEST_F(RhptConnList, TwoServersOnOneConnectionShareABlockWithTheHigherHopCount) {
  RQ_CONN_LIST list;
  Entry a = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 2);
  Entry b = addressed(ctx(), "NET3\0\0\0\0SRV3\0\0\0\0", 1);
  Entry c = addressed(ctx(), "NET4\0\0\0\0SRV4\0\0\0\0", 1);
  rq_add_connlist(ctx(), &a.q(), "CONN2", nullptr, list, 2);
  rq_add_connlist(ctx(), &b.q(), "CONN2", nullptr, list, 5);
  rq_add_connlist(ctx(), &c.q(), "CONN4", nullptr, list, 1);
  ASSERT_EQ(list.size(), 2u);
  // The block started with 2 hops and the second entry brought 5; the maximum stays, not the sum
  // or the first value.
  EXPECT_EQ(list[0].hops, 5);
  EXPECT_EQ(load16le(&list[0].addresses[offsetof(V_ADDRESS_HEAD, count)]), 2);
  // One head, then the blocks of both entries: 84 + 36 + 28 = 148 bytes. The second entry's own
  // head is not copied, so its block starts at 84 + 36 = 120.
  EXPECT_EQ(list[0].addresses.size(), 84u + (20 + 16) + (20 + 8));
  EXPECT_EQ(std::memcmp(&list[0].addresses[84 + 36], "NET3", 4), 0);
  EXPECT_STREQ(list[1].name, "CONN4");
}

TEST_F(RhptConnList, AFullBlockIsNotExtendedAndCancelsAreNeverMerged) {
  // 84 + 20 + 8 x 4080 = 32744 bytes: 20 left, too few for another block
  // of one target (28), enough for none.
  RQ_CONN_LIST list;
  Entry big = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 4080);
  rq_add_connlist(ctx(), &big.q(), "CONN2", nullptr, list, 1);
  Entry small = addressed(ctx(), "NET3\0\0\0\0SRV3\0\0\0\0", 1);
  // The size asked for is that of a whole list, head included, but the head does not count against
  // the room: 32744 + 28 = 32772 is already past 32764.
  EXPECT_EQ(rq_exist_conn("CONN2", 84 + 28, list), nullptr);
  rq_add_connlist(ctx(), &small.q(), "CONN2", nullptr, list, 1);
  ASSERT_EQ(list.size(), 2u);
  // A block left with exactly room for the list's blocks is extended.
  RQ_CONN_LIST exact;
  Entry fits = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 4077);  // 32720 bytes: 44 left
  rq_add_connlist(ctx(), &fits.q(), "CONN2", nullptr, exact, 1);
  Entry two = addressed(ctx(), "NET3\0\0\0\0SRV3\0\0\0\0", 3);  // 44 bytes of blocks
  // 32720 + 44 = 32764 lands exactly on the limit. Counting the second list's 84-byte head as well
  // would wrongly open a new block here.
  rq_add_connlist(ctx(), &two.q(), "CONN2", nullptr, exact, 1);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].addresses.size(), 32764u);
  // Cancels carry no first name: each gets its own block.
  RQ_CONN_LIST cancels;
  Entry c1 = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 1, Q_CANCEL_CMD);
  Entry c2 = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 1, Q_CANCEL_CMD);
  // The connection goes in as the second name and the first is null, which keeps the next cancel
  // from finding this block although both name CONN2.
  rq_add_connlist(ctx(), &c1.q(), nullptr, "CONN2", cancels, 1);
  rq_add_connlist(ctx(), &c2.q(), nullptr, "CONN2", cancels, 1);
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_STREQ(cancels[1].name2, "CONN2");
  EXPECT_EQ(cancels[1].name[0], '\0');
}

TEST_F(RhptConnList, TargetsOfTheSameServerJoinTheHeldEntrysFirstBlock) {
  Entry held = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 1);
  const uint16_t size_before = held.size(ctx());
  // Two names of 8 bytes, zero padded; the literal's own terminator is the sixteenth byte.
  const char more[16] = "R8\0\0\0\0\0\0R9\0\0\0\0\0";
  // A block header without targets: the two server names, then zeros. The number of targets to add
  // is passed separately, so the count field in here stays 0.
  char block[20] = "NET2\0\0\0\0SRV2\0\0\0";
  EXPECT_EQ(rq_add_to_block(ctx(), &held.q(), held.cap(), reinterpret_cast<uint8_t*>(block), 2, more), 0);
  EXPECT_EQ(held.size(ctx()), size_before + 16);
  // Looked up after the call, so that the pointer belongs to the entry as it is now, with the
  // vector grown.
  auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), &held.q(), held.cap(), V_ADDRESS_LIST));
  // The vector's length sits in the two bytes before its data and must grow with the block: 84 +
  // 20 + 3 x 8 = 128.
  EXPECT_EQ(load16le(v - 2), 84 + 20 + 24);
  EXPECT_EQ(load16le(v + 84 + 16), 3);
  // T0 keeps slot 0 and the new targets follow it, R8 in slot 1 at offset 112.
  EXPECT_EQ(std::memcmp(v + 104 + 8, "R8", 2), 0);
  // Another server: refused; a block that would pass 32764: refused.
  char other[20] = "NET3\0\0\0\0SRV3\0\0\0";
  EXPECT_EQ(rq_add_to_block(ctx(), &held.q(), held.cap(), reinterpret_cast<uint8_t*>(other), 1, more), 44);
  Entry full = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 4082);  // 32760 bytes
  // 32760 + 8 = 32768 passes the limit, answered with 45 where a different server gives 44. The
  // edge entry below ends at 32752 + 8 = 32760 and is taken.
  EXPECT_EQ(rq_add_to_block(ctx(), &full.q(), full.cap(), reinterpret_cast<uint8_t*>(block), 1, more), 45);
  Entry edge = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 4081);  // 32752 bytes: one more fits
  EXPECT_EQ(rq_add_to_block(ctx(), &edge.q(), edge.cap(), reinterpret_cast<uint8_t*>(block), 1, more), 0);
  // An entry without an address list takes nothing and answers 0.
  Entry none(QE_REQUEST, Q_INSTALL_REQ);
  EXPECT_EQ(rq_add_to_block(ctx(), &none.q(), none.cap(), reinterpret_cast<uint8_t*>(block), 1, more), 0);
}

}  // namespace

namespace {

// A fan-out record whose block holds `rens` (fan_blk_len counting the head,
// the block and its targets).
std::vector<uint8_t> fanout_record(const std::vector<std::string>& rens) {
  std::vector<uint8_t> r(sizeof(rhdb_fanout), 0);
  // Three targets give 84 + 20 + 24 = 128. The 84 is counted although the block itself is written
  // at addr_block.
  store16le(&r[rhdb_fanout_at::fan_blk_len], static_cast<uint16_t>(84 + 20 + 8 * rens.size()));
  store16le(&r[rhdb_fanout_at::addr_block + 16], static_cast<uint16_t>(rens.size()));
  // Names are copied without a terminator into zeroed 8-byte slots, so a name may have at most 8
  // characters.
  for (size_t i = 0; i < rens.size(); ++i) std::memcpy(&r[rhdb_fanout_at::addr_block + 20 + 8 * i], rens[i].data(), rens[i].size());
  return r;
}

// Reads back as many names as the block's own count says, so a record that was reduced in place
// yields the shorter list.
std::vector<std::string> rens_of(const std::vector<uint8_t>& r) {
  std::vector<std::string> out;
  for (uint16_t i = 0; i < load16le(&r[rhdb_fanout_at::addr_block + 16]); ++i)
    out.emplace_back(co::bytes::field_get(reinterpret_cast<const char*>(&r[rhdb_fanout_at::addr_block + 20 + 8 * i]), 8));
  return out;
}

TEST_F(RhptConnList, AFanoutRecordIsUsedWholeReducedToTheCancelsTargetsOrNotAtAll) {
  // `used` is the expected answer and `left` the targets the record holds afterwards. With D and B
  // cancelled out of five, the record shrinks to those two; with nothing in common the answer is 0
  // and the record keeps its count.
  const struct {
    std::vector<std::string> cancel, record;
    uint16_t used;
    std::vector<std::string> left;
  } cases[] = {
      {{"B", "A", "C"}, {"C", "B", "A"}, 1, {"A", "B", "C"}},
      {{"D", "B"}, {"E", "D", "C", "B", "A"}, 1, {"D", "B"}},
      {{"X", "Y"}, {"A", "B"}, 0, {"A", "B"}},
      {{"X", "Y"}, {"A", "B", "C"}, 0, {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rec = fanout_record(c.record);
    Entry cancel = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", static_cast<uint16_t>(c.cancel.size()));
    auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), &cancel.q(), cancel.cap(), V_ADDRESS_LIST));
    for (size_t i = 0; i < c.cancel.size(); ++i) {
      // The slot still holds the generated name; without clearing it, "B" written over "T0" would
      // read "B0".
      std::memset(v + 104 + 8 * i, 0, 8);
      std::memcpy(v + 104 + 8 * i, c.cancel[i].data(), c.cancel[i].size());
    }
    // The filter takes the address block itself, so the 84-byte head is skipped.
    EXPECT_EQ(filter_fanout_rec(ctx(), v + 84, rec.data()), c.used) << c.cancel.size();
    EXPECT_EQ(rens_of(rec).size(), c.left.size());
    if (c.used) {
      std::vector<std::string> left = rens_of(rec), want = c.left;
      // Sorted on both sides because the test fixes which targets remain, not their order.
      std::sort(left.begin(), left.end()), std::sort(want.begin(), want.end());
      EXPECT_EQ(left, want);
      EXPECT_EQ(load16le(&rec[rhdb_fanout_at::fan_blk_len]), 84 + 20 + 8 * c.left.size());
    }
  }
  std::vector<uint8_t> rec = fanout_record({"A"});
  EXPECT_EQ(filter_fanout_rec(ctx(), nullptr, rec.data()), 1) << "no cancel block: the whole record";
}

TEST_F(RhptConnList, ACancelIncludesTheTargetsOrServersItNamesOrEveryTarget) {
  // A 4-byte start with the count in its first two bytes, then two names in fields of 64 bytes.
  std::vector<uint8_t> names(4 + 64 * 2, 0);
  store16le(names.data(), 2);
  std::memcpy(&names[4], "T1", 2);
  std::memcpy(&names[4 + 64], "SRV2", 4);
  const auto* list = reinterpret_cast<const TRG_LIST*>(names.data());
  auto target = [](const char* server, const char* name) {
    std::vector<uint8_t> t(sizeof(DB_TARGET_SUBREQ), 0);
    std::memcpy(&t[rhdb_target::server], server, std::strlen(server));
    std::memcpy(&t[rhdb_target::target], name, std::strlen(name));
    return t;
  };
  // The same list holds a target name and a server name, so the type decides which field is
  // compared: SRV2 with T2 is left out under RQ_CAN_TARGETS but included under RQ_CAN_SERVERS. An
  // unknown type such as 7 includes nothing.
  const struct {
    const TRG_LIST* list;
    uint16_t type;
    const char *server, *name;
    uint16_t included;
  } cases[] = {
      {list, RQ_CAN_TARGETS, "SRV1", "T1", 1}, {list, RQ_CAN_TARGETS, "SRV2", "T2", 0},
      {list, RQ_CAN_SERVERS, "SRV2", "T2", 1}, {list, RQ_CAN_SERVERS, "SRV1", "T1", 0},
      {nullptr, RQ_CAN_ALL, "SRV9", "T9", 1},  {list, RQ_CAN_NONE, "SRV1", "T1", 0},
      {list, 7, "SRV1", "T1", 0},
  };
  for (const auto& c : cases) {
    const RQ_CAN_FILTER f{c.list, c.type};
    // The record is a temporary that lives until the end of the full expression, long enough for
    // the call to read it.
    EXPECT_EQ(incl_fnc_can(ctx(), target(c.server, c.name).data(), &f), c.included) << c.type << " " << c.name;
  }
}

}  // namespace
