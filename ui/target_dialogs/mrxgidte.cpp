// The rule editor of a dynamic group and its pick list (mrxgidte.h).
#include "ui/target_dialogs/mrxgidte.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "mora/co/glob.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/cmdialogs/mrxgigwf.h"

using mrxcv::MoraErrorBox;

namespace {

// kReplaceText differs from kReplace: the first is the resource that _build gives the Replace
// button, the second the control id that ButtonClick compares. kOk does double duty, as the id of
// the OK button and as the dialog result that callers test.
constexpr unsigned kOk = 4001, kEditLabel = 4478, kListLabel = 4480, kReplaceText = 4543, kOptionsText = 4503;
constexpr unsigned kHardwareTitle = 7701, kStatusTitle = 7702, kNamesTitle = 3784, kOneName = 1308;
constexpr unsigned long kNamesFunction = 100;
constexpr uint8_t kYes = 6;
// kShortLimit holds for the entry fields just until the constructor raises it to kRuleFieldChars.
// kOptionChars bounds the text that RuleOptionsWnd can return, without its terminator.
constexpr unsigned kShortLimit = 10, kOptionChars = 50;
// The Name and Value fields' types by key type and operator.
constexpr FieldType kAnyText = 4, kNameType = 5, kNumber = 1, kGlobal = kFieldGlobalName, kOsValue = 16;

HELP_TABLE_ENTRY kRuleHelp[] = {{4479, 573}, {4485, 574}, {4486, 575}, {4488, 577}, {4489, 578}, {4490, 579},
                                {4491, 585}, {4492, 586}, {4104, 587}, {4481, 588}, {5148, 589}, {4055, 590},
                                {4501, 593}, {4056, 591}, {4427, 592}, {4001, 75},  {2, 76},     {4008, 3784}};
// The constructor hands MoraDlg the row count taken from this table, so a row added or dropped
// changes that count too; this number has to be changed with it.
static_assert(std::size(kRuleHelp) == 18);
HELP_TABLE_ENTRY kOptionsHelp[] = {{4001, 75}, {2, 76}};

constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;

// Key set 2 offers the first three key types alone.
constexpr int kInstallKeySet = 2;

}  // namespace

