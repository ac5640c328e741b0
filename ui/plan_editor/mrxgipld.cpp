// The confirmation of an entry's deletion (mrxgipld.h).
#include "ui/plan_editor/mrxgipld.h"

#include "ui/framework/gi_tws.h"

namespace {

// Asks for consent to a deletion with two fixed lines of text above a list of entry ids. The
// constructor lays out the controls through _build, adds the ids in the order given and then
// disables the list, which leaves the buttons as the answer. The caller shows the dialog and reads
// its result.
constexpr unsigned short kPldTitle = 7002;
constexpr unsigned kFirstLine = 6204, kSecondLine = 6205, kPanel = 7002;

}  // namespace

DelPLEListDlg::DelPLEListDlg(Window* parent, const std::vector<std::string>& ids)
    : MoraDlg(parent, kDialogId, kPldTitle, 5001, 0, nullptr, kButtonOk | kButtonCancel | kButtonHelp, 0),
      first_(this, ResID(kFirstLine)),
      second_(this, ResID(kSecondLine)),
      list_(this, ResID(kList)) {
  UI_TRACE("DelPLEListDlg constructor");
  _setHelpId(kPanel);
  // A virtual call in a constructor runs this class's own version, so the controls are laid out
  // before the strings are added.
  _build();
  for (const std::string& id : ids) list_.AddString(id.c_str(), -1);
  list_.Disable();
  list_._setEnterButton(_okButton());
  _setFocusControl(_okButton());
}

DelPLEListDlg::~DelPLEListDlg() { UI_TRACE("DelPLEListDlg destructor"); }

void DelPLEListDlg::_build() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  first_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(kFirstLine), PlatformStyle{});
  second_._setPositionAndStyle(g, 2, 3, 1, 1, ResID(kSecondLine), PlatformStyle{});
  list_._setPositionAndStyle(g, 2, 5, 1, 1, ResID(kList), PlatformStyle{});
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(3, cell.width).setRowHeight(6, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  first_._migrate(canvas, at);
  second_._migrate(canvas, at);
  list_._migrate(canvas, at);
  _tidyUp();
}
