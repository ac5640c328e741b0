// The delete and erase dialogs (1042): a list of the rows the administrator
// chose in the opening window, every line selected at opening; OK acts on
// the lines still selected.
//
//   RequestListDlg  the list itself ("Objects "); also the read-only plan
//                   warning (7321) and erase failures (7199) lists
//   DelReqDlg       the request window's rows: "&Delete..." (6208) sends one
//                   delete block per row at the scope of the window's list
//                   level (0, 4, 5); "&Erase..." (6887) one purge block per
//                   row, 0x2002 (the request is gone already) counting as done
//   DelPlnDlg       the selected entries of a plan: one block per entry at
//                   scope 1, the opened request's entry name put back after
//   DelDomDlg       the selected domains of a request: one block, scope 2
//   DelTarDlg       the selected targets of a request: one block, scope 3
//
// Invariants:
//   1. DelReqDlg keeps its own copies of the rows it lists: the request
//      window's timed re-read may free and replace its rows while the
//      dialog is up, and the rows acted on stay those the dialog listed.
//      Only a copied plan row is written (its empty entry name and
//      destination become the "*" defaults the plan's entries are read
//      with); OK ends in a re-read of the window's list anyway.
//      The open dialogs' three borrow their opener's rows: their openers
//      re-read nothing while they are up.
//   2. Between the calls of a DelReqDlg run the dialog yields
//      (co_yield_control), which refreshes nothing.
//   3. Every failed delete block is told, in one failures dialog after the
//      run (the request id and what the server answered), besides the box
//      3539 once when the scheduler is not started.
#pragma once
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbreq.h"

class RequestEntries;
class RequestWnd;

class RequestListDlg : public MoraDlg {
 public:
  static constexpr unsigned kFailuresTitle = 7199, kPlanWarningTitle = 7321, kDeleteTitle = 7176, kEraseTitle = 7317;

  RequestListDlg(Window* parent, unsigned int title_id, unsigned short help_count, HELP_TABLE_ENTRY* help_table,
                 int read_only);
  ~RequestListDlg() override;
  void _build() override;
  void add_line(const char* text);

 protected:
  void ListBoxSel(ControlEvt event) override;
  // The indexes of the selected lines, in list order.
  std::vector<int> selected_lines();
  void select_all();

  FixedText label;
  MultiSelListBox list;
};

// The request window's rows, deleted or erased (`mode` 6208 delete, any
// other erase).
class DelReqDlg : public RequestListDlg {
 public:
  DelReqDlg(RequestWnd* owner, RequestEntries* list, int mode);
  ~DelReqDlg() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  // False when the plan row's warning was cancelled.
  bool confirm(req_entry& row);
  // `chosen` points into `rows`.
  void do_delete(std::vector<req_entry*>& chosen, std::vector<std::string>& failures, int* scheduler_down);
  void purge(req_entry& row, std::vector<std::string>& failures);

  RequestWnd* owner;
  short row_count = 0;
  // Line i shows rows[i], copied when the dialog opened.
  std::vector<req_entry> rows;
  int mode;
};

// What the open dialogs' delete dialogs share: the opener, its request and
// the borrowed rows, and the run that reports each failed block.
class DelEntriesDlg : public RequestListDlg {
 public:
  ~DelEntriesDlg() override;

 protected:
  DelEntriesDlg(Window* owner, req_entry* request, std::vector<void*> rows);
  void ButtonClick(ControlEvt event) override;
  // Sends the blocks of the chosen rows; each failed block's text goes
  // into `failures`.
  virtual void do_delete(std::vector<void*>& chosen, std::vector<std::string>& failures, int* scheduler_down) = 0;
  // One block of `n` items at `scope`; a failure is added to `failures`.
  void send(void** items, unsigned short scope, unsigned short n, std::vector<std::string>& failures,
            int* scheduler_down);
  std::string request_text() const;

  Window* owner;
  short row_count = 0;
  req_entry* request;
  std::vector<void*> rows;
};

class DelPlnDlg : public DelEntriesDlg {
 public:
  DelPlnDlg(Window* owner, req_entry* request, std::vector<req_planentry*> entries);

 private:
  void do_delete(std::vector<void*>& chosen, std::vector<std::string>& failures, int* scheduler_down) override;
};

class DelDomDlg : public DelEntriesDlg {
 public:
  DelDomDlg(Window* owner, req_entry* request, std::vector<req_domain*> domains);

 private:
  void do_delete(std::vector<void*>& chosen, std::vector<std::string>& failures, int* scheduler_down) override;
};

class DelTarDlg : public DelEntriesDlg {
 public:
  DelTarDlg(Window* owner, req_entry* request, std::vector<target_entry*> targets);

 private:
  void do_delete(std::vector<void*>& chosen, std::vector<std::string>& failures, int* scheduler_down) override;
};

// The failed blocks of a delete run listed in one read-only failures
// dialog ("request id: reason" each), and 3539 once when the scheduler is
// not started; nothing when all went through.
void show_delete_outcome(Window* parent, const std::vector<std::string>& failures, int scheduler_down);
