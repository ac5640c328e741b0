// Fixture of the configuration functions' tests ('AE', 'DE', 'RT', 'CF'):
// the request-block fixture (rh_testenv.h) with users of their own, blocks
// of the functions built byte by byte, and read-backs of what the database
// holds.
//
// Profiles:  CFGADM  rights 1, 2 and 0x2000 (every configuration function)
//            VIEWER  right 1 only             USRADM  right 0x2000 only
// Users (every target, target keys 0x5, data keys 0x3, no password):
//            OLGA (CFGADM)   VERA (VIEWER)   UMA (USRADM)
//            Administrator (CFGADM, password kPwdAdmin)
// Targets of rh_testenv.h; T1 holds target key 0x1, T3 0x4.
#pragma once
#include <cstring>
#include <memory>

#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_user.h"
#include "mora/rh/tests/rh_testenv.h"

namespace rh_test {

inline constexpr const char* kPwdAdmin = "adminpw1";

template <class T>
Bytes bytes_of(const T& rec) {
  const auto* p = reinterpret_cast<const uint8_t*>(&rec);
  return Bytes(p, p + sizeof rec);
}

// One 'AE' piece: `n` record bytes from `from` (all when n is 0).
struct Piece {
  uint16_t action;
  uint16_t type;
  const Bytes& record;
  uint16_t flags = 0;
  size_t from = 0;
  size_t n = 0;
  uint32_t anchor = 0;
  uint16_t key_no = 1;
};

class ConfigTest : public RhTest {
 protected:
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    add_profile("CFGADM", {3, 0, 0, 0, 0, 2, 0, 0, 0});
    add_profile("VIEWER", {1, 0, 0, 0, 0, 0, 0, 0, 0});
    add_profile("USRADM", {0, 0, 0, 0, 0, 2, 0, 0, 0});
    add_user("OLGA", "", "CFGADM", 3, true, {});
    add_user("VERA", "", "VIEWER", 3, true, {});
    add_user("UMA", "", "USRADM", 3, true, {});
    add_user("Administrator", kPwdAdmin, "CFGADM", 3, true, {});
    set_tak("T1", 0x1);
    set_tak("T3", 0x4);
  }

  // A session of its own task: its handle (0 when refused).
  uint32_t session(CO_CTX* task, const std::string& user, const std::string& target = "T1",
                   uint16_t kind = RB_CLIENT_CLI) {
    *task = new_task(("rh" + user).substr(0, 11).c_str());
    return open({target, user, kind}, *task);
  }

