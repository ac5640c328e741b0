// The catalog browser window (swcatwnd.h).
#include "swprep/catalog/swcatwnd.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "guiutil/swcnr.h"
#include "guiutil/swmcl.h"
#include "guiutil/swsrvcon.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/popup.h"
#include "swprep/catalog/swcatfls.h"
#include "swprep/profiles/swobjprf.h"

namespace {

using corbel::Application;
using swcat::CatalogEntries;

constexpr uint16_t kTitleNoStatus = 10020, kTitleStatus = 10021;
constexpr uint16_t kDescriptionTitle = 10022, kNameTitle = 10014, kStatusTitle = 10015;
constexpr uint16_t kTimerId = 1;
constexpr int kColumns = 5;
constexpr const char* kCmsAll = "CmsAll";
constexpr const char* kGfnShowing = "GfnShowing";
constexpr const char* kCurrentView = "CurrentView";
constexpr const char* kGfnFilter = "GfnFilter";
// A longer saved mask is cut to this length when the settings are read; doSaveSettings writes the
// current mask as it stands.
constexpr size_t kMaskChars = 65;
constexpr uint16_t kNoMemory = 0x7001;
constexpr uint16_t kListHelpPanel = 1100, kWindowHelpPanel = 101;

// The text goes in as an argument of "%s", so a percent sign in it is never taken for a format.
void trace(const char* function, const char* text) {
  if (co_trc_test(sw_task_context, 3, 3) != 0) co_trc2(sw_task_context, 3, 3, function, "%s", text);
}

// Both the fallback when the settings did not load and the starting value that doLoadSettings then
// overwrites.
CatalogFilter all_entries() {
  CatalogFilter f;
  f.setView(CatalogFilter::kViewAll);
  f.setMask("*");
  return f;
}

}  // namespace

// Shared by all windows of the class: a step running in one makes the timer ticks of another count
// as busy.
bool SwCatalogWindow::processing_ = false;

// The frame's timer, menus, system close and resizes, and the list's
// pop-up requests and character keys.
class SwCatalogWindow::Events : public corbel::Handler {
 public:
  explicit Events(SwCatalogWindow& window) : window_(window) {}
  // True ends the event here; false lets the processing of the frame or the list go on.
  bool dispatchHandlerEvent(corbel::IEvent& e) override {
    using corbel::EventKind;
    switch (e.kind()) {
      case EventKind::raw:
        if (e.msg() == corbel::kMsgTimer && e.wparam() == kTimerId) {
          window_.idleTimerTick();
          return true;
        }
        if (e.msg() == corbel::kMsgContextMenu && e.wparam() != corbel::kNoRecord) {
          // The position comes packed, x in the low 16 bits and y in the high 16: 0x00640032 is x
          // 50, y 100.
          const uint32_t at = e.lparam();
          window_.doPopUpMenu(corbel::Point{static_cast<int>(at & 0xFFFF), static_cast<int>(at >> 16)});
          return true;
        }
        return false;
      case EventKind::menuShowing:
        // The items are set just before the submenu appears, so nothing has to update them when
        // the selection changes.
        window_.doMenuGreying(static_cast<uint16_t>(e.wparam()));
        return false;
      case EventKind::sysCommand:
        // The system close hides the window; it stays for the next open.
        if (e.wparam() != corbel::kSysClose) return false;
        window_.show(false);
        return true;
      case EventKind::resize:
        // The list laid out again; the frame's own processing goes on.
        window_.listBox_->RePosition(vuut::Point(0, 0), vuut::Dimension(0, 0));
        return false;
      case EventKind::key:
        // A letter typed in the list: the key search.
        if (e.msg() != corbel::kMsgChar || std::isalpha(static_cast<int>(e.wparam())) == 0) return false;
        window_.entries_->CharacterPress(static_cast<char>(e.wparam()));
        return true;
      default:
        return false;
    }
  }

 private:
  SwCatalogWindow& window_;
};

