// The accept request dialog (1038 with a target list, 1054 without) and
// the verify-CM-status request dialog (1344, 1345; one layout for both).
//
// CMAcceptWnd sends request type 3 (Q_ACCEPT_REQ) with the change file's
// classification at 1952 and nothing else in the request-type part; its
// boxes 4445, 6104 and 6105 (mrxgicre.h) set the bases' ignore_status and
// disconnected_mode, and sit below the file list in both layouts (two rows
// further down without targets, where the file list is four rows high).
//
// VerifyCMWnd sends request type 71 (Q_CHKCM_REQ) and nothing else of its
// own; its one box 4445 sets ignore_status.
#pragma once
#include "ui/request_dialogs/mrxgicre.h"

class CMAcceptWnd : public CMOptionsDlg {
 public:
  CMAcceptWnd(Window* parent, CMDlgOptions options);
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;
};

class VerifyCMWnd : public CMOptionsDlg {
 public:
  VerifyCMWnd(Window* parent, CMDlgOptions options);
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;
};
