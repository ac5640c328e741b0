// The option dialogs of one plan entry: remove (1311, display 1326),
// uninstall (1312 / 1327), accept (1412), activate (1413) and execute
// (1313 / 1328). Each edits records its caller owns and writes them only
// when OK ends it outside display mode (3); Cancel, closing and display
// mode leave them as they were.
//
// Words written by OK:
//   remove_req (two_words_req)     second word 0x30 requiring activation, else 0x20
//   uninstall_req (two_words_req)  first word likewise; the second (ignore
//                                  the current status, 0x10 / 0x20) kept
//   option word                    1 performed disconnected at the mobile
//                                  client, + 2 held at the server until the
//                                  execution time: only 0, 1 or 3
//   initiate_req                   the parameters, at most 253 characters
//                                  and their NUL; the rest kept
//
// Invariant outside display mode: the hold box is enabled exactly while
// the disconnected box is checked, and clear while it is not.
// Everything runs on the GUI thread, modally over the caller.
#pragma once
#include <cstdint>

#include "mora/uc/uc_plan.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"

// The disconnected box and the hold box under it, over an option word.
class DisconnectedHold {
 public:
  static constexpr unsigned kDisconnected = 6104, kHold = 6105;
  explicit DisconnectedHold(DialogWindow* dialog);
  // Boxes from the word; both disabled in display mode.
  void load(uint16_t word, DialogMode mode);
  // A click on the disconnected box.
  void follow();
  uint16_t word() const;
  CheckBox& disconnected() { return disconnected_; }
  CheckBox& hold() { return hold_; }

 private:
  CheckBox disconnected_, hold_;
};

// Remove (`uninstall` false) or uninstall options over the request's two
// words and the option word.
class PLERemOptionsWnd : public MoraDlg {
 public:
  static constexpr unsigned short kRemoveId = 1311, kRemoveDisplayId = 1326, kUninstallId = 1312,
                                  kUninstallDisplayId = 1327;
  static constexpr unsigned kActivation = 4044;
  PLERemOptionsWnd(Window* parent, two_words_req* options, uint16_t* optionWord, DialogMode mode);
  ~PLERemOptionsWnd() override;
  void _build() override;

 protected:
  PLERemOptionsWnd(Window* parent, two_words_req* options, uint16_t* optionWord, DialogMode mode, bool uninstall);
  void ButtonClick(ControlEvt event) override;

 private:
  uint16_t& area() { return uninstall_ ? options_->first : options_->second; }

  bool uninstall_;
  DialogMode mode_;
  two_words_req* options_;
  uint16_t* optionWord_;
  CheckBox activation_;
  DisconnectedHold boxes_;
};

class PLEUninstOptWnd : public PLERemOptionsWnd {
 public:
  PLEUninstOptWnd(Window* parent, two_words_req* options, uint16_t* optionWord, DialogMode mode)
      : PLERemOptionsWnd(parent, options, optionWord, mode, true) {}
};

// Accept (`activate` false) or activate options over the option word.
class PLEAccOptWnd : public MoraDlg {
 public:
  static constexpr unsigned short kAcceptId = 1412, kActivateId = 1413;
  PLEAccOptWnd(Window* parent, uint16_t* optionWord, DialogMode mode);
  ~PLEAccOptWnd() override;
  void _build() override;

 protected:
  PLEAccOptWnd(Window* parent, uint16_t* optionWord, DialogMode mode, bool activate);
  void ButtonClick(ControlEvt event) override;

 private:
  DialogMode mode_;
  uint16_t* optionWord_;
  DisconnectedHold boxes_;
};

class PLEActOptWnd : public PLEAccOptWnd {
 public:
  PLEActOptWnd(Window* parent, uint16_t* optionWord, DialogMode mode)
      : PLEAccOptWnd(parent, optionWord, mode, true) {}
};

// Execute and execute-file options: the parameters of initiate_req.
class PLEExecuteOptWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1313, kDisplayId = 1328;
  static constexpr unsigned kLabel = 4023, kParameters = 4065;
  static constexpr unsigned kMaxParameters = 253;
  PLEExecuteOptWnd(Window* parent, initiate_req* options, DialogMode mode);
  ~PLEExecuteOptWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  DialogMode mode_;
  initiate_req* options_;
  FixedText label_;
  SingleLineEdit parameters_;
};

// Plan generation's Options... for its remove (`accept` false: the remove
// words and the option word) and accept (the option word) entries.
int plan_entry_options(Window* owner, bool accept, two_words_req* remove, uint16_t* optionWord);
