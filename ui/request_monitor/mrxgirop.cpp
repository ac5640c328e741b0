// The open-request dialog of a plan and the plan entry details dialog
// (mrxgirop.h).
#include "ui/request_monitor/mrxgirop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/reqid.h"
#include "mora/rb/rb_answer.h"
#include "mora/rq/rq_rhdb.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/request_monitor/mrxgireq.h"
#include "ui/request_monitor/mrxgirod.h"
#include "ui/request_monitor/mrxgiros.h"
#include "ui/request_monitor/mrxgirot.h"
#include "ui/request_monitor/mrxgirqd.h"
#include "ui/request_monitor/mrxgirsh.h"
#include "ui/request_monitor/mrxgirut.h"

using mrxcv::MoraErrorBox;

namespace bytes = co::bytes;

namespace {

constexpr unsigned short kTitle = 7192, kDetailsTitle = 5913;
constexpr unsigned kRequestTitle = 7151, kOk = 4001;
constexpr unsigned kDomains = 5423, kTargets = 4003, kHold = 5121, kRelease = 5122, kDelete = 4047,
                   kReschedule = 5449, kRefresh = 4230, kStatistics = 5401, kDetails = 6050, kList = 5579;
constexpr unsigned kWhenReceived = 7668, kUndefined = 7202;
constexpr unsigned kIdsNoMemory = 3168, kIdsReadFailed = 3291, kIdsNoReschedule = 7319, kIdsWindowWrong = 7322;
constexpr unsigned kTextDetails = 3772, kTextRequestId = 6229, kTextObject = 6230, kTextStatus = 6235,
                   kTextSeverity = 6236, kTextNotBefore = 6247, kTextNotAfter = 6248, kTextFunction = 7163,
                   kTextCondition = 4426;
constexpr const char* kWindowText = "Execution date and time";
constexpr uint16_t kDbRoot = 17, kRootLen = 4224, kDbFunct = 18;
constexpr uint16_t kWaiting = 33, kScheduled = 65, kScheduled2 = 66, kHeld = 129;
constexpr uint32_t kControlRights = 0x23F2;
constexpr size_t kKey = 88, kSubreq = 16, kName = 64, kCondition = 258;
constexpr unsigned kFuncChars = 12, kStatChars = 29;
// The plan-entry block of a function record: the count of condition ids,
// then the ids (16 characters each) from its fourth byte, as many as the
// block holds (32).
constexpr size_t kCondCount = 0, kCondIds = 4;
// req_planentry::counts holds the domain counts, then the targets' (after
// their lead word); held and waiting of each.
constexpr size_t kTargetCounts = rhdb_funct::target_counts - rhdb_funct::domain_counts;

HELP_TABLE_ENTRY kHelp[] = {{5448, 5477}, {4005, 5419}, {5407, 5420}, {5423, 5414}, {4003, 5448}, {5121, 571},
                            {5122, 572},  {4047, 2053}, {5449, 5486}, {5400, 5481}, {5401, 5487}, {5579, 5502},
                            {4230, 5516}, {4001, 75},   {2, 76},      {4008, 7192}, {6050, 5914}};
static_assert(std::size(kHelp) == 17);
HELP_TABLE_ENTRY kDetailsHelp[] = {{5448, 5912}, {4001, 75}, {4008, 5913}};

uint16_t count_of(const req_planentry* e, size_t block, size_t index) {
  return bytes::load16le(e->counts + block + 2 * index);
}
bool has_waiting(const req_planentry* e) {
  return count_of(e, 0, RHDB_WAITING) != 0 || count_of(e, kTargetCounts, RHDB_WAITING) != 0;
}
bool has_held(const req_planentry* e) {
  return count_of(e, 0, RHDB_HELD) != 0 || count_of(e, kTargetCounts, RHDB_HELD) != 0;
}
bool deletable(const req_planentry* e) {
  return e->status == kWaiting || e->status == kScheduled || e->status == kScheduled2 || e->status == kHeld;
}
bool reschedulable(uint16_t status) { return status == kWaiting || status == kHeld; }

std::string bounded(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }
bool same_id(const char* a, const char* b) { return std::memcmp(a, b, kSubreq) == 0; }

void put_name(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  std::memcpy(field, text, strnlen(text, size));
}

std::string request_id_text(const uint8_t* key) {
  req_id id{};
  std::memcpy(&id, key, sizeof id);
  char text[CO_REQID_TEXT_LEN] = {};
  co_bld_reqid(tws, &id, text);
  return text;
}

}  // namespace

