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
//   92 list format   96 reserved   100 target filter (4252)
//   4352 user filter (96)
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ui/gi_rbcat.h"
#include "ui/gi_rbtrg.h"
#include "ui/moralst.h"

// What a catalog list shows: a class code (192 for every entry) and a
// dotted global-name mask.
struct GI_CATALOG_INFO {
  uint32_t type;
  char mask[65];
  uint8_t reserved[3];
};
static_assert(sizeof(GI_CATALOG_INFO) == 72);
inline constexpr uint32_t GI_CAT_TYPE_ALL = 192;

// One selected catalog entry handed to a request dialog.
struct GI_CATALOG_ENTRY {
  char name[256];
  short_cat_entry entry;
};

// The kinds of catalog entry, by class code and marker byte.
inline constexpr uint32_t GI_CAT_PLAN = 0x00801050;
inline constexpr uint32_t GI_CAT_SOFTWARE = 0x10300000;
inline constexpr uint32_t GI_CAT_PROCEDURE = 0x10500000;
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

class CatalogWnd : public ListWnd {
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

 private:
  // The selected rows of the list, in selection order.
  std::vector<short_cat_entry> selectedRows();
  void readSettings();

  int nmCall_;
  std::unique_ptr<MoraMenu> menu_;
  GI_CATALOG_INFO catalogFilter_{};
  uint32_t listFormat_ = 1;
  int32_t autoRefresh_ = 0;
  uint32_t lastRefresh_ = 0;
  rb_filter_tg targetFilter_{};
  rb_filter_udef userFilter_{};
};
