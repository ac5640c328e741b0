// Request records: trees of root, function, fan-out, domain, target and
// vector records listed under every filter the types accept, the latest
// recursion of a request, and the purge of one recursion's tree, whole or
// not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "mora/db/db_attach.h"
#include "mora/db/db_corr.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_request.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/rf/rf_record.h"

namespace {

namespace fs = std::filesystem;
using db_req_test::add_target;
using db_req_test::read_list;

// All ones in the sequence or recursion number of a filter means any number, as "*" does in its
// text fields.
constexpr uint32_t kAnySeq = 0xFFFFFFFF;
constexpr uint16_t kAnyRec = 0xFFFF;

// The head fields of one request record (or of a filter).
struct Head {
  // One flat form for the six record types. Fields that a type lacks must stay empty in the
  // records put into the tree, because read_head leaves them empty and id() compares them too.
  int32_t db_id;
  std::string user, server;
  uint32_t seq;
  uint16_t rec;
  std::string subreq, fan_rgn, fan_ren, dest, target;

  // The record's identity as the list shows it.
  std::string id() const {
    // The type comes first, so records of different types with equal names still have different
    // identities.
    return std::to_string(db_id) + "/" + user + "/" + server + "/" + std::to_string(seq) + "/" +
           std::to_string(rec) + "/" + subreq + "/" + fan_rgn + "." + fan_ren + "/" + dest + "/" + target;
  }
};

size_t struct_size(int32_t db_id) {
  switch (db_id) {
    case DB_RQR: return sizeof(DB_REQ);
    case DB_RQF: return sizeof(DB_SUBREQ);
    case DB_FAN: return sizeof(rhdb_fanout);
    case DB_RQD: return sizeof(DB_SERVER_SUBREQ);
    case DB_RQT: return sizeof(DB_TARGET_SUBREQ);
    default: return sizeof(rhdb_qvector);
  }
}

// Writes no terminator: make_struct starts from zeroed bytes, so a shorter text ends by itself. A
// text of the full width has no zero at all, which is why get_text stops at the width.
void put_text(uint8_t* at, const std::string& s, size_t width) {
  std::memcpy(at, s.data(), std::min(s.size(), width));
}
std::string get_text(const uint8_t* at, size_t width) {
  return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), width));
}

// A structure of the head's type with the head filled in.
std::vector<uint8_t> make_struct(const Head& h) {
  // The types share the layout up to byte 88: user at 0, server at 16, sequence number at 80,
  // recursion at 84. From byte 104 on the meaning depends on the type: a fan-out has two names of
  // 8 bytes there, domain and target records have the destination of 64 bytes, followed in target
  // records by the target at 168.
  std::vector<uint8_t> b(struct_size(h.db_id));
  put_text(&b[0], h.user, 16);
  put_text(&b[16], h.server, 64);
  std::memcpy(&b[80], &h.seq, 4);
  std::memcpy(&b[84], &h.rec, 2);
  if (h.db_id != DB_RQR) put_text(&b[88], h.subreq, 16);
  if (h.db_id == DB_FAN) {
    put_text(&b[104], h.fan_rgn, 8);
    put_text(&b[112], h.fan_ren, 8);
  }
  if (h.db_id == DB_RQD || h.db_id == DB_RQT) put_text(&b[104], h.dest, 64);
  if (h.db_id == DB_RQT) put_text(&b[168], h.target, 64);
  return b;
}

// The reverse of make_struct; an offset changed in one has to be changed in the other.
Head read_head(int32_t db_id, const std::vector<uint8_t>& b) {
  Head h{db_id, get_text(&b[0], 16), get_text(&b[16], 64), 0, 0, "", "", "", "", ""};
  std::memcpy(&h.seq, &b[80], 4);
  std::memcpy(&h.rec, &b[84], 2);
  if (db_id != DB_RQR) h.subreq = get_text(&b[88], 16);
  if (db_id == DB_FAN) {
    h.fan_rgn = get_text(&b[104], 8);
    h.fan_ren = get_text(&b[112], 8);
  }
  if (db_id == DB_RQD || db_id == DB_RQT) h.dest = get_text(&b[104], 64);
  if (db_id == DB_RQT) h.target = get_text(&b[168], 64);
  return h;
}

// A record with a body of its own, so that a round trip shows the body too.
std::vector<uint8_t> make_record(const Head& h) {
  std::vector<uint8_t> b = make_struct(h);
  switch (h.db_id) {
    case DB_RQR: std::strcpy(reinterpret_cast<DB_REQ*>(b.data())->req_text, ("root of " + h.user).c_str()); break;
    // Index 511 lies far into the block, so a copy that stops early loses the byte and shows in
    // the round trip.
    case DB_RQF: reinterpret_cast<DB_SUBREQ*>(b.data())->rh_block[511] = 0x5A; break;
    case DB_FAN: {
      auto* f = reinterpret_cast<rhdb_fanout*>(b.data());
      // The length decides how much of the block is stored, so it has to agree with the three
      // bytes copied next.
      f->fan_blk_len = 3;
      std::memcpy(f->fan_blk, "xyz", 3);
      break;
    }
    case DB_RQD: std::strcpy(reinterpret_cast<DB_SERVER_SUBREQ*>(b.data())->dom_text, "domain"); break;
    // The test of the deleted target looks for this value again, to tell the stored body from a
    // filled buffer.
    case DB_RQT: reinterpret_cast<DB_TARGET_SUBREQ*>(b.data())->report.type = 0xFFFF; break;
    default: {
      auto* v = reinterpret_cast<rhdb_qvector*>(b.data());
      v->vector_len = 4;
      std::memcpy(v->vectors, "vvvv", 4);
    }
  }
  return b;
}

