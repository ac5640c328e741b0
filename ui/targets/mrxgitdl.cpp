// Target deletion (mrxgitdl.h).
#include "ui/targets/mrxgitdl.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/db/db_trgtab.h"
#include "ui/requests/gi_rbque.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/targets/mrxgitar.h"
#include "ui/targets/mrxgitlt.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace bytes = co::bytes;

namespace {

// Takes the confirmed names of the deletion dialog through one run and reports what could not be
// deleted. ButtonClick gathers the chosen rows and calls delete_rows, which asks deltg about each
// name and then makes the server call that fits the row's type and mode. The dialog is itself the
// hooks object of that run, so pending boxes and progress steps come back to it while the run is
// going. The failed names reach show_failures once the progress window is gone.
constexpr unsigned kTdlTargetsTitle = 3113, kTdlOk = 4001, kTitleDelete = 3347, kTitleFailed = 3389, kIdsPending = 7661;
// The two values are equal but belong to different fields: the first is tested in type, the second
// in mode.
constexpr uint16_t kTdlGroup = 0x40, kTdlDynamic = 0x40;

HELP_TABLE_ENTRY g_delete_help[] = {{4000, 5590}, {4001, 1601}, {2, 76}, {4008, 3347}};
HELP_TABLE_ENTRY g_failed_help[] = {{4000, 1621}, {4001, 75}, {4008, 7629}};

short delete_one(const TRG_GRP_INFO& row, Window* window) {
  char name[sizeof row.name] = {};
  std::memcpy(name, row.name, sizeof name - 1);
  // This test must stay ahead of the plain group test, because a dynamic group has the group bit
  // in type as well and would pass that one too.
  if ((row.type & kTdlGroup) != 0 && (row.mode & kTdlDynamic) != 0) {
    UI_TRC(3, "delete_rows", "Deleting it as a a dyn group");
    return rbapi_del_dyngroup(name, window, kTdlTargetsTitle);
  }
  if ((row.type & kTdlGroup) != 0) return rbapi_del_group(name, window, kTdlTargetsTitle);
  return rbapi_del_target(name, window, kTdlTargetsTitle);
}

}  // namespace

std::vector<std::string> delete_rows(const std::vector<const TRG_GRP_INFO*>& rows, DeleteHooks& hooks, Window* window) {
  UI_TRACE("delete_rows");
  const std::string call = gi_nm_target_name();
  const auto one = [&](size_t i) -> std::optional<short> {
    const TRG_GRP_INFO* row = rows[i];
    const std::string name(bytes::field_get(row->name));
    // Zero lets the deletion go on. Any other answer ends this row without a result code, and only
    // a positive one also shows the box.
    const short pending = deltg(tws, window, kTdlTargetsTitle, row->type, const_cast<char*>(name.c_str()));
    if (pending > 0) hooks.pending(name);
    if (pending != 0) return std::nullopt;
    const short rc = delete_one(*row, window);
    if ((rc == 0 || rc == DELETE_RC_GONE) && !call.empty()) {
      // The update takes writable text, so it gets two fresh copies for each row and the name read
      // before the run stays unchanged.
      std::string a = call, b = call;
      rbapi_update_sk6000(a.data(), b.data(), 1, window, kTdlTargetsTitle);
    }
    return rc;
  };
  std::vector<std::string> failed;
  for (size_t i : delete_each(rows.size(), one, hooks)) failed.emplace_back(bytes::field_get(rows[i]->name));
  return failed;
}

// ---- DelTargetsDlg ----

DelTargetsDlg::DelTargetsDlg(Window* parent, TargetsEntries* entries, char* name)
    : TargetsListDlg(parent, kTitleDelete, static_cast<unsigned short>(std::size(g_delete_help)), g_delete_help, 0) {
  UI_TRACE("DelTargetsDlg constructor");
  if (name != nullptr) {
    // The record is value-initialized, so type and mode stay zero and delete_one takes the plain
    // target call. The member keeps the record alive for the pointer in rows_.
    named_ = std::make_unique<TRG_GRP_INFO>();
    bytes::field_put(named_->name, name);
    rows_.push_back(named_.get());
  } else {
    for (void* row = entries->GetFirstSelected(); row != nullptr; row = entries->GetNextSelected(row))
      rows_.push_back(static_cast<const TRG_GRP_INFO*>(row));
  }
  // Names are added in the order of rows_, because ButtonClick uses the selected list positions as
  // indexes into rows_.
  for (const TRG_GRP_INFO* row : rows_) add(std::string(bytes::field_get(row->name)));
  select_all();
}

DelTargetsDlg::~DelTargetsDlg() { UI_TRACE("DelTargetsDlg destructor"); }

void DelTargetsDlg::pending(const std::string& name) {
  char text[401] = {};
  std::snprintf(text, sizeof text, ResString(ResID(kIdsPending), 400).Addr(), name.c_str());
  MoraErrorBox box(this, kTdlTargetsTitle, text, kIdsPending);
}

void DelTargetsDlg::advanced() { progress_->advanced(); }

void DelTargetsDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("DelTargetsDlg::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) == kTdlOk) {
    std::vector<const TRG_GRP_INFO*> chosen;
    for (size_t i : selected())
      if (i < rows_.size()) chosen.push_back(rows_[i]);
    std::vector<std::string> failed;
    {
      DeleteProgressWnd progress(this, chosen.size());
      // advanced() dereferences progress_ without a test, so the pointer must be set for the whole
      // run and is cleared before the window it points to is destroyed.
      progress_ = &progress;
      failed = delete_rows(chosen, *this, this);
      progress_ = nullptr;
    }
    show_failures(this, kTitleFailed, static_cast<unsigned short>(std::size(g_failed_help)), g_failed_help, failed);
  }
  MoraDlg::ButtonClick(event);
}

void gi_delete_target_call() {
  UI_TRACE("gi_delete_target_call");
  std::string name(bytes::field_get(tws->shared_area->nm_data, DB_TRG_NAME_LEN));
  DelTargetsDlg dialog(nullptr, nullptr, name.data());
  dialog.Show(0);
}
