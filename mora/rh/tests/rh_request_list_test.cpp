// 'LS' over the request-handler database: request records page by page in
// the database's own order, the build rules of the request filters, the
// matchers, and the narrowing of callers who may see only their own
// requests.
#include <memory>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "mora/db/db_request.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/rh/list_filters.h"
#include "mora/rh/tests/rh_lists_env.h"
#include "mora/rq/rq_rhdb.h"

namespace {

using namespace rh_test;

// Drives the list call from three sides: whole lists fetched through a session, the filter
// builders called directly, and the two matchers for time and request type called directly. The
// list tests store requests with put_request, fetch them with all, and reduce each record to a
// short id text, so that order, duplicates and gaps show in one comparison. A record and a
// selection share the same key offsets, which is why Sel::put and head must change together.
// db_list reads the same records through the database layer and serves as the expected answer for
// the order.
constexpr uint16_t kBlockLen = 29696;

// One request recursion with one function "F1" on server ws1 and targets.
struct Req {
  // Tests fill this struct both by position, as {"ALICE", 5, 1} for user, sequence and recursion,
  // and by field name, which C++ accepts only in declaration order. Moving a field therefore
  // breaks or silently changes the test data.
  std::string user{};
  uint32_t seq;
  uint16_t rec = 0;
  uint16_t type = 1;
  uint32_t flags = 0;
  uint16_t status = 0x40;
  uint16_t level = 0;
  std::string app = "GUI";
  // One target record is stored per name, so a request with the default list adds two target
  // records but one record of each other type.
  std::vector<std::string> targets = {"T1", "T3"};
};

// A request selection with the match-all values.
struct Sel {
  std::string user = "*", origin = "*";
  // In a request's selection 0 stands for any sequence number. The database filter uses 0xFFFFFFFF
  // for that instead, so expected filters must spell the value out.
  uint32_t seq = 0;
  // 0xFFFF takes every recursion, while 0 asks for the last one only.
  uint16_t rec = 0xFFFF;
  std::string subreq = "*", server = "*", target = "*";
  uint16_t status = 0, level = 0, type = 0;
  std::string object = "*", app = "*";
  // Writes only the named fields and leaves the bytes between them alone, so the buffer must be
  // zeroed beforehand where its contents are compared.
  void put(uint8_t* s) const {
    bytes::field_put(reinterpret_cast<char*>(s), 16, user);
    bytes::field_put(reinterpret_cast<char*>(s + 16), 64, origin);
    bytes::store32le(s + 80, seq);
    bytes::store16le(s + 84, rec);
    bytes::field_put(reinterpret_cast<char*>(s + 88), 16, subreq);
    bytes::field_put(reinterpret_cast<char*>(s + 104), 64, server);
    bytes::field_put(reinterpret_cast<char*>(s + 168), 64, target);
    // These four bytes and the four at 244 are the times of the time window, where 0xFF means no
    // time given. The dates at 232 and 240 are not written; zeros there complete the pattern of
    // the "no bounds" case in TimeWindowBoundsAreInclusive.
    std::memset(s + 236, 0xFF, 4);
    std::memset(s + 244, 0xFF, 4);
    bytes::store16le(s + 252, status);
    bytes::store16le(s + 254, level);
    bytes::store16le(s + 256, type);
    bytes::field_put(reinterpret_cast<char*>(s + 258), 256, object);
    bytes::field_put(reinterpret_cast<char*>(s + 514), 64, app);
  }
};

// Fixture that stores requests directly in the database and reads them back, either through a
// session's list call or through the database's own list.
class RequestList : public ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    // A skip in the base class only leaves the base SetUp, so without this test the set-up would
    // go on after a skip.
    if (IsSkipped()) return;
    // A user whose own name looks like a pattern, needed to show that the name is compared
    // literally when the caller is limited to own requests.
    add_user("R*", "", "RQV", 3, true, {});
  }

  // The record starts with its key, so one pointer serves as key and as data. A failed assertion
  // leaves only this helper; the calling test carries on.
  void put(int32_t db_id, std::vector<uint8_t>& rec) {
    void* key = rec.data();
    ASSERT_EQ(db_put(ctx(), db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0) << db_id;
  }
  // Builds a zeroed record with the key fields its type has: the root key stops at the recursion,
  // the function name follows for the other types, and the server for domain and target records.
  // The target name is added by put_request.
  std::vector<uint8_t> head(int32_t db_id, size_t size, const Req& r) {
    std::vector<uint8_t> b(size);
    bytes::field_put(reinterpret_cast<char*>(b.data()), 16, r.user);
    bytes::field_put(reinterpret_cast<char*>(b.data() + 16), 64, "ws1");
    bytes::store32le(b.data() + 80, r.seq);
    bytes::store16le(b.data() + 84, r.rec);
    if (db_id != DB_RQR) bytes::field_put(reinterpret_cast<char*>(b.data() + 88), 16, "F1");
    if (db_id == DB_RQD || db_id == DB_RQT) bytes::field_put(reinterpret_cast<char*>(b.data() + 104), 64, "ws1");
    return b;
  }
  // Stores one root, one domain and one function record and one record per target, all with the
  // same status. The error level goes only into the root and target records, so a test of levels
  // must list one of those types.
  void put_request(const Req& r) {
    auto root = head(DB_RQR, sizeof(DB_REQ), r);
    bytes::store16le(root.data() + rhdb_root::type, r.type);
    bytes::field_put(reinterpret_cast<char*>(root.data() + rhdb_root::object_name), 256, "ACME.TOOL.REF.1");
    // The year is stored low byte first: 0xEA, 0x07 is 0x07EA, which is 2026.
    const uint8_t when[8] = {0xEA, 0x07, 6, 15, 12, 30, 0, 0};  // 2026-06-15 12:30:00
    std::memcpy(root.data() + rhdb_root::sched, when, sizeof when);
    bytes::field_put(reinterpret_cast<char*>(root.data() + 3400), 16, r.app);
    bytes::store32le(root.data() + rhdb_root::request_flags, r.flags);
    bytes::store16le(root.data() + rhdb_root::status, r.status);
    bytes::store16le(root.data() + rhdb_root::error_level, r.level);
    put(DB_RQR, root);
    auto dom = head(DB_RQD, sizeof(DB_SERVER_SUBREQ), r);
    bytes::store16le(dom.data() + rhdb_domain::status, r.status);
    put(DB_RQD, dom);
    for (const std::string& t : r.targets) {
      auto trg = head(DB_RQT, sizeof(DB_TARGET_SUBREQ), r);
      bytes::field_put(reinterpret_cast<char*>(trg.data() + 168), 64, t);
      bytes::store16le(trg.data() + rhdb_target::status, r.status);
      bytes::store16le(trg.data() + rhdb_target::error_level, r.level);
      put(DB_RQT, trg);
    }
    auto fn = head(DB_RQF, sizeof(DB_SUBREQ), r);
    bytes::store16le(fn.data() + rhdb_funct::type, r.type);
    bytes::store32le(fn.data() + rhdb_funct::request_flags, r.flags);
    bytes::store16le(fn.data() + rhdb_funct::status, r.status);
    put(DB_RQF, fn);
  }

  // Builds the first request of a list. The default flag value 1 starts the list, and all()
  // changes it to 2 to fetch the following pages.
  static Bytes ls(uint32_t h, uint16_t type, const Sel& s, uint16_t count, uint16_t flags = 1) {
    Bytes b = block(RB_LIST_ENTRIES, kBlockLen, h);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(b.data() + RB_LS_COUNT, count);
    bytes::store16le(b.data() + RB_LS_TYPE, type);
    // The client states the record length; all() reads it back as the step from one record to the
    // next.
    bytes::store16le(b.data() + RB_LS_ENTRY_LEN, static_cast<uint16_t>(ls_record_size(type)));
    s.put(b.data() + RB_LS_SELECT);
    return b;
  }
  // "user/seq/rec[/target]" of a record.
  static std::string id(const uint8_t* r, uint16_t type) {
    // Origin, function and server are left out because head gives every record the same ones, so
    // they could not tell two records apart.
    std::string s = std::string(bytes::field_get(reinterpret_cast<const char*>(r), 16)) + "/" +
                    std::to_string(bytes::load32le(r + 80)) + "/" + std::to_string(bytes::load16le(r + 84));
    if (type == DB_RQT) s += "/" + std::string(bytes::field_get(reinterpret_cast<const char*>(r + 168), 64));
    return s;
  }
  // Every record of a list in pages of `page`; the last call's code.
  std::vector<std::string> all(uint32_t h, uint16_t type, const Sel& s, uint16_t page, uint16_t* last,
                               CO_CTX c = nullptr, size_t* calls = nullptr) {
    std::vector<std::string> out;
    Bytes b = ls(h, type, s, page);
    // Taken from the request before the first call, so the step does not depend on what an answer
    // leaves in the block.
    const uint16_t len = u16(b, RB_LS_ENTRY_LEN);
    for (size_t n = 1; n < 500; ++n) {
      *last = call(b, c);
      // Holds for empty pages too: with a count of 0 the length to send is just RB_LS_ENTRIES.
      EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), RB_LS_ENTRIES + len * u16(b, RB_LS_COUNT));
      // Records are collected before the code is looked at, so those delivered together with a
      // final code are not lost.
      for (uint16_t i = 0; i < u16(b, RB_LS_COUNT); ++i) out.push_back(id(b.data() + RB_LS_ENTRIES + i * len, type));
      // Any code but 0 ends the loop, an end of list as well as a refusal. The caller must check
      // *last to tell them apart.
      if (*last != 0) {
        if (calls) *calls = n;
        return out;
      }
      // Only the flags are rewritten. Everything else, the count included, goes back as the
      // previous answer left it.
      bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
    }
    // Reached after 499 calls that all returned 0. It turns a list that never ends into a failure
    // rather than a hanging test.
    ADD_FAILURE() << "the list does not end";
    return out;
  }
  // The database's own list of the same type under a filter, read to its end.
  std::vector<std::string> db_list(uint16_t type, const Sel& s) {
    std::vector<uint8_t> filter(RB_LS_SELECT_LEN);
    Sel any = s;
    // Translates the request's "any sequence" into the database's, on a copy, so the caller's
    // selection stays usable for the list call.
    if (any.seq == 0) any.seq = 0xFFFFFFFF;
    any.put(filter.data());
    uint16_t init = 0, end = 0;
    std::vector<std::string> out;
    for (const auto& r : db_req_test::read_list(ctx(), type, filter.data(), ls_record_size(type), &init, &end))
      out.push_back(id(r.data(), type));
    // Both codes are checked here so that a read broken off early cannot pass as a complete
    // expected list.
    EXPECT_EQ(init, 0);
    EXPECT_EQ(end, DBE_END_OF_LIST);
    return out;
  }
};

