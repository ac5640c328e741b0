// A file that a fetch report delivered to this server for its local
// targets: checked against its catalog entry, or catalogued.
//
// Received-file part of the report (at entry offset 1936):
//   4 u16 src_compress   6 u16 tgt_compress   (0 none, 1 compress, 2 decompress)
//   8 compression algorithm (48)   58 u16 text-file indicator
//   60 the file's catalog entry (2464)
// Compression action (target, source -> action): the target's wish wins;
// without one, the source's is done; (1,1) and (2,2) mean nothing to do.
//
// The local name comes from a peer: whatever it says, after token
// substitution and conversion for this file system it must lie inside the
// server's REPOSITORY directory (links followed, ".." resolved) before a
// directory is made or a file proved; any other name fails the request for
// the local targets and creates nothing.
#include <cstring>
#include <memory>
#include <string>

#include "mora/cc/cc_services.h"
#include "mora/co/croca.h"
#include "mora/co/codepage.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/object.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "mora/db/db_catalog.h"
#include "mora/fs/fs_ss.h"
#include "mora/fs/kvxfs.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_report.h"
#include "mora/sf/kvxsf.h"
#include "outside/kvxss/kvxss.h"

namespace {

using rhpt_int::load16le;

constexpr uint32_t kPlanClass = 0x00801050;
constexpr uint16_t kObjExists = 0x2102;
constexpr uint16_t kObjNotFound = 0x2101;

// The compression action of a target and a source compression (each 0 to 2).
uint16_t compression_action(uint16_t target, uint16_t source) {
  static constexpr uint16_t kTable[3][3] = {{0, 1, 2}, {1, 0, 1}, {2, 2, 0}};
  return kTable[target][source];
}

// A compression value of the report; others are taken as none.
uint16_t compression_value(CO_CTX ctx, const uint8_t* received, size_t offset, const char* field) {
  const uint16_t value = load16le(received + offset);
  if (value <= 2) return value;
  co_trc2(ctx, 1, TRC_RHPT, "rq_catalog", "invalid value %hd in %s. Reset to %hd", static_cast<int16_t>(value), field,
          int16_t{0});
  return 0;
}

std::string dotted(CO_CTX ctx, const dc_glob& name) {
  char text[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, text, &name);
  return text;
}

void fill_in_ssi_tws(CO_CTX ctx, SSI_TWS* tws, const cat_entry& entry, const uint8_t* received) {
  tws->entry = entry;
  tws->compressed = entry.caller91;
  std::memcpy(&tws->comp, received + RQ_RCV_ALGORITHM, sizeof tws->comp);
  tws->local_ccsid = co_get_ccsid(ctx);
  tws->text_ccsid = load16le(received + RQ_RCV_TEXT_FILE);
}

// The catalogued file may take the received one as the action asks.
uint16_t verify_catalogued(CO_CTX ctx, const cat_entry& entry, const uint8_t* received) {
  auto tws = std::make_unique<SSI_TWS>();
  fill_in_ssi_tws(ctx, tws.get(), entry, received);
  const uint16_t tgt = compression_value(ctx, received, RQ_RCV_TGT_COMPRESS, "tgt_compress");
  const uint16_t src = compression_value(ctx, received, RQ_RCV_SRC_COMPRESS, "src_compress");
  uint32_t sense = 0;
  const uint16_t rc = ss_verify_cat_entry(ctx, tws.get(), compression_action(tgt, src), entry.obj_type, &sense);
  if (rc != 0)
    co_log2(ctx, KVXRQ112E, nullptr, CO_MSG_LOG, nullptr, "%s|%4.4hx|%4.4hx", dotted(ctx, entry.glob).c_str(),
            static_cast<uint16_t>(sense >> 16), static_cast<uint16_t>(sense & 0xFFFF));
  return rc;
}

void rq_build_cat_entry(const uint8_t* received, cat_entry* entry) {
  std::memcpy(entry, received + RQ_RCV_CAT_ENTRY, sizeof *entry);
  const uint16_t tgt = load16le(received + RQ_RCV_TGT_COMPRESS), src = load16le(received + RQ_RCV_SRC_COMPRESS);
  const uint16_t wish = tgt == 1 || tgt == 2 ? tgt : src;
  if (wish == 1) entry->caller91 = 1;
  if (wish == 2) entry->caller91 = 0;
}

uint16_t refused(CO_CTX ctx, uint16_t rc, const cat_entry& entry) {
  co_log2(ctx, KVXRQ111E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, dotted(ctx, entry.glob).c_str());
  return rc;
}

// Proves that a local name that does not exist yet can be made: its
// missing directories and the file are created and removed again. False
// when they cannot be made; *rc is set when the removal failed.
bool provable(CO_CTX ctx, const char* path, uint16_t* rc) {
  std::string parent(path);
  parent.erase(parent.find_last_of('/') == std::string::npos ? 0 : parent.find_last_of('/'));
  char topmost[256] = {}, failed[256] = {};
  if (!parent.empty() && cc_make_dir_tree(ctx, parent.c_str(), topmost, failed, nullptr) != 0) return false;
  int32_t handle = -1;
  const bool made = co_open(ctx, path, CO_O_CREAT | CO_O_TRUNC | CO_O_WRONLY, &handle) == 0;
  if (made) co_close(ctx, handle);
  for (const char* gone : {made ? path : "", static_cast<const char*>(topmost)}) {
    if (gone[0] == '\0') continue;
    if (uint16_t del = co_delete_obj(ctx, gone, nullptr); del != 0 && del != kObjNotFound && made) *rc = del;
  }
  return made;
}

// The local name of this file system, prepared for the catalogue: 0, or
// the code that refuses the file.
uint16_t prepare_local_name(CO_CTX ctx, cat_entry* entry) {
  const uint16_t fs = co_get_filesys(ctx);
  char* name = entry->local_names[fs < 8 ? fs : 0];
  if (name[0] == '\0' || name[0] == ' ') name = entry->local_names[0];
  if (uint16_t rc = ss_user_loc_name(name); rc != 0) return refused(ctx, rc, *entry);
  const uint32_t cls = entry->obj_type;
  const bool prepared = (cls & CLASS_MASK) == CLASS_SOFTWARE || cls == kPlanClass;
  if (prepared) {
    if (uint16_t rc = sf_token_subst(ctx, name, rq_tws(ctx)->local_server); rc != 0) return refused(ctx, rc, *entry);
  }
  if (name[0] == '\0') return 0;
  if (uint16_t rc = co_check_beneath(ctx, croca->bn_cfg.repository, name); rc != 0) return refused(ctx, rc, *entry);
  if (!prepared) return 0;
  uint16_t type = 0;
  const uint16_t found = co_check_obj(ctx, name, &type);
  if (found != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_catalog", "local name %s: %hx, taken as it is", name, found);
    return 0;
  }
  uint16_t rc = 0;
  if (!provable(ctx, name, &rc)) {
    co_log2(ctx, KVXRQ155W, nullptr, CO_MSG_LOG, nullptr, "%.256s", name);
    std::memset(name, 0, sizeof entry->local_names[0]);
  }
  if (rc != 0) return refused(ctx, rc, *entry);
  return 0;
}

}  // namespace

