// The compression dialog (mrxgipcm.h).
#include "ui/cmdialogs/mrxgipcm.h"

#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "ui/common/morabox.h"
#include "ui/common/moraent.h"
#include "ui/framework/gi_tws.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned kOk = 4001, kEditTitle = 3040, kDisplayTitle = 3041, kCatalogTitle = 3115;
constexpr unsigned kNameChars = 12, kParmsChars = 27;
constexpr uint16_t kNoCcsid = 0xFFFF;
// The algorithm names the user typed lately, which the catalog window keeps.
constexpr int kAlgorithmNames = 1;
constexpr const char* kNoName = "The user compression algorithm name is not specified.";

HELP_TABLE_ENTRY kEditHelp[] = {{4254, 121}, {4255, 122}, {4256, 123}, {4287, 123}, {4065, 6088},
                                {4257, 124}, {4001, 75},  {2, 76},     {4008, 3040}};
HELP_TABLE_ENTRY kDisplayHelp[] = {{4254, 126}, {4255, 127}, {4256, 128}, {4287, 128},
                                   {4065, 128}, {4257, 129}, {4001, 75},  {4008, 3041}};

bool user_defined(const dc_compress& c) { return c.kind == DC_COMP_NAMED && !co_is_qlonlzw(&c); }

unsigned chosen(const dc_compress& c) {
  if (c.kind == DC_COMP_SCB) return CompressionWnd::kSna;
  return user_defined(c) ? CompressionWnd::kUser : CompressionWnd::kLzw;
}

}  // namespace

CompressionWnd::CompressionWnd(Window* parent, uint8_t* compressed, dc_compress* compression, DialogMode mode)
    : MoraDlg(parent, kDialogId, mode == kDisplayMode ? kDisplayTitle : kEditTitle, 0,
              mode == kDisplayMode ? std::size(kDisplayHelp) : std::size(kEditHelp),
              mode == kDisplayMode ? kDisplayHelp : kEditHelp,
              mode == kDisplayMode ? kButtonOk | kButtonHelp : kButtonOk | kButtonCancel | kButtonHelp, 0),
      lzw_(this, ResID(kLzw)),
      sna_(this, ResID(kSna)),
      user_(this, ResID(kUser)),
      name_(this, kName, tws->name_suggest[kAlgorithmNames], mode, kFieldAnyText),
      parmsLabel_(this, ResID(kParmsLabel)),
      parms_(this, ResID(kParms), mode),
      compressed_(this, ResID(kCompressed)),
      flag_(compressed),
      record_(compression),
      mode_(mode) {
  UI_TRACE("CompressionWnd constructor");
  lzw_.SetText("&LZW");
  sna_.SetText("&SNA");
  user_.SetText("&User defined");
  parmsLabel_.SetText("Parameters");
  compressed_.SetText("&Already compressed");
  _build();
  parms_.SetTextLimit(kParmsChars);
  name_.SetTextLimit(kNameChars);
  if (user_defined(*record_)) {
    name_.SetText(std::string(co::bytes::field_get(record_->name, sizeof record_->name)).c_str());
    parms_.SetText(std::string(co::bytes::field_get(record_->parms, sizeof record_->parms)).c_str());
  }
  select(chosen(*record_));
  compressed_.SetChecked(*flag_ == 1 ? 1 : 0);
  if (mode_ == kDisplayMode) {
    for (Button* b : {static_cast<Button*>(&lzw_), static_cast<Button*>(&sna_), static_cast<Button*>(&user_),
                      static_cast<Button*>(&compressed_)})
      b->Disable();
    _setFocusControl(_okButton());
  } else {
    _setFocusControl(&lzw_);
  }
  for (Control* c : std::initializer_list<Control*>{&lzw_, &sna_, &user_, &name_, &parms_, &compressed_})
    c->_setEnterButton(_okButton());
}

CompressionWnd::~CompressionWnd() { UI_TRACE("CompressionWnd destructor"); }

void CompressionWnd::_build() {
  UI_TRACE("CompressionWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  lzw_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(0), none);
  sna_._setPositionAndStyle(g, 2, 3, 1, 1, ResID(0), none);
  user_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(0), none);
  name_._setPositionAndStyle(g, 3, 4, 2, 1, ResID(0), none);
  parmsLabel_._setPositionAndStyle(g, 3, 5, 2, 1, ResID(0), none);
  parms_._setPositionAndStyle(g, 3, 6, 2, 1, ResID(0), none);
  compressed_._setPositionAndStyle(g, 2, 8, 1, 1, ResID(0), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (RadioButton* b : {&lzw_, &sna_, &user_}) {
    b->_migrate(canvas, at, 1);
    // The dialog keeps the three together itself.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  name_._migrate(canvas, at);
  parmsLabel_._migrate(canvas, at);
  parms_._migrate(canvas, at);
  compressed_._migrate(canvas, at, 1);
  _tidyUp();
}

void CompressionWnd::select(unsigned id) {
  for (RadioButton* b : {&lzw_, &sna_, &user_}) b->SetState(static_cast<unsigned>(b->GetID()) == id ? 1 : 0);
  for (Control* c : std::initializer_list<Control*>{&name_, &parmsLabel_, &parms_})
    if (id == kUser)
      c->Enable();
    else
      c->Disable();
}

bool CompressionWnd::write() {
  char name[kNameChars + 1] = {}, parms[kParmsChars + 1] = {};
  name_.GetText(name, sizeof name);
  if (user_.GetState() == 1 && name[0] == '\0') {
    MoraErrorBox(this, kCatalogTitle, kNoName, 0);
    name_.SetFocus();
    return false;
  }
  *record_ = dc_compress{};
  if (user_.GetState() == 1) {
    parms_.GetText(parms, sizeof parms);
    record_->kind = DC_COMP_NAMED;
    std::memcpy(record_->name, name, std::strlen(name));
    std::memcpy(record_->parms, parms, std::strlen(parms));
    record_->ccsid = co_get_ccsid(tws);
  } else if (sna_.GetState() == 1) {
    record_->kind = DC_COMP_SCB;
  } else {
    record_->kind = DC_COMP_NAMED;
    std::memcpy(record_->name, DC_QLONLZW, std::strlen(DC_QLONLZW));
    record_->ccsid = kNoCcsid;
  }
  *flag_ = compressed_.isChecked() == 1 ? 1 : 0;
  return true;
}

void CompressionWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CompressionWnd::ButtonClick");
  const unsigned id = event.GetControlID();
  if (id == kLzw || id == kSna || id == kUser) {
    if (mode_ != kDisplayMode) select(id);
    return;
  }
  if (id == kOk && mode_ != kDisplayMode && !write()) return;
  MoraDlg::ButtonClick(event);
}
