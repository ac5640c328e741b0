// The dialog base of the GUI and the process's dialog monitor.
//
// MoraDlg: a DialogWindow with the standard buttons, chosen by a bit set:
//
//   bit   button  id     text      made
//   0x1   OK      4001   "&OK"     as the default button
//   0x2   Cancel  2      "Cancel"  unless 0x10 is set too
//   0x4   Close   4382   "Close"
//   0x8   Help    4008   "Help"
//   0x10  -                        suppresses Cancel
//
// appended in that order behind the buttons a dialog inserts in front.
// OK, Cancel, Close and 4437 ("HIDDEN", never made as a button) end the
// dialog with their id as its result; Help shows the dialog's help panel
// in the help window that serves it (help_display), and nothing while
// there is none. F1 on a control shows the panel the dialog's help table
// gives that control (help_context_sensitive), the dialog's own panel for
// a control the table does not name or when the dialog has no table. In a process with a list window that is the list
// window's help window; otherwise a dialog of a process whose shared area carries a
// network-management call gets a help window of its own, made the first
// time it is asked for and kept to the dialog's end. In a process with a
// list window, the help table is registered with the help window that
// serves the dialog on each Show and ChangeHelpTable. A title carries the logged-on user's id in brackets
// behind its text.
//
// Life: constructed (listed in the process's DialogMonitor) -> built by the
// concrete dialog's _build -> Show (placed on the screen as
// DialogWindow::_placeOnScreen, shown modally until EndDlg) -> deleted by
// its creator (off the monitor's list). A construction that failed
// (ErrConstruction) makes Show return at once: the half-built dialog is
// never seen.
//
// While a progress indicator stands over a dialog, its dispatch leaves the
// character and mouse-button messages (258, 513 to 521) to the dialog's
// other handlers and the layer's own processing: answered "not handled",
// never given to CVHandler::Dispatch. Everything else, a timer included,
// is dispatched as usual.
//
// DialogMonitor: the open dialogs and message boxes of the process, newest
// first, one DialogList node each. It owns the nodes, never the dialogs or
// boxes. ShutDown ends every listed dialog with result 0 and hands every
// listed box its own ShutDown, which leaves it up: only its user ends it.
//
// Everything here runs on the process's one GUI thread.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "ui/framework/mrxcvdlg.h"

class MoraHelp;
class MoraMessBox;

// The ids of the standard buttons, for the dialogs that name them: one
// copy that every dialog source uses, where a copy of its own clashed with
// another source's inside one unity unit. Named with their namespace
// (button_id::kOk), so that a source that still keeps its own is not made
// ambiguous.
namespace button_id {
inline constexpr unsigned kOk = 4001, kCancel = 2, kClose = 4382, kHelp = 4008;
}  // namespace button_id

// One entry of a window's help table.
struct HELP_TABLE_ENTRY {
  uint16_t control_id;
  uint16_t help_id;
};
static_assert(sizeof(HELP_TABLE_ENTRY) == 4);

class MoraDlg : public DialogWindow {
 public:
  static constexpr uint16_t kButtonOk = 0x1, kButtonCancel = 0x2, kButtonClose = 0x4, kButtonHelp = 0x8,
                            kNoCancel = 0x10;

  MoraDlg(Window* parent, unsigned short dialog_id, unsigned short title_id, unsigned short reserved,
          unsigned short help_entries, HELP_TABLE_ENTRY* help_table, unsigned short buttons, uint32_t frame_style);
  ~MoraDlg() override;

  // Modal: returns once the dialog has ended; the state is not used.
  void Show(ShowState state) override;
  void ChangeTitle(unsigned int title_id);
  void ChangeHelpTable(unsigned short entries, HELP_TABLE_ENTRY* table);
  void ErrConstruction(int code, unsigned int title_id, unsigned int message_id);
  void WarnConstruction(unsigned int title_id, unsigned int message_id);
  // With OK, Cancel and Help: Help takes Cancel's place, Cancel is hidden.
  void hide_cancel();
  // Ends the dialog with result 0.
  void ShutDown();
  // The hidden default-action button 4437 ("HIDDEN") behind the button row:
  // Enter in each of `fields` presses it, and Enter anywhere else too when
  // `dialog_default` makes it the dialog's default button. The dialog hides
  // it once laid out (hide_enter_button). Unless the concrete dialog takes
  // its click first, it ends the dialog with 4437.
  PushButton* add_enter_button(std::initializer_list<Control*> fields, bool dialog_default = false);
  void hide_enter_button();
  PushButton* _enterButton() const { return enter_; }
  int Dispatch(Event event) override;

