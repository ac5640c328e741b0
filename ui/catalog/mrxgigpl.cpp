// Plan generation from the catalog window (mrxgigpl.h).
#include "ui/catalog/mrxgigpl.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/uc.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_plngen.h"
#include "ui/cmdialogs/mrxgicsi.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/catalog/mrxgicat.h"
#include "ui/cmdialogs/mrxgipcm.h"
#include "ui/cmdialogs/mrxgipse.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

namespace bytes = co::bytes;

constexpr unsigned kGplTitle = 7631, kGplIdsCatalog = 3115, kIdsGenerate = 6029, kIdsNoPrereqs = 7633,
                   kIdsGenerateFailed = 7634, kIdsPrereqsFailed = 7635, kIdsNone = 3001, kIdsKeyNone = 7092;
constexpr unsigned kGplOk = 4001, kOptions = 4133, kScheduling = 4250, kCompression = 4088, kSendFiles = 6030,
                   kAlterDak = 5583, kKeyChoice = 5522, kFunctionList = 6028, kName = 4074;
constexpr int kGplFunctionChars = 13;
constexpr uint32_t kWindowGiven = 0x10;
constexpr uint32_t kSendFlags = 1;
constexpr uint16_t kVectorInstDrv = 0x13, kVectorEnd = 0xFFFF;
constexpr uint32_t kVectorLength = 12;
constexpr size_t kGgName = 28, kGgLen = RB_CHECK_CAT_LEN;

struct Function {
  unsigned text;
  uint16_t gui_code;
  uint16_t plan_code;
};
constexpr Function kFunctions[] = {
    {3251, GP_INSTALL, Q_INSTALL_REQ},     {3252, GP_REMOVE, Q_REMOVE_REQ},
    {3253, GP_ACCEPT, Q_ACCEPT_REQ},       {3256, GP_DELETE, Q_DELETE_REQ},
    {3257, GP_SEND, QE_TYPE_FETCH},        {3107, GP_AUTHORIZE, Q_AUTHORIZE_REQ},
    {3108, GP_UNAUTHORIZE, Q_UNAUTHORIZE_REQ},
};

HELP_TABLE_ENTRY kGplHelp[] = {{4074, 5584}, {6028, 5585}, {4001, 75},  {4088, 109},
                               {4133, 5594}, {2, 76},      {4008, 7631}};

// A display's time as an entry carries it: an unset time has a zero date
// and the hour X'FF'.
date_time entry_time(ScheduleDisplay& display) {
  int priority = 0;
  const sched_time* t = display.GetSchedule(&priority);
  date_time out{{t->year, t->month, t->day}, {t->hour, t->minute, t->second, 0}};
  if (display.isSpecial()) {
    out.date = mrx_date{0, 0, 0};
    out.time.hour = CO_NO_HOUR;
  }
  return out;
}

// Frees the entries of a plan and empties it.
void empty_plan(pln_summary* plan) {
  uc_clear_pln(tws, plan);
  plan->entry_count = 0;
}

}  // namespace

