// The prerequisite global-name entry (see the header).
#include "ui/changefile_prep/mrxgipgf.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "mora/co/trace.h"
#include "ui/common/morabox.h"
#include "ui/common/morafile.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

// The three kind ids serve as control ids and as the text ids passed to _setPositionAndStyle, and
// kind_ holds one of them to record the current choice. kCatalogTitle heads every refusal box that
// accept() shows.
constexpr unsigned kOk = 4001, kRefresh = 4039, kUpdate = 4040, kFix = 4041, kCatalogTitle = 3115;
// kNoLevel covers an empty level in both a refresh and a fix. An update tells its two levels apart
// with kNoOldLevel and kNoNewLevel, and kNoProblem belongs to a fix's second field.
constexpr unsigned kNoComponent = 3283, kNoLevel = 3284, kNoOldLevel = 3285, kNoNewLevel = 3286, kNoProblem = 3287,
                   kInvalid = 3161;
// The one gfn_build_glob result that puts the focus on the first level field; any other nonzero
// result puts it on the component.
constexpr int16_t kLevelsOutOfOrder = 329;
constexpr unsigned long kChangeFileClass = 0x10300000;
// The level and version limits are used twice, as the typing limit set in the constructor and as
// the limit for reading the text back in accept(). Change them here so that both stay equal.
constexpr unsigned kLevelChars = 16, kVersionChars = 64, kLabelChars = 20, kComponentChars = 64;
constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
// Indexes into help_ that must match the first two rows of g_help, the entries for controls 4325
// (first_) and 4327 (second_). Reordering that table would make handle_radio change the help of
// other controls.
constexpr int kFirstHelp = 0, kSecondHelp = 1;

// Rows 0 and 1 (the level fields' panels) follow the kind in each
// dialog's copy.
HELP_TABLE_ENTRY g_help[] = {{4325, 0},   {4327, 253}, {4039, 252}, {4040, 252}, {4041, 252},
                             {4042, 257}, {4231, 251}, {4001, 75},  {2, 76},     {4008, 3063}};

// Returns a std::string because the ResString is a temporary: the pointer from Addr() is copied
// before the temporary goes away.
std::string label_text(unsigned id) { return ResString(ResID(id), kLabelChars).Addr(); }

}  // namespace

// The base class gets the shared g_help because help_ is not yet constructed at that point;
// handle_radio later installs the dialog's own copy. The result pointer is kept, not copied, so
// the caller's dc_glob must outlive the dialog.
PrepGFNEntryWnd::PrepGFNEntryWnd(Window* parent, dc_glob* result)
    : MoraDlg(parent, 217, 3063, 0, static_cast<unsigned short>(std::size(g_help)), g_help, kButtons, 0),
      componentLabel_(this, 4022),
      kindLabel_(this, 4023),
      versionLabel_(this, 4024),
      result_(result),
      levelText_(label_text(3226)),
      oldLevelText_(label_text(3227)),
      newLevelText_(label_text(3228)),
      problemText_(label_text(3229)),
      firstLabel_(this, 4324),
      secondLabel_(this, 4326),
      component_(this, 4231, tws->name_suggest[0], 1),
      refresh_(this, ResID(kRefresh)),
      update_(this, ResID(kUpdate)),
      fix_(this, ResID(kFix)),
      version_(this, 4042, kFieldGlobalName, nullptr, 1),
      first_(this, 4325, kFieldDigits, nullptr, 1),
      second_(this, 4327, kFieldDigits, nullptr, 1) {
  UI_TRACE("PrepGFNEntryWnd constructor");
  // Must come before handle_radio, which rewrites two rows of help_ and then installs the whole
  // table.
  std::copy(std::begin(g_help), std::end(g_help), std::begin(help_));
  _build();
  version_.edit()->SetTextLimit(kVersionChars);
  first_.edit()->SetTextLimit(kLevelChars);
  second_.edit()->SetTextLimit(kLevelChars);
  // Selects the starting kind through the same path as a click. It only sets labels, field type
  // and help if kind_ does not already equal kRefresh, because handle_radio returns early on an
  // unchanged kind.
  handle_radio(kRefresh);
  _setFocusControl(&component_);
  for (Control* c : std::initializer_list<Control*>{&component_, &refresh_, &update_, &fix_, version_.edit(),
                                                    first_.edit(), second_.edit()})
    c->_setEnterButton(_okButton());
}