class RequestTest : public db_test::DbTest {
 protected:
  // Keys hold the table numbers of servers and targets instead of their names, so these four must
  // be configured before a record that names them can be put.
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(add_target(ctx(), "srv1", "NET1", "SRV1", true), 0);
    ASSERT_EQ(add_target(ctx(), "srv2", "NET2", "SRV2", true), 0);
    ASSERT_EQ(add_target(ctx(), "trg1", "NET2", "TRG1"), 0);
    ASSERT_EQ(add_target(ctx(), "trg2", "NET2", "TRG2"), 0);
  }

  void put(const Head& h) {
    std::vector<uint8_t> rec = make_record(h);
    // The structure serves as its own key: the key is built from the head fields at its start. A
    // new record answers 0, a replaced one would answer DBE_REPLACED and fail here.
    void* key = rec.data();
    ASSERT_EQ(db_put(ctx(), h.db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0) << h.id();
    // Reached only when the put succeeded, so tree_ lists just what the database holds.
    tree_.push_back(h);
  }

  // One recursion of a request with its functions; each function gets a
  // domain, two targets, a fan-out and a vector record.
  void put_request(const std::string& user, uint32_t seq, uint16_t rec, const std::vector<std::string>& funcs,
                   const std::string& dest = "srv2") {
    // A request makes one root and six records per function, so two functions give 13.
    put({DB_RQR, user, "srv1", seq, rec, "", "", "", "", ""});
    for (const auto& f : funcs) {
      put({DB_RQF, user, "srv1", seq, rec, f, "", "", "", ""});
      put({DB_RQD, user, "srv1", seq, rec, f, "", "", dest, ""});
      put({DB_RQT, user, "srv1", seq, rec, f, "", "", dest, "trg1"});
      put({DB_RQT, user, "srv1", seq, rec, f, "", "", dest, "trg2"});
      put({DB_FAN, user, "srv1", seq, rec, f, "NETA", "SRV" + f, "", ""});
      put({DB_RQV, user, "srv1", seq, rec, f, "", "", "", ""});
    }
  }

  void put_tree() {
    // The data is chosen so that a filter can go wrong visibly: alice and alfred share the prefix
    // "al" while bob does not, alice has two recursions of request 1, and alfred has another
    // destination. Together these are 13 + 7 + 7 + 7 = 34 records.
    put_request("alice", 1, 0, {"F1", "F2"});
    put_request("alice", 1, 1, {"F1"});
    put_request("bob", 2, 0, {"G1"});
    put_request("alfred", 3, 0, {"F1"}, "srv1");
  }

  std::set<std::string> listed(const Head& filter, uint16_t* init_rc) {
    std::vector<uint8_t> f = make_struct(filter);
    // Rejected filters come through here too: their lists must also end with DBE_END_OF_LIST,
    // whatever the init answered.
    uint16_t end_rc = 0;
    auto recs = read_list(ctx(), filter.db_id, f.data(), struct_size(filter.db_id), init_rc, &end_rc);
    EXPECT_EQ(end_rc, DBE_END_OF_LIST);
    // A set, so the order in which the list returns the records does not count.
    std::set<std::string> ids;
    for (const auto& r : recs) ids.insert(read_head(filter.db_id, r).id());
    return ids;
  }

  // The model that expected results are computed from; a delete in a test does not change it.
  std::vector<Head> tree_;
};

// What a filter selects, told field by field.
bool text_matches(const std::string& filter, const std::string& value) {
  // "*" takes any text, "al*" takes alice and alfred, and a text without a star at its end must be
  // equal.
  if (filter == "*") return true;
  if (!filter.empty() && filter.back() == '*') return value.rfind(filter.substr(0, filter.size() - 1), 0) == 0;
  return filter == value;
}
bool fan_matches(const std::string& filter, const std::string& value) {
  if (filter.find('*') == std::string::npos) return filter == value;
  // Drops the last character and compares the rest as a prefix, so the star has to stand at the
  // end, as it does in filters_of. A lone "*" leaves an empty prefix, which fits any name.
  return value.rfind(filter.substr(0, filter.size() - 1), 0) == 0;
}
bool selects(const Head& f, const Head& r) {
  // A field that the type lacks is skipped, not compared: filters_of fills in "F1" even for roots,
  // whose own field is empty.
  return f.db_id == r.db_id && text_matches(f.user, r.user) && text_matches(f.server, r.server) &&
         (f.seq == kAnySeq || f.seq == r.seq) && (f.rec == kAnyRec || f.rec == r.rec) &&
         (f.db_id == DB_RQR || text_matches(f.subreq, r.subreq)) &&
         (f.db_id != DB_FAN || (fan_matches(f.fan_rgn, r.fan_rgn) && fan_matches(f.fan_ren, r.fan_ren))) &&
         ((f.db_id != DB_RQD && f.db_id != DB_RQT) || text_matches(f.dest, r.dest)) &&
         (f.db_id != DB_RQT || text_matches(f.target, r.target));
}

