// The static group editor (mrxgitgr.h).
#include "ui/targets/mrxgitgr.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "platform/corbel/control.h"
#include "ui/targets/mrxgitar.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;

namespace bytes = co::bytes;

namespace {

constexpr unsigned kTgrTargetsTitle = 3113, kTgrOk = 4001, kAdd = 4104, kTgrRemove = 4055;
constexpr unsigned kTgrIdsNoMemory = 3168, kTgrIdsGroupsCut = 3504, kIdsNoTargets = 3288, kIdsReadGroup = 3479,
                   kIdsNoGroup = 3521, kIdsSaveGroup = 3480, kIdsGroupExists = 3138, kIdsTargetList = 3346,
                   kTgrIdsTooMany = 3773;
constexpr unsigned short kDialogGroup = 306;
constexpr uint8_t kViewMode = 3;
constexpr uint16_t kTgrUpdate = 2, kAdd1 = 1;
// Byte offsets into DB_TARGET_GROUP, used where short_name and save reach the record as raw bytes.
// The short name fills bytes 132 to 139 and may use all eight, so there need not be a terminator.
constexpr size_t kShortOff = 132, kTypeOff = 144, kShortLen = 8;
constexpr uint8_t kGroupBit = 0x40;
constexpr int16_t kRcNameExists = 0x3020, kRcShortInUse = 0x3025, kRcCatalog = 0x3027, kRcListCut = 0x2013;

// The row is chosen by mode & 3 and the rows differ only in the entry for 4008. The constructor
// passes 10 as the entry count, so a row that changes length needs that number changed too.
HELP_TABLE_ENTRY g_group_help[4][10] = {
    {{4145, 340}, {4075, 342}, {4277, 343}, {4003, 341}, {4449, 344}, {4104, 345}, {4055, 346}, {4001, 75}, {2, 76}, {4008, 3084}},
    {{4145, 340}, {4075, 342}, {4277, 343}, {4003, 341}, {4449, 344}, {4104, 345}, {4055, 346}, {4001, 75}, {2, 76}, {4008, 3312}},
    {{4145, 340}, {4075, 342}, {4277, 343}, {4003, 341}, {4449, 344}, {4104, 345}, {4055, 346}, {4001, 75}, {2, 76}, {4008, 3313}},
    {{4145, 340}, {4075, 342}, {4277, 343}, {4003, 341}, {4449, 344}, {4104, 345}, {4055, 346}, {4001, 75}, {2, 76}, {4008, 347}}};

}  // namespace

// ---- GroupDefinition ----

GroupDefinition::GroupDefinition(short type, short mode_flags)
    : record_(std::make_unique<DB_TARGET_GROUP>()), type_(type), modeFlags_(mode_flags) {}

short GroupDefinition::load(const rb_filter_tg* filter, Window* window) {
  UI_TRACE("GroupDefinition::load");
  // Works on a copy, so the targets window keeps its own filter. A null filter starts from a
  // zeroed one. The fields not reset below keep the caller's restrictions.
  rb_filter_tg wide = filter != nullptr ? *filter : rb_filter_tg{};
  wide.type_mask = 0;
  wide.mode = 0;
  wide.os = 0;
  bytes::field_put(wide.name, "*");
  return members_.load(&wide, window, kTgrTargetsTitle);
}

void GroupDefinition::add_target(const std::string& name, const std::string& group) {
  members_.add_target(name, group);
}

// The group's own record is the read buffer, so a later call replaces what an earlier one read,
// while the member marks go into members_.
short GroupDefinition::add_group(const std::string& name, Window* window) {
  return members_.add_members(DB_TG, name, record_.get(), sizeof(DB_TARGET_GROUP), window, kTgrTargetsTitle);
}

short GroupDefinition::add_dyn_group(const std::string& name, Window* window) {
  // Only its static members: the record stays as it is.
  auto dyn = std::make_unique<DB_DYN_TARGET_GROUP>();
  return members_.add_members(DB_DTG, name, dyn.get(), sizeof(DB_DYN_TARGET_GROUP), window, kTgrTargetsTitle);
}

std::vector<std::string> GroupDefinition::names(bool members) const { return members_.names(members); }

void GroupDefinition::move(bool members, const std::vector<int>& selected) { members_.move(members, selected); }

std::string GroupDefinition::short_name() const {
  // The length is passed because a full eight-character name runs straight into the next field.
  return std::string(bytes::field_get(reinterpret_cast<const char*>(record_.get()) + kShortOff, kShortLen));
}

