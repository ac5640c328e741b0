// Forwarding on a server with communications (this server SRV1 at NET1.NET1, a
// route to NET2.SRV2 on CONN2): the address flags of an entry, where a
// report goes (focal point, origin, or dropped), the connection of a
// report, cancels sent on towards the server that holds their request, and
// an entry that cannot run here kept as a routed report or removed.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/rq/tests/rhmn_testenv.h"

namespace rhmn_test {
namespace {

using rq_test::set_text;

// The three addresses cover the cases the tests tell apart: this server, one that a connection
// serves, and one that none serves. Sending to kUnrouted therefore fails for want of a route.
const RGN_REN kLocal = rr("NET1", "NET1");  // this server, SRV1
const RGN_REN kRemote = rr("NET2", "SRV2");  // routed on CONN2
const RGN_REN kUnrouted = rr("NET8", "SRV8");
const RGN_REN kNone{};


// Fixture for the forwarding functions. SetUp prepares the task and the memory of the focal list,
// but leaves load() to each test, because targets count only when they are registered before the
// load. Tests build an entry in memory with plain() or with(), put it in a queue if the function
// needs a record, and then look at the entry, the queues and the log.
class Forward : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip in the base class only marks the test and returns here, so this SetUp has to stop by
    // itself before it uses tws().
    if (IsSkipped()) return;
    start_task();
    // The task keeps a bare pointer into focals_, so the vector must keep its size and live as
    // long as the task uses the list.
    tws()->focal_list = focals_.data();
  }
  // May be called again in one test to take in targets registered since the last load. A failed
  // assertion leaves only load(), not the test that called it.
  void load() { ASSERT_EQ(rq_data_init(ctx(), 1), 0) << log(); }
  // An entry of this server that holds no file id.
  static Entry plain(uint16_t category, uint16_t type) {
    Entry e = entry(category, type, 1);
    e.q().dc_names.data_ufid.file_id = QE_NO_UFID;
    e.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
    return e;
  }
  // The values of Addresses stand in the order origin, report destination, blocks: {kRemote,
  // kNone, {kLocal}} is an entry issued at NET2.SRV2, with no report destination yet and one block
  // for this server.
  Entry with(uint16_t category, uint16_t type, const Addresses& a) {
    Entry e = plain(category, type);
    a.add_to(ctx(), e);
    return e;
  }
  // Copies the head out, since a vector may start at any offset in the record. The entry must have
  // an address list: the pointer found goes straight into the copy.
  V_ADDRESS_HEAD head_of(Entry& e) {
    V_ADDRESS_HEAD h{};
    std::memcpy(&h, co_v_struc_ptr(ctx(), &e.q(), e.cap(), V_ADDRESS_LIST), sizeof h);
    return h;
  }
  // Opens the queue into `slot` once.
  CO_QUEUE_REC* open(const char* name, CO_QUEUE_REC** slot, const char* mode) {
    if (!*slot) { EXPECT_EQ(co_open_secq(ctx(), name, slot, 128, 512, mode), 0); }
    return *slot;
  }
  // Returns the record id, by which the tests later delete the record or name it to the function
  // under test.
  uint16_t put_in(CO_QUEUE_REC* q, Entry& e) {
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx(), q, e.buf.data(), e.size(ctx()), &recid, nullptr), 0);
    return recid;
  }
  size_t count(CO_QUEUE_REC* q) {
    std::vector<uint8_t> buf(QE_MAX_LEN);
    size_t n = 0;
    for (uint16_t id = SECQ_START;; ++n) {
      // The call takes the buffer's size in len and gives back the record's length, so len is set
      // anew for each record. Otherwise a short record would leave too little room for a longer
      // one after it.
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(ctx(), q, buf.data(), &len, &id, nullptr) != 0) return n;
    }
  }
  size_t vectors(Entry& e, uint16_t id) {
    size_t n = 0;
    // Each vector is a 2-byte id, a 2-byte data length and the data, so the next one starts 4 +
    // length bytes on. The walk relies on CO_V_END to stop it and is meant for well-formed entries
    // only.
    for (size_t off = QE_FIXED_LEN; e.u16(off) != CO_V_END; off += 4 + e.u16(off + 2)) n += e.u16(off) == id;
    return n;
  }

  std::vector<uint8_t> focals_ = std::vector<uint8_t>(rq_focal_list_len(DB_FOCAL_MAX));
};

