// The item deletion window (swdelete.h).
#include "swprep/common/swdelete.h"

#include <algorithm>
#include <vector>

#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"

using corbel::Application;

namespace {

constexpr uint16_t kClientId = 32776;
constexpr uint16_t kTitle = 20500;
constexpr uint16_t kDelete = 1;
constexpr uint16_t kCancel = 2;
constexpr uint16_t kHelp = 20020;
constexpr uint16_t kConfirmMessage = 5005;
constexpr int kMostRows = 10;
constexpr uint16_t kHelpTable = 30000;
constexpr const char* kHelpLibraries = "QLONGIPR.HLP KVXMSG.HLP";

}  // namespace

// The controls of the dialog, built together with their parents and laid out once.
struct SwDeleteDialog::Widgets {
  explicit Widgets(SwDeleteDialog* frame)
      : client(kClientId, frame),
        group(20011, &client, corbel::app_text(20501)),
        descriptionLabel(20012, &group, corbel::app_text(20502)),
        description(20013, &group, 0),
        listLabel(20014, &group, corbel::app_text(20503)),
        list(kListId, &group, true),
        confirm(kConfirmId, &client, corbel::app_text(20504)),
        buttons(20017, &client),
        remove(kDelete, &buttons, corbel::app_text(20505), corbel::IPushButton::defaultButton),
        cancel(kCancel, &buttons, corbel::app_text(20506)),
        help(kHelp, &buttons, corbel::app_text(20507), corbel::IPushButton::helpButton) {
    const int width = corbel::IMultiCellCanvas::screenWidthPercent(1);
    // Only the middle column may grow; the outer two are margins of one percent of the screen
    // width. The contents stand in rows 2, 4 and 6, leaving the odd rows as gaps.
    client.setColumnWidth(1, width).setColumnWidth(2, width, true).setColumnWidth(3, width);
    client.setRowHeight(7, corbel::IMultiCellCanvas::screenHeightPercent(1.5));
    client.addToCell(&group, 2, 2).addToCell(&confirm, 2, 4).addToCell(&buttons, 2, 6);
    group.addToCell(&descriptionLabel, 1, 1).addToCell(&description, 2, 1);
    group.addToCell(&listLabel, 1, 2).addToCell(&list, 2, 2);
    description.setReadOnly(true);
    // Confirmation is on to begin with; the user has to clear it to delete without questions.
    confirm.select(true);
  }
  // The order of declaration is the order of construction: each parent has to stand before the
  // controls built on it, and destruction then runs from the children up.
  corbel::IMultiCellCanvas client;
  corbel::IMultiCellCanvas group;
  corbel::IStaticText descriptionLabel;
  corbel::IEntryField description;
  corbel::IStaticText listLabel;
  corbel::ListBox list;
  corbel::ICheckBox confirm;
  corbel::ISetCanvas buttons;
  corbel::IPushButton remove;
  corbel::IPushButton cancel;
  corbel::IPushButton help;
};

// The third parameter is not used. Without an owner, or when its frame is not a corbel::Frame, the
// dialog gets no owner frame.
SwDeleteDialog::SwDeleteDialog(std::string_view description, std::string_view items, corbel::Window*,
                               corbel::Window* owner)
    : IFrameWindow(kFrameId), widgets_(std::make_unique<Widgets>(this)) {
  setTitleText(corbel::app_text(kTitle));
  corbel::frame_set_dialog_border(*this);
  setClient(&widgets_->client);
  auto* ownerFrame = owner != nullptr ? dynamic_cast<corbel::Frame*>(owner->frame()) : nullptr;
  if (ownerFrame != nullptr) corbel::frame_set_owner(*this, *ownerFrame);
  setDescription(description);
  setItems(items);
  // After the description and items are in, so that the minimum size takes them into account.
  sizeToClientMinimum(1.0, 1.0);
  corbel::ICommandHandler::handleEventsFor(this);
  corbel::ISelectHandler::handleEventsFor(&widgets_->list);
  try {
    help_ = std::make_unique<corbel::IHelpWindow>(kHelpTable, *this);
    help_->addLibraries(kHelpLibraries);
  } catch (const corbel::IException&) {
    // The libraries may fail after the help window was made, so it is dropped; the dialog goes on
    // without help.
    help_.reset();
    corbel::IMessageBox(this).show("No help available", corbel::BoxButtons::ok, corbel::BoxIcon::information);
  }
}

// The handlers are detached while the list they watch still exists.
SwDeleteDialog::~SwDeleteDialog() {
  corbel::ISelectHandler::stopHandlingEventsFor(&widgets_->list);
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  help_.reset();
  widgets_.reset();
}

// Does nothing here; deleteSelected still counts the item as deleted and takes its row off the
// list.
void SwDeleteDialog::deleteItem(const std::string&) {}

void SwDeleteDialog::setDescription(std::string_view description) {
  // The limit is raised before the text is set, so that the text fits: 20 characters give a limit
  // of 25.
  widgets_->description.setLimit(static_cast<int>(description.size()) + 5);
  widgets_->description.setText(description);
}

// Splits at each kItemEnd. With ';' standing for it, "AB;C" gives the rows AB and C; an end mark
// after the last item adds no row, but two in succession add an empty one.
void SwDeleteDialog::setItems(std::string_view items) {
  while (!items.empty()) {
    const size_t end = std::min(items.find(kItemEnd), items.size());
    // Every row starts selected, so Delete at once applies to the whole list.
    widgets_->list.select(widgets_->list.addItem(items.substr(0, end)));
    items.remove_prefix(std::min(end + 1, items.size()));
  }
  widgets_->list.setVisibleRows(std::min(widgets_->list.count(), kMostRows));
  selectionChanged();
}

void SwDeleteDialog::selectionChanged() { widgets_->remove.enable(widgets_->list.selection() >= 0); }

void SwDeleteDialog::deleteSelected() {
  // Read once, so that one setting holds for the whole pass.
  const bool confirm = widgets_->confirm.isSelected();
  // Asked and deleted in list order; the deleted rows leave the list after
  // the walk, from the last, so that no index still to come moves.
  const std::vector<int> chosen = widgets_->list.selections();
  std::vector<int> deleted;
  for (int at : chosen) {
    const std::string name = widgets_->list.itemText(at);
    if (confirm && SwInsertMessageBox(this, kConfirmMessage).showMsg(name) != 1) {
      // A declined item stays in the list but loses its selection, and the walk goes on to the
      // next.
      widgets_->list.select(at, false);
      continue;
    }
    deleteItem(name);
    deleted.push_back(at);
  }
  // With rows 1 and 3 deleted, 3 goes first and 1 keeps its index; the other way round, old row 3
  // would have become 2.
  for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) widgets_->list.removeItem(*it);
  // Nothing left to delete closes the dialog with 1; Cancel and the system close give 2, even
  // after some items were deleted.
  if (widgets_->list.count() == 0) {
    dismiss(1);
    return;
  }
  // The deleted rows are gone and the declined ones deselected, so no selection is left for the
  // button to act on.
  widgets_->remove.enable(false);
}

bool SwDeleteDialog::command(corbel::Event& event) {
  if (event.id() == kDelete) {
    deleteSelected();
    return true;
  }
  if (event.id() == kCancel) {
    dismiss(2);
    return true;
  }
  return false;
}

bool SwDeleteDialog::systemCommand(corbel::Event& event) {
  if (event.id() != corbel::kSysClose) return false;
  dismiss(2);
  return true;
}

bool SwDeleteDialog::selected(corbel::Event& event) {
  if (event.id() != kListId) return false;
  selectionChanged();
  return true;
}
