// The deletion run of the administration lists, one copy for every list
// that deletes entries one by one (targets, profiles, users):
//
//   NameListDlg   dialog 1042: label 4022 "Objects " and a multiple-
//                 selection list 4000 of names. As a confirmation OK reads
//                 "Delete" (4047) and is enabled while a name is selected;
//                 as a list of failures (info_only) it reads "OK" (3152),
//                 there is no Cancel and OK has the focus.
//   delete_each   one request per entry in order; 0 and 0x2002 (the entry
//                 no longer exists) count as done, every other code and an
//                 entry refused before its request fail. The progress moves
//                 once per request sent.
//   DeleteProgressWnd  the progress window "Delete Target Progress" (3560,
//                 help 2274) over the confirmation, 0 to the entry count.
//   show_failures the failed names, once, in an info-only NameListDlg.
//   delete_names  all of it for a confirmation of names: the names still
//                 selected deleted by name under the progress window, the
//                 failures listed.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/common/moradlg.h"
#include "ui/common/moraprog.h"
#include "ui/framework/mrxcvctl.h"

inline constexpr short DELETE_RC_GONE = 0x2002;

class NameListDlg : public MoraDlg {
 public:
  NameListDlg(Window* parent, unsigned title, unsigned short help_count, HELP_TABLE_ENTRY* help, int info_only);
  void _build() override;
  void add(const std::string& name);
  // The indices of the selected names, in list order.
  std::vector<size_t> selected();
  void select_all();

 protected:
  void ListBoxSel(ControlEvt event) override;

  FixedText label_;
  MultiSelListBox list_;
};

// What a deletion run shows on its way.
class DeleteProgress {
 public:
  virtual ~DeleteProgress() = default;
  // One more request sent.
  virtual void advanced() {}
};

// Deletes entries 0 to count - 1 through `delete_one`, which answers the
// request's code, or nothing when it refused the entry before sending
// one: the indices that failed, in order.
std::vector<size_t> delete_each(size_t count, const std::function<std::optional<short>(size_t)>& delete_one,
                                DeleteProgress& progress);

class DeleteProgressWnd : public DeleteProgress {
 public:
  DeleteProgressWnd(MoraDlg* over, size_t count);
  void advanced() override;

 private:
  ProgressIndicator indicator_;
  int done_ = 0;
};

// The names that failed, in a list of failures titled `title` over `over`;
// nothing when none did.
void show_failures(Window* over, unsigned title, unsigned short help_count, HELP_TABLE_ENTRY* help,
                   const std::vector<std::string>& failed);

// The names of `names` still selected in `confirmation` (whose list holds
// them in that order), each deleted with `delete_one`, the failures listed
// under `failed_title`.
void delete_names(NameListDlg& confirmation, const std::vector<std::string>& names,
                  const std::function<short(char* name)>& delete_one, unsigned failed_title, unsigned short help_count,
                  HELP_TABLE_ENTRY* help);
