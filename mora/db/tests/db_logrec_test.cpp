// Logical records: pieces at their boundaries, updates that shorten and
// lengthen a record, the locate options over multi-piece records, the
// failures that leave the file as it was, and keys stored in network order
// but always handed back in host order.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/db/db_attach.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_extfmt.h"
#include "mora/db/db_logrec.h"
#include "mora/rf/rf_record.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/db/tests/db_trg_testutil.h"

namespace {

constexpr uint16_t kUsersKey = 24;                 // file users: id, name, piece
constexpr uint32_t kPiece = kDbMaxRecLen - kUsersKey;  // data bytes per piece

// A key of file users: record type 22, a name, piece number 0.
struct UserKey {
  uint8_t b[kUsersKey] = {};
  explicit UserKey(const char* name) {
    uint32_t id = DB_USR;
    std::memcpy(b, &id, 4);
    std::strncpy(reinterpret_cast<char*>(b + 4), name, 16);
  }
  std::string name() const { return std::string(reinterpret_cast<const char*>(b + 4)); }
  uint32_t id() const {
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
  }
};

std::vector<uint8_t> data_of(size_t len, int seed) {
  std::vector<uint8_t> d(len);
  for (size_t i = 0; i < len; ++i) d[i] = static_cast<uint8_t>(i * 7 + seed);
  return d;
}

// The external record: the key, then the data.
std::vector<uint8_t> record_of(const UserKey& k, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r(k.b, k.b + kUsersKey);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

class DbLogrec : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(dbr_in(ctx(), 1, DB_USR), 0);
    h_ = db_tcb(ctx())->users;
  }
  void TearDown() override {
    if (h_) dbr_out(ctx(), 1, DB_USR, 0);
    DbTest::TearDown();
  }

  uint16_t write(const char* name, const std::vector<uint8_t>& data) {
    UserKey k(name);
    auto rec = record_of(k, data);
    return db_write(ctx(), h_, k.b, rec.data(), static_cast<uint32_t>(rec.size()));
  }
  uint16_t update(const char* name, const std::vector<uint8_t>& data) {
    UserKey k(name);
    auto rec = record_of(k, data);
    return db_update(ctx(), h_, k.b, rec.data(), static_cast<uint32_t>(rec.size()));
  }
  // The data of a record read back, or the failure code in *rc.
  std::vector<uint8_t> read(const char* name, uint16_t* rc) {
    UserKey k(name);
    *rc = db_locate(ctx(), h_, k.b, KEY_EQ);
    if (*rc != 0) return {};
    std::vector<uint8_t> buf(70000);
    uint32_t len = static_cast<uint32_t>(buf.size());
    *rc = db_read(ctx(), h_, buf.data(), &len);
    if (*rc != 0) return {};
    EXPECT_EQ(std::memcmp(buf.data(), k.b, kUsersKey), 0) << "the read gives the first piece's key in host order";
    return std::vector<uint8_t>(buf.begin() + kUsersKey, buf.begin() + len);
  }
  // Engine records stored under a logical key (its pieces).
  int pieces(const char* name) {
    CFILE_PSP* c = h_->cfile;
    UserKey k(name);
    convert_key_nbo(ctx(), DB_USR, k.b, 1);
    int n = 0;
    for (int rc = dseq(c, 1, 3); rc == 0; rc = dseq(c, 1, 1))
      if (c->keybuf[0] == kUsersKey && std::memcmp(c->keybuf + 1, k.b, kUsersKey - 4) == 0) ++n;
    return n;
  }

  idxfp* h_ = nullptr;
};

TEST_F(DbLogrec, RecordsRoundTripInPiecesSplitAtTheirBoundary) {
  struct Case {
    const char* name;
    size_t len;
    int pieces;
  } cases[] = {{"empty", 0, 1},           {"one", 1, 1},
               {"exact", kPiece, 1},      {"overone", kPiece + 1, 2},
               {"three", 3 * kPiece - 1, 3}, {"big", 65000, 5}};
  for (const Case& c : cases) {
    auto data = data_of(c.len, static_cast<int>(c.len));
    ASSERT_EQ(write(c.name, data), 0) << c.name;
  }
  for (const Case& c : cases) {
    uint16_t rc;
    EXPECT_EQ(read(c.name, &rc), data_of(c.len, static_cast<int>(c.len))) << c.name;
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_EQ(pieces(c.name), c.pieces) << c.name;
  }
}

TEST_F(DbLogrec, UpdateShortensAndLengthensAWholeRecord) {
  ASSERT_EQ(write("a", data_of(3 * kPiece - 5, 1)), 0);
  ASSERT_EQ(write("b", data_of(10, 2)), 0);  // a neighbour that must stay
  for (size_t len : {size_t{5}, size_t{3 * kPiece - 5}, size_t{kPiece + 1}, size_t{0}, size_t{2 * kPiece}}) {
    ASSERT_EQ(update("a", data_of(len, static_cast<int>(len))), 0) << len;
    uint16_t rc;
    EXPECT_EQ(read("a", &rc), data_of(len, static_cast<int>(len))) << len;
    EXPECT_EQ(pieces("a"), len == 0 ? 1 : static_cast<int>((len + kPiece - 1) / kPiece)) << len;
    EXPECT_EQ(read("b", &rc), data_of(10, 2)) << "neighbour after " << len;
  }
  EXPECT_EQ(update("nosuch", data_of(3, 3)), DBE_NOT_FOUND);
}

