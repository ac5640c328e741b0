// The disk-space checks of a general change file (see the header).
#include "ui/changefile_prep/mrxgipsp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/co/memory.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_moh_size.h"
#include "ui/changefile_prep/mrxgipat.h"
#include "ui/common/morabox.h"
#include "ui/common/moraprog.h"
#include "ui/common/mrxcvrows.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

// Adds up how many bytes of a change file's objects land under one directory, and runs the dialog
// that edits the disk-space checks. The constructor loads the summary's checks into the list,
// which shows each as a line. Selecting one line fills the two fields, Add turns the fields into a
// record, and Calculate puts a measured size into the size field. OK writes the list's records
// back to the summary. The editing controls hang on edit_, which stays null in display mode, so
// code reachable in both modes tests it or the mode first.
uint16_t calc_moh_list_size(const char* directory, uint64_t* total, const ag_moh_info* objects, uint16_t count,
                            uint16_t skip, uc_progress_fn step, uint16_t* counter, uint16_t steps) {
  const uc_size_progress progress{step, counter, steps};
  return uc_ag_size_below(tws, directory, *total, objects, count, skip != 0, &progress);
}

// A begun kilobyte counts as a whole one: 0 bytes give 0, 1 and 1024 bytes give 1, 1025 bytes give
// 2.
uint64_t gi_bytes_to_kb(uint64_t bytes) { return (bytes + 1023) / 1024; }

// ---- DiskSpaceList ----

namespace {

constexpr unsigned kPspCatalog = 3115, kIdsKbFor = 3513, kIdsTooLarge = 3395, kIdsNotZero = 7666, kIdsExists = 3514,
                   kIdsMissing = 3332, kIdsProgress = 3475, kProgressHelp = 2270;
// Control numbers as ButtonClick receives them. kEnter is translated there to kAdd or kOk,
// depending on the fields.
constexpr unsigned kOk = 4001, kEnter = 4437, kAdd = 4104, kRemove = 4055, kCalculate = 4258, kSizeId = 4093,
                   kDirectoryId = 4094, kListId = 4095;
constexpr FieldType kFieldPath = 10;
// Six digits are just enough for GI_DSR_MAX_KB (999999); if that limit grows, this has to grow
// with it.
constexpr int kSizeDigits = 6;

// Each pair joins a control's number to its help number, so a control renumbered above must be
// renumbered here too.
HELP_TABLE_ENTRY g_space_help[] = {{4095, 290}, {4104, 291}, {4055, 292}, {4093, 293}, {4094, 294},
                                   {4258, 295}, {4001, 75},  {2, 76},     {4008, 3512}};
HELP_TABLE_ENTRY g_space_view_help[] = {{4095, 296}, {4001, 75}, {4008, 297}};

ProgressSteps space_steps;  // over the indicator of the calculation under way
// The walk takes a plain function, which cannot carry the dialog, so the stepper is reached at
// file level. The first two arguments are ignored, which lets calc_diskspace pass a null pointer.
void progress_step(void*, uint32_t, uint16_t step) { space_steps.step(step); }

}  // namespace

DiskSpaceList::DiskSpaceList(Window* owner, MultiSelListBox* list, unsigned item_size, unsigned short max_items)
    : ArrayList(owner, kPspCatalog, list, item_size, max_items) {}

// Directories are compared with strcmp, so two spellings that differ in case or in a trailing
// separator count as two directories. A position of -1 stands for the end of the list.
short DiskSpaceList::query_list_action(void* item, int* position) {
  *position = -1;
  const auto* wanted = static_cast<const AG_DR_CHECK*>(item);
  for (unsigned short i = 0; i < count(); ++i) {
    // The parameter hides the base's item method, hence the explicit this.
    if (std::strcmp(reinterpret_cast<const AG_DR_CHECK*>(this->item(i))->directory, wanted->directory) != 0) continue;
    mrxcv::MoraErrorBox box(parent_, title_id_, kIdsExists);
    list_->SetFocus();
    list_->SetTop(i);
    return 0;
  }
  return 2;
}

