// The catalog requests and the catalog operations (uc_catalog.h). Every
// work file is made in the WORK AREA and removed before the operation
// returns; a catalog entry is removed again only by the call that added it.
//
// Blocks (offsets from the block's start, behind the common header):
//   'AC' 2500: 28 check flag u16  32 catalog entry (2464)  2496 option u16 1;
//        the answer's entry carries the server's first local name at 396
//   'LC' 2660: 20 mode 5 (first and last)  28 global name  170 view u16 192
//        172 entries per answer u16 1  174 entry size u16 2464; the answer
//        gives the total of matching entries at 184, the first entry at 196
//   'DC' 108:  28 global name  104 mode u16 0 (keep the stored file)
#include "mora/uc/uc_catalog.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "mora/cc/cc_handle.h"
#include "mora/cc/cc_prdcat.h"
#include "mora/cc/cc_services.h"
#include "mora/cc/cc_transfer.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/co/object.h"
#include "mora/co/sysquery.h"
#include "mora/fs/kvxfs.h"
#include "mora/sf/kvxsf.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rb/rb_catalog.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_buffer.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_proftab.h"
#include "mora/uc/uc_workfile.h"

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

namespace {

// A local name that holds only blanks counts as none.
bool names_stored_file(const cat_entry& e) {
  for (const auto& name : e.local_names)
    for (char c : std::string_view(name, strnlen(name, sizeof name)))
      if (c != ' ') return true;
  return false;
}

// Catalogues `old` again as it was: its local name leads to its stored
// file, and check 0 lets it take that name although the file is there.
uint16_t put_back(CO_CTX ctx, const uint8_t* session, const cat_entry& old) {
  cat_entry again = old;
  const uint16_t rc = write_cat(ctx, session, &again, 0);
  if (rc != 0) {
    char dotted[DC_GLOB_TEXT_LEN] = {};
    co_glob_to_dot(ctx, dotted, &old.glob);
    co_log2(ctx, KVXUC015E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx|%s", dotted, rc,
            std::string(bytes::field_get(old.local_names[0], sizeof old.local_names[0])).c_str());
  }
  return rc;
}

}  // namespace

uint16_t uc_swap_cat(CO_CTX ctx, const uint8_t* session, cat_entry* entry, cat_entry* old) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = read_cat(ctx, &entry->glob, session, old)) return co_trc_fn_.quit(rc);
  if (!names_stored_file(*entry)) std::memcpy(entry->local_names, old->local_names, sizeof entry->local_names);
  if (uint16_t rc = do_uncat(ctx, session, &old->glob)) return co_trc_fn_.quit(rc);
  if (uint16_t rc = write_cat(ctx, session, entry, 0)) {
    put_back(ctx, session, *old);
    return co_trc_fn_.quit(rc);
  }
  return co_trc_fn_.ret(0);
}

uint16_t uc_swap_back(CO_CTX ctx, const uint8_t* session, const cat_entry& old) {
  CO_TRACE_FUNCTION(ctx);
  // The new entry has the old one's global name.
  if (uint16_t rc = do_uncat(ctx, session, &old.glob))
    co_trc2(ctx, 4, TRC_UC, "uc_swap_back", "the new catalog entry stays; rc = %hx", rc);
  return co_trc_fn_.ret(put_back(ctx, session, old));
}

uint16_t uc_read_env(CO_CTX ctx, const char* path, CF_ENVELOPE* env) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  cfhandle h{};
  const uint16_t rc = cc_open(ctx, path, 0, CC_OPEN_READ, nullptr, &h, env);
  if (rc == 0) cc_close(ctx, &h);
  return co_trc_fn_.ret(read_code(rc));
}

