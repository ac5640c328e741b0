// The configuration notebook: the frame in which a packager edits one
// change-file profile, its client a notebook of pages (the General page
// with the package's global name and, in the full notebook, the
// Information page under the same tab). It works on the change-file record
// that the new-profile information points to; the creator fills it,
// shows it modally and, on the save result 15380, has it store its pages.
//
//   variant   title  icon  pages (so far)                      General status
//   full      8000   1002  General, Information, Objects,    8002
//                           Conditions (swcondpg.h),
//                           the script pages (swscrpag.h),
//                           Variables (swvarpag.h), Remote
//                           directories (swrdirpg.h), Software and
//                           Hardware prerequisites (swswprq.h,
//                           swhwprq.h),
//                           Commands, Options (swcmdopt.h),
//                           compression (swcmprpg.h)
//   reduced   8168   1001  General, Objects                  8167
//   section   8245   1002  Section name, Conditions, the script pages,
//                           Software prerequisites, Commands
//                           (swsecnbk.cpp: one dynamic section of the
//                           record, opened by the Objects page's
//                           section button 15242)
//
// Ids: the control-id base B, fixed by the first notebook of the process
// (the window id it is given, 15200 from the profile editor), is every
// later notebook's window id too; the controls of the pages are B plus
// their offsets, the page canvases 7010 (General, swgenpag.h) and 7021
// (Information, swinfpag.h), the notebook control 32776, the
// information area B+178 (strings 8163 disabled, 8164 inactive, a
// command's line its id + 40000).
//
// Help: the panel of the page on top (its window's id) through the owner's
// help window, for F1 and the button bars' help buttons; nothing when the
// owner has none.
//
// Ending: every page's button bar cancels (15205, the result) or undoes
// (15204: the page on top filled again from the record); the frame's
// close runs the checks of the pages (the global name: the panel's checks,
// then the name built as the save builds it, a refusal told on the General
// page with the notebook left open) and dismisses it with 15380. The
// close is taken whatever came of it.
//
// Filling and saving: fillAllPages moves the record into the pages built
// so far, saveAllPages the pages back (the General page's type,
// classification, description and name, the Objects page's objects into a
// new object array of the driver part, then in the full notebook the
// Information page). Close refuses an empty package (6028) and a remote
// copy onto itself (6019, those objects selected), the Objects page on top. The Information page's time and cost are checked at
// Close: a time not hh:mm:ss within 0-255, 0-59, 0-59 or a cost over 32
// bits is refused there, not cut or wrapped into the record.
//
// The General page's selector numbers the forms 0 refresh, 1 update,
// 2 fix; the name state's type is 2, 1, 0 (swglobnm.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/elist.h"
#include "mora/db/db_user.h"
#include "platform/corbel/iclass.h"
#include "swprep/common/swarrlst.h"
#include "swprep/pages/swcmdopt.h"
#include "swprep/pages/swcmprpg.h"
#include "swprep/pages/swcondpg.h"
#include "swprep/notebook/swgenpag.h"
#include "swprep/notebook/swglobnm.h"
#include "swprep/notebook/swinfpag.h"
#include "swprep/pages/swhwprq.h"
#include "swprep/pages/swobjpag.h"
#include "swprep/pages/swobjrec.h"
#include "swprep/pages/swrdirpg.h"
#include "swprep/pages/swscrpag.h"
#include "swprep/pages/swswprq.h"
#include "swprep/pages/swvarpag.h"

class SwServerConnection;
class SwpNewProfileInfo;
class SectionNamePanel;
class PageButtonBar;
struct cf_summary;
struct ag_summary;
struct dys_summary;

class SWPConfigurationNotebook : public corbel::IFrameWindow, public ArrayList {
 public:
  enum class Variant : uint8_t { full, reduced, section };
  static constexpr int kSaved = 15380;
  static constexpr int kCancelled = 15205;
  static constexpr uint16_t kGeneralCanvas = SwpGeneralPage::kCanvas;
  static constexpr uint16_t kInformationCanvas = SwpInformationPage::kCanvas;
  static constexpr uint16_t kNotebookId = 32776;
  static constexpr uint16_t kKeyList = SwpInformationPage::kKeyList;
  static constexpr uint16_t kObjectsCanvas = SwpObjectsPage::kCanvas;

  // `owner` (the program's window, or null) is minimized with the notebook.
  SWPConfigurationNotebook(SwpNewProfileInfo& info, uint16_t windowId, corbel::Frame* owner,
                           SwServerConnection& connection, Variant variant);
  ~SWPConfigurationNotebook() override;

