// The target details dialog (303, "Target Details"): the five contact
// fields of a target's configuration record, edited in the caller's record
// in place on OK outside display-only mode. It sends nothing to the
// server; the target definition dialog stores the record.
#pragma once

#include "ui/moradlg.h"
#include "ui/moractl.h"
#include "ui/morastw.h"
#include "ui/mrxcvctl.h"
#include "ui/mrxgitlt.h"

class TargetsDetailsWnd : public MoraDlg {
 public:
  TargetsDetailsWnd(Window* parent, target_config* record, DialogMode mode);
  ~TargetsDetailsWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  FixedText customerLabel_, contactLabel_, phoneLabel_, managerLabel_, addressLabel_;
  ModeSingleLineEdit customer_, contact_, phone_, manager_;
  MultiLineEdit address_;
  target_config* record_;
  DialogMode mode_;
};
