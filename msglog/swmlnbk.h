// The log filter notebook (item 203 of the message log window; frame 103,
// title 10015): the window's log filter block on five pages, checked at
// OK, written back and applied; Cancel (101), Escape and the system close
// leave the block as it was. The modal result is 100 after OK, 101
// otherwise.
//
//   #  page                tab    status  fields of the block
//   1  SwIncTargetPage     10016          Target, Level
//   2  SetTime (start)     10017  10048   StartDate, StartTime
//   3  SetTime (stop)      (2's)  10049   StopDate, StopTime
//   4  SwIncNumbersPage    10018          StartSeqno, StopSeqno, StartRecno, StopRecno
//   5  SwIncOriginPage     10047          OriginDomain, OriginUser, SubreqId, CmOnly
//
// OK reads the four numbers (leading digits, none: 0), lets the two date
// pages store their values into the notebook's own start and stop, then
// checks (title 10012; the notebook stays open on the page named, the
// block unchanged):
//
//   a number wider than its field (sequence numbers 32 bits,
//     recursion numbers 16)                        10051   page 4, that field
//   start after stop, both given                   10039   page 2
//   stop sequence number below start               10040   page 4, field 250
//   stop recursion number below start              10038   page 4, field 255
//
// A date-time is not given when its date is {0, 0, 0} and its hour and
// minute X'FF' (no start limit); no stop limit ({65535, 0, 0}) lies after
// every real start. Passed, the block takes every page's values ("*" or
// nothing in a text field: no filter, an empty field) and the owner
// applies them (a new query).
//
// Its four tabs are each as wide as 1.2 average characters for every
// character of the longest tab text and 1.5 lines high. It opens 100
// pixels off its owner, sized for its largest page, and is
// brought 20 pixels inside a desktop edge it passed. Help (102) and F1
// show the panel of the page on top in the owner's help window: 1030 and
// the page's index.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "mora/co/date.h"
#include "msglog/swmlfmt.h"
#include "platform/corbel/iclass.h"

class SetTime;
class SwIncNumbersPage;
class SwIncOriginPage;
class SwIncTargetPage;

class SwIncNoteBook : public corbel::IFrameWindow, public corbel::ICommandHandler {
 public:
  static constexpr uint16_t kFrameId = 103, kNotebook = 206;
  static constexpr uint16_t kOk = 100, kCancel = 101, kHelpButton = 102;
  static constexpr int kTargetPage = 0, kStartPage = 1, kStopPage = 2, kNumbersPage = 3, kOriginPage = 4;
  static constexpr uint16_t kFirstHelpPanel = 1030;

  // `filter`: the owner's log filter block; `applyFilters`: the owner's
  // new query over it, after OK.
  SwIncNoteBook(corbel::Frame& owner, uint8_t* filter, std::function<void()> applyFilters);
  ~SwIncNoteBook() override;

  // 1 when the notebook's start and stop and the sequence numbers are in
  // order; else 0 after the error box, on the page concerned.
  uint16_t check_ranges(uint32_t startSeq, uint32_t stopSeq);
  uint16_t check_rec_ranges(uint16_t startRec, uint16_t stopRec);

  corbel::INotebook& notebook();

 protected:
  bool command(corbel::Event& event) override;
  bool systemCommand(corbel::Event& event) override;

 private:
  struct Widgets;
  void fillPages();
  void accept();
  // False after the error box when a number is wider than its field.
  bool readNumbers(uint32_t seq[2], uint16_t rec[2]);
  void refuse(uint16_t message, int page, corbel::Window* focus);

  uint8_t* filter_;
  std::function<void()> applyFilters_;
  date_time start_{}, stop_{};
  std::unique_ptr<Widgets> widgets_;
  MsgLogDialogHelp help_;
};
