// The file-name list (mrxgifns.h).
#include "mora/co/bytes.h"
#include "ui/changefile_ops/mrxgifns.h"

#include <cstdio>
#include <cstring>

#include "ui/framework/gi_tws.h"

namespace {

constexpr unsigned kFileNamesTitle = 7270, kFileNamesOk = 4001, kFileNamesEnter = 4437;
constexpr unsigned kFileNameChars = GI_FILE_NAME_LEN - 1;
constexpr int kNumberWidth = 5, kNameWidth = 259;

HELP_TABLE_ENTRY kFileNamesHelp[] = {{5508, 5507}, {5510, 5508}, {5511, 5509},
                                     {4001, 75},   {2, 76},      {4008, 7270}};

}  // namespace

FileNameContents::FileNameContents(FileNameWnd* owner)
    : ContentsList(GI_FILE_NAMES, 0, 2, -1, kNumberWidth, kNameWidth), owner_(owner) {}

void FileNameContents::QueryItemText(TextOut& out, void* item, int column) {
  const auto* row = static_cast<const FileNameRow*>(item);
  if (column == 0)
    out.format("%hd", static_cast<short>(row->number));
  else if (column == 1)
    out.put(utf8_head(co::bytes::field_get(row->name), GI_FILE_NAME_LEN - 1));
  else
    out.put("???");
}

void FileNameContents::ColListBoxSel(void*, int) { owner_->list_sel(); }

FileNameWnd::FileNameWnd(Window* parent, char* names, DialogMode mode)
    : MoraDlg(parent, kDialogId, kFileNamesTitle, 0, 6, kFileNamesHelp, kButtonOk | kButtonCancel | kButtonHelp, 0),
      heading_(this, ResID(4023)),
      numberLabel_(this, ResID(4020)),
      names_(names),
      list_(this, ResID(kList)),
      contents_(this),
      field_(this, ResID(kField), kFieldNoBlank, nullptr, 1),
      number_(this, ResID(kNumber)),
      mode_(mode),
      fieldLabel_(this, ResID(4022)) {
  UI_TRACE("FileNameWnd constructor");
  UI_TRC(3, "FileNameWnd", "Dialog Mode = %d", mode_);
  UI_TRC(3, "FileNameWnd", "Mode Display = %d", display() ? 1 : 0);
  _build();
  if (display()) hide_cancel();
  update_->Disable();
  list_.SetContents(&contents_);
  for (unsigned n = 1; n < GI_FILE_NAMES; ++n) {
    rows_[n - 1].number = static_cast<uint16_t>(n);
    std::memcpy(rows_[n - 1].name, names_ + n * GI_FILE_NAME_LEN, GI_FILE_NAME_LEN);
    rows_[n - 1].name[kFileNameChars] = '\0';
    contents_.AddItem(&rows_[n - 1]);
  }
  field_.edit()->SetTextLimit(kFileNameChars);
  list_.Show(0);
  enable_editing(false);
}

FileNameWnd::~FileNameWnd() {
  UI_TRACE("FileNameWnd destructor");
  list_.SetContents(nullptr);
}

void FileNameWnd::_build() {
  UI_TRACE("FileNameWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const corbel::Size cell = g->defaultCellSize();
  heading_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6177), none);
  list_._setPositionAndStyle(g, 2, 3, 1, 6, ResID(kList), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{15 * cell.width, 7 * cell.height});
  numberLabel_._setPositionAndStyle(g, 4, 3, 1, 1, ResID(6176), none);
  number_._setPositionAndStyle(g, 6, 3, 1, 1, ResID(kNumber), none);
  fieldLabel_._setPositionAndStyle(g, 4, 5, 1, 1, ResID(6162), none);
  field_._setPositionAndStyle(g, 4, 6, 3, 1, ResID(0), none);
  update_ = std::make_unique<PushButton>(this, ResID(kUpdate));
  update_->_setPositionAndStyle(g, 4, 8, 1, 1, ResID(kUpdate), none);
  g->setColumnWidth(2, 15 * cell.width);
  g->setColumnWidth(7, cell.width);
  g->setRowHeight(9, cell.height);
  add_enter_button({field_.edit()});
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&heading_, &numberLabel_, &number_, &fieldLabel_}) t->_migrate(canvas, at);
  list_._migrate(canvas, at);
  field_._migrate(canvas, at);
  update_->_migrate(canvas, at, 1);
  _tidyUp();
  hide_enter_button();
}

void FileNameWnd::enable_editing(bool on) {
  for (Control* c : {static_cast<Control*>(field_.edit()), static_cast<Control*>(&fieldLabel_),
                     static_cast<Control*>(update_.get())})
    on ? c->Enable() : c->Disable();
}

void FileNameWnd::list_sel() {
  UI_TRC(3, "FileNameWnd::list_sel", "Dialog Mode = %d", mode_);
  UI_TRC(3, "FileNameWnd::list_sel", "Mode Display = %d", display() ? 1 : 0);
  const auto* row = static_cast<const FileNameRow*>(contents_.GetFirstSelected());
  if (contents_.GetNoSelected() == 1 && !display()) {
    enable_editing(true);
    field_.edit()->SetText(row->name);
    number_.SetText(std::to_string(row->number).c_str());
    return;
  }
  UI_TRC(3, "FileNameWnd::list_sel", "Disabling ...");
  enable_editing(false);
  field_.edit()->SetText("");
}

void FileNameWnd::EditChange(ControlEvt event) {
  if (event.GetControlID() == kField) {
    if (field_.edit()->GetTextLen() == 0 && contents_.GetNoSelected() == 0)
      update_->Disable();
    else
      display() ? update_->Disable() : update_->Enable();
  }
  MoraDlg::EditChange(event);
}

void FileNameWnd::update() {
  auto* row = static_cast<FileNameRow*>(contents_.GetFirstSelected());
  if (row == nullptr) return;
  std::memset(row->name, 0, sizeof row->name);
  field_.edit()->GetText(row->name, kFileNameChars + 1);
  field_.edit()->SetText("");
  number_.SetText("");
  enable_editing(false);
  contents_.DeSelectItem(row);
  contents_.UpdateList();
}

void FileNameWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("FileNameWnd::ButtonClick");
  switch (event.GetControlID()) {
    case kFileNamesEnter:
      if (field_.edit()->GetTextLen() != 0 || contents_.GetNoSelected() != 0) {
        update();
        return;
      }
      [[fallthrough]];
    case kFileNamesOk:
      for (unsigned n = 1; n < GI_FILE_NAMES; ++n) {
        UI_TRC(3, "FileNameWnd", "Files = %s", rows_[n - 1].name);
        std::memcpy(names_ + n * GI_FILE_NAME_LEN, rows_[n - 1].name, GI_FILE_NAME_LEN);
      }
      break;
    case kUpdate: update(); return;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}
