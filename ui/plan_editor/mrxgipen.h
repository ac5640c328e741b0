// The plan-entry dialog (PlanEntryDlg): one entry of a plan added (mode 0),
// changed (1), copied (2) or viewed (3, dialog 1304: read-only, OK and
// Help only). It edits a working copy of the caller's pln_entry_info and
// copies it over the caller's record only when OK finds the entry complete.
//
// What the dialog holds for the entry: the id (5589, letters, digits and
// "$", 15 characters, read-only in Change and View), the function
// (FunctionCombo 5592 over the 18 codes of mrxgiple.h), the object (5568:
// a global name, or a local file for the file functions), the targets
// (4381, chosen with Select... 5599: one for the retrieves, at most 16
// otherwise), the execution window (not before 5574, not after 5573, each
// "None" or a time chosen with its Schedule... in ScheduleWithNone) and
// the condition on earlier entries (5596, Edit... 5582). Options... (4133)
// opens the function's own option dialog over the dialog's option areas,
// which a function change resets to that function's defaults.
//
// OK, in this order, each refusal a box that leaves the dialog open and
// the plan as it was:
//   1. the id (Add, Copy): unique in the plan; "$" only first
//   2. the targets: for a retrieve one target, not a group, which becomes
//      the origin and the workstation the destination (none: the only
//      target of filter mode 8, else the connected server); for the other
//      functions "$(TARGETLIST)" when none is chosen
//   3. the window: "None" stays "None"; under recursion by day only the
//      time of day; a not-before later than the not-after is refused when
//      the user chose it here, else the not-after moves to the day after
//   4. the condition, checked against the earlier entries
//   5. the function's record (request type, flags, object, options; the
//      install driver's vector item of 12 bytes; the corequisites of an
//      install with corequisites, at least one)
// Only then is the entry written, and the entries its condition names
// record it as their dependent (an emptied condition in Change takes it
// out of the earlier entries' lists): a refused or cancelled entry leaves
// every other entry as it was.
//
// The two time-reference boxes have no place on the dialog: the entry
// keeps the time reference the plan editor passes.
//
// Edit... opens the condition editor (mrxgipce.h) over the entries before
// this one and appends what it composes to the condition field, with one
// blank after it; a text that would not fit leaves the field as it was.
// The transfer functions' Options... open their dialogs of mrxgipsr.h over
// the entry's fetch_store_req (its origin target included).
//
// Everything runs on the GUI thread, modally over the plan editor.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mora/uc/uc_plan.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/common/morasch.h"
#include "ui/common/morasdsp.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/common/mrxcvrows.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"
#include "ui/requests/gi_rbtrg.h"

class PlanDlg;
class PlanEntryDlg;

// The plan-entry function codes (mrxgiple.h) by name.
enum PlanEntryFunction : int {
  kPleInstall = 0, kPleInstallCoreqs = 1, kPleSend = 2, kPleRetrieve = 3, kPleDelete = 4, kPleUninstall = 5,
  kPleRemove = 6, kPleActivate = 7, kPleAuthorize = 8, kPleUnauthorize = 9, kPleAccept = 10, kPleExecute = 11,
  kPleRetrieveFile = 12, kPleSendFile = 13, kPleDeleteFile = 14, kPleExecuteFile = 15, kPleVerify = 16,
  kPleInventory = 17
};

// The function list: a choice of the dialog's function-change steps each
// time the selection moves to another function (the same one again does
// nothing, so the options the user set stay).
class FunctionCombo : public MoraCombo {
 public:
  FunctionCombo(PlanEntryDlg* owner, unsigned id, ComboStyle style, DialogMode mode);
  void ComboBoxSel();

 private:
  PlanEntryDlg* owner_;
  int last_ = 100;
};

// The schedule dialog of the two Schedule... buttons: "None" or a specific
// time (from 1993); under recursion by day the time of day only.
class ScheduleWithNone : public ScheduleWithSpecial {
 public:
  static constexpr unsigned kNotBefore = 7039, kNotAfter = 7040;
  ScheduleWithNone(Window* parent, unsigned dialog_title, unsigned error_title, sched_time* time,
                   uint16_t recursion);
};

