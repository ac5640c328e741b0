// Resynchronisation of the agent's local records from its server, asked for
// when the server opens a connection window (type 74 without the
// return-queue bit): the target's configuration, parameters and hardware
// parameters, then every CM status record of the target with the catalog
// entries of change files that the local catalog lacks. Disconnected
// requests read these local copies.
//
// Query block 'QE' (29696, in daca_work):
//   32 database u16  34, 36 length asked u16  38 1 (key parts)  40 0
//   44 the key (own name) in, the record out
// Records (local database numbers), element count u16 inside the record:
//   4  configuration       988 + 162 per element, count at 700
//   5  parameters           68 +  62 per element, count at 64
//   11 hardware parameters  68 + 162 per element, count at 64
// The first query asks room for 10 elements; a larger record is asked
// again at its exact length. A record that the block cannot carry behind
// its 44-byte head (29652 bytes), or that holds more elements than the
// local record has room for, is refused with KVXCM676E and 4014: the read
// never runs past the block and the local write never past its record.
//
// List block 'LE' (29696, in daca_work): 20 flags (1 first, 2 next chunk)
//   28 global-name filter (zero)  104 own name  168 128  4280 0
//   4282 wanted 176 / returned  4284 10  4286 144  4290 the entries
// Catalog block 'LC' (2660): 20 1  28 global name  104 "" and a zero byte
//   170 192  172 1  174 2464  196 the catalog entry returned
//
// Crash story: every local write is one record put of the database engine,
// whole or not at all. A run killed between two writes leaves what it wrote;
// the next run writes what is missing (a catalog entry missing locally is
// fetched again, a CM status record already there is left as it is).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/cmps.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "platform/fault.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kNoRecord = 0x2002;
constexpr uint16_t kNoMore = 0x3006;
constexpr uint16_t kNoMatch = 0x5005;
constexpr size_t kQeHead = 44;
constexpr size_t kQeRoom = DACA_BLOCK_LEN - kQeHead;
constexpr uint16_t kFirstAsk = 10;

constexpr uint16_t kChunk = 176;
constexpr uint16_t kEntryLen = 144;
constexpr uint16_t kCatBlockLen = 2660;
constexpr size_t kCatData = 196;

struct ConfigRecord {
  int32_t db;
  const char* what;
  size_t base;
  size_t count_at;
  size_t element;
  size_t local_max;     // elements the local record holds
  uint32_t local_size;  // what the local put reads
};
constexpr ConfigRecord kConfigRecords[] = {
    {DB_TRG, "configuration", offsetof(DB_TARGET_CONFIG, hw), offsetof(DB_TARGET_CONFIG, num_hw), 162,
     DB_MAX_HW_PARMS, sizeof(DB_TARGET_CONFIG)},
    {DB_PRM, "parameters", offsetof(DB_TARGET_PARMS, parm), offsetof(DB_TARGET_PARMS, num_parms),
     sizeof(DB_TRG_PARM), DB_MAX_TRG_PARMS, sizeof(DB_TARGET_PARMS)},
    {DB_THW, "hardware parameters", offsetof(DB_TARGET_HW, hw), offsetof(DB_TARGET_HW, num_hw), sizeof(DB_HW_PARM),
     DB_MAX_HW_PARMS, sizeof(DB_TARGET_HW)},
};

void put16(uint8_t* b, size_t at, uint16_t v) { bytes::store16le(b + at, v); }
uint16_t get16(const uint8_t* b, size_t at) { return bytes::load16le(b + at); }
bool put_ok(uint16_t rc) { return rc == 0 || rc == DBE_REPLACED; }

const uint8_t* session(CO_CTX ctx) { return daca(ctx)->startapi + RB_OFF_HANDLE; }
std::string own_name(CO_CTX ctx) {
  return std::string(bytes::field_get(co_tcb(ctx)->target, sizeof co_tcb(ctx)->target));
}

