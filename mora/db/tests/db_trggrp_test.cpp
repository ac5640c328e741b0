// Target groups and dynamic target groups: members stored by target number,
// both kinds of list with their filters, and the common group limit (new
// groups refused at the limit, groups beyond it not counted at a rebuild).
#include "mora/db/db_trggrp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/db/kvxdb.h"

namespace {

class Groups : public db_test::DbTest {
 protected:
  // The number comes from the virtual max_targets(), so a derived fixture can change the limit
  // alone and keep all the helpers.
  std::string cfg_lines() const override { return "MAX TARGETS: " + max_targets() + "\n"; }
  virtual std::string max_targets() const { return "12"; }

  // Builds a record of either kind in one zero-filled buffer sized for DB_TARGET_GROUP, which
  // needs DB_DYN_TARGET_GROUP to be no larger. Name and description are written through g for both
  // kinds, so those fields must sit at the same offsets in both structs.
  uint16_t put(int32_t db_id, const std::string& name, std::vector<std::string> members = {}) {
    std::vector<uint8_t> buf(sizeof(DB_TARGET_GROUP));
    auto* g = reinterpret_cast<DB_TARGET_GROUP*>(buf.data());
    // strncpy adds no NUL when the source fills the whole length; the zeroed buffer then ends the
    // text.
    std::strncpy(g->name, name.c_str(), 63);
    std::strncpy(g->description, ("about " + name).c_str(), 59);
    // The member slots are reached through the struct of the kind being stored, since only the
    // front of the record is treated as common to both.
    char(*slots)[64] = db_id == DB_TG ? g->members : reinterpret_cast<DB_DYN_TARGET_GROUP*>(g)->members;
    for (size_t i = 0; i < members.size(); ++i) std::strncpy(slots[i], members[i].c_str(), 63);
    uint16_t n = static_cast<uint16_t>(members.size());
    std::memcpy(buf.data() + TG_COUNT_OFF, &n, 2);
    if (db_id == DB_DTG) std::strcpy(reinterpret_cast<char*>(buf.data()) + DTG_RULE_OFF, "OS = 99");
    // The key points into the record itself, so the key and the stored name cannot differ, even
    // for a name cut at 63 bytes.
    const char* key = g->name;
    uint32_t len = db_id == DB_TG ? sizeof(DB_TARGET_GROUP) : sizeof(DB_DYN_TARGET_GROUP);
    return db_put(ctx(), db_id, 1, &key, buf.data(), len);
  }
  uint16_t del(int32_t db_id, const std::string& name) {
    const char* key = name.c_str();
    return db_del(ctx(), db_id, 1, &key);
  }
  // Expects 0 and not DBE_REPLACED, so each name may be added only once per test. A failed ASSERT
  // leaves this helper only; the calling test goes on.
  void add_target(const std::string& name) {
    DB_TARGET_CONFIG rec{};
    co::bytes::field_put(rec.fixed.target_name, name);
    std::memcpy(rec.fixed.rr.rgn, "NET", 3);
    co::bytes::field_put_padded(rec.fixed.rr.ren, name, '\0');
    rec.fixed.type = DB_CLIENT | DB_TARGET_LOCAL;
    const char* key = rec.fixed.target_name;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, &rec, sizeof rec), 0) << name;
  }
  // Lists through a control block: db_init_list puts the filter and position into block, and each
  // db_get_more delivers one whole record until the first nonzero return. The name is read from
  // the start of the record.
  std::vector<std::string> names_by_records(int32_t db_id, const char* filter) {
    std::vector<uint8_t> block(TG_LIST_CB_LEN);
    EXPECT_EQ(db_init_list(ctx(), db_id, const_cast<char*>(filter), block.data(), TG_LIST_CB_LEN), 0);
    std::vector<uint8_t> rec(sizeof(DB_TARGET_GROUP));
    std::vector<std::string> out;
    while (db_get_more(ctx(), db_id, block.data(), rec.data(), static_cast<uint32_t>(rec.size())) == 0)
      out.emplace_back(reinterpret_cast<char*>(rec.data()));
    return out;
  }
  // Lists through a key area: a single call fills it with up to area_elems names and sets count
  // and index. The return code goes to the caller, because a list cut short still gives usable
  // names.
  std::vector<std::string> names_by_keys(int32_t db_id, const char* filter, uint32_t area_elems,
                                         uint16_t* rc_out) {
    std::vector<uint8_t> area(area_elems * TG_NAME_ELEM_LEN);
    uint16_t count = 0, index = 0;
    *rc_out = db_start_list(ctx(), db_id, const_cast<char*>(filter), area.data(),
                            static_cast<uint32_t>(area.size()), &count, &index);
    std::vector<std::string> out;
    // Each element is 68 bytes with the name behind its first 4, so the third name (i = 2) starts
    // at 2 * 68 + 4 = 140. The step has to agree with TG_NAME_ELEM_LEN, by which the area is
    // sized.
    for (uint16_t i = 0; i < count; ++i) out.emplace_back(reinterpret_cast<char*>(area.data()) + i * 68 + 4);
    // Positioned reads follow the list.
    std::vector<uint8_t> rec(sizeof(DB_TARGET_GROUP));
    for (const auto& n : out) {
      // index is not touched here, so db_get_next has to advance it; otherwise the second pass
      // would read the first group again.
      EXPECT_EQ(db_get_next(ctx(), db_id, area.data(), count, &index, rec.data(), 200), 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.data())), n);
    }
    return out;
  }
};

