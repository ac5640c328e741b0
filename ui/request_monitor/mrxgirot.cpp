// The open-target dialog and the SNA correlator text (mrxgirot.h).
#include "ui/request_monitor/mrxgirot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/reqid.h"
#include "mora/rq/rq_rhdb.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/request_monitor/mrxgireq.h"
#include "ui/request_monitor/mrxgirqd.h"
#include "ui/request_monitor/mrxgirtd.h"
#include "ui/request_monitor/mrxgirut.h"

namespace bytes = co::bytes;

namespace {

constexpr unsigned short kRotDialog = 1370, kRotTitle = 7195;
constexpr unsigned kRotRequestTitle = 7151;
constexpr unsigned kDetails = 4003, kHold = 5121, kRelease = 5122, kDelete = 4047, kRestart = 5400,
                   kRefresh = 4230, kList = 5579, kRotOk = 4001;
constexpr uint16_t kRotDbFunct = 18, kRotFunctLen = 10204, kRotDbDomain = 20, kDomainLen = 980, kDbTarget = 21;
constexpr uint16_t kWaiting = 33, kScheduled = 65, kScheduled2 = 66, kHeld = 129, kHighest = 16;
constexpr uint32_t kRotControlRights = 0x23F2;
constexpr size_t kRotKey = 88, kRotSubreq = 16, kRotName = 64, kIdRecursion = 84, kOriginChars = 63;
constexpr unsigned kRotFuncChars = 13, kRotStatChars = 30;

HELP_TABLE_ENTRY kRotHelp[] = {{5448, 5477}, {6051, 5909}, {4005, 5419}, {5407, 5420}, {4125, 5414},
                            {4003, 5448}, {5121, 571},  {5122, 572},  {4047, 2053}, {5400, 5481},
                            {5579, 5502}, {4230, 5516}, {4001, 75},   {2, 76},      {4008, 7195}};
static_assert(std::size(kRotHelp) == 15);

void star_if_empty(char* field) {
  if (field[0] == '\0') std::strcpy(field, "*");
}
uint16_t recursion_of(const req_entry& r) { return bytes::load16le(r.key + kIdRecursion); }

}  // namespace

void build_snacorr(char* originator, sched_time* date, unsigned long sequence, char* text) {
  std::tm tm{};
  tm.tm_year = date->year - 1900;
  tm.tm_mon = date->month - 1;
  tm.tm_mday = date->day;
  char day[32] = {};
  co_strftime(tws, day, sizeof day, "%x", &tm);
  std::snprintf(text, SNACORR_TEXT_LEN, "%.*s %s %lu", static_cast<int>(strnlen(originator, kOriginChars)),
                originator, day, sequence);
}

ActionStates target_action_states(const std::vector<const target_entry*>& sel, uint16_t recursion, bool rights) {
  const auto every = [&](auto test) { return !sel.empty() && std::all_of(sel.begin(), sel.end(), test); };
  ActionStates s{};
  s.refresh = true;
  s.details = sel.size() == 1;
  s.hold = every([](const target_entry* t) { return t->status == kWaiting; });
  s.release = every([](const target_entry* t) { return t->status == kHeld; });
  s.remove = rights && every([](const target_entry* t) { return gi_request_deletable(t->status); });
  s.restart = recursion == 0 && every([](const target_entry* t) { return t->severity != 0; });
  return s;
}

bool open_restart_hidden(const req_entry& r, bool domains) {
  const bool names_entry = r.subreq[0] != '\0' && !drill_is_star(r.subreq);
  return names_entry && (domains || r.local != 0);
}

uint16_t target_restart_level(const std::vector<const target_entry*>& sel) {
  uint16_t level = kHighest;
  for (const target_entry* t : sel) level = std::min(level, t->severity);
  return level;
}

std::vector<uint8_t> open_target_function_key(const req_entry& r) {
  std::vector<uint8_t> key(kRotFunctLen, 0);
  std::memcpy(key.data(), r.key, kRotKey);
  if (r.type == GI_TYPE_PLAN && recursion_of(r) == 0)
    std::memcpy(key.data() + kRotKey, r.subreq, strnlen(r.subreq, kRotSubreq));
  return key;
}

// ---------------------------------------------------------------------------
// RepOpenListDlg

bool gi_request_deletable(uint16_t s) { return s == kHeld || s == kWaiting || s == kScheduled || s == kScheduled2; }

