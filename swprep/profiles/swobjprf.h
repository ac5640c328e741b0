// The profile list window of the software-preparation program: the main
// window of qlongipr, over the machine's profile list (swprflst.h).
//
// Ids (for part id 15000, the first construction's id, kept for every
// later one): frame 15000 with menu bar 15000 and title 3000, client grid
// 32776 holding the profile list 15001 in its icon view (the details
// view's columns: icon 3001, name 3002 300 pixels wide with the split bar
// after it, file 3003), information area 15002 (two lines, default text
// 6003, the help line 10000 + id of the control under the mouse; its state
// the check mark of 15017), help
// window over help table 30000 titled 6006 (panel 20000 for the window,
// 2156 for the list, 2180 for the keys).
//
// Pop-up menus (15033), asked over the list: over a profile, open, help
// (15021 to 15024), copy, delete and catalogue, by the selection count n
// (none: open, copy, catalogue and delete disabled; more than one: open,
// copy and catalogue); over its background, the creation cascade (15013
// checked, 15036 disabled), the view cascade 15034 (15017 checked while
// the information area shows, the current view's item disabled), help and
// the selection cascade 15035 (select all disabled when every profile is
// selected, deselect all when none is).
//
// Commands: 15017 information area on and off; 15021 help index, 15022
// general help, 15023 keys help, 15024 help on help; 15028 select all,
// 15029 deselect all; 15010 open the selected profile in the editor,
// 15011 catalogue the selected profile, 15013 new profile, 15014 a new one copied from the selected, 15046 one
// copied from a profile file chosen in the file dialog; 15018 and 15019 the icon and details views, 15041 the
// quick-start panel, 15042 the panel at start on and off; 15026 the selected profiles in the deletion
// window (list order), the list sorted again after it; 15043 help panel 20006; 15045 the product
// information window; 15036 a new profile from the catalog browser's one
// selected entry (disabled otherwise), the list sorted after one is added;
// 15015 the snapshot-package dialog (swsnppkg.h), modal; a double click
// or Enter on a profile opens it as 15010 does. The other
// items of the menus belong to operations still to come: they are listed
// and do nothing yet. The system close asks question 29999
// and closes only on Yes, ending the window's run with 0.
//
// Placement: with W x H the screen, S = W * 0.3 truncated, the help window
// from (0, 0) to (S, H) and the frame from (S + 1, H / 4) to (S * 3.2
// truncated, H), bottom-up.
//
// Invariants: the window owns its menu bar, canvas, list, information area
// and help window; the connection is the program's and outlives it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/corbel/iclass.h"
#include "platform/corbel/popup.h"
#include "swprep/profiles/swpnewpi.h"

// The window's settings: the quick-start panel at start, the list's view.
inline constexpr const char* kSwSettingsProfile = "SWOBJPRF.INI";
inline constexpr const char* kSwSettingsApplication = "SWOBJPRF";
inline constexpr const char* kSwQuickStartKey = "QUICKSTART";
inline constexpr const char* kSwViewKey = "CNRVIEW";

class SwCatalogWindow;
class SwProfileContainer;
class SwServerConnection;
class SWPrepNewDialog;
class SwpProgressWindow;
class SwProfileRecord;

class SwObjProfile : public corbel::IFrameWindow, public corbel::ICommandHandler, public corbel::IHelpHandler {
 public:
  static constexpr uint16_t kTitle = 3000;
  static constexpr const char* kHelpLibraries = "QLONGIPR.HLP KVXMSG.HLP";

  // Placed and filled from the index, the first profile by name selected;
  // registered with the connection as the owner of its boxes.
  SwObjProfile(uint16_t id, SwServerConnection& connection);
  ~SwObjProfile() override;

  // Told the frame's observers by `initializePart`.
  static constexpr const char* readyId = "SwObjProfile::readyId";

  static uint16_t partId() { return partId_; }
  // Once, after construction: the frame, the client canvas, the profile
  // list, the information area and the help window enabled for
  // notification, then `readyId` told the frame's observers.
  void initializePart();
  SwProfileContainer& profileList() { return *list_; }
  bool isInfoAreaShown() const;
  void showInfoArea();
  void hideInfoArea();

  // The profile `name` removed from `list`: its index key, and the file
  // and the object of the profile named exactly so (never another
  // profile's whose name differs in case only). A failing index deletion
  // shows its text in a box and the rest goes on; a failing file deletion
  // is not reported.
  static void deleteProfile(SwProfileContainer& list, const std::string& name);

