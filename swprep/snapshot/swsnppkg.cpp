// The snapshot-package dialogs (swsnppkg.h).
#include "swprep/snapshot/swsnppkg.h"

#include <string>

#include "guiutil/swsrvcon.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "swprep/snapshot/swsnpprf.h"
#include "swprep/snapshot/swsnpwnd.h"

namespace {

constexpr uint16_t kPkgClient = 32776;
constexpr uint16_t kPkgHelpTable = 30000;
constexpr const char* kPkgHelpLibraries = "QLONGIPR.HLP KVXMSG.HLP";

// Messages.
constexpr uint16_t kInstalledQuestion = 5081;
constexpr uint16_t kToolExitCode = 5082;
constexpr uint16_t kToolNotEnded = 5083;
constexpr uint16_t kFirstSnapshotTaken = 5084;
constexpr uint16_t kWorkFileNotWritten = 5087;

constexpr const char* kSnapUpdFile = "SNAPUPD.EXE";
constexpr const char* kSnapPreFile = "SNAPPRE.EXE";

// One step of the package dialog: its picture button in a canvas of its
// own, the picture before and after the step, and its text.
struct StepIds {
  uint16_t canvas, button, picture, donePicture, text, textId;
};
constexpr StepIds kSteps[3] = {
    {20025, SwSnapshotPackageDialog::kFirstStep, 21008, 21009, 20035, 21002},
    {20040, SwSnapshotPackageDialog::kInstalledStep, 21010, 21011, 20050, 21003},
    {20055, SwSnapshotPackageDialog::kSecondStep, 21012, 21013, 20065, 21004},
};

// A dialog's frame (no sizing border, no minimize or maximize button) in
// front of `owner`'s frame.
void place_dialog(corbel::IFrameWindow& dialog, corbel::Window* owner) {
  corbel::frame_set_dialog_border(dialog);
  auto* ownerFrame = owner != nullptr ? dynamic_cast<corbel::Frame*>(owner->frame()) : nullptr;
  if (ownerFrame != nullptr) corbel::frame_set_owner(dialog, *ownerFrame);
}

// The program's help window for `dialog`; none when the help libraries
// cannot be read (the Help button then shows nothing).
std::unique_ptr<corbel::IHelpWindow> dialog_help(corbel::Frame& dialog) {
  try {
    auto help = std::make_unique<corbel::IHelpWindow>(kPkgHelpTable, dialog);
    help->addLibraries(kPkgHelpLibraries);
    return help;
  } catch (const corbel::IException&) {
    return nullptr;
  }
}

}  // namespace

struct SwSnapshotDriveDialog::Parts {
  explicit Parts(corbel::Frame* frame)
      : client(kPkgClient, frame),
        driveRow(20110, &client),
        driveLabel(20015, &driveRow, corbel::app_text(21101)),
        drives(kDriveCombo, &driveRow),
        explanationRow(20120, &client),
        explanation(20125, &explanationRow, corbel::app_text(21102)),
        buttons(20130, &client),
        ok(1, &buttons, corbel::app_text(21103), corbel::IPushButton::defaultButton),
        profile(kProfileButton, &buttons, corbel::app_text(21104)),
        cancel(2, &buttons, corbel::app_text(21105)),
        help(20140, &buttons, corbel::app_text(21107), corbel::IPushButton::helpButton) {
    const corbel::Size cell = client.defaultCellSize();
    client.addToCell(&driveRow, 2, 2).addToCell(&explanationRow, 2, 3).addToCell(&buttons, 2, 4);
    client.setColumnWidth(1, cell.width).setColumnWidth(3, cell.width);
    client.setRowHeight(1, cell.height).setRowHeight(5, cell.height);
    driveRow.addToCell(&driveLabel, 1, 1).addToCell(&drives, 3, 1);
    driveRow.setColumnWidth(2, cell.width);
    drives.setMinimumSize(corbel::Size{60, drives.minimumSize().height});
    explanationRow.addToCell(&explanation, 1, 1);
    explanation.setMinimumSize(corbel::Size{400, 60});
    help.setFocusOnClick(false);
  }
  corbel::IMultiCellCanvas client;
  corbel::IMultiCellCanvas driveRow;
  corbel::IStaticText driveLabel;
  corbel::IComboBox drives;
  corbel::IMultiCellCanvas explanationRow;
  corbel::IStaticText explanation;
  corbel::ISetCanvas buttons;
  corbel::IPushButton ok;
  corbel::IPushButton profile;
  corbel::IPushButton cancel;
  corbel::IPushButton help;
};

