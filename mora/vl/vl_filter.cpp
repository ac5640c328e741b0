// File filters: from a list of CM status records, at most seven component
// filters (the global name up to its subtree token, then "*" per token), the
// catalog listed per filter, and one at a time the catalogued files of that
// component that have a CM status record on a target.
//
// Filter name layout (a dc_glob): the kept tokens of the record's name, each
// ended by NUL, then "*" NUL per wildcard position up to the tenth token;
// offsets of positions no wildcard fits (byte 63 passed) and the end offset
// read X'FF'.
//
// Invariants:
//  1. count <= VL_FILTER_MAX: an eighth component is not added (traced).
//  2. Errors never stop the iteration: they set VL_SYSTEM_ERROR in the
//     caller's word and skip the entry or list.
//  3. Nothing is allocated: the table and list buffer are the caller's.
#include <cstring>

#include "mora/co/glob.h"
#include "mora/co/trace.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

constexpr size_t kLastTextByte = 63;

// The bytes of a name in front of its token n, or the whole text with its
// final NUL when it has no token n.
size_t prefix_len(const dc_glob& g, uint16_t n) {
  if (n < DC_GLOB_TOKENS && g.offset[n] != DC_GLOB_NONE) return g.offset[n];
  const size_t last = g.offset[n - 1];
  return last + ::strnlen(g.text + last, DC_GLOB_TEXT_LEN - last) + 1;
}

bool higher(uint8_t kind, uint16_t held) {
  return kind == DB_CF_REFRESH || (kind == DB_CF_UPDATE && held != DB_CF_REFRESH);
}

}  // namespace

uint8_t vl_cms_kind(const CM_STATUS* rec) { return rec->data[CMS_KIND_OFF - offsetof(CM_STATUS, data)]; }

void vl_filter_reset(CO_CTX, VL_FILTER* table) {
  table->count = 0;
  table->next = 0;
  std::memset(table->entries, 0, sizeof table->entries);
}

void vl_filter_add(CO_CTX ctx, VL_FILTER* table, uint16_t index, const CM_STATUS* const* list, uint16_t n) {
  CO_TRACE_FUNCTION(ctx);
  const CM_STATUS* r = list[index];
  const dc_glob& name = r->glob;
  if (n == 0 || n > DC_GLOB_TOKENS) return;
  const size_t len = std::min(prefix_len(name, n), kLastTextByte);
  const uint8_t kind = vl_cms_kind(r);
  for (uint16_t i = 0; i < table->count; ++i) {
    VL_FILTER_ENTRY& e = table->entries[i];
    if (co_find_subtree(ctx, &name) != n || std::memcmp(e.name.text, name.text, len) != 0) continue;
    if (higher(kind, e.kind)) {
      co_trc2(ctx, 1, TRC_VL, "vl_filter_add", "New entry (type %hd) is higher", static_cast<short>(kind));
      e.kind = kind;
      e.index = index;
    }
    return;
  }
  if (table->count == VL_FILTER_MAX) {
    co_trc2(ctx, 2, TRC_VL, "vl_filter_add", "Filter table full - component not added");
    return;
  }
  VL_FILTER_ENTRY& e = table->entries[table->count++];
  std::memset(e.name.offset, DC_GLOB_NONE, sizeof e.name.offset);
  std::memcpy(e.name.text, name.text, len);
  std::memcpy(e.name.offset, name.offset, std::min<size_t>(n, DC_GLOB_TOKENS));
  for (size_t j = 0; n + j < DC_GLOB_TOKENS; ++j) {
    const size_t p = len + 2 * j;
    if (p + 1 > kLastTextByte) break;
    e.name.offset[n + j] = static_cast<uint8_t>(p);
    e.name.text[p] = '*';
    e.name.text[p + 1] = '\0';
  }
  e.kind = kind;
  e.index = index;
}

int16_t vl_get_file_list(CO_CTX ctx, VL_FILTER* table, int16_t* kind, int16_t* index, uint32_t* sys_error) {
  CO_TRACE_FUNCTION(ctx);
  if (table->next >= table->count) {
    co_trc2(ctx, 1, TRC_VL, "vl_get_file_list", "Reached the end of the filter table");
    return 0;
  }
  const VL_FILTER_ENTRY& e = table->entries[table->next++];
  *kind = static_cast<int16_t>(e.kind);
  *index = static_cast<int16_t>(e.index);
  uint16_t count = 0, cursor = 0;
  const uint16_t rc = fs_list_catalog(ctx, &e.name, table->list, table->capacity, &count, &cursor);
  if (rc != 0) {
    count = 0;
    cursor = 0;
    if (rc != FS_RC_NO_MATCH && rc != FS_RC_BAD_MASK) {
      co_trc2(ctx, 2, TRC_VL, "vl_get_file_list", "Unexpected retcode.  Assume no list and set system failure");
      *sys_error |= VL_SYSTEM_ERROR;
    }
  }
  table->cursor = cursor;
  table->position = 0;
  table->list_count = count;
  return 1;
}

int16_t vl_next_for_fltr(CO_CTX ctx, VL_FILTER* table, const char* target, const CM_STATUS* const* list,
                         CM_STATUS* out, uint8_t subtree, int16_t keep_coreqs, uint32_t* sys_error) {
  CO_TRACE_FUNCTION(ctx);
  while (table->position < table->list_count) {
    ++table->position;
    cat_entry e;
    const uint16_t rc = db_get_next(ctx, DB_CAT, table->list, table->list_count, &table->cursor, &e, DB_SHORT_CAT_LEN);
    if (rc != 0) {
      if (rc != DBE_NOT_FOUND && rc != DBE_CAT_CHANGED) *sys_error |= VL_SYSTEM_ERROR;
      continue;
    }
    if (e.subtree != subtree) continue;
    bool coreq = false;
    for (const CM_STATUS* const* r = list; !keep_coreqs && *r && !coreq; ++r)
      coreq = std::memcmp(&(*r)->glob, &e.glob, sizeof e.glob) == 0;
    if (coreq) {
      co_trc2(ctx, 1, TRC_VL, "vl_next_for_fltr", "Matched a coreq");
      continue;
    }
    CMS_KEY key{target, &e.glob};
    const uint16_t get = db_get(ctx, DB_CMS, 2, &key, out, sizeof *out);
    if (get == 0) return 1;
    if (get != DBE_NOT_FOUND) *sys_error |= VL_SYSTEM_ERROR;
  }
  return 0;
}