// Edits rule_text in place, so the buffer must hold kRuleTextBytes bytes and outlive the dialog;
// rule_count may be null. The order of the body matters: controls are placed first, then the
// choice boxes are bound to them, then the rules are parsed and the first one shown, and the
// button states come last, when the number of rules is known.
DynTargetsRuleWnd::DynTargetsRuleWnd(Window* parent, unsigned int title_id, char* rule_text,
                                     unsigned short* rule_count, DialogMode mode, int key_set)
    : MoraDlg(parent, kDialogId, static_cast<unsigned short>(title_id), 0,
              static_cast<unsigned short>(std::size(kRuleHelp)), kRuleHelp, kButtons, 0),
      ruleText_(rule_text),
      ruleCount_(rule_count),
      mode_(mode),
      texts_(load_rule_texts(key_set)),
      editLabel_(this, ResID(kEditLabel)),
      listLabel_(this, ResID(kListLabel)),
      comb_(this, kComb, DropDownListCombo, 1),
      open_(this, kOpen, DropDownListCombo, 1),
      keyType_(this, kKeyType, DropDownListCombo, 1),
      operator_(this, kOperator, DropDownListCombo, 1),
      close_(this, kClose, DropDownListCombo, 1),
      name_(this, ResID(kName), kNameType, nullptr, 1),
      value_(this, ResID(kValue), kAnyText, nullptr, 1),
      nameButton_(this, ResID(kNameButton)),
      valueButton_(this, ResID(kValueButton)),
      list_(this, ResID(kList)),
      add_(this, ResID(kAdd)),
      insert_(this, ResID(kInsert)),
      replace_(this, ResID(kReplace)),
      removeButton_(this, ResID(kRemove)),
      removeAll_(this, ResID(kRemoveAll)) {
  UI_TRACE("DynTargetsRuleWnd constructor");
  // The rows keep pointers into texts_.key_types, so those strings must not be changed while
  // keyTypeChoice_ is in use.
  for (size_t i = 0; i < 4; ++i) keyTypes_[i] = {0, static_cast<uint32_t>(i), texts_.key_types[i].c_str()};
  _build();
  // The rule list is left enabled, so that in display mode the user can still step through the
  // rules and see each one in the fields.
  if (mode_ == kDisplayMode) {
    for (Control* c : std::initializer_list<Control*>{&add_, &insert_, &replace_, &removeButton_, &removeAll_, &comb_,
                                                      &open_, &keyType_, &operator_, &close_, name_.edit(),
                                                      value_.edit(), &nameButton_, &valueButton_})
      c->Disable();
  }
  openChoice_ = std::make_unique<ChoiceListBox>(nullptr, &open_, open_paren_table, 2, 1);
  // Key set 2 gets the first three rows; any other set gets all four.
  keyTypeChoice_ = std::make_unique<ChoiceListBox>(nullptr, &keyType_, keyTypes_,
                                                   key_set == kInstallKeySet ? 3 : 4, 24);
  operatorChoice_ = std::make_unique<ChoiceListBox>(nullptr, &operator_, token_op_table, 6, 2);
  closeChoice_ = std::make_unique<ChoiceListBox>(nullptr, &close_, close_paren_table, 2, 1);
  // The blank the caller's buffer has room for ends its last rule.
  const size_t length = strnlen(ruleText_, kRuleTextBytes - 1);
  // Both the blank and the new terminator must fit. A text of kRuleTextBytes - 2 characters puts
  // the blank at that index and the zero in the last byte; one character more leaves no room and
  // the text stays as it is.
  if (length + 1 < kRuleTextBytes) {
    ruleText_[length] = ' ';
    ruleText_[length + 1] = '\0';
  }
  rules_ = RuleList(ruleText_, texts_);
  // Must come before show_fields, which uses the combChoice_ created here. An empty list gets the
  // two-row table for a first rule, otherwise the six-row table is bound.
  bind_comb(rules_.size() == 0, kCombAnd);
  for (size_t i = 0; i < rules_.size(); ++i) list_.AddString(rules_.display(i).c_str(), -1);
  if (rules_.size() > 0) {
    rule_fields f;
    put_rule_in_fields(rules_.internal(0), false, texts_, f);
    show_fields(f);
  } else {
    keyTypeChoice_->SetChoice(0);
    operatorChoice_->SetChoice(0);
  }
  // The same limit is applied again in add_or_insert, and remove lifts it.
  if (rules_.full()) {
    add_.Disable();
    insert_.Disable();
  }
  if (rules_.size() > 0) {
    list_.ChangeCurrentIndex(0);
    // Insert needs at least two rules, the same threshold that EditChange uses; with one rule, Add
    // and Replace remain.
    if (rules_.size() == 1) insert_.Disable();
  } else {
    removeButton_.Disable();
    removeAll_.Disable();
    insert_.Disable();
  }
  // Replaces the limit of 10 characters set by _build with the length that fields() asks for when
  // it reads the text back.
  name_.edit()->SetTextLimit(kRuleFieldChars);
  value_.edit()->SetTextLimit(kRuleFieldChars);
  // Cleared last, because filling the fields above can raise edit and selection events. Until here
  // EditChange leaves the buttons alone and operator_chosen shows no message about a value that is
  // not numeric.
  initialising_ = false;
}

DynTargetsRuleWnd::~DynTargetsRuleWnd() { UI_TRACE("DynTargetsRuleWnd destructor"); }

