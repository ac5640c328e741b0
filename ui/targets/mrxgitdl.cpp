// Target deletion (mrxgitdl.h).
#include "ui/targets/mrxgitdl.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/db/db_trgtab.h"
#include "ui/program/requests/gi_rbque.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/moraprog.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/targets/mrxgitar.h"
#include "ui/targets/mrxgitlt.h"

using mrxcv::MoraErrorBox;
using mrxcv::Range;
using mrxcv::ResString;

namespace bytes = co::bytes;

namespace {

constexpr unsigned kTargetsTitle = 3113, kOk = 4001, kTitleDelete = 3347, kTitleFailed = 3389,
                   kIdsPending = 7661, kTitleProgress = 3560;
constexpr unsigned short kDialogList = 1042;
constexpr uint16_t kGroup = 0x40, kDynamic = 0x40;
constexpr int16_t kNotFound = 0x2002;
constexpr int kListWidth = 260, kListHeight = 200;

HELP_TABLE_ENTRY g_delete_help[] = {{4000, 5590}, {4001, 1601}, {2, 76}, {4008, 3347}};
HELP_TABLE_ENTRY g_failed_help[] = {{4000, 1621}, {4001, 75}, {4008, 7629}};

short delete_one(const TRG_GRP_INFO& row, Window* window) {
  char name[sizeof row.name] = {};
  std::memcpy(name, row.name, sizeof name - 1);
  if ((row.type & kGroup) != 0 && (row.mode & kDynamic) != 0) {
    UI_TRC(3, "delete_rows", "Deleting it as a a dyn group");
    return rbapi_del_dyngroup(name, window, kTargetsTitle);
  }
  if ((row.type & kGroup) != 0) return rbapi_del_group(name, window, kTargetsTitle);
  return rbapi_del_target(name, window, kTargetsTitle);
}

}  // namespace

std::vector<std::string> delete_rows(const std::vector<const TRG_GRP_INFO*>& rows, DeleteHooks& hooks, Window* window) {
  UI_TRACE("delete_rows");
  std::vector<std::string> failed;
  const std::string call = gi_nm_target_name();
  for (const TRG_GRP_INFO* row : rows) {
    const std::string name(bytes::field_get(row->name));
    const short pending = deltg(tws, window, kTargetsTitle, row->type, const_cast<char*>(name.c_str()));
    if (pending > 0) {
      hooks.pending(name);
      failed.push_back(name);
      continue;
    }
    if (pending < 0) {
      failed.push_back(name);
      continue;
    }
    const short rc = delete_one(*row, window);
    if (rc != 0 && rc != kNotFound) {
      failed.push_back(name);
    } else if (!call.empty()) {
      std::string a = call, b = call;
      rbapi_update_sk6000(a.data(), b.data(), 1, window, kTargetsTitle);
    }
    hooks.advanced();
  }
  return failed;
}

// ---- TargetsListDlg ----

TargetsListDlg::TargetsListDlg(Window* parent, unsigned title, unsigned short help_count, HELP_TABLE_ENTRY* help,
                               int ok_only)
    : MoraDlg(parent, kDialogList, static_cast<unsigned short>(title), 5001, help_count, help,
              ok_only != 0 ? kButtonOk | kButtonCancel | kButtonHelp | kNoCancel : kButtonOk | kButtonCancel | kButtonHelp,
              0),
      label_(this, 4022),
      list_(this, 4000) {
  UI_TRACE("TargetsListDlg constructor");
  _build();
  list_._setEnterButton(_okButton());
  _okButton()->SetText(ResString(ResID(title == kTitleFailed ? 3152 : 4047), 40).Addr());
  if (ok_only != 0) _setFocusControl(_okButton());
}

void TargetsListDlg::_build() {
  UI_TRACE("TargetsListDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  label_._setPositionAndStyle(g, 2, 2, 1, 1, 6169, none);
  list_._setPositionAndStyle(g, 3, 2, 1, 2, 4000, none);
  list_._platform()->setMinimumSize(corbel::Size{kListWidth, kListHeight});
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  label_._migrate(canvas, at);
  list_._migrate(canvas, at);
  _tidyUp();
}

void TargetsListDlg::add(const std::string& name) { list_.AddString(name.c_str(), list_.GetCount()); }

void TargetsListDlg::ListBoxSel(ControlEvt) {
  UI_TRACE("TargetsListDlg::ListBoxSel");
  list_.GetNoSelected() > 0 ? _okButton()->Enable() : _okButton()->Disable();
}

// ---- DelTargetsDlg ----

DelTargetsDlg::DelTargetsDlg(Window* parent, TargetsEntries* entries, char* name)
    : TargetsListDlg(parent, kTitleDelete, static_cast<unsigned short>(std::size(g_delete_help)), g_delete_help, 0) {
  UI_TRACE("DelTargetsDlg constructor");
  if (name != nullptr) {
    named_ = std::make_unique<TRG_GRP_INFO>();
    bytes::field_put(named_->name, name);
    rows_.push_back(named_.get());
  } else {
    for (void* row = entries->GetFirstSelected(); row != nullptr; row = entries->GetNextSelected(row))
      rows_.push_back(static_cast<const TRG_GRP_INFO*>(row));
  }
  for (const TRG_GRP_INFO* row : rows_) add(std::string(bytes::field_get(row->name)));
  if (!rows_.empty()) list_.ChangeSelected(Range(0, static_cast<int>(rows_.size()) - 1), 1);
}

DelTargetsDlg::~DelTargetsDlg() { UI_TRACE("DelTargetsDlg destructor"); }

void DelTargetsDlg::pending(const std::string& name) {
  char text[401] = {};
  std::snprintf(text, sizeof text, ResString(ResID(kIdsPending), 400).Addr(), name.c_str());
  MoraErrorBox box(this, kTargetsTitle, text, kIdsPending);
}

void DelTargetsDlg::advanced() { progress_->SetValue(++done_); }

void DelTargetsDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("DelTargetsDlg::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) == kOk) {
    std::vector<const TRG_GRP_INFO*> chosen;
    for (int i = list_.GetFirstSelected(); i >= 0; i = list_.GetNextSelected())
      if (static_cast<size_t>(i) < rows_.size()) chosen.push_back(rows_[static_cast<size_t>(i)]);
    std::vector<std::string> failed;
    {
      ProgressIndicator progress(this, kTitleProgress, 0, static_cast<int>(chosen.size()), 2274);
      progress_ = &progress;
      progress.Start();
      failed = delete_rows(chosen, *this, this);
      progress_ = nullptr;
    }
    if (!failed.empty()) {
      TargetsListDlg list(this, kTitleFailed, static_cast<unsigned short>(std::size(g_failed_help)), g_failed_help, 1);
      for (const std::string& name : failed) list.add(name);
      list.Show(0);
    }
  }
  MoraDlg::ButtonClick(event);
}

void gi_delete_target_call() {
  UI_TRACE("gi_delete_target_call");
  std::string name(bytes::field_get(tws->shared_area->nm_data, DB_TRG_NAME_LEN));
  DelTargetsDlg dialog(nullptr, nullptr, name.data());
  dialog.Show(0);
}