void OpenListEntries::QueryItemText(TextOut& out, void* item, int column) {
  out.clear();
  cell_(out, item, column);
}

void OpenListEntries::ColListBoxSel(void*, int) { dialog_->update_buttons(); }

RepOpenListDlg::RepOpenListDlg(RequestWnd* owner, req_entry* request, unsigned short dialog_id,
                               unsigned short title_id, unsigned short help_entries, HELP_TABLE_ENTRY* help,
                               unsigned short scope, int severity_column, int severity_columns, int list_width)
    : MoraDlg(owner, dialog_id, title_id, 0, help_entries, help, kButtonOk | kButtonHelp | kNoCancel, 0),
      owner_(owner),
      filter_(owner->get_filter_val()),
      request_(*request),
      details_(this, ResID(kDetails)),
      hold_(this, ResID(kHold)),
      release_(this, ResID(kRelease)),
      delete_(this, ResID(kDelete)),
      restart_(this, ResID(kRestart)),
      refresh_(this, ResID(kRefresh)),
      list_(std::make_unique<MultiColumnListBox>(this, ResID(kList))),
      scope_(scope),
      severityColumn_(severity_column),
      severityColumns_(severity_columns),
      listWidth_(list_width),
      idLabel_(this, ResID(4022)),
      statusLabel_(this, ResID(4024)),
      severityLabel_(this, ResID(4025)),
      status_(this, ResID(4005)),
      severity_(this, ResID(5407)),
      listTitle_(this, ResID(4430)),
      id_(this, ResID(5448), kDisplayMode) {
  for (FixedText* value : {&status_, &severity_, &listTitle_}) value->SetText("");
}

RepOpenListDlg::~RepOpenListDlg() { detach(); }

void RepOpenListDlg::detach() {
  // The list box and its rows source let go of the rows before they are freed.
  list_->SetContents(nullptr);
  if (entries_ != nullptr) entries_->Clear();
}

void RepOpenListDlg::attach(std::unique_ptr<OpenListEntries> entries, std::initializer_list<unsigned> titles) {
  entries_ = std::move(entries);
  list_->SetContents(entries_.get());
  entries_->SetTitleBar(this, &listTitle_);
  int column = 0;
  for (unsigned t : titles) entries_->SetColumnTitle(column++, t);
  id_._setEnterButton(_okButton());
}

void RepOpenListDlg::starDefaults() {
  star_if_empty(request_.subreq);
  star_if_empty(request_.name1);
}

void RepOpenListDlg::setStatus(uint16_t status, uint16_t severity) {
  char text[kRotStatChars + 1];
  std::snprintf(text, sizeof text, "%s", get_request_stat(status));
  status_.SetText(text);
  severity_.SetText(std::to_string(severity).c_str());
}

void RepOpenListDlg::showRequestId() {
  req_id id{};
  std::memcpy(&id, request_.key, sizeof id);
  char text[CO_REQID_TEXT_LEN + 1 + kRotSubreq + 1] = {};
  co_bld_reqid(tws, &id, text);
  if (request_.type == GI_TYPE_PLAN)
    std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), " %.*s",
                  static_cast<int>(strnlen(request_.subreq, kRotSubreq)), request_.subreq);
  id_.SetText(text);
}

std::vector<void*> RepOpenListDlg::selectedRows() const {
  std::vector<void*> out;
  for (void* p = entries_->GetFirstSelected(); p != nullptr; p = entries_->GetNextSelected(p)) out.push_back(p);
  return out;
}

void RepOpenListDlg::update_buttons() {
  const ActionStates s = states();
  const std::pair<PushButton*, bool> buttons[] = {{&details_, s.details}, {&hold_, s.hold},       {&release_, s.release},
                                                  {&delete_, s.remove},   {&restart_, s.restart}, {&refresh_, s.refresh}};
  for (const auto& [button, on] : buttons) on ? button->Enable() : button->Disable();
}

