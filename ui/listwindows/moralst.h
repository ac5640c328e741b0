// The base of every main list window (catalog, targets, requests, message
// log, local and remote queues): a StretchTopAppWnd with a title naming the
// window, its user and server, one multi-column list box over the client
// area under a column title bar, the common menu commands, a hook for
// background work, and input ignored while a progress indicator runs over
// the window.
//
// Client area, from the top: the title text 4430 (20 pixels), then the
// list box 4000 down to the bottom edge, or down to a band 50 x scale
// pixels high that the window keeps free (scale = client height / the
// height of the last resize, 1.0 before one).
//
// Menu commands:
//   6401 catalog, 6402 targets, 6407 requests, 6404 message log,
//   6409/6411 local queues, 6410/6412 remote queues, 6406 help
//               raise that kind's window, starting its process first
//   6405        the quit question "Are you sure you want to quit?" (3145),
//               unless one is up already (the shared area's closing field);
//               Yes ends the GUI
//   6301, 6302  select all, deselect all (with a rows source)
//   6501..6504  help index, general help, keys help, using help
//   6505        product information
//
// The window's controller: the process's MasterControl, reached through
// the ListWndController it implements, which the program installs with
// list_window_controller_set. Without one the window requests do nothing.
// Everything runs on the process's one GUI thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/common/moraprog.h"
#include "ui/common/mrxcvcnr.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/listwindows/morastw.h"

// What a list window asks of its process's window controller.
class ListWnd;
struct cf_summary;

class CatalogChoice;
class ChangeFileCaller;
struct short_cat_entry;
class HistoryChoice;
struct dc_glob;
enum StatusType : uint8_t;
class ContentsList;
class TargetSequence;
struct rb_filter_tg;
struct rb_filter_tcq;
struct rb_filter_udef;
struct DISTN_ENTRY;
struct GI_CATALOG_INFO;
class HistoryChoice;
struct dc_glob;
enum StatusType : uint8_t;
struct install_req;
struct two_words_req;
struct pln_summary;
struct fetch_store_req;
struct exe_parms;

// The texts of one queued distribution as the distributions window of its
// queue shows them; its details dialog shows the same, each written
// through a TextOut over a buffer of kDistnTextRoom bytes as a rule.
class DistributionTexts {
 public:
  static constexpr size_t kDistnTextRoom = 300;
  virtual void GetCommand(TextOut& out, void* entry) = 0;
  // The global name, or the whole local file name.
  virtual void GetGFN(TextOut& out, void* entry) = 0;
  // The target or connection the window shows.
  virtual void GetTarget(TextOut& out) = 0;
  virtual void GetFileSource(TextOut& out, void* entry) = 0;

 protected:
  ~DistributionTexts() = default;
};

// The targets window as a dialog of another room sees it: the include
// filter its list is read with, and the reread of that list (0 on
// success).
class TargetListOwner {
 public:
  virtual rb_filter_tg& _filter() = 0;
  virtual uint16_t get_target_list() = 0;

 protected:
  ~TargetListOwner() = default;
};

class ListWndController {
 public:
  virtual ~ListWndController() = default;
  // Raises the window of `kind`, starting its process when none runs.
  virtual void set_front_window(LISTWND_TYPE kind) = 0;
  // 1 lets `window` close, 0 keeps it.
  virtual int query_close(Window* window) = 0;
  // Closes this process's window of `kind` and ends its message loop.
  virtual void close_window(LISTWND_TYPE kind) = 0;
  // Ends the GUI; does not return.
  virtual void quit() = 0;

