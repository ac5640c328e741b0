// The plan-entry dialog (mrxgipen.h).
#include "ui/plan_editor/mrxgipen.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/cond.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/co/msg/uc.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_rights.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/common/morafile.h"
#include "ui/framework/gi_tws.h"
#include "ui/plan_editor/mrxgiple.h"
#include "ui/plan_editor/mrxgipln.h"
#include "ui/plan_editor/mrxgipce.h"
#include "ui/plan_editor/mrxgipeo.h"
#include "ui/plan_editor/mrxgipsr.h"
#include "ui/cmdialogs/mrxgigwf.h"
#include "ui/cmdialogs/mrxgipse.h"
#include "ui/listwindows/moralst.h"

using mrxcv::MoraErrorBox;

namespace {

namespace bytes = co::bytes;

// The id of the OK button. The sub-dialogs also return it from GetResult when they are accepted,
// and validate_options_data returns it for success, so one constant serves as event id, dialog
// result and return code.
constexpr unsigned kPenOk = 4001;
constexpr unsigned kPenConditionTooLong = 8784;
constexpr unsigned kPenTitle = 7001, kPenCatalog = 3115, kPenTargetsTitle = 3113;
constexpr unsigned kPenNoMemory = 3168, kPenSameTag = 7298, kPenBadId = 7667, kPenRetrieveGroup = 7607,
                   kPenOneRetrieveTarget = 7605, kPenNotSequential = 7203, kPenBadCondition = 7257,
                   kPenNoCoreqs = 7047;
constexpr unsigned kPenNone = 3001, kPenSpecificTime = 3467, kPenSelectText = 5593, kPenMoreText = 6286;
constexpr unsigned kPenSelectFile = 3065;
constexpr unsigned short kPenOneName = 1308, kPenSeveralNames = 1307, kPenCoreqView = 1309, kPenFileDialog = 1007;
// The id limit is one less than the 16-byte id field, so a typed id keeps its terminator. The
// condition field takes 256 characters, but its readers here ask for 255, which leaves the last
// byte of the stored condition zero.
constexpr int kPenIdChars = 15, kPenNameChars = 64, kPenFileChars = 255, kPenConditionChars = 256;
constexpr uint16_t kPenLastYear = 1993;
// Stored as the first destination when the user picked no target. load_targets reads it back like
// a name, so in Change it appears as a row and is stored again unchanged.
constexpr const char* kPenTargetList = "$(TARGETLIST)";
constexpr uint16_t kPenGroup = 0x40;

// The function list in code order: the labels of mrxgiple.h's names.
const choice_item kPenFunctions[] = {
    {7011, 0, nullptr},  {7012, 1, nullptr},  {7013, 2, nullptr},  {7014, 3, nullptr},  {7022, 4, nullptr},
    {7015, 5, nullptr},  {7016, 6, nullptr},  {7017, 7, nullptr},  {7018, 8, nullptr},  {7019, 9, nullptr},
    {7020, 10, nullptr}, {7021, 11, nullptr}, {7023, 12, nullptr}, {7024, 13, nullptr}, {7026, 14, nullptr},
    {7025, 15, nullptr}, {7027, 16, nullptr}, {7028, 17, nullptr}};
// The function code is the index into this table, into kPenRequests and into the combo box, so a
// new function needs a row at the same position in both tables. The assertions catch a missing
// row, not a misplaced one.
static_assert(std::size(kPenFunctions) == UC_PLN_FUNCTIONS);

// Request type and kind flags of each function.
struct PenRequest {
  // Goes to the block's request_type. Several functions share a type, so the type alone does not
  // identify the function.
  uint16_t type;
  // Goes into request_flags beside the window bit and tells apart functions of the same type: the
  // four rows of type 10 carry 1, 2, 0x80 and 0x40, and the two of type 8 carry 0 and 0x100.
  uint32_t flags;
};
const PenRequest kPenRequests[] = {{1, 0},     {1, 0},     {10, 1},     {10, 2}, {8, 0},  {13, 0},
                                   {2, 0},     {4, 0},     {65, 0},     {66, 0}, {3, 0},  {5, 0},
                                   {10, 0x80}, {10, 0x40}, {8, 0x100},  {5, 0x200}, {71, 0}, {14, 0}};
static_assert(std::size(kPenRequests) == UC_PLN_FUNCTIONS);

// The help of each mode: Add, Change, Copy, View.
#define KVX_PEN_HELP_COMMON {5589, 5919}, {5592, 5612}, {4133, 5613}, {5568, 5614}, {4381, 5590}, {5596, 5616}
#define KVX_PEN_HELP_EDIT {5593, 5615}, {5599, 5700}, {5591, 5667}, {5590, 5667}, {2, 76}
HELP_TABLE_ENTRY kPenHelpAdd[] = {KVX_PEN_HELP_COMMON, KVX_PEN_HELP_EDIT, {4001, 5628}, {4008, 7250}};
HELP_TABLE_ENTRY kPenHelpChange[] = {KVX_PEN_HELP_COMMON, KVX_PEN_HELP_EDIT, {5301, 5570}, {5302, 5571},
                                     {4001, 5617}, {4008, 7251}};
HELP_TABLE_ENTRY kPenHelpCopy[] = {KVX_PEN_HELP_COMMON, KVX_PEN_HELP_EDIT, {4001, 5668}, {4008, 7252}};
HELP_TABLE_ENTRY kPenHelpView[] = {KVX_PEN_HELP_COMMON, {5593, 5669}, {4001, 75}, {4008, 7254}};
#undef KVX_PEN_HELP_COMMON
#undef KVX_PEN_HELP_EDIT

// A help table with its row count. The base dialog takes the two as separate constructor
// arguments, so help_of is called once for each, and both calls must be given the same mode.
struct PenHelp {
  HELP_TABLE_ENTRY* table;
  unsigned short entries;
};
template <size_t N>
PenHelp pen_help(HELP_TABLE_ENTRY (&t)[N]) {
  // The count is deduced from the array itself, so rows can be added to a help table without a
  // number to keep in step.
  return {t, static_cast<unsigned short>(N)};
}
// Mode 1 is Change and 2 is Copy; Add (0) takes the default branch, as would a mode not listed
// here.
PenHelp help_of(DialogMode mode) {
  switch (mode) {
    case 1: return pen_help(kPenHelpChange);
    case 2: return pen_help(kPenHelpCopy);
    case kDisplayMode: return pen_help(kPenHelpView);
    default: return pen_help(kPenHelpAdd);
  }
}

// The schedule dialog's help, the Help row on the dialog of the call.
#define KVX_PEN_SCHEDULE_HELP                                                                                    \
  {4291, 5525}, {4290, 582}, {4020, 582}, {4015, 582}, {4017, 582}, {4016, 582}, {4018, 582}, {4366, 582},       \
      {4367, 582}, {4262, 582}, {4009, 582}, {4012, 582}, {4010, 582}, {4013, 582}, {4011, 582}, {4014, 582}, \
      {4001, 75}, {2, 76}
HELP_TABLE_ENTRY kPenNotBeforeHelp[] = {KVX_PEN_SCHEDULE_HELP, {4008, ScheduleWithNone::kNotBefore}};
HELP_TABLE_ENTRY kPenNotAfterHelp[] = {KVX_PEN_SCHEDULE_HELP, {4008, ScheduleWithNone::kNotAfter}};
#undef KVX_PEN_SCHEDULE_HELP
// ScheduleWithNone hands the literal 19 to its base class for either table: the 18 shared rows and
// the title's own Help row. A row added to the shared macro fails here until that literal is
// changed too.
static_assert(std::size(kPenNotBeforeHelp) == 19 && std::size(kPenNotAfterHelp) == 19);

bool pen_retrieve(int f) { return f == kPleRetrieve || f == kPleRetrieveFile; }
// The tests by range rely on the order of the function codes. A code inserted between the two ends
// is taken in without any change here, and set_targets_type and set_object_type then treat it as a
// transfer or file function.
bool pen_transfer(int f) { return (f >= kPleSend && f <= kPleRetrieve) || (f >= kPleRetrieveFile && f <= kPleExecuteFile); }
bool pen_file_function(int f) { return f >= kPleRetrieveFile && f <= kPleExecuteFile; }

// Reads at most 16 bytes, so an id that fills its field without a terminator is still read within
// bounds. Ids are compared through this function, which leaves out whatever follows the
// terminator.
std::string pen_id(const char* id) { return std::string(id, strnlen(id, 16)); }

// The text cut before its earliest ".REF.", ".UPD." or ".FIX.".
std::string uninstall_cut(const std::string& text) {
  // npos is the largest size_t, so a subtree that is absent never wins the minimum.
  // "A.B.REF.1.UPD.2" has ".REF." at 3 and ".UPD." at 9 and becomes "A.B"; "A.REF" has no closing
  // dot and stays whole.
  size_t at = std::string::npos;
  for (const char* subtree : {".REF.", ".UPD.", ".FIX."}) at = std::min(at, text.find(subtree));
  return at == std::string::npos ? text : text.substr(0, at);
}

// A schedule display's time as an entry stores it: "None" is a zero date
// and the hour X'FF'.
date_time stored_time(ScheduleDisplay& display) {
  const sched_time* t = display.GetSchedule(nullptr);
  if (display.isSpecial()) return date_time{{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}};
  return date_time{{t->year, t->month, t->day}, {t->hour, t->minute, t->second, 0}};
}

// An entry's time as a display shows it: "None" where the entry has no time.
sched_time shown_time(const date_time& d) {
  // The hour alone decides. An entry with a date but no hour is therefore shown as "None" as well,
  // which is why window_time compares with the loaded time before it stores what the display says.
  if (d.time.hour == CO_NO_HOUR) return sched_time{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  return sched_time{d.date.year, d.date.month, d.date.day, d.time.hour, d.time.minute, d.time.second, 0};
}

// The time a window display gives an entry. A loaded entry's display that
// still shows the loaded time gives the loaded time: a display cannot show
// a date without a time of day, nor midnight without a date, and storing
// what it shows would drop them.
date_time window_time(ScheduleDisplay& display, const date_time& loaded, bool loaded_entry) {
  const sched_time was = shown_time(loaded);
  // For example, a loaded date of 1995-03-01 without an hour is shown as "None". If the user
  // leaves it alone the comparison is equal and the date survives; stored_time would have returned
  // a zero date. In Add the caller passes false, so the display decides.
  if (loaded_entry && compare_sched(display.GetSchedule(nullptr), &was) == 0) return loaded;
  return stored_time(display);
}

// Both parts must be missing: a date without an hour still counts as a time, and set_window then
// keeps the window flag for it.
bool no_time(const date_time& d) { return d.date.year == 0 && d.time.hour == CO_NO_HOUR; }

// Every entry's dependents list, to be put back after a check that must
// record nothing.
std::vector<pln_cond_req> dependents_of(const DC_LIST& list) {
  // One record per entry in list order, without ids. restore_dependents puts them back by
  // position, so no entry may be added, removed or moved between the two calls.
  std::vector<pln_cond_req> out;
  for (DC_LIST_ELEMENT* e = list.first; e != nullptr; e = e->next) out.push_back(uc_entry_of(e).block.cond_req);
  return out;
}
void restore_dependents(const DC_LIST& list, const std::vector<pln_cond_req>& saved) {
  size_t i = 0;
  for (DC_LIST_ELEMENT* e = list.first; e != nullptr && i < saved.size(); e = e->next) uc_entry_of(e).block.cond_req = saved[i++];
}

// Empty global names (not zero bytes: a zeroed name has a token at 0).
void empty_globs(dc_glob* first, dc_glob* last) {
  for (dc_glob* g = first; g != last; ++g) co_init_glob(tws, g);
}

}  // namespace

// ---- the three small classes -----------------------------------------------------

FunctionCombo::FunctionCombo(PlanEntryDlg* owner, unsigned id, ComboStyle style, DialogMode mode)
    : MoraCombo(owner, id, style, mode), owner_(owner) {}

// Runs the steps of a function change, from the constructor as well as from the user's choice.
// Choosing the same function again returns early, since the steps would reset the options and
// replace the object text. The order matters: set_widgets_funct overrides in View the select
// button that set_object_type has just enabled, and grey_check reads the object text the earlier
// steps leave.
void FunctionCombo::ComboBoxSel() {
  const int index = GetCurrentIndex();
  if (index == last_) return;
  last_ = index;
  owner_->set_funct_defaults();
  owner_->set_object_type();
  owner_->set_targets_type();
  owner_->set_widgets_funct();
  owner_->grey_check();
}

// The dialog title also selects the help table, whose Help row carries the same id. `time` is both
// the starting value and the place of the answer; schedule() passes a local copy and shows it only
// after OK.
ScheduleWithNone::ScheduleWithNone(Window* parent, unsigned dialog_title, unsigned error_title, sched_time* time,
                                   uint16_t recursion)
    : ScheduleWithSpecial(parent, dialog_title, error_title, kPenNone, kPenSpecificTime, time, 19,
                          dialog_title == kNotAfter ? kPenNotAfterHelp : kPenNotBeforeHelp, nullptr, nullptr,
                          recursion == 1 ? 1 : 0) {
  date_.SetMinimumYear(kPenLastYear);
}

PlanEntryTargets::PlanEntryTargets() : ContentsList(UC_MAX_DEST, 0, 3, 0, 67, 35, 60) {}

void PlanEntryTargets::QueryItemText(TextOut& out, void* item, int column) {
  target_row_cell(out, static_cast<TRG_GRP_INFO*>(item), column);
}

// ---- construction ---------------------------------------------------------------------

PlanEntryDlg::PlanEntryDlg(PlanDlg* editor, unsigned dialog_id, unsigned title, pln_entry_info* record,
                           uint16_t recursion, uint16_t time_reference, DialogMode mode)
    : MoraDlg(editor, static_cast<unsigned short>(dialog_id), static_cast<unsigned short>(title), 5001,
              help_of(mode).entries, help_of(mode).table,
              mode == kDisplayMode ? kButtonOk | kButtonHelp : kButtonOk | kButtonCancel | kButtonHelp, 0),
      editor_(editor),
      caller_(record),
      mode_(mode),
      title_(title),
      dialogId_(dialog_id),
      selectionId_(dialog_id),
      recursion_(recursion),
      timeReference_(time_reference),
      id_(this, ResID(kId), 17, nullptr, mode == 0 || mode == 2 ? mode : kDisplayMode),
      function_(this, kFunction, DropDownListCombo, mode),
      options_(this, ResID(kOptions)),
      objectSelect_(this, ResID(kObjectSelect)),
      object_(this, ResID(kObject), kFieldGlobalName, nullptr, mode),
      targetList_(this, ResID(kTargets)),
      targetsSelect_(this, ResID(kTargetsSelect), mode),
      notBefore_(this, ResID(kNotBefore), kPenNone),
      notAfter_(this, ResID(kNotAfter), kPenNone),
      notBeforeSchedule_(this, ResID(kNotBeforeSchedule), mode),
      notAfterSchedule_(this, ResID(kNotAfterSchedule), mode),
      condition_(this, ResID(kCondition), mode),
      conditionEdit_(this, ResID(kConditionEdit), mode) {
  UI_TRACE("PlanEntryDlg constructor");
  // The index is fixed by use elsewhere: place() lays the labels out by it, set_object_type greys
  // label 2 with the object field, and the constructor greys label 7 with the condition of a first
  // entry.
  for (unsigned i = 0; i < 8; ++i) labels_.push_back(std::make_unique<FixedText>(this, ResID(4020 + i)));
  _build();
  targets_ = std::make_unique<TargetSequence>(UC_MAX_DEST, UC_MAX_DEST);
  if (targets_ == nullptr) {
    ErrConstruction(0x7001, kPenTitle, kPenNoMemory);
    return;
  }
  // The dialog works on this copy, and the caller's record is overwritten only at the end of ok(),
  // so Cancel leaves it as it was. The copy is shallow: work_.vector still points to the caller's
  // buffer until build_vector replaces it.
  work_ = *caller_;
  if (mode_ == 0) {
    work_.vector = nullptr;
  } else if (work_.vector != nullptr) {
    uint16_t len = 0;
    void* data = nullptr;
    // The item holds two 16-bit little-endian words, hence at least four bytes. When it is missing
    // or shorter, driver_ keeps its initial values. build_vector writes the same layout back.
    if (co_search_vector(tws, work_.vector, work_.block.vector_length, V_INST_DRV, &len, &data) == 0 &&
        data != nullptr && len >= 4) {
      driver_[0] = bytes::load16le(static_cast<uint8_t*>(data));
      driver_[1] = bytes::load16le(static_cast<uint8_t*>(data) + 2);
    }
  }
  const pln_summary& plan = *editor_->plan();
  // Only an Add whose record arrives without an id gets a generated one, made from the number of
  // entries. A Copy shows the id its record brought, and check_id refuses it if the plan already
  // has it.
  if (mode_ == 0 && work_.block.id[0] == '\0') {
    char id[16] = {};
    set_default_id(tws, plan.entry_count, id);
    bytes::field_put(work_.block.id, sizeof work_.block.id, bytes::field_get(id, 6));
  }
  id_.edit()->SetTextLimit(kPenIdChars);
  id_.edit()->SetText(pen_id(work_.block.id).c_str());
  id_.edit()->SetFocus();
  // With recursion_ 2 the two schedule buttons are enabled in Change only; with the other values
  // they are enabled whatever the mode.
  const bool schedulable = recursion_ != 2 || mode_ == 1;
  gi_enable(notBeforeSchedule_, schedulable);
  gi_enable(notAfterSchedule_, schedulable);
  condition_.SetTextLimit(kPenConditionChars);
  condition_.SetText(std::string(work_.block.condition, strnlen(work_.block.condition, 256)).c_str());
  sched_time before = shown_time(work_.block.exec_time_wnd.notbef), after = shown_time(work_.block.exec_time_wnd.notaft);
  notBefore_.SetSchedule(&before, recursion_ == 1 ? 1 : 0, 0);
  notAfter_.SetSchedule(&after, recursion_ == 1 ? 1 : 0, 0);
  // A condition can name earlier entries only, so the first entry of the plan has nothing to refer
  // to and its condition controls are switched off.
  if (first_entry()) {
    labels_[7]->Disable();
    condition_.Disable();
    conditionEdit_.Disable();
  }
  functions_ = std::make_unique<ChoiceListBox>(nullptr, &function_, kPenFunctions,
                                               static_cast<short>(std::size(kPenFunctions)), kPlanFunctionNameLen);
  const PlanFunction found = find_function(work_.block);
  // find_function may give a negative code; it then falls back to the first function of the list.
  functions_->SetChoice(static_cast<unsigned long>(std::max(found.code, 0)));
  // The function-change steps must run before the record's data is loaded. They reset the option
  // members, which get_funct_options then fills, and they set or clear the object text, which
  // set_object_text then writes. Run later, they would wipe both.
  function_.ComboBoxSel();
  objectName_ = find_object(work_.block);
  set_object_text(objectName_);
  if (mode_ != 0) get_funct_options();
  if (mode_ == 1) function_.SetFocus();
  targetList_.SetContents(&rows_);
  targetList_.GetContainer()->_setEnterButton(_okButton());
  // Needs the function chosen above, since a retrieve keeps its target in another field than the
  // other functions do.
  if (mode_ != 0) load_targets();
  targetList_.Show(0);
  // The list only displays the targets; they are changed through the select button.
  targetList_.Disable();
  // Until this is set grey_check returns at once, so the events raised while the fields are being
  // filled do not switch the OK button back and forth.
  enableGreyCheck_ = 1;
  grey_check();
  for (Control* c : std::initializer_list<Control*>{id_.edit(), &function_, &condition_}) c->_setEnterButton(_okButton());
}

PlanEntryDlg::~PlanEntryDlg() {
  UI_TRACE("PlanEntryDlg destructor");
  // The list control and the row collection are detached from each other first, so that neither
  // refers to the other while the members are destroyed.
  targetList_.SetContents(nullptr);
  rows_.SetOwnerList(nullptr);
}

void PlanEntryDlg::_build() {
  UI_TRACE("PlanEntryDlg::_build");
  place();
}

void PlanEntryDlg::place() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const std::pair<int, unsigned> label_cells[] = {{2, 6371}, {3, 6372}, {4, 6374}, {6, 6224},
                                                  {10, 6373}, {10, 6247}, {11, 6248}, {14, 6375}};
  // Labels 5 and 6 stand one column further right, beside the two window displays in rows 10 and
  // 11; the others begin in column 2.
  for (size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->_setPositionAndStyle(g, i == 5 || i == 6 ? 3 : 2, label_cells[i].first, 1, 1,
                                     ResID(label_cells[i].second), none);
  id_._setPositionAndStyle(g, 3, 2, 3, 1, ResID(0), none);
  function_._setPositionAndStyle(g, 3, 3, 3, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  options_._setPositionAndStyle(g, 7, 3, 1, 1, ResID(kOptions), none);
  object_._setPositionAndStyle(g, 3, 4, 3, 1, ResID(0), none);
  objectSelect_._setPositionAndStyle(g, 7, 4, 1, 1, ResID(editable() ? kPenSelectText : kPenMoreText), none);
  targetList_._setPositionAndStyle(g, 2, 7, 4, 2, ResID(kTargets), none);
  // Wide enough for a whole global name and condition in the columns above.
  targetList_.GetContainer()->_layer()->setMinimumSize(corbel::Size{440, 80});
  targetsSelect_._setPositionAndStyle(g, 7, 7, 1, 1, ResID(kTargetsSelect), none);
  notBefore_._setPositionAndStyle(g, 4, 10, 1, 1, ResID(0), none);
  notBeforeSchedule_._setPositionAndStyle(g, 7, 10, 1, 1, ResID(kNotBeforeSchedule), none);
  notAfter_._setPositionAndStyle(g, 4, 11, 1, 1, ResID(0), none);
  notAfterSchedule_._setPositionAndStyle(g, 7, 11, 1, 1, ResID(kNotAfterSchedule), none);
  condition_._setPositionAndStyle(g, 3, 14, 3, 1, ResID(0), none);
  conditionEdit_._setPositionAndStyle(g, 7, 14, 1, 1, ResID(kConditionEdit), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(8, cell.width).setRowHeight(15, cell.height);
  for (int row : {5, 8, 9, 12, 13}) g->setRowHeight(row, cell.height / 2);
  // The canvas and the offset are taken once the whole grid has been laid out, and the controls
  // are then moved over with that same offset. A control added to the grid above also needs its
  // _migrate call below.
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  id_._migrate(canvas, at);
  function_._migrate(canvas, at);
  object_._migrate(canvas, at);
  targetList_._migrate(canvas, at);
  notBefore_._migrate(canvas, at);
  notAfter_._migrate(canvas, at);
  condition_._migrate(canvas, at);
  for (Button* b : {static_cast<Button*>(&options_), static_cast<Button*>(&objectSelect_),
                    static_cast<Button*>(&targetsSelect_), static_cast<Button*>(&notBeforeSchedule_),
                    static_cast<Button*>(&notAfterSchedule_), static_cast<Button*>(&conditionEdit_)})
    b->_migrate(canvas, at, 1);
  _tidyUp();
}

// In Add this asks whether the plan is empty, in Change whether the edited entry heads the list.
// The comparison uses the caller's id rather than the field. Copy and View give false.
bool PlanEntryDlg::first_entry() const {
  const pln_summary& plan = *editor_->plan();
  if (mode_ == 0) return plan.list_block.first == nullptr;
  return mode_ == 1 && plan.list_block.first != nullptr &&
         pen_id(uc_entry_of(plan.list_block.first).block.id) == pen_id(caller_->block.id);
}

int PlanEntryDlg::function() const {
  const int index = const_cast<FunctionCombo&>(function_).GetCurrentIndex();
  // No selection, or an index out of range, counts as Install. The result is therefore a valid
  // index, which validate_options_data relies on when it reads kPenRequests without a check of its
  // own.
  return index >= 0 && index < UC_PLN_FUNCTIONS ? index : kPleInstall;
}

void PlanEntryDlg::set_object_text(const std::string& text) { object_.edit()->SetText(text.c_str()); }

// Builds one record and enters the same pointer in both targets_ and rows_, so the two must stay
// in step. The name goes in first because rbapi_get_single_target works on the record; set_targets
// later reads the record's type to recognise a group. A record that targets_ does not take is
// freed here and never reaches rows_.
void PlanEntryDlg::add_target(const char* name) {
  auto* record = static_cast<TRG_GRP_INFO*>(co_malloc(tws, sizeof(TRG_GRP_INFO), CO_TSKMEM, "tar_sels"));
  if (record == nullptr) return;
  std::memset(record, 0, sizeof *record);
  bytes::field_put(record->name, sizeof record->name, bytes::field_get(name, 64));
  rbapi_get_single_target(record, this, title_);
  if (!targets_->atInsert(targets_->count_item(), record)) {
    co_free_int(tws, record, "tar_sels");
    return;
  }
  rows_.AddItem(record);
}

void PlanEntryDlg::load_targets() {
  const pln_block& b = work_.block;
  // A retrieve has its origin in transfer_target, while its destination holds the name from the
  // local configuration (see set_targets), which must not appear as a chosen target. For the other
  // functions the first empty name ends the list.
  if (pen_retrieve(function())) {
    if (b.opt.fetch.transfer_target[0] != '\0') add_target(b.opt.fetch.transfer_target);
    return;
  }
  for (int i = 0; i < UC_MAX_DEST && b.destination[i][0] != '\0'; ++i) add_target(b.destination[i]);
}

// ---- the function-change steps ------------------------------------------------------------

void PlanEntryDlg::set_funct_defaults() {
  // The mode word is cleared for all functions, the option members only for the chosen one.
  // Members of other functions may keep old values, which does no harm because
  // validate_options_data copies only those belonging to the current function.
  optionWord_ = 0;
  switch (function()) {
    case kPleInstall:
    case kPleInstallCoreqs: {
      install_ = install_req{};
      const uint16_t words[] = {0x20, 0x20, 0x10, 0x10, 0x30, 0x20, 0x20, 0x10};
      std::memcpy(install_.setting, words, sizeof words);
      install_.force = 0x30;
      install_.extend_jfs = 0xFF;
      empty_globs(std::begin(install_.coreq), std::end(install_.coreq));
      installFlag_ = 0;
      // globs_[0] is the object's name and globs_[1] to [6] are the corequisites. All seven are
      // emptied, so that names picked earlier do not get into a newly chosen install.
      empty_globs(std::begin(globs_), std::end(globs_));
      break;
    }
    case kPleSend:
    case kPleRetrieve:
    case kPleRetrieveFile:
    case kPleSendFile:
    case kPleDeleteFile:
      set_fetch_options(&fetch_, &fetchWord_);
      if (function() != kPleSend && function() != kPleRetrieve) dakAltered_ = 0;
      break;
    case kPleUninstall: uninstall_ = two_words_req{0x20, 0x10}; break;
    case kPleRemove: remove_ = two_words_req{0x20, 0x20}; break;
    case kPleActivate: activate_ = two_words_req{0x10, 0xFF}; break;
    case kPleExecute:
    case kPleExecuteFile: initiate_ = initiate_req{}; break;
    default: break;
  }
}

void PlanEntryDlg::set_object_type() {
  const int f = function();
  const auto field = [&](bool on, bool select, FieldType type, unsigned limit) {
    for (Control* c : {static_cast<Control*>(object_.edit()), static_cast<Control*>(labels_[2].get())}) gi_enable(*c, on);
    gi_enable(objectSelect_, select);
    object_.set_type(type);
    object_.edit()->SetTextLimit(limit);
  };
  if (f == kPleUninstall) {
    // Uninstall keeps what the field shows, shortened to the part before the subtree, while the
    // other branches clear the field or put objectName_ back.
    set_object_text(uninstall_cut(gi_text_of(*object_.edit(), kPenFileChars)));
    field(true, true, kFieldGlobalName, kPenNameChars);
  } else if (f == kPleActivate || f == kPleInventory) {
    set_object_text("");
    field(false, false, kFieldGlobalName, kPenNameChars);
  } else if (f == kPleVerify) {
    set_object_text("");
    field(true, true, kFieldGlobalPattern, kPenNameChars);
  } else if (pen_file_function(f)) {
    set_object_text("");
    // File names may have 255 characters, global names 64. The select button is off for a file
    // retrieve because select_object offers its file dialog only for the other three file
    // functions.
    field(true, f != kPleRetrieveFile, 10, kPenFileChars);
  } else {
    field(true, true, kFieldGlobalName, kPenNameChars);
    // objectName_ is the name loaded from the record or the file last picked in select_object.
    // Text typed by hand is not recorded there, so a change to one of these functions replaces it.
    set_object_text(objectName_);
  }
}

void PlanEntryDlg::set_targets_type() {
  const bool transfer = pen_transfer(function());
  // Both values are only kept here; select_targets passes them on to the target selection.
  fixedMode_ = transfer ? 0 : 2;
  cmFlag_ = transfer ? 0 : 1;
}

void PlanEntryDlg::set_widgets_funct() {
  const int f = function();
  // These six functions are exactly those without a case in options(). A function that gains an
  // options dialog there must be taken out of this list, or its button stays grey.
  gi_enable(options_, !(f == kPleDelete || f == kPleAuthorize || f == kPleUnauthorize || f == kPleDeleteFile ||
                         f == kPleVerify || f == kPleInventory));
  const uint32_t rights = gi_rights();
  bool select = true;
  // A user with the own-target right never selects targets. One with the base-system right but
  // without remote administration may do so for the four send and retrieve functions only: the
  // button is on for Send and off for Install. Anyone else may select for all functions.
  if ((rights & RB_AUTH_OWN_TARGET) != 0)
    select = false;
  else if ((rights & RB_AUTH_BASE_SYSTEM) != 0 && (rights & RB_AUTH_REMOTE_ADMIN) == 0)
    select = f == kPleSend || f == kPleRetrieve || f == kPleRetrieveFile || f == kPleSendFile;
  gi_enable(targetsSelect_, select);
  // In View the button is useful only to list the corequisites, so it is off for the other
  // functions. This overrides what set_object_type did and has to come after it.
  if (!editable()) gi_enable(objectSelect_, f == kPleInstallCoreqs);
}

void PlanEntryDlg::grey_check() {
  if (!editable() || enableGreyCheck_ != 1 || _okButton() == nullptr) return;
  const int f = function();
  // Activate and Inventory take no object and their field is emptied and disabled, so they must
  // not wait for text. The other functions need at least one character.
  const bool on = object_.edit()->GetTextLen() > 0 || f == kPleActivate || f == kPleInventory;
  // The button is touched only when its state really changes, as this runs on every edit of a
  // field.
  if (on != (OS_IS_GREYED(_okButton()) == 0)) gi_enable(*_okButton(), on);
}

// The counterpart of validate_options_data: it reads the option fields of the record back into the
// members the option dialogs edit. It has to follow set_funct_defaults, which would otherwise
// overwrite them.
void PlanEntryDlg::get_funct_options() {
  const pln_block& b = work_.block;
  optionWord_ = b.disc_mode;
  switch (function()) {
    case kPleInstall:
    case kPleInstallCoreqs:
      installFlag_ = b.ignore == 1 ? 1 : 0;
      install_ = b.opt.inst;
      globs_[0] = b.cf_glob;
      // With an empty first corequisite the copy is skipped and globs_[1] onwards stay as
      // set_funct_defaults emptied them.
      if (function() == kPleInstallCoreqs && b.opt.inst.coreq[0].text[0] != '\0')
        std::copy(std::begin(b.opt.inst.coreq), std::end(b.opt.inst.coreq), globs_ + 1);
      break;
    case kPleSend:
    case kPleRetrieve:
    case kPleRetrieveFile:
    case kPleSendFile:
    case kPleDeleteFile: fetch_ = b.opt.fetch; break;
    case kPleUninstall: uninstall_ = b.opt.words; break;
    case kPleRemove: remove_ = b.opt.words; break;
    case kPleActivate: activate_ = b.opt.words; break;
    case kPleExecute:
    case kPleExecuteFile: initiate_ = b.opt.exec; break;
    default: break;
  }
}

// ---- events --------------------------------------------------------------------------------

void PlanEntryDlg::EditChange(ControlEvt event) {
  grey_check();
  MoraDlg::EditChange(event);
}

void PlanEntryDlg::ListBoxSel(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) == kFunction) function_.ComboBoxSel();
}

void PlanEntryDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("PlanEntryDlg::ButtonClick");
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kNotBeforeSchedule: schedule(true); break;
    case kNotAfterSchedule: schedule(false); break;
    case kOptions: options(); break;
    case kObjectSelect: select_object(); break;
    case kTargetsSelect: select_targets(); break;
    case kConditionEdit: edit_condition(); break;
    case kPenOk:
      // View passes OK straight on and stores nothing. Otherwise the base class sees the click
      // only after ok() has accepted and stored the entry; a refusal leaves the dialog open with
      // its message already shown.
      if (!editable() || ok()) MoraDlg::ButtonClick(event);
      return;
    default: MoraDlg::ButtonClick(event); return;
  }
  grey_check();
}

