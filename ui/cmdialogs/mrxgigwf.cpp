// The global-name selection dialog (mrxgigwf.h).
#include "ui/cmdialogs/mrxgigwf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "mora/co/memory.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/listwindows/moralst.h"

using mrxcv::MoraErrorBox;

namespace {

// Lets the user pick catalog names in one of three variants: an ordered selection of several
// names, a single name, or a plain display of given names. The constructor creates only the
// controls of its variant, loads the caller's names into globnms_ and has SetView fill others_
// from the catalog through the current filter. Adding and removing change the marks in these two
// vectors, and the list boxes are then refilled from them. The caller's array is written in
// accept, on OK. find_procedure and find_procedure_into wrap the one-name variant for other
// dialogs.
constexpr unsigned short kTitleSeveral = 7261, kTitleOne = 7262, kTitleDisplay = 7263;
constexpr unsigned kIdsSelectedTitle = 6280, kIdsFilteredTitle = 6281, kIdsAdd = 6172, kIdsRemove = 6173;
constexpr unsigned kIdsTooMany = 7003, kIdsMaximum = 7264;
constexpr unsigned long kRuleEditor = 100;
// The in_group mark means different things in the two vectors: kShown and kTaken belong to
// others_, kKept and kRemoved to globnms_. Names passed in by the caller start with 0 in globnms_
// and count as kept, since the code there tests for kRemoved alone.
constexpr uint16_t kShown = 1, kTaken = 0, kKept = 1, kRemoved = 2;
constexpr uint32_t kSoftware = 0x10300000, kProcedure = 0x10500000;
// A dotted name as the lists hold it: 65 characters at most.
constexpr int kNameChars = 65;

HELP_TABLE_ENTRY kHelpSeveral[] = {{5584, 5644}, {5585, 5645}, {4104, 5646}, {4055, 5647}, {5576, 5648},
                                   {4438, 1161}, {4439, 1161}, {4001, 5649}, {2, 76},      {4008, 7261}};
HELP_TABLE_ENTRY kHelpDisplay[] = {{5584, 7263}, {4001, 75}, {4008, 5659}};
// The one-name variant's list is 5585 (5584 is the list of the other
// variants): its entry names 5585, so that F1 on the list finds its panel.
HELP_TABLE_ENTRY kHelpOne[] = {{5585, 5652}, {5576, 5653}, {4001, 5654}, {2, 76}, {4008, 7262}};

// The display mode is tested first and wins over the dialog id; help_of decides in the same order,
// so title and help match.
unsigned short title_of(unsigned dialogId, DialogMode mode) {
  if (mode == SelGNsFilterDlg::kDisplay) return kTitleDisplay;
  return dialogId == SelGNsFilterDlg::kSeveral ? kTitleSeveral : kTitleOne;
}
struct Help {
  HELP_TABLE_ENTRY* table;
  unsigned short entries;
};
Help help_of(unsigned dialogId, DialogMode mode) {
  if (mode == SelGNsFilterDlg::kDisplay)
    return {kHelpDisplay, static_cast<unsigned short>(std::size(kHelpDisplay))};
  if (dialogId == SelGNsFilterDlg::kSeveral)
    return {kHelpSeveral, static_cast<unsigned short>(std::size(kHelpSeveral))};
  return {kHelpOne, static_cast<unsigned short>(std::size(kHelpOne))};
}

// Names in both vectors are made here and cut to the same length, so get_index can match a name
// from one against the other.
globnm_entry entry_named(const char* dotted, uint16_t marker) {
  globnm_entry e{};
  std::snprintf(e.name, sizeof e.name, "%.*s", kNameChars, dotted);
  e.in_group = marker;
  return e;
}

// A filter of the dialog's own: every name, no type.
GI_CATALOG_INFO every_name() {
  GI_CATALOG_INFO f{};
  f.mask[0] = '*';
  return f;
}

// The catalog window's include filter, where this process has the
// catalog window.
GI_CATALOG_INFO* catalog_window_filter() {
  // The cast gives null when own_window is null or another kind of window; callers then use a
  // filter of their own.
  auto* catalog = dynamic_cast<CatalogChoice*>(tws->own_window);
  return catalog != nullptr ? catalog->catalog_filter() : nullptr;
}

}  // namespace

// Code 5 limits the list to kSoftware and code 11, which find_procedure passes, to kProcedure. A
// code not listed, such as 100, gets all types.
uint32_t SelGNsFilterDlg::object_types_for(unsigned long functionCode) {
  switch (functionCode) {
    case 0: case 1: case 5: case 6: case 8: case 9: case 10: case 16: return kSoftware;
    case 11: return kProcedure;
    default: return GI_CAT_TYPE_ALL;
  }
}

