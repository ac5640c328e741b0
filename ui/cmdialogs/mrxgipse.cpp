// The base and options of the send and retrieve requests (mrxgipse.h).
#include "ui/cmdialogs/mrxgipse.h"

#include <cstring>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_akey.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/cmdialogs/mrxgipcm.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {
constexpr uint16_t kFirstWord = 1, kPseKeepExisting = 2;
constexpr uint8_t kUiOnlyType = 0x01;
constexpr size_t kPseNameLen = 64;
constexpr unsigned kIdsNone = 7092, kNoneChars = 5, kIdsCatalog = 3115, kIdsCannotRead = 3175;
constexpr unsigned kIdsNotSelected = 3387, kIdsCompressed = 3272, kIdsDecompressed = 3273, kIdsMixed = 3274;
constexpr unsigned kStateChars = 40;
constexpr unsigned kIdsAlterDak = 6414;
// The file-transfer windows and the catalog menu's retrieve have no key choice.
constexpr unsigned kNoDakTitles[] = {7297, 7248, 3298};
constexpr uint16_t kAsIs = 0, kCompressed = 1, kDecompressed = 2;

bool has_dak_choice(unsigned titleId) {
  for (unsigned t : kNoDakTitles)
    if (t == titleId) return false;
  return true;
}

uint8_t compress_state(const GI_CATALOG_ENTRY& e) {
  static_assert(offsetof(short_cat_entry, reserved) == offsetof(cat_entry, caller91));
  return e.entry.reserved;
}

}  // namespace

void set_fetch_options(fetch_store_req* options, unsigned short* files_from) {
  UI_TRACE("set_fetch_options");
  *options = fetch_store_req{};
  options->first = kFirstWord;
  options->replace = kPseKeepExisting;
  const uint8_t* on = tws->start_api_data;
  const bool on_server = std::memcmp(on + RB_ON_SERVER, on + RB_ON_TARGET, kPseNameLen) == 0;
  const bool ui_only = (on[RB_ON_TARGET_TYPE] & kUiOnlyType) != 0;
  *files_from = on_server || ui_only ? CommonSendRetrieve::kNoChoice : CommonSendRetrieve::kFromLocalTarget;
}

unsigned compression_state_text(const GI_CATALOG_ENTRY* entries, MultiSelListBox& list) {
  int row = list.GetFirstSelected();
  if (row < 0) return kIdsNotSelected;
  const uint8_t first = compress_state(entries[row]);
  for (; row >= 0; row = list.GetNextSelected())
    if (compress_state(entries[row]) != first) return kIdsMixed;
  return first == 1 ? kIdsCompressed : kIdsDecompressed;
}

// ---- CommonSendRetrieve -------------------------------------------------------

CommonSendRetrieve::CommonSendRetrieve(Window* parent, unsigned dialogId, unsigned titleId, unsigned short helpEntries,
                                       HELP_TABLE_ENTRY* helpTable, unsigned callerTitle, unsigned progressTitle,
                                       unsigned filesOptions, unsigned targetsOptions, uint16_t filterKind, char,
                                       uint16_t dbType)
    : BaseCMDlg(parent, dialogId, dialogId, titleId, helpEntries, helpTable, callerTitle, progressTitle, 0,
                filesOptions, targetsOptions, filterKind, dbType, 0),
      filesFromLabel_(this, ResID(kFilesFromLabel)),
      server_(this, ResID(kServer)),
      localTarget_(this, ResID(kLocalTarget)),
      titleId_(titleId) {
  UI_TRACE("CommonSendRetrieve constructor");
  server_.SetText("Server");
  localTarget_.SetText("Local target");
  if (has_dak_choice(titleId)) {
    alterDak_ = std::make_unique<CheckBox>(this, ResID(kAlterDak));
    alterDak_->SetText(ResString(ResID(kIdsAlterDak), 40).Addr());
    dakCombo_ = std::make_unique<MoraCombo>(this, kDakCombo, DropDownListCombo, 0);
  }
  set_fetch_options(&options_, &filesFrom_);
}

CommonSendRetrieve::~CommonSendRetrieve() { UI_TRACE("CommonSendRetrieve destructor"); }

