// The disk-space walk over a general change file's object headers (see
// the header).
#include "mora/uc/uc_moh_size.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "mora/co/co_rc.h"
#include "mora/co/fileattr.h"

namespace {

// Whether `name` begins with `directory`, letters compared without case.
bool begins_with(const char* name, const char* directory) {
  for (; *directory != '\0'; ++directory, ++name)
    if (*name == '\0' ||
        std::toupper(static_cast<unsigned char>(*name)) != std::toupper(static_cast<unsigned char>(*directory)))
      return false;
  return true;
}

// A copy of a single or generated file.
bool copied_file(const ag_moh_info& moh) {
  return (moh.objclass == UC_OBJ_SINGLE || moh.objclass == UC_OBJ_GENERATED) && moh.objaction == UC_OA_COPY &&
         (moh.objtype & UC_OT_FILE) != 0;
}

// The source's size in bytes: 0 or the attribute read's code. The read's
// summary holds only 32 bits of the size, so a file of 4 GiB or more is
// measured again by the file system.
uint16_t source_bytes(CO_CTX ctx, const char* source, uint64_t& bytes) {
  FILE_SUMMARY summary{};
  uint16_t length = 0;
  const uint16_t rc = co_get_mod(ctx, source, &length, nullptr, &summary);
  if (rc != CO_OK && rc != CO_RC_ATTR_BUF_SMALL) return rc;
  std::error_code error;
  const uintmax_t whole = std::filesystem::file_size(source, error);
  bytes = error ? summary.size : static_cast<uint64_t>(whole);
  return 0;
}

void step(const uc_size_progress* progress) {
  if (progress == nullptr) return;
  const uint16_t counter = ++*progress->counter;
  if (progress->steps != 0 && progress->step != nullptr)
    progress->step(nullptr, 0, static_cast<uint16_t>(uint32_t{counter} * 100 / progress->steps));
}

}  // namespace

uint16_t uc_ag_size_below(CO_CTX ctx, const char* directory, uint64_t& total, const ag_moh_info* list, uint16_t count,
                          bool skip, const uc_size_progress* progress) {
  for (uint16_t i = 0; i < count; ++i) {
    const ag_moh_info& moh = list[i];
    step(progress);
    const bool below = begins_with(moh.target_name, directory);
    if (!skip && below && copied_file(moh)) {
      uint64_t bytes = 0;
      if (const uint16_t rc = source_bytes(ctx, moh.source_name, bytes)) return rc;
      total += bytes;
    }
    if (const ag_moh_info* sub = uc_moh_subobjects(&moh); sub != nullptr)
      if (const uint16_t rc = uc_ag_size_below(ctx, directory, total, sub, moh.numobj, skip || !below, progress))
        return rc;
  }
  return 0;
}
