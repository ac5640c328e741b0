// The user definition and the user access keys (mrxgisec.h).
#include "ui/users_rights/mrxgisec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_rights.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/listwindows/moralst.h"
#include "ui/requests/gi_rbwrap.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace bytes = co::bytes;

namespace {

// Serves both as the id ButtonClick receives for OK and as the result open_definition compares
// with to learn that a new user was saved.
constexpr unsigned kSecOk = 4001;
constexpr unsigned kUsersTitle = 7063, kSecProfilesTitle = 7081, kKeysTitle = 7071, kUserManagement = 7062;
constexpr unsigned kIdsNotConfigured = 7142, kSecIdsNoMemory = 3168, kIdsProfilesFailed = 7082, kIdsUserFailed = 7077,
                   kIdsKeysFailed = 7075, kIdsTargetFailed = 3478, kSecIdsNone = 7092;
constexpr unsigned kSecTitleNew = 7088, kSecTitleModify = 7089, kSecTitleView = 7090;
// save() passes kSecSaveAdd for a new user and kSecSaveUpdate otherwise; a password reset is an
// update as well. kSecDbUser and kSecKeyName go with both.
constexpr unsigned short kSecDbUser = 22, kSecKeyName = 1, kSecSaveAdd = 1, kSecSaveUpdate = 2;
// Handed to ErrConstruction in the place of a request's return code when a nothrow allocation
// yields null.
constexpr short kSecRcNoMemory = 0x7001;
constexpr FieldType kFieldLettersDigits = 18;
constexpr DialogMode kSecNewMode = 0, kSecModifyMode = 1, kHiddenInput = 6;
// kIdChars limits what can be typed as an id. The name field itself is wider, and stored ids such
// as kAdministrator, with 13 characters, go beyond the limit.
constexpr unsigned kIdChars = 8, kPasswordChars = 8, kDescrChars = 59, kSecMinPassword = 6;
// Caps the login targets in each direction: when the record is read, when targets are picked, and
// when the record is written back.
constexpr unsigned short kMaxTargets = 16;
constexpr const char* kAdministrator = "Administrator";

// Row 0 belongs to the data keys and row 1 to the other kind; the rows differ in the last entry
// alone, which carries the dialog's title.
HELP_TABLE_ENTRY g_akey_help[2][7] = {
    {{5528, 5044}, {5529, 5045}, {4104, 5046}, {4055, 5047}, {4001, 75}, {2, 76}, {4008, USER_TITLE_DAK_KEYS}},
    {{5528, 5044}, {5529, 5045}, {4104, 5046}, {4055, 5047}, {4001, 75}, {2, 76}, {4008, USER_TITLE_TAK_KEYS}}};
// Row 0 is for New, row 1 for Modify. The UserDefineWnd constructor passes the entry count as the
// literal 17, so a changed row length has to be changed there too.
HELP_TABLE_ENTRY g_define_help[2][17] = {{{5501, 5024},
                                          {5502, 5025},
                                          {5515, 5026},
                                          {5516, 5027},
                                          {5522, 5028},
                                          {5523, 5029},
                                          {5524, 5030},
                                          {5525, 5031},
                                          {5517, 5033},
                                          {5519, 5034},
                                          {5520, 5035},
                                          {5537, 5036},
                                          {5521, 5037},
                                          {4381, 5038},
                                          {4001, 75},
                                          {2, 76},
                                          {4008, kSecTitleNew}},
                                         {{5501, 5024},
                                          {5502, 5025},
                                          {5515, 5026},
                                          {5516, 5027},
                                          {5522, 5028},
                                          {5523, 5029},
                                          {5524, 5030},
                                          {5525, 5031},
                                          {5517, 5033},
                                          {5519, 5034},
                                          {5520, 5035},
                                          {5537, 5036},
                                          {5521, 5037},
                                          {4381, 5038},
                                          {4001, 75},
                                          {2, 76},
                                          {4008, kSecTitleModify}}};
HELP_TABLE_ENTRY g_view_help[] = {{5522, 5040}, {5523, 5041}, {4381, 5042}, {4001, 75}, {4008, kSecTitleView}};

// Asks gi_rights() at each call, so nothing here holds a copy of the right that could go stale.
bool sec_may_modify() { return (gi_rights() & RB_AUTH_SYS_MODIFY) != 0; }

// Any button other than New and Modify gets the View title.
unsigned define_title(int button) {
  return button == UserDefineWnd::kNew      ? kSecTitleNew
         : button == UserDefineWnd::kModify ? kSecTitleModify
                                            : kSecTitleView;
}

// The 16-byte field's text as a C string.
std::string sec_text_of(const char* field, size_t size) { return std::string(bytes::field_get(field, size)); }

// The rows of the login target list, which ignores its selection.
class LoginTargetRows : public CMTargetsEntries {
 public:
  // There is no owner to notify, so the selection callback below must not reach for one.
  LoginTargetRows() : CMTargetsEntries(nullptr) {}
  // Empty on purpose: ButtonClick selects and deselects every row around the target selection, and
  // those changes must cause no action here.
  void ColListBoxSel(void*, int) override {}
};

}  // namespace

// The part of the user's keys that the administrator also owns and may therefore decide about.
// With owned 0b0110 and current 0b0011 the result is 0b0010.
uint32_t user_keys_offered(uint32_t owned, uint32_t current) { return owned & current; }

// Puts back the keys the administrator does not own, which the key dialog did not offer. With
// chosen 0b0100, owned 0b0110 and current 0b0011, the kept part is 0b0001 and the result 0b0101:
// bit 1 was taken away, bit 2 added, bit 0 left alone.
uint32_t user_keys_after(uint32_t chosen, uint32_t owned, uint32_t current) { return chosen | (current & ~owned); }

// Splits the table into two lists of entry indexes. The selection is tested against the entry's
// own acc_key, the grantable mask against the bit of its position. An entry that meets neither
// test appears in neither list.
AkeyLists user_akey_lists(const ak_table& table, uint32_t selection, uint32_t grantable) {
  AkeyLists lists;
  for (int i = 0; i < DB_AK_KEYS; ++i) {
    // Tested first, so that a key which is both selected and grantable is listed once, as
    // selected.
    if ((table.entry[i].acc_key & selection) != 0)
      lists.selected.push_back(i);
    else if ((grantable & (1u << i)) != 0)
      lists.available.push_back(i);
  }
  return lists;
}

// Message 0 means the pair is acceptable, which includes two empty fields. `clear` tells save()
// whether to empty both fields. "abcdef" with an empty repeat gives 7079 and keeps what was typed;
// "abcde" typed twice gives 7320, being one character short; an empty password with a filled
// repeat gives 7275.
PasswordCheck user_password_check(const char* password, const char* verify) {
  // Has to precede the comparison, which would also find the two different and would report a
  // mismatch and clear the fields.
  if (password[0] != '\0' && verify[0] == '\0') return {7079, false};
  if (std::strncmp(password, verify, PASSWORD_BUFFER_LEN) != 0) return {7275, true};
  if (password[0] != '\0' && std::strlen(password) < kSecMinPassword) return {7320, true};
  return {0, false};
}

// excl_trg counts only when all_trg is set: a record with 0 and 1 still reads as `only`.
LoginTargets user_login_targets(uint16_t all_trg, uint16_t excl_trg) {
  if (all_trg == 0) return LoginTargets::only;
  return excl_trg != 0 ? LoginTargets::exclude : LoginTargets::all;
}

// The reverse of user_login_targets: all gives 1 and 0, exclude gives 1 and 1, only gives 0 and 0.
// Both flags are written each time, so no old value survives a changed choice.
void user_login_flags(LoginTargets choice, USER_DEFINITION& record) {
  record.all_trg = choice == LoginTargets::only ? 0 : 1;
  record.excl_trg = choice == LoginTargets::exclude ? 1 : 0;
}

