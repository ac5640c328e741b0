// The open-target dialog (1370, title 7195 "Addressed Targets"): the
// targets one request (or one plan entry, or one domain of it) is addressed
// to, each with its domain, function, status and severity; above them the
// request id, its SNA correlator and its status and severity. Hold, release
// and restart act on the selected targets (scope 3) and read the list
// again; Details opens the target details dialog for the first selected
// row; Refresh reads the list and the status again.
//
// RepOpenListDlg holds what this dialog and the open-domain dialog
// (mrxgirod.h) share; each names its rows, its scope and its extra fields.
//
// The dialog works on its own copy of the request row. Its defaults hold
// for its whole life: an empty sub-request and an empty destination are
// "*" (Details empties a "*" sub-request until the next read of the list).
//
// Invariants:
//   1. The rows belong to `rows_`; the rows source only points at them,
//      and every read of the list lets the source go before it frees them.
//   2. Restart stays hidden for the dialog's life when the row names a
//      sub-request of a request submitted on this server.
//   3. A function record that cannot be read leaves the dialog laid out
//      with empty fields and an empty list: OK still ends it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/common/moralist.h"
#include "ui/common/morasdsp.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"
#include "ui/requests/gi_rbreq.h"

class RequestWnd;

// A drill-down dialog's key field that reads "*" stands for any value.
inline bool drill_is_star(const char* field) { return field[0] == '*' && field[1] == '\0'; }

// The correlator text: "%s %s %lu" of the originator (at most 63
// characters), the date by the locale's "%x" and the sequence number, into
// `text` of at least SNACORR_TEXT_LEN bytes.
inline constexpr size_t SNACORR_TEXT_LEN = 84;
void build_snacorr(char* originator, sched_time* date, unsigned long sequence, char* text);

// Which action buttons a selection enables.
struct ActionStates {
  bool details, hold, release, remove, restart, refresh, statistics;
  bool operator==(const ActionStates&) const = default;
};
// The open-target dialog's rule: `recursion` is the request id's, `rights`
// whether the user holds a request-control right (0x23F2).
ActionStates target_action_states(const std::vector<const target_entry*>& selected, uint16_t recursion, bool rights);
// Whether the dialog hides Restart for its life: the open-target dialog for
// a row that names a sub-request of a request submitted on this server,
// the open-domain dialog (`domains`) for any row that names a plan entry.
bool open_restart_hidden(const req_entry& request, bool domains);
// The lowest severity of the rows, at most 16.
uint16_t target_restart_level(const std::vector<const target_entry*>& selected);
// The key of the function record the dialog reads at construction: the
// request id, then the entry id for a plan of recursion 0, else zeros.
std::vector<uint8_t> open_target_function_key(const req_entry& request);

class DelEntriesDlg;
class RepOpenListDlg;

// The rows source of both open dialogs (the open-target dialog's
// TargetEntries, the open-domain dialog's DomainEntries): the row's cells by
// `cell`, each change of the selection setting the dialog's buttons.
class OpenListEntries : public TitledContentsList {
 public:
  using Cell = void (*)(TextOut& out, const void* row, int column);
  // More than any listing holds (the wrappers stop at 15,001 rows).
  static constexpr int kMaxRows = 16000;
  template <typename... Widths>
  OpenListEntries(RepOpenListDlg* dialog, Cell cell, int columns, Widths... widths)
      : TitledContentsList(kMaxRows, 0, columns, 0, widths...), dialog_(dialog), cell_(cell) {}
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int index) override;

 private:
  RepOpenListDlg* dialog_;
  Cell cell_;
};

// True when a request or target in this state may be deleted.
bool gi_request_deletable(uint16_t status);

// What the open-domain and open-target dialogs share: the copy of the
// request row with its "*" defaults, the request id, status and severity
// above a multiple-selection list of the rows, and the action buttons
// Details..., Hold, Release, Delete, Restart... and Refresh beside it
// (column 6, rows 9 to 14). Hold and Release act on the selected rows at
// the dialog's scope and read the list again.
class RepOpenListDlg : public MoraDlg {
 public:
  ~RepOpenListDlg() override;
  // The buttons of the selection.
  virtual void update_buttons();

 protected:
  RepOpenListDlg(RequestWnd* owner, req_entry* request, unsigned short dialog_id, unsigned short title_id,
                 unsigned short help_entries, HELP_TABLE_ENTRY* help, unsigned short scope, int severity_column,
                 int severity_columns, int list_width);
  void ButtonClick(ControlEvt event) override;

  virtual ActionStates states() = 0;
  virtual void readList() = 0;
  virtual void details() = 0;
  virtual void restart() = 0;
  virtual void refresh() = 0;
  // Delete (4047): the delete dialog of the selected rows.
  virtual void remove() = 0;
  // Shows the delete dialog; its OK reads the list again.
  void run_delete(DelEntriesDlg& dialog);

  // The rows source, titled by `titles`, made the list box's.
  void attach(std::unique_ptr<OpenListEntries> entries, std::initializer_list<unsigned> titles);
  void starDefaults();
  void setStatus(uint16_t status, uint16_t severity);
  // The request id as co_bld_reqid gives it, for a plan with the entry.
  void showRequestId();
  // Reads the rows into the list: `list` gives the code and the count.
  template <typename List>
  void fill(Sequence& rows, List list) {
    starDefaults();
    entries_->Clear();
    rows.freeAll();
    unsigned short count = 0;
    if (list(&count) == 0)
      for (unsigned i = 0; i < count; ++i) entries_->AddItem(rows.at(i));
    list_->Show(0);
  }
  std::vector<void*> selectedRows() const;
  // Before the rows are freed (each dialog's destructor, as its rows go
  // before the base's destructor runs).
  void detach();
  // The common controls on the canvas, and moved onto the dialog.
  void placeCommon(corbel::MultiCellCanvas* g);
  void migrateCommon(corbel::Canvas* canvas, Point at);

  RequestWnd* owner_;
  rb_filter_req* filter_;
  req_entry request_;
  bool restartHidden_ = false;
  PushButton details_, hold_, release_, delete_, restart_, refresh_;
  std::unique_ptr<MultiColumnListBox> list_;
  std::unique_ptr<OpenListEntries> entries_;

 private:
  void holdOrRelease(unsigned id);

  unsigned short scope_;
  int severityColumn_, severityColumns_, listWidth_;
  FixedText idLabel_, statusLabel_, severityLabel_, status_, severity_, listTitle_;
  ModeSingleLineEdit id_;
};

using TargetEntrySequence = OwnedSequence<target_entry>;

class RepOpenTarDlg : public RepOpenListDlg {
 public:
  RepOpenTarDlg(RequestWnd* owner, req_entry* request, DialogMode mode);
  ~RepOpenTarDlg() override;
  void _build() override;

 private:
  ActionStates states() override;
  void readList() override;
  void details() override;
  void restart() override;
  void refresh() override;
  void remove() override;
  // False when the function record cannot be read.
  bool fillHeader();

  std::unique_ptr<TargetEntrySequence> rows_;
  FixedText corrLabel_;
  ModeSingleLineEdit corr_;
};
