// Plan generation: GeneratePlanWnd, the modal dialog "Generate Plan" (1332)
// in which the administrator turns one catalogued change file and one
// change-management function into a plan over the change file and all its
// prerequisites.
//
// Generate asks the server for the prerequisite chain ('GP') and for a plan
// name of its own ('GG', from "GENERATED.PLAN"), builds a template plan of
// one entry (the function) or two (a send of the files first), and has the
// plan library expand the template over the chain into the generated plan.
// A step that fails shows its message and leaves the dialog open; so does a
// refused plan name (the plain "GENERATED.PLAN" could clash with a plan the
// server holds). The template is emptied before each Generate, so that a
// second Generate after a failed one builds the same plan as a first.
//
// Cells (column, row, columns, rows): labels 4022 (2,2), 4023 (2,4, 2),
// 4024 (2,12, 2), 4025 (2,13), 4026 (2,14); the global name 4074 (3,2, 3),
// the functions 6028 (2,5, 2, 4), Options 4133 (5,5), "Files should be
// sent" 6030 (5,7, 2), "Alter destination DAK" 5583 (2,10, 2), the key
// choice 5522 (4,10, 2), the not-before and not-after displays 5573
// (3,13) and 5574 (3,14), Scheduling 4250 (5,13). Compression 4088 is the
// second button of the button row.
//
// Template entry fields written (offsets of the 6348-byte request record):
// 16 and 28 all bits set; the name of the function's slot (822 send, 910
// change file, 988 delete) with its kind (1 for a send, 2 else; 4 unused);
// 1176 and 1184 the execution window; 1204 request flags (bit 4 with a
// window, 1 for a send); 1208 the function code; 1210 the install flag;
// 1212 the function's options; 6092 the vector length (12 with an
// install-driver vector); 6096 the option flags.
#pragma once
#include <cstdint>
#include <string>

#include "mora/db/db_user.h"
#include "mora/uc/uc_plan.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/morasdsp.h"

class CatalogWnd;

// The functions' GUI codes, in list order.
inline constexpr uint16_t GP_INSTALL = 1, GP_REMOVE = 2, GP_ACCEPT = 3, GP_DELETE = 8, GP_SEND = 0x80,
                          GP_AUTHORIZE = 0x41, GP_UNAUTHORIZE = 0x42;

// The install options' defaults: the words at 456 to 470, then 476 and 478.
inline constexpr uint16_t GP_INSTALL_WORDS[8] = {0x20, 0x20, 0x10, 0x10, 0x30, 0x20, 0x20, 0x10};
inline constexpr uint16_t GP_INSTALL_FORCE = 0x30, GP_INSTALL_JFS = 0xFF;

class GeneratePlanWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1332;
  // Both plans empty; the caller frees their entries once done.
  GeneratePlanWnd(Window* parent, const dc_glob* change_file, pln_summary* template_plan,
                  pln_summary* generated_plan);
  ~GeneratePlanWnd() override;

  void _build() override;
  // The option defaults of the selected function.
  void set_funct_default();
  // Fills one plan entry for `function` (a GUI code) from the dialog.
  void validate_options(pln_entry_info* entry, uint16_t function);

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

  // The GUI code of the selected function, or 0.
  uint16_t selected_function();
  // Generate: true when the generated plan is there.
  bool generate();

  CheckBox sendFiles_, alterDak_;
  MoraCombo keyChoice_;
  ListBox functions_;
  ScheduleDisplay notBefore_, notAfter_;
  install_req installOptions_{};
  uint16_t installWord_ = 0;
  uint16_t installDriver_[2] = {};
  uint16_t targetTime_ = 1;

 private:
  // A template entry for `function` appended to the template plan: 0, or
  // the code of the list.
  uint16_t add_template_entry(uint16_t function);
  // "Scheduling...": the plan entries' execution window and target time.
  void schedule();
  // "Options..." of an install: the entry's install options.
  void install_options();
  // Asks the server for a free plan name beginning with "GENERATED.PLAN".
  uint16_t plan_name(dc_glob* name);

  FixedText globalLabel_, functionsLabel_, executionLabel_, notBeforeLabel_, notAfterLabel_;
  MoraEntryField name_;
  PushButton options_, scheduling_;
  PushButton* compression_ = nullptr;
  pln_summary* template_;
  pln_summary* generated_;
  ak_table keys_{};
  uint16_t optionFlags_ = 0;
  uint16_t sendWord_ = 0;
  int32_t holdExec_ = 0, priority_ = 0;
  fetch_store_req sendOptions_{};
  two_words_req removeOptions_{};
  sched_time notBeforeTime_{}, notAfterTime_{};
  dc_glob objectName_{};
  std::string dotted_;
  uint16_t lastFunction_ = GP_INSTALL;
};

// The catalog window's plan generation (6904) for its first selected entry:
// the generated plan is catalogued and stored on the server.
void catalog_generate_plan(CatalogWnd& window, unsigned int id);