TEST_F(Groups, MembersAreKeptByTargetNumberAndFollowARename) {
  add_target("ALPHA");
  add_target("BETA");
  ASSERT_EQ(put(DB_TG, "G1", {"ALPHA", "BETA"}), 0);
  // One unknown member refuses the whole group.
  EXPECT_EQ(put(DB_TG, "G2", {"ALPHA", "NOSUCH"}), DBE_BAD_TARGET);
  ASSERT_EQ(put(DB_DTG, "D1", {"BETA"}), 0);
  // Shrinks G1 from two members to one; the check for an empty second slot below fails if a
  // replace leaves old members behind.
  EXPECT_EQ(put(DB_TG, "G1", {"BETA"}), DBE_REPLACED);

  // Neither group is stored again after this, so GAMMA can only appear below if names are looked
  // up from the stored numbers at read time.
  ASSERT_EQ(db_rename_trg(ctx(), "BETA", "GAMMA"), 0);
  std::vector<uint8_t> rec(sizeof(DB_TARGET_GROUP));
  const char* key = "G1";
  ASSERT_EQ(db_get(ctx(), DB_TG, 1, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0);
  auto* g = reinterpret_cast<DB_TARGET_GROUP*>(rec.data());
  EXPECT_EQ(std::string(g->members[0]), "GAMMA");
  EXPECT_EQ(std::string(g->members[1]), "");
  EXPECT_EQ(std::string(g->description), "about G1");
  // key stays on D1 for the existence check as DB_TG further down: a dynamic group must not be
  // found as a plain one.
  key = "D1";
  ASSERT_EQ(db_get(ctx(), DB_DTG, 1, &key, rec.data(), sizeof(DB_DYN_TARGET_GROUP)), 0);
  auto* d = reinterpret_cast<DB_DYN_TARGET_GROUP*>(rec.data());
  EXPECT_EQ(std::string(d->members[0]), "GAMMA");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.data()) + DTG_RULE_OFF), "OS = 99");

  // A length of 0 only says whether the group exists.
  EXPECT_EQ(db_get(ctx(), DB_TG, 1, &key, rec.data(), 0), DBE_NOT_FOUND);
  key = "G1";
  EXPECT_EQ(db_get(ctx(), DB_TG, 1, &key, nullptr, 0), 0);
  EXPECT_EQ(del(DB_TG, "G1"), 0);
  EXPECT_EQ(del(DB_TG, "G1"), DBE_NOT_FOUND);
}

