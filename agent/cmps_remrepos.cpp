// Remote repositories and mounted file systems: the agent's own remote
// repository described by its token definitions, the choice between reading
// a change file in place there and copying it from the server, and the
// mounting of remote-directory lists through the installation's exits
// (cx_mount_fs, cx_unmount_fs of the library "kvxcx").
//
// Names on the repository. The server gives the change file's local name as
// its own file system has it ("D:\repo\sub\cf.dat" or "/repo/sub/cf.dat"):
// backslashes count as '/', a leading drive ("D:") is dropped, and the rest
// is taken as path components. The name on the repository is the mount
// point joined with those components, then with the first component left
// out, and so on (M/repo/sub/cf.dat, M/sub/cf.dat, M/cf.dat). Every name is
// built with co_build_objname and must lie beneath the mount point
// (co_check_beneath, links followed): a remote name never leaves its
// repository.
//
// Mounting never fails an install on the repository's account: whatever
// goes wrong there, the change file is copied from the server instead.
#include <cstring>
#include <string>
#include <vector>

#include "agent/cmps_install.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/token.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "platform/process.h"

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kSensesTokenLeft = cm_senses(0x0838, 0x0040);
using MountExit = uint32_t (*)(void* record, uint32_t* handle, uint16_t value);

struct MountExits {
  plat::Module module;
  MountExit mount = nullptr;
  MountExit unmount = nullptr;
  bool loaded = false;
};
MountExits& mount_exits() {
  static MountExits e;
  if (!e.loaded) {
    e.loaded = true;
    if (e.module.load("kvxcx") == 0) {
      e.mount = reinterpret_cast<MountExit>(e.module.symbol("cx_mount_fs"));
      e.unmount = reinterpret_cast<MountExit>(e.module.symbol("cx_unmount_fs"));
    }
  }
  return e;
}
// An exit the library lacks fails as a mount would.
constexpr uint32_t kNoExit = 12;

const BN_CFG& config(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }
// The configuration value the exits are given: the agent's file system.
uint16_t exit_value(CO_CTX ctx) { return config(ctx).file_system; }

template <size_t N>
std::string text(const char (&field)[N]) {
  return std::string(bytes::field_get(field, N));
}

std::string server_in_session(CO_CTX ctx) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(daca(ctx)->startapi + RB_ON_SERVER), 64));
}

// Resolves the tokens of a field: false (logged, result set) when one stays.
template <size_t N>
bool resolve(CO_CTX ctx, char (&field)[N], size_t max_chars, CM_RESULT* result) {
  if (!cm_subst_field(ctx, field, static_cast<uint16_t>(std::min(N, max_chars + 1)))) {
    co_log2(ctx, KVXCM024E, nullptr, CO_MSG_LOG, nullptr, "%s", text(field).c_str());
    cm_set_failed(result, kSensesTokenLeft);
    return false;
  }
  return true;
}

