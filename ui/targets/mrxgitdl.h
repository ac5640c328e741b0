// Target deletion: TargetsListDlg, the plain dialog of a label and a
// multiple-selection list of names that the deletion and its failure list
// are built on, and DelTargetsDlg, which deletes the selected targets,
// static groups and dynamic groups one by one after each target's
// pending-request check, with a progress indicator and a closing list of
// the names whose deletion failed. delete_rows is its run, without
// windows: a target with pending requests stays (its box is shown), a
// deletion the server refuses keeps the name, one the server no longer
// finds (0x2002) counts as done.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ui/program/requests/gi_rbtrg.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/common/mrxcvrows.h"

class TargetsEntries;

// What a deletion run shows on its way.
class DeleteHooks {
 public:
  virtual ~DeleteHooks() = default;
  // The target has pending requests: the box with message 7661.
  virtual void pending(const std::string& name) = 0;
  // One more row deleted.
  virtual void advanced() {}
};

// Deletes the rows in order: the names that failed, in order.
std::vector<std::string> delete_rows(const std::vector<const TRG_GRP_INFO*>& rows, DeleteHooks& hooks, Window* window);

class TargetsListDlg : public MoraDlg {
 public:
  TargetsListDlg(Window* parent, unsigned title, unsigned short help_count, HELP_TABLE_ENTRY* help, int ok_only);
  void _build() override;
  void add(const std::string& name);

 protected:
  void ListBoxSel(ControlEvt event) override;

  FixedText label_;
  MultiSelListBox list_;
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
  class ProgressIndicator* progress_ = nullptr;
  int done_ = 0;
};

// A process started for a network-management call to delete a target: the
// deletion dialog over the name the call placed in the shared area.
void gi_delete_target_call();
