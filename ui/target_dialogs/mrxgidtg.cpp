// The dynamic group dialog and its view (mrxgidtg.h).
#include "ui/target_dialogs/mrxgidtg.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/db/kvxdb.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbwrap.h"

using mrxcv::MoraErrorBox;

namespace bytes = co::bytes;

// The record's fields that the database header names, where this dialog
// writes them.
static_assert(sizeof(DB_DYN_TARGET_GROUP) == 55596 && offsetof(DB_DYN_TARGET_GROUP, description) == 64 &&
              TG_ACC_KEYS_OFF == 140 && TG_MODE_OFF == 146 && TG_COUNT_OFF == 148 && DTG_RULE_OFF == 300 &&
              offsetof(DB_DYN_TARGET_GROUP, members) == 4396);

namespace {

// kDtgOk has two uses: the control ID of the OK button in ButtonClick, and the result
// edit_target_filter must return before an edited filter counts as set.
constexpr unsigned kTargetsTitle = 3113, kDtgOk = 4001, kViewTitle = 3783, kFilterVariant = 2;
constexpr unsigned kIdsNoTargets = 3288, kIdsGroupsCut = 3504, kIdsReadGroup = 3479,
                   kIdsNoGroup = 3521, kDtgIdsTooMany = 3136, kIdsSaveGroup = 3480, kIdsGroupExists = 3138,
                   kIdsTargetList = 3346, kIdsViewLabel = 4531;
constexpr DialogMode kModeNew = 0, kModeChange = 1, kModeView = 3;
constexpr uint16_t kSaveReplace = 2, kSaveAdd = 1;
// kRcListCut is the one load result that lets construction go on. The other three are save results
// that pick the message or the field that gets the focus.
constexpr int16_t kRcListCut = 0x2013, kRcNameExists = 0x3020, kRcShortInUse = 0x3025, kRcCatalog = 0x3027;
constexpr uint8_t kGroupBit = 0x40;
constexpr size_t kDtgNameChars = 63, kDescriptionChars = 59, kShortChars = 8;
constexpr int kListWidth = 220, kListHeight = 220;

// Where the record's fields lie (mrxgidtg.h).
constexpr size_t kShortOff = 132, kGroupTypeOff = 144, kTakControlOff = 152, kOsControlOff = 153,
                 kFilterTypeOff = 154, kFilterModeOff = 155, kFilterTakOff = 156, kOsLowOff = 160, kOsHighOff = 162,
                 kFilterExtraOff = 168, kNameControlOff = 170, kNameFilterOff = 172, kServerFilterOff = 236;
// filter_extra in the filter.
constexpr size_t kExtraInFilter = 148;

// Row 1 serves change mode, row 0 the other modes; they differ only in the entry for 4008. The
// constructor passes the length of row 0 for either, so a new entry has to go into both rows.
HELP_TABLE_ENTRY g_dyn_help[2][12] = {
    {{4145, 340}, {4075, 342}, {4277, 343}, {4003, 349}, {4449, 350}, {4104, 351}, {4055, 352}, {4472, 353},
     {4158, 354}, {4001, 75}, {2, 76}, {4008, 78}},
    {{4145, 340}, {4075, 342}, {4277, 343}, {4003, 349}, {4449, 350}, {4104, 351}, {4055, 352}, {4472, 353},
     {4158, 354}, {4001, 75}, {2, 76}, {4008, 3312}}};
HELP_TABLE_ENTRY g_view_help[] = {{4001, 75}, {4008, 3783}};

// Byte views for fields that are reached by offset. Integers there go through the little-endian
// load and store helpers, so neither the alignment of an offset nor the byte order of the machine
// matters.
uint8_t* raw(DB_DYN_TARGET_GROUP& r) { return reinterpret_cast<uint8_t*>(&r); }
const uint8_t* raw(const DB_DYN_TARGET_GROUP& r) { return reinterpret_cast<const uint8_t*>(&r); }
char* text_at(DB_DYN_TARGET_GROUP& r, size_t at) { return reinterpret_cast<char*>(raw(r) + at); }
const char* text_at(const DB_DYN_TARGET_GROUP& r, size_t at) { return reinterpret_cast<const char*>(raw(r) + at); }

std::unique_ptr<TargetSequence> fresh_list() { return std::make_unique<TargetSequence>(101, 100); }

}  // namespace

