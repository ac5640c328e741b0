// The target selection dialog (1306, "Select Targets with Filter"): the
// selected targets on the left (4003), preloaded from the caller's selected
// rows, the targets its filter lists on the right (4449); Add and Remove
// move names between them, Filter... edits the filter (the targets
// window's filter dialog, through the master control) and lists again, OK
// hands the selected targets back in the caller's sequence and rows.
//
// The filter is the catalog window's own, used in place (reached through
// the master control; where the process has no catalog window, one of the
// dialog's own that lists every target): a filter the user confirms with
// Filter... stays with the catalog window, and so decides what the next
// dialogs list. The narrowing the caller asks for (server_only, push_only,
// fixed_mode) applies while the dialog is up and is taken back when it
// ends, unless the user confirmed a filter meanwhile, so that one caller's
// limits do not narrow every later dialog.
//
// Markers (`in_group` of each record): in the selected list 0 preloaded,
// 1 added, 2 removed until compress_targets_list drops it; in the filtered
// list 1 shown, 0 taken (its name is selected). Records handed back carry 0.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/mrxcvrows.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbtrg.h"

class SelTgtFilterDlg : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1306;
  static constexpr unsigned kSelected = 4003, kFiltered = 4449, kAdd = 4104, kRemove = 4055, kFilter = 5576,
                            kAllSelected = 6000, kAllFiltered = 6001;

  SelTgtFilterDlg(Window* parent, TargetSequence* out, unsigned short* outCount, unsigned short maxTargets,
                  ContentsList* callerRows, unsigned titleId, DialogMode mode, unsigned callerDialogId,
                  char fixedMode, int serverOnly, int pushOnly);
  ~SelTgtFilterDlg() override;

  void _build() override;
  unsigned short get_target_list(TargetSequence* list, unsigned short* count, rb_filter_tg* filter);
  static int get_index(TargetSequence* list, unsigned short count, const char* name);

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  void add_targets();
  void remove_targets();
  void update_lists();
  void compress_targets_list();
  void EnableDisable();
  void grey_check();
  void accept();
  void read_filtered();
  void select_all(MultiSelListBox& list, CheckBox& box, int rows);
  void narrow(int pushOnly);
  void keep_confirmed_filter();
  static TRG_GRP_INFO* copy_of(const TRG_GRP_INFO& record);

  TargetSequence* out_;
  unsigned short* outCount_;
  unsigned short maxTargets_;
  ContentsList* callerRows_;
  DialogMode mode_;
  unsigned callerDialogId_;
  char fixedMode_;
  int serverOnly_;
  // The dialog's own copy of the filter, which alone carries the caller's
  // limits; the catalog window's filter, where the process has one, takes
  // back only what the user confirms with Filter....
  rb_filter_tg ownFilter_{};
  rb_filter_tg* filter_ = &ownFilter_;
  rb_filter_tg* catalog_ = nullptr;
  TargetSequence targets_, others_;
  unsigned short numTargets_ = 0, numOthers_ = 0;
  FixedText selectedTitle_, filteredTitle_;
  MultiSelListBox selected_, filtered_;
  std::unique_ptr<PushButton> add_, remove_, filterButton_;
  CheckBox allSelected_, allFiltered_;
};