  static uint16_t controlIdBase() { return controlIdBase_; }
  static std::string defaultTitle();
  static std::string defaultTitleReduced();

  // Told the frame's observers by `initializePart`.
  static constexpr const char* readyId = "SWPConfigurationNotebook::readyId";
  // Once, after construction: the frame, its pages' canvases and the
  // information area enabled for notification, `readyId` told the frame's
  // observers; then the information area kept (non-zero) or removed, the
  // frame then lower.
  void initializePart(int keepInformationArea);
  void removeInformationArea();
  // The owner first, then the notebook.
  void minimize();

  // The General page and the name state (swgenpag.h, SwpGeneralPage):
  // the panel of the selector's form, the record's name split (0), the
  // panel filled from it, a new profile's defaults, the Close check (1
  // when refused) and the save's name step (0 or the build's code).
  void switchGlobalNamePanel();
  int getGlobalName(uint8_t& nameType);
  void fillGlobalNamePanel();
  void initNewProfile(cf_summary* record);
  int validateGlobalName();
  uint16_t saveGlobalName();
  // The page on top filled again from the record.
  void resetCurrentPage();

  // Every page built so far from the record: the name and the Objects
  // page, then in the full notebook the others.
  void fillAllPages(cf_summary* record);
  // Every page built so far into the record (after a run ended with 15380).
  void saveAllPages();
  // Type 11, classification software, the profile's name as DESCRIPTION,
  // the global name; 0 or the name build's code.
  uint16_t saveGeneralPage();
  // The Information page (swinfpag.h, SwpInformationPage): its fill, save
  // and Close check (1 when the time or the cost cannot be stored).
  int fillInfoPage();
  int saveInfoPage();
  int validateInfoPage();
  // A stored program line: "program parameters", "program " without
  // parameters, empty without a program; at most 255 characters.
  static void joinProgramLine(char (&line)[256], std::string_view program, std::string_view parameters);
  // The text before the first blank, and everything after that blank.
  static void splitProgramLine(std::string_view line, std::string& program, std::string& parameters);
  // The current local date and time in the locale's "%x %X".
  std::string getDataAndTime() const;

  // The Objects page (swobjpag.h, SwpObjectsPage): the commands add
  // (15234), remove (15238), add files (15233) and attributes (15237);
  // the buttons by the source entry and the selection; a record of an
  // entry added, or one built by the caller (no refresh); fill, save and
  // the Close check (1 for an object of no action or a remote copy onto
  // itself).
  int addTypedObject();
  int removeSelectedObjects();
  void addObjectFiles();
  void editObjectAttributes();
  void updateObjectAddButton();
  void objectSelectionChanged();
  void addObject(ObjectListEntry& entry, bool select);
  void cnr_add_object(ObjectContainer& container, std::unique_ptr<ObjectRecord> record, bool select);
  int fillObjectsPage();
  int saveObjectsPage();
  int validateObjectsPage();
  // 1 when the package is empty (6028: no object and no program).
  int validateScriptPages();
  // The script pages (swscrpag.cpp): the nine program lines, or the
  // single script page's two of an APPLSHARE profile.
  int fillScriptPages();
  // The programs into the record's nine lines (the single page's two in
  // its layout, the other seven as loaded).
  int saveScriptPages();
  // The open-file dialog's chosen name; empty when it did not end with OK.
  std::string browseFileName();
  // Null in the reduced notebook.
  ScriptPages* scriptPages() { return scriptPages_.get(); }
  // The Commands and Options pages (swcmdopt.cpp); the Options page's
  // fill loads the working copy of the envelope flags, its save stores
  // the copy with the page's five bits.
  int fillCommadPages();
  int fillOptionPages();
  int saveCommandPages();
  int saveOptionPages();
  // The Variables page (swvarpag.cpp): the record's tokens as its lines
  // and back, the kind as stored (host order).
  int fillVariablesPage();
  // 0, or the code of a token array that could not be had.
  int saveVariablesPage();
  SwpVariablesPage* variablesPage() { return variablesPage_.get(); }
  // The Hardware prerequisites page (swhwprq.cpp): 0, or 1 for an
  // operator code of no characters.
  int fillHWPrerequisitesPage();
  int saveHWPrerequisitesPage();
  SwpHardwarePage* hardwarePage() { return hardwarePage_.get(); }
  // The Software prerequisites page (swswprq.cpp) over the notebook's item
  // array list: the record's prerequisites (one of equal names), Add of
  // the chosen catalogued software, Delete, and the list handed to the
  // record.
  int fillSWPrerequisitesPage();
  void addSWPrereq();
  void removeSWPrereq();
  int saveSWPrerequisitesPage();
  SwpSoftwarePage* softwarePage() { return softwarePage_.get(); }
  // New software: the add-software dialog run modally, its name appended
  // to the prerequisites.
  void showAddNewSoftware();
  // An item equal in all its bytes to a held one is not added; any other
  // goes at the end.
  uint16_t query_list_action(const void* item, int* position) override;
  // The item's dotted name into the prerequisite list (out of the software
  // list when it is there); a replace shown as an add.
  int display_in_list(const void* item, uint16_t action, int position) override;
  // The Remote directories page (swrdirpg.cpp): the record's directories
  // listed, and stored back with both counts; 0 or the store's code.
  int fillRemoteDirectoriesPage();
  int saveRemoteDirectoriesPage();
  RemoteDirectoryPanel* remoteDirectoryPanel() { return remoteDirectoryPanel_.get(); }
  // The compression page (swcmprpg.cpp): the description and the compress
  // flag both ways, USERPGM.DAT written by a save of a program.
  int fillCompressionPage();
  int saveCompressionPage();
  // 1 when the close must stop: a program chosen without a name (box
  // 6010/5915, the page on top, the name in focus); else 0.
  int checkCompressionPage();
  CompressionPanel* compressionPanel() { return compressionPanel_.get(); }
  // The disk-space button's command 15384 (swdiskspc.cpp): the Objects
  // page stored, then the disk-space window over the record, modal.
  void showDiskSpace();
  // The conditions page (swcondpg.cpp), full notebook only: 1 when the
  // close may go on; else the page on top and 5074 shown, 0.
  int checkConditionPage();
  ConditionPanel* conditionPanel() { return conditionPanel_.get(); }
  ObjectContainer& objects() { return objectsPage_->objects(); }
  const std::vector<SectionItem>& sectionItems() const { return objectsPage_->sectionItems(); }

