// The profile list window and its operations (swobjprf.h).
#include "swprep/profiles/swobjprf.h"

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "guiutil/swsrvcon.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/iprofile.h"
#include "mora/co/glob.h"
#include "mora/co/trace.h"
#include "mora/uc/uc_record.h"
#include "platform/corbel/frame_ops.h"
#include "swprep/catalog/swcatwnd.h"
#include "platform/corbel/filedlg.h"
#include "platform/corbel/thread.h"
#include "swprep/profiles/swcfbld.h"
#include "swprep/profiles/swdelprf.h"
#include "swprep/common/swpprogr.h"
#include "swprep/notebook/swpedit.h"
#include "swprep/profiles/swpnewdl.h"
#include "swprep/profiles/swprflst.h"
#include "swprep/snapshot/swsnppkg.h"

namespace {

using corbel::Application;

constexpr uint16_t kCanvasId = 32776;
constexpr uint16_t kProfileHelpTable = 30000;
constexpr uint16_t kInfoText = 6003;
constexpr uint16_t kHelpTitle = 6006;
constexpr uint16_t kCloseQuestion = 29999;
constexpr uint16_t kKeysPanel = 2180;
constexpr uint16_t kStartedPanel = 20006;
constexpr uint16_t kQuickStartPanel = 20000;
constexpr uint16_t kBuildingText = 6012;
constexpr uint16_t kGoOnFromCatalog = 5073;
constexpr uint16_t kCataloguingEnded = 1;
constexpr int kNameWidth = 300;
constexpr int kInfoLines = 2;
// The catalog browser as this window opens it: no CM status column, one
// selection, the install view (the flag 16 has no effect of its own).
constexpr uint32_t kCatalogStyle = SwCatalogWindow::noStatus | SwCatalogWindow::singleSelection | 16;

// Offsets from the part id.
enum Offset : int {
  kList = 1,
  kListInfoArea = 2,
  kNewProfile = 13,
  kNewCascade = 9,
  kInfoAreaItem = 17,
  kIconView = 18,
  kDetailsView = 19,
  kHelpCascade = 7,
  kOpen = 10,
  kCatalogue = 11,
  kCopy = 14,
  kDeleteItem = 26,
  kSnapshot = 15,
  kFromFile = 46,
  kPopup = 33,
  kViewCascade = 34,
  kSelectCascade = 35,
  kHelpIndex = 21,
  kGeneralHelp = 22,
  kKeysHelp = 23,
  kUsingHelp = 24,
  kSelectAll = 28,
  kDeselectAll = 29,
  kFromCatalogItem = 36,
  kOpenCatalog = 38,
  kHideCatalog = 39,
  kStarted = 43,
  kShowQuickStart = 41,
  kQuickStartItem = 42,
  kProductInfo = 45,
};

}  // namespace

uint16_t SwObjProfile::partId_ = 0;

// Item 15036 acts only on exactly one catalog entry selected: set as its
// cascade is about to show.
class SwObjProfile::MenuShowing : public corbel::Handler {
 public:
  explicit MenuShowing(SwObjProfile& window) : window_(window) {}
  bool dispatchHandlerEvent(corbel::IEvent& event) override {
    if (event.kind() != corbel::EventKind::menuShowing || event.wparam() != window_.part(kNewCascade))
      return false;
    window_.menuBar_->enableItem(window_.part(kFromCatalogItem), window_.oneCatalogEntry());
    return false;
  }

 private:
  SwObjProfile& window_;
};

// The list's requests for a pop-up menu, and its opening of a profile
// (double click, Enter).
class SwObjProfile::PopupHandler : public corbel::Handler {
 public:
  explicit PopupHandler(SwObjProfile& window) : window_(window) {}
  bool dispatchHandlerEvent(corbel::IEvent& event) override {
    if (event.msg() == corbel::kMsgContainerOpen) {
      window_.handleOpen(static_cast<int>(event.lparam()));
      return true;
    }
    if (event.kind() != corbel::EventKind::raw || event.msg() != corbel::kMsgContextMenu) return false;
    const uint32_t at = event.lparam();
    window_.showPopup(event.wparam(), corbel::Point{static_cast<int>(at & 0xFFFF), static_cast<int>(at >> 16)});
    return true;
  }

 private:
  SwObjProfile& window_;
};

