// The change-file profile dialog's common part (see the header).
#include "ui/changefile_prep/mrxgipcc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/fileattr.h"
#include "mora/co/glob.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/uc/uc_akey.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_pending.h"
#include "mora/uc/uc_profwrite.h"
#include "ui/changefile_prep/mrxgipcf.h"
#include "ui/changefile_prep/mrxgipfi.h"
#include "ui/changefile_prep/mrxgipin.h"
#include "ui/changefile_prep/mrxgipro.h"
#include "ui/changefile_prep/mrxgiptk.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/common/morafile.h"
#include "ui/common/moralog.h"
#include "ui/common/moraprog.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/cmdialogs/mrxgipcm.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/requests/gi_rbcat.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned kPccOk = 4001;
constexpr int kPccYes = 6;
constexpr uint8_t kPccDisconnected = 7, kPccNoSubtree = 0xFF;
constexpr unsigned kTitleCatalog = 3115;
constexpr unsigned kIdsTitleDetails = 8617, kIdsTitle = 8618,
                   kIdsBadTime = 8641, kIdsOverwrite = 8642, kIdsNoOverwriteRight = 8643, kIdsProfileFailed = 8644,
                   kIdsCreateProfile = 8645, kIdsProfileProgress = 8646, kIdsCreateLocal = 8647,
                   kIdsWriteErrors = 8648, kIdsWriteWarnings = 8649, kIdsBuildProgress = 8650,
                   kIdsLocalFailed = 8651, kIdsCopyFailed = 8652, kIdsCatalogFailed = 8653,
                   kIdsServerFailed = 8654, kIdsNameUnchanged = 8655, kIdsNotCompressed = 8656,
                   kIdsNotBuilt = 8657, kIdsNoWritePermission = 3680, kIdsEntryExists = 3412,
                   kIdsNotFound = 3541;
// The label and button texts.
constexpr unsigned kTxtType = 8625, kTxtComponent = 8626, kTxtDescription = 8627, kTxtFileName = 8628,
                   kTxtCost = 8629, kTxtDuration = 8630, kTxtKey = 6241, kTxtCreated = 8631, kTxtLayout = 8632,
                   kTxtFiles = 8633, kTxtProfile = 8634, kTxtProducts = 8635, kTxtBuild = 8636,
                   kTxtCatalog = 3115, kTxtVersion = 4332;
constexpr unsigned kButtonRow1 = 20001, kButtonRow2 = 20002, kBoxRow = 20003;
constexpr unsigned kDescriptionChars = 242, kFileNameChars = 255, kCostChars = 10, kDurationChars = 15,
                   kPccComponentChars = 64, kTypeChars = 70;
constexpr uint16_t kRcEntryExists = 20560, kRcReservedToken = 20515, kRcLocalExists = 20562;
// The labels of Type, Component name, Description, File name, Cost,
// Install. duration, Data Access Key and Creation date, in that order.
constexpr unsigned kLabelIds[] = {4331, 4332, 4333, 4334, 4024, 4025, 4026, 4027};

bool usable(Control* c) { return c != nullptr && OS_IS_GREYED(c) == 0; }
bool on(CheckBox* box) { return box != nullptr && usable(box) && box->isChecked() != 0; }
void set_usable(Control* c, bool enable) {
  if (c == nullptr) return;
  enable ? c->Enable() : c->Disable();
}

bool ask(Window* parent, unsigned message) {
  return MoraQuestionBox(parent, kTitleCatalog, message).Reply() == kPccYes;
}

std::string datetime_text(const CF_DATETIME& d) {
  if (d.year == 0 && d.month == 0 && d.day == 0 && d.hour == 0 && d.minute == 0 && d.second == 0) return "";
  struct tm tm {};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  char text[64] = {};
  co_strftime(tws, text, sizeof text, "%x %X", &tm);
  return text;
}

