// The snapshot profile selection window (swsnpprf.h).
#include "swprep/snapshot/swsnpprf.h"

#include <optional>

#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "platform/drive_path.h"
#include "swprep/snapshot/swsnplnc.h"

namespace {

using corbel::Application;
using L = SwSnapshotLauncher;

constexpr uint16_t kSnpPrfCanvas = 32776;
constexpr uint16_t kProfileRow = 20205, kProfileLabel = 20205, kProfileField = 20205;
constexpr uint16_t kMainArea = 20210, kLeftColumn = 20210;
constexpr uint16_t kNameGroup = 20220, kNameField = 20222, kFilesButton = 20224;
constexpr uint16_t kListGroup = 20230, kMonitorList = 20234;
constexpr uint16_t kMiddleColumn = 20240, kAddButton = 20242, kRemoveButton = 20244, kExcludeButton = 20246;
constexpr uint16_t kRightColumn = 20250, kExclusionList = 20256;
constexpr uint16_t kSnpPrfButtons = 20260, kSnpPrfHelp = 20264, kSnpPrfInfoArea = 20270;
constexpr uint16_t kSnpPrfMenu = 20200;
constexpr uint16_t kSnpPrfNoHint = 0;  // no string: an empty line
constexpr uint16_t kFilesTitle = 21304, kFilesOkText = 21305, kOpenTitle = 21314, kSaveAsTitle = 21315;
constexpr uint16_t kNotAProfile = 5085, kNotWritten = 5086;
constexpr uint16_t kSnpPrfHelpTable = 30000;
constexpr const char* kSnpPrfHelpLibraries = "QLONGIPR.HLP KVXMSG.HLP";
constexpr const char* kProfilePattern = "*.SBP";
constexpr int kNameLimit = 256;
constexpr int kListRows = 8;

// The file dialogs' help (the window's panel) and, for the files'
// dialog, its OK text.
class SnpPrfDialogHelp : public corbel::IFileDialogHandler {
 public:
  SnpPrfDialogHelp(corbel::IHelpWindow* help, uint16_t okText) : help_(help), okText_(okText) {}
  void initialised(corbel::FileDialog& dialog) override {
    if (okText_ != 0) dialog.okButton().setText(corbel::app_text(okText_));
  }
  void help(corbel::FileDialog&) override {
    if (help_ != nullptr) help_->showGeneralHelp();
  }

 private:
  corbel::IHelpWindow* help_;
  uint16_t okText_;
};

std::vector<std::string> chosen(corbel::Frame* owner, uint16_t title, const char* offer, unsigned style,
                                corbel::IHelpWindow* help, uint16_t okText = 0) {
  SnpPrfDialogHelp handler(help, okText);
  const corbel::IFileDialog::Settings settings{corbel::app_text(title), offer};
  corbel::IFileDialog dialog(owner, settings, &handler, style | corbel::IFileDialog::helpButton);
  return dialog.pressedOK() ? dialog.fileNames() : std::vector<std::string>{};
}

std::vector<std::string> launcher_entries(const SwSnapshotLauncher& l, int source, int list) {
  std::vector<std::string> out;
  for (std::string e = l.firstEntry(source, list); !e.empty(); e = l.nextEntry(source, list, e)) out.push_back(e);
  return out;
}

}  // namespace

