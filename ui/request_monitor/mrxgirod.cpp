// The open-domain dialog (mrxgirod.h).
#include "ui/request_monitor/mrxgirod.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/reqid.h"
#include "mora/rq/rq_rhdb.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/request_monitor/mrxgireq.h"
#include "ui/request_monitor/mrxgirqd.h"
#include "ui/request_monitor/mrxgiros.h"
#include "ui/request_monitor/mrxgirst.h"
#include "ui/request_monitor/mrxgirut.h"

namespace bytes = co::bytes;

namespace {

constexpr unsigned short kDialog = 1369, kRodTitle = 7194;
constexpr unsigned kRequestTitle = 7151;
constexpr unsigned kStatistics = 5401;
constexpr uint16_t kDbFunct = 18, kFunctLen = 10204, kDbDomain = 20;
constexpr uint32_t kControlRights = 0x23F2;
constexpr size_t kKey = 88, kSubreq = 16, kName = 64;
constexpr unsigned kFuncChars = 13, kStatChars = 30;
// req_domain::stats from `total` on: waiting and held.
constexpr size_t kWaitingCount = 2, kHeldCount = 8;

HELP_TABLE_ENTRY kRodHelp[] = {{5448, 5477}, {4005, 5419}, {5407, 5420}, {4003, 5448}, {5121, 571},
                            {5122, 572},  {4047, 2053}, {5400, 5481}, {5401, 5487}, {5579, 5502},
                            {4230, 5516}, {4001, 75},   {2, 76},      {4008, 7194}};
static_assert(std::size(kRodHelp) == 14);


}  // namespace

ActionStates domain_action_states(const std::vector<const req_domain*>& sel, bool rights) {
  const auto every = [&](auto test) { return !sel.empty() && std::all_of(sel.begin(), sel.end(), test); };
  ActionStates s{};
  s.refresh = true;
  s.details = s.statistics = sel.size() == 1;
  s.hold = every([](const req_domain* d) { return d->stats[kWaitingCount] != 0; });
  s.release = every([](const req_domain* d) { return d->stats[kHeldCount] != 0; });
  s.remove = rights && every([](const req_domain* d) { return gi_request_deletable(d->status); });
  s.restart = every([](const req_domain* d) { return d->severity != 0; });
  return s;
}

// ---------------------------------------------------------------------------
// RepOpenDomDlg

namespace {

void domain_cell(TextOut& out, const void* item, int column) {
  const auto* row = static_cast<const req_domain*>(item);
  switch (column) {
    case 0: out.put(std::string_view(row->server, strnlen(row->server, kName))); break;
    case 1: out.put(utf8_head(get_request_func(row->type), kFuncChars)); break;
    case 2: out.put(utf8_head(get_request_stat(row->status), kStatChars)); break;
    case 3: out.format("%u", row->severity); break;
    default: break;
  }
}

}  // namespace

RepOpenDomDlg::RepOpenDomDlg(RequestWnd* parent, req_entry* request, DialogMode)
    : RepOpenListDlg(parent, request, kDialog, kRodTitle, static_cast<unsigned short>(std::size(kRodHelp)), kRodHelp,
                     GI_LIST_DOMAINS, 5, 2, 700),
      rows_(std::make_unique<DomainSequence>(100, 50)),
      domainLabel_(this, ResID(4023)),
      domain_(this, ResID(4125)),
      statistics_(this, ResID(kStatistics)) {
  UI_TRACE("RepOpenDomDlg constructor");
  restartHidden_ = open_restart_hidden(request_, true);
  starDefaults();
  domain_.SetText("");
  const bool read = readHeader(true);
  _build();
  attach(std::make_unique<OpenListEntries>(this, domain_cell, 4, 35, 14, 25, 10), {7164, 7163, 7165, 7166});
  if (read) readList();
  list_->Show(0);
  update_buttons();
}

RepOpenDomDlg::~RepOpenDomDlg() {
  UI_TRACE("RepOpenDomDlg destructor");
  detach();
}