SwSnapshotDriveDialog::SwSnapshotDriveDialog(corbel::Window*, corbel::Window* owner, SwSnapshotLauncher& launcher,
                                             bool showInfoArea)
    : IFrameWindow(kWindowId), launcher_(launcher), showInfoArea_(showInfoArea) {
  setTitleText(corbel::app_text(21100));
  place_dialog(*this, owner);
  parts_ = std::make_unique<Parts>(this);
  const std::string drives = SwSnapshotLauncher::availableDrives();
  for (char letter : drives) parts_->drives.addItem(std::string(1, letter));
  parts_->drives.setMinimumRows(dropDownRows(static_cast<int>(drives.size())));
  // The launcher's drive, so that an unchanged OK photographs the drive
  // it holds (the first item only when that drive is not listed).
  const size_t held = drives.find(launcher_.drive());
  parts_->drives.select(held == std::string::npos ? 0 : static_cast<int>(held));
  setClient(&parts_->client);
  sizeToClientMinimum(1.0, 1.0);
  help_ = dialog_help(*this);
  corbel::ICommandHandler::handleEventsFor(this);
  parts_->drives.setFocus();
}

SwSnapshotDriveDialog::~SwSnapshotDriveDialog() {
  launcher_.forgetWaiter(this);
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  help_.reset();
  setClient(nullptr);
  parts_.reset();
}

bool SwSnapshotDriveDialog::command(corbel::IEvent& event) {
  switch (event.id()) {
    case 1: startFirstSnapshot(); return true;
    case kProfileButton: openProfileWindow(); return true;
    case 2: dismiss(2); return true;
    default: return false;
  }
}

bool SwSnapshotDriveDialog::systemCommand(corbel::IEvent& event) {
  if (event.id() != corbel::kSysClose) return false;
  dismiss(2);
  return true;
}

void SwSnapshotDriveDialog::startFirstSnapshot() {
  const std::string item = parts_->drives.text();
  if (!item.empty()) launcher_.setDrive(item.front());
  enable(false);
  if (launcher_.startFirstSnapshot(this) != 0) return;
  // Nothing was started: the dialog is the user's again, told why.
  enable(true);
  SwInsertMessageBox(this, kWorkFileNotWritten).showMsg(SwSnapshotLauncher::kWorkFile);
}

void SwSnapshotDriveDialog::openProfileWindow() {
  SwSnapshotProfileWindow(nullptr, this, launcher_, showInfoArea_).showModally();
}

void SwSnapshotDriveDialog::firstSnapshotEnded(int isUpdateTool, int isExitCode, unsigned long number) {
  enable(true);
  if (number != 0) {
    SwInsertMessageBox(this, isExitCode != 0 ? kToolExitCode : kToolNotEnded)
        .showMsg(std::to_string(number), isUpdateTool != 0 ? kSnapUpdFile : kSnapPreFile);
    dismiss(2);
    return;
  }
  // The preparation ran: the first snapshot follows.
  if (isUpdateTool != 0) return;
  SwInsertMessageBox(this, kFirstSnapshotTaken).showMsg();
  dismiss(1);
}

