// The encoders of server objects against a server installation with its
// catalog: golden bytes, every object they write parsed by the grammar,
// their refusals, the global names and their token rules, the received-name
// steps, and a store request read back as a stream by the get/store service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/compress.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/tests/fs_testenv.h"
#include "mora/fs/tests/so_samples.h"

namespace {

using so_test::Bytes;

// Where the needle first stands in the hay (its size when nowhere).
size_t find(const Bytes& hay, const Bytes& needle) {
  return size_t(std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) - hay.begin());
}
bool holds(const Bytes& hay, const Bytes& needle) { return find(hay, needle) < hay.size(); }
using so_test::ebc;
// The token's number serves as its key, and the length byte counts itself: token 1 "ACME" is 06 01
// C1 C3 D4 C5. A name with its second token left out therefore shows up as keys 1 and 3.
Bytes tok(uint8_t number, const std::string& s) { return so_test::sf(number, ebc(s)); }
Bytes group(uint8_t key, std::initializer_list<Bytes> tokens) { return so_test::sf(key, so_test::cat(tokens)); }

// The tests fill parm_ by hand, dist_ and snacr_ take the outcome, and stored() reads back what an
// encoder wrote to disk. parm_ keeps its values between calls, so a test that moves on to a
// different request starts with clear_parm().
class Encoders : public fs_test::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(ss_initiate_svr(ctx(), &tws_, "kvxnoss"), 0);
    dist_.snacr = snacr_;
    clear_parm();
  }
  // Sets the kinds explicitly after the zeroing, so that a test names only the kinds it wants
  // sent. The data file and data UFID set by catalogued() are wiped as well; call that afterwards
  // when the request carries data.
  void clear_parm() {
    std::memset(&parm_, 0, sizeof parm_);
    parm_.fetch_kind = parm_.store_kind = parm_.delete_kind = FS_NAME_NONE;
    co_init_glob(ctx(), &parm_.report_name);
  }
  // A name from its tokens as given (no "*" filling).
  dc_glob name(std::vector<std::string_view> tokens) const {
    dc_glob g;
    EXPECT_TRUE(fs_make_glob(tokens, &g));
    return g;
  }
  // A new server object UFID (its file not created yet).
  FS_UFID object_ufid() {
    // Only the UFID is obtained here. The encoder creates the file, which lets
    // object_file_exists() show that a refusal came before any writing.
    FS_UFID u;
    char path[256];
    EXPECT_EQ(db_ufid_get(ctx(), &u, nullptr, nullptr, "S", nullptr, nullptr, path), 0);
    return u;
  }
  // A catalogued file with its data object: classification and content.
  void catalogued(const std::string& dotted, uint32_t classification, const std::string& content) {
    cat_entry e = entry(dotted);
    e.obj_type = classification;
    void* key = &e.glob;
    ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &key, &e, sizeof e), 0);
    char path[256];
    // Beyond the catalog row, this points parm_ at a new data file, so a store request encoded
    // next sends that content.
    ASSERT_EQ(db_ufid_get(ctx(), &parm_.data_ufid, nullptr, nullptr, "D", nullptr, nullptr, path), 0);
    msg_test::write_file(path, content);
    std::strcpy(parm_.data_file, path);
    parm_.data_file_len = uint16_t(std::strlen(path));
  }
  // The object file: its record and header + tail.
  struct Stored {
    GS_OBJ_REC rec{};
    Bytes bytes;
  };
  Stored stored(const FS_UFID& u) const {
    char path[256];
    EXPECT_EQ(db_ufid_getname(ctx(), &u, nullptr, nullptr, path), 0);
    const std::string raw = msg_test::read_file(path);
    Stored s;
    // A file shorter than the record gives an empty result with zero lengths, so comparisons in
    // the test fail instead of the copy reading past the end.
    if (raw.size() < sizeof s.rec) return s;
    std::memcpy(&s.rec, raw.data(), sizeof s.rec);
    s.bytes.assign(raw.begin() + sizeof s.rec, raw.end());
    return s;
  }
  bool object_file_exists(const FS_UFID& u) const {
    char path[256];
    return db_ufid_getname(ctx(), &u, nullptr, nullptr, path) == 0 && std::filesystem::exists(path);
  }
  // Offset 6 is past the report's 4-byte prefix and the length and key of the sense field; the
  // four bytes are read high byte first.
  uint32_t sense() const { return uint32_t(snacr_[6]) << 24 | snacr_[7] << 16 | snacr_[8] << 8 | snacr_[9]; }
  // The names content that ss_enc_name writes for parm_.
  Bytes names(uint16_t* rc, uint16_t store_form = 0) {
    uint8_t* pos = tws_->header;
    // ss_enc_name is called directly here, without an encoder around it, so the distribution
    // record with the condition report buffer has to be attached by hand.
    tws_->dist = &dist_;
    *rc = ss_enc_name(ctx(), tws_, &pos, &parm_, store_form);
    return Bytes(tws_->header, pos);
  }

  SSI_TWS* tws_ = nullptr;
  uint8_t snacr_[32] = {};
  SS_DIST_REC dist_{};
  FS_OBJ_PARM parm_{};
};

