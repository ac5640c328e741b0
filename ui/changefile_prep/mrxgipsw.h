// The software prerequisites of a change file (PrepSWPrereqWnd, 209;
// display 211): the change files, by global name, that a target must hold
// before this one installs. Edit mode shows the prerequisites beside the
// server's catalog entries that are not prerequisites yet ("Existing
// Change Files"); Add and Remove move names between the two, New... takes a
// name typed through the global-name entry dialog (PrepGFNEntryWnd), and
// OK hands the dialog's list to the record. Display mode shows the
// prerequisites alone, disabled, and changes nothing.
//
// Invariants:
//   1. The catalog rows whose position is not -1 are exactly the items of
//      the existing list, in row order, at positions 0, 1, 2, ...; a row at
//      -1 stands in the prerequisite list instead. A removed prerequisite
//      goes back to its catalog place, not to the end.
//   2. No two entries of the dialog's list are equal in all 96 bytes; of a
//      record's entries with one global name only the last is kept.
//   3. The record is touched only by OK in edit mode; Cancel leaves it as
//      it was.
// Everything runs on the GUI thread; the catalog request is synchronous.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mora/uc/uc_record.h"
#include "ui/common/moraarr.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"

class PrepSWPrereqWnd : public MoraDlg, public mrxcv::ArrayList {
 public:
  PrepSWPrereqWnd(Window* parent, cf_summary* summary, DialogMode mode);
  ~PrepSWPrereqWnd() override;

  // Moves the selected catalog names into the prerequisite list.
  void do_add();

  short query_list_action(void* entry, int* index) override;
  int display_in_list(void* entry, short action, int index) override;
  int ok_to_delete(void* entry, int index) override;

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxClk(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;
  void _build() override;

 private:
  // One catalog entry: its place in the existing list (-1 while it is a
  // prerequisite) and its dotted global name.
  struct Row {
    int position;
    std::string name;
  };

  bool editing() const { return mode_ != kDisplayMode; }
  void _builddsp();
  void load_catalog();
  void drop_duplicates();
  void remove_selected();
  void add_named(const dc_glob& name);
  Row* row_named(const std::string& name);

  FixedText prereqLabel_;
  DialogMode mode_;
  cf_summary* summary_;
  std::vector<Row> rows_;
  MultiSelListBox prereqs_;
  std::unique_ptr<MultiSelListBox> existing_;
  std::unique_ptr<FixedText> existingLabel_;
  std::unique_ptr<PushButton> remove_, add_, new_;
};