struct SwSnapshotProfileWindow::Parts {
  explicit Parts(SwSnapshotProfileWindow& w)
      : canvas(kSnpPrfCanvas, &w),
        profileRow(kProfileRow, &canvas),
        profileLabel(kProfileLabel, &profileRow, corbel::app_text(21301)),
        profile(kProfileField, &profileRow, kNameLimit),
        main(kMainArea, &canvas),
        left(kLeftColumn, &main),
        nameGroup(kNameGroup, &left, corbel::app_text(21302)),
        name(kNameField, &nameGroup, kNameLimit),
        files(kFilesButton, &nameGroup, corbel::app_text(21303)),
        monitorGroup(kListGroup, &left, corbel::app_text(21306)),
        monitor(kMonitorList, &monitorGroup, true),
        middle(kMiddleColumn, &main),
        add(kAddButton, &middle, corbel::app_text(21307)),
        remove(kRemoveButton, &middle, corbel::app_text(21309)),
        exclude(kExcludeButton, &middle, corbel::app_text(21308)),
        right(kRightColumn, &main),
        exclusionGroup(kListGroup, &right, corbel::app_text(21310)),
        exclusions(kExclusionList, &exclusionGroup, true),
        buttons(kSnpPrfButtons, &canvas),
        ok(kOk, &buttons, corbel::app_text(21311), corbel::IPushButton::defaultButton),
        cancel(kCancelled, &buttons, corbel::app_text(21312)),
        help(kSnpPrfHelp, &buttons, corbel::app_text(21313), corbel::IPushButton::helpButton) {
    profile.setReadOnly();
    canvas.addToCell(&profileRow, 1, 1).addToCell(&main, 1, 2).addToCell(&buttons, 1, 3);
    profileRow.addToCell(&profileLabel, 1, 1).addToCell(&profile, 2, 1);
    profileRow.setColumnWidth(2, 40 * canvas.defaultCellSize().width, true);
    main.addToCell(&left, 1, 1).addToCell(&middle, 2, 1).addToCell(&right, 3, 1);
    left.addToCell(&nameGroup, 1, 1).addToCell(&monitorGroup, 1, 2);
    nameGroup.addToCell(&name, 1, 1).addToCell(&files, 1, 2);
    nameGroup.setColumnWidth(1, 24 * canvas.defaultCellSize().width, true);
    monitorGroup.addToCell(&monitor, 1, 1);
    middle.addToCell(&add, 1, 2).addToCell(&remove, 1, 3).addToCell(&exclude, 1, 4);
    right.addToCell(&exclusionGroup, 1, 1);
    exclusionGroup.addToCell(&exclusions, 1, 1);
    for (corbel::ListBox* list : {&monitor, &exclusions}) list->setVisibleRows(kListRows);
    help.setFocusOnClick(false);
    for (corbel::Window* off : {static_cast<corbel::Window*>(&add), static_cast<corbel::Window*>(&remove),
                                static_cast<corbel::Window*>(&exclude)})
      off->enable(false);
  }
  corbel::IMultiCellCanvas canvas;
  corbel::IMultiCellCanvas profileRow;
  corbel::IStaticText profileLabel;
  corbel::IEntryField profile;
  corbel::IMultiCellCanvas main;
  corbel::IMultiCellCanvas left;
  corbel::IMultiCellCanvas nameGroup;
  corbel::IEntryField name;
  corbel::IPushButton files;
  corbel::IMultiCellCanvas monitorGroup;
  corbel::ListBox monitor;
  corbel::IMultiCellCanvas middle;
  corbel::IPushButton add;
  corbel::IPushButton remove;
  corbel::IPushButton exclude;
  corbel::IMultiCellCanvas right;
  corbel::IMultiCellCanvas exclusionGroup;
  corbel::ListBox exclusions;
  corbel::ISetCanvas buttons;
  corbel::IPushButton ok;
  corbel::IPushButton cancel;
  corbel::IPushButton help;
};

SwSnapshotProfileWindow::SwSnapshotProfileWindow(corbel::Window*, corbel::Frame* owner,
                                                 SwSnapshotLauncher& launcher, bool showInfoArea)
    : IFrameWindow(kWindowId), launcher_(launcher) {
  setTitleText(corbel::app_text(21300));
  corbel::frame_set_dialog_border(*this);
  if (owner != nullptr) corbel::frame_set_owner(*this, *owner);
  menuBar_ = std::make_unique<corbel::IMenuBar>(this, kSnpPrfMenu);
  parts_ = std::make_unique<Parts>(*this);
  setClient(&parts_->canvas);
  parts_->profile.setText(launcher_.profileName());
  fillMonitorList(false);
  fillExclusionList(false);
  if (showInfoArea) {
    // Over a control its hint, the string of its id + 10000; else nothing.
    infoArea_ = std::make_unique<corbel::IInfoArea>(*this, kSnpPrfInfoArea);
    infoArea_->setDefaultText(kSnpPrfNoHint);
  }
  sizeToClientMinimum(1.0, 1.0);
  corbel::ICommandHandler::handleEventsFor(this);
  corbel::EditHandler::handleEventsFor(&parts_->name);
  corbel::ISelectHandler::handleEventsFor(&parts_->monitor);
  corbel::ISelectHandler::handleEventsFor(&parts_->exclusions);
  try {
    help_ = std::make_unique<corbel::IHelpWindow>(kSnpPrfHelpTable, *this);
    help_->addLibraries(kSnpPrfHelpLibraries);
  } catch (const corbel::IException&) {
    // Without the help libraries the Help button shows nothing.
    help_.reset();
  }
  parts_->name.setFocus();
}

SwSnapshotProfileWindow::~SwSnapshotProfileWindow() {
  corbel::ISelectHandler::stopHandlingEventsFor(&parts_->exclusions);
  corbel::ISelectHandler::stopHandlingEventsFor(&parts_->monitor);
  corbel::EditHandler::stopHandlingEventsFor(&parts_->name);
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  help_.reset();
  infoArea_.reset();
  setClient(nullptr);
  parts_.reset();
  menuBar_.reset();
}

void SwSnapshotProfileWindow::addExclusion(const std::string& entry) {
  corbel::ListBox& list = parts_->exclusions;
  for (int i = 0; i < list.count(); ++i)
    if (list.itemText(i) == entry) return;
  list.addItem(entry);
}

void SwSnapshotProfileWindow::fillExclusionList(bool clearFirst) {
  if (clearFirst) parts_->exclusions.removeAll();
  SwSnapshotStringSet shown;
  for (const std::string& e : launcher_entries(launcher_, L::profile, L::exclude)) shown.add(e);
  for (const std::string& e : launcher_entries(launcher_, L::defaults, L::exclude)) shown.remove(e);
  for (const std::string& e : shown.entries()) addExclusion(e);
}