uint16_t query(CO_CTX ctx, const ConfigRecord& r, size_t length) {
  uint8_t* b = daca(ctx)->daca_work;
  std::memset(b, 0, DACA_BLOCK_LEN);
  cc_rb_init(b, RB_QUERY_ENTRY, DACA_BLOCK_LEN, session(ctx));
  put16(b, 32, static_cast<uint16_t>(r.db));
  put16(b, 34, static_cast<uint16_t>(length));
  put16(b, 36, static_cast<uint16_t>(length));
  put16(b, 38, 1);
  put16(b, 40, 0);
  const std::string name = own_name(ctx);
  std::memcpy(b + kQeHead, name.data(), std::min<size_t>(name.size(), 63));
  return cp_rb_api(ctx, b);
}

// One record from the server into the local database: 0 (also when a
// parameter record does not exist), 0x2002 for a missing configuration, or
// the error.
uint16_t read_record(CO_CTX ctx, const ConfigRecord& r) {
  uint16_t rc = query(ctx, r, r.base + kFirstAsk * r.element);
  if (rc == kNoRecord) {
    if (r.db != DB_TRG) return 0;
    co_trc2(ctx, 1, TRC_CM, "mobc_read_config", "No tgt cfg record exists - error");
    return rc;
  }
  if (rc != 0) return rc;
  const uint8_t* b = daca(ctx)->daca_work;
  const size_t count = get16(b + kQeHead, r.count_at);
  const size_t length = r.base + count * r.element;
  if (length > kQeRoom || count > r.local_max) {
    const std::string name = own_name(ctx);
    co_log2(ctx, KVXCM676E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%u|%u", r.what, name.c_str(), unsigned(count),
            unsigned(std::min(r.local_max, (kQeRoom - r.base) / r.element)));
    return CM_RC_INVALID;
  }
  if (count > kFirstAsk) {
    if ((rc = query(ctx, r, length)) != 0) return rc == kNoRecord && r.db != DB_TRG ? 0 : rc;
  }
  // The local put reads its whole record: the elements past the count are
  // zero, never the bytes of the block behind it.
  std::vector<uint8_t> record(r.local_size, 0);
  std::memcpy(record.data(), b + kQeHead, length);
  const std::string name = own_name(ctx);
  const char* key = name.c_str();
  rc = db_put(ctx, r.db, 1, &key, record.data(), static_cast<uint32_t>(length));
  return put_ok(rc) ? 0 : rc;
}

// Level kind of a change file: the first of its second to tenth tokens
// that names a level.
uint8_t level_kind(const dc_glob& g) {
  for (size_t i = 1; i < DC_GLOB_TOKENS; ++i) {
    if (g.offset[i] == DC_GLOB_NONE) break;
    const std::string_view token = co_glob_token(g, i);
    if (token == "REF") return 2;
    if (token == "UPD") return 1;
    if (token == "FIX") return 0;
  }
  return 3;
}

struct CatBlock {
  CO_CTX ctx;
  uint8_t* block = nullptr;
  explicit CatBlock(CO_CTX c) : ctx(c) {}
  ~CatBlock() {
    if (block != nullptr) co_free_int(ctx, block, "CAT read");
  }
  // The block, allocated at its first need; without memory the process
  // ends, as a failure: the resynchronisation runs again at the next window.
  uint8_t* get() {
    if (block == nullptr && plat::fault_named("cmps_cat_block", -1) == 0)
      block = static_cast<uint8_t*>(co_malloc(ctx, kCatBlockLen, CO_TSKMEM, "CAT read"));
    if (block == nullptr) {
      co_log2(ctx, KVXCM661E, nullptr, CO_MSG_LOG, nullptr, "%u", unsigned(kCatBlockLen));
      cmps_fatal(ctx);
    }
    return block;
  }
};

