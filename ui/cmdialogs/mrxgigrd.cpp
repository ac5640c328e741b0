// The parts and layout of the group dialogs (mrxgigrd.h).
#include "ui/cmdialogs/mrxgigrd.h"

#include <initializer_list>
#include <iterator>

#include "platform/corbel/control.h"
#include "ui/framework/gi_os.h"

namespace {

// Supplies the common base of the group dialogs: it creates their parts, lays them out and keeps
// the two target lists and their buttons in step. The constructor only creates the parts; a
// derived dialog has to call build_group with its own spans and columns to place them. It fills
// the lists through show_lists, whose callback delivers the names, and reads the user's choice
// back as row numbers with selected_lines.
constexpr int kListWidth = 220, kListHeight = 220, kFieldWidth = 300;

}  // namespace

// Name and description take the dialog's mode as it is. The short name takes it only when it
// equals view_mode and otherwise gets mode 7, so it can differ from the other two fields.
GroupPartsDlg::GroupPartsDlg(Window* parent, unsigned short dialog_id, unsigned short title_id,
                             unsigned short help_entries, HELP_TABLE_ENTRY* help_table, unsigned short buttons,
                             DialogMode mode, DialogMode view_mode)
    : MoraDlg(parent, dialog_id, title_id, 0, help_entries, help_table, buttons, 0),
      nameLabel_(this, 4022),
      descriptionLabel_(this, 4023),
      shortLabel_(this, 4024),
      membersLabel_(this, 4025),
      othersLabel_(this, 4026),
      name_(this, kName, 8, nullptr, mode),
      short_(this, kShort, kFieldName, nullptr, mode == view_mode ? mode : 7),
      description_(this, kDescription, mode),
      members_(this, kMembers),
      others_(this, kOthers),
      add_(this, kAdd),
      remove_(this, kRemove) {}

GroupPartsDlg::~GroupPartsDlg() = default;

void GroupPartsDlg::build_group(const GroupLayout& layout) {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // The order of the rows is tied to GroupLayout: row i takes its width from label_spans[i], so
  // label_spans[4] belongs to the others label.
  const struct {
    FixedText* label;
    int column, row;
    unsigned text;
  } labels[] = {{&nameLabel_, 2, 2, 6287},
                {&descriptionLabel_, 2, 4, 6161},
                {&shortLabel_, 2, 6, 6288},
                {&membersLabel_, 2, 8, 6289},
                {&othersLabel_, layout.others_column, 8, 6290}};
  for (size_t i = 0; i < std::size(labels); ++i)
    labels[i].label->_setPositionAndStyle(g, labels[i].column, labels[i].row, layout.label_spans[i], 1,
                                          labels[i].text, none);
  name_._setPositionAndStyle(g, 3, 2, layout.field_span, 1, kName, none);
  description_._setPositionAndStyle(g, 3, 4, layout.field_span, 1, kDescription, none);
  short_._setPositionAndStyle(g, 3, 6, layout.field_span, 1, kShort, none);
  name_.GetControl()->_platform()->setMinimumSize(corbel::Size{kFieldWidth, 0});
  description_._platform()->setMinimumSize(corbel::Size{kFieldWidth, 0});
  members_._setPositionAndStyle(g, 2, 9, layout.list_span, 11, kMembers, none);
  others_._setPositionAndStyle(g, layout.others_column, 9, layout.list_span, 11, kOthers, none);
  for (MultiSelListBox* l : {&members_, &others_}) l->_platform()->setMinimumSize(corbel::Size{kListWidth, kListHeight});
  add_._setPositionAndStyle(g, layout.buttons_column, 13, 1, 1, 6172, none);
  remove_._setPositionAndStyle(g, layout.buttons_column, 15, 1, 1, 6173, none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const auto& l : labels) l.label->_migrate(canvas, at);
  name_._migrate(canvas, at);
  description_._migrate(canvas, at);
  short_._migrate(canvas, at);
  members_._migrate(canvas, at);
  others_._migrate(canvas, at);
  add_._migrate(canvas, at, 1);
  remove_._migrate(canvas, at, 1);
  _tidyUp();
  // Enter in a list works like the button that moves its lines: Remove for the members, Add for
  // the others. In the three entry fields it works like OK.
  members_._setEnterButton(&remove_);
  others_._setEnterButton(&add_);
  for (Control* c : std::initializer_list<Control*>{name_.GetControl(), &description_, short_.GetControl()})
    c->_setEnterButton(_okButton());
}

// The callback is called twice, with true and then with false. Names are inserted at 0, 1, 2 and
// so on, so row i of a list is element i of the vector it returned. Drawing is switched off and on
// per list, so an early exit between the two would leave that list not drawing.
void GroupPartsDlg::show_lists(const std::function<std::vector<std::string>(bool)>& names, bool hold_updates) {
  for (auto [list, members] : {std::pair{&members_, true}, std::pair{&others_, false}}) {
    if (hold_updates) OS_DISABLE_LIST(list);
    list->Clear();
    int i = 0;
    for (const std::string& n : names(members)) list->AddString(n.c_str(), i++);
    if (hold_updates) OS_ENABLE_LIST(list);
  }
}

// A negative row ends the walk, so no selection gives an empty vector. The numbers hold only until
// the list is filled again.
std::vector<int> GroupPartsDlg::selected_lines(MultiSelListBox& list) {
  std::vector<int> selected;
  for (int i = list.GetFirstSelected(); i >= 0; i = list.GetNextSelected()) selected.push_back(i);
  return selected;
}

// Either list may have changed, so both counts are checked and the event itself is not looked at.
void GroupPartsDlg::ListBoxSel(ControlEvt) {
  UI_TRACE("GroupPartsDlg::ListBoxSel");
  members_.GetNoSelected() > 0 ? remove_.Enable() : remove_.Disable();
  others_.GetNoSelected() > 0 ? add_.Enable() : add_.Disable();
}