void CommonSendRetrieve::place_files_from(corbel::MultiCellCanvas* g, const char* text, int column, int row,
                                          int groupColumn, bool serverFirst) {
  const PlatformStyle none{};
  filesFromLabel_.SetText(text);
  filesFromLabel_._setPositionAndStyle(g, column, row, groupColumn - column, 1, ResID(0), none);
  corbel::SetCanvas* set = _addSetCanvas(ResID(kRadioGroup), g, groupColumn, row, serverFirst ? 3 : 4, 1);
  const PlatformStyle radio = corbel::default_style(corbel::WindowKind::radioButton);
  RadioButton* first = serverFirst ? &server_ : &localTarget_;
  RadioButton* second = serverFirst ? &localTarget_ : &server_;
  for (RadioButton* b : {first, second}) b->_setStyleSetCanv(set, b->GetID(), radio);
}

void CommonSendRetrieve::place_dak(corbel::MultiCellCanvas* g, int row) {
  if (!alterDak_) return;
  const PlatformStyle none{};
  alterDak_->_setPositionAndStyle(g, 2, row, 2, 1, ResID(0), none);
  dakCombo_->_setPositionAndStyle(g, 4, row, 3, 1, ResID(0), none);
}

void CommonSendRetrieve::add_compression_button() {
  compression_ = _addPushButton(ResID(kCompression), 1, 0);
  if (compression_ != nullptr) compression_->SetText(ResString(ResID(SendRetOptionsWnd::kCompression), 40).Addr());
}