TEST_F(RequestList, RecordsComeOnceEachInTheDatabasesOrderWhateverThePage) {
  for (uint32_t seq = 1; seq <= 8; ++seq) put_request({"ALICE", seq});
  for (uint32_t seq = 1; seq <= 3; ++seq) put_request({"LADM", seq});
  const uint32_t h = user_session("LADM");
  for (uint16_t type : {uint16_t{DB_RQR}, uint16_t{DB_RQF}, uint16_t{DB_RQD}, uint16_t{DB_RQT}}) {
    const std::vector<std::string> expected = db_list(type, Sel{});
    // 8 requests of ALICE and 3 of LADM make 11 records per type, and two targets each make 22
    // target records.
    ASSERT_EQ(expected.size(), type == DB_RQT ? 22u : 11u);
    // Neither 11 nor 22 divides by 6, so the last page is a partial one: 6 and 5 records, or 6, 6,
    // 6 and 4.
    for (uint16_t page : {1, 6}) {
      uint16_t last = 0;
      size_t calls = 0;
      EXPECT_EQ(all(h, type, Sel{}, page, &last, nullptr, &calls), expected) << type << " by " << page;
      EXPECT_EQ(last, RB_NO_MORE);
      if (page == 1) {
        // With one record a page, the last record still comes with code 0 and only a further,
        // empty call reports the end: 12 calls for 11 records, 23 for 22.
        EXPECT_EQ(calls, expected.size() + 1) << type;
      }
    }
  }
}