PlanActionStates plan_action_states(const std::vector<const req_planentry*>& sel, bool rights) {
  const auto every = [&](auto test) { return !sel.empty() && std::all_of(sel.begin(), sel.end(), test); };
  PlanActionStates s{};
  s.refresh = true;
  s.one = s.window = sel.size() == 1;
  s.hold = every(has_waiting);
  s.release = every(has_held);
  s.remove = rights && every(deletable);
  s.reschedule = rights && s.one && reschedulable(sel[0]->status);
  return s;
}

void plan_entry_cell(TextOut& out, const req_planentry* row, int column) {
  switch (column) {
    case 0: out.put(bounded(row->subreq, kSubreq)); break;
    case 1: out.put(utf8_head(get_request_func(row->type), kFuncChars)); break;
    case 2: out.put(utf8_head(get_request_stat(row->status), kStatChars)); break;
    case 3: out.format("%u", row->severity); break;
    default: break;
  }
}

PlanEntryCheck plan_entry_check(const std::vector<const req_planentry*>& entries, size_t i,
                                std::span<const uint8_t> record) {
  RbEntries ids;
  const char* why = "the record ends before its plan block";
  if (record.size() < rhdb_funct::plan_block + rhdb_funct::plan_block_len ||
      !rb_entries(record.subspan(rhdb_funct::plan_block, rhdb_funct::plan_block_len), kCondCount, kCondIds, kSubreq,
                  ids, &why)) {
    gi_rb::corrupt("the plan entry's function record", why);
    return PlanEntryCheck::unreadable;
  }
  for (size_t c = 0; c < ids.count; ++c) {
    const auto* id = reinterpret_cast<const char*>(ids.at(c));
    // Only a later entry counts; the first of that id is the one.
    const auto later = std::find_if(entries.begin() + static_cast<std::ptrdiff_t>(i) + 1, entries.end(),
                                    [&](const req_planentry* e) { return same_id(e->subreq, id); });
    if (later != entries.end() && compare_sched(&entries[i]->not_before, &(*later)->not_after) > 0)
      return PlanEntryCheck::conflict;
  }
  return PlanEntryCheck::consistent;
}

// ---------------------------------------------------------------------------
// PlanEntries

PlanEntries::PlanEntries(RepOpenReqDlg* dialog) : TitledContentsList(kMaxRows, 1, 4, -1, 17, 16, 25, 11), dialog_(dialog) {}

void PlanEntries::QueryItemText(TextOut& out, void* item, int column) {
  out.clear();
  plan_entry_cell(out, static_cast<const req_planentry*>(item), column);
}

void PlanEntries::ColListBoxSel(void*, int) { dialog_->update_buttons(); }

// ---------------------------------------------------------------------------
// RepOpenReqDlg

