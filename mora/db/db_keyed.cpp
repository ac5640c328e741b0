// Keyed record access: get_keyed, put_keyed, del_keyed, the key lists
// start_list_keyed, get_more_keyed and get_more_alt, and the `userreq` key
// codec prs_ur_key / unprs_ur_key. Formats: db_keyed.h.
//
// Every record is read into, or built in, one temporary external buffer of
// 0xffff bytes per call (task memory, freed on every return), which bounds
// a logical record. A primary-key list resumes from the key it returned
// last; an alternate-key list rests on the engine's position of that key
// number in the task's handle, so it must not be interleaved with other
// searches of the same file along the same key by that task.
//
// Locks: the caller (a family function) holds DBR_MEM; the engine calls of
// get_more_alt rely on it like the logical-record layer does.
#include "mora/db/db_keyed.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db.h"
#include "mora/co/msg/db_keyed.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_keyorder.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rf/rf_record.h"
#include "mora/rf/rf_search.h"

namespace {

constexpr uint32_t kExtBufLen = 0xffff;

bool is_userreq_type(int32_t db_id) {
  return (db_id >= DB_RQR && db_id <= DB_RQT) || db_id == DB_RQV;
}

uint8_t* last_key(DB_LIST_CB* list) { return reinterpret_cast<uint8_t*>(list) + offsetof(DB_LIST_CB, last_key); }

}  // namespace

uint16_t get_keyed(CO_CTX ctx, int32_t db_id, idxfp* handle, void* key, void* structure, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  if (static_cast<uint32_t>(db_id) >= DB_ID_COUNT) {
    co_log2(ctx, KVXDB014E, nullptr, CO_MSG_LOG, nullptr, "%ld", static_cast<long>(db_id));
    return co_trc_fn_.quit(DBE_BAD_DB_ID);
  }
  if (uint16_t rc = db_locate(ctx, handle, key, KEY_EQ); rc != 0) return co_trc_fn_.ret(rc);
  const uint32_t key_part = static_cast<uint32_t>(int_key_len[db_id]);
  if (length < key_part) {
    co_trc2(ctx, 4, TRC_DB, "get_keyed", "length needed for key %lu, internal buffer one %lu",
            static_cast<unsigned long>(key_part), static_cast<unsigned long>(length));
    return co_trc_fn_.ret(0);
  }
  // Only the key fields wanted: the key found is the whole external record.
  if (length == key_part) {
    const extdesc* list = extdesc_lists[db_id];
    const uint32_t ext_len = list != nullptr ? list[0].length : 0;
    std::memset(structure, 0, length);
    return co_trc_fn_.ret(parse_keyed(ctx, db_id, key, structure, &ext_len, &length));
  }
  db_temp_buf ext(ctx, kExtBufLen, "PRK_GET");
  if (ext.get() == nullptr) return co_trc_fn_.quit(DBE_IO_ERROR);
  uint32_t ext_len = kExtBufLen;
  if (uint16_t rc = db_read(ctx, handle, ext.get(), &ext_len); rc != 0) return co_trc_fn_.ret(rc);
  std::memset(structure, 0, length);
  return co_trc_fn_.ret(parse_keyed(ctx, db_id, ext.get(), structure, &ext_len, &length));
}

uint16_t put_keyed(CO_CTX ctx, int32_t db_id, idxfp* handle, void* key, const void* structure, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  db_temp_buf ext(ctx, kExtBufLen, "PRK_PUT");
  if (ext.get() == nullptr) return co_trc_fn_.quit(DBE_IO_ERROR);
  uint32_t ext_len = kExtBufLen;
  if (uint16_t rc = unparse_keyed(ctx, db_id, ext.get(), structure, &ext_len, &length); rc != 0)
    return co_trc_fn_.ret(rc);
  uint16_t rc = db_locate(ctx, handle, key, KEY_EQ);
  if (rc == 0) {
    rc = db_update(ctx, handle, key, ext.get(), ext_len);
    return co_trc_fn_.ret(rc == 0 ? DBE_REPLACED : rc);
  }
  if (rc == DBE_NOT_FOUND) rc = db_write(ctx, handle, key, ext.get(), ext_len);
  return co_trc_fn_.ret(rc);
}

uint16_t del_keyed(CO_CTX ctx, int32_t, idxfp* handle, void* key) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(db_delete(ctx, key, handle));
}

