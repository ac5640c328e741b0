// Delete from catalog and its failure list (mrxgipdl.h).
#include "ui/catalog/mrxgipdl.h"

#include <cstdio>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "ui/catalog/mrxgicat.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"

using mrxcv::ResString;

namespace {

constexpr unsigned kPdlIdsCatalog = 3115, kPdlIdsNoMemory = 3168, kIdsFileNotFound = 3510, kIdsError = 3192,
                   kIdsDeleteText = 4047, kIdsDeleteFile = 6402, kIdsDeleteFileLocal = 3355, kIdsProgress = 3559,
                   kIdsObjects = 6169;
constexpr unsigned kPdlOk = 4001, kDeleteFileBox = 4125;
constexpr unsigned kPdlProgressHelp = 2273;
constexpr uint16_t kPdlNotCatalogued = 0x5005;
constexpr int kPdlNoMemory = 28673;

}  // namespace

// ---- the failure list ----

UncatResults::UncatResults(Window* parent, unsigned short count)
    : MoraDlg(parent, 1045, 3315, 0, 0, nullptr, kButtonOk | kButtonHelp, 0),
      ContentsList(count, 0, 2, 0, 100, 65),
      list_(this, ResID(4000)),
      capacity_(count) {
  UI_TRACE("UncatResults constructor");
  _build();
  rows_ = static_cast<uncat_result*>(co_malloc(tws, sizeof(uncat_result) * (count > 0 ? count : 1), CO_TSKMEM,
                                               "uncat_res"));
  if (rows_ == nullptr) {
    ErrConstruction(kPdlNoMemory, kPdlIdsCatalog, kPdlIdsNoMemory);
    return;
  }
  list_.SetContents(this);
  list_.SetBusy(1);  // the rows are a report: selecting them does nothing
  _okButton()->SetFocus();
  list_.Show(0);
}

UncatResults::~UncatResults() {
  UI_TRACE("UncatResults destructor");
  if (rows_ != nullptr) co_free_int(tws, rows_, "uncat_res");
}

void UncatResults::_build() {
  UI_TRACE("UncatResults::_build");
  list_._setPositionAndStyle(_clientCanvas, 2, 2, 35, 18, ResID(4000), PlatformStyle{});
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{560, 200});
  corbel::Canvas* canvas = _sizeClient();
  list_._migrate(canvas, _getOffset());
  _tidyUp();
}

void UncatResults::add(const char* name, uint16_t rc) {
  if (rows_ == nullptr || rowCount_ >= capacity_) return;
  uncat_result& row = rows_[rowCount_++];
  std::memset(&row, 0, sizeof row);
  std::snprintf(row.name, sizeof row.name, "%.64s", name);
  row.rc = rc;
  AddItem(&row);
}

void UncatResults::QueryItemText(TextOut& out, void* item, int column) {
  const auto* row = static_cast<const uncat_result*>(item);
  if (column == 0)
    out.put(ResString(ResID(row->rc == RB_RC_NO_STORED ? kIdsFileNotFound : kIdsError), 100).Addr());
  else if (column == 1)
    out.put(std::string_view(row->name, strnlen(row->name, sizeof row->name)));
  else
    out.put("????");
}

// ---- the dialog ----

UncatDlgWnd::UncatDlgWnd(Window* parent)
    : FilesDlg(parent, 1021, 3045, 0, nullptr), deleteFile_(this, ResID(kDeleteFileBox)), label_(this, ResID(4022)) {
  UI_TRACE("UncatDlgWnd constructor");
  static HELP_TABLE_ENTRY help[5] = {{4249, 1461}, {4125, 1462}, {4380, 1463}, {4382, 77}, {4008, 3045}};
  ChangeHelpTable(5, help);
  ActionButton()->SetText(ResString(ResID(kIdsDeleteText), 40));
  deleteFile_.SetText(ResString(ResID(kIdsDeleteFile), 40));
  // On the server's own machine the stored file is the user's own file.
  const auto* start = reinterpret_cast<const char*>(tws->start_api_data);
  if (std::strncmp(start + RB_ON_SERVER, start + RB_ON_TARGET, 64) == 0)
    deleteFile_.SetText(ResString(ResID(kIdsDeleteFileLocal), 40));
  _build();
  deleteFile_.SetChecked(0);
}

UncatDlgWnd::~UncatDlgWnd() { UI_TRACE("UncatDlgWnd destructor"); }

void UncatDlgWnd::_build() {
  UI_TRACE("UncatDlgWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  label_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(kIdsObjects), none);
  fileList_._setPositionAndStyle(g, 3, 2, 1, 2, ResID(0), none);
  fileList_._platform()->setMinimumSize(corbel::Size{360, 160});
  deleteFile_._setPositionAndStyle(g, 2, 5, 2, 1, ResID(0), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  label_._migrate(canvas, at);
  fileList_._migrate(canvas, at);
  deleteFile_._migrate(canvas, at, 1);
  _tidyUp();
}

void UncatDlgWnd::start_cat() {
  UI_TRACE("UncatDlgWnd::start_cat");
  done_ = 0;
  progress_ = std::make_unique<ProgressIndicator>(this, kIdsProgress, 0, FileList().GetNoSelected(), kPdlProgressHelp);
  progress_->Start();
}

void UncatDlgWnd::process_cat(GI_CATALOG_ENTRY* entry) {
  UI_TRACE("UncatDlgWnd::process_cat");
  const unsigned short deleteFlag = deleteFile_.isChecked() ? 1 : 0;
  const uint16_t rc = static_cast<uint16_t>(rbapi_uncat(&entry->entry.glob, deleteFlag, this, kPdlIdsCatalog));
  if (rc != 0 && rc != kPdlNotCatalogued) {
    if (results_ == nullptr)
      results_ = std::make_unique<UncatResults>(this, static_cast<unsigned short>(FileList().GetNoSelected()));
    results_->add(entry->name, rc);
  }
  progress_->SetValue(++done_);
}

void UncatDlgWnd::end_cat() {
  UI_TRACE("UncatDlgWnd::end_cat");
  progress_.reset();
  if (results_ != nullptr) {
    results_->Show(0);
    results_.reset();
  }
  MoraDlg::ButtonClick(ControlEvt(ResID(kPdlOk)));
}

void catalog_uncatalog(CatalogWnd& window, unsigned int) {
  UI_TRACE("catalog_uncatalog");
  UncatDlgWnd dialog(&window);
  dialog.SetCatFiles(&window);
  dialog.Show(0);
  if (dialog.GetResult() != static_cast<int>(kPdlOk)) return;
  if (BaseContentsList* rows = window._list()->Contents()) {
    for (int n = rows->GetNoSelected(); n > 0; --n)
      if (void* first = rows->GetFirstSelected()) rows->DeSelectItem(first);
  }
  window.RefreshCatalog(CatalogWnd::REFRESH_NEW_LIST);
}
