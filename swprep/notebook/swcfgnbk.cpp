// The configuration notebook: its frame, commands, closing and
// information area; the pages it holds, their fill and save in order
// (swcfgnbk.h).
#include "swprep/notebook/swcfgnbk.h"

#include <algorithm>
#include <initializer_list>

#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swpgbar.h"
#include "swprep/profiles/swpnewpi.h"

namespace {

using corbel::Application;

// Runs a notebook that edits a change-file record, or a single section of one. The first
// constructor builds the pages its variant needs and leaves the others null, which the shared
// fill, save and reset paths test. Fills copy from record_ into the pages and saves copy back.
// Small handler objects on the notebook and the frame turn events into calls on this class.
// Closing runs the checks and dismisses with kSaved only when they pass. Control ids count from
// controlIdBase_, which all notebooks share.
constexpr uint16_t kTitleFull = 8000;
constexpr uint16_t kTitleReduced = 8168;
constexpr uint16_t kIconFull = 1002;
constexpr uint16_t kIconReduced = 1001;
constexpr uint16_t kGeneralStatusFull = 8002;
constexpr uint16_t kGeneralStatusReduced = 8167;
constexpr uint16_t kInactiveText = 8164;
// The least size of a page's tab; a text that needs more widens it.
constexpr corbel::Size kMajorTab{100, 30};
constexpr uint16_t kDisabledText = 8163;
constexpr uint16_t kMissingText = 8162;  // the reduced notebook's only
constexpr uint16_t kInfoAreaOffset = 40000;
constexpr uint16_t kNotebookTrcComponent = 3;
constexpr uint16_t kSectionWindow = 15200;

// The information area's offset from the control-id base.
constexpr int kNotebookInfoArea = 178;

constexpr uint32_t kSoftwareClass = 0x10300000;
constexpr uint16_t kSoftwareType = 11;
constexpr uint16_t kSharedType = 15;  // APPLSHARE

}  // namespace

// Zero means not set yet. The first notebook constructed stores its window id here and later ones
// take it over: after a first id of 9000, a notebook asked for 9500 also gets 9000.
uint16_t SWPConfigurationNotebook::controlIdBase_ = 0;

// The page button bars' commands, for the page on top.
class SWPConfigurationNotebook::ButtonBarHandler : public corbel::ICommandHandler {
 public:
  explicit ButtonBarHandler(SWPConfigurationNotebook& notebook) : notebook_(notebook) {}

 protected:
  bool command(corbel::IEvent& event) override {
    // Only the low 16 bits are compared as the command id.
    switch (event.wparam() & 0xFFFF) {
      case SWP_UNDO: notebook_.resetCurrentPage(); return true;
      case SWP_CANCEL: notebook_.dismiss(kCancelled); return true;
      // The help itself is asked by the button's help style.
      case SWP_HELP: return true;
      default: return false;
    }
  }

 private:
  SWPConfigurationNotebook& notebook_;
};

// The commands of the pages' own push buttons; any other command goes on to
// the notebook's other handlers.
class SWPConfigurationNotebook::PageCommandHandler : public corbel::ICommandHandler {
 public:
  explicit PageCommandHandler(SWPConfigurationNotebook& notebook) : notebook_(notebook) {}

 protected:
  bool command(corbel::IEvent& event) override {
    // The cast to int comes before the subtraction, so an id below the base gives a negative
    // offset instead of wrapping. With a base of 15200, command 15210 becomes offset 10.
    const int offset = static_cast<int>(event.wparam() & 0xFFFF) - controlIdBase();
    // Each group returns whether it took the command, and the first that did ends the chain. If
    // none did, false passes the command on.
    return notebook_.objectsCommand(offset) || notebook_.scriptCommand(offset) || notebook_.listCommand(offset) ||
           notebook_.softwareCommand(offset) || notebook_.diskSpaceCommand(offset);
  }

 private:
  SWPConfigurationNotebook& notebook_;
};

// Takes no command: every one goes on to the next handler.
class SWPConfigurationNotebook::IdleCommandHandler : public corbel::ICommandHandler {
 protected:
  bool command(corbel::IEvent&) override { return false; }
};

