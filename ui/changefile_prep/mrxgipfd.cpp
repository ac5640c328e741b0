// The defaults of new objects and the object list's format (see the header).
#include "ui/changefile_prep/mrxgipfd.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/msg/gui.h"
#include "mora/uc/uc_ag.h"
#include "ui/changefile_prep/mrxgipat.h"
#include "ui/common/gi_cfg.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

namespace {

constexpr size_t kNameLen = 256;
constexpr unsigned kIdsRemoteDefaults = 3701;

// The byte offsets at which the characters of `name` start, and its end.
std::vector<size_t> char_starts(const char* name) {
  std::vector<size_t> starts;
  const size_t length = std::strlen(name);
  for (size_t at = 0; at < length;) {
    starts.push_back(at);
    // A byte that starts no character of the locale counts as one.
    const uint16_t n = co_mblen(tws, name + at);
    at += n == 0 || n == 0xFFFF ? 1 : std::min<size_t>(n, length - at);
  }
  starts.push_back(length);
  return starts;
}

void copy_name(char* out, const char* name, size_t bytes) {
  std::memset(out, 0, kNameLen);
  std::memcpy(out, name, std::min(bytes, kNameLen - 1));
}

}  // namespace

void subst_paths(const gi_moh_paths* pair, const char* source, char* out) {
  const size_t n = std::strlen(pair->source), source_len = std::strlen(source);
  const size_t replacement_len = std::strlen(pair->replacement);
  const bool matches = n == 0 || std::strncmp(source, pair->source, n) == 0;
  if (matches && source_len >= n && replacement_len + source_len - n < kNameLen) {
    std::memset(out, 0, kNameLen);
    std::memcpy(out, pair->replacement, replacement_len);
    std::memcpy(out + replacement_len, source + n, source_len - n);
    return;
  }
  copy_name(out, source, source_len);
}

void find_paths(gi_moh_paths* pair, const char* source, const char* derived) {
  const std::vector<size_t> a = char_starts(source), b = char_starts(derived);
  // Walk both names back one character at a time while the characters agree.
  size_t i = a.size() - 1, j = b.size() - 1;
  while (i > 0 && j > 0) {
    const size_t len_a = a[i] - a[i - 1], len_b = b[j] - b[j - 1];
    if (len_a != len_b || std::memcmp(source + a[i - 1], derived + b[j - 1], len_a) != 0) break;
    --i;
    --j;
  }
  copy_name(pair->source, source, a[i]);
  copy_name(pair->replacement, derived, b[j]);
}

MohDefault::MohDefault() {
  std::memset(paths_, 0, sizeof paths_);
  if (gi_cfg_read(paths_, sizeof paths_, GI_CFG_MOH_DEFAULTS) != 0) std::memset(paths_, 0, sizeof paths_);
  for (gi_moh_paths& pair : paths_) {
    pair.source[kNameLen - 1] = '\0';
    pair.replacement[kNameLen - 1] = '\0';
  }
}

MohDefault::~MohDefault() {
  if (gi_cfg_write(paths_, sizeof paths_, GI_CFG_MOH_DEFAULTS) == 0) return;
  const mrxcv::ResString what(ResID(kIdsRemoteDefaults), 1023);
  co_log2(tws, KVXGI025E, nullptr, CO_MSG_LOG, nullptr, "%s", what.Addr());
}

uint16_t MohDefault::SetDefault(ag_moh_info* header) {
  if (const uint16_t rc = gi_ag_capture_attr(header, 1); rc != 0) return rc;
  if ((header->objtype & UC_OT_REMOTE) == 0) return 0;
  subst_paths(&paths_[0], header->source_name, header->remote_source);
  subst_paths(&paths_[1], header->source_name, header->target_name);
  return 0;
}

void MohDefault::MohAccepted(const ag_moh_info* header) {
  if ((header->objtype & UC_OT_REMOTE) == 0) return;
  find_paths(&paths_[0], header->source_name, header->remote_source);
  find_paths(&paths_[1], header->source_name, header->target_name);
}

moh_fmt_flags gi_read_moh_format() {
  std::byte record[sizeof(moh_fmt_flags)]{};
  moh_fmt_flags flags{};
  if (gi_cfg_read(record, sizeof record, GI_CFG_MOH_FORMAT) != 0) return flags;
  uint32_t* fields[] = {&flags.show_size,    &flags.show_owner,   &flags.show_group,    &flags.show_general,
                        &flags.show_unix,    &flags.show_netware, &flags.show_expansion};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = co::bytes::load32le(record + 4 * i);
  return flags;
}

