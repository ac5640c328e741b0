// The include filter of a transmission queues window (mrxgisfi.h).
#include "ui/target_dialogs/mrxgisfi.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "mora/co/mbs.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned short kDialogLocal = 1211, kDialogRemote = 1212;
constexpr unsigned short kTitleLocal = 1211, kTitleRemote = 1212;
// kOk equals the 4001 entry of both help tables; ButtonClick compares against it to decide when
// the checks must run.
constexpr unsigned kBoxLocal = 7500, kBoxRemote = 7501, kOk = 4001;
constexpr unsigned kFilterLabel = 4023, kMaskLabel = 4022, kTypeLabel = 4024, kStatusLabel = 4025, kByTarget = 5171,
                   kByConnection = 5172, kMask = 5174, kSnads = 5176, kCommand = 5177, kTransfer = 5178, kAll = 5180,
                   kBusy = 5181, kHeld = 5182, kStatusSet = 20001;
constexpr unsigned kTextFilterBy = 5170, kTextTargetMask = 5173, kTextMask = 5175, kTextQueueType = 7510,
                   kTextQueueStatus = 5162, kIdsNoType = 3135, kIdsBadMask = 5179;
// Values stored in the record's qname_mask. The constructor treats a value other than 0 as
// connections.
constexpr uint16_t kByTargets = 0, kByConnections = 1;
// Values stored in the record's qstates, one for each status radio button.
constexpr uint16_t kAllQueues = 0, kBusyQueues = 1, kHeldQueues = 2;

constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;

// Pairs of control id and help id. The three status buttons share one help id, 2878.
HELP_TABLE_ENTRY g_local_help[] = {{kMask, 2875}, {kAll, 2878}, {kBusy, 2878}, {kHeld, 2878},
                                   {4001, 75},    {2, 76},      {4008, 7512}};
// Replaces g_local_help in the remote variant, which has controls the local table does not list.
HELP_TABLE_ENTRY g_remote_help[] = {{kByTarget, 2876}, {kByConnection, 2876}, {kMask, 2876}, {kSnads, 2877},
                                    {kCommand, 2877},  {kTransfer, 2877},     {kAll, 2878},  {kBusy, 2878},
                                    {kHeld, 2878},     {4001, 75},            {2, 76},       {4008, 7513}};
static_assert(std::size(g_remote_help) == 12);

// At most one '*', and only as the last character; a '?' is not checked.
bool wildcard_last(const char* mask) {
  // strchr finds the first '*', so looking at the one character behind it is enough: "AB*" passes,
  // "A*B" fails, and "**" fails because a second '*' follows the first.
  const char* star = std::strchr(mask, '*');
  return star == nullptr || *co_next_char(nullptr, star) == '\0';
}

// Gives one column and one row the default cell size, which leaves a margin behind the last
// controls of the grid.
void add_spacers(corbel::MultiCellCanvas* g, int column, int row) {
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(column, cell.width);
  g->setRowHeight(row, cell.height);
}

}  // namespace