// Maps the return code of a save to a message id. The parameter is unsigned, so callers cast their
// short; codes without a case share the general message 7078.
unsigned user_save_message(uint16_t rc) {
  switch (rc) {
    case 0x3020: return 7350;
    case 0x3021: return 7352;
    case 0x3149: return 7355;
    case 0x3150: return 7356;
    case 0x3010: return 7353;
    case 0x3002: return 7276;
    default: return 7078;
  }
}

// Appends the short names of the keys in `mask` and selects the first. It does not empty the
// combo, so a caller that refills one has to clear it beforehand, as define_keys does.
void fill_access_key(const ak_table* table, MoraCombo* combo, uint32_t mask) {
  for (const ak_entry& entry : table->entry)
    if ((entry.acc_key & mask) != 0)
      combo->AddString(sec_text_of(entry.short_name, sizeof entry.short_name).c_str(), -1);
  combo->ChangeCurrentIndex(0);
}

// ---- UserAkeyWnd ----

UserAkeyWnd::UserAkeyWnd(Window* parent, uint32_t* mask, ak_table* table, uint32_t grantable, unsigned int title_id)
    : MoraDlg(parent, kDialogId, static_cast<unsigned short>(title_id), 0,
              static_cast<unsigned short>(std::size(g_akey_help[0])),
              g_akey_help[title_id == USER_TITLE_DAK_KEYS ? 0 : 1], kButtonOk | kButtonCancel | kButtonHelp, 0),
      selectedList_(this, ResID(kSelectedId)),
      availableList_(this, ResID(kAvailableId)),
      selected_(this, nullptr),
      available_(this, nullptr),
      allSelected_(this, ResID(kAllSelected)),
      allAvailable_(this, ResID(kAllAvailable)),
      add_(this, ResID(kAdd)),
      remove_(this, ResID(kRemove)),
      selectedTitle_(this, ResID(5526)),
      availableTitle_(this, ResID(5527)),
      selection_(*mask),
      grantable_(grantable),
      mask_(mask) {
  // The dialog works on selection_, a copy of *mask, and writes back through mask_ on OK; Cancel
  // therefore leaves the caller's keys as they were. A title other than the data key one selects
  // the second kind of keys throughout.
  UI_TRACE("UserAkeyWnd constructor");
  _build();
  const bool data_keys = title_id == USER_TITLE_DAK_KEYS;
  selectedTitle_.SetText(ResString(ResID(data_keys ? 7066 : 7067), 40).Addr());
  availableTitle_.SetText(ResString(ResID(data_keys ? 7068 : 7069), 40).Addr());
  selectedList_.SetContents(&selected_);
  availableList_.SetContents(&available_);
  // The table has to be read before fill_lists, whose rows are pointers into table_. The caller
  // receives a copy whether or not OK follows, because it refills its combo after this dialog and
  // its table_ are gone. A failed read is reported, and the dialog still opens.
  if (ak_read_table(&table_, data_keys) != 0) MoraErrorBox(parent, kKeysTitle, kIdsKeysFailed);
  *table = table_;
  fill_lists();
  selectedList_.Show(0);
  availableList_.Show(0);
}

UserAkeyWnd::~UserAkeyWnd() {
  UI_TRACE("UserAkeyWnd destructor");
  // The rows point into table_, so they are dropped first; then the links between lists and
  // contents are cut in both directions before the members are destroyed.
  for (auto* pair : {&selected_, &available_}) {
    pair->Clear();
    pair->SetOwnerList(nullptr);
  }
  selectedList_.SetContents(nullptr);
  availableList_.SetContents(nullptr);
}

void UserAkeyWnd::_build() {
  UI_TRACE("UserAkeyWnd::_build");
  // Column 2 holds the selected keys, column 6 the available ones, and column 4 the two buttons
  // that move keys between them. Each control gets its cell first; _sizeClient then returns the
  // canvas that all of them are migrated to.
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  selectedTitle_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(7066), none);
  selectedList_._setPositionAndStyle(g, 2, 3, 1, 5, ResID(kSelectedId), none);
  add_._setPositionAndStyle(g, 4, 4, 1, 1, ResID(6172), none);
  remove_._setPositionAndStyle(g, 4, 6, 1, 1, ResID(6173), none);
  availableTitle_._setPositionAndStyle(g, 6, 2, 1, 1, ResID(7068), none);
  availableList_._setPositionAndStyle(g, 6, 3, 1, 5, ResID(kAvailableId), none);
  allSelected_._setPositionAndStyle(g, 2, 9, 1, 1, ResID(kAllSelected), none);
  allAvailable_._setPositionAndStyle(g, 6, 9, 1, 1, ResID(kAllAvailable), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(2, 15 * cell.width).setColumnWidth(6, 15 * cell.width);
  // Both lists span rows 3 to 7. Stretching the first and the last of these makes the lists tall
  // and leaves rows 4 to 6, where the buttons sit, at their own height.
  g->setRowHeight(3, 5 * cell.height).setRowHeight(7, 5 * cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&selectedTitle_, &availableTitle_}) t->_migrate(canvas, at);
  for (MultiColumnListBox* l : {&selectedList_, &availableList_}) l->_migrate(canvas, at);
  for (PushButton* b : {&add_, &remove_}) b->_migrate(canvas, at, 1);
  for (CheckBox* b : {&allSelected_, &allAvailable_}) b->_migrate(canvas, at, 1);
  _tidyUp();
}

// Rebuilds both lists from selection_, which is the one place the choice is kept; the lists merely
// show it. Updates are held off while the rows are exchanged.
void UserAkeyWnd::fill_lists() {
  const AkeyLists lists = user_akey_lists(table_, selection_, grantable_);
  for (auto* rows : {&selected_, &available_}) {
    rows->DisableUpdates();
    rows->Clear();
  }
  for (int i : lists.selected) selected_.AddItem(&table_.entry[i]);
  for (int i : lists.available) available_.AddItem(&table_.entry[i]);
  for (auto* rows : {&selected_, &available_}) rows->EnableUpdates();
  // The rows on which the buttons were judged have been replaced, so their state is worked out
  // again.
  list_sel();
}

// Add follows the selection in the available list and Remove the selection in the selected list,
// each independent of the other.
void UserAkeyWnd::list_sel() {
  available_.GetNoSelected() != 0 ? add_.Enable() : add_.Disable();
  selected_.GetNoSelected() != 0 ? remove_.Enable() : remove_.Disable();
}

// Changes row by row and redraws once at the end. It leaves the buttons alone, so both callers go
// on to list_sel.
void UserAkeyWnd::select_all(AccessKeyContents& rows, bool on) {
  for (int row = 0; row < rows.GetCount(); ++row) rows.SelectItem(row, on ? 1 : 0);
  rows.UpdateList();
}

void UserAkeyWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("UserAkeyWnd::ButtonClick");
  // Cases that return stay within the dialog; OK and unknown buttons break out and reach the base
  // class.
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kAdd:
    case kRemove: {
      const bool adding = static_cast<unsigned>(event.GetControlID()) == kAdd;
      AccessKeyContents& from = adding ? available_ : selected_;
      // The loop changes selection_ alone and leaves the rows in place, because clearing them
      // during the walk would pull them from under GetNextSelected. Removing key 0b0100 from a
      // selection of 0b0101 leaves 0b0001.
      for (void* p = from.GetFirstSelected(); p != nullptr; p = from.GetNextSelected(p)) {
        const uint32_t key = static_cast<const ak_entry*>(p)->acc_key;
        selection_ = adding ? selection_ | key : selection_ & ~key;
      }
      // The boxes stood for "every row is selected", which no longer holds once fill_lists has
      // rebuilt the rows.
      allSelected_.SetChecked(0);
      allAvailable_.SetChecked(0);
      fill_lists();
      return;
    }
    case kAllSelected:
      select_all(selected_, allSelected_.isChecked() != 0);
      return list_sel();
    case kAllAvailable:
      select_all(available_, allAvailable_.isChecked() != 0);
      return list_sel();
    // The one place where the caller's mask changes; the break then lets the base class handle the
    // OK.
    case kSecOk:
      *mask_ = selection_;
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

