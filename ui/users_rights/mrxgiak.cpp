// The access key table dialog and the rows of a key table (mrxgiak.h).
#include "ui/users_rights/mrxgiak.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_akey.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/users_rights/mrxgisec.h"

using mrxcv::MoraErrorBox;

namespace bytes = co::bytes;

namespace {

// Reads one access key table from the server, lets its names and descriptions be edited in memory
// and sends the result back. The dialog's list holds pointers into table_, the same memory
// ak_update changes, so an update needs a repaint but no reload. Selecting a row calls back
// through AccessKeyContents to list_sel, which fills the two fields; typing reaches grey_update,
// which decides whether Update can be pressed. Update changes table_ alone, and the server sees
// nothing until OK runs save.
constexpr unsigned kAkOk = 4001, kAkEnter = 4437;
constexpr unsigned kAkTitle = 7071, kIdsLoadFailed = 7075, kIdsSaveFailed = 7076;
constexpr unsigned short kSaveTable = 3, kDbDak = 25, kDbTak = 24;
constexpr FieldType kFieldUpperAny = 16;
constexpr DialogMode kEditMode = 1;

// The two rows differ in their last pair, the help for the dialog title. The constructor picks the
// row by title and passes the length of the first, so both must stay equally long.
HELP_TABLE_ENTRY g_help[2][7] = {
    {{5508, 5005}, {4040, 5006}, {5512, 5007}, {5511, 5008}, {4001, 75}, {2, 76}, {4008, AK_TITLE_DAK}},
    {{5508, 5005}, {4040, 5006}, {5512, 5007}, {5511, 5008}, {4001, 75}, {2, 76}, {4008, AK_TITLE_TAK}}};

bool may_modify() { return (gi_rights() & RB_AUTH_SYS_MODIFY) != 0; }

// A field's text, at most `most` characters, zero-filled to `size` bytes.
void read_text(SingleLineEdit& edit, char* out, size_t size, size_t most) {
  // The copy is bounded by `most`, not by `size`. Callers pass a buffer one byte longer than
  // `most`, which leaves a terminating zero even when the field is full.
  char text[256] = {};
  edit.GetText(text, sizeof text);
  std::memset(out, 0, size);
  std::memcpy(out, text, strnlen(text, most));
}

}  // namespace

uint16_t ak_read_table(ak_table* table, bool data_keys) {
  // The hand-off object stays in scope across the request below, so it must be created before the
  // call.
  GiHandOffRoad road(tws);
  const uint16_t rc = uc_get_ak_table(tws, table, data_keys ? AK_TABLE_DAK : AK_TABLE_TAK, tws->session_handle);
  // A failed read may leave part of a table behind; clearing it gives the caller a defined table
  // to show.
  if (rc != 0) *table = ak_table{};
  return rc;
}

// Counts the zero bits below the lowest set one: mask 0x10 has four, so it is key 5. A zeroed mask
// gives 32 + 1 = 33.
unsigned ak_key_number(uint32_t mask) { return static_cast<unsigned>(std::countr_zero(mask)) + 1; }

// Leading blanks are skipped for the test alone: "  x" passes and is later stored with its blanks,
// while "   " runs to the terminator and fails.
bool ak_update_enabled(const char* name, const char* descr) {
  while (*descr == ' ') ++descr;
  return *name != '\0' && *descr != '\0';
}

// Looks for the typed name in the entries other than the target. With entry 4 selected and the
// name held by entry 9, the result is 7072; without a selection the same name makes 9 the target;
// a name found nowhere gives 7093. Both refusals return before anything is written, so the table
// is then unchanged.
AkUpdate ak_update(ak_table& table, int selected, const char* name, const char* descr) {
  char short_name[sizeof table.entry[0].short_name] = {};
  std::memcpy(short_name, name, strnlen(name, AK_NAME_CHARS));
  const bool chosen = selected >= 0;
  int target = selected;
  for (int i = 0; i < DB_AK_KEYS; ++i) {
    // The typed name was zero-filled to the field's width, so the comparison covers the entire
    // field. Skipping the target lets a selected entry keep its own name.
    if (i == target || std::strncmp(table.entry[i].short_name, short_name, sizeof short_name) != 0) continue;
    if (chosen) return {7072, -1};
    target = i;
  }
  if (target < 0) return {7093, -1};
  ak_entry& entry = table.entry[target];
  std::memcpy(entry.short_name, short_name, sizeof entry.short_name);
  std::memset(entry.descr, 0, sizeof entry.descr);
  std::memcpy(entry.descr, descr, strnlen(descr, AK_DESCR_CHARS));
  return {0, target};
}

