// Request-handler database records through the server database: every
// record type written with each of its stored fields filled reads back
// equal, with what the store does not keep (reserved tails, the word after
// a condition text, the bytes of a report past its text) zero; and the
// display texts of the status codes.
#include <functional>
#include <set>

#include "mora/co/bytes.h"
#include "mora/db/db_request.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/tests/rhmn_testenv.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;
using Bytes = std::vector<uint8_t>;

// A byte pattern that no field would hold by chance, never zero.
void fill(Bytes& rec, size_t from, size_t to, uint8_t seed) {
  for (size_t i = from; i < to; ++i) rec[i] = static_cast<uint8_t>(1 + (i * 7 + seed) % 251);
}
void put_text(Bytes& rec, size_t at, size_t width, const std::string& s) {
  co::bytes::field_put(reinterpret_cast<char*>(&rec[at]), width, s);
}

class RhdbRecords : public rhmn_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    start_task();
    ASSERT_EQ(db_req_test::add_target(ctx(), "srv2", "NET2", "SRV2", true), 0);
    ASSERT_EQ(db_req_test::add_target(ctx(), "t1", "NET1", "T1"), 0);
  }

  Bytes keyed(int32_t db_id, size_t size) {
    RHDB_KEY key;
    rq_set_rhdb_key(ctx(), static_cast<uint16_t>(db_id), &id_, "F1", "srv2", "t1", "NET2    SRV2    ", &key);
    Bytes rec(size);
    std::memcpy(rec.data(), &key, std::min(size, sizeof key));
    if (db_id == DB_RQR) std::memset(&rec[88], 0, sizeof key - 88);
    return rec;
  }
  uint16_t put(int32_t db_id, Bytes& rec) {
    void* key = rec.data();
    return db_put(ctx(), db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size()));
  }
  Bytes get(int32_t db_id, const Bytes& written) {
    Bytes rec(written.size(), 0xEE);
    std::memcpy(rec.data(), written.data(), RHDB_KEY_LEN_TARGET);
    void* key = rec.data();
    EXPECT_EQ(db_get(ctx(), db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0) << db_id;
    return rec;
  }
  // Writes `rec`, reads it back and compares with `want` byte by byte.
  void round_trip(int32_t db_id, Bytes rec, const Bytes& want) {
    const uint16_t rc = put(db_id, rec);
    ASSERT_TRUE(rc == 0 || rc == 0x2004) << db_id << " " << rc;
    Bytes back = get(db_id, rec);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(back[i], want[i]) << "record " << db_id << " differs at offset " << i;
    }
  }

  ::req_id id_ = rhmn_test::make_id("USER1", "SRV1", 42, 1);
};

// Each record: the stored ranges filled, text fields terminated; `want` is
// the record with what is not stored cleared.
TEST_F(RhdbRecords, EveryTypeReadsBackAsWrittenWithItsUnstoredBytesZero) {
  struct Range {
    size_t from, to;
  };
  struct Case {
    int32_t db_id;
    size_t size;
    std::vector<Range> stored;  // beside the key and the texts
    std::vector<Range> texts;   // terminated text fields: offset, end of the field
    std::function<void(Bytes&)> finish;
    // Reserved tails that this database keeps as written: the writers clear
    // them, so they are written and read back zero.
    std::vector<Range> zero_kept = {};
  };
  constexpr size_t report = rhdb_target::report;
  constexpr size_t fan_len = 84 + 20 + 8 * 3;
  const Case cases[] = {
      {DB_RQR, sizeof(DB_REQ), {{88, 90}, {348, 4222}}, {{90, 346}}, nullptr},
      {DB_RQF, sizeof(DB_SUBREQ), {{104, 4380}, {4638, 10204}}, {{4380, 4636}}, nullptr},
      {DB_RQD, sizeof(DB_SERVER_SUBREQ), {{168, 172}, {428, 468}}, {{172, 428}}, nullptr, {{468, 980}}},
      {DB_RQT, sizeof(DB_TARGET_SUBREQ), {{232, 236}, {492, 520}, {report, report + 36}},
       {{236, 492}, {report + 36, report + 1060}},
       [](Bytes& r) { store16le(&r[report], RHDB_REPORT); }, {{1580, 2092}}},
      {DB_FAN, sizeof(rhdb_fanout), {{120, 638 + fan_len}}, {},
       [](Bytes& r) { store16le(&r[rhdb_fanout_at::fan_blk_len], fan_len); }},
      {DB_RQV, sizeof(rhdb_qvector), {{616, 620 + 300}}, {},
       [](Bytes& r) { store32le(&r[rhdb_qvector_at::length], 300); }, {{104, 616}}},
  };
  uint8_t seed = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db_id);
    const size_t key_len = c.db_id == DB_RQR ? 88 : c.db_id == DB_FAN ? 120 : c.db_id == DB_RQF || c.db_id == DB_RQV ? 104 : c.db_id == DB_RQD ? 168 : 232;
    Bytes want = keyed(c.db_id, c.size);
    std::vector<bool> kept(c.size, false);
    auto keep = [&](size_t from, size_t to) { std::fill(kept.begin() + long(from), kept.begin() + long(to), true); };
    keep(0, key_len);
    for (const Range& r : c.stored) fill(want, r.from, r.to, seed++), keep(r.from, r.to);
    for (const Range& t : c.texts) put_text(want, t.from, t.to - t.from, "TEXT.AT." + std::to_string(t.from)), keep(t.from, t.to);
    if (c.finish) c.finish(want);
    for (const Range& z : c.zero_kept) keep(z.from, z.to);
    // What the store does not keep gets a pattern in the written record.
    Bytes rec = want;
    for (size_t i = 0; i < c.size; ++i) {
      if (!kept[i]) rec[i] = 0xA5;
    }
    round_trip(c.db_id, rec, want);
  }
}