// Starts from a copy, so what is not reset below passes through. That includes os_mask and
// tak_mask: only the bytes that control them, os and tak_flags, are zeroed.
rb_filter_tg dyn_group_candidates_filter(const rb_filter_tg& window_filter) {
  rb_filter_tg f = window_filter;
  bytes::field_put(f.name, "*");
  f.type_mask = 0;
  f.mode = 0;
  f.os = 0;
  f.name_operator = 0;
  f.tak_flags = 0;
  std::memset(f.rule, 0, sizeof f.rule);
  return f;
}

// The counterpart of dyn_group_record for the filter fields: a field added to one has to be added
// to the other, or it is lost when a stored group is opened and saved again. A stored type byte of
// 0x41 comes back as 0x01.
rb_filter_tg dyn_group_filter(const DB_DYN_TARGET_GROUP& r) {
  rb_filter_tg f{};
  const uint8_t* b = raw(r);
  bytes::field_put(f.name, bytes::field_get(text_at(r, kNameFilterOff), 64));
  f.type_mask = static_cast<uint8_t>(b[kFilterTypeOff] & ~kGroupBit);
  f.mode = static_cast<uint8_t>(b[kFilterModeOff] & ~kGroupBit);
  f.os = b[kOsControlOff];
  f.os_mask[0] = bytes::load16le(b + kOsLowOff);
  f.os_mask[1] = bytes::load16le(b + kOsHighOff);
  bytes::field_put(f.server, bytes::field_get(text_at(r, kServerFilterOff), 64));
  f.name_operator = bytes::load16le(b + kNameControlOff);
  f.tak_flags = b[kTakControlOff];
  f.tak_mask = bytes::load32le(b + kFilterTakOff);
  // Copied by byte offset within rb_filter_tg, here and in dyn_group_record. A change to the
  // layout of that struct has to be followed in kExtraInFilter.
  bytes::store16le(reinterpret_cast<uint8_t*>(&f) + kExtraInFilter, bytes::load16le(b + kFilterExtraOff));
  std::memcpy(f.rule, text_at(r, DTG_RULE_OFF), sizeof f.rule);
  return f;
}

// The record is wiped before anything is read from the arguments, so the texts, the filter and the
// members must not point into it.
void dyn_group_record(DB_DYN_TARGET_GROUP* record, const DynGroupTexts& texts, const rb_filter_tg& f,
                      const std::vector<const TRG_GRP_INFO*>& members) {
  DB_DYN_TARGET_GROUP& r = *record;
  std::memset(&r, 0, sizeof r);
  uint8_t* b = raw(r);
  bytes::field_put(r.name, texts.name.substr(0, kDtgNameChars));
  bytes::field_put(text_at(r, offsetof(DB_DYN_TARGET_GROUP, description)), kDescriptionChars + 1,
                   texts.description.substr(0, kDescriptionChars));
  // A name of 8 characters fills the field without a NUL; a shorter one is ended by the zeros of
  // the memset. Readers therefore have to give the length 8.
  std::memcpy(b + kShortOff, texts.short_name.data(), std::min(texts.short_name.size(), kShortChars));
  // The key mask is stored twice, here and at kFilterTakOff; dyn_group_filter reads back only the
  // second.
  bytes::store32le(b + TG_ACC_KEYS_OFF, f.tak_mask);
  b[kTakControlOff] = f.tak_flags;
  b[kOsControlOff] = f.os;
  b[kFilterTypeOff] = static_cast<uint8_t>(f.type_mask | kGroupBit);
  b[kFilterModeOff] = static_cast<uint8_t>(f.mode | kGroupBit);
  bytes::store32le(b + kFilterTakOff, f.tak_mask);
  bytes::store16le(b + kOsLowOff, f.os_mask[0]);
  bytes::store16le(b + kOsHighOff, f.os_mask[1]);
  bytes::store16le(b + kFilterExtraOff, bytes::load16le(reinterpret_cast<const uint8_t*>(&f) + kExtraInFilter));
  bytes::store16le(b + kNameControlOff, f.name_operator);
  bytes::field_put(text_at(r, kNameFilterOff), 64, bytes::field_get(f.name));
  bytes::field_put(text_at(r, kServerFilterOff), 64, bytes::field_get(f.server));
  std::memcpy(text_at(r, DTG_RULE_OFF), f.rule, sizeof f.rule);
  // The group's type and mode start from the filter's and gather the bits of the static members. A
  // filter type of 0x01 with members of type 0x02 and 0x08 gives 0x4B. The filter's own bytes,
  // stored above, stay free of member bits, so the filter can be restored from them.
  uint8_t type = static_cast<uint8_t>(f.type_mask | kGroupBit), mode = static_cast<uint8_t>(f.mode | kGroupBit);
  // save() refuses a longer list before it calls this; the limit here keeps the loop inside
  // members[] for any caller.
  const size_t count = std::min<size_t>(members.size(), DTG_MAX_MEMBERS);
  for (size_t k = 0; k < count; ++k) {
    bytes::field_put(r.members[k], bytes::field_get(members[k]->name));
    type = static_cast<uint8_t>(type | members[k]->type);
    mode = static_cast<uint8_t>(mode | members[k]->mode);
  }
  bytes::store16le(b + kGroupTypeOff, type);
  bytes::store16le(b + TG_MODE_OFF, mode);
  bytes::store16le(b + TG_COUNT_OFF, static_cast<uint16_t>(count));
}