// Puts the size left-justified in 7 places, the unit text from column 7 and the directory from
// column 14. A size of 500 becomes "500" and four blanks.
int DiskSpaceList::display_in_list(void* item, short action, int index) {
  const auto* check = static_cast<const AG_DR_CHECK*>(item);
  char line[600];
  std::snprintf(line, sizeof line, "%-7ld", static_cast<long>(check->reqdspace));
  // The ResString is a temporary that ends with this statement, so its text is copied out before
  // it is used.
  char kb_for[64];
  std::snprintf(kb_for, sizeof kb_for, "%s", mrxcv::ResString(ResID(kIdsKbFor), 20).Addr());
  build_column_text(line, kb_for, 7);
  char directory[256];
  std::snprintf(directory, sizeof directory, "%s", check->directory);
  build_column_text(line, directory, 14);
  // Action 1 replaces a line: the old one goes first and the new one takes its index. Line number
  // and record number stay equal, which ListBoxSel relies on.
  if (action == 1) list_->DelString(index);
  return list_->AddString(line, index);
}

// ---- DiskSpaceWnd ----

struct DiskSpaceWnd::Editing {
  explicit Editing(DiskSpaceWnd* w)
      : directoryLabel(w, 4022),
        sizeLabel(w, 4023),
        unit(w, 4024),
        directory(w, kDirectoryId, kFieldPath, nullptr, 1),
        size(w, kSizeId, kFieldDigits, nullptr, 1),
        remove(w, kRemove),
        add(w, kAdd),
        calculate(w, kCalculate) {}
  FixedText directoryLabel, sizeLabel, unit;
  MoraEntryField directory, size;
  PushButton remove, add, calculate;
};

// checks_ is declared after list_ because it is given the list's address and works on that list
// box. The checks are loaded last, when the controls are in place to show them.
DiskSpaceWnd::DiskSpaceWnd(Window* parent, ag_summary* summary, ag_moh_info* objects, unsigned short object_count,
                           DialogMode mode)
    : MoraDlg(parent, mode == kDisplayMode ? 1071 : 1070, kTitle, 0,
              gi_mode_dialog(mode, g_space_help, g_space_view_help).help_entries,
              gi_mode_dialog(mode, g_space_help, g_space_view_help).help_table,
              gi_mode_dialog(mode, g_space_help, g_space_view_help).buttons, 0),
      mode_(mode),
      summary_(summary),
      objects_(objects),
      count_(object_count),
      heading_(this, 4540),
      list_(this, ResID(kListId)),
      checks_(this, &list_, sizeof(AG_DR_CHECK), 0) {
  UI_TRACE("DiskSpaceWnd constructor");
  if (mode_ == kDisplayMode) {
    _builddsp();
    _setHelpId(297);
    _setFocusControl(_okButton());
  } else {
    // _build dereferences edit_ without a test, so the controls have to exist before it runs.
    edit_ = std::make_unique<Editing>(this);
    add_enter_button({edit_->directory.GetControl(), edit_->size.GetControl()}, true);
    _build();
    // Both fields start empty and no line is selected, so none of the three has anything to work
    // on. grey_buttons and ListBoxSel enable them later.
    for (PushButton* b : {&edit_->calculate, &edit_->add, &edit_->remove}) b->Disable();
    size_field()->SetTextLimit(kSizeDigits);
    static_cast<SingleLineEdit*>(edit_->directory.GetControl())->SetTextLimit(255);
  }
  if (checks_.init_array(summary_->dsr_array, summary_->header.numdiskchecks, "item_array") != 0)
    ErrConstruction(ARRAYLIST_NO_MEMORY, kPspCatalog, 3168);
}

DiskSpaceWnd::~DiskSpaceWnd() { UI_TRACE("DiskSpaceWnd destructor"); }

// Every control first gets its cells in the grid, then _sizeClient yields the canvas, and only
// then do the controls migrate to it at the offset. A new control needs both steps.
void DiskSpaceWnd::_build() {
  UI_TRACE("DiskSpaceWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  Editing& e = *edit_;
  heading_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(4540), none);
  list_._setPositionAndStyle(g, 2, 3, 2, 7, ResID(kListId), none);
  e.directoryLabel._setPositionAndStyle(g, 5, 3, 3, 1, ResID(6180), none);
  e.directory._setPositionAndStyle(g, 5, 5, 3, 1, ResID(0), none);
  e.sizeLabel._setPositionAndStyle(g, 5, 7, 3, 1, ResID(6195), none);
  e.size._setPositionAndStyle(g, 5, 8, 3, 1, ResID(0), none);
  e.unit._setPositionAndStyle(g, 8, 8, 1, 1, ResID(6182), none);
  e.remove._setPositionAndStyle(g, 2, 11, 1, 1, ResID(kRemove), none);
  e.add._setPositionAndStyle(g, 5, 11, 1, 1, ResID(kAdd), none);
  e.calculate._setPositionAndStyle(g, 7, 11, 1, 1, ResID(kCalculate), none);
  const corbel::Size cell = g->defaultCellSize();
  // Column 3 is covered by the list but not by Remove, so its ten cells widen the list without
  // stretching the button.
  g->setColumnWidth(3, 10 * cell.width).setColumnWidth(6, cell.width, true).setColumnWidth(9, cell.width);
  g->setRowHeight(11, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&heading_, &e.directoryLabel, &e.sizeLabel, &e.unit}) t->_migrate(canvas, at);
  list_._migrate(canvas, at);
  for (MoraEntryField* f : {&e.directory, &e.size}) f->_migrate(canvas, at);
  for (PushButton* b : {&e.remove, &e.add, &e.calculate}) b->_migrate(canvas, at, 1);
  _tidyUp();
  hide_enter_button();
}