TEST_F(Encoders, DeleteRequestHasItsGoldenBytesAndEveryObjectParses) {
  catalogued("ACME.EDITOR", 0x00010002, "data");
  parm_.delete_kind = FS_NAME_RESOLVE;
  parm_.delete_name = glob("ACME.EDITOR");
  uint8_t tgt[3] = {0x41, 0x10, 0x00};
  const FS_UFID del = object_ufid();
  ASSERT_EQ(ss_enc_delete(ctx(), tws_, tgt, &parm_, &dist_, &del), 0);
  const Bytes names = so_test::gds(SO_ID_NAMES, group(SO_NAME_DELETE, {tok(1, "ACME"), tok(2, "EDITOR")}));
  // The lengths count themselves: 00 09 is 4 bytes of prefix plus the 5 of the instruction field,
  // whose own 05 covers length, key and three bytes. 00 0A holds the class 0x00010002 taken from
  // the catalog entry. The names add 20 bytes, so the whole object has 59.
  const Bytes want = so_test::cat({{0x00, 0x09, 0x15, 0x31, 0x05, 0x03, 0x41, 0x10, 0x00},
                                   {0x00, 0x04, 0x15, 0x33},
                                   {0x00, 0x04, 0x15, 0x36},
                                   {0x00, 0x0A, 0x15, 0x37, 0x06, 0x81, 0x00, 0x01, 0x00, 0x02},
                                   names,
                                   {0x00, 0x04, 0x15, 0x42, 0x00, 0x04, 0x15, 0x43, 0x00, 0x04, 0x15, 0x4C}});
  Stored s = stored(del);
  EXPECT_EQ(s.bytes, want);
  EXPECT_EQ(s.rec.header_len, want.size());
  // Without a data object nothing has to stand between header and tail, so the closing variables
  // count as header and the tail length is 0.
  EXPECT_EQ(s.rec.tail_len, 0u);
  EXPECT_EQ(dist_.capacity, SO_CAPACITY_SMALL);
  EXPECT_EQ(so_test::parse(s.bytes).rc, 0);

  // The other encoders: each object parses clean.
  clear_parm();
  parm_.store_kind = FS_NAME_AS_GIVEN;
  parm_.store_name = glob("ACME.EDITOR.&SERVER");
  uint8_t dec[2] = {0x21, 0x20};
  const FS_UFID cm = object_ufid();
  ASSERT_EQ(ss_enc_cm_obj(ctx(), tws_, dec, &parm_, &dist_, &cm, "SRV1", "TGT1", 0x10300000), 0);
  Stored c = stored(cm);
  EXPECT_EQ(so_test::parse(c.bytes).rc, 0);
  EXPECT_TRUE(holds(c.bytes, ebc("SRV1"))) << "&SERVER takes the server name";

  // A fetch request for a name not in the catalog, no record given: the
  // default user algorithm with empty parameters (key 0x02 of one 0 byte).
  clear_parm();
  parm_.fetch_kind = FS_NAME_RESOLVE;
  parm_.fetch_name = glob("ACME.NOWHERE");
  uint8_t src[3] = {0x11, 0x20, 0x01}, tgt2[3] = {0x31, 0x20, 0x00}, dec2[2] = {0x21, 0x20};
  const FS_UFID fetch = object_ufid();
  ASSERT_EQ(ss_enc_x_to_req(ctx(), tws_, src, tgt2, dec2, &parm_, &dist_, &fetch, nullptr), 0);
  Stored f = stored(fetch);
  EXPECT_EQ(so_test::parse(f.bytes).rc, 0);
  // The encoder writes the completed transform byte back into the caller's array: 0x01 became 0x41
  // here, and 0x00 became 0x30 in the target. The low digits stay as they were given.
  EXPECT_EQ(src[2], 0x41);
  EXPECT_EQ(tgt2[2], 0x30);
  // The algorithm name is padded to 12 characters, so its length byte is 0x0E: 12 plus length and
  // key. It is compared as plain characters, not passed through ebc() as the name tokens are.
  Bytes qlonlzw = {0x0E, 0x01};
  for (char ch : std::string("QLONLZW     ")) qlonlzw.push_back(uint8_t(ch));
  qlonlzw.insert(qlonlzw.end(), {0x03, 0x02, 0x00});
  EXPECT_TRUE(holds(f.bytes, qlonlzw));

  // A report of only a condition report ends with 0x154C alone; one with
  // names and user data carries its units.
  clear_parm();
  const Bytes cr = so_test::snacr(SO_SENSE_NOT_FOUND);
  uint8_t dec3[2] = {0x21, 0x30};
  const FS_UFID rpt = object_ufid();
  ASSERT_EQ(ss_enc_rpt_obj(ctx(), tws_, dec3, cr.data(), uint16_t(cr.size()), &parm_, &dist_, &rpt, 0, nullptr,
                           "SRV1", "TGT1"),
            0);
  Stored r = stored(rpt);
  EXPECT_EQ(r.bytes, so_test::report(so_test::sf(SO_KEY_DECODER, {0x21, 0x30}), cr));
  EXPECT_EQ(so_test::parse(r.bytes).rc, 0);
  // Without a condition report as well: the prefix and the suffix alone,
  // which the decoder takes.
  ASSERT_EQ(ss_enc_rpt_obj(ctx(), tws_, dec3, nullptr, 0, &parm_, &dist_, &rpt, 0, nullptr, "SRV1", "TGT1"), 0);
  // The same UFID is used again for the reports that follow; each encode replaces the file's
  // content, so it must be read before the next call.
  const Bytes bare = stored(rpt).bytes;
  EXPECT_EQ(bare, so_test::report(so_test::sf(SO_KEY_DECODER, {0x21, 0x30}), {}));
  // These are 4 bytes of prefix, 4 for the decoder instruction field and 4 for the closing
  // variable.
  EXPECT_EQ(bare.size(), 12u);
  EXPECT_EQ(so_test::parse(bare).rc, 0);
  // User data without names goes without its unit, which would lack the
  // 0x1538 the grammar requires in it; with names it follows them.
  const std::string ssn(16, 's');
  ASSERT_EQ(ss_enc_rpt_obj(ctx(), tws_, dec3, nullptr, 0, &parm_, &dist_, &rpt, uint16_t(ssn.size()), ssn.data(),
                           "SRV1", "TGT1"),
            0);
  // The call succeeds although the user data is left out; only the bytes show it.
  EXPECT_EQ(stored(rpt).bytes, bare);
  parm_.store_kind = FS_NAME_REPORT;
  parm_.store_name = glob("ACME.EDITOR");
  const std::string user(40, 'u');
  ASSERT_EQ(ss_enc_rpt_obj(ctx(), tws_, dec3, nullptr, 0, &parm_, &dist_, &rpt, uint16_t(user.size()), user.data(),
                           "SRV1", "TGT1"),
            0);
  const Bytes named = stored(rpt).bytes;
  EXPECT_TRUE(holds(named, {0x15, 0x38}));
  EXPECT_TRUE(holds(named, Bytes(user.begin(), user.end())));
  EXPECT_LT(find(named, {0x15, 0x38}), find(named, {0x15, 0x39})) << "the names come before the user data";
  EXPECT_EQ(so_test::parse(named).rc, 0);
}

