// The condition editor (mrxgipce.h).
#include "ui/plan_editor/mrxgipce.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/uc/uc_plan.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kPceTitle = 7563, kPceBadSnaCode = 7624;
constexpr unsigned kPceSeverityChars = 13, kPceIdChars = 16,
                   kPceSnaChars = 9;
constexpr uint32_t kPceEt = 0, kPceEd = 1, kPceEe = 2, kPceSt = 6;
// The keyword of each type code and the operator text of each button, as
// the condition grammar has them: their blanks belong to the text, and
// the string table trims what ends a line, so they are kept here.
constexpr const char* kPceKeywords[] = {"ET ", "ED", "EE", "CT ", "CD ", "CE ", "ST "};
constexpr const char* kPceOperatorTexts[] = {"< ", "<=", "= ", "> ", ">=", "<>"};
constexpr const char* kPceOperatorLabels[] = {"<", "<=", "=", ">", ">=", "<>"};
constexpr unsigned kPceEqual = 2, kPceNotEqual = 5;

const choice_item kPceTypes[] = {{7577, 0, nullptr}, {7578, 1, nullptr}, {7579, 2, nullptr}, {7580, 3, nullptr},
                                 {7581, 4, nullptr}, {7582, 5, nullptr}, {7583, 6, nullptr}};
const choice_item kPceSeverities[] = {
    {7310, 0, nullptr}, {7311, 4, nullptr}, {7312, 8, nullptr}, {7313, 12, nullptr}, {7314, 16, nullptr}};

HELP_TABLE_ENTRY kPceHelp[] = {{5551, 5533}, {5562, 5534}, {5561, 5535}, {5555, 5536}, {5556, 5536},
                               {5557, 5536}, {5558, 5536}, {5559, 5536}, {5560, 5536}, {5552, 5583},
                               {5587, 5537}, {5553, 5540}, {4001, 5538}, {2, 76},      {4008, 5539}};

// The labels: control id, text id, column, row.
struct PceLabel {
  unsigned id, text;
  int column, row;
};
// The severity label and box take row 14 and the result text sits beside
// its label in row 16, so that nothing covers the type controls.
constexpr PceLabel kPceLabels[] = {{4022, 6305, 2, 2}, {4023, 6304, 2, 4},  {4023, 6306, 2, 6}, {4024, 6307, 2, 9},
                                   {6026, 6026, 2, 12}, {6027, 6027, 2, 14}, {4025, 6308, 2, 16}};
constexpr int kPcePercentLabel = 1, kPceSnaLabel = 4, kPceSeverityLabel = 5;
constexpr int kPceOperatorColumns[] = {3, 4, 5, 6, 7, 9};

// A severity's text filled up with blanks to its 13 characters.
std::string pce_severity(unsigned id) {
  std::string text = ResString(ResID(id), kPceSeverityChars).Addr();
  text.resize(kPceSeverityChars, ' ');
  return text;
}

}  // namespace

int check_sna_code(const char* code) {
  if (std::strlen(code) != 9 || code[4] != ':') return 1;
  return std::strchr(code + 5, ':') != nullptr ? 1 : 0;
}

// ---- the two boxes ---------------------------------------------------------------------------

TypeCombo::TypeCombo(EditConditionDlg* dialog, unsigned id, ComboStyle style, DialogMode mode)
    : MoraCombo(dialog, id, style, mode), dialog_(dialog) {}

void TypeCombo::ComboBoxSel() {
  if (ready_ == 0) return;
  dialog_->type_changed();
}

ErrSevCombo::ErrSevCombo(EditConditionDlg* dialog, unsigned id, ComboStyle style, DialogMode mode)
    : MoraCombo(dialog, id, style, mode), dialog_(dialog) {}

void ErrSevCombo::ComboBoxSel() {
  if (ready_ != 0) dialog_->RefreshResult();
}

// ---- the dialog ------------------------------------------------------------------------------