void PlanEntryDlg::schedule(bool not_before) {
  ScheduleDisplay& display = not_before ? notBefore_ : notAfter_;
  // A copy is edited, so the display keeps its time when the schedule dialog is cancelled.
  sched_time time = *display.GetSchedule(nullptr);
  ScheduleWithNone dialog(this, not_before ? ScheduleWithNone::kNotBefore : ScheduleWithNone::kNotAfter, kPenTitle,
                          &time, recursion_);
  dialog.Show(0);
  if (dialog.GetResult() != static_cast<int>(kPenOk)) return;
  const unsigned short chosen = dialog.GetDateTimeChecked();
  // Marks this bound as chosen by the user, which makes set_window refuse a wrong order instead of
  // moving the date. The mark stays for the life of the dialog, even if the schedule is opened
  // again later.
  if (chosen == 1 || chosen == 4) (not_before ? notBeforeChosen_ : notAfterChosen_) = true;
  display.SetSchedule(&time, recursion_ == 1 ? 1 : 0, 0);
}

// Opens the options of the current function. The dialogs get pointers to the members, not to
// work_, so what they change reaches the record only through validate_options_data on OK and is
// lost with Cancel. Where the install options need a list window controller and there is none,
// nothing opens.
void PlanEntryDlg::options() {
  const int f = function();
  switch (f) {
    case kPleInstall:
    case kPleInstallCoreqs: {
      const std::string text = gi_text_of(*object_.edit(), kPenFileChars);
      if (!text.empty()) co_dot_to_glob(tws, &globs_[0], text.c_str());
      if (ListWndController* controller = list_window_controller())
        controller->edit_plan_install_options(this, &install_, driver_, &installFlag_, &optionWord_,
                                              static_cast<uint32_t>(f + 1), mode_);
      return;
    }
    case kPleRemove:
    case kPleUninstall: {
      auto dialog = f == kPleRemove ? std::make_unique<PLERemOptionsWnd>(this, &remove_, &optionWord_, mode_)
                                    : std::make_unique<PLEUninstOptWnd>(this, &uninstall_, &optionWord_, mode_);
      dialog->Show(0);
      return;
    }
    case kPleAccept:
    case kPleActivate: {
      auto dialog = f == kPleAccept ? std::make_unique<PLEAccOptWnd>(this, &optionWord_, mode_)
                                    : std::make_unique<PLEActOptWnd>(this, &optionWord_, mode_);
      dialog->Show(0);
      return;
    }
    case kPleExecute:
    case kPleExecuteFile: {
      PLEExecuteOptWnd dialog(this, &initiate_, mode_);
      dialog.Show(0);
      return;
    }
    case kPleSend:
    case kPleRetrieve: {
      const bool view = mode_ == kDisplayMode, send = f == kPleSend;
      const unsigned title = send ? (view ? PLESendRetOptionsWnd::kSendViewTitle : PLESendRetOptionsWnd::kSendTitle)
                                  : (view ? PLESendRetOptionsWnd::kRetrieveViewTitle
                                          : PLESendRetOptionsWnd::kRetrieveTitle);
      PLESendRetOptionsWnd dialog(this, title, &fetch_, &dakAltered_, mode_);
      dialog.Show(0);
      return;
    }
    case kPleSendFile:
    case kPleRetrieveFile: {
      const bool view = mode_ == kDisplayMode, send = f == kPleSendFile;
      const unsigned title = send ? (view ? PLESendRetrFileDlg::kSendViewTitle : PLESendRetrFileDlg::kSendTitle)
                                  : (view ? PLESendRetrFileDlg::kRetrieveViewTitle : PLESendRetrFileDlg::kRetrieveTitle);
      PLESendRetrFileDlg dialog(this, title, &fetch_, mode_);
      dialog.Show(0);
      return;
    }
    default: return;
  }
}