// Keeps the caller's filter pointer and reads the record to preset the controls; accept() later
// writes through the same pointer, so the record must outlive the dialog. The base class starts
// with the local help table in both variants.
QueuesFiltersWnd::QueuesFiltersWnd(Window* owner, int local, rb_filter_tcq* filter)
    : MoraDlg(owner, local != 0 ? kDialogLocal : kDialogRemote, local != 0 ? kTitleLocal : kTitleRemote, 5001,
              static_cast<unsigned short>(std::size(g_local_help)), g_local_help, kButtons, 0),
      local_(local),
      filter_(filter),
      filterLabel_(this, kFilterLabel),
      maskLabel_(this, kMaskLabel),
      typeLabel_(this, kTypeLabel),
      statusLabel_(this, kStatusLabel),
      mask_(this, ResID(kMask), kFieldAnyText, nullptr, 0),
      all_(this, kAll),
      busy_(this, kBusy),
      held_(this, kHeld) {
  UI_TRACE("QueuesFiltersWnd constructor");
  // These five controls must exist before _build() runs, because its remote branch dereferences
  // them. In the local variant the pointers stay null.
  if (local_ == 0) {
    ChangeHelpTable(static_cast<unsigned short>(std::size(g_remote_help)), g_remote_help);
    byTarget_ = new RadioButton(this, kByTarget);
    byConnection_ = new RadioButton(this, kByConnection);
    snads_ = new CheckBox(this, kSnads);
    command_ = new CheckBox(this, kCommand);
    transfer_ = new CheckBox(this, kTransfer);
  }
  _build();
  // The buffer starts zeroed and one byte less than its size is copied, so the text is terminated
  // even when qname has no terminator of its own.
  char name[RB_LQ_NAME_LEN] = {};
  std::memcpy(name, filter_->qname, sizeof name - 1);
  maskEdit()->SetTextLimit(RB_LQ_NAME_LEN - 1);
  maskEdit()->SetText(name);
  mask_.GetControl()->_setEnterButton(_okButton());
  all_.SetState(filter_->qstates == kAllQueues);
  busy_.SetState(filter_->qstates == kBusyQueues);
  held_.SetState(filter_->qstates == kHeldQueues);
  // The local variant has to leave here: everything below uses controls that are null in it.
  if (local_ != 0) {
    _setFocusControl(mask_.GetControl());
    return;
  }
  // The mask kind is set before the focus is chosen, since byTarget() reads the state of the
  // button just set.
  selectMaskKind(filter_->qname_mask == kByTargets);
  _setFocusControl(byTarget() ? byTarget_ : byConnection_);
  snads_->SetChecked((filter_->qtypes & TCQ_SNADS) != 0 ? 1 : 0);
  command_->SetChecked((filter_->qtypes & TCQ_CMD) != 0 ? 1 : 0);
  transfer_->SetChecked((filter_->qtypes & TCQ_XFER) != 0 ? 1 : 0);
  // Comes after the check boxes are preset, as the OK button's state is worked out from them.
  updateOk();
}

QueuesFiltersWnd::~QueuesFiltersWnd() {
  UI_TRACE("QueuesFiltersWnd destructor");
  // The local variant deletes five null pointers here, which does nothing.
  delete byTarget_;
  delete byConnection_;
  delete snads_;
  delete command_;
  delete transfer_;
}

// Places the controls on the client grid first, then sizes the client and migrates them to the
// resulting canvas at one common offset. The remote grid needs rows 2 to 8 for the mask kind, mask
// and queue types, so its status group starts at row 10 instead of 4.
void QueuesFiltersWnd::_build() {
  UI_TRACE("QueuesFiltersWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const bool remote = local_ == 0;
  const int statusRow = remote ? 10 : 4;
  if (remote) {
    filterLabel_._setPositionAndStyle(g, 2, 2, 2, 1, kTextFilterBy, none);
    byTarget_->_setPositionAndStyle(g, 4, 2, 2, 1, kByTarget, none);
    byConnection_->_setPositionAndStyle(g, 4, 3, 2, 1, kByConnection, none);
    maskLabel_._setPositionAndStyle(g, 4, 4, 1, 1, kTextMask, none);
    mask_._setPositionAndStyle(g, 5, 4, 2, 1, ResID(kMask), none);
    typeLabel_._setPositionAndStyle(g, 2, 6, 2, 1, kTextQueueType, none);
    int row = 6;
    // The row advances with each box: 6, 7, 8. The control's id serves as its text id too.
    for (CheckBox* b : {snads_, command_, transfer_}) b->_setPositionAndStyle(g, 4, row++, 2, 1, b->GetID(), none);
  } else {
    maskLabel_._setPositionAndStyle(g, 2, 2, 2, 1, kTextTargetMask, none);
    mask_._setPositionAndStyle(g, 4, 2, 3, 1, ResID(kMask), none);
  }
  statusLabel_._setPositionAndStyle(g, 2, statusRow, 2, 1, kTextQueueStatus, none);
  corbel::SetCanvas* set = _addSetCanvas(ResID(kStatusSet), g, 4, statusRow, 3, 1);
  const PlatformStyle radio = corbel::default_style(corbel::WindowKind::radioButton);
  // The status buttons sit in their own set canvas rather than directly in the grid cells.
  for (RadioButton* b : {&all_, &busy_, &held_}) b->_setStyleSetCanv(set, b->GetID(), radio);
  add_spacers(g, 7, remote ? 13 : 7);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&maskLabel_, &statusLabel_}) t->_migrate(canvas, at);
  mask_._migrate(canvas, at);
  if (remote) {
    for (FixedText* t : {&filterLabel_, &typeLabel_}) t->_migrate(canvas, at);
    for (CheckBox* b : {snads_, command_, transfer_}) b->_migrate(canvas, at, 1);
    for (RadioButton* b : {byTarget_, byConnection_}) {
      b->_migrate(canvas, at, 1);
      // With the platform's exclusive handling off, selectMaskKind() and selectStatus() must
      // switch the other buttons off themselves.
      static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
    }
  }
  for (RadioButton* b : {&all_, &busy_, &held_}) {
    b->_migrate(canvas, at, 0);
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  _tidyUp();
}

