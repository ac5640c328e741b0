// A port test whose windows open the GUI's help: the scene's install gets
// the help file the build made.
#pragma once
#include <cstdlib>
#include <filesystem>

#include "ui/tests/uitest_session.h"

namespace kvxtest {

class HelpPort : public Framework {
 protected:
  void SetUp() override {
    Framework::SetUp();
    const char* bin = std::getenv("KVX_BIN");
    ASSERT_NE(bin, nullptr);
    std::filesystem::copy_file(std::filesystem::path(bin) / "qlongui.hlp", install_.dir() / "bin" / "qlongui.hlp");
  }
};

}  // namespace kvxtest