  virtual void _build() = 0;
  virtual void common_list_box_sel();
  // The help window that serves this dialog, or null.
  virtual MoraHelp* help_display();
  // Makes the dialog's own help window over the language's help file.
  virtual MoraHelp* allocate_help_display();

  // Set while a progress indicator stands over the dialog.
  void _setProgressDisplayed(int displayed) { progressDisplayed_ = displayed; }
  int _progressDisplayed() const { return progressDisplayed_; }
  int _constructionError() const { return constructionError_; }
  unsigned int _helpId() const { return helpId_; }
  // The panel Help shows, where a mode has one of its own.
  void _setHelpId(unsigned int help_id) { helpId_ = help_id; }
  unsigned short _helpEntries() const { return helpEntries_; }
  HELP_TABLE_ENTRY* _helpTable() const { return helpTable_; }
  unsigned short _dialogId() const;
  unsigned int _currentTitleId() const { return currentTitleId_; }
  PushButton* _okButton() const { return ok_; }
  PushButton* _cancelButton() const { return cancel_; }
  PushButton* _closeButton() const { return close_; }
  PushButton* _helpButton() const { return help_; }

 protected:
  void ButtonClick(ControlEvt event) override;
  void HelpRequest(HelpRequestEvt event) override;

 private:
  void show_own_help();

  Window* parent_;
  uint32_t currentTitleId_ = 0;
  int32_t progressDisplayed_ = 0;
  PushButton* ok_ = nullptr;
  PushButton* cancel_ = nullptr;
  PushButton* close_ = nullptr;
  PushButton* help_ = nullptr;
  PushButton* enter_ = nullptr;
  int32_t constructionError_ = 0;
  uint32_t helpId_;
  uint16_t helpEntries_;
  HELP_TABLE_ENTRY* helpTable_;
  std::unique_ptr<MoraHelp> ownHelp_;
};

// Help for one control of `dialog`: the panel of each entry of its help
// table that names the control, or the dialog's own panel when none does.
void help_context_sensitive(MoraDlg* dialog, unsigned int control_id);

// A character or a mouse-button message (258, 513 to 521); a mouse move
// (512) is none.
bool isInputEvent(Event event);

class DialogList {
 public:
  DialogList(MoraDlg* dialog, MoraMessBox* box, DialogList* next);
  // Deletes the rest of the list behind it.
  ~DialogList();
  DialogList(const DialogList&) = delete;
  DialogList& operator=(const DialogList&) = delete;

  // The node that holds `dialog` (when not null) or `box` (when not null),
  // unlinked by storing its next into `link`; null when none does.
  DialogList* RemoveFromList(MoraDlg* dialog, MoraMessBox* box, DialogList** link);
  void ShutDown();
  void Disable();
  void Enable();

  MoraDlg* dialog;
  MoraMessBox* box;
  DialogList* next;
};

class DialogMonitor {
 public:
  DialogMonitor() = default;
  ~DialogMonitor();
  DialogMonitor(const DialogMonitor&) = delete;
  DialogMonitor& operator=(const DialogMonitor&) = delete;

  void AddDialog(MoraDlg* dialog);
  void RemoveDialog(MoraDlg* dialog);
  void AddMessage(MoraMessBox* box);
  void RemoveMessage(MoraMessBox* box);
  void ShutDown();
  void Disable();
  void Enable();

  const DialogList* Head() const { return head_; }

 private:
  void remove(MoraDlg* dialog, MoraMessBox* box);
  DialogList* head_ = nullptr;
};
