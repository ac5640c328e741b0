// The GUI's own string table (program/qlongui.res, beside the test
// programs) joined to the in-process test application, for tests of the
// texts a window shows.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/corbel/app.h"
#include "platform/corbel/resources.h"
#include "ui/tests/ui_gui.h"

namespace ui_test {

inline void use_gui_texts() {
  gui();
  static const bool joined = [] {
    corbel::Resources texts;
    std::string error;
    const bool read = texts.load(std::getenv("KVX_BIN"), "qlongui", "", error);
    EXPECT_TRUE(read) << error;
    corbel::Application::current().addResources(texts);
    return read;
  }();
  ASSERT_TRUE(joined);
}

}  // namespace ui_test