SwObjProfile::SwObjProfile(uint16_t id, SwServerConnection& connection)
    : corbel::IFrameWindow(partId_ == 0 ? (partId_ = id) : partId_), connection_(connection) {
  setTitleText(corbel::app_text(kTitle));
  corbel::ICommandHandler::handleEventsFor(this);
  corbel::IHelpHandler::handleEventsFor(this);
  menuBar_ = std::make_unique<corbel::IMenuBar>(this, partId_);
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kCanvasId, this);
  list_ = std::make_unique<SwProfileContainer>(part(kList), canvas_.get(), canvas_.get());
  // The information area stands below the client: the client first.
  setClient(canvas_.get());
  showInfoArea();
  setUpHelp();
  canvas_->setFocus();
  menuBar_->checkItem(part(kNewProfile), true);
  // No catalog window yet, so never exactly one catalog entry selected.
  menuBar_->enableItem(part(kFromCatalogItem), false);
  menuShowing_ = std::make_unique<MenuShowing>(*this);
  menuShowing_->handleEventsFor(this);
  buildList();
  popupHandler_ = std::make_unique<PopupHandler>(*this);
  popupHandler_->handleEventsFor(list_.get());
  setView(1, true);
  connection_.setOwner(this);
  connection_.setTitleId(kTitle);
  place();
  quickStart(true);
}

SwObjProfile::~SwObjProfile() {
  if (catalog_ != nullptr) catalog_->show(false);
  catalog_.reset();
  menuShowing_->stopHandlingEventsFor(this);
  connection_.setOwner(nullptr);
  popupHandler_->stopHandlingEventsFor(list_.get());
  popup_.reset();
  corbel::IHelpHandler::stopHandlingEventsFor(this);
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  help_.reset();
  infoArea_.reset();
  setClient(nullptr);
  list_.reset();
  canvas_.reset();
  menuBar_.reset();
}

void SwObjProfile::buildList() {
  const corbel::Size cell = canvas_->defaultCellSize();
  canvas_->addToCell(list_.get(), 1, 1);
  canvas_->setColumnWidth(1, cell.width, true).setRowHeight(1, cell.height, true);
  list_->addIconColumn();
  list_->addColumn(0);
  list_->addColumn(1);
  for (int column = 0; column < 3; ++column) list_->setHeading(column, corbel::app_text(static_cast<uint16_t>(3001 + column)));
  list_->setColumnWidth(1, kNameWidth);
  list_->setSplitBar(1, kNameWidth);
  if (list_->fillFromIndex() > 0) {
    list_->sortByName();
    list_->setSelected(0, true);
    list_->setCursorRecord(0);
  }
  list_->selectionChanged();
}

void SwObjProfile::setUpHelp() {
  try {
    help_ = std::make_unique<corbel::IHelpWindow>(kProfileHelpTable, *this);
    help_->addLibraries(kHelpLibraries);
    help_->setTitle(corbel::app_text(kHelpTitle));
  } catch (const corbel::IException&) {
    help_.reset();
    corbel::IMessageBox(this).setTitle(corbel::app_text(kTitle)).show("No help available", corbel::BoxButtons::ok,
                                                             corbel::BoxIcon::information);
  }
}

void SwObjProfile::place() {
  const corbel::Size screen = Application::current().screenSize();
  const int side = static_cast<int>(screen.width * 0.3);
  const int right = static_cast<int>(side * 3.2);
  const int bottom = screen.height / 4;
  moveSizeTo(corbel::Rect{side + 1, bottom, right - (side + 1), screen.height - bottom});
  if (help_ != nullptr) help_->moveSizeTo(corbel::Rect{0, 0, side, screen.height});
}

void SwObjProfile::initializePart() {
  for (corbel::INotifier* part : std::initializer_list<corbel::INotifier*>{this, canvas_.get(), list_.get(),
                                                                            infoArea_.get(), help_.get()})
    if (part != nullptr) part->enableNotification();
  notifyObservers(readyId);
}

bool SwObjProfile::isInfoAreaShown() const { return menuBar_->isItemChecked(part(kInfoAreaItem)); }

void SwObjProfile::showInfoArea() {
  if (infoArea_ != nullptr) return;
  infoArea_ = std::make_unique<corbel::IInfoArea>(*this, part(kListInfoArea), kInfoLines);
  infoArea_->setDefaultText(kInfoText);
  // Shown again after the window was set up: a part like the others.
  infoArea_->enableNotification(isEnabledForNotification());
  menuBar_->checkItem(part(kInfoAreaItem), true);
}