uint16_t rq_catalog(CO_CTX ctx, uint8_t* received) {
  CO_TRACE_FUNCTION(ctx);
  cat_entry* received_entry = reinterpret_cast<cat_entry*>(received + RQ_RCV_CAT_ENTRY);
  cat_entry entry;
  std::memcpy(&entry, received_entry, sizeof entry);
  co_xlat_cat_desc(ctx, &entry);
  co_xlat_user_alg(ctx, entry.compress);
  uint8_t kinds[DC_GLOB_TOKENS] = {};
  dc_glob expanded{};
  uint16_t flags = 0;
  if (uint16_t rc = fs_expand_name(ctx, &entry.glob, &expanded, kinds, &flags, 0, 0); rc != 0)
    return co_trc_fn_.ret(rc);
  std::memcpy(received_entry, &entry, sizeof entry);
  uint16_t date_index = 0, time_index = 0;
  cat_entry catalogued = entry;
  const uint16_t found = fs_find_matches(ctx, &expanded, kinds, 1, &catalogued, &date_index, &time_index);
  if (found == 0 || found == FS_RC_SEVERAL || found == FS_RC_DATE_MATCH) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_catalog", "File already catalogued");
    std::memcpy(received_entry, &catalogued, sizeof catalogued);
    return co_trc_fn_.ret(verify_catalogued(ctx, catalogued, received));
  }
  if (found != FS_RC_NO_MATCH) {
    co_log2(ctx, KVXRQ052E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", found, dotted(ctx, entry.glob).c_str());
    return co_trc_fn_.ret(found);
  }
  cat_entry fresh;
  rq_build_cat_entry(received, &fresh);
  if (uint16_t rc = prepare_local_name(ctx, &fresh); rc != 0) return co_trc_fn_.ret(rc);
  if (uint16_t rc = fs_catalog(ctx, &fresh, 0, 1); rc != 0) return co_trc_fn_.ret(refused(ctx, rc, fresh));
  return co_trc_fn_.ret(0);
}
