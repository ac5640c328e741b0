// Plan opening: the catalog window's plan commands read a plan into a plan
// record and show the plan editor over it (PlanDlg, mrxgipln.h).
//
//   open mode  started by                       read with          editor's mode
//   1          Plan > New (6841)                uc_init_pln        0 create
//   2          Plan > Profile... (6844)         uc_read_pln_prof   2
//   3          Plan > Import... (6843)          uc_read_pln_local  2, the file kept
//   4          double click, Open, Details      uc_read_pln        3 display
//   5          Create another > As is (6207)    uc_read_pln        2
//   7          Update... (6861)                 uc_read_pln        1 update
// Plan generation (6904) hands its generated plan to gi_plan_generated
// (open mode 6, the editor's mode 5).
//
// A catalogued plan (modes 4, 5, 7) is first read from the catalog: an
// entry gone since the list was shown is told (3175 or the code's text)
// and the list reloaded. A plan without its plan file on the server asks
// 7036: Yes opens the catalog's data with no entries. A profile whose
// contents have errors shows the collected messages instead of the editor.
// Every box is titled "Catalog"; the list is reloaded after an OK of the
// editor, never after the display mode. The plan record lives for the one
// command and is cleared and freed however it ends.
#pragma once
#include <cstdint>

#include "mora/uc/uc_plan.h"
#include "ui/common/moractl.h"
#include "ui/listwindows/moralst.h"

void gi_plan(ChangeFileCaller* caller, short_cat_entry* entry, int mode);
// Reads the plan for `mode` (`name` the file or dotted global name, null
// for mode 1) and sets the editor's mode and whether it keeps the file
// name; 0 when the editor may open, else the code (already told).
uint16_t gi_plan_common(ListWnd* window, const char* name, pln_summary* plan, int mode, DialogMode& dialog_mode,
                        int& keep_name);
// The plan editor over a generated plan: its end code (4001 after a save).
int gi_plan_generated(Window* parent, pln_summary* plan);
