// The install tokens dialog (see the header).
#include "ui/changefile_prep/mrxgiptk.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "platform/corbel/control.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ResString;

namespace {

constexpr unsigned kTokOk = 4001, kTokEnter = 4437, kTokAdd = 4104, kTokRemove = 4055, kTokOsLabel = 5152,
                   kTokOsBox = 5153, kTokCatalogTitle = 3115, kTokNoList = 3763, kTokNoOsTable = 3764,
                   kTokAnyOsText = 7247;
constexpr uint16_t kTokAnyOs = 99;
constexpr unsigned short kTokMaxRows = 1000, kTokNameChars = 11, kTokValueChars = 49, kTokOsChars = 12;
constexpr const char* kTokLabel = "tok_array";
constexpr const char* kTokOsTableLabel = "tok_ostab";

constexpr BaseTokensWnd::Kind kTokens{sizeof(DC_TOKEN), kTokNameChars, kTokValueChars, kTokMaxRows, 3282, 3141, 3766,
                                      kTokNoList, kTokLabel, offsetof(DC_TOKEN, value), false, false,
                                      kTokCatalogTitle, true};

HELP_TABLE_ENTRY g_tok_help[] = {{4251, 191}, {5153, 2862}, {4252, 192}, {4253, 193}, {4104, 194},
                                 {4055, 195}, {4001, 75},   {2, 76},     {4008, 3068}};
HELP_TABLE_ENTRY g_tok_view_help[] = {{4253, 196}, {4001, 75}, {4008, 3069}};

uint16_t tok_swapped(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

}  // namespace

InstTokensContents::InstTokensContents(InstallTokensWnd* owner)
    : BaseTokensContents(owner, kTokMaxRows, 1, 3, -1, 22, 13, 51), owner_(owner) {}

void InstTokensContents::QueryItemText(TextOut& out, void* row, int column) {
  const auto* t = static_cast<const DC_TOKEN*>(row);
  out.put(column == 0   ? co::bytes::field_get(t->name)
          : column == 1 ? std::string_view(owner_->os_text(t->os))
          : column == 2 ? co::bytes::field_get(t->value)
                        : std::string_view("???"));
}

InstallTokensWnd::InstallTokensWnd(Window* parent, cf_summary* summary, DialogMode mode)
    : BaseTokensWnd(parent, mode == kDisplayMode ? 1051 : 1010, mode == kDisplayMode ? 3069 : 3068, 0,
                    static_cast<unsigned short>(mode == kDisplayMode ? std::size(g_tok_view_help)
                                                                     : std::size(g_tok_help)),
                    mode == kDisplayMode ? g_tok_view_help : g_tok_help, mode),
      summary_(summary),
      osLabel_(this, ResID(kTokOsLabel)),
      os_(this, kTokOsBox, DropDownListCombo, mode),
      rows_(this) {
  UI_TRACE("InstallTokensWnd constructor");
  _build();
  contents_ = &rows_;
  list_.SetContents(&rows_);
  rows_.SetTitleBar(this, &listTitle_);
  rows_.SetColumnTitle(0, 3760);
  rows_.SetColumnTitle(1, 3761);
  rows_.SetColumnTitle(2, 3762);
  if (!copy_os_table()) {
    ErrConstruction(kTokNoMemory, kTokCatalogTitle, kTokNoOsTable);
  } else {
    osChoice_ = std::make_unique<ChoiceListBox>(nullptr, &os_, osTable_, static_cast<short>(osCount_), kTokOsChars);
    osChoice_->SetChoice(kTokAnyOs);
    const CF_ENVELOPE& env = summary_->envelope;
    if (mode_ == kDisplayMode) {
      for (uint16_t i = 0; i < env.numdeftokens; ++i) rows_.borrow(&summary_->tok[i]);
    } else if (const uint16_t rc = rows_.array_to_list(summary_->tok, env.numdeftokens, sizeof(DC_TOKEN), kTokLabel);
               rc != 0) {
      ErrConstruction(rc, kTokCatalogTitle, kTokNoList);
      return;
    } else {
      OS_COMBO_ENTER_ACCEL(&os_, _enterButton());
    }
  }
  static_cast<SingleLineEdit*>(name_.GetControl())->SetTextLimit(kTokNameChars);
  value_.SetTextLimit(kTokValueChars);
  rows_.EnableUpdates();
  list_.Show(0);
}

InstallTokensWnd::~InstallTokensWnd() {
  UI_TRACE("InstallTokensWnd destructor");
  contents_ = nullptr;
  if (osTable_ != nullptr) co_free_int(tws, osTable_, kTokOsTableLabel);
}

bool InstallTokensWnd::copy_os_table() {
  const choice_item* table = nullptr;
  unsigned short count = 0;
  get_target_os_table(&table, &count);
  osTable_ = static_cast<choice_item*>(co_malloc(tws, uint32_t{count} * sizeof(choice_item), CO_TSKMEM,
                                                 kTokOsTableLabel));
  if (osTable_ == nullptr) return false;
  std::memcpy(osTable_, table, count * sizeof(choice_item));
  osTable_[0] = choice_item{kTokAnyOsText, kTokAnyOs, nullptr};
  osCount_ = count;
  osTexts_.clear();
  for (unsigned short i = 0; i < count; ++i) {
    const choice_item& row = osTable_[i];
    osTexts_.emplace_back(row.text != nullptr ? row.text : ResString(ResID(row.ids), kTokOsChars).Addr());
  }
  return true;
}

const char* InstallTokensWnd::os_text(uint16_t os) const {
  for (unsigned short i = 0; i < osCount_; ++i)
    if (osTable_[i].value == os || osTable_[i].value == tok_swapped(os)) return osTexts_[i].c_str();
  return "!!!";
}

void InstallTokensWnd::_build() {
  UI_TRACE("InstallTokensWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // The list from row 3, two columns wide (five in display mode) and nine
  // rows high; the fields in the column pair to its right; Remove under
  // the list, Add under the fields.
  const int listColumns = mode_ == kDisplayMode ? 5 : 2;
  static const int cells[6][4] = {{2, 3, 2, 9}, {5, 3, 2, 1}, {5, 7, 2, 1}, {5, 4, 2, 1}, {5, 8, 2, 1}, {2, 13, 5, 13}};
  int placed[6][4];
  std::memcpy(placed, cells, sizeof placed);
  placed[0][2] = listColumns;
  place_common(g, placed, 4056, 4427);
  osLabel_._setPositionAndStyle(g, 5, 5, 2, 1, ResID(kTokOsLabel), none);
  os_._setPositionAndStyle(g, 5, 6, 2, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(4, cell.width).setColumnWidth(7, cell.width).setRowHeight(14, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  migrate_common(canvas, at);
  osLabel_._migrate(canvas, at);
  os_._migrate(canvas, at);
  _tidyUp();
  if (mode_ == kDisplayMode) {
    osLabel_.Hide();
    os_.Hide();
  } else {
    hide_enter_button();
  }
}

void InstallTokensWnd::complete_record(void* record) {
  static_cast<DC_TOKEN*>(record)->os =
      static_cast<uint16_t>(osChoice_ != nullptr ? osChoice_->GetChoice() : kTokAnyOs);
}

bool InstallTokensWnd::same_entry(const void* row, const void* record) {
  const auto* a = static_cast<const DC_TOKEN*>(row);
  const auto* b = static_cast<const DC_TOKEN*>(record);
  return std::strcmp(a->name, b->name) == 0 && a->os == b->os;
}

void InstallTokensWnd::list_sel(void* row) {
  if (mode_ == kDisplayMode) return;
  if (row != nullptr && rows_.GetNoSelected() == 1) {
    show_row(row, kTokens);
    if (osChoice_ != nullptr) osChoice_->SetChoice(static_cast<const DC_TOKEN*>(row)->os);
  }
  BaseTokensWnd::list_sel(row);
}

bool InstallTokensWnd::store_rows() {
  const auto rows = static_cast<unsigned short>(rows_.GetCount());
  DC_TOKEN* fresh = nullptr;
  if (rows != 0) {
    // The summary keeps its array and counts until the new one exists.
    fresh = static_cast<DC_TOKEN*>(co_malloc(tws, uint32_t{rows} * sizeof(DC_TOKEN), CO_TSKMEM, kTokLabel));
    unsigned short count = 0;
    if (fresh == nullptr) {
      ErrConstruction(kTokNoMemory, kTokCatalogTitle, kTokNoList);
      return false;
    }
    if (!store(kTokens, fresh, &count)) {
      co_free_int(tws, fresh, kTokLabel);
      return false;
    }
  }
  if (summary_->tok != nullptr) co_free_int(tws, summary_->tok, kTokLabel);
  summary_->tok = fresh;
  summary_->envelope.numdeftokens = rows;
  summary_->tok_count = rows;
  return true;
}

void InstallTokensWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("InstallTokensWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  if (mode_ != kDisplayMode) {
    if (id == kTokAdd || enter_adds(id)) return add(kTokens);
    if (id == kTokRemove) return remove_selected(kTokens);
    if (id == kTokOk || id == kTokEnter) {
      if (!store_rows()) return;
      // Enter without a token to add ends the dialog as OK does.
      if (id == kTokEnter) return EndDlg(static_cast<int>(kTokOk));
    }
  } else if (id == kTokAdd || id == kTokRemove) {
    return;
  }
  MoraDlg::ButtonClick(event);
}