uint16_t start_list_keyed(CO_CTX ctx, idxfp* handle, const void* start_key, uint16_t key_len, uint16_t item_len,
                          void* list, uint32_t list_size, uint16_t* count) {
  CO_TRACE_FUNCTION(ctx);
  if (key_len > DB_LIST_KEY_MAX || item_len == 0 || item_len > DB_LIST_KEY_MAX) return co_trc_fn_.quit(DBE_BAD_SELECTION);
  uint8_t key[DB_LIST_KEY_MAX] = {};
  std::memcpy(key, start_key, key_len);
  auto* items = static_cast<uint8_t*>(list);
  uint16_t n = 0;
  for (uint16_t option = KEY_GE;; option = KEY_GT) {
    const uint16_t rc = db_locate(ctx, handle, key, option);
    if (rc == DBE_NOT_FOUND) break;
    if (rc != 0) return co_trc_fn_.ret(rc);
    if (std::memcmp(key, start_key, key_len) != 0) {
      co_trc2(ctx, 2, TRC_DB, "start_list_keyed", "No match found");
      break;
    }
    if (n == UINT16_MAX || static_cast<uint32_t>(item_len) * (n + 1u) > list_size) {
      co_trc2(ctx, 2, TRC_DB, "start_list_keyed", "List size too small");
      *count = n;
      return co_trc_fn_.ret(DBE_SMALL_LIST);
    }
    std::memcpy(items + static_cast<size_t>(item_len) * n, key, item_len);
    ++n;
  }
  *count = n;
  return co_trc_fn_.ret(0);
}

namespace {

// A list block whose key length does not fit its start key is not one that
// an initialiser made.
bool list_block_ok(const DB_LIST_CB* list) {
  return list->key_len > 0 && list->key_len <= DB_LIST_KEY_MAX && list->key_match <= list->key_len;
}

}  // namespace

uint16_t get_more_keyed(CO_CTX ctx, int32_t db_id, idxfp* handle, DB_LIST_CB* list, void* structure,
                        uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  if (list->init_ok == 0) {
    co_trc2(ctx, 2, TRC_DB, "get_more_keyed", "Init Ok flag is FALSE");
    return co_trc_fn_.quit(DBE_END_OF_LIST);
  }
  if (!list_block_ok(list)) return co_trc_fn_.quit(DBE_SMALL_LIST);
  uint8_t key[DB_LIST_KEY_MAX] = {};
  uint16_t option = KEY_GT;
  if (list->first_call != 0) {
    std::memcpy(key, list->start_key, list->key_len);
    option = KEY_GE;
    list->first_call = 0;
  } else {
    std::memcpy(key, last_key(list), list->key_len);
  }
  uint16_t rc = db_locate(ctx, handle, key, option);
  if (rc == DBE_NOT_FOUND) return co_trc_fn_.ret(DBE_END_OF_LIST);
  if (rc != 0) return co_trc_fn_.ret(rc);
  if (std::memcmp(key, list->start_key, list->key_match) != 0) return co_trc_fn_.ret(DBE_END_OF_LIST);
  rc = get_keyed(ctx, db_id, handle, key, structure, length);
  std::memcpy(last_key(list), key, list->key_len);
  return co_trc_fn_.ret(rc);
}

// ---- alternate keys of userreq ---------------------------------------------------

