// The message log window (frame 101, title 10012): the base window with
// the message log list as its client, its settings in "QLONGILG.INI"
// ("MessageLog"), the menu of resource 101, the 90-second automatic
// refresh and the query thread.
//
// Started with arguments (request sequence number, year, month, day and a
// refresh switch) the window lists that request's log from that date on:
// the built-in settings, the correlator prefixes kept, no filter notebook
// (203), the refresh items (206, 208, 209) only for the switch "ON", and
// no settings read for the filter or written at the end.
//
// Queries (doRequestInBG): with threads (platforms 2 and 3 of
// getWinPlatform) the window hands the block to its worker through the
// hand-over lock and the taken flag, then runs a nested loop with the list
// and the menu disabled until the worker posts event 1025 with the
// query's code; timer ticks that fall inside the query are dropped. On
// platform 1 the query runs on the window's thread. A close while a query
// runs ends the nested loop (the window is then hidden): the worker is
// told to stop, which it sees between requests, and its query is waited
// out (the block is the caller's); nothing is enabled again, the
// program's loop ends, and the destructor ends the worker, serving the
// worker's calls on the window's thread meanwhile.
//
// A save (item 202, swmlsave.h) runs on a thread of its own beside the
// worker, over the same connection, whose request lock keeps the two
// threads' blocks apart. The destructor stops a running save after its
// current request and waits for it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "guiutil/swbaswnd.h"
#include "msglog/swmllist.h"
#include "msglog/swmlsets.h"
#include "platform/corbel/thread.h"

class MsgLogSaveWorker;
class SwMsgLogWindow;
class SwServerConnection;

// The five start arguments, as given.
struct MsgLogStartArgs {
  std::string seqno, year, month, day, refresh;
};

// The refresh timer's function: each tick is the window's timerRefresh.
class MsgLogRefreshTimerFn {
 public:
  explicit MsgLogRefreshTimerFn(SwMsgLogWindow& window) : window_(window) {}
  void operator()() const;

 private:
  SwMsgLogWindow& window_;
};

// The worker thread's function: takes each handed-over query, runs it on
// the window's list and posts its code to the window as event 1025.
class MsgLogQueryWorker {
 public:
  explicit MsgLogQueryWorker(SwMsgLogWindow& window) : window_(window) {}
  void run();
  void stop() { stop_ = 1; }

 private:
  SwMsgLogWindow& window_;
  std::atomic<int> stop_{0};
};

class SwMsgLogWindow : public SwBaseWindow, public MessageLogOwner {
 public:
  static constexpr uint16_t kFrameId = 101;
  static constexpr uint16_t kTitle = 10012, kHelpTitle = 10013;
  static constexpr uint16_t kIcon = 101;
  static constexpr uint16_t kCmdSave = 202, kCmdFilters = 203, kCmdColumns = 204, kCmdRefresh = 205;
  static constexpr uint16_t kRefreshMenu = 206, kCmdRefreshOn = 208, kCmdRefreshOff = 209;
  static constexpr uint32_t kMsgQueryDone = 1025;
  static constexpr int kRefreshMs = 90000;
  static constexpr uint16_t kTimerId = 1;

  SwMsgLogWindow(SwServerConnection& connection, const std::optional<MsgLogStartArgs>& args, uint16_t id,
                 corbel::Window* owner, const corbel::Rect& rect, std::string_view title);
  ~SwMsgLogWindow() override;

  std::string iniFileName() const override { return kMsgLogIniFile; }
  std::string iniAppName() const override { return kMsgLogIniApp; }
  std::string helpFileName() const override { return "QLONGILG.HLP KVXMSG.HLP"; }
  bool helpProblem(corbel::IEvent& e) override;

  void applyFilters();
  uint16_t doRequestInBG(uint8_t* block) override;
  void timerRefresh();
  void showMessageHelp(const std::string& identifier) override;
  // Item 202 (swmlsave.cpp): the save-as dialog, then the save on the save
  // thread (on this thread under Windows 3.1).
  void doSave();
  // Writes the log with the filter and columns of now to `name`; on the
  // save thread or this one.
  void save_log_to_file(const std::string& name);
  // Item 204: the columns dialog, shown modally.
  void showColumnsDialog();
  // Item 203: the filter notebook over the log filter block, shown
  // modally; its OK applies the block (a new query).
  void showFilterNotebook();

  // MessageLogOwner
  corbel::IMultiCellCanvas* clientCanvas() const override { return SwBaseWindow::clientCanvas(); }
  SwServerConnection& connection() const override { return connection_; }
  const uint8_t* logFilter() const override { return filter_; }
  corbel::Window* frameWindow() override { return this; }

  // True once the window was closed while a query ran.
  bool closedInQuery() const { return closedInQuery_; }
  MessageLogList& list() { return *list_; }
  bool usesThreads() const { return useThreads_ != 0; }

 protected:
  void doLoadSettings(corbel::IProfile& profile) override;
  void doSaveSettings(corbel::IProfile& profile) override;
  bool command(corbel::IEvent& e) override;

 private:
  friend class MsgLogQueryWorker;
  class Events;
  void takeStartArgs(const MsgLogStartArgs& args);
  void setRefreshItems(int32_t refreshOn);
  void enableQueryControls(bool on);
  uint16_t queryOnWorker(uint8_t* block);
  // Stops the worker, gives it the lock and waits for its end, serving its
  // calls meanwhile; nothing once it has ended.
  void endWorker();

  SwServerConnection& connection_;
  std::unique_ptr<corbel::Timer> timer_;
  MLSettings settings_;
  int refreshItemsRemoved_ = 1;
  int useThreads_ = 0;
  std::optional<MsgLogStartArgs> args_;
  uint8_t filter_[RB_QM_FILTER_LEN] = {};
  MLColumns columns_;
  int32_t refreshOn_ = 1;
  std::unique_ptr<MessageLogList> list_;
  std::unique_ptr<Events> events_;
  // The query thread (with threads only) and its hand-over.
  std::unique_ptr<MsgLogQueryWorker> worker_;
  std::unique_ptr<corbel::Thread> thread_;
  std::unique_ptr<corbel::TimedLock> lock_;
  std::atomic<uint8_t*> handover_{nullptr};
  std::atomic<int> taken_{0};
  // The window's handle, which the worker posts to (taken on this thread).
  uint64_t handle_ = 0;
  // The nested loop's state: a query runs, its event came with its code.
  bool inQuery_ = false;
  bool queryDone_ = false;
  uint16_t queryRc_ = 0;
  bool closedInQuery_ = false;
  // Saving: the name the next dialog offers ("*.*" from the first save
  // on), the save thread of the last save and its stop (the window goes).
  std::string savePath_;
  std::unique_ptr<MsgLogSaveWorker> saver_;
  std::unique_ptr<corbel::Thread> saveThread_;
  std::atomic<int> saveStop_{0};
  // Last, so that a construction cut short by an exception ends the
  // worker before the members it uses go.
  struct WorkerEnd {
    SwMsgLogWindow& window;
    ~WorkerEnd() { window.endWorker(); }
  } workerEnd_{*this};
};
