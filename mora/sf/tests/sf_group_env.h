// Fixture of the list and group tests: a database of a few hundred targets
// whose keys, systems, types, modes and servers follow their number, with
// helpers that store static and dynamic groups and users, read groups back
// and set up a request-block session.
//
// Target Tnnn (n = 0 .. kTargets-1), served by S1 (n even) or S2 (n odd):
//   TAK        0 when n % 4 == 0, else 1 << (n % 4)
//   OS code    11, 3, 17, 99, 20 by n % 5
//   mode       PULL, PUSH, PUSH + FOCAL by n % 3; + DISCONNECTED when n % 50 == 7
//   LANG=EN    target parameter of every n % 25 == 5
// S1 and S2 are servers (type SERVER + LOCAL, mode PUSH, TAK 0).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mora/db/db_trggrp.h"
#include "mora/db/db_user.h"
#include "mora/rb/rbh_conn.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/tests/sf_testenv.h"

namespace sf_test {

// Numbers run from 0 to 199, so three digits name each one; with S1 and S2 the database holds 202
// target records.
inline constexpr int kTargets = 200;

// The defaults describe a local client in push mode with access key 0, so a test sets only the
// fields it cares about before put_target.
struct TargetSpec {
  std::string name;
  uint8_t type = DB_CLIENT | DB_TARGET_LOCAL;
  uint8_t mode = DB_TARGET_PUSH;
  uint32_t tak = 0;
  uint8_t os = 11;
  std::string server;
};

// Pads to three digits, 7 giving T007 and 42 giving T042, so name order equals number order up to
// 999.
inline std::string tname(int n) {
  std::string digits = std::to_string(n);
  return "T" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

// Depends on n alone, which lets fixture_where predict what SetUp stored. For n = 7 it gives TAK 1
// << 3 = 8, OS code 17, PUSH + DISCONNECTED and server S2.
inline TargetSpec fixture_target(int n) {
  static constexpr uint8_t kOs[] = {11, 3, 17, 99, 20};
  static constexpr uint8_t kMode[] = {DB_TARGET_PULL, DB_TARGET_PUSH, DB_TARGET_PUSH | DB_TARGET_FOCAL};
  TargetSpec t;
  t.name = tname(n);
  // Shifts of 1, 2 or 3 yield 2, 4 or 8; bit 0 is held by no fixture target.
  t.tak = n % 4 == 0 ? 0 : 1u << (n % 4);
  t.os = kOs[n % 5];
  t.mode = kMode[n % 3] | (n % 50 == 7 ? DB_TARGET_DISCONNECTED : 0);
  t.server = n % 2 == 0 ? "S1" : "S2";
  return t;
}

// The settings of a dynamic group record.
struct DynSpec {
  std::string name = "DYN";
  uint32_t tak = 0;
  uint8_t mode = 0;
  uint8_t tak_control = 0;
  uint32_t tak_filter = 0;
  uint8_t os_control = 0;
  uint16_t os_low = 0, os_high = 0;
  // Independent of the group's own type, which put_dyn fixes to a local client.
  uint8_t type_filter = 0;
  uint16_t name_control = 0;
  std::string pattern;
  std::string server;
  std::string rule;
  std::vector<std::string> statics;
};

using Names = std::vector<std::string>;

// SetUp stores the servers and targets anew for each test; the helpers then add, overwrite or
// delete records through the same context.
class GroupTest : public SfTest {
 protected:
  // Leaves room for 198 targets beyond the 202 that SetUp stores.
  std::string cfg_lines() const override { return "MAX TARGETS: 400\n"; }

  void SetUp() override {
    SfTest::SetUp();
    if (IsSkipped()) return;
    for (const char* s : {"S1", "S2"}) {
      TargetSpec srv;
      srv.name = s;
      srv.type = DB_SERVER | DB_TARGET_LOCAL;
      put_target(srv);
    }
    for (int n = 0; n < kTargets; ++n) {
      put_target(fixture_target(n));
      // Holds for T005, T030 and so on up to T180, eight targets in all.
      if (n % 25 == 5) put_tokens(DB_PRM, tname(n), {{"LANG", "EN"}});
    }
  }
  void TearDown() override {
    // The task block may point at conn_, a member of this fixture, so the pointer goes before the
    // base class continues its teardown with the same context.
    co_tcb(ctx())->rbh_conn = nullptr;
    SfTest::TearDown();
  }

  // Every fixture target (not the servers) for which `pred` holds, by name.
  static Names fixture_where(const std::function<bool(int, const TargetSpec&)>& pred) {
    // Works from the numbering rule and never reads the database, so targets changed by put_target
    // or del_target still appear here as they were set up.
    Names out;
    for (int n = 0; n < kTargets; ++n)
      if (pred(n, fixture_target(n))) out.push_back(tname(n));
    return out;
  }

  void put_target(const TargetSpec& s) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    // Fields not set below, such as the hardware count, must read as zero.
    std::memset(rec.get(), 0, sizeof *rec);
    put_text(rec->fixed.target_name, s.name);
    std::memcpy(rec->fixed.rr.rgn, "NET", 3);
    // Copies at most eight characters and adds no terminator; a shorter name is followed by the
    // zeros of the memset.
    std::memcpy(rec->fixed.rr.ren, s.name.data(), std::min<size_t>(s.name.size(), 8));
    rec->fixed.type = s.type;
    rec->fixed.mode = s.mode;
    rec->fixed.trg_acc_keys = s.tak;
    rec->fixed.os_code = s.os;
    put_text(rec->server_name, s.server);
    const char* key = rec->fixed.target_name;
    uint16_t rc = db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec);
    // A replaced record counts as success, so a test can store a fixture target again with other
    // settings.
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << s.name << " " << rc;
  }
  void del_target(const std::string& name) {
    const char* key = name.c_str();
    // The target must exist: any nonzero result fails the test.
    ASSERT_EQ(db_del(ctx(), DB_TRG, 1, &key), 0) << name;
  }