TEST_F(Forward, AddressFlagsSayWhereTheEntryStandsAgainstThisServer) {
  load();
  // Read together, the cases give each bit its meaning: 0x01 the origin is this server, 0x02 the
  // report goes to this server, 0x04 no report destination is set, 0x08 some block is local, 0x10
  // some block is remote.
  struct Case {
    const char* what;
    Addresses a;
    bool no_list;
    uint16_t want;
  } cases[] = {
      {"no address list", {}, true, 0},
      {"issued here, one local block", {kLocal, kNone, {kLocal}}, false, 0x01 | 0x04 | 0x08},
      {"report to here, remote and local blocks", {kRemote, kLocal, {kRemote, kLocal}}, false, 0x02 | 0x08 | 0x10},
      {"all blocks local", {kRemote, kRemote, {kLocal, kLocal}}, false, 0x08},
      {"no blocks", {kRemote, kNone, {}}, false, 0x04},
  };
  for (const Case& c : cases) {
    Entry e = c.no_list ? entry(QE_REPORT, Q_INSTALL_RPT, 1) : with(QE_REPORT, Q_INSTALL_RPT, c.a);
    EXPECT_EQ(rq_get_addr_flag(ctx(), &e.q()), c.want) << c.what;
  }
  // A block that runs past the vector's end stops the walk: only what came
  // before it counts.
  Entry broken = with(QE_REPORT, Q_INSTALL_RPT, {kRemote, kRemote, {kLocal, kRemote}});
  auto* list = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), &broken.q(), broken.cap(), V_ADDRESS_LIST));
  co::bytes::store16le(list + sizeof(V_ADDRESS_HEAD) + 28 + 16, 5000);
  co::bytes::store16le(list + 80, 3);
  // With both blocks read the result would be 0x08 | 0x10. The remote second block is the broken
  // one, so only the local first block leaves its flag.
  EXPECT_EQ(rq_get_addr_flag(ctx(), &broken.q()), 0x08);
}

