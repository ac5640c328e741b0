// Fixture of the list, authorization-update and prerequisite tests: the
// catalog fixture (CatTest) with static and dynamic groups written
// straight into the database and profiles whose rights these functions
// tell apart.
//
// Profiles (user of the same name with every target, TAK 0x5, DAK 0x3):
//   LADM  0x60FFFF: every right these functions ask for
//   LNONE no right
//   RQV   0x10: lists requests, its own only
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mora/db/db_trggrp.h"
#include "mora/rh/rh_lists.h"
#include "mora/rh/tests/rh_catalog_env.h"

namespace rh_test {

class ListsTest : public CatTest {
 protected:
  void SetUp() override {
    CatTest::SetUp();
    if (IsSkipped()) return;
    add_profile("LADM", {3, 3, 15, 15, 3, 3, 0, 1, 1});
    add_user("LADM", "", "LADM", 3, true, {});
    add_profile("LNONE", {0, 0, 0, 0, 0, 0, 0, 0, 0});
    add_user("LNONE", "", "LNONE", 3, true, {});
    add_profile("RQV", {0, 0, 1, 0, 0, 0, 0, 0, 0});
    add_user("RQV", "", "RQV", 3, true, {});
  }

  // A static group of existing targets.
  void put_group(const std::string& name, const std::vector<std::string>& members, uint32_t tak = 0x1,
                 uint8_t mode = DB_TARGET_PUSH | DB_TARGET_PULL) {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    bytes::field_put(g->name, name);
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    bytes::store32le(raw + TG_ACC_KEYS_OFF, tak);
    raw[144] = DB_CLIENT | DB_TARGET_LOCAL;
    raw[TG_MODE_OFF] = mode;
    bytes::store16le(raw + TG_COUNT_OFF, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) bytes::field_put(g->members[i], members[i]);
    const char* key = g->name;
    const uint16_t rc = db_put(ctx(), DB_TG, 1, &key, g.get(), sizeof *g);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  // A dynamic group with its rule and explicitly named members.
  void put_dyn_group(const std::string& name, const std::string& rule, const std::vector<std::string>& members = {},
                     uint32_t tak = 0x1, uint8_t mode = 0x40) {
    auto g = std::make_unique<DB_DYN_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    bytes::field_put(g->name, name);
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    bytes::store32le(raw + TG_ACC_KEYS_OFF, tak);
    raw[TG_MODE_OFF] = mode;
    bytes::field_put(reinterpret_cast<char*>(raw + DTG_RULE_OFF), 4096, rule);
    bytes::store16le(raw + TG_COUNT_OFF, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) bytes::field_put(g->members[i], members[i]);
    const char* key = g->name;
    const uint16_t rc = db_put(ctx(), DB_DTG, 1, &key, g.get(), sizeof *g);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  uint32_t user_session(const std::string& user, CO_CTX c = nullptr, const std::string& target = "T1") {
    const uint32_t h = open({target, user, RB_CLIENT_CLI}, c);
    EXPECT_NE(h, 0u) << user;
    return h;
  }
};

}  // namespace rh_test
