// The log-callback dialog (moralog.h).
#include "ui/common/moralog.h"

#include "mora/co/task.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

namespace {

constexpr unsigned short kDialogId = 1045, kListId = 4000;
// OK and Help: Cancel is asked for and suppressed.
constexpr unsigned short kButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp |
                                    MoraDlg::kNoCancel;

LogCallbackDlg* active_dialog() { return static_cast<LogCallbackDlg*>(tws->log_callback_dialog); }

}  // namespace

LogCallbackDlg::LogCallbackDlg(Window* parent, unsigned title_id, unsigned short help_entries,
                               HELP_TABLE_ENTRY* help_table)
    : MoraDlg(parent, kDialogId, static_cast<unsigned short>(title_id), 5001, help_entries, help_table, kButtons, 0),
      list_(this, ResID(kListId)) {
  UI_TRACE("LogCallbackDlg constructor");
  _build();
  anyErrors_ = 0;
  co_trc2(tws, 2, 0, "LogCallbackDlg constructor", "Setting callbacks for logging");
  TCB* tcb = co_tcb(tws);
  tcb->ext_log_buffer = messageBuffer_;
  tcb->log_call_back = gi_log_callback;
  tws->log_callback_dialog = this;
}

LogCallbackDlg::~LogCallbackDlg() {
  UI_TRACE("LogCallbackDlg destructor");
  tws->log_callback_dialog = nullptr;
  co_trc2(tws, 2, 0, "LogCallbackDlg destructor", "Removing callbacks for logging");
  TCB* tcb = co_tcb(tws);
  tcb->ext_log_buffer = nullptr;
  tcb->log_call_back = nullptr;
}

void LogCallbackDlg::_build() {
  UI_TRACE("LogCallbackDlg::_build");
  corbel::MultiCellCanvas* grid = _clientCanvas;
  list_._setPositionAndStyle(grid, 2, 2, 15, 10, ResID(kListId), PlatformStyle{});
  const corbel::Size cell = grid->defaultCellSize();
  grid->setColumnWidth(4, 30 * cell.width).setColumnWidth(18, cell.width).setRowHeight(11, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  list_._migrate(canvas, _getOffset());
  _tidyUp();
}

void LogCallbackDlg::AddMessage(char* text) {
  UI_TRACE("LogCallbackDlg::AddMessage");
  const bool warning = co_tcb(tws)->log_warning != 0;
  co_trc2(tws, 3, 0, "LogCallbackDlg::AddMessage", "Adding %s message : '%s'", warning ? "warning" : "error", text);
  list_.AddString(text, -1);
  if (!warning) anyErrors_ = 1;
}

int LogCallbackDlg::MessagesLogged() { return list_.GetCount(); }

void gi_log_callback(void*) {
  LogCallbackDlg* dialog = active_dialog();
  if (dialog == nullptr) {
    co_trc2(tws, 4, 0, "gi_log_callback", "gi_log_callback called when no LogCallbackDlg present");
    return;
  }
  co_trc2(tws, 2, 0, "gi_log_callback", "adding log message '%s' to list", dialog->messageBuffer_);
  dialog->AddMessage(dialog->messageBuffer_);
}