TEST_F(Forward, AReportGoesToTheFirstFocalPointOrItsOriginOrIsDropped) {
  struct Case {
    const char* what;
    uint16_t type, result_status;
    Addresses a;
    bool focal;  // run with the focal points registered
    uint16_t rc;
    RGN_REN report_to;  // when rc is 0
  } cases[] = {
      {"CM success, focal point configured", 17, 0, {kRemote, kNone, {kLocal}}, true, 0, rr("NET5", "FOC1")},
      {"CM failure, focal point configured", 18, 3, {kRemote, kRemote, {kLocal}}, true, 0, rr("NET5", "FOC1")},
      {"CM success, no focal point", 17, 0, {kRemote, kNone, {kLocal}}, false, RQ_DROP_REPORT, {}},
      {"acceptance report: to the origin", 17, 4, {kRemote, kNone, {kLocal}}, true, 0, kRemote},
      {"acceptance report at its origin", 17, 4, {kLocal, kNone, {kLocal}}, true, RQ_DROP_REPORT, {}},
      {"unexpected result status: to the origin", 17, 9, {kRemote, kNone, {kLocal}}, true, 0, kRemote},
      {"from an intermediate node: to the origin", 17, 0, {kRemote, kNone, {kUnrouted}}, true, 0, kRemote},
      {"not a CM report: to the origin", Q_DELETE_RPT, 0, {kRemote, kNone, {kLocal}}, true, 0, kRemote},
      {"send-and-install: its install part decides", Q_SINSTALL_RPT, 4, {kRemote, kNone, {kLocal}}, true, 0,
       kRemote},
  };
  // The round without focal points has to come first: targets once registered stay for the rest of
  // the test.
  for (bool focal : {false, true}) {
    if (focal) {
      // Two focal points: the first registered is taken.
      for (auto [name, ren] : {std::pair{"foc1", "FOC1"}, std::pair{"foc2", "FOC2"}})
        ASSERT_EQ(trg_test::put(ctx(), *trg_test::target(name, ren, DB_TARGET_LOCAL,
                                                         DB_TARGET_PUSH | DB_TARGET_RTFOCAL, "NET5")),
                  0);
    }
    load();
    for (const Case& c : cases) {
      if (c.focal != focal) continue;
      SCOPED_TRACE(c.what);
      Entry e = with(QE_REPORT, c.type, c.a);
      // Any value but 0 would do; it makes the reset of the hop count visible, as a report with a
      // new destination starts its way afresh.
      e.q().hop_count = 5;
      // The status that decides lies 16 bytes further on in a send-and-install report, behind that
      // of its send part. Writing 4 there must send the report to the origin as an acceptance,
      // just as 4 at 1920 does for type 17.
      e.put16(c.type == Q_SINSTALL_RPT ? 1936 : 1920, c.result_status);
      ASSERT_EQ(rq_set_report_to(ctx(), &e.q()), c.rc);
      if (c.rc == 0) {
        EXPECT_EQ(text(head_of(e).report_to), text(c.report_to));
        EXPECT_EQ(e.q().hop_count, 0);
      }
    }
  }
  // Without an address list nothing changes.
  Entry bare = entry(QE_REPORT, Q_INSTALL_RPT, 1);
  // A missing address list counts as success, not as a drop, so the caller goes on with the entry
  // as it is.
  EXPECT_EQ(rq_set_report_to(ctx(), &bare.q()), 0);
  EXPECT_EQ(rq_set_report_to_origin(ctx(), &bare.q()), 0);
  // Back to the origin: dropped at the origin itself.
  Entry here = with(QE_REPORT, Q_INSTALL_RPT, {kLocal, kRemote, {kLocal}});
  // The report destination kRemote already in the entry does not save it: only the origin is
  // looked at, and that is this server.
  EXPECT_EQ(rq_set_report_to_origin(ctx(), &here.q()), RQ_DROP_REPORT);
  Entry there = with(QE_REPORT, Q_INSTALL_RPT, {kRemote, kNone, {kLocal}});
  EXPECT_EQ(rq_set_report_to_origin(ctx(), &there.q()), 0);
  EXPECT_EQ(text(head_of(there).report_to), text(kRemote));
}

