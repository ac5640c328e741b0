// The message log window: the main window of the GUI's message log process
// (kind 3, "LOG"). It pages through the server's message log under the
// user's filters (MessageLogList, mrxgimll.h), refreshes itself every 90
// seconds (on the GUI's time scale) unless switched off, and saves every
// matching line to a local text file.
//
// Settings record `ml_cfg`, window id 3004, 232 bytes, little-endian:
//   0 geometry (common_cfg)   16 five format flags i32 (correlator, date,
//   time, source, id)   36 target[64]   100 start date   104 start time
//   108 stop date   112 stop time   116 sequence from u32   120 to u32
//   124 recursion from u16   126 to u16   128 originator user[16]
//   144 originator domain[64]   208 entry id[16]   224 correlated only u16
//   226 minimum severity u16   228 automatic refresh i32
// Defaults: 600 x 400 at (20, 20), flags 0 1 1 1 1, sequence 1 to
// 4294967295, recursion 0 to 65535, entry id "*", severity 2, refresh on.
// An empty target, user or domain stands for the session's target, the
// logged-on user and the server.
//
// Over an asynchronous line the Refresh menu is gone and the automatic
// refresh is off for good; a user whose rights word has bit 16 or 19 never
// sees the Source column.
//
// Save as writes a temporary file beside the one named and puts it in
// place only once the whole log is in it (the platform's durable
// replace): a save that fails leaves the old file as it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mora/co/date.h"
#include "mora/rb/rb_rights.h"
#include "ui/listwindows/moralst.h"
#include "ui/queues_log/mrxgimll.h"

#pragma pack(push, 2)
struct ml_cfg {
  common_cfg common;
  int32_t format[5];
  char target[64];
  mrx_date start_date;
  mrx_time start_time;
  mrx_date stop_date;
  mrx_time stop_time;
  uint32_t seq_from, seq_to;
  uint16_t rec_from, rec_to;
  char user[16];
  char domain[64];
  char entry_id[16];
  uint16_t correlated;
  uint16_t severity;
  int32_t refresh_on;
};
#pragma pack(pop)
static_assert(sizeof(ml_cfg) == 232 && offsetof(ml_cfg, format) == 16 && offsetof(ml_cfg, target) == 36 &&
              offsetof(ml_cfg, start_date) == 100 && offsetof(ml_cfg, seq_from) == 116 &&
              offsetof(ml_cfg, rec_from) == 124 && offsetof(ml_cfg, user) == 128 && offsetof(ml_cfg, domain) == 144 &&
              offsetof(ml_cfg, entry_id) == 208 && offsetof(ml_cfg, correlated) == 224 &&
              offsetof(ml_cfg, severity) == 226 && offsetof(ml_cfg, refresh_on) == 228);

// The record a first start takes.
ml_cfg default_ml_cfg();

// Bits 16 and 19 of the rights word (a base system, a user of its own
// target only): the sources of other targets are not the user's to see.
inline constexpr uint32_t ML_NO_SOURCE_RIGHTS = RB_AUTH_BASE_SYSTEM | RB_AUTH_OWN_TARGET;
bool ml_source_hidden(uint32_t rights);

class MessageLogWnd : public ListWnd {
 public:
  static constexpr unsigned kCaptionId = 3004;
  static constexpr unsigned kTitle = 3114;  // "Message Log": its boxes and requests
  static constexpr unsigned kMenuId = 6003;
  static constexpr int kRefreshSeconds = 90;

  MessageLogWnd();
  ~MessageLogWnd() override;

  void save_data(int keep_only) override;
  void Show(ShowState state) override;
  void BackgroundTimer() override;

  void RefreshMessages();
  // The filters of the block applied: the log is read again.
  void show_entries();
  void save_log_to_file(const char* name);
  void DoubleClick(const char* entry);

  uint8_t* filterBlock() { return filter_; }
  MLFormat& format() { return format_; }
  MessageLogList& list() { return *list_; }
  int refreshOn() const { return refreshOn_; }
  Menu* menu() const { return menu_.get(); }

 protected:
  void Close(Event event) override;
  void MenuCommand(MenuCommandEvt event) override;

 private:
  void loadFilters(const ml_cfg& record);
  void refreshSwitch(int on);
  void saveAs();

  uint8_t filter_[RB_QM_FILTER_LEN] = {};
  MLFormat format_;
  int32_t refreshOn_ = 1;
  uint32_t lastRefreshMs_ = 0;
  std::unique_ptr<MoraMenu> menu_;
  std::unique_ptr<MessageLogList> list_;
  int32_t focusPending_ = 0;
};
