// The GUI process of the framework's in-process tests: an installation
// with tracing on, a task, the layer's application offscreen with
// resources of its own, and the App. One per test process, made at first
// use.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mora/co/tests/co_testenv.h"
#include "platform/corbel/app.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvbas.h"

// The font and platform libraries under the toolkit keep what they load
// until the process ends: the kit's suppressions, by library name, as the
// secondary programs' in-process tests have them.
extern "C" __attribute__((weak, used)) const char* __lsan_default_options() {
  return "suppressions=" KVX_GUI_LSAN_SUPP;
}

namespace ui_test {

struct Gui {
  // GCC 12 reports a std::string copy that an operator+ or a resize inlines
  // here as out of bounds (-Warray-bounds, -Wstringop-overflow and
  // -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  Gui() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("KVX_UI_PORT");
    setenv("kvxitrc", "0", 1);
    // Trace files in the installation, large enough for a whole run at
    // level 0.
    co_test::write_file(install.dir() / "qlon.cfg", "WORKSTATION NAME: ws1\n"
                                                    "LOG FILE SIZE: 100000\n"
                                                    "API TRACE FILE SIZE: 100000\n"
                                                    "TRACE FILE SIZE: 50000000\n"
                                                    "TCP/IP PORT: 9000\n"
                                                    "FILE PATH: " +
                                                        install.dir().string() + "\n");
    co_test::write_file(install.dir() / "uitests.res", std::string("string 1 --EMPTY--\n"
                                                                   "string 2 Delete &file\n"
                                                                   "string 3 Größe über\n"
                                                                   "string 4 exact\n"
                                                                   "string 4001 &OK\n"
                                                                   "string 4008 Help\n"
                                                                   "string 4382 Close\n"
                                                                   "string 5000 Extra\n"
                                                                   "string 3001 None\n"
                                                                   "string 3670 UNK\n"
                                                                   "string 7631 Generate Plan\n"
                                                                   "string 301 Push from the table\n"
                                                                   "string 302 Label\n"
                                                                   "string 3154 Help\n"
                                                                   "string 4425 Percentage Complete\n"
                                                                   "string 6360 0\n"
                                                                   "string 6361 50\n"
                                                                   "string 6362 100\n"
                                                                   "string 7309 GUI\n"
                                                                   "help 32767\n"
                                                                   "  1063 1063\n"
                                                                   "end\n") +
                                                           menus());
    ctx = co_init_task("ui_unit", TWS_SIZE, 1);
    tws = static_cast<TWS*>(ctx);
    layer = std::make_unique<corbel::Application>(argc, argv, "uitests", install.dir().string());
    _thisApp = new App;
  }
#pragma GCC diagnostic pop
  static const char* menus() {
    return "menu 6001\n"
           "  popup 6400 &Windows\n"
           "    item 6401 &Catalog\n"
           "    item 6402 &Targets\n"
           "    popup 6403 &Queues\n"
           "      item 6411 &Local\n"
           "      item 6412 &Remote\n"
           "    end\n"
           "    item 6409 &Local Queues\n"
           "    item 6410 &Remote Queues\n"
           "    item 6404 &Message log\n"
           "    item 6407 R&equests\n"
           "    item 6750\n"
           "    item 6501 &Help\n"
           "    item 6751\n"
           "    item 6405 Close &all\n"
           "  end\n"
           "end\n";
  }
  co_test::Install install;
  CO_CTX ctx = nullptr;
  int argc = 1;
  char name[16] = "ui_tests";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<corbel::Application> layer;
};

inline Gui& gui() {
  static Gui g;
  return g;
}

// The GUI's help file in the installation, as windows load it (a window
// without one tells the user so in a box at its first Show).
inline void install_help_file() {
  const std::filesystem::path bin = gui().install.dir() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file(std::filesystem::path(std::getenv("KVX_BIN")) / "qlongui.hlp", bin / "qlongui.hlp",
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace ui_test