  static Bytes ae(uint32_t handle, const Piece& p) {
    const size_t n = p.n ? p.n : p.record.size() - p.from;
    Bytes b = block(RB_ADD_ENTRY, static_cast<uint16_t>(42 + n), handle);
    bytes::store32le(b.data() + RB_OFF_ANCHOR, p.anchor);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, p.flags);
    bytes::store16le(b.data() + 28, p.action);
    bytes::store16le(b.data() + 30, static_cast<uint16_t>(p.record.size()));
    bytes::store16le(b.data() + 32, p.type);
    bytes::store16le(b.data() + 34, static_cast<uint16_t>(n));
    bytes::store16le(b.data() + 36, p.key_no);
    // A piece may say more than the record holds: the rest stays zero.
    const size_t avail = p.from < p.record.size() ? p.record.size() - p.from : 0;
    std::memcpy(b.data() + 42, p.record.data() + p.from, std::min(n, avail));
    return b;
  }
  // One 'AE' of a whole record in a single block.
  uint16_t add(CO_CTX task, uint32_t handle, uint16_t action, uint16_t type, const Bytes& record) {
    Bytes b = ae(handle, {action, type, record});
    return call(b, task);
  }

  static Bytes de(uint32_t handle, uint16_t type, const std::string& key0, const Bytes& key1 = {}) {
    Bytes b = block(RB_DELETE_ENTRY, 264, handle);
    bytes::store16le(b.data() + 32, type);
    bytes::store16le(b.data() + 34, type == DB_CMS ? 2 : 1);
    put_text(b, 36, 76, key0);
    if (!key1.empty()) std::memcpy(b.data() + 112, key1.data(), std::min<size_t>(key1.size(), 76));
    return b;
  }

  // ---- read-backs --------------------------------------------------------------
  std::unique_ptr<DB_TARGET_CONFIG> target(const std::string& name) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(rec.get(), 0, sizeof *rec);
    const char* key = name.c_str();
    last_rc_ = db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec);
    return rec;
  }
  bool has_target(const std::string& name) {
    TRG_CNTL h{};
    const char* key = name.c_str();
    return db_get(ctx(), DB_TRG, 1, &key, &h, 148) == 0;
  }
  USER_DEFINITION user(const std::string& name) {
    USER_DEFINITION u{};
    const char* key = name.c_str();
    last_rc_ = db_get(ctx(), DB_USR, 1, &key, &u, sizeof u);
    return u;
  }
  void put_user(const USER_DEFINITION& u) {
    const char* key = u.name;
    const uint16_t rc = db_put(ctx(), DB_USR, 1, &key, const_cast<USER_DEFINITION*>(&u), sizeof u);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  void put_target(DB_TARGET_CONFIG& rec) {
    const char* key = rec.fixed.target_name;
    const uint16_t rc = db_put(ctx(), DB_TRG, 1, &key, &rec, sizeof rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  void set_tak(const std::string& name, uint32_t tak) {
    auto rec = target(name);
    rec->fixed.trg_acc_keys = tak;
    put_target(*rec);
  }
  // A group record of either kind, as a client fills it.
  static Bytes group(int32_t type, const std::string& name, const std::vector<std::string>& members,
                     uint32_t tak = 0, const std::string& short_name = "") {
    const bool dynamic = type == DB_DTG;
    Bytes g(dynamic ? sizeof(DB_DYN_TARGET_GROUP) : sizeof(DB_TARGET_GROUP), 0);
    put_text(g, 0, 64, name);
    std::memcpy(g.data() + 124, "NET", 3);
    std::memcpy(g.data() + 132, short_name.data(), std::min<size_t>(short_name.size(), 8));
    bytes::store32le(g.data() + TG_ACC_KEYS_OFF, tak);
    g[144] = DB_CLIENT | DB_TARGET_LOCAL;  // the types of its members
    bytes::store16le(g.data() + TG_COUNT_OFF, static_cast<uint16_t>(members.size()));
    for (size_t i = 0; i < members.size(); ++i) put_text(g, (dynamic ? 4396 : 152) + 64 * i, 64, members[i]);
    return g;
  }
  void put_group(int32_t type, const std::string& name, const std::vector<std::string>& members, uint32_t tak = 0,
                 const std::string& short_name = "") {
    Bytes g = group(type, name, members, tak, short_name);
    const char* key = name.c_str();
    const uint16_t rc = db_put(ctx(), type, 1, &key, g.data(), static_cast<uint32_t>(g.size()));
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << name;
  }
  Bytes stored_group(int32_t type, const std::string& name) {
    Bytes g(type == DB_DTG ? sizeof(DB_DYN_TARGET_GROUP) : sizeof(DB_TARGET_GROUP), 0);
    const char* key = name.c_str();
    last_rc_ = db_get(ctx(), type, 1, &key, g.data(), static_cast<uint32_t>(g.size()));
    return g;
  }

  // A new target record as a client fills it.
  static Bytes new_target(const std::string& name, uint8_t type = DB_CLIENT | DB_TARGET_LOCAL,
                          uint8_t mode = DB_TARGET_PUSH) {
    DB_TARGET_CONFIG rec{};
    bytes::field_put(rec.fixed.target_name, name);
    std::memcpy(rec.fixed.rr.rgn, "NET", 3);
    std::memcpy(rec.fixed.rr.ren, name.data(), std::min<size_t>(name.size(), 8));
    rec.fixed.type = type;
    rec.fixed.mode = mode;
    bytes::field_put(rec.lan_address, "02-00-00-00-00-77");
    return bytes_of(rec);
  }
  Bytes stored_target(const std::string& name) { return bytes_of(*target(name)); }

  uint16_t signal(uint16_t which) {
    uint16_t v = 0;
    co_get_signal(ctx(), which, &v);
    return v;
  }
  void clear_signal(uint16_t which) { co_set_signal(ctx(), which, 0); }

  uint16_t last_rc_ = 0;
};

}  // namespace rh_test
