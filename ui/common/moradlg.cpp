// The dialog base and the dialog monitor (moradlg.h).
#include "ui/common/moradlg.h"

#include <string>

#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/morahelp.h"
#include "ui/framework/mrxcvapp.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned int kOk = 4001, kCancel = 2, kClose = 4382, kHelp = 4008, kHidden = 4437;
// The title "None" names no help panel of its own.
constexpr unsigned int kTitleNone = 3001;
// Bounds only the resource text in ChangeTitle. The user id is appended afterwards and is not
// counted in it.
constexpr unsigned int kTitleChars = 70;

// Null when the process has no context or no monitor. The constructor and destructor both test for
// that, so a dialog can live unlisted.
DialogMonitor* process_monitor() { return tws != nullptr ? tws->dialog_monitor : nullptr; }

// The user id given at logon, empty before.
std::string logon_user() {
  if (tws == nullptr || tws->shared_area == nullptr) return {};
  const char* user = tws->shared_area->logon_user;
  // The length is bounded by the array, so an id that fills it without a terminator is still read
  // correctly. logon_user has to stay an array member: sizeof a pointer would give the wrong
  // bound.
  return std::string(user, strnlen(user, sizeof tws->shared_area->logon_user));
}

}  // namespace

// ---- MoraDlg ---------------------------------------------------------------

MoraDlg::MoraDlg(Window* parent, unsigned short dialog_id, unsigned short title_id, unsigned short,
                 unsigned short help_entries, HELP_TABLE_ENTRY* help_table, unsigned short buttons,
                 uint32_t frame_style)
    : DialogWindow(parent, ResID(dialog_id), frame_style),
      parent_(parent),
      helpId_(title_id),
      helpEntries_(help_entries),
      helpTable_(help_table) {
  UI_TRACE("MoraDlg constructor");
  CO_CTX ctx = tws;
  co_trc2(ctx, 3, 0, "MoraDlg constructor", "parent=%p", static_cast<void*>(parent));
  co_trc2(ctx, 3, 0, "MoraDlg constructor", "dlgbox_id=%hd title_id=%hd", dialog_id, title_id);
  co_trc2(ctx, 3, 0, "MoraDlg constructor", "num_controls=%hd", help_entries);
  co_trc2(ctx, 3, 0, "MoraDlg constructor", "help_indexes=%p buttons=%hd", static_cast<void*>(help_table), buttons);
  // The calls run in the order in which the buttons are to stand in the row. A button whose bit is
  // clear keeps its null pointer, which hide_cancel relies on. Example: 0x1B asks for OK, Cancel
  // and Help but also carries 0x10, so only OK and Help are made.
  if ((buttons & kButtonOk) != 0) {
    co_trc2(ctx, 3, 0, "MoraDlg constructor", "Creating OK button");
    ok_ = _addPushButton(kOk, -1, 1);
  }
  if ((buttons & kButtonCancel) != 0 && (buttons & kNoCancel) == 0) {
    co_trc2(ctx, 3, 0, "MoraDlg constructor", "Creating Cancel button");
    cancel_ = _addPushButton(kCancel, -1, 0);
  }
  if ((buttons & kButtonClose) != 0) {
    co_trc2(ctx, 3, 0, "MoraDlg constructor", "Creating Close button");
    close_ = _addPushButton(kClose, -1, 0);
  }
  if ((buttons & kButtonHelp) != 0) {
    co_trc2(ctx, 3, 0, "MoraDlg constructor", "Creating Help button");
    help_ = _addPushButton(kHelp, -1, 0);
  }
  SetCaption(ResString(title_id, 0));
  // The monitor stores the bare pointer, so every dialog listed here has to be taken off again by
  // the destructor.
  if (DialogMonitor* monitor = process_monitor()) monitor->AddDialog(this);
}

MoraDlg::~MoraDlg() {
  UI_TRACE("MoraDlg destructor");
  // Without this the monitor's next ShutDown, Disable or Enable would call into a destroyed
  // dialog. Removing a dialog that was never listed does nothing.
  if (DialogMonitor* monitor = process_monitor()) monitor->RemoveDialog(this);
}

void MoraDlg::Show(ShowState) {
  UI_TRACE("MoraDlg::Show");
  if (constructionError_ != 0) return;
  _placeOnScreen();
  // The values passed are the dialog's own, so nothing changes in the fields. The call is made for
  // its side effect, registering the dialog with the help window before the modal loop starts.
  ChangeHelpTable(helpEntries_, helpTable_);
  needFrame().showModally();
}

