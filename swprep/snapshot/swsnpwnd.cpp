// The snapshot window (swsnpwnd.h).
#include "swprep/snapshot/swsnpwnd.h"

#include <ctime>
#include <utility>

#include "mora/co/date.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "swprep/notebook/swglobnm.h"
#include "swprep/common/swkeyflt.h"
#include "swprep/profiles/swobjprf.h"
#include "swprep/profiles/swprflst.h"

namespace {

using corbel::Application;
using L = SwSnapshotLauncher;

// Drives the dialog that names the new profile and its change file and starts the second snapshot.
// Parts builds the controls, the constructor hooks the handlers and key filters to them, and OK
// goes through command to startSecondSnapshot, which disables the window and hands the values to
// the launcher. The launcher reports each run's end to packagingEnded, which keeps waiting, or
// shows a box and dismisses the window. The title and check box are kept in members at OK because
// the profile is added only when the first of the two runs has ended. The window's enabled state
// doubles as the busy flag that systemCommand reads.
constexpr uint16_t kSnpWndCanvas = 32776;
constexpr uint16_t kSnapProfileGroup = 20420, kSnapProfileRow = 20422, kSnapProfileLabel = 20426, kSnapProfileName = 20428;
constexpr uint16_t kShareRow = 20430, kNotShared = 20432, kShared = 20434;
constexpr uint16_t kChangeFileGroup = 20440, kChangeFileRows = 20442;
constexpr uint16_t kChangeNameLabel = 20444, kChangeName = 20446, kLevelLabel = 20448, kLevel = 20450;
constexpr uint16_t kVersionLabel = 20452, kVersion = 20454;
constexpr uint16_t kCatalogueBox = 20460, kSnpWndButtons = 20470, kSnpWndHelp = 20474, kSnpWndInfoArea = 20480;
constexpr uint16_t kNameTaken = 5071, kExitCode = 5082, kNotRun = 5083, kComplete = 5088, kBlankRefused = 5095, kNoProfileFile = 5096;
constexpr uint16_t kSnpWndHelpTable = 30000;
constexpr uint16_t kSnpWndNoHint = 0;  // no string: an empty line
constexpr const char* kSnpWndHelpLibraries = "QLONGIPR.HLP KVXMSG.HLP";
constexpr const char* kSnapPostProgram = "SNAPPOST.EXE";
constexpr const char* kSnapUpdProgram = "SNAPUPD.EXE";
constexpr int kProfileNameLimit = 60, kChangeNameLimit = 64, kLevelLimit = 16;
constexpr uint8_t kNameCharacters = 4, kDigits = 2;

// ORVAK.SWPREP.MMDDYY.HHMM of the clock's now (which the test build may fix).
std::string default_change_file_name() {
  // The name is built from local time, so it follows the machine's time zone.
  const std::time_t now = static_cast<std::time_t>(co_time_now(nullptr));
  std::tm local{};
  localtime_r(&now, &local);
  return swp_default_global_name(local).component;
}

// Only an empty text falls back; one holding nothing but blanks is passed on as it is.
std::string or_default(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

// Looks for spaces and tabs; startSecondSnapshot uses it to find the field to put the focus in.
bool holds_blank(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

}  // namespace

struct SwSnapshotWindow::Parts {
  explicit Parts(SwSnapshotWindow& w)
      : canvas(kSnpWndCanvas, &w),
        profileGroup(kSnapProfileGroup, &canvas, corbel::app_text(21401)),
        profileRow(kSnapProfileRow, &profileGroup),
        profileLabel(kSnapProfileLabel, &profileRow, corbel::app_text(21402)),
        profileName(kSnapProfileName, &profileRow, kProfileNameLimit),
        shareRow(kShareRow, &profileGroup),
        notShared(kNotShared, &shareRow, corbel::app_text(21403)),
        shared(kShared, &shareRow, corbel::app_text(21404)),
        changeFileGroup(kChangeFileGroup, &canvas, corbel::app_text(21405)),
        changeFileRows(kChangeFileRows, &changeFileGroup),
        nameLabel(kChangeNameLabel, &changeFileRows, corbel::app_text(21406)),
        name(kChangeName, &changeFileRows, kChangeNameLimit),
        levelLabel(kLevelLabel, &changeFileRows, corbel::app_text(21407)),
        level(kLevel, &changeFileRows, kLevelLimit),
        versionLabel(kVersionLabel, &changeFileRows, corbel::app_text(21408)),
        version(kVersion, &changeFileRows, kLevelLimit),
        catalogue(kCatalogueBox, &canvas, corbel::app_text(21409)),
        buttons(kSnpWndButtons, &canvas),
        ok(kOk, &buttons, corbel::app_text(21410), corbel::IPushButton::defaultButton),
        cancel(kCancelled, &buttons, corbel::app_text(21411)),
        help(kSnpWndHelp, &buttons, corbel::app_text(21412), corbel::IPushButton::helpButton) {
    // Cells are given as column, then row: the groups stack in rows 1 to 4 of column 1, while a
    // label and its field share a row in columns 1 and 2.
    canvas.addToCell(&profileGroup, 1, 1).addToCell(&changeFileGroup, 1, 2).addToCell(&catalogue, 1, 3);
    canvas.addToCell(&buttons, 1, 4);
    profileGroup.addToCell(&profileRow, 1, 1).addToCell(&shareRow, 1, 2);
    profileRow.addToCell(&profileLabel, 1, 1).addToCell(&profileName, 2, 1);
    profileRow.setColumnWidth(2, 30 * canvas.defaultCellSize().width, true);
    shareRow.addToCell(&notShared, 1, 1).addToCell(&shared, 2, 1);
    changeFileGroup.addToCell(&changeFileRows, 1, 1);
    changeFileRows.addToCell(&nameLabel, 1, 1).addToCell(&name, 2, 1);
    changeFileRows.addToCell(&levelLabel, 1, 2).addToCell(&level, 2, 2);
    changeFileRows.addToCell(&versionLabel, 1, 3).addToCell(&version, 2, 3);
    changeFileRows.setColumnWidth(2, 30 * canvas.defaultCellSize().width, true);
    // Both sharing buttons stay out of sight: a snapshot profile is never
    // shared.
    notShared.select();
    // With the unshared button selected and neither reachable, shared.isSelected() stays false
    // when OK reads it.
    for (corbel::RadioButton* b : {&notShared, &shared}) b->show(false).enable(false);
    shareRow.show(false);
    name.setText(default_change_file_name());
    level.setText(L::kDefaultLevel);
    version.setText(L::kDefaultVersion);
    catalogue.select();
    // Matches the profile name field, which starts empty; edit switches the button from then on.
    ok.enable(false);
    help.setFocusOnClick(false);
  }
  // The order of these members matters: they are constructed from top to bottom, so a canvas must
  // stand above the controls that take its address as parent, and they are destroyed in reverse,
  // children first.
  corbel::IMultiCellCanvas canvas;
  corbel::IMultiCellCanvas profileGroup;
  corbel::IMultiCellCanvas profileRow;
  corbel::IStaticText profileLabel;
  corbel::IEntryField profileName;
  corbel::IMultiCellCanvas shareRow;
  corbel::IRadioButton notShared;
  corbel::IRadioButton shared;
  corbel::IMultiCellCanvas changeFileGroup;
  corbel::IMultiCellCanvas changeFileRows;
  corbel::IStaticText nameLabel;
  corbel::IEntryField name;
  corbel::IStaticText levelLabel;
  corbel::IEntryField level;
  corbel::IStaticText versionLabel;
  corbel::IEntryField version;
  corbel::ICheckBox catalogue;
  corbel::ISetCanvas buttons;
  corbel::IPushButton ok;
  corbel::IPushButton cancel;
  corbel::IPushButton help;
};

// Parts has to be built before the client, the filters and the edit handler are set, since they
// all point into it.
SwSnapshotWindow::SwSnapshotWindow(corbel::Window*, corbel::Frame* owner, SwObjProfile& profileList,
                                   SwSnapshotLauncher& launcher, bool showInfoArea)
    : IFrameWindow(kWindowId), profileList_(profileList), launcher_(launcher) {
  setTitleText(corbel::app_text(21400));
  corbel::frame_set_dialog_border(*this);
  if (owner != nullptr) corbel::frame_set_owner(*this, *owner);
  parts_ = std::make_unique<Parts>(*this);
  setClient(&parts_->canvas);
  // The destructor detaches these filters by position, 0 name, 1 level, 2 version, so a change of
  // order here must be made there too.
  for (auto [field, kind] : {std::pair{&parts_->name, kNameCharacters}, std::pair{&parts_->level, kDigits},
                             std::pair{&parts_->version, kNameCharacters}}) {
    filters_.push_back(std::make_unique<EntryKeyFilter>(kind));
    filters_.back()->handleEventsFor(field);
  }
  if (showInfoArea) {
    // Over a control its hint, the string of its id + 10000; else nothing.
    infoArea_ = std::make_unique<corbel::IInfoArea>(*this, kSnpWndInfoArea);
    infoArea_->setDefaultText(kSnpWndNoHint);
  }
  sizeToClientMinimum(1.0, 1.0);
  corbel::ICommandHandler::handleEventsFor(this);
  corbel::EditHandler::handleEventsFor(&parts_->profileName);
  try {
    help_ = std::make_unique<corbel::IHelpWindow>(kSnpWndHelpTable, *this);
    help_->addLibraries(kSnpWndHelpLibraries);
  } catch (const corbel::IException&) {
    // Without the help libraries the Help button shows nothing.
    help_.reset();
  }
  parts_->profileName.setFocus();
}

// Takes down in reverse of use. The launcher was given this window as its waiter, so that tie is
// cut first; the handlers and filters are then detached while their fields still exist.
SwSnapshotWindow::~SwSnapshotWindow() {
  launcher_.forgetWaiter(this);
  corbel::EditHandler::stopHandlingEventsFor(&parts_->profileName);
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  filters_[0]->stopHandlingEventsFor(&parts_->name);
  filters_[1]->stopHandlingEventsFor(&parts_->level);
  filters_[2]->stopHandlingEventsFor(&parts_->version);
  help_.reset();
  infoArea_.reset();
  // The client is a member of parts_, so the frame must let go of it before parts_ is destroyed.
  setClient(nullptr);
  parts_.reset();
}

// Checks the name, locks the window, keeps what packagingEnded will need and asks the launcher to
// run. When the launcher does not start, the window is unlocked again and a box tells why.
void SwSnapshotWindow::startSecondSnapshot() {
  // The profile index keeps one file per name: a second profile of a
  // listed name would take the first one's place there.
  if (profileList_.profileList().findByName(parts_->profileName.text()) != nullptr) {
    SwInsertMessageBox(this, kNameTaken).showMsg();
    parts_->profileName.setFocus();
    return;
  }
  // Locks the window for the whole run, so that the system close is ignored until packagingEnded
  // enables it again.
  enable(false);
  // The title is not passed to the launcher; it is kept for the entry that packagingEnded adds to
  // the profile list.
  profileTitle_ = parts_->profileName.text();
  shared_ = parts_->shared.isSelected();
  catalogue_ = parts_->catalogue.isSelected();
  const std::string name = or_default(parts_->name.text(), L::kDefaultName);
  const std::string level = or_default(parts_->level.text(), L::kDefaultLevel);
  const std::string version = or_default(parts_->version.text(), L::kDefaultVersion);
  const int started = launcher_.startSecondSnapshot(this, shared_, name, level, version);
  // The run is under way and the window stays disabled; control comes back through packagingEnded.
  if (started == 1) return;
  enable(true);
  if (started == -1) {
    SwInsertMessageBox(this, kNoProfileFile).showMsg();
    return;
  }
  // A blank came in otherwise than typed (the filters judge keys only).
  SwInsertMessageBox(this, kBlankRefused).showMsg();
  // Puts the focus in the first field with a blank, in the order name, level, version; for "A B"
  // in the name and "1 0" in the level, the name gets it.
  for (corbel::IEntryField* field : {&parts_->name, &parts_->level, &parts_->version}) {
    if (!holds_blank(field->text())) continue;
    field->setFocus();
    break;
  }
}

// Called once per run. A number other than 0 is a failure of either run: number 8 with isExitCode
// 1 and isUpdateTool 0 shows box 5082 with "8" and SNAPPOST.EXE and ends with 2. Number 0 adds the
// profile after the second snapshot and finishes after the clean-up. A clean-up that fails also
// ends with 2, though the profile was added by then.
void SwSnapshotWindow::packagingEnded(int isUpdateTool, int isExitCode, unsigned long number) {
  const bool packaged = number == 0 && isUpdateTool == 0;
  // Only a successful second snapshot leaves the window locked, because the clean-up is still to
  // come.
  if (!packaged) enable(true);
  if (number != 0) {
    SwInsertMessageBox(this, isExitCode != 0 ? kExitCode : kNotRun)
        .showMsg(std::to_string(number), isUpdateTool != 0 ? kSnapUpdProgram : kSnapPostProgram);
    dismiss(kCancelled);
  } else if (isUpdateTool != 0) {
    SwInsertMessageBox(this, kComplete).showMsg();
    dismiss(kOk);
  } else {
    // Run 4 follows; the window stays disabled until it has ended.
    profileList_.addProfile(profileTitle_, launcher_.generatedProfile(), shared_ ? 1 : 0, 1, true, catalogue_);
  }
}

// Other ids return false and so stay unhandled here.
bool SwSnapshotWindow::command(corbel::Event& event) {
  switch (event.id()) {
    case kOk: startSecondSnapshot(); break;
    case kCancelled: dismiss(kCancelled); break;
    default: return false;
  }
  return true;
}

bool SwSnapshotWindow::systemCommand(corbel::Event& event) {
  if (event.id() != corbel::kSysClose) return false;
  // While a run goes on the window waits for its end.
  if (isEnabled()) dismiss(kCancelled);
  // The close counts as handled even when it was ignored, so it goes no further while a run is on.
  return true;
}

// Follows the text at each change, so emptying the profile name switches OK off again.
bool SwSnapshotWindow::edit(corbel::Event& event) {
  if (event.id() != kSnapProfileName) return false;
  parts_->ok.enable(!parts_->profileName.text().empty());
  return true;
}