PrepGFNEntryWnd::~PrepGFNEntryWnd() { UI_TRACE("PrepGFNEntryWnd destructor"); }

// Lays the controls out on a grid, labels in column 2 and inputs in column 4, with the three radio
// buttons stacked in rows 4 to 6. Column 5 and row 13 hold no control and get the default cell
// size as a margin. The controls are migrated only after _sizeClient and _getOffset have supplied
// the canvas and offset they need.
void PrepGFNEntryWnd::_build() {
  UI_TRACE("PrepGFNEntryWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  componentLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6261), none);
  component_._setPositionAndStyle(g, 4, 2, 1, 1, ResID(0), none);
  kindLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(6262), none);
  refresh_._setPositionAndStyle(g, 4, 4, 1, 1, ResID(kRefresh), none);
  update_._setPositionAndStyle(g, 4, 5, 1, 1, ResID(kUpdate), none);
  fix_._setPositionAndStyle(g, 4, 6, 1, 1, ResID(kFix), none);
  firstLabel_._setPositionAndStyle(g, 2, 8, 1, 1, ResID(4324), none);
  first_._setPositionAndStyle(g, 4, 8, 1, 1, ResID(0), none);
  secondLabel_._setPositionAndStyle(g, 2, 10, 1, 1, ResID(4326), none);
  second_._setPositionAndStyle(g, 4, 10, 1, 1, ResID(0), none);
  versionLabel_._setPositionAndStyle(g, 2, 12, 1, 1, ResID(4332), none);
  version_._setPositionAndStyle(g, 4, 12, 1, 1, ResID(0), none);
  component_._platform()->setMinimumSize(corbel::Size{240, 0});
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(5, cell.width).setRowHeight(13, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&componentLabel_, &kindLabel_, &firstLabel_, &secondLabel_, &versionLabel_})
    t->_migrate(canvas, at);
  component_._migrate(canvas, at);
  for (RadioButton* r : {&refresh_, &update_, &fix_}) {
    r->_migrate(canvas, at, 1);
    // handle_radio keeps the one selected button.
    static_cast<corbel::RadioButton*>(r->_platform())->setExclusive(false);
  }
  for (MoraEntryField* f : {&first_, &second_, &version_}) f->_migrate(canvas, at);
  _tidyUp();
}

// Switches the dialog to one kind of entry. Both level fields are reused, so their labels, help
// and the second field's type change with the kind.
void PrepGFNEntryWnd::handle_radio(int id) {
  UI_TRACE("PrepGFNEntryWnd::handle_radio");
  refresh_.SetState(id == static_cast<int>(kRefresh) ? 1 : 0);
  update_.SetState(id == static_cast<int>(kUpdate) ? 1 : 0);
  fix_.SetState(id == static_cast<int>(kFix) ? 1 : 0);
  // The button states are set before this test, so clicking the selected button again leaves it
  // selected and keeps the typed levels.
  if (id == kind_) return;
  struct Setting {
    unsigned id;
    const std::string *first, *second;
    FieldType second_type;
    uint16_t first_help, second_help;
  };
  // For example, kUpdate labels the fields with the old and new level texts, keeps digits in the
  // second, and gives both help 254. kFix turns the second field into a name field for the
  // problem. A refresh hides the first field, so its first label and help 0 are placeholders.
  const Setting settings[] = {{kRefresh, &levelText_, &levelText_, kFieldDigits, 0, 253},
                              {kUpdate, &oldLevelText_, &newLevelText_, kFieldDigits, 254, 254},
                              {kFix, &levelText_, &problemText_, kFieldName, 255, 256}};
  for (const Setting& s : settings) {
    if (s.id != static_cast<unsigned>(id)) continue;
    firstLabel_.SetText(s.first->c_str());
    secondLabel_.SetText(s.second->c_str());
    second_.set_type(s.second_type);
    help_[kFirstHelp].help_id = s.first_help;
    help_[kSecondHelp].help_id = s.second_help;
  }
  const bool refresh = id == static_cast<int>(kRefresh);
  // A refresh has a single level, and it is typed in the second field; accept() therefore checks
  // only second_ for that kind.
  refresh ? firstLabel_.Hide() : firstLabel_.Show();
  refresh ? first_.Hide() : first_.Show();
  // The levels are cleared because the same field means something else under the new kind: a new
  // level would otherwise remain as a problem name. Component and version keep their text.
  first_.edit()->SetText("");
  second_.edit()->SetText("");
  ChangeHelpTable(static_cast<unsigned short>(std::size(help_)), help_);
  kind_ = static_cast<uint16_t>(id);
}