// ---- UserDefineWnd ----

// What exists only outside display mode.
struct UserDefineWnd::Editing {
  // Exists only when view() is false. Methods that run in both modes, such as choose and
  // CheckRoot, test edit_ for null before they touch these controls.
  explicit Editing(UserDefineWnd* w)
      : password(w, ResID(kPassword), kFieldPassword, nullptr, kHiddenInput),
        verify(w, ResID(kVerify), kFieldVerifyPassword, nullptr, kHiddenInput),
        defineDak(w, ResID(kDefineDak)),
        defineTak(w, ResID(kDefineTak)),
        select(w, ResID(kSelect)) {}
  MoraEntryField password, verify;
  PushButton defineDak, defineTak, select;
};

namespace {

// `id` is the control, `text` the string shown; `row` and `view_row` are its grid rows in the
// editing and the display layout.
struct SecLabel {
  unsigned id, text;
  int row, view_row;  // view_row 0: not in display mode
};
// The order matters: labels_ is filled in this order, and both layout methods match its elements
// to these entries by counting.
constexpr SecLabel kSecLabels[] = {{4020, 6167, 2, 2}, {4028, 6168, 3, 0}, {4022, 6239, 4, 0}, {4023, 6240, 5, 3},
                                   {4026, 6241, 6, 4}, {4027, 6242, 7, 5}, {4024, 6161, 9, 7}, {4025, 6244, 11, 9}};

// The two password fields' texts in their buffers (real_passwd,
// real_verify_passwd), cleared again by clear_passwords.
void read_passwords(MoraEntryField& password, MoraEntryField& verify) {
  // StringValid is given the plain text here, and the local copy is wiped in each round so that it
  // does not stay on the stack. explicit_bzero is used because a compiler may drop a memset on a
  // buffer that is not read again.
  for (MoraEntryField* field : {&password, &verify}) {
    char typed[PASSWORD_BUFFER_LEN] = {};
    field->edit()->GetText(typed, sizeof typed);
    field->StringValid(typed);
    explicit_bzero(typed, sizeof typed);
  }
}
// The two buffers are globals and outlive the dialog. save() empties them on its refusal path and
// on its normal path, and the destructor does so once more.
void clear_passwords() {
  explicit_bzero(real_passwd, sizeof real_passwd);
  explicit_bzero(real_verify_passwd, sizeof real_verify_passwd);
}

}  // namespace

// Two inputs shape the dialog: `mode` picks the resource, the buttons and the layout, while
// idc_to_manage picks the title, the help row and whether a record is read. They must agree, as
// the Modify branch below uses edit_, which is absent in display mode. open_definition pairs View
// with kDisplayMode.
UserDefineWnd::UserDefineWnd(Window* parent, char* user_id, int idc_to_manage, DialogMode mode)
    : MoraDlg(parent, mode == kDisplayMode ? 1377 : 1322, static_cast<unsigned short>(define_title(idc_to_manage)), 0,
              mode == kDisplayMode ? static_cast<unsigned short>(std::size(g_view_help)) : 17,
              mode == kDisplayMode ? g_view_help : g_define_help[idc_to_manage == kModify ? 1 : 0],
              mode == kDisplayMode ? kButtonOk | kButtonHelp | kNoCancel : kButtonOk | kButtonCancel | kButtonHelp, 0),
      userId_(this, ResID(kUserId), kFieldLettersDigits, nullptr, mode),
      profile_(this, kProfile, DropDownListCombo, mode),
      dakCombo_(this, kDakCombo, DropDownListCombo, mode),
      takCombo_(this, kTakCombo, DropDownListCombo, mode),
      descr_(this, ResID(kDescr)),
      all_(this, ResID(kAll)),
      only_(this, ResID(kOnly)),
      exclude_(this, ResID(kExclude)),
      targetList_(this, ResID(kTargets)),
      mode_(mode),
      opener_(parent),
      targets_(kMaxTargets, 0),
      idcToManage_(idc_to_manage) {
  UI_TRACE("UserDefineWnd constructor");
  // In display mode, labels without a view_row are not created at all; _buildview skips the same
  // entries, which keeps its counting in step.
  for (const SecLabel& l : kSecLabels)
    if (!view() || l.view_row != 0) labels_.push_back(std::make_unique<FixedText>(this, ResID(l.id)));
  // Has to come before _build, which lays out the controls held in edit_.
  if (!view()) edit_ = std::make_unique<Editing>(this);
  view() ? _buildview() : _build();
  // The logon name takes 16 bytes and need not be terminated; the seventeenth byte ends the
  // string. Without a shared area the id stays empty.
  char admin_id[17] = {};
  if (tws->shared_area != nullptr) std::memcpy(admin_id, tws->shared_area->logon_user, 16);
  if (rbapi_get_single_user(&admin_, admin_id, this, kUsersTitle) != 0) {
    // The administrator's own record says which keys may be granted. With a zeroed one define_keys
    // offers none, and user_keys_after then keeps the user's present keys unchanged.
    admin_ = USER_DEFINITION{};
    MoraErrorBox(parent, kUsersTitle, kIdsNotConfigured);
  }
  // A stored id may be longer than one typed ("Administrator").
  const std::string given = user_id != nullptr ? std::string(user_id, strnlen(user_id, sizeof user_.name - 1)) : "";
  // For "Administrator" the limit becomes max(8, 13) = 13; for a typed "ANNA" it stays 8.
  userId_.edit()->SetTextLimit(std::max<unsigned>(kIdChars, static_cast<unsigned>(given.size())));
  descr_.SetTextLimit(kDescrChars);
  if (edit_ != nullptr)
    for (MoraEntryField* f : {&edit_->password, &edit_->verify}) f->edit()->SetTextLimit(kPasswordChars);
  userId_.edit()->SetText(given.c_str());
  // Modify changes the user it was opened on: its id is never typed over.
  if (idcToManage_ != kNew) userId_.Disable();
  if (view()) {
    _setFocusControl(_okButton());
    profile_.Disable();
  } else {
    // A new user whose id was already typed in the list window starts at the password, as does
    // Modify, where the id cannot be edited.
    _setFocusControl(userId_.edit()->GetTextLen() == 0 ? userId_.edit() : edit_->password.edit());
    for (MoraEntryField* f : {&edit_->password, &edit_->verify}) f->edit()->_setEnterButton(_okButton());
  }
  userId_.edit()->_setEnterButton(_okButton());
  for (MoraCombo* c : {&profile_, &dakCombo_, &takCombo_}) c->_setEnterButton(_okButton());
  // Must be in place before fill_from_record, which adds the login targets to it.
  contents_ = std::make_unique<LoginTargetRows>();
  targetList_.SetContents(contents_.get());
  if (!view()) {
    // The nothrow form yields null instead of an exception, so that running out of memory can be
    // reported through ErrConstruction. Display mode skips this block, as nothing can be chosen
    // there.
    std::unique_ptr<AuthSequence> profiles(new (std::nothrow) AuthSequence(101, 100));
    if (profiles == nullptr) {
      ErrConstruction(kSecRcNoMemory, kSecProfilesTitle, kSecIdsNoMemory);
      return;
    }
    unsigned short count = 0;
    // Without the profiles the record's profile could not be chosen again:
    // the dialog does not open.
    if (const short rc = rbapi_get_profiles(profiles.get(), &count, this, kSecProfilesTitle); rc != 0) {
      ErrConstruction(rc, kSecProfilesTitle, kIdsProfilesFailed);
      return;
    }
    for (unsigned i = 0; i < profiles->count_item(); ++i)
      profile_.AddString(sec_text_of(profiles->at(i)->name, sizeof profiles->at(i)->name).c_str(), -1);
    profiles->freeAll();
  }
  // Comes after the profiles are in the combo, since fill_from_record looks for the user's profile
  // among them. A new user starts with `only` and an empty target list, which permits no target
  // yet.
  if (idcToManage_ == kNew) {
    choose(LoginTargets::only);
  } else if (!fill_from_record(given)) {
    return;
  }
  targetList_.Show(0);
  if (idcToManage_ == kView) {
    for (Control* c : std::initializer_list<Control*>{&all_, &only_, &exclude_, &descr_}) c->Disable();
  }
  // Needs dak_ and tak_ from the record, so it follows fill_from_record. A user without keys of a
  // kind gets the text for "none" in a disabled combo instead of an empty one.
  if (view()) {
    for (auto [combo, mask] : {std::pair{&dakCombo_, dak_}, std::pair{&takCombo_, tak_}}) {
      if (mask != 0) continue;
      combo->Clear();
      combo->AddString(ResString(ResID(kSecIdsNone), 20).Addr(), -1);
      combo->ChangeCurrentIndex(0);
      combo->Disable();
    }
  }
  // Without the right a user changes only his password.
  if (idcToManage_ == kModify && !sec_may_modify()) {
    // Has to follow choose(), which enables Select for any choice but `all` and would otherwise
    // undo this.
    for (Control* c : std::initializer_list<Control*>{&profile_, &dakCombo_, &takCombo_, &descr_, &all_, &only_,
                                                      &exclude_, &edit_->defineDak, &edit_->defineTak, &edit_->select})
      c->Disable();
    targetList_.Disable();
  }
  // Runs after the controls have been filled, because choose() could enable Select again for the
  // built-in administrator.
  CheckRoot(given.c_str());
  // Called by hand to give the OK button its first state; from then on edits do it.
  EditChange(ControlEvt(ResID(kUserId)));
}