// The order matters: settings first, then the canvases from the outside in, the list and its rows
// source, the filter, the handlers, and only then the first read and the timer. The shortest gap
// between steps is kTickMs times the time scale: a scale of 0.1 gives 300 ms.
SwCatalogWindow::SwCatalogWindow(uint32_t style, SwObjProfile* owner, const CatalogFilter* filter, uint16_t id,
                                 SwServerConnection& connection)
    : SwBaseWindow(id, nullptr, defaultFramingSpec(),
                   Application::current().string((style & noStatus) != 0 ? kTitleNoStatus : kTitleStatus), false,
                   true),
      style_(style),
      connection_(connection),
      owner_(owner),
      ticks_(std::chrono::duration_cast<swcat::IdleTicks::Clock::duration>(
                 std::chrono::duration<double, std::milli>(kTickMs * Application::current().timeScale())),
             swcat::IdleTicks::Clock::now()) {
  trace("SwCatalogWindow", "Catalog constructor");
  doSetup();
  if (!settingsLoaded()) {
    trace("SwCatalogWindow", "Didn't get ini settings");
    // A read that stopped part-way may have set the view but not the mask, so both are set again
    // together.
    saved_ = all_entries();
  }
  // The filters beside the list, a third of the width to two.
  split_ = std::make_unique<corbel::IMultiCellCanvas>(kSplitCanvas, clientCanvas());
  clientCanvas()->addToCell(split_.get(), 1, 1);
  filters_ = std::make_unique<SwCatalogFilterList>(*this, connection_, split_.get());
  listCanvas_ = std::make_unique<corbel::IMultiCellCanvas>(kListCanvas, split_.get());
  split_->addToCell(filters_.get(), 1, 1).addToCell(listCanvas_.get(), 2, 1);
  const corbel::Size splitCell = split_->defaultCellSize();
  // With a cell width of 10 the columns get 165 and 335, about one to two.
  split_->setColumnWidth(1, 33 * splitCell.width / 2, true).setColumnWidth(2, 67 * splitCell.width / 2, true);
  split_->setRowHeight(1, splitCell.height, true);
  // The filter commands come from this frame's menu, so the filter list's handler is attached to
  // the frame; the destructor must detach it while the filter list still exists.
  filters_->commands().handleEventsFor(this);
  if ((style_ & singleSelection) != 0)
    listBox_ = std::make_unique<vuut::SingleSelMultiColumnListBox>(listCanvas_.get(), kListBox, vuut::Point(1, 1),
                                                                   vuut::Dimension(1, 1));
  else
    listBox_ = std::make_unique<vuut::MultiColumnListBox>(listCanvas_.get(), kListBox, vuut::Point(1, 1),
                                                          vuut::Dimension(1, 1));
  listBox_->GetControl()->SetAutoSize(1);
  titleBar_ = std::make_unique<vuut::ColumnTitleBar>(listCanvas_.get(), nullptr, listBox_->GetControl(), kColumns);
  const corbel::Size cell = listCanvas_->defaultCellSize();
  listCanvas_->setColumnWidth(1, cell.width, true).setRowHeight(1, cell.height, true);
  entries_ = std::make_unique<CatalogEntries>(*this, connection_);
  titleBar_->SetVariableCol(0);
  // Only the first three of the five columns get a width and a title here.
  for (int column = 0; column < 3; ++column)
    titleBar_->SetColumnWidth(column, static_cast<unsigned>(column == 0 ? 256 : column == 1 ? 65 : 60));
  titleBar_->SetColumnTitle(0, kDescriptionTitle);
  titleBar_->SetColumnTitle(1, kNameTitle);
  titleBar_->SetColumnTitle(2, kStatusTitle);
  listBox_->SetContents(entries_.get());
  listBox_->GetControl()->setFocus();
  listBox_->Show(0);
  // After the loop above, which gave the status column its width; zero hides it. The status view
  // of 1 counts only while cmsAll_ is not 1, see statusViewOf.
  if ((style_ & noStatus) != 0) {
    titleBar_->SetColumnWidth(2, 0);
    statusView_ = 1;
  }
  if (filter != nullptr) {
    trace("SwCatalogWindow", "Using supplied filter");
    // A saved "every entry" setting would override the status view, so it is dropped with the
    // saved filter. The next save writes this 0 and the supplied filter to the settings.
    cmsAll_ = 0;
    current_ = *filter;
  } else {
    trace("SwCatalogWindow", "Using ini file filter");
    current_ = saved_;
  }
  events_ = std::make_unique<Events>(*this);
  events_->handleEventsFor(this);
  // The same handler serves two windows: timer, menus, close and resize come from the frame,
  // pop-up requests and characters from the list.
  events_->handleEventsFor(listBox_->GetControl()->Control());
  help_ = std::make_unique<SwBaseHelpHandler>(*this);
  help_->handleEventsFor(this);
  if (corbel::IHelpWindow* help = owner_ != nullptr ? corbel::IHelpWindow::of(*owner_) : nullptr) help->serve(*this);
  // The rows source calls back into this window, for the menus, the wait pointer and the current
  // filter, so the first read waits until these are set up. The timer starts after it.
  entries_->SetView(current_, statusViewOf());
  // With a list begun, RefreshCatalog gives the list box the focus once it has rows.
  focusPending_ = entries_->listHandle() != 0;
  timer_ = std::make_unique<corbel::Timer>(this, kTimerId);
  timer_->start(kTickMs);
  setIcon(kWindowId);
}