// The rows of the target list: name, type, description of each record.
class PlanEntryTargets : public ContentsList {
 public:
  PlanEntryTargets();
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void*, int) override {}
};

class PlanEntryDlg : public MoraDlg {
 public:
  static constexpr unsigned short kDefineId = 1302, kDisplayId = 1304;
  static constexpr unsigned kId = 5589, kFunction = 5592, kOptions = 4133, kObject = 5568, kObjectSelect = 5593,
                            kTargets = 4381, kTargetsSelect = 5599, kNotBefore = 5574, kNotBeforeSchedule = 5591,
                            kNotAfter = 5573, kNotAfterSchedule = 5590, kCondition = 5596, kConditionEdit = 5582;

  // `record` is the caller's: written only by a successful OK.
  PlanEntryDlg(PlanDlg* editor, unsigned dialog_id, unsigned title, pln_entry_info* record, uint16_t recursion,
               uint16_t time_reference, DialogMode mode);
  ~PlanEntryDlg() override;
  void _build() override;

  // The function-change steps (FunctionCombo).
  void set_funct_defaults();
  void set_object_type();
  void set_targets_type();
  void set_widgets_funct();
  void grey_check();
  // The working record's options into the option areas.
  void get_funct_options();
  // The function's part of the working record; 4001 when complete.
  unsigned validate_options_data();
  int function() const;

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;
  void VertScroll(ScrollEvt) override {}

 private:
  bool editable() const { return mode_ != kDisplayMode; }
  bool first_entry() const;
  void place();
  void load_targets();
  void add_target(const char* name);
  void set_object_text(const std::string& text);
  void schedule(bool not_before);
  void options();
  void select_object();
  void select_targets();
  void edit_condition();
  // OK's steps; each false leaves the dialog open.
  bool ok();
  bool check_id();
  bool set_targets();
  bool set_window();
  bool check_condition();
  // The entries the condition names record this one (or, emptied in
  // Change, the earlier entries drop it); step of the write.
  void record_dependents();
  // The install driver's vector item of 12 bytes into the working record
  // when the install has a driver condition; otherwise (or, logged, when
  // there is no memory for it) the entry has no vector.
  void build_vector();

  PlanDlg* editor_;
  pln_entry_info* caller_;
  pln_entry_info work_{};
  DialogMode mode_;
  unsigned title_, dialogId_, selectionId_;
  uint16_t recursion_, timeReference_;
  int enableGreyCheck_ = 0;
  bool notBeforeChosen_ = false, notAfterChosen_ = false;

  // The target class the selection is held to (2, push targets, for the CM
  // functions, 0 for the transfers) and the CM flag that goes with it: the
  // CM functions are pushed to their targets, so the selection lists push
  // targets only.
  char fixedMode_ = 0;
  int cmFlag_ = 0;
  std::unique_ptr<TargetSequence> targets_;
  PlanEntryTargets rows_;
  unsigned short numTargets_ = 0;

  uint16_t optionWord_ = 0, installFlag_ = 0, fetchWord_ = 0;
  install_req install_{};
  uint16_t driver_[2] = {};  // the install driver's mode (action) and condition (level rule)
  dc_glob globs_[7]{};
  fetch_store_req fetch_{};
  // 1 while the entry gives its destination an altered data access key.
  uint32_t dakAltered_ = 0;
  two_words_req remove_{}, uninstall_{}, activate_{};
  initiate_req initiate_{};
  std::string objectName_;

  std::vector<std::unique_ptr<FixedText>> labels_;
  MoraEntryField id_;
  FunctionCombo function_;
  std::unique_ptr<ChoiceListBox> functions_;
  PushButton options_, objectSelect_;
  MoraEntryField object_;
  MultiColumnListBox targetList_;
  ModePushButton targetsSelect_;
  ScheduleDisplay notBefore_, notAfter_;
  ModePushButton notBeforeSchedule_, notAfterSchedule_;
  ModeSingleLineEdit condition_;
  ModePushButton conditionEdit_;
};
