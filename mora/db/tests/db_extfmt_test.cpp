// The stored form of every keyed record type: each type converts to its
// external record and back unchanged, at the boundary lengths (strings and
// arrays empty and at their maximum, records and structures cut short), and
// damaged records or impossible structures are errors, never overruns.
// Buffers are heap blocks of the exact size, so AddressSanitizer reports any
// byte touched outside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_codec.h"
#include "mora/db/db_keyed.h"
#include "mora/db/tests/db_keyed_env.h"

namespace db_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kKeyedTypes[] = {DB_TRG, DB_PRM, DB_TG,  DB_CAT, DB_THW, DB_RQR, DB_RQF, DB_FAN,
                                   DB_RQD, DB_RQT, DB_USR, DB_APR, DB_TAK, DB_DAK, DB_PRD, DB_FST,
                                   DB_COI, DB_COO, DB_RQV, DB_DTG, DB_SHT};

uint32_t u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void text(uint8_t* p, const std::string& s) { std::memcpy(p, s.data(), s.size()); }
// A name field of 64 bytes holding `s`.
void name64(uint8_t* p, const std::string& s) {
  std::memset(p, 0, 64);
  text(p, s);
}

// The file key of a record as the logical-record layer hands it back with
// the data: the key codecs of userreq, trgcfg and snacorr build it when a
// record is built; the catalog family builds its own.
uint32_t file_key_len(int32_t db_id) {
  if (db_id == DB_COI || db_id == DB_COO) return 124;
  return extdesc_lists[db_id][0].length;
}

class ExtFmtTest : public ServerDbTest {
 protected:
  void SetUp() override {
    ServerDbTest::SetUp();
    ASSERT_EQ(add_target(ctx(), "SRV1"), 0);
    ASSERT_EQ(add_target(ctx(), "TRG1", "SRV1"), 0);
    ASSERT_EQ(add_target(ctx(), "TRG2", "SRV1"), 0);
    attached_ = std::make_unique<Attached>(ctx());
    ASSERT_EQ(attached_->rc(), 0);
  }
  void TearDown() override {
    attached_.reset();
    ServerDbTest::TearDown();
  }