// Whether any of the unpack header's nine scripts is given.
bool any_script(const AG_UNPK_HEADER& h) {
  for (const char* s : {h.scripts.preinstall, h.scripts.postinstall, h.scripts.preremove, h.scripts.postremove,
                        h.scripts.preaccept, h.scripts.postaccept, h.scripts.preuninstall, h.scripts.postuninstall,
                        h.preactivate})
    if (s[0] != '\0') return true;
  return false;
}

// The collected messages of a write shown when there are any and the write
// succeeded, or when one of them is an error: true when they were shown.
bool show_messages(LogCallbackDlg& messages, uint16_t rc) {
  if (messages.MessagesLogged() == 0 || (rc != 0 && messages.AnyErrors() == 0)) return false;
  if (rc == 0) messages.ChangeTitle(kIdsWriteWarnings);
  messages.Show(0);
  return true;
}

}  // namespace

CFCommonWnd::CFCommonWnd(Window* parent, cf_summary* cf, unsigned dialog_id, unsigned type_caption,
                         DialogMode mode, unsigned name_kind, char* import_name)
    : MoraDlg(parent, static_cast<unsigned short>(dialog_id),
              static_cast<unsigned short>(mode == kDisplayMode ? kIdsTitleDetails : kIdsTitle), 0, 0, nullptr,
              mode == kDisplayMode ? kButtonOk | kButtonHelp : kButtonOk | kButtonCancel | kButtonHelp, 0),
      cf_(cf),
      mode_(mode),
      nameKind_(name_kind),
      component_(this, kComponent, tws->name_suggest[0], mode == GI_MODE_UPDATE ? kDisplayMode : mode, kFieldGlobalName),
      profile_(this, ResID(kProfile)),
      dialogId_(dialog_id),
      importName_(import_name),
      typeCaption_(type_caption),
      type_(this, ResID(kType), kDisplayMode),
      description_(this, ResID(kDescription), mode == GI_MODE_UPDATE ? kDisplayMode : mode),
      fileName_(this, ResID(kFileName), mode == GI_MODE_UPDATE ? kDisplayMode : mode),
      cost_(this, ResID(kCost), kFieldDigits, nullptr, mode == GI_MODE_UPDATE ? kDisplayMode : mode),
      duration_(this, ResID(kDuration), kFieldTime, nullptr, mode == GI_MODE_UPDATE ? kDisplayMode : mode),
      created_(this, ResID(kCreated), kFieldAnyText, nullptr, kDisplayMode),
      key_(this, kKey, DropDownListCombo, mode),
      versionLabel_(this, ResID(4029)),
      files_(this, ResID(kFiles)),
      parameters_(this, ResID(kParameters)),
      options_(this, ResID(kOptions)),
      compression_(this, ResID(kCompression)),
      products_(this, ResID(kProducts)) {
  UI_TRACE("CFCommonWnd constructor");
  _setHelpId(mode == kDisplayMode ? 147 : 146);
  for (unsigned id : kLabelIds) labels_.push_back(std::make_unique<FixedText>(this, ResID(id)));
  if (mode != kDisplayMode) {
    build_ = std::make_unique<CheckBox>(this, ResID(kBuild));
    catalog_ = std::make_unique<CheckBox>(this, ResID(kCatalog));
    send_ = std::make_unique<CheckBox>(this, ResID(kSend));
  } else {
    layoutLabel_ = std::make_unique<FixedText>(this, ResID(6428));
    layout_ = std::make_unique<MoraEntryField>(this, ResID(kLayout), kFieldDigits, nullptr, kDisplayMode);
  }
  std::memcpy(openingName_, cf->envelope.local_name, sizeof openingName_);
  openingName_[sizeof openingName_ - 1] = '\0';
}

CFCommonWnd::~CFCommonWnd() { UI_TRACE("CFCommonWnd destructor"); }

bool CFCommonWnd::connected() const { return tws->connection_state != kPccDisconnected; }

