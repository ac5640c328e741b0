// LSGP: target groups.
//
//   LSGP name|pattern|* [-T A|S|D]
//
// A pattern ("*" or "?" in it, or "*" alone) lists the matching groups of
// the kinds -T names (A both, the default; S static; D dynamic) with an 'LS'
// of their 148-byte common parts:
//   0 name[64]  64 description[60]  132 short id[8]  146 mode byte (0x40:
//   a dynamic group)
// One name shows that group whole: a static group read in pieces
// (clim_group_read) and each member's target record queried for its
// description; a dynamic group through 'LD', whose first answer carries
// the group's 152-byte header before its first entries {name[64],
// description[60]}. It changes nothing. The lines already shown stay when
// a later read fails.
#include <cstring>
#include <string>

#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_group.h"
#include "cli/qlon_list.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_rights.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kLsgpRcNoGroup = 163;
constexpr uint16_t kRbWarning = 0x2013;
constexpr uint16_t kKindAll = 1, kKindStatic = 2, kKindDynamic = 3;
constexpr uint16_t kMsgName = 34656, kMsgShortId = 44013, kMsgMode = 34714, kMsgStatic = 44130, kMsgDynamic = 44131,
                   kLsgpMsgDescription = 34657, kMsgMember = 34655, kMsgNoMembers = 34665, kMsgNoMatch = 34658,
                   kMsgWarning = 43540;
constexpr uint16_t kLsgpEntryLen = 148, kPatternChunk = 25405 / kLsgpEntryLen, kDynFirst = 203, kDynNext = 204;
constexpr uint16_t kListLen = 29696, kMemberHead = 144;
constexpr size_t kLsgpDescription = 64, kLsgpDescriptionLen = 60, kLsgpShortId = 132, kShortIdLen = 8, kSelectWord = 92;
constexpr uint8_t kDynamicBit = 0x40;

const parm_table kLsgpParms[] = {{UC_PARM_MANDATORY, 63, 51, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kLsgpOptions[] = {
    {"T", UC_ANY_LENGTH, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

std::string lsgp_text_at(const uint8_t* record, size_t at, size_t width) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(record) + at, width));
}

// The texts of the group's target modes, in their order, one blank apart.
std::string mode_text(CO_CTX ctx, uint8_t mode) {
  std::string out;
  for (uint8_t bit : {0x01, 0x02, 0x20, 0x04}) {
    if ((mode & bit) == 0) continue;
    char* text = nullptr;
    conv2ext_ttype(ctx, bit, &text, 0);
    if (!out.empty()) out += ' ';
    out += text != nullptr ? text : "";
  }
  return out;
}

void show_header(CO_CTX ctx, const uint8_t* head, bool dynamic, bool with_short_id) {
  clim_show(ctx, kMsgName, {lsgp_text_at(head, 0, kNameLen)});
  if (with_short_id) clim_show(ctx, kMsgShortId, {lsgp_text_at(head, kLsgpShortId, kShortIdLen)});
  clim_show(ctx, kMsgMode, {mode_text(ctx, head[kRecMode])});
  clim_show(ctx, dynamic ? kMsgDynamic : kMsgStatic, {});
  clim_show(ctx, kLsgpMsgDescription, {lsgp_text_at(head, kLsgpDescription, kLsgpDescriptionLen)});
}

uint16_t lsgp_last_rc(CO_CTX ctx) { return static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC); }

// Sends a list block: 0, RB_NO_MORE or the warning code; else the reported rc.
uint16_t lsgp_send_list(CO_CTX ctx, uint8_t* block, uint16_t* answer) {
  issue_rbapi(ctx, block);
  *answer = lsgp_last_rc(ctx);
  if (*answer == 0 || *answer == RB_NO_MORE || *answer == kRbWarning) return 0;
  return handle_rbapi_rc(ctx, *answer, nullptr);
}

uint16_t list_pattern(CO_CTX ctx, const char* pattern, uint16_t kind) {
  uint8_t* block = clim_block(ctx, Rblk::le_tg);
  if (block == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, block, RB_LIST_ENTRIES, kListLen);
  bytes::store16le(block + RB_OFF_LIST_FLAGS, kListFirst);
  bytes::field_put(reinterpret_cast<char*>(block) + RB_LS_SELECT, kNameLen, pattern);
  bytes::store16le(block + kSelectWord, 159);
  bytes::store16le(block + RB_LS_ENTRY_LEN, kLsgpEntryLen);
  bytes::store16le(block + RB_LS_TYPE, kind == kKindAll ? LIST_ALLGRP : kind == kKindStatic ? kRecGroup : kRecDynGroup);
  bool warned = false, shown = false;
  for (;;) {
    bytes::store16le(block + RB_LS_COUNT, kPatternChunk);
    uint16_t answer = 0;
    if (uint16_t rc = lsgp_send_list(ctx, block, &answer); rc != 0) return rc;
    warned |= answer == kRbWarning;
    const uint16_t n =
        std::min<uint16_t>(bytes::load16le(block + RB_LS_COUNT), (kListLen - RB_LS_ENTRIES) / kLsgpEntryLen);
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* entry = block + RB_LS_ENTRIES + size_t{i} * kLsgpEntryLen;
      show_header(ctx, entry, entry[kRecMode] & kDynamicBit, false);
      shown = true;
    }
    if (answer == RB_NO_MORE) break;
    bytes::store16le(block + RB_OFF_LIST_FLAGS, kListNext);
  }
  if (warned) clim_show(ctx, kMsgWarning, {});
  if (!shown) clim_show(ctx, kMsgNoMatch, {});
  return 0;
}