// Every filter mask that a type lists, built from one record of the tree:
// the fields whose bit is set become wild ("*" or all ones); in a second
// variant the first wild text field in key order is a prefix followed by "*".
std::vector<Head> filters_of(int32_t db_id) {
  struct Kind {
    int32_t db_id;
    std::vector<uint16_t> masks;
  };
  // Apart from 0, most masks grow from the end of the key. For DB_RQF 16 frees the function, 24
  // also the recursion, 28 the sequence number, 30 the user and 31 the source server, which lists
  // the whole type. 31 for DB_RQD and 63 for DB_RQT leave just the last field given, which is the
  // destination or the target; these lists use an alternate key.
  static const Kind kinds[] = {
      {DB_RQR, {15, 0, 8, 12, 14}},
      {DB_RQF, {31, 0, 16, 24, 28, 30}},
      {DB_RQV, {31, 0, 16, 24, 28, 30}},
      {DB_FAN, {415, 0, 256, 384, 400, 408, 412, 414}},
      {DB_RQD, {63, 31, 0, 32, 48, 56, 60, 62}},
      {DB_RQT, {127, 63, 0, 64, 96, 112, 120, 124, 126}},
  };
  std::vector<Head> out;
  for (const Kind& k : kinds) {
    if (k.db_id != db_id) continue;
    for (uint16_t m : k.masks) {
      // These are names that put_request gives to alice's first recursion, so with mask 0 the
      // filter finds exactly one record of each type.
      Head h{db_id, "alice", "srv1", 1, 0, "F1", "NETA", "SRVF1", "srv2", "trg1"};
      if (m & DB_FLT_SRC) h.server = "*";
      if (m & DB_FLT_USER) h.user = "*";
      if (m & DB_FLT_SEQ) h.seq = kAnySeq;
      if (m & DB_FLT_REC) h.rec = kAnyRec;
      if (m & DB_FLT_SUBREQ) h.subreq = "*";
      if (m & DB_FLT_FAN_RGN) h.fan_rgn = "*";
      if (m & DB_FLT_FAN_REN) h.fan_ren = "*";
      if (m & DB_FLT_DOMAIN) h.dest = "*";
      if (m & DB_FLT_TARGET) h.target = "*";
      out.push_back(h);
      // The first wild field in key order may be a prefix when it is a text;
      // whole and alternate-key lists (source server wild) take none.
      Head p = h;
      if (m & DB_FLT_SRC) continue;
      // Mask 14 of DB_RQR becomes user "al*" with any numbers, which selects three roots: two of
      // alice and one of alfred. Where a number is the first wild field, as in mask 28, there is
      // no text to shorten, and a wild destination or target gets no prefix variant either.
      if (m & DB_FLT_USER) p.user = "al*";
      else if (m & (DB_FLT_SEQ | DB_FLT_REC)) continue;
      else if (m & DB_FLT_SUBREQ) p.subreq = "F*";
      else if (m & DB_FLT_FAN_RGN) p.fan_rgn = "NE*";
      else if (m & DB_FLT_FAN_REN) p.fan_ren = "SRVF*";
      else continue;
      out.push_back(p);
    }
  }
  return out;
}

