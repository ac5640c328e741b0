// 'LS': entry lists of targets, groups, users, profiles and their
// combinations, page by page under the session's anchor; the target,
// group, user and profile filters; own-record narrowing; the list's life.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "mora/co/userpwd.h"
#include "mora/db/db_user.h"
#include "mora/rh/tests/rh_lists_env.h"

namespace {

using namespace rh_test;

constexpr uint16_t kBlockLen = 29696;
// Entry lengths the tests ask for by type. The combined lists use kGrpLen for their targets too,
// since one answer has a single entry length.
constexpr uint16_t kTrgLen = 192, kUsrLen = 1236, kAprLen = 28, kGrpLen = 148;

// The selection fields of a target or group list. All defaults together mean no filter, so a case
// names only what it narrows.
struct TgSel {
  std::string name{};
  uint8_t type_mask = 0, show = 0, mode = 0;
  std::string server{};
  uint16_t op = 0;
  uint8_t key_flags = 0;
  uint32_t key_mask = 0;
  std::string rule{};
};

class EntryList : public ListsTest {
 protected:
  // The part common to all list types; the filter fields from offset 28 on differ by type and are
  // filled in by the caller. List flags 1 open a list and leave it open.
  static Bytes ls(uint32_t h, uint16_t type, uint16_t entry_len, uint16_t count, uint16_t flags = 1,
                  uint16_t length = kBlockLen) {
    Bytes b = block(RB_LIST_ENTRIES, length, h);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(b.data() + RB_LS_COUNT, count);
    bytes::store16le(b.data() + RB_LS_TYPE, type);
    bytes::store16le(b.data() + RB_LS_ENTRY_LEN, entry_len);
    return b;
  }
  static Bytes ls_tg(uint32_t h, uint16_t type, const TgSel& s, uint16_t count = 100, uint16_t entry_len = kTrgLen) {
    Bytes b = ls(h, type, entry_len, count);
    // The selection starts at offset 28, and its inner offsets are added to that: the server lies
    // at 28 + 72 = 100, the key mask at 28 + 140 = 168.
    put_text(b, 28, 64, s.name);
    b[28 + 64] = s.type_mask;
    b[28 + 65] = s.show;
    b[28 + 66] = s.mode;
    put_text(b, 28 + 72, 64, s.server);
    bytes::store16le(b.data() + 28 + 136, s.op);
    b[28 + 138] = s.key_flags;
    bytes::store32le(b.data() + 28 + 140, s.key_mask);
    // A value no server would set, so that a test can tell whether the word was overwritten or
    // came back as sent.
    bytes::store32le(b.data() + RB_LS_TREE, 0xDEADBEEF);
    put_text(b, RB_LS_RULE, RB_LS_RULE_LEN, s.rule);
    return b;
  }
  // Turns an answer into the next request. The anchor stays in the block, and the count must be
  // set again because the answer replaced it with the number of entries delivered. Flags 2
  // continue the list, 4 deliver a page and close it.
  static void next(Bytes& b, uint16_t count, uint16_t flags = 2) {
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, flags);
    bytes::store16le(b.data() + RB_LS_COUNT, count);
  }
  // The names of the entries of one answer.
  static std::vector<std::string> names(const Bytes& b) {
    std::vector<std::string> out;
    // The step comes from the block and not from a constant, so this works for every type whose
    // entry begins with its name. Only 16 characters are read, which is enough for the names used
    // here.
    const uint16_t len = u16(b, RB_LS_ENTRY_LEN);
    for (uint16_t i = 0; i < u16(b, RB_LS_COUNT); ++i) out.push_back(text(b, RB_LS_ENTRIES + size_t{i} * len, 16));
    return out;
  }
  // Every entry through pages of `page` entries; the codes of the calls.
  std::vector<std::string> all(Bytes b, uint16_t page, std::vector<uint16_t>* codes = nullptr, CO_CTX c = nullptr,
                               size_t max_calls = 200) {
    std::vector<std::string> out;
    bytes::store16le(b.data() + RB_LS_COUNT, page);
    // The limit turns a list that never ends into a failure instead of a hang; a list that needs
    // more than 200 calls must pass a higher one.
    for (size_t calls = 0; calls < max_calls; ++calls) {
      const uint16_t rc = call(b, c);
      if (codes) codes->push_back(rc);
      EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), RB_LS_ENTRIES + u16(b, RB_LS_ENTRY_LEN) * u16(b, RB_LS_COUNT));
      for (const std::string& n : names(b)) out.push_back(n);
      if (rc != 0) {
        EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
        return out;
      }
      next(b, page);
    }
    ADD_FAILURE() << "the list does not end";
    return out;
  }
  // Overwrites all four fields, so leaving out `os` resets the OS code to 0 and the target no
  // longer matches a rule on code 11.
  void set_target(const std::string& name, uint32_t tak, uint8_t type, uint8_t mode, uint8_t os = 0) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    rec->fixed.trg_acc_keys = tak;
    rec->fixed.type = type;
    rec->fixed.mode = mode;
    rec->fixed.os_code = os;
    key = rec->fixed.target_name;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  }
};

