// Users, authorization profiles and access key tables: users that are only
// ever marked deleted and come back with their request numbering, name
// lists, and the access key tables served from the shared cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/croca.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_req_testenv.h"

namespace {

using db_req_test::add_target;
using db_req_test::read_list;

// Checks how user, profile and access key records behave over their life: stored, replaced,
// listed, deleted and stored again. The helpers wrap the keyed database calls for users, with put
// passing the record as its own key while get and del pass a bare name. Return codes carry much of
// the meaning: a first store gives 0 and a later one DBE_REPLACED. The access key tests also look
// straight into the shared cache, to tell an answer from memory from one read from the file.
class UserTest : public db_test::DbTest {
 protected:
  // Members not set here stay zero, which lets a test compare whole records with memcmp. The
  // password text is also searched for in the log by the first test, so change both together.
  static USER_DEFINITION user(const char* name, uint32_t last_seqno = 0) {
    USER_DEFINITION u{};
    std::strcpy(u.name, name);
    std::strcpy(u.password, "s3cr3t-pw");
    std::strcpy(u.descr, "a user");
    std::strcpy(u.profile, "ADMIN");
    u.tak = 0x5;
    u.dak = 0x80000001;
    u.all_trg = 1;
    u.last_seqno = last_seqno;
    u.attempts_left = 3;
    return u;
  }
  uint16_t put(USER_DEFINITION& u) {
    void* key = &u;
    return db_put(ctx(), DB_USR, 0, &key, &u, sizeof u);
  }
  uint16_t get(const char* name, USER_DEFINITION* out) {
    const void* key = name;
    return db_get(ctx(), DB_USR, 0, &key, out, sizeof *out);
  }
  uint16_t del(const char* name) {
    const void* key = name;
    return db_del(ctx(), DB_USR, 0, &key);
  }
  // A filter that matches nothing must still start with 0 and end with DBE_END_OF_LIST; it then
  // gives an empty vector.
  std::vector<std::string> user_names(const char* filter) {
    uint16_t init_rc = 0, end_rc = 0;
    auto recs = read_list(ctx(), DB_USR, const_cast<char*>(filter), sizeof(USER_DEFINITION), &init_rc, &end_rc);
    EXPECT_EQ(init_rc, 0);
    EXPECT_EQ(end_rc, DBE_END_OF_LIST);
    std::vector<std::string> names;
    for (const auto& r : recs) names.emplace_back(reinterpret_cast<const USER_DEFINITION*>(r.data())->name);
    return names;
  }
  // Points into the shared control area itself, so a write through it changes what later db_get
  // calls find.
  DB_AK_CACHE* cache(int part) { return static_cast<DB_AK_CACHE*>(co_croca(ctx(), part)); }
};

TEST_F(UserTest, NewUserNumbersFromZeroAndReplacementKeepsTheCallersNumber) {
  USER_DEFINITION u = user("alice", 7);
  ASSERT_EQ(put(u), 0);
  USER_DEFINITION got{};
  ASSERT_EQ(get("alice", &got), 0);
  EXPECT_EQ(got.last_seqno, 0u);
  // The 7 asked for was dropped for a new user; with that one member levelled, all the rest must
  // match byte for byte.
  u.last_seqno = 0;
  EXPECT_EQ(std::memcmp(&got, &u, sizeof u), 0);

  u.last_seqno = 12;
  ASSERT_EQ(put(u), DBE_REPLACED);
  ASSERT_EQ(get("alice", &got), 0);
  EXPECT_EQ(got.last_seqno, 12u);
  EXPECT_FALSE(logged("s3cr3t-pw"));
}

TEST_F(UserTest, DeletedUserComesBackWithItsRequestNumbering) {
  USER_DEFINITION u = user("bob");
  ASSERT_EQ(put(u), 0);
  u.last_seqno = 41;
  ASSERT_EQ(put(u), DBE_REPLACED);
  ASSERT_EQ(del("bob"), 0);
  USER_DEFINITION got{};
  EXPECT_EQ(get("bob", &got), DBE_NOT_FOUND);
  // The first delete left a marked record behind, so a second one still finds it, unlike a name
  // that was never stored.
  EXPECT_EQ(del("bob"), 0);  // marked again
  EXPECT_EQ(del("nobody"), DBE_NOT_FOUND);

  // The caller offers 0, but the marked record's 41 wins. The put returns 0 and not DBE_REPLACED,
  // because a deleted user counts as new to the caller.
  USER_DEFINITION again = user("bob", 0);
  ASSERT_EQ(put(again), 0);
  ASSERT_EQ(get("bob", &got), 0);
  EXPECT_EQ(got.last_seqno, 41u);
  EXPECT_EQ(got.deleted, 0u);
}

TEST_F(UserTest, ListPassesOverDeletedUsers) {
  for (const char* n : {"A", "B", "C", "BB"}) {
    USER_DEFINITION u = user(n);
    ASSERT_EQ(put(u), 0);
  }
  ASSERT_EQ(del("B"), 0);
  EXPECT_EQ(user_names("*"), (std::vector<std::string>{"A", "BB", "C"}));
  EXPECT_EQ(user_names("B*"), (std::vector<std::string>{"BB"}));
  EXPECT_EQ(user_names("C"), (std::vector<std::string>{"C"}));
  EXPECT_TRUE(user_names("B").empty());
}

TEST_F(UserTest, NameListBlocks) {
  struct Case {
    int32_t db_id;
    const char* filter;
    uint32_t length;
    uint16_t rc, key_match;
  };
  // key_match counts the leading key bytes that must agree: 4 for the record type plus the fixed
  // part of the filter. "ab*" gives 4 + 2 = 6 and "*" gives 4, while a full name gives 20 whatever
  // its length. A length of 280 is accepted and 279 refused.
  const Case cases[] = {
      {DB_USR, "ab*", 280, 0, 6},
      {DB_USR, "alice", 280, 0, 20},
      {DB_APR, "*", 280, 0, 4},
      {DB_APR, "x", 279, DBE_SMALL_LIST, 0},
      {DB_USR, "x", 279, DBE_SMALL_LIST, 0},
  };
  for (const Case& c : cases) {
    // Zeroed so that a refused call, which must leave key_match alone, reads back as 0.
    std::vector<uint8_t> block(db_list_cb_len(24), 0);
    EXPECT_EQ(db_init_list(ctx(), c.db_id, const_cast<char*>(c.filter), block.data(), c.length), c.rc) << c.filter;
    auto* cb = reinterpret_cast<DB_LIST_CB*>(block.data());
    EXPECT_EQ(cb->key_match, c.key_match) << c.filter;
    if (c.rc == 0) {
      uint32_t id = 0;
      std::memcpy(&id, cb->start_key, 4);
      EXPECT_EQ(id, static_cast<uint32_t>(c.db_id));
      EXPECT_EQ(cb->key_len, 24);
    }
  }
}

TEST_F(UserTest, ProfilesRoundTripAndAreRemovedForGood) {
  for (const char* n : {"OPS", "ADMIN", "BUILD"}) {
    AUTH_PROFILE p{};
    std::strcpy(p.name, n);
    p.flags[0] = 1;
    p.flags[11] = static_cast<uint8_t>(n[0]);
    void* key = &p;
    ASSERT_EQ(db_put(ctx(), DB_APR, 0, &key, &p, sizeof p), 0);
  }
  // Flags 0 and 11 of the stored OPS record are zero here, so the later memcmp also proves that a
  // replacement keeps nothing of the old record.
  AUTH_PROFILE p{};
  std::strcpy(p.name, "OPS");
  p.flags[3] = 9;
  void* key = &p;
  EXPECT_EQ(db_put(ctx(), DB_APR, 0, &key, &p, sizeof p), DBE_REPLACED);
  AUTH_PROFILE got{};
  ASSERT_EQ(db_get(ctx(), DB_APR, 0, &key, &got, sizeof got), 0);
  EXPECT_EQ(std::memcmp(&got, &p, sizeof p), 0);

  uint16_t init_rc = 0, end_rc = 0;
  auto all = read_list(ctx(), DB_APR, const_cast<char*>("*"), sizeof(AUTH_PROFILE), &init_rc, &end_rc);
  // Stored as OPS, ADMIN, BUILD, the profiles must come back in name order.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_STREQ(reinterpret_cast<const AUTH_PROFILE*>(all[0].data())->name, "ADMIN");
  EXPECT_STREQ(reinterpret_cast<const AUTH_PROFILE*>(all[2].data())->name, "OPS");

  ASSERT_EQ(db_del(ctx(), DB_APR, 0, &key), 0);
  EXPECT_EQ(db_get(ctx(), DB_APR, 0, &key, &got, sizeof got), DBE_NOT_FOUND);
  // A profile leaves no marked record behind, so its second delete fails where a user's succeeds.
  EXPECT_EQ(db_del(ctx(), DB_APR, 0, &key), DBE_NOT_FOUND);
}

TEST_F(UserTest, LoginTargetsAreStoredAsTargetNumbers) {
  ASSERT_EQ(add_target(ctx(), "trg1", "NET1", "TRG1"), 0);
  USER_DEFINITION u = user("carl");
  u.num_trgs = 1;
  std::strcpy(u.trgs[0], "trg1");
  ASSERT_EQ(put(u), 0);
  USER_DEFINITION got{};
  ASSERT_EQ(get("carl", &got), 0);
  EXPECT_EQ(got.num_trgs, 1);
  EXPECT_STREQ(got.trgs[0], "trg1");

  // An unknown target refuses the whole put, and the record stored before stays as it was.
  std::strcpy(u.trgs[0], "nosuch");
  EXPECT_EQ(put(u), DBE_BAD_TARGET);
  ASSERT_EQ(get("carl", &got), 0);
  EXPECT_STREQ(got.trgs[0], "trg1");
}

// The tag tells tables apart, and each entry gets its own bit: entry 2 of tag 'T' is "TC" with
// acc_key 1 << 2 = 4. The shift needs DB_AK_KEYS to be at most 32.
ak_table key_table(char tag) {
  ak_table t{};
  for (int i = 0; i < DB_AK_KEYS; ++i) {
    t.entry[i].short_name[0] = tag;
    t.entry[i].short_name[1] = static_cast<char>('A' + i);
    t.entry[i].acc_key = 1u << i;
    std::strcpy(t.entry[i].descr, "key");
  }
  return t;
}

TEST_F(UserTest, AccessKeyTablesAreServedFromTheSharedCache) {
  for (int32_t db_id : {DB_TAK, DB_DAK}) {
    const int part = db_id == DB_TAK ? DB_TAK_CACHE_PART : DB_DAK_CACHE_PART;
    // The 0xCC fill shows which bytes a call wrote: none on a miss, and none past the copied
    // length.
    std::vector<uint8_t> buf(4000, 0xCC);
    EXPECT_EQ(db_get(ctx(), db_id, 0, nullptr, buf.data(), 4000), DBE_NOT_FOUND);
    EXPECT_EQ(cache(part)->loaded, 0u);
    EXPECT_EQ(buf[0], 0xCC);

    ak_table t = key_table(db_id == DB_TAK ? 'T' : 'D');
    ASSERT_EQ(db_put(ctx(), db_id, 0, nullptr, &t, sizeof t), 0);
    EXPECT_EQ(cache(part)->loaded, 1u);

    // The table now comes from the cache, even with the file record gone.
    ASSERT_EQ(dbr_in(ctx(), 1, DB_APR), 0);
    // An access key table has no name, so its key is the record type in the first 4 bytes and
    // zeros after it.
    uint8_t key[24] = {};
    const uint32_t id = static_cast<uint32_t>(db_id);
    std::memcpy(key, &id, 4);
    EXPECT_EQ(del_keyed(ctx(), db_id, db_tcb(ctx())->auth, key), 0);
    EXPECT_EQ(dbr_out(ctx(), 1, DB_APR, 0), 0);

    // A short buffer length cuts the copy at 100 bytes and is no error; with 4000 the copy ends at
    // the table's own size.
    ASSERT_EQ(db_get(ctx(), db_id, 0, nullptr, buf.data(), 100), 0);
    EXPECT_EQ(std::memcmp(buf.data(), &t, 100), 0);
    EXPECT_EQ(buf[100], 0xCC);
    ASSERT_EQ(db_get(ctx(), db_id, 0, nullptr, buf.data(), 4000), 0);
    EXPECT_EQ(std::memcmp(buf.data(), &t, sizeof t), 0);
    EXPECT_EQ(buf[sizeof t], 0xCC);

    // Another process sees the same table.
    int rc = in_child([&](CO_CTX c) {
      ak_table seen{};
      return db_get(c, db_id, 0, nullptr, &seen, sizeof seen) == 0 && std::memcmp(&seen, &t, sizeof t) == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
  }
  // The two tables stay apart.
  EXPECT_EQ(cache(DB_TAK_CACHE_PART)->table.entry[0].short_name[0], 'T');
  // Checked after the loop, since storing the second table is what could have overwritten the
  // first.
  EXPECT_EQ(cache(DB_DAK_CACHE_PART)->table.entry[0].short_name[0], 'D');
}

TEST_F(UserTest, ReplacingAnAccessKeyTableRefreshesTheCache) {
  ak_table t1 = key_table('1');
  ak_table t2 = key_table('2');
  ASSERT_EQ(db_put(ctx(), DB_TAK, 0, nullptr, &t1, sizeof t1), 0);
  ASSERT_EQ(db_put(ctx(), DB_TAK, 0, nullptr, &t2, sizeof t2), DBE_REPLACED);
  ak_table got{};
  ASSERT_EQ(db_get(ctx(), DB_TAK, 0, nullptr, &got, sizeof got), 0);
  EXPECT_EQ(std::memcmp(&got, &t2, sizeof got), 0);
  // A fresh cache (a new shared control area) loads the table from the file.
  cache(DB_TAK_CACHE_PART)->loaded = 0;
  // Without clearing the old copy, a get that wrongly used it would still match t2 and the test
  // would prove nothing.
  std::memset(&cache(DB_TAK_CACHE_PART)->table, 0, sizeof(ak_table));
  ASSERT_EQ(db_get(ctx(), DB_TAK, 0, nullptr, &got, sizeof got), 0);
  EXPECT_EQ(std::memcmp(&got, &t2, sizeof got), 0);
}

}  // namespace
