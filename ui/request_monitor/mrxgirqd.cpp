// The delete and erase dialogs (mrxgirqd.h).
#include "ui/request_monitor/mrxgirqd.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/co/reqid.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/request_monitor/mrxgireq.h"

namespace {

// Every list in this file is built with this one dialog id; the title, the help table and the
// read-only flag tell them apart.
constexpr unsigned short kDialog = 1042;
// All of these are resource text ids except kDeleteCommand, which is the mode value that DelReqDlg
// compares with.
constexpr unsigned kLabelText = 6169, kOkText = 3152, kEraseText = 7613, kRequestTitle = 7151,
                   kIdsSchedulerDown = 3539, kDeleteCommand = 6208;
// Two codes besides 0 that do not count as failures: collect_failures passes over kRcQueued in a
// results row, and purge passes over kRcGone.
constexpr uint16_t kRcQueued = 0x4500, kRcGone = 0x2002;
constexpr uint16_t kPlanType = 64;
constexpr uint16_t kDbFunct = 18;
// Byte widths of the fixed-width entry and name fields. They bound reads and, in
// DelPlnDlg::do_delete, a copy, so they must not exceed the struct members they are used on.
constexpr size_t kSubreq = 16, kName = 64;

// DelReqDlg passes a literal 4 as the count for either this table or the next, so both must keep
// four pairs.
HELP_TABLE_ENTRY kDeleteHelp[] = {{4000, 5426}, {4001, 75}, {2, 76}, {4008, 7176}};
HELP_TABLE_ENTRY kEraseHelp[] = {{4000, 5426}, {4001, 75}, {2, 76}, {4008, 7317}};
HELP_TABLE_ENTRY kFailuresHelp[] = {{4000, 1621}, {4001, 75}, {4008, 7629}};
HELP_TABLE_ENTRY kWarningHelp[] = {{4001, 75}, {4008, 7176}};
static_assert(std::size(kDeleteHelp) == 4 && std::size(kFailuresHelp) == 3 && std::size(kWarningHelp) == 2);

// The key is copied into a real req_id rather than read through a cast pointer, which could be
// misaligned. row.key must hold at least sizeof(req_id) bytes.
req_id id_of(const req_entry& row) {
  req_id id{};
  std::memcpy(&id, row.key, sizeof id);
  return id;
}

std::string reqid_text(const req_entry& row) {
  const req_id id = id_of(row);
  char text[CO_REQID_TEXT_LEN] = {};
  co_bld_reqid(tws, &id, text);
  return text;
}

// A fixed-width field may be full and carry no terminator, so the length is capped. With most =
// 16, "STEP1" gives 5 characters and a field with no zero byte gives 16.
std::string field(const char* text, size_t most) { return std::string(text, strnlen(text, most)); }

// "server.user.seq.recursion.name" of the erase failures and the plan warning.
std::string dotted(const req_entry& row, const char* name) {
  // The name is a separate argument because the plan warning puts each plan entry's name after the
  // row's id, while purge passes the row's own.
  const req_id id = id_of(row);
  char text[CO_REQID_TEXT_LEN + kSubreq + 2] = {};
  std::snprintf(text, sizeof text, "%s.%s.%d.%d.%s", field(id.server, sizeof id.server).c_str(),
                field(id.user, sizeof id.user).c_str(), static_cast<int>(id.seq_no), id.recursion_no,
                field(name, kSubreq).c_str());
  return text;
}

// The request window's line of a row: its id, ".entry" and " destination".
std::string request_line(const req_entry& row) {
  // A missing part drops its separator too. With an id text of ID, the entry STEP1 and the name
  // NODE7 give "ID.STEP1 NODE7"; without an entry the line is "ID NODE7".
  std::string text = reqid_text(row);
  if (row.subreq[0] != '\0') text += "." + field(row.subreq, kSubreq);
  if (row.name1[0] != '\0') text += " " + field(row.name1, kName);
  return text;
}

void show_read_only_list(Window* parent, unsigned title, const std::vector<std::string>& lines) {
  RequestListDlg box(parent, title, static_cast<unsigned short>(std::size(kFailuresHelp)), kFailuresHelp, 1);
  for (const std::string& line : lines) box.add_line(line.c_str());
  box.Show(0);
}

// The one results row per block of `n` items, and the failed ones' texts.
void collect_failures(const std::vector<results_entry>& results, const std::string& what,
                      std::vector<std::string>& failures) {
  // Failures are appended, so several calls can fill one list. Rows with rc 0, 0x4500 and 0x2002
  // add one line, for the last: kRcGone is forgiven in purge but not here.
  for (const results_entry& r : results)
    if (r.rc != 0 && r.rc != kRcQueued) failures.push_back(what + ": " + field(r.text, sizeof r.text));
}

}  // namespace