TEST_F(EntryList, ListFlagsZeroOpenFillAndCloseInOneCallAndTheHandleDiesWithTheList) {
  const uint32_t h = user_session("LADM");
  Bytes b = ls_tg(h, DB_TRG, {}, 2);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 0);
  // The code is 0 and not RB_NO_MORE because targets remain after R1 and T1; the cleared anchor
  // alone tells that the list is closed.
  EXPECT_EQ(call(b), 0);
  EXPECT_EQ(names(b), (std::vector<std::string>{"R1", "T1"}));
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), RB_LS_ENTRIES + 2 * kTrgLen);

  // An open list: its handle is refused after the close, and to another session.
  Bytes open = ls_tg(h, DB_TRG, {}, 1);
  ASSERT_EQ(call(open), 0);
  const uint32_t handle = u32(open, RB_OFF_ANCHOR);
  ASSERT_NE(handle, 0u);
  CO_CTX other = new_task("rhlsother");
  // The same user in another task, so the refusal comes from the session and not from a missing
  // right.
  const uint32_t h2 = user_session("LADM", other);
  Bytes foreign = ls_tg(h2, DB_TRG, {}, 1);
  next(foreign, 1);
  bytes::store32le(foreign.data() + RB_OFF_ANCHOR, handle);
  EXPECT_EQ(call(foreign, other), RB_RC_BAD_ANCHOR);
  EXPECT_EQ(u16(foreign, RB_LS_COUNT), 0u);
  // The closing call still delivers its page: R1 came with the opening call, T1 comes with this
  // one.
  next(open, 1, 4);
  EXPECT_EQ(call(open), 0);
  EXPECT_EQ(names(open), (std::vector<std::string>{"T1"}));
  Bytes after = ls_tg(h, DB_TRG, {}, 1);
  next(after, 1);
  bytes::store32le(after.data() + RB_OFF_ANCHOR, handle);
  EXPECT_EQ(call(after), RB_RC_BAD_ANCHOR);
  // A refused call sends the block up to where the entries would begin, and none of them.
  EXPECT_EQ(u16(after, RB_OFF_SEND_LENGTH), RB_LS_ENTRIES);
  coi_term_task(other, 0);
}

TEST_F(EntryList, TheCountIsCutToWhatTheBlockHolds) {
  const uint32_t h = user_session("LADM");
  // Room for two entries, a count of 50.
  Bytes b = ls_tg(h, DB_TRG, {}, 50);
  // Two entries take 384 bytes, and the 10 left over are too few for a third. The length field
  // must follow the cut, or the server would take the buffer to be larger than it is.
  Bytes small(b.begin(), b.begin() + RB_LS_ENTRIES + 2 * kTrgLen + 10);
  bytes::store16le(small.data() + RB_OFF_LENGTH, static_cast<uint16_t>(small.size()));
  EXPECT_EQ(call(small), 0);
  EXPECT_EQ(u16(small, RB_LS_COUNT), 2u);
  EXPECT_EQ(names(small), (std::vector<std::string>{"R1", "T1"}));
}