TEST_F(Encoders, StoreRequestReadsBackAsHeaderSegmentsAndTail) {
  std::string content;
  // The 3000 lines come to 61890 bytes. A segment length has 15 bits and so ends at 32767, which
  // forces at least two segments and exercises both prefix sizes.
  for (int i = 0; i < 3000; ++i) content += "catalogued line " + std::to_string(i) + "\n";
  catalogued("ACME.EDITOR.PKG", 0x10300000, content);
  parm_.fetch_kind = parm_.store_kind = FS_NAME_RESOLVE;
  parm_.fetch_name = parm_.store_name = glob("ACME.EDITOR.PKG");
  // Transform digit 0 on both sides sends the file as it is, so data_size can be compared with the
  // content's size.
  uint8_t src[3] = {0x00, 0x10, 0x00}, tgt[3] = {0x31, 0x20, 0x00};
  const FS_UFID obj = object_ufid();
  const std::string user = "user data of the request";
  ASSERT_EQ(ss_encode_object(ctx(), tws_, src, tgt, &parm_, &dist_, &obj, nullptr, uint16_t(user.size()),
                             user.data(), "SRV1", "TGT1", 0),
            0);
  const Stored s = stored(obj);
  ASSERT_EQ(s.rec.data_size, content.size());
  ASSERT_EQ(s.rec.tail_len, SO_TAIL_LEN);
  ASSERT_EQ(s.rec.header_len + s.rec.tail_len, s.bytes.size());
  EXPECT_EQ(so_test::parse(s.bytes).rc, 0) << "header and tail joined, as the decoder parses them";

  GSI_TWS* gs = nullptr;
  ASSERT_EQ(gs_initiate_svr(ctx(), &gs), 0);
  ASSERT_EQ(gs_init_read(ctx(), gs, &obj, 1), 0);
  Bytes stream;
  std::vector<uint8_t> buf(GS_MIN_READ_BUF);
  // The end may be signalled together with the last bytes, so each round appends what it got
  // before the loop looks at the result. The assertion leaves the test on other codes, which would
  // otherwise keep the loop running.
  for (uint16_t rc = 0; rc != GS_RC_EOF;) {
    uint16_t got = 0;
    rc = gs_read(ctx(), gs, buf.data(), uint16_t(buf.size()), &got);
    ASSERT_TRUE(rc == 0 || rc == GS_RC_EOF) << rc;
    stream.insert(stream.end(), buf.begin(), buf.begin() + got);
  }
  gs_term_read(ctx(), gs);
  const Bytes header(s.bytes.begin(), s.bytes.begin() + s.rec.header_len);
  // Needed before the slices below: a shorter stream would make their iterators run outside it.
  ASSERT_GT(stream.size(), header.size() + SO_TAIL_LEN);
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + header.size()), header);
  EXPECT_EQ(Bytes(stream.end() - SO_TAIL_LEN, stream.end()), Bytes(s.bytes.end() - SO_TAIL_LEN, s.bytes.end()));
  // The segments between them carry the file: first prefix 4 bytes, then 2.
  std::string carried;
  size_t at = header.size();
  for (bool first = true, more = true; more; first = false) {
    const uint16_t len = uint16_t(stream[at] << 8 | stream[at + 1]);
    more = len & 0x8000;
    // The length includes its prefix, and its top bit says that another segment follows. A first
    // segment of 0x8404 has 0x404 = 1028 bytes, 1024 of them data; a later 0x0402 also carries
    // 1024 and is the last.
    const size_t prefix = first ? 4 : 2, n = (len & 0x7FFF) - prefix;
    carried.append(stream.begin() + long(at + prefix), stream.begin() + long(at + prefix + n));
    at += prefix + n;
  }
  EXPECT_EQ(carried, content);
  // The segments must end just where the tail begins, with no bytes unaccounted for.
  EXPECT_EQ(at, stream.size() - SO_TAIL_LEN);
}

