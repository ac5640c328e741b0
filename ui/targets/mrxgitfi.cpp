// The target include filter (mrxgitfi.h).
#include "ui/targets/mrxgitfi.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_akey.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/moralist.h"
#include "ui/listwindows/moralst.h"
#include "ui/targets/mrxgitlt.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

// Turns a stored target filter into dialog choices and back again. filter_preset builds a
// TargetFilterForm from the record and the caller's limits, filter_click and filter_use_keys
// change it by the rules between the boxes, and filter_accept checks it and writes the record.
// TargetsFiltersWnd keeps the form in form_: a click on a choice runs readForm, applies its rule,
// then runs showForm and grey_check. Checks and texts are read back from the controls each time,
// while the enabled and shown flags live only in the form. The dialog's own OK handling runs only
// when filter_accept returns no message.
constexpr unsigned kTfiTitle = 3104, kHelpId = 5001, kMessageTitle = 3113;
constexpr unsigned kAkTitle = 7071, kAkFailed = 7075, kNoneKey = 7092, kNoKeys = 7721, kTfiBadMask = 7305,
                   kNoServer = 7600, kNotServer = 7608, kNoFilter = 3135;
constexpr unsigned kTfiOk = 4001;
// The rule editor: its title, and the refusal of a rule that fills the filter.
constexpr unsigned kRulesEditorTitle = 3784, kRulesTitle = 7722, kRulesTooLong = 7733;
constexpr size_t kFieldChars = 63;

// Control ids.
enum Id : unsigned {
  kTfiName = 5350,
  kTfiMaskLabel = 4499,
  kMaskInclude = 4474,
  kMaskExclude = 4475,
  kTfiServerLabel = 5362,
  kServerField = 5352,
  kTfiTarget = 5396,
  kAllTypes = 5360,
  kTfiClient = 5354,
  kTfiMobile = 6100,
  kTfiServer = 4125,
  kTfiSingle = 5353,
  kTfiUiOnly = 5358,
  kTfiGroup = 5397,
  kModeLabel = 4026,
  kAllModes = 5359,
  kTfiPush = 5356,
  kTfiPull = 5357,
  kFocal = 4379,
  kManager = 5398,
  kAllOs = 5150,
  kSelectedOs = 5151,
  kOsList = 4335,
  kUseKeys = 4500,
  kKeysInclude = 4482,
  kKeysExclude = 4483,
  kKeysList = 4484,
  kUseRules = 4502,
  kDefine = 4473
};

// The boxes' control ids and cells, in the form's order.
struct BoxCell {
  unsigned id;
  int column, row, span;
};
// One index serves this table, boxes_ and form_.box, so a row moved here without its FilterBox
// value would tie a control to another box's state.
constexpr BoxCell kBoxCells[kFilterBoxes] = {
    {kTfiTarget, 3, 12, 2}, {kAllTypes, 5, 13, 2},  {kTfiClient, 5, 14, 2}, {kTfiMobile, 5, 15, 2},
    {kTfiServer, 5, 16, 2}, {kTfiSingle, 5, 17, 2}, {kTfiUiOnly, 5, 18, 2}, {kTfiGroup, 3, 19, 2},
    {kAllModes, 7, 13, 1},  {kTfiPush, 7, 14, 1},   {kTfiPull, 7, 15, 1},   {kFocal, 7, 16, 1},
    {kManager, 7, 17, 1},
};

HELP_TABLE_ENTRY kHelpNormal[] = {
    {5350, 303}, {5351, 302}, {5352, 5802}, {5358, 6081}, {5354, 5803}, {6100, 5806}, {5353, 5804},
    {4125, 5805}, {4379, 6080}, {5356, 6078}, {5357, 6079}, {5398, 5809}, {5360, 5810}, {5359, 5811},
    {5150, 302}, {5151, 302}, {4474, 304}, {4475, 304}, {4482, 305}, {4483, 305}, {4484, 306},
    {4473, 307}, {4502, 594}, {5396, 308}, {5397, 6082}, {4001, 75}, {2, 76}, {4008, 3104},
};
static_assert(std::size(kHelpNormal) == 28);
// A dynamic group's filter: the same without Mobile and Group.
HELP_TABLE_ENTRY kHelpDynamic[] = {
    {5350, 303}, {5351, 302}, {5352, 5802}, {5358, 6081}, {5354, 5803}, {5353, 5804}, {4125, 5805},
    {4379, 6080}, {5356, 6078}, {5357, 6079}, {5398, 5809}, {5360, 5810}, {5359, 5811}, {5150, 302},
    {5151, 302}, {4474, 304}, {4475, 304}, {4482, 305}, {4483, 305}, {4484, 306}, {4473, 307},
    {4502, 594}, {5396, 308}, {4001, 75}, {2, 76}, {4008, 3104},
};
static_assert(std::size(kHelpDynamic) == 26);

// For these callers filter_preset hides the Group box and clears its check; a dynamic group's
// filter loses the box through kDynamicKind instead.
constexpr unsigned kNoGroupCallers[] = {216, 1386, 1043};
constexpr unsigned kDynamicKind = 2;

// Type and mode bits of the record.
constexpr uint8_t kTfiUi = 0x01, kCl = 0x02, kSi = 0x04, kSe = 0x08, kMo = 0x10, kGr = 0x40;
// The five kinds together give 0x1F. The group bit is left out, so every kind plus groups is 0x5F.
constexpr uint8_t kAllTypeBits = kTfiUi | kCl | kSi | kSe | kMo;
constexpr uint8_t kModePull = 0x01, kModePush = 0x02, kModeManager = 0x04, kModeFocal = 0x08;
constexpr uint8_t kTakOn = 0x01, kTakNone = 0x02;

