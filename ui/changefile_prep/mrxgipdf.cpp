// The data-file cataloguing dialog (see the header).
#include "ui/changefile_prep/mrxgipdf.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "mora/cc/cc_services.h"
#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/compress.h"
#include "mora/co/glob.h"
#include "mora/co/trace.h"
#include "mora/uc/uc_gfn.h"
#include "mora/uc/uc_pending.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/cmdialogs/mrxgipcm.h"
#include "ui/requests/gi_rbcat.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kDfOk = 4001, kDfName = 4222, kDfDescription = 4075, kDfFile = 4083, kDfFind = 4223,
                   kDfMore = 5399, kDfType = 4224, kDfKey = 5522, kDfBinary = 4225, kDfCharacter = 4226,
                   kDfCodePage = 4227, kDfCompression = 4088;
constexpr unsigned kDfTitleCatalog = 3115, kDfNoRead = 3175, kDfNoName = 3194, kDfBadName = 3161,
                   kDfBadCodePage = 3481, kDfExists = 3412, kDfNoWrite = 3176, kDfSelectFile = 3067,
                   kDfCatalogText = 6165;
constexpr uint16_t kDfRcExists = 0x5050, kDfOwnCcsid = 0xFFFF;
constexpr unsigned kDfNameChars = 64, kDfDescriptionChars = 242, kDfFileChars = 255, kDfFileTyped = 2047,
                   kDfCodePageChars = 15;
// Where the entry keeps the cataloguing workstation's CCSID and the
// data's (0 binary, X'FFFF' this workstation's).
constexpr size_t kDfDescCcsid = 0, kDfDataCcsid = 2;
constexpr uint8_t kDfSna = 1, kDfNoSubtree = 0xFF;
constexpr uint16_t kDfNameFlags = UC_GFN_CF | UC_GFN_DATA;
constexpr const char* kDfRepository = "$(REPOSITORY)\\";

const choice_item kDfTypes[] = {{3266, 0x20100000, nullptr}, {3264, 0x10100000, nullptr}, {3441, 0x10300000, nullptr},
                                {3265, 0x10500000, nullptr}, {3267, 0x20200000, nullptr}, {3268, 0x40100000, nullptr},
                                {3269, 0x40200000, nullptr}, {3270, 0x40300000, nullptr}, {3271, 0x40400000, nullptr}};

HELP_TABLE_ENTRY g_df_help[] = {{4222, 101}, {4075, 102}, {4083, 103}, {4223, 5894}, {4224, 105}, {4225, 106},
                                {4226, 107}, {4227, 108}, {4088, 109}, {4001, 110}, {2, 76},     {4008, 3025}};
HELP_TABLE_ENTRY g_df_view_help[] = {{4222, 281}, {4075, 282}, {4083, 283}, {4224, 284}, {4225, 285},
                                     {4226, 286}, {4227, 287}, {4088, 288}, {4001, 75},  {4008, 3025}};

// Fields read-only outside the modes that create an entry.
DialogMode field_mode(DialogMode mode) { return mode == 0 || mode == 2 ? mode : kDisplayMode; }

std::string df_text(SingleLineEdit* edit, unsigned most) {
  std::string text(most + 1, '\0');
  edit->GetText(text.data(), most + 1);
  text.resize(std::strlen(text.c_str()));
  return text;
}

uint16_t data_ccsid(const cat_entry& e) { return co::bytes::load16le(e.caller350 + kDfDataCcsid); }
void set_data_ccsid(cat_entry& e, uint16_t ccsid) { co::bytes::store16le(e.caller350 + kDfDataCcsid, ccsid); }

std::string code_page_of(uint16_t ccsid) {
  char text[16] = {};
  co_ccs_to_cpage(tws, ccsid == kDfOwnCcsid ? co_get_ccsid(tws) : ccsid, text);
  return text;
}

}  // namespace