// At construction a plan's entry names the record (its status and severity
// shown), any other request its own; later the copy's entry names it.
bool RepOpenDomDlg::readHeader(bool construction) {
  const bool plan = request_.type == GI_TYPE_PLAN;
  std::vector<uint8_t> funct(kFunctLen, 0);
  std::memcpy(funct.data(), request_.key, kKey);
  if (construction ? plan : !drill_is_star(request_.subreq))
    std::memcpy(funct.data() + kKey, request_.subreq, strnlen(request_.subreq, kSubreq));
  if (rbapi_get_entry(kDbFunct, kFunctLen, 1, 0, 0, funct.data(), owner_, kRequestTitle) != 0) return false;
  const uint8_t* f = funct.data();
  const bool from_record = plan || !construction;
  setStatus(from_record ? bytes::load16le(f + rhdb_funct::status) : request_.status,
            from_record ? bytes::load16le(f + rhdb_funct::error_level) : request_.severity);
  if (construction) showRequestId();
  return true;
}

void RepOpenDomDlg::_build() {
  UI_TRACE("RepOpenDomDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  placeCommon(g);
  domainLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(6231), none);
  domain_._setPositionAndStyle(g, 3, 4, 1, 1, ResID(0), none);
  // Statistics... has a cell of its own, below Refresh.
  statistics_._setPositionAndStyle(g, 6, 15, 1, 1, ResID(5401), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  migrateCommon(canvas, at);
  domainLabel_._migrate(canvas, at);
  domain_._migrate(canvas, at);
  statistics_._migrate(canvas, at, 1);
  _tidyUp();
  if (restartHidden_) restart_.Hide();
}

void RepOpenDomDlg::readList() {
  UI_TRACE("RepOpenDomDlg::readList");
  fill(*rows_, [this](unsigned short* count) {
    return rbapi_get_domains(rows_.get(), count, &request_, filter_, kDbDomain, owner_, kRequestTitle);
  });
}

void RepOpenDomDlg::remove() {
  std::vector<req_domain*> sel = selected();
  if (sel.empty()) return;
  DelDomDlg dialog(this, &request_, sel);
  run_delete(dialog);
}

std::vector<req_domain*> RepOpenDomDlg::selected() const {
  std::vector<req_domain*> out;
  for (void* p : selectedRows()) out.push_back(static_cast<req_domain*>(p));
  return out;
}

ActionStates RepOpenDomDlg::states() {
  const std::vector<req_domain*> sel = selected();
  return domain_action_states({sel.begin(), sel.end()}, (gi_rights() & kControlRights) != 0);
}

void RepOpenDomDlg::update_buttons() {
  RepOpenListDlg::update_buttons();
  states().statistics ? statistics_.Enable() : statistics_.Disable();
}

void RepOpenDomDlg::refresh() {
  readList();
  readHeader(false);
}

void RepOpenDomDlg::details() {
  const std::vector<req_domain*> sel = selected();
  char kept[sizeof request_.name1];
  std::memcpy(kept, request_.name1, sizeof kept);
  std::memset(request_.name1, 0, sizeof request_.name1);
  if (sel.size() == 1)
    std::memcpy(request_.name1, sel[0]->server, strnlen(sel[0]->server, sizeof request_.name1));
  else
    std::strcpy(request_.name1, "*");
  {
    RepOpenTarDlg dialog(owner_, &request_, kDisplayMode);
    dialog.Show(0);
  }
  std::memcpy(request_.name1, kept, sizeof kept);
}

// Every selected domain: the wrapper sends a long list in several blocks.
void RepOpenDomDlg::restart() {
  std::vector<req_domain*> sel = selected();
  if (sel.empty()) return;
  RestartDlg dialog(this, &request_, static_cast<unsigned short>(sel.size()), sel.data());
  dialog.Show(0);
}

void RepOpenDomDlg::statistics() {
  const std::vector<req_domain*> sel = selected();
  if (sel.empty()) return;
  StatisticsDlg dialog(owner_, sel[0]->stats);
  dialog.Show(0);
}

void RepOpenDomDlg::ButtonClick(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) == kStatistics) return statistics();
  RepOpenListDlg::ButtonClick(event);
}
