// The catalog window: the main window of the GUI's catalog process. It
// lists the server's catalog in two columns (global name, description),
// carries menu 6001 fitted to the user's rights, and is the parent and the
// source of selected entries for every dialog that acts on catalog
// entries.
//
// Two modes, fixed at construction:
//   menu mode      menu 6001, pruned once by the session (catalog_menu_
//                  removals), enabled item by item each time a menu opens
//                  (catalog_menu_enables); the commands come from one table
//                  from item id to action (catalog_commands in the .cpp:
//                  one line per item; an item whose dialog is not built
//                  yet traces one line and does nothing else).
//   call mode      the process serves one network-management command: no
//                  menu, the rights for that command are checked at once,
//                  and a row of six buttons replaces the menu.
//
// Settings record, window id 3002, 4448 bytes:
//   0 geometry (StretchTopAppWnd)   16 catalog filter (72)   88 auto refresh
//   92 list format   96 last change-file type chosen (16-bit)   98 reserved
//   100 target filter (4252)
//   4352 user filter (96)
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "mora/co/glob.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/listwindows/moralst.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/common/moracatl.h"


// The kinds of catalog entry, by class code and marker byte.
inline constexpr uint32_t GI_CAT_PLAN = 0x00801050;
inline constexpr uint32_t GI_CAT_SOFTWARE = CLASS_SOFTWARE;
inline constexpr uint32_t GI_CAT_PROCEDURE = CLASS_PROCEDURE;
inline constexpr uint8_t GI_CAT_DATA_FILE_MARK = 0xFF;
inline bool cat_is_plan(const short_cat_entry& e) { return e.obj_type == GI_CAT_PLAN; }
inline bool cat_is_procedure(const short_cat_entry& e) { return (e.obj_type >> 16) == (GI_CAT_PROCEDURE >> 16); }
inline bool cat_is_data_file(const short_cat_entry& e) { return e.subtree == GI_CAT_DATA_FILE_MARK; }

// The session facts the menu is fitted to once.
struct CatalogSession {
  uint32_t rights = 0;
  bool plan_right = false;
  bool disconnected = false;  // a disconnected mobile client (server "MYSELF")
  bool async_line = false;
  bool own_mobile = false;  // the GUI's own target is a mobile one
};
// Those of this process's session.
CatalogSession catalog_session();
// The menu ids pruning removes for `session`, each once.
std::vector<unsigned int> catalog_menu_removals(const CatalogSession& session);

// What the items' states depend on each time a menu opens.
struct CatalogMenuState {
  std::vector<short_cat_entry> selected;  // in selection order
  int rows = 0;
  uint32_t rights = 0;
  int auto_refresh = 0;
  int lan_validation = 0;
  bool os_administrator = false;
};
// Every item with 1 (enabled) or 0.
std::vector<std::pair<unsigned int, int>> catalog_menu_enables(const CatalogMenuState& state);

// The refusal of a network-management call: 1 when `command` is refused
// for `rights` (session rights and server flags in one word).
int catalog_call_refused(uint32_t command, uint32_t rights);

// What the schedule dialog of Activate gave: the schedule time and the
// execution window's start and end (each unset as gi_date_set says), the
// priority, hold, the target-time choice (1 origin time), the dialog's
// date_time_checked word (0x04/0x08 a date/time entered for the start,
// 0x10/0x20 for the end) and its "Destination time" check box.
struct ActivateChoice {
  sched_time schedule{}, start{}, end{};
  uint16_t priority = 0;
  bool hold = false;
  uint16_t target_time = 1;
  uint16_t entered = 0;
  bool destination_time = false;
};
inline constexpr uint32_t GI_ACTIVATE_LEN = gi_activate_len(1);
static_assert(GI_ACTIVATE_LEN == 5322);
// The 'SR' block (GI_ACTIVATE_LEN bytes) that activates the own target,
// but for the target itself, which rbapi_activate_target puts in; `now` is
// the server's date and time, taken when no schedule time was chosen.
// 0, or the code of co_set_datime_deflt, which ends the command.
uint16_t catalog_activate_block(uint8_t* block, const ActivateChoice& choice, const sched_time& now);
// The box that follows an answered activation, {title, message}, {0, 0}
// for none: queued while the request handler does not run (`warned`),
// 7318 in "Catalog"; the scheduler not available (0x4005), 3539 in
// "Targets".
std::pair<unsigned int, unsigned int> catalog_activate_notice(uint16_t rc, int warned);
// The result row's text: the request id for 0 and 0x4005 (a request was
// made), else the error's text; the row's first 256 bytes cleared.
void catalog_activate_result(results_entry* row, const uint8_t* block, uint16_t rc);

class CatalogWnd;

// In namespace mrxgi: the GUI utility library of the secondary programs
// has a class of the same name, and those programs link the window library too.
namespace mrxgi {

// The rows source of the catalog window: the catalog windows' shared
// reading (ui/common/moracatl.h) over the server's 164-byte entries, the
// view 192 in every read and the own target at +106 only for a user
// limited to it (the software preparation's browser opens with its stored
// status view and always its own target, and adds a CM status to each
// entry). A failure's box is titled "Catalog" and turns the automatic
// refresh off.
class CatalogEntries : public CatalogListRows {
 public:
  static constexpr uint32_t kBlockBytes = 29696, kAsyncBlockBytes = 4096, kSingleBytes = 2660;

