// Decoding received server objects in a server installation with its
// catalog: objects written by the encoders decoded back, the edge cases of
// received names and of store requests, and bad objects, each refused with
// -1, the failed status and its condition report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/compress.h"
#include "mora/fs/fs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/tests/fs_testenv.h"
#include "mora/fs/tests/so_samples.h"

namespace {

using namespace so_test;

// The class goes out high byte first, so 0x10300001 becomes 10 30 00 01 behind its one-byte length
// and key. The whole variable takes 10 bytes: 4 of prefix, 2 of length and key, 4 of value.
Bytes klass(uint32_t c) {
  return gds(SO_ID_CLASS, sf(SO_KEY_CLASS, {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}));
}
// A request: instructions, class, names and extra variables of the 0x1536 unit.
Bytes req(const Bytes& instr, uint32_t c, const Bytes& names, const Bytes& extra = {}) {
  // The extra variables land after the names and before the suffixes that tail() adds, so a case
  // can put in a second class, a transform or an allocation without building the rest.
  return cat({gds(SO_ID_REQUEST, instr), gds(SO_ID_UNIT_1533), gds(SO_ID_UNIT_1536), klass(c), gds(SO_ID_NAMES, names),
              extra, tail()});
}
// A store request as the encoder writes it: the target instruction alone.
const Bytes kStore = sf(SO_KEY_TARGET, {0x31, 0x20, 0x30});
const Bytes kFetch = cat({sf(SO_KEY_DECODER, {0x21, 0x20}), sf(SO_KEY_SOURCE, {0x11, 0x20, 0x40}),
                          sf(SO_KEY_TARGET, {0x31, 0x20, 0x30})});
const Bytes kDelete = sf(SO_KEY_TARGET, {0x41, 0x10, 0x00});

// The records here are reused by every decode() in a test: a later call writes over what an
// earlier one left, so results must be checked before the next object is decoded. The catalog is
// shared in the same way, and entries made by one decode are found by the next.
class Decoder : public fs_test::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(ss_initiate_svr(ctx(), &tws_, "kvxniss"), 0);
    // Two separate condition report buffers: this one takes the report the decoder makes when it
    // refuses an object, the next one takes a report that arrived inside the object.
    dist_.snacr = dist_snacr_;
    decoded_.snacr = snacr_.data();
  }
  // A stored object of these header and tail bytes (no data object).
  FS_UFID keep(const Bytes& bytes, const std::string& data = "", uint32_t tail_len = 0) {
    FS_UFID u;
    char path[256];
    EXPECT_EQ(db_ufid_get(ctx(), &u, nullptr, nullptr, "S", nullptr, nullptr, path), 0);
    GS_OBJ_REC rec{};
    std::memset(&rec.data_ufid, 0xFF, sizeof rec.data_ufid);
    if (!data.empty()) {
      char dpath[256];
      EXPECT_EQ(db_ufid_get(ctx(), &rec.data_ufid, nullptr, nullptr, "D", nullptr, nullptr, dpath), 0);
      msg_test::write_file(dpath, data);
      std::strcpy(rec.data_name, dpath);
      rec.data_size = uint32_t(data.size());
      data_path_ = dpath;
    }
    // The tail is counted off the end of bytes: 100 bytes with a tail of 12 give a header of 88.
    // With the default tail_len of 0 the closing variables count as header.
    rec.header_len = uint32_t(bytes.size() - tail_len);
    rec.tail_len = tail_len;
    // The record goes first as raw memory and the header and tail follow at once, so the file's
    // size must be the record plus both lengths. The test with the shortened file breaks just this
    // rule.
    msg_test::write_file(path, std::string(reinterpret_cast<const char*>(&rec), sizeof rec) +
                                   std::string(bytes.begin(), bytes.end()));
    return u;
  }
  uint16_t decode(const FS_UFID& u, const char* dest = "SRV1") {
    return ss_decode_object(ctx(), tws_, &u, nullptr, &decoded_, &comp_, &dist_, &user_len_, user_, "SRV1", dest);
  }
  uint32_t sense() const {
    // The sense data starts at offset 6: 4 bytes of variable prefix, then the length and key of
    // its field. Bytes 08 9A 00 01 there read as 0x089A0001.
    return uint32_t(dist_snacr_[6]) << 24 | dist_snacr_[7] << 16 | dist_snacr_[8] << 8 | dist_snacr_[9];
  }
  void catalogue(const std::string& dotted, uint32_t cls, bool compressed = false) {
    cat_entry e = entry(dotted);
    e.obj_type = cls;
    e.caller91 = compressed;
    void* key = &e.glob;
    ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0);
  }

  SSI_TWS* tws_ = nullptr;
  uint8_t dist_snacr_[NG_SNACR_LEN] = {};
  std::vector<uint8_t> snacr_ = std::vector<uint8_t>(SS_SNACR_MAX);
  SS_DIST_REC dist_{};
  SS_DECODED decoded_{};
  dc_compress comp_{};
  uint16_t user_len_ = 0;
  uint8_t user_[SS_USER_DATA_MAX] = {};
  std::string data_path_;
};

