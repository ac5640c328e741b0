// The message log's include dialog "Message Log Include" (703): severity,
// source, the time range, the sequence and recursion ranges, originator
// domain and user, entry ID and the correlated-only choice of the window's
// filter block. Set... and Defaults work on the dialog's own copies; only
// OK, once the ranges pass, writes the block and makes the window read the
// log again. A user whose rights word has bit 16 or 19 cannot edit the
// source; its shown value is written back as it stands.
#pragma once
#include <cstdint>

#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/mrxcvctl.h"

class MessageLogWnd;

// What OK reads from the dialog, before it is checked and written.
struct MLFilterForm {
  sched_time start{}, end{};
  uint32_t seq_from = 1, seq_to = 0xFFFFFFFFu;
  uint16_t rec_from = 0, rec_to = 0xFFFF;
};
// The refusal of a form: {message, control to focus}, {0, 0} when it passes.
struct MLRefusal {
  unsigned message;
  unsigned focus;
};
MLRefusal ml_check_form(const MLFilterForm& form);
// A number field's text as OK reads it: decimal, the recursion numbers
// kept to their low 16 bits.
uint32_t ml_number(const char* text);
// A sequence field's text as an unsigned 32-bit decimal number; false for
// one that does not fit (ten digits reach past it), which OK refuses.
bool ml_sequence(const char* text, uint32_t& out);

class MLFiltersWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 703;
  static constexpr unsigned kTitle = 3073;

  MLFiltersWnd(MessageLogWnd* owner, uint8_t* filters);
  ~MLFiltersWnd() override;

  void _build() override;
  int check_ranges(unsigned long from, unsigned long to);
  int check_rec_ranges(unsigned short from, unsigned short to);

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void load();
  void defaults();
  void accept(ControlEvt event);
  void refuse(const MLRefusal& refusal);
  void setSeverity(unsigned id);

  FixedText severityLabel_, sourceLabel_, timeLabel_, startLabel_, endLabel_, seqLabel_, seqFrom_, seqTo_, recLabel_,
      recFrom_, recTo_, domainLabel_, userLabel_, idLabel_;
  RadioButton errors_, warnings_, information_;
  MoraEntryField source_, seqFromField_, seqToField_, recFromField_, recToField_, domain_, user_, entryId_;
  ScheduleDisplay start_, end_;
  PushButton setStart_, setEnd_;
  CheckBox correlated_;
  PushButton* defaults_ = nullptr;
  uint8_t* filters_;
  sched_time workStart_{}, workEnd_{};
  MessageLogWnd* owner_;
};