  // A structure of db_id (list_extent bytes) whose every stored field has
  // content: strings and arrays at their maximum (`full`) or empty, blocks
  // of non-zero bytes, names that the target table holds. Every byte that
  // the list does not store stays zero.
  Bytes make(int32_t db_id, bool full) {
    Bytes s(list_extent(db_id), 0);
    uint8_t* b = s.data();
    for (const extdesc* row = extdesc_lists[db_id]; row->type != DT_END; ++row) {
      const uint32_t n = row->occurrences > 0 ? (full ? row->occurrences : 0) : 1;
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* f = b + row->offset + i * row->length;
        if (row->parse == prs_trg_name && row->length != 12) {
          text(f, i % 2 ? "TRG2" : "TRG1");
        } else if (row->type == DT_CHAR) {
          std::memset(f, 0, row->length);
          std::memset(f, 'a' + (row - extdesc_lists[db_id]) % 26, full ? row->length - 1 : 0);
        } else if (row->parse == nullptr) {
          for (uint32_t k = 0; k < row->length; ++k) f[k] = static_cast<uint8_t>(0x11 + k * 7 + i);
        }
      }
      if (row->occurrences > 0 && row->count_field != EXT_FIXED_COUNT) put16(b + row->count_field, n);
    }
    fill_converted(db_id, full, b);
    return s;
  }

  // The fields that converters store.
  void fill_converted(int32_t db_id, bool full, uint8_t* b) {
    const extdesc& key_row = extdesc_lists[db_id][0];
    if (key_row.unparse == unprs_trg_key) {
      std::memset(b, 0, 64);
      text(b, "TRG1");
    } else if (key_row.unparse == unprs_ur_key) {
      std::memset(b, 0, 88);
      text(b, full ? "UUUUUUUUUUUUUUUU" : "u");
      text(b + 16, "SRV1");
      put32(b + 80, 0x01020304);
      put16(b + 84, 0x0506);
      if (db_id != DB_RQR) std::memset(b + 88, 0, 16), text(b + 88, full ? "FFFFFFFFFFFFFFFF" : "f");
      if (db_id == DB_FAN) text(b + 104, "NETNAME1TARGETNM");
      if (db_id == DB_RQD || db_id == DB_RQT) std::memset(b + 104, 0, 64), text(b + 104, "SRV1");
      if (db_id == DB_RQT) std::memset(b + 168, 0, 64), text(b + 168, "TRG2");
    } else if (key_row.unparse == unprs_coo_key) {
      std::memset(b, 0, 104);
      text(b, "user");
      text(b + 16, "SRV1");
      put32(b + 80, 77);
      put16(b + 84, 3);
      text(b + 88, "FUNC");
      std::memset(b + 104, 0, 64);
      text(b + 104, full ? std::string(64, 'O') : "ORIGIN");
      put16(b + 168, 1997), b[170] = 3, b[171] = 5;
      b[172] = 10, b[173] = 11, b[174] = 12, b[175] = 0;
      put32(b + 176, 512000);
    } else if (key_row.unparse == unprs_usr_name || key_row.unparse == unprs_apr_name) {
      text(b, full ? std::string(16, 'N') : "n");
    } else if (key_row.unparse == unprs_tg_name || key_row.unparse == unprs_dtg_name) {
      text(b, full ? std::string(63, 'G') : "g");
    } else if (db_id == DB_PRD || db_id == DB_FST) {
      std::memset(b, 0, 80);  // from the key: the catalog's name, product and fileset ids
    }
    if (db_id == DB_TRG) {
      b[144] = full ? kMobile : 0;
      b[147] = full ? 0x5A : 0;
      std::memset(b + 192, 0, 64);
      text(b + 192, full ? "SRV1" : "");
      put32(b + 188, full ? target_number(ctx(), "SRV1") : DB_NO_TARGET);
    }
    if (db_id == DB_RQT) {
      std::memset(b + 520, 0, 1060);
      put16(b + 520, full ? 1 : 0xFFFF);
      if (full) std::memset(b + 522, 0x33, 34), std::memset(b + 556, 't', 1023);
    }
    if (db_id == DB_FAN) {
      const uint16_t n = full ? 32764 : 0;
      put16(b + 124, n);
      std::memset(b + 638, 0, 32764);
      std::memset(b + 638, 0x44, n);
    }
    if (db_id == DB_RQV) {
      const uint32_t n = full ? 64000 : 0;
      put32(b + 616, n);
      std::memset(b + 620, 0, 64000);
      std::memset(b + 620, 0x55, n);
    }
  }

  static constexpr uint8_t kMobile = 0x10;

  // The external record of a structure (of `int_len` bytes of it), with the
  // file key as the logical-record layer gives it back.
  uint16_t unparse(int32_t db_id, const Bytes& s, Bytes* ext, uint32_t int_len, uint32_t size = 0xffff) {
    ext->assign(size, 0);
    uint32_t len = size;
    uint16_t rc = unparse_keyed(ctx(), db_id, ext->data(), s.data(), &len, &int_len);
    ext->resize(len);
    if (rc == 0 && (db_id == DB_PRD || db_id == DB_FST)) {
      put32(ext->data(), db_id);
      put16(ext->data() + 4, cf_);
      put16(ext->data() + 6, 0x0102);
      put16(ext->data() + 8, db_id == DB_FST ? 0x0304 : 0);
    }
    return rc;
  }
  uint16_t parse(int32_t db_id, const Bytes& ext, Bytes* s, uint32_t int_len) {
    s->assign(int_len, 0);
    const uint32_t ext_len = static_cast<uint32_t>(ext.size());
    return parse_keyed(ctx(), db_id, ext.data(), s->data(), &ext_len, &int_len);
  }

  std::unique_ptr<Attached> attached_;
  uint16_t cf_ = 0;
};

// ---- every type, whole --------------------------------------------------------

TEST_F(ExtFmtTest, EveryTypeRoundTripsWithStringsAndArraysEmptyAndFull) {
  for (int32_t db_id : kKeyedTypes) {
    if (db_id == DB_PRD || db_id == DB_FST) continue;  // need a catalog: own test
    for (bool full : {false, true}) {
      SCOPED_TRACE("db_id " + std::to_string(db_id) + (full ? " full" : " empty"));
      const Bytes s = make(db_id, full);
      Bytes ext, back;
      ASSERT_EQ(unparse(db_id, s, &ext, s.size()), 0);
      ASSERT_GE(ext.size(), file_key_len(db_id));
      ASSERT_EQ(parse(db_id, ext, &back, s.size()), 0);
      EXPECT_EQ(0, std::memcmp(back.data(), s.data(), s.size()));
    }
  }
}

