// Resolution of workstations, targets, groups and global names on a live
// installation, in a task of the test process with an open session: the
// group walk over a target, a static group read in pieces and a dynamic
// group, the step rule for failing members, the catalog match, and the
// options a base system refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/qlon_resolve.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/uc/kvxuc.h"

namespace {

using namespace qlon_test;
namespace bytes = rh_test::bytes;

// The helpers write target and group records straight into the database, so each test sets up its
// own names before it resolves them. T1 and T3 get OS code 11 here, and they are the two members
// the walk test expects from the dynamic group's rule.
class QlonResolveTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    // A skip raised in the base SetUp returns from that function alone, so without this check the
    // lines below would still run.
    if (IsSkipped()) return;
    add_user("RES", "", "ADMIN", 3, true, {});
    for (const char* t : {"T1", "T3"}) set_os(t, 11);
  }
  // Reads the whole target record, changes the OS code and puts the record back. Expecting
  // DBE_REPLACED proves that the target already existed and that no second record was made.
  void set_os(const std::string& name, uint8_t os) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    rec->fixed.os_code = os;
    key = rec->fixed.target_name;
    ASSERT_EQ(db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), DBE_REPLACED);
  }
  // Writes a new group record with the members in the order given. The put must return 0, where
  // set_os gets DBE_REPLACED for a key already there, so a group name can be used once per
  // installation. The member count is not checked here against the size of the members array.
  void static_group(const std::string& name, const std::vector<std::string>& members) {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    bytes::field_put(g->name, name);
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    raw[kRecType] = DB_CLIENT | DB_TARGET_LOCAL;
    raw[kRecMode] = DB_TARGET_PUSH;
    bytes::store16le(raw + TG_COUNT_OFF, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) bytes::field_put(g->members[i], members[i]);
    const char* key = g->name;
    ASSERT_EQ(db_put(ctx(), DB_TG, 1, &key, g.get(), sizeof *g), 0);
  }
  void dynamic_group(const std::string& name, const std::string& rule) {
    auto g = std::make_unique<DB_DYN_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    bytes::field_put(g->name, name);
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    // validate_tgt is still expected to report type 0 and mode 0 for a dynamic group, unlike a
    // static one, which reports the type and mode stored in its record.
    raw[TG_MODE_OFF] = 0x40;
    bytes::field_put(reinterpret_cast<char*>(raw + DTG_RULE_OFF), 4096, rule);
    const char* key = g->name;
    ASSERT_EQ(db_put(ctx(), DB_DTG, 1, &key, g.get(), sizeof *g), 0);
  }
  // Shown text accumulates over a test, so callers note shown().size() before a call and pass it
  // here to see what that call added. If nothing was added the result is empty.
  std::string since(size_t from) { return shown().substr(from); }
};

// The walk block of the test's step: the rc first, then what it saw.
struct Walk {
  uint16_t rc = 0;
  std::vector<std::string> members;
  std::string fail_at;     // a member whose step fails
  uint16_t fail_rc = 0;    // with this rc (fatal or not, as its row says)
  // Read by the fail_both step alone, as the rc of every member after the first.
  uint16_t other_rc = 0;
};

// The member is recorded before the failure check, so a failing member still appears in the list.
// An empty fail_at matches no member name. After a failure, the value from unwrap_step_failed
// tells the walk whether to go on, and the rc is kept in the block.
uint16_t step(CO_CTX ctx, void* block, const char* member) {
  auto* walk = static_cast<Walk*>(block);
  walk->members.push_back(member);
  if (walk->fail_at != member) return 0;
  CLIM_ERROR(ctx, walk->fail_rc, "%s", member);
  return unwrap_step_failed(ctx, &walk->rc, walk->fail_rc);
}
// Tests pass &walk.rc as the block and the step casts that pointer back to Walk, which works only
// while rc is the first member.
static_assert(offsetof(Walk, rc) == 0);