  // A window of one kind opens another kind's dialogs only through the
  // controller, so that no window's code includes another's.
  // The local system's own target `name` in the target definition dialog,
  // for update (mode 1) or to look at (3); `message_title` titles its boxes.
  virtual void show_own_target(Window* owner, char* name, unsigned message_title, DialogMode mode) = 0;
  // The change-management status history of the target or group `name`
  // under the title `title_id`.
  virtual void show_status_history(Window* owner, const char* name, bool group, unsigned title_id) = 0;
  // The connection status of the local system's own target.
  virtual void show_own_target_status(ListWnd* owner) = 0;
  // The connection window of the mobile target `name`: opened (the
  // connect dialog) or closed (the disconnect dialog).
  virtual void show_connect_window(Window* owner, char* name, bool open) = 0;
  // The authorization profile list.
  virtual void show_auth_profiles(Window* owner) = 0;
  // The request dialog of catalog command `command` (6209 install, 6214
  // authorize, 6215 unauthorize, 6216 send, 6217 retrieve, 6167 retrieve
  // by a typed name) over the catalog's selected change files.
  virtual void show_request_dialog(ListWnd* owner, CatalogChoice* catalog, unsigned command) = 0;
  // The remove, accept or uninstall dialog of a status history's button
  // 5115, 5116 or 5117 over what the history chose (`glob` of a file's
  // history, `name` of a target's or group's); false for another button.
  virtual bool show_history_request_dialog(Window* owner, HistoryChoice* history, StatusType type, dc_glob* glob,
                                           const char* name, unsigned button) = 0;
  // The target selection dialog (1306) over the caller's sequence and rows
  // (the arguments of SelTgtFilterDlg); its end code.
  virtual int select_targets(Window* owner, TargetSequence* out, unsigned short* count, unsigned short max_targets,
                             ContentsList* rows, unsigned title, DialogMode mode, unsigned caller, char fixed_mode,
                             int server_only, int push_only) = 0;
  // The catalog window's own target filter, which the target selection
  // dialog works on in place so that what it changes stays with the
  // catalog window; null where this process has no catalog window.
  virtual rb_filter_tg* catalog_target_filter() = 0;
  // The targets window's filter dialog (301) over `filter`; its end code.
  virtual int edit_target_filter(Window* owner, rb_filter_tg* filter, unsigned caller, char fixed_mode,
                                 int server_only, unsigned variant) = 0;
  // The queue dialogs of the transmission queues windows.
  // The include filter (1211 local, 1212 remote) over `filter`; its end code.
  virtual int edit_queue_filter(Window* owner, int local, rb_filter_tcq* filter) = 0;
  // The state of the transmission services, with their start and stop.
  virtual void show_network_status(Window* owner) = 0;
  // The details of the queued distribution `entry`, of which `entry_len`
  // bytes were received (its server list within them), on a queue of
  // `queue_type`, its texts as `texts` shows them.
  virtual void show_distribution(Window* owner, DistributionTexts* texts, DISTN_ENTRY* entry, size_t entry_len,
                                 unsigned short queue_type, int local) = 0;
  // The access key table dialog: title 7056 the data access keys, 7057
  // the target access keys.
  virtual void show_access_keys(Window* owner, unsigned title) = 0;
  // The user list over the caller's user filter, which it changes in place.
  virtual void show_users(Window* owner, rb_filter_udef* filter) = 0;
  // The catalog include filter (1037) over `filter`, for a list whose
  // `purpose` may fix the object type; its end code.
  virtual int edit_catalog_filter(Window* owner, GI_CATALOG_INFO* filter, unsigned long purpose) = 0;
  // The install options of a plan entry (1310, display 1319) over its
  // words, the driver's mode and condition, the ignore-status word and the
  // option flags, for plan function `planFunct` (1 install, 2 with
  // corequisites) in `mode`; its end code.
  virtual int edit_plan_install_options(Window* owner, install_req* install, uint16_t driver[2],
                                        uint16_t* ignoreStatus, uint16_t* optionFlags, uint32_t planFunct,
                                        DialogMode mode) = 0;
  // The remove (`accept` false) or accept options of a plan entry over the
  // remove's words and the option word; its end code.
  virtual int edit_plan_entry_options(Window* owner, bool accept, two_words_req* remove, uint16_t* optionWord) = 0;
  // The file options (1387) over a file transfer's or a plan entry's
  // options record; its end code.
  virtual int edit_file_options(Window* owner, fetch_store_req* options) = 0;
  // The execute parameters (1031) over `count` records; its end code.
  virtual int edit_execute_parms(Window* owner, short count, exe_parms* records) = 0;
  // The file-name list (1376) over eight 256-byte local names (name 0 the
  // caller's own); its end code.
  virtual int edit_file_names(Window* owner, char* names, DialogMode mode) = 0;
  // A dynamic group's rule editor (310) over the caller's 4,096-byte
  // `rule_text` (the arguments of DynTargetsRuleWnd); its end code.
  virtual int edit_rules(Window* owner, unsigned title, char* rule_text, unsigned short* rule_count,
                         DialogMode mode, int key_set) = 0;
  // A change-file command of the catalog: gi_changefile's requested kind
  // and open mode over the entry (null for a new, profile or import one).
  virtual void open_changefile(ChangeFileCaller* caller, short_cat_entry* entry, int requested_kind,
                               int open_mode) = 0;
  // A plan command of the catalog: gi_plan's open mode over the entry
  // (null for a new, profile or import one).
  virtual void open_plan(ChangeFileCaller* caller, short_cat_entry* entry, int open_mode) = 0;
  // The plan editor over a plan that plan generation made; its end code.
  virtual int edit_generated_plan(Window* owner, pln_summary* plan) = 0;
  // The software prerequisites of the change file `summary` (read by the
  // caller, who keeps it) shown for display over `owner`.
  virtual void show_sw_prereqs(Window* owner, cf_summary* summary) = 0;
  // The data-file dialog of the catalog: a new entry (name null) or the
  // entry `name` in `mode` (2 another from it, 3 display, 4 its key)
  // under `title`.
  virtual void open_datafile(ChangeFileCaller* caller, const dc_glob* name, unsigned title, DialogMode mode) = 0;
  // The dynamic group dialog (308) of the targets window `targets`: a new
  // group (name null) made from the selected rows of `selection`, or the
  // group `name` in `mode` under `title`.
  virtual void show_dyn_group(Window* owner, TargetListOwner* targets, const char* name, short type,
                              short mode_flags, unsigned title, DialogMode mode, ContentsList* selection) = 0;
};

