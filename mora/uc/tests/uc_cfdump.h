// A change file as the dump tool prints it, for the tests that read what a
// build wrote (link ccdumpmod).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mora/cc/ccdump/dump.h"

namespace uc_test {

inline std::string dump_cf(CO_CTX ctx, const std::string& file) {
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  EXPECT_EQ(cc_dump(ctx, file.c_str(), out), 0);
  std::fclose(out);
  std::string s(text, len);
  std::free(text);
  return s;
}

}  // namespace uc_test
