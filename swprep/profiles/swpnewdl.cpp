// The new-profile dialog (swpnewdl.h).
#include "swprep/profiles/swpnewdl.h"

#include <initializer_list>

#include "guiutil/swtext.h"
#include "guiutil/swsrvcon.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "swprep/profiles/swobjprf.h"
#include "swprep/notebook/swpedit.h"
#include "swprep/profiles/swpnewpi.h"
#include "swprep/profiles/swprflst.h"

namespace {

using corbel::Application;

// Lets the user name a new profile, run the configuration notebook on it and confirm it. The
// constructor builds the controls and a profile editor over the caller's record; after that the
// handlers route an edit of the name to nameEdited and the buttons to configure, confirm or a
// dismissal. The steps share the record, whose start mode tells configure how the editor gets at
// the contents, and the enabled state of OK, which stands for contents being ready. The name is
// checked and the profile written in confirm, just before the dialog ends.
constexpr uint16_t kNewDlgCanvas = 32776;
constexpr uint16_t kNewDlgHelpTable = 30000;
constexpr const char* kNewDlgHelpLibraries = "QLONGIPR.HLP KVXMSG.HLP";
constexpr uint16_t kNameRefused = 5071;
constexpr uint16_t kInactiveText = 4015;
constexpr uint16_t kMissingText = 4013;
constexpr uint16_t kDisabledText = 4014;
constexpr int kInfoLines = 2;
constexpr int kRowMinWidth = 462, kRowMinHeight = 56;

// Offsets from the dialog's base id.
enum NewDlgOffset : int {
  kNameGroup = 1,
  kNameLabel = 2,
  kNameField = 3,
  kButtonRow = 6,
  // Offset 7 on a base id of 15100 gives 15107, the number that kCreated also has. The information
  // area's texts go by control id as well, so a changed offset needs its strings moved with it.
  kOk = 7,
  kCancel = 8,
  kHelp = 9,
  kCatalogue = 10,
  kKindGroup = 11,
  kKind0 = 12,
  kKind1 = 13,
  kConfigureRow = 14,
  kConfigure = 15,
  kCatalogueRow = 16,
  kInfoArea = 17,
};

}  // namespace

// Zero means that no dialog has been built yet; the first construction replaces it.
uint16_t SWPrepNewDialog::baseId_ = 0;

// The members are declared parents first, because a control's constructor takes the address of the
// canvas it sits in. Construction follows the declaration order and destruction reverses it, so a
// child is gone before its parent; keep that order when adding a control.
struct SWPrepNewDialog::Parts {
  explicit Parts(SWPrepNewDialog& d)
      : canvas(kNewDlgCanvas, &d),
        nameGroup(d.part(kNameGroup), &canvas, corbel::app_text(4001)),
        nameLabel(d.part(kNameLabel), &nameGroup, corbel::app_text(4002)),
        name(d.part(kNameField), &nameGroup, false,
             corbel::style::visible | corbel::style::tabStop | corbel::style::framed),
        kindGroup(d.part(kKindGroup), &canvas, corbel::app_text(4009)),
        kind0(d.part(kKind0), &kindGroup, corbel::app_text(4010)),
        kind1(d.part(kKind1), &kindGroup, corbel::app_text(4011)),
        configureRow(d.part(kConfigureRow), &canvas),
        configure(d.part(kConfigure), &configureRow, corbel::app_text(4012), corbel::IPushButton::defaultButton),
        catalogueRow(d.part(kCatalogueRow), &canvas),
        catalogue(d.part(kCatalogue), &catalogueRow, corbel::app_text(4008)),
        buttons(d.part(kButtonRow), &canvas),
        ok(d.part(kOk), &buttons, corbel::app_text(4005)),
        cancel(d.part(kCancel), &buttons, corbel::app_text(4006)),
        help(d.part(kHelp), &buttons, corbel::app_text(4007), corbel::IPushButton::helpButton) {
    canvas.addToCell(&nameGroup, 2, 2, 3, 2)
        .addToCell(&kindGroup, 2, 5, 2, 2)
        .addToCell(&configureRow, 4, 5)
        .addToCell(&catalogueRow, 2, 7, 2, 1)
        .addToCell(&buttons, 2, 8, 3, 1);
    const corbel::Size cell = canvas.defaultCellSize();
    // Rows 1 and 9 and column 6 get the flag true. They hold no control: the groups and buttons
    // fill rows 2 to 8 and columns 2 to 4.
    for (int row = 1; row <= 11; ++row) canvas.setRowHeight(row, cell.height, row == 1 || row == 9);
    canvas.setColumnWidth(6, cell.width, true);
    nameGroup.addToCell(&nameLabel, 1, 1).addToCell(&name, 1, 2);
    kindGroup.addToCell(&kind0, 1, 1).addToCell(&kind1, 1, 2);
    configureRow.addToCell(&configure, 1, 1);
    catalogueRow.addToCell(&catalogue, 1, 1);
    buttons.setMinimumSize(corbel::Size{kRowMinWidth, kRowMinHeight});
    help.setFocusOnClick(false);
  }
  corbel::IMultiCellCanvas canvas;
  corbel::IMultiCellCanvas nameGroup;
  corbel::IStaticText nameLabel;
  // No limit of its own: the name's checks are OK's.
  corbel::EntryField name;
  corbel::IMultiCellCanvas kindGroup;
  corbel::RadioButton kind0;
  corbel::RadioButton kind1;
  corbel::IMultiCellCanvas configureRow;
  corbel::IPushButton configure;
  corbel::IMultiCellCanvas catalogueRow;
  corbel::ICheckBox catalogue;
  corbel::ISetCanvas buttons;
  corbel::IPushButton ok;
  corbel::IPushButton cancel;
  corbel::IPushButton help;
};

