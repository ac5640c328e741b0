// 'DQ' through real sessions: an SNA/DS queue's distributions from kvxtcl
// over the running router, block by block with its positioning and its growth check, a name that
// matches two queues, a local queue's entries, and an STS queue's
// destination servers as target names (unknown ones by their address, 454
// at most).
#include "mora/co/msg/rb.h"
#include "mora/co/vector.h"
#include "mora/rh/tests/rh_tcq_env.h"

namespace {

using namespace tcq_env;

class TcqDisplay : public TcqTest {
 protected:
  // Installs 21, 22, ... on STS1's queue with `servers` destination servers
  // each, and the scheduler started. The stand-in never serves STS1, and
  // transfers stay quiesced: the work waits on the connection's queue.
  void waiting_on_sts1(std::initializer_list<uint16_t> servers) {
    ASSERT_EQ(sched_env::put_agent_target(ctx_, "T1"), 0);
    std::filesystem::create_directories(dir() / ".platform");
    msg_test::write_file(dir() / ".platform" / "platform.ini", "[kvxsts]\nfail = STS1\n");
    msg_test::write_file(dir() / "kvxstsqu", std::string("\x03\x00", 2));
    uint32_t seq = 21;
    for (uint16_t n : servers) put_scheduled("", seq++, Q_INSTALL_REQ, nullptr, address_vector(n), 1, "STS1");
    start_sched();
  }
  Bytes dq(const std::string& conn, const std::string& alias, uint16_t type, uint16_t count, uint16_t length,
           size_t size = 29696) {
    Bytes b = rb_blocks::block(RB_DISPLAY_TCQ, static_cast<uint16_t>(size), session());
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 1);
    rb_blocks::put_text(b, RB_DQ_CONN, 16, conn);
    rb_blocks::put_text(b, RB_DQ_ALIAS, 64, alias);
    bytes::store16le(b.data() + RB_DQ_TYPE, type);
    bytes::store16le(b.data() + RB_DQ_COUNT, count);
    bytes::store16le(b.data() + RB_DQ_ENTRY_LEN, length);
    return b;
  }
  // The distribution identifiers of an SNA/DS answer.
  static std::vector<uint32_t> ids_of(const Bytes& b) {
    std::vector<uint32_t> out;
    for (uint16_t i = 0; i < rb_blocks::u16(b, RB_DQ_COUNT); ++i)
      out.push_back(rb_blocks::u32(b, RB_DQ_ENTRIES + size_t{i} * rb_blocks::u16(b, RB_DQ_ENTRY_LEN)));
    return out;
  }
};

TEST_F(TcqDisplay, AnSnadsQueueComesBlockByBlockFromItsPosition) {
  snads_dists(5);
  start_sched();
  const std::vector<uint32_t> ids = snads_ids();
  ASSERT_EQ(ids.size(), 5u);
  Bytes b = dq("SNA1", "", 1, 2, 640);
  EXPECT_EQ(call(b), 0);
  EXPECT_EQ(ids_of(b), (std::vector<uint32_t>{ids[0], ids[1]}));
  EXPECT_EQ(rb_blocks::text(b, RB_DQ_ALIAS, 64), "SRVB") << "filled from the queue";
  EXPECT_EQ(rb_blocks::u32(b, RB_DQ_DISTS), 5u);
  EXPECT_EQ(rb_blocks::u16(b, RB_OFF_SEND_LENGTH), RB_DQ_ENTRIES + 2 * 640);
  // An identifier that is not in the list: the display goes on from where it is.
  bytes::store32le(b.data() + RB_DQ_START_DIST, 77777);
  EXPECT_EQ(next(b), 0);
  EXPECT_EQ(ids_of(b), (std::vector<uint32_t>{ids[2], ids[3]}));
  bytes::store32le(b.data() + RB_DQ_START_DIST, 0);
  EXPECT_EQ(next(b), RB_NO_MORE);
  EXPECT_EQ(ids_of(b), (std::vector<uint32_t>{ids[4]}));
  EXPECT_EQ(rb_blocks::u32(b, RB_OFF_ANCHOR), 0u);

  // A start offset past the end: nothing.
  Bytes far = dq("SNA1", "", 1, 2, 640);
  bytes::store16le(far.data() + RB_DQ_START_OFFSET, 9);
  EXPECT_EQ(call(far), RB_NO_MORE);
  EXPECT_EQ(rb_blocks::u16(far, RB_DQ_COUNT), 0);
  // Back to the second by its identifier; a block of room for one entry
  // gets one.
  Bytes small = dq("SNA1", "", 1, 3, 640, RB_DQ_ENTRIES + 700);
  bytes::store32le(small.data() + RB_DQ_START_DIST, ids[1]);
  EXPECT_EQ(call(small), 0);
  EXPECT_EQ(ids_of(small), (std::vector<uint32_t>{ids[1]}));
}

