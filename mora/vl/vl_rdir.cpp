// Remote directories: the directories of this server that a target mounts
// while an install's change files are installed. The remote-directory check
// exports the directories that the change files name, the server-repository
// check exports the repository when a change file lies in it, and every
// export made is recorded in the request itself (vector V_REMOTE_DIR) so
// that vl_unexport can take it back: at once when a later export fails, or
// when the scheduler sees the install's report.
//
// V_REMOTE_DIR: a 16-bit count (host order), then count RDIR records of
// 720 bytes; vector length 2 + 720 x count. It stands last in the chain,
// directly before the end marker.
//
// Invariants:
//  1. Nothing is written past VL_REQUEST_ROOM bytes of the request: a
//     directory that does not fit is not recorded, its export is taken back
//     at once, and the export fails.
//  2. The exits see only directories inside the server's file area (FILE
//     PATH, REPOSITORY, SERVICE AREA, BACKUP AREA, WORK AREA), converted for
//     this file system, their "..", levels and links resolved: a change file
//     chooses what to export, and may not reach beyond the area.
//  3. Every directory recorded is exported. The exit counts the exports of
//     a directory: one that it reports as exported already is recorded too,
//     and each request's unexport takes back its own count, the last one the
//     export itself.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/msg/vl.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/fs/kvxfs.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"
#include "outside/kvxsx/kvxsx.h"