void RepOpenListDlg::placeCommon(corbel::MultiCellCanvas* g) {
  const PlatformStyle none{};
  idLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6229), none);
  id_._setPositionAndStyle(g, 3, 2, 4, 1, ResID(0), none);
  statusLabel_._setPositionAndStyle(g, 2, 6, 1, 1, ResID(6235), none);
  status_._setPositionAndStyle(g, 3, 6, 1, 1, ResID(0), none);
  severityLabel_._setPositionAndStyle(g, 4, 6, 1, 1, ResID(6236), none);
  severity_._setPositionAndStyle(g, severityColumn_, 6, severityColumns_, 1, ResID(0), none);
  listTitle_._setPositionAndStyle(g, 2, 8, 3, 1, ResID(0), none);
  list_->_setPositionAndStyle(g, 2, 9, 3, 7, ResID(kList), none);
  // Wide enough for every column, tall enough for twenty rows at once.
  list_->GetContainer()->_layer()->setMinimumSize(corbel::Size{listWidth_, 400});
  const std::pair<PushButton*, unsigned> buttons[] = {{&details_, 4460}, {&hold_, 5121},    {&release_, 5122},
                                                      {&delete_, 4047},  {&restart_, 5400}, {&refresh_, 4230}};
  int row = 9;
  for (const auto& [button, text] : buttons) button->_setPositionAndStyle(g, 6, row++, 1, 1, ResID(text), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(7, cell.width);
  g->setRowHeight(16, cell.height);
}

void RepOpenListDlg::migrateCommon(corbel::Canvas* canvas, Point at) {
  for (FixedText* t : {&idLabel_, &statusLabel_, &severityLabel_, &status_, &severity_, &listTitle_})
    t->_migrate(canvas, at);
  id_._migrate(canvas, at);
  list_->_migrate(canvas, at);
  for (PushButton* b : {&details_, &hold_, &release_, &delete_, &restart_, &refresh_}) b->_migrate(canvas, at, 1);
}

void RepOpenListDlg::holdOrRelease(unsigned id) {
  std::vector<void*> rows = selectedRows();
  if (rows.empty()) return;
  std::vector<results_entry> results(gi_sr_blocks(rows.size()));
  int flag = 0;
  const auto n = static_cast<unsigned short>(rows.size());
  if (id == kHold)
    rbapi_hold_req(&request_, rows.data(), scope_, n, results.data(), &flag, this, kRotRequestTitle);
  else
    rbapi_release_req(&request_, rows.data(), scope_, n, results.data(), &flag, this, kRotRequestTitle);
  readList();
  update_buttons();
}

void RepOpenListDlg::run_delete(DelEntriesDlg& dialog) {
  dialog.Show(0);
  if (dialog.GetResult() != kRotOk) return;
  readList();
  update_buttons();
}

void RepOpenListDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("RepOpenListDlg::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  switch (id) {
    case kDetails: details(); return;
    case kHold:
    case kRelease: holdOrRelease(id); return;
    case kRestart: restart(); return;
    case kRefresh:
      refresh();
      update_buttons();
      return;
    case kDelete: remove(); return;
    default: MoraDlg::ButtonClick(event);
  }
}

// ---------------------------------------------------------------------------
// RepOpenTarDlg

namespace {

void target_cell(TextOut& out, const void* item, int column) {
  const auto* row = static_cast<const target_entry*>(item);
  switch (column) {
    case 0: out.put(std::string_view(row->server, strnlen(row->server, kRotName))); break;
    case 1: out.put(std::string_view(row->target, strnlen(row->target, kRotName))); break;
    case 2: out.put(utf8_head(get_request_func(row->type), kRotFuncChars)); break;
    case 3: out.put(utf8_head(get_request_stat(row->status), kRotStatChars)); break;
    case 4: out.format("%u", row->severity); break;
    default: break;
  }
}

}  // namespace

RepOpenTarDlg::RepOpenTarDlg(RequestWnd* owner, req_entry* request, DialogMode)
    : RepOpenListDlg(owner, request, kRotDialog, kRotTitle, static_cast<unsigned short>(std::size(kRotHelp)), kRotHelp,
                     GI_LIST_TARGETS, 6, 1, 880),
      rows_(std::make_unique<TargetEntrySequence>(100, 50)),
      corrLabel_(this, ResID(4023)),
      corr_(this, ResID(6051), kDisplayMode) {
  UI_TRACE("RepOpenTarDlg constructor");
  restartHidden_ = open_restart_hidden(request_, false);
  starDefaults();
  const bool read = fillHeader();
  _build();
  attach(std::make_unique<OpenListEntries>(this, target_cell, 5, 24, 24, 14, 25, 20), {7164, 7300, 7163, 7165, 7166});
  if (read) readList();
  list_->Show(0);
  update_buttons();
}

RepOpenTarDlg::~RepOpenTarDlg() {
  UI_TRACE("RepOpenTarDlg destructor");
  detach();
}