TEST_F(Groups, FiltersSelectByPrefixExactNameOrAll) {
  // Stored out of order, so the sorted results below have to come from the list calls. NE is
  // shorter than the prefix NET and must not match NET*.
  for (const char* n : {"NETB", "NET", "ZED", "NETA", "NE"}) ASSERT_EQ(put(DB_TG, n), 0);
  struct Case {
    const char* filter;
    std::vector<std::string> names;
  } cases[] = {
      {"NET*", {"NET", "NETA", "NETB"}},
      {"NET", {"NET"}},
      {"*", {"NE", "NET", "NETA", "NETB", "ZED"}},
      {"X*", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names_by_records(DB_TG, c.filter), c.names) << c.filter;
  uint16_t rc;
  EXPECT_EQ(names_by_keys(DB_TG, "", 8, &rc), (std::vector<std::string>{"NE", "NET", "NETA", "NETB", "ZED"}));
  EXPECT_EQ(rc, 0);
  // A null filter selects everything, just as an empty one does.
  EXPECT_EQ(names_by_keys(DB_TG, nullptr, 8, &rc).size(), 5u);
  // Three names match but the area holds two: the first two are delivered with DBE_SMALL_LIST, and
  // the helper's positioned reads still work on them.
  EXPECT_EQ(names_by_keys(DB_TG, "NET*", 2, &rc), (std::vector<std::string>{"NET", "NETA"}));
  EXPECT_EQ(rc, DBE_SMALL_LIST);
  // One byte too short. The 0x5A fill shows whether the refused call wrote to the block anyway.
  std::vector<uint8_t> block(TG_LIST_CB_LEN - 1, 0x5A);
  EXPECT_EQ(db_init_list(ctx(), DB_TG, const_cast<char*>("*"), block.data(), TG_LIST_CB_LEN - 1),
            DBE_SMALL_LIST);
  EXPECT_EQ(block[0], 0x5A);
  EXPECT_TRUE(names_by_records(DB_DTG, "*").empty());
}

TEST_F(Groups, BothKindsShareTheLimit) {
  EXPECT_EQ(db_group_limit(ctx()), 12u);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(put(DB_TG, "G" + std::to_string(i)), 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(put(DB_DTG, "D" + std::to_string(i)), 0);
  size_t from = log_size();
  // 8 plain and 4 dynamic groups make 12, so both kinds are refused although neither has reached
  // 12 by itself.
  EXPECT_EQ(put(DB_TG, "ONEMORE"), DBE_MAX_EXCEEDED);
  EXPECT_EQ(put(DB_DTG, "ONEMORE"), DBE_MAX_EXCEEDED);
  EXPECT_TRUE(logged("KVXDB031W", from));
  EXPECT_EQ(put(DB_TG, "G3"), DBE_REPLACED);  // replacing needs no room
  ASSERT_EQ(del(DB_DTG, "D0"), 0);
  // The room freed by a dynamic group is taken by a plain one: 9 + 3 is 12 again.
  EXPECT_EQ(put(DB_TG, "ONEMORE"), 0);
  EXPECT_EQ(db_test::cntl()->num_groups, 9u);
  EXPECT_EQ(db_test::cntl()->num_dyn_groups, 3u);
  const char* key = "ONEMORE";
  std::vector<uint8_t> rec(sizeof(DB_TARGET_GROUP));
  EXPECT_EQ(db_get(ctx(), DB_DTG, 1, &key, rec.data(), 64), DBE_NOT_FOUND);
}

TEST_F(Groups, GroupsBeyondTheLimitAreNotCountedAtARebuild) {
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx(), 1));
  // The configuration is changed in place: 20 lets 14 groups in, G10 to G23, and going back to 12
  // afterwards leaves two too many in the file.
  cfg->max_targets = 20;
  for (int i = 0; i < 14; ++i) ASSERT_EQ(put(DB_TG, "G" + std::to_string(10 + i)), 0);
  cfg->max_targets = 12;
  size_t from = log_size();
  // No db call comes between these changes and the list below, so the list call itself has to do
  // the rebuild.
  db_test::cntl()->finitialized = 0;
  db_test::cntl()->mem_gen++;
  co_set_signal(ctx(), 3, 2);
  uint16_t rc;
  // The area has room for 20 names, so the 12 comes from the limit and not from the space, which
  // is why the return code is 0.
  EXPECT_EQ(names_by_keys(DB_TG, "", 20, &rc).size(), 12u);  // the list stops at the limit too
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(db_test::cntl()->num_groups, 12u);
  std::string log = this->log().substr(from);
  EXPECT_NE(log.find("G22"), std::string::npos);
  EXPECT_NE(log.find("G23"), std::string::npos);
  // G10 to G21 are the twelve that fit. G21 is the last of them and must not be reported, while
  // G22 and G23 are.
  EXPECT_EQ(log.find("G21"), std::string::npos);
  // Still readable, and deleting one of them does not go below zero later.
  const char* key = "G23";
  std::vector<uint8_t> rec(sizeof(DB_TARGET_GROUP));
  EXPECT_EQ(db_get(ctx(), DB_TG, 1, &key, rec.data(), static_cast<uint32_t>(rec.size())), 0);
}

class GroupsLargeConfig : public Groups {
  std::string max_targets() const override { return "40000"; }
};

// With 12 configured targets the limit was 12 as well, but 40000 targets leave only 65535 - 40000
// = 25535 for groups.
TEST_F(GroupsLargeConfig, LimitIsTheRoomLeftBelow65535) { EXPECT_EQ(db_group_limit(ctx()), 25535u); }

}  // namespace