PrepDatafileWnd::PrepDatafileWnd(ChangeFileCaller* caller, const dc_glob* name, unsigned title, DialogMode mode)
    : MoraDlg(caller->cf_window(), mode == kDisplayMode ? 201 : 202, static_cast<unsigned short>(title), 0,
              static_cast<unsigned short>(mode == kDisplayMode ? std::size(g_df_view_help) : std::size(g_df_help)),
              mode == kDisplayMode ? g_df_view_help : g_df_help,
              mode == kDisplayMode ? kButtonOk | kButtonHelp : kButtonOk | kButtonCancel | kButtonHelp, 0),
      caller_(caller),
      mode_(mode),
      nameLabel_(this, ResID(6160)),
      descriptionLabel_(this, ResID(6161)),
      fileLabel_(this, ResID(6162)),
      typeLabel_(this, ResID(6163)),
      keyLabel_(this, ResID(5463)),
      contentsLabel_(this, ResID(6164)),
      codePageLabel_(this, ResID(4228)),
      name_(this, ResID(kDfName), kFieldGlobalName, nullptr, field_mode(mode)),
      description_(this, ResID(kDfDescription), kFieldAnyText, nullptr, field_mode(mode)),
      fileName_(this, ResID(kDfFile), kFieldAnyText, nullptr, field_mode(mode)),
      find_(this, ResID(kDfFind)),
      more_(this, ResID(kDfMore)),
      type_(this, kDfType, DropDownListCombo, field_mode(mode)),
      key_(this, kDfKey, DropDownListCombo, mode == kDisplayMode ? kDisplayMode : mode),
      binary_(this, ResID(kDfBinary)),
      character_(this, ResID(kDfCharacter)),
      codePage_(this, kDfCodePage, DropDownCombo, field_mode(mode)) {
  UI_TRACE("PrepDatafileWnd constructor");
  if (mode_ != kDisplayMode) {
    if (PushButton* ok = _okButton()) ok->SetText(ResString(ResID(kDfCatalogText), 40));
  }
  compression_ = _addPushButton(ResID(kDfCompression), 1, 0);
  mode_ == kDisplayMode ? _builddisp() : _build();
  _setFocusControl(mode_ == kDisplayMode ? static_cast<Control*>(_okButton()) : name_.GetControl());
  types_ = std::make_unique<ChoiceListBox>(nullptr, &type_, kDfTypes, static_cast<short>(std::size(kDfTypes)), 20);
  if (mode_ == GI_MODE_UPDATE) {
    for (Control* c : std::initializer_list<Control*>{&more_, &binary_, &character_}) c->Disable();
    // Only the data access key can change: the compression is shown, not offered.
    if (compression_ != nullptr) compression_->Disable();
  }
  if (name != nullptr) {
    dc_glob wanted = *name;
    if (const short rc = rbapi_read_cat(&wanted, &entry_, this, kDfTitleCatalog); rc != 0) {
      const uint16_t message = bad_rc_uc_readwrite(rc);
      ErrConstruction(rc, kDfTitleCatalog, message != 0 ? message : kDfNoRead);
      caller_->cf_redisplay();
      return;
    }
  } else {
    // A new entry takes this workstation's language and CCSID and the
    // default compression settings as a change file's entry does, and
    // holds character data in this workstation's code page.
    CF_ENVELOPE envelope{};
    uc_map_cf_cat(tws, &entry_, &envelope.global_name, CC_MAP_TO_CAT + 1);
    uc_init_cat(tws, &envelope.global_name, nullptr);
    uc_map_cf_cat(tws, &entry_, &envelope.global_name, CC_MAP_TO_CAT);
    entry_.subtree = kDfNoSubtree;
    set_data_ccsid(entry_, kDfOwnCcsid);
  }
  fill();
}

PrepDatafileWnd::~PrepDatafileWnd() { UI_TRACE("PrepDatafileWnd destructor"); }

void PrepDatafileWnd::fill() {
  types_->SetChoice(entry_.obj_type & 0xFFFF0000u);
  char dotted[DC_GLOB_TEXT_LEN] = {};
  if (entry_.glob.text[0] != '\0') co_glob_to_dot(tws, dotted, &entry_.glob);
  name_.edit()->SetTextLimit(kDfNameChars);
  name_.edit()->SetText(dotted);
  description_.edit()->SetTextLimit(kDfDescriptionChars);
  description_.edit()->SetText(std::string(entry_.description, strnlen(entry_.description, kDfDescriptionChars)).c_str());
  fileName_.edit()->SetTextLimit(kDfFileTyped);
  fileName_.edit()->SetText(std::string(entry_.local_names[0], strnlen(entry_.local_names[0], kDfFileChars)).c_str());
  codePage_.SetTextLimit(kDfCodePageChars);
  char page[16] = {};
  for (uint16_t index = 0; co_list_cpage(tws, page, &index) != nullptr;) codePage_.AddString(page, -1);
  keys_.load(this, false);
  keys_.fill(key_, entry_.dak_mask, mode_ == 0, false);
  const bool character = data_ccsid(entry_) != 0;
  show_contents(character);
  if (mode_ == kDisplayMode || mode_ == GI_MODE_UPDATE) {
    if (!character) {
      codePage_.Hide();
      codePageLabel_.Hide();
    }
    if (mode_ == kDisplayMode)
      for (RadioButton* b : {&binary_, &character_}) b->Disable();
  } else if (entry_.glob.text[0] == '\0') {
    _okButton()->Disable();
  }
  for (Control* c : std::initializer_list<Control*>{name_.GetControl(), description_.GetControl(),
                                                    fileName_.GetControl(), &binary_, &character_})
    OS_ENTER_ACCEL(c, _okButton());
  OS_COMBO_ENTER_ACCEL(&codePage_, _okButton());
  OS_COMBO_ENTER_ACCEL(&type_, _okButton());
}