// One data file goes through three states here: plain as written, compressed in place by the
// encoder, expanded in place by the decoder. Reading it after each step shows which side did the
// work.
TEST_F(Decoder, EncodedStoreRequestIsDecodedAndItsNewNameCatalogued) {
  // A catalogued file sent under a new name, compressed on the way.
  catalogue("ACME.EDITOR.PKG", 0x10300000);
  std::string content;
  for (int i = 0; i < 500; ++i) content += "line of the file " + std::to_string(i % 9) + "\n";
  FS_OBJ_PARM parm{};
  parm.fetch_kind = parm.store_kind = FS_NAME_RESOLVE;
  parm.delete_kind = FS_NAME_NONE;
  parm.fetch_name = glob("ACME.EDITOR.PKG");
  parm.store_name = glob("ACME.EDITOR.COPY");
  co_init_glob(ctx(), &parm.report_name);
  char dpath[256];
  ASSERT_EQ(db_ufid_get(ctx(), &parm.data_ufid, nullptr, nullptr, "D", nullptr, nullptr, dpath), 0);
  msg_test::write_file(dpath, content);
  std::strcpy(parm.data_file, dpath);
  parm.data_file_len = uint16_t(std::strlen(dpath));
  // The low digit of the last byte picks the transform: 1 at the source compresses the file, 2 at
  // the target expands it.
  uint8_t src[3] = {0x00, 0x10, 0x01}, tgt[3] = {0x31, 0x20, 0x02};
  FS_UFID obj;
  char opath[256];
  ASSERT_EQ(db_ufid_get(ctx(), &obj, nullptr, nullptr, "S", nullptr, nullptr, opath), 0);
  const std::string user = "twelve bytes";
  SS_DIST_REC edist{};
  uint8_t esnacr[16];
  edist.snacr = esnacr;
  dc_compress lzw{};
  lzw.kind = DC_COMP_NAMED;
  std::strcpy(lzw.name, DC_QLONLZW);
  ASSERT_EQ(ss_encode_object(ctx(), tws_, src, tgt, &parm, &edist, &obj, &lzw, uint16_t(user.size()), user.data(),
                             "SRV1", "TGT1", 0),
            0)
      << log();
  ASSERT_NE(msg_test::read_file(dpath), content) << "sent compressed";

  ASSERT_EQ(decode(obj), 0) << log();
  EXPECT_EQ(dist_.status, 0x40);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(user_), user_len_), user);
  // The new name has no catalog entry before the decode, so this class comes from the entry of the
  // fetched name, carried over in the object.
  EXPECT_EQ(decoded_.classification, 0x10300000u);
  EXPECT_EQ(dotted(decoded_.parm.store_name), "ACME.EDITOR.COPY");
  EXPECT_EQ(decoded_.parm.store_kind, FS_NAME_RESOLVE);
  EXPECT_EQ(msg_test::read_file(dpath), content) << "the target instruction expands it";
  EXPECT_EQ(comp_.kind, DC_COMP_NAMED);
  cat_entry e;
  ASSERT_TRUE(stored("ACME.EDITOR.COPY", &e));
  EXPECT_EQ(e.obj_type, 0x10300000u);
  EXPECT_EQ(e.caller91, 0) << "catalogued as not compressed";
}

