// The pair of command texts a change file runs around its work (DriverWnd,
// frame 1034): the request's pre- and post-request commands of the
// envelope (kind 0), or a general change file's pre- and post-script of
// one change-management operation (kind 1; the activation has a
// pre-script only). The opener hands the two 256-byte fields of its record
// and the title of the use.
//
// Invariants:
// 1. The caller's fields change only on OK in an editable mode: each
//    present field is cleared whole and takes the entry's text exactly as
//    typed (blanks kept, an empty entry an empty text).
// 2. An absent field (null) has neither entry nor label shown, and is
//    never written.
#pragma once

#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/framework/mrxcvctl.h"

class DriverWnd : public MoraDlg {
 public:
  static constexpr unsigned kRequestCommands = 0, kScripts = 1;
  DriverWnd(Window* parent, char* first, char* second, unsigned title_id, DialogMode mode, unsigned kind);
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  DialogMode mode_;
  unsigned kind_;  // 0 or 1
  char* first_;
  char* second_;
  MoraEntryField firstField_, secondField_;
  FixedText firstLabel_, secondLabel_;
};