// Gives each control its cell in the client grid, then sizes the client area and moves the
// controls onto the resulting canvas. A new control needs both steps: a position before
// _sizeClient and a place in one of the _migrate loops after it.
void DynTargetsRuleWnd::_build() {
  UI_TRACE("DynTargetsRuleWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const PlatformStyle dropDown = ComboBox::_platformStyle(DropDownListCombo);
  editLabel_._setPositionAndStyle(g, 2, 2, 4, 1, ResID(kEditLabel), none);
  comb_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(kComb), dropDown);
  open_._setPositionAndStyle(g, 4, 4, 1, 1, ResID(kOpen), dropDown);
  keyType_._setPositionAndStyle(g, 6, 4, 2, 1, ResID(kKeyType), dropDown);
  name_._setPositionAndStyle(g, 9, 4, 1, 1, ResID(kName), none);
  operator_._setPositionAndStyle(g, 11, 4, 1, 1, ResID(kOperator), dropDown);
  nameButton_._setPositionAndStyle(g, 9, 6, 1, 1, ResID(kNameButton), none);
  value_._setPositionAndStyle(g, 9, 8, 1, 1, ResID(kValue), none);
  close_._setPositionAndStyle(g, 11, 8, 1, 1, ResID(kClose), dropDown);
  valueButton_._setPositionAndStyle(g, 9, 10, 1, 1, ResID(kValueButton), none);
  listLabel_._setPositionAndStyle(g, 2, 14, 4, 1, ResID(kListLabel), none);
  list_._setPositionAndStyle(g, 2, 15, 8, 9, ResID(kList), none);
  add_._setPositionAndStyle(g, 11, 15, 3, 1, ResID(kAdd), none);
  insert_._setPositionAndStyle(g, 11, 17, 3, 1, ResID(kInsert), none);
  replace_._setPositionAndStyle(g, 11, 19, 3, 1, ResID(kReplaceText), none);
  removeButton_._setPositionAndStyle(g, 11, 21, 3, 1, ResID(kRemove), none);
  removeAll_._setPositionAndStyle(g, 11, 23, 3, 1, ResID(kRemoveAll), none);
  // These limits match the text widths passed to the ChoiceListBox objects: 5 for the combination,
  // 1 for each parenthesis, 24 for the key type and 2 for the operator.
  comb_.SetTextLimit(5);
  open_.SetTextLimit(1);
  keyType_.SetTextLimit(24);
  operator_.SetTextLimit(2);
  close_.SetTextLimit(1);
  name_.edit()->SetTextLimit(kShortLimit);
  value_.edit()->SetTextLimit(kShortLimit);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&editLabel_, &listLabel_}) t->_migrate(canvas, at);
  for (MoraCombo* c : {&comb_, &open_, &keyType_, &operator_, &close_}) c->_migrate(canvas, at);
  for (MoraEntryField* f : {&name_, &value_}) f->_migrate(canvas, at);
  for (PushButton* b : {&nameButton_, &valueButton_, &add_, &insert_, &replace_, &removeButton_, &removeAll_})
    b->_migrate(canvas, at, 1);
  list_._migrate(canvas, at);
  _tidyUp();
}

// Takes a snapshot of the editor line. The combo values are positions in the bound tables, so
// comb_op has a meaning only together with firstTable_, which says which of the two combination
// tables is bound.
rule_fields DynTargetsRuleWnd::fields() {
  rule_fields f;
  f.comb_op = static_cast<unsigned>(combChoice_->GetChoice());
  f.open_paren = static_cast<unsigned>(openChoice_->GetChoice());
  f.key_type = static_cast<unsigned>(keyTypeChoice_->GetChoice());
  f.key_name = gi_text_of(*name_.edit(), kRuleFieldChars);
  f.token_op = static_cast<unsigned>(operatorChoice_->GetChoice());
  f.rule_value = gi_text_of(*value_.edit(), kRuleFieldChars);
  f.close_paren = static_cast<unsigned>(closeChoice_->GetChoice());
  return f;
}