// Taken down by hand because the members would otherwise go in reverse order of declaration, the
// rows source before the list box that still shows it.
SwCatalogWindow::~SwCatalogWindow() {
  trace("SwCatalogWindow", "SwCatalog::Destructor");
  // The settings are written while this window's own keys still are.
  windowDestroyed();
  // Stopped before anything is released, so that no further step is asked of a rows source being
  // taken down.
  timer_->stop();
  events_->stopHandlingEventsFor(listBox_->GetControl()->Control());
  events_->stopHandlingEventsFor(this);
  help_->stopHandlingEventsFor(this);
  popup_.reset();
  if (entries_->listHandle() != 0) entries_->TerminateList();
  freeRecorded();
  timer_.reset();
  // The list box lets go of the rows source first; entries_ is destroyed only after the list box
  // and title bar.
  listBox_->SetContents(nullptr);
  listBox_.reset();
  titleBar_.reset();
  entries_.reset();
  filters_->commands().stopHandlingEventsFor(this);
  // Children before their parent: the list canvas and the filter list both stand in split_.
  listCanvas_.reset();
  filters_.reset();
  split_.reset();
}

// With a gap of 3000 ms and the last step at 0, a tick at 2900 is spoilt and one at 3000 steps. A
// busy tick at 4000 moves the mark, so the next step can come at 7000 at the earliest.
swcat::IdleTicks::Tick swcat::IdleTicks::admit(Clock::time_point now, bool stepRunning) {
  if (stepRunning) {
    last_ = now;
    return Tick::busy;
  }
  // The mark stays where it was, so a run of early ticks cannot keep putting the next step off.
  if (now - last_ < least_) return Tick::spoilt;
  last_ = now;
  return Tick::step;
}

void SwCatalogWindow::idleTimerTick() {
  switch (ticks_.admit(swcat::IdleTicks::Clock::now(), processing_ || connection_.lentToWorker())) {
    case swcat::IdleTicks::Tick::busy:
      trace("SwCatalogWindow::idleTimerTick", "got idle timer tick while still processing");
      return;
    case swcat::IdleTicks::Tick::spoilt:
      trace("SwCatalogWindow::idleTimerTick", "spoiling idle timer tick");
      return;
    case swcat::IdleTicks::Tick::step:
      break;
  }
  // A message box opened inside the step runs its own loop, which can deliver further timer ticks;
  // the flag turns them away instead of starting a step within a step.
  processing_ = true;
  trace("SwCatalogWindow::idleTimerTick", "doing idle processing");
  entries_->ProcessNow(1);
  processing_ = false;
}