RepOpenReqDlg::RepOpenReqDlg(RequestWnd* window, req_entry* request, DialogMode)
    : MoraDlg(window, kDialogId, kTitle, 0, static_cast<unsigned short>(std::size(kHelp)), kHelp,
              kButtonOk | kButtonHelp | kNoCancel, 0),
      window_(window),
      filter_(window->get_filter_val()),
      request_(*request),
      plan_(std::make_unique<PlanSequence>(100, 50)),
      idLabel_(this, ResID(4022)),
      nameLabel_(this, ResID(4021)),
      statusLabel_(this, ResID(4023)),
      severityLabel_(this, ResID(4027)),
      windowLabel_(this, ResID(4024)),
      beforeLabel_(this, ResID(4025)),
      afterLabel_(this, ResID(4026)),
      name_(this, ResID(5568)),
      status_(this, ResID(4005)),
      severity_(this, ResID(5407)),
      listTitle_(this, ResID(4430)),
      id_(this, ResID(5448), kDisplayMode),
      notBefore_(this, ResID(5363), kWhenReceived),
      notAfter_(this, ResID(5364), kUndefined),
      domains_(this, ResID(kDomains)),
      targets_(this, ResID(kTargets)),
      hold_(this, ResID(kHold)),
      release_(this, ResID(kRelease)),
      delete_(this, ResID(kDelete)),
      reschedule_(this, ResID(kReschedule)),
      refresh_(this, ResID(kRefresh)),
      statistics_(this, ResID(kStatistics)),
      details_(this, ResID(kDetails)) {
  UI_TRACE("RepOpenReqDlg constructor");
  // The first load of a plan submitted here lists every entry.
  const std::string mask = bounded(filter_->object, sizeof filter_->object);
  if (request_.type == GI_TYPE_PLAN && request_.local != 0) put_name(filter_->object, sizeof filter_->object, "*");
  defaults();
  list_ = std::make_unique<MultiColumnListBox>(this, ResID(kList));
  entries_ = std::make_unique<PlanEntries>(this);
  // The layout clears the value texts: the request's go in after it.
  _build();
  showRequest(request_.status, request_.severity);
  id_.SetText(request_id_text(request_.key).c_str());
  name_.SetText(bounded(request_.text, sizeof request_.text).c_str());
  list_->SetContents(entries_.get());
  entries_->SetTitleBar(this, &listTitle_);
  int column = 0;
  for (unsigned t : {7031u, 7163u, 7165u, 7166u}) entries_->SetColumnTitle(column++, t);
  load();
  put_name(filter_->object, sizeof filter_->object, mask.c_str());
  id_._setEnterButton(_okButton());
}

RepOpenReqDlg::~RepOpenReqDlg() {
  UI_TRACE("RepOpenReqDlg destructor");
  // The list box and its rows source let go of the rows before they are freed.
  list_->SetContents(nullptr);
  entries_->Clear();
}

void RepOpenReqDlg::_build() {
  UI_TRACE("RepOpenReqDlg::_build");
  for (FixedText* value : {&status_, &severity_, &listTitle_, &name_}) value->SetText("");
  windowLabel_.SetText(kWindowText);
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const auto place = [&](auto& control, int column, int row, int columns, int rows, unsigned text) {
    control._setPositionAndStyle(g, column, row, columns, rows, ResID(text), none);
  };
  // The grid of the dialog; the plan's name has a row of its own under the
  // id, and Details... a cell under Statistics....
  place(idLabel_, 2, 2, 2, 1, kTextRequestId);
  place(id_, 4, 2, 5, 1, 0);
  place(nameLabel_, 2, 3, 2, 1, kTextObject);
  place(name_, 4, 3, 5, 1, 0);
  place(statusLabel_, 2, 4, 2, 1, kTextStatus);
  place(status_, 4, 4, 1, 1, 0);
  place(severityLabel_, 5, 4, 1, 1, kTextSeverity);
  place(severity_, 7, 4, 2, 1, 0);
  place(windowLabel_, 2, 6, 2, 1, 0);
  place(beforeLabel_, 3, 7, 1, 1, kTextNotBefore);
  place(notBefore_, 4, 7, 1, 1, kWhenReceived);
  place(afterLabel_, 3, 8, 1, 1, kTextNotAfter);
  place(notAfter_, 4, 8, 1, 1, kUndefined);
  place(listTitle_, 2, 10, 4, 1, 0);
  place(*list_, 2, 11, 4, 4, kList);
  const struct {
    PushButton* button;
    int column, row;
    unsigned text;
  } buttons[] = {{&domains_, 7, 11, kDomains},       {&targets_, 8, 11, kTargets},     {&hold_, 7, 12, kHold},
                 {&release_, 8, 12, kRelease},       {&delete_, 7, 13, kDelete},       {&reschedule_, 8, 13, kReschedule},
                 {&refresh_, 7, 14, kRefresh},       {&statistics_, 8, 14, kStatistics}, {&details_, 7, 15, kTextDetails}};
  for (const auto& b : buttons) place(*b.button, b.column, b.row, 1, 1, b.text);
  // Wide enough for the four columns, tall enough for fifteen rows.
  list_->GetContainer()->_layer()->setMinimumSize(corbel::Size{560, 300});
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(9, cell.width);
  g->setRowHeight(16, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&idLabel_, &nameLabel_, &statusLabel_, &severityLabel_, &windowLabel_, &beforeLabel_,
                       &afterLabel_, &name_, &status_, &severity_, &listTitle_})
    t->_migrate(canvas, at);
  for (ScheduleDisplay* d : {&notBefore_, &notAfter_}) d->_migrate(canvas, at);
  id_._migrate(canvas, at);
  list_->_migrate(canvas, at);
  for (PushButton* b : {&domains_, &targets_, &hold_, &release_, &delete_, &reschedule_, &refresh_, &statistics_,
                        &details_})
    b->_migrate(canvas, at, 1);
  _tidyUp();
}