// The components of a name from the server: '\' and '/' separate, a drive
// goes.
std::vector<std::string> components(const std::string& name) {
  std::string rest = name;
  if (rest.size() >= 2 && rest[1] == ':') rest.erase(0, 2);
  std::vector<std::string> out;
  std::string part;
  for (char c : rest + "/") {
    if (c == '\\' || c == '/') {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return out;
}

std::string joined(CO_CTX ctx, const std::string& root, const std::vector<std::string>& parts, size_t from) {
  std::string rel;
  for (size_t i = from; i < parts.size(); ++i) rel += (rel.empty() ? "" : "/") + parts[i];
  char out[1024];
  co_build_objname(ctx, const_cast<char*>(root.c_str()), rel.c_str(), out, sizeof out);
  return out;
}

}  // namespace

bool cm_subst_field(CO_CTX ctx, char* field, uint16_t field_size) {
  uint16_t length = static_cast<uint16_t>(strnlen(field, field_size - 1));
  uint16_t done = 0;
  const uint16_t rc = co_subst_tokens(ctx, field, &length, static_cast<uint16_t>(field_size - 1), &done, daca(ctx)->tokens);
  field[std::min<uint16_t>(length, field_size - 1)] = '\0';
  return rc == 0 && co_find_token(ctx, field, length) == nullptr;
}

uint16_t find_rem_repos(CO_CTX ctx, RDIR* rdir, CM_RESULT*) {
  std::memset(rdir, 0, sizeof *rdir);
  CO_TOKEN_LIST* tokens = daca(ctx)->tokens;
  const CO_TOKEN_DEF* exported = cmps_find_token(tokens, "SERVERREPOS");
  const CO_TOKEN_DEF* mounted = cmps_find_token(tokens, "REMOTEREPOS");
  if (exported == nullptr || mounted == nullptr) return 0;
  bytes::field_put(rdir->exported_dir, sizeof rdir->exported_dir, text(exported->value));
  bytes::field_put(rdir->mounted_fs, sizeof rdir->mounted_fs, text(mounted->value));
  if (const CO_TOKEN_DEF* options = cmps_find_token(tokens, "REMREPMNTOP"))
    bytes::field_put(rdir->mount_options, sizeof rdir->mount_options, text(options->value));
  const CFG_SERVER& server = config(ctx).server[0];
  const bool by_host = server.protocol == CO_PROT_TCP && server.address[0] != '\0';
  bytes::field_put(rdir->server, sizeof rdir->server, by_host ? text(server.address) : text(server.name));
  return 0;
}

uint16_t mount_file_system(CO_CTX ctx, RDIR* records, uint16_t count, uint32_t* handles, CM_RESULT* result) {
  MountExits& exits = mount_exits();
  for (uint16_t i = 0; i < count && records[i].mounted_fs[0] != '\0'; ++i) {
    RDIR& r = records[i];
    if (!resolve(ctx, r.server, 64, result) || !resolve(ctx, r.exported_dir, 256, result) ||
        !resolve(ctx, r.export_options, 64, result) || !resolve(ctx, r.mounted_fs, 256, result) ||
        !resolve(ctx, r.mount_options, 64, result))
      return CMPS_FAILED;
    if (r.server[0] == '\0') bytes::field_put(r.server, sizeof r.server, server_in_session(ctx));
    const std::string inserts = text(r.mounted_fs) + "|" + text(r.exported_dir) + "|" + text(r.server) + "|" +
                                text(r.mount_options);
    co_log2(ctx, KVXCM674I, nullptr, CO_MSG_LOG, nullptr, "%s", inserts.c_str());
    const uint32_t rc = exits.mount != nullptr ? exits.mount(&r, &handles[i], exit_value(ctx)) : kNoExit;
    if (rc == 0) {
      co_log2(ctx, KVXCM503I, nullptr, CO_MSG_LOG, nullptr, "%s", inserts.c_str());
    } else if (rc == 4) {
      co_log2(ctx, KVXCM507W, nullptr, CO_MSG_LOG, nullptr, "%s", text(r.mounted_fs).c_str());
    } else {
      co_log2(ctx, KVXCM672E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", inserts.c_str(), static_cast<uint16_t>(rc));
      if (rc != 8 && co_rmdir(ctx, r.mounted_fs) != 0)
        co_trc2(ctx, 3, TRC_CM, "mount_file_system", "mount point %s not removed", r.mounted_fs);
      return static_cast<uint16_t>(rc);
    }
  }
  return 0;
}

uint16_t unmount_file_system(CO_CTX ctx, RDIR* records, uint16_t count, uint32_t* handles, CM_RESULT* result) {
  MountExits& exits = mount_exits();
  for (uint16_t i = 0; i < count && records[i].mounted_fs[0] != '\0'; ++i) {
    RDIR& r = records[i];
    if (!resolve(ctx, r.mounted_fs, 256, result)) return CMPS_FAILED;
    if (r.server[0] == '\0') bytes::field_put(r.server, sizeof r.server, server_in_session(ctx));
    const uint32_t rc = exits.unmount != nullptr ? exits.unmount(&r, &handles[i], exit_value(ctx)) : kNoExit;
    if (rc == 0) {
      co_log2(ctx, KVXCM504I, nullptr, CO_MSG_LOG, nullptr, "%s", text(r.mounted_fs).c_str());
    } else if (rc != 4) {
      co_log2(ctx, KVXCM673E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", text(r.mounted_fs).c_str(),
              static_cast<uint16_t>(rc));
      return static_cast<uint16_t>(rc);
    }
  }
  return 0;
}

uint16_t mount_remote_repos(CO_CTX ctx, RRS* rrs, RDIR* rdir, const char* server_name, const dc_glob*, char* cf_path,
                            CM_RESULT* result, bool* mounted, uint32_t* handle) {
  const std::string own(bytes::field_get(co_tcb(ctx)->target, sizeof co_tcb(ctx)->target));
  if (text(rdir->server) != own && !*mounted) {
    if (mount_file_system(ctx, rdir, 1, handle, result) != 0) {
      rrs->file_from = CM_FROM_COPY;
      return 0;
    }
    *mounted = true;
  }
  const std::string root = text(rdir->mounted_fs);
  const std::vector<std::string> parts = components(server_name);
  for (size_t from = 0; from < parts.size(); ++from) {
    const std::string name = joined(ctx, root, parts, from);
    if (co_check_beneath(ctx, root.c_str(), name.c_str()) != 0) continue;
    int32_t fd = -1;
    const uint16_t rc = co_open(ctx, name.c_str(), CO_O_RDONLY | CO_O_QUIET, &fd);
    if (rc == CO_RC_FILE_NOT_FOUND) continue;
    if (rc != 0) break;
    if (uint16_t closed = co_close(ctx, fd); closed != 0) {
      cm_log_file_err(ctx, closed, name.c_str(), nullptr, result, CM_SENSE_SET_CM);
      return CM_RC_FILE_ERR;
    }
    rrs->file_from = CM_FROM_REMOTE;
    bytes::field_put(cf_path, 256, name);
    return 0;
  }
  rrs->file_from = CM_FROM_COPY;
  return 0;
}

uint16_t install_from(CO_CTX ctx, RRS* rrs, const char* server_name, const dc_glob* glob, char* cf_path,
                      CM_RESULT* result, RDIR* rdir, bool* mounted, uint32_t* handle) {
  if (rdir->exported_dir[0] == '\0') {
    rrs->file_from = CM_FROM_COPY;
    return 0;
  }
  const uint16_t was = rrs->file_from;
  if (was != CM_FROM_COPY) {
    if (uint16_t rc = mount_remote_repos(ctx, rrs, rdir, server_name, glob, cf_path, result, mounted, handle))
      return rc;
    if (was == CM_FROM_REMOTE) *mounted = true;
  }
  cm_save_status(ctx, daca(ctx)->process.rrs_path, rrs);
  return 0;
}
