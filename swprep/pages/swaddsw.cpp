// The add-software dialog (swaddsw.h).
#include "swprep/pages/swaddsw.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/cc/cc_format.h"
#include "mora/co/co_rc.h"
#include "mora/co/glob.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/notebook/swgnpanl.h"
#include "ui/common/mrxcvgfn.h"

namespace {

constexpr uint16_t kAddSwCanvas = 32776;
constexpr uint16_t kAddSwTitle = 12000;
constexpr uint16_t kAddSwKindLabel = 12001;
constexpr uint16_t kAddSwKindPrompt = 12002;
// A kind's position in this list is also the index into `kAddSwTypes`, the form number given to
// `swp_name_panel` and the row in the `forms` tables of `refuseEmptyPart` and `addSoftware`. A
// kind added or moved here has to be added or moved in all of them.
constexpr uint16_t kAddSwKinds[] = {12003, 12004, 12005};
constexpr uint16_t kAddSwButtons[] = {12006, 12007, 12008};
constexpr uint16_t kAddSwMissing = 12009;
constexpr uint16_t kAddSwDisabled = 12010;
constexpr uint16_t kAddSwInactive = 12011;
constexpr uint16_t kAddSwBoxTitle = 6020;
constexpr uint16_t kAddSwNoComponent = 6022;
constexpr uint16_t kAddSwNoLevel = 6023;
constexpr uint16_t kAddSwNoNewLevel = 6024;
constexpr uint16_t kAddSwNoOldLevel = 6025;
constexpr uint16_t kAddSwNoFixId = 6026;
constexpr uint16_t kAddSwNameRefused = 6021;
constexpr int kAddSwInfoLines = 2;

// Offsets from the dialog's window id.
enum AddSwOffset : int {
  kAddSwLabel = 1,
  kAddSwKind = 2,
  kAddSwRow = 3,
  kAddSwPanel = 7,
  kAddSwInfo = 8,
};
// The buttons' own window ids, which are also their commands; their help
// lines are those of the ids the dialog's offsets would give them.
constexpr uint16_t kAddSwOk = 4, kAddSwCancel = 5, kAddSwHelp = 6;
// In the order OK, Cancel, Help, as the buttons' texts above.
constexpr uint16_t kAddSwButtonLines[] = {25604, 25605, 25606};

// The kinds in the list's order: the build's type code.
constexpr short kAddSwTypes[] = {2, 3, 4};

}  // namespace

