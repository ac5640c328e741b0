// Directory trees for objects and change files (cc_services.h). Parents are
// made first, so the topmost buffer ends holding the highest directory this
// call made: the one to remove to undo a failed attempt.
#include <cstring>
#include <string>

#include "mora/cc/cc_services.h"
#include "mora/cc/kvxcc.h"
#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/fileattr.h"
#include "mora/co/log.h"
#include "mora/co/msg/cc.h"
#include "mora/co/object.h"
#include "mora/co/trace.h"

namespace {

constexpr size_t kPathLen = 256;

void put_path(char* out, const char* path) { std::snprintf(out, kPathLen, "%s", path); }

}  // namespace

uint16_t cc_make_dir_tree(CO_CTX ctx, const char* directory, char* topmost, char* failed, const char* owner) {
  static const char kFn[] = "cc_make_dir_tree";
  co_trc2(ctx, 2, TRC_CC, kFn, "Making directory %s", directory);
  if (directory[0] == '\0') {
    co_trc2(ctx, 2, TRC_CC, kFn, "No directory name specified");
    return 0;
  }
  uint16_t type = 0;
  if (co_check_obj(ctx, directory, &type) == CO_RC_FILE_EXISTS) {
    co_trc2(ctx, 2, TRC_CC, kFn, "%s already exists, type = %d", directory, type);
    if (type == CO_OBJ_DIR) return 0;
    co_trc2(ctx, 4, TRC_CC, kFn, "%s is a file error condition", directory);
    co_log2_save(ctx, KVXCC123E, "%s", directory);
    return CC_ERR_FILE_IN_WAY;
  }
  std::string parent(directory);
  co_get_parentobj(ctx, parent.data(), nullptr);
  parent.resize(std::strlen(parent.c_str()));
  if (uint16_t rc = cc_make_dir_tree(ctx, parent.c_str(), topmost, failed, owner)) return rc;
  uint16_t rc = co_mkdir(ctx, directory);
  if (rc == 0 && owner != nullptr) co_set_owner(ctx, directory, owner);
  switch (rc) {
    case CO_RC_FILE_EXISTS:  // made meanwhile by someone else
      return 0;
    case DBE_DISK_FULL:
      co_trc2(ctx, 4, TRC_CC, kFn, "Disk full error when trying to create directory %s", directory);
      put_path(failed, directory);
      return rc;
    case DBE_IO_ERROR:
      co_trc2(ctx, 4, TRC_CC, kFn, "DBE_IO_ERROR when trying to create directory %s", directory);
      put_path(failed, directory);
      return rc;
    default:
      if (topmost[0] == '\0') {
        put_path(topmost, directory);
        co_trc2(ctx, 2, TRC_CC, kFn, "Topmost directory created is %s", directory);
      }
      return rc;
  }
}

uint16_t cc_make_parents(CO_CTX ctx, const char* object, const char* except) {
  static const char kFn[] = "cc_make_parents";
  cc_ver_reg(ctx);
  std::string parent(object);
  co_get_parentobj(ctx, parent.data(), nullptr);
  char topmost[kPathLen] = {};
  char failed[kPathLen] = {};
  const uint16_t rc = cc_make_dir_tree(ctx, parent.c_str(), topmost, failed, nullptr);
  co_trc2(ctx, 2, TRC_CC, kFn, "Result of making parents: %hx", rc);
  if (rc != 0 && rc != CO_RC_FILE_EXISTS && topmost[0] != '\0') {
    co_trc2(ctx, 2, TRC_CC, kFn, "Deleting partial directory tree from %s", topmost);
    const uint16_t del_rc = co_delete_obj(ctx, topmost, except);
    co_trc2(ctx, 2, TRC_CC, kFn, "rc from co_delete_obj %hx", del_rc);
  }
  return rc;
}
