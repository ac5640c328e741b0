// The catalog browser's rows source (swcatent.h).
#include "swprep/catalog/swcatent.h"

#include <algorithm>
#include <cstring>

#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_api.h"

namespace swcat {

namespace {

using co::bytes::store16le;

constexpr int kWidths[] = {257, 66, 60};
constexpr size_t kFilterBytes = 4252;
constexpr size_t kFilterTarget = 76;
constexpr size_t kFilterView = 140;
constexpr size_t kCmsName = 64;
constexpr size_t kCmsStatus = 140;
constexpr size_t kTargetField = RB_LC_VIEW - RB_LC_GROUP;
constexpr uint32_t kSingleBytes = RB_LIST_CAT_ASYNC_LEN;

int returned(const uint8_t* block) { return co::bytes::load16le(block + RB_LC_NUM); }

}  // namespace

CatalogEntries::CatalogEntries(CatalogOwner& owner, SwServerConnection& connection)
    : CatalogListRows(1000, 5, 3, kWidths, kBufferBytes, sizeof(CatalogSlot), 0), owner_(owner), connection_(connection) {
  for (int n = 0; n < kStatuses; ++n) statusTexts_[static_cast<size_t>(n)] = owner_.text(static_cast<uint16_t>(kStatusTexts + n));
}

CatalogEntries::~CatalogEntries() {
  TerminateList();
  if (cms_ != nullptr) co_free_int(connection_.taskWS(), cms_, "cm_status");
}

const uint8_t* CatalogEntries::currentSession() const {
  return static_cast<const SW_TWS*>(connection_.taskWS())->session;
}

uint16_t CatalogEntries::submit(uint8_t* block) {
  std::memcpy(block + RB_OFF_HANDLE, currentSession(), 8);
  return connection_.submitRequest(block, owner_.window(), kTitle);
}

void CatalogEntries::SetView(const CatalogFilter& filter, uint16_t statusView) {
  if (statusView != 0) statusView_ = statusView;
  beginView();
  open(filter);
  showView();
}

void CatalogEntries::open(const CatalogFilter& filter) {
  if (owner_.listsCmStatus()) listCMS(filter);
  uint8_t b[kSingleBytes];
  beginOpen(b, kSingleBytes, filter.mask(), filter.view() == kViewAll ? 0 : filter.view(), statusView_, kRebuildMs);
  // The view of the CM status is this machine's own target.
  const auto* tws = static_cast<const SW_TWS*>(connection_.taskWS());
  std::memcpy(b + RB_LC_GROUP, tws->start_answer + RB_ON_TARGET, kTargetField - 1);
  const uint16_t rc = submit(b);
  listOpened(b, rc, kOpenFailed);
}

void CatalogEntries::entriesRead(uint8_t* block) {
  if (!owner_.listsCmStatus()) return;
  for (int i = 0; i < returned(block); ++i) {
    auto& slot = *reinterpret_cast<CatalogSlot*>(slotAt(block, i));
    slot.cmStatus = 0;
    for (uint16_t r = 0; r < cmsCount_; ++r) {
      const uint8_t* record = cms_ + static_cast<size_t>(r) * kCmStatusRecord;
      if (std::memcmp(record + kCmsName, &slot.entry.glob, sizeof(dc_glob)) != 0) continue;
      slot.cmStatus = record[kCmsStatus] & 0x0F;
      break;
    }
  }
}

uint16_t CatalogEntries::GetSingleFile(CatalogSlot* out, const std::string& name, int16_t index) {
  *out = CatalogSlot{};
  return readSingle(out, name, index);
}

void CatalogEntries::QueryItemText(TextOut& out, void* item, int column) {
  const auto* slot = static_cast<const CatalogSlot*>(item);
  std::string cell = "????";
  if (column == 0) cell.assign(slot->entry.description, strnlen(slot->entry.description, sizeof slot->entry.description));
  if (column == 1) cell = dottedName(slot);
  if (column == 2) cell = statusTexts_[std::min<size_t>(slot->cmStatus, kStatuses - 1)];
  out.put(cell);
}

int CatalogEntries::QueryIconID(void* item) {
  struct Icon {
    uint32_t code;
    int icon;
  };
  static constexpr Icon kIcons[] = {{0x1030E301, 202}, {0x1030E302, 203}, {0x1030E401, 204}, {0x1030E402, 205},
                                    {0x1030E501, 206}, {0x1030E502, 207}, {0x1030E601, 208}, {0x1030E701, 209},
                                    {0x10301000, 210}, {0x2020E401, 211}, {0x1030E503, 212}, {0x1030E504, 213},
                                    {0x1030E801, 214}, {0x30100000, 215}};
  const uint32_t code = static_cast<const CatalogSlot*>(item)->entry.obj_type;
  for (const Icon& i : kIcons)
    if (i.code == code) return i.icon;
  return kOtherIcon;
}

void* CatalogEntries::CopyItem(void* item) {
  void* copy = co_malloc(connection_.taskWS(), sizeof(CatalogSlot), CO_TSKMEM, "Cat_copy");
  if (copy == nullptr) {
    owner_.listError(kNoMemory);
    return nullptr;
  }
  std::memcpy(copy, item, sizeof(CatalogSlot));
  return copy;
}

void CatalogEntries::SelectionsRunOut() { owner_.listError(kTooManySelections); }

void CatalogEntries::ColListBoxSel(void*, int) {}

void CatalogEntries::ColListBoxClk(void* item) { owner_.DoubleClick(*static_cast<CatalogSlot*>(item)); }

void CatalogEntries::SliderMove(int position) { owner_.sliderMoved(position); }

void CatalogEntries::listCMS(const CatalogFilter& filter) {
  uint8_t f[kFilterBytes] = {};
  dc_glob mask{};
  co_dot_to_glob(connection_.taskWS(), &mask, filter.mask().c_str());
  std::memcpy(f, &mask, sizeof mask);
  const auto* tws = static_cast<const SW_TWS*>(connection_.taskWS());
  std::memcpy(f + kFilterTarget, tws->start_answer + RB_ON_TARGET, kTargetField - 1);
  store16le(f + kFilterView, kViewAll);
  if (cms_ != nullptr) co_free_int(connection_.taskWS(), cms_, "cm_status");
  cms_ = nullptr;
  cmsCount_ = 0;
  void* records = nullptr;
  const uint16_t rc = connection_.rbapi_list_entry(&records, &cmsCount_, f, kCmStatusDatabase, kCmStatusRecord,
                                                   kCmStatusRecord, "cm_status", owner_.window(), kTitle);
  cms_ = static_cast<uint8_t*>(records);
  if (rc == kShortList) owner_.listNotice(kOpenFailed);
}

}  // namespace swcat