void PlanEntryDlg::select_object() {
  const int f = function();
  if (f == kPleSendFile || f == kPleDeleteFile || f == kPleExecuteFile) {
    LocalFilename chosen;
    FindFileWnd dialog(editor_, kPenFileDialog, kPenSelectFile, kPenTitle, nullptr, &chosen);
    dialog.Show(0);
    char name[FILENAME_CHARS] = {};
    // On Cancel, or when no file name can be had, the field and objectName_ stay as they were.
    if (dialog.Result() != kPenOk || chosen.GetFileName(name) != 0) return;
    objectName_ = name;
    set_object_text(objectName_);
    return;
  }
  unsigned short count = 0;
  if (f == kPleInstallCoreqs) {
    if (!editable()) {
      // The corequisites begin at index 1 and end at the first empty name: with globs_[1] and [2]
      // filled and [3] empty, the count is 2.
      for (int i = 1; i < 7 && globs_[i].text[0] != '\0'; ++i) ++count;
      SelGNsFilterDlg dialog(this, kPenCoreqView, globs_ + 1, &count, 6, kPenTitle, kDisplayMode,
                             static_cast<unsigned long>(f), 1);
      dialog.Show(0);
      return;
    }
    // Up to seven names come back in globs_: the first is the object, the remaining six its
    // corequisites. Only the first is shown in the field; the others wait in globs_ until
    // validate_options_data moves them into the install request.
    SelGNsFilterDlg dialog(this, kPenSeveralNames, globs_, &count, 7, kPenTitle, 0, static_cast<unsigned long>(f), 1);
    dialog.Show(0);
    if (dialog.GetResult() != static_cast<int>(kPenOk)) return;
  } else {
    SelGNsFilterDlg dialog(this, kPenOneName, globs_, &count, 1, kPenTitle, 0, static_cast<unsigned long>(f), 1);
    dialog.Show(0);
    if (dialog.GetResult() != static_cast<int>(kPenOk)) return;
  }
  char dotted[DC_GLOB_TEXT_LEN + 1] = {};
  co_glob_to_dot(tws, dotted, &globs_[0]);
  set_object_text(f == kPleUninstall ? uninstall_cut(dotted) : std::string(dotted));
}