// The catalog entry of a change file the local catalog lacks, from the
// server into the local catalog.
uint16_t fetch_entry(CO_CTX ctx, CatBlock& cat, const dc_glob& glob, const char* dotted) {
  co_log2(ctx, KVXCM660I, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
  uint8_t* b = cat.get();
  std::memset(b, 0, kCatBlockLen);
  cc_rb_init(b, rb_code('L', 'C'), kCatBlockLen, session(ctx));
  put16(b, RB_OFF_LIST_FLAGS, 1);
  std::memcpy(b + 28, &glob, sizeof glob);
  put16(b, 170, 192);
  put16(b, 172, 1);
  put16(b, 174, sizeof(cat_entry));
  if (uint16_t rc = cp_rb_api(ctx, b)) return rc;
  cat_entry entry;
  std::memcpy(&entry, b + kCatData, sizeof entry);
  const void* key = &entry.glob;
  const uint16_t rc = db_put(ctx, DB_CAT, 1, &key, &entry, sizeof entry);
  return put_ok(rc) ? 0 : rc;
}

// One CM status entry of the list: its catalog entry and its local record.
uint16_t take_entry(CO_CTX ctx, CatBlock& cat, const uint8_t* at) {
  CM_STATUS record{};
  std::memcpy(&record, at, kEntryLen);
  char dotted[DC_GLOB_DOT_MAX + 8] = {};
  cat_entry found;
  uint16_t rc = fs_match_name_log(ctx, &record.glob, &found, dotted, 0);
  if (rc == FS_RC_NO_MATCH || rc == FS_RC_NOT_CATALOGUED) {
    co_glob_to_dot(ctx, dotted, &record.glob);
    rc = fetch_entry(ctx, cat, record.glob, dotted);
  }
  if (rc != 0) return rc;
  const std::string target(bytes::field_get(record.target, sizeof record.target));
  const CMS_KEY key{target.c_str(), &record.glob};
  CM_STATUS local{};
  rc = db_get(ctx, DB_CMS, 2, const_cast<CMS_KEY*>(&key), &local, sizeof local);
  if (rc != DBE_NOT_FOUND) return rc;
  record.status |= 0x90;
  record.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] = level_kind(record.glob);
  rc = db_put(ctx, DB_CMS, 2, const_cast<CMS_KEY*>(&key), &record, sizeof record);
  return put_ok(rc) ? 0 : rc;
}

void fill_list(CO_CTX ctx, uint8_t* b) {
  std::memset(b, 0, DACA_BLOCK_LEN);
  cc_rb_init(b, RB_LIST_ENTRY, DACA_BLOCK_LEN, session(ctx));
  put16(b, RB_OFF_LIST_FLAGS, 1);
  const std::string name = own_name(ctx);
  std::memcpy(b + RB_LE_CMS_TARGET, name.data(), std::min<size_t>(name.size(), 63));
  put16(b, RB_LE_CMS_VIEW, 128);
  put16(b, 4280, 0);
  put16(b, RB_LE_COUNT, kChunk);
  put16(b, RB_LE_TYPE, DB_CMS);
  put16(b, RB_LE_RECLEN, kEntryLen);
}

}  // namespace

uint16_t mobc_read_config(CO_CTX ctx) {
  for (const ConfigRecord& r : kConfigRecords)
    if (uint16_t rc = read_record(ctx, r)) return rc;
  return 0;
}

uint16_t mobc_read_cmstat_cat(CO_CTX ctx) {
  uint8_t* b = daca(ctx)->daca_work;
  CatBlock cat(ctx);
  fill_list(ctx, b);
  for (bool more = true; more;) {
    uint16_t rc = cp_rb_api(ctx, b);
    if (rc == kNoMatch) return 0;
    if (rc != 0 && rc != kNoMore) return rc;
    more = rc == 0;
    const size_t n = std::min<size_t>(get16(b, RB_LE_COUNT), (DACA_BLOCK_LEN - RB_LE_RECORDS) / kEntryLen);
    for (size_t i = 0; i < n; ++i)
      if ((rc = take_entry(ctx, cat, b + RB_LE_RECORDS + i * kEntryLen)) != 0) return rc;
    put16(b, RB_OFF_LIST_FLAGS, 2);
    put16(b, RB_LE_COUNT, kChunk);
    if (cmps_shutdown_signalled(ctx)) return CM_RC_SHUTDOWN;
  }
  return 0;
}

uint16_t mobc_resynch_dbs(CO_CTX ctx) {
  const uint16_t rc = mobc_read_config(ctx);
  return rc != 0 ? rc : mobc_read_cmstat_cat(ctx);
}
