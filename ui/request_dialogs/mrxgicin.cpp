// The install request dialog (mrxgicin.h).
#include "ui/request_dialogs/mrxgicin.h"

#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_rights.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/request_dialogs/mrxgicio.h"
#include "ui/request_dialogs/mrxgicre.h"

using mrxcv::ResString;

namespace {

constexpr unsigned kWithTargets = 1023, kWithoutTargets = 1052, kTitle = 3007, kCinScheduleTime = 3012,
                   kProgress = 3419, kInstallText = 6285, kCatalogTitle = 3115, kCoreqQuestion = 3160;
constexpr uint16_t kCinTargetsAndGroups = 0xF000;
constexpr int kYes = 6;

HELP_TABLE_ENTRY kHelp[] = {{4249, 1001}, {5599, 5700}, {4381, 5590}, {4380, 1009},
                            {4133, 1010}, {4250, 5476}, {4382, 77},   {4008, 3007}};

struct CinLabel {
  unsigned id;
  const char* text;
  int column, row, columns;
};
constexpr CinLabel kLabels[] = {{4022, "Change files", 2, 2, 3}, {4023, "Targets ", 2, 5, 3},
                             {4025, "Schedule", 2, 11, 2},    {4026, "Execution", 2, 13, 2},
                             {4027, "Not before: ", 3, 14, 1}, {4028, "Not after: ", 3, 15, 1},
                             {4029, "Procedure ", 2, 18, 1},  {4030, "   Targets ", 6, 18, 1}};
constexpr unsigned kFilesLabel = 4022, kTargetsLabel = 4023;

bool empty(const dc_glob& g) { return g.text[0] == '\0'; }

}  // namespace

install_req install_defaults() {
  install_req r{};
  r.setting[0] = 32;
  r.setting[1] = 32;
  r.setting[2] = 16;
  r.removable = 16;
  r.auto_accept = 48;
  r.setting4 = 32;
  r.area = 32;
  r.setting5 = 16;
  r.force = 48;
  r.extend_jfs = 255;
  return r;
}

SelectionUndo undo_selection(const std::array<int, GI_COREQ_SLOTS>& saved, const std::vector<int>& now) {
  const size_t n = std::min<size_t>(now.size(), GI_COREQ_SLOTS);
  for (size_t i = 0; i < n; ++i) {
    if (now[i] == saved[i]) continue;
    // Selected now but not saved at this place: the change added it.
    if (saved[i] == -1 || saved[i] > now[i]) return {now[i], false};
    return {saved[i], true};
  }
  if (now.size() > n) return {now[n], false};
  if (n < GI_COREQ_SLOTS && saved[n] != -1) return {saved[n], true};
  return {-1, false};
}

CMInstallWnd::CMInstallWnd(Window* parent, CMDlgOptions options)
    : BaseCMDlg(parent, kWithTargets, kWithoutTargets, kTitle, 8, kHelp, kCinScheduleTime, kProgress, 0,
                cm_files_options(options), cm_target_options(options), cm_filter_kinds(), kCinTargetsAndGroups, 1),
      install_(install_defaults()),
      from_(options) {
  UI_TRACE("CMInstallWnd constructor");
  for (const CinLabel& l : kLabels) {
    labels_.push_back(std::make_unique<FixedText>(this, ResID(l.id)));
    labels_.back()->SetText(l.text);
  }
  for (dc_glob& g : coreqs_) co_init_glob(tws, &g);
  saved_.fill(-1);
  _build();
}

CMInstallWnd::~CMInstallWnd() { UI_TRACE("CMInstallWnd destructor"); }

