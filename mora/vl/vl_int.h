// Inside the validation library: what its modules share and callers need
// not see: the request's names by type, the text of its type, refusals with
// the task correlator, system errors with their point codes, and the short
// reads of a target's first 192 bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/qentry.h"
#include "mora/co/task.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cattab.h"
#include "mora/vl/kvxvl.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"

namespace vl {

// The text of a fixed field that may come without its NUL.
template <size_t N>
std::string text(const char (&field)[N]) {
  return std::string(co::bytes::field_get(field));
}

// The request's change file: the fetch name of a fetch, the delete name of
// a delete, the main name otherwise.
const dc_glob* file_name(const QUEUE_ENTRY* request);
// The main name of an install (i = 0) and its corequisite i - 1, copied out
// of the type data where the request type keeps them.
dc_glob file_of(const QUEUE_ENTRY* request, uint16_t i);
// 1 plus the corequisites of an install or send-and-install, else 1.
uint16_t n_files(CO_CTX ctx, const QUEUE_ENTRY* request);
// The local name of a catalogued file for this file system (file system 0
// when that one is empty), its tokens substituted for the destination in
// the work record itself: 0, the code of the substitution, or
// FS_RC_LOCAL_NAME with KVXFS034E logged when the name then leaves the
// server's file area. Only after 0 may `path` be opened.
uint16_t local_name(CO_CTX ctx, const QUEUE_ENTRY* request, cat_entry* cat, std::string* path);
// The file that the request names itself (its uncatalogued file, or the
// work file of a send-and-install or send-and-initiate), as a usable path
// when it lies inside the server's file area: 0, else FS_RC_LOCAL_NAME with
// KVXFS034E logged and `path` empty. A client names this file, so it is
// opened only where the server keeps files.
uint16_t request_file(CO_CTX ctx, const QUEUE_ENTRY* request, std::string* path);
// The file name that the request carries itself: the uncatalogued file of
// a request for uncatalogued files only (the entry's third file, where the
// clients write it), else the work file of a send-and-install or
// send-and-initiate (its data file).
std::string given_name(const QUEUE_ENTRY* request);
// The new CM state byte of an update-CM request's type data.
inline constexpr size_t kNewStateOff = 11;
// The display text of the request's type.
std::string req_text(CO_CTX ctx, uint16_t type);
// The dotted form of a global name.
std::string dotted(CO_CTX ctx, const dc_glob* name);

// Logs KVXVL004E with the point and the value; returns VL_SYSTEM_ERROR.
uint32_t sys_error(CO_CTX ctx, long point, unsigned long value);

// The first 192 bytes of a target's record: 0 or the database's code.
uint16_t read_target(CO_CTX ctx, std::string_view name, TRG_CNTL* rec);

// The catalog list buffer of one rule or check (task memory "VLCATLST"):
// 4 bytes per catalog entry the server can hold.
class CatList {
 public:
  explicit CatList(CO_CTX ctx)
      : size_(catalog_bytes()), block_(ctx, size_ ? size_ : sizeof(CAT_CNTL), "VLCATLST", CO_TSKMEM) {}
  void table(VL_FILTER* t) const {
    t->list = block_.get();
    t->capacity = size_;
  }
  bool ok() const { return block_.get() != nullptr; }
  void* list() const { return block_.get(); }
  uint32_t size() const { return size_; }

 private:
  static uint32_t catalog_bytes() {
    const auto* counts = reinterpret_cast<const DBR_CNTL*>(croca->dbr_cntl);
    return counts->num_cats_allowed * static_cast<uint32_t>(sizeof(CAT_CNTL));
  }
  uint32_t size_;  // declared before block_: the allocation is sized from it
  co::TaskMemory block_;
};

}  // namespace vl