short GroupDefinition::save(const std::string& name, const std::string& short_name, const std::string& description,
                            bool update, Window* window) {
  UI_TRACE("GroupDefinition::save");
  const std::vector<const TRG_GRP_INFO*> chosen = members_.members();
  // Tested before the record is touched, so a refused save leaves both the record and the marks as
  // they were.
  if (chosen.size() > TG_MAX_MEMBERS) return kGroupTooMany;
  DB_TARGET_GROUP& r = *record_;
  auto* raw = reinterpret_cast<uint8_t*>(&r);
  bytes::field_put(r.name, name);
  // Zeroing first keeps the tail of a longer earlier name out of the field: after "PAYROLL1",
  // storing "PAY" leaves three characters and five zeros. Longer input is cut at eight bytes.
  std::memset(raw + kShortOff, 0, kShortLen);
  std::memcpy(raw + kShortOff, short_name.data(), std::min(short_name.size(), kShortLen));
  // Clears every slot, since the loop fills just the first chosen.size() of them. Going from five
  // members to three would otherwise leave two old names behind the count.
  std::memset(r.members, 0, sizeof r.members);
  uint8_t modes = 0;
  for (size_t k = 0; k < chosen.size(); ++k) {
    const TRG_GRP_INFO* t = chosen[k];
    bytes::field_put(r.members[k], bytes::field_get(t->name));
    // The group's mode is the union of its members' mode bits: members with 0x01 and 0x04 give
    // 0x05. It is computed afresh at each save, so removing a member can also remove a bit.
    modes = static_cast<uint8_t>(modes | t->mode);
  }
  modeFlags_ = modes;
  bytes::store16le(raw + TG_COUNT_OFF, static_cast<uint16_t>(chosen.size()));
  raw[TG_MODE_OFF] = modes;
  bytes::field_put(r.description, description.substr(0, 59));
  // The type comes from the constructor argument, not from the record read, and is marked as a
  // group: type 0x02 is stored as 0x42.
  raw[kTypeOff] = static_cast<uint8_t>(type_ | kGroupBit);
  return rbapi_save_entry(update ? kTgrUpdate : kAdd1, DB_TG, sizeof r, 1, 0, 0, &r, window, kTgrTargetsTitle);
}

// ---- TargetsGroupWnd ----

TargetsGroupWnd::TargetsGroupWnd(TargetWnd* parent, const char* name, short type, short mode_flags, unsigned title,
                                 DialogMode mode, unsigned)
    : GroupPartsDlg(parent, kDialogGroup, static_cast<unsigned short>(title), 10, g_group_help[mode & 3],
                    mode == kViewMode ? kButtonOk | kButtonHelp | kNoCancel : kButtonOk | kButtonCancel | kButtonHelp,
                    mode, kViewMode),
      definition_(type, mode_flags),
      targets_(parent),
      given_(name != nullptr ? name : ""),
      mode_(mode) {
  UI_TRACE("TargetsGroupWnd constructor");
  _build();
  if (mode_ == 1) name_.Disable();
  // The list has to be loaded before set_name, because reading a group marks entries of this list.
  const short rc = definition_.load(parent != nullptr ? &parent->_filter() : nullptr, parent);
  // A cut list is only a warning: the dialog goes on with the targets that were read.
  if (rc == kRcListCut) {
    WarnConstruction(kTgrTargetsTitle, kTgrIdsGroupsCut);
  } else if (rc != 0) {
    ErrConstruction(rc, kTgrTargetsTitle, bad_rc_target_db(rc, kIdsNoTargets, 0, 0));
    return;
  }
  _setFocusControl(mode_ == kViewMode ? static_cast<Control*>(_okButton()) : name_.GetControl());
  static_cast<SingleLineEdit*>(name_.GetControl())->SetTextLimit(63);
  description_.SetTextLimit(59);
  static_cast<SingleLineEdit*>(short_.GetControl())->SetTextLimit(8);
  if (mode_ != 0) set_name(given_);
  // set_name returns nothing. While constructed_ is false a failed read is recorded as a
  // construction error, which is picked up here.
  if (_constructionError() != 0) return;
  if (mode_ == kViewMode) {
    add_.Hide();
    remove_.Hide();
  }
  // The lists are filled before enable_ok, which counts the lines shown in the members list.
  update_lists();
  enable_ok();
  add_.Disable();
  remove_.Disable();
  // Set last, because it switches report_group_read from construction errors to message boxes.
  constructed_ = true;
}

TargetsGroupWnd::~TargetsGroupWnd() { UI_TRACE("TargetsGroupWnd destructor"); }