void CFCommonWnd::fill_fields() {
  CF_ENVELOPE& env = cf_->envelope;
  type_.SetText(std::string(mrxcv::ResString(ResID(typeCaption_), kTypeChars).Addr()).c_str());
  std::string description(env.description, strnlen(env.description, kDescriptionChars));
  description_.SetText(description.c_str());
  fileName_.SetText(openingName_);
  if (mode_ != GI_MODE_CREATE) cost_.edit()->SetText(std::to_string(env.cost).c_str());
  if (layout_ != nullptr) layout_->edit()->SetText(std::to_string(env.majorvers).c_str());
  char duration[16];
  std::snprintf(duration, sizeof duration, "%2.2u:%2.2u:%2.2u", env.inst_duration[0], env.inst_duration[1],
                env.inst_duration[2]);
  duration_.edit()->SetText(duration);
  if (mode_ == GI_MODE_CREATE) {
    mrx_date date{};
    mrx_time time{};
    co_date_time(tws, &date, &time);
    env.creation_date = CF_DATETIME{date.year, date.month, date.day, time.hour, time.minute, time.second, 0};
  }
  created_.edit()->SetText(datetime_text(env.creation_date).c_str());
  keys_.load(this, true);
  keys_.fill(key_, cf_->envelope.dak, mode_ == GI_MODE_CREATE, true);
  fill_component();
}

void CFCommonWnd::fill_component() {
  const CF_ENVELOPE& env = cf_->envelope;
  if (env.subtree_token == kPccNoSubtree || env.subtree_token == 0) return;
  std::string component;
  for (uint8_t i = 0; i < env.subtree_token; ++i) {
    const std::string_view token = co_glob_token(env.global_name, i);
    if (token.empty()) break;
    if (!component.empty()) component += '.';
    component += token;
  }
  component_.SetText(component.c_str());
}

// In display mode the sub-dialogs show the change file as the server holds
// it now: it is read again, its product list freed first. Without one on
// the server (24867, always when disconnected) their buttons stay disabled.
void CFCommonWnd::reread_server_file() {
  uint16_t rc = GI_RC_NO_CHANGE_FILE;
  if (connected()) {
    const dc_glob glob = cf_->envelope.global_name;
    char dotted[DC_GLOB_TEXT_LEN + 1] = {};
    co_glob_to_dot(tws, dotted, &glob);
    uc_products_free(tws, &cf_->products);
    GiHandOffRoad road(tws);
    rc = uc_read_cf(tws, &glob, tws->session_handle, cf_, 1, dotted, gi_cf_progress_step, 0, 100);
  }
  if (rc != GI_RC_NO_CHANGE_FILE) return;
  for (PushButton* b : {&files_, &parameters_, &options_, &profile_, &compression_, &products_}) b->Disable();
}