// ---------------------------------------------------------------------------
// DynTargetsGroupWnd

DynTargetsGroupWnd::DynTargetsGroupWnd(Window* parent, TargetListOwner* targets_window, const char* name, short,
                                       short, unsigned title_id, DialogMode mode, unsigned dialog_id)
    : GroupPartsDlg(parent, static_cast<unsigned short>(dialog_id), static_cast<unsigned short>(title_id),
                    static_cast<unsigned short>(std::size(g_dyn_help[0])), g_dyn_help[mode == kModeChange ? 1 : 0],
                    mode == kModeView ? kButtonOk | kButtonHelp | kNoCancel : kButtonOk | kButtonCancel | kButtonHelp,
                    mode, kModeView),
      record_(std::make_unique<DB_DYN_TARGET_GROUP>()),
      targets_(targets_window),
      given_(name != nullptr ? name : ""),
      mode_(mode) {
  UI_TRACE("DynTargetsGroupWnd constructor");
  filterButton_ = _addPushButton(ResID(kFilter), 1, 0);
  viewButton_ = _addPushButton(ResID(kView), 2, 0);
  _build();
  // The name is the key of the record, and a change replaces the record stored under it, so the
  // name has to stay as it is.
  if (mode_ == kModeChange) name_.Disable();
  // Without a targets window the candidates are read with an all-zero filter whose name is "*".
  rb_filter_tg wide = dyn_group_candidates_filter(targets_ != nullptr ? targets_->_filter() : rb_filter_tg{});
  const short rc = candidates_.load(&wide, parent, kTargetsTitle);
  // A cut list is only a warning: the dialog opens with the candidates it got. Any other failure
  // ends construction here with constructed_ still false, so EditChange stays idle.
  if (rc == kRcListCut) {
    WarnConstruction(kTargetsTitle, kIdsGroupsCut);
  } else if (rc != 0) {
    ErrConstruction(rc, kTargetsTitle, bad_rc_target_db(rc, kIdsNoTargets, 0, 0));
    return;
  }
  _setFocusControl(mode_ == kModeView ? static_cast<Control*>(_okButton()) : name_.GetControl());
  name_.edit()->SetTextLimit(kDtgNameChars);
  description_.SetTextLimit(kDescriptionChars);
  short_.edit()->SetTextLimit(kShortChars);
  // Has to come before the filter is taken from record_ below, because this call is what reads the
  // stored group into it.
  if (mode_ != kModeNew) set_name(given_.c_str());
  if (_constructionError() != 0) return;
  if (mode_ == kModeView) {
    add_.Hide();
    remove_.Hide();
  }
  update_lists();
  // A new group starts with the filter of the targets window, but filterSet_ stays false: OK needs
  // a static member or a filter the user has confirmed. A stored group already has its filter, so
  // it may do without static members.
  if (mode_ == kModeNew) {
    if (targets_ != nullptr) filter_ = targets_->_filter();
  } else {
    filter_ = dyn_group_filter(*record_);
    filterSet_ = true;
  }
  if (mode_ == kModeNew && !names_filled()) _okButton()->Disable();
  add_.Disable();
  remove_.Disable();
  // Set last, because filling the fields above may raise EditChange, which must not judge a
  // half-built dialog. From here on report_group_read shows a box instead of recording a
  // construction error.
  constructed_ = true;
}

DynTargetsGroupWnd::~DynTargetsGroupWnd() { UI_TRACE("DynTargetsGroupWnd destructor"); }

void DynTargetsGroupWnd::_build() {
  UI_TRACE("DynTargetsGroupWnd::_build");
  build_group({8, 3, 8, 6, {1, 1, 1, 3, 4}});
}

// During construction the failure is recorded for set_name and the constructor to test with
// _constructionError(). The code passed is a fixed 2; the real rc survives only in the choice of
// the text.
void DynTargetsGroupWnd::report_group_read(short rc) {
  const unsigned text = bad_rc_target_db(rc, kIdsReadGroup, 0, kIdsNoGroup);
  if (constructed_)
    MoraErrorBox box(this, kTargetsTitle, text);
  else
    ErrConstruction(2, kTargetsTitle, text);
}

