// Authorization profiles: the list, its deletion and the definition
// dialog (mrxgiaut.h).
#include "ui/users_rights/mrxgiaut.h"

#include <cstring>
#include <iterator>
#include <new>

#include "mora/co/bytes.h"
#include "mora/rb/rb_rights.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbwrap.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace bytes = co::bytes;

namespace {

// Lists the authorization profiles and creates, changes, shows and deletes them. AuthSelectWnd
// keeps the server's rows in rows_ and shows them through AuthProfileEntries, which reports
// selections back so that the name field and the buttons follow. Its buttons open
// AuthProfileDefWnd or DelAuth, after which the list is read again. In the definition dialog a
// record becomes an AuthChoice, the choice sets the controls, and at OK the same path runs
// backwards into the record. The rules on which controls depend on which are in free functions
// that work on plain values, and check_buttons applies them to the controls.
constexpr unsigned kAutOk = 4001, kCancel = 2;
constexpr unsigned kProfilesTitle = 7081, kCatalogTitle = 3115;
constexpr unsigned kAutIdsListFailed = 7082, kAutIdsNoMemory = 3168, kAutIdsReadFailed = 3381, kIdsNotActive = 3125,
                   kAutIdsSaveFailed = 3116, kIdsReplaceDefault = 7095, kIdsExists = 7350, kAutIdsNotFound = 7352,
                   kIdsAllTargetsRemote = 3361;
constexpr unsigned kTitleNew = 7085, kTitleModify = 7086, kTitleView = 7087, kAutTitleDelete = 7091,
                   kAutTitleFailed = 7629, kTitleList = 7080;
constexpr unsigned short kAutDbProfile = 23, kAutKeyName = 1, kSaveAdd = 1, kSaveUpdate = 2;
constexpr short kAutRcNoMemory = 0x7001, kRcReplaceDefault = 0x3158, kRcExists = 0x3020, kRcNotFound = 0x3021;
constexpr unsigned kAutNameChars = 15;
constexpr DialogMode kAutNewMode = 0, kModifyMode = 1;
// The values a level byte can take in the record; they are also what the three radio buttons of a
// group stand for.
constexpr uint8_t kNone = 0, kViewLevel = 1, kHigh = 2;
// Byte 18 (change management) and byte 19 (distribution).
constexpr uint8_t kInstall = 0x1, kAutExecute = 0x2, kAuthorize = 0x4, kActivate = 0x8, kAutSend = 0x1,
                  kAutRetrieve = 0x2;
// Offsets of the rights bytes in the record's flags (record offset - 16).
constexpr size_t kConfiguration = 0, kPreparation = 1, kChange = 2, kDistribution = 3, kQueues = 4, kSystem = 5,
                 kScope = 6, kErase = 7, kManage = 8;

// Profiles with these names can be viewed, but auth_button_enable keeps Modify and Delete off for
// them.
constexpr const char* kBuiltins[] = {"KVXADMN", "KVXBLD", "KVXUSER"};

// One row for New and one for Modify, alike but for the last pair, the title's help. The
// constructor passes the length as a literal 27, which has to follow a change in the number of
// pairs.
HELP_TABLE_ENTRY g_def_help[2][27] = {
    {{5532, 5058}, {4422, 720}, {4391, 720}, {4392, 720}, {4390, 720}, {4393, 720}, {4394, 721},
     {4395, 721},  {4421, 722}, {4420, 722}, {4431, 722}, {4396, 723}, {4397, 723}, {4398, 723},
     {4402, 724},  {4403, 724}, {4404, 724}, {4399, 725}, {4400, 725}, {4401, 725}, {5533, 5059},
     {5534, 5060}, {5535, 5061}, {5536, 5062}, {4001, 75},  {2, 76},     {4008, 7085}},
    {{5532, 5058}, {4422, 720}, {4391, 720}, {4392, 720}, {4390, 720}, {4393, 720}, {4394, 721},
     {4395, 721},  {4421, 722}, {4420, 722}, {4431, 722}, {4396, 723}, {4397, 723}, {4398, 723},
     {4402, 724},  {4403, 724}, {4404, 724}, {4399, 725}, {4400, 725}, {4401, 725}, {5533, 5059},
     {5534, 5060}, {5535, 5061}, {5536, 5062}, {4001, 75},  {2, 76},     {4008, 7086}}};
HELP_TABLE_ENTRY g_def_view_help[] = {{4001, 75}, {2, 76}, {4008, 7087}};
HELP_TABLE_ENTRY g_list_help[] = {{5530, 5049}, {5531, 5050}, {4179, 5051}, {5514, 5052}, {4047, 5053},
                                  {4158, 5054}, {4001, 75},   {2, 76},      {4008, 7080}};
HELP_TABLE_ENTRY g_aut_delete_help[] = {{4000, 5056}, {4001, 75}, {2, 76}, {4008, 7091}};
HELP_TABLE_ENTRY g_aut_failed_help[] = {{4000, 1621}, {4001, 75}, {4008, 7629}};

bool aut_has(uint32_t word, uint32_t bit) { return (word & bit) != 0; }
bool aut_may_modify() { return aut_has(gi_rights(), RB_AUTH_SYS_MODIFY); }
// An administrator of a base system without remote administration keeps
// every profile to its own targets.
bool own_targets_only(uint32_t rights) {
  return aut_has(rights, RB_AUTH_BASE_SYSTEM) && !aut_has(rights, RB_AUTH_REMOTE_ADMIN);
}
// Maps a byte that is neither 1 nor 2 to none, so 3 becomes 0. A radio group filled from the
// result has exactly one button on.
uint8_t level(uint8_t byte) { return byte == kViewLevel || byte == kHigh ? byte : kNone; }

// The field's text in a zero-filled 16-byte buffer.
void read_name(MoraEntryField& field, char name[16]) {
  char text[64] = {};
  field.edit()->GetText(text, sizeof text);
  std::memset(name, 0, 16);
  // At most 15 characters are copied into the zeroed buffer, so name[15] stays zero and the name
  // is terminated.
  std::memcpy(name, text, strnlen(text, kAutNameChars));
}

void error_box(Window* over, unsigned title, short rc, unsigned fallback) {
  MoraErrorBox(over, title, bad_rc_get_IDS(rc, static_cast<uint16_t>(fallback)));
}

// Display mode has nothing to discard, so it has no Cancel button and sets kNoCancel in its place.
unsigned short def_buttons(DialogMode mode) {
  return mode == kDisplayMode ? MoraDlg::kButtonOk | MoraDlg::kButtonHelp | MoraDlg::kNoCancel
                              : MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
}
// A button id other than New or Modify gets the View title.
unsigned def_title(int button) {
  return button == AuthProfileDefWnd::kNew ? kTitleNew : button == AuthProfileDefWnd::kModify ? kTitleModify : kTitleView;
}

}  // namespace

