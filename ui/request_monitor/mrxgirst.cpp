// The restart dialog (mrxgirst.h).
#include "ui/request_monitor/mrxgirst.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "mora/co/reqid.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbact.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned short kRstDialog = 1329, kRstTitle = 7193;
constexpr unsigned kRstRequestTitle = 7151, kIdsSchedulerDown = 3539, kRstOk = 4001, kCombo = 5395;

HELP_TABLE_ENTRY kRstHelp[] = {{5448, 5477}, {5395, 5572}, {4001, 75}, {2, 76}, {4008, 7191}};
static_assert(std::size(kRstHelp) == 5);

struct Level {
  const char* name;
  uint16_t code;
};
constexpr Level kLevels[] = {{"WARNING", 4}, {"ERROR", 8}, {"SEVERE", 12}, {"UNRECOVERABLE", 16}};
constexpr int kErrorRow = 1;

}  // namespace

uint16_t restart_code(int row) {
  return row >= 0 && row < static_cast<int>(std::size(kLevels)) ? kLevels[row].code : kLevels[kErrorRow].code;
}

RestartDlg::RestartDlg(Window* parent, req_entry* request, unsigned short count, req_domain** domains)
    : MoraDlg(parent, kRstDialog, kRstTitle, 0, static_cast<unsigned short>(std::size(kRstHelp)), kRstHelp,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      parent_(parent),
      request_(request),
      domains_(domains),
      count_(count),
      idLabel_(this, ResID(4022)),
      fromLabel_(this, ResID(4023)),
      id_(this, ResID(5448), kDisplayMode),
      levels_(this, kCombo, DropDownListCombo, 1) {
  UI_TRACE("RestartDlg constructor");
  _build();
  req_id id{};
  std::memcpy(&id, request_->key, sizeof id);
  char text[CO_REQID_TEXT_LEN] = {};
  co_bld_reqid(tws, &id, text);
  id_.SetText(text);
  for (const Level& l : kLevels) levels_.AddString(l.name, -1);
  levels_.ChangeCurrentIndex(kErrorRow);
}

RestartDlg::~RestartDlg() { UI_TRACE("RestartDlg destructor"); }

void RestartDlg::_build() {
  UI_TRACE("RestartDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  idLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6229), none);
  id_._setPositionAndStyle(g, 3, 2, 1, 1, ResID(0), none);
  fromLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(6213), none);
  levels_._setPositionAndStyle(g, 3, 4, 1, 1, ResID(0), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(4, cell.width);
  g->setRowHeight(5, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  idLabel_._migrate(canvas, at);
  fromLabel_._migrate(canvas, at);
  id_._migrate(canvas, at);
  levels_._migrate(canvas, at);
  _tidyUp();
}

void RestartDlg::send() {
  constexpr const char* kFn = "RestartDlg::send";
  std::vector<results_entry> results(gi_sr_blocks(count_));
  int flag = 0;
  const uint16_t code = restart_code(levels_.GetCurrentIndex());
  const auto rc = static_cast<uint16_t>(rbapi_restart_req(request_, reinterpret_cast<void**>(domains_),
                                                          GI_LIST_DOMAINS, code, count_, results.data(), &flag,
                                                          this, kRstRequestTitle));
  UI_TRC(3, kFn, "restart from %u of %u domains: rc %x", code, count_, rc);
  if (rc != 0) {
    for (const results_entry& r : results)
      if (r.rc != 0) {
        MoraErrorBox(this, kRstRequestTitle, r.text, 0);
        break;
      }
  }
  if (flag != 0) MoraInfoBox(this, kRstRequestTitle, kIdsSchedulerDown);
}

void RestartDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("RestartDlg::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) == kRstOk) {
    send();
    return;
  }
  MoraDlg::ButtonClick(event);
}