  // Members are stored as given, with no lookup of the names, so a group may list a target that
  // does not exist.
  void put_group(const std::string& name, const Names& members, uint32_t tak = 0,
                 uint8_t type = DB_CLIENT | DB_TARGET_LOCAL,
                 uint8_t mode = 0) {
    auto g = std::make_unique<DB_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    put_text(g->name, name);
    // Access keys, type, mode and count are written by byte offset; memcpy places the wider values
    // whatever their alignment.
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    std::memcpy(raw + TG_ACC_KEYS_OFF, &tak, 4);
    raw[144] = type;
    raw[TG_MODE_OFF] = mode;
    uint16_t n = static_cast<uint16_t>(members.size());
    std::memcpy(raw + TG_COUNT_OFF, &n, 2);
    for (size_t i = 0; i < members.size(); ++i) put_text(g->members[i], members[i]);
    const char* key = g->name;
    uint16_t rc = db_put(ctx(), DB_TG, 1, &key, g.get(), sizeof *g);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }

  void put_dyn(const DynSpec& d) {
    auto g = std::make_unique<DB_DYN_TARGET_GROUP>();
    std::memset(g.get(), 0, sizeof *g);
    // Settings go to fixed byte offsets, while the group name and static members use the struct's
    // fields.
    auto* raw = reinterpret_cast<uint8_t*>(g.get());
    put_text(g->name, d.name);
    std::memcpy(raw + 140, &d.tak, 4);
    raw[144] = DB_CLIENT | DB_TARGET_LOCAL;
    raw[146] = d.mode;
    uint16_t n = static_cast<uint16_t>(d.statics.size());
    std::memcpy(raw + 148, &n, 2);
    raw[152] = d.tak_control;
    raw[153] = d.os_control;
    raw[154] = d.type_filter;
    std::memcpy(raw + 156, &d.tak_filter, 4);
    std::memcpy(raw + 160, &d.os_low, 2);
    std::memcpy(raw + 162, &d.os_high, 2);
    std::memcpy(raw + 170, &d.name_control, 2);
    // The text fields start at 172, 236 and 300, so pattern and server have 64 bytes each. Copying
    // one byte less than the width keeps the last zero of the memset as terminator.
    std::strncpy(reinterpret_cast<char*>(raw + 172), d.pattern.c_str(), 63);
    std::strncpy(reinterpret_cast<char*>(raw + 236), d.server.c_str(), 63);
    std::strncpy(reinterpret_cast<char*>(raw + 300), d.rule.c_str(), 4095);
    for (size_t i = 0; i < d.statics.size(); ++i) put_text(g->members[i], d.statics[i]);
    const char* key = g->name;
    uint16_t rc = db_put(ctx(), DB_DTG, 1, &key, g.get(), sizeof *g);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << d.name;
  }

