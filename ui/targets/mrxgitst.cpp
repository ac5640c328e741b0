// The target status dialog (mrxgitst.h).
#include "ui/targets/mrxgitst.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_grpmem.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/listwindows/moralst.h"
#include "ui/common/mrxcvcnr.h"

using mrxcv::ResString;

namespace {

constexpr unsigned short kTstDialogId = 1072, kTstTitle = 3545;
constexpr unsigned kListId = 4000;
constexpr unsigned kIdsCatalogTitle = 3115, kIdsListCut = 3504, kIdsNoStatus = 3548, kIdsNoTarget = 3478,
                   kTstIdsNoGroup = 3479, kIdsGroupGone = 3521;
constexpr unsigned kIdsActive = 3685, kIdsAvailable = 3686, kIdsNotAvailable = 3687, kIdsHeld = 3688,
                   kTstIdsUnknown = 3689;
constexpr unsigned kTstColumnTitles[] = {3550, 3549, 3690};
constexpr uint16_t kDbStatus = 16;
constexpr uint8_t kUiTarget = 0x01, kTstGroup = 0x40;
constexpr uint8_t kHeld = 0x08, kTstStateMask = 0x07;

// The connection-state record: the target's name, its state byte.
struct target_status {
  char name[64];
  uint8_t state;
};
static_assert(sizeof(target_status) == 65);

HELP_TABLE_ENTRY kTstHelp[] = {{4000, 570}, {5121, 571}, {5122, 572}, {4001, 75}, {4008, 3545}};

unsigned state_text(uint8_t state) {
  switch (state & kTstStateMask) {
    case 1: return kIdsActive;
    case 2: return kIdsAvailable;
    case 4: return kIdsNotAvailable;
    default:
      return kTstIdsUnknown;
  }
}

std::string_view name_of(const char* field) { return co::bytes::field_get(field, 64); }

}  // namespace

TargetStatusWnd::TargetStatusWnd(ListWnd* parent, unsigned int title_id)
    : MoraDlg(parent, kTstDialogId, kTstTitle, 0, static_cast<unsigned short>(std::size(kTstHelp)), kTstHelp,
              MoraDlg::kButtonOk | MoraDlg::kButtonHelp, 0),
      TitledContentsList(2 * (tws->max_targets != 0 ? tws->max_targets : 1), 0, 3, 0, 65, 15, 6),
      list_(this, ResID(kListId)),
      parent_(parent),
      titleId_(title_id) {
  constexpr const char* kFn = "TargetStatusWnd constructor";
  UI_TRACE(kFn);
  _build();
  targets_ = std::make_unique<TargetSequence>(101, 100);
  list_.SetContents(this);
  {
    ColumnTitleBar bar(this, nullptr, list_.GetContainer(), 3);
    bar.SetVariableCol(0);
    for (int c = 0; c < 3; ++c) {
      bar.SetColumnTitle(c, kTstColumnTitles[c]);
      bar.SetColumnWidth(c, static_cast<unsigned>(ColWidth(c)));
    }
  }
  rb_filter_tg filter{};
  filter.name[0] = '*';
  if (auto* own = static_cast<rb_filter_tg*>(parent != nullptr ? parent->GetWindowData() : nullptr)) filter = *own;
  // A filter of groups lists no member: every target then.
  if ((filter.type_mask & kTstGroup) != 0) {
    filter.type_mask = 0;
    std::memset(filter.name, 0, sizeof filter.name);
    filter.name[0] = '*';
    filter.os = 0;
  }
  const short rc = rbapi_get_targets(targets_.get(), &count_, &filter, DB_TRG, parent_, titleId_);
  if (rc == static_cast<short>(gi_rb::kSmallList)) {
    WarnConstruction(titleId_, kIdsListCut);
  } else if (rc != 0) {
    ErrConstruction(rc, titleId_, bad_rc_target_db(rc, kIdsNoStatus, 0, 0));
    return;
  }
  shown_.assign(targets_->count_item(), 0);
  if ((gi_rights() & RB_AUTH_TARGET_ADMIN) != 0) {
    hold_->Disable();
    release_->Disable();
  } else {
    hold_->Hide();
    release_->Hide();
  }
}

TargetStatusWnd::~TargetStatusWnd() {
  UI_TRACE("TargetStatusWnd destructor");
  // The list box goes before this rows source does.
  list_.SetContents(nullptr);
  SetOwnerList(nullptr);
}

void TargetStatusWnd::_build() {
  UI_TRACE("TargetStatusWnd::_build");
  list_._setPositionAndStyle(_clientCanvas, 2, 2, 1, 1, ResID(kListId), PlatformStyle{});
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{420, 260});
  hold_ = _addPushButton(ResID(kHoldId), 1, 0);
  release_ = _addPushButton(ResID(kReleaseId), 2, 0);
  corbel::Canvas* canvas = _sizeClient();
  list_._migrate(canvas, _getOffset());
  _tidyUp();
}

uint16_t TargetStatusWnd::readState(TRG_GRP_INFO& row) {
  target_status status{};
  std::memcpy(status.name, row.name, sizeof status.name);
  const auto rc = static_cast<uint16_t>(
      rbapi_get_entry(kDbStatus, sizeof status, 1, 0, 0, &status, parent_, titleId_));
  if (rc == 0) row.status = status.state;
  return rc;
}

