// Fixture of the tests of profiles, users, passwords and access keys: the
// command line's test installation with UA, a user administrator without
// password who owns every access key, the two access-key tables, and
// helpers that read profiles and users back from the server's database.
#pragma once
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/tests/qlon_testenv.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"

namespace qlon_test {

class QlonUsersTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    config().max_attempts = 3;
    // Every level at modify, every bit right: the rights word has 0x2000.
    add_profile("UADM", {2, 2, 0x0F, 3, 2, 2, 0, 1, 1});
    USER_DEFINITION ua{};
    rh_test::bytes::field_put(ua.name, "UA");
    rh_test::bytes::field_put(ua.profile, "UADM");
    ua.attempts_left = 4;
    ua.all_trg = 1;
    ua.tak = ua.dak = 0xFFFFFFFFu;
    put_user(ua);
    put_keys(DB_TAK, {{"K1", 0x1}, {"K2", 0x2}, {"GOLD", 0x4}});
    put_keys(DB_DAK, {{"D1", 0x1}, {"D2", 0x2}});
    // A client of this server in disconnected mode.
    add_target({"T4"});
    add_target({"DISC", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH | 0x20, 0, 1, "", "", ""});
  }
  struct Key {
    const char* name;
    uint32_t mask;
  };
  void put_keys(int32_t type, const std::vector<Key>& keys) {
    ak_table table{};
    for (size_t i = 0; i < keys.size(); ++i) {
      rh_test::bytes::field_put(table.entry[i].short_name, keys[i].name);
      table.entry[i].acc_key = keys[i].mask;
      rh_test::bytes::field_put(table.entry[i].descr, std::string("about ") + keys[i].name);
    }
    const char* key = "";
    const uint16_t rc = db_put(ctx(), type, 1, &key, &table, sizeof table);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  ak_table keys(int32_t type) {
    ak_table table{};
    const char* key = "";
    EXPECT_EQ(db_get(ctx(), type, 1, &key, &table, sizeof table), 0);
    return table;
  }
  void put_user(USER_DEFINITION u) {
    const char* key = u.name;
    const uint16_t rc = db_put(ctx(), DB_USR, 1, &key, &u, sizeof u);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  // A user as the database holds it; none when it is not (or no longer) there.
  std::optional<USER_DEFINITION> user(const std::string& name) {
    USER_DEFINITION u{};
    const char* key = name.c_str();
    if (db_get(ctx(), DB_USR, 1, &key, &u, sizeof u) != 0) return std::nullopt;
    return u;
  }
  // A stored profile's 28 bytes; empty when there is none.
  std::vector<uint8_t> raw_profile(const std::string& name) {
    const auto p = profile(name);
    if (!p) return {};
    const auto* b = reinterpret_cast<const uint8_t*>(&*p);
    return {b, b + sizeof *p};
  }
  std::optional<AUTH_PROFILE> profile(const std::string& name) {
    AUTH_PROFILE p{};
    const char* key = name.c_str();
    if (db_get(ctx(), DB_APR, 1, &key, &p, sizeof p) != 0) return std::nullopt;
    return p;
  }
  static std::vector<std::string> targets_of(const USER_DEFINITION& u) {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < u.num_trgs && i < 16; ++i) out.emplace_back(rh_test::bytes::field_get(u.trgs[i]));
    return out;
  }
  // A command as UA through kvxqlonrun.
  RunResult as_ua(std::vector<std::string> words, const std::string& input = "") {
    return run({std::move(words), {{"KVXUSER", "UA"}, {"KVXPASSWORD", ""}}, input, ""});
  }
  RunResult as_user(const std::string& name, const std::string& pwd, std::vector<std::string> words,
                    const std::string& input = "") {
    return run({std::move(words), {{"KVXUSER", name}, {"KVXPASSWORD", pwd}}, input, ""});
  }
  static int exit_of(uint16_t rc) { return rc & 0xFF; }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }
};

}  // namespace qlon_test