// The comparison runs to the terminator or 16 characters and respects case, so "KVXUSER2" and
// "kvxuser" are not built in.
bool auth_builtin(const char* name) {
  for (const char* b : kBuiltins)
    if (std::strncmp(name, b, 16) == 0) return true;
  return false;
}

// New needs just the right to modify. Modify and View work on exactly one row, Delete on one or
// more, and a single built-in row in the selection blocks Modify and Delete. With three rows
// selected, one of them built in, New alone remains available.
AuthListButtons auth_button_enable(int n_selected, bool any_builtin, bool right) {
  if (n_selected == 0) return {right, false, false, false};
  if (n_selected == 1) return {right, right && !any_builtin, right && !any_builtin, true};
  return {right, false, right && !any_builtin, false};
}

// Works out which dependent controls make sense for a choice. With system at the high level and
// nothing else set, "manage all" is available, "all targets" is cleared unless the administrator
// is limited to own targets, and OK needs just a name. With system at view level "manage all" is
// cleared too, but OK stays possible. In view mode the check marks are kept while both boxes are
// disabled.
AuthDepends auth_check_buttons(const AuthChoice& c, uint32_t rights, bool view) {
  AuthDepends d{};
  // Configuration and system count here at the high level alone; viewing them changes nothing that
  // "manage all" could extend.
  const bool changes = c.change_management != 0 || c.distribution != 0 || c.system == kHigh || c.configuration == kHigh;
  d.manage_all_enabled = changes && !view;
  d.manage_all_checked = changes && c.manage_all;
  const bool scoped = own_targets_only(rights) || c.change_management != 0;
  d.all_targets_enabled = scoped && !view;
  d.all_targets_checked = scoped && c.all_targets;
  // "Manage all" and "all targets" are absent on purpose from this test: they widen other rights
  // and grant nothing alone, so a profile with just those can't be saved.
  const bool grants = c.change_management != 0 || c.distribution != 0 || c.erase || c.preparation != kNone ||
                      c.queues != kNone || c.system != kNone || c.configuration != kNone;
  d.ok_enabled = c.named && grants;
  return d;
}