void RepOpenReqDlg::defaults() {
  if (request_.subreq[0] == '\0') std::strcpy(request_.subreq, "*");
  if (request_.name1[0] != '\0') return;
  const char* dest = filter_->server[0] != '\0' ? filter_->server : filter_->target[0] != '\0' ? filter_->target : "*";
  put_name(request_.name1, std::min(sizeof request_.name1, kName), dest);
}

void RepOpenReqDlg::showRequest(uint16_t status, uint16_t severity) {
  char text[kStatChars + 1];
  std::snprintf(text, sizeof text, "%s", get_request_stat(status));
  status_.SetText(text);
  severity_.SetText(std::to_string(severity).c_str());
}

void RepOpenReqDlg::load(bool deleted) {
  UI_TRACE("RepOpenReqDlg::load");
  if (deleted) {
    filter_ = window_->get_filter_val();
    std::strcpy(request_.subreq, "*");
  } else {
    defaults();
  }
  entries_->Clear();
  plan_->freeAll();
  unsigned short count = 0;
  if (rbapi_get_planentries(plan_.get(), &count, &request_, filter_, kDbFunct, window_, kRequestTitle) == 0) {
    // Rows past the list's limit stay in the plan for the window check.
    entries_->DisableUpdates();
    for (unsigned i = 0; i < count; ++i) entries_->AddItem(plan_->at(i));
    entries_->EnableUpdates();
  }
  if (!deleted) list_->Show(0);
  update_buttons();
}

std::vector<req_planentry*> RepOpenReqDlg::selected() const {
  std::vector<req_planentry*> out;
  for (void* p = entries_->GetFirstSelected(); p != nullptr; p = entries_->GetNextSelected(p))
    out.push_back(static_cast<req_planentry*>(p));
  return out;
}

req_planentry* RepOpenReqDlg::first() const { return static_cast<req_planentry*>(entries_->GetFirstSelected()); }

void RepOpenReqDlg::update_buttons() {
  const std::vector<req_planentry*> sel = selected();
  const PlanActionStates s = plan_action_states({sel.begin(), sel.end()}, (gi_rights() & kControlRights) != 0);
  const std::pair<PushButton*, bool> buttons[] = {
      {&domains_, s.one},   {&targets_, s.one},         {&statistics_, s.one},     {&details_, s.one},
      {&hold_, s.hold},     {&release_, s.release},     {&delete_, s.remove},      {&reschedule_, s.reschedule},
      {&refresh_, s.refresh}};
  for (const auto& [button, on] : buttons) on ? button->Enable() : button->Disable();
  for (ScheduleDisplay* d : {&notBefore_, &notAfter_}) s.window ? d->Show() : d->Hide();
  if (!s.window) return;
  notBefore_.SetSchedule(&sel[0]->not_before, 0, 0);
  notAfter_.SetSchedule(&sel[0]->not_after, 0, 0);
}

