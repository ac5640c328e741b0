// The message-unit builders, byte for byte: DTMU, DCMU and DRMU segment by
// segment, the control MUs, names and date-times; and the bounds of the
// transmission buffer.
#include <gtest/gtest.h>

#include "mora/fs/fs_gs.h"
#include "mora/fs/tests/gs_streams.h"
#include "ng/kvxts/tests/ts_testenv.h"
#include "tests/support/sna_peer.h"

namespace {

using ts_test::bytes_of;
using ts_test::hex;

std::string hex_of(uint32_t v) {
  char s[9];
  std::snprintf(s, sizeof s, "%08X", v);
  return s;
}

// Prefix, Transport command and Destination list of ts_test::distribution():
// hop count 4 (forwarded), MU_ID 7, instance 2; no server (X'21F0F0F6' with
// no bytes), no report-to; names in EBCDIC.
const char* kDtmuHead =
    "0012 1570 040100 04 0603 00000007 0406 0002"
    "0051 1571 0501 800000 0E02 01C080 02C010 03C020 04C001 0604 23F0F0F0"
    " 0E06 0601 D5C5E3F1 0602 E2D9E5F1 0F08 00000102 07CC021D0C000000E9"
    " 0B0D 01C0D0 02C030 04C020 060E 23F0F0F0 060F 23F0F0F0"
    "0012 1572 0E01 0601 D5C5E3F2 0602 E2D9E5F2";

class TsBuild : public ::testing::Test {
 protected:
  void SetUp() override { s_.tu()->instance = 2; }
  uint16_t dtmu(uint16_t action) { return ts_build_dtmu(s_.ctx(), action, &offset_, &read_pos_); }
  uint16_t dcmu(uint16_t action) { return ts_build_dcmu(s_.ctx(), action, &offset_, &read_pos_); }
  // Server Object data of `n` bytes after the header, as the sender reads it in.
  void server_data(uint16_t n, uint8_t fill) {
    std::memset(s_.tu()->conv_buf + offset_, fill, n);
    s_.tu()->conv_len = static_cast<uint16_t>(offset_ + n);
  }
  std::string segment_head(size_t n) const { return s_.sent().substr(0, 2 * n); }