void TargetStatusWnd::add_target(const char* name) {
  constexpr const char* kFn = "TargetStatusWnd::add_target";
  UI_TRACE(kFn);
  for (unsigned i = 0; i < targets_->count_item(); ++i) {
    TRG_GRP_INFO& row = *targets_->at(i);
    if (shown_[i] != 0 || name_of(row.name) != name_of(name)) continue;
    if (const uint16_t rc = readState(row); rc != 0) {
      ErrConstruction(static_cast<int16_t>(rc), titleId_, bad_rc_target_db(static_cast<int16_t>(rc), kIdsNoTarget, 0, 0));
      return;
    }
    shown_[i] = 1;
    return;
  }
  UI_TRC(3, kFn, "could not find target : '%.64s'", name);
}

// The members of a group record (`database` 6 or 31), each shown as a
// target.
void TargetStatusWnd::addMembers(int32_t database, const char* name) {
  const bool dynamic = database == DB_DTG;
  const size_t length = dynamic ? sizeof(DB_DYN_TARGET_GROUP) : sizeof(DB_TARGET_GROUP);
  std::vector<uint8_t> record(length, 0);
  std::strncpy(reinterpret_cast<char*>(record.data()), name, 63);
  const short rc = rbapi_get_entry(static_cast<unsigned short>(database), static_cast<unsigned short>(length), 1, 0, 0,
                                   record.data(), parent_, titleId_);
  if (rc != 0) {
    ErrConstruction(rc, titleId_, bad_rc_target_db(rc, kTstIdsNoGroup, 0, kIdsGroupGone));
    return;
  }
  std::vector<std::string> members;
  if (!group_member_names(static_cast<uint16_t>(database), record.data(), record.size(), members)) {
    const int16_t bad = gi_rb::corrupt("the group record", "more members than the record holds");
    ErrConstruction(bad, titleId_, bad_rc_target_db(bad, kTstIdsNoGroup, 0, kIdsGroupGone));
    return;
  }
  for (const std::string& member : members) add_target(member.c_str());
}

void TargetStatusWnd::add_group(const char* name) {
  UI_TRACE("TargetStatusWnd::add_group");
  addMembers(DB_TG, name);
}

void TargetStatusWnd::add_dyn_group(const char* name) {
  UI_TRACE("TargetStatusWnd::add_dyn_group");
  addMembers(DB_DTG, name);
}

void TargetStatusWnd::fill_list() {
  UI_TRACE("TargetStatusWnd::fill_list");
  DisableUpdates();
  for (unsigned i = 0; i < targets_->count_item(); ++i)
    if (shown_[i] != 0) AddItem(targets_->at(i));
  EnableUpdates();
  list_.Show(0);
}

void TargetStatusWnd::refresh_list() {
  UI_TRACE("TargetStatusWnd::refresh_list");
  for (unsigned i = 0; i < targets_->count_item(); ++i)
    if (shown_[i] != 0) readState(*targets_->at(i));
  UpdateList();
}

void TargetStatusWnd::QueryItemText(TextOut& out, void* item, int column) {
  const auto& row = *static_cast<TRG_GRP_INFO*>(item);
  out.clear();
  switch (column) {
    case 0: out.put(co::bytes::field_get(row.name)); break;
    case 1: out.put(utf8_head(ResString(ResID(state_text(row.status)), 15).Addr(), 15)); break;
    case 2:
      if ((row.status & kHeld) != 0) out.put(utf8_head(ResString(ResID(kIdsHeld), 6).Addr(), 6));
      break;
    default: break;
  }
}

void TargetStatusWnd::ColListBoxSel(void*, int) {
  UI_TRACE("TargetStatusWnd::ColListBoxSel");
  bool any_held = false, any_free = false;
  for (void* p = GetFirstSelected(); p != nullptr; p = GetNextSelected(p)) {
    const auto& row = *static_cast<TRG_GRP_INFO*>(p);
    if ((row.type & kUiTarget) != 0) continue;
    ((row.status & kHeld) != 0 ? any_held : any_free) = true;
  }
  any_held ? release_->Enable() : release_->Disable();
  any_free ? hold_->Enable() : hold_->Disable();
}

void TargetStatusWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("TargetStatusWnd::ButtonClick");
  const unsigned id = event.GetControlID();
  if (id != kHoldId && id != kReleaseId) {
    MoraDlg::ButtonClick(event);
    return;
  }
  // What came of each shows in the states read afterwards.
  for (void* p = GetFirstSelected(); p != nullptr; p = GetNextSelected(p)) {
    auto& row = *static_cast<TRG_GRP_INFO*>(p);
    if ((row.type & kUiTarget) == 0) rbapi_hld_rel(row.name, id == kHoldId ? 1 : 0, this, titleId_);
  }
  hold_->Disable();
  release_->Disable();
  while (void* p = GetFirstSelected()) DeSelectItem(p);
  refresh_list();
}

void show_own_target_status(ListWnd* catalog) {
  UI_TRACE("show_own_target_status");
  TargetStatusWnd dialog(catalog, kIdsCatalogTitle);
  char own[65] = {};
  std::memcpy(own, tws->start_api_data + RB_ON_TARGET, 64);
  dialog.add_target(own);
  dialog.fill_list();
  dialog.Show(0);
}