namespace {

constexpr uint32_t kServerIdAt = 64;  // destination server number in the userreq key
constexpr uint32_t kTargetIdAt = 68;  // target number
constexpr int kAltServerKey = 2;      // engine key 2: server id and target id, counted
constexpr int kAltTargetKey = 3;      // engine key 3: target id, a long
constexpr int kFindEqual = 1;
constexpr int kSeqNext = 1;
constexpr int kAltKeyValueLen = 9;    // the longest: a length byte and 8 bytes

// The tasks of a process share its open of the file (db_files.cpp), and a
// list by an alternate key goes on from the key's position between calls:
// another task's list by the same key may have moved it meanwhile. So each
// task (a thread of its process) keeps where its own list stands and puts
// it back for its next call.
thread_local POSREC t_alt_pos[2];  // keys 2 and 3

// The engine's descriptor list of `userreq` for one call, its data pointers
// at the caller's areas: key 1, keys 2 and 3, the data part.
struct UserreqFields {
  datalist dl[5];
  UserreqFields(const iocb& iocb, void* key1, void* key2, void* key3, void* data, int16_t data_len) {
    void* areas[] = {key1, key2, key3, data};
    for (int i = 0; i < 5; ++i) {
      const DB_FIELD_DESC& f = iocb.fdl[i];
      dl[i] = {f.type, f.keytype, f.dup, static_cast<int16_t>(f.len), static_cast<char>(f.keyno),
               i < 4 ? areas[i] : nullptr};
    }
    dl[3].len = data_len;
  }
};

// The key value that the wanted numbers (network order) give for the list's
// key number, as the engine builds it from a record's fields.
int alt_key_value(CFILE_PSP* c, const iocb& iocb, int keyno, uint32_t server_nbo, uint32_t target_nbo,
                  uint8_t* value) {
  uint8_t ids[8];
  std::memcpy(ids, &server_nbo, 4);
  std::memcpy(ids + 4, &target_nbo, 4);
  UserreqFields f(iocb, nullptr, ids, ids + 4, nullptr, 0);
  return dmakekey(c, keyno, f.dl, -1, value);
}

// The list goes on while the entry found carries the wanted numbers: a
// domain list stops at the first record of another server or with a
// target, a target list at the first record of another target.
bool alt_key_matches(CO_CTX ctx, int32_t db_id, const uint8_t* found, uint32_t server_nbo, uint32_t target_nbo) {
  if (db_id == DB_RQD) {
    if (std::memcmp(found + 1, &server_nbo, 4) != 0) {
      co_trc2(ctx, 2, TRC_DB, "get_more_alt", "server number changed\n");
      return false;
    }
    if (std::memcmp(found + 5, "\0\0\0\0", 4) != 0) {
      co_trc2(ctx, 2, TRC_DB, "get_more_alt", "target number not zero\n");
      return false;
    }
    return true;
  }
  if (std::memcmp(found, &target_nbo, 4) != 0) {
    co_trc2(ctx, 2, TRC_DB, "get_more_alt", "target number changed\n");
    return false;
  }
  return true;
}

}  // namespace

uint16_t get_more_alt(CO_CTX ctx, int32_t db_id, idxfp* handle, DB_LIST_CB* list, void* structure,
                      uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  if (list->init_ok == 0) return co_trc_fn_.quit(DBE_END_OF_LIST);
  if (db_id != DB_RQD && db_id != DB_RQT) {
    co_log2(ctx, KVXDB014E, nullptr, CO_MSG_LOG, nullptr, "%ld", static_cast<long>(db_id));
    return co_trc_fn_.quit(DBE_BAD_DB_ID);
  }
  if (handle == nullptr || handle->iocb == nullptr || handle->cfile == nullptr) return co_trc_fn_.quit(DBE_IO_ERROR);
  db_temp_buf buf(ctx, kExtBufLen + UR_KEY_LEN, "GET_MORE");
  if (buf.get() == nullptr) return co_trc_fn_.quit(DBE_IO_ERROR);
  CFILE_PSP* c = handle->cfile;
  const iocb& iocb = *handle->iocb;
  const int keyno = db_id == DB_RQD ? kAltServerKey : kAltTargetKey;
  uint32_t server = 0, target = 0;
  std::memcpy(&server, list->start_key + kServerIdAt, 4);
  std::memcpy(&target, list->start_key + kTargetIdAt, 4);
  auto stored = [](uint32_t v) { return kDbAltKeysNbo ? htonl(v) : v; };
  const uint32_t server_nbo = stored(db_id == DB_RQD ? server : 0), target_nbo = stored(target);

  uint8_t value[kAltKeyValueLen] = {};
  if (int erc = alt_key_value(c, iocb, keyno, server_nbo, target_nbo, value); erc != 0) {
    issue_err_msg(ctx, iocb.filename, erc, 10);
    return co_trc_fn_.quit(DBE_IO_ERROR);
  }
  int erc = 0;
  POSREC& mine = t_alt_pos[keyno - kAltServerKey];
  if (list->first_call != 0) {
    erc = dfind(c, keyno, value, 'N', kFindEqual);
    list->first_call = 0;
    co_trc2(ctx, 2, TRC_DB, "get_more_alt", "cc from dfind = %d\n", erc);
  } else {
    crestorepos(c, keyno, mine);
    erc = dseq(c, keyno, kSeqNext);
    co_trc2(ctx, 2, TRC_DB, "get_more_alt", "cc from dseq = %d\n", erc);
  }
  csavepos(c, keyno, &mine);
  if (erc != 0) return co_trc_fn_.ret(DBE_END_OF_LIST);
  if (!alt_key_matches(ctx, db_id, c->keybuf, server_nbo, target_nbo)) return co_trc_fn_.ret(DBE_END_OF_LIST);

  uint8_t scratch2[8], scratch3[4];
  const auto data_room = static_cast<int16_t>(std::min<uint32_t>(kMaxFieldLen, kExtBufLen));
  UserreqFields f(iocb, buf.get(), scratch2, scratch3, buf.get() + UR_KEY_LEN, data_room);
  if (erc = dread(c, f.dl); erc != 0) {
    issue_err_msg(ctx, iocb.filename, erc, 7);
    return co_trc_fn_.quit(DBE_IO_ERROR);
  }
  const uint32_t ext_len = UR_KEY_LEN + static_cast<uint16_t>(f.dl[3].len);
  if (kDbAltKeysNbo) convert_key_nbo(ctx, db_id, buf.get(), 2);
  std::memset(structure, 0, length);
  return co_trc_fn_.ret(parse_keyed(ctx, db_id, buf.get(), structure, &ext_len, &length));
}