// The frame's close: the pages' checks, then the save result.
class SWPConfigurationNotebook::SystemCommandHandler : public corbel::ICommandHandler {
 public:
  explicit SystemCommandHandler(SWPConfigurationNotebook& notebook) : notebook_(notebook) {}

 protected:
  bool systemCommand(corbel::IEvent& event) override {
    // Other system commands, such as move or minimize, are left to the next handler.
    if ((event.wparam() & 0xFFFF) != corbel::kSysClose) return false;
    notebook_.closeNotebook();
    return true;
  }

 private:
  SWPConfigurationNotebook& notebook_;
};

// Help asked anywhere in the notebook: the panel of the page on top.
class SWPConfigurationNotebook::HelpHandler : public corbel::IHelpHandler {
 public:
  explicit HelpHandler(SWPConfigurationNotebook& notebook) : notebook_(notebook) {}

 protected:
  // Both kinds of request give the page's panel; false, when there is none to show, lets the
  // request go on.
  bool help(corbel::IEvent&) override { return notebook_.showPageHelp(); }
  bool subitemNotFound(corbel::IEvent&) override { return notebook_.showPageHelp(); }

 private:
  SWPConfigurationNotebook& notebook_;
};

// Keeps pointers to info and owner, so both must outlive the notebook. The record is the one info
// holds at this moment; it is not fetched again later. The reduced variant builds only the General
// and Objects pages.
SWPConfigurationNotebook::SWPConfigurationNotebook(SwpNewProfileInfo& info, uint16_t windowId, corbel::Frame* owner,
                                                   SwServerConnection& connection, Variant variant)
    : corbel::IFrameWindow(controlIdBase_ != 0 ? controlIdBase_ : windowId),
      ArrayList(this, sizeof(SW_PREREQ), 0),
      info_(&info),
      owner_(owner),
      connection_(connection),
      record_(info.changeFileRecord()) {
  const bool full = variant == Variant::full;
  setIcon(full ? kIconFull : kIconReduced);
  // Must precede the page builders, which are handed the base for their control ids. The frame
  // itself has already got the same id in the initialiser list.
  if (controlIdBase_ == 0) controlIdBase_ = windowId;
  if (owner != nullptr) corbel::frame_set_owner(*this, *owner);
  notebook_ = std::make_unique<corbel::INotebook>(kNotebookId, this);
  notebook_->setMajorTabSize(kMajorTab);
  buildGeneralPage();
  // Index 0 is the page just built, so the General page has to stay the first one.
  notebook_->setStatusText(0, corbel::app_text(full ? kGeneralStatusFull : kGeneralStatusReduced));
  // A non-null infoPage_ later stands for the full notebook: fillAllPages and saveAllPages test it
  // before touching the pages that only this variant has.
  if (full) buildInformationPage();
  buildObjectsPage();
  if (full) addDiskSpaceButton();
  if (full) {
    buildConditionPage();
    buildScriptPages();
    buildVariablesPage();
    buildRemoteDirectoriesPage();
    buildSWPrerequisitesPage();
    buildHWPrerequisitesPage();
    buildCommandsPage();
    buildOptionsPage();
    buildCompressionPage();
  }
  // Without an owner help_ stays null, and showPageHelp then declines each request.
  if (owner != nullptr) help_ = corbel::IHelpWindow::of(*owner);
  // Needs notebook_ to exist and creates infoArea_, which the next statement uses.
  attachFrameParts(full ? defaultTitle() : defaultTitleReduced(), info.name());
  if (!full) infoArea_->setMissingText(kMissingText);
  // Pages built later take their cells from the desktop.
  const corbel::Size screen = Application::current().screenSize();
  // The default is static and so applies to canvases outside this notebook too. On a 1920 x 1080
  // screen the cell is 19 x 16, the fractions being cut off.
  corbel::IMultiCellCanvas::setDefaultCell(
      corbel::Size{static_cast<int>(screen.width * 0.01), static_cast<int>(screen.height * 0.015)});
  // The reduced notebook is sized without what it hides.
  if (!full) reduceObjectsPage();
  sizeToClientMinimum(1.0, 1.0);
  notebook_->setFocus();
}