void PlanEntryDlg::edit_condition() {
  char composed[EditConditionDlg::kCondChars] = {};
  // This is the entry selected in the editor's list, not the one being edited here; it decides
  // which entries the condition editor offers.
  const std::string reference = editor_->selected_entry_id();
  auto dialog = std::make_unique<EditConditionDlg>(this, editor_->plan()->list_block, composed,
                                                   reference.empty() ? nullptr : reference.c_str(), mode_);
  dialog->Show(0);
  if (dialog->GetResult() != static_cast<int>(kPenOk)) return;
  const std::string field = gi_text_of(condition_, kPenConditionChars - 1);
  const size_t room = kPenConditionChars - field.size();
  // The added 1 is for the blank appended below. With 250 characters in the field there is room
  // for 6: a composed text of 5 fits and one of 6 is refused. The length is taken with the padding
  // still on, before the trailing blanks are cut.
  if (std::strlen(composed) + 1 > room) {
    MoraErrorBox(this, kPenTitle, kPenConditionTooLong);
    return;
  }
  std::string text = field + composed;
  // The padding shrinks to one blank that separates whatever is added next: "ET (INST1)< SEVERE
  // " ends as "ET (INST1)< SEVERE ". For text of blanks only, npos + 1 wraps to 0 and everything
  // is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  text += ' ';
  condition_.SetText(text.c_str());
}