// The cases run against one catalog and their order counts: ACME.NEW.PKG is created by the store
// 0x30 case and then needed by the second store 0x50 case. ACME.NEWER.PKG stays uncatalogued, so
// its store 0x50 fails.
TEST_F(Decoder, ReportsFetchesAndStoresAsTheirInstructionsSay) {
  // The lower half 0001 lets the cases tell the class rules apart: 0 and 0x10300000 match this
  // entry, 0x10300002 does not.
  catalogue("ACME.EDITOR.PKG", 0x10300001);
  catalogue("ACME.&SERVER.CFG", 0x10300000);
  catalogue("ACME.PLAIN.TXT", 0x10300000);
  // A stored object whose file was removed: 11 and no condition report.
  const FS_UFID gone = keep(req(kStore, 0, ename(SO_NAME_STORE, {"A", "B"})));
  {
    char path[256];
    ASSERT_EQ(db_ufid_getname(ctx(), &gone, nullptr, nullptr, path), 0);
    std::remove(path);
  }
  EXPECT_EQ(decode(gone), 11);
  EXPECT_EQ(dist_.snacr_len, 0);

  // A report: its condition report comes back whole, no catalog access.
  const Bytes long_cr = gds(SO_ID_SNACR, cat({sf(SO_KEY_SENSE, {0x08, 0x9A, 0x00, 0x01}), Bytes(300, 0x5A)}));
  // The variable is 310 bytes: 4 of prefix, 6 of sense field and 300 of filler. It must arrive in
  // snacr_, the buffer for received reports, with nothing cut off.
  ASSERT_EQ(decode(keep(report(sf(SO_KEY_DECODER, {0x21, 0x20}), long_cr))), 0);
  EXPECT_EQ(Bytes(snacr_.begin(), snacr_.begin() + decoded_.snacr_len), long_cr);
  EXPECT_EQ(dist_.instr[0], 0x21);

  // A null name or a store_kind of 0 means that the field is not checked, and the sense is
  // compared only when the decode fails.
  struct Case {
    const char* what;
    Bytes object;
    uint16_t rc;
    uint32_t sense;
    const char* fetch;
    const char* store;
    uint16_t store_kind;
  } cases[] = {
      {"a fetch with only its fetch name takes it as store name",
       req(kFetch, 0, ename(SO_NAME_FETCH, {"ACME", "EDITOR", "PKG"})), 0, 0, "ACME.EDITOR.PKG", "ACME.EDITOR.PKG",
       FS_NAME_RESOLVE},
      {"class 0 matches", req(kFetch, 0, ename(SO_NAME_FETCH, {"ACME", "EDITOR", "PKG"})), 0, 0, "ACME.EDITOR.PKG",
       nullptr, 0},
      {"same upper half, lower half 0 matches", req(kFetch, 0x10300000, ename(SO_NAME_FETCH, {"ACME", "EDITOR", "PKG"})),
       0, 0, "ACME.EDITOR.PKG", nullptr, 0},
      {"same upper half, other lower half: not found",
       req(kFetch, 0x10300002, ename(SO_NAME_FETCH, {"ACME", "EDITOR", "PKG"})), SS_RC_FAILED, SO_SENSE_NOT_FOUND,
       nullptr, nullptr, 0},
      {"this server's name resolves through &SERVER", req(kFetch, 0, ename(SO_NAME_FETCH, {"ACME", "SRV1", "CFG"})), 0,
       0, "ACME.&SERVER.CFG", nullptr, 0},
      {"store 0x30 of a new name: create", req(kStore, 0, ename(SO_NAME_STORE, {"ACME", "NEW", "PKG"})), 0, 0, nullptr,
       "ACME.NEW.PKG", FS_NAME_RESOLVE},
      {"store 0x50 of a new name: not found",
       req(sf(SO_KEY_TARGET, {0x51, 0x20, 0x30}), 0,
           ename(SO_NAME_STORE, {"ACME", "NEWER", "PKG"})),
       SS_RC_FAILED, SO_SENSE_NOT_FOUND, nullptr, nullptr, FS_NAME_AS_GIVEN},
      {"store 0x50 of the name just catalogued", req(sf(SO_KEY_TARGET, {0x51, 0x20, 0x30}), 0,
                                                     ename(SO_NAME_STORE, {"ACME", "NEW", "PKG"})),
       0, 0, nullptr, "ACME.NEW.PKG", FS_NAME_RESOLVE},
      {"decode only with key 0x09: store kind 2, no search",
       req(sf(SO_KEY_DECODER, {0x21, 0x20}), 0, ename(SO_NAME_STORED, {"ACME", "ANY"})), 0, 0, nullptr, "ACME.ANY",
       FS_NAME_REPORT},
      {"store 0x31 to an existing uncompressed entry: reason 1",
       req(sf(SO_KEY_TARGET, {0x31, 0x20, 0x31}), 0x10300000,
           ename(SO_NAME_STORE, {"ACME", "PLAIN", "TXT"})),
       SS_RC_FAILED, SO_SENSE_GENERAL, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t rc = decode(keep(c.object));
    EXPECT_EQ(rc, c.rc) << log();
    if (rc != 0) {
      EXPECT_EQ(dist_.status, 0xC4);
      EXPECT_EQ(sense(), c.sense);
    }
    if (c.fetch) {
      EXPECT_EQ(dotted(decoded_.parm.fetch_name), c.fetch);
    }
    if (c.store) {
      EXPECT_EQ(dotted(decoded_.parm.store_name), c.store);
    }
    // Checked after a refusal too: the store 0x50 of an unknown name ends with FS_NAME_AS_GIVEN
    // even though the decode failed.
    if (c.store_kind) {
      EXPECT_EQ(decoded_.parm.store_kind, c.store_kind);
    }
  }
}

TEST_F(Decoder, AStoreWithADecoderInstructionInFrontIsStoredAsWell) {
  // Another server may put the decoder instruction first: the target
  // instruction is still the one carried out, and a fetch stays a fetch.
  const FS_UFID u = keep(req(cat({sf(SO_KEY_DECODER, {0x21, 0x20}), kStore}), 0,
                             ename(SO_NAME_STORE, {"ACME", "DECODED", "PKG"})));
  ASSERT_EQ(decode(u), 0) << log();
  EXPECT_EQ(ss_carried_instr(tws_)[0], 0x31);
  EXPECT_EQ(decoded_.parm.store_kind, FS_NAME_RESOLVE);
  cat_entry e;
  EXPECT_TRUE(stored("ACME.DECODED.PKG", &e)) << "catalogued as the store asks";
  catalogue("ACME.EDITOR.PKG", 0x10300001);
  ASSERT_EQ(decode(keep(req(kFetch, 0, ename(SO_NAME_FETCH, {"ACME", "EDITOR", "PKG"})))), 0) << log();
  // This decode uses the same tws_ as the store above, so the carried instruction has to be set
  // anew and not kept from that store.
  EXPECT_EQ(ss_carried_instr(tws_)[0], 0x21);
}

// Each table case breaks one rule, so that the sense code points to that rule. The last two parts
// stand outside the table because they need a data file or a damaged object file.
TEST_F(Decoder, BadObjectsGetTheirConditionReports) {
  catalogue("ACME.EDITOR.PKG", 0x10300001);
  // These two entries differ only in the middle token. The ambiguous case sends TWO.A.PKG with
  // kinds 0, 1, 0; kind 1 turns the A into a wildcard, and the search for TWO.*.PKG finds both.
  catalogue("TWO.A.PKG", 0x10300000);
  catalogue("TWO.B.PKG", 0x10300000);
  const Bytes store_names = ename(SO_NAME_STORE, {"ACME", "NEW"});
  const Bytes adaptive = gds(SO_ID_TRANSFORM, sf(0x01, cat({sf(0x01, {1}), sf(0x02, sf(0x01, {2}))})));
  struct Case {
    const char* what;
    Bytes object;
    uint32_t sense;
  } cases[] = {
      {"class variable of length 9",
       cat({gds(SO_ID_REQUEST, kStore), gds(SO_ID_UNIT_1533), gds(SO_ID_UNIT_1536), gds(SO_ID_CLASS, {5, 0x81, 0, 0, 0}),
            gds(SO_ID_NAMES, store_names), tail()}),
       NG_SENSE_LR},
      {"a second 0x1537", req(kStore, 0, store_names, klass(0)), NG_SENSE_SP},
      {"key 0x08 in a request", req(kStore, 0, cat({store_names, ename(SO_NAME_FETCH_BACK, {"A", "B"})})), NG_SENSE_SP},
      {"key 0x09 with 0x04", req(kStore, 0, cat({store_names, ename(SO_NAME_STORED, {"A", "B"})})), NG_SENSE_SP},
      {"adaptive compression", req(kStore, 0, store_names, adaptive), SO_SENSE_ADAPTIVE},
      {"class mismatch", req(kFetch, 0x10300002, ename(SO_NAME_FETCH, {"ACME", "EDITOR", "PKG"})),
       SO_SENSE_NOT_FOUND},
      {"two catalog matches", req(kFetch, 0, cat({ename(SO_NAME_FETCH, {"TWO", "A", "PKG"}),
                                                  sf(SO_NAME_FETCH_KINDS, {0, 1, 0})})),
       SO_SENSE_AMBIGUOUS},
      {"a slash in a name", req(kStore, 0, ename(SO_NAME_STORE, {"ACME", "A/B"})), NG_SENSE_UD},
      {"fetch without a fetch name", req(kFetch, 0, store_names), NG_SENSE_SA},
      {"a bad source instruction", req(cat({sf(SO_KEY_SOURCE, {0x12, 0x20, 0}), sf(SO_KEY_TARGET, {0x31, 0x20, 0x30})}),
                                       0, store_names),
       NG_SENSE_UD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Neighbouring cases expect the same sense code, so a report left from the case before could
    // pass for a new one if the buffer were not cleared.
    std::memset(dist_snacr_, 0, sizeof dist_snacr_);
    EXPECT_EQ(decode(keep(c.object)), SS_RC_FAILED);
    EXPECT_EQ(dist_.status, 0xC4);
    EXPECT_EQ(sense(), c.sense);
    EXPECT_GE(dist_.snacr_len, SO_SNACR_BASIC_LEN);
  }
  EXPECT_TRUE(logged_with("KVXFS021E", {}));
  cat_entry none;
  EXPECT_FALSE(stored("ACME.NEW", &none)) << "no refused object catalogues anything";

  // A text object whose record length passes the limit.
  const Bytes text = gds(SO_ID_DESCRIPTION, sf(0x02, sf(0x01, {0x01, 0xF4})));
  // The allocation size of 4 matches the text "data", which leaves the record length of 0x8000, or
  // 32768, as the reason for the refusal.
  const Bytes records = gds(SO_ID_ALLOCATION, cat({sf(0x08, {0, 0, 0, 0, 0, 0, 0, 4}),
                                                   sf(0x09, cat({sf(0x0A, {2}), sf(0x0B, {0, 0, 0, 0, 0, 0, 0x80, 0})}))}));
  const Bytes object = req(kStore, 0, ename(SO_NAME_STORE, {"ACME", "TEXT"}), cat({text, records}));
  EXPECT_EQ(decode(keep(object, "data", SO_TAIL_LEN)), SS_RC_FAILED);
  EXPECT_EQ(sense(), SO_SENSE_RECORD_LEN);

  // Stored lengths that do not fit the object file.
  FS_UFID u = keep(req(kStore, 0, store_names));
  char path[256];
  ASSERT_EQ(db_ufid_getname(ctx(), &u, nullptr, nullptr, path), 0);
  std::string raw = msg_test::read_file(path);
  // The file loses one byte while the record at its start still holds the old header length: a
  // header of N bytes now has N - 1 behind the record.
  raw.resize(raw.size() - 1);
  msg_test::write_file(path, raw);
  EXPECT_EQ(decode(u), SS_RC_FAILED);
  EXPECT_EQ(sense(), SO_SENSE_FILE);
}

TEST_F(Decoder, StoreWithActOnTargetPassesTheTransformOn) {
  catalogue("ACME.EDITOR.PKG", 0x10300000);
  const Bytes instr = sf(SO_KEY_TARGET, {0x31, 0x20, 0x31});
  const std::string data = "data that stays untouched";
  const FS_UFID u = keep(req(instr, 0, ename(SO_NAME_STORE, {"ACME", "NEW", "PKG"}),
                               gds(SO_ID_ALLOCATION, sf(0x08, {0, 0, 0, 0, 0, 0, 0, uint8_t(data.size())}))),
                           data, SO_TAIL_LEN);
  setenv("ACT_ON_TARGET", "1", 1);
  const uint16_t rc = decode(u, "OTHER");
  // Unset before the first assertion that can return, so a failure does not leave the variable set
  // for later tests in this process.
  unsetenv("ACT_ON_TARGET");
  ASSERT_EQ(rc, 0) << log();
  EXPECT_EQ(msg_test::read_file(data_path_), data);
  // The masks drop the upper digit. The target's transform stays 1 as requested and the source's
  // is 2, while the file itself is unchanged: the transform is left to the destination, OTHER.
  EXPECT_EQ(decoded_.tgt[2] & 0x0F, 1);
  EXPECT_EQ(decoded_.src[2] & 0x0F, 2);
  cat_entry e;
  ASSERT_TRUE(stored("ACME.NEW.PKG", &e));
  EXPECT_EQ(e.caller91, 1);
}

TEST_F(Decoder, HeaderOfSeventyThousandBytesIsReadInTwoParts) {
  Bytes others;
  // Three variables of 23004 bytes with their prefixes make 69012, past the 65535 that a 16-bit
  // length can count, while each single one stays below 32768.
  for (int i = 0; i < 3; ++i) others = cat({others, gds(0x15FE, Bytes(23000, uint8_t(i)))});
  // The names stand before the filler and the closing suffixes after it, so both ends of the
  // header must be read right for the decode to succeed.
  const Bytes object = report(sf(SO_KEY_DECODER, {0x21, 0x20}),
                              cat({gds(SO_ID_UNIT_1533), gds(SO_ID_UNIT_1536),
                                   gds(SO_ID_NAMES, ename(SO_NAME_STORED, {"ACME", "BIG"})), others,
                                   gds(SO_ID_SUFFIX_1536), gds(SO_ID_SUFFIX_1533)}));
  ASSERT_GT(object.size(), 0xFFFFu);
  ASSERT_EQ(decode(keep(object)), 0) << log();
  EXPECT_EQ(dotted(decoded_.parm.store_name), "ACME.BIG");
  EXPECT_EQ(decoded_.parm.store_kind, FS_NAME_REPORT);
}

}  // namespace
