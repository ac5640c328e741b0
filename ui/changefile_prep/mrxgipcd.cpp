// The CID change-file profile dialogs and their window function (see the
// header).
#include "ui/changefile_prep/mrxgipcd.h"

#include <memory>
#include <string>

#include "mora/uc/uc_cid.h"
#include "ui/changefile_prep/mrxgipcf.h"
#include "ui/changefile_prep/mrxgipci.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned kPcdOk = 4001, kPcdTitleCatalog = 3115, kNoKind = 8606, kTxtPrograms = 3823;
constexpr unsigned kLabelChars = 50;
constexpr int kOriginDoubleClick = GI_CF_DETAILS;

// The title of each kind (refresh, update, fix) by CID type.
unsigned title_of(unsigned short type, int kind) {
  static constexpr unsigned kOrlane[] = {3819, 3820, 3821}, kDos[] = {3830, 3831, 3832},
                            kWin[] = {3833, 3834, 3835};
  const unsigned* row = type == GI_CFT_DOSCID ? kDos : type == GI_CFT_WINCID ? kWin : kOrlane;
  return row[kind - 1];
}

CID_SUMMARY* cid_part(cf_summary* cf) { return static_cast<CID_SUMMARY*>(cf->drv_summary); }

}  // namespace

CIDPrepInstallWnd::CIDPrepInstallWnd(Window* parent, cf_summary* summary, DialogMode mode)
    // The CID unpack header starts like a general one: the options and
    // the scripts sit at the same offsets.
    : PrepInstallWnd(parent, summary,
                     cid_part(summary) != nullptr ? reinterpret_cast<AG_UNPK_HEADER*>(&cid_part(summary)->header)
                                                  : nullptr,
                     mode) {
  UI_TRACE("CIDPrepInstallWnd constructor");
  disable_activation();
}

void gi_cid_label_programs(PushButton& files) {
  files.SetText(std::string(mrxcv::ResString(ResID(kTxtPrograms), kLabelChars).Addr()).c_str());
}

bool gi_cid_programs(CFCommonWnd* dialog, cf_summary* cf, DialogMode mode) {
  CID_SUMMARY* cid = cid_part(cf);
  if (cid == nullptr || cid->profile == nullptr) return false;
  CIDMicroObjectWnd programs(dialog, mode, cid->profile);
  programs.Show(0);
  return programs.GetResult() == static_cast<int>(kPcdOk);
}

bool gi_cid_options(CFCommonWnd* dialog, cf_summary* cf, DialogMode mode) {
  CIDPrepInstallWnd options(dialog, cf, mode);
  options.Show(0);
  return options.GetResult() == static_cast<int>(kPcdOk);
}

int gi_cf_orlane_cid(Window* parent, char* name, int requested_kind, cf_summary* cf, int origin, DialogMode mode,
                     int name_kind, int keep_name) {
  UI_TRACE("gi_cf_orlane_cid");
  parent->ChangePointer(tws->normal_pointer);
  if (requested_kind != GI_CF_REFRESH && requested_kind != GI_CF_UPDATE && requested_kind != GI_CF_FIX) {
    MoraErrorBox(parent, kPcdTitleCatalog, kNoKind);
    return 0;
  }
  const unsigned title = title_of(cf->envelope.cftype, requested_kind);
  const auto kind = static_cast<unsigned>(name_kind);
  char* given = keep_name == 1 ? name : nullptr;
  std::unique_ptr<CFLevelWnd> dialog;
  switch (requested_kind) {
    case GI_CF_REFRESH: dialog = std::make_unique<CIDCFRefreshWnd>(parent, cf, title, mode, kind, given); break;
    case GI_CF_UPDATE: dialog = std::make_unique<CIDCFUpdateWnd>(parent, cf, title, mode, kind, given); break;
    default: dialog = std::make_unique<CIDCFFixWnd>(parent, cf, title, mode, kind, given); break;
  }
  dialog->Show(0);
  const int result = dialog->GetResult() == static_cast<int>(kPcdOk) && origin != kOriginDoubleClick ? 1 : 0;
  dialog.reset();
  parent->ChangePointer(tws->normal_pointer);
  return result;
}
