// The targets window: the main window of the targets process. It lists the
// targets, static groups and dynamic groups of the server that pass its
// include filter, one row each (name, type, operating system, description),
// and carries menu 6002.
//
// The menu is pruned once, at construction, by the session rights (items
// deleted for good); each time a menu opens, the remaining items are
// enabled from a summary of the selected rows (check_menu). The commands
// are one table from menu id to handler (kCommands in mrxgitar.cpp); an id
// missing from it goes to the common list-window commands.
//
// Settings record 3003 (4268 bytes): the window's geometry (common_cfg),
// then the include filter (rb_filter_tg). Defaults: 600 x 400 at (20, 20),
// name mask "*" ("NONE" over a slow line), a rule of two blanks, the rest
// zero. The filter goes into the record when the window is destroyed and
// into the file when it closes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/requests/gi_rbtrg.h"
#include "ui/listwindows/moralst.h"
#include "ui/common/mrxcvrows.h"

class TargetWnd;

struct target_wnd_cfg {
  common_cfg common;
  rb_filter_tg filter;
};
static_assert(sizeof(target_wnd_cfg) == 4268 && offsetof(target_wnd_cfg, filter) == 16);

// The rows source of the targets window: pointers to the window's
// TRG_GRP_INFO records, owned by neither.
class TargetsEntries : public ContentsList {
 public:
  explicit TargetsEntries(TargetWnd* window);

  void SliderMove(int width) override;
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;
  void ColListBoxClk(void* item) override;

 private:
  TargetWnd* window_;
};

// The OS column's text of a code ("UNK" for a code the GUI does not know).
const char* target_os_text(uint8_t os);

class TargetWnd : public ListWnd, public TargetListOwner {
 public:
  static constexpr unsigned kTitleId = 3113;  // "Targets": boxes and request wrappers
  static constexpr unsigned kCaptionId = 3003;

  TargetWnd();
  ~TargetWnd() override;

  // Rereads the list with the current filter; the request's code.
  uint16_t get_target_list() override;
  // kind 0 create another, 1 update, 2 details.
  void open_target(TRG_GRP_INFO* row, int kind);
  // Recomputes the selection summary.
  void check_menu();
  // Puts the filter into the settings record; writes the file unless
  // keep_only.
  void save_data(int keep_only) override;
  // The filter accessor: the window's rb_filter_tg.
  void* GetWindowData() override;

  TargetsEntries& _entries() { return entries_; }
  rb_filter_tg& _filter() override { return filter_; }
  TargetSequence* _targets() const { return targets_.get(); }
  unsigned short _count() const { return count_; }

  // The selection summary.
  struct Summary {
    uint8_t type_and = 0, type_or = 0, mode_and = 0, mode_or = 0;
    uint8_t first_trace = 0;
    uint8_t trace_state = 1;  // 0 mixed, 1 not applicable, 2 all alike
    uint8_t can_activate = 0;
    uint8_t has_own = 0;
  };
  const Summary& _summary() const { return summary_; }

 protected:
  void MenuInit(MenuInitEvt event) override;
  void MenuCommand(MenuCommandEvt event) override;
  void Close(Event event) override;

 private:
  using Handler = void (*)(TargetWnd& window, unsigned item);
  struct Command {
    unsigned item;
    Handler handler;
  };
  static const Command kCommands[];

  void pruneMenu();
  TRG_GRP_INFO* firstSelected();
  void showListError(uint16_t rc);

  // The command handlers.
  void newTarget(unsigned item);
  void openRow(unsigned item);
  void deleteRows(unsigned item);
  void newGroup(unsigned item);
  void newDynGroup(unsigned item);
  void refreshNow(unsigned item);
  void include(unsigned item);
  void showStatus(unsigned item);
  // The change-management history of the first selected target or group.
  void showHistory(unsigned item);
  void showInventory(unsigned item);
  void showActivate(unsigned item);
  void setTracing(unsigned item);
  // Connect... or Disconnect... of the one selected mobile target.
  void connectWindow(unsigned item);

  rb_filter_tg filter_{};
  unsigned short count_ = 0;
  std::unique_ptr<TargetSequence> targets_;
  Summary summary_;
  std::unique_ptr<MoraMenu> menu_;
  TargetsEntries entries_;
};