// The inverse of fields(). The combination table that suits the rule must already be bound. The
// key type is set before the name because key_type_chosen blanks the name field; in the other
// order, a selection event could wipe the name just shown.
void DynTargetsRuleWnd::show_fields(const rule_fields& f) {
  combChoice_->SetChoice(f.comb_op);
  openChoice_->SetChoice(f.open_paren);
  keyTypeChoice_->SetChoice(f.key_type);
  name_.edit()->SetText(f.key_name.c_str());
  operatorChoice_->SetChoice(f.token_op);
  value_.edit()->SetText(f.rule_value.c_str());
  closeChoice_->SetChoice(f.close_paren);
}

// Swaps the choices of the combination combo and selects `value`, which is an index into the new
// table. The combo is emptied first so that rows of the old table do not stay in it. firstTable_
// must change together with the table, since check_fields passes it on to the rule check.
void DynTargetsRuleWnd::bind_comb(bool first_rule, unsigned value) {
  firstTable_ = first_rule;
  comb_.Clear();
  combChoice_ = first_rule ? std::make_unique<ChoiceListBox>(nullptr, &comb_, comb_op_table_first_rule, 2, 5)
                           : std::make_unique<ChoiceListBox>(nullptr, &comb_, comb_op_table, 6, 5);
  combChoice_->SetChoice(value);
}

bool DynTargetsRuleWnd::ask(unsigned message) { return MoraQuestionBox(this, kMsgRulesTitle, message).Reply() == kYes; }

int DynTargetsRuleWnd::check_fields(int not_first) {
  const bool first = list_.GetCurrentIndex() == 0 && not_first == 0;
  const RuleCheck check = check_rule_fields(fields(), first, firstTable_, texts_);
  if (check.message == 0) return 1;
  MoraErrorBox(this, kMsgRulesTitle, check.message);
  switch (check.focus) {
    case RuleCheck::kCombination: comb_.SetFocus(); break;
    case RuleCheck::kName: name_.edit()->SetFocus(); break;
    case RuleCheck::kValue: value_.edit()->SetFocus(); break;
    case RuleCheck::kNone: break;
  }
  return 0;
}

// Rebuilds the list box from rules_, which keeps line numbers and rule indexes equal. A `select`
// outside the rules, such as -1 or the old last line after a removal, selects nothing.
void DynTargetsRuleWnd::show_list(int select) {
  list_.Clear();
  for (size_t i = 0; i < rules_.size(); ++i) list_.AddString(rules_.display(i).c_str(), -1);
  if (select >= 0 && static_cast<size_t>(select) < rules_.size()) list_.ChangeCurrentIndex(select);
}

void DynTargetsRuleWnd::ListBoxClk(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) != kList) {
    MoraDlg::ListBoxClk(event);
    return;
  }
  const int line = list_.GetCurrentIndex();
  if (line < 0 || static_cast<size_t>(line) >= rules_.size()) return;
  rule_fields f = fields();
  bind_comb(line == 0, f.comb_op);
  put_rule_in_fields(rules_.internal(static_cast<size_t>(line)), line == 0, texts_, f);
  show_fields(f);
}

void DynTargetsRuleWnd::ListBoxSel(ControlEvt event) {
  MoraDlg::ListBoxSel(event);
  const auto id = static_cast<unsigned>(event.GetControlID());
  if (id == kKeyType) key_type_chosen();
  if (id == kOperator) operator_chosen();
}

// Adapts the other fields to the key type. kKeyStatusOrOs stands for one of two things, depending
// on the loaded texts: a status key, whose name is a global name, or the operating system, whose
// name is fixed. The old name is dropped since it belonged to the previous type.
void DynTargetsRuleWnd::key_type_chosen() {
  const unsigned type = static_cast<unsigned>(keyTypeChoice_->GetChoice());
  const bool status = texts_.status_key(type), os = type == kKeyStatusOrOs && !status;
  name_.edit()->SetText("");
  // Undoes the disabling that an earlier operating system choice left behind.
  if (mode_ != kDisplayMode) operator_.Enable();
  gi_enable(nameButton_, mode_ != kDisplayMode && (type == kKeyDiscovered || status));
  gi_enable(valueButton_, mode_ != kDisplayMode && type == kKeyStatusOrOs);
  if (os) {
    value_.set_type(kOsValue);
    name_.set_type(kAnyText);
    // Name and operator are fully determined here, so the user is left to supply the value.
    name_.edit()->SetText(kOsToken);
    operatorChoice_->SetChoice(kOpEqual);
    operator_.Disable();
  } else if (status) {
    name_.set_type(kGlobal);
    const unsigned op = static_cast<unsigned>(operatorChoice_->GetChoice());
    // A status can be compared just for equality. If another operator was left over,
    // operator_chosen had made the value field numeric, so the field type is reset along with the
    // operator.
    if (op != kOpEqual && op != kOpNotEqual) {
      operatorChoice_->SetChoice(kOpEqual);
      value_.set_type(kAnyText);
    }
  } else {
    name_.set_type(kNameType);
  }
}