void CFCommonWnd::place_all(std::span<const NameRow> rows, unsigned send_label) {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const bool display = mode_ == kDisplayMode;
  const PlatformStyle combo = ComboBox::_platformStyle(display ? DropDownListCombo : DropDownCombo);
  int row = 2;
  auto label = [&](FixedText* t, unsigned text) { t->_setPositionAndStyle(g, 2, row, 1, 1, ResID(text), none); };
  label(labels_[0].get(), kTxtType);
  type_._setPositionAndStyle(g, 4, row++, 1, 1, ResID(0), none);
  label(labels_[1].get(), kTxtComponent);
  component_._setPositionAndStyle(g, 4, row++, 1, 1, ResID(0), combo);
  for (const NameRow& r : rows) {
    label(r.label != nullptr ? r.label : &versionLabel_, r.label != nullptr ? r.label_text : kTxtVersion);
    r.field->_setPositionAndStyle(g, 4, row++, 1, 1, ResID(0), none);
  }
  const std::pair<ModeSingleLineEdit*, unsigned> fields[] = {{&description_, kTxtDescription},
                                                           {&fileName_, kTxtFileName}};
  for (size_t i = 0; i < std::size(fields); ++i) {
    label(labels_[2 + i].get(), fields[i].second);
    fields[i].first->_setPositionAndStyle(g, 4, row++, 1, 1, ResID(0), none);
  }
  const std::pair<MoraEntryField*, unsigned> entries[] = {{&cost_, kTxtCost}, {&duration_, kTxtDuration}};
  for (size_t i = 0; i < std::size(entries); ++i) {
    label(labels_[4 + i].get(), entries[i].second);
    entries[i].first->_setPositionAndStyle(g, 4, row++, 1, 1, ResID(0), none);
  }
  label(labels_[6].get(), kTxtKey);
  key_._setPositionAndStyle(g, 4, row++, 1, 1, ResID(0), ComboBox::_platformStyle(DropDownListCombo));
  label(labels_[7].get(), kTxtCreated);
  created_._setPositionAndStyle(g, 4, row++, 1, 1, ResID(0), none);
  if (layout_ != nullptr) {
    layoutLabel_->_setPositionAndStyle(g, 2, row, 1, 1, ResID(kTxtLayout), none);
    layout_->_setPositionAndStyle(g, 4, row++, 1, 1, ResID(0), none);
  }
  const PlatformStyle button = corbel::default_style(corbel::WindowKind::pushButton);
  corbel::SetCanvas* row1 = _addSetCanvas(ResID(kButtonRow1), g, 2, ++row, 3, 1);
  const std::pair<PushButton*, unsigned> first[] = {{&files_, kTxtFiles}, {&parameters_, kParameters},
                                                    {&options_, kOptions}};
  for (const auto& [b, text] : first) b->_setStyleSetCanv(row1, ResID(text), button);
  corbel::SetCanvas* row2 = _addSetCanvas(ResID(kButtonRow2), g, 2, ++row, 3, 1);
  const std::pair<PushButton*, unsigned> second[] = {{&profile_, kTxtProfile}, {&compression_, kCompression},
                                                     {&products_, kTxtProducts}};
  for (const auto& [b, text] : second) b->_setStyleSetCanv(row2, ResID(text), button);
  if (!display) {
    corbel::SetCanvas* boxes = _addSetCanvas(ResID(kBoxRow), g, 2, ++row, 3, 1);
    const PlatformStyle check = corbel::default_style(corbel::WindowKind::checkBox);
    build_->_setStyleSetCanv(boxes, ResID(kTxtBuild), check);
    catalog_->_setStyleSetCanv(boxes, ResID(kTxtCatalog), check);
    send_->_setStyleSetCanv(boxes, ResID(send_label), check);
  }
  component_._platform()->setMinimumSize(corbel::Size{280, 0});
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(5, cell.width).setRowHeight(row + 1, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  versionLabel_._migrate(canvas, at);
  type_._migrate(canvas, at);
  component_._migrate(canvas, at);
  for (const NameRow& r : rows) {
    if (r.label != nullptr) r.label->_migrate(canvas, at);
    r.field->_migrate(canvas, at);
  }
  description_._migrate(canvas, at);
  fileName_._migrate(canvas, at);
  for (MoraEntryField* f : {&cost_, &duration_, &created_}) f->_migrate(canvas, at);
  key_._migrate(canvas, at);
  if (layout_ != nullptr) {
    layoutLabel_->_migrate(canvas, at);
    layout_->_migrate(canvas, at);
  }
  for (PushButton* b : {&files_, &parameters_, &options_, &profile_, &compression_, &products_})
    b->_migrate(canvas, at, 0);
  if (!display)
    for (CheckBox* b : {build_.get(), catalog_.get(), send_.get()}) b->_migrate(canvas, at, 0);
  _tidyUp();
  after_layout();
}

// Construction steps 4, 10 and 11, on the placed controls.
void CFCommonWnd::after_layout() {
  description_.SetTextLimit(kDescriptionChars);
  fileName_.SetTextLimit(kFileNameChars);
  cost_.edit()->SetTextLimit(kCostChars);
  duration_.edit()->SetTextLimit(kDurationChars);
  component_.SetTextLimit(kPccComponentChars);
  fill_fields();
  if (mode_ == GI_MODE_UPDATE)
    for (CheckBox* b : {build_.get(), catalog_.get(), send_.get()}) b->Hide();
  if (!connected() && mode_ != kDisplayMode) {
    build_->Hide();
    catalog_->SetChecked(1);
    catalog_->Disable();
  }
  if (mode_ == kDisplayMode) {
    component_.Disable();
    key_.Disable();
    reread_server_file();
  } else if (mode_ == GI_MODE_UPDATE) {
    component_.Disable();
    for (PushButton* b : {&files_, &parameters_, &options_, &profile_, &compression_, &products_}) b->Disable();
  }
  for (Control* c : std::initializer_list<Control*>{&type_, &component_, &description_, &fileName_})
    c->_setEnterButton(_okButton());
  if (mode_ != kDisplayMode) {
    for (CheckBox* b : {build_.get(), catalog_.get(), send_.get()}) b->_setEnterButton(_okButton());
    _setFocusControl(&component_);
  } else {
    _setFocusControl(_okButton());
  }
}

std::string CFCommonWnd::component_text() { return gi_text_of(component_, kPccComponentChars); }

void CFCommonWnd::start_boxes(bool name_complete) {
  if (mode_ == kDisplayMode) return;
  build_->SetChecked(importName_ == nullptr ? 1 : 0);
  catalog_->SetChecked(1);
  send_->SetChecked(1);
  if (!name_complete) {
    catalog_->Disable();
    build_->Disable();
    profile_.Disable();
  }
  grey_send_check();
}

void CFCommonWnd::follow_name(bool complete) {
  if (mode_ != GI_MODE_CREATE && mode_ != GI_MODE_ANOTHER) return;
  if (complete) {
    // A disconnected client's Catalog stays checked and greyed.
    if (connected() && !usable(catalog_.get())) catalog_->Enable();
    if (!usable(build_.get())) build_->Enable();
    profile_.Enable();
  } else {
    if (connected()) catalog_->Disable();
    build_->Disable();
    profile_.Disable();
  }
}

// ---- the virtual operations ---------------------------------------------------

uint16_t CFCommonWnd::get_cf_data() {
  if (const uint16_t rc = get_common_data(); rc != 0) return rc;
  return 28674;
}

bool CFCommonWnd::is_cf_data(const cf_summary* cf) {
  const CF_ENVELOPE& env = cf->envelope;
  if (env.numswprereqs != 0 || env.numhwprereqs != 0 || env.numdeftokens != 0) return true;
  const auto* ag = gi_cf_general_part(cf);
  if (ag == nullptr) return false;
  return ag->header.numdiskchecks != 0 || ag->header.numobjects != 0 || any_script(ag->header);
}

bool CFCommonWnd::get_files() {
  ag_summary* ag = gi_cf_general_part(cf_);
  if (ag == nullptr) return false;
  MicroObjectWnd dialog(this, ag, cf_->envelope.cftype, mode_);
  dialog.Show(0);
  return dialog.GetResult() == static_cast<int>(kPccOk);
}

bool CFCommonWnd::get_options() {
  ag_summary* ag = gi_cf_general_part(cf_);
  PrepInstallWnd dialog(this, cf_, ag != nullptr ? &ag->header : nullptr, mode_);
  dialog.Show(0);
  return dialog.GetResult() == static_cast<int>(kPccOk);
}

bool CFCommonWnd::are_scripts(const cf_summary* cf) {
  if (cf->envelope.prereq_cmd[0] != '\0' || cf->envelope.postreq_cmd[0] != '\0') return true;
  const auto* ag = gi_cf_general_part(cf);
  return ag != nullptr && any_script(ag->header);
}

// ---- the common data ----------------------------------------------------------

uint16_t CFCommonWnd::get_common_data() {
  UI_TRACE("CFCommonWnd::get_common_data");
  CF_ENVELOPE& env = cf_->envelope;
  const std::string description = gi_text_of(description_, kDescriptionChars);
  std::memset(env.description, 0, sizeof env.description);
  std::memcpy(env.description, description.data(), description.size());
  std::string name = gi_text_of(fileName_, kFileNameChars);
  std::memset(env.local_name, 0, sizeof env.local_name);
  std::memcpy(env.local_name, name.data(), name.size());
  if (!name.empty()) {
    ServerFilename checker;
    char buffer[FILENAME_CHARS] = {};
    std::memcpy(buffer, name.data(), name.size());
    if (const uint32_t refused = checker.ChangeFileName(buffer); refused != 0) {
      MoraErrorBox(this, kTitleCatalog, refused);
      fileName_.SetFocus();
      return static_cast<uint16_t>(refused);
    }
  }
  mrx_time time{};
  if (const uint16_t rc = co_parse_time(tws, gi_text_of(*duration_.edit(), kDurationChars).c_str(), &time); rc != 0) {
    MoraErrorBox(this, kTitleCatalog, kIdsBadTime);
    duration_.edit()->SetFocus();
    return rc;
  }
  env.inst_duration[0] = time.hour;
  env.inst_duration[1] = time.minute;
  env.inst_duration[2] = time.second;
  mrx_date date{};
  mrx_time now{};
  co_date_time(tws, &date, &now);
  env.creation_date.year = date.year;
  env.creation_date.month = date.month;
  env.creation_date.day = date.day;
  const int index = key_.GetCurrentIndex();
  env.dak = keys_.mask_at(index, env.dak);
  // Without a server a profile names the key by the record's own name,
  // which only the key chosen here can give.
  if (!connected()) {
    std::memset(env.dak_name, 0, sizeof env.dak_name);
    if (env.dak != 0)
      std::strncpy(env.dak_name, keys_.name_of(env.dak).c_str(), sizeof env.dak_name - 1);
  }
  env.cost = static_cast<uint32_t>(std::strtoul(gi_text_of(*cost_.edit(), kCostChars).c_str(), nullptr, 10));
  return 0;
}

void CFCommonWnd::grey_send_check() {
  // An update's OK only writes the catalog entry, whatever the hidden boxes
  // hold: it stays usable.
  if (!connected() || mode_ == kDisplayMode || mode_ == GI_MODE_UPDATE) return;
  const bool send_usable = on(catalog_.get()) && (on(build_.get()) || importName_ != nullptr);
  if (send_usable) {
    send_->Enable();
  } else {
    send_->Disable();
    if (!(build_->isChecked() != 0 && catalog_->isChecked() != 0)) send_->SetChecked(0);
  }
  const ag_summary* ag = gi_cf_general_part(cf_);
  const bool objects = ag != nullptr && ag->header.numobjects != 0;
  const bool something = objects || are_scripts(cf_) || build_->isChecked() == 0 || gi_cf_is_cid(cf_->envelope.cftype);
  set_usable(_okButton(), (on(catalog_.get()) || on(build_.get())) && something);
}

int CFCommonWnd::exists_cb(CO_CTX, void* window) {
  return gi_overwrite_answer(static_cast<CFCommonWnd*>(window), kTitleCatalog, kIdsNoOverwriteRight, kIdsOverwrite);
}

// ---- events -------------------------------------------------------------------

void CFCommonWnd::EditChange(ControlEvt event) {
  if (mode_ == kDisplayMode) return;
  if (static_cast<unsigned>(event.GetControlID()) != kFileName) importName_ = nullptr;
  grey_send_check();
}

void CFCommonWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CFCommonWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  auto edited = [this](bool accepted) {
    if (!accepted || mode_ == kDisplayMode) return;
    importName_ = nullptr;
    grey_send_check();
  };
  switch (id) {
    case kBuild:
    case kCatalog:
    case kSend: grey_send_check(); return;
    case kCompression: {
      CompressionWnd dialog(this, &cf_->envelope.compress_state, &cf_->envelope.compression, mode_);
      dialog.Show(0);
      edited(dialog.GetResult() == static_cast<int>(kPccOk));
      return;
    }
    case kParameters: {
      InstallTokensWnd dialog(this, cf_, mode_);
      dialog.Show(0);
      edited(dialog.GetResult() == static_cast<int>(kPccOk));
      return;
    }
    case kFiles: edited(get_files()); return;
    case kOptions: edited(get_options()); return;
    case kProducts: products(); return;
    case kProfile: write_profile(); return;
    case kPccOk:
      if (!ok()) return;
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

void CFCommonWnd::products() {
  {
    ProductsListWnd dialog(this, cf_, mode_);
    dialog.Show(0);
  }
  if (!gi_text_of(*cost_.edit(), kCostChars).empty() && !autoCost_) return;
  uc_assign_cost(tws, cf_);
  cost_.edit()->SetText(std::to_string(cf_->envelope.cost).c_str());
  autoCost_ = true;
}

bool CFCommonWnd::choose_local(unsigned title, char* name, bool focus_on_decline) {
  LocalFilename checker;
  FindFileWnd dialog(this, 0, title, kTitleCatalog, nullptr, &checker);
  dialog.Show(0);
  if (dialog.Result() != kPccOk) return false;
  if (const uint32_t refused = checker.GetFileName(name); refused != 0) {
    MoraErrorBox(this, kTitleCatalog, refused);
    return false;
  }
  if (checker.FileExists() == 0) return true;
  if (co_write_perm(tws, name) != 0) {
    MoraErrorBox(this, kTitleCatalog, kIdsNoWritePermission);
    return false;
  }
  if (ask(this, kIdsOverwrite)) return true;
  if (focus_on_decline) fileName_.SetFocus();
  return false;
}

void CFCommonWnd::write_profile() {
  UI_TRACE("CFCommonWnd::write_profile");
  if (get_cf_data() != 0) return;
  char name[FILENAME_CHARS] = {};
  if (!choose_local(kIdsCreateProfile, name, false)) return;
  uint16_t rc = 0;
  {
    CFProgress progress(this, kIdsProfileProgress);
    GiHandOffRoad road(tws);
    rc = uc_write_prof(tws, name, cf_, gi_cf_progress_step, 0, 100, 0, connected() ? tws->session_handle : nullptr);
  }
  if (rc == 0) return;
  const unsigned id = bad_rc_uc_readwrite(static_cast<int16_t>(rc));
  MoraErrorBox(this, kTitleCatalog, id == 0 || id == kIdsNotFound ? kIdsProfileFailed : id);
}

// ---- OK -----------------------------------------------------------------------

void CFCommonWnd::focus_for(uint16_t rc) {
  if (rc == kRcEntryExists || rc == kRcReservedToken) component_.SetFocus();
  if (rc == kRcLocalExists) fileName_.SetFocus();
}

bool CFCommonWnd::ok() {
  UI_TRACE("CFCommonWnd::ok");
  if (mode_ == kDisplayMode) return true;
  if (get_cf_data() != 0) return false;
  if (mode_ == GI_MODE_UPDATE) return write_catalog(true);
  const bool catalog = !connected() || on(catalog_.get());
  const bool build = build_counts();
  if (build && !confirm_build()) return false;
  if (!build && connected() && is_cf_data(cf_) && !on(send_.get()) && !ask(this, kIdsNotBuilt)) return false;
  bool send = on(send_.get());
  const char* start = reinterpret_cast<const char*>(tws->start_api_data);
  const bool on_server = std::strncmp(start + RB_ON_SERVER, start + RB_ON_TARGET, 64) == 0;
  if (catalog && send && !build && importName_ != nullptr && on_server &&
      std::strncmp(importName_, cf_->envelope.local_name, sizeof cf_->envelope.local_name) == 0)
    send = false;
  if (build && !send && !build_local()) return false;
  if (build && catalog && send) return build_at_server();
  if (!build && catalog && send) return importName_ == nullptr || copy_import();
  if (catalog && !send) return write_catalog(false);
  return true;
}

// A hidden box keeps and counts its state.
bool CFCommonWnd::build_counts() { return usable(build_.get()) && build_->isChecked() != 0; }

bool CFCommonWnd::confirm_build() {
  if (mode_ == GI_MODE_ANOTHER && std::strncmp(cf_->envelope.local_name, openingName_, sizeof openingName_) == 0 &&
      !ask(this, kIdsNameUnchanged)) {
    fileName_.SetFocus();
    return false;
  }
  if (cf_->envelope.compress_state != 0) {
    if (!ask(this, kIdsNotCompressed)) return false;
    cf_->envelope.compress_state = 0;
  }
  return true;
}

bool CFCommonWnd::build_local() {
  char name[FILENAME_CHARS] = {};
  if (!choose_local(kIdsCreateLocal, name, true)) return false;
  if (gi_cf_capture(this, cf_) != 0) return false;
  LogCallbackDlg messages(this, kIdsWriteErrors, 0, nullptr);
  uint16_t rc = 0;
  {
    CFProgress progress(this, kIdsBuildProgress);
    GiHandOffRoad road(tws);
    rc = uc_write_local(tws, tws->session_handle, name, cf_, gi_cf_progress_step, 0, 100);
  }
  const bool shown = show_messages(messages, rc);
  if (rc == 0) return true;
  if (!shown) MoraErrorBox(this, kTitleCatalog, uc_readwrite_message(rc, kIdsLocalFailed));
  focus_for(rc);
  return false;
}

bool CFCommonWnd::copy_import() {
  uint16_t rc = 0;
  {
    CFProgress progress(this, kIdsBuildProgress);
    GiHandOffRoad road(tws);
    rc = uc_put_cf(tws, UC_ADD_ENTRY, connected() ? 0 : 1, tws->session_handle, importName_,
                   &cf_->envelope.global_name, gi_cf_progress_step, 0, 100, exists_cb, this);
  }
  if (rc == 0) return true;
  // exists_cb has told the user why nothing was copied.
  if (rc != UC_RC_FILE_EXISTS) MoraErrorBox(this, kTitleCatalog, uc_readwrite_message(rc, kIdsCopyFailed));
  focus_for(rc);
  return false;
}

bool CFCommonWnd::write_catalog(bool update) {
  auto entry = std::make_unique<cat_entry>();
  uc_map_cf_cat(tws, entry.get(), &cf_->envelope.global_name, 1);
  // The map leaves the key out: the entry takes the dialog's, as a build's
  // catalogue does.
  entry->dak_mask = cf_->envelope.dak;
  if (!update && !connected() && importName_ != nullptr) {
    char* local = entry->local_names[gi_get_filesys(tws)];
    std::memset(local, 0, sizeof entry->local_names[0]);
    std::strncpy(local, importName_, sizeof entry->local_names[0] - 1);
  }
  const short rc = update ? rbapi_update_cat(entry.get(), this, kTitleCatalog, 0)
                          : rbapi_write_cat(entry.get(), this, kTitleCatalog, 0);
  if (rc == 0) return true;
  const auto code = static_cast<uint16_t>(rc);
  MoraErrorBox(this, kTitleCatalog, code == kRcEntryExists ? kIdsEntryExists : bad_rc_get_IDS(rc, kIdsCatalogFailed));
  focus_for(code);
  return false;
}

bool CFCommonWnd::build_at_server() {
  if (gi_cf_capture(this, cf_) != 0) return false;
  LogCallbackDlg messages(this, kIdsWriteErrors, 0, nullptr);
  uint16_t rc = 0;
  {
    CFProgress progress(this, kIdsBuildProgress);
    GiHandOffRoad road(tws);
    rc = uc_write_cf(tws, UC_ADD_ENTRY, tws->session_handle, cf_, gi_cf_progress_step, 0, 100, exists_cb, this);
  }
  const bool shown = show_messages(messages, rc);
  if (rc == 0) return true;
  if (!shown && rc != UC_RC_FILE_EXISTS) MoraErrorBox(this, kTitleCatalog, uc_readwrite_message(rc, kIdsServerFailed));
  focus_for(rc);
  return false;
}