void PlanEntryDlg::select_targets() {
  const int f = function();
  numTargets_ = static_cast<unsigned short>(targets_->count_item());
  rows_.DisableUpdates();
  // The rows are selected before the call, so the present targets go into the selection marked,
  // and unselected afterwards, since the list here is for display. The second loop asks for the
  // count again because the selection may have changed the rows.
  for (int i = 0; i < rows_.GetCount(); ++i) rows_.SelectItem(i, 1);
  rows_.EnableUpdates();
  // The two retrieves use selection ids of their own and are limited to one target; the other
  // functions use this dialog's id and may take UC_MAX_DEST.
  selectionId_ = f == kPleRetrieveFile ? 1043 : f == kPleRetrieve ? 216 : dialogId_;
  if (ListWndController* controller = list_window_controller())
    controller->select_targets(this, targets_.get(), &numTargets_, pen_retrieve(f) ? 1 : UC_MAX_DEST, &rows_,
                               kPenTitle, 0, selectionId_, fixedMode_, 0, cmFlag_);
  for (int i = 0; i < rows_.GetCount(); ++i) rows_.SelectItem(i, 0);
  targetList_.Show(0);
}

// ---- OK ----------------------------------------------------------------------------------------

bool PlanEntryDlg::ok() {
  // The order is binding. The id goes into work_ before check_condition copies the block, and
  // set_targets fills the origin that validate_options_data preserves. The steps that free the old
  // vector and change other entries come after the last check, because they are not undone. The
  // caller's record is written last, since both of them still read its old contents. A refusal
  // midway leaves only work_ partly filled, and the next OK fills it again.
  if (!check_id()) return false;
  bytes::field_put(work_.block.id, sizeof work_.block.id, gi_text_of(*id_.edit(), kPenIdChars));
  work_.block.time_zone = timeReference_;
  if (!set_targets() || !set_window() || !check_condition()) return false;
  std::memset(work_.block.condition, 0, sizeof work_.block.condition);
  bytes::field_put(work_.block.condition, sizeof work_.block.condition - 1, gi_text_of(condition_, kPenConditionChars - 1));
  if (validate_options_data() != kPenOk) return false;
  const int f = function();
  // When the options gave no first local name, the file name from the object field takes its
  // place.
  if ((f == kPleSendFile || f == kPleRetrieveFile) && work_.block.opt.fetch.local_names[0][0] == '\0')
    std::memcpy(work_.block.opt.fetch.local_names[0], work_.block.local_name, sizeof work_.block.local_name);
  build_vector();
  record_dependents();
  *caller_ = work_;
  return true;
}