// Reads the fields, checks that the required ones are filled, and has gfn_build_glob make the name
// in a local entry. Returns true only after the result is stored; each refusal shows a box, moves
// the focus to the field concerned and leaves *result_ untouched.
bool PrepGFNEntryWnd::accept() {
  UI_TRACE("PrepGFNEntryWnd::accept");
  cat_entry_key entry{};
  const std::string component = gi_text_of(&component_, kComponentChars);
  const std::string version = gi_text_of(version_.edit(), kVersionChars);
  const std::string first = gi_text_of(first_.edit(), kLevelChars);
  const std::string second = gi_text_of(second_.edit(), kLevelChars);
  co_trc2(tws, 3, 0, "PrepGFNEntryWnd", "comp_id = %s", component.c_str());
  co_trc2(tws, 3, 0, "PrepGFNEntryWnd", "version = %s", version.c_str());
  co_trc2(tws, 3, 0, "PrepGFNEntryWnd", "entry2  = %s", first.c_str());
  co_trc2(tws, 3, 0, "PrepGFNEntryWnd", "entry3  = %s", second.c_str());
  auto refuse = [&](unsigned message, Control* focus) {
    MoraErrorBox box(this, kCatalogTitle, message);
    focus->SetFocus();
    return false;
  };
  // An empty version is not refused here; it is passed on to gfn_build_glob, whose return code
  // decides.
  if (component.empty()) return refuse(kNoComponent, &component_);
  short rc = 0;
  if (kind_ == kRefresh) {
    if (second.empty()) return refuse(kNoLevel, second_.edit());
    co_trc2(tws, 3, 0, "PrepGFNEntryWnd", "Refresh glob");
    // The text arguments depend on the kind. A refresh passes component, level, version; an update
    // passes component, old level, new level, version; a fix passes component, level, problem,
    // version. The number before them, 2, 3 or 4, goes with that layout.
    rc = gfn_build_glob(&entry, kChangeFileClass, 2, component.c_str(), second.c_str(), version.c_str(), "");
  } else {
    const bool update = kind_ == kUpdate;
    if (first.empty()) return refuse(update ? kNoOldLevel : kNoLevel, first_.edit());
    if (second.empty()) return refuse(update ? kNoNewLevel : kNoProblem, second_.edit());
    co_trc2(tws, 3, 0, "PrepGFNEntryWnd", update ? "Update  glob" : "Fix     glob");
    rc = gfn_build_glob(&entry, kChangeFileClass, update ? 3 : 4, component.c_str(), first.c_str(), second.c_str(),
                        version.c_str());
  }
  if (rc != 0) {
    const bool levels = rc == kLevelsOutOfOrder;
    co_trc2(tws, 3, 0, "PrepGFNEntryWnd", levels ? "bad old and new levels" : "bad global name");
    return refuse(bad_rc_get_IDS(rc, kInvalid), levels ? static_cast<Control*>(first_.edit()) : &component_);
  }
  // Only the glob part of the key reaches the caller; the rest of entry is dropped.
  std::memcpy(result_, &entry.glob, sizeof(dc_glob));
  return true;
}

// A kind button is handled entirely here. OK reaches the base class only once accept() has stored
// a name, so a refused entry stays open for correction, and every other button goes straight to
// the base class.
void PrepGFNEntryWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("PrepGFNEntryWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  if (id == kRefresh || id == kUpdate || id == kFix) return handle_radio(static_cast<int>(id));
  if (id == kOk && !accept()) return;
  MoraDlg::ButtonClick(event);
}
