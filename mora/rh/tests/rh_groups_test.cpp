// Functions over targets and groups ('TR', 'HL', 'QM') and the session
// routines that the request functions share.
#include <cstring>

#include "mora/co/memory.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trggrp.h"
#include "mora/rh/tests/rh_testenv.h"
#include "mora/sf/kvxsf.h"
#include "outside/kvxsa/kvxsa.h"

namespace {

using namespace rh_test;

// Sends trace, hold and log-query requests as raw blocks in sessions of users with different
// rights, then checks the code, the answer in the block and the bytes stored in the target's
// record. The last two tests open no session and call the rbh_ routines directly on records they
// write themselves. Groups and target changes go straight into the database, so a test can set up
// a state that no request has to bring about. Steps within a test build on each other: a case
// starts from what the case before it left in the database.
class GroupsTest : public RhTest {
 protected:
  void SetUp() override {
    RhTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it is asked for again here
    // before anything is written.
    if (IsSkipped()) return;
    add_profile("OPER", {3, 0, 0, 0, 0, 2, 0, 0, 0});  // rights 2 and 0x2000
    add_profile("RESTR", {1, 0, 0, 0, 0, 0, 1, 0, 0});  // own target only
    add_user("OLGA", "", "OPER", 3, true, {});
    add_user("RITA", "", "RESTR", 3, true, {});
    put_group("G1", {"T1", "T3"}, 0x5);
    put_group("G8", {"T1"}, 0x8);  // a key that the users do not own
  }
  void put_group(const std::string& name, const std::vector<std::string>& members, uint32_t tak) {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    bytes::field_put(g->name, name);
    // Key mask, types, modes and member count are reached by byte offset into the record; only the
    // name and the members go through fields.
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    bytes::store32le(raw + TG_ACC_KEYS_OFF, tak);
    raw[144] = DB_CLIENT | DB_TARGET_LOCAL;          // the types of its members
    raw[TG_MODE_OFF] = DB_TARGET_PUSH | DB_TARGET_PULL;  // and their modes
    bytes::store16le(raw + TG_COUNT_OFF, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) bytes::field_put(g->members[i], members[i]);
    const char* key = g->name;
    uint16_t rc = db_put(ctx(), DB_TG, 1, &key, g.get(), sizeof *g);
    // Both codes pass, so a group may be written anew or over one of the same name.
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  TRG_CNTL head(const std::string& target) {
    TRG_CNTL h{};
    const char* key = target.c_str();
    // The length passed is that of a TRG_CNTL, not of the whole DB_TARGET_CONFIG that set_held
    // reads; the bytes of log lie within it.
    EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &key, &h, sizeof h), 0);
    return h;
  }
  void set_held(const std::string& target, uint8_t held) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = target.c_str();
    // The whole record is read, changed in one byte and written back, so its other fields survive.
    // DBE_REPLACED on the write shows that the key still met the existing record.
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    rec->fixed.log[2] = held;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  }
  // The name fills bytes 28 to 91, mask and action follow at 92 and 94, and the last two of the 98
  // bytes, at 96, are where the test reads the answer.
  Bytes tr(uint32_t h, const std::string& name, uint16_t mask, uint16_t action) {
    Bytes b = block(RB_API_TRACE_CTL, 98, h);
    put_text(b, 28, 64, name);
    bytes::store16le(b.data() + 92, mask);
    bytes::store16le(b.data() + 94, action);
    return b;
  }
  // Ends with the action at 92, so there is no answer field as in tr: the result of a hold is its
  // return code alone.
  Bytes hl(uint32_t h, const std::string& name, uint16_t action) {
    Bytes b = block(RB_API_HOLD_CTL, 94, h);
    put_text(b, 28, 64, name);
    bytes::store16le(b.data() + 92, action);
    return b;
  }
};