// Equality compares text; the remaining operators compare numbers. Switching to one of those while
// the value is not numeric reports it, empties the field and puts the focus there.
void DynTargetsRuleWnd::operator_chosen() {
  const unsigned op = static_cast<unsigned>(operatorChoice_->GetChoice());
  if (op == kOpEqual || op == kOpNotEqual) {
    value_.set_type(kAnyText);
    return;
  }
  value_.set_type(kNumber);
  if (!is_digit(gi_text_of(*value_.edit(), kRuleFieldChars)) && !initialising_) {
    MoraErrorBox(this, kMsgRulesTitle, kMsgNotNumeric);
    value_.edit()->SetText("");
    value_.edit()->SetFocus();
  }
}

// Keeps the buttons in step with the fields: without both a name and a value there is no rule to
// add, insert or replace. With both filled, one rule in the list allows Add and Replace, and two
// or more allow Insert as well.
void DynTargetsRuleWnd::EditChange(ControlEvt event) {
  MoraDlg::EditChange(event);
  if (initialising_) return;
  const bool filled = !gi_text_of(*name_.edit(), kRuleFieldChars).empty() && !gi_text_of(*value_.edit(), kRuleFieldChars).empty();
  const size_t n = rules_.size();
  if (!filled) {
    for (PushButton* b : {&add_, &insert_, &replace_}) b->Disable();
    return;
  }
  if (n >= kMaxRules || mode_ == kDisplayMode) return;
  add_.Enable();
  if (n >= 1) replace_.Enable();
  if (n >= 2) insert_.Enable();
}

void DynTargetsRuleWnd::add_or_insert(bool insert, bool after_replace) {
  if (!after_replace && check_fields(insert ? 0 : 1) == 0) return;
  const int selected = std::max(list_.GetCurrentIndex(), 0);
  // Must be worked out before rules_ changes, as it asks whether the list was empty.
  const bool first = insert ? selected == 0 : rules_.size() == 0;
  const ::RuleText rule = get_rule_from_fields(fields(), texts_);
  int line = selected;
  if (insert) {
    rules_.insert(static_cast<size_t>(selected), rule, after_replace);
  } else {
    rules_.add(rule);
    line = static_cast<int>(rules_.size()) - 1;
  }
  show_list(line);
  // The next rule added will no longer be the first, so the combo changes to the full table, with
  // "and" preselected.
  if (!insert && first) bind_comb(false, kCombAnd);
  removeButton_.Enable();
  removeAll_.Enable();
  if (rules_.size() > 1) insert_.Enable();
  // Parentheses belong to a single rule; left set, they would be carried into the next one and
  // unbalance the expression.
  openChoice_->SetChoice(0);
  closeChoice_->SetChoice(0);
  if (rules_.full()) {
    add_.Disable();
    insert_.Disable();
  }
}

// Erases the selected rule and enters the fields in its place. The check and the question come
// first, so a bad entry or a refusal leaves the old rule untouched.
void DynTargetsRuleWnd::replace() {
  if (check_fields(0) == 0 || !ask(kMsgDeleteRule)) return;
  const int line = list_.GetCurrentIndex();
  if (line < 0 || static_cast<size_t>(line) >= rules_.size()) return;
  const bool last = static_cast<size_t>(line) + 1 == rules_.size();
  rules_.erase(static_cast<size_t>(line));
  show_list(line);
  add_or_insert(!last, true);
}

