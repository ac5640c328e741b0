// The global name of a change file typed piece by piece (PrepGFNEntryWnd,
// "New Global File Name", frame 217): the component, the kind (refresh,
// update or fix), its level or levels and a version, built into the
// dotted name <component>.<REF|UPD|FIX>.<parts...>, converted and checked
// by the server, and handed back in the internal form.
//
// Invariants:
// 1. The caller's dc_glob is written only after a successful build; a
//    refusal (box under title 3115) leaves it and keeps the dialog open.
// 2. Changing the kind empties both level fields; Refresh hides the first.
// 3. Whatever ends the dialog, a non-empty component joins the process's
//    recent component names (record 3327), through the combo box.
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/glob.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/framework/mrxcvctl.h"

class PrepGFNEntryWnd : public MoraDlg {
 public:
  PrepGFNEntryWnd(Window* parent, dc_glob* result);
  ~PrepGFNEntryWnd() override;
  void _build() override;
  void handle_radio(int id);

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  // OK: the checks in order, then the build; false (box shown) on a refusal.
  bool accept();

  FixedText componentLabel_, kindLabel_, versionLabel_;
  dc_glob* result_;
  uint16_t kind_ = 0;
  std::string levelText_, oldLevelText_, newLevelText_, problemText_;
  FixedText firstLabel_, secondLabel_;
  SuggestCombo component_;
  RadioButton refresh_, update_, fix_;
  MoraEntryField version_, first_, second_;
  HELP_TABLE_ENTRY help_[10];
};