void SwObjProfile::hideInfoArea() {
  if (infoArea_ == nullptr) return;
  infoArea_.reset();
  menuBar_->checkItem(part(kInfoAreaItem), false);
}

corbel::MenuItem SwObjProfile::item(int offset, uint16_t textId) const {
  return corbel::MenuItem{part(offset), corbel::app_text(textId), {}, false};
}

corbel::MenuItem SwObjProfile::cascade(int offset, uint16_t textId, std::vector<corbel::MenuItem> items) const {
  return corbel::MenuItem{part(offset), corbel::app_text(textId), std::move(items), true};
}

std::vector<corbel::MenuItem> SwObjProfile::helpItems() const {
  return {item(kHelpIndex, 3017), item(kGeneralHelp, 3018), item(kKeysHelp, 3019), item(kUsingHelp, 3020)};
}

void SwObjProfile::showPopup(uint32_t position, const corbel::Point& at) {
  const uint32_t selected = list_->selectionCount();
  const bool overProfile = position != corbel::kNoRecord;
  std::vector<corbel::MenuItem> items;
  if (overProfile) {
    items = {item(kOpen, 3009), cascade(kHelpCascade, 3007, helpItems()), item(kCopy, 3012), item(kDeleteItem, 3021),
             item(kCatalogue, 3010)};
  } else {
    items = {cascade(kNewCascade, 3008,
                     {item(kNewProfile, 3011), item(kSnapshot, 3013), item(kFromCatalogItem, 3027), item(kFromFile, 3036)}),
             cascade(kViewCascade, 3025, {item(kInfoAreaItem, 3014), item(kIconView, 3015), item(kDetailsView, 3016)}),
             cascade(kHelpCascade, 3007, helpItems()),
             cascade(kSelectCascade, 3026, {item(kSelectAll, 3022), item(kDeselectAll, 3023)})};
  }
  popup_ = std::make_unique<corbel::PopupMenu>(part(kPopup), list_.get(), items);
  if (overProfile) {
    for (int offset : {kOpen, kCopy, kCatalogue})
      if (selected != 1) popup_->enableItem(part(offset), false);
    if (selected == 0) popup_->enableItem(part(kDeleteItem), false);
  } else {
    popup_->checkItem(part(kNewProfile), true);
    popup_->enableItem(part(kSelectAll), selected != static_cast<uint32_t>(list_->recordCount()));
    popup_->enableItem(part(kDeselectAll), selected != 0);
    // The view shown now is the one whose menu bar item is disabled.
    popup_->enableItem(part(kIconView), menuBar_->isItemEnabled(part(kIconView)));
    popup_->enableItem(part(kDetailsView), menuBar_->isItemEnabled(part(kDetailsView)));
    popup_->checkItem(part(kInfoAreaItem), isInfoAreaShown());
    popup_->enableItem(part(kFromCatalogItem), oneCatalogEntry());
  }
  popup_->show(at);
}

bool SwObjProfile::helpCommand(uint16_t id) {
  if (help_ == nullptr) return true;
  if (id == part(kHelpIndex)) help_->showIndex();
  if (id == part(kGeneralHelp)) help_->showGeneralHelp();
  if (id == part(kKeysHelp)) help_->showKeysHelp();
  if (id == part(kUsingHelp)) help_->showHelpOnHelp();
  if (id == part(kStarted)) help_->showPanel(kStartedPanel);
  return true;
}