void SwCatalogWindow::RefreshCatalog(int option) {
  // Without a list there is nothing to reread, so a plain refresh becomes a new list.
  if (entries_->listHandle() == 0 && option == REFRESH_NOW) option = REFRESH_NEW_LIST;
  if (entries_->backgroundDisabled() != 0 && (option == REFRESH_NOW || option == REFRESH_NEW_LIST)) {
    trace("SwCatalogWindow::RefreshCatalog", "turning background updates back on");
    entries_->enableBackground();
  }
  if (option == REFRESH_NOW) {
    // Selections must be recorded before the reread and checked after it; the 0 means that held
    // entries are deselected too when the server no longer lists them.
    RecordSelections();
    entries_->GetRefreshGFN();
    entries_->Refresh(0);
    ReplaceSelections(0);
  } else if (option == REFRESH_NEW_LIST) {
    entries_->SetView(current_, statusViewOf());
  }
  // Done once only, so that later refreshes do not take the focus from another control.
  if (focusPending_ && listBox_->GetControl()->GetCount() > 0) {
    focusPending_ = false;
    listBox_->GetControl()->setFocus();
  }
}

bool SwCatalogWindow::helpProblem(corbel::IEvent& e) {
  if (co_trc_test(sw_task_context, 3, 3) != 0)
    co_trc2(sw_task_context, 3, 3, "SwCatalogWindow::helpNotFound", "ID was %d (0x%04lx)", static_cast<int>(e.id()),
            static_cast<unsigned long>(e.id()));
  corbel::IHelpWindow* help = owner_ != nullptr ? corbel::IHelpWindow::of(*owner_) : nullptr;
  // Without an owner or its help window no panel is shown, but the request still counts as
  // handled.
  if (help == nullptr) return true;
  if (e.id() == kListBox) {
    help->showPanel(kListHelpPanel);
    e.setResult(kListHelpPanel);
  } else {
    help->showPanel(kWindowHelpPanel);
  }
  return true;
}

// Only the mask and view are taken over, then a new list is started with them. The saved filter
// changes only when the settings are written.
void SwCatalogWindow::setFilter(const CatalogFilter& filter) {
  current_.setMask(filter.mask());
  current_.setView(filter.view());
  entries_->SetView(current_, statusViewOf());
}

void SwCatalogWindow::disableMenu() {
  for (uint16_t menu : {kFilterMenu, kCatalogMenu}) menuBar()->enableItem(menu, false);
}

void SwCatalogWindow::enableMenu() {
  for (uint16_t menu : {kFilterMenu, kCatalogMenu}) menuBar()->enableItem(menu, true);
}

// The filter and catalog menus stay greyed while a list is being built, so neither can start
// another command from the menu bar.
void SwCatalogWindow::listBuilding(bool building) {
  showWaitPointer(building);
  building ? disableMenu() : enableMenu();
}

void SwCatalogWindow::listError(uint16_t messageId) { vuut::MoraErrorBox(this, CatalogEntries::kTitle, messageId); }

void SwCatalogWindow::listNotice(uint16_t messageId) { vuut::MoraInfoBox(this, CatalogEntries::kTitle, messageId); }

std::string SwCatalogWindow::text(uint16_t id) const { return Application::current().string(id); }

void SwCatalogWindow::sliderMoved(int position) { titleBar_->SetColumnWidth(0, static_cast<unsigned>(position)); }

// Pointer and count are cleared together, so a second call does nothing and ReplaceSelections
// finds nothing to check.
void SwCatalogWindow::freeRecorded() {
  if (recorded_ != nullptr) co_free_int(connection_.taskWS(), recorded_, "Rec_sel");
  recorded_ = nullptr;
  recordedCount_ = 0;
}