TEST_F(RequestList, CallersWithoutTheRightSeeOnlyTheirOwnRequests) {
  // RQX is there to be left out: it matches both RQ* and R*, so it would appear if a limited
  // caller's pattern were applied as given.
  for (const char* user : {"ALICE", "RQV", "R*", "RQX"}) put_request({user, 1});
  struct Case {
    std::string caller;
    Sel sel;
    uint16_t rc;
    std::vector<std::string> ids;
  };
  // A limited caller asking for a pattern gets the own requests within it, but naming another user
  // exactly is refused with RB_RC_NOT_AUTH instead of giving an empty list. LADM's row shows the
  // key order, in which R* comes before RQV because '*' sorts before letters.
  const std::vector<Case> cases = {
      {"LADM", {.origin = "ws1"}, RB_NO_MORE, {"ALICE/1/0", "R*/1/0", "RQV/1/0", "RQX/1/0"}},
      {"RQV", {.origin = "ws1"}, RB_NO_MORE, {"RQV/1/0"}},
      {"RQV", {.user = "RQ*", .origin = "ws1"}, RB_NO_MORE, {"RQV/1/0"}},
      {"RQV", {.user = "ALICE", .origin = "ws1"}, RB_RC_NOT_AUTH, {}},
      // A name with a wild card is no pattern for others' requests.
      {"R*", {.origin = "ws1"}, RB_NO_MORE, {"R*/1/0"}},
      {"R*", {.user = "R*", .origin = "ws1"}, RB_NO_MORE, {"R*/1/0"}},
      // Under any origin the scan stays wide and only the caller's own pass.
      {"RQV", {}, RB_NO_MORE, {"RQV/1/0"}},
      {"R*", {}, RB_NO_MORE, {"R*/1/0"}},
  };
  for (const Case& c : cases) {
    // The session is opened and listed in a task of its own, which ends before the next caller's
    // turn.
    CO_CTX t = new_task("rhrqown");
    const uint32_t h = user_session(c.caller, t);
    uint16_t last = 0;
    EXPECT_EQ(all(h, DB_RQR, c.sel, 10, &last, t), c.ids) << c.caller << " " << c.sel.user;
    EXPECT_EQ(last, c.rc) << c.caller << " " << c.sel.user;
    coi_term_task(t, 0);
  }
}

