// What a CID change file runs on its target (CIDMicroObjectWnd, "C/I/D
// Change file profile", frame 1101, display 1104): the install program,
// the backup, remove, accept and uninstall programs and up to eight
// maintenance systems, each with the parameters, working directory and
// (install and maintenance systems) response file that the options dialog
// (CIDMicroObjectOptionWnd, frame 1102, display 1105) edits.
//
// Invariants:
// 1. Both dialogs work on copies: the contents dialog on a working copy of
//    the caller's CID_PROFILE, the options dialog on a copy of that
//    working copy. The options dialog's OK hands its copy to the working
//    copy; only the contents dialog's OK in an editable mode hands the
//    working copy to the caller, after its checks (an install program;
//    backup, remove and accept all given or all empty).
// 2. The working copy's maint_count never exceeds CID_MAINT_MAX, whatever
//    enabled Add; entries at and beyond the count are cleared.
// 3. A program whose name is emptied keeps its parameters and working
//    directory.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/cc/cc_cid.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"

// The record's maintenance systems, as Add and Delete change them.
// Appends one named `name` with empty texts: false, and nothing written,
// for an empty name or when the record holds CID_MAINT_MAX already.
bool cid_add_maint(CID_PROFILE& profile, std::string_view name);
// Removes entry `index`, moving the later ones down and clearing the slot
// freed at the end: false when there is no such entry.
bool cid_delete_maint(CID_PROFILE& profile, int index);

// The maintenance systems' names are program names: every character
// passes, not only the letters a catalog name combo takes.
class ProgramNameCombo : public MoraCombo {
 public:
  ProgramNameCombo(DialogWindow* dialog, unsigned id, DialogMode mode) : MoraCombo(dialog, id, DropDownCombo, mode) {}
  // Filled without a choice; read-only in display mode, but a system may
  // still be picked there to show its options.
  void _migrate(corbel::Canvas* canvas, Point offset);

 protected:
  bool characterKey(corbel::Event&) override { return false; }
};

class CIDMicroObjectWnd : public MoraDlg {
 public:
  static constexpr unsigned kInstall = 4511, kBackup = 4515, kRemove = 4516, kAccept = 4517, kUninstall = 4529,
                            kMaintSys = 4524, kInstallOptions = 4513, kBackupOptions = 4520,
                            kRemoveOptions = 4521, kAcceptOptions = 4522, kUninstallOptions = 4530,
                            kMaintOptions = 4525, kAdd = 4527, kDelete = 4526;
  CIDMicroObjectWnd(Window* parent, DialogMode mode, CID_PROFILE* profile);
  ~CIDMicroObjectWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  void InitChangeFileDlg();
  void InitMaintSysCombo();
  void CheckMaintSysCombo();
  void SetButtons();
  void AddMaintSysProgram();
  void DelMaintSysProgram();
  void DisplayOptionDlg(unsigned title_id, unsigned button_id);
  // OK's checks; false keeps the dialog open (told, with the focus set).
  bool programs_valid();
  bool maint_listed(const std::string& name);

  CID_PROFILE* profile_;
  CID_PROFILE* work_ = nullptr;
  DialogMode mode_;
  std::string maintName_;
  bool addAllowed_ = false, deleteAllowed_ = false;
  FixedText installLabel_, backupLabel_, removeLabel_, acceptLabel_, uninstallLabel_, maintLabel_;
  MoraEntryField install_, backup_, remove_, accept_, uninstall_;
  ProgramNameCombo maint_;
  PushButton installOptions_, backupOptions_, removeOptions_, acceptOptions_, uninstallOptions_, maintOptions_,
      add_, delete_;
};

class CIDMicroObjectOptionWnd : public MoraDlg {
 public:
  static constexpr unsigned kName = 4538, kParameters = 4535, kWorkDir = 4536, kResponse = 4537,
                            kResponseLabel = 4534, kFind = 4539;
  CIDMicroObjectOptionWnd(Window* parent, DialogMode mode, unsigned short title_id);
  ~CIDMicroObjectOptionWnd() override;
  void _build() override;
  // Loads the texts of the program behind `button_id` (the maintenance
  // systems: the last entry named `name`) from a copy of `work`.
  void InitOptionDlg(char* name, unsigned button_id, CID_PROFILE* work, DialogMode mode);
  // Stores the fields into the copy (editable modes; a maintenance system:
  // every entry named `name`) and hands the copy to the working copy.
  void GetOptionDlgOpt(char* name);
  void show_response_row(bool shown);

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void find_response_file();

  unsigned button_ = 0;
  CID_PROFILE* work_ = nullptr;
  CID_PROFILE* copy_ = nullptr;
  DialogMode mode_;
  HELP_TABLE_ENTRY help_[9];
  ModeSingleLineEdit name_;
  FixedText parametersLabel_, workDirLabel_, responseLabel_;
  MoraEntryField parameters_, workDir_, response_;
  PushButton find_;
};