  // A profile registered: the current profile set from the arguments
  // (option code = the description flag), added to the list (selected)
  // and the index, the list sorted when `sort`, catalogued when
  // `catalogue`; 0.
  int addProfile(const std::string& name, const std::string& file, uint8_t descriptionFlag, uint8_t packageKind,
                 bool sort, bool catalogue);
  // addProfile with a confirmed dialog's name, its record's file, flag 0
  // and its package kind; unsorted.
  int addProfileFromDialog(const SWPrepNewDialog& dialog);
  // The window's package kind text: 6004 for kind 0, 6005 for 1; another
  // kind leaves it.
  void setPackageKindText(uint8_t kind);
  const SwpNewProfileInfo& currentProfile() const { return current_; }
  // The current profile built and catalogued (swcfbld.h) on a second
  // thread while the progress window (3000, text 6012) runs modally here;
  // the thread's end closes it (command 1).
  void catalogProfile();

  // The list's view: non-zero the icon view (item 15018 disabled), 0 the
  // details view (15019 disabled). `fromSettings`: CNRVIEW, when stored,
  // replaces `value`; the value is written back either way.
  void setView(int32_t value, bool fromSettings);
  // The quick-start panel 20000. `fromSettings`: shown only while
  // QUICKSTART (1 when not stored, and then stored) is non-zero; else
  // always shown.
  void quickStart(bool fromSettings);
  // QUICKSTART written and item 15042's check mark set to `value`.
  void setQuickStart(int32_t value);

  // A new profile from the catalog browser's one selected entry: its
  // change file read into a summary, whose local file name the window
  // keeps as the source file name while the profile is made; the full
  // notebook over it, and once saved and question 5073 answered 1, the
  // new-profile dialog over it (start mode 4). A summary that cannot be
  // read ends it silently (the browser has said why). True when a profile
  // was added.
  bool createFromCatalog(SwCatalogWindow& catalog);
  SwCatalogWindow* catalogWindow() const { return catalog_.get(); }

 protected:
  bool command(corbel::IEvent& event) override;
  bool systemCommand(corbel::IEvent& event) override;
  bool keysHelp(corbel::IEvent& event) override;

 private:
  class PopupHandler;
  // The pop-up over the record at `position` (corbel::kNoRecord: the
  // background), at `at` in the list.
  void showPopup(uint32_t position, const corbel::Point& at);
  corbel::MenuItem item(int offset, uint16_t textId) const;
  corbel::MenuItem cascade(int offset, uint16_t textId, std::vector<corbel::MenuItem> items) const;
  std::vector<corbel::MenuItem> helpItems() const;
  uint16_t part(int offset) const { return static_cast<uint16_t>(partId_ + offset); }
  void buildList();
  void setUpHelp();
  void place();
  bool helpCommand(uint16_t id);

  static uint16_t partId_;
  SwServerConnection& connection_;
  std::unique_ptr<corbel::IMenuBar> menuBar_;
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_;
  std::unique_ptr<SwProfileContainer> list_;
  std::unique_ptr<corbel::IInfoArea> infoArea_;
  std::unique_ptr<corbel::IHelpWindow> help_;
  std::unique_ptr<PopupHandler> popupHandler_;
  std::unique_ptr<corbel::PopupMenu> popup_;
  class MenuShowing;
  std::unique_ptr<MenuShowing> menuShowing_;
  std::unique_ptr<SwCatalogWindow> catalog_;
  std::string sourceFileName_;
  SwpNewProfileInfo current_;
  std::string packageKindText_;
  void openCatalog();
  bool oneCatalogEntry() const;
  // The selected profiles in the deletion window (swdelprf.h); the list
  // sorted again whatever it ended with.
  void deleteSelected();
  // 15013: the dialog over a new change file of type 11; the list sorted
  // whatever it ended with.
  void newProfile();
  // 15014 and 15046: the dialog over a copy of the profile `name` of the
  // list (its selected object of exactly that name), or with no name of
  // the profile file `file`.
  void openProfile(const std::string& name, const std::string& file);
  // 15046: the file-open dialog, then openProfile of its first file.
  void openFromFile();
  // The profile at `position` (15010: the first selected; a double click
  // or Enter: the one under it, selected first) in the editor, marked open
  // meanwhile, written back when its notebook was saved.
  void handleOpen(int position);
  // The dialog run modally over `info`; a confirmed one added. Its result.
  int runNewDialog(SwpNewProfileInfo& info);
  const SwProfileRecord* firstSelected() const;
  // Command 1: the cataloguing's progress window dismissed.
  void cataloguingEnded();
  SwpProgressWindow* progress_ = nullptr;
  // A class-library exception's text in a box owned by this window.
  void showError(const corbel::IException& e);
};