// True when at least one of the bits is set. A test for all of several bits needs an explicit
// comparison, as filter_preset does with kAllTypeBits.
bool tfi_has(uint32_t value, uint32_t bits) { return (value & bits) != 0; }

// The small verbs of the rules.
void release(FilterToggle& t) {
  t.checked = false;
  t.enabled = false;
}
void tfi_enable(TargetFilterForm& f, std::initializer_list<FilterBox> boxes) {
  for (FilterBox b : boxes) f.box[b].enabled = true;
}
void uncheck(TargetFilterForm& f, std::initializer_list<FilterBox> boxes) {
  for (FilterBox b : boxes) f.box[b].checked = false;
}
// The text goes together with the enabled flag, so filter_accept finds an empty name and does not
// look up a server the user can no longer edit.
void clear_server(TargetFilterForm& f) {
  f.server_enabled = false;
  f.server.clear();
}
bool client_or_mobile(const TargetFilterForm& f) { return f.checked(kBoxClient) || f.checked(kBoxMobile); }
bool server_or_single(const TargetFilterForm& f) { return f.checked(kBoxServer) || f.checked(kBoxSingle); }

// UI only without server or single: no focal point or manager, and without
// a client kind no push or pull either.
void release_for_ui_only(TargetFilterForm& f) {
  release(f.box[kBoxFocal]);
  release(f.box[kBoxManager]);
  if (!client_or_mobile(f)) {
    release(f.box[kBoxPush]);
    release(f.box[kBoxPull]);
  }
}

// Checking Target starts from All types with the single kinds cleared but clickable. Unchecking it
// only disables the kinds and leaves their marks; filter_accept reads them into the type only
// under Target, and the next check of Target clears them.
void click_target(TargetFilterForm& f) {
  const std::initializer_list<FilterBox> kinds = {kBoxClient, kBoxMobile, kBoxServer, kBoxSingle, kBoxUiOnly};
  if (f.checked(kBoxTarget)) {
    f.box[kBoxAllTypes] = {true, true, f.box[kBoxAllTypes].shown};
    uncheck(f, kinds);
    tfi_enable(f, kinds);
  } else {
    f.checked(kBoxAllTypes) = false;
    f.box[kBoxAllTypes].enabled = false;
    for (FilterBox b : kinds) f.box[b].enabled = false;
  }
  clear_server(f);
}

// All types and the single kinds exclude each other: checking this box clears the kinds, and
// checking a kind clears this box in the click rules below.
void click_all_types(TargetFilterForm& f) {
  if (f.checked(kBoxAllTypes)) {
    uncheck(f, {kBoxClient, kBoxMobile, kBoxServer, kBoxSingle, kBoxUiOnly});
    clear_server(f);
    tfi_enable(f, {kBoxPush, kBoxPull, kBoxFocal, kBoxManager});
    return;
  }
  // The server field opens here only when client or mobile is chosen and no other kind is.
  // filter_preset uses the same test to decide whether a stored server name is kept.
  if (!client_or_mobile(f) || f.checked(kBoxUiOnly) || server_or_single(f)) {
    clear_server(f);
  } else {
    f.server_enabled = true;
    tfi_enable(f, {kBoxPush, kBoxPull});
  }
  if (server_or_single(f))
    tfi_enable(f, {kBoxPush, kBoxPull, kBoxFocal, kBoxManager});
  else if (f.checked(kBoxUiOnly))
    release_for_ui_only(f);
}

// Client and Mobile share this rule, which looks at the pair and not at the box pressed. With both
// checked, unchecking one still takes the first branch.
void click_client_kind(TargetFilterForm& f, int clients_only) {
  if (client_or_mobile(f)) {
    f.checked(kBoxAllTypes) = false;
    if (clients_only != 0)
      clear_server(f);
    else
      f.server_enabled = true;
    tfi_enable(f, {kBoxPush, kBoxPull});
    if (!server_or_single(f)) {
      release(f.box[kBoxFocal]);
      release(f.box[kBoxManager]);
    }
    return;
  }
  clear_server(f);
  // No client kind is left here. With UI only as the sole remaining kind, push and pull are
  // released; focal point and manager become available again when UI only is not checked.
  if (!f.checked(kBoxUiOnly))
    tfi_enable(f, {kBoxFocal, kBoxManager});
  else if (!server_or_single(f)) {
    release(f.box[kBoxPush]);
    release(f.box[kBoxPull]);
  }
}

// Server and Single mirror each other, so one rule serves both, and the effects of unchecking one
// wait until the other is unchecked too.
void click_server_kind(TargetFilterForm& f, FilterBox pressed) {
  const FilterBox other = pressed == kBoxServer ? kBoxSingle : kBoxServer;
  if (f.checked(pressed)) {
    f.checked(kBoxAllTypes) = false;
    tfi_enable(f, {kBoxPush, kBoxPull, kBoxFocal, kBoxManager});
    if (client_or_mobile(f)) clear_server(f);
    return;
  }
  if (f.checked(kBoxUiOnly) && !f.checked(other)) release_for_ui_only(f);
  // Unchecking the last server kind can leave client or mobile as the only kinds, and then the
  // server field opens again.
  if (client_or_mobile(f) && !f.checked(other) && !f.checked(kBoxUiOnly)) f.server_enabled = true;
}