TEST_F(GroupsTest, TraceSwitchAndQuery) {
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  struct Case {
    const char* what;
    std::string name;
    // Action 0 switches the mask's bits on, 1 switches them off and 2 asks. A query answers 1 for
    // a target that traces, 2 for a group where no member does and 3 where some do.
    uint16_t mask, action;
    uint16_t rc, answer;
    uint8_t t1_after, t3_after;  // the API-trace bytes afterwards
  } cases[] = {
      {"query a group, some tracing", "G1", 1, 2, 0, 3, 3, 0},
      {"query a group, none tracing", "G1", 4, 2, 0, 2, 3, 0},
      {"query one target", "T1", 2, 2, 0, 1, 3, 0},
      {"switch off for a group", "G1", 1, 1, 0, 0, 2, 0},
      {"switch on for a group", "G1", 4, 0, 0, 0, 6, 4},
      {"keys not owned: nothing changed", "G8", 1, 0, RB_RC_TAK, 0, 6, 4},
      {"no such name", "NOSUCH", 1, 0, RB_RC_NOT_TRG_GRP, 0, 6, 4},
  };
  // The order of the cases matters. T1 starts at 3: off with mask 1 gives 2, on with mask 4 gives
  // 6, while T3 goes from 0 to 4. The two refused cases must leave 6 and 4 as they are.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = tr(h, c.name, c.mask, c.action);
    EXPECT_EQ(call(b), c.rc);
    EXPECT_EQ(u16(b, 96), c.answer);
    EXPECT_EQ(head("T1").log[0], c.t1_after);
    EXPECT_EQ(head("T3").log[0], c.t3_after);
  }
  // A user without the right.
  const uint32_t bob = open({"T1", "BOB", RB_CLIENT_CLI});
  Bytes refused = tr(bob, "T1", 1, 0);
  EXPECT_EQ(call(refused), RB_RC_NOT_AUTH);
}

// 'HL' hands a push target to the scheduler administration library, which
// answers for the scheduler (against a running scheduler:
// rh_hold_sched_test.cpp); with no scheduler running its answer is the
// function's. A target already held by its record is not asked for again.
TEST_F(GroupsTest, HoldAndReleasePushTargets) {
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  Bytes hold = hl(h, "T1", 1);
  EXPECT_EQ(call(hold), SA_RC_NOT_STARTED);
  // The record is marked by hand because no hold can succeed here without a scheduler.
  set_held("T1", 1);
  EXPECT_EQ(call(hold), 0) << "already held: nothing to ask";
  Bytes release = hl(h, "T1", 0);
  EXPECT_EQ(call(release), SA_RC_NOT_STARTED);
  set_held("T1", 0);
  EXPECT_EQ(call(release), 0) << "not held: nothing to ask";

  set_held("T1", 1);  // so that a group's refusal comes from its other member
  struct Case {
    const char* what;
    std::string name;
    uint16_t rc;
  } refused[] = {
      {"a pull target", "T3", RB_NOT_PUSH},
      {"a group with a pull target", "G1", RB_NOT_PUSH},
      {"no such name", "NOSUCH", RB_RC_NOT_TRG_GRP},
  };
  for (const Case& c : refused) {
    Bytes b = hl(h, c.name, 1);
    EXPECT_EQ(call(b), c.rc) << c.what;
  }
  const uint32_t bob = open({"T1", "BOB", RB_CLIENT_CLI});
  Bytes no_right = hl(bob, "T1", 1);
  EXPECT_EQ(call(no_right), RB_RC_NOT_AUTH);
}

