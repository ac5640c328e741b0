// The columns dialog (item 204 of the message log window; frame 102,
// title 10014): five check boxes choose the date (201), time (202),
// computer (203) and message number (204) columns and whether texts keep
// their correlator prefix (205); OK (100) writes them into the window's
// column flags and hands them to the list, which runs a new query only
// when the Correlator choice changed; Defaults (103) checks 201 to 204
// and clears 205 until a later OK; Cancel (101), Escape and the system
// close leave the flags. The modal result is 100 after OK, 101 otherwise.
//
// It opens 100 to the right of and above its owner and is brought back
// onto the desktop, 20 pixels inside an edge that it passed. Its Help
// button and F1 show panel 1020 in the owner's help window.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "msglog/swmlsets.h"
#include "platform/corbel/iclass.h"

class MessageLogList;

// The help of the viewer's dialogs: F1 and a Help button show the panel
// that `panel` names in the help window of the dialog's owner (nothing
// when the owner has none).
class MsgLogDialogHelp : public corbel::IHelpHandler {
 public:
  MsgLogDialogHelp(corbel::Frame& owner, std::function<uint16_t()> panel)
      : owner_(owner), panel_(std::move(panel)) {}

 protected:
  bool help(corbel::IEvent& event) override;

 private:
  corbel::Frame& owner_;
  std::function<uint16_t()> panel_;
};

class SwMsgLogFormatWnd : public corbel::IFrameWindow, public corbel::ICommandHandler {
 public:
  static constexpr uint16_t kFrameId = 102;
  static constexpr uint16_t kOk = 100, kCancel = 101, kHelpButton = 102, kDefaults = 103;
  static constexpr uint16_t kDateBox = 201, kTimeBox = 202, kComputerBox = 203, kNumberBox = 204,
                            kCorrelatorBox = 205;
  static constexpr int kEdgeInset = 20;
  static constexpr uint16_t kHelpPanel = 1020;

  // `columns`: the window's five flags; `filter`: its log filter block.
  SwMsgLogFormatWnd(corbel::Frame& owner, MLColumns& columns, MessageLogList& list, const uint8_t* filter);
  ~SwMsgLogFormatWnd() override;

  // Where a frame at `frame` stands once brought onto a desktop of `desktop`.
  static corbel::Rect onDesktop(corbel::Rect frame, corbel::Size desktop);

 protected:
  bool command(corbel::Event& event) override;
  bool systemCommand(corbel::Event& event) override;

 private:
  struct Widgets;
  void accept();
  std::unique_ptr<Widgets> widgets_;
  MsgLogDialogHelp help_;
  MLColumns& columns_;
  MessageLogList& list_;
  const uint8_t* filter_;
};