// Makes the information area, the client link, the handlers and the title. The button bar, idle
// and page command handlers listen on the notebook, the system command and help handlers on the
// frame; the destructor must detach each from the same window.
void SWPConfigurationNotebook::attachFrameParts(const std::string& objectText, const std::string& viewText) {
  infoArea_ = std::make_unique<corbel::IInfoArea>(*this, ctl(kNotebookInfoArea));
  infoArea_->setLineOffset(kInfoAreaOffset).setDefaultText(kInactiveText).setDisabledText(kDisabledText);
  setClient(notebook_.get());
  buttonBarHandler_ = std::make_unique<ButtonBarHandler>(*this);
  buttonBarHandler_->handleEventsFor(notebook_.get());
  systemCommandHandler_ = std::make_unique<SystemCommandHandler>(*this);
  systemCommandHandler_->handleEventsFor(this);
  idleCommandHandler_ = std::make_unique<IdleCommandHandler>();
  idleCommandHandler_->handleEventsFor(notebook_.get());
  pageCommandHandler_ = std::make_unique<PageCommandHandler>(*this);
  pageCommandHandler_->handleEventsFor(notebook_.get());
  helpHandler_ = std::make_unique<HelpHandler>(*this);
  helpHandler_->handleEventsFor(this);
  title_ = std::make_unique<corbel::ITitle>(*this, objectText, viewText);
}

// Sets members and the id base only; no page or handler is made here. record_ is null, so paths
// that read the envelope are not for a section notebook. ownInfo_ has to be initialised before
// info_, which points into it. A null section means a new one.
SWPConfigurationNotebook::SWPConfigurationNotebook(SwServerConnection& connection, corbel::Frame& owner,
                                                   dys_summary* section)
    : corbel::IFrameWindow(controlIdBase_ != 0 ? controlIdBase_ : kSectionWindow),
      ArrayList(this, sizeof(SW_PREREQ), 0),
      ownInfo_(std::make_unique<SwpNewProfileInfo>()),
      sectionRecord_(section),
      existingSection_(section != nullptr),
      info_(ownInfo_.get()),
      owner_(&owner),
      connection_(connection),
      record_(nullptr) {
  if (controlIdBase_ == 0) controlIdBase_ = kSectionWindow;
}

// The handler pointers are used untested, so attachFrameParts must have run before a notebook is
// destroyed.
SWPConfigurationNotebook::~SWPConfigurationNotebook() {
  // The section notebook has neither the Objects nor the General page.
  helpHandler_->stopHandlingEventsFor(this);
  systemCommandHandler_->stopHandlingEventsFor(this);
  pageCommandHandler_->stopHandlingEventsFor(notebook_.get());
  idleCommandHandler_->stopHandlingEventsFor(notebook_.get());
  buttonBarHandler_->stopHandlingEventsFor(notebook_.get());
  // The title and the information area were built on this frame, so they go while it is still
  // whole.
  title_.reset();
  infoArea_.reset();
  // The frame lets go of the notebook before the member that owns it is destroyed.
  setClient(nullptr);
}

std::string SWPConfigurationNotebook::defaultTitle() { return corbel::app_text(kTitleFull); }
std::string SWPConfigurationNotebook::defaultTitleReduced() { return corbel::app_text(kTitleReduced); }

void SWPConfigurationNotebook::buildGeneralPage() {
  generalPage_ = std::make_unique<SwpGeneralPage>(*notebook_, controlIdBase_);
}

void SWPConfigurationNotebook::buildInformationPage() {
  // The date and time text is taken once, when the page is built.
  infoPage_ = std::make_unique<SwpInformationPage>(*notebook_, controlIdBase_, connection_, getDataAndTime());
}

void SWPConfigurationNotebook::initializePart(int keepInformationArea) {
  // Parts this notebook lacks are null and skipped; the reduced one has no information page.
  for (corbel::INotifier* part : std::initializer_list<corbel::INotifier*>{this, generalPage_ != nullptr ? generalPage_->canvas() : nullptr,
                                                                            infoPage_ != nullptr ? infoPage_->canvas() : nullptr,
                                                                            infoArea_.get()})
    if (part != nullptr) part->enableNotification();
  if (conditionPanel_ != nullptr) conditionPanel_->enableNotification();
  // Sent after the parts' notifications are enabled, so an observer that reacts to readyId finds
  // them working.
  notifyObservers(readyId);
  infoAreaFlag_ = keepInformationArea;
  if (keepInformationArea == 0) removeInformationArea();
}

