// The queue entry of RB-API version 1 both ways: the type-specific data by
// type (copied, mapped, refused), the fixed fields, DC_NAMES and ng_space,
// and the vectors: those release 1.1 knows, the saved-fields vector 16
// written and restored, the defaults without it, the target list of a
// user interface's request and a reboot report without routing vectors.
#include <algorithm>

#include "mora/co/qentry.h"
#include "mora/co/vector.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/tests/rh_backlevel_env.h"

namespace {

using namespace rh_test;

constexpr size_t kData11 = 1000, kData = 1920;

struct Entries {
  Entries() : cur(29664, 0), r11(4068, 0) { end_chain(); }
  void end_chain(size_t at = QE_FIXED_LEN) {
    bytes::store16le(cur.data() + at, CO_V_END);
    bytes::store16le(cur.data() + at + 2, 0);
  }
  void end_chain11(size_t at = RBH_QE11_VECTORS) {
    bytes::store16le(r11.data() + at, CO_V_END);
    bytes::store16le(r11.data() + at + 2, 0);
  }
  int out(CO_CTX ctx, uint16_t code = RB_RCV_REQUEST) {
    rh::Block c(cur.data(), cur.size()), r(r11.data(), r11.size());
    return rbh_trans_queue_entry(ctx, c, r, code, 1, &vlen);
  }
  int in(CO_CTX ctx, uint16_t code = RB_SCHED_REQUEST) {
    rh::Block c(cur.data(), cur.size()), r(r11.data(), r11.size());
    return rbh_trans_queue_entry(ctx, c, r, code, 0, &vlen);
  }
  // The vector ids of a chain.
  static std::vector<uint16_t> ids(const Bytes& b, size_t at) {
    std::vector<uint16_t> out;
    while (at + 4 <= b.size() && u16(b, at) != CO_V_END) {
      out.push_back(u16(b, at));
      at += 4 + u16(b, at + 2);
    }
    return out;
  }
  void vector(Bytes& b, size_t& at, uint16_t id, uint16_t len, uint8_t fill) {
    bytes::store16le(b.data() + at, id);
    bytes::store16le(b.data() + at + 2, len);
    std::fill(b.begin() + at + 4, b.begin() + at + 4 + len, fill);
    at += 4 + len;
  }
  Bytes cur, r11;
  uint16_t vlen = 0;
};

class BackLevelQentryTest : public RhTest {};

TEST_F(BackLevelQentryTest, TypeDataOutByType) {
  struct Case {
    uint16_t type;
    int rc;
    uint8_t at0;         // release 1.1 type data byte 8 (inside every mapping)
    uint16_t word56;     // store mapping: conversion mode
    uint8_t at2532;      // install/initiate data behind the fixed part
  } cases[] = {
      {1, 0, 0x11, 0x1111, 0},  {14, 0, 0x11, 0x1111, 0}, {31, 0, 0x11, 0x1111, 0},
      {9, 0, 0x11, 2, 0},       {11, 0, 0x11, 2, 0x11},   {12, 0, 0x11, 2, 0x11},
      {15, 0, 0, 0, 0},         {50, RBH_QE_REFUSED, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Entries e;
    bytes::store16le(e.cur.data() + offsetof(QUEUE_ENTRY, type), c.type);
    std::fill(e.cur.begin() + kData, e.cur.begin() + kData + 3016, 0x11);
    EXPECT_EQ(e.out(ctx()), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(u16(e.r11, 52), c.type);
    EXPECT_EQ(e.r11[kData11 + 8], c.at0);
    EXPECT_EQ(u16(e.r11, kData11 + 56), c.word56);
    const bool whole = c.type == 1 || c.type == 14 || c.type == 31;
    EXPECT_EQ(e.r11[kData11 + 587], whole ? 0x11 : 0);  // a mapping ends before
    EXPECT_EQ(e.r11[kData11 + 588], 0);  // the user field is not type data
    if (c.type == 11 || c.type == 12) {
      const size_t n = c.type == 11 ? 484 : 264;
      EXPECT_EQ(e.r11[kData11 + 2532], c.at2532);
      EXPECT_EQ(e.r11[kData11 + 2532 + n - 1], 0x11);
      EXPECT_EQ(e.r11[kData11 + 2532 + n], 0);
      EXPECT_EQ(RBH_QE11_VECTORS + e.vlen, kData11 + 2532 + n) << "the entry reaches to the end of its data";
    }
  }
}

// Vectors that reach where release 1.1 reads a send request's install or
// initiate data keep their bytes: the data is refused, not written over them.
TEST_F(BackLevelQentryTest, SendDataNeverOverwritesTheVectors) {
  for (uint16_t type : {Q_SINSTALL_REQ, Q_SINITIATE_REQ}) {
    SCOPED_TRACE(type);
    Entries e;
    bytes::store16le(e.cur.data() + offsetof(QUEUE_ENTRY, type), type);
    std::fill(e.cur.begin() + kData, e.cur.begin() + kData + 2532, 0x11);
    std::fill(e.cur.begin() + kData + 2532, e.cur.begin() + kData + 3016, 0x77);
    size_t at = QE_FIXED_LEN;
    e.vector(e.cur, at, 0, 1500, 0xA0);  // with the saved fields, past 1,928 bytes
    e.end_chain(at);
    EXPECT_EQ(e.out(ctx()), RBH_QE_REFUSED);
    EXPECT_EQ(Entries::ids(e.r11, RBH_QE11_VECTORS), (std::vector<uint16_t>{0, 16}));
    EXPECT_GT(RBH_QE11_VECTORS + e.vlen, kData11 + 2532u);
    EXPECT_EQ(std::count(e.r11.begin(), e.r11.end(), 0x77), 0);
    EXPECT_EQ(std::count(e.r11.begin() + RBH_QE11_VECTORS + 4, e.r11.begin() + RBH_QE11_VECTORS + 1504, 0xA0), 1500);
  }
}

TEST_F(BackLevelQentryTest, FetchRequestAndReportMappings) {
  Entries e;
  bytes::store16le(e.cur.data() + offsetof(QUEUE_ENTRY, type), 10);
  for (uint16_t w : {0, 2, 4, 6}) bytes::store16le(e.cur.data() + kData + w, static_cast<uint16_t>(100 + w));
  e.cur[kData + 60] = 0x77;                          // inside 56-119: cleared
  bytes::store16le(e.cur.data() + kData + 412, 850);  // the catalog entry's utc_ccsid
  ASSERT_EQ(e.out(ctx()), 0);
  EXPECT_EQ(u16(e.r11, kData11 + 0), 100);
  EXPECT_EQ(u16(e.r11, kData11 + 2), 104);  // src_compress
  EXPECT_EQ(u16(e.r11, kData11 + 4), 106);  // tgt_compress
  EXPECT_EQ(u16(e.r11, kData11 + 120), 102);
  EXPECT_EQ(u16(e.r11, kData11 + 6), 2);    // translated
  EXPECT_EQ(e.r11[kData11 + 60], 0);

  Entries r;
  bytes::store16le(r.cur.data() + offsetof(QUEUE_ENTRY, type), Q_FETCH_RPT);
  bytes::store16le(r.cur.data() + kData + 18, 18);
  bytes::store16le(r.cur.data() + kData + 20, 20);
  bytes::store16le(r.cur.data() + kData + 22, 22);
  r.cur[kData + 24] = 0x24;
  ASSERT_EQ(r.out(ctx()), 0);
  EXPECT_EQ(u16(r.r11, kData11 + 16), 20);
  EXPECT_EQ(u16(r.r11, kData11 + 18), 22);
  EXPECT_EQ(u16(r.r11, kData11 + 134), 18);
  EXPECT_EQ(r.r11[kData11 + 20], 0x24);
  EXPECT_EQ(u16(r.r11, kData11 + 132), 1);  // not translated

  // And back: the report's words where they were, word 16 cleared.
  Entries back;
  back.r11 = r.r11;
  back.end_chain11();
  bytes::store16le(back.r11.data() + kData11 + 16, 20);
  ASSERT_EQ(back.in(ctx()), 0);
  EXPECT_EQ(u16(back.cur, kData + 18), 18);
  EXPECT_EQ(u16(back.cur, kData + 20), 20);
  EXPECT_EQ(u16(back.cur, kData + 16), 0);
  EXPECT_EQ(back.cur[kData + 24], 0x24);
}

TEST_F(BackLevelQentryTest, TypeDataInByType) {
  struct Case {
    uint16_t type;
    int rc;
  } cases[] = {{1, 0}, {13, 0}, {31, 0}, {255, 0}, {15, 0}, {14, RBH_QE_REFUSED}, {9, RBH_QE_REFUSED},
               {10, RBH_QE_REFUSED}, {11, RBH_QE_REFUSED}, {12, RBH_QE_REFUSED}, {50, RBH_QE_REFUSED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Entries e;
    bytes::store16le(e.r11.data() + 52, c.type);
    std::fill(e.r11.begin() + kData11, e.r11.begin() + kData11 + 588, 0x22);
    e.end_chain11();
    e.cur[kData] = 0x5A;  // what the destination entry held before
    EXPECT_EQ(e.in(ctx()), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(u16(e.cur, offsetof(QUEUE_ENTRY, type)), c.type);
    // A cancel keeps the data the entry held; the others take the client's.
    EXPECT_EQ(e.cur[kData], c.type == 15 ? 0x5A : 0x22);
    EXPECT_EQ(e.cur[kData + 588], 0);
  }
}

TEST_F(BackLevelQentryTest, FixedFieldsOut) {
  Entries e;
  bytes::store16le(e.cur.data() + offsetof(QUEUE_ENTRY, type), 1);
  bytes::store16le(e.cur.data() + 4, 0x0404);
  bytes::store32le(e.cur.data() + 8, 0x00050008);
  bytes::store32le(e.cur.data() + 20, 20);
  bytes::store32le(e.cur.data() + 32, 32);
  bytes::store32le(e.cur.data() + 56 + 80, 4711);  // the request id's sequence number
  bytes::store32le(e.cur.data() + 392, 392);
  bytes::store16le(e.cur.data() + 380, 1);
  bytes::store32le(e.cur.data() + 416, 0x41);
  put_text(e.cur, 420, 64, "ws1");
  put_text(e.cur, 484, 64, "T1");
  put_text(e.cur, 548, 64, "T1F");
  put_text(e.cur, 1790, 64, "NET.WS1");
  put_text(e.cur, 4936, 16, "ALICE");
  bytes::store32le(e.cur.data() + 628, 0x00123456);          // data file id
  put_text(e.cur, 628 + 884, 10, "HEADTEXT12");               // the stored name's head
  put_text(e.cur, 628 + 894 + 11, 65, "APP.STORED");
  put_text(e.cur, 628 + 806 + 11, 65, "APP.FETCH");
  put_text(e.cur, 628 + 286, 260, "/intermediate");            // no place in release 1.1
  for (uint16_t code : {RB_RCV_REQUEST, RB_SCHED_REQUEST}) {
    SCOPED_TRACE(code);
    Entries x;
    x.cur = e.cur;
    ASSERT_EQ(x.out(ctx(), code), 0);
    EXPECT_EQ(u16(x.r11, 4), 0x0404);
    EXPECT_EQ(u16(x.r11, 6), 8);   // low 16 bits of the first triple's value
    EXPECT_EQ(u16(x.r11, 8), 20);
    EXPECT_EQ(u16(x.r11, 10), 32);
    EXPECT_EQ(u32(x.r11, 12), 4711u);  // no SNA sequence number yet
    EXPECT_EQ(u32(x.r11, 16), 392u);
    EXPECT_EQ(u16(x.r11, 44), 1);
    EXPECT_EQ(u32(x.r11, 56), 0x41u);
    EXPECT_EQ(text(x.r11, 60, 64), "ws1");
    EXPECT_EQ(text(x.r11, 124, 64), code == RB_SCHED_REQUEST ? "" : "T1");
    EXPECT_EQ(text(x.r11, 188, 64), "T1F");
    EXPECT_EQ(text(x.r11, 870, 64), "NET.WS1");
    EXPECT_EQ(text(x.r11, 1588, 16), "ALICE");
    EXPECT_EQ(u16(x.r11, 252), 0x3456);
    EXPECT_EQ(text(x.r11, 252 + 342, 10), "HEADTEXT1");  // the head as a string
    EXPECT_EQ(text(x.r11, 252 + 352 + 11, 65), "APP.STORED");
    EXPECT_EQ(text(x.r11, 252 + 264 + 11, 65), "APP.FETCH");
  }
  // A sequence number of its own wins.
  bytes::store32le(e.cur.data() + 388, 99);
  ASSERT_EQ(e.out(ctx()), 0);
  EXPECT_EQ(u32(e.r11, 12), 99u);
}

TEST_F(BackLevelQentryTest, FixedFieldsIn) {
  Entries e;
  bytes::store16le(e.r11.data() + 52, Q_REBOOT_COMP);
  bytes::store16le(e.r11.data() + 46, 7);
  bytes::store16le(e.r11.data() + 4, 0x0404);
  bytes::store16le(e.r11.data() + 6, 6);
  bytes::store16le(e.r11.data() + 252, 0x3456);
  put_text(e.r11, 124, 64, "T1");
  put_text(e.r11, 252 + 342, 10, "HEADTEXT1");
  e.end_chain11();
  ASSERT_EQ(e.in(ctx(), RB_PUT_CM_REPORT), 0);
  EXPECT_EQ(u16(e.cur, offsetof(QUEUE_ENTRY, status)), 1);  // a completed reboot waits
  EXPECT_EQ(u16(e.cur, offsetof(QUEUE_ENTRY, category)), QE_REPORT);
  EXPECT_EQ(text(e.cur, 484, 64), "T1");
  EXPECT_EQ(u16(e.cur, 4), 0x0404);
  EXPECT_EQ(u32(e.cur, 8), 6u);
  EXPECT_EQ(u32(e.cur, 12), 0u);
  EXPECT_EQ(u32(e.cur, 16), 0xFFFFFFFFu);
  EXPECT_EQ(u32(e.cur, 44), 0xFFFFFFFFu);  // the fourth triple
  EXPECT_EQ(u32(e.cur, 628), 0x3456u);
  EXPECT_EQ(u32(e.cur, 636), 0xFFFFFFFFu);
  EXPECT_EQ(u32(e.cur, 640), 0xFFFFFFFFu);  // no intermediate source file
  EXPECT_EQ(text(e.cur, 628 + 884, 10), "HEAD");  // four bytes of the head are kept
  // A reboot report gets no routing vectors: the chain ends at once.
  EXPECT_EQ(Entries::ids(e.cur, QE_FIXED_LEN), std::vector<uint16_t>{});
  EXPECT_EQ(e.vlen, 4);
}

TEST_F(BackLevelQentryTest, VectorsOutKeepWhatRelease11KnowsAndSaveTheRest) {
  struct Case {
    uint16_t code;
    uint16_t unsolicited;
    bool saved;
  } cases[] = {{RB_RCV_REQUEST, 0, true}, {RB_RCV_REQUEST, 1, false}, {RB_SCHED_REQUEST, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.unsolicited);
    Entries e;
    bytes::store16le(e.cur.data() + offsetof(QUEUE_ENTRY, type), 9);
    bytes::store16le(e.cur.data() + offsetof(QUEUE_ENTRY, unsolicited), c.unsolicited);
    std::fill(e.cur.begin() + 56, e.cur.begin() + 144, 0x56);  // req_id
    bytes::store16le(e.cur.data() + 1978, 437);               // the store's ccsid
    bytes::store32le(e.cur.data() + 4444, 1000);
    size_t at = QE_FIXED_LEN;
    e.vector(e.cur, at, 0, 10, 0xA0);
    e.vector(e.cur, at, 12, 20, 0xAC);  // routing: dropped
    e.vector(e.cur, at, 10, 68, 0);     // target list: its first name becomes the destination
    put_text(e.cur, at - 64, 64, "T9");
    e.vector(e.cur, at, 9, 2, 0xA9);
    e.vector(e.cur, at, 17, 8, 0xB1);   // dropped
    e.end_chain(at);
    ASSERT_EQ(e.out(ctx(), c.code), 0);
    std::vector<uint16_t> want = {0, 9};
    if (c.saved) want.push_back(16);
    EXPECT_EQ(Entries::ids(e.r11, RBH_QE11_VECTORS), want);
    EXPECT_EQ(e.vlen, 14 + 6 + (c.saved ? 704 : 0) + 4);
    EXPECT_EQ(text(e.r11, 124, 64), "T9");
    EXPECT_EQ(text(e.r11, 934, 64), "T9");
    EXPECT_EQ(text(e.r11, 188, 64), "T9");
    if (c.saved) {
      const size_t v = RBH_QE11_VECTORS + 14 + 6 + 4;
      EXPECT_EQ(u16(e.r11, v - 2), 700);
      EXPECT_EQ(e.r11[v], 0x56);
      EXPECT_EQ(e.r11[v + 87], 0x56);
      EXPECT_EQ(u16(e.r11, v + 690), 437);
      EXPECT_EQ(u32(e.r11, v + 692), 1000u);
    }
  }
  // Only vectors release 1.1 does not know: just the saved fields.
  Entries e;
  bytes::store16le(e.cur.data() + offsetof(QUEUE_ENTRY, type), 1);
  size_t at = QE_FIXED_LEN;
  e.vector(e.cur, at, 12, 4, 1);
  e.vector(e.cur, at, 14, 4, 1);
  e.vector(e.cur, at, 17, 4, 1);
  e.end_chain(at);
  ASSERT_EQ(e.out(ctx()), 0);
  EXPECT_EQ(Entries::ids(e.r11, RBH_QE11_VECTORS), std::vector<uint16_t>{16});
}

TEST_F(BackLevelQentryTest, VectorsInRestoreTheSavedFieldsOrFillDefaults) {
  // Written on the way out, restored on the way back.
  Entries out;
  bytes::store16le(out.cur.data() + offsetof(QUEUE_ENTRY, type), Q_REBOOT_COMP);
  std::fill(out.cur.begin() + 56, out.cur.begin() + 144, 0x56);
  bytes::store16le(out.cur.data() + 214, 3);     // rec_type
  bytes::store16le(out.cur.data() + 412, 2);     // category
  bytes::store16le(out.cur.data() + 4952, 5);    // hop count
  put_text(out.cur, 1854, 64, "NET.SRC");
  ASSERT_EQ(out.out(ctx()), 0);
  Entries back;
  back.r11 = out.r11;
  ASSERT_EQ(back.in(ctx(), RB_PUT_CM_REPORT), 0);
  EXPECT_EQ(back.cur[56], 0x56);
  EXPECT_EQ(back.cur[143], 0x56);
  EXPECT_EQ(u16(back.cur, 214), 3);
  EXPECT_EQ(u16(back.cur, 4952), 5);
  EXPECT_EQ(text(back.cur, 1854, 64), "NET.SRC");
  EXPECT_EQ(u16(back.cur, 412), QE_REPORT);  // 'PR' makes it a report

  // Without the vector, a user interface's request: defaults and its
  // destination as the one target of the list.
  Entries ui;
  bytes::store16le(ui.r11.data() + 52, 1);
  put_text(ui.r11, 124, 64, "T1");
  size_t at = RBH_QE11_VECTORS;
  ui.vector(ui.r11, at, 0, 10, 0xA0);  // cut: a user interface's vectors are not taken
  ui.end_chain11(at);
  bytes::store16le(ui.cur.data() + 214, 9);
  ASSERT_EQ(ui.in(ctx(), RB_SCHED_REQUEST), 0);
  EXPECT_EQ(Entries::ids(ui.cur, QE_FIXED_LEN), std::vector<uint16_t>{10});
  EXPECT_EQ(u16(ui.cur, QE_FIXED_LEN + 2), 68);
  EXPECT_EQ(u16(ui.cur, QE_FIXED_LEN + 4), 1);
  EXPECT_EQ(text(ui.cur, QE_FIXED_LEN + 8, 64), "T1");
  EXPECT_EQ(ui.vlen, 72 + 4);
  EXPECT_EQ(u16(ui.cur, 412), QE_REQUEST);
  EXPECT_EQ(u32(ui.cur, 376), 1u);
  EXPECT_EQ(u16(ui.cur, 192), 1);
  EXPECT_EQ(u16(ui.cur, 214), 0);
  EXPECT_EQ(u32(ui.cur, 180), 0xFFFFFFFFu);  // no start time
  EXPECT_EQ(u16(ui.cur, 184), 0xFFFF);       // no end year
  EXPECT_NE(u16(ui.cur, 160), 0);            // submitted now
  EXPECT_NE(u16(ui.cur, 168), 0);            // scheduled now when unset
}

TEST_F(BackLevelQentryTest, AnAgentsReportWithoutSchedulerFailsItsRouting) {
  ASSERT_NE(open(On("T1", "BOB")), 0u);
  Entries e;
  bytes::store16le(e.r11.data() + 52, Q_INSTALL_RPT);
  e.end_chain11();
  const int rc = e.in(ctx(), RB_PUT_CM_REPORT);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, RBH_QE_REFUSED);
}

}  // namespace