void click_ui_only(TargetFilterForm& f) {
  if (f.checked(kBoxUiOnly)) {
    f.checked(kBoxAllTypes) = false;
    // A checked Server or Single keeps all four mode boxes usable, so the release happens only
    // without them.
    if (!server_or_single(f)) release_for_ui_only(f);
    if (client_or_mobile(f)) clear_server(f);
    return;
  }
  tfi_enable(f, {kBoxPush, kBoxPull, kBoxManager, kBoxFocal});
  if (client_or_mobile(f) && !server_or_single(f)) f.server_enabled = true;
}

// Checking All modes clears the four single modes but leaves them enabled, so a click on one can
// switch back. Unchecking it enables the modes that fit the kinds: all four for All types, Server
// or Single, and only push and pull for client or mobile alone.
void click_all_modes(TargetFilterForm& f) {
  if (f.checked(kBoxAllModes)) {
    uncheck(f, {kBoxPush, kBoxPull, kBoxFocal, kBoxManager});
  } else if (f.checked(kBoxAllTypes) || server_or_single(f)) {
    tfi_enable(f, {kBoxPull, kBoxPush, kBoxFocal, kBoxManager});
  } else if (client_or_mobile(f)) {
    tfi_enable(f, {kBoxPull, kBoxPush});
  }
}

// std::string::copy writes no terminator. Zeroing the field first and copying at most size - 1
// characters keeps it terminated and cuts longer text.
void put_field(char* field, size_t size, const std::string& text) {
  std::memset(field, 0, size);
  text.copy(field, size - 1);
}

}  // namespace

// Choice i is table row i + 1, as the table's first row is not offered in this dialog. The
// constructor fills the list with the same shift, so a list position is also an index into
// form.os. The caller must keep i below kFilterOsChoices.
uint8_t filter_os_code(size_t i) {
  const choice_item* table = nullptr;
  unsigned short count = 0;
  get_target_os_table(&table, &count);
  return static_cast<uint8_t>(table[i + 1].value);
}

// The order matters: the record is read first, then the caller's limits overwrite what it chose,
// and the rights come after filter_grey. Moving the limits up would let stored bits bring back a
// box that the caller rules out.
TargetFilterForm filter_preset(const rb_filter_tg& filter, const TargetFilterLimits& limits) {
  TargetFilterForm f;
  f.name = std::string(co::bytes::field_get(filter.name, sizeof filter.name));
  f.mask_exclude = filter.name_operator != 0;
  f.mask_enabled = !f.name.empty();
  f.server = std::string(co::bytes::field_get(filter.server, sizeof filter.server));
  // The record's 16-bit TYPE: all its bits are in the low byte.
  const uint8_t type = filter.type_mask;
  const auto disable = [&](std::initializer_list<FilterBox> boxes) {
    for (FilterBox b : boxes) f.box[b].enabled = false;
  };
  // A zero type stands for every target without groups, the same value that filter_accept writes
  // for Target with All types and no Group.
  if (type == 0) {
    f.checked(kBoxTarget) = f.checked(kBoxAllTypes) = true;
    clear_server(f);
  } else {
    if (tfi_has(type, kGr)) {
      f.checked(kBoxGroup) = true;
      // With groups alone Target stays unchecked, so the kinds are disabled just as if the user
      // had unchecked Target.
      if (type == kGr) disable({kBoxAllTypes, kBoxClient, kBoxMobile, kBoxServer, kBoxSingle, kBoxUiOnly});
    }
    // All five kinds show as the single All types box with the kinds left unchecked. A type of
    // 0x5F therefore gives Target, All types and Group.
    if ((type & kAllTypeBits) == kAllTypeBits) {
      f.checked(kBoxTarget) = f.checked(kBoxAllTypes) = true;
      clear_server(f);
    } else {
      // A partial set checks its own boxes, and Target follows from any of them. For example, 0x0A
      // checks Client, Server and Target, and the stored server name is cleared because Server is
      // among the kinds.
      f.checked(kBoxUiOnly) = tfi_has(type, kTfiUi);
      f.checked(kBoxClient) = tfi_has(type, kCl);
      f.checked(kBoxMobile) = tfi_has(type, kMo);
      f.checked(kBoxServer) = tfi_has(type, kSe);
      f.checked(kBoxSingle) = tfi_has(type, kSi);
      f.checked(kBoxTarget) = tfi_has(type, kAllTypeBits);
      if (!client_or_mobile(f) || f.checked(kBoxUiOnly) || server_or_single(f)) clear_server(f);
    }
  }
  if (filter.mode != 0) {
    f.checked(kBoxFocal) = tfi_has(filter.mode, kModeFocal);
    f.checked(kBoxManager) = tfi_has(filter.mode, kModeManager);
    f.checked(kBoxPush) = tfi_has(filter.mode, kModePush);
    f.checked(kBoxPull) = tfi_has(filter.mode, kModePull);
  } else {
    f.checked(kBoxAllModes) = true;
  }
  // Hiding replaces the check but keeps the enabled flag. A hidden box still counts in
  // filter_accept, so the check given here matters.
  const auto hide = [&](FilterBox b, bool checked) { f.box[b] = {checked, f.box[b].enabled, false}; };
  if (limits.mode_limits != 0) hide(kBoxUiOnly, false);
  // Bit 0x02 without bit 0x01 means push only: Push is checked and hidden along with the other
  // mode boxes, and filter_accept repeats this test to store push. With both bits set, only UI
  // only is hidden.
  if (tfi_has(limits.mode_limits, 0x02) && !tfi_has(limits.mode_limits, 0x01)) {
    for (FilterBox b : {kBoxFocal, kBoxManager, kBoxAllModes, kBoxPull}) hide(b, false);
    hide(kBoxPush, true);
    f.mode_label_shown = false;
  }
  // These limits replace the record's kinds: Client and Mobile start checked, Target is checked
  // and locked, and only UI only can be added to them.
  if (limits.clients_only != 0) {
    for (FilterBox b : {kBoxTarget, kBoxClient, kBoxMobile}) f.checked(b) = true;
    uncheck(f, {kBoxAllTypes, kBoxServer, kBoxSingle, kBoxUiOnly});
    disable({kBoxTarget, kBoxAllTypes, kBoxServer, kBoxSingle});
    f.box[kBoxUiOnly].enabled = true;
    clear_server(f);
  }
  if (limits.kind == kDynamicKind) f.box[kBoxGroup] = {false, false, false};
  // A zero os means any system and the masks are not read. Otherwise each code has one bit in two
  // 16-bit words: code 18 is word 1, bit 2.
  f.all_os = filter.os == 0;
  if (!f.all_os)
    for (size_t i = 0; i < kFilterOsChoices; ++i) {
      const uint8_t c = filter_os_code(i);
      f.os[i] = tfi_has(filter.os_mask[c / 16], 1u << (c % 16));
    }
  // The caller test further down can still clear Group after this, so the constructor runs
  // grey_check again once the form is on screen.
  filter_grey(f);
  const uint32_t r = limits.rights;
  // Only the shown flag changes, so a focal point mode in the record keeps its check in the form.
  if (tfi_has(r, RB_AUTH_NO_COMMS)) f.box[kBoxFocal].shown = false;
  if (tfi_has(r, RB_AUTH_BASE_SYSTEM) && tfi_has(r, RB_AUTH_REMOTE_ADMIN)) {
    f.box[kBoxUiOnly].enabled = false;
    if (tfi_has(r, RB_AUTH_OWN_TARGET)) f.box[kBoxPush].shown = f.box[kBoxPull].shown = false;
  }
  if (std::find(std::begin(kNoGroupCallers), std::end(kNoGroupCallers), limits.caller_id) !=
      std::end(kNoGroupCallers))
    hide(kBoxGroup, false);
  // The record has no exclude flag, because filter_accept stores an exclusion as the inverted
  // mask. A filter saved with the first two keys excluded has the mask 0xFFFFFFFC and opens as an
  // include of the other thirty.
  f.keys_exclude = false;
  f.use_keys = filter.tak_flags != 0;
  if (f.use_keys) {
    // Row 0 is the "NONE" choice and has a flag of its own; row k from 1 on is bit k - 1 of
    // tak_mask.
    f.keys[0] = tfi_has(filter.tak_flags, kTakNone);
    for (size_t k = 1; k < kFilterKeyRows; ++k) f.keys[k] = tfi_has(filter.tak_mask, 1u << (k - 1));
  } else {
    f.keys_enabled = false;
  }
  // The first character alone tells whether a rule is in use, and filter_accept clears just that
  // one to switch the rule off.
  f.use_rules = filter.rule[0] != '\0';
  return f;
}

