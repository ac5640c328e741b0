// The software prerequisites dialog (see the header).
#include "ui/changefile_prep/mrxgipsw.h"

#include <cstring>
#include <initializer_list>

#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "ui/changefile_prep/mrxgipgf.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbcat.h"

using mrxcv::MoraErrorBox;

namespace {

// Lets the user pick the software that must be present before a change file is installed, by
// moving names between the prerequisite list and the list of the server's catalog. The dialog is
// itself the array list: the base holds the records, and its calls to query_list_action,
// display_in_list and ok_to_delete decide on an entry and keep both list boxes in step. rows_
// holds the catalog in its order, each row with its present line in the existing list, or -1 while
// it is a prerequisite. OK replaces the summary's array. Display mode has neither catalog nor
// rows.
constexpr unsigned kSwOk = 4001, kSwNew = 4179, kSwRemove = 4055, kSwAdd = 4104, kSwPrereqList = 4103,
                   kSwExistingList = 4071;
constexpr unsigned kSwCatalog = 3115, kSwNoSoftware = 3477, kSwNoCatalog = 3162, kSwNoMemory = 3168,
                   kSwNoList = 3164, kSwExists = 3353;
constexpr int kSwOutOfMemory = 0x7001;
constexpr size_t kSwNameChars = 64;

HELP_TABLE_ENTRY g_sw_help[] = {{4055, 221}, {4104, 222}, {4179, 223}, {4103, 224},
                                {4071, 225}, {4001, 75},  {2, 76},     {4008, 3036}};
HELP_TABLE_ENTRY g_sw_view_help[] = {{4103, 226}, {4001, 75}, {4008, 3037}};

// The dotted text is also the key by which a prerequisite is matched to its catalog row.
std::string dotted(const dc_glob& glob) {
  char text[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(tws, text, &glob);
  return text;
}

// Runs `step` with drawing of the desktop suspended.
template <class Step>
void undrawn(Step step) {
  // The two calls must pair, so a step has to return normally; do_add leaves its loop by break for
  // that reason.
  OS_DISABLEDESKTOPUPDATES();
  step();
  OS_ENABLEDESKTOPUPDATES();
}

}  // namespace

// The array-list base is initialised before the member prereqs_ is constructed, so at that point
// it receives a bare address that must not be used yet.
PrepSWPrereqWnd::PrepSWPrereqWnd(Window* parent, cf_summary* summary, DialogMode mode)
    : MoraDlg(parent, mode == kDisplayMode ? 211 : 209, mode == kDisplayMode ? 3037 : 3036, 0, 0, nullptr,
              mode == kDisplayMode ? kButtonOk | kButtonHelp : kButtonOk | kButtonCancel | kButtonHelp, 0),
      mrxcv::ArrayList(this, kSwCatalog, &prereqs_, sizeof(SW_PREREQ), 0),
      prereqLabel_(this, ResID(4022)),
      mode_(mode),
      summary_(summary),
      prereqs_(this, ResID(kSwPrereqList)) {
  UI_TRACE("PrepSWPrereqWnd constructor");
  if (parent != nullptr) parent->ChangePointer(tws->busy_pointer);
  // The second list and the three buttons exist in editing modes only; code that touches them has
  // to check editing() first.
  if (editing()) {
    existingLabel_ = std::make_unique<FixedText>(this, ResID(4289));
    existing_ = std::make_unique<MultiSelListBox>(this, ResID(kSwExistingList));
    remove_ = std::make_unique<PushButton>(this, ResID(kSwRemove));
    add_ = std::make_unique<PushButton>(this, ResID(kSwAdd));
    new_ = std::make_unique<PushButton>(this, ResID(kSwNew));
    _build();
    ChangeHelpTable(static_cast<unsigned short>(std::size(g_sw_help)), g_sw_help);
    // The catalog must be loaded before init_array. display_in_list takes each stored prerequisite
    // out of the existing list through its row, and without rows the name would stand in both
    // lists.
    load_catalog();
  } else {
    _builddsp();
    ChangeHelpTable(static_cast<unsigned short>(std::size(g_sw_view_help)), g_sw_view_help);
    prereqs_.Disable();
  }
  if (parent != nullptr) parent->ChangePointer(tws->normal_pointer);
  if (const short rc = init_array(summary->swp, summary->envelope.numswprereqs, "swp_array"); rc != 0) {
    UI_TRC(3, "PrepSWPrereqWnd", "error building swp list");
    ErrConstruction(rc, kSwCatalog, kSwNoList);
    return;
  }
  // Display mode stops here and shows stored duplicates as they are.
  if (!editing()) return;
  drop_duplicates();
  add_->Disable();
  remove_->Disable();
}

PrepSWPrereqWnd::~PrepSWPrereqWnd() { UI_TRACE("PrepSWPrereqWnd destructor"); }

// Cells are assigned first, then _sizeClient yields the canvas, and then the controls migrate to
// it. The add and remove buttons sit in column 5, between the two lists.
void PrepSWPrereqWnd::_build() {
  UI_TRACE("PrepSWPrereqWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  prereqLabel_._setPositionAndStyle(g, 2, 2, 2, 1, ResID(6179), none);
  prereqs_._setPositionAndStyle(g, 2, 3, 2, 4, ResID(0), none);
  existingLabel_->_setPositionAndStyle(g, 7, 2, 1, 1, ResID(4289), none);
  existing_->_setPositionAndStyle(g, 7, 3, 1, 4, ResID(0), none);
  add_->_setPositionAndStyle(g, 5, 4, 1, 1, ResID(6172), none);
  remove_->_setPositionAndStyle(g, 5, 5, 1, 1, ResID(6173), none);
  new_->_setPositionAndStyle(g, 2, 8, 1, 1, ResID(4179), none);
  // Both lists get the same minimum size, so neither shrinks to nothing when it is empty.
  for (MultiSelListBox* l : {&prereqs_, existing_.get()}) l->_platform()->setMinimumSize(corbel::Size{240, 160});
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(3, cell.width).setColumnWidth(8, cell.width).setRowHeight(9, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  prereqLabel_._migrate(canvas, at);
  existingLabel_->_migrate(canvas, at);
  prereqs_._migrate(canvas, at);
  existing_->_migrate(canvas, at);
  add_->_migrate(canvas, at, 0);
  remove_->_migrate(canvas, at, 1);
  new_->_migrate(canvas, at, 1);
  _tidyUp();
}

void PrepSWPrereqWnd::_builddsp() {
  UI_TRACE("PrepSWPrereqWnd::_builddsp");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  prereqLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6179), none);
  prereqs_._setPositionAndStyle(g, 2, 3, 1, 1, ResID(0), none);
  prereqs_._platform()->setMinimumSize(corbel::Size{240, 160});
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(3, cell.width).setRowHeight(4, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  prereqLabel_._migrate(canvas, at);
  prereqs_._migrate(canvas, at);
  _tidyUp();
}

// The server's catalog into the rows and the existing list, in the order
// it came; a refusal or an empty catalog leaves both empty, told.
void PrepSWPrereqWnd::load_catalog() {
  short_cat_entry* entries = nullptr;
  unsigned short n = 0;
  dc_glob all{};
  char own[65] = {};
  // The name field is 64 bytes and need not end in a zero; the 65th byte of the zeroed buffer
  // supplies the terminator.
  std::memcpy(own, tws->start_api_data + RB_ON_TARGET, 64);
  const short rc = rbapi_list_cat(&all, own, 0, &entries, &n, static_cast<Window*>(GetParent()), kSwCatalog);
  // Any refusal, "no entry matches" among them, is told by its code's
  // text; only an answer without entries is the empty catalog.
  if (rc != 0) {
    UI_TRC(3, "PrepSWPrereqWnd", "no locally installed software");
    WarnConstruction(kSwCatalog, bad_rc_get_IDS(rc, kSwNoSoftware));
  } else if (n == 0) {
    WarnConstruction(kSwCatalog, kSwNoCatalog);
  } else {
    rows_.reserve(n);
    for (unsigned short i = 0; i < n; ++i) {
      // At the start a row's number and its line are equal. From here on display_in_list and
      // ok_to_delete have to keep position true.
      rows_.push_back({static_cast<int>(i), dotted(entries[i].glob)});
      existing_->AddString(rows_.back().name.c_str(), i);
    }
  }
  // Runs after a refusal as well. The rows hold their own text, so they do not depend on the
  // entries.
  if (entries != nullptr) co_free_int(tws, entries, "PrepSWPrereqWnd");
}

// Of entries with one global name only the last stays (told once).
void PrepSWPrereqWnd::drop_duplicates() {
  bool any = false;
  for (unsigned short i = 0; i < count(); ++i)
    for (unsigned short later = static_cast<unsigned short>(i + 1); later < count(); ++later) {
      // Compares the leading dc_glob bytes of the records, which relies on the global name
      // standing first in SW_PREREQ. For A, B, A, A the first and third entries are marked, and B
      // and the last A stay.
      if (std::memcmp(item(i), item(later), sizeof(dc_glob)) != 0) continue;
      co_trc2(tws, 4, 0, "PrepSWPrereqWnd", "software prereq no %d matches no %d, removing it!", i, later);
      // Entries are only marked here and deleted after the loops, so the indexes stay valid while
      // comparing. This needs line i to show record i, which appending in display_in_list
      // provides.
      prereqs_.ChangeSelected(i, 1);
      any = true;
      break;
    }
  if (!any) return;
  WarnConstruction(kSwCatalog, kSwExists);
  del_selected();
}

// Null means the name is not in the catalog, as with one typed by hand or when no catalog came.
// The pointer goes into rows_, which grows in load_catalog alone.
PrepSWPrereqWnd::Row* PrepSWPrereqWnd::row_named(const std::string& name) {
  for (Row& r : rows_)
    if (r.name == name) return &r;
  return nullptr;
}

// Compares whole records byte for byte, so a new entry has to start zero-filled. 0 turns the entry
// down; 2 with index -1 appends it.
short PrepSWPrereqWnd::query_list_action(void* entry, int* index) {
  for (unsigned short i = 0; i < count(); ++i)
    if (std::memcmp(item(i), entry, sizeof(SW_PREREQ)) == 0) {
      MoraErrorBox(this, kSwCatalog, kSwExists);
      return 0;
    }
  *index = -1;
  return 2;
}

// Whatever the action, the name goes to the end of the prerequisite list, and a name from the
// catalog leaves the existing list at the same time.
int PrepSWPrereqWnd::display_in_list(void* entry, short action, int) {
  if (action != 2) UI_TRC(3, "PrepSWPrereqWnd", "display action %d shown as an addition", action);
  const std::string name = dotted(static_cast<const SW_PREREQ*>(entry)->global_name);
  if (Row* r = editing() ? row_named(name) : nullptr; r != nullptr && r->position != -1) {
    existing_->DelString(r->position);
    // Closes the gap: with A at 0, B at 1 and C at 2, taking B moves C to 1. The row's own
    // position is set to -1 after the loop because the loop still compares against it.
    for (Row& later : rows_)
      if (later.position > r->position) --later.position;
    r->position = -1;
  }
  return prereqs_.AddString(name.c_str(), -1);
}

// Each path returns 1, so no deletion is refused; the work is putting a catalog name back into the
// existing list.
int PrepSWPrereqWnd::ok_to_delete(void* entry, int index) {
  if (!editing()) return 1;
  const auto* gone = static_cast<const SW_PREREQ*>(entry);
  const std::string name = dotted(gone->global_name);
  Row* r = row_named(name);
  // There is nothing to put back when the name is not from the catalog or already has a line
  // there.
  if (r == nullptr || r->position != -1) return 1;
  // A record's earlier duplicate goes while its last stays a prerequisite:
  // the name does not go back to the existing list.
  for (unsigned short i = 0; i < count(); ++i)
    if (i != index && std::memcmp(item(i), gone, sizeof(dc_glob)) == 0) return 1;
  int before = -1;
  for (Row* p = &rows_.front(); p != r; ++p)
    if (p->position != -1) before = p->position;
  const int at = before + 1;
  for (Row& later : rows_)
    if (later.position >= at) ++later.position;
  existing_->AddString(name.c_str(), at);
  r->position = at;
  return 1;
}

void PrepSWPrereqWnd::add_named(const dc_glob& name) {
  // Zero-filled for the byte comparison in query_list_action.
  SW_PREREQ entry{};
  entry.global_name = name;
  add_item(&entry);
}

void PrepSWPrereqWnd::do_add() {
  undrawn([this] {
    // The first selected line is asked for anew each time, because every added name removes a line
    // and shifts those below it.
    for (int selected = existing_->GetFirstSelected(); selected >= 0; selected = existing_->GetFirstSelected()) {
      // Deselected before the add: a line whose entry is turned down stays in the list and would
      // otherwise be found again without end.
      existing_->ChangeSelected(selected, 0);
      const Row* r = nullptr;
      for (const Row& row : rows_)
        if (row.position == selected) r = &row;
      if (r == nullptr) {
        UI_TRC(3, "PrepSWPrereqWnd", "item not found in local list!");
        break;
      }
      dc_glob glob{};
      co_dot_to_glob(tws, &glob, r->name.c_str());
      add_named(glob);
    }
  });
  // Every selected line has been dealt with, so Add has nothing left to work on.
  add_->Disable();
}

void PrepSWPrereqWnd::remove_selected() {
  del_selected();
  remove_->Disable();
}

void PrepSWPrereqWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("PrepSWPrereqWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  if (editing() && (id == kSwAdd || id == kSwRemove)) {
    ChangePointer(tws->busy_pointer);
    id == kSwAdd ? do_add() : remove_selected();
    ChangePointer(tws->normal_pointer);
    return;
  }
  if (editing() && id == kSwNew) {
    SW_PREREQ entry{};
    PrepGFNEntryWnd entry_dialog(this, &entry.global_name);
    entry_dialog.Show(0);
    // A typed name takes the same way as one from the list: a duplicate is told, and a name that
    // is in the catalog leaves the existing list.
    if (entry_dialog.GetResult() == static_cast<int>(kSwOk)) add_item(&entry);
    return;
  }
  if (editing() && id == kSwOk) {
    if (summary_->swp != nullptr) co_free_int(tws, summary_->swp, "swp_array");
    // Cleared at once, so the summary does not keep the freed address while result() fills in the
    // new array.
    summary_->swp = nullptr;
    unsigned short n = 0;
    result(&summary_->swp, sizeof summary_->swp, &n, 0);
    // Both counts have to follow the new array. This branch does not return, so the base handles
    // the click after the summary is complete.
    summary_->envelope.numswprereqs = n;
    summary_->swp_count = n;
    co_trc2(tws, 3, 0, "PrepSWPrereqWnd", "new swp array = %p", static_cast<void*>(summary_->swp));
    co_trc2(tws, 3, 0, "PrepSWPrereqWnd", "new array size= %d", n);
  }
  MoraDlg::ButtonClick(event);
}

// A double click does what the button beside the list does, for all selected lines and not just
// the one clicked.
void PrepSWPrereqWnd::ListBoxClk(ControlEvt event) {
  if (!editing()) return;
  if (static_cast<unsigned>(event.GetControlID()) == kSwPrereqList) {
    UI_TRC(3, "PrepSWPrereqWnd", "double click/enter on prereq list");
    remove_selected();
  } else {
    UI_TRC(3, "PrepSWPrereqWnd", "double click/enter on available software list");
    do_add();
  }
}

void PrepSWPrereqWnd::ListBoxSel(ControlEvt event) {
  // Each button follows the selection of its own list; in display mode neither the buttons nor the
  // existing list are there.
  if (editing()) {
    existing_->GetNoSelected() > 0 ? add_->Enable() : add_->Disable();
    prereqs_.GetNoSelected() > 0 ? remove_->Enable() : remove_->Disable();
  }
  MoraDlg::ListBoxSel(event);
}
