// The profile list window and its operations (swobjprf.h).
#include "swprep/swobjprf.h"

#include <filesystem>
#include <system_error>

#include "guiutil/swsrvcon.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/iprofile.h"
#include "swprep/swprflst.h"

namespace {

using corbel::Application;

constexpr uint16_t kCanvasId = 32776;
constexpr uint16_t kHelpTable = 30000;
constexpr uint16_t kInfoText = 6003;
constexpr uint16_t kHelpTitle = 6006;
constexpr uint16_t kCloseQuestion = 29999;
constexpr uint16_t kKeysPanel = 2180;
constexpr uint16_t kStartedPanel = 20006;
constexpr int kNameWidth = 300;

// Offsets from the part id.
enum Offset : int {
  kList = 1,
  kInfoArea = 2,
  kNewProfile = 13,
  kInfoAreaItem = 17,
  kIconView = 18,
  kDetailsView = 19,
  kHelpIndex = 21,
  kGeneralHelp = 22,
  kKeysHelp = 23,
  kUsingHelp = 24,
  kSelectAll = 28,
  kDeselectAll = 29,
  kFromCatalog = 36,
  kStarted = 43,
  kProductInfo = 45,
};

std::string text_of(uint16_t id) { return Application::current().string(id); }

}  // namespace

// Zero means that no window has been built yet. The first constructor call replaces it, and
// nothing here sets it back.
uint16_t SwObjProfile::partId_ = 0;

// The first id passed in becomes the part id for the whole run, and later windows get that one
// whatever `id` says. It is assigned while the base class is initialised because the body already
// derives menu and control ids from it: with 15000, the list is 15001 and the information area
// 15002.
SwObjProfile::SwObjProfile(uint16_t id, SwServerConnection& connection)
    : corbel::IFrameWindow(partId_ == 0 ? (partId_ = id) : partId_), connection_(connection) {
  setTitleText(text_of(kTitle));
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
  menuBar_->enableItem(part(kIconView), false);
  menuBar_->enableItem(part(kDetailsView), true);
  // No catalog window yet, so never exactly one catalog entry selected.
  menuBar_->enableItem(part(kFromCatalog), false);
  buildList();
  connection_.setOwner(this);
  connection_.setTitleId(kTitle);
  place();
}

SwObjProfile::~SwObjProfile() {
  // The connection holds a plain pointer to this window, so it is cleared before anything is torn
  // down.
  connection_.setOwner(nullptr);
  corbel::IHelpHandler::stopHandlingEventsFor(this);
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  help_.reset();
  infoArea_.reset();
  // The frame lets go of its client before the canvas is destroyed, and the list goes before the
  // canvas it was created on.
  setClient(nullptr);
  list_.reset();
  canvas_.reset();
  menuBar_.reset();
}

// Column 0 holds the icon, 1 the profile name and 2 the file, with headings from texts 3001 to
// 3003.
void SwObjProfile::buildList() {
  const corbel::Size cell = canvas_->defaultCellSize();
  canvas_->addToCell(list_.get(), 1, 1);
  canvas_->setColumnWidth(1, cell.width, true).setRowHeight(1, cell.height, true);
  list_->addIconColumn();
  list_->addColumn(0);
  list_->addColumn(1);
  for (int column = 0; column < 3; ++column) list_->setHeading(column, text_of(static_cast<uint16_t>(3001 + column)));
  list_->setColumnWidth(1, kNameWidth);
  list_->setSplitBar(1, kNameWidth);
  // Sorting comes before selecting, so record 0 is the first by name: index entries PKG.C, PKG.A,
  // PKG.B open with PKG.A selected. An empty index selects nothing.
  if (list_->fillFromIndex() > 0) {
    list_->sortByName();
    list_->setSelected(0, true);
    list_->setCursorRecord(0);
  }
  // Runs for an empty list too, so whatever follows the selection also starts from the right
  // state.
  list_->selectionChanged();
}

void SwObjProfile::setUpHelp() {
  try {
    help_ = std::make_unique<corbel::IHelpWindow>(kHelpTable, *this);
    help_->addLibraries(kHelpLibraries);
    help_->setTitle(text_of(kHelpTitle));
  } catch (const corbel::IException&) {
    // The window may exist already when adding the libraries or the title throws. Dropping it
    // leaves null as the one sign of missing help, which `place` and `helpCommand` test.
    help_.reset();
    corbel::IMessageBox(this).setTitle(text_of(kTitle)).show("No help available", corbel::BoxButtons::ok,
                                                             corbel::BoxIcon::information);
  }
}

// The help window takes the left 30 % at full height and the frame stands beside it. On 1024 x
// 768, `side` is 307, `right` 982 and `bottom` 192, so the frame is at (308, 192), 674 wide and
// 576 high.
void SwObjProfile::place() {
  const corbel::Size screen = Application::current().screenSize();
  const int side = static_cast<int>(screen.width * 0.3);
  const int right = static_cast<int>(side * 3.2);
  const int bottom = screen.height / 4;
  moveSizeTo(corbel::Rect{side + 1, bottom, right - (side + 1), screen.height - bottom});
  if (help_ != nullptr) help_->moveSizeTo(corbel::Rect{0, 0, side, screen.height});
}

// The menu's check mark is what answers here, not `infoArea_`, so showing and hiding must change
// both together.
bool SwObjProfile::isInfoAreaShown() const { return menuBar_->isItemChecked(part(kInfoAreaItem)); }

void SwObjProfile::showInfoArea() {
  if (infoArea_ != nullptr) return;
  infoArea_ = std::make_unique<corbel::IInfoArea>(*this, part(kInfoArea));
  infoArea_->setText(kInfoText);
  menuBar_->checkItem(part(kInfoAreaItem), true);
}

void SwObjProfile::hideInfoArea() {
  if (infoArea_ == nullptr) return;
  infoArea_.reset();
  menuBar_->checkItem(part(kInfoAreaItem), false);
}

bool SwObjProfile::helpCommand(uint16_t id) {
  // Without help the command still counts as handled and does nothing.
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
    // One call serves both items: the comparison is true for select all and false for deselect
    // all.
    list_->selectAll(id == part(kSelectAll));
    return true;
  }
  if (id == part(kHelpIndex) || id == part(kGeneralHelp) || id == part(kKeysHelp) || id == part(kUsingHelp) ||
      id == part(kStarted))
    return helpCommand(id);
  if (id == part(kProductInfo)) {
    SwpProdInfoWnd(nullptr, this, 0).showModally();
    return true;
  }
  return false;
}

bool SwObjProfile::systemCommand(corbel::IEvent& event) {
  if (event.id() != corbel::kSysClose) return false;
  const corbel::BoxReply reply = corbel::IMessageBox(this).setTitle(text_of(kTitle)).show(
      text_of(kCloseQuestion), corbel::BoxButtons::yesNo, corbel::BoxIcon::question);
  if (reply == corbel::BoxReply::yes) dismiss(0);
  // Handled whatever the reply, so answering No keeps the window open.
  return true;
}

bool SwObjProfile::keysHelp(corbel::IEvent& event) {
  event.setResult(kKeysPanel);
  return true;
}

// Static, so its error box belongs to the list's frame. The file name comes from the list's
// record, not from the index, so the file can be removed after the key is gone.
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
    // With an error code the removal does not throw, so a file that is missing or locked still
    // lets the record leave the list.
    std::error_code ignored;
    std::filesystem::remove(object->info().fileName(), ignored);
    // Comes after the file removal because the file name is read from this object. The loop ends
    // here, as the removal changes the records it walks.
    list.removeObject(object);
    return;
  }
}