void DiskSpaceWnd::_builddsp() {
  UI_TRACE("DiskSpaceWnd::_builddsp");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  heading_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(4540), none);
  list_._setPositionAndStyle(g, 2, 3, 1, 1, ResID(kListId), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(3, cell.width).setRowHeight(3, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  heading_._migrate(canvas, at);
  list_._migrate(canvas, at);
  _tidyUp();
}

// Tests for emptiness alone: a size of "0" counts as filled and enables Add, and add() then turns
// it down.
bool DiskSpaceWnd::filled(MoraEntryField& field) { return !gi_text_of(field, 255).empty(); }

// Needs a non-null edit_, so it is for the editable dialog only.
SingleLineEdit* DiskSpaceWnd::size_field() { return static_cast<SingleLineEdit*>(edit_->size.GetControl()); }

// A text the dialog sets counts for the buttons as a typed one does.
void DiskSpaceWnd::set_text(MoraEntryField& field, const char* text) {
  static_cast<SingleLineEdit*>(field.GetControl())->SetText(text);
  grey_buttons();
}

void DiskSpaceWnd::error(unsigned message_id, Control* focus) {
  mrxcv::MoraErrorBox box(this, kPspCatalog, message_id);
  if (focus != nullptr) focus->SetFocus();
}

// Copies the text without a terminator and at most one byte less than the field holds. The caller
// must pass a zero-filled record, as both callers here do; in a used one the tail of a longer path
// would remain.
void DiskSpaceWnd::get_directory(AG_DR_CHECK* record) {
  const std::string text = gi_text_of(edit_->directory, 255);
  std::memcpy(record->directory, text.data(), std::min<size_t>(text.size(), sizeof record->directory - 1));
}

void DiskSpaceWnd::add() {
  UI_TRACE("DiskSpaceWnd::add");
  AG_DR_CHECK check{};
  get_directory(&check);
  const std::string digits = gi_text_of(edit_->size, 20);
  // An empty or non-numeric text gives 0, and a number too big for the type gives its maximum, so
  // both end in one of the two messages below.
  const unsigned long long kb = std::strtoull(digits.c_str(), nullptr, 10);
  if (kb > GI_DSR_MAX_KB) return error(kIdsTooLarge, edit_->size.GetControl());
  if (kb == 0) return error(kIdsNotZero, edit_->size.GetControl());
  check.reqdspace = static_cast<uint32_t>(kb);
  // A check that was not added leaves both fields as typed, so that the user can correct them.
  if (checks_.add_item(&check) != 0) return;
  set_text(edit_->size, "");
  set_text(edit_->directory, "");
  // ListBoxSel may have widened the limit for a long stored size; typing starts again with six
  // digits.
  size_field()->SetTextLimit(kSizeDigits);
  edit_->directory.SetFocus();
}

void DiskSpaceWnd::calc_diskspace(char* directory) {
  UI_TRACE("DiskSpaceWnd::calc_diskspace");
  uint16_t rc = 0;
  uint64_t total = 0;
  {
    // The inner block destroys the progress indicator before any error box below comes up.
    FollowedProgress progress(this, space_steps, kIdsProgress, kProgressHelp);
    progress_step(nullptr, 0, 1);
    uint16_t found = 0;
    rc = uc_ag_expand_moh(tws, count_, objects_, &found, progress_step, 0, 40);
    if (rc == 0) {
      // Expansion takes the first 40 percent and the walk the other 60. With 60 headers found,
      // counter starts at 40 and steps is 100, so the walk runs from 40 to 100 percent. With none
      // found, steps is 0 and the walk reports no progress.
      uint16_t counter = static_cast<uint16_t>(uint32_t{found} * 40 / 60);
      const uint16_t steps = static_cast<uint16_t>(uint32_t{found} * 100 / 60);
      rc = calc_moh_list_size(directory, &total, objects_, count_, 0, progress_step, &counter, steps);
    }
  }
  // Runs before the code is tested, because a failed expansion or walk must not leave generated
  // headers hanging under the caller's objects either.
  uc_ag_clear_moh(tws, count_, objects_);
  if (rc != 0) return error(kIdsMissing, nullptr);
  uint64_t kb = gi_bytes_to_kb(total);
  if (kb > GI_DSR_MAX_KB) {
    error(kIdsTooLarge, edit_->size.GetControl());
    // After the message the field gets 999999, the largest size that add() accepts, rather than
    // the measured one.
    kb = GI_DSR_MAX_KB;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(kb));
  set_text(edit_->size, text);
}

void DiskSpaceWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("DiskSpaceWnd::ButtonClick");
  unsigned id = static_cast<unsigned>(event.GetControlID());
  if (mode_ != kDisplayMode) {
    // With both fields filled Enter adds the check. With either one empty it takes the OK branch,
    // so it stores the list and closes the dialog.
    if (id == kEnter) id = filled(edit_->size) && filled(edit_->directory) ? kAdd : kOk;
    switch (id) {
      case kAdd: return add();
      case kRemove:
        checks_.del_selected();
        edit_->remove.Disable();
        return;
      case kCalculate: {
        AG_DR_CHECK check{};
        // The zeroed record serves merely as a terminated buffer for the directory; nothing is
        // added to the list.
        get_directory(&check);
        ChangePointer(tws->busy_pointer);
        calc_diskspace(check.directory);
        ChangePointer(tws->normal_pointer);
        return;
      }
      case kOk: {
        if (summary_->dsr_array != nullptr) co_free_int(tws, summary_->dsr_array, "dsr_array");
        unsigned short n = 0;
        checks_.result(&summary_->dsr_array, sizeof summary_->dsr_array, &n, 0);
        if (n == 0 && summary_->dsr_array != nullptr) {
          co_free_int(tws, summary_->dsr_array, "dsr_array");
          summary_->dsr_array = nullptr;
        }
        // The count is kept in two places, and both have to match the array just stored.
        summary_->header.numdiskchecks = summary_->dsr_count = n;
        return EndDlg(static_cast<int>(kOk));
      }
      default: break;
    }
  }
  MoraDlg::ButtonClick(event);
}

