// A new empty file of the task in the WORK AREA directory of the base
// configuration (or the FILE PATH directory, for plans), named by the base library's temporary-name service (an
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

  enum class Dir { work_area, file_path };
  // Creates the file: 0 or the code of the temporary-name service.
  uint16_t make(Dir where = Dir::work_area) {
    const BN_CFG* cfg = static_cast<const BN_CFG*>(co_croca(ctx_, 1));
    std::string dir = where == Dir::work_area ? cfg->work_area : cfg->file_path;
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
