// The execute request dialog (mrxgicex.h).
#include "ui/request_dialogs/mrxgicex.h"

#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/qentry.h"
#include "ui/framework/gi_tws.h"

static_assert(sizeof(initiate_req::parms) == kExeParmsChars + 1);

namespace {

// The word 1 and the classification, from the start of the area.
constexpr size_t kExecuteWord = offsetof(initiate_req, setting), kExecuteClassification = 260;
static_assert(GI_SR_TYPE_AREA + kExecuteWord == 2206 && GI_SR_TYPE_AREA + kExecuteClassification == 2212);
constexpr int kNoMemoryCode = 0x7001;
constexpr unsigned kErrorTitle = 3333, kNoMemory = 3334;

constexpr HELP_TABLE_ENTRY kHelp[] = {{4249, 1081}, {5599, 5700}, {4381, 5590}, {4380, 5871},
                                      {4133, 1090}, {4250, 5476}, {4382, 77},   {4008, 3011}};
constexpr CMLabel kLabels[] = {{4022, 3343u, {2, 2, 3}},        {4023, "Targets ", {2, 5, 3}},
                               {4025, 6264u, {2, 9, 2}},        {4026, 6265u, {2, 11, 2}},
                               {4027, "Not before: ", {3, 12}}, {4028, "Not after: ", {3, 13}},
                               {4029, "Procedure ", {2, 16}},   {4030, "   Targets ", {6, 16}}};
constexpr CMLabel kLabelsAlone[] = {kLabels[0], {4023, "Targets ", {}}, kLabels[2], kLabels[3],
                                    kLabels[4], kLabels[5],             kLabels[6], kLabels[7]};
constexpr CMLayout kWith{kLabels, {}, {2, 3, 5}, {2, 6, 5, 2}, {8, 6},  {4, 9, 2},
                         {8, 9},  {4, 12, 2}, {4, 13, 2}, {4, 16},   {5, 16}, {7, 16, 2}, {9, 17, 0, 0}};
constexpr CMLayout kAlone{kLabelsAlone, {}, {2, 3, 5, 5}, {2, 6, 5, 2}, {},      {4, 9, 2},
                          {8, 9},       {4, 12, 2},  {4, 13, 2},   {4, 16},      {5, 16}, {7, 16, 2}, {9, 17, 0, 0}};
constexpr CMKind kExecute{1041, 1056, 3011, 3423, 3012, 0, kHelp, {}, &kWith, &kAlone, 6270u};

}  // namespace

CMExecuteWnd::CMExecuteWnd(Window* parent) : CMOptionsDlg(parent, kExecute, CMDLG_FROM_CAT) {
  UI_TRACE("CMExecuteWnd constructor");
  _build();
}

CMExecuteWnd::~CMExecuteWnd() {
  UI_TRACE("CMExecuteWnd destructor");
  if (parms_ != nullptr) co_free_int(tws, parms_, "exe_parms");
}

void CMExecuteWnd::add_buttons() {
  options_ = _addPushButton(ResID(kOptions), 1, 0);
  if (options_ != nullptr) options_->SetText(mrxcv::ResString(ResID(kOptions), 40));
}

void CMExecuteWnd::Init() {
  constexpr const char* kFn = "CMExecuteWnd::Init";
  UI_TRACE(kFn);
  const short n = FileCount();
  if (n <= 0) return;
  parms_ = static_cast<exe_parms*>(co_malloc(tws, sizeof(exe_parms) * n, CO_TSKMEM, "exe_parms"));
  if (parms_ == nullptr) {
    ErrConstruction(kNoMemoryCode, kErrorTitle, kNoMemory);
    return;
  }
  std::memset(parms_, 0, sizeof(exe_parms) * n);
  for (short i = 0; i < n; ++i) {
    std::snprintf(parms_[i].global_name, sizeof parms_[i].global_name, "%s", Files()[i].name);
    UI_TRC(3, kFn, "Added : %s", parms_[i].global_name);
  }
}

void CMExecuteWnd::ListBoxSel(ControlEvt event) {
  if (options_ != nullptr && has_file_list() && event.GetControlID() == kFileList) {
    if (fileList_.GetFirstSelected() < 0)
      options_->Disable();
    else
      options_->Enable();
  }
  CMOptionsDlg::ListBoxSel(event);
}

void CMExecuteWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CMExecuteWnd::ButtonClick");
  if (event.GetControlID() != kOptions) {
    CMOptionsDlg::ButtonClick(event);
    return;
  }
  const short n = FileCount();
  if (parms_ == nullptr) return;
  for (short i = 0; i < n; ++i) parms_[i].selected = 0;
  for (int i = fileList_.GetFirstSelected(); i >= 0 && i < n; i = fileList_.GetNextSelected()) parms_[i].selected = 1;
  ExecuteOptionsWnd options(this, n, parms_);
  options.Show(0);
}

int CMExecuteWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY* entry) {
  constexpr const char* kFn = "CMExecuteWnd::add_sched_info";
  UI_TRACE(kFn);
  co::bytes::store16le(b + RB_SR_TYPE, Q_INITIATE_REQ);
  co::bytes::store16le(b + GI_SR_TYPE_AREA + kExecuteWord, 1);
  co::bytes::store32le(b + GI_SR_TYPE_AREA + kExecuteClassification, entry->entry.obj_type);
  char* parameters = reinterpret_cast<char*>(b + GI_SR_TYPE_AREA);
  std::memset(parameters, 0, sizeof(initiate_req::parms));
  for (short i = 0; parms_ != nullptr && i < FileCount(); ++i) {
    if (std::strcmp(parms_[i].global_name, entry->name) != 0) continue;
    // The record's text is the options dialog's, at most 253 characters.
    const size_t n = strnlen(parms_[i].parms, kExeParmsChars);
    std::memcpy(parameters, parms_[i].parms, n);
    UI_TRC(3, kFn, "Found : %s", parms_[i].parms);
    break;
  }
  return 1;
}
