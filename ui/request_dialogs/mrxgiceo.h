// The execute options dialog (1031, "Parameters"): the parameters of the
// programs of a set of change files, one exe_parms record each. The list
// (4249, single selection, titled by 4430: "Files", "Parameters") shows
// the records marked `selected`; the field 4065 edits the current row's
// parameters, at most 253 characters.
//
// The dialog works on a working copy of the caller's records: choosing
// another row keeps the field's edit in the row left, "&Accept" (4057)
// keeps it too, "&Undo" (4435) puts the row's text back into the field,
// OK writes the whole working copy (the field's edit of the current row
// included) over the caller's records, and every other ending drops it.
//
// Invariant: current_ is null (no row marked) or points into work_; with
// no current row the field enables neither Accept nor Undo and OK writes
// the records back as they were.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moradlg.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/framework/mrxcvctl.h"

// The most characters of a program's parameters: the block's field holds
// them with their terminator in 254 bytes.
inline constexpr unsigned kExeParmsChars = 253;

class ExecuteOptionsWnd;

// The rows of the list: a record of the working copy each.
class ExecuteParmsRows : public TitledContentsList {
 public:
  ExecuteParmsRows(ExecuteOptionsWnd* dialog, int count);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;
  void ColListBoxClk(void* item) override;

 private:
  ExecuteOptionsWnd* dialog_;
};

class ExecuteOptionsWnd : public MoraDlg {
 public:
  static constexpr unsigned kDialogId = 1031, kList = 4249, kTitleBar = 4430, kField = 4065, kAccept = 4057,
                            kUndo = 4435;
  // `count` records at `records`; the caller's records change only on OK.
  ExecuteOptionsWnd(Window* parent, short count, exe_parms* records);
  ~ExecuteOptionsWnd() override;

  // A row chosen (`open`: double-clicked, the focus goes to the field).
  void row_selected(exe_parms* row, bool open);
  const exe_parms* Current() const { return current_; }
  const exe_parms* WorkingCopy() const { return work_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  void _build() override;
  // The field's text into the current row, the list shown again.
  void keep_edit();
  bool edited();

  FixedText label_;
  SingleSelMultiColumnListBox list_;
  FixedText title_;
  ExecuteParmsRows rows_;
  short count_;
  exe_parms* work_ = nullptr;
  exe_parms* records_;
  exe_parms* current_ = nullptr;
  SingleLineEdit field_;
  PushButton* accept_ = nullptr;
  PushButton* undo_ = nullptr;
};
