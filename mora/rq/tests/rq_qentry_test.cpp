// Queue entries: the builders and qedump against hand-written golden bytes
// at the record's offsets, the vector services over broken chains, the
// record size limit, RGN.REN names, the type table and the translation
// layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "mora/co/recxlat.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/rq/rq_int.h"
#include "rq_testenv.h"

using namespace rq_test;

namespace {

// Names are looked up in the target table, so add_targets() has to run before a plain originator
// or source can be resolved; request() itself only fills the entry.
class RqEntry : public RqTest {
 protected:
  // The targets that name the servers of the entries below.
  void add_targets() {
    // NETWORK2 and SOURCE22 fill their eight bytes completely, so this pair shows that a full
    // field carries no terminator; the shorter names show the NUL padding.
    for (auto [name, rgn, ren] : {std::tuple{"srv1", "NET1", "SRV1"}, {"orig", "NET1", "ORIG"},
                                  {"src", "NETWORK2", "SOURCE22"}, {"isrc", "NET3", "ISRC"}})
      ASSERT_EQ(trg_test::put(ctx(), *trg_test::target(name, ren, DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, rgn)),
                0) << name;
  }
  // The connection name is set so that its removal can be seen: the golden record wants that field
  // empty, and a builder that left CONN1 standing would fail the comparison.
  Entry request() {
    Entry e(QE_REQUEST, Q_INSTALL_REQ);
    e.q().req_id = make_id("admin", "srv1", 7);
    set_text(e.q().originator, 64, "orig");
    set_text(e.q().connection, 16, "CONN1");
    return e;
  }
};

void put_at(std::vector<uint8_t>& b, size_t off, const std::string& s) { std::memcpy(&b[off], s.data(), s.size()); }
// The value goes in with the host's byte order, as an entry holds it before any translation.
void put16_at(std::vector<uint8_t>& b, size_t off, uint16_t v) { std::memcpy(&b[off], &v, 2); }

TEST_F(RqEntry, EmptyEntryIs5220AndOneAddressListMakesItGoldenAt5336) {
  add_targets();
  Entry e = request();
  set_text(e.q().source, 64, "src");
  // The fixed part ends at 5216, and the end marker adds four bytes, its number and its length.
  EXPECT_EQ(e.size(ctx()), 5220);

  ASSERT_EQ(rq_add_addrlist(ctx(), &e.q(), e.cap(), "TGT1", "NETA    SRVA    ", nullptr), 0);
  // The list adds a four-byte header and 112 bytes of data: 5220 + 4 + 112 = 5336.
  ASSERT_EQ(e.size(ctx()), 5336);

  // The record as the offsets say it must be.
  std::vector<uint8_t> want(5336, 0);
  put16_at(want, 412, QE_REQUEST);
  put16_at(want, 414, Q_INSTALL_REQ);
  put_at(want, 56, "admin");
  put_at(want, 72, "srv1");
  // Only the low byte of the four-byte sequence number is set; it comes first on a little-endian
  // host, and the other three stay zero.
  want[136] = 7;
  put_at(want, 420, "orig");
  put_at(want, 1790, "src");  // the connection name at 612 is cleared
  // The vector's number and length take the place of the old end marker at 5216, so its data
  // begins at 5220.
  put16_at(want, 5216, 12);
  put16_at(want, 5218, 112);
  put_at(want, 5220 + 0, "NET1");  // RGN and REN: 8 characters each, NUL-padded here
  put_at(want, 5220 + 8, "ORIG");
  put_at(want, 5220 + 16, "NETWORK2SOURCE22");
  // This pair is the server of the request id. The 16 bytes at 32 belong to an intermediate source
  // and stay zero, because the entry names none.
  put_at(want, 5220 + 64, "NET1");
  put_at(want, 5220 + 72, "SRV1");
  // The block from 84 on takes 28 bytes: 16 for its server, four that begin with the 1 at 100, and
  // eight for the target name at 104. That ends the data at 112.
  put16_at(want, 5220 + 80, 1);
  put_at(want, 5220 + 84, "NETA    SRVA    ");  // the block's server as given
  put16_at(want, 5220 + 100, 1);
  put_at(want, 5220 + 104, "TGT1");
  // The marker moved up by 4 + 112 bytes to 5332. Its length stays zero from the vector's
  // initialisation.
  put16_at(want, 5332, 0xFFFF);
  // Bytes expected to be zero are compared as well, which is what proves the connection name
  // cleared and the padding clean.
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(e.buf[i], want[i]) << "offset " << i;

  // qedump reads the same record from a queue and agrees.
  CO_QUEUE_REC* q = nullptr;
  ASSERT_EQ(co_open_secq(ctx(), "GOLDEN", &q, 16, 512, "DX"), 0);
  uint16_t id = 0;
  togen tg{};
  // The hand-written bytes go into the queue, not the built entry, so the tool's output is checked
  // independently of the builders.
  ASSERT_EQ(co_put_secq(ctx(), q, want.data(), 5336, &id, &tg), 0);
  co_close_secq(ctx(), q);
  std::string out_file = (dir() / "qedump.out").string();
  // KVX_BIN must be set in the environment. Error output goes to the same file, so a failed line
  // below also shows what the tool complained about.
  std::string cmd = std::string(std::getenv("KVX_BIN")) + "/qedump GOLDEN > " + out_file + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string out = msg_test::read_file(out_file);
  // The hex digits are the first twelve data bytes: NET1, four NULs and ORIG.
  for (const char* line : {"req_id.user = \"admin\"", "req_id.server = \"srv1\"", "req_id.seq_no = 7 (0x7)",
                           "category = 2", "type = 1", "originator = \"orig\"", "source = \"src\"",
                           "connection = \"\"", "vector 12 length 112: 4e455431000000004f524947",
                           "end marker at offset 5332, record size 5336"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(RqEntry, AddressListSourceFallbackAndUnresolvedNames) {
  add_targets();
  struct Case {
    const char* what;
    uint32_t flags;
    const char* originator;
    const char* source;
    const char* int_source;
    // Tells whether FALLBACKSERVER01 is passed: eight characters of RGN and eight of REN that
    // stand in for an unknown source. They do not stand in for an unknown intermediate source,
    // which fails even with the fallback.
    bool fallback;
    uint16_t rc;
    // Expected originator, source and intermediate source, 16 bytes each from the start of the
    // vector's data.
    std::string head_at_0, head_at_16, head_at_32;
  };
  auto rr = [](std::string rgn, std::string ren) {
    rgn.resize(8, '\0');
    ren.resize(8, '\0');
    return rgn + ren;
  };
  // Sixteen NULs, the expected content where the entry gives no such name.
  const std::string none = rr("", "");
  const Case cases[] = {
      {"originator as RGN.REN", RR_RGN_REN_ORG, "NETX.USERX", "", "", false, 0, rr("NETX", "USERX"), none, none},
      {"originator without point", RR_RGN_REN_ORG, "NETXUSERX", "", "", false, RQ_NAME_ERROR, none, none, none},
      {"unknown originator", 0, "nobody", "", "", false, RQ_NAME_ERROR, none, none, none},
      {"source as RGN.REN", RR_RGN_REN_SRC, "orig", "AB.CD", "", false, 0, rr("NET1", "ORIG"), rr("AB", "CD"), none},
      {"unknown source, fallback", 0, "orig", "elsewhere", "", true, 0, rr("NET1", "ORIG"), "FALLBACKSERVER01", none},
      {"unknown source, no fallback", 0, "orig", "elsewhere", "", false, RQ_NAME_ERROR, none, none, none},
      {"intermediate source", 0, "orig", "", "isrc", false, 0, rr("NET1", "ORIG"), none, rr("NET3", "ISRC")},
      {"unknown intermediate source", 0, "orig", "", "nowhere", true, RQ_NAME_ERROR, none, none, none},
  };
  for (const Case& c : cases) {
    Entry e = request();
    e.q().flags = c.flags;
    set_text(e.q().originator, 64, c.originator);
    set_text(e.q().source, 64, c.source);
    set_text(e.q().int_source, 64, c.int_source);
    EXPECT_EQ(rq_add_addrlist(ctx(), &e.q(), e.cap(), "T", "R1      R2      ", c.fallback ? "FALLBACKSERVER01" : nullptr),
              c.rc)
        << c.what;
    if (c.rc != 0) {
      // A name that can't be resolved must leave the record as it was, without a half-built
      // vector.
      EXPECT_EQ(e.size(ctx()), 5220) << c.what << ": no address list";
      continue;
    }
    auto* v = static_cast<const char*>(co_v_struc_ptr(ctx(), &e.q(), e.cap(), V_ADDRESS_LIST));
    ASSERT_TRUE(v) << c.what;
    // The string is built with an explicit length of 16, so NUL padding takes part in the
    // comparison instead of ending it.
    auto field = [&](size_t off, const std::string& want) { return std::string(v + off, 16) == want; };
    EXPECT_TRUE(field(0, c.head_at_0)) << c.what;
    EXPECT_TRUE(field(16, c.head_at_16)) << c.what;
    EXPECT_TRUE(field(32, c.head_at_32)) << c.what;
    EXPECT_TRUE(field(64, rr("NET1", "SRV1"))) << c.what;
  }
}

TEST_F(RqEntry, DeletingVectorsShrinksTheRecordAndLeavesOthersWhole) {
  Entry e(QE_REQUEST, 1);
  rq_del_v_vector(ctx(), &e.q(), e.cap(), V_TARGET_LIST);
  EXPECT_EQ(e.size(ctx()), 5220) << "absent number: unchanged";

  // co_qadd_vect returns the place for the vector's data, and the fill byte later tells whose data
  // lies where. A failed ASSERT_TRUE leaves only this lambda, not the test.
  auto add = [&](uint16_t id, uint16_t len, uint8_t fill) {
    void* p = co_qadd_vect(ctx(), &e.q(), e.cap(), id, len);
    ASSERT_TRUE(p);
    std::memset(p, fill, len);
  };
  add(V_TARGET_LIST, 68, 0xA1);
  rq_del_v_vector(ctx(), &e.q(), e.cap(), V_TARGET_LIST);
  EXPECT_EQ(e.size(ctx()), 5220) << "the only vector deleted: the marker is at 5216";
  // The marker must be written anew: the place behind the fixed part still held the deleted
  // vector's header.
  EXPECT_EQ(e.u16(5216), 0xFFFF);
  EXPECT_EQ(e.u16(5218), 0);

  // The odd length 5 is deliberate: 5216 + 4 + 5 puts the next header at 5225, so headers must be
  // read and moved without relying on alignment.
  add(V_CORRELATOR, 5, 0xB2);
  add(V_TARGET_LIST, 68, 0xA1);
  add(V_INST_DRV, 4, 0xC3);
  rq_del_v_vector(ctx(), &e.q(), e.cap(), V_TARGET_LIST);
  // What remains is 4 + 5 bytes for the first vector and 4 + 4 for the last, 5237 in all with the
  // marker.
  EXPECT_EQ(e.size(ctx()), 5220 + 9 + 8);
  EXPECT_EQ(e.u16(5216), V_CORRELATOR);
  // Offset 5224 is the last data byte before the gap, the first to suffer if the move began too
  // early.
  EXPECT_EQ(e.buf[5224], 0xB2);
  EXPECT_EQ(e.u16(5225), V_INST_DRV) << "the next vector moved down, unaligned";
  EXPECT_EQ(e.buf[5229], 0xC3);
  EXPECT_EQ(e.u16(5233), 0xFFFF);
}

TEST_F(RqEntry, BrokenChainsGiveAbsentAndTheMessageNeverAReadPastTheEnd) {
  struct Case {
    const char* what;
    std::vector<uint8_t> rec;
  };
  // Writes headers only and advances by the claimed length, whether or not the data fits. It stops
  // when a header would not fit, so the builder itself stays inside the buffer.
  auto chain = [](size_t len, std::initializer_list<std::pair<uint16_t, uint16_t>> vectors) {
    std::vector<uint8_t> r(len, 0);
    size_t off = QE_FIXED_LEN;
    for (auto [id, vlen] : vectors) {
      if (off + 4 > len) break;
      std::memcpy(&r[off], &id, 2);
      std::memcpy(&r[off + 2], &vlen, 2);
      off += 4 + vlen;
    }
    return r;
  };
  // In the third case the second header lies 12 bytes in and claims 100 more, although the record
  // has only 40 there. In the fourth the vector uses up all 12 bytes, leaving no room for a
  // marker.
  std::vector<Case> cases = {
      {"number 20", chain(QE_FIXED_LEN + 64, {{3, 8}, {20, 8}, {0xFFFF, 0}})},
      {"length 0", chain(QE_FIXED_LEN + 64, {{3, 0}, {0xFFFF, 0}})},
      {"past the record's length", chain(QE_FIXED_LEN + 40, {{3, 8}, {5, 100}})},
      {"no end marker before the record ends", chain(QE_FIXED_LEN + 12, {{3, 8}})},
      {"past 65532", chain(QE_MAX_LEN, {{3, static_cast<uint16_t>(QE_MAX_LEN - QE_FIXED_LEN - 4)}})},
  };
  for (Case& c : cases) {
    size_t before = count_in_log("KVXCO360E");
    std::vector<uint8_t> orig = c.rec;
    auto* q = reinterpret_cast<QUEUE_ENTRY*>(c.rec.data());
    uint32_t len = static_cast<uint32_t>(c.rec.size());
    // Starts at 1 so that the expected 0 can only come from the call.
    uint16_t size = 1;
    rq_q_entry_recsize(ctx(), q, len, &size);
    EXPECT_EQ(size, 0) << c.what;
    rq_del_v_vector(ctx(), q, len, V_ADDRESS_LIST);
    uint8_t list[112] = {};
    // Adding needs the end marker's place; in a broken chain it can't be found, so the call must
    // give up before it writes.
    rq_add_v_addrlist(ctx(), q, len, list, sizeof list);
    EXPECT_EQ(c.rec, orig) << c.what << ": nothing written";
    EXPECT_EQ(co_v_struc_ptr(ctx(), q, len, V_ADDRESS_LIST), nullptr) << c.what;
    EXPECT_GT(count_in_log("KVXCO360E"), before) << c.what;
  }
}

TEST_F(RqEntry, AnAddressListPast65532EndsTheProcessBeforeWriting) {
  // Filled up to exactly 65532 - 4 - 112 bytes: one more list fits; the
  // second would pass the limit.
  auto run = [&](uint16_t lists) {
    // The limit ends the process, so the attempt runs in a child and its exit code is the result.
    return in_child([&](CO_CTX c) {
      Entry e(QE_REQUEST, 1);
      // The fill is 65532 - 116 - 5220 - 4 = 60192 bytes, which brings the record to 65416 and
      // leaves room for one header with 112 bytes.
      uint16_t fill = QE_MAX_LEN - 116 - QE_EMPTY_LEN - 4;
      co_qadd_vect(c, &e.q(), e.cap(), V_SSN, fill);
      uint8_t list[112] = {1};
      for (uint16_t i = 0; i < lists; ++i) rq_add_v_addrlist(c, &e.q(), e.cap(), list, sizeof list);
      return e.size(c) == QE_MAX_LEN ? 0 : 20;
    });
  };
  EXPECT_EQ(run(1), 0) << "the record reaches 65532 exactly";
  size_t before = count_in_log("KVXRQ004E");
  EXPECT_EQ(run(2), CO_EXIT_FATAL);
  EXPECT_EQ(count_in_log("KVXRQ004E"), before + 1);
  // The value is hexadecimal: 0x10070 is 65648, the 65532 bytes reached plus 116. In 16 bits the
  // sum would wrap to 112 and look small, so it has to be checked in a wider type.
  EXPECT_NE(log().find("point 148, value 10070"), std::string::npos) << log();
}

TEST_F(RqEntry, RgnRenSplitsAndJoins) {
  struct Case {
    const char* name;
    uint16_t rc;
    // The literals with NULs need the explicit length, or the string would end at the first one.
    std::string rgn, ren;  // 8 bytes each
  } cases[] = {
      {"NETA.TGTA", 0, std::string("NETA\0\0\0\0", 8), std::string("TGTA\0\0\0\0", 8)},
      {"NETWORK1.TARGET01", 0, "NETWORK1", "TARGET01"},
      {"NETWORK1X.TARGET01XYZ", 0, "NETWORK1", "TARGET01"},
      {"NOPOINT", RQ_NAME_ERROR, std::string(8, '\0'), std::string(8, '\0')},
      {".TGT", 0, std::string(8, '\0'), std::string("TGT\0\0\0\0\0", 8)},
  };
  for (const Case& c : cases) {
    char out[8 + 8 + 8];
    // With Z everywhere, expected NULs prove that the call wrote them, even when it fails for want
    // of a point. The last eight bytes are a guard.
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(rq_target_to_rgn_ren(ctx(), out, out + 8, c.name), c.rc) << c.name;
    EXPECT_EQ(std::string(out, 8), c.rgn) << c.name;
    EXPECT_EQ(std::string(out + 8, 8), c.ren) << c.name;
    EXPECT_EQ(std::string(out + 16, 8), std::string(8, 'Z')) << c.name << ": nothing written beyond";
  }
  char name[64];
  std::memset(name, 'Z', sizeof name);
  rq_rgn_ren_to_target(ctx(), "NETWORK1", "TARGET01", name);  // not terminated
  EXPECT_STREQ(name, "NETWORK1.TARGET01");
  // The shorter result goes over the longer one, so the comparison also proves a new terminator
  // behind the T.
  rq_rgn_ren_to_target(ctx(), "NET", "T", name);
  EXPECT_STREQ(name, "NET.T");
}

TEST(QueueEntryTypes, ReportTypesAndCategories) {
  struct Case {
    // A report of 0 means that the type has no report type of its own.
    uint16_t type, category, report;
  } cases[] = {{Q_INSTALL_REQ, QE_REQUEST, Q_INSTALL_RPT},   {Q_SINSTALL_REQ, QE_REQUEST, Q_SINSTALL_RPT},
               {QE_TYPE_FETCH, QE_REQUEST, Q_FETCH_RPT},     {Q_RET_INV_REQ, QE_REQUEST, Q_RET_INV_RPT},
               {Q_AUTHORIZE_REQ, QE_REQUEST, 33},            {Q_UNAUTHORIZE_REQ, QE_REQUEST, 34},
               {Q_CHKCM_REQ, QE_REQUEST, 35},                {Q_UPDCM_REQ, QE_REQUEST, 38},
               {Q_CLOSE_CONN_WIN_REQ, QE_REQUEST, 40},       {Q_EXECPLAN_REQ, QE_REQUEST, 0},
               {Q_CANCEL_CMD, QE_COMMAND, 0},                {Q_RESCHED_CMD, QE_COMMAND, 0},
               {Q_UFID_RPT, QE_REPORT, 0}};
  for (const Case& c : cases) {
    const QE_TYPE_INFO* t = qe_type_info(c.type);
    ASSERT_TRUE(t) << c.type;
    EXPECT_EQ(t->category, c.category) << c.type;
    EXPECT_EQ(t->report_type, c.report) << c.type;
  }
  EXPECT_EQ(qe_type_info(6), nullptr);
  EXPECT_EQ(qe_type_info(72), nullptr);
  size_t n = 0;
  const QE_TYPE_INFO* all = qe_type_table(&n);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_LE(all[i].data_len, QE_TYPE_DATA_LEN) << all[i].type;
    EXPECT_EQ(all[i].has_status, all[i].category == QE_REPORT) << all[i].type;
    // Checked for types 1 to 14 only: an install request is type 1, so its report is 17.
    if (all[i].type >= 1 && all[i].type <= 14 && all[i].report_type) {
      EXPECT_EQ(all[i].report_type, all[i].type + 16);
    }
  }
}

TEST_F(RqEntry, TranslationTurnsTheRegisteredIntegersAndComesBack) {
  Entry e(QE_REQUEST, Q_INSTALL_REQ);
  // The bytes of a number differ from each other, so a field that was not turned, or turned with
  // the wrong width, shows up.
  e.q().req_id = make_id("u", "s", 0x01020304, 0x0506);
  e.q().sched_date_time = when(0x07D0, 1, 2, 3);
  e.q().flags = 0x11223344;
  e.q().hop_count = 0x0102;
  e.put16(QE_TYPE_DATA_OFF + 456, 0x0A0B);  // an install data word
  co_qadd_vect(ctx(), &e.q(), e.cap(), V_TARGET_LIST, 68);
  e.put16(5220, 0x0003);  // the target list's count
  uint16_t len = e.size(ctx());
  // Length and copy are taken in host order, before the first call; both translations use this
  // same length.
  std::vector<uint8_t> orig(e.buf.begin(), e.buf.begin() + len);

  xlat_queue_entry(ctx(), e.buf.data(), len, XLAT_TO_NETWORK);
  struct Field {
    size_t off, width;
  } turned[] = {{136, 4}, {140, 2}, {168, 2}, {412, 2}, {414, 2}, {416, 4}, {4952, 2}, {1920 + 456, 2}, {5220, 2}};
  // Each byte must equal its mirror image: on a little-endian host 04 03 02 01 at 136 becomes 01
  // 02 03 04.
  for (auto [off, width] : turned)
    for (size_t i = 0; i < width; ++i) EXPECT_EQ(e.buf[off + i], orig[off + width - 1 - i]) << "offset " << off;
  // The 80 bytes from 56 are the request id's user and server, up to the sequence number at 136.
  EXPECT_EQ(std::memcmp(&e.buf[56], &orig[56], 80), 0) << "text fields stay";
  xlat_queue_entry(ctx(), e.buf.data(), len, XLAT_FROM_NETWORK);
  EXPECT_EQ(std::vector<uint8_t>(e.buf.begin(), e.buf.begin() + len), orig);
}

}  // namespace
