// A dialog of 300 controls as the GUI builds one (declared, placed in the
// grid, sized with its button row, migrated to the dialog canvas, tidied up
// and shown), against the same 300 controls made once on a flat canvas of
// the layer and shown. Both run offscreen in this process. Printed: the
// mean time of each and the ratio of the two.
//
//   bench/ui_dialog_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/bench_util.h"
#include "platform/corbel/app.h"
#include "platform/corbel/control.h"
#include "platform/corbel/window.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/framework/mrxcvdlg.h"

using mrxcv::Range;

// The program's parts of the App: this program runs no loop.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

namespace {

using namespace bench;
constexpr int kControls = 300;
constexpr int kColumns = 4;

// A quarter each of static texts, entries, check boxes and numeric spins.
double framework_dialog() {
  const Clock::time_point t = Clock::now();
  {
    DialogWindow dialog(nullptr, ResID(7000), 0);
    dialog._addPushButton(ResID(4001), -1, 1);
    dialog._addPushButton(ResID(2), -1, 0);
    std::vector<std::unique_ptr<FixedText>> texts;
    std::vector<std::unique_ptr<SingleLineEdit>> entries;
    std::vector<std::unique_ptr<CheckBox>> boxes;
    std::vector<std::unique_ptr<NumericSpin>> spins;
    const PlatformStyle none{};
    for (int i = 0; i < kControls / kColumns; ++i) {
      const auto id = static_cast<unsigned>(100 + i * kColumns);
      texts.push_back(std::make_unique<FixedText>(&dialog, ResID(id)));
      texts.back()->SetText("Label");
      entries.push_back(std::make_unique<SingleLineEdit>(&dialog, ResID(id + 1)));
      entries.back()->SetText("value");
      boxes.push_back(std::make_unique<CheckBox>(&dialog, ResID(id + 2)));
      boxes.back()->SetText("Check");
      boxes.back()->SetChecked(i % 2);
      spins.push_back(std::make_unique<NumericSpin>(&dialog, ResID(id + 3)));
      spins.back()->SetRange(Range(0, 99));
      spins.back()->SetValue(i % 100);
      corbel::MultiCellCanvas* g = dialog._clientCanvas;
      texts.back()->_setPositionAndStyle(g, 1, i + 1, 1, 1, ResID(id), none);
      entries.back()->_setPositionAndStyle(g, 2, i + 1, 1, 1, ResID(id), none);
      boxes.back()->_setPositionAndStyle(g, 3, i + 1, 1, 1, ResID(id), none);
      spins.back()->_setPositionAndStyle(g, 4, i + 1, 1, 1, ResID(id), none);
    }
    corbel::Canvas* canvas = dialog._sizeClient();
    const Point offset = dialog._getOffset();
    for (int i = 0; i < kControls / kColumns; ++i) {
      texts[i]->_migrate(canvas, offset);
      entries[i]->_migrate(canvas, offset);
      boxes[i]->_migrate(canvas, offset, 1);
      spins[i]->_migrate(canvas, offset);
    }
    dialog._tidyUp();
    dialog.Show(0);
    corbel::Application::current().processEvents();
  }
  return seconds_since(t);
}

double flat_canvas() {
  const Clock::time_point t = Clock::now();
  {
    corbel::Frame frame(7001, "flat", corbel::Rect{0, 0, 520, 28 * (kControls / kColumns) + 40});
    corbel::Canvas canvas(4098, &frame);
    std::vector<std::unique_ptr<corbel::Window>> controls;
    for (int i = 0; i < kControls / kColumns; ++i) {
      const auto id = static_cast<uint16_t>(100 + i * kColumns);
      const int y = 40 + 28 * i;
      controls.push_back(std::make_unique<corbel::StaticText>(id, &canvas, "Label"));
      controls.back()->moveSizeTo(corbel::Rect{8, y, 100, 24});
      auto entry = std::make_unique<corbel::EntryField>(id + 1, &canvas);
      entry->setText("value");
      entry->moveSizeTo(corbel::Rect{116, y, 140, 24});
      controls.push_back(std::move(entry));
      auto box = std::make_unique<corbel::CheckBox>(id + 2, &canvas, "Check");
      box->select(i % 2 != 0);
      box->moveSizeTo(corbel::Rect{264, y, 100, 24});
      controls.push_back(std::move(box));
      auto spin = std::make_unique<corbel::NumericSpin>(id + 3, &canvas);
      spin->setRange(0, 99).setValue(i % 100);
      spin->moveSizeTo(corbel::Rect{372, y, 80, 24});
      controls.push_back(std::move(spin));
    }
    frame.showModeless();
    corbel::Application::current().processEvents();
    controls.clear();
  }
  return seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ui_dialog_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "uibench.res") << "string 2 Cancel\nstring 4001 &OK\n";
  int qt_argc = 1;
  corbel::Application layer(qt_argc, argv, "uibench", dir.string());
  _thisApp = new App;
  // One of each first: the toolkit's first widgets of a kind cost more.
  framework_dialog();
  flat_canvas();
  double framework = 0, flat = 0;
  for (int i = 0; i < rounds; ++i) {
    framework += framework_dialog();
    flat += flat_canvas();
  }
  framework /= rounds;
  flat /= rounds;
  std::printf("dialog of %d controls declared, placed, migrated and shown: %.1f ms\n", kControls, framework * 1000);
  std::printf("the same controls made once on a flat canvas and shown:     %.1f ms\n", flat * 1000);
  std::printf("ratio framework / flat canvas: %.2f\n", framework / flat);
  delete _thisApp;
  _thisApp = nullptr;
  std::filesystem::remove_all(dir);
  return 0;
}
