// The request window of the REQ process (kind 5): the requests of the
// server the GUI is connected to, or the domains or targets of those
// requests, narrowed by the request filter; hold, release, restart and
// stop recursion of the selected rows; a re-read on demand or, while the
// user has switched it on, every 30 seconds of idle time (under the GUI's
// time scale).
//
//   window      record  title  icon  columns  selection  menu  help rows
//   RequestWnd  7150    7150   56    6        multiple   6006  37
//
// Settings record 7150 (552 bytes, a file format):
//
//   offset  width  field
//        0     16  common_cfg: 600 x 400 at (20, 20)
//       16      2  list_level: 0 requests, 1 domains, 2 targets
//       18      2  reserved, 0
//       20    532  rb_filter_req: every name "*" but the domain (empty),
//                  recursion 42, both schedule ends unset, the object and
//                  spare masks "*"; over an asynchronous line the user
//                  "NONE", so that the list starts empty
//
// Invariants:
//   1. The rows (req_entry, 604 bytes) belong to req_seq; the contents list
//      only points at them. update_req_list frees them only after it noted
//      the selected ones by value.
//   2. A row is selected again after a re-read only when all its 604 bytes
//      are unchanged.
//   3. Exactly one of "&On" and "O&ff" is enabled; the background refresh
//      is off in every new window and is not saved.
//
// Everything runs on the process's one GUI thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/common/mrxcvrows.h"
#include "ui/listwindows/moralst.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbreq.h"

class RequestWnd;

struct request_window_cfg {
  common_cfg common;
  uint16_t list_level;
  uint8_t reserved[2];
  rb_filter_req filter;
};
static_assert(sizeof(request_window_cfg) == 552 && offsetof(request_window_cfg, list_level) == 16 &&
              offsetof(request_window_cfg, filter) == 20);

// The default record of a user who has none (see the table above).
request_window_cfg request_window_defaults();

// A request's plan entries, owned (each allocated by the request wrapper).
// A class, not an alias: the plan-entry dialogs declare it ahead.
class PlanSequence : public OwnedSequence<req_planentry> {
 public:
  using OwnedSequence::OwnedSequence;
};

// The rows source of the request window: six columns by list level.
class RequestEntries : public ContentsList {
 public:
  static constexpr int kMaxRows = 15000;

  explicit RequestEntries(RequestWnd* owner);

  void update_title_bar(const request_window_cfg* cfg);
  void update_last_column_title_bar(const request_window_cfg* cfg);
  void SliderMove(int width) override;
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxClk(void* item) override;

 private:
  void set_column(int column, const request_window_cfg* cfg);

  RequestWnd* owner;
};

// Re-reads `rows` (kind 17 roots, 20 domains, 21 targets; the request
// handler's queue when the filter's status is 17) into `list`, splitting a
// request that came through the gateway into one row per plan entry and
// selecting again the rows that did not change. `list` may be null: then
// the rows are only read. The wrapper's code (0x2013 and 0x701E shown and
// taken as success).
uint16_t update_req_list(RequestSequence* rows, unsigned short* count, unsigned short kind, rb_filter_req* filter,
                         ContentsList* list, Window* parent, unsigned int title_id);

class RequestWnd : public ListWnd {
 public:
  static constexpr unsigned kTitle = 7151;
  enum RefreshOptions : uint8_t { REFRESH_NOW, REFRESH_NEW_LIST, REFRESH_TIMER, REFRESH_START, REFRESH_STOP };

  RequestWnd();
  ~RequestWnd() override;

  void save_data(int keep_only) override;
  void BackgroundTimer() override;
  void* GetWindowData() override { return &cfg; }
  void RefreshCatalog(RefreshOptions option);
  uint16_t get_req_list();
  // "&Open..." and the double click: a domain row opens its targets, a
  // target row its details, a plan its entries, a request from the network
  // its one entry's targets (or its entries), a request of several domains
  // its domains and any other its targets.
  void rep_open(req_entry* row);

  request_window_cfg* get_config_val() { return &cfg; }
  rb_filter_req* get_filter_val() { return &cfg.filter; }
  ColumnTitleBar* title_bar() const { return _columnTitleBar(); }
  // While the constructor runs: a box of the first read waits for Show.
  bool building() const { return building_; }

 protected:
  void MenuInit(MenuInitEvt event) override;
  void MenuCommand(MenuCommandEvt event) override;
  void Close(Event event) override;

 private:
  void pruneMenu();
  void show_open_plan(req_entry* row);
  void show_open_targets(req_entry* row);
  unsigned short scope() const;
  // Hold or release of every selected row, one request each.
  void holdOrRelease(unsigned command);
  void restart(uint16_t severity);
  void stopRecursion();
  void include();
  // "&Delete..." (6208) and "&Erase..." (6887) of the selected rows; OK
  // reads the list again with nothing selected.
  void delete_or_erase(unsigned command);
  void submission_info();
  void reschedule();
  // The failed rows of an action in the results list; 3539 once when the
  // scheduler was not started.
  void showFailures(std::vector<results_entry>& rows, int scheduler_down);

  bool building_ = false;
  request_window_cfg cfg{};
  unsigned short req_count = 0;
  std::unique_ptr<RequestSequence> req_seq;
  int auto_refresh = 0;
  ListRefreshTimer last_refresh;
  std::unique_ptr<MoraMenu> menu;
  RequestEntries entries;
};
