// The bases of the dialogs that act on chosen change files and targets.
//
// FilesDlg holds the change files handed over by the window that opened it
// (the catalog window or a status history), in a multiple-selection list
// (4249), or a name typed into its name field (4074), and its action button
// (4380, the first button and the default one); pressing the button runs
// start_cat once, process_cat once per selected file in list order (once
// for the typed name) and end_cat once, which the derived dialogs give
// their meaning. The catalog's unbuild and delete dialogs derive from it
// directly.
//
// TargetsFilesDlg adds the targets (list 4381 over CMTargetsEntries, or the
// session's own target alone) and the submission: one schedule-request
// block per change file naming the chosen targets, at most GI_SR_MAX_NAMES
// a block (a longer choice goes as several requests), filled and sent by
// the virtual process_target, one result row per request, the progress
// indicator meanwhile and the results list (ResultsListDlg) at the end. In
// pair mode a group's status history hands over (change file, target)
// pairs instead, listed in 4249 over TargetFileList: each change file goes
// as its own block naming exactly the targets it is paired with.
//
// BaseCMDlg adds what every request shares: the schedule, priority, hold,
// recurrence, termination procedure and target, and the filling and
// sending of the block; each request dialog sets its own fields through
// add_sched_info.
//
// State word of FilesDlg (the reasons the action button stays disabled; it
// is enabled exactly when the word is 0): 0x01 the name field is empty,
// 0x02 no file is selected, 0x04 no target is selected.
//
// Everything runs on the GUI process's one thread.
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "mora/co/reqid.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/common/moraprog.h"
#include "ui/common/morasdsp.h"
#include "ui/common/moraseq.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/common/mrxcvrows.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbsr.h"
#include "ui/requests/gi_rbtrg.h"

// A (change file, target) pair of a group's status history.
struct GI_TARGET_FILE_PAIR {
  GI_CATALOG_ENTRY file;
  TRG_GRP_INFO target;
};
static_assert(sizeof(GI_TARGET_FILE_PAIR) == 556);

// The parameters of one program an execute request runs: the change file
// or the file that names it, its parameters, and whether the parameters
// dialog shows it (1).
struct exe_parms {
  char global_name[256];
  char parms[256];
  uint32_t selected;
};
static_assert(sizeof(exe_parms) == 516);

// Which status history a dialog was opened from: one change file on its
// targets, one target, or the targets of one group.
enum StatusType : uint8_t { STATUS_OF_FILE = 0, STATUS_OF_TARGET = 1, STATUS_OF_GROUP = 2 };

// What a request dialog takes from a change-management status history
// window (ChangefileStatusWnd gives it): its selected change files, targets
// and (target, change file) pairs, 0 or 0x7001 (count 0). The arrays are
// task memory that the caller frees; the targets join the sequence.
class HistoryChoice {
 public:
  virtual unsigned short get_sel_files(Window* parent, GI_CATALOG_ENTRY** files, short* count) = 0;
  virtual unsigned short get_sel_targets(Window* parent, TargetSequence* targets, short* count) = 0;
  virtual unsigned short get_sel_pairs(Window* parent, unsigned int component, GI_TARGET_FILE_PAIR** pairs,
                                       short* count) = 0;

 protected:
  ~HistoryChoice() = default;
};

// What a request dialog takes from the catalog window: its selected
// entries (task memory "catalog_sel", the caller's to free; 0, or 0x7001
// with a count of 0), its target filter and its catalog include filter
// (null where the process has no catalog list).
class CatalogChoice {
 public:
  virtual unsigned short get_selections(GI_CATALOG_ENTRY** entries, short* count) = 0;
  virtual rb_filter_tg* target_filter() = 0;
  virtual GI_CATALOG_INFO* catalog_filter() { return nullptr; }

 protected:
  ~CatalogChoice() = default;
};

// Keeps of each change file only its component part (the tokens before its
// subtree token) and drops a component already kept; entries without a
// subtree token stay as they are. The number kept.
short components_only(GI_CATALOG_ENTRY* files, short count);

class FilesDlg : public MoraDlg {
 public:
  static constexpr unsigned kActionButton = 4380, kFileList = 4249, kNameField = 4074;
  // Where the change files come from: the file list, the name field, or
  // the (change file, target) pairs of TargetsFilesDlg (no file control).
  static constexpr unsigned kFromList = 1, kFromName = 2, kFromPairs = 4;
  static constexpr uint16_t kNameEmpty = 0x01, kNoFile = 0x02, kNoTarget = 0x04;

  FilesDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned short helpEntries,
           HELP_TABLE_ENTRY* helpTable, unsigned components = 0, unsigned options = kFromList);
  ~FilesDlg() override;

  // Takes the array (task memory, freed with the dialog) and lists every
  // entry's name, all selected; `*count` becomes the number kept.
  void SetFiles(GI_CATALOG_ENTRY* files, short* count);
  // The catalog window's selected entries.
  void SetCatFiles(CatalogChoice* window);
  // A status history's change files: for STATUS_OF_FILE the one of `glob`,
  // read from the catalog (a failure is the dialog's construction error),
  // else the history's selected ones. 0, 0x7001 or the failed read's code.
  unsigned short SetHistFiles(HistoryChoice* history, StatusType type, dc_glob* glob);

  virtual void start_cat();
  virtual void process_cat(GI_CATALOG_ENTRY* entry);
  virtual void end_cat();

  MultiSelListBox& FileList() { return fileList_; }
  PushButton* ActionButton() const { return action_; }
  short FileCount() const { return count_; }
  const GI_CATALOG_ENTRY* Files() const { return files_; }
  uint16_t StateWord() const { return state_; }
  const req_id& LastRequestId() const { return lastRequest_; }
  // The name field (with kFromName), which the dialog places; else null.
  MoraEntryField* NameField() const { return name_.get(); }

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;
  // Sets or clears `bits` of the state word and the action button with it.
  void set_state(uint16_t bits, bool on);
  bool has_file_list() const { return options_ == kFromList; }
  bool name_empty() const;

  MultiSelListBox fileList_;
  unsigned options_;
  unsigned components_;
  req_id lastRequest_{};
  // 1 in the file-transfer dialogs, whose name field holds a local file name.
  int fileTransfer_ = 0;

 private:
  // The typed name as a change file, checked against the server's catalog
  // where it must be one: false after the refusal's box.
  bool typed_file(GI_CATALOG_ENTRY* entry);

  std::unique_ptr<MoraEntryField> name_;
  PushButton* action_;
  GI_CATALOG_ENTRY* files_ = nullptr;
  short count_ = 0;
  uint16_t state_ = 0;
};

// The result rows of a submission are task memory of their own label
// ("result_str"): a submission that cannot have them throws bad_alloc from
// its reservation and is refused before anything is sent.
void* result_rows_take(uint32_t size);
void result_rows_give(void* rows);
template <class T>
struct ResultRows {
  using value_type = T;
  ResultRows() = default;
  template <class U>
  explicit ResultRows(const ResultRows<U>&) {}
  T* allocate(size_t n) {
    void* p = n <= UINT32_MAX / sizeof(T) ? result_rows_take(static_cast<uint32_t>(n * sizeof(T))) : nullptr;
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { result_rows_give(p); }
  template <class U>
  bool operator==(const ResultRows<U>&) const {
    return true;
  }
};

class TargetsFilesDlg;

// The rows of the target list: name, type, description.
class CMTargetsEntries : public ContentsList {
 public:
  explicit CMTargetsEntries(TargetsFilesDlg* dialog);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  TargetsFilesDlg* dialog_;
};

// The rows of the pair list: the change file (or component) and the target
// of each GI_TARGET_FILE_PAIR, under the title bar 4429.
class TargetFileList : public TitledContentsList {
 public:
  TargetFileList(TargetsFilesDlg* dialog, FixedText* title);
  // Once, after the dialog placed the list: the title bar, column 0
  // "Component" with the components flag, else "Change File", column 1
  // "Target".
  void Setup(unsigned components);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  TargetsFilesDlg* dialog_;
  FixedText* title_;
  bool titled_ = false;
};

// The four summaries of a results list: one request without error,
// several without error, one failed, several failed.
struct ResultsMessages {
  unsigned one_ok, all_ok, one_failed, failed;
};
// The summary's string id for `errors` failures among `rows` rows.
unsigned results_summary(const ResultsMessages& messages, unsigned errors, unsigned rows);

class TargetsFilesDlg : public FilesDlg {
 public:
  static constexpr unsigned kTargetList = 4381, kSelect = 5599, kPairTitle = 4429;
  // Options.
  static constexpr unsigned kRefresh = 0x01, kSingleTarget = 0x04, kHideSelect = 0x08, kPairMode = 0x10;

