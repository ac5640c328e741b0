// Request blocks built byte by byte as a client builds them ('ON', 'PW'),
// and the users and profiles that a test or demonstration
// installation needs before a session can start. Shared by the request-block
// tests (through mora/rh/tests/rh_testenv.h) and the test driver kvxtsr;
// nothing here depends on GoogleTest. The 'SR' block is in sr_block.h: the
// queue entry's names would clash with libraries that name request types
// of their own.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"

namespace rb_blocks {

namespace bytes = co::bytes;

inline constexpr uint32_t kRemote = 7;  // a connection handle: the client is remote

using Bytes = std::vector<uint8_t>;

inline uint16_t u16(const Bytes& b, size_t off) { return bytes::load16le(b.data() + off); }
inline uint32_t u32(const Bytes& b, size_t off) { return bytes::load32le(b.data() + off); }
inline std::string text(const Bytes& b, size_t off, size_t width) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(b.data() + off), width));
}
inline void put_text(Bytes& b, size_t off, size_t width, const std::string& v) {
  bytes::field_put(reinterpret_cast<char*>(b.data() + off), width, v);
}

// A block of `length` bytes with its header filled as a client fills it.
inline Bytes block(uint16_t code, uint16_t length, uint32_t handle = 0, uint32_t conn = kRemote) {
  Bytes b(length, 0);
  bytes::store16le(b.data(), code);
  bytes::store16le(b.data() + RB_OFF_LENGTH, length);
  bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
  bytes::store32le(b.data() + RB_OFF_CONN_HANDLE, conn);
  return b;
}

struct On {
  On(std::string target_ = "T1", std::string user_ = "ALICE", uint16_t kind_ = RB_CLIENT_UI, uint32_t version_ = 2,
     uint32_t conn_ = kRemote, std::string user_pwd_ = "")
      : target(std::move(target_)), user(std::move(user_)), kind(kind_), version(version_), conn(conn_),
        user_pwd(std::move(user_pwd_)) {}
  std::string target;
  std::string user;
  uint16_t kind;
  uint32_t version;
  uint32_t conn;         // 0: the client runs on the server machine
  std::string user_pwd;  // sent in the block (read for version 1 only)
  std::string server = "ws1";
};

inline Bytes on_block(const On& a) {
  Bytes b = block(RB_START_API, RB_START_API_LEN, 0, a.conn);
  put_text(b, RB_ON_TARGET, 64, a.target);
  put_text(b, RB_ON_SERVER, 64, a.server);
  put_text(b, RB_ON_USER, 16, a.user);
  put_text(b, RB_ON_USER_PWD, 16, a.user_pwd);
  bytes::store16le(b.data() + RB_ON_CLIENT_KIND, a.kind);
  bytes::store32le(b.data() + RB_ON_VERSION, a.version);
  bytes::store32le(b.data() + RB_ON_LEVEL, 2);
  return b;
}

// A 'PW' block; each password is scrambled with `key` when it is not 0 and
// the field is not the "nopw_flg" marker.
inline Bytes pw_block(CO_CTX ctx, uint32_t handle, const std::string& user_pwd, const std::string& target_pwd,
                      uint32_t key) {
  Bytes b = block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, handle);
  put_text(b, RB_PW_USER_PWD, 16, user_pwd);
  put_text(b, RB_PW_TARGET_PWD, 16, target_pwd);
  for (size_t off : {RB_PW_USER_PWD, RB_PW_TARGET_PWD})
    if (key && text(b, off, 16) != RB_NOPW_FLG) co_hyde_pwd(ctx, key, b.data() + off, 0);
  return b;
}

// ---- users and profiles of the server database ----
// Written as the configuration functions store them: the password in its
// one-way form. The database's answer, DBE_REPLACED when the record was
// there already.

inline void stored_pwd(CO_CTX ctx, char (&field)[16], const std::string& clear) {
  char buf[16] = {};
  bytes::field_put(buf, sizeof buf, clear);
  co_crypt_pwd(ctx, buf);
  std::memcpy(field, buf, sizeof field);
  std::memset(buf, 0, sizeof buf);
}

// `rights`: R1 .. R9 of the profile, each 0 to 3, but R3, the
// change-management bits: 0x01 install, 0x02 execute, 0x04 authorize,
// 0x08 activate (session rights 0x10 to 0x80).
// Every right a profile can give: each area's bits, all four
// change-management ones; R7 (0x80000 of the rights word) is no right but
// the limit to a user's own target, and stays off.
inline const std::vector<uint8_t> kEveryRight{3, 3, 15, 3, 3, 3, 0, 1, 1};
inline const std::vector<uint8_t> kNoRight(9, 0);
// Every right but authorize and activate (0x40 and 0x80): a user who may
// send requests but sees no authorization state in a history.
inline const std::vector<uint8_t> kNoAuthorizeNorActivate{3, 3, 3, 3, 3, 3, 0, 1, 1};

inline uint16_t put_profile(CO_CTX ctx, const std::string& name, const std::vector<uint8_t>& rights) {
  AUTH_PROFILE p{};
  bytes::field_put(p.name, name);
  std::memcpy(p.flags, rights.data(), std::min(rights.size(), sizeof p.flags));
  const char* key = p.name;
  return db_put(ctx, DB_APR, 1, &key, &p, sizeof p);
}

// A user of `profile` with target access keys 0x5 and data access keys 0x3;
// no password when `pwd` is empty; every target, or those named.
inline uint16_t put_user(CO_CTX ctx, const std::string& name, const std::string& pwd, const std::string& profile,
                         uint16_t attempts, bool all_trg, const std::vector<std::string>& targets) {
  USER_DEFINITION u{};
  bytes::field_put(u.name, name);
  if (!pwd.empty()) stored_pwd(ctx, u.password, pwd);
  bytes::field_put(u.profile, profile);
  u.attempts_left = attempts;
  u.all_trg = all_trg ? 1 : 0;
  u.tak = 0x5;
  u.dak = 0x3;
  for (const std::string& t : targets) bytes::field_put(u.trgs[u.num_trgs++], t);
  const char* key = u.name;
  return db_put(ctx, DB_USR, 1, &key, &u, sizeof u);
}

// The target and data access key tables, unless the server has them: a
// fresh database has none (a migrated one brings them over), and every
// dialog that offers keys reads them. Entry i is "<prefix><i+1>", bit i.
inline uint16_t put_key_tables(CO_CTX ctx) {
  for (const auto& [db_id, prefix] : {std::pair{DB_TAK, "TAK"}, std::pair{DB_DAK, "DAK"}}) {
    ak_table table{};
    const char* key = "";
    if (db_get(ctx, db_id, 1, &key, &table, sizeof table) == 0) continue;
    for (int i = 0; i < DB_AK_KEYS; ++i) {
      bytes::field_put(table.entry[i].short_name, prefix + std::to_string(i + 1));
      bytes::field_put(table.entry[i].descr, std::string("This is ") + prefix + std::to_string(i + 1));
      table.entry[i].acc_key = 1u << i;
    }
    if (uint16_t rc = db_put(ctx, db_id, 1, &key, &table, sizeof table); rc != 0 && rc != DBE_REPLACED) return rc;
  }
  return 0;
}

}  // namespace rb_blocks