void PrepDatafileWnd::show_contents(bool character) {
  character_.SetState(character ? 1 : 0);
  binary_.SetState(character ? 0 : 1);
  if (character) {
    codePage_.Enable();
    codePageLabel_.Enable();
  } else {
    codePage_.Disable();
    codePageLabel_.Disable();
  }
  codePage_.SetText(code_page_of(character ? (data_ccsid(entry_) == 0 ? kDfOwnCcsid : data_ccsid(entry_)) : 0).c_str());
}

void PrepDatafileWnd::place(corbel::MultiCellCanvas* g, bool narrow) {
  const PlatformStyle none{};
  const int fieldSpan = narrow ? 2 : 4;
  const std::pair<FixedText*, unsigned> labels[] = {{&nameLabel_, 6160}, {&descriptionLabel_, 6161},
                                                     {&fileLabel_, 6162}, {&typeLabel_, 6163},
                                                     {&keyLabel_, 5463},  {&contentsLabel_, 6164}};
  int row = 2;
  for (const auto& [label, text] : labels) label->_setPositionAndStyle(g, 2, row++, 1, 1, ResID(text), none);
  name_._setPositionAndStyle(g, 3, 2, fieldSpan, 1, ResID(0), none);
  description_._setPositionAndStyle(g, 3, 3, fieldSpan, 1, ResID(0), none);
  fileName_._setPositionAndStyle(g, 3, 4, 2, 1, ResID(0), none);
  find_._setPositionAndStyle(g, 5, 4, 1, 1, ResID(kDfFind), none);
  more_._setPositionAndStyle(g, 6, 4, 1, 1, ResID(kDfMore), none);
  type_._setPositionAndStyle(g, 3, 5, 2, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  key_._setPositionAndStyle(g, 3, 6, 2, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  character_._setPositionAndStyle(g, 3, 8, 1, 1, ResID(kDfCharacter), none);
  binary_._setPositionAndStyle(g, 3, 9, 1, 1, ResID(kDfBinary), none);
  codePageLabel_._setPositionAndStyle(g, 4, 8, 1, 1, ResID(4228), none);
  codePage_._setPositionAndStyle(g, 5, 8, 1, 1, ResID(0), ComboBox::_platformStyle(DropDownCombo));
  if (!narrow) {
    for (MoraEntryField* f : {&name_, &description_})
      f->GetControl()->_platform()->setMinimumSize(corbel::Size{420, 0});
  }
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(7, cell.width).setRowHeight(10, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const auto& [label, text] : labels) label->_migrate(canvas, at);
  codePageLabel_._migrate(canvas, at);
  for (MoraEntryField* f : {&name_, &description_, &fileName_}) f->_migrate(canvas, at);
  for (PushButton* b : {&find_, &more_}) b->_migrate(canvas, at, 1);
  for (MoraCombo* c : {&type_, &key_, &codePage_}) c->_migrate(canvas, at);
  for (RadioButton* b : {&character_, &binary_}) {
    b->_migrate(canvas, at, 1);
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  _tidyUp();
}

void PrepDatafileWnd::_build() {
  UI_TRACE("PrepDatafileWnd::_build");
  place(_clientCanvas, false);
  if (mode_ == GI_MODE_UPDATE) find_.Hide();
}

void PrepDatafileWnd::_builddisp() {
  UI_TRACE("PrepDatafileWnd::_builddisp");
  place(_clientCanvas, true);
  find_.Hide();
}

void PrepDatafileWnd::EditChange(ControlEvt event) {
  if (mode_ != kDisplayMode && static_cast<unsigned>(event.GetControlID()) == kDfName) {
    df_text(name_.edit(), kDfNameChars).empty() ? _okButton()->Disable() : _okButton()->Enable();
  }
  MoraDlg::EditChange(event);
}

bool PrepDatafileWnd::refuse(unsigned message, Control* focus) {
  MoraErrorBox(this, kDfTitleCatalog, message);
  if (focus != nullptr) focus->SetFocus();
  return false;
}

bool PrepDatafileWnd::catalogue() {
  UI_TRACE("PrepDatafileWnd::catalogue");
  auto* compress = reinterpret_cast<dc_compress*>(entry_.compress);
  const bool character = character_.GetState() != 0;
  // SNA's prime character of text data is the blank.
  if (compress->kind == kDfSna && character) entry_.compress[4] = 0x20;
  const std::string dotted = df_text(name_.edit(), kDfNameChars);
  if (dotted.empty()) return refuse(kDfNoName, name_.GetControl());
  const auto type = static_cast<uint32_t>(types_->GetChoice());
  if (const uint16_t rc =
          uc_build_gfn(tws, dotted.c_str(), type, reinterpret_cast<cat_entry_key*>(&entry_), kDfNameFlags, nullptr);
      rc != 0)
    return refuse(bad_rc_get_IDS(static_cast<int16_t>(rc), kDfBadName), name_.GetControl());
  entry_.obj_type = type;
  const std::string description = df_text(description_.edit(), kDfDescriptionChars);
  std::memset(entry_.description, 0, sizeof entry_.description);
  std::memcpy(entry_.description, description.data(), description.size());
  char file[FILENAME_CHARS] = {};
  const std::string typed = df_text(fileName_.edit(), kDfFileChars);
  std::memcpy(file, typed.data(), typed.size());
  if (file[0] != '\0') {
    if (const uint32_t refused = checker_.ChangeFileName(file); refused != 0)
      return refuse(refused, fileName_.GetControl());
  } else {
    const std::string repository = kDfRepository + dotted;
    std::memcpy(file, repository.data(), std::min<size_t>(repository.size(), kDfFileChars));
    char checked[FILENAME_CHARS] = {};
    std::memcpy(checked, file, sizeof checked);
    checker_.ChangeFileName(checked);
  }
  std::memset(entry_.local_names[0], 0, sizeof entry_.local_names[0]);
  std::memcpy(entry_.local_names[0], file, std::strlen(file));
  entry_.dak_mask = keys_.mask_at(key_.GetCurrentIndex(), entry_.dak_mask);
  co::bytes::store16le(entry_.caller350 + kDfDescCcsid, co_get_ccsid(tws));
  uint16_t ccsid = 0;
  if (character) {
    char page[kDfCodePageChars + 1] = {};
    codePage_.GetText(page, sizeof page);
    if (co_cpage_to_ccs(tws, page, &ccsid) == 0) return refuse(kDfBadCodePage, &codePage_);
  }
  set_data_ccsid(entry_, ccsid);
  const short rc = mode_ == GI_MODE_UPDATE ? rbapi_update_cat(&entry_, this, kDfTitleCatalog, 0)
                                           : rbapi_write_cat(&entry_, this, kDfTitleCatalog, 0);
  if (rc == 0) {
    caller_->cf_redisplay();
    return true;
  }
  if (static_cast<uint16_t>(rc) == kDfRcExists) return refuse(kDfExists, name_.GetControl());
  return refuse(bad_rc_get_IDS(rc, kDfNoWrite), nullptr);
}

void PrepDatafileWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("PrepDatafileWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  switch (id) {
    case kDfFind: {
      FindFileWnd dialog(this, 0, kDfSelectFile, kDfTitleCatalog, nullptr, &checker_);
      dialog.Show(0);
      char chosen[FILENAME_CHARS] = {};
      if (dialog.Result() == kDfOk && checker_.GetFileName(chosen) == 0) {
        co::bytes::field_put(entry_.local_names[0], co::bytes::field_get(chosen));
        fileName_.edit()->SetText(chosen);
      }
      return;
    }
    case kDfMore:
      // The further local names; name 0 stays this dialog's file name.
      if (ListWndController* controller = list_window_controller())
        controller->edit_file_names(this, entry_.local_names[0], mode_);
      return;
    case kDfCompression: {
      CompressionWnd dialog(this, &entry_.caller91, reinterpret_cast<dc_compress*>(entry_.compress), mode_);
      dialog.Show(0);
      return;
    }
    case kDfBinary:
    case kDfCharacter:
      if (mode_ == kDisplayMode) return;
      set_data_ccsid(entry_, id == kDfCharacter ? kDfOwnCcsid : 0);
      show_contents(id == kDfCharacter);
      return;
    case kDfOk:
      if (mode_ != kDisplayMode && !catalogue()) return;
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}
