// The execute-plan dialog (1374 with a target list, 1378 without; title
// 7304 "Execute Plan"): the catalog's chosen plans, each run on the chosen
// targets (or, without targets, on the plan's own) from the start time
// the Scheduling... button asks for; "&Execute" (4380), the first and
// default button, sends one request per plan and block of targets.
//
// The request-type part of each block (request type 64, Q_EXECPLAN_REQ):
//   2206 the completion option: 3 with "Uncatalog after complete" (5514)
//        checked, the plan taken off the catalog once it has run; else 1
//   2212 the catalog entry's object type (0x801050 for a plan)
// The box is read as each request is built, so it holds for every request
// of one submission.
//
// A plan has only a start time: the bases' not-before and not-after
// displays are hidden, and Scheduling... asks for the start alone.
#pragma once
#include <memory>
#include <vector>

#include "ui/cmdialogs/mrxgicsh.h"

class CMExecutePlanWnd : public BaseCMDlg {
 public:
  static constexpr unsigned kWithTargets = 1374, kWithoutTargets = 1378, kUncatalog = 5514, kOptions = 4133;
  explicit CMExecutePlanWnd(Window* parent);
  ~CMExecutePlanWnd() override;
  void _build() override;
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* entry) override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  std::vector<std::unique_ptr<FixedText>> labels_;
  CheckBox uncatalog_;
};

// Catalog command 6892 over the catalog window's chosen plans.
void show_execute_plan_dialog(Window* owner, CatalogChoice* catalog);
