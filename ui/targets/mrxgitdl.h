// Target deletion: TargetsListDlg, the plain dialog of a label and a
// multiple-selection list of names that the deletion and its failure list
// are built on, and DelTargetsDlg, which deletes the selected targets,
// static groups and dynamic groups one by one after each target's
// pending-request check, with a progress indicator and a closing list of
// the names whose deletion failed. delete_rows is its run, without
// windows, over the lists' one deletion run (ui/common/moradel.h): a
// target with pending requests stays (its box is shown), a deletion the
// server refuses keeps the name, one the server no longer finds (0x2002)
// counts as done.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ui/requests/gi_rbtrg.h"
#include "ui/common/moradel.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/common/mrxcvrows.h"

class TargetsEntries;

// What a deletion run of targets shows on its way.
class DeleteHooks : public DeleteProgress {
 public:
  // The target has pending requests: the box with message 7661.
  virtual void pending(const std::string& name) = 0;
};

// Deletes the rows in order: the names that failed, in order.
std::vector<std::string> delete_rows(const std::vector<const TRG_GRP_INFO*>& rows, DeleteHooks& hooks, Window* window);

// The deletion's confirmation and its failure list (moradel.h).
class TargetsListDlg : public NameListDlg {
 public:
  using NameListDlg::NameListDlg;
};

class DelTargetsDlg : public TargetsListDlg, private DeleteHooks {
 public:
  // `name` null: the selected rows of `entries` (the targets window's rows);
  // else that one name, and `entries` is not used.
  DelTargetsDlg(Window* parent, TargetsEntries* entries, char* name);
  ~DelTargetsDlg() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void pending(const std::string& name) override;
  void advanced() override;

  std::vector<const TRG_GRP_INFO*> rows_;
  std::unique_ptr<TRG_GRP_INFO> named_;
  DeleteProgress* progress_ = nullptr;
};

// A process started for a network-management call to delete a target: the
// deletion dialog over the name the call placed in the shared area.
void gi_delete_target_call();