namespace {

constexpr size_t kCountLen = 2;
constexpr size_t kHeaderLen = 4;  // vector id and length
constexpr const char* kReposToken = "SERVERREPOS";
constexpr const char* kReposOptionsToken = "SRVREPEXPOP";
// export_one's code for a directory exported but not recorded (logged).
constexpr uint16_t kNotRecorded = 0xFFFF;

bool is_install(const QUEUE_ENTRY* request) {
  return request->type == Q_INSTALL_REQ || request->type == Q_SINSTALL_REQ;
}

std::string local_server(CO_CTX ctx) {
  return std::string(co::bytes::field_get(static_cast<const BN_CFG*>(co_croca(ctx, 1))->name));
}

// The communication protocol of the request's target; 0 when its
// configuration cannot be read.
uint16_t target_protocol(CO_CTX ctx, const QUEUE_ENTRY* request) {
  co::TaskMemory cfg(ctx, sizeof(DB_TARGET_CONFIG), "VLRDIRTC", CO_TSKMEM);
  if (cfg.get() == nullptr) return 0;
  const std::string dest = vl::text(request->destination);
  const char* key = dest.c_str();
  if (db_get(ctx, DB_TRG, 1, &key, cfg.get(), sizeof(DB_TARGET_CONFIG)) != 0) return 0;
  return static_cast<const DB_TARGET_CONFIG*>(cfg.get())->network_config.protocol;
}

// The recorded directories of the request: the vector's data, or none.
struct Recorded {
  uint8_t* data = nullptr;
  uint16_t len = 0;
  uint16_t count = 0;  // as far as the length holds records
};
Recorded recorded(CO_CTX ctx, QUEUE_ENTRY* request) {
  Recorded r;
  r.data = static_cast<uint8_t*>(co_v_struc_ptr(ctx, request, VL_REQUEST_ROOM, V_REMOTE_DIR));
  if (r.data == nullptr) return r;
  r.len = co::bytes::load16le(r.data - 2);
  if (r.len < kCountLen) return r;
  r.count = std::min<uint16_t>(co::bytes::load16le(r.data), static_cast<uint16_t>((r.len - kCountLen) / RDIR_LEN));
  return r;
}

// One directory the exit turned down or that may not be exported: the
// exit's code 8 or 12 and its message; any other code fails silently.
void export_failed(CO_CTX ctx, uint32_t* sense, uint16_t code, const std::string& dir, const char* type_text,
                   uint16_t srv_repos) {
  if (code == SX_RC_MISSING || code == SX_RC_FAILED) {
    const bool missing = code == SX_RC_MISSING;
    if (srv_repos) co_log_corr(ctx, missing ? KVXSH300W : KVXSH301W, "%s", dir.c_str());
    else co_log_corr(ctx, missing ? KVXSH254E : KVXSH257E, "%s|%s", dir.c_str(), type_text);
  }
  *sense = code == SX_RC_MISSING ? VL_SENSE_EXPORT_MISSING : VL_SENSE_EXPORT_FAILED;
}

// The directory as the exit is to see it, or false when it lies outside the
// server's file area (logged with the path).
bool confined(CO_CTX ctx, const RDIR& given, const char* type_text, RDIR* out) {
  char resolved[sizeof given.exported_dir] = {};
  if (fs_confine_local_name(ctx, given.exported_dir, type_text, resolved) != 0) return false;
  *out = given;
  std::memset(out->exported_dir, 0, sizeof out->exported_dir);
  std::memcpy(out->exported_dir, resolved, strnlen(resolved, sizeof out->exported_dir - 1));
  return true;
}

// Exports one directory and records it: 0, or the code that fails it.
uint16_t export_one(CO_CTX ctx, QUEUE_ENTRY* request, const RDIR& dir, const std::string& shown,
                    const char* type_text, uint16_t protocol) {
  const std::string target = vl::text(request->destination);
  uint32_t work = 0;
  const uint16_t rc = sx_export_dir(&dir, target.c_str(), &work, protocol);
  if (rc == SX_RC_ALREADY)
    co_log_corr(ctx, KVXSH256W, "%s|%s", shown.c_str(), type_text);
  else if (rc != SX_RC_OK)
    return rc;
  else
    co_log_corr(ctx, KVXSH255I, "%s|%s", shown.c_str(), type_text);
  if (add_vec_rdir(ctx, request, &dir) == 0) return 0;
  // Not recorded, so nothing could take it back later: take it back now.
  co_log_corr(ctx, KVXVL142E, "%s|%s", shown.c_str(), type_text);
  RDIR copy = dir;
  sx_unexport_dir(&copy, target.c_str(), &work, protocol);
  return kNotRecorded;
}

uint32_t exports_failed(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, const std::string& file,
                        const std::string& type) {
  co_log_corr(ctx, KVXSH283E, "%s|%s", file.c_str(), type.c_str());
  vl_unexport(ctx, request, sense);
  return VL_CHK_RDIR;
}

// True when a parent directory of `path` is `dir` itself.
bool lies_in(CO_CTX ctx, const std::string& path, const std::string& dir) {
  std::vector<char> walk(path.begin(), path.end());
  walk.push_back('\0');
  for (;;) {
    co_get_parentobj(ctx, walk.data(), nullptr);
    if (walk[0] == '\0') return false;
    if (dir == walk.data()) return true;
  }
}

// Fills the repository record from the server's shared tokens; false when
// no repository is named.
bool repository(const DB_TARGET_PARMS& tokens, RDIR* out) {
  bool dir = false, options = false;
  const uint16_t n = std::min<uint16_t>(tokens.num_parms, DB_MAX_TRG_PARMS);
  for (uint16_t i = 0; i < n && !(dir && options); ++i) {
    const std::string_view name = co::bytes::field_get(tokens.parm[i].name);
    const std::string_view value = co::bytes::field_get(tokens.parm[i].value);
    if (name == kReposToken) {
      co::bytes::field_put(out->exported_dir, value);
      dir = true;
    } else if (name == kReposOptionsToken) {
      co::bytes::field_put(out->export_options, value);
      options = true;
    }
  }
  return dir;
}

}  // namespace

