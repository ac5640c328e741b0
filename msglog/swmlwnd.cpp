// The message log window and its query thread (swmlwnd.h).
#include "msglog/swmlwnd.h"

#include <cstdlib>
#include <cstring>

#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "msglog/swmlfmt.h"
#include "msglog/swmlnbk.h"
#include "msglog/swmlsave.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"

// Drives the log window: settings or start arguments become the filter block, the list queries
// with it, and each query block comes through doRequestInBG. With threads, queryOnWorker passes
// the block to the worker and dispatches events until Events sees the worker's answer; without
// them the list is filled in place. The window's thread holds lock_ between queries, and releasing
// it is the signal to the worker. Dialogs, timer and saving share filter_, columns_ and
// refreshOn_. The list and the worker must exist before the first change_filters, and the threads
// must end before either is deleted.
#define ML_TRC(level, function, ...) co_trc2(sw_task_context, (level), TRC_GI, (function), __VA_ARGS__)

using corbel::Application;
using corbel::IEvent;

namespace {

constexpr uint16_t kListHelpId = kMsgLogContainer, kListHelpPanel = 1100, kWindowHelpPanel = 101;

// A start argument as a number: its leading decimal digits (none: 0).
uint32_t leading_number(const std::string& text) {
  // "12ab" gives 1, then 12, and stops at the letter. The value is unsigned and wraps on too many
  // digits: "4294967297" gives 1.
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// The session's target: the target name of the connection's start answer.
std::string session_target(const SwServerConnection& connection) {
  // The connection must have its start answer by now, as the pointer is used unchecked.
  const auto* answer = static_cast<const SW_TWS*>(connection.taskWS())->start_answer;
  return std::string(co::bytes::field_get(reinterpret_cast<const char*>(answer + RB_ON_TARGET), RB_QM_TARGET_LEN));
}

}  // namespace

void MsgLogRefreshTimerFn::operator()() const { window_.timerRefresh(); }

// The window's own events: the refresh timer's ticks (dropped while a
// query runs, so that no tick starts a second one) and the worker's 1025.
class SwMsgLogWindow::Events : public corbel::Handler {
 public:
  explicit Events(SwMsgLogWindow& window) : window_(window), tick_(window) {}
  bool dispatchHandlerEvent(IEvent& e) override {
    if (e.kind() != corbel::EventKind::raw) return false;
    if (e.msg() == corbel::kMsgTimer && e.wparam() == kTimerId) {
      if (!window_.inQuery_) tick_();
      return true;
    }
    if (e.msg() == kMsgQueryDone) {
      // The worker posts its code sign-extended to 32 bits. The mask undoes that: X'FFFF' travels
      // as X'FFFFFFFF' and is X'FFFF' again here.
      window_.queryRc_ = static_cast<uint16_t>(e.wparam() & 0xFFFF);
      window_.queryDone_ = true;
      return true;
    }
    return false;
  }