bool SwObjProfile::command(corbel::IEvent& event) {
  const uint16_t id = event.id();
  if (id == part(kInfoAreaItem)) {
    isInfoAreaShown() ? hideInfoArea() : showInfoArea();
    return true;
  }
  if (id == part(kSelectAll) || id == part(kDeselectAll)) {
    list_->selectAll(id == part(kSelectAll));
    return true;
  }
  if (id == part(kHelpIndex) || id == part(kGeneralHelp) || id == part(kKeysHelp) || id == part(kUsingHelp) ||
      id == part(kStarted))
    return helpCommand(id);
  if (id == part(kOpenCatalog)) {
    openCatalog();
    return true;
  }
  if (id == part(kHideCatalog)) {
    if (catalog_ != nullptr) catalog_->show(false);
    return true;
  }
  if (id == part(kIconView) || id == part(kDetailsView)) {
    setView(id == part(kIconView) ? 1 : 0, false);
    return true;
  }
  if (id == part(kShowQuickStart)) {
    quickStart(false);
    return true;
  }
  if (id == part(kQuickStartItem)) {
    setQuickStart(menuBar_->isItemChecked(part(kQuickStartItem)) ? 0 : 1);
    return true;
  }
  if (id == kCataloguingEnded) {
    cataloguingEnded();
    return true;
  }
  if (id == part(kCatalogue)) {
    if (const SwProfileRecord* first = firstSelected()) {
      list_->findSelectedByName(first->name(), current_);
      catalogProfile();
    }
    return true;
  }
  if (id == part(kNewProfile)) {
    newProfile();
    return true;
  }
  if (id == part(kCopy)) {
    if (const SwProfileRecord* first = firstSelected()) openProfile(first->name(), {});
    return true;
  }
  if (id == part(kFromFile)) {
    openFromFile();
    return true;
  }
  if (id == part(kOpen)) {
    if (const SwProfileRecord* first = firstSelected()) handleOpen(list_->positionOf(first));
    return true;
  }
  if (id == part(kFromCatalogItem)) {
    if (oneCatalogEntry() && createFromCatalog(*catalog_)) {
      list_->sortByName();
      list_->selectionChanged();
    }
    return true;
  }
  if (id == part(kDeleteItem)) {
    deleteSelected();
    return true;
  }
  if (id == part(kSnapshot)) {
    // The snapshot road, resumed at the step its working file gives.
    try {
      SwSnapshotPackageDialog(nullptr, this, this, isInfoAreaShown()).showModally();
    } catch (const corbel::IException& e) {
      showError(e);
    }
    return true;
  }
  if (id == part(kProductInfo)) {
    SwpProdInfoWnd(nullptr, this, 0).showModally();
    return true;
  }
  return false;
}

bool SwObjProfile::systemCommand(corbel::IEvent& event) {
  if (event.id() != corbel::kSysClose) return false;
  const corbel::BoxReply reply = corbel::IMessageBox(this).setTitle(corbel::app_text(kTitle)).show(
      corbel::app_text(kCloseQuestion), corbel::BoxButtons::yesNo, corbel::BoxIcon::question);
  if (reply == corbel::BoxReply::yes) dismiss(0);
  return true;
}

bool SwObjProfile::keysHelp(corbel::IEvent& event) {
  event.setResult(kKeysPanel);
  return true;
}

bool SwObjProfile::oneCatalogEntry() const { return catalog_ != nullptr && catalog_->getNumSelected() == 1; }

void SwObjProfile::openCatalog() {
  if (catalog_ == nullptr)
    catalog_ = std::make_unique<SwCatalogWindow>(kCatalogStyle, this, nullptr, SwCatalogWindow::kWindowId, connection_);
  if (corbel::frame_state(*catalog_) == corbel::FrameState::minimized)
    corbel::frame_set_state(*catalog_, corbel::FrameState::normal);
  isInfoAreaShown() ? catalog_->showInfoArea() : catalog_->hideInfoArea();
  catalog_->showModeless();
  catalog_->setFocus();
}