  // The section notebook (swsecnbk.cpp) over `section` of the record of
  // `owner` (null for a new section): the owner's profile name in the
  // title, its help window and information-area flag; the pages filled
  // from the section. Its own new-profile information says package kind
  // 2, start mode 0 (existing) or 2 (new); it has no change-file record.
  static constexpr uint8_t kSectionKind = 2;
  SWPConfigurationNotebook(SWPConfigurationNotebook& owner, dys_summary* section);
  // The section notebook's close, its only check: 1 when the pages were
  // stored into the section (a name of another spelling than in letter
  // case alone: into a deep copy, result 1; else into the section itself
  // or a new record, result 0); 0 with the page concerned on top and
  // 5075 (no name, asked first), 6045 (a name another section of the
  // record has, letter case aside), 5076 (no condition line) or 5074 (the
  // condition does not parse) shown, or when no record could be had.
  int storeSection();
  // 2 until stored, then 0 or 1; the record the pages went into.
  uint8_t sectionResult() const { return sectionResult_; }
  dys_summary* sectionRecord() const { return sectionRecord_; }
  SectionNamePanel* sectionNamePanel() { return sectionNamePanel_.get(); }
  // Command 15242: the section notebook over the section list's choice
  // ("-- NEW --": a new section), modal; a new section or a renamed copy
  // appended to the record's sections and as the list's last item,
  // selected. -1 when the record refuses it (the list unchanged), else 0.
  int editListEntry();
  // A section's nine program lines (group 1 install, 2 remove, 3 accept,
  // 4 uninstall, 5 activate, -1 all) into the script pages, split at the
  // first blank; without a section the entries emptied.
  void initScriptsFrom(const dys_summary* section, int group);
  void initCommadsFrom(const dys_summary* section);
  // The section's prerequisites into the list, one of equal names (the
  // last); -1 when the list cannot be built.
  int loadSWPrereqList(const dys_summary* section);
  // The Software prerequisites page's undo: the catalog's software listed
  // again in its order, then the section's prerequisites (none without).
  int fillSWPrereqChoices(const dys_summary* section);
  int saveScriptsTo(dys_summary* section);
  int saveSWPrerequisitesTo(dys_summary* section);
  // The two commands as typed, outer blanks kept.
  int saveCommandsTo(dys_summary* section);

  corbel::INotebook& notebook() { return *notebook_; }
  int nameTypeIndex() const { return generalPage_ != nullptr ? generalPage_->nameTypeIndex() : 0; }

 private:
  class ButtonBarHandler;
  class PageCommandHandler;
  class IdleCommandHandler;
  class SystemCommandHandler;
  class HelpHandler;