TEST_F(DbLogrec, LocateLandsOnFirstPiecesAndGivesHostOrderKeys) {
  ASSERT_EQ(write("b", data_of(2 * kPiece + 3, 1)), 0);  // three pieces
  ASSERT_EQ(write("d", data_of(4, 2)), 0);
  ASSERT_EQ(write("f", data_of(kPiece + 9, 3)), 0);  // two pieces, the last record
  struct Case {
    const char* from;
    uint16_t option;
    uint16_t rc;
    const char* found;
  } cases[] = {
      {"", KEY_FIRST, 0, "b"},  {"", KEY_LAST, 0, "f"},   {"b", KEY_GT, 0, "d"},  {"f", KEY_GT, DBE_NOT_FOUND, ""},
      {"c", KEY_GE, 0, "d"},    {"d", KEY_GE, 0, "d"},    {"g", KEY_GE, DBE_NOT_FOUND, ""},
      {"e", KEY_LE, 0, "d"},    {"a", KEY_LE, DBE_NOT_FOUND, ""}, {"d", KEY_EQ, 0, "d"},
      {"c", KEY_EQ, DBE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    UserKey k(c.from);
    uint16_t rc = db_locate(ctx(), h_, k.b, c.option);
    EXPECT_EQ(rc, c.rc) << c.from << " option " << c.option;
    EXPECT_EQ(k.id(), static_cast<uint32_t>(DB_USR)) << "host order after option " << c.option;
    if (rc != 0) continue;
    EXPECT_EQ(k.name(), c.found) << c.from << " option " << c.option;
    uint32_t piece;
    std::memcpy(&piece, k.b + kUsersKey - 4, 4);
    EXPECT_EQ(piece, 0u) << "positioned on the first piece";
  }
  // The key is stored in network order: the engine's own key bytes.
  UserKey k("d");
  ASSERT_EQ(db_locate(ctx(), h_, k.b, KEY_EQ), 0);
  const uint8_t* stored = h_->cfile->keybuf + 1;
  uint32_t id;
  std::memcpy(&id, stored, 4);
  EXPECT_EQ(ntohl(id), static_cast<uint32_t>(DB_USR));
  UserKey bad("d");
  EXPECT_EQ(db_locate(ctx(), h_, bad.b, 9), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB114E: The database locate option 9"));
}

TEST_F(DbLogrec, FailuresLeaveTheFileAsItWas) {
  ASSERT_EQ(write("kept", data_of(kPiece + 20, 5)), 0);
  // A second write of the same key fails whole.
  size_t from = log_size();
  EXPECT_EQ(write("kept", data_of(3 * kPiece, 6)), DBE_IO_ERROR);
  EXPECT_TRUE(logged("KVXDB122E", from));
  uint16_t rc;
  EXPECT_EQ(read("kept", &rc), data_of(kPiece + 20, 5));
  EXPECT_EQ(pieces("kept"), 2);
  // A buffer that holds the key but not the first piece.
  UserKey k("kept");
  ASSERT_EQ(db_locate(ctx(), h_, k.b, KEY_EQ), 0);
  std::vector<uint8_t> small(kUsersKey + 10);
  uint32_t len = static_cast<uint32_t>(small.size());
  EXPECT_EQ(db_read(ctx(), h_, small.data(), &len), DBE_SMALL_BUFFER);
  EXPECT_EQ(len, small.size());
  // Deletes: a missing key changes nothing, a present one goes whole.
  ASSERT_EQ(write("next", data_of(7, 7)), 0);
  UserKey none("none");
  EXPECT_EQ(db_delete(ctx(), none.b, h_), DBE_NOT_FOUND);
  UserKey kept("kept");
  EXPECT_EQ(db_delete(ctx(), kept.b, h_), 0);
  EXPECT_EQ(pieces("kept"), 0);
  read("kept", &rc);
  EXPECT_EQ(rc, DBE_NOT_FOUND);
  EXPECT_EQ(read("next", &rc), data_of(7, 7));
}

TEST_F(DbLogrec, RequestRecordsCarryTheirAlternateKeys) {
  dbr_out(ctx(), 1, DB_USR, 0);
  h_ = nullptr;
  ASSERT_EQ(dbr_in(ctx(), 1, DB_RQR), 0);
  idxfp* h = db_tcb(ctx())->userreq;
  uint8_t key[76] = {};
  uint32_t words[] = {DB_RQT, 3, 0, 0};
  std::memcpy(key, words, 8);
  uint32_t server = 7, target = 0x01020304;
  std::memcpy(key + 64, &server, 4);
  std::memcpy(key + 68, &target, 4);
  std::vector<uint8_t> rec(key, key + sizeof key);
  rec.resize(rec.size() + 3 * (kDbMaxRecLen - 76), 0x5a);  // three pieces
  EXPECT_EQ(db_write(ctx(), h, key, rec.data(), static_cast<uint32_t>(rec.size())), 0);
  // Key 2 (server and target id) finds the record, in network order.
  uint8_t alt[9] = {8};
  uint32_t n_server = htonl(server), n_target = htonl(target);
  std::memcpy(alt + 1, &n_server, 4);
  std::memcpy(alt + 5, &n_target, 4);
  EXPECT_EQ(dfind(h->cfile, 2, alt, 2, 1), 0);
  EXPECT_EQ(db_delete(ctx(), key, h), 0);
  EXPECT_EQ(dfind(h->cfile, 2, alt, 2, 1), TL_NOTFOUND) << "every piece's alternate keys went with it";
  dbr_out(ctx(), 1, DB_RQR, 0);
}

TEST_F(DbLogrec, CorrelatorsAreReadByEitherKey) {
  dbr_out(ctx(), 1, DB_USR, 0);
  h_ = nullptr;
  ASSERT_EQ(trg_test::put(ctx(), *trg_test::target("SRV1", "SRV1", DB_SERVER | DB_BASE_SYS)), 0);
  ASSERT_EQ(dbr_in(ctx(), 1, DB_COO), 0);
  idxfp* h = db_tcb(ctx())->snacorr;

  DB_SNA_CORR rec{};
  std::strcpy(rec.id.user, "alice");
  std::strcpy(rec.id.server, "SRV1");
  rec.id.seq_no = 0x01020304;
  rec.id.recursion_no = 2;
  std::strcpy(rec.subreq_id, "SEND");
  std::strcpy(rec.sna_origin, "NODE7");
  rec.sna_date = {1997, 3, 5};
  rec.sna_time = {10, 11, 12, 0};
  rec.sna_seq = 512001;
  rec.num_mangled = 3;
  uint8_t ext[DB_CORR_KEY_LEN + 16];
  uint32_t ext_len = sizeof ext, int_len = sizeof rec;
  ASSERT_EQ(unparse_keyed(ctx(), DB_COO, ext, &rec, &ext_len, &int_len), 0);
  uint8_t key[DB_CORR_KEY_LEN];
  std::memcpy(key, ext, sizeof key);
  ASSERT_EQ(db_write(ctx(), h, key, ext, ext_len), 0);

  struct Case {
    int32_t db_id;
    bool blank_request_key;  // the correlator alone names the record
    bool blank_correlator;   // the request key alone names it
  } cases[] = {{DB_COO, false, true}, {DB_COI, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db_id);
    uint8_t k[DB_CORR_KEY_LEN];
    std::memcpy(k, key, sizeof k);
    if (c.blank_request_key) std::memset(k, 0, DB_CORR_REQ_KEY_LEN);
    if (c.blank_correlator) std::memset(k + DB_CORR_REQ_KEY_LEN, 0, DB_CORR_KEY_LEN - DB_CORR_REQ_KEY_LEN);
    uint8_t before[DB_CORR_KEY_LEN];
    std::memcpy(before, k, sizeof k);
    DB_SNA_CORR got;
    std::memset(&got, 0xAB, sizeof got);
    EXPECT_EQ(get_keyed_alt(ctx(), c.db_id, h, k, DB_CORR_KEY_LEN, &got, sizeof got), 0);
    EXPECT_EQ(std::memcmp(&got, &rec, sizeof rec), 0) << "the whole record, both keys and the data";
    EXPECT_EQ(std::memcmp(k, before, sizeof k), 0) << "the key comes back in host order";

    // A buffer shorter than the key part: nothing read, nothing touched.
    std::memset(&got, 0xAB, sizeof got);
    EXPECT_EQ(get_keyed_alt(ctx(), c.db_id, h, k, DB_CORR_KEY_LEN, &got, int_key_len[c.db_id] - 1), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&got)[0], 0xAB);

    // Another sequence number (correlator) or recursion (request key): none.
    uint32_t other = 7;
    std::memcpy(k + (c.db_id == DB_COI ? 120 : 24), &other, 4);
    EXPECT_EQ(get_keyed_alt(ctx(), c.db_id, h, k, DB_CORR_KEY_LEN, &got, sizeof got), DBE_NOT_FOUND);
  }
  DB_SNA_CORR got{};
  EXPECT_EQ(get_keyed_alt(ctx(), DB_PRM, h, key, DB_CORR_KEY_LEN, &got, sizeof got), DBE_BAD_DB_ID);
  EXPECT_EQ(get_keyed_alt(ctx(), DB_COO, db_tcb(ctx())->users, key, DB_CORR_KEY_LEN, &got, sizeof got),
            DBE_BAD_DB_ID)
      << "only the correlator file is read this way";
  dbr_out(ctx(), 1, DB_COO, 0);
}

}  // namespace