TEST_F(ExtFmtTest, StoredLengthIsTheFieldsWithoutGaps) {
  // users: key 24, block 20, two strings, block 96, 4 bytes per member.
  Bytes s = make(DB_USR, false), ext;
  ASSERT_EQ(unparse(DB_USR, s, &ext, s.size()), 0);
  EXPECT_EQ(ext.size(), 24u + 20 + 1 + 1 + 96);
  std::memcpy(s.data() + 40, "abc", 3);  // description "abc": 4 bytes
  put16(s.data() + 210, 2);
  text(s.data() + 212, "TRG1"), text(s.data() + 276, "");
  ASSERT_EQ(unparse(DB_USR, s, &ext, s.size()), 0);
  EXPECT_EQ(ext.size(), 24u + 20 + 4 + 1 + 96 + 2 * 4);
  EXPECT_EQ(u32(ext.data() + ext.size() - 8), target_number(ctx(), "TRG1"));
  EXPECT_EQ(u32(ext.data() + ext.size() - 4), DB_NO_TARGET);  // an empty member name
  // A string at its maximum takes its field's length; the type's text 60.
  std::memset(s.data() + 40, 'x', 59);
  ASSERT_EQ(unparse(DB_USR, s, &ext, s.size()), 0);
  EXPECT_EQ(ext.size(), 24u + 20 + 60 + 1 + 96 + 2 * 4);
}

TEST_F(ExtFmtTest, ProductsAndFilesetsTakeNameAndIdsFromTheKey) {
  dc_glob name{};
  ASSERT_EQ(co_dot_to_glob(ctx(), &name, "PROD.REF.ONE"), 0);
  std::vector<uint8_t> cat(2464, 0);
  std::memcpy(cat.data(), &name, sizeof name);
  const dc_glob* key = &name;
  attached_.reset();
  ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, cat.data(), cat.size()), 0);
  attached_ = std::make_unique<Attached>(ctx());
  ASSERT_EQ(get_cat_num(ctx(), &cf_, &name), 0);
  for (int32_t db_id : {DB_PRD, DB_FST}) {
    SCOPED_TRACE(db_id);
    Bytes s = make(db_id, true), ext, back;
    ASSERT_EQ(unparse(db_id, s, &ext, s.size()), 0);
    ASSERT_EQ(parse(db_id, ext, &back, s.size()), 0);
    std::memcpy(s.data(), &name, sizeof name);
    put16(s.data() + 76, 0x0102);
    if (db_id == DB_FST) put16(s.data() + 78, 0x0304);
    EXPECT_EQ(0, std::memcmp(back.data(), s.data(), s.size()));
    // A CF number beyond the catalog table is not found.
    put16(ext.data() + 4, 60000);
    EXPECT_EQ(parse(db_id, ext, &back, s.size()), DBE_NOT_FOUND);
  }
}

// ---- cut short ---------------------------------------------------------------------

// After a conversion with a structure of `len` bytes, every field of the
// rows before the first row that does not lie wholly below `len` holds what
// the whole structure holds. Key rows are left out: the fields they derive
// are checked whole by the round trip.
bool is_key_row(const extdesc& row) {
  return (row.parse == prs_trg_name && row.length == 12) || row.parse == prs_ur_key || row.parse == prs_coo_key ||
         row.parse == prs_coi_key || row.parse == prs_cat_key || row.parse == prs_usr_name ||
         row.parse == prs_apr_name || row.parse == prs_tg_name || row.parse == prs_dtg_name || row.parse == prs_ak;
}

void expect_leading_rows_equal(int32_t db_id, const Bytes& got, const Bytes& want, uint32_t len) {
  for (const extdesc* row = extdesc_lists[db_id]; row->type != DT_END; ++row) {
    if (is_key_row(*row)) continue;
    const uint32_t n = row->occurrences > 0 ? row->occurrences : 1;
    const uint32_t end = row->offset + row->length * n;
    if (end > len) return;
    EXPECT_EQ(0, std::memcmp(got.data() + row->offset, want.data() + row->offset, end - row->offset))
        << "row at " << row->offset;
  }
}