// Ids not listed here are ignored, so a concrete dialog has to handle the clicks of its own
// buttons in its override and pass the standard ones on.
void MoraDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("MoraDlg::ButtonClick");
  const unsigned int id = event.GetControlID();
  switch (id) {
    case kOk:
    case kCancel:
    case kClose:
    case kHidden: EndDlg(static_cast<int>(id)); break;
    case kHelp: show_own_help(); break;
    default: break;
  }
}

void MoraDlg::show_own_help() {
  if (MoraHelp* help = help_display()) help->Show(this, helpId_, 0);
}

// F1 on a control reaches the dialog when the layer's help resource has no
// panel for it, which is so for every control of every dialog: the
// dialog's own table answers it. While no help window serves the dialog
// the request goes on as the base leaves it.
void MoraDlg::HelpRequest(HelpRequestEvt event) {
  UI_TRACE("MoraDlg::HelpRequest");
  // Asking can itself create the dialog's own help window, so a first F1 may do so.
  if (help_display() == nullptr) return DialogWindow::HelpRequest(event);
  if (helpTable_ != nullptr)
    help_context_sensitive(this, event.GetItemID());
  else
    show_own_help();
  // Marks the request as handled, on the table path as well as on the dialog's own panel.
  event._setResult(1);
}

PushButton* MoraDlg::add_enter_button(std::initializer_list<Control*> fields, bool dialog_default) {
  UI_TRACE("MoraDlg::add_enter_button");
  // Only the last button made is remembered, and hide_enter_button acts on that one.
  enter_ = _addPushButton(ResID(kHidden), -1, dialog_default ? 1 : 0);
  for (Control* field : fields) field->_setEnterButton(enter_);
  return enter_;
}

void MoraDlg::hide_enter_button() {
  if (enter_ != nullptr) enter_->Hide();
}

void MoraDlg::ChangeTitle(unsigned int title_id) {
  UI_TRACE("MoraDlg::ChangeTitle");
  // Example: the text "Jobs" with user "ann" gives "Jobs (ann)"; before logon the caption stays
  // "Jobs".
  std::string title = ResString(ResID(title_id), kTitleChars).Addr();
  const std::string user = logon_user();
  if (!user.empty()) title += " (" + user + ")";
  SetCaption(title.c_str());
  currentTitleId_ = title_id;
  // Help follows the title, except that title 3001 leaves the previous panel in force while still
  // becoming the current title id.
  if (title_id != kTitleNone) helpId_ = title_id;
}

void MoraDlg::ChangeHelpTable(unsigned short entries, HELP_TABLE_ENTRY* table) {
  UI_TRACE("MoraDlg::ChangeHelpTable");
  helpEntries_ = entries;
  // The pointer is kept and the entries are not copied, so the table has to outlive its use by the
  // dialog, and entries must not exceed its real length.
  helpTable_ = table;
  // Registered with the help window of the process's list window; a dialog
  // without one keeps its table to itself.
  if (tws == nullptr || tws->own_window == nullptr) return;
  if (MoraHelp* help = help_display()) help->AddWindow(this);
}

unsigned short MoraDlg::_dialogId() const {
  // 0 while the dialog has no frame.
  return _frame() != nullptr ? _frame()->id() : 0;
}

MoraHelp* MoraDlg::help_display() {
  UI_TRACE("MoraDlg::help_display");
  // The process's list window has the help window of the process.
  if (auto* primary = dynamic_cast<HelpHolder*>(tws != nullptr ? tws->own_window : nullptr))
    return primary->_help();
  if (ownHelp_ != nullptr) return ownHelp_.get();
  if (tws != nullptr && tws->shared_area != nullptr && tws->shared_area->nm_command != 0)
    return allocate_help_display();
  return nullptr;
}

MoraHelp* MoraDlg::allocate_help_display() {
  UI_TRACE("MoraDlg::allocate_help_display");
  // The dialog owns the window and callers get a borrowed pointer. A second call would destroy the
  // first window, which is why help_display looks at ownHelp_ beforehand.
  ownHelp_ = gi_help_create();
  ownHelp_->SetPrimaryWindow(this);
  return ownHelp_.get();
}