bool PlanEntryDlg::check_id() {
  if (mode_ == 1) return true;
  const std::string typed = gi_text_of(*id_.edit(), kPenIdChars);
  const pln_summary& plan = *editor_->plan();
  if (typed.empty()) {
    char id[16] = {};
    set_default_id(tws, plan.entry_count, id);
    // An empty id is no error: a default is put into the field, where ok() reads it again right
    // after this check.
    id_.edit()->SetText(pen_id(id).c_str());
    return true;
  }
  char id[16] = {};
  // The typed id is put into a full 16-byte field first, the form in which uc_find_entry is given
  // it.
  bytes::field_put(id, sizeof id, typed);
  if (uc_find_entry(tws, plan.list_block, id) != nullptr) {
    MoraErrorBox(this, kPenTitle, kPenSameTag);
    id_.edit()->SetFocus();
    return false;
  }
  // The characters after the first must be letters or digits, so "A-1" is refused. The cast is
  // needed because isalnum is undefined for negative char values.
  for (size_t i = 1; i < typed.size(); ++i)
    if (std::isalnum(static_cast<unsigned char>(typed[i])) == 0) {
      MoraErrorBox(this, kPenTitle, kPenBadId);
      id_.edit()->SetFocus();
      return false;
    }
  return true;
}

