// Users (file `users`), authorization profiles and the target and data
// access key tables (file `auth`), with the access key caches in the shared
// control area. Formats and invariants: db_user.h.
//
// A user is never removed: del_usr sets its deleted flag, the reads and the
// list pass over such a record, and put_usr of the same name brings it back
// with the stored last_seqno.
//
// Locks: DBR_MEM, taken by the exported callers; the caches in parts 13 and
// 14 of the shared control area are read and written only under it.
#include "mora/db/db_user.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "mora/co/croca.h"
#include "mora/co/trace.h"
#include "mora/db/db_keyed.h"
#include "mora/db/kvxdb.h"

namespace {

constexpr uint16_t kNameKeyLen = 24;
constexpr size_t kNameLen = 16;
using NameKey = uint8_t[kNameKeyLen];

// The key of a user, a profile or (with an empty name) an access key table.
void name_key(int32_t db_id, std::string_view name, uint8_t* key) {
  std::memset(key, 0, kNameKeyLen);
  const uint32_t id = static_cast<uint32_t>(db_id);
  std::memcpy(key, &id, 4);
  if (!name.empty()) std::memcpy(key + 4, name.data(), std::min(name.size(), kNameLen));
}

std::string_view key_name(void* key) {
  const char* name = *static_cast<const char* const*>(key);
  return {name, strnlen(name, kNameLen)};
}

auto* users(CO_CTX ctx) { return db_tcb(ctx)->users; }
auto* auth(CO_CTX ctx) { return db_tcb(ctx)->auth; }

// The stored user record, whatever its deleted flag.
uint16_t read_user(CO_CTX ctx, uint8_t* key, USER_DEFINITION* user) {
  return get_keyed(ctx, DB_USR, users(ctx), key, user, sizeof *user);
}

// Writes a field of the caller's record only where its length reaches.
template <class T>
void set_field(void* record, uint32_t length, size_t offset, T value) {
  if (length >= offset + sizeof value) std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

// A name filter: "*" anywhere selects the names that begin with the
// characters before it, else the one name.
uint16_t init_name_list(CO_CTX ctx, int32_t db_id, const void* filter, void* list_cb, uint32_t cb_length) {
  if (cb_length < db_list_cb_len(kNameKeyLen)) return DBE_SMALL_LIST;
  std::memset(list_cb, 0, db_list_cb_len(kNameKeyLen));
  auto* list = static_cast<DB_LIST_CB*>(list_cb);
  const char* text = static_cast<const char*>(filter);
  std::string_view name(text, strnlen(text, 256));
  size_t star = name.find('*');
  uint16_t match = kNameLen;
  if (star != std::string_view::npos) {
    name = name.substr(0, std::min(star, kNameLen));
    match = static_cast<uint16_t>(name.size());
  }
  name_key(db_id, name, list->start_key);
  co_trc2(ctx, 1, TRC_DB, __func__, "Key must match up to char number %hu", match);
  list->key_match = match + 4;
  list->key_no = 1;
  list->key_len = kNameKeyLen;
  list->first_call = 1;
  list->init_ok = 1;
  return 0;
}

DB_AK_CACHE* ak_cache(CO_CTX ctx, int32_t db_id) {
  return static_cast<DB_AK_CACHE*>(co_croca(ctx, db_id == DB_TAK ? DB_TAK_CACHE_PART : DB_DAK_CACHE_PART));
}

uint16_t get_ak(CO_CTX ctx, int32_t db_id, void* buffer, uint32_t length) {
  DB_AK_CACHE* cache = ak_cache(ctx, db_id);
  if (!cache->loaded) {
    NameKey key;
    name_key(db_id, {}, key);
    co_trc2(ctx, 1, TRC_DB, __func__, "Calling get_keyed(), buffer length is %lu",
            static_cast<unsigned long>(sizeof cache->table));
    if (uint16_t rc = get_keyed(ctx, db_id, auth(ctx), key, &cache->table, sizeof cache->table)) {
      co_trc2(ctx, 3, TRC_DB, __func__, db_id == DB_TAK ? "Could not load Target Access Key table"
                                                        : "Could not load Data Access Key table");
      return rc;
    }
    cache->loaded = 1;
  }
  std::memcpy(buffer, &cache->table, std::min<uint32_t>(length, sizeof cache->table));
  return 0;
}

uint16_t put_ak(CO_CTX ctx, int32_t db_id, const void* table, uint32_t length) {
  NameKey key;
  name_key(db_id, {}, key);
  uint16_t rc = put_keyed(ctx, db_id, auth(ctx), key, table, length);
  if (rc == 0 || rc == DBE_REPLACED) {
    DB_AK_CACHE* cache = ak_cache(ctx, db_id);
    std::memset(&cache->table, 0, sizeof cache->table);
    std::memcpy(&cache->table, table, std::min<uint32_t>(length, sizeof cache->table));
    cache->loaded = 1;
  }
  return rc;
}

}  // namespace

uint16_t get_usr(CO_CTX ctx, uint32_t, void* key, void* buffer, uint32_t length) {
  NameKey k;
  std::string_view name = key_name(key);
  name_key(DB_USR, name, k);
  co_trc2(ctx, 1, TRC_DB, __func__, "Calling get_keyed(), for user %.*s", static_cast<int>(name.size()),
          name.data());
  USER_DEFINITION user{};
  if (uint16_t rc = read_user(ctx, k, &user)) return rc;
  if (user.deleted) {
    co_trc2(ctx, 1, TRC_DB, __func__, "deleted flag is TRUE, returning no record");
    return DBE_NOT_FOUND;
  }
  std::memcpy(buffer, &user, std::min<uint32_t>(length, sizeof user));
  return 0;
}

uint16_t put_usr(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  NameKey k;
  std::string_view name = key_name(key);
  name_key(DB_USR, name, k);
  USER_DEFINITION stored{};
  uint16_t rc = read_user(ctx, k, &stored);
  if (rc && rc != DBE_NOT_FOUND) return rc;
  set_field<uint32_t>(record, length, offsetof(USER_DEFINITION, deleted), 0);
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 1, TRC_DB, __func__, "inserting new record ");
    set_field<uint32_t>(record, length, offsetof(USER_DEFINITION, last_seqno), 0);
    return put_keyed(ctx, DB_USR, users(ctx), k, record, length);
  }
  if (stored.deleted) {
    co_trc2(ctx, 1, TRC_DB, __func__, "replacing deleted record, old last_seqno is %lu",
            static_cast<unsigned long>(stored.last_seqno));
    set_field(record, length, offsetof(USER_DEFINITION, last_seqno), stored.last_seqno);
  }
  co_trc2(ctx, 1, TRC_DB, __func__, "updating old record ");
  rc = put_keyed(ctx, DB_USR, users(ctx), k, record, length);
  if (stored.deleted && rc == DBE_REPLACED) {
    co_trc2(ctx, 1, TRC_DB, __func__, "deleted flag for user %.*s was TRUE", static_cast<int>(name.size()),
            name.data());
    rc = 0;
  }
  return rc;
}