  TargetsFilesDlg(Window* parent, unsigned dialogIdWithTargets, unsigned dialogIdWithout, unsigned titleId,
                  unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable, unsigned resultsTitle,
                  const ResultsMessages& messages, unsigned progressTitle, unsigned components, unsigned filesOptions,
                  unsigned options, uint16_t filterKind, uint16_t dbType, int pushOnly);
  ~TargetsFilesDlg() override;

  void SetCatTargets();
  // A status history's targets: for STATUS_OF_TARGET the one of `name`,
  // read from the server (a failure is the dialog's construction error),
  // else the history's selected ones; all of them selected. 0, 0x7001 or
  // the failed read's code.
  unsigned short SetHistTargets(HistoryChoice* history, StatusType type, const char* name);
  // Pair mode: the group history's selected pairs, all selected. 0 or the
  // history's code.
  unsigned short SetTargetFilePairs(HistoryChoice* history);
  unsigned short UpdateTargets();
  void common_list_box_sel() override;

  void start_cat() override;
  void process_cat(GI_CATALOG_ENTRY* entry) override;
  void end_cat() override;
  virtual void start_targets(GI_CATALOG_ENTRY* entry);
  // Fills target `index` of `block` and, at the last target, sends it; the
  // code of the last call made. Here: 0.
  virtual uint16_t process_target(GI_CATALOG_ENTRY* entry, TRG_GRP_INFO* target, uint8_t* block, uint16_t index,
                                  int last, short* error);
  virtual void end_targets(GI_CATALOG_ENTRY* entry);

  CMTargetsEntries& Rows() { return rows_; }
  // Pair mode's list 4249, its title bar and rows; null outside it.
  MultiColumnListBox* PairList() const { return pairList_.get(); }
  FixedText* PairTitle() const { return pairTitle_.get(); }
  TargetFileList* PairRows() const { return pairRows_.get(); }
  int NoTargets() const { return noTargets_; }
  const rb_filter_tg& TargetFilter() const { return filter_; }

 protected:
  // The row of the request just sent: the request id of `block` for 0,
  // 0x4005 and 0x4500, else the code's text; its name the entry's.
  void add_result(const GI_CATALOG_ENTRY& entry, const uint8_t* block, uint16_t rc);
  void ButtonClick(ControlEvt event) override;
  // The submission's progress indicator; null outside a submission.
  const ProgressIndicator* Progress() const { return progress_.get(); }

  MultiColumnListBox targetList_;
  std::unique_ptr<PushButton> select_;
  int targetsOptional_ = 0;
  int schedulerDown_ = 0, handlerDown_ = 0;
  int proceed_ = 1;

 private:
  // A change file and the targets one submission sends it to.
  struct FileTargets {
    GI_CATALOG_ENTRY* file;
    std::vector<TRG_GRP_INFO*> targets;
  };
  // The selected pairs by change file, in the order of their first pair.
  std::vector<FileTargets> pair_requests();
  // The rows whose selection names the targets: the pairs or the targets.
  ContentsList& chosen_rows();
  // The blocks of one change file for `targets` (the own target when empty).
  void send_file(GI_CATALOG_ENTRY* entry, const std::vector<TRG_GRP_INFO*>& targets);
  // One block for targets [first, first + n) of `targets`, or the own
  // target when `targets` is empty.
  void send_block(GI_CATALOG_ENTRY* entry, const std::vector<TRG_GRP_INFO*>& targets, size_t first, size_t n);

  CMTargetsEntries rows_;
  std::unique_ptr<MultiColumnListBox> pairList_;
  std::unique_ptr<FixedText> pairTitle_;
  std::unique_ptr<TargetFileList> pairRows_;
  GI_TARGET_FILE_PAIR* pairs_ = nullptr;
  TargetSequence sequence_;
  rb_filter_tg filter_{};
  std::vector<results_entry, ResultRows<results_entry>> results_;
  std::unique_ptr<ProgressIndicator> progress_;
  ResultsMessages messages_;
  unsigned resultsTitle_, progressTitle_;
  unsigned dialogWithTargets_;
  unsigned options_;
  unsigned failures_ = 0;
  unsigned short targetCount_ = 0;
  uint16_t dbType_;
  int noTargets_ = 0, pushOnly_;
  int progressValue_ = 0;
};

class BaseCMDlg : public TargetsFilesDlg {
 public:
  static constexpr unsigned kFind = 4223, kScheduling = 4250, kFrequency = 5370;
  static constexpr unsigned kExecDisplay = 4248, kNotBeforeDisplay = 5363, kNotAfterDisplay = 5364;
  static constexpr unsigned kProcedureField = 5446, kTermTargetField = 4246;