TEST_F(GroupsTest, QueryLogOfTheOwnTargetOnly) {
  const uint32_t h = open({"T1", "RITA", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  Bytes other = block(RB_QUERY_LOG, 2048, h);
  put_text(other, 28, 64, "T3");
  EXPECT_EQ(call(other), RB_RC_NOT_AUTH);
  Bytes own = block(RB_QUERY_LOG, 2048, h);
  // Only the refusal is ruled out; the test leaves open which other code the query returns.
  EXPECT_NE(call(own), RB_RC_NOT_AUTH);
  EXPECT_EQ(text(own, 28, 64), "T1");  // the name became the session's target
}

TEST_F(GroupsTest, SessionRoutines) {
  EXPECT_EQ(rbh_match_name(ctx(), "", "ANY"), 1);
  EXPECT_EQ(rbh_match_name(ctx(), "T*", "T1"), 1);
  EXPECT_EQ(rbh_match_name(ctx(), "X?", "T1"), 0);

  dc_glob upd{}, ref{}, fix{};
  ASSERT_EQ(co_dot_to_glob(ctx(), &upd, "APP.PKG.UPD.1"), 0);
  ASSERT_EQ(co_dot_to_glob(ctx(), &ref, "APP.PKG.REF.1"), 0);
  ASSERT_EQ(co_dot_to_glob(ctx(), &fix, "APP.PKG.FIX.1"), 0);
  struct Case {
    const dc_glob* glob;
    uint8_t token;
    uint8_t kind;
  } kinds[] = {{&upd, 2, 1}, {&ref, 2, 2}, {&fix, 2, 0}, {&upd, 255, 3}, {&ref, 0, 0}};
  for (const Case& c : kinds) {
    CM_STATUS rec;
    // Filled with 0xEE so that the zeros expected below must have been written by the routine.
    std::memset(&rec, 0xEE, sizeof rec);
    // With token 2 the kind follows the glob: UPD gives 1, REF 2 and FIX 0. Token 255 gives 3 even
    // for UPD, and token 0 gives 0 even for REF.
    EXPECT_EQ(rbh_build_cms(ctx(), &rec, c.token, c.glob, "T1"), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&rec)[CMS_KIND_OFF], c.kind) << int(c.token);
    EXPECT_EQ(rec.status, 0);
    EXPECT_STREQ(rec.target, "T1");
  }

  uint8_t list[1024] = {};
  EXPECT_EQ(rbh_read_dyngroup(ctx(), "G1", list, sizeof list), RB_RC_NOT_TRG_GRP);  // a static group
  LCB* lcb = nullptr;
  // The new list is empty and takes 64 as its entry length. It belongs to the caller, who frees it
  // below under the same name.
  ASSERT_EQ(rbh_start_list(ctx(), &lcb, 40, 64, 0, 1, "rh_test"), 0);
  EXPECT_EQ(lcb->size, 0);
  EXPECT_EQ(lcb->entry_len, 64);
  co_free_int(ctx(), lcb, "rh_test");
}

TEST_F(GroupsTest, CmStateOfAChangeFile) {
  dc_glob cf{};
  ASSERT_EQ(co_dot_to_glob(ctx(), &cf, "APP.PKG.FIX.1"), 0);
  auto entry = std::make_unique<cat_entry>();
  std::memset(entry.get(), 0, sizeof *entry);
  entry->glob = cf;
  entry->subtree = co_find_subtree(ctx(), &entry->glob);
  const dc_glob* cat_key = &entry->glob;
  // Only 0 passes, so the change file must not have been in the catalog before.
  ASSERT_EQ(db_put(ctx(), DB_CAT, 0, &cat_key, entry.get(), sizeof *entry), 0);
  auto put_state = [&](const char* target, uint8_t state) {
    CM_STATUS rec{};
    bytes::field_put(rec.target, target);
    rec.glob = cf;
    rec.status = state;
    // The key holds two pointers into rec, which therefore has to live until db_put returns.
    CMS_KEY key{rec.target, &rec.glob};
    const uint16_t rc = db_put(ctx(), DB_CMS, 0, &key, &rec, sizeof rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  };
  uint8_t state = 0xEE, lowest = 0;
  EXPECT_EQ(rbh_get_status(ctx(), &cf, "T1", &state), 0);
  EXPECT_EQ(state, 0);  // no record
  EXPECT_EQ(rbh_check_stat(ctx(), &cf, &lowest), 0);
  // With no status to count, the lowest state comes back as 15 and the code is still 0.
  EXPECT_EQ(lowest, 15);
  put_state("T1", 0x80 | 5);
  put_state("T3", 11);  // distributed: not counted
  EXPECT_EQ(rbh_get_status(ctx(), &cf, "T1", &state), 0);
  // rbh_get_status hands back the stored byte whole, 0x85, while rbh_check_stat below reports 5,
  // without the 0x80 bit.
  EXPECT_EQ(state, 0x85);
  EXPECT_EQ(rbh_check_stat(ctx(), &cf, &lowest), 0);
  EXPECT_EQ(lowest, 5);
  put_state("T3", 0x10 | 1);  // install in progress
  EXPECT_EQ(rbh_check_stat(ctx(), &cf, &lowest), RB_RC_INSTALL_IP);
  // The state is filled in although the code is not 0: 0x11 without its 0x10 bit is 1, lower than
  // the 5 of T1.
  EXPECT_EQ(lowest, 1);
}

}  // namespace
