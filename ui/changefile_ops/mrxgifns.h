// The file-name list (1376, "More Local File Names"): the further local
// names of a file definition. The caller keeps eight names of
// GI_FILE_NAME_LEN bytes; name 0 is the main one, which the caller's own
// dialog edits, so this dialog shows names 1 to 7 as seven numbered rows
// and lets one row at a time be changed: select a row, edit the field
// (5511, no blanks, no tabs, at most 255 characters), Update (4040).
//
// The dialog works on its rows; OK writes rows 1 to 7 back into the
// caller's names 1 to 7, Cancel and the close box write nothing. Name 0 is
// never read nor written. In display mode (3) the field and Update stay
// disabled, Cancel is hidden and OK writes the names back unchanged.
//
// Enter (the hidden button 4437) acts as Update while the field holds text
// or a row is selected, and as OK otherwise.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/common/mrxcvrows.h"
#include "ui/framework/mrxcvctl.h"

inline constexpr unsigned GI_FILE_NAMES = 8, GI_FILE_NAME_LEN = 256;

class FileNameWnd;

// One row of the list: its number (1 to 7) and its name.
struct FileNameRow {
  uint16_t number;
  char name[GI_FILE_NAME_LEN];
};

// The rows of the list: number and name.
class FileNameContents : public ContentsList {
 public:
  explicit FileNameContents(FileNameWnd* owner);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  FileNameWnd* owner_;
};

class FileNameWnd : public MoraDlg {
 public:
  static constexpr unsigned kDialogId = 1376, kList = 5508, kNumber = 5510, kField = 5511, kUpdate = 4040;

  // Over `names`, GI_FILE_NAMES names of GI_FILE_NAME_LEN bytes each.
  FileNameWnd(Window* parent, char* names, DialogMode mode);
  ~FileNameWnd() override;

  // The list's selection changed.
  void list_sel();
  const FileNameRow* Rows() const { return rows_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  void _build() override;
  void update();
  bool display() const { return mode_ == kDisplayMode; }
  // The field, its label and Update enabled or disabled together.
  void enable_editing(bool on);

  FixedText heading_, numberLabel_;
  FileNameRow rows_[GI_FILE_NAMES]{};
  char* names_;
  SingleSelMultiColumnListBox list_;
  FileNameContents contents_;
  MoraEntryField field_;
  FixedText number_;
  std::unique_ptr<PushButton> update_;
  DialogMode mode_;
  FixedText fieldLabel_;
};