// ---- the userreq key codec -----------------------------------------------------------

namespace {

// Request head (the structures of every userreq type begin with it).
constexpr uint32_t kHeadUser = 0, kHeadServer = 16, kHeadSeq = 80, kHeadRecursion = 84, kHeadFunction = 88;
constexpr uint32_t kHeadFanServer = 104, kHeadDomain = 104, kHeadTarget = 168, kHeadLen = 232;
constexpr uint32_t kNameLen = 64, kShortLen = 16;

// Key bytes.
constexpr uint32_t kKeyDbId = 0, kKeySource = 4, kKeyUser = 8, kKeySeq = 24, kKeyRecursion = 28;
constexpr uint32_t kKeyFunction = 32, kKeyFanServer = 48, kKeyDomain = 64, kKeyTarget = 68;

// The number of the server or target named in the head at `at`.
uint16_t name_to_number(CO_CTX ctx, const uint8_t* head, uint32_t at, uint8_t* key, uint32_t key_at,
                        const char* not_found) {
  char name[kNameLen + 1] = {};
  std::memcpy(name, head + at, kNameLen);
  uint32_t number = 0;
  if (const uint16_t rc = get_trg_index(ctx, name, &number); rc != 0) {
    co_trc2(ctx, 2, TRC_DB, "unprs_ur_key", not_found, name);
    return rc;
  }
  std::memcpy(key + key_at, &number, 4);
  return 0;
}

// A text field copied into its 16-byte key field and cut there.
void short_text(const uint8_t* head, uint32_t at, uint8_t* key, uint32_t key_at) {
  std::memcpy(key + key_at, head + at, strnlen(reinterpret_cast<const char*>(head + at), kShortLen));
}

uint16_t build_ur_key(CO_CTX ctx, int32_t db_id, const uint8_t* head, uint8_t* key) {
  uint16_t rc = 0;
  switch (db_id) {
    case DB_RQT:
      if ((rc = name_to_number(ctx, head, kHeadTarget, key, kKeyTarget, "Target %s not found")) != 0) return rc;
      [[fallthrough]];
    case DB_RQD:
      if ((rc = name_to_number(ctx, head, kHeadDomain, key, kKeyDomain, "Server %s not found")) != 0) return rc;
      [[fallthrough]];
    case DB_RQF:
    case DB_FAN:
    case DB_RQV:
      if (db_id == DB_FAN) std::memcpy(key + kKeyFanServer, head + kHeadFanServer, kShortLen);
      short_text(head, kHeadFunction, key, kKeyFunction);
      [[fallthrough]];
    case DB_RQR:
      if ((rc = name_to_number(ctx, head, kHeadServer, key, kKeySource, "Source server %s not found")) != 0)
        return rc;
      short_text(head, kHeadUser, key, kKeyUser);
      std::memcpy(key + kKeySeq, head + kHeadSeq, 4);
      {
        uint16_t recursion = 0;
        std::memcpy(&recursion, head + kHeadRecursion, 2);
        const uint32_t wide = recursion;
        std::memcpy(key + kKeyRecursion, &wide, 4);
      }
      std::memcpy(key + kKeyDbId, &db_id, 4);
      return 0;
    default:
      return DBE_BAD_DB_ID;
  }
}

// Fills one 64-byte name of the head from the number in the key.
uint16_t number_to_name(CO_CTX ctx, const uint8_t* key, uint32_t key_at, uint8_t* head, uint32_t at,
                        const char* not_found) {
  uint32_t number = 0;
  std::memcpy(&number, key + key_at, 4);
  char name[kNameLen] = {};
  if (const uint16_t rc = get_trg_name(ctx, name, number); rc != 0) {
    co_trc2(ctx, 2, TRC_DB, "prs_ur_key", not_found, static_cast<unsigned long>(number));
    return rc;
  }
  std::memcpy(head + at, name, kNameLen);
  return 0;
}

uint16_t fill_from_ur_key(CO_CTX ctx, int32_t db_id, const uint8_t* key, uint8_t* s, uint32_t len) {
  auto covers = [len](uint32_t at, uint32_t width) { return at + width <= len; };
  uint16_t rc = 0;
  if (db_id == DB_RQT && covers(kHeadTarget, kNameLen) &&
      (rc = number_to_name(ctx, key, kKeyTarget, s, kHeadTarget, "Target number %lu not found")) != 0)
    return rc;
  if ((db_id == DB_RQT || db_id == DB_RQD) && covers(kHeadDomain, kNameLen) &&
      (rc = number_to_name(ctx, key, kKeyDomain, s, kHeadDomain, "Server number %lu not found")) != 0)
    return rc;
  if (db_id == DB_FAN && covers(kHeadFanServer, kShortLen))
    std::memcpy(s + kHeadFanServer, key + kKeyFanServer, kShortLen);
  if (db_id != DB_RQR && covers(kHeadFunction, kShortLen)) std::memcpy(s + kHeadFunction, key + kKeyFunction, kShortLen);
  if (covers(kHeadServer, kNameLen) &&
      (rc = number_to_name(ctx, key, kKeySource, s, kHeadServer, "Source server number %lu not found")) != 0)
    return rc;
  if (covers(kHeadUser, kShortLen)) std::memcpy(s + kHeadUser, key + kKeyUser, kShortLen);
  if (covers(kHeadSeq, 4)) std::memcpy(s + kHeadSeq, key + kKeySeq, 4);
  if (covers(kHeadRecursion, 2)) {
    uint32_t wide = 0;
    std::memcpy(&wide, key + kKeyRecursion, 4);
    const auto recursion = static_cast<uint16_t>(wide);
    std::memcpy(s + kHeadRecursion, &recursion, 2);
  }
  return 0;
}

uint16_t not_userreq(CO_CTX ctx, int32_t db_id) {
  co_log2(ctx, KVXDB014E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(db_id));
  return DBE_BAD_DB_ID;
}

}  // namespace