// The names array needs maxGlobnms entries wherever names are loaded or several are accepted, and
// outCount must not be null. The count is zeroed during construction, so a cancelled dialog leaves
// it at 0.
SelGNsFilterDlg::SelGNsFilterDlg(Window* parent, unsigned dialogId, dc_glob* names, unsigned short* outCount,
                                 unsigned short maxGlobnms, unsigned titleId, DialogMode mode,
                                 unsigned long functionCode, int shareCatalogFilter)
    : MoraDlg(parent, static_cast<unsigned short>(dialogId), title_of(dialogId, mode), 0,
              help_of(dialogId, mode).entries, help_of(dialogId, mode).table,
              mode == kDisplay ? (kButtonOk | kButtonHelp) : (kButtonOk | kButtonCancel | kButtonHelp), 0),
      dialogId_(dialogId),
      names_(names),
      outCount_(outCount),
      maxGlobnms_(maxGlobnms),
      titleId_(titleId),
      mode_(mode),
      functionCode_(functionCode),
      shareCatalogFilter_(shareCatalogFilter) {
  UI_TRACE("SelGNsFilterDlg constructor");
  // Controls of the other variants stay null. That is why later code tests several(), display() or
  // the pointer before using them.
  if (several()) {
    selectedTitle_ = std::make_unique<FixedText>(this, ResID(4022));
    filteredTitle_ = std::make_unique<FixedText>(this, ResID(4023));
    selected_ = std::make_unique<MultiSelListBox>(this, ResID(kSelected));
    filteredMany_ = std::make_unique<MultiSelListBox>(this, ResID(kFiltered));
    add_ = std::make_unique<PushButton>(this, ResID(kAdd));
    remove_ = std::make_unique<PushButton>(this, ResID(kRemove));
    up_ = std::make_unique<PushButton>(this, ResID(kUp));
    down_ = std::make_unique<PushButton>(this, ResID(kDown));
    filterButton_ = std::make_unique<PushButton>(this, ResID(kFilter));
  } else if (display()) {
    selected_ = std::make_unique<MultiSelListBox>(this, ResID(kSelected));
  } else {
    filteredOne_ = std::make_unique<ListBox>(this, ResID(kFiltered));
  }
  ownFilter_ = every_name();
  if (shareCatalogFilter_ != 0 && functionCode_ == kRuleEditor)
    if (GI_CATALOG_INFO* catalog = catalog_window_filter()) filter_ = catalog;
  // The type is written into the filter itself, so a shared filter changes for the catalog window
  // as well.
  filter_->type = object_types_for(functionCode_);
  if (several())
    _buildnames();
  else if (display())
    _buildnamedsp();
  else
    _build();
  *outCount_ = 0;
  if (selected_ != nullptr) {
    char dotted[DC_GLOB_DOT_MAX + 1];
    for (unsigned short i = 0; i < maxGlobnms_; ++i) {
      // Empty slots are skipped and the rest close up: slots A, empty, B become rows 0 and 1.
      if (names_[i].text[0] == '\0') continue;
      globnms_.push_back(entry_named(co_glob_to_dot(tws, dotted, &names_[i]), 0));
      selected_->AddString(globnms_.back().name, -1);
    }
  }
  _setFocusControl(_okButton());
  // SetView writes to the filtered list, which the display variant does not have, and it needs the
  // controls built above.
  if (!display()) SetView(filter_);
  grey_check();
}

SelGNsFilterDlg::~SelGNsFilterDlg() { UI_TRACE("SelGNsFilterDlg destructor"); }

// Gives the code shared by two variants one list to fill. In the display variant both pointers are
// null, and so is the result.
BaseListBox* SelGNsFilterDlg::filtered() const {
  if (filteredMany_ != nullptr) return filteredMany_.get();
  return filteredOne_.get();
}

