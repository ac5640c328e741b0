// File names that dialogs ask for (see morafile.h).
#include "ui/common/morafile.h"

#include <cstring>

#include "mora/co/co_rc.h"
#include "mora/co/dir.h"
#include "mora/co/object.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"

namespace {

constexpr unsigned kIdsQualifiedTooLong = 3566;
constexpr unsigned kIdsSystemError = 3586;

}  // namespace

uint32_t Filename::ChangeFileName(char* name) {
  constexpr const char* kFn = "Filename::ChangeFileName";
  UI_TRACE(kFn);
  const uint16_t rc = co_qualify_fnam(tws, name);
  if (rc == CO_RC_NAME_TOO_LONG) {
    status_ = bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsQualifiedTooLong);
  } else if (rc == DBE_IO_ERROR) {
    status_ = bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsSystemError);
  } else {
    status_ = CheckFileName(name);
    if (status_ == 0) {
      UI_TRC(3, kFn, "stored : '%s'", name);
      std::strncpy(name_, name, sizeof name_ - 1);
    }
  }
  return status_;
}

uint32_t Filename::GetFileName(char* buffer) const {
  if (status_ == 0) std::strcpy(buffer, name_);
  return status_;
}

uint32_t Filename::CheckFileName(char* name) {
  constexpr const char* kFn = "Filename::CheckFileName";
  UI_TRC(3, kFn, "New filename : '%s'", name);
  const size_t length = strnlen(name, FILENAME_CHARS);
  if (length >= FILENAME_CHARS) {
    UI_TRC(3, kFn, "Filename too long");
    return IDS_NAME_TOO_LONG;
  }
  if (length == 0) {
    UI_TRC(3, kFn, "Filename blank");
    return IDS_NO_FILE_NAME;
  }
  return 0;
}

uint32_t LocalFilename::CheckFileName(char* name) {
  constexpr const char* kFn = "LocalFilename::CheckFileName";
  if (const uint32_t status = Filename::CheckFileName(name)) return status;
  UI_TRC(3, kFn, "Checking name for double dir character : '%s'", name);
  if (std::strstr(name, "\\\\") != nullptr) {
    UI_TRC(3, kFn, "Two consecutive directory seperators found");
    return IDS_NULL_DIRECTORY;
  }
  if (name[std::strlen(name) - 1] == '\\') {
    UI_TRC(3, kFn, "filename ends in the directory seperator character");
    return IDS_NAME_IS_DIRECTORY;
  }
  uint16_t type = 0;
  const uint16_t rc = co_check_obj(tws, name, &type);
  if (rc == CO_RC_FILE_EXISTS && type == CO_OBJ_DIR) {
    UI_TRC(3, kFn, "filename corresponds to an existing directory");
    return IDS_NAME_IS_DIRECTORY;
  }
  exists_ = rc == CO_RC_FILE_EXISTS && type == CO_OBJ_FILE ? 1 : 0;
  UI_TRC(3, kFn, exists_ != 0 ? "file exists" : "file doesnt exist");
  return 0;
}

short gfn_build_glob(cat_entry_key* entry, unsigned long objectType, short type, const char* base, const char* part1,
                     const char* part2, const char* part3) {
  return gfn_build_glob(tws, tws->session_handle, entry, objectType, type, base, part1, part2, part3);
}
