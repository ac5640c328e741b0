// The plan editor (mrxgipln.h).
#include "ui/plan_editor/mrxgipln.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/sysquery.h"
#include "mora/co/token.h"
#include "mora/co/trace.h"
#include "mora/db/db_user.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_gfn.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_plnfile.h"
#include "mora/uc/uc_plnprof.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/common/morafile.h"
#include "ui/common/moralog.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/plan_editor/mrxgipen.h"
#include "ui/plan_editor/mrxgipld.h"
#include "ui/plan_editor/mrxgiple.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/requests/gi_rbcat.h"

using mrxcv::MoraErrorBox;

namespace {

// Lets the user edit a plan's header fields and its list of entries, then catalogs, builds or
// sends the result. The caller's pln_summary is worked on directly: entry actions change its list
// at once, while the header fields reach it through get_plan_data, which OK and the profile button
// run first. After a change to the list, refresh_list rebuilds the rows and finds the selection
// again by id. Which actions are open follows from disableFlags_ and the check boxes. OK checks
// the fields and the recursion before anything is written, and a refusal or failure leaves the
// dialog up.
constexpr unsigned kPlnOk = 4001;
constexpr int kYes = 6;
constexpr unsigned kTitlePlan = 7000;
constexpr unsigned kTitleDefine = 7038, kTitleUpdate = 7315, kTitleDetails = 7037;
constexpr unsigned kIdsBadName = 3161, kIdsCreateProfile = 3064,
                   kIdsProfileExists = 3400, kIdsProfileProgress = 3472, kIdsProfileFailed = 3308,
                   kIdsNoEntries = 7654, kIdsDayRecursion = 8760, kIdsIntervalRecursion = 7610,
                   kIdsEntryExists = 3412, kIdsNotBuilt = 3413, kIdsCreateLocal = 7029, kIdsOverwrite = 7009,
                   kIdsNoOverwriteRight = 7005, kIdsBuildProgress = 3473, kIdsLocalFailed = 7006,
                   kIdsCatalogFailed = 3176, kIdsWriteErrors = 7008,
                   kIdsServerFailed = 7010, kIdsCannotUp = 7255, kIdsCannotDown = 7256;
constexpr unsigned kEntryDefine = 1302, kEntryDisplay = 1304, kTitleAdd = 7250, kTitleChange = 7251,
                   kTitleCopy = 7252, kTitleView = 7254;
constexpr unsigned kTxtName = 6160, kTxtDescription = 6161, kTxtKey = 6241, kTxtEntries = 6284,
                   kTxtSeverity = 6376, kTxtView = 4158;
// Bits of disableFlags_, which must both be clear for the actions to be open: 1 stands while the
// name is empty, 4 until the list has been filled once.
constexpr uint16_t kFlagNoName = 1, kFlagNotFilled = 4;
constexpr uint16_t kRcEntryExists = 20560, kRcReservedToken = 20515, kRcLocalExists = 20562;
constexpr unsigned kPlnNameChars = 64, kPlnDescriptionChars = 242;
constexpr uint16_t kSevere = 12;
constexpr uint8_t kDisconnected = 7;
constexpr size_t kDependentsLen = sizeof(pln_cond_req);

const choice_item kSeverities[] = {{7310, 0, nullptr}, {7311, 4, nullptr}, {7312, 8, nullptr},
                                   {7313, 12, nullptr}, {7314, 16, nullptr}};

// The help tables: the editable modes', the update's (no boxes) and the
// display mode's.
HELP_TABLE_ENTRY kHelpEdit[] = {{4222, 8761}, {4075, 8762}, {5522, 8763}, {5579, 8764}, {6002, 8765},
                                {6003, 8765}, {6004, 8765}, {5587, 8766}, {4069, 8767}, {4077, 8768},
                                {4079, 8769}, {4104, 8770}, {4438, 8771}, {4439, 8771}, {4047, 8772},
                                {5580, 8773}, {5583, 8774}, {4234, 8775}, {4001, 8776}, {2, 76},
                                {4008, 1301}};
HELP_TABLE_ENTRY kHelpUpdate[] = {{4222, 8761}, {4075, 8762}, {5522, 8763}, {5579, 8764}, {6002, 8765},
                                  {6003, 8765}, {6004, 8765}, {5587, 8766}, {4104, 8770}, {4438, 8771},
                                  {4439, 8771}, {4047, 8772}, {5580, 8773}, {5583, 8774}, {4234, 8775},
                                  {4001, 8776}, {2, 76},       {4008, 1301}};
HELP_TABLE_ENTRY kPlnHelpDisplay[] = {{4222, 8761}, {4075, 8762}, {5522, 8763}, {5579, 8764},
                                   {6002, 8765}, {6003, 8765}, {6004, 8765}, {5587, 8766},
                                   {5581, 8777}, {4234, 8775}, {4008, 1303}};

// N comes from the array's type, so a help table that gains a row is passed with its new size. It
// needs the array itself; a pointer would not compile.
template <size_t N>
unsigned short count(const HELP_TABLE_ENTRY (&)[N]) {
  return static_cast<unsigned short>(N);
}

bool usable(Control* c) { return c != nullptr && OS_IS_GREYED(c) == 0; }
// A greyed box counts as off although it keeps its check mark. That lets disable_actions close
// everything without losing what the user had checked.
bool on(CheckBox* box) { return usable(box) && box->isChecked() != 0; }

bool ask(Window* parent, unsigned message) { return MoraQuestionBox(parent, kTitlePlan, message).Reply() == kYes; }

// The length is bounded by the field, so an id that fills it without a NUL is still read
// correctly.
std::string id_of(const pln_block& b) { return std::string(b.id, strnlen(b.id, sizeof b.id)); }

bool date_set(const mrx_date& d) { return d.year != 0 || d.month != 0 || d.day != 0; }

// Tells whether the entry with this id is among the dependents. The count is capped at
// UC_MAX_COND_REQ and the names are read to at most 16 characters.
bool lists(const pln_cond_req& dependents, const std::string& id) {
  const uint16_t n = std::min<uint16_t>(dependents.number, UC_MAX_COND_REQ);
  for (uint16_t i = 0; i < n; ++i)
    if (id == std::string(dependents.id_names[i], strnlen(dependents.id_names[i], 16))) return true;
  return false;
}

// Compares two names in the start data, up to a NUL or 64 characters; equal names mean that server
// and workstation are one machine.
bool on_server_machine() {
  const char* start = reinterpret_cast<const char*>(tws->start_api_data);
  return std::strncmp(start + RB_ON_SERVER, start + RB_ON_TARGET, 64) == 0;
}

// The plan file that the catalog part records for this file system (file
// system 0's when that one is empty), its tokens replaced with this
// workstation's values: the server records "$(REPOSITORY)/<name>", which on
// the server's own machine names the file it keeps. Empty when a token
// stays unknown.
std::string recorded_file(const cat_entry& cat) {
  const uint16_t fs = gi_get_filesys(tws);
  // A file system number past the end of the table reads slot 0 instead of running beyond it.
  const char* own = cat.local_names[fs < std::size(cat.local_names) ? fs : 0];
  char name[UC_NAME_MAX] = {};
  co::bytes::field_put(name, co::bytes::field_get(own[0] != '\0' ? own : cat.local_names[0], sizeof name - 1));
  auto length = static_cast<uint16_t>(std::strlen(name));
  if (co_find_token(tws, name, length) == nullptr) return name;
  // Elements of uint64_t give the buffer a suitable alignment for the token list, and the + 1
  // makes up for the division rounding down: 20 bytes would give 2 + 1 elements, that is 24 bytes.
  std::vector<uint64_t> room(UC_TOKEN_LIST_LEN / sizeof(uint64_t) + 1);
  auto* tokens = reinterpret_cast<CO_TOKEN_LIST*>(room.data());
  uint16_t done = 0;
  GiHandOffRoad road(tws);
  if (build_tokens(tws, tws->session_handle, tokens) != 0 ||
      co_subst_tokens(tws, name, &length, UC_NAME_MAX - 1, &done, tokens) != 0)
    return "";
  // The limit of UC_NAME_MAX - 1 passed to the substitution leaves room for this NUL.
  name[length] = '\0';
  return co_find_token(tws, name, length) == nullptr ? name : "";
}

ProgressSteps plan_steps;  // over the indicator of the call under way

}  // namespace