TEST_F(EntryList, TargetFilters) {
  // The users own keys 0x1 and 0x4; T3 carries a key they lack.
  set_target("T1", 0x1, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH);
  // The only target given OS code 11, so the rule case below can find nothing else.
  set_target("T2", 0x4, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_FOCAL, 11);
  set_target("T3", 0x8, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PULL);
  add_target({"T4", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
  set_target("T4", 0x4, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH);
  struct Case {
    const char* what;
    std::string session_target;
    TgSel sel;
    std::vector<std::string> names;
  };
  // With mask 0x4 T1 drops out, as 0x1 & 0x4 is 0, while T2 and T4 stay. R1 and ws1 carry no key
  // and return only when flag 0x02 is added. T3 with key 0x8 shows up only as the session's own
  // target under show 0x08.
  const std::vector<Case> cases = {
      {"every target the keys allow", "T1", {}, {"R1", "T1", "T2", "T4", "ws1"}},
      {"a name prefix", "T1", {.name = "T*"}, {"T1", "T2", "T4"}},
      {"not the own", "T1", {.show = 0x04}, {"R1", "T2", "T4", "ws1"}},
      {"no focal point", "T1", {.show = 0x02}, {"R1", "T1", "T4", "ws1"}},
      {"own target shown without its keys", "T3", {.name = "T*", .show = 0x08}, {"T1", "T2", "T3", "T4"}},
      {"keys filter", "T1", {.key_flags = 0x01, .key_mask = 0x4}, {"T2", "T4"}},
      {"keys filter, keyless pass", "T1", {.key_flags = 0x03, .key_mask = 0x4}, {"R1", "T2", "T4", "ws1"}},
      {"a rule", "T1", {.rule = "OPS.NAME = WINDOWS_NT"}, {"T2"}},
  };
  auto run = [&](const Case& c) {
    // Each case needs a session of its own, because the own target is fixed when the session is
    // opened.
    CO_CTX t = new_task("rhlstrg");
    const uint32_t h = user_session("LADM", t, c.session_target);
    Bytes b = ls_tg(h, DB_TRG, c.sel);
    const uint16_t rc = call(b, t);
    EXPECT_TRUE(rc == 0 || rc == RB_NO_MORE) << c.what << " " << rc;
    EXPECT_EQ(names(b), c.names) << c.what;
    coi_term_task(t, 0);
  };
  for (const Case& c : cases) run(c);
  // The own target is not shown when it takes no change management.
  set_target("T3", 0x8, DB_CLIENT | DB_TARGET_LOCAL | DB_TARGET_UI, DB_TARGET_PULL);
  run({"own target without CM", "T3", {.name = "T*", .show = 0x08}, {"T1", "T2", "T4"}});
}

TEST_F(EntryList, ARuleThatDoesNotParseLeavesNoList) {
  const uint32_t h = user_session("LADM");
  // The parenthesis is never closed, so the parse fails while the list is being opened and no
  // anchor may be handed out.
  Bytes b = ls_tg(h, DB_TRG, {.rule = "(OPS.NAME = WINDOWS_NT"});
  EXPECT_NE(call(b), 0);
  EXPECT_EQ(u32(b, RB_OFF_ANCHOR), 0u);
  EXPECT_EQ(u16(b, RB_LS_COUNT), 0u);
  // The tree word comes back as the server set it, never as sent.
  Bytes ok = ls_tg(h, DB_TRG, {.rule = "OPS.NAME = WINDOWS_NT"});
  ASSERT_EQ(call(ok), RB_NO_MORE);
  EXPECT_NE(u32(ok, RB_LS_TREE), 0xDEADBEEFu);
}

// The session's end frees a list's rule tree with the list.
TEST_F(EntryList, ASessionThatEndsWithAListOpenLeavesNothingOfIt) {
  // Counted before the list is opened and compared again at the end, so nodes the task may already
  // hold do not matter.
  const size_t before = task_blocks(ctx(), "sf_node");
  const uint32_t h = user_session("LADM");
  // One half of the rule holds where the other fails, so more than one target matches and a count
  // of 1 leaves the list open with its tree allocated.
  Bytes b = ls_tg(h, DB_TRG, {.rule = "OPS.NAME = WINDOWS_NT | OPS.NAME != WINDOWS_NT"}, 1);
  ASSERT_EQ(call(b), 0);
  ASSERT_NE(u32(b, RB_OFF_ANCHOR), 0u);
  EXPECT_GT(task_blocks(ctx(), "sf_node"), before);
  Bytes off = block(RB_STOP_API, RB_COMMON_LEN, h);
  ASSERT_EQ(call(off), 0);
  EXPECT_EQ(task_blocks(ctx(), "sf_node"), before);
}

TEST_F(EntryList, GroupsAndTheCombinedLists) {
  put_group("GA", {"T1"}, 0x1, DB_TARGET_PUSH);
  put_group("GB", {"T3"}, 0x1, DB_TARGET_PULL);
  put_group("GK", {"T1"}, 0x8);  // a key the users lack
  put_dyn_group("DA", "TARGETNAME = T1");
  put_dyn_group("DB", "TARGETNAME = T1", {}, 0x1, 0x00);  // not listable
  // A dynamic group starting with G, to show that excluding G* removes groups of both kinds.
  put_dyn_group("GD", "TARGETNAME = T1");
  struct Case {
    const char* what;
    uint16_t type;
    TgSel sel;
    std::vector<std::string> names;
  };
  // With op 1 the name pattern excludes instead of selecting, and it acts on groups only: the
  // targets stay in the list whatever it says.
  const std::vector<Case> cases = {
      {"groups", DB_TG, {}, {"GA", "GB"}},
      {"push groups", DB_TG, {.mode = 0x02}, {"GA"}},
      {"pull groups", DB_TG, {.mode = 0x01}, {"GB"}},
      {"dynamic groups", DB_DTG, {}, {"DA", "GD"}},
      {"targets then groups", LIST_BOTH, {}, {"R1", "T1", "T2", "T3", "ws1", "GA", "GB"}},
      {"groups then dynamic", LIST_ALLGRP, {}, {"GA", "GB", "DA", "GD"}},
      {"all, groups G* excluded", LIST_ATRGGRP, {.name = "G*", .op = 1},
       {"R1", "T1", "T2", "T3", "ws1", "DA"}},
      {"all, group GA excluded", LIST_ATRGGRP, {.name = "GA", .op = 1},
       {"R1", "T1", "T2", "T3", "ws1", "GB", "DA", "GD"}},
  };
  const uint32_t h = user_session("LADM");
  for (const Case& c : cases) {
    // Pages of 3 make the lists cross from one type to the next within a page. LIST_BOTH gives R1
    // T1 T2, then T3 ws1 GA, then GB with RB_NO_MORE.
    Bytes b = ls_tg(h, c.type, c.sel, 3, kGrpLen);
    std::vector<uint16_t> codes;
    EXPECT_EQ(all(b, 3, &codes), c.names) << c.what;
    EXPECT_EQ(codes.back(), RB_NO_MORE) << c.what;
  }
}

TEST_F(EntryList, UsersAndProfilesNarrowedToTheCallersOwn) {
  add_user("qd7w_usr", "", "LADM", 3, true, {});
  add_user("EVE", "", "LNONE", 3, false, {"T1", "T3"});
  // ZED excludes T1.
  add_user("ZED", "", "LNONE", 3, false, {"T1"});
  {
    USER_DEFINITION u{};
    const char* key = "ZED";
    ASSERT_EQ(db_get(ctx(), DB_USR, 1, &key, &u, sizeof u), 0);
    // Turns the target list of ZED from the targets allowed into the targets excluded, so T1 is
    // now the one ZED may not use.
    u.excl_trg = 1;
    ASSERT_EQ(db_put(ctx(), DB_USR, 1, &key, &u, sizeof u), DBE_REPLACED);
  }
  // Lists users by name, profile and target, each of which must match; "*" lets everything pass.
  auto users = [&](uint32_t h, const std::string& pattern, const std::string& profile, const std::string& target,
                   uint16_t* rc, CO_CTX c = nullptr) {
    Bytes b = ls(h, DB_USR, kUsrLen, 20);
    put_text(b, 28, 16, pattern);
    put_text(b, 44, 16, profile);
    put_text(b, 60, 64, target);
    *rc = call(b, c);
    EXPECT_EQ(u16(b, RB_OFF_SEND_LENGTH), RB_LS_ENTRIES + kUsrLen * u16(b, RB_LS_COUNT));
    return names(b);
  };
  const uint32_t admin = user_session("LADM");
  uint16_t rc = 0;
  // remuser and qd7w_usr are never listed.
  EXPECT_EQ(users(admin, "*", "*", "*", &rc),
            (std::vector<std::string>{"ALICE", "BOB", "CADM", "CAROL", "COWN", "CPL", "CQ", "CSU", "DAVE", "EVE",
                                      "LADM", "LNONE", "RQV", "ZED"}));
  EXPECT_EQ(users(admin, "*", "LNONE", "*", &rc), (std::vector<std::string>{"EVE", "LNONE", "ZED"}));
  // EVE names T1 and stays, ZED excludes it and drops out. With T3 below, ZED returns because only
  // T1 is excluded.
  EXPECT_EQ(users(admin, "*", "LNONE", "T1", &rc), (std::vector<std::string>{"EVE", "LNONE"}));
  EXPECT_EQ(users(admin, "*", "LNONE", "T3", &rc), (std::vector<std::string>{"EVE", "LNONE", "ZED"}));

  CO_CTX t = new_task("rhlsusr");
  const uint32_t none = user_session("LNONE", t);
  // LADM fits the pattern as well, but a caller without the right to list users sees only the own
  // record.
  EXPECT_EQ(users(none, "L*", "*", "*", &rc, t), (std::vector<std::string>{"LNONE"}));
  // Marks the end of the log so far, so that only a message from the next call can satisfy the
  // check.
  const size_t from = log().size();
  // The pattern leaves out the caller's own record, so nothing is left to show and the call is
  // refused, not answered with an empty list.
  EXPECT_EQ(users(none, "A*", "*", "*", &rc, t), (std::vector<std::string>{}));
  EXPECT_EQ(rc, RB_RC_NOT_AUTH);
  EXPECT_TRUE(logged("KVXRB013E: User LNONE may not use function SL with profile LNONE", from));

  auto profiles = [&](uint32_t h, const std::string& pattern, uint16_t* code, CO_CTX c) {
    Bytes b = ls(h, DB_APR, kAprLen, 20);
    put_text(b, 28, 16, pattern);
    *code = call(b, c);
    return names(b);
  };
  // Profiles narrow in the same way: "*" yields the caller's own profile, and a pattern that
  // misses it is refused.
  EXPECT_EQ(profiles(none, "*", &rc, t), (std::vector<std::string>{"LNONE"}));
  EXPECT_EQ(profiles(none, "CAT*", &rc, t), (std::vector<std::string>{}));
  EXPECT_EQ(rc, RB_RC_NOT_AUTH);
  EXPECT_EQ(profiles(admin, "CAT*", &rc, nullptr),
            (std::vector<std::string>{"CATADM", "CATOWN", "CATPL", "CATQ", "CATSU"}));
  coi_term_task(t, 0);
}

TEST_F(EntryList, TypesWithoutARightOrNotListableAreRefused) {
  const uint32_t h = user_session("LADM");
  const size_t from = log().size();
  // A type the server does not know fails as a missing right and is logged, whereas DB_CMS below
  // passes the rights check and fails because it cannot be listed.
  Bytes unknown = ls(h, 12, 100, 1);
  EXPECT_EQ(call(unknown), RB_RC_NOT_AUTH);
  EXPECT_TRUE(logged("KVXRB013E", from));
  Bytes cms = ls(h, DB_CMS, 176, 1);
  EXPECT_EQ(call(cms), RB_RC_NOT_BUILT);
  EXPECT_EQ(u32(cms, RB_OFF_ANCHOR), 0u);
  CO_CTX t = new_task("rhlsnone");
  // Targets have no own record to fall back on, so LNONE is refused outright here, unlike with
  // users and profiles.
  Bytes targets = ls(user_session("LNONE", t), DB_TRG, kTrgLen, 1);
  EXPECT_EQ(call(targets, t), RB_RC_NOT_AUTH);
  coi_term_task(t, 0);
}

TEST_F(EntryList, StoredPasswordsNeverReachTheApiTrace) {
  // T1's sessions are traced (client kinds 1 and 2).
  const uint32_t h = open({"T1", "LADM", RB_CLIENT_UI});
  ASSERT_NE(h, 0u);
  Bytes b = ls(h, DB_USR, kUsrLen, 20);
  put_text(b, 28, 16, "ALICE");
  put_text(b, 44, 16, "*");
  put_text(b, 60, 64, "*");
  ASSERT_EQ(call(b), RB_NO_MORE);
  ASSERT_EQ(names(b), (std::vector<std::string>{"ALICE"}));
  // Read from the answer to learn which bytes to look for. The trace is searched for their hex
  // form, and both the value and the trace must be non-empty or the search would prove nothing.
  const std::string stored = text(b, RB_LS_ENTRIES + offsetof(USER_DEFINITION, password), 16);
  ASSERT_FALSE(stored.empty());
  const std::string dump = msg_test::read_file(dir() / "kvxapi");
  ASSERT_FALSE(dump.empty());
  EXPECT_EQ(dump.find(hex_of(stored)), std::string::npos);
}

class ManyTargets : public EntryList {
 protected:
  // Raises the limit above the 10005 targets this test needs, the five of the fixture and 10000
  // added.
  std::string cfg_lines() const override { return "MAX TARGETS: 12000\n"; }
};

TEST_F(ManyTargets, TenThousandTargetsPageOnceEachAndInOrder) {
  std::vector<std::string> expected{"R1", "T1", "T2", "T3", "ws1"};
  for (int i = 0; i < 10000; ++i) {
    char name[16];
    // Zero padding makes the order by characters the same as the order by number, so N00009 comes
    // before N00010.
    std::snprintf(name, sizeof name, "N%05d", i);
    expected.push_back(name);
    add_target({name, DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, 0, 1, "", "", ""});  // remote: no local cap
  }
  // Puts the expected names in byte order, the order of the list: the N names first, then R1 and
  // the T targets, and ws1 last because lower case sorts after upper case.
  std::sort(expected.begin(), expected.end());
  const uint32_t h = user_session("LADM");
  // As many as fit (25408 / 192 = 132 a call), then one per call.
  std::vector<uint16_t> codes;
  EXPECT_EQ(all(ls_tg(h, DB_TRG, {}), 132, &codes), expected);
  // 10005 / 132 is 75 full pages, and one more call brings the remaining 105 entries together with
  // RB_NO_MORE.
  EXPECT_EQ(codes.size(), expected.size() / 132 + 1);
  codes.clear();
  // One entry a call needs far more than the default 200 calls, hence the limit of 20000.
  EXPECT_EQ(all(ls_tg(h, DB_TRG, {}), 1, &codes, nullptr, 20000), expected);
  // One call more than there are entries: a page filled by the last entry still returns 0, and
  // only the empty call after it reports the end.
  EXPECT_EQ(codes.size(), expected.size() + 1);
  EXPECT_EQ(codes.back(), RB_NO_MORE);
}

}  // namespace
