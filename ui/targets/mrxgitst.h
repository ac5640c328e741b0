// The target status dialog "Target Connection Status" (dialog 1072): the
// connection state of chosen targets, and Hold and Release of them.
//
// It reads the whole target list once with its opener's target filter
// (all targets when that filter lists groups), keeps the records of the
// targets it is asked to show (add_target, or every member of add_group /
// add_dyn_group), and asks the server for each one's connection state
// (record type 16). Rows come in the order of the server's list, each
// target once. Hold and Release send one 'HL' per selected row (user
// interface targets skipped) and read the states again; they are hidden
// for a user with neither right 0x2000 nor 0x02.
//
// Calling contract: construct, add_*, fill_list, Show, delete.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/requests/gi_rbtrg.h"
#include "ui/common/moradlg.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"

class ListWnd;

class TargetStatusWnd : public MoraDlg, public TitledContentsList {
 public:
  static constexpr unsigned kHoldId = 5121, kReleaseId = 5122;

  // `title_id`: the opener's name, "Targets" (3113) or "Catalog" (3115).
  TargetStatusWnd(ListWnd* parent, unsigned int title_id);
  ~TargetStatusWnd() override;

  void add_target(const char* name);
  void add_group(const char* name);
  void add_dyn_group(const char* name);
  void fill_list();
  void refresh_list();

  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void addMembers(int32_t database, const char* name);
  // The connection state of `row` read into it; the request's code.
  uint16_t readState(TRG_GRP_INFO& row);

  std::unique_ptr<TargetSequence> targets_;
  unsigned short count_ = 0;
  std::vector<uint8_t> shown_;
  PushButton* hold_ = nullptr;
  PushButton* release_ = nullptr;
  MultiColumnListBox list_;
  ListWnd* parent_;
  unsigned int titleId_;
};

// The status dialog on the session's own target, for the catalog window.
void show_own_target_status(ListWnd* catalog);