// OK needs Target or Group, and also either all systems or at least one selected system. The
// system choices follow Target or Group, and the list also needs the "selected" radio button.
void filter_grey(TargetFilterForm& f) {
  const bool any = f.checked(kBoxTarget) || f.checked(kBoxGroup);
  const bool os_chosen = std::find(f.os.begin(), f.os.end(), true) != f.os.end();
  f.ok_enabled = any && (f.all_os || os_chosen);
  f.os_radios_enabled = any;
  f.os_list_enabled = any && !f.all_os;
}

// Expects the box's new state to be in the form already, since the rules read the result of the
// click. Ids without a rule change nothing.
void filter_click(TargetFilterForm& f, unsigned id, int clients_only) {
  switch (id) {
    case kTfiTarget:
      click_target(f);
      break;
    case kAllTypes: click_all_types(f); break;
    case kTfiClient:
    case kTfiMobile:
      click_client_kind(f, clients_only);
      break;
    case kTfiServer:
      click_server_kind(f, kBoxServer);
      break;
    case kTfiSingle:
      click_server_kind(f, kBoxSingle);
      break;
    case kTfiUiOnly:
      click_ui_only(f);
      break;
    case kAllModes: click_all_modes(f); break;
    case kManager:
      // Checking Manager pulls Focal point in, and while Manager is checked a click on Focal point
      // is undone. Manager has to be unchecked first.
      if (f.checked(kBoxManager)) f.checked(kBoxFocal) = true;
      f.checked(kBoxAllModes) = false;
      break;
    case kFocal:
      // Manager includes focal point: the one cannot go without the other.
      if (!f.checked(kBoxFocal) && f.checked(kBoxManager)) f.checked(kBoxFocal) = true;
      f.checked(kBoxAllModes) = false;
      break;
    case kTfiPush:
    case kTfiPull:
      // All modes goes off even when the click unchecks the last single mode. With nothing checked
      // filter_accept stores mode 0, which opens as All modes next time.
      f.checked(kBoxAllModes) = false;
      break;
    default: break;
  }
}