  BaseCMDlg(Window* parent, unsigned dialogIdWithTargets, unsigned dialogIdWithout, unsigned titleId,
            unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable, unsigned callerTitle, unsigned progressTitle,
            unsigned components, unsigned filesOptions, unsigned options, uint16_t filterKind, uint16_t dbType,
            int pushOnly);
  ~BaseCMDlg() override;

  uint16_t process_target(GI_CATALOG_ENTRY* entry, TRG_GRP_INFO* target, uint8_t* block, uint16_t index, int last,
                          short* error) override;
  // Each request dialog's own fields; nonzero sends the block. Here: 0.
  virtual int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry);

 protected:
  void ButtonClick(ControlEvt event) override;
  // What the displays, fields and members say now, for the block.
  GiSrSchedule schedule_choice() const;
  // "Scheduling...": the schedule options dialog over the three displays.
  void schedule_options();
  void schedule_plan_start();
  // "Find...": the termination procedure chosen from the catalog.
  void find_termination_procedure();
  // The termination checks: false after their box, the proceed flag cleared.
  bool termination_exists(const char* procedure, const char* target);
  // A file-transfer dialog's file: the entry's name as the block's local
  // file name (qualified where the file is on the GUI's side), the kinds
  // of the first three global names 4, no file ids; false after the box
  // of a name that cannot be qualified (no request).
  bool put_local_file(uint8_t* block, const GI_CATALOG_ENTRY& entry);
  // The controls every request dialog shares go onto the sized canvas (the
  // name field in place of the file list where the dialog takes a typed
  // name, the pair list in pair mode; the target list and Select... only
  // with targets); the termination fields
  // take a global name and a target name in full.
  void migrate_shared(corbel::Canvas* canvas, Point at, bool targets);
  // The same controls placed on the layout canvas, in the request
  // dialogs' columns: the target list `rows` high and Select... at `row`;
  // the execution display and Scheduling... at `exec_row`, the not-before
  // and not-after displays from `not_before_row`; the termination
  // procedure, Find... and the termination target at `row`.
  void place_targets(corbel::MultiCellCanvas* g, int row, int rows);
  void place_schedule(corbel::MultiCellCanvas* g, int exec_row, int not_before_row);
  void place_termination(corbel::MultiCellCanvas* g, int row);

  ScheduleDisplay exec_, notBefore_, notAfter_;
  std::unique_ptr<PushButton> find_, schedule_;
  MoraEntryField procedure_, termTarget_;
  PushButton* frequencyButton_ = nullptr;
  unsigned callerTitle_;
  int priority_ = 0, hold_ = 0;
  freq_req recurrence_{1, 0, 0, 0, {}, {}, 0, 0, 0, {}};
  uint16_t originTime_ = 1, dateTimeChecked_ = 0, destinationBox_ = 0;
  uint16_t ignoreStatus_ = 0, disconnectedMode_ = 0;
  // On: each block is sent only after Yes to "Do you confirm the Delete
  // operations?" (7687); a No withholds it and the results list.
  int confirm_ = 0;
};

// The results list (1065): one row per request the dialog tried, its
// request id or error text beside the change file, and the summary line.
class CMResultsEntries : public ContentsList {
 public:
  CMResultsEntries(int rows, int twoColumns);
  void QueryItemText(TextOut& out, void* item, int column) override;

 private:
  int twoColumns_;
};

class ResultsListDlg : public MoraDlg {
 public:
  static constexpr unsigned kDialogId = 1065, kList = 4000, kTitleBar = 4430, kStatus = 4434;

  ResultsListDlg(Window* parent, unsigned titleId, unsigned errors, results_entry* rows, unsigned short count,
                 const ResultsMessages& messages, int twoColumns);
  ~ResultsListDlg() override;
  void _build() override;

 private:
  MultiColumnListBox list_;
  CMResultsEntries rows_;
  FixedText titleBar_, status_;
  std::vector<HELP_TABLE_ENTRY> help_;
};

// The results list of requests made outside a request dialog (the
// catalog's and the targets window's activation, the inventory), with the
// request dialogs' title and summaries: the first `count` rows that carry
// a text, a failure for each of nonzero code.
void show_request_results(Window* parent, results_entry* rows, size_t count);