// The controller the list windows of this process reach (null: none).
void list_window_controller_set(ListWndController* controller);
ListWndController* list_window_controller();

// The filter texts the list windows' default settings start with: "*"
// (everything) and, for the catalog's dotted names, "*" too; "NONE" and
// "NONE.NONE" once list_filters_start_empty() was called for a session
// over a slow asynchronous line, where the lists start empty.
void list_filters_start_empty();
const char* list_default_filter();
const char* list_default_dotted_filter();

// The timed re-read of a list window: due once its period (under the GUI's
// time scale, shorter in a test build that sets one) has passed since the
// last restart.
class ListRefreshTimer {
 public:
  explicit ListRefreshTimer(int period_seconds) : period_seconds_(period_seconds) {}
  void restart();
  bool due() const;

 private:
  int period_seconds_;
  std::chrono::steady_clock::time_point last_{};
};

class ListWnd : public StretchTopAppWnd, public ProgressOwner {
 public:
  static constexpr unsigned int kListId = 4000;
  static constexpr unsigned int kTitleTextId = 4430;
  static constexpr int kTitleHeight = 20;
  static constexpr int kBandHeight = 50;

  ListWnd(unsigned int title_id, unsigned int icon_id, int columns, unsigned short help_count,
          HELP_TABLE_ENTRY* help_table, unsigned int settings_length, common_cfg* defaults, unsigned int multiple,
          int band);
  ~ListWnd() override;

  // Brings the window forward: a minimised one is restored, any other put
  // on top.
  void Select();
  void ChangeTitle(ResID id);
  void ChangeMenuStatus(Menu* menu, unsigned int item, int enable);
  void Show(ShowState state) override;
  int Dispatch(Event event) override;
  int QueryClose(Event event) override;

  // Idle processing calls it at most every 250 ms; nothing here.
  virtual void BackgroundTimer();
  // A derived window's data record for its dialogs; null here.
  virtual void* GetWindowData();

  // Set and cleared by the progress indicator over the window.
  void ProgressOn() override {
    progress_ = 1;
    list_->SetBusy(1);
  }
  void ProgressOff() override {
    progress_ = 0;
    list_->SetBusy(0);
  }
  // An information box shown once by the next Show.
  void SetPendingInfo(unsigned int title_id, unsigned int message_id) {
    pendingTitleId_ = title_id;
    pendingMessageId_ = message_id;
  }

  BaseColumnListBox* _list() const { return list_; }
  MultiColumnListBox* _multipleList() const { return multipleList_.get(); }
  SingleSelMultiColumnListBox* _singleList() const { return singleList_.get(); }
  ColumnTitleBar* _columnTitleBar() const { return columnTitleBar_.get(); }
  FixedText& _titleText() { return titleText_; }
  unsigned int _titleId() const { return titleId_; }
  int _progress() const { return progress_; }
  float _scale() const { return scale_; }
  int _band() const { return band_; }

 protected:
  void ReSize(ReSizeEvt event) override;
  void MenuCommand(MenuCommandEvt event) override;
 private:
  void askQuit();
  void selectAll();
  void deselectAll();
  void productInformation();
  int bandHeight() const;

  uint32_t titleId_;
  uint32_t pendingMessageId_ = 0;
  uint32_t pendingTitleId_ = 0;
  int32_t progress_ = 0;
  float scale_ = 1.0f;
  BaseColumnListBox* list_ = nullptr;
  std::unique_ptr<MultiColumnListBox> multipleList_;
  std::unique_ptr<SingleSelMultiColumnListBox> singleList_;
  int32_t band_;
  FixedText titleText_;
  std::unique_ptr<ColumnTitleBar> columnTitleBar_;
};

// What the change-file dialogs ask of the catalog window that opens them.
class ChangeFileCaller {
 public:
  virtual ListWnd* cf_window() = 0;
  // The change-file type last chosen in the type choice, which the
  // window's settings record keeps.
  virtual uint16_t cf_last_type() = 0;
  virtual void cf_set_last_type(uint16_t type) = 0;
  // Shows the top-level catalog list again.
  virtual void cf_redisplay() = 0;

 protected:
  ~ChangeFileCaller() = default;
};
