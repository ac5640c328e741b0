// The authorize and unauthorize request dialogs (mrxgicau.h).
#include "ui/request_dialogs/mrxgicau.h"

#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/rb/rb_rights.h"
#include "ui/framework/gi_tws.h"

using mrxcv::ResString;

namespace {

constexpr unsigned kDialogId = 1022, kScheduleTime = 3012;
constexpr uint16_t kRemoteFilterKinds = 0x680, kTargetsAndGroups = 0xF000;

}  // namespace

struct CMAuthorizeWnd::Kind {
  // A label: id, text, cell and spans.
  struct Label {
    unsigned id;
    const char* text;
    int column, row, columns, rows;
  };
  unsigned title, progress, action_text;
  uint16_t request_type;
  HELP_TABLE_ENTRY help[6];
  Label labels[8];
};

namespace {

const CMAuthorizeWnd::Kind kAuthorize{3022, 3426, 5550, Q_AUTHORIZE_REQ,
                                     {{4249, 1101}, {5599, 5700}, {4381, 5590}, {4380, 1107}, {4382, 77}, {4008, 3022}},
                                     {{4022, "Files", 2, 2, 3, 1},
                                      {4023, "Targets ", 2, 5, 3, 1},
                                      {4025, "Schedule", 2, 9, 2, 1},
                                      {4026, "Execution", 2, 11, 2, 1},
                                      {4027, "Not before: ", 3, 12, 1, 1},
                                      {4028, "Not after: ", 3, 13, 1, 1},
                                      {4029, "Procedure ", 2, 16, 2, 1},
                                      {4030, "   Targets ", 6, 16, 1, 1}}};
const CMAuthorizeWnd::Kind kUnauthorize{3023, 3427, 3108, Q_UNAUTHORIZE_REQ,
                                       {{4249, 1121}, {5599, 5700}, {4381, 5590}, {4380, 1127}, {4382, 77}, {4008, 3023}},
                                       {{4022, "Files", 2, 2, 3, 2},
                                        {4023, "Targets ", 2, 5, 3, 1},
                                        {4025, "Schedule", 2, 9, 2, 2},
                                        {4026, "Execution", 2, 11, 2, 2},
                                        {4027, "Not before: ", 3, 12, 1, 1},
                                        {4028, "Not after: ", 3, 13, 1, 1},
                                        {4029, "Procedure ", 2, 16, 1, 1},
                                        {4030, "   Targets ", 6, 16, 1, 1}}};

uint16_t filter_kinds() { return (gi_rights() & RB_AUTH_REMOTE_ADMIN) != 0 ? kRemoteFilterKinds : 0; }

}  // namespace

CMAuthorizeWnd::CMAuthorizeWnd(Window* parent) : CMAuthorizeWnd(parent, kAuthorize) {}

CMUnAuthorizeWnd::CMUnAuthorizeWnd(Window* parent) : CMAuthorizeWnd(parent, kUnauthorize) {}

CMAuthorizeWnd::CMAuthorizeWnd(Window* parent, const Kind& kind)
    : BaseCMDlg(parent, kDialogId, 0, kind.title, 6, const_cast<HELP_TABLE_ENTRY*>(kind.help), kScheduleTime,
                kind.progress, 0, FilesDlg::kFromList, TargetsFilesDlg::kRefresh, filter_kinds(), kTargetsAndGroups,
                0),
      kind_(kind) {
  UI_TRACE("CMAuthorizeWnd constructor");
  for (const Kind::Label& l : kind_.labels) {
    labels_.push_back(std::make_unique<FixedText>(this, ResID(l.id)));
    labels_.back()->SetText(l.text);
  }
  _build();
}

CMAuthorizeWnd::~CMAuthorizeWnd() { UI_TRACE("CMAuthorizeWnd destructor"); }

void CMAuthorizeWnd::_build() {
  UI_TRACE("CMAuthorizeWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < labels_.size(); ++i) {
    const Kind::Label& l = kind_.labels[i];
    labels_[i]->_setPositionAndStyle(g, l.column, l.row, l.columns, l.rows, ResID(0), none);
  }
  fileList_._setPositionAndStyle(g, 2, 3, 5, 1, ResID(0), none);
  fileList_._platform()->setMinimumSize(corbel::Size{420, 80});
  const bool targets = NoTargets() == 0;
  if (targets) place_targets(g, 6, 2);
  place_schedule(g, 9, 12);
  place_termination(g, 16);
  ActionButton()->SetText(ResString(ResID(kind_.action_text), 40).Addr());
  frequencyButton_ = _addPushButton(ResID(kFrequency), 1, 0);
  if (tws->connection_state == 7) frequencyButton_->Disable();
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  migrate_shared(canvas, at, targets);
  _tidyUp();
}

int CMAuthorizeWnd::add_sched_info(uint8_t* block, GI_CATALOG_ENTRY*) {
  UI_TRACE("CMAuthorizeWnd::add_sched_info");
  co::bytes::store16le(block + RB_SR_TYPE, kind_.request_type);
  return 1;
}

void show_authorize_dialog(Window* owner, CatalogChoice* catalog, unsigned command) {
  UI_TRACE("show_authorize_dialog");
  std::unique_ptr<CMAuthorizeWnd> dialog;
  if (command == 6215)
    dialog = std::make_unique<CMUnAuthorizeWnd>(owner);
  else
    dialog = std::make_unique<CMAuthorizeWnd>(owner);
  dialog->SetCatFiles(catalog);
  dialog->SetCatTargets();
  dialog->Show(0);
}
