// The transfer options of a plan entry (mrxgipsr.h).
#include "ui/plan_editor/mrxgipsr.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/co/codepage.h"
#include "mora/co/sysquery.h"
#include "mora/db/db_catalog.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/cmdialogs/mrxgipcm.h"
#include "ui/cmdialogs/mrxgipse.h"
#include "ui/requests/gi_rbcat.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr size_t kPsrNameLen = 64;
constexpr uint8_t kPsrUiOnly = 0x01;
constexpr uint32_t kPsrReplaceRight = 1u << 9;
constexpr uint16_t kPsrKeep = 2, kPsrReplace = 3;
constexpr uint16_t kPsrFromServer = 0, kPsrFromLocal = 1, kPsrNoChoice = 2;
constexpr uint16_t kPsrBinary = 0, kPsrOwnCodePage = 0xFFFF;
constexpr uint8_t kPsrSna = 1;
constexpr unsigned kPsrPlanEntry = 7001, kPsrBadCodePage = 3481, kPsrSelectFile = 3067, kPsrNone = 7092,
                   kPsrSendCompression = 3049, kPsrRetrieveCompression = 3050;
constexpr unsigned kPsrSendFrom = 7590, kPsrRetrieveTo = 7591, kPsrAlterText = 6414, kPsrNameText = 6250,
                   kPsrContentsText = 6164;
// Texts of the file requests' dialogs that these plan-entry pages share.
constexpr unsigned kPsrReplaceText = 5148, kPsrFindText = 6415, kPsrBinaryText = 4225, kPsrCharacterText = 4226;
constexpr unsigned kPsrCodePageChars = 16, kPsrFileChars = 255;
constexpr size_t kPsrDak = GI_FETCH_USER_DAK;

// Help of the options dialog and of the file dialog, editable and display.
HELP_TABLE_ENTRY kPsrOptionsHelp[] = {{5583, 8790}, {5522, 8790}, {4125, 8791}, {4124, 8791},
                                      {5148, 8792}, {4088, 8793}, {4001, 75},   {2, 76},
                                      {4008, 7592}};
HELP_TABLE_ENTRY kPsrOptionsViewHelp[] = {{5583, 8790}, {5522, 8790}, {4125, 8791}, {4124, 8791},
                                          {5148, 8792}, {4088, 8793}, {4001, 75},   {4008, 7592}};
HELP_TABLE_ENTRY kPsrFileHelp[] = {{4083, 8794}, {4223, 8794}, {4125, 8791}, {4124, 8791}, {4227, 8795},
                                   {4225, 8795}, {4226, 8795}, {4088, 8793}, {4001, 75},   {2, 76},
                                   {4008, 7045}};
HELP_TABLE_ENTRY kPsrFileViewHelp[] = {{4083, 8794}, {4125, 8791}, {4124, 8791}, {4227, 8795}, {4225, 8795},
                                       {4226, 8795}, {4088, 8793}, {4001, 75},   {4008, 7045}};

const uint8_t* psr_on() { return tws->start_api_data; }
std::string psr_name(size_t offset) {
  const char* p = reinterpret_cast<const char*>(psr_on() + offset);
  return std::string(p, strnlen(p, kPsrNameLen));
}
std::string psr_origin(const fetch_store_req& r) {
  return std::string(r.transfer_target, strnlen(r.transfer_target, sizeof r.transfer_target));
}

bool psr_both_rights() {
  const uint32_t rights = gi_rights();
  return (rights & RB_AUTH_REMOTE_ADMIN) != 0 && (rights & kPsrReplaceRight) != 0;
}

uint32_t psr_dak(const fetch_store_req& r) {
  uint32_t key = 0;
  std::memcpy(&key, reinterpret_cast<const uint8_t*>(&r) + kPsrDak, sizeof key);
  return key;
}
void psr_set_dak(fetch_store_req& r, uint32_t key) {
  std::memcpy(reinterpret_cast<uint8_t*>(&r) + kPsrDak, &key, sizeof key);
}

uint16_t psr_buttons(DialogMode mode) {
  return mode == kDisplayMode ? MoraDlg::kButtonOk | MoraDlg::kButtonHelp
                              : MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
}