// Remote variant only, as it dereferences its controls. Disabling file transfer does not clear its
// check here, so updateOk() and the storing step in accept() also test byTarget().
void QueuesFiltersWnd::selectMaskKind(bool targets) {
  byTarget_->SetState(targets ? 1 : 0);
  byConnection_->SetState(targets ? 0 : 1);
  if (targets)
    transfer_->Enable();
  else
    transfer_->Disable();
}

void QueuesFiltersWnd::selectStatus(int id) {
  for (RadioButton* b : {&all_, &busy_, &held_}) b->SetState(static_cast<int>(b->GetID()) == id ? 1 : 0);
}

// The test of local_ must come first: it short-circuits before the null check boxes are touched.
// With connections selected, a checked file transfer alone does not enable OK.
void QueuesFiltersWnd::updateOk() {
  const bool some = local_ != 0 || snads_->isChecked() == 1 || command_->isChecked() == 1 ||
                    (transfer_->isChecked() == 1 && byTarget());
  if (some)
    _okButton()->Enable();
  else
    _okButton()->Disable();
}

void QueuesFiltersWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("QueuesFiltersWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (local_ == 0 && (id == kByTarget || id == kByConnection)) {
    selectMaskKind(id == kByTarget);
  } else if (id == kAll || id == kBusy || id == kHeld) {
    // The click's own id names the button to turn on; the other two go off in the same pass.
    selectStatus(static_cast<int>(id));
  } else if (id != kOk || accept()) {
    MoraDlg::ButtonClick(event);
  }
  if (local_ == 0) updateOk();
}

bool QueuesFiltersWnd::accept() {
  UI_TRACE("QueuesFiltersWnd::accept");
  const bool remote = local_ == 0;
  if (remote && snads_->isChecked() != 1 && command_->isChecked() != 1 && transfer_->isChecked() != 1) {
    MoraErrorBox(this, kBoxRemote, kIdsNoType);
    snads_->SetFocus();
    return false;
  }
  rb_filter_tcq edited = *filter_;
  // Clears the whole field, so no bytes of a longer old name remain behind a shorter new one.
  std::memset(edited.qname, 0, sizeof edited.qname);
  maskEdit()->GetText(edited.qname, sizeof edited.qname);
  // An empty field is stored as "*" and skips the wildcard check; the cleared buffer already
  // supplies the terminator.
  if (edited.qname[0] == '\0') {
    edited.qname[0] = '*';
  } else if (!wildcard_last(edited.qname)) {
    MoraInfoBox(this, remote ? kBoxRemote : kBoxLocal, kIdsBadMask);
    mask_.GetControl()->SetFocus();
    return false;
  }
  if (remote) {
    const bool targets = byTarget();
    edited.qname_mask = targets ? kByTargets : kByConnections;
    // The type bits are rebuilt from zero, so an unchecked type loses its old bit. A file transfer
    // check left over from targets is dropped when connections are selected.
    edited.qtypes = 0;
    if (snads_->isChecked() == 1) edited.qtypes |= TCQ_SNADS;
    if (command_->isChecked() == 1) edited.qtypes |= TCQ_CMD;
    if (transfer_->isChecked() == 1 && targets) edited.qtypes |= TCQ_XFER;
  }
  // Held is the fallback when neither of the other two buttons is on.
  edited.qstates = all_.GetState() == 1 ? kAllQueues : busy_.GetState() == 1 ? kBusyQueues : kHeldQueues;
  *filter_ = edited;
  return true;
}

int queues_filter_dialog(Window* owner, int local, rb_filter_tcq* filter) {
  // The dialog lives on the stack, and its result is read after Show() returns and before it is
  // destroyed.
  QueuesFiltersWnd dialog(owner, local, filter);
  dialog.Show(0);
  return dialog.GetResult();
}