// Each table case spoils one thing in a store request, and the result tells which: 13 and 14 for a
// missing record or buffer, 20 and 21 for the source and target instructions, 23 for the names, 24
// for the object and 25 for the user data.
TEST_F(Encoders, RefusalsAndTheirResults) {
  catalogued("ACME.EDITOR", 0x00010002, "data");
  const FS_UFID obj = object_ufid();
  const FS_UFID unknown = {0x7FFFFFF0, 1, FM_NONE};
  // The instruction bytes are not const because the encoders may write into them; that is also why
  // the loop takes its cases by plain reference.
  struct Case {
    const char* what;
    uint8_t src[3], tgt[3], dec[2];
    bool no_dist, no_snacr, no_parm, no_names, unknown_ufid;
    uint16_t user_len;
    uint16_t want;
  } cases[] = {
      {"distribution record missing", {0x00, 0x10, 0}, {0x31, 0x20, 0}, {}, true, false, false, false, false, 0, 13},
      {"no condition report buffer", {0x00, 0x10, 0}, {0x31, 0x20, 0}, {}, false, true, false, false, false, 0, 13},
      {"parameter record missing", {0x00, 0x10, 0}, {0x31, 0x20, 0}, {}, false, false, true, false, false, 0, 14},
      {"source instruction 0x20", {0x20, 0x10, 0}, {0x31, 0x20, 0}, {}, false, false, false, false, false, 0, 20},
      {"source transform 3", {0x00, 0x10, 3}, {0x31, 0x20, 0}, {}, false, false, false, false, false, 0, 20},
      {"target exception 3", {0x00, 0x10, 0}, {0x33, 0x20, 0}, {}, false, false, false, false, false, 0, 21},
      {"target report action 0", {0x00, 0x10, 0}, {0x31, 0x00, 0}, {}, false, false, false, false, false, 0, 21},
      {"target instruction 0x70", {0x00, 0x10, 0}, {0x71, 0x20, 0}, {}, false, false, false, false, false, 0, 21},
      {"no names", {0x00, 0x10, 0}, {0x31, 0x20, 0}, {}, false, false, false, true, false, 0, 23},
      {"server object unknown", {0x00, 0x10, 0}, {0x31, 0x20, 0}, {}, false, false, false, false, true, 0, 24},
      {"user data of 7 bytes", {0x00, 0x10, 0}, {0x31, 0x20, 0}, {}, false, false, false, false, false, 7, 25},
      {"user data of 2045 bytes", {0x00, 0x10, 0}, {0x31, 0x20, 0}, {}, false, false, false, false, false, 2045, 25},
  };
  // One buffer of the longest length serves both user data cases, which differ only in the length
  // passed: 7 and 2045 are refused, while the store request in the test above sends 25.
  const std::string user(2045, 'x');
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    FS_OBJ_PARM p = parm_;
    p.fetch_kind = p.store_kind = c.no_names ? FS_NAME_NONE : FS_NAME_RESOLVE;
    p.fetch_name = p.store_name = glob("ACME.EDITOR");
    SS_DIST_REC d{};
    d.snacr = c.no_snacr ? nullptr : snacr_;
    EXPECT_EQ(ss_encode_object(ctx(), tws_, c.src, c.tgt, c.no_parm ? nullptr : &p, c.no_dist ? nullptr : &d,
                               c.unknown_ufid ? &unknown : &obj, nullptr, c.user_len, user.data(), "S", "T", 0),
              c.want);
  }
  // A decoder instruction whose first byte is not 0x21.
  uint8_t bad_dec[2] = {0x22, 0x20};
  parm_.store_kind = FS_NAME_AS_GIVEN;
  parm_.store_name = glob("ACME.EDITOR");
  EXPECT_EQ(ss_enc_cm_obj(ctx(), tws_, bad_dec, &parm_, &dist_, &obj, "S", "T", 0), 22);
  EXPECT_TRUE(logged_with("KVXFS011E", {}));
  // A delete request naming a store name as well: 23 before any file exists.
  const FS_UFID fresh = object_ufid();
  clear_parm();
  parm_.delete_kind = FS_NAME_RESOLVE;
  parm_.store_kind = FS_NAME_AS_GIVEN;
  parm_.delete_name = parm_.store_name = glob("ACME.EDITOR");
  uint8_t tgt[3] = {0x41, 0x10, 0x00};
  EXPECT_EQ(ss_enc_delete(ctx(), tws_, tgt, &parm_, &dist_, &fresh), 23);
  EXPECT_FALSE(object_file_exists(fresh));
  // A delete name not in the catalog.
  parm_.store_kind = FS_NAME_NONE;
  parm_.delete_name = glob("ACME.GONE");
  EXPECT_EQ(ss_enc_delete(ctx(), tws_, tgt, &parm_, &dist_, &fresh), 23);
}