TEST_F(QlonResolveTest, WorkstationsTargetsAndGroupsAreTold) {
  ASSERT_EQ(open_session("RES"), 0);
  CO_CTX c = cl_task();
  static_group("GS", {"T1", "T3"});
  dynamic_group("GD", "OPS.NAME = WINDOWS_NT");

  struct Ws {
    const char* arg;
    uint16_t allow_all;
    uint16_t rc;
    std::string ws, name;
  };
  const std::string target = tws_of(c)->session_target, server = tws_of(c)->session_server;
  // No argument gives the session's target and "$" its server, while a plain name comes back as
  // given. "*" needs allow_all, and even then the workstation stays empty and only the display
  // name is "*".
  const Ws ws_cases[] = {
      {nullptr, 0, 0, target, target}, {"$", 0, 0, server, server}, {"T9", 0, 0, "T9", "T9"},
      {"*", 1, 0, "", "*"},            {"*", 0, 157, "", ""},
  };
  for (const Ws& k : ws_cases) {
    SCOPED_TRACE(k.arg ? k.arg : "(none)");
    char ws[64] = {}, name[64] = {};
    EXPECT_EQ(resolve_wsid(c, k.arg, ws, k.allow_all, name), k.rc);
    EXPECT_EQ(std::string(ws), k.ws);
    EXPECT_EQ(std::string(name), k.name);
  }

  struct Name {
    const char* name;
    uint16_t rc;
    uint16_t is_target, is_server, type, mode;
  };
  const Name names[] = {
      {"T1", 0, 1, 0, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH},
      {"ws1", 0, 1, 1, DB_SERVER | DB_TARGET_LOCAL, 0},
      {"GS", 0, 0, 0, DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH},
      {"GD", 0, 0, 0, 0, 0},
      {"NOPE", 138, 9, 9, 9, 9},
  };
  for (const Name& k : names) {
    SCOPED_TRACE(k.name);
    const size_t from = shown().size();
    // The outs start at 9, a value no successful row expects, so the NOPE row also proves that a
    // failed lookup leaves all four untouched.
    uint16_t t = 9, s = 9, type = 9, mode = 9;
    EXPECT_EQ(validate_tgt(c, k.name, &t, &s, &type, &mode), k.rc);
    EXPECT_EQ(t, k.is_target);
    EXPECT_EQ(s, k.is_server);
    EXPECT_EQ(type, k.type);
    EXPECT_EQ(mode, k.mode);
    if (k.rc != 0) {
      EXPECT_NE(since(from).find("KVXCL129E"), std::string::npos) << since(from);
    }
  }

  uint16_t ok = 9;
  // A mismatch is not an error: the rc stays 0 and ok becomes 0. Type and mode are masks that must
  // both match, so T1, a push client, passes PUSH | PULL but fails DB_SERVER even with every mode
  // bit set.
  EXPECT_EQ(ver_tgt_mode_type(c, "T1", DB_CLIENT, DB_TARGET_PUSH | DB_TARGET_PULL, &ok), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(ver_tgt_mode_type(c, "T1", DB_SERVER, 0xFF, &ok), 0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(ver_tgt_mode_type(c, "T3", DB_CLIENT, DB_TARGET_PUSH, &ok), 0);
  EXPECT_EQ(ok, 0) << "T3 is a pull client";
  const size_t from = shown().size();
  EXPECT_EQ(ver_tgt_mode_type(c, "NOPE", 0xFF, 0xFF, &ok), 486);
  EXPECT_EQ(since(from), "") << "the caller reports 486";
}

TEST_F(QlonResolveTest, TheGroupWalkAndItsFailingMembers) {
  ASSERT_EQ(open_session("RES"), 0);
  CO_CTX c = cl_task();
  // More members than one piece of the group record holds.
  std::vector<std::string> many;
  for (int i = 0; i < 470; ++i) {
    many.push_back("M" + std::to_string(i));
    add_target({many.back()});
  }
  static_group("BIG", many);
  // Stored as T1, T3, R1 but expected back as R1, T1, T3. The failure cases depend on that order:
  // R1 fails first with two members still to come, and T1 fails second with T3 left unvisited.
  static_group("GS", {"T1", "T3", "R1"});
  dynamic_group("GD", "OPS.NAME = WINDOWS_NT");
  // Two rcs whose rows are not fatal.
  std::vector<uint16_t> quiet;
  // Row rc - 1 describes rc, so the search starts at 1 and ends at kClimRows to stay inside the
  // table.
  for (uint16_t rc = 1; rc <= kClimRows && quiet.size() < 2; ++rc)
    if (clim_error_table[rc - 1].fatal == 0) quiet.push_back(rc);
  ASSERT_EQ(quiet.size(), 2u);
  const uint16_t quiet_rc = quiet[0];
  // Checks the premise of the fatal case, so a changed table row fails here and not as a puzzling
  // walk result.
  ASSERT_EQ(clim_error_table[117 - 1].fatal, 1);
  struct Case {
    const char* name;
    const char* group;
    std::string fail_at;
    uint16_t fail_rc;  // 125: not fatal; 117: fatal
    uint16_t rc;
    std::vector<std::string> members;
  };
  const Case cases[] = {
      {"a target", "T1", "", 0, 0, {"T1"}},
      {"a static group", "GS", "", 0, 0, {"R1", "T1", "T3"}},
      {"a dynamic group", "GD", "", 0, 0, {"T1", "T3"}},
      {"a member fails, the walk goes on", "GS", "R1", quiet_rc, quiet_rc, {"R1", "T1", "T3"}},
      {"a member fails fatally, the walk stops", "GS", "T1", 117, 117, {"R1", "T1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Walk walk;
    walk.fail_at = k.fail_at;
    walk.fail_rc = k.fail_rc;
    EXPECT_EQ(unwrap_group(c, step, &walk.rc, k.group), k.rc);
    EXPECT_EQ(walk.members, k.members);
  }
  // The first failure's rc is kept when later members fail too.
  Walk twice;
  // The lambda captures nothing, so its state travels through the block. The member is pushed
  // before the size is tested, so size 1 means the first member, which fails with fail_rc; the
  // second and third fail with other_rc.
  auto fail_both = [](CO_CTX ctx, void* block, const char* member) -> uint16_t {
    auto* w = static_cast<Walk*>(block);
    w->members.push_back(member);
    const uint16_t rc = w->members.size() == 1 ? w->fail_rc : w->other_rc;
    CLIM_ERROR(ctx, rc, "%s", member);
    return unwrap_step_failed(ctx, &w->rc, rc);
  };
  twice.fail_rc = quiet[0];
  twice.other_rc = quiet[1];
  EXPECT_EQ(unwrap_group(c, fail_both, &twice.rc, "GS"), quiet[0]);
  EXPECT_EQ(twice.members.size(), 3u);

  Walk big;
  EXPECT_EQ(unwrap_group(c, step, &big.rc, "BIG"), 0);
  // Both lists are sorted as text, M10 before M2, so the comparison ignores walk order but still
  // catches a member lost or repeated between pieces.
  std::sort(many.begin(), many.end());
  std::sort(big.members.begin(), big.members.end());
  EXPECT_EQ(big.members, many);

  const size_t from = shown().size();
  Walk none;
  EXPECT_EQ(unwrap_group(c, step, &none.rc, "NOGROUP"), 138);
  EXPECT_NE(since(from).find("NOGROUP"), std::string::npos) << since(from);
  EXPECT_TRUE(none.members.empty());
}

TEST_F(QlonResolveTest, GlobalNamePatternsMatchOneCatalogEntry) {
  catalog("APP.ONE.REF.1", 0x10300000, 1);
  catalog("APP.TWO.REF.1", 0x10300000, 1);
  catalog("DATA.FILE", 0x20100000, 1);
  ASSERT_EQ(open_session("RES"), 0);
  CO_CTX c = cl_task();
  struct Case {
    const char* pattern;
    uint16_t rc;
    const char* matched;
    uint32_t classification;
    const char* msg;
  };
  // APP.* fits both APP entries and is refused with 58, while APP.ONE.* narrows it to one. A
  // pattern that fits nothing gives 114.
  const Case cases[] = {
      {"DATA.*", 0, "DATA.FILE", 0x20100000, ""},
      {"APP.ONE.*", 0, "APP.ONE.REF.1", 0x10300000, ""},
      {"APP.*", 58, "", 0, "KVXCL104E"},
      {"NONE.*", 114, "", 0, "KVXCL121E"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pattern);
    dc_glob pattern{}, matched{};
    ASSERT_EQ(co_dot_to_glob(c, &pattern, k.pattern), 0);
    uint32_t classification = 0;
    uint8_t subtree = 0, state = 0;
    const size_t from = shown().size();
    EXPECT_EQ(resolve_filename(c, k.pattern, &pattern, &matched, &classification, &subtree, &state, 0), k.rc);
    if (k.rc != 0) {
      EXPECT_NE(since(from).find(k.msg), std::string::npos) << since(from);
      EXPECT_NE(since(from).find(k.pattern), std::string::npos) << since(from);
      continue;
    }
    char dot[65];
    EXPECT_STREQ(co_glob_to_dot(c, dot, &matched), k.matched);
    EXPECT_EQ(classification, k.classification);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(subtree, co_find_subtree(c, &matched));
  }
  // The optional outs may be left out.
  dc_glob pattern{}, matched{};
  ASSERT_EQ(co_dot_to_glob(c, &pattern, "DATA.*"), 0);
  EXPECT_EQ(resolve_filename(c, "DATA.*", &pattern, &matched, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(QlonResolveTest, BaseSystemsRefuseWorkstationsAndDestinationFiles) {
  CO_CTX c = cl_task();
  const option_table options[] = {{"W", 63, 51, 0, 0}, {"DL", 255, 51, 0, 0}, {"", 0, 0, 0, 0}};
  const parm_table parms[] = {{UC_PARM_END, 0, 0, 0}};
  struct Case {
    uint8_t server_type;
    std::vector<std::string> words;
    uint16_t skip_dl;
    uint16_t rc;
    const char* ws;
    const char* dl;
  };
  // Server type 1 refuses either option, and type 3 accepts -W but refuses -DL with 545. A skip_dl
  // of 1 lifts the -DL refusal for both. The option values are handed back even when the call
  // refuses them.
  const Case cases[] = {
      {1, {"-W", "ws1"}, 0, 8, "ws1", nullptr},
      {1, {"-DL", "f"}, 0, 544, nullptr, "f"},
      {1, {"-DL", "f"}, 1, 0, nullptr, "f"},
      {3, {"-W", "T1", "-DL", "f"}, 0, 545, "T1", "f"},
      {3, {"-W", "T1", "-DL", "f"}, 1, 0, "T1", "f"},
      {3, {}, 0, 0, nullptr, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << int(k.server_type) << " " << k.words.size() << " " << k.skip_dl);
    tws_of(c)->server_type = k.server_type;
    std::vector<std::string> words = {"qlon", "CMD"};
    words.insert(words.end(), k.words.begin(), k.words.end());
    // argv points into the strings' own buffers, so it is built after the last insert; growing
    // words later could move them and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    parsed_args args{};
    // Parsing starts behind "qlon" and "CMD", the two words every row begins with.
    args.next_arg = 2;
    ASSERT_EQ(parse_arguments(c, &args, static_cast<int>(words.size()), argv.data(), parms, options), 0);
    char* ws = nullptr;
    char* dl = nullptr;
    // The flag lives in the task and outlasts a row, so it is cleared to make a 1 afterwards the
    // work of this call.
    tws_of(c)->show_help = 0;
    EXPECT_EQ(chk_base_sys(c, &args, &ws, &dl, k.skip_dl), k.rc);
    EXPECT_STREQ(ws, k.ws);
    EXPECT_STREQ(dl, k.dl);
    if (k.rc == 8) {
      EXPECT_EQ(tws_of(c)->show_help, 1) << "rc 8 asks for the command's help";
    }
  }
}

}  // namespace