// ---- progress and messages ------------------------------------------------------

void gi_plan_progress_step(void*, uint32_t, uint16_t value) { plan_steps.step(value); }

// The step callback ignores its first two arguments and reaches the indicator through this one
// shared object, so two library calls cannot report to separate indicators at the same time.
ProgressSteps& gi_plan_steps() { return plan_steps; }

// ---- construction ---------------------------------------------------------------

PlanDlg::PlanDlg(Window* parent, pln_summary* plan, DialogMode mode, const char* import_file, int open_mode)
    : MoraDlg(parent, mode == kDisplayMode ? kDisplayId : kDefineId,
              static_cast<unsigned short>(mode == kDisplayMode ? kTitleDetails
                                          : mode == kPlanModify ? kTitleUpdate
                                                                : kTitleDefine),
              5001,
              mode == kDisplayMode   ? count(kPlnHelpDisplay)
              : mode == kPlanModify ? count(kHelpUpdate)
                                     : count(kHelpEdit),
              mode == kDisplayMode ? kPlnHelpDisplay : mode == kPlanModify ? kHelpUpdate : kHelpEdit,
              mode == kDisplayMode ? kButtonOk | kButtonHelp : kButtonOk | kButtonCancel | kButtonHelp, 0),
      plan_(plan),
      mode_(mode),
      importFile_(import_file),
      recursion_(plan->recursion_type),
      name_(this, ResID(kName), kFieldGlobalName, nullptr,
            mode == kDisplayMode || mode == kPlanModify ? kDisplayMode : mode),
      description_(this, ResID(kDescription), mode),
      key_(this, kKey, DropDownListCombo, mode),
      severity_(this, kSeverity, DropDownListCombo, mode),
      titleBar_(this, ResID(kTitleBar)),
      noRecursion_(this, ResID(kNoRecursion)),
      byDay_(this, ResID(kByDay)),
      byInterval_(this, ResID(kByInterval)) {
  UI_TRACE("PlanDlg constructor");
  if (mode_ == kPlanCreate) plan_->entry_count = 0;
  for (unsigned i = 0; i < 5; ++i) labels_.push_back(std::make_unique<FixedText>(this, ResID(4020 + i)));
  if (!editable()) {
    entryButtons_.push_back(std::make_unique<PushButton>(this, ResID(kView)));
  } else {
    build_ = std::make_unique<CheckBox>(this, ResID(kBuild));
    catalog_ = std::make_unique<CheckBox>(this, ResID(kCatalog));
    send_ = std::make_unique<CheckBox>(this, ResID(kSend));
    // This order fixes the indexes used elsewhere: 0 Add, 1 Up, 2 Down, 3 Delete, 4 Change, 5
    // Copy. The texts in place() follow it. In display mode index 0 is View, so code that uses an
    // index must know the mode.
    for (unsigned id : {kAdd, kUp, kDown, kDelete, kChange, kCopy})
      entryButtons_.push_back(std::make_unique<PushButton>(this, ResID(id)));
  }
  // Creates list_ and entries_ and places the controls, so the rows and titles below can be set
  // only after it.
  _build();
  char dotted[DC_GLOB_TEXT_LEN + 1] = {};
  co_glob_to_dot(tws, dotted, &plan_->cat.glob);
  name_.edit()->SetText(dotted);
  // save_plan compares the name with this to refuse building a copy under its source's name. With
  // open mode 2 it is empty, so a filled-in name does not match it.
  initialName_ = open_mode == 2 ? "" : dotted;
  description_.SetText(std::string(plan_->cat.description, strnlen(plan_->cat.description, kPlnDescriptionChars)).c_str());
  if (editable()) {
    // An imported plan starts with Build off; grey_send_check then lets Send rest on the imported
    // file instead of on a build.
    build_->SetChecked(importFile_ == nullptr ? 1 : 0);
    catalog_->SetChecked(1);
    send_->SetChecked(1);
    // The boxes exist in update mode too, since it is editable, but stay hidden: OK goes through
    // update_plan there, which does not read them.
    if (mode_ == kPlanModify)
      for (CheckBox* b : {build_.get(), catalog_.get(), send_.get()}) b->Hide();
  }
  keys_.load(this, true);
  keys_.fill(key_, plan_->cat.dak_mask, mode_ == kPlanCreate, false);
  severities_ = std::make_unique<ChoiceListBox>(nullptr, &severity_, kSeverities,
                                                static_cast<short>(std::size(kSeverities)), kPlanFunctionNameLen);
  severities_->SetChoice(mode_ == kPlanCreate ? kSevere : plan_->term_errlevel);
  list_->SetContents(entries_.get());
  entries_->SetTitleBar(this, &titleBar_);
  int column = 0;
  for (unsigned t : {7031u, 7032u, 7033u, 7034u}) entries_->SetColumnTitle(column++, t);
  // The first fill clears flag 4: the actions are then enabled unless the
  // name is empty, which disables them from the start.
  disableFlags_ = kFlagNotFilled | (dotted[0] == '\0' ? kFlagNoName : 0);
  // Starting on the last entry means that an entry added right after opening goes to the end of
  // the list.
  if (plan_->list_block.last != nullptr) selectedId_ = id_of(uc_entry_of(plan_->list_block.last).block);
  if (dotted[0] == '\0') disable_actions();
  refresh_list();
  for (Control* c : std::initializer_list<Control*>{name_.edit(), &description_, &severity_})
    c->_setEnterButton(_okButton());
  if (editable())
    for (CheckBox* b : {build_.get(), catalog_.get(), send_.get()}) b->_setEnterButton(_okButton());
  _setFocusControl(list_->GetContainer());
}

