// The corequisite order dialog (1028): the order in which the change files
// of a corequisite install are installed. The first of the list becomes the
// change file of the request, the others travel with it as its
// corequisites. It opens on the default install order, which groups the
// refresh, fix and update change files of one product; Up and Down move the
// current entry; OK replaces the caller's list, Cancel leaves it.
//
// Invariants: (1) the working list is packed from slot 0, and list box
// position i shows its slot i; (2) it holds every name of the caller's list
// (a name without a REF, FIX or UPD token comes after the grouped ones, in
// its slot order).
#pragma once
#include <string>
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/request_dialogs/mrxgicin.h"

// The slots of `names` (dotted, "" for an empty slot) in the default
// install order.
std::vector<int> default_install_order(const std::vector<std::string>& names);

class InstReorderWnd : public MoraDlg {
 public:
  static constexpr unsigned kDialogId = 1028, kList = 4249, kUp = 4438, kDown = 4439;

  InstReorderWnd(Window* parent, CoreqList* coreqs);
  ~InstReorderWnd() override;
  // Moves the current entry by one place up (negative) or down; the place
  // it went to.
  int MoveListItem(int direction);
  void UpdateGreying();

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  void _build() override;

  ListBox list_;
  PushButton up_, down_;
  CoreqList* coreqs_;
  CoreqList work_{};
};
