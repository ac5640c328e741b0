// ADDGP and DELGP: static and dynamic target groups.
//
//   ADDGP group [target ...] [-D description] [-S short_id]
//   DELGP group [target ...] [-F]
//
// ADDGP creates a static group (it needs -S and a target), or adds targets
// to a static or dynamic group and changes its description or short id;
// it never creates a dynamic group. Each named target is read ('QE' of its
// 148-byte common part): its class byte, with the group bit, becomes the
// group's, and its mode (less the manager's real-time bit) is ORed into the
// group's. DELGP deletes a group ('DE'), or removes the named targets from
// it and keeps the rest, and the header (a dynamic group's rule and filters
// among it), unchanged.
//
// The group is read whole and written whole in pieces (qlon_group.h); every
// check comes before the write, so a refusal leaves the server's group as
// it was. Nothing is shown on success.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_group.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr int kMaxTargets = 9;
constexpr size_t kDescription = 64, kDescriptionLen = 60, kShortId = 132;
constexpr uint16_t kTargetHead = 148;
constexpr uint8_t kUiBit = 0x01, kGroupBit = 0x40, kRealTimeBit = 0x08;
constexpr uint16_t kGroupActionReplace = 2, kActionAddOrReplace = 3;
constexpr uint16_t kGroupConfirmDelete = 34595, kConfirmRemove = 43544, kNotMemberMsg = 43576;
constexpr uint16_t kRcMyself = 564, kRcWildcard = 284, kRcNoShortId = 27, kGroupRcNoTarget = 248, kGroupRcNothing = 63,
                   kRcUnknownTarget = 2, kRcUiTarget = 535, kRcFull = 61, kRcNoGroup = 163, kRcNotMembers = 287;

const parm_table kGroupParms[] = {
    {UC_PARM_MANDATORY, 63, 51, 0}, {UC_PARM_OPTIONAL, 63, 51, 0}, {UC_PARM_OPTIONAL, 63, 51, 0},
    {UC_PARM_OPTIONAL, 63, 51, 0},  {UC_PARM_OPTIONAL, 63, 51, 0}, {UC_PARM_OPTIONAL, 63, 51, 0},
    {UC_PARM_OPTIONAL, 63, 51, 0},  {UC_PARM_OPTIONAL, 63, 51, 0}, {UC_PARM_OPTIONAL, 63, 51, 0},
    {UC_PARM_OPTIONAL, 63, 51, 0},  {UC_PARM_END, 0, 0, 0},
};
const option_table kAddOptions[] = {
    {"D", 59, 45, 0, 0}, {"S", 8, 185, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};
const option_table kDelOptions[] = {
    {"F", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};

// The target names after the group name, up to the first one missing.
std::vector<const char*> target_words(const CommandFrame& cmd) {
  std::vector<const char*> out;
  for (int i = 1; i <= kMaxTargets && cmd.parm(i) != nullptr; ++i) out.push_back(cmd.parm(i));
  return out;
}

bool same_member(const char* member, const char* name) { return std::strncmp(member, name, kMemberLen) == 0; }

bool is_member(const ClimGroupRecord& record, const char* name) {
  for (uint16_t i = 0; i < record.count(); ++i)
    if (same_member(record.member(i), name)) return true;
  return false;
}

// Adds one target to the working record: 0, or the reported rc.
uint16_t add_member(CO_CTX ctx, ClimGroupRecord& record, const char* name) {
  if (is_member(record, name)) return 0;
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kTargetHead, name);
  if (rc == kRcNoMemory) return rc;
  if (rc == kRbNotFound) return CLIM_ERROR(ctx, kRcUnknownTarget, "%s", name);
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  std::span<const uint8_t> head;
  const uint8_t* block = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_tc)];
  if (!clim_qe_piece(block, clim_block_len(Rblk::qe_tc), kTargetHead, head))
    return clim_corrupt_record(ctx, "target", name, "a piece other than the one asked for");
  const std::string returned(bytes::field_get(reinterpret_cast<const char*>(head.data()), kMemberLen));
  if (head[kRecType] & kUiBit) return CLIM_ERROR(ctx, kRcUiTarget, "%s", returned.c_str());
  uint8_t* group = record.data();
  group[kRecType] = head[kRecType] | kGroupBit;
  group[kRecMode] |= head[kRecMode] & ~kRealTimeBit;
  const uint16_t limit = record.kind().max_members;
  if (record.count() == limit) return CLIM_ERROR(ctx, kRcFull, "%hu", limit);
  bytes::field_put(record.member(record.count()), kMemberLen, name);
  record.set_count(static_cast<uint16_t>(record.count() + 1));
  return 0;
}