uint16_t add_vec_rdir(CO_CTX ctx, QUEUE_ENTRY* request, const RDIR* dir) {
  CO_TRACE_FUNCTION(ctx);
  auto* end = static_cast<uint8_t*>(co_qend_ptr(ctx, request, VL_REQUEST_ROOM));
  if (end == nullptr) return co_trc_fn_.ret(1);
  const Recorded had = recorded(ctx, request);
  // The grown vector and the end marker must fit behind the other vectors.
  const size_t chain_end = static_cast<size_t>(end - reinterpret_cast<uint8_t*>(request)) + kHeaderLen;
  const size_t others_end = had.data ? chain_end - kHeaderLen - had.len : chain_end;
  const size_t new_len = kCountLen + (size_t{had.count} + 1) * RDIR_LEN;
  if (new_len > UINT16_MAX || others_end + kHeaderLen + new_len > VL_REQUEST_ROOM) return co_trc_fn_.ret(1);
  std::vector<uint8_t> records;
  if (had.data) {
    records.assign(had.data + kCountLen, had.data + kCountLen + size_t{had.count} * RDIR_LEN);
    // The vector leaves its place (it may not be the last one); what stood
    // behind it, the end marker included, moves up.
    uint8_t* header = had.data - kHeaderLen;
    std::memmove(header, had.data + had.len, static_cast<size_t>(end + kHeaderLen - (had.data + had.len)));
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(dir);
  records.insert(records.end(), bytes, bytes + RDIR_LEN);
  auto* data = static_cast<uint8_t*>(
      co_qadd_vect(ctx, request, VL_REQUEST_ROOM, V_REMOTE_DIR, static_cast<uint16_t>(new_len)));
  if (data == nullptr) return co_trc_fn_.ret(1);  // cannot happen: the room was checked
  co::bytes::store16le(data, static_cast<uint16_t>(had.count + 1));
  std::memcpy(data + kCountLen, records.data(), records.size());
  return co_trc_fn_.ret(0);
}

void vl_export(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, const VL_EXPORT_LIST* list, const char* type_text,
               uint16_t srv_repos) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t protocol = target_protocol(ctx, request);
  const std::string local = local_server(ctx);
  for (uint16_t i = 0; i < list->count; ++i) {
    const RDIR& given = list->dirs[i];
    const std::string shown(co::bytes::field_get(given.exported_dir));
    const std::string server(co::bytes::field_get(given.server));
    if (!server.empty() && server != local && protocol != CO_PROT_NBI) {
      co_log_corr(ctx, KVXSH287W, "%s|%s|%s", shown.c_str(), server.c_str(), type_text);
      continue;
    }
    RDIR dir;
    const uint16_t rc = confined(ctx, given, type_text, &dir)
                            ? export_one(ctx, request, dir, shown, type_text, protocol)
                            : SX_RC_MISSING;
    if (rc != 0) {
      export_failed(ctx, sense, rc, shown, type_text, srv_repos);
      return;
    }
  }
}

void vl_unexport(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense) {
  CO_TRACE_FUNCTION(ctx);
  const Recorded had = recorded(ctx, request);
  if (had.count == 0) return;
  const uint16_t protocol = target_protocol(ctx, request);
  const std::string target = vl::text(request->destination);
  for (uint16_t i = 0; i < had.count; ++i) {
    RDIR copy;
    std::memcpy(&copy, had.data + kCountLen + size_t{i} * RDIR_LEN, sizeof copy);
    uint32_t work = 0;
    const uint16_t rc = sx_unexport_dir(&copy, target.c_str(), &work, protocol);
    const std::string dir(co::bytes::field_get(copy.exported_dir));
    if (rc == SX_RC_OK) {
      co_log_corr(ctx, KVXSH258I, "%s", dir.c_str());
      continue;
    }
    co_log_corr(ctx, rc == SX_RC_FAILED ? KVXSH259E : KVXSH260E, "%s", dir.c_str());
    *sense = VL_SENSE_UNEXPORT;
    return;
  }
}