uint16_t unprs_ur_key(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* structure,
                      uint32_t* space, const uint32_t* int_len) {
  if (!is_userreq_type(db_id)) return not_userreq(ctx, db_id);
  if (*space < UR_KEY_LEN) {
    log_db_msg(ctx, KVXDB137E, db_id);
    return DBE_SMALL_BUFFER;
  }
  // The head as far as the structure reaches, zero behind it.
  uint8_t head[kHeadLen] = {};
  std::memcpy(head, structure, std::min(*int_len, kHeadLen));
  std::memset(*cursor, 0, UR_KEY_LEN);
  if (const uint16_t rc = build_ur_key(ctx, db_id, head, *cursor); rc != 0) return rc;
  if (row != nullptr) {
    *cursor += UR_KEY_LEN;
    *space -= UR_KEY_LEN;
  }
  return 0;
}

uint16_t prs_ur_key(CO_CTX ctx, int32_t db_id, const extdesc* row, const uint8_t** cursor, uint8_t* structure,
                    uint32_t* remaining, const uint32_t* int_len) {
  if (!is_userreq_type(db_id)) return not_userreq(ctx, db_id);
  if (*remaining < UR_KEY_LEN) {
    if (row != nullptr) {  // a record without its whole key: nothing in it to convert
      *cursor += *remaining;
      *remaining = 0;
    }
    return 0;
  }
  if (const uint16_t rc = fill_from_ur_key(ctx, db_id, *cursor, structure, *int_len); rc != 0) return rc;
  if (row != nullptr) {
    *cursor += UR_KEY_LEN;
    *remaining -= UR_KEY_LEN;
  }
  return 0;
}
