// 'LE': targets, groups and their mixtures page by page under the session's
// anchor, the filter of match_target, and the CM status list by catalog
// entry and by target.
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/rh/list_entry.h"
#include "mora/rh/tests/rh_testenv.h"

namespace {

using namespace rh_test;

// Builds 'LE' requests as raw blocks, follows each list to its end and compares the records with
// what the tests wrote into the database. le makes the first call of a list and next turns the
// answered block into the following call; all and pairs repeat this until a code other than 0 ends
// the list. The anchor travels in the block between calls, so a list goes on only with the anchor
// of its own last answer. CmListTest adds catalog entries and status records, and its cms starts
// from le but puts a change file name where the target filter stood.
constexpr uint16_t kBlockLen = 29696;
constexpr uint16_t kAllTypes = 0xFF;

// The defaults hold back as little as possible: no name, every low type bit, every mode bit and no
// OS filter. Flags such as 0x200, 0x400 and 0x800 lie above kAllTypes and are added to it or used
// with a type. The tests fill this with designated initializers, which must keep the order of the
// fields.
struct Filter {
  std::string name = "";
  uint16_t type_flags = kAllTypes;
  uint8_t mode = 0xFF;
  uint8_t os_filter = 0;
  uint32_t os_mask = 0;
};

class ListTest : public RhTest {
 protected:
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    add_profile("NONE", {0, 0, 0, 0, 0, 0, 0, 0, 0});
    add_user("NORA", "", "NONE", 3, true, {});
    add_profile("VIEWER", {3, 0, 0, 0, 0, 0, 0, 0, 0});  // rights 1 and 2
    add_user("VERA", "", "VIEWER", 3, true, {});
    // ws1 gets push as its only mode, so it passes the default mask and drops out when a test asks
    // for pull.
    change_target("ws1", [](DB_TARGET_CONFIG& r) { r.fixed.mode = DB_TARGET_PUSH; });
  }
  // Returns a value, which rules out the ASSERT macros; after a failed open the test goes on with
  // handle 0.
  uint32_t session(const std::string& user = "BOB", const std::string& target = "T1", CO_CTX c = nullptr) {
    const uint32_t h = open(On(target, user), c);
    EXPECT_NE(h, 0u);
    return h;
  }
  // A flag word of 1 begins a list, next sets 2 to go on, and a test adds 4 to release it early.
  // The record length decides how much of each record comes back: 64 bytes are the name alone.
  static Bytes le(uint32_t h, uint16_t type, uint16_t reclen, uint16_t count, const Filter& f = {}, uint16_t flags = 1) {
    Bytes b = block(RB_LIST_ENTRY, kBlockLen, h);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
    put_text(b, 28, 64, f.name);
    bytes::store16le(b.data() + 92, f.type_flags);
    b[94] = f.mode;
    b[95] = f.os_filter;
    // The 32-bit mask is stored as two halves, low half first. Bit n stands for OS code n: codes 1
    // and 20 make 0x100002, stored as 0x0002 at 96 and 0x0010 at 98.
    bytes::store16le(b.data() + 96, static_cast<uint16_t>(f.os_mask));
    bytes::store16le(b.data() + 98, static_cast<uint16_t>(f.os_mask >> 16));
    bytes::store16le(b.data() + RB_LE_COUNT, count);
    bytes::store16le(b.data() + RB_LE_TYPE, type);
    bytes::store16le(b.data() + RB_LE_RECLEN, reclen);
    return b;
  }
  static void next(Bytes& b, uint16_t count) {
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
    // The count has to be set again for each page, because the answer has put the number of
    // records returned in its place.
    bytes::store16le(b.data() + RB_LE_COUNT, count);
  }
  // Every record of a list through pages of `page` records, as
  // "name/description" of each; the codes of the calls.
  std::vector<std::string> all(uint32_t h, Bytes b, uint16_t page, std::vector<uint16_t>* codes = nullptr) {
    std::vector<std::string> out;
    const uint16_t reclen = u16(b, RB_LE_RECLEN);
    // The limit keeps a list that never reports its end from hanging the test.
    for (int calls = 0; calls < 100; ++calls) {
      const uint16_t rc = call(b);
      if (codes) codes->push_back(rc);
      // The length to send covers the records returned and not the whole block: two records of 192
      // bytes give RB_LE_RECORDS + 384.
      EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), RB_LE_RECORDS + reclen * u16(b, RB_LE_COUNT));
      // The records are taken before the code is looked at, since the call that answers RB_NO_MORE
      // can still carry the last ones.
      for (uint16_t i = 0; i < u16(b, RB_LE_COUNT); ++i) {
        const size_t at = RB_LE_RECORDS + size_t{i} * reclen;
        // The description is read only when the record is longer than the name. An empty one still
        // leaves the slash, as in "R1/".
        out.push_back(text(b, at, 64) + (reclen > 64 ? "/" + text(b, at + 64, 60) : ""));
      }
      if (rc != 0) {
        // The end of a list clears the anchor in the block, so nothing is left to continue or
        // release.
        EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
        break;
      }
      next(b, page);
    }
    (void)h;
    return out;
  }
  // Writes either kind of group, as both keep name, description, keys, types, modes and count at
  // the same offsets. The group has no members; tests that need some read the record back and fill
  // them in.
  void put_group(int32_t db_id, const std::string& name, const std::string& descr, uint32_t tak = 0x1) {
    const size_t size = db_id == DB_TG ? sizeof(DB_TARGET_GROUP) : sizeof(DB_DYN_TARGET_GROUP);
    std::vector<uint8_t> g(size, 0);
    put_text(g, 0, 64, name);
    put_text(g, 64, 60, descr);
    bytes::store32le(g.data() + TG_ACC_KEYS_OFF, tak);
    g[144] = DB_CLIENT | DB_TARGET_LOCAL;
    g[TG_MODE_OFF] = DB_TARGET_PUSH | DB_TARGET_PULL;
    const char* key = reinterpret_cast<const char*>(g.data());
    const uint16_t rc = db_put(ctx(), db_id, 1, &key, g.data(), static_cast<uint32_t>(size));
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  void change_target(const std::string& name, const std::function<void(DB_TARGET_CONFIG&)>& edit) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    edit(*rec);
    // The record is stored under the name it holds after the edit. As only DBE_REPLACED passes, an
    // edit must leave the name of an existing target.
    key = rec->fixed.target_name;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  }
};