  void buildGeneralPage();
  void buildInformationPage();
  void buildObjectsPage();
  void reduceObjectsPage();
  // The full notebook's disk-space button (B+184) on the Objects page, and
  // its command; false for any other.
  void addDiskSpaceButton();
  bool diskSpaceCommand(int offset);
  // A command of the Objects page's buttons (its offset from the base);
  // false for any other.
  bool objectsCommand(int offset);
  void buildConditionPage();
  void buildSectionNamePage();
  // The section notebook's undo of the page on top, from the section
  // (emptied for a new one); false for a page it lacks.
  bool refillSectionPage(const corbel::Window* top);
  // The last construction steps every variant shares: the information
  // area, the client, the handlers, the title.
  void attachFrameParts(const std::string& objectText, const std::string& viewText);
  // Whether a section of the owner's record other than the one edited
  // has this name, letter case aside.
  bool otherSectionNamed(std::string_view name) const;
  // The section notebook's members before its construction steps.
  SWPConfigurationNotebook(SwServerConnection& connection, corbel::Frame& owner, dys_summary* section);
  // The prerequisite list from an array, one of equal names kept (the
  // last); -1 when the list cannot be built.
  int loadPrereqs(const SW_PREREQ* items, uint16_t n);
  void buildScriptPages();
  // A Browse button's command; false for any other.
  bool scriptCommand(int offset);
  // The page on top refilled when it is a script page; false when not.
  bool refillScriptPage(const corbel::Window* top);
  ag_summary* scriptDriver() const;
  void buildCommandsPage();
  void buildOptionsPage();
  // The page on top refilled when it is the Commands or Options page.
  bool refillCommandsOrOptions(const corbel::Window* top);
  void buildVariablesPage();
  void buildSWPrerequisitesPage();
  void buildHWPrerequisitesPage();
  bool softwareCommand(int offset);
  // A command of the list pages' buttons; false for any other.
  bool listCommand(int offset);
  // The page on top refilled when it is a list page.
  bool refillListPage(const corbel::Window* top);
  void buildRemoteDirectoriesPage();
  // The page on top emptied and filled again when it is this page.
  bool refillRemoteDirectoriesPage(const corbel::Window* top);
  void buildCompressionPage();
  bool refillCompressionPage(const corbel::Window* top);
  void closeNotebook();
  // The help panel of the page on top; false when none is shown.
  bool showPageHelp();
  uint16_t ctl(int offset) const { return static_cast<uint16_t>(controlIdBase_ + offset); }

  static uint16_t controlIdBase_;

  int infoAreaFlag_ = 1;
  std::unique_ptr<ButtonBarHandler> buttonBarHandler_;
  std::unique_ptr<IdleCommandHandler> idleCommandHandler_;
  std::unique_ptr<PageCommandHandler> pageCommandHandler_;
  std::unique_ptr<SystemCommandHandler> systemCommandHandler_;
  std::unique_ptr<HelpHandler> helpHandler_;
  // The owner's help window, which serves the notebook's help too.
  corbel::IHelpWindow* help_ = nullptr;
  std::unique_ptr<corbel::INotebook> notebook_;
  // General page (null in the section notebook).
  std::unique_ptr<SwpGeneralPage> generalPage_;
  // Information page (the full notebook's only).
  std::unique_ptr<SwpInformationPage> infoPage_;
  // Objects page.
  std::unique_ptr<SwpObjectsPage> objectsPage_;
  std::unique_ptr<corbel::IPushButton> diskSpaceButton_;
  std::unique_ptr<ConditionPanel> conditionPanel_;
  // The section notebook's own parts.
  std::unique_ptr<SwpNewProfileInfo> ownInfo_;
  std::unique_ptr<SectionNamePanel> sectionNamePanel_;
  dys_summary* sectionRecord_ = nullptr;
  uint8_t sectionResult_ = 2;
  bool existingSection_ = false;
  // The owner's record's sections, whose names a section cannot take.
  const DC_LIST* siblings_ = nullptr;
  std::unique_ptr<ScriptPages> scriptPages_;
  std::unique_ptr<SwpVariablesPage> variablesPage_;
  std::unique_ptr<SwpSoftwarePage> softwarePage_;
  std::unique_ptr<SwpHardwarePage> hardwarePage_;
  std::unique_ptr<SwpCommandsPage> commandsPage_;
  std::unique_ptr<SwpOptionsPage> optionsPage_;
  std::unique_ptr<RemoteDirectoryPanel> remoteDirectoryPanel_;
  std::unique_ptr<CompressionPanel> compressionPanel_;
  std::unique_ptr<corbel::IInfoArea> infoArea_;
  std::unique_ptr<corbel::ITitle> title_;

  SwpNewProfileInfo* info_;
  corbel::Frame* owner_;
  SwServerConnection& connection_;
  cf_summary* record_;
};
