// Attributes of extracted objects (cc_objattr.h): the bridge between the
// change file's object header and the base library's attribute record.
#include "mora/cc/cc_objattr.h"

#include <sys/stat.h>

#include "mora/co/co_rc.h"
#include "mora/co/fileattr.h"
#include "mora/co/object.h"

namespace {

mod_attr* rec(void* attrs) { return static_cast<mod_attr*>(attrs); }

}  // namespace

uint16_t cc_attrs_len(CO_CTX ctx) {
  uint16_t length = 0;
  co_attrs_len(ctx, &length);
  return length;
}

uint16_t cc_attrs_from_moh(CO_CTX ctx, const void* moh, void* attrs) {
  const FILE_INFO info = co_moh_file_info(moh);
  return co_FI_to_attrs(ctx, &info, rec(attrs));
}

void cc_attrs_merge_moh(CO_CTX ctx, const void* moh, void* attrs) {
  const FILE_INFO info = co_moh_file_info(moh);
  co_update_attrs(ctx, &info, rec(attrs));
}

uint16_t cc_attrs_get(CO_CTX ctx, const char* path, uint16_t* length, void* attrs) {
  return co_get_mod(ctx, path, length, rec(attrs), nullptr);
}

uint16_t cc_attrs_set(CO_CTX ctx, const char* path, uint16_t length, void* attrs) {
  return co_set_mod(ctx, path, length, rec(attrs));
}

uint16_t cc_attrs_clear(CO_CTX ctx, const char* path) {
  uint16_t type = 0;
  if (co_check_obj(ctx, path, &type) != CO_RC_FILE_EXISTS) return 0;  // nothing there to clear
  return cc_attrs_apply(ctx, path, 0, nullptr);
}

uint16_t cc_attrs_apply(CO_CTX ctx, const char* path, uint16_t bits, const std::time_t* times) {
  mod_attr a{};
  uint16_t length = sizeof a;
  if (uint16_t rc = co_get_mod(ctx, path, &length, &a, nullptr)) return rc;
  // The bits decide read-only: the owner may write unless they say otherwise.
  a.st_mode |= S_IWUSR;
  a.file_attributes = bits;
  if (times) {
    a.st_atime32 = uint32_t(times[1]);
    a.st_mtime32 = uint32_t(times[2]);
  }
  return co_set_mod(ctx, path, sizeof a, &a);
}

uint16_t cc_attrs_extract_eas(CO_CTX ctx, uint16_t mode, int32_t handle, const char* path, uint32_t ea_length) {
  return co_extract_eas(ctx, mode, handle, path, ea_length);
}
