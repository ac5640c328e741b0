// The change-management delete dialog (1204, or 1205 without a target list
// for a user who acts on his own target only; "Delete Files"): one delete
// request (type 8) per chosen change file, naming the chosen targets, so
// that the change file is deleted there. The base (BaseCMDlg) does the
// lists, the schedule and the submission; this dialog sets, per block:
//
//   446 type 8      685 1        1554 store name empty, kind 4 at 1630
//   1632 delete name: the change file's dc_glob, kind 1 at 1708
//   1952 the delete option {1, 0}
//
// and switches on the base's confirmation: before each block the question
// "Do you confirm the Delete operations?" (7687); No withholds that block
// and the run's results list.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/cmdialogs/mrxgicsh.h"

class CMDeleteWnd : public BaseCMDlg {
 public:
  static constexpr unsigned kDialogId = 1204, kOwnTargetDialogId = 1205;
  explicit CMDeleteWnd(Window* parent);
  ~CMDeleteWnd() override;
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;

 private:
  void _build() override;

  std::vector<std::unique_ptr<FixedText>> labels_;
  uint16_t deleteOption_[2] = {1, 0};
};

// The catalog's De&lete... (6221) over its selected change files and its
// targets: the dialog shown and deleted; its end code (4382: Close).
int show_cm_delete_dialog(Window* owner, CatalogChoice* catalog);