EditConditionDlg::EditConditionDlg(Window* parent, DC_LIST entries, char* new_simple_cond, const char* reference_id,
                                   DialogMode mode)
    : MoraDlg(parent, kDialogId, kPceTitle, 0, static_cast<unsigned short>(std::size(kPceHelp)), kPceHelp,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      newSimpleCond_(new_simple_cond),
      mode_(mode),
      type_(this, kType, DropDownListCombo, 0),
      percentField_(this, ResID(kPercent)),
      percentBar_(this, ResID(kPercentBar)),
      percentControl_(&percentField_, &percentBar_, 0, 100),
      entries_(this, ResID(kEntries)),
      snaCode_(this, ResID(kSnaCode), 19, nullptr, mode),
      severityBox_(this, kSeverity, DropDownListCombo, 0),
      result_(this, ResID(kResult)) {
  UI_TRACE("EditConditionDlg constructor");
  for (size_t i = 0; i < labels_.size(); ++i) labels_[i] = std::make_unique<FixedText>(this, ResID(kPceLabels[i].id));
  for (size_t i = 0; i < operators_.size(); ++i)
    operators_[i] = std::make_unique<RadioButton>(this, ResID(kLess + static_cast<unsigned>(i)));
  _build();
  typeList_ = std::make_unique<ChoiceListBox>(nullptr, &type_, kPceTypes, static_cast<short>(std::size(kPceTypes)), 31);
  typeList_->SetChoice(kPceEt);
  check_operator(0);
  percentControl_.SetRange(100);
  DisablePercent();
  fill_entries(entries, reference_id);
  severityList_ = std::make_unique<ChoiceListBox>(nullptr, &severityBox_, kPceSeverities,
                                                  static_cast<short>(std::size(kPceSeverities)), kPceSeverityChars);
  severityList_->SetChoice(12);
  result_.SetText(stringCond_);
  snaCode_.edit()->SetText("");
  snaCode_.edit()->SetTextLimit(kPceSnaChars);
  type_.set_ready();
  severityBox_.set_ready();
  ready_ = 1;
  RefreshResult();
  OS_COMBO_SET_FOCUS(this, &type_);
  for (Control* c : std::initializer_list<Control*>{&type_, &severityBox_, &entries_}) c->_setEnterButton(_okButton());
  for (auto& b : operators_) b->_setEnterButton(_okButton());
}

EditConditionDlg::~EditConditionDlg() { UI_TRACE("EditConditionDlg destructor"); }

void EditConditionDlg::_build() {
  UI_TRACE("EditConditionDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const PlatformStyle dropDown = ComboBox::_platformStyle(DropDownListCombo);
  for (size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->_setPositionAndStyle(g, kPceLabels[i].column, kPceLabels[i].row, 4, 1, ResID(kPceLabels[i].text), none);
  type_._setPositionAndStyle(g, 6, 2, 4, 1, ResID(kType), dropDown);
  percentControl_.spin->_setPositionAndStyle(g, 6, 4, 2, 1, ResID(0), none);
  entries_._setPositionAndStyle(g, 4, 7, 6, 1, ResID(kEntries), none);
  for (size_t i = 0; i < operators_.size(); ++i) {
    operators_[i]->SetText(kPceOperatorLabels[i]);
    operators_[i]->_setPositionAndStyle(g, kPceOperatorColumns[i], 10, i == 4 ? 2 : 1, 1, ResID(0), none);
  }
  snaCode_._setPositionAndStyle(g, 6, 12, 4, 1, ResID(kSnaCode), none);
  severityBox_._setPositionAndStyle(g, 6, 14, 4, 1, ResID(kSeverity), dropDown);
  result_._setPositionAndStyle(g, 6, 16, 4, 1, ResID(0), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(10, cell.width).setRowHeight(17, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  type_._migrate(canvas, at);
  percentControl_.spin->_migrate(canvas, at);
  // The spin stands where the percentage's entry field was: a user types
  // a percentage there too.
  percentControl_.AcceptTyping();
  entries_._migrate(canvas, at);
  for (auto& b : operators_) {
    b->_migrate(canvas, at, 1);
    // Checked in code, one at a time.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  snaCode_._migrate(canvas, at);
  severityBox_._migrate(canvas, at);
  result_._migrate(canvas, at);
  _tidyUp();
}

void EditConditionDlg::fill_entries(DC_LIST entries, const char* reference_id) {
  int added = 0;
  for (DC_LIST_ELEMENT* e = entries.first; e != nullptr; e = e->next) {
    const pln_block& b = uc_entry_of(e).block;
    const std::string id(b.id, strnlen(b.id, sizeof b.id));
    const bool reference = reference_id != nullptr && id == reference_id;
    if (reference && mode_ == 1) break;
    entries_.AddString(id.c_str(), -1);
    ++added;
    if (reference) break;
  }
  if (added > 0) entries_.ChangeCurrentIndex(added - 1);
}

void EditConditionDlg::check_operator(unsigned index) {
  for (size_t i = 0; i < operators_.size(); ++i) operators_[i]->SetState(i == index ? 1 : 0);
}

void EditConditionDlg::type_changed() {
  newCondType_ = static_cast<uint32_t>(typeList_->GetChoice());
  if (newCondType_ == kPceEd || newCondType_ == kPceEe) {
    EnablePercent();
    EnableOperator();
    EnableSeverity();
    check_operator(0);
  } else if (newCondType_ == kPceSt) {
    DisablePercent();
    DisableOperator();
    DisableSeverity();
    operators_[kPceEqual]->Enable();
    operators_[kPceNotEqual]->Enable();
    check_operator(kPceEqual);
    EnableSNAcode();
  } else if (newCondType_ == kPceEt) {
    DisablePercent();
    EnableOperator();
    EnableSeverity();
  } else {
    DisablePercent();
    DisableOperator();
    DisableSeverity();
    check_operator(0);
  }
  RefreshResult();
}

void EditConditionDlg::RefreshResult() {
  compose_cond(stringCond_);
  result_.SetText(stringCond_);
}

void EditConditionDlg::compose_cond(char* out) {
  std::memset(out, 0, kCondChars);
  std::string text = kPceKeywords[newCondType_ < std::size(kPceKeywords) ? newCondType_ : 0];
  char id[kPceIdChars] = {};
  if (entries_.GetCurrentIndex() >= 0) entries_.GetString(id, entries_.GetCurrentIndex(), sizeof id);
  text += "(";
  text += id;
  percent_ = static_cast<uint16_t>(percentControl_.GetRange());
  if ((newCondType_ == kPceEd || newCondType_ == kPceEe) && percent_ != 100)
    text += "," + std::to_string(percent_) + ")";
  else
    text += ")";
  operand_ = 0;
  for (size_t i = 0; i < operators_.size(); ++i)
    if (operators_[i]->GetState() != 0) operand_ = static_cast<uint8_t>(i);
  const bool severity = newCondType_ <= kPceEe;
  if (severity) text += kPceOperatorTexts[operand_];
  if (newCondType_ == kPceSt) {
    char code[kPceSnaChars + 1] = {};
    snaCode_.edit()->GetText(code, sizeof code);
    text += kPceOperatorTexts[operand_];
    text += code;
  }
  severity_ = static_cast<uint32_t>(severityList_->GetChoice());
  if (severity)
    for (const choice_item& s : kPceSeverities)
      if (s.value == severity_) text += pce_severity(s.ids);
  std::memcpy(out, text.data(), std::min(text.size(), kCondChars - 1));
}

void EditConditionDlg::EnablePercent() {
  gi_enable(*labels_[kPcePercentLabel], true);
  percentControl_.Enable();
}
void EditConditionDlg::DisablePercent() {
  gi_enable(*labels_[kPcePercentLabel], false);
  percentControl_.Disable();
}
void EditConditionDlg::EnableOperator() {
  for (auto& b : operators_) b->Enable();
}
void EditConditionDlg::DisableOperator() {
  for (auto& b : operators_) b->Disable();
}
void EditConditionDlg::EnableSeverity() {
  gi_enable(*labels_[kPceSeverityLabel], true);
  severityBox_.Enable();
}
void EditConditionDlg::DisableSeverity() {
  gi_enable(*labels_[kPceSeverityLabel], false);
  severityBox_.Disable();
}
void EditConditionDlg::EnableSNAcode() {
  gi_enable(*labels_[kPceSnaLabel], true);
  snaCode_.edit()->Enable();
}
void EditConditionDlg::DisableSNAcode() {
  gi_enable(*labels_[kPceSnaLabel], false);
  snaCode_.edit()->Disable();
}

// ---- events ----------------------------------------------------------------------------------

void EditConditionDlg::ListBoxSel(ControlEvt event) {
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (id == kType) {
    DisableSNAcode();
    type_.ComboBoxSel();
  } else if (id == kSeverity) {
    severityBox_.ComboBoxSel();
  }
  if (ready_ != 0) RefreshResult();
  MoraDlg::ListBoxSel(event);
}

void EditConditionDlg::EditChange(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) == kSnaCode && snaCode_.edit()->GetTextLen() > 0) RefreshResult();
  MoraDlg::EditChange(event);
}

void EditConditionDlg::VertScroll(ScrollEvt event) {
  if (percentControl_.VertScroll(event) != 0) return;
  RefreshResult();
  MoraDlg::VertScroll(event);
}

void EditConditionDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("EditConditionDlg::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (id >= kLess && id < kLess + operators_.size()) {
    check_operator(id - kLess);
    operand_ = static_cast<uint8_t>(id - kLess);
    RefreshResult();
    return;
  }
  if (id == button_id::kOk) {
    char code[kPceSnaChars + 1] = {};
    snaCode_.edit()->GetText(code, sizeof code);
    if (code[0] != '\0' && check_sna_code(code) != 0) {
      MoraErrorBox(this, kPceTitle, kPceBadSnaCode);
      snaCode_.edit()->SetText("");
      snaCode_.edit()->SetFocus();
      return;
    }
    std::memcpy(newSimpleCond_, stringCond_, kCondChars);
  }
  MoraDlg::ButtonClick(event);
}
