// The two gateways on one server: an element that the scheduler puts on
// KVXNGAIN goes through kvxni (run as a process of its own), the router's
// part is played here (the request's address list becomes its one
// destination, this server), and kvxno turns the distribution back into a
// request-handler entry on KVXRHIPT with the same type and options.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/fs/fs_ufid.h"
#include "ng/kvxni/tests/ni_testenv.h"
#include "ng/kvxno/tests/no_testenv.h"

namespace {

using ni_test::Entry;
namespace bytes = co::bytes;
namespace fs = std::filesystem;

// A test calls put, run_kvxni and through_kvxno in that order. The elements pass between the
// processes through the named queues alone, and each round takes away what it made, so a test can
// loop over its cases without setting up again.
class Cross : public no_test::NoTest {
 protected:
  void SetUp() override {
    NoTest::SetUp();
    // A skip raised in the base SetUp leaves only that function, so it has to be asked for here
    // before the queues are used.
    if (IsSkipped()) return;
    // kvxni creates its Agent Object and Server Object files in the work area, so the directory
    // must exist before an element is processed.
    fs::create_directories(croca->bn_cfg.work_area);
    en_out_open_queues(ctx());
    en_out_open_services(ctx());
    ASSERT_EQ(co_open_secq(ctx(), "KVXNGAIN", &ain_, 128, 512, "F "), 0);
  }
  // kvxni in a process of its own takes every element of KVXNGAIN.
  int run_kvxni() const {
    return msg_test::in_task_child("kvxni", EN_IN_TWS_SIZE, [](CO_CTX c) {
      en_in_open_queues(c);
      // The exit code 3 tells a missing token queue apart from a normal end; the tests expect 0.
      if (co_open_token_q(c, "NGAINTKN") != 0) return 3;
      en_in_open_services(c);
      for (;;) {
        EN_IN_TWS* t = en_in_tws(c);
        uint16_t len = EN_IN_BUF;
        // A wait of 0 makes the get fail at once on an empty queue, which ends the child. The main
        // loop of the task would go on waiting until a shutdown.
        if (co_geth_secq(c, t->ain_q, t->qe, &len, &t->elt, &t->stamp, 0) != 0) return 0;
        // The length must be set before processing, because kvxni rewrites the element with it
        // whenever it records its files.
        t->qe_len = len;
        en_in_process(c);
      }
    });
  }
  // The router's part for a distribution to this server, then kvxno's:
  // the request-handler entry it made.
  std::vector<uint8_t> through_kvxno() {
    EN_OUT_TWS* t = w();
    std::vector<uint8_t> rec(EN_BUF_MAX);
    uint16_t id = SECQ_START, len = EN_BUF_MAX;
    togen stamp{};
    // The walk begins at SECQ_START, so each call takes the first distribution still queued.
    // EXPECT is used throughout because ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(co_getnxt_secq(ctx(), t->seq_q, rec.data(), &len, &id, &stamp), 0) << log();
    rec.resize(EN_REPORT_ENTRY_LEN);
    // The header made by kvxni is kept. The 32-byte destination is cleared first, so that
    // everything behind the 16 bytes of the server's name is zero.
    std::memset(&rec[SL_HDR_LEN], 0, 32);
    std::memcpy(&rec[SL_HDR_LEN], dsu("NETA", "SRV1").data(), 16);
    bytes::store16le(&rec[SL_NDESTS], 1);
    // id names the entry to move on the way in and the new entry on the way out. The reference
    // below must therefore be built after this call, from the new id and stamp.
    EXPECT_EQ(co_xfer_secq(ctx(), t->seq_q, t->seq_q, rec.data(), uint16_t(rec.size()), &id, &stamp), 0);
    uint8_t ref[12] = {};
    // The layout is the one kvxni uses for its own references: the id in bytes 0 and 1, the stamp
    // in bytes 4 to 11.
    bytes::store16le(ref, id);
    std::memcpy(ref + 4, &stamp, 8);
    uint16_t rid = 0;
    EXPECT_EQ(co_put_secq(ctx(), t->ouq_q, ref, sizeof ref, &rid, nullptr), 0);
    // The router takes the reference kvxni left.
    for (uint16_t r = SECQ_START;;) {
      uint8_t b[12];
      uint16_t n = sizeof b;
      // Every reference present goes at once: after a report for three targets the first call
      // removes all three, and the later calls find none.
      if (co_getnxt_secq(ctx(), t->rtq_q, b, &n, &r, nullptr) != 0) break;
      co_delelt_secq(ctx(), t->rtq_q, r);
    }
    uint16_t n = sizeof ref, got = 0;
    // The reference is read back from the queue because kvxno needs its element id, got, besides
    // its contents.
    EXPECT_EQ(co_geth_secq(ctx(), t->ouq_q, ref, &n, &got, nullptr, 0), 0);
    en_out_process(ctx(), ref, got);
    std::vector<uint8_t> out(EN_BUF_MAX);
    uint16_t rh = SECQ_START, rlen = EN_BUF_MAX;
    // An empty result means that kvxno made no entry; the tests check for it before reading any
    // field.
    if (co_getnxt_secq(ctx(), t->rh_q, out.data(), &rlen, &rh, nullptr) != 0) return {};
    out.resize(rlen);
    // The entry is deleted through a separate opening with access FX, for which the gateway's
    // handle is closed and afterwards opened again for the next call. If the entry stayed, the
    // next call would read it again, since it too begins at SECQ_START.
    co_close_secq(ctx(), t->rh_q);
    CO_QUEUE_REC* q = nullptr;
    EXPECT_EQ(co_open_secq(ctx(), "KVXRHIPT", &q, 0, 512, "FX"), 0);
    EXPECT_EQ(co_delelt_secq(ctx(), q, rh), 0);
    co_close_secq(ctx(), q);
    EXPECT_EQ(co_open_secq(ctx(), "KVXRHIPT", &t->rh_q, 0, 512, "F "), 0);
    return out;
  }
  // Counts the distributions still queued without taking them. len is set anew in each round
  // because the call replaces it with the length of the entry read.
  size_t through_kvxno_left() const {
    std::vector<uint8_t> rec(EN_BUF_MAX);
    size_t n = 0;
    for (uint16_t id = SECQ_START;;) {
      uint16_t len = EN_BUF_MAX;
      if (co_getnxt_secq(ctx(), w()->seq_q, rec.data(), &len, &id, nullptr) != 0) return n;
      ++n;
    }
  }
  // Returns void because ASSERT_EQ can only be used in such a function. The element stays on the
  // queue until run_kvxni takes it.
  void put(const Entry& e) const {
    const ni_test::Bytes d = e.data();
    uint16_t id = 0;
    ASSERT_EQ(co_put_secq(ctx(), ain_, d.data(), uint16_t(d.size()), &id, nullptr), 0);
  }
  CO_QUEUE_REC* ain_ = nullptr;
};

// Each pair in fields is an offset and a value, written into the request and expected at the same
// offset in the entry of kvxno. Values set outside the table, such as 2396 for an install, are
// sent but not compared.
TEST_F(Cross, TheChangeManagementRequestsArriveWithTheirTypeOptionsAndWindow) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<std::pair<uint16_t, uint16_t>> fields;  // the same on both sides
  } cases[] = {
      {"install", Q_INSTALL_REQ,
       {{2376, 0x10}, {2378, 0x10}, {2380, 0x20}, {2382, 0x20}, {2384, 0x20}, {2386, 0x20}, {2388, 0x20}}},
      {"remove", Q_REMOVE_REQ, {{1920, 0x20}, {1922, 0x30}}},
      {"accept", Q_ACCEPT_REQ, {}},
      {"activate", Q_ACTIVATE_REQ, {{1920, 0x10}}},
      {"initiate", Q_INITIATE_REQ, {}},
      {"uninstall", Q_UNINSTALL_REQ, {{1920, 0x20}, {1922, 0x10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e(c.type, QE_REQUEST);
    e.address_list({"PCL"});
    // back() is the address list only as long as no other vector has been added after it. The two
    // names must be those of the server through_kvxno delivers to.
    ni_test::name8(&e.vectors.back().second[84], "NETA");  // the target is this server's
    ni_test::name8(&e.vectors.back().second[92], "SRV1");
    for (auto [off, v] : c.fields) e.u16(off, v);
    if (c.type == Q_INSTALL_REQ) {
      for (uint16_t off : {uint16_t(2396), uint16_t(2398)}) e.u16(off, off == 2396 ? 0x30 : 255);
      // The slots are 76 bytes apart: ten offsets, one more byte and 65 of text. 0xFF in the first
      // byte marks a slot as empty; a zero there would be read as a token at offset 0.
      for (int i = 0; i < 6; ++i) e.fixed[EN_QI_B + 76 * i] = 0xFF;
    }
    if (c.type == Q_ACTIVATE_REQ) e.u16(1922, 255);
    if (c.type != Q_ACTIVATE_REQ) e.name(EN_QI_STORE, EN_QI_STORE_CODE, glob("ACME.EDITOR.PKG"));
    // The not-before window.
    e.fixed[EN_QI_FLAGS] = 0x04;
    // The window is 15 March 2027, 08:45. It travels only because flag bit 4 was set above; the
    // checks below compare the date, not the time of day.
    e.u16(EN_QI_NOTBEF, 2027), e.fixed[178] = 3, e.fixed[179] = 15, e.fixed[180] = 8, e.fixed[181] = 45;
    put(e);
    ASSERT_EQ(run_kvxni(), 0);
    const std::vector<uint8_t> q = through_kvxno();
    ASSERT_FALSE(q.empty()) << log();
    EXPECT_EQ(bytes::load16le(&q[EN_QE_TYPE]), c.type);
    for (auto [off, v] : c.fields) EXPECT_EQ(bytes::load16le(&q[off]), v) << off;
    EXPECT_EQ(bytes::load16le(&q[EN_QE_WIN_START]), 2027);
    EXPECT_EQ(q[EN_QE_WIN_START + 2], 3);
    EXPECT_EQ(q[EN_QE_WIN_START + 3], 15);
  }
}

// A retrieve and a delete carry the name they act on; each arrives with
// its type and that name where the request had it.
TEST_F(Cross, TheRetrieveAndDeleteRequestsArriveWithTheNamesTheyActOn) {
  // name_at serves both sides, as the place where the request has the name and where the arriving
  // entry must have it; code_at is used only to build the request.
  struct Case {
    const char* what;
    uint16_t type;
    size_t name_at, code_at;
  } cases[] = {
      {"retrieve", QE_TYPE_FETCH, EN_QI_FETCH, EN_QI_FETCH_CODE},
      {"delete", Q_DELETE_REQ, EN_QI_DELETE, EN_QI_DELETE_CODE},
  };
  // The name is catalogued at the receiving end, which resolves it.
  cat_entry catalogued = FsTest::entry("ACME.EDITOR.PKG");
  catalogued.obj_type = 0x10300000;
  // The key is handed over as the address of a pointer, here to the name inside the record itself.
  // One record serves both cases, so it is stored before the loop.
  void* key = &catalogued.glob;
  ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &catalogued, sizeof catalogued), 0);
  const dc_glob name = glob("ACME.EDITOR.PKG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e(c.type, QE_REQUEST);
    e.address_list({"PCL"});
    ni_test::name8(&e.vectors.back().second[84], "NETA");
    ni_test::name8(&e.vectors.back().second[92], "SRV1");
    e.name(c.name_at, c.code_at, name);
    put(e);
    ASSERT_EQ(run_kvxni(), 0);
    const std::vector<uint8_t> q = through_kvxno();
    ASSERT_FALSE(q.empty()) << log();
    EXPECT_EQ(bytes::load16le(&q[EN_QE_TYPE]), c.type);
    // The size is asserted first so that the comparison below cannot read past the end of the
    // entry.
    ASSERT_GE(q.size(), c.name_at + sizeof name);
    EXPECT_EQ(std::memcmp(&q[c.name_at], &name, sizeof name), 0) << "the name arrives where the request had it";
  }
}