void SwCatalogWindow::RecordSelections() {
  freeRecorded();
  const int count = entries_->GetNoSelected();
  // Nothing selected leaves recorded_ null, which makes the later check a no-op.
  if (count == 0) return;
  recorded_ = static_cast<rb_vc_glob*>(
      co_malloc(connection_.taskWS(), sizeof(rb_vc_glob) * static_cast<size_t>(count), CO_TSKMEM, "Rec_sel"));
  if (recorded_ == nullptr) {
    trace("SwCatalogWindow::RecordSelections", "No memory for recording selections - they will be lost!");
    return;
  }
  int at = 0;
  for (void* item = entries_->GetFirstSelected(); item != nullptr && at < count; item = entries_->GetNextSelected(item))
    recorded_[at++] = rb_vc_glob{static_cast<swcat::CatalogSlot*>(item)->entry.glob, 0, {}};
  // The number really stored, which is below count if the walk ended early; the check must not
  // read unfilled entries.
  recordedCount_ = static_cast<int16_t>(at);
}

// Asks the server about the recorded names and deselects those it does not confirm. With results
// 1, 0, 1 for three names only the second is deselected. If the request fails, every selection
// stays.
void SwCatalogWindow::ReplaceSelections(int keepHeld) {
  if (recorded_ == nullptr || recordedCount_ == 0) return;
  if (!entries_->selectionsCheckable()) {
    trace("SwCatalogWindow::ReplaceSelections", "the list is still building: the selections are checked once it is complete");
    // The record is kept, so a later call can still check it.
    return;
  }
  const uint32_t handle = entries_->listHandle();
  const uint16_t rc = connection_.rbapi_view_cat(handle != 0 ? &handle : nullptr, CatalogEntries::kViewAll,
                                                 static_cast<uint16_t>(recordedCount_), recorded_, this,
                                                 CatalogEntries::kTitle);
  if (rc != 0) {
    trace("SwCatalogWindow::ReplaceSelections", "rc from rbapi_view_cat failed");
    return;
  }
  for (int16_t i = 0; i < recordedCount_; ++i) {
    if (recorded_[i].result == 1) continue;
    // The walk starts afresh for each name and ends at the match, so it never continues from an
    // item just deselected.
    for (void* item = entries_->GetFirstSelected(); item != nullptr; item = entries_->GetNextSelected(item)) {
      if (std::memcmp(&static_cast<swcat::CatalogSlot*>(item)->entry.glob, &recorded_[i].glob, sizeof(dc_glob)) != 0)
        continue;
      // With keepHeld set, an item that is in context stays selected although the server did not
      // confirm it.
      if (keepHeld == 0 || entries_->IsInContext(item) == 0) entries_->DeSelectItem(item);
      break;
    }
  }
}

uint16_t SwCatalogWindow::get_selections(swcat::CatalogSelection** array, int16_t* count) {
  RecordSelections();
  // The check may deselect entries, so the count and the array size are taken only after it.
  ReplaceSelections(1);
  *array = nullptr;
  *count = static_cast<int16_t>(entries_->GetNoSelected());
  // An empty selection is a success with a null array: callers must look at the count as well as
  // the code.
  if (*count == 0) return 0;
  *array = static_cast<swcat::CatalogSelection*>(co_malloc(
      connection_.taskWS(), sizeof(swcat::CatalogSelection) * static_cast<size_t>(*count), CO_TSKMEM, "catalog_sel"));
  if (*array == nullptr) {
    *count = 0;
    return kNoMemory;
  }
  int at = 0;
  for (void* item = entries_->GetFirstSelected(); item != nullptr && at < *count;
       item = entries_->GetNextSelected(item)) {
    swcat::CatalogSelection& out = (*array)[at++];
    const short_cat_entry& entry = static_cast<swcat::CatalogSlot*>(item)->entry;
    std::memset(out.name, 0, sizeof out.name);
    co_glob_to_dot(connection_.taskWS(), out.name, &entry.glob);
    out.entry = entry;
  }
  return 0;
}

// The null test covers calls made before the rows source is created or after the destructor has
// released it.
int SwCatalogWindow::getNumSelected() { return entries_ != nullptr ? entries_->GetNoSelected() : 0; }

