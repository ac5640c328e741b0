// The state of the server's three transmission services and their start
// and stop: `NetworkStatusWnd` (1210, "Network Status"), opened from the
// remote queues window's Network menu.
//
//   row  service            nibble of the status word  Start  Stop
//   2    SNA/DS             bits 0-3                   2      1
//   4    STS command        bits 8-11                  32     16
//   6    STS file transfer  bits 4-7                   8      4
//
// The status word comes from an 'LQ' asking for no queue list (queue
// states 255); Start and Stop send one 'MC' block. Both calls wait for
// their answer. A user without the queue-manage right sees the states and
// Refresh only (the server refuses that user's 'MC' too). A failed read or
// a failed Start or Stop shows one box and leaves the display as it was.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"

// The status text id and whether Start and Stop may be pressed, for one
// nibble of the status word.
struct ServiceDisplay {
  unsigned text_id;
  bool start, stop;
};
ServiceDisplay service_display(unsigned nibble);

// The status shown modally, as the remote queues window opens it.
void network_status_dialog(Window* owner);

class NetworkStatusWnd : public MoraDlg {
 public:
  explicit NetworkStatusWnd(Window* owner);
  ~NetworkStatusWnd() override;
  void _build() override;
  // Reads the status word and shows it; a failure shows its box.
  void refresh_status();
  // The three rows as the status word `word` gives them.
  void show_status(uint16_t word);

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  struct Row {
    Row(DialogWindow* dialog, unsigned label_id, unsigned status_id, unsigned start_id, unsigned stop_id);
    FixedText label;
    ModeSingleLineEdit status;
    PushButton start, stop;
  };
  void show(Row& row, const ServiceDisplay& display);
  void manage(uint16_t action, unsigned failure_id);
  void waitPointer(bool on);

  PushButton* refresh_ = nullptr;
  std::unique_ptr<Row> rows_[3];
};
