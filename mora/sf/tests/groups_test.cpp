// Group resolution over a database of a few hundred targets: a name as a
// target, a static group or a dynamic group, the group ALL by type and mode,
// every filter of a dynamic group, the session user's access keys, and
// built groups that never outgrow the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>

#include "mora/sf/tests/sf_group_env.h"

namespace {

using sf_test::DynSpec;
using sf_test::fixture_target;
using sf_test::Names;
using sf_test::TargetSpec;
using sf_test::tname;

class Groups : public sf_test::GroupTest {};

TEST_F(Groups, NamesResolveToTargetsGroupsAndDynamicGroups) {
  // The group's 0x6 joins the access keys of its members, 0x4 of T002 and 0x2 of T001.
  put_group("G1", {"T002", "T001"}, 0x6, DB_CLIENT, DB_TARGET_PUSH);
  DynSpec d;
  d.pattern = "T00*";
  put_dyn(d);

  Built one;
  ASSERT_EQ(sf_read_group(ctx(), "T006", one.data(), one.size, DB_CLIENT, 0xFF), 0);
  EXPECT_EQ(one.members(), Names{"T006"});
  EXPECT_EQ(one.tak(), 0x4u);

  Built group;
  ASSERT_EQ(sf_read_group(ctx(), "G1", group.data(), group.size, DB_CLIENT, 0xFF), 0);
  EXPECT_EQ(group.members(), (Names{"T002", "T001"}));  // a static group as stored

  Built dyn;
  ASSERT_EQ(sf_read_group(ctx(), "DYN", dyn.data(), dyn.size, DB_CLIENT, 0xFF), 0);
  EXPECT_EQ(dyn.name(), "DYN");
  // T000 to T009; the servers S1 and S2 do not match the pattern.
  EXPECT_EQ(dyn.members().size(), 10u);

  Built none;
  EXPECT_EQ(sf_read_group(ctx(), "NOWHERE", none.data(), none.size, DB_CLIENT, 0xFF), SF_RC_NO_GROUP);
  EXPECT_TRUE(logged("KVXSF001E: NOWHERE is not a defined target"));
}

// The type and the focal-point flag travel in one request word. One common type bit is enough, so
// SERVERS passes when servers or clients are asked for and fails when clients alone are.
TEST_F(Groups, TypeAndFocalPointChecks) {
  put_group("SERVERS", {"S1", "S2"}, 0, DB_SERVER, DB_TARGET_PUSH);
  struct Case {
    const char* name;
    uint16_t req_type;
    uint16_t rc;
  } cases[] = {
      {"T002", DB_CLIENT, 0},                                  // PUSH + FOCAL
      {"T002", DB_CLIENT | SF_DONT_SHOW_FOCAL, SF_RC_WRONG_TYPE},
      {"T001", DB_CLIENT | SF_DONT_SHOW_FOCAL, 0},
      {"T001", DB_SERVER, SF_RC_WRONG_TYPE},
      {"SERVERS", DB_CLIENT, SF_RC_WRONG_TYPE},
      {"SERVERS", DB_SERVER | DB_CLIENT, 0},
  };
  for (const Case& c : cases) {
    Built g;
    EXPECT_EQ(sf_read_group(ctx(), c.name, g.data(), g.size, c.req_type, 0xFF), c.rc) << c.name;
  }
}

// The expected names follow from the number n in a target's name: n % 3 == 0 is a pull target, n %
// 3 == 2 a focal point, and n % 50 == 7 disconnected, which means T007, T057, T107 and T157.
TEST_F(Groups, GroupAllByTypeAndMode) {
  struct Case {
    uint16_t req_type;
    uint8_t mode;
    Names expected;
  } cases[] = {
      {DB_CLIENT, 0xFF, fixture_where([](int, const TargetSpec&) { return true; })},
      {DB_SERVER, 0xFF, {"S1", "S2"}},
      {DB_CLIENT, DB_TARGET_PULL, fixture_where([](int n, const TargetSpec&) { return n % 3 == 0; })},
      {DB_CLIENT | SF_DONT_SHOW_FOCAL, 0xFF, fixture_where([](int n, const TargetSpec&) { return n % 3 != 2; })},
      {DB_TARGET_LOCAL, DB_TARGET_DISCONNECTED, fixture_where([](int n, const TargetSpec&) { return n % 50 == 7; })},
  };
  for (const Case& c : cases) {
    Built g;
    // An empty name asks for the group ALL, which comes back under the name "*".
    ASSERT_EQ(sf_read_group(ctx(), "", g.data(), g.size, c.req_type, c.mode), 0);
    EXPECT_EQ(g.name(), "*");
    EXPECT_EQ(g.members(), c.expected) << c.req_type << " " << int{c.mode};
    uint32_t tak = 0;
    // The group's access keys are the union of its members' keys. The servers are passed over
    // because fixture_target() describes the numbered targets, and here they add no key.
    for (const auto& m : c.expected)
      if (m[0] == 'T') tak |= fixture_target(std::stoi(m.substr(1))).tak;
    EXPECT_EQ(g.tak(), tak);
  }
}

// Every mode (0xFF) means every target, also one without a mode; a caller
// that names modes gets only targets that have one of them.
TEST_F(Groups, GroupAllOfEveryModeHoldsTargetsWithoutAMode) {
  TargetSpec none;
  none.name = "NOMODE";
  // With no mode bit set, this target shares none with any mask, not even 0xFF. A plain bit test
  // would drop it, so 0xFF has to be treated as no restriction.
  none.mode = 0;
  put_target(none);
  for (uint8_t mode : {uint8_t{0xFF}, uint8_t{DB_TARGET_PUSH}, uint8_t{DB_TARGET_PULL | DB_TARGET_PUSH}}) {
    Built g;
    // Calls the builder directly instead of going through the empty name.
    ASSERT_EQ(sf_build_group_all(ctx(), DB_CLIENT, mode, g.data(), g.size), 0);
    const Names m = g.members();
    EXPECT_EQ(std::count(m.begin(), m.end(), "NOMODE"), mode == 0xFF ? 1 : 0) << int{mode};
  }
}

// Each row changes one part of an otherwise open group, so its filter is seen alone. The low OS
// mask covers the numbers below 16 by bit, and the high mask continues from there: bit 1 selects
// 17. Targets with the OS number 99 pass either mask.
TEST_F(Groups, DynamicGroupFilters) {
  auto where = [](auto pred) { return fixture_where(pred); };
  // The servers go in front because members are compared in order, and a built group lists S1 and
  // S2 before the T names.
  auto with_servers = [](Names v) {
    v.insert(v.begin(), {"S1", "S2"});
    return v;
  };
  // The row "server" is corrected after the table through its index, 11 counted from 0. A row
  // inserted before it must raise that index, or the wrong expectation loses its first name.
  struct Case {
    const char* what;
    std::function<void(DynSpec&)> set;
    Names expected;
  } cases[] = {
      {"no rule, no filter", [](DynSpec&) {}, with_servers(where([](int, const TargetSpec&) { return true; }))},
      {"TAK filter",
       [](DynSpec& d) { d.tak_control = 1, d.tak_filter = 0x4; },
       where([](int, const TargetSpec& t) { return t.tak == 4; })},
      {"TAK filter or none",
       [](DynSpec& d) { d.tak_control = 3, d.tak_filter = 0x4; },
       with_servers(where([](int, const TargetSpec& t) { return t.tak == 4 || t.tak == 0; }))},
      {"OS low mask",
       [](DynSpec& d) { d.os_control = 1, d.os_low = 1 << 11; },
       with_servers(where([](int, const TargetSpec& t) { return t.os == 11 || t.os == 99; }))},
      {"OS high mask",
       [](DynSpec& d) { d.os_control = 1, d.os_high = 1 << 1; },
       where([](int, const TargetSpec& t) { return t.os == 17 || t.os == 99; })},
      {"type", [](DynSpec& d) { d.type_filter = DB_SERVER; }, {"S1", "S2"}},
      // The group dialog writes the type filter with the group bit.
      {"type with the group bit", [](DynSpec& d) { d.type_filter = DB_SERVER | 0x40; }, {"S1", "S2"}},
      {"no type with the group bit", [](DynSpec& d) { d.type_filter = 0x40; },
       with_servers(where([](int, const TargetSpec&) { return true; }))},
      {"mode",
       [](DynSpec& d) { d.mode = DB_TARGET_PULL | 0x40; },
       where([](int n, const TargetSpec&) { return n % 3 == 0; })},
      {"name matches",
       [](DynSpec& d) { d.pattern = "T1?5"; },
       where([](int n, const TargetSpec&) { return n >= 100 && n % 10 == 5; })},
      {"name does not match",
       [](DynSpec& d) { d.name_control = 1, d.pattern = "T1*"; },
       with_servers(where([](int n, const TargetSpec&) { return n < 100; }))},
      {"server",
       [](DynSpec& d) { d.server = "S2"; },
       with_servers(where([](int n, const TargetSpec&) { return n % 2 == 1; }))},
      {"rule",
       [](DynSpec& d) { d.rule = "TPM.LANG = EN"; },
       where([](int n, const TargetSpec&) { return n % 25 == 5; })},
      {"rule and static members",
       [](DynSpec& d) { d.rule = "TPM.LANG = EN", d.statics = {"T005", "T003"}; },
       where([](int n, const TargetSpec&) { return n % 25 == 5 || n == 3; })},
  };
  // "server" keeps S2 itself (it is its own server) but not S1.
  cases[11].expected.erase(cases[11].expected.begin());
  for (const Case& c : cases) {
    // A new spec for each row, so that no filter carries over; put_dyn() then stores the group
    // under the same name, DYN.
    DynSpec spec;
    c.set(spec);
    put_dyn(spec);
    Built g;
    ASSERT_EQ(sf_read_group(ctx(), "DYN", g.data(), g.size, DB_CLIENT, 0xFF), 0) << c.what;
    EXPECT_EQ(g.members(), c.expected) << c.what;
    // The bytes behind the buffer must be untouched also when the group is built without an error.
    EXPECT_TRUE(g.guard_intact()) << c.what;
  }
}

TEST_F(Groups, StaticMemberThatNoLongerExistsIsSkipped) {
  // The database keeps members by target number and drops a deleted
  // target's memberships; a record read just before the delete still names
  // it.
  auto rec = std::make_unique<DB_DYN_TARGET_GROUP>();
  // The record is filled by hand and given straight to sf_build_dyn_group(), so the database has
  // no chance to drop GONE. Being zeroed, it carries no filter besides the name pattern set at
  // 172.
  std::memset(rec.get(), 0, sizeof *rec);
  std::strcpy(rec->name, "DYN");
  std::strcpy(reinterpret_cast<char*>(rec.get()) + 172, "T19?");
  // The number of static members at 148 must match the names copied below.
  const uint16_t n = 2;
  std::memcpy(reinterpret_cast<uint8_t*>(rec.get()) + 148, &n, 2);
  std::strcpy(rec->members[0], "T005");
  std::strcpy(rec->members[1], "GONE");
  Built g;
  ASSERT_EQ(sf_build_dyn_group(ctx(), rec.get(), g.data(), g.size), 0);
  // T005 does not match T19? and comes in as a static member; GONE is left out without failing the
  // build.
  EXPECT_EQ(g.members(), (Names{"T005", "T190", "T191", "T192", "T193", "T194", "T195", "T196", "T197", "T198",
                                "T199"}));
}

TEST_F(Groups, DynamicGroupModeCarriesItsMembersModes) {
  DynSpec d;
  d.statics = {"T007"};  // fully disconnected, taken by the static pass
  d.pattern = "T00?";
  // Turns the pattern round, so T000 to T009 are kept out by the filter and T007 can come in
  // through the static list alone.
  d.name_control = 1;
  put_dyn(d);
  Built g;
  ASSERT_EQ(sf_read_group(ctx(), "DYN", g.data(), g.size, DB_CLIENT, 0xFF), 0);
  EXPECT_TRUE(g.mode() & DB_TARGET_DISCONNECTED);
  const Names members = g.members();
  EXPECT_EQ(std::count(members.begin(), members.end(), "T007"), 1);
}

TEST_F(Groups, SessionUserSeesOnlyTargetsOfItsKeys) {
  DynSpec d;
  d.pattern = "T0*";
  d.statics = {"T001", "T002"};  // keys 0x2 and 0x4
  put_dyn(d);
  // From here on, a target is visible when it has no key outside 0x4, which includes targets
  // without any key. T001 with key 0x2 is therefore missing, although it is a static member and
  // matches the pattern.
  session(0x4);
  Built g;
  ASSERT_EQ(sf_read_group(ctx(), "DYN", g.data(), g.size, DB_CLIENT, 0xFF), 0);
  EXPECT_EQ(g.members(), fixture_where([](int n, const TargetSpec& t) { return n < 100 && (t.tak & ~0x4u) == 0; }));
  // Without a session (the request handler) nobody's keys limit the group.
  co_tcb(ctx())->rbh_conn = nullptr;
  Built all;
  ASSERT_EQ(sf_read_group(ctx(), "DYN", all.data(), all.size, DB_CLIENT, 0xFF), 0);
  // T000 to T099, with T001 and T002 counted once although they are both static members and
  // matches.
  EXPECT_EQ(all.members().size(), 100u);
}

// More members qualify each time than the 50 entries can take. An overflowing dynamic group is
// reported as not built, while the group ALL and a static group give DBE_SMALL_LIST. In none of
// the three cases may the guard behind the buffer change.
TEST_F(Groups, BuiltGroupsStayInsideTheirBuffer) {
  put_dyn({});
  // Each call gets its own buffer, so a damaged guard points to one function.
  Built small(50);
  EXPECT_EQ(sf_read_group(ctx(), "DYN", small.data(), small.size, DB_CLIENT, 0xFF), SF_RC_NOT_BUILT);
  EXPECT_TRUE(small.guard_intact());
  Built all(50);
  EXPECT_EQ(sf_build_group_all(ctx(), DB_CLIENT, 0xFF, all.data(), all.size), DBE_SMALL_LIST);
  EXPECT_TRUE(all.guard_intact());
  Names many;
  for (int n = 0; n < 100; ++n) many.push_back(tname(n));
  put_group("BIG", many, 0, DB_CLIENT, DB_TARGET_PUSH);
  Built part(50);
  EXPECT_EQ(sf_read_group(ctx(), "BIG", part.data(), part.size, DB_CLIENT, 0xFF), DBE_SMALL_LIST);
  EXPECT_TRUE(part.guard_intact());
}

TEST_F(Groups, BrokenRuleBuildsNoGroup) {
  DynSpec d;
  // The parenthesis is never closed. The group can still be stored; the error comes out when its
  // members are built.
  d.rule = "TPM.LANG = (";
  put_dyn(d);
  Built g;
  EXPECT_EQ(sf_read_group(ctx(), "DYN", g.data(), g.size, DB_CLIENT, 0xFF), SF_RC_NOT_BUILT);
}

TEST_F(Groups, ListsOfGroups) {
  put_group("G1", {"T001"});
  put_group("G2", {"T002"});
  DynSpec d;
  put_dyn(d);
  LCB* lcb = nullptr;
  ASSERT_EQ(sf_list_groups(ctx(), &lcb), 0);
  ASSERT_NE(lcb, nullptr);
  // DYN is not counted: static and dynamic groups are listed by separate functions.
  ASSERT_EQ(lcb->count, 2);
  EXPECT_EQ(lcb->list_offset, sizeof(LCB));
  // A name starts 4 bytes into its entry, and the next entry follows entry_len bytes later.
  EXPECT_STREQ(reinterpret_cast<char*>(lcb) + lcb->list_offset + 4, "G1");
  EXPECT_STREQ(reinterpret_cast<char*>(lcb) + lcb->list_offset + lcb->entry_len + 4, "G2");
  // The caller owns the list and must free it before the pointer is used for the next one.
  co_free_int(ctx(), lcb, "test");
  ASSERT_EQ(sf_list_dyn_groups(ctx(), &lcb), 0);
  EXPECT_EQ(lcb->count, 1);
  co_free_int(ctx(), lcb, "test");
}

}  // namespace