void DynTargetsRuleWnd::remove() {
  const int line = list_.GetCurrentIndex();
  if (line < 0 || static_cast<size_t>(line) >= rules_.size() || !ask(kMsgDeleteRule)) return;
  const bool last = static_cast<size_t>(line) + 1 == rules_.size();
  rules_.remove(static_cast<size_t>(line));
  // The selection stays on the same line number, which now holds the following rule, or steps back
  // if the last line went. Removing the sole rule gives -1, which selects nothing.
  show_list(last ? line - 1 : line);
  if (!rules_.full()) {
    add_.Enable();
    insert_.Enable();
  }
  // Has to follow the Enable calls above, which switch Insert on without regard to how few rules
  // are left.
  if (rules_.size() == 1) insert_.Disable();
  if (rules_.size() == 0) {
    for (PushButton* b : {&removeButton_, &removeAll_, &insert_}) b->Disable();
    bind_comb(true, 0);
  }
}

// Unlike remove(), also resets the name, value, key type and operator, so the editor starts afresh
// with the table for a first rule.
void DynTargetsRuleWnd::remove_all() {
  if (!ask(kMsgDeleteAll)) return;
  rules_.clear();
  list_.Clear();
  name_.edit()->SetText("");
  value_.edit()->SetText("");
  keyTypeChoice_->SetChoice(0);
  operatorChoice_->SetChoice(0);
  add_.Enable();
  for (PushButton* b : {&removeButton_, &removeAll_, &insert_}) b->Disable();
  bind_comb(true, 0);
}

// Offers a list for the two key types that have one: hardware keywords for discovered keys, and
// the global name selection for status keys. Other types do nothing. Leaving either dialog without
// OK keeps the present name.
void DynTargetsRuleWnd::pick_name() {
  const unsigned type = static_cast<unsigned>(keyTypeChoice_->GetChoice());
  if (type == kKeyDiscovered) {
    RuleOptionsWnd options(this, kHardwareTitle);
    for (const hw_keyword& k : hw_keywords_table) {
      // Rows numbered 0 are not offered.
      if (k.number != 0) options.add_option(k.text);
    }
    options.Show(0);
    if (options.GetResult() == kOk) name_.edit()->SetText(options.chosen().c_str());
  } else if (texts_.status_key(type)) {
    dc_glob names[1]{};
    unsigned short count = 0;
    SelGNsFilterDlg select(this, kOneName, names, &count, 1, kNamesTitle, 0, kNamesFunction, 0);
    select.Show(0);
    // OK with no name selected is treated like a cancel, since names[0] would still be all zeros.
    if (select.GetResult() != kOk || count == 0) return;
    char dotted[sizeof(dc_glob) * 2] = {};
    co_glob_to_dot(tws, dotted, &names[0]);
    name_.edit()->SetText(dotted);
  }
}

// Key set 0 takes its choices from the cms table, the others from the ops table; rows whose ids
// are 0 are left out. The chosen row's text, not its id, goes into the value field.
void DynTargetsRuleWnd::pick_value() {
  RuleOptionsWnd options(this, kStatusTitle);
  if (texts_.key_set == 0) {
    for (const cms_entry& row : texts_.cms) {
      if (row.ids != 0) options.add_option(row.text);
    }
  } else {
    for (const ops_entry& row : texts_.ops) {
      if (row.ids != 0) options.add_option(row.text);
    }
  }
  options.Show(0);
  if (options.GetResult() == kOk) value_.edit()->SetText(options.chosen().c_str());
}