TEST_F(RequestList, BuildRulesNarrowTheScanOnlyBehindExactFields) {
  put_request({"ALICE", 5, 1});
  // With recursions 1 and 2 stored under sequence 5, a selection of recursion 0 has to be turned
  // into 2. Sequence 6 has no record, so the same selection there ends with RB_NO_MORE.
  put_request({"ALICE", 5, 2});
  put_group("G", {"T1"});
  char owner[64] = {};  // the server that serves T1
  // The expected server of T1 is looked up, because the builder adds it to the filter when a
  // target stands behind exact fields.
  ASSERT_EQ(db_get_srv(ctx(), "T1", owner), 0);
  struct Case {
    const char* what;
    uint16_t type;
    Sel sel;
    uint16_t rc;
    Sel db;  // the database filter expected
  };
  // For user, origin, sequence, recursion and function, a field narrows the scan only while those
  // it depends on are exact: a wild origin drops the user and the recursion as well. A server or
  // target behind an open id works the other way round, as it alone stays in the filter and user
  // and origin are dropped. A group never reaches the filter as a target name; its row expects the
  // target left at "*".
  const std::vector<Case> cases = {
      {"wild origin", DB_RQR, {.user = "ALICE", .origin = "ws*", .seq = 5, .rec = 1}, 0, {.seq = 0xFFFFFFFF}},
      {"wild user", DB_RQR, {.user = "AL*", .origin = "ws1", .seq = 5}, 0, {.origin = "ws1", .seq = 0xFFFFFFFF}},
      {"any sequence", DB_RQR, {.user = "ALICE", .origin = "ws1"}, 0,
       {.user = "ALICE", .origin = "ws1", .seq = 0xFFFFFFFF}},
      {"exact recursion", DB_RQR, {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1}, 0,
       {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1}},
      {"the last recursion", DB_RQR, {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 0}, 0,
       {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 2}},
      {"the last of none", DB_RQR, {.user = "ALICE", .origin = "ws1", .seq = 6, .rec = 0}, RB_NO_MORE, {}},
      {"exact function", DB_RQF, {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1, .subreq = "F1"}, 0,
       {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1, .subreq = "F1"}},
      {"function behind an open id", DB_RQF, {.user = "ALICE", .origin = "ws1", .subreq = "F1"}, 0,
       {.user = "ALICE", .origin = "ws1", .seq = 0xFFFFFFFF}},
      {"server behind an open id", DB_RQD, {.user = "ALICE", .origin = "ws1", .server = "ws1"}, 0,
       {.seq = 0xFFFFFFFF, .server = "ws1"}},
      {"server behind exact fields", DB_RQD,
       {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1, .subreq = "F1", .server = "ws1"}, 0,
       {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1, .subreq = "F1", .server = "ws1"}},
      {"a group as target", DB_RQT, {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1, .subreq = "F1", .target = "G"},
       0, {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1, .subreq = "F1"}},
      {"a target behind exact fields: its server", DB_RQT,
       {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1, .subreq = "F1", .target = "T1"}, 0,
       {.user = "ALICE", .origin = "ws1", .seq = 5, .rec = 1, .subreq = "F1", .server = owner, .target = "T1"}},
      {"a target behind an open id", DB_RQT, {.user = "ALICE", .origin = "ws1", .target = "T1"}, 0,
       {.seq = 0xFFFFFFFF, .target = "T1"}},
  };
  for (const Case& c : cases) {
    auto lcb = std::make_unique<LS_LCB>();
    // The members pointer must start as null, since it is tested below to see whether the builder
    // allocated a list.
    std::memset(lcb.get(), 0, sizeof *lcb);
    // All three buffers start as zeros, so bytes between the fields that nobody writes compare
    // equal.
    std::vector<uint8_t> sel(RB_LS_SELECT_LEN), got(RB_LS_SELECT_LEN), want(RB_LS_SELECT_LEN);
    c.sel.put(sel.data());
    const LS_FILTER_ROW& row = ls_filter_row(c.type);
    ASSERT_NE(row.build, nullptr);
    EXPECT_EQ(row.build(ctx(), lcb.get(), got.data(), sel.data()), c.rc) << c.what;
    // Freed before the return code is looked at, so a member list is released for failing cases
    // too.
    if (lcb->members) co_free_int(ctx(), lcb->members, "test");
    // After a code other than 0 there is no filter to compare, so the db column of such a row is
    // not used.
    if (c.rc != 0) continue;
    c.db.put(want.data());
    // The key fields: user, origin, sequence, recursion, subrequest, server, target.
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 232), std::vector<uint8_t>(want.begin(), want.begin() + 232))
        << c.what;
  }
}