// ---------------------------------------------------------------------------
// RequestListDlg

RequestListDlg::RequestListDlg(Window* parent, unsigned int title_id, unsigned short help_count,
                               HELP_TABLE_ENTRY* help_table, int read_only)
    : MoraDlg(parent, kDialog, static_cast<unsigned short>(title_id), 0, help_count, help_table,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      label(this, ResID(4022)),
      list(this, ResID(4000)) {
  UI_TRACE("RequestListDlg constructor");
  // The title id also picks the OK button's text: the failures and erase titles load their own,
  // and for other titles the button stays as the base class made it.
  if (title_id == kFailuresTitle) _okButton()->SetText(mrxcv::ResString(ResID(kOkText), 20).Addr());
  OS_ENTER_ACCEL(&list, _okButton());
  // A read-only list is disabled so that its lines cannot be selected, and the focus goes to OK
  // instead.
  if (read_only != 0) {
    list.Disable();
    OS_SET_FOCUS(this, _okButton());
  }
  if (title_id == kEraseTitle) _okButton()->SetText(mrxcv::ResString(ResID(kEraseText), 20).Addr());
  // Called from a constructor, this runs RequestListDlg::_build even though the method is virtual;
  // an override in a derived class would not be reached from here.
  _build();
}

RequestListDlg::~RequestListDlg() { UI_TRACE("RequestListDlg destructor"); }

void RequestListDlg::_build() {
  UI_TRACE("RequestListDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  label._setPositionAndStyle(g, 2, 2, 1, 1, ResID(kLabelText), none);
  list._setPositionAndStyle(g, 3, 2, 1, 2, ResID(0), none);
  const corbel::Size cell = g->defaultCellSize();
  // Column 4 and row 4 hold no control and act as a margin of one cell. The list sits in column 3
  // and spans rows 2 and 3, so it is 20 cells wide and at least 20 high.
  g->setColumnWidth(4, cell.width);
  g->setRowHeight(4, cell.height);
  g->setColumnWidth(3, 20 * cell.width);
  g->setRowHeight(3, 20 * cell.height);
  // The controls move to the canvas that _sizeClient returns, so this comes after the grid has
  // been described in full.
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  label._migrate(canvas, at);
  list._migrate(canvas, at);
  _tidyUp();
}

void RequestListDlg::add_line(const char* text) { list.AddString(text, -1); }

// The walk ends at the first negative index. It is finished before a caller shows a box or sends a
// block, so that work cannot disturb the list's selection cursor.
std::vector<int> RequestListDlg::selected_lines() {
  std::vector<int> lines;
  if (list.GetNoSelected() == 0) return lines;
  for (int at = list.GetFirstSelected(); at >= 0; at = list.GetNextSelected()) lines.push_back(at);
  return lines;
}

void RequestListDlg::select_all() {
  // The guard keeps an empty list from getting the range 0 to -1; three lines give 0 to 2.
  if (list.GetCount() > 0) list.ChangeSelected(mrxcv::Range(0, list.GetCount() - 1), 1);
}

// Keeps OK in step with the selection: deselecting the last line disables it, and the next
// selection enables it again.
void RequestListDlg::ListBoxSel(ControlEvt) {
  UI_TRACE("RequestListDlg::ListBoxSel");
  if (list.GetNoSelected() > 0)
    _okButton()->Enable();
  else
    _okButton()->Disable();
}

// The two reports are independent: scheduler_down does not hold back the failures, so both can
// appear, the box first.
void show_delete_outcome(Window* parent, const std::vector<std::string>& failures, int scheduler_down) {
  if (scheduler_down != 0) MoraInfoBox(parent, kRequestTitle, kIdsSchedulerDown);
  if (!failures.empty()) show_read_only_list(parent, RequestListDlg::kDeleteTitle, failures);
}

// ---------------------------------------------------------------------------
// DelReqDlg

DelReqDlg::DelReqDlg(RequestWnd* owner, RequestEntries* entries, int mode)
    : RequestListDlg(owner, mode == static_cast<int>(kDeleteCommand) ? kDeleteTitle : kEraseTitle, 4,
                     mode == static_cast<int>(kDeleteCommand) ? kDeleteHelp : kEraseHelp, 0),
      owner(owner),
      mode(mode) {
  UI_TRACE("DelReqDlg constructor");
  // Copy and line are added in the same pass, because ButtonClick uses a line's index directly as
  // an index into rows.
  for (void* p = entries->GetFirstSelected(); p != nullptr; p = entries->GetNextSelected(p)) {
    rows.push_back(*static_cast<const req_entry*>(p));
    add_line(request_line(rows.back()).c_str());
  }
  row_count = static_cast<short>(rows.size());
  // Has to follow the loop, since it selects the lines present at the time of the call.
  select_all();
}

DelReqDlg::~DelReqDlg() { UI_TRACE("DelReqDlg destructor"); }

// Rows of other types pass without a question. A plan row has its entries read and listed for the
// user to accept; a plan with none passes silently.
bool DelReqDlg::confirm(req_entry& row) {
  if (row.type != kPlanType) return true;
  const rb_filter_req* filter = owner->get_filter_val();
  // The default is written into the row itself, so it stays for the delete or purge that follows
  // and for the failure text.
  if (row.subreq[0] == '\0') std::strcpy(row.subreq, "*");
  if (row.name1[0] == '\0') {
    // The filter's server wins over its target, and "*" is the last resort: an empty server with
    // target "NODE7" gives "NODE7".
    const char* dest = filter->server[0] != '\0' ? filter->server : filter->target[0] != '\0' ? filter->target : "*";
    std::snprintf(row.name1, sizeof row.name1, "%.*s", static_cast<int>(strnlen(dest, kName)), dest);
  }
  PlanSequence plan(100, 100);
  unsigned short count = 0;
  // The call takes a writable pointer, so it gets a copy and the window's own filter stays as it
  // is.
  rb_filter_req copy = *filter;
  // A plan that cannot be read has no entries to warn of.
  if (rbapi_get_planentries(&plan, &count, &row, &copy, kDbFunct, owner, kRequestTitle) != 0) count = 0;
  if (count == 0) return true;
  RequestListDlg warning(this, kPlanWarningTitle, static_cast<unsigned short>(std::size(kWarningHelp)), kWarningHelp,
                         1);
  for (unsigned i = 0; i < count; ++i) warning.add_line(dotted(row, plan.at(i)->subreq).c_str());
  warning.Show(0);
  // Any result but OK skips this row alone; ButtonClick goes on with the remaining ones.
  return warning.GetResult() == static_cast<int>(button_id::kOk);
}

void DelReqDlg::purge(req_entry& row, std::vector<std::string>& failures) {
  // The result is cut to 16 bits before the comparison, so higher bits play no part in it.
  const auto rc = static_cast<uint16_t>(rbapi_purge_req(&row, owner, kRequestTitle));
  if (rc != 0 && rc != kRcGone) failures.push_back(dotted(row, row.subreq));
  co_yield_control();
}

void DelReqDlg::do_delete(std::vector<req_entry*>& chosen, std::vector<std::string>& failures, int* scheduler_down) {
  // The level is read once, before the first yield, so the whole run uses one scope.
  const unsigned level = owner->get_config_val()->list_level;
  const unsigned short scope = level == 0 ? GI_LIST_FIRST_ROW : level == 1 ? GI_LIST_ROW_SERVERS : GI_LIST_ROW_TARGETS;
  for (req_entry*& row : chosen) {
    std::vector<results_entry> results(1);
    // The row is passed twice: as the request and as the single item of its block.
    rbapi_del_req(row, reinterpret_cast<void**>(&row), scope, 1, results.data(), scheduler_down, owner,
                  kRequestTitle);
    collect_failures(results, request_line(*row), failures);
    co_yield_control();
  }
}

void DelReqDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("DelReqDlg::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) != button_id::kOk) {
    MoraDlg::ButtonClick(event);
    return;
  }
  const std::vector<int> lines = selected_lines();
  row_count = static_cast<short>(lines.size());
  const bool erase = mode != static_cast<int>(kDeleteCommand);
  std::vector<req_entry*> chosen;
  std::vector<std::string> failures;
  // An erase purges each row right after its confirmation, so a later cancel does not take back
  // earlier purges. A delete first gathers pointers and sends them when all questions are
  // answered. The pointers hold because rows does not grow after the constructor.
  for (int line : lines) {
    req_entry& row = rows[static_cast<size_t>(line)];
    if (!confirm(row)) continue;
    if (erase)
      purge(row, failures);
    else
      chosen.push_back(&row);
  }
  if (erase) {
    if (!failures.empty()) show_read_only_list(this, kFailuresTitle, failures);
  } else if (!chosen.empty()) {
    row_count = static_cast<short>(chosen.size());
    int scheduler_down = 0;
    do_delete(chosen, failures, &scheduler_down);
    show_delete_outcome(this, failures, scheduler_down);
  }
  // Reached also when nothing was chosen or blocks failed; the reports come first because they use
  // this dialog as their parent.
  MoraDlg::ButtonClick(event);
}

// ---------------------------------------------------------------------------
// DelEntriesDlg and the open dialogs' three

DelEntriesDlg::DelEntriesDlg(Window* owner, req_entry* request, std::vector<void*> given)
    : RequestListDlg(owner, kDeleteTitle, 4, kDeleteHelp, 0), owner(owner), request(request), rows(std::move(given)) {
  UI_TRACE("DelEntriesDlg constructor");
  // Counts the member, since the argument has been moved from by now.
  row_count = static_cast<short>(rows.size());
}

DelEntriesDlg::~DelEntriesDlg() { UI_TRACE("DelEntriesDlg destructor"); }

std::string DelEntriesDlg::request_text() const { return reqid_text(*request); }

void DelEntriesDlg::send(void** items, unsigned short scope, unsigned short n, std::vector<std::string>& failures,
                         int* scheduler_down) {
  // One call can bring back several results rows, gi_sr_blocks(n) of them; failures among them all
  // start with the same request line.
  std::vector<results_entry> results(gi_sr_blocks(n));
  rbapi_del_req(request, items, scope, n, results.data(), scheduler_down, owner, kRequestTitle);
  collect_failures(results, request_line(*request), failures);
}

void DelEntriesDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("DelEntriesDlg::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) != button_id::kOk) {
    MoraDlg::ButtonClick(event);
    return;
  }
  // Relies on the derived constructors adding exactly one line per row, in the order of rows.
  std::vector<void*> chosen;
  for (int line : selected_lines()) chosen.push_back(rows[static_cast<size_t>(line)]);
  row_count = static_cast<short>(chosen.size());
  if (!chosen.empty()) {
    std::vector<std::string> failures;
    int scheduler_down = 0;
    do_delete(chosen, failures, &scheduler_down);
    show_delete_outcome(this, failures, scheduler_down);
  }
  MoraDlg::ButtonClick(event);
}