TEST_F(ExtFmtTest, ShorterStructureGetsOnlyTheFieldsThatFit) {
  for (int32_t db_id : kKeyedTypes) {
    if (db_id == DB_PRD || db_id == DB_FST) continue;
    const Bytes s = make(db_id, true);
    Bytes full_ext;
    ASSERT_EQ(unparse(db_id, s, &full_ext, s.size()), 0);
    std::vector<uint32_t> cuts = {1, static_cast<uint32_t>(int_key_len[db_id])};
    for (const extdesc* row = extdesc_lists[db_id]; row->type != DT_END; ++row)
      for (uint32_t d : {0u, 1u, row->length / 2, row->length - 1})
        if (row->offset + d < s.size()) cuts.push_back(row->offset + d);
    for (uint32_t cut : cuts) {
      if (cut == 0) continue;
      SCOPED_TRACE("db_id " + std::to_string(db_id) + " cut " + std::to_string(cut));
      Bytes back;
      // Reading a whole record into the shorter structure.
      ASSERT_EQ(parse(db_id, full_ext, &back, cut), 0);
      expect_leading_rows_equal(db_id, back, s, cut);
      // Building from the shorter structure (it must hold the key fields),
      // then reading that back.
      if (cut < static_cast<uint32_t>(int_key_len[db_id])) continue;
      Bytes ext;
      ASSERT_EQ(unparse(db_id, s, &ext, cut), 0);
      EXPECT_LE(ext.size(), full_ext.size());
      ASSERT_EQ(parse(db_id, ext, &back, cut), 0);
      expect_leading_rows_equal(db_id, back, s, cut);
    }
  }
}

TEST_F(ExtFmtTest, ShorterRecordFillsTheLeadingFieldsAndLeavesTheRestZero) {
  for (int32_t db_id : kKeyedTypes) {
    if (db_id == DB_PRD || db_id == DB_FST) continue;
    const Bytes s = make(db_id, true);
    Bytes ext;
    ASSERT_EQ(unparse(db_id, s, &ext, s.size()), 0);
    const uint32_t key_len = file_key_len(db_id);
    for (uint32_t cut : {key_len, key_len + 1, static_cast<uint32_t>(ext.size() / 2),
                         static_cast<uint32_t>(ext.size() - 1)}) {
      SCOPED_TRACE("db_id " + std::to_string(db_id) + " cut " + std::to_string(cut));
      Bytes short_ext(ext.begin(), ext.begin() + cut), back;
      const uint16_t rc = parse(db_id, short_ext, &back, s.size());
      // A mobile target's record that ends right before its status byte is
      // the one short record that the format calls an error.
      EXPECT_TRUE(rc == 0 || (db_id == DB_TRG && rc == DBE_SMALL_BUFFER)) << rc;
      // The structure's last bytes, which the record no longer reached,
      // stay zero.
      EXPECT_EQ(back.back(), 0);
    }
  }
}

TEST_F(ExtFmtTest, RecordCutInsideAStringGivesItsLeadingBytesAndANul) {
  Bytes s = make(DB_TG, false), ext, back;
  text(s.data() + 64, "description");
  ASSERT_EQ(unparse(DB_TG, s, &ext, s.size()), 0);
  ext.resize(72 + 4);  // key and "desc"
  ASSERT_EQ(parse(DB_TG, ext, &back, s.size()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + 64), "desc");
  EXPECT_EQ(back[124], 0);  // the next field stays zero
}

TEST_F(ExtFmtTest, StructureEndingInsideAFieldStoresItCutWithANul) {
  Bytes s = make(DB_TG, false), ext;
  text(s.data() + 64, "description");
  ASSERT_EQ(unparse(DB_TG, s, &ext, 64 + 5), 0);
  ASSERT_EQ(ext.size(), 72u + 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ext.data() + 72)), "desc");
}

// ---- buffers and damage ---------------------------------------------------------------

TEST_F(ExtFmtTest, ExternalBufferOfExactlyTheNeededSizeSucceedsOneLessFails) {
  for (int32_t db_id : {DB_APR, DB_RQR, DB_THW}) {
    SCOPED_TRACE(db_id);
    const Bytes s = make(db_id, true);
    Bytes ext;
    ASSERT_EQ(unparse(db_id, s, &ext, s.size()), 0);
    const uint32_t need = static_cast<uint32_t>(ext.size());
    ASSERT_EQ(unparse(db_id, s, &ext, s.size(), need), 0);
    EXPECT_EQ(ext.size(), need);
    const size_t from = log_size();
    EXPECT_EQ(unparse(db_id, s, &ext, s.size(), need - 1), DBE_SMALL_BUFFER);
    EXPECT_LT(ext.size(), need);  // what was built so far, not to be stored
    EXPECT_TRUE(logged("KVXDB137E", from));
  }
}

