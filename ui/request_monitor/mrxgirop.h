// The open-request dialog of a plan (1368, title 7192 "Open Plan") and the
// plan entry details dialog (1367, title 5913 "Plan Entry Details").
//
// RepOpenReqDlg lists the entries of one plan request (id, function,
// status, severity), under the request's id, name, status and severity;
// for one selected entry it shows the entry's execution window. Its
// buttons act on the selected entries:
//
//   button          id    enabled for               acts
//   Domains...      5423  one entry                 RepOpenDomDlg of the entry
//   Targets...      4003  one entry                 RepOpenTarDlg of the entry
//   Details...      6050  one entry                 RepEntryDetailsDlg of its record
//   Statistics...   5401  one entry                 PlanStatisticsDlg of its counts
//   Hold, Release   5121  every one with waiting    one block per entry (scope 1),
//                   5122  (held) domains or targets then one reload
//   Delete          4047  every one 33/65/66/129,   DelPlnDlg; its OK reloads
//                         and a control right
//   Reschedule...   5449  one entry 33 or 129, and  REQReschedule on the entry,
//                         a control right           again while its window
//                                                   conflicts (see below)
//   Refresh         4230  always                    reload, then the root record
//
// A control right is any bit of 0x23F2 of the user's rights word.
//
// The dialog works on its own copy of the request row: between actions its
// entry id is "*" (or the opener's) and its function the request's; an
// action on one entry names the entry only for its own duration.
//
// Reschedule repeats while check_exec_window finds an entry whose
// not-before lies after the not-after of a later entry its conditions
// name; Cancel of the reschedule dialog ends the repetition, and so does a
// function record that cannot be read (3291), among them one whose count
// of condition ids passes its plan block (KVXGI031E).
//
// Invariants:
//   1. Every row of the rows source is a row of `plan_` at that moment: a
//      load lets the source go before it frees the rows.
//   2. At most PlanEntries::kMaxRows rows are shown; the rest stay in
//      `plan_` and take part in the window check.
//   3. The first load of a plan submitted here reads every entry ("*" as
//      global-name mask); the filter's own mask is back once the dialog is
//      built, and every later load uses it.
//
// RepEntryDetailsDlg shows one entry read-only: request id and entry id,
// function, object, condition, status, severity and execution window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/common/moralist.h"
#include "ui/common/morasdsp.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"
#include "ui/requests/gi_rbreq.h"

class PlanSequence;
class RepOpenReqDlg;
class RequestWnd;

// Which buttons of the open-request dialog a selection enables, and
// whether the execution window is shown.
struct PlanActionStates {
  bool one, hold, release, remove, reschedule, refresh, window;
  bool operator==(const PlanActionStates&) const = default;
};
// The dialog's rule; `rights` whether the user holds a control right.
PlanActionStates plan_action_states(const std::vector<const req_planentry*>& selected, bool rights);

// The cell text of a plan entry row: id, function (12 characters), status
// (29 characters) and severity; nothing for another column.
void plan_entry_cell(TextOut& out, const req_planentry* row, int column);

// Whether entry `i` of `entries` (list order) conflicts, by its function
// record, with a later entry that its condition ids name: its not-before
// after that entry's not-after. A record whose count of condition ids
// passes its plan block (or a record too short for the block) is
// unreadable: KVXGI031E is logged and none of its ids is used.
enum class PlanEntryCheck { consistent, conflict, unreadable };
PlanEntryCheck plan_entry_check(const std::vector<const req_planentry*>& entries, size_t i,
                                std::span<const uint8_t> record);

class PlanEntries : public TitledContentsList {
 public:
  static constexpr int kMaxRows = 1024;
  explicit PlanEntries(RepOpenReqDlg* dialog);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int index) override;

 private:
  RepOpenReqDlg* dialog_;
};

class RepOpenReqDlg : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1368;
  RepOpenReqDlg(RequestWnd* window, req_entry* request, DialogMode mode);
  ~RepOpenReqDlg() override;
  void _build() override;
  void update_buttons();
  // 1 when the execution windows of the entries agree; 0 after the error
  // box, or when a function record could not be read.
  int check_exec_window();

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  enum class WindowCheck { consistent, conflict, unreadable };

  // A load of the entries; `deleted` the way after Delete (the filter
  // taken anew, every entry, no destination default, the list not shown).
  void load(bool deleted = false);
  void defaults();
  void showRequest(uint16_t status, uint16_t severity);
  std::vector<req_planentry*> selected() const;
  req_planentry* first() const;
  // Runs `action` with the copy's entry id naming `entry`.
  template <typename Action>
  void onEntry(const req_planentry* entry, Action action);
  void openDomainsOrTargets(bool domains);
  void holdOrRelease(bool hold);
  void remove();
  void reschedule();
  void refresh();
  void statistics();
  void details();
  // The function record of an entry (the zero id for none): empty when it
  // cannot be read.
  std::vector<uint8_t> functionRecord(const char* subreq);
  WindowCheck windowCheck();

  RequestWnd* window_;
  rb_filter_req* filter_;
  req_entry request_;
  std::unique_ptr<PlanSequence> plan_;
  std::unique_ptr<MultiColumnListBox> list_;
  std::unique_ptr<PlanEntries> entries_;
  FixedText idLabel_, nameLabel_, statusLabel_, severityLabel_, windowLabel_, beforeLabel_, afterLabel_;
  FixedText name_, status_, severity_, listTitle_;
  ModeSingleLineEdit id_;
  ScheduleDisplay notBefore_, notAfter_;
  PushButton domains_, targets_, hold_, release_, delete_, reschedule_, refresh_, statistics_, details_;
};

class RepEntryDetailsDlg : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1367;
  // `record` the entry's function record (GI_FUNCT_RECORD_LEN bytes).
  RepEntryDetailsDlg(RepOpenReqDlg* opener, req_planentry* entry, const uint8_t* record);
  ~RepEntryDetailsDlg() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  FixedText idLabel_, functionLabel_, objectLabel_, conditionLabel_, statusLabel_, severityLabel_, windowLabel_,
      beforeLabel_, afterLabel_;
  FixedText function_, object_, condition_, status_, severity_;
  ModeSingleLineEdit id_;
  ScheduleDisplay notBefore_, notAfter_;
};
