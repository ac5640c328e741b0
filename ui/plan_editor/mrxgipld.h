// The confirmation of an entry's deletion (1316, "Plan Entries in
// Conditioning"): the ids of the entry and of the entries conditioned upon
// it, in the order given, read-only; OK (also Enter) confirms, Cancel
// refuses. The entry dialogs' later work may widen it.
#pragma once
#include <string>
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"

class DelPLEListDlg : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1316;
  static constexpr unsigned kList = 4000;
  DelPLEListDlg(Window* parent, const std::vector<std::string>& ids);
  ~DelPLEListDlg() override;
  void _build() override;

 private:
  FixedText first_, second_;
  ListBox list_;
};
