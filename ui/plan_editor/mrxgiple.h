// The plan editor's view of a plan entry (the plan library's pln_block,
// mora/uc/uc_plan.h): its function name and code, the text that names its
// object, the entries that depend on it through their conditions, and the
// rows source that lists a plan's entries in the plan editor.
//
// Function codes (the plan-entry dialog's function list uses the same):
//   0 INSTALL        1 INST W/ COREQ  2 SEND           3 RETRIEVE
//   4 DELETE         5 UNINSTALL      6 REMOVE         7 ACTIVATE
//   8 AUTHORIZE      9 UNAUTHORIZE   10 ACCEPT        11 EXECUTE
//  12 RETRIEVE FILE 13 SEND FILE     14 DELETE FILE   15 EXECUTE FILE
//  16 VERIFY CM     17 INVENTORY
// Each is one row of the library's function table (`pln_functions`), found
// with `uc_function_of`; an install splits by its first corequisite, and a
// transfer (request type 10) takes its kind from the flags in the order
// send, retrieve, send file, retrieve file. An entry of no row (or a
// transfer of none of the four kinds) has no name.
//
// Showing an entry sets its three name-type words (send 1/4/4, delete
// 4/4/2, every other object 4/2/4) and, for a transfer, its two header
// words to all bits: what a save then stores.
//
// Everything runs on the GUI thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mora/uc/uc_plan.h"
#include "ui/common/moralist.h"

inline constexpr int kPlanFunctionNameLen = 13;
inline constexpr int kPlanMaxEntries = 1024;

// The function of an entry: its name padded with blanks to 13 characters
// (empty when it has none) and its code (-1 for a transfer of no kind,
// whose code the caller keeps).
struct PlanFunction {
  std::string name;
  int code;
};
PlanFunction find_function(const pln_block& entry);

// The object text of an entry (at most 255 characters); sets its
// name-type words as above.
std::string find_object(pln_block& entry);

// The entries that depend on `start`, directly or through a chain of
// conditions, each once, depth first; ids of its dependents lists that name
// no entry of `list` are skipped. `ids` holds the ids collected so far
// (the first the starting entry's): each found one is appended, and its
// element to `elements`.
void get_related_ples(const DC_LIST& list, const pln_block& start, std::vector<std::string>& ids,
                      std::vector<DC_LIST_ELEMENT*>& elements);

class PlanDlg;

// The rows of the plan editor's entry list: ID, Function, Object,
// Condition. Each row is an entry record of the plan's list, not owned.
class SubrequestsEntries : public TitledContentsList {
 public:
  explicit SubrequestsEntries(PlanDlg* dialog);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  PlanDlg* dialog_;
};