// ---- AccessKeyContents ----

AccessKeyContents::AccessKeyContents(UserAkeyWnd* user_owner, AccessKeyWnd* table_owner)
    : ContentsList(DB_AK_KEYS, 0, 3, -1, 5, 10, 61), userOwner_(user_owner), tableOwner_(table_owner) {}

// The row is a pointer to the table entry itself, so the texts are taken from the table's current
// contents at each call.
void AccessKeyContents::QueryItemText(TextOut& out, void* entry, int column) {
  const auto* e = static_cast<const ak_entry*>(entry);
  switch (column) {
    case 0: out.format("%u", ak_key_number(e->acc_key)); return;
    case 1: out.put(bytes::field_get(e->short_name)); return;
    case 2: out.put(bytes::field_get(e->descr)); return;
    default: out.put("???");
  }
}

// Either owner may be null. AccessKeyWnd passes itself as table owner and null as user owner, so
// its rows report to list_sel of that dialog alone.
void AccessKeyContents::ColListBoxSel(void*, int) {
  if (tableOwner_ != nullptr) tableOwner_->list_sel();
  if (userOwner_ != nullptr) userOwner_->list_sel();
}

// ---- AccessKeyWnd ----

AccessKeyWnd::AccessKeyWnd(Window* parent, unsigned int title_id)
    : MoraDlg(parent, kDialogId, static_cast<unsigned short>(title_id), 0,
              static_cast<unsigned short>(std::size(g_help[0])), g_help[title_id == AK_TITLE_DAK ? 0 : 1],
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      descrLabel_(this, ResID(4020)),
      dak_(title_id == AK_TITLE_DAK),
      list_(this, ResID(kListId)),
      contents_(nullptr, this),
      name_(this, ResID(kNameId), kFieldUpperAny, nullptr, kEditMode),
      descr_(this, ResID(kDescrId)),
      listLabel_(this, ResID(5509)),
      nameLabel_(this, ResID(5510)),
      updateButton_(this, ResID(kUpdate)) {
  UI_TRACE("AccessKeyWnd constructor");
  // Must come before _build, which ends by hiding the Enter button added here.
  add_enter_button({name_.GetControl(), &descr_});
  _build();
  // With the right to modify, Update starts disabled because both fields are empty. Without it the
  // button disappears and the fields are locked, while the list stays usable.
  if (may_modify()) {
    updateButton_.Disable();
  } else {
    updateButton_.Hide();
    name_.Disable();
    descr_.Disable();
  }
  list_.SetContents(&contents_);
  _setFocusControl(name_.edit());
  // _build laid the two labels out with the data key texts; here they get the text for the table
  // really shown, 7059 and 7061 for target keys.
  listLabel_.SetText(mrxcv::ResString(ResID(dak_ ? 7058 : 7059), 40).Addr());
  nameLabel_.SetText(mrxcv::ResString(ResID(dak_ ? 7060 : 7061), 40).Addr());
  // A failed read doesn't stop the dialog: it opens on the zeroed table, and loaded_ stays false
  // so that save returns early.
  loaded_ = ak_read_table(&table_, dak_) == 0;
  if (!loaded_) MoraErrorBox(parent, kAkTitle, kIdsLoadFailed);
  contents_.DisableUpdates();
  // Rows are addresses within table_, which update relies on to compute an entry's index. table_
  // is declared before contents_ and so outlives it.
  for (ak_entry& entry : table_.entry) contents_.AddItem(&entry);
  contents_.EnableUpdates();
  name_.edit()->SetTextLimit(AK_NAME_CHARS);
  descr_.SetTextLimit(AK_DESCR_CHARS);
  list_.Show(0);
}

AccessKeyWnd::~AccessKeyWnd() {
  UI_TRACE("AccessKeyWnd destructor");
  // contents_ is declared after list_ and is therefore destroyed first; the list must let go of it
  // before that happens.
  list_.SetContents(nullptr);
  contents_.Clear();
  contents_.SetOwnerList(nullptr);
}

void AccessKeyWnd::_build() {
  UI_TRACE("AccessKeyWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  listLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(7058), none);
  list_._setPositionAndStyle(g, 2, 3, 1, 7, ResID(kListId), none);
  nameLabel_._setPositionAndStyle(g, 4, 3, 2, 1, ResID(7060), none);
  name_._setPositionAndStyle(g, 4, 4, 2, 1, ResID(0), none);
  descrLabel_._setPositionAndStyle(g, 4, 6, 2, 1, ResID(6161), none);
  descr_._setPositionAndStyle(g, 4, 7, 2, 1, ResID(0), none);
  updateButton_._setPositionAndStyle(g, 4, 9, 1, 1, ResID(kUpdate), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(2, 30 * cell.width).setColumnWidth(5, cell.width, true);
  corbel::Canvas* canvas = _sizeClient();
  // Positions must be set on the grid before this call, since its canvas and the offset below are
  // what the controls are then moved to.
  const Point at = _getOffset();
  for (FixedText* t : {&listLabel_, &nameLabel_, &descrLabel_}) t->_migrate(canvas, at);
  list_._migrate(canvas, at);
  name_._migrate(canvas, at);
  descr_._migrate(canvas, at);
  updateButton_._migrate(canvas, at, 1);
  _tidyUp();
  hide_enter_button();
}

void AccessKeyWnd::list_sel() {
  if (contents_.GetNoSelected() == 1) {
    const auto* entry = static_cast<const ak_entry*>(contents_.GetFirstSelected());
    // The field's text goes through a std::string to gain the terminator that SetText needs.
    name_.edit()->SetText(std::string(bytes::field_get(entry->short_name)).c_str());
    descr_.SetText(std::string(bytes::field_get(entry->descr)).c_str());
  } else {
    name_.edit()->SetText("");
    descr_.SetText("");
  }
  grey_update();
}

void AccessKeyWnd::grey_update() {
  char name[AK_NAME_CHARS + 1], descr[AK_DESCR_CHARS + 1];
  read_text(*name_.edit(), name, sizeof name, AK_NAME_CHARS);
  read_text(descr_, descr, sizeof descr, AK_DESCR_CHARS);
  // Without the right to modify, the button is left alone, as the constructor has hidden it.
  if (may_modify()) ak_update_enabled(name, descr) ? updateButton_.Enable() : updateButton_.Disable();
}

void AccessKeyWnd::EditChange(ControlEvt event) {
  grey_update();
  MoraDlg::EditChange(event);
}

void AccessKeyWnd::update() {
  char name[AK_NAME_CHARS + 1], descr[AK_DESCR_CHARS + 1];
  read_text(*name_.edit(), name, sizeof name, AK_NAME_CHARS);
  read_text(descr_, descr, sizeof descr, AK_DESCR_CHARS);
  // Subtracting the table's start from the row pointer gives the entry index: the third entry
  // gives 2.
  const auto* selected = contents_.GetNoSelected() == 1 ? static_cast<ak_entry*>(contents_.GetFirstSelected()) : nullptr;
  const AkUpdate done = ak_update(table_, selected != nullptr ? static_cast<int>(selected - table_.entry) : -1, name, descr);
  // A refusal leaves the typed texts in the fields, so they can be corrected and tried again.
  if (done.message != 0) {
    MoraErrorBox(this, kAkTitle, done.message);
    name_.SetFocus();
    return;
  }
  name_.edit()->SetText("");
  descr_.SetText("");
  name_.SetFocus();
  // The message was 0, so done.entry is a valid index. Dropping the selection makes the next name
  // typed count as a search by name, not as a rename of this entry.
  contents_.DeSelectItem(&table_.entry[done.entry]);
  // The row pointers haven't changed, only the texts behind them, so the list has to be told to
  // draw again.
  contents_.UpdateList();
  grey_update();
}

void AccessKeyWnd::save() {
  if (!may_modify() || !loaded_) return;
  if (rbapi_save_entry(kSaveTable, dak_ ? kDbDak : kDbTak, sizeof table_, 0, 0, 0, &table_, this, kAkTitle) != 0)
    MoraInfoBox(this, kAkTitle, kIdsSaveFailed);
}

void AccessKeyWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("AccessKeyWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  // Enter has two meanings: with both fields filled it acts as Update and the dialog stays open,
  // otherwise it goes the way of OK.
  const bool filled = name_.edit()->GetTextLen() != 0 && descr_.GetTextLen() != 0;
  if (id == kUpdate || (id == kAkEnter && filled)) return update();
  // Enter with a field empty is OK (the dialog ends with 4437).
  if (id == kAkOk || id == kAkEnter) save();
  MoraDlg::ButtonClick(event);
}
