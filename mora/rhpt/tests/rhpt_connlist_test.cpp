// Connection lists and merged address blocks of the routing: entries of
// two next servers on one connection share a block with the higher hop
// count, a full block (32764 bytes of addresses) is not extended, cancels
// are never merged, and rq_add_to_block merges targets of one server only.
#include <gtest/gtest.h>

#include <cstring>

#include "mora/co/bytes.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/tests/rq_testenv.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using rq_test::Entry;

// An entry whose V_ADDRESS_LIST has one block of `n` targets of `server`
// (8 characters of RGN, then of REN).
Entry addressed(CO_CTX ctx, const char* server, uint16_t n, uint16_t type = Q_INSTALL_REQ) {
  Entry e(QE_REQUEST, type);
  const size_t len = sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + size_t{n} * V_ADDR_TARGET_LEN;
  auto* v = static_cast<uint8_t*>(co_qadd_vect(ctx, &e.q(), e.cap(), V_ADDRESS_LIST, static_cast<uint16_t>(len)));
  EXPECT_NE(v, nullptr);
  store16le(v + offsetof(V_ADDRESS_HEAD, count), 1);
  std::memcpy(v + sizeof(V_ADDRESS_HEAD), server, 16);
  store16le(v + sizeof(V_ADDRESS_HEAD) + 16, n);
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
  EXPECT_EQ(list[0].hops, 5);
  EXPECT_EQ(load16le(&list[0].addresses[offsetof(V_ADDRESS_HEAD, count)]), 2);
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
  EXPECT_EQ(rq_exist_conn("CONN2", 84 + 28, list), nullptr);
  rq_add_connlist(ctx(), &small.q(), "CONN2", nullptr, list, 1);
  ASSERT_EQ(list.size(), 2u);
  // A block left with exactly room for the list's blocks is extended.
  RQ_CONN_LIST exact;
  Entry fits = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 4077);  // 32720 bytes: 44 left
  rq_add_connlist(ctx(), &fits.q(), "CONN2", nullptr, exact, 1);
  Entry two = addressed(ctx(), "NET3\0\0\0\0SRV3\0\0\0\0", 3);  // 44 bytes of blocks
  rq_add_connlist(ctx(), &two.q(), "CONN2", nullptr, exact, 1);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].addresses.size(), 32764u);
  // Cancels carry no first name: each gets its own block.
  RQ_CONN_LIST cancels;
  Entry c1 = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 1, Q_CANCEL_CMD);
  Entry c2 = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 1, Q_CANCEL_CMD);
  rq_add_connlist(ctx(), &c1.q(), nullptr, "CONN2", cancels, 1);
  rq_add_connlist(ctx(), &c2.q(), nullptr, "CONN2", cancels, 1);
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_STREQ(cancels[1].name2, "CONN2");
  EXPECT_EQ(cancels[1].name[0], '\0');
}

TEST_F(RhptConnList, TargetsOfTheSameServerJoinTheHeldEntrysFirstBlock) {
  Entry held = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 1);
  const uint16_t size_before = held.size(ctx());
  const char more[16] = "R8\0\0\0\0\0\0R9\0\0\0\0\0";
  char block[20] = "NET2\0\0\0\0SRV2\0\0\0";
  EXPECT_EQ(rq_add_to_block(ctx(), &held.q(), held.cap(), reinterpret_cast<uint8_t*>(block), 2, more), 0);
  EXPECT_EQ(held.size(ctx()), size_before + 16);
  auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), &held.q(), held.cap(), V_ADDRESS_LIST));
  EXPECT_EQ(load16le(v - 2), 84 + 20 + 24);
  EXPECT_EQ(load16le(v + 84 + 16), 3);
  EXPECT_EQ(std::memcmp(v + 104 + 8, "R8", 2), 0);
  // Another server: refused; a block that would pass 32764: refused.
  char other[20] = "NET3\0\0\0\0SRV3\0\0\0";
  EXPECT_EQ(rq_add_to_block(ctx(), &held.q(), held.cap(), reinterpret_cast<uint8_t*>(other), 1, more), 44);
  Entry full = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 4082);  // 32760 bytes
  EXPECT_EQ(rq_add_to_block(ctx(), &full.q(), full.cap(), reinterpret_cast<uint8_t*>(block), 1, more), 45);
  Entry edge = addressed(ctx(), "NET2\0\0\0\0SRV2\0\0\0\0", 4081);  // 32752 bytes: one more fits
  EXPECT_EQ(rq_add_to_block(ctx(), &edge.q(), edge.cap(), reinterpret_cast<uint8_t*>(block), 1, more), 0);
  // An entry without an address list takes nothing and answers 0.
  Entry none(QE_REQUEST, Q_INSTALL_REQ);
  EXPECT_EQ(rq_add_to_block(ctx(), &none.q(), none.cap(), reinterpret_cast<uint8_t*>(block), 1, more), 0);
}

}  // namespace