TEST_F(RequestList, MatchersOfTheSecondaryFields) {
  put_request({"ALICE", 10, 1});
  put_request({"ALICE", 10, 2});
  // The highest of three recursions, so the "last recursion" case must give 10/3 and leave out
  // 10/1 and 10/2. Sequence 11 has recursion 0 alone and still counts as its own last one.
  put_request({"ALICE", 10, 3});
  put_request({"ALICE", 11});
  put_request({.user = "ALICE", .seq = 12, .status = 0x400, .level = 0});
  // The status is 0x1, yet this request is the one found by mask 0x400 with level 3, while request
  // 12 with status 0x400 and level 0 is not. The mask is thus no plain bit test; the level has a
  // part in it.
  put_request({.user = "ALICE", .seq = 13, .status = 0x1, .level = 3});
  // Has no record for T1, the only member of group G, so listing it by that group must give
  // nothing.
  put_request({.user = "ALICE", .seq = 14, .status = 0x2, .level = 0, .targets = {"T3"}});
  put_group("G", {"T1"});
  const uint32_t h = user_session("LADM");
  struct Case {
    const char* what;
    uint16_t type;
    Sel sel;
    std::vector<std::string> ids;
  };
  // The scan filter does not hold the group, so its rows show the matcher at work: request 13 has
  // records for T1 and T3, and only T1 is a member of G.
  const std::vector<Case> cases = {
      {"the last recursion", DB_RQR, {.origin = "ws1", .rec = 0},
       {"ALICE/10/3", "ALICE/11/0", "ALICE/12/0", "ALICE/13/0", "ALICE/14/0"}},
      {"status mask 0x400 with level 3", DB_RQR, {.status = 0x400, .level = 3}, {"ALICE/13/0"}},
      {"status mask 0x400 with level 0", DB_RQR, {.status = 0x400}, {"ALICE/12/0"}},
      {"status mask 0x2", DB_RQR, {.status = 0x2}, {"ALICE/14/0"}},
      {"a group as target", DB_RQT, {.user = "ALICE", .origin = "ws1", .seq = 14, .rec = 0xFFFF, .target = "G"}, {}},
      {"a group as target, members only", DB_RQT, {.user = "ALICE", .origin = "ws1", .seq = 13, .target = "G"},
       {"ALICE/13/0/T1"}},
      {"a target pattern", DB_RQT, {.user = "ALICE", .origin = "ws1", .seq = 13, .target = "T*"},
       {"ALICE/13/0/T1", "ALICE/13/0/T3"}},
      {"target records by status", DB_RQT, {.status = 0x1}, {"ALICE/13/0/T1", "ALICE/13/0/T3"}},
      {"an application id", DB_RQR, {.seq = 0, .app = "CLI"}, {}},
  };
  for (const Case& c : cases) {
    uint16_t last = 0;
    EXPECT_EQ(all(h, c.type, c.sel, 20, &last), c.ids) << c.what;
    // A selection that matches nothing ends like any other list, with RB_NO_MORE and no error.
    EXPECT_EQ(last, RB_NO_MORE) << c.what;
  }
}