// The requester's user travels in the correlator as DGN and DEN, and the
// request arrives with it whole: a user of one part (sent with the DEN
// X'FF'), of two parts, and of the 15 characters a user field holds.
TEST_F(Cross, ARequestArrivesWithItsRequestersWholeUser) {
  // The longest user fills 15 of the 16 bytes and leaves the last one zero.
  for (const char* user : {"BAUT", "ADMIN JOBX", "ABCDEFGHIJKLMNO"}) {
    SCOPED_TRACE(user);
    Entry e(Q_ACTIVATE_REQ, QE_REQUEST);
    e.address_list({"PCL"});
    ni_test::name8(&e.vectors.back().second[84], "NETA");
    ni_test::name8(&e.vectors.back().second[92], "SRV1");
    e.u16(1920, 0x10), e.u16(1922, 255);
    // The whole field is cleared before a shorter user is copied in, because all 16 bytes are
    // compared: BAUT must arrive followed by twelve zeros.
    std::memset(&e.fixed[EN_QI_REQ_ID], 0, 16);
    std::memcpy(&e.fixed[EN_QI_REQ_ID], user, std::strlen(user));
    put(e);
    ASSERT_EQ(run_kvxni(), 0);
    const std::vector<uint8_t> q = through_kvxno();
    ASSERT_FALSE(q.empty()) << log();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&q[EN_QE_USER]), 16),
              std::string(user) + std::string(16 - std::strlen(user), '\0'));
  }
}

