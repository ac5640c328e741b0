// The catalog browser of the software-preparation program (101): the
// server's catalog in a multi-column list (102: description, global name,
// CM status) over its rows source (swcatent.h), opened and hidden from the
// profile list window, which it hands the change file of its one selected
// entry ("browse").
//
// Styles: noStatus (title 10020 instead of 10021, no CM status column,
// status view 1: the entries this machine's target may install),
// cmStatus (the CM status list read with every new list), singleSelection.
//
// Settings: "CATALOG.INI", application "BaseWindow", beside the base
// window's keys: CmsAll (1: every entry whatever its CM status; 0),
// GfnShowing (kept only; 1), CurrentView (192) and GfnFilter ("*", at
// most 65 characters). A key missing fails the whole read: then view 192
// and mask "*". A supplied filter takes the place of the saved one.
//
// Background reading: a 3-second timer gives the rows source one step,
// skipped while a step runs (a box's own loop) or when the last step was
// less than 3 seconds ago (under the test build's time scale, scaled).
//
// Selections: recorded by name before every reread and checked with 'VC'
// afterwards (entries the server no longer lists are deselected, those
// held as kept selections stay with keep-held); browse reads the change
// file of the one selected entry (three attempts, the session started
// again after each transport failure) and hands it to the profile list
// window.
//
// Filters: the filter list (swcatfls.h) beside the list, a third of the
// width; opening one of its entries applies that filter.
//
// Menus: 22200 (filters: 22201 to 22204, served by the filter list;
// change and delete greyed while its All entry is selected) and 22300 (22301 browse, greyed without a selection; 22302
// refresh); pop-up menu 102 over an entry. The system close only hides
// the window.
//
// Help: the window has no help window of its own; the profile list's
// shows panel 1100 for the list and 101 for the rest of the window.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "guiutil/swbaswnd.h"
#include "platform/corbel/popup.h"
#include "mora/rb/rb_catalog.h"
#include "swprep/catalog/swcatent.h"
#include "swprep/catalog/swcatflt.h"

struct cf_summary;
class SwCatalogFilterList;
class SwObjProfile;
class SwServerConnection;
namespace vuut {
class BaseColumnListBox;
class ColumnTitleBar;
}  // namespace vuut

namespace swcat {
// A selected entry as callers get it: its dotted name, then the entry.
struct CatalogSelection {
  char name[256];
  short_cat_entry entry;
};
static_assert(sizeof(CatalogSelection) == 420);
}  // namespace swcat

namespace swcat {

// Which ticks of the background timer run a step: none while a step runs
// (a box's own loop inside it) or a worker holds the connection (that tick
// then counts as the last), none less than `least` after the last tick
// that ran or counted (left as it was), every other.
class IdleTicks {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Tick { step, busy, spoilt };
  IdleTicks(Clock::duration least, Clock::time_point start) : least_(least), last_(start) {}
  Tick admit(Clock::time_point now, bool stepRunning);

 private:
  Clock::duration least_;
  Clock::time_point last_;
};

}  // namespace swcat

class SwCatalogWindow : public SwBaseWindow, public swcat::CatalogOwner {
 public:
  enum Style : uint32_t { noStatus = 1, cmStatus = 2, singleSelection = 4 };
  enum RefreshOption { REFRESH_NOW = 0, REFRESH_NEW_LIST = 1 };
  static constexpr uint16_t kWindowId = 101;
  static constexpr uint16_t kListBox = 102;
  static constexpr uint16_t kListCanvas = 10045;
  static constexpr uint16_t kSplitCanvas = 42;
  static constexpr uint16_t kPopupMenu = 102;
  static constexpr uint16_t kFilterMenu = 22200, kCatalogMenu = 22300;
  static constexpr uint16_t kCmdBrowse = 22301, kCmdRefresh = 22302;
  static constexpr int kTickMs = 3000;

  // `filter`: none takes the settings' filter.
  SwCatalogWindow(uint32_t style, SwObjProfile* owner, const CatalogFilter* filter, uint16_t id,
                  SwServerConnection& connection);
  ~SwCatalogWindow() override;

  std::string iniFileName() const override { return "CATALOG.INI"; }

  void RefreshCatalog(int option);
  void setFilter(const CatalogFilter& filter);
  void showInfoArea() { addInfoArea(); }
  void hideInfoArea() { removeInfoArea(); }
  void disableMenu();
  void enableMenu();
  void doBrowse();
  int getNumSelected();
  // The change file of the one selected entry read into `summary`; false
  // with any other number selected (no message) or when it cannot be
  // read (its message shown).
  bool getSelectedCFSummary(cf_summary* summary);
  // The selected entries ("catalog_sel", freed by the caller with
  // co_free_int): 0, or 0x7001 with a count of 0.
  uint16_t get_selections(swcat::CatalogSelection** array, int16_t* count);
  // One background step, by the rules above.
  void idleTimerTick();

  // What the rows source asks.
  corbel::Window* window() override { return this; }
  CatalogFilter currentFilter() const override { return current_; }
  bool listsCmStatus() const override { return (style_ & cmStatus) != 0; }
  void listBuilding(bool building) override;
  void RecordSelections() override;
  void ReplaceSelections(int keepHeld) override;
  void listError(uint16_t messageId) override;
  void listNotice(uint16_t messageId) override;
  std::string text(uint16_t id) const override;
  void DoubleClick(swcat::CatalogSlot&) override { doBrowse(); }
  void sliderMoved(int position) override;

  swcat::CatalogEntries& entries() { return *entries_; }
  vuut::BaseColumnListBox& listBox() { return *listBox_; }
  int cmsAll() const { return cmsAll_; }
  int gfnShowing() const { return gfnShowing_; }

 protected:
  void doLoadSettings(corbel::IProfile& profile) override;
  void doSaveSettings(corbel::IProfile& profile) override;
  bool command(corbel::IEvent& event) override;
  // No panel for the control asked about: the owner's help window shows
  // 1100 for the list (the event's result), 101 for anything else.
  bool helpProblem(corbel::IEvent& event) override;

 private:
  class Events;
  uint16_t statusViewOf() const { return cmsAll_ == 1 ? swcat::CatalogEntries::kViewAll : statusView_; }
  void freeRecorded();
  void doMenuGreying(uint16_t submenu);
  // Over an entry only.
  void doPopUpMenu(const corbel::Point& at);

  uint32_t style_;
  SwServerConnection& connection_;
  SwObjProfile* owner_;
  swcat::IdleTicks ticks_;
  static bool processing_;
  CatalogFilter saved_;
  int gfnShowing_ = 1;
  uint16_t statusView_ = 0;
  int cmsAll_ = 0;
  CatalogFilter current_;
  rb_vc_glob* recorded_ = nullptr;
  int16_t recordedCount_ = 0;
  bool focusPending_ = false;
  std::unique_ptr<corbel::IMultiCellCanvas> split_;
  std::unique_ptr<SwCatalogFilterList> filters_;
  std::unique_ptr<corbel::IMultiCellCanvas> listCanvas_;
  std::unique_ptr<vuut::BaseColumnListBox> listBox_;
  std::unique_ptr<vuut::ColumnTitleBar> titleBar_;
  std::unique_ptr<swcat::CatalogEntries> entries_;
  std::unique_ptr<corbel::Timer> timer_;
  std::unique_ptr<Events> events_;
  // The owner's help window serves this window too: the help requests
  // that find no panel reach helpProblem.
  std::unique_ptr<SwBaseHelpHandler> help_;
  std::unique_ptr<corbel::PopupMenu> popup_;
};