// Turns the record's flag bytes into what the dialog shows. auth_profile_of is its counterpart and
// must be changed along with it.
AuthChoice auth_choice_of(const AUTH_PROFILE& r) {
  AuthChoice c;
  c.named = r.name[0] != '\0';
  // Bits without a check box are dropped: 0x1B becomes 0x0B, which is install, execute and
  // activate. Since the choice is written back at OK, such bits are gone from the saved record as
  // well.
  c.change_management = r.flags[kChange] & (kInstall | kAutExecute | kAuthorize | kActivate);
  c.distribution = r.flags[kDistribution] & (kAutSend | kAutRetrieve);
  c.preparation = level(r.flags[kPreparation]);
  c.queues = level(r.flags[kQueues]);
  c.system = level(r.flags[kSystem]);
  c.configuration = level(r.flags[kConfiguration]);
  // The byte has the opposite sense of the check box: 0 means all targets, anything else means own
  // targets.
  c.all_targets = r.flags[kScope] == 0;
  c.erase = (r.flags[kErase] & 1) != 0;
  c.manage_all = (r.flags[kManage] & 1) != 0;
  return c;
}

// Sets just the nine flag bytes named here; the rest of the record keeps what the caller had in
// it, such as the data read for Modify.
void auth_profile_of(const AuthChoice& c, uint32_t rights, AUTH_PROFILE& r) {
  r.flags[kChange] = c.change_management;
  r.flags[kPreparation] = c.preparation;
  r.flags[kConfiguration] = c.configuration;
  r.flags[kSystem] = c.system;
  r.flags[kDistribution] = c.distribution;
  r.flags[kQueues] = c.queues;
  r.flags[kErase] = c.erase ? 1 : 0;
  r.flags[kManage] = c.manage_all ? 1 : 0;
  // The byte becomes 0 only when "all targets" is checked and the administrator isn't limited to
  // own targets. A limited administrator gets 1 whatever the box says, which matters because the
  // constructor may have hidden it.
  r.flags[kScope] = own_targets_only(rights) || !c.all_targets ? 1 : 0;
}

// ---- AuthProfileDefWnd ----

AuthProfileDefWnd::AuthProfileDefWnd(Window* parent, char* name, int idc_to_manage, DialogMode mode)
    : MoraDlg(parent, kDialogId, static_cast<unsigned short>(def_title(idc_to_manage)), 5001,
              idc_to_manage == kView ? static_cast<unsigned short>(std::size(g_def_view_help)) : 27,
              idc_to_manage == kView ? g_def_view_help : g_def_help[idc_to_manage == kModify ? 1 : 0],
              def_buttons(mode), 0),
      name_(this, ResID(kNameId), 5, nullptr, mode),
      install_(this, 4391),
      execute_(this, 4392),
      activate_(this, 4390),
      authorize_(this, 4393),
      allTargets_(this, 4422),
      send_(this, 4394),
      retrieve_(this, 4395),
      erase_(this, 5533),
      manageAll_(this, 5536),
      prepBuild_(this, 4396),
      prepView_(this, 4397),
      prepNone_(this, 4398),
      queueManage_(this, 4421),
      queueView_(this, 4420),
      queueNone_(this, 4431),
      sysModify_(this, 4399),
      sysView_(this, 4400),
      sysNone_(this, 4401),
      confModify_(this, 4402),
      confView_(this, 4403),
      confNone_(this, 4404),
      idc_to_manage_(idc_to_manage) {
  UI_TRACE("AuthProfileDefWnd constructor");
  // _build places the labels by their index in this list, so the order here must match its row and
  // text arrays, and the labels must exist before it runs.
  for (unsigned id : {4022u, 4023u, 4024u, 4025u, 4028u, 4026u, 4027u, 4029u, 4030u})
    labels_.push_back(std::make_unique<FixedText>(this, ResID(id)));
  _build();
  name_.edit()->SetTextLimit(kAutNameChars);
  name_.edit()->SetText(name != nullptr ? name : "");
  // A new profile has no record to read: the dialog starts from a default choice and the name
  // handed in, and check_buttons keeps OK off until there is a name and at least one right.
  if (idc_to_manage_ == kNew) {
    show_choice(AuthChoice{});
    check_buttons();
    return;
  }
  // When the record can't be read, construction is marked as failed and the message goes over the
  // parent window, not over this dialog.
  if (const short rc = rbapi_get_single_profile(&profile_, name, this, kProfilesTitle); rc != 0) {
    ErrConstruction(rc, 0, 0);
    error_box(parent, kCatalogTitle, rc, kAutIdsReadFailed);
    return;
  }
  show_choice(auth_choice_of(profile_));
  // Has to precede the disabling below, because check_buttons may enable "manage all" and "all
  // targets" again.
  check_buttons();
  const uint32_t rights = gi_rights();
  // For an administrator limited to own targets the box offers no choice, and auth_profile_of
  // stores own targets regardless.
  if (own_targets_only(rights)) allTargets_.Hide();
  if (aut_has(rights, RB_AUTH_REMOTE_ADMIN)) allTargets_.SetText(ResString(ResID(kIdsAllTargetsRemote), 40).Addr());
  if (!aut_may_modify())
    buttons_disable();
  else
    _setFocusControl(&install_);
  // View locks the name too. That leaves no field to work in, so the focus goes to OK.
  if (idc_to_manage_ == kView) {
    buttons_disable();
    name_.Disable();
    _setFocusControl(_okButton());
  }
}

