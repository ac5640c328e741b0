// Plans on the server (uc_plnfile.h): a plan catalogued under its global
// name with its binary plan file stored in the server's repository, and
// fetched back into a plan record.
//
// Storing: catalogue (mode 1: a new entry through 'AC' add, or the old
// entry replaced through 'AC' update after 'QC' found it), then the plan
// file into a temporary file of FILE PATH, sent, the entry committed
// ('UC'). The entry is not committed until its file is stored, so no
// request can name a plan whose file the server lacks. A failure after a
// new entry was added takes it out ('DC', the stored file kept); an
// updated entry stays as updated. The temporary file goes on every way out.
//
// 'AC' update (2500): 28 u16 0  30 mode u16 2  32 catalog entry (2464)
//   2496 automatic attributes u16 1.
#include <cstring>

#include "mora/cc/cc_prdcat.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/uc.h"
#include "mora/co/trace.h"
#include "mora/fs/kvxfs.h"
#include "mora/rb/rb_catalog.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/uc_buffer.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_proftab.h"
#include "mora/uc/uc_workfile.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kAcMode = 30, kAcEntry = 32, kAcOption = 2496;
constexpr uint16_t kAcUpdate = 2;

// A point `percent` of the way from `start` to `end`.
uint16_t progress_at(uint16_t start, uint16_t end, int32_t percent) {
  return static_cast<uint16_t>(start + (static_cast<int32_t>(end) - start) * percent / 100);
}

std::string dotted(CO_CTX ctx, const dc_glob& g) {
  char text[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, text, &g);
  return text;
}

uint16_t update_cat(CO_CTX ctx, const uint8_t* session, const cat_entry& entry) {
  RbBlock memory(ctx, RB_CAT, RB_CAT_LEN, session, "UC_CAT_BLOCK");
  uint8_t* block = memory.data();
  if (block == nullptr) return UC_ERR_NO_MEMORY;
  bytes::store16le(block + kAcMode, kAcUpdate);
  std::memcpy(block + kAcEntry, &entry, sizeof entry);
  bytes::store16le(block + kAcOption, 1);
  return cc_send_rb(ctx, block);
}

// The catalogued entry of the plan replaced by the plan's own.
uint16_t replace_entry(CO_CTX ctx, const uint8_t* session, pln_summary* plan) {
  const std::string name = dotted(ctx, plan->cat.glob);
  uint16_t rc = uc_match_cat(ctx, session, plan->cat.glob);
  if (rc == FS_RC_NO_MATCH) co_log2_save(ctx, KVXUC316E, "%s", name.c_str());
  if (rc == FS_RC_SEVERAL) co_log2_save(ctx, KVXUC317E, "%s", name.c_str());
  if (rc != 0) return rc;
  plan->cat.not_committed = 1;
  if ((rc = update_cat(ctx, session, plan->cat)) != 0) co_log2_save(ctx, KVXUC318E, "%s", name.c_str());
  return rc;
}

// A new entry for the plan; a repository name the server holds a file of
// is given up unless the exists callback says to go on.
uint16_t add_entry(CO_CTX ctx, const uint8_t* session, pln_summary* plan, int (*exists_cb)(CO_CTX, void*),
                   void* user_data) {
  plan->cat.not_committed = 1;
  uint16_t rc = write_cat(ctx, session, &plan->cat, 1);
  if (rc == UC_RC_FILE_EXISTS && exists_cb != nullptr) {
    if (exists_cb(ctx, user_data) != 1) return UC_RC_FILE_EXISTS;
    rc = write_cat(ctx, session, &plan->cat, 0);
  }
  if (rc != 0) co_log2(ctx, KVXUC017E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
  return rc;
}

uint16_t store_and_commit(CO_CTX ctx, const uint8_t* session, pln_summary* plan, uc_progress_fn progress,
                          uint16_t start, uint16_t end) {
  WorkFile temp(ctx);
  if (uint16_t rc = temp.make(WorkFile::Dir::file_path)) return rc;
  const uint16_t middle = progress_at(start, end, 50);
  if (uint16_t rc = uc_write_pln_local(ctx, session, temp.path().c_str(), plan, progress, start, middle)) return rc;
  if (uint16_t rc = uc_put_file(ctx, session, temp.path().c_str(), &plan->cat.glob, plan->cat.local_names[0],
                                progress, middle, end)) {
    if (rc == CO_RC_FILE_NOT_FOUND) return UC_PLN_NO_PROFILE;
    return rc == DBE_DISK_FULL ? UC_PLN_SEND_SPACE : rc;
  }
  const uint16_t rc = cc_cat_commit(ctx, session, &plan->cat.glob);
  if (rc != 0 && rc != FS_RC_EXISTS) {
    co_log2(ctx, KVXUC017E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return rc;
  }
  return 0;
}

}  // namespace

uint16_t uc_write_pln(CO_CTX ctx, uint16_t mode, const uint8_t* session, pln_summary* plan, uint16_t update,
                      uc_progress_fn progress, uint16_t start, uint16_t end, int (*exists_cb)(CO_CTX, void*),
                      void* user_data) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  read_keywords(ctx);
  const bool catalogues = mode == UC_ADD_ENTRY;
  if (catalogues) {
    const uint16_t rc = update ? replace_entry(ctx, session, plan) : add_entry(ctx, session, plan, exists_cb, user_data);
    if (rc != 0) return co_trc_fn_.quit(rc);
  }
  const uint16_t rc = store_and_commit(ctx, session, plan, progress, start, end);
  if (rc != 0 && catalogues && !update)
    if (uint16_t undone = do_uncat(ctx, session, &plan->cat.glob))
      co_trc2(ctx, 4, TRC_UC, "uc_write_pln", "the catalog entry stays; rc = %hx", undone);
  return rc != 0 ? co_trc_fn_.quit(rc) : co_trc_fn_.ret(0);
}

uint16_t uc_read_pln(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, pln_summary* plan,
                     const char* log_name, uc_progress_fn progress, uint16_t start, uint16_t end) {
  CO_TRACE_FUNCTION(ctx);
  uc_ver_reg(ctx);
  read_keywords(ctx);
  WorkFile temp(ctx);
  if (uint16_t rc = temp.make(WorkFile::Dir::file_path)) return co_trc_fn_.quit(rc);
  if (uint16_t rc = uc_get_file(ctx, session, glob, nullptr, temp.path().c_str())) {
    if (rc == CO_RC_FILE_NOT_FOUND) return co_trc_fn_.quit(UC_PLN_NO_PROFILE);
    return co_trc_fn_.quit(rc == DBE_DISK_FULL ? UC_PLN_NO_SPACE : rc);
  }
  const uint16_t span = static_cast<uint16_t>(end - start);
  if (uint16_t rc = uc_read_pln_local(ctx, temp.path().c_str(), plan, log_name, progress,
                                      static_cast<uint16_t>(span * 45 / 100), static_cast<uint16_t>(span * 95 / 100)))
    return co_trc_fn_.quit(rc);
  if (progress != nullptr) progress(nullptr, 0, end);
  return co_trc_fn_.ret(0);
}
