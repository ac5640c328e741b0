// The change-management delete dialog (mrxgicde.h).
#include "ui/changefile_ops/mrxgicde.h"

#include <cstring>

#include "mora/co/bytes.h"
#include "mora/rb/rb_request.h"
#include "mora/rb/rb_rights.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ResString;

namespace {

constexpr unsigned kCmDeleteTitle = 3755, kCmDeleteSchedule = 3012, kCmDeleteProgress = 3756, kCmDeleteText = 4047;
constexpr uint16_t kCmDeleteType = 8, kGlobalNameKind = 1, kEmptyNameKind = 4;
constexpr uint16_t kCmDeleteKinds = 0x803, kCmDeleteRemoteKinds = 0xA83, kCmDeleteDb = 0xF000;
constexpr size_t kCmDeleteByte = RB_SR_DELETE_BY_NAME;

HELP_TABLE_ENTRY kCmDeleteHelp[] = {{4249, 2856}, {5599, 5700}, {4381, 5590}, {4223, 5894}, {4246, 5895},
                                    {4380, 2858}, {4250, 5476}, {4382, 77},   {4008, 3755}};

struct CmDeleteLabel {
  unsigned id, text;
  int column, row, columns;
};
// Row 0: not placed in the dialog without targets.
constexpr CmDeleteLabel kCmDeleteLabels[] = {{4022, 6386, 2, 2, 3},  {4023, 6224, 2, 7, 3},  {4025, 6264, 2, 11, 2},
                                             {4026, 6265, 2, 13, 2}, {4027, 6247, 3, 14, 1}, {4028, 6248, 3, 15, 1},
                                             {4029, 6225, 2, 18, 2}, {4030, 4428, 6, 18, 1}};
constexpr unsigned kTargetsHeading = 4023;

uint16_t cm_delete_kinds() {
  return (gi_rights() & RB_AUTH_REMOTE_ADMIN) != 0 ? kCmDeleteRemoteKinds : kCmDeleteKinds;
}

}  // namespace

CMDeleteWnd::CMDeleteWnd(Window* parent)
    : BaseCMDlg(parent, kDialogId, kOwnTargetDialogId, kCmDeleteTitle, 9, kCmDeleteHelp, kCmDeleteSchedule,
                kCmDeleteProgress, 0, FilesDlg::kFromList, TargetsFilesDlg::kRefresh, cm_delete_kinds(), kCmDeleteDb,
                0) {
  UI_TRACE("CMDeleteWnd constructor");
  for (const CmDeleteLabel& l : kCmDeleteLabels) labels_.push_back(std::make_unique<FixedText>(this, ResID(l.id)));
  _build();
  confirm_ = 1;
}

CMDeleteWnd::~CMDeleteWnd() { UI_TRACE("CMDeleteWnd destructor"); }

void CMDeleteWnd::_build() {
  UI_TRACE("CMDeleteWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const bool targets = NoTargets() == 0;
  for (size_t i = 0; i < labels_.size(); ++i) {
    const CmDeleteLabel& l = kCmDeleteLabels[i];
    if (targets || l.id != kTargetsHeading)
      labels_[i]->_setPositionAndStyle(g, l.column, l.row, l.columns, 1, ResID(l.text), none);
  }
  fileList_._setPositionAndStyle(g, 2, 3, 5, targets ? 3 : 7, ResID(kFileList), none);
  fileList_._platform()->setMinimumSize(corbel::Size{420, 80});
  if (targets) place_targets(g, 8, 2);
  place_schedule(g, 11, 14);
  place_termination(g, 18);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(9, cell.width);
  g->setColumnWidth(3, cell.width);
  g->setRowHeight(19, cell.height);
  ActionButton()->SetText(ResString(ResID(kCmDeleteText), 40).Addr());
  frequencyButton_ = _addPushButton(ResID(kFrequency), 1, 0);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (size_t i = 0; i < labels_.size(); ++i)
    if (targets || kCmDeleteLabels[i].id != kTargetsHeading) labels_[i]->_migrate(canvas, at);
  migrate_shared(canvas, at, targets);
  _tidyUp();
}

int CMDeleteWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY* entry) {
  UI_TRACE("CMDeleteWnd::add_sched_info");
  co::bytes::store16le(b + RB_SR_TYPE, kCmDeleteType);
  b[kCmDeleteByte] = 1;
  std::memcpy(b + RB_SR_SLOTS[2], &entry->entry.glob, sizeof(dc_glob));
  co::bytes::store16le(b + RB_SR_SLOT_KINDS[2], kGlobalNameKind);
  std::memset(b + RB_SR_SLOTS[1], 0, sizeof(dc_glob));
  co::bytes::store16le(b + RB_SR_SLOT_KINDS[1], kEmptyNameKind);
  std::memcpy(b + GI_SR_TYPE_AREA, deleteOption_, sizeof deleteOption_);
  return 1;
}

int show_cm_delete_dialog(Window* owner, CatalogChoice* catalog) {
  UI_TRACE("show_cm_delete_dialog");
  CMDeleteWnd dialog(owner);
  dialog.SetCatFiles(catalog);
  dialog.SetCatTargets();
  dialog.Show(0);
  return dialog.GetResult();
}