AuthProfileDefWnd::~AuthProfileDefWnd() { UI_TRACE("AuthProfileDefWnd destructor"); }

// Gives the radio buttons of a group from high to none. The indexes 0 to 3 stand for preparation,
// queues, system and configuration; the level arrays in choice and show_choice use the same order,
// and a change in one place would mix up the rights.
AuthProfileDefWnd::Group AuthProfileDefWnd::groups(int i) {
  switch (i) {
    case 0: return {&prepBuild_, &prepView_, &prepNone_};
    case 1: return {&queueManage_, &queueView_, &queueNone_};
    case 2: return {&sysModify_, &sysView_, &sysNone_};
    default: return {&confModify_, &confView_, &confNone_};
  }
}

void AuthProfileDefWnd::_build() {
  UI_TRACE("AuthProfileDefWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // Both arrays run parallel to labels_: the first label goes to row 2, the second to row 4, and
  // so on. A label added in the constructor needs an entry in each.
  static constexpr int kLabelRows[] = {2, 4, 10, 13, 17, 19, 21, 23, 25};
  static constexpr unsigned kLabelTexts[] = {6210, 6196, 6197, 6198, 6199, 6200, 6201, 6202, 6203};
  for (size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->_setPositionAndStyle(g, 2, kLabelRows[i], 1, 1, ResID(kLabelTexts[i]), none);
  name_._setPositionAndStyle(g, 3, 2, 2, 1, ResID(0), none);
  // The five boxes take rows 4 to 8, one per row.
  int row = 4;
  for (CheckBox* b : {&install_, &execute_, &activate_, &authorize_, &allTargets_})
    b->_setPositionAndStyle(g, 3, row++, 3, 1, b->GetID(), none);
  send_._setPositionAndStyle(g, 3, 10, 3, 1, send_.GetID(), none);
  retrieve_._setPositionAndStyle(g, 3, 11, 3, 1, retrieve_.GetID(), none);
  row = 13;
  for (RadioButton* b : {&prepBuild_, &prepView_, &prepNone_}) b->_setPositionAndStyle(g, 3, row++, 3, 1, b->GetID(), none);
  const PlatformStyle radio = corbel::default_style(corbel::WindowKind::radioButton);
  struct Row {
    unsigned canvas;
    int row;
    int group;
  };
  // These three groups each share one grid row on a canvas of their own, while the preparation
  // group above takes rows 13 to 15. The last number of each Row is the index for groups.
  for (const Row& r : {Row{20001, 17, 1}, Row{20003, 19, 2}, Row{20002, 21, 3}}) {
    corbel::SetCanvas* set = _addSetCanvas(ResID(r.canvas), g, 3, r.row, 3, 1);
    const Group grp = groups(r.group);
    for (RadioButton* b : {grp.high, grp.view, grp.none}) b->_setStyleSetCanv(set, b->GetID(), radio);
  }
  erase_._setPositionAndStyle(g, 3, 23, 2, 1, erase_.GetID(), none);
  manageAll_._setPositionAndStyle(g, 3, 25, 2, 1, manageAll_.GetID(), none);
  // The canvas and offset are available once the layout is complete; the controls are then moved
  // over to it, labels first.
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  name_._migrate(canvas, at);
  for (CheckBox* b : {&install_, &execute_, &activate_, &authorize_, &allTargets_, &send_, &retrieve_, &erase_,
                      &manageAll_})
    b->_migrate(canvas, at, 1);
  for (int i = 0; i < 4; ++i) {
    const Group grp = groups(i);
    for (RadioButton* b : {grp.high, grp.view, grp.none}) {
      b->_migrate(canvas, at, i == 0 ? 1 : 0);
      // Turns off the toolkit's own one-of-a-group handling. ButtonClick and show_choice set all
      // three buttons of a group themselves, including switching one off.
      static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
    }
  }
  _tidyUp();
}

// Reads the controls' present state; nothing is cached between calls, so check_buttons and save
// both see what is on the screen.
AuthChoice AuthProfileDefWnd::choice() {
  AuthChoice c;
  c.named = name_.edit()->GetTextLen() != 0;
  c.change_management =
      static_cast<uint8_t>((install_.isChecked() ? kInstall : 0) | (execute_.isChecked() ? kAutExecute : 0) |
                           (authorize_.isChecked() ? kAuthorize : 0) | (activate_.isChecked() ? kActivate : 0));
  c.distribution =
      static_cast<uint8_t>((send_.isChecked() ? kAutSend : 0) | (retrieve_.isChecked() ? kAutRetrieve : 0));
  // Pointers to the four level fields, in the index order of groups, let one loop fill them.
  // Within a group the high button is tested first, then view, and no button on counts as none.
  uint8_t* levels[] = {&c.preparation, &c.queues, &c.system, &c.configuration};
  for (int i = 0; i < 4; ++i) {
    const Group grp = groups(i);
    *levels[i] = grp.high->GetState() == 1 ? kHigh : grp.view->GetState() == 1 ? kViewLevel : kNone;
  }
  c.erase = erase_.isChecked() != 0;
  c.manage_all = manageAll_.isChecked() != 0;
  c.all_targets = allTargets_.isChecked() != 0;
  return c;
}

// Sets the controls without applying the dependencies, so callers follow it with check_buttons.
void AuthProfileDefWnd::show_choice(const AuthChoice& c) {
  install_.SetChecked((c.change_management & kInstall) != 0);
  execute_.SetChecked((c.change_management & kAutExecute) != 0);
  authorize_.SetChecked((c.change_management & kAuthorize) != 0);
  activate_.SetChecked((c.change_management & kActivate) != 0);
  send_.SetChecked((c.distribution & kAutSend) != 0);
  retrieve_.SetChecked((c.distribution & kAutRetrieve) != 0);
  const uint8_t levels[] = {c.preparation, c.queues, c.system, c.configuration};
  for (int i = 0; i < 4; ++i) {
    const Group grp = groups(i);
    // A level equals just one of the three constants, so setting each button by comparison turns
    // one on and the other two off.
    grp.high->SetState(levels[i] == kHigh);
    grp.view->SetState(levels[i] == kViewLevel);
    grp.none->SetState(levels[i] == kNone);
  }
  erase_.SetChecked(c.erase);
  manageAll_.SetChecked(c.manage_all);
  allTargets_.SetChecked(c.all_targets);
}

// Reads the controls, applies the dependencies and writes the result back. A dependent box that
// loses its ground is unchecked, not just greyed: clear the last change right and "manage all"
// goes off, and it comes back enabled but unchecked when a change right is set again.
void AuthProfileDefWnd::check_buttons() {
  const AuthDepends d = auth_check_buttons(choice(), gi_rights(), idc_to_manage_ == kView);
  manageAll_.SetChecked(d.manage_all_checked);
  d.manage_all_enabled ? manageAll_.Enable() : manageAll_.Disable();
  allTargets_.SetChecked(d.all_targets_checked);
  d.all_targets_enabled ? allTargets_.Enable() : allTargets_.Disable();
  d.ok_enabled ? _okButton()->Enable() : _okButton()->Disable();
}

// Locks the rights but leaves the name field and OK alone; the constructor locks the name itself
// for View.
void AuthProfileDefWnd::buttons_disable() {
  for (CheckBox* b : {&allTargets_, &install_, &execute_, &activate_, &authorize_, &send_, &retrieve_, &erase_,
                      &manageAll_})
    b->Disable();
  for (int i = 0; i < 4; ++i) {
    const Group grp = groups(i);
    for (RadioButton* b : {grp.high, grp.view, grp.none}) b->Disable();
  }
}

// The name counts towards OK, so each edit runs the dependencies again.
void AuthProfileDefWnd::EditChange(ControlEvt) { check_buttons(); }

void AuthProfileDefWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("AuthProfileDefWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  // A click on a radio button is looked up in the four groups by control id. The clicked button is
  // switched on and its neighbours off here, since the toolkit no longer does it, and the
  // dependencies are run on the new state.
  for (int i = 0; i < 4; ++i) {
    const Group grp = groups(i);
    for (RadioButton* b : {grp.high, grp.view, grp.none}) {
      if (static_cast<unsigned>(b->GetID()) != id) continue;
      for (RadioButton* other : {grp.high, grp.view, grp.none}) other->SetState(other == b);
      check_buttons();
      return;
    }
  }
  // These boxes feed the dependencies, so a click on one has to bring the dependent controls up to
  // date.
  for (CheckBox* b : {&install_, &execute_, &activate_, &authorize_, &send_, &retrieve_, &erase_})
    if (static_cast<unsigned>(b->GetID()) == id) return check_buttons();
  // "Manage all" and "all targets" decide nothing about other controls; their clicks end here and
  // don't reach the base dialog.
  if (id == 5536 || id == 4422) return;
  // OK stores the profile when it can be changed, and save closes the dialog itself on success. In
  // View, or without the right to modify, OK falls through to the base class and nothing is
  // written.
  if (id == kAutOk && idc_to_manage_ != kView && aut_may_modify()) return save();
  MoraDlg::ButtonClick(event);
}

// Stores the record and then activates the configuration, closing the dialog after both have
// succeeded. After any failure it stays open with the entries intact.
void AuthProfileDefWnd::save() {
  char name[16];
  read_name(name_, name);
  std::memcpy(profile_.name, name, sizeof profile_.name);
  // Writes over the flags in the record read at construction, so for Modify the other fields go
  // back as they came.
  auth_profile_of(choice(), gi_rights(), profile_);
  const short rc = rbapi_save_entry(idc_to_manage_ == kNew ? kSaveAdd : kSaveUpdate, kAutDbProfile, sizeof profile_,
                                    kAutKeyName, 0, 0, &profile_, this, kProfilesTitle);
  if (rc == 0) {
    // The profile is already stored at this point; a failure here concerns the activation alone,
    // and has its own message.
    if (const int16_t activated = rbapi_act_conf(this, kCatalogTitle); activated != 0) {
      error_box(this, kCatalogTitle, activated, kIdsNotActive);
      return;
    }
    // Calls the base class directly with an OK event to end the dialog. Going through this class's
    // ButtonClick would run save again.
    MoraDlg::ButtonClick(ControlEvt(ResID(kAutOk)));
    return;
  }
  // Three results have a message of their own; for the others error_box lets the code choose it
  // and hands over a general one as fallback.
  switch (rc) {
    case kRcReplaceDefault: MoraErrorBox(this, kProfilesTitle, kIdsReplaceDefault); break;
    case kRcExists: MoraErrorBox(this, kProfilesTitle, kIdsExists); break;
    case kRcNotFound:
      MoraErrorBox(this, kProfilesTitle, kAutIdsNotFound);
      break;
    default:
      error_box(this, kCatalogTitle, rc, kAutIdsSaveFailed);
      break;
  }
}

// ---- AuthProfileEntries ----

AuthProfileEntries::AuthProfileEntries(AuthSelectWnd* owner) : ContentsList(1000, 0, 1, 0, 17), owner_(owner) {}

AuthProfileEntries::~AuthProfileEntries() { UI_TRACE("AuthProfileEntries destructor"); }

// The list has a single column. The name may fill its field without a terminator, so its length is
// bounded by the field's size.
void AuthProfileEntries::QueryItemText(TextOut& out, void* row, int column) {
  if (column != 0) return;
  const auto* p = static_cast<const AUTH_PROF_LIST*>(row);
  out.put(std::string_view(p->name, strnlen(p->name, sizeof p->name)));
}

void AuthProfileEntries::ColListBoxSel(void*, int) { owner_->selection_changed(); }

// ---- AuthSelectWnd ----

AuthSelectWnd::AuthSelectWnd(Window* parent)
    : MoraDlg(parent, kDialogId, kTitleList, 5001, static_cast<unsigned short>(std::size(g_list_help)), g_list_help,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      listLabel_(this, ResID(4022)),
      nameLabel_(this, ResID(4020)),
      list_(this, ResID(kListId)),
      new_(this, ResID(kNew)),
      modify_(this, ResID(kModify)),
      delete_(this, ResID(kDelete)),
      view_(this, ResID(kView)),
      name_(this, ResID(kNameId), 5, nullptr, kModifyMode) {
  UI_TRACE("AuthSelectWnd constructor");
  // Creates enter_, which the next line and the name field's set-up below both use.
  _build();
  enter_->Hide();
  // Uses the allocation that returns null, so that running out of memory becomes a failed
  // construction with a message. entries_ is still null on that path, which is why the destructor
  // tests both pointers.
  rows_.reset(new (std::nothrow) AuthSequence(101, 100));
  if (rows_ == nullptr) {
    ErrConstruction(kAutRcNoMemory, kProfilesTitle, kAutIdsNoMemory);
    return;
  }
  entries_ = std::make_unique<AuthProfileEntries>(this);
  list_.SetContents(entries_.get());
  // Enter in the name field presses the hidden button, and ButtonClick receives it as kEnter.
  name_.edit()->_setEnterButton(enter_);
  name_.edit()->SetTextLimit(kAutNameChars);
  unsigned short count = 0;
  if (rbapi_get_profiles(rows_.get(), &count, this, kProfilesTitle) != 0) {
    MoraErrorBox(this, kProfilesTitle, kAutIdsListFailed);
    return;
  }
  fill_list();
}

AuthSelectWnd::~AuthSelectWnd() {
  UI_TRACE("AuthSelectWnd destructor");
  // The order matters: the list lets go of the contents, the contents drop their pointers to the
  // rows, and the rows are freed last.
  list_.SetContents(nullptr);
  if (entries_ != nullptr) {
    entries_->Clear();
    entries_->SetOwnerList(nullptr);
  }
  if (rows_ != nullptr) rows_->freeAll();
}

void AuthSelectWnd::_build() {
  UI_TRACE("AuthSelectWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  nameLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6210), none);
  name_._setPositionAndStyle(g, 3, 2, 3, 1, ResID(0), none);
  listLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(6211), none);
  list_._setPositionAndStyle(g, 2, 5, 2, 9, ResID(kListId), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{200, 220});
  // The four buttons go to rows 6, 8, 10 and 12, leaving a free row between them.
  int row = 6;
  for (PushButton* b : {&new_, &modify_, &delete_, &view_}) {
    b->_setPositionAndStyle(g, 5, row, 1, 1, b->GetID(), none);
    row += 2;
  }
  enter_ = _addPushButton(ResID(kEnter), -1, 1);
  enter_->SetText(ResString(ResID(kEnter), 40));
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  nameLabel_._migrate(canvas, at);
  name_._migrate(canvas, at);
  listLabel_._migrate(canvas, at);
  list_._migrate(canvas, at);
  for (PushButton* b : {&new_, &modify_, &delete_, &view_}) b->_migrate(canvas, at, 1);
  _tidyUp();
}

// Hands the list pointers to the rows, not copies, so rows_ must not be freed while they are in
// it. Updates are off during the loop to keep the list from reacting to each row, and ButtonEnable
// then fits the buttons to the new content.
void AuthSelectWnd::fill_list() {
  entries_->DisableUpdates();
  for (unsigned i = 0; i < rows_->count_item(); ++i) entries_->AddItem(rows_->at(i));
  entries_->EnableUpdates();
  list_.Show(0);
  ButtonEnable();
}

void AuthSelectWnd::refresh_list() {
  UI_TRACE("AuthSelectWnd::refresh_list");
  // The entries point into rows_, so they are cleared before the rows are freed.
  entries_->Clear();
  rows_->freeAll();
  unsigned short count = 0;
  if (rbapi_get_profiles(rows_.get(), &count, this, kProfilesTitle) != 0)
    MoraErrorBox(this, kProfilesTitle, kAutIdsListFailed);
  // Runs after a failed read as well, so the list and the buttons match whatever rows_ then holds.
  fill_list();
}

void AuthSelectWnd::ButtonEnable() {
  int n = 0;
  bool builtin = false;
  // Walks the selection once, counting the rows and noting whether any of them is built in.
  for (void* p = entries_->GetFirstSelected(); p != nullptr; p = entries_->GetNextSelected(p), ++n)
    builtin = builtin || auth_builtin(static_cast<const AUTH_PROF_LIST*>(p)->name);
  const AuthListButtons b = auth_button_enable(n, builtin, aut_may_modify());
  const std::pair<PushButton*, bool> states[] = {{&new_, b.add}, {&modify_, b.modify}, {&delete_, b.remove},
                                                 {&view_, b.view}};
  for (const auto& [button, on] : states) on ? button->Enable() : button->Disable();
}

// One selected row puts its name in the field, which is where ButtonClick takes the name for
// Modify and View from. With none or several selected the field is emptied, so it doesn't go on
// showing a name that is no longer the selection.
void AuthSelectWnd::selection_changed() {
  if (entries_->GetNoSelected() == 1) {
    const auto* row = static_cast<const AUTH_PROF_LIST*>(entries_->GetFirstSelected());
    // One byte more than the 16 copied, so a name filling its field is still terminated.
    char name[17] = {};
    std::memcpy(name, row->name, 16);
    name_.edit()->SetText(name);
  } else {
    name_.edit()->SetText("");
  }
  name_.SetFocus();
  ButtonEnable();
}

void AuthSelectWnd::EditChange(ControlEvt event) {
  ButtonEnable();
  MoraDlg::EditChange(event);
}

// Runs the definition dialog and reads the list again, whether it ended with OK or Cancel. The
// inner block destroys the dialog before the list is refreshed.
void AuthSelectWnd::open_definition(char* name, unsigned button, DialogMode mode) {
  {
    AuthProfileDefWnd dialog(this, name, static_cast<int>(button), mode);
    dialog.Show(0);
  }
  refresh_list();
  name_.edit()->SetText("");
}

void AuthSelectWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("AuthSelectWnd::ButtonClick");
  char name[16];
  read_name(name_, name);
  unsigned id = static_cast<unsigned>(event.GetControlID());
  // Enter acts by the typed name. An empty field goes to the base dialog, a name whose profile can
  // be read opens View, and otherwise an administrator who may modify gets New with that name
  // filled in, while others get a message. The record read here serves just as a test; the
  // definition dialog reads its own.
  if (id == kEnter) {
    if (name[0] == '\0') return MoraDlg::ButtonClick(event);
    AUTH_PROFILE found{};
    if (rbapi_get_single_profile(&found, name, this, kProfilesTitle) == 0) {
      id = kView;
    } else if (aut_may_modify()) {
      id = kNew;
    } else {
      MoraErrorBox(this, kProfilesTitle, kAutIdsListFailed);
      return;
    }
  }
  switch (id) {
    case kNew:
      return open_definition(name, kNew, kAutNewMode);
    case kModify: return open_definition(name, kModify, kModifyMode);
    case kView: return open_definition(name, kView, kDisplayMode);
    case kDelete: {
      {
        // The dialog reads its names from the current selection, so it has to run before
        // refresh_list clears the entries.
        DelAuth dialog(this, entries_.get(), 1);
        dialog.Show(0);
      }
      refresh_list();
      name_.edit()->SetText("");
      return;
    }
    default: MoraDlg::ButtonClick(event);
  }
}

// ---- DelAuth ----

DelAuth::DelAuth(Window* parent, AuthProfileEntries* rows, int)
    : ProfileListDlg(parent, kAutTitleDelete, static_cast<unsigned short>(std::size(g_aut_delete_help)),
                     g_aut_delete_help, 0) {
  UI_TRACE("DelAuth constructor");
  // Copies the selected names as strings, so the deletion doesn't depend on the list's rows.
  for (void* p = rows->GetFirstSelected(); p != nullptr; p = rows->GetNextSelected(p)) {
    names_.emplace_back(bytes::field_get(static_cast<const AUTH_PROF_LIST*>(p)->name));
    add(names_.back());
  }
  // The rows were chosen in the list dialog already, so they all start out selected here.
  select_all();
}

void DelAuth::ButtonClick(ControlEvt event) {
  UI_TRACE("DelAuth::ButtonClick");
  // OK deletes before the base class handles the click; other buttons, Cancel among them, go
  // straight to it. The callback deletes one profile by name and returns its result code to
  // delete_names, which also gets the title and help for reporting failures.
  if (static_cast<unsigned>(event.GetControlID()) == kAutOk)
    delete_names(
        *this, names_, [&](char* name) { return rbapi_del_auth(name, this, kProfilesTitle); }, kAutTitleFailed,
        static_cast<unsigned short>(std::size(g_aut_failed_help)), g_aut_failed_help);
  MoraDlg::ButtonClick(event);
}