namespace {

constexpr uint32_t kCreateFlags = 4866;  // create or truncate, read-write, deny writers
constexpr uint16_t kNoExtend = 255;
constexpr size_t kPathLen = 512;

// The file codes of the base library as a send answers them.
uint16_t send_code(uint16_t rc) {
  if (rc == CO_RC_FILE_NOT_FOUND) return UC_ERR_NOT_FOUND;
  if (rc == DBE_DISK_FULL) return UC_ERR_SEND_DISK_FULL;
  return rc;
}

// A point between `start` and `end`, `percent` of the way.
uint16_t progress_at(uint16_t start, uint16_t end, uint32_t percent) {
  return static_cast<uint16_t>(start + (static_cast<int32_t>(end) - start) * static_cast<int32_t>(percent) / 100);
}

void log_failed(CO_CTX ctx, uint16_t rc) { co_log2(ctx, KVXUC017E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc); }

// What a call put into the catalog: a new entry, or one that replaced the
// entry of its global name (kept here to be put back).
struct Added {
  bool replaced = false;
  cat_entry old{};
};

// Adds the entry to the catalog. A file already at its local name, or an
// entry already of its global name, is replaced only when the exists
// callback says so; else the call gives up with UC_RC_FILE_EXISTS.
uint16_t catalogue(CO_CTX ctx, const uint8_t* session, cat_entry* entry, uc_exists_fn exists_cb, void* user_data,
                   Added& added) {
  uint16_t rc = write_cat(ctx, session, entry, 1);
  if ((rc == UC_RC_FILE_EXISTS || rc == FS_RC_EXISTS) && exists_cb != nullptr) {
    co_trc2(ctx, 3, TRC_UC, "catalogue", "file exists on server - call exists_cb");
    if (exists_cb(ctx, user_data) != 1) {
      co_trc2(ctx, 3, TRC_UC, "catalogue", "quitting out of write cat");
      return UC_RC_FILE_EXISTS;
    }
    if (rc == FS_RC_EXISTS) {
      rc = uc_swap_cat(ctx, session, entry, &added.old);
      added.replaced = rc == 0;
    } else {
      rc = write_cat(ctx, session, entry, 0);
    }
  }
  if (rc != 0 && rc != UC_RC_FILE_EXISTS) log_failed(ctx, rc);
  return rc;
}

// Takes out what this call added: its entry, and for a replacement the old
// entry goes back in. A failure is only traced (or logged by put_back).
void undo_catalogue(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, const Added& added) {
  if (added.replaced) {
    uc_swap_back(ctx, session, added.old);
    return;
  }
  if (uint16_t rc = do_uncat(ctx, session, glob))
    co_trc2(ctx, 4, TRC_UC, "undo_catalogue", "the catalog entry stays; rc = %hx", rc);
}

void log_send_failed(CO_CTX ctx, const dc_glob* glob, uint16_t rc) {
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, dotted, glob);
  co_log2(ctx, KVXUC014E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dotted, rc);
}

// Builds the record into a work file and sends it; commits its entry.
// `stored` tells whether the server has the new file.
uint16_t build_and_send(CO_CTX ctx, const uint8_t* session, cf_summary* cf, uc_progress_fn progress, uint16_t start,
                        uint16_t end, bool& stored) {
  CF_ENVELOPE& env = cf->envelope;
  WorkFile work(ctx);
  if (uint16_t rc = work.make()) return rc;
  char name[UC_NAME_MAX] = {};
  bytes::field_put(name, sizeof name, work.path());
  const uint16_t middle = progress_at(start, end, 50);
  // The work file is no change file of anyone's: its KVXUC027I would say
  // that a change file was written when none may reach the server.
  if (uint16_t rc = uc_build_local(ctx, session, name, cf, progress, start, middle)) return rc;
  // The send starts at the middle, wherever the build's own steps ended: a
  // type without steps reports none, and the integer steps of a few
  // objects end past it.
  if (progress != nullptr) progress(nullptr, 0, middle);
  if (uint16_t rc = cc_put_file(ctx, session, name, &env.global_name, env.local_name, kCreateFlags, 0, 0, nullptr,
                                progress, middle, end)) {
    log_send_failed(ctx, &env.global_name, rc);
    return send_code(rc);
  }
  stored = true;
  // An entry committed already (a change file written again over its
  // entry) is what the commit is for.
  const uint16_t rc = cc_cat_commit(ctx, session, &env.global_name);
  if (rc != 0 && rc != FS_RC_EXISTS) {
    log_failed(ctx, rc);
    return rc;
  }
  return 0;
}