// Builds the dialog from the inside out: the canvas with its controls, then title, client and
// information area, then the handlers. The size is computed last, when everything that takes up
// room exists.
AddNewSWDialog::AddNewSWDialog(uint16_t id, SWPConfigurationNotebook& owner, SwServerConnection& connection,
                               corbel::IHelpWindow* help)
    : corbel::IFrameWindow(id), owner_(owner), connection_(connection) {
  corbel::frame_set_dialog_border(*this);
  corbel::frame_set_owner(*this, owner);
  canvas_ = std::make_unique<corbel::IMultiCellCanvas>(kAddSwCanvas, this);
  kindLabel_ = std::make_unique<corbel::IStaticText>(part(kAddSwLabel), canvas_.get(), corbel::app_text(kAddSwKindLabel));
  kindBox_ = std::make_unique<corbel::ComboBox>(part(kAddSwKind), canvas_.get(), corbel::ComboStyle::dropDownList);
  // Form 0, to agree with the first kind selected below.
  namePanel_ = swp_name_panel(0, part(kAddSwPanel), canvas_.get(), SWPConfigurationNotebook::controlIdBase());
  buttons_ = std::make_unique<corbel::ISetCanvas>(part(kAddSwRow), canvas_.get());
  ok_ = std::make_unique<corbel::IPushButton>(kAddSwOk, buttons_.get(), corbel::app_text(kAddSwButtons[0]),
                                              corbel::IPushButton::defaultButton);
  cancel_ = std::make_unique<corbel::IPushButton>(kAddSwCancel, buttons_.get(), corbel::app_text(kAddSwButtons[1]));
  help_ = std::make_unique<corbel::IPushButton>(kAddSwHelp, buttons_.get(), corbel::app_text(kAddSwButtons[2]),
                                                corbel::IPushButton::helpButton);
  help_->setFocusOnClick(false);
  const corbel::Size cell = canvas_->defaultCellSize();
  canvas_->addToCell(kindLabel_.get(), 2, 3)
      .addToCell(kindBox_.get(), 4, 3)
      .addToCell(namePanel_.get(), 2, 6, 3, 1)
      .addToCell(buttons_.get(), 2, 8, 3, 1);
  canvas_->setColumnWidth(5, cell.width).setRowHeight(9, cell.height);
  for (const uint16_t kind : kAddSwKinds) kindBox_->addItem(corbel::app_text(kind));
  kindBox_->setText(corbel::app_text(kAddSwKindPrompt));
  kindBox_->select(0);
  title_ = std::make_unique<corbel::ITitle>(*this, defaultTitle());
  setClient(canvas_.get());
  infoArea_ = std::make_unique<corbel::IInfoArea>(*this, part(kAddSwInfo), kAddSwInfoLines);
  infoArea_->setDefaultText(kAddSwInactive).setMissingText(kAddSwMissing).setDisabledText(kAddSwDisabled);
  infoArea_->setFlyOverLines({{kAddSwOk, kAddSwButtonLines[0]},
                              {kAddSwCancel, kAddSwButtonLines[1]},
                              {kAddSwHelp, kAddSwButtonLines[2]}});
  corbel::ICommandHandler::handleEventsFor(this);
  kindSelect_ = std::make_unique<SwpNameFormSelect<AddNewSWDialog>>(*this);
  // Attached only after the list is filled and its first item selected, so that this setup does
  // not reach the handler as a user's choice.
  kindSelect_->handleEventsFor(kindBox_.get());
  if (help != nullptr) help->serve(*this);
  sizeToClientMinimum(1.0, 1.0);
}

// The handlers are detached while the windows they serve still exist. Information area and title,
// both made on this frame, go before it, and the client is cleared so that the frame holds no
// pointer to the canvas when the members are destroyed.
AddNewSWDialog::~AddNewSWDialog() {
  kindSelect_->stopHandlingEventsFor(kindBox_.get());
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  infoArea_.reset();
  title_.reset();
  setClient(nullptr);
}

std::string AddNewSWDialog::defaultTitle() { return corbel::app_text(kAddSwTitle); }

// Switches notifications on before it announces `readyId`, so that observers can receive it. With
// 0 the information area is then removed and the frame fitted again without it; a further call
// finds the pointer null, which the loop allows for.
void AddNewSWDialog::initializePart(int keepInformationArea) {
  for (corbel::INotifier* n : std::initializer_list<corbel::INotifier*>{this, canvas_.get(), infoArea_.get()})
    if (n != nullptr) n->enableNotification();
  notifyObservers(readyId);
  if (keepInformationArea != 0) return;
  infoArea_.reset();
  sizeToClientMinimum(1.0, 1.0);
}

// Exchanges the name panel for the one of the chosen kind. No selection (negative) or the same
// kind again leaves the panel and its texts alone; after a real change the new panel starts
// without the old one's texts.
void AddNewSWDialog::switchGlobalNamePanel() {
  const int kind = kindBox_->selection();
  if (kind == currentKind_ || kind < 0) return;
  canvas_->removeFromCell(namePanel_.get());
  // The old panel is destroyed before its successor is made, because both use the same window id
  // and the same cell.
  namePanel_.reset();
  namePanel_ = swp_name_panel(kind, part(kAddSwPanel), canvas_.get(), SWPConfigurationNotebook::controlIdBase());
  canvas_->addToCell(namePanel_.get(), 2, 6, 3, 1);
  currentKind_ = kind;
}