UserDefineWnd::~UserDefineWnd() {
  UI_TRACE("UserDefineWnd destructor");
  clear_passwords();
  explicit_bzero(user_.password, sizeof user_.password);
  // The list lets go of its contents, then the rows are dropped, and the target records are freed
  // last, because the rows are pointers to them.
  targetList_.SetContents(nullptr);
  contents_->Clear();
  contents_->SetOwnerList(nullptr);
  targets_.freeAll();
}

// The stored record into the controls. False when it cannot be read: the
// dialog then does not open (an OK would send a record of zeros).
bool UserDefineWnd::fill_from_record(std::string id) {
  // `id` is taken by value because the request wants a writable char pointer, which a caller's
  // constant text could not supply.
  if (const short rc = rbapi_get_single_user(&user_, id.data(), this, kUsersTitle); rc != 0) {
    ErrConstruction(rc, kUsersTitle, kIdsUserFailed);
    return false;
  }
  // Keeps the password field exactly as the server delivered it, so that save() can put it back
  // after each request.
  std::memcpy(storedPassword_, user_.password, sizeof storedPassword_);
  dak_ = user_.dak;
  tak_ = user_.tak;
  const std::string profile = sec_text_of(user_.profile, sizeof user_.profile);
  // A negative index means the profile is not in the combo. That is the normal case in display
  // mode, where no profiles were loaded; adding the name keeps the record's own profile visible
  // and selected.
  int at = profile_.FindString(profile.c_str(), 1);
  if (at < 0) at = profile_.AddString(profile.c_str(), -1);
  profile_.ChangeCurrentIndex(at);
  struct Keys {
    ak_table* table;
    bool data_keys;
    MoraCombo* combo;
    uint32_t mask;
  };
  // The two kinds are read independently, so a failure of one still fills the other combo. A
  // failed read leaves that combo empty, but dak_ and tak_ already hold the keys and a later save
  // sends them unchanged.
  for (const Keys& k : {Keys{&dakTable_, true, &dakCombo_, dak_}, Keys{&takTable_, false, &takCombo_, tak_}}) {
    if (ak_read_table(k.table, k.data_keys) != 0)
      MoraErrorBox(opener_, kKeysTitle, kIdsKeysFailed);
    else
      fill_access_key(k.table, k.combo, k.mask);
  }
  descr_.SetText(sec_text_of(user_.descr, sizeof user_.descr).c_str());
  choose(user_login_targets(user_.all_trg, user_.excl_trg));
  fill_targets();
  return true;
}

// Every stored login target is listed, one the server cannot read by its
// name alone, so that a save keeps them all.
void UserDefineWnd::fill_targets() {
  // Remembers a failure instead of reporting it on the spot, so that several unreadable targets
  // lead to one message after the loop.
  bool unread = false;
  // The count comes from the record and drives the index into trgs, so it is capped first: a
  // stored 20 would list 16.
  const unsigned short n = std::min<unsigned short>(user_.num_trgs, kMaxTargets);
  for (unsigned short i = 0; i < n; ++i) {
    auto* info = static_cast<TRG_GRP_INFO*>(co_malloc(tws, sizeof(TRG_GRP_INFO), CO_TSKMEM, "user_trgs"));
    if (info == nullptr) break;
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->name, sizeof info->name, "%.63s", sec_text_of(user_.trgs[i], sizeof user_.trgs[i]).c_str());
    if (rbapi_get_single_target(info, this, kUserManagement) != 0) unread = true;
    // targets_ and contents_ share the same pointer. targets_ releases the memory through freeAll,
    // so contents_ has to be cleared before that, as clear_targets does.
    targets_.insert(info);
    contents_->AddItem(info);
  }
  // Kept beside the sequence because select_targets takes the address of a separate count.
  targetCount_ = static_cast<unsigned short>(targets_.count_item());
  if (unread) MoraErrorBox(opener_, kUserManagement, kIdsTargetFailed);
}

// Places a control that is one row high and takes its text from a resource; the fields and lists
// are positioned directly instead.
template <class C>
void UserDefineWnd::place(int column, int row, int columns, C& control, unsigned text) {
  control._setPositionAndStyle(_clientCanvas, column, row, columns, 1, ResID(text), PlatformStyle{});
}