TEST_F(TcqDisplay, AQueueThatGrowsByMoreThanTenDuringTheDisplayEndsIt) {
  snads_dists(2);
  Bytes b = dq("SNA1", "", 1, 1, 640);
  EXPECT_EQ(call(b), 0);
  snads_dists(11);
  const size_t from = log_size();
  EXPECT_EQ(next(b), TC_RC_SMALL_LIST);
  EXPECT_TRUE(logged("KVXRB037E: The transmission queue of connection SNA1", from)) << log().substr(from);
  EXPECT_EQ(rb_blocks::u32(b, RB_OFF_ANCHOR), 0u);
}

TEST_F(TcqDisplay, ANameOfTwoQueuesOrNoneIsRefused) {
  start_sched();
  Bytes two = dq("", "SRVA", 6, 1, 0);
  EXPECT_EQ(call(two), RB_RC_MANY_QUEUES);
  Bytes none = dq("NOSUCH", "", 1, 1, 640);
  EXPECT_EQ(call(none), RB_RC_NO_QUEUES);
  EXPECT_EQ(rb_blocks::u32(none, RB_OFF_ANCHOR), 0u);
}

TEST_F(TcqDisplay, ALocalQueuesEntriesEndWithTheLastVector) {
  ASSERT_EQ(sched_env::put_agent_target(ctx_, "T1"), 0);
  // A change-management period that never opens keeps the work on T1's
  // queue while it is listed: in its period the scheduler would call T1,
  // which has no agent, and take the work along.
  {
    auto t = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = "T1";
    ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, t.get(), sizeof *t), 0);
    t->fixed.windows[0].end = t->fixed.windows[0].start;
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, t.get(), sizeof *t), DBE_REPLACED);
  }
  put_scheduled("T1", 11, Q_INSTALL_REQ, nullptr, address_vector(3), 1);
  put_scheduled("T1", 12, Q_INSTALL_REQ, nullptr, {}, 1);
  start_sched();
  Bytes b = dq("", "T1", 8, 1, 0);
  std::vector<uint32_t> seqs;
  uint16_t rc = call(b);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(rc == 0 || rc == RB_NO_MORE) << rc;
    ASSERT_EQ(rb_blocks::u16(b, RB_DQ_COUNT), 1);
    EXPECT_EQ(rb_blocks::u16(b, RB_DQ_ENTRY_LEN), 620);
    EXPECT_EQ(rb_blocks::u16(b, RB_DQ_ENTRIES + 616), V_LAST_VECTOR);
    // The request id's sequence number, in the distribution entry's request id at 4.
    seqs.push_back(rb_blocks::u32(b, RB_DQ_ENTRIES + 4 + offsetof(::req_id, seq_no)));
    if (rc == RB_NO_MORE) break;
    rc = next(b);
  }
  EXPECT_EQ(rc, RB_NO_MORE);
  EXPECT_EQ(seqs, (std::vector<uint32_t>{11, 12}));
  EXPECT_EQ(rb_blocks::u32(b, RB_DQ_DISTS), 2u);
}

