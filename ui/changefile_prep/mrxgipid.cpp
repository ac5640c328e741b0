// The request commands and change-management scripts dialog (see the
// header).
#include "ui/changefile_prep/mrxgipid.h"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "ui/framework/mrxcvbas.h"

namespace {

constexpr unsigned kFirst = 4309, kSecond = 4310;
constexpr unsigned kTextChars = 255;
constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;

// By kind (0 request commands, 1 scripts) and mode (editable, display).
HELP_TABLE_ENTRY g_help[2][2][5] = {
    {{{4309, 215}, {4310, 215}, {4001, 75}, {2, 76}, {4008, 3667}},
     {{4309, 216}, {4310, 216}, {4001, 75}, {4008, 217}, {0, 0}}},
    {{{4309, 212}, {4310, 212}, {4001, 75}, {2, 76}, {4008, 3056}},
     {{4309, 213}, {4310, 213}, {4001, 75}, {4008, 214}, {0, 0}}},
};
constexpr unsigned kLabels[2][2] = {{3668, 3669}, {7832, 7833}};

unsigned kind_of(unsigned kind) { return kind == DriverWnd::kScripts ? 1 : 0; }

}  // namespace

DriverWnd::DriverWnd(Window* parent, char* first, char* second, unsigned title_id, DialogMode mode, unsigned kind)
    : MoraDlg(parent, 1034, static_cast<unsigned short>(title_id), 0, mode == kDisplayMode ? 4 : 5,
              g_help[kind_of(kind)][mode == kDisplayMode ? 1 : 0],
              mode == kDisplayMode ? kButtons | MoraDlg::kNoCancel : kButtons, 0),
      mode_(mode),
      kind_(kind_of(kind)),
      first_(first),
      second_(second),
      firstField_(this, kFirst, kFieldAnyText, nullptr, mode),
      secondField_(this, kSecond, kFieldAnyText, nullptr, mode),
      firstLabel_(this, 4311),
      secondLabel_(this, 4312) {
  UI_TRACE("DriverWnd constructor");
  _build();
  struct Pair {
    char* text;
    MoraEntryField& field;
    FixedText& label;
  };
  for (const Pair& p : {Pair{first_, firstField_, firstLabel_}, Pair{second_, secondField_, secondLabel_}}) {
    auto* edit = static_cast<SingleLineEdit*>(p.field.GetControl());
    if (p.text == nullptr) {
      p.field.Hide();
      p.label.Hide();
      continue;
    }
    edit->SetTextLimit(kTextChars);
    edit->SetText(std::string(p.text, strnlen(p.text, kTextChars)).c_str());
  }
  if (mode_ == kDisplayMode || first_ == nullptr) _setFocusControl(_okButton());
  else _setFocusControl(firstField_.GetControl());
}

void DriverWnd::_build() {
  UI_TRACE("DriverWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  firstLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(kLabels[kind_][0]), none);
  firstField_._setPositionAndStyle(g, 4, 2, 1, 1, ResID(0), none);
  secondLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(kLabels[kind_][1]), none);
  secondField_._setPositionAndStyle(g, 4, 4, 1, 1, ResID(0), none);
  for (MoraEntryField* f : {&firstField_, &secondField_})
    f->GetControl()->_platform()->setMinimumSize(corbel::Size{360, 0});
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(6, cell.width).setRowHeight(5, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&firstLabel_, &secondLabel_}) t->_migrate(canvas, at);
  for (MoraEntryField* f : {&firstField_, &secondField_}) f->_migrate(canvas, at);
  _tidyUp();
}

void DriverWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("DriverWnd::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) == button_id::kOk && mode_ != kDisplayMode) {
    for (auto [text, field] : {std::pair{first_, &firstField_}, std::pair{second_, &secondField_}}) {
      if (text == nullptr) continue;
      std::memset(text, 0, kTextChars + 1);
      static_cast<SingleLineEdit*>(field->GetControl())->GetText(text, kTextChars + 1);
    }
  }
  MoraDlg::ButtonClick(event);
}