template <typename Action>
void RepOpenReqDlg::onEntry(const req_planentry* entry, Action action) {
  char kept[sizeof request_.subreq];
  std::memcpy(kept, request_.subreq, sizeof kept);
  std::memcpy(request_.subreq, entry->subreq, kSubreq);
  action();
  std::memcpy(request_.subreq, kept, sizeof kept);
}

void RepOpenReqDlg::openDomainsOrTargets(bool domains) {
  const req_planentry* entry = first();
  if (entry == nullptr) return;
  onEntry(entry, [&] {
    if (domains) {
      RepOpenDomDlg dialog(window_, &request_, kDisplayMode);
      dialog.Show(0);
    } else {
      RepOpenTarDlg dialog(window_, &request_, kDisplayMode);
      dialog.Show(0);
    }
  });
}

void RepOpenReqDlg::holdOrRelease(bool hold) {
  const std::vector<req_planentry*> sel = selected();
  if (sel.empty()) return;
  co::TaskMemory area(tws, static_cast<uint32_t>(sel.size() * sizeof(results_entry)), "result_str");
  if (area.get() == nullptr) {
    MoraErrorBox(this, kRequestTitle, kIdsNoMemory);
    return;
  }
  auto* results = static_cast<results_entry*>(area.get());
  int scheduler_down = 0;
  for (size_t i = 0; i < sel.size(); ++i) {
    void* row = sel[i];
    // One block per entry: the copy names it (scope 1).
    onEntry(sel[i], [&] {
      if (hold)
        rbapi_hold_req(&request_, &row, GI_LIST_NONE, 1, &results[i], &scheduler_down, this, kRequestTitle);
      else
        rbapi_release_req(&request_, &row, GI_LIST_NONE, 1, &results[i], &scheduler_down, this, kRequestTitle);
    });
  }
  load();
}

void RepOpenReqDlg::remove() {
  const std::vector<req_planentry*> sel = selected();
  if (sel.empty()) return;
  DelPlnDlg dialog(this, &request_, sel);
  dialog.Show(0);
  if (dialog.GetResult() == static_cast<int>(kOk)) load(true);
}

void RepOpenReqDlg::reschedule() {
  const req_planentry* entry = first();
  if (entry == nullptr) return;
  enum class Step { unread, refused, cancelled, rescheduled };
  const uint16_t type = request_.type;
  for (;;) {
    Step step = Step::unread;
    onEntry(entry, [&] {
      uint16_t state = 0;
      request_.type = entry->type;
      const bool read = rbapi_check_status(&request_, &state, this, kRequestTitle) == 0;
      request_.type = type;
      if (!read) {
        MoraInfoBox(this, kRequestTitle, kIdsReadFailed);
      } else if (!reschedulable(state)) {
        MoraInfoBox(this, kRequestTitle, kIdsNoReschedule);
        step = Step::refused;
      } else {
        REQReschedule dialog(this, &request_, filter_);
        dialog.Show(0);
        step = dialog.GetResult() == static_cast<int>(kOk) ? Step::rescheduled : Step::cancelled;
      }
    });
    if (step == Step::refused) load();
    // Cancel ends the repetition, and so does a record that cannot be read.
    if (step != Step::rescheduled) return;
    const WindowCheck check = windowCheck();
    if (check == WindowCheck::unreadable) MoraInfoBox(this, kRequestTitle, kIdsReadFailed);
    if (check != WindowCheck::conflict) return;
  }
}