void DynTargetsGroupWnd::add_target(const char* name) { candidates_.add_target(name, given_); }

// Reads into a buffer of its own, so record_ keeps its contents, unlike in add_dyn_group.
void DynTargetsGroupWnd::add_group(const char* name) {
  auto group = std::make_unique<DB_TARGET_GROUP>();
  if (const short rc = candidates_.add_members(DB_TG, name, group.get(), sizeof *group, this, kTargetsTitle); rc != 0)
    report_group_read(rc);
}

// Reads into record_, from which set_name and the constructor take the texts and the filter. A
// later call for a selected row overwrites record_ but not the fields or filter_, and save() fills
// the record anew from those.
void DynTargetsGroupWnd::add_dyn_group(const char* name) {
  if (const short rc = candidates_.add_members(DB_DTG, name, record_.get(), sizeof *record_, this, kTargetsTitle);
      rc != 0)
    report_group_read(rc);
}

// With a null name nothing is read and the fields show record_ as it stands. If the read fails
// during construction, the fields are left alone.
void DynTargetsGroupWnd::set_name(const char* name) {
  if (name != nullptr) {
    add_dyn_group(name);
    if (_constructionError() != 0) return;
  }
  name_.edit()->SetText(std::string(bytes::field_get(record_->name)).c_str());
  const std::string description(bytes::field_get(record_->description, sizeof record_->description));
  description_.SetText(description.c_str());
  // The length is needed: the key mask follows directly at offset 140, so a full short name has no
  // NUL to stop at.
  short_.edit()->SetText(std::string(bytes::field_get(text_at(*record_, kShortOff), kShortChars)).c_str());
}

void DynTargetsGroupWnd::update_lists() {
  UI_TRACE("DynTargetsGroupWnd::update_lists");
  show_lists([this](bool members) { return candidates_.names(members); }, true);
}

void DynTargetsGroupWnd::move_targets(MultiSelListBox& list, bool to_members) {
  // The flag names the side the lines are taken from, hence the negation: Add passes to_members
  // true and moves lines of the non-members. The selection is read before update_lists refills the
  // boxes, since its line numbers refer to the old contents.
  candidates_.move(!to_members, selected_lines(list));
  update_lists();
  add_.Disable();
  remove_.Disable();
  list.SetFocus();
}

// What OK requires: a name, a short name, and either a static member or a filter that is set. The
// description may stay empty.
bool DynTargetsGroupWnd::names_filled() {
  return !gi_text_of(*name_.edit(), kDtgNameChars).empty() && !gi_text_of(*short_.edit(), kShortChars).empty() &&
         (members_.GetCount() > 0 || filterSet_);
}

DynGroupTexts DynTargetsGroupWnd::texts() {
  return {gi_text_of(*name_.edit(), kDtgNameChars), gi_text_of(description_, kDescriptionChars),
          gi_text_of(*short_.edit(), kShortChars)};
}

// OK is taken away again only for a new group; in view mode it is the button that closes the
// dialog and has to stay usable.
void DynTargetsGroupWnd::EditChange(ControlEvt) {
  UI_TRACE("DynTargetsGroupWnd::EditChange");
  if (!constructed_) return;
  if (names_filled())
    _okButton()->Enable();
  else if (mode_ == kModeNew)
    _okButton()->Disable();
}

// The editor works on filter_ through its address. Without a controller, or when it ends with
// anything but OK, filterSet_ and the OK button stay as they are.
void DynTargetsGroupWnd::edit_filter() {
  ListWndController* controller = list_window_controller();
  if (controller == nullptr || controller->edit_target_filter(this, &filter_, 0, 0, 0, kFilterVariant) != kDtgOk) return;
  filterSet_ = true;
  if (names_filled()) _okButton()->Enable();
}

void DynTargetsGroupWnd::view() {
  DynTargetsViewWnd shown(this, kViewTitle);
  std::unique_ptr<TargetSequence> selected = fresh_list();
  unsigned short count = 0;
  // Asks with filter_ as it is now, saved or not. Static members are not added, so the view shows
  // only what the filter and its rule select.
  const short rc = rbapi_get_targets(selected.get(), &count, &filter_, DB_TRG, this, kTargetsTitle);
  if (rc != 0) {
    MoraErrorBox box(this, kTargetsTitle, bad_rc_target_db(rc, kIdsReadGroup, 0, kIdsNoGroup));
    return;
  }
  for (unsigned i = 0; i < selected->count_item(); ++i)
    shown.add_target(std::string(bytes::field_get(selected->at(i)->name)).c_str());
  shown.Show(0);
}