void psr_add_compression(MoraDlg& dialog, unsigned id) {
  if (PushButton* b = dialog._addPushButton(ResID(id), 1, 0))
    b->SetText(ResString(ResID(SendRetOptionsWnd::kCompression), 40).Addr());
}

}  // namespace

// ---- files from ------------------------------------------------------------------------------

PleFilesFrom::PleFilesFrom(DialogWindow* dialog)
    : label_(dialog, ResID(kLabel)), server_(dialog, ResID(kServer)), localTarget_(dialog, ResID(kLocalTarget)) {
  server_.SetText("Server");
  localTarget_.SetText("Local target");
}

void PleFilesFrom::load(const fetch_store_req& record) {
  const std::string own = psr_name(RB_ON_TARGET), server = psr_name(RB_ON_SERVER);
  if (own == server || (psr_on()[RB_ON_TARGET_TYPE] & kPsrUiOnly) != 0) {
    state_ = kPsrNoChoice;
    return;
  }
  const std::string origin = psr_origin(record);
  // An origin naming another workstation is shown as no choice and kept.
  state_ = origin.empty() || origin == own ? kPsrFromLocal : origin == server ? kPsrFromServer : kPsrNoChoice;
}

void PleFilesFrom::show(DialogMode mode) {
  for (RadioButton* b : {&server_, &localTarget_})
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  if (state_ == kPsrNoChoice) {
    server_.Hide();
    localTarget_.Hide();
    label_.Hide();
    return;
  }
  server_.SetState(state_ == kPsrFromServer ? 1 : 0);
  localTarget_.SetState(state_ == kPsrFromLocal ? 1 : 0);
  if (mode == kDisplayMode) {
    server_.Disable();
    localTarget_.Disable();
  }
}

bool PleFilesFrom::click(unsigned id) {
  if (id != kServer && id != kLocalTarget) return false;
  server_.SetState(id == kServer ? 1 : 0);
  localTarget_.SetState(id == kLocalTarget ? 1 : 0);
  state_ = id == kServer ? kPsrFromServer : kPsrFromLocal;
  return true;
}

void PleFilesFrom::store(fetch_store_req& record) const {
  if (state_ == kPsrNoChoice) return;
  const std::string name = psr_name(state_ == kPsrFromServer ? RB_ON_SERVER : RB_ON_TARGET);
  std::memset(record.transfer_target, 0, sizeof record.transfer_target);
  std::memcpy(record.transfer_target, name.data(), name.size());
}

// ---- send and retrieve options ---------------------------------------------------------------

PLESendRetOptionsWnd::PLESendRetOptionsWnd(Window* parent, unsigned titleId, fetch_store_req* options,
                                           uint32_t* dak_altered, DialogMode mode)
    : MoraDlg(parent, mode == kDisplayMode ? kDisplayId : kDialogId, static_cast<unsigned short>(titleId), 0,
              static_cast<unsigned short>(mode == kDisplayMode ? std::size(kPsrOptionsViewHelp)
                                                               : std::size(kPsrOptionsHelp)),
              mode == kDisplayMode ? kPsrOptionsViewHelp : kPsrOptionsHelp, psr_buttons(mode), 0),
      titleId_(titleId),
      options_(options),
      working_(*options),
      dakAltered_(dak_altered),
      mode_(mode),
      alterDak_(this, ResID(kAlterDak)),
      dakCombo_(this, kDakCombo, DropDownListCombo, 0),
      filesFrom_(this),
      replace_(std::make_unique<CheckBox>(this, ResID(kReplace))) {
  UI_TRACE("PLESendRetOptionsWnd constructor");
  alterDak_.SetText(ResString(ResID(kPsrAlterText), 40).Addr());
  replace_->SetText(ResString(ResID(kPsrReplaceText), 40).Addr());
  psr_add_compression(*this, kCompression);
  _build();
  *dakAltered_ = psr_dak(working_) != 0 ? 1 : 0;
  filesFrom_.label().SetText(ResString(ResID(send() ? kPsrSendFrom : kPsrRetrieveTo), 40).Addr());
  filesFrom_.load(working_);
  filesFrom_.show(mode_);
  OS_COMBO_SET_FOCUS(this, &dakCombo_);
  fill_keys();
  if (mode_ == kDisplayMode) {
    alterDak_.Disable();
    dakCombo_.Disable();
  }
  if (!send() || !psr_both_rights()) {
    replace_->Hide();
    return;
  }
  replace_->SetChecked(working_.replace != kPsrKeep ? 1 : 0);
  if (mode_ == kDisplayMode) replace_->Disable();
}