std::vector<uint8_t> RepOpenReqDlg::functionRecord(const char* subreq) {
  std::vector<uint8_t> record(GI_FUNCT_RECORD_LEN, 0);
  std::memcpy(record.data(), request_.key, kKey);
  if (subreq != nullptr) std::memcpy(record.data() + kKey, subreq, kSubreq);
  if (rbapi_get_entry(kDbFunct, GI_FUNCT_RECORD_LEN, 1, 0, 0, record.data(), window_, kRequestTitle) != 0) return {};
  return record;
}

RepOpenReqDlg::WindowCheck RepOpenReqDlg::windowCheck() {
  // A list of the check's own: the dialog's rows and selection stay.
  PlanSequence plan(100, 50);
  unsigned short count = 0;
  rbapi_get_planentries(&plan, &count, &request_, filter_, kDbFunct, window_, kRequestTitle);
  std::vector<const req_planentry*> entries;
  for (unsigned i = 0; i < plan.count_item(); ++i) entries.push_back(plan.at(i));
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::vector<uint8_t> record = functionRecord(request_.subreq[0] != '\0' ? entries[i]->subreq : nullptr);
    if (record.empty()) return WindowCheck::unreadable;
    const PlanEntryCheck check = plan_entry_check(entries, i, record);
    if (check == PlanEntryCheck::unreadable) return WindowCheck::unreadable;
    if (check == PlanEntryCheck::conflict) {
      MoraErrorBox(this, kRequestTitle, kIdsWindowWrong);
      return WindowCheck::conflict;
    }
  }
  return WindowCheck::consistent;
}

int RepOpenReqDlg::check_exec_window() { return windowCheck() == WindowCheck::consistent ? 1 : 0; }

void RepOpenReqDlg::refresh() {
  load();
  std::vector<uint8_t> root(kRootLen, 0);
  std::memcpy(root.data(), request_.key, kKey);
  if (rbapi_get_entry(kDbRoot, kRootLen, 1, 0, 0, root.data(), window_, kRequestTitle) == 0)
    showRequest(bytes::load16le(root.data() + rhdb_root::status), bytes::load16le(root.data() + rhdb_root::error_level));
  update_buttons();
}

void RepOpenReqDlg::statistics() {
  const req_planentry* entry = first();
  if (entry == nullptr) return;
  PlanStatisticsDlg dialog(window_, entry->counts);
  dialog.Show(0);
}

void RepOpenReqDlg::details() {
  req_planentry* entry = first();
  if (entry == nullptr) return;
  const std::vector<uint8_t> record = functionRecord(entry->subreq);
  if (record.empty()) return;
  RepEntryDetailsDlg dialog(this, entry, record.data());
  dialog.Show(0);
}

void RepOpenReqDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("RepOpenReqDlg::ButtonClick");
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kDomains: return openDomainsOrTargets(true);
    case kTargets: return openDomainsOrTargets(false);
    case kHold: return holdOrRelease(true);
    case kRelease: return holdOrRelease(false);
    case kDelete: return remove();
    case kReschedule: return reschedule();
    case kRefresh: return refresh();
    case kStatistics: return statistics();
    case kDetails: return details();
    default: MoraDlg::ButtonClick(event);
  }
}

// ---------------------------------------------------------------------------
// RepEntryDetailsDlg

