// 'DE': what each entry type may delete and what it refuses, the clean-up
// of a deleted target, and the CM status of a change file on a group,
// deleted all or nothing.
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/rh/tests/config_testenv.h"

namespace {

using namespace rh_test;

class DeleteEntryTest : public ConfigTest {
 protected:
  uint16_t del(uint32_t h, uint16_t type, const std::string& name, const Bytes& key1 = {}) {
    Bytes b = de(h, type, name, key1);
    return call(b);
  }
  // A remote server S1 and a target R2 routed through it.
  void add_routed_target(const std::string& name, const std::string& server) {
    add_target({name, DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, 0, 1, "", "", ""});
    auto rec = target(name);
    bytes::field_put(rec->server_name, server);
    put_target(*rec);
  }
};

TEST_F(DeleteEntryTest, WhatEachTypeRefuses) {
  add_target({"S1", DB_SERVER | DB_TARGET_REMOTE, 0, 0, 1, "", "", ""});
  add_target({"C1", DB_CLIENT | DB_TARGET_REMOTE, DB_TARGET_PUSH, 0, 1, "", "", ""});
  add_routed_target("R2", "S1");
  add_routed_target("R3", "C1");  // a client that another target names as its server
  add_target({"K8", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
  set_tak("K8", 0x8);
  add_profile("SPARE", {1, 0, 0, 0, 0, 0, 0, 0, 0});
  add_user("sk6k_usr", "", "VIEWER", 3, true, {});
  put_group(DB_TG, "G8", {"K8"}, 0x8);
  put_group(DB_DTG, "D8", {}, 0x8);
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  struct Case {
    const char* what;
    uint16_t type;
    std::string name;
    uint16_t rc;
    const char* message;
  } cases[] = {
      {"the caller's own target", DB_TRG, "T1", RB_RC_OWN_TARGET, ""},
      {"this workstation", DB_TRG, "ws1", RB_RC_THIS_SERVER, "KVXRB059W: Target ws1"},
      {"a server that still has a target", DB_TRG, "S1", RB_RC_HAS_TARGETS, "KVXRB139W: Target S1"},
      {"a client that another target names as its server", DB_TRG, "C1", RB_RC_HAS_TARGETS, "KVXRB139W: Target C1"},
      {"a target whose key is not owned", DB_TRG, "K8", RB_RC_TAK, ""},
      {"a group whose key is not owned", DB_TG, "G8", RB_RC_TAK, ""},
      {"a dynamic group whose key is not owned", DB_DTG, "D8", RB_RC_TAK, ""},
      {"a target that does not exist", DB_TRG, "NOSUCH", RB_RC_NOT_TRG_GRP, ""},
      {"Administrator", DB_USR, "Administrator", RB_RC_BUILTIN_USER, ""},
      {"remuser", DB_USR, "remuser", RB_RC_BUILTIN_USER, ""},
      {"sk6k_usr", DB_USR, "sk6k_usr", RB_RC_BUILTIN_USER, ""},
      {"the session's own user", DB_USR, "OLGA", RB_RC_OWN_USER, ""},
      {"a default profile", DB_APR, "KVXUSER", RB_RC_DEFAULT_PROF, "KVXRB126E: The default authorization profile KVXUSER"},
      {"a profile a user still has", DB_APR, "VIEWER", RB_RC_PROF_IN_USE, "KVXRB127E: Authorization profile VIEWER"},
      {"an access-key table", DB_TAK, "", RB_RC_NOT_AUTH, ""},
      {"another user", DB_USR, "CAROL", 0, ""},
      {"a profile nobody has", DB_APR, "SPARE", 0, ""},
      {"the server once its last target is gone", DB_TRG, "R2", 0, "KVXRB054I: Target R2"},
      {"the server then", DB_TRG, "S1", 0, "KVXRB054I: Target S1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = log_size();
    clear_signal(EV_CFG);
    EXPECT_EQ(del(h, c.type, c.name), c.rc);
    if (*c.message) { EXPECT_TRUE(logged(c.message, from)); }
    if (c.type == DB_TRG) {
      EXPECT_EQ(has_target(c.name), c.rc != 0 && c.name != "NOSUCH");
      EXPECT_EQ(signal(EV_CFG), c.rc == 0 ? 1 : 0);
    }
  }
  EXPECT_EQ((user("CAROL"), last_rc_), DBE_NOT_FOUND);
  // Without the right no type is deleted.
  const uint32_t hv = open({"T1", "VERA", RB_CLIENT_CLI});
  for (uint16_t type : {DB_TRG, DB_TG, DB_USR, DB_APR, DB_PRM, DB_SHT})
    EXPECT_EQ(del(hv, type, "T3"), RB_RC_NOT_AUTH) << type;
}

TEST_F(DeleteEntryTest, ADeletedTargetLeavesItsGroups) {
  put_group(DB_TG, "G1", {"T1", "T3"}, 0x5);
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});
  ASSERT_EQ(del(h, DB_TRG, "T3"), 0);
  const Bytes g = stored_group(DB_TG, "G1");
  ASSERT_EQ(last_rc_, 0);
  EXPECT_EQ(u16(g, TG_COUNT_OFF), 1);
  EXPECT_EQ(text(g, 152, 64), "T1");
}

TEST_F(DeleteEntryTest, CmStatusOfAGroupAllOrNothing) {
  dc_glob cf{};
  ASSERT_EQ(co_dot_to_glob(ctx(), &cf, "APP.PKG.FIX.1"), 0);
  auto entry = std::make_unique<cat_entry>();
  std::memset(entry.get(), 0, sizeof *entry);
  entry->glob = cf;
  entry->dak_mask = 0x1;
  entry->subtree = co_find_subtree(ctx(), &entry->glob);
  const dc_glob* cat_key = &entry->glob;
  ASSERT_EQ(db_put(ctx(), DB_CAT, 0, &cat_key, entry.get(), sizeof *entry), 0);
  auto put_state = [&](const char* target) {
    CM_STATUS rec{};
    bytes::field_put(rec.target, target);
    rec.glob = cf;
    rec.status = 5;
    CMS_KEY key{rec.target, &rec.glob};
    const uint16_t rc = db_put(ctx(), DB_CMS, 0, &key, &rec, sizeof rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  };
  auto has_state = [&](const char* target) {
    CM_STATUS rec{};
    CMS_KEY key{target, &cf};
    return db_get(ctx(), DB_CMS, 2, &key, &rec, sizeof rec) == 0;
  };
  put_state("T1");
  put_state("T3");
  put_group(DB_TG, "G1", {"T1", "T2", "T3"}, 0x5);
  const Bytes key1 = bytes_of(cf);
  const uint32_t h = open({"T1", "OLGA", RB_CLIENT_CLI});

  set_tak("T3", 0x8);  // one member's key not owned: nothing goes
  EXPECT_EQ(del(h, DB_CMS, "G1", key1), RB_RC_TAK);
  EXPECT_TRUE(has_state("T1"));
  set_tak("T3", 0x4);
  entry->dak_mask = 0x4;  // the change file's data key not owned: nothing goes
  ASSERT_EQ(db_put(ctx(), DB_CAT, 0, &cat_key, entry.get(), sizeof *entry), DBE_REPLACED);
  EXPECT_EQ(del(h, DB_CMS, "G1", key1), RB_RC_DAK);
  EXPECT_TRUE(has_state("T3"));
  entry->dak_mask = 0x2;
  ASSERT_EQ(db_put(ctx(), DB_CAT, 0, &cat_key, entry.get(), sizeof *entry), DBE_REPLACED);
  EXPECT_EQ(del(h, DB_CMS, "G1", key1), 0);
  EXPECT_FALSE(has_state("T1"));
  EXPECT_FALSE(has_state("T3"));
  // No member has the record any more.
  EXPECT_EQ(del(h, DB_CMS, "G1", key1), DBE_NOT_FOUND);

  // A user limited to its own target deletes only that target's status.
  add_profile("OWNONLY", {0, 0x10, 0, 0, 0, 0, 1, 0, 0});  // rights 0x40 and own target only
  add_user("RITA", "", "OWNONLY", 3, true, {});
  put_state("T1");
  put_state("T3");
  const uint32_t hr = open({"T1", "RITA", RB_CLIENT_CLI});
  EXPECT_EQ(del(hr, DB_CMS, "T3", key1), RB_RC_NOT_AUTH);
  EXPECT_EQ(del(hr, DB_CMS, "T1", key1), 0);
  EXPECT_TRUE(has_state("T3"));
}

}  // namespace