// Reports the first empty required field and returns true, or returns false when none is empty.
// For kind 1 with a component and a new level but no old level, it shows 6025, puts the focus on
// the old level and returns true. The version field is not checked, as it may stay empty.
bool AddNewSWDialog::refuseEmptyPart() {
  GlobalNamePanel& p = *namePanel_;
  using Check = std::pair<uint16_t, corbel::IEntryField*>;
  // The component first, then the form's own parts in their order.
  const Check component{kAddSwNoComponent, &p.componentField()};
  // All three rows are built whatever the kind, so every panel has to offer all of these fields,
  // including those its own form does not use.
  const std::vector<Check> forms[] = {
      {component, {kAddSwNoLevel, &p.levelField()}},
      {component, {kAddSwNoOldLevel, &p.oldLevelField()}, {kAddSwNoNewLevel, &p.newLevelField()}},
      {component, {kAddSwNoLevel, &p.levelField()}, {kAddSwNoFixId, &p.fixIdField()}},
  };
  for (const auto& [message, field] : forms[currentKind_]) {
    if (!field->text().empty()) continue;
    vuut::MoraErrorBox(this, kAddSwBoxTitle, message);
    field->setFocus();
    return true;
  }
  return false;
}

// The dialog stays open with its entries, and the focus goes to the field most likely to need the
// change.
void AddNewSWDialog::refuseName(uint16_t rc) {
  vuut::MoraErrorBox(this, kAddSwBoxTitle, kAddSwNameRefused);
  // An update's levels out of order are the old level's to change.
  if (rc == CO_RC_GLOB_UPD_LEVEL)
    namePanel_->oldLevelField().setFocus();
  else
    namePanel_->componentField().setFocus();
}

// Checks the fields, has the global name built from them and hands it to the owner's list. The
// dialog ends only when the name was built; an empty field or a refused name leaves it open for
// correction.
void AddNewSWDialog::addSoftware() {
  if (refuseEmptyPart()) return;
  GlobalNamePanel& p = *namePanel_;
  const std::string component = p.componentField().text();
  const std::string level = p.levelField().text(), qualifier = p.versionField().text();
  // The parts after the component, by form.
  const std::string forms[3][3] = {{level, qualifier, ""},
                                   {p.oldLevelField().text(), p.newLevelField().text(), qualifier},
                                   {level, p.fixIdField().text(), qualifier}};
  // For kind 1 with old level "1", new level "2" and version "A", the parts are "1", "2" and "A"
  // and the type code is 3. Kind 0 has only two parts after the component, so its third is an
  // empty text.
  const std::string(&parts)[3] = forms[currentKind_];
  cat_entry_key key{};
  const SwServerConnection::Handle session = connection_.connectionHandle();
  const auto rc = static_cast<uint16_t>(gfn_build_glob(connection_.taskWS(), session.bytes, &key, CLASS_SOFTWARE,
                                                       kAddSwTypes[currentKind_], component.c_str(), parts[0].c_str(),
                                                       parts[1].c_str(), parts[2].c_str()));
  if (rc != 0) {
    refuseName(rc);
    return;
  }
  // Zeroed first, so that everything except the global name is 0. The object is local, and its
  // address is good only until this function returns.
  SW_PREREQ prereq{};
  prereq.global_name = key.glob;
  // A prerequisite the list holds already is not added twice; the dialog
  // ends all the same.
  owner_.add_item(&prereq);
  dismiss(kAdded);
}

// True marks the command as handled here; an id other than the three buttons' is left to others.
bool AddNewSWDialog::command(corbel::Event& event) {
  const uint16_t id = event.id();
  if (id == kAddSwOk) addSoftware();
  else if (id == kAddSwCancel) dismiss(kCancelled);
  // The help itself is asked by the button's help style.
  else if (id != kAddSwHelp) return false;
  return true;
}

// Closing from the system menu ends the dialog through `dismiss` like the buttons, but with
// `kClosed` in place of `kCancelled`. Other system commands are not taken.
bool AddNewSWDialog::systemCommand(corbel::Event& event) {
  if (event.id() != corbel::kSysClose) return false;
  dismiss(kClosed);
  return true;
}
