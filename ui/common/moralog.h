// The log-callback dialog: while one exists, every message the task logs
// through the base library's saving routines (co_log2_save, co_log2_wsave)
// is also added to its list, one line each; afterwards its creator shows it
// when the operation failed with messages or logged an error.
//
// Hooks: the constructor points the task's ext_log_buffer at the dialog's
// message buffer and its log_call_back at gi_log_callback, and makes the
// dialog the process's active one (TWS log_callback_dialog); the
// destructor clears all three. A second dialog replaces the first as the
// active one; destroying either clears the hooks.
//
// A message counts as a warning while the task's log_warning is set (only
// co_log2_wsave sets it), as an error otherwise. Runs on the GUI thread,
// inside the logging call of the operation it watches.
#pragma once
#include "ui/common/moradlg.h"

inline constexpr unsigned LOG_CALLBACK_BUFFER_LEN = 2452;

class LogCallbackDlg : public MoraDlg {
 public:
  LogCallbackDlg(Window* parent, unsigned title_id, unsigned short help_entries, HELP_TABLE_ENTRY* help_table);
  ~LogCallbackDlg() override;

  void AddMessage(char* text);
  int MessagesLogged();
  int AnyErrors() const { return anyErrors_; }
  void _build() override;

  ListBox* _list() { return &list_; }

 private:
  friend void gi_log_callback(void* task_context);
  ListBox list_;
  char messageBuffer_[LOG_CALLBACK_BUFFER_LEN] = {};
  int anyErrors_ = 0;
};

// The task's log call-back: the logged text to the active dialog.
void gi_log_callback(void* task_context);