// Writes the rules back to the caller, and passes the event to the base class once that is done.
// If the rules cannot be joined, the message is shown and the dialog stays open with the caller's
// buffer unchanged by this call. In display mode nothing is written.
void DynTargetsRuleWnd::accept(ControlEvt event) {
  if (mode_ != kDisplayMode) {
    std::string joined;
    if (!rules_.joined(joined)) {
      MoraErrorBox(this, kMsgRulesTitle, kMsgUnmatched);
      return;
    }
    // std::string::copy adds no terminator; clearing the whole buffer and copying at most
    // kRuleTextBytes - 1 characters leaves a zero at the end.
    std::memset(ruleText_, 0, kRuleTextBytes);
    joined.copy(ruleText_, kRuleTextBytes - 1);
    if (ruleCount_ != nullptr) *ruleCount_ = static_cast<unsigned short>(rules_.size());
  }
  MoraDlg::ButtonClick(event);
}

void DynTargetsRuleWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("DynTargetsRuleWnd::ButtonClick");
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kAdd: add_or_insert(false, false); return;
    case kInsert: add_or_insert(true, false); return;
    case kReplace: replace(); return;
    case kRemove: remove(); return;
    case kRemoveAll: remove_all(); return;
    case kNameButton: pick_name(); return;
    case kValueButton: pick_value(); return;
    case kOk: accept(event); return;
    default: MoraDlg::ButtonClick(event);
  }
}

// Runs the editor and returns its result. `rule_text` must be a terminated text in a buffer of
// kRuleTextBytes bytes, as the dialog writes to it up to that size.
int rule_editor_dialog(Window* owner, unsigned title, char* rule_text, unsigned short* rule_count, DialogMode mode,
                       int key_set) {
  DynTargetsRuleWnd dialog(owner, title, rule_text, rule_count, mode, key_set);
  dialog.Show(0);
  return dialog.GetResult();
}

// ---------------------------------------------------------------------------
// RuleOptionsWnd

RuleOptionsWnd::RuleOptionsWnd(Window* parent, unsigned int title_id)
    : MoraDlg(parent, kDialogId, static_cast<unsigned short>(title_id), 0,
              static_cast<unsigned short>(std::size(kOptionsHelp)), kOptionsHelp, kButtons, 0),
      label_(this, ResID(kOptionsText)),
      list_(this, ResID(kList)) {
  UI_TRACE("RuleOptionsWnd constructor");
  _build();
}

RuleOptionsWnd::~RuleOptionsWnd() { UI_TRACE("RuleOptionsWnd destructor"); }

void RuleOptionsWnd::_build() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  label_._setPositionAndStyle(g, 2, 2, 4, 1, ResID(kOptionsText), none);
  list_._setPositionAndStyle(g, 2, 4, 20, 28, ResID(kList), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  label_._migrate(canvas, at);
  list_._migrate(canvas, at);
  _tidyUp();
}

// Options are added between construction and Show, in the order in which they are to appear.
void RuleOptionsWnd::add_option(const char* option) { list_.AddString(option, -1); }

// Copies the selected line into chosen_, cut to kOptionChars characters. With no line selected the
// zeroed buffer makes chosen_ empty, and after OK the caller then blanks its field.
void RuleOptionsWnd::take_current() {
  char buffer[kOptionChars + 1] = {};
  const int line = list_.GetCurrentIndex();
  if (line >= 0) list_.GetString(buffer, line, sizeof buffer);
  chosen_ = buffer;
}

void RuleOptionsWnd::ListBoxSel(ControlEvt event) {
  MoraDlg::ListBoxSel(event);
  if (static_cast<unsigned>(event.GetControlID()) == kList) take_current();
}

void RuleOptionsWnd::ListBoxClk(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) != kList) {
    MoraDlg::ListBoxClk(event);
    return;
  }
  take_current();
  // Ends the dialog with the result of the OK button, so callers need to test for kOk alone.
  EndDlg(kOk);
}

void RuleOptionsWnd::ButtonClick(ControlEvt event) {
  // Read before the base class handles the button, so that chosen_ is current when the caller
  // looks at it after Show.
  if (static_cast<unsigned>(event.GetControlID()) == kOk) take_current();
  MoraDlg::ButtonClick(event);
}
