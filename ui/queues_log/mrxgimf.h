// The message log's format dialog "Message Log Format": which of the Date,
// Time, Source and ID columns the window shows, and whether a message text
// keeps its request correlator. OK stores the choices in the window's
// flags and redraws the rows held, without asking the server again. A user
// whose rights word has bit 16 or 19 gets dialog 1064 without the Source
// box, and the Source column stays off.
#pragma once
#include <cstdint>

#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/queues_log/mrxgimll.h"

class MLFormatWnd : public MoraDlg {
 public:
  static constexpr unsigned kTitle = 3075;

  MLFormatWnd(Window* owner, MLFormat* format, MessageLogList* list, const uint8_t* filters);
  ~MLFormatWnd() override;

  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  CheckBox date_, time_, source_, id_, correlator_;
  MLFormat* format_;
  MessageLogList* list_;
  const uint8_t* filters_;
};