TEST_F(RhdbRecords, ATargetWithoutReportKeepsOnlyItsKindAndAnUnknownKindBecomesNone) {
  for (uint16_t kind : {RHDB_NO_REPORT, uint16_t{7}}) {
    Bytes rec = keyed(DB_RQT, sizeof(DB_TARGET_SUBREQ));
    store16le(&rec[rhdb_target::status], RQ_WAIT_FOR_SCHED);
    store16le(&rec[rhdb_target::report], kind);
    fill(rec, rhdb_target::report + 2, rhdb_target::report + 36, 9);
    put_text(rec, rhdb_target::report + 36, 1024, "left over");
    Bytes want = keyed(DB_RQT, sizeof(DB_TARGET_SUBREQ));
    store16le(&want[rhdb_target::status], RQ_WAIT_FOR_SCHED);
    store16le(&want[rhdb_target::report], RHDB_NO_REPORT);
    round_trip(DB_RQT, rec, want);
  }
}

TEST_F(RhdbRecords, ASingleRequestsEmptyFunctionNameKeysItsWholeTree) {
  RHDB_KEY key;
  const char empty[16] = {};
  for (int32_t db_id : {DB_RQF, DB_RQD, DB_RQT}) {
    rq_set_rhdb_key(ctx(), static_cast<uint16_t>(db_id), &id_, empty, "srv2", "t1", nullptr, &key);
    Bytes rec(db_id == DB_RQF ? sizeof(DB_SUBREQ) : db_id == DB_RQD ? sizeof(DB_SERVER_SUBREQ) : sizeof(DB_TARGET_SUBREQ));
    std::memcpy(rec.data(), &key, std::min(rec.size(), sizeof key));
    EXPECT_EQ(std::memcmp(&rec[88], empty, 16), 0);
    store16le(&rec[db_id == DB_RQF ? rhdb_funct::status : db_id == DB_RQD ? rhdb_domain::status : rhdb_target::status],
              RQ_HELD);
    Bytes want = rec;
    if (db_id == DB_RQT) store16le(&want[rhdb_target::report], RHDB_NO_REPORT), store16le(&rec[rhdb_target::report], RHDB_NO_REPORT);
    round_trip(db_id, rec, want);
  }
}

TEST_F(RhdbRecords, EveryStatusOfTheTreeHasItsOwnTextAndOthersNone) {
  const uint16_t with_text[] = {RQ_NOT_STARTED, RQ_EXPLODING,     RQ_WAIT_FOR_SCHED, RQ_SCHEDULING,
                                RQ_SCHEDULED,   RQ_HELD,          RQ_DELETED,        DELETED_BY_SYSTEM,
                                DELETED_BY_USER, DELETED_BY_COND, RQ_COMPLETED_OK,   RQ_COMPLETED_NOK};
  std::set<std::string> texts;
  char text[RQ_STAT_STR_LEN];
  for (uint16_t status : with_text) {
    std::memset(text, 'x', sizeof text);
    rq_get_stat_str(ctx(), status, text);
    EXPECT_GT(std::strlen(text), 3u) << status;
    EXPECT_EQ(std::string(text).find("KVXRQ"), std::string::npos) << text;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(with_text));  // 65 and 66 among them
  for (uint16_t status : {uint16_t{RQ_SCHEDULING_AS_REQ}, uint16_t{0}, uint16_t{34}, uint16_t{0xFFFF}}) {
    std::strcpy(text, "stale");
    rq_get_stat_str(ctx(), status, text);
    EXPECT_STREQ(text, "") << status;
  }
}

}  // namespace