void CMInstallWnd::_build() {
  UI_TRACE("CMInstallWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // Pair mode: the pair list under its title bar stands for both lists.
  const bool pairs = PairList() != nullptr;
  const bool targets = NoTargets() == 0 && !pairs;
  const auto placed = [&](const CinLabel& l) {
    return !(l.id == kTargetsLabel && !targets) && !(l.id == kFilesLabel && pairs);
  };
  for (size_t i = 0; i < labels_.size(); ++i) {
    const CinLabel& l = kLabels[i];
    if (placed(l)) labels_[i]->_setPositionAndStyle(g, l.column, l.row, l.columns, 1, ResID(0), none);
  }
  if (pairs) {
    // The pairs the opener chose are the ones submitted: their list keeps
    // its place below the files and is not shown, as in the remove and
    // accept dialogs.
    PairTitle()->_setPositionAndStyle(g, 2, 7, 5, 1, ResID(0), none);
    PairList()->_setPositionAndStyle(g, 2, 8, 5, 3, ResID(0), none);
  } else {
    fileList_._setPositionAndStyle(g, 2, 3, 5, targets ? 1 : 5, ResID(0), none);
    fileList_._platform()->setMinimumSize(corbel::Size{420, 80});
  }
  if (targets) place_targets(g, 6, 4);
  place_schedule(g, 11, 14);
  place_termination(g, 18);
  ActionButton()->SetText(ResString(ResID(kInstallText), 40).Addr());
  options_button_ = _addPushButton(ResID(kOptions), 1, 0);
  frequencyButton_ = _addPushButton(ResID(kFrequency), 1, 0);
  if (tws->connection_state == 7) frequencyButton_->Disable();
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (size_t i = 0; i < labels_.size(); ++i)
    if (placed(kLabels[i])) labels_[i]->_migrate(canvas, at);
  migrate_shared(canvas, at, targets);
  if (pairs) {
    PairTitle()->Hide();
    PairList()->Hide();
  }
  _tidyUp();
}

std::vector<int> CMInstallWnd::selection() {
  std::vector<int> out;
  for (int i = fileList_.GetFirstSelected(); i >= 0 && i < FileCount(); i = fileList_.GetNextSelected())
    out.push_back(i);
  return out;
}

void CMInstallWnd::save_selection(const std::vector<int>& now) {
  if (now.size() > GI_COREQ_SLOTS) return;
  saved_.fill(-1);
  std::copy(now.begin(), now.end(), saved_.begin());
}

void CMInstallWnd::build_coreqs() {
  for (dc_glob& g : coreqs_) co_init_glob(tws, &g);
  const std::vector<int> chosen = selection();
  if (chosen.size() < 2 || chosen.size() > GI_COREQ_SLOTS) return;
  for (size_t k = 0; k < chosen.size(); ++k) coreqs_[k] = Files()[chosen[k]].entry.glob;
}

void CMInstallWnd::open_options() {
  UI_TRACE("CMInstallWnd::open_options");
  // A list built at an earlier press would no longer follow the selection.
  if (coreqFlag_ == 0) build_coreqs();
  InstOptionsWnd options(this, &install_, &driver_, &coreqs_, &coreqFlag_, &ignoreStatus_, &disconnectedMode_, 0, 0);
  options.Show(0);
}

void CMInstallWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CMInstallWnd::ButtonClick");
  if (event.GetControlID() == kOptions) {
    open_options();
    return;
  }
  BaseCMDlg::ButtonClick(event);
}

void CMInstallWnd::ListBoxSel(ControlEvt event) {
  UI_TRACE("CMInstallWnd::ListBoxSel");
  if (from_ == CMDLG_FROM_GROUP_HIST || event.GetControlID() != kFileList) {
    BaseCMDlg::ListBoxSel(event);
    return;
  }
  if (undoing_) return;
  const std::vector<int> now = selection();
  if (coreqFlag_ != 0) {
    if (MoraQuestionBox(this, kCatalogTitle, kCoreqQuestion).Reply() != kYes) {
      const SelectionUndo undo = undo_selection(saved_, now);
      undoing_ = true;
      if (undo.index >= 0) fileList_.ChangeSelected(undo.index, undo.select ? 1 : 0);
      undoing_ = false;
      return;
    }
    coreqFlag_ = 0;
    for (dc_glob& g : coreqs_) co_init_glob(tws, &g);
  }
  save_selection(now);
  BaseCMDlg::ListBoxSel(event);
}

bool CMInstallWnd::in_coreqs(const GI_CATALOG_ENTRY& file) const {
  char dotted[80];
  return std::any_of(coreqs_.begin(), coreqs_.end(), [&](const dc_glob& g) {
    return !empty(g) && std::strcmp(co_glob_to_dot(tws, dotted, &g), file.name) == 0;
  });
}

int CMInstallWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY* file) {
  constexpr const char* kFn = "CMInstallWnd::add_sched_info";
  UI_TRACE(kFn);
  char first[80] = {};
  co_glob_to_dot(tws, first, &coreqs_[0]);
  const bool leads = coreqFlag_ != 0 && std::strcmp(first, file->name) == 0;
  // A corequisite travels with the first file of the list; a selected file
  // outside the list is installed on its own.
  if (coreqFlag_ != 0 && !leads && in_coreqs(*file)) {
    UI_TRC(3, kFn, "%s goes as a corequisite of %s", file->name, first);
    return 0;
  }
  co::bytes::store16le(b + RB_SR_TYPE, Q_INSTALL_REQ);
  for (dc_glob& g : install_.coreq) co_init_glob(tws, &g);
  if (leads)
    for (int k = 1; k < GI_COREQ_SLOTS; ++k)
      if (!empty(coreqs_[k])) install_.coreq[k - 1] = coreqs_[k];
  install_req part = install_;
  part.classification = file->entry.obj_type;
  std::memcpy(b + GI_SR_TYPE_AREA, &part, sizeof part);
  // The driver vector where the target list's end marker stands; the
  // dialog's block has room for it behind the marker.
  const uint16_t length = co::bytes::load16le(b + RB_OFF_LENGTH);
  void* data = co_qadd_vect(tws, b + RB_SR_ENTRY, length + GI_SR_DRIVER_VECTOR_LEN - RB_SR_ENTRY, V_INST_DRV,
                            sizeof driver_);
  if (data == nullptr) {
    UI_TRC(3, kFn, "no room for the driver vector");
    return 0;
  }
  std::memcpy(data, &driver_, sizeof driver_);
  co::bytes::store16le(b + RB_OFF_LENGTH, static_cast<uint16_t>(length + GI_SR_DRIVER_VECTOR_LEN));
  return 1;
}