uint32_t vl_chk_rdir(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                     DB_TARGET_CONFIG**, cat_entry** cat_slot, VL_CFDATA** cf_slot, VL_EXPORT_LIST* list) {
  CO_TRACE_FUNCTION(ctx);
  if (!is_install(request) || vl_uncat_only(request)) return 0;
  if (uint32_t rc = vl_get_cfdata(ctx, request, sense, failing, cat_slot, cf_slot, VL_RDIR_UNREAD))
    return rc;
  const std::string type = vl::req_text(ctx, request->type);
  const uint16_t n = vl::n_files(ctx, request);
  for (uint16_t b = 0; b < n; ++b) {
    VL_CFDATA& cf = (*cf_slot)[b];
    const dc_glob& file = (*cat_slot)[b].glob;
    const uint16_t n_dirs = cf.handle.rdir_count;
    if (n_dirs == 0) continue;
    co::TaskMemory dirs(ctx, uint32_t{n_dirs} * RDIR_LEN, "VLRDIR", CO_TSKMEM);
    if (dirs.get() == nullptr) return vl::sys_error(ctx, 27, 0);
    const std::string name = vl::dotted(ctx, &file);
    if (const uint16_t read = cc_read_rem_dir(ctx, &cf.handle, dirs.get<RDIR>())) {
      *failing = file;
      co_log_corr(ctx, KVXVL057E, "%ld|%s|%s", static_cast<long>(read), name.c_str(), type.c_str());
      *sense = VL_SENSE_RDIR_READ;
      return VL_RDIR_UNREAD;
    }
    *list = VL_EXPORT_LIST{dirs.get<RDIR>(), n_dirs};
    vl_export(ctx, request, sense, list, type.c_str(), 0);
    *list = VL_EXPORT_LIST{};
    if (*sense == 0) co_log_corr(ctx, KVXSH282I, "%s|%s", name.c_str(), type.c_str());
    else if (*sense == VL_SENSE_EXPORT_MISSING || *sense == VL_SENSE_EXPORT_FAILED)
      return exports_failed(ctx, request, sense, name, type);
  }
  return 0;
}

uint32_t vl_chk_exp_rdir(CO_CTX ctx, QUEUE_ENTRY* request, uint32_t* sense, dc_glob* failing,
                         DB_TARGET_CONFIG** tgtcfg_slot, cat_entry** cat_slot, VL_CFDATA** cf_slot) {
  CO_TRACE_FUNCTION(ctx);
  VL_EXPORT_LIST list;
  return vl_chk_rdir(ctx, request, sense, failing, tgtcfg_slot, cat_slot, cf_slot, &list);
}

uint32_t vl_chk_exp_srv_repos(CO_CTX ctx, QUEUE_ENTRY* request, cat_entry** cat_slot, dc_glob* failing,
                              uint32_t* sense) {
  CO_TRACE_FUNCTION(ctx);
  if (!is_install(request)) return 0;
  const std::string local = local_server(ctx);
  if (vl::text(request->destination) == local) return 0;
  co::TaskMemory tokens(ctx, sizeof(DB_TARGET_PARMS), "VLSHTOK", CO_TSKMEM);
  if (tokens.get() == nullptr) return vl::sys_error(ctx, 40, 0);
  const char* key = local.c_str();
  const uint16_t read = db_get(ctx, DB_SHT, 1, &key, tokens.get(), sizeof(DB_TARGET_PARMS));
  if (read == DBE_NOT_FOUND) return 0;
  if (read != 0) return vl::sys_error(ctx, 41, read);
  if (uint32_t rc = vl_get_cat_or_cm(ctx, request, sense, failing, reinterpret_cast<void**>(cat_slot), vl_get_cat,
                                     sizeof(cat_entry), 1, VL_CHK_EXP_SRV_REPOS))
    return rc;
  co::TaskMemory repos(ctx, sizeof(RDIR), "VLREPOS", CO_TSKMEM);
  if (repos.get() == nullptr) return vl::sys_error(ctx, 40, 0);
  auto* dir = static_cast<RDIR*>(repos.get());
  if (!repository(*static_cast<const DB_TARGET_PARMS*>(tokens.get()), dir)) return 0;
  const std::string repo(co::bytes::field_get(dir->exported_dir));
  bool in_repo = false;
  const uint16_t n = vl::n_files(ctx, request);
  for (uint16_t b = 0; b < n && !in_repo; ++b) {
    cat_entry entry = (*cat_slot)[b];  // the work record keeps its own names
    std::string path;
    if (vl::local_name(ctx, request, &entry, &path) != 0) return VL_CHK_EXP_SRV_REPOS;
    in_repo = lies_in(ctx, path, repo);
  }
  if (!in_repo) return 0;
  const std::string type = vl::req_text(ctx, request->type);
  const VL_EXPORT_LIST list{dir, 1};
  vl_export(ctx, request, sense, &list, type.c_str(), 1);
  // A repository that cannot be exported never refuses the install: its
  // messages are the trace.
  if (*sense == 0) co_log_corr(ctx, KVXVL139I, "%s|%s", repo.c_str(), type.c_str());
  else *sense = 0;
  return 0;
}