// The wild fields of a filter as a mask, and the filters that are no filters.
TEST(FilterMask, WildFieldsAndInvalidFilters) {
  // The installation is declared before the task, so it also outlives it.
  msg_test::Install inst;
  msg_test::Task task;
  struct Case {
    Head filter;
    uint16_t mask;
  };
  // A star at the end of the user or the function counts as wild, so "al*" with any recursion
  // gives 2 + 8 = 0x0A. A star inside these fields, or a prefix in server, destination or target,
  // makes the filter invalid. The fan-out names are treated differently: "N*T" still sets its bit,
  // and with "*" beside it the mask is 0x80 + 0x100 = 0x180.
  const Case cases[] = {
      {{DB_RQR, "alice", "srv1", 1, 0, "", "", "", "", ""}, 0},
      {{DB_RQR, "*", "*", kAnySeq, kAnyRec, "", "", "", "", ""}, 0x0F},
      {{DB_RQR, "al*", "srv1", 1, kAnyRec, "F*x", "", "", "", ""}, 0x0A},  // rqr has no subreq_id
      {{DB_RQF, "alice", "srv1", 1, 0, "F*", "", "", "", ""}, 0x10},
      {{DB_RQF, "alice", "srv1", 1, 0, "F*x", "", "", "", ""}, DB_FLT_INVALID},
      {{DB_RQF, "a*ce", "srv1", 1, 0, "F1", "", "", "", ""}, DB_FLT_INVALID},
      {{DB_RQF, "alice", "s*", 1, 0, "F1", "", "", "", ""}, DB_FLT_INVALID},
      {{DB_FAN, "alice", "srv1", 1, 0, "F1", "N*T", "*", "", ""}, 0x180},
      {{DB_RQD, "alice", "srv1", 1, 0, "F1", "", "", "*", ""}, 0x20},
      {{DB_RQD, "alice", "srv1", 1, 0, "F1", "", "", "s*", ""}, DB_FLT_INVALID},
      {{DB_RQT, "*", "*", kAnySeq, kAnyRec, "*", "", "", "*", "*"}, 0x7F},
      {{DB_RQT, "alice", "srv1", 1, 0, "F1", "", "", "srv2", "t*"}, DB_FLT_INVALID},
      {{DB_RQV, "alice", "srv1", kAnySeq, 0, "F1", "", "", "", ""}, 0x04},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = make_struct(c.filter);
    EXPECT_EQ(chk_filter_req(task.ctx(), f.data(), c.filter.db_id), c.mask) << c.filter.id();
  }
}

TEST_F(RequestTest, EveryListedFilterSelectsExactlyTheMatchingRecords) {
  put_tree();
  for (int32_t db_id : {DB_RQR, DB_RQF, DB_FAN, DB_RQD, DB_RQT, DB_RQV}) {
    for (const Head& f : filters_of(db_id)) {
      std::set<std::string> expected;
      // The expected set comes from selects over the model, without using the database, so the two
      // ways of selecting check each other.
      for (const Head& r : tree_)
        if (selects(f, r)) expected.insert(r.id());
      // A start value that fails the check below unless the init code is really handed back.
      uint16_t init_rc = 0xDEAD;
      EXPECT_EQ(listed(f, &init_rc), expected) << "filter " << f.id();
      EXPECT_EQ(init_rc, 0) << "filter " << f.id();
    }
  }
}

TEST_F(RequestTest, RejectedFiltersGiveAnEmptyList) {
  put_tree();
  // Some of these masks are valid in another form. Mask 24 of DB_RQF is listed with "*" but not
  // with "F*", since the wild recursion lies before the function in the key and a prefix behind it
  // cannot bound the search. Mask 18 is 2 + 16: user and function wild, with given numbers between
  // them.
  const Head rejected[] = {
      {DB_RQF, "*", "srv1", 1, 0, "F*", "", "", "", ""},          // mask 18 is not listed
      {DB_RQF, "alice", "srv1", 1, kAnyRec, "F*", "", "", "", ""},  // a prefix behind a wild number
      {DB_RQR, "al*", "*", kAnySeq, kAnyRec, "", "", "", "", ""}, // whole list with a user prefix
      {DB_RQR, "alice", "sr*", 1, 0, "", "", "", "", ""},         // source server prefix
      {DB_RQF, "a*e", "srv1", 1, 0, "F1", "", "", "", ""},        // "*" inside the user
      {DB_RQT, "*", "*", kAnySeq, kAnyRec, "*", "", "", "*", "nosuch"},  // unknown target
      {DB_RQD, "alice", "nosuch", 1, 0, "F1", "", "", "srv2", ""},       // unknown source server
      {DB_RQD, "alice", "srv1", 1, 0, "F1", "", "", "sr*", ""},          // destination prefix
      {DB_FAN, "alice", "srv1", 1, 0, "F1", "NE*", "SRVF1", "", ""},     // network name wild, target name given
  };
  for (const Head& f : rejected) {
    uint16_t init_rc = 0;
    EXPECT_TRUE(listed(f, &init_rc).empty()) << f.id();
    EXPECT_EQ(init_rc, DBE_BAD_SELECTION) << f.id();
  }
}

