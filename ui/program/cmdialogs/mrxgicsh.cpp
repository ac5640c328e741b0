// The base of the dialogs that act on chosen change files (mrxgicsh.h).
#include "ui/catalog/mrxgicsh.h"

#include "mora/co/memory.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"

namespace {

constexpr unsigned kIdsCatalog = 3115, kIdsNoFiles = 3244;

}  // namespace

// The action button is created in the initialiser list, so it already exists when the body makes
// it the focus control.
FilesDlg::FilesDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned short helpEntries,
                   HELP_TABLE_ENTRY* helpTable)
    : MoraDlg(parent, static_cast<unsigned short>(dialogId), static_cast<unsigned short>(titleId), 0, helpEntries,
              helpTable, kButtonClose | kButtonHelp, 0),
      fileList_(this, ResID(kFileList)),
      action_(_addPushButton(ResID(kActionButton), 0, 1)) {
  UI_TRACE("FilesDlg constructor");
  _setFocusControl(action_);
}

FilesDlg::~FilesDlg() {
  UI_TRACE("FilesDlg destructor");
  if (files_ != nullptr) co_free_int(tws, files_, "FilesDlg");
}

// Ownership of the array passes to the dialog, and the array held before is freed first, so a
// caller must not hand back the one from Files().
void FilesDlg::SetFiles(GI_CATALOG_ENTRY* files, short* count) {
  UI_TRACE("FilesDlg::SetFiles");
  if (files_ != nullptr) co_free_int(tws, files_, "FilesDlg");
  files_ = files;
  count_ = *count;
  fileList_.Clear();
  for (short i = 0; i < count_; ++i) fileList_.AddString(files_[i].name, -1);
  // Rows are selected in a second pass, once all of them are in the list.
  for (short i = 0; i < count_; ++i) fileList_.ChangeSelected(i, 1);
  if (count_ > 0)
    action_->Enable();
  else
    action_->Disable();
}

void FilesDlg::SetCatFiles(CatalogWnd* window) {
  UI_TRACE("FilesDlg::SetCatFiles");
  GI_CATALOG_ENTRY* files = nullptr;
  short count = 0;
  // A failure or an empty selection leaves the list and its array as they were; an array handed
  // back all the same is freed here, since SetFiles will not take it.
  if (window->get_selections(&files, &count) != 0 || count == 0) {
    UI_TRC(3, "FilesDlg::SetCatFiles", "bad get_selections, size = %d", count);
    if (files != nullptr) co_free_int(tws, files, "catalog_sel");
    return;
  }
  SetFiles(files, &count);
}

void FilesDlg::start_cat() { UI_TRC(3, "FilesDlg::start_cat", "Base virtual function called"); }
void FilesDlg::process_cat(GI_CATALOG_ENTRY*) { UI_TRC(3, "FilesDlg::process_cat", "Base virtual function called"); }
void FilesDlg::end_cat() { UI_TRC(3, "FilesDlg::end_cat", "Base virtual function called"); }

void FilesDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("FilesDlg::ButtonClick");
  if (event.GetControlID() != kActionButton) {
    MoraDlg::ButtonClick(event);
    return;
  }
  if (fileList_.GetNoSelected() == 0) {
    MoraInfoBox(this, kIdsCatalog, kIdsNoFiles);
    return;
  }
  start_cat();
  // A row number doubles as an index into files_, which holds only while the list keeps the order
  // in which SetFiles added the names. The walk ends at the first index outside 0 to count_ - 1.
  for (int i = fileList_.GetFirstSelected(); i >= 0 && i < count_; i = fileList_.GetNextSelected())
    process_cat(&files_[i]);
  end_cat();
}

// Keeps the button in step with the selection, so deselecting the last row disables it and
// selecting one enables it again.
void FilesDlg::ListBoxSel(ControlEvt event) {
  UI_TRACE("FilesDlg::ListBoxSel");
  if (fileList_.GetNoSelected() > 0)
    action_->Enable();
  else
    action_->Disable();
  MoraDlg::ListBoxSel(event);
}