// Switching the keys on with nothing selected picks "NONE", so the form does not start in the
// state filter_accept refuses. Switching them off clears the named keys but leaves the mark of row
// 0.
void filter_use_keys(TargetFilterForm& f) {
  f.keys_enabled = f.use_keys;
  if (f.use_keys) {
    if (std::find(f.keys.begin(), f.keys.end(), true) == f.keys.end()) f.keys[0] = true;
  } else {
    std::fill(f.keys.begin() + 1, f.keys.end(), false);
  }
}

// Returns a message id with its box style and focus request; message 0 means accepted. The key
// check comes before any write, while the later refusals return with the fields handled above them
// already stored in the record.
FilterRefusal filter_accept(const TargetFilterForm& f, rb_filter_tg* filter, uint8_t mode_limits,
                            const FilterServerCheck& server_check) {
  if (f.use_keys && std::find(f.keys.begin(), f.keys.end(), true) == f.keys.end()) return {kNoKeys, false, false};
  put_field(filter->name, sizeof filter->name, f.name);
  // A star may stand only at the end: "AB*" and "*" pass, while "A*B" and "A**" are refused
  // because the first star has a character after it.
  if (const size_t star = f.name.find('*'); star != std::string::npos && star + 1 != f.name.size())
    return {kTfiBadMask, false, true};
  if (!f.use_rules) filter->rule[0] = '\0';
  filter->name_operator = f.mask_exclude ? 1 : 0;
  if (f.all_os) {
    filter->os = 0;
  } else {
    filter->os = 1;
    // The bits are added one by one, so the words must start at zero or systems from the previous
    // filter would stay selected. With all systems the words are left alone, as os 0 makes
    // filter_preset ignore them.
    filter->os_mask[0] = filter->os_mask[1] = 0;
    for (size_t i = 0; i < kFilterOsChoices; ++i) {
      if (!f.os[i]) continue;
      const uint8_t c = filter_os_code(i);
      filter->os_mask[c / 16] = static_cast<uint16_t>(filter->os_mask[c / 16] | (1u << (c % 16)));
    }
  }
  filter->tak_mask = 0;
  if (f.use_keys) {
    filter->tak_flags = kTakOn;
    for (size_t k = 1; k < kFilterKeyRows; ++k)
      if (f.keys[k]) filter->tak_mask |= 1u << (k - 1);
    if (f.keys[0]) filter->tak_flags = kTakOn | kTakNone;
    // The inversion comes last, after every chosen bit is in: keys 1 and 2 give 0x3, and excluding
    // them stores 0xFFFFFFFC. The "NONE" flag is not part of the mask and is not inverted.
    if (f.keys_exclude) filter->tak_mask = ~filter->tak_mask;
  } else {
    filter->tak_flags = 0;
  }
  put_field(filter->server, sizeof filter->server, f.server);
  // An empty name skips the lookup. The check comes in as a callback, so this function needs no
  // window and makes no server request itself.
  if (!f.server.empty())
    if (const unsigned refused = server_check(f.server); refused != 0) return {refused, true, false};
  // "Target " alone chooses nothing: a kind or a mode must be checked.
  bool any_box = false;
  for (size_t b = 0; b < kFilterBoxes; ++b) any_box = any_box || (b != kBoxTarget && f.box[b].checked);
  if (!any_box) return {kNoFilter, true, false};
  // Target with Client and Server gives 0x0A, Group alone 0x40, and Target with All types and
  // Group 0x5F. Kinds still marked under an unchecked Target are ignored.
  uint8_t type = f.checked(kBoxGroup) ? kGr : 0;
  if (f.checked(kBoxTarget)) {
    if (f.checked(kBoxUiOnly)) type |= kTfiUi;
    if (f.checked(kBoxClient)) type |= kCl;
    if (f.checked(kBoxMobile)) type |= kMo;
    if (f.checked(kBoxServer)) type |= kSe;
    if (f.checked(kBoxSingle)) type |= kSi;
    // Every target with the groups; every target alone stays 0.
    if (f.checked(kBoxAllTypes) && f.checked(kBoxGroup)) type |= kAllTypeBits;
  }
  filter->type_mask = type;
  filter->show = 0;
  if (tfi_has(mode_limits, 0x02) && !tfi_has(mode_limits, 0x01)) {
    filter->mode = kModePush;
  } else {
    // All modes needs no bit of its own: checking it clears the four single modes, so the result
    // is 0.
    uint8_t mode = 0;
    if (f.checked(kBoxPush)) mode |= kModePush;
    if (f.checked(kBoxPull)) mode |= kModePull;
    if (f.checked(kBoxFocal)) mode |= kModeFocal;
    // Manager stores both bits, 0x0C, so the record keeps the link between the two even apart from
    // the click rules.
    if (f.checked(kBoxManager)) mode |= kModeFocal | kModeManager;
    filter->mode = mode;
  }
  return {};
}

// Switching a rule off clears only its first character, so the rest can still be offered for
// editing. A rule of " ABC" that was switched off comes back as "ABC".
std::string filter_rule_offered(const rb_filter_tg& filter) {
  const char* from = filter.rule[0] != '\0' ? filter.rule : filter.rule + 1;
  return std::string(co::bytes::field_get(from, sizeof filter.rule - static_cast<size_t>(from - filter.rule)));
}

// ---------------------------------------------------------------------------
// TargetsFiltersWnd