TEST_F(ExtFmtTest, TypesWithoutAListAreRefusedBothWays) {
  for (int32_t db_id : {0, 7, DB_CMS, 13, 33, 34, -1}) {
    SCOPED_TRACE(db_id);
    Bytes s(64, 1), ext(64, 0);
    uint32_t ext_len = 64, int_len = 64;
    const size_t from = log_size();
    EXPECT_EQ(unparse_keyed(ctx(), db_id, ext.data(), s.data(), &ext_len, &int_len), DBE_BAD_RECORD);
    EXPECT_EQ(ext_len, 0u);
    ext_len = 64;
    EXPECT_EQ(parse_keyed(ctx(), db_id, ext.data(), s.data(), &ext_len, &int_len), DBE_BAD_RECORD);
    EXPECT_TRUE(logged("KVXDB134E", from));
  }
}

TEST_F(ExtFmtTest, CountAboveItsMaximumIsAnErrorNeverAnOverrun) {
  // Building: a structure claiming 1001 members of a group.
  Bytes s = make(DB_TG, true), ext, back;
  put16(s.data() + 148, 1001);
  size_t from = log_size();
  EXPECT_EQ(unparse(DB_TG, s, &ext, s.size()), DBE_BAD_RECORD);
  EXPECT_TRUE(logged("KVXDB058E", from));
  // Reading: a stored record whose count (inside the block at 124) says 1001.
  put16(s.data() + 148, 1000);
  ASSERT_EQ(unparse(DB_TG, s, &ext, s.size()), 0);
  const size_t count_at = 72 + 60 + 24;  // key, description at its maximum, block up to the count
  ASSERT_EQ(ext[count_at] | ext[count_at + 1] << 8, 1000);
  put16(ext.data() + count_at, 1001);
  ext.resize(ext.size() + 4, 0);
  from = log_size();
  EXPECT_EQ(parse(DB_TG, ext, &back, s.size()), DBE_BAD_RECORD);
  EXPECT_TRUE(logged("KVXDB058E", from));
}

TEST_F(ExtFmtTest, StoredStringLongerThanItsFieldIsAnError) {
  Bytes s = make(DB_TG, false), ext, back;
  ASSERT_EQ(unparse(DB_TG, s, &ext, s.size()), 0);
  // The description (60 with its NUL) replaced by 80 characters.
  ext.erase(ext.begin() + 72);
  ext.insert(ext.begin() + 72, 81, 'z');
  ext[72 + 80] = 0;
  EXPECT_EQ(parse(DB_TG, ext, &back, s.size()), DBE_BAD_RECORD);
}

TEST_F(ExtFmtTest, StringFillingItsFieldWithoutTerminatorIsStoredCut) {
  Bytes s = make(DB_TG, false), ext, back;
  std::memset(s.data() + 64, 'q', 60);  // no NUL inside the 60 bytes
  ASSERT_EQ(unparse(DB_TG, s, &ext, s.size()), 0);
  ASSERT_EQ(parse(DB_TG, ext, &back, s.size()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data() + 64)), std::string(59, 'q'));
}

TEST_F(ExtFmtTest, DamagedRecordsAndStructuresStayWithinTheirBuffers) {
  // Valid records and structures with bytes overwritten at random, records
  // cut and buffers sized at random: whatever the result, no byte outside
  // the two buffers is touched (AddressSanitizer watches).
  std::mt19937 random(20261217);
  const std::vector<uint16_t> results = {0, DBE_BAD_RECORD, DBE_BAD_TARGET, DBE_SMALL_BUFFER, DBE_NOT_FOUND};
  auto damage = [&](Bytes* b) {
    for (int k = random() % 8; k >= 0 && !b->empty(); --k) (*b)[random() % b->size()] = static_cast<uint8_t>(random());
  };
  for (int32_t db_id : kKeyedTypes) {
    if (db_id == DB_PRD || db_id == DB_FST) continue;
    SCOPED_TRACE(db_id);
    const Bytes s = make(db_id, true);
    Bytes valid;
    ASSERT_EQ(unparse(db_id, s, &valid, s.size()), 0);
    for (int round = 0; round < 100; ++round) {
      Bytes ext = valid, back;
      damage(&ext);
      ext.resize(random() % (ext.size() + 1));
      uint16_t rc = parse(db_id, ext, &back, random() % (s.size() + 1));
      EXPECT_NE(std::find(results.begin(), results.end(), rc), results.end()) << rc;
      Bytes bad = s;
      damage(&bad);
      rc = unparse(db_id, bad, &ext, random() % (s.size() + 1), random() % (valid.size() + 1));
      EXPECT_NE(std::find(results.begin(), results.end(), rc), results.end()) << rc;
    }
  }
}