// Checks, fills the record, sends it, has the targets window read its list again, and only then
// passes the click to the base class. Each refusal returns before that last step, so the dialog
// stays open for a correction.
void DynTargetsGroupWnd::save(ControlEvt event) {
  const std::vector<const TRG_GRP_INFO*> members = candidates_.members();
  // The record holds 800 names: a longer list is refused before anything
  // is written, never cut.
  if (members.size() > DTG_MAX_MEMBERS) {
    MoraErrorBox box(this, kTargetsTitle, kDtgIdsTooMany);
    members_.SetFocus();
    return;
  }
  dyn_group_record(record_.get(), texts(), filter_, members);
  // Any mode but change adds, so a name already in use comes back as kRcNameExists instead of
  // replacing the other group.
  const short rc = rbapi_save_entry(mode_ == kModeChange ? kSaveReplace : kSaveAdd, DB_DTG, sizeof *record_, 1, 0, 0,
                                    record_.get(), this, kTargetsTitle);
  if (rc != 0) {
    MoraErrorBox box(this, kTargetsTitle, bad_rc_target_db(rc, kIdsSaveGroup, kIdsGroupExists, 0));
    // Puts the user in the field that has to change before another try.
    if (rc == kRcNameExists) name_.SetFocus();
    if (rc == kRcShortInUse || rc == kRcCatalog) short_.SetFocus();
    return;
  }
  // The group is already stored at this point, so a failed reading of the list is reported but
  // does not keep the dialog open.
  if (targets_ != nullptr && targets_->get_target_list() != 0) MoraErrorBox box(this, kTargetsTitle, kIdsTargetList);
  MoraDlg::ButtonClick(event);
}

void DynTargetsGroupWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("DynTargetsGroupWnd::ButtonClick");
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kRemove:
      move_targets(members_, false);
      // Tested after the move, since names_filled counts the lines of the member box. Taking the
      // last member from a new group with no confirmed filter disables OK; with a filter set and
      // both names filled it stays on.
      if (members_.GetCount() == 0 && !names_filled()) _okButton()->Disable();
      return;
    case kAdd:
      move_targets(others_, true);
      if (names_filled()) _okButton()->Enable();
      return;
    case kFilter: edit_filter(); return;
    case kView: view(); return;
    case kDtgOk:
      if (mode_ != kModeView) {
        save(event);
        return;
      }
      // In view mode OK takes the same way as Cancel and Help: straight to the base class, past
      // save().
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

void dyn_group_dialog(Window* parent, TargetListOwner* targets_window, const char* name, short type,
                      short mode_flags, unsigned title, DialogMode mode, ContentsList* selection) {
  DynTargetsGroupWnd dialog(parent, targets_window, name, type, mode_flags, title, mode,
                            DynTargetsGroupWnd::kDialogId);
  // Runs after construction, so a row that cannot be read brings up a box and the dialog still
  // opens. The added rows change only the candidates; update_lists is what brings them into the
  // two boxes.
  if (selection != nullptr && dialog._constructionError() == 0) {
    add_selected_rows(*selection, dialog);
    dialog.update_lists();
  }
  dialog.Show(0);
}

// ---------------------------------------------------------------------------
// DynTargetsViewWnd

DynTargetsViewWnd::DynTargetsViewWnd(Window* parent, unsigned int title_id)
    : MoraDlg(parent, kDialogId, static_cast<unsigned short>(title_id), 0,
              static_cast<unsigned short>(std::size(g_view_help)), g_view_help, kButtonOk | kButtonHelp | kNoCancel,
              0),
      label_(this, ResID(kIdsViewLabel)),
      list_(this, ResID(kList)) {
  UI_TRACE("DynTargetsViewWnd constructor");
  _build();
}

DynTargetsViewWnd::~DynTargetsViewWnd() { UI_TRACE("DynTargetsViewWnd destructor"); }

void DynTargetsViewWnd::_build() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  label_._setPositionAndStyle(g, 2, 2, 4, 1, ResID(kIdsViewLabel), none);
  list_._setPositionAndStyle(g, 2, 4, 6, 16, ResID(kList), none);
  // The minimum size is set before _sizeClient, so that it can count when the client area is
  // sized. The controls then move to the canvas that call returns, at the offset read after it.
  list_._platform()->setMinimumSize(corbel::Size{kListWidth, kListHeight});
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  label_._migrate(canvas, at);
  list_._migrate(canvas, at);
  _tidyUp();
}

void DynTargetsViewWnd::add_target(const char* name) { list_.AddString(name, -1); }