TargetsFiltersWnd::TargetsFiltersWnd(Window* parent, rb_filter_tg* filter, unsigned caller_id, char mode_limits,
                                     int clients_only, unsigned kind)
    : MoraDlg(parent, kDialogId, kTfiTitle, kHelpId,
              kind == kDynamicKind ? static_cast<unsigned short>(std::size(kHelpDynamic))
                                   : static_cast<unsigned short>(std::size(kHelpNormal)),
              kind == kDynamicKind ? kHelpDynamic : kHelpNormal, kButtonOk | kButtonCancel | kButtonHelp, 0),
      parent_(parent),
      filter_(filter),
      limits_{caller_id, static_cast<uint8_t>(mode_limits), clients_only, kind, gi_rights()},
      name_(this, ResID(kTfiName), 5, nullptr, 1),
      server_(this, ResID(kServerField), 8, nullptr, 1),
      maskInclude_(this, ResID(kMaskInclude)),
      maskExclude_(this, ResID(kMaskExclude)),
      allOs_(this, ResID(kAllOs)),
      selectedOs_(this, ResID(kSelectedOs)),
      keysInclude_(this, ResID(kKeysInclude)),
      keysExclude_(this, ResID(kKeysExclude)),
      osList_(this, ResID(kOsList)),
      keysList_(this, ResID(kKeysList)),
      useKeys_(this, ResID(kUseKeys)),
      useRules_(this, ResID(kUseRules)),
      define_(this, ResID(kDefine)) {
  constexpr const char* kFn = "TargetsFiltersWnd constructor";
  UI_TRACE(kFn);
  // The boxes must exist before _build, which places and migrates every one of them.
  for (size_t b = 0; b < kFilterBoxes; ++b) boxes_[b] = std::make_unique<CheckBox>(this, ResID(kBoxCells[b].id));
  _build();
  for (MoraEntryField* f : {&name_, &server_})
    static_cast<SingleLineEdit*>(f->GetControl())->SetTextLimit(kFieldChars);
  const choice_item* table = nullptr;
  unsigned short count = 0;
  get_target_os_table(&table, &count);
  for (size_t i = 0; i < kFilterOsChoices; ++i) {
    osList_.AddString(table[i + 1].text, -1);
    // This only traces the stored systems; the list is selected later, by showForm from form_.os.
    if (filter_->os != 0 && tfi_has(filter_->os_mask[table[i + 1].value / 16], 1u << (table[i + 1].value % 16)))
      UI_TRC(2, kFn, "select OS type %d=%s", static_cast<int>(table[i + 1].value), table[i + 1].text);
  }
  // The keys must be loaded before showForm, which can select only rows that exist. grey_check
  // comes after it because showForm sets neither the OK button nor the enabling of the system
  // choices.
  form_ = filter_preset(*filter_, limits_);
  loadKeys();
  showForm();
  grey_check();
  name_.SetFocus();
}

TargetsFiltersWnd::~TargetsFiltersWnd() { UI_TRACE("TargetsFiltersWnd destructor"); }