// The place of a local copy: the entry's local name for this file system,
// or its first one, with the workstation's tokens substituted.
uint16_t local_copy_path(CO_CTX ctx, const cat_entry& entry, char (&path)[256]) {
  const uint16_t fs = co_get_filesys(ctx);
  const char* own = entry.local_names[fs < 8 ? fs : 0];
  bytes::field_put(path, bytes::field_get(own[0] != '\0' ? own : entry.local_names[0], sizeof path));
  return sf_token_subst(ctx, path, nullptr);
}

// The catalog fields as a change file holds them: the record keeps them in
// host order, the file in its own (kvxcc's envelope codec), so a patch of
// the raw record would turn the classification and the code pages around.
std::array<std::byte, CC_ENV_PATCH_LEN> file_catalog_fields(const void* catalog_fields) {
  static_assert(offsetof(CF_ENVELOPE, global_name) == CC_ENV_PATCH_AT);
  CF_ENVELOPE env{};
  std::memcpy(&env.global_name, catalog_fields, CC_ENV_PATCH_LEN);
  std::array<std::byte, CF_ENVELOPE_LEN> image{};
  cc_encode_envelope(env, image.data());
  std::array<std::byte, CC_ENV_PATCH_LEN> fields{};
  std::memcpy(fields.data(), image.data() + CC_ENV_PATCH_AT, CC_ENV_PATCH_LEN);
  return fields;
}

std::string work_dir(CO_CTX ctx) {
  std::string dir = static_cast<const BN_CFG*>(co_croca(ctx, 1))->work_area;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

uint16_t uc_write_cf(CO_CTX ctx, uint16_t mode, const uint8_t* session, cf_summary* cf, uc_progress_fn progress,
                     uint16_t start, uint16_t end, uc_exists_fn exists_cb, void* user_data) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  CF_ENVELOPE& env = cf->envelope;
  if (env.local_name[0] != '\0') co_qualify_fnam(ctx, env.local_name);
  const bool adds = mode == UC_ADD_ENTRY;
  Added added;
  if (adds) {
    cat_entry entry{};
    cc_map_cf_cat(ctx, &entry, &env.global_name, CC_MAP_TO_CAT);
    entry.dak_mask = env.dak;
    entry.cf_flags = env.flags;
    // Not committed until its file is stored: no request may name a change
    // file whose file the server does not have yet. The commit below ends it.
    entry.not_committed = 1;
    if (uint16_t rc = catalogue(ctx, session, &entry, exists_cb, user_data, added)) return co_trc_fn_.quit(rc);
    // A product record that the server already held was replaced: that is
    // no failure (kvxcc has warned of it).
    if (env.productslen != 0) {
      if (uint16_t rc = cc_cat_products(ctx, session, &env.global_name, &cf->products); rc != 0 && rc != DBE_REPLACED) {
        log_failed(ctx, rc);
        undo_catalogue(ctx, session, &env.global_name, added);
        return co_trc_fn_.quit(rc);
      }
    }
  }
  bool stored = false;
  const uint16_t rc = build_and_send(ctx, session, cf, progress, start, end, stored);
  // Once a replacement's file is stored the old file is gone: its entry
  // would describe a file that is not there, so the new entry stays.
  if (rc != 0 && adds && !(stored && added.replaced)) undo_catalogue(ctx, session, &env.global_name, added);
  if (rc != 0) return co_trc_fn_.ret(rc);
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, dotted, &env.global_name);
  co_log2(ctx, added.replaced ? KVXUC016I : KVXUC027I, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
  return co_trc_fn_.ret(0);
}