void CommonSendRetrieve::migrate_choices(corbel::Canvas* canvas, Point at) {
  filesFromLabel_._migrate(canvas, at);
  for (RadioButton* b : {&server_, &localTarget_}) {
    b->_migrate(canvas, at, 0);
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  if (filesFrom_ == kFromServer || filesFrom_ == kFromLocalTarget) {
    server_.SetState(filesFrom_ == kFromServer ? 1 : 0);
    localTarget_.SetState(filesFrom_ == kFromLocalTarget ? 1 : 0);
  } else {
    server_.Hide();
    localTarget_.Hide();
    filesFromLabel_.Hide();
  }
  if (!alterDak_) return;
  alterDak_->_migrate(canvas, at, 1);
  dakCombo_->_migrate(canvas, at);
  OS_COMBO_SET_FOCUS(this, dakCombo_.get());
  if (uc_get_ak_table(tws, &dakTable_, AK_TABLE_DAK, tws->session_handle) == 0) {
    dakCombo_->AddString(ResString(ResID(kIdsNone), kNoneChars).Addr(), 0);
    for (int i = 0; i < DB_AK_KEYS; ++i) {
      const ak_entry& e = dakTable_.entry[i];
      dakCombo_->AddString(std::string(e.short_name, strnlen(e.short_name, sizeof e.short_name)).c_str(), i + 1);
    }
  } else {
    UI_TRC(3, "CommonSendRetrieve", "no data access key table");
  }
  dakCombo_->ChangeCurrentIndex(0);
  dakCombo_->Disable();
}

uint32_t CommonSendRetrieve::chosen_dak() {
  if (!alterDak_ || alterDak_->isChecked() != 1) return 0;
  const int index = dakCombo_->GetCurrentIndex();
  if (index < 1 || index > DB_AK_KEYS || dakCombo_->GetCount() <= index) return 0;
  return dakTable_.entry[index - 1].acc_key;
}

void CommonSendRetrieve::read_catalog_into(uint8_t* block) {
  cat_entry record{};
  dc_glob name{};
  std::memcpy(&name, block + RB_SR_SLOTS[1], sizeof name);
  const short rc = rbapi_read_cat(&name, &record, this, kIdsCatalog);
  if (rc != 0) {
    const uint16_t ids = bad_rc_uc_readwrite(rc);
    MoraErrorBox(this, kIdsCatalog, ids != 0 ? ids : kIdsCannotRead);
    return;
  }
  std::memcpy(block + GI_SR_TYPE_AREA + GI_FETCH_CATALOG, &record, sizeof record);
  std::memcpy(block + GI_SR_TYPE_AREA + offsetof(fetch_store_req, compress), record.compress, sizeof record.compress);
}

void CommonSendRetrieve::common_list_box_sel() {
  if (singleTarget_ && Rows().GetNoSelected() > 1 && chosen_ != nullptr) Rows().DeSelectItem(chosen_);
  if (singleTarget_) chosen_ = Rows().GetFirstSelected();
  BaseCMDlg::common_list_box_sel();
}

void CommonSendRetrieve::ButtonClick(ControlEvt event) {
  UI_TRACE("CommonSendRetrieve::ButtonClick");
  const unsigned id = event.GetControlID();
  if (id == kAlterDak && alterDak_) {
    gi_enable(*dakCombo_, alterDak_->isChecked() == 1);
    return;
  }
  if (id == kServer || id == kLocalTarget) {
    server_.SetState(id == kServer ? 1 : 0);
    localTarget_.SetState(id == kLocalTarget ? 1 : 0);
    filesFrom_ = id == kServer ? kFromServer : kFromLocalTarget;
    return;
  }
  BaseCMDlg::ButtonClick(event);
}

// ---- SendRetOptionsWnd --------------------------------------------------------

namespace {

HELP_TABLE_ENTRY kEntriesHelp[] = {{4387, 1402}, {4388, 1402}, {4297, 1402}, {4385, 1403}, {4386, 1403},
                                   {4299, 1403}, {4001, 75},   {2, 76},      {4008, 3049}};
HELP_TABLE_ENTRY kNoEntriesHelp[] = {{4387, 1412}, {4388, 1412}, {4297, 1412}, {4385, 1413}, {4386, 1413},
                                     {4299, 1413}, {4001, 75},   {2, 76},      {4008, 3050}};

unsigned options_dialog_id(bool entries, DialogMode mode) {
  using S = SendRetOptionsWnd;
  if (mode == kDisplayMode) return entries ? S::kDisplayWithEntries : S::kDisplayWithoutEntries;
  return entries ? S::kWithEntries : S::kWithoutEntries;
}

uint16_t action_of(RadioButton& compressed, RadioButton& decompressed) {
  return decompressed.GetState() == 1 ? kDecompressed : compressed.GetState() == 1 ? kCompressed : kAsIs;
}

}  // namespace

SendRetOptionsWnd::SendRetOptionsWnd(Window* parent, unsigned titleId, fetch_store_req* options,
                                     const GI_CATALOG_ENTRY* entries, MultiSelListBox* fileList, int showCompression,
                                     DialogMode mode)
    : MoraDlg(parent, static_cast<unsigned short>(options_dialog_id(entries != nullptr, mode)),
              static_cast<unsigned short>(titleId), 5001, mode == kDisplayMode ? 9 : 8,
              entries != nullptr ? kEntriesHelp : kNoEntriesHelp,
              mode == kDisplayMode ? kButtonOk | kButtonHelp : kButtonOk | kButtonCancel | kButtonHelp, 0),
      filesAre_(this, ResID(kFilesAre)),
      transmitLabel_(this, ResID(kTransmitLabel)),
      storeLabel_(this, ResID(kStoreLabel)),
      options_(options),
      working_(*options),
      showCompression_(showCompression),
      transmitCompressed_(this, ResID(kTransmitCompressed)),
      transmitDecompressed_(this, ResID(kTransmitDecompressed)),
      transmitAsIs_(this, ResID(kTransmitAsIs)),
      storeCompressed_(this, ResID(kStoreCompressed)),
      storeDecompressed_(this, ResID(kStoreDecompressed)),
      storeAsIs_(this, ResID(kStoreAsIs)),
      mode_(mode) {
  UI_TRACE("SendRetOptionsWnd constructor");
  filesAre_.SetText("Files are");
  transmitLabel_.SetText("Transmit ");
  storeLabel_.SetText("Store");
  for (RadioButton* b : {&transmitAsIs_, &storeAsIs_}) b->SetText("As is");
  for (RadioButton* b : {&transmitCompressed_, &storeCompressed_}) b->SetText(ResString(ResID(kIdsCompressed), kStateChars).Addr());
  for (RadioButton* b : {&transmitDecompressed_, &storeDecompressed_}) b->SetText(ResString(ResID(kIdsDecompressed), kStateChars).Addr());
  _build();
  if (compression_ != nullptr) {
    if (showCompression_ == 0)
      compression_->Hide();
    else
      gi_enable(*compression_, working_.src_compress == kCompressed || working_.tgt_compress == kCompressed);
  }
  if (mode_ == kDisplayMode)
    for (RadioButton* b : {&transmitCompressed_, &transmitDecompressed_, &transmitAsIs_, &storeCompressed_,
                           &storeDecompressed_, &storeAsIs_})
      b->Disable();
  const auto check_action = [](uint16_t action, RadioButton& c, RadioButton& d, RadioButton& a) {
    c.SetState(action == kCompressed ? 1 : 0);
    d.SetState(action == kDecompressed ? 1 : 0);
    a.SetState(action != kCompressed && action != kDecompressed ? 1 : 0);
  };
  check_action(working_.src_compress, transmitCompressed_, transmitDecompressed_, transmitAsIs_);
  check_action(working_.tgt_compress, storeCompressed_, storeDecompressed_, storeAsIs_);
  if (entries != nullptr && fileList != nullptr) {
    state_->SetText(ResString(ResID(compression_state_text(entries, *fileList)), kStateChars).Addr());
    state_->Show();
    filesAre_.Show();
  }
}

SendRetOptionsWnd::~SendRetOptionsWnd() { UI_TRACE("SendRetOptionsWnd destructor"); }

void SendRetOptionsWnd::_build() {
  UI_TRACE("SendRetOptionsWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  state_ = std::make_unique<FixedText>(this, ResID(kState));
  // Laid out as wide as its longest text.
  state_->SetText(ResString(ResID(kIdsMixed), kStateChars).Addr());
  filesAre_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(0), none);
  state_->_setPositionAndStyle(g, 3, 2, 2, 1, ResID(0), none);
  transmitLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(0), none);
  transmitAsIs_._setPositionAndStyle(g, 3, 4, 2, 1, ResID(0), none);
  transmitCompressed_._setPositionAndStyle(g, 3, 5, 2, 1, ResID(0), none);
  transmitDecompressed_._setPositionAndStyle(g, 3, 6, 2, 1, ResID(0), none);
  storeLabel_._setPositionAndStyle(g, 2, 8, 1, 1, ResID(0), none);
  storeAsIs_._setPositionAndStyle(g, 3, 8, 2, 1, ResID(0), none);
  storeCompressed_._setPositionAndStyle(g, 3, 9, 2, 1, ResID(0), none);
  storeDecompressed_._setPositionAndStyle(g, 3, 10, 2, 1, ResID(0), none);
  compression_ = std::make_unique<PushButton>(this, ResID(kCompression));
  compression_->_setPositionAndStyle(g, 2, 12, 2, 1, ResID(kCompression), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&filesAre_, state_.get(), &transmitLabel_, &storeLabel_}) t->_migrate(canvas, at);
  for (RadioButton* b : {&transmitAsIs_, &transmitCompressed_, &transmitDecompressed_, &storeAsIs_,
                         &storeCompressed_, &storeDecompressed_}) {
    b->_migrate(canvas, at, 1);
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  compression_->_migrate(canvas, at, 1);
  filesAre_.Hide();
  state_->Hide();
  _tidyUp();
}