// Status 2 arrives in two ways: as 2 when the report has a sense code, here 0x0810, and as 3 when
// it has none. The fields at 1928 and 1930 arrive as 1 where ask and retry were set, and as 2
// where they were 0.
TEST_F(Cross, AStoreReportComesBackAsATransferReportWithItsStatusAndSense) {
  struct Case {
    const char* what;
    uint16_t status, sense_hi, retry, ask;  // report block fields B+0, B+4, B+10, B+8
    uint16_t want_status, want_1928, want_1930;
  } cases[] = {
      {"done", 0, 0, 0, 0, 0, 2, 2},
      {"failed, with its condition report", 2, 0x0810, 1, 1, 2, 1, 1},
      {"failed", 2, 0, 0, 0, 3, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e(Q_STORE_RPT, QE_REPORT);
    e.address_list({"PCL"});
    e.u16(EN_QI_B, c.status), e.u16(EN_QI_B + 4, c.sense_hi), e.u16(EN_QI_B + 6, 1);
    e.u16(EN_QI_B + 8, c.ask), e.u16(EN_QI_B + 10, c.retry), e.u16(EN_QI_B + 12, 1);
    put(e);
    ASSERT_EQ(run_kvxni(), 0);
    const std::vector<uint8_t> q = through_kvxno();
    ASSERT_FALSE(q.empty()) << log();
    EXPECT_EQ(bytes::load16le(&q[EN_QE_TYPE]), Q_TRANSFER_RPT);
    EXPECT_EQ(bytes::load16le(&q[1920]), c.want_status);
    EXPECT_EQ(bytes::load16le(&q[1924]), c.sense_hi);
    EXPECT_EQ(bytes::load16le(&q[1928]), c.want_1928);
    EXPECT_EQ(bytes::load16le(&q[1930]), c.want_1930);
  }
}

// kvxni takes one element and makes a distribution for each target in its address list. Apart from
// the target, the three entries must be alike, so the same values are expected in each round.
TEST_F(Cross, AnInstallReportForThreeTargetsBecomesThreeInstallReportEntries) {
  Entry e(Q_INSTALL_RPT, QE_REPORT);
  e.address_list({"PC1", "PC2", "PC3"});
  e.u16(EN_QI_B, 2), e.u16(EN_QI_B + 464, 0x28), e.u16(EN_QI_B + 476, 0x10), e.u16(EN_QI_B + 478, 0x20);
  for (uint16_t off : {466, 468, 470, 474}) e.u16(uint16_t(EN_QI_B + off), 255);
  e.u32(EN_QI_B + 488, 0x10300000), e.u32(EN_QI_B + 492, 12);
  e.name(EN_QI_STORE, EN_QI_STORE_CODE, glob("ACME.EDITOR.PKG"));
  e.glob(EN_QI_B + 8, glob("ACME.BASE"));
  put(e);
  ASSERT_EQ(run_kvxni(), 0);
  for (int target = 0; target < 3; ++target) {
    SCOPED_TRACE(target);
    // Each call takes the next distribution, because kvxno has removed the one before it.
    const std::vector<uint8_t> q = through_kvxno();
    ASSERT_FALSE(q.empty()) << log();
    EXPECT_EQ(bytes::load16le(&q[EN_QE_TYPE]), Q_INSTALL_RPT);
    EXPECT_EQ(bytes::load16le(&q[1920]), 2);
    // The report block keeps its layout on the way: what was put at EN_QI_B + n is found at 1920 +
    // n, so 464 becomes 2384 and 488 becomes 2408.
    EXPECT_EQ(bytes::load16le(&q[2384]), 0x28);
    EXPECT_EQ(bytes::load16le(&q[2396]), 0x10);
    EXPECT_EQ(bytes::load16le(&q[2398]), 0x20);
    EXPECT_EQ(bytes::load16le(&q[2386]), 255);
    EXPECT_EQ(bytes::load32le(&q[2408]), 0x10300000u);
    EXPECT_EQ(bytes::load32le(&q[2412]), 12u);
    char dotted[80];
    EXPECT_STREQ(co_glob_to_dot(ctx(), dotted, reinterpret_cast<const dc_glob*>(&q[EN_QE_STORE_NAME])),
                 "ACME.EDITOR.PKG");
    EXPECT_STREQ(co_glob_to_dot(ctx(), dotted, reinterpret_cast<const dc_glob*>(&q[1928])), "ACME.BASE");
  }
  // Nothing may be left over: a fourth distribution, or one that kvxno did not remove, would show
  // here.
  EXPECT_EQ(through_kvxno_left(), 0u);
}

// A status given in the table arrives unchanged. The initiate report gives none: it sets only 0x03
// at EN_QI_B + 8 and is expected with status 4.
TEST_F(Cross, TheOtherReportsArriveWithTheirTypeAndStatus) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<std::pair<uint16_t, uint16_t>> fields;  // of the report block at kvxni
    uint16_t want_status;
    std::vector<std::pair<uint16_t, uint16_t>> want;    // at kvxno
  } cases[] = {
      {"remove", Q_REMOVE_RPT, {{EN_QI_B, 0}, {EN_QI_B + 464, 0x20}}, 0, {{2384, 0x20}}},
      {"accept", Q_ACCEPT_RPT, {{EN_QI_B, 3}}, 3, {}},
      {"activate, accepted", Q_ACTIVATE_RPT, {{EN_QI_B, 4}}, 4, {}},
      {"activate, done", Q_ACTIVATE_RPT, {{EN_QI_B, 0}}, 0, {}},
      {"uninstall", Q_UNINSTALL_RPT, {{EN_QI_B, 0}, {EN_QI_B + 8, 0x10}}, 0, {{1928, 0x10}}},
      {"initiate, job ended", Q_INITIATE_RPT, {{EN_QI_B + 8, 0x03}}, 4, {{1928, 0x03}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entry e(c.type, QE_REPORT);
    e.address_list({"PC1"});
    for (auto [off, v] : c.fields) e.u16(off, v);
    e.name(EN_QI_STORE, EN_QI_STORE_CODE, glob("ACME.EDITOR.PKG"));
    put(e);
    ASSERT_EQ(run_kvxni(), 0);
    const std::vector<uint8_t> q = through_kvxno();
    ASSERT_FALSE(q.empty()) << log();
    EXPECT_EQ(bytes::load16le(&q[EN_QE_TYPE]), c.type);
    EXPECT_EQ(bytes::load16le(&q[1920]), c.want_status);
    for (auto [off, v] : c.want) EXPECT_EQ(bytes::load16le(&q[off]), v) << off;
  }
}

// The one name PCNEW_NETX must arrive whole and also divided at the underscore, with PCNEW as the
// target name and NETX as the network name.
TEST_F(Cross, AnAutoregistrationReportOfKindFourArrivesWithItsNetworkAndTargetNames) {
  Entry e(Q_AUTOREG_RPT, QE_REPORT);
  e.address_list({"PC1"});
  ni_test::Bytes a(21744, 0);
  a[0] = 4, a[8] = 1;
  // Ten characters are copied without a terminator; the zeros the vector was filled with end the
  // string.
  std::memcpy(&a[16], "PCNEW_NETX", 10);
  e.vector(V_AUTOREG_VECTOR, a);
  put(e);
  ASSERT_EQ(run_kvxni(), 0);
  const std::vector<uint8_t> q = through_kvxno();
  ASSERT_FALSE(q.empty()) << log();
  EXPECT_EQ(bytes::load16le(&q[EN_QE_TYPE]), Q_AUTOREG_RPT);
  const uint8_t* v = nullptr;
  // After the fixed part each vector has a four-byte header, code and then length, followed by its
  // data. The step is 4 plus the length, 21748 for this one, and the loop stops when no whole
  // header is left.
  for (size_t at = QE_FIXED_LEN; at + 4 <= q.size(); at += 4u + bytes::load16le(&q[at + 2]))
    if (bytes::load16le(&q[at]) == V_AUTOREG_VECTOR) v = &q[at];
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(bytes::load16le(v + 2), 21744);
  const uint8_t* d = v + 4;
  EXPECT_EQ(bytes::load32le(d), 4u) << "the kind";
  EXPECT_STREQ(reinterpret_cast<const char*>(d + 16), "PCNEW_NETX");
  EXPECT_STREQ(reinterpret_cast<const char*>(d + 16 + 124), "NETX") << "the network name";
  EXPECT_STREQ(reinterpret_cast<const char*>(d + 16 + 132), "PCNEW") << "the target name";
  EXPECT_STREQ(reinterpret_cast<const char*>(d + 16 + 192), "NETX");
  EXPECT_EQ(d[16 + 144], 1);
  EXPECT_EQ(d[16 + 146], 1);
  EXPECT_EQ(d[16 + 145], 0);
}

// The object is fetched under one name and stored under another. Only the first is catalogued
// beforehand, so finding ACME.EDITOR.COPY at the end shows that the receiving side made the entry.
TEST_F(Cross, ASendCarriesTheChangeFileWhichArrivesCatalogued) {
  const std::string file = std::string(croca->bn_cfg.work_area) + "/editor.pkg";
  msg_test::write_file(file, std::string(5000, 'e'));
  cat_entry c = FsTest::entry("ACME.EDITOR.PKG");
  c.obj_type = 0x10300000;
  void* key = &c.glob;
  ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &c, sizeof c), 0);
  Entry e(QE_TYPE_STORE, QE_REQUEST);
  e.address_list({"PCL"});
  ni_test::name8(&e.vectors.back().second[84], "NETA");
  ni_test::name8(&e.vectors.back().second[92], "SRV1");
  e.u16(1922, 3);  // a new change file at the receiving end
  e.name(EN_QI_FETCH, EN_QI_FETCH_CODE, glob("ACME.EDITOR.PKG"));
  e.name(EN_QI_STORE, EN_QI_STORE_CODE, glob("ACME.EDITOR.COPY"));
  FS_UFID data{};
  // Given a path, the call yields the identifier of this existing file; kvxni passes null there
  // when it wants a new file and its name.
  ASSERT_EQ(db_ufid_get(ctx(), &data, nullptr, nullptr, "D", croca->bn_cfg.work_area, file.c_str(), nullptr), 0);
  // The use must be registered before the element is queued: kvxni gives up a data file only when
  // it finds the use set.
  ASSERT_EQ(db_ufid_add_use(ctx(), &data, nullptr, nullptr), 0);
  std::memcpy(&e.fixed[EN_QI_DATA], &data, 12);
  // 654 takes the length of the path and 658 its characters; the terminating zero is not copied.
  e.u16(654, uint16_t(file.size()));
  std::memcpy(&e.fixed[658], file.data(), file.size());
  // This is the size of the file written above. kvxni encodes it when the agent's own size field
  // is zero.
  e.u32(EN_QI_SIZE, 5000);
  put(e);
  ASSERT_EQ(run_kvxni(), 0);
  const std::vector<uint8_t> q = through_kvxno();
  ASSERT_FALSE(q.empty()) << log();
  EXPECT_EQ(bytes::load16le(&q[EN_QE_TYPE]), QE_TYPE_STORE);
  cat_entry got{};
  EXPECT_TRUE(stored("ACME.EDITOR.COPY", &got)) << "catalogued at the receiving end";
}

}  // namespace
