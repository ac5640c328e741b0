// The catalog requests and the catalog operations (uc_catalog.h).
//
// Blocks (offsets from the block's start, behind the common header):
//   'AC' 2500: 28 check flag u16  32 catalog entry (2464)  2496 option u16 1;
//        the answer's entry carries the server's first local name at 396
//   'LC' 2660: 20 mode 5 (first and last)  28 global name  170 view u16 192
//        172 entries per answer u16 1  174 entry size u16 2464; the answer
//        gives the total of matching entries at 184, the first entry at 196
//   'DC' 108:  28 global name  104 mode u16 0 (keep the stored file)
#include "mora/uc/uc_catalog.h"

#include <cstring>

#include "mora/cc/cc_handle.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rh/rh_catalog.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_buffer.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_proftab.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kAcCheck = 28, kAcEntry = 32, kAcOption = 2496;
constexpr size_t kAcLocalName = kAcEntry + offsetof(cat_entry, local_names);  // 396
constexpr uint16_t kLcLen = 2660;
constexpr size_t kLcGlob = 28, kLcView = 170, kLcPerAnswer = 172, kLcEntrySize = 174, kLcTotal = 184,
                 kLcEntries = 196;
constexpr uint16_t kLcModeOnly = 5;  // first and last: the server frees its list after answering
constexpr uint16_t kLcView192 = 192;
constexpr size_t kDcGlob = 28, kDcMode = 104;

static_assert(kAcLocalName == 396 && kLcEntries + sizeof(cat_entry) == kLcLen);

// The file codes of the base library as the catalog operations answer them
// while reading or fetching.
uint16_t read_code(uint16_t rc) {
  if (rc == CO_RC_FILE_NOT_FOUND) return UC_ERR_NOT_FOUND;
  if (rc == DBE_DISK_FULL) return UC_ERR_DISK_FULL;
  return rc;
}

}  // namespace

uint16_t write_cat(CO_CTX ctx, const uint8_t* session, cat_entry* entry, uint16_t check) {
  CO_TRACE_FUNCTION(ctx);
  RbBlock memory(ctx, RB_CAT, RB_CAT_LEN, session, "UC_CAT_BLOCK");
  uint8_t* block = memory.data();
  if (block == nullptr) return co_trc_fn_.quit(UC_ERR_NO_MEMORY);
  bytes::store16le(block + kAcCheck, check);
  std::memcpy(block + kAcEntry, entry, sizeof *entry);
  bytes::store16le(block + kAcOption, 1);
  if (uint16_t rc = cc_send_rb(ctx, block)) {
    co_trc2(ctx, 5, TRC_UC, "write_cat", "Error cataloging a file to the server; rc = %hx", rc);
    return co_trc_fn_.quit(rc);
  }
  bytes::field_put(entry->local_names[0], bytes::field_get(reinterpret_cast<const char*>(block + kAcLocalName),
                                                           sizeof entry->local_names[0]));
  return co_trc_fn_.ret(0);
}

uint16_t read_cat(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, cat_entry* entry) {
  CO_TRACE_FUNCTION(ctx);
  RbBlock memory(ctx, RB_LIST_CAT, kLcLen, session, "UC_LC_BLOCK");
  uint8_t* block = memory.data();
  if (block == nullptr) return co_trc_fn_.quit(UC_ERR_NO_MEMORY);
  bytes::store16le(block + RB_OFF_LIST_FLAGS, kLcModeOnly);
  std::memcpy(block + kLcGlob, glob, sizeof *glob);
  bytes::store16le(block + kLcView, kLcView192);
  bytes::store16le(block + kLcPerAnswer, 1);
  bytes::store16le(block + kLcEntrySize, sizeof(cat_entry));
  if (uint16_t rc = cc_send_rb(ctx, block)) return co_trc_fn_.quit(rc);
  switch (bytes::load16le(block + kLcTotal)) {
    case 0:
      co_trc2(ctx, 3, TRC_UC, "read_cat", "No catalog entries found.");
      return co_trc_fn_.quit(UC_ERR_NO_CAT);
    case 1:
      std::memcpy(entry, block + kLcEntries, sizeof *entry);
      return co_trc_fn_.ret(0);
    default:
      co_trc2(ctx, 3, TRC_UC, "read_cat", "More than 1 catalog entry found");
      return co_trc_fn_.quit(UC_ERR_MANY_CAT);
  }
}

uint16_t do_uncat(CO_CTX ctx, const uint8_t* session, const dc_glob* glob) {
  CO_TRACE_FUNCTION(ctx);
  RbBlock memory(ctx, RB_UNCAT, RB_UNCAT_LEN, session, "UC_DC_BLOCK");
  uint8_t* block = memory.data();
  if (block == nullptr) return co_trc_fn_.quit(UC_ERR_NO_MEMORY);
  std::memcpy(block + kDcGlob, glob, sizeof *glob);
  bytes::store16le(block + kDcMode, 0);
  return co_trc_fn_.ret(cc_send_rb(ctx, block));
}

uint16_t uc_read_env(CO_CTX ctx, const char* path, CF_ENVELOPE* env) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  cfhandle h{};
  const uint16_t rc = cc_open(ctx, path, 0, CC_OPEN_READ, nullptr, &h, env);
  if (rc == 0) cc_close(ctx, &h);
  return co_trc_fn_.ret(read_code(rc));
}