bool PlanEntryDlg::set_targets() {
  pln_block& b = work_.block;
  const int f = function();
  const auto n = static_cast<int>(targets_->count_item());
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(tws, 1));
  // Cleared first, so that a list shorter than the earlier one leaves no old names behind it;
  // load_targets takes the first empty slot as the end.
  std::memset(b.destination, 0, sizeof b.destination);
  if (pen_retrieve(f)) {
    if (n > 1) {
      MoraErrorBox(this, kPenCatalog, kPenOneRetrieveTarget);
      return false;
    }
    if (n == 1 && (targets_->at(0)->type & kPenGroup) != 0) {
      MoraErrorBox(this, kPenCatalog, kPenRetrieveGroup);
      return false;
    }
    // A retrieve runs the other way round: the destination is the local configuration's own name,
    // and the chosen target becomes the origin in transfer_target.
    if (cfg != nullptr) bytes::field_put(b.destination[0], 64, bytes::field_get(cfg->name, sizeof cfg->name));
    std::memset(b.opt.fetch.transfer_target, 0, sizeof b.opt.fetch.transfer_target);
    if (n == 1) {
      std::memcpy(b.opt.fetch.transfer_target, targets_->at(0)->name, 64);
      return true;
    }
    // No target: the only one filter mode 8 lists, else the server.
    rb_filter_tg filter{};
    filter.mode = 8;
    TargetSequence found(16, 16);
    unsigned short count = 0;
    if (rbapi_get_targets(&found, &count, &filter, 4, this, kPenTargetsTitle) != 0) {
      co_log2(tws, KVXGI016E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return false;
    }
    // With exactly one target found, its name is the origin. With none or several, such as three,
    // the server named in the shared area is taken, or an empty name when there is no shared area.
    const char* origin = count == 1 && found.count_item() == 1 ? found.at(0)->name
                         : tws->shared_area != nullptr         ? tws->shared_area->server
                                                               : "";
    bytes::field_put(b.opt.fetch.transfer_target, 64, bytes::field_get(origin, 64));
    return true;
  }
  if (n == 0) {
    std::strcpy(b.destination[0], kPenTargetList);
    return true;
  }
  for (int i = 0; i < n && i < UC_MAX_DEST; ++i) std::memcpy(b.destination[i], targets_->at(i)->name, 64);
  return true;
}

bool PlanEntryDlg::set_window() {
  exec_window& w = work_.block.exec_time_wnd;
  const exec_window& loaded = caller_->block.exec_time_wnd;
  const bool by_day = recursion_ == 1;
  w.notbef = window_time(notBefore_, loaded.notbef, mode_ != 0);
  // With recursion_ 1 the window is a time of day, so the date is set to zero. "None" is left
  // alone, as its date is zero already or is a loaded date to be kept.
  if (!notBefore_.isSpecial() && by_day) w.notbef.date = mrx_date{0, 0, 0};
  w.notaft = window_time(notAfter_, loaded.notaft, mode_ != 0);
  work_.block.request_flags &= ~UC_RF_WINDOW;
  // The flag is worked out afresh on each OK. One bound is enough to set it, and with both absent
  // it stays cleared.
  if (!no_time(w.notbef) || !no_time(w.notaft)) work_.block.request_flags |= UC_RF_WINDOW;
  if (!notAfter_.isSpecial()) {
    if (by_day) w.notaft.date = mrx_date{0, 0, 0};
    if ((notBefore_ > notAfter_) != 0) {
      // A date the user chose here is never moved behind their back: a
      // chosen not-before, or a chosen not-after that the rule below would
      // give another date, is refused.
      if (notBeforeChosen_ || (notAfterChosen_ && w.notbef.date.year != 0)) {
        MoraErrorBox(this, kPenCatalog, kPenNotSequential);
        return false;
      }
      // Loaded times in the wrong order: the not-after day becomes the day
      // after the not-before day (a date-less time of day keeps its zero).
      if (w.notbef.date.year != 0) {
        // For example, a loaded not-before of 1995-12-31 20:00 with a not-after of 1995-12-30
        // 06:00 gives a not-after of 1996-01-01 06:00: the date moves, the time of day stays. The
        // date functions carry the change over month and year.
        const int32_t next = co_add_to_date(tws, co_new_date(tws, w.notbef.date.year, w.notbef.date.month,
                                                             w.notbef.date.day), 0, 0, 1);
        w.notaft.date = mrx_date{static_cast<uint16_t>(co_year(tws, next)), static_cast<uint8_t>(co_month(tws, next)),
                                 static_cast<uint8_t>(co_day(tws, next))};
      }
    }
  }
  // In this case the window covers whole days: the bounds that are set become 00:00:00 and
  // 23:59:59. It comes last, so it replaces the times taken from the displays above.
  if (timeReference_ == 0 && by_day) {
    if (!notBefore_.isSpecial()) w.notbef.time = mrx_time{0, 0, 0, 0};
    if (!notAfter_.isSpecial()) w.notaft.time = mrx_time{23, 59, 59, 0};
  }
  return true;
}

bool PlanEntryDlg::check_condition() {
  const std::string text = gi_text_of(condition_, kPenConditionChars - 1);
  if (text.find_first_not_of(' ') == std::string::npos) return true;
  // The check registers this entry with the entries it names: the lists
  // are put back at once, and written only with the entry.
  DC_LIST& list = editor_->plan()->list_block;
  // The saved lists are put back before the result is looked at, so an accepted and a refused
  // condition both leave the plan unchanged. record_dependents repeats the check later and keeps
  // its effect.
  const std::vector<pln_cond_req> saved = dependents_of(list);
  cond_parms parms{};
  parms.block = work_.block;
  // In Change the check is told the id of the entry being edited; for a new or copied entry, which
  // is not in the plan yet, it gets null.
  parms.last_id = mode_ == 1 ? caller_->block.id : nullptr;
  parms.list_block = list;
  uint32_t position = 0;
  const uint16_t rc = co_chk_cond(tws, text.c_str(), &position, add_cond_id, &parms);
  restore_dependents(list, saved);
  if (rc != 0) {
    MoraErrorBox(this, kPenTitle, kPenBadCondition);
    condition_.SetFocus();
    return false;
  }
  return true;
}

