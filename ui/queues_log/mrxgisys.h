// The transmission queues windows: the main window of the local queues
// process (LQU, kind 0) and of the remote queues process (RQU, kind 1),
// one row per queue of the server as 'LQ' lists it (uc_get_status), and
// the operator's hand on them: hold, release and purge ('MQ' through
// rbapi_manage_tcq), a queue's distributions (ConDisplayWnd, mrxgisdi.h),
// the include filter, a reread now and an automatic one every 30 seconds.
//
//   window  caption/record  title  icon  menu  help rows  queue types
//   local   7502            7500   58    6004  22         always 8
//   remote  7503            7501   52    6008  23         the filter's
//
// Settings record (92 bytes, one per kind):
//
//   offset  width  field
//        0     16  common_cfg: 600 x 300 at (20, 20)
//       16     72  rb_filter_tcq: "*", targets, types 7, every state
//       88      4  refresh_on, 0
//
// Invariants:
//   1. Every row is a pointer into the status buffer the window owns; the
//      rows are cleared before the buffer is freed, and the buffer is
//      replaced only by get_queue_list.
//   2. While a dialog that holds a row is open (rowsLent_), no read runs:
//      the automatic refresh waits, and falls due once the dialog closed.
//   3. A row is held when its status & 0xFFF7 is nonzero; two rows are
//      one queue when alias, queue id and type are equal.
//
// Everything runs on the process's one GUI thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mora/rb/rb_queues.h"
#include "mora/uc/uc_status.h"
#include "ui/common/mrxcvrows.h"
#include "ui/listwindows/moralst.h"

class QueuesWnd;

struct queues_wnd_cfg {
  common_cfg common;
  rb_filter_tcq filter;
  int32_t refresh_on;
};
static_assert(sizeof(queues_wnd_cfg) == 92 && offsetof(queues_wnd_cfg, filter) == 16 &&
              offsetof(queues_wnd_cfg, refresh_on) == 88);

// The rows source of a queues window: pointers to the tcq_entry records of
// the window's status buffer.
class QueueEntries : public ContentsList {
 public:
  explicit QueueEntries(QueuesWnd* parent);

  void SliderMove(int width) override;
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxClk(void* item) override;
  // Columns 1 (queue type), 2 (queue) and 5 (target status) by the
  // window's kind and filter.
  void update_columns();

 private:
  QueuesWnd* parent;
};

class QueuesWnd : public ListWnd {
 public:
  static constexpr unsigned kLocalTitle = 7500, kRemoteTitle = 7501;

  // `local`: 1 the local queues, 0 the remote queues.
  explicit QueuesWnd(int local);
  ~QueuesWnd() override;

  // Rereads the list; `parent` owns the boxes (null while constructing:
  // the message waits as the pending one).
  void get_queue_list(Window* parent, unsigned int title_id);
  void save_data(int keep_only) override;
  void BackgroundTimer() override;
  void* GetWindowData() override { return &filter_; }

  // A queue's distributions, modal; the list is read again after it.
  void open_queue(tcq_entry* queue);

  int local_window() const { return local_window_; }
  unsigned title_id() const { return local_window_ != 0 ? kLocalTitle : kRemoteTitle; }
  rb_filter_tcq& filter() { return filter_; }
  // The display texts (item 5 of the window).
  const char* queue_type_text(uint16_t type) const;
  const char* queue_state_text(uint16_t status) const;
  const char* target_state_text(uint16_t status) const;

 protected:
  void MenuInit(MenuInitEvt event) override;
  void MenuCommand(MenuCommandEvt event) override;
  void Close(Event event) override;

 private:
  void pruneMenu();
  void loadTexts();
  void freeStatus();
  void showPending(Window* parent, unsigned title_id, unsigned message_id, bool error);
  // Hold (MQ_HOLD) or release every selected row.
  void holdOrRelease(uint16_t action);
  void purge();
  void openQueueDialog(unsigned item);
  tcq_entry* firstSelected();

  std::unique_ptr<MoraMenu> menu_;
  QueueEntries entries_;
  int local_window_;
  rb_filter_tcq filter_{};
  char typeTexts_[3][21] = {};
  char queueStates_[2][17] = {};
  char targetStates_[2][21] = {};
  uint32_t count_ = 0;
  MRX_STATUS* status_ = nullptr;
  int refresh_on_ = 0;
  int64_t lastRead_ = 0;
  bool rowsLent_ = false;
};