void SelGNsFilterDlg::_buildnames() {
  UI_TRACE("SelGNsFilterDlg::_buildnames");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  selectedTitle_->_setPositionAndStyle(g, 2, 2, 2, 1, ResID(kIdsSelectedTitle), none);
  filteredTitle_->_setPositionAndStyle(g, 7, 2, 3, 1, ResID(kIdsFilteredTitle), none);
  selected_->_setPositionAndStyle(g, 2, 3, 2, 4, ResID(0), none);
  filteredMany_->_setPositionAndStyle(g, 7, 3, 3, 4, ResID(0), none);
  for (MultiSelListBox* l : {selected_.get(), filteredMany_.get()})
    l->_platform()->setMinimumSize(corbel::Size{240, 200});
  add_->_setPositionAndStyle(g, 5, 4, 1, 1, ResID(kIdsAdd), none);
  remove_->_setPositionAndStyle(g, 5, 5, 1, 1, ResID(kIdsRemove), none);
  up_->_setPositionAndStyle(g, 2, 8, 1, 1, ResID(kUp), none);
  down_->_setPositionAndStyle(g, 3, 8, 1, 1, ResID(kDown), none);
  filterButton_->_setPositionAndStyle(g, 8, 8, 1, 1, ResID(kFilter), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  selectedTitle_->_migrate(canvas, at);
  filteredTitle_->_migrate(canvas, at);
  selected_->_migrate(canvas, at);
  filteredMany_->_migrate(canvas, at);
  for (PushButton* b : {add_.get(), remove_.get(), up_.get(), down_.get(), filterButton_.get()})
    b->_migrate(canvas, at, 1);
  up_->SetText("&Up");
  down_->SetText("&Down");
  // Nothing is selected yet. ListBoxSel enables Add and Remove later, and grey_check looks after
  // Up and Down.
  for (PushButton* b : {add_.get(), remove_.get(), up_.get(), down_.get()}) b->Disable();
  OS_ENTER_ACCEL(selected_.get(), remove_.get());
  OS_ENTER_ACCEL(filteredMany_.get(), add_.get());
  _tidyUp();
}

void SelGNsFilterDlg::_build() {
  UI_TRACE("SelGNsFilterDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  filteredOne_->_setPositionAndStyle(g, 2, 2, 1, 1, ResID(0), none);
  filteredOne_->_platform()->setMinimumSize(corbel::Size{360, 300});
  _addPushButton(ResID(kFilter), -1, 0);
  corbel::Canvas* canvas = _sizeClient();
  filteredOne_->_migrate(canvas, _getOffset());
  _tidyUp();
}

void SelGNsFilterDlg::_buildnamedsp() {
  UI_TRACE("SelGNsFilterDlg::_buildnamedsp");
  corbel::MultiCellCanvas* g = _clientCanvas;
  selected_->_setPositionAndStyle(g, 2, 2, 1, 1, ResID(0), PlatformStyle{});
  selected_->_platform()->setMinimumSize(corbel::Size{360, 160});
  corbel::Canvas* canvas = _sizeClient();
  selected_->_migrate(canvas, _getOffset());
  _tidyUp();
}

// Returns the first match or -1. The comparison stops at the size of the name field, and count is
// capped at the vector's size.
int SelGNsFilterDlg::get_index(const std::vector<globnm_entry>& list, size_t count, const char* name) {
  const size_t n = std::min(count, list.size());
  for (size_t i = 0; i < n; ++i)
    if (std::strncmp(list[i].name, name, sizeof list[i].name) == 0) return static_cast<int>(i);
  return -1;
}

// Replaces the filtered names with the catalog entries that pass the filter. The old names are
// cleared even if the call fails or finds nothing. All entries come back as shown, including names
// already selected; add_globnms copes with that.
void SelGNsFilterDlg::SetView(GI_CATALOG_INFO* filter) {
  constexpr const char* kFn = "SelGNsFilterDlg::SetView";
  UI_TRACE(kFn);
  short_cat_entry* array = nullptr;
  unsigned short count = 0, total = 0;
  const short rc = rbapi_list_cat_n(filter, &array, tws->max_targets, &count, &total, this, titleId_);
  others_.clear();
  filtered()->Clear();
  if (rc != 0 || count == 0) {
    UI_TRC(3, kFn, "nothing listed: code %d, %u entries", rc, count);
    return;
  }
  // With 500 matches and a limit of 200, the 200 are listed and the user is told that there are
  // more.
  if (count < total) MoraInfoBox(this, titleId_, kIdsTooMany);
  others_.reserve(count);
  char dotted[DC_GLOB_DOT_MAX + 1];
  for (unsigned short i = 0; i < count; ++i) {
    others_.push_back(entry_named(co_glob_to_dot(tws, dotted, &array[i].glob), kShown));
    filtered()->AddString(others_.back().name, -1);
  }
  // The array can be released here because entry_named has copied each name into others_.
  co_free_int(tws, array, kFn);
}

// The one-name variant has no selected list, hence the null test. The refill changes the row
// count, so OK, Up and Down are checked again.
void SelGNsFilterDlg::update_globnms_list() {
  if (selected_ == nullptr) return;
  selected_->Clear();
  for (const globnm_entry& e : globnms_)
    if (e.in_group != kRemoved) selected_->AddString(e.name, -1);
  grey_check();
}

void SelGNsFilterDlg::update_others_list() {
  filtered()->Clear();
  for (const globnm_entry& e : others_)
    if (e.in_group == kShown) filtered()->AddString(e.name, -1);
}

void SelGNsFilterDlg::update_lists() {
  update_globnms_list();
  update_others_list();
}

// Erasing moves the entries behind the gap, so pointers and iterators into globnms_ are invalid
// afterwards.
void SelGNsFilterDlg::compress_globnms_list() {
  std::erase_if(globnms_, [](const globnm_entry& e) { return e.in_group == kRemoved; });
}

// OK needs at least two names in the several variant. Up and Down need exactly one selected row
// with a neighbour on that side: with three names and row 0 selected, Up is off and Down is on.
void SelGNsFilterDlg::grey_check() {
  if (!several()) return;
  if (selected_->GetCount() >= 2)
    _okButton()->Enable();
  else
    _okButton()->Disable();
  const int row = selected_->GetNoSelected() == 1 ? selected_->GetFirstSelected() : -1;
  if (row > 0)
    up_->Enable();
  else
    up_->Disable();
  if (row >= 0 && row < selected_->GetCount() - 1)
    down_->Enable();
  else
    down_->Disable();
}

void SelGNsFilterDlg::ListBoxSel(ControlEvt event) {
  if (several()) {
    if (selected_->GetNoSelected() > 0)
      remove_->Enable();
    else
      remove_->Disable();
    if (filteredMany_->GetNoSelected() > 0)
      add_->Enable();
    else
      add_->Disable();
  }
  grey_check();
  MoraDlg::ListBoxSel(event);
}

// Entries are looked up by name because taken ones are hidden: with A taken out of A, B, C, row 0
// shows B, which is others_[1]. Only marks change inside the loop, so the rows stay valid until
// update_lists refills the boxes.
void SelGNsFilterDlg::add_globnms() {
  UI_TRACE("SelGNsFilterDlg::add_globnms");
  for (int row = filteredMany_->GetFirstSelected(); row >= 0; row = filteredMany_->GetNextSelected()) {
    char name[kNameChars + 1] = {};
    filteredMany_->GetString(name, row, kNameChars);
    const int at = get_index(others_, others_.size(), name);
    if (at < 0) continue;
    auto kept = std::find_if(globnms_.begin(), globnms_.end(), [&](const globnm_entry& e) {
      return e.in_group != kRemoved && std::strncmp(e.name, name, sizeof e.name) == 0;
    });
    // A refreshed catalog list can offer a name that is already selected. It is marked as kept
    // instead of being added a second time, and still leaves the filtered list below.
    if (kept != globnms_.end()) {
      kept->in_group = kKept;
    } else {
      // Entries marked as removed are dropped before the limit is judged. With a limit of 10 and
      // 10 names left after that, the message appears and the loop ends; names added earlier in
      // the same click stay.
      if (globnms_.size() + 1 > maxGlobnms_) compress_globnms_list();
      if (globnms_.size() + 1 > maxGlobnms_) {
        MoraErrorBox(this, titleId_, kIdsMaximum);
        selected_->SetFocus();
        break;
      }
      globnms_.push_back(entry_named(others_[static_cast<size_t>(at)].name, kKept));
    }
    others_[static_cast<size_t>(at)].in_group = kTaken;
  }
  update_lists();
  remove_->Disable();
  add_->Disable();
  selected_->SetFocus();
}

void SelGNsFilterDlg::remove_globnms() {
  UI_TRACE("SelGNsFilterDlg::remove_globnms");
  // The rows shown are the entries not removed, in order.
  std::vector<globnm_entry*> shown;
  for (globnm_entry& e : globnms_)
    if (e.in_group != kRemoved) shown.push_back(&e);
  for (int row = selected_->GetFirstSelected(); row >= 0; row = selected_->GetNextSelected()) {
    if (static_cast<size_t>(row) >= shown.size()) continue;
    globnm_entry* entry = shown[static_cast<size_t>(row)];
    // A removed name returns to the filtered list only if the current filter result contains it;
    // otherwise it just leaves the selection.
    if (const int at = get_index(others_, others_.size(), entry->name); at >= 0)
      others_[static_cast<size_t>(at)].in_group = kShown;
    entry->in_group = kRemoved;
  }
  // This has to wait until the loop is done, because shown points into globnms_.
  compress_globnms_list();
  update_lists();
  remove_->Disable();
  add_->Disable();
  filteredMany_->SetFocus();
}

// Swaps the selected name with its neighbour, step -1 for up and 1 for down. remove_globnms erases
// its entries before it returns, so neighbours in the vector are also neighbours on screen.
void SelGNsFilterDlg::move_globnm(int step) {
  const int row = selected_->GetFirstSelected();
  if (row < 0) return;
  char name[kNameChars + 1] = {};
  selected_->GetString(name, row, kNameChars);
  const int at = get_index(globnms_, globnms_.size(), name);
  const int to = at + step;
  // at needs its own test: a name not found gives -1, and with step 1 the target would be 0, which
  // passes the range test.
  if (at < 0 || to < 0 || static_cast<size_t>(to) >= globnms_.size()) return;
  std::swap(globnms_[static_cast<size_t>(at)], globnms_[static_cast<size_t>(to)]);
  update_globnms_list();
}

void SelGNsFilterDlg::accept() {
  UI_TRACE("SelGNsFilterDlg::accept");
  if (several()) {
    *outCount_ = 0;
    // Names are packed from slot 0 in the order shown, and the loop after this one blanks the
    // start of each unused slot. The constructor reads such a slot as empty.
    for (const globnm_entry& e : globnms_) {
      if (e.in_group == kRemoved || e.name[0] == '\0' || *outCount_ >= maxGlobnms_) continue;
      co_dot_to_glob(tws, &names_[*outCount_], e.name);
      ++*outCount_;
    }
    for (unsigned short i = *outCount_; i < maxGlobnms_; ++i) std::memset(names_[i].text, 0, 4);
  } else if (!display() && !others_.empty()) {
    char name[kNameChars + 1] = {};
    // Without a current row the name stays empty and names_[0] is left as it was. The count stays
    // 0 in this variant, so a caller has to look at the name itself, as find_procedure does.
    if (const int row = filteredOne_->GetCurrentIndex(); row >= 0) filteredOne_->GetString(name, row, kNameChars);
    if (name[0] != '\0') co_dot_to_glob(tws, &names_[0], name);
  }
  // The qualified call goes straight to the base class, so this class's ButtonClick does not run
  // accept again.
  MoraDlg::ButtonClick(ControlEvt(ResID(4001)));
}

void SelGNsFilterDlg::edit_filter() {
  UI_TRACE("SelGNsFilterDlg::edit_filter");
  ListWndController* controller = list_window_controller();
  if (controller == nullptr) return;
  GI_CATALOG_INFO* shared = shareCatalogFilter_ != 0 ? catalog_window_filter() : nullptr;
  // Without a shared filter, each press of Filter starts again from every name and drops the
  // previous choice.
  if (shared == nullptr) {
    ownFilter_ = every_name();
    filter_ = &ownFilter_;
  } else {
    filter_ = shared;
  }
  // The list is read again only if the filter dialog ends with OK; after a cancel the names shown
  // stay.
  if (controller->edit_catalog_filter(this, filter_, functionCode_) == 4001) SetView(filter_);
}

void SelGNsFilterDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("SelGNsFilterDlg::ButtonClick");
  switch (event.GetControlID()) {
    case 4001: accept(); return;
    case kRemove: remove_globnms(); return;
    case kAdd: add_globnms(); return;
    case kUp: move_globnm(-1); return;
    case kDown: move_globnm(1); return;
    case kFilter: edit_filter(); return;
    default: MoraDlg::ButtonClick(event);
  }
}

// True means that OK was clicked, not that a name was picked: with no current row dotted is an
// empty string. The array reference makes the compiler check the buffer's size.
bool find_procedure(Window* parent, int shareCatalogFilter, char (&dotted)[DC_GLOB_DOT_MAX + 1]) {
  constexpr unsigned kCatalogTitle = 3115;
  constexpr unsigned long kProcedures = 11;
  dotted[0] = '\0';
  dc_glob procedure{};
  unsigned short count = 0;
  SelGNsFilterDlg dialog(parent, SelGNsFilterDlg::kOne, &procedure, &count, 1, kCatalogTitle, 0, kProcedures,
                         shareCatalogFilter);
  dialog.Show(0);
  if (dialog.GetResult() != 4001) return false;
  if (procedure.text[0] != '\0') co_glob_to_dot(tws, dotted, &procedure);
  return true;
}

// A cancel leaves the field alone, while OK with nothing picked empties it. After OK the field
// ends up disabled, whatever its state was before.
void find_procedure_into(Window* dialog, MoraEntryField& field) {
  char dotted[DC_GLOB_DOT_MAX + 1];
  if (!find_procedure(dialog, 0, dotted)) return;
  field.Enable();
  field.edit()->SetText(dotted);
  field.Disable();
}
