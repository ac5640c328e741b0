// The uninstall request dialog (1030 with a target list, 1055 without):
// request type 13 (Q_UNINSTALL_REQ) for the chosen components on the
// chosen targets. It works on components: its list holds each chosen change
// file's global name cut before its subtree token, once ("Components"), so
// that two files of one component are one request. Its four option boxes
// show in both layouts; its option area (alter_active, force 16, four
// reserved zeros) is described in mrxgicre.h.
#pragma once
#include "ui/request_dialogs/mrxgicre.h"

class CMUninstallWnd : public CMTwoWordsDlg {
 public:
  CMUninstallWnd(Window* parent, CMDlgOptions options);
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;
};
