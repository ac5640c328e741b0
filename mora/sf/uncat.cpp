// Uncatalogue of a change file that arrived as a distribution: it leaves
// the catalog only when no target holds it in a change-management state
// that needs it and it is no longer in the server's object store; then its
// CM status records and its catalog entry are deleted, in that order.
//
// States that let a change file go (low 4 bits of a target's status): 0
// none, 6 removed and inactive, 7, and 15 (no status).
//
// Any failure while deciding refuses the uncatalogue: a decision made on an
// incomplete group ALL could let a change file go that a target still
// needs.
//
// Locks: none of its own; every database call takes the database's.
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace {

constexpr uint32_t kQuietOpen = 0x8000000;
constexpr uint16_t kMoreMatches = 0x5007;
constexpr uint16_t kMayGo = 1;

uint32_t max_targets() { return croca->bn_cfg.max_targets; }

// The name of the catalog entry of a list element (CAT_CNTL form).
uint16_t entry_name(CO_CTX ctx, const void* element, dc_glob* name) {
  uint8_t entry[DB_SHORT_CAT_LEN] = {};
  uint16_t index = 0;
  uint16_t rc = db_get_next(ctx, DB_CAT, const_cast<void*>(element), 1, &index, entry, sizeof entry);
  if (rc != 0 && rc != DBE_CAT_CHANGED) return rc;
  std::memcpy(name, entry, sizeof *name);
  return 0;
}

std::string dotted(CO_CTX ctx, const dc_glob& name) {
  char text[128] = {};
  co_glob_to_dot(ctx, text, &name);
  return text;
}

bool lets_go(uint8_t status) {
  const uint8_t state = status & 0x0F;
  return state == 0 || state == 6 || state == 7 || state == 15;
}

}  // namespace

uint16_t sf_del_uncat(CO_CTX ctx, const void* group_all, const void* entry, const int32_t* indexes) {
  CO_TRACE_FUNCTION(ctx);
  dc_glob name{};
  if (uint16_t rc = entry_name(ctx, entry, &name)) return co_trc_fn_.ret(rc);
  const uint32_t n_status = max_targets() + 16;
  sf::TaskMem by_cat(ctx, n_status, "BYCAT_LIST");
  if (!by_cat.get()) {
    co_log2(ctx, KVXSF005E, nullptr, CO_MSG_LOG, nullptr, "%u", n_status);
    return co_trc_fn_.ret(SF_RC_NO_MEMORY);
  }
  if (uint16_t rc = db_cm_by_cat(ctx, &name, by_cat.get<uint8_t>(), n_status)) return co_trc_fn_.ret(rc);
  const std::string text = dotted(ctx, name);
  const auto* g = static_cast<const uint8_t*>(group_all);
  const uint16_t count = co::bytes::load16le(g + 148);
  for (uint16_t i = 0; i < count; ++i) {
    if (indexes[i] < 0) continue;
    // An index the status list does not reach has no status.
    const uint32_t at = static_cast<uint32_t>(indexes[i]);
    if (at >= n_status || lets_go(by_cat.get<uint8_t>()[at])) continue;
    const std::string target(co::bytes::field_get(reinterpret_cast<const char*>(g) + SF_GROUP_HEAD + i * SF_NAME_LEN,
                                                  SF_NAME_LEN));
    co_log2(ctx, KVXSF004I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", text.c_str(), target.c_str());
    return co_trc_fn_.ret(0);
  }
  SF_PATH path{};
  path.glob = name;
  int32_t handle = -1;
  const uint16_t open_rc = sf_file_open(ctx, &path, kQuietOpen, &handle);
  if (open_rc == 0) co_close(ctx, handle);
  // A stored name that leaves the file area is not opened; its absence
  // cannot be shown, so it stands in the way as a present file would.
  if (open_rc == 0 || open_rc == SF_RC_LOCAL_NAME) {
    co_log2(ctx, KVXSF004I, nullptr, CO_MSG_LOG, nullptr, "%s|", text.c_str());
    return co_trc_fn_.ret(0);
  }
  return co_trc_fn_.ret(kMayGo);
}

uint16_t sf_check_uncat(CO_CTX ctx, dc_glob* name, uint16_t mode) {
  CO_TRACE_FUNCTION(ctx);
  const uint64_t n = max_targets();
  const uint64_t index_len = 4 * n, group_len = SF_NAME_LEN * n + SF_GROUP_SLACK;
  sf::TaskMem indexes(ctx, static_cast<uint32_t>(index_len), "idx mem");
  sf::TaskMem group(ctx, static_cast<uint32_t>(group_len), "group_all");
  if (!indexes.get() || !group.get()) {
    co_log2(ctx, KVXSF005E, nullptr, CO_MSG_LOG, nullptr, "%llu",
            static_cast<unsigned long long>(indexes.get() ? group_len : index_len));
    return co_trc_fn_.ret(SF_RC_NO_MEMORY);
  }
  if (sf_read_group(ctx, "", group.get(), static_cast<uint32_t>(group_len), DB_TARGET_LOCAL, 0xFF) != 0)
    return co_trc_fn_.ret(SF_RC_UNCAT_REFUSED);

  LCB* lcb = nullptr;
  if (sf_start_list(ctx, &lcb, sizeof(LCB), sizeof(CAT_CNTL), 1, CO_TSKMEM, "SF_UCBLC"))
    return co_trc_fn_.ret(SF_RC_NO_MEMORY);
  const sf::TaskFree lcb_owner{ctx, lcb};
  void* element = reinterpret_cast<uint8_t*>(lcb) + lcb->list_offset;
  uint16_t count = 0, cursor = 0;
  uint16_t rc = sf::fs_list_catalog(ctx, name, element, sizeof(CAT_CNTL), &count, &cursor);
  if (rc == kMoreMatches || count > 1) return co_trc_fn_.ret(SF_RC_NOT_UNIQUE);
  if (rc) return co_trc_fn_.ret(rc);
  if (count == 0) return co_trc_fn_.ret(DBE_NOT_FOUND);
  if ((rc = entry_name(ctx, element, name))) return co_trc_fn_.ret(rc);

  sf_get_index(ctx, group.get(), indexes.get<int32_t>());
  if (mode != SF_UNCAT_DISTRIBUTED) return co_trc_fn_.ret(SF_RC_UNCAT_REFUSED);
  const bool may_go = sf_del_uncat(ctx, group.get(), element, indexes.get<int32_t>()) == kMayGo;
  return co_trc_fn_.ret(may_go ? 0 : SF_RC_UNCAT_REFUSED);
}

uint16_t sf_uncat(CO_CTX ctx, dc_glob* name, uint16_t mode) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = sf_check_uncat(ctx, name, mode)) return co_trc_fn_.ret(rc);
  if (uint16_t rc = db_del_cf_cms(ctx, name)) return co_trc_fn_.ret(rc);
  if (uint16_t rc = sf::fs_uncatalog(ctx, name)) return co_trc_fn_.ret(rc);
  if (mode == SF_UNCAT_DISTRIBUTED)
    co_log2(ctx, KVXSF003I, nullptr, CO_MSG_LOG, nullptr, "%s", dotted(ctx, *name).c_str());
  return co_trc_fn_.ret(0);
}
