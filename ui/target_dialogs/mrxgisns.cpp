// The transmission services' state and their start and stop (mrxgisns.h).
#include "ui/target_dialogs/mrxgisns.h"

#include <iterator>

#include "mora/co/memory.h"
#include "mora/rb/rb_queues.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_status.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbque.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

// Shows the state of three services, one row apiece, and lets a user with the queue-manage right
// start or stop them. A read yields one 16-bit word; refresh_status hands it to show_status, which
// cuts out a nibble per row, and service_display turns that nibble into a text and two button
// states. Start and Stop go through manage, which sends the service's action code and, on success,
// reads the state again. kServices ties controls, nibbles and action codes together, and rows_ is
// filled in the same order, so one index serves both.
constexpr unsigned short kDialog = 1210, kTitle = 1210;
constexpr unsigned kBoxTitle = 7501, kClose = 4001, kRefresh = 4230;
constexpr unsigned kIdsClose = 4382, kIdsRefresh = 4230, kIdsStart = 5186, kIdsStop = 5187, kIdsActive = 3325,
                   kIdsStopped = 5183, kIdsNotStarted = 5184, kIdsNotAvailable = 5188, kIdsUnknown = 5198,
                   kIdsStartFailed = 5192, kIdsStopFailed = 5199, kIdsReadFailed = 3383;
constexpr unsigned kTextSnads = 7506, kTextCommand = 5200, kTextTransfer = 7505;
constexpr int kStatusWidth = 110;
constexpr uint16_t kCommActive = 1, kCommStopped = 2, kCommNotStarted = 3, kCommNotAvailable = 4;

// One service: its row's controls, its nibble and its two 'MC' actions.
struct Service {
  // The first five are ids: the label and status controls with the row's text between them, then
  // the two buttons. ButtonClick compares a click with start and stop, so those ids must be unique
  // in the dialog.
  unsigned label, text, status, start, stop;
  int shift;
  uint16_t activate, quiesce;
};
// The shifts do not rise with the rows: the second row reads bits 8 to 11 and the third bits 4 to
// 7. An activate code is twice its quiesce code, and the six codes are separate bits.
constexpr Service kServices[3] = {{4022, kTextSnads, 5185, 5186, 5187, 0, 2, 1},
                                  {4023, kTextCommand, 5189, 5190, 5191, 8, 32, 16},
                                  {4024, kTextTransfer, 5193, 5194, 5195, 4, 8, 4}};

HELP_TABLE_ENTRY g_help[] = {{5185, 2879}, {5186, 2880}, {5187, 2881}, {5189, 2882},
                             {5190, 2883}, {5191, 2884}, {5193, 2885}, {5194, 2886},
                             {5195, 2887}, {4001, 77},   {4230, 2888}, {4008, 7514}};

constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonHelp;

}  // namespace

// Start is offered for a stopped or not started service, Stop only for an active one. Any other
// nibble, 0 included, gives the unknown text with both buttons off.
ServiceDisplay service_display(unsigned nibble) {
  switch (nibble) {
    case kCommActive: return {kIdsActive, false, true};
    case kCommStopped: return {kIdsStopped, true, false};
    case kCommNotStarted: return {kIdsNotStarted, true, false};
    case kCommNotAvailable: return {kIdsNotAvailable, false, false};
    default: return {kIdsUnknown, false, false};
  }
}

NetworkStatusWnd::Row::Row(DialogWindow* dialog, unsigned label_id, unsigned status_id, unsigned start_id,
                           unsigned stop_id)
    : label(dialog, label_id),
      status(dialog, ResID(status_id), kDisplayMode),
      start(dialog, start_id),
      stop(dialog, stop_id) {}

NetworkStatusWnd::NetworkStatusWnd(Window* owner)
    : MoraDlg(owner, kDialog, kTitle, 5001, static_cast<unsigned short>(std::size(g_help)), g_help, kButtons, 0) {
  UI_TRACE("NetworkStatusWnd constructor");
  for (size_t i = 0; i < std::size(kServices); ++i) {
    const Service& s = kServices[i];
    // The rows must exist before _build, which dereferences each of them.
    rows_[i] = std::make_unique<Row>(this, s.label, s.status, s.start, s.stop);
  }
  if (PushButton* ok = _okButton()) ok->SetText(ResString(ResID(kIdsClose), 40));
  refresh_ = _addPushButton(ResID(kRefresh), 1, 0);
  _build();
  for (auto& r : rows_) show(*r, service_display(kCommNotAvailable));
  // Until a read says otherwise only the controller's buttons may be used.
  for (Control* c : {&rows_[0]->start, &rows_[0]->stop}) c->Enable();
  refresh_status();
  // Hiding comes after the first read and is separate from the enabled state, which show sets
  // again at every refresh.
  if ((gi_rights() & RB_AUTH_QUEUE_MANAGE) == 0)
    for (auto& r : rows_)
      for (Control* c : {&r->start, &r->stop}) c->Hide();
  for (auto& r : rows_) r->status._setEnterButton(_okButton());
}