uint16_t del_usr(CO_CTX ctx, uint32_t, void* key) {
  NameKey k;
  name_key(DB_USR, key_name(key), k);
  USER_DEFINITION stored{};
  if (uint16_t rc = read_user(ctx, k, &stored)) return rc;
  stored.deleted = 1;
  uint16_t rc = put_keyed(ctx, DB_USR, users(ctx), k, &stored, sizeof stored);
  return rc == DBE_REPLACED ? 0 : rc;
}

uint16_t get_more_usr(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length) {
  auto* list = static_cast<DB_LIST_CB*>(list_cb);
  for (;;) {
    USER_DEFINITION user{};
    if (uint16_t rc = get_more_keyed(ctx, DB_USR, users(ctx), list, &user, sizeof user)) return rc;
    if (!user.deleted) {
      std::memcpy(buffer, &user, std::min<uint32_t>(length, sizeof user));
      return 0;
    }
    co_trc2(ctx, 1, TRC_DB, __func__, "deleted flag for user %.16s is TRUE, trying the next one", user.name);
  }
}

uint16_t init_list_usr(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length) {
  return init_name_list(ctx, DB_USR, filter, list_cb, cb_length);
}

uint16_t get_apr(CO_CTX ctx, uint32_t, void* key, void* buffer, uint32_t length) {
  NameKey k;
  name_key(DB_APR, key_name(key), k);
  return get_keyed(ctx, DB_APR, auth(ctx), k, buffer, length);
}

uint16_t put_apr(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  NameKey k;
  name_key(DB_APR, key_name(key), k);
  return put_keyed(ctx, DB_APR, auth(ctx), k, record, length);
}

uint16_t del_apr(CO_CTX ctx, uint32_t, void* key) {
  NameKey k;
  name_key(DB_APR, key_name(key), k);
  return del_keyed(ctx, DB_APR, auth(ctx), k);
}

uint16_t get_more_apr(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length) {
  return get_more_keyed(ctx, DB_APR, auth(ctx), static_cast<DB_LIST_CB*>(list_cb), buffer, length);
}

uint16_t init_list_apr(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length) {
  return init_name_list(ctx, DB_APR, filter, list_cb, cb_length);
}

uint16_t get_tak(CO_CTX ctx, uint32_t, void*, void* buffer, uint32_t length) {
  return get_ak(ctx, DB_TAK, buffer, length);
}
uint16_t put_tak(CO_CTX ctx, uint32_t, void*, void* table, uint32_t length) {
  return put_ak(ctx, DB_TAK, table, length);
}
uint16_t get_dak(CO_CTX ctx, uint32_t, void*, void* buffer, uint32_t length) {
  return get_ak(ctx, DB_DAK, buffer, length);
}
uint16_t put_dak(CO_CTX ctx, uint32_t, void*, void* table, uint32_t length) {
  return put_ak(ctx, DB_DAK, table, length);
}