void help_context_sensitive(MoraDlg* dialog, unsigned int control_id) {
  UI_TRACE("help_context_sensitive");
  constexpr const char* kFn = "help_context_sensitive";
  co_trc2(tws, 3, 0, kFn, "dialog help");
  co_trc2(tws, 4, 0, kFn, "idc             = %d", control_id);
  co_trc2(tws, 4, 0, kFn, "general help_id = %d", dialog->_helpId());
  co_trc2(tws, 4, 0, kFn, "num controls    = %d", dialog->_helpEntries());
  co_trc2(tws, 4, 0, kFn, "help_indexes    = %p", static_cast<void*>(dialog->_helpTable()));
  const HELP_TABLE_ENTRY* table = dialog->_helpTable();
  // No panel is shown without a table; HelpRequest deals with that case before calling.
  if (table == nullptr) return;
  MoraHelp* help = dialog->help_display();
  bool matched = false;
  // The search does not stop at the first match. With entries 10 to 500, 11 to 501 and 10 to 502,
  // control 10 shows panel 500 and then 502, while control 12 falls through to the dialog's own
  // panel.
  for (unsigned i = 0; i < dialog->_helpEntries(); ++i) {
    if (table[i].control_id != control_id) continue;
    matched = true;
    co_trc2(tws, 3, 0, kFn, "found match i = %d, IDH_ = %d", i, table[i].help_id);
    if (help != nullptr) help->Show(dialog, table[i].help_id, 0);
  }
  if (matched) return;
  co_trc2(tws, 3, 0, kFn, "no match found - using default = %d", dialog->_helpId());
  if (help != nullptr) help->Show(dialog, dialog->_helpId(), 0);
}

void MoraDlg::ErrConstruction(int code, unsigned int title_id, unsigned int message_id) {
  UI_TRACE("MoraDlg::ErrConstruction");
  // Recorded even when no message is given. A code of 0 would leave Show working.
  constructionError_ = code;
  // Shown until the user closes it, then gone.
  if (title_id != 0 && message_id != 0) {
    // The box belongs to the parent window, since this dialog will not be shown.
    MoraErrorBox box(parent_, title_id, message_id);
  }
}

void MoraDlg::WarnConstruction(unsigned int title_id, unsigned int message_id) {
  UI_TRACE("MoraDlg::WarnConstruction");
  // constructionError_ is left alone, so the dialog can still be shown after the warning.
  if (title_id != 0 && message_id != 0) {
    MoraInfoBox box(parent_, title_id, message_id);
  }
}

void MoraDlg::hide_cancel() {
  UI_TRACE("MoraDlg::hide_cancel");
  // All three are needed: a dialog lacking one of them keeps its row unchanged.
  if (ok_ == nullptr || cancel_ == nullptr || help_ == nullptr) return;
  help_->ChangePosition(cancel_->GetPosition());
  cancel_->Hide();
}

void MoraDlg::ShutDown() {
  UI_TRACE("MoraDlg::ShutDown");
  co_trc2(tws, 1, 0, "MoraDlg::ShutDown", "Shutdown for %p", static_cast<void*>(this));
  // 0 differs from every id ButtonClick ends with, so a caller can tell a shutdown from a user's
  // choice.
  EndDlg(0);
}

int MoraDlg::Dispatch(Event event) {
  UI_TRACE("MoraDlg::Dispatch");
  CO_CTX ctx = tws;
  if (progressDisplayed_ == 0) {
    co_trc2(ctx, 2, 0, "MoraDlg::Dispatch", "No progress displayed");
    return ui_trc_.ret_int(CVHandler::Dispatch(event));
  }
  co_trc2(ctx, 2, 0, "MoraDlg::Dispatch", "Progress displayed");
  if (isInputEvent(event)) {
    co_trc2(ctx, 2, 0, "MoraDlg::Dispatch", "Ignoring event, msg = %d", static_cast<int>(event.need().msg()));
    return ui_trc_.ret_int(0);
  }
  return ui_trc_.ret_int(CVHandler::Dispatch(event));
}

void MoraDlg::common_list_box_sel() {
  UI_TRACE("MoraDlg::common_list_box_sel");
  // The base only traces; a dialog with something to do on a selection overrides this.
  co_trc2(tws, 4, 0, "MoraDlg::common_list_box_sel", "virtual function called!");
}

bool isInputEvent(Event event) {
  const uint32_t msg = event.need().msg();
  // The upper bound is inclusive: 521 counts as input, 522 does not.
  return msg == corbel::kMsgChar || (msg >= corbel::kMsgButtonDown && msg <= 521);
}