struct SwSnapshotPackageDialog::Parts {
  explicit Parts(corbel::Frame* frame)
      : client(kPkgClient, frame),
        introductionRow(20010, &client),
        introduction(20015, &introductionRow, corbel::app_text(21001)),
        stepRows(20020, &client),
        buttons(20070, &client),
        close(2, &buttons, corbel::app_text(21005), corbel::IPushButton::defaultButton),
        help(20110, &buttons, corbel::app_text(21007), corbel::IPushButton::helpButton) {
    const corbel::Size cell = client.defaultCellSize();
    for (int k = 0; k < 3; ++k) {
      const StepIds& s = kSteps[k];
      stepCanvas[k] = std::make_unique<corbel::IMultiCellCanvas>(s.canvas, &stepRows);
      button[k] = std::make_unique<corbel::IGraphicPushButton>(s.button, stepCanvas[k].get(), s.picture);
      text[k] = std::make_unique<corbel::IStaticText>(s.text, &stepRows, corbel::app_text(s.textId));
      stepCanvas[k]->addToCell(button[k].get(), 1, 1);
      stepRows.addToCell(stepCanvas[k].get(), 1, 2 * k + 1).addToCell(text[k].get(), 3, 2 * k + 1);
      if (k < 2) stepRows.setRowHeight(2 * k + 2, cell.height);
    }
    stepRows.setColumnWidth(2, cell.width);
    text[1]->setMinimumSize(corbel::Size{400, 60});
    introductionRow.addToCell(&introduction, 1, 1);
    client.addToCell(&introductionRow, 2, 2).addToCell(&stepRows, 2, 4).addToCell(&buttons, 2, 6);
    client.setColumnWidth(1, cell.width).setColumnWidth(3, cell.width);
    for (int row : {1, 3, 5, 7}) client.setRowHeight(row, cell.height);
    help.setFocusOnClick(false);
  }
  corbel::IMultiCellCanvas client;
  corbel::IMultiCellCanvas introductionRow;
  corbel::IStaticText introduction;
  corbel::IMultiCellCanvas stepRows;
  std::unique_ptr<corbel::IMultiCellCanvas> stepCanvas[3];
  std::unique_ptr<corbel::IGraphicPushButton> button[3];
  std::unique_ptr<corbel::IStaticText> text[3];
  corbel::ISetCanvas buttons;
  corbel::IPushButton close;
  corbel::IPushButton help;
};

SwSnapshotPackageDialog::SwSnapshotPackageDialog(corbel::Window*, corbel::Window* owner, SwObjProfile* profileList,
                                                 bool showInfoArea)
    : IFrameWindow(kWindowId),
      profileList_(profileList),
      launcher_(std::make_unique<SwSnapshotLauncher>(sw_task_context)),
      step_(SwSnapshotLauncher::workFileExists() != 0 ? 2 : 1),
      showInfoArea_(showInfoArea) {
  setTitleText(corbel::app_text(21000));
  place_dialog(*this, owner);
  parts_ = std::make_unique<Parts>(this);
  applyStep();
  setClient(&parts_->client);
  sizeToClientMinimum(1.0, 1.0);
  help_ = dialog_help(*this);
  corbel::ICommandHandler::handleEventsFor(this);
  parts_->button[step_ - 1]->setFocus();
}

SwSnapshotPackageDialog::~SwSnapshotPackageDialog() {
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  help_.reset();
  setClient(nullptr);
  parts_.reset();
  launcher_.reset();
}

int SwSnapshotPackageDialog::advanceStep(int step, int apply) {
  if (step <= step_ || step > 4) return 0;
  step_ = step;
  if (apply != 0) applyStep();
  return 1;
}

// Only the next step's button and text are enabled; a step done shows its
// second picture for good. After the last step the third button stays
// enabled, its text not.
void SwSnapshotPackageDialog::applyStep() {
  for (int k = 0; k < 3; ++k) {
    const int n = k + 1;
    parts_->button[k]->enable(step_ == n || (n == 3 && step_ == 4));
    parts_->text[k]->enable(step_ == n);
    if (step_ > n) parts_->button[k]->setGraphic(kSteps[k].donePicture);
  }
  if (step_ == 4) finished_ = 1;
}

bool SwSnapshotPackageDialog::command(corbel::IEvent& event) {
  switch (event.id()) {
    case kFirstStep: firstSnapshot(); return true;
    case kInstalledStep: softwareInstalled(); return true;
    case kSecondStep: secondSnapshot(); return true;
    case 2: dismiss(2); return true;
    default: return false;
  }
}

bool SwSnapshotPackageDialog::systemCommand(corbel::IEvent& event) {
  if (event.id() != corbel::kSysClose) return false;
  dismiss(2);
  return true;
}

void SwSnapshotPackageDialog::firstSnapshot() {
  SwSnapshotDriveDialog drive(nullptr, this, *launcher_, showInfoArea_);
  if (drive.showModally() == 1) advanceStep(2, 1);
}

void SwSnapshotPackageDialog::softwareInstalled() {
  if (SwInsertMessageBox(this, kInstalledQuestion).showMsg() == 1) advanceStep(3, 1);
}

// After the last step the button stays enabled and does nothing.
void SwSnapshotPackageDialog::secondSnapshot() {
  if (finished_ != 0 || profileList_ == nullptr) return;
  SwSnapshotWindow window(nullptr, this, *profileList_, *launcher_, showInfoArea_);
  if (window.showModally() == 1) advanceStep(4, 1);
}
