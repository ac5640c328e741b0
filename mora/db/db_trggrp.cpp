// Target groups and dynamic target groups (records, keys, limit and locks
// in db_trggrp.h). Both families run through one set of functions over a
// GroupKind that names the db_id, the file handle, the count and the texts.
#include "mora/db/db_trggrp.h"

#include <algorithm>
#include <cstring>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/db_cat.h"
#include "mora/co/trace.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_logrec.h"
#include "mora/db/kvxdb.h"

namespace {

// Binds one kind of group to its db_id, file and counter, so a single set of functions serves both
// kinds. The file and counter are pointers to members, resolved against the calling task's control
// block on each use; the constants below therefore hold no task state.
struct GroupKind {
  int32_t db_id;
  idxfp* DBR_TCB::*file;
  uint32_t DBR_CNTL::*count;
  const char* insert;       // of message 36383
  const char* ignored;      // trace of a group beyond the limit
};

const GroupKind kTg{DB_TG, &DBR_TCB::trggrp, &DBR_CNTL::num_groups, "Target Group",
                    "Too many groups configured - group %s ignored"};
const GroupKind kDtg{DB_DTG, &DBR_TCB::dyntggrp, &DBR_CNTL::num_dyn_groups, "Dynamic Target Group",
                     "Too many dynamic groups configured - group %s ignored"};

idxfp* file_of(CO_CTX ctx, const GroupKind& k) { return db_tcb(ctx)->*k.file; }
// Returns a reference into the control block that the tasks share, so an increment or decrement by
// the caller takes effect there at once.
uint32_t& count_of(CO_CTX ctx, const GroupKind& k) { return db_tcb(ctx)->cntl->*k.count; }

// The zeroed key supplies both the NUL padding of the name and piece 0. A name of 64 bytes or more
// fills the field and leaves no terminator, so readers of key.name must bound it themselves.
TG_FILE_KEY file_key(const GroupKind& k, const char* name, size_t len) {
  TG_FILE_KEY key{};
  key.db_id = static_cast<uint32_t>(k.db_id);
  std::memcpy(key.name, name, std::min(len, sizeof key.name));
  return key;
}

TG_FILE_KEY name_key(const GroupKind& k, const void* key) {
  const char* name = *static_cast<const char* const*>(key);
  return file_key(k, name, strnlen(name, 64));
}

// The start key and match length of a name filter: the text before a "*",
// or the whole name (64 bytes compared) without one.
TG_FILE_KEY filter_key(const GroupKind& k, const void* filter, uint16_t* key_match) {
  const char* f = static_cast<const char*>(filter);
  if (!f) f = "";
  size_t len = strnlen(f, 64);
  const char* star = static_cast<const char*>(std::memchr(f, '*', len));
  // "NET*" gives prefix 3 and match length 7: the db_id plus "NET". A null, empty or "*" filter
  // gives 4, which matches on the db_id alone. "NET" without a star compares 68 bytes, padding
  // included, so "NETA" does not match. Text after the star is ignored.
  if (star || len == 0) {
    size_t prefix = star ? static_cast<size_t>(star - f) : 0;
    *key_match = static_cast<uint16_t>(4 + prefix);
    return file_key(k, f, prefix);
  }
  *key_match = 4 + 64;
  return file_key(k, f, len);
}

uint16_t get_group(CO_CTX ctx, const GroupKind& k, void* key, void* record, uint32_t length) {
  TG_FILE_KEY fkey = name_key(k, key);
  return get_keyed(ctx, k.db_id, file_of(ctx, k), &fkey, record, length);
}

// Probes for the group first, because only a new one is held to the limit and counted; an existing
// group can still be changed when the limit is reached. The count rises only after the write
// succeeded, so a failed put leaves it unchanged.
uint16_t put_group(CO_CTX ctx, const GroupKind& k, void* key, void* record, uint32_t length) {
  uint16_t rc = get_group(ctx, k, key, nullptr, 0);
  if (rc != 0 && rc != DBE_NOT_FOUND) return rc;
  TG_FILE_KEY fkey = name_key(k, key);
  if (rc == 0) return put_keyed(ctx, k.db_id, file_of(ctx, k), &fkey, record, length);
  uint32_t limit = db_group_limit(ctx);
  const DBR_CNTL* cntl = db_tcb(ctx)->cntl;
  // Both kinds draw on one limit, hence the sum. It is formed in 64 bits so that two 32-bit counts
  // cannot wrap.
  if (uint64_t{cntl->num_groups} + cntl->num_dyn_groups >= limit) {
    co_log2(ctx, KVXDB031W, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", k.insert, static_cast<short>(limit));
    return DBE_MAX_EXCEEDED;
  }
  rc = put_keyed(ctx, k.db_id, file_of(ctx, k), &fkey, record, length);
  if (rc == 0) count_of(ctx, k)++;
  return rc;
}

uint16_t del_group(CO_CTX ctx, const GroupKind& k, void* key) {
  TG_FILE_KEY fkey = name_key(k, key);
  uint16_t rc = del_keyed(ctx, k.db_id, file_of(ctx, k), &fkey);
  // A group beyond the limit was never counted: the count stops at 0.
  if (rc == 0 && count_of(ctx, k) > 0) count_of(ctx, k)--;
  return rc;
}

uint16_t start_list_group(CO_CTX ctx, const GroupKind& k, void* filter, void* area, uint32_t area_size,
                          uint16_t* count) {
  uint16_t key_match;
  TG_FILE_KEY start = filter_key(k, filter, &key_match);
  uint16_t rc = start_list_keyed(ctx, file_of(ctx, k), &start, key_match, TG_NAME_ELEM_LEN, area, area_size, count);
  uint32_t limit = db_group_limit(ctx);
  // The file may hold more groups than the limit, so the list is cut to it. The result for the
  // longer list is then replaced by 0 if the shortened one fits: a limit of 100 needs 6800 bytes.
  if (*count > limit) {
    *count = static_cast<uint16_t>(limit);
    if (uint64_t{limit} * TG_NAME_ELEM_LEN <= area_size) rc = 0;
  }
  return rc;
}

uint16_t get_next_group(CO_CTX ctx, const GroupKind& k, void* area, uint16_t index, void* record,
                        uint32_t length) {
  // The extra byte terminates a name that fills all 64. Element 2 starts at 136 and its name at
  // 140, after the db_id. The index must be below the count that the list start returned.
  char name[65] = {};
  std::memcpy(name, static_cast<const uint8_t*>(area) + size_t{index} * TG_NAME_ELEM_LEN + 4, 64);
  const char* p = name;
  return get_group(ctx, k, &p, record, length);
}

// Only prepares the state; the file is first read by get_more_group. That path applies no group
// limit, unlike start_list_group.
uint16_t init_list_group(CO_CTX, const GroupKind& k, void* filter, void* state, uint32_t state_len) {
  if (state_len < TG_LIST_CB_LEN) return DBE_SMALL_LIST;
  std::memset(state, 0, TG_LIST_CB_LEN);
  auto* cb = static_cast<DB_LIST_CB*>(state);
  uint16_t key_match;
  TG_FILE_KEY start = filter_key(k, filter, &key_match);
  std::memcpy(cb->start_key, &start, sizeof start);
  cb->key_no = 1;
  cb->key_match = key_match;
  cb->first_call = 1;
  cb->key_len = TG_KEY_LEN;
  cb->init_ok = 1;
  return 0;
}

uint16_t get_more_group(CO_CTX ctx, const GroupKind& k, void* state, void* record, uint32_t length) {
  return get_more_keyed(ctx, k.db_id, file_of(ctx, k), static_cast<DB_LIST_CB*>(state), record, length);
}

// Recounts the groups of one file when a new segment generation is sized.
uint16_t count_groups(CO_CTX ctx, const GroupKind& k) {
  DBR_CNTL* cntl = db_tcb(ctx)->cntl;
  // The counts of the current generation are already kept up to date by put_group and del_group,
  // so the file is not scanned again.
  if (cntl->mem_gen == cntl->info_gen && cntl->finitialized) return 0;
  uint32_t limit = db_group_limit(ctx);
  uint32_t n = 0;
  TG_FILE_KEY key = file_key(k, "", 0);
  uint16_t rc;
  // The key is both input and output: each found key becomes the position after which KEY_GT
  // continues.
  for (rc = db_locate(ctx, file_of(ctx, k), &key, KEY_FIRST); rc == 0;
       rc = db_locate(ctx, file_of(ctx, k), &key, KEY_GT)) {
    // The limit is applied to each file separately here, while put_group tests the sum. With limit
    // 100, 80 groups and 60 dynamic groups are all counted, and new ones are refused until the sum
    // falls below 100.
    if (n < limit) {
      ++n;
      continue;
    }
    char name[65] = {};
    std::memcpy(name, key.name, 64);
    co_trc2(ctx, 1, TRC_DB, "count_tg", k.ignored, name);
    co_log2(ctx, KVXDB082E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", name, static_cast<long>(limit));
  }
  // DBE_NOT_FOUND is the normal end of the scan; any other result leaves the old count in place.
  if (rc != DBE_NOT_FOUND) return rc;
  count_of(ctx, k) = n;
  return 0;
}

}  // namespace

uint32_t db_group_limit(CO_CTX ctx) {
  auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  // The clamp keeps the subtraction below from wrapping. 1000 targets give 1000 groups, 40000 give
  // 25535, and 65535 or more give 0. The largest result is 32767, so it fits the short of the
  // message and the 16-bit list count.
  uint32_t max = std::min<uint32_t>(cfg->max_targets, 65535);
  return std::min<uint32_t>(max, 65535 - max);
}

uint16_t get_tg(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_group(ctx, kTg, key, record, length));
}
uint16_t put_tg(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(put_group(ctx, kTg, key, record, length));
}
uint16_t del_tg(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(del_group(ctx, kTg, key));
}
uint16_t start_list_tg(CO_CTX ctx, void* filter, void* area, uint32_t area_size, uint16_t* count) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(start_list_group(ctx, kTg, filter, area, area_size, count));
}
uint16_t get_next_tg(CO_CTX ctx, void* area, uint16_t index, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_next_group(ctx, kTg, area, index, record, length));
}
uint16_t init_list_tg(CO_CTX ctx, void* filter, void* state, uint32_t state_len) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(init_list_group(ctx, kTg, filter, state, state_len));
}
uint16_t get_more_tg(CO_CTX ctx, void* state, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_more_group(ctx, kTg, state, record, length));
}
uint16_t count_tg(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(count_groups(ctx, kTg));
}

uint16_t get_dtg(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_group(ctx, kDtg, key, record, length));
}
uint16_t put_dtg(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(put_group(ctx, kDtg, key, record, length));
}
uint16_t del_dtg(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(del_group(ctx, kDtg, key));
}
uint16_t start_list_dtg(CO_CTX ctx, void* filter, void* area, uint32_t area_size, uint16_t* count) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(start_list_group(ctx, kDtg, filter, area, area_size, count));
}
// Only the name is taken from the area, and it is looked up in the dynamic group file, so the area
// must come from start_list_dtg.
uint16_t get_next_dtg(CO_CTX ctx, void* area, uint16_t index, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_next_group(ctx, kDtg, area, index, record, length));
}
uint16_t init_list_dtg(CO_CTX ctx, void* filter, void* state, uint32_t state_len) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(init_list_group(ctx, kDtg, filter, state, state_len));
}
uint16_t get_more_dtg(CO_CTX ctx, void* state, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_more_group(ctx, kDtg, state, record, length));
}
// Sets only the dynamic count; the sum tested by put_group also needs count_tg to have run for the
// generation.
uint16_t count_dtg(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(count_groups(ctx, kDtg));
}