bool SwCatalogWindow::getSelectedCFSummary(cf_summary* summary) {
  if (summary == nullptr) return false;
  swcat::CatalogSelection* array = nullptr;
  int16_t count = 0;
  const uint16_t rcSel = get_selections(&array, &count);
  if (rcSel != 0 || count != 1) {
    if (array != nullptr) co_free_int(connection_.taskWS(), array, "catalog_sel");
    return false;
  }
  // Copied because the array is freed before the name is used.
  const std::string name = array[0].name;
  co_free_int(connection_.taskWS(), array, "catalog_sel");
  dc_glob glob{};
  co_dot_to_glob(connection_.taskWS(), &glob, name.c_str());
  uint16_t rc = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Fetched anew for each attempt, since the restart after a failure may have replaced the
    // session.
    const SwServerConnection::Handle session = connection_.connectionHandle();
    rc = uc_read_cf(connection_.taskWS(), &glob, session.bytes, summary, 0, name.c_str(), nullptr, 0, 0);
    // Success and any other error both end the loop; only transport failures are tried again. Two
    // of them and then 0 gives success on the third attempt.
    if (!sw_transport_failure(rc)) break;
    // The next attempt whether the session came back or not.
    connection_.restartRBAPI();
  }
  if (rc == 0) return true;
  connection_.handle_uc_rc(0, rc);
  return false;
}

void SwCatalogWindow::doBrowse() {
  if (owner_ != nullptr) owner_->createFromCatalog(*this);
}

void SwCatalogWindow::doMenuGreying(uint16_t submenu) {
  if (submenu == kCatalogMenu) menuBar()->enableItem(kCmdBrowse, getNumSelected() != 0);
  if (submenu == kFilterMenu) {
    const bool named = !filters_->isAllSelected();
    menuBar()->enableItem(SwCatalogFilterList::kCmdChange, named);
    menuBar()->enableItem(SwCatalogFilterList::kCmdDelete, named);
  }
}

void SwCatalogWindow::doPopUpMenu(const corbel::Point& at) {
  // Held in a member so that the menu outlives this call; the next request replaces it. Its
  // commands have the same ids as the menu bar's and arrive in command.
  popup_ = std::make_unique<corbel::PopupMenu>(
      kPopupMenu, listBox_->GetControl()->Control(),
      std::vector<corbel::MenuItem>{{kCmdBrowse, text(kCmdBrowse), {}, false},
                                    {kCmdRefresh, text(kCmdRefresh), {}, false}});
  popup_->show(at);
}

bool SwCatalogWindow::command(corbel::IEvent& event) {
  if (event.id() == kCmdBrowse) {
    doBrowse();
    return true;
  }
  if (event.id() == kCmdRefresh) {
    RefreshCatalog(REFRESH_NOW);
    return true;
  }
  return SwBaseWindow::command(event);
}

void SwCatalogWindow::doLoadSettings(corbel::IProfile& profile) {
  SwBaseWindow::doLoadSettings(profile);
  saved_ = all_entries();
  cmsAll_ = profile.integerWithKey(kCmsAll);
  gfnShowing_ = profile.integerWithKey(kGfnShowing);
  saved_.setView(static_cast<uint32_t>(profile.integerWithKey(kCurrentView)));
  saved_.setMask(profile.elementWithKey(kGfnFilter).substr(0, kMaskChars));
}

void SwCatalogWindow::doSaveSettings(corbel::IProfile& profile) {
  // The filter in use becomes the saved one, whether it came from the settings, the caller or the
  // filter list.
  saved_ = current_;
  profile.addOrReplaceElementWithKey(kGfnShowing, gfnShowing_);
  profile.addOrReplaceElementWithKey(kCmsAll, cmsAll_);
  profile.addOrReplaceElementWithKey(kCurrentView, static_cast<int32_t>(saved_.view()));
  profile.addOrReplaceElementWithKey(kGfnFilter, saved_.mask());
  SwBaseWindow::doSaveSettings(profile);
}