void SWPConfigurationNotebook::removeInformationArea() {
  // A repeated call finds no area and leaves the frame's size alone.
  if (infoArea_ == nullptr) return;
  // The height must be read before the area is destroyed on the next line.
  const int h = infoArea_->size().height;
  infoArea_.reset();
  // Lower by the area, the frame's border and a pixel, the top edge kept,
  // the client no smaller than the notebook's least size.
  const corbel::Rect r = rect();
  const corbel::Size least = notebook_->minimumSize();
  const corbel::Size client = corbel::frame_client_size(*this);
  // With an area of 24, a border of 4, a client of 500 and a least height of 510, the first term
  // is 29 and the second 14, so the frame loses 14. With a least height of 480 the second is 44
  // and the full 29 goes. The inner max keeps the frame from growing.
  const int lower = std::min(h + corbel::frame_border_height(*this) + 1, std::max(0, client.height + h - least.height));
  // y gains what the height loses, so y + height stays the same.
  moveSizeTo(corbel::Rect{r.x, r.y + lower, r.width, r.height - lower});
}

void SWPConfigurationNotebook::minimize() {
  if (owner_ != nullptr) corbel::frame_set_state(*owner_, corbel::FrameState::minimized);
  // The frame's own minimize acts only with a minimize button, which the
  // notebook's frame has not: it stays as it is.
}

void SWPConfigurationNotebook::switchGlobalNamePanel() { generalPage_->switchGlobalNamePanel(); }

int SWPConfigurationNotebook::getGlobalName(uint8_t& nameType) {
  generalPage_->splitName(record_->envelope, nameType);
  return 0;
}

void SWPConfigurationNotebook::fillGlobalNamePanel() { generalPage_->fill(record_->envelope); }

// The argument is ignored; the page sets up its own start values.
void SWPConfigurationNotebook::initNewProfile(cf_summary*) { generalPage_->initNewProfile(); }

int SWPConfigurationNotebook::validateGlobalName() {
  return generalPage_->validate(connection_, this, record_->envelope);
}

uint16_t SWPConfigurationNotebook::saveGlobalName() { return generalPage_->save(connection_, record_->envelope); }

void SWPConfigurationNotebook::resetCurrentPage() {
  // This can be null, and so can pages that were not built. The tests of top below keep a null top
  // from matching a null condition panel.
  const corbel::Window* top = notebook_->topWindow();
  // Sections come first because their record_ is null and the branches below read it. At the end
  // of the chain each refill function returns whether the page was its own, and
  // refillCommandsOrOptions gets what none of them took.
  if (info_->packageKind() == kSectionKind) refillSectionPage(top);
  else if (generalPage_ != nullptr && top == generalPage_->canvas()) fillGlobalNamePanel();
  else if (objectsPage_ != nullptr && top == objectsPage_->canvas()) fillObjectsPage();
  else if (top != nullptr && infoPage_ != nullptr && top == infoPage_->canvas()) fillInfoPage();
  else if (top != nullptr && top == conditionPanel_.get()) conditionPanel_->fillFrom(record_);
  else if (!refillScriptPage(top) && !refillListPage(top) && !refillRemoteDirectoriesPage(top) &&
           !refillCompressionPage(top))
    refillCommandsOrOptions(top);
}

// The argument is ignored: the values come from record_, which must not be null. Edits on the
// pages that have not been saved are replaced.
void SWPConfigurationNotebook::fillAllPages(cf_summary*) {
  fillGlobalNamePanel();
  fillObjectsPage();
  if (infoPage_ != nullptr) {
    fillInfoPage();
    conditionPanel_->fillFrom(record_);
    fillScriptPages();
    fillCommadPages();
    fillSWPrerequisitesPage();
    fillHWPrerequisitesPage();
    fillVariablesPage();
    fillRemoteDirectoriesPage();
    fillOptionPages();
    fillCompressionPage();
  }
}

int SWPConfigurationNotebook::fillInfoPage() {
  infoPage_->fill(connection_.taskWS(), record_->envelope);
  return 0;
}

