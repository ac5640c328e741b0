// The execute options dialog (mrxgiceo.h).
#include "ui/request_dialogs/mrxgiceo.h"

#include <cstdio>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "ui/framework/gi_tws.h"

namespace {

constexpr unsigned kTitle = 3044, kExecOptionsErrorTitle = 3333, kExecOptionsNoMemory = 3334, kFilesTitle = 3343,
                   kParmsTitle = 3344;
constexpr int kExecOptionsNoMemoryCode = 0x7001;
constexpr int kFilesWidth = 66, kParmsWidth = 254;

HELP_TABLE_ENTRY kExecOptionsHelp[] = {{4249, 1141}, {4065, 1141}, {4057, 1142}, {4435, 1143},
                            {4001, 75},   {2, 76},      {4008, 3044}};

}  // namespace

ExecuteParmsRows::ExecuteParmsRows(ExecuteOptionsWnd* dialog, int count)
    : TitledContentsList(count, 1, 2, 0, kFilesWidth, kParmsWidth), dialog_(dialog) {}

void ExecuteParmsRows::QueryItemText(TextOut& out, void* item, int column) {
  const auto* row = static_cast<const exe_parms*>(item);
  out.clear();
  if (column == 0)
    out.put(utf8_head(co::bytes::field_get(row->global_name), sizeof row->global_name - 1));
  else if (column == 1)
    out.put(utf8_head(co::bytes::field_get(row->parms), sizeof row->parms - 1));
  else
    UI_TRC(4, "ExecuteParmsRows::QueryItemText", "Bad column = %d", column);
}

void ExecuteParmsRows::ColListBoxSel(void* item, int select) {
  if (select != 0) dialog_->row_selected(static_cast<exe_parms*>(item), false);
}

void ExecuteParmsRows::ColListBoxClk(void* item) { dialog_->row_selected(static_cast<exe_parms*>(item), true); }

ExecuteOptionsWnd::ExecuteOptionsWnd(Window* parent, short count, exe_parms* records)
    : MoraDlg(parent, kDialogId, kTitle, 5001, 7, kExecOptionsHelp, kButtonOk | kButtonCancel | kButtonHelp, 0),
      label_(this, ResID(4023)),
      list_(this, ResID(kList)),
      title_(this, ResID(kTitleBar)),
      rows_(this, count),
      count_(count),
      records_(records),
      field_(this, ResID(kField)) {
  UI_TRACE("ExecuteOptionsWnd constructor");
  label_.SetText("Parameters:");
  _build();
  work_ = static_cast<exe_parms*>(co_malloc(tws, sizeof(exe_parms) * (count_ > 0 ? count_ : 1), CO_TSKMEM,
                                            "exe_parms"));
  if (work_ == nullptr) {
    ErrConstruction(kExecOptionsNoMemoryCode, kExecOptionsErrorTitle, kExecOptionsNoMemory);
    return;
  }
  if (count_ > 0) std::memcpy(work_, records_, sizeof(exe_parms) * count_);
  list_.SetContents(&rows_);
  for (short i = 0; i < count_; ++i)
    if (work_[i].selected != 0) rows_.AddItem(&work_[i]);
  rows_.UpdateList();
  rows_.SetTitleBar(this, &title_);
  rows_.SetColumnTitle(0, kFilesTitle);
  rows_.SetColumnTitle(1, kParmsTitle);
  field_.SetTextLimit(kExeParmsChars);
  field_._setEnterButton(accept_);
  accept_->Disable();
  undo_->Disable();
  list_.Show(0);
  if (rows_.GetCount() > 0) {
    list_.MoveTo(0);
    rows_.SelectItem(0, 1);
    row_selected(static_cast<exe_parms*>(rows_.GetFirstSelected()), false);
  }
  _setFocusControl(list_.GetControl());
}

ExecuteOptionsWnd::~ExecuteOptionsWnd() {
  UI_TRACE("ExecuteOptionsWnd destructor");
  list_.SetContents(nullptr);
  if (work_ != nullptr) co_free_int(tws, work_, "exe_parms");
}

void ExecuteOptionsWnd::_build() {
  UI_TRACE("ExecuteOptionsWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  title_._setPositionAndStyle(g, 2, 2, 3, 1, ResID(0), none);
  list_._setPositionAndStyle(g, 2, 3, 3, 20, ResID(kList), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{480, 200});
  label_._setPositionAndStyle(g, 2, 24, 1, 1, ResID(0), none);
  field_._setPositionAndStyle(g, 4, 24, 1, 1, ResID(kField), none);
  // A margin column and row of one default cell.
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(5, cell.width);
  g->setRowHeight(25, cell.height);
  accept_ = _addPushButton(ResID(kAccept), 1, 0);
  undo_ = _addPushButton(ResID(kUndo), 2, 0);
  accept_->SetText("&Accept");
  undo_->SetText("&Undo");
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  title_._migrate(canvas, at);
  list_._migrate(canvas, at);
  label_._migrate(canvas, at);
  field_._migrate(canvas, at);
  _tidyUp();
}

bool ExecuteOptionsWnd::edited() {
  char text[kExeParmsChars + 1] = {};
  field_.GetText(text, sizeof text);
  return current_ != nullptr && std::strcmp(text, current_->parms) != 0;
}

void ExecuteOptionsWnd::keep_edit() {
  if (current_ == nullptr) return;
  char text[kExeParmsChars + 1] = {};
  field_.GetText(text, sizeof text);
  std::snprintf(current_->parms, sizeof current_->parms, "%s", text);
  rows_.UpdateList();
}

void ExecuteOptionsWnd::row_selected(exe_parms* row, bool open) {
  UI_TRACE("ExecuteOptionsWnd::row_selected");
  if (row == nullptr) return;
  // Moving from row to row keeps the edit of the row left.
  if (edited()) keep_edit();
  current_ = row;
  field_.SetText(current_->parms);
  accept_->Disable();
  undo_->Disable();
  if (open) field_.SetFocus();
}

void ExecuteOptionsWnd::EditChange(ControlEvt event) {
  if (event.GetControlID() == kField) {
    const bool changed = edited();
    for (PushButton* b : {accept_, undo_}) changed ? b->Enable() : b->Disable();
  }
  MoraDlg::EditChange(event);
}

void ExecuteOptionsWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("ExecuteOptionsWnd::ButtonClick");
  switch (event.GetControlID()) {
    case kAccept:
      if (current_ == nullptr) return;
      keep_edit();
      accept_->Disable();
      undo_->Disable();
      list_.SetFocus();
      return;
    case kUndo:
      if (current_ == nullptr) return;
      field_.SetText(current_->parms);
      accept_->Disable();
      undo_->Disable();
      field_.SetFocus();
      return;
    case button_id::kOk:
      keep_edit();
      if (count_ > 0) std::memcpy(records_, work_, sizeof(exe_parms) * count_);
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}