// ---- codecs ------------------------------------------------------------------------------

TEST_F(ExtFmtTest, TargetNamesAreStoredAsNumbersAndEmptyAsMinusOne) {
  Bytes s = make(DB_TRG, false), ext, back;
  ASSERT_EQ(unparse(DB_TRG, s, &ext, s.size()), 0);
  // key {4, number of TRG1}, the name area, and -1 for the empty server.
  EXPECT_EQ(u32(ext.data()), static_cast<uint32_t>(DB_TRG));
  EXPECT_EQ(u32(ext.data() + 4), target_number(ctx(), "TRG1"));
  const size_t server_at = 12 + 64 + 1 + 7 + 16 + 16 + 3 + 1;  // no status byte: not mobile
  EXPECT_EQ(u32(ext.data() + server_at), DB_NO_TARGET);
  ASSERT_EQ(parse(DB_TRG, ext, &back, s.size()), 0);
  EXPECT_EQ(back[192], 0);
  EXPECT_EQ(u32(back.data() + 188), DB_NO_TARGET);
  // A mobile target stores one byte more: its status.
  Bytes mobile = s, mext;
  mobile[144] = kMobile;
  mobile[147] = 7;
  ASSERT_EQ(unparse(DB_TRG, mobile, &mext, mobile.size()), 0);
  EXPECT_EQ(mext.size(), ext.size() + 1);
  EXPECT_EQ(mext[12 + 64 + 1 + 7 + 16], 7);
}

TEST_F(ExtFmtTest, UnknownTargetsCannotBeStoredNorRead) {
  Bytes s = make(DB_USR, false), ext, back;
  put16(s.data() + 210, 1);
  text(s.data() + 212, "NOSUCH");
  EXPECT_EQ(unparse(DB_USR, s, &ext, s.size()), DBE_BAD_TARGET);
  name64(s.data() + 212, "TRG2");
  ASSERT_EQ(unparse(DB_USR, s, &ext, s.size()), 0);
  put32(ext.data() + ext.size() - 4, 0);  // a number that no slot has
  EXPECT_EQ(parse(DB_USR, ext, &back, s.size()), DBE_BAD_TARGET);
  put32(ext.data() + ext.size() - 4, 39999);
  EXPECT_EQ(parse(DB_USR, ext, &back, s.size()), DBE_BAD_TARGET);
  // The trgcfg key of a target that the table does not hold.
  Bytes t = make(DB_THW, false);
  text(t.data(), "NOSUCH");
  EXPECT_EQ(unparse(DB_THW, t, &ext, t.size()), DBE_BAD_TARGET);
}