  explicit CatalogEntries(CatalogWnd* window);
  ~CatalogEntries();

  // Opens a new list for `filter` and rereads from the row at the top.
  void SetView(const GI_CATALOG_INFO* filter);
  // The one entry `offset` entries from the dotted `name`.
  uint16_t GetSingleFile(short_cat_entry* out, const char* name, short offset);

  void* CopyItem(void* item) override;
  void SelectionsRunOut() override;
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;
  void ColListBoxClk(void* item) override;
  void SliderMove(int width) override;

  int32_t selectedChangeFiles() const { return selectedChangeFiles_; }

 protected:
  uint16_t submit(uint8_t* block) override;
  const uint8_t* currentSession() const override;
  void reopen() override;
  void listBuilding(bool building) override;
  void recordSelections() override;
  void replaceSelections() override;
  unsigned readFailedMessage(uint16_t rc) const override;
  void showListError(unsigned messageId) override;

 private:
  // Opens the list for `filter` on the server (the list box not reread).
  void open(const GI_CATALOG_INFO* filter);

  CatalogWnd* window_;
  int32_t selectedChangeFiles_ = 0;
};

}  // namespace mrxgi

class CatalogWnd : public ListWnd, public CatalogChoice, public ChangeFileCaller {
 public:
  enum RefreshOptions { REFRESH_NOW = 0, REFRESH_NEW_LIST = 1, REFRESH_TIMER = 2, REFRESH_START = 3, REFRESH_STOP = 4 };
  // One menu item's action; `id` is the item chosen.
  using Action = void (*)(CatalogWnd& window, unsigned int id);
  struct Command {
    unsigned int id;
    Action action;
  };
  static constexpr unsigned int kMenuId = 6001;
  static constexpr unsigned int kSettingsId = 3002;
  static constexpr unsigned int kSettingsLength = 4448;
  static constexpr unsigned int kTitle = 3115;  // "Catalog", the title of its boxes

  // `nm_call`: 1 when the process serves a network-management call.
  explicit CatalogWnd(int nm_call);
  ~CatalogWnd() override;

  void save_data(int keep_only) override;
  void BackgroundTimer() override;
  void* GetWindowData() override { return &targetFilter_; }

  void RefreshCatalog(RefreshOptions option);
  void UpdateButtonState();
  void DoubleClick(short_cat_entry* entry);
  // Keeps the selected rows' names across a reread, and drops afterwards
  // those the server no longer has in the view (with `check_context` 1 only
  // those not in memory).
  void RecordSelections();
  void ReplaceSelections(int check_context);
  // The selected entries in task memory (label "catalog_sel"), which the
  // caller frees; 0, or 0x7001 with a count of 0.
  unsigned short get_selections(GI_CATALOG_ENTRY** entries, short* count) override;
  rb_filter_tg* target_filter() override { return &targetFilter_; }
  GI_CATALOG_INFO* catalog_filter() override { return &catalogFilter_; }
  ListWnd* cf_window() override { return this; }
  uint16_t cf_last_type() override;
  void cf_set_last_type(uint16_t type) override;
  void cf_redisplay() override { RefreshCatalog(REFRESH_NEW_LIST); }
  mrxgi::CatalogEntries& entries() { return *entries_; }

  GI_CATALOG_INFO& catalogFilter() { return catalogFilter_; }
  rb_filter_udef& userFilter() { return userFilter_; }
  int autoRefresh() const { return autoRefresh_; }
  int nmCall() const { return nmCall_; }
  Menu* menu() const { return menu_.get(); }
  // The table MenuCommand looks items up in.
  static const std::vector<Command>& commands();

 protected:
  void Close(Event event) override;
  void MenuInit(MenuInitEvt event) override;
  void MenuCommand(MenuCommandEvt event) override;
  void ButtonClick(ControlEvt event) override;
  // A character typed in the list is the list source's key search; other
  // keys go on to the list.
  void KeyDown(KeyEvt event) override;

 private:
  // Call mode: the six buttons over the list and the filter of the call.
  void buildButtonRow(uint32_t command);
  // The action of command `id` of the table; false when it has none.
  bool run_command(unsigned id);
  // The selected rows of the list, in selection order.
  std::vector<short_cat_entry> selectedRows();
  void readSettings();

  void freeRecorded();

  int nmCall_;
  std::unique_ptr<MoraMenu> menu_;
  std::unique_ptr<mrxgi::CatalogEntries> entries_;
  std::vector<std::unique_ptr<PushButton>> buttons_;  // the action button first
  rb_vc_glob* recorded_ = nullptr;
  uint16_t recordedCount_ = 0;
  int32_t focusPending_ = 0;
  GI_CATALOG_INFO catalogFilter_{};
  uint32_t listFormat_ = 1;
  int32_t autoRefresh_ = 0;
  uint32_t lastRefresh_ = 0;
  rb_filter_tg targetFilter_{};
  rb_filter_udef userFilter_{};
};
