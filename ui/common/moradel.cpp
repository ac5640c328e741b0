// The deletion run of the administration lists (moradel.h).
#include "ui/common/moradel.h"

#include "ui/framework/mrxcvbas.h"

using mrxcv::Range;
using mrxcv::ResString;

namespace {

// Lets the user confirm a list of names, deletes the chosen ones one at a time and lists those
// that failed. The same list dialog serves at both ends, with info_only switching its buttons. The
// path runs from selected indices to copied names, through delete_each with its progress window,
// to a second list over the first. Positions in the list must match positions in the caller's
// vector, because the selection comes back as indices.
constexpr unsigned short kDialogList = 1042;
constexpr unsigned kTitleProgress = 3560, kProgressHelp = 2274, kTextDelete = 4047, kTextOk = 3152,
                   kTextObjects = 6169;
constexpr int kListWidth = 260, kListHeight = 200;

unsigned short list_buttons(int info_only) {
  return info_only != 0 ? MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp | MoraDlg::kNoCancel
                        : MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
}

}  // namespace

NameListDlg::NameListDlg(Window* parent, unsigned title, unsigned short help_count, HELP_TABLE_ENTRY* help,
                         int info_only)
    : MoraDlg(parent, kDialogList, static_cast<unsigned short>(title), 5001, help_count, help, list_buttons(info_only),
              0),
      label_(this, 4022),
      list_(this, 4000) {
  UI_TRACE("NameListDlg constructor");
  // _build comes first: the list and OK button are linked and labelled once the controls are in
  // place.
  _build();
  list_._setEnterButton(_okButton());
  _okButton()->SetText(ResString(ResID(info_only != 0 ? kTextOk : kTextDelete), 40).Addr());
  if (info_only != 0) _setFocusControl(_okButton());
}

void NameListDlg::_build() {
  UI_TRACE("NameListDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  label_._setPositionAndStyle(g, 2, 2, 1, 1, kTextObjects, none);
  list_._setPositionAndStyle(g, 3, 2, 1, 2, 4000, none);
  // Set on the layout control before _sizeClient, so that the dialog's size allows for it.
  list_._platform()->setMinimumSize(corbel::Size{kListWidth, kListHeight});
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  label_._migrate(canvas, at);
  list_._migrate(canvas, at);
  _tidyUp();
}

// Inserting at the current count appends, which keeps list indices equal to the order of the add
// calls.
void NameListDlg::add(const std::string& name) { list_.AddString(name.c_str(), list_.GetCount()); }

std::vector<size_t> NameListDlg::selected() {
  std::vector<size_t> out;
  for (int i = list_.GetFirstSelected(); i >= 0; i = list_.GetNextSelected()) out.push_back(static_cast<size_t>(i));
  return out;
}

void NameListDlg::select_all() {
  // Three names give the range 0 to 2; an empty list is skipped, as its range would end at -1.
  if (list_.GetCount() > 0) list_.ChangeSelected(Range(0, list_.GetCount() - 1), 1);
}

void NameListDlg::ListBoxSel(ControlEvt) {
  UI_TRACE("NameListDlg::ListBoxSel");
  list_.GetNoSelected() > 0 ? _okButton()->Enable() : _okButton()->Disable();
}

// An entry refused before its request fails without moving the progress. Results 0, 0x2002,
// nothing and 5 give failures 2 and 3 and three progress steps. A failure does not stop the run.
std::vector<size_t> delete_each(size_t count, const std::function<std::optional<short>(size_t)>& delete_one,
                                DeleteProgress& progress) {
  UI_TRACE("delete_each");
  std::vector<size_t> failed;
  for (size_t i = 0; i < count; ++i) {
    const std::optional<short> rc = delete_one(i);
    if (!rc || (*rc != 0 && *rc != DELETE_RC_GONE)) failed.push_back(i);
    if (rc) progress.advanced();
  }
  return failed;
}

DeleteProgressWnd::DeleteProgressWnd(MoraDlg* over, size_t count)
    : indicator_(over, kTitleProgress, 0, static_cast<int>(count), kProgressHelp) {
  indicator_.Start();
}

void DeleteProgressWnd::advanced() { indicator_.SetValue(++done_); }

void show_failures(Window* over, unsigned title, unsigned short help_count, HELP_TABLE_ENTRY* help,
                   const std::vector<std::string>& failed) {
  if (failed.empty()) return;
  NameListDlg list(over, title, help_count, help, 1);
  for (const std::string& name : failed) list.add(name);
  list.Show(0);
}

// The selection is copied into `chosen` before anything is deleted. delete_one gets a writable
// pointer into that copy, so it must stay within the name's length, and any change it makes shows
// in the failure list.
void delete_names(NameListDlg& confirmation, const std::vector<std::string>& names,
                  const std::function<short(char* name)>& delete_one, unsigned failed_title, unsigned short help_count,
                  HELP_TABLE_ENTRY* help) {
  std::vector<std::string> chosen;
  for (size_t i : confirmation.selected())
    if (i < names.size()) chosen.push_back(names[i]);
  std::vector<std::string> failed;
  {
    // The inner block ends the progress window's life before the failure list opens over the same
    // confirmation.
    DeleteProgressWnd progress(&confirmation, chosen.size());
    const auto one = [&](size_t i) -> std::optional<short> { return delete_one(chosen[i].data()); };
    for (size_t i : delete_each(chosen.size(), one, progress)) failed.push_back(chosen[i]);
  }
  show_failures(&confirmation, failed_title, help_count, help, failed);
}