bool SwObjProfile::createFromCatalog(SwCatalogWindow& catalog) {
  cf_summary summary{};
  if (!catalog.getSelectedCFSummary(&summary)) {
    uc_clear_cf(connection_.taskWS(), &summary);
    return false;
  }
  const CF_ENVELOPE& header = summary.envelope;
  sourceFileName_.assign(header.local_name, strnlen(header.local_name, sizeof header.local_name));
  char global[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(connection_.taskWS(), global, &header.global_name);
  if (co_trc_test(connection_.taskWS(), 3, 3) != 0)
    co_trc2(connection_.taskWS(), 3, 3, "SwObjProfile::createFromCatalog", "catalog entry '%s', source file '%s'",
            global, sourceFileName_.c_str());
  bool created = false;
  try {
    SwpNewProfileInfo info;
    info.setStartMode(SwpNewProfileInfo::fromCatalog);
    info.selectPackageKind(1);
    info.setChangeFileRecord(&summary);
    SwpProfileEditor editor(info, isInfoAreaShown(), SwpProfileEditor::kWindowId, nullptr, this, connection_);
    editor.editFromCatalog();
    if (editor.wasSaved() != 0 && SwInsertMessageBox(this, kGoOnFromCatalog).showMsg() == 1) {
      info.setStartMode(SwpNewProfileInfo::contentsRead);
      created = runNewDialog(info) == SWPrepNewDialog::kCreated;
    }
  } catch (const corbel::IException& e) {
    showError(e);
  }
  uc_clear_cf(connection_.taskWS(), &summary);
  sourceFileName_.clear();
  return created;
}

const SwProfileRecord* SwObjProfile::firstSelected() const {
  for (int at = 0; at < list_->recordCount(); ++at)
    if (list_->isSelected(at)) return static_cast<const SwProfileRecord*>(list_->record(at));
  return nullptr;
}

void SwObjProfile::setPackageKindText(uint8_t kind) {
  if (kind == 0) packageKindText_ = corbel::app_text(SwpNewProfileInfo::kPackageKindText0);
  if (kind == 1) packageKindText_ = corbel::app_text(SwpNewProfileInfo::kPackageKindText1);
}

int SwObjProfile::addProfile(const std::string& name, const std::string& file, uint8_t descriptionFlag,
                             uint8_t packageKind, bool sort, bool catalogue) {
  current_.setName(name);
  current_.setFileName(file);
  current_.setOptionCode(descriptionFlag);
  current_.setDescriptionFlag(descriptionFlag);
  current_.selectPackageKind(packageKind);
  current_.setDefaultDescription();
  setPackageKindText(packageKind);
  list_->addToList(current_, packageKindText_);
  if (sort) list_->sortByName();
  list_->selectionChanged();
  if (catalogue) catalogProfile();
  return 0;
}

int SwObjProfile::addProfileFromDialog(const SWPrepNewDialog& dialog) {
  return addProfile(dialog.profileNameText(), dialog.record().fileName(), 0, dialog.packageKind(), false, false);
}

int SwObjProfile::runNewDialog(SwpNewProfileInfo& info) {
  SWPrepNewDialog dialog(info, SWPrepNewDialog::kWindowId, *this, connection_);
  dialog.initializePart(isInfoAreaShown());
  dialog.setFocus();
  const int result = dialog.showModally();
  if (result == SWPrepNewDialog::kCreated) {
    addProfileFromDialog(dialog);
    if (dialog.catalogOption()) catalogProfile();
  }
  return result;
}

void SwObjProfile::newProfile() {
  cf_summary record{};
  try {
    SwpNewProfileInfo info;
    uc_new_cf(connection_.taskWS(), &record, 1, 11);
    info.setChangeFileRecord(&record);
    runNewDialog(info);
  } catch (const corbel::IException& e) {
    showError(e);
  }
  list_->sortByName();
  list_->selectionChanged();
  uc_clear_cf(connection_.taskWS(), &record);
}

void SwObjProfile::openProfile(const std::string& name, const std::string& file) {
  cf_summary record{};
  try {
    SwpNewProfileInfo info;
    if (!name.empty()) list_->findSelectedByName(name, info);
    else info.setFileName(file);
    info.setChangeFileRecord(&record);
    info.setStartMode(SwpNewProfileInfo::copyOfFile);
    if (runNewDialog(info) == SWPrepNewDialog::kCreated) {
      list_->sortByName();
      list_->selectionChanged();
    }
  } catch (const corbel::IException& e) {
    showError(e);
  }
  uc_clear_cf(connection_.taskWS(), &record);
}

void SwObjProfile::openFromFile() {
  corbel::FileDialog dialog(this, corbel::FileDialogSettings{});
  if (dialog.pressedOK() && !dialog.fileNames().empty()) openProfile({}, dialog.fileNames().front());
}

void SwObjProfile::handleOpen(int position) {
  const auto* object = static_cast<const SwProfileRecord*>(list_->record(position));
  if (object == nullptr) return;
  const std::string name = object->name();
  list_->setOpen(position, true);
  if (!list_->isSelected(position)) {
    list_->setSelected(position, true);
    list_->selectionChanged();
  }
  cf_summary record{};
  try {
    SwpNewProfileInfo info;
    list_->findSelectedByName(name, info);
    info.setChangeFileRecord(&record);
    SwpProfileEditor editor(info, isInfoAreaShown(), SwpProfileEditor::kWindowId, nullptr, this, connection_);
    editor.readProfile();
    if (editor.wasSaved() != 0) editor.writeProfile(false);
  } catch (const corbel::IException& e) {
    showError(e);
  }
  list_->setOpen(position, false);
  uc_clear_cf(connection_.taskWS(), &record);
}

void SwObjProfile::catalogProfile() {
  // Lent until the worker is joined: the browser's timer keeps off the
  // session meanwhile.
  SwServerConnection::WorkerLoan loan(connection_);
  SwpProgressWindow progress(kTitle, this, 0);
  progress_ = &progress;
  progress.setFocus();
  progress.setProgress(0, corbel::app_text(kBuildingText).c_str());
  const std::string file = current_.fileName();
  const uint64_t self = Application::current().handleOf(this);
  corbel::Thread worker([this, &progress, file, self] {
    SwChangeFileBuild(connection_, *this, progress.report()).catalogChangeFile(file, sourceFileName_);
    // The window's command 1, handed to the GUI thread.
    Application::postToWindow(self, [](corbel::Window& window) {
      if (auto* list = dynamic_cast<SwObjProfile*>(&window)) list->cataloguingEnded();
    });
  });
  progress.showModally();
  worker.join();
  progress_ = nullptr;
  sourceFileName_.clear();
}

void SwObjProfile::cataloguingEnded() {
  if (progress_ != nullptr) progress_->dismiss(0);
}

void SwObjProfile::showError(const corbel::IException& e) {
  corbel::IMessageBox(this).show(e.text(), corbel::BoxButtons::ok, corbel::BoxIcon::error);
}

void SwObjProfile::setView(int32_t value, bool fromSettings) {
  try {
    corbel::IProfile settings(kSwSettingsProfile, kSwSettingsApplication);
    if (fromSettings && settings.containsKeyName(kSwViewKey)) value = settings.integerWithKey(kSwViewKey);
    settings.addOrReplaceElementWithKey(kSwViewKey, value);
  } catch (const corbel::IException& e) {
    showError(e);
  }
  const bool icons = value != 0;
  // The icon view's icons are large, the details view's rows small.
  list_->setSmallIcons(!icons);
  list_->setIconView(icons);
  menuBar_->enableItem(part(kIconView), !icons);
  menuBar_->enableItem(part(kDetailsView), icons);
}

void SwObjProfile::quickStart(bool fromSettings) {
  int32_t value = 1;
  if (fromSettings) {
    try {
      corbel::IProfile settings(kSwSettingsProfile, kSwSettingsApplication);
      if (settings.containsKeyName(kSwQuickStartKey)) value = settings.integerWithKey(kSwQuickStartKey);
    } catch (const corbel::IException& e) {
      showError(e);
      return;
    }
    setQuickStart(value);
  }
  if (value != 0 && help_ != nullptr) help_->showPanel(kQuickStartPanel);
}

void SwObjProfile::setQuickStart(int32_t value) {
  try {
    corbel::IProfile(kSwSettingsProfile, kSwSettingsApplication).addOrReplaceElementWithKey(kSwQuickStartKey, value);
  } catch (const corbel::IException& e) {
    showError(e);
  }
  menuBar_->checkItem(part(kQuickStartItem), value != 0);
}

void SwObjProfile::deleteSelected() {
  std::string items;
  for (int at = 0; at < list_->recordCount(); ++at)
    if (list_->isSelected(at)) items += static_cast<const SwProfileRecord*>(list_->record(at))->name() + SwDeleteDialog::kItemEnd;
  if (items.empty()) return;
  {
    SwDeleteProfilesDialog dialog(items, nullptr, this, *this);
    dialog.showModally();
  }
  // Whatever the dialog ended with, some profiles may have gone.
  list_->sortByName();
  list_->selectionChanged();
}

void SwObjProfile::deleteProfile(SwProfileContainer& list, const std::string& name) {
  try {
    corbel::IProfile(kSwProfileIndex, kSwProfileApplication).deleteElementWithKey(name);
  } catch (const corbel::IException& e) {
    corbel::IMessageBox(list.frame()).show(e.text(), corbel::BoxButtons::ok, corbel::BoxIcon::error);
  }
  // Only the profile named exactly so: another whose name differs in case
  // has a file of its own.
  for (int at = 0; at < list.recordCount(); ++at) {
    const auto* object = static_cast<const SwProfileRecord*>(list.record(at));
    if (object->name() != name) continue;
    std::error_code ignored;
    std::filesystem::remove(object->info().fileName(), ignored);
    list.removeObject(object);
    return;
  }
}