void SWPConfigurationNotebook::saveAllPages() {
  saveGeneralPage();
  saveObjectsPage();
  // In the reduced notebook the values of the pages it lacks are not written, so the record keeps
  // them as they were.
  if (infoPage_ != nullptr) {
    saveInfoPage();
    saveScriptPages();
    // An untouched condition is not written back, which leaves the record's own form of it as it
    // is.
    if (conditionPanel_->isModified()) conditionPanel_->saveTo(record_);
    saveCommandPages();
    saveOptionPages();
    saveSWPrerequisitesPage();
    saveHWPrerequisitesPage();
    saveVariablesPage();
    saveRemoteDirectoriesPage();
    saveCompressionPage();
  }
}

// Writes the type, class and description, which come from info_ and constants, and then the global
// name from the page. The returned code is that of the name alone.
uint16_t SWPConfigurationNotebook::saveGeneralPage() {
  record_->envelope.cftype = info_->simplePackage() != 0 ? kSharedType : kSoftwareType;
  record_->envelope.classification = kSoftwareClass;
  co::bytes::field_put(record_->envelope.description, info_->name());
  return saveGlobalName();
}

int SWPConfigurationNotebook::saveInfoPage() {
  infoPage_->save(connection_.taskWS(), record_->envelope);
  return 0;
}

// Without the page the result is 0, which closeNotebook reads as passed.
int SWPConfigurationNotebook::validateInfoPage() { return infoPage_ != nullptr ? infoPage_->validate(this) : 0; }

// Parameters without a program are dropped and the line becomes empty. "SETUP.EXE" and "/Q" give
// "SETUP.EXE /Q"; with no parameters the separating blank still ends the line, and
// splitProgramLine takes it off again.
void SWPConfigurationNotebook::joinProgramLine(char (&line)[256], std::string_view program,
                                               std::string_view parameters) {
  std::string joined;
  if (!program.empty()) joined = std::string(program) + ' ' + std::string(parameters);
  co::bytes::field_put(line, joined);
}

void SWPConfigurationNotebook::splitProgramLine(std::string_view line, std::string& program,
                                                std::string& parameters) {
  // Only the first blank separates: "SETUP.EXE /Q /S" gives "SETUP.EXE" and "/Q /S". Without a
  // blank the whole line is the program.
  const size_t blank = line.find(' ');
  program = std::string(line.substr(0, blank));
  // npos needs its own case, because npos + 1 wraps to 0 and would return the whole line as
  // parameters.
  parameters = blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
}

std::string SWPConfigurationNotebook::getDataAndTime() const {
  mrx_date date{};
  mrx_time time{};
  co_date_time(connection_.taskWS(), &date, &time);
  return swp_date_text(connection_.taskWS(), date, time);
}

bool SWPConfigurationNotebook::showPageHelp() {
  const corbel::Window* page = notebook_->topWindow();
  // A page's window id is also its help panel's number, so a page with id 0 has no panel. False
  // leaves the request to others.
  if (help_ == nullptr || page == nullptr || page->id() == 0) return false;
  help_->showPanel(page->id());
  return true;
}

void SWPConfigurationNotebook::closeNotebook() {
  // A section has no global name, objects or compression to check: its
  // own store checks its name and condition.
  if (info_->packageKind() == kSectionKind) {
    // storeSection reports success with a non-zero value, unlike the validators below, where 0
    // means passed. On 0 the notebook stays open.
    if (storeSection() != 0) dismiss(kSaved);
    return;
  }
  // The checks run in this order and the first failure skips the rest, leaving the notebook open.
  // checkConditionPage is the odd one out: its 0 means failed.
  if (validateScriptPages() != 0 || validateObjectsPage() != 0 || validateGlobalName() != 0 ||
      validateInfoPage() != 0 || checkCompressionPage() != 0 || checkConditionPage() == 0)
    return;
  co_trc2(connection_.taskWS(), 3, kNotebookTrcComponent, "SWPConfigurationNotebook", "closed with saving");
  // Nothing is written to the record at this point; kSaved is only the result handed to whoever
  // runs the notebook.
  dismiss(kSaved);
}