TEST_F(TcqDisplay, AnStsEntryNamesItsServersAndShowsAtMost454) {
  waiting_on_sts1({2, 500});
  if (HasFatalFailure()) return;
  // The remote road's buffer: room for an entry of 454 servers.
  Bytes b = dq("STS1", "", 2, 1, 0, 32767);
  EXPECT_EQ(call(b), 0) << log();
  ASSERT_EQ(rb_blocks::u16(b, RB_DQ_COUNT), 1);
  const size_t v = RB_DQ_ENTRIES + 616;
  EXPECT_EQ(rb_blocks::u16(b, v), 15);
  EXPECT_EQ(rb_blocks::u16(b, v + 4), 2);
  EXPECT_EQ(rb_blocks::text(b, v + 8 + 4, 64), "T1");
  EXPECT_EQ(rb_blocks::text(b, v + 8 + 68 + 4, 64), "ADDR(NET9.S0001)");
  EXPECT_EQ(rb_blocks::u16(b, RB_DQ_ENTRY_LEN), 624 + 68 * 2 + 4);

  EXPECT_EQ(next(b), RB_RC_MANY_SERVERS);
  EXPECT_EQ(rb_blocks::u16(b, v + 4), 454);
  EXPECT_EQ(rb_blocks::u16(b, RB_DQ_ENTRY_LEN), 624 + 68 * 454 + 4);
  EXPECT_EQ(rb_blocks::text(b, v + 8 + 68 * 453 + 4, 64), "ADDR(NET9.S0453)");
  EXPECT_EQ(rb_blocks::u16(b, RB_OFF_SEND_LENGTH), RB_DQ_ENTRIES + 624 + 68 * 454 + 4);

  // A block with room for fewer servers gets as many as it holds: a
  // client's 29696 bytes hold 425.
  Bytes client = dq("STS1", "", 2, 1, 0);
  bytes::store32le(client.data() + RB_DQ_START_DIST, 22);
  EXPECT_EQ(call(client), RB_RC_MANY_SERVERS);
  EXPECT_EQ(rb_blocks::u16(client, v + 4), 425);
  EXPECT_EQ(rb_blocks::u16(client, RB_OFF_SEND_LENGTH), RB_DQ_ENTRIES + 624 + 68 * 425 + 4);
  Bytes small = dq("STS1", "", 2, 1, 0, RB_DQ_ENTRIES + 624 + 68 * 10 + 4);
  bytes::store32le(small.data() + RB_DQ_START_DIST, 22);
  EXPECT_EQ(call(small), RB_RC_MANY_SERVERS);
  EXPECT_EQ(rb_blocks::u16(small, v + 4), 10);
}

// The GUI's blocks: a list request of 620-byte entries (748 bytes) gets
// each entry without its servers but with the length of their list, and a
// detail request of 748 bytes and that length gets the whole list, without
// the end vector it has no room for.
TEST_F(TcqDisplay, AListBlockGetsTheEntryWithItsListsLengthAndADetailBlockOfThatLengthTheServers) {
  waiting_on_sts1({3, 2});
  if (HasFatalFailure()) return;
  const size_t v = RB_DQ_ENTRIES + 616, list_block = RB_DQ_ENTRIES + DISTN_ENTRY_LEN;
  Bytes list = dq("STS1", "", 2, 1, DISTN_ENTRY_LEN, list_block);
  EXPECT_EQ(call(list), 0) << log();
  ASSERT_EQ(rb_blocks::u16(list, RB_DQ_COUNT), 1);
  EXPECT_EQ(rb_blocks::u16(list, RB_DQ_ENTRY_LEN), DISTN_ENTRY_LEN);
  EXPECT_EQ(rb_blocks::u16(list, v), DISTN_SERVER_LIST);
  const uint16_t first_len = rb_blocks::u16(list, v + 2);
  EXPECT_EQ(first_len, 68 * 3 + 4);
  EXPECT_EQ(rb_blocks::u16(list, RB_OFF_SEND_LENGTH), list_block);
  EXPECT_EQ(next(list), RB_NO_MORE);
  EXPECT_EQ(rb_blocks::u16(list, v + 2), 68 * 2 + 4) << "the second entry's own length";

  Bytes detail = dq("STS1", "", 2, 1, static_cast<uint16_t>(DISTN_ENTRY_LEN + first_len), list_block + first_len);
  bytes::store16le(detail.data() + RB_DQ_START_OFFSET, 1);
  EXPECT_EQ(call(detail), 0) << log();
  ASSERT_EQ(rb_blocks::u16(detail, RB_DQ_COUNT), 1);
  EXPECT_EQ(rb_blocks::u16(detail, RB_DQ_ENTRY_LEN), DISTN_ENTRY_LEN + first_len);
  EXPECT_EQ(rb_blocks::u16(detail, v + 4), 3);
  EXPECT_EQ(rb_blocks::text(detail, v + 8 + 4, 64), "T1");
  EXPECT_EQ(rb_blocks::text(detail, v + 8 + 68 * 2 + 4, 64), "ADDR(NET9.S0002)");
}

}  // namespace