// Controls are first laid out on the grid canvas, then _sizeClient supplies the canvas they are
// all moved to. A new control therefore needs both a position and a _migrate call here.
void TargetsFiltersWnd::_build() {
  UI_TRACE("TargetsFiltersWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const Label labels[] = {{4022, 6350, 2, 2, 3},
                          {kTfiMaskLabel, kTfiMaskLabel, 2, 4, 4},
                          {kTfiServerLabel, kTfiServerLabel, 2, 8, 3},
                          {4023, 6351, 2, 10, 5},
                          {kModeLabel, 6353, 6, 12, 2},
                          {4024, 6352, 2, 21, 5}};
  for (const Label& l : labels) {
    labels_.push_back(std::make_unique<FixedText>(this, ResID(l.id)));
    labels_.back()->_setPositionAndStyle(g, l.column, l.row, l.span, 1, ResID(l.text), none);
  }
  // These positions refer to the labels table above, so adding or moving a row there means
  // adjusting them. The three labels are kept because their state changes with the form.
  maskLabel_ = labels_[1].get();
  serverLabel_ = labels_[2].get();
  modeLabel_ = labels_[4].get();
  name_._setPositionAndStyle(g, 5, 2, 3, 1, ResID(kTfiName), none);
  server_._setPositionAndStyle(g, 5, 8, 3, 1, ResID(kServerField), none);
  maskInclude_._setPositionAndStyle(g, 3, 5, 3, 1, ResID(kMaskInclude), none);
  maskExclude_._setPositionAndStyle(g, 3, 6, 3, 1, ResID(kMaskExclude), none);
  for (size_t b = 0; b < kFilterBoxes; ++b)
    boxes_[b]->_setPositionAndStyle(g, kBoxCells[b].column, kBoxCells[b].row, kBoxCells[b].span, 1,
                                    ResID(kBoxCells[b].id), none);
  allOs_._setPositionAndStyle(g, 3, 22, 4, 1, ResID(kAllOs), none);
  selectedOs_._setPositionAndStyle(g, 3, 23, 4, 1, ResID(kSelectedOs), none);
  osList_._setPositionAndStyle(g, 3, 25, 3, 1, ResID(kOsList), none);
  useKeys_._setPositionAndStyle(g, 6, 21, 3, 1, ResID(kUseKeys), none);
  keysInclude_._setPositionAndStyle(g, 7, 22, 3, 1, ResID(kKeysInclude), none);
  keysExclude_._setPositionAndStyle(g, 7, 23, 3, 1, ResID(kKeysExclude), none);
  keysList_._setPositionAndStyle(g, 7, 25, 3, 1, ResID(kKeysList), none);
  useRules_._setPositionAndStyle(g, 2, 27, 2, 1, ResID(kUseRules), none);
  define_._setPositionAndStyle(g, 7, 27, 1, 1, ResID(kDefine), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  name_._migrate(canvas, at);
  server_._migrate(canvas, at);
  // With the toolkit's exclusivity off, nothing unchecks the other half of a pair, so ButtonClick
  // decides by the pressed id and showForm sets both halves.
  for (RadioButton* r : {&maskInclude_, &maskExclude_, &allOs_, &selectedOs_, &keysInclude_, &keysExclude_}) {
    r->_migrate(canvas, at, 1);
    // The dialog keeps its three pairs itself.
    static_cast<corbel::RadioButton*>(r->_platform())->setExclusive(false);
  }
  for (auto& b : boxes_) b->_migrate(canvas, at, 1);
  for (CheckBox* c : {&useKeys_, &useRules_}) c->_migrate(canvas, at, 1);
  osList_._migrate(canvas, at);
  keysList_._migrate(canvas, at);
  define_._migrate(canvas, at, 1);
  _tidyUp();
  // Enter accepts from the fields and choices, but not from the system pair,
  // the lists or the rule switch.
  for (MoraEntryField* f : {&name_, &server_}) f->GetControl()->_setEnterButton(_okButton());
  for (auto& b : boxes_) b->_setEnterButton(_okButton());
  for (Control* c : std::initializer_list<Control*>{&useKeys_, &maskInclude_, &maskExclude_, &keysInclude_,
                                                    &keysExclude_})
    c->_setEnterButton(_okButton());
}

// The server's key table, read once: "NONE" and the 32 short names.
void TargetsFiltersWnd::loadKeys() {
  ak_table table{};
  // On failure keysLoaded_ stays false, and readForm and showForm then leave the empty list alone.
  // The rest of the dialog goes on working.
  if (gi_get_tak_table(&table) != 0) {
    MoraErrorBox(parent_, kAkTitle, kAkFailed);
    return;
  }
  keysLoaded_ = true;
  keysList_.AddString(ResString(ResID(kNoneKey), 12).Addr(), -1);
  for (const ak_entry& e : table.entry)
    keysList_.AddString(std::string(co::bytes::field_get(e.short_name, sizeof e.short_name)).c_str(), -1);
}

// Copies only what the user can change. The enabled and shown flags are not read back, so the
// rules must keep them right in form_.
void TargetsFiltersWnd::readForm() {
  form_.name = gi_text_of(name_, kFieldChars + 1);
  form_.server = gi_text_of(server_, kFieldChars + 1);
  for (size_t b = 0; b < kFilterBoxes; ++b) form_.box[b].checked = boxes_[b]->isChecked() != 0;
  form_.mask_exclude = maskExclude_.GetState() != 0;
  form_.all_os = allOs_.GetState() != 0;
  form_.use_keys = useKeys_.isChecked() != 0;
  form_.keys_exclude = keysExclude_.GetState() != 0;
  form_.use_rules = useRules_.isChecked() != 0;
  // Selections are rebuilt from nothing, since the list reports only the selected rows and a
  // deselected one would otherwise stay set.
  form_.os.fill(false);
  for (int i = osList_.GetFirstSelected(); i >= 0; i = osList_.GetNextSelected())
    if (static_cast<size_t>(i) < kFilterOsChoices) form_.os[static_cast<size_t>(i)] = true;
  form_.keys.fill(false);
  if (keysLoaded_)
    for (int i = keysList_.GetFirstSelected(); i >= 0; i = keysList_.GetNextSelected())
      if (static_cast<size_t>(i) < kFilterKeyRows) form_.keys[static_cast<size_t>(i)] = true;
}

// Writes the whole form to the controls except the OK button and the enabling of the system
// choices. Those belong to grey_check, which is why each call here is followed by one there.
void TargetsFiltersWnd::showForm() {
  const auto set = [](Control& c, bool enabled) { enabled ? c.Enable() : c.Disable(); };
  static_cast<SingleLineEdit*>(name_.GetControl())->SetText(form_.name.c_str());
  static_cast<SingleLineEdit*>(server_.GetControl())->SetText(form_.server.c_str());
  for (size_t b = 0; b < kFilterBoxes; ++b) {
    const FilterToggle& t = form_.box[b];
    boxes_[b]->SetChecked(t.checked ? 1 : 0);
    set(*boxes_[b], t.enabled);
    t.shown ? boxes_[b]->Show() : boxes_[b]->Hide();
  }
  form_.mode_label_shown ? modeLabel_->Show() : modeLabel_->Hide();
  maskInclude_.SetState(form_.mask_exclude ? 0 : 1);
  maskExclude_.SetState(form_.mask_exclude ? 1 : 0);
  for (Control* c : {static_cast<Control*>(maskLabel_), static_cast<Control*>(&maskInclude_),
                     static_cast<Control*>(&maskExclude_)})
    set(*c, form_.mask_enabled);
  set(*serverLabel_, form_.server_enabled);
  form_.server_enabled ? server_.Enable() : server_.Disable();
  allOs_.SetState(form_.all_os ? 1 : 0);
  selectedOs_.SetState(form_.all_os ? 0 : 1);
  for (size_t i = 0; i < kFilterOsChoices; ++i) osList_.ChangeSelected(static_cast<int>(i), form_.os[i] ? 1 : 0);
  useKeys_.SetChecked(form_.use_keys ? 1 : 0);
  keysInclude_.SetState(form_.keys_exclude ? 0 : 1);
  keysExclude_.SetState(form_.keys_exclude ? 1 : 0);
  if (keysLoaded_)
    for (size_t k = 0; k < kFilterKeyRows; ++k) keysList_.ChangeSelected(static_cast<int>(k), form_.keys[k] ? 1 : 0);
  for (Control* c : {static_cast<Control*>(&keysInclude_), static_cast<Control*>(&keysExclude_),
                     static_cast<Control*>(&keysList_)})
    set(*c, form_.keys_enabled);
  useRules_.SetChecked(form_.use_rules ? 1 : 0);
  set(define_, form_.use_rules);
}

void TargetsFiltersWnd::grey_check() {
  filter_grey(form_);
  const auto set = [](Control& c, bool enabled) { enabled ? c.Enable() : c.Disable(); };
  if (PushButton* ok = _okButton()) set(*ok, form_.ok_enabled);
  set(allOs_, form_.os_radios_enabled);
  set(selectedOs_, form_.os_radios_enabled);
  set(osList_, form_.os_list_enabled);
  UI_TRC(2, "TargetsFiltersWnd::grey_check", "grey_ok %hd, grey_OS %hd, grey_list %hd",
         static_cast<short>(form_.ok_enabled), static_cast<short>(form_.os_radios_enabled),
         static_cast<short>(form_.os_list_enabled));
}

// The mask choice matters only with a name, so it follows each keystroke. The three controls are
// updated directly, because showForm would set the text of the very field being typed in.
void TargetsFiltersWnd::EditChange(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) != kTfiName) return;
  form_.mask_enabled = !gi_text_of(name_, kFieldChars + 1).empty();
  for (Control* c : {static_cast<Control*>(maskLabel_), static_cast<Control*>(&maskInclude_),
                     static_cast<Control*>(&maskExclude_)})
    form_.mask_enabled ? c->Enable() : c->Disable();
}