TEST_F(Forward, AReportFindsTheConnectionOfItsDestination) {
  load();
  struct Case {
    const char* what;
    bool no_list;
    RGN_REN report_to;
    uint16_t rc;
    const char* connection;
  } cases[] = {
      {"routed", false, kRemote, 0, "CONN2"},
      {"no route", false, kUnrouted, RQ_NO_ROUTE, ""},
      {"no address list", true, kNone, RQ_NO_ROUTE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The origin is kRemote in each entry with a list, so the case without a route also proves
    // that the connection is chosen by the report destination and not by an origin that could be
    // reached.
    Entry e = c.no_list ? entry(QE_REPORT, Q_INSTALL_RPT, 1) : with(QE_REPORT, Q_INSTALL_RPT, {kRemote, c.report_to, {}});
    // A name is put in first so that clearing it can be seen. It must be gone even when no route
    // is found.
    set_text(e.q().destination, sizeof e.q().destination, "target9");
    EXPECT_EQ(rq_route_rep_conn(ctx(), &e.q()), c.rc);
    EXPECT_EQ(std::string(co::bytes::field_get(e.q().connection)), c.connection);
    if (!c.no_list) { EXPECT_EQ(e.q().destination[0], '\0'); }
  }
  EXPECT_EQ(count_in_log("No connection serves the report's destination NET8.SRV8"), 1u) << log();
}

TEST_F(Forward, ACancelIsSentOnOnlyTowardsTheServerThatHoldsItsRequest) {
  load();
  rq_open_sched(ctx());
  CO_QUEUE_REC* source = nullptr;
  // The commands wait in a queue of their own, apart from the scheduler's, so that a command moved
  // can be told from one copied or lost.
  open("TESTSRC", &source, "FX");
  struct Case {
    const char* what;
    uint16_t type;
    RGN_REN first_block;
    const char* cancelled_server;
    uint16_t want;
  } cases[] = {
      {"first block is this server", Q_CANCEL_CMD, kLocal, "SRV2", 0},
      {"the request was submitted here", Q_CANCEL_CMD, kRemote, "SRV1", 0},
      {"not a cancel", Q_HOLD_CMD, kRemote, "SRV2", 0},
      {"no route", Q_CANCEL_CMD, kUnrouted, "SRV8", 0},
      {"sent on", Q_CANCEL_CMD, kRemote, "SRV2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry cmd = with(QE_COMMAND, c.type, {kLocal, kNone, {c.first_block}});
    // The server named in the cancel, which holds the request to be cancelled. With SRV1 the
    // request is this server's own and the cancel stays, although its first block is remote and
    // has a route.
    set_text(reinterpret_cast<char*>(&cmd.buf[1936]), 64, c.cancelled_server);
    const uint16_t recid = put_in(source, cmd);
    // Nothing empties the scheduler's queue between cases, so each case compares with the count
    // before it.
    const size_t before = count(tws()->sched_q);
    EXPECT_EQ(rq_route_cmd(ctx(), &cmd.q(), source, recid, cmd.size(ctx())), c.want);
    EXPECT_EQ(count(tws()->sched_q), before + c.want);
    // A command sent on must leave the source queue as well, or it would be handled twice. One
    // that is not sent on stays, and the next line deletes it so that the next case starts with an
    // empty queue.
    EXPECT_EQ(count(source), c.want ? 0u : 1u);
    if (!c.want) { EXPECT_EQ(co_delelt_secq(ctx(), source, recid), 0); }
  }
  EXPECT_EQ(count_in_log("The cancel command cannot be sent on to NET8.SRV8"), 1u) << log();
  EXPECT_EQ(count_in_log("KVXRQ040I"), 1u) << log();
}

TEST_F(Forward, AnEntryThatCannotRunHereIsKeptAsARoutedReportOrRemoved) {
  load();
  rq_open_sched(ctx());
  // Opened into the task's own field because rq_build_and_route gets no queue, only RQ_FROM_INPUT
  // and a record id.
  open("KVXRHIPT", &tws()->ipt_q, "FX");
  struct Case {
    const char* what;
    uint16_t category, type;
    bool no_list;
    Addresses a;
    uint16_t detail;
    bool kept;
    size_t to_sched;  // records that reached KVXSHIPT
  } cases[] = {
      {"request from another server: routed back", QE_REQUEST, Q_INSTALL_REQ, false, {kRemote, kNone, {kUnrouted}}, 1,
       true, 0},
      {"the same without detail", QE_REQUEST, Q_INSTALL_REQ, false, {kRemote, kNone, {kUnrouted}}, 0, true, 0},
      {"request without address list", QE_REQUEST, Q_INSTALL_REQ, true, {}, 1, false, 0},
      {"request issued here: its report is dropped", QE_REQUEST, Q_INSTALL_REQ, false, {kLocal, kNone, {kRemote}}, 1,
       false, 0},
      {"request whose origin has no route", QE_REQUEST, Q_REMOVE_REQ, false, {kUnrouted, kNone, {kRemote}}, 1, false,
       0},
      {"a report", QE_REPORT, Q_INSTALL_RPT, false, {kRemote, kNone, {kUnrouted}}, 1, false, 0},
      {"a cancel sent on: gone from the queue", QE_COMMAND, Q_CANCEL_CMD, false, {kRemote, kNone, {kRemote}}, 1,
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e = c.no_list ? plain(c.category, c.type) : with(c.category, c.type, c.a);
    set_text(reinterpret_cast<char*>(&e.buf[1936]), 64, "SRV2");
    const uint16_t recid = put_in(tws()->ipt_q, e);
    // Taken before the call, which turns the request into its report in the same buffer and may
    // lengthen it.
    const uint16_t size = e.size(ctx());
    const size_t sched_before = count(tws()->sched_q);
    uint16_t length = size, removed = 0;
    rq_build_and_route(ctx(), &e.q(), 0x80190002, recid, &length, &removed, RQ_FROM_INPUT, c.detail);
    // The flag tells the caller that the record is gone from the input queue, whatever the cause:
    // a dropped report, a missing route, or a cancel that went on to the scheduler's queue.
    EXPECT_EQ(removed, c.kept ? 0 : 1);
    EXPECT_EQ(count(tws()->ipt_q), c.kept ? 1u : 0u);
    EXPECT_EQ(count(tws()->sched_q), sched_before + c.to_sched);
    if (c.kept) {
      // The request is now its error report, on its way back to the origin.
      EXPECT_EQ(e.q().category, QE_REPORT);
      EXPECT_EQ(e.q().type, Q_INSTALL_RPT);
      // The code passed in is split into halves: 0x80190002 gives 0x8019 and 0x0002, behind the
      // status 3 of a failure.
      const DC_STATUS want{3, 0, 0x8019, 0x0002};
      EXPECT_EQ(std::memcmp(&e.buf[1920], &want, sizeof want), 0);
      EXPECT_EQ(std::string(co::bytes::field_get(e.q().connection)), "CONN2");
      EXPECT_EQ(vectors(e, V_DET_DATA), c.detail ? 1u : 0u);
      // The detail adds one vector: 4 bytes of id and length and 1060 of data, together 1064. The
      // length handed back must match the entry, since the caller writes the record with it.
      EXPECT_EQ(length, c.detail ? size + 1064 : size);
      EXPECT_EQ(e.size(ctx()), length);
      if (c.detail) {
        auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), &e.q(), e.cap(), V_DET_DATA));
        // The pointer found is that of the data, so the vector's length lies in the 2 bytes before
        // it.
        EXPECT_EQ(co::bytes::load16le(v - 2), V_DET_DATA_LEN);
        EXPECT_EQ(co::bytes::load16le(v), 1);
      }
      EXPECT_EQ(co_delelt_secq(ctx(), tws()->ipt_q, recid), 0);
    }
  }
}