PLESendRetOptionsWnd::~PLESendRetOptionsWnd() { UI_TRACE("PLESendRetOptionsWnd destructor"); }

bool PLESendRetOptionsWnd::send() const { return titleId_ == kSendTitle || titleId_ == kSendViewTitle; }

void PLESendRetOptionsWnd::_build() {
  UI_TRACE("PLESendRetOptionsWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  alterDak_._setPositionAndStyle(g, 2, 2, 2, 1, ResID(0), none);
  dakCombo_._setPositionAndStyle(g, 4, 2, 1, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  filesFrom_.label()._setPositionAndStyle(g, 2, 4, 1, 1, ResID(0), none);
  filesFrom_.server()._setPositionAndStyle(g, 3, 4, 1, 1, ResID(0), none);
  filesFrom_.local_target()._setPositionAndStyle(g, 4, 4, 1, 1, ResID(0), none);
  replace_->_setPositionAndStyle(g, 2, 6, 2, 1, ResID(0), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(5, cell.width).setRowHeight(7, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  alterDak_._migrate(canvas, at, 1);
  dakCombo_._migrate(canvas, at);
  filesFrom_.label()._migrate(canvas, at);
  filesFrom_.server()._migrate(canvas, at, 1);
  filesFrom_.local_target()._migrate(canvas, at, 1);
  replace_->_migrate(canvas, at, 1);
  _tidyUp();
}

void PLESendRetOptionsWnd::fill_keys() {
  const bool table = uc_get_ak_table(tws, &dakTable_, AK_TABLE_DAK, tws->session_handle) == 0;
  if (table) {
    dakCombo_.AddString(ResString(ResID(kPsrNone), 5).Addr(), 0);
    for (int i = 0; i < DB_AK_KEYS; ++i) {
      const ak_entry& e = dakTable_.entry[i];
      dakCombo_.AddString(std::string(e.short_name, strnlen(e.short_name, sizeof e.short_name)).c_str(), i + 1);
    }
  } else {
    UI_TRC(3, "PLESendRetOptionsWnd", "no data access key table");
  }
  if (*dakAltered_ == 0) {
    if (table) dakCombo_.ChangeCurrentIndex(0);
    dakCombo_.Disable();
    return;
  }
  alterDak_.SetChecked(1);
  if (!table) return;
  for (int i = 0; i < DB_AK_KEYS; ++i)
    if (dakTable_.entry[i].acc_key == psr_dak(working_)) {
      dakCombo_.ChangeCurrentIndex(i + 1);
      return;
    }
}

void PLESendRetOptionsWnd::write() {
  filesFrom_.store(working_);
  if (alterDak_.isChecked() == 1) {
    const int index = dakCombo_.GetCurrentIndex();
    // No row chosen (no table, or a key in no row): the entry keeps its key.
    if (index == 0) {
      *dakAltered_ = 0;
      psr_set_dak(working_, 0);
    } else if (index >= 1 && index <= DB_AK_KEYS && index < dakCombo_.GetCount()) {
      *dakAltered_ = 1;
      psr_set_dak(working_, dakTable_.entry[index - 1].acc_key);
    }
  } else {
    *dakAltered_ = 0;
  }
  if ((gi_rights() & RB_AUTH_REMOTE_ADMIN) != 0)
    working_.replace = replace_->isChecked() == 1 ? kPsrReplace : kPsrKeep;
  else
    working_.replace = kPsrKeep;
  *options_ = working_;
}

void PLESendRetOptionsWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("PLESendRetOptionsWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (id == kAlterDak) {
    gi_enable(dakCombo_, alterDak_.isChecked() == 1);
    return;
  }
  if (filesFrom_.click(id)) return;
  if (id == kCompression) {
    SendRetOptionsWnd dialog(this, send() ? kPsrSendCompression : kPsrRetrieveCompression, &working_, nullptr,
                             nullptr, 1, mode_);
    dialog.Show(0);
    return;
  }
  if (id == button_id::kOk && mode_ != kDisplayMode) write();
  MoraDlg::ButtonClick(event);
}

// ---- send and retrieve file ------------------------------------------------------------------

PLESendRetrFileDlg::PLESendRetrFileDlg(Window* parent, unsigned titleId, fetch_store_req* options, DialogMode mode)
    : MoraDlg(parent, mode == kDisplayMode ? kDisplayId : kDialogId, static_cast<unsigned short>(titleId), 0, 0,
              nullptr, psr_buttons(mode), 0),
      titleId_(titleId),
      options_(options),
      working_(*options),
      mode_(mode),
      nameLabel_(this, ResID(4023)),
      contentsLabel_(this, ResID(4022)),
      codePageLabel_(this, ResID(kCodePageLabel)),
      name_(this, ResID(kName), mode),
      find_(this, ResID(kFind), mode),
      filesFrom_(this),
      codePage_(this, ResID(kCodePage)),
      binary_(this, ResID(kBinary)),
      character_(this, ResID(kCharacter)) {
  UI_TRACE("PLESendRetrFileDlg constructor");
  find_.SetText(ResString(ResID(kPsrFindText), 40).Addr());
  codePageLabel_.SetText("Codepage ");
  binary_.SetText(ResString(ResID(kPsrBinaryText), 40).Addr());
  character_.SetText(ResString(ResID(kPsrCharacterText), 40).Addr());
  psr_add_compression(*this, kCompression);
  _build();
  if (send() || mode_ == kDisplayMode) find_.Hide();
  filesFrom_.label().SetText(send() ? "Send file from" : "Retrieve file to");
  if (mode_ == kDisplayMode) {
    ChangeHelpTable(static_cast<unsigned short>(std::size(kPsrFileViewHelp)), kPsrFileViewHelp);
    if (_okButton() != nullptr) _okButton()->SetFocus();
  } else {
    ChangeHelpTable(static_cast<unsigned short>(std::size(kPsrFileHelp)), kPsrFileHelp);
  }
  filesFrom_.load(working_);
  filesFrom_.show(mode_);
  char page[kPsrCodePageChars + 1] = {};
  uint16_t index = 0;
  while (co_list_cpage(tws, page, &index) != nullptr) codePage_.AddString(page, -1);
  contents(working_.code_page != kPsrBinary);
  if (mode_ == kDisplayMode) {
    for (RadioButton* b : {&binary_, &character_, &filesFrom_.server(), &filesFrom_.local_target()}) b->Disable();
    codePage_.Disable();
  }
  name_.SetTextLimit(kPsrFileChars);
  name_.SetText(edited_name());
  for (Control* c : std::initializer_list<Control*>{&name_, &codePage_, &binary_, &character_})
    c->_setEnterButton(_okButton());
}

PLESendRetrFileDlg::~PLESendRetrFileDlg() { UI_TRACE("PLESendRetrFileDlg destructor"); }

bool PLESendRetrFileDlg::send() const { return titleId_ == kSendTitle || titleId_ == kSendViewTitle; }

char* PLESendRetrFileDlg::edited_name() {
  const uint16_t fs = gi_get_filesys(tws);
  if (fs < std::size(working_.local_names) && working_.local_names[fs][0] != '\0') return working_.local_names[fs];
  return working_.local_names[0];
}

void PLESendRetrFileDlg::_build() {
  UI_TRACE("PLESendRetrFileDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  nameLabel_._setPositionAndStyle(g, 2, 2, 2, 1, ResID(kPsrNameText), none);
  name_._setPositionAndStyle(g, 4, 2, 2, 1, ResID(0), none);
  find_._setPositionAndStyle(g, 6, 2, 1, 1, ResID(0), none);
  filesFrom_.label()._setPositionAndStyle(g, 2, 4, 2, 1, ResID(0), none);
  filesFrom_.server()._setPositionAndStyle(g, 4, 4, 1, 1, ResID(0), none);
  filesFrom_.local_target()._setPositionAndStyle(g, 5, 4, 1, 1, ResID(0), none);
  contentsLabel_._setPositionAndStyle(g, 2, 6, 2, 1, ResID(kPsrContentsText), none);
  // The code-page label and its box share one cell: the label above it.
  codePageLabel_._setPositionAndStyle(g, 5, 6, 1, 1, ResID(0), none);
  codePage_._setPositionAndStyle(g, 5, 7, 1, 1, ResID(0), ComboBox::_platformStyle(DropDownCombo));
  binary_._setPositionAndStyle(g, 3, 7, 1, 1, ResID(0), none);
  character_._setPositionAndStyle(g, 3, 8, 1, 1, ResID(0), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(7, cell.width).setRowHeight(9, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&nameLabel_, &filesFrom_.label(), &contentsLabel_, &codePageLabel_}) t->_migrate(canvas, at);
  name_._migrate(canvas, at);
  find_._migrate(canvas, at, 1);
  filesFrom_.server()._migrate(canvas, at, 1);
  filesFrom_.local_target()._migrate(canvas, at, 1);
  codePage_._migrate(canvas, at);
  binary_._migrate(canvas, at, 1);
  character_._migrate(canvas, at, 1);
  for (RadioButton* b : {&binary_, &character_}) static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  _tidyUp();
}

void PLESendRetrFileDlg::show_code_page() {
  char page[kPsrCodePageChars + 1] = {};
  const uint16_t ccsid = working_.code_page == kPsrOwnCodePage ? co_get_ccsid(tws) : working_.code_page;
  co_ccs_to_cpage(tws, ccsid, page);
  codePage_.SetText(page);
}

void PLESendRetrFileDlg::contents(bool character) {
  binary_.SetState(character ? 0 : 1);
  character_.SetState(character ? 1 : 0);
  gi_enable(codePage_, character && mode_ != kDisplayMode);
  gi_enable(codePageLabel_, character);
  show_code_page();
}

void PLESendRetrFileDlg::find() {
  FindFileWnd dialog(this, 0, kPsrSelectFile, kPsrPlanEntry, nullptr, &filename_);
  dialog.Show(0);
  char chosen[FILENAME_CHARS] = {};
  if (dialog.Result() != button_id::kOk || filename_.GetFileName(chosen) != 0) return;
  char* name = edited_name();
  std::memset(name, 0, sizeof working_.local_names[0]);
  std::memcpy(name, chosen, strnlen(chosen, sizeof working_.local_names[0] - 1));
  name_.SetText(name);
}

bool PLESendRetrFileDlg::write() {
  if (working_.compress.kind == kPsrSna && character_.GetState() != 0)
    working_.compress.name[0] = ' ';
  char name[FILENAME_CHARS] = {};
  name_.GetText(name, kPsrFileChars + 1);
  if (name[0] != '\0' && name[0] != '$') {
    const uint32_t refused = filename_.ChangeFileName(name);
    if (refused != 0) {
      MoraErrorBox(this, kPsrPlanEntry, refused);
      name_.SetFocus();
      return false;
    }
  }
  char page[kPsrCodePageChars + 1] = {};
  uint16_t ccsid = kPsrBinary;
  if (character_.GetState() != 0) {
    codePage_.GetText(page, sizeof page);
    ccsid = co_cpage_to_ccs(tws, page, nullptr);
    if (ccsid == 0) {
      MoraErrorBox(this, kPsrPlanEntry, kPsrBadCodePage);
      codePage_.SetFocus();
      return false;
    }
  }
  // Every check passed: the name, the origin and the code page go with
  // the rest, so a refused OK then cancelled leaves the entry as it was.
  char* edited = edited_name();
  std::memset(edited, 0, sizeof working_.local_names[0]);
  std::memcpy(edited, name, strnlen(name, sizeof working_.local_names[0] - 1));
  filesFrom_.store(working_);
  working_.code_page = ccsid;
  *options_ = working_;
  return true;
}

void PLESendRetrFileDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("PLESendRetrFileDlg::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (filesFrom_.click(id)) return;
  switch (id) {
    case kFind: find(); return;
    case kCompression: {
      CompressionWnd dialog(this, &working_.src_compressed, &working_.compress, mode_);
      dialog.Show(0);
      return;
    }
    case kBinary:
    case kCharacter:
      if (mode_ == kDisplayMode) return;
      working_.code_page = id == kCharacter ? kPsrOwnCodePage : kPsrBinary;
      contents(id == kCharacter);
      return;
    case button_id::kOk:
      if (send()) {
        if (working_.replace != kPsrKeep && psr_both_rights())
          working_.replace = kPsrReplace;
        else
          working_.replace = kPsrKeep;
      }
      if (mode_ != kDisplayMode && !write()) return;
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}