TEST_F(Encoders, NamesFollowTheTokenRules) {
  // names() calls ss_enc_name without an encoder, so the values for &SERVER and &TARGET are set
  // here. The null target_name is what leaves &TARGET without a value in the cases.
  tws_->server_name = "SRV1";
  tws_->target_name = nullptr;
  // The report member picks the rules: ED*TOR refuses a request, while ED?TOR in a report is left
  // out and the encoding goes on. The remaining tokens keep their numbers, so dropping the second
  // of three sends 1 and 3.
  struct Case {
    const char* what;
    uint8_t report;
    uint16_t fetch_kind, store_kind;
    std::vector<std::string_view> fetch, store;
    uint16_t rc;
    Bytes want;
  } cases[] = {
      {"fetch name ending in a lone *: tokens 1 and 2, kinds of three", 0, FS_NAME_RESOLVE, FS_NAME_NONE,
       {"ACME", "EDITOR", "*"}, {}, 0,
       so_test::cat({group(SO_NAME_FETCH, {tok(1, "ACME"), tok(2, "EDITOR")}),
                     so_test::sf(SO_NAME_FETCH_KINDS, {0, 0, 1})})},
      {"&DATE in a request fetch name: left out, kind highest", 0, FS_NAME_RESOLVE, FS_NAME_NONE,
       {"ACME", "EDITOR", "&DATE"}, {}, 0,
       so_test::cat({group(SO_NAME_FETCH, {tok(1, "ACME"), tok(2, "EDITOR")}),
                     so_test::sf(SO_NAME_FETCH_KINDS, {0, 0, 2})})},
      {"&SERVER takes the server name", 0, FS_NAME_NONE, FS_NAME_AS_GIVEN, {}, {"ACME", "&SERVER"}, 0,
       group(SO_NAME_STORE, {tok(1, "ACME"), tok(2, "SRV1")})},
      {"&TARGET without a value is left out", 0, FS_NAME_NONE, FS_NAME_AS_GIVEN, {}, {"ACME", "&TARGET", "X"}, 0,
       group(SO_NAME_STORE, {tok(1, "ACME"), tok(3, "X")})},
      {"* inside a request token: refused", 0, FS_NAME_NONE, FS_NAME_AS_GIVEN, {}, {"ACME", "ED*TOR"},
       SS_RC_FAILED, {}},
      {"? inside a report token: left out", 1, FS_NAME_NONE, FS_NAME_AS_GIVEN, {}, {"ACME", "ED?TOR", "B"}, 0,
       group(SO_NAME_STORE, {tok(1, "ACME"), tok(3, "B")})},
      {"report &DATE without a date flag: left out", 1, FS_NAME_NONE, FS_NAME_REPORT, {}, {"ACME", "&DATE"}, 0,
       group(SO_NAME_STORED, {tok(1, "ACME")})},
      {"a name whose first token is left out: refused", 0, FS_NAME_NONE, FS_NAME_AS_GIVEN, {}, {"&TARGET", "X"},
       SS_RC_FAILED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_parm();
    tws_->report = c.report;
    parm_.fetch_kind = c.fetch_kind;
    parm_.store_kind = c.store_kind;
    if (!c.fetch.empty()) parm_.fetch_name = name(c.fetch);
    if (!c.store.empty()) parm_.store_name = name(c.store);
    // Two cases expect the same sense code, so each must start with a cleared report.
    std::memset(snacr_, 0, sizeof snacr_);
    uint16_t rc = 0;
    const Bytes got = names(&rc);
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_EQ(sense(), SO_SENSE_GENERAL);
    }
  }
  EXPECT_TRUE(logged_with("KVXFS050W", {"ACME.EDITOR"}));
  EXPECT_TRUE(logged_with("KVXFS065E", {"ACME.ED*TOR"}));
  // A server name longer than a token may be cannot go out.
  clear_parm();
  tws_->report = 0;
  // The value has 20 characters. &SERVER passes in the table above, so it is the text put in its
  // place that causes the refusal.
  tws_->server_name = "A_SERVER_NAME_OF_20C";
  parm_.store_kind = FS_NAME_AS_GIVEN;
  parm_.store_name = name({"ACME", "&SERVER"});
  uint16_t rc = 0;
  names(&rc);
  EXPECT_EQ(rc, SS_RC_FAILED);
  // A report's date flags give &DATE and &TIME their values.
  clear_parm();
  tws_->report = 1;
  parm_.store_kind = FS_NAME_REPORT;
  parm_.store_name = name({"ACME", "&DATE", "&TIME"});
  // This value turns on both substitutions; in the table above, a report without a date flag
  // leaves &DATE out. Single digits are padded, so 5 minutes give M05.
  parm_.store_flags = 0x30;
  parm_.fs_date = {2024, 2, 29};
  parm_.fs_time = {13, 5, 9, 0};
  const Bytes got = names(&rc);
  ASSERT_EQ(rc, 0);
  // "Y2024M02D29" and "H13M05S09" in the network code page.
  Bytes date = {0xE8, 0xF2, 0xF0, 0xF2, 0xF4, 0xD4, 0xF0, 0xF2, 0xC4, 0xF2, 0xF9};
  Bytes time = {0xC8, 0xF1, 0xF3, 0xD4, 0xF0, 0xF5, 0xE2, 0xF0, 0xF9};
  EXPECT_EQ(got, group(SO_NAME_STORED, {tok(1, "ACME"), so_test::sf(2, date), so_test::sf(3, time)}));
}