PlanDlg::~PlanDlg() {
  UI_TRACE("PlanDlg destructor");
  // The list lets go of the rows before the creator frees the plan.
  list_->SetContents(nullptr);
  entries_->Clear();
}

void PlanDlg::_build() {
  UI_TRACE("PlanDlg::_build");
  list_ = std::make_unique<SingleSelMultiColumnListBox>(this, ResID(kList));
  entries_ = std::make_unique<SubrequestsEntries>(this);
  place();
}

void PlanDlg::place() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const auto put = [&](auto& control, int column, int row, int columns, int rows, unsigned text) {
    control._setPositionAndStyle(g, column, row, columns, rows, ResID(text), none);
  };
  // Row and text of the labels, paired by index with the controls 4020 to 4024 that the
  // constructor made. A change to one list needs the same change in the other.
  const std::pair<int, unsigned> label_rows[] = {
      {2, kTxtName}, {3, kTxtDescription}, {4, kTxtKey}, {6, kTxtEntries}, {17, kTxtSeverity}};
  for (size_t i = 0; i < labels_.size(); ++i) put(*labels_[i], 2, label_rows[i].first, 2, 1, label_rows[i].second);
  put(name_, 4, 2, 6, 1, 0);
  put(description_, 4, 3, 6, 1, 0);
  key_._setPositionAndStyle(g, 4, 4, 6, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  severity_._setPositionAndStyle(g, 4, 17, 6, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  put(titleBar_, 2, 7, 6, 1, 0);
  put(*list_, 2, 8, 6, 6, kList);
  list_->GetContainer()->_layer()->setMinimumSize(corbel::Size{560, 200});
  noRecursion_._setPositionAndStyle(g, 2, 15, 2, 1, ResID(0), none);
  byDay_._setPositionAndStyle(g, 4, 15, 2, 1, ResID(0), none);
  byInterval_._setPositionAndStyle(g, 6, 15, 2, 1, ResID(0), none);
  noRecursion_.SetText("No recursion");
  byDay_.SetText("Recursion by day");
  byInterval_.SetText("Recursion by interval");
  if (editable()) {
    const std::pair<CheckBox*, const char*> boxes[] = {
        {build_.get(), "Build"}, {catalog_.get(), "Catalog"}, {send_.get(), "Send to server"}};
    int column = 2;
    for (const auto& [box, text] : boxes) {
      put(*box, column, 19, 2, 1, 0);
      box->SetText(text);
      column += 2;
    }
    const char* texts[] = {"&Add", "&Up", "&Down", "Delete", "Change...", "Copy..."};
    for (size_t i = 0; i < entryButtons_.size(); ++i) {
      put(*entryButtons_[i], 9, 8 + static_cast<int>(i), 1, 1, 0);
      entryButtons_[i]->SetText(texts[i]);
    }
  } else {
    put(*entryButtons_[0], 9, 9, 1, 1, kTxtView);
  }
  // The result may be null, so profile_ is tested before each use.
  profile_ = _addPushButton(ResID(kProfile), 1, 0);
  if (profile_ != nullptr) profile_->SetText("&Profile...");
  const corbel::Size cell = g->defaultCellSize();
  // Column 10 and row 20 lie just past the last controls, the buttons in column 9 and the boxes in
  // row 19, and add a margin of one cell.
  g->setColumnWidth(10, cell.width).setRowHeight(20, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  name_._migrate(canvas, at);
  description_._migrate(canvas, at);
  key_._migrate(canvas, at);
  severity_._migrate(canvas, at);
  titleBar_._migrate(canvas, at);
  list_->_migrate(canvas, at);
  for (RadioButton* r : {&noRecursion_, &byDay_, &byInterval_}) r->_migrate(canvas, at, 1);
  if (editable())
    for (CheckBox* b : {build_.get(), catalog_.get(), send_.get()}) b->_migrate(canvas, at, 1);
  for (auto& b : entryButtons_) b->_migrate(canvas, at, 1);
  _tidyUp();
  // get_plan_data reads both fields with these same limits, so a text that fits the field is read
  // back whole.
  name_.edit()->SetTextLimit(kPlnNameChars);
  description_.SetTextLimit(kPlnDescriptionChars);
  set_recursion(recursion_);
  if (!editable())
    for (RadioButton* r : {&noRecursion_, &byDay_, &byInterval_}) r->Disable();
}

// Keeps recursion_ and the three buttons in step. Each button is set explicitly, so exactly one is
// on for the types 0 (none), 1 (by day) and 2 (by interval).
void PlanDlg::set_recursion(uint16_t type) {
  recursion_ = type;
  noRecursion_.SetState(type == 0 ? 1 : 0);
  byDay_.SetState(type == 1 ? 1 : 0);
  byInterval_.SetState(type == 2 ? 1 : 0);
}

// ---- enabling -------------------------------------------------------------------

void PlanDlg::change_flags(uint16_t set, uint16_t clear) {
  const uint16_t before = disableFlags_;
  disableFlags_ = static_cast<uint16_t>((disableFlags_ | set) & ~clear);
  if (before == 0 && disableFlags_ != 0) disable_actions();
  if (before != 0 && disableFlags_ == 0) enable_actions();
}

void PlanDlg::disable_actions() {
  if (!editable()) return;
  if (mode_ == kPlanModify) {
    _okButton()->Disable();
    return;
  }
  catalog_->Disable();
  build_->Disable();
  if (profile_ != nullptr) profile_->Disable();
  // Must follow the Disable calls: it reads both boxes as off because they are greyed, and so
  // disables Send and OK as well.
  grey_send_check();
}

void PlanDlg::enable_actions() {
  if (!editable()) return;
  if (mode_ == kPlanModify) {
    _okButton()->Enable();
    return;
  }
  catalog_->Enable();
  build_->Enable();
  if (profile_ != nullptr) profile_->Enable();
  grey_send_check();
}

void PlanDlg::grey_send_check() {
  if (!editable() || mode_ == kPlanModify) return;
  // Send needs Catalog together with something to send, either a build or the imported file.
  if (on(catalog_.get()) && (on(build_.get()) || importFile_ != nullptr)) {
    send_->Enable();
  } else {
    send_->Disable();
    // The mark goes only when a box is really unchecked. If both are checked but merely greyed, as
    // when the name is emptied, Send keeps its mark and has it again once a name is typed.
    if (build_->isChecked() == 0 || catalog_->isChecked() == 0) send_->SetChecked(0);
  }
  on(catalog_.get()) || on(build_.get()) ? _okButton()->Enable() : _okButton()->Disable();
}

void PlanDlg::refresh_list() {
  entries_->DisableUpdates();
  entries_->Clear();
  int row = 0, selected = -1;
  for (DC_LIST_ELEMENT* e = plan_->list_block.first; e != nullptr; e = e->next, ++row) {
    entries_->AddItem(e->data);
    // The selection is matched by id because a record may have moved to another element, or been
    // deleted, since the last fill. An id that is not found selects no row.
    if (!selectedId_.empty() && id_of(uc_entry_of(e).block) == selectedId_) selected = row;
  }
  if (selected >= 0) entries_->SelectItem(selected, 1);
  entries_->EnableUpdates();
  list_->Show(0);
  // Matters on the first fill only; later the bit is already clear and change_flags does nothing.
  if (editable()) change_flags(0, kFlagNotFilled);
  set_list_buttons();
}

void PlanDlg::set_list_buttons() {
  DC_LIST_ELEMENT* e = selected_element();
  // In the editable modes Add stays enabled without a selection, so an empty plan can get its
  // first entry. View in display mode has the same index but does need a selected row.
  for (auto& b : entryButtons_)
    if (b.get() != entryButtons_[0].get() || !editable()) e != nullptr ? b->Enable() : b->Disable();
  if (e == nullptr || !editable()) return;
  // On the last entry Down is disabled and the focus goes to Add. An only entry is both first and
  // last, so Up is disabled too.
  if (e->next == nullptr) {
    entryButtons_[2]->Disable();
    entryButtons_[0]->SetFocus();
  }
  if (e->prev == nullptr) entryButtons_[1]->Disable();
}

int PlanDlg::is_plan_data(const pln_summary*) const { return entries_->GetCount() > 0 ? 1 : 0; }

std::string PlanDlg::selected_entry_id() const {
  DC_LIST_ELEMENT* e = selected_element();
  return e != nullptr ? id_of(uc_entry_of(e).block) : std::string();
}

DC_LIST_ELEMENT* PlanDlg::selected_element() const {
  auto* item = static_cast<pln_entry_info*>(entries_->GetFirstSelected());
  if (item == nullptr) return nullptr;
  // The list returns the record, while adding, moving and deleting work on the element that holds
  // it. The search compares addresses, not ids, and gives null when no row is selected.
  for (DC_LIST_ELEMENT* e = plan_->list_block.first; e != nullptr; e = e->next)
    if (e->data == item) return e;
  return nullptr;
}

// ---- the plan's fields ------------------------------------------------------------

uint16_t PlanDlg::get_plan_data() {
  UI_TRACE("PlanDlg::get_plan_data");
  const std::string description = gi_text_of(description_, kPlnDescriptionChars);
  // Cleared in full first, so a shorter description leaves no tail of the former one.
  std::memset(plan_->cat.description, 0, sizeof plan_->cat.description);
  std::memcpy(plan_->cat.description, description.data(), description.size());
  const std::string name = gi_text_of(*name_.edit(), kPlnNameChars);
  co_dot_to_glob(tws, &plan_->cat.glob, name.c_str());
  // Without a connection there is no session to check against, so the check flag and the session
  // handle are left out.
  const uint16_t rc =
      tws->connection_state == kDisconnected
          ? uc_build_gfn(tws, name.c_str(), UC_PLN_CLASS, reinterpret_cast<cat_entry_key*>(&plan_->cat), UC_GFN_DATA,
                         nullptr)
          : uc_build_gfn(tws, name.c_str(), UC_PLN_CLASS, reinterpret_cast<cat_entry_key*>(&plan_->cat),
                         UC_GFN_DATA | UC_GFN_CHECK, tws->session_handle);
  // At this point the description and the glob are already in plan_; key, severity and recursion
  // are stored only once the name is accepted.
  if (rc != 0) {
    MoraErrorBox(this, kTitlePlan, bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsBadName));
    name_.edit()->SetFocus();
    return rc;
  }
  const int index = key_.GetCurrentIndex();
  plan_->cat.dak_mask = keys_.mask_at(index, 0);
  plan_->term_errlevel = static_cast<uint16_t>(severities_->GetChoice());
  plan_->recursion_type = recursion_;
  return 0;
}

// ---- events ---------------------------------------------------------------------

void PlanDlg::EditChange(ControlEvt event) {
  if (editable()) {
    // The event is not examined: the name is read whichever field changed. An edit elsewhere only
    // repeats the state the flag already has.
    const bool empty = gi_text_of(*name_.edit(), kPlnNameChars).empty();
    change_flags(empty ? kFlagNoName : 0, empty ? 0 : kFlagNoName);
  }
  MoraDlg::EditChange(event);
}

void PlanDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("PlanDlg::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  switch (id) {
    case kBuild:
    case kCatalog:
    case kSend: grey_send_check(); return;
    case kNoRecursion:
    case kByDay:
    // The type is the distance from kNoRecursion, so the three ids must stay consecutive in this
    // order; kByInterval gives 2.
    case kByInterval: set_recursion(static_cast<uint16_t>(id - kNoRecursion)); return;
    case kAdd: add_entry(); return;
    case kChange: change_entry(); return;
    case kCopy: copy_entry(); return;
    case kView: view_entry(); return;
    case kDelete: delete_entry(); return;
    case kUp:
    case kDown: move_entry(id == kUp); return;
    case kProfile: write_profile(); return;
    case kPlnOk:
      // False skips the base class handler below, so the user can correct the fields and press OK
      // again.
      if (!ok()) return;
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

// ---- the entries ----------------------------------------------------------------

bool PlanDlg::open_entry_dialog(unsigned dialog_id, unsigned title, pln_entry_info* entry, DialogMode mode) {
  PlanEntryDlg dialog(this, dialog_id, title, entry, recursion_, timeReference_, mode);
  dialog.Show(0);
  // Display mode answers false even when OK ended the dialog, so a caller adds a record only after
  // a confirmed edit.
  return mode != kDisplayMode && dialog.GetResult() == static_cast<int>(kPlnOk);
}

void PlanDlg::add_entry() {
  // The new entry goes after this one, or at the end of the list when nothing is selected.
  DC_LIST_ELEMENT* after = selected_element();
  auto* record = static_cast<pln_entry_info*>(co_malloc(tws, sizeof(pln_entry_info), CO_TSKMEM, "plan_entry"));
  if (record == nullptr) return;
  std::memset(record, 0, sizeof *record);
  if (open_entry_dialog(kEntryDefine, kTitleAdd, record, kPlanCreate) &&
      co_add_element(tws, &plan_->list_block, after != nullptr ? after : plan_->list_block.last, record,
                     sizeof *record, CO_LIST_AFTER) == 0) {
    ++plan_->entry_count;
    selectedId_ = id_of(record->block);
  }
  // Runs for confirmed and cancelled entries alike, and must stay behind the last read of record,
  // the one that sets selectedId_.
  co_free_int(tws, record, "plan_entry");
  refresh_list();
}

void PlanDlg::change_entry() {
  DC_LIST_ELEMENT* e = selected_element();
  if (e == nullptr) return;
  timeReference_ = uc_entry_of(e).block.time_zone;
  // The dialog gets the list's own record, so there is nothing to add afterwards and its answer is
  // not needed.
  open_entry_dialog(kEntryDefine, kTitleChange, &uc_entry_of(e), kPlanModify);
  refresh_list();
}

void PlanDlg::copy_entry() {
  DC_LIST_ELEMENT* e = selected_element();
  if (e == nullptr) return;
  auto copy = std::make_unique<pln_entry_info>(uc_entry_of(e));
  // The copy starts without dependents: those listed here have conditions that name the source's
  // id, not the copy's.
  std::memset(&copy->block.cond_req, 0, kDependentsLen);
  timeReference_ = copy->block.time_zone;
  if (open_entry_dialog(kEntryDefine, kTitleCopy, copy.get(), kPlanCopy) &&
      co_add_element(tws, &plan_->list_block, e, copy.get(), sizeof *copy, CO_LIST_AFTER) == 0) {
    ++plan_->entry_count;
    selectedId_ = id_of(copy->block);
  }
  refresh_list();
}

void PlanDlg::view_entry() {
  DC_LIST_ELEMENT* e = selected_element();
  if (e == nullptr) return;
  timeReference_ = uc_entry_of(e).block.time_zone;
  open_entry_dialog(kEntryDisplay, kTitleView, &uc_entry_of(e), kDisplayMode);
}

namespace {

// An entry's vector buffer is its own: the list's delete frees the element
// alone.
void free_entry_vector(DC_LIST_ELEMENT* e) {
  pln_entry_info& entry = uc_entry_of(e);
  if (entry.vector != nullptr) co_free_int(tws, entry.vector, "delete_entry");
  entry.vector = nullptr;
}

}  // namespace

void PlanDlg::delete_entry() {
  DC_LIST_ELEMENT* e = selected_element();
  if (e == nullptr) return;
  const std::string id = id_of(uc_entry_of(e).block);
  // Starting with the entry's own id puts it first in the prompt and keeps it out of related, even
  // if the conditions lead back to it.
  std::vector<std::string> ids{id};
  std::vector<DC_LIST_ELEMENT*> related;
  get_related_ples(plan_->list_block, uc_entry_of(e).block, ids, related);
  DelPLEListDlg confirm(this, ids);
  confirm.Show(0);
  if (confirm.GetResult() != static_cast<int>(kPlnOk)) return;
  for (DC_LIST_ELEMENT* r : related) {
    // The pointer to the vector lies in the element's record, so it has to be freed while the
    // element still exists.
    free_entry_vector(r);
    co_delete_elem(tws, &plan_->list_block, r);
    --plan_->entry_count;
  }
  refresh_list();
  e = uc_find_entry(tws, plan_->list_block, id.c_str());
  if (e == nullptr) return;
  // Chosen while e is still linked: the next entry, else the previous one, else none. In a list of
  // A, B and C without conditions, deleting A or C selects B.
  selectedId_ = e->next != nullptr ? id_of(uc_entry_of(e->next).block)
                : e->prev != nullptr ? id_of(uc_entry_of(e->prev).block)
                                     : "";
  free_entry_vector(e);
  co_delete_elem(tws, &plan_->list_block, e);
  --plan_->entry_count;
  refresh_list();
}

void PlanDlg::move_entry(bool up) {
  DC_LIST_ELEMENT* e = selected_element();
  // Null at the end of the list in the chosen direction, where the move is simply ignored.
  DC_LIST_ELEMENT* other = e == nullptr ? nullptr : up ? e->prev : e->next;
  if (other == nullptr) return;
  const pln_block& self = uc_entry_of(e).block;
  const pln_block& neighbour = uc_entry_of(other).block;
  // The entry a condition names stays before the entry whose condition it is.
  if (up ? lists(neighbour.cond_req, id_of(self)) : lists(self.cond_req, id_of(neighbour))) {
    MoraErrorBox(this, kTitlePlan, up ? kIdsCannotUp : kIdsCannotDown);
    return;
  }
  selectedId_ = id_of(self);
  // The records change places and the links stay as they are. Afterwards e holds the neighbour's
  // record, which is why the selection is kept as an id, taken above.
  std::swap(e->data, other->data);
  refresh_list();
}

// ---- Profile... -----------------------------------------------------------------

bool PlanDlg::choose_file(unsigned title, unsigned question, char* name, bool focus_on_decline) {
  LocalFilename checker;
  FindFileWnd dialog(this, 0, title, kTitlePlan, nullptr, &checker);
  dialog.Show(0);
  if (dialog.Result() != kPlnOk) return false;
  // The return value is 0 or the number of the message to show.
  if (const uint32_t refused = checker.GetFileName(name); refused != 0) {
    MoraErrorBox(this, kTitlePlan, refused);
    return false;
  }
  if (checker.FileExists() == 0 || ask(this, question)) return true;
  if (focus_on_decline) name_.edit()->SetFocus();
  return false;
}

void PlanDlg::write_profile() {
  UI_TRACE("PlanDlg::write_profile");
  // The profile is written from plan_, so the fields must be stored first; a bad name stops here,
  // before a file is asked for.
  if (get_plan_data() != 0) return;
  char name[FILENAME_CHARS] = {};
  if (!choose_file(kIdsCreateProfile, kIdsProfileExists, name, false)) return;
  uint16_t rc = 0;
  {
    // The block ends the progress object and the GiHandOffRoad before an error box can open.
    // build_local and store_at_server are arranged the same way.
    PlanProgress progress(this, kIdsProfileProgress);
    GiHandOffRoad road(tws);
    rc = uc_write_pln_prof(tws, name, plan_, gi_plan_progress_step, 0, 100,
                           tws->connection_state == kDisconnected ? nullptr : tws->session_handle);
  }
  if (rc != 0) MoraErrorBox(this, kTitlePlan, uc_readwrite_message(rc, kIdsProfileFailed));
}

// ---- OK -------------------------------------------------------------------------

bool PlanDlg::ok() {
  UI_TRACE("PlanDlg::ok");
  if (!editable()) return true;
  if (get_plan_data() != 0) return false;
  // Tests the count and not the list, so add, copy and delete must adjust entry_count with each
  // element they add or remove.
  if (plan_->entry_count == 0) {
    MoraErrorBox(this, kTitlePlan, kIdsNoEntries);
    entryButtons_[0]->SetFocus();
    return false;
  }
  return mode_ == kPlanModify ? update_plan() : save_plan();
}

// Refused entries leave every entry as it was; accepted ones lose their
// dates under a recursion by day.
bool PlanDlg::recursion_check() {
  if (recursion_ == 0) return true;
  mrx_date today{};
  mrx_time now{};
  co_date_time(tws, &today, &now);
  const auto is_today = [&](const mrx_date& d) {
    return d.year == today.year && d.month == today.month && d.day == today.day;
  };
  // Entries to change are collected first and changed after the loop, so a refusal at the third
  // entry leaves the dates of the first two in place.
  std::vector<pln_block*> clear;
  for (DC_LIST_ELEMENT* e = plan_->list_block.first; e != nullptr; e = e->next) {
    pln_block& b = uc_entry_of(e).block;
    const mrx_date& before = b.exec_time_wnd.notbef.date;
    const mrx_date& after = b.exec_time_wnd.notaft.date;
    const bool dated = date_set(before) || date_set(after);
    // Recursion by interval accepts neither dates nor times. Only an hour of 0xFF passes as no
    // time; 0 is refused just as 14 is.
    if (recursion_ == 2 && (dated || b.exec_time_wnd.notbef.time.hour != 0xFF ||
                            b.exec_time_wnd.notaft.time.hour != 0xFF)) {
      MoraErrorBox(this, kTitlePlan, kIdsIntervalRecursion);
      return false;
    }
    if (recursion_ != 1 || !dated) continue;
    if (is_today(before) && is_today(after)) {
      MoraErrorBox(this, kTitlePlan, kIdsDayRecursion);
      return false;
    }
    clear.push_back(&b);
  }
  // Only the dates go. A not-before hour of 22 is still there afterwards.
  for (pln_block* b : clear) {
    b->exec_time_wnd.notbef.date = mrx_date{};
    b->exec_time_wnd.notaft.date = mrx_date{};
  }
  return true;
}

bool PlanDlg::update_plan() {
  if (!recursion_check()) return false;
  plan_->notbef = date_time{};
  // The hour that recursion_check accepts as no time. It has to follow the reset above, which
  // would overwrite it.
  plan_->notbef.time.hour = 0xFF;
  plan_->recursion_type = recursion_;
  return store_at_server(true);
}

bool PlanDlg::save_plan() {
  // A sum of the steps asked for: 4 catalog, 2 build, 1 send. Catalog and Build give 6, which
  // writes a local file and then the catalog entry; with Send it is 7, and the single server call
  // is made without asking for a local file.
  int action = on(catalog_.get()) ? 4 : 0;
  if (on(build_.get())) {
    action += 2;
    // The unchanged name is refused here only if Build is on; without it a clash shows up as
    // kRcEntryExists from the catalog write or in the server's answer.
    if (mode_ == kPlanCopy && gi_text_of(*name_.edit(), kPlnNameChars) == initialName_) {
      MoraErrorBox(this, kTitlePlan, kIdsEntryExists);
      return false;
    }
  } else if (is_plan_data(plan_) != 0 && !on(send_.get()) && !ask(this, kIdsNotBuilt)) {
    return false;
  }
  if (on(send_.get())) action += 1;
  // 5 is catalog and send without a build. If this machine is the server and the import is the
  // file the catalog part records, the catalog entry alone is written. Paths are compared as text,
  // so another spelling of the same path does not match and the plan is sent.
  if (action == 5 && importFile_ != nullptr && on_server_machine() && importFile_ == recorded_file(plan_->cat))
    action = 4;
  plan_->recursion_type = recursion_;
  // Every refusal comes before anything is built or written.
  if (!recursion_check()) return false;
  // Runs before the catalog is touched, so a cancelled or failed build ends OK without a catalog
  // entry.
  if ((action == 2 || action == 6) && !build_local()) return false;
  switch (action) {
    case 4:
    case 6: return write_catalog();
    // An imported plan file goes as the plan read from it: the library's
    // copy of a file unchanged patches change-file fields into it, and the
    // file would keep its old name where the editor gave it a new one.
    case 5: return importFile_ == nullptr || store_at_server(false);
    case 7: return store_at_server(false);
    // Reached with 0 and 2: nothing is left to do, as a build has already written its file above.
    default: return finish(0, false);
  }
}

bool PlanDlg::store_at_server(bool replace) {
  // Made before the write, so that what is logged during it can be counted afterwards. Logged
  // messages are shown even when the write returns 0, which still counts as success.
  LogCallbackDlg messages(this, kIdsWriteErrors, 0, nullptr);
  uint16_t rc = 0;
  {
    PlanProgress progress(this, kIdsBuildProgress);
    GiHandOffRoad road(tws);
    rc = uc_write_pln(tws, UC_ADD_ENTRY, tws->session_handle, plan_, replace ? 1 : 0, gi_plan_progress_step, 0, 100,
                      exists_cb, this);
  }
  // A refused replacement was told by exists_cb.
  bool shown = rc == UC_RC_FILE_EXISTS;
  if (messages.MessagesLogged() > 0) {
    messages.Show(0);
    shown = true;
  }
  return finish(rc, shown);
}

bool PlanDlg::build_local() {
  char name[FILENAME_CHARS] = {};
  if (!choose_file(kIdsCreateLocal, kIdsOverwrite, name, true)) return false;
  uint16_t rc = 0;
  {
    PlanProgress progress(this, kIdsBuildProgress);
    GiHandOffRoad road(tws);
    rc = uc_write_pln_local(tws, tws->session_handle, name, plan_, gi_plan_progress_step, 0, 100);
  }
  if (rc == 0) return true;
  MoraErrorBox(this, kTitlePlan, uc_readwrite_message(rc, kIdsLocalFailed));
  if (rc == kRcLocalExists) name_.edit()->SetFocus();
  return false;
}

bool PlanDlg::write_catalog() {
  const short rc = rbapi_write_cat(&plan_->cat, this, kTitlePlan, 0);
  if (rc == 0) return finish(0, false);
  // The unsigned form is the one compared with the kRc constants; the signed one goes to
  // bad_rc_get_IDS.
  const auto code = static_cast<uint16_t>(rc);
  MoraErrorBox(this, kTitlePlan, code == kRcEntryExists ? kIdsEntryExists : bad_rc_get_IDS(rc, kIdsCatalogFailed));
  focus_name_after(code);
  return false;
}

void PlanDlg::focus_name_after(uint16_t rc) {
  // Other catalog failures leave the focus alone, unlike finish, which moves it to the name on any
  // failure.
  if (rc == kRcEntryExists || rc == kRcReservedToken) name_.edit()->SetFocus();
}

// Turns a return code into OK's answer, where 0 lets the dialog end. shown keeps a failure already
// told by exists_cb or the message list from being reported twice; the focus goes to the name in
// both cases.
bool PlanDlg::finish(uint16_t rc, bool shown) {
  if (rc == 0) return true;
  if (!shown) MoraErrorBox(this, kTitlePlan, uc_readwrite_message(rc, kIdsServerFailed));
  name_.edit()->SetFocus();
  return false;
}

int PlanDlg::exists_cb(CO_CTX, void* window) {
  // The window must be the PlanDlg pointer that store_at_server passes along with this callback,
  // since a void* carries no type to check.
  return gi_overwrite_answer(static_cast<PlanDlg*>(window), kTitlePlan, kIdsNoOverwriteRight, kIdsOverwrite);
}