TEST_F(ExtFmtTest, RenamedTargetReadsBackUnderItsNewName) {
  Bytes s = make(DB_DTG, false), ext, back;
  put16(s.data() + 148, 1);
  text(s.data() + 4396, "TRG2");
  ASSERT_EQ(unparse(DB_DTG, s, &ext, s.size()), 0);
  attached_.reset();
  ASSERT_EQ(db_rename_trg(ctx(), "TRG2", "TRG9"), 0);
  attached_ = std::make_unique<Attached>(ctx());
  ASSERT_EQ(parse(DB_DTG, ext, &back, s.size()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(back.data() + 4396), "TRG9");
}

TEST_F(ExtFmtTest, ReportsOfNoneAndOfUnknownType) {
  Bytes s = make(DB_RQT, false), ext, back;  // report type 0xFFFF
  ASSERT_EQ(unparse(DB_RQT, s, &ext, s.size()), 0);
  const size_t report_at = 76 + 4 + 1 + 28;
  EXPECT_EQ(ext.size(), report_at + 2 + 512);
  // Type 7 is stored as "no report", with a message.
  put16(s.data() + 520, 7);
  size_t from = log_size();
  ASSERT_EQ(unparse(DB_RQT, s, &ext, s.size()), 0);
  EXPECT_TRUE(logged("KVXDB135E", from));
  EXPECT_EQ(ext[report_at] | ext[report_at + 1] << 8, 0xFFFF);
  // A stored type 7 cannot be read.
  put16(ext.data() + report_at, 7);
  from = log_size();
  EXPECT_EQ(parse(DB_RQT, ext, &back, s.size()), DBE_BAD_RECORD);
  EXPECT_TRUE(logged("KVXDB135E", from));
}

TEST_F(ExtFmtTest, LengthCountedBlocksStoreWhatTheirLengthSays) {
  Bytes s = make(DB_FAN, true), ext, back;
  put16(s.data() + 124, 100);
  ASSERT_EQ(unparse(DB_FAN, s, &ext, s.size()), 0);
  EXPECT_EQ(ext.size(), 76u + 518 + 100);
  ASSERT_EQ(parse(DB_FAN, ext, &back, s.size()), 0);
  EXPECT_EQ(0, std::memcmp(back.data() + 638, s.data() + 638, 100));
  EXPECT_EQ(back[638 + 100], 0);
  // A length beyond the block is a damaged record, whichever way.
  put16(s.data() + 124, 32765);
  EXPECT_EQ(unparse(DB_FAN, s, &ext, s.size()), DBE_BAD_RECORD);
  Bytes v = make(DB_RQV, true);
  put32(v.data() + 616, 64001);
  EXPECT_EQ(unparse(DB_RQV, v, &ext, v.size()), DBE_BAD_RECORD);
}

TEST_F(ExtFmtTest, RequestKeyCodecRefusesOtherTypes) {
  uint8_t key[UR_KEY_LEN] = {};
  uint8_t* cursor = key;
  uint32_t space = sizeof key, len = 88;
  const Bytes s = make(DB_RQR, false);
  const size_t from = log_size();
  EXPECT_EQ(unprs_ur_key(ctx(), DB_USR, nullptr, &cursor, s.data(), &space, &len), DBE_BAD_DB_ID);
  EXPECT_TRUE(logged("KVXDB014E", from));
  const uint8_t* in = key;
  Bytes back(88, 0);
  EXPECT_EQ(prs_ur_key(ctx(), DB_USR, nullptr, &in, back.data(), &space, &len), DBE_BAD_DB_ID);
}

TEST_F(ExtFmtTest, RequestKeyHoldsNumbersAndFieldsInKeyOrder) {
  const Bytes s = make(DB_RQT, true);
  uint8_t key[UR_KEY_LEN];
  std::memset(key, 0xEE, sizeof key);
  uint8_t* cursor = key;
  uint32_t space = sizeof key, len = 232;
  ASSERT_EQ(unprs_ur_key(ctx(), DB_RQT, nullptr, &cursor, s.data(), &space, &len), 0);
  EXPECT_EQ(cursor, key);  // a direct call does not move the cursor
  EXPECT_EQ(u32(key), static_cast<uint32_t>(DB_RQT));
  EXPECT_EQ(u32(key + 4), target_number(ctx(), "SRV1"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 8), 16), std::string(16, 'U'));
  EXPECT_EQ(u32(key + 24), 0x01020304u);
  EXPECT_EQ(u32(key + 28), 0x0506u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key + 32), 16), std::string(16, 'F'));
  EXPECT_EQ(u32(key + 48), 0u);  // no fan-out server in a target record
  EXPECT_EQ(u32(key + 64), target_number(ctx(), "SRV1"));
  EXPECT_EQ(u32(key + 68), target_number(ctx(), "TRG2"));
  EXPECT_EQ(u32(key + 72), 0u);  // the piece number is left to the record layer
  // A structure that ends inside the function name gets the fields before
  // it, and nothing of the name.
  Bytes back(100, 0);
  const uint8_t* in = key;
  len = 100;
  ASSERT_EQ(prs_ur_key(ctx(), DB_RQT, nullptr, &in, back.data(), &space, &len), 0);
  EXPECT_EQ(0, std::memcmp(back.data(), s.data(), 88));
  EXPECT_EQ(Bytes(back.begin() + 88, back.end()), Bytes(12, 0));
}

}  // namespace
}  // namespace db_test