TEST_F(ListTest, MixtureListsEveryKindOfAShardNameInPages) {
  put_group(DB_TG, "T1", "static");
  put_group(DB_DTG, "T1", "dynamic");
  put_group(DB_TG, "GA", "static");
  put_group(DB_DTG, "GA", "dynamic");
  change_target("T3", [](DB_TARGET_CONFIG& r) { bytes::field_put(r.fixed.description, "target"); });
  const uint32_t h = session();
  // T2 is neither push nor pull: no mode of the mask.
  std::vector<uint16_t> codes;
  const std::vector<std::string> got = all(h, le(h, RB_LE_ALL, 192, 2), 2, &codes);
  // Sorted by name in byte order, so ws1 comes after the capitals. Under one name the target comes
  // first, then the static group, then the dynamic one.
  const std::vector<std::string> want = {"GA/static", "GA/dynamic", "R1/", "T1/", "T1/static", "T1/dynamic",
                                         "T3/target", "ws1/"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(codes.back(), RB_NO_MORE);
  // Targets and static groups only; static and dynamic groups only.
  EXPECT_EQ(all(h, le(h, RB_LE_TRG_GRP, 192, 50), 50),
            (std::vector<std::string>{"GA/static", "R1/", "T1/", "T1/static", "T3/target", "ws1/"}));
  EXPECT_EQ(all(h, le(h, RB_LE_GROUPS, 192, 50), 50),
            (std::vector<std::string>{"GA/static", "GA/dynamic", "T1/static", "T1/dynamic"}));
  // The total counts the names of the whole list, shown or not.
  Bytes one = le(h, RB_LE_ALL, 192, 1);
  ASSERT_EQ(call(one), 0);
  // Five targets, T2 among them, and four groups make 9, although the full list above shows eight
  // records.
  EXPECT_EQ(u16(one, RB_LE_TOTAL), 9);
}

TEST_F(ListTest, FilterOfMatchTarget) {
  change_target("T3", [](DB_TARGET_CONFIG& r) { r.fixed.os_code = 20; });
  change_target("R1", [](DB_TARGET_CONFIG& r) { r.fixed.mode |= DB_TARGET_FOCAL; });
  // T2 gets a mode here so that its keys alone hide it: 0x8 has no bit in common with 0x5.
  change_target("T2", [](DB_TARGET_CONFIG& r) {
    r.fixed.mode = DB_TARGET_PUSH;
    r.fixed.trg_acc_keys = 0x8;  // BOB owns 0x5
  });
  const uint32_t h = session();
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    Filter f;
    Names want;
  };
  // In the last case T1 is neither a server nor a pull target and is shown by the 0x800 flag
  // alone. ws1 fails the mode and T3 the type, so nothing else joins it.
  const Case cases[] = {
      {"everything BOB may see", {}, {"R1", "T1", "T3", "ws1"}},
      {"name filter", {.name = "T*"}, {"T1", "T3"}},
      {"type: servers", {.type_flags = DB_SERVER}, {"ws1"}},
      {"mode: pull", {.mode = DB_TARGET_PULL}, {"T3"}},
      {"OS codes 1 and 20; remote targets pass", {.os_filter = 1, .os_mask = 1u << 1 | 1u << 20}, {"R1", "T3"}},
      {"no focal points", {.type_flags = kAllTypes | 0x200}, {"T1", "T3", "ws1"}},
      {"not the own target", {.type_flags = kAllTypes | 0x400}, {"R1", "T3", "ws1"}},
      {"own target whatever the masks", {.type_flags = DB_SERVER | 0x800, .mode = DB_TARGET_PULL}, {"T1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(all(h, le(h, DB_TRG, 64, 50, c.f), 50), c.want);
  }
  // A target without change management is not shown as the own target.
  change_target("T1", [](DB_TARGET_CONFIG& r) { r.fixed.type |= 0x01; });
  // Without the pull filter ws1 passes as an ordinary server, while the type bit 0x01 now keeps T1
  // out in spite of the 0x800 flag.
  EXPECT_EQ(all(h, le(h, DB_TRG, 64, 50, {.type_flags = DB_SERVER | 0x800}), 50), (Names{"ws1"}));
}

TEST_F(ListTest, LongRecordsComeWholeWithSortedLists) {
  change_target("T1", [](DB_TARGET_CONFIG& r) {
    // The two names are stored out of order on purpose; the answer must have CPU before ZIP.
    r.num_hw = 2;
    bytes::field_put(r.hw[0].name, "ZIP");
    bytes::field_put(r.hw[1].name, "CPU");
  });
  const uint32_t h = session();
  Bytes b = le(h, DB_TRG, sizeof(DB_TARGET_CONFIG), 5, {.name = "T1"});
  // The code is 0 and not RB_NO_MORE: one whole record fills the page, as the last request of this
  // test shows, so the list is still open although no other name fits.
  EXPECT_EQ(call(b), 0);
  ASSERT_EQ(u16(b, RB_LE_COUNT), 1);
  EXPECT_EQ(text(b, RB_LE_RECORDS + offsetof(DB_TARGET_CONFIG, hw), 81), "CPU");
  EXPECT_EQ(text(b, RB_LE_RECORDS + offsetof(DB_TARGET_CONFIG, hw) + sizeof(DB_HW_PARM), 81), "ZIP");
  // Never the target's stored password, which is the server's alone.
  EXPECT_EQ(Bytes(b.begin() + RB_LE_RECORDS + 168, b.begin() + RB_LE_RECORDS + 184), Bytes(16, 0));
  // No more records than the block holds.
  Bytes many = le(h, DB_TRG, sizeof(DB_TARGET_CONFIG), 5);
  EXPECT_EQ(call(many), 0);
  EXPECT_EQ(u16(many, RB_LE_COUNT), 1);
}

TEST_F(ListTest, EarlyReleaseAndForeignAnchorsAreRefused) {
  const uint32_t h = session();
  Bytes b = le(h, DB_TRG, 64, 1);
  ASSERT_EQ(call(b), 0);
  const uint32_t anchor = u32(b, RB_OFF_ANCHOR);
  ASSERT_NE(anchor, 0u);
  // Works on a copy, so that b keeps the true anchor for the calls below.
  Bytes made_up = b;
  next(made_up, 1);
  // Flipping one bit makes sure that the value differs from the real anchor. The refusal must not
  // harm the real list, which b continues next.
  bytes::store32le(made_up.data() + RB_OFF_ANCHOR, anchor ^ 0x40);
  EXPECT_EQ(call(made_up), RB_RC_BAD_ANCHOR);
  // The client stops early: the last call releases the list.
  next(b, 1);
  // Written after next, which would otherwise put a plain 2 over the release flag. The releasing
  // call still returns its record.
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2 | 4);
  EXPECT_EQ(call(b), 0);
  EXPECT_EQ(u16(b, RB_LE_COUNT), 1);
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
  next(b, 1);
  // The release cleared the anchor in the block, so the old value is put back to show that it no
  // longer opens anything.
  bytes::store32le(b.data() + RB_OFF_ANCHOR, anchor);
  EXPECT_EQ(call(b), RB_RC_BAD_ANCHOR);
  // After the end of a list.
  Bytes ended = le(h, DB_TRG, 64, 50);
  EXPECT_EQ(call(ended), RB_NO_MORE);
  // The anchor in this block is already 0, and going on with it is refused in the same way.
  next(ended, 50);
  EXPECT_EQ(call(ended), RB_RC_BAD_ANCHOR);
}

TEST_F(ListTest, RightsByListType) {
  const uint32_t nora = session("NORA");
  for (uint16_t type : {uint16_t{DB_TRG}, uint16_t{DB_TG}, RB_LE_ALL, uint16_t{DB_CMS}}) {
    Bytes b = le(nora, type, 64, 5);
    EXPECT_EQ(call(b), RB_RC_NOT_AUTH) << type;
  }
  const uint32_t bob = session();
  // BOB may list targets, so this refusal comes from the type asked for.
  Bytes other = le(bob, DB_PRM, 64, 5);
  EXPECT_EQ(call(other), RB_RC_NOT_AUTH);
}

// ---- the CM status list ----------------------------------------------------------------

class CmListTest : public ListTest {
 protected:
  // The same number gives the same name each time, which lets catalog, state and the expected
  // pairs meet on it.
  dc_glob cf(int i) {
    dc_glob g{};
    EXPECT_EQ(co_dot_to_glob(ctx(), &g, ("ACME.APP.REF.1.V" + std::to_string(i)).c_str()), 0);
    return g;
  }
  void catalog(int i, uint32_t dak = 0) {
    auto e = std::make_unique<cat_entry>();
    std::memset(e.get(), 0, sizeof *e);
    e->glob = cf(i);
    e->subtree = co_find_subtree(ctx(), &e->glob);
    e->dak_mask = dak;
    const dc_glob* key = &e->glob;
    const uint16_t rc = db_put(ctx(), DB_CAT, 0, &key, e.get(), sizeof *e);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  // The byte is stored as given, so a caller adds 0x80 itself to make a status authorized.
  void state(const std::string& target, int i, uint8_t s) {
    CM_STATUS rec{};
    bytes::field_put(rec.target, target);
    rec.glob = cf(i);
    rec.status = s;
    CMS_KEY key{rec.target, &rec.glob};
    const uint16_t rc = db_put(ctx(), DB_CMS, 0, &key, &rec, sizeof rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  static Bytes cms(uint32_t h, const std::string& name, uint16_t count, uint16_t view = 0,
                   uint16_t reclen = 144) {
    Bytes b = le(h, DB_CMS, reclen, count);
    // le has just put its name and masks into these bytes, 28 to 103, where this list type expects
    // a change file name. Left there, the masks would be read as part of that name; all zeros ask
    // for every entry.
    std::memset(b.data() + 28, 0, 76);  // every entry
    put_text(b, RB_LE_CMS_TARGET, 64, name);
    bytes::store16le(b.data() + RB_LE_CMS_VIEW, view);
    return b;
  }
  using Pairs = std::set<std::tuple<std::string, std::string, uint8_t>>;
  // Takes the block by value, so the caller's request stays as it was. Records are read at a fixed
  // stride of 144 bytes with the status at 140, so only blocks with the default record length of
  // cms fit.
  Pairs pairs(Bytes b, uint16_t page, size_t* calls = nullptr, CO_CTX c = nullptr) {
    Pairs out;
    size_t n = 0;
    for (; n < 200; ++n) {
      const uint16_t rc = call(b, c);
      for (uint16_t i = 0; i < u16(b, RB_LE_COUNT); ++i) {
        const size_t at = RB_LE_RECORDS + size_t{i} * 144;
        dc_glob g;
        std::memcpy(&g, b.data() + at + 64, sizeof g);
        char dotted[80];
        // Collected in a set because the order of the records depends on whether the list is
        // walked by entry or by target.
        out.emplace(text(b, at, 64), co_glob_to_dot(ctx(), dotted, &g), b[at + 140]);
      }
      if (rc != 0) {
        EXPECT_EQ(rc, RB_NO_MORE);
        break;
      }
      next(b, page);
    }
    // n counts the calls before the last one, so a list that ends at once gives 1.
    if (calls) *calls = n + 1;
    return out;
  }
};

TEST_F(CmListTest, ByCatalogEntryAndByTargetGiveTheSamePairs) {
  for (int i = 0; i < 50; ++i) catalog(i);
  put_group(DB_TG, "G3", "three");
  {
    // The group's members.
    std::vector<uint8_t> g(sizeof(DB_TARGET_GROUP), 0);
    const char* key = "G3";
    ASSERT_EQ(db_get(ctx(), DB_TG, 1, &key, g.data(), static_cast<uint32_t>(g.size())), 0);
    bytes::store16le(g.data() + TG_COUNT_OFF, 3);
    // Member names lie 64 bytes apart from offset 152: T1 at 152, T2 at 216 and T3 at 280.
    for (int i = 0; i < 3; ++i) put_text(g, 152 + i * 64, 64, std::string("T") + char('1' + i));
    ASSERT_EQ(db_put(ctx(), DB_TG, 1, &key, g.data(), static_cast<uint32_t>(g.size())), DBE_REPLACED);
  }
  state("T1", 7, 0x80 | 5);
  state("T2", 7, 5);  // not authorized
  state("T3", 7, 0x80 | 11);
  state("T1", 30, 0x80 | 3);
  // CARL has right 0x40 and sees unauthorized states too.
  add_profile("CMADMIN", {3, 0, 4, 0, 0, 0, 0, 0, 0});
  add_user("CARL", "", "CMADMIN", 3, true, {});
  const uint32_t carl = session("CARL", "T3");
  // VERA gets a task of her own beside CARL's, and her calls have to be made with that context.
  CO_CTX other = new_task("rhvera");
  const uint32_t vera = session("VERA", "T3", other);

  // One entry over the group's three targets: walked by catalog entry.
  Bytes b = cms(carl, "G3", 2);
  b[28] = 0;
  dc_glob one = cf(7);
  // A name in place of the zeros narrows the list to this one entry.
  std::memcpy(b.data() + 28, &one, sizeof one);
  EXPECT_EQ(pairs(b, 2), (Pairs{{"T1", "ACME.APP.REF.1.V7", 0x85}, {"T2", "ACME.APP.REF.1.V7", 5},
                                {"T3", "ACME.APP.REF.1.V7", 0x8B}}));
  // One target over fifty entries: walked by target, pages of one.
  size_t calls = 0;
  EXPECT_EQ(pairs(cms(carl, "T1", 1), 1, &calls),
            (Pairs{{"T1", "ACME.APP.REF.1.V30", 0x83}, {"T1", "ACME.APP.REF.1.V7", 0x85}}));
  // Fifty entries but two statuses: the first call returns one, the second returns the other
  // together with RB_NO_MORE. Entries without a status cost no call.
  EXPECT_EQ(calls, 2u);
  // Everything both ways: the same pairs; an ordinary user sees the
  // authorized ones only.
  const Pairs every = pairs(cms(carl, "G3", 50), 50);
  EXPECT_EQ(every.size(), 4u);
  Pairs authorized;
  for (const auto& p : every)
    if (std::get<2>(p) & 0x80) authorized.insert(p);
  EXPECT_EQ(pairs(cms(vera, "G3", 50), 50, nullptr, other), authorized);
  coi_term_task(other, 0);
  // View 0 is change files only and is written back.
  Bytes v = cms(carl, "T1", 50);
  call(v);
  EXPECT_EQ(u16(v, RB_LE_CMS_VIEW), 0x80);
  // The total counts the fifty entries gone through for T1, not the two that have a status.
  EXPECT_EQ(u16(v, RB_LE_TOTAL), 50);
  // Each entry catalogued here is a change file, so a view of data only finds nothing.
  Bytes data_only = cms(carl, "T1", 50, 0x40);
  EXPECT_EQ(call(data_only), RB_NO_MORE);
  EXPECT_EQ(u16(data_only, RB_LE_COUNT), 0);
}

TEST_F(CmListTest, RemoteTargetsOnRemoteAdministrationServersOnly) {
  catalog(1);
  state("T1", 1, 0x80 | 5);
  state("R1", 1, 0x80 | 5);
  put_group(DB_TG, "GR", "mixed");
  {
    std::vector<uint8_t> g(sizeof(DB_TARGET_GROUP), 0);
    const char* key = "GR";
    ASSERT_EQ(db_get(ctx(), DB_TG, 1, &key, g.data(), static_cast<uint32_t>(g.size())), 0);
    // The group's types must include remote before R1 can stand in it beside the local T1.
    g[144] = DB_CLIENT | DB_TARGET_LOCAL | DB_TARGET_REMOTE;
    bytes::store16le(g.data() + TG_COUNT_OFF, 2);
    put_text(g, 152, 64, "T1");
    put_text(g, 216, 64, "R1");
    ASSERT_EQ(db_put(ctx(), DB_TG, 1, &key, g.data(), static_cast<uint32_t>(g.size())), DBE_REPLACED);
  }
  const uint32_t h = session();
  struct Case {
    uint8_t configuration;
    Pairs want;
  };
  const Case cases[] = {
      {2, {{"T1", "ACME.APP.REF.1.V1", 0x85}}},  // SERVER_NO_COMMS
      {4, {{"R1", "ACME.APP.REF.1.V1", 0x85}, {"T1", "ACME.APP.REF.1.V1", 0x85}}},  // REMOTE_ADMIN_SERVER
      {5, {{"R1", "ACME.APP.REF.1.V1", 0x85}, {"T1", "ACME.APP.REF.1.V1", 0x85}}},  // REMOTE_ADMIN_BASE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.configuration});
    // Changed under an open session, so the same handle and the same records give each answer and
    // only the configuration differs.
    config().configuration = c.configuration;
    EXPECT_EQ(pairs(cms(h, "GR", 50), 50), c.want);
  }
}

TEST_F(CmListTest, WholeRecordsAndRestrictedSessions) {
  catalog(1);
  state("T1", 1, 0x80 | 5);
  add_profile("OWN", {3, 0, 0, 0, 0, 0, 1, 0, 0});  // rights 1, 2 and own target only
  add_user("OTTO", "", "OWN", 3, true, {});
  const uint32_t otto = session("OTTO");
  // Remembers where the log ends now, so that only messages of the refused call are searched.
  const size_t from = log_size();
  Bytes other = cms(otto, "T3", 5);
  EXPECT_EQ(call(other), RB_RC_NOT_AUTH);
  EXPECT_TRUE(logged("KVXRB014E", from));
  // Asks for the full CM_STATUS, whose status byte is found by offsetof and not at the 140 of the
  // short record.
  Bytes own = cms(otto, "T1", 5, 0, sizeof(CM_STATUS));
  EXPECT_EQ(call(own), RB_NO_MORE);
  ASSERT_EQ(u16(own, RB_LE_COUNT), 1);
  EXPECT_EQ(text(own, RB_LE_RECORDS, 64), "T1");
  EXPECT_EQ(own[RB_LE_RECORDS + offsetof(CM_STATUS, status)], 0x85);
}


TEST_F(CmListTest, AFreedStatusOfOneTargetNeverShowsTheStatusOfTheTargetBeforeIt) {
  for (int i = 0; i < 50; ++i) catalog(i);
  put_group(DB_TG, "G2", "two");
  {
    std::vector<uint8_t> g(sizeof(DB_TARGET_GROUP), 0);
    const char* key = "G2";
    ASSERT_EQ(db_get(ctx(), DB_TG, 1, &key, g.data(), static_cast<uint32_t>(g.size())), 0);
    bytes::store16le(g.data() + TG_COUNT_OFF, 2);
    put_text(g, 152, 64, "T1");
    put_text(g, 152 + 64, 64, "T2");
    ASSERT_EQ(db_put(ctx(), DB_TG, 1, &key, g.data(), static_cast<uint32_t>(g.size())), DBE_REPLACED);
  }
  // T1's first status entry is V7; T2's first entry is freed, its second V31.
  state("T1", 7, 0x80 | 5);
  // V30 is written before V31 and deleted only after both exist, so the freed entry lies ahead of
  // the live one when T2 is walked.
  state("T2", 30, 0x80 | 3);
  state("T2", 31, 0x80 | 4);
  {
    CM_STATUS rec{};
    bytes::field_put(rec.target, "T2");
    rec.glob = cf(30);
    CMS_KEY key{rec.target, &rec.glob};
    ASSERT_EQ(db_del(ctx(), DB_CMS, 0, &key), 0);
  }
  add_profile("CMADMIN", {3, 0, 4, 0, 0, 0, 0, 0, 0});
  add_user("CARL", "", "CMADMIN", 3, true, {});
  const uint32_t carl = session("CARL", "T1");
  // Two targets under fifty entries: walked by target.
  EXPECT_EQ(pairs(cms(carl, "G2", 50), 50),
            (Pairs{{"T1", "ACME.APP.REF.1.V7", 0x85}, {"T2", "ACME.APP.REF.1.V31", 0x84}}));
}

}  // namespace