void TargetsGroupWnd::_build() {
  UI_TRACE("TargetsGroupWnd::_build");
  build_group({5, 2, 7, 5, {2, 2, 2, 2, 2}});
}

void TargetsGroupWnd::report_group_read(short rc) {
  const unsigned text = bad_rc_target_db(rc, kIdsReadGroup, 0, kIdsNoGroup);
  if (constructed_)
    MoraErrorBox box(this, kTgrTargetsTitle, text);
  else
    ErrConstruction(rc, kTgrTargetsTitle, text);
}

void TargetsGroupWnd::add_target(const char* name) { definition_.add_target(name, given_); }

void TargetsGroupWnd::add_group(const char* name) {
  if (const short rc = definition_.add_group(name, this); rc != 0) report_group_read(rc);
}

void TargetsGroupWnd::add_dyn_group(const char* name) {
  if (const short rc = definition_.add_dyn_group(name, this); rc != 0) report_group_read(rc);
}

void TargetsGroupWnd::set_name(const std::string& name) {
  // An empty name leaves the fields blank and the record unread. Otherwise the fields are filled
  // after the read has succeeded, from the record it filled.
  if (name.empty()) return;
  if (const short rc = definition_.add_group(name, this); rc != 0) {
    report_group_read(rc);
    return;
  }
  static_cast<SingleLineEdit*>(name_.GetControl())->SetText(name.c_str());
  description_.SetText(std::string(bytes::field_get(definition_.record().description)).c_str());
  static_cast<SingleLineEdit*>(short_.GetControl())->SetText(definition_.short_name().c_str());
}

void TargetsGroupWnd::update_lists() {
  UI_TRACE("TargetsGroupWnd::update_lists");
  show_lists([this](bool members) { return definition_.names(members); }, false);
}

void TargetsGroupWnd::move_targets(MultiSelListBox& list, bool members) {
  // The selected lines are positions in the list as displayed, so they are collected and applied
  // before update_lists refills both lists.
  definition_.move(members, selected_lines(list));
  update_lists();
  // The move has used up the selection, so both buttons go off, and the focus returns to the list
  // the entries came from.
  add_.Disable();
  remove_.Disable();
  list.SetFocus();
}

// OK needs a name, a short name and at least one member line. The count is taken from the list
// control, so callers that change the members refresh the lists first.
void TargetsGroupWnd::enable_ok() {
  const bool filled = !gi_text_of(*static_cast<SingleLineEdit*>(name_.GetControl()), 63).empty() &&
                      !gi_text_of(*static_cast<SingleLineEdit*>(short_.GetControl()), 8).empty();
  filled && members_.GetCount() > 0 ? _okButton()->Enable() : _okButton()->Disable();
}

void TargetsGroupWnd::EditChange(ControlEvt) {
  UI_TRACE("TargetsGroupWnd::EditChange");
  enable_ok();
}

void TargetsGroupWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("TargetsGroupWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (id == kTgrRemove || id == kAdd) {
    // The source list and the flag must agree: Remove takes from the members list with true, Add
    // from the others list with false.
    move_targets(id == kTgrRemove ? members_ : others_, id == kTgrRemove);
    enable_ok();
    return;
  }
  if (id == kTgrOk && mode_ != kViewMode) {
    const short rc =
        definition_.save(gi_text_of(*static_cast<SingleLineEdit*>(name_.GetControl()), 63),
                         gi_text_of(*static_cast<SingleLineEdit*>(short_.GetControl()), 8), gi_text_of(description_, 59),
                         mode_ == 1, this);
    // This code is produced by save itself rather than by the request, so it gets its own message
    // before the general translation of codes.
    if (rc == kGroupTooMany) {
      MoraErrorBox box(this, kTgrTargetsTitle, kTgrIdsTooMany);
      members_.SetFocus();
      return;
    }
    if (rc != 0) {
      MoraErrorBox box(this, kTgrTargetsTitle, bad_rc_target_db(rc, kIdsSaveGroup, kIdsGroupExists, 0));
      // The focus goes to the field that the code refuses. For other codes it is left alone and
      // the dialog stays open in each case.
      if (rc == kRcNameExists) name_.SetFocus();
      if (rc == kRcShortInUse || rc == kRcCatalog) short_.SetFocus();
      return;
    }
    // The group is already stored here, so a failed reread of the targets window is reported and
    // the dialog still ends as after a good save.
    if (targets_ != nullptr && targets_->get_target_list() != 0)
      MoraErrorBox box(this, kTgrTargetsTitle, kIdsTargetList);
  }
  MoraDlg::ButtonClick(event);
}