RepEntryDetailsDlg::RepEntryDetailsDlg(RepOpenReqDlg* opener, req_planentry* entry, const uint8_t* record)
    : MoraDlg(opener, kDialogId, kDetailsTitle, 0, static_cast<unsigned short>(std::size(kDetailsHelp)),
              kDetailsHelp, kButtonOk | kButtonHelp | kNoCancel, 0),
      idLabel_(this, ResID(4022)),
      functionLabel_(this, ResID(4023)),
      objectLabel_(this, ResID(4024)),
      conditionLabel_(this, ResID(4025)),
      statusLabel_(this, ResID(4026)),
      severityLabel_(this, ResID(4027)),
      windowLabel_(this, ResID(4028)),
      beforeLabel_(this, ResID(4029)),
      afterLabel_(this, ResID(4030)),
      function_(this, ResID(5592)),
      object_(this, ResID(5568)),
      condition_(this, ResID(4426)),
      status_(this, ResID(4005)),
      severity_(this, ResID(5407)),
      id_(this, ResID(5448), kDisplayMode),
      notBefore_(this, ResID(5363), kWhenReceived),
      notAfter_(this, ResID(5364), kUndefined) {
  UI_TRACE("RepEntryDetailsDlg constructor");
  _build();
  status_.SetText(bounded(get_request_stat(bytes::load16le(record + rhdb_funct::status)), kStatChars).c_str());
  char text[256] = {};
  TextOut out(text);
  plan_entry_cell(out, entry, 1);
  function_.SetText(text);
  char object[256] = {};
  get_obj(tws, object, bytes::load16le(record + rhdb_funct::type), bytes::load32le(record + rhdb_funct::request_flags),
          record);
  object_.SetText(object);
  condition_.SetText(bounded(reinterpret_cast<const char*>(record + rhdb_funct::cond_text), kCondition).c_str());
  const std::string id = request_id_text(record) + " " + bounded(reinterpret_cast<const char*>(record + kKey), kSubreq);
  id_.SetText(id.c_str());
  severity_.SetText(std::to_string(bytes::load16le(record + rhdb_funct::error_level)).c_str());
  notBefore_.SetSchedule(&entry->not_before, 0, 0);
  notAfter_.SetSchedule(&entry->not_after, 0, 0);
  id_._setEnterButton(_okButton());
}

RepEntryDetailsDlg::~RepEntryDetailsDlg() { UI_TRACE("RepEntryDetailsDlg destructor"); }

void RepEntryDetailsDlg::_build() {
  UI_TRACE("RepEntryDetailsDlg::_build");
  for (FixedText* value : {&function_, &object_, &condition_, &status_, &severity_}) value->SetText("");
  windowLabel_.SetText(kWindowText);
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const auto place = [&](auto& control, int column, int row, int columns, unsigned text) {
    control._setPositionAndStyle(g, column, row, columns, 1, ResID(text), none);
  };
  // Labels in column 2, values from column 4, a row each; the window's two
  // under its heading, one column in.
  place(idLabel_, 2, 2, 2, kTextRequestId);
  place(id_, 4, 2, 3, 0);
  place(functionLabel_, 2, 3, 2, kTextFunction);
  place(function_, 4, 3, 3, 0);
  place(objectLabel_, 2, 4, 2, kTextObject);
  place(object_, 4, 4, 3, 0);
  place(conditionLabel_, 2, 5, 2, kTextCondition);
  place(condition_, 4, 5, 3, 0);
  place(statusLabel_, 2, 6, 2, kTextStatus);
  place(status_, 4, 6, 3, 0);
  place(severityLabel_, 2, 7, 2, kTextSeverity);
  place(severity_, 4, 7, 3, 0);
  place(windowLabel_, 2, 9, 2, 0);
  place(beforeLabel_, 3, 10, 1, kTextNotBefore);
  place(notBefore_, 4, 10, 3, kWhenReceived);
  place(afterLabel_, 3, 11, 1, kTextNotAfter);
  place(notAfter_, 4, 11, 3, kUndefined);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(7, cell.width);
  g->setRowHeight(12, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&idLabel_, &functionLabel_, &objectLabel_, &conditionLabel_, &statusLabel_, &severityLabel_,
                       &windowLabel_, &beforeLabel_, &afterLabel_, &function_, &object_, &condition_, &status_,
                       &severity_})
    t->_migrate(canvas, at);
  for (ScheduleDisplay* d : {&notBefore_, &notAfter_}) d->_migrate(canvas, at);
  id_._migrate(canvas, at);
  _tidyUp();
}

void RepEntryDetailsDlg::ButtonClick(ControlEvt event) { MoraDlg::ButtonClick(event); }