void UserDefineWnd::_build() {
  UI_TRACE("UserDefineWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // One index serves both arrays, which works because outside display mode every entry of
  // kSecLabels has its label.
  for (size_t i = 0; i < labels_.size(); ++i) place(2, kSecLabels[i].row, 2, *labels_[i], kSecLabels[i].text);
  userId_._setPositionAndStyle(g, 4, 2, 3, 1, ResID(0), none);
  // What is typed into the password fields is never shown.
  edit_->password._setPositionAndStyle(g, 4, 3, 3, 1, ResID(0), corbel::style::unreadable);
  edit_->verify._setPositionAndStyle(g, 4, 4, 3, 1, ResID(0), corbel::style::unreadable);
  profile_._setPositionAndStyle(g, 4, 5, 3, 1, ResID(0), none);
  dakCombo_._setPositionAndStyle(g, 4, 6, 1, 1, ResID(0), none);
  place(6, 6, 1, edit_->defineDak, kDefineDak);
  takCombo_._setPositionAndStyle(g, 4, 7, 1, 1, ResID(0), none);
  place(6, 7, 1, edit_->defineTak, kDefineTak);
  descr_._setPositionAndStyle(g, 4, 9, 3, 1, ResID(0), none);
  place(2, 12, 2, all_, kAll);
  place(2, 13, 2, only_, kOnly);
  place(2, 14, 2, exclude_, kExclude);
  targetList_._setPositionAndStyle(g, 4, 12, 1, 5, ResID(kTargets), none);
  place(2, 16, 1, edit_->select, kSelect);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  for (MoraEntryField* f : {&userId_, &edit_->password, &edit_->verify}) f->_migrate(canvas, at);
  for (MoraCombo* c : {&profile_, &dakCombo_, &takCombo_}) c->_migrate(canvas, at);
  descr_._migrate(canvas, at);
  for (RadioButton* b : {&all_, &only_, &exclude_}) b->_migrate(canvas, at, 1);
  targetList_._migrate(canvas, at);
  for (PushButton* b : {&edit_->defineDak, &edit_->defineTak, &edit_->select}) b->_migrate(canvas, at, 1);
  _tidyUp();
}

void UserDefineWnd::_buildview() {
  UI_TRACE("UserDefineWnd::_buildview");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // Counts the labels that were created, separately from the table, since entries with view_row 0
  // have none. The first skipped entry would otherwise shift all later texts.
  size_t i = 0;
  for (const SecLabel& l : kSecLabels)
    if (l.view_row != 0) place(2, l.view_row, 2, *labels_[i++], l.text);
  userId_._setPositionAndStyle(g, 4, 2, 3, 1, ResID(0), none);
  profile_._setPositionAndStyle(g, 4, 3, 3, 1, ResID(0), none);
  dakCombo_._setPositionAndStyle(g, 4, 4, 1, 1, ResID(0), none);
  takCombo_._setPositionAndStyle(g, 4, 5, 1, 1, ResID(0), none);
  descr_._setPositionAndStyle(g, 4, 7, 3, 1, ResID(0), none);
  place(2, 10, 2, all_, kAll);
  place(2, 11, 2, only_, kOnly);
  place(2, 12, 2, exclude_, kExclude);
  targetList_._setPositionAndStyle(g, 4, 10, 1, 5, ResID(kTargets), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  userId_._migrate(canvas, at);
  for (MoraCombo* c : {&profile_, &dakCombo_, &takCombo_}) c->_migrate(canvas, at);
  descr_._migrate(canvas, at);
  for (RadioButton* b : {&all_, &only_, &exclude_}) b->_migrate(canvas, at, 1);
  targetList_._migrate(canvas, at);
  _tidyUp();
}

void UserDefineWnd::CheckRoot(const char* user_id) {
  // The 13 characters and the terminator fit in the 16 compared, so the match is exact and case
  // counts: "Administrator2" does not match. What stays usable for this user in the editing dialog
  // is the password.
  if (std::strncmp(user_id, kAdministrator, 16) != 0) return;
  for (Control* c : std::initializer_list<Control*>{&descr_, &profile_, &all_, &only_, &exclude_}) c->Disable();
  targetList_.Disable();
  userId_.Disable();
  if (edit_ != nullptr)
    for (PushButton* b : {&edit_->select, &edit_->defineDak, &edit_->defineTak}) b->Disable();
}

// Sets all three buttons explicitly, so the same call serves a click, a stored record and a new
// user. Select is disabled for `all`, which needs no target list.
void UserDefineWnd::choose(LoginTargets choice) {
  all_.SetState(choice == LoginTargets::all);
  only_.SetState(choice == LoginTargets::only);
  exclude_.SetState(choice == LoginTargets::exclude);
  if (edit_ == nullptr) return;
  choice == LoginTargets::all ? edit_->select.Disable() : edit_->select.Enable();
}

void UserDefineWnd::clear_targets() {
  // The rows go first, because they point to the records that freeAll releases.
  contents_->Clear();
  targets_.freeAll();
  targetCount_ = 0;
}

// Lets the administrator edit the keys both sides have and merges the result back. After Cancel
// `chosen` is unchanged, and (owned & current) | (current & ~owned) gives `current` again, so no
// separate test of the dialog's result is needed.
void UserDefineWnd::define_keys(bool data_keys) {
  const uint32_t owned = data_keys ? admin_.dak : admin_.tak;
  uint32_t& current = data_keys ? dak_ : tak_;
  uint32_t chosen = user_keys_offered(owned, current);
  ak_table& table = data_keys ? dakTable_ : takTable_;
  {
    UserAkeyWnd keys(this, &chosen, &table, owned, data_keys ? USER_TITLE_DAK_KEYS : USER_TITLE_TAK_KEYS);
    keys.Show(0);
  }
  current = user_keys_after(chosen, owned, current);
  MoraCombo& combo = data_keys ? dakCombo_ : takCombo_;
  // fill_access_key appends, so the old names have to go first. The refilled combo also shows keys
  // the user has and the administrator does not own.
  combo.Clear();
  fill_access_key(&table, &combo, current);
}

void UserDefineWnd::EditChange(ControlEvt event) {
  char profile[17] = {};
  profile_.GetCurrentString(profile, sizeof profile);
  // OK needs both an id and a chosen profile. The constructor calls this method as well, so the
  // rule holds from the start.
  userId_.edit()->GetTextLen() != 0 && profile[0] != '\0' ? _okButton()->Enable() : _okButton()->Disable();
  MoraDlg::EditChange(event);
}

void UserDefineWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("UserDefineWnd::ButtonClick");
  switch (static_cast<unsigned>(event.GetControlID())) {
    // Choosing all targets discards the list; Only and Exclude keep it, so switching between those
    // two does not lose the targets already picked.
    case kAll:
      choose(LoginTargets::all);
      return clear_targets();
    case kOnly: return choose(LoginTargets::only);
    case kExclude: return choose(LoginTargets::exclude);
    case kSelect: {
      for (int row = 0; row < contents_->GetCount(); ++row) contents_->SelectItem(row, 1);
      // Without a controller the selection is skipped and the list stays as it is; the rows are
      // deselected afterwards in either case.
      if (ListWndController* controller = list_window_controller())
        controller->select_targets(this, &targets_, &targetCount_, kMaxTargets, contents_.get(), kUsersTitle, 0, 0,
                                   0, 1, 0);
      for (int row = 0; row < contents_->GetCount(); ++row) contents_->SelectItem(row, 0);
      return;
    }
    case kDefineDak: return define_keys(true);
    case kDefineTak: return define_keys(false);
    // In display mode OK merely closes through the base class. Otherwise save() decides, and calls
    // the base class itself once the server has accepted the record.
    case kSecOk:
      if (!view()) return save();
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

// Checks the password pair, carries the controls into user_ and sends it. On a refusal or a failed
// request the dialog stays open with the other entries intact, so the user can correct them and
// press OK again.
void UserDefineWnd::save() {
  read_passwords(edit_->password, edit_->verify);
  const PasswordCheck check = user_password_check(real_passwd, real_verify_passwd);
  if (check.message != 0) {
    // Emptied before the message box, so the typed passwords do not sit in the globals while it
    // waits for an answer.
    clear_passwords();
    if (check.clear)
      for (MoraEntryField* f : {&edit_->password, &edit_->verify}) f->edit()->SetText("");
    MoraInfoBox(this, kUsersTitle, check.message);
    return;
  }
  char text[64] = {};
  // Modify and View keep the id they read.
  if (idcToManage_ == kNew) {
    userId_.edit()->GetText(text, sizeof text);
    bytes::field_put(user_.name, std::string(text, strnlen(text, kIdChars)));
  }
  // Two empty fields send the stored password back as read: the server keeps it.
  if (real_passwd[0] != '\0') {
    // The field is zeroed first, so that a password shorter than the stored one leaves none of the
    // old bytes behind it.
    std::memset(user_.password, 0, sizeof user_.password);
    std::memcpy(user_.password, real_passwd, strnlen(real_passwd, sizeof user_.password));
  }
  clear_passwords();
  // The buffer was used for the id above and is emptied before the profile name goes into it.
  std::memset(text, 0, sizeof text);
  profile_.GetCurrentString(text, sizeof text);
  bytes::field_put(user_.profile, std::string(text, strnlen(text, sizeof user_.profile - 1)));
  char descr[kDescrChars + 1] = {};
  descr_.GetText(descr, sizeof descr);
  bytes::field_put(user_.descr, std::string(descr));
  user_.dak = dak_;
  user_.tak = tak_;
  user_login_flags(all_.GetState() == 1 ? LoginTargets::all
                   : exclude_.GetState() == 1 ? LoginTargets::exclude
                                              : LoginTargets::only,
                   user_);
  // The whole array is rebuilt from targets_; without the memset a user going from three targets
  // to one would still carry the two old names behind the first.
  std::memset(user_.trgs, 0, sizeof user_.trgs);
  user_.num_trgs = static_cast<uint16_t>(std::min<unsigned>(targets_.count_item(), kMaxTargets));
  for (unsigned i = 0; i < user_.num_trgs; ++i)
    bytes::field_put(user_.trgs[i], sec_text_of(targets_.at(i)->name, sizeof targets_.at(i)->name));
  // New adds a record, Modify replaces the one under the same name.
  const short rc = rbapi_save_entry(idcToManage_ == kNew ? kSecSaveAdd : kSecSaveUpdate, kSecDbUser, sizeof user_,
                                    kSecKeyName, 0, 0, &user_, this, kUsersTitle);
  // The record keeps no typed password past its request.
  std::memcpy(user_.password, storedPassword_, sizeof user_.password);
  // Passing OK to the base class is what closes the dialog; open_definition then finds kSecOk as
  // the result and reloads the list.
  if (rc == 0) return MoraDlg::ButtonClick(ControlEvt(ResID(kSecOk)));
  MoraErrorBox(this, kUsersTitle, user_save_message(static_cast<uint16_t>(rc)));
}

// ---- the user list ----

namespace {

constexpr unsigned kIdsListTitles[] = {7625, 7626, 7627};
constexpr unsigned kSecTitleList = 7062, kSecTitleDelete = 7073, kSecTitleFailed = 7628, kTitleFilters = 7098,
                   kIdsResetAsk = 7094, kSecIdsNoTarget = 7652, kIdsNotLocal = 7653, kIdsAll = 7178;
// Tested against the type of a target that was just looked up: 0x83 would be refused as belonging
// elsewhere, 0x03 accepted.
constexpr uint16_t kTargetOfAnotherServer = 0x80;
constexpr uint8_t kSecYes = 6;
constexpr FieldType kFieldAny = 4;

HELP_TABLE_ENTRY g_sec_list_help[] = {{5501, 5024}, {5513, 5011}, {4179, 5012}, {5514, 5013}, {4047, 5014},
                                      {4158, 5015}, {5537, 5016}, {4001, 75},   {2, 76},      {4008, kSecTitleList}};
HELP_TABLE_ENTRY g_filter_help[] = {{5538, 5018}, {5539, 5019}, {5600, 5020}, {4001, 75}, {2, 76}, {4008, kTitleFilters}};
HELP_TABLE_ENTRY g_sec_delete_help[] = {{4000, 5022}, {4001, 6097}, {2, 76}, {4008, kSecTitleDelete}};
HELP_TABLE_ENTRY g_sec_failed_help[] = {{4000, 1621}, {4001, 75}, {4008, 7629}};

// Returns at most `most` characters of the field. `most` must not exceed the 128 bytes of the
// buffer, because strnlen may read that far.
std::string sec_field_text(MoraEntryField& field, size_t most) {
  char text[128] = {};
  field.edit()->GetText(text, sizeof text);
  return std::string(text, strnlen(text, most));
}

}  // namespace

// Values in order: add, modify, remove, view, reset. With one row, users without the right may
// still modify and reset themselves, and the built-in administrator cannot be deleted. Someone
// without the right who selects his own row gets {false, true, false, true, true}. With several
// rows only New and Delete remain, and both need the right.
UserListButtons user_button_enable(int n, bool own, bool root, bool right) {
  if (n == 0) return {right, false, false, false, false};
  if (n == 1) return {right, right || own, right && !root, true, right || own};
  return {right, false, right, false, false};
}

// ---- UserEntries ----

UserEntries::UserEntries(UserSelectWnd* owner) : TitledContentsList(1000, 0, 3, 1, 17, 17, 61), owner_(owner) {}

UserEntries::~UserEntries() { UI_TRACE("UserEntries destructor"); }

// Rows are the USERS_LIST records owned by the window's rows_. Their fields are fixed in size,
// hence the conversion with sizeof instead of plain string use.
void UserEntries::QueryItemText(TextOut& out, void* row, int column) {
  const auto* r = static_cast<const USERS_LIST*>(row);
  switch (column) {
    case 0: out.put(sec_text_of(r->user, sizeof r->user)); return;
    case 1: out.put(sec_text_of(r->profile, sizeof r->profile)); return;
    case 2: out.put(sec_text_of(r->description, sizeof r->description)); return;
    default: out.clear(); return;
  }
}

void UserEntries::ColListBoxSel(void*, int) { owner_->selection_changed(); }

// ---- UserSelectWnd ----

UserSelectWnd::UserSelectWnd(Window* parent, rb_filter_udef* filter)
    : MoraDlg(parent, kDialogId, kSecTitleList, 0, static_cast<unsigned short>(std::size(g_sec_list_help)),
              g_sec_list_help, kButtonOk | kButtonCancel | kButtonHelp, 0),
      idLabel_(this, ResID(4022)),
      titles_(this, ResID(4430)),
      userId_(this, ResID(kUserId), kFieldLettersDigits, nullptr, kSecModifyMode),
      rows_(1000, 1000),
      entries_(this),
      list_(this, ResID(kListId)),
      new_(this, ResID(kNew)),
      modify_(this, ResID(kModify)),
      delete_(this, ResID(kDelete)),
      view_(this, ResID(kView)),
      filters_(this, ResID(kFilters)),
      reset_(this, ResID(kReset)),
      filter_(filter) {
  UI_TRACE("UserSelectWnd constructor");
  // Done before _build, which hides that button at its end. Enter in the id field arrives in
  // ButtonClick as kEnter.
  add_enter_button({userId_.GetControl()});
  _build();
  userId_.edit()->SetTextLimit(kIdChars);
  list_.SetContents(&entries_);
  list_.Show(0);
  // The title bar has to be attached before the column titles are set, and both come before the
  // rows are loaded.
  entries_.SetTitleBar(this, &titles_);
  for (int c = 0; c < 3; ++c) entries_.SetColumnTitle(c, kIdsListTitles[c]);
  unsigned short count = 0;
  if (rbapi_get_users(&rows_, &count, filter_, this, kUsersTitle) != 0) {
    MoraErrorBox(parent, kUsersTitle, kIdsUserFailed);
    return;
  }
  fill_list();
}

UserSelectWnd::~UserSelectWnd() {
  UI_TRACE("UserSelectWnd destructor");
  // Same order as in the definition dialog: detach the list, drop the row pointers, and then free
  // the records they point to.
  list_.SetContents(nullptr);
  entries_.Clear();
  entries_.SetOwnerList(nullptr);
  rows_.freeAll();
}

void UserSelectWnd::_build() {
  UI_TRACE("UserSelectWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  idLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6167), none);
  userId_._setPositionAndStyle(g, 3, 2, 4, 1, ResID(0), none);
  titles_._setPositionAndStyle(g, 2, 4, 5, 1, ResID(0), none);
  list_._setPositionAndStyle(g, 2, 5, 5, 6, ResID(kListId), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{420, 220});
  // The four action buttons share column 8, in rows 6 to 9 beside the list; each takes its text
  // from the resource with its own id.
  int row = 6;
  for (PushButton* b : {&new_, &modify_, &delete_, &view_}) b->_setPositionAndStyle(g, 8, row++, 1, 1, b->GetID(), none);
  filters_._setPositionAndStyle(g, 2, 12, 2, 1, ResID(6416), none);
  reset_._setPositionAndStyle(g, 5, 12, 1, 1, ResID(kReset), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&idLabel_, &titles_}) t->_migrate(canvas, at);
  userId_._migrate(canvas, at);
  list_._migrate(canvas, at);
  for (PushButton* b : {&new_, &modify_, &delete_, &view_, &filters_, &reset_}) b->_migrate(canvas, at, 1);
  _tidyUp();
  hide_enter_button();
}

// Appends pointers to the records in rows_, so reloading callers clear entries_ first and must not
// free rows_ while the entries are in use. The buttons are worked out last, from the new,
// unselected state.
void UserSelectWnd::fill_list() {
  entries_.DisableUpdates();
  for (unsigned i = 0; i < rows_.count_item(); ++i) entries_.AddItem(rows_.at(i));
  entries_.EnableUpdates();
  list_.Show(0);
  ButtonEnable();
}

void UserSelectWnd::refresh_list() {
  UI_TRACE("UserSelectWnd::refresh_list");
  // The entries are cleared before the records they point to are freed. If the request then fails,
  // the error is shown and fill_list still runs, to redraw the list and reset the buttons.
  entries_.Clear();
  rows_.freeAll();
  unsigned short count = 0;
  if (rbapi_get_users(&rows_, &count, filter_, this, kUsersTitle) != 0) MoraErrorBox(this, kUsersTitle, kIdsUserFailed);
  fill_list();
}

// Empty for no row and for several rows alike. selection_changed uses this to empty the field, and
// ButtonEnable to rule out the tests that concern a single user.
std::string UserSelectWnd::selected_id() {
  if (entries_.GetNoSelected() != 1) return {};
  const auto* row = static_cast<const USERS_LIST*>(entries_.GetFirstSelected());
  return sec_text_of(row->user, sizeof row->user);
}

void UserSelectWnd::ButtonEnable() {
  const std::string id = selected_id();
  const std::string me = tws->shared_area != nullptr ? sec_text_of(tws->shared_area->logon_user, 16) : "";
  const UserListButtons b =
      user_button_enable(entries_.GetNoSelected(), !id.empty() && id == me, id == kAdministrator, sec_may_modify());
  const std::pair<PushButton*, bool> states[] = {
      {&new_, b.add}, {&modify_, b.modify}, {&delete_, b.remove}, {&view_, b.view}, {&reset_, b.reset}};
  for (const auto& [button, on] : states) on ? button->Enable() : button->Disable();
}

void UserSelectWnd::selection_changed() {
  userId_.edit()->SetText(selected_id().c_str());
  // The focus returns to the id field, so that typing or Enter can follow a click in the list
  // directly.
  userId_.SetFocus();
  ButtonEnable();
}

void UserSelectWnd::EditChange(ControlEvt event) {
  ButtonEnable();
  MoraDlg::EditChange(event);
}

void UserSelectWnd::open_definition(const std::string& id, unsigned button, DialogMode mode) {
  if (button != kNew) {
    // A probe: the user may have been deleted since the list was loaded, and then a message
    // appears and no dialog opens. The record is not used further, so its password is wiped at
    // once.
    USER_DEFINITION found{};
    std::string name = id;
    if (rbapi_get_single_user(&found, name.data(), this, kUsersTitle) != 0) {
      MoraErrorBox(this, kUsersTitle, kIdsNotConfigured);
      return;
    }
    explicit_bzero(found.password, sizeof found.password);
  }
  int result = 0;
  {
    // The dialog takes a writable pointer, so it gets its own copy. The block ends the dialog's
    // life before the list is reloaded; the result is taken out beforehand.
    std::string name = id;
    UserDefineWnd dialog(this, name.data(), static_cast<int>(button), mode);
    dialog.Show(0);
    result = dialog.GetResult();
  }
  // View and Modify reload whatever the outcome. New reloads after OK alone, as a cancelled one
  // has added nothing.
  if (button != kNew || result == static_cast<int>(kSecOk)) refresh_list();
  userId_.edit()->SetText("");
}

// The user is asked first, by name: a reset leaves the user with no
// password until one is set again.
void UserSelectWnd::reset_password(const std::string& id) {
  // The update sends a whole record, so the current one is read first and all but the password
  // goes back as it came.
  USER_DEFINITION user{};
  std::string name = id;
  if (rbapi_get_single_user(&user, name.data(), this, kUsersTitle) != 0) {
    MoraErrorBox(this, kUsersTitle, kIdsNotConfigured);
    return;
  }
  char question[200];
  std::snprintf(question, sizeof question, ResString(ResID(kIdsResetAsk), 160).Addr(), id.c_str());
  MoraMessBox ask(this, kUsersTitle, question, kIdsResetAsk, MB_STYLE_QUESTION);
  // Any answer other than Yes counts as a refusal; the password that was read is wiped before
  // leaving.
  if (ask.Reply() != kSecYes) {
    explicit_bzero(user.password, sizeof user.password);
    return;
  }
  // An all-zero field asks for no password. This differs from save(), where two empty fields send
  // the stored bytes back and so keep the password.
  std::memset(user.password, 0, sizeof user.password);
  const short rc =
      rbapi_save_entry(kSecSaveUpdate, kSecDbUser, sizeof user, kSecKeyName, 0, 0, &user, this, kUsersTitle);
  if (rc != 0) {
    MoraErrorBox(this, kUsersTitle, user_save_message(static_cast<uint16_t>(rc)));
    return;
  }
  // The list is not reloaded, because none of its three columns shows anything a reset changes.
  userId_.edit()->SetText("");
}

void UserSelectWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("UserSelectWnd::ButtonClick");
  const std::string typed = sec_field_text(userId_, 16);
  unsigned id = static_cast<unsigned>(event.GetControlID());
  // Enter with an empty field goes to the base class. With a known id it opens that user for
  // viewing; with an unknown id it turns into New, provided the administrator may create users,
  // and goes on to the switch below.
  if (id == kEnter) {
    if (typed.empty()) return MoraDlg::ButtonClick(event);
    USER_DEFINITION found{};
    std::string name = typed;
    if (rbapi_get_single_user(&found, name.data(), this, kUsersTitle) == 0) {
      explicit_bzero(found.password, sizeof found.password);
      return open_definition(typed, kView, kDisplayMode);
    }
    if (!sec_may_modify()) {
      MoraErrorBox(this, kUsersTitle, kIdsNotConfigured);
      return;
    }
    id = kNew;
  }
  switch (id) {
    // New takes the typed text as the proposed id. Modify, View and Reset go by the selected row
    // instead, so editing the field after a selection does not redirect them.
    case kNew:
      return open_definition(typed, kNew, kSecNewMode);
    case kModify:
      return open_definition(selected_id(), kModify, kSecModifyMode);
    case kView: return open_definition(selected_id(), kView, kDisplayMode);
    case kReset: return reset_password(selected_id());
    case kDelete: {
      {
        // DelUser copies the selected ids in its constructor and is destroyed before the list is
        // rebuilt. The reload follows in each case, since part of the users may be gone even when
        // some deletions failed.
        DelUser dialog(this, &entries_, 1);
        dialog.Show(0);
      }
      refresh_list();
      userId_.edit()->SetText("");
      return;
    }
    case kFilters: {
      {
        // The dialog writes into the same filter_ the request below uses. The list is reloaded
        // after Cancel too, then with the filter unchanged.
        UserFilterWnd dialog(this, filter_);
        dialog.Show(0);
      }
      entries_.Clear();
      rows_.freeAll();
      unsigned short count = 0;
      // On failure the typed id stays in the field, and the list, already emptied, is shown
      // without rows.
      if (rbapi_get_users(&rows_, &count, filter_, this, kUsersTitle) != 0)
        MoraErrorBox(this, kUsersTitle, kIdsUserFailed);
      else
        userId_.edit()->SetText("");
      fill_list();
      return;
    }
    default: MoraDlg::ButtonClick(event);
  }
}

// ---- UserFilterWnd ----

UserFilterWnd::UserFilterWnd(Window* parent, rb_filter_udef* filter)
    : MoraDlg(parent, kDialogId, kTitleFilters, 0, static_cast<unsigned short>(std::size(g_filter_help)), g_filter_help,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      userLabel_(this, ResID(6167)),
      profileLabel_(this, ResID(6175)),
      targetLabel_(this, ResID(6174)),
      userMask_(this, ResID(kUserMask), kFieldAny, nullptr, kSecModifyMode),
      profile_(this, kProfile, DropDownListCombo, kSecModifyMode),
      target_(this, ResID(kTarget), kFieldAny, nullptr, kSecModifyMode),
      filter_(filter) {
  UI_TRACE("UserFilterWnd constructor");
  _build();
  // One less than the field size in each case, which leaves room for the terminating zero.
  userMask_.edit()->SetTextLimit(sizeof filter->user - 1);
  target_.edit()->SetTextLimit(sizeof filter->target - 1);
  for (Control* c : std::initializer_list<Control*>{userMask_.GetControl(), &profile_, target_.GetControl()})
    c->_setEnterButton(_okButton());
  std::unique_ptr<AuthSequence> profiles(new (std::nothrow) AuthSequence(101, 100));
  if (profiles == nullptr) {
    ErrConstruction(kSecRcNoMemory, kSecProfilesTitle, kSecIdsNoMemory);
    return;
  }
  unsigned short count = 0;
  if (rbapi_get_profiles(profiles.get(), &count, this, kSecProfilesTitle) != 0) {
    MoraErrorBox(parent, kSecProfilesTitle, kIdsProfilesFailed);
    return;
  }
  // The entry for all profiles has to come first: ButtonClick treats index 0 as "no restriction".
  // Its text is cut to 16 characters, the length of a profile name.
  profile_.AddString(std::string(ResString(ResID(kIdsAll), 20).Addr()).substr(0, 16).c_str(), -1);
  // A '*' in the first byte stands for all profiles, and the bytes after it are not looked at.
  if (filter->profile[0] == '*') profile_.ChangeCurrentIndex(0);
  for (unsigned i = 0; i < profiles->count_item(); ++i) {
    const std::string name = sec_text_of(profiles->at(i)->name, sizeof profiles->at(i)->name);
    const int at = profile_.AddString(name.c_str(), -1);
    // The names are compared as text, so padding behind them in the fixed fields does not matter.
    // It is selected by the index AddString returned, not by `i`, which is lower because of the
    // entry for all profiles.
    if (name == sec_text_of(filter->profile, sizeof filter->profile)) profile_.ChangeCurrentIndex(at);
  }
  profiles->freeAll();
  userMask_.edit()->SetText(sec_text_of(filter->user, sizeof filter->user).c_str());
  target_.edit()->SetText(sec_text_of(filter->target, sizeof filter->target).c_str());
  _setFocusControl(_okButton());
}

void UserFilterWnd::_build() {
  UI_TRACE("UserFilterWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  userLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6167), none);
  userMask_._setPositionAndStyle(g, 3, 2, 1, 1, ResID(0), none);
  profileLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(6175), none);
  profile_._setPositionAndStyle(g, 3, 4, 1, 1, ResID(0), none);
  targetLabel_._setPositionAndStyle(g, 2, 6, 1, 1, ResID(6174), none);
  target_._setPositionAndStyle(g, 3, 6, 1, 1, ResID(0), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&userLabel_, &profileLabel_, &targetLabel_}) t->_migrate(canvas, at);
  for (MoraEntryField* f : {&userMask_, &target_}) f->_migrate(canvas, at);
  profile_._migrate(canvas, at);
  _tidyUp();
}

void UserFilterWnd::EditChange(ControlEvt event) {
  // An empty mask is not accepted for either field; to leave the target open, '*' is entered
  // instead.
  userMask_.edit()->GetTextLen() != 0 && target_.edit()->GetTextLen() != 0 ? _okButton()->Enable()
                                                                             : _okButton()->Disable();
  MoraDlg::EditChange(event);
}

// The target is checked before anything is written, so that a refused OK
// and then Cancel leave the filter as it was.
void UserFilterWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("UserFilterWnd::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) != kSecOk) return MoraDlg::ButtonClick(event);
  const std::string target = sec_field_text(target_, sizeof filter_->target - 1);
  // A text that begins with '*' is taken as a pattern and stored without a lookup. Anything else
  // must name a target the server knows and that is its own; "*" passes directly, while "NODE1" is
  // looked up first.
  if (target.empty() || target[0] != '*') {
    TRG_GRP_INFO info{};
    std::snprintf(info.name, sizeof info.name, "%s", target.c_str());
    if (rbapi_get_single_target(&info, this, kTitleFilters) != 0) {
      MoraErrorBox(this, kTitleFilters, kSecIdsNoTarget);
      return;
    }
    if ((info.type & kTargetOfAnotherServer) != 0) {
      MoraErrorBox(this, kTitleFilters, kIdsNotLocal);
      return;
    }
  }
  // Index 0 is the entry for all profiles, and a negative index means nothing is selected; both
  // lift the restriction.
  if (profile_.GetCurrentIndex() <= 0) {
    filter_->profile[0] = '*';
  } else {
    char name[17] = {};
    profile_.GetCurrentString(name, sizeof name);
    bytes::field_put(filter_->profile, std::string(name, strnlen(name, sizeof filter_->profile - 1)));
  }
  // Reached once the target has been accepted, so the filter's three parts change together.
  bytes::field_put(filter_->user, sec_field_text(userMask_, sizeof filter_->user - 1));
  bytes::field_put(filter_->target, target);
  MoraDlg::ButtonClick(event);
}

// ---- DelUser ----

DelUser::DelUser(Window* parent, UserEntries* rows, int)
    : UserListDlg(parent, kSecTitleDelete, static_cast<unsigned short>(std::size(g_sec_delete_help)), g_sec_delete_help,
                  0) {
  UI_TRACE("DelUser constructor");
  // The ids are copied out of the rows, so the deletion does not depend on the list's records.
  // ids_ and the displayed names are filled in the same order.
  for (void* p = rows->GetFirstSelected(); p != nullptr; p = rows->GetNextSelected(p)) {
    const auto* row = static_cast<const USERS_LIST*>(p);
    ids_.push_back(sec_text_of(row->user, sizeof row->user));
    add(ids_.back());
  }
  // All names start selected, so that a plain OK covers everything chosen in the user list.
  select_all();
}

void DelUser::ButtonClick(ControlEvt event) {
  UI_TRACE("DelUser::ButtonClick");
  // On OK, delete_names calls the function once per user to delete, with a writable id, and gets
  // the title and help used for failures. The base class is called afterwards in either case, so
  // the confirmation also ends when some deletions failed.
  if (static_cast<unsigned>(event.GetControlID()) == kSecOk)
    delete_names(
        *this, ids_, [&](char* id) { return rbapi_del_user(id, this, kUsersTitle); }, kSecTitleFailed,
        static_cast<unsigned short>(std::size(g_sec_failed_help)), g_sec_failed_help);
  MoraDlg::ButtonClick(event);
}
