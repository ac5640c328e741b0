// A new empty file of the task in the WORK AREA directory of the base
// configuration, named by the base library's temporary-name service (an
// empty prefix and six digits), removed when it goes out of scope unless
// it is kept.
#pragma once
#include <string>

#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/task.h"

class WorkFile {
 public:
  explicit WorkFile(CO_CTX ctx) : ctx_(ctx) {}
  ~WorkFile() {
    if (!path_.empty() && !kept_) co_remove(ctx_, path_.c_str(), 0);
  }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // Creates the file: 0 or the code of the temporary-name service.
  uint16_t make() {
    std::string dir = static_cast<const BN_CFG*>(co_croca(ctx_, 1))->work_area;
    if (dir.empty() || dir.back() != '/') dir += '/';
    char leaf[16] = {};
    if (uint16_t rc = co_mktemp(ctx_, leaf, sizeof leaf, dir.c_str(), 1)) return rc;
    path_ = dir + leaf;
    return 0;
  }
  // Leaves the file in place for the caller.
  void keep() { kept_ = true; }
  const std::string& path() const { return path_; }

 private:
  CO_CTX ctx_;
  std::string path_;
  bool kept_ = false;
};