// The id counts for the first dialog alone: if that one came with 15100, a later one passing 15200
// still gets 15100. The record is held by reference and changed from here on, so it must outlive
// the dialog.
SWPrepNewDialog::SWPrepNewDialog(SwpNewProfileInfo& record, uint16_t id, SwObjProfile& owner,
                                 SwServerConnection& connection)
    : IFrameWindow(baseId_ == 0 ? (baseId_ = id) : baseId_), record_(record), owner_(owner) {
  corbel::frame_set_dialog_border(*this);
  corbel::frame_set_owner(*this, owner);
  parts_ = std::make_unique<Parts>(*this);
  title_ = std::make_unique<corbel::ITitle>(*this, corbel::app_text(4000), corbel::app_text(6007));
  setClient(&parts_->canvas);
  infoArea_ = std::make_unique<corbel::IInfoArea>(*this, part(kInfoArea), kInfoLines);
  infoArea_->setDefaultText(kInactiveText).setMissingText(kMissingText).setDisabledText(kDisabledText);
  (record_.packageKind() == 1 ? parts_->kind1 : parts_->kind0).select();
  parts_->catalogue.select();
  // Called by hand, since the edit handler is not attached yet. The field starts empty, so
  // Configure starts disabled.
  nameEdited();
  parts_->ok.enable(record_.startMode() == SwpNewProfileInfo::contentsRead);
  // Done before the editor is built, so the editor is given a record in mode 0, never in mode 1.
  if (record_.startMode() == SwpNewProfileInfo::fromCatalog) record_.setStartMode(SwpNewProfileInfo::readFile);
  editor_ = std::make_unique<SwpProfileEditor>(record_, owner.isInfoAreaShown(), SwpProfileEditor::kWindowId,
                                               nullptr, this, connection);
  sizeToClientMinimum(1.0, 1.0);
  corbel::ICommandHandler::handleEventsFor(this);
  corbel::EditHandler::handleEventsFor(&parts_->name);
  try {
    help_ = std::make_unique<corbel::IHelpWindow>(kNewDlgHelpTable, *this);
    help_->addLibraries(kNewDlgHelpLibraries);
  } catch (const corbel::IException&) {
    // Without the help libraries the Help button shows nothing.
    help_.reset();
  }
  parts_->name.setFocus();
}

