// The plan editor (PlanDlg, 1301 "Define plan", 1303 "Display plan" in
// display mode): a plan's own fields (global name, description, data
// access key, recursion, error severity) and its ordered entries, which it
// saves as a profile, builds into a local plan file, catalogues and sends
// to the server, or in an update rewrites on the server.
//
// DialogMode: 0 a new plan, 1 the update of a catalogued plan, 2 a plan
// from a profile, an imported plan file or another plan, 3 display only,
// 5 a generated plan.
//
// OK by the boxes (outside DialogMode 1 and 3; the action value is Catalog
// 4 + Build 2 + Send 1):
//   2, 6  the plan file built on the local disk (uc_write_pln_local), then
//         for 6 the catalog entry alone (rbapi_write_cat)
//   4     the catalog entry alone; a 5 becomes 4 when the import file is
//         where the server keeps the plan (the GUI on the server machine)
//   5     the plan of the imported plan file catalogued and sent, as 7
//   7     built, catalogued and sent at the server (uc_write_pln)
// DialogMode 1 rewrites the catalogued plan (uc_write_pln, replace).
// Every check (the global name, the entry count, the entries' dates
// against the recursion) runs before anything is written or built, so a
// refusal leaves the disk and the server as they were.
//
// The data access key list holds "NONE" and the user's keys in bit order;
// a plan's key that the user does not hold is shown by its own name and
// kept, so that a save never changes a key the user did not touch (the
// server decides whether the user may write the plan).
//
// Invariants:
//   1. The plan record is the creator's: entry edits change its list at
//      once, its own fields only through get_plan_data (Profile... and OK).
//   2. The saving actions are enabled exactly while no disable flag is set
//      (1: the global name is empty, 4: the list was never filled).
//   3. keys_ holds the mask of the key list's item i.
// Everything runs on the catalog window's one GUI thread, modally.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_plan.h"
#include "ui/cmdialogs/mrxgidak.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/common/moraprog.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"

class SubrequestsEntries;

inline constexpr DialogMode kPlanCreate = 0, kPlanModify = 1, kPlanCopy = 2, kPlanGenerated = 5;

// The steps that the progress function hands on.
ProgressSteps& gi_plan_steps();

// A progress indicator over `owner`, titled `title`, that the plan
// library's calls move while it stands (one at a time).
class PlanProgress : public FollowedProgress {
 public:
  template <class Owner>
  PlanProgress(Owner* owner, unsigned title) : FollowedProgress(owner, gi_plan_steps(), title, kHelp) {}

 private:
  static constexpr unsigned kHelp = 2269;
};
void gi_plan_progress_step(void* ctx, uint32_t step, uint16_t value);

class PlanDlg : public MoraDlg {
 public:
  static constexpr unsigned kName = 4222, kDescription = 4075, kKey = 5522, kList = 5579, kTitleBar = 4430,
                            kNoRecursion = 6002, kByDay = 6003, kByInterval = 6004, kSeverity = 5587,
                            kBuild = 4069, kCatalog = 4077, kSend = 4079, kAdd = 4104, kUp = 4438, kDown = 4439,
                            kDelete = 4047, kChange = 5580, kCopy = 5583, kView = 5581, kProfile = 4234;
  static constexpr unsigned short kDefineId = 1301, kDisplayId = 1303;

  // `import_file` the plan file read in open mode 3 (not owned), else null;
  // the open mode decides only the initial global name (empty for 2).
  PlanDlg(Window* parent, pln_summary* plan, DialogMode mode, const char* import_file, int open_mode);
  ~PlanDlg() override;
  void _build() override;

  // 0 when the fields are in the plan record, else the refusal's code (told).
  uint16_t get_plan_data();
  void grey_send_check();
  void enable_actions();
  void disable_actions();
  void refresh_list();
  void set_list_buttons();
  // 1 when the list shows at least one entry.
  int is_plan_data(const pln_summary*) const;
  // The library's question when the server holds the plan already: 1
  // replaces it. `dialog` is the PlanDlg.
  static int exists_cb(CO_CTX ctx, void* dialog);
  // The plan the editor works on (its entries are what an entry's id and
  // condition are checked against).
  pln_summary* plan() const { return plan_; }
  // The id of the entry selected in the list; empty when none is.
  std::string selected_entry_id() const;

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  bool editable() const { return mode_ != kDisplayMode; }
  void place();
  void set_recursion(uint16_t type);
  void change_flags(uint16_t set, uint16_t clear);
  DC_LIST_ELEMENT* selected_element() const;
  // The plan-entry dialog over `entry` (1302 or 1304, its title); true when
  // it ended with OK.
  bool open_entry_dialog(unsigned dialog_id, unsigned title, pln_entry_info* entry, DialogMode mode);
  void add_entry();
  void change_entry();
  void copy_entry();
  void view_entry();
  void delete_entry();
  void move_entry(bool up);
  void write_profile();
  // OK's steps; each false keeps the dialog open.
  bool ok();
  bool recursion_check();
  bool update_plan();
  bool save_plan();
  bool build_local();
  bool write_catalog();
  // Catalogues, writes and sends the plan at the server (`replace`: the
  // catalogued entry rewritten).
  bool store_at_server(bool replace);
  // The end of a save: the dialog closes on 0; otherwise told (unless
  // `shown`) and the focus back on the global name.
  bool finish(uint16_t rc, bool shown);
  // A file chosen in the file dialog titled `title` for writing: false when
  // the user stops; `ask` the question when it exists.
  bool choose_file(unsigned title, unsigned ask, char* name, bool focus_on_decline);
  void focus_name_after(uint16_t rc);

  pln_summary* plan_;
  DialogMode mode_;
  const char* importFile_;
  std::string initialName_;
  uint16_t recursion_ = 0;
  uint16_t timeReference_ = 1;
  uint16_t disableFlags_ = 0;
  std::string selectedId_;
  // A table that could not be read gives no items and a save stores 0,
  // without a box; a key without a name is not offered.
  DataKeyChoice keys_{DataKeyChoice::Style{false, true}};

  std::vector<std::unique_ptr<FixedText>> labels_;
  MoraEntryField name_;
  ModeSingleLineEdit description_;
  MoraCombo key_, severity_;
  FixedText titleBar_;
  RadioButton noRecursion_, byDay_, byInterval_;
  std::unique_ptr<ChoiceListBox> severities_;
  std::unique_ptr<CheckBox> build_, catalog_, send_;
  std::vector<std::unique_ptr<PushButton>> entryButtons_;
  PushButton* profile_ = nullptr;
  std::unique_ptr<SingleSelMultiColumnListBox> list_;
  std::unique_ptr<SubrequestsEntries> entries_;
};