void SwSnapshotProfileWindow::fillMonitorList(bool clearFirst) {
  if (clearFirst) parts_->monitor.removeAll();
  for (const std::string& e : launcher_entries(launcher_, L::defaults, L::monitor)) parts_->monitor.addItem(e);
}

void SwSnapshotProfileWindow::applyLists() {
  launcher_.resetProfileLists();
  for (const std::string& e : exclusions()) launcher_.excludeEntry(e);
}

std::vector<std::string> SwSnapshotProfileWindow::exclusions() const {
  std::vector<std::string> out;
  for (int i = 0; i < parts_->exclusions.count(); ++i) out.push_back(parts_->exclusions.itemText(i));
  return out;
}

std::string SwSnapshotProfileWindow::profileFieldText() const { return parts_->profile.text(); }

void SwSnapshotProfileWindow::openProfileFile(const std::string& file) {
  if (L::isListFile(file) == 0) {
    SwInsertMessageBox(this, kNotAProfile).showMsg(file);
    return;
  }
  launcher_.openProfile(file);
  fillExclusionList(true);
  parts_->profile.setText(file);
}

void SwSnapshotProfileWindow::written(int ok, const std::string& file) {
  if (ok == 0) SwInsertMessageBox(this, kNotWritten).showMsg(file);
}

void SwSnapshotProfileWindow::save() {
  applyLists();
  written(launcher_.writeListFile(launcher_.profileName()), launcher_.profileName());
}

void SwSnapshotProfileWindow::saveProfileAs(const std::string& file) {
  applyLists();
  parts_->profile.setText(file);
  written(launcher_.writeListFile(file), file);
}

void SwSnapshotProfileWindow::chooseFiles() {
  for (const std::string& file : chosen(this, kFilesTitle, "", corbel::IFileDialog::multipleSelection, help_.get(),
                                        kFilesOkText)) {
    // The tools know files by their drive names.
    const std::optional<std::string> driveName = plat::host_to_drive(file);
    addExclusion(driveName ? *driveName : file);
  }
}

void SwSnapshotProfileWindow::chooseProfile() {
  const std::vector<std::string> files =
      chosen(this, kOpenTitle, kProfilePattern, corbel::IFileDialog::defaultStyle, help_.get());
  if (!files.empty()) openProfileFile(files.front());
}

void SwSnapshotProfileWindow::chooseSaveAs() {
  const std::vector<std::string> files =
      chosen(this, kSaveAsTitle, kProfilePattern, corbel::IFileDialog::saveAsDialog, help_.get());
  if (!files.empty()) saveProfileAs(files.front());
}

void SwSnapshotProfileWindow::addTypedName() {
  const std::string typed = parts_->name.text();
  if (typed.empty()) return;
  addExclusion(typed);
  parts_->name.setText("");
  nameEdited();
  parts_->name.setFocus();
}

void SwSnapshotProfileWindow::nameEdited() { parts_->add.enable(!parts_->name.text().empty()); }

void SwSnapshotProfileWindow::removeSelectedExclusions() {
  corbel::ListBox& list = parts_->exclusions;
  const std::vector<int> picked = list.selections();
  for (auto it = picked.rbegin(); it != picked.rend(); ++it) list.removeItem(*it);
  if (list.selection() < 0) {
    list.setFocus();
    parts_->remove.enable(false);
  }
}

void SwSnapshotProfileWindow::excludeSelectedMonitorEntries() {
  corbel::ListBox& list = parts_->monitor;
  for (int i : list.selections()) {
    addExclusion(list.itemText(i));
    list.select(i, false);
  }
  parts_->exclude.enable(false);
}

bool SwSnapshotProfileWindow::command(corbel::Event& event) {
  try {
    switch (event.id()) {
      case kOk:
        applyLists();
        dismiss(kOk);
        break;
      case kCancelled:
        launcher_.openProfile(L::defaultProfileName());
        dismiss(kCancelled);
        break;
      case kFilesButton: chooseFiles(); break;
      case kAddButton: addTypedName(); break;
      case kRemoveButton: removeSelectedExclusions(); break;
      case kExcludeButton: excludeSelectedMonitorEntries(); break;
      case kOpen: chooseProfile(); break;
      case kSave: save(); break;
      case kSaveAs: chooseSaveAs(); break;
      default: return false;
    }
  } catch (const corbel::IException& e) {
    corbel::IMessageBox(this).setTitle(text()).show(e.text(), corbel::BoxButtons::ok, corbel::BoxIcon::error);
  }
  return true;
}

bool SwSnapshotProfileWindow::systemCommand(corbel::Event& event) {
  if (event.id() != corbel::kSysClose) return false;
  dismiss(kCancelled);
  return true;
}

bool SwSnapshotProfileWindow::edit(corbel::Event& event) {
  if (event.id() != kNameField) return false;
  nameEdited();
  return true;
}

bool SwSnapshotProfileWindow::selected(corbel::Event& event) {
  if (event.id() == kMonitorList) parts_->exclude.enable(parts_->monitor.selection() >= 0);
  else if (event.id() == kExclusionList) parts_->remove.enable(parts_->exclusions.selection() >= 0);
  else return false;
  return true;
}