namespace {

// Copies pointers, not rows, so the opener keeps ownership. The row type is lost here, and a
// do_delete that reads a row must cast back to the type its constructor was given.
template <typename Row>
std::vector<void*> as_rows(const std::vector<Row*>& given) {
  return {given.begin(), given.end()};
}

}  // namespace

DelPlnDlg::DelPlnDlg(Window* owner, req_entry* request, std::vector<req_planentry*> entries)
    : DelEntriesDlg(owner, request, as_rows(entries)) {
  for (const req_planentry* e : entries) add_line(field(e->subreq, kSubreq).c_str());
  select_all();
}

void DelPlnDlg::do_delete(std::vector<void*>& chosen, std::vector<std::string>& failures, int* scheduler_down) {
  for (void*& entry : chosen) {
    // The request carries the entry's name during the send, so a failure line built there names
    // that entry. The old name goes back before the next round, which keeps the opener's request
    // unchanged after the run.
    char saved[kSubreq];
    std::memcpy(saved, request->subreq, kSubreq);
    std::memcpy(request->subreq, static_cast<const req_planentry*>(entry)->subreq, kSubreq);
    send(&entry, GI_LIST_NONE, 1, failures, scheduler_down);
    std::memcpy(request->subreq, saved, kSubreq);
  }
}