TEST_F(RequestList, TimeWindowBoundsAreInclusive) {
  // Record: 2026-06-15 12:30:00.
  const uint8_t rec[8] = {0xEA, 0x07, 6, 15, 12, 30, 0, 0};
  struct Case {
    const char* what;
    // Four parts of four bytes: earliest date, earliest time, latest date, latest time. A date of
    // zeros and a time of 0xFF bytes mean that part is not given.
    uint8_t window[16];
    uint16_t pass;
  };
  constexpr uint8_t N = 0xFF;
  // With a date given, date and time count as one moment: a lower bound of June 14, 23:00 passes
  // the record of June 15, 12:30, although 23:00 is the later time of day. Without a date the time
  // of day is compared alone, so a latest time of 12:00 rejects 12:30.
  const std::vector<Case> cases = {
      {"no bounds", {0, 0, 0, 0, N, N, N, N, 0, 0, 0, 0, N, N, N, N}, 1},
      {"before: same date, no time", {0, 0, 0, 0, N, N, N, N, 0xEA, 7, 6, 15, N, N, N, N}, 1},
      {"before: same date and time", {0, 0, 0, 0, N, N, N, N, 0xEA, 7, 6, 15, 12, 30, 0, 99}, 1},
      {"before: a second earlier", {0, 0, 0, 0, N, N, N, N, 0xEA, 7, 6, 15, 12, 29, 59, 0}, 0},
      {"before: a day earlier", {0, 0, 0, 0, N, N, N, N, 0xEA, 7, 6, 14, 23, 0, 0, 0}, 0},
      {"before: time alone", {0, 0, 0, 0, N, N, N, N, 0, 0, 0, 0, 12, 0, 0, 0}, 0},
      {"after: same date and time", {0xEA, 7, 6, 15, 12, 30, 0, 0, 0, 0, 0, 0, N, N, N, N}, 1},
      {"after: a second later", {0xEA, 7, 6, 15, 12, 30, 1, 0, 0, 0, 0, 0, N, N, N, N}, 0},
      {"after: a day earlier, later time", {0xEA, 7, 6, 14, 23, 0, 0, 0, 0, 0, 0, 0, N, N, N, N}, 1},
      {"after: time alone", {0, 0, 0, 0, 12, 30, 0, 0, 0, 0, 0, 0, N, N, N, N}, 1},
      {"between", {0xEA, 7, 6, 1, N, N, N, N, 0xEA, 7, 6, 30, N, N, N, N}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(rb_match_time_window(ctx(), rec, c.window), c.pass) << c.what;
}

TEST_F(RequestList, RequestTypeFilters) {
  struct Case {
    uint16_t filter, type;
    uint32_t flags;
    uint16_t pass;
  };
  // Filter 0 passes everything. Filters 128 to 133 each need both a request type and a flag: 128
  // takes types 9 and 10 with 0x1, and 132 takes type 8 with 0x100. A plain type filter leaves out
  // what such a combined filter claims, so filter 8 passes type 8 without flags but not with
  // 0x100, and filter 5 rejects type 5 with 0x200.
  const std::vector<Case> cases = {
      {0, 7, 0x300, 1},    {128, 9, 0x1, 1},   {128, 10, 0x1, 1},  {128, 9, 0x2, 0},   {128, 8, 0x1, 0},
      {129, 10, 0x2, 1},   {129, 10, 0x1, 0},  {130, 9, 0x40, 1},  {130, 9, 0x80, 0},  {131, 10, 0x80, 1},
      {131, 5, 0x80, 0},   {132, 8, 0x100, 1}, {132, 8, 0, 0},     {132, 9, 0x100, 0}, {133, 5, 0x200, 1},
      {133, 5, 0x100, 0},  {8, 8, 0, 1},       {8, 8, 0x100, 0},   {5, 5, 0x200, 0},   {8, 9, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rb_match_req_type(ctx(), c.filter, c.type, c.flags), c.pass) << c.filter << " " << c.type << " " << c.flags;
}

}  // namespace
