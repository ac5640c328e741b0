// The restart dialog (1329, title 7193 "Restart Request by status"): the
// request id and the error level to restart from ("Restart From"), sent for
// the caller's selected domains on each OK; Cancel ends it.
//
// Every given domain is restarted: the wrapper sends a long list in blocks
// of at most GI_SR_MAX_NAMES names. A refused restart is shown with the
// text of its return code, a scheduler that is not started with 3539; the
// dialog stays open either way.
#pragma once
#include <cstdint>

#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/morastw.h"
#include "ui/requests/gi_rbreq.h"

// The levels of the combo box, in its order: WARNING 4, ERROR 8, SEVERE
// 12, UNRECOVERABLE 16.
uint16_t restart_code(int row);

class RestartDlg : public MoraDlg {
 public:
  RestartDlg(Window* parent, req_entry* request, unsigned short count, req_domain** domains);
  ~RestartDlg() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void send();

  Window* parent_;
  req_entry* request_;
  req_domain** domains_;
  unsigned short count_;
  FixedText idLabel_, fromLabel_;
  ModeSingleLineEdit id_;
  MoraCombo levels_;
};
