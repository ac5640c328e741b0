// The dialog the in-process tests build on: a dialog base with one label
// (string 302), built as every dialog of the GUI is, whose standard
// buttons a test clicks.
#pragma once
#include "ui/common/moradlg.h"

namespace ui_test {

class LabelDialog : public MoraDlg {
 public:
  LabelDialog(unsigned short dialog_id, unsigned short title_id, unsigned short buttons,
              unsigned short help_entries = 0, HELP_TABLE_ENTRY* help_table = nullptr)
      : MoraDlg(nullptr, dialog_id, title_id, 5001, help_entries, help_table, buttons, 0), label_(this, ResID(302)) {
    _build();
  }
  void _build() override {
    label_._setPositionAndStyle(_clientCanvas, 1, 1, 1, 1, ResID(302), PlatformStyle{});
    corbel::Canvas* canvas = _sizeClient();
    label_._migrate(canvas, _getOffset());
    _tidyUp();
  }
  void click(unsigned id) { ButtonClick(ControlEvt(ResID(id))); }

 private:
  FixedText label_;
};

}  // namespace ui_test