short gi_write_moh_format(const moh_fmt_flags& flags) {
  std::byte record[sizeof(moh_fmt_flags)]{};
  const uint32_t fields[] = {flags.show_size, flags.show_owner,   flags.show_group,    flags.show_general,
                             flags.show_unix, flags.show_netware, flags.show_expansion};
  for (size_t i = 0; i < std::size(fields); ++i) co::bytes::store32le(record + 4 * i, fields[i]);
  return gi_cfg_write(record, sizeof record, GI_CFG_MOH_FORMAT);
}

// ---- MicroObjectFormat ----

namespace {

constexpr unsigned short kFormatButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
HELP_TABLE_ENTRY g_format_help[] = {{5125, 2825}, {5126, 2825}, {5127, 2825}, {5128, 2825}, {5129, 2825},
                                    {5130, 2825}, {5124, 2826}, {4001, 75},   {2, 76},      {4008, 3727}};

}  // namespace

MicroObjectFormat::MicroObjectFormat(Window* parent, moh_fmt_flags* flags, unsigned short cftype, DialogMode mode)
    : MoraDlg(parent, 1200, 3727, 0, static_cast<unsigned short>(std::size(g_format_help)), g_format_help,
              kFormatButtons, 0),
      flags_(flags),
      cftype_(cftype),
      mode_(mode),
      intro_(this, 4022),
      general_(this, 4023),
      action_(this, 4024),
      source_(this, 4025),
      attributes_(this, 4026),
      size_(this, 5125),
      owner_(this, 5126),
      group_(this, 5127),
      generalAttrs_(this, 5128),
      unixAttrs_(this, 5129),
      netware_(this, 5130),
      expansion_(this, 5124) {
  UI_TRACE("MicroObjectFormat constructor");
  _build();
  const std::pair<CheckBox*, uint32_t> boxes[] = {
      {&size_, flags_->show_size},       {&owner_, flags_->show_owner},     {&group_, flags_->show_group},
      {&generalAttrs_, flags_->show_general}, {&unixAttrs_, flags_->show_unix}, {&netware_, flags_->show_netware},
      {&expansion_, flags_->show_expansion}};
  for (const auto& [box, flag] : boxes) box->SetChecked(flag != 0 ? 1 : 0);
  if (cftype_ != GI_CF_TYPE_GEN)
    for (CheckBox* b : {&size_, &owner_, &group_, &generalAttrs_, &unixAttrs_, &netware_}) b->Disable();
  if (mode_ != kDisplayMode) expansion_.Disable();
  _setFocusControl(&size_);
}

MicroObjectFormat::~MicroObjectFormat() { UI_TRACE("MicroObjectFormat destructor"); }

void MicroObjectFormat::_build() {
  UI_TRACE("MicroObjectFormat::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  intro_._setPositionAndStyle(g, 2, 2, 4, 1, ResID(6354), none);
  general_._setPositionAndStyle(g, 3, 4, 3, 1, ResID(6355), none);
  action_._setPositionAndStyle(g, 5, 5, 2, 1, ResID(6356), none);
  source_._setPositionAndStyle(g, 5, 6, 2, 1, ResID(6357), none);
  attributes_._setPositionAndStyle(g, 3, 11, 3, 1, ResID(6358), none);
  const std::pair<CheckBox*, int> boxes[] = {{&size_, 7},          {&owner_, 8},     {&group_, 9},
                                             {&generalAttrs_, 12}, {&unixAttrs_, 13}, {&netware_, 14},
                                             {&expansion_, 15}};
  for (const auto& [box, row] : boxes) box->_setPositionAndStyle(g, 4, row, 2, 1, ResID(box->GetID()), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(6, cell.width).setColumnWidth(5, cell.width, true).setRowHeight(16, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&intro_, &general_, &action_, &source_, &attributes_}) t->_migrate(canvas, at);
  for (const auto& [box, row] : boxes) box->_migrate(canvas, at, 1);
  _tidyUp();
}

void MicroObjectFormat::ButtonClick(ControlEvt event) {
  UI_TRACE("MicroObjectFormat::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) == 4001) {
    if (cftype_ == GI_CF_TYPE_GEN) {
      const std::pair<CheckBox*, uint32_t*> boxes[] = {
          {&size_, &flags_->show_size},         {&owner_, &flags_->show_owner},
          {&group_, &flags_->show_group},       {&generalAttrs_, &flags_->show_general},
          {&unixAttrs_, &flags_->show_unix},    {&netware_, &flags_->show_netware}};
      for (const auto& [box, flag] : boxes) *flag = box->isChecked() != 0 ? 1 : 0;
    }
    if (mode_ == kDisplayMode) flags_->show_expansion = expansion_.isChecked() != 0 ? 1 : 0;
  }
  MoraDlg::ButtonClick(event);
}
