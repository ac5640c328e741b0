// Helpers of the profile tests: a record that frees what a read left in it,
// profiles written to the test's directory, and what a read logged.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "mora/co/tests/co_testenv.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_profwrite.h"
#include "mora/uc/uc_record.h"

namespace uc_test {

// A cleared change-file record of a task, emptied when it goes.
class Record {
 public:
  explicit Record(CO_CTX ctx) : ctx_(ctx), cf_(std::make_unique<cf_summary>()) {}
  ~Record() { uc_clear_cf(ctx_, cf_.get()); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  cf_summary* get() const { return cf_.get(); }
  cf_summary* operator->() const { return cf_.get(); }
  CF_ENVELOPE& env() const { return cf_->envelope; }

 private:
  CO_CTX ctx_;
  std::unique_ptr<cf_summary> cf_;
};

// The minimal valid profile.
inline const std::string kMinimal = "CHANGE FILE TYPE: GEN\nGLOBAL NAME: SW.EDITOR.REF.1\n";

}  // namespace uc_test