  tu_test::ServerInstall inst_;
  ts_test::Sender s_;
  uint16_t offset_ = 0;
  uint32_t read_pos_ = 0;
};

TEST_F(TsBuild, ADtmuWithoutObjectsIsOneSegmentEndingInTheSuffix) {
  s_.load(ts_test::distribution());
  EXPECT_EQ(dtmu(TS_BUILD_START), TS_DMU_COMPLETE);
  EXPECT_EQ(s_.sent(), bytes_of(std::string(kDtmuHead) + "0004157F"));
  EXPECT_EQ(read_pos_, 1u);
}

TEST_F(TsBuild, TransportCommandFieldsFollowTheEntry) {
  struct Row {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* has;      // in the first segment
    const char* has_not;  // nor this
  } rows[] = {
      {"originated here keeps the hop count", [](auto& e) { co::bytes::store16le(&e[SL_ORIGIN], 1); },
       "040100050603", nullptr},
      {"a server with bytes is sent although X'21F0F0F6'",
       [](auto& e) { co::bytes::store32le(&e[SL_SERVER_BYTES], 300); }, "0A03000000000000012C 060423F0F0F0 060521F0F0F6", nullptr},
      {"another server name is sent without bytes", [](auto& e) { e[SL_SERVER_NAME + 7] = 0xF1; }, "060521F0F0F1",
       nullptr},
      {"no server-present bit: no key 5",
       [](auto& e) { co::bytes::store16le(&e[SL_PRESENCE], 5), e[SL_SERVER_NAME + 7] = 0xF1; }, nullptr, "060521F0F0F1"},
      {"report-to user alone differing sends keys 11 and 12",
       [](auto& e) { ts_test::put_name(e, SL_REPORT_TO, "NET1", "SRV1"), ts_test::put_name(e, SL_REPORT_TO + 16, "AB", ""); },
       "0E0B0601D5C5E3F10602E2D9E5F1 080C0401C1C20202", nullptr},
      {"report-to equal to the origin: neither", [](auto& e) { ts_test::put_name(e, SL_REPORT_TO, "NET1", "SRV1"); },
       nullptr, "0E0B0601D5C5E3F1"},
      {"an origin user is key 7", [](auto& e) { ts_test::put_name(e, SL_ORIGIN_DSU + 16, "AB", "C"); },
       "09070401C1C20302C3", nullptr},
      {"correlation bytes are key 10",
       [](auto& e) { co::bytes::store16le(&e[SL_CORREL], 2), e[SL_CORREL + 4] = 0xAA, e[SL_CORREL + 5] = 0xBB; },
       "040AAABB", nullptr},
      {"zone +1 h", [](auto& e) { ts_test::put_time(e, SL_ORIGIN_TIME, {1996, 2, 29, 12, 0, 0, 0, {1, 0}}); },
       "1108000001 0207CC021D0C0000004E0100", nullptr},
      {"zone -5 h -30 min", [](auto& e) { ts_test::put_time(e, SL_ORIGIN_TIME, {1996, 2, 29, 12, 0, 0, 0, {-5, -30}}); },
       "07CC021D0C000000 60051E", nullptr},
  };
  for (const Row& r : rows) {
    auto e = ts_test::distribution();
    r.change(e);
    s_.load(e);
    EXPECT_EQ(dtmu(TS_BUILD_START), TS_DMU_COMPLETE) << r.what;
    if (r.has) {
      EXPECT_NE(s_.sent().find(bytes_of(r.has)), std::string::npos) << r.what << "\n" << s_.sent();
    }
    if (r.has_not) {
      EXPECT_EQ(s_.sent().find(bytes_of(r.has_not)), std::string::npos) << r.what << "\n" << s_.sent();
    }
  }
}

TEST_F(TsBuild, AgentObjectThenThreeServerSegmentsThenTheSuffix) {
  // The last segment: short, the longest that takes the Suffix, the shortest that does not.
  for (const uint16_t last : {uint16_t(100), uint16_t(32763), uint16_t(32764)}) {
    // The partner's side takes every segment and keeps the objects.
    const std::filesystem::path dir = inst_.dir() / ("partner" + std::to_string(last));
    std::filesystem::create_directories(dir);
    sna_peer::ObjectStore partner(dir);
    const auto take = [&] { EXPECT_EQ(partner.take(ts_test::unhex(s_.sent())), "") << last; };
    auto e = ts_test::distribution();
    ts_test::put_ufid(e, SL_AGENT_OBJ, ts_test::stored_file(s_.ctx(), "0123456789"));
    co::bytes::store32le(&e[SL_SERVER_OBJ], 1);  // read by the caller, not the builder
    s_.load(e);
    ASSERT_EQ(dtmu(TS_BUILD_START), TS_DMU_MORE);
    EXPECT_EQ(s_.sent(), bytes_of(kDtmuHead));
    take();
    ASSERT_EQ(dtmu(TS_BUILD_CONTINUE), TS_DMU_SERVER_DATA);
    EXPECT_EQ(s_.sent(), "000E1573" + hex(reinterpret_cast<const uint8_t*>("0123456789"), 10));
    EXPECT_EQ(offset_, 4);
    take();
    server_data(MU_SEGMENT_MAX - 4, 'a');
    ASSERT_EQ(dtmu(TS_BUILD_CONTINUE), TS_DMU_SERVER_DATA);
    EXPECT_EQ(segment_head(5), "FFFF157461");
    EXPECT_EQ(offset_, 2);
    take();
    server_data(MU_SEGMENT_MAX - 2, 'b');
    ASSERT_EQ(dtmu(TS_BUILD_CONTINUE), TS_DMU_SERVER_DATA);
    EXPECT_EQ(segment_head(3), "FFFF62");
    take();
    server_data(last - 2, 'c');
    char ll[8];
    std::snprintf(ll, sizeof ll, "%04X63", last);
    if (last < 32764) {
      ASSERT_EQ(dtmu(TS_BUILD_LAST_DATA), TS_DMU_COMPLETE);
      EXPECT_EQ(segment_head(3), ll);
      EXPECT_EQ(s_.sent().substr(2 * last), "0004157F");
      take();
    } else {
      // A last segment of 32,764 bytes or more leaves the Suffix alone.
      ASSERT_EQ(dtmu(TS_BUILD_LAST_DATA), TS_DMU_MORE);
      EXPECT_EQ(segment_head(3), ll);
      EXPECT_EQ(s_.tu()->conv_len, last);
      take();
      ASSERT_EQ(dtmu(TS_BUILD_CONTINUE), TS_DMU_COMPLETE);
      EXPECT_EQ(s_.sent(), "0004157F");
      take();
    }
    EXPECT_TRUE(partner.complete()) << last;
    EXPECT_EQ(msg_test::read_file(partner.agent_file()), "0123456789") << last;
    EXPECT_EQ(msg_test::read_file(partner.server_file()),
              std::string(MU_SEGMENT_MAX - 4, 'a') + std::string(MU_SEGMENT_MAX - 2, 'b') + std::string(last - 2, 'c'))
        << last;
  }
}

// What the partner's side refuses in the records of a distribution MU.
TEST(TsPartner, ObjectStoreRefusesRecordsThatBreakTheSegmentRules) {
  const struct Row {
    const char* what;
    std::vector<std::string> records;  // the last is refused
    const char* says;
  } rows[] = {
      {"a segment bit outside the Server Object", {"8008 1573 00000000"}, "a segment bit at 0"},
      {"a sub-field past its structure", {"0008 1570 0601 0000"}, "a sub-field length of 6 at 4"},
      {"a sub-field of length 1", {"0005 1570 01"}, "a sub-field length of 1 at 4"},
      {"a structure longer than its record", {"0010 1573 00"}, "a length of 16 at 0"},
      {"a segment that goes on, then more", {"8006 1574 AAAA 0004157F"}, "a segment that goes on before the end of its record"},
      {"a continuation longer than its record", {"8006 1574 AAAA", "0009 BB"}, "a continuation length of 9"},
      {"a record after the Suffix", {"0004157F", "0004157F"}, "a record after the Suffix"},
      {"a structure after the Suffix", {"0004157F 00061573 AAAA"}, "a structure after the Suffix"},
  };
  tu_test::ServerInstall inst;
  for (const Row& r : rows) {
    sna_peer::ObjectStore partner(inst.dir());
    for (size_t i = 0; i + 1 < r.records.size(); ++i) EXPECT_EQ(partner.take(ts_test::unhex(r.records[i])), "") << r.what;
    EXPECT_EQ(partner.take(ts_test::unhex(r.records.back())), r.says) << r.what;
  }
}

TEST_F(TsBuild, ADcmuRestartsInsideTheAgentObjectOrSkipsItWhenItCameWhole) {
  std::string file(5000, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('A' + i % 26);
  const FS_UFID agent = ts_test::stored_file(s_.ctx(), file);
  auto e = ts_test::distribution();
  ts_test::put_ufid(e, SL_AGENT_OBJ, agent);
  co::bytes::store16le(&e[SL_LAST_STRUCT], MU_LLID_AGENT);
  co::bytes::store32le(&e[SL_LAST_BYTE], 1000);
  s_.load(e);
  ASSERT_EQ(dcmu(TS_BUILD_START), TS_DMU_MORE);
  EXPECT_EQ(s_.sent(), bytes_of("0018 157B 0603 00000007 0406 0002 0A02 00000000 000003E9"));
  ASSERT_EQ(dcmu(TS_BUILD_CONTINUE), TS_DMU_COMPLETE);
  EXPECT_EQ(s_.sent(), "0FA41573" + hex(reinterpret_cast<const uint8_t*>(file.data()) + 1000, 4000) + "0004157F");
  // The entry keeps its restart point: the DCMU changed it for itself only.
  EXPECT_EQ(co::bytes::load32le(s_.tu()->entry_buf + SL_LAST_BYTE), 1000u);

  for (const uint32_t past : {5000u, 9000u}) {
    co::bytes::store32le(&e[SL_LAST_BYTE], past);
    s_.load(e);
    ASSERT_EQ(dcmu(TS_BUILD_START), TS_DMU_COMPLETE) << past;
    EXPECT_EQ(s_.sent(), bytes_of("000E 157B 0603 00000007 0406 0002 0004157F")) << past;
  }
  // Received completely (-1): straight on with what follows.
  co::bytes::store16le(&e[SL_LAST_STRUCT], MU_LLID_DEST);
  co::bytes::store32le(&e[SL_LAST_BYTE], 0xFFFFFFFF);
  s_.load(e);
  ASSERT_EQ(dcmu(TS_BUILD_START), TS_DMU_MORE);
  ASSERT_EQ(dcmu(TS_BUILD_CONTINUE), TS_DMU_COMPLETE);
  EXPECT_EQ(s_.sent().substr(0, 8), "138C1573");
}

TEST_F(TsBuild, ADcmuRestartsInsideTheServerObjectOrEndsWhenThePointIsPastItsEnd) {
  GSI_TWS* gs = nullptr;
  ASSERT_EQ(gs_initiate_svr(s_.ctx(), &gs), GS_RC_OK);
  s_.tu()->gs_session = gs;
  FS_UFID srv{}, data{}, never_stored{};
  for (FS_UFID* h : {&srv, &data, &never_stored})
    ASSERT_EQ(db_ufid_get(s_.ctx(), h, nullptr, nullptr, "SO", nullptr, nullptr, nullptr), 0);
  const gs_test::Object o = gs_test::request(1000);
  ASSERT_EQ(gs_test::store_whole(s_.ctx(), gs, srv, data, o.stream), GS_RC_OK);
  const uint32_t size = static_cast<uint32_t>(o.stream.size());
  const FS_UFID unknown{12345, 1, 0};
  const std::string prefix = "157B 0603 00000007 0406 0002";
  const struct Row {
    const char* what;
    const FS_UFID* object;
    uint32_t last_byte;
    uint16_t result;
    std::string sent;
    uint32_t read_from;  // where the caller reads the Server Object from
    uint32_t sense = 0;
  } rows[] = {
      {"inside: the restart field, the data from the next byte", &srv, 100, TS_DMU_SERVER_DATA,
       "0018" + prefix + "0A02 00000000 00000065", 101},
      {"at its last byte but one", &srv, size - 1, TS_DMU_SERVER_DATA, "0018" + prefix + "0A02 00000000" + hex_of(size), size},
      {"at its last byte: it came whole, the Suffix follows the prefix", &srv, size, TS_DMU_COMPLETE,
       "000E" + prefix + "0004157F", 1},
      {"just past its end: the Suffix follows the prefix", &srv, size + 1, TS_DMU_COMPLETE, "000E" + prefix + "0004157F", 1},
      {"far past its end", &srv, size + 50000, TS_DMU_COMPLETE, "000E" + prefix + "0004157F", 1},
      {"an object never stored", &never_stored, 100, TS_DMU_FAILED, "", 1, TS_SENSE_BAD_OBJECT},
      {"an identifier the registry does not know", &unknown, 100, TS_DMU_FAILED, "", 1, TS_SENSE_NO_OBJECT},
  };
  for (const Row& r : rows) {
    auto e = ts_test::distribution();
    ts_test::put_ufid(e, SL_SERVER_OBJ, *r.object);
    co::bytes::store16le(&e[SL_LAST_STRUCT], MU_LLID_SERVER);
    co::bytes::store32le(&e[SL_LAST_BYTE], r.last_byte);
    s_.load(e);
    s_.tu()->conv_len = 0;
    const size_t seen = tu_test::count_in(inst_.log(), "KVXTC100E");
    ASSERT_EQ(dcmu(TS_BUILD_START), r.result) << r.what;
    EXPECT_EQ(read_pos_, r.read_from) << r.what;
    if (r.result == TS_DMU_FAILED) {
      EXPECT_EQ(s_.tu()->sense, r.sense) << r.what;
      EXPECT_EQ(s_.tu()->rpt_info_len, 0) << r.what;
      EXPECT_EQ(tu_test::count_in(inst_.log(), "KVXTC100E"), seen + 1) << r.what;
      continue;
    }
    EXPECT_EQ(s_.sent(), bytes_of(r.sent)) << r.what;
    if (r.result == TS_DMU_SERVER_DATA) {
      EXPECT_EQ(offset_, 4) << r.what;
    }
  }
}

TEST_F(TsBuild, AnUnreadableAgentObjectFailsWithItsSenseAndLeavesThePosition) {
  auto e = ts_test::distribution();
  ts_test::put_ufid(e, SL_AGENT_OBJ, ts_test::stored_file(s_.ctx(), std::string(TS_AGENT_MAX + 1, 'x')));
  s_.load(e);
  ASSERT_EQ(dtmu(TS_BUILD_START), TS_DMU_MORE);
  const uint16_t len = s_.tu()->conv_len;
  EXPECT_EQ(dtmu(TS_BUILD_CONTINUE), TS_DMU_FAILED);
  EXPECT_EQ(s_.tu()->sense, TS_SENSE_NO_OBJECT);
  EXPECT_EQ(s_.tu()->rpt_info_len, 0);
  EXPECT_EQ(s_.w()->build_position, MU_LLID_AGENT);
  EXPECT_EQ(s_.tu()->conv_len, len);
  EXPECT_NE(inst_.log().find("KVXTC277E"), std::string::npos);

  // Exactly the largest Agent Object fits, alone in its segment.
  ts_test::put_ufid(e, SL_AGENT_OBJ, ts_test::stored_file(s_.ctx(), std::string(TS_AGENT_MAX, 'x')));
  s_.load(e);
  ASSERT_EQ(dtmu(TS_BUILD_START), TS_DMU_MORE);
  ASSERT_EQ(dtmu(TS_BUILD_CONTINUE), TS_DMU_MORE);
  EXPECT_EQ(segment_head(4), "7FFF1573");
  EXPECT_EQ(dtmu(TS_BUILD_CONTINUE), TS_DMU_COMPLETE);
  EXPECT_EQ(s_.sent(), "0004157F");

  // A file identifier the registry does not know.
  FS_UFID unknown{12345, 1, 0};
  ts_test::put_ufid(e, SL_AGENT_OBJ, unknown);
  s_.load(e);
  ASSERT_EQ(dtmu(TS_BUILD_START), TS_DMU_MORE);
  EXPECT_EQ(dtmu(TS_BUILD_CONTINUE), TS_DMU_FAILED);
  EXPECT_EQ(s_.tu()->sense, TS_SENSE_NO_OBJECT);
}

TEST_F(TsBuild, AFirstSegmentThatDoesNotFitTheBufferIsRefused) {
  // 1,000 destinations with users: about 40 bytes each, past 32,767.
  std::vector<std::string> dests;
  for (int i = 0; i < 1000; ++i) {
    std::string d(32, '\0');
    const std::string parts[] = {"NETWORK2", "SERVER" + std::to_string(i % 90 + 10), "USERNAME", "DEN" + std::to_string(i)};
    for (size_t p = 0; p < 4; ++p) d.replace(8 * p, parts[p].size(), parts[p]);
    dests.push_back(d);
  }
  auto e = sl_test::distribution(0x80, true, "NET1\0\0\0\0SRV1\0\0\0\0", dests);
  s_.load(e);
  EXPECT_EQ(dtmu(TS_BUILD_START), TS_DMU_FAILED);
  EXPECT_EQ(s_.tu()->sense, TS_SENSE_NO_OBJECT);
  EXPECT_NE(inst_.log().find("KVXTC276E"), std::string::npos);
}

// A report of ts_test::distribution(): made at NET3.SRV3 on 1 March 1996,
// back to NET1.SRV1, with a stored condition report.
std::vector<uint8_t> report(uint16_t snacr_len) {
  auto e = ts_test::distribution();
  co::bytes::store16le(&e[SL_KIND], SL_KIND_REPORT);
  co::bytes::store16le(&e[SL_PRESENCE], 8);
  std::memcpy(&e[SL_REPORT_AGENT], &e[SL_ORIGIN_AGENT], 12);
  ts_test::put_name(e, SL_REPORT_TO, "NET1", "SRV1");
  ts_test::put_name(e, SL_REPORTING_DSU, "NET3", "SRV3");
  ts_test::put_time(e, SL_REPORT_TIME, {1996, 3, 1, 0, 0, 0, 0, {0, 0}});
  e.resize(SL_HDR_LEN + snacr_len);
  co::bytes::store16le(&e[SL_SNACR_LEN], snacr_len);
  if (snacr_len) {
    co::bytes::store16be(&e[SL_HDR_LEN], snacr_len);
    co::bytes::store16be(&e[SL_HDR_LEN + 2], MU_LLID_SNACR);
    std::memset(&e[SL_HDR_LEN + 4], 0x5A, snacr_len - 4);
  }
  return e;
}

TEST_F(TsBuild, ADrmuCarriesItsConditionReportWhenItHasOne) {
  const char* head =
      "0012 157C 040100 04 0603 00000007 0406 0002"
      "002E 1575 0B02 01C080 02C010 04C001 0604 23F0F0F0 0E06 0601 D5C5E3F3 0602 E2D9E5F3 0B09 07CC0301000000 00E9"
      "0012 1583 0E01 0601 D5C5E3F1 0602 E2D9E5F1"
      "001F 1576 0F08 00000102 07CC021D0C000000E9 060B 23F0F0F0 060C 23F0F0F0";
  s_.load(report(0));
  EXPECT_EQ(ts_build_drmu(s_.ctx(), TS_BUILD_START), TS_DMU_COMPLETE);
  EXPECT_EQ(s_.sent(), bytes_of(std::string(head) + "0004157F"));

  s_.load(report(10));
  EXPECT_EQ(ts_build_drmu(s_.ctx(), TS_BUILD_START), TS_DMU_COMPLETE);
  EXPECT_EQ(s_.sent(), bytes_of(std::string(head) + "000A1532 5A5A5A5A5A5A 0004157F"));

  // A condition report that does not fit behind the head goes into a segment
  // of its own, the Suffix into the next.
  s_.load(report(MU_SEGMENT_MAX - 2));
  EXPECT_EQ(ts_build_drmu(s_.ctx(), TS_BUILD_START), TS_DMU_MORE);
  EXPECT_EQ(s_.sent(), bytes_of(head));
  EXPECT_EQ(ts_build_drmu(s_.ctx(), TS_BUILD_CONTINUE), TS_DMU_MORE);
  EXPECT_EQ(segment_head(4), "7FFD1532");
  EXPECT_EQ(ts_build_drmu(s_.ctx(), TS_BUILD_CONTINUE), TS_DMU_COMPLETE);
  EXPECT_EQ(s_.sent(), "0004157F");
}

TEST_F(TsBuild, ControlMusNamesAndTimesAsOnTheWire) {
  ts_build_cqmu(s_.ctx(), 7, 2);
  EXPECT_EQ(hex(s_.w()->cmu_buffer, s_.w()->cmu_length), "000E157906030000000704060002");
  ts_build_prmu(s_.ctx(), 7);
  EXPECT_EQ(hex(s_.w()->cmu_buffer, s_.w()->cmu_length), "000A157E060300000007");
  ts_build_semu(s_.ctx(), 0, 0, 0x08790002);
  EXPECT_EQ(hex(s_.w()->cmu_buffer, s_.w()->cmu_length), "000A1578067D08790002");
  ts_build_semu(s_.ctx(), 9, 1, 0x08790002);
  EXPECT_EQ(hex(s_.w()->cmu_buffer, s_.w()->cmu_length), "00141578067D0879000206030000000904060001");
  const TU_DATE_TIME reset{1996, 2, 29, 12, 30, 15, 50, {-5, -30}};
  ts_build_rrmu(s_.ctx(), 12, &reset);
  EXPECT_EQ(hex(s_.w()->cmu_buffer, s_.w()->cmu_length), "0017158506030000000C0D0907CC021D0C1E0F3260051E");
  uint8_t out[20];
  EXPECT_EQ(ts_bld_name(s_.ctx(), "AB\0\0\0\0\0\0", "", out), 6);
  EXPECT_EQ(hex(out, 6), "0401C1C20202");
}

}  // namespace