// The start key and match length that the list initialisers set.
TEST_F(RequestTest, ListBlocksHoldTheSelection) {
  struct Case {
    Head filter;
    uint16_t key_no, key_match;
  };
  // key_match is the number of leading key bytes that must be equal. It is 32 for a full request,
  // 48 with the function, 64 with the fan-out names, 68 with the destination and 72 with the
  // target. A prefix counts its own characters: "F2*" gives 32 + 2 = 34, "NET*" 48 + 3 = 51, and
  // "ali*" 8 + 3 = 11, as the user starts at byte 8. Lists by destination or target alone use key
  // 2 or 3 and match no bytes.
  const Case cases[] = {
      {{DB_RQR, "alice", "srv1", 1, 0, "", "", "", "", ""}, 1, 32},
      {{DB_RQF, "alice", "srv1", 1, 0, "F1", "", "", "", ""}, 1, 48},
      {{DB_RQF, "alice", "srv1", 1, 0, "F2*", "", "", "", ""}, 1, 34},
      {{DB_RQF, "ali*", "srv1", kAnySeq, kAnyRec, "*", "", "", "", ""}, 1, 11},
      {{DB_FAN, "alice", "srv1", 1, 0, "F1", "NETA", "SRVF1", "", ""}, 1, 64},
      {{DB_FAN, "alice", "srv1", 1, 0, "F1", "NET*", "*", "", ""}, 1, 51},
      {{DB_RQD, "alice", "srv1", 1, 0, "F1", "", "", "srv2", ""}, 1, 68},
      {{DB_RQD, "alice", "srv1", 1, 0, "F1", "", "", "*", ""}, 1, 64},
      {{DB_RQD, "*", "*", kAnySeq, kAnyRec, "*", "", "", "srv2", ""}, 2, 0},
      {{DB_RQT, "alice", "srv1", 1, 0, "F1", "", "", "srv2", "trg1"}, 1, 72},
      {{DB_RQT, "*", "*", kAnySeq, kAnyRec, "*", "", "", "*", "trg2"}, 3, 0},
      {{DB_RQV, "*", "*", kAnySeq, kAnyRec, "*", "", "", "", ""}, 1, 4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = make_struct(c.filter);
    // Filled with 0xEE so that a field the init leaves unset cannot look right by chance.
    std::vector<uint8_t> block(db_list_cb_len(UR_KEY_LEN), 0xEE);
    ASSERT_EQ(db_init_list(ctx(), c.filter.db_id, f.data(), block.data(), static_cast<uint32_t>(block.size())), 0)
        << c.filter.id();
    auto* cb = reinterpret_cast<DB_LIST_CB*>(block.data());
    EXPECT_EQ(cb->key_no, c.key_no) << c.filter.id();
    EXPECT_EQ(cb->key_match, c.key_match) << c.filter.id();
    EXPECT_EQ(cb->key_len, UR_KEY_LEN);
    EXPECT_EQ(cb->init_ok, 1);
    if (c.filter.fan_rgn == "NET*") {
      // The star itself must not get into the start key. Comparing four bytes includes the zero
      // that follows the prefix.
      EXPECT_EQ(std::memcmp(cb->start_key + 48, "NET\0", 4), 0);
    }
  }
}

TEST_F(RequestTest, ListBlockMustHoldTheKey) {
  std::vector<uint8_t> f = make_struct({DB_RQR, "*", "*", kAnySeq, kAnyRec, "", "", "", "", ""});
  std::vector<uint8_t> block(db_list_cb_len(UR_KEY_LEN), 0xEE);
  // One byte less than the 332 that are accepted below. The refusal must come before anything is
  // written, which the first byte shows.
  EXPECT_EQ(db_init_list(ctx(), DB_RQR, f.data(), block.data(), 331), DBE_SMALL_LIST);
  EXPECT_EQ(block[0], 0xEE);
  EXPECT_EQ(db_init_list(ctx(), DB_RQR, f.data(), block.data(), 332), 0);
}

TEST_F(RequestTest, RecordsRoundTripWithTheirBodies) {
  put_tree();
  for (const Head& h : tree_) {
    std::vector<uint8_t> want = make_record(h);
    // The fill differs from zero, so bytes that db_get leaves unwritten show up in the comparison
    // of the whole structure.
    std::vector<uint8_t> got(want.size(), 0xCC);
    void* key = want.data();
    ASSERT_EQ(db_get(ctx(), h.db_id, 0, &key, got.data(), static_cast<uint32_t>(got.size())), 0) << h.id();
    if (h.db_id == DB_FAN) {
      // The fan-out block is stored as far as its length says.
      EXPECT_EQ(std::memcmp(got.data(), want.data(), offsetof(rhdb_fanout, fan_blk) + 3), 0) << h.id();
    } else if (h.db_id == DB_RQV) {
      EXPECT_EQ(std::memcmp(got.data(), want.data(), offsetof(rhdb_qvector, vectors) + 4), 0) << h.id();
    } else {
      EXPECT_EQ(got, want) << h.id();
    }
  }
  // A second put of the same key replaces the record and says so, and the second delete finds
  // nothing.
  Head again = tree_.front();
  std::vector<uint8_t> rec = make_record(again);
  void* key = rec.data();
  EXPECT_EQ(db_put(ctx(), again.db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), DBE_REPLACED);
  EXPECT_EQ(db_del(ctx(), again.db_id, 0, &key), 0);
  EXPECT_EQ(db_get(ctx(), again.db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), DBE_NOT_FOUND);
  EXPECT_EQ(db_del(ctx(), again.db_id, 0, &key), DBE_NOT_FOUND);
}

TEST_F(RequestTest, UnknownServerStopsTheKey) {
  // The source server is known and the destination is not, so the key cannot be built, and the put
  // stops with the code for a bad target.
  std::vector<uint8_t> rec = make_record({DB_RQD, "alice", "srv1", 1, 0, "F1", "", "", "nosuch", ""});
  void* key = rec.data();
  EXPECT_EQ(db_put(ctx(), DB_RQD, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), DBE_BAD_TARGET);
}

TEST_F(RequestTest, LatestRecursionOfARequest) {
  // The recursions are stored out of order, so the last one written, 1, differs from the highest,
  // 5, which is the one wanted.
  put_request("alice", 1, 0, {});
  put_request("alice", 1, 5, {});
  put_request("alice", 1, 1, {});
  put_request("alice", 7, 0, {});
  req_id id{};
  std::strcpy(id.user, "alice");
  std::strcpy(id.server, "srv1");
  id.seq_no = 1;
  // The recursion number passed in does not limit the search: the answer is 5 although 0 is given.
  id.recursion_no = 0;
  DB_REQ root{};
  ASSERT_EQ(db_get_lst_rec(ctx(), &id, &root, sizeof root), 0);
  EXPECT_EQ(root.id.recursion_no, 5);
  EXPECT_STREQ(root.req_text, "root of alice");

  req_id only{};
  // With a buffer of the size of a req_id the call returns the identity alone.
  ASSERT_EQ(db_get_lst_rec(ctx(), &id, &only, sizeof only), 0);
  EXPECT_EQ(only.recursion_no, 5);
  EXPECT_EQ(only.seq_no, 1u);

  // A search by key lands next to a neighbour here, request 1 or 7, and must not take it for the
  // one asked for. Number 8 lies behind the last root of alice.
  id.seq_no = 2;  // between two requests that have roots
  EXPECT_EQ(db_get_lst_rec(ctx(), &id, &root, sizeof root), DBE_NOT_FOUND);
  id.seq_no = 8;
  EXPECT_EQ(db_get_lst_rec(ctx(), &id, &root, sizeof root), DBE_NOT_FOUND);
}

// The correlator record of one function of a request.
DB_SNA_CORR corr_of(const std::string& user, uint32_t seq, uint16_t rec, const std::string& func) {
  // Only the key fields are filled in; put_corr adds the rest before storing.
  DB_SNA_CORR c{};
  std::strcpy(c.id.user, user.c_str());
  std::strcpy(c.id.server, "srv1");
  c.id.seq_no = seq;
  c.id.recursion_no = rec;
  std::strcpy(c.subreq_id, func.c_str());
  return c;
}

// Stored directly, with a correlator of its own.
void put_corr(CO_CTX ctx, const std::string& user, uint32_t seq, uint16_t rec, const std::string& func,
              uint32_t sna_seq) {
  DB_SNA_CORR c = corr_of(user, seq, rec, func);
  std::strcpy(c.sna_origin, "ORIGIN");
  c.sna_date = {2026, 12, 16};
  c.sna_seq = sna_seq;
  void* key = &c;
  ASSERT_EQ(db_put(ctx, DB_COO, 0, &key, &c, sizeof c), 0);
}

bool has_corr(CO_CTX ctx, const std::string& user, uint32_t seq, uint16_t rec, const std::string& func) {
  DB_SNA_CORR c = corr_of(user, seq, rec, func);
  void* key = &c;
  // The result is read into the structure that supplied the key. Failures of another kind also
  // count as absent here, since the answer is just whether the read gave 0.
  return db_get(ctx, DB_COO, 0, &key, &c, sizeof c) == 0;
}

req_id request(const std::string& user, uint32_t seq, uint16_t rec) {
  req_id id{};
  std::strcpy(id.user, user.c_str());
  std::strcpy(id.server, "srv1");
  id.seq_no = seq;
  id.recursion_no = rec;
  return id;
}

TEST_F(RequestTest, PurgeRemovesOneRecursionWithItsCorrelators) {
  put_tree();
  put_corr(ctx(), "alice", 1, 0, "F1", 11);
  put_corr(ctx(), "alice", 1, 0, "F2", 12);
  put_corr(ctx(), "alice", 1, 1, "F1", 13);
  // Recursion 1 of the same request is the nearest neighbour in the key, so it shows whether the
  // purge stops at the right place.
  req_id id = request("alice", 1, 0);
  ASSERT_EQ(db_del_rq_tree(ctx(), &id), 0);
  EXPECT_TRUE(logged("KVXDB142I"));

  for (const Head& h : tree_) {
    std::vector<uint8_t> rec = make_struct(h);
    void* key = rec.data();
    // Of the 34 records 13 must be gone and the other 21 must still be readable.
    uint16_t want = h.user == "alice" && h.seq == 1 && h.rec == 0 ? DBE_NOT_FOUND : 0;
    EXPECT_EQ(db_get(ctx(), h.db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), want) << h.id();
  }
  EXPECT_FALSE(has_corr(ctx(), "alice", 1, 0, "F1"));
  EXPECT_FALSE(has_corr(ctx(), "alice", 1, 0, "F2"));
  EXPECT_TRUE(has_corr(ctx(), "alice", 1, 1, "F1"));
  // The tree has no root any more, so a repeated purge reports a missing request and logs a
  // failure.
  EXPECT_EQ(db_del_rq_tree(ctx(), &id), DBE_NOT_FOUND);
  EXPECT_TRUE(logged("KVXDB143E"));
}

TEST_F(RequestTest, DeletingAFunctionTakesItsCorrelator) {
  put_request("bob", 2, 0, {"G1", "G2"});
  put_corr(ctx(), "bob", 2, 0, "G1", 21);
  std::vector<uint8_t> f1 = make_struct({DB_RQF, "bob", "srv1", 2, 0, "G1", "", "", "", ""});
  std::vector<uint8_t> f2 = make_struct({DB_RQF, "bob", "srv1", 2, 0, "G2", "", "", "", ""});
  void* k1 = f1.data();
  void* k2 = f2.data();
  // Deleting the function through the ordinary record API has to remove the correlator as well,
  // not just the purge.
  EXPECT_EQ(db_del(ctx(), DB_RQF, 0, &k1), 0);
  EXPECT_FALSE(has_corr(ctx(), "bob", 2, 0, "G1"));
  EXPECT_EQ(db_del(ctx(), DB_RQF, 0, &k2), 0);  // no correlator: still success
}

// A purge whose fourth function record cannot be deleted (another process
// holds its record lock) deletes no record of the tree; the correlators of
// the functions deleted before it are gone.
TEST_F(RequestTest, FailedPurgeLeavesTheTreeWhole) {
  put_request("carol", 4, 0, {"F1", "F2", "F3", "F4", "F5"});
  for (uint32_t i = 1; i <= 5; ++i) put_corr(ctx(), "carol", 4, 0, "F" + std::to_string(i), 40 + i);
  std::vector<Head> tree = tree_;
  end_task();

  // The locker creates this file once it holds the lock. Starting the purge earlier could let it
  // pass F4 before the lock is there.
  const auto ready = dir() / "locked";
  pid_t locker = start_child([&](CO_CTX c) {
    std::vector<uint8_t> f4 = make_struct({DB_RQF, "carol", "srv1", 4, 0, "F4", "", "", "", ""});
    uint8_t key[UR_KEY_LEN];
    uint8_t* cursor = key;
    uint32_t space = UR_KEY_LEN;
    const uint32_t len = static_cast<uint32_t>(int_key_len[DB_RQF]);
    if (dbr_in(c, 1, DB_RQF)) return 1;
    // The three steps run in this order, and a failure skips the rest: build the internal key of
    // F4, position the file on it, lock the record found there. The lock must outlast dbr_out
    // below, so the process stays alive in pause() until it is killed.
    int rc = unprs_ur_key(c, DB_RQF, nullptr, &cursor, f4.data(), &space, &len) ||
             db_locate(c, db_tcb(c)->userreq, key, KEY_EQ) || dlock(db_tcb(c)->userreq->cfile);
    dbr_out(c, 1, DB_RQF, 0);
    if (rc) return 2;
    msg_test::hand_over_file(ready, "x");
    ::pause();
    return 0;
  });
  ASSERT_TRUE(wait_file(ready));

  // A failed EXPECT in a child process would not reach the parent's test result, so the child
  // reports by exit code: 1 for a purge that succeeded, 2 for a missing record, 3 and 4 for
  // correlators in the wrong state.
  int rc = in_child([&](CO_CTX c) {
    req_id id = request("carol", 4, 0);
    if (db_del_rq_tree(c, &id) == 0) return 1;
    // All 31 records must be readable, including F1 to F3, whose deletion has to be undone after
    // F4 fails.
    for (const Head& h : tree) {
      std::vector<uint8_t> rec = make_struct(h);
      void* key = rec.data();
      if (db_get(c, h.db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size()))) return 2;
    }
    // Functions are purged in key order: F1 to F3 went with their correlators.
    for (const char* f : {"F1", "F2", "F3"})
      if (has_corr(c, "carol", 4, 0, f)) return 3;
    // The purge stopped at F4, so its correlator and that of F5 were not touched.
    if (!has_corr(c, "carol", 4, 0, "F4") || !has_corr(c, "carol", 4, 0, "F5")) return 4;
    return 0;
  });
  ::kill(locker, SIGKILL);
  wait_child(locker);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(logged("KVXDB143E"));
}