 private:
  SwMsgLogWindow& window_;
  MsgLogRefreshTimerFn tick_;
};

void MsgLogQueryWorker::run() {
  co_trc_scope scope(sw_task_context, "BG thread");
  SwMsgLogWindow& w = window_;
  w.taken_ = 0;
  for (;;) {
    ML_TRC(4, "BG thread", "acquiring lock... ( ");
    w.lock_->take();
    // Set while the lock is still held: the window's thread, woken by this, then waits in its own
    // take until the release below.
    w.taken_ = 1;
    w.taken_.notify_all();
    ML_TRC(4, "BG thread", ") ... got lock");
    w.lock_->release();
    // Looked at only after the lock is won, so a stop raised while the worker was waiting ends it
    // before it touches the last, possibly dead, block.
    if (stop_ != 0) {
      ML_TRC(4, "BG thread", "quitting");
      return;
    }
    ML_TRC(4, "BG thread", "Doing query");
    const uint16_t rc = w.list_->FillMsgLogContainer(w.handover_.load(), &stop_);
    ML_TRC(4, "BG thread", "Done query");
    // Cleared before the post. The event lets the window start its next query, and a leftover 1
    // would end that query's wait before the worker had taken the lock.
    w.taken_ = 0;
    Application::post(w.handle_, SwMsgLogWindow::kMsgQueryDone, static_cast<uint32_t>(static_cast<int16_t>(rc)), 0);
  }
}

SwMsgLogWindow::SwMsgLogWindow(SwServerConnection& connection, const std::optional<MsgLogStartArgs>& args,
                               uint16_t id, corbel::Window* owner, const corbel::Rect& rect, std::string_view title)
    : SwBaseWindow(id, owner, rect, title, args.has_value(), false), connection_(connection), args_(args) {
  co_trc_scope scope(sw_task_context, "Message Log Window constructor");
  doSetup();
  const int platform = SwCheckWinVersion::getWinPlatform();
  if (platform == 2 || platform == 3) {
    ML_TRC(3, "SwMsgLogWindow", "Running NT or Win95 so using threads");
    useThreads_ = 1;
  } else {
    ML_TRC(3, "SwMsgLogWindow", "Running Windows 31 - what's a thread?");
  }
  // Has to come before takeStartArgs, which clears it for the "ON" switch.
  refreshItemsRemoved_ = 1;
  if (args_) {
    takeStartArgs(*args_);
  } else if (loadSettings() == 0) {
    ML_TRC(3, "SwMsgLogWindow", "Didn't get ini settings");
    settings_ = MLSettings{};
  }
  corbel::MenuBar* menu = menuBar();
  if (refreshItemsRemoved_ == 1) {
    ML_TRC(3, "SwMsgLogWindow", "Removing refresh items");
    for (uint16_t item : {kCmdRefreshOn, kCmdRefreshOff, kRefreshMenu}) menu->removeItem(item);
  }
  ML_TRC(3, "SwMsgLogWindow", "Creating list box");
  list_ = std::make_unique<MessageLogList>(*this);
  ml_fill_filter(filter_, settings_, connection_.connectionHandle().bytes, session_target(connection_));
  // From here on filter_, columns_ and refreshOn_ are the live values; doSaveSettings writes
  // those, and settings_ is not read again.
  columns_ = settings_.columns;
  refreshOn_ = settings_.refresh_on;
  if (helpWindow() != nullptr) helpWindow()->setTitle(Application::current().string(kHelpTitle));
  if (refreshItemsRemoved_ == 0) setRefreshItems(refreshOn_);
  events_ = std::make_unique<Events>(*this);
  events_->handleEventsFor(this);
  timer_ = std::make_unique<corbel::Timer>(this, kTimerId);
  if (useThreads_ != 0) {
    worker_ = std::make_unique<MsgLogQueryWorker>(*this);
    lock_ = std::make_unique<corbel::TimedLock>();
    // Taken before the thread starts, so the worker's first take blocks until a query is handed
    // over. Otherwise it would run one at once with a null block.
    lock_->take();
    handle_ = Application::current().handleOf(this);
    thread_ = std::make_unique<corbel::Thread>([this] { worker_->run(); });
  }
  timer_->start(kRefreshMs);
  setIcon(kIcon);
  showModeless();
  // Comes last because it queries, and with threads that dispatches events inside the constructor.
  // The window must be shown by then: queryOnWorker takes a hidden window for a closed one.
  list_->change_filters(filter_, columns_, 1);
}

void SwMsgLogWindow::takeStartArgs(const MsgLogStartArgs& a) {
  ML_TRC(3, "SwMsgLogWindow", "Passed seq no and date...");
  ML_TRC(3, "SwMsgLogWindow", "Seq no is '%s'", a.seqno.c_str());
  ML_TRC(3, "SwMsgLogWindow", "Date is y:%s m:%s d:%s", a.year.c_str(), a.month.c_str(), a.day.c_str());
  settings_ = MLSettings{};
  settings_.columns.correlator = 1;
  // The match is exact: "on" leaves the refresh items out.
  if (a.refresh == "ON") refreshItemsRemoved_ = 0;
  settings_.start_seqno = leading_number(a.seqno);
  // "2024", "03" and "07" give {2024, 3, 7}; an empty argument gives a 0 part.
  settings_.start_date = mrx_date{static_cast<uint16_t>(leading_number(a.year)),
                                  static_cast<uint8_t>(leading_number(a.month)),
                                  static_cast<uint8_t>(leading_number(a.day))};
  menuBar()->removeItem(kCmdFilters);
}

SwMsgLogWindow::~SwMsgLogWindow() {
  co_trc_scope scope(sw_task_context, "SwMsgLog::Destructor");
  // A save is told first that the window goes: the joins below serve the
  // calls it queues for the window's thread, and one that finds the stop
  // unset would show its box over a window that is going.
  saveStop_ = 1;
  // The settings go while doSaveSettings is still this window's.
  windowDestroyed();
  ML_TRC(3, "SwMsgLog::Destructor", "stopping bg timers...");
  timer_->stop();
  if (thread_) ML_TRC(3, "SwMsgLog::Destructor", "stopping bg thread...");
  endWorker();
  if (saveThread_) {
    ML_TRC(3, "SwMsgLog::Destructor", "stopping save thread...");
    saveThread_->join();
    saveThread_.reset();
  }
  ML_TRC(3, "SwMsgLog::Destructor", "Delete bg parts...");
  // The handler, the worker and its lock stay until both threads have been joined, since the
  // worker still uses the lock and posts to this window while it ends.
  events_->stopHandlingEventsFor(this);
  timer_.reset();
  worker_.reset();
  lock_.reset();
  ML_TRC(3, "SwMsgLog::Destructor", "Delete extras...");
  list_.reset();
  ML_TRC(3, "SwMsgLog::Destructor", "Destructor finished");
}

void SwMsgLogWindow::endWorker() {
  // Makes a second call harmless: the destructor calls this, and workerEnd_ calls it again when
  // worker_ and lock_ are already gone.
  if (!thread_) return;
  // The stop goes before the release. The other way round, the waiting worker could win the lock,
  // find no stop and query again with an old block.
  worker_->stop();
  lock_->release();
  // Serves the worker's calls on this thread until it has ended: a worker
  // in a query ends after its answer at most.
  thread_->join();
  thread_.reset();
}

void SwMsgLogWindow::doLoadSettings(corbel::IProfile& profile) {
  settings_ = ml_load_settings(profile);
  SwBaseWindow::doLoadSettings(profile);
}

void SwMsgLogWindow::doSaveSettings(corbel::IProfile& profile) {
  // The filter is turned back into settings, so changes made in the dialogs are kept.
  ml_save_settings(profile, ml_settings_of(filter_, columns_, refreshOn_));
  SwBaseWindow::doSaveSettings(profile);
}

void SwMsgLogWindow::setRefreshItems(int32_t refreshOn) {
  corbel::MenuBar* menu = menuBar();
  const bool on = refreshOn != 0;
  // The state in force is checked and greyed, which leaves only the opposite one to choose.
  menu->checkItem(kCmdRefreshOn, on);
  menu->enableItem(kCmdRefreshOn, !on);
  menu->checkItem(kCmdRefreshOff, !on);
  menu->enableItem(kCmdRefreshOff, on);
}

bool SwMsgLogWindow::command(IEvent& e) {
  switch (e.id()) {
    case kCmdSave:
      doSave();
      return true;
    case kCmdColumns:
      showColumnsDialog();
      return true;
    case kCmdFilters:
      showFilterNotebook();
      return true;
    case kCmdRefresh:
      list_->RefreshLog();
      return true;
    case kCmdRefreshOn:
    case kCmdRefreshOff:
      // Only the flag changes. The timer runs on and timerRefresh tests the flag at each tick, so
      // switching on lists nothing new until the next tick.
      refreshOn_ = e.id() == kCmdRefreshOn ? 1 : 0;
      setRefreshItems(refreshOn_);
      return true;
    default:
      return SwBaseWindow::command(e);
  }
}

bool SwMsgLogWindow::helpProblem(IEvent& e) {
  co_trc_scope scope(sw_task_context, "helpNotFound");
  ML_TRC(3, "helpNotFound", "ID was %d (0x%04lx)", e.id(), static_cast<unsigned long>(e.id()));
  if (helpWindow() == nullptr) return true;
  // The list has its own panel, 1100, and reports it as the event's result; other ids get panel
  // 101 and no result is set.
  if (e.id() == kListHelpId) {
    helpWindow()->showPanel(kListHelpPanel);
    e.setResult(kListHelpPanel);
  } else {
    helpWindow()->showPanel(kWindowHelpPanel);
  }
  return true;
}

void SwMsgLogWindow::applyFilters() { list_->change_filters(filter_, columns_, 1); }

void SwMsgLogWindow::showColumnsDialog() {
  SwMsgLogFormatWnd dialog(*this, columns_, *list_, filter_);
  dialog.showModally();
}

void SwMsgLogWindow::showFilterNotebook() {
  SwIncNoteBook notebook(*this, filter_, [this] { applyFilters(); });
  notebook.showModally();
}

void SwMsgLogWindow::timerRefresh() {
  if (refreshOn_ != 0) list_->RefreshLog();
}

void SwMsgLogWindow::showMessageHelp(const std::string& identifier) {
  // The string_view selects the panel by its identifier, where helpProblem passes panel numbers.
  if (helpWindow() != nullptr) helpWindow()->showPanel(std::string_view(identifier));
}

void SwMsgLogWindow::enableQueryControls(bool on) {
  corbel::MenuBar* menu = menuBar();
  // The bar is enabled before its items and disabled after them, so the items change while the bar
  // is on. Save and Columns have no call of their own and are blocked by the bar alone.
  if (on) menu->enableBar(true);
  // With start arguments this item was removed from the menu by takeStartArgs.
  if (!args_) menu->enableItem(kCmdFilters, on);
  menu->enableItem(kCmdRefresh, on);
  if (!on) menu->enableBar(false);
  clientCanvas()->enable(on);
}

uint16_t SwMsgLogWindow::queryOnWorker(uint8_t* block) {
  // Stored before the release, as the worker reads it once it has the lock.
  handover_ = block;
  ML_TRC(3, "SwMsgLogWindow::doRequestInBG", "running query thread");
  lock_->release();
  // Blocks until the worker has set the flag and woken this thread.
  taken_.wait(0);
  // Holding the lock again is what makes the worker's next take wait for the next query.
  lock_->take();
  // The loop below dispatches timer events too; this flag makes Events drop them.
  inQuery_ = true;
  queryDone_ = false;
  Application::current().waitUntil([this] { return queryDone_ || !isVisible(); });
  // The answer is tested first, so a window hidden just after its query finished still returns the
  // real code.
  if (!queryDone_) {
    // Closed: the block is the caller's and goes when this returns, so
    // the worker is told to stop and its query (which ends after the
    // answer it waits for) is waited out first.
    closedInQuery_ = true;
    worker_->stop();
    Application::current().waitUntil([this] { return queryDone_; });
    inQuery_ = false;
    ML_TRC(2, "SwMsgLogWindow::doRequestInBG", "finished looping on msg %x", corbel::kMsgClose);
    // This 0 is no query code: doRequestInBG recognises a close by closedInQuery_. The worker's
    // stop is never cleared, so it runs no query after this one.
    return 0;
  }
  inQuery_ = false;
  ML_TRC(2, "SwMsgLogWindow::doRequestInBG", "finished looping on msg %x", kMsgQueryDone);
  return queryRc_;
}

uint16_t SwMsgLogWindow::doRequestInBG(uint8_t* block) {
  co_trc_scope scope(sw_task_context, "SwMsgLogWindow::doRequestInBG");
  showWaitPointer(true);
  enableQueryControls(false);
  uint16_t rc = 0;
  if (useThreads_ != 0) {
    rc = queryOnWorker(block);
    if (closedInQuery_) {
      ML_TRC(3, "SwMsgLogWindow::doRequestInBG", "Got WM_QUIT - quitting");
      return scope.quit(rc);
    }
    ML_TRC(3, "SwMsgLogWindow::doRequestInBG", "Got query thread rc = %hx", rc);
  } else {
    ML_TRC(4, "SwMsgLogWindow::doRequestInBG", "Doing query");
    // Run in place, the fill gets no stop flag and its code is returned directly, without an
    // event.
    rc = list_->FillMsgLogContainer(block);
    ML_TRC(4, "SwMsgLogWindow::doRequestInBG", "Got query rc = %hx", rc);
  }
  enableQueryControls(true);
  showWaitPointer(false);
  return rc;
}
