// The target log level dialog (1015, "Target Log Level"): three radio
// buttons over the one log-level byte of a target configuration record
// that the caller edits. OK outside display-only mode writes the byte (0
// minimal, 1 normal, 2 diagnostic); Cancel leaves it as it was. It sends
// nothing: the target definition dialog stores the record.
#pragma once

#include "ui/common/moradlg.h"
#include "ui/common/moractl.h"
#include "ui/framework/mrxcvctl.h"

class LogSettingWnd : public MoraDlg {
 public:
  LogSettingWnd(Window* parent, char* level, DialogMode mode);
  ~LogSettingWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void select(unsigned id);

  RadioButton diagnostic_, normal_, minimal_;
  char* level_;
  DialogMode mode_;
};
