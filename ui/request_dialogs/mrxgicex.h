// The execute request dialog (1041 with a target list, 1056 without):
// request type 5 (Q_INITIATE_REQ), each chosen change file's program run on
// the chosen targets with the parameters given for it through
// "Optio&ns..." (4133, ExecuteOptionsWnd over the selected files).
//
// The request-type part of each block (initiate_req, mora/uc/uc_plan.h):
//   1952 the parameters of the change file's exe_parms record, with their
//        terminator (at most 253 characters); empty when none matches
//   2206 the word 1   2208 four bytes not set   2212 the classification
//
// The exe_parms array has one record per change file of the bases' array,
// in its order, made by Init (after SetCatFiles and SetCatTargets); the
// parameters given stay for every later submission from the dialog.
#pragma once
#include "ui/request_dialogs/mrxgiceo.h"
#include "ui/request_dialogs/mrxgicre.h"

class CMExecuteWnd : public CMOptionsDlg {
 public:
  static constexpr unsigned kOptions = 4133;
  explicit CMExecuteWnd(Window* parent);
  ~CMExecuteWnd() override;
  // The parameter records of the change files the bases hold.
  void Init();
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;

 protected:
  void ButtonClick(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;
  void add_buttons() override;

 private:
  PushButton* options_ = nullptr;
  exe_parms* parms_ = nullptr;
};