void TargetsFiltersWnd::ListBoxSel(ControlEvt event) {
  // The OK button depends on the selected systems, so that list needs a new grey_check. The key
  // list does not: an empty key choice is caught on OK.
  if (static_cast<unsigned>(event.GetControlID()) != kOsList) return;
  readForm();
  grey_check();
}

void TargetsFiltersWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("TargetsFiltersWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  // Must run before the switch, since the rules work on the state after the click. For the radio
  // pairs the cases below then settle which half is on.
  readForm();
  switch (id) {
    case kMaskInclude:
    case kMaskExclude: form_.mask_exclude = id == kMaskExclude; break;
    case kKeysInclude:
    case kKeysExclude: form_.keys_exclude = id == kKeysExclude; break;
    case kAllOs: form_.all_os = true; break;
    case kSelectedOs: form_.all_os = false; break;
    case kUseKeys: filter_use_keys(form_); break;
    // readForm has already taken the new state; the showForm below enables or disables Define to
    // match.
    case kUseRules: break;
    case kDefine: defineRule(); return;
    case kTfiOk:
      accept(event);
      return;
    default: {
      // Group has no rule towards the other boxes, so it goes the default way with Cancel and
      // Help. The form is still redrawn first, since OK depends on Group.
      const bool is_box = std::any_of(std::begin(kBoxCells), std::end(kBoxCells),
                                      [&](const BoxCell& c) { return c.id == id && c.id != kTfiGroup; });
      if (!is_box) {
        showForm();
        grey_check();
        MoraDlg::ButtonClick(event);
        return;
      }
      filter_click(form_, id, limits_.clients_only);
    }
  }
  showForm();
  grey_check();
}

// The rule editor over a copy of the rule; only its OK writes the copy
// back. The editor appends a blank to the text: a rule that leaves no
// room for it opens no editor and stays as it is.
void TargetsFiltersWnd::defineRule() {
  const std::string offered = filter_rule_offered(*filter_);
  // The text, the added blank and the terminator must all fit, so the longest rule that can be
  // edited is two characters shorter than the field.
  if (offered.size() + 1 >= sizeof filter_->rule) {
    MoraErrorBox(this, kRulesTitle, kRulesTooLong);
    return;
  }
  ListWndController* controller = list_window_controller();
  if (controller == nullptr) return;
  char buffer[sizeof filter_->rule] = {};
  offered.copy(buffer, sizeof buffer - 1);
  // The new rule goes straight into the record and not through form_; filter_accept later touches
  // it only to switch it off.
  if (controller->edit_rules(this, kRulesEditorTitle, buffer, nullptr, 0, 0) == kTfiOk)
    std::memcpy(filter_->rule, buffer, sizeof filter_->rule);
}

void TargetsFiltersWnd::accept(ControlEvt event) {
  // The server check returns 0 to accept. A name the lookup does not find and a target without the
  // server bit 0x08 get different messages.
  const FilterRefusal refusal = filter_accept(form_, filter_, limits_.mode_limits, [this](const std::string& name) {
    TRG_GRP_INFO info{};
    // The record starts zeroed and its last byte is never written, so the name stays terminated.
    name.copy(info.name, sizeof info.name - 1);
    if (rbapi_get_single_target(&info, parent_, kMessageTitle) != 0) return kNoServer;
    return tfi_has(info.type, kSe) ? 0u : kNotServer;
  });
  if (refusal.message == 0) {
    MoraDlg::ButtonClick(event);
    return;
  }
  if (refusal.error)
    MoraErrorBox(this, kMessageTitle, refusal.message);
  else
    MoraInfoBox(this, kMessageTitle, refusal.message);
  // After a refusal the dialog stays open for correction, and the cursor goes to the name when the
  // mask was at fault.
  if (refusal.focus_name) name_.SetFocus();
}