// A request file whose blocks are damaged answers the I/O code, never "no
// such request", and the purge says it failed; the log says which file,
// which block and what is wrong.
TEST_F(RequestTest, DamagedRequestFileIsAFailureNotAMissingRequest) {
  put_request("dave", 9, 0, {"F1"});
  end_task();
  const fs::path file = db_dir() / "userreq";
  // The damage is done after the task that wrote the records has ended, and a new process then
  // meets it when it reads the file.
  scribble_blocks(file);
  int rc = in_child([&](CO_CTX c) {
    req_id id = request("dave", 9, 0);
    DB_REQ root{};
    // DBE_NOT_FOUND would be wrong here, as a caller would take the request for one that never
    // existed.
    if (db_get_lst_rec(c, &id, &root, sizeof root) != DBE_IO_ERROR) return 1;
    if (db_del_rq_tree(c, &id) != DBE_IO_ERROR) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(logged("KVXDB143E"));
  // Checks the text up to the block number and the reason after it; the number itself is left
  // open.
  EXPECT_TRUE(logged("KVXDB151E: The database file " + file.string() + " is damaged at block "));
  EXPECT_TRUE(logged(": implausible node header."));
}

// A target deleted from the configuration leaves its records under a
// number the table no longer names: not reached by name and passed over by
// the lists, they are found and rewritten by that number, and only they.
TEST_F(RequestTest, ARecordOfADeletedTargetIsRewrittenByItsStoredNumber) {
  put_request("alice", 1, 0, {"F1", "F2"});
  // The numbers must be read before the delete, because afterwards the name trg1 no longer leads
  // to one.
  const uint32_t gone = trg_test::number(ctx(), "trg1"), kept = trg_test::number(ctx(), "trg2");
  ASSERT_NE(gone, 0u);
  ASSERT_EQ(trg_test::del(ctx(), "trg1"), 0);
  // F2 has a record for trg1 too, under the same stored number, so naming F1 here also tests that
  // the search stays within one function.
  std::vector<uint8_t> head = make_struct({DB_RQT, "alice", "srv1", 1, 0, "F1", "", "", "srv2", "trg1"});
  std::vector<uint8_t> rec(sizeof(DB_TARGET_SUBREQ), 0xCC);
  void* key = head.data();
  ASSERT_EQ(db_get(ctx(), DB_RQT, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), DBE_BAD_TARGET);
  // A list of the function's targets passes it over and goes on to its end.
  uint16_t init_rc = 0;
  const Head kept_head{DB_RQT, "alice", "srv1", 1, 0, "F1", "", "", "srv2", "trg2"};
  EXPECT_EQ(listed({DB_RQT, "alice", "srv1", 1, 0, "F1", "", "", "srv2", "*"}, &init_rc),
            std::set<std::string>{kept_head.id()});

  // The number goes both ways: 0 starts the search, and the call sets it to the number of the
  // record found. Passed in again, it continues behind that record, which gives DBE_END_OF_LIST
  // further down.
  uint32_t number = 0;
  ASSERT_EQ(db_get_rqt_gone(ctx(), head.data(), &number, rec.data(), static_cast<uint32_t>(rec.size())), 0);
  EXPECT_EQ(number, gone);
  // The identity includes the target name, so the record still says trg1 although the table does
  // not.
  EXPECT_EQ(read_head(DB_RQT, rec).id(), read_head(DB_RQT, head).id());
  auto* t = reinterpret_cast<DB_TARGET_SUBREQ*>(rec.data());
  EXPECT_EQ(t->report.type, 0xFFFF);  // the stored body
  // Two fields of the body change and the head stays, so the put by number must replace the same
  // record, as DBE_REPLACED shows.
  t->report.type = 1;
  std::strcpy(t->report.text, "failed");
  ASSERT_EQ(db_put_rqt_gone(ctx(), number, rec.data(), static_cast<uint32_t>(rec.size())), DBE_REPLACED);

  std::vector<uint8_t> again(rec.size(), 0);
  uint32_t from = 0;
  ASSERT_EQ(db_get_rqt_gone(ctx(), head.data(), &from, again.data(), static_cast<uint32_t>(again.size())), 0);
  EXPECT_EQ(again, rec);
  // trg2 is configured and F2's record lies under another function.
  EXPECT_EQ(db_get_rqt_gone(ctx(), head.data(), &from, again.data(), static_cast<uint32_t>(again.size())),
            DBE_END_OF_LIST);

  // A number that is still configured is refused, as such a record can be reached by name. One
  // under which nothing is stored gives DBE_NOT_FOUND: this put rewrites records and adds none.
  const struct {
    uint32_t number;
    uint16_t rc;
  } refused[] = {{kept, DBE_BAD_TARGET}, {gone + 100, DBE_NOT_FOUND}};
  for (const auto& c : refused)
    EXPECT_EQ(db_put_rqt_gone(ctx(), c.number, rec.data(), static_cast<uint32_t>(rec.size())), c.rc) << c.number;
  // F9 was never stored, so even the right number must not create a record for it, and a search
  // for it ends at once.
  std::vector<uint8_t> other = make_struct({DB_RQT, "alice", "srv1", 1, 0, "F9", "", "", "srv2", ""});
  EXPECT_EQ(db_put_rqt_gone(ctx(), gone, other.data(), static_cast<uint32_t>(other.size())), DBE_NOT_FOUND);
  // The variable may still hold the place of the last search, so it is set back to start from the
  // beginning.
  from = 0;
  EXPECT_EQ(db_get_rqt_gone(ctx(), other.data(), &from, again.data(), static_cast<uint32_t>(again.size())),
            DBE_END_OF_LIST);
}

}  // namespace
