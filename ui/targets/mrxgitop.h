// The target details dialog (303, "Target Details"): the five contact
// fields of a target's configuration record, edited in the caller's record
// in place on OK outside display-only mode. It sends nothing to the
// server; the target definition dialog stores the record.
#pragma once

#include "ui/common/moradlg.h"
#include "ui/common/moractl.h"
#include "ui/listwindows/morastw.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/targets/mrxgitlt.h"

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