TEST_F(Encoders, ReceivedNamesArePreparedMergedAndMatched) {
  // Kinds 1, 2 and 3 become "*" whatever their text; values get their kinds.
  uint8_t kinds[DC_GLOB_TOKENS];
  // Here 0xFF marks a kind as not given. Where the call recognises a value it fills the kind in,
  // as the fifth token shows below, so the array is reset before the second name.
  std::memset(kinds, 0xFF, sizeof kinds);
  kinds[1] = FS_TK_WILD, kinds[2] = FS_TK_HIGH, kinds[3] = FS_TK_LOW;
  dc_glob out;
  // 2024 has a 29 February and 2023 has not, so the second name has the shape of a date but fails
  // as one.
  const dc_glob received = name({"ACME", "X", "Y", "Z", "Y2024M02D29"}), bad = name({"ACME", "Y2023M02D29"});
  ASSERT_EQ(ss_expand_name(ctx(), &received, &out, kinds), 0);
  EXPECT_EQ(dotted(out), "ACME.*.*.*.Y2024M02D29");
  EXPECT_EQ(kinds[4], FS_TK_DATE_VAL);
  std::memset(kinds, 0xFF, sizeof kinds);
  EXPECT_EQ(ss_expand_name(ctx(), &bad, &out, kinds), FS_RC_BAD_DATE);

  // Merged: as many tokens as B, A's where it has them.
  dc_glob merged;
  const dc_glob a = name({"NEW", "V2"}), b = name({"OLD", "V1", "PKG"});
  // NEW and V2 replace OLD and V1; the third token exists only in B, so PKG comes from there.
  ASSERT_EQ(ss_merge_names(ctx(), &a, &b, &merged), 0);
  EXPECT_EQ(dotted(merged), "NEW.V2.PKG");
  const std::string t16(16, 'T');
  // The inputs have 50 and 22 characters with their dots. Merged they give four tokens of 16, or
  // 67 with the dots, so the limit is applied to the result.
  const dc_glob long_a = name({t16, t16, t16}), long_b = name({"A", "B", "C", t16});
  EXPECT_EQ(ss_merge_names(ctx(), &long_a, &long_b, &merged), FS_RC_TOO_LONG);

  // Matched against entries written with &SERVER and &TARGET.
  put("ACME.&SERVER.PKG");
  put("OTHER.&TARGET.PKG");
  // This pair differs only in the symbol. When the server and the target have the same name,
  // TWICE.SRV1.PKG fits both entries, and neither is chosen.
  put("TWICE.&SERVER.PKG");
  put("TWICE.&TARGET.PKG");
  struct Case {
    const char* what;
    const char *server, *target;
    std::vector<std::string_view> received;
    uint16_t rc;
    const char* matched;
  } cases[] = {
      {"server name in a &SERVER place", "SRV1", "TGT1", {"ACME", "SRV1", "PKG"}, 0, "ACME.&SERVER.PKG"},
      {"target name in a &TARGET place", "SRV1", "TGT1", {"OTHER", "TGT1", "PKG"}, 0, "OTHER.&TARGET.PKG"},
      {"one name for both: &TARGET counts for the server", "SRV1", "SRV1", {"OTHER", "SRV1", "PKG"}, 0,
       "OTHER.&TARGET.PKG"},
      {"two entries fit: no match", "SRV1", "SRV1", {"TWICE", "SRV1", "PKG"}, FS_RC_NO_MATCH, nullptr},
      {"no token holds either name", "SRV1", "TGT1", {"ACME", "ELSE", "PKG"}, FS_RC_NO_MATCH, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tws_->server_name = c.server;
    tws_->target_name = c.target;
    // Kinds of 0 make the received tokens plain text, so a match has to come from the &SERVER and
    // &TARGET places in the entries.
    uint8_t k[DC_GLOB_TOKENS] = {};
    cat_entry found{};
    uint16_t di = 0, ti = 0;
    const dc_glob received_name = name(c.received);
    EXPECT_EQ(ss_match_names(ctx(), tws_, &received_name, k, 0, &found, &di, &ti), c.rc);
    if (c.matched) {
      EXPECT_EQ(dotted(found.glob), c.matched);
    }
  }
}

}  // namespace