void DiskSpaceWnd::grey_buttons() {
  // EditChange calls this in display mode too, where there are no fields to read.
  if (edit_ == nullptr) return;
  const bool directory = filled(edit_->directory);
  directory && filled(edit_->size) ? edit_->add.Enable() : edit_->add.Disable();
  directory && count_ != 0 ? edit_->calculate.Enable() : edit_->calculate.Disable();
}

void DiskSpaceWnd::EditChange(ControlEvt event) {
  grey_buttons();
  MoraDlg::EditChange(event);
}

// One selected line is copied into the fields, several empty them, and none leaves them alone, so
// a deselection does not wipe what was typed.
void DiskSpaceWnd::ListBoxSel(ControlEvt event) {
  if (edit_ != nullptr) {
    const int selected = list_.GetNoSelected();
    selected == 0 ? edit_->remove.Disable() : edit_->remove.Enable();
    if (selected == 1) {
      const int line = list_.GetFirstSelected();
      if (line >= 0 && line < checks_.count()) {
        const auto* check = reinterpret_cast<const AG_DR_CHECK*>(checks_.item(static_cast<unsigned short>(line)));
        char text[24];
        // The length sets the field's limit before the text goes in: 1234567 needs 7 places, while
        // 500 keeps the usual 6.
        const int length = std::snprintf(text, sizeof text, "%ld", static_cast<long>(check->reqdspace));
        // A check read from a profile may hold more digits than a user can type.
        size_field()->SetTextLimit(static_cast<unsigned>(std::max(kSizeDigits, length)));
        set_text(edit_->size, text);
        set_text(edit_->directory, check->directory);
      }
    } else if (selected > 1) {
      set_text(edit_->size, "");
      set_text(edit_->directory, "");
    }
  }
  MoraDlg::ListBoxSel(event);
}
