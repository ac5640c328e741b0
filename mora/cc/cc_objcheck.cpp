// Whether an object can be made at a path (nothing there, no parent that is
// a file), and the mapping of names from a change file to paths here.
#include <cstdio>
#include <cstring>
#include <string>

#include "mora/cc/cc_extract.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/log.h"
#include "mora/co/msg/cc.h"
#include "mora/co/object.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"

namespace {

// The callers' in_way and out buffers must have this size; a longer path is cut to 255 characters
// and a NUL.
constexpr size_t kPathLen = 256;

// co_get_parentobj shortens the path in place, so it gets a copy. The string is then cut at the
// new NUL; otherwise size() would keep the old length and the empty() test that ends the walk in
// cc_check_dir_tree would never hold.
std::string parent_of(CO_CTX ctx, const std::string& path) {
  std::string parent = path;
  co_get_parentobj(ctx, parent.data(), nullptr);
  parent.resize(std::strlen(parent.c_str()));
  return parent;
}

}  // namespace

uint16_t cc_check_dir_tree(CO_CTX ctx, const char* directory, char* in_way, uint16_t* type) {
  static const char kFn[] = "cc_check_dir_tree";
  in_way[0] = '\0';
  if (directory[0] == '\0') {
    co_trc2(ctx, 2, TRC_CC, kFn, "No directory name specified");
    return 0;
  }
  // Climbs from the directory itself through its parents. Missing levels and directories do not
  // stop the walk, only a file does.
  for (std::string level = directory; !level.empty(); level = parent_of(ctx, level)) {
    if (co_check_obj(ctx, level.c_str(), type) == CO_RC_FILE_EXISTS && *type == CO_OBJ_FILE) {
      co_trc2(ctx, 2, TRC_CC, kFn, "%s is a file", level.c_str());
      std::snprintf(in_way, kPathLen, "%s", level.c_str());
      return CO_RC_FILE_EXISTS;
    }
  }
  return 0;
}

uint16_t cc_check_obj(CO_CTX ctx, const char* path, char* in_way, uint16_t* type) {
  static const char kFn[] = "cc_check_obj";
  in_way[0] = '\0';
  const std::string parent = parent_of(ctx, path);
  // Parents come first, so that in_way names what really blocks the path: for /a/b/c with a file
  // at /a/b it gets /a/b, and the target itself is not looked up.
  if (cc_check_dir_tree(ctx, parent.c_str(), in_way, type) == CO_RC_FILE_EXISTS) {
    co_trc2(ctx, 4, TRC_CC, kFn, "directory %s exists as a file", in_way);
    co_log2_save(ctx, KVXCC123E, "%s|%s", in_way, path);
    return CO_RC_FILE_EXISTS;
  }
  const uint16_t rc = co_check_obj(ctx, path, type);
  if (rc == CO_RC_FILE_EXISTS) {
    co_trc2(ctx, 4, TRC_CC, kFn, "%s already exists, type = %d", path, int(*type));
    std::snprintf(in_way, kPathLen, "%s", path);
    co_log2_save(ctx, KVXCC122E, "%s", path);
  }
  // This is co_check_obj's own code, so a result other than CO_RC_FILE_EXISTS need not be 0.
  return rc;
}

void cc_map_cf_path(CO_CTX ctx, const char* name, char* out) {
  char turned[kPathLen];
  std::snprintf(turned, sizeof turned, "%s", name);
  co_change_path(ctx, turned, 1);
  const char* rest = turned;
  // A drive letter has no place here: the path is taken from the root.
  if (((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z') && rest[1] == ':') rest += 2;
  char root[] = "/";
  co_build_objname(ctx, root, rest, out, kPathLen);
}
