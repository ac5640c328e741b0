// The base of the dialogs that act on chosen change files: FilesDlg holds
// the change files handed over by the window that opened it, in a
// multiple-selection list (4249), and its action button (4380, the first
// button and the default one); pressing the button runs start_cat once,
// process_cat once per selected file in list order and end_cat once, which
// the derived dialogs give their meaning. Only the file-list form is here:
// the request dialogs' name field and target lists come with them.
//
// Everything runs on the GUI process's one thread.
#pragma once
#include <cstdint>

#include "ui/program/requests/gi_rbcat.h"
#include "ui/common/moradlg.h"
#include "ui/catalog/mrxgicat.h"
#include "ui/framework/mrxcvctl.h"

static_assert(sizeof(GI_CATALOG_ENTRY) == 420);

class FilesDlg : public MoraDlg {
 public:
  static constexpr unsigned kActionButton = 4380, kFileList = 4249;

  FilesDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned short helpEntries,
           HELP_TABLE_ENTRY* helpTable);
  ~FilesDlg() override;

  // Takes the array (task memory, freed with the dialog) and lists every
  // entry's name, all selected; `*count` stays the number kept.
  void SetFiles(GI_CATALOG_ENTRY* files, short* count);
  // The catalog window's selected entries.
  void SetCatFiles(CatalogWnd* window);

  virtual void start_cat();
  virtual void process_cat(GI_CATALOG_ENTRY* entry);
  virtual void end_cat();

  MultiSelListBox& FileList() { return fileList_; }
  PushButton* ActionButton() const { return action_; }
  short FileCount() const { return count_; }
  const GI_CATALOG_ENTRY* Files() const { return files_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

  MultiSelListBox fileList_;

 private:
  PushButton* action_;
  GI_CATALOG_ENTRY* files_ = nullptr;
  short count_ = 0;
};