uint16_t uc_put_cf(CO_CTX ctx, uint16_t mode, uint16_t local_copy, const uint8_t* session, const char* path,
                   void* catalog_fields, uc_progress_fn progress, uint16_t start, uint16_t end, uc_exists_fn exists_cb,
                   void* user_data) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  TaskBuffer memory(ctx, sizeof(cat_entry), "CAT_ENTRY");
  auto* entry = memory.get<cat_entry>();
  if (entry == nullptr) return co_trc_fn_.quit(UC_ERR_NO_MEMORY);
  cc_map_cf_cat(ctx, entry, catalog_fields, CC_MAP_TO_CAT);
  const auto* glob = static_cast<const dc_glob*>(catalog_fields);
  const bool adds = mode == UC_ADD_ENTRY;
  Added added;
  if (adds)
    if (uint16_t rc = catalogue(ctx, session, entry, exists_cb, user_data, added)) return co_trc_fn_.quit(rc);
  uint16_t rc = 0;
  if (local_copy) {
    char destination[256] = {};
    rc = local_copy_path(ctx, *entry, destination);
    if (rc == 0) rc = co_copy_obj(ctx, path, destination, work_dir(ctx).c_str());
  } else {
    const char* server_file = static_cast<const char*>(catalog_fields) + UC_CAT_LOCAL_NAME;
    const auto patch = file_catalog_fields(catalog_fields);
    rc = send_code(cc_put_file(ctx, session, path, glob, server_file, kCreateFlags, 0, 0, patch.data(), progress,
                               progress_at(start, end, 50), end));
    if (rc != 0) log_send_failed(ctx, glob, rc);
  }
  if (rc != 0 && adds) undo_catalogue(ctx, session, glob, added);
  return co_trc_fn_.ret(rc);
}

uint16_t uc_read_cf(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, cf_summary* cf, uint16_t verbose,
                    const char* log_name, uc_progress_fn progress, uint16_t start, uint16_t end) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  WorkFile work(ctx);
  if (uint16_t rc = work.make()) {
    co_trc2(ctx, 5, TRC_UC, "uc_read_cf", "Error getting temporary filename; rc = %hx", rc);
    return co_trc_fn_.quit(rc);
  }
  const uint16_t fetched = progress_at(start, end, 45), read = progress_at(start, end, 95);
  if (uint16_t rc = cc_get_cf(ctx, session, glob, nullptr, work.path().c_str(), log_name, progress, start, fetched))
    return co_trc_fn_.quit(read_code(rc));
  if (uint16_t rc = uc_read_local(ctx, work.path().c_str(), cf, verbose, log_name, progress, fetched, read))
    return co_trc_fn_.quit(rc);
  cat_entry entry{};
  cc_map_cf_cat(ctx, &entry, &cf->envelope.global_name, CC_MAP_TO_CAT);
  if (uint16_t rc = read_cat(ctx, glob, session, &entry)) return co_trc_fn_.quit(rc);
  cc_map_cf_cat(ctx, &entry, &cf->envelope.global_name, CC_MAP_FROM_CAT);
  if (progress != nullptr) progress(nullptr, 0, end);
  return co_trc_fn_.ret(0);
}

uint16_t uc_read_env_cf(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, CF_ENVELOPE* env) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  WorkFile work(ctx);
  if (uint16_t rc = work.make()) return co_trc_fn_.quit(rc);
  uint16_t status = 0;
  if (uint16_t rc = cc_get_file(ctx, session, glob, nullptr, work.path().c_str(), kCreateFlags, 0, sizeof *env,
                                kNoExtend, &status, nullptr, 0, 0))
    return co_trc_fn_.quit(read_code(rc));
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, dotted, glob);
  cfhandle h{};
  const uint16_t rc = cc_open(ctx, work.path().c_str(), 0, CC_OPEN_READ, dotted, &h, env);
  if (rc == 0) cc_close(ctx, &h);
  return co_trc_fn_.ret(read_code(rc));
}

uint16_t uc_get_file(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, char* server_file,
                     const char* local_file) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  uint16_t status = 0;
  return co_trc_fn_.ret(cc_get_file(ctx, session, glob, server_file, local_file, kCreateFlags, 0, 0, kNoExtend,
                                    &status, nullptr, 0, 0));
}

uint16_t uc_put_file(CO_CTX ctx, const uint8_t* session, const char* local_file, const dc_glob* glob,
                     const char* server_file, uc_progress_fn progress, uint16_t start, uint16_t end) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  return co_trc_fn_.ret(
      cc_put_file(ctx, session, local_file, glob, server_file, kCreateFlags, 0, 0, nullptr, progress, start, end));
}