// The handlers go first, while the name field they watch still exists. The canvas lives inside the
// parts, so the frame has to let go of it as its client before they are destroyed.
SWPrepNewDialog::~SWPrepNewDialog() {
  corbel::EditHandler::stopHandlingEventsFor(&parts_->name);
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  editor_.reset();
  help_.reset();
  infoArea_.reset();
  title_.reset();
  setClient(nullptr);
  parts_.reset();
}

void SWPrepNewDialog::initializePart(bool showInfoArea) {
  // The information area is still there at this point even if it is not wanted, so observers told
  // of readyId find the dialog complete. The null check covers a second call after the area was
  // removed.
  for (corbel::INotifier* n : std::initializer_list<corbel::INotifier*>{this, &parts_->canvas, infoArea_.get()})
    if (n != nullptr) n->enableNotification();
  notifyObservers(readyId);
  if (showInfoArea) return;
  infoArea_.reset();
  sizeToClientMinimum(1.0, 1.0);
}

std::string SWPrepNewDialog::profileNameText() const { return parts_->name.text(); }

uint8_t SWPrepNewDialog::packageKind() const {
  return parts_->kind1.isSelected() && !parts_->kind0.isSelected() ? 1 : 0;
}

bool SWPrepNewDialog::catalogOption() const { return parts_->catalogue.isSelected(); }

// Blanks are not stripped here, so a name of blanks enables Configure, and confirm refuses it
// later.
void SWPrepNewDialog::nameEdited() { parts_->configure.enable(!parts_->name.text().empty()); }

void SWPrepNewDialog::configure() {
  // The name goes in as typed; confirm stores the stripped one. The flag has to be set before
  // setDefaultDescription, which picks the text by it: flag 0 gives string 6000.
  record_.setName(profileNameText());
  record_.setOptionCode(0);
  record_.setDescriptionFlag(0);
  record_.setDefaultDescription();
  record_.setPackageKind(packageKind());
  editor_->setInfo(record_);
  switch (record_.startMode()) {
    case SwpNewProfileInfo::copyOfFile: editor_->openExisting(); break;
    case SwpNewProfileInfo::newProfile: editor_->editNew(); break;
    case SwpNewProfileInfo::contentsRead: editor_->editExisting(); break;
    default: editor_->readProfile(); break;
  }
  // After a save the mode becomes contentsRead, so the next run takes editExisting and keeps what
  // the user entered instead of reading the file again. A run left without saving moves the
  // default to Cancel but does not disable OK, so an earlier save can still be confirmed.
  if (editor_->wasSaved() != 0) {
    parts_->ok.enable(true);
    parts_->ok.setDefault();
    record_.setStartMode(SwpNewProfileInfo::contentsRead);
  } else {
    parts_->cancel.setDefault();
  }
}

void SWPrepNewDialog::confirm() {
  const std::string name(sw_trim(profileNameText()));
  // The list is searched without regard to case, so "Demo" is refused while "DEMO" is listed. The
  // empty test is needed because OK does not depend on the name field: in mode 4 it is enabled
  // from the start.
  if (name.empty() || owner_.profileList().findByName(name) != nullptr) {
    SwInsertMessageBox(this, kNameRefused).showMsg();
    parts_->name.setFocus();
    return;
  }
  record_.setName(name);
  // A profile that could not be written is not listed: the editor has
  // said why, and the user may try again or cancel.
  if (editor_->writeProfile(true) != 0) return;
  dismiss(kCreated);
}

// An id not handled here, such as that of the catalogue check box, returns false; the check box's
// state is read when catalogOption is asked.
bool SWPrepNewDialog::command(corbel::Event& event) {
  const uint16_t id = event.id();
  if (id == part(kOk)) confirm();
  else if (id == part(kConfigure)) configure();
  else if (id == part(kCancel) || id == 2) dismiss(kCancelled);
  else return false;
  return true;
}

bool SWPrepNewDialog::systemCommand(corbel::Event& event) {
  if (event.id() != corbel::kSysClose) return false;
  dismiss(kCancelled);
  return true;
}

// An edit of another control is left unhandled, so Configure follows the name field alone.
bool SWPrepNewDialog::edit(corbel::Event& event) {
  if (event.id() != part(kNameField)) return false;
  nameEdited();
  return true;
}