void SendRetOptionsWnd::check(RadioButton* const group[3], unsigned id) {
  for (int i = 0; i < 3; ++i) group[i]->SetState(static_cast<unsigned>(group[i]->GetID()) == id ? 1 : 0);
  update_compression_button();
}

void SendRetOptionsWnd::update_compression_button() {
  if (compression_ != nullptr)
    gi_enable(*compression_, transmitCompressed_.GetState() == 1 || storeCompressed_.GetState() == 1);
}

void SendRetOptionsWnd::write() {
  working_.src_compress = action_of(transmitCompressed_, transmitDecompressed_);
  working_.tgt_compress = action_of(storeCompressed_, storeDecompressed_);
  if (showCompression_ == 1 && working_.compress.kind == DC_COMP_NONE) {
    working_.compress2.kind = DC_COMP_NAMED;
    // The whole field: a longer name chosen earlier must not show past it.
    co::bytes::field_put(working_.compress2.name, sizeof working_.compress2.name, DC_QLONLZW);
    working_.src_compressed = working_.src_compress == kDecompressed ? 1 : 0;
    working_.compress = working_.compress2;
  }
  *options_ = working_;
}

void SendRetOptionsWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("SendRetOptionsWnd::ButtonClick");
  RadioButton* const transmit[3] = {&transmitAsIs_, &transmitCompressed_, &transmitDecompressed_};
  RadioButton* const store[3] = {&storeAsIs_, &storeCompressed_, &storeDecompressed_};
  const unsigned id = event.GetControlID();
  switch (id) {
    case kCompression: {
      CompressionWnd dialog(this, &working_.src_compressed, &working_.compress2, mode_);
      dialog.Show(0);
      working_.compress = working_.compress2;
      return;
    }
    case kTransmitAsIs:
    case kTransmitCompressed:
    case kTransmitDecompressed: check(transmit, id); return;
    case kStoreAsIs:
    case kStoreCompressed:
    case kStoreDecompressed: check(store, id); return;
    case button_id::kOk:
      if (mode_ != kDisplayMode) write();
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}