DelDomDlg::DelDomDlg(Window* owner, req_entry* request, std::vector<req_domain*> domains)
    : DelEntriesDlg(owner, request, as_rows(domains)) {
  for (const req_domain* d : domains) add_line((request_text() + " " + field(d->server, kName)).c_str());
  select_all();
}

void DelDomDlg::do_delete(std::vector<void*>& chosen, std::vector<std::string>& failures, int* scheduler_down) {
  // All chosen domains go in one call, so a failure line names the request and not a single
  // domain.
  send(chosen.data(), GI_LIST_DOMAINS, static_cast<unsigned short>(chosen.size()), failures, scheduler_down);
}

DelTarDlg::DelTarDlg(Window* owner, req_entry* request, std::vector<target_entry*> targets)
    : DelEntriesDlg(owner, request, as_rows(targets)) {
  for (const target_entry* t : targets) add_line((request_text() + " " + field(t->target, kName)).c_str());
  select_all();
}

void DelTarDlg::do_delete(std::vector<void*>& chosen, std::vector<std::string>& failures, int* scheduler_down) {
  // The pointer array is passed on as it is, one item per chosen target, and the scope tells the
  // call how to read the items.
  send(chosen.data(), GI_LIST_TARGETS, static_cast<unsigned short>(chosen.size()), failures, scheduler_down);
}