void PlanEntryDlg::record_dependents() {
  DC_LIST& list = editor_->plan()->list_block;
  const std::string text = gi_text_of(condition_, kPenConditionChars - 1);
  if (text.find_first_not_of(' ') != std::string::npos) {
    cond_parms parms{};
    parms.block = work_.block;
    parms.last_id = mode_ == 1 ? caller_->block.id : nullptr;
    parms.list_block = list;
    uint32_t position = 0;
    // The same call as in check_condition, now without putting the lists back, so the named
    // entries record this one as their dependent. The result needs no test, because ok() gets here
    // only after that check has passed.
    co_chk_cond(tws, text.c_str(), &position, add_cond_id, &parms);
    return;
  }
  // A new or copied entry was never registered with others, so an empty condition leaves nothing
  // to remove.
  if (mode_ != 1) return;
  // An emptied condition: the earlier entries forget this one (the walk
  // ends at the list's end when the entry is not in it).
  const std::string own = pen_id(caller_->block.id);
  for (DC_LIST_ELEMENT* e = list.first; e != nullptr; e = e->next) {
    pln_block& earlier = uc_entry_of(e).block;
    if (pen_id(earlier.id) == own) break;
    pln_cond_req& req = earlier.cond_req;
    // The stored count is limited to the size of the array before it is used as a loop bound.
    const uint16_t n = std::min<uint16_t>(req.number, UC_MAX_COND_REQ);
    for (uint16_t i = 0; i < n; ++i) {
      if (pen_id(req.id_names[i]) != own) continue;
      // Closes the gap and keeps the order. With n = 3 and a match at i = 0, two names of 16 bytes
      // move down, the third slot is zeroed and the count becomes 2. A match in the last slot
      // moves nothing.
      std::memmove(req.id_names[i], req.id_names[i + 1], static_cast<size_t>(n - i - 1) * 16);
      std::memset(req.id_names[n - 1], 0, 16);
      --req.number;
      break;
    }
  }
}

void PlanEntryDlg::build_vector() {
  const int f = function();
  constexpr uint32_t kLength = 12;
  uint8_t* v = nullptr;
  // The second driver word decides whether there is a driver condition; when it is zero, no vector
  // is made.
  if ((f == kPleInstall || f == kPleInstallCoreqs) && driver_[1] != 0) {
    v = static_cast<uint8_t*>(co_malloc(tws, kLength, CO_TSKMEM, "vlenvec"));
    if (v == nullptr) {
      // A failed allocation is logged and the entry is still stored, without a driver item and
      // with length 0.
      co_log2_save(tws, KVXUC001E, "%ld", static_cast<long>(kLength));
    } else {
      // One item and an end mark, six 16-bit words or the 12 bytes of kLength: the key, the data
      // length 4, the two driver words, then 0xFFFF and 0. The words are stored little-endian one
      // by one, as the constructor reads them.
      const uint16_t words[] = {V_INST_DRV, 4, driver_[0], driver_[1], 0xFFFF, 0};
      for (size_t i = 0; i < std::size(words); ++i) bytes::store16le(v + 2 * i, words[i]);
    }
  }
  // An entry without a driver condition (or not an install) keeps no
  // driver item. The record's earlier buffer is the plan's own in Change
  // only: a copy's is the original entry's.
  if (mode_ == 1 && caller_->vector != nullptr) co_free_int(tws, caller_->vector, "vlenvec");
  work_.vector = v;
  work_.block.vector_length = v != nullptr ? kLength : 0;
}

// Turns the function, the object text and the option members into the request fields of work_. It
// returns kPenOk, or 0 after showing a message, and ok() then leaves the dialog open.
unsigned PlanEntryDlg::validate_options_data() {
  pln_block& b = work_.block;
  const int f = function();
  // All three kinds are reset because the function may have changed since the record was loaded;
  // the cases below set the one that belongs to the name they store.
  b.file_kind = b.cf_kind = b.delete_kind = UC_GLOB_KIND_NONE;
  b.req_words[0] = b.req_words[3] = -1;
  b.disc_mode = optionWord_;
  const std::string text = gi_text_of(*object_.edit(), kPenFileChars);
  const std::string name = text.substr(0, kPenNameChars);
  const PenRequest& r = kPenRequests[f];
  b.request_type = r.type;
  // The kind bits of a function chosen earlier go: only this function's
  // stay beside the window bit.
  b.request_flags = (b.request_flags & ~UC_RF_FUNCTIONS) | r.flags;
  const auto object_glob = [&](uint16_t kind) {
    co_dot_to_glob(tws, &b.cf_glob, name.c_str());
    b.cf_kind = kind;
  };
  // A retrieve's origin is the target OK's step 2 chose; a send's is the
  // one its options dialog stored.
  const auto fetch_options = [&] {
    char origin[sizeof b.opt.fetch.transfer_target];
    std::memcpy(origin, b.opt.fetch.transfer_target, sizeof origin);
    b.opt.fetch = fetch_;
    if (pen_retrieve(f)) std::memcpy(b.opt.fetch.transfer_target, origin, sizeof origin);
  };
  const auto file_name = [&] {
    std::memset(b.local_name, 0, sizeof b.local_name);
    // Takes the full text of up to 255 characters, not `name`, which is cut at 64. The last byte
    // is left out so that the name stays terminated.
    bytes::field_put(b.local_name, sizeof b.local_name - 1, text);
  };
  switch (f) {
    case kPleInstall:
    case kPleInstallCoreqs: {
      b.ignore = installFlag_ == 1 ? 1 : 0;
      // The typed text has the last word: it replaces whatever the selection dialog left in
      // globs_[0].
      co_dot_to_glob(tws, &globs_[0], name.c_str());
      b.cf_glob = globs_[0];
      b.cf_kind = UC_GLOB_KIND_SET;
      b.opt.inst = install_;
      // The corequisites are rebuilt from globs_ on each OK, so names left in install_ by an
      // earlier attempt are dropped first. A plain install ends here with the request stored
      // above.
      empty_globs(std::begin(install_.coreq), std::end(install_.coreq));
      if (f == kPleInstall) break;
      int copied = 0;
      // Moves globs_[1] onwards to coreq[0] onwards and stops at the first empty name, so the
      // stored list has no gaps.
      for (int i = 1; i < 7 && globs_[i].text[0] != '\0'; ++i) install_.coreq[copied++] = globs_[i];
      if (copied == 0) {
        MoraErrorBox(this, kPenTitle, kPenNoCoreqs);
        return 0;
      }
      // Stored a second time, because the copy made above does not yet hold the rebuilt
      // corequisites.
      b.opt.inst = install_;
      break;
    }
    case kPleSend:
    case kPleRetrieve:
      co_dot_to_glob(tws, &b.file_glob, name.c_str());
      b.file_kind = UC_GLOB_KIND_FILE;
      fetch_options();
      break;
    case kPleDelete:
      co_dot_to_glob(tws, &b.delete_glob, name.c_str());
      b.delete_kind = UC_GLOB_KIND_SET;
      break;
    case kPleUninstall:
      object_glob(UC_GLOB_KIND_SET);
      b.opt.words = uninstall_;
      break;
    case kPleRemove:
      object_glob(UC_GLOB_KIND_SET);
      b.opt.words = remove_;
      break;
    case kPleActivate:
      // Activate has no object, so only the kind is set and cf_glob is not written.
      b.cf_kind = UC_GLOB_KIND_SET;
      b.opt.words = activate_;
      break;
    case kPleAuthorize:
    case kPleUnauthorize:
    case kPleAccept: object_glob(UC_GLOB_KIND_SET); break;
    case kPleExecute:
      object_glob(UC_GLOB_KIND_SET);
      b.opt.exec = initiate_;
      break;
    case kPleRetrieveFile:
    case kPleSendFile:
      file_name();
      fetch_options();
      break;
    case kPleDeleteFile:
      file_name();
      b.local_name_len = static_cast<uint16_t>(strnlen(b.local_name, sizeof b.local_name));
      break;
    case kPleExecuteFile:
      // Keeps the object in both forms, as a global name cut at 64 characters and as the whole
      // file name.
      object_glob(UC_GLOB_KIND_SET);
      file_name();
      b.opt.exec = initiate_;
      break;
    case kPleVerify: co_dot_to_glob(tws, &b.cf_glob, name.c_str()); break;
    default: break;
  }
  return kPenOk;
}