  // A buffer for a built group of every target, with a guard behind it.
  struct Built {
    std::vector<uint8_t> buf;
    uint32_t size;
    // Room is for 202 members by default, the targets plus both servers. The 64 bytes of 0xA5
    // behind it are not part of size, so a write past the stated size shows up.
    explicit Built(uint32_t members = kTargets + 2)
        : buf(SF_GROUP_SLACK + SF_NAME_LEN * members + 64, 0xA5), size(SF_GROUP_SLACK + SF_NAME_LEN * members) {}
    void* data() { return buf.data(); }
    // Low byte first: 0xCA, 0x00 reads as 202. Before a group is built the fill pattern reads as
    // 0xA5A5 = 42405, so count and members make sense only after a build.
    uint16_t count() const { return static_cast<uint16_t>(buf[148] | buf[149] << 8); }
    uint32_t tak() const {
      uint32_t v;
      std::memcpy(&v, buf.data() + 140, 4);
      return v;
    }
    uint8_t mode() const { return buf[146]; }
    std::string name() const { return reinterpret_cast<const char*>(buf.data()); }
    // Names start at byte 152 and lie 64 bytes apart, entry 2 at 280. In the records of put_dyn
    // byte 152 is tak_control, so this does not read those.
    Names members() const {
      Names out;
      for (uint16_t i = 0; i < count(); ++i) out.emplace_back(reinterpret_cast<const char*>(&buf[152 + 64 * i]));
      return out;
    }
    bool guard_intact() const {
      return std::all_of(buf.begin() + size, buf.end(), [](uint8_t b) { return b == 0xA5; });
    }
  };

  // Starts from an empty connection, so nothing of an earlier session stays. The task block gets
  // the address of conn_, and a second call changes the session in place.
  void session(uint32_t tak, const std::string& user = "ALICE") {
    conn_ = {};
    put_text(conn_.user, user);
    conn_.tak = tak;
    co_tcb(ctx())->rbh_conn = &conn_;
  }

  // The whole record is rebuilt from zero, so storing an existing user again also resets the
  // fields not named here, such as the profile.
  void put_user(const std::string& name, const Names& logins) {
    USER_DEFINITION rec{};
    put_text(rec.name, name);
    rec.num_trgs = static_cast<uint16_t>(logins.size());
    for (size_t i = 0; i < logins.size(); ++i) put_text(rec.trgs[i], logins[i]);
    const char* key = rec.name;
    uint16_t rc = db_put(ctx(), DB_USR, 1, &key, &rec, sizeof rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  Names logins(const std::string& name) {
    USER_DEFINITION rec{};
    const char* key = name.c_str();
    // EXPECT_EQ, because the ASSERT macros return without a value and cannot be used in a function
    // that returns a list.
    EXPECT_EQ(db_get(ctx(), DB_USR, 1, &key, &rec, sizeof rec), 0);
    Names out;
    for (uint16_t i = 0; i < rec.num_trgs; ++i) out.emplace_back(rec.trgs[i]);
    return out;
  }

  // Must outlive its use through the task block, hence a member and not a local of session.
  RBH_CONN conn_{};
};

// Takes a copy and orders it by plain string comparison, not by the locale's collation, for
// comparing lists whose order does not matter.
inline Names sorted(Names v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace sf_test
