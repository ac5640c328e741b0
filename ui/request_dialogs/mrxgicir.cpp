// The corequisite order dialog (mrxgicir.h).
#include "ui/request_dialogs/mrxgicir.h"

#include <utility>

#include "mora/co/glob.h"
#include "ui/framework/gi_tws.h"

namespace {

// Works out an install order for corequisite change files and lets the user change it in a list
// box. The constructor fills the working records and the list box from one computed order, and
// MoveListItem later changes both together so that positions and slots stay matched. The greying
// of Up and Down is redone after each move and selection, and the caller's list is touched only on
// OK.
constexpr unsigned kCoreqTitle = 3024;
HELP_TABLE_ENTRY kCoreqHelp[] = {{4249, 1160}, {4438, 1161}, {4439, 1161}, {4001, 75}, {2, 76}, {4008, 3024}};

bool starts_with(const std::string& name, const std::string& prefix) { return name.compare(0, prefix.size(), prefix) == 0; }

// Cuts `prefix` at the first `token`; whether it held one.
bool cut_at(std::string& prefix, const char* token) {
  const size_t at = prefix.find(token);
  if (at == std::string::npos) return false;
  prefix.resize(at);
  return true;
}

}  // namespace

// Walks the slots once and lets the first usable name of a product pull in the rest of its group.
// For A.FIX.1, A.REF.1, A.UPD.1, B, slot 0 waits for the refresh, slot 1 then brings in slots 0
// and 2, and B comes last: 1, 0, 2, 3. Empty names are left out, so the result can be shorter than
// the input.
std::vector<int> default_install_order(const std::vector<std::string>& names) {
  const int n = static_cast<int>(names.size());
  std::vector<bool> placed(names.size(), false);
  std::vector<int> order;
  const auto place = [&](int i) {
    placed[i] = true;
    order.push_back(i);
  };
  // Every unplaced slot whose name starts with `prefix` + `token`.
  const auto place_all = [&](const std::string& prefix, const char* token) {
    for (int j = 0; j < n; ++j)
      if (!placed[j] && !names[j].empty() && starts_with(names[j], prefix + token)) place(j);
  };
  for (int i = 0; i < n; ++i) {
    if (names[i].empty()) continue;
    std::string p = names[i];
    if (cut_at(p, "REF.") && !placed[i]) {
      place(i);
      place_all(p, "REF.");
      place_all(p, "FIX.");
      place_all(p, "UPD.");
    }
    if (cut_at(p, "FIX.") && !placed[i]) {
      // A fix waits for a refresh of its product that follows it.
      bool refresh_follows = false;
      // Searching from here on is enough: a refresh in an earlier slot would already have placed
      // this fix through place_all.
      for (int j = i; j < n; ++j) refresh_follows = refresh_follows || starts_with(names[j], p + "REF.");
      if (!refresh_follows) {
        place(i);
        place_all(p, "FIX.");
        place_all(p, "UPD.");
      }
    }
    if (cut_at(p, "UPD.") && !placed[i]) {
      place(i);
      place_all(p, "UPD.");
    }
  }
  // A name of no product group keeps its place behind the grouped ones:
  // dropping it would install less than the user chose.
  for (int i = 0; i < n; ++i)
    if (!placed[i] && !names[i].empty()) place(i);
  return order;
}

InstReorderWnd::InstReorderWnd(Window* parent, CoreqList* coreqs)
    : MoraDlg(parent, kDialogId, kCoreqTitle, 0, 6, kCoreqHelp, kButtonOk | kButtonCancel | kButtonHelp, 0),
      list_(this, ResID(kList)),
      up_(this, ResID(kUp)),
      down_(this, ResID(kDown)),
      coreqs_(coreqs) {
  UI_TRACE("InstReorderWnd constructor");
  up_.SetText("&Up");
  down_.SetText("&Down");
  std::vector<std::string> names;
  char dotted[80];
  for (const dc_glob& g : *coreqs_) names.emplace_back(g.text[0] == '\0' ? "" : co_glob_to_dot(tws, dotted, &g));
  for (dc_glob& g : work_) co_init_glob(tws, &g);
  const std::vector<int> order = default_install_order(names);
  // The order skips empty slots, so filled slots 0 and 2 end up in 0 and 1; slots past the order
  // keep the value co_init_glob gave them.
  for (size_t k = 0; k < order.size(); ++k) work_[k] = (*coreqs_)[order[k]];
  _build();
  for (int k : order) list_.AddString(names[k].c_str(), -1);
  if (!order.empty()) list_.ChangeCurrentIndex(0);
  UpdateGreying();
}

InstReorderWnd::~InstReorderWnd() { UI_TRACE("InstReorderWnd destructor"); }

void InstReorderWnd::_build() {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  list_._setPositionAndStyle(g, 2, 2, 5, 1, ResID(0), none);
  list_._platform()->setMinimumSize(corbel::Size{320, 120});
  up_._setPositionAndStyle(g, 3, 4, 1, 1, ResID(kUp), none);
  down_._setPositionAndStyle(g, 5, 4, 1, 1, ResID(kDown), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  list_._migrate(canvas, at);
  up_._migrate(canvas, at, 1);
  down_._migrate(canvas, at, 1);
  _tidyUp();
}

void InstReorderWnd::UpdateGreying() {
  const int current = list_.GetCurrentIndex(), count = list_.GetCount();
  // With a single entry, position 0 is both first and last, so both buttons are greyed.
  if (current == 0 || current < 0)
    up_.Disable();
  else
    up_.Enable();
  if (current < 0 || current == count - 1)
    down_.Disable();
  else
    down_.Enable();
}

int InstReorderWnd::MoveListItem(int direction) {
  const int step = direction > 0 ? 1 : direction < 0 ? -1 : 0;
  const int current = list_.GetCurrentIndex(), count = list_.GetCount();
  // The clamping turns a move past either end into the current place, which is returned with
  // nothing changed; an empty list gives -1.
  int target = current + step;
  if (target < 0) target = 0;
  if (target > count - 1) target = count - 1;
  if (current < 0 || step == 0 || target == current) return target;
  char text[80] = {};
  list_.GetString(text, current, sizeof text);
  list_.DelString(current);
  list_.AddString(text, target);
  list_.ChangeCurrentIndex(target);
  // A swap matches the delete and insert above only because a move is one place; a longer one
  // would have to shift the records in between.
  std::swap(work_[current], work_[target]);
  return target;
}

void InstReorderWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("InstReorderWnd::ButtonClick");
  switch (event.GetControlID()) {
    case kUp:
      MoveListItem(-1);
      UpdateGreying();
      return;
    case kDown:
      MoveListItem(1);
      UpdateGreying();
      return;
    // Copied before the base class handles the click, and as a whole, so gaps in the caller's list
    // are closed as well.
    case button_id::kOk: *coreqs_ = work_; break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

void InstReorderWnd::ListBoxSel(ControlEvt event) {
  UpdateGreying();
  MoraDlg::ListBoxSel(event);
}