uint16_t show_static(CO_CTX ctx, const char* name, uint16_t members) {
  ClimGroupRecord record(ctx, kStaticGroup, "group_rec");
  if (!record.ok()) return CLIM_ERROR(ctx, kRcNoMemory);
  if (uint16_t rc = clim_group_read(ctx, name, members, record); rc != 0) return rc;
  show_header(ctx, record.data(), false, true);
  if (record.count() == 0) {
    clim_show(ctx, kMsgNoMembers, {});
    return 0;
  }
  for (uint16_t i = 0; i < record.count(); ++i) {
    const std::string member(bytes::field_get(record.member(i), kMemberLen));
    const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kMemberHead, member.c_str());
    if (rc == kRcNoMemory) return rc;
    if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
    const uint8_t* target = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_tc)] + RB_QE_DATA;
    clim_show(ctx, kMsgMember,
              {lsgp_text_at(target, 0, kNameLen), lsgp_text_at(target, kLsgpDescription, kLsgpDescriptionLen)});
  }
  return 0;
}

uint16_t show_dynamic(CO_CTX ctx, const char* name) {
  uint8_t* block = clim_block(ctx, Rblk::le_dtg);
  if (block == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, block, RB_LIST_DYNENTRIES, kListLen);
  bytes::store16le(block + RB_OFF_LIST_FLAGS, kListFirst);
  bytes::store16le(block + RB_LS_COUNT, kDynFirst);
  bytes::store16le(block + RB_LS_TYPE, kRecDynGroup);
  bytes::store16le(block + RB_LS_ENTRY_LEN, RB_LD_ENTRY_LEN);
  bytes::field_put(reinterpret_cast<char*>(block) + RB_LS_ENTRIES, kNameLen, name);
  bool warned = false;
  for (;;) {
    uint16_t answer = 0;
    if (uint16_t rc = lsgp_send_list(ctx, block, &answer); rc != 0) return rc;
    warned |= answer == kRbWarning;
    size_t at = RB_LS_ENTRIES;
    if (bytes::load16le(block + RB_OFF_LIST_FLAGS) == kListFirst) {
      show_header(ctx, block + at, true, true);
      if (bytes::load16le(block + at + kGroupCountOff) == 0) {
        clim_show(ctx, kMsgNoMembers, {});
        break;
      }
      at += RB_LD_HEAD_LEN;
    }
    const uint16_t n = std::min<uint16_t>(bytes::load16le(block + RB_LS_COUNT), (kListLen - at) / RB_LD_ENTRY_LEN);
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* entry = block + at + size_t{i} * RB_LD_ENTRY_LEN;
      clim_show(ctx, kMsgMember,
                {lsgp_text_at(entry, 0, kNameLen), lsgp_text_at(entry, kNameLen, kLsgpDescriptionLen)});
    }
    if (answer == RB_NO_MORE) break;
    bytes::store16le(block + RB_OFF_LIST_FLAGS, kListNext);
    bytes::store16le(block + RB_LS_COUNT, kDynNext);
  }
  if (warned) clim_show(ctx, kMsgWarning, {});
  return 0;
}

uint16_t show_group(CO_CTX ctx, const char* name, uint16_t kind) {
  uint16_t members = 0;
  if (kind != kKindDynamic) {
    const uint16_t rc = clim_group_probe(ctx, kStaticGroup, name, &members);
    if (rc == 0) return show_static(ctx, name, members);
    if (rc != kRbNotFound) return rc;
    if (kind == kKindStatic) return CLIM_ERROR(ctx, kLsgpRcNoGroup, "%s", name);
  }
  const uint16_t rc = clim_group_probe(ctx, kDynamicGroup, name, &members);
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kLsgpRcNoGroup, "%s", name);
  if (rc != 0) return rc;
  return show_dynamic(ctx, name);
}

uint16_t list_groups(CO_CTX ctx, CommandFrame& cmd, const char* word) {
  if (uint16_t rc = clim_check_rights(ctx, RB_AUTH_LIST_TARGETS, word); rc != 0) return rc;
  char workstation[kNameLen] = {}, name[kNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, cmd.parm(0), workstation, 1, name); rc != 0) return rc;
  uint16_t kind = kKindAll;
  if (char* type = cmd.option("T"); type != nullptr)
    if (uint16_t rc = conv2int_gtype(ctx, type, &kind); rc != 0) return rc;
  if (workstation[0] == '\0' || std::strpbrk(workstation, "*?") != nullptr) return list_pattern(ctx, name, kind);
  return show_group(ctx, workstation, kind);
}

}  // namespace

uint16_t cfp_lsgp(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_lsgp");
  if (uint16_t rc = cmd.start(argc, argv, kLsgpParms, kLsgpOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(list_groups(ctx, cmd, argv[1]));
}