// ---- DialogList ------------------------------------------------------------

DialogList::DialogList(MoraDlg* d, MoraMessBox* b, DialogList* n) : dialog(d), box(b), next(n) {}

DialogList::~DialogList() {
  // Iteratively, so that a long list cannot exhaust the stack.
  DialogList* rest = next;
  // Each node is cut from its successor before it is deleted, so its own destructor finds nothing
  // to do and the depth stays at two calls however long the list is.
  next = nullptr;
  while (rest != nullptr) {
    DialogList* after = rest->next;
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
}

DialogList* DialogList::RemoveFromList(MoraDlg* d, MoraMessBox* b, DialogList** link) {
  // link trails one step behind node: first the caller's head pointer, then the next field of the
  // node before. In A, B, C, removing B stores C into A's next. The step sets link before node
  // moves on; reversed, it would point into the wrong node.
  for (DialogList* node = this; node != nullptr; link = &node->next, node = node->next) {
    if ((d != nullptr && node->dialog == d) || (b != nullptr && node->box == b)) {
      *link = node->next;
      // The node still points at its old successor, and the caller takes over its ownership.
      return node;
    }
  }
  return nullptr;
}

void DialogList::ShutDown() {
  // next is read after the calls, so ending a dialog here must not delete it and thereby free the
  // node being visited.
  for (DialogList* node = this; node != nullptr; node = node->next) {
    if (node->dialog != nullptr) node->dialog->ShutDown();
    if (node->box != nullptr) node->box->ShutDown();
  }
}

void DialogList::Disable() {
  // Message boxes are passed over, here and in Enable.
  for (DialogList* node = this; node != nullptr; node = node->next)
    if (node->dialog != nullptr) node->dialog->Disable();
}

void DialogList::Enable() {
  for (DialogList* node = this; node != nullptr; node = node->next)
    if (node->dialog != nullptr) node->dialog->Enable();
}

// ---- DialogMonitor ---------------------------------------------------------

DialogMonitor::~DialogMonitor() { delete head_; }

void DialogMonitor::AddDialog(MoraDlg* dialog) {
  UI_TRACE("DialogMonitor::AddDialog");
  co_trc2(tws, 3, 0, "DialogMonitor::AddDialog", "Adding dialog : %p", static_cast<void*>(dialog));
  // Duplicates are not checked: a dialog added twice has two nodes, and one removal takes only the
  // newer.
  head_ = new DialogList(dialog, nullptr, head_);
}

void DialogMonitor::AddMessage(MoraMessBox* box) {
  UI_TRACE("DialogMonitor::AddMessage");
  co_trc2(tws, 3, 0, "DialogMonitor::AddMessage", "Adding message : %p", static_cast<void*>(box));
  head_ = new DialogList(nullptr, box, head_);
}

void DialogMonitor::RemoveDialog(MoraDlg* dialog) {
  UI_TRACE("DialogMonitor::RemoveDialog");
  remove(dialog, nullptr);
}

void DialogMonitor::RemoveMessage(MoraMessBox* box) {
  UI_TRACE("DialogMonitor::RemoveMessage");
  remove(nullptr, box);
}

void DialogMonitor::remove(MoraDlg* dialog, MoraMessBox* box) {
  co_trc2(tws, 3, 0, "DialogMonitor::remove", "Removing : %p",
          dialog != nullptr ? static_cast<void*>(dialog) : static_cast<void*>(box));
  // The list functions are members of the node, so an empty list has to be caught before calling
  // through head_.
  if (head_ == nullptr) return;
  // Passing the address of head_ lets the removal of the first node move the head.
  DialogList* node = head_->RemoveFromList(dialog, box, &head_);
  if (node == nullptr) return;
  // Deleting a node deletes everything behind it, so without this line removing one dialog would
  // also drop all the older entries.
  node->next = nullptr;
  delete node;
}

void DialogMonitor::ShutDown() {
  UI_TRACE("DialogMonitor::ShutDown");
  if (head_ != nullptr) head_->ShutDown();
}

void DialogMonitor::Disable() {
  UI_TRACE("DialogMonitor::Disable");
  if (head_ != nullptr) head_->Disable();
}

void DialogMonitor::Enable() {
  UI_TRACE("DialogMonitor::Enable");
  if (head_ != nullptr) head_->Enable();
}