TEST_F(Forward, AnEntryWithoutRoomForTheDetailGoesOnWithoutIt) {
  load();
  Entry e = with(QE_REQUEST, Q_INSTALL_REQ, {kRemote, kNone, {kUnrouted}});
  // A vector that leaves less than 1064 bytes before the longest record.
  uint16_t size = e.size(ctx());
  // With its own 4 header bytes the filler brings the entry to QE_MAX_LEN - 1000, so 1000 bytes
  // are left where the detail needs 1064.
  const uint16_t filler = static_cast<uint16_t>(QE_MAX_LEN - size - 4 - 1000);
  ASSERT_NE(co_qadd_vect(ctx(), &e.q(), e.cap(), V_TARGET_LIST, filler), nullptr);
  size = e.size(ctx());
  uint16_t length = size, removed = 0;
  // Record id 1 names no stored record: the test puts nothing in a queue and looks only at the
  // buffer. Lack of room must cost the detail alone, not the report.
  rq_build_and_route(ctx(), &e.q(), 0x80190002, 1, &length, &removed, RQ_FROM_INPUT, 1);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(length, size);
  EXPECT_EQ(vectors(e, V_DET_DATA), 0u);
  EXPECT_EQ(e.size(ctx()), size);
}

}  // namespace
}  // namespace rhmn_test