GeneratePlanWnd::GeneratePlanWnd(Window* parent, const dc_glob* change_file, pln_summary* template_plan,
                                 pln_summary* generated_plan)
    : MoraDlg(parent, kDialogId, kGplTitle, 0, static_cast<unsigned short>(std::size(kGplHelp)), kGplHelp,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      sendFiles_(this, ResID(kSendFiles)),
      alterDak_(this, ResID(kAlterDak)),
      keyChoice_(this, kKeyChoice, DropDownListCombo, 1),
      functions_(this, ResID(kFunctionList)),
      notBefore_(this, ResID(5573), kIdsNone),
      notAfter_(this, ResID(5574), kIdsNone),
      globalLabel_(this, ResID(4022)),
      functionsLabel_(this, ResID(4023)),
      executionLabel_(this, ResID(4024)),
      notBeforeLabel_(this, ResID(4025)),
      notAfterLabel_(this, ResID(4026)),
      name_(this, ResID(kName), kFieldAnyText, nullptr, 3),
      options_(this, ResID(kOptions)),
      scheduling_(this, ResID(kScheduling)),
      template_(template_plan),
      generated_(generated_plan) {
  UI_TRACE("GeneratePlanWnd constructor");
  if (PushButton* ok = _okButton()) ok->SetText(ResString(ResID(kIdsGenerate), 40));
  compression_ = _addPushButton(ResID(kCompression), 1, 0);
  _build();
  sendFiles_.SetChecked(0);
  sendFiles_.Disable();
  if (compression_ != nullptr) compression_->Disable();
  keyChoice_.Disable();
  alterDak_.Disable();
  notBefore_.SetSchedule(&notBeforeTime_, 0, 0);
  notAfter_.SetSchedule(&notAfterTime_, 0, 0);
  char dotted[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(tws, dotted, change_file);
  dotted_ = dotted;
  static_cast<SingleLineEdit*>(name_.GetControl())->SetText(dotted);
  for (const Function& f : kFunctions)
    functions_.AddString(std::string(ResString(ResID(f.text), 40).Addr()).substr(0, kGplFunctionChars).c_str(), -1);
  functions_.ChangeCurrentIndex(0);
  if (uc_get_ak_table(tws, &keys_, AK_TABLE_DAK, tws->session_handle) == 0) {
    keyChoice_.AddString(ResString(ResID(kIdsKeyNone), 20).Addr(), -1);
    for (const ak_entry& key : keys_.entry)
      keyChoice_.AddString(std::string(bytes::field_get(key.short_name, sizeof key.short_name)).c_str(), -1);
    keyChoice_.ChangeCurrentIndex(0);
  }
  set_funct_default();
}

GeneratePlanWnd::~GeneratePlanWnd() { UI_TRACE("GeneratePlanWnd destructor"); }

void GeneratePlanWnd::_build() {
  UI_TRACE("GeneratePlanWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  globalLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6160), none);
  functionsLabel_._setPositionAndStyle(g, 2, 4, 2, 1, ResID(6309), none);
  executionLabel_._setPositionAndStyle(g, 2, 12, 2, 1, ResID(6310), none);
  notBeforeLabel_._setPositionAndStyle(g, 2, 13, 1, 1, ResID(6247), none);
  notAfterLabel_._setPositionAndStyle(g, 2, 14, 1, 1, ResID(6248), none);
  name_._setPositionAndStyle(g, 3, 2, 3, 1, ResID(0), none);
  functions_._setPositionAndStyle(g, 2, 5, 2, 4, ResID(0), none);
  options_._setPositionAndStyle(g, 5, 5, 1, 1, ResID(kOptions), none);
  sendFiles_._setPositionAndStyle(g, 5, 7, 2, 1, ResID(kSendFiles), none);
  alterDak_._setPositionAndStyle(g, 2, 10, 2, 1, ResID(6414), none);
  keyChoice_._setPositionAndStyle(g, 4, 10, 2, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  notBefore_._setPositionAndStyle(g, 3, 13, 1, 1, ResID(0), none);
  notAfter_._setPositionAndStyle(g, 3, 14, 1, 1, ResID(0), none);
  scheduling_._setPositionAndStyle(g, 5, 13, 1, 1, ResID(kScheduling), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&globalLabel_, &functionsLabel_, &executionLabel_, &notBeforeLabel_, &notAfterLabel_,
                       static_cast<FixedText*>(&notBefore_), static_cast<FixedText*>(&notAfter_)})
    t->_migrate(canvas, at);
  name_._migrate(canvas, at);
  functions_._migrate(canvas, at);
  keyChoice_._migrate(canvas, at);
  for (Button* b : {static_cast<Button*>(&options_), static_cast<Button*>(&sendFiles_),
                    static_cast<Button*>(&alterDak_), static_cast<Button*>(&scheduling_)})
    b->_migrate(canvas, at, 1);
  _tidyUp();
}

uint16_t GeneratePlanWnd::selected_function() {
  const int i = functions_.GetCurrentIndex();
  return i >= 0 && i < static_cast<int>(std::size(kFunctions)) ? kFunctions[i].gui_code : 0;
}

void GeneratePlanWnd::set_funct_default() {
  UI_TRACE("GeneratePlanWnd::set_funct_default");
  switch (selected_function()) {
    case GP_INSTALL:
      installOptions_ = install_req{};
      std::memcpy(installOptions_.setting, GP_INSTALL_WORDS, sizeof GP_INSTALL_WORDS);
      installOptions_.force = GP_INSTALL_FORCE;
      installOptions_.extend_jfs = GP_INSTALL_JFS;
      installWord_ = 0;
      objectName_ = dc_glob{};
      break;
    case GP_SEND:
      set_fetch_options(&sendOptions_, &sendWord_);
      break;
    case GP_REMOVE: removeOptions_ = two_words_req{0x20, 0x20}; break;
    default: break;
  }
  optionFlags_ = 0;
}

void GeneratePlanWnd::ListBoxSel(ControlEvt event) {
  UI_TRACE("GeneratePlanWnd::ListBoxSel");
  if (static_cast<unsigned>(event.GetControlID()) != kFunctionList) return;
  const uint16_t function = selected_function();
  if (function == 0) {
    sendFiles_.SetChecked(0);
    sendFiles_.Disable();
    options_.Disable();
    if (compression_ != nullptr) compression_->Disable();
    return;
  }
  if (function != lastFunction_) {
    set_funct_default();
    lastFunction_ = function;
  }
  const bool sends_files = function == GP_INSTALL || function == GP_AUTHORIZE;
  if (sends_files) {
    sendFiles_.Enable();
  } else {
    sendFiles_.SetChecked(0);
    sendFiles_.Disable();
  }
  const bool checked = sendFiles_.isChecked() != 0;
  if (sends_files || function == GP_SEND) {
    if (compression_ != nullptr) checked || function == GP_SEND ? compression_->Enable() : compression_->Disable();
    checked || function == GP_SEND ? alterDak_.Enable() : alterDak_.Disable();
  } else {
    if (compression_ != nullptr) compression_->Disable();
    keyChoice_.Disable();
    alterDak_.Disable();
  }
  const bool has_options =
      function == GP_INSTALL || function == GP_REMOVE || function == GP_ACCEPT || function == GP_SEND;
  has_options ? options_.Enable() : options_.Disable();
}

void GeneratePlanWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("GeneratePlanWnd::ButtonClick");
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kAlterDak: alterDak_.isChecked() ? keyChoice_.Enable() : keyChoice_.Disable(); return;
    case kSendFiles:
      if (sendFiles_.isChecked()) {
        if (compression_ != nullptr) compression_->Enable();
        alterDak_.Enable();
      } else {
        if (compression_ != nullptr) compression_->Disable();
        alterDak_.Disable();
      }
      return;
    case kScheduling: schedule(); return;
    case kOptions:
      if (selected_function() == GP_INSTALL) {
        install_options();
        return;
      }
      if (selected_function() == GP_SEND) {
        if (ListWndController* controller = list_window_controller()) controller->edit_file_options(this, &sendOptions_);
        return;
      }
      // The remove and accept entries' options are the plan editor's
      // dialogs: through the master control.
      if (selected_function() == GP_REMOVE || selected_function() == GP_ACCEPT)
        if (ListWndController* controller = list_window_controller())
          controller->edit_plan_entry_options(this, selected_function() == GP_ACCEPT, &removeOptions_, &optionFlags_);
      return;
    case kCompression: {
      CompressionWnd dialog(this, &sendOptions_.src_compressed, &sendOptions_.compress, 0);
      dialog.Show(0);
      // The send entry keeps the two copies alike, as a plan read from its
      // text does.
      sendOptions_.compress2 = sendOptions_.compress;
      return;
    }
    case kGplOk:
      if (generate()) MoraDlg::ButtonClick(event);
      return;
    default: MoraDlg::ButtonClick(event); return;
  }
}

// The install dialogs are another window's: through the master control.
void GeneratePlanWnd::install_options() {
  if (ListWndController* controller = list_window_controller())
    controller->edit_plan_install_options(this, &installOptions_, installDriver_, &installWord_, &optionFlags_, 1, 0);
}

void GeneratePlanWnd::schedule() {
  constexpr unsigned kGeneratePlan = 7631;
  sched_time start{}, before = *notBefore_.GetSchedule(nullptr), after = *notAfter_.GetSchedule(nullptr);
  ScheduleInterfaceDlg dialog(this, ScheduleInterfaceDlg::kPlanEntry, ScheduleInterfaceDlg::kTitle, kGeneratePlan, 2,
                              1, &start, &before, &after, priority_, holdExec_, 0);
  dialog.Show(0);
  if (dialog.GetResult() != kGplOk) return;
  notBefore_.SetSchedule(&before, 0, 0);
  notAfter_.SetSchedule(&after, 0, 0);
  // Priority and hold go into no plan entry: they are only where the next
  // opening starts.
  priority_ = dialog.GetPriority();
  holdExec_ = dialog.GetHoldExec();
  targetTime_ = dialog.GetTargetTime();
}

void GeneratePlanWnd::validate_options(pln_entry_info* entry, uint16_t function) {
  UI_TRACE("GeneratePlanWnd::validate_options");
  pln_block& b = entry->block;
  b.file_kind = b.cf_kind = b.delete_kind = UC_GLOB_KIND_NONE;
  b.req_words[0] = -1;
  b.req_words[3] = -1;
  b.vector_length = 0;
  entry->vector = nullptr;
  dc_glob name{};
  co_dot_to_glob(tws, &name, dotted_.c_str());
  switch (function) {
    case GP_INSTALL: {
      b.request_type = Q_INSTALL_REQ;
      b.ignore = installWord_ == 1 ? 1 : 0;
      b.cf_glob = name;
      b.cf_kind = UC_GLOB_KIND_SET;
      for (dc_glob& g : installOptions_.coreq) co_init_glob(tws, &g);
      b.opt.inst = installOptions_;
      if (installDriver_[1] == 0) break;
      auto* vector = static_cast<uint8_t*>(co_malloc(tws, kVectorLength, CO_TSKMEM, "UC_PLN_VECTOR"));
      if (vector == nullptr) {
        co_log2_save(tws, KVXUC001E, "%ld", static_cast<long>(kVectorLength));
        break;
      }
      bytes::store16le(vector, kVectorInstDrv);
      bytes::store16le(vector + 2, sizeof installDriver_);
      std::memcpy(vector + 4, installDriver_, sizeof installDriver_);
      bytes::store16le(vector + 8, kVectorEnd);
      bytes::store16le(vector + 10, 0);
      entry->vector = vector;
      b.vector_length = kVectorLength;
      break;
    }
    case GP_SEND:
      b.request_type = QE_TYPE_FETCH;
      b.file_glob = name;
      b.file_kind = UC_GLOB_KIND_FILE;
      b.request_flags = kSendFlags;
      b.opt.fetch = sendOptions_;
      if (alterDak_.isChecked() == 1) {
        // "NONE" (and an empty list) is no key; item i is table entry i - 1.
        const int index = keyChoice_.GetCurrentIndex();
        const uint32_t mask =
            index >= 1 && index <= static_cast<int>(AK_ENTRIES) && keyChoice_.GetCount() > index
                ? keys_.entry[index - 1].acc_key
                : 0;
        bytes::store32le(reinterpret_cast<uint8_t*>(&b.opt.fetch) + GI_FETCH_USER_DAK, mask);
      }
      break;
    case GP_DELETE:
      b.request_type = Q_DELETE_REQ;
      b.delete_glob = name;
      b.delete_kind = UC_GLOB_KIND_SET;
      break;
    case GP_REMOVE:
      b.request_type = Q_REMOVE_REQ;
      b.cf_glob = name;
      b.cf_kind = UC_GLOB_KIND_SET;
      b.opt.words = removeOptions_;
      break;
    default:
      b.request_type = function == GP_AUTHORIZE ? Q_AUTHORIZE_REQ
                       : function == GP_UNAUTHORIZE ? Q_UNAUTHORIZE_REQ
                                                    : Q_ACCEPT_REQ;
      b.cf_glob = name;
      b.cf_kind = UC_GLOB_KIND_SET;
      break;
  }
  b.disc_mode = optionFlags_;
}

uint16_t GeneratePlanWnd::add_template_entry(uint16_t function) {
  pln_entry_info entry{};
  entry.block.exec_time_wnd.notbef = entry_time(notBefore_);
  entry.block.exec_time_wnd.notaft = entry_time(notAfter_);
  if (!notBefore_.isSpecial() || !notAfter_.isSpecial()) entry.block.request_flags |= kWindowGiven;
  // A window that ends before it begins ends the day after it begins, at
  // its own time of day.
  if (notBefore_ > notAfter_ && !notAfter_.isSpecial()) {
    const mrx_date& from = entry.block.exec_time_wnd.notbef.date;
    const int32_t next = co_add_to_date(tws, co_new_date(tws, from.year, from.month, from.day), 0, 0, 1);
    entry.block.exec_time_wnd.notaft.date = mrx_date{static_cast<uint16_t>(co_year(tws, next)),
                                                     static_cast<uint8_t>(co_month(tws, next)),
                                                     static_cast<uint8_t>(co_day(tws, next))};
  }
  validate_options(&entry, function);
  const uint16_t rc = co_add_element(tws, &template_->list_block, template_->list_block.last, &entry, sizeof entry,
                                     CO_LIST_AFTER);
  if (rc != 0 && entry.vector != nullptr) co_free_int(tws, entry.vector, "UC_PLN_VECTOR");
  return rc;
}

uint16_t GeneratePlanWnd::plan_name(dc_glob* name) {
  uint8_t gg[kGgLen];
  gi_rb::begin(gg, RB_GEN_GLOBAL, kGgLen, 0);
  dc_glob wanted{};
  co_init_glob(tws, &wanted);
  co_dot_to_glob(tws, &wanted, "GENERATED.PLAN");
  std::memcpy(gg + kGgName, &wanted, sizeof wanted);
  const uint16_t rc = static_cast<uint16_t>(gui_rbapi(gg, this, kGplIdsCatalog));
  if (rc == 0) std::memcpy(name, gg + kGgName, sizeof *name);
  return rc;
}

bool GeneratePlanWnd::generate() {
  UI_TRACE("GeneratePlanWnd::generate");
  std::unique_ptr<uint8_t[]> preq(new (std::nothrow) uint8_t[UC_GP_LEN]());
  if (!preq) return false;
  if (uc_get_preq(tws, tws->session_handle, dotted_.substr(0, 64).c_str(), preq.get()) != 0) {
    MoraErrorBox(this, kGplIdsCatalog, kIdsPrereqsFailed);
    return false;
  }
  if (bytes::load16le(preq.get() + RB_GP_COUNT) <= 1) MoraInfoBox(this, kGplIdsCatalog, kIdsNoPrereqs);
  dc_glob name{};
  if (const uint16_t rc = plan_name(&name); rc != 0) {
    MoraErrorBox(this, kGplIdsCatalog, bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsGenerateFailed));
    return false;
  }
  // What an earlier Generate left in the template goes first.
  empty_plan(template_);
  const bool sends = sendFiles_.isChecked() != 0;
  template_->entry_count = sends ? 2 : 1;
  if ((sends && add_template_entry(GP_SEND) != 0) || add_template_entry(selected_function()) != 0) {
    MoraErrorBox(this, kGplIdsCatalog, kIdsGenerateFailed);
    return false;
  }
  template_->cat.glob = name;
  empty_plan(generated_);
  if (uc_gen_plan_sum(tws, preq.get(), template_, generated_) != 0) {
    MoraErrorBox(this, kGplIdsCatalog, kIdsGenerateFailed);
    return false;
  }
  generated_->cat.glob = name;
  for (DC_LIST_ELEMENT* e = generated_->list_block.first; e != nullptr; e = e->next)
    uc_entry_of(e).block.time_zone = targetTime_;
  return true;
}

void catalog_generate_plan(CatalogWnd& window, unsigned int) {
  UI_TRACE("catalog_generate_plan");
  GI_CATALOG_ENTRY* entries = nullptr;
  short count = 0;
  if (window.get_selections(&entries, &count) != 0 || count == 0) return;
  const dc_glob glob = entries[0].entry.glob;
  co_free_int(tws, entries, "catalog_sel");
  pln_summary tmpl{}, plan{};
  uc_init_pln(tws, &tmpl);
  {
    GeneratePlanWnd dialog(&window, &glob, &tmpl, &plan);
    dialog.Show(0);
    // The plan editor shows the generated plan; its save stores it.
    ListWndController* controller = list_window_controller();
    if (dialog.GetResult() == static_cast<int>(kGplOk) && controller != nullptr &&
        controller->edit_generated_plan(&window, &plan) == static_cast<int>(kGplOk))
      window.RefreshCatalog(CatalogWnd::REFRESH_NEW_LIST);
  }
  uc_clear_pln(tws, &plan);
  uc_clear_pln(tws, &tmpl);
}