bool RepOpenTarDlg::fillHeader() {
  std::vector<uint8_t> funct = open_target_function_key(request_);
  if (rbapi_get_entry(kRotDbFunct, kRotFunctLen, 1, 0, 0, funct.data(), owner_, kRotRequestTitle) != 0) return false;
  const bool plan = request_.type == GI_TYPE_PLAN;
  const uint8_t* f = funct.data();
  setStatus(plan ? bytes::load16le(f + rhdb_funct::status) : request_.status,
            plan ? bytes::load16le(f + rhdb_funct::error_level) : request_.severity);
  char origin[kRotName + 1] = {};
  std::memcpy(origin, f + rhdb_funct::originator, kRotName);
  sched_time date{};
  std::memcpy(&date, f + rhdb_funct::submitted, sizeof date);
  char corr[SNACORR_TEXT_LEN] = {};
  build_snacorr(origin, &date, bytes::load32le(f + rhdb_funct::sna_seq_no), corr);
  corr_.SetText(corr);
  showRequestId();
  return true;
}

void RepOpenTarDlg::_build() {
  UI_TRACE("RepOpenTarDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  placeCommon(g);
  corrLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(6385), none);
  corr_._setPositionAndStyle(g, 3, 4, 1, 1, ResID(0), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  migrateCommon(canvas, at);
  corrLabel_._migrate(canvas, at);
  corr_._migrate(canvas, at);
  _tidyUp();
  if (restartHidden_) restart_.Hide();
}

void RepOpenTarDlg::readList() {
  UI_TRACE("RepOpenTarDlg::readList");
  fill(*rows_, [this](unsigned short* count) {
    return rbapi_get_target_list(rows_.get(), count, &request_, filter_, kDbTarget, owner_, kRotRequestTitle);
  });
}

ActionStates RepOpenTarDlg::states() {
  std::vector<const target_entry*> sel;
  for (void* p : selectedRows()) sel.push_back(static_cast<const target_entry*>(p));
  return target_action_states(sel, recursion_of(request_), (gi_rights() & kRotControlRights) != 0);
}

void RepOpenTarDlg::refresh() {
  readList();
  const bool domain = request_.name1[0] != '\0' && !drill_is_star(request_.name1);
  std::vector<uint8_t> record(domain ? kDomainLen : kRotFunctLen, 0);
  std::memcpy(record.data(), request_.key, kRotKey);
  if (!drill_is_star(request_.subreq)) std::memcpy(record.data() + kRotKey, request_.subreq, strnlen(request_.subreq, kRotSubreq));
  if (domain) std::memcpy(record.data() + rhdb_domain::server, request_.name1, strnlen(request_.name1, kRotName));
  const uint16_t kind = domain ? kRotDbDomain : kRotDbFunct;
  if (rbapi_get_entry(kind, static_cast<unsigned short>(record.size()), 1, 0, 0, record.data(), owner_,
                      kRotRequestTitle) != 0)
    return;
  const uint8_t* r = record.data();
  setStatus(bytes::load16le(r + (domain ? rhdb_domain::status : rhdb_funct::status)),
            bytes::load16le(r + (domain ? rhdb_domain::error_level : rhdb_funct::error_level)));
}

void RepOpenTarDlg::restart() {
  std::vector<void*> rows = selectedRows();
  if (rows.empty()) return;
  std::vector<const target_entry*> sel;
  for (void* p : rows) sel.push_back(static_cast<const target_entry*>(p));
  std::vector<results_entry> results(gi_sr_blocks(rows.size()));
  int flag = 0;
  rbapi_restart_req(&request_, rows.data(), GI_LIST_TARGETS, target_restart_level(sel),
                    static_cast<unsigned short>(rows.size()), results.data(), &flag, this, kRotRequestTitle);
  readList();
  update_buttons();
}

void RepOpenTarDlg::remove() {
  std::vector<target_entry*> sel;
  for (void* row : selectedRows()) sel.push_back(static_cast<target_entry*>(row));
  if (sel.empty()) return;
  DelTarDlg dialog(this, &request_, sel);
  run_delete(dialog);
}

void RepOpenTarDlg::details() {
  auto* row = static_cast<target_entry*>(entries_->GetFirstSelected());
  if (row == nullptr) return;
  // The details read the target by its sub-request: none when it is "*".
  if (drill_is_star(request_.subreq)) std::memset(request_.subreq, 0, sizeof request_.subreq);
  TargetDetailsDlg dialog(this, &request_, row);
  dialog.Show(0);
}
