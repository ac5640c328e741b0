// The target details dialog (1372, title 7197 "Target Details"): what the
// server holds about one request at one target, read once in the
// constructor; OK ends it, Help shows its panel.
//
// A target's report (target_message, 1060 bytes, as the target record
// carries it):
//   offset  width  field
//        0      2  msg_present: 1 when a message is recorded
//       12      2  msg_number: the catalog message
//       36   1024  msg_inserts: "|"-separated, not always terminated
//
// Invariants:
//   1. The message line is the catalog text from its ninth character (the
//      eight flag characters go); a message the base library cannot format
//      (its inserts hold 512 characters or more, or it is logging already)
//      shows its number and its inserts as they stand, never an old buffer.
//   2. Every name copied out of the records is bounded and terminated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/common/moradlg.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/requests/gi_rbreq.h"

inline constexpr size_t TARGET_REPORT_LEN = 1060;

// "%4.4hx:%4.4hx" of the high and the low half of the sense code.
std::string target_error_code_text(uint32_t code);
// The message line of a report, or empty when none is recorded.
std::string target_message_text(const uint8_t* report);

class TargetDetailsDlg : public MoraDlg {
 public:
  TargetDetailsDlg(Window* parent, req_entry* request, target_entry* row);
  ~TargetDetailsDlg() override;
  void _build() override;

 private:
  // False when the plan entry's function record cannot be read.
  bool fillRequest(const req_entry& request);
  void fillTarget(const _target_info& info, const req_entry& request, const target_entry& row);

  FixedText idLabel_, objectLabel_, domainLabel_, targetLabel_, typeLabel_, dateLabel_, statusLabel_,
      severityLabel_, errorLabel_, messagesLabel_;
  FixedText id_, object_, domain_, target_, type_, status_, severity_, error_;
  ScheduleDisplay completed_;
  ListBox messages_;
};
