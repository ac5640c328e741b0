// Fixture of the tests of groups and target parameters: the command line's
// test installation with ADM (a configuration administrator without
// password), and helpers that put targets and groups straight into the
// server's database and read records back from it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"
#include "cli/tests/qlon_testenv.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"

namespace qlon_test {

class QlonGroupTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    add_config_admin();
  }
  // Room for groups of 1000 targets.
  std::string cfg_lines() const override { return "MAX TARGETS: 1100\nMAX LOCAL TARGETS: 1100\n"; }
  // Targets <prefix>0 .. <prefix>n-1, push clients of this server.
  std::vector<std::string> add_targets(const std::string& prefix, int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      names.push_back(prefix + std::to_string(i));
      add_target({names.back()});
    }
    return names;
  }
  void static_group(const std::string& name, const std::vector<std::string>& members) {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    rh_test::bytes::field_put(g->name, name);
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    raw[kRecType] = 0x40 | DB_CLIENT | DB_TARGET_LOCAL;
    raw[kRecMode] = DB_TARGET_PUSH;
    rh_test::bytes::store16le(raw + TG_COUNT_OFF, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) rh_test::bytes::field_put(g->members[i], members[i]);
    const char* key = g->name;
    ASSERT_EQ(db_put(ctx(), DB_TG, 1, &key, g.get(), sizeof *g), 0);
  }
  // A dynamic group: its rule, filler bytes through the rest of its header
  // (which the command line must carry unchanged) and named members.
  void dynamic_group(const std::string& name, const std::string& rule, const std::vector<std::string>& members) {
    auto g = std::make_unique<DB_DYN_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    rh_test::bytes::field_put(g->name, name);
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    raw[kRecType] = 0x40;
    raw[TG_MODE_OFF] = 0x40;
    rh_test::bytes::field_put(reinterpret_cast<char*>(raw + DTG_RULE_OFF), 4096, rule);
    for (size_t i = DTG_RULE_OFF + 4096; i < offsetof(DB_DYN_TARGET_GROUP, members); ++i)
      raw[i] = static_cast<uint8_t>(i * 7);
    rh_test::bytes::store16le(raw + TG_COUNT_OFF, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) rh_test::bytes::field_put(g->members[i], members[i]);
    const char* key = g->name;
    ASSERT_EQ(db_put(ctx(), DB_DTG, 1, &key, g.get(), sizeof *g), 0);
  }
  // A group record as the database holds it: its header and its members
  // (empty when there is none).
  std::vector<uint8_t> stored(int32_t type, const std::string& name) {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    const char* key = name.c_str();
    if (db_get(ctx(), type, 1, &key, g.get(), sizeof *g) != 0) return {};
    const auto* raw = reinterpret_cast<const uint8_t*>(g.get());
    const size_t header = type == DB_TG ? offsetof(DB_TARGET_GROUP, members) : offsetof(DB_DYN_TARGET_GROUP, members);
    return {raw, raw + header + 64 * rh_test::bytes::load16le(raw + TG_COUNT_OFF)};
  }
  // One 'QE' of a whole record in the command line's task (its own
  // session, opened once): its bytes, or empty when the server has none.
  std::vector<uint8_t> query(uint16_t type, const std::string& key, uint16_t length) {
    CO_CTX c = cl_task();
    if (tws_of(c)->rbapi_handle.rbh == 0 && open_session("ADM") != 0) return {};
    std::vector<uint8_t> block(size_t{length} + RB_QE_DATA + 3);
    clim_qe_start(c, block.data(), static_cast<uint16_t>(block.size()), type, length, length, 0, key.c_str());
    issue_rbapi(c, block.data());
    if (tws_of(c)->LAST_RBAPI_RC != 0) return {};
    return {block.begin() + RB_QE_DATA, block.begin() + RB_QE_DATA + length};
  }
  // The member names of a stored group, in stored order.
  std::vector<std::string> members_of(int32_t type, const std::string& name) {
    const std::vector<uint8_t> rec = stored(type, name);
    std::vector<std::string> out;
    if (rec.empty()) return out;
    const size_t header = type == DB_TG ? offsetof(DB_TARGET_GROUP, members) : offsetof(DB_DYN_TARGET_GROUP, members);
    for (size_t at = header; at + 64 <= rec.size(); at += 64)
      out.emplace_back(rh_test::bytes::field_get(reinterpret_cast<const char*>(rec.data() + at), 64));
    return out;
  }
};

}  // namespace qlon_test