uint16_t add_to_group(CO_CTX ctx, CommandFrame& cmd) {
  const char* name = cmd.parm(0);
  std::string upper(name);
  co_upper_string(ctx, upper.data());
  if (upper == "MYSELF") return CLIM_ERROR(ctx, kRcMyself, "%s", "MYSELF");
  uint16_t members = 0;
  uint16_t rc = clim_group_probe(ctx, kDynamicGroup, name, &members);
  if (rc != 0 && rc != kRbNotFound) return rc;
  const bool dynamic = rc == 0;
  ClimGroupRecord record(ctx, dynamic ? kDynamicGroup : kStaticGroup, "group_rec");
  if (!record.ok()) return CLIM_ERROR(ctx, kRcNoMemory);
  if (std::strpbrk(name, "*?\\") != nullptr) return CLIM_ERROR(ctx, kRcWildcard);
  const char* short_id = cmd.option("S");
  const char* description = cmd.option("D");
  const std::vector<const char*> targets = target_words(cmd);
  bool is_new = false;
  if (!dynamic) {
    rc = clim_group_probe(ctx, kStaticGroup, name, &members);
    if (rc != 0 && rc != kRbNotFound) return rc;
    is_new = rc == kRbNotFound;
  }
  if (is_new) {
    bytes::field_put(reinterpret_cast<char*>(record.data()), kMemberLen, name);
    if (short_id == nullptr) return CLIM_ERROR(ctx, kRcNoShortId);
    if (targets.empty()) return CLIM_ERROR(ctx, kGroupRcNoTarget);
  } else {
    if (description == nullptr && short_id == nullptr && targets.empty()) return CLIM_ERROR(ctx, kGroupRcNothing);
    if (uint16_t read = clim_group_read(ctx, name, members, record); read != 0) return read;
  }
  if (description != nullptr)
    bytes::field_put(reinterpret_cast<char*>(record.data() + kDescription), kDescriptionLen, description);
  if (short_id != nullptr)
    if (uint16_t conv = conv2int_shortid(ctx, short_id, reinterpret_cast<char*>(record.data() + kShortId)); conv != 0)
      return conv;
  for (const char* target : targets)
    if (uint16_t added = add_member(ctx, record, target); added != 0) return added;
  return clim_group_write(ctx, kActionAddOrReplace, record);
}

bool group_confirmed(CO_CTX ctx, uint16_t prompt, const char* name, const char* force) {
  uint16_t answer = 0;
  get_del_confirm(ctx, prompt, name, force, &answer);
  return answer == 1;
}

uint16_t delete_group(CO_CTX ctx, const ClimGroupKind& kind, const char* name) {
  uint8_t* de = clim_block(ctx, Rblk::de);
  if (de == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, de, RB_DELETE_ENTRY, clim_block_len(Rblk::de));
  bytes::store16le(de + 32, kind.type);
  bytes::store16le(de + 34, 1);
  bytes::field_put(reinterpret_cast<char*>(de) + 36, kMemberLen, name);
  issue_rbapi(ctx, de);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

uint16_t remove_members(CO_CTX ctx, const ClimGroupKind& kind, const char* name, uint16_t members,
                        const std::vector<const char*>& targets) {
  ClimGroupRecord old_record(ctx, kind, &kind == &kDynamicGroup ? "dyn_group_rec" : "group_rec");
  if (!old_record.ok()) return CLIM_ERROR(ctx, kRcNoMemory);
  if (uint16_t rc = clim_group_read(ctx, name, members, old_record); rc != 0) return rc;
  ClimGroupRecord new_record(ctx, kind, "group_rec");
  if (!new_record.ok()) return CLIM_ERROR(ctx, kRcNoMemory);
  std::memcpy(new_record.data(), old_record.data(), kind.header_len);
  std::array<bool, kMaxTargets> found{};
  uint16_t kept = 0;
  for (uint16_t i = 0; i < old_record.count(); ++i) {
    bool dropped = false;
    for (size_t t = 0; t < targets.size() && !dropped; ++t)
      if (!found[t] && same_member(old_record.member(i), targets[t])) found[t] = dropped = true;
    if (!dropped) std::memcpy(new_record.member(kept++), old_record.member(i), kMemberLen);
  }
  if (kept != old_record.count()) {
    new_record.set_count(kept);
    if (uint16_t rc = clim_group_write(ctx, kGroupActionReplace, new_record); rc != 0) return rc;
  }
  bool missing = false;
  for (size_t t = 0; t < targets.size(); ++t) {
    if (found[t]) continue;
    co_log2_notest(ctx, kNotMemberMsg, nullptr, CO_MSG_STDERR, nullptr, "%s|%s", targets[t], name);
    missing = true;
  }
  return missing ? CLIM_ERROR(ctx, kRcNotMembers, "%s", name) : 0;
}

uint16_t delete_from_group(CO_CTX ctx, CommandFrame& cmd) {
  const char* name = cmd.parm(0);
  uint16_t members = 0;
  const ClimGroupKind* kind = &kStaticGroup;
  uint16_t rc = clim_group_probe(ctx, *kind, name, &members);
  if (rc == kRbNotFound) {
    kind = &kDynamicGroup;
    rc = clim_group_probe(ctx, *kind, name, &members);
    if (rc == kRbNotFound) return CLIM_ERROR(ctx, kRcNoGroup, "%s", name);
  }
  if (rc != 0) return rc;
  const char* force = cmd.option("F");
  const std::vector<const char*> targets = target_words(cmd);
  if (targets.empty())
    return group_confirmed(ctx, kGroupConfirmDelete, name, force) ? delete_group(ctx, *kind, name) : 0;
  if (!group_confirmed(ctx, kConfirmRemove, name, force)) return 0;
  return remove_members(ctx, *kind, name, members, targets);
}

}  // namespace

uint16_t cfp_addgp(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_addgp");
  if (uint16_t rc = cmd.start(argc, argv, kGroupParms, kAddOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(add_to_group(ctx, cmd));
}

uint16_t cfp_delgp(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_delgp");
  if (uint16_t rc = cmd.start(argc, argv, kGroupParms, kDelOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(delete_from_group(ctx, cmd));
}