NetworkStatusWnd::~NetworkStatusWnd() { UI_TRACE("NetworkStatusWnd destructor"); }

void NetworkStatusWnd::_build() {
  UI_TRACE("NetworkStatusWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < std::size(kServices); ++i) {
    // The rows land on grid rows 2, 4 and 6, leaving the odd rows between them as gaps.
    const int row = 2 + 2 * static_cast<int>(i);
    Row& r = *rows_[i];
    r.label._setPositionAndStyle(g, 2, row, 1, 1, kServices[i].text, none);
    r.status._setPositionAndStyle(g, 4, row, 1, 1, ResID(kServices[i].status), none);
    r.start._setPositionAndStyle(g, 6, row, 1, 1, kIdsStart, none);
    r.stop._setPositionAndStyle(g, 8, row, 1, 1, kIdsStop, none);
  }
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(9, cell.width);
  // The longest state text ("Not available") shows whole.
  g->setColumnWidth(4, kStatusWidth);
  g->setRowHeight(7, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  // The controls move to the sized client canvas only after _sizeClient and _getOffset have given
  // the canvas and the origin they need.
  for (auto& r : rows_) {
    r->label._migrate(canvas, at);
    r->status._migrate(canvas, at);
    r->start._migrate(canvas, at, 1);
    r->stop._migrate(canvas, at, 1);
  }
  _tidyUp();
}

void NetworkStatusWnd::show(Row& row, const ServiceDisplay& display) {
  row.status.SetText(ResString(ResID(display.text_id), 15));
  gi_enable(row.start, display.start);
  gi_enable(row.stop, display.stop);
}

void NetworkStatusWnd::waitPointer(bool on) { ChangePointer(on ? tws->busy_pointer : tws->normal_pointer); }

// Reads the status word through a queue-list request and updates the rows. It sets no wait pointer
// itself, so manage and ButtonClick put one around it.
void NetworkStatusWnd::refresh_status() {
  constexpr const char* kFn = "NetworkStatusWnd::refresh_status";
  UI_TRACE(kFn);
  rb_filter_tcq filter{};
  filter.qname[0] = '*';
  filter.qname_mask = 1;
  filter.qtypes = TCQ_SNADS | TCQ_CMD | TCQ_XFER;
  filter.qstates = RB_LQ_NO_LIST;
  MRX_STATUS* status = nullptr;
  uint16_t too_many = 0;
  uint16_t rc = 0;
  {
    // The inner block ends this object's life as soon as the call returns, before any message box
    // can open.
    GiHandOffRoad road(tws);
    rc = uc_get_status(tws, &status, tws->session_handle, reinterpret_cast<const uint8_t*>(&filter), &too_many, 0);
  }
  UI_TRC(4, kFn, "uc_get_status returned %x", rc);
  // RB_NO_MORE counts as success, since the filter asks for no list. A good code with no status
  // block leaves the rows unchanged and shows no box.
  if (rc != 0 && rc != RB_NO_MORE) {
    MoraErrorBox(this, kBoxTitle, kIdsReadFailed);
  } else if (status != nullptr) {
    show_status(status->status);
  }
  // Freed on the failure path too, because a block may have been handed back along with an error
  // code.
  if (status != nullptr) co_free_int(tws, status, "dcstatmem");
}

void NetworkStatusWnd::show_status(uint16_t word) {
  // Example: for the word 0x0213 the first row gets 3 (not started), the second 2 (stopped) and
  // the third 1 (active).
  for (size_t i = 0; i < std::size(kServices); ++i) show(*rows_[i], service_display((word >> kServices[i].shift) & 0xF));
}

// Sends one action code. The wait pointer stays on through the refresh that follows a success, and
// is put back before the box on a failure, so the user does not answer the box under a busy
// pointer.
void NetworkStatusWnd::manage(uint16_t action, unsigned failure_id) {
  waitPointer(true);
  const short rc = rbapi_manage_comms(action, this, kBoxTitle);
  if (rc == 0) {
    refresh_status();
    waitPointer(false);
    return;
  }
  waitPointer(false);
  MoraErrorBox(this, kBoxTitle, bad_rc_get_IDS(rc, static_cast<uint16_t>(failure_id)));
}

// The service buttons and Refresh are finished here and never reach the base class; every other
// control id, the OK button's among them, is passed on to MoraDlg.
void NetworkStatusWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("NetworkStatusWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  for (const Service& s : kServices) {
    if (id == s.start) return manage(s.activate, kIdsStartFailed);
    if (id == s.stop) return manage(s.quiesce, kIdsStopFailed);
  }
  if (id == kRefresh) {
    waitPointer(true);
    refresh_status();
    waitPointer(false);
    return;
  }
  MoraDlg::ButtonClick(event);
}

void network_status_dialog(Window* owner) {
  // The window lives on this stack frame, so it is destroyed as soon as Show returns.
  NetworkStatusWnd dialog(owner);
  dialog.Show(0);
}
